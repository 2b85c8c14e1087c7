// Reading icons and cursors: the directory, PNG entries, plain bitmaps, and
// the bitmap images at 1, 4, 8, 24 and 32 bits with their transparency rows.
//
// Sizes from the directory and the image header are checked before the
// bitmap is allocated; an image index outside the directory, a missing bit
// count or a file that ends inside the colour rows sets the abort flag (the
// rows read so far stay). Transparency rows the file cannot supply count as
// opaque.

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_format.h"
#include "codecs/png/png_codec.h"
#include "core/bit_helpers.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/codec_limits.h"
#include "core/mask.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/file_types.h"
#include "io/format_probes.h"
#include "io/params.h"
#include "platform/stream.h"

using namespace kq_ico;

namespace {

// One of the two texts the readers raise: carried to the entry point,
// where everything else becomes the abort flag.
struct TIconRaise {
  const char* Text;
};

bool ReadAll(TStream& s, void* buf, int64_t count) {
  return KQStreamReadUpTo(s, buf, count) == count;
}

bool IsWhite(TRGB c) {
  return c.r == 255 && c.g == 255 && c.b == 255;
}

int32_t DpiFromPelsPerMeter(int32_t ppm, int32_t deflt) {
  return ppm > 0 ? static_cast<int32_t>(std::nearbyint(ppm / 100.0 * 2.54)) : deflt;
}

class TIconReader {
 public:
  TIconReader(TStream& s, TKQBitmap* bitmap, TIOParamsVals& params, bool preview,
              TProgressRec& progress, std::unique_ptr<TKQMask>& mask, bool ignoreAlpha,
              bool check256, bool cursor, bool& aborting)
      : fStream(s),
        fBitmap(bitmap),
        fParams(params),
        fPreview(preview || !bitmap),
        fProgress(progress),
        fMask(mask),
        fIgnoreAlpha(ignoreAlpha),
        fCheck256(check256),
        fCursor(cursor),
        fAborting(aborting) {}

  void Run();

 private:
  bool ReadDirectory();
  bool ReadImageHeader();
  void ReadPixels();
  // After a decoded image: the stream where the icon file ends.
  void LeaveAtEnd();
  void ReadIndexRows();
  void ReadRows1();
  void ReadRows24();
  void ReadRows32();
  // The AND rows the stream holds, file order; absent rows stay opaque (0).
  void ReadAndRows(bool OnlyWhenComplete);
  bool Transparent(int32_t fileRow, int32_t x) const {
    const size_t at = static_cast<size_t>(fileRow) * static_cast<size_t>(fAndRow) + (x >> 3);
    return at < fAnd.size() && (fAnd[at] & (0x80 >> (x & 7)));
  }
  void SetMaskRow(int32_t y, const uint8_t* values) {
    if (fMask && !fIgnoreAlpha) std::memcpy(fMask->GetScanline(y), values, static_cast<size_t>(fW));
  }
  bool EndRow(int32_t done) {
    fSteps.Step(done);
    return !fAborting;
  }
  TRGB Background() const { return fCursor ? fParams.CUR_Background() : fParams.ICO_Background(); }

  TStream& fStream;
  TKQBitmap* fBitmap;
  TIOParamsVals& fParams;
  bool fPreview;
  TProgressRec& fProgress;
  std::unique_ptr<TKQMask>& fMask;
  bool fIgnoreAlpha;
  bool fCheck256;
  bool fCursor;
  bool& fAborting;
  TKQProgressSteps fSteps{fProgress};

