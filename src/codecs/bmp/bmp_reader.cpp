// Reading Windows and OS/2 bitmaps: headers of every version, palettes,
// 1/4/8/16/24/32-bit rows, bit fields and the RLE4/RLE8 coders.
//
// Everything taken from the file is checked before it is used: header and
// palette sizes, pixel offsets, dimensions (through codec_limits) and the
// compressed data size. A file that ends early sets the abort flag and
// keeps the rows decoded so far; the rest of the image stays zero.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/bmp/bmp_format.h"
#include "core/codec_limits.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "base/numeric.h"
#include "core/progress.h"
#include "core/resolution.h"
#include "core/settings.h"
#include "io/params.h"
#include "platform/stream.h"

using namespace kq_bmp;

namespace {

// Reads exactly Count bytes; a short read zeroes the rest and answers false.
bool ReadExact(TStream& s, void* buf, int64_t count) {
  auto* p = static_cast<uint8_t*>(buf);
  int64_t got = 0;
  while (got < count) {
    int64_t n = 0;
    try {
      n = s.Read(p + got, count - got);
    } catch (...) {
      n = 0;
    }
    if (n <= 0) break;
    got += n;
  }
  if (got < count) std::memset(p + got, 0, static_cast<size_t>(count - got));
  return got == count;
}

// One colour channel of a bit-field pixel.
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Width = 0;
  uint32_t Max = 0;
  explicit TChannel(uint32_t mask) : Mask(mask) {
    if (!mask) return;
    Shift = __builtin_ctz(mask);
    while (Shift + Width < 32 && ((mask >> (Shift + Width)) & 1)) ++Width;
    Max = Width >= 32 ? 0xFFFFFFFFu : ((1u << Width) - 1);
  }
  // The channel of pixel w scaled to 0..255 by repeating its bits, so that
  // the largest value is 255 (a 5-bit channel's 31 is white, not 248).
  uint8_t Value(uint32_t w) const {
    if (!Mask) return 0;
    const uint32_t v = (w >> Shift) & Max;
    if (Width >= 8) return static_cast<uint8_t>(v >> (Width - 8));
    uint32_t r = 0;
    int bits = 0;
    while (bits < 8) r = (r << Width) | v, bits += Width;
    return static_cast<uint8_t>(r >> (bits - 8));
  }
};

// Palette lookups that never read past the palette: an index beyond it
// reads as index 0.
struct TPaletteMap {
  std::array<TRGB, 256> Color{};
  std::array<uint8_t, 256> Index{};
  TPaletteMap(const TRGB* pal, int32_t count) {
    count = std::clamp(count, 0, 256);
    for (int i = 0; i < 256; ++i) {
      Index[i] = static_cast<uint8_t>(i < count ? i : 0);
      Color[i] = count > 0 && pal ? pal[Index[i]] : TRGB{0, 0, 0};
    }
  }
};

class TBMPReader {
 public:
  TBMPReader(TStream& s, TKQBitmap* bitmap, int64_t bitmapSize, TIOParamsVals& params,
             TProgressRec& progress, bool preview, bool noFileHeader,
             std::unique_ptr<TKQMask>& alphaMask, bool ignoreAlpha, bool& aborting)
      : fStream(s),
        fBitmap(bitmap),
        fBitmapSize(bitmapSize),
        fParams(params),
        fProgress(progress),
        fPreview(preview),
        fNoFileHeader(noFileHeader),
        fAlphaMask(alphaMask),
        fIgnoreAlpha(ignoreAlpha),
        fAborting(aborting) {}

  void Run();

 private:
  bool ReadHeaders();
  bool ReadPalette(int32_t entries, int entrySize);
  void ReadPixels();
  void ReadRows1();
  void ReadRows4();
  void ReadRows8();
  void ReadRows16();
  void ReadRows1Colour();
  // Two palette colours other than black and white (either way round).
  bool TwoColourPalette() const;
  void ReadRows24();
  void ReadRows32();
  void ReadRLE();
  // Before row y: progress and the abort poll; false ends the loop.
  bool BeginRow(int32_t y) {
    fReporter.Step(static_cast<double>(fHeight - 1 - y));
    return !fAborting;
  }
  int32_t BitmapRow(int32_t y) const { return std::abs(fTopDownOffset - y); }
  bool ReadRow(void* buf) {
    if (ReadExact(fStream, buf, fRowLen)) return true;
    fAborting = true;  // the file ends inside the pixels
    return false;
  }
  bool ColourMasked() const {
    return fCompression == kBiBitFields || fCompression == kBiAlphaBitFields;
  }

