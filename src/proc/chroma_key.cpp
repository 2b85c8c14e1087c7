/*
 * Keys out a background colour by its distance in the Cb/Cr plane, where brightness plays no part.
 * The key can be taken from the most even of nine sample windows, and the tolerance from the
 * farthest pixel of that window. Tolerances are passed around as three times a distance, and the
 * removal divides by three again. The removal writes both the pixels and the alpha channel; the
 * separate colour-range operation tests plain RGB bounds and writes alpha only.
 */
#include "proc/chroma_key.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_models.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "proc/alpha_needed.h"
#include "proc/image_stats.h"
#include "proc/noise.h"

namespace {

// Bits run from the highest down: x = 10 is byte 1, mask 0x20. The code that sets and clears bits
// below uses the same order.
bool BitSet(const uint8_t* row, int32_t x) {
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// One of the nine sample windows along one side: its start and length.
void Window(int32_t Third, int32_t Cell, int32_t& Start, int32_t& Length) {
  // The outer windows lean towards the picture's edges and the middle one is centred. With Third =
  // 100, Length is 66 and the starts are 10, 117 and 224.
  Length = MulDiv(Third, 66, 100);
  const int32_t margin = MulDiv(Third, 10, 100);
  const int32_t offset = Cell == 0   ? margin
                         : Cell == 1 ? (Third - Length) / 2
                                     : Third - margin - Length;
  Start = Cell * Third + offset;
}

}  // namespace

void KQChromaCbCr(TRGB Color, double& Cb, double& Cr) {
  const double r = Color.r, g = Color.g, b = Color.b;
  // The weights of each line sum to zero, so any grey, from black to white, lands on 0.5, 0.5.
  Cb = (-0.16874 * r - 0.33126 * g + 0.5 * b) / 255 + 0.5;
  Cr = (0.5 * r - 0.41869 * g - 0.08131 * b) / 255 + 0.5;
}

// Root mean square of the two chroma differences. Greys 40 and 200 are at distance 0, while pure
// blue is about 0.36 from any grey.
double KQChromaDistance(TRGB a, TRGB b) {
  double cba, cra, cbb, crb;
  KQChromaCbCr(a, cba, cra);
  KQChromaCbCr(b, cbb, crb);
  return std::sqrt(((cba - cbb) * (cba - cbb) + (cra - crb) * (cra - crb)) / 2);
}

void KQChromaKeyStats(TKQBitmap* Bitmap, TRGB& Key, bool WantTolerance, double& Tolerance) {
  if (!Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1) return;
  const int32_t tw = Bitmap->Width() / 3, th = Bitmap->Height() / 3;
  int32_t best = INT_MAX, bx = 0, by = 0, bw = 0, bh = 0;
  for (int32_t row = 0; row < 3; ++row)
    for (int32_t col = 0; col < 3; ++col) {
      int32_t x, y, w, h;
      Window(tw, col, x, w);
      Window(th, row, y, h);
      // A window under 2 pixels has no hue range to compare.
      if (w < 2 || h < 2) continue;
      TRGB mean{};
      int32_t range = INT_MAX;
      KQHueRangeStats(Bitmap, nullptr, x, y, x + w, y + h, 225, mean, range);
      // The smallest hue range marks the most uniform window. The strict comparison keeps the
      // first of equal windows, counted row by row from the top left.
      if (range < best) {
        best = range;
        Key = mean;
        bx = x;
        by = y;
        bw = w;
        bh = h;
      }
    }
  // If every window was too small, best is still INT_MAX, and Key and Tolerance keep the caller's
  // values.
  if (WantTolerance && best != INT_MAX)
    Tolerance = KQChromaKeyTolerance(Bitmap, nullptr, bx, by, bx + bw, by + bh, Key);
}

double KQChromaKeyTolerance(TKQBitmap* Bitmap, TKQMask* Mask, int32_t x1, int32_t y1, int32_t x2,
                            int32_t y2, TRGB Key) {
  if (!Bitmap) return 0;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Bitmap->Width());
  y2 = std::min(y2, Bitmap->Height());
  const bool masked = Mask && !Mask->IsEmpty();
  const bool is24 = Bitmap->PixelFormat() == kq24RGB;
  double largest = 0;
  bool any = false;
  for (int32_t y = y1; y < y2; ++y) {
    const auto* row = is24 ? static_cast<const TRGB*>(Bitmap->GetScanline(y)) : nullptr;
    for (int32_t x = x1; x < x2; ++x) {
      if (masked && Mask->GetPixel(x + Mask->X1(), y + Mask->Y1()) == 0) continue;
      // Other formats go through Pixels, one call per pixel; only kq24RGB is read straight from
      // the row.
      const TRGB c = row ? row[x] : Bitmap->Pixels(x, y);
      largest = std::max(largest, KQChromaDistance(c, Key));
      any = true;
    }
  }
  // A farthest distance of 0.05 is returned as 0.15, which the removal turns back into 0.05. With
  // no pixel counted the result is 0.
  return any ? largest * 3 : 0;
}

