#pragma once

// The operation and analysis protocols for the component methods defined
// in src/proc (they live with the component, in src/convert).

#include "convert/proc_run.h"
#include "core/bitmap.h"
#include "core/resource_limits.h"

// The weighing of an operation that works on the picture converted in place
// to a format it takes (CheckBitmapFormat after OpenWork): a conversion the
// process has no room for is refused before the picture changes.
inline TKQWeighWork KQWeighConversion(const char* Operation) {
  return [Operation](const TKQWorkShape& s) {
    const TKQBitmap* b = s.Source;
    if (b && s.PixelFormat > kqnull && s.PixelFormat != b->PixelFormat() && b->Width() > 0 &&
        b->Height() > 0)
      KQRequireImage(Operation, b->Width(), b->Height(), KQPixelFormatBits[s.PixelFormat]);
  };
}
