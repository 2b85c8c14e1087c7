#pragma once

// The TIFF page editors the input/output component calls for its TIFF
// insert. The codec sits above this layer and hands them over when the
// built-in codecs are registered; without them the insert fails as for a
// file that is no TIFF.

#include <cstdint>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

struct TKQTIFFFileOps {
  // Links the bitmap into the TIFF at the stream's position as page
  // TIFF_ImageIndex; answers the page count, 0 when refused (abort flag set).
  int32_t (*InsertPage)(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                        TProgressRec& Progress) = nullptr;
};

void KQSetTIFFFileOps(const TKQTIFFFileOps& Ops);
const TKQTIFFFileOps& KQTIFFFileOps();
