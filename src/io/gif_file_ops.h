#pragma once

// The GIF file editors the input/output component calls for its GIF insert,
// replace and frame count, and the frame index its animation loads compose
// through. The codec sits above this layer and hands them over when the
// built-in codecs are registered; without them those operations fail as for
// a file that is no GIF.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TKQMask;
class TIOParamsVals;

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

struct TKQGIFFileOps {
  // Inserts the bitmap as frame GIF_ImageIndex; answers the frame count, 0
  // on failure (abort flag set, file untouched).
  int32_t (*InsertFrameFile)(const std::string& FileName, TKQBitmap* Bitmap,
                             TIOParamsVals& Params, TProgressRec& Progress) = nullptr;
  // Rewrites the file without frame Index when Save; answers the frames kept.
  int32_t (*DeleteFrame)(const std::string& FileName, int32_t Index, bool Save) = nullptr;
  void (*WriteLoopCount)(const std::string& FileName, uint16_t LoopCount, int32_t MinWidth,
                         int32_t MinHeight) = nullptr;
  // Every frame's place, in one walk over the GIF at the stream's position;
  // false (abort flag set) when it is no GIF or holds no frame.
  bool (*IndexFrames)(TStream& Stream, TKQGIFIndex& Index, TProgressRec& Progress) = nullptr;
  // Frame K of an indexed GIF in its own size, its transparency into Mask
  // (null when every pixel is opaque).
  void (*DecodeFrame)(TStream& Stream, const TKQGIFIndex& Index, int32_t K, TKQBitmap* Bitmap,
                      TIOParamsVals& Params, TProgressRec& Progress,
                      std::unique_ptr<TKQMask>& Mask, bool NoMask) = nullptr;
};

void KQSetGIFFileOps(const TKQGIFFileOps& Ops);
const TKQGIFFileOps& KQGIFFileOps();

// Frames of a GIF file (0 when it cannot be read or is no GIF).
int32_t GIFFileImageCount(const std::string& FileName);
// Rewrites the file without frame Index; answers the frames kept.
int32_t DeleteGIFFileImage(const std::string& FileName, int32_t Index);
