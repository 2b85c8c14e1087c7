/*
 * Draws lines, fills, frames and copies onto a pixel target in software, and keeps the origin,
 * clip, pen position and dash position these need. Drawing calls take logical coordinates, add the
 * origin with saturation and stay within DeviceClip; the helpers in platform_raster then work in
 * device coordinates on a Surface made for that one call. Regions carry the shapes, BrushSource
 * gives the colour of each pixel, and Surface::Changed is told the touched box after writing. A
 * canvas without a target draws nothing.
 */
#include "platform/canvas.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/bitmap.h"
#include "platform/canvas_paint.h"
#include "platform/raster.h"

using namespace platform_raster;

namespace platform_raster {

// The table is indexed by the pen mode's number, so its order must follow the enumeration: mode 4
// gives 13, the plain copy. Modes out of range also copy.
int PenRop2(int Mode) {
  // Pen modes in their order, as R2 codes.
  static constexpr std::array<int, 16> kCodes = {1,  16, 11, 6, 13, 4, 14, 5,
                                                 12, 3,  15, 2, 9,  8, 7,  10};
  return (Mode >= 0 && Mode < 16) ? kCodes[static_cast<size_t>(Mode)] : 13;
}

TPenStyle DrawnPenStyle(int Style) {
  switch (Style) {
    case psDash:
    case psDot:
    case psDashDot:
    case psDashDotDot:
    case psClear:
      return static_cast<TPenStyle>(Style);
    default:
      return psSolid;
  }
}

// Colours are converted to the native format of s here, so the result fits only surfaces of that
// format. A bitmap overrides the style, even bsClear, and contributes at most its top-left 64 by
// 64 pixels.
BrushSource::BrushSource(Surface& s, const TBrush& b) {
  style_ = (b.Style >= bsSolid && b.Style <= bsDiagCross) ? b.Style : bsSolid;
  clear_ = style_ == bsClear;
  colour_ = s.Native(static_cast<uint32_t>(ColorToRGB(b.Color)));
  if (b.Bitmap && !b.Bitmap->Empty()) {
    TBitmapTarget bt(b.Bitmap);
    Surface ps(bt);
    pw_ = std::min(ps.w, 64);
    ph_ = std::min(ps.h, 64);
    pattern_.resize(static_cast<size_t>(pw_) * ph_);
    for (int32_t y = 0; y < ph_; ++y) {
      const uint8_t* row = ps.Row(y);
      for (int32_t x = 0; x < pw_; ++x)
        pattern_[static_cast<size_t>(y) * pw_ + x] = s.Native(ps.Rgb(ps.Get(row, x)));
    }
    clear_ = false;
  }
}

// Patterns and hatches are anchored at device (0, 0), so neighbouring fills join without a seam.
// The double modulo keeps negative positions in range: with pw_ 8, x = -1 gives -1, then 7, the
// last column. False means the pixel is to be left alone.
bool BrushSource::At(int32_t x, int32_t y, uint32_t& native) const {
  if (!pattern_.empty()) {
    native = pattern_[static_cast<size_t>(((y % ph_) + ph_) % ph_) * pw_ + ((x % pw_) + pw_) % pw_];
    return true;
  }
  const int32_t xm = x & 7, ym = y & 7;
  bool on = true;
  switch (style_) {
    case bsClear:
      return false;
    case bsHorizontal:
      on = ym == 0;
      break;
    case bsVertical:
      on = xm == 0;
      break;
    case bsFDiagonal:
      on = ((x - y) & 7) == 0;
      break;
    case bsBDiagonal:
      on = ((x + y) & 7) == 0;
      break;
    case bsCross:
      on = xm == 0 || ym == 0;
      break;
    case bsDiagCross:
      on = ((x - y) & 7) == 0 || ((x + y) & 7) == 0;
      break;
    default:
      break;
  }
  native = colour_;
  return on;
}

// Keeps the top byte of each pixel and replaces the other three. l and r must already lie within
// the row, as nothing is clipped here; l >= r writes nothing.
void FillSpan32(uint8_t* row, int32_t l, int32_t r, uint32_t native) {
  static_assert(std::endian::native == std::endian::little);
  const uint32_t colour = native & 0xFFFFFF;
  uint8_t* p = row + 4 * static_cast<size_t>(l);
  for (int32_t x = l; x < r; ++x, p += 4) {
    uint32_t pixel;
    std::memcpy(&pixel, p, 4);
    pixel = (pixel & 0xFF000000u) | colour;
    std::memcpy(p, &pixel, 4);
  }
}

void FillRegion(Surface& s, const TKQRegion& Rgn, const BrushSource& brush, int rop2) {
  if (brush.Clear() || Rgn.Empty()) return;
  const uint32_t mask = s.Mask();
  uint32_t solid;
  if (rop2 == 13 && s.fmt == cf32bit && brush.Solid(solid)) {
    // Backgrounds: one colour copied, a span at a time.
    Rgn.ForEachRowSpan([&](int32_t y, int32_t l, int32_t r) { FillSpan32(s.Row(y), l, r, solid); });
    const TRect b = Rgn.Box();
    s.Changed(b.Left, b.Top, b.Right, b.Bottom);
    return;
  }
  Rgn.ForEachRowSpan([&](int32_t y, int32_t l, int32_t r) {
    uint8_t* row = s.Row(y);
    uint32_t v;
    for (int32_t x = l; x < r; ++x) {
      if (!brush.At(x, y, v)) continue;
      // Rop2 can set bits above the pixel's depth when it inverts; the mask drops them. Hatch gaps
      // were skipped above, so they keep what was there.
      s.Put(row, x, rop2 == 13 ? v : (Rop2(rop2, v, s.Get(row, x)) & mask));
    }
  });
  const TRect b = Rgn.Box();
  s.Changed(b.Left, b.Top, b.Right, b.Bottom);
}

void RopRegion(Surface& s, const TKQRegion& Rgn, uint32_t native, int rop2) {
  if (Rgn.Empty() || rop2 == 11) return;
  const uint32_t mask = s.Mask();
  Rgn.ForEachRowSpan([&](int32_t y, int32_t l, int32_t r) {
    uint8_t* row = s.Row(y);
    for (int32_t x = l; x < r; ++x) s.Put(row, x, Rop2(rop2, native, s.Get(row, x)) & mask);
  });
  const TRect b = Rgn.Box();
  s.Changed(b.Left, b.Top, b.Right, b.Bottom);
}

// Blends premultiplied pixels over the surface: the source is added as it is and only the
// destination is scaled by 255 - a. With a = 128, a source value of 64 over 200 gives 64 + (200 *
// 127 + 127) / 255 = 64 + 100 = 164. bits points at the pixel for (x0, y0), so clipping only moves
// the reading position.
void CompositeLayer(Surface& s, const TKQRegion& clip, int32_t x0, int32_t y0, int32_t w, int32_t h,
                    const uint8_t* bits, int64_t stride) {
  if (w <= 0 || h <= 0) return;
  const TKQRegion area = TKQRegion::Combine(clip, CreateRectRgn(x0, y0, x0 + w, y0 + h), RGN_AND);
  area.ForEachRowSpan([&](int32_t y, int32_t l, int32_t r) {
    uint8_t* row = s.Row(y);
    const uint8_t* src = bits + (y - y0) * stride;
    for (int32_t x = l; x < r; ++x) {
      const uint8_t* p = src + 4 * static_cast<int64_t>(x - x0);  // B, G, R, A in memory
      const uint32_t a = p[3];
      if (a == 0) continue;
      if (s.Palettized()) {
        // Palette surfaces get no blending: a pixel is taken whole from half opacity upwards and
        // dropped below it. A stored 64 at a = 128 returns to (64 * 255 + 64) / 128 = 128.
        if (a < 128) continue;
        // Premultiplied back to straight colour before matching the palette.
        s.Put(row, x,
              s.Native(MakeRgb((p[2] * 255u + a / 2) / a, (p[1] * 255u + a / 2) / a,
                               (p[0] * 255u + a / 2) / a)));
        continue;
      }
      const uint32_t d = s.Rgb(s.Get(row, x));
      const uint32_t inv = 255 - a;
      const uint32_t nr = std::min(255u, p[2] + (R(d) * inv + 127) / 255);
      const uint32_t ng = std::min(255u, p[1] + (G(d) * inv + 127) / 255);
      const uint32_t nb = std::min(255u, p[0] + (B(d) * inv + 127) / 255);
      s.Put(row, x, s.Native(MakeRgb(nr, ng, nb)));
    }
  });
  const TRect b = area.Box();
  s.Changed(b.Left, b.Top, b.Right, b.Bottom);
}

}  // namespace platform_raster

