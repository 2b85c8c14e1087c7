// Writing PNG through libpng: grey (1, 8, 16 bits), palette (with a
// transparent entry 0 for masked images), RGB and RGB with alpha.
//
// As in the reader, the libpng calls that may jump run in phase functions
// whose frames hold no object with a destructor; buffers and the structures'
// owner live in TPNGWriteState in the caller's frame. Every source the rows
// are built from is kq1g, kq8p, kq8g, kq16g or kq24RGB: other formats are
// converted to a private kq24RGB copy first, so no row is ever written
// from a buffer of another layout or left unfilled.

#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "codecs/png/png_codec.h"
#include "convert/bilevel.h"
#include "convert/quantizer.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/progress.h"
#include "core/resolution.h"
#include "io/params.h"
#include "platform/codepage.h"
#include "platform/stream.h"

namespace {

enum TRowKind : int {
  kRowBilevel,  // the kq1g row itself
  kRowGrey8,    // grey levels, one byte
  kRowGrey16,   // grey levels, two bytes big-endian
  kRowPalette,  // palette indexes
  kRowRGB,      // the kq24RGB row itself (libpng reorders)
  kRowRGBA,     // blue, green, red and the mask
};

struct TPNGWriteState {
  TStream* Stream = nullptr;
  bool* Aborting = nullptr;
  TProgressRec* Progress = nullptr;
  png_structp Png = nullptr;
  png_infop Info = nullptr;

  TKQBitmap* Source = nullptr;      // the rows are built from it
  std::unique_ptr<TKQBitmap> Copy;  // a converted source, when one was needed
  TKQMask* Mask = nullptr;          // the transparency written, or null
  std::unique_ptr<TKQQuantizer> Quantizer;
  std::vector<TRGB> QuantPalette;
  TRowKind Kind = kRowRGB;
  bool Masked = false;      // palette with transparent entry 0
  bool GreyMasked = false;  // ... over a grey ramp: levels map to entries
  int32_t Width = 0, Height = 0;
  int Depth = 8, ColorType = PNG_COLOR_TYPE_RGB, Passes = 1;
  std::vector<uint8_t> Row;
  // kq8p with a mask: bitmap index -> written index (0 stays transparent).
  uint8_t IndexMap[256] = {};

  std::vector<png_color> Palette;
  png_byte Trans[1] = {0};
  png_color_16 Background{};
  png_uint_32 ResX = 0, ResY = 0;
  int FilterMask = PNG_FILTER_NONE;
  int Compression = 5;
  std::vector<std::string> TextStore;  // keeps the texts' bytes alive
  std::vector<png_text> Texts;

