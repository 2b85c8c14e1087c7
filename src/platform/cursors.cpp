/*
 * Draws the library's cursor pictures in code and keeps the one screen object with its cursor
 * list. A picture starts as black strokes on a 32 x 32 sketch, and Finish then adds the white rim
 * and the hot spot. KQLoadCursorResource looks a name up in kResources, and Draw passes that row's
 * arguments to the matching drawing function. TScreen holds the installed pictures and the current
 * cursor number, without a lock, and reports a change of that number to the window layer.
 */
#include "platform/cursors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/window_host.h"

namespace {

TScreen g_screen;

constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// A 32 x 32 picture drawn in black strokes; a white rim around every stroke
// keeps the cursor visible on dark and light images alike.
class Sketch {
 public:
  Sketch() : px_(32 * 32, 0) {}

  void Dot(int x, int y) {
    if (x >= 0 && x < 32 && y >= 0 && y < 32) px_[static_cast<size_t>(y * 32 + x)] = kBlack;
  }
  // Bresenham's algorithm for any direction, both end points drawn. dy is kept negative, so the
  // one sum err balances both axes. Parts outside the picture are clipped by Dot.
  void Line(int x0, int y0, int x1, int y1) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    for (;;) {
      Dot(x0, y0);
      if (x0 == x1 && y0 == y1) break;
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  void Circle(int cx, int cy, int r) {
    for (int a = 0; a < 360; a += 2) {
      const double t = a * 3.14159265358979 / 180.0;
      Dot(cx + static_cast<int>(std::lround(std::cos(t) * r)),
          cy + static_cast<int>(std::lround(std::sin(t) * r)));
    }
  }
  void Box(int l, int t, int r, int b) {
    Line(l, t, r, t);
    Line(r, t, r, b);
    Line(r, b, l, b);
    Line(l, b, l, t);
  }
  // An arrow head at (x, y) pointing along (dx, dy) (each -1, 0 or 1).
  void Head(int x, int y, int dx, int dy) {
    // A straight head is three bars across the shaft, 3, 5 and 7 pixels long going back from the
    // tip. For (27, 15) pointing right, i = 3 draws column 24 from row 12 to row 18.
    for (int i = 1; i <= 3; ++i) {
      if (dx != 0 && dy != 0) {
        Line(x - dx * i, y, x - dx * i, y - dy * i);
        Line(x, y - dy * i, x - dx * i, y - dy * i);
      } else {
        Line(x - dx * i - dy * i, y - dy * i - dx * i, x - dx * i + dy * i, y - dy * i + dx * i);
      }
    }
  }
  void Arrow(int x0, int y0, int x1, int y1) {
    Line(x0, y0, x1, y1);
    const auto sgn = [](int v) { return (v > 0) - (v < 0); };
    Head(x1, y1, sgn(x1 - x0), sgn(y1 - y0));
    Head(x0, y0, sgn(x0 - x1), sgn(y0 - y1));
  }

  // An unset pixel turns white when one of its eight neighbours is black. Only black counts, so
  // the rim is one pixel wide and does not grow from its own white pixels.
  TKQCursorImage Finish(int hotX, int hotY) const {
    TKQCursorImage img;
    img.Width = img.Height = 32;
    img.HotX = hotX;
    img.HotY = hotY;
    img.Pixels = px_;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        if (px_[static_cast<size_t>(y * 32 + x)] != 0) continue;
        bool near = false;
        for (int j = -1; j <= 1 && !near; ++j)
          for (int i = -1; i <= 1 && !near; ++i) {
            const int u = x + i, v = y + j;
            near = u >= 0 && u < 32 && v >= 0 && v < 32 &&
                   px_[static_cast<size_t>(v * 32 + u)] == kBlack;
          }
        if (near) img.Pixels[static_cast<size_t>(y * 32 + x)] = kWhite;
      }
    return img;
  }

