#include "proc/contours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/system.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"
#include "support/hook_scope.h"

using namespace proctest;

namespace {

constexpr TPoint kSep = kKQContourSeparator;

std::string CodeOf(const TKQChainCode& c) {
  return std::string(c.code(), static_cast<size_t>(c.alength()));
}

std::string Reduced(int32_t Scale, const std::string& code) {
  TKQChainCode c(Scale);
  for (char ch : code) c.add(ch);
  return CodeOf(*c.postProcess());
}

// A white w x h picture with black rectangles (inclusive corners).
void Page(TKQBitmap& b, int32_t w, int32_t h, const std::vector<TRect>& Dark) {
  std::vector<TRGB> px(static_cast<size_t>(w) * h, RGB(255, 255, 255));
  for (const TRect& r : Dark)
    for (int32_t y = r.Top; y <= r.Bottom; ++y)
      for (int32_t x = r.Left; x <= r.Right; ++x) px[static_cast<size_t>(y) * w + x] = RGB(0, 0, 0);
  Fill24(b, w, h, px);
}

std::vector<TRect> Sorted(std::vector<TRect> v) {
  std::sort(v.begin(), v.end(), [](const TRect& a, const TRect& b) {
    return std::tie(a.Left, a.Top, a.Right, a.Bottom) < std::tie(b.Left, b.Top, b.Right, b.Bottom);
  });
  return v;
}

}  // namespace

TEST(ContoursTest, ChainCodeGrowsAndReduces) {
  TKQChainCode c(4);
  EXPECT_EQ(c.length(), 512);
  for (int i = 0; i < 1000; ++i) c.add(static_cast<char>('0' + i % 8));
  EXPECT_EQ(c.alength(), 1000);
  EXPECT_EQ(c.length(), 1024);
  EXPECT_EQ(c.code()[1000], 0);
  EXPECT_EQ(c.code()[999], '7');
  struct TCase {
    int32_t scale;
    std::string in, out;
  } cases[] = {
      {1, "0011223", "0011223"},
      {4, std::string(11, '0') + std::string(11, '6') + std::string(11, '4') + std::string(11, '2'),
       "00664422"},
      {4, "0000123", "0123"},  // a run, then unequal characters copied one by one
      {2, "001", "01"},        // a lone last character after a pair stays
      {2, "0121", ""},         // single characters go
      {2, "0", ""},
      {3, "00", ""},
  };
  for (const TCase& t : cases) EXPECT_EQ(Reduced(t.scale, t.in), t.out) << t.scale << " " << t.in;
}

TEST(ContoursTest, TracesMask) {
  TKQMask m;
  m.AllocateBits(8, 8, 1);
  m.SetRectangle(3, 2, 5, 4, 1);
  const std::vector<TPoint> want = {kSep, {3, 2}, {5, 2}, {5, 4}, {3, 4}, {3, 3}, kSep};
  EXPECT_EQ(KQTraceMaskContours(&m, 0, 0, 7, 7, 4), want);
  // The same pixels in an 8-bit mask.
  TKQMask m8;
  m8.AllocateBits(8, 8, 8);
  m8.SetRectangle(3, 2, 5, 4, 255);
  EXPECT_EQ(KQTraceMaskContours(&m8, 0, 0, 7, 7, 4), want);

  TKQMask empty;
  empty.AllocateBits(8, 8, 8);
  EXPECT_EQ(KQTraceMaskContours(&empty, 0, 0, 7, 7, 4), std::vector<TPoint>{kSep});
  // No scale, nothing to trace.
  EXPECT_EQ(KQTraceMaskContours(&m, 0, 0, 7, 7, 0), std::vector<TPoint>{kSep});
  EXPECT_EQ(KQTraceMaskContours(&m, 5, 0, 2, 7, 4), std::vector<TPoint>{kSep});
}

TEST(ContoursTest, TracesHolesAsTheirOwnContours) {
  TKQMask m;
  m.AllocateBits(12, 12, 8);
  m.SetRectangle(2, 2, 9, 9, 255);
  m.SetRectangle(5, 5, 6, 6, 0);
  const std::vector<TPoint> c = KQTraceMaskContours(&m, 0, 0, 11, 11, 4);
  EXPECT_EQ(std::count(c.begin(), c.end(), kSep), 3);  // outline, hole, end
}

