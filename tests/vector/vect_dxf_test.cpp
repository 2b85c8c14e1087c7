// DXF import: the mapping of a drawing's extents onto the image, drawings
// written by an independent writer (python3-ezdxf, R12 and R2010) compared
// entity by entity, line-ending and layout variants, and damaged texts.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "core/streams.h"
#include "core/text_routines.h"
#include "support/files.h"
#include "support/peers.h"
#include "vect_fixture.h"

namespace {

constexpr double kPi = std::numbers::pi;

// The part of a DXF text between pairs: "code\nvalue\n" each.
std::string Pairs(std::initializer_list<std::pair<int, std::string>> p) {
  std::string s;
  // A DXF text alternates between a line with a group code and a line with its value, so fragments
  // built here can be joined freely as long as they hold whole pairs.
  for (const auto& [c, v] : p) s += std::to_string(c) + "\n" + v + "\n";
  return s;
}

// The extents are chosen for round numbers: the import adds 1 to each range, so 99 by 49 becomes
// 100 by 50 and fits the 200 x 100 image at scale 2.
const std::string kHeader99x49 = Pairs({{0, "SECTION"},
                                        {2, "HEADER"},
                                        {9, "$ACADVER"},
                                        {1, "AC1009"},
                                        {9, "$EXTMIN"},
                                        {10, "0.0"},
                                        {20, "0.0"},
                                        {30, "0.0"},
                                        {9, "$EXTMAX"},
                                        {10, "99.0"},
                                        {20, "49.0"},
                                        {30, "0.0"},
                                        {0, "ENDSEC"}});
const std::string kEntitiesStart = Pairs({{0, "SECTION"}, {2, "ENTITIES"}});
const std::string kEnd = Pairs({{0, "ENDSEC"}, {0, "EOF"}});
// The line is the diagonal of the extents, so its ends show where two opposite corners of the
// drawing land.
const std::string kLine = Pairs({{0, "LINE"},
                                 {8, "0"},
                                 {10, "0.0"},
                                 {20, "0.0"},
                                 {30, "0.0"},
                                 {11, "99.0"},
                                 {21, "49.0"},
                                 {31, "0.0"}});
// The circle reaches up to y = 60, past the extents' 49, to show that entities outside are neither
// dropped nor cut.
const std::string kCircle =
    Pairs({{0, "CIRCLE"}, {8, "0"}, {10, "50.0"}, {20, "50.0"}, {30, "0.0"}, {40, "10.0"}});
const std::string kArc = Pairs(
    {{0, "ARC"}, {8, "0"}, {10, "20.0"}, {20, "10.0"}, {40, "5.0"}, {50, "0.0"}, {51, "90.0"}});

class VectDXFTest : public testing::Test {
 protected:
  // The last two numbers are the image size the expected coordinates are computed from.
  void SetUp() override { v = OffscreenVect(300, 200, 200, 100); }
  bool Import(const std::string& text) {
    // The length is passed along with the text, so the importer has to find the end by the
    // stream's size.
    TKQMemStream m(text.data(), static_cast<int64_t>(text.size()));
    return v->ImportDXFFromStream(m);
  }
  // Goes from position to handle to object. Imported objects stand in the order of their entities
  // in the file.
  TKQVObject& At(int32_t idx) { return *v->GetObj(v->GetObjFromIndex(idx)); }
  std::unique_ptr<VectProbe> v;
};

TEST_F(VectDXFTest, ExtentsMapOntoTheImage) {
  // s = min(100 / 50, 200 / 100) = 2, yoff = 100 - 98 = 2.
  ASSERT_TRUE(Import(kHeader99x49 + kEntitiesStart + kLine + kCircle + kArc + kEnd));
  ASSERT_EQ(v->ObjectsCount(), 3);
  const TKQVObject& line = At(0);
  EXPECT_EQ(line.Kind, kqkLINE);
  // Image rows grow downwards while DXF y grows upwards. The start gives 100 - 0 - 2 = 98 and the
  // end 100 - 98 - 2 = 0.
  EXPECT_EQ((std::vector<int32_t>{line.x1, line.y1, line.x2, line.y2}),
            (std::vector<int32_t>{0, 98, 198, 0}));
  EXPECT_EQ(line.BeginShape, kqsNONE);
  EXPECT_EQ(line.EndShape, kqsNONE);
  EXPECT_EQ(line.ShapeWidth, 10);
  EXPECT_EQ(line.ShapeHeight, 20);
  EXPECT_EQ(line.PenWidth, 1);
  EXPECT_EQ(line.LabelPosition, kqlEnd);
  EXPECT_EQ(line.LabelBorder, kqlRectangle);

  const TKQVObject& circle = At(1);
  EXPECT_EQ(circle.Kind, kqkELLIPSE);
  EXPECT_EQ(circle.x2 - circle.x1, 40);
  EXPECT_EQ(circle.y2 - circle.y1, 40);
  // The upper edge at y = 60 becomes 100 - 120 - 2 = -22 and the lower one at y = 40 becomes 100 -
  // 80 - 2 = 18.
  EXPECT_EQ((std::vector<int32_t>{circle.x1, circle.y1, circle.x2, circle.y2}),
            (std::vector<int32_t>{80, -22, 120, 18}));

  const TKQVObject& arc = At(2);
  EXPECT_EQ(arc.Kind, kqkARC);
  // Turning the y axis over mirrors the angles as well, so 0 and 90 degrees become 2 pi - 0 and 2
  // pi - pi / 2.
  EXPECT_DOUBLE_EQ(arc.a1, 2 * kPi);
  EXPECT_DOUBLE_EQ(arc.a2, 1.5 * kPi);
  EXPECT_EQ((std::vector<int32_t>{arc.x1, arc.y1, arc.x2, arc.y2}),
            (std::vector<int32_t>{30, 68, 50, 88}));
}

TEST_F(VectDXFTest, LayoutVariantsReadAlike) {
  const std::string plain = kHeader99x49 + kEntitiesStart + kLine + kCircle + kArc + kEnd;
  std::string crlf, aligned, noFinalNewline = plain.substr(0, plain.size() - 1);
  // Produces the same text with a carriage return before each line feed.
  for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Group codes right-aligned in three columns, values with blanks around.
  std::istringstream lines(plain);
  std::string l;
  // Lines alternate between code and value, starting with a code, so a flag is enough to tell them
  // apart.
  for (bool code = true; std::getline(lines, l); code = !code) {
    if (code)
      aligned += std::string(l.size() < 3 ? 3 - l.size() : 0, ' ') + l + "\n";
    else
      aligned += (l[0] >= '0' && l[0] <= '9' ? " " + l + " " : l) + "\n";
  }
  ASSERT_TRUE(Import(plain));
  std::vector<int32_t> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), {At(i).x1, At(i).y1, At(i).x2, At(i).y2});
  for (const std::string& text : {crlf, aligned, noFinalNewline}) {
    // An import adds to what is there, so the objects of the previous variant have to go first.
    v->RemoveAllObjects();
    ASSERT_TRUE(Import(text));
    ASSERT_EQ(v->ObjectsCount(), 3);
    std::vector<int32_t> got;
    for (int i = 0; i < 3; ++i) got.insert(got.end(), {At(i).x1, At(i).y1, At(i).x2, At(i).y2});
    EXPECT_EQ(got, want);
  }
}

