// The library's own pixel-format conversion with palette and dither
// choices: the processing component's ConvertTo and the imaging
// component's format converter both use it.

#include "convert/format_converter.h"

#include <unordered_map>

#include "convert/bilevel.h"
#include "convert/pixel_convert.h"
#include "convert/quantizer.h"
#include "core/color_helpers.h"

namespace {

// The fixed palette of a palette type; empty for the median cut, which
// comes from the image.
std::vector<TRGB> FixedPalette(TKQPaletteType t) {
  std::vector<TRGB> p;
  // Entries are written blue, green, red, with red varying fastest: cube(2, 2, 2) starts with
  // black, pure red, pure green. Dividing by the level count less one puts both 0 and 255 on each
  // axis, so four levels are 0, 85, 170 and 255; a count of 1 would divide by zero.
  auto cube = [&](int32_t nr, int32_t ng, int32_t nb) {
    for (int32_t b = 0; b < nb; ++b)
      for (int32_t g = 0; g < ng; ++g)
        for (int32_t r = 0; r < nr; ++r)
          p.push_back(TRGB{static_cast<uint8_t>(b * 255 / (nb - 1)),
                           static_cast<uint8_t>(g * 255 / (ng - 1)),
                           static_cast<uint8_t>(r * 255 / (nr - 1))});
  };
  auto grey = [&](int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      const auto v = static_cast<uint8_t>(i * 255 / (n - 1));
      p.push_back(TRGB{v, v, v});
    }
  };
  switch (t) {
    case kqptFixedBW:
      grey(2);
      break;
    case kqptFixedHalftone8:
      cube(2, 2, 2);
      break;
    case kqptFixedHalftone27:
      cube(3, 3, 3);
      break;
    case kqptFixedHalftone64:
      cube(4, 4, 4);
      break;
    case kqptFixedHalftone125:
      cube(5, 5, 5);
      break;
    case kqptFixedHalftone216:
      cube(6, 6, 6);
      break;
    case kqptFixedHalftone252:
      cube(6, 7, 6);
      break;
    case kqptFixedHalftone256:
      cube(8, 8, 4);
      break;
    case kqptFixedGray4:
      grey(4);
      break;
    case kqptFixedGray16:
      grey(16);
      break;
    case kqptFixedGray256:
      grey(256);
      break;
    // The median cut leaves the palette empty, and KQConvertFormat takes that as the sign to build
    // one from the image.
    default:
      break;
  }
  return p;
}

}  // namespace

bool KQCanConvertFormat(TKQPixelFormat pf, TKQPaletteType pt, TKQDitherType dt) {
  if (pt < kqptMedianCut || pt > kqptFixedGray256 || dt < kqdtSolid || dt > kqdtErrorDiffusion)
    return false;
  switch (pf) {
    case kq8g:
    case kq16g:
    case kq24RGB:
    case kqCMYK:
    case kq48RGB:
      return true;  // no palette: palette and dither do not apply
    case kq1g:
      return (pt == kqptMedianCut || pt == kqptFixedBW) &&
             (dt == kqdtSolid || dt == kqdtOrdered8x8 || dt == kqdtErrorDiffusion);
    // Any palette type will do here, but MapToPalette knows just plain nearest-colour mapping and
    // error diffusion, so ordered and spiral patterns are refused.
    case kq8p:
      return dt == kqdtSolid || dt == kqdtErrorDiffusion;
    default:
      return false;
  }
}

