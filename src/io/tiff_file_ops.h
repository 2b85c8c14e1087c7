#pragma once

// The TIFF page editors the input/output component calls for its TIFF
// insert. The codec sits above this layer and hands them over when the
// built-in codecs are registered; without them the insert fails as for a
// file that is no TIFF.

#include <cstdint>
#include <string>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

struct TKQTIFFFileOps {
  // Links the bitmap into the TIFF at the stream's position as page
  // TIFF_ImageIndex; answers the page count, 0 when refused (abort flag set).
  int32_t (*InsertPage)(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                        TProgressRec& Progress) = nullptr;
  // Rewrites the TIFF at the stream's position without page Index; answers
  // the pages kept, 0 (stream unchanged) when it is no TIFF.
  int32_t (*DeletePage)(TStream& Stream, int32_t Index) = nullptr;
  // The TIFF writer: a new file at the stream's position (Insert false) or
  // the bitmap linked into the TIFF there as page TIFF_ImageIndex; without
  // a bitmap only the tags of the parameters.
  int32_t (*Encode)(TStream& Stream, bool Insert, TKQBitmap* Bitmap, TIOParamsVals& Params,
                    TProgressRec& Progress) = nullptr;
  // A TIFF without image holding every tag group of Params (descriptive,
  // EXIF and GPS, IPTC, XMP, ICC, annotations); failure sets the abort flag.
  void (*EncodeMetadata)(TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress) = nullptr;
  // The thumbnail page of an EXIF block appended to the tag-only TIFF at
  // the stream's position: JPEG data behind its interchange tags.
  int32_t (*EncodeEXIFThumbnail)(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                                 TProgressRec& Progress) = nullptr;
  // The TIFF reader on page TIFF_ImageIndex of the structure at the
  // stream's position: into Bitmap, or only the parameters when it is
  // null; Thumbnail allows pages of up to 400 x 400 only. Answers the pages.
  int32_t (*Decode)(TKQBitmap* Bitmap, TStream& Stream, TIOParamsVals& Params,
                    TProgressRec& Progress, bool Thumbnail) = nullptr;
  // Writes the EXIF, GPS and description tags of Params into page
  // PageIndex of the TIFF in Input, the whole document going to Output.
  bool (*CopyEXIF)(TStream& Input, TStream& Output, TIOParamsVals& Params,
                   int32_t PageIndex) = nullptr;
};

void KQSetTIFFFileOps(const TKQTIFFFileOps& Ops);
const TKQTIFFFileOps& KQTIFFFileOps();

// Pages of a TIFF file (0 when it cannot be read or is no TIFF).
int32_t TIFFFileImageCount(const std::string& FileName);
// Rewrites the file without page Index (the file is replaced only when the
// rewrite succeeded); answers the pages kept, 0 when it is no TIFF.
int32_t DeleteTIFFFileImage(const std::string& FileName, int32_t Index);
