// TKQBitmap: rendering a rectangle of this bitmap, scaled, into a kq24RGB
// bitmap (the viewers' back buffers), a framework bitmap or a canvas.
//
// Every destination pixel is written as blue, green, red. Sampling goes
// through integer lookup tables of source columns and rows, one entry per
// destination column and row; blending is integer arithmetic with a weight
// w in 0..255: D + floor((P - D) w / 256).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/bitmap_internal.h"
#include "core/bitmap_utils.h"
#include "core/cmyk_lab.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "core/icc_profile.h"
#include "core/mask.h"
#include "core/memory_routines.h"
#include "core/packed_dib.h"
#include "core/print_log.h"
#include "core/render_ops.h"
#include "core/row_window.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/raster.h"

namespace {

// A block of KQAllocMem released on every way out unless handed on.
template <typename T>
class TTable {
 public:
  TTable() = default;
  ~TTable() { reset(); }
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;
  // Drops any block held before, so one table can be allocated again without a leak. A count of
  // zero or less, or a size above 2^40 bytes, is refused before the multiplication below could
  // overflow; after a false return get() gives null.
  bool allocate(int64_t count) {
    reset();
    if (count <= 0 || count > (int64_t{1} << 40) / static_cast<int64_t>(sizeof(T))) return false;
    p_ = static_cast<T*>(KQAllocMem(count * static_cast<int64_t>(sizeof(T))));
    return p_ != nullptr;
  }
  T* get() const { return p_; }
  // Ownership passes to the caller, who must release the block with the matching routine; the
  // destructor no longer knows its address.
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // p_ is cleared after the block is given back, so that a later reset or the destructor does not
  // release the same block again.
  void reset() {
    void* v = p_;
    KQFreeMem(v);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// Saturates instead of wrapping: 300 becomes 255 and -5 becomes 0. A bare cast would turn 300 into
// 44.
inline uint8_t ClampB(int64_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// D moves toward P by w/256 (w in 0..255): D + floor((P - D) w / 256).
inline uint8_t BlendByte(uint8_t d, uint8_t p, int32_t w) {
  // The shift of a negative product rounds down, so the result stays between d and p. With d =
  // 200, p = 100, w = 128 the product is -12800, the shift gives -50 and the result is 150. Weight
  // 255 does not quite reach a brighter p: 0 toward 255 gives 65025 >> 8 = 254, which is why
  // opaque renders copy and do not blend.
  return static_cast<uint8_t>(d + (((static_cast<int32_t>(p) - d) * w) >> 8));
}
inline void BlendPixel(TRGB& d, const TRGB& p, int32_t w) {
  d.b = BlendByte(d.b, p.b, w);
  d.g = BlendByte(d.g, p.g, w);
  d.r = BlendByte(d.r, p.r, w);
}

// The display adjustments of a source, read once per call.
struct TAdjust {
  // The order is the reverse of the byte order in TRGB, so callers pass 0 for red and 2 for blue.
  int32_t off[3] = {0, 0, 0};  // red, green, blue
  int64_t c = 65536;           // contrast, 16.16
  double f = 1;                // contrast as a real (16-bit samples)
  // dv is zero when black equals white, and the stretch methods divide by it. They may be called
  // only when the two differ, which RuleFor and Fetch48 check first.
  double black = 0, white = 0, dv = 0;
  int32_t bl = 0, wh = 0;

  explicit TAdjust(const TKQBitmap* s) {
    for (int i = 0; i < 3; ++i) off[i] = s->ChannelOffset(i);
    // Positive contrast grows linearly and negative contrast falls with the square root: k = 10
    // gives f = 2, k = -25 gives 1 - 5/10 = 0.5, and k = -100 gives 0, a flat middle gray.
    const int32_t k = s->Contrast();
    f = k >= 0 ? 1 + k / 10.0 : 1 - std::sqrt(-static_cast<double>(k)) / 10;
    c = Trunc(f * 65536);
    black = s->BlackValue();
    white = s->WhiteValue();
    dv = white - black;
    bl = TruncInt(black);
    wh = TruncInt(white);
  }
  // Offset first, then scaling around the middle level 128, which contrast leaves where it is.
  // With no offset and c = 32768 a sample of 200 gives 72 / 2 + 128 = 164.
  uint8_t Contrast8(int32_t v, int ch) const {
    return ClampB(((int64_t{v} + off[ch] - 128) * c) / 65536 + 128);
  }
  // Maps black..white linearly to 0..255 and limits samples outside that range to its ends. With
  // black 50 and white 150 a sample of 75 gives 25 / 100 * 255 = 63, and one of 200 gives 255. The
  // limits are in the units of the sample, so 8-bit and 16-bit gray both pass through here.
  uint8_t Stretch8(int32_t v) const {
    return ClampB(Trunc((KQClampInt(v, bl, wh) - bl) / dv * 255));
  }
  // Keeps 16 bits of precision, because Fetch48 still has to apply offset and contrast before it
  // reduces the sample to a byte.
  int64_t Stretch16(int32_t v) const { return Trunc((KQClampInt(v, bl, wh) - bl) / dv * 65535); }
  // Works at 16 bits around 32768, so the offset counts in 16-bit steps: at contrast factor 1 it
  // takes 256 of them to move the result by one level. The value is shifted before it is limited:
  // 40000 with f = 2 gives 47232, and 47232 >> 8 is 184.
  uint8_t Contrast48(int64_t v, int ch) const {
    const int64_t t = Trunc((static_cast<double>(v) + off[ch] - 32768) * f + 32768);
    return ClampB(t >> 8);
  }
  // Uses the real black and white values, not the truncated ones, since float samples often span a
  // range as small as 0..1. NaN fails every comparison, so it is tested by name and drawn as
  // black.
  uint8_t StretchFloat(float v) const {
    double x = v;
    if (std::isnan(x) || x <= black) x = black;
    if (x >= white) x = white;
    return ClampB(Trunc((x - black) / dv * 255));
  }
};

// The pointers here are borrowed: RenderToTKQBitmap owns the tables behind them and keeps them
// alive until the render ends. The entries of xt and yt are already limited to the source when the
// job is filled, so the row loops index with them unchecked.
struct TRenderJob {
  TKQBitmap* src = nullptr;
  TKQBitmap* alphaBmp = nullptr;  // read only when alphaInUse
  // Indexed by the absolute row number, unlike yt, which starts at row t. A null entry marks a row
  // that could not be had.
  uint8_t** rows = nullptr;       // destination rows, index = row number
  int64_t dstRowBytes = 0;
  const int32_t* xt = nullptr;  // entry i: source column of destination column l + i
  const int32_t* yt = nullptr;  // entry i: source row of destination row t + i
  int32_t l = 0, t = 0, r = 0, b = 0;
  // Allows RenderRows to copy a complete destination row, including the pixels outside l..r.
  bool solid = false;
  TKQRenderOperation op = kqlNormal;
  // Set whenever anything less than a plain overwrite is needed: transparency, opacity or an alpha
  // channel in use. It also switches off the black/white stretch for 24-bit and 48-bit sources.
  bool alphaVariant = false;
  bool alphaInUse = false;
  int32_t transparency = 255;
  double opacity = 1;
  uint8_t weight[256] = {};  // w for each alpha value
  int32_t constW = 255;      // w from the constant alpha row
  TKQMask* mask = nullptr;   // adjustments only inside it, when set
  // CMYK through the image's profile to the display's, when set.
  const TKQICC* profile = nullptr;
  const TKQICC* renderProfile = nullptr;
  bool missed = false;  // a row that could not be had was left out
};

// ---------------------------------------------------------------- fetching

// Fills buf (n pixels) from source row srow sampled through xt.
using TFetch = void (*)(const TRenderJob& j, const TAdjust& a, bool adjusted, const uint8_t* srow,
                        const int32_t* xt, int32_t n, TRGB* buf);

// Ignores the adjusted flag; RenderRows applies the adjustments of 24-bit and 32-bit pixels to the
// fetched buffer afterwards.
void Fetch24(const TRenderJob&, const TAdjust&, bool, const uint8_t* srow, const int32_t* xt,
             int32_t n, TRGB* buf) {
  const auto* s = reinterpret_cast<const TRGB*>(srow);
  for (int32_t i = 0; i < n; ++i) buf[i] = s[xt[i]];
}

void Fetch32(const TRenderJob&, const TAdjust&, bool, const uint8_t* srow, const int32_t* xt,
             int32_t n, TRGB* buf) {
  for (int32_t i = 0; i < n; ++i) {
    // The fourth byte of each pixel is skipped and takes no part in blending; alpha comes from the
    // separate alpha bitmap.
    const uint8_t* p = srow + static_cast<int64_t>(xt[i]) * 4;
    buf[i] = TRGB{p[0], p[1], p[2]};
  }
}

void Fetch48(const TRenderJob& j, const TAdjust& a, bool adjusted, const uint8_t* srow,
             const int32_t* xt, int32_t n, TRGB* buf) {
  const auto* s = reinterpret_cast<const TRGB48*>(srow);
  // Without adjustments the high byte of each sample is the result, for example 40000 >> 8 = 156.
  if (!adjusted) {
    for (int32_t i = 0; i < n; ++i) {
      const TRGB48& p = s[xt[i]];
      buf[i] = TRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8),
                    static_cast<uint8_t>(p.r >> 8)};
    }
    return;
  }
  // The stretch runs before offset and contrast here, while the 24-bit path in RenderRows runs it
  // after them. The inequality also keeps Stretch16 from dividing by zero.
  const bool stretch = !j.alphaVariant && a.black != a.white;
  for (int32_t i = 0; i < n; ++i) {
    const TRGB48& p = s[xt[i]];
    int64_t r = p.r, g = p.g, b = p.b;
    if (stretch) {
      r = a.Stretch16(p.r);
      g = a.Stretch16(p.g);
      b = a.Stretch16(p.b);
    }
    // The channel numbers run 2, 1, 0 because TRGB is filled blue first while the offsets are
    // stored red first.
    buf[i] = TRGB{a.Contrast48(b, 2), a.Contrast48(g, 1), a.Contrast48(r, 0)};
  }
}

void Fetch1(const TRenderJob&, const TAdjust&, bool, const uint8_t* srow, const int32_t* xt,
            int32_t n, TRGB* buf) {
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t v = KQGetBit(srow, xt[i]) ? 255 : 0;
    buf[i] = TRGB{v, v, v};
  }
}

void Fetch8g(const TRenderJob&, const TAdjust& a, bool adjusted, const uint8_t* srow,
             const int32_t* xt, int32_t n, TRGB* buf) {
  for (int32_t i = 0; i < n; ++i) {
    // Only the black/white stretch exists for gray sources; offsets and contrast are not applied
    // to them.
    const uint8_t v = adjusted ? a.Stretch8(srow[xt[i]]) : srow[xt[i]];
    buf[i] = TRGB{v, v, v};
  }
}

void Fetch16g(const TRenderJob&, const TAdjust& a, bool adjusted, const uint8_t* srow,
              const int32_t* xt, int32_t n, TRGB* buf) {
  const auto* s = reinterpret_cast<const uint16_t*>(srow);
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t w = s[xt[i]];
    // The stretch goes from 16 bits to 8 in one step: with black 1000 and white 5000 a sample of
    // 3000 gives 2000 / 4000 * 255 = 127. Without it the high byte is taken.
    const uint8_t v = adjusted ? a.Stretch8(w) : static_cast<uint8_t>(w >> 8);
    buf[i] = TRGB{v, v, v};
  }
}

