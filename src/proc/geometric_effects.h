#pragma once

// Geometric and lighting effects: a refracting lens, ripples, rounded
// transparent corners, a radial remapping per channel, a fading reflection
// and a relief lit by a lamp. The workers of the processing component's
// operations; each checks its pixel format and does nothing on another one.
// They run on the caller's thread and report progress through OnProgress
// when it is assigned.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;
class TObject;

// A lens over the ellipse in the box centred on (cx, cy), Width x Height
// (clamped to the image), refracting with index |Refraction| (convex when
// positive). Nothing unless kq24RGB, |Refraction| >= 1 and the clamped box
// is at least one pixel each way.
void KQApplyLens(TKQBitmap* Bitmap, int32_t cx, int32_t cy, int32_t Width, int32_t Height,
                 double Refraction, TObject* Sender, const TKQProgressEvent& OnProgress);
// The refracted offsets (RX, RY) of (X, Y) inside the ellipse of half-axes
// a and b.
void KQLensRefract(double X, double Y, double a, double b, double R, double& RX, double& RY);

// Concentric ripples of amplitude pixels and wavelength, shifted by phase
// degrees; reflective mirrors them. Nothing unless kq24RGB, amplitude and
// wavelength are non-zero and the image is at least 2 x 2.
void KQApplyWave(TKQBitmap* Bitmap, int32_t amplitude, int32_t wavelength, TObject* Sender,
                 const TKQProgressEvent& OnProgress, bool reflective, int32_t phase);

// Clears the alpha (creating the channel) outside rounded corners of
// RoundWidth x RoundHeight. Any format; nothing for an empty image, radii
// that are not positive or a curve of more than kKQMaxRoundSamples samples
// (RoundWidth + RoundHeight).
inline constexpr int64_t kKQMaxRoundSamples = int64_t{1} << 20;
void KQApplyRoundImage(TKQBitmap* Bitmap, int32_t RoundWidth, int32_t RoundHeight);

// Each channel's pixel at radius r (over half the smaller side) is taken
// from radius r x (((A r + B) r + C) r + D) of that channel; outside is 0.
// The blue pass carries the alpha channel. kq24RGB only.
void KQApplyRadialStretch(TKQBitmap* Bitmap, TObject* Sender, const TKQProgressEvent& OnProgress,
                          double ARed, double BRed, double CRed, double DRed, double AGreen,
                          double BGreen, double CGreen, double DGreen, double ABlue, double BBlue,
                          double CBlue, double DBlue);

// Doubles the height, mirroring the image below itself with an alpha that
// fades by percentage, kept within minAlpha..maxAlpha. kq24RGB only. When
// the taller picture or its alpha channel cannot be made, raises
// EKQException kKQOutOfMemoryText with the picture as it was.
void KQApplyReflection(TKQBitmap* Bitmap, int32_t minAlpha, int32_t maxAlpha, TObject* Sender,
                       const TKQProgressEvent& OnProgress, int32_t percentage);

// Relief of the grey levels of the rectangle (right and bottom exclusive)
// lit by a lamp at (LightX, LightY) of spread LampX x LampY; pcf percent of
// the picture is kept. Nothing unless kq24RGB and LampX, LampY are non-zero.
void KQApplyBumpMapping(TKQBitmap* Bitmap, int32_t LightX, int32_t LightY, int32_t LampX,
                        int32_t LampY, int32_t pcf, TRGB Color, int32_t x1, int32_t y1, int32_t x2,
                        int32_t y2, TObject* Sender, const TKQProgressEvent& OnProgress);
