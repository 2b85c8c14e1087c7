// The JPEG reader: the library decodes, upsamples, converts colour and
// scales; this unit feeds it from a stream, puts its rows into the bitmap
// (straight where the layouts agree) and maps header and markers to the
// parameters.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_format.h"
#include "codecs/jpeg/jpeg_glue.h"
#include "core/row_source.h"
#include "core/bitmap.h"
#include "core/buffered_streams.h"
#include "core/byte_order.h"
#include "core/codec_limits.h"
#include "core/encodings.h"
#include "core/geometry.h"
#include "core/progress.h"
#include "core/settings.h"
#include "io/color_management.h"
#include "io/exif_block.h"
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
    if (created) kqlibjpeg::jpeg_destroy_decompress(&cinfo);
    delete source;
  }
};

}  // namespace

void KQReadJPEGICC(TStream& Stream, TIOParamsVals& IOParams) {
  const int64_t start = Stream.Position();
  TICCChunkJoiner joiner;
  try {
    TKQBufferedReadStream in(Stream, kMarkerScanBufferSize, false);
    in.Seek(start, soBeginning);
    auto readByte = [&](uint8_t& b) { return in.Read(&b, 1) == 1; };
    auto readLength = [&](int32_t& L) {
      uint8_t h[2];
      if (in.Read(h, 2) != 2) return false;
      L = KQGetBE16(h);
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

namespace {

enum TDelivery : int {
  kDirect,         // the library writes the bitmap row itself
  kGreyToBGR,      // the library repeats the grey into blue, green, red
  kRGBThroughCMS,  // BGR through the colour converter
  kCMYKToBGR,      // CMYK through the colour converter
};

// One decode: the options, the library's context and what the phases find.
struct TDecodeState {
  TStream& Stream;
  TKQBitmap* Bitmap;
  TIOParamsVals& Params;
  TProgressRec& Progress;
  const TKQJpegDecodeOptions& Options;
  bool& Aborting;
  std::unique_ptr<TDecodeContext> Ctx = nullptr;
  J_COLOR_SPACE Space = JCS_UNKNOWN;
  TDelivery Delivery = kDirect;
  TKQPixelFormat Format = kq24RGB;
  bool ApplyCMS = false;
  bool OrientationAsked = false;
  bool RowByRow = false;  // rows go to a row source, not into Bitmap
  int32_t Row = 0;        // rows delivered
};

// ---------------------------------------------------------------- phases
// Each answers false when the decode stops there (the abort flag set when
// it failed). Library calls go through KQJpegRun, so an error of the
// library returns instead of jumping.

// The EXIF thumbnail, decoded in place of the image when asked for and
// present; true when it was delivered.
bool PhaseExifThumbnail(TDecodeState& st) {
  TIOParamsVals& params = st.Params;
  if (params.EXIF_Bitmap()) params.EXIF_Bitmap()->FreeImage(true);
  params.SetJPEG_GetExifThumbnail(false);
  const int32_t w = params.Width(), h = params.Height();
  TKQJpegDecodeOptions thumb = st.Options;
  thumb.Preview = true;
  thumb.ReadMetadata = true;
  thumb.ReadICC = false;
  thumb.MaxRows = -1;
  thumb.NativePixelFormat = params.IsNativePixelFormat();
  KQDecodeJPEG(st.Stream, st.Bitmap, params, st.Progress, thumb);
  st.Stream.Seek(0, soBeginning);
  params.SetJPEG_GetExifThumbnail(true);
  if (params.EXIF_Bitmap() && !params.EXIF_Bitmap()->IsEmpty() && st.Bitmap) {
    st.Bitmap->Assign(params.EXIF_Bitmap());
    return true;
  }
  st.Stream.Seek(0, soBeginning);
  params.SetWidth(w);
  params.SetHeight(h);
  params.SetOriginalWidth(w);
  params.SetOriginalHeight(h);
  return false;
}

// Finds the image, reads its ICC chunks and creates the decompressor.
bool PhaseOpen(TDecodeState& st) {
  st.Params.SetJPEG_WarningTot(0);
  st.Params.SetJPEG_WarningCode(0);
  const int64_t start = KQFindJPEGStart(st.Stream, true);
  if (start < 0) {
    st.Aborting = true;
    return false;
  }
  st.Stream.Seek(start, soBeginning);
  if (st.Options.ReadICC) KQReadJPEGICC(st.Stream, st.Params);
  // Without the library nothing is decoded; KQServiceError says why.
  if (!kqlibjpeg::Jpeg().Available()) {
    st.Aborting = true;
    return false;
  }

  st.Ctx = std::make_unique<TDecodeContext>();
  jpeg_decompress_struct& cinfo = st.Ctx->cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  KQJpegInitErrorMgr(st.Ctx->err, &st.Aborting);
  cinfo.err = &st.Ctx->err.pub;
  auto create = [&] { kqlibjpeg::jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo)); };
  if (!KQJpegRun(st.Ctx->err, create)) {
    st.Aborting = true;
    return false;
  }
  st.Ctx->created = true;
  cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
  st.Ctx->progress.progress_monitor = LimitScans;
  cinfo.progress = &st.Ctx->progress;
  return true;
}

// Abbreviated tables first (an error there reaches the caller as
// EKQJpegException), then the header with every APPn and COM segment kept.
bool PhaseHeader(TDecodeState& st) {
  jpeg_decompress_struct& cinfo = st.Ctx->cinfo;
  TStream* tables = st.Options.TablesStream;
  if (tables && tables != &st.Stream && !st.Options.Preview) {
    KQJpegSetSource(&cinfo, st.Ctx->source, *tables, &st.Aborting);
    auto readTables = [&] { kqlibjpeg::jpeg_read_header(&cinfo, FALSE); };
    if (!KQJpegRun(st.Ctx->err, readTables))
      throw EKQJpegException(KQJpegMessageText(st.Ctx->err.LastError));
  }
  KQJpegSetSource(&cinfo, st.Ctx->source, st.Stream, &st.Aborting);
  if (st.Aborting) return false;
  auto header = [&] {
    kqlibjpeg::jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) kqlibjpeg::jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
    kqlibjpeg::jpeg_read_header(&cinfo, TRUE);
  };
  if (!KQJpegRun(st.Ctx->err, header)) {
    st.Aborting = true;
    return false;
  }
  if (cinfo.num_components == 3 && !cinfo.saw_JFIF_marker && !cinfo.saw_Adobe_marker &&
      st.Options.UnmarkedColour != kqjcGuess)
    cinfo.jpeg_color_space = st.Options.UnmarkedColour == kqjcRGB ? JCS_RGB : JCS_YCbCr;
  return true;
}

// The first EXIF APP1 marker into the EXIF fields and thumbnail. A JFIF
// header without a real density (1 x 1, the aspect ratio only) gives way
// to the EXIF resolution; otherwise the JFIF resolution stays.
bool ReadEXIFMarker(TIOParamsVals& Params) {
  TKQMarkerList& markers = Params.JPEG_MarkerList();
  const int32_t dpiX = Params.DpiX(), dpiY = Params.DpiY();
  bool found = false;
  for (int32_t i = 0; i < markers.Count() && !found; ++i)
    found = markers.GetMarkerType(i) == kAPP1 &&
            ReadEXIFBlock(markers.GetMarkerData(i), markers.GetMarkerLength(i), Params);
  if (!found) return false;
  // The EXIF directory reader has already turned centimetres into inches:
  // the values are taken as they are, truncated.
  if (dpiX == 1 && dpiY == 1 && Params.EXIF_XResolution() > 0 && Params.EXIF_YResolution() > 0) {
    Params.SetDpiX(TruncInt(Params.EXIF_XResolution()));
    Params.SetDpiY(TruncInt(Params.EXIF_YResolution()));
  } else {
    Params.SetDpiX(dpiX);
    Params.SetDpiY(dpiY);
  }
  return true;
}

// Resolution from the JFIF density, the kept markers in file order (without
// the first APP0, the JFIF header) and the metadata they carry.
void PhaseMetadata(TDecodeState& st) {
  jpeg_decompress_struct& cinfo = st.Ctx->cinfo;
  TIOParamsVals& params = st.Params;
  if (cinfo.density_unit == 0 || cinfo.density_unit == 1) {
    params.SetDpiX(cinfo.X_density);
    params.SetDpiY(cinfo.Y_density);
  } else if (cinfo.density_unit == 2) {
    // Dots per centimetre: an inch holds 2.54 of them.
    params.SetDpiX(RoundInt(cinfo.X_density * 2.54));
    params.SetDpiY(RoundInt(cinfo.Y_density * 2.54));
  }

  TKQMarkerList& markers = params.JPEG_MarkerList();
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
  if (!st.Options.ReadMetadata) return;

  const bool exif = ReadEXIFMarker(params);
  bool iptc = false, xmp = false, annot = false;
  for (int32_t i = 0; i < markers.Count(); ++i) {
    const uint8_t* d = markers.GetMarkerData(i);
    const int32_t len = markers.GetMarkerLength(i);
    const uint8_t code = markers.GetMarkerType(i);
    if (code == kAPP13 && !iptc) iptc = params.IPTC_Info().LoadFromStandardBuffer(d, len);
    if (code != kAPP1) continue;
    if (!xmp && KQFindXMPPacket(d, len)) {
      std::string packet;
      if (KQReadXMPMarker(d, len, packet)) {
        params.SetXMP_Info(packet);
        xmp = true;
      }
    }
    if (!annot && TKQPictrelAnnot::BufferContainsPictrelAnnot(d, len)) {
      params.PictrelAnnot().LoadFromBuffer(d, len);
      annot = true;
    }
  }
  st.OrientationAsked = exif && params.JPEG_EnableAdjustOrientation();
}

// Colour management, the colour space, the DCT method and the scale.
bool PhaseImageParams(TDecodeState& st) {
  jpeg_decompress_struct& cinfo = st.Ctx->cinfo;
  TIOParamsVals& params = st.Params;
  if (params.EXIF_InteropIndex() == "R03" && !params.HasInputICCProfile()) {
    const auto usage = GlobalSettings().EXIFInteroperabilityIndexUsage();
    if (usage == kqiiApplyOnly || usage == kqiiApplyAndReset)
      params.InputICCProfile().Assign_AdobeRGB1998();
  }
  st.ApplyCMS = params.HasInputICCProfile() && GlobalSettings().EnableCMS();
  if (st.Aborting) return false;

  params.SetImageCount(1);
  params.SetBitsPerSample(8);
  st.Space = cinfo.jpeg_color_space;
  struct TSpaceRow {
    J_COLOR_SPACE space;
    TIOJPEGColorspace param;
    int32_t samples;
  };
  static constexpr TSpaceRow kSpaces[] = {
      {JCS_GRAYSCALE, ioJPEG_GRAYLEV, 1}, {JCS_RGB, ioJPEG_RGB, 3},
      {JCS_YCbCr, ioJPEG_YCbCr, 3},       {JCS_CMYK, ioJPEG_CMYK, 4},
      {JCS_YCCK, ioJPEG_YCbCrK, 4},
  };
  const TSpaceRow* row = nullptr;
  for (const TSpaceRow& r : kSpaces)
    if (r.space == st.Space) row = &r;
  if (!row) {
    // Component counts without a colour space: nothing the bitmap could
    // show faithfully, so the file is refused.
    st.Aborting = true;
    return false;
  }
  params.SetJPEG_ColorSpace(row->param);
  params.SetSamplesPerPixel(row->samples);
  cinfo.dct_method = params.JPEG_DCTMethod() == ioJPEG_IFAST   ? JDCT_IFAST
                     : params.JPEG_DCTMethod() == ioJPEG_FLOAT ? JDCT_FLOAT
                                                               : JDCT_ISLOW;
  params.FreeColorMap();
  params.SetJPEG_Progressive(cinfo.progressive_mode != 0);
  params.SetOriginalWidth(static_cast<int32_t>(cinfo.image_width));
  params.SetOriginalHeight(static_cast<int32_t>(cinfo.image_height));
  unsigned d = 1;
  switch (params.JPEG_Scale()) {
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
      if (params.Width() > 0 && params.Height() > 0) {
        for (unsigned c : {8u, 4u, 2u, 1u})
          if (cinfo.image_width / c >= unsigned(params.Width()) &&
              cinfo.image_height / c >= unsigned(params.Height())) {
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
  params.SetJPEG_Scale_Used(static_cast<int32_t>(d));
  return true;
}

// The output layout (straight into the bitmap wherever the layouts agree),
// the size check before anything is allocated, the library's start and the
// bitmap.
bool PhaseStart(TDecodeState& st) {
  jpeg_decompress_struct& cinfo = st.Ctx->cinfo;
  const TKQJpegDecodeOptions& o = st.Options;
  if (st.Space == JCS_GRAYSCALE) {
    if (o.NativePixelFormat) {
      cinfo.out_color_space = JCS_GRAYSCALE;
      st.Format = kq8g;
    } else {
      cinfo.out_color_space = JCS_EXT_BGR;
      st.Delivery = kGreyToBGR;
    }
  } else if (st.Space == JCS_CMYK || st.Space == JCS_YCCK) {
    cinfo.out_color_space = JCS_CMYK;
    if (o.NativePixelFormat)
      st.Format = kqCMYK;
    else
      st.Delivery = kCMYKToBGR;
  } else if (o.RawColor) {
    cinfo.out_color_space = st.Space == JCS_RGB ? JCS_RGB : JCS_YCbCr;
  } else {
    cinfo.out_color_space = JCS_EXT_BGR;
    if (st.ApplyCMS) st.Delivery = kRGBThroughCMS;
  }

  if (!KQCheckImageSize(cinfo.image_width, cinfo.image_height, 8 * cinfo.num_components,
                        KQStreamRemaining(st.Stream) + kIOBufferSize, kKQRatioTransform)) {
    st.Aborting = true;
    return false;
  }
  // Rows for a writer start at the first row, once it has chosen the
  // order of the colours; the size is known before.
  auto startDecompress = [&] {
    if (st.RowByRow)
      kqlibjpeg::jpeg_calc_output_dimensions(&cinfo);
    else
      kqlibjpeg::jpeg_start_decompress(&cinfo);
  };
  if (!KQJpegRun(st.Ctx->err, startDecompress) || st.Aborting) {
    st.Aborting = true;
    return false;
  }
  const int32_t width = static_cast<int32_t>(cinfo.output_width);
  const int32_t height = static_cast<int32_t>(cinfo.output_height);
  st.Params.SetWidth(width);
  st.Params.SetHeight(height);
  if (st.RowByRow) return true;
  // The library writes every row it delivers; PhaseRows clears the rest.
  if (!st.Bitmap || !st.Bitmap->AllocateWhole(width, height, st.Format) ||
      st.Bitmap->Width() != width || st.Bitmap->Height() != height) {
    st.Aborting = true;
    return false;
  }
  return true;
}

// The rows, up to MaxRows; fewer than asked is a cut file.
void PhaseRows(TDecodeState& st) {
  // Rows the library did not deliver (a cut or broken file, MaxRows, a
  // handler that raised) read as black, never as what the memory held
  // before: a reused block holds another picture.
  struct TClearUndelivered {
    TDecodeState& st;
    ~TClearUndelivered() {
      TKQBitmap& b = *st.Bitmap;
      if (b.Location() != kqMemory) return;
      for (int32_t y = std::max(st.Row, 0); y < b.Height(); ++y)
        if (void* row = b.Scanline(y)) std::memset(row, 0, static_cast<size_t>(b.RowLen()));
    }
  } clear{st};
  jpeg_decompress_struct& cinfo = st.Ctx->cinfo;
  const int32_t width = static_cast<int32_t>(cinfo.output_width);
  std::vector<uint8_t> rowBuffer;
  if (st.Delivery == kRGBThroughCMS || st.Delivery == kCMYKToBGR)
    rowBuffer.resize(static_cast<size_t>(width) * 4);
  const int32_t maxRows = st.Options.MaxRows < 0 ? st.Bitmap->Height() : st.Options.MaxRows;
  TKQProgressSteps reporter(st.Progress);
  reporter.SetUnits(cinfo.output_height);
  st.Progress.val = 0;
  const TKQConvertColorFunction& converter = GlobalSettings().ConvertColorFunction();
  auto convert = [&](const void* in, TKQColorSpace inSpace, void* out) {
    if (converter)
      converter(in, inSpace, out, kqcmsBGR, width, st.Params);
    else
      DefaultConvertColorFunction(in, inSpace, out, kqcmsBGR, width, st.Params);
  };

  JSAMPROW target = nullptr;
  JDIMENSION got = 0;
  auto readRow = [&] { got = kqlibjpeg::jpeg_read_scanlines(&cinfo, &target, 1); };
  while (cinfo.output_scanline < cinfo.output_height && st.Row < maxRows) {
    auto* dest = static_cast<uint8_t*>(st.Bitmap->Scanline(st.Row));
    if (!dest) break;
    target = st.Delivery == kDirect || st.Delivery == kGreyToBGR ? dest : rowBuffer.data();
    if (!KQJpegRun(st.Ctx->err, readRow)) {
      st.Aborting = true;
      break;
    }
    if (got > 0) {
      if (st.Delivery == kRGBThroughCMS) {
        convert(rowBuffer.data(), kqcmsBGR, dest);
      } else if (st.Delivery == kCMYKToBGR) {
        if (st.Aborting) break;
        if (st.Options.InvertCMYK)
          for (size_t i = 0, n = size_t(width) * 4; i < n; ++i) rowBuffer[i] = 255 - rowBuffer[i];
        convert(rowBuffer.data(), kqcmsCMYK, dest);
      }
    }
    st.Row += static_cast<int32_t>(got);
    st.Progress.val += static_cast<int32_t>(got);
    reporter.Step(st.Progress.val);
    if (st.Aborting) break;
  }
  if (st.Row < maxRows) st.Aborting = true;
}

// Everything from the tables to the last row; the parameters only in Preview.
void Decode(TDecodeState& st) {
  if (st.Aborting || !PhaseHeader(st)) return;
  PhaseMetadata(st);
  if (!PhaseImageParams(st)) return;
  if (st.Options.Preview) {
    st.Params.SetWidth(static_cast<int32_t>(st.Ctx->cinfo.image_width));
    st.Params.SetHeight(static_cast<int32_t>(st.Ctx->cinfo.image_height));
    return;
  }
  if (PhaseStart(st)) PhaseRows(st);
}

// Releases an applied profile, finishes the library's work, keeps its
// warnings and applies the EXIF orientation; in this order.
void PhaseFinish(TDecodeState& st, bool tablesFailed) {
  TIOParamsVals& params = st.Params;
  TKQICC* input = params.HasInputICCProfile() ? &params.InputICCProfile() : nullptr;
  if (st.Options.ReleaseAppliedICC && st.ApplyCMS && input && KQICCIsTransforming(*input)) {
    KQICCFreeTransform(*input);
    params.JPEG_MarkerList().DeleteMarkerInstances(kAPP2);
    if (GlobalSettings().EXIFInteroperabilityIndexUsage() == kqiiApplyAndReset) {
      params.SetEXIF_InteropIndex("");
      params.SetEXIF_InteropVersion("");
    }
  }
  if (!st.Aborting && !st.Options.Preview && !tablesFailed) {
    st.Ctx->err.AbortFlag = nullptr;
    auto finish = [&] { kqlibjpeg::jpeg_finish_decompress(&st.Ctx->cinfo); };
    if (!KQJpegRun(st.Ctx->err, finish))
      st.Aborting = true;
    else
      KQJpegReturnUnreadInput(&st.Ctx->cinfo);
  }
  const long warnings = st.Ctx->err.pub.num_warnings;
  const int code = st.Ctx->err.pub.msg_code;
  st.Ctx.reset();
  if (warnings > 0) {
    params.SetJPEG_WarningTot(static_cast<int32_t>(warnings));
    params.SetJPEG_WarningCode(code);
  }
  if (st.OrientationAsked && st.Bitmap) {
    KQApplyOrientation(st.Bitmap, params.EXIF_Orientation());
    params.SetEXIF_Orientation(1);
  }
  // Row by row only pictures that need no turn are read; they end as a
  // load leaves them.
  if (st.OrientationAsked && st.RowByRow) params.SetEXIF_Orientation(1);
}

// The rows of a JPEG as the load would put them into a kq24RGB bitmap.
class TJpegRowSource final : public TKQRowSource {
 public:
  TJpegRowSource(std::unique_ptr<TDecodeState> State, std::unique_ptr<TKQJpegDecodeOptions> Options,
                 std::unique_ptr<TProgressRec> Progress, std::unique_ptr<bool> Aborting)
      : TKQRowSource(static_cast<int32_t>(State->Ctx->cinfo.output_width),
                     static_cast<int32_t>(State->Ctx->cinfo.output_height), kq24RGB),
        fOptions(std::move(Options)),
        fProgress(std::move(Progress)),
        fAborting(std::move(Aborting)),
        fState(std::move(State)) {}

 protected:
  const uint8_t* ReadRow(uint8_t* Row) override {
    TDecodeState& st = *fState;
    if (st.Aborting || !st.Ctx) return nullptr;
    JSAMPROW target = Row;
    JDIMENSION got = 0;
    auto readRow = [&] {
      if (!fStarted) {
        fStarted = true;
        kqlibjpeg::jpeg_start_decompress(&st.Ctx->cinfo);
      }
      got = kqlibjpeg::jpeg_read_scanlines(&st.Ctx->cinfo, &target, 1);
    };
    if (!KQJpegRun(st.Ctx->err, readRow) || got != 1 || st.Aborting) {
      st.Aborting = true;
      return nullptr;
    }
    ++st.Row;
    return Row;
  }
  // Grey is repeated into all three, in either order.
  bool SwitchToRedFirst() override {
    jpeg_decompress_struct& cinfo = fState->Ctx->cinfo;
    if (fStarted || cinfo.out_color_space != JCS_EXT_BGR) return false;
    cinfo.out_color_space = JCS_EXT_RGB;
    return true;
  }
  bool Finish() override {
    PhaseFinish(*fState, false);
    return !fState->Aborting;
  }

 private:
  // What the state refers to lives as long as it does.
  std::unique_ptr<TKQJpegDecodeOptions> fOptions;
  std::unique_ptr<TProgressRec> fProgress;
  std::unique_ptr<bool> fAborting;
  std::unique_ptr<TDecodeState> fState;
  bool fStarted = false;
};

}  // namespace

TKQJpegDecodeOptions KQJpegLoadOptions(const TIOParamsVals& IOParams, bool Preview) {
  TKQJpegDecodeOptions o;
  o.Preview = Preview;
  o.NativePixelFormat = IOParams.IsNativePixelFormat();
  return o;
}

int32_t KQDecodeJPEG(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, const TKQJpegDecodeOptions& Options) {
  const TKQAbortScope abortScope(Progress);
  TDecodeState st{Stream, Bitmap, IOParams, Progress, Options, abortScope.Flag()};
  if (IOParams.JPEG_GetExifThumbnail() && PhaseExifThumbnail(st)) return 0;
  if (!PhaseOpen(st)) return 0;

  std::exception_ptr tablesError;
  try {
    Decode(st);
  } catch (const EKQJpegException&) {
    tablesError = std::current_exception();
  } catch (...) {
    st.Aborting = true;
  }
  PhaseFinish(st, tablesError != nullptr);
  if (tablesError) std::rethrow_exception(tablesError);
  return st.Row;
}

int32_t KQDecodeJPEG(TStream& Stream, TStream* TablesStream, TKQBitmap* Bitmap,
                     TIOParamsVals& IOParams, TProgressRec& Progress, bool Preview, bool RawColor,
                     bool ReadMetadata, bool InvertCMYK, bool ReleaseAppliedICC, bool ReadICC,
                     int32_t MaxRows, bool NativePixelFormat) {
  const TKQJpegDecodeOptions o{.TablesStream = TablesStream,
                               .Preview = Preview,
                               .RawColor = RawColor,
                               .ReadMetadata = ReadMetadata,
                               .InvertCMYK = InvertCMYK,
                               .ReleaseAppliedICC = ReleaseAppliedICC,
                               .ReadICC = ReadICC,
                               .MaxRows = MaxRows,
                               .NativePixelFormat = NativePixelFormat};
  return KQDecodeJPEG(Stream, Bitmap, IOParams, Progress, o);
}

std::unique_ptr<TKQRowSource> KQJpegRowSource(TStream& Stream, TIOParamsVals& IOParams) {
  if (IOParams.JPEG_GetExifThumbnail()) return nullptr;
  auto options = std::make_unique<TKQJpegDecodeOptions>(KQJpegLoadOptions(IOParams, false));
  auto progress = std::make_unique<TProgressRec>();
  auto aborting = std::make_unique<bool>(false);
  progress->Aborting = aborting.get();
  auto st = std::unique_ptr<TDecodeState>(
      new TDecodeState{Stream, nullptr, IOParams, *progress, *options, *aborting});
  st->RowByRow = true;
  try {
    if (!PhaseOpen(*st) || !PhaseHeader(*st)) return nullptr;
    PhaseMetadata(*st);
    if (!PhaseImageParams(*st)) return nullptr;
    // A turn, a colour transform or another format than the load's BGR
    // rows needs the whole picture or the load's own conversion.
    if (st->OrientationAsked && IOParams.EXIF_Orientation() > 1) return nullptr;
    if (st->ApplyCMS || !PhaseStart(*st)) return nullptr;
    if (st->Format != kq24RGB || (st->Delivery != kDirect && st->Delivery != kGreyToBGR) ||
        st->Options.RawColor || st->Ctx->cinfo.output_width < 1 || st->Ctx->cinfo.output_height < 1)
      return nullptr;
  } catch (...) {
    return nullptr;
  }
  return std::make_unique<TJpegRowSource>(std::move(st), std::move(options), std::move(progress),
                                          std::move(aborting));
}

void KQJpegReadStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview) {
  KQDecodeJPEG(Stream, Bitmap, IOParams, Progress, KQJpegLoadOptions(IOParams, Preview));
}

int64_t KQFindJPEGStart(TStream& Stream, bool Tolerant) {
  try {
    TKQProbePosition guard(Stream);
    const int64_t p = guard.Start();
    const int candidates = Tolerant ? 150 : 1;
    uint8_t buf[152];
    Stream.Seek(p, soBeginning);
    const int64_t got = Stream.Read(buf, candidates + 2);
    for (int64_t i = 0; i + 2 < got; ++i)
      if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) return Tolerant ? p + i : 0;
    return -1;
  } catch (...) {
    return -1;
  }
}

bool KQJpegTryStream(TStream& Stream, int32_t TryingFormat) {
  return KQFindJPEGStart(Stream, true) >= 0;
}
