#pragma once

// The frames of an animated GIF composed on the logical screen the way a
// player shows them, so that every frame handed on is a whole picture. The
// input/output component's GIF load and the multi-image component's both
// compose through it.

#include <cstdint>
#include <memory>

#include "core/bitmap.h"

class TIOParamsVals;

class TKQGIFComposer {
 public:
  // Frame k of the animation, frames 0 .. k-1 added before it: the previous
  // frame is disposed of as it asked, the canvas is kept for a later
  // restore when this frame asks for it, and Frame (any format; its alpha
  // channel, when it has one, says where it is transparent) is drawn at
  // GIF_XPos, GIF_YPos. Params then describe the full-screen composed frame
  // (GIF_Action draw background, position 0, 0). Answers the canvas
  // (kq24RGB with an alpha channel), nullptr when a logical screen of that
  // size cannot be held: larger than Available bytes of GIF data can
  // describe, or out of memory.
  TKQBitmap* Add(TKQBitmap& Frame, TIOParamsVals& Params, int64_t Available);

 private:
  TKQBitmap fCanvas;
  // The canvas as it was before the last frame that asked to be undone.
  std::unique_ptr<TKQBitmap> fSaved;
  int32_t fPreviousDisposal = 0;
  int32_t fPreviousX = 0, fPreviousY = 0, fPreviousWidth = 0, fPreviousHeight = 0;
};