TEST(ContoursTest, SeparatesSquare) {
  TKQBitmap b;
  Page(b, 60, 60, {{20, 30, 29, 39}});
  EXPECT_EQ(KQSeparateObjects(&b, false, 4, {}, {}, false), (std::vector<TRect>{{20, 30, 29, 39}}));
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_EQ(proc->SeparateObjects(4, false), (std::vector<TRect>{{20, 30, 29, 39}}));
  EXPECT_EQ(proc->SeparateObjects(4, false, RGB(250, 250, 250), RGB(255, 255, 255)),
            (std::vector<TRect>{{21, 31, 28, 38}}));
  EXPECT_EQ(finished, 2);
  EXPECT_TRUE(proc->SeparateObjects(0, false).empty());
  EXPECT_TRUE(proc->SeparateObjects(-3, true).empty());
}

// Every box lies inside the picture, at any width, through either overload,
// with the background range or the mean's threshold: at the coarse
// qualities the reduced outline can walk past the working mask's edge
// (a 23-pixel-wide page of thin strokes once gave a right edge of 27).
TEST(ContoursTest, BoxesLieInsideThePicture) {
  const struct {
    const char* name;
    bool range;
  } overloads[] = {{"threshold at the mean", false}, {"background range", true}};
  for (int32_t w : {1, 2, 5, 23, 24, 37}) {
    // Strokes one row deep every fifth row, in colours that drift across
    // the page, on a ground that changes with every pixel.
    const int32_t h = 120;
    std::vector<TRGB> px(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool ink = y % 5 == 2 && x > 2;
        px[static_cast<size_t>(y) * w + x] =
            ink ? RGB(uint8_t(40 + y), 25, uint8_t(30 + x))
                : RGB(uint8_t(255 - y % 50 * 5), uint8_t((x * 37 + y * 11) & 0xFF),
                      uint8_t(150 + x * 4 + y));
      }
    TKQBitmap b;
    Fill24(b, w, h, px);
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    for (const auto& o : overloads)
      for (int32_t quality : {1, 2, 3, 4})
        for (bool merge : {false, true}) {
          SCOPED_TRACE(std::string(o.name) + ", width " + std::to_string(w) + ", quality " +
                       std::to_string(quality) + (merge ? ", merged" : ""));
          const std::vector<TRect> boxes =
              o.range ? proc->SeparateObjects(quality, merge, RGB(100, 0, 100), RGB(255, 255, 255))
                      : proc->SeparateObjects(quality, merge);
          for (const TRect& r : boxes) {
            EXPECT_TRUE(r.Left >= 0 && r.Left <= r.Right && r.Right < w && r.Top >= 0 &&
                        r.Top <= r.Bottom && r.Bottom < h)
                << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
          }
        }
  }
}

TEST(ContoursTest, HolesAndOverlaps) {
  // A dark frame with a light hole: one object.
  TKQBitmap ring;
  Page(ring, 50, 40, {{10, 8, 30, 10}, {10, 25, 30, 27}, {10, 8, 12, 27}, {28, 8, 30, 27}});
  EXPECT_EQ(KQSeparateObjects(&ring, false, 4, {}, {}, false),
            (std::vector<TRect>{{10, 8, 30, 27}}));
  // Two L shapes whose boxes overlap without one holding the other.
  TKQBitmap ells;
  Page(ells, 60, 60, {{5, 5, 30, 8}, {5, 5, 8, 30}, {20, 40, 50, 43}, {47, 20, 50, 43}});
  EXPECT_EQ(Sorted(KQSeparateObjects(&ells, false, 4, {}, {}, false)),
            (std::vector<TRect>{{5, 5, 30, 30}, {20, 20, 50, 43}}));
  EXPECT_EQ(KQSeparateObjects(&ells, true, 4, {}, {}, false), (std::vector<TRect>{{5, 5, 50, 43}}));
  // A line one pixel wide found through its own outline is too thin.
  TKQBitmap thin;
  Page(thin, 40, 30, {{10, 5, 10, 25}, {20, 10, 30, 20}});
  EXPECT_EQ(KQSeparateObjects(&thin, false, 4, RGB(250, 250, 250), RGB(255, 255, 255), true),
            (std::vector<TRect>{{21, 11, 29, 19}}));
}