void KQApplyRemoveChromaKey(TKQBitmap* Bitmap, int32_t Saturation, int32_t FeatherEdges, TRGB Key,
                            double Tolerance, int32_t HueReduction, bool RemoveNoise,
                            const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq24RGB && pf != kq1g) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w < 1 || h < 1) return;
  const double t = Tolerance / 3;
  // White has no saturation, so a minimum above 0 would keep the key colour itself from being
  // removed.
  if (Key.r == 255 && Key.g == 255 && Key.b == 255) Saturation = 0;
  int32_t k = 2;
  double f = 3;
  // A pixel loses weight^k x f of its saturation. At a hue 90 degrees from the key, weight is 0.5:
  // mode 1 takes about 0.4 percent, mode 3 takes 25, mode 4 takes 50 and higher modes 75.
  switch (HueReduction) {
    case 1:
      k = 8, f = 1;
      break;
    case 2:
      k = 4, f = 1;
      break;
    case 3:
      k = 2, f = 1;
      break;
    case 4:
      k = 2, f = 2;
      break;
    default:
      break;
  }
  int32_t keyHue, keySat, keyVal;
  KQRGBToHSV(Key, keyHue, keySat, keyVal);
  // Pixel x of Row as a colour: kq1g pixels are read as colours and never
  // despilled.
  const auto colourAt = [&](const uint8_t* row, int32_t x) {
    return pf == kq24RGB ? reinterpret_cast<const TRGB*>(row)[x]
                         : (BitSet(row, x) ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
  };
  // Pixel x of Row, of colour C (Hue, Sat, Val), painted: keyed, black;
  // otherwise it loses the key's hue.
  const auto paint = [&](uint8_t* row, int32_t x, bool keyed, TRGB c, int32_t hue, int32_t sat,
                         int32_t val) {
    if (keyed) {
      if (pf == kq24RGB)
        reinterpret_cast<TRGB*>(row)[x] = TRGB{0, 0, 0};
      else
        row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      return;
    }
    const double weight = 1 - std::abs(hue - keyHue) / 180.0;
    if (pf != kq24RGB || HueReduction <= 0 || !(weight > 0)) return;
    // With weight 0.5, mode 3 and saturation 80, the loss is 0.25 x 80 = 20, leaving 60. Hue and
    // value stay as they are.
    sat -= static_cast<int32_t>(std::pow(weight, k) * sat * f);
    KQHSVToRGB(c, hue, sat, val);
    reinterpret_cast<TRGB*>(row)[x] = c;
  };
  // One row: the alpha of each pixel into A (0 keyed, 255 not); with
  // Paint, each pixel painted as well.
  auto keyRow = [&](uint8_t* row, uint8_t* a, bool Paint) {
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = colourAt(row, x);
      int32_t hue, sat, val;
      KQRGBToHSV(c, hue, sat, val);
      // Both tests must pass: the saturation floor protects dull pixels whose chroma happens to
      // lie within the tolerance.
      const bool keyed = KQChromaDistance(c, Key) <= t && sat >= Saturation;
      a[x] = keyed ? 0 : 255;
      if (Paint) paint(row, x, keyed, c, hue, sat, val);
    }
  };
  // Noise removal and feathering need memory of their own: the alpha is
  // keyed, cleaned and feathered beside the picture first, so that running
  // out of it there leaves the picture as it was instead of keyed and not
  // cleaned or not feathered; the picture is then written once. Which
  // pixels were keyed is kept a bit each, so that no pixel is keyed twice.
  const bool beside = RemoveNoise || FeatherEdges > 0;
  TKQBitmap made, keyedBits;
  if (beside) {
    if (!made.Allocate(w, h, kq8g) || !keyedBits.Allocate(w, h, kq1g)) KQRaiseOutOfMemory();
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(Bitmap->GetScanline(y));
      auto* a = static_cast<uint8_t*>(made.GetScanline(y));
      auto* bits = static_cast<uint8_t*>(keyedBits.GetScanline(y));
      if (!row || !a || !bits) KQRaiseOutOfMemory();
      keyRow(row, a, false);
      // The row is cleared first because the loop below only sets bits. A width of 10 takes 2
      // bytes.
      std::fill_n(bits, (w + 7) / 8, uint8_t{0});
      for (int32_t x = 0; x < w; ++x)
        if (a[x] == 0) bits[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    // Noise is removed before feathering, while the alpha still holds nothing but 0 and 255.
    if (RemoveNoise) KQApplyRemoveNoise(&made, false, false, false, 6, 6);
    if (FeatherEdges > 0) TKQBitmap::FeatherAlpha(&made, FeatherEdges);
  }
  TKQBitmap* alpha = KQWritableAlphaChannel(Bitmap);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanline(y));
    auto* a = static_cast<uint8_t*>(alpha->GetScanline(y));
    // Rows already keyed cannot be taken back; the failure is not hidden.
    if (!row || !a) KQRaiseOutOfMemory();
    if (beside) {
      const auto* c = static_cast<const uint8_t*>(made.GetScanline(y));
      const auto* bits = static_cast<const uint8_t*>(keyedBits.GetScanline(y));
      if (!c || !bits) KQRaiseOutOfMemory();
      for (int32_t x = 0; x < w; ++x) {
        // The stored bit decides, not the alpha: after cleaning and feathering, the alpha no
        // longer tells which pixels matched the key.
        const bool keyed = BitSet(bits, x);
        // A pixel left as it is needs no colour model.
        if (!keyed && (pf != kq24RGB || HueReduction <= 0)) continue;
        const TRGB colour = colourAt(row, x);
        int32_t hue = 0, sat = 0, val = 0;
        if (!keyed) KQRGBToHSV(colour, hue, sat, val);
        paint(row, x, keyed, colour, hue, sat, val);
      }
      std::copy(c, c + w, a);
    } else {
      keyRow(row, a, true);
    }
    // Stops short of 100: the last of 200 rows reports Trunc(99.5) = 99.
    if (OnProgress) OnProgress(Sender, static_cast<int32_t>(static_cast<double>(y) / h * 100));
  }
  // Set without checking whether any pixel was actually keyed.
  alpha->SetFull(false);
}

