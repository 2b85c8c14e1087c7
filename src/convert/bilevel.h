#pragma once

// Black-and-white images (kq1g: bit 1 white, most significant bit first):
// expansion to 24 bits through a fixed table, and the ways to reach them
// from grey and colour - ordered dither, global and local thresholds,
// error diffusion - plus the detection of two-colour images.

#include <array>
#include <cstdint>
#include <memory>

#include "base/export.h"
#include "core/defs.h"

class TBitmap;
class TKQBitmap;

enum TKQThreshMode : int { kqtMean, kqtMedian, kqtMeanMinMax };

// The 8 x 8 ordered-dither matrix, indexed [x mod 8][y mod 8].
extern KQ_API const uint8_t KQOrderedDitherMatrix[8][8];

// Builds the bit expansion table (idempotent, safe from any thread; the
// expansions build it themselves when the start-up has not run).
KQ_API void KQBuildBitExpandTable();
// 256 entries of 24 bytes: entry b holds 8 pixels, white (255, 255, 255)
// where bit k of b (from the most significant) is set, else black.
KQ_API const uint8_t* KQBitExpandTable();

// Count pixels of a bit row into a 24-bit row.
KQ_API void KQExpandBitsToRGB(const uint8_t* Source, uint8_t* Dest, int32_t Count);
// Dest becomes kq24RGB of Source's size (kq1g); false when Source is not kq1g.
KQ_API bool KQConvertBilevelTo24(TKQBitmap* Source, TKQBitmap* Dest, TProgressRec* Progress);
// The same between framework bitmaps: Source 1 bit, Dest becomes 24 bits.
KQ_API bool KQTBitmapBilevelTo24(TBitmap* Source, TBitmap* Dest, TProgressRec* Progress);

// A kq24RGB bitmap becomes kq1g by the ordered dither (near-white pixels,
// all channels 251 or more, are always white). False for other formats.
KQ_API bool KQConvertToBWOrdered(TKQBitmap* Bitmap, TProgressRec* Progress);
// A kq24RGB bitmap becomes kq1g by KQThresholdToBilevel.
KQ_API bool KQConvertToBWThreshold(TKQBitmap* Bitmap, int32_t Threshold, TProgressRec* Progress);
// Fills Dest (kq1g, Source's size) from Source of any format: white where
// the grey level is at or above Threshold. Threshold -1 takes the grey of
// the mean colour, -2 the maximum-entropy threshold.
KQ_API bool KQThresholdToBilevel(TKQBitmap* Source, TKQBitmap* Dest, int32_t Threshold,
                          TProgressRec* Progress);
// One count per pixel at its grey level.
KQ_API void KQGrayHistogram(TKQBitmap* Bitmap, std::array<int64_t, 256>& Histogram);
// A kq24RGB bitmap becomes kq1g by serpentine Floyd-Steinberg diffusion.
KQ_API bool KQApplyBWFloydSteinberg(TKQBitmap* Bitmap, TProgressRec* Progress);
// Dest (may be Source) becomes kq1g: black where the grey level is below the
// threshold of the WinSize window around the pixel, less Offset. False,
// with nothing changed, for WinSize below 2 (an empty window).
KQ_API bool KQApplyBWLocalThreshold(TKQBitmap* Source, TKQBitmap* Dest, int32_t WinSize,
                             TProgressRec* Progress, int32_t Offset, TKQThreshMode Mode);
// What a writer that stores one bit per pixel needs of a picture: its one
// or two colours and its bits. Every such writer asks this, so that all of
// them keep the same colours.
struct KQ_API TKQTwoColours {
  // 1 or 2; 0 for three colours or more (or no picture), when Bits is null.
  int32_t Count = 0;
  // The colours of bit 0 and bit 1, the darker first. One colour stands in
  // both; one colour that is black or white gives black and white.
  TRGB Color1{}, Color2{};
  // kq1g of the picture's size. For one colour every bit is the nearer of
  // black (0) and white (1), so that a writer without a palette still shows
  // the nearer of the two, and one with a palette the colour itself.
  std::unique_ptr<TKQBitmap> Bits;
  // Whether the colours are black (bit 0) and white (bit 1), which a writer
  // stores without a palette.
  bool BlackAndWhite() const;
};
KQ_API TKQTwoColours KQTwoColours(TKQBitmap* Bitmap);
// The bitmap a writer reads its rows from: Bitmap itself when it already
// is kq1g (Bilevel) or kq24RGB, else a converted copy held in Own. A
// bilevel copy of a picture of one or two colours keeps them in Color1 and
// Color2 (KQTwoColours); any other bilevel copy is dithered to black
// (Color1) and white (Color2).
KQ_API TKQBitmap* KQWriterRowsBitmap(TKQBitmap* Bitmap, bool Bilevel, TRGB& Color1, TRGB& Color2,
                              std::unique_ptr<TKQBitmap>& Own);

// The bitmap conversion's rules into an allocated kq1g Dest of Source's
// size, for any source format: the ordered dither with level grey shr 2,
// and the serpentine error diffusion.
KQ_API bool KQOrderedToBilevel(TKQBitmap* Source, TKQBitmap* Dest);
KQ_API bool KQDiffuseToBilevel(TKQBitmap* Source, TKQBitmap* Dest, TProgressRec* Progress);
