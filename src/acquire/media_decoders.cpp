#include "acquire/media_decoders.h"

#include <cstring>

#include "core/bitmap.h"
#include "core/codec_limits.h"
#include "core/packed_dib.h"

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

bool Allocate(TKQBitmap* dest, uint32_t w, uint32_t h) {
  return dest->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), kq24RGB);
}

// The YUV layouts: the converters of the pixel-conversion layer, after the
// size check that keeps them from allocating for a short buffer.
template <typename Convert>
bool DecodeYUV(uint32_t w, uint32_t h, int32_t stride, const uint8_t* buffer, uint32_t len,
               int64_t need, TKQBitmap* dest, Convert&& convert) {
  if (!buffer || !dest || !Allocatable(w, h) || need > int64_t(len)) return false;
  if (!Allocate(dest, w, h)) return false;
  if (w == 0 || h == 0) return true;
  return convert(buffer, int64_t(len), dest, stride > 0);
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
  const int64_t need = int64_t(width / 2) * 4 * height;
  return DecodeYUV(width, height, stride, buffer, bufferLen, need, destBitmap, KQYUY2ToBitmap);
}

bool TKQMediaFoundationVideoSampleDecoder_I420::Decode(uint32_t width, uint32_t height,
                                                       int32_t stride, const uint8_t* buffer,
                                                       uint32_t bufferLen, TKQBitmap* destBitmap) {
  const int64_t need = int64_t(width) * height + 2 * int64_t(width / 2) * (height / 2);
  return DecodeYUV(width, height, stride, buffer, bufferLen, need, destBitmap, KQI420ToBitmap);
}

bool TKQMediaFoundationVideoSampleDecoder_NV12::Decode(uint32_t width, uint32_t height,
                                                       int32_t stride, const uint8_t* buffer,
                                                       uint32_t bufferLen, TKQBitmap* destBitmap) {
  const int64_t yRow = (int64_t(width) + 3) / 4 * 4;
  const int64_t cRow = (int64_t(width / 2) * 16 + 31) / 32 * 4;
  const int64_t need = yRow * height + cRow * (height / 2);
  return DecodeYUV(width, height, stride, buffer, bufferLen, need, destBitmap, KQNV12ToBitmap);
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
