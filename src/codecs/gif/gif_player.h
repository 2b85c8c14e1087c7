#pragma once

// The frames of an animated GIF as a player shows them: one frame index,
// one decode of a frame, one composition onto the logical screen. Every
// path that hands on whole GIF frames plays through it: the input/output
// component's GIF load, the viewer's frames kept in their file and the
// multi-image component's loads.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "core/bitmap.h"
#include "io/gif_file_ops.h"

class TIOParamsVals;
class TStream;

// The logical screen as the frames so far left it. Each frame is decoded
// straight onto it: the LZW rows, their colours and transparency go into
// the screen's rows in one pass, with no frame-sized picture between.
class TKQGIFComposer final : private TKQGIFFrameRows {
 public:
  // The state of Other: its canvas, the canvas kept for a restore and how
  // the previous frame goes. False, with this one emptied, when there is no
  // room for the copy.
  bool CopyFrom(TKQGIFComposer& Other);
  // What its canvases hold.
  int64_t Bytes();
  // Frame K of Index added, frames 0 .. K-1 added before it: the previous
  // frame is disposed of as it asked, the canvas is kept for a later
  // restore when this frame asks for it, and the frame is drawn at its
  // place. Params take the frame's fields and then describe the
  // full-screen composed frame (GIF_Action draw background, position 0, 0,
  // GIF_Composed, the screen's width and height). Answers the canvas
  // (kq24RGB with an alpha channel), nullptr (abort flag set) when the
  // frame failed or a logical screen of that size cannot be held: larger
  // than Available bytes of GIF data can describe (ScreenRefused), or out
  // of memory.
  TKQBitmap* Add(TStream& Stream, const TKQGIFIndex& Index, int32_t K, TIOParamsVals& Params,
                 TProgressRec& Progress, int64_t Available);
  // The format the last frame added was decoded in.
  TKQPixelFormat Format() const { return fFormat; }
  // Whether the last Add failed on the size of the screen.
  bool ScreenRefused() const { return fScreenRefused; }
  // The canvas as the frame handed on, into Target: in Decoded (the decoded
  // frame's format) while that format holds every colour of the screen (a
  // palette of 256 colours; black and white), else in full colour. The
  // parameters stay the file's: a save takes the depth of the colours shown
  // from the picture (TKQComposedSaveDepth).
  void HandOver(TKQBitmap& Target, TKQPixelFormat Decoded);

 private:
  bool Begin(const TKQGIFFrameLayout& Frame, TIOParamsVals& Params) override;
  void Row(int32_t y, const uint8_t* Indexes) override;

  TKQBitmap fCanvas;
  // The canvas as it was before the last frame that asked to be undone.
  std::unique_ptr<TKQBitmap> fSaved;
  int32_t fPreviousDisposal = 0;
  int32_t fPreviousX = 0, fPreviousY = 0, fPreviousWidth = 0, fPreviousHeight = 0;
  TKQPixelFormat fFormat = kqnull;
  bool fScreenRefused = false;
  // The frame being drawn: begun, a row lost (no room for it).
  bool fBegun = false, fLost = false;
  TKQBitmap* fAlpha = nullptr;  // the canvas's alpha channel
  int64_t fAvailable = 0;
  int32_t fLeft = 0, fTop = 0, fDrawn = 0;  // fDrawn: its pixels within the canvas a row
  bool fTransparent = false;
  uint8_t fTranspIndex = 0;
  // Each index's colour, also as 4 bytes so that a pixel is one store (the
  // next pixel's store overwrites the spare byte).
  TRGB fLut[256] = {};
  uint32_t fLut4[256] = {};
};

// The frames of one GIF: the file is walked once, and a frame asked for
// after the last one composed costs the decodes of the frames between them
// alone. An earlier one starts again from the keyframe before it: the
// composer as it stood before every Interval-th frame, kept on the way
// while they fit the keyframe budget, so that any frame costs at most
// Interval decodes (from the first frame when there is no budget).
class TKQGIFPlayer final : public TKQGIFFramePlayer {
 public:
  // Bytes the keyframes may hold in all (0, the default: none). The
  // interval is chosen when the first is kept: the square root of the frame
  // count, or wider when that many screens would not fit.
  void SetKeyframeBudget(int64_t Bytes) { fKeyBudget = std::max<int64_t>(Bytes, 0); }
  int64_t KeyframeBytes() const { return fKeyBytes; }
  // Frames between keyframes; 0 until chosen, or when none fit.
  int32_t KeyframeInterval() const { return fInterval; }
  bool Open(TStream& Stream, TProgressRec& Progress) override;
  int32_t FrameCount() const override { return static_cast<int32_t>(fIndex.Frames.size()); }
  const TKQGIFIndex& Index() const { return fIndex; }
  int64_t End() const override { return fEnd; }
  // Params take each decoded frame's fields, the last as the composer
  // leaves them; every decode reports through Progress.
  bool Compose(TStream& Stream, int32_t K, TKQBitmap& Target, TIOParamsVals& Params,
               TProgressRec& Progress, int64_t Available,
               const TDecoded& Decoded = nullptr) override;
  // Frame K handed on again into Target as Compose handed it on, without a
  // decode, when it is the last frame composed; false (Target unchanged)
  // otherwise.
  bool HandOverLast(int32_t K, TKQBitmap& Target);
  // Whether the last Compose failed on the size of the screen (rather than
  // on the frame's data).
  bool ScreenRefused() const { return fScreenRefused; }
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
  bool fScreenRefused = false;
  // fKeys[i]: the composer before frame i x fInterval (null: not kept).
  std::vector<std::unique_ptr<TKQGIFComposer>> fKeys;
  int64_t fDecodes = 0;
};

// The format a composed screen is handed on in: Decoded (the decoded
// frame's format) while that holds every colour of the screen (a palette of
// 256 colours; black and white), else full colour.
TKQPixelFormat KQGIFScreenFormat(TKQBitmap& Screen, TKQPixelFormat Decoded);
// Screen into Target as a composed frame is handed on (alpha channel
// included), in KQGIFScreenFormat; false, Target unchanged, without room.
bool KQHandOverGIFScreen(TKQBitmap& Screen, TKQBitmap& Target, TKQPixelFormat Decoded);

// A picture KQHandOverGIFScreen made, handed on into Target (an empty
// bitmap) as that hand-over would have made it: its storage becomes
// Target's (Picture is left empty) when Target's storage rules would hold
// it in memory by the same allocator, else it is copied in by them: rows,
// palette and alpha channel. False, both unchanged, without room for the
// copy.
bool KQPassHandedOnScreen(TKQBitmap& Picture, TKQBitmap& Target);

// A new TKQGIFPlayer, for the input/output component's table.
std::unique_ptr<TKQGIFFramePlayer> KQNewGIFPlayer();
