// Writing Windows and OS/2 bitmaps: 1, 4, 8 (optionally RLE), 24 and 32 bits.
//
// The writer works from kq1g, kq8p or kq24RGB rows; any other pixel format
// is first converted to kq24RGB (a private copy), so that no path reads a
// row of a layout it does not expect. The caller's bitmap is never changed.

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "base/numeric.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/bmp/bmp_format.h"
#include "convert/bilevel.h"
#include "convert/quantizer.h"
#include "core/bitmap.h"
#include "core/progress.h"
#include "core/resolution.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

using namespace kq_bmp;

namespace {

// A kq24RGB copy of any bitmap.
std::unique_ptr<TKQBitmap> RGBCopy(TKQBitmap* src) {
  auto copy = std::make_unique<TKQBitmap>(src->Width(), src->Height(), kq24RGB);
  if (src->PixelFormat() != kq24RGB) {
    copy->CopyAndConvertFormat(src);
    return copy;
  }
  const auto bytes = static_cast<size_t>(src->Width()) * 3;
  for (int32_t y = 0; y < src->Height(); ++y) {
    const void* s = src->GetScanline(y);
    void* d = copy->GetScanline(y);
    if (s && d) std::memcpy(d, s, bytes);
  }
  return copy;
}

// The alpha merged over white, as the bitmap's own merge does it.
void MergeOverWhite(TKQBitmap* rgb, TKQBitmap* alpha) {
  const int32_t w = std::min(rgb->Width(), alpha->Width());
  const int32_t h = std::min(rgb->Height(), alpha->Height());
  std::vector<uint8_t> a(static_cast<size_t>(std::max(w, 0)));
  // Computes 255 + (c - 255) * al / 256, where the shift of a negative product rounds down. That
  // makes alpha 255 exact: c = 0 gives about -254.004, rounded to -255, so the result is 0 and not
  // 1. Alpha 0 gives 255, and c = 0 with alpha 128 gives 127.
  const auto blend = [](uint8_t c, uint8_t al) {
    return static_cast<uint8_t>(255 + (((c - 255) * (al << 10)) >> 18));
  };
  for (int32_t y = 0; y < h; ++y) {
    const auto* ar = static_cast<const uint8_t*>(alpha->GetScanline(y));
    if (!ar) return;
    std::memcpy(a.data(), ar, a.size());
    auto* row = static_cast<TRGB*>(rgb->GetScanline(y));
    if (!row) return;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t al = a[static_cast<size_t>(x)];
      row[x] = TRGB{blend(row[x].b, al), blend(row[x].g, al), blend(row[x].r, al)};
    }
  }
}

// Pending literal pixels of an RLE row, flushed in chunks of at most 255.
int32_t FlushLiterals(const uint8_t* px, int32_t n, uint8_t* out, bool nibbles) {
  // Absolute mode (0, count, pixels) needs a count of at least 3, because 0, 1 and 2 after a zero
  // byte mean end of line, end of bitmap and delta. One or two pixels are therefore written as
  // short runs.
  int32_t o = 0;
  while (n > 0) {
    const int32_t c = std::min(n, 255);
    if (c == 1) {
      out[o++] = 1;
      out[o++] = nibbles ? static_cast<uint8_t>((px[0] & 15) << 4) : px[0];
    } else if (c == 2) {
      // In RLE4 a run alternates the two nibbles of its byte, so one run of 2 holds two different
      // pixels: 3 and 10 become 02 3A. RLE8 needs two runs of 1.
      if (nibbles) {
        out[o++] = 2;
        out[o++] = static_cast<uint8_t>(((px[0] & 15) << 4) | (px[1] & 15));
      } else {
        out[o++] = 1;
        out[o++] = px[0];
        out[o++] = 1;
        out[o++] = px[1];
      }
    } else {
      out[o++] = 0;
      out[o++] = static_cast<uint8_t>(c);
      int32_t bytes;
      if (nibbles) {
        bytes = (c + 1) / 2;
        for (int32_t i = 0; i < bytes; ++i) {
          const uint8_t hi = px[2 * i] & 15;
          const uint8_t lo = 2 * i + 1 < c ? (px[2 * i + 1] & 15) : 0;
          out[o++] = static_cast<uint8_t>((hi << 4) | lo);
        }
      } else {
        bytes = c;
        std::memcpy(out + o, px, static_cast<size_t>(c));
        o += c;
      }
      // Absolute data must end on a 16-bit boundary. Five nibbles 1 2 3 4 5 take three bytes and a
      // pad: 00 05 12 34 50 00.
      if (bytes & 1) out[o++] = 0;
    }
    px += c;
    n -= c;
  }
  return o;
}

