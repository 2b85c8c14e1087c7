#pragma once

// The imaging component's bitmap source over a TKQBitmap (with an optional
// alpha bitmap), its palette, and its scaler with the interpolation modes
// 0 (nearest neighbour), 1 (linear), 2 (cubic) and 3 (Fant).

#include <cstdint>
#include <vector>

#include "core/defs.h"
#include "platform/graphics.h"
#include "platform/imaging_component.h"
#include "platform/object.h"

class TKQBaseBitmap;

// Results as the component gives them.
constexpr int32_t KQ_WIC_S_OK = 0;
constexpr int32_t KQ_WIC_E_NOTIMPL = static_cast<int32_t>(0x80004001u);
constexpr int32_t KQ_WIC_E_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t KQ_WIC_E_PALETTEUNAVAILABLE = static_cast<int32_t>(0x88982F45u);

class TKQWICPalette : public TObject {
 public:
  // Colours as 0xAARRGGBB.
  void InitializeCustom(const uint32_t* Colors, uint32_t Count) {
    fColors.assign(Colors, Colors + Count);
  }
  uint32_t GetColorCount() const { return static_cast<uint32_t>(fColors.size()); }
  const std::vector<uint32_t>& GetColors() const { return fColors; }
  bool HasAlpha() const {
    for (uint32_t c : fColors)
      if ((c >> 24) != 255) return true;
    return false;
  }

 private:
  std::vector<uint32_t> fColors;
};

class TKQWICBitmapWrapper : public TObject {
 public:
  // Neither bitmap is owned.
  TKQWICBitmapWrapper(TKQBaseBitmap* Bitmap, TKQBaseBitmap* Alpha)
      : m_bitmap(Bitmap), m_alpha(Alpha) {}

  int32_t GetSize(uint32_t& puiWidth, uint32_t& puiHeight) const;
  // The presented format of the table (32bppBGRA for kq24RGB with an alpha
  // bitmap); KQ_WIC_E_NOTIMPL for formats it does not present.
  int32_t GetPixelFormat(TKQPixelFormatGUID& pPixelFormat) const;
  // The library's default resolution, not the bitmap's.
  int32_t GetResolution(double& pDpiX, double& pDpiY) const;
  // kq8p only: the PaletteUsed colours, opaque.
  int32_t CopyPalette(TKQWICPalette& pIPalette) const;
  // The rows of prc (the whole bitmap when null) into successive strides of
  // the buffer. KQ_WIC_E_INVALIDARG, copying nothing, when the rectangle
  // leaves the bitmap or the rows do not fit in the stride or the buffer.
  int32_t CopyPixels(const TRect* prc, uint32_t cbStride, uint32_t cbBufferSize,
                     uint8_t* pbBuffer) const;

 private:
  TKQBaseBitmap* m_bitmap;
  TKQBaseBitmap* m_alpha;
};

class TKQWICBitmapScaler : public TObject {
 public:
  // Source (with SourceAlpha) resampled into Dest (and DestAlpha) at
  // Width x Height with Mode 0 to 3; false for another mode, an empty
  // source or size, or a missing component. Dest takes kq24RGB (other
  // sources are read as kq24RGB), DestAlpha kq8g.
  bool Resample(TKQBaseBitmap* Source, TKQBaseBitmap* SourceAlpha, TKQBaseBitmap* Dest,
                TKQBaseBitmap* DestAlpha, uint32_t Width, uint32_t Height, uint32_t Mode,
                TKQProgressEvent OnProgressFunction, TObject* OnProgressSender);
};
