#pragma once

// Camera raw files (file type 20) through the raw decoding library: the
// content test, the reader, the output stage that turns the decoder's linear
// 16-bit image into the bitmap, and the un-rotation of 45-degree sensors.
// Failure is reported through Progress.Aborting only; nothing raises.

#include <cstdint>
#include <string>
#include <vector>

#include "core/defs.h"
#include "platform/stream.h"

class TKQBitmap;
class TIOParamsVals;

// True when the decoder identifies a camera in the file at the stream's
// position; the position is restored.
bool KQIdentifyCameraRaw(TStream& Stream);
// The same in the registry's probe shape.
bool KQTryCameraRawStream(TStream& Stream, int32_t TryingFormat);

// Reads the raw file at the stream's position into Bitmap (kq24RGB, or
// kq48RGB with IsNativePixelFormat) and the parameters; with Preview only
// the parameters and EXIF. RAW_GetExifThumbnail takes the embedded thumbnail
// instead when there is one, without decoding the raw data.
void KQDecodeCameraRaw(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                       TProgressRec& Progress);
// The registry's reader shape.
void KQReadCameraRawStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                           TProgressRec& Progress, bool Preview);

// The decoder's image before the output stage: RGB triples, rows top-down,
// with what the output stage needs to know of it.
struct TKQRawLinearImage {
  int32_t Width = 0, Height = 0;
  int32_t Trim = 0;  // border left out of the output (1 with interpolation)
  int32_t VerticalMagnification = 1;
  bool Layout45 = false;  // the sensor's 45-degree layout, still to un-rotate
  std::string Make;
  std::vector<uint16_t> Pixels;  // 3 x Width x Height
};
// Decodes the raw data with the reader's settings from Params; false when
// the decoder cannot identify or unpack the file.
bool KQDecodeCameraRawLinear(TStream& Stream, const TIOParamsVals& Params,
                             TKQRawLinearImage& Image);

// The output stage over Count pixels of four 16-bit values (red, green,
// blue, and the brightness the stage writes into the fourth): the
// brightness min(65535, Trunc(sqrt(r^2 + g^2 + b^2))) of each pixel and its
// histogram of 8192 bins.
void KQRawBrightness(uint16_t (*Pixels)[4], int64_t Count, uint32_t* Histogram8192);
// The white point: from bin 8191 down, the first bin at which the running
// total passes Fraction x Count (0 when none), times 16; at least 1.
int32_t KQRawWhitePoint(const uint32_t* Histogram8192, int64_t Count, double Fraction);
// T[0] = 0, T[i] = (2i / White)^(Gamma - 1) x Bright x 442 / White, times
// 65535 / 255 for 16-bit output.
void KQRawToneTable(int32_t White, double Gamma, double Bright, bool Output16, double* Table65536);
// One output row: each channel Trunc(P[c] x T[P[3]]), limited to 255 (BGR
// order) or 65535 (RGB order).
void KQRawToneRow8(const uint16_t (*Pixels)[4], int32_t Count, const double* Table, uint8_t* Bgr);
void KQRawToneRow16(const uint16_t (*Pixels)[4], int32_t Count, const double* Table, uint16_t* Rgb);

// The 45-degree un-rotation for kq24RGB and kq48RGB bitmaps. An image whose
// first row does not leave a positive 2 (W - L) - 4 and a last non-black
// pixel at 1 or more stays as it is.
void KQUnrotateRaw24(TKQBitmap* Bitmap);
void KQUnrotateRaw48(TKQBitmap* Bitmap);