void KQApplySetTransparentColors(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                 TRGB MinColor, TRGB MaxColor, int32_t Alpha,
                                 const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Bitmap->Width());
  y2 = std::min(y2, Bitmap->Height());
  // x2 and y2 are exclusive. An empty rectangle leaves before the alpha channel is requested.
  if (x1 >= x2 || y1 >= y2) return;
  TKQBitmap* alpha = KQWritableAlphaChannel(Bitmap);
  const auto value = static_cast<uint8_t>(Alpha & 0xFF);
  // For kq1g only MinColor.r matters: any value but 0 selects the set bits, 0 the clear ones, and
  // MaxColor is not consulted.
  const bool whiteBits = MinColor.r != 0;
  const double per = 100.0 / ((y2 - y1) - 0.5);
  for (int32_t y = y1; y < y2; ++y) {
    const auto* row = static_cast<const uint8_t*>(Bitmap->GetScanline(y));
    auto* a = static_cast<uint8_t*>(alpha->GetScanline(y));
    if (!row || !a) break;
    for (int32_t x = x1; x < x2; ++x) {
      bool hit = false;
      if (pf == kq24RGB) {
        const TRGB& c = reinterpret_cast<const TRGB*>(row)[x];
        // Both bounds are inclusive, so equal MinColor and MaxColor select exactly one colour.
        // Pixels outside the range keep the alpha they had.
        hit = c.r >= MinColor.r && c.r <= MaxColor.r && c.g >= MinColor.g && c.g <= MaxColor.g &&
              c.b >= MinColor.b && c.b <= MaxColor.b;
      } else if (pf == kq1g) {
        hit = BitSet(row, x) == whiteBits;
      }
      if (hit) a[x] = value;
    }
    if (OnProgress) OnProgress(Sender, static_cast<int32_t>((y - y1 + 1) * per));
  }
  alpha->SyncFull();
}