void Fetch32f(const TRenderJob&, const TAdjust& a, bool adjusted, const uint8_t* srow,
              const int32_t* xt, int32_t n, TRGB* buf) {
  const auto* s = reinterpret_cast<const float*>(srow);
  for (int32_t i = 0; i < n; ++i) {
    const float f = s[xt[i]];
    uint8_t v;
    // Unadjusted floats are read as 0..1 and scaled to 0..255, so 0.5 gives 127 and 1.5 is limited
    // to 255. NaN is caught before the conversion to an integer, where it has no meaning.
    if (adjusted)
      v = a.StretchFloat(f);
    else
      v = std::isnan(f) ? 0 : ClampB(Trunc(static_cast<double>(f) * 255));
    buf[i] = TRGB{v, v, v};
  }
}

void FetchLab(const TRenderJob&, const TAdjust&, bool, const uint8_t* srow, const int32_t* xt,
              int32_t n, TRGB* buf) {
  const auto* s = reinterpret_cast<const TKQCIELab*>(srow);
  for (int32_t i = 0; i < n; ++i) buf[i] = KQCIELabToRGB(s[xt[i]]);
}

void FetchCMYK(const TRenderJob& j, const TAdjust&, bool, const uint8_t* srow, const int32_t* xt,
               int32_t n, TRGB* buf) {
  const auto* s = reinterpret_cast<const TCMYK*>(srow);
  // The row converters want consecutive pixels, so the sampled columns are collected first. The
  // buffer is kept per thread, which saves an allocation for each row and keeps renders on
  // different threads apart.
  thread_local std::vector<TCMYK> gathered;
  gathered.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) gathered[static_cast<size_t>(i)] = s[xt[i]];
  // When the conversion through the profiles reports failure, the row falls through to the plain
  // conversion below and is still drawn. renderProfile can be dereferenced because it is set
  // together with profile.
  if (j.profile &&
      CMYKRowToRGBWithProfile(gathered.data(), buf, n, nullptr, *j.profile, *j.renderProfile))
    return;
  CMYKRowToRGB(gathered.data(), buf, n, nullptr);
}

// ---------------------------------------------------------------- the row loop

struct TFormatRule {
  // Stays null for formats the row loop does not handle; the caller must test it before calling
  // RenderRows.
  TFetch fetch = nullptr;
  bool adjusted = false;     // the adjusted path is taken
  bool postAdjust = false;   // 8-bit offsets and contrast after fetching (24/32-bit)
  bool postStretch = false;  // 8-bit stretch after that (kq24RGB opaque)
  bool shortcut = false;     // repeated source rows copied from the previous row
  bool maskTest = false;     // the adjustments mask limits the adjusted path
};

// Writes n fetched pixels p into the destination span d of row y. With
// `inside`, pixels outside the adjustments mask are written without the
// render operation.
void WriteSpan(const TRenderJob& j, TRGB* d, const TRGB* p, int32_t n, bool blend,
               const uint8_t* arow, int32_t y, const uint8_t* inside = nullptr) {
  // For an opaque job without a render operation the whole span reduces to one memcpy at the end
  // of this branch.
  const bool applyOp = blend && j.op != kqlNormal;
  if (!j.alphaVariant) {
    if (applyOp && inside) {
      // The operation combines the source pixel with the destination pixel in place; outside the
      // mask the source pixel replaces it.
      for (int32_t i = 0; i < n; ++i)
        if (inside[i])
          KQApplyRenderOperation(p[i], d[i], j.op, y);
        else
          d[i] = p[i];
    } else if (applyOp) {
      for (int32_t i = 0; i < n; ++i) KQApplyRenderOperation(p[i], d[i], j.op, y);
    } else {
      std::memcpy(d, p, static_cast<size_t>(n) * sizeof(TRGB));
    }
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    TRGB q = p[i];
    // The operation runs on a copy of the destination pixel, and its result is then blended in by
    // the weight. So a half transparent layer shows half of the operation's effect, not the full
    // effect of half a colour.
    if (applyOp && (!inside || inside[i])) {
      TRGB c = d[i];
      KQApplyRenderOperation(q, c, j.op, y);
      q = c;
    }
    // arow is a complete source row, so it is sampled through the same column table as the
    // colours. Without an alpha row the constant weight applies.
    const int32_t w = arow ? j.weight[arow[j.xt[i]]] : j.constW;
    BlendPixel(d[i], q, w);
  }
}

