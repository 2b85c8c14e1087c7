/*
 * Turns a bitmap into one palette index per pixel and writes the pieces of a GIF frame from the
 * result. PrepareFrame has to run first: it fills the TFrameData the writers share and may switch
 * on the transparency flag in the parameters, which WriteGraphicControl reads later. It brings the
 * source to bilevel, paletted or 24-bit rows, derives palette and indexes from them, and marks
 * transparent pixels last. The writers do not check their order; the caller has to follow the file
 * layout.
 */
#include "codecs/gif/gif_frame.h"

#include <cstring>
#include <span>

#include "codecs/gif/gif_format.h"
#include "convert/bilevel.h"
#include "convert/quantizer.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/color_helpers.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

namespace kq_gif {

namespace {

std::unique_ptr<TKQBitmap> RGBCopy(TKQBitmap* src) {
  auto copy = std::make_unique<TKQBitmap>(src->Width(), src->Height(), kq24RGB);
  copy->CopyAndConvertFormat(src);
  return copy;
}

// Whether every index of a kq8p bitmap is below Count.
bool IndexesBelow(TKQBitmap* b, int Count) {
  // An 8-bit index cannot reach 256, so there is nothing to scan.
  if (Count >= 256) return true;
  for (int32_t y = 0; y < b->Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b->GetScanline(y));
    if (!row) return false;
    for (int32_t x = 0; x < b->Width(); ++x)
      if (row[x] >= Count) return false;
  }
  return true;
}

// Index of a colour in the frame's palette: the quantizer's answer when it
// has one that fits, else the nearest entry.
int ColorIndex(const TKQQuantizer* q, bool rgb, const TFrameData& f, TRGB c) {
  if (q && rgb) {
    // NCol leaves out the index reserved for transparency, so an answer at or above it is not
    // used.
    const int32_t i = q->RGBIndex(c);
    if (i >= 0 && i < f.NCol) return i;
  }
  return KQNearestPaletteIndex(f.Palette.data(), f.NCol, c);
}

}  // namespace

