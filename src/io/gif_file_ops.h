#pragma once

// The GIF file editors the input/output component calls for its GIF insert,
// replace and frame count, and the frame player its animation loads
// compose through. The codec sits above this layer and hands them over when the
// built-in codecs are registered; without them those operations fail as for
// a file that is no GIF.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TKQMask;
class TIOParamsVals;

// The frames of one GIF as a player shows them: the codec's frame player,
// reached through the table below.
class TKQGIFFramePlayer {
 public:
  virtual ~TKQGIFFramePlayer() = default;
  // Finds the frames of the GIF at the stream's position in one walk; false
  // (abort flag set) when it is no GIF or holds no frame.
  virtual bool Open(TStream& Stream, TProgressRec& Progress) = 0;
  virtual int32_t FrameCount() const = 0;
  // Just after the GIF's trailer, where the walk ended.
  virtual int64_t End() const = 0;
  // Frame K into Target in the format it was decoded in: composed over the
  // frames before it when the file holds two or more, else alone. Params
  // take the frame's fields (a composed frame's are those of a full
  // screen). Decoded(k, Screen, Format) follows each frame decoded on the
  // way: Screen is frame k composed (nullptr for a GIF of one frame),
  // Format the one it was decoded in. Available: the bytes of GIF data a
  // screen must be plausible for. False (abort flag set) when a frame
  // failed or K is no frame.
  using TDecoded = std::function<void(int32_t k, TKQBitmap* Screen, TKQPixelFormat Format)>;
  virtual bool Compose(TStream& Stream, int32_t K, TKQBitmap& Target, TIOParamsVals& Params,
                       TProgressRec& Progress, int64_t Available,
                       const TDecoded& Decoded = nullptr) = 0;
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
  // A new frame player.
  std::unique_ptr<TKQGIFFramePlayer> (*NewPlayer)() = nullptr;
};

void KQSetGIFFileOps(const TKQGIFFileOps& Ops);
const TKQGIFFileOps& KQGIFFileOps();

// Frames of a GIF file (0 when it cannot be read or is no GIF).
int32_t GIFFileImageCount(const std::string& FileName);
// Rewrites the file without frame Index; answers the frames kept.
int32_t DeleteGIFFileImage(const std::string& FileName, int32_t Index);
