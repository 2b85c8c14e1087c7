#pragma once

// Chroma key and transparent colours: the key colour of a blue- or
// green-screen picture guessed from its most uniform region, the key made
// transparent through the alpha channel (with despill, noise clean-up and
// feathered edges), and a fixed alpha for every pixel within a colour box.
// The alpha channel is created (all 255) when missing. Single-threaded;
// exceptions: std::bad_alloc only.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;
class TKQMask;

// The chroma (Cb, Cr) of a colour, each 0..1.
void KQChromaCbCr(TRGB Color, double& Cb, double& Cr);
// The chroma distance sqrt((dCb^2 + dCr^2) / 2) of two colours.
double KQChromaDistance(TRGB a, TRGB b);

// The mean colour of the most uniform of nine sample windows (the smallest
// hue range; the first wins ties), and with WantTolerance three times the
// largest chroma distance to it within that window. Windows under 2 pixels
// a side are skipped; with none left Key and Tolerance stay as they were.
void KQChromaKeyStats(TKQBitmap* Bitmap, TRGB& Key, bool WantTolerance, double& Tolerance);
// Three times the largest chroma distance to Key of the pixels of x1..x2 - 1,
// y1..y2 - 1 that Mask counts (as KQHueRangeStats counts them); any format,
// pixels read as colours. 0 when none counts.
double KQChromaKeyTolerance(TKQBitmap* Bitmap, TKQMask* Mask, int32_t x1, int32_t y1, int32_t x2,
                            int32_t y2, TRGB Key);

// Every pixel within Tolerance / 3 of Key's chroma and of saturation at
// least Saturation becomes black with alpha 0, every other gets alpha 255
// (kq24RGB and kq1g, whose removed pixels become black bits). HueReduction
// above 0 lowers the saturation of kq24RGB pixels of a hue near the key's.
// Then RemoveNoise cleans the alpha channel and FeatherEdges > 0 feathers
// it. Reports Trunc(y / Height x 100) after every row. An alpha channel
// that cannot be made raises EKQException kKQOutOfMemoryText, the picture
// unchanged (so does KQApplySetTransparentColors).
void KQApplyRemoveChromaKey(TKQBitmap* Bitmap, int32_t Saturation, int32_t FeatherEdges, TRGB Key,
                            double Tolerance, int32_t HueReduction, bool RemoveNoise,
                            const TKQProgressEvent& OnProgress, TObject* Sender);

// Within x1..x2 - 1, y1..y2 - 1 (clipped): kq24RGB pixels inside the colour
// box MinColor..MaxColor get alpha Alpha (its low byte); for kq1g MinColor's
// red chooses the black (0) or the white pixels. Reports
// Trunc(r x 100 / (rows - 0.5)) after r rows.
void KQApplySetTransparentColors(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                 TRGB MinColor, TRGB MaxColor, int32_t Alpha,
                                 const TKQProgressEvent& OnProgress, TObject* Sender);