// ---------------------------------------------------------------- set-up

TCanvas::TCanvas() = default;

TCanvas::TCanvas(TCanvasTarget* Target) : target_(Target) {}

TCanvas::TCanvas(TBitmap* Bitmap) {
  SetBitmap(Bitmap);
}

TCanvas::~TCanvas() = default;

// Target stays the caller's and must outlive its use here; a wrapper made by SetBitmap is freed
// first.
void TCanvas::SetTarget(TCanvasTarget* Target) {
  ownTarget_.reset();
  target_ = Target;
}

void TCanvas::SetBitmap(TBitmap* Bitmap) {
  ownTarget_ = Bitmap ? std::make_unique<TBitmapTarget>(Bitmap) : nullptr;
  target_ = ownTarget_.get();
}

int TCanvas::SetStretchMode(int Mode) {
  if (Mode < BLACKONWHITE || Mode > HALFTONE) return 0;
  const int old = stretchMode_;
  stretchMode_ = Mode;
  return old;
}

void TCanvas::SetPolyFillMode(int Mode) {
  if (Mode == ALTERNATE || Mode == WINDING) polyFillMode_ = Mode;
}

// ---------------------------------------------------------------- clipping

TKQRegion TCanvas::DeviceClip() {
  // No target yields the empty region, so drawing that is cut to it touches nothing. clip_ is held
  // in device coordinates, so moving the origin does not move it.
  if (!target_) return TKQRegion();
  const TKQRegion bounds = CreateRectRgn(0, 0, std::max(0, target_->TargetWidth()),
                                         std::max(0, target_->TargetHeight()));
  return hasClip_ ? TKQRegion::Combine(bounds, clip_, RGN_AND) : bounds;
}

