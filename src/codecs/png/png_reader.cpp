// Reading PNG through libpng.
//
// libpng reports errors by longjmp. Every libpng call that may fail runs in
// a small phase function whose frame holds no object with a destructor and
// reads no local after the jump; the C++ state (buffers, the structures'
// owner) lives in TPNGReadState in the caller's frame. Callbacks never let
// an exception into libpng's C frames: the read callback catches the
// stream's errors and then calls png_error outside its handler.

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "core/codec_limits.h"
#include "codecs/png/png_codec.h"
#include "core/bitmap.h"
#include "base/numeric.h"
#include "core/progress.h"
#include "core/resolution.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/codepage.h"
#include "platform/stream.h"

namespace {

enum TRowMode : int {
  kDirect,  // libpng writes the bitmap row itself
  kAlpha,   // BGRA through the scratch, alpha to the alpha channel
};

struct TPNGReadState {
  TStream* Stream = nullptr;
  bool* Aborting = nullptr;
  TProgressRec* Progress = nullptr;
  TKQBitmap* Bitmap = nullptr;
  TKQBitmap* Alpha = nullptr;
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  std::vector<uint8_t> Scratch;
  // Filled by the phases.
  png_uint_32 Width = 0, Height = 0;
  int Depth = 0, ColorType = 0, Interlace = 0, Passes = 1, Channels = 0;
  TRowMode Mode = kDirect;
  int64_t LibraryBytes = 0;  // held by libpng now

  ~TPNGReadState() {
    if (Png) png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr);
  }
};

void PNGCBAPI ErrorCallback(png_structp png, png_const_charp) {
  auto* st = static_cast<TPNGReadState*>(png_get_error_ptr(png));
  if (st && st->Aborting) *st->Aborting = true;
  png_longjmp(png, 1);
}

void PNGCBAPI WarningCallback(png_structp, png_const_charp) {}

// libpng reads the chunk-size limit as a benign error, which a reader only
// warns about, and then allocates the declared size: a tiny file could ask
// for a gigabyte. Every libpng allocation is bounded here instead (its own
// buffers are rows and chunks, far below the cap); a refused one fails like
// an out-of-memory, which libpng reports through the error callback.
// What libpng holds at once is bounded too: each text chunk may inflate to
// the cap, and a file of a few hundred of them would otherwise keep them
// all. Past the budget libpng drops the extra ancillary chunks.
constexpr int64_t kLibraryBudget = 3 * kKQMaxMetadataBytes;
constexpr size_t kSizeHeader = 16;  // keeps malloc's alignment

png_voidp PNGCBAPI MallocCallback(png_structp png, png_alloc_size_t size) {
  if (size > static_cast<png_alloc_size_t>(kKQMaxMetadataBytes)) return nullptr;
  auto* st = static_cast<TPNGReadState*>(png_get_mem_ptr(png));
  const auto bytes = static_cast<int64_t>(size);
  if (st && st->LibraryBytes + bytes > kLibraryBudget) return nullptr;
  auto* p = static_cast<uint8_t*>(std::malloc(size + kSizeHeader));
  if (!p) return nullptr;
  std::memcpy(p, &bytes, sizeof bytes);
  if (st) st->LibraryBytes += bytes;
  return p + kSizeHeader;
}

void PNGCBAPI FreeCallback(png_structp png, png_voidp p) {
  if (!p) return;
  auto* base = static_cast<uint8_t*>(p) - kSizeHeader;
  int64_t bytes;
  std::memcpy(&bytes, base, sizeof bytes);
  auto* st = static_cast<TPNGReadState*>(png_get_mem_ptr(png));
  if (st) st->LibraryBytes -= bytes;
  std::free(base);
}

void PNGCBAPI ReadCallback(png_structp png, png_bytep data, size_t length) {
  auto* st = static_cast<TPNGReadState*>(png_get_io_ptr(png));
  size_t got = 0;
  try {
    got = static_cast<size_t>(KQStreamReadUpTo(*st->Stream, data, static_cast<int64_t>(length)));
  } catch (...) {
    got = 0;
  }
  // Outside the handler: the jump must not cross an active exception.
  if (got < length) png_error(png, "stream ended early");
}

