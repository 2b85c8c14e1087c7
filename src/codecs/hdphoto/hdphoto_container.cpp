// Structure checks of the HD Photo container (a TIFF-like directory that
// points at the coded image and its alpha plane).

#include <algorithm>
#include <cstring>

#include "codecs/hdphoto/hdphoto_codec.h"
#include "core/codec_limits.h"
#include "platform/imaging_component.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

constexpr uint16_t kImageOffset = 0xBCC0, kImageByteCount = 0xBCC1;
constexpr uint16_t kAlphaOffset = 0xBCC2, kAlphaByteCount = 0xBCC3;
constexpr uint16_t kPixelFormat = 0xBC01, kTransformation = 0xBC02;
constexpr uint16_t kWidth = 0xBC80, kHeight = 0xBC81;

// The formats the reader takes.
bool KQHDPhotoKnownPixelFormat(const uint8_t* p) {
  TKQPixelFormatGUID g;
  std::memcpy(&g, p, sizeof g);
  using namespace kqpixfmt;
  for (const TKQPixelFormatGUID& f :
       {BlackWhite, Gray8, Gray16, BGR24, RGB24, BGR32, BGRA32, RGBA32, RGB48, RGBA64, CMYK32})
    if (g == f) return true;
  return false;
}

}  // namespace

bool KQHDPhotoCheckContainer(uint8_t* Data, size_t Size, int64_t* End) {
  if (End) *End = -1;
  if (!Data || Size < 16 || Data[0] != 'I' || Data[1] != 'I' || Data[2] != 0xBC) return false;
  const int64_t size = static_cast<int64_t>(Size);
  const uint32_t ifd = Le32(Data + 4);
  if (!KQRangeInStream(ifd, 2, size)) return false;
  const uint16_t n = Le16(Data + ifd);
  if (n == 0 || !KQRangeInStream(int64_t(ifd) + 2, int64_t(n) * 12, size)) return false;
  // Where the container ends: its directory with the link after it, the
  // values the entries point at, the coded image and the alpha plane.
  int64_t end = int64_t(ifd) + 2 + int64_t(n) * 12 + 4;
  uint32_t image = 0, imageBytes = 0, alpha = 0, alphaBytes = 0;
  uint8_t* alphaCount = nullptr;
  for (uint16_t i = 0; i < n; ++i) {
    uint8_t* e = Data + ifd + 2 + size_t(i) * 12;
    const uint16_t type = Le16(e + 2);
    const uint32_t count = Le32(e + 4);
    const uint32_t value = type == 3 && count == 1 ? Le16(e + 8) : Le32(e + 8);
    static constexpr int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    const int64_t bytes = int64_t(count) * (type < 13 ? kTypeSize[type] : 1);
    // Values that do not fit the entry lie inside the data.
    if (bytes > 4) {
      if (!KQRangeInStream(Le32(e + 8), bytes, size)) return false;
      end = std::max(end, int64_t(Le32(e + 8)) + bytes);
    }
    switch (Le16(e)) {
      case kPixelFormat:
        // The 16 bytes of a pixel format the decoder knows of.
        if (count != 16 || !KQHDPhotoKnownPixelFormat(Data + Le32(e + 8))) return false;
        break;
      case kTransformation:
        if (value > 7) return false;
        break;
      case kWidth:
      case kHeight:
        if (value == 0 || value > (1u << 24)) return false;
        break;
      case kImageOffset:
        image = value;
        break;
      case kImageByteCount:
        imageBytes = value;
        break;
      case kAlphaOffset:
        alpha = value;
        break;
      case kAlphaByteCount:
        alphaBytes = value;
        if (type == 4 && count == 1) alphaCount = e + 8;
        break;
      default:
        break;
    }
  }
  if (imageBytes == 0 || !KQRangeInStream(image, imageBytes, size)) return false;
  end = std::max(end, int64_t(image) + imageBytes);
  // jxrlib's own writer stores the alpha plane's count as the whole file's
  // size: the count is cut to the data (the decoder would otherwise read
  // past it and lose the plane). The end is the count as stored.
  if (alpha != 0) {
    if (!KQRangeInStream(alpha, 1, size) || alphaBytes == 0 || !alphaCount) return false;
    end = std::max(end, int64_t(alpha) + alphaBytes);
    if (!KQRangeInStream(alpha, alphaBytes, size)) {
      const uint32_t cut = static_cast<uint32_t>(size - alpha);
      for (int k = 0; k < 4; ++k) alphaCount[k] = static_cast<uint8_t>(cut >> (8 * k));
    }
  }
  if (End && end <= size) *End = end;
  return true;
}
