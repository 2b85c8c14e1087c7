// Anti-aliased object drawing against cairo (python3-cairo) drawing the
// same shapes: lines, boxes, ellipses, arcs and round-joined polygons with
// pens 1 to 9 pixels wide and partial transparency, at 100 % and 250 %.
// The shapes are handed to cairo in drawing coordinates with the smooth
// path's placement: fills on the pixel grid, strokes half a pixel right and
// down, flat caps.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/kq_canvas.h"
#include "support/files.h"
#include "support/peers.h"
#include "vect_fixture.h"

namespace {

// Reads one shape per line, an operation followed by numbers, and draws them in file order on
// white, as the test does on its target. Colours arrive as decimal ARGB values and are split by
// shifting. Rectangles and ellipses are filled before they are stroked, polygons stroked before
// they are filled; with translucent colours this order shows where the two overlap. Cairo's rows
// hold blue first on a little-endian machine, so the last loop swaps them into the red-first order
// of a binary PPM and drops the fourth byte.
constexpr const char* kCairoScript = R"(import sys, cairo, math
w, h = int(sys.argv[1]), int(sys.argv[2])
s = cairo.ImageSurface(cairo.FORMAT_RGB24, w, h)
c = cairo.Context(s)
c.set_source_rgb(1, 1, 1)
c.paint()
def argb(v):
    c.set_source_rgba(((v >> 16) & 255) / 255, ((v >> 8) & 255) / 255, (v & 255) / 255, ((v >> 24) & 255) / 255)
def pen(f, join):
    c.set_line_width(float(f[0]))
    c.set_line_cap(cairo.LINE_CAP_BUTT)
    c.set_line_join([cairo.LINE_JOIN_MITER, cairo.LINE_JOIN_BEVEL, cairo.LINE_JOIN_ROUND][join])
    c.set_miter_limit(2)
    argb(int(f[1]))
def ellipse(x, y, ew, eh, a0, a1):
    c.save(); c.translate(x + ew / 2, y + eh / 2); c.scale(ew / 2, eh / 2)
    c.new_sub_path(); c.arc(0, 0, 1, a0, a1); c.restore()
for line in open(sys.argv[3]):
    f = line.split()
    op, v = f[0], [float(t) for t in f[1:]]
    if op == 'line':  # width pen x1 y1 x2 y2
        pen(v, 0); c.move_to(v[2] + .5, v[3] + .5); c.line_to(v[4] + .5, v[5] + .5); c.stroke()
    elif op == 'rect':  # width pen brush x y w h
        argb(int(v[2])); c.rectangle(v[3], v[4], v[5], v[6]); c.fill()
        pen(v, 0); c.rectangle(v[3] + .5, v[4] + .5, v[5], v[6]); c.stroke()
    elif op == 'ellipse':  # width pen brush x y w h
        argb(int(v[2])); ellipse(v[3], v[4], v[5], v[6], 0, 2 * math.pi); c.fill()
        pen(v, 0); ellipse(v[3] + .5, v[4] + .5, v[5], v[6], 0, 2 * math.pi); c.stroke()
    elif op == 'arc':  # width pen x y w h start sweep (degrees, clockwise)
        pen(v, 0)
        a0 = math.radians(v[6]); ellipse(v[2] + .5, v[3] + .5, v[4], v[5], a0, a0 + math.radians(v[7])); c.stroke()
    elif op == 'polygon':  # width pen brush n x y ...
        pts = v[4:]
        pen(v, 2); c.move_to(pts[0] + .5, pts[1] + .5)
        for i in range(2, len(pts), 2): c.line_to(pts[i] + .5, pts[i + 1] + .5)
        c.close_path(); c.stroke()
        argb(int(v[2])); c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD); c.move_to(pts[0], pts[1])
        for i in range(2, len(pts), 2): c.line_to(pts[i], pts[i + 1])
        c.close_path(); c.fill()
s.flush()
d = s.get_data()
out = bytearray()
for y in range(h):
    row = d[y * s.get_stride():y * s.get_stride() + 4 * w]
    for x in range(w):
        out += bytes((row[4 * x + 2], row[4 * x + 1], row[4 * x]))
sys.stdout.buffer.write(b'P6 %d %d 255\n' % (w, h) + out)
)";

