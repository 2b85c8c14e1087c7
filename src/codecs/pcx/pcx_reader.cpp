// Reading PCX images and DCX pages.
//
// Header sizes are checked before anything is allocated: the width must fit
// the bytes per line, the 256-colour palette must lie after the header, and
// only the layouts with meaningful pixels (1 plane of 1, 4 or 8 bits, 3
// planes of 8, 4 planes of 1) are read. Data that ends before the last row
// sets the abort flag and keeps the rows decoded so far.

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/pcx/pcx_codec.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/codec_limits.h"
#include "core/progress.h"
#include "core/settings.h"
#include "io/file_types.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

constexpr int kHeaderSize = 128;
constexpr int kPaletteSize = 768;

// Decodes lines from the image data, read from the stream in small chunks
// (a whole-file buffer would cost more in page faults than the decoding);
// a run that passes the end of a line continues on the next one.
class TLineDecoder {
 public:
  TLineDecoder(TStream& Stream, int64_t Size, bool Rle)
      : fStream(Stream), fLeft(Size), fRle(Rle), fBuf(kChunk) {}
  // False when the data ends before the line is full.
  bool Line(uint8_t* Out, int32_t Count) {
    int32_t o = 0;
    if (!fRle) {
      while (o < Count) {
        if (fPos >= fSize && !Refill()) return false;
        const auto take = static_cast<int32_t>(std::min<size_t>(size_t(Count - o), fSize - fPos));
        std::memcpy(Out + o, fBuf.data() + fPos, static_cast<size_t>(take));
        fPos += static_cast<size_t>(take);
        o += take;
      }
      return true;
    }
    // Locals: stores through Out may alias any member, which would be
    // re-read after every byte.
    const uint8_t* d = fBuf.data();
    size_t size = fSize, pos = fPos;
    int32_t run = fRun;
    uint8_t runByte = fRunByte;
    auto fill = [&](int32_t n) {
      uint8_t* q = Out + o;
      if (n <= 8)
        for (int32_t k = 0; k < n; ++k) q[k] = runByte;
      else
        std::memset(q, runByte, static_cast<size_t>(n));
      o += n;
    };
    // The next data byte into b; false at the end of the data.
    auto next = [&](uint8_t& b) {
      if (pos >= size) {
        fPos = pos;
        if (!Refill()) return false;
        pos = fPos;
        size = fSize;
      }
      b = d[pos++];
      return true;
    };
    // A run that passed the end of the last line.
    if (run > 0) {
      const int32_t n = std::min(run, Count);
      fill(n);
      run -= n;
    }
    bool full = true;
    while (o < Count) {
      // Literal bytes while the chunk lasts, without a check per byte
      // beyond the bound of the shorter of chunk and line.
      const size_t stop = std::min(size, pos + static_cast<size_t>(Count - o));
      while (pos < stop && d[pos] < 0xC0) Out[o++] = d[pos++];
      if (o >= Count) break;
      uint8_t b;
      if (!next(b)) {
        full = false;
        break;
      }
      if (b < 0xC0) {
        Out[o++] = b;
        continue;
      }
      if (!next(runByte)) {
        full = false;
        break;
      }
      const int32_t n = b & 0x3F, m = std::min(n, Count - o);
      fill(m);
      run = n - m;
    }
    fPos = pos;
    fRun = run;
    fRunByte = runByte;
    return full;
  }

 private:
  static constexpr size_t kChunk = 65536;
  // The next chunk into the buffer; false when the data has ended.
  bool Refill() {
    if (fLeft <= 0) return false;
    const int64_t want = std::min<int64_t>(fLeft, static_cast<int64_t>(kChunk));
    const int64_t got = fStream.Read(fBuf.data(), want);
    if (got <= 0) {
      fLeft = 0;
      return false;
    }
    fLeft -= got;
    fSize = static_cast<size_t>(got);
    fPos = 0;
    return true;
  }

  TStream& fStream;
  int64_t fLeft;  // data bytes not yet read from the stream
  bool fRle;
  std::vector<uint8_t> fBuf;
  size_t fPos = 0, fSize = 0;
  int32_t fRun = 0;
  uint8_t fRunByte = 0;
};

