// Reading Targa images: colour-mapped, true-colour and grey, raw or RLE, any
// row order, with the version 2 extension area.
//
// Refused with the abort flag: unsupported types and depths, colour maps of
// other entry sizes or reaching past entry 255, and RLE at depth 1 (a bilevel
// row has no pixel values to repeat). Data that ends early sets the flag and
// keeps the rows read so far.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/tga/tga_codec.h"
#include "codecs/tga/tga_format.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/codec_limits.h"
#include "core/mask.h"
#include "core/progress.h"
#include "core/settings.h"
#include "io/file_types.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "platform/stream.h"

using namespace kq_tga;

namespace {

std::string FieldText(const uint8_t* p, size_t n) {
  if (n == 0) return {};
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

void SetExtensionDefaults(TIOParamsVals& P) {
  P.SetTGA_Author("");
  P.SetTGA_ImageName("");
  P.SetTGA_Date(KQDateToday());
  P.SetTGA_Background(TRGB{0, 0, 0});
  P.SetTGA_AspectRatio(1.0);
  P.SetTGA_Gamma(2.2);
}

// Whether a footer lies at At; when it does, the parameters take the
// defaults and the fields of the extension area it points to.
bool ReadFooter(TStream& Stream, int64_t Start, int64_t At, TIOParamsVals& P) {
  const int64_t size = Stream.Size();
  if (At < Start || !KQRangeInStream(At, kFooterSize, size)) return false;
  uint8_t f[kFooterSize];
  Stream.Seek(At, soBeginning);
  if (Stream.Read(f, kFooterSize) != kFooterSize || std::memcmp(f + 8, kSignature, 18) != 0)
    return false;
  SetExtensionDefaults(P);
  const int64_t at = Start + KQGetLE32(f);
  uint8_t e[kExtensionSize];
  if (KQGetLE32(f) == 0 || !KQRangeInStream(at, kExtensionSize, size)) return true;
  Stream.Seek(at, soBeginning);
  if (Stream.Read(e, kExtensionSize) != kExtensionSize) return true;
  P.SetTGA_Author(FieldText(e + 2, 41));
  const auto v = [&](int i) { return KQGetLE16(e + 367 + i * 2); };
  const int month = v(0), day = v(1), year = v(2), hour = v(3), minute = v(4), second = v(5);
  if (month && day && year && year < 2500 && month < 13 && day < 32 && hour < 24 && minute < 60 &&
      second < 60) {
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                             std::chrono::day(day)};
    if (ymd.ok()) {
      const auto days = (sys_days(ymd) - sys_days(std::chrono::year(1899) / December / 30)).count();
      P.SetTGA_Date(static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0);
    }
  }
  P.SetTGA_ImageName(FieldText(e + 379, 41));
  P.SetTGA_Background(TRGB{e[473], e[472], e[471]});
  if (KQGetLE16(e + 474) && KQGetLE16(e + 476))
    P.SetTGA_AspectRatio(double(KQGetLE16(e + 474)) / KQGetLE16(e + 476));
  if (KQGetLE16(e + 478) && KQGetLE16(e + 480))
    P.SetTGA_Gamma(double(KQGetLE16(e + 478)) / KQGetLE16(e + 480));
  return true;
}

// Where the image that starts at Start ends, its pixel data ending at
// DataEnd: after a footer that follows at once, or after an extension area
// and its footer (the layout the writer gives); else at DataEnd. A footer
// found there is the image's own, so its extension replaces one read from
// the end of the stream, which may belong to an image further on.
int64_t ImageEnd(TStream& Stream, int64_t Start, int64_t DataEnd, TIOParamsVals& P) {
  if (ReadFooter(Stream, Start, DataEnd, P)) return DataEnd + kFooterSize;
  uint8_t size[2];
  Stream.Seek(DataEnd, soBeginning);
  if (Stream.Read(size, 2) == 2 && KQGetLE16(size) == kExtensionSize &&
      ReadFooter(Stream, Start, DataEnd + kExtensionSize, P))
    return DataEnd + kExtensionSize + kFooterSize;
  return DataEnd;
}

// A 5-bit channel to 8 bits by repeating its top bits, as the BMP reader
// does: 31 is full intensity (255), not 248.
inline uint8_t Expand5(uint32_t v) {
  return static_cast<uint8_t>((v << 3) | (v >> 2));
}

TRGB From555(uint16_t v) {
  return TRGB{Expand5(v & 31), Expand5((v >> 5) & 31), Expand5((v >> 10) & 31)};
}

// Pixel values of the image data, raw or RLE; an RLE packet carries over
// from one row to the next.
class TPixelSource {
 public:
  TPixelSource(const std::vector<uint8_t>& Data, int32_t PixelBytes, bool Rle)
      : fData(Data), fBytes(PixelBytes), fRle(Rle) {}
  // The next pixel's bytes; null when the data has ended.
  const uint8_t* Next() {
    if (!fRle) return Take();
    if (fLeft == 0) {
      if (fPos >= fData.size()) return nullptr;
      const uint8_t h = fData[fPos++];
      fLeft = (h & 0x7F) + 1;
      fRun = (h & 0x80) != 0;
      if (fRun && !(fRunValue = Take())) return nullptr;
    }
    --fLeft;
    return fRun ? fRunValue : Take();
  }
  // Bytes of the data used so far.
  int64_t Consumed() const { return static_cast<int64_t>(fPos); }
  // Bytes Count of raw data (depth 1 rows, 4-bit pairs).
  const uint8_t* Bytes(size_t Count) {
    if (fData.size() - fPos < Count) return nullptr;
    fPos += Count;
    return fData.data() + fPos - Count;
  }