int32_t EncodeRLERow(const uint8_t* a, int32_t count, uint8_t* out, bool nibbles) {
  int32_t o = 0;
  int32_t lit = 0;  // first pending literal
  int32_t i = 0;
  while (i < count) {
    if (i + 1 < count && a[i] == a[i + 1]) {
      o += FlushLiterals(a + lit, i - lit, out + o, nibbles);
      int32_t run = 1;
      while (i + run < count && a[i + run] == a[i] && run < 255) ++run;
      out[o++] = static_cast<uint8_t>(run);
      out[o++] = nibbles ? static_cast<uint8_t>(((a[i] & 15) << 4) | (a[i] & 15)) : a[i];
      i += run;
      lit = i;
    } else {
      ++i;
      // Sends the first 255 literals once a 256th is pending; that last one stays behind and may
      // still be joined by later literals.
      if (i - lit > 255) {
        o += FlushLiterals(a + lit, 255, out + o, nibbles);
        lit += 255;
      }
    }
  }
  o += FlushLiterals(a + lit, count - lit, out + o, nibbles);
  out[o++] = 0;
  out[o++] = 0;
  return o;
}

// Writes one bitmap as one BMP file. Run picks the bit depth, writes both headers with the bit
// count, sizes and pixel offset still zero, lets one of the four pixel paths write the rows, then
// seeks back to fill the headers in, so the stream must be seekable. Failure travels through
// fAborting, and the paths return early on it.
class TBMPWriter {
 public:
  TBMPWriter(TStream& s, TKQBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress,
             bool saveAlpha, bool& aborting)
      : fStream(s),
        fBitmap(bitmap),
        fParams(params),
        fProgress(progress),
        fSaveAlpha(saveAlpha),
        fAborting(aborting) {}

  void Run();

 private:
  bool Write(const void* p, int64_t n) { return KQStreamWriteOrAbort(fStream, fAborting, p, n); }
  // Reports progress for row y and answers its pixels; null (the abort flag
  // set) when the save was cancelled or the row cannot be had.
  const uint8_t* BeginRow(int32_t y, bool onlyChanged) {
    // Rows go out bottom-up, so fHeight - 1 - y rows are done: of 100 rows, y = 99 counts as step
    // 0 and y = 0 as step 99.
    const int32_t v = TruncInt((fHeight - 1 - y) * fReporter.Per1());
    if (onlyChanged)
      fReporter.Report(v);
    else
      fReporter.Always(v);
    if (fAborting) return nullptr;
    const auto* row = static_cast<const uint8_t*>(fWork->GetScanline(y));
    if (!row) fAborting = true;
    return row;
  }
  bool WritePalette(const TRGB* pal, int32_t count);
  void WriteIndexed(int bits);
  void WriteBilevel();
  void WriteRGB();
  void WriteRGBA();

  TStream& fStream;
  TKQBitmap* fBitmap;
  TIOParamsVals& fParams;
  TProgressRec& fProgress;
  bool fSaveAlpha;
  bool& fAborting;

