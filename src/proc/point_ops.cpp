// Point operations over rows: tables first, then look-ups per pixel.

#include "proc/point_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "base/numeric.h"
#include "convert/pixel_convert.h"
#include "core/bitmap.h"
#include "core/cmyk_lab.h"
#include "core/cmyk_profile.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/settings.h"
#include "proc/row_loops.h"

using namespace kqrows;

namespace {

// Changes pixel values in place, each new value depending on the old pixel alone and not on its
// neighbours. The entry points first turn away unsuitable bitmaps or settings, then work out a
// 256-entry table or a small per-pixel function, and last hand it to a row loop with a clipped
// rectangle or the whole bitmap. Tables are finished before the loop starts and are only read
// inside it. Operations with channel switches share ApplyFlagged24, while those with a table per
// channel use ApplyTables24.
void Identity(TTable& t) {
  std::iota(t, t + 256, 0);
}

// The table where Use is set, else the identity.
const uint8_t* Pick(bool Use, const TTable& t, const TTable& identity) {
  return Use ? t : identity;
}

void ApplyFlagged24(TKQBitmap* b, const TSpan& s, const TTable& t, bool r, bool g, bool bl,
                    TProgressKind kind, const TKQProgressEvent& OnProgress, TObject* Sender) {
  // Channels switched off go through the identity table, so the pixel loop needs no branches. The
  // picked pointers refer to this local table and to t, so both must live until the loop returns.
  TTable id;
  Identity(id);
  const uint8_t* tr = Pick(r, t, id);
  const uint8_t* tg = Pick(g, t, id);
  const uint8_t* tb = Pick(bl, t, id);
  ForPixels24InBands(b, s, kind, OnProgress, Sender, [&](TRGB& p) {
    p.r = tr[p.r];
    p.g = tg[p.g];
    p.b = tb[p.b];
  });
}

// The complement of a byte is 255 minus its value: 10 becomes 245, and a second run brings 10
// back.
void InvertBytes(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// Eight bytes per step; the same bytes as InvertBytes.
void InvertBytes8(uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Copying through memcpy permits any alignment of p. Byte order does not matter, since the
    // complement treats every bit on its own.
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    v = ~v;
    std::memcpy(p + i, &v, 8);
  }
  // Takes the 0 to 7 bytes left over: with n = 13 the loop stops at i = 8 and five remain.
  InvertBytes(p + i, n - i);
}

// Both ends are inclusive, and the leftmost pixel of a byte is its top bit. Pixel 10 lies in byte
// 1 under mask 0x20. XOR with a single bit leaves pixels outside the span alone, even in a shared
// byte.
void InvertBits(uint8_t* row, int32_t x1, int32_t xl) {
  for (int32_t x = x1; x <= xl; ++x) row[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
}

}  // namespace

// ---------------------------------------------------------------- negative

void KQInvertBuffer(void* Buffer, int32_t Length) {
  // A negative length has to stop here, as the cast to size_t would make it enormous.
  if (!Buffer || Length <= 0) return;
  InvertBytes8(static_cast<uint8_t*>(Buffer), static_cast<size_t>(Length));
}

void KQInvertBitmap(TKQBitmap* Bitmap) {
  if (!Bitmap) return;
  // Works on raw row bytes whatever the pixel format, so in a palette image the indices flip and
  // not the colours; KQApplyNegative is the one that looks at the format. A negative row length
  // counts as zero.
  const auto len = static_cast<size_t>(std::max<int64_t>(Bitmap->RowLen(), 0));
  for (int32_t y = 0; y < Bitmap->Height(); ++y)
    if (auto* row = static_cast<uint8_t*>(Bitmap->GetScanline(y))) InvertBytes8(row, len);
}

void KQApplyNegative(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  // Palette images are negated through their colour table while the pixel indices stay. The change
  // therefore shows in the entire image, whatever rectangle was passed, and no progress is
  // reported.
  if (pf == kq8p) {
    for (int32_t i = 0; i < Bitmap->PaletteLength(); ++i) {
      const TRGB c = Bitmap->Palette(i);
      // TRGB is filled in the order blue, green, red.
      Bitmap->SetPalette(i, TRGB{static_cast<uint8_t>(255 - c.b), static_cast<uint8_t>(255 - c.g),
                                 static_cast<uint8_t>(255 - c.r)});
    }
    return;
  }
  const TSpan s = Clip(Bitmap, x1, y1, x2, y2);
  const auto n = static_cast<size_t>(std::max(s.Width(), 0));
  // As 3 and 8 share no factor, n * 3 divides by 8 just when the width does: 16 pixels make 48
  // bytes, six full steps. The result equals that of the kq24RGB case below; only the speed can
  // differ.
  if (pf == kq24RGB && GlobalSettings().MMX() && n * 3 % 8 == 0) {
    ForRowsInBands(Bitmap, s, kRect, OnProgress, Sender,
            [&](uint8_t* row, int32_t) { InvertBytes8(row + s.x1 * 3, n * 3); });
    return;
  }
  ForRowsInBands(Bitmap, s, kRect, OnProgress, Sender, [&](uint8_t* row, int32_t) {
    switch (pf) {
      case kq1g:
        InvertBits(row, s.x1, s.xl);
        break;
      case kq8g:
        InvertBytes(row + s.x1, n);
        break;
      case kq24RGB:
        InvertBytes(row + s.x1 * 3, n * 3);
        break;
      case kq16g:
      case kq48RGB: {
        // Counts 16-bit samples per pixel, so one loop serves grey and colour; both the start
        // offset and the length scale with it.
        const size_t per = pf == kq16g ? 1 : 3;
        auto* w = reinterpret_cast<uint16_t*>(row) + s.x1 * per;
        for (size_t i = 0; i < n * per; ++i) w[i] = static_cast<uint16_t>(65535 - w[i]);
        break;
      }
      case kq32f: {
        auto* f = reinterpret_cast<float*>(row) + s.x1;
        // The range is taken as 0 to 1 but not enforced: 0.25 becomes 0.75, and 1.5 becomes -0.5.
        for (size_t i = 0; i < n; ++i) f[i] = 1 - f[i];
        break;
      }
      case kq32RGB: {
        uint8_t* p = row + s.x1 * 4;
        // Inverts three bytes and steps four, so the fourth byte of each pixel keeps its value.
        for (size_t i = 0; i < n; ++i, p += 4) InvertBytes(p, 3);
        break;
      }
      case kqCMYK: {
        auto* p = reinterpret_cast<TCMYK*>(row) + s.x1;
        // CMYK is negated by way of RGB rather than ink by ink. The buffer keeps its capacity from
        // row to row, and being per thread it is not shared if rows run on several threads.
        thread_local std::vector<TRGB> rgb;
        rgb.resize(n);
        CMYKRowToRGB(p, rgb.data(), static_cast<int32_t>(n), nullptr);
        InvertBytes(reinterpret_cast<uint8_t*>(rgb.data()), n * 3);
        RGBRowToCMYK(rgb.data(), p, static_cast<int32_t>(n));
        break;
      }
      case kqCIELab: {
        auto* p = reinterpret_cast<TKQCIELab*>(row) + s.x1;
        for (size_t i = 0; i < n; ++i) {
          // Lab also takes the way through 8-bit RGB, so detail finer than that is lost and a
          // second negative need not restore the exact values.
          TRGB c = KQCIELabToRGB(p[i]);
          InvertBytes(reinterpret_cast<uint8_t*>(&c), 3);
          p[i] = KQRGBToCIELab(c);
        }
        break;
      }
      default:
        break;
    }
  });
}

// ---------------------------------------------------------------- contrast

void KQApplyContrast(TKQBitmap* Bitmap, double vv, int32_t MeanR, int32_t MeanG, int32_t MeanB,
                     int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // Zero gives factor 1, no change. A vv of 10 doubles the distance from the mean, so with mean
  // 100 level 150 becomes 200. A vv of -25 halves it, -100 flattens everything to the mean, and
  // values below that make the factor negative, which reverses the order of levels.
  const double f = vv >= 0 ? vv / 10 + 1 : 1 - std::sqrt(-vv) / 10;
  TTable t[3];
  const int32_t means[3] = {MeanR, MeanG, MeanB};
  for (int c = 0; c < 3; ++c)
    for (int32_t i = 0; i < 256; ++i)
      t[c][i] = static_cast<uint8_t>(KQClampByte(RoundInt((i - means[c]) * f + means[c])));
  ApplyTables24(Bitmap, Clip(Bitmap, x1, y1, x2, y2), t[0], t[1], t[2], kRect, OnProgress, Sender);
}

void KQApplyContrast3(TKQBitmap* Bitmap, int32_t Change, int32_t Midpoint, bool DoRed, bool DoGreen,
                      bool DoBlue, const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap) || Change == 0) return;
  Change = std::clamp(Change, -255, 255);
  Midpoint = std::clamp(Midpoint, -100, 100);
  const int32_t k = Change + 100;
  // Both branches approach 1 as k nears 100, so small changes have small effects. Change 50 gives
  // k = 150 and factor 2; Change -50 gives k = 50 and factor 1/3. Below 100 the divisor stays
  // above 1, so it cannot reach zero.
  const double f = k < 100 ? 1 / (5 - k / 25.0) : (k - 100) / 50.0 + 1;
  // Moves the midpoint to a pivot level of 0 to 200, which the stretch leaves in place. With
  // Midpoint 0 the pivot is 100, and Change 50 takes level 120 to 140.
  const int32_t m = Midpoint + 100;
  TTable t;
  for (int32_t i = 0; i < 256; ++i)
    t[i] = static_cast<uint8_t>(KQClampByte(TruncInt((i - m) * f + m)));
  ApplyFlagged24(Bitmap, Whole(Bitmap), t, DoRed, DoGreen, DoBlue, kDown, OnProgress, Sender);
}