  int64_t fStart = 0;
  int64_t fEnd = 0;  // from fStart: the end of the last image of the directory
  TIconEntry fEntry;
  bool fNarrower = false;  // a directory entry narrower than 256
  uint8_t fHeader[kBitmapHeaderSize] = {};
  int32_t fBits = 0;
  int32_t fW = 0, fH = 0;
  int64_t fColorRow = 0, fAndRow = 0;
  std::vector<TRGB> fPalette;  // what the file holds
  std::vector<uint8_t> fAnd;   // the AND rows, file order
};

bool TIconReader::ReadDirectory() {
  uint8_t h[kHeaderSize];
  if (!ReadAll(fStream, h, kHeaderSize)) {
    fAborting = true;
    return false;
  }
  const int32_t count = KQGetLE16(h + 4);
  const int32_t index = fCursor ? fParams.CUR_ImageIndex() : fParams.ICO_ImageIndex();
  fParams.SetImageCount(count);
  if (index < 0 || index >= count) {
    fAborting = true;  // no such image: a failure, not an unchanged success
    return false;
  }
  if (!fCursor) {
    TIOICOSizes sizes{};
    TIOICOBitCount bitCounts = fParams.ICO_BitCount();
    const int32_t listed = std::min(count, kListedEntries);
    for (int32_t i = 0; i < listed; ++i) {
      uint8_t e[kEntrySize];
      if (!ReadAll(fStream, e, kEntrySize)) {
        fAborting = true;
        return false;
      }
      const TIconEntry en = TIconEntry::From(e);
      sizes[static_cast<size_t>(i)] = {en.Width ? en.Width : 256, en.Height ? en.Height : 256};
      bitCounts[static_cast<size_t>(i)] =
          en.BitCount ? en.BitCount : (en.ColorCount ? KQBitMaskTop(en.ColorCount) : 24);
      if (en.Width != 0) fNarrower = true;
    }
    fParams.SetICO_Sizes(sizes);
    fParams.SetICO_BitCount(bitCounts);
  }
  fStream.Seek(fStart + kHeaderSize, soBeginning);
  // Every entry is read: the last byte any image takes is where the file
  // ends, and where another one in the same stream may begin.
  for (int32_t i = 0; i < count; ++i) {
    uint8_t e[kEntrySize];
    if (!ReadAll(fStream, e, kEntrySize)) {
      if (i <= index) {
        fAborting = true;
        return false;
      }
      break;
    }
    const TIconEntry en = TIconEntry::From(e);
    fEnd = std::max(fEnd, int64_t(en.ImageOffset) + int64_t(en.BytesInRes));
    if (i == index) fEntry = en;
  }
  if (fCursor) {
    fParams.SetCUR_XHotSpot(fEntry.Planes);
    fParams.SetCUR_YHotSpot(fEntry.BitCount);
  }
  const int64_t at = fStart + static_cast<int64_t>(fEntry.ImageOffset);
  if (!fCursor && fStream.Size() <= at + kBitmapHeaderSize) {
    fAborting = true;
    return false;
  }
  fStream.Seek(at, soBeginning);
  return true;
}

// The image's bitmap header, bit count, size and palette into the
// parameters; false when the image cannot be read.
bool TIconReader::ReadImageHeader() {
  const int32_t hdrW = static_cast<int32_t>(KQGetLE32(fHeader + 4));
  const int32_t hdrH = static_cast<int32_t>(KQGetLE32(fHeader + 8));
  const int32_t hdrBits = KQGetLE16(fHeader + 14);
  const bool resource = fParams.IsResource();
  if (resource && !fCursor) {
    fParams.SetImageIndex(0);
    TIOICOSizes sizes{};
    sizes[0] = {hdrW, hdrH / 2};
    fParams.SetICO_Sizes(sizes);
    fEntry.Width = static_cast<uint8_t>(hdrW & 0xFF);
    fEntry.Height = static_cast<uint8_t>((hdrH / 2) & 0xFF);
    fNarrower = true;
  }
  fParams.SetDpiX(DpiFromPelsPerMeter(static_cast<int32_t>(KQGetLE32(fHeader + 24)),
                                      GlobalSettings().DefaultDPIX()));
  fParams.SetDpiY(DpiFromPelsPerMeter(static_cast<int32_t>(KQGetLE32(fHeader + 28)),
                                      GlobalSettings().DefaultDPIY()));

  if (fCursor) {
    fBits = hdrBits;
  } else {
    fBits = fEntry.BitCount;
    if (hdrBits != 0) fBits = hdrBits;
  }
  if (fBits == 0) {
    if (fEntry.ColorCount == 0) {
      fAborting = true;  // nothing says the depth
      return false;
    }
    fBits = KQBitMaskTop(fEntry.ColorCount);
  }

  if (fCursor) {
    if (resource) {
      fW = hdrW, fH = hdrH / 2;
    } else {
      fW = fEntry.Width ? fEntry.Width : 256;
      fH = fEntry.Height ? fEntry.Height : 256;
    }
  } else {
    fW = fEntry.Width ? fEntry.Width : hdrW;
    fH = fEntry.Height ? fEntry.Height : hdrH / 2;
    if (fEntry.Width != 0 && hdrW != 0 && fEntry.Width != hdrW && hdrW < 2048 && hdrH < 2048)
      fW = hdrW, fH = hdrH / 2;
  }
  if (fBits > 32 ||
      !KQCheckImageSize(fW, fH, 32, KQStreamRemaining(fStream), kKQRatioUncompressed)) {
    fAborting = true;  // sizes or depth no image can have
    return false;
  }
  fColorRow = StoredRowBytes(fW, fBits);
  fAndRow = StoredRowBytes(fW, 1);

  if (fBits <= 8) {
    fParams.SetBitsPerSample(fBits), fParams.SetSamplesPerPixel(1);
  } else if (fBits == 32) {
    fParams.SetBitsPerSample(8), fParams.SetSamplesPerPixel(4);
  } else {
    fParams.SetBitsPerSample(8), fParams.SetSamplesPerPixel(3);
  }

  fParams.FreeColorMap();
  int32_t paletteLength = fBits <= 8 ? 1 << fBits : 0;
  if (fCursor && fEntry.ColorCount != 0)
    paletteLength = fEntry.ColorCount == 255 ? 256 : fEntry.ColorCount;
  if (paletteLength > 0 && paletteLength <= 256) {
    std::vector<uint8_t> raw(static_cast<size_t>(paletteLength) * 4);
    if (!ReadAll(fStream, raw.data(), static_cast<int64_t>(raw.size()))) {
      fAborting = true;
      return false;
    }
    fPalette.resize(static_cast<size_t>(paletteLength));
    for (size_t i = 0; i < fPalette.size(); ++i)
      fPalette[i] = TRGB{raw[i * 4], raw[i * 4 + 1], raw[i * 4 + 2]};
    fParams.SetColorMap(fPalette.data(), paletteLength);
  }
  fParams.SetWidth(fW);
  fParams.SetHeight(fH);
  fParams.SetOriginalWidth(fW);
  fParams.SetOriginalHeight(fH);
  return true;
}

void TIconReader::Run() {
  fStart = fStream.Position();
  if (!fParams.IsResource()) {
    if (!fCursor) {
      uint8_t bm[2];
      if (ReadAll(fStream, bm, 2) && bm[0] == 'B' && bm[1] == 'M') {
        fStream.Seek(fStart, soBeginning);
        KQDecodeBMP(fStream, fBitmap, fStream.Size() - fStart, fParams, fProgress, fPreview, false,
                    fMask, fIgnoreAlpha);
        return;
      }
      fStream.Seek(fStart, soBeginning);
    }
    if (!ReadDirectory()) return;
  } else if (fCursor) {
    uint8_t hot[4];
    if (!ReadAll(fStream, hot, 4)) {
      fAborting = true;
      return;
    }
    fParams.SetCUR_XHotSpot(KQGetLE16(hot));
    fParams.SetCUR_YHotSpot(KQGetLE16(hot + 2));
  }
  const int64_t headerAt = fStream.Position();
  if (!ReadAll(fStream, fHeader, kBitmapHeaderSize)) {
    fAborting = true;
    return;
  }
  if (!fCursor && std::memcmp(fHeader, kPNGSignature, sizeof kPNGSignature) == 0) {
    fStream.Seek(headerAt, soBeginning);
    // The PNG reader counts its one image; the directory's count stands.
    const int32_t count = fParams.ImageCount();
    KQDecodePNG(fStream, fBitmap, fParams, fProgress, fPreview);
    if (!fParams.IsResource()) fParams.SetImageCount(count);
    LeaveAtEnd();
    return;
  }
  if (!ReadImageHeader() || fPreview) return;
  ReadPixels();
  LeaveAtEnd();
}

void TIconReader::LeaveAtEnd() {
  if (fAborting || fPreview || fEnd <= 0) return;
  if (fStart + fEnd <= fStream.Size()) fStream.Seek(fStart + fEnd, soBeginning);
}

void TIconReader::ReadPixels() {
  TKQPixelFormat format;
  if (fCursor) {
    format = fBits == 1 && fPalette.size() == 2 ? kq1g : kq24RGB;
  } else if (fParams.IsNativePixelFormat()) {
    switch (fBits) {
      case 1:
        format = kq1g;
        break;
      case 4:
      case 8:
        format = kq8p;
        break;
      case 24:
      case 32:
        format = kq24RGB;
        break;
      default:
        throw TIconRaise{"Unsupported pixel format"};
    }
  } else {
    format = fBits == 1 ? kq1g : kq24RGB;
  }
  if (!fBitmap->Allocate(fW, fH, format)) {
    fAborting = true;
    return;
  }
  if (format == kq8p) {
    for (size_t i = 0; i < fPalette.size(); ++i)
      fBitmap->SetPalette(static_cast<int32_t>(i), fPalette[i]);
    fBitmap->SetPaletteUsed(static_cast<int32_t>(fPalette.size()));
  }
  if (!fIgnoreAlpha) {
    if (!fMask) fMask = std::make_unique<TKQMask>();
    fMask->AllocateBits(fW, fH, 8);
    fMask->Fill(255);
    fMask->SetFull(false);
  }
  fSteps.SetUnits(fH);
  if (fBits == 1 && format == kq1g)
    ReadRows1();
  else if (fBits == 1 || fBits == 4 || fBits == 8)
    ReadIndexRows();
  else if (fBits == 24)
    ReadRows24();
  else if (fBits == 32)
    ReadRows32();
  if (!fIgnoreAlpha && fMask && !fCursor) {
    fMask->SyncFull();
    if (fMask->Full()) fMask.reset();
  }
}

void TIconReader::ReadAndRows(bool OnlyWhenComplete) {
  const int64_t total = fAndRow * fH;
  if (OnlyWhenComplete && KQStreamRemaining(fStream) < total) return;
  fAnd.assign(static_cast<size_t>(total), 0);
  KQStreamReadUpTo(fStream, fAnd.data(), total);
}

void TIconReader::ReadRows1() {
  const int64_t copy = std::min<int64_t>(fColorRow, fBitmap->RowLen());
  std::vector<uint8_t> row(static_cast<size_t>(fColorRow));
  int32_t rows = 0;
  for (; rows < fH; ++rows) {
    if (!ReadAll(fStream, row.data(), fColorRow)) {
      fAborting = true;  // the file ends inside the colour rows
      break;
    }
    std::memcpy(fBitmap->GetScanline(fH - 1 - rows), row.data(), static_cast<size_t>(copy));
    if (!EndRow(rows + 1)) break;
  }
  ReadAndRows(false);
  const bool invert = IsWhite(Background());
  std::vector<uint8_t> alpha(static_cast<size_t>(fW));
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t y = fH - 1 - i;
    auto* bits = static_cast<uint8_t*>(fBitmap->GetScanline(y));
    bool any = false;
    for (int32_t x = 0; x < fW; ++x) {
      const bool t = Transparent(i, x);
      alpha[static_cast<size_t>(x)] = t ? 0 : 255;
      if (t) {
        any = true;
        if (invert) bits[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
    if (any) SetMaskRow(y, alpha.data());
  }
}

// 1, 4 and 8 bits a pixel as palette indexes, into kq8p or colour rows.
void TIconReader::ReadIndexRows() {
  std::vector<uint8_t> colour(static_cast<size_t>(fColorRow * fH));
  const int64_t got = KQStreamReadUpTo(fStream, colour.data(), static_cast<int64_t>(colour.size()));
  const int32_t rows = static_cast<int32_t>(got / fColorRow);
  if (rows < fH) fAborting = true;  // the file ends inside the colour rows
  ReadAndRows(false);
  // Indexes past the palette read entry 0.
  TRGB lookup[256];
  for (int i = 0; i < 256; ++i)
    lookup[i] = fPalette.empty() ? TRGB{0, 0, 0}
                                 : fPalette[static_cast<size_t>(i) < fPalette.size() ? i : 0];
  const bool indexed = fBitmap->PixelFormat() == kq8p;
  const TRGB bg = Background();
  std::vector<uint8_t> alpha(static_cast<size_t>(fW));
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t y = fH - 1 - i;
    const uint8_t* src = colour.data() + static_cast<size_t>(i) * static_cast<size_t>(fColorRow);
    auto* dst = static_cast<uint8_t*>(fBitmap->GetScanline(y));
    auto* rgb = reinterpret_cast<TRGB*>(dst);
    for (int32_t x = 0; x < fW; ++x) {
      uint8_t idx;
      if (fBits == 8)
        idx = src[x];
      else if (fBits == 4)
        idx = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
      else
        idx = (src[x >> 3] >> (7 - (x & 7))) & 1;
      const bool t = Transparent(i, x);
      alpha[static_cast<size_t>(x)] = t ? 0 : 255;
      if (indexed)
        dst[x] = idx;
      else
        rgb[x] = t ? bg : lookup[idx];
    }
    SetMaskRow(y, alpha.data());
    if (!EndRow(i + 1)) break;
  }
}

void TIconReader::ReadRows24() {
  std::vector<uint8_t> row(static_cast<size_t>(fColorRow));
  for (int32_t i = 0; i < fH; ++i) {
    if (!ReadAll(fStream, row.data(), fColorRow)) {
      fAborting = true;
      return;
    }
    std::memcpy(fBitmap->GetScanline(fH - 1 - i), row.data(), static_cast<size_t>(fW) * 3);
    if (!EndRow(i + 1)) return;
  }
  if (fIgnoreAlpha) return;
  ReadAndRows(true);
  if (fAnd.empty()) return;
  std::vector<uint8_t> alpha(static_cast<size_t>(fW));
  for (int32_t i = 0; i < fH; ++i) {
    for (int32_t x = 0; x < fW; ++x) alpha[static_cast<size_t>(x)] = Transparent(i, x) ? 0 : 255;
    SetMaskRow(fH - 1 - i, alpha.data());
  }
}

void TIconReader::ReadRows32() {
  std::vector<uint8_t> row(static_cast<size_t>(fColorRow));
  std::vector<uint8_t> alpha(static_cast<size_t>(fW));
  bool seenAlpha = false;
  for (int32_t i = 0; i < fH; ++i) {
    if (!ReadAll(fStream, row.data(), fColorRow)) {
      fAborting = true;
      return;
    }
    const int32_t y = fH - 1 - i;
    auto* dst = static_cast<uint8_t*>(fBitmap->GetScanline(y));
    for (int32_t x = 0; x < fW; ++x) {
      const uint8_t* p = row.data() + static_cast<size_t>(x) * 4;
      dst[x * 3] = p[0], dst[x * 3 + 1] = p[1], dst[x * 3 + 2] = p[2];
      alpha[static_cast<size_t>(x)] = p[3];
      if (p[3] != 0 && !seenAlpha) {
        seenAlpha = true;
        // A jumbo image drawn only in its top rows is a small icon padded
        // out, not a real 256-pixel one.
        if (!fCursor && fCheck256 && !fNarrower && fH == 256 && y < 66)
          throw TIconRaise{"Not valid 256x256 Icon"};
      }
    }
    SetMaskRow(y, alpha.data());
    if (!EndRow(i + 1)) return;
  }
  if (seenAlpha || fIgnoreAlpha) return;
  ReadAndRows(true);
  if (fAnd.empty()) return;
  for (int32_t i = 0; i < fH; ++i) {
    for (int32_t x = 0; x < fW; ++x) alpha[static_cast<size_t>(x)] = Transparent(i, x) ? 0 : 255;
    SetMaskRow(fH - 1 - i, alpha.data());
  }
}

void DecodeIcon(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview,
                TProgressRec& Progress, std::unique_ptr<TKQMask>& AlphaMask, bool IgnoreAlpha,
                bool Check256, bool Cursor) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  const char* raise = nullptr;
  try {
    TIconReader(Stream, Bitmap, IOParams, Preview, Progress, AlphaMask, IgnoreAlpha, Check256,
                Cursor, aborting)
        .Run();
  } catch (const TIconRaise& r) {
    raise = r.Text;
  } catch (...) {
    aborting = true;
  }
  if (raise) throw EKQException(raise);
}

// The mask into the bitmap's alpha channel, as the component's loads do.
void MaskToAlpha(TKQBitmap* Bitmap, std::unique_ptr<TKQMask>& Mask, TProgressRec& Progress) {
  if (!Mask || !Bitmap) return;
  try {
    Bitmap->AlphaChannel()->CopyFromTKQMask(Mask.get());
  } catch (...) {
    const TKQAbortScope abortScope(Progress);
    abortScope.Flag() = true;
  }
}

}  // namespace