// ---------------------------------------------------------------- phases
// Each answers false when libpng jumped out; no local is used after that.
// Outside them only libpng's plain getters are called, which never jump.

bool PhaseInfo(TPNGReadState& st) {
  if (setjmp(png_jmpbuf(st.Png))) return false;
  png_set_user_limits(st.Png, static_cast<png_uint_32>(kKQMaxImageDimension),
                      static_cast<png_uint_32>(kKQMaxImageDimension));
  png_set_chunk_malloc_max(st.Png, static_cast<png_alloc_size_t>(kKQMaxMetadataBytes));
  png_read_info(st.Png, st.Info);
  png_get_IHDR(st.Png, st.Info, &st.Width, &st.Height, &st.Depth, &st.ColorType, &st.Interlace,
               nullptr, nullptr);
  return true;
}

// Transformations: Native keeps grey 8/16 and palette 8 as they are;
// otherwise everything but 1-bit grey becomes 8-bit BGR (plus alpha).
bool PhaseTransforms(TPNGReadState& st, bool native, bool expand) {
  if (setjmp(png_jmpbuf(st.Png))) return false;
  if (native) {
    if (st.Depth == 16) png_set_swap(st.Png);
  } else if (expand) {
    png_set_expand(st.Png);
    if (st.Depth == 16) png_set_strip_16(st.Png);
    if ((st.ColorType & ~PNG_COLOR_MASK_ALPHA) == PNG_COLOR_TYPE_GRAY) png_set_gray_to_rgb(st.Png);
    png_set_bgr(st.Png);
  }
  st.Passes = png_set_interlace_handling(st.Png);
  png_read_update_info(st.Png, st.Info);
  st.Channels = png_get_channels(st.Png, st.Info);
  return true;
}

// Copies one BGRA scratch row into the bitmap row and the alpha row.
void SplitAlphaRow(TPNGReadState& st, const uint8_t* src, int32_t y) {
  auto* out = static_cast<TRGB*>(st.Bitmap->GetScanline(y));
  if (out)
    for (png_uint_32 x = 0; x < st.Width; ++x)
      out[x] = TRGB{src[4 * x], src[4 * x + 1], src[4 * x + 2]};
  auto* a = static_cast<uint8_t*>(st.Alpha->GetScanline(y));
  if (a)
    for (png_uint_32 x = 0; x < st.Width; ++x) a[x] = src[4 * x + 3];
}

bool PhaseRows(TPNGReadState& st) {
  if (setjmp(png_jmpbuf(st.Png))) return false;
  TProgressRec* pr = st.Progress;
  TKQProgressSteps reporter(*pr);
  const size_t rowBytes = static_cast<size_t>(st.Width) * 4;
  for (int pass = 0; pass < st.Passes; ++pass) {
    // Each pass starts afresh, so its first row always reports.
    reporter.Restart();
    for (png_uint_32 y = 0; y < st.Height; ++y) {
      const auto row = static_cast<int32_t>(y);
      if (st.Mode == kAlpha) {
        uint8_t* buf = st.Scratch.data() + (st.Passes > 1 ? rowBytes * y : 0);
        png_read_row(st.Png, buf, nullptr);
        SplitAlphaRow(st, buf, row);
      } else {
        auto* dst = static_cast<png_bytep>(st.Bitmap->GetScanline(row));
        if (!dst) png_error(st.Png, "bitmap row");
        png_read_row(st.Png, dst, nullptr);
      }
      reporter.Step(++pr->val);
      if (*st.Aborting) return true;
    }
  }
  return true;
}

bool PhaseEnd(TPNGReadState& st) {
  if (setjmp(png_jmpbuf(st.Png))) return false;
  png_read_end(st.Png, st.Info);
  return true;
}

// ---------------------------------------------------------------- parameters

