#pragma once

// Field morphing by pairs of feature lines: the frames between an image and
// its warped form.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/bitmap.h"

// A feature line from (x1, y1) to (x2, y2).
struct TKQWarpLine {
  int32_t x1, y1, x2, y2;
};

// Appends Steps - 1 frames (Source's size and format, kq24RGB) to Frames:
// frame s shows Source warped by the lines interpolated s / Steps of the way
// from SourceLines to TargetLines. Nothing for fewer than 2 steps; pairs of
// zero length are ignored.
void KQWarpByLines(TKQBitmap* Source, std::span<const TKQWarpLine> SourceLines,
                   std::span<const TKQWarpLine> TargetLines,
                   std::vector<std::unique_ptr<TKQBitmap>>& Frames, int32_t Steps,
                   int32_t LineCount);
