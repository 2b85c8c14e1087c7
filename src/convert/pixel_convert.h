#pragma once

// Row readers shared by the conversions, colour reduction to a palette,
// error diffusion onto a palette, and the row converter of the file writers.

#include <cstdint>
#include <span>

#include "core/defs.h"

class TKQBitmap;
class TKQQuantizer;

// Row y of any format as the colours it shows (kq1g as black and white,
// kq8p through its palette, grey formats as equal channels, kqCMYK and
// kqCIELab through their conversions). Float values outside 0..1 are
// clamped. Dest holds Width() pixels. False for a missing row or kqnull.
bool KQReadRowRGB(TKQBitmap* Bitmap, int32_t y, TRGB* Dest);
// The row kernel of KQReadRowRGB, for rows that are not a TKQBitmap's: an
// index outside the PaletteCount entries of Palette shows black. False,
// with black pixels, for kqnull.
bool KQRowToRGB(const void* Source, TKQPixelFormat Format, const TRGB* Palette,
                int32_t PaletteCount, int32_t Width, TRGB* Dest);

// Row y of any format as grey levels: kq8g and kq16g (high byte) as they
// are, kq1g as 0 or 255, float Trunc(v x 255) clamped, every colour form
// through the grey coefficients (Red, Green, Blue in hundredths).
struct TKQGrayCoefs {
  int32_t r, g, b;
  // The grey level of a colour, unclamped: (R x r + G x g + B x b) div 100.
  int32_t Of(const TRGB& c) const { return (c.r * r + c.g * g + c.b * b) / 100; }
};
TKQGrayCoefs KQCurrentGrayCoefs();
bool KQReadRowGray(TKQBitmap* Bitmap, int32_t y, uint8_t* Dest, const TKQGrayCoefs& Coefs);

// Reports Trunc(100 / (Height + 0.5) x RowsDone) to the record's event.
void KQReportRowProgress(TProgressRec* Progress, int32_t RowsDone, int32_t Height);

// B := B + Delta, clamped to 0..255.
inline void KQAddClampByte(uint8_t& B, int32_t Delta) {
  const int32_t v = B + Delta;
  B = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Replaces every pixel of a kq24RGB bitmap by its colour in a NumColors
// palette. The palette comes back in Palette when it holds NumColors
// entries (an empty span uses a scratch palette). False, with nothing
// changed, for another format or NumColors < 1; the box algorithm refuses
// more than 256 colours (EKQException, before any pixel changes).
bool KQReduceColors(TKQBitmap* Bitmap, int32_t NumColors, std::span<TRGB> Palette,
                    TProgressRec* Progress);

// Dest becomes kq8p with a NumColors palette (1 .. 256) from Source
// (kq24RGB), each pixel the nearest entry after Floyd-Steinberg error
// diffusion. False, with Dest unchanged, otherwise.
bool KQDitherFloydSteinbergToPalette(TKQBitmap* Source, TKQBitmap* Dest, int32_t NumColors);

// Converts Width pixels of one row between bit depths (1, 4, 8, 24, 32 in;
// 1, 4, 8, 24 out); returns the bytes written, 0 for a pair it does not
// convert or a 24-bit source without Quantizer. Indexes outside Palette
// read as black; 4-bit outputs are or-ed into a zeroed Dest.
int32_t KQConvertRowBitDepth(const uint8_t* Source, uint8_t* Dest, uint16_t SourceBits,
                             const TKQQuantizer* Quantizer, std::span<const TRGB> Palette,
                             uint16_t Width, uint16_t DestBits);
