// Camera raw files through the raw decoding library (platform/raw_decoder.h).

#include "codecs/raw/camera_raw.h"

#include <strings.h>
#include <algorithm>
#include <cmath>

#include <cstring>
#include <memory>

#include "base/numeric.h"
#include "codecs/raw/crw_reader.h"
#include "core/bitmap.h"
#include "core/buffered_streams.h"
#include "core/codec_limits.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/thread_pool.h"
#include "io/exif_block.h"
#include "io/params.h"
#include "platform/raw_decoder.h"
#include "proc/white_balance.h"

namespace {

// A packed sensor sample takes at least a few bits: more than 64 decoded
// bytes (16-bit samples, four per pixel) per stored byte is no raw file.
constexpr int64_t kMaxRawRatio = 64;

// The decoder's settings from the reader's parameters.
KQRawOptions Options(const TIOParamsVals& P, bool* Aborting) {
  KQRawOptions o{};
  o.HalfSize = P.RAW_HalfSize();
  o.FourColorRGB = P.RAW_FourColorRGB();
  o.UseAutoWB = P.RAW_UseAutoWB();
  o.UseCameraWB = P.RAW_UseCameraWB();
  o.Aborting = Aborting;
  return o;
}

// Unpacks and develops to linear RGB after checking the declared sizes
// against what the stream can hold. The red and blue scales act on the
// camera's multipliers unless a white balance is asked for.
bool Develop(TKQRawDecoder& D, const TIOParamsVals& P, int64_t StreamSize) {
  const KQRawInfo& info = D.Info();
  if (!KQCheckImageSize(info.RawWidth, info.RawHeight, 64, StreamSize, kMaxRawRatio) ||
      !KQValidDimensions(info.Width, info.Height))
    return false;
  // With either white balance asked for, both scales become 1.0, so RAW_RedScale and RAW_BlueScale
  // have no effect on top of it.
  const bool balanced = P.RAW_UseAutoWB() || P.RAW_UseCameraWB();
  return D.Develop(balanced ? 1.0 : P.RAW_RedScale(), balanced ? 1.0 : P.RAW_BlueScale());
}

int32_t VerticalMagnification(const KQRawImage& I) {
  // An aspect of 0.5 gives 2, so each row is written twice. An aspect of 0, a negative one, or one
  // of 0.75 and above gives 1.
  return I.PixelAspect > 0 && I.PixelAspect < 0.75 ? 2 : 1;
}

// The decoder spells the maker "Fujifilm" where the files say "FUJIFILM".
bool IsFuji(const char* Make) {
  return strcasecmp(Make, "FUJIFILM") == 0;
}

void Report(TProgressRec& Progress, int32_t Per) {
  TKQProgressSteps(Progress, kqprEveryStep).Report(Per);
}

}  // namespace

bool KQIdentifyCameraRaw(TStream& Stream) {
  const int64_t start = Stream.Position();
  bool identified = false;
  {
    // The inner block ends the decoder's life before the seek below, so nothing it does to the
    // stream while closing can disturb the restored position.
    TKQRawDecoder d;
    identified = d.Open(Stream, nullptr);
  }
  Stream.Seek(start, soBeginning);
  return identified;
}

bool KQTryCameraRawStream(TStream& Stream, int32_t) {
  return KQIdentifyCameraRaw(Stream);
}

// ---------------------------------------------------------------- output stage

void KQRawBrightness(uint16_t (*Pixels)[4], int64_t Count, uint32_t* Histogram8192) {
  // The histogram is cleared here, so callers need not do it, but two calls on the same array do
  // not add up. Parallel callers need one array each.
  std::fill(Histogram8192, Histogram8192 + 8192, 0u);
  for (int64_t i = 0; i < Count; ++i) {
    uint16_t* p = Pixels[i];
    const double r = p[0], g = p[1], b = p[2];
    const double v = std::sqrt(r * r + g * g + b * b);
    // Three full channels give about 113509, past 16 bits, so the value is limited before the
    // cast. The shift below then always lands in bins 0 to 8191: a pixel of 3000, 4000, 0 has
    // brightness 5000 and goes to bin 625.
    const uint16_t bright = v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
    p[3] = bright;
    ++Histogram8192[bright >> 3];
  }
}