  TKQBitmap* fWork = nullptr;  // the rows written: fBitmap or a copy
  // Owns the converted rows when fWork is not fBitmap. Replacing it frees the bitmap it held, so
  // fWork must be set again right after.
  std::unique_ptr<TKQBitmap> fCopy;
  TKQBitmap* fAlpha = nullptr;  // the alpha written by the 32-bit path
  int32_t fWidth = 0, fHeight = 0;
  int64_t fRowLen = 0;
  bool fOS2V1 = false;
  bool fRLE = false;
  // Rows report on every step; the 1-bit path only on a change, none before the first row.
  TKQProgressSteps fReporter{fProgress, kqprChanges, 0};
  int64_t fPixelStart = 0;  // set after the palette
};

void TBMPWriter::Run() {
  if (!fBitmap || fBitmap->Width() <= 0 || fBitmap->Height() <= 0) {
    fAborting = true;
    return;
  }
  fWidth = fBitmap->Width();
  fHeight = fBitmap->Height();
  fWork = fBitmap;
  const TKQPixelFormat pf = fBitmap->PixelFormat();
  TKQBitmap* alpha = fBitmap->HasAlphaChannel() ? fBitmap->AlphaChannelOpt() : nullptr;
  // Without fSaveAlpha the transparency is merged into a copy, and alpha is cleared so that the
  // depth choice below cannot give 32 bits.
  if (alpha && !fSaveAlpha) {
    fCopy = RGBCopy(fBitmap);
    MergeOverWhite(fCopy.get(), alpha);
    fWork = fCopy.get();
    alpha = nullptr;
  } else if (pf != kq1g && pf != kq8p && pf != kq24RGB) {
    fCopy = RGBCopy(fBitmap);
    fWork = fCopy.get();
  }

  int bits;
  // A sample size of 1 or 4 wins over the sample count: 4 bits per sample gives a 4-bit file even
  // with 3 samples per pixel. At 8 bits, 1 sample gives 8, and 3 samples give 32 with alpha or 24
  // without.
  const int32_t bps = fParams.BitsPerSample();
  if (bps == 1 || bps == 4)
    bits = bps;
  else if (fParams.SamplesPerPixel() == 1)
    bits = 8;
  else if (alpha)
    bits = 32;
  else
    bits = 24;
  if (bits >= 24 && fWork->PixelFormat() != kq24RGB) {
    fCopy = RGBCopy(fWork);
    fWork = fCopy.get();
  }
  fAlpha = bits == 32 ? alpha : nullptr;

  const TIOBMPVersion version = fParams.BMP_Version();
  fOS2V1 = version == ioBMP_BMOS2V1;
  // The 1.x header has no compression field, and the row encoders here handle 4 and 8 bits only,
  // so in other cases the request is dropped without an error.
  fRLE = fParams.BMP_Compression() == ioBMP_RLE && (bits == 4 || bits == 8) && !fOS2V1;
  if (fOS2V1 && (fWidth > 0xFFFF || fHeight > 0xFFFF)) {
    fAborting = true;  // the 1.x header holds 16-bit sizes only
    return;
  }

  // The image may begin anywhere in the stream; the size and offset in the file header are counted
  // from here.
  const int64_t start = fStream.Position();
  uint8_t fileHeader[kFileHeaderSize] = {};
  KQPutLE16(fileHeader + kFhType, kType);
  if (!Write(fileHeader, kFileHeaderSize)) return;

  uint8_t header[kOS2V2HeaderSize] = {};
  int headerSize;
  if (fOS2V1) {
    headerSize = kCoreHeaderSize;
    KQPutLE32(header, kCoreHeaderSize);
    KQPutLE16(header + 4, static_cast<uint32_t>(fWidth));
    KQPutLE16(header + 6, static_cast<uint32_t>(fHeight));
    KQPutLE16(header + 8, 1);
  } else {
    headerSize = version == ioBMP_BMOS2V2 ? kOS2V2HeaderSize : kInfoHeaderSize;
    KQPutLE32(header + kIhSize, static_cast<uint32_t>(headerSize));
    KQPutLE32(header + kIhWidth, static_cast<uint32_t>(fWidth));
    // A positive height means bottom-up rows, which is why the pixel paths count y down from
    // fHeight - 1.
    KQPutLE32(header + kIhHeight, static_cast<uint32_t>(fHeight));
    KQPutLE16(header + kIhPlanes, 1);
    uint32_t compression = kBiRGB;
    if (fRLE) compression = bits == 4 ? kBiRLE4 : kBiRLE8;
    KQPutLE32(header + kIhCompression, compression);
    KQPutLE32(header + kIhXPelsPerMeter,
              static_cast<uint32_t>(KQDpiToPixelsPerMetre(fParams.DpiX())));
    KQPutLE32(header + kIhYPelsPerMeter,
              static_cast<uint32_t>(KQDpiToPixelsPerMetre(fParams.DpiY())));
    KQPutLE32(header + kIhClrUsed, bits <= 8 ? (1u << bits) : 0);
    uint32_t important = 1;
    switch (bits) {
      case 1:
        important = 2;
        break;
      case 4:
        important = 16;
        break;
      case 8:
        important = 256;
        break;
      case 24:
        important = 16777216;
        break;
      default:
        break;
    }
    KQPutLE32(header + kIhClrImportant, important);
  }
  const int64_t headerPos = fStream.Position();
  if (!Write(header, headerSize)) return;

  fReporter.SetUnits(fHeight);
  fRowLen = RowBytes(fWidth, bits);
  // Holds for 24 and 32 bits, which have no palette; WritePalette moves it on for the others.
  fPixelStart = fStream.Position();
  switch (bits) {
    case 1:
      WriteBilevel();
      break;
    case 4:
    case 8:
      WriteIndexed(bits);
      break;
    case 24:
      WriteRGB();
      break;
    default:
      WriteRGBA();
      break;
  }
  // On failure the placeholder headers stay: bit count 0 is no image.
  if (fAborting) return;

  const int64_t end = fStream.Position();
  const int64_t pixelStart = fPixelStart;
  if (end - start > int64_t(0xFFFFFFFF)) {
    fAborting = true;  // the headers count in 32 bits: no valid file this big
    return;
  }
  KQPutLE32(fileHeader + kFhFileSize, static_cast<uint32_t>(end - start));
  KQPutLE32(fileHeader + kFhPixelOffset, static_cast<uint32_t>(pixelStart - start));
  if (fOS2V1) {
    KQPutLE16(header + 10, static_cast<uint32_t>(bits));
  } else {
    KQPutLE16(header + kIhBitCount, static_cast<uint32_t>(bits));
    KQPutLE32(header + kIhSizeImage, static_cast<uint32_t>(end - pixelStart));
  }
  // Both headers are written over their placeholders at the same lengths, and the position returns
  // to the end, so that the caller can go on after the image.
  fStream.Seek(start, soBeginning);
  if (Write(fileHeader, kFileHeaderSize)) {
    fStream.Seek(headerPos, soBeginning);
    Write(header, headerSize);
  }
  fStream.Seek(end, soBeginning);
}