// Each row runs through the same stages: fetch through xt, adjust, restore the pixels outside the
// mask, then write with operation and weight. A row that cannot be had is skipped and noted in
// missed, and the remaining rows are still drawn.
void RenderRows(TRenderJob& j, const TFormatRule& rule, const TAdjust& a) {
  const int32_t n = j.r - j.l + 1;
  std::vector<TRGB> buf(static_cast<size_t>(n));
  // Both mask buffers stay empty without a mask; the masked flag below guards every access to
  // them.
  std::vector<TRGB> plain(j.mask ? static_cast<size_t>(n) : 0);
  std::vector<uint8_t> inside(j.mask ? static_cast<size_t>(n) : 0);
  // RuleFor counts a render operation as an adjustment for 24-bit sources, so the two short paths
  // below need no test of j.op. If that changed there, they would silently drop the operation.
  const bool fast24 = rule.fetch == Fetch24 && !rule.adjusted;
  // Table entries are limited to zero or more, so -1 cannot match the first row.
  int32_t prevSy = -1;
  for (int32_t y = j.t; y <= j.b; ++y) {
    const int32_t sy = j.yt[y - j.t];
    uint8_t* drow = j.rows[y];
    if (!drow) {
      j.missed = true;
      continue;
    }
    // When enlarging, neighbouring destination rows often share a source row: a table of 0, 0, 1,
    // 1 lets the second and fourth row be copied. The copy covers the complete row, also left of l
    // and right of r, and carries over blended pixels, so it needs the caller's word that the
    // background is solid.
    if (rule.shortcut && j.solid && y > j.t && sy == prevSy && j.rows[y - 1]) {
      std::memcpy(drow, j.rows[y - 1], static_cast<size_t>(j.dstRowBytes));
      continue;
    }
    prevSy = sy;
    const auto* srow = static_cast<const uint8_t*>(j.src->GetScanline(sy));
    if (!srow) {
      j.missed = true;
      continue;
    }
    // Alpha is taken from the same source row as the colours. The sizes of the two bitmaps were
    // compared before alphaInUse was set.
    const uint8_t* arow = j.alphaVariant && j.alphaInUse
                              ? static_cast<const uint8_t*>(j.alphaBmp->GetScanline(sy))
                              : nullptr;
    // A lost alpha row is drawn at the constant weight, but told.
    if (j.alphaVariant && j.alphaInUse && !arow) j.missed = true;
    auto* d = reinterpret_cast<TRGB*>(drow) + j.l;
    if (fast24 && !j.alphaVariant) {
      // The hot path of every paint: one table read per pixel.
      const auto* s = reinterpret_cast<const TRGB*>(srow);
      const int32_t* xt = j.xt;
      for (int32_t i = 0; i < n; ++i) d[i] = s[xt[i]];
      continue;
    }
    // Constant weight for the whole row. With an alpha row the pixels take the general path, where
    // WriteSpan looks up a weight for each one.
    if (fast24 && !arow) {
      const auto* s = reinterpret_cast<const TRGB*>(srow);
      const int32_t w = j.constW;
      for (int32_t i = 0; i < n; ++i) BlendPixel(d[i], s[j.xt[i]], w);
      continue;
    }
    // With no adjustment to limit, the mask has no effect and the second fetch is saved.
    const bool masked = j.mask && rule.maskTest && rule.adjusted;
    if (masked) {
      // Pixels outside the mask keep their plain value.
      rule.fetch(j, a, false, srow, j.xt, n, plain.data());
      // The mask is tested at source coordinates, so it scales and moves with the image. The
      // result is kept because WriteSpan needs it again for the render operation.
      for (int32_t i = 0; i < n; ++i)
        inside[static_cast<size_t>(i)] = j.mask->IsPointInside(j.xt[i], sy);
    }
    rule.fetch(j, a, rule.adjusted, srow, j.xt, n, buf.data());
    // Offset and contrast come first and the stretch works on their 8-bit result; swapping the two
    // would change the colours.
    if (rule.postAdjust) {
      for (TRGB& p : buf) {
        p.r = a.Contrast8(p.r, 0);
        p.g = a.Contrast8(p.g, 1);
        p.b = a.Contrast8(p.b, 2);
        if (rule.postStretch) {
          p.r = a.Stretch8(p.r);
          p.g = a.Stretch8(p.g);
          p.b = a.Stretch8(p.b);
        }
      }
    }
    // This has to follow the adjustments above, because they run over the whole buffer and would
    // otherwise alter the plain pixels too.
    if (masked)
      for (int32_t i = 0; i < n; ++i)
        if (!inside[static_cast<size_t>(i)])
          buf[static_cast<size_t>(i)] = plain[static_cast<size_t>(i)];
    // Every format's pixels are RGB by now: the layer's render operation
    // applies to all of them, as merging a layer applies it.
    WriteSpan(j, d, buf.data(), n, true, arow, y, masked ? inside.data() : nullptr);
  }
}

// Palette images skip the display adjustments altogether, but the render operation, alpha and
// constant weight still apply through WriteSpan.
void RenderPalette(TRenderJob& j) {
  TKQBitmap* s = j.src;
  const int32_t count = s->PaletteLength();
  if (count <= 0) return;  // a palette image without a palette renders nothing
  // Indices past the palette read as black instead of past its end.
  TRGB pal[256] = {};
  const TRGB* pb = s->PaletteBuffer();
  // Copies at most 256 entries, so an overlong palette cannot run past pal, and a byte index is
  // always inside it.
  for (int32_t i = 0; i < std::min(count, 256); ++i) pal[i] = pb[i];
  const int32_t n = j.r - j.l + 1;
  std::vector<TRGB> buf(static_cast<size_t>(n));
  for (int32_t y = j.t; y <= j.b; ++y) {
    const int32_t sy = j.yt[y - j.t];
    uint8_t* drow = j.rows[y];
    const auto* srow = static_cast<const uint8_t*>(s->GetScanline(sy));
    const uint8_t* arow = j.alphaVariant && j.alphaInUse && drow && srow
                              ? static_cast<const uint8_t*>(j.alphaBmp->GetScanline(sy))
                              : nullptr;
    if (!drow || !srow) {
      j.missed = true;
      continue;
    }
    if (j.alphaVariant && j.alphaInUse && !arow) j.missed = true;
    // Colours are looked up per destination pixel, after the column has been chosen; indices
    // cannot be mixed, but the colours they stand for can be blended afterwards.
    for (int32_t i = 0; i < n; ++i) buf[static_cast<size_t>(i)] = pal[srow[j.xt[i]]];
    WriteSpan(j, reinterpret_cast<TRGB*>(drow) + j.l, buf.data(), n, true, arow, y);
  }
}

