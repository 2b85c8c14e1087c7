#pragma once

// GIF (file type 2): one frame read at a time, one-frame files written, and
// frames inserted, deleted and the loop count set by rewriting a file. The
// LZW coding goes through the parameters' GIF_LZWDecompFunc /
// GIF_LZWCompFunc, else the settings' slots; with neither the work fails.
// Failure is reported through Progress.Aborting (or the answer) only: no
// exception leaves these routines.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TKQMask;
class TIOParamsVals;

// Reads frame GIF_ImageIndex of the GIF at the stream's position into
// Bitmap (in its own size and palette, not composed on the screen) and
// IOParams, and counts the file's frames into FrameCount and ImageCount.
// With Preview the parameters and palette only. Mask: the transparency of
// the frame (created when null), null on return when every pixel is opaque
// or NoMask is set. An index beyond the frames sets the abort flag and
// leaves the bitmap as it was.
void KQDecodeGIF(TStream& Stream, TKQBitmap* Bitmap, int32_t& FrameCount, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview, std::unique_ptr<TKQMask>& Mask, bool NoMask);

// Where the frames of a GIF lie: found in one walk over the file, so that
// its frames are then decoded one after another without walking it again.
struct TKQGIFFrameEntry {
  int64_t Position = 0;  // just after the frame's image separator
  uint8_t ControlFlags = 0;
  uint16_t Delay = 0;
  uint8_t TranspIndex = 0;
};
struct TKQGIFIndex {
  int64_t Start = 0;  // the stream position of the signature
  std::vector<TKQGIFFrameEntry> Frames;
  std::vector<std::string> Comments;
};

// Walks the GIF at the stream's position to its end, decoding nothing:
// where each frame lies (TKQGIFIndex) and the file's comments. Progress reports where the
// walk is; False (and the abort flag) when the stream is no GIF, the walk was
// aborted or no frame was found.
bool KQIndexGIF(TStream& Stream, TKQGIFIndex& Index, TProgressRec& Progress);

// Frame K of an indexed GIF, with the parameters and mask KQDecodeGIF gives
// it (the file's fields, comments and frame count among them); reads the
// file's header and that frame only.
void KQDecodeGIFFrame(TStream& Stream, const TKQGIFIndex& Index, int32_t K, TKQBitmap* Bitmap,
                      TIOParamsVals& IOParams, TProgressRec& Progress,
                      std::unique_ptr<TKQMask>& Mask, bool NoMask);

// One frame as the player draws it: where it goes on the screen and what
// its indexes stand for. Table has TableCount entries; an index beyond them
// stands for entry 0.
struct TKQGIFFrameLayout {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  const TRGB* Table = nullptr;
  int32_t TableCount = 0;
  bool Transparent = false;
  uint8_t TranspIndex = 0;
  // What KQDecodeGIF makes of the frame: kq1g, kq8p or kq24RGB.
  TKQPixelFormat Format = kq24RGB;
};

// Takes a frame's rows as they are decoded, in place of a bitmap.
class TKQGIFFrameRows {
 public:
  virtual ~TKQGIFFrameRows() = default;
  // Before the first row, with Params holding the frame's fields; false
  // refuses the frame (the abort flag is then set).
  virtual bool Begin(const TKQGIFFrameLayout& Frame, TIOParamsVals& Params) = 0;
  // Display row y of the frame: Width indexes, valid during the call. Every
  // row comes once; rows the data did not reach come as zeros.
  virtual void Row(int32_t y, const uint8_t* Indexes) = 0;
};

// KQDecodeGIFFrame handing the rows to Rows: the parameters as it sets
// them, no bitmap and no mask.
void KQDecodeGIFFrameRows(TStream& Stream, const TKQGIFIndex& Index, int32_t K,
                          TIOParamsVals& IOParams, TProgressRec& Progress, TKQGIFFrameRows& Rows);

// Writes Bitmap as a complete one-frame GIF of BitsPerSample bits (colours
// reduced by the quantizer; an alpha channel takes the last index). Widths
// or heights beyond 65,535 pixels are refused. IOParams' GIF_FlagTranspColor
// may come back set.
void KQEncodeGIF(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress);

// Inserts Bitmap as frame GIF_ImageIndex of the GIF that begins at the
// stream's position (an index at or beyond the frame count appends) and
// answers the frame count after it, 0 on failure. The stream must be
// readable and writable; it is rewritten only when the insertion succeeded.
int32_t KQInsertGIFFrame(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                         TProgressRec& Progress);
// The same on a file; the file is untouched when the insertion fails.
int32_t KQInsertGIFFrameFile(const std::string& FileName, TKQBitmap* Bitmap,
                             TIOParamsVals& IOParams, TProgressRec& Progress);

// Copies the file without frame Index (its graphic control extension
// included) and answers the frames kept; Index -1 only counts. With Save the
// copy replaces the file, but only when the file is a GIF whose frames are
// whole. 0 when the file is not a GIF or cannot be read.
int32_t KQDeleteGIFFrame(const std::string& FileName, int32_t Index, bool Save);

// Rewrites the file with version "GIF89a", a logical screen of at least
// MinWidth x MinHeight and one looping extension with LoopCount (0: for
// ever) right after the global colour table, replacing one found there.
// Nothing happens when the file is not a GIF.
void KQWriteGIFLoopCount(const std::string& FileName, uint16_t LoopCount, int32_t MinWidth,
                         int32_t MinHeight);
// The same for the GIF that starts at Stream's position and runs to its end,
// rewritten in place; the stream is left after it. False, with the stream
// as it was, when it holds no GIF there.
bool KQWriteGIFLoopCount(TStream& Stream, uint16_t LoopCount, int32_t MinWidth,
                         int32_t MinHeight);

// The registry's shapes: the reader reads frame GIF_ImageIndex alone and
// moves its mask into the bitmap's alpha channel; the probe is "GIF" in a
// stream of more than 13 bytes.
void KQReadGIFStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview);
void KQWriteGIFStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress);
bool KQTryGIFStream(TStream& Stream, int32_t TryingFormat);
// The frames of the GIF at the stream's position, counted by reading the
// parameters.
int32_t KQGIFFrameCount(TStream& Stream);
