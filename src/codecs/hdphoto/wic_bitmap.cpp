/*
 * Presents a library bitmap as an imaging component source, and resamples bitmaps with the
 * component's interpolation modes. The wrapper borrows its bitmap and alpha, so both must outlive
 * it, and it answers with result codes. GetPixelFormat and CopyPixels have to stay in step: the
 * format announced by the first decides how a caller reads the bytes laid out by the second. The
 * scaler keeps no state of its own and brings sources to a readable format before resampling.
 */
#include "codecs/hdphoto/wic_bitmap.h"

#include <cstring>
#include <memory>

#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/settings.h"

using namespace kqpixfmt;

int32_t TKQWICBitmapWrapper::GetSize(uint32_t& puiWidth, uint32_t& puiHeight) const {
  // Negative sizes become 0; cast directly, -1 would turn into 4294967295.
  puiWidth = static_cast<uint32_t>(std::max(m_bitmap->Width(), 0));
  puiHeight = static_cast<uint32_t>(std::max(m_bitmap->Height(), 0));
  return KQ_WIC_S_OK;
}

int32_t TKQWICBitmapWrapper::GetPixelFormat(TKQPixelFormatGUID& pPixelFormat) const {
  switch (m_bitmap->PixelFormat()) {
    case kq1g:
      pPixelFormat = BlackWhite;
      return KQ_WIC_S_OK;
    case kq8p:
      pPixelFormat = Indexed8;
      return KQ_WIC_S_OK;
    case kq8g:
      pPixelFormat = Gray8;
      return KQ_WIC_S_OK;
    case kq16g:
      pPixelFormat = Gray16;
      return KQ_WIC_S_OK;
    case kq24RGB:
      // Alpha counts for kq24RGB only; the other formats are presented without it. CopyPixels
      // applies the same condition.
      pPixelFormat = m_alpha ? BGRA32 : BGR24;
      return KQ_WIC_S_OK;
    case kqCMYK:
      pPixelFormat = CMYK32;
      return KQ_WIC_S_OK;
    case kq48RGB:
      pPixelFormat = RGB48;
      return KQ_WIC_S_OK;
    default:
      return KQ_WIC_E_NOTIMPL;
  }
}

int32_t TKQWICBitmapWrapper::GetResolution(double& pDpiX, double& pDpiY) const {
  pDpiX = GlobalSettings().DefaultDPIX();
  pDpiY = GlobalSettings().DefaultDPIY();
  return KQ_WIC_S_OK;
}

int32_t TKQWICBitmapWrapper::CopyPalette(TKQWICPalette& pIPalette) const {
  if (m_bitmap->PixelFormat() != kq8p) return KQ_WIC_E_PALETTEUNAVAILABLE;
  // The clamp keeps the loop inside the palette when PaletteUsed is negative or larger than its
  // length.
  const int32_t n = std::clamp(m_bitmap->PaletteUsed(), 0, m_bitmap->PaletteLength());
  std::vector<uint32_t> colors(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const TRGB c = m_bitmap->Palette(i);
    colors[i] = uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
  }
  pIPalette.InitializeCustom(colors.data(), static_cast<uint32_t>(n));
  return KQ_WIC_S_OK;
}