// A virtual source has its pixels supplied by a provider or by a handler called once per pixel.
// When both are set, the handler runs after the provider and draws over its result.
void RenderVirtualSource(TRenderJob& j, int32_t W, int32_t H, const TAdjust& a) {
  TKQBitmap* s = j.src;
  if (TKQVirtualBitmapProvider* prov = s->VirtualBitmapProvider()) {
    // The tables passed on start at column l and row t, not at zero. An opaque job is announced as
    // transparency 255 and opacity 1.
    prov->Render(s, W, H, j.rows, j.l, j.t, j.r, j.b, j.xt, j.yt,
                 j.alphaVariant ? j.transparency : 255, j.op, j.alphaVariant ? j.opacity : 1.0);
  }
  if (!s->OnRenderVirtualPixel) return;
  // Without adjustments, operation or blending the handler writes straight into the destination
  // pixel, so a handler that leaves the pixel alone keeps what was there. On the other path it
  // starts from black.
  const bool plain =
      !j.alphaVariant && !s->EnableChannelOffset() && s->Contrast() == 0 && j.op == kqlNormal;
  TKQBitmap* alpha = j.alphaVariant && j.alphaInUse ? j.alphaBmp : nullptr;
  for (int32_t y = j.t; y <= j.b; ++y) {
    const int32_t sy = j.yt[y - j.t];
    // This pointer stays at column 0, so x below is the absolute destination column, while the
    // table is read at x - l.
    auto* d = reinterpret_cast<TRGB*>(j.rows[y]);
    const auto* arow = alpha && d ? static_cast<const uint8_t*>(alpha->GetScanline(sy)) : nullptr;
    if (!d) {
      j.missed = true;
      continue;
    }
    if (alpha && !arow) j.missed = true;
    for (int32_t x = j.l; x <= j.r; ++x) {
      const int32_t sx = j.xt[x - j.l];
      if (plain) {
        s->OnRenderVirtualPixel(s, sx, sy, d[x]);
        continue;
      }
      TRGB p{};
      s->OnRenderVirtualPixel(s, sx, sy, p);
      p = TRGB{a.Contrast8(p.b, 2), a.Contrast8(p.g, 1), a.Contrast8(p.r, 0)};
      if (!j.alphaVariant) {
        KQApplyRenderOperation(p, d[x], j.op, y);
      } else {
        // The operation works on a copy, so the original destination pixel is still there to blend
        // from. This is the same order as in WriteSpan.
        TRGB c = d[x];
        KQApplyRenderOperation(p, c, j.op, y);
        BlendPixel(d[x], c, arow ? j.weight[arow[sx]] : j.constW);
      }
    }
  }
}

// Decides once per render which fetch routine and which steps apply, so the row loop need not look
// at the pixel format again.
TFormatRule RuleFor(TKQBitmap* s, const TRenderJob& j) {
  TFormatRule rule;
  // Equal black and white values mean that no stretch is wanted, and they would make its divisor
  // zero.
  const bool bw = s->BlackValue() != s->WhiteValue();
  // A render operation counts as an adjustment, which keeps it off the short 24-bit paths that
  // would not apply it.
  const bool offCon = s->EnableChannelOffset() || s->Contrast() != 0 || j.op != kqlNormal;
  switch (s->PixelFormat()) {
    case kq24RGB:
      rule.fetch = Fetch24;
      // The blended variant leaves out the stretch, so differing black and white values alone do
      // not make it an adjusted render.
      rule.adjusted = j.alphaVariant ? offCon : (offCon || bw);
      rule.postAdjust = rule.adjusted;
      rule.postStretch = rule.adjusted && !j.alphaVariant && bw;
      rule.shortcut = !(rule.adjusted && !j.alphaVariant && bw);
      rule.maskTest = true;
      break;
    case kq32RGB:
      rule.fetch = Fetch32;
      // Black and white values have no effect on 32-bit sources, and the mask is not consulted for
      // them either.
      rule.adjusted = offCon;
      rule.postAdjust = offCon;
      rule.shortcut = true;
      break;
    case kq48RGB:
      rule.fetch = Fetch48;
      rule.adjusted = j.alphaVariant ? offCon : (offCon || bw);
      rule.maskTest = true;
      break;
    case kq1g:
      rule.fetch = Fetch1;
      // A render operation may read the destination row's parity.
      rule.shortcut = j.op == kqlNormal;
      break;
    case kq8g:
      rule.fetch = Fetch8g;
      // Offsets and contrast do not switch gray formats to the adjusted path; black and white are
      // all that counts here and in the two cases below.
      rule.adjusted = bw;
      rule.maskTest = true;
      break;
    case kq16g:
      rule.fetch = Fetch16g;
      rule.adjusted = bw;
      rule.maskTest = true;
      break;
    case kq32f:
      rule.fetch = Fetch32f;
      rule.adjusted = bw;
      rule.maskTest = true;
      break;
    case kqCIELab:
      rule.fetch = FetchLab;
      break;
    case kqCMYK:
      rule.fetch = FetchCMYK;
      break;
    // Leaves fetch null, and the caller then draws nothing.
    default:
      break;
  }
  return rule;
}

