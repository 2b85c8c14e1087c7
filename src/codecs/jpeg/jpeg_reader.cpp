// The JPEG reader: the library decodes, upsamples, converts colour and
// scales; this unit feeds it from a stream, puts its rows into the bitmap
// (straight where the layouts agree) and maps header and markers to the
// parameters.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codec_limits.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_format.h"
#include "codecs/jpeg/jpeg_glue.h"
#include "core/bitmap.h"
#include "core/buffered_streams.h"
#include "core/encodings.h"
#include "core/geometry.h"
#include "core/settings.h"
#include "io/color_management.h"
#include "io/format_probes.h"
#include "io/params.h"

using namespace kqjpeg;

namespace {

// Progressive streams may announce any number of scans; a real one has a
// few dozen at most, and each scan passes over the whole image.
constexpr int kMaxScans = 1000;
// Working memory the library may take for one image (coefficient buffers
// of progressive and multi-scan streams).
constexpr long kMaxLibraryMemory = 1024L * 1024 * 1024;

void LimitScans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = JERR_BAD_SCAN_SCRIPT;
    cinfo->err->error_exit(cinfo);
  }
}

// Everything the library touches, freed on every way out.
struct TDecodeContext {
  jpeg_decompress_struct cinfo;
  TKQJpegErrorMgr err;
  jpeg_progress_mgr progress;
  TKQJpegSourceMgr* source = nullptr;
  bool created = false;

  ~TDecodeContext() {
    if (created) jpeg_destroy_decompress(&cinfo);
    delete source;
  }
};

const uint8_t kAnnotSignature[] = "PICTRELANNOT";

}  // namespace

void KQReadJPEGICC(TStream& Stream, TIOParamsVals& IOParams) {
  const int64_t start = Stream.Position();
  TICCChunkJoiner joiner;
  try {
    TKQBufferedReadStream in(Stream, kIOBufferSize, false);
    in.Seek(start, soBeginning);
    auto readByte = [&](uint8_t& b) { return in.Read(&b, 1) == 1; };
    auto readLength = [&](int32_t& L) {
      uint8_t h[2];
      if (in.Read(h, 2) != 2) return false;
      L = (h[0] << 8) | h[1];
      return L >= 2;
    };
    std::vector<uint8_t> payload;
    bool done = false;
    uint8_t b;
    while (!done && readByte(b)) {
      if (b != 0xFF) continue;
      uint8_t m;
      if (!readByte(m)) break;
      if (m <= 0xBF || (m >= 0xD0 && m <= 0xD8) || m == 0xFF) continue;
      int32_t L;
      if (m == kAPP2) {
        if (!readLength(L)) break;
        payload.resize(L - 2);
        if (in.Read(payload.data(), L - 2) != L - 2) break;
        done = joiner.Add(payload.data(), L - 2);
      } else if (m == 0xC4 || m == 0xC8 || m == 0xCC || (m >= 0xDA && m <= 0xFE)) {
        if (!readLength(L)) break;
        in.Seek(L - 2, soCurrent);
      } else {
        break;  // a frame header or the end of the image
      }
    }
  } catch (...) {
    // A stream that fails while scanning has no more chunks to give.
  }
  const std::vector<uint8_t> profile = joiner.Join();
  if (!profile.empty())
    IOParams.InputICCProfile().LoadFromBuffer(profile.data(), static_cast<int32_t>(profile.size()));
  Stream.Seek(start, soBeginning);
}

