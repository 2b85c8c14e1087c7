#pragma once

// Canon CRW files: the CIFF container ("HEAPCCDR") of heaps of records,
// with the camera's texts, the image size, two maker-note arrays and the
// embedded JPEG images. Both walks stop silently at malformed heaps; they
// are limited in depth, in records and to the stream, so self-nesting heaps
// end too.

class TStream;
class TKQBitmap;
class TIOParamsVals;

// EXIF_ImageDescription, EXIF_Make, EXIF_Model, EXIF_Software,
// EXIF_ExifImageWidth/Height, the maker note (entries 1 and 4) and the
// smallest embedded JPEG as EXIF_Bitmap (emptied when there is none).
void KQReadCRWParams(TStream& Stream, TIOParamsVals& Params);
// Loads the largest embedded JPEG into Bitmap; false (Bitmap untouched) when
// there is none or it does not decode.
bool KQExtractCRWJpeg(TKQBitmap* Bitmap, TStream& Stream);
