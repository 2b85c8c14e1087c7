// HD Photo frames into bitmaps: the container is checked, the imaging
// component decodes the frame in its own pixel format, and the rows are
// taken into the format the table gives it.

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/hdphoto/hdphoto_codec.h"
#include "core/bitmap.h"
#include "core/cmyk_lab.h"
#include "core/codec_limits.h"
#include "core/streams.h"
#include "io/exif_block.h"
#include "io/params.h"
#include "platform/imaging_component.h"

namespace {

using namespace kqpixfmt;

void ReportZero(TProgressRec& Progress) {
  if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, 0);
}

// The rest of the stream from its position, when it is a sound container.
bool ReadContainer(TStream& Stream, std::vector<uint8_t>& Bytes) {
  const int64_t left = Stream.Size() - Stream.Position();
  if (left < 16 || left > int64_t(1) << 31) return false;
  Bytes.resize(static_cast<size_t>(left));
  if (Stream.Read(Bytes.data(), left) != left) return false;
  return KQHDPhotoCheckContainer(Bytes.data(), Bytes.size());
}

// The bitmap format a frame format reads as: its own where a TKQBitmap
// holds it and Native asks for it, else kq24RGB (bilevel stays kq1g).
TKQPixelFormat TargetFormat(const TKQPixelFormatGUID& f, bool Native) {
  if (f == BlackWhite) return kq1g;
  if (!Native) return kq24RGB;
  if (f == Gray8) return kq8g;
  if (f == Gray16) return kq16g;
  if (f == CMYK32) return kqCMYK;
  if (f == RGB48) return kq48RGB;
  return kq24RGB;
}

bool HasAlpha(const TKQPixelFormatGUID& f) {
  return f == BGRA32 || f == RGBA32 || f == RGBA64;
}

// One decoded row of Width pixels in format f into the bitmap's row (and
// the alpha row when given).
void TakeRow(const TKQPixelFormatGUID& f, const uint8_t* s, uint32_t Width, TKQPixelFormat To,
             uint8_t* d, uint8_t* a) {
  if (To == kq1g) {
    std::memcpy(d, s, (Width + 7) / 8);
    return;
  }
  if (To == kq8g || To == kq16g || To == kq48RGB) {
    std::memcpy(d, s, size_t(Width) * (To == kq8g ? 1 : To == kq16g ? 2 : 6));
    return;
  }
  if (To == kqCMYK) {
    // The component counts ink up from 0; the bitmap keeps 255 = no ink.
    for (uint32_t i = 0; i < Width * 4; ++i) d[i] = static_cast<uint8_t>(255 - s[i]);
    return;
  }
  // kq24RGB: blue, green, red.
  auto put = [&](uint32_t x, uint8_t r, uint8_t g, uint8_t b) {
    d[3 * x] = b;
    d[3 * x + 1] = g;
    d[3 * x + 2] = r;
  };
  const auto* w = reinterpret_cast<const uint16_t*>(s);
  for (uint32_t x = 0; x < Width; ++x) {
    if (f == Gray8) {
      put(x, s[x], s[x], s[x]);
    } else if (f == Gray16) {
      const uint8_t v = static_cast<uint8_t>(w[x] >> 8);
      put(x, v, v, v);
    } else if (f == BGR24) {
      put(x, s[3 * x + 2], s[3 * x + 1], s[3 * x]);
    } else if (f == RGB24) {
      put(x, s[3 * x], s[3 * x + 1], s[3 * x + 2]);
    } else if (f == BGR32 || f == BGRA32) {
      put(x, s[4 * x + 2], s[4 * x + 1], s[4 * x]);
      if (a) a[x] = s[4 * x + 3];
    } else if (f == RGBA32) {
      put(x, s[4 * x], s[4 * x + 1], s[4 * x + 2]);
      if (a) a[x] = s[4 * x + 3];
    } else if (f == RGB48) {
      put(x, w[3 * x] >> 8, w[3 * x + 1] >> 8, w[3 * x + 2] >> 8);
    } else if (f == RGBA64) {
      put(x, w[4 * x] >> 8, w[4 * x + 1] >> 8, w[4 * x + 2] >> 8);
      if (a) a[x] = static_cast<uint8_t>(w[4 * x + 3] >> 8);
    } else if (f == CMYK32) {
      TRGB c;
      CMYKToRGB(TCMYK{uint8_t(255 - s[4 * x]), uint8_t(255 - s[4 * x + 1]),
                      uint8_t(255 - s[4 * x + 2]), uint8_t(255 - s[4 * x + 3])},
                c);
      put(x, c.r, c.g, c.b);
    }
  }
}