  TStream& fStream;
  TKQBitmap* fBitmap;
  int64_t fBitmapSize;
  TIOParamsVals& fParams;
  TProgressRec& fProgress;
  bool fPreview;
  bool fNoFileHeader;
  std::unique_ptr<TKQMask>& fAlphaMask;
  bool fIgnoreAlpha;
  bool& fAborting;
  // None is reported before the first row.
  TKQProgressSteps fReporter{fProgress, kqprChanges, 0};

  int64_t fStart = 0;
  int64_t fStreamSize = 0;
  int64_t fPixelOffset = 0;
  int64_t fHeaderSize = 0;
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fTopDownOffset = 0;
  int32_t fBitCount = 0;
  uint32_t fCompression = 0;
  uint32_t fSizeImage = 0;
  uint32_t fMasks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool fHasAlphaMask = false;
  int64_t fRowLen = 0;
  std::vector<TRGB> fPalette;
};

void TBMPReader::Run() {
  if (!ReadHeaders()) return;
  fParams.SetWidth(fWidth);
  fParams.SetHeight(fHeight);
  fParams.SetOriginalWidth(fWidth);
  fParams.SetOriginalHeight(fHeight);
  fParams.SetImageCount(1);
  fParams.SetBMP_Compression(
      fCompression == kBiRLE8 || fCompression == kBiRLE4 ? ioBMP_RLE : ioBMP_UNCOMPRESSED);
  if (fPixelOffset > 0) {
    int64_t pos;
    if (!KQAdd64(fStart, fPixelOffset, pos) || pos > fStreamSize) {
      fAborting = true;  // pixels said to start beyond the end
      return;
    }
    fStream.Seek(pos, soBeginning);
  }
  switch (fBitCount) {
    case 1:
      fParams.SetBitsPerSample(1), fParams.SetSamplesPerPixel(1);
      break;
    case 4:
      fParams.SetBitsPerSample(4), fParams.SetSamplesPerPixel(1);
      break;
    case 8:
      fParams.SetBitsPerSample(8), fParams.SetSamplesPerPixel(1);
      break;
    case 16:
      fParams.SetBitsPerSample(5), fParams.SetSamplesPerPixel(3);
      break;
    case 24:
      fParams.SetBitsPerSample(8), fParams.SetSamplesPerPixel(3);
      break;
    case 32:
      fParams.SetBitsPerSample(8), fParams.SetSamplesPerPixel(4);
      break;
    default:
      break;
  }
  if (fPreview || fWidth == 0 || fHeight == 0 || !fBitmap) return;
  ReadPixels();
}

