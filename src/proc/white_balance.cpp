// White balance, gain and offset, and histogram matching over rows.

#include "proc/white_balance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/color_models.h"
#include "proc/row_loops.h"

using namespace kqrows;

namespace {

bool HasPixels(TKQBitmap* b) {
  return b && b->Width() > 0 && b->Height() > 0;
}

}  // namespace

void KQApplyWhiteBalanceCoef(TKQBitmap* Bitmap, std::span<const double, 3> Coefficients,
                             const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  TTable t[3];
  for (int c = 0; c < 3; ++c)
    for (int32_t i = 0; i < 256; ++i)
      t[c][i] =
          static_cast<uint8_t>(KQClampByte(TruncInt(i * Coefficients[static_cast<size_t>(c)])));
  ApplyTables24(Bitmap, Whole(Bitmap), t[2], t[1], t[0], kStep, OnProgress, Sender);
}

void KQChannelMeans(TKQBitmap* Bitmap, std::span<double, 3> Means) {
  std::fill(Means.begin(), Means.end(), 0.0);
  if (!Is24(Bitmap) || !HasPixels(Bitmap)) return;
  double sum[3] = {0, 0, 0};
  ForPixels24(Bitmap, Whole(Bitmap), kNone, KQNoProgressEvent(), nullptr, [&](TRGB& p) {
    sum[0] += p.b;
    sum[1] += p.g;
    sum[2] += p.r;
  });
  const double n = static_cast<double>(Bitmap->Width()) * Bitmap->Height();
  for (int c = 0; c < 3; ++c) Means[static_cast<size_t>(c)] = sum[c] / n;
}

void KQChannelRange(TKQBitmap* Bitmap, int32_t (&Min)[3], int32_t (&Max)[3]) {
  std::fill(Min, Min + 3, 65535);
  std::fill(Max, Max + 3, 0);
  if (!Bitmap) return;
  auto take = [&](int c, int32_t v) {
    Min[c] = std::min(Min[c], v);
    Max[c] = std::max(Max[c], v);
  };
  if (Bitmap->PixelFormat() == kq24RGB) {
    ForPixels24(Bitmap, Whole(Bitmap), kNone, KQNoProgressEvent(), nullptr, [&](TRGB& p) {
      for (int c = 0; c < 3; ++c) take(c, At(p, c));
    });
  } else if (Bitmap->PixelFormat() == kq48RGB) {
    const int32_t w = Bitmap->Width();
    ForRows(Bitmap, Whole(Bitmap), kNone, KQNoProgressEvent(), nullptr, [&](uint8_t* row, int32_t) {
      auto* p = reinterpret_cast<TRGB48*>(row);
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) take(c, At(p[x], c));
    });
  }
}

void KQNearWhiteMeans(TKQBitmap* Bitmap, std::span<double, 3> Means) {
  std::fill(Means.begin(), Means.end(), 255.0);
  if (!Is24(Bitmap)) return;
  double sum[3] = {0, 0, 0};
  int64_t count = 0;
  auto in = [](double h, double lo, double hi) { return h >= lo && h <= hi; };
  ForPixels24(Bitmap, Whole(Bitmap), kNone, KQNoProgressEvent(), nullptr, [&](TRGB& p) {
    double h, s, l;
    KQRGBToHSL(p, h, s, l);
    // Skin and sky hues are never taken for a white.
    if (in(h, 0.01, 0.04) || in(h, 0.35, 0.5) || in(h, 0.57, 0.59)) return;
    if (s < 0.3 && l > 0.7) {
      sum[0] += p.b;
      sum[1] += p.g;
      sum[2] += p.r;
      ++count;
    }
  });
  if (count == 0) return;
  for (int c = 0; c < 3; ++c) Means[static_cast<size_t>(c)] = sum[c] / static_cast<double>(count);
}

void KQApplyWhiteBalanceGrayWorld(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress,
                                  TObject* Sender) {
  if (!Is24(Bitmap)) return;
  std::array<double, 3> means, coef;
  KQChannelMeans(Bitmap, means);
  const double m = std::max({0.0, means[0], means[1], means[2]});
  for (size_t c = 0; c < 3; ++c) coef[c] = means[c] == 0 ? 1.0 : m / means[c];
  KQApplyWhiteBalanceCoef(Bitmap, coef, OnProgress, Sender);
}

void KQApplyWhiteBalanceWhiteAt(TKQBitmap* Bitmap, int32_t WhiteX, int32_t WhiteY,
                                const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  if (WhiteX < 0 || WhiteY < 0 || WhiteX >= Bitmap->Width() || WhiteY >= Bitmap->Height()) return;
  int32_t mn[3], mx[3];
  KQChannelRange(Bitmap, mn, mx);
  TRGB w = Bitmap->GetPixelRGB24(WhiteX, WhiteY);
  std::array<double, 3> coef;
  for (int c = 0; c < 3; ++c)
    coef[static_cast<size_t>(c)] = static_cast<double>(mx[c]) / std::max<int32_t>(1, At(w, c));
  KQApplyWhiteBalanceCoef(Bitmap, coef, OnProgress, Sender);
}

