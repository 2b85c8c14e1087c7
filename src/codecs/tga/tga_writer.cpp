// Writing Targa images at 1, 4, 8 (colour-mapped or grey), 24 and 32 bits,
// with the extension area and the version 2 footer.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/tga/tga_codec.h"
#include "codecs/tga/tga_format.h"
#include "convert/bilevel.h"
#include "convert/quantizer.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/progress.h"
#include "io/params.h"
#include "platform/stream.h"

using namespace kq_tga;

// Splits one row into run packets and literal packets of at most 128 pixels. The head byte is the
// pixel count less one, with 0x80 set for a run. Pixels A A A B C give 0x82 A, then 0x01 B C.
// Count is in pixels, so Row must hold Count * PixelBytes bytes.
void KQEncodeTGARow(const uint8_t* Row, int32_t Count, int32_t PixelBytes,
                    std::vector<uint8_t>& Out) {
  const auto same = [&](int32_t a, int32_t b) {
    return std::memcmp(Row + a * PixelBytes, Row + b * PixelBytes, static_cast<size_t>(PixelBytes)) == 0;
  };
  int32_t i = 0;
  while (i < Count) {
    int32_t run = 1;
    while (i + run < Count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      Out.push_back(static_cast<uint8_t>((run - 1) | 0x80));
      Out.insert(Out.end(), Row + i * PixelBytes, Row + (i + 1) * PixelBytes);
      i += run;
      continue;
    }
    // The literal stops before a pixel that equals its successor, leaving that pair for a run
    // packet: A B C C becomes a literal of two and a run of two. The last pixel of the row has no
    // successor and joins the literal.
    int32_t n = 1;
    while (i + n < Count && n < 128 && !(i + n + 1 < Count && same(i + n, i + n + 1))) ++n;
    Out.push_back(static_cast<uint8_t>(n - 1));
    Out.insert(Out.end(), Row + i * PixelBytes, Row + (i + n) * PixelBytes);
    i += n;
  }
}

namespace {

// A 16-bit numerator over 10000; values that do not fit are clamped.
uint16_t Fixed4(double v) {
  // Clamping comes before the cast because converting an out-of-range double to an integer is
  // undefined. 1.5 gives 15000, 7 gives 65535, and NaN or infinity gives 0.
  const double n = std::trunc(v * 10000.0);
  return static_cast<uint16_t>(std::clamp(std::isfinite(n) ? n : 0.0, 0.0, 65535.0));
}

// Copies at most Field - 1 bytes and writes no terminator, so Dest must already be zeroed.
void PutText(uint8_t* Dest, const std::string& Text, size_t Field) {
  std::memcpy(Dest, Text.data(), std::min(Text.size(), Field - 1));
}

// Fills fixed offsets in a block the caller has sized and zeroed; fields not set here stay zero.
void PutExtension(uint8_t* e, const TIOParamsVals& P) {
  KQPutLE16(e, kExtensionSize);
  PutText(e + 2, P.TGA_Author(), 41);
  using namespace std::chrono;
  const double date = P.TGA_Date();
  // The date counts days from 30 December 1899, with the time of day as the fraction. The bounds
  // hold it to the years 100 to 9999; outside them the six date and time fields stay zero. 1.75 is
  // 31 December 1899, 18:00:00.
  if (std::isfinite(date) && date > -657434 && date < 2958466) {
    const auto whole = static_cast<int64_t>(std::floor(date));
    const year_month_day ymd{sys_days(std::chrono::year(1899) / December / 30) + days(whole)};
    const auto secs = static_cast<int32_t>(std::lround((date - whole) * 86400.0)) % 86400;
    const uint32_t v[6] = {unsigned(ymd.month()), unsigned(ymd.day()),
                           static_cast<uint32_t>(std::max(int(ymd.year()), 0)),
                           static_cast<uint32_t>(secs / 3600), static_cast<uint32_t>(secs / 60 % 60),
                           static_cast<uint32_t>(secs % 60)};
    for (int i = 0; i < 6; ++i) KQPutLE16(e + 367 + i * 2, v[i]);
  }
  PutText(e + 379, P.TGA_ImageName(), 41);
  e[471] = P.TGA_Background().r;
  e[472] = P.TGA_Background().g;
  e[473] = P.TGA_Background().b;
  KQPutLE16(e + 474, Fixed4(P.TGA_AspectRatio()));
  KQPutLE16(e + 476, 10000);
  KQPutLE16(e + 478, Fixed4(P.TGA_Gamma()));
  KQPutLE16(e + 480, 10000);
}

}  // namespace

