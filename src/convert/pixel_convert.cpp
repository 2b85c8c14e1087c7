/*
 * Turns pixel rows of the different formats into RGB or grey, and reduces 24-bit images to a
 * palette. Whole-bitmap readers fetch a scanline and hand it to the row converter, which works on
 * plain memory; the grey reader takes single-channel formats directly and sends the rest through
 * RGB. The two colour reducers let TKQQuantizer fill a palette first, then map pixels row by row,
 * one in place and the other into an 8-bit image with error diffusion. The bit-depth converter
 * stands apart, working on packed rows with a quantizer and palette from its caller.
 */
#include "convert/pixel_convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "convert/quantizer.h"
#include "core/bitmap.h"
#include "base/numeric.h"
#include "core/cmyk_lab.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/settings.h"

namespace {

// The product is clamped to -1 .. 256 while still 64 bits wide, so narrowing to int32_t cannot
// wrap a large value; KQClampByte then brings the two ends to 0 and 255. Fractions are cut, not
// rounded: 0.5 gives 127.5 and so 127.
uint8_t FloatToByte(float v) {
  // Values outside 0..1 saturate instead of wrapping to the opposite end.
  return static_cast<uint8_t>(KQClampByte(
      static_cast<int32_t>(std::clamp<int64_t>(Trunc(static_cast<double>(v) * 255.0), -1, 256))));
}

// The coefficients act as percentages: when they add up to 100, white gives 25500 / 100 = 255.
// Other sums darken or brighten the result, and the clamp keeps it within a byte.
uint8_t Gray(const TKQGrayCoefs& k, uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>(KQClampByte((k.r * r + k.g * g + k.b * b) / 100));
}

// Index of the palette entry with the smallest squared distance, the first
// of equals; 0 for an empty palette.
int32_t NearestSquared(const TRGB* pal, int32_t n, int32_t r, int32_t g, int32_t b) {
  int32_t best = 0;
  // One more than the largest possible distance between byte colours, 3 * 255 * 255 = 195075, so
  // the first entry is accepted even when black is compared with white.
  int32_t bestD = 195076;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t dr = pal[i].r - r, dg = pal[i].g - g, db = pal[i].b - b;
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

TKQGrayCoefs KQCurrentGrayCoefs() {
  const TKQPictrelGlobalSettings& s = GlobalSettings();
  return TKQGrayCoefs{s.RedToGrayCoef(), s.GreenToGrayCoef(), s.BlueToGrayCoef()};
}

// A fresh reporter is built on each call, so RowsDone must be the running total and not an
// increment. The extra half unit keeps the last row, where RowsDone equals Height, just short of
// the full count.
void KQReportRowProgress(TProgressRec* Progress, int32_t RowsDone, int32_t Height) {
  if (!Progress) return;
  TKQProgressSteps reporter(Progress->Sender, Progress->fOnProgress, kqprEveryStep);
  reporter.SetUnits(Height + 0.5);
  reporter.Step(RowsDone);
}

// Dest must hold Width entries. An unsupported format still leaves defined contents, a black row,
// but returns false.
bool KQRowToRGB(const void* Source, TKQPixelFormat Format, const TRGB* Palette,
                int32_t PaletteCount, int32_t Width, TRGB* Dest) {
  const int32_t w = Width;
  auto grey = [](uint8_t v) { return TRGB{v, v, v}; };
  switch (Format) {
    case kq1g: {
      const auto* p = static_cast<const uint8_t*>(Source);
      for (int32_t x = 0; x < w; ++x) Dest[x] = KQGetBit(p, x) ? grey(255) : grey(0);
      break;
    }
    case kq8p: {
      const auto* p = static_cast<const uint8_t*>(Source);
      // Without a palette the count becomes 0, so every index fails the range test below and gives
      // black instead of reading through a null pointer.
      const int32_t n = Palette ? PaletteCount : 0;
      for (int32_t x = 0; x < w; ++x) Dest[x] = p[x] < n ? Palette[p[x]] : TRGB{0, 0, 0};
      break;
    }
    case kq8g: {
      const auto* p = static_cast<const uint8_t*>(Source);
      for (int32_t x = 0; x < w; ++x) Dest[x] = grey(p[x]);
      break;
    }
    case kq16g: {
      const auto* p = static_cast<const uint16_t*>(Source);
      for (int32_t x = 0; x < w; ++x) Dest[x] = grey(static_cast<uint8_t>(p[x] >> 8));
      // Keeping the high byte maps 65535 to 255 and 511 to 1; the low byte is dropped without
      // rounding.
      break;
    }
    case kq24RGB:
      std::memcpy(Dest, Source, static_cast<size_t>(w) * 3);
      break;
    case kq32f: {
      const auto* p = static_cast<const float*>(Source);
      for (int32_t x = 0; x < w; ++x) Dest[x] = grey(FloatToByte(p[x]));
      break;
    }
    case kqCMYK:
      CMYKRowToRGB(static_cast<const TCMYK*>(Source), Dest, w, nullptr);
      break;
    case kq48RGB: {
      const auto* p = static_cast<const TRGB48*>(Source);
      // TRGB is filled in the order blue, green, red, hence p[x].b first.
      for (int32_t x = 0; x < w; ++x)
        Dest[x] = TRGB{static_cast<uint8_t>(p[x].b >> 8), static_cast<uint8_t>(p[x].g >> 8),
                       static_cast<uint8_t>(p[x].r >> 8)};
      break;
    }
    case kqCIELab: {
      const auto* p = static_cast<const TKQCIELab*>(Source);
      for (int32_t x = 0; x < w; ++x) Dest[x] = KQCIELabToRGB(p[x]);
      break;
    }
    case kq32RGB: {
      const auto* p = static_cast<const uint8_t*>(Source);
      // The first three bytes of each four-byte pixel are already in TRGB order; the fourth is
      // ignored.
      for (int32_t x = 0; x < w; ++x, p += 4) Dest[x] = TRGB{p[0], p[1], p[2]};
      break;
    }
    default:
      std::memset(static_cast<void*>(Dest), 0, static_cast<size_t>(w) * 3);
      return false;
  }
  return true;
}

bool KQReadRowRGB(TKQBitmap* Bitmap, int32_t y, TRGB* Dest) {
  const void* row = Bitmap->GetScanline(y);
  if (!row || Bitmap->PixelFormat() == kqnull) return false;
  return KQRowToRGB(row, Bitmap->PixelFormat(), Bitmap->PaletteBuffer(), Bitmap->PaletteLength(),
                    Bitmap->Width(), Dest);
}

// Coefs matter only in the default branch. Formats with a single grey channel are read straight
// from the scanline, with no temporary RGB row.
bool KQReadRowGray(TKQBitmap* Bitmap, int32_t y, uint8_t* Dest, const TKQGrayCoefs& Coefs) {
  const int32_t w = Bitmap->Width();
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  switch (pf) {
    case kq8g: {
      const void* row = Bitmap->GetScanline(y);
      if (!row) return false;
      std::memcpy(Dest, row, static_cast<size_t>(w));
      return true;
    }
    case kq16g: {
      const auto* p = static_cast<const uint16_t*>(Bitmap->GetScanline(y));
      if (!p) return false;
      for (int32_t x = 0; x < w; ++x) Dest[x] = static_cast<uint8_t>(p[x] >> 8);
      return true;
    }
    case kq32f: {
      const auto* p = static_cast<const float*>(Bitmap->GetScanline(y));
      if (!p) return false;
      for (int32_t x = 0; x < w; ++x) Dest[x] = FloatToByte(p[x]);
      return true;
    }
    case kq1g: {
      const auto* p = static_cast<const uint8_t*>(Bitmap->GetScanline(y));
      if (!p) return false;
      for (int32_t x = 0; x < w; ++x) Dest[x] = KQGetBit(p, x) ? 255 : 0;
      return true;
    }
    default: {
      // Kept per thread and only ever enlarged, so reading an image row by row does not allocate
      // each time and threads do not share the buffer.
      thread_local std::vector<TRGB> rgb;
      if (rgb.size() < static_cast<size_t>(w)) rgb.resize(static_cast<size_t>(w));
      if (!KQReadRowRGB(Bitmap, y, rgb.data())) return false;
      for (int32_t x = 0; x < w; ++x) Dest[x] = Gray(Coefs, rgb[x].r, rgb[x].g, rgb[x].b);
      return true;
    }
  }
}

bool KQReduceColors(TKQBitmap* Bitmap, int32_t NumColors, std::span<TRGB> Palette,
                    TProgressRec* Progress) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB || NumColors < 1) return false;
  std::vector<TRGB> scratch;
  std::span<TRGB> pal = Palette;
  // The quantizer needs room for NumColors entries. A shorter or empty Palette is replaced by a
  // scratch one: with 16 colours and room for 4, all 16 are used for the pixels and the first 4
  // are copied out at the end.
  if (pal.size() < static_cast<size_t>(NumColors)) {
    scratch.assign(static_cast<size_t>(NumColors), TRGB{0, 0, 0});
    pal = scratch;
  }
  TKQQuantizer q(Bitmap, pal, NumColors);
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(Bitmap->GetScanline(y));
    if (!row) break;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = q.RGBIndex(row[x]);
      if (i >= 0 && i < NumColors) row[x] = pal[static_cast<size_t>(i)];
    }
    KQReportRowProgress(Progress, y + 1, h);
  }
  if (!Palette.empty() && pal.data() != Palette.data())
    std::copy_n(pal.begin(), std::min(Palette.size(), pal.size()), Palette.begin());
  return true;
}

