// Writing PCX images at 1, 4, 8 (quantized) and 24 bits, RLE or raw.

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "codecs/pcx/pcx_codec.h"
#include "convert/bilevel.h"
#include "convert/quantizer.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/progress.h"
#include "io/params.h"
#include "platform/stream.h"

// Codes one line of one plane and appends it to Out. A run goes out as 0xC0 plus its length, then
// the byte; the length has six bits, so runs stop at 63 and a longer one is split. For example, 5
// 5 5 7 becomes C3 05 07.
void KQEncodePCXLine(const uint8_t* Line, int32_t Count, std::vector<uint8_t>& Out) {
  int32_t i = 0;
  while (i < Count) {
    int32_t run = 1;
    while (i + run < Count && run < 63 && Line[i + run] == Line[i]) ++run;
    // A lone byte of 0xC0 or more would be read as a run count, so it is written as a run of one:
    // C8 becomes C1 C8.
    if (run > 1 || Line[i] >= 0xC0) {
      Out.push_back(static_cast<uint8_t>(0xC0 + run));
      Out.push_back(Line[i]);
    } else {
      Out.push_back(Line[i]);
    }
    i += run;
  }
  // Stands for the padding byte of an odd line. It must match the even bytesPerLine in the header,
  // or every later line would be decoded one byte off.
  if (Count & 1) Out.push_back(0);
}

namespace {

// Written by field because the file wants red first, while TRGB holds its fields in another order,
// as ReadPalette shows.
void PutPalette(uint8_t* Dest, const TRGB* Colors, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    Dest[i * 3] = Colors[i].r;
    Dest[i * 3 + 1] = Colors[i].g;
    Dest[i * 3 + 2] = Colors[i].b;
  }
}

}  // namespace