// The parameter is the zoom in percent. A test adds an object, draws it on target and writes a
// matching line for the cairo script, using X, Y, Pen and Brush so that both sides get the same
// device coordinates, widths and colours.
class VectCairoTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("/usr/bin/python3");
    // Python may be installed without the cairo module, so the import is tried separately.
    if (!kqtest::RunTool("/usr/bin/python3 -c 'import cairo' 2>/dev/null"))
      KQ_MISSING_PREREQUISITE("python3-cairo");
    v = OffscreenVect(420, 300, 160, 110);
    v->SetObjAntialias(true);
    ASSERT_TRUE(KQGDIPlusEnabled());
    // At 100 the flag stays false and the coordinate and pen helpers work with a factor of exactly
    // 1.
    zoomed = GetParam() != 100;
    if (zoomed) v->SetZoom(GetParam());
    target.Allocate(420, 300, kq24RGB);
    // White matches the background the script paints; any other colour would count as a difference
    // everywhere.
    target.Fill(0xFFFFFF);
  }

  // One transparency applies to pen and brush alike, which is why Pen and Brush both put it into
  // the alpha of their colour.
  int32_t Add(TKQVObjectKind kind, TRect r, TColor pen, int32_t width, int32_t transparency) {
    const int32_t h = v->AddNewObject(kind, r, pen, true);
    TKQVObject& o = *v->GetObj(h);
    o.PenWidth = width;
    o.PenStyle = psSolid;
    o.BrushColor = 0x30C060;
    o.BrushStyle = bsSolid;
    o.Transparency = transparency;
    return h;
  }
  // The viewer's own mapping supplies the coordinates, so the comparison judges how shapes are
  // rendered and not how positions are rounded under zoom.
  int32_t X(int32_t x) { return v->ObjXBmp2Draw(x, zoomed, 0, 1); }
  int32_t Y(int32_t y) { return v->ObjYBmp2Draw(y, zoomed, 0, 1); }
  // The drawn pen width and the pen and brush colours of an object.
  std::string Pen(int32_t h) {
    const TKQVObject& o = *v->GetObj(h);
    int32_t sx2 = 0, sy2 = 0;
    const double z = zoomed ? GetParam() / 100.0 : 1.0;
    // The pen grows with the zoom, so cairo is given the width the viewer works out rather than
    // the PenWidth stored in the object.
    const int32_t w = v->GetZoomedPenWidth(o, z, z, sx2, sy2, 0, 0);
    std::ostringstream s;
    s << w << ' ' << KQColorAlphaToARGB(o.PenColor, static_cast<uint8_t>(o.Transparency));
    return s.str();
  }
  std::string Brush(int32_t h) {
    const TKQVObject& o = *v->GetObj(h);
    return std::to_string(KQColorAlphaToARGB(o.BrushColor, static_cast<uint8_t>(o.Transparency)));
  }
  void Draw(int32_t h) {
    // ASSERT_TRUE leaves the function with a plain return when it fails, so Draw has to return
    // void.
    ASSERT_TRUE(v->DrawObject(v->GetObj(h), h, &target, false, zoomed, 1, false, -1, true, false));
  }

  std::unique_ptr<VectProbe> v;
  TKQBitmap target;
  bool zoomed = false;
};

