#pragma once

// The built-in CMYK press profile's conversions to and from sRGB, as grids
// sampled from the profile when the library is built and interpolated here:
// nothing is made at run time, so a process's first conversion costs what a
// later one does. They agree with the colour engine's own transforms of the
// profile within one level on every channel.

#include <cstdint>

#include "core/defs.h"

// Stored inks (255 = no ink) to blue, green, red.
void KQPressCMYKRowToRGB(const TCMYK* Source, TRGB* Dest, int32_t Count);
// Blue, green, red to stored inks.
void KQPressRGBRowToCMYK(const TRGB* Source, TCMYK* Dest, int32_t Count);