// ---------------------------------------------------------------- intensity

void KQApplyIntensity(TKQBitmap* Bitmap, int32_t LoLimit, int32_t HiLimit, int32_t Change,
                      bool UseAverageRGB, bool DoRed, bool DoGreen, bool DoBlue,
                      const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // Limits at least 2 apart guarantee that mid lies above LoLimit, so the division for step never
  // has a zero divisor.
  if (LoLimit == 255 || HiLimit == 0 || LoLimit >= HiLimit || Change == 0 ||
      int64_t{HiLimit} - LoLimit <= 1)
    return;
  const int32_t mid = TruncInt(LoLimit + (static_cast<double>(HiLimit) - LoLimit) / 2);
  const double step = Change / (static_cast<double>(mid) - LoLimit);
  // A holds the new level and D only the offset. Levels outside the limits keep the identity and
  // offset 0.
  int32_t A[256], D[256];
  std::iota(A, A + 256, 0);
  std::fill(D, D + 256, 0);
  double acc = 0;
  // Limits beyond 0..255 still shape the tent; only levels that exist change.
  auto set = [&](int64_t i) {
    if (i < 0 || i > 255) return;
    A[i] = TruncInt(A[i] + acc);
    D[i] = TruncInt(acc);
  };
  // The offset climbs to mid and then falls again. Limits 100 and 200 with Change 50 give mid 150
  // and step 1: level 100 gets +1, level 150 gets +51 and level 200 gets +1. The step is added
  // before the level is set, hence the peak one step above Change. The 64-bit counter cannot
  // overflow at extreme limits.
  for (int64_t i = LoLimit; i <= mid; ++i) {
    acc += step;
    set(i);
  }
  for (int64_t i = int64_t{mid} + 1; i <= HiLimit; ++i) {
    acc -= step;
    set(i);
  }
  TTable t;
  for (int32_t i = 0; i < 256; ++i) {
    int32_t v = A[i];
    if (Change < 0 && v < 0) v = 0;
    if (Change > 0 && v > 255) v = 255;
    t[i] = static_cast<uint8_t>(KQClampByte(v));
  }
  if (!UseAverageRGB) {
    ApplyFlagged24(Bitmap, Whole(Bitmap), t, DoRed, DoGreen, DoBlue, kDown, OnProgress, Sender);
    return;
  }
  // One offset, looked up by the pixel's average, goes to all selected channels, so their
  // differences survive unless clamping cuts in. With the offset of 51 at average 150, the channel
  // values 90, 150 and 210 become 141, 201 and 255.
  ForPixels24InBands(Bitmap, Whole(Bitmap), kDown, OnProgress, Sender, [&](TRGB& p) {
    const int32_t d = D[(p.r + p.g + p.b) / 3];
    if (DoRed) p.r = static_cast<uint8_t>(KQClampByte(p.r + d));
    if (DoGreen) p.g = static_cast<uint8_t>(KQClampByte(p.g + d));
    if (DoBlue) p.b = static_cast<uint8_t>(KQClampByte(p.b + d));
  });
}

