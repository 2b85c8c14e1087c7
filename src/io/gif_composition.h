#pragma once

// The frames of an animated GIF composed on the logical screen the way a
// player shows them, so that every frame handed on is a whole picture. The
// input/output component's GIF load and the multi-image component's both
// compose through it.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "io/gif_file_ops.h"

class TIOParamsVals;
class TStream;

class TKQGIFComposer {
 public:
  // The state of Other: its canvas, the canvas kept for a restore and how
  // the previous frame goes. False, with this one emptied, when there is no
  // room for the copy.
  bool CopyFrom(TKQGIFComposer& Other);
  // What its canvases hold.
  int64_t Bytes();
  // Frame k of the animation, frames 0 .. k-1 added before it: the previous
  // frame is disposed of as it asked, the canvas is kept for a later
  // restore when this frame asks for it, and Frame (any format; its alpha
  // channel, when it has one, says where it is transparent) is drawn at
  // GIF_XPos, GIF_YPos. Params then describe the full-screen composed frame
  // (GIF_Action draw background, position 0, 0, GIF_Composed). Answers the
  // canvas (kq24RGB with an alpha channel), nullptr when a logical screen
  // of that size cannot be held: larger than Available bytes of GIF data
  // can describe, or out of memory.
  TKQBitmap* Add(TKQBitmap& Frame, TIOParamsVals& Params, int64_t Available);
  // The canvas as the frame handed on, into Target: in Decoded (the decoded
  // frame's format) while that format holds every colour of the screen (a
  // palette of 256 colours; black and white), else in full colour. The
  // parameters stay the file's: a save takes the depth of the colours shown
  // from the picture (TKQComposedSaveDepth).
  void HandOver(TKQBitmap& Target, TKQPixelFormat Decoded);

 private:
  TKQBitmap fCanvas;
  // The canvas as it was before the last frame that asked to be undone.
  std::unique_ptr<TKQBitmap> fSaved;
  int32_t fPreviousDisposal = 0;
  int32_t fPreviousX = 0, fPreviousY = 0, fPreviousWidth = 0, fPreviousHeight = 0;
};

// The frames of one GIF as a player shows them, through the GIF codec's
// frame index: the file is walked once, and a frame asked for after the
// last one composed costs the decodes of the frames between them alone. An
// earlier one starts again from the keyframe before it: the composer as it
// stood before every Interval-th frame, kept on the way while they fit the
// keyframe budget, so that any frame costs at most Interval decodes (from
// the first frame when there is no budget). The input/output component's
// GIF load and the viewer's frames kept in their file both play through it.
class TKQGIFPlayer {
 public:
  // Bytes the keyframes may hold in all (0, the default: none). The
  // interval is chosen when the first is kept: the square root of the frame
  // count, or wider when that many screens would not fit.
  void SetKeyframeBudget(int64_t Bytes) { fKeyBudget = std::max<int64_t>(Bytes, 0); }
  int64_t KeyframeBytes() const { return fKeyBytes; }
  // Frames between keyframes; 0 until chosen, or when none fit.
  int32_t KeyframeInterval() const { return fInterval; }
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
  // Every decode reports through Progress; Decoded(k, Screen, Format)
  // follows each frame: Screen is frame k composed (the canvas, kq24RGB with
  // alpha; nullptr for a GIF of one frame), Format the one it was decoded
  // in. Available: the bytes of GIF data (TKQGIFComposer::Add). False (abort
  // flag set) when a frame failed or K is no frame.
  using TDecoded = std::function<void(int32_t k, TKQBitmap* Screen, TKQPixelFormat Format)>;
  bool Compose(TStream& Stream, int32_t K, TKQBitmap& Target, TIOParamsVals& Params,
               TProgressRec& Progress, int64_t Available, const TDecoded& Decoded = nullptr);
  // Frames decoded since Open.
  int64_t Decodes() const { return fDecodes; }

 private:
  // Keeps the composer as the keyframe of frame fNext when one is due.
  void KeepKeyframe();

  TKQGIFIndex fIndex;
  std::unique_ptr<TKQGIFComposer> fComposer;
  int32_t fNext = 0;  // the frame the composer takes next
  int64_t fEnd = 0;
  int64_t fKeyBudget = 0, fKeyBytes = 0;
  int32_t fInterval = 0;
  bool fNoKeyframes = false;  // chosen: none fit
  // fKeys[i]: the composer before frame i x fInterval (null: not kept).
  std::vector<std::unique_ptr<TKQGIFComposer>> fKeys;
  int64_t fDecodes = 0;
};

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
