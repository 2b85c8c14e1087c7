// The seventeen shape regions of the shape effects: polygons from unit
// tables, a cross and hearts.

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "base/numeric.h"
#include "convert/transitions/transition_regions.h"

namespace {

struct TUnitPoint {
  double x, y;
};

// Polygons in unit coordinates (x right, y down), each with its closing point.
constexpr TUnitPoint kStar5[] = {{0.5, 0},     {0.62, 0.36}, {1, 0.36},    {0.7, 0.59},
                                 {0.81, 0.95}, {0.5, 0.73},  {0.19, 0.95}, {0.31, 0.59},
                                 {0, 0.36},    {0.39, 0.36}, {0.5, 0}};
constexpr TUnitPoint kStar6[] = {
    {0.5, 0},      {0.625, 0.25}, {0.9, 0.25}, {0.75, 0.5}, {0.9, 0.75},   {0.625, 0.75}, {0.5, 1},
    {0.375, 0.75}, {0.1, 0.75},   {0.25, 0.5}, {0.1, 0.25}, {0.375, 0.25}, {0.5, 0}};
constexpr TUnitPoint kArrow[] = {{0, 0},   {0.4, 0},   {0.3, 0.1}, {1, 0.8},
                                 {0.8, 1}, {0.1, 0.3}, {0, 0.4},   {0, 0}};
constexpr TUnitPoint kFeatheredArrow[] = {
    {0.85, 1},      {0.8, 0.95},    {0.8, 0.85}, {0.775, 0.825}, {0.775, 0.925}, {0.725, 0.875},
    {0.725, 0.775}, {0.7, 0.75},    {0.7, 0.85}, {0.65, 0.8},    {0.65, 0.7},    {0.15, 0.2},
    {0.15, 0.3},    {0, 0.15},      {0, 0},      {0.15, 0},      {0.3, 0.15},    {0.2, 0.15},
    {0.7, 0.65},    {0.8, 0.65},    {0.85, 0.7}, {0.75, 0.7},    {0.775, 0.725}, {0.875, 0.725},
    {0.925, 0.775}, {0.825, 0.775}, {0.85, 0.8}, {0.95, 0.8},    {1, 0.85},      {0.85, 0.85},
    {0.85, 1}};
constexpr TUnitPoint kLightning[] = {{1, 0.19},    {0.61, 0.01}, {0.41, 0.29}, {0.49, 0.31},
                                     {0.23, 0.55}, {0.33, 0.6},  {0, 1},       {0.51, 0.69},
                                     {0.46, 0.65}, {0.78, 0.45}, {0.66, 0.39}, {1, 0.19}};
constexpr TUnitPoint kExplosion[] = {
    {0.33, 0},    {0.5, 0.26},  {0.62, 0.11}, {0.67, 0.28}, {0.99, 0.1},
    {0.78, 0.35}, {1, 0.39},    {0.84, 0.54}, {0.99, 0.66}, {0.75, 0.64},
    {0.78, 0.81}, {0.65, 0.71}, {0.61, 1},    {0.51, 0.69}, {0.38, 0.89},
    {0.35, 0.66}, {0.17, 0.83}, {0.22, 0.59}, {0, 0.61},    {0.19, 0.48},
    {0.04, 0.37}, {0.22, 0.34}, {0.16, 0.2},  {0.35, 0.25}, {0.33, 0.01}};

// Maps a unit table onto the rectangle, mirroring by replacing a coordinate c with 1 - c, so one
// table serves every orientation.
TKQRegion UnitPolygon(std::span<const TUnitPoint> Table, int32_t Left, int32_t Top, int32_t Width,
                      int32_t Height, bool MirrorX, bool MirrorY) {
  std::vector<TPoint> pts;
  pts.reserve(Table.size());
  for (const TUnitPoint& p : Table) {
    const double tx = MirrorX ? 1 - p.x : p.x, ty = MirrorY ? 1 - p.y : p.y;
    // Scaling by Width - 1 and Height - 1 puts coordinate 1 on the last column and row, not one
    // past them: with Left 10 and Width 101, x = 0.5 gives 60 and x = 1 gives 110.
    pts.push_back(TPoint{Left + RoundInt((Width - 1) * tx), Top + RoundInt((Height - 1) * ty)});
  }
  return CreatePolygonRgn(pts.data(), static_cast<int32_t>(pts.size()), WINDING);
}

// Shrinks the rectangle in place to its largest centred square. The offsets must be taken before
// Width and Height are overwritten. An odd remainder goes to the right or bottom: 101 x 50 becomes
// side 50 with Left moved by 25, leaving 26 columns on the right.
void Square(int32_t& Left, int32_t& Top, int32_t& Width, int32_t& Height) {
  const int32_t side = std::min(Width, Height);
  Left += (Width - side) / 2;
  Top += (Height - side) / 2;
  Width = side;
  Height = side;
}

TKQRegion Union(const TKQRegion& a, const TKQRegion& b) {
  return TKQRegion::Combine(a, b, RGN_OR);
}

// Frac is the share of the free height left above the horizontal bar: 0 puts it at the top, 1 at
// the bottom. The upright bar always spans the full Height.
TKQRegion Cross(int32_t Left, int32_t Top, int32_t Width, double Frac, int32_t Height) {
  const int32_t d = RoundInt(0.75 * Height);
  // Caps the width at three quarters of the height and recentres. For 400 x 200, d is 150, Left
  // moves by 125, g becomes min(30, 44) = 30 and the horizontal bar starts round(170 * 0.33) = 56
  // rows down.
  if (Width > d) {
    Left += (Width - d) / 2;
    Width = d;
  }
  const int32_t g = std::min(RoundInt(0.2 * Width), RoundInt(0.22 * Height));
  const int32_t vx = Left + (Width - g) / 2;
  const TKQRegion bar = CreateRectRgn(vx, Top, vx + g, Top + Height);
  const int32_t y = Top + RoundInt((Height - g) * Frac);
  return Union(bar, CreateRectRgn(Left, y, Left + Width, y + g));
}

// A heart in the square of side m at (L, T).
TKQRegion Heart(int32_t L, int32_t T, int32_t m) {
  // For m = 100 this gives h 50, q 25, d 52 and r 26. The extra 2 in d makes the two circles
  // overlap by a few columns in the middle (48 to 52) instead of just touching.
  const int32_t h = m / 2, q = m / 4, d = h + 2, r = d / 2;
  TKQRegion rgn =
      Union(CreateEllipticRgn(L, T, L + d, T + d), CreateEllipticRgn(L + m - d, T, L + m, T + d));
  // The clamp keeps a negative radius from wrapping to a huge unsigned value.
  const auto radius = static_cast<uint16_t>(std::max(r - 1, 0));
  TPoint tri[3];
  // The two angles pick the points where the straight sides leave the circles as tangents. With m
  // = 100 and radius 25 they are (5, 40) and (95, 40), and the sides run from there to the tip at
  // (50, 100). Changing an angle puts a kink in the outline.
  KQCirclePoint(TPoint{q, q}, radius, tri[0], 233.14);
  KQCirclePoint(TPoint{m - q, q}, radius, tri[1], 126.86);
  tri[0] = TPoint{tri[0].X + L, tri[0].Y + T};
  tri[1] = TPoint{tri[1].X + L, tri[1].Y + T};
  tri[2] = TPoint{L + h, T + m};
  rgn = Union(rgn, CreatePolygonRgn(tri, 3, WINDING));
  // Fills the gap between the circles, below where they meet and above the triangle's top edge;
  // without it the heart would have a hole there.
  return Union(rgn, CreateRectRgn(L + r, T + r, L + m - r, T + d));
}

TKQRegion SquareHeart(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  Square(Left, Top, Width, Height);
  return Heart(Left, Top, Width);
}

}  // namespace

