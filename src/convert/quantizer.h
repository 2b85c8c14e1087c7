#pragma once

// TKQQuantizer: chooses a palette of a requested number of colours for a
// bitmap, then maps any colour to an index of that palette. Every path that
// makes a palette goes through it: the bitmap's conversion to kq8p, colour
// reduction and dithering, and the writers of paletted formats.
//
// Strategies, first that applies: the exact colours of a kq24RGB image with
// few enough of them (in the order first met); for other kq24RGB images the
// algorithm of the settings' ColorReductionAlgorithm (-1 automatic: boxes
// below 128 colours, the neural network from 128 on); the palette of a kq8p
// image; a grey ramp for grey images.

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>

#include "core/defs.h"

class TKQBitmap;
class TKQNeuralQuantizer;
class TKQBoxQuantizer;

class TKQQuantizer final : public TObject {
 public:
  // Fills ColorMap[0 .. NCol - 1] (fewer entries for an exact palette or when
  // the boxes run out; the rest are left as passed). EKQException "Invalid
  // number of colors" when NCol < 1 or ColorMap is shorter than NCol, and
  // "Too many colors for the box quantizer" when the box algorithm is asked
  // for more than 256 colours. SrcBitmap must outlive the quantizer.
  TKQQuantizer(TKQBitmap* SrcBitmap, std::span<TRGB> ColorMap, int32_t NCol);
  ~TKQQuantizer() override;

  // Palette index of Color; -1 when an exact palette lacks it, and the
  // palette's length when a kq8p source's palette lacks it.
  int32_t RGBIndex(TRGB Color) const;

  // 0 neural network, 1 boxes, -1 when neither runs.
  int32_t Method() const { return fQT ? fMethod : -1; }
  bool GrayScale() const { return fGrayScale; }
  // Colours of the exact palette; 0 when there is none.
  int32_t ExactCount() const { return fExactCount; }

 private:
  bool BuildExactPalette(std::span<TRGB> ColorMap);

  int32_t fMethod = 0;
  bool fQT = false;
  std::unique_ptr<TKQNeuralQuantizer> fNeural;
  std::unique_ptr<TKQBoxQuantizer> fBoxes;
  bool fGrayScale = false;
  std::unordered_map<uint32_t, int32_t> fSQ;  // exact palette: colour -> first index
  int32_t fExactCount = 0;
  int32_t fNCol = 0;
  TKQBitmap* fSrcBmp = nullptr;
};

// Raises what TKQQuantizer raises for NCol colours of Source's picture
// brought to kq24RGB ("Too many colors for the box quantizer"), without
// building a palette: an operation that quantizes weighs this before it
// changes anything.
void KQRequireQuantizer(TKQBitmap* Source, int32_t NCol);