bool TBMPReader::ReadHeaders() {
  fStart = fStream.Position();
  fStreamSize = fStream.Size();
  const int64_t available = std::max<int64_t>(0, fStreamSize - fStart);
  uint16_t type = kType;
  int64_t fileSize = fStreamSize;
  if (fParams.IsResource() || fNoFileHeader) {
    fPixelOffset = 0;
  } else {
    uint8_t fh[kFileHeaderSize];
    if (!ReadExact(fStream, fh, kFileHeaderSize)) {
      fAborting = true;
      return false;
    }
    type = KQGetLE16(fh + kFhType);
    fileSize = KQGetLE32(fh + kFhFileSize);
    fPixelOffset = KQGetLE32(fh + kFhPixelOffset);
  }
  if (fileSize > 0 && fBitmapSize <= 0) fBitmapSize = fileSize;
  // A size beyond the stream never makes us read or allocate past it.
  fBitmapSize = std::min(fBitmapSize, available);
  if (type != kType) {
    fAborting = true;
    return false;
  }
  uint8_t sizeBytes[4];
  if (!ReadExact(fStream, sizeBytes, 4)) {
    fAborting = true;
    return false;
  }
  fStream.Seek(-4, soCurrent);
  fHeaderSize = KQGetLE32(sizeBytes);
  if (fHeaderSize != kCoreHeaderSize &&
      (fHeaderSize < kMinHeaderSize || fHeaderSize > kMaxHeaderSize)) {
    fAborting = true;
    return false;
  }
  fParams.FreeColorMap();
  auto& settings = GlobalSettings();
  if (fHeaderSize == kCoreHeaderSize) {
    uint8_t h[kCoreHeaderSize];
    if (!ReadExact(fStream, h, kCoreHeaderSize)) {
      fAborting = true;
      return false;
    }
    fWidth = KQGetLE16(h + 4);
    fHeight = KQGetLE16(h + 6);
    fBitCount = KQGetLE16(h + 10);
    fParams.SetBMP_Version(ioBMP_BMOS2V1);
    fParams.SetDpiX(settings.DefaultDPIX());
    fParams.SetDpiY(settings.DefaultDPIY());
    fCompression = kBiRGB;
    if (fBitCount >= 1 && fBitCount <= 8 && !ReadPalette(1 << fBitCount, 3)) return false;
  } else {
    uint8_t h[kOS2V2HeaderSize] = {};
    const int64_t n = std::min<int64_t>(kOS2V2HeaderSize, fHeaderSize);
    if (!ReadExact(fStream, h, n)) {
      fAborting = true;
      return false;
    }
    if (fHeaderSize > kOS2V2HeaderSize) fStream.Seek(fHeaderSize - kOS2V2HeaderSize, soCurrent);
    switch (fHeaderSize) {
      case kOS2V2HeaderSize:
        fParams.SetBMP_Version(ioBMP_BMOS2V2);
        break;
      case kInfoHeaderSize:
        fParams.SetBMP_Version(ioBMP_BM3);
        break;
      default:
        fParams.SetBMP_Version(ioBMP_BM);
        break;
    }
    const int32_t width = GetLE32s(h + kIhWidth);
    int32_t height = GetLE32s(h + kIhHeight);
    if (width < 0 || height == INT32_MIN) {
      fAborting = true;
      return false;
    }
    if (height < 0) {
      height = -height;
      fTopDownOffset = height - 1;
    }
    fWidth = width;
    fHeight = height;
    fBitCount = KQGetLE16(h + kIhBitCount);
    fCompression = KQGetLE32(h + kIhCompression);
    fSizeImage = KQGetLE32(h + kIhSizeImage);
    // Negative resolutions are as meaningless as none.
    const auto dpi = [](int32_t pelsPerMeter, int32_t fallback) {
      const int32_t d = KQPixelsPerMetreToDpi(pelsPerMeter);
      return d > 0 ? d : fallback;
    };
    fParams.SetDpiX(dpi(GetLE32s(h + kIhXPelsPerMeter), settings.DefaultDPIX()));
    fParams.SetDpiY(dpi(GetLE32s(h + kIhYPelsPerMeter), settings.DefaultDPIY()));
    // Bit-field masks lie inside headers of 52 bytes and more, and right
    // after the 40-byte header (before the palette) otherwise.
    if (ColourMasked()) {
      if (fHeaderSize >= kV2HeaderSize) {
        fMasks[0] = KQGetLE32(h + kIhRedMask);
        fMasks[1] = KQGetLE32(h + kIhGreenMask);
        fMasks[2] = KQGetLE32(h + kIhBlueMask);
        if (fHeaderSize >= kV3HeaderSize) {
          fMasks[3] = KQGetLE32(h + kIhAlphaMask);
          fHasAlphaMask = true;
        }
      } else {
        const int count = fCompression == kBiAlphaBitFields ? 4 : 3;
        uint8_t m[16];
        if (!ReadExact(fStream, m, count * 4)) {
          fAborting = true;
          return false;
        }
        for (int i = 0; i < count; ++i) fMasks[i] = KQGetLE32(m + 4 * i);
        fHasAlphaMask = count == 4;
      }
    }
    uint32_t clrUsed = KQGetLE32(h + kIhClrUsed);
    if (clrUsed > 256) clrUsed = 0;
    if (clrUsed == 0 && fBitCount >= 1 && fBitCount <= 8) clrUsed = 1u << fBitCount;
    if (clrUsed > 0 && fBitCount >= 1 && fBitCount <= 8 &&
        !ReadPalette(static_cast<int32_t>(clrUsed), 4))
      return false;
  }
  return true;
}

bool TBMPReader::ReadPalette(int32_t entries, int entrySize) {
  // Entries that would lie inside the pixels are not palette: writers that
  // store fewer colours than the bit count allows point there.
  if (fPixelOffset > 0) {
    const int64_t room = (fStart + fPixelOffset - fStream.Position()) / entrySize;
    entries = static_cast<int32_t>(std::clamp<int64_t>(room, 0, entries));
  }
  if (entries <= 0) return true;
  uint8_t raw[256 * 4];
  if (!ReadExact(fStream, raw, static_cast<int64_t>(entries) * entrySize)) {
    fAborting = true;
    return false;
  }
  fPalette.resize(static_cast<size_t>(entries));
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t* e = raw + static_cast<ptrdiff_t>(i) * entrySize;
    fPalette[static_cast<size_t>(i)] = TRGB{e[0], e[1], e[2]};
  }
  fParams.SetColorMap(fPalette.data(), entries);
  return true;
}