TEST_F(VectDXFTest, WithoutHeaderTheRangeIsZeroToThousand) {
  // s = min(100, 200) / 1001, yoff = 100 - Trunc(1000 s) = 1.
  ASSERT_TRUE(Import(kEntitiesStart +
                     Pairs({{0, "LINE"}, {10, "0"}, {20, "0"}, {11, "1000"}, {21, "500"}}) + kEnd));
  const double s = 100.0 / 1001;
  const TKQVObject& o = At(0);
  EXPECT_EQ(o.x1, 0);
  EXPECT_EQ(o.y1, 99);
  // 1000 * 100 / 1001 is 99.9, which is cut to 99.
  EXPECT_EQ(o.x2, static_cast<int32_t>(std::trunc(1000 * s)));
  // The end at y = 500 gives 49.95, cut to 49, so the row is 100 - 49 - 1 = 50.
  EXPECT_EQ(o.y2, static_cast<int32_t>(100 - std::trunc(500 * s) - 1));
}

TEST_F(VectDXFTest, OnlyEntitiesOfTheEntitiesSectionAreImported) {
  // The block holds a line and a circle that would be imported if the section were not looked at.
  const std::string blocks = Pairs({{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {2, "B"}}) +
                             kLine + kCircle + Pairs({{0, "ENDBLK"}, {0, "ENDSEC"}});
  // These kinds are skipped together with their values, up to the next pair with code 0. Their
  // repeated codes 10 and 20 must not leak into the arc that follows.
  const std::string others = Pairs({{0, "LWPOLYLINE"},
                                    {90, "2"},
                                    {10, "1"},
                                    {20, "1"},
                                    {10, "5"},
                                    {20, "5"},
                                    {0, "TEXT"},
                                    {10, "1"},
                                    {20, "2"},
                                    {1, "hello"}});
  ASSERT_TRUE(Import(kHeader99x49 + blocks + kEntitiesStart + others + kArc + kEnd));
  ASSERT_EQ(v->ObjectsCount(), 1);
  EXPECT_EQ(At(0).Kind, kqkARC);
}

TEST_F(VectDXFTest, FaultsEndTheImportKeepingEarlierObjects) {
  // Consists of digits alone, so it is the length that makes the value unusable, not its
  // characters.
  const std::string longLine(10000, '7');
  struct Case {
    const char* name;
    std::string bad;
  } cases[] = {
      {"non-numeric", Pairs({{0, "LINE"}, {10, "1.5x"}, {20, "0"}, {11, "1"}, {21, "1"}})},
      {"beyond 32 bits", Pairs({{0, "CIRCLE"}, {10, "1e12"}, {20, "0"}, {40, "1"}})},
      {"overflowing", Pairs({{0, "LINE"}, {10, "-1.7e308"}, {20, "0"}, {11, "1"}, {21, "1"}})},
      {"over-long line", Pairs({{0, "LINE"}, {10, longLine}, {20, "0"}})},
  };
  // The second case gives a coordinate far beyond 32 bits. In the third, -1.7e308 times the scale
  // of 2 exceeds the range of a double.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v->RemoveAllObjects();
    // The good line before the fault stays, and the circle after it is not read, which leaves
    // exactly one object.
    EXPECT_FALSE(Import(kHeader99x49 + kEntitiesStart + kLine + c.bad + kCircle + kEnd));
    ASSERT_EQ(v->ObjectsCount(), 1);
    EXPECT_EQ(At(0).Kind, kqkLINE);
  }
}