TEST(ContoursTest, OtherFormats) {
  // kq1g: clear bits are the objects.
  std::vector<uint8_t> bits(30 * 20, 1);
  for (int32_t y = 4; y <= 9; ++y)
    for (int32_t x = 12; x <= 20; ++x) bits[static_cast<size_t>(y) * 30 + x] = 0;
  TKQBitmap bw;
  FillBits(bw, 30, 20, bits);
  EXPECT_EQ(KQSeparateObjects(&bw, false, 4, {}, {}, false), (std::vector<TRect>{{12, 4, 20, 9}}));
  // Grey: below 200 is dark.
  TKQBitmap grey(30, 20, kq8g);
  for (int32_t y = 0; y < 20; ++y) {
    auto* row = static_cast<uint8_t*>(grey.GetScanline(y));
    for (int32_t x = 0; x < 30; ++x) row[x] = (x >= 3 && x <= 9 && y >= 2 && y <= 15) ? 199 : 200;
  }
  EXPECT_EQ(KQSeparateObjects(&grey, false, 4, {}, {}, false), (std::vector<TRect>{{3, 2, 9, 15}}));
  // CMYK: the page in inks (through the colour engine) finds the same box.
  TKQBitmap inks;
  Page(inks, 60, 60, {{20, 30, 29, 39}});
  inks.SetPixelFormat(kqCMYK);
  ASSERT_EQ(inks.PixelFormat(), kqCMYK);
  EXPECT_EQ(KQSeparateObjects(&inks, false, 4, {}, {}, false),
            (std::vector<TRect>{{20, 30, 29, 39}}));
}

// Separate dark shapes: the rectangles are ImageMagick's component boxes.
TEST(ContoursTest, AgainstMagickComponents) {
  KQ_REQUIRE_PEERS("convert");
  const std::string draw =
      "-size 120x80 xc:white -fill black -draw \"rectangle 10,10 30,25\" "
      "-draw \"circle 70,40 70,52\" -draw \"rectangle 95,60 110,75\" "
      "-draw \"polygon 40,60 55,75 35,78\" -threshold 50%";
  TKQBitmap page;
  ASSERT_TRUE(FromMagick(draw, 120, 80, page));
  const std::string text = kqtest::CaptureText(
      "convert " + draw +
      " -define connected-components:verbose=true -connected-components 4 null:");
  std::vector<TRect> magick;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    int id, w, h, x, y;
    if (std::sscanf(line.c_str(), " %d: %dx%d+%d+%d", &id, &w, &h, &x, &y) != 5) continue;
    if (line.find("(0,0,0") == std::string::npos) continue;
    magick.push_back(TRect{x, y, x + w - 1, y + h - 1});
  }
  ASSERT_EQ(magick.size(), 4u) << text;
  EXPECT_EQ(Sorted(KQSeparateObjects(&page, false, 4, {}, {}, false)), Sorted(magick));
}