  ~TPNGWriteState() {
    if (Png) png_destroy_write_struct(&Png, Info ? &Info : nullptr);
  }
};

struct TWriteError {};

void PNGCBAPI ErrorCallback(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void PNGCBAPI WarningCallback(png_structp, png_const_charp) {}

void PNGCBAPI WriteCallback(png_structp png, png_bytep data, size_t length) {
  auto* st = static_cast<TPNGWriteState*>(png_get_io_ptr(png));
  if (*st->Aborting) return;  // a short write already failed the save
  int64_t n = -1;
  try {
    n = st->Stream->Write(data, static_cast<int64_t>(length));
  } catch (...) {
    n = -1;
  }
  if (n != static_cast<int64_t>(length)) *st->Aborting = true;
}

void PNGCBAPI FlushCallback(png_structp) {}

// ---------------------------------------------------------------- rows

uint8_t MaskValue(TKQMask* mask, const uint8_t* row, int32_t x) {
  if (mask->BitsPerPixel() == 1) return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  return row[x];
}

// Builds the row y to hand to libpng; null when the bitmap gives no row.
const uint8_t* BuildRow(TPNGWriteState& st, int32_t y) {
  const void* src = st.Source->GetScanline(y);
  if (!src) return nullptr;
  const int32_t w = st.Width;
  uint8_t* out = st.Row.data();
  const TKQPixelFormat pf = st.Source->PixelFormat();
  const uint8_t* m = st.Mask ? st.Mask->GetScanline(y) : nullptr;
  switch (st.Kind) {
    case kRowBilevel:
    case kRowRGB:
      return static_cast<const uint8_t*>(src);
    case kRowRGBA: {
      const auto* px = static_cast<const TRGB*>(src);
      for (int32_t x = 0; x < w; ++x, out += 4) {
        out[0] = px[x].b, out[1] = px[x].g, out[2] = px[x].r;
        out[3] = m ? MaskValue(st.Mask, m, x) : 255;
      }
      return st.Row.data();
    }
    case kRowGrey8:
    case kRowGrey16: {
      const bool wide = st.Kind == kRowGrey16;
      for (int32_t x = 0; x < w; ++x) {
        uint16_t v;
        switch (pf) {
          case kq16g: {
            const uint16_t s = static_cast<const uint16_t*>(src)[x];
            v = wide ? s : static_cast<uint16_t>(s >> 8);
            break;
          }
          case kq8g: {
            const uint8_t s = static_cast<const uint8_t*>(src)[x];
            v = wide ? static_cast<uint16_t>(s * 257) : s;
            break;
          }
          case kq8p: {
            const uint8_t s = st.Source->Palette(static_cast<const uint8_t*>(src)[x]).r;
            v = wide ? static_cast<uint16_t>(s * 257) : s;
            break;
          }
          default: {  // kq24RGB known to be grey
            const uint8_t s = static_cast<const TRGB*>(src)[x].r;
            v = wide ? static_cast<uint16_t>(s * 257) : s;
            break;
          }
        }
        if (wide) {
          out[2 * x] = static_cast<uint8_t>(v >> 8);
          out[2 * x + 1] = static_cast<uint8_t>(v);
        } else {
          out[x] = static_cast<uint8_t>(v);
        }
      }
      return st.Row.data();
    }
    case kRowPalette: {
      if (pf == kq8p) {
        const auto* s = static_cast<const uint8_t*>(src);
        if (st.Masked) {
          for (int32_t x = 0; x < w; ++x)
            out[x] = (m && MaskValue(st.Mask, m, x) == 255) ? st.IndexMap[s[x]] : 0;
        } else {
          std::memcpy(out, s, static_cast<size_t>(w));
        }
        return st.Row.data();
      }
      // kq8g (masked only) and kq24RGB through the quantizer.
      const int32_t colours = st.Masked ? 255 : 256;
      TRGB lastColour{0, 0, 0};
      int32_t lastIndex = -1;
      for (int32_t x = 0; x < w; ++x) {
        if (st.Masked && !(m && MaskValue(st.Mask, m, x) == 255)) {
          out[x] = 0;
          continue;
        }
        if (st.GreyMasked) {
          const uint8_t g =
              pf == kq8g ? static_cast<const uint8_t*>(src)[x] : static_cast<const TRGB*>(src)[x].r;
          out[x] = static_cast<uint8_t>(std::min<int>(g, 254) + 1);
          continue;
        }
        TRGB c;
        if (pf == kq8g) {
          const uint8_t g = static_cast<const uint8_t*>(src)[x];
          c = TRGB{g, g, g};
        } else {
          c = static_cast<const TRGB*>(src)[x];
        }
        if (lastIndex < 0 || !(c == lastColour)) {
          lastColour = c;
          lastIndex = st.Quantizer->RGBIndex(c);
          if (lastIndex < 0 || lastIndex >= colours) lastIndex = 0;
        }
        out[x] = static_cast<uint8_t>(lastIndex + (st.Masked ? 1 : 0));
      }
      return st.Row.data();
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- phases

bool PhaseHeader(TPNGWriteState& st, bool interlace) {
  if (setjmp(png_jmpbuf(st.Png))) return false;
  png_set_write_fn(st.Png, &st, WriteCallback, FlushCallback);
  if (!st.Palette.empty()) {
    png_set_PLTE(st.Png, st.Info, st.Palette.data(), static_cast<int>(st.Palette.size()));
    if (st.Masked) png_set_tRNS(st.Png, st.Info, st.Trans, 1, nullptr);
  }
  png_set_IHDR(st.Png, st.Info, static_cast<png_uint_32>(st.Width),
               static_cast<png_uint_32>(st.Height), st.Depth, st.ColorType,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (st.ResX > 0 && st.ResY > 0)
    png_set_pHYs(st.Png, st.Info, st.ResX, st.ResY, PNG_RESOLUTION_METER);
  png_set_filter(st.Png, PNG_FILTER_TYPE_BASE, st.FilterMask);
  png_set_bKGD(st.Png, st.Info, &st.Background);
  png_set_compression_level(st.Png, st.Compression);
  if (st.Kind == kRowRGB || st.Kind == kRowRGBA) png_set_bgr(st.Png);
  if (!st.Texts.empty())
    png_set_text(st.Png, st.Info, st.Texts.data(), static_cast<int>(st.Texts.size()));
  png_write_info(st.Png, st.Info);
  st.Passes = png_set_interlace_handling(st.Png);
  return true;
}

bool PhaseRows(TPNGWriteState& st) {
  if (setjmp(png_jmpbuf(st.Png))) return false;
  TProgressRec* pr = st.Progress;
  TKQProgressSteps reporter(*pr, kqprEveryStep);
  for (int pass = 0; pass < st.Passes; ++pass) {
    for (int32_t y = 0; y < st.Height; ++y) {
      const uint8_t* row = BuildRow(st, y);
      if (!row) png_error(st.Png, "bitmap row");
      png_write_row(st.Png, row);
      reporter.Step(++pr->val);
      if (*st.Aborting) return true;
    }
  }
  return true;
}

bool PhaseEnd(TPNGWriteState& st) {
  if (setjmp(png_jmpbuf(st.Png))) return false;
  png_write_end(st.Png, st.Info);
  return true;
}

// ---------------------------------------------------------------- set-up

// tEXt holds 8-bit text; a value the code page cannot hold goes into iTXt
// as UTF-8 rather than losing characters. Keys must be 1..79 8-bit chars.
void BuildTexts(TPNGWriteState& st, TIOParamsVals& params) {
  const size_t n = std::min(params.PNG_TextKeys().size(), params.PNG_TextValues().size());
  std::vector<bool> utf8;
  st.TextStore.reserve(2 * n);
  // libpng drops spaces and unprintable bytes from keys and fails the whole
  // file on a key left empty: such a key is skipped like an empty one.
  const auto printable = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u > 32 && u <= 126) || u >= 161;
  };
  for (size_t i = 0; i < n; ++i) {
    std::string key, value;
    if (!KQUTF8ToCodePage(KQ_SYSTEM_CODEPAGE, params.PNG_TextKeys()[i], key) || key.empty() ||
        key.size() > 79 || !std::any_of(key.begin(), key.end(), printable))
      continue;
    const bool fits = KQUTF8ToCodePage(KQ_SYSTEM_CODEPAGE, params.PNG_TextValues()[i], value);
    if (!fits) value = params.PNG_TextValues()[i];
    st.TextStore.push_back(std::move(key));
    st.TextStore.push_back(std::move(value));
    utf8.push_back(!fits);
  }
  for (size_t i = 0; i < utf8.size(); ++i) {
    png_text t{};
    t.compression = utf8[i] ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
    t.key = st.TextStore[2 * i].data();
    t.text = st.TextStore[2 * i + 1].data();
    if (utf8[i])
      t.itxt_length = st.TextStore[2 * i + 1].size();
    else
      t.text_length = st.TextStore[2 * i + 1].size();
    st.Texts.push_back(t);
  }
}

std::unique_ptr<TKQBitmap> ConvertedCopy(TKQBitmap* src, TKQPixelFormat pf) {
  auto copy = std::make_unique<TKQBitmap>(src->Width(), src->Height(), pf);
  copy->CopyAndConvertFormat(src);
  return copy;
}

// Chooses the source, colour type, depth, palette and row kind.
void Plan(TPNGWriteState& st, TKQBitmap* bitmap, TIOParamsVals& params, TKQMask* mask) {
  const int32_t s = params.SamplesPerPixel();
  int32_t b = params.BitsPerSample();
  if (s == 1 && b != 1 && b != 8 && b != 16) {
    b = 8;
    params.SetBitsPerSample(8);
  }
  // The mask counts only when it covers the image and is not all opaque.
  const bool m = mask && !mask->Full() && mask->Width() == st.Width &&
                 mask->Height() == st.Height &&
                 (mask->BitsPerPixel() == 8 || mask->BitsPerPixel() == 1);
  st.Mask = m ? mask : nullptr;
  st.Source = bitmap;
  const TKQPixelFormat pf = bitmap->PixelFormat();

  if (s == 1 && b == 1) {
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    TRGB c1 = black, c2 = white;
    if (pf != kq1g) {
      TKQTwoColours two = KQTwoColours(bitmap);
      if (two.Count > 0) {
        c1 = two.Color1;
        c2 = two.Color2;
        st.Copy = std::move(two.Bits);
      } else {
        st.Copy = ConvertedCopy(bitmap, kq1g);
      }
      st.Source = st.Copy.get();
    }
    st.Kind = kRowBilevel;
    st.ColorType = PNG_COLOR_TYPE_GRAY;
    st.Depth = 1;
    st.Mask = nullptr;
    if (!(c1 == black && c2 == white)) {
      // Two other colours keep them: bit 0 and bit 1 index a two-entry palette.
      st.ColorType = PNG_COLOR_TYPE_PALETTE;
      st.Palette = {png_color{c1.r, c1.g, c1.b}, png_color{c2.r, c2.g, c2.b}};
      st.Background.index = params.PNG_Background() == c2 ? 1 : 0;
    }
    return;
  }

  if (s != 1) {
    if (pf != kq24RGB) {
      st.Copy = ConvertedCopy(bitmap, kq24RGB);
      st.Source = st.Copy.get();
    }
    st.Kind = m ? kRowRGBA : kRowRGB;
    st.ColorType = m ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    st.Depth = 8;
    return;
  }

  // One sample per pixel at 8 or 16 bits: grey or palette.
  const bool keep = pf == kq8p || pf == kq24RGB || pf == kq8g || (pf == kq16g && !m);
  if (!keep) {
    st.Copy = ConvertedCopy(bitmap, kq24RGB);
    st.Source = st.Copy.get();
  }
  TKQBitmap* src = st.Source;
  const TKQPixelFormat spf = src->PixelFormat();
  const TRGB bg = params.PNG_Background();
  if (m) {
    // 255 colours after a transparent entry 0, which shows the background.
    st.Masked = true;
    st.QuantPalette.assign(256, TRGB{0, 0, 0});
    st.Quantizer =
        std::make_unique<TKQQuantizer>(src, std::span<TRGB>(st.QuantPalette.data(), 255), 255);
    if (spf != kq8p && st.Quantizer->GrayScale()) {
      // The quantizer's grey index is one level below its ramp: grey
      // levels index the palette directly instead. 255 entries hold all
      // levels but one; 254 goes to white so that black and white stay.
      st.GreyMasked = true;
      for (int i = 0; i < 255; ++i) {
        const auto v = static_cast<uint8_t>(i < 254 ? i : 255);
        st.QuantPalette[static_cast<size_t>(i)] = TRGB{v, v, v};
      }
    }
    st.Palette.resize(256);
    st.Palette[0] = png_color{bg.r, bg.g, bg.b};
    for (int i = 0; i < 255; ++i)
      st.Palette[static_cast<size_t>(i + 1)] = png_color{st.QuantPalette[static_cast<size_t>(i)].r,
                                                         st.QuantPalette[static_cast<size_t>(i)].g,
                                                         st.QuantPalette[static_cast<size_t>(i)].b};
    if (spf == kq8p) {
      // Entries 0..254 moved up by one: indexes follow them; index 255,
      // which has no room, takes the nearest colour among the others.
      for (int i = 0; i < 255; ++i) st.IndexMap[i] = static_cast<uint8_t>(i + 1);
      const TRGB c = src->Palette(255);
      int best = 0;
      int64_t bestDist = INT64_MAX;
      for (int i = 0; i < 255; ++i) {
        const TRGB p = src->Palette(i);
        const int64_t d = int64_t(p.r - c.r) * (p.r - c.r) + int64_t(p.g - c.g) * (p.g - c.g) +
                          int64_t(p.b - c.b) * (p.b - c.b);
        if (d < bestDist) bestDist = d, best = i;
      }
      st.IndexMap[255] = static_cast<uint8_t>(best + 1);
    }
    st.Kind = kRowPalette;
    st.ColorType = PNG_COLOR_TYPE_PALETTE;
    st.Depth = 8;
    const int32_t idx = st.GreyMasked ? std::min<int>(bg.r, 254) : st.Quantizer->RGBIndex(bg);
    st.Background.index = static_cast<png_byte>(idx >= 0 && idx < 255 ? idx + 1 : 0);
    return;
  }

  bool grey = spf == kq8g || spf == kq16g;
  if (!grey) {
    st.QuantPalette.assign(256, TRGB{0, 0, 0});
    st.Quantizer = std::make_unique<TKQQuantizer>(src, std::span<TRGB>(st.QuantPalette), 256);
    grey = st.Quantizer->GrayScale();
  }
  if (grey) {
    st.Kind = b == 16 ? kRowGrey16 : kRowGrey8;
    st.ColorType = PNG_COLOR_TYPE_GRAY;
    st.Depth = b;
    return;
  }
  // A palette holds 8 bits at most, whatever depth was asked.
  st.Kind = kRowPalette;
  st.ColorType = PNG_COLOR_TYPE_PALETTE;
  st.Depth = 8;
  st.Palette.resize(256);
  for (size_t i = 0; i < 256; ++i)
    st.Palette[i] = png_color{st.QuantPalette[i].r, st.QuantPalette[i].g, st.QuantPalette[i].b};
  const int32_t idx = st.Quantizer->RGBIndex(bg);
  st.Background.index = static_cast<png_byte>(idx >= 0 && idx < 256 ? idx : 0);
}

void Encode(TPNGWriteState& st, TKQBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress,
            TKQMask* mask) {
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) {
    *st.Aborting = true;
    return;
  }
  st.Width = bitmap->Width();
  st.Height = bitmap->Height();
  Plan(st, bitmap, params, mask);
  if (!st.Source || st.Source->Width() != st.Width || st.Source->Height() != st.Height) {
    *st.Aborting = true;
    return;
  }
  const TRGB bg = params.PNG_Background();
  if (st.ColorType == PNG_COLOR_TYPE_RGB || st.ColorType == PNG_COLOR_TYPE_RGB_ALPHA) {
    st.Background.red = bg.r;
    st.Background.green = bg.g;
    st.Background.blue = bg.b;
  }
  st.ResX = static_cast<png_uint_32>(std::max(0, KQDpiToPixelsPerMetre(params.DpiX())));
  st.ResY = static_cast<png_uint_32>(std::max(0, KQDpiToPixelsPerMetre(params.DpiY())));
  switch (params.PNG_Filter()) {
    case ioPNG_FILTER_SUB:
      st.FilterMask = PNG_FILTER_SUB;
      break;
    case ioPNG_FILTER_PAETH:
      st.FilterMask = PNG_FILTER_PAETH;
      break;
    case ioPNG_FILTER_UP:
      st.FilterMask = PNG_FILTER_UP;
      break;
    case ioPNG_FILTER_AVG:
      st.FilterMask = PNG_FILTER_AVG;
      break;
    case ioPNG_FILTER_ALL:
      st.FilterMask = PNG_ALL_FILTERS;
      break;
    default:
      st.FilterMask = PNG_FILTER_NONE;
      break;
  }
  st.Compression = std::clamp(params.PNG_Compression(), 0, 9);
  BuildTexts(st, params);
  const size_t rowBytes = st.Kind == kRowRGBA ? 4 : (st.Kind == kRowGrey16 ? 2 : 1);
  st.Row.assign(static_cast<size_t>(st.Width) * rowBytes, 0);

  st.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, ErrorCallback, WarningCallback);
  if (!st.Png) throw TWriteError{};
  st.Info = png_create_info_struct(st.Png);
  if (!st.Info) throw TWriteError{};
  if (!PhaseHeader(st, params.PNG_Interlaced())) throw TWriteError{};
  progress.per1 = 100.0 / (static_cast<double>(st.Height) * st.Passes);
  progress.val = 0;
  if (*st.Aborting) return;
  bool rowsOk;
  {
    const TKQAccessGuard access(st.Source, TKQDataAccess{kqdRead});
    rowsOk = PhaseRows(st);
  }
  if (!rowsOk) throw TWriteError{};
  st.Row.clear();
  if (*st.Aborting) return;
  if (!PhaseEnd(st)) throw TWriteError{};
}

}  // namespace

void KQEncodePNG(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, TKQMask* AlphaMask) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  bool refused = false;
  try {
    TPNGWriteState st;
    st.Stream = &Stream;
    st.Aborting = &aborting;
    st.Progress = &Progress;
    Encode(st, Bitmap, IOParams, Progress, AlphaMask);
  } catch (const TWriteError&) {
    refused = true;
  } catch (...) {
    aborting = true;
  }
  // Raised after the clean-up above, never through libpng.
  if (refused) {
    aborting = true;
    throw EKQException("Error on creating PNG");
  }
}

void KQWritePNGStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress) {
  std::unique_ptr<TKQMask> mask;
  if (Bitmap && Bitmap->HasAlphaChannel()) {
    mask = std::make_unique<TKQMask>();
    Bitmap->AlphaChannelOpt()->CopyToTKQMask(mask.get());
  }
  KQEncodePNG(Stream, Bitmap, IOParams, Progress, mask.get());
}
