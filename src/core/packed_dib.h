#pragma once

// Packed device-independent bitmaps: a 40-byte (or longer) header, a colour
// table and bottom-up rows padded to 32 bits, as the clipboard, video
// frames and printing exchange them. The writer builds one from a bitmap;
// the readers turn one (checked against the size of the block, because
// clipboard data comes from other programs) into a TKQBitmap or a
// TKQDibbitmap, converting the YUV layouts of video frames on the way.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/defs.h"

class TBitmap;
class TKQBitmap;
class TKQDibbitmap;

// Four-character codes of biCompression.
constexpr uint32_t KQFourCC(char a, char b, char c, char d) {
  return static_cast<uint8_t>(a) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// The packed bitmap (1, 8 or 24 bits) of columns x1 .. x2 - 1 and rows
// y1 .. y2 - 1 of Bitmap (x2 = 0: the width, y2 = 0: the height), with the
// resolution DpiX, DpiY. Formats other than kq1g, kq8p, kq8g and kq24RGB
// are written from a kq24RGB copy; the bitmap is not changed. The rectangle
// is clipped to the bitmap. Empty when the rectangle is empty or the block
// cannot be had.
std::vector<uint8_t> _CopyBitmaptoDIBEx(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2,
                                        int32_t y2, int32_t DpiX, int32_t DpiY);

// Fills Bitmap from the packed bitmap of DIBSize bytes at DIB and returns
// its biBitCount. Pixels, when given, holds PixelsSize bytes of pixel data
// kept apart from the header (video frames); YUV layouts need it. Layouts
// that are not converted (run-length, unknown codes, pixel data shorter
// than the rows) leave the bitmap allocated at the header's size. 0, with
// the bitmap unchanged, for a block shorter than its header, a header whose
// size, width, height or colour count is impossible, or a colour table that
// does not fit in the block. A negative height means top-down rows.
uint16_t KQPackedDIBToBitmap(const void* DIB, int64_t DIBSize, TKQBitmap* Bitmap,
                             const void* Pixels = nullptr, int64_t PixelsSize = 0);
// The same into a 1-bit (1-bit sources) or 24-bit DIB-section bitmap.
uint16_t KQPackedDIBToDibbitmap(const void* DIB, int64_t DIBSize, TKQDibbitmap* Dest,
                                const void* Pixels = nullptr, int64_t PixelsSize = 0);

// YUV to RGB, the rule every converter below uses: BT.601 studio range,
// blue 1.164384 Yd + 2.017232 Ud, green 1.164384 Yd - 0.391762 Ud -
// 0.812968 Vd, red 1.164384 Yd + 1.596027 Vd (Yd = Y - 16, Ud = U - 128,
// Vd = V - 128) in 16-bit fixed point, rounded and clamped. Samples outside
// 0..255 are taken as the nearest end.
void KQYUVToRGB(int32_t Y, int32_t U, int32_t V, TRGB& Pixel);

// Frame converters into Bitmap, already allocated kq24RGB at the frame's
// size. TopDown: the first stored row is image row 0. Packed layouts convert
// only whole groups of a row; the rest keep their value. Planar layouts
// (YVU9, YV12, I420, NV12) have chroma planes that cover an odd last row
// and column (as video writers lay out odd sizes), at places that follow
// from the width and height alone, whatever the size of the buffer that
// holds them. False, converting nothing, when Data holds fewer than the
// frame's bytes or the bitmap is not kq24RGB.
bool KQIYU1ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
bool KQIYU2ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
bool KQUYVYToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
bool KQYUY2ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
bool KQYVYUToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
bool KQY41PToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
bool KQY211ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
bool KQCLJRToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
bool KQYVU9ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
bool KQYV12ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
bool KQI420ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);
// Y plane with rows padded to 4 bytes, then interleaved U, V rows of
// (pairs x 16 + 31) div 32 x 4 bytes.
bool KQNV12ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown);

// Video frames as the media layer lays them out (media_source.h's
// FramePlanes), by plane and row stride: every pixel is converted, an odd
// last column from the chroma pair after the whole pairs and an odd last row
// from the chroma row after the whole row pairs. The caller has checked that
// the planes hold the bitmap's rows; Bitmap is kq24RGB at the frame's size.
bool KQYUY2FrameToBitmap(const uint8_t* Data, int64_t Stride, TKQBitmap* Bitmap, bool TopDown);
bool KQI420FrameToBitmap(const uint8_t* Y, int64_t YStride, const uint8_t* U, const uint8_t* V,
                         int64_t CStride, TKQBitmap* Bitmap, bool TopDown);
bool KQNV12FrameToBitmap(const uint8_t* Y, int64_t YStride, const uint8_t* UV, int64_t CStride,
                         TKQBitmap* Bitmap, bool TopDown);

// Gamma correction of a 24-bit uncompressed packed bitmap in place; other
// bitmaps, and blocks shorter than their rows, are left unchanged.
void KQGammaCorrectDIB(uint8_t* DIB, int64_t DIBSize, double Gamma);

// Dest becomes a copy of Source's size, format and pixels (not its colour
// table); an empty Source gives a 1 x 1 Dest in Source's format.
void KQCopyTBitmap(TBitmap* Source, TBitmap* Dest);
std::unique_ptr<TBitmap> KQCloneTBitmap(TBitmap* Source);