namespace {

// Steps 3 to 6 as the list describes them, box by box (each ended at the
// working mask's edge): a new box joins the
// first listed one it matches; each listed box takes in later matching ones,
// its scan starting again after each.
std::vector<TRect> BoxesByList(const std::vector<TPoint>& contours, int32_t w, int32_t h,
                               bool merge) {
  const auto overlap = [](const TRect& a, const TRect& b) {
    return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
  };
  const auto inside = [](const TRect& in, const TRect& out) {
    return in.Left >= out.Left && in.Right <= out.Right && in.Top >= out.Top &&
           in.Bottom <= out.Bottom;
  };
  const auto unite = [](TRect& a, const TRect& b) {
    a = TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
              std::max(a.Bottom, b.Bottom)};
  };
  std::vector<TRect> boxes;
  for (size_t i = 0; i < contours.size();) {
    size_t j = i + 1;
    while (j < contours.size() && !(contours[j] == kSep)) ++j;
    if (j - i - 1 > 3) {
      TRect box{contours[i + 1].X, contours[i + 1].Y, contours[i + 1].X, contours[i + 1].Y};
      for (size_t k = i + 1; k < j; ++k)
        unite(box, TRect{contours[k].X, contours[k].Y, contours[k].X, contours[k].Y});
      // Ended at the working mask's edge.
      box = TRect{std::clamp(box.Left, 0, w + 1), std::clamp(box.Top, 0, h + 1),
                  std::clamp(box.Right, 0, w + 1), std::clamp(box.Bottom, 0, h + 1)};
      if (!(box == TRect{0, 0, w + 1, h + 1})) {
        auto hit = std::find_if(boxes.begin(), boxes.end(), [&](const TRect& l) {
          return merge ? overlap(l, box) : inside(l, box);
        });
        if (hit != boxes.end())
          unite(*hit, box);
        else
          boxes.push_back(box);
      }
    }
    i = j;
  }
  for (size_t a = 0; a < boxes.size(); ++a)
    for (size_t b = a + 1; b < boxes.size();) {
      if (!(merge ? overlap(boxes[a], boxes[b]) : inside(boxes[b], boxes[a]))) {
        ++b;
        continue;
      }
      unite(boxes[a], boxes[b]);
      boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(b));
      b = a + 1;
    }
  std::erase_if(boxes,
                [](const TRect& r) { return r.Left >= r.Right - 1 || r.Top >= r.Bottom - 1; });
  for (TRect& r : boxes) r.Right -= 2, r.Bottom -= 2;
  return boxes;
}

}  // namespace

// The boxes found by place are those of the list, in its order, on content
// with many objects: halftone dots, noise of several densities, nested and
// overlapping frames, chains of boxes that grow into each other.
TEST(ContoursTest, BoxesEqualTheListsOnManyObjects) {
  struct TPicture {
    const char* name;
    int32_t w, h;
    std::function<bool(int32_t x, int32_t y)> dark;
  } pictures[] = {
      {"halftone dots", 150, 97,
       [](int32_t x, int32_t y) {
         const int32_t dx = x % 8 - 3, dy = (y + (x / 8) % 3) % 8 - 3;
         return dx * dx + dy * dy <= 4 + (x + y) % 5;
       }},
      {"sparse noise", 130, 90,
       [](int32_t x, int32_t y) { return (x * 7919 + y * 104729) % 97 < 9; }},
      {"dense noise", 120, 80,
       [](int32_t x, int32_t y) { return ((x * 31 + y * 17) ^ (x * y)) % 7 < 3; }},
      {"checkerboard of 2-pixel squares", 90, 70,
       [](int32_t x, int32_t y) { return (x / 2 + y / 2) % 2 == 0; }},
      {"nested frames", 140, 140,
       [](int32_t x, int32_t y) {
         const int32_t d = std::min({x, y, 139 - x, 139 - y});
         return d % 6 == 2 || (x % 20 == 10 && y % 20 == 10);
       }},
      {"staircase of overlapping L shapes", 200, 200,
       [](int32_t x, int32_t y) {
         const int32_t k = x / 9, ox = x % 9, oy = y - 8 * k;
         return (oy >= 0 && oy < 14 && ox == 0) || (oy == 13 && ox < 9) ||
                (y % 50 == 25 && x % 7 < 2);
       }},
  };
  for (const TPicture& p : pictures) {
    std::vector<uint8_t> bits(static_cast<size_t>(p.w) * p.h);
    for (int32_t y = 0; y < p.h; ++y)
      for (int32_t x = 0; x < p.w; ++x) bits[static_cast<size_t>(y) * p.w + x] = !p.dark(x, y);
    TKQBitmap bw;
    FillBits(bw, p.w, p.h, bits);
    // The working mask as the separation makes it: the bits inside a set frame.
    TKQMask mask;
    mask.AllocateBits(p.w + 2, p.h + 2, 8);
    for (int32_t y = 0; y < p.h + 2; ++y)
      for (int32_t x = 0; x < p.w + 2; ++x)
        mask.SetPixel(x, y,
                      (x == 0 || y == 0 || x == p.w + 1 || y == p.h + 1 ||
                       bits[static_cast<size_t>(y - 1) * p.w + (x - 1)])
                          ? 255
                          : 0);
    for (int32_t quality : {1, 2, 4})
      for (bool merge : {false, true}) {
        const std::vector<TRect> want = BoxesByList(
            KQTraceMaskContours(&mask, 0, 0, p.w + 1, p.h + 1, quality), p.w, p.h, merge);
        EXPECT_EQ(KQSeparateObjects(&bw, merge, quality, {}, {}, false), want)
            << p.name << " quality " << quality << (merge ? " merged" : "");
        if (p.name == std::string("halftone dots") && !merge) EXPECT_GT(want.size(), 100u);
      }
  }
}