int32_t KQRawWhitePoint(const uint32_t* Histogram8192, int64_t Count, double Fraction) {
  // For 1000000 pixels and a fraction of 0.01 the limit is 10000. If the bins above 625 hold 9990
  // pixels and bin 625 holds 20, the total passes the limit there and the result is 625 x 16 =
  // 10000.
  const int64_t limit = Trunc(Fraction * static_cast<double>(Count));
  int32_t bin = 0;
  int64_t total = 0;
  // Bin 0 is left out of the count, so an almost black image finds no bin and keeps 0.
  for (int32_t i = 8191; i >= 1; --i) {
    total += Histogram8192[i];
    if (total > limit) {
      bin = i;
      break;
    }
  }
  // A bin is 8 brightness steps wide, so 16 gives twice the brightness at its lower edge; the 2 in
  // KQRawToneTable's power cancels that. The minimum of 1 keeps the table from dividing by zero.
  return std::max(1, bin * 16);
}

void KQRawToneTable(int32_t White, double Gamma, double Bright, bool Output16, double* Table) {
  const double scale = Bright * 442.0 / White * (Output16 ? 65535.0 / 255.0 : 1.0);
  // Entry 0 is set apart because a zero base with a negative exponent, as with any Gamma below 1,
  // would be infinite.
  Table[0] = 0;
  // The exponent is Gamma - 1 because the entry is a factor for the channels, which already carry
  // the brightness once. With White 10000 and Bright 1, entry 5000 has a power term of 1 and is
  // 0.0442, so a brightness of 5000 comes out as 221 in 8 bits.
  for (int32_t i = 1; i < 65536; ++i) Table[i] = std::pow(2.0 * i / White, Gamma - 1.0) * scale;
}

void KQRawToneRow8(const uint16_t (*Pixels)[4], int32_t Count, const double* Table, uint8_t* Bgr) {
  for (int32_t x = 0; x < Count; ++x, Bgr += 3) {
    const uint16_t* p = Pixels[x];
    // One factor serves all three channels, so their ratios survive until one reaches the limit.
    // The fourth value must already hold the brightness, so KQRawBrightness has to run over the
    // row first.
    const double t = Table[p[3]];
    for (int c = 0; c < 3; ++c) {
      const double v = p[c] * t;
      // The limit is tested on the double, since casting a value outside the target type's range
      // is undefined.
      Bgr[2 - c] = v >= 255.0 ? 255 : static_cast<uint8_t>(v);
    }
  }
}

void KQRawToneRow16(const uint16_t (*Pixels)[4], int32_t Count, const double* Table,
                    uint16_t* Rgb) {
  for (int32_t x = 0; x < Count; ++x, Rgb += 3) {
    const uint16_t* p = Pixels[x];
    const double t = Table[p[3]];
    for (int c = 0; c < 3; ++c) {
      const double v = p[c] * t;
      Rgb[c] = v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
    }
  }
}

// ---------------------------------------------------------------- reader

bool KQDecodeCameraRawLinear(TStream& Stream, const TIOParamsVals& Params,
                             TKQRawLinearImage& Image) {
  // Clearing first means that a false return leaves an empty image, not one from an earlier call.
  Image = TKQRawLinearImage{};
  try {
    TKQRawDecoder d;
    const KQRawOptions options = Options(Params, nullptr);
    // Measured before the decoder reads the stream, so it counts the bytes from the raw file's
    // start and not what is left after its header.
    const int64_t size = Stream.Size() - Stream.Position();
    if (!d.Open(Stream, &options)) return false;
    if (!Develop(d, Params, size)) return false;
    const KQRawImage& image = d.Image();
    Image.Width = image.Width;
    Image.Height = image.Height;
    // Must stay the same rule as in DecodeFull, which trims its output by this border.
    Image.Trim = image.Filters != 0 && !Params.RAW_HalfSize() ? 1 : 0;
    Image.VerticalMagnification = VerticalMagnification(image);
    Image.Layout45 = image.Layout45 != 0;
    Image.Make = d.Info().Make;
    const int64_t n = int64_t(image.Width) * image.Height;
    Image.Pixels.resize(static_cast<size_t>(n) * 3);
    // The decoder keeps four values per pixel; the fourth is dropped here, so pixel i starts at
    // index 3i.
    for (int64_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c)
        Image.Pixels[static_cast<size_t>(i * 3 + c)] = image.Pixels[i][c];
    return true;
  } catch (...) {
    Image = TKQRawLinearImage{};
    return false;
  }
}