int32_t KQDecodeJPEG(TStream& Stream, TStream* TablesStream, TKQBitmap* Bitmap,
                     TIOParamsVals& IOParams, TProgressRec& Progress, bool Preview, bool RawColor,
                     bool ReadMetadata, bool InvertCMYK, bool ReleaseAppliedICC, bool ReadICC,
                     int32_t MaxRows, bool NativePixelFormat) {
  bool localAbort = false;
  bool* abortFlag = Progress.Aborting ? Progress.Aborting : &localAbort;
  auto aborted = [&] { return *abortFlag; };

  // 1. EXIF thumbnail: decoded in place of the image when the file has one.
  if (IOParams.JPEG_GetExifThumbnail()) {
    if (IOParams.EXIF_Bitmap()) IOParams.EXIF_Bitmap()->FreeImage(true);
    IOParams.SetJPEG_GetExifThumbnail(false);
    const int32_t w = IOParams.Width(), h = IOParams.Height();
    KQDecodeJPEG(Stream, TablesStream, Bitmap, IOParams, Progress, true, RawColor, true, InvertCMYK,
                 ReleaseAppliedICC, false, -1, IOParams.IsNativePixelFormat());
    Stream.Seek(0, soBeginning);
    IOParams.SetJPEG_GetExifThumbnail(true);
    if (IOParams.EXIF_Bitmap() && !IOParams.EXIF_Bitmap()->IsEmpty() && Bitmap) {
      Bitmap->Assign(IOParams.EXIF_Bitmap());
      return 0;
    }
    Stream.Seek(0, soBeginning);
    IOParams.SetWidth(w);
    IOParams.SetHeight(h);
    IOParams.SetOriginalWidth(w);
    IOParams.SetOriginalHeight(h);
  }

  IOParams.SetJPEG_WarningTot(0);
  IOParams.SetJPEG_WarningCode(0);
  const int64_t start = KQFindJPEGStart(Stream, true);
  if (start < 0) {
    *abortFlag = true;
    return 0;
  }
  Stream.Seek(start, soBeginning);
  if (ReadICC) KQReadJPEGICC(Stream, IOParams);

  auto ctx = std::make_unique<TDecodeContext>();
  jpeg_decompress_struct& cinfo = ctx->cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  KQJpegInitErrorMgr(ctx->err, abortFlag);
  cinfo.err = &ctx->err.pub;
  auto create = [&] { jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo)); };
  if (!KQJpegRun(ctx->err, create)) {
    *abortFlag = true;
    return 0;
  }
  ctx->created = true;
  cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
  ctx->progress.progress_monitor = LimitScans;
  cinfo.progress = &ctx->progress;

  std::vector<uint8_t> rowBuffer;
  int32_t row = 0;
  bool applyCMS = false;
  bool orientationAsked = false;

  auto work = [&]() -> void {
    if (aborted()) return;
    // 7. Abbreviated tables first; an error there reaches the caller.
    if (TablesStream && TablesStream != &Stream && !Preview) {
      KQJpegSetSource(&cinfo, ctx->source, *TablesStream, abortFlag);
      auto tables = [&] { jpeg_read_header(&cinfo, FALSE); };
      if (!KQJpegRun(ctx->err, tables))
        throw EKQJpegException(KQJpegMessageText(ctx->err.LastError));
    }
    KQJpegSetSource(&cinfo, ctx->source, Stream, abortFlag);
    if (aborted()) return;

    // 9. Header with every APPn and COM segment kept.
    auto header = [&] {
      jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
      for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
      jpeg_read_header(&cinfo, TRUE);
    };
    if (!KQJpegRun(ctx->err, header)) {
      *abortFlag = true;
      return;
    }

    // 10. Resolution from the JFIF density.
    if (cinfo.density_unit == 0 || cinfo.density_unit == 1) {
      IOParams.SetDpiX(cinfo.X_density);
      IOParams.SetDpiY(cinfo.Y_density);
    } else if (cinfo.density_unit == 2) {
      IOParams.SetDpiX(static_cast<int32_t>(cinfo.X_density / 2.54));
      IOParams.SetDpiY(static_cast<int32_t>(cinfo.Y_density / 2.54));
    }

    // 11. Markers in file order, without the first APP0 (the JFIF header).
    TKQMarkerList& markers = IOParams.JPEG_MarkerList();
    markers.Clear();
    bool app0Seen = false;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
      if (m->marker == JPEG_APP0 && !app0Seen) {
        app0Seen = true;
        continue;
      }
      if (m->marker == JPEG_APP0) app0Seen = true;
      markers.AddMarker(static_cast<uint8_t>(m->marker), m->data,
                        static_cast<uint16_t>(m->data_length));
    }

    // 12. Metadata from the kept markers. EXIF stays in its raw APP1 marker
    // until the EXIF directories are read.
    if (ReadMetadata) {
      bool iptc = false, xmp = false, annot = false;
      for (int32_t i = 0; i < markers.Count(); ++i) {
        const uint8_t* d = markers.GetMarkerData(i);
        const int32_t len = markers.GetMarkerLength(i);
        const uint8_t code = markers.GetMarkerType(i);
        if (code == kAPP13 && !iptc) iptc = IOParams.IPTC_Info().LoadFromStandardBuffer(d, len);
        if (code != kAPP1) continue;
        if (!xmp && KQFindXMPPacket(d, len)) {
          std::string packet;
          if (KQReadXMPMarker(d, len, packet)) {
            IOParams.SetXMP_Info(packet);
            xmp = true;
          }
        }
        if (!annot && len >= 12 && std::memcmp(d, kAnnotSignature, 12) == 0) {
          IOParams.PictrelAnnot().SetData(std::vector<uint8_t>(d, d + len));
          annot = true;
        }
      }
      orientationAsked = IOParams.JPEG_EnableAdjustOrientation() && IOParams.EXIF_HasEXIFData();
    }

    // 13, 14. Colour management.
    if (IOParams.EXIF_InteropIndex() == "R03" && !IOParams.HasInputICCProfile()) {
      const auto usage = GlobalSettings().EXIFInteroperabilityIndexUsage();
      if (usage == kqiiApplyOnly || usage == kqiiApplyAndReset)
        KQICCAssignAdobeRGB1998(IOParams.InputICCProfile());
    }
    applyCMS = IOParams.HasInputICCProfile() && GlobalSettings().EnableCMS();
    if (aborted()) return;

    // 16. Colour space.
    IOParams.SetImageCount(1);
    IOParams.SetBitsPerSample(8);
    const J_COLOR_SPACE space = cinfo.jpeg_color_space;
    switch (space) {
      case JCS_GRAYSCALE:
        IOParams.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);
        IOParams.SetSamplesPerPixel(1);
        break;
      case JCS_RGB:
        IOParams.SetJPEG_ColorSpace(ioJPEG_RGB);
        IOParams.SetSamplesPerPixel(3);
        break;
      case JCS_YCbCr:
        IOParams.SetJPEG_ColorSpace(ioJPEG_YCbCr);
        IOParams.SetSamplesPerPixel(3);
        break;
      case JCS_CMYK:
        IOParams.SetJPEG_ColorSpace(ioJPEG_CMYK);
        IOParams.SetSamplesPerPixel(4);
        break;
      case JCS_YCCK:
        IOParams.SetJPEG_ColorSpace(ioJPEG_YCbCrK);
        IOParams.SetSamplesPerPixel(4);
        break;
      default:
        // Component counts without a colour space: nothing the bitmap
        // could show faithfully, so the file is refused.
        *abortFlag = true;
        return;
    }
    // 17, 18.
    cinfo.dct_method = IOParams.JPEG_DCTMethod() == ioJPEG_IFAST   ? JDCT_IFAST
                       : IOParams.JPEG_DCTMethod() == ioJPEG_FLOAT ? JDCT_FLOAT
                                                                   : JDCT_ISLOW;
    IOParams.FreeColorMap();
    IOParams.SetJPEG_Progressive(cinfo.progressive_mode != 0);
    IOParams.SetOriginalWidth(static_cast<int32_t>(cinfo.image_width));
    IOParams.SetOriginalHeight(static_cast<int32_t>(cinfo.image_height));
    unsigned d = 1;
    switch (IOParams.JPEG_Scale()) {
      case ioJPEG_HALF:
        d = 2;
        break;
      case ioJPEG_QUARTER:
        d = 4;
        break;
      case ioJPEG_EIGHTH:
        d = 8;
        break;
      case ioJPEG_AUTOCALC:
        if (IOParams.Width() > 0 && IOParams.Height() > 0) {
          for (unsigned c : {8u, 4u, 2u, 1u})
            if (cinfo.image_width / c >= unsigned(IOParams.Width()) &&
                cinfo.image_height / c >= unsigned(IOParams.Height())) {
              d = c;
              break;
            }
        }
        break;
      default:
        break;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = d;
    IOParams.SetJPEG_Scale_Used(static_cast<int32_t>(d));

    // 19. Parameters only.
    if (Preview) {
      IOParams.SetWidth(static_cast<int32_t>(cinfo.image_width));
      IOParams.SetHeight(static_cast<int32_t>(cinfo.image_height));
      return;
    }

    // Output layout: straight into the bitmap wherever the layouts agree.
    enum { kDirect, kGreyToBGR, kRGBThroughCMS, kCMYKToBGR } delivery = kDirect;
    TKQPixelFormat format = kq24RGB;
    if (space == JCS_GRAYSCALE) {
      if (NativePixelFormat) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        format = kq8g;
      } else {
        cinfo.out_color_space = JCS_EXT_BGR;  // the library repeats the grey
        delivery = kGreyToBGR;
      }
    } else if (space == JCS_CMYK || space == JCS_YCCK) {
      cinfo.out_color_space = JCS_CMYK;
      if (NativePixelFormat)
        format = kqCMYK;
      else
        delivery = kCMYKToBGR;
    } else if (RawColor) {
      cinfo.out_color_space = space == JCS_RGB ? JCS_RGB : JCS_YCbCr;
    } else {
      cinfo.out_color_space = JCS_EXT_BGR;
      if (applyCMS) delivery = kRGBThroughCMS;
    }

    // The decoded image must be plausible for the bytes there are before
    // the library or the bitmap allocates for it.
    if (!KQCheckImageSize(cinfo.image_width, cinfo.image_height, 8 * cinfo.num_components,
                          KQStreamRemaining(Stream) + kIOBufferSize, kKQRatioTransform)) {
      *abortFlag = true;
      return;
    }
    auto startDecompress = [&] { jpeg_start_decompress(&cinfo); };
    if (!KQJpegRun(ctx->err, startDecompress) || aborted()) {
      *abortFlag = true;
      return;
    }
    const int32_t width = static_cast<int32_t>(cinfo.output_width);
    const int32_t height = static_cast<int32_t>(cinfo.output_height);
    IOParams.SetWidth(width);
    IOParams.SetHeight(height);
    if (!Bitmap || !Bitmap->Allocate(width, height, format) || Bitmap->Width() != width ||
        Bitmap->Height() != height) {
      *abortFlag = true;
      return;
    }
    if (delivery == kRGBThroughCMS || delivery == kCMYKToBGR)
      rowBuffer.resize(static_cast<size_t>(width) * 4);

    if (MaxRows < 0) MaxRows = Bitmap->Height();
    Progress.per1 = 100.0 / height;
    Progress.val = 0;
    int32_t lastReported = -1;
    const bool reporting = static_cast<bool>(Progress.fOnProgress);
    const TKQConvertColorFunction& converter = GlobalSettings().ConvertColorFunction();
    auto convert = [&](const void* in, TKQColorSpace inSpace, void* out) {
      if (converter)
        converter(in, inSpace, out, kqcmsBGR, width, IOParams);
      else
        DefaultConvertColorFunction(in, inSpace, out, kqcmsBGR, width, IOParams);
    };

    JSAMPROW target = nullptr;
    JDIMENSION got = 0;
    auto readRow = [&] { got = jpeg_read_scanlines(&cinfo, &target, 1); };
    while (cinfo.output_scanline < cinfo.output_height && row < MaxRows) {
      auto* dest = static_cast<uint8_t*>(Bitmap->Scanline(row));
      if (!dest) break;
      target = delivery == kDirect || delivery == kGreyToBGR ? dest : rowBuffer.data();
      if (!KQJpegRun(ctx->err, readRow)) {
        *abortFlag = true;
        break;
      }
      if (got > 0) {
        if (delivery == kRGBThroughCMS) {
          convert(rowBuffer.data(), kqcmsBGR, dest);
        } else if (delivery == kCMYKToBGR) {
          if (aborted()) break;
          if (InvertCMYK)
            for (size_t i = 0, n = size_t(width) * 4; i < n; ++i) rowBuffer[i] = 255 - rowBuffer[i];
          convert(rowBuffer.data(), kqcmsCMYK, dest);
        }
      }
      row += static_cast<int32_t>(got);
      Progress.val += static_cast<int32_t>(got);
      if (reporting) {
        const int32_t p = static_cast<int32_t>(Progress.val * Progress.per1);
        if (p != lastReported) {
          lastReported = p;
          Progress.fOnProgress(Progress.Sender, p);
        }
      }
      if (aborted()) break;
    }
    // 23.
    if (row < MaxRows) *abortFlag = true;
  };

  std::exception_ptr tablesError;
  try {
    work();
  } catch (const EKQJpegException&) {
    tablesError = std::current_exception();
  } catch (...) {
    *abortFlag = true;
  }

  // Clean-up, in order.
  TKQICC* input = IOParams.HasInputICCProfile() ? &IOParams.InputICCProfile() : nullptr;
  if (ReleaseAppliedICC && applyCMS && input && KQICCIsTransforming(*input)) {
    KQICCFreeTransform(*input);
    IOParams.JPEG_MarkerList().DeleteMarkerInstances(kAPP2);
    if (GlobalSettings().EXIFInteroperabilityIndexUsage() == kqiiApplyAndReset) {
      IOParams.SetEXIF_InteropIndex("");
      IOParams.SetEXIF_InteropVersion("");
    }
  }
  if (!aborted() && !Preview && !tablesError) {
    ctx->err.AbortFlag = nullptr;
    auto finish = [&] { jpeg_finish_decompress(&cinfo); };
    if (!KQJpegRun(ctx->err, finish)) *abortFlag = true;
  }
  const long warnings = ctx->err.pub.num_warnings;
  const int code = ctx->err.pub.msg_code;
  ctx.reset();
  if (warnings > 0) {
    IOParams.SetJPEG_WarningTot(static_cast<int32_t>(warnings));
    IOParams.SetJPEG_WarningCode(code);
  }
  if (orientationAsked && Bitmap) {
    KQApplyOrientation(Bitmap, IOParams.EXIF_Orientation());
    IOParams.SetEXIF_Orientation(1);
  }
  if (tablesError) std::rethrow_exception(tablesError);
  return row;
}

void KQJpegReadStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview) {
  KQDecodeJPEG(Stream, nullptr, Bitmap, IOParams, Progress, Preview, false, true, false, true, true,
               -1, IOParams.IsNativePixelFormat());
}

bool KQJpegTryStream(TStream& Stream, int32_t TryingFormat) {
  return KQFindJPEGStart(Stream, true) >= 0;
}
