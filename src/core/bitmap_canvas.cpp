// The framework canvas of a bitmap (bitmap.h).

#include "core/bitmap.h"
#include "core/kq_canvas.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/canvas_target.h"

// The bitmap's framework bitmap as a canvas target, read afresh on every
// call (the framework bitmap may be replaced), with its rows turned over
// when the origin is kqboTOPLEFT.
class TKQBitmapCanvasTarget final : public TCanvasTarget {
 public:
  explicit TKQBitmapCanvasTarget(TKQBitmap& Owner) : fOwner(Owner) {}
  bool Flip = false;

  int32_t TargetWidth() override { return Inner().TargetWidth(); }
  int32_t TargetHeight() override { return Inner().TargetHeight(); }
  TCanvasFormat TargetFormat() override { return Inner().TargetFormat(); }
  uint8_t* TargetRow(int32_t y) override {
    return Inner().TargetRow(Flip ? TargetHeight() - 1 - y : y);
  }
  int32_t TargetPalette(uint32_t* Colors) override { return Inner().TargetPalette(Colors); }

 private:
  TBitmapTarget Inner() const {
    return TBitmapTarget(fOwner.fLocation == kqTBitmap ? fOwner.fBitmap : nullptr);
  }
  TKQBitmap& fOwner;
};

TCanvas* TKQBitmap::Canvas() {
  VclBitmap();
  if (!fCanvas) {
    fCanvasTarget = new TKQBitmapCanvasTarget(*this);
    fCanvas = new TCanvas(fCanvasTarget);
    AdjustCanvasOrientation();
  }
  return fCanvas;
}

TKQCanvas* TKQBitmap::KQCanvas() {
  TCanvas* canvas = Canvas();
  if (!fKQCanvas) fKQCanvas = new TKQCanvas(canvas, true, true, fBitmap);
  return fKQCanvas;
}

void TKQBitmap::FreeKQCanvas() {
  delete fKQCanvas;
  fKQCanvas = nullptr;
}

void TKQBitmap::FreeCanvas() {
  FreeKQCanvas();
  delete fCanvas;
  fCanvas = nullptr;
  delete fCanvasTarget;
  fCanvasTarget = nullptr;
}

void TKQBitmap::AdjustCanvasOrientation() {
  if (fCanvasTarget) fCanvasTarget->Flip = fOrigin == kqboTOPLEFT;
}

void TKQBitmap::SetCanvasCurrentAlpha(int32_t Value) {
  if (fCanvasCurrentAlpha == -1) {
    SetLocation(kqTBitmap);
    SetPixelFormat(kq8g);
    VclBitmap();
  }
  if (Value != -1) {
    const uint32_t v = static_cast<uint32_t>(Value) & 0xFF;
    const TColor grey = static_cast<TColor>(0x02000000u | v | v << 8 | v << 16);
    TCanvas* c = Canvas();
    c->Pen()->Color = grey;
    c->Brush()->Color = grey;
  }
  fCanvasCurrentAlpha = Value;
}
