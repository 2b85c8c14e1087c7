// Contour tracing: the mask drawn on a grid Scale times finer with a margin
// of two cells, the region cells that touch the outside marked, each chain
// of them walked like the magic wand's outline, and the chain reduced back
// to whole pixels.

#include "proc/contours.h"

#include <algorithm>
#include <cstring>

#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "proc/histogram.h"
#include "proc/outline_trace.h"

namespace {

// Grids above this many cells are refused rather than allocated.
constexpr int64_t kMaxGridCells = int64_t{1} << 31;

}  // namespace

TKQChainCode::TKQChainCode(int32_t aSCALE) : fScale(aSCALE), fCode(512, 0) {}

void TKQChainCode::add(char c) {
  if (fALength >= length() - 1) fCode.resize(fCode.size() * 2, 0);
  fCode[static_cast<size_t>(fALength)] = c;
  ++fALength;
  fCode[static_cast<size_t>(fALength)] = 0;
}

std::unique_ptr<TKQChainCode> TKQChainCode::postProcess() const {
  auto out = std::make_unique<TKQChainCode>(fScale);
  const int32_t s = fScale, n = fALength;
  const char* c = fCode.data();
  const auto allEqual = [&](int32_t from, int32_t count) {
    for (int32_t k = 1; k < count; ++k)
      if (c[from + k] != c[from]) return false;
    return true;
  };
  bool lastWasRun = false;
  int32_t p = 0;
  while (p < n) {
    const int32_t left = n - p;
    if (s >= 1 && left >= s && allEqual(p, s)) {
      out->add(c[p]);
      p += s;
      lastWasRun = true;
      continue;
    }
    bool corner = false;
    if (s >= 2 && left >= s - 1) {
      // A lone last character at scale 2 stays only after a whole run.
      corner = (left >= s || s > 2) ? allEqual(p, s - 1) : !lastWasRun;
    }
    if (corner) {
      p += s - 1;
      lastWasRun = false;
      continue;
    }
    out->add(c[p]);
    ++p;
    lastWasRun = false;
  }
  return out;
}

std::vector<TPoint> KQTraceMaskContours(TKQMask* Mask, int32_t X1, int32_t Y1, int32_t X2,
                                        int32_t Y2, int32_t Scale) {
  std::vector<TPoint> out;
  const int64_t mw = int64_t{X2} - X1 + 1, mh = int64_t{Y2} - Y1 + 1;
  if (!Mask || Scale < 1 || mw < 1 || mh < 1 || mw * Scale + 4 > kMaxGridCells ||
      mh * Scale + 4 > kMaxGridCells || (mw * Scale + 4) * (mh * Scale + 4) > kMaxGridCells) {
    out.push_back(kKQContourSeparator);
    return out;
  }
  const int64_t gw = mw * Scale + 4, gh = mh * Scale + 4;
  std::vector<uint8_t> g(static_cast<size_t>(gw * gh), 1);
  const auto G = [&](int64_t x, int64_t y) -> uint8_t& {
    return g[static_cast<size_t>(y * gw + x)];
  };

  // 1. Region cells (0) for the set pixels, outside cells (1) elsewhere.
  const int32_t bpp = Mask->BitsPerPixel();
  for (int32_t y = Y1; y <= Y2; ++y) {
    const uint8_t* row = (y >= 0 && y < Mask->Height()) ? Mask->GetScanline(y) : nullptr;
    for (int32_t x = X1; x <= X2; ++x) {
      if (x < 0 || x >= Mask->Width() || !row) continue;
      bool set;
      if (bpp == 1)
        set = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
      else if (bpp == 8)
        set = row[x] != 0;
      else
        set = Mask->GetPixel(x, y) != 0;
      if (!set) continue;
      const int64_t cx = (int64_t{x} - X1) * Scale + 2, cy = (int64_t{y} - Y1) * Scale + 2;
      for (int64_t yy = cy; yy < cy + Scale; ++yy) std::memset(&G(cx, yy), 0, Scale);
    }
  }
  // 2. Region cells next to an outside cell along rows and columns.
  const auto region = [](uint8_t v) { return v == 0 || v == 2; };
  for (int64_t y = 0; y < gh; ++y) {
    for (int64_t x = 1; x < gw; ++x)
      if (G(x, y) == 1 && region(G(x - 1, y))) G(x - 1, y) = 2;
    for (int64_t x = gw - 2; x >= 0; --x)
      if (G(x, y) == 1 && region(G(x + 1, y))) G(x + 1, y) = 2;
  }
  for (int64_t x = 0; x < gw; ++x) {
    for (int64_t y = 1; y < gh; ++y)
      if (G(x, y) == 1 && region(G(x, y - 1))) G(x, y - 1) = 2;
    for (int64_t y = gh - 2; y >= 0; --y)
      if (G(x, y) == 1 && region(G(x, y + 1))) G(x, y + 1) = 2;
  }

  // 3..6. One contour per start cell, in row order.
  int64_t fromRow = 0;
  for (;;) {
    int64_t sx = -1, sy = -1;
    for (int64_t y = fromRow; y < gh && sx < 0; ++y) {
      const uint8_t* r = &G(0, y);
      for (int64_t x = 1; x < gw; ++x)
        if (r[x] == 2) {
          sx = x;
          sy = y;
          break;
        }
    }
    if (sx < 0) break;
    fromRow = sy;
    G(sx, sy) = 3;
    TKQChainCode chain(Scale);
    for (uint8_t c : KQWalkOutline(g.data(), gw, gh, sx, sy, 2, 3))
      chain.add(static_cast<char>('0' + c));
    const std::unique_ptr<TKQChainCode> reduced = chain.postProcess();
    out.push_back(kKQContourSeparator);
    int32_t px = static_cast<int32_t>((sx - 2) / Scale + X1);
    int32_t py = static_cast<int32_t>((sy - 2) / Scale + Y1);
    const char* code = reduced->code();
    const int32_t n = reduced->alength();
    for (int32_t j = 0; j < n; ++j) {
      if (j == 0 || j == n - 1 || code[j] != code[j - 1]) out.push_back(TPoint{px, py});
      const int d = code[j] - '0';
      px += kKQChainDX[d];
      py += kKQChainDY[d];
    }
  }
  out.push_back(kKQContourSeparator);
  return out;
}

