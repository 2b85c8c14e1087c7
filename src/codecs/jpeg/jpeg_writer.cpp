// The JPEG writer: hands the bitmap's blue, green, red rows to the library
// (which converts colour, subsamples, transforms and codes them) and writes
// the markers kept in the parameters between the library's own headers and
// the tables.

#include <cstring>
#include <memory>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_format.h"
#include "codecs/jpeg/jpeg_glue.h"
#include "core/bitmap.h"
#include "core/progress.h"
#include "core/settings.h"
#include "io/color_management.h"
#include "io/exif_block.h"
#include "io/params.h"

using namespace kqjpeg;

namespace {

struct TEncodeContext {
  jpeg_compress_struct cinfo;
  TKQJpegErrorMgr err;
  TKQJpegDestMgr* dest = nullptr;
  bool created = false;

  ~TEncodeContext() {
    if (created) jpeg_destroy_compress(&cinfo);
    delete dest;
  }
};

}  // namespace

void KQWriteJPEGICCMarkers(TIOParamsVals& IOParams) {
  const std::vector<uint8_t>& profile = IOParams.InputICCProfile().Raw();
  const auto chunks = SplitICCProfile(profile.data(), static_cast<int64_t>(profile.size()));
  // The chunk number and count are single bytes: a profile beyond 255
  // chunks cannot be stored, and a wrapped count would corrupt the file.
  if (chunks.empty() && !profile.empty())
    throw EKQJpegException("ICC profile too large for JPEG APP2 chunks");
  TKQMarkerList& markers = IOParams.JPEG_MarkerList();
  markers.DeleteMarkerInstances(kAPP2);
  for (const auto& c : chunks) markers.AddMarker(kAPP2, c.data(), static_cast<uint16_t>(c.size()));
}