std::string Latin(const char* s, size_t n) {
  std::string out;
  KQCodePageToUTF8(KQ_SYSTEM_CODEPAGE, std::string_view(s, n), out);
  return out;
}

void ReadTexts(TPNGReadState& st, TIOParamsVals& params) {
  params.PNG_TextKeys().clear();
  params.PNG_TextValues().clear();
  png_textp text = nullptr;
  int count = 0;
  png_get_text(st.Png, st.Info, &text, &count);
  // All texts together are metadata like any other block: those past the
  // cap are dropped.
  int64_t kept = 0;
  for (int i = 0; i < count; ++i) {
    const png_text& t = text[i];
    const char* value = t.text ? t.text : "";
    // iTXt carries UTF-8; tEXt and zTXt 8-bit text.
    const bool utf8 =
        t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
    const size_t len = utf8 ? t.itxt_length : t.text_length;
    kept += static_cast<int64_t>(len);
    if (kept > kKQMaxMetadataBytes) break;
    params.PNG_TextKeys().push_back(Latin(t.key, std::strlen(t.key)));
    params.PNG_TextValues().push_back(utf8 ? std::string(value, len) : Latin(value, len));
  }
}

void ReadBackground(TPNGReadState& st, TIOParamsVals& params) {
  png_color_16p bg = nullptr;
  if (!png_get_bKGD(st.Png, st.Info, &bg) || !bg) return;
  if (st.ColorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(st.Png, st.Info, &pal, &n) && bg->index < n) {
      const png_color c = pal[bg->index];
      params.SetPNG_Background(TRGB{c.blue, c.green, c.red});
    }
    return;
  }
  // 16-bit values keep their high byte; grey below 8 bits is scaled up.
  const auto scale = [&](png_uint_16 v) -> uint8_t {
    if (st.Depth == 16) return static_cast<uint8_t>(v >> 8);
    if (st.Depth < 8) return static_cast<uint8_t>(v * 255 / ((1 << st.Depth) - 1));
    return static_cast<uint8_t>(v);
  };
  if (st.ColorType & PNG_COLOR_MASK_COLOR) {
    params.SetPNG_Background(TRGB{scale(bg->blue), scale(bg->green), scale(bg->red)});
  } else {
    const uint8_t g = scale(bg->gray);
    params.SetPNG_Background(TRGB{g, g, g});
  }
}

void FillParams(TPNGReadState& st, TIOParamsVals& params) {
  params.SetImageCount(1);
  params.SetWidth(static_cast<int32_t>(st.Width));
  params.SetHeight(static_cast<int32_t>(st.Height));
  params.SetOriginalWidth(static_cast<int32_t>(st.Width));
  params.SetOriginalHeight(static_cast<int32_t>(st.Height));
  params.SetBitsPerSample(st.Depth);
  switch (st.ColorType) {
    case PNG_COLOR_TYPE_RGB:
      params.SetSamplesPerPixel(3);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      params.SetSamplesPerPixel(2);
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      params.SetSamplesPerPixel(4);
      break;
    default:
      params.SetSamplesPerPixel(1);
      break;
  }
  auto& settings = GlobalSettings();
  int32_t dpiX = 0, dpiY = 0;
  png_uint_32 px = 0, py = 0;
  int unit = 0;
  if (png_get_pHYs(st.Png, st.Info, &px, &py, &unit) && unit == PNG_RESOLUTION_METER) {
    dpiX = KQPixelsPerMetreToDpi(px);
    dpiY = KQPixelsPerMetreToDpi(py);
  }
  params.SetDpiX(dpiX > 0 ? dpiX : settings.DefaultDPIX());
  params.SetDpiY(dpiY > 0 ? dpiY : settings.DefaultDPIY());
  params.FreeColorMap();
  if (st.ColorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(st.Png, st.Info, &pal, &n) && n > 0) {
      std::vector<TRGB> map(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i)
        map[static_cast<size_t>(i)] = TRGB{pal[i].blue, pal[i].green, pal[i].red};
      params.SetColorMap(map.data(), n);
    }
  }
  params.SetPNG_Interlaced(st.Interlace != PNG_INTERLACE_NONE);
}

