#pragma once

// A self-organising network of colour neurons: it learns a palette by
// sampling a true-colour image, then finds the neuron nearest to any colour.
// Chosen for large palettes, where its quality beats box splitting.

#include <array>
#include <cstdint>
#include <vector>

#include "core/defs.h"

class TKQBitmap;

class TKQNeuralQuantizer final {
 public:
  // Learns NCol neurons (NCol >= 1) from Source (kq24RGB, not empty) and
  // writes them into ColorMap[0 .. NCol - 1]. Quality -1 picks the sampling
  // from the image size; 0 .. 100 trades speed (0) for quality (100).
  TKQNeuralQuantizer(TKQBitmap* Source, int32_t NCol, int32_t Quality, TRGB* ColorMap);

  // Index (before sorting) of the neuron nearest to c; -1 only for an empty network.
  int32_t Search(TRGB c) const;

  // Pixels between two samples: 1 samples every pixel, 30 the fewest.
  static int32_t SampleFactor(int64_t Pixels, int32_t Quality);
  int32_t SampleFactorUsed() const { return fSampleFac; }

 private:
  struct Neuron {
    int32_t b, g, r, index;
  };
  void Learn(TKQBitmap* Source);
  int32_t Contest(int32_t b, int32_t g, int32_t r);
  void MoveNeighbours(int32_t rad, int32_t j, int32_t b, int32_t g, int32_t r);
  void BuildIndex();

  int32_t fNetSize;
  int32_t fSampleFac;
  int32_t fInitRad;
  std::vector<Neuron> fNetwork;
  std::vector<int64_t> fBias;
  std::vector<int64_t> fFreq;
  std::vector<int64_t> fRadPower;
  std::array<int32_t, 256> fNetIndex{};
};
