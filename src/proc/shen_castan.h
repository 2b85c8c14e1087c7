#pragma once

// The Shen-Castan edge detector: an infinite symmetric exponential
// smoothing filter, the sign of the band-limited Laplacian, zero crossings
// weighted by an adaptive gradient, and thresholds from the gradient
// histogram with hysteresis tracking. Single-threaded; exceptions:
// std::bad_alloc only.

#include <cstdint>
#include <string>

#include "core/defs.h"

class TKQBitmap;

// Dest becomes the kq1g edge map of the kq24RGB Source (edges black on
// white; the first column and the last row always white). Dest may be
// Source: it is written only at the end. Smooth (0 < Smooth < 1; larger is
// smoother), WindowSize (the adaptive-gradient window, at most 50), Ratio
// (the share of the embedded image below the high threshold), ThinFactor
// (thins every chain to one pixel in ThinFactor; 0 and 1 keep all).
// Nothing happens for another source format or a Smooth outside 0..1. A
// map that cannot be made raises EKQException kKQOutOfMemoryText with Dest
// as it was. OnProgress gets 16, 33, 50, 66, 83 and 100 after its six steps.
void KQShenCastan(TKQBitmap* Source, TKQBitmap* Dest, int32_t WindowSize,
                  const TKQProgressEvent& OnProgress, TObject* Sender, bool DoHysteresis,
                  int32_t ThinFactor, double Smooth, double Ratio);

// The bytes KQShenCastan holds at its peak for a Width x Height source (-1
// past 64 bits), and the refusal (KQRefuseRoom naming Operation) when the
// process cannot hold them; callers weigh before they change anything.
int64_t KQShenCastanBytes(int32_t Width, int32_t Height);
void KQRequireShenCastan(const std::string& Operation, int32_t Width, int32_t Height);
