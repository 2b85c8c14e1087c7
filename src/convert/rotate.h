#pragma once

// Rotation by any angle in degrees, counter-clockwise as the image is shown
// (row 0 at the top): +90 turns the left column into the bottom row. The
// bitmap grows to hold the turned image and the uncovered corners take a
// background. Four workers, one per TKQAntialiasMode:
//   nearest      KQRotateNearest(Into)            every pixel format
//   three shears KQRotateFast, KQRotate8BitAntialias  kq24RGB / 8-bit, 12-bit blending
//                KQRotateBilevel, KQRotate8BitFast    kq1g / 8-bit point sampling
//   inverse map  KQRotateHighQuality(Into), KQRotate8BitHighQuality(Into)
// Whole multiples of 90 degrees are exact transpositions in every worker
// except the inverse-mapping ones (whose callers never send them one).
// The in-place workers replace the pixels only (AssignImage): a caller that
// keeps an alpha channel rotates it itself, as TKQBitmap::RotateEx does.

#include <cstdint>

#include "core/bitmap.h"
#include "core/defs.h"
#include "platform/graphics.h"

// The worker TKQBitmap::RotateEx turns a picture of PixelFormat by Angle
// with in Mode: nearest neighbour (KQRotateNearest), the fast workers
// (KQRotateFast: three shears for kq24RGB, point sampling for kq1g) or
// inverse mapping (KQRotateHighQuality). What weighs a turn asks the same,
// so that it weighs the worker that runs.
enum class TKQRotateWorker { kNearest, kFast, kHighQuality };
TKQRotateWorker KQRotateWorkerFor(TKQPixelFormat PixelFormat, TKQAntialiasMode Mode, double Angle);
// A whole multiple of 90 degrees: every worker turns it by transposing.
bool KQIsQuarterTurn(double Angle);

// Target row a is source column a read from the bottom row up (clockwise),
// or target row (W - 1 - a) is source column a read from the top down
// (counter-clockwise). Target is allocated H x W in the source's format.
// The 24 forms move 3 bytes per pixel, the 8 forms 1 byte; a source whose
// pixels have another size leaves Target untouched.
void KQQuarterTurnCW24(TKQBitmap* Source, TKQBitmap* Target);
void KQQuarterTurnCW8(TKQBitmap* Source, TKQBitmap* Target);
void KQQuarterTurnCCW24(TKQBitmap* Source, TKQBitmap* Target);
void KQQuarterTurnCCW8(TKQBitmap* Source, TKQBitmap* Target);
// The same for any pixel format (bits for kq1g); the palette goes along.
// Turns: 1 counter-clockwise quarter, 2 half, 3 clockwise quarter, 0 a copy.
void KQTurnQuarters(TKQBitmap* Source, TKQBitmap* Target, int32_t Turns);

// Nearest neighbour, any pixel format. Target becomes
// rnd(|cos| W + |sin| H) x rnd(|sin| W + |cos| H) in the source's format,
// filled with Background (kq1g with 0).
void KQRotateNearestInto(TKQBitmap* Source, TKQBitmap* Target, TColor Background, TObject* Sender,
                         const TKQProgressEvent& OnProgress, double Angle);
void KQRotateNearest(TKQBitmap* Bitmap, TColor Background, TObject* Sender,
                     const TKQProgressEvent& OnProgress, double Angle);

// Bytes the three shears of a Width x Height picture of PixelBytes-byte
// pixels by Angle hold in memory at once (the first sheared plane beside the
// quarter-turned copy or the second plane, whichever is larger); 0 when
// they shear nothing, -1 past 64 bits.
int64_t KQShearRotateBytes(int32_t Width, int32_t Height, int32_t PixelBytes, double Angle);
// Three shears with optional blending of neighbours, kq24RGB; kq1g goes to
// KQRotateBilevel and any other format is left unchanged.
void KQRotateFast(TKQBitmap* Bitmap, bool Antialias, TObject* Sender,
                  const TKQProgressEvent& OnProgress, TRGB Background, double Angle);
// Point sampling for kq1g; the corners are white when WhiteBackground.
void KQRotateBilevel(TKQBitmap* Bitmap, bool WhiteBackground, TProgressRec& Progress, double Angle);
// Three shears for kq8g and kq8p (bytes taken as values).
void KQRotate8BitAntialias(TKQBitmap* Bitmap, bool Antialias, uint8_t Background, TObject* Sender,
                           const TKQProgressEvent& OnProgress, double Angle);
// Point sampling for kq8g and kq8p.
void KQRotate8BitFast(TKQBitmap* Bitmap, uint8_t Background, double Angle);

// Inverse mapping with bilinear or bicubic interpolation into a target of
// rnd(|cos| (W - 1) + |sin| (H - 1)) x rnd(|sin| (W - 1) + |cos| (H - 1)).
// kq24RGB repeats its edge one pixel out; the 8-bit forms do not.
void KQRotateHighQualityInto(TKQBitmap* Source, TKQBitmap* Target, TColor Background,
                             TObject* Sender, const TKQProgressEvent& OnProgress,
                             TKQAntialiasMode Mode, double Angle);
void KQRotateHighQuality(TKQBitmap* Bitmap, TColor Background, TKQAntialiasMode Mode,
                         TObject* Sender, const TKQProgressEvent& OnProgress, double Angle);
void KQRotate8BitHighQualityInto(TKQBitmap* Source, TKQBitmap* Target, uint8_t Background,
                                 TKQAntialiasMode Mode, double Angle);
void KQRotate8BitHighQuality(TKQBitmap* Bitmap, uint8_t Background, TKQAntialiasMode Mode,
                             double Angle);

// Whether a turn by Angle of a picture in PixelFormat leaves it as it is
// (no angle, a whole turn, or one the three shears read as a whole turn):
// decided before an operation opens, so that it saves and sends nothing.
bool KQRotationTurnsNothing(TKQPixelFormat PixelFormat, TKQAntialiasMode Mode, double Angle);

// The turn TKQBitmap::RotateEx makes of Source, by the same worker and with
// its alpha channel, made in Target while Source stays as it is: for an
// operation that does more to the turned picture before it replaces the
// picture. False (Target untouched) when the angle turns nothing; raises
// the out-of-memory exception when the turn cannot be made whole.
bool KQRotateInto(TKQBitmap* Source, TKQBitmap* Target, double Angle, TKQAntialiasMode Mode,
                  TColor Background, TObject* Sender, const TKQProgressEvent& OnProgress);