// Narrows to 32 bits after limiting; lo and hi must themselves fit 32 bits.
int32_t Clamp64(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Copies of the source rectangle resampled to dxDst x dyDst (with its alpha
// when asked), ready to be rendered 1:1.
std::unique_ptr<TKQBitmap> ResampledRect(TKQBitmap* src, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                                         int32_t dySrc, int32_t dxDst, int32_t dyDst,
                                         bool withAlpha, TResampleFilter Filter) {
  const TKQPixelFormat pf = src->PixelFormat();
  auto out = std::make_unique<TKQBitmap>();
  // Shrinking a one-bit image, judged by width alone, yields gray shades in a 24-bit result. The
  // projecting filters are left out because their result must stay one-bit, and so is a render
  // with alpha, which needs the channel resampled too.
  if (pf == kq1g && dxDst <= dxSrc && !withAlpha && Filter != rfProjectBW &&
      Filter != rfProjectWB) {
    if (!out->Allocate(dxDst, dyDst, kq24RGB)) return nullptr;
    KQStretchBilevelToGray(src, xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1, out.get());
    return out;
  }
  // The whole image is resampled in place of a copy of it.
  const bool whole = xSrc == 0 && ySrc == 0 && dxSrc == src->Width() && dySrc == src->Height() &&
                     (withAlpha || !src->HasAlphaChannel());
  std::unique_ptr<TKQBitmap> part;
  if (!whole) {
    part = std::make_unique<TKQBitmap>(src, xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1);
    if (part->IsEmpty()) return nullptr;
    // The copy's Full flag is set by hand from the source, since the later render uses it to
    // decide whether alpha is read at all.
    if (!withAlpha)
      part->RemoveAlphaChannel();
    else if (TKQBitmap* ca = part->AlphaChannelOpt())
      ca->SetFull(src->AlphaChannelOpt()->Full());
  }
  // May refer to the source itself, so nothing below may modify it.
  TKQBitmap& copy = whole ? *src : *part;
  if (pf == kq1g) {
    const bool project = Filter == rfProjectBW || Filter == rfProjectWB;
    // The projecting filters keep one bit per pixel; the others produce intermediate shades and
    // need the 24-bit format.
    if (!out->Allocate(dxDst, dyDst, project ? kq1g : kq24RGB)) return nullptr;
    KQResampleBilevel(&copy, out.get(), Filter);
  } else {
    if (!out->Allocate(dxDst, dyDst, pf)) return nullptr;
    copy.CopyPaletteTo(out.get());
    KQResampleFiltered(&copy, out.get(), nullptr, nullptr, nullptr, Filter);
  }
  // Alpha is resampled separately as an 8-bit gray image with the same filter, so that its edges
  // follow those of the colours.
  if (withAlpha && copy.HasAlphaChannel()) {
    TKQBitmap* oa = out->AlphaChannel();
    KQResampleGray8(copy.AlphaChannelOpt(), oa, Filter);
    oa->SetFull(copy.AlphaChannelOpt()->Full());
  }
  // The resampled pixels are still unadjusted. The settings travel with them and are applied when
  // the result is rendered 1:1.
  for (int i = 0; i < 4; ++i) out->SetChannelOffset(i, src->ChannelOffset(i));
  out->SetEnableChannelOffset(src->EnableChannelOffset());
  out->SetContrast(src->Contrast());
  out->SetWhiteValue(src->WhiteValue());
  out->SetBlackValue(src->BlackValue());
  return out;
}

// The filters whose resamplers take kq24RGB rows of any bitmap into kq24RGB.
bool ResamplesRowsInPlace(TResampleFilter f) {
  // The range test depends on the order of the enumeration: a filter inserted between rfTriangle
  // and rfLinear is accepted here without further change.
  return f == rfFastLinear || f == rfBilinear || f == rfBicubic || (f >= rfTriangle && f <= rfLinear);
}

// The kq24RGB source rectangle resampled into the destination rectangle
// through windows on both bitmaps' rows (dstRows: the caller's row table or
// null). False, with nothing written, when a row cannot be had or the two
// share pixels.
bool ResampleInPlace(TKQBitmap* src, TKQBitmap* dst, uint8_t** dstRows, int32_t xDst, int32_t yDst,
                     int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                     int32_t dySrc, TResampleFilter Filter) {
  // All row pointers of both sides are collected before anything is written, so a missing row can
  // still send the caller to the copying path with the destination untouched.
  std::vector<uint8_t*> from(static_cast<size_t>(dySrc)), to(static_cast<size_t>(dyDst));
  for (int32_t i = 0; i < dySrc; ++i) {
    auto* row = static_cast<uint8_t*>(src->GetScanline(ySrc + i));
    if (!row) return false;
    // Each pointer is moved to the rectangle's first column, three bytes per pixel, so the windows
    // start at column 0.
    from[static_cast<size_t>(i)] = row + int64_t{xSrc} * 3;
  }
  for (int32_t i = 0; i < dyDst; ++i) {
    auto* row = dstRows ? dstRows[yDst + i] : static_cast<uint8_t*>(dst->GetScanline(yDst + i));
    if (!row) return false;
    to[static_cast<size_t>(i)] = row + int64_t{xDst} * 3;
  }
  // Two bitmaps over the same pixels (views of one framework bitmap) go
  // through the copy: writing would change what is still to be read.
  const auto [fromLo, fromHi] = std::minmax_element(from.begin(), from.end());
  const auto [toLo, toHi] = std::minmax_element(to.begin(), to.end());
  const auto at = [](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); };
  // Compares the address ranges from the lowest row to the end of the highest. Source rows
  // starting at 1000 to 1900 with 10 pixels end at 1930, so a target starting at 1920 overlaps and
  // one at 1930 does not. Two rectangles side by side in one bitmap also count as overlapping;
  // that costs a copy but not correctness.
  if (at(*fromLo) < at(*toHi) + uintptr_t(dxDst) * 3 &&
      at(*toLo) < at(*fromHi) + uintptr_t(dxSrc) * 3)
    return false;
  // The row lists are moved into the windows, so from and to must not be used after this.
  TKQRowWindow source(std::move(from), dxSrc, kq24RGB), target(std::move(to), dxDst, kq24RGB);
  KQResampleFiltered(&source, &target, nullptr, nullptr, TKQProgressEvent(), Filter);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- RenderToTKQBitmap

bool TKQBitmap::RenderToTKQBitmap(TKQBitmap* ABitmap, uint8_t**& ABitmapScanline, int32_t*& XLUT,
                                  int32_t*& YLUT, const TRect* UpdRect, int32_t xDst, int32_t yDst,
                                  int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
                                  int32_t dxSrc, int32_t dySrc, bool EnableAlpha,
                                  bool SolidBackground, int32_t Transparency,
                                  TResampleFilter Filter, bool FreeTables,
                                  TKQRenderOperation RenderOperation, double Opacity) {
  TKQAccessGuard access(this, TKQDataAccess{kqdRead});
  // Having nothing to draw counts as success throughout. False means that memory ran out, a row
  // was left out or drawing was cut short.
  if (!ABitmap || ABitmap == this) return true;
  // Every pixel is written as three bytes: any other destination would be
  // overrun.
  if (ABitmap->PixelFormat() != kq24RGB) return true;
  const int32_t W = ABitmap->Width(), H = ABitmap->Height();
  const int32_t SW = Width(), SH = Height();
  if (W <= 0 || H <= 0 || SW <= 0 || SH <= 0) return true;
  if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0) return true;
  if (yDst > H - 1 || xDst > W - 1) return true;
  if (PixelFormat() == kqnull) return true;

  // The scales are fixed before clipping and serve both the clipping and the tables. Taking them
  // from the clipped sizes would shift the image slightly whenever part of it lies outside.
  const double ys = static_cast<double>(dySrc) / dyDst;
  const double xs = static_cast<double>(dxSrc) / dxDst;

  // Clipping is done in 64 bits, because sums such as xDst + dxDst can exceed 32.
  int64_t X = xDst, Y = yDst, DX = dxDst, DY = dyDst, SX = xSrc, SY = ySrc, SDX = dxSrc,
          SDY = dySrc;
  // What is cut off the destination is cut off the source in proportion. With yDst = -10, dyDst =
  // 100 and dySrc = 50 the scale is 0.5: row 0 becomes the first row, 90 rows remain, and the
  // source starts 5 rows later with 45 left.
  if (Y < 0) {
    const int64_t k = -Y;
    Y = 0;
    DY -= k;
    const int64_t m = Round(k * ys);
    SY += m;
    SDY -= m;
  }
  if (X < 0) {
    const int64_t k = -X;
    X = 0;
    DX -= k;
    const int64_t m = Round(k * xs);
    SX += m;
    SDX -= m;
  }
  // At the far edge only the extents shrink. With H = 100, Y = 80, DY = 50 and a scale of 2, 30
  // rows fall away, 20 remain and the source loses 60 rows.
  if (Y + DY > H) {
    const int64_t e = Y + DY - H;
    DY = H - Y;
    SDY -= Trunc(e * ys);
  }
  if (X + DX > W) {
    const int64_t e = X + DX - W;
    DX = W - X;
    SDX -= Trunc(e * xs);
  }
  // Extents that clipping has made negative, or that were passed negative, become 0 here and end
  // the render below; negative sizes do not mirror the image.
  xDst = Clamp64(X, 0, W - 1);
  yDst = Clamp64(Y, 0, H - 1);
  dxDst = Clamp64(DX, 0, W);
  dyDst = Clamp64(DY, 0, H);
  xSrc = Clamp64(SX, 0, SW - 1);
  ySrc = Clamp64(SY, 0, SH - 1);
  dxSrc = Clamp64(SDX, 0, SW);
  dySrc = Clamp64(SDY, 0, SH);
  if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0) return true;

  // An alpha channel of another size than the pixels (set from outside) is
  // not read: its rows would not cover the span.
  const bool hasAlpha = HasAlphaChannel() && AlphaChannelOpt()->Width() == SW &&
                        AlphaChannelOpt()->Height() == SH;
  // Sizes are compared after clipping, and equal ones need no resampling whatever the filter.
  if (Filter != rfNone && (dxDst != dxSrc || dyDst != dySrc)) {
    // When the resampled rectangle would only be copied 1:1 into the whole
    // destination rectangle, it is resampled straight into the destination's
    // rows from the source's rows in place: the same bytes without a copy of
    // either rectangle.
    const bool plainCopy =
        PixelFormat() == kq24RGB && !IsVirtual() && Location() != kqFile &&
        !(EnableAlpha && hasAlpha) && Transparency >= 255 && !(Opacity < 1) &&
        !EnableChannelOffset() && Contrast() == 0 && RenderOperation == kqlNormal &&
        BlackValue() == 0 && WhiteValue() == 0 && ResamplesRowsInPlace(Filter) &&
        (dxSrc > 1 || dySrc > 1) && int64_t{xSrc} + dxSrc <= SW && int64_t{ySrc} + dySrc <= SH &&
        !ABitmap->IsVirtual() && ABitmap->Location() != kqFile &&
        (!UpdRect || (UpdRect->Left <= xDst && UpdRect->Top <= yDst &&
                      UpdRect->Right >= xDst + dxDst - 1 && UpdRect->Bottom >= yDst + dyDst - 1));
    // A false result is no error here: nothing has been written, and the render goes on through
    // the copy.
    if (plainCopy &&
        ResampleInPlace(this, ABitmap, ABitmapScanline, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc,
                        dySrc, Filter))
      return true;
    std::unique_ptr<TKQBitmap> tmp = ResampledRect(this, xSrc, ySrc, dxSrc, dySrc, dxDst, dyDst,
                                                   EnableAlpha && hasAlpha, Filter);
    if (!tmp) return false;
    // The caller's lookup tables refer to the original source and would be wrong for the resampled
    // one, so local ones are passed and the caller's stay as they were. rfNone stops the inner
    // call from resampling again.
    int32_t* tx = nullptr;
    int32_t* ty = nullptr;
    return tmp->RenderToTKQBitmap(ABitmap, ABitmapScanline, tx, ty, UpdRect, xDst, yDst, dxDst, dyDst, 0,
                           0, dxDst, dyDst, EnableAlpha, SolidBackground, Transparency, rfNone,
                           true, RenderOperation, Opacity);
  }

  // Out-of-range arguments give weights outside 0..255, which would wrap.
  const int32_t trans = std::clamp(Transparency, 0, 255);
  const double opacity = std::isnan(Opacity) ? 0.0 : std::clamp(Opacity, 0.0, 1.0);

  const int32_t xEnd = std::min(xDst + dxDst - 1, W - 1);
  const int32_t yEnd = std::min(yDst + dyDst - 1, H - 1);
  int32_t l = -2147483646, t = -2147483646, r = 2147483646, b = 2147483646;
  if (UpdRect) {
    l = UpdRect->Left;
    t = UpdRect->Top;
    r = UpdRect->Right;
    b = UpdRect->Bottom;
  }
  // UpdRect is in destination coordinates with its right and bottom edges included. The area drawn
  // is what it has in common with the clipped destination rectangle.
  l = std::clamp(std::max(l, xDst), 0, W - 1);
  r = std::clamp(std::min(r, xEnd), 0, W - 1);
  t = std::clamp(std::max(t, yDst), 0, H - 1);
  b = std::clamp(std::min(b, yEnd), 0, H - 1);
  // A caller's table is indexed from yDst. Trailing rows whose entry lies past the source are
  // dropped from the area: with SH = 50 and final entries 49, 50, 51 the last two rows are not
  // drawn. Columns are handled the same way below.
  if (YLUT)
    while (b >= t && YLUT[b - yDst] >= SH) --b;
  if (XLUT)
    while (r >= l && XLUT[r - xDst] >= SW) --r;
  if (l > r || t > b) return true;

  // A channel marked Full is treated as opaque throughout, so its rows are not read and the faster
  // opaque paths stay open.
  const bool alphaInUse = EnableAlpha && hasAlpha && !AlphaChannelOpt()->Full();
  const bool opaque = Transparency >= 255 && !(Opacity < 1) && !alphaInUse;

  // Destination rows. Rows of a file-held destination are mapped one by one
  // for this call only: they cannot be handed back.
  TTable<uint8_t*> ownRows;
  uint8_t** rows = ABitmapScanline;
  std::vector<int32_t> mappedRows;
  const bool fileDest = ABitmap->Location() == kqFile && !ABitmap->IsVirtual();
  // Declared after the row list and ownRows, so it is destroyed before them and still finds the
  // list when returning rows, on every way out.
  struct TUnmap {
    TKQBitmap* bmp;
    std::vector<int32_t>* list;
    ~TUnmap() {
      // A failed write back is remembered by the store and reported by
      // the end of the work (WriteBackRows); every row still goes back.
      for (int32_t row : *list) {
        // An exception leaving a destructor would end the program, and it would also keep the
        // remaining rows from being returned.
        try {
          bmp->FreeRow(row);
        } catch (const EStreamError&) {
        }
      }
    }
  } unmap{ABitmap, &mappedRows};
  if (!rows) {
    // One entry for every destination row, since the table is indexed by absolute row number.
    if (!ownRows.allocate(H)) return false;
    rows = ownRows.get();
    if (fileDest) {
      // Only the rows to be drawn are mapped, so the other entries stay unfilled. Each mapped row
      // is listed at once, so rows obtained before a later failure are still returned.
      for (int32_t y = t; y <= b; ++y) {
        rows[y] = static_cast<uint8_t*>(ABitmap->GetRow(y));
        mappedRows.push_back(y);
      }
    } else {
      // All rows are filled in, not just t..b, because the table may be handed back and used again
      // for another area.
      for (int32_t y = 0; y < H; ++y) rows[y] = static_cast<uint8_t*>(ABitmap->GetScanline(y));
    }
  }

  // Steps in units of 1/16384, so 16384 means 1:1. Truncation lets a source that is larger by less
  // than that fraction count as 1:1 too: 20001 columns onto 20000 give 16384.
  const int32_t ystep = TruncInt(static_cast<double>(dySrc) / dyDst * 16384);
  const int32_t xstep = TruncInt(static_cast<double>(dxSrc) / dxDst * 16384);
  const bool virtualSrc = IsVirtual();

  auto handBack = [&]() {
    // The row table goes to the caller only when it asked to keep tables and brought none.
    // Otherwise ownRows releases it on return.
    if (!FreeTables && !ABitmapScanline && !fileDest) ABitmapScanline = ownRows.release();
  };

  bool whole = true;  // every row asked for was drawn
  if (xstep == 16384 && ystep == 16384 && PixelFormat() == kq24RGB && !virtualSrc &&
      Transparency >= 255 && !(Opacity < 1) && !alphaInUse && !EnableChannelOffset() &&
      Contrast() == 0 && RenderOperation == kqlNormal && BlackValue() == 0 && WhiteValue() == 0) {
    // 1:1 without adjustments: row spans copied; past the source's last
    // column or row the last one repeats, as the tables would give.
    try {
      const int64_t n = r - l + 1;
      const int64_t sx0 = int64_t{l} - xDst + xSrc;
      // Counts the columns the source can still supply. With SW = 100, sx0 = 90 and n = 20 it is
      // 10: ten pixels are copied, and column 99 fills the other ten.
      const int64_t inside = std::clamp<int64_t>(SW - sx0, 0, n);
      for (int32_t y = t; y <= b; ++y) {
        auto* d = reinterpret_cast<TRGB*>(rows[y]);
        const int32_t sy =
            static_cast<int32_t>(std::min<int64_t>(int64_t{y} - yDst + ySrc, SH - 1));
        const auto* s = static_cast<const TRGB*>(GetScanline(sy));
        if (!d || !s) {
          whole = false;
          continue;
        }
        d += l;
        if (inside > 0) std::memcpy(d, s + sx0, static_cast<size_t>(inside) * sizeof(TRGB));
        for (int64_t i = inside; i < n; ++i) d[i] = s[SW - 1];
      }
    } catch (...) {
      // Rows copied before the exception stay, and the row table is still handed back below.
      whole = false;
    }
    // No column or row tables are built on this path, so XLUT and YLUT stay as they were passed.
    handBack();
    return whole;
  }

  // Lookup tables: built over the whole clipped destination rectangle so a
  // table handed back reads like a table passed in.
  TTable<int32_t> ownX, ownY;
  // Hold corrected copies, so a caller's table is not changed. They live at this level because the
  // job points into them.
  std::vector<int32_t> fixedX, fixedY;
  const int32_t* xt;
  const int32_t* yt;
  if (XLUT) {
    xt = XLUT + (l - xDst);
  } else {
    // Covers xDst..xEnd although only l..r is drawn now, since a later call may pass the table
    // back with another UpdRect. Example: 50 source columns onto 100 with xDst = 10 and xSrc = 0
    // give x = 13 the entry trunc(3 * 0.5) = 1.
    if (!ownX.allocate(xEnd - xDst + 1)) return false;
    for (int32_t x = xDst; x <= xEnd; ++x)
      ownX.get()[x - xDst] = std::clamp(TruncInt((x - xDst) * xs + xSrc), 0, SW - 1);
    xt = ownX.get() + (l - xDst);
  }
  if (YLUT) {
    yt = YLUT + (t - yDst);
  } else {
    if (!ownY.allocate(yEnd - yDst + 1)) return false;
    for (int32_t y = yDst; y <= yEnd; ++y)
      ownY.get()[y - yDst] = std::clamp(TruncInt((y - yDst) * ys + ySrc), 0, SH - 1);
    yt = ownY.get() + (t - yDst);
  }
  // Entries of a caller's table that point outside the source are limited
  // to it rather than read past the rows.
  if (XLUT && std::any_of(xt, xt + (r - l + 1), [&](int32_t v) { return v < 0 || v >= SW; })) {
    fixedX.assign(xt, xt + (r - l + 1));
    for (int32_t& v : fixedX) v = std::clamp(v, 0, SW - 1);
    xt = fixedX.data();
  }
  if (YLUT && std::any_of(yt, yt + (b - t + 1), [&](int32_t v) { return v < 0 || v >= SH; })) {
    fixedY.assign(yt, yt + (b - t + 1));
    for (int32_t& v : fixedY) v = std::clamp(v, 0, SH - 1);
    yt = fixedY.data();
  }

  TRenderJob j;
  j.src = this;
  j.alphaBmp = alphaInUse ? AlphaChannelOpt() : nullptr;
  j.rows = rows;
  j.dstRowBytes = ABitmap->RowLen();
  j.xt = xt;
  j.yt = yt;
  j.l = l;
  j.t = t;
  j.r = r;
  j.b = b;
  j.solid = SolidBackground;
  j.op = RenderOperation;
  j.alphaVariant = !opaque;
  j.alphaInUse = alphaInUse;
  j.transparency = trans;
  j.opacity = opacity;
  // Transparency caps alpha, it does not scale it; opacity then multiplies. At opacity 0.5, alpha
  // 200 gives 100 with transparency 255, but min(128, 200) * 0.5 = 64 with transparency 128.
  for (int a = 0; a < 256; ++a)
    j.weight[a] = static_cast<uint8_t>(std::clamp(TruncInt(opacity * std::min(trans, a)), 0, 255));
  // Without a usable alpha channel every pixel counts as opaque: its weight
  // is the one of alpha 255, so opacity counts once, as it does over an
  // alpha channel (a layer at half opacity shows half, with or without one).
  j.constW = j.weight[255];
  // An empty mask counts as no mask, so the adjustments then apply everywhere.
  if (TKQMask* m = AdjustmentsMaskOpt(); m && !m->IsEmpty()) j.mask = m;
  if (PixelFormat() == kqCMYK && GlobalSettings().ApplyColorProfileOnRendering() && fColorProfile &&
      fColorProfile->IsValid()) {
    j.profile = fColorProfile.get();
    j.renderProfile = RenderColorProfile();
  }

  try {
    const TAdjust adj(this);
    // Tested before the pixel format, because a virtual source draws through its provider or
    // handler whatever format it reports.
    if (virtualSrc) {
      RenderVirtualSource(j, W, H, adj);
    } else if (PixelFormat() == kq8p) {
      RenderPalette(j);
    } else {
      const TFormatRule rule = RuleFor(this, j);
      // A format without a fetch routine draws nothing and still returns true.
      if (rule.fetch) RenderRows(j, rule, adj);
    }
  } catch (...) {
    // A failing provider or pixel handler ends the render; what was drawn stays.
    j.missed = true;
  }

  // Tables built here become the caller's to release, and can be passed in again for the same
  // geometry. Tables the caller passed in are left alone, whatever FreeTables says.
  if (!FreeTables) {
    if (!XLUT) XLUT = ownX.release();
    if (!YLUT) YLUT = ownY.release();
    handBack();
  }
  return !j.missed;
}

