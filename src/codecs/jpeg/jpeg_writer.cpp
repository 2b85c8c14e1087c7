// The JPEG writer: hands the bitmap's blue, green, red rows to the library
// (which converts colour, subsamples, transforms and codes them) and writes
// the markers kept in the parameters between the library's own headers and
// the tables.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_format.h"
#include "codecs/jpeg/jpeg_glue.h"
#include "core/bitmap.h"
#include "core/progress.h"
#include "core/row_source.h"
#include "core/settings.h"
#include "core/streams.h"
#include "core/thread_pool.h"
#include "io/color_management.h"
#include "io/exif_block.h"
#include "io/params.h"
#include "platform/memory_map.h"

// The marker writer's methods, replaced to code a picture in bands.
#include <jpegint.h>

using namespace kqjpeg;

namespace {

struct TEncodeContext {
  jpeg_compress_struct cinfo;
  TKQJpegErrorMgr err;
  TKQJpegDestMgr* dest = nullptr;
  bool created = false;

  ~TEncodeContext() {
    if (created) kqlibjpeg::jpeg_destroy_compress(&cinfo);
    delete dest;
  }
};

// ------------------------------------------------------------------ bands
//
// A large picture is coded in bands of whole MCU rows on several cores. A
// band's coder starts as the coding does after a restart marker (bits
// padded out, DC predictions at zero), so the bands joined with restart
// markers between them are the very bytes one coder writes with a restart
// interval of one band. The calling thread codes the first band with every
// header (the frame header naming the whole height) straight into the
// stream; the others code into memory and follow it in order.

// Below this many pixels a band costs more (a coder, a thread, fresh
// memory) than a core saves.
constexpr int64_t kMinBandPixels = int64_t{1} << 20;
// A restart interval is a 16-bit count of MCUs.
constexpr int64_t kMaxInterval = 65535;

struct TBandPlan {
  int32_t Bands = 1;
  int32_t Threads = 1;
  int32_t RowsPerBand = 0;  // pixel rows of every band but the last
  unsigned Interval = 0;    // MCUs of every band but the last
};

// The cut of a picture the compressor is set up for (sampling factors and
// components chosen) into bands for Threads cores; one band when it does
// not pay or cannot be cut.
TBandPlan PlanBands(const jpeg_compress_struct& C, int32_t Threads) {
  TBandPlan plan;
  const int64_t w = C.image_width, h = C.image_height;
  const int32_t threads = static_cast<int32_t>(std::min<int64_t>(Threads, w * h / kMinBandPixels));
  if (threads < 2) return plan;
  int hmax = 1, vmax = 1;
  for (int c = 0; c < C.num_components; ++c) {
    hmax = std::max(hmax, C.comp_info[c].h_samp_factor);
    vmax = std::max(vmax, C.comp_info[c].v_samp_factor);
  }
  // One component is coded block by block whatever its factors.
  if (C.num_components == 1) hmax = vmax = 1;
  const int64_t mcuHeight = 8 * int64_t(vmax), mcuWidth = 8 * int64_t(hmax);
  const int64_t mcuRows = (h + mcuHeight - 1) / mcuHeight;
  const int64_t mcusPerRow = (w + mcuWidth - 1) / mcuWidth;
  const int64_t most = kMaxInterval / mcusPerRow;
  const int64_t perBand = std::min((mcuRows + threads - 1) / threads, most);
  if (perBand < 1) return plan;
  const int64_t bands = (mcuRows + perBand - 1) / perBand;
  if (bands < 2) return plan;
  plan.Bands = static_cast<int32_t>(bands);
  plan.Threads = static_cast<int32_t>(std::min<int64_t>(threads, bands));
  plan.RowsPerBand = static_cast<int32_t>(perBand * mcuHeight);
  plan.Interval = static_cast<unsigned>(perBand * mcusPerRow);
  return plan;
}

// What the replaced marker methods need, through the compressor's client data.
struct TBandHeaders {
  void (*WriteFrame)(j_compress_ptr) = nullptr;
  JDIMENSION FullHeight = 0;
};

// The first band's frame header names the whole picture.
void WriteWholeFrameHeader(j_compress_ptr C) {
  auto* hook = static_cast<TBandHeaders*>(C->client_data);
  const JDIMENSION rows = C->image_height;
  C->image_height = hook->FullHeight;
  hook->WriteFrame(C);
  C->image_height = rows;
}

void WriteNothing(j_compress_ptr) {}

// A band's coded bytes, in blocks of one huge page each (one fault, where
// small pages would fault every 4 KB).
constexpr size_t kBandBlock = size_t{2} << 20;

struct TBandDest {
  jpeg_destination_mgr pub{};
  std::vector<JOCTET*> Blocks;
  size_t LastUsed = 0;