 private:
  std::vector<uint32_t> px_;
};

// Cross hairs: 0 plain, 1 with a gap round the centre, 2 with a small box, 3 thin with a dot.
TKQCursorImage Cross(int style, int mark) {
  Sketch s;
  const int c = 15;
  if (style == 1 || style == 2) {
    // The arms stop at 12 and go on at 18, leaving 13 to 17 open; the box of style 2 has its sides
    // on 13 and 17.
    s.Line(c, 3, c, c - 3);
    s.Line(c, c + 3, c, 27);
    s.Line(3, c, c - 3, c);
    s.Line(c + 3, c, 27, c);
    if (style == 2) s.Box(c - 2, c - 2, c + 2, c + 2);
  } else {
    s.Line(c, 4, c, 26);
    s.Line(4, c, 26, c);
    if (style == 3) s.Dot(c, c);
  }
  // A small sign at the lower right: 1 plus, 2 minus, 3.. a numbered tick.
  if (mark == 1 || mark == 2) {
    s.Line(21, 24, 27, 24);
    if (mark == 1) s.Line(24, 21, 24, 27);
  } else if (mark >= 3) {
    // A row of mark - 2 dots, at most eight: mark 5 gives three dots, mark 10 gives eight.
    for (int i = 0; i < mark - 2 && i < 8; ++i) s.Dot(20 + i, 28);
  }
  return s.Finish(c, c);
}

TKQCursorImage Magnifier(bool plus) {
  Sketch s;
  s.Circle(12, 12, 8);
  s.Line(18, 18, 27, 27);
  s.Line(19, 18, 28, 27);
  s.Line(8, 12, 16, 12);
  if (plus) s.Line(12, 8, 12, 16);
  return s.Finish(12, 12);
}

TKQCursorImage Hand() {
  Sketch s;
  s.Box(9, 14, 23, 27);
  for (int f = 0; f < 4; ++f) s.Line(10 + f * 4, 14, 10 + f * 4, 6 + (f == 0 || f == 3 ? 3 : 0));
  s.Line(9, 18, 5, 14);
  return s.Finish(15, 15);
}

TKQCursorImage Eraser() {
  Sketch s;
  s.Line(4, 20, 16, 8);
  s.Line(16, 8, 26, 18);
  s.Line(26, 18, 14, 30);
  s.Line(14, 30, 4, 20);
  s.Line(9, 15, 19, 25);
  return s.Finish(4, 20);
}

TKQCursorImage Pen() {
  Sketch s;
  s.Line(2, 29, 22, 9);
  s.Line(5, 29, 25, 9);
  s.Line(22, 9, 25, 9);
  s.Line(2, 29, 5, 29);
  s.Line(20, 6, 28, 14);
  return s.Finish(2, 29);
}

TKQCursorImage Move(int kind) {
  Sketch s;
  switch (kind) {
    case 0:  // four ways
      s.Arrow(15, 3, 15, 27);
      s.Arrow(3, 15, 27, 15);
      break;
    case 1:  // top-right to bottom-left
      s.Arrow(6, 24, 24, 6);
      break;
    case 2:  // top-left to bottom-right
      s.Arrow(6, 6, 24, 24);
      break;
    case 3:  // horizontal
      s.Arrow(3, 15, 27, 15);
      break;
    default:  // vertical
      s.Arrow(15, 3, 15, 27);
      break;
  }
  return s.Finish(15, 15);
}

TKQCursorImage Rotation(int quarter) {
  Sketch s;
  // Three quarters of a circle with an arrow head; the gap turns with the quarter.
  const int start = quarter * 90;
  // The angle grows counterclockwise, hence the minus for y, as rows count downwards. For quarter
  // 0 the arc runs from the right over the top to the bottom, ends at (15, 25) and leaves the
  // lower right open.
  for (int a = start; a < start + 270; a += 2) {
    const double t = a * 3.14159265358979 / 180.0;
    s.Dot(15 + static_cast<int>(std::lround(std::cos(t) * 10)),
          15 - static_cast<int>(std::lround(std::sin(t) * 10)));
  }
  const double t = (start + 270) * 3.14159265358979 / 180.0;
  const int ex = 15 + static_cast<int>(std::lround(std::cos(t) * 10));
  const int ey = 15 - static_cast<int>(std::lround(std::sin(t) * 10));
  s.Line(ex - 3, ey - 3, ex + 3, ey + 3);
  s.Line(ex - 3, ey + 3, ex + 3, ey - 3);
  return s.Finish(15, 15);
}

// The named cursors and how each is drawn: rows of plain values (no pointers
// to texts or functions for the loader to relocate at every start).
enum TShape : uint8_t { shMagnifier, shCross, shEraser, shHand, shPen, shMove, shRotation };

// name holds eight characters and the terminating zero; a longer one would not compile. What a and
// b mean depends on the function that Draw picks for the shape.
struct Resource {
  char name[9];
  TShape shape;
  int8_t a, b;  // the drawing's arguments
};

// The digits in a name do not follow the arguments: CROCE1 is cross style 3, while CROCE3 is style
// 1. Names must be unique, as the lookup stops at the first match.
constexpr Resource kResources[] = {
    {"ZOOMMENO", shMagnifier, 0, 0}, {"ZOOMPIU", shMagnifier, 1, 0}, {"CROCE", shCross, 0, 0},
    {"GOMMA", shEraser, 0, 0},       {"MANO", shHand, 0, 0},         {"PENNA", shPen, 0, 0},
    {"CROCE1", shCross, 3, 0},       {"CROCE3", shCross, 1, 0},      {"MOVE2", shMove, 2, 0},
    {"MOVEY", shMove, 4, 0},         {"MOVE1", shMove, 1, 0},        {"MOVEX", shMove, 3, 0},
    {"MOVE", shMove, 0, 0},          {"CROCE3+", shCross, 1, 1},     {"CROCE3-", shCross, 1, 2},
    {"CROCE2", shCross, 2, 0},       {"CROCE2+", shCross, 2, 1},     {"CROCE2-", shCross, 2, 2},
    {"1795", shCross, 0, 3},         {"1796", shCross, 0, 4},        {"1797", shCross, 0, 5},
    {"1798", shCross, 0, 6},         {"1799", shCross, 0, 7},        {"1800", shCross, 0, 8},
    {"1801", shCross, 0, 9},         {"1802", shCross, 0, 10},       {"1803", shCross, 3, 3},
    {"1804", shCross, 3, 4},         {"1805", shCross, 3, 5},        {"1806", shCross, 3, 6},
    {"1807", shCross, 3, 7},         {"1808", shCross, 3, 8},        {"ROT1", shRotation, 0, 0},
    {"ROT2", shRotation, 1, 0},      {"ROT3", shRotation, 2, 0},     {"ROT4", shRotation, 3, 0},
};

TKQCursorImage Draw(const Resource& R) {
  switch (R.shape) {
    case shMagnifier:
      return Magnifier(R.a != 0);
    case shCross:
      return Cross(R.a, R.b);
    case shEraser:
      return Eraser();
    case shHand:
      return Hand();
    case shPen:
      return Pen();
    case shMove:
      return Move(R.a);
    case shRotation:
      return Rotation(R.a);
  }
  return TKQCursorImage();
}

}  // namespace