int32_t TKQWICBitmapWrapper::CopyPixels(const TRect* prc, uint32_t cbStride, uint32_t cbBufferSize,
                                        uint8_t* pbBuffer) const {
  const int32_t bw = m_bitmap->Width(), bh = m_bitmap->Height();
  // prc holds x, y, width and height, as the component's rectangles do; the
  // far edges are summed in 64 bits.
  const int64_t right = prc ? int64_t{prc->Left} + prc->Right : bw;
  const int64_t bottom = prc ? int64_t{prc->Top} + prc->Bottom : bh;
  // A negative width or height shows as a far edge before the near one. Left and Right of
  // 2000000000 each sum to 4000000000, which is beyond bw instead of wrapping. An empty rectangle
  // passes.
  if (!pbBuffer || (prc && (prc->Left < 0 || prc->Top < 0 || right > bw || bottom > bh ||
                            right < prc->Left || bottom < prc->Top)))
    return KQ_WIC_E_INVALIDARG;
  // Unlike prc, r holds true far edges: Left 10 with a width of 20 gives Right 30.
  const TRect r =
      prc ? TRect{prc->Left, prc->Top, static_cast<int32_t>(right), static_cast<int32_t>(bottom)}
          : TRect{0, 0, bw, bh};
  const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
  const TKQPixelFormat pf = m_bitmap->PixelFormat();
  const bool withAlpha = pf == kq24RGB && m_alpha;
  const int64_t bits = withAlpha ? 32 : m_bitmap->BitCount();
  // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
  const auto rowBytes = static_cast<uint64_t>((int64_t{w} * bits + 7) / 8);
  // The last row needs no padding: 3 rows of 30 bytes at stride 32 need 2 * 32 + 30 = 94 bytes.
  if (h > 0 && (rowBytes > cbStride ||
                uint64_t{cbStride} * static_cast<uint64_t>(h - 1) + rowBytes > cbBufferSize))
    return KQ_WIC_E_INVALIDARG;
  for (int32_t y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(m_bitmap->Scanline(r.Top + y));
    uint8_t* d = pbBuffer + static_cast<size_t>(y) * cbStride;
    if (pf == kq1g) {
      // Width bits from bit x of the row, the first at bit 7.
      std::memset(d, 0, rowBytes);
      // Copied bit by bit because Left need not fall on a byte boundary: with Left 3, pixel 0 is
      // read with mask 0x10 and stored with 0x80. Bits are only ever set, so the row has to be
      // zeroed first.
      for (int32_t x = 0; x < w; ++x) {
        const int32_t sx = r.Left + x;
        if (s[sx >> 3] & (0x80 >> (sx & 7))) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    } else if (withAlpha) {
      const auto* a = static_cast<const uint8_t*>(m_alpha->Scanline(r.Top + y));
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(d + 4 * x, s + 3 * (r.Left + x), 3);
        d[4 * x + 3] = a[r.Left + x];
      }
    } else {
      // Dividing by 8 is exact here, as the 1-bit format took the first branch. CMYK is inverted
      // in the buffer afterwards, leaving the bitmap unchanged.
      std::memcpy(d, s + static_cast<size_t>(r.Left) * (bits / 8), rowBytes);
      if (pf == kqCMYK)
        for (uint64_t i = 0; i < rowBytes; ++i) d[i] = static_cast<uint8_t>(255 - d[i]);
    }
  }
  return KQ_WIC_S_OK;
}

bool TKQWICBitmapScaler::Resample(TKQBaseBitmap* Source, TKQBaseBitmap* SourceAlpha,
                                  TKQBaseBitmap* Dest, TKQBaseBitmap* DestAlpha, uint32_t Width,
                                  uint32_t Height, uint32_t Mode,
                                  TKQProgressEvent OnProgressFunction, TObject* OnProgressSender) {
  static constexpr TResampleFilter kModes[] = {rfWICNearestNeighbor, rfWICLinear, rfWICCubic,
                                               rfWICFant};
  // Source and Dest must differ because Dest is reallocated before the source is read.
  if (!KQImagingComponentPresent() || Mode > 3 || !Source || !Dest || Source == Dest ||
      Source->Width() <= 0 || Source->Height() <= 0 || Width == 0 || Height == 0 ||
      Width > INT32_MAX || Height > INT32_MAX)
    return false;
  const TResampleFilter filter = kModes[Mode];
  // The scaler reads colour pixels.
  std::unique_ptr<TKQBitmap> colour;
  if (Source->PixelFormat() != kq24RGB && Source->PixelFormat() != kq1g) {
    colour = std::make_unique<TKQBitmap>();
    // The conversion works on a copy, so the caller's source keeps its format. The copy is owned
    // outside this block because Source points at it until the resampling is done.
    colour->AssignImage(Source);
    colour->SetPixelFormat(kq24RGB);
    if (colour->PixelFormat() != kq24RGB) return false;
    Source = colour.get();
  }
  if (!Dest->Allocate(static_cast<int32_t>(Width), static_cast<int32_t>(Height), kq24RGB))
    return false;
  KQWICResample(Source, Dest, dynamic_cast<TKQBitmap*>(SourceAlpha), OnProgressSender,
                OnProgressFunction, filter);
  // Alpha is scaled in a separate pass without progress reports. If DestAlpha cannot be allocated,
  // the colour result still counts as success.
  if (SourceAlpha && DestAlpha &&
      DestAlpha->Allocate(static_cast<int32_t>(Width), static_cast<int32_t>(Height), kq8g))
    KQWICResample(SourceAlpha, DestAlpha, nullptr, nullptr, nullptr, filter);
  return true;
}
