#pragma once

// HD Photo (file type 29) through the imaging component. Failure is
// reported through Progress.Aborting only; nothing raises.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

// Frame ImageIndex of the container at the stream's position (to its end)
// into Bitmap: the formats of the imaging component's table, with alpha
// into the alpha channel; GetThumbnail decodes the reduced-resolution image
// while OriginalWidth and OriginalHeight keep the frame's size. Progress 0
// is reported before and after. Preview plays no part.
void KQDecodeHDPhoto(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview);
// One frame of a kq1g, kq8g, kq16g, kq24RGB (with its alpha channel),
// kqCMYK or kq48RGB bitmap with HDP_ImageQuality and HDP_Lossless; other
// formats set the abort flag.
void KQEncodeHDPhoto(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress);
// Frames of the file; 0 without the imaging component or for no HD Photo.
int32_t KQHDPhotoFrameCount(const std::string& FileName);
int32_t KQHDPhotoPageCount(TStream& Stream);
// Whether the imaging component can be created.
bool KQHDPhotoAvailable();
// The content probe: a little-endian container whose first directory holds
// HD Photo's own tags.
bool KQIsHDPhotoStream(TStream& Stream);

// The container's structure checked before the decoder sees it: the
// "II" 0xBC header, a first directory inside the data whose entries fit,
// the image inside the data and the alpha plane starting in it (its count
// is cut to the data in place). With End: where the container ends (its
// directory, the values it points at, the coded image and the alpha plane
// as their counts were stored), -1 when the data does not hold all of it.
bool KQHDPhotoCheckContainer(uint8_t* Data, size_t Size, int64_t* End = nullptr);