// Angle is in degrees, 0 pointing up and growing clockwise because y runs down: centre (50, 50)
// with radius 10 gives (50, 40) at 0 and (60, 50) at 90.
void KQCirclePoint(TPoint Center, uint16_t Radius, TPoint& Point, double Angle) {
  const double a = (Angle - 90) * M_PI / 180;
  Point =
      TPoint{RoundInt(std::cos(a) * Radius + Center.X), RoundInt(std::sin(a) * Radius + Center.Y)};
}

TKQRegion KQShapeRegion(int32_t Shape, int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  // Only the low seven bits choose the shape, so 128 selects shape 0; numbers from 17 to 127 end
  // in the default case with an empty region.
  Shape &= 0x7F;
  switch (Shape) {
    case 0:
    case 1:
      Square(Left, Top, Width, Height);
      return Shape == 0 ? UnitPolygon(kStar5, Left, Top, Width, Height, false, false)
                        : UnitPolygon(kStar6, Left, Top, Width, Height, false, false);
    case 2:
    case 3:
    case 4:
    case 5:
      Square(Left, Top, Width, Height);
      // The table's tip lies at the top left; 3 mirrors it to the right, 4 to the bottom and 5
      // does both.
      return UnitPolygon(kArrow, Left, Top, Width, Height, Shape == 3 || Shape == 5, Shape >= 4);
    case 6:
    case 7:
      // Only the width is limited here, so a tall rectangle stretches the bolt while a wide one,
      // say 300 x 200, gets a centred 200 x 200.
      if (Height < Width) {
        Left += (Width - Height) / 2;
        Width = Height;
      }
      return UnitPolygon(kLightning, Left, Top, Width, Height, Shape == 7, false);
    case 8:
    case 9:
      return UnitPolygon(kExplosion, Left, Top, Width, Height, Shape == 9, Shape == 9);
    case 10:
      return Cross(Left, Top, Width, 0.33, Height);
    case 11:
    case 12:
    case 13:
    case 14:
      Square(Left, Top, Width, Height);
      return UnitPolygon(kFeatheredArrow, Left, Top, Width, Height, Shape == 12 || Shape == 14,
                         Shape >= 13);
    case 15:
      return SquareHeart(Left, Top, Width, Height);
    case 16: {
      // Two hearts in boxes of 66% size, the second offset by the remaining 34%. The lift moves
      // them towards each other vertically: in 200 x 200 the boxes are 132 wide and start at (0,
      // 10) and (68, 58).
      const int32_t w = MulDiv(Width, 66, 100), h = MulDiv(Height, 66, 100);
      const int32_t lift = MulDiv(Height, 5, 100);
      return Union(
          SquareHeart(Left, Top + lift, w, h),
          SquareHeart(Left + MulDiv(Width, 34, 100), Top + MulDiv(Height, 34, 100) - lift, w, h));
    }
    default:
      return {};
  }
}

// Right and Bottom count as exclusive edges, so a rectangle from 0 to 100 is 100 wide.
TKQRegion KQShapeRegionInRect(int32_t Shape, const TRect& Rect) {
  return KQShapeRegion(Shape, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top);
}
