#pragma once

// The alpha channel an operation writes: made (opaque) when the picture has
// none. The operation weighed it before it began; memory gone since raises
// EKQException kKQOutOfMemoryText and leaves no empty channel on the
// picture, rather than an operation that writes nothing and answers as if
// it had.

#include "core/bitmap.h"
#include "core/resource_limits.h"

inline TKQBitmap* KQWritableAlphaChannel(TKQBitmap* Bitmap) {
  const bool had = Bitmap->HasAlphaChannel();
  TKQBitmap* alpha = Bitmap->AlphaChannel();
  if (had || (alpha && !alpha->IsEmpty())) return alpha;
  delete Bitmap->SetAlphaChannel(nullptr);
  KQRaiseOutOfMemory();
}
