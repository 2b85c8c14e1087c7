#pragma once

// Windows icons (file type 6, read and written) and cursors (file type 7,
// read only), and the rendering of icon handles into bitmaps.
//
// Failure contract: bad data sets Progress.Aborting and keeps the rows
// decoded so far. Two EKQException texts leave the readers: "Unsupported
// pixel format" (IsNativePixelFormat with a bit count other than 1, 4, 8,
// 24, 32) and "Not valid 256x256 Icon" (the jumbo check, only with
// Check256). The codec table's shapes never raise.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/defs.h"
#include "io/params.h"

class TStream;
class TKQBitmap;
class TKQMask;
struct TKQIcon;

// The header's 16-bit Count (0 when it cannot be read); position restored.
int32_t KQICOImageCount(TStream& Stream);
// The icon count of a file opened for reading, through the ICO codec row
// (0 on any failure, or before the codecs are registered).
int32_t ICOFileImageCount(const std::string& FileName);

// Reads image ICO_ImageIndex of the icon at the stream's position. A stream
// that starts with "BM" is read as a bitmap, a PNG entry through the PNG
// reader (its alpha goes into the bitmap's alpha channel). Unless
// IgnoreAlpha, AlphaMask (created when null) receives the transparency,
// 255 opaque; it is null on return when every pixel is opaque.
void KQDecodeICO(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview,
                 TProgressRec& Progress, std::unique_ptr<TKQMask>& AlphaMask, bool IgnoreAlpha,
                 bool Check256);
// Reads image CUR_ImageIndex of the cursor at the stream's position, with
// its hot spot; the mask comes back whenever alpha is wanted.
void KQDecodeCUR(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview,
                 TProgressRec& Progress, std::unique_ptr<TKQMask>& AlphaMask, bool IgnoreAlpha);

// Writes one icon image per entry of Sizes, the bitmap resampled to each,
// at the depth BitCounts gives at the same index (1, 4, 8, 24, 32; 0 takes
// it from BitsPerSample and SamplesPerPixel). A kq1g bitmap is expanded to
// colour for the deeper images and a colour bitmap reduced to black and
// white for 1 bit. BitCounts must hold at least as many entries as Sizes.
void KQEncodeICO(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, std::span<const TIOICOSize> Sizes,
                 std::span<const int32_t> BitCounts);

// One image of a multi-image icon: a bitmap as it is and the parameters
// that say its depth (a viewer's bitmap and its input/output parameters).
struct TKQICOImage {
  TKQBitmap* Bitmap = nullptr;
  TIOParamsVals* Params = nullptr;
};
// Writes one icon image per entry, each at its own size, without resampling.
void KQEncodeICOImages(TStream& Stream, std::span<const TKQICOImage> Images,
                       TProgressRec& Progress);

// Renders an icon handle into Bitmap and its alpha channel. The jumbo
// exception passes to the caller when Check256 is set; an empty or invalid
// handle leaves the bitmap unchanged.
void KQIconHandleToBitmap(TKQIcon* Icon, TKQBitmap* Bitmap, bool Check256);
// Renders the shell's icon of a file (its type's icon in the icon theme);
// the bitmap is unchanged when there is none.
void KQShellIconToBitmap(const std::string& FileName, TKQBitmap* Bitmap);

// The codec table's shapes: the masks travel into and out of the bitmap's
// alpha channel; the ICO save writes the leading ICO_Sizes entries.
void KQReadICOStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview);
void KQReadCURStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview);
void KQWriteICOStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress);
bool KQTryICOStream(TStream& Stream, int32_t TryingFormat);
bool KQTryCURStream(TStream& Stream, int32_t TryingFormat);
