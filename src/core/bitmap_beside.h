#pragma once

#include <new>

#include "core/bitmap.h"

// A result made beside a picture and handed over whole (TakeImage,
// TakeWhole) gives the picture its colour profile with its pixels: it must
// carry the picture's, or the hand-over drops it. False when there is no
// room for the copy; Made is then left without a profile.
[[nodiscard]] inline bool KQCarryProfile(TKQBitmap& Made, const TKQBitmap& Picture) noexcept {
  try {
    Made.CopyColorProfileFrom(&Picture);
    return true;
  } catch (const std::bad_alloc&) {
    Made.ClearColorProfile();
    return false;
  }
}

// Allocates Made like Picture: held where the picture is (in a file when it
// is), with its row order and alignment, so that the hand-over can move the
// storage rather than copy it, and with its colour profile (taken after the
// allocation, which clears it). False when either cannot be had.
[[nodiscard]] inline bool KQAllocateBeside(TKQBitmap& Made, const TKQBitmap& Picture,
                                           int32_t Width, int32_t Height, TKQPixelFormat Format) {
  Made.SetLocation(Picture.Location() == kqFile ? kqFile : kqMemory);
  Made.SetOrigin(Picture.Origin());
  Made.SetBitAlignment(Picture.BitAlignment());
  if (!Made.Allocate(Width, Height, Format) || Made.IsEmpty()) return false;
  return KQCarryProfile(Made, Picture);
}