TRect TCanvas::ClipRect() {
  TRect r = DeviceClip().Box();
  r.Left = SatAdd(r.Left, -org_.X);
  r.Right = SatAdd(r.Right, -org_.X);
  r.Top = SatAdd(r.Top, -org_.Y);
  r.Bottom = SatAdd(r.Bottom, -org_.Y);
  return r;
}

// Rgn is copied and taken in device coordinates, unlike the rectangles of IntersectClipRect and
// ExcludeClipRect, which get the origin added. Null removes the clip.
int TCanvas::SelectClipRgn(const TKQRegion* Rgn) {
  hasClip_ = Rgn != nullptr;
  clip_ = Rgn ? *Rgn : TKQRegion();
  return DeviceClip().Complexity();
}

int TCanvas::GetClipRgn(TKQRegion& Rgn) const {
  if (!hasClip_) return 0;
  Rgn = clip_;
  return 1;
}

int TCanvas::IntersectClipRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  const TKQRegion r = CreateRectRgn(SatAdd(Left, org_.X), SatAdd(Top, org_.Y),
                                    SatAdd(Right, org_.X), SatAdd(Bottom, org_.Y));
  clip_ = hasClip_ ? TKQRegion::Combine(clip_, r, RGN_AND)
                   : TKQRegion::Combine(DeviceClip(), r, RGN_AND);
  hasClip_ = true;
  return DeviceClip().Complexity();
}

int TCanvas::ExcludeClipRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  const TKQRegion r = CreateRectRgn(SatAdd(Left, org_.X), SatAdd(Top, org_.Y),
                                    SatAdd(Right, org_.X), SatAdd(Bottom, org_.Y));
  // Subtracting needs something finite to start from, so without a clip the target's whole area is
  // used; the result stays limited to the target's size at this moment.
  clip_ = TKQRegion::Combine(DeviceClip(), r, RGN_DIFF);
  hasClip_ = true;
  return DeviceClip().Complexity();
}