TEST_F(VectDXFTest, AMissingValueDoesNotTakeTheNextEntitys) {
  // The first line lacks its end: it reads 0 there, and the circle after it
  // keeps its own centre.
  ASSERT_TRUE(Import(kHeader99x49 + kEntitiesStart + Pairs({{0, "LINE"}, {10, "10"}, {20, "10"}}) +
                     kCircle + kEnd));
  ASSERT_EQ(v->ObjectsCount(), 2);
  // The missing end counts as (0, 0) in the drawing and is mapped like other points, to column 0
  // and row 98.
  EXPECT_EQ((std::vector<int32_t>{At(0).x2, At(0).y2}), (std::vector<int32_t>{0, 98}));
  EXPECT_EQ(At(1).Kind, kqkELLIPSE);
  EXPECT_EQ(At(1).x1, 80);
}

TEST_F(VectDXFTest, UnusableExtentsAreIgnored) {
  // Builds a header that uses one number for both x and y of each corner.
  const auto header = [](const std::string& mn, const std::string& mx) {
    return Pairs({{0, "SECTION"},
                  {2, "HEADER"},
                  {9, "$EXTMIN"},
                  {10, mn},
                  {20, mn},
                  {9, "$EXTMAX"},
                  {10, mx},
                  {20, mx},
                  {0, "ENDSEC"}});
  };
  const std::string line = Pairs({{0, "LINE"}, {10, "0"}, {20, "0"}, {11, "1000"}, {21, "500"}});
  ASSERT_TRUE(Import(kEntitiesStart + line + kEnd));
  // The result without a header is the yardstick: extents that cannot be used must lead to the
  // same default range of 0 to 1000.
  const std::vector<int32_t> want{At(0).x1, At(0).y1, At(0).x2, At(0).y2};
  // An empty drawing's placeholders, and a maximum below the minimum.
  for (const auto& [mn, mx] :
       {std::pair<std::string, std::string>{"1e+20", "-1e+20"}, {"500", "100"}}) {
    v->RemoveAllObjects();
    ASSERT_TRUE(Import(header(mn, mx) + kEntitiesStart + line + kEnd));
    EXPECT_EQ((std::vector<int32_t>{At(0).x1, At(0).y1, At(0).x2, At(0).y2}), want) << mn;
  }
}