void TBMPReader::ReadPixels() {
  const bool native = fParams.IsNativePixelFormat();
  const bool rle =
      (fBitCount == 8 && fCompression == kBiRLE8) || (fBitCount == 4 && fCompression == kBiRLE4);
  const bool grey16 =
      fBitCount == 16 && ColourMasked() &&
      (fMasks[0] == 0xFFFFFFFF || fMasks[1] == 0xFFFFFFFF || fMasks[2] == 0xFFFFFFFF);
  TKQPixelFormat pf = kq24RGB;
  if (fBitCount == 1)
    pf = TwoColourPalette() ? (native ? kq8p : kq24RGB) : kq1g;
  else if ((fBitCount == 4 || fBitCount == 8) && native)
    pf = kq8p;
  else if (grey16 && native)
    pf = kq16g;

  // The stored pixels must be plausible for the bytes left (raw rows 1:1,
  // run lengths more), and the bitmap they fill must fit our bounds; a
  // palette image widened to 24 bits legitimately outgrows its file.
  const int64_t remaining = KQStreamRemaining(fStream);
  if (!KQCheckImageSize(fWidth, fHeight, std::max(fBitCount, 1), remaining,
                        rle ? kKQRatioRunLength : kKQRatioUncompressed) ||
      KQImageByteSize(fWidth, fHeight, KQPixelFormatBits[pf]) < 0) {
    fAborting = true;
    return;
  }
  if (!fBitmap->Allocate(fWidth, fHeight, pf)) {
    fAborting = true;
    return;
  }
  fReporter.SetUnits(fHeight);
  fRowLen = RowBytes(fWidth, fBitCount);
  TKQAccessGuard access(fBitmap, TKQDataAccess{kqdWrite});
  switch (fBitCount) {
    case 1:
      if (fCompression == kBiRGB)
        ReadRows1();
      else
        fAborting = true;
      break;
    case 4:
      if (fCompression == kBiRGB)
        ReadRows4();
      else if (fCompression == kBiRLE4)
        ReadRLE();
      else
        fAborting = true;
      break;
    case 8:
      if (fCompression == kBiRGB)
        ReadRows8();
      else if (fCompression == kBiRLE8)
        ReadRLE();
      else
        fAborting = true;
      break;
    case 16:
      if (fCompression == kBiRGB || ColourMasked())
        ReadRows16();
      else
        fAborting = true;
      break;
    case 24:
      ReadRows24();
      break;
    case 32:
      if (fCompression == kBiRGB || ColourMasked())
        ReadRows32();
      else
        fAborting = true;
      break;
    default:
      // 2-bit, embedded JPEG/PNG and other variants: nothing we can show.
      fAborting = true;
      break;
  }
}

bool TBMPReader::TwoColourPalette() const {
  if (fPalette.size() < 2) return false;
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  const TRGB a = fPalette[0], b = fPalette[1];
  return !((a == black && b == white) || (a == white && b == black));
}

void TBMPReader::ReadRows1() {
  if (fBitmap->PixelFormat() != kq1g) return ReadRows1Colour();
  // kq1g has the file's layout with bit 1 = white; a white-black palette
  // is the same picture with the bits inverted.
  const bool invert =
      fPalette.size() == 2 && fPalette[0] == TRGB{255, 255, 255} && fPalette[1] == TRGB{0, 0, 0};
  std::vector<uint8_t> buf;
  const bool direct = fBitmap->RowLen() >= fRowLen;
  if (!direct) buf.resize(static_cast<size_t>(fRowLen));
  const auto copy = static_cast<size_t>((static_cast<int64_t>(fWidth) + 7) / 8);
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    if (!BeginRow(y)) return;
    auto* row = static_cast<uint8_t*>(fBitmap->GetScanline(BitmapRow(y)));
    if (!row) return;
    uint8_t* dst = direct ? row : buf.data();
    const bool ok = ReadRow(dst);
    if (!direct) std::memcpy(row, buf.data(), copy);
    if (invert)
      for (size_t i = 0; i < copy; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (!ok) return;
  }
}