bool TBMPWriter::WritePalette(const TRGB* pal, int32_t count) {
  // The 1.x palette has three bytes an entry; the later headers use four, the last left zero by
  // the buffer.
  const int entry = fOS2V1 ? 3 : 4;
  std::vector<uint8_t> buf(static_cast<size_t>(count) * entry, 0);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* e = buf.data() + static_cast<ptrdiff_t>(i) * entry;
    e[0] = pal[i].b, e[1] = pal[i].g, e[2] = pal[i].r;
  }
  fParams.SetColorMap(pal, count);
  if (!Write(buf.data(), static_cast<int64_t>(buf.size()))) return false;
  fPixelStart = fStream.Position();
  return true;
}

void TBMPWriter::WriteIndexed(int bits) {
  const int32_t colours = 1 << bits;
  if (fWork->PixelFormat() == kq1g) {
    fCopy = RGBCopy(fWork);
    fWork = fCopy.get();
  }
  if (fWork->PixelFormat() == kq8p && bits == 4) {
    // Indexes above 15 do not fit a nibble: reduce the colours instead.
    bool fits = true;
    for (int32_t y = 0; y < fHeight && fits; ++y) {
      const auto* row = static_cast<const uint8_t*>(fWork->GetScanline(y));
      for (int32_t x = 0; row && x < fWidth; ++x)
        if (row[x] >= 16) {
          fits = false;
          break;
        }
    }
    if (!fits) {
      fCopy = RGBCopy(fWork);
      fWork = fCopy.get();
    }
  }
  std::vector<TRGB> palette(static_cast<size_t>(colours), TRGB{0, 0, 0});
  // Fills the palette through the span, so it must come before WritePalette, and it stays alive
  // for the RGBIndex lookups below.
  TKQQuantizer quantizer(fWork, std::span<TRGB>(palette), colours);
  if (!WritePalette(palette.data(), colours)) return;

  const bool indexed = fWork->PixelFormat() == kq8p;
  // Serves two uses: run-length coding and nibble packing read fWidth indexes, while the plain
  // 8-bit path writes fRowLen bytes straight from it. A width of 10 needs 10 bytes at 4 bits,
  // where the file row is 8, and 12 at 8 bits.
  std::vector<uint8_t> index(static_cast<size_t>(std::max<int64_t>(fWidth, fRowLen)), 0);
  std::vector<uint8_t> packed(static_cast<size_t>(fRowLen), 0);
  // The worst case of EncodeRLERow is two bytes per pixel plus the two-byte end of line, which
  // this size covers.
  std::vector<uint8_t> encoded(fRLE ? static_cast<size_t>(fWidth) * 2 + 16 : 0);
  // Neighbouring pixels often share a colour: remember the last lookup.
  TRGB lastColour{0, 0, 0};
  // -1 marks that no lookup was made yet; otherwise a black first pixel would match the initial
  // lastColour.
  int32_t lastIndex = -1;
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    const uint8_t* row = BeginRow(y, false);
    if (!row) return;
    if (indexed) {
      std::memcpy(index.data(), row, static_cast<size_t>(fWidth));
    } else {
      const auto* px = reinterpret_cast<const TRGB*>(row);
      for (int32_t x = 0; x < fWidth; ++x) {
        if (lastIndex < 0 || !(px[x] == lastColour)) {
          lastColour = px[x];
          lastIndex = quantizer.RGBIndex(px[x]);
          if (lastIndex < 0 || lastIndex >= colours) lastIndex = 0;
        }
        index[static_cast<size_t>(x)] = static_cast<uint8_t>(lastIndex);
      }
    }
    if (fRLE) {
      const int32_t n = bits == 4 ? KQEncodeBMPRLE4Row(index.data(), fWidth, encoded.data())
                                  : KQEncodeBMPRLE8Row(index.data(), fWidth, encoded.data());
      if (!Write(encoded.data(), n)) return;
    } else if (bits == 8) {
      std::fill(index.begin() + fWidth, index.end(), 0);
      if (!Write(index.data(), fRowLen)) return;
    } else {
      std::fill(packed.begin(), packed.end(), 0);
      // The left pixel takes the high nibble: indexes 3 and 10 make 0x3A. With an odd width the
      // last low nibble stays zero.
      for (int32_t x = 0; x < fWidth; ++x)
        packed[static_cast<size_t>(x >> 1)] |=
            static_cast<uint8_t>((index[static_cast<size_t>(x)] & 15) << ((x & 1) ? 0 : 4));
      if (!Write(packed.data(), fRowLen)) return;
    }
  }
  if (fRLE) {
    // The end-of-bitmap marker goes out before Run takes the end position, so the image size
    // counts it.
    const uint8_t eob[2] = {0, 1};
    Write(eob, 2);
  }
}

