#pragma once

// The frames of an animated GIF composed on the logical screen the way a
// player shows them, so that every frame handed on is a whole picture. The
// input/output component's GIF load and the multi-image component's both
// compose through it.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/bitmap.h"
#include "io/gif_file_ops.h"

class TIOParamsVals;
class TStream;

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

// The frames of one GIF as a player shows them, through the GIF codec's
// frame index: the file is walked once, and a frame asked for after the
// last one composed costs the decodes of the frames between them alone (an
// earlier one starts again from the first frame). The input/output
// component's GIF load and the viewer's frames kept in their file both play
// through it.
class TKQGIFPlayer {
 public:
  // Indexes the GIF at the stream's position; false (abort flag set) when it
  // is no GIF, holds no frame, or no GIF codec is registered.
  bool Open(TStream& Stream, TProgressRec& Progress);
  int32_t FrameCount() const { return static_cast<int32_t>(fIndex.Frames.size()); }
  const TKQGIFIndex& Index() const { return fIndex; }
  // Where the walk ended: just after the GIF's trailer, where a stream
  // holding more than the GIF goes on.
  int64_t End() const { return fEnd; }
  // Frame K into Target in the format it was decoded in: composed over the
  // frames before it when the file holds two or more, else alone. Params
  // take each decoded frame's fields, the last as the composer leaves them.
  // Every decode reports through Progress; Decoded(k) follows each frame.
  // Available: the bytes of GIF data (TKQGIFComposer::Add). False (abort
  // flag set) when a frame failed or K is no frame.
  bool Compose(TStream& Stream, int32_t K, TKQBitmap& Target, TIOParamsVals& Params,
               TProgressRec& Progress, int64_t Available,
               const std::function<void(int32_t k)>& Decoded = nullptr);

 private:
  TKQGIFIndex fIndex;
  std::unique_ptr<TKQGIFComposer> fComposer;
  int32_t fNext = 0;  // the frame the composer takes next
  int64_t fEnd = 0;
};