// A 1-bit image whose two colours are not black and white: each bit picks
// its palette entry.
void TBMPReader::ReadRows1Colour() {
  const bool indexed = fBitmap->PixelFormat() == kq8p;
  if (indexed) {
    fBitmap->SetPalette(0, fPalette[0]);
    fBitmap->SetPalette(1, fPalette[1]);
    fBitmap->SetPaletteUsed(2);
  }
  std::vector<uint8_t> buf(static_cast<size_t>(fRowLen));
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    if (!BeginRow(y)) return;
    const bool ok = ReadRow(buf.data());
    void* row = fBitmap->GetScanline(BitmapRow(y));
    if (!row) return;
    for (int32_t x = 0; x < fWidth; ++x) {
      const int bit = (buf[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
      if (indexed)
        static_cast<uint8_t*>(row)[x] = static_cast<uint8_t>(bit);
      else
        static_cast<TRGB*>(row)[x] = fPalette[static_cast<size_t>(bit)];
    }
    if (!ok) return;
  }
}

void TBMPReader::ReadRows4() {
  const bool indexed = fBitmap->PixelFormat() == kq8p;
  const TPaletteMap map(fPalette.data(), static_cast<int32_t>(fPalette.size()));
  if (indexed) {
    for (size_t i = 0; i < fPalette.size(); ++i)
      fBitmap->SetPalette(static_cast<int32_t>(i), fPalette[i]);
    fBitmap->SetPaletteUsed(16);
  }
  std::vector<uint8_t> buf(static_cast<size_t>(fRowLen + 32));
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    if (!BeginRow(y)) return;
    const bool ok = ReadRow(buf.data());
    void* row = fBitmap->GetScanline(BitmapRow(y));
    if (!row) return;
    if (indexed) {
      auto* out = static_cast<uint8_t*>(row);
      for (int32_t x = 0; x < fWidth; ++x) {
        const uint8_t b = buf[static_cast<size_t>(x >> 1)];
        out[x] = map.Index[(x & 1) ? (b & 15) : (b >> 4)];
      }
    } else {
      auto* out = static_cast<TRGB*>(row);
      for (int32_t x = 0; x < fWidth; ++x) {
        const uint8_t b = buf[static_cast<size_t>(x >> 1)];
        out[x] = map.Color[(x & 1) ? (b & 15) : (b >> 4)];
      }
    }
    if (!ok) return;
  }
}

void TBMPReader::ReadRows8() {
  const bool indexed = fBitmap->PixelFormat() == kq8p;
  const TPaletteMap map(fPalette.data(), static_cast<int32_t>(fPalette.size()));
  const bool remap = fPalette.size() < 256;
  if (indexed) {
    for (size_t i = 0; i < fPalette.size(); ++i)
      fBitmap->SetPalette(static_cast<int32_t>(i), fPalette[i]);
    fBitmap->SetPaletteUsed(256);
  }
  const bool direct = indexed && fBitmap->RowLen() >= fRowLen;
  std::vector<uint8_t> buf(direct ? 0 : static_cast<size_t>(fRowLen));
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    void* row = fBitmap->GetScanline(BitmapRow(y));
    if (!row) return;
    const bool ok = ReadRow(direct ? row : buf.data());
    if (indexed) {
      auto* out = static_cast<uint8_t*>(row);
      if (!direct) std::memcpy(out, buf.data(), static_cast<size_t>(fWidth));
      if (remap)
        for (int32_t x = 0; x < fWidth; ++x) out[x] = map.Index[out[x]];
    } else {
      auto* out = static_cast<TRGB*>(row);
      for (int32_t x = 0; x < fWidth; ++x) out[x] = map.Color[buf[static_cast<size_t>(x)]];
    }
    if (!ok || !BeginRow(y)) return;
  }
}