namespace {

// Reads the EXIF data, identifies the camera, and then, unless Preview is set, develops, tones and
// un-rotates the image. Failures set the abort flag and return; exceptions pass to
// KQDecodeCameraRaw.
void DecodeFull(TStream& Input, TKQBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                TProgressRec& Progress) {
  bool* aborting = Progress.Aborting;
  auto abort = [&] {
    if (aborting) *aborting = true;
  };
  TKQBufferedReadStream stream(Input, 65536, GlobalSettings().UseRelativeStreams());
  stream.Seek(0, soBeginning);

  // EXIF from a TIFF structure, else from a CRW container.
  const int64_t tiff = FindTIFFHeader(stream);
  if (tiff >= 0) {
    stream.Seek(tiff, soBeginning);
    ReadRawEXIF(stream, Params, true);
  } else {
    stream.Seek(0, soBeginning);
    KQReadCRWParams(stream, Params);
  }
  stream.Seek(0, soBeginning);

  TKQRawDecoder d;
  // Evaluated after the EXIF readers above, since they can supply the thumbnail. The image is then
  // toned at a fixed 0.5 instead of RAW_Bright, and its histogram is matched to the thumbnail at
  // the end.
  const bool matchThumbnail =
      Params.RAW_AutoAdjustColors() && Params.EXIF_Bitmap() && Params.EXIF_Bitmap()->Width() > 0;
  const double bright = matchThumbnail ? 0.5 : Params.RAW_Bright();
  const KQRawOptions options = Options(Params, aborting);
  if (!d.Open(stream, &options)) {
    abort();
    return;
  }
  const KQRawInfo& info = d.Info();
  Params.SetRAW_Camera(std::string(info.Make) + " " + info.Model + " " + info.Model2);
  Params.SetDpiX(GlobalSettings().DefaultDPIX());
  Params.SetDpiY(GlobalSettings().DefaultDPIY());
  Params.FreeColorMap();
  // These sizes come from identification alone, so a preview has them without any raw data being
  // developed.
  Params.SetWidth(info.Width - 2);
  Params.SetOriginalWidth(info.Width - 2);
  Params.SetHeight(info.Height - 2);
  Params.SetOriginalHeight(info.Height - 2);
  if (!Preview) {
    if (!Develop(d, Params, stream.Size())) {
      abort();
      return;
    }
    Report(Progress, 70);
    const KQRawImage& image = d.Image();
    const int32_t w = image.Width, h = image.Height;
    const int32_t trim = image.Filters != 0 && !Params.RAW_HalfSize() ? 1 : 0;
    Report(Progress, 85);
    Params.SetImageCount(1);

    // The tone stage in row bands: a histogram per band, summed.
    const int32_t bands = KQThreadsForImage(w, h);
    // Each band counts into its own 8192 entries, so the threads share no counter and need no
    // lock. Band 2, for example, starts at entry 16384.
    std::vector<uint32_t> histogram(8192), bandHistograms(size_t(8192) * bands);
    KQRunRowBands(h, bands, [&](const TKQRowBand& band) {
      KQRawBrightness(image.Pixels + int64_t(band.First) * w, int64_t(band.End - band.First) * w,
                      bandHistograms.data() + size_t(8192) * band.Index);
    });
    for (int32_t b = 0; b < bands; ++b)
      for (size_t i = 0; i < 8192; ++i) histogram[i] += bandHistograms[size_t(8192) * b + i];
    const double fraction = IsFuji(info.Make) ? 0.005 : 0.01;
    // The white point needs the whole image's histogram, so the brightness pass must finish before
    // any row is toned.
    const int32_t white = KQRawWhitePoint(histogram.data(), int64_t(w) * h, fraction);
    const bool native = Params.IsNativePixelFormat();
    std::vector<double> table(65536);
    KQRawToneTable(white, Params.RAW_Gamma(), bright, native, table.data());

    const int32_t vmag = VerticalMagnification(image);
    const int32_t outW = w - 2 * trim, outH = (h - 2 * trim) * vmag;
    // Trimming takes two pixels from each direction, so an image 2 pixels wide would leave a width
    // of 0.
    if (outW < 1 || outH < 1 || !KQValidDimensions(outW, outH)) {
      abort();
      return;
    }
    Params.SetBitsPerSample(native ? 16 : 8);
    Params.SetSamplesPerPixel(3);
    if (!Bitmap->Allocate(outW, outH, native ? kq48RGB : kq24RGB)) {
      abort();
      return;
    }
    // Rows of a bitmap in a file are mapped one at a time: one band there.
    KQRunRowBands(h - 2 * trim, Bitmap->Location() == kqFile ? 1 : bands, [&](const TKQRowBand& band) {
      // Bands count output rows before magnification; adding trim turns them into source rows.
      // With trim 1 and vmag 2, source row 1 fills bitmap rows 0 and 1, and source row 2 fills
      // rows 2 and 3.
      for (int32_t y = band.First + trim; y < band.End + trim; ++y) {
        const uint16_t(*src)[4] = image.Pixels + int64_t(y) * w + trim;
        for (int32_t m = 0; m < vmag; ++m) {
          void* row = Bitmap->Scanline((y - trim) * vmag + m);
          if (native)
            KQRawToneRow16(src, outW, table.data(), static_cast<uint16_t*>(row));
          else
            KQRawToneRow8(src, outW, table.data(), static_cast<uint8_t*>(row));
        }
      }
    });
    Report(Progress, 90);
    // The un-rotation works on the finished bitmap, so it has to wait until all bands have written
    // their rows.
    if (image.Layout45) {
      if (native)
        KQUnrotateRaw48(Bitmap);
      else
        KQUnrotateRaw24(Bitmap);
    }
  }
  if (matchThumbnail && !Preview && Params.EXIF_Bitmap()->PixelFormat() == kq24RGB)
    KQMatchHistogram(Params.EXIF_Bitmap(), Bitmap);
  Report(Progress, 100);
}

}  // namespace

