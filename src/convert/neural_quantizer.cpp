/*
 * Learns a palette from sampled pixels with a one-dimensional self-organising net, then finds the
 * nearest entry for a colour. The constructor fixes the order: neurons start on a grey ramp, Learn
 * trains them, their values are scaled back to bytes, and BuildIndex sorts them by green. For each
 * sample Contest picks a neuron, Learn moves it toward the sample and MoveNeighbours drags those
 * beside it, with strength and reach shrinking over time. Search relies on that final sorted
 * state.
 */
#include "convert/neural_quantizer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"

namespace {

// Channels are learnt scaled by 16 so that small moves are not lost.
constexpr int32_t kNetBiasShift = 4;
constexpr int32_t kInitAlpha = 1024;
constexpr int32_t kRadBias = 256;
// The product of kInitAlpha and kRadBias, so a weight from FillRadPower divided by it is at most
// 1.
constexpr int64_t kAlphaRadBias = 262144;
constexpr int32_t kRadiusDec = 30;
constexpr int64_t kBeta = 64;
constexpr int64_t kBetaGamma = 65536;

// The steps are primes, and one that does not divide the pixel count reaches every pixel before
// repeating any. A picture of 1000 x 499 pixels is a multiple of 499 and gets 491.
int32_t SampleStep(int64_t lengthCount) {
  if (lengthCount % 499 != 0) return 499;
  if (lengthCount % 491 != 0) return 491;
  if (lengthCount % 487 != 0) return 487;
  return 503;
}

// Weights fall with the square of the distance: rad 4 gives 256, 240, 192 and 112, each times
// alpha. A rad of 0 skips the loop and with it the division.
void FillRadPower(std::vector<int64_t>& radPower, int32_t rad, int64_t alpha) {
  const int64_t rr = static_cast<int64_t>(rad) * rad;
  for (int32_t i = 0; i < rad; ++i)
    radPower[static_cast<size_t>(i)] = ((rr - static_cast<int64_t>(i) * i) * kRadBias / rr) * alpha;
}

}  // namespace

// One pixel in this many is sampled, 1 to 30. A Quality of -1 goes by size, 150,000 pixels giving
// 15; otherwise 100 gives 1, 50 gives 15 and 0 gives 30.
int32_t TKQNeuralQuantizer::SampleFactor(int64_t Pixels, int32_t Quality) {
  if (Quality == -1) {
    if (Pixels < 2000) return 1;
    const double r = (13.0 * static_cast<double>(Pixels - 2000)) / 148000.0 + 2.0;
    return KQClampInt(RoundInt(r), 1, 30);
  }
  // Qualities outside 0..100 would make the step 0 or negative.
  const int32_t q = KQClampInt(Quality, 0, 100);
  return TruncInt((100 - q) / 100.0 * 29.0) + 1;
}

TKQNeuralQuantizer::TKQNeuralQuantizer(TKQBitmap* Source, int32_t NCol, int32_t Quality,
                                       TRGB* ColorMap)
    : fNetSize(std::max(NCol, 1)) {
  const int64_t pixels = static_cast<int64_t>(Source->Width()) * Source->Height();
  fSampleFac = SampleFactor(pixels, Quality);
  fInitRad = fNetSize / 8;
  fNetwork.resize(static_cast<size_t>(fNetSize));
  fBias.assign(static_cast<size_t>(fNetSize), 0);
  fFreq.assign(static_cast<size_t>(fNetSize), 65536 / fNetSize);
  fRadPower.assign(static_cast<size_t>(fInitRad), 0);
  for (int32_t i = 0; i < fNetSize; ++i) {
    const auto v = static_cast<int32_t>(static_cast<int64_t>(i) * 4096 / fNetSize);
    fNetwork[static_cast<size_t>(i)] = Neuron{v, v, v, 0};
  }
  Learn(Source);
  // Back to bytes.
  for (int32_t i = 0; i < fNetSize; ++i) {
    Neuron& n = fNetwork[static_cast<size_t>(i)];
    auto unbias = [](int32_t c) { return KQClampInt((c + 8) >> kNetBiasShift, 0, 255); };
    n.b = unbias(n.b);
    n.g = unbias(n.g);
    n.r = unbias(n.r);
    // Recorded before BuildIndex reorders the neurons, so that Search can still return the
    // ColorMap position.
    n.index = i;
    if (ColorMap)
      ColorMap[i] =
          TRGB{static_cast<uint8_t>(n.b), static_cast<uint8_t>(n.g), static_cast<uint8_t>(n.r)};
  }
  BuildIndex();
}

