// Writing JP2 files and JPEG 2000 code streams through OpenJPEG.
//
// The rows fill the library's component planes, which are then encoded in
// one go: one quality layer, the reversible 5/3 wavelet, the colour
// transform for three components. A rate below 1 is the fraction of the
// raw size the layer may take; 1 or more is lossless.

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "codecs/jpeg2000/jpeg2000_library.h"
#include "core/bitmap.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/text_routines.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

// The library refuses more resolution levels than the smaller side allows.
OPJ_UINT32 ResolutionsFor(int32_t W, int32_t H) {
  // One level plus one for each halving of the smaller side, at most 6: a side of 5 goes 5, 2, 1
  // and gives 3, a side of 1 gives 1, and 32 or more gives 6.
  OPJ_UINT32 levels = 1;
  for (int32_t side = std::min(W, H); side > 1 && levels < 6; side >>= 1) ++levels;
  return levels;
}

// Turns one bitmap row into W samples of the grey plane. The 1, 8 and 16 bit formats are copied
// unscaled, which fits because KQEncodeJPEG2000 sets the sample depth to theirs; MaxValue matters
// only for the colour rows of the default case.
void FillGreyRow(const uint8_t* Row, TKQPixelFormat Format, int32_t W, int64_t MaxValue,
                 OPJ_INT32* Out) {
  const auto& s = GlobalSettings();
  const int32_t rc = s.RedToGrayCoef(), gc = s.GreenToGrayCoef(), bc = s.BlueToGrayCoef();
  switch (Format) {
    case kq1g:
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
      for (int32_t x = 0; x < W; ++x) Out[x] = (Row[x >> 3] >> (7 - (x & 7))) & 1;
      break;
    case kq8g:
      for (int32_t x = 0; x < W; ++x) Out[x] = Row[x];
      break;
    case kq16g: {
      const auto* w16 = reinterpret_cast<const uint16_t*>(Row);
      for (int32_t x = 0; x < W; ++x) Out[x] = w16[x];
      break;
    }
    default:
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t* p = Row + 3 * static_cast<int64_t>(x);
        // Pixels are stored blue, green, red, and the coefficients are percentages. For 16 bit
        // output a grey of 128 then becomes 128 * 65535 / 255 = 32896.
        const int32_t g = (p[2] * rc + p[1] * gc + p[0] * bc) / 100;
        Out[x] = static_cast<OPJ_INT32>((g * MaxValue) / 255);  // Trunc(g / 255 x MaxValue), exactly
      }
      break;
  }
}

// Maps 0..255 onto 0..MaxValue, rounding down: 255 gives MaxValue exactly, and 128 at 4 bits gives
// 1920 / 255 = 7.
inline OPJ_INT32 Scaled(uint8_t c, int64_t MaxValue) {
  return static_cast<OPJ_INT32>((c * MaxValue) / 255);
}

}  // namespace

// A ScalableBy value other than these two adds no prg part, though the encoder then uses LRCP.
std::string KQJ2000OptionString(const TIOParamsVals& IOParams) {
  std::string s = "rate=" + KQFloatToStr(IOParams.J2000_Rate());
  if (IOParams.J2000_ScalableBy() == ioJ2000_Rate)
    s += " prg=lrcp";
  else if (IOParams.J2000_ScalableBy() == ioJ2000_Resolution)
    s += " prg=rlcp";
  return s;
}

