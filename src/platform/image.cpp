#include "platform/image.h"

#include <algorithm>
#include <cstdint>

TImage::TImage(TComponent* AOwner) : TStdControl(AOwner), picture_(std::make_unique<TBitmap>()) {
  picture_->SetPixelFormat(pf24bit);
  SetBounds(0, 0, 105, 105);
}

void TImage::SetStretch(bool Value) {
  stretch_ = Value;
  Invalidate();
}

void TImage::SetCenter(bool Value) {
  center_ = Value;
  Invalidate();
}

void TImage::SetProportional(bool Value) {
  proportional_ = Value;
  Invalidate();
}

TRect TImage::DestRect() {
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  int64_t w = picture_->Width(), h = picture_->Height();
  if (stretch_) {
    if (!proportional_ || w <= 0 || h <= 0) return {0, 0, cw, ch};
    // The larger scale that still fits, in 64 bits.
    if (w * ch > h * cw) {
      h = h * cw / w;
      w = cw;
    } else {
      w = w * ch / h;
      h = ch;
    }
  }
  int64_t x = 0, y = 0;
  if (center_ || (stretch_ && proportional_)) {
    x = (cw - w) / 2;
    y = (ch - h) / 2;
  }
  auto i32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return {i32(x), i32(y), i32(x + w), i32(y + h)};
}

void TImage::Paint() {
  TCanvas& c = *Canvas();
  c.Brush()->Style = bsSolid;
  c.Brush()->Bitmap = nullptr;
  c.Brush()->Color = Parent() != nullptr ? Parent()->Color() : Color();
  c.FillRect(ClientRect());
  if (picture_->Empty()) return;
  const TRect d = DestRect();
  if (stretch_)
    c.StretchDraw(d, picture_.get());
  else
    c.Draw(d.Left, d.Top, picture_.get());
}