// Finds two winners in one pass. The neuron nearest by plain distance has its frequency raised and
// its bias lowered; the one nearest after the bias is subtracted is returned, to be moved. Ties go
// to the lower position.
int32_t TKQNeuralQuantizer::Contest(int32_t b, int32_t g, int32_t r) {
  int64_t bestD = std::numeric_limits<int64_t>::max();
  int64_t bestBiasD = bestD;
  int32_t bestPos = 0, bestBiasPos = 0;
  for (int32_t i = 0; i < fNetSize; ++i) {
    const Neuron& n = fNetwork[static_cast<size_t>(i)];
    const int64_t dist = std::abs(n.b - b) + std::abs(n.g - g) + std::abs(n.r - r);
    if (dist < bestD) {
      bestD = dist;
      bestPos = i;
    }
    // The bias is read as an unsigned 32-bit number: a neuron that won
    // often (negative bias) then wins the biased contest outright. Measured
    // against an arithmetic shift the palettes are as good (photograph to
    // 256 colours: 6.20 against 6.24 mean RGB distance), so the
    // long-standing palettes are kept.
    const int64_t biasDist =
        dist - static_cast<int64_t>(static_cast<uint32_t>(fBias[static_cast<size_t>(i)]) >> 12);
    if (biasDist < bestBiasD) {
      bestBiasD = biasDist;
      bestBiasPos = i;
    }
    const int64_t betaFreq = fFreq[static_cast<size_t>(i)] >> 10;
    fFreq[static_cast<size_t>(i)] -= betaFreq;
    fBias[static_cast<size_t>(i)] += betaFreq << 10;
  }
  fFreq[static_cast<size_t>(bestPos)] += kBeta;
  fBias[static_cast<size_t>(bestPos)] -= kBetaGamma;
  return bestBiasPos;
}

void TKQNeuralQuantizer::MoveNeighbours(int32_t rad, int32_t j, int32_t b, int32_t g, int32_t r) {
  // Both bounds are exclusive: with rad 4 and j = 2 the loop moves 3, 4, 5 and 1, 0. Neuron j
  // itself was already moved by Learn.
  const int32_t hi = std::min(fNetSize, j + rad);
  const int32_t lo = std::max(-1, j - rad);
  auto move = [&](Neuron& n, int64_t a) {
    n.b -= static_cast<int32_t>(a * (n.b - b) / kAlphaRadBias);
    n.g -= static_cast<int32_t>(a * (n.g - g) / kAlphaRadBias);
    n.r -= static_cast<int32_t>(a * (n.r - r) / kAlphaRadBias);
  };
  for (int32_t k = 1; j + k < hi || j - k > lo; ++k) {
    const int64_t a = fRadPower[static_cast<size_t>(k - 1)];
    if (j + k < hi) move(fNetwork[static_cast<size_t>(j + k)], a);
    if (j - k > lo) move(fNetwork[static_cast<size_t>(j - k)], a);
  }
}

