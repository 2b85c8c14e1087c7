#include "convert/resample_rows.h"

#include "base/numeric.h"
#include "core/cmyk_lab.h"
#include "core/color_helpers.h"
#include "core/thread_pool.h"

namespace kq_resample {

TRowAccess::TRowAccess(TKQBaseBitmap* b) : bmp_(b) {
  auto* kb = dynamic_cast<TKQBitmap*>(b);
  if (!kb || kb->IsVirtual() || kb->Location() == kqFile || kb->Height() <= 0) return;
  rows_.resize(static_cast<size_t>(kb->Height()));
  for (int32_t y = 0; y < kb->Height(); ++y) {
    rows_[static_cast<size_t>(y)] = static_cast<uint8_t*>(kb->GetScanline(y));
    if (!rows_[static_cast<size_t>(y)]) {
      rows_.clear();
      return;
    }
  }
  stable_ = true;
}

int32_t BandsFor(int32_t width, int32_t height, bool stable) {
  if (!stable) return 1;
  const int32_t n = KQThreadsForImage(width, height);
  return std::clamp(n, 1, std::max(1, height));
}

void RowTo24(const uint8_t* s, TKQPixelFormat pf, const TRGB* palette, int32_t w, uint8_t* d) {
  switch (pf) {
    case kq1g:
      for (int32_t x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = KQGetBit(s, x) ? 255 : 0;
      break;
    case kq8p:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        const TRGB c = palette ? palette[s[x]] : TRGB{s[x], s[x], s[x]};
        d[0] = c.b, d[1] = c.g, d[2] = c.r;
      }
      break;
    case kq8g:
      for (int32_t x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
      break;
    case kq16g:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        uint16_t v;
        std::memcpy(&v, s + 2 * x, 2);
        d[0] = d[1] = d[2] = static_cast<uint8_t>(v >> 8);
      }
      break;
    case kq24RGB:
      std::memcpy(d, s, static_cast<size_t>(w) * 3);
      break;
    case kq32f:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        float v;
        std::memcpy(&v, s + 4 * x, 4);
        // Out-of-range and NaN samples are clamped rather than wrapped.
        const double g = std::isnan(v) ? 0.0 : std::clamp(double(v) * 255.0, 0.0, 255.0);
        d[0] = d[1] = d[2] = static_cast<uint8_t>(Trunc(g));
      }
      break;
    case kqCMYK:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        TCMYK c;
        std::memcpy(&c, s + 4 * x, 4);
        const TRGB r = KQCMYKToRGBArithmetic(c);
        d[0] = r.b, d[1] = r.g, d[2] = r.r;
      }
      break;
    case kq48RGB:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        TRGB48 c;
        std::memcpy(&c, s + 6 * x, 6);
        d[0] = static_cast<uint8_t>(c.b >> 8), d[1] = static_cast<uint8_t>(c.g >> 8),
        d[2] = static_cast<uint8_t>(c.r >> 8);
      }
      break;
    case kqCIELab:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        TKQCIELab c;
        std::memcpy(&c, s + 3 * x, 3);
        const TRGB r = KQCIELabToRGB(c);
        d[0] = r.b, d[1] = r.g, d[2] = r.r;
      }
      break;
    case kq32RGB:
      for (int32_t x = 0; x < w; ++x, d += 3) std::memcpy(d, s + 4 * x, 3);
      break;
    default:
      std::memset(d, 0, static_cast<size_t>(w) * 3);
      break;
  }
}

std::unique_ptr<TKQBitmap> CopyAs24(TKQBaseBitmap* src) {
  const int32_t w = src->Width(), h = src->Height();
  if (w <= 0 || h <= 0 || src->PixelFormat() == kqnull) return nullptr;
  auto out = std::make_unique<TKQBitmap>();
  if (!out->Allocate(w, h, kq24RGB)) return nullptr;
  // A full table, so that any index byte finds an entry.
  std::vector<TRGB> palette(256, TRGB{0, 0, 0});
  if (src->PixelFormat() == kq8p && src->PaletteBuffer())
    std::copy_n(src->PaletteBuffer(), std::min(256, src->PaletteLength()), palette.begin());
  for (int32_t y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(src->GetScanline(y));
    auto* d = static_cast<uint8_t*>(out->GetScanline(y));
    if (!s || !d) return nullptr;
    RowTo24(s, src->PixelFormat(), palette.data(), w, d);
  }
  return out;
}

bool EnsureFormat(TKQBaseBitmap* b, TKQPixelFormat pf) {
  if (b->PixelFormat() == pf) return true;
  return b->Allocate(b->Width(), b->Height(), pf);
}

}  // namespace kq_resample