// A native palette image takes its alpha from tRNS (255 beyond its entries).
void ApplyPaletteTransparency(TPNGReadState& st) {
  png_bytep trans = nullptr;
  int count = 0;
  if (!png_get_tRNS(st.Png, st.Info, &trans, &count, nullptr) || !trans || count <= 0) return;
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = i < count ? trans[i] : 255;
  TKQBitmap* alpha = st.Bitmap->AlphaChannel();
  if (!alpha) return;
  alpha->SetFull(false);
  for (png_uint_32 y = 0; y < st.Height; ++y) {
    const auto* idx = static_cast<const uint8_t*>(st.Bitmap->GetRow(static_cast<int32_t>(y)));
    auto* a = static_cast<uint8_t*>(alpha->GetScanline(static_cast<int32_t>(y)));
    if (idx && a)
      for (png_uint_32 x = 0; x < st.Width; ++x) a[x] = table[idx[x]];
    st.Bitmap->FreeRow(static_cast<int32_t>(y));
  }
}

void Decode(TPNGReadState& st, TKQBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress,
            bool preview) {
  st.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &st, ErrorCallback, WarningCallback, &st,
                                    MallocCallback, FreeCallback);
  if (!st.Png) {
    *st.Aborting = true;
    return;
  }
  st.Info = png_create_info_struct(st.Png);
  if (!st.Info) {
    *st.Aborting = true;
    return;
  }
  png_set_read_fn(st.Png, &st, ReadCallback);
  if (!PhaseInfo(st)) {
    // A file cut after its IHDR still tells its size. (The plain getters:
    // png_get_IHDR checks the values and may jump, and no phase is active.)
    const png_uint_32 w = png_get_image_width(st.Png, st.Info);
    const png_uint_32 h = png_get_image_height(st.Png, st.Info);
    if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX) {
      params.SetWidth(static_cast<int32_t>(w));
      params.SetHeight(static_cast<int32_t>(h));
      params.SetOriginalWidth(static_cast<int32_t>(w));
      params.SetOriginalHeight(static_cast<int32_t>(h));
    }
    return;
  }
  ReadTexts(st, params);
  ReadBackground(st, params);

  const bool gray = st.ColorType == PNG_COLOR_TYPE_GRAY;
  const bool palette = st.ColorType == PNG_COLOR_TYPE_PALETTE;
  const bool native =
      params.IsNativePixelFormat() && (st.Depth == 8 || st.Depth == 16) && (gray || palette);
  // 1-bit grey stays packed (kq1g has its layout) unless tRNS makes part
  // of it transparent: then it is expanded like the rest, keeping the alpha.
  const bool bilevel = gray && st.Depth == 1 && !png_get_valid(st.Png, st.Info, PNG_INFO_tRNS);
  if (!PhaseTransforms(st, native, !bilevel)) return;
  FillParams(st, params);
  if (preview || !bitmap) return;

  TKQPixelFormat pf = kq24RGB;
  if (bilevel)
    pf = kq1g;
  else if (native && palette)
    pf = kq8p;
  else if (native && st.Depth == 8)
    pf = kq8g;
  else if (native)
    pf = kq16g;
  st.Mode = st.Channels == 4 ? kAlpha : kDirect;
  // The bytes libpng delivers per row must be what the bitmap row holds.
  const int64_t expectRow = KQRowByteSize(st.Width, st.Mode == kAlpha ? 24 : KQPixelFormatBits[pf]);
  const int64_t libRow = static_cast<int64_t>(png_get_rowbytes(st.Png, st.Info));
  if (st.Mode == kDirect && libRow != expectRow) {
    *st.Aborting = true;
    return;
  }
  // Deflate's ratio bounds the file's own samples; the bitmap they widen
  // into (a 1-bit palette becomes 24 bits) need only fit our bounds.
  const int64_t remaining = KQStreamRemaining(*st.Stream);
  int samples = 1;
  switch (st.ColorType) {
    case PNG_COLOR_TYPE_RGB:
      samples = 3;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      samples = 2;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      samples = 4;
      break;
    default:
      break;
  }
  if (!KQCheckImageSize(st.Width, st.Height, st.Depth * samples, remaining, kKQRatioDeflate) ||
      KQImageByteSize(st.Width, st.Height, st.Mode == kAlpha ? 32 : KQPixelFormatBits[pf]) < 0 ||
      !bitmap->Allocate(static_cast<int32_t>(st.Width), static_cast<int32_t>(st.Height), pf)) {
    *st.Aborting = true;
    return;
  }
  st.Bitmap = bitmap;
  if (pf == kq8p) {
    const TRGB* map = params.ColorMap();
    for (int32_t i = 0; i < params.ColorMapCount() && i < 256; ++i) bitmap->SetPalette(i, map[i]);
    bitmap->SetPaletteUsed(1 << st.Depth);
  }
  progress.per1 = 100.0 / (static_cast<double>(st.Height) * st.Passes);
  progress.val = 0;
  if (st.Mode == kAlpha) {
    const int64_t bytes = static_cast<int64_t>(st.Width) * 4 * (st.Passes > 1 ? st.Height : 1);
    st.Scratch.assign(static_cast<size_t>(bytes), 0);
    st.Alpha = bitmap->AlphaChannel();
    if (!st.Alpha) {
      *st.Aborting = true;
      return;
    }
    st.Alpha->SetFull(false);
  }
  {
    // Interlaced rows are revisited by every pass, so they must read back.
    TKQAccessGuard access(bitmap,
                        st.Passes > 1 ? TKQDataAccess{kqdRead, kqdWrite} : TKQDataAccess{kqdWrite});
    std::optional<TKQAccessGuard> alphaAccess;
    if (st.Alpha) alphaAccess.emplace(st.Alpha, TKQDataAccess{kqdWrite});
    if (!PhaseRows(st)) return;
  }
  st.Scratch.clear();
  st.Scratch.shrink_to_fit();
  if (*st.Aborting) return;
  if (!PhaseEnd(st)) {
    // A cut or damaged file after the image data: the pixels stay, the
    // load still reports the fault.
    *st.Aborting = true;
  } else {
    ReadTexts(st, params);  // texts after the image data too
  }
  if (pf == kq8p) ApplyPaletteTransparency(st);
}

}  // namespace