void ReadPalette(const uint8_t* Src, int32_t Count, TRGB* Dest) {
  for (int32_t i = 0; i < Count; ++i)
    Dest[i] = TRGB{Src[i * 3 + 2], Src[i * 3 + 1], Src[i * 3]};
}

bool ReadExactly(TStream& Stream, void* Buffer, int64_t Count) {
  return Stream.Read(Buffer, Count) == Count;
}

}  // namespace

void KQDecodePCX(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams, int64_t Size,
                 TProgressRec& Progress, bool Preview) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    const int64_t start = Stream.Position();
    uint8_t h[kHeaderSize];
    if (Size < kHeaderSize || !ReadExactly(Stream, h, kHeaderSize) || h[0] != 10 || h[3] > 8 ||
        h[2] > 1) {
      aborting = true;
      return;
    }
    const int32_t bits = h[3], planes = h[65];
    const int64_t width = int64_t(KQGetLE16(h + 8)) - KQGetLE16(h + 4) + 1;
    const int64_t height = int64_t(KQGetLE16(h + 10)) - KQGetLE16(h + 6) + 1;
    const int32_t bytesPerLine = KQGetLE16(h + 66);
    const bool layoutOk = (planes == 1 && (bits == 1 || bits == 4 || bits == 8)) ||
                          (planes == 3 && bits == 8) || (planes == 4 && bits == 1);
    const bool paletted256 = planes == 1 && bits > 4;
    if (!layoutOk || !KQValidDimensions(width, height) ||
        bytesPerLine < KQRowByteSize(width, bits) ||
        (paletted256 && Size < kHeaderSize + kPaletteSize)) {
      aborting = true;
      return;
    }
    IOParams.SetImageCount(1);
    int32_t dpiX = KQGetLE16(h + 12), dpiY = KQGetLE16(h + 14);
    if (dpiX == 0 || dpiY == 0) {
      dpiX = GlobalSettings().DefaultDPIX();
      dpiY = GlobalSettings().DefaultDPIY();
    }
    IOParams.SetDpiX(dpiX);
    IOParams.SetDpiY(dpiY);

    TRGB palette[256] = {};
    ReadPalette(h + 16, 16, palette);
    if (paletted256) {
      uint8_t p[kPaletteSize];
      Stream.Seek(start + Size - kPaletteSize, soBeginning);
      if (!ReadExactly(Stream, p, kPaletteSize)) {
        aborting = true;
        return;
      }
      ReadPalette(p, 256, palette);
      Stream.Seek(start + kHeaderSize, soBeginning);
    }
    const auto w = static_cast<int32_t>(width), hgt = static_cast<int32_t>(height);
    IOParams.SetBitsPerSample(bits);
    IOParams.SetSamplesPerPixel(planes);
    IOParams.SetWidth(w);
    IOParams.SetHeight(hgt);
    IOParams.SetOriginalWidth(w);
    IOParams.SetOriginalHeight(hgt);
    IOParams.SetPCX_Version(h[1]);
    IOParams.FreeColorMap();
    if (bits == 8 && planes == 1) {
      IOParams.SetColorMap(palette, 256);
    } else if (bits == 1 && planes == 4) {
      IOParams.SetColorMap(palette, 16);
      IOParams.SetBitsPerSample(4);
      IOParams.SetSamplesPerPixel(1);
    } else if (bits < 8) {
      IOParams.SetColorMap(palette, 1 << bits);
    }
    if (Preview || !Bitmap) return;

    const int64_t dataSize = Size - kHeaderSize;
    const int64_t decoded = int64_t(bytesPerLine) * planes * height;
    if (!KQPlausibleDecodedSize(decoded, dataSize,
                                h[2] == 1 ? kKQRatioRunLength : kKQRatioUncompressed)) {
      aborting = true;
      return;
    }
    // One plane of one bit is black and white when the header says so, or
    // says nothing (an all-black palette); white on black is the same
    // picture inverted; any other two colours are the picture's own.
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    const bool mono = bits == 1 && planes == 1;
    const bool inverted = mono && palette[0] == white && palette[1] == black;
    const bool bilevel =
        mono && (inverted || (palette[0] == black && (palette[1] == white || palette[1] == black)));
    if (!Bitmap->Allocate(w, hgt, bilevel ? kq1g : kq24RGB)) {
      aborting = true;
      return;
    }
    TLineDecoder decoder(Stream, dataSize, h[2] == 1);
    std::vector<uint8_t> lines(static_cast<size_t>(bytesPerLine) * static_cast<size_t>(planes));
    TKQProgressSteps progress(Progress);
    progress.SetUnits(hgt);
    for (int32_t y = 0; y < hgt && !aborting; ++y) {
      progress.Step(y);
      bool full = true;
      for (int32_t p = 0; p < planes && full; ++p)
        full = decoder.Line(lines.data() + static_cast<size_t>(p) * bytesPerLine, bytesPerLine);
      if (!full) {
        aborting = true;  // the data ends before the last row
        break;
      }
      auto* row = static_cast<uint8_t*>(Bitmap->GetScanline(y));
      const uint8_t* l = lines.data();
      if (bilevel) {
        const auto bytes = static_cast<size_t>((w + 7) / 8);
        for (size_t i = 0; i < bytes; ++i) row[i] = inverted ? static_cast<uint8_t>(~l[i]) : l[i];
        continue;
      }
      auto* px = reinterpret_cast<TRGB*>(row);
      if (mono) {
        for (int32_t x = 0; x < w; ++x) px[x] = palette[(l[x >> 3] >> (7 - (x & 7))) & 1];
      } else if (planes == 3) {
        for (int32_t x = 0; x < w; ++x)
          px[x] = TRGB{l[2 * bytesPerLine + x], l[bytesPerLine + x], l[x]};
      } else if (planes == 4) {
        for (int32_t x = 0; x < w; ++x) {
          const int bit = 7 - (x & 7);
          int index = 0;
          for (int k = 0; k < 4; ++k) index |= ((l[k * bytesPerLine + (x >> 3)] >> bit) & 1) << k;
          px[x] = palette[index];
        }
      } else if (bits == 8) {
        for (int32_t x = 0; x < w; ++x) px[x] = palette[l[x]];
      } else {
        for (int32_t x = 0; x < w; ++x) px[x] = palette[(x & 1) ? l[x >> 1] & 15 : l[x >> 1] >> 4];
      }
    }
  } catch (...) {
    aborting = true;
  }
}

void KQReadPCXStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview) {
  KQDecodePCX(Stream, Bitmap, IOParams, Stream.Size() - Stream.Position(), Progress, Preview);
}

// A PCX file without the component's stream header: byte 0 is 0x0A and the
// version byte at most 5, in a stream of more than 128 bytes.
bool KQTryPCXStream(TStream& Stream, int32_t) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    uint8_t h[128];
    return Stream.Size() > 128 && Stream.Read(h, 128) == 128 && h[0] == 0x0A && h[1] <= 5;
  });
}

// ---------------------------------------------------------------- DCX

namespace {

constexpr uint32_t kDCXMagic = 0x3ADE68B1;
constexpr int kDCXMaxPages = 1024;

// The page offsets, or false when the stream is no DCX.
bool ReadDCXTable(TStream& Stream, std::vector<uint32_t>& Offsets) {
  if (!KQTryDCXStream(Stream, ioDCX)) return false;
  Stream.Seek(4, soCurrent);
  Offsets.clear();
  for (int i = 0; i < kDCXMaxPages; ++i) {
    uint8_t b[4];
    if (!ReadExactly(Stream, b, 4)) return false;
    const uint32_t o = KQGetLE32(b);
    if (o == 0) break;
    Offsets.push_back(o);
  }
  return true;
}

// Bytes of page Index: to the nearest page offset above it, or the end.
int64_t DCXPageLength(const std::vector<uint32_t>& Offsets, size_t Index, int64_t StreamSize) {
  int64_t end = StreamSize;
  for (uint32_t o : Offsets)
    if (o > Offsets[Index] && o < end) end = o;
  return end - Offsets[Index];
}

}  // namespace

