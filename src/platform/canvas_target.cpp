/*
 * Presents a bitmap as a canvas target by asking it afresh on each call; the bitmap is borrowed
 * and never freed here.
 */
#include "platform/canvas_target.h"

#include "platform/bitmap.h"

int32_t TBitmapTarget::TargetWidth() {
  return bitmap_ ? bitmap_->Width() : 0;
}

int32_t TBitmapTarget::TargetHeight() {
  return bitmap_ ? bitmap_->Height() : 0;
}

TCanvasFormat TBitmapTarget::TargetFormat() {
  switch (bitmap_ ? bitmap_->PixelFormat() : pf32bit) {
    case pf1bit:
      return cf1bit;
    case pf8bit:
      return cf8bit;
    case pf15bit:
      return cf15bit;
    case pf16bit:
      return cf16bit;
    case pf24bit:
      return cf24bit;
    default:
      return cf32bit;
  }
}

uint8_t* TBitmapTarget::TargetRow(int32_t y) {
  // Needs a bitmap: without one TargetHeight answers 0, so no row is valid to ask for.
  return bitmap_->ScanLine(y);
}

int32_t TBitmapTarget::TargetPalette(uint32_t* Colors) {
  if (!bitmap_) return 0;
  TRGBQuad q[256];
  // Entries are repacked with red lowest: red 0x12, green 0x34, blue 0x56 become 0x00563412.
  const int32_t n = bitmap_->GetColorTable(0, 256, q);
  for (int32_t i = 0; i < n; ++i)
    Colors[i] = q[i].rgbRed | (uint32_t{q[i].rgbGreen} << 8) | (uint32_t{q[i].rgbBlue} << 16);
  return n;
}
