// Bitmaps into HD Photo through the imaging component: the rows are handed
// over in the component's format for the bitmap's (CMYK inverted, alpha
// interleaved), the options go by name, and the file is written only when
// the encoder succeeded.

#include <vector>

#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/imaging_component.h"

namespace {

using namespace kqpixfmt;

// The component's format of a bitmap format; false for those it cannot take.
bool FormatOf(TKQBitmap& b, TKQPixelFormatGUID& f) {
  switch (b.PixelFormat()) {
    case kq1g:
      f = BlackWhite;
      return true;
    case kq8g:
      f = Gray8;
      return true;
    case kq16g:
      f = Gray16;
      return true;
    case kq24RGB:
      f = b.HasAlphaChannel() ? BGRA32 : BGR24;
      return true;
    case kqCMYK:
      f = CMYK32;
      return true;
    case kq48RGB:
      f = RGB48;
      return true;
    default:
      return false;
  }
}

void Encode(TStream& Stream, TKQBitmap& b, TIOParamsVals& P, bool& Aborting) {
  TKQPixelFormatGUID f;
  // Palette and float images have no HD Photo form here.
  if (!FormatOf(b, f)) throw EKQException("Assertion failure");
  const int32_t w = b.Width(), h = b.Height();
  if (w < 1 || h < 1) {
    Aborting = true;
    return;
  }
  const int32_t bits = KQImagingBitsPerPixel(f);
  const uint32_t stride = static_cast<uint32_t>((int64_t(w) * bits + 7) / 8);
  std::vector<uint8_t> rows(size_t(stride) * size_t(h));
  TKQBitmap* alpha = f == BGRA32 ? b.AlphaChannel() : nullptr;
  for (int32_t y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(b.Scanline(y));
    uint8_t* d = rows.data() + size_t(y) * stride;
    if (alpha) {
      const auto* a = static_cast<const uint8_t*>(alpha->Scanline(y));
      for (int32_t x = 0; x < w; ++x) {
        d[4 * x] = s[3 * x];
        d[4 * x + 1] = s[3 * x + 1];
        d[4 * x + 2] = s[3 * x + 2];
        d[4 * x + 3] = a[x];
      }
    } else if (f == CMYK32) {
      for (uint32_t i = 0; i < stride; ++i) d[i] = static_cast<uint8_t>(255 - s[i]);
    } else {
      std::copy(s, s + stride, d);
    }
  }
  TKQImagingOptions options;
  options["ImageQuality"] = P.HDP_ImageQuality();
  options["Lossless"] = P.HDP_Lossless() ? 1 : 0;
  std::vector<uint8_t> out;
  if (!TKQImagingEncoder::Encode(kKQImagingHDPhoto, options, f, static_cast<uint32_t>(w),
                                 static_cast<uint32_t>(h), P.DpiX(), P.DpiY(), rows.data(), stride,
                                 out)) {
    Aborting = true;
    return;
  }
  // The container is TIFF-structured: the parameters' EXIF data go into its
  // directory before it is written (a container the handler refuses stays
  // without them).
  if (P.EXIF_HasEXIFData()) {
    TKQMemStream encoded(out.data(), static_cast<int64_t>(out.size()));
    TMemoryStream withExif;
    if (KQCopyEXIFToTIFF(encoded, withExif, P, 0))
      out.assign(withExif.Memory(), withExif.Memory() + withExif.Size());
  }
  KQStreamWriteOrAbort(Stream, Aborting, out.data(), static_cast<int64_t>(out.size()));
}

}  // namespace

void KQEncodeHDPhoto(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress) {
  bool local = false;
  bool& aborting = Progress.Aborting ? *Progress.Aborting : local;
  if (!KQHDPhotoAvailable() || !Bitmap) {
    aborting = true;
    return;
  }
  if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, 0);
  try {
    Encode(Stream, *Bitmap, IOParams, aborting);
  } catch (...) {
    aborting = true;
  }
  if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, 0);
}