namespace {

// Dest (kq8p) from Source (kq24RGB) on Palette: nearest colours, with
// Floyd-Steinberg error diffusion when Diffuse.
void MapToPalette(TKQBitmap* Source, TKQBitmap* Dest, const std::vector<TRGB>& Palette,
                  bool Diffuse) {
  const int32_t w = Source->Width(), h = Source->Height(), n = static_cast<int32_t>(Palette.size());
  Dest->Allocate(w, h, kq8p);
  for (int32_t i = 0; i < 256; ++i) Dest->SetPalette(i, i < n ? Palette[i] : TRGB{0, 0, 0});
  Dest->SetPaletteUsed(n);
  // The palette is searched once per distinct colour; repeats come from this table. A byte holds
  // the index because the palette has at most 256 entries.
  std::unordered_map<uint32_t, uint8_t> cache;
  auto nearest = [&](TRGB c) {
    const uint32_t key = c.b | (c.g << 8) | (c.r << 16);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const auto idx = static_cast<uint8_t>(KQNearestPaletteIndex(Palette.data(), n, c));
    cache.emplace(key, idx);
    return idx;
  };
  // Diffused error is added to these row copies, so the pixels of Source stay as they are. Two
  // rows suffice because error goes no further than the row below.
  std::vector<TRGB> cur(static_cast<size_t>(w)), next(static_cast<size_t>(w));
  if (h > 0) std::copy_n(static_cast<const TRGB*>(Source->GetScanline(0)), w, cur.data());
  for (int32_t y = 0; y < h; ++y) {
    if (y + 1 < h)
      std::copy_n(static_cast<const TRGB*>(Source->GetScanline(y + 1)), w, next.data());
    auto* d = static_cast<uint8_t*>(Dest->GetScanline(y));
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t idx = nearest(cur[x]);
      d[x] = idx;
      if (!Diffuse) continue;
      const TRGB pc = Palette[idx];
      const int32_t err[3] = {cur[x].r - pc.r, cur[x].g - pc.g, cur[x].b - pc.b};
      // The shares 7, 3, 5 and 1 add up to 16 sixteenths. Each division drops its fraction: an
      // error of 10 hands on 4, 1, 3 and 0.
      auto spread = [&](TRGB& t, int32_t num) {
        KQAddClampByte(t.r, err[0] * num / 16);
        KQAddClampByte(t.g, err[1] * num / 16);
        KQAddClampByte(t.b, err[2] * num / 16);
      };
      if (x + 1 < w) spread(cur[x + 1], 7);
      if (y + 1 < h) {
        if (x >= 1) spread(next[x - 1], 3);
        spread(next[x], 5);
        if (x + 1 < w) spread(next[x + 1], 1);
      }
    }
    // The row below, already carrying its share of error, becomes the current one; the other
    // buffer is refilled before it is read again.
    cur.swap(next);
  }
}

}  // namespace

// Bilevel images are made straight from Source; the other formats go through a working copy whose
// format can change without touching Source. KQCanConvertFormat is not consulted here: for kq1g,
// pt is not read and a dither other than the two tested ends at the fixed threshold.
std::unique_ptr<TKQBitmap> KQConvertFormat(TKQBitmap* Source, TKQPixelFormat pf, TKQPaletteType pt,
                                           TKQDitherType dt, TProgressRec* progress) {
  auto out = std::make_unique<TKQBitmap>();
  out->SetLocation(kqMemory);
  if (pf == kq1g) {
    if (!out->Allocate(Source->Width(), Source->Height(), kq1g)) return nullptr;
    const bool ok = dt == kqdtErrorDiffusion ? KQDiffuseToBilevel(Source, out.get(), progress)
                    : dt == kqdtOrdered8x8   ? KQOrderedToBilevel(Source, out.get())
                                           : KQThresholdToBilevel(Source, out.get(), 128, progress);
    return ok ? std::move(out) : nullptr;
  }
  TKQBitmap rgb;
  rgb.SetLocation(kqMemory);
  // A copy that could not be had whole is no result.
  if (!rgb.AssignImageWhole(Source)) return nullptr;
  if (pf != kq8p) {
    rgb.SetPixelFormat(pf);
    if (rgb.PixelFormat() != pf || !out->AssignImageWhole(&rgb)) return nullptr;
    return out;
  }
  // MapToPalette reads rows as TRGB, so the copy must be in this format before it is called.
  rgb.SetPixelFormat(kq24RGB);
  if (rgb.PixelFormat() != kq24RGB) return nullptr;
  std::vector<TRGB> palette = FixedPalette(pt);
  if (palette.empty()) {
    palette.assign(256, TRGB{0, 0, 0});
    TKQQuantizer q(&rgb, palette, 256);
    // Cut to the colours found, or the black filler entries would take part in the nearest-colour
    // search. With a count of 0 all 256 stay.
    if (q.ExactCount() > 0) palette.resize(static_cast<size_t>(q.ExactCount()));
  }
  MapToPalette(&rgb, out.get(), palette, dt == kqdtErrorDiffusion);
  return out;
}
