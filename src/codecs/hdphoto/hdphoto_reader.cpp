// HD Photo frames into bitmaps: the container is checked, the imaging
// component decodes the frame in its own pixel format, and the rows are
// taken into the format the table gives it.

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/hdphoto/wic_rows.h"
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
  const TKQPixelFormat to = KQWICTargetFormat(f, P.IsNativePixelFormat());
  if (Bitmap) {
    Bitmap->Allocate(static_cast<int32_t>(ow), static_cast<int32_t>(oh), to);
    TKQBitmap* alpha = KQWICHasAlpha(f) && to == kq24RGB ? Bitmap->AlphaChannel() : nullptr;
    for (uint32_t y = 0; y < oh; ++y)
      KQWICTakeRow(
          f, pixels.data() + size_t(y) * stride, ow, to,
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