void KQApplyWhiteBalanceAutoWhite(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress,
                                  TObject* Sender) {
  if (!Is24(Bitmap)) return;
  std::array<double, 3> means, coef;
  KQNearWhiteMeans(Bitmap, means);
  // A counted pixel has lightness above 0.7, so no mean is 0.
  for (size_t c = 0; c < 3; ++c) coef[c] = 255 / means[c];
  KQApplyWhiteBalanceCoef(Bitmap, coef, OnProgress, Sender);
}

void KQApplyAdjustGainOffset(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress,
                             TObject* Sender) {
  if (!Bitmap) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq24RGB && pf != kq48RGB) return;
  int32_t mn[3], mx[3];
  KQChannelRange(Bitmap, mn, mx);
  const double full = pf == kq24RGB ? 255 : 65535;
  double k[3];
  bool flat[3];
  for (int c = 0; c < 3; ++c) {
    // A flat channel has no range to stretch: it keeps its values.
    flat[c] = mx[c] <= mn[c];
    k[c] = flat[c] ? 1 : full / (mx[c] - mn[c]);
  }
  auto map = [&](int c, int32_t v) -> int32_t {
    return flat[c] ? v : TruncInt((v - mn[c]) * k[c]);
  };
  const int32_t w = Bitmap->Width();
  ForRows(Bitmap, Whole(Bitmap), kStep, OnProgress, Sender, [&](uint8_t* row, int32_t) {
    if (pf == kq24RGB) {
      auto* p = reinterpret_cast<TRGB*>(row);
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          At(p[x], c) = static_cast<uint8_t>(KQClampByte(map(c, At(p[x], c))));
    } else {
      auto* p = reinterpret_cast<TRGB48*>(row);
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) At(p[x], c) = KQClampWord(map(c, At(p[x], c)));
    }
  });
}

// ---------------------------------------------------------------- matching

void KQMatchChannelHistogram(TKQBitmap* Bitmap, int32_t Channel,
                             std::span<const int64_t, 256> RefHist, int64_t RefCount) {
  if (!HasPixels(Bitmap) || Channel < 0 || Channel > 2 || RefCount <= 0) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq24RGB && pf != kq48RGB) return;
  const int32_t w = Bitmap->Width();
  // kq48RGB words are red, green, blue: the blue channel is word 2.
  const int word = 2 - Channel;
  auto forLevels = [&](auto&& fn) {
    ForRows(Bitmap, Whole(Bitmap), kNone, KQNoProgressEvent(), nullptr, [&](uint8_t* row, int32_t) {
      if (pf == kq24RGB) {
        auto* p = reinterpret_cast<TRGB*>(row);
        for (int32_t x = 0; x < w; ++x) fn(At(p[x], Channel));
      } else {
        auto* p = reinterpret_cast<TRGB48*>(row);
        for (int32_t x = 0; x < w; ++x) fn(At(p[x], word));
      }
    });
  };
  int64_t hist[256] = {};
  forLevels([&](auto& v) { ++hist[pf == kq24RGB ? v : v / 256]; });
  // Equalisation, then the nearest level of the reference curve.
  const double n = static_cast<double>(w) * Bitmap->Height();
  int32_t eq[256];
  double cum = 0;
  for (int i = 0; i < 256; ++i) {
    cum += static_cast<double>(hist[i]);
    eq[i] = std::clamp(TruncInt((255 / n) * cum), 0, 255);
  }
  double ref[256];
  cum = 0;
  for (int i = 0; i < 256; ++i) {
    cum += static_cast<double>(RefHist[static_cast<size_t>(i)]);
    ref[i] = (255 / static_cast<double>(RefCount)) * cum;
  }
  uint8_t inverse[256];
  for (int i = 0; i < 256; ++i) {
    int best = 0;
    for (int j = 1; j < 256; ++j)
      if (std::abs(i - ref[j]) < std::abs(i - ref[best])) best = j;
    inverse[i] = static_cast<uint8_t>(best);
  }
  uint8_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = inverse[eq[i]];
  forLevels([&](auto& v) {
    if constexpr (sizeof(v) == 1)
      v = map[v];
    else
      v = static_cast<uint16_t>(map[v / 256] * 257);
  });
}

void KQMatchHistogram(TKQBitmap* Reference, TKQBitmap* Target) {
  if (!Is24(Reference) || !HasPixels(Reference) || !HasPixels(Target)) return;
  std::array<std::array<int64_t, 256>, 3> hist{};
  ForPixels24(Reference, Whole(Reference), kNone, KQNoProgressEvent(), nullptr, [&](TRGB& p) {
    for (int c = 0; c < 3; ++c) ++hist[static_cast<size_t>(c)][At(p, c)];
  });
  const int64_t n = int64_t{Reference->Width()} * Reference->Height();
  for (int c = 0; c < 3; ++c) KQMatchChannelHistogram(Target, c, hist[static_cast<size_t>(c)], n);
}