void TBMPReader::ReadRows16() {
  uint32_t masks[4] = {0x7C00, 0x03E0, 0x001F, 0};
  if (ColourMasked()) std::copy(fMasks, fMasks + 4, masks);
  const bool grey = masks[0] == 0xFFFFFFFF || masks[1] == 0xFFFFFFFF || masks[2] == 0xFFFFFFFF;
  const bool alpha = !fIgnoreAlpha && !grey && fHasAlphaMask && (masks[3] & 0xFFFF) != 0;
  std::vector<uint8_t> buf(static_cast<size_t>(fRowLen));
  // Every 16-bit value maps to one colour: a table beats per-pixel shifts.
  std::vector<TRGB> lut;
  std::vector<uint8_t> alut;
  if (!grey) {
    const TChannel r(masks[0] & 0xFFFF), g(masks[1] & 0xFFFF), b(masks[2] & 0xFFFF);
    lut.resize(65536);
    for (uint32_t w = 0; w < 65536; ++w) lut[w] = TRGB{b.Value(w), g.Value(w), r.Value(w)};
    if (alpha) {
      const TChannel a(masks[3] & 0xFFFF);
      alut.resize(65536);
      for (uint32_t w = 0; w < 65536; ++w) alut[w] = a.Value(w);
    }
  }
  TKQMask* mask = nullptr;
  bool allZero = true, allFull = true;
  if (alpha) {
    if (!fAlphaMask) fAlphaMask = std::make_unique<TKQMask>();
    fAlphaMask->AllocateBits(fWidth, fHeight, 8);
    fAlphaMask->Fill(255);
    mask = fAlphaMask.get();
  }
  const bool kq16 = fBitmap->PixelFormat() == kq16g;
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    if (!BeginRow(y)) break;
    const bool ok = ReadRow(buf.data());
    const int32_t by = BitmapRow(y);
    void* row = fBitmap->GetScanline(by);
    if (!row) break;
    const uint8_t* in = buf.data();
    if (kq16) {
      auto* out = static_cast<uint16_t*>(row);
      for (int32_t x = 0; x < fWidth; ++x) out[x] = KQGetLE16(in + 2 * x);
    } else if (grey) {
      auto* out = static_cast<TRGB*>(row);
      for (int32_t x = 0; x < fWidth; ++x) {
        const uint8_t v = in[2 * x + 1];
        out[x] = TRGB{v, v, v};
      }
    } else {
      auto* out = static_cast<TRGB*>(row);
      for (int32_t x = 0; x < fWidth; ++x) out[x] = lut[KQGetLE16(in + 2 * x)];
      if (mask) {
        uint8_t* m = mask->GetScanline(by);
        for (int32_t x = 0; m && x < fWidth; ++x) {
          const uint8_t a = alut[KQGetLE16(in + 2 * x)];
          m[x] = a;
          allZero &= a == 0;
          allFull &= a == 255;
        }
      }
    }
    if (!ok) break;
  }
  if (mask && (allZero || allFull)) fAlphaMask.reset();
}

void TBMPReader::ReadRows24() {
  const bool direct = fBitmap->RowLen() >= fRowLen;
  std::vector<uint8_t> buf(direct ? 0 : static_cast<size_t>(fRowLen));
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    if (!BeginRow(y)) return;
    auto* row = static_cast<uint8_t*>(fBitmap->GetScanline(BitmapRow(y)));
    if (!row) return;
    const bool ok = ReadRow(direct ? row : buf.data());
    if (!direct) std::memcpy(row, buf.data(), static_cast<size_t>(fWidth) * 3);
    if (!ok) return;
  }
}

void TBMPReader::ReadRows32() {
  uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  if (ColourMasked() && (fMasks[0] | fMasks[1] | fMasks[2])) std::copy(fMasks, fMasks + 3, masks);
  // The alpha: the header's alpha mask when it gives one, else the fourth
  // byte when no colour uses it.
  if (fHasAlphaMask && fMasks[3])
    masks[3] = fMasks[3];
  else if (((masks[0] | masks[1] | masks[2]) & 0xFF000000) == 0)
    masks[3] = 0xFF000000;
  const bool plain = masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF &&
                     (masks[3] == 0xFF000000 || masks[3] == 0);
  const TChannel r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
  TKQMask* mask = nullptr;
  if (!fIgnoreAlpha && masks[3]) {
    if (!fAlphaMask) fAlphaMask = std::make_unique<TKQMask>();
    fAlphaMask->AllocateBits(fWidth, fHeight, 8);
    fAlphaMask->Fill(255);
    mask = fAlphaMask.get();
  }
  bool allZero = true, allFull = true;
  std::vector<uint8_t> buf(static_cast<size_t>(fRowLen));
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    if (!BeginRow(y)) break;
    const bool ok = ReadRow(buf.data());
    const int32_t by = BitmapRow(y);
    auto* out = static_cast<TRGB*>(fBitmap->GetScanline(by));
    if (!out) break;
    const uint8_t* in = buf.data();
    uint8_t* m = mask ? mask->GetScanline(by) : nullptr;
    if (plain) {
      for (int32_t x = 0; x < fWidth; ++x, in += 4) out[x] = TRGB{in[0], in[1], in[2]};
      if (m) {
        in = buf.data();
        for (int32_t x = 0; x < fWidth; ++x, in += 4) {
          m[x] = in[3];
          allZero &= in[3] == 0;
          allFull &= in[3] == 255;
        }
      }
    } else {
      for (int32_t x = 0; x < fWidth; ++x, in += 4) {
        const uint32_t w = KQGetLE32(in);
        out[x] = TRGB{b.Value(w), g.Value(w), r.Value(w)};
        if (m) {
          const uint8_t v = a.Value(w);
          m[x] = v;
          allZero &= v == 0;
          allFull &= v == 255;
        }
      }
    }
    if (!ok) break;
  }
  // Opaque files and files whose fourth byte is unused padding have no alpha.
  if (mask && (allZero || allFull)) fAlphaMask.reset();
}