void Decode(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& P, bool& Aborting) {
  const int64_t base = Stream.Position();
  std::vector<uint8_t> bytes;
  TKQImagingDecoder decoder;
  if (!ReadContainer(Stream, bytes) ||
      !decoder.Open(bytes.data(), bytes.size(), kKQImagingHDPhoto)) {
    Aborting = true;
    return;
  }
  const int32_t index = P.ImageIndex();
  if (index < 0 || !decoder.SelectFrame(static_cast<uint32_t>(index))) {
    Aborting = true;
    return;
  }
  const TKQPixelFormatGUID f = decoder.PixelFormat();
  const int32_t bits = KQImagingBitsPerPixel(f);
  const uint32_t w = decoder.Width(), h = decoder.Height();
  if (bits == 0 || f == Indexed1 || f == Indexed8 ||
      !KQCheckImageSize(w, h, std::max(bits, 32), static_cast<int64_t>(bytes.size()), 4096)) {
    Aborting = true;
    return;
  }
  // The thumbnail is the component's reduced-resolution decode.
  int32_t reduce = 0;
  if (P.GetThumbnail())
    while (reduce < 4 && std::max(w, h) >> (reduce + 1) >= 160) ++reduce;
  std::vector<uint8_t> pixels;
  uint32_t stride = 0, ow = 0, oh = 0;
  if (!decoder.Decode(reduce, pixels, stride, ow, oh)) {
    Aborting = true;
    return;
  }
  const TKQPixelFormat to = TargetFormat(f, P.IsNativePixelFormat());
  if (Bitmap) {
    Bitmap->Allocate(static_cast<int32_t>(ow), static_cast<int32_t>(oh), to);
    TKQBitmap* alpha = HasAlpha(f) && to == kq24RGB ? Bitmap->AlphaChannel() : nullptr;
    for (uint32_t y = 0; y < oh; ++y)
      TakeRow(f, pixels.data() + size_t(y) * stride, ow, to,
              static_cast<uint8_t*>(Bitmap->Scanline(static_cast<int32_t>(y))),
              alpha ? static_cast<uint8_t*>(alpha->Scanline(static_cast<int32_t>(y))) : nullptr);
    if (alpha) alpha->SyncFull();
  }
  // The container's TIFF-structured metadata.
  const int64_t keep = Stream.Position();
  Stream.Seek(base, soBeginning);
  ReadEXIFThumbnailFromTIFF(Stream, P);
  Stream.Seek(keep, soBeginning);
  const int32_t channels = KQPixelFormatChannels[to];
  P.SetBitsPerSample(KQPixelFormatBits[to] / channels);
  P.SetSamplesPerPixel(channels);
  P.SetOriginalWidth(static_cast<int32_t>(w));
  P.SetOriginalHeight(static_cast<int32_t>(h));
  P.SetWidth(static_cast<int32_t>(ow));
  P.SetHeight(static_cast<int32_t>(oh));
  P.SetImageCount(static_cast<int32_t>(decoder.FrameCount()));
  P.SetDpiX(static_cast<int32_t>(decoder.DpiX()));
  P.SetDpiY(static_cast<int32_t>(decoder.DpiY()));
}

}  // namespace

bool KQHDPhotoAvailable() {
  return KQImagingComponentPresent();
}

void KQDecodeHDPhoto(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool /*Preview*/) {
  bool local = false;
  bool& aborting = Progress.Aborting ? *Progress.Aborting : local;
  ReportZero(Progress);
  try {
    Decode(Stream, Bitmap, IOParams, aborting);
  } catch (...) {
    aborting = true;
  }
  ReportZero(Progress);
}

int32_t KQHDPhotoPageCount(TStream& Stream) {
  try {
    std::vector<uint8_t> bytes;
    const int64_t keep = Stream.Position();
    const bool sound = ReadContainer(Stream, bytes);
    Stream.Seek(keep, soBeginning);
    TKQImagingDecoder decoder;
    if (!sound || !decoder.Open(bytes.data(), bytes.size(), kKQImagingHDPhoto)) return 0;
    return static_cast<int32_t>(decoder.FrameCount());
  } catch (...) {
    return 0;
  }
}

int32_t KQHDPhotoFrameCount(const std::string& FileName) {
  if (!KQHDPhotoAvailable()) return 0;
  try {
    TKQWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    return KQHDPhotoPageCount(file);
  } catch (...) {
    return 0;
  }
}
