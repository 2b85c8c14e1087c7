#pragma once

// An image list: small pictures of one size, kept by index, drawn onto any
// canvas with their transparent parts left alone.
//
// Add and AddMasked cut a picture wider than Width into several images
// (whole ones only, left to right). With AddMasked, pixels of the mask
// colour are transparent (clDefault: the colour of the bottom-left pixel);
// with Add and a mask bitmap, the mask's non-black pixels are. Disabled
// images are drawn greyed: the picture's brightness, lightened towards the
// button face.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/export.h"
#include "platform/bitmap.h"
#include "platform/component.h"
#include "platform/graphics.h"

class TCanvas;

class KQ_API TImageList : public TComponent {
 public:
  explicit TImageList(TComponent* AOwner);
  ~TImageList() override;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Changing the size removes every image. Sizes below 1 are taken as 1.
  void SetSize(int32_t AWidth, int32_t AHeight);
  void SetWidth(int32_t Value) { SetSize(Value, height_); }
  void SetHeight(int32_t Value) { SetSize(width_, Value); }
  int Count() const { return static_cast<int>(images_.size()); }

  // Answer the index of the first image added, or -1 when the picture is narrower than Width,
  // shorter than Height, or null (nothing is added then).
  int Add(TBitmap* Image, TBitmap* Mask);
  int AddMasked(TBitmap* Image, TColor MaskColor);
  void Delete(int Index);
  void Clear() { images_.clear(); }

  // Draws an image with its top-left corner at (X, Y) (logical canvas coordinates, within
  // the canvas's clip); nothing for an index outside the list.
  void Draw(TCanvas& Canvas, int32_t X, int32_t Y, int Index, bool Enabled = true) const;

 private:
  // 32-bit pictures whose fourth byte is 255 where opaque and 0 where transparent.
  int AddPieces(TBitmap* Image, TBitmap* Mask, bool UseColor, uint32_t MaskRGB);
  std::vector<std::unique_ptr<TBitmap>> images_;
  int32_t width_ = 16, height_ = 16;
};
