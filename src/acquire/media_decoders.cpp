#include "acquire/media_decoders.h"

#include <cstring>

#include "core/bitmap.h"
#include "core/codec_limits.h"
#include "core/packed_dib.h"
#include "platform/media/media_source.h"
#include "platform/media/media_type.h"

namespace {

// The frame may be allocated: within the shared limits (0 x 0 is allowed).
bool Allocatable(uint32_t w, uint32_t h) {
  if (w == 0 && h == 0) return true;
  return KQCheckImageSize(w, h, 24, 0, 0);
}

// Rows of BytesPerPixel-byte pixels, |stride| apart: the stride must hold a
// row and the buffer every row it reads.
bool RowsFit(uint32_t w, uint32_t h, int32_t stride, uint32_t len, int64_t bytesPerPixel) {
  if (w == 0 || h == 0) return true;
  const int64_t row = int64_t(w) * bytesPerPixel;
  const int64_t s = stride < 0 ? -int64_t(stride) : int64_t(stride);
  return s >= row && s * (int64_t(h) - 1) + row <= int64_t(len);
}

// Buffer row i for bitmap row y: a negative stride stores the bottom row first.
template <typename RowFn>
void CopyRows(uint32_t w, uint32_t h, int32_t stride, const uint8_t* buffer, TKQBitmap* dest,
              RowFn&& row) {
  const int64_t s = stride < 0 ? -int64_t(stride) : int64_t(stride);
  for (uint32_t i = 0; i < h; ++i) {
    const int32_t y = stride < 0 ? static_cast<int32_t>(h - 1 - i) : static_cast<int32_t>(i);
    row(buffer + s * i, static_cast<uint8_t*>(dest->Scanline(y)));
  }
}

// A 0 x 0 frame allocates an empty kq24RGB bitmap: the allocation of no
// pixels fails, having nothing to make, but leaves the bitmap so.
bool Allocate(TKQBitmap* dest, uint32_t w, uint32_t h) {
  const bool made = dest->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), kq24RGB);
  return made || (w == 0 && h == 0);
}

// The YUV layouts: the frame layout the reader writes its samples in, rows
// as long as the width needs (not the stride: its sign gives the row order
// only); checked against the buffer before anything is allocated.
template <typename Convert>
bool DecodeYUV(media::TPixelLayout layout, uint32_t code, uint32_t w, uint32_t h, int32_t stride,
               const uint8_t* buffer, uint32_t len, TKQBitmap* dest, Convert&& convert) {
  if (!buffer || !dest || !Allocatable(w, h)) return false;
  int32_t rowBytes = 0;
  if (!media::StrideForFormat(code, static_cast<int32_t>(w), rowBytes)) return false;
  const media::TFramePlanes planes =
      media::FramePlanes(layout, static_cast<int32_t>(w), static_cast<int32_t>(h), rowBytes);
  if (planes.Bytes > int64_t(len)) return false;
  if (!Allocate(dest, w, h)) return false;
  if (w == 0 || h == 0) return true;
  return convert(planes, dest, stride > 0);
}

}  // namespace

bool TKQMediaFoundationVideoSampleDecoder_RGB24::Decode(uint32_t width, uint32_t height,
                                                        int32_t stride, const uint8_t* buffer,
                                                        uint32_t bufferLen, TKQBitmap* destBitmap) {
  if (!buffer || !destBitmap || !Allocatable(width, height) ||
      !RowsFit(width, height, stride, bufferLen, 3) || !Allocate(destBitmap, width, height))
    return false;
  const size_t n = size_t(width) * 3;
  CopyRows(width, height, stride, buffer, destBitmap,
           [n](const uint8_t* s, uint8_t* d) { std::memcpy(d, s, n); });
  return true;
}

bool TKQMediaFoundationVideoSampleDecoder_RGB32::Decode(uint32_t width, uint32_t height,
                                                        int32_t stride, const uint8_t* buffer,
                                                        uint32_t bufferLen, TKQBitmap* destBitmap) {
  if (!buffer || !destBitmap || !Allocatable(width, height) ||
      !RowsFit(width, height, stride, bufferLen, 4) || !Allocate(destBitmap, width, height))
    return false;
  CopyRows(width, height, stride, buffer, destBitmap, [width](const uint8_t* s, uint8_t* d) {
    for (uint32_t x = 0; x < width; ++x, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
  });
  return true;
}

bool TKQMediaFoundationVideoSampleDecoder_YUY2::Decode(uint32_t width, uint32_t height,
                                                       int32_t stride, const uint8_t* buffer,
                                                       uint32_t bufferLen, TKQBitmap* destBitmap) {
  return DecodeYUV(media::TPixelLayout::YUY2, media::FourCC('Y', 'U', 'Y', '2'), width, height,
                   stride, buffer, bufferLen, destBitmap,
                   [buffer](const media::TFramePlanes& p, TKQBitmap* b, bool topDown) {
                     return KQYUY2FrameToBitmap(buffer, p.Stride[0], b, topDown);
                   });
}

bool TKQMediaFoundationVideoSampleDecoder_I420::Decode(uint32_t width, uint32_t height,
                                                       int32_t stride, const uint8_t* buffer,
                                                       uint32_t bufferLen, TKQBitmap* destBitmap) {
  return DecodeYUV(media::TPixelLayout::I420, media::FourCC('I', '4', '2', '0'), width, height,
                   stride, buffer, bufferLen, destBitmap,
                   [buffer](const media::TFramePlanes& p, TKQBitmap* b, bool topDown) {
                     return KQI420FrameToBitmap(buffer, p.Stride[0], buffer + p.Offset[1],
                                                buffer + p.Offset[2], p.Stride[1], b, topDown);
                   });
}

bool TKQMediaFoundationVideoSampleDecoder_NV12::Decode(uint32_t width, uint32_t height,
                                                       int32_t stride, const uint8_t* buffer,
                                                       uint32_t bufferLen, TKQBitmap* destBitmap) {
  return DecodeYUV(media::TPixelLayout::NV12, media::FourCC('N', 'V', '1', '2'), width, height,
                   stride, buffer, bufferLen, destBitmap,
                   [buffer](const media::TFramePlanes& p, TKQBitmap* b, bool topDown) {
                     return KQNV12FrameToBitmap(buffer, p.Stride[0], buffer + p.Offset[1],
                                                p.Stride[1], b, topDown);
                   });
}

const std::vector<std::unique_ptr<TKQMediaFoundationVideoSampleDecoder>>& KQMFDecoders() {
  static const auto list = [] {
    std::vector<std::unique_ptr<TKQMediaFoundationVideoSampleDecoder>> v;
    v.push_back(std::make_unique<TKQMediaFoundationVideoSampleDecoder_RGB24>());
    v.push_back(std::make_unique<TKQMediaFoundationVideoSampleDecoder_YUY2>());
    v.push_back(std::make_unique<TKQMediaFoundationVideoSampleDecoder_I420>());
    v.push_back(std::make_unique<TKQMediaFoundationVideoSampleDecoder_NV12>());
    v.push_back(std::make_unique<TKQMediaFoundationVideoSampleDecoder_RGB32>());
    return v;
  }();
  return list;
}

TKQMediaFoundationVideoSampleDecoder* KQMFFindDecoder(const std::string& SubType) {
  for (const auto& d : KQMFDecoders())
    if (d->GetSubType() == SubType) return d.get();
  return nullptr;
}