// ---------------------------------------------------------------- pixels

TColor TCanvas::Pixels(int32_t x, int32_t y) {
  if (!target_) return CLR_INVALID;
  x = SatAdd(x, org_.X);
  y = SatAdd(y, org_.Y);
  Surface s(*target_);
  if (x < 0 || y < 0 || x >= s.w || y >= s.h || (hasClip_ && !clip_.Contains(x, y)))
    return CLR_INVALID;
  return static_cast<TColor>(s.Rgb(s.Get(s.Row(y), x)));
}

void TCanvas::SetPixels(int32_t x, int32_t y, TColor Color) {
  if (!target_) return;
  x = SatAdd(x, org_.X);
  y = SatAdd(y, org_.Y);
  Surface s(*target_);
  if (x < 0 || y < 0 || x >= s.w || y >= s.h || (hasClip_ && !clip_.Contains(x, y))) return;
  s.Put(s.Row(y), x, s.Native(static_cast<uint32_t>(ColorToRGB(Color))));
  s.Changed(x, y, x + 1, y + 1);
}

// ---------------------------------------------------------------- lines

namespace {

// On and off runs of the dashed 1-pixel pens, starting with a dash.
const std::vector<int32_t>& DashPattern(TPenStyle st) {
  // Even entries are dashes, odd ones gaps. kDashDot runs for 9 + 6 + 3 + 6 = 24 pixels before it
  // repeats; the empty pattern stands for a solid line.
  static const std::vector<int32_t> kDash = {18, 6}, kDot = {3, 3}, kDashDot = {9, 6, 3, 6},
                                    kDashDotDot = {9, 3, 3, 3, 3, 3}, kNone = {};
  switch (st) {
    case psDash:
      return kDash;
    case psDot:
      return kDot;
    case psDashDot:
      return kDashDot;
    case psDashDotDot:
      return kDashDotDot;
    default:
      return kNone;
  }
}

// Whether position pos of the pattern falls on a dash.
bool OnDash(const std::vector<int32_t>& pat, int64_t pos) {
  // pat must not be empty, or the modulo would divide by zero; the caller tests for that first.
  // With kDash, pos 44 becomes 20, passes the 18 of the dash and lands in the gap.
  int64_t period = 0;
  for (int32_t v : pat) period += v;
  pos %= period;
  for (size_t i = 0; i < pat.size(); ++i) {
    if (pos < pat[i]) return i % 2 == 0;
    pos -= pat[i];
  }
  return true;
}

}  // namespace