// Builds the complete file in memory at a depth taken from IOParams and hands it to Stream in one
// write. IOParams is changed when its layout can't be stored. Failures show only in the abort
// flag, which KQEncodeDCX checks after calling this for its new page.
void KQEncodePCX(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  if (!Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1 || Bitmap->Width() > 65535 ||
      Bitmap->Height() > 65535) {
    aborting = true;
    return;
  }
  try {
    // Turns 8 bits by 4 samples into 24-bit output. One bit per sample always means depth 1 below,
    // whatever the sample count.
    if (IOParams.SamplesPerPixel() > 3) IOParams.SetSamplesPerPixel(3);
    int32_t depth = IOParams.BitsPerSample() == 1
                        ? 1
                        : IOParams.BitsPerSample() * IOParams.SamplesPerPixel();
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
      // No other layout has meaningful pixels: keep every colour.
      depth = 24;
      IOParams.SetBitsPerSample(8);
      IOParams.SetSamplesPerPixel(3);
    }
    const int32_t w = Bitmap->Width(), h = Bitmap->Height();
    // Declared here so that a bitmap the helper places in it lives as long as work is read.
    std::unique_ptr<TKQBitmap> own;
    TRGB two[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    TKQBitmap* work = KQWriterRowsBitmap(Bitmap, depth == 1, two[0], two[1], own);

    int32_t bits = 8, planes = 1, bytesPerLine = w;
    if (depth == 1) bits = 1, bytesPerLine = (w + 7) / 8;
    if (depth == 4) bits = 4, bytesPerLine = (w + 1) / 2;
    if (depth == 24) planes = 3;
    // Rounds up to an even length: 5 pixels at 8 bits take 6 bytes, 10 pixels at 1 bit stay at 2.
    bytesPerLine += bytesPerLine & 1;
    const bool rle = IOParams.PCX_Compression() != ioPCX_UNCOMPRESSED;

    TRGB palette[256] = {};
    // Must be created before the header is filled: palette is handed over as a writable span, and
    // nothing else here gives it colours.
    std::unique_ptr<TKQQuantizer> quantizer;
    if (depth == 4 || depth == 8)
      quantizer = std::make_unique<TKQQuantizer>(work, std::span<TRGB>(palette, 256),
                                                 depth == 4 ? 16 : 256);

    uint8_t header[128] = {};
    header[0] = 10;
    header[1] = static_cast<uint8_t>(IOParams.PCX_Version() & 0xFF);
    header[2] = rle ? 1 : 0;
    header[3] = static_cast<uint8_t>(bits);
    // The left and top fields stay 0 from the initializer, so the last column and row are stored:
    // width 640 is written as 639 and the reader gets 639 - 0 + 1.
    KQPutLE16(header + 8, static_cast<uint32_t>(w - 1));
    KQPutLE16(header + 10, static_cast<uint32_t>(h - 1));
    // Clamped so that a value outside 16 bits doesn't wrap. If either one is 0, the reader
    // replaces both with its defaults.
    KQPutLE16(header + 12, static_cast<uint32_t>(std::clamp(IOParams.DpiX(), 0, 65535)));
    KQPutLE16(header + 14, static_cast<uint32_t>(std::clamp(IOParams.DpiY(), 0, 65535)));
    if (depth == 1) PutPalette(header + 16, two, 2);
    if (depth == 4) PutPalette(header + 16, palette, 16);
    header[65] = static_cast<uint8_t>(planes);
    KQPutLE16(header + 66, static_cast<uint32_t>(bytesPerLine));
    KQPutLE16(header + 68, depth == 24 ? 0 : 1);
    std::vector<uint8_t> out(header, header + 128);

    // Lines are built at their even length; the padding byte is 0.
    std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine) * planes, 0);
    // Bytes that carry pixels, without the padding: 5 pixels at 4 bits give 3, with bytesPerLine
    // 4. The run-length path adds the padding itself; the raw path copies it from line.
    const int32_t codedLength = depth == 1   ? (w + 7) / 8
                                : depth == 4 ? (w + 1) / 2
                                             : w;
    TKQProgressSteps progress(Progress, kqprEveryStep);
    progress.SetUnits(h);
    for (int32_t y = 0; y < h && !aborting; ++y) {
      progress.Step(y);
      const auto* row = static_cast<const uint8_t*>(work->GetScanline(y));
      const auto* px = reinterpret_cast<const TRGB*>(row);
      if (depth == 1) {
        std::memcpy(line.data(), row, static_cast<size_t>(codedLength));
      } else if (depth == 4) {
        // The nibbles are combined with OR below, so bits of the row before would otherwise show
        // through.
        std::fill(line.begin(), line.end(), 0);
        for (int32_t x = 0; x < w; ++x) {
          const auto index = static_cast<uint8_t>(std::max(quantizer->RGBIndex(px[x]), 0) & 15);
          // The even pixel takes the high nibble: indices 3 and 10 give 0x3A.
          line[static_cast<size_t>(x >> 1)] |= (x & 1) ? index : static_cast<uint8_t>(index << 4);
        }
      } else if (depth == 8) {
        for (int32_t x = 0; x < w; ++x)
          line[static_cast<size_t>(x)] = static_cast<uint8_t>(std::max(quantizer->RGBIndex(px[x]), 0));
      } else {
        // One row becomes three lines, red, green and blue, each starting bytesPerLine after the
        // last: at width 5 they start at 0, 6 and 12.
        for (int32_t x = 0; x < w; ++x) {
          line[static_cast<size_t>(x)] = px[x].r;
          line[static_cast<size_t>(bytesPerLine + x)] = px[x].g;
          line[static_cast<size_t>(2 * bytesPerLine + x)] = px[x].b;
        }
      }
      for (int32_t p = 0; p < planes; ++p) {
        const uint8_t* l = line.data() + static_cast<size_t>(p) * bytesPerLine;
        if (rle)
          KQEncodePCXLine(l, depth == 24 ? w : codedLength, out);
        else
          out.insert(out.end(), l, l + bytesPerLine);
      }
    }
    // The palette has to be the last thing in the file, since the reader looks for it 768 bytes
    // before the end.
    if (depth == 8 && !aborting) {
      out.push_back(0x0C);
      uint8_t p[768];
      PutPalette(p, palette, 256);
      out.insert(out.end(), p, p + 768);
    }
    if (Stream.Write(out.data(), static_cast<int64_t>(out.size())) !=
        static_cast<int64_t>(out.size()))
      aborting = true;
  } catch (...) {
    aborting = true;
  }
}