namespace {

bool Overlap(const TRect& a, const TRect& b) {
  return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

// Inner lies wholly inside Outer (borders included).
bool Inside(const TRect& Inner, const TRect& Outer) {
  return Inner.Left >= Outer.Left && Inner.Right <= Outer.Right && Inner.Top >= Outer.Top &&
         Inner.Bottom <= Outer.Bottom;
}

void Unite(TRect& a, const TRect& b) {
  a.Left = std::min(a.Left, b.Left);
  a.Top = std::min(a.Top, b.Top);
  a.Right = std::max(a.Right, b.Right);
  a.Bottom = std::max(a.Bottom, b.Bottom);
}

// Dark-on-light threshold: set (background) where the grey level reaches Limit.
void ThresholdRows(TKQBitmap* b, TKQMask& m, bool MergeRange, TRGB lo, TRGB hi) {
  const int32_t w = b->Width(), h = b->Height();
  const TKQPixelFormat pf = b->PixelFormat();
  int32_t limit = 200;
  if (pf == kq24RGB && !MergeRange) {
    int32_t r = 0, g = 0, bl = 0;
    KQMeanRGB(b, r, g, bl);
    limit = KQRGBToGray(
        TRGB{static_cast<uint8_t>(bl), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* dst = m.GetScanline(y + 1) + 1;
    if (pf == kq1g) {
      const auto* row = static_cast<const uint8_t*>(b->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else if (pf == kq24RGB) {
      const auto* row = static_cast<const TRGB*>(b->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) {
        const TRGB& p = row[x];
        if (MergeRange)
          dst[x] = (p.r >= lo.r && p.r <= hi.r && p.g >= lo.g && p.g <= hi.g && p.b >= lo.b &&
                    p.b <= hi.b)
                       ? 0
                       : 255;
        else
          dst[x] = KQRGBToGray(p) >= limit ? 255 : 0;
      }
    } else {
      for (int32_t x = 0; x < w; ++x) dst[x] = KQRGBToGray(b->Pixels(x, y)) >= limit ? 255 : 0;
    }
  }
}

}  // namespace

std::vector<TRect> KQSeparateObjects(TKQBitmap* Bitmap, bool MergeCommonAreas, int32_t Quality,
                                     TRGB BackgroundColorBegin, TRGB BackgroundColorEnd,
                                     bool UseRange) {
  std::vector<TRect> boxes;
  if (!Bitmap || Quality < 1 || Bitmap->Width() < 1 || Bitmap->Height() < 1) return boxes;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const int64_t gw = (int64_t{w} + 2) * Quality + 4, gh = (int64_t{h} + 2) * Quality + 4;
  if (gw * gh > kMaxGridCells) return boxes;

  // 1. The working mask: the image inside a one-pixel set frame.
  TKQMask mask;
  mask.AllocateBits(w + 2, h + 2, 8);
  std::memset(mask.GetBits(), 255, static_cast<size_t>(mask.Rowlen() * mask.Height()));
  ThresholdRows(Bitmap, mask, UseRange && Bitmap->PixelFormat() == kq24RGB, BackgroundColorBegin,
                BackgroundColorEnd);

  // 2..4. Traced, boxed and added.
  const std::vector<TPoint> contours = KQTraceMaskContours(&mask, 0, 0, w + 1, h + 1, Quality);
  const TRect frame{0, 0, w + 1, h + 1};
  const auto matches = [&](const TRect& listed, const TRect& other) {
    return MergeCommonAreas ? Overlap(listed, other) : Inside(listed, other);
  };
  size_t i = 0;
  while (i < contours.size()) {
    size_t j = i + 1;
    while (j < contours.size() && !(contours[j] == kKQContourSeparator)) ++j;
    if (j - i - 1 > 3) {
      TRect box{contours[i + 1].X, contours[i + 1].Y, contours[i + 1].X, contours[i + 1].Y};
      for (size_t k = i + 1; k < j; ++k)
        Unite(box, TRect{contours[k].X, contours[k].Y, contours[k].X, contours[k].Y});
      if (!(box == frame)) {
        auto hit = std::find_if(boxes.begin(), boxes.end(),
                                [&](const TRect& listed) { return matches(listed, box); });
        if (hit != boxes.end())
          Unite(*hit, box);
        else
          boxes.push_back(box);
      }
    }
    i = j;
  }
  // 5. Consolidation: later boxes overlapping (or nested in) an earlier one join it.
  for (size_t a = 0; a < boxes.size(); ++a) {
    for (size_t b = a + 1; b < boxes.size();) {
      const bool join = MergeCommonAreas ? Overlap(boxes[a], boxes[b]) : Inside(boxes[b], boxes[a]);
      if (!join) {
        ++b;
        continue;
      }
      Unite(boxes[a], boxes[b]);
      boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(b));
      b = a + 1;
    }
  }
  // 6. Too thin to be an object; back from the frame's coordinates.
  std::erase_if(boxes,
                [](const TRect& r) { return r.Left >= r.Right - 1 || r.Top >= r.Bottom - 1; });
  for (TRect& r : boxes) {
    r.Right -= 2;
    r.Bottom -= 2;
  }
  return boxes;
}