bool PrepareFrame(TKQBitmap* Bitmap, TIOParamsVals& Params, bool ForInsert, TFrameData& f) {
  if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return false;
  // Sizes are 16-bit in the file.
  if (Bitmap->Width() > 0xFFFF || Bitmap->Height() > 0xFFFF) return false;
  f.Width = Bitmap->Width();
  f.Height = Bitmap->Height();
  int bits = Params.BitsPerSample();
  if (bits < 1 || bits > 8) bits = 8;
  TKQBitmap* alpha = Bitmap->HasAlphaChannel() ? Bitmap->AlphaChannelOpt() : nullptr;
  f.Alpha = alpha != nullptr;

  // Keeps alive the converted copy that work points to. RGBCopy has finished reading work before
  // the assignment frees an earlier copy, so converting twice is possible.
  std::unique_ptr<TKQBitmap> own;
  TKQBitmap* work = Bitmap;
  // The colours of bit 0 and bit 1 of bilevel rows.
  TRGB dark{0, 0, 0}, light{255, 255, 255};
  // One bit keeps the two colours KQTwoColours finds. When it finds none, an inserted frame goes
  // up to 8 bits, while a frame for a new file is converted to bilevel and written in black and
  // white.
  if (bits == 1) {
    if (Bitmap->PixelFormat() != kq1g) {
      TKQTwoColours two = KQTwoColours(Bitmap);
      if (two.Count > 0) {
        dark = two.Color1;
        light = two.Color2;
        own = std::move(two.Bits);
        work = own.get();
      } else if (ForInsert) {
        bits = 8;
      } else {
        own = std::make_unique<TKQBitmap>(f.Width, f.Height, kq1g);
        own->CopyAndConvertFormat(Bitmap);
        work = own.get();
      }
    }
    // Black and white with a transparent index needs a third entry.
    if (bits == 1 && f.Alpha) bits = 2;
  }
  // Black-and-white rows are read as they are at any depth; formats other
  // than these three go through a colour copy.
  const TKQPixelFormat pf = work->PixelFormat();
  if (pf != kq1g && pf != kq24RGB && pf != kq8p) {
    own = RGBCopy(work);
    work = own.get();
  }
  f.Bits = bits;
  // With alpha, the last index is set aside: 8 bits leave colours 0 to 254 and make 255
  // transparent; a bilevel image raised to 2 bits has 3 usable colours and transparent index 3.
  f.NCol = 1 << bits;
  if (f.Alpha) {
    f.NCol -= 1;
    Params.SetGIF_FlagTranspColor(true);
  }
  // A paletted image keeps its indexes only when they fit the colours
  // written (and leave the transparent index free).
  if (work->PixelFormat() == kq8p && !IndexesBelow(work, f.NCol)) {
    own = RGBCopy(work);
    work = own.get();
  }
  // The palette has the full power of two even when NCol is one less, because the file's size
  // field can express nothing else.
  f.Palette.assign(static_cast<size_t>(1) << bits, TRGB{0, 0, 0});
  f.Indexes.assign(static_cast<size_t>(f.Width) * static_cast<size_t>(f.Height), 0);

  std::unique_ptr<TKQQuantizer> quantizer;
  const size_t w = static_cast<size_t>(f.Width);
  if (work->PixelFormat() == kq1g) {
    f.Palette[0] = dark;
    f.Palette[1] = light;
    for (int32_t y = 0; y < f.Height; ++y) {
      const auto* row = static_cast<const uint8_t*>(work->GetScanline(y));
      uint8_t* out = f.Indexes.data() + static_cast<size_t>(y) * w;
      // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
      for (size_t x = 0; x < w; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
  } else {
    quantizer = std::make_unique<TKQQuantizer>(work, std::span<TRGB>(f.Palette), f.NCol);
    const bool paletted = work->PixelFormat() == kq8p;
    for (int32_t y = 0; y < f.Height; ++y) {
      const auto* row = static_cast<const uint8_t*>(work->GetScanline(y));
      uint8_t* out = f.Indexes.data() + static_cast<size_t>(y) * w;
      if (paletted) {
        std::memcpy(out, row, w);
        continue;
      }
      const auto* px = reinterpret_cast<const TRGB*>(row);
      TRGB last = px[0];
      // Runs of one colour ask the quantizer once. The width is at least 1 here, so px[0] exists.
      int lastIndex = quantizer->RGBIndex(last);
      for (size_t x = 0; x < w; ++x) {
        if (!(px[x] == last)) {
          last = px[x];
          lastIndex = quantizer->RGBIndex(last);
        }
        out[x] = static_cast<uint8_t>(lastIndex >= 0 && lastIndex < f.NCol ? lastIndex : 0);
      }
    }
  }
  if (f.Alpha) {
    for (int32_t y = 0; y < f.Height; ++y) {
      const auto* a = static_cast<const uint8_t*>(alpha->GetScanline(y));
      if (!a) break;
      uint8_t* out = f.Indexes.data() + static_cast<size_t>(y) * w;
      // A GIF pixel is either opaque or transparent, so even alpha 254 becomes fully transparent.
      // This runs after the colour indexes are set, since it overwrites them.
      for (size_t x = 0; x < w; ++x)
        if (a[x] < 255) out[x] = static_cast<uint8_t>(f.NCol);
    }
  }
  const bool rgb = work->PixelFormat() == kq24RGB;
  // Without alpha the index comes from the transparent colour in the parameters, and it takes
  // effect only if the flag in WriteGraphicControl is set.
  f.TranspIndex = f.Alpha ? f.NCol : ColorIndex(quantizer.get(), rgb, f, Params.GIF_TranspColor());
  f.BackgroundIndex = ColorIndex(quantizer.get(), rgb, f, Params.GIF_Background());
  return true;
}

bool WriteGraphicControl(TStream& s, const TFrameData& f, const TIOParamsVals& p, bool& aborting) {
  uint8_t b[8] = {kExtension, kLabelGraphicControl, 4};
  // Bit 0 is the transparency flag, bits 2 to 4 the action: action 2 with transparency gives 9.
  b[3] = static_cast<uint8_t>((p.GIF_FlagTranspColor() ? 1 : 0) | ((p.GIF_Action() & 7) << 2));
  KQPutLE16(b + 4, static_cast<uint32_t>(p.GIF_DelayTime()));
  b[6] = static_cast<uint8_t>(f.TranspIndex);
  b[7] = 0;
  return KQStreamWriteOrAbort(s, aborting, b, sizeof b);
}

bool WriteDescriptor(TStream& s, const TFrameData& f, const TIOParamsVals& p, bool LocalTable,
                     bool& aborting) {
  uint8_t b[1 + kDescriptorSize] = {kImage};
  KQPutLE16(b + 1 + kIdLeft, static_cast<uint32_t>(p.GIF_XPos()));
  KQPutLE16(b + 1 + kIdTop, static_cast<uint32_t>(p.GIF_YPos()));
  KQPutLE16(b + 1 + kIdWidth, static_cast<uint32_t>(f.Width));
  KQPutLE16(b + 1 + kIdHeight, static_cast<uint32_t>(f.Height));
  uint8_t flags = p.GIF_Interlaced() ? kInterlaced : 0;
  // A size field of n stands for 2 to the power n + 1 entries, so 8 bits are stored as 7 and match
  // the 256 entries WriteColorTable writes.
  if (LocalTable) flags |= static_cast<uint8_t>(kTablePresent | (f.Bits - 1));
  b[1 + kIdFlags] = flags;
  return KQStreamWriteOrAbort(s, aborting, b, sizeof b);
}

bool WriteColorTable(TStream& s, const TFrameData& f, bool& aborting) {
  std::vector<uint8_t> t(f.Palette.size() * 3);
  for (size_t i = 0; i < f.Palette.size(); ++i) {
    t[3 * i] = f.Palette[i].r;
    t[3 * i + 1] = f.Palette[i].g;
    t[3 * i + 2] = f.Palette[i].b;
  }
  return KQStreamWriteOrAbort(s, aborting, t.data(), static_cast<int64_t>(t.size()));
}

bool WriteImageData(TStream& s, TFrameData& f, const TIOParamsVals& p, bool& aborting) {
  TGIFLZWCompFunc encode = p.GIF_LZWCompFunc();
  // The parameters' own encoder takes precedence over the one in the settings.
  if (!encode) encode = GlobalSettings().DefGIF_LZWCOMPFUNC();
  if (!encode) {
    aborting = true;
    return false;
  }
  TStream* sp = &s;
  // The encoder reports a short write by raising; the writers' firewall
  // turns that into the abort flag.
  encode(sp, f.Height, f.Width, p.GIF_Interlaced(), f.Indexes.data(), f.Bits);
  return !aborting;
}

}  // namespace kq_gif