// Builds the whole file in memory and writes it with one call at the end, so an abort during the
// rows puts nothing into the stream. Failures are reported through the abort flag, not by
// exceptions. IOParams is also changed: the compression flag and the colour map may be set here.
void KQEncodeTGA(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, TKQMask* AlphaMask) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  // The header stores width and height in 16 bits, hence the limit of 65535.
  if (!Bitmap || (Bitmap->PixelFormat() != kq24RGB && Bitmap->PixelFormat() != kq1g) ||
      Bitmap->Width() < 1 || Bitmap->Height() < 1 || Bitmap->Width() > 65535 ||
      Bitmap->Height() > 65535) {
    aborting = true;
    return;
  }
  try {
    const int64_t start = Stream.Position();
    const int32_t w = Bitmap->Width(), h = Bitmap->Height();
    const int32_t bps = IOParams.BitsPerSample(), spp = IOParams.SamplesPerPixel();
    int depth = AlphaMask ? 32 : 24;
    // One sample of 1, 4 or 8 bits takes precedence over the mask, so alpha is not written at
    // those depths.
    if (spp == 1 && (bps == 1 || bps == 4 || bps == 8)) depth = bps;
    std::unique_ptr<TKQBitmap> own;
    TRGB c1, c2;
    TKQBitmap* work = KQWriterRowsBitmap(Bitmap, depth == 1, c1, c2, own);
    // Must come before the flag is read back below. A 4-bit row packs two pixels to a byte, while
    // KQEncodeTGARow steps one byte per pixel and would run past the row.
    if (depth == 4 || depth == 32) IOParams.SetTGA_Compressed(false);
    const bool rle = IOParams.TGA_Compressed();
    const bool grey = depth == 8 && IOParams.TGA_GrayLevel();

    TRGB palette[256] = {};
    std::unique_ptr<TKQQuantizer> quantizer;
    // Grey output at 8 bits is quantized too; its indices are turned into grey levels through the
    // palette further down.
    if (depth == 4 || depth == 8) {
      const int colours = 1 << depth;
      quantizer = std::make_unique<TKQQuantizer>(work, std::span<TRGB>(palette, 256), colours);
      IOParams.SetColorMap(palette, colours);
    }
    std::string descriptor = IOParams.TGA_Descriptor();
    if (descriptor.size() > 254) descriptor.resize(254);  // the length byte holds the zero too

    std::vector<uint8_t> out(kHeaderSize, 0);
    out[0] = static_cast<uint8_t>(descriptor.size() + 1);
    // The image type is 1 for colour-mapped, 2 for true colour and 3 for grey, plus 8 when
    // run-length coded. Only the mapped type sets out[1], which decides below whether the palette
    // is stored.
    if (depth == 1 || grey) {
      out[2] = rle ? 11 : 3;
    } else if (depth == 4 || depth == 8) {
      out[1] = 1;
      out[2] = rle ? 9 : 1;
      KQPutLE16(&out[5], 1u << depth);
      out[7] = 24;
    } else {
      out[2] = rle ? 10 : 2;
    }
    KQPutLE16(&out[8], static_cast<uint32_t>(IOParams.TGA_XPos()));
    KQPutLE16(&out[10], static_cast<uint32_t>(IOParams.TGA_YPos()));
    KQPutLE16(&out[12], static_cast<uint32_t>(w));
    KQPutLE16(&out[14], static_cast<uint32_t>(h));
    // One bit per pixel is written as grey bytes of 0 and 255: few readers
    // take a 1-bit grey file.
    out[16] = static_cast<uint8_t>(depth == 1 ? 8 : depth);
    // 0x20 marks the rows as stored from the top down, and the low bits give the number of alpha
    // bits per pixel.
    out[17] = static_cast<uint8_t>(0x20 | (depth == 32 ? 8 : 0));
    out.insert(out.end(), descriptor.begin(), descriptor.end());
    out.push_back(0);
    if (out[1] == 1)
      for (int i = 0; i < (1 << depth); ++i)
        out.insert(out.end(), {palette[i].b, palette[i].g, palette[i].r});

    const int32_t pixelBytes = depth <= 8 ? 1 : depth / 8;
    // An odd width at 4 bits takes a last half-filled byte: 5 pixels need 3 bytes.
    const size_t rowBytes = depth == 4 ? static_cast<size_t>((w + 1) / 2)
                                       : static_cast<size_t>(w) * pixelBytes;
    std::vector<uint8_t> row(rowBytes);
    TKQProgressSteps progress(Progress, kqprEveryStep);
    progress.SetUnits(h);
    for (int32_t y = 0; y < h && !aborting; ++y) {
      const auto* src = static_cast<const uint8_t*>(work->GetScanline(y));
      const auto* px = reinterpret_cast<const TRGB*>(src);
      if (depth == 1) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        for (int32_t x = 0; x < w; ++x)
          row[static_cast<size_t>(x)] = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
      } else if (depth == 4) {
        // The row buffer is reused and the nibbles are ORed in, so the previous row must be
        // cleared first.
        std::fill(row.begin(), row.end(), 0);
        for (int32_t x = 0; x < w; ++x) {
          // A negative index falls back to 0. Even pixels go into the high nibble, odd ones into
          // the low.
          const auto i = static_cast<uint8_t>(std::max(quantizer->RGBIndex(px[x]), 0) & 15);
          row[static_cast<size_t>(x >> 1)] |= (x & 1) ? i : static_cast<uint8_t>(i << 4);
        }
      } else if (depth == 8) {
        for (int32_t x = 0; x < w; ++x) {
          const int32_t i = std::clamp(quantizer->RGBIndex(px[x]), 0, 255);
          row[static_cast<size_t>(x)] =
              grey ? static_cast<uint8_t>(KQRGBToGray(palette[i])) : static_cast<uint8_t>(i);
        }
      } else {
        // The mask must cover the bitmap, as w bytes are read from each of h rows.
        const uint8_t* a = AlphaMask ? AlphaMask->GetScanline(y) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
          uint8_t* d = row.data() + static_cast<size_t>(x) * pixelBytes;
          d[0] = px[x].b, d[1] = px[x].g, d[2] = px[x].r;
          if (depth == 32) d[3] = a ? a[x] : 255;
        }
      }
      // Each row is coded by itself, so a packet does not cross into the next row.
      if (rle)
        KQEncodeTGARow(row.data(), w, pixelBytes, out);
      else
        out.insert(out.end(), row.begin(), row.end());
      progress.Step(y + 1);
    }
    if (aborting) return;
    // The offset kept in the footer counts from the first header byte, so it is taken before the
    // buffer grows.
    const size_t extensionAt = out.size();
    out.resize(extensionAt + kExtensionSize, 0);
    PutExtension(out.data() + extensionAt, IOParams);
    uint8_t footer[kFooterSize] = {};
    // The next four footer bytes stay zero, which means there is no developer area.
    KQPutLE32(footer, static_cast<uint32_t>(extensionAt));
    std::memcpy(footer + 8, kSignature, 18);
    out.insert(out.end(), footer, footer + kFooterSize);
    (void)start;
    if (Stream.Write(out.data(), static_cast<int64_t>(out.size())) !=
        static_cast<int64_t>(out.size()))
      aborting = true;
  } catch (...) {
    aborting = true;
  }
}

void KQWriteTGAStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress) {
  // The mask is a copy that lives until the encoder returns. A null bitmap is passed on, and
  // KQEncodeTGA answers it with an abort.
  std::unique_ptr<TKQMask> mask;
  if (Bitmap && Bitmap->HasAlphaChannel()) {
    mask = std::make_unique<TKQMask>();
    Bitmap->AlphaChannelOpt()->CopyToTKQMask(mask.get());
  }
  KQEncodeTGA(Stream, Bitmap, IOParams, Progress, mask.get());
}