// Source is only read: errors accumulate in copies of two rows. Dest is reallocated before the
// rows are processed, so a later failure can leave it partly filled.
bool KQDitherFloydSteinbergToPalette(TKQBitmap* Source, TKQBitmap* Dest, int32_t NumColors) {
  if (!Source || !Dest || Source == Dest || Source->PixelFormat() != kq24RGB || NumColors < 1 ||
      NumColors > 256)
    return false;
  const int32_t w = Source->Width(), h = Source->Height();
  if (w <= 0 || h <= 0) return false;
  // The quantizer below is built only to fill pal; pixels are then matched by a full search over
  // these entries. The limit of 256 colours lets each index fit one byte.
  std::vector<TRGB> pal(static_cast<size_t>(NumColors), TRGB{0, 0, 0});
  { TKQQuantizer q(Source, pal, NumColors); }
  if (!Dest->Allocate(w, h, kq8p)) return false;
  for (int32_t i = 0; i < NumColors; ++i) Dest->SetPalette(i, pal[static_cast<size_t>(i)]);
  Dest->SetPaletteUsed(NumColors);

  std::vector<TRGB> cur(static_cast<size_t>(w)), next(static_cast<size_t>(w));
  // A row that cannot be had (a file-held picture whose store failed) is a
  // failure, never a result made from the rows before it.
  auto load = [&](int32_t y, std::vector<TRGB>& buf) {
    const void* s = Source->GetScanline(y);
    if (s) std::memcpy(buf.data(), s, static_cast<size_t>(w) * 3);
    return s != nullptr;
  };
  if (!load(0, cur) || (h > 1 && !load(1, next))) return false;
  for (int32_t y = 0; y < h; ++y) {
    auto* out = static_cast<uint8_t*>(Dest->GetScanline(y));
    if (!out) return false;
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = cur[static_cast<size_t>(x)];
      const int32_t idx = NearestSquared(pal.data(), NumColors, c.r, c.g, c.b);
      out[x] = static_cast<uint8_t>(idx);
      const TRGB p = pal[static_cast<size_t>(idx)];
      // Red, green, blue in turn; C++ division truncates toward zero.
      auto spread = [&](int32_t d, uint8_t TRGB::*ch) {
        // An error of 10 sends 4 to the right, then 1, 3 and 0 to the row below; the 2 lost to
        // truncation are not carried on. Clamping at 0 and 255 also discards error.
        if (x + 1 < w) KQAddClampByte(cur[static_cast<size_t>(x + 1)].*ch, 7 * d / 16);
        if (y + 1 < h) {
          if (x >= 1) KQAddClampByte(next[static_cast<size_t>(x - 1)].*ch, 3 * d / 16);
          KQAddClampByte(next[static_cast<size_t>(x)].*ch, 5 * d / 16);
          if (x + 1 < w) KQAddClampByte(next[static_cast<size_t>(x + 1)].*ch, d / 16);
        }
      };
      spread(c.r - p.r, &TRGB::r);
      spread(c.g - p.g, &TRGB::g);
      spread(c.b - p.b, &TRGB::b);
    }
    // The row that has collected the errors becomes current. Its old buffer is refilled with row y
    // + 2, which must happen before the next pass adds errors to it.
    std::swap(cur, next);
    if (y + 2 < h && !load(y + 2, next)) return false;
  }
  return true;
}