void TBMPWriter::WriteBilevel() {
  TRGB palette[2] = {{0, 0, 0}, {255, 255, 255}};
  if (fWork->PixelFormat() != kq1g) {
    // When KQTwoColours hands back bits, its two colours become the palette; otherwise the bitmap
    // is converted to kq1g and the palette stays black and white.
    TKQTwoColours two = KQTwoColours(fWork);
    std::unique_ptr<TKQBitmap> bilevel = std::move(two.Bits);
    if (bilevel) {
      palette[0] = two.Color1, palette[1] = two.Color2;
    } else {
      bilevel = std::make_unique<TKQBitmap>(fWidth, fHeight, kq1g);
      bilevel->CopyAndConvertFormat(fWork);
    }
    fCopy = std::move(bilevel);
    fWork = fCopy.get();
  }
  if (!WritePalette(palette, 2)) return;
  std::vector<uint8_t> buf(static_cast<size_t>(fRowLen), 0);
  const auto bytes = static_cast<size_t>((fWidth + 7) / 8);
  // Keeps the used high bits of the last byte: width 10 gives a shift of 6 and the mask 0xC0. The
  // outer % 8 turns a shift of 8 into 0, so width 16 gives 0xFF and keeps the whole byte.
  const uint8_t tailMask = static_cast<uint8_t>(0xFF << ((8 - fWidth % 8) % 8));
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    const uint8_t* row = BeginRow(y, true);
    if (!row) return;
    std::memcpy(buf.data(), row, bytes);
    buf[bytes - 1] &= tailMask;  // bits past the width stay clean
    if (!Write(buf.data(), fRowLen)) return;
  }
}