// Copies the whole bitmap into the library's planes, then encodes them to Stream from its current
// position. Failures, including standard exceptions, reach the caller through the abort flag.
// IOParams may be changed on the way.
void KQEncodeJPEG2000(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, int32_t Format) {
  TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    KQJPEG2000Setup();
    if (!Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1 ||
        (Format != kKQJ2000FormatJP2 && Format != kKQJ2000FormatJ2K)) {
      aborting = true;
      return;
    }
    // Without the library nothing is written; KQServiceError says why.
    if (!kqopj::OpenJpeg().Available()) {
      aborting = true;
      return;
    }
    const TKQPixelFormat pf = Bitmap->PixelFormat();
    switch (pf) {
      case kq1g:
      case kq8g:
      case kq16g:
        // A grey bitmap overrides the caller's depth and colour space, so this must come before
        // both are read below. A 24 bit bitmap keeps the caller's choice and may be written as
        // grey or at another depth.
        IOParams.SetBitsPerSample(pf == kq1g ? 1 : pf == kq8g ? 8 : 16);
        IOParams.SetJ2000_ColorSpace(ioJ2000_GRAYLEV);
        break;
      case kq24RGB:
        break;
      default:
        // The component converts before it calls; anything else is misuse.
        aborting = true;
        return;
    }
    const int32_t bits = IOParams.BitsPerSample();
    if (bits < 1 || bits > 16) {
      aborting = true;
      return;
    }
    const int64_t maxValue = (int64_t(1) << bits) - 1;
    const int32_t W = Bitmap->Width(), H = Bitmap->Height();
    const bool grey = IOParams.J2000_ColorSpace() == ioJ2000_GRAYLEV;
    // Alpha is stored only beside colour, and a channel reporting Full() is left out. The order of
    // the tests keeps AlphaChannel() from being used when there is none.
    const bool alpha = !grey && Bitmap->HasAlphaChannel() && !Bitmap->AlphaChannel()->Full();
    const int comps = grey ? 1 : alpha ? 4 : 3;

    std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(comps));
    for (opj_image_cmptparm_t& p : parms) {
      // Clears the fields not set here, among them the component's origin; steps of 1 mean no
      // subsampling.
      p = {};
      p.dx = p.dy = 1;
      p.w = static_cast<OPJ_UINT32>(W);
      p.h = static_cast<OPJ_UINT32>(H);
      p.prec = static_cast<OPJ_UINT32>(bits);
      p.sgnd = 0;
    }
    TKQOpjImage image(kqopj::opj_image_create(static_cast<OPJ_UINT32>(comps), parms.data(),
                                              grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!image) {
      aborting = true;
      return;
    }
    // opj_image_create takes sizes per component only, so the image's area on the reference grid
    // has to be set by hand.
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(W);
    image->y1 = static_cast<OPJ_UINT32>(H);
    // Marks the fourth component as opacity rather than a further colour.
    if (alpha) image->comps[3].alpha = 1;

    TKQProgressSteps progress(Progress, kqprEveryStep);
    progress.SetUnits(H);
    Progress.val = 0;
    {
      // This block ends the read guard's scope before the long encoding begins.
      TKQBitmap* alphaMap = alpha ? Bitmap->AlphaChannel() : nullptr;
      TKQAccessGuard access(Bitmap, TKQDataAccess{kqdRead});
      for (int32_t y = 0; y < H && !aborting; ++y) {
        const auto* row = static_cast<const uint8_t*>(Bitmap->Scanline(y));
        // 64 bit on purpose: at 50000 x 50000 pixels the offset passes the 32 bit range.
        const int64_t at = static_cast<int64_t>(y) * W;
        if (grey) {
          FillGreyRow(row, pf, W, maxValue, image->comps[0].data + at);
        } else {
          OPJ_INT32* r = image->comps[0].data + at;
          OPJ_INT32* g = image->comps[1].data + at;
          OPJ_INT32* b = image->comps[2].data + at;
          for (int32_t x = 0; x < W; ++x) {
            const uint8_t* p = row + 3 * static_cast<int64_t>(x);
            // Red must land in component 0 although it is the last byte of the pixel, since the
            // colour transform expects red, green, blue.
            r[x] = Scaled(p[2], maxValue);
            g[x] = Scaled(p[1], maxValue);
            b[x] = Scaled(p[0], maxValue);
          }
          if (alphaMap) {
            const auto* a = static_cast<const uint8_t*>(alphaMap->Scanline(y));
            OPJ_INT32* o = image->comps[3].data + at;
            for (int32_t x = 0; x < W; ++x) o[x] = Scaled(a[x], maxValue);
          }
        }
        progress.Step(y);
      }
    }
    // A cancel while the rows are copied returns here, before the encoder has written anything to
    // Stream.
    if (aborting) return;

    opj_cparameters_t parameters;
    // Fills the whole structure, so it has to precede the settings below.
    kqopj::opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // The library wants a compression ratio, the inverse of the rate: 0.25 becomes 4.
    const double rate = IOParams.J2000_Rate();
    // rate >= 1 (or a meaningless rate) keeps every bit: ratio 0 is lossless.
    parameters.tcp_rates[0] = (rate > 0 && rate < 1) ? static_cast<float>(1.0 / rate) : 0.0f;
    // Makes the encoder allocate the layer by the ratio in tcp_rates.
    parameters.cp_disto_alloc = 1;
    parameters.irreversible = 0;
    // The transform covers the first three components; alpha, when present, stays as it is.
    parameters.tcp_mct = comps >= 3 ? 1 : 0;
    parameters.prog_order =
        IOParams.J2000_ScalableBy() == ioJ2000_Resolution ? OPJ_RLCP : OPJ_LRCP;
    parameters.numresolution = static_cast<int>(ResolutionsFor(W, H));

    // State and messages are declared before the codec and stream that point to them, so they are
    // destroyed after them.
    TKQJ2000StreamState state{.Stream = &Stream};
    TKQJ2000Messages messages;
    TKQOpjCodec codec(
        kqopj::opj_create_compress(Format == kKQJ2000FormatJP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) {
      aborting = true;
      return;
    }
    // Installed before the setup, so that errors found there are recorded too.
    KQSetJ2000Handlers(codec.get(), messages);
    TKQOpjStream stream = KQOpenJ2000Stream(state, false);
    // A failed step of the library, or a short write, is a failed save.
    const bool ok = stream && kqopj::opj_setup_encoder(codec.get(), &parameters, image.get()) &&
                    KQSetJ2000Threads(codec.get(), W, H) &&
                    kqopj::opj_start_compress(codec.get(), image.get(), stream.get()) &&
                    kqopj::opj_encode(codec.get(), stream.get()) &&
                    kqopj::opj_end_compress(codec.get(), stream.get());
    // The callbacks' own flags are checked as well, so a failed write or a reported error counts
    // even if each step returned success.
    if (!ok || state.WriteFailed || messages.Error) aborting = true;
  } catch (const std::exception&) {
    aborting = true;
  }
}

// Writes the code stream wrapped in JP2 boxes; KQWriteJ2KStream writes it bare.
void KQWriteJP2Stream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress) {
  KQEncodeJPEG2000(Stream, Bitmap, IOParams, Progress, kKQJ2000FormatJP2);
}

void KQWriteJ2KStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress) {
  KQEncodeJPEG2000(Stream, Bitmap, IOParams, Progress, kKQJ2000FormatJ2K);
}