void KQApplyIntensityRGBAll(TKQBitmap* Bitmap, int32_t r, int32_t g, int32_t b, int32_t x1,
                            int32_t y1, int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                            TObject* Sender) {
  if (!Is24(Bitmap)) return;
  TTable t[3];
  const int32_t add[3] = {r, g, b};
  // The sum is formed in 64 bits and then narrowed, because a level plus a very large addend would
  // overflow 32 bits before the byte clamp could act.
  for (int c = 0; c < 3; ++c)
    for (int32_t i = 0; i < 256; ++i)
      t[c][i] = static_cast<uint8_t>(KQClampByte(
          static_cast<int32_t>(std::clamp<int64_t>(int64_t{i} + add[c], INT32_MIN, INT32_MAX))));
  ApplyTables24(Bitmap, Clip(Bitmap, x1, y1, x2, y2), t[0], t[1], t[2], kRect, OnProgress, Sender);
}

// ---------------------------------------------------------------- gamma

namespace {

// Gamma is used as a divisor and its inverse as an exponent, so zero, negative, infinite and NaN
// values are all refused.
bool UsableGamma(double Gamma) {
  return std::isfinite(Gamma) && Gamma > 0;
}

}  // namespace

void KQGammaTable(double Gamma, uint8_t (&Table)[256]) {
  // The identity comes first so that an unusable gamma still leaves the caller a filled table that
  // changes nothing. Otherwise levels 0 and 255 stay fixed and a gamma above 1 brightens: at gamma
  // 2 level 64 becomes 128.
  Identity(Table);
  if (!UsableGamma(Gamma)) return;
  for (int32_t i = 0; i < 256; ++i)
    Table[i] = static_cast<uint8_t>(KQClampByte(RoundInt(std::pow(i / 255.0, 1 / Gamma) * 255)));
}