void TBMPReader::ReadRLE() {
  // The compressed size: what the caller or the file header gives from the
  // start, else the header's image size, else the rest of the stream;
  // never more than the stream holds.
  const int64_t used = fStream.Position() - fStart;
  const int64_t remaining = KQStreamRemaining(fStream);
  int64_t size = fBitmapSize > 0 ? fBitmapSize - used : static_cast<int64_t>(fSizeImage);
  if (size <= 0) size = remaining;
  size = std::min(size, remaining);
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (!data.empty() && !ReadExact(fStream, data.data(), size)) {
    fAborting = true;
    return;
  }
  const bool indexed = fBitmap->PixelFormat() == kq8p;
  if (indexed) {
    for (size_t i = 0; i < fPalette.size(); ++i)
      fBitmap->SetPalette(static_cast<int32_t>(i), fPalette[i]);
    fBitmap->SetPaletteUsed(fBitCount == 4 ? 16 : 256);
  }
  const TRGB* pal = indexed ? nullptr : fPalette.data();
  const auto count = static_cast<int32_t>(fPalette.size());
  // Without a palette the colour form still needs a table to read from.
  static const TRGB black{0, 0, 0};
  if (!indexed && count == 0) pal = &black;
  if (fBitCount == 8)
    KQDecodeBMPRLE8(fBitmap, data.data(), size, fTopDownOffset, fProgress, pal, count);
  else
    KQDecodeBMPRLE4(fBitmap, data.data(), size, fTopDownOffset, fProgress, pal, count);
}

// One decoder for both RLE forms; Nibbles selects RLE4.
void DecodeRLE(TKQBitmap* bitmap, const uint8_t* data, int64_t size, int32_t topDown,
               TProgressRec& progress, const TRGB* palette, int32_t count, bool nibbles) {
  const TKQAbortScope abortScope(progress);
  bool& aborting = abortScope.Flag();
  const int32_t width = bitmap->Width(), height = bitmap->Height();
  if (width <= 0 || height <= 0) return;
  if (!data) size = 0;  // no data at all is a cut file like any other
  const bool indexed = palette == nullptr;
  if (indexed && bitmap->PixelFormat() != kq8p) return;
  if (!indexed && bitmap->PixelFormat() != kq24RGB) return;
  const TPaletteMap map(palette, indexed ? count : std::max(count, 1));
  TKQProgressSteps reporter(progress, kqprEveryStep);
  if (reporter.Per1() == 0) reporter.SetUnits(height);

  // Pixels the codes skip read as index 0.
  for (int32_t y = 0; y < height; ++y) {
    void* row = bitmap->GetScanline(y);
    if (!row) return;
    if (indexed)
      std::memset(row, 0, static_cast<size_t>(width));
    else
      std::fill_n(static_cast<TRGB*>(row), width, map.Color[0]);
  }

  int32_t y = height - 1;
  int64_t x = 0;
  void* row = nullptr;
  const auto rowIndex = [&](int32_t yy) {
    return std::clamp(std::abs(topDown - yy), 0, height - 1);
  };
  row = bitmap->GetScanline(rowIndex(y));
  if (!row) return;
  // Pixels past the row's end are dropped: writers pad rows to 32 bits with
  // runs that pass the end, and those must not overwrite the last pixel.
  const auto put = [&](uint8_t v) {
    if (x < width) {
      if (indexed)
        static_cast<uint8_t*>(row)[x] = map.Index[v];
      else
        static_cast<TRGB*>(row)[x] = map.Color[v];
    }
    ++x;
  };
  int64_t p = 0;
  bool ended = false;
  while (p + 2 <= size) {
    const uint8_t n = data[p], v = data[p + 1];
    p += 2;
    if (n > 0) {
      for (int i = 0; i < n; ++i) put(nibbles ? ((i & 1) ? (v & 15) : (v >> 4)) : v);
      continue;
    }
    if (v == 0) {  // end of line
      if (--y < 0) {
        ended = true;
        break;
      }
      row = bitmap->GetScanline(rowIndex(y));
      if (!row) return;
      x = 0;
      reporter.Step(height - y);
      if (aborting) return;
    } else if (v == 1) {  // end of bitmap
      ended = true;
      break;
    } else if (v == 2) {  // delta
      if (p + 2 > size) break;
      x += data[p];
      const int32_t dy = data[p + 1];
      p += 2;
      if (dy > 0) {
        y -= dy;
        if (y < 0) {
          ended = true;
          break;
        }
        row = bitmap->GetScanline(rowIndex(y));
        if (!row) return;
      }
    } else {  // absolute run of v pixels
      const int64_t bytes = nibbles ? (v + 1) / 2 : v;
      if (p + bytes > size) break;
      for (int i = 0; i < v; ++i) {
        const uint8_t b = data[p + (nibbles ? i / 2 : i)];
        put(nibbles ? ((i & 1) ? (b & 15) : (b >> 4)) : b);
      }
      p += bytes + (bytes & 1);
    }
  }
  // Data that runs out before the last row or the end escape: a cut file.
  if (!ended && y >= 0) aborting = true;
}

}  // namespace