// A page of many small outlines (a checkerboard of 2-pixel squares gives
// one box for each dark square) lists its boxes as they are traced, and
// the list is weighed as it grows: with room for the trace but not for
// the list the separation is refused for the memory, and nothing is
// reported finished; with room it ends with no object (every box is too
// thin).
TEST(ContoursTest, SeparationWeighsItsListOfBoxes) {
  const int32_t w = 400, h = 300, quality = 4;
  std::vector<TRGB> px(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      px[static_cast<size_t>(y) * w + x] = (x / 2 + y / 2) % 2 ? RGB(235, 235, 235) : RGB(20, 20, 20);
  TKQBitmap b;
  Fill24(b, w, h, px);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  // The trace and its row, and 64 KB more: some 15,000 boxes take several
  // times that.
  const int64_t trace = KQTraceMaskBytes(w + 2, h + 2, quality) + 4 * (w + 2) + (64 << 10);
  kqtest::THookScope availableMemory(KQSetAvailableMemoryHook, [&] { return trace / 3 * 4 + 4; });
  try {
    proc->SeparateObjects(quality, false);
    ADD_FAILURE() << "no exception";
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "SeparateObjects refused: its images would exceed the memory available");
  }
  availableMemory.Restore();
  EXPECT_EQ(finished, 0);
  for (bool merge : {false, true}) EXPECT_TRUE(proc->SeparateObjects(quality, merge).empty());
  EXPECT_EQ(finished, 2);
}

// A trace past the grid's limits or the memory is refused with its reason
// by every way in, before its grid is made: never answered as "no objects"
// or "no contours", and nothing is reported finished. The same calls
// inside the limits give their answer.
TEST(ContoursTest, TraceRefusedByEveryCaller) {
  TKQBitmap b;
  Page(b, 60, 40, {{20, 10, 29, 19}});
  TKQMask m;
  m.AllocateBits(60, 40, 8);
  m.SetRectangle(20, 10, 29, 19, 255);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  const std::vector<TRect> box = {{20, 10, 29, 19}};
  const struct {
    const char* name;
    std::string operation;
    std::function<size_t(int32_t Scale)> run;  // what it found
  } callers[] = {
      {"separation", "SeparateObjects",
       [&](int32_t q) { return KQSeparateObjects(&b, false, q, {}, {}, false).size(); }},
      {"the component's separation", "SeparateObjects",
       [&](int32_t q) { return proc->SeparateObjects(q, true).size(); }},
      {"contours", "TraceMaskContours",
       [&](int32_t q) { return KQTraceMaskContours(&m, 0, 0, 59, 39, q).size(); }},
  };
  const struct {
    const char* name;
    int32_t scale;
    bool noMemory;
    const char* reason;
  } limits[] = {
      // The tracing grid's limit is its reason, not the memory available.
      {"past the grid's limits", 1 << 20, false,
       " refused: its sizes are past the library's limits"},
      {"past the memory", 4, true, " refused: its images would exceed the memory available"},
  };
  for (const auto& c : callers)
    for (const auto& l : limits) {
      SCOPED_TRACE(std::string(c.name) + ", " + l.name);
      std::optional<kqtest::THookScope> noMemory;
      if (l.noMemory) noMemory.emplace(KQSetAvailableMemoryHook, [] { return int64_t{0}; });
      try {
        c.run(l.scale);
        ADD_FAILURE() << "no exception";
      } catch (const EKQException& e) {
        EXPECT_EQ(e.what(), c.operation + l.reason);
      }
      noMemory.reset();
      EXPECT_EQ(finished, 0);
      EXPECT_GT(c.run(4), 0u);
      finished = 0;
    }
  EXPECT_EQ(proc->SeparateObjects(4, true), box);
  // Nothing to trace is no refusal.
  EXPECT_EQ(KQTraceMaskContours(&m, 0, 0, 59, 39, 0), std::vector<TPoint>{kSep});
}