namespace platform_raster {

void DrawPenPath(TCanvas& c, const std::vector<TPoint>& pts, bool closed) {
  TCanvasTarget* t = c.Target();
  if (!t || pts.size() < 2) return;
  const TPen& pen = *c.Pen();
  const TPenStyle st = DrawnPenStyle(pen.Style);
  if (st == psClear) return;
  Surface s(*t);
  const TKQRegion clip = c.DeviceClip();
  if (clip.Empty()) return;
  const int rop = PenRop2(pen.Mode);
  const uint32_t penV = s.Native(static_cast<uint32_t>(ColorToRGB(pen.Color)));
  // A wide pen is turned into one region first, so pixels where segments overlap are combined once
  // and an inverting mode does not cancel itself there. Dash styles have no effect on this path.
  if (pen.Width > 1) {
    const TKQRegion area =
        TKQRegion::Combine(WidePolylineRegion(pts.data(), static_cast<int32_t>(pts.size()),
                                              pen.Width, closed, clip.Box()),
                           clip, RGN_AND);
    RopRegion(s, area, penV, rop);
    return;
  }
  const std::vector<int32_t>& pat = DashPattern(st);
  const bool opaqueGaps = c.Brush()->Style == bsSolid && c.Brush()->Bitmap == nullptr;
  const uint32_t gapV = s.Native(static_cast<uint32_t>(ColorToRGB(c.Brush()->Color)));
  const uint32_t mask = s.Mask();
  const TRect box = clip.Box();
  // A reference into the canvas, so successive LineTo calls continue the pattern; Polyline sets it
  // to 0 first.
  int32_t& dash = TCanvasAccess::DashPos(c);
  int32_t l = box.Right, tp = box.Bottom, r = box.Left, b = box.Top;
  auto plot = [&](int32_t x, int32_t y) {
    const bool on = pat.empty() || OnDash(pat, dash);
    ++dash;
    if (x < box.Left || x >= box.Right || y < box.Top || y >= box.Bottom) return;
    if (!on && !opaqueGaps) return;
    if (!clip.Contains(x, y)) return;
    uint8_t* row = s.Row(y);
    s.Put(row, x, Rop2(rop, on ? penV : gapV, s.Get(row, x)) & mask);
    l = std::min(l, x);
    r = std::max(r, x + 1);
    tp = std::min(tp, y);
    b = std::max(b, y + 1);
  };
  const size_t n = closed ? pts.size() : pts.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    // Each segment leaves out its end point, which the next one starts with, so a corner is not
    // plotted twice and an open path stops short of its last point.
    const TPoint a = pts[i], e = pts[(i + 1) % pts.size()];
    // Only the part of the line inside the clip box is walked; the dash
    // position still counts the skipped points.
    const int64_t dx = int64_t{e.X} - a.X, dy = int64_t{e.Y} - a.Y;
    const int64_t steps = std::max(std::abs(dx), std::abs(dy));
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int64_t start = xMajor ? a.X : a.Y, dir = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t lo = xMajor ? box.Left : box.Top, hi = xMajor ? box.Right - 1 : box.Bottom - 1;
    int64_t i0 = 0, i1 = steps;  // i in [i0, i1)
    // Keeps only the steps whose major coordinate is inside the box. From x = -10 to 20 with
    // columns 0 to 15 visible, i0 is 10 and i1 is min(30, 26) = 26, which walks x = 0 to 15.
    if (dir > 0) {
      i0 = std::max<int64_t>(0, lo - start);
      i1 = std::min<int64_t>(steps, hi - start + 1);
    } else {
      i0 = std::max<int64_t>(0, start - hi);
      i1 = std::min<int64_t>(steps, start - lo + 1);
    }
    // A zero-length segment has steps 0 and leaves here, which keeps the division below from
    // dividing by zero.
    if (i0 >= i1) {
      dash += static_cast<int32_t>(steps % (1 << 30));
      continue;
    }
    dash += static_cast<int32_t>(i0 % (1 << 30));
    const int64_t adx = std::abs(dx), ady = std::abs(dy);
    const int64_t minor = xMajor ? ady : adx;
    const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    for (int64_t k = i0; k < i1; ++k) {
      // Rounds k * minor / steps to the nearest pixel in integers. For 4 across and 2 down, k = 0
      // to 3 gives 0, 1, 1, 2. Working from k instead of adding up an error lets a clipped line
      // hit the same pixels as the full one.
      const int64_t m = (2 * k * minor + steps) / (2 * steps);
      if (xMajor) {
        plot(static_cast<int32_t>(a.X + sx * k), static_cast<int32_t>(a.Y + sy * m));
      } else {
        plot(static_cast<int32_t>(a.X + sx * m), static_cast<int32_t>(a.Y + sy * k));
      }
    }
    dash += static_cast<int32_t>((steps - i1) % (1 << 30));
  }
  s.Changed(l, tp, r, b);
}

}  // namespace platform_raster

void TCanvas::LineTo(int32_t x, int32_t y) {
  const std::vector<TPoint> pts = {{SatAdd(penPos_.X, org_.X), SatAdd(penPos_.Y, org_.Y)},
                                   {SatAdd(x, org_.X), SatAdd(y, org_.Y)}};
  DrawPenPath(*this, pts, false);
  penPos_ = {x, y};
}

void TCanvas::Polyline(const TPoint* Points, int32_t Count) {
  if (!Points || Count < 2) return;
  std::vector<TPoint> pts(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i)
    pts[i] = {SatAdd(Points[i].X, org_.X), SatAdd(Points[i].Y, org_.Y)};
  dashPos_ = 0;
  DrawPenPath(*this, pts, false);
}