// Returns the number of bytes in the converted row, or 0 for an unsupported pair, a null buffer or
// a missing quantizer.
int32_t KQConvertRowBitDepth(const uint8_t* Source, uint8_t* Dest, uint16_t SourceBits,
                             const TKQQuantizer* Quantizer, std::span<const TRGB> Palette,
                             uint16_t Width, uint16_t DestBits) {
  if (!Source || !Dest) return 0;
  const int32_t w = Width;
  auto entry = [&](int32_t i) {
    return i >= 0 && static_cast<size_t>(i) < Palette.size() ? Palette[static_cast<size_t>(i)]
                                                             : TRGB{0, 0, 0};
  };
  auto put24 = [&](int32_t x, TRGB c) { std::memcpy(Dest + static_cast<size_t>(x) * 3, &c, 3); };
  auto nibble = [](const uint8_t* p, int32_t x) {
    // Even pixels sit in the high half of a byte, odd ones in the low half.
    return (x & 1) ? (p[x >> 1] & 0x0F) : (p[x >> 1] >> 4);
  };
  auto orNibble = [&](int32_t x, int32_t v) {
    // Values are merged by OR, so Dest must be zeroed by the caller for conversions to 4 bits.
    Dest[x >> 1] |= static_cast<uint8_t>((x & 1) ? (v & 0x0F) : ((v & 0x0F) << 4));
  };
  auto index = [&](int32_t x) {
    TRGB c;
    std::memcpy(&c, Source + static_cast<size_t>(x) * 3, 3);
    // A result of -1 becomes entry 0, so a negative index is never stored.
    return std::max(Quantizer->RGBIndex(c), 0);
  };
  const int32_t bytes1 = (w + 7) / 8, bytes4 = (w + 1) / 2, bytes8 = w, bytes24 = 3 * w;
  // Both depths form one decimal key: 24 bits to 8 gives 24 * 100 + 8 = 2408.
  switch (SourceBits * 100 + DestBits) {
    case 101:
      std::memcpy(Dest, Source, static_cast<size_t>(bytes1));
      return bytes1;
    case 104:
      for (int32_t x = 0; x < w; ++x) orNibble(x, KQGetBit(Source, x) ? 1 : 0);
      return bytes4;
    case 108:
      for (int32_t x = 0; x < w; ++x) Dest[x] = KQGetBit(Source, x) ? 1 : 0;
      return bytes8;
    case 124:
      for (int32_t x = 0; x < w; ++x) put24(x, entry(KQGetBit(Source, x) ? 1 : 0));
      return bytes24;
    case 404:
      std::memcpy(Dest, Source, static_cast<size_t>(bytes4));
      return bytes4;
    case 408:
      for (int32_t x = 0; x < w; ++x) Dest[x] = static_cast<uint8_t>(nibble(Source, x));
      return bytes8;
    case 424:
      for (int32_t x = 0; x < w; ++x) put24(x, entry(nibble(Source, x)));
      return bytes24;
    case 801:
      // KQSetBit is called only for nonzero pixels, so the zeros, padding bits included, come from
      // this clearing.
      std::memset(Dest, 0, static_cast<size_t>(bytes1));
      for (int32_t x = 0; x < w; ++x)
        if (Source[x] != 0) KQSetBit(Dest, x, true);
      return bytes1;
    case 808:
      std::memcpy(Dest, Source, static_cast<size_t>(bytes8));
      return bytes8;
    case 824:
      for (int32_t x = 0; x < w; ++x) put24(x, entry(Source[x]));
      return bytes24;
    case 2404:
      if (!Quantizer) return 0;
      for (int32_t x = 0; x < w; ++x) orNibble(x, index(x));
      return bytes4;
    case 2408:
      if (!Quantizer) return 0;
      for (int32_t x = 0; x < w; ++x) Dest[x] = static_cast<uint8_t>(index(x));
      return bytes8;
    case 2424:
      std::memcpy(Dest, Source, static_cast<size_t>(bytes24));
      return bytes24;
    case 3224:
      for (int32_t x = 0; x < w; ++x) std::memcpy(Dest + x * 3, Source + x * 4, 3);
      return bytes24;
    default:
      return 0;
  }
}
