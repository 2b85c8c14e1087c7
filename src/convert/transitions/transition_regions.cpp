// Rectangle collection, sizes, copies through regions and the region
// builders of the transition effects. The shapes: transition_shapes.cpp.

#include "convert/transitions/transition_regions.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/numeric.h"
#include "core/defs.h"
#include "core/geometry.h"
#include "core/random.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/raster.h"

namespace {

// Builds the clip regions through which a transition shows one picture over another, and does the
// copying and blending that goes with them. The bar, shred, speckle and bitmap builders fill a
// TComplexRegion and end in one CreateRegion call, while pies and point lists go straight to a
// winding polygon. KQBlitThroughRegion then copies a bitmap through the finished region. Word
// effects run as a chain: KQWordRegionText picks the text, KQTextBitmap draws it, and
// KQRegionFromBitmap turns its pixels into rectangles. Bars, shreds and specks take their piece
// size from the settings flag read here, and shreds, specks and the random order share one
// process-wide generator.
bool Alternative() {
  return GlobalSettings().TransitionsDrawAlternative();
}

// Splits UTF-8 text into its characters; a broken sequence counts as one
// character per byte, so that no input is lost.
std::vector<std::string> Utf8Chars(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 110 means 2 bytes, 1110 means 3, 11110 means
    // 4. A stray continuation byte matches none of these and counts as 1, so n is never 0 and the
    // loop always advances.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text falls back to one byte, which also keeps the check
    // below inside the string.
    if (i + n > s.size()) n = 1;
    // Setting n to 1 also ends this loop, since k < n no longer holds.
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- collector

void TComplexRegion::Clear() {
  fRects.clear();
  fRects.shrink_to_fit();
  fCapacity = 0;
  // The bounds start inside out, so the first rectangle replaces all four sides through the plain
  // min and max in AddRect.
  fBounds = TRect{INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX};
}

void TComplexRegion::AddRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  // fCapacity is the collector's own count of reserved places, not the vector's: it goes 0, 500,
  // 1000 and must be reset together with fRects, as Clear does.
  if (Count() == fCapacity) {
    fCapacity += 500;
    fRects.reserve(static_cast<size_t>(fCapacity));
  }
  fRects.push_back(TRect{Left, Top, Right, Bottom});
  fBounds.Left = std::min(fBounds.Left, Left);
  fBounds.Top = std::min(fBounds.Top, Top);
  fBounds.Right = std::max(fBounds.Right, Right);
  fBounds.Bottom = std::max(fBounds.Bottom, Bottom);
}

TKQRegion TComplexRegion::CreateRegion() const {
  // With nothing collected the result is an empty region, which KQBlitThroughRegion skips before
  // touching the canvas.
  if (fRects.empty()) return {};
  return CreateRectListRgn(fRects.data(), Count());
}

// ---------------------------------------------------------------- sizes and copies

void KQCalcTransitionSize(const TRect& Rect, int32_t Percent, int32_t& W, int32_t& H, int32_t& SW,
                          int32_t& SH) {
  W = Rect.Right - Rect.Left;
  H = Rect.Bottom - Rect.Top;
  // A side of 0 would divide by zero (MulDiv answers -1): nothing to scale.
  if (W <= 0 || H <= 0) {
    SW = 0;
    SH = 0;
    return;
  }
  // The shorter side is derived from the already rounded longer one, not from Percent again. An
  // 800 x 600 frame at 50 gives SW = 400, then SH = 400 * 600 / 800 = 300.
  if (W >= H) {
    SW = MulDiv(W, Percent, 100);
    SH = MulDiv(SW, H, W);
  } else {
    SH = MulDiv(H, Percent, 100);
    SW = MulDiv(SH, W, H);
  }
}

void KQBlitThroughRegion(TCanvas& Canvas, int32_t W, int32_t H, const TKQRegion& Region,
                         TBitmap* Bitmap) {
  if (Region.Empty() || !Bitmap) return;
  try {
    TCanvas source(Bitmap);
    Canvas.SelectClipRgn(&Region);
    BitBlt(Canvas, 0, 0, W, H, &source, 0, 0, SRCCOPY);
  } catch (...) {
    // A frame that cannot be drawn keeps the previous one.
  }
  // Stands after the try block so that the clip is lifted on failure too; otherwise later drawing
  // would stay confined to Region. Any clip region the caller had selected before is gone as well.
  Canvas.SelectClipRgn(nullptr);
}

void KQAlphaFillRect(TCanvas& Canvas, const TRect& Rect, TColor Color, int32_t Alpha) {
  const int32_t w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  if (w <= 0 || h <= 0) return;
  // Never more than the canvas: a huge rectangle must not allocate a huge bitmap.
  const TRect clip = Canvas.ClipRect();
  const int32_t x1 = std::max(Rect.Left, clip.Left), y1 = std::max(Rect.Top, clip.Top);
  const int32_t x2 = std::min(Rect.Right, clip.Right), y2 = std::min(Rect.Bottom, clip.Bottom);
  if (x2 <= x1 || y2 <= y1) return;
  try {
    TBitmap fill;
    fill.SetPixelFormat(pf24bit);
    fill.SetSize(x2 - x1, y2 - y1);
    TCanvas fc(&fill);
    fc.Brush()->Color = ColorToRGB(Color);
    fc.Brush()->Style = bsSolid;
    fc.FillRect(TRect{0, 0, x2 - x1, y2 - y1});
    TBlendFunction blend;
    // Clamped before the cast, because 256 would wrap to 0 in a byte and turn an opaque fill
    // invisible.
    blend.SourceConstantAlpha = static_cast<uint8_t>(std::clamp(Alpha, 0, 255));
    AlphaBlend(Canvas, x1, y1, x2 - x1, y2 - y1, &fc, 0, 0, x2 - x1, y2 - y1, blend);
  } catch (...) {
  }
}

void KQStretchToRect(TCanvas& Canvas, TRect DestRect, TBitmap* Bitmap, TRect SrcRect, bool MirrorH,
                     bool MirrorV) {
  if (!Bitmap) return;
  // Only the source is cut, not DestRect: a source from -10 to 90 becomes 0 to 90 and is still
  // stretched over the full destination.
  SrcRect.Left = std::max(SrcRect.Left, 0);
  SrcRect.Top = std::max(SrcRect.Top, 0);
  SrcRect.Right = std::min(SrcRect.Right, Bitmap->Width());
  SrcRect.Bottom = std::min(SrcRect.Bottom, Bitmap->Height());
  // A mirrored copy starts at the far edge with a negative extent and covers
  // exactly DestRect; shifting the edges outwards by one, as on a system
  // whose mirrored extents exclude the origin, would spill two pixels past it.
  int32_t x = DestRect.Left, y = DestRect.Top;
  int32_t w = DestRect.Right - DestRect.Left, h = DestRect.Bottom - DestRect.Top;
  if (MirrorH) {
    // For a destination from 10 to 20 this gives x = 19 and w = -10, covering pixels 19 down to
    // 10.
    x = DestRect.Right - 1;
    w = -w;
  }
  if (MirrorV) {
    y = DestRect.Bottom - 1;
    h = -h;
  }
  TCanvas source(Bitmap);
  SetStretchBltMode(Canvas, HALFTONE);
  StretchBlt(Canvas, x, y, w, h, &source, SrcRect.Left, SrcRect.Top, SrcRect.Right - SrcRect.Left,
             SrcRect.Bottom - SrcRect.Top, SRCCOPY);
}

// ---------------------------------------------------------------- points and polygons

void KQRotateRegionPoints(TPoint* Points, int32_t High, int32_t CX, int32_t CY, double Angle) {
  if (!Points) return;
  const double c = std::cos(Angle), s = std::sin(Angle);
  for (int32_t i = 0; i <= High; ++i) {
    // Both offsets are taken before either coordinate is written, since the new Y depends on the
    // old X. With y pointing down, a quarter turn moves a point 10 right of the centre to 10 below
    // it.
    const double dx = Points[i].X - CX, dy = Points[i].Y - CY;
    Points[i].X = CX + RoundInt(dx * c - dy * s);
    Points[i].Y = CY + RoundInt(dx * s + dy * c);
  }
}

TKQRegion KQPolygonRegion(const int32_t* Coords, int32_t High) {
  if (!Coords || High < 1) return {};
  // High is the last index, not the count: High = 7 means 8 numbers and 4 points. An odd number
  // left at the end is ignored.
  const int32_t n = (High + 1) / 2;
  std::vector<TPoint> pts(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    pts[static_cast<size_t>(i)] = TPoint{Coords[2 * i], Coords[2 * i + 1]};
  return CreatePolygonRgn(pts.data(), n, WINDING);
}

// ---------------------------------------------------------------- bars, shreds, specks

TKQRegion KQBarsRegion(int32_t HExtent, int32_t VExtent, int32_t W, int32_t H, int32_t HMode,
                       int32_t VMode) {
  const int32_t m = std::min(W, H) / 50;
  // A frame whose shorter side is 600 has m = 12, so bars are 13 pixels thick, or 49 in the
  // alternative style.
  const int32_t b = Alternative() ? m * 4 + 1 : m + 1;
  // The loops below step by 2 * b and would never end with a thickness of 0 or less, which
  // strongly negative sizes produce.
  if (b <= 0) return {};
  TComplexRegion r;
  {
    const int32_t X = HExtent;
    const bool second = X > W;
    // Phase one grows the bars at 0, 2b, 4b; phase two, once the extent passes W, grows those
    // between them. Running on to H + b lets phase two still fill the last phase-one bar, which
    // lies one b above yy. The 64-bit counter cannot overflow on the final step.
    for (int64_t y = second ? b : 0; y < int64_t{H} + b; y += 2 * int64_t{b}) {
      const auto yy = static_cast<int32_t>(y);
      if (second) {
        // With W = 100 and X = 130 this bar spans 70 to 100; at X = 200 it spans the whole width.
        if (HMode == 1 || HMode == 4) r.AddRect(2 * W - X, yy, W, yy + b);
        if (HMode == 2 || HMode == 5) r.AddRect(0, yy, X - W, yy + b);
        // Keeps the finished phase-one bar solid. This ignores HMode, so a caller that animates
        // only the vertical bars must keep HExtent at or below W.
        r.AddRect(0, yy - b, W, yy);
      } else {
        if (HMode == 1 || HMode == 5) r.AddRect(W - X, yy, W, yy + b);
        if (HMode == 2 || HMode == 4) r.AddRect(0, yy, X, yy + b);
        // Both sets of bars grow at once from opposite sides, so the frame is already covered at X
        // = W.
        if (HMode == 3) {
          r.AddRect(0, yy + b, X, yy + 2 * b);
          r.AddRect(W - X, yy, W, yy + b);
        }
      }
    }
  }
  {
    const int32_t Y = VExtent;
    const bool second = Y > H;
    for (int64_t x = second ? b : 0; x < int64_t{W} + b; x += 2 * int64_t{b}) {
      const auto xx = static_cast<int32_t>(x);
      if (second) {
        if (VMode == 1 || VMode == 4) r.AddRect(xx, 2 * H - Y, xx + b, H);
        if (VMode == 2 || VMode == 5) r.AddRect(xx, 0, xx + b, Y - H);
        r.AddRect(xx - b, 0, xx, H);
      } else {
        if (VMode == 1 || VMode == 5) r.AddRect(xx, H - Y, xx + b, H);
        if (VMode == 2 || VMode == 4) r.AddRect(xx, 0, xx + b, Y);
        if (VMode == 3) {
          r.AddRect(xx, H - Y, xx + b, H);
          r.AddRect(xx + b, 0, xx + 2 * b, Y);
        }
      }
    }
  }
  return r.CreateRegion();
}

TKQRegion KQShredRegion(int32_t HExtent, int32_t VExtent, int32_t W, int32_t H, int32_t HMode,
                        int32_t VMode) {
  const int32_t m = std::min(W, H) / 200;
  const int32_t t = Alternative() ? m * 2 + 1 : m + 1;
  // A positive t is needed both for the remainders below and for the strip loops to advance.
  if (t <= 0 || W <= 0 || H <= 0) return {};
  const int32_t dH = H % t, dW = W % t, half = W / 2;
  TComplexRegion r;
  if (HMode != 0) {
    // Lengths scatter by a tenth of the side around the extent: W = 800 and HExtent = 200 give 120
    // to 279. Once the extent reaches W the scatter drops to 0, so that no strip falls short in
    // the final frame.
    const int32_t j = HExtent < W ? W / 10 : 0;
    for (int32_t top = 0; top < H; top += t) {
      const int32_t len = KQRandom(2 * j) + HExtent - j;
      // Strips start every t pixels but are t + dH high, so they overlap when t does not divide H:
      // H = 600 and t = 7 give strips 12 high. Where two overlap, the longer one shows.
      const int32_t bottom = top + t + dH;
      if (HMode == 1) {
        r.AddRect(W - len, top, W, bottom);
      } else if (HMode == 2) {
        r.AddRect(0, top, len, bottom);
      } else if (HMode == 3) {
        // The second half takes the odd pixel, so that a full length covers
        // an odd width.
        const int32_t len2 = len / 2;
        r.AddRect(half - len2, top, half, bottom);
        r.AddRect(half, top, half + len - len2, bottom);
      } else {
        // The two parts add up to len, so they meet without a gap at full width: 101 splits into
        // 50 on the right and 51 on the left.
        const int32_t len2 = len / 2;
        r.AddRect(W - len2, top, W, bottom);
        r.AddRect(0, top, len - len2, bottom);
      }
    }
  }
  // Adds to the same collector, so with both modes set the result is the union of horizontal and
  // vertical strips.
  if (VMode != 0) {
    const int32_t j = VExtent < H ? H / 10 : 0;
    const int32_t halfH = H / 2;
    for (int32_t left = 0; left < W; left += t) {
      const int32_t len = VExtent + KQRandom(2 * j) - j;
      const int32_t right = left + t + dW;
      if (VMode == 1) {
        r.AddRect(left, H - len, right, H);
      } else if (VMode == 2) {
        r.AddRect(left, 0, right, len);
      } else if (VMode == 3) {
        const int32_t len2 = len / 2;
        r.AddRect(left, halfH - len2, right, halfH);
        r.AddRect(left, halfH, right, halfH + len - len2);
      } else {
        const int32_t len2 = len / 2;
        r.AddRect(left, H - len2, right, H);
        r.AddRect(left, 0, right, len - len2);
      }
    }
  }
  return r.CreateRegion();
}

namespace {

// The cell size, cell count and near-front limit of a speckled front over
// a side of Length pixels whose extent is Extent.
struct TSpeckGrid {
  // cell is in pixels, n and limit are counted in cells ahead of the front.
  int32_t cell, n, limit;
};
// Specks reach a tenth of the side ahead of the front. Length = 800 gives a zone of 80, cells of
// 4, n = 20 and limit = 240 / 16 = 15. Once Extent reaches Length the zone and n are 0, so only
// the solid front remains.
TSpeckGrid SpeckGrid(int32_t Extent, int32_t Length) {
  const int32_t zone = Extent < Length ? Length / 10 : 0;
  // The minimum of 2 keeps the callers' step of cell / 2 at 1 or more; a step of 0 would loop
  // forever.
  const int32_t cell = std::max(Alternative() ? zone / 40 : zone / 20, 2);
  return TSpeckGrid{cell, zone / cell, (zone * 3) / (cell * 4)};
}

// A speck k cells ahead of the front: likelier near it.
bool SpeckDrawn(int32_t k, int32_t limit) {
  // The draw lies in 0..k - 1, so the chance is 2 in k up to the limit and 1 in k beyond it. With
  // limit 15, cell 10 is drawn 2 times in 10 and cell 20 once in 20; cells 1 and 2 within the
  // limit are always drawn.
  return KQRandom(k) <= (k <= limit ? 1 : 0);
}

}  // namespace

TKQRegion KQSpeckleRegion(int32_t HExtent, int32_t VExtent, int32_t W, int32_t H, int32_t HMode,
                          int32_t VMode) {
  TComplexRegion r;
  if (HMode != 0 && W > 0 && H > 0) {
    const TSpeckGrid g = SpeckGrid(HExtent, W);
    // Rows advance by half a cell while the pieces are a full cell high, so specks of neighbouring
    // rows overlap into irregular clumps.
    for (int32_t top = 0; top < H; top += g.cell / 2) {
      if (HMode == 1) {
        r.AddRect(W - HExtent, top, W, top + g.cell);
        for (int32_t k = g.n; k >= 1; --k)
          if (SpeckDrawn(k, g.limit)) {
            // Cell 1 ends exactly at the solid front. The opposite direction uses k - 1 instead,
            // because there a speck's near edge is its left one.
            const int32_t x = W - HExtent - k * g.cell;
            r.AddRect(x, top, x + g.cell, top + g.cell);
          }
      } else {
        r.AddRect(0, top, HExtent, top + g.cell);
        for (int32_t k = g.n; k >= 1; --k)
          if (SpeckDrawn(k, g.limit)) {
            const int32_t x = HExtent + (k - 1) * g.cell;
            r.AddRect(x, top, x + g.cell, top + g.cell);
          }
      }
    }
  }
  if (VMode != 0 && W > 0 && H > 0) {
    const TSpeckGrid g = SpeckGrid(VExtent, H);
    for (int32_t left = 0; left < W; left += g.cell / 2) {
      if (VMode == 1) {
        r.AddRect(left, H - VExtent, left + g.cell, H);
        for (int32_t k = g.n; k >= 1; --k)
          if (SpeckDrawn(k, g.limit)) {
            const int32_t y = H - VExtent - k * g.cell;
            r.AddRect(left, y, left + g.cell, y + g.cell);
          }
      } else {
        r.AddRect(left, 0, left + g.cell, VExtent);
        for (int32_t k = g.n; k >= 1; --k)
          if (SpeckDrawn(k, g.limit)) {
            const int32_t y = VExtent + (k - 1) * g.cell;
            r.AddRect(left, y, left + g.cell, y + g.cell);
          }
      }
    }
  }
  return r.CreateRegion();
}

TKQRegion KQPieRegion(int32_t CX, int32_t CY, int32_t Radius, double StartAngle, double EndAngle,
                      int32_t Count, bool Forward) {
  // Count divides the angle range below, so it must not be 0.
  Count = std::max(Count, 1);
  // A polygon of more points than any frame has pixels on its rim draws no better.
  Count = std::min(Count, 1 << 16);
  std::vector<TPoint> pts(static_cast<size_t>(Count) + 1);
  pts[0] = TPoint{CX, CY};
  // EndAngle itself gets no rim point: from 0 to pi with Count = 4 the points lie at 0, 45, 90 and
  // 135 degrees, and the outline then closes back to the centre.
  const double step = (EndAngle - StartAngle) / Count;
  for (int32_t i = 0; i < Count; ++i) {
    const double a = StartAngle + i * step;
    const int32_t dx = RoundInt(Radius * std::cos(a)), dy = RoundInt(Radius * std::sin(a));
    pts[static_cast<size_t>(i) + 1] = Forward ? TPoint{CX + dx, CY + dy} : TPoint{CX - dx, CY - dy};
  }
  return CreatePolygonRgn(pts.data(), Count + 1, WINDING);
}

// ---------------------------------------------------------------- random order

void KQRandomizeOrder(TKQRandomOrder& Order, int32_t MaxIndex) {
  // Checked before anything is written, as index 29 is the last entry of the table.
  if (MaxIndex > 29) throw EKQException("Too large for random array");
  KQRandomize();
  // -1 marks a free slot. Entries above MaxIndex keep their old contents.
  for (int32_t i = 0; i <= MaxIndex; ++i) Order[static_cast<size_t>(i)] = -1;
  for (int32_t i = 0; i <= MaxIndex; ++i) {
    int32_t slot;
    // Draws again until a free slot turns up; one is always left, since there are as many slots as
    // values. With MaxIndex = 2, draws of 2, 2, 0, 1 put 0 in slot 2, reject the second 2, and
    // give the order 1, 2, 0.
    do {
      slot = KQRandom(MaxIndex + 1);
    } while (Order[static_cast<size_t>(slot)] != -1);
    Order[static_cast<size_t>(slot)] = i;
  }
}

int32_t KQRandomOrderItem(const TKQRandomOrder& Order, int32_t Index) {
  // Checks against the full table, not against the MaxIndex it was filled with.
  if (Index < 0 || Index >= static_cast<int32_t>(Order.size())) return -1;
  return Order[static_cast<size_t>(Index)];
}

// ---------------------------------------------------------------- bitmaps and words

TKQRegion KQRegionFromBitmap(TBitmap* Bitmap, int32_t X, int32_t Y, int32_t DestW, int32_t DestH,
                             TColor KeyColor) {
  // An empty bitmap has no scale (a division by its zero size): no region.
  if (!Bitmap || Bitmap->Empty() || Bitmap->PixelFormat() != pf24bit) return {};
  const int32_t bw = Bitmap->Width(), bh = Bitmap->Height();
  const double sx = static_cast<double>(DestW) / bw, sy = static_cast<double>(DestH) / bh;
  const uint32_t key = static_cast<uint32_t>(ColorToRGB(KeyColor));
  // The colour value holds red in its lowest byte, while a 24-bit scan line stores blue first,
  // hence the crossed comparison in isKey.
  const uint8_t kr = key & 0xFF, kg = (key >> 8) & 0xFF, kb = (key >> 16) & 0xFF;
  TComplexRegion r;
  for (int32_t y = 0; y < bh; ++y) {
    const uint8_t* row = Bitmap->ScanLine(y);
    // Each row's bottom uses the same formula as the next row's top, so scaled rows meet without
    // gaps. With sy = 2.5 and Y = 0 the rows cover 0 to 2, 2 to 5 and 5 to 7.
    const int32_t top = TruncInt(y * sy) + Y, bottom = TruncInt((y + 1) * sy) + Y;
    int32_t x = 0;
    while (x < bw) {
      auto isKey = [&](int32_t i) {
        const uint8_t* p = row + 3 * static_cast<size_t>(i);
        return p[0] == kb && p[1] == kg && p[2] == kr;
      };
      while (x < bw && isKey(x)) ++x;
      if (x >= bw) break;
      const int32_t x0 = x;
      while (x < bw && !isKey(x)) ++x;
      // A whole run of non-key pixels becomes one rectangle, which keeps the list short. A run
      // from 4 to 10 with sx = 1.5 and X = 100 gives 106 to 115.
      r.AddRect(TruncInt(x0 * sx) + X, top, TruncInt(x * sx) + X, bottom);
    }
  }
  return r.CreateRegion();
}

std::unique_ptr<TBitmap> KQTextBitmap(const std::string& Text, int32_t Height,
                                      const std::string& FontName, TColor FontColor,
                                      TFontStyles Style, TColor BackColor, int32_t Angle,
                                      bool AntiAlias, bool PositiveHeight) {
  auto bmp = std::make_unique<TBitmap>();
  TCanvas c(bmp.get());
  TFont* f = c.Font();
  f->Name = FontName;
  f->Color = FontColor;
  f->Style = Style;
  f->SetHeight(PositiveHeight ? Height : -Height);
  // Orientation counts tenths of a degree.
  f->Orientation = Angle * 10;
  f->Quality = AntiAlias ? fqAntialiased : fqNonAntialiased;
  // The font must be fully set before measuring, because the extent decides the bitmap's size.
  const TSize ext = c.TextExtent(Text);
  // Text without an extent returns the bitmap still empty, which KQWordRegion checks for.
  if (ext.cx <= 0 || ext.cy <= 0) return bmp;
  bmp->SetSize(ext.cx, ext.cy);
  c.Brush()->Color = BackColor;
  c.Brush()->Style = bsSolid;
  c.FillRect(TRect{0, 0, ext.cx, ext.cy});
  c.Brush()->Style = bsClear;
  c.TextOut(0, 0, Text);
  return bmp;
}

std::string KQWordRegionText(const std::string& Word, int32_t Percent, int32_t StartPercent,
                             int32_t EndPercent, bool WholeWord) {
  std::vector<std::string> chars = Utf8Chars(Word);
  std::string word = Word;
  bool oneUnit = false;
  // Requiring two characters stops a lone quote from matching as both the opening and the closing
  // one.
  if (chars.size() >= 2 && chars.front() == "\"" && chars.back() == "\"") {
    chars.erase(chars.begin());
    chars.pop_back();
    word.clear();
    for (const auto& ch : chars) word += ch;
    // A pair of quotes with nothing between them still yields something to draw.
    if (word.empty()) word = "X";
    oneUnit = true;
  }
  // Also catches an empty word, so front and back below always have a character to return.
  if (WholeWord || oneUnit || chars.size() <= 1) return word;
  if (Percent <= StartPercent) return chars.front();
  if (Percent < EndPercent) {
    // Here Percent lies strictly between the two limits, so the divisor is positive. "ABCD" from
    // 20 to 80 at Percent = 50 gives f = 0.5 and index 2, the "C".
    const double f = static_cast<double>(Percent - StartPercent) / (EndPercent - StartPercent);
    const auto i = static_cast<size_t>(std::clamp<int64_t>(
        Trunc(f * static_cast<double>(chars.size())), 0, static_cast<int64_t>(chars.size()) - 1));
    return chars[i];
  }
  return chars.back();
}

TKQRegion KQWordRegion(const TRect& Rect, int32_t Percent, int32_t StartPercent, int32_t EndPercent,
                       bool WholeWord, bool PositiveHeight) {
  TKQWordTransitionParams& p = GlobalSettings().WordTransitionParams();
  if (p.Word.empty()) p.Word = "A";
  if (p.FontName.empty()) p.FontName = "Arial";
  if (p.Quality < 10) p.Quality = 200;
  const std::string text = KQWordRegionText(p.Word, Percent, StartPercent, EndPercent, WholeWord);
  // Quality caps the height at which the text is drawn, not its final size: in a rectangle 1080
  // high with Quality 200 the text is drawn at 200 and its region scaled up.
  const int32_t height = std::min<int32_t>(Rect.Bottom - Rect.Top, p.Quality);
  if (height <= 0) return {};
  // Drawn without smoothing, since blended edge pixels would differ from the white key and count
  // as part of the letters.
  std::unique_ptr<TBitmap> bmp =
      KQTextBitmap(text, height, p.FontName, clBlack, p.Style, clWhite, 0, false, PositiveHeight);
  if (bmp->Empty()) return {};
  // KQRegionFromBitmap answers with an empty region for any other pixel format.
  bmp->SetPixelFormat(pf24bit);
  TRect fitted{};
  KQFitImageRectInRect(bmp->Width(), bmp->Height(), Rect, true, true, true, true, 0, false, fitted);
  const int32_t fh = fitted.Bottom - fitted.Top;
  // The width follows from the fitted height to keep the text's proportions: a 300 x 200 bitmap
  // fitted to a height of 1080 becomes 1620 wide.
  const int32_t fw = RoundInt(static_cast<double>(bmp->Width()) / bmp->Height() * fh);
  return KQRegionFromBitmap(bmp.get(), fitted.Left, fitted.Top, fw, fh, clWhite);
}
