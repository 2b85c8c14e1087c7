#pragma once

// Channel operations: extraction of one channel as a grey picture, moving
// one channel against the others, reordering channels, and casting a colour
// or an alpha value onto the connected region of similar colour around a
// point. None throws.
//
// Channel positions of a kq24RGB pixel are bytes: 0 blue, 1 green, 2 red.
// In a kq48RGB pixel (words red, green, blue) a channel means its own word.

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/defs.h"

class TKQBitmap;

// A new kq24RGB bitmap whose three bytes are byte position Position (above 2
// reads as 2) of each pixel; nullptr unless Source is kq24RGB or for a
// negative position, or when it cannot be allocated. Progress: step.
std::unique_ptr<TKQBitmap> KQGetRGBChannel(TKQBitmap* Source, int32_t Position,
                                           const TKQProgressEvent& OnProgress, TObject* Sender);
// Red, green and blue into three caller bitmaps, allocated at Source's size;
// false (nothing filled) unless Source is kq24RGB and every target could be
// allocated and reached.
bool KQGetRGBChannelAll(TKQBitmap* Source, TKQBitmap* R, TKQBitmap* G, TKQBitmap* B,
                        const TKQProgressEvent& OnProgress, TObject* Sender);
// The percent-model hue (0), saturation (1) or value (2; any other reads as
// hue) scaled to 0..255, as a grey kq24RGB bitmap.
std::unique_ptr<TKQBitmap> KQGetHSVChannel(TKQBitmap* Source, int32_t Channel,
                                           const TKQProgressEvent& OnProgress, TObject* Sender);
bool KQGetHSVChannelAll(TKQBitmap* Source, TKQBitmap* H, TKQBitmap* S, TKQBitmap* V,
                        const TKQProgressEvent& OnProgress, TObject* Sender);

// Moves the channel at Position (0..2, as kq24RGB bytes) by (offsetX,
// offsetY); the uncovered band repeats the edge (fillValue < 0) or takes
// fillValue's low bits. kq24RGB and kq48RGB. Whole; progress: down.
void KQApplyShiftChannel(TKQBitmap* Bitmap, int32_t offsetX, int32_t offsetY, int32_t Position,
                         int32_t fillValue, const TKQProgressEvent& OnProgress, TObject* Sender);
// Three letters of R, G, B and 0 (any case) name the sources of the new
// blue, green and red ("BGR" keeps, "RGB" swaps red and blue, "0GR" clears
// blue). A shorter code or another letter changes nothing. kq24RGB and
// kq48RGB. Whole; progress: down, only when assigned.
void KQApplyDisposeChannels(TKQBitmap* Bitmap, std::string_view newDispo, TObject* Sender,
                            const TKQProgressEvent& OnProgress);
// Whether newDispo is such a code (its first three letters name sources).
bool KQValidChannelDisposition(std::string_view newDispo);
// The connected region of colours within tolerance of the colour at (x, y)
// becomes newColor (CastColor) or gets alpha newAlpha's low byte
// (CastAlpha; the alpha channel is created opaque when missing). A seed
// outside changes nothing. Progress after each row y of the region's
// box: Trunc((y - Y1) x (100 / box height)). kq24RGB.
void KQApplyCastColor(TKQBitmap* Bitmap, int32_t x, int32_t y, TRGB newColor, int32_t tolerance,
                      const TKQProgressEvent& OnProgress, TObject* Sender);
void KQApplyCastAlpha(TKQBitmap* Bitmap, int32_t x, int32_t y, int32_t newAlpha, int32_t tolerance,
                      const TKQProgressEvent& OnProgress, TObject* Sender);