int32_t KQDCXPageCount(TStream& Stream) {
  try {
    const int64_t pos = Stream.Position();
    std::vector<uint32_t> offsets;
    const bool ok = ReadDCXTable(Stream, offsets);
    Stream.Seek(pos, soBeginning);
    return ok ? static_cast<int32_t>(offsets.size()) : 0;
  } catch (...) {
    return 0;
  }
}

void KQDecodeDCX(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    // The container's offsets count from its first byte, where the stream is.
    const int64_t base = Stream.Position();
    std::vector<uint32_t> offsets;
    // An empty table passes the content test but holds no page to read.
    if (!ReadDCXTable(Stream, offsets) || offsets.empty()) {
      aborting = true;
      return;
    }
    const auto pages = static_cast<int32_t>(offsets.size());
    const int32_t index = std::clamp(IOParams.DCX_ImageIndex(), 0, pages - 1);
    IOParams.SetImageIndex(index);
    Stream.Seek(base + offsets[static_cast<size_t>(index)], soBeginning);
    KQDecodePCX(Stream, Bitmap, IOParams,
                DCXPageLength(offsets, static_cast<size_t>(index), Stream.Size() - base), Progress,
                Preview);
    IOParams.SetImageCount(pages);
  } catch (...) {
    aborting = true;
  }
}

bool KQTryDCXStream(TStream& Stream, int32_t) {
  // Offsets count from the container's first byte (a DCX may follow other data).
  return KQGuardedProbe(Stream, [&](int64_t start) {
    const int64_t size = Stream.Size() - start;
    uint8_t h[4];
    if (Stream.Read(h, 4) != 4 || KQGetLE32(h) != kDCXMagic) return false;
    for (int i = 0; i < kDCXMaxPages; ++i) {
      if (Stream.Read(h, 4) != 4) return false;
      const uint32_t offset = KQGetLE32(h);
      if (offset == 0) return true;
      if (static_cast<int64_t>(offset) >= size) return false;
    }
    return true;
  });
}

void KQEncodeDCX(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    // The container is what the stream holds from its position on, and
    // is rewritten there: what lies before it stays.
    const int64_t base = Stream.Position();
    std::vector<uint32_t> offsets;
    const int64_t oldSize = Stream.Size() - base;
    if (oldSize > 0 && !ReadDCXTable(Stream, offsets)) {
      aborting = true;
      return;
    }
    std::vector<std::vector<uint8_t>> pages;
    for (size_t i = 0; i < offsets.size(); ++i) {
      const int64_t len = DCXPageLength(offsets, i, oldSize);
      std::vector<uint8_t> page(static_cast<size_t>(std::max<int64_t>(len, 0)));
      Stream.Seek(base + offsets[i], soBeginning);
      if (!ReadExactly(Stream, page.data(), static_cast<int64_t>(page.size()))) {
        aborting = true;
        return;
      }
      pages.push_back(std::move(page));
    }
    if (pages.size() >= kDCXMaxPages) {
      aborting = true;  // the table holds no more pages
      return;
    }
    // An index past the last page appends.
    const size_t insertAt =
        std::min(static_cast<size_t>(std::max(IOParams.DCX_ImageIndex(), 0)), pages.size());
    const size_t total = pages.size() + 1;
    TMemoryStream out;
    std::vector<uint8_t> head((total + 2) * 4, 0);
    KQPutLE32(head.data(), kDCXMagic);
    out.Write(head.data(), static_cast<int64_t>(head.size()));
    std::vector<uint32_t> table;
    for (size_t i = 0; i <= pages.size(); ++i) {
      if (i == insertAt) {
        table.push_back(static_cast<uint32_t>(out.Position()));
        KQEncodePCX(out, Bitmap, IOParams, Progress);
        if (aborting) return;
      }
      if (i < pages.size()) {
        table.push_back(static_cast<uint32_t>(out.Position()));
        out.Write(pages[i].data(), static_cast<int64_t>(pages[i].size()));
      }
    }
    for (size_t i = 0; i < table.size(); ++i) KQPutLE32(out.Memory() + 4 + i * 4, table[i]);
    Stream.SetSize(base);
    Stream.Seek(base, soBeginning);
    if (Stream.Write(out.Memory(), out.Size()) != out.Size()) aborting = true;
  } catch (...) {
    aborting = true;
  }
}