TEST_F(VectDXFTest, FilesAndTheDecimalSeparator) {
  kqtest::TScratchDir dir("kqdxf");
  const std::string good = kHeader99x49 + kEntitiesStart + kLine + kEnd;
  kqtest::WriteFileBytes(dir / "a.dxf", std::vector<uint8_t>(good.begin(), good.end()));
  const std::string bad =
      kEntitiesStart + kLine + Pairs({{0, "LINE"}, {10, "abc"}, {20, "0"}}) + kEnd;
  kqtest::WriteFileBytes(dir / "b.dxf", std::vector<uint8_t>(bad.begin(), bad.end()));
  // The separator is shared by the whole process, so it is put back at the end for the tests that
  // follow.
  const char saved = KQGetDecimalSeparator();
  // With a comma set, numbers with a point can only be read if the import does not depend on this
  // setting or changes it for the time being. Either way the comma has to be back after success, a
  // faulty file and a missing one.
  KQSetDecimalSeparator(',');
  EXPECT_TRUE(v->ImportDXF(dir / "a.dxf"));
  EXPECT_EQ(KQGetDecimalSeparator(), ',');
  EXPECT_FALSE(v->ImportDXF(dir / "b.dxf"));
  EXPECT_EQ(KQGetDecimalSeparator(), ',');
  EXPECT_FALSE(v->ImportDXF(dir / "missing.dxf"));
  EXPECT_EQ(KQGetDecimalSeparator(), ',');
  KQSetDecimalSeparator(saved);
  // One line from the good file and one that precedes the fault in the bad file; the missing file
  // adds nothing.
  EXPECT_EQ(v->ObjectsCount(), 2);
}

// The drawings: a line, a circle and an arc on top of a polyline and a text,
// a block holding a line and inserted once. The script prints each imported
// entity's values as ezdxf holds them, and the extents it wrote.
const char* const kEzdxfScript = R"PY(
import sys, ezdxf
version, extents, out = sys.argv[1], sys.argv[2], sys.argv[3]
doc = ezdxf.new(version)
msp = doc.modelspace()
blk = doc.blocks.new(name="B")
blk.add_line((1, 1), (7, 3))
msp.add_line((12.25, 7.5), (140.125, 77.75))
if version == "R12":
    msp.add_polyline2d([(0, 0), (10, 10), (20, 0)])
else:
    msp.add_lwpolyline([(0, 0), (10, 10), (20, 0)])
msp.add_text("hello").set_placement((5, 5))
msp.add_circle((60.5, 40.25), 17.125)
msp.add_arc((90.75, 20.5), 12.5, 33.5, 287.25)
msp.add_blockref("B", (30, 30))
msp.add_line((-3.5, 2.25), (150.0, 90.5))
if extents == "explicit":
    doc.header["$EXTMIN"] = (-10.5, -5.25, 0)
    doc.header["$EXTMAX"] = (160.75, 95.5, 0)
doc.saveas(out)
mn, mx = doc.header["$EXTMIN"], doc.header["$EXTMAX"]
print("EXT", repr(mn[0]), repr(mn[1]), repr(mx[0]), repr(mx[1]))
for e in msp:
    t = e.dxftype()
    if t == "LINE":
        print(t, *(repr(x) for x in (e.dxf.start.x, e.dxf.start.y, e.dxf.end.x, e.dxf.end.y)))
    elif t == "CIRCLE":
        print(t, *(repr(x) for x in (e.dxf.center.x, e.dxf.center.y, e.dxf.radius)))
    elif t == "ARC":
        print(t, *(repr(x) for x in (e.dxf.center.x, e.dxf.center.y, e.dxf.radius,
                                     e.dxf.start_angle, e.dxf.end_angle)))
)PY";

