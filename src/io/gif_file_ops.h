#pragma once

// The GIF file editors the input/output component calls for its GIF insert,
// replace and frame count. The codec sits above this layer and hands them
// over when the built-in codecs are registered; without them those
// operations fail as for a file that is no GIF.

#include <cstdint>
#include <string>

#include "core/defs.h"

class TKQBitmap;
class TIOParamsVals;

struct TKQGIFFileOps {
  // Inserts the bitmap as frame GIF_ImageIndex; answers the frame count, 0
  // on failure (abort flag set, file untouched).
  int32_t (*InsertFrameFile)(const std::string& FileName, TKQBitmap* Bitmap,
                             TIOParamsVals& Params, TProgressRec& Progress) = nullptr;
  // Rewrites the file without frame Index when Save; answers the frames kept.
  int32_t (*DeleteFrame)(const std::string& FileName, int32_t Index, bool Save) = nullptr;
  void (*WriteLoopCount)(const std::string& FileName, uint16_t LoopCount, int32_t MinWidth,
                         int32_t MinHeight) = nullptr;
};

void KQSetGIFFileOps(const TKQGIFFileOps& Ops);
const TKQGIFFileOps& KQGIFFileOps();

// Frames of a GIF file (0 when it cannot be read or is no GIF).
int32_t GIFFileImageCount(const std::string& FileName);
// Rewrites the file without frame Index; answers the frames kept.
int32_t DeleteGIFFileImage(const std::string& FileName, int32_t Index);
