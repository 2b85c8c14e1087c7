#include "view/layer_merge.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "base/numeric.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/bitmap_beside.h"
#include "core/codec_limits.h"
#include "core/color_helpers.h"
#include "core/icc_profile.h"
#include "core/render_ops.h"
#include "platform/stream.h"
#include "view/layers.h"

namespace {

// A layer's pixels at its displayed size in a readable format: the bitmap
// itself, or a converted or resampled copy.
struct TSource {
  TKQBitmap* Bitmap = nullptr;
  std::unique_ptr<TKQBitmap> Copy;
  int32_t W = 0, H = 0;
  std::vector<TRGB> Row;  // an expanded 1-bit or grey row
};

// False when the layer cannot be had at its displayed size in a readable
// format (no room for its copy). Its rows are read once, by the merge.
bool Prepare(TKQLayer* L, TResampleFilter Filter, bool Grey, TSource& S) {
  TKQBitmap* b = L->Bitmap;
  S.Bitmap = b;
  if (b->IsEmpty()) {
    // No pixels: the layer covers nothing.
    S.W = S.H = 0;
    return true;
  }
  S.W = L->Width();
  S.H = L->Height();
  const TKQPixelFormat want = Grey ? kq8g : kq24RGB;
  const bool readable =
      Grey ? b->PixelFormat() == kq8g : (b->PixelFormat() == kq24RGB || b->PixelFormat() == kq1g);
  if (readable && S.W == b->Width() && S.H == b->Height()) return true;
  S.Copy = std::make_unique<TKQBitmap>();
  if (!S.Copy->AssignWhole(b)) return false;
  if (!readable) {
    S.Copy->SetPixelFormat(want);
    if (S.Copy->PixelFormat() != want) return false;
  }
  if (S.W != b->Width() || S.H != b->Height()) {
    KQResampleInPlace(S.Copy.get(), Grey ? rfNone : Filter, S.W, S.H, nullptr, {});
    if (S.Copy->Width() != S.W || S.Copy->Height() != S.H) return false;
  }
  S.Bitmap = S.Copy.get();
  S.W = S.Bitmap->Width();
  S.H = S.Bitmap->Height();
  return true;
}

// Row y of a colour source as 24-bit pixels; null when the row cannot be
// had (a file-held layer whose store lost its bytes, a failing provider).
const TRGB* ColourRow(TSource& S, int32_t y) {
  TKQBitmap* b = S.Bitmap;
  if (b->PixelFormat() == kq24RGB) return static_cast<const TRGB*>(b->Scanline(y));
  const auto* bits = static_cast<const uint8_t*>(b->Scanline(y));
  if (!bits) return nullptr;
  S.Row.resize(static_cast<size_t>(S.W));
  for (int32_t x = 0; x < S.W; ++x) {
    const uint8_t v = (bits[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    S.Row[static_cast<size_t>(x)] = TRGB{v, v, v};
  }
  return S.Row.data();
}

// Row y of a source's alpha channel: false when it has one whose row
// cannot be had; Row is null when it has none (alpha 255). A channel of
// another size than the pixels is not read, as painting does not read it:
// its rows would not cover the layer's.
bool AlphaRow(TSource& S, int32_t y, const uint8_t*& Row) {
  TKQBitmap* a = S.Bitmap->AlphaChannelOpt();
  if (a && (a->IsEmpty() || a->Width() != S.Bitmap->Width() || a->Height() != S.Bitmap->Height()))
    a = nullptr;
  Row = a ? static_cast<const uint8_t*>(a->Scanline(y)) : nullptr;
  return !a || Row;
}

}  // namespace

bool KQMergeLayers(TKQLayer* Lower, TKQLayer* Upper, TKQLayer* Mask, bool CropFlag,
                   TColor Background, TResampleFilter Filter, TKQBitmap* Dest,
                   bool IntoEmpty) {
  if (!Lower || !Upper || !Dest || !Lower->Bitmap || !Upper->Bitmap) return false;
  if (IntoEmpty && !Dest->IsEmpty()) return false;
  TSource s1, s2, sm;
  if (!Prepare(Lower, Filter, false, s1) || !Prepare(Upper, Filter, false, s2) ||
      (Mask && Mask->Bitmap && !Prepare(Mask, Filter, true, sm)))
    return false;
  const bool hasMask = sm.Bitmap != nullptr;

  int64_t x1 = Lower->PosX, y1 = Lower->PosY, x2 = Upper->PosX, y2 = Upper->PosY;
  int64_t xm = hasMask ? Mask->PosX : 0, ym = hasMask ? Mask->PosY : 0;
  const bool cropped = Upper->Cropped && !CropFlag;
  if (x1 < 0) x2 -= x1, xm -= x1, x1 = 0;
  if (y1 < 0) y2 -= y1, ym -= y1, y1 = 0;
  if (x2 < 0 && !cropped) x1 -= x2, xm -= x2, x2 = 0;
  if (y2 < 0 && !cropped) y1 -= y2, ym -= y2, y2 = 0;
  const int64_t W = cropped ? s1.W + x1 : std::max(s1.W + x1, s2.W + x2);
  const int64_t H = cropped ? s1.H + y1 : std::max(s1.H + y1, s2.H + y2);
  const int64_t ox = CropFlag && !cropped ? std::min(x1, x2) : 0;
  const int64_t oy = CropFlag && !cropped ? std::min(y1, y2) : 0;
  const int64_t dw = W - ox, dh = H - oy;
  if (!KQValidDimensions(dw, dh) || KQImageByteSize(dw, dh, 32, 32) < 0) return false;
  // The result is made beside Dest, which may be one of the layers, and
  // takes its place only when every row of every layer was had: a row that
  // cannot be read is never merged as if the layer were clear there, and
  // a merge that fails changes nothing. An empty Dest that is the caller's
  // alone is painted directly, and emptied again when the merge fails.
  TKQBitmap beside;
  TKQBitmap& made = IntoEmpty ? *Dest : beside;
  struct TEmptyOnFailure {
    TKQBitmap* b;
    bool done = false;
    ~TEmptyOnFailure() {
      if (b && !done) b->FreeImage(true);
    }
  } undo{IntoEmpty ? Dest : nullptr};
  if (!IntoEmpty) made.SetLocation(Dest->Location() == kqFile ? kqFile : kqMemory);
  if (!made.Allocate(static_cast<int32_t>(dw), static_cast<int32_t>(dh), kq24RGB) || made.IsEmpty() ||
      made.PixelFormat() != kq24RGB)
    return false;
  TKQBitmap* da = made.AlphaChannel();
  if (!da || da->Width() != made.Width() || da->Height() != made.Height()) return false;
  da->SetFull(false);

  const TRGB bg = KQColorToTRGB(Background);
  const int32_t t1 = Lower->Transparency, t2 = Upper->Transparency;
  // A hidden layer is not painted: it adds nothing to the merge.
  const double o1 = Lower->Visible ? Lower->Opacity : 0;
  const double o2 = Upper->Visible ? Upper->Opacity : 0;
  const TKQRenderOperation op = Upper->Operation;
  bool opaque = true;
  for (int64_t r = oy; r < H; ++r) {
    const int32_t dy = static_cast<int32_t>(r - oy);
    auto* drow = static_cast<TRGB*>(made.Scanline(dy));
    auto* arow = static_cast<uint8_t*>(da->Scanline(dy));
    if (!drow || !arow) return false;
    const int64_t r1 = r - y1, r2 = r - y2, rm = r - ym;
    const bool in1 = r1 >= 0 && r1 < s1.H, in2 = r2 >= 0 && r2 < s2.H;
    const bool inm = hasMask && rm >= 0 && rm < sm.H;
    const TRGB* p1 = nullptr;
    const TRGB* p2 = nullptr;
    const uint8_t *a1 = nullptr, *a2 = nullptr, *pm = nullptr;
    if (in1 && (!(p1 = ColourRow(s1, static_cast<int32_t>(r1))) ||
                !AlphaRow(s1, static_cast<int32_t>(r1), a1)))
      return false;
    if (in2 && (!(p2 = ColourRow(s2, static_cast<int32_t>(r2))) ||
                !AlphaRow(s2, static_cast<int32_t>(r2), a2)))
      return false;
    if (inm && !(pm = static_cast<const uint8_t*>(sm.Bitmap->Scanline(static_cast<int32_t>(rm)))))
      return false;
    for (int64_t c = ox; c < W; ++c) {
      const int64_t c1 = c - x1, c2 = c - x2, cm = c - xm;
      const bool h1 = p1 && c1 >= 0 && c1 < s1.W;
      const bool h2 = p2 && c2 >= 0 && c2 < s2.W;
      TRGB& d = drow[c - ox];
      uint8_t& a = arow[c - ox];
      int32_t m2 = 0;
      if (h2) {
        m2 = std::min<int32_t>(a2 ? a2[c2] : 255, t2);
        if (hasMask) m2 = std::min<int32_t>(m2, pm && cm >= 0 && cm < sm.W ? pm[cm] : 0);
      }
      if (!h1 && !h2) {
        d = bg;
        a = 0;
      } else if (!h1) {
        d = p2[c2];
        a = static_cast<uint8_t>(std::clamp(TruncInt(m2 * o2), 0, 255));
      } else if (!h2) {
        d = p1[c1];
        a = static_cast<uint8_t>(
            std::clamp(TruncInt(std::min<int32_t>(a1 ? a1[c1] : 255, t1) * o1), 0, 255));
      } else {
        const TRGB l = p1[c1];
        const double f1 = o1 * std::min<int32_t>(a1 ? a1[c1] : 255, t1) / 255.0;
        const double f2 = o2 * m2 / 255.0;
        const double cw = (1 - f2) * f1;
        const double A = f2 + cw;
        TRGB u = p2[c2];
        if (op != kqlNormal) {
          TRGB res = l;
          KQApplyRenderOperation(u, res, op, dy);
          u = res;
        }
        if (A != 0) {
          const auto ch = [&](uint8_t uc, uint8_t lc) {
            return static_cast<uint8_t>(
                std::clamp<int64_t>(Round((uc * f2 + lc * cw) / A), 0, 255));
          };
          d = TRGB{ch(u.b, l.b), ch(u.g, l.g), ch(u.r, l.r)};
        } else {
          d = u;
        }
        a = static_cast<uint8_t>(std::clamp<int64_t>(Round(A * 255), 0, 255));
      }
      if (a != 255) opaque = false;
    }
  }
  if (opaque) made.RemoveAlphaChannel();
  if (IntoEmpty) {
    // Rows of a file-held Dest must all reach its store before it counts.
    try {
      made.WriteBackRows();
    } catch (const EWriteError&) {
      return false;
    }
    undo.done = true;
    return true;
  }
  // Dest keeps its colour profile, as it did when it was written in place.
  if (!KQCarryProfile(made, *Dest)) return false;
  return Dest->TakeWhole(&made);
}