 private:
  const uint8_t* Take() { return Bytes(static_cast<size_t>(fBytes)); }
  const std::vector<uint8_t>& fData;
  int32_t fBytes;
  bool fRle;
  size_t fPos = 0;
  int32_t fLeft = 0;
  bool fRun = false;
  const uint8_t* fRunValue = nullptr;
};

}  // namespace

void KQDecodeTGA(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview, std::unique_ptr<TKQMask>& Mask,
                 bool NoMask) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    const int64_t start = Stream.Position();
    SetExtensionDefaults(IOParams);
    ReadFooter(Stream, start, Stream.Size() - kFooterSize, IOParams);

    Stream.Seek(start, soBeginning);
    uint8_t h[kHeaderSize];
    if (!KQTryTGAStream(Stream, ioTGA) || Stream.Read(h, kHeaderSize) != kHeaderSize) {
      aborting = true;
      return;
    }
    const int type = h[2], depth = h[16], mapType = h[1], entryBits = h[7];
    const int32_t first = KQGetLE16(h + 3), length = KQGetLE16(h + 5);
    const int32_t w = KQGetLE16(h + 12), hgt = KQGetLE16(h + 14);
    const bool rle = type >= 9;
    IOParams.SetTGA_XPos(KQGetLE16(h + 8));
    IOParams.SetTGA_YPos(KQGetLE16(h + 10));
    std::vector<uint8_t> id(h[0]);
    if (Stream.Read(id.data(), h[0]) != h[0]) {
      aborting = true;
      return;
    }
    IOParams.SetTGA_Descriptor(FieldText(id.data(), id.size()));
    if ((rle && depth == 1) ||
        (mapType == 1 && (first + length > 256 ||
                          (entryBits != 15 && entryBits != 16 && entryBits != 24 &&
                           entryBits != 32)))) {
      aborting = true;
      return;
    }

    TRGB palette[256];
    uint8_t alphaTable[256];
    std::fill(alphaTable, alphaTable + 256, 255);
    for (int i = 0; i < 256; ++i)
      palette[i] = TRGB{static_cast<uint8_t>((i & 3) * 64 + 60),
                        static_cast<uint8_t>(((i >> 2) & 7) * 32 + 28),
                        static_cast<uint8_t>((i >> 5) * 32 + 28)};
    bool mapAlpha = false;
    if (mapType == 1) {
      const int entryBytes = (entryBits + 7) / 8;
      std::vector<uint8_t> map(static_cast<size_t>(length) * entryBytes);
      if (Stream.Read(map.data(), static_cast<int64_t>(map.size())) !=
          static_cast<int64_t>(map.size())) {
        aborting = true;
        return;
      }
      for (int32_t i = 0; i < length; ++i) {
        const uint8_t* m = map.data() + static_cast<size_t>(i) * entryBytes;
        TRGB& c = palette[first + i];
        if (entryBytes == 2) {
          c = From555(KQGetLE16(m));
        } else {
          c = TRGB{m[0], m[1], m[2]};
          if (entryBytes == 4) alphaTable[first + i] = m[3], mapAlpha = true;
        }
      }
      IOParams.SetColorMap(palette, length);
      IOParams.SetTGA_GrayLevel(false);
    } else if (depth == 8) {
      for (int i = 0; i < 256; ++i) palette[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
      IOParams.SetTGA_GrayLevel(true);
    } else if (depth == 1) {
      palette[0] = TRGB{0, 0, 0};
      palette[1] = TRGB{255, 255, 255};
    }
    IOParams.SetTGA_Compressed(rle);
    IOParams.SetWidth(w);
    IOParams.SetHeight(hgt);
    IOParams.SetOriginalWidth(w);
    IOParams.SetOriginalHeight(hgt);
    IOParams.SetDpiX(GlobalSettings().DefaultDPIX());
    IOParams.SetDpiY(GlobalSettings().DefaultDPIY());
    IOParams.SetImageCount(1);
    const int bps = depth == 16 ? 5 : depth <= 8 ? depth : 8;
    const int spp = depth == 16 || depth == 24 ? 3 : depth == 32 ? 4 : 1;
    IOParams.SetBitsPerSample(bps);
    IOParams.SetSamplesPerPixel(spp);
    if (Preview || !Bitmap) return;

    const int64_t rowBytes = KQRowByteSize(w, depth);
    const int64_t available = KQStreamRemaining(Stream);
    if (!KQCheckImageSize(w, hgt, depth, available, rle ? kKQRatioRunLength : kKQRatioUncompressed) ||
        rowBytes < 0) {
      aborting = true;
      return;
    }
    const int64_t dataStart = Stream.Position();
    std::vector<uint8_t> data(static_cast<size_t>(available));
    data.resize(static_cast<size_t>(std::max<int64_t>(Stream.Read(data.data(), available), 0)));

    const bool bilevel = depth == 1;
    if (!Bitmap->Allocate(w, hgt, bilevel ? kq1g : kq24RGB)) {
      aborting = true;
      return;
    }
    const bool alpha = !NoMask && (depth == 32 || (mapType == 1 && entryBits == 32));
    if (alpha) {
      if (!Mask) Mask = std::make_unique<TKQMask>();
      Mask->AllocateBits(w, hgt, 8);
      Mask->Fill(255);
    }
    std::vector<uint8_t> alphaRow(static_cast<size_t>(w), 255);
    const int32_t pixelBytes = depth <= 8 ? 1 : depth / 8;
    TPixelSource source(data, pixelBytes, rle);
    const bool topDown = (h[17] & 0x20) != 0, mirrored = (h[17] & 0x10) != 0;
    TKQProgressSteps progress(Progress, kqprEveryStep);
    progress.SetUnits(hgt);
    for (int32_t done = 0; done < hgt && !aborting; ++done) {
      const int32_t y = topDown ? done : hgt - 1 - done;
      auto* row = static_cast<uint8_t*>(Bitmap->GetScanline(y));
      auto* px = reinterpret_cast<TRGB*>(row);
      bool ok = true;
      if (depth == 1) {
        const uint8_t* b = source.Bytes(static_cast<size_t>(rowBytes));
        if ((ok = b != nullptr)) std::memcpy(row, b, static_cast<size_t>(rowBytes));
      } else if (depth == 4) {
        const uint8_t* b = source.Bytes(static_cast<size_t>(rowBytes));
        if ((ok = b != nullptr))
          for (int32_t x = 0; x < w; ++x) px[x] = palette[(x & 1) ? b[x >> 1] & 15 : b[x >> 1] >> 4];
      } else {
        for (int32_t x = 0; x < w && ok; ++x) {
          const uint8_t* v = source.Next();
          if (!(ok = v != nullptr)) break;
          if (depth == 8) {
            px[x] = palette[v[0]];
            if (mapAlpha) alphaRow[static_cast<size_t>(x)] = alphaTable[v[0]];
          } else if (depth == 16) {
            px[x] = From555(KQGetLE16(v));
          } else {
            px[x] = TRGB{v[0], v[1], v[2]};
            if (depth == 32) alphaRow[static_cast<size_t>(x)] = v[3];
          }
        }
      }
      if (!ok) {
        aborting = true;  // the data ends before the last row
        break;
      }
      if (mirrored) {
        if (depth == 1) {
          // Bit order reversed within the row's pixels.
          std::vector<uint8_t> copy(row, row + rowBytes);
          std::memset(row, 0, static_cast<size_t>(rowBytes));
          for (int32_t x = 0; x < w; ++x) {
            const int32_t s = w - 1 - x;
            if (copy[static_cast<size_t>(s >> 3)] & (0x80 >> (s & 7)))
              row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          }
        } else {
          std::reverse(px, px + w);
          std::reverse(alphaRow.begin(), alphaRow.end());
        }
      }
      if (alpha) std::memcpy(Mask->GetScanline(y), alphaRow.data(), alphaRow.size());
      progress.Step(done + 1);
    }
    if (Mask) {
      Mask->SyncRect();
      if (Mask->IsEmpty()) Mask.reset();
    }
    // Another image may follow in the stream: leave it where this one ends.
    if (!aborting)
      Stream.Seek(ImageEnd(Stream, start, dataStart + source.Consumed(), IOParams), soBeginning);
  } catch (...) {
    aborting = true;
  }
}

void KQReadTGAStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview) {
  std::unique_ptr<TKQMask> mask;
  const TKQAbortScope abortScope(Progress);
  KQDecodeTGA(Stream, Bitmap, IOParams, Progress, Preview, mask, Preview);
  if (mask && Bitmap && !Preview) {
    try {
      Bitmap->AlphaChannel()->CopyFromTKQMask(mask.get());
    } catch (...) {
      abortScope.Flag() = true;
    }
  }
}

bool KQTryTGAStream(TStream& Stream, int32_t) {
  return KQGuardedProbe(Stream, [&](int64_t) {
    uint8_t h[18];
    if (Stream.Read(h, 18) != 18) return false;
    const uint8_t type = h[2], depth = h[16];
    const bool typeOk =
        type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depthOk =
        depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return typeOk && depthOk && h[1] < 2 && KQGetLE16(h + 12) != 0 && KQGetLE16(h + 14) != 0;
  });
}