TScreen* const Screen = &g_screen;

TKQCursorImage KQArrowCursorImage() {
  Sketch s;
  // The classic outline, filled: the left edge, the diagonal, the notch and the tail.
  for (int y = 0; y <= 16; ++y) s.Line(1, 1 + y, 1 + std::min(y, 11), 1 + y);
  // The tail moves one column right every two rows: columns 5 and 6 at y = 12, 8 and 9 at y = 18.
  // Its first rows lie inside the body, and only the last two stand out below it.
  for (int y = 12; y <= 18; ++y) s.Line(5 + (y - 12) / 2, 1 + y, 6 + (y - 12) / 2, 1 + y);
  return s.Finish(1, 1);
}

// The match is exact, case included, and the picture is drawn anew at each call.
bool KQLoadCursorResource(const std::string& Name, TKQCursorImage& Out) {
  for (const Resource& r : kResources) {
    if (Name == r.name) {
      Out = Draw(r);
      return true;
    }
  }
  Out = TKQCursorImage();
  return false;
}

const std::vector<std::string>& KQCursorResourceNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Resource& r : kResources) v.emplace_back(r.name);
    return v;
  }();
  return names;
}

void TScreen::SetCursor(TCursor Value) {
  // An unchanged value is not reported. cursor_ is stored before the report, so code reached from
  // there that asks Cursor() gets the new value.
  if (Value == cursor_) return;
  cursor_ = Value;
  platform_window::QtScreenCursorChanged(Value);
}

void TScreen::SetCursors(TCursor Index, const TKQCursorImage& Image) {
  if (Index <= 0 || Image.Empty()) return;
  // The pixel count must match the size exactly, 1024 for 32 x 32; otherwise the call does nothing
  // and an earlier picture under Index stays.
  if (Image.Pixels.size() != static_cast<size_t>(Image.Width) * static_cast<size_t>(Image.Height))
    return;
  images_[Index] = Image;
}

// The pointer leads into the map: it survives changes to other numbers but dangles once
// RemoveCursor erases this one.
const TKQCursorImage* TScreen::CursorImage(TCursor Index) const {
  auto it = images_.find(Index);
  return it == images_.end() ? nullptr : &it->second;
}

bool TScreen::HasCursor(TCursor Index) const {
  // The system's numbers run from -22 (crSizeAll) to 0 with no constant for -5, so -5 is refused
  // although it lies in the range.
  return (Index <= crDefault && Index >= crSizeAll && Index != -5) || images_.count(Index) != 0;
}

void TScreen::RemoveCursor(TCursor Index) {
  // A number without a picture is ignored. cursor_ is left alone, even when it holds Index.
  images_.erase(Index);
}