  TBandDest() = default;
  TBandDest(const TBandDest&) = delete;
  TBandDest& operator=(const TBandDest&) = delete;
  ~TBandDest() {
    for (JOCTET* b : Blocks) KQUnmapMemory(b, kBandBlock);
  }
  // The last block, from its start.
  void Restart() {
    pub.next_output_byte = Blocks.back();
    pub.free_in_buffer = kBandBlock;
  }
  size_t Used(size_t Index) const { return Index + 1 == Blocks.size() ? LastUsed : kBandBlock; }
};

boolean BandEmpty(j_compress_ptr C) {
  auto* d = reinterpret_cast<TBandDest*>(C->dest);
  void* block = nullptr;
  try {
    d->Blocks.reserve(d->Blocks.size() + 1);
    block = KQMapMemory(kBandBlock);
  } catch (...) {
  }
  if (!block) ERREXIT(C, JERR_OUT_OF_MEMORY);
  d->Blocks.push_back(static_cast<JOCTET*>(block));
  d->Restart();
  return TRUE;
}

// The library writes a byte before it looks for room: a band starts with a block.
void BandInit(j_compress_ptr C) {
  BandEmpty(C);
}

void BandTerm(j_compress_ptr C) {
  auto* d = reinterpret_cast<TBandDest*>(C->dest);
  d->LastUsed = kBandBlock - d->pub.free_in_buffer;
}

// One band after the first, coded by a compressor of its own into memory.
struct TBand {
  jpeg_compress_struct cinfo{};
  TKQJpegErrorMgr err{};
  TBandDest dest;
  bool created = false;
  int32_t failedCode = -1;

