#pragma once

// The operation and analysis protocols (proc_run.h) with what the filter,
// colour and measuring members add to them: the weighing of an in-place
// conversion and the kq24RGB copy a measurement reads.

#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "proc/proc_run.h"

// The weighing of an operation that works on the picture converted in place
// to a format it takes (CheckBitmapFormat after OpenWork): a conversion the
// process has no room for is refused before the picture changes. A lambda,
// not a TKQWeighWork: that is made where it is used, inside the protocol's
// out-of-memory gate.
inline auto KQWeighConversion(const char* Operation) {
  return [Operation](const TKQWorkShape& s) {
    const TKQBitmap* b = s.Source;
    if (b && s.PixelFormat > kqnull && s.PixelFormat != b->PixelFormat() && b->Width() > 0 &&
        b->Height() > 0)
      KQRequireImage(Operation, b->Width(), b->Height(), KQPixelFormatBits[s.PixelFormat]);
  };
}

// Copy becomes the kq24RGB copy of Source (a picture in another format) that
// a measurement reads, leaving the picture as it is: weighed first (the
// refusal raises), and a copy that cannot be made raises kKQOutOfMemoryText.
inline void KQMeasuredCopy24(TKQBitmap* Source, const char* Operation, TKQBitmap& Copy) {
  const int32_t w = Source->Width(), h = Source->Height();
  if (w > 0 && h > 0) KQRequireImage(Operation, w, h, 24);
  if (!Copy.Allocate(w, h, kq24RGB) || Copy.PixelFormat() != kq24RGB || Copy.IsEmpty())
    KQRaiseOutOfMemory();
  Copy.CopyAndConvertFormat(Source);
}