void KQDecodePNG(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    TPNGReadState st;
    st.Stream = &Stream;
    st.Aborting = &aborting;
    st.Progress = &Progress;
    Decode(st, Bitmap, IOParams, Progress, Preview);
  } catch (...) {
    aborting = true;
  }
}

bool KQIsPNGStream(TStream& Stream) {
  try {
    const int64_t pos = Stream.Position();
    uint8_t h[8];
    const bool got = Stream.Read(h, 8) == 8;
    Stream.Seek(pos, soBeginning);
    // The library's own signature test compares the first four bytes only.
    return got && png_sig_cmp(h, 0, 4) == 0;
  } catch (...) {
    return false;
  }
}

void KQPngBackgroundToParams(TIOParamsVals& Params, TColor Background) {
  Params.SetPNG_Background(TRGB{static_cast<uint8_t>((Background >> 16) & 0xFF),
                                static_cast<uint8_t>((Background >> 8) & 0xFF),
                                static_cast<uint8_t>(Background & 0xFF)});
}

TColor KQPngBackgroundFromParams(const TIOParamsVals& Params) {
  const TRGB c = Params.PNG_Background();
  return static_cast<TColor>(c.r | (c.g << 8) | (c.b << 16));
}

bool KQTryPNGStream(TStream& Stream, int32_t TryingFormat) {
  try {
    return Stream.Size() > 8 && KQIsPNGStream(Stream);
  } catch (...) {
    return false;
  }
}