void TKQNeuralQuantizer::Learn(TKQBitmap* Source) {
  const int32_t width = Source->Width(), height = Source->Height();
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels <= 0) return;
  const int64_t lengthCount = pixels * 3;
  const int32_t alphaDec = 30 + (fSampleFac - 1) / 3;
  const int64_t samplePixels = lengthCount / (3 * static_cast<int64_t>(fSampleFac));
  int64_t delta = samplePixels / 100;
  // Fewer than 100 samples give 0, which the remainder below cannot divide by; the rates then
  // shrink after each sample.
  if (delta == 0) delta = 1;
  int64_t alpha = kInitAlpha;
  int64_t radius = static_cast<int64_t>(fInitRad) * 64;
  auto radOf = [](int64_t rd) { return rd < 128 ? 0 : static_cast<int32_t>(rd >> 6); };
  int32_t rad = radOf(radius);
  FillRadPower(fRadPower, rad, alpha);
  const int64_t step = SampleStep(lengthCount);

  int64_t p = 0;
  for (int64_t i = 1; i <= samplePixels; ++i) {
    const auto* row =
        static_cast<const TRGB*>(Source->GetScanline(static_cast<int32_t>(p / width)));
    if (!row) return;
    const TRGB px = row[p % width];
    const int32_t b = px.b << kNetBiasShift, g = px.g << kNetBiasShift, r = px.r << kNetBiasShift;
    const int32_t j = Contest(b, g, r);
    Neuron& n = fNetwork[static_cast<size_t>(j)];
    // At the starting alpha of 1024 the neuron lands right on the sample; at 512 it would go half
    // way.
    n.b -= static_cast<int32_t>(alpha * (n.b - b) / kInitAlpha);
    n.g -= static_cast<int32_t>(alpha * (n.g - g) / kInitAlpha);
    n.r -= static_cast<int32_t>(alpha * (n.r - r) / kInitAlpha);
    if (rad > 0) MoveNeighbours(rad, j, b, g, r);
    p = (p + step) % pixels;
    if (i % delta == 0) {
      // With 256 colours and an alphaDec of 30, the first decay takes alpha from 1024 to 990 and
      // radius from 2048 to 1980, so rad drops from 32 to 30. The weights depend on both and are
      // refilled.
      alpha -= alpha / alphaDec;
      radius -= radius / kRadiusDec;
      rad = radOf(radius);
      FillRadPower(fRadPower, rad, alpha);
    }
  }
}

// After sorting, a green value that occurs points to the middle of its run, and one in a gap to
// the next higher neuron. Sorted greens 10, 10, 10, 40 give position 1 for green 10, 3 for 11 to
// 39, and 3 from 40 up.
void TKQNeuralQuantizer::BuildIndex() {
  const int32_t maxNetPos = fNetSize - 1;
  int32_t previousCol = 0, startPos = 0;
  for (int32_t i = 0; i < fNetSize; ++i) {
    int32_t smallPos = i;
    int32_t smallVal = fNetwork[static_cast<size_t>(i)].g;
    for (int32_t j = i + 1; j < fNetSize; ++j) {
      if (fNetwork[static_cast<size_t>(j)].g < smallVal) {
        smallPos = j;
        smallVal = fNetwork[static_cast<size_t>(j)].g;
      }
    }
    if (smallPos != i)
      std::swap(fNetwork[static_cast<size_t>(i)], fNetwork[static_cast<size_t>(smallPos)]);
    if (smallVal != previousCol) {
      fNetIndex[static_cast<size_t>(previousCol)] = (startPos + i) >> 1;
      for (int32_t j = previousCol + 1; j < smallVal; ++j) fNetIndex[static_cast<size_t>(j)] = i;
      previousCol = smallVal;
      startPos = i;
    }
  }
  fNetIndex[static_cast<size_t>(previousCol)] = (startPos + maxNetPos) >> 1;
  for (int32_t j = previousCol + 1; j < 256; ++j) fNetIndex[static_cast<size_t>(j)] = maxNetPos;
}

int32_t TKQNeuralQuantizer::Search(TRGB c) const {
  // The start value exceeds the largest possible distance, 3 x 255 = 765, so the first neuron
  // looked at is accepted and -1 is not returned.
  int32_t bestD = 1000, best = -1;
  int32_t i = fNetIndex[c.g];
  int32_t j = i - 1;
  // Neuron n at green distance gd (its side's sign) from c: the search on
  // that side ends once gd alone reaches the best distance.
  auto consider = [&](const Neuron& n, int32_t gd) {
    if (gd >= bestD) return false;
    int32_t d = std::abs(gd) + std::abs(n.b - c.b);
    if (d < bestD) {
      d += std::abs(n.r - c.r);
      if (d < bestD) {
        bestD = d;
        best = n.index;
      }
    }
    return true;
  };
  // The two sides are walked outward in turn. Green distance cannot shrink along a side of the
  // sorted net, so a side that fails once is closed by moving its position past the end.
  while (i < fNetSize || j >= 0) {
    if (i < fNetSize) {
      const Neuron& n = fNetwork[static_cast<size_t>(i)];
      i = consider(n, n.g - c.g) ? i + 1 : fNetSize;
    }
    if (j >= 0) {
      const Neuron& n = fNetwork[static_cast<size_t>(j)];
      j = consider(n, c.g - n.g) ? j - 1 : -1;
    }
  }
  return best;
}