// ---------------------------------------------------------------- fills

void TCanvas::FillRgn(const TKQRegion& Rgn, const TBrush& Brush) {
  if (!target_) return;
  TKQRegion r = Rgn;
  if (!r.Offset(org_.X, org_.Y)) return;
  Surface s(*target_);
  BrushSource bs(s, Brush);
  FillRegion(s, TKQRegion::Combine(r, DeviceClip(), RGN_AND), bs, 13);
}

void TCanvas::FillRect(const TRect& r) {
  FillRgn(CreateRectRgnIndirect(r), brush_);
}

void TCanvas::InvertRgn(const TKQRegion& Rgn) {
  if (!target_) return;
  TKQRegion r = Rgn;
  if (!r.Offset(org_.X, org_.Y)) return;
  Surface s(*target_);
  // Code 6 inverts the destination and ignores the colour, hence the 0; the same call twice
  // restores the picture.
  RopRegion(s, TKQRegion::Combine(r, DeviceClip(), RGN_AND), 0, 6);
}

void TCanvas::InvertRect(const TRect& r) {
  InvertRgn(CreateRectRgnIndirect(r));
}

void TCanvas::FrameRgn(const TKQRegion& Rgn, const TBrush& Brush, int32_t Width, int32_t Height) {
  if (Width <= 0 || Height <= 0 || Rgn.Empty()) return;
  // The border is what moving the region by up to Width / Height in each
  // direction fails to keep.
  TKQRegion inner = Rgn;
  // A region from 0 to 10 with Width 2 moves to 2 to 12 and -2 to 8; what both share with the
  // original is 2 to 8, leaving a 2-pixel border on either side.
  for (const auto& d :
       {TPoint{Width, 0}, TPoint{-Width, 0}, TPoint{0, Height}, TPoint{0, -Height}}) {
    TKQRegion moved = Rgn;
    if (!moved.Offset(d.X, d.Y)) return;
    inner = TKQRegion::Combine(inner, moved, RGN_AND);
  }
  FillRgn(TKQRegion::Combine(Rgn, inner, RGN_DIFF), Brush);
}

void TCanvas::FrameRect(const TRect& r) {
  TRect o = r;
  if (o.Left > o.Right) std::swap(o.Left, o.Right);
  if (o.Top > o.Bottom) std::swap(o.Top, o.Bottom);
  const TKQRegion outer = CreateRectRgnIndirect(o);
  // For a rectangle two pixels wide the inner one is empty, so the frame covers all of it.
  const TKQRegion inner = CreateRectRgn(o.Left + 1, o.Top + 1, o.Right - 1, o.Bottom - 1);
  FillRgn(TKQRegion::Combine(outer, inner, RGN_DIFF), brush_);
}

// ---------------------------------------------------------------- copies

void TCanvas::CopyRect(const TRect& Dest, TCanvas& Source, const TRect& Src) {
  StretchBlt(*this, Dest.Left, Dest.Top, Dest.Right - Dest.Left, Dest.Bottom - Dest.Top, &Source,
             Src.Left, Src.Top, Src.Right - Src.Left, Src.Bottom - Src.Top, copyMode_);
}

void TCanvas::Draw(int32_t x, int32_t y, TBitmap* Bitmap) {
  if (!Bitmap || Bitmap->Empty()) return;
  // The bitmap is wrapped in a temporary canvas because BitBlt is given a canvas at both ends;
  // with no clip set, the whole bitmap is available as source.
  TCanvas src(Bitmap);
  BitBlt(*this, x, y, Bitmap->Width(), Bitmap->Height(), &src, 0, 0, copyMode_);
}

void TCanvas::StretchDraw(const TRect& Dest, TBitmap* Bitmap) {
  if (!Bitmap || Bitmap->Empty()) return;
  TCanvas src(Bitmap);
  StretchBlt(*this, Dest.Left, Dest.Top, Dest.Right - Dest.Left, Dest.Bottom - Dest.Top, &src, 0, 0,
             Bitmap->Width(), Bitmap->Height(), copyMode_);
}
