#include "platform/image_list.h"

#include <algorithm>

#include "platform/canvas.h"

namespace {

// A 32-bit copy of any framework bitmap.
std::unique_ptr<TBitmap> As32(TBitmap* Source) {
  auto out = std::make_unique<TBitmap>();
  out->SetPixelFormat(pf32bit);
  out->SetSize(Source->Width(), Source->Height());
  TCanvas c(out.get());
  c.Draw(0, 0, Source);
  return out;
}

uint32_t RGBOf(const uint8_t* p) {
  return p[2] | (p[1] << 8) | (uint32_t{p[0]} << 16);
}

}  // namespace

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}
TImageList::~TImageList() = default;

void TImageList::SetSize(int32_t AWidth, int32_t AHeight) {
  AWidth = std::max(AWidth, 1);
  AHeight = std::max(AHeight, 1);
  if (AWidth == width_ && AHeight == height_) return;
  width_ = AWidth;
  height_ = AHeight;
  images_.clear();
}

int TImageList::Add(TBitmap* Image, TBitmap* Mask) {
  return AddPieces(Image, Mask, false, 0);
}

int TImageList::AddMasked(TBitmap* Image, TColor MaskColor) {
  if (Image == nullptr || Image->Empty()) return -1;
  uint32_t rgb = 0;
  if (MaskColor == clDefault) {
    const auto src = As32(Image);
    rgb = RGBOf(src->ScanLine(src->Height() - 1));
  } else {
    rgb = static_cast<uint32_t>(ColorToRGB(MaskColor));
  }
  return AddPieces(Image, nullptr, true, rgb);
}

int TImageList::AddPieces(TBitmap* Image, TBitmap* Mask, bool UseColor, uint32_t MaskRGB) {
  if (Image == nullptr || Image->Empty() || Image->Width() < width_ || Image->Height() < height_)
    return -1;
  const auto src = As32(Image);
  std::unique_ptr<TBitmap> mask;
  if (Mask != nullptr && !Mask->Empty()) mask = As32(Mask);
  const int first = Count();
  for (int32_t x0 = 0; x0 + width_ <= src->Width(); x0 += width_) {
    auto img = std::make_unique<TBitmap>();
    img->SetPixelFormat(pf32bit);
    img->SetSize(width_, height_);
    for (int32_t y = 0; y < height_; ++y) {
      const uint8_t* s = src->ScanLine(y) + int64_t{x0} * 4;
      const uint8_t* m = mask && y < mask->Height() ? mask->ScanLine(y) : nullptr;
      uint8_t* d = img->ScanLine(y);
      for (int32_t x = 0; x < width_; ++x, s += 4, d += 4) {
        bool clear = UseColor && RGBOf(s) == MaskRGB;
        if (m != nullptr && x0 + x < mask->Width()) clear = RGBOf(m + int64_t{x0 + x} * 4) != 0;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = clear ? 0 : 255;
      }
    }
    images_.push_back(std::move(img));
  }
  return first;
}

void TImageList::Delete(int Index) {
  if (Index >= 0 && Index < Count()) images_.erase(images_.begin() + Index);
}

void TImageList::Draw(TCanvas& Canvas, int32_t X, int32_t Y, int Index, bool Enabled) const {
  if (Index < 0 || Index >= Count()) return;
  TBitmap* img = images_[static_cast<size_t>(Index)].get();
  // What lies under the image now, with the opaque pixels put over it, goes back as one copy:
  // the canvas does the clipping, the viewport and the target's format.
  TBitmap under;
  under.SetPixelFormat(pf32bit);
  under.SetSize(width_, height_);
  TCanvas u(&under);
  u.CopyRect({0, 0, width_, height_}, Canvas, {X, Y, X + width_, Y + height_});
  const uint32_t face = static_cast<uint32_t>(ColorToRGB(clBtnFace));
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* s = img->ScanLine(y);
    uint8_t* d = under.ScanLine(y);
    for (int32_t x = 0; x < width_; ++x, s += 4, d += 4) {
      if (s[3] == 0) continue;
      if (Enabled) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        continue;
      }
      const uint32_t lum = (s[2] * 77u + s[1] * 150u + s[0] * 29u) >> 8;
      d[0] = static_cast<uint8_t>((lum + ((face >> 16) & 0xFF)) / 2);
      d[1] = static_cast<uint8_t>((lum + ((face >> 8) & 0xFF)) / 2);
      d[2] = static_cast<uint8_t>((lum + (face & 0xFF)) / 2);
    }
  }
  Canvas.Draw(X, Y, &under);
}