void KQEncodeJPEG(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                  TProgressRec& Progress, bool TIFFInks) {
  const TKQAbortScope abortScope(Progress);
  bool* abortFlag = &abortScope.Flag();
  if (!Bitmap || Bitmap->Width() == 0 || Bitmap->Height() == 0) {
    *abortFlag = true;
    return;
  }

  auto ctx = std::make_unique<TEncodeContext>();
  jpeg_compress_struct& cinfo = ctx->cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  KQJpegInitErrorMgr(ctx->err, abortFlag);
  cinfo.err = &ctx->err.pub;
  auto create = [&] { jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo)); };
  if (!KQJpegRun(ctx->err, create)) throw EKQJpegException(KQJpegMessageText(ctx->err.LastError));
  ctx->created = true;
  KQJpegSetDest(&cinfo, ctx->dest, Stream, abortFlag);

  const bool alphaSaved = Bitmap->HasAlphaChannel();
  if (alphaSaved) {
    Bitmap->SaveState();
    Bitmap->RemoveAlphaChannel(true, 0xFFFFFF);
  }
  std::unique_ptr<TKQBitmap> copy;
  TKQBitmap* source = Bitmap;
  if (Bitmap->PixelFormat() != kq24RGB) {
    copy = std::make_unique<TKQBitmap>();
    copy->Assign(Bitmap);
    copy->SetPixelFormat(kq24RGB);
    source = copy.get();
  }
  std::vector<uint8_t> scratch;
  int32_t failedCode = -1;

  auto work = [&]() -> void {
    if (*abortFlag) return;
    const TIOJPEGColorspace cs = IOParams.JPEG_ColorSpace();
    const bool cmykInput = cs == ioJPEG_CMYK || cs == ioJPEG_YCbCrK;
    J_COLOR_SPACE jpegSpace = JCS_RGB;
    switch (cs) {
      case ioJPEG_GRAYLEV:
        jpegSpace = JCS_GRAYSCALE;
        break;
      case ioJPEG_YCbCr:
        jpegSpace = JCS_YCbCr;
        break;
      case ioJPEG_CMYK:
        jpegSpace = JCS_CMYK;
        break;
      case ioJPEG_YCbCrK:
        jpegSpace = JCS_YCCK;
        break;
      default:
        jpegSpace = JCS_RGB;
        break;
    }
    const int32_t width = source->Width(), height = source->Height();
    const int dpiX = IOParams.DpiX() ? IOParams.DpiX() : GlobalSettings().DefaultDPIX();
    const int dpiY = IOParams.DpiY() ? IOParams.DpiY() : GlobalSettings().DefaultDPIY();
    const TIOJPEGCromaSubsampling sub = IOParams.JPEG_CromaSubsampling();
    auto setup = [&] {
      cinfo.image_width = static_cast<JDIMENSION>(width);
      cinfo.image_height = static_cast<JDIMENSION>(height);
      // The library reads the bitmap's blue, green, red rows as they are.
      cinfo.in_color_space = cmykInput ? JCS_CMYK : JCS_EXT_BGR;
      cinfo.input_components = cmykInput ? 4 : 3;
      jpeg_set_defaults(&cinfo);
      jpeg_set_colorspace(&cinfo, jpegSpace);
      cinfo.density_unit = 1;
      cinfo.X_density = static_cast<UINT16>(dpiX & 0xFFFF);
      cinfo.Y_density = static_cast<UINT16>(dpiY & 0xFFFF);
      cinfo.dct_method = IOParams.JPEG_DCTMethod() == ioJPEG_IFAST   ? JDCT_IFAST
                         : IOParams.JPEG_DCTMethod() == ioJPEG_FLOAT ? JDCT_FLOAT
                                                                     : JDCT_ISLOW;
      cinfo.optimize_coding = IOParams.JPEG_OptimalHuffman() ? TRUE : FALSE;
      cinfo.smoothing_factor = IOParams.JPEG_Smooth();
      jpeg_set_quality(&cinfo, IOParams.JPEG_Quality(), TRUE);
      if (cs == ioJPEG_YCbCr) {
        if (sub == ioJPEG_MEDIUM) {
          cinfo.comp_info[0].h_samp_factor = 2;
          cinfo.comp_info[0].v_samp_factor = 1;
        } else if (sub == ioJPEG_HIGH) {
          cinfo.comp_info[0].h_samp_factor = 2;
          cinfo.comp_info[0].v_samp_factor = 2;
        } else if (sub == ioJPEG_NONE) {
          cinfo.comp_info[0].h_samp_factor = 1;
          cinfo.comp_info[0].v_samp_factor = 1;
        }
        for (int c = 1; c < 3; ++c) {
          cinfo.comp_info[c].h_samp_factor = 1;
          cinfo.comp_info[c].v_samp_factor = 1;
        }
      }
      if (cs == ioJPEG_CMYK) cinfo.write_JFIF_header = TRUE;
      // Inks as a TIFF page holds them carry no marker that says otherwise.
      if (cmykInput && TIFFInks) cinfo.write_Adobe_marker = FALSE;
      if (IOParams.JPEG_Progressive()) jpeg_simple_progression(&cinfo);
      jpeg_start_compress(&cinfo, TRUE);
    };
    if (!KQJpegRun(ctx->err, setup)) {
      failedCode = ctx->err.LastError;
      return;
    }

    // 14, 15. The profile, then every kept marker but the library's own APP14.
    if (IOParams.HasInputICCProfile() && IOParams.InputICCProfile().IsValid() &&
        !IOParams.InputICCProfile().IsApplied())
      KQWriteJPEGICCMarkers(IOParams);
    TKQMarkerList& markers = IOParams.JPEG_MarkerList();
    markers.Sort();
    for (int32_t i = 0; i < markers.Count(); ++i) {
      const int code = markers.GetMarkerType(i);
      if (code == kAPP14) continue;
      const JOCTET* data = markers.GetMarkerData(i);
      const unsigned len = static_cast<unsigned>(markers.GetMarkerLength(i));
      auto put = [&] { jpeg_write_marker(&cinfo, code, data, len); };
      if (!KQJpegRun(ctx->err, put)) {
        failedCode = ctx->err.LastError;
        return;
      }
    }

    if (cmykInput) scratch.resize(static_cast<size_t>(width) * 4);
    TIOParamsVals plain(nullptr);  // no profiles: the plain RGB to CMYK rule
    const TKQConvertColorFunction& converter = GlobalSettings().ConvertColorFunction();
    TKQProgressSteps reporter(Progress);
    reporter.SetUnits(height);
    Progress.val = 0;
    int32_t row = 0;
    JSAMPROW rowPtr = nullptr;
    JDIMENSION put = 0;
    auto writeRow = [&] { put = jpeg_write_scanlines(&cinfo, &rowPtr, 1); };
    while (cinfo.next_scanline < cinfo.image_height) {
      auto* line = static_cast<uint8_t*>(source->Scanline(row));
      if (cmykInput) {
        if (converter)
          converter(line, kqcmsBGR, scratch.data(), kqcmsCMYK, width, plain);
        else
          DefaultConvertColorFunction(line, kqcmsBGR, scratch.data(), kqcmsCMYK, width, plain);
        // The converter gives inks inverted (the Adobe convention of JPEG
        // files); a TIFF page means 0 as no ink.
        if (TIFFInks)
          for (uint8_t& v : scratch) v = static_cast<uint8_t>(255 - v);
        rowPtr = scratch.data();
      } else {
        rowPtr = line;
      }
      if (!KQJpegRun(ctx->err, writeRow)) {
        failedCode = ctx->err.LastError;
        return;
      }
      row += static_cast<int32_t>(put);
      Progress.val += static_cast<int32_t>(put);
      reporter.Step(Progress.val);
      if (*abortFlag) break;
    }
  };

  std::exception_ptr error;
  try {
    work();
  } catch (...) {
    *abortFlag = true;
    error = std::current_exception();
  }
  if (failedCode >= 0) *abortFlag = true;
  if (!*abortFlag) {
    auto finish = [&] { jpeg_finish_compress(&cinfo); };
    if (!KQJpegRun(ctx->err, finish)) failedCode = ctx->err.LastError;
  }
  ctx.reset();
  copy.reset();
  if (alphaSaved) Bitmap->RestoreState();
  if (error) std::rethrow_exception(error);
  if (failedCode >= 0) throw EKQJpegException(KQJpegMessageText(failedCode));
}

void KQJpegWriteStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress) {
  KQEncodeJPEG(Stream, Bitmap, IOParams, Progress);
}