void KQDecodeBMPRLE8(TKQBitmap* Bitmap, const uint8_t* Data, int64_t DataSize,
                     int32_t TopDownOffset, TProgressRec& Progress, const TRGB* Palette,
                     int32_t PaletteCount) {
  DecodeRLE(Bitmap, Data, DataSize, TopDownOffset, Progress, Palette, PaletteCount, false);
}

void KQDecodeBMPRLE4(TKQBitmap* Bitmap, const uint8_t* Data, int64_t DataSize,
                     int32_t TopDownOffset, TProgressRec& Progress, const TRGB* Palette,
                     int32_t PaletteCount) {
  DecodeRLE(Bitmap, Data, DataSize, TopDownOffset, Progress, Palette, PaletteCount, true);
}

void KQDecodeBMP(TStream& Stream, TKQBitmap* Bitmap, int64_t BitmapSize, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview, bool NoFileHeader,
                 std::unique_ptr<TKQMask>& AlphaMask, bool IgnoreAlpha) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    TBMPReader reader(Stream, Bitmap, BitmapSize, IOParams, Progress, Preview, NoFileHeader,
                      AlphaMask, IgnoreAlpha, aborting);
    reader.Run();
  } catch (...) {
    // Out of memory, a failing stream or a throwing progress handler: the
    // load fails through the flag, never through an exception.
    aborting = true;
  }
}

void KQReadBMPStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview) {
  std::unique_ptr<TKQMask> mask;
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  if (Preview) {
    KQDecodeBMP(Stream, Bitmap, Stream.Size() - Stream.Position(), IOParams, Progress, true, false,
                mask, true);
    return;
  }
  if (Bitmap) Bitmap->RemoveAlphaChannel(false, clWhite);
  KQDecodeBMP(Stream, Bitmap, 0, IOParams, Progress, false, false, mask,
              !IOParams.BMP_HandleTransparency());
  if (mask && Bitmap) {
    try {
      Bitmap->AlphaChannel()->CopyFromTKQMask(mask.get());
    } catch (...) {
      aborting = true;
    }
  }
}

bool KQTryBMPStream(TStream& Stream, int32_t TryingFormat) {
  // The one rule detection uses: "BM" with more than a file header in the
  // whole stream. A header the reader then rejects is still a bitmap file
  // for detection, so it is not mistaken for another format.
  try {
    const int64_t pos = Stream.Position();
    if (Stream.Size() <= kFileHeaderSize) return false;
    uint8_t h[kFileHeaderSize];
    const bool got = ReadExact(Stream, h, sizeof h);
    Stream.Seek(pos, soBeginning);
    return got && KQGetLE16(h) == kType;
  } catch (...) {
    return false;
  }
}