  TBand() = default;
  TBand(const TBand&) = delete;
  TBand& operator=(const TBand&) = delete;
  ~TBand() {
    if (created) kqlibjpeg::jpeg_destroy_compress(&cinfo);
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
  // Without the library (KQServiceError says why) nothing is written.
  if (!Bitmap || Bitmap->Width() == 0 || Bitmap->Height() == 0 || !kqlibjpeg::Jpeg().Available()) {
    *abortFlag = true;
    return;
  }

  auto ctx = std::make_unique<TEncodeContext>();
  jpeg_compress_struct& cinfo = ctx->cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  KQJpegInitErrorMgr(ctx->err, abortFlag);
  cinfo.err = &ctx->err.pub;
  auto create = [&] { kqlibjpeg::jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo)); };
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
  TBandPlan plan;
  TBandHeaders headers;
  std::vector<std::unique_ptr<TBand>> bands;  // after the first, once coded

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
    const int quality = IOParams.JPEG_Quality();
    const TIOJPEGDctMethod dct = IOParams.JPEG_DCTMethod();
    const bool optimal = IOParams.JPEG_OptimalHuffman();
    const int smooth = IOParams.JPEG_Smooth();
    const bool progressive = IOParams.JPEG_Progressive();
    // Rows a reader hands on as they are read may come red first, in the
    // order they lie in most files: the coder takes them so as well.
    bool redFirst = false;
    if (!cmykInput && source == Bitmap && Bitmap->IsVirtual())
      if (auto* rows = dynamic_cast<TKQRowSource*>(Bitmap->VirtualBitmapProvider()))
        redFirst = rows->GiveRedFirst();
    // Every band's coder is set up alike; only its height differs.
    auto configure = [&](jpeg_compress_struct& c, int32_t rows) {
      c.image_width = static_cast<JDIMENSION>(width);
      c.image_height = static_cast<JDIMENSION>(rows);
      // The library reads the bitmap's blue, green, red rows as they are.
      c.in_color_space = cmykInput ? JCS_CMYK : redFirst ? JCS_EXT_RGB : JCS_EXT_BGR;
      c.input_components = cmykInput ? 4 : 3;
      kqlibjpeg::jpeg_set_defaults(&c);
      kqlibjpeg::jpeg_set_colorspace(&c, jpegSpace);
      c.density_unit = 1;
      c.X_density = static_cast<UINT16>(dpiX & 0xFFFF);
      c.Y_density = static_cast<UINT16>(dpiY & 0xFFFF);
      c.dct_method = dct == ioJPEG_IFAST   ? JDCT_IFAST
                     : dct == ioJPEG_FLOAT ? JDCT_FLOAT
                                           : JDCT_ISLOW;
      c.optimize_coding = optimal ? TRUE : FALSE;
      c.smoothing_factor = smooth;
      kqlibjpeg::jpeg_set_quality(&c, quality, TRUE);
      if (cs == ioJPEG_YCbCr) {
        if (sub == ioJPEG_MEDIUM) {
          c.comp_info[0].h_samp_factor = 2;
          c.comp_info[0].v_samp_factor = 1;
        } else if (sub == ioJPEG_HIGH) {
          c.comp_info[0].h_samp_factor = 2;
          c.comp_info[0].v_samp_factor = 2;
        } else if (sub == ioJPEG_NONE) {
          c.comp_info[0].h_samp_factor = 1;
          c.comp_info[0].v_samp_factor = 1;
        }
        for (int k = 1; k < 3; ++k) {
          c.comp_info[k].h_samp_factor = 1;
          c.comp_info[k].v_samp_factor = 1;
        }
      }
      if (cs == ioJPEG_CMYK) c.write_JFIF_header = TRUE;
      // Inks as a TIFF page holds them carry no marker that says otherwise.
      if (cmykInput && TIFFInks) c.write_Adobe_marker = FALSE;
      if (progressive) kqlibjpeg::jpeg_simple_progression(&c);
    };
    const int32_t threads = KQThreadsForImage(width, height);
    auto setup = [&] {
      configure(cinfo, height);
      // Bands need one set of Huffman tables for every band, a single
      // scan, rows that stand alone and pixels any thread can read. A
      // height the library refuses is left to its one-pass check: a band's
      // coder sees only its own rows.
      const bool bandable = !cmykInput && !progressive && !optimal && smooth == 0 &&
                            !cinfo.arith_code && source->Location() == kqMemory &&
                            !source->IsVirtual() && height <= JPEG_MAX_DIMENSION;
      if (bandable) plan = PlanBands(cinfo, threads);
      if (plan.Bands > 1) {
        cinfo.image_height = static_cast<JDIMENSION>(plan.RowsPerBand);
        cinfo.restart_interval = plan.Interval;
      }
      kqlibjpeg::jpeg_start_compress(&cinfo, TRUE);
      if (plan.Bands > 1) {
        headers.WriteFrame = cinfo.marker->write_frame_header;
        headers.FullHeight = static_cast<JDIMENSION>(height);
        cinfo.client_data = &headers;
        cinfo.marker->write_frame_header = WriteWholeFrameHeader;
        // The end-of-image marker follows the last band.
        cinfo.marker->write_file_trailer = WriteNothing;
      }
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
      auto put = [&] { kqlibjpeg::jpeg_write_marker(&cinfo, code, data, len); };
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
    // Rows coded in every band; with bands this thread reports them all as
    // it goes, row by row so that no percentage is passed over, and stops
    // at an abort.
    std::atomic<int32_t> coded{0};
    auto reportUpTo = [&](int32_t rows) {
      while (Progress.val < rows && !*abortFlag) {
        ++Progress.val;
        reporter.Step(Progress.val);
      }
    };
    auto advance = [&](JDIMENSION rows) {
      const auto n = static_cast<int32_t>(rows);
      reportUpTo(plan.Bands > 1 ? coded.fetch_add(n, std::memory_order_relaxed) + n
                                : Progress.val + n);
    };
    // Set when a band fails or this thread stops: every band then stops.
    std::atomic<bool> stop{false};
    // The rows of the first band (all of them without bands), on this thread.
    auto codeRows = [&] {
      int32_t row = 0;
      JSAMPROW rowPtr = nullptr;
      JDIMENSION put = 0;
      auto writeRow = [&] { put = kqlibjpeg::jpeg_write_scanlines(&cinfo, &rowPtr, 1); };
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
        advance(put);
        if (*abortFlag || stop.load(std::memory_order_relaxed)) break;
      }
    };
    if (plan.Bands < 2) {
      codeRows();
      return;
    }