void KQApplyGammaCorrect24(TKQBitmap* Bitmap, double Gamma, TKQChannels Channel,
                           const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap) || !UsableGamma(Gamma)) return;
  TTable t;
  KQGammaTable(Gamma, t);
  ApplyFlagged24(Bitmap, Whole(Bitmap), t, Channel.Contains(kqcRed), Channel.Contains(kqcGreen),
                 Channel.Contains(kqcBlue), kStep, OnProgress, Sender);
}

void KQApplyGammaCorrect48(TKQBitmap* Bitmap, double Gamma, TKQChannels Channel,
                           const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != kq48RGB || !UsableGamma(Gamma)) return;
  // One entry for every 16-bit value, so the costly pow runs 65536 times whatever the image size.
  // The table is too big to sit comfortably on the stack, and the selected channels share it.
  std::vector<uint16_t> t(65536);
  for (int32_t i = 0; i < 65536; ++i)
    t[static_cast<size_t>(i)] = static_cast<uint16_t>(
        std::clamp(RoundInt(std::pow(i / 65535.0, 1 / Gamma) * 65535), 0, 65535));
  const bool r = Channel.Contains(kqcRed), g = Channel.Contains(kqcGreen),
             b = Channel.Contains(kqcBlue);
  const TSpan s = Whole(Bitmap);
  ForRowsInBands(Bitmap, s, kStep, OnProgress, Sender, [&](uint8_t* row, int32_t) {
    auto* p = reinterpret_cast<TRGB48*>(row);
    for (int32_t x = 0; x < s.Width(); ++x) {
      if (r) p[x].r = t[p[x].r];
      if (g) p[x].g = t[p[x].g];
      if (b) p[x].b = t[p[x].b];
    }
  });
}

// ---------------------------------------------------------------- thresholds

void KQApplyThreshold(TKQBitmap* Bitmap, TRGB DownLimit, TRGB UpLimit, TRGB DownVal, TRGB UpVal,
                      int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // Full-range limits mean no threshold at all. Without this exit level 0 would still be replaced
  // by DownVal, since the lower test includes its limit.
  if (DownLimit == TRGB{0, 0, 0} && UpLimit == TRGB{255, 255, 255}) return;
  auto build = [](TTable& t, uint8_t down, uint8_t up, uint8_t downVal, uint8_t upVal) {
    for (int32_t i = 0; i < 256; ++i) {
      // The upper test sees the result of the lower one. With limits 50 and 200, DownVal 220 and
      // UpVal 10, level 30 first becomes 220 and then 10. A level equal to the upper limit stays.
      int32_t c = i <= down ? downVal : i;
      if (c > up) c = upVal;
      t[i] = static_cast<uint8_t>(c);
    }
  };
  TTable tr, tg, tb;
  build(tr, DownLimit.r, UpLimit.r, DownVal.r, UpVal.r);
  build(tg, DownLimit.g, UpLimit.g, DownVal.g, UpVal.g);
  build(tb, DownLimit.b, UpLimit.b, DownVal.b, UpVal.b);
  ApplyTables24(Bitmap, Clip(Bitmap, x1, y1, x2, y2), tr, tg, tb, kRect, OnProgress, Sender);
}