TEST_F(VectDXFTest, DrawingsOfAnIndependentWriter) {
  // Needs Python and the ezdxf module at these paths.
  KQ_REQUIRE_PEERS("/usr/bin/python3", "/usr/lib/python3/dist-packages/ezdxf/__init__.py");
  kqtest::TScratchDir dir("kqdxf");
  { std::ofstream(dir / "w.py") << kEzdxfScript; }
  for (const char* version : {"R12", "R2010"})
    for (const char* extents : {"explicit", "default"}) {
      SCOPED_TRACE(std::string(version) + " " + extents);
      const std::string file = dir / (std::string(version) + extents + ".dxf");
      std::istringstream out(kqtest::CaptureText("/usr/bin/python3 " + dir / "w.py" + " " +
                                                 version + " " + extents + " " + file));
      std::string kind;
      // Empty output means the script failed, for instance on an import error, and is reported
      // here rather than as a wrong count later.
      ASSERT_TRUE(out >> kind) << "ezdxf wrote nothing";
      ASSERT_EQ(kind, "EXT");
      double minX, minY, maxX, maxY;
      // The script prints numbers with repr, which keeps enough digits for the same double to be
      // read back here.
      out >> minX >> minY >> maxX >> maxY;
      // Extents whose maximum lies below the minimum are placeholders, so the importer's default
      // range applies.
      if (!(maxX >= minX && maxY >= minY)) minX = minY = 0, maxX = maxY = 1000;
      const double W = 200, H = 100;
      // The mapping is worked out again from the printed extents. With the explicit ones the
      // height decides: 100 / 101.75 is about 0.983, less than 200 / 172.25.
      const double s = std::min(H / (maxY - minY + 1), W / (maxX - minX + 1));
      const double yoff = H - std::trunc((maxY - minY) * s);
      const auto X = [&](double x) { return static_cast<int32_t>(std::trunc((x - minX) * s)); };
      const auto Y = [&](double y) {
        return static_cast<int32_t>(H - std::trunc((y - minY) * s) - yoff);
      };

      v->RemoveAllObjects();
      ASSERT_TRUE(v->ImportDXF(file));
      int32_t idx = 0;
      // The script prints one line for each entity that should be imported, in file order, so
      // output and objects advance together.
      while (out >> kind) {
        ASSERT_LT(idx, v->ObjectsCount());
        const TKQVObject& o = At(idx++);
        std::vector<int32_t> want;
        if (kind == "LINE") {
          double x1, y1, x2, y2;
          out >> x1 >> y1 >> x2 >> y2;
          EXPECT_EQ(o.Kind, kqkLINE);
          want = {X(x1), Y(y1), X(x2), Y(y2)};
        } else {
          double cx, cy, r;
          out >> cx >> cy >> r;
          const bool arc = kind == "ARC";
          EXPECT_EQ(o.Kind, arc ? kqkARC : kqkELLIPSE);
          // The upper left corner of the box takes cy + r, because larger y values lie higher in
          // the drawing.
          want = {X(cx - r), Y(cy + r), X(cx + r), Y(cy - r)};
          if (arc) {
            double a0, a1;
            out >> a0 >> a1;
            // Angles are written in degrees and held in radians, mirrored by the turned y axis.
            EXPECT_DOUBLE_EQ(o.a1, 2 * kPi - a0 * kPi / 180);
            EXPECT_DOUBLE_EQ(o.a2, 2 * kPi - a1 * kPi / 180);
          }
        }
        EXPECT_EQ((std::vector<int32_t>{o.x1, o.y1, o.x2, o.y2}), want) << kind << " " << idx;
      }
      // Two lines, a circle and an arc. The polyline, the text and the inserted block must not add
      // objects, which the count of the viewer confirms.
      EXPECT_EQ(idx, 4);
      EXPECT_EQ(v->ObjectsCount(), 4);
    }
}

}  // namespace