int32_t KQICOImageCount(TStream& Stream) {
  try {
    const int64_t p = Stream.Position();
    uint8_t h[kHeaderSize];
    const bool got = ReadAll(Stream, h, kHeaderSize);
    Stream.Seek(p, soBeginning);
    return got ? KQGetLE16(h + 4) : 0;
  } catch (...) {
    return 0;
  }
}

int32_t ICOFileImageCount(const std::string& FileName) {
  return KQCodecFileImageCount(FileName, ioICO);
}

void KQDecodeICO(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview,
                 TProgressRec& Progress, std::unique_ptr<TKQMask>& AlphaMask, bool IgnoreAlpha,
                 bool Check256) {
  DecodeIcon(Stream, Bitmap, IOParams, Preview, Progress, AlphaMask, IgnoreAlpha, Check256, false);
}

void KQDecodeCUR(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview,
                 TProgressRec& Progress, std::unique_ptr<TKQMask>& AlphaMask, bool IgnoreAlpha) {
  DecodeIcon(Stream, Bitmap, IOParams, Preview, Progress, AlphaMask, IgnoreAlpha, false, true);
}

void KQReadICOStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview) {
  std::unique_ptr<TKQMask> mask;
  try {
    KQDecodeICO(Stream, Bitmap, IOParams, Preview, Progress, mask, Preview, false);
  } catch (...) {
    const TKQAbortScope abortScope(Progress);
    abortScope.Flag() = true;
  }
  if (!Preview) MaskToAlpha(Bitmap, mask, Progress);
}

void KQReadCURStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview) {
  std::unique_ptr<TKQMask> mask;
  KQDecodeCUR(Stream, Bitmap, IOParams, Preview, Progress, mask, Preview);
  if (!Preview) MaskToAlpha(Bitmap, mask, Progress);
}

namespace {

// A directory of that resource type (1 icons, 2 cursors) whose entries all
// point past the directory.
bool IsIconOrCursor(TStream& s, uint16_t wantedType) {
  try {
    const int64_t start = s.Position();
    if (s.Size() - start < 23) return false;
    TKQProbePosition guard(s);
    uint8_t h[6];
    if (s.Read(h, 6) != 6) return false;
    const uint16_t count = KQGetLE16(h + 4);
    if (KQGetLE16(h) != 0 || KQGetLE16(h + 2) != wantedType || count == 0) return false;
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t e[16];
      if (s.Read(e, 16) != 16) return false;
      const int64_t after = 6 + 16 * (static_cast<int64_t>(i) + 1);
      if (e[3] != 0 || KQGetLE32(e + 8) == 0 || static_cast<int64_t>(KQGetLE32(e + 12)) < after)
        return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool KQTryICOStream(TStream& Stream, int32_t) {
  return IsIconOrCursor(Stream, 1);
}
bool KQTryCURStream(TStream& Stream, int32_t) {
  return IsIconOrCursor(Stream, 2);
}
