#pragma once

// The JPEG block replacers the input/output component calls for its IPTC
// and EXIF injection. The codec sits above this layer and hands them over
// when the built-in codecs are registered; without them the injection
// answers False.

#include "core/defs.h"

class TStream;
class TIOParamsVals;
class TKQIPTCInfoList;
class TKQBitmap;

struct TKQJPEGFileOps {
  // Copy the JPEG at Input's position to Output with that one block
  // replaced and the image data untouched; False for an unusable JPEG.
  bool (*ReplaceIPTC)(TStream& Input, TStream& Output, const TKQIPTCInfoList& IPTC,
                      TProgressRec& Progress) = nullptr;
  bool (*ReplaceEXIF)(TStream& Input, TStream& Output, TIOParamsVals& Params,
                      TProgressRec& Progress) = nullptr;
  // Decodes the largest JPEG embedded in a CRW file; False when none loads.
  bool (*ExtractCRWJpeg)(TKQBitmap* Bitmap, TStream& Stream) = nullptr;
};

void KQSetJPEGFileOps(const TKQJPEGFileOps& Ops);
const TKQJPEGFileOps& KQJPEGFileOps();