    // A later band: its own coder into memory, headers and trailer left
    // out. Detached from the abort flag, which belongs to this thread (when
    // this thread codes the band it reports and looks at the flag itself).
    auto codeBand = [&](TBand& band, int32_t index, bool onCaller) {
      KQJpegInitErrorMgr(band.err, nullptr);
      band.cinfo.err = &band.err.pub;
      jpeg_compress_struct& c = band.cinfo;
      auto bandCreate = [&] { kqlibjpeg::jpeg_CreateCompress(&c, JPEG_LIB_VERSION, sizeof(c)); };
      if (!KQJpegRun(band.err, bandCreate)) {
        band.failedCode = band.err.LastError;
        return;
      }
      band.created = true;
      band.dest.pub.init_destination = BandInit;
      band.dest.pub.empty_output_buffer = BandEmpty;
      band.dest.pub.term_destination = BandTerm;
      c.dest = &band.dest.pub;
      const int32_t first = index * plan.RowsPerBand;
      const int32_t rows = std::min(plan.RowsPerBand, height - first);
      auto bandSetup = [&] {
        configure(c, rows);
        c.write_JFIF_header = FALSE;
        c.write_Adobe_marker = FALSE;
        kqlibjpeg::jpeg_start_compress(&c, TRUE);
        band.dest.Restart();  // drops the start-of-image marker
        c.marker->write_frame_header = WriteNothing;
        c.marker->write_scan_header = WriteNothing;
        c.marker->write_file_trailer = WriteNothing;
      };
      if (!KQJpegRun(band.err, bandSetup)) {
        band.failedCode = band.err.LastError;
        return;
      }
      JSAMPROW rowPtr = nullptr;
      JDIMENSION put = 0;
      auto writeRow = [&] { put = kqlibjpeg::jpeg_write_scanlines(&c, &rowPtr, 1); };
      for (int32_t r = 0; r < rows;) {
        if (stop.load(std::memory_order_relaxed)) return;
        rowPtr = static_cast<JSAMPROW>(source->Scanline(first + r));
        if (!KQJpegRun(band.err, writeRow)) {
          band.failedCode = band.err.LastError;
          return;
        }
        // Memory never suspends; a coder that took no row would never end.
        if (put == 0) {
          band.failedCode = JERR_CANT_SUSPEND;
          return;
        }
        r += static_cast<int32_t>(put);
        if (!onCaller) {
          coded.fetch_add(static_cast<int32_t>(put), std::memory_order_relaxed);
        } else {
          advance(put);
          if (*abortFlag) {
            stop = true;
            return;
          }
        }
      }
      auto bandFinish = [&] { kqlibjpeg::jpeg_finish_compress(&c); };
      if (!KQJpegRun(band.err, bandFinish)) band.failedCode = band.err.LastError;
    };
    bands.resize(static_cast<size_t>(plan.Bands));
    KQRunRowBands(plan.Bands, plan.Bands, plan.Threads, [&](const TKQRowBand& b) {
      if (b.Index == 0) {
        try {
          codeRows();
        } catch (...) {
          stop = true;
          throw;
        }
        if (*abortFlag || failedCode >= 0) stop = true;
        return;
      }
      if (stop) return;
      try {
        auto band = std::make_unique<TBand>();
        codeBand(*band, b.Index, b.Worker == 0);
        if (band->failedCode >= 0) stop = true;
        bands[static_cast<size_t>(b.Index)] = std::move(band);
      } catch (...) {
        stop = true;
        throw;
      }
    });
    if (failedCode >= 0 || *abortFlag) return;
    // The first band that failed says why; a band left out stopped for it.
    for (size_t k = 1; k < bands.size() && failedCode < 0; ++k)
      if (bands[k] && bands[k]->failedCode >= 0) failedCode = bands[k]->failedCode;
    for (size_t k = 1; k < bands.size() && failedCode < 0; ++k)
      if (!bands[k]) failedCode = JERR_CANT_SUSPEND;  // never without a failure above
    if (failedCode >= 0) return;
    // The rows the other bands coded after the first band had ended.
    reportUpTo(height);
  };

  // After the first band's last bits: each later band behind its restart
  // marker, then the end of the image.
  auto writeBands = [&] {
    auto put = [&](const void* data, size_t count) {
      return KQStreamWriteOrAbort(Stream, *abortFlag, data, static_cast<int64_t>(count));
    };
    for (size_t k = 1; k < bands.size(); ++k) {
      const JOCTET marker[2] = {0xFF, static_cast<JOCTET>(JPEG_RST0 + ((k - 1) & 7))};
      if (!put(marker, sizeof marker)) return;
      const TBandDest& d = bands[k]->dest;
      for (size_t b = 0; b < d.Blocks.size(); ++b)
        if (!put(d.Blocks[b], d.Used(b))) return;
    }
    const JOCTET end[2] = {0xFF, JPEG_EOI};
    put(end, sizeof end);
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
    auto finish = [&] { kqlibjpeg::jpeg_finish_compress(&cinfo); };
    if (!KQJpegRun(ctx->err, finish))
      failedCode = ctx->err.LastError;
    else if (plan.Bands > 1)
      writeBands();
  }
  bands.clear();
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