// ---------------------------------------------------------------- adjustments mask, profiles

TKQMask* TKQBitmap::AdjustmentsMask() {
  // Created on first use, so the result is never null. The renderer asks through
  // AdjustmentsMaskOpt instead, to avoid creating a mask merely by looking.
  if (!fAdjustmentsMask) fAdjustmentsMask = std::make_shared<TKQMask>();
  return fAdjustmentsMask.get();
}

// Never returns null: asking creates an empty profile. Code that just wants to know whether there
// is one tests fColorProfile.
TKQICC* TKQBitmap::ColorProfile() {
  if (!fColorProfile) fColorProfile = std::make_shared<TKQICC>();
  return fColorProfile.get();
}

namespace {
// The bytes travel with the pixels even where the engine cannot open them.
bool ProfileTravels(const TKQICC* Profile) {
  return Profile && (Profile->IsValid() || !Profile->Raw().empty());
}
}  // namespace

// Ends with the same profile as the source: where that has none worth carrying, an existing
// profile here is emptied, not kept.
void TKQBitmap::CopyColorProfileFrom(const TKQBitmap* Source) {
  if (Source && ProfileTravels(Source->fColorProfile.get()))
    ColorProfile()->Assign(Source->fColorProfile.get());
  else
    ClearColorProfile();
}

