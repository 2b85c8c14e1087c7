// Camera raw files through the raw decoding library.

#include "codecs/raw/camera_raw.h"

#include <strings.h>
#include <algorithm>
#include <cmath>

#include <cstring>
#include <memory>

#include "base/numeric.h"
#include "codecs/raw/crw_reader.h"
#include "codecs/raw/raw_stream.h"
#include "core/bitmap.h"
#include "core/buffered_streams.h"
#include "core/codec_limits.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/thread_pool.h"
#include "io/exif_block.h"
#include "io/params.h"
#include "proc/white_balance.h"

namespace {

// A packed sensor sample takes at least a few bits: more than 64 decoded
// bytes (16-bit samples, four per pixel) per stored byte is no raw file.
constexpr int64_t kMaxRawRatio = 64;

// Cancels the decoder's own loops when the load is aborted.
int AbortHandler(void* Data, LibRaw_progress, int, int) {
  const bool* aborting = static_cast<const bool*>(Data);
  return aborting && *aborting ? 1 : 0;
}

// Damaged data is the abort flag's business, not a line on standard error.
void QuietDataError(void*, const char*, const int) {}

// One decoder state for one call, with its input.
struct RawSession {
  RawSession() { Decoder->set_dataerror_handler(QuietDataError, nullptr); }
  std::unique_ptr<LibRaw> Decoder = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  std::unique_ptr<TKQLibRawStream> Input;
  ~RawSession() {
    if (Decoder) Decoder->recycle();
  }
};

// Options of the reader's parameters; the decoder's own output stage is not
// used (our tone stage follows), so its curve stays linear.
void SetOptions(LibRaw& D, const TIOParamsVals& P) {
  libraw_output_params_t& o = D.imgdata.params;
  o.half_size = P.RAW_HalfSize() ? 1 : 0;
  o.four_color_rgb = P.RAW_FourColorRGB() ? 1 : 0;
  o.use_auto_wb = P.RAW_UseAutoWB() ? 1 : 0;
  o.use_camera_wb = P.RAW_UseCameraWB() ? 1 : 0;
  // Quick (bilinear) interpolation whatever RAW_QuickInterpolate says.
  o.user_qual = 0;
  // The 45-degree layout reaches our own un-rotation.
  o.use_fuji_rotate = 0;
  o.output_bps = 16;
  o.gamm[0] = o.gamm[1] = 1.0;
  o.no_auto_bright = 1;
  o.output_color = 1;
}

// The red and blue scales act on the camera's multipliers.
void SetScales(LibRaw& D, const TIOParamsVals& P) {
  const double red = P.RAW_RedScale(), blue = P.RAW_BlueScale();
  if (red == 1.0 && blue == 1.0) return;
  if (P.RAW_UseAutoWB() || P.RAW_UseCameraWB()) return;
  libraw_output_params_t& o = D.imgdata.params;
  const float* pre = D.imgdata.color.pre_mul;
  o.user_mul[0] = static_cast<float>(pre[0] * red);
  o.user_mul[1] = pre[1];
  o.user_mul[2] = static_cast<float>(pre[2] * blue);
  o.user_mul[3] = pre[3] ? pre[3] : pre[1];
}

bool Open(RawSession& S, TStream& Stream, const TIOParamsVals& P, bool* Aborting) {
  SetOptions(*S.Decoder, P);
  if (Aborting) S.Decoder->set_progress_handler(AbortHandler, Aborting);
  S.Input = std::make_unique<TKQLibRawStream>(Stream);
  return S.Decoder->open_datastream(S.Input.get()) == LIBRAW_SUCCESS;
}

// Unpacks and develops to linear RGB after checking the declared sizes
// against what the stream can hold.
bool Develop(RawSession& S, const TIOParamsVals& P, int64_t StreamSize) {
  LibRaw& d = *S.Decoder;
  const libraw_image_sizes_t& sz = d.imgdata.sizes;
  if (!KQCheckImageSize(sz.raw_width, sz.raw_height, 64, StreamSize, kMaxRawRatio) ||
      !KQValidDimensions(sz.width, sz.height))
    return false;
  SetScales(d, P);
  if (d.unpack() != LIBRAW_SUCCESS) return false;
  if (d.dcraw_process() != LIBRAW_SUCCESS) return false;
  return d.imgdata.image && sz.iwidth > 0 && sz.iheight > 0;
}

int32_t VerticalMagnification(const LibRaw& D) {
  return D.imgdata.sizes.pixel_aspect > 0 && D.imgdata.sizes.pixel_aspect < 0.75 ? 2 : 1;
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
  try {
    // The decoder's state is large: on the heap, one per call.
    RawSession s;
    s.Input = std::make_unique<TKQLibRawStream>(Stream);
    identified = s.Decoder->open_datastream(s.Input.get()) == LIBRAW_SUCCESS;
  } catch (...) {
    identified = false;
  }
  Stream.Seek(start, soBeginning);
  return identified;
}

bool KQTryCameraRawStream(TStream& Stream, int32_t) {
  return KQIdentifyCameraRaw(Stream);
}

// ---------------------------------------------------------------- output stage

void KQRawBrightness(uint16_t (*Pixels)[4], int64_t Count, uint32_t* Histogram8192) {
  std::fill(Histogram8192, Histogram8192 + 8192, 0u);
  for (int64_t i = 0; i < Count; ++i) {
    uint16_t* p = Pixels[i];
    const double r = p[0], g = p[1], b = p[2];
    const double v = std::sqrt(r * r + g * g + b * b);
    const uint16_t bright = v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
    p[3] = bright;
    ++Histogram8192[bright >> 3];
  }
}

int32_t KQRawWhitePoint(const uint32_t* Histogram8192, int64_t Count, double Fraction) {
  const int64_t limit = Trunc(Fraction * static_cast<double>(Count));
  int32_t bin = 0;
  int64_t total = 0;
  for (int32_t i = 8191; i >= 1; --i) {
    total += Histogram8192[i];
    if (total > limit) {
      bin = i;
      break;
    }
  }
  return std::max(1, bin * 16);
}

void KQRawToneTable(int32_t White, double Gamma, double Bright, bool Output16, double* Table) {
  const double scale = Bright * 442.0 / White * (Output16 ? 65535.0 / 255.0 : 1.0);
  Table[0] = 0;
  for (int32_t i = 1; i < 65536; ++i) Table[i] = std::pow(2.0 * i / White, Gamma - 1.0) * scale;
}

void KQRawToneRow8(const uint16_t (*Pixels)[4], int32_t Count, const double* Table, uint8_t* Bgr) {
  for (int32_t x = 0; x < Count; ++x, Bgr += 3) {
    const uint16_t* p = Pixels[x];
    const double t = Table[p[3]];
    for (int c = 0; c < 3; ++c) {
      const double v = p[c] * t;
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
  Image = TKQRawLinearImage{};
  try {
    RawSession s;
    if (!Open(s, Stream, Params, nullptr)) return false;
    if (!Develop(s, Params, Stream.Size() - Stream.Position())) return false;
    const LibRaw& d = *s.Decoder;
    const libraw_image_sizes_t& sz = d.imgdata.sizes;
    Image.Width = sz.iwidth;
    Image.Height = sz.iheight;
    Image.Trim = d.imgdata.idata.filters != 0 && !Params.RAW_HalfSize() ? 1 : 0;
    Image.VerticalMagnification = VerticalMagnification(d);
    Image.Layout45 = s.Decoder->is_fuji_rotated() != 0;
    Image.Make = d.imgdata.idata.make;
    const int64_t n = int64_t(sz.iwidth) * sz.iheight;
    Image.Pixels.resize(static_cast<size_t>(n) * 3);
    for (int64_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c)
        Image.Pixels[static_cast<size_t>(i * 3 + c)] = d.imgdata.image[i][c];
    return true;
  } catch (...) {
    Image = TKQRawLinearImage{};
    return false;
  }
}

namespace {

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

  RawSession s;
  const bool matchThumbnail =
      Params.RAW_AutoAdjustColors() && Params.EXIF_Bitmap() && Params.EXIF_Bitmap()->Width() > 0;
  const double bright = matchThumbnail ? 0.5 : Params.RAW_Bright();
  if (!Open(s, stream, Params, aborting)) {
    abort();
    return;
  }
  LibRaw& d = *s.Decoder;
  const libraw_image_sizes_t& sz = d.imgdata.sizes;
  Params.SetRAW_Camera(std::string(d.imgdata.idata.make) + " " + d.imgdata.idata.model + " " +
                       d.imgdata.color.model2);
  Params.SetDpiX(GlobalSettings().DefaultDPIX());
  Params.SetDpiY(GlobalSettings().DefaultDPIY());
  Params.FreeColorMap();
  Params.SetWidth(sz.width - 2);
  Params.SetOriginalWidth(sz.width - 2);
  Params.SetHeight(sz.height - 2);
  Params.SetOriginalHeight(sz.height - 2);
  if (!Preview) {
    if (!Develop(s, Params, stream.Size())) {
      abort();
      return;
    }
    Report(Progress, 70);
    const int32_t w = sz.iwidth, h = sz.iheight;
    const int32_t trim = d.imgdata.idata.filters != 0 && !Params.RAW_HalfSize() ? 1 : 0;
    Report(Progress, 85);
    Params.SetImageCount(1);

    // The tone stage in row bands: a histogram per band, summed.
    const int32_t bands = KQThreadsForImage(w, h);
    std::vector<uint32_t> histogram(8192), bandHistograms(size_t(8192) * bands);
    KQRunRowBands(h, bands, [&](const TKQRowBand& band) {
      KQRawBrightness(d.imgdata.image + int64_t(band.First) * w, int64_t(band.End - band.First) * w,
                      bandHistograms.data() + size_t(8192) * band.Index);
    });
    for (int32_t b = 0; b < bands; ++b)
      for (size_t i = 0; i < 8192; ++i) histogram[i] += bandHistograms[size_t(8192) * b + i];
    const double fraction = IsFuji(d.imgdata.idata.make) ? 0.005 : 0.01;
    const int32_t white = KQRawWhitePoint(histogram.data(), int64_t(w) * h, fraction);
    const bool native = Params.IsNativePixelFormat();
    std::vector<double> table(65536);
    KQRawToneTable(white, Params.RAW_Gamma(), bright, native, table.data());

    const int32_t vmag = VerticalMagnification(d);
    const int32_t outW = w - 2 * trim, outH = (h - 2 * trim) * vmag;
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
      for (int32_t y = band.First + trim; y < band.End + trim; ++y) {
        const uint16_t(*src)[4] = d.imgdata.image + int64_t(y) * w + trim;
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
    if (s.Decoder->is_fuji_rotated()) {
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
      Params.SetEXIF_Bitmap(nullptr);
      Params.SetRAW_GetExifThumbnail(false);
      DecodeFull(Stream, Bitmap, Params, true, Progress);
      Params.SetRAW_GetExifThumbnail(true);
      TKQBitmap* thumb = Params.EXIF_Bitmap();
      if (thumb && thumb->Width() > 0 && thumb->Height() > 0) {
        if (Bitmap) Bitmap->Assign(thumb);
        return;
      }
      Stream.Seek(start, soBeginning);
    }
    DecodeFull(Stream, Bitmap, Params, Preview, Progress);
  } catch (...) {
    if (Progress.Aborting) *Progress.Aborting = true;
  }
}

void KQReadCameraRawStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params,
                           TProgressRec& Progress, bool Preview) {
  KQDecodeCameraRaw(Stream, Bitmap, Params, Preview, Progress);
}