void KQApplyThreshold2(TKQBitmap* Bitmap, int32_t LoThreshold, int32_t HiThreshold, bool Red,
                       bool Green, bool Blue, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // Zero would divide by zero, so it gets the same factor as a threshold of 1.
  const double kLo = LoThreshold == 0 ? 255.0 : 255.0 / LoThreshold;
  const double kHi = HiThreshold == 0 ? 255.0 : 255.0 / HiThreshold;
  TTable t;
  for (int32_t i = 0; i < 256; ++i) {
    // The first step lifts the levels into the range from LoThreshold to 255, the second scales
    // those above LoThreshold down towards HiThreshold. With 51 and 204 the factors are 5 and
    // 1.25: level 0 becomes 51 and stays, level 100 becomes 131 and then 104, level 255 ends at
    // 204.
    int32_t v = KQClampByte(TruncInt((255 - i) / kLo + i));
    // Stored as a byte: thresholds beyond 0..255 wrap as they always have.
    if (LoThreshold < v) v = static_cast<uint8_t>(TruncInt(v / kHi));
    t[i] = static_cast<uint8_t>(v);
  }
  ApplyFlagged24(Bitmap, Clip(Bitmap, x1, y1, x2, y2), t, Red, Green, Blue, kRect, OnProgress,
                 Sender);
}

// ---------------------------------------------------------------- grey, sepia, maps

void KQApplyConvertToGray(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // Read once before the loop, so every pixel is weighted with the same coefficients.
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  ForPixels24InBands(Bitmap, Clip(Bitmap, x1, y1, x2, y2), kRect, OnProgress, Sender, [&](TRGB& p) {
    const auto v = static_cast<uint8_t>(KQClampByte(k.Of(p)));
    p = TRGB{v, v, v};
  });
}

void KQApplyConvertToSepia(TKQBitmap* Bitmap, int32_t Depth, int32_t x1, int32_t y1, int32_t x2,
                           int32_t y2, const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // Keeps the low eight bits, so 256 acts as 0 and -1 as 255, and d cannot be negative.
  const int32_t d = Depth & 255;
  ForPixels24InBands(Bitmap, Clip(Bitmap, x1, y1, x2, y2), kRect, OnProgress, Sender, [&](TRGB& p) {
    const int32_t g = (p.r + p.g + p.b) / 3;
    // Blue gets the plain average, green d more and red twice d more, each capped at 255. Average
    // 100 with depth 20 gives blue 100, green 120 and red 140.
    p = TRGB{static_cast<uint8_t>(g), static_cast<uint8_t>(std::min(255, g + d)),
             static_cast<uint8_t>(std::min(255, g + 2 * d))};
  });
}

void KQApplyMapGrayToColor(TKQBitmap* Bitmap, std::span<const TRGB> Map, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2) {
  if (!Is24(Bitmap) || Map.empty()) return;
  // The span does not own its colours, so the loop reads from a copy that stays the same even if
  // the caller's storage overlaps the pixels being written.
  const std::vector<TRGB> map(Map.begin(), Map.end());
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  ForPixels24InBands(Bitmap, Clip(Bitmap, x1, y1, x2, y2), kNone, KQNoProgressEvent(), nullptr,
              [&](TRGB& p) {
                // A short map leaves the levels it does not reach as they are.
                const int32_t g = k.Of(p);
                if (g >= 0 && static_cast<size_t>(g) < map.size()) p = map[static_cast<size_t>(g)];
              });
}

void KQApplyCastColorRange(TKQBitmap* Bitmap, TRGB BeginColor, TRGB EndColor, TRGB CastColor,
                           int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // Both bounds are inclusive and all three channels must match. If a channel's lower bound
  // exceeds its upper one, nothing matches and the image stays as it is.
  auto within = [](uint8_t v, uint8_t lo, uint8_t hi) { return v >= lo && v <= hi; };
  ForPixels24InBands(Bitmap, Clip(Bitmap, x1, y1, x2, y2), kRect, OnProgress, Sender, [&](TRGB& p) {
    if (within(p.r, BeginColor.r, EndColor.r) && within(p.g, BeginColor.g, EndColor.g) &&
        within(p.b, BeginColor.b, EndColor.b))
      p = CastColor;
  });
}