// Takes over the contents without copying and cannot throw. Afterwards Profile holds what this
// bitmap had before, or null if it had no profile object; a profile not worth carrying is left
// with the caller.
void TKQBitmap::TakeColorProfile(std::shared_ptr<TKQICC>& Profile) noexcept {
  if (!ProfileTravels(Profile.get()))
    ClearColorProfile();
  else if (fColorProfile)
    fColorProfile->Swap(*Profile);  // the object others may point to stays
  else
    fColorProfile.swap(Profile);
}

// Empties the object but keeps it, so pointers obtained from ColorProfile() stay valid.
void TKQBitmap::ClearColorProfile() {
  if (fColorProfile) fColorProfile->Clear();
}

// The target of the CMYK conversion defaults to the built-in sRGB profile, loaded on first use.
TKQICC* TKQBitmap::RenderColorProfile() {
  if (!fRenderColorProfile) {
    fRenderColorProfile = std::make_shared<TKQICC>();
    fRenderColorProfile->LoadBuiltinSRGB();
  }
  return fRenderColorProfile.get();
}

// ---------------------------------------------------------------- wrappers

void TKQBitmap::RenderToTBitmap(TBitmap* ABitmap, uint8_t**& ABitmapScanline, int32_t*& XLUT,
                                int32_t*& YLUT, const TRect* UpdRect, int32_t xDst, int32_t yDst,
                                int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
                                int32_t dxSrc, int32_t dySrc, bool EnableAlpha,
                                bool SolidBackground, int32_t Transparency, TResampleFilter Filter,
                                bool FreeTables, TKQRenderOperation RenderOperation,
                                double Opacity) {
  if (!ABitmap) return;
  TKQBitmap wrap;
  wrap.EncapsulateTBitmap(ABitmap, false);
  // The result is dropped, so callers of this wrapper do not learn of rows left out. A bitmap that
  // is not seen as kq24RGB is left unchanged.
  RenderToTKQBitmap(&wrap, ABitmapScanline, XLUT, YLUT, UpdRect, xDst, yDst, dxDst, dyDst, xSrc,
                    ySrc, dxSrc, dySrc, EnableAlpha, SolidBackground, Transparency, Filter,
                    FreeTables, RenderOperation, Opacity);
}

bool TKQBitmap::RenderToTKQBitmapEx(TKQBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                                    int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                                    int32_t dySrc, bool bEnableAlpha, int32_t Transparency,
                                    TResampleFilter Filter, TKQRenderOperation RenderOperation,
                                    double Opacity) {
  // With no tables passed and FreeTables true, these stay null after the call and nothing has to
  // be released here.
  uint8_t** rows = nullptr;
  int32_t* xt = nullptr;
  int32_t* yt = nullptr;
  return RenderToTKQBitmap(Dest, rows, xt, yt, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc,
                    bEnableAlpha, false, Transparency, Filter, true, RenderOperation, Opacity);
}

void TKQBitmap::RenderToTBitmapEx(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                                  int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                                  int32_t dySrc, bool bEnableAlpha, int32_t Transparency,
                                  TResampleFilter Filter, TKQRenderOperation RenderOperation,
                                  double Opacity) {
  if (!Dest) return;
  TKQBitmap wrap;
  wrap.EncapsulateTBitmap(Dest, false);
  RenderToTKQBitmapEx(&wrap, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, bEnableAlpha,
                      Transparency, Filter, RenderOperation, Opacity);
}

void TKQBitmap::RenderToTBitmapEx(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                                  int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                                  int32_t dySrc, int32_t Transparency, TResampleFilter Filter,
                                  TKQRenderOperation RenderOperation, double Opacity) {
  RenderToTBitmapEx(Dest, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, Transparency,
                    Filter, RenderOperation, Opacity);
}