TEST_P(VectCairoTest, ShapesMatchCairo) {
  std::ostringstream shapes;
  // Lines of every pen width 1..9, diagonal and level.
  for (int32_t k = 1; k <= 9; ++k) {
    const int32_t x = 4 + 12 * (k - 1);
    // Lines start 12 pixels apart and are 9 wide, so the ninth runs from x = 100 to 109. Odd pen
    // widths are opaque and even ones translucent, which covers both without doubling the shapes.
    const int32_t h = Add(kqkLINE, {x, 4, x + 9, 40}, 0x2040E0, k, k % 2 ? 255 : 150);
    Draw(h);
    shapes << "line " << Pen(h) << ' ' << X(x) << ' ' << Y(4) << ' ' << X(x + 9) << ' ' << Y(40)
           << '\n';
  }
  const int32_t level = Add(kqkLINE, {4, 46, 100, 46}, 0x000000, 3, 200);
  Draw(level);
  shapes << "line " << Pen(level) << ' ' << X(4) << ' ' << Y(46) << ' ' << X(100) << ' ' << Y(46)
         << '\n';
  // A box and an ellipse with brushes, partly transparent.
  {
    const int32_t h = Add(kqkBOX, {112, 4, 150, 30}, 0x800000, 3, 180);
    Draw(h);
    const int32_t x1 = X(112), y1 = Y(4), x2 = X(150), y2 = Y(30);
    shapes << "rect " << Pen(h) << ' ' << Brush(h) << ' ' << x1 << ' ' << y1 << ' ' << x2 - x1
           << ' ' << y2 - y1 << '\n';
  }
  {
    const int32_t h = Add(kqkELLIPSE, {112, 36, 152, 64}, 0x0000A0, 5, 210);
    Draw(h);
    // Right and bottom are made exclusive by adding 1 before the box is fitted to the pen, and the
    // 1 is taken off again when the size is written for cairo.
    int32_t L = X(112), T = Y(36), R = X(152) + 1, B = Y(64) + 1;
    int32_t sx2 = 0, sy2 = 0;
    const double z = zoomed ? GetParam() / 100.0 : 1.0;
    const int32_t w = v->GetZoomedPenWidth(*v->GetObj(h), z, z, sx2, sy2, 0, 0);
    ASSERT_TRUE(KQEllipseBoxForPen(L, T, R, B, static_cast<float>(w)));
    shapes << "ellipse " << Pen(h) << ' ' << Brush(h) << ' ' << L << ' ' << T << ' ' << R - L - 1
           << ' ' << B - T - 1 << '\n';
  }
  // The upper half of a circle: from the left round over the top to the right.
  {
    const int32_t h = Add(kqkARC, {10, 54, 50, 94}, 0x006000, 4, 255);
    v->GetObj(h)->a1 = 0;
    v->GetObj(h)->a2 = std::numbers::pi;
    // The script only strokes arcs, so the object must not fill either.
    v->GetObj(h)->BrushStyle = bsClear;
    Draw(h);
    const int32_t x1 = X(10), y1 = Y(54), x2 = X(50) + 1, y2 = Y(94) + 1;
    // With y pointing down, cairo's angles grow clockwise. Starting at 180 degrees on the left and
    // sweeping 180 passes the top at 270 and ends on the right, the same half that a1 = 0 and a2 =
    // pi describe.
    shapes << "arc " << Pen(h) << ' ' << x1 << ' ' << y1 << ' ' << x2 - x1 + 1 << ' ' << y2 - y1 + 1
           << " 180 180\n";
  }
  // A closed polyline with round joins.
  {
    const int32_t h = Add(kqkPOLYLINE, {60, 60, 140, 104}, 0x404040, 7, 160);
    v->SetObjPolylinePoints(h, {{60, 104}, {90, 60}, {140, 90}, {100, 100}});
    TKQVObject& o = *v->GetObj(h);
    o.PolyClosed = true;
    // The base box and the object's box are both set to the bounds of the four points, so the
    // polyline is drawn at the size its points give and they can go to cairo unscaled.
    o.PolyBaseX1 = o.x1 = 60;
    o.PolyBaseY1 = o.y1 = 60;
    o.PolyBaseX2 = o.x2 = 140;
    o.PolyBaseY2 = o.y2 = 104;
    Draw(h);
    shapes << "polygon " << Pen(h) << ' ' << Brush(h) << " 4";
    for (TPoint p : {TPoint{60, 104}, TPoint{90, 60}, TPoint{140, 90}, TPoint{100, 100}})
      shapes << ' ' << X(p.X) << ' ' << Y(p.Y);
    shapes << '\n';
  }

  kqtest::TScratchDir dir("kqcairo");
  const std::string script = dir / "shapes.py", list = dir / "shapes.txt";
  const std::string py(kCairoScript), txt = shapes.str();
  kqtest::WriteFileBytes(script, std::vector<uint8_t>(py.begin(), py.end()));
  kqtest::WriteFileBytes(list, std::vector<uint8_t>(txt.begin(), txt.end()));
  const std::vector<uint8_t> ppm =
      kqtest::RunCapture("/usr/bin/python3 " + script + " " + std::to_string(target.Width()) + " " +
                         std::to_string(target.Height()) + " " + list);
  const std::string header =
      "P6 " + std::to_string(target.Width()) + " " + std::to_string(target.Height()) + " 255\n";
  // The pixels are found by skipping a header that must equal the script's byte for byte. For 420
  // by 300 that is 15 + 378000 bytes; if the script fails, the size is wrong and the test stops
  // before reading past the end.
  ASSERT_EQ(ppm.size(), header.size() + 3u * target.Width() * target.Height());
  int64_t sum = 0, far = 0, painted = 0;
  for (int32_t y = 0; y < target.Height(); ++y) {
    const auto* ours = static_cast<const uint8_t*>(target.Scanline(y));
    const uint8_t* theirs =
        ppm.data() + header.size() + 3 * static_cast<size_t>(y) * target.Width();
    for (int32_t x = 0; x < target.Width(); ++x) {
      int worst = 0;
      bool inked = false;
      for (int ch = 0; ch < 3; ++ch) {
        // Ours starts with blue and the PPM with red, so channel 0 compares index 2 with index 0.
        const int a = ours[3 * x + 2 - ch], b = theirs[3 * x + ch];
        sum += std::abs(a - b);
        worst = std::max(worst, std::abs(a - b));
        // A pixel counts as painted if either drawing left white there, so a shape missing on one
        // side still counts.
        inked |= a != 255 || b != 255;
      }
      far += worst > 64;
      painted += inked;
    }
  }
  const double pixels = static_cast<double>(target.Width()) * target.Height();
  ASSERT_GT(painted, 2000);
  // The mean difference covers blank areas too and would hide a small misplaced shape, so the next
  // check limits strong differences: at most 0.5 % of 126000 pixels, or 630, may be off by more
  // than 64.
  EXPECT_LE(sum / (3 * pixels), 2.0);
  EXPECT_LE(far, pixels * 0.005) << far << " of " << painted << " painted pixels";
}

INSTANTIATE_TEST_SUITE_P(Zoom, VectCairoTest, testing::Values(100, 250));

}  // namespace