void KQDecodeCameraRaw(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                       TProgressRec& Progress) {
  try {
    if (Params.RAW_GetExifThumbnail()) {
      const int64_t start = Stream.Position();
      // An older thumbnail is dropped first, so one found after the call belongs to this file.
      Params.SetEXIF_Bitmap(nullptr);
      Params.SetRAW_GetExifThumbnail(false);
      // Preview is forced on here: the EXIF data is read, but the raw data is not developed.
      DecodeFull(Stream, Bitmap, Params, true, Progress);
      Params.SetRAW_GetExifThumbnail(true);
      TKQBitmap* thumb = Params.EXIF_Bitmap();
      if (thumb && thumb->Width() > 0 && thumb->Height() > 0) {
        if (Bitmap) Bitmap->Assign(thumb);
        return;
      }
      // Without a usable thumbnail the stream goes back to where it was and the normal decode
      // runs.
      Stream.Seek(start, soBeginning);
    }
    DecodeFull(Stream, Bitmap, Params, Preview, Progress);
  } catch (...) {
    // Exceptions end here and become the abort flag; a caller that passes no flag gets no sign of
    // the failure.
    if (Progress.Aborting) *Progress.Aborting = true;
  }
}

void KQReadCameraRawStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                           TProgressRec& Progress, bool Preview) {
  KQDecodeCameraRaw(Stream, Bitmap, Params, Preview, Progress);
}