void TKQBitmap::RenderToCanvasWithAlpha(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                                        int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                                        int32_t dySrc, int32_t Transparency, TResampleFilter Filter,
                                        TKQRenderOperation RenderOperation, double Opacity) {
  if (!Dest || dxDst <= 0 || dyDst <= 0) return;
  // What lies under the area is read back, rendered onto and copied out.
  TBitmap work;
  work.SetPixelFormat(pf24bit);
  work.SetSize(dxDst, dyDst);
  TCanvas wc(&work);
  BitBlt(wc, 0, 0, dxDst, dyDst, Dest, xDst, yDst, SRCCOPY);
  {
    // The inner block ends the wrapper's life before work is copied to the canvas.
    TKQBitmap wrap;
    wrap.EncapsulateTBitmap(&work, false);
    RenderToTKQBitmapEx(&wrap, 0, 0, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, true, Transparency,
                        Filter, RenderOperation, Opacity);
  }
  // Copies the whole rectangle, including pixels the render did not touch; those carry what was
  // read from the canvas.
  BitBlt(*Dest, xDst, yDst, dxDst, dyDst, &wc, 0, 0, SRCCOPY);
}

void TKQBitmap::DrawToCanvasWithAlpha(TCanvas* DestCanvas, int32_t xDst, int32_t yDst,
                                      int32_t Transparency, double Opacity) {
  RenderToCanvasWithAlpha(DestCanvas, xDst, yDst, Width(), Height(), 0, 0, Width(), Height(),
                          Transparency, rfNone, kqlNormal, Opacity);
}

void TKQBitmap::DrawToTKQBitmap(TKQBitmap* Dest, int32_t XDest, int32_t YDest) {
  RenderToTKQBitmapEx(Dest, XDest, YDest, Width(), Height(), 0, 0, Width(), Height(), true, 255,
                      rfNone, kqlNormal, 1);
}

void TKQBitmap::DrawToTKQBitmap(TKQBitmap* Dest, int32_t XDest, int32_t YDest,
                                const TKQRectangle& SrcRect) {
  if (SrcRect.width == 0 || SrcRect.height == 0) return;
  const int32_t w = std::min(Width(), SrcRect.width), h = std::min(Height(), SrcRect.height);
  RenderToTKQBitmapEx(Dest, XDest, YDest, w, h, SrcRect.x, SrcRect.y, w, h, true, 255, rfNone,
                      kqlNormal, 1);
}

void TKQBitmap::DrawToTKQBitmap(TKQBitmap* Dest, const TKQRectangle& DestRect,
                                const TKQRectangle& SrcRect, TResampleFilter Filter) {
  if (DestRect.width == 0 || DestRect.height == 0 || SrcRect.width == 0 || SrcRect.height == 0)
    return;
  // Limits the source to what lies right of and below its start: with a width of 100, x = 90 and a
  // width of 20 only 10 columns remain, and they are stretched over the full destination. A start
  // past the image gives a negative size, which draws nothing.
  const int32_t sw = std::min(SrcRect.width, Width() - SrcRect.x);
  const int32_t sh = std::min(SrcRect.height, Height() - SrcRect.y);
  RenderToTKQBitmapEx(Dest, DestRect.x, DestRect.y, DestRect.width, DestRect.height, SrcRect.x,
                      SrcRect.y, sw, sh, true, 255, Filter, kqlNormal, 1);
}

// ---------------------------------------------------------------- printing

void TKQBitmap::RenderToCanvas(TCanvas* DestCanvas, int32_t xDst, int32_t yDst, int32_t dxDst,
                               int32_t dyDst, TResampleFilter Filter, double Gamma) {
  static const std::string kLog = "TKQBitmap.RenderToCanvas: ";
  WritePrintLog(kLog + "begin");
  // Writes the closing log line on every way out, including the early returns.
  struct TEndLine {
    ~TEndLine() { WritePrintLog("TKQBitmap.RenderToCanvas: end"); }
  } endLine;
  if (!DestCanvas || Width() <= 0 || Height() <= 0 || dxDst <= 0 || dyDst <= 0) return;
  TKQAccessGuard access(this, TKQDataAccess{kqdRead});
  if (Filter == rfNone) {
    WritePrintLog(kLog + "filter=none, gamma=1, gamma=0");
    // The whole image as a packed bitmap, stretched sample by sample.
    std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(this, 0, 0, 0, 0, 200, 200);
    if (dib.empty()) return;
    // Gamma values of 1 and 0 both mean no correction.
    if (Gamma != 1 && Gamma != 0)
      KQGammaCorrectDIB(dib.data(), static_cast<int64_t>(dib.size()), Gamma);
    WritePrintLog(kLog + "calling _DIBDrawTo");
    KQStretchDrawDIB(DestCanvas, dib.data(), static_cast<int64_t>(dib.size()),
                     TKQRectangle{xDst, yDst, dxDst, dyDst}, TKQRectangle{0, 0, Width(), Height()});
    return;
  }
  // Bytes per row at 24 bits, rounded up to the alignment: 5 pixels at 32-bit alignment are 120
  // bits, rounded to 128, so 16 bytes. The figure serves to choose the strip height, even when the
  // scaled image has another format.
  const int64_t rowBytes =
      ((int64_t{dxDst} * 24 + BitAlignment() - 1) / BitAlignment()) * BitAlignment() / 8;
  const int32_t n = KQPrintStripHeight(rowBytes, dyDst, MinFileSize());
  WritePrintLog(kLog + "stripHeight=" + std::to_string(n));
  WritePrintLog(kLog + "allocating " + std::to_string(dxDst) + "x" + std::to_string(dyDst));

  auto tmp = std::make_unique<TKQBitmap>();
  const TKQPixelFormat pf = PixelFormat();
  if (pf == kq1g) {
    const bool project = Filter == rfProjectBW || Filter == rfProjectWB;
    if (!tmp->Allocate(dxDst, dyDst, project ? kq1g : kq24RGB)) return;
    WritePrintLog(kLog + "_Resample1BitEx");
    KQResampleBilevel(this, tmp.get(), Filter);
  } else if (pf == kq24RGB) {
    if (!tmp->Allocate(dxDst, dyDst, kq24RGB)) return;
    WritePrintLog(kLog + "_ResampleEx");
    KQResampleFiltered(this, tmp.get(), nullptr, nullptr, nullptr, Filter);
  } else {
    // Other formats keep their format and are scaled by nearest neighbour; the filter asked for
    // has no influence on them.
    if (!tmp->Allocate(dxDst, dyDst, pf)) return;
    CopyPaletteTo(tmp.get());
    WritePrintLog(kLog + "_KQBmpStretchEx");
    KQStretchNearest(this, tmp.get(), nullptr, nullptr);
  }
  DestCanvas->SetCopyMode(SRCCOPY);
  // Gamma applies to 24-bit results alone; one-bit and other formats are printed without it.
  if (tmp->PixelFormat() == kq24RGB && Gamma != 1 && Gamma > 0) {
    WritePrintLog(kLog + "gamma");
    KQGammaCorrect24(tmp.get(), Gamma);
  }
  int32_t strip = n, s = 0, y = yDst;
  // The next height is worked out before s advances, so it subtracts both the strip just printed
  // and those before it. With 100 rows and strips of 40 the loop prints 40, 40 and 20, then gets 0
  // and stops.
  while (s < dyDst && strip > 0) {
    WritePrintLog(kLog + "PrintPict y=" + std::to_string(s));
    KQPrintBitmapStrip(DestCanvas, xDst, y, strip, tmp->Width(), s, tmp.get());
    const int32_t old = strip;
    strip = std::min(dyDst - strip - s, strip);
    s += old;
    y += old;
  }
}

void TKQBitmap::DrawToCanvas(TCanvas* DestCanvas, int32_t xDst, int32_t yDst) {
  RenderToCanvas(DestCanvas, xDst, yDst, Width(), Height(), rfNone, 0);
}