void TBMPWriter::WriteRGB() {
  std::vector<uint8_t> buf(static_cast<size_t>(fRowLen), 0);
  // kq24RGB rows already hold blue, green, red in the file's order, so they are copied whole; the
  // rest of buf stays zero as row padding.
  const auto bytes = static_cast<size_t>(fWidth) * 3;
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    const uint8_t* row = BeginRow(y, false);
    if (!row) return;
    std::memcpy(buf.data(), row, bytes);
    if (!Write(buf.data(), fRowLen)) return;
  }
}

void TBMPWriter::WriteRGBA() {
  std::vector<uint8_t> buf(static_cast<size_t>(fRowLen), 0);
  // The alpha is used only if it covers the whole image in kq8g; otherwise, or where a row of it
  // cannot be had, the pixels are written opaque with 255.
  const bool alphaFits = fAlpha && fAlpha->Width() >= fWidth && fAlpha->Height() >= fHeight &&
                         fAlpha->PixelFormat() == kq8g;
  for (int32_t y = fHeight - 1; y >= 0; --y) {
    const uint8_t* bytes = BeginRow(y, false);
    if (!bytes) return;
    const auto* px = reinterpret_cast<const TRGB*>(bytes);
    uint8_t* o = buf.data();
    for (int32_t x = 0; x < fWidth; ++x, o += 4) o[0] = px[x].b, o[1] = px[x].g, o[2] = px[x].r;
    const auto* a = alphaFits ? static_cast<const uint8_t*>(fAlpha->GetScanline(y)) : nullptr;
    o = buf.data();
    for (int32_t x = 0; x < fWidth; ++x, o += 4) o[3] = a ? a[x] : 255;
    if (!Write(buf.data(), fRowLen)) return;
  }
}

}  // namespace

// Takes one index per byte and answers the bytes written, end of line included. The end-of-bitmap
// marker is left to the caller, as it follows the last row only.
int32_t KQEncodeBMPRLE8Row(const uint8_t* Indexes, int32_t Count, uint8_t* Out) {
  return EncodeRLERow(Indexes, Count, Out, false);
}

int32_t KQEncodeBMPRLE4Row(const uint8_t* Indexes, int32_t Count, uint8_t* Out) {
  return EncodeRLERow(Indexes, Count, Out, true);
}

void KQEncodeBMP(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool SaveAlpha) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    TBMPWriter writer(Stream, Bitmap, IOParams, Progress, SaveAlpha, aborting);
    writer.Run();
  } catch (...) {
    // Exceptions end here: the caller learns of the failure through the abort flag.
    aborting = true;
  }
}

void KQWriteBMPStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress) {
  // With BMP_HandleTransparency off, the alpha is merged over white; with it on, it is kept for
  // the 32-bit path.
  KQEncodeBMP(Stream, Bitmap, IOParams, Progress, IOParams.BMP_HandleTransparency());
}
