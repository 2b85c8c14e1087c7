#pragma once

// Shared painting steps of the canvas and raster sources; not for use outside
// src/platform/.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/canvas.h"
#include "platform/modules/qt_painting.h"
#include "platform/raster_surface.h"

struct TCanvasAccess {
  static int32_t& DashPos(TCanvas& c) { return c.dashPos_; }
};

namespace platform_raster {

// Logical plus origin, kept within 32 bits.
inline int32_t SatAdd(int32_t a, int32_t b) {
  const int64_t v = int64_t{a} + b;
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// Draws a polyline given in device coordinates with the canvas's pen
// (closed: back to the first point as well), continuing the dash pattern.
void DrawPenPath(TCanvas& c, const std::vector<TPoint>& pts, bool closed);
// The pixels of a polyline in device coordinates as the pen would draw it
// (every segment's end point included), limited to box.
TKQRegion PenPathRegion(const std::vector<TPoint>& pts, int32_t width, const TRect& box);
// The pixels of r for which keep(x, y) holds.
TKQRegion FilterRegion(const TKQRegion& r, const std::function<bool(int32_t, int32_t)>& keep);

// The R2 code of a pen mode; out-of-range modes copy.
int PenRop2(int Mode);
// A pen style as drawn: psUserStyle, psAlternate and unknown values are solid,
// psInsideFrame is solid.
TPenStyle DrawnPenStyle(int Style);

// Where a brush paints and with which native value.
class BrushSource {
 public:
  BrushSource(Surface& s, const TBrush& b);
  bool Clear() const { return clear_; }
  // False where the brush leaves the pixel alone (hatch gaps).
  bool At(int32_t x, int32_t y, uint32_t& native) const;
  // True for a brush of one colour everywhere, which it then gives.
  bool Solid(uint32_t& native) const {
    native = colour_;
    return pattern_.empty() && !clear_ && style_ == bsSolid;
  }

 private:
  bool clear_ = false;
  int style_ = 0;
  uint32_t colour_ = 0;
  int32_t pw_ = 0, ph_ = 0;  // bitmap pattern, at most 64 x 64 of its top-left
  std::vector<uint32_t> pattern_;
};

// Sets blue, green and red of the 32-bit pixels l .. r - 1 of a row to those
// of native, leaving their fourth bytes: what Put does pixel by pixel.
void FillSpan32(uint8_t* row, int32_t l, int32_t r, uint32_t native);

// Paints every pixel of Rgn (device coordinates, already clipped) with the
// brush through the R2 operation rop2 (13 copies).
void FillRegion(Surface& s, const TKQRegion& Rgn, const BrushSource& brush, int rop2);
// Applies rop2 with a fixed native value to every pixel of Rgn.
void RopRegion(Surface& s, const TKQRegion& Rgn, uint32_t native, int rop2);

// Blends a premultiplied 0xAARRGGBB layer of w x h pixels whose top-left lies
// at device (x0, y0) onto the surface inside clip: source over, rounded to
// nearest. Palette targets take a layer pixel whole when its alpha is at
// least 128 and leave it otherwise.
void CompositeLayer(Surface& s, const TKQRegion& clip, int32_t x0, int32_t y0, int32_t w, int32_t h,
                    const uint8_t* bits, int64_t stride);

// Renders through the windowing module's painter (canvas_qt.cpp) ------------

// Pixels covered by a wide solid line path (round caps and joins, no
// anti-aliasing) through the points, in device coordinates, within limit.
TKQRegion WidePolylineRegion(const TPoint* pts, int32_t n, int32_t width, bool closed,
                             const TRect& limit);

// A transparent scratch layer the module paints one drawing into, blended
// onto the target afterwards. Cover picks the device pixels it spans for the
// rectangle the drawing can reach (false: none).
class ModuleLayer : public TKQQtLayerSink {
 public:
  bool Layer(double Left, double Top, double Right, double Bottom, TKQQtPixels* Pixels, int32_t* X,
             int32_t* Y) override;
  // Blends what was painted onto the target inside clip.
  void BlendOnto(TCanvasTarget& t, const TKQRegion& clip) const;

 protected:
  ~ModuleLayer() = default;
  virtual bool Cover(double Left, double Top, double Right, double Bottom, TRect& Out) const = 0;

 private:
  TRect area_{0, 0, 0, 0};
  std::vector<uint32_t> bits_;
};

}  // namespace platform_raster
