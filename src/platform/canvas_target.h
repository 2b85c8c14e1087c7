#pragma once

// What a canvas draws on: a surface of pixel rows. A framework bitmap, a
// window's surface and a printer page each present themselves through this.

#include <cstdint>

#include "base/export.h"
#include "platform/graphics.h"

class TBitmap;

enum TCanvasFormat : int {
  cf1bit,   // 1 bit per pixel, most significant bit first, 2-entry palette
  cf8bit,   // one palette index per byte, up to 256 entries
  cf15bit,  // 16-bit words x-5-5-5 (red in the high bits)
  cf16bit,  // 16-bit words 5-6-5
  cf24bit,  // blue, green, red
  cf32bit,  // blue, green, red and a fourth byte that only whole-pixel copies carry
};

class KQ_API TCanvasTarget {
 public:
  virtual ~TCanvasTarget() = default;
  virtual int32_t TargetWidth() = 0;
  virtual int32_t TargetHeight() = 0;
  virtual TCanvasFormat TargetFormat() = 0;
  // Address of row y, 0 at the top; only asked for 0 <= y < TargetHeight().
  // Callers fetch it again for every operation: it may move between them.
  virtual uint8_t* TargetRow(int32_t y) = 0;
  // Palette of the 1- and 8-bit forms as 0x00BBGGRR values; answers the
  // number of entries written (at most 256).
  virtual int32_t TargetPalette(uint32_t* /*Colors*/) { return 0; }
  // Told after a drawing operation which rectangle it may have changed
  // (window surfaces mark it dirty).
  virtual void TargetChanged(const TRect& /*r*/) {}
};

// A framework bitmap as a target. pf15bit and pf16bit bitmaps are the 15- and
// 16-bit forms; every other format is drawn as the bitmap holds it.
class KQ_API TBitmapTarget final : public TCanvasTarget {
 public:
  explicit TBitmapTarget(TBitmap* Bitmap) : bitmap_(Bitmap) {}
  TBitmap* Bitmap() const { return bitmap_; }
  int32_t TargetWidth() override;
  int32_t TargetHeight() override;
  TCanvasFormat TargetFormat() override;
  uint8_t* TargetRow(int32_t y) override;
  int32_t TargetPalette(uint32_t* Colors) override;

 private:
  TBitmap* bitmap_;
};
