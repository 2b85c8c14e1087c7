#pragma once

// Composed GIF frames (whole screens the codec's frame player hands on) and
// the depth they are saved at.

#include <cstddef>
#include <cstdint>

#include "core/bitmap.h"

class TIOParamsVals;

// The distinct colours of a kq24RGB picture's rows, counted up to Limit + 1,
// and whether they are black and white alone.
int32_t KQCountScreenColours(TKQBitmap& Picture, size_t Limit, bool& BlackAndWhite);

// While it lives, Params of a composed frame (GIF_Composed) give the depth
// Picture's own colours need, so that every writer keeps the colours shown
// rather than reduce them to the frame's colour table: one bit for a
// bilevel picture, 8 bits with a palette for one of up to 256 colours (a
// kq8p picture always), 8 bits a sample in three samples beyond. Pictures
// of other formats, and parameters of other pictures, are left as they
// are. The parameters' own depth comes back at its end.
class TKQComposedSaveDepth {
 public:
  TKQComposedSaveDepth(TKQBitmap* Picture, TIOParamsVals* Params);
  ~TKQComposedSaveDepth();
  TKQComposedSaveDepth(const TKQComposedSaveDepth&) = delete;
  TKQComposedSaveDepth& operator=(const TKQComposedSaveDepth&) = delete;

 private:
  TIOParamsVals* fParams = nullptr;
  int32_t fBits = 0, fSamples = 0;
};
