#pragma once

// One colour between 8-bit RGB and three hue-based models. Each model keeps
// its own ranges and rounding: hue bins, matching ranges and the lossy
// percent round trip of the hue operations depend on them exactly.
//
//   HSL        hue, saturation, lightness as doubles in 0..1 (hue 1 = 360 degrees)
//   HSV        hue 0..359, saturation and value 0..99 (channels rescaled to 0..99)
//   HSV255     hue 0..359, saturation and value 0..255

#include <cstdint>

#include "core/defs.h"

void KQRGBToHSL(TRGB Color, double& H, double& S, double& L);
// Hue wrapped into 0..1 once, saturation and lightness clamped to 0..1; each
// channel rounded (halves to even).
TRGB KQHSLToRGB(double H, double S, double L);

void KQRGBToHSV(TRGB Color, int32_t& H, int32_t& S, int32_t& V);
// Hue wrapped into 0..359 (one step for -360..719, a full modulo beyond);
// saturation and value clamped to 0..99.
void KQHSVToRGB(TRGB& Color, int32_t H, int32_t S, int32_t V);

void KQRGBToHSV255(uint8_t R, uint8_t G, uint8_t B, uint16_t& V, uint16_t& S, uint16_t& H);
// Hue 360 reads as 0, larger hues are taken modulo 360; saturation and value
// above 255 are limited to 255.
void KQHSV255ToRGB(uint16_t H, uint16_t S, uint16_t V, uint8_t& R, uint8_t& G, uint8_t& B);
