// The TIFF writer: one page as a new classic little-endian file or
// appended to an existing one. The parameters and the bitmap are first
// reconciled into one consistent description (format, compression,
// photometric interpretation, samples), then the tags, the rows (through
// the strip writer) and the directory are written.

#include <algorithm>
#include <cstring>
#include <set>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_writer.h"
#include "convert/bilevel.h"
#include "convert/quantizer.h"
#include "core/bitmap.h"
#include "core/byte_routines.h"
#include "core/drawing_routines.h"
#include "core/icc_profile.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/annotations.h"
#include "io/iptc_info.h"
#include "io/maker_note.h"
#include "io/params.h"
#include "io/tiff_ifd.h"
#include "proc/point_ops.h"

namespace {

bool IsBilevelPI(TIOTIFFPhotometInterpret pi) {
  return pi == ioTIFF_WHITEISZERO || pi == ioTIFF_BLACKISZERO;
}

// Whether the alpha channel holds any pixel that is not fully opaque.
bool AlphaIsPartial(TKQBitmap* Bitmap) {
  TKQBitmap* a = Bitmap->AlphaChannelOpt();
  if (!a) return false;
  const int32_t w = std::min(a->Width(), Bitmap->Width());
  const int32_t h = std::min(a->Height(), Bitmap->Height());
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(a->Scanline(y));
    for (int32_t x = 0; x < w; ++x)
      if (row[x] != 255) return true;
  }
  return false;
}

// A kq24RGB copy of Source with its alpha channel.
std::unique_ptr<TKQBitmap> To24RGBCopy(TKQBitmap* Source) {
  auto copy = std::make_unique<TKQBitmap>(Source->Width(), Source->Height(), kq24RGB);
  copy->CopyAndConvertFormat(Source);
  if (TKQBitmap* a = Source->AlphaChannelOpt()) {
    auto alpha = std::make_unique<TKQBitmap>(a);
    [[maybe_unused]] TKQBitmap* none = copy->SetAlphaChannel(alpha.release());
  }
  return copy;
}

// The bitmap and the parameters settled into one description of the page.
struct TPagePlan {
  TKQBitmap* Work = nullptr;
  std::unique_ptr<TKQBitmap> Owned;
  void Replace(std::unique_ptr<TKQBitmap> b) {
    Owned = std::move(b);
    Work = Owned.get();
  }
};

void Reconcile(TKQBitmap* Bitmap, TIOParamsVals& P, TTIFFWriterContext& C, TPagePlan& Plan) {
  Plan.Work = Bitmap;
  // Formats whose rows have no TIFF form here, and every JPEG page, are
  // written from a kq24RGB working copy rather than left without pixels.
  const TIOTIFFCompression comp0 = P.TIFF_Compression();
  const bool jpeg = comp0 == ioTIFF_JPEG || comp0 == ioTIFF_OLDJPEG;
  const TKQPixelFormat f0 = Bitmap->PixelFormat();
  if (f0 == kq32RGB || f0 == kqCIELab || f0 == kq32f || (jpeg && f0 != kq24RGB))
    Plan.Replace(To24RGBCopy(Bitmap));
  TKQBitmap* b = Plan.Work;
  const TIOTIFFCompression comp1 = P.TIFF_Compression();
  const bool fax = comp1 == ioTIFF_CCITT1D || comp1 == ioTIFF_G3FAX1D || comp1 == ioTIFF_G3FAX2D ||
                   comp1 == ioTIFF_G4FAX;
  // Palette and grey pages have no place for transparency: a picture whose
  // alpha channel is not all opaque goes out as RGB with an alpha sample.
  const TKQPixelFormat fa = b->PixelFormat();
  if (!jpeg && !fax && (fa == kq8p || fa == kq8g || (fa == kq24RGB && P.SamplesPerPixel() <= 2)) &&
      AlphaIsPartial(b)) {
    if (fa != kq24RGB) Plan.Replace(To24RGBCopy(b));
    b = Plan.Work;
    P.SetSamplesPerPixel(3);
    P.SetBitsPerSample(8);
    P.SetTIFF_PhotometInterpret(ioTIFF_RGB);
    if (comp1 != ioTIFF_LZW && comp1 != ioTIFF_PACKBITS) P.SetTIFF_Compression(ioTIFF_UNCOMPRESSED);
  }
  const TKQPixelFormat f = b->PixelFormat();

  // One-sample formats are written as one sample of their own depth, unless
  // one bit was asked for: then they go the two-colour way below.
  const bool oneBit = P.SamplesPerPixel() == 1 && P.BitsPerSample() == 1;
  if ((f == kq8p || f == kq8g) && !oneBit) P.SetSamplesPerPixel(1), P.SetBitsPerSample(8);
  if (f == kq16g && !oneBit) P.SetSamplesPerPixel(1), P.SetBitsPerSample(16);
  if (jpeg) P.SetBitsPerSample(8);
  // Depths the rows cannot pack fall back to bytes.
  const int32_t bits0 = P.BitsPerSample();
  if (bits0 < 1 || (bits0 > 8 && bits0 != 16 && P.SamplesPerPixel() == 1)) P.SetBitsPerSample(8);

  auto samples = [&] { return P.SamplesPerPixel(); };
  auto bits = [&] { return P.BitsPerSample(); };
  auto pi = [&] { return P.TIFF_PhotometInterpret(); };

  if (f == kq1g && samples() == 1 && bits() == 1) P.SetTIFF_PhotometInterpret(ioTIFF_BLACKISZERO);
  // The colours of a picture asked for at one bit, found once for the
  // choice below and the rows themselves.
  TKQTwoColours two;
  bool counted = false;
  if (f != kq1g && samples() == 1 && bits() == 1) {
    two = KQTwoColours(b);
    counted = true;
    // One or two colours other than black and white keep them in a
    // two-entry palette; fax pages hold black and white only, and take the
    // darker colour as black (one colour: the nearer of the two).
    const bool palette = !fax && two.Count > 0 && !two.BlackAndWhite();
    P.SetTIFF_PhotometInterpret(palette ? ioTIFF_RGBPALETTE : ioTIFF_BLACKISZERO);
    if (palette) {
      C.NCol = 2;
      C.Palette = {two.Color1, two.Color2};
      Plan.Replace(std::move(two.Bits));
      if (const TIOTIFFCompression c = P.TIFF_Compression();
          c != ioTIFF_LZW && c != ioTIFF_PACKBITS && c != ioTIFF_ZIP)
        P.SetTIFF_Compression(ioTIFF_UNCOMPRESSED);
      return;
    }
  }
  if (f == kq24RGB && samples() <= 2 && bits() == 8 && !b->HasAlphaChannel()) {
    P.SetTIFF_PhotometInterpret(ioTIFF_RGBPALETTE);
    P.SetSamplesPerPixel(1);
  }
  if (f == kq24RGB && samples() <= 2 && bits() == 8 && b->HasAlphaChannel()) {
    P.SetTIFF_PhotometInterpret(ioTIFF_RGB);
    P.SetSamplesPerPixel(4);
    P.SetBitsPerSample(8);
    P.SetTIFF_Compression(ioTIFF_UNCOMPRESSED);
  }

  const bool bilevel = bits() == 1 && samples() == 1 && IsBilevelPI(pi());
  if (!bilevel && b->PixelFormat() == kq1g) {
    Plan.Replace(To24RGBCopy(b));
  } else if (bilevel && b->PixelFormat() != kq1g) {
    if (!counted) two = KQTwoColours(b);
    std::unique_ptr<TKQBitmap> bw = std::move(two.Bits);
    if (!bw) {
      // Three colours or more: dithered.
      bw = std::make_unique<TKQBitmap>(b->Width(), b->Height(), kq1g);
      bw->CopyAndConvertFormat(b);
    }
    Plan.Replace(std::move(bw));
  }
  b = Plan.Work;

  if (samples() == 1 && (bits() <= 8 || bits() == 16) &&
      (bits() > 1 || pi() == ioTIFF_RGBPALETTE)) {
    C.NCol = std::min(1 << std::min(bits(), 8), 256);
    C.Palette.assign(static_cast<size_t>(C.NCol), TRGB{});
    C.qt = std::make_unique<TKQQuantizer>(b, std::span<TRGB>(C.Palette), C.NCol);
    if (C.qt->GrayScale()) {
      P.SetTIFF_PhotometInterpret(ioTIFF_BLACKISZERO);
    } else {
      const TIOTIFFCompression c = P.TIFF_Compression();
      if (c != ioTIFF_LZW && c != ioTIFF_PACKBITS && c != ioTIFF_ZIP)
        P.SetTIFF_Compression(ioTIFF_UNCOMPRESSED);
      P.SetTIFF_PhotometInterpret(ioTIFF_RGBPALETTE);
      if (bits() == 16) P.SetBitsPerSample(8);
    }
  }
  if (pi() == ioTIFF_RGBPALETTE && samples() > 1) P.SetTIFF_PhotometInterpret(ioTIFF_RGB);
  if (b->PixelFormat() == kq48RGB) {
    P.SetSamplesPerPixel(3);
    P.SetBitsPerSample(16);
    P.SetTIFF_PhotometInterpret(ioTIFF_RGB);
  }
  if (bits() > 8 && samples() != 1) {
    P.SetSamplesPerPixel(3);
    P.SetBitsPerSample(8);
    P.SetTIFF_PhotometInterpret(ioTIFF_RGB);
  }
  if (IsBilevelPI(pi()) && bits() == 8 && samples() == 3) P.SetTIFF_PhotometInterpret(ioTIFF_RGB);
  if (pi() == ioTIFF_RGB && samples() == 1 && bits() == 1)
    P.SetTIFF_PhotometInterpret(ioTIFF_BLACKISZERO);
  if (pi() == ioTIFF_YCBCR && P.TIFF_Compression() != ioTIFF_JPEG)
    P.SetTIFF_PhotometInterpret(ioTIFF_RGB);
  if (pi() == ioTIFF_RGB && samples() > 3) P.SetSamplesPerPixel(3);
  if (b->PixelFormat() == kqCMYK) {
    P.SetSamplesPerPixel(4);
    P.SetBitsPerSample(8);
    P.SetTIFF_PhotometInterpret(ioTIFF_CMYK);
  }
  // Palette and grey rows of a kq24RGB bitmap are mapped through the
  // quantizer; without one they are written as RGB.
  if (b->PixelFormat() == kq24RGB && !C.qt &&
      (pi() == ioTIFF_RGBPALETTE || pi() == ioTIFF_BLACKISZERO))
    P.SetTIFF_PhotometInterpret(ioTIFF_RGB);
}

void SettleCompression(TIOParamsVals& P, TTIFFWriterContext& C, TPagePlan& Plan) {
  switch (P.TIFF_PhotometInterpret()) {
    case ioTIFF_WHITEISZERO:
    case ioTIFF_BLACKISZERO:
      C.Photomet = ioTIFF_BLACKISZERO;
      break;
    case ioTIFF_RGBPALETTE:
      C.Photomet = ioTIFF_RGBPALETTE;
      break;
    case ioTIFF_CMYK:
      C.Photomet = ioTIFF_CMYK;
      P.SetSamplesPerPixel(4);
      break;
    case ioTIFF_CIELAB:
      C.Photomet = ioTIFF_CIELAB;
      break;
    default:
      C.Photomet = ioTIFF_RGB;
  }
  C.T4Options = 0;
  bool fax = false;
  switch (P.TIFF_Compression()) {
    case ioTIFF_CCITT1D:
      C.Compression = kTIFFCompCCITT1D, fax = true;
      break;
    case ioTIFF_G3FAX1D:
      C.Compression = kTIFFCompCCITT3, fax = true;
      break;
    case ioTIFF_G3FAX2D:
      C.Compression = kTIFFCompCCITT3, C.T4Options = 1, fax = true;
      break;
    case ioTIFF_G4FAX:
      C.Compression = kTIFFCompCCITT4, fax = true;
      break;
    case ioTIFF_LZW:
      C.Compression = kTIFFCompLZW;
      C.Predictor = 2;
      C.LZWCompFunc = P.TIFF_LZWCompFunc();
      if (!C.LZWCompFunc) C.LZWCompFunc = GlobalSettings().DefTIFF_LZWCOMPFUNC();
      if (!C.LZWCompFunc) C.Compression = kTIFFCompNone, C.Predictor = 1;
      break;
    case ioTIFF_OLDJPEG:
    case ioTIFF_JPEG: {
      C.Compression = P.TIFF_Compression() == ioTIFF_JPEG ? kTIFFCompJPEG : kTIFFCompOldJPEG;
      C.jpegquality = P.TIFF_JPEGQuality();
      C.jpegcolorspace = P.TIFF_JPEGColorSpace();
      switch (C.jpegcolorspace) {
        case ioJPEG_GRAYLEV:
          C.Photomet = ioTIFF_BLACKISZERO;
          break;
        case ioJPEG_YCbCr:
          C.Photomet = ioTIFF_YCBCR;
          break;
        case ioJPEG_CMYK:
          C.Photomet = ioTIFF_CMYK;
          break;
        default:
          C.Photomet = ioTIFF_RGB;
          C.jpegcolorspace = ioJPEG_RGB;
      }
      break;
    }
    case ioTIFF_PACKBITS:
      C.Compression = kTIFFCompPackBits;
      break;
    case ioTIFF_ZIP:
    case ioTIFF_DEFLATE:
      C.Compression = kTIFFCompZip;
      break;
    default:
      C.Compression = kTIFFCompNone;
  }
  // Levels outside the three known ones go to the nearest.
  C.ZipLevel = std::clamp(P.TIFF_ZIPCompression(), 0, 2);
  C.FillOrder = P.TIFF_FillOrder();
  TKQBitmap* b = Plan.Work;
  // Only bilevel rows are fax coded; other rows keep the interpretation
  // they were settled with and go uncompressed.
  if (b->PixelFormat() != kq1g && fax) C.Compression = kTIFFCompNone, fax = false;
  if (fax) C.Photomet = ioTIFF_WHITEISZERO;

  const int32_t samples = P.SamplesPerPixel();
  const bool noPredictor = C.Photomet == ioTIFF_RGBPALETTE || C.Photomet == ioTIFF_BLACKISZERO ||
                           C.Photomet == ioTIFF_CIELAB;
  if (!(P.BitsPerSample() == 8 && (samples == 1 || samples == 3) && !noPredictor &&
        !b->HasAlphaChannel()))
    C.Predictor = 1;
  // Differencing is coded for kq24RGB rows only.
  if (b->PixelFormat() != kq24RGB && C.Predictor == 2) C.Predictor = 1;

  if (fax) {
    if (!Plan.Owned) Plan.Replace(std::make_unique<TKQBitmap>(b));
    KQInvertBitmap(Plan.Work);
  }

  const int32_t colours = C.Photomet == ioTIFF_CMYK ? 4 : 3;
  const bool colourRows = C.Photomet == ioTIFF_RGB || C.Photomet == ioTIFF_YCBCR ||
                          C.Photomet == ioTIFF_CIELAB || C.Photomet == ioTIFF_CMYK;
  const TKQPixelFormat f = Plan.Work->PixelFormat();
  // Only rows assembled from 8-bit colour samples carry the alpha sample.
  C.hasalpha = colourRows && colours >= 3 && (f == kq24RGB || f == kqCMYK) &&
               (C.Compression == kTIFFCompNone || C.Compression == kTIFFCompLZW ||
                C.Compression == kTIFFCompPackBits) &&
               AlphaIsPartial(Plan.Work);
  if (C.hasalpha) C.Predictor = 1;
}

void WriteBitsPerSample(TStream& S, TKQTIFFIFDWriter& W, TKQPixelFormat f,
                        const TTIFFWriterContext& C, int32_t bits, bool& Aborting) {
  std::vector<uint16_t> v;
  switch (f) {
    case kq1g:
      v = {1};
      break;
    case kq8p:
    case kq8g:
      v = {8};
      break;
    case kq16g:
      v = {16};
      break;
    case kq24RGB:
      if (C.Photomet == ioTIFF_BLACKISZERO || C.Photomet == ioTIFF_RGBPALETTE)
        v = {static_cast<uint16_t>(bits)};
      else if (C.Photomet == ioTIFF_CMYK)
        v = {8, 8, 8, 8};
      else
        v = {8, 8, 8};
      break;
    case kqCMYK:
      v = {8, 8, 8, 8};
      break;
    case kq48RGB:
      v = {16, 16, 16};
      break;
    default:
      return;
  }
  if (C.hasalpha) v.push_back(8);
  W.WriteMultiShort(S, kTIFFTagBitsPerSample, Aborting, v);
}

uint16_t PhotometricTag(TKQPixelFormat f, const TTIFFWriterContext& C) {
  if (f == kq1g && C.Photomet != ioTIFF_RGBPALETTE) return C.Photomet == ioTIFF_WHITEISZERO ? 0 : 1;
  switch (C.Photomet) {
    case ioTIFF_BLACKISZERO:
      return 1;
    case ioTIFF_RGBPALETTE:
      return 3;
    case ioTIFF_CMYK:
      return 5;
    case ioTIFF_YCBCR:
      return 6;
    case ioTIFF_CIELAB:
      return 8;
    default:
      return 2;
  }
}

uint16_t SamplesTag(TKQPixelFormat f, const TTIFFWriterContext& C) {
  uint16_t n;
  if (f == kq1g) return 1;
  switch (C.Photomet) {
    case ioTIFF_BLACKISZERO:
    case ioTIFF_RGBPALETTE:
      n = 1;
      break;
    case ioTIFF_CMYK:
      n = 4;
      break;
    default:
      n = 3;
  }
  return static_cast<uint16_t>(n + (C.hasalpha ? 1 : 0));
}

void WriteMetadataTags(TStream& S, TKQTIFFIFDWriter& W, TIOParamsVals& P, bool& Aborting) {
  // IPTC is declared in LONGs: the data is padded with zeros to fill the last one.
  std::vector<uint8_t> iptc = P.IPTC_Info().SaveToStandardBuffer(false);
  if (!iptc.empty()) {
    const int32_t longs = static_cast<int32_t>((iptc.size() + 3) / 4);
    iptc.resize(static_cast<size_t>(longs) * 4, 0);
    std::vector<uint32_t> words(static_cast<size_t>(longs));
    for (size_t k = 0; k < words.size(); ++k)
      words[k] = iptc[4 * k] | (iptc[4 * k + 1] << 8) | (iptc[4 * k + 2] << 16) |
                 (uint32_t(iptc[4 * k + 3]) << 24);
    if (longs == 1)
      W.AddTag(kTIFFTagIPTC, ttLong, 1, words[0]);
    else
      W.WriteMultiLongEx(S, kTIFFTagIPTC, Aborting, longs, words);
  }
  const std::string& xmp = P.XMP_Info();
  W.WriteArrayOfByte(S, kTIFFTagXMP, ttByte, std::vector<uint8_t>(xmp.begin(), xmp.end()),
                     Aborting);
  if (P.HasImagingAnnot())
    W.WriteArrayOfByte(S, kTIFFTagImagingAnnot, ttByte, P.ImagingAnnot().SaveToStandardBuffer(),
                       Aborting);
  W.WriteArrayOfByte(S, static_cast<uint16_t>(GlobalSettings().ObjectsTIFFTag()), ttByte,
                     P.PictrelAnnot().SaveToBuffer(), Aborting);
  if (P.HasInputICCProfile()) {
    const TKQICC& icc = P.InputICCProfile();
    if (icc.IsValid() && !icc.IsApplied() && !icc.Raw().empty())
      W.WriteArrayOfByte(S, kTIFFTagICCProfile, ttUndefined, icc.Raw(), Aborting);
  }
  W.WriteArrayOfByte(S, kTIFFTagPhotoshopResources, ttByte, P.TIFF_PhotoshopImageResources(),
                     Aborting);
  W.WriteArrayOfByte(S, kTIFFTagPhotoshopSourceData, ttUndefined, P.TIFF_PhotoshopImageSourceData(),
                     Aborting);
}

void WriteDescriptiveTags(TStream& S, TKQTIFFIFDWriter& W, TIOParamsVals& P, bool& Aborting) {
  W.WriteString(S, kTIFFTagImageDescription, P.TIFF_ImageDescription(), Aborting);
  W.WriteSingleRational(S, kTIFFTagXResolution, P.DpiX(), Aborting);
  W.WriteSingleRational(S, kTIFFTagYResolution, P.DpiY(), Aborting);
  W.WriteSingleShort(kTIFFTagResolutionUnit, 2);
}

void WriteU32At(TStream& S, int64_t Pos, uint32_t v, bool& Aborting) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  S.Seek(Pos, soBeginning);
  KQStreamWriteOrAbort(S, Aborting, b, 4);
}

bool ReadLE(TStream& S, int64_t Pos, int n, uint32_t& v) {
  uint8_t b[4] = {};
  if (S.Seek(Pos, soBeginning) != Pos || S.Read(b, n) != n) return false;
  v = b[0] | (b[1] << 8) | (n > 2 ? (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24) : 0);
  return true;
}

// The insertion point of an append: the link field to rewrite and the
// directory it points to now. False, with nothing changed, for a file that
// is no classic little-endian TIFF or whose chain loops or leaves the file.
bool FindInsertionPoint(TStream& S, int32_t Index, int64_t& P, uint32_t& L, int32_t& Pages) {
  uint32_t head = 0, ver = 0;
  if (!ReadLE(S, 0, 2, head) || head != 0x4949 || !ReadLE(S, 2, 2, ver) || ver != 42) return false;
  const int64_t size = S.Size();
  std::set<uint32_t> seen;
  int64_t link = 4;
  bool found = false;
  int32_t i = 0;
  for (;;) {
    uint32_t next;
    if (!ReadLE(S, link, 4, next)) return false;
    if (Index == i || (next == 0 && Index > i)) {
      if (!found) P = link, L = next;
      found = true;
    }
    if (next == 0) break;
    uint32_t n;
    if (next < 8 || !seen.insert(next).second || !ReadLE(S, next, 2, n)) return false;
    link = int64_t(next) + 2 + 12 * int64_t(n);
    if (link + 4 > size) return false;
    ++i;
  }
  Pages = i;
  return found;
}

void RelocateEntries(TStream& Target, TStream& Scratch, int64_t Base, int64_t Position,
                     int32_t Depth) {
  uint32_t n;
  if (Depth > 4 || !ReadLE(Target, Position, 2, n)) return;
  std::vector<uint8_t> e(size_t(n) * 12);
  if (Target.Read(e.data(), int64_t(e.size())) != int64_t(e.size())) return;
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t* p = &e[size_t(k) * 12];
    const uint16_t tag = uint16_t(p[0] | (p[1] << 8));
    const uint16_t type = uint16_t(p[2] | (p[3] << 8));
    uint32_t count, value;
    std::memcpy(&count, p + 4, 4);
    std::memcpy(&value, p + 8, 4);
    const int64_t bytes = int64_t(count) * KQTIFFTypeSize(type);
    if (tag == 37500 && bytes > 4) {
      TKQTagsHandlerRelocator(Scratch, value, Base, true).Relocate();
    }
    if (bytes < 5) {
      if (tag != kTIFFTagExifIFD && tag != kTIFFTagGPSIFD && tag != kTIFFTagInteropIFD) continue;
      const int64_t keep = Scratch.Position();
      RelocateEntries(Scratch, Scratch, Base, value, Depth + 1);
      Scratch.Seek(keep, soBeginning);
    }
    value += static_cast<uint32_t>(Base);
    std::memcpy(p + 8, &value, 4);
  }
  Target.Seek(Position + 2, soBeginning);
  Target.Write(e.data(), int64_t(e.size()));
}

// What a call writes: a page of a TIFF file; the parameters' tags alone in
// their stored form; or the thumbnail page of an EXIF block.
enum class TForm { Page, Metadata, EXIFThumbnail };

// The thumbnail of an EXIF block: old-style JPEG data, which EXIF readers
// find through the two interchange tags alone; a TIFF page's image and
// strip tags do not belong in that directory.
void WriteEXIFThumbnail(TStream& Out, TKQBitmap* b, TKQTIFFIFDWriter& W, TTIFFWriterContext& C,
                        TProgressRec& Progress) {
  bool& aborting = *Progress.Aborting;
  TMemoryStream jpeg;
  KQWriteTIFFJPEGStrip(jpeg, b, C, Progress);
  if (aborting) return;
  const int64_t at = KQWordAlignStream(Out, aborting);
  KQStreamWriteOrAbort(Out, aborting, jpeg.Memory(), jpeg.Size());
  W.WriteSingleShort(kTIFFTagCompression, kTIFFCompOldJPEG);
  W.WriteSingleLong(kTIFFTagJPEGInterchangeFormat, static_cast<uint32_t>(at));
  W.WriteSingleLong(kTIFFTagJPEGInterchangeFormatLength, static_cast<uint32_t>(jpeg.Size()));
}

int32_t EncodeTIFF(TStream& Out, bool Insert, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                   TProgressRec& Progress, TForm Form) {
  const bool TagsWithMetadata = Form == TForm::Metadata;
  if (Form == TForm::EXIFThumbnail) IOParams.SetTIFF_Compression(ioTIFF_OLDJPEG);
  bool& aborting = *Progress.Aborting;
  TTIFFWriterContext C;
  C.RefParams = &IOParams;
  TPagePlan plan;
  if (Bitmap && (Bitmap->Width() < 1 || Bitmap->Height() < 1)) {
    aborting = true;
    return 0;
  }
  if (Bitmap) {
    Reconcile(Bitmap, IOParams, C, plan);
    SettleCompression(IOParams, C, plan);
  }

  int32_t result = 1;
  int64_t link = 0;
  uint32_t next = 0;
  if (Insert) {
    int32_t pages = 0;
    if (IOParams.TIFF_ImageIndex() < 0 ||
        !FindInsertionPoint(Out, IOParams.TIFF_ImageIndex(), link, next, pages)) {
      aborting = true;
      return 0;
    }
    result = pages + 1;
    Out.Seek(0, soEnd);
  } else {
    const uint8_t zeros[8] = {};
    Out.Seek(0, soBeginning);
    KQStreamWriteOrAbort(Out, aborting, zeros, 8);
  }

  TKQTIFFIFDWriter W;
  TMemoryStream scratch;
  TStream& values = (!Bitmap && !Insert) ? static_cast<TStream&>(scratch) : Out;
  // The metadata form leaves out the page's own description and resolution:
  // its reader takes the first directory's tags as EXIF tags.
  if (Bitmap || !TagsWithMetadata) WriteDescriptiveTags(values, W, IOParams, aborting);

  if (Bitmap && Form == TForm::EXIFThumbnail) {
    TKQAccessGuard guard(plan.Work, TKQDataAccess{kqdRead});
    WriteEXIFThumbnail(Out, plan.Work, W, C, Progress);
  } else if (Bitmap) {
    TKQBitmap* b = plan.Work;
    const TKQPixelFormat f = b->PixelFormat();
    W.WriteSingleLong(kTIFFTagImageWidth, static_cast<uint32_t>(b->Width()));
    W.WriteSingleLong(kTIFFTagImageLength, static_cast<uint32_t>(b->Height()));
    C.BitsPerSample = IOParams.BitsPerSample();
    WriteBitsPerSample(Out, W, f, C, C.BitsPerSample, aborting);
    W.WriteSingleShort(kTIFFTagCompression, static_cast<uint16_t>(C.Compression));
    W.WriteSingleShort(kTIFFTagPhotometric, PhotometricTag(f, C));
    W.WriteString(Out, kTIFFTagDocumentName, IOParams.TIFF_DocumentName(), aborting);
    const bool fax = C.Compression >= kTIFFCompCCITT1D && C.Compression <= kTIFFCompCCITT4;
    if (fax) {
      W.WriteSingleShort(kTIFFTagFillOrder, static_cast<uint16_t>(C.FillOrder));
      W.WriteSingleShort(kTIFFTagPlanarConfig, 1);
      W.WriteSingleShort(327, 0);
    }
    {
      TKQAccessGuard guard(b, TKQDataAccess{kqdRead});
      if (C.Compression == kTIFFCompOldJPEG)
        KQWriteTIFFOldJPEG(Out, b, W, C, Progress);
      else
        KQWriteTIFFImageData(Out, b, W, C, Progress);
    }
    if (!aborting) {
      // The colours are not premultiplied: unassociated alpha.
      if (C.hasalpha) W.WriteSingleShort(kTIFFTagExtraSamples, 2);
      W.WriteSingleShort(kTIFFTagSamplesPerPixel, SamplesTag(f, C));
      if (C.Predictor == 2) W.WriteSingleShort(kTIFFTagPredictor, 2);
      W.WriteString(Out, kTIFFTagPageName, IOParams.TIFF_PageName(), aborting);
      if (IOParams.TIFF_XPos() != 0)
        W.WriteSingleRational(Out, kTIFFTagXPosition, IOParams.TIFF_XPos(), aborting);
      if (IOParams.TIFF_YPos() != 0)
        W.WriteSingleRational(Out, kTIFFTagYPosition, IOParams.TIFF_YPos(), aborting);
      // Each fax scheme has its own option tag; the other one's is no tag of this page.
      if (C.Compression == kTIFFCompCCITT3)
        W.WriteSingleLong(kTIFFTagT4Options, static_cast<uint32_t>(C.T4Options));
      if (C.Compression == kTIFFCompCCITT4) W.WriteSingleLong(kTIFFTagT6Options, 0);
      W.WriteSingleLong(kTIFFTagNewSubfileType,
                        static_cast<uint32_t>(IOParams.TIFF_NewSubfileType()));
      if (IOParams.TIFF_PageNumber() >= 0 || IOParams.TIFF_PageCount() >= 0)
        W.WriteMultiShort(Out, kTIFFTagPageNumber, aborting,
                          {static_cast<uint16_t>(IOParams.TIFF_PageNumber()),
                           static_cast<uint16_t>(IOParams.TIFF_PageCount())});
      WriteMetadataTags(Out, W, IOParams, aborting);
      if (C.Photomet == ioTIFF_RGBPALETTE && C.NCol > 0) {
        std::vector<uint16_t> map(static_cast<size_t>(3 * C.NCol));
        for (int32_t i = 0; i < C.NCol; ++i) {
          map[size_t(i)] = static_cast<uint16_t>(C.Palette[size_t(i)].r * 257);
          map[size_t(C.NCol + i)] = static_cast<uint16_t>(C.Palette[size_t(i)].g * 257);
          map[size_t(2 * C.NCol + i)] = static_cast<uint16_t>(C.Palette[size_t(i)].b * 257);
        }
        W.WriteMultiShort(Out, kTIFFTagColorMap, aborting, map);
      }
    }
  }
  if (!Bitmap && TagsWithMetadata) WriteMetadataTags(values, W, IOParams, aborting);
  if (!aborting && IOParams.EXIF_HasEXIFData())
    KQWriteTIFFEXIF(W, values, IOParams, aborting, Bitmap != nullptr, !TagsWithMetadata);
  if (aborting) return result;

  // The directory first; the link or header that makes it reachable only
  // after it was written whole, so a failed write never leaves a link to a
  // partial directory.
  const int64_t dir = W.WriteDirectory(Out, Insert ? next : 0, aborting);
  if (aborting) return result;
  if (!Bitmap && !Insert) {
    const int64_t base = dir + 2 + 12 * int64_t(W.Count()) + 4;
    KQRelocateTIFFIFD(Out, scratch, true, base, dir);
    Out.Seek(base, soBeginning);
    scratch.Seek(0, soBeginning);
    KQStreamWriteOrAbort(Out, aborting, scratch.Memory(), scratch.Size());
    if (aborting) return result;
  }
  // The caller finds the stream just after the page.
  const int64_t end = Out.Position();
  if (Insert) {
    WriteU32At(Out, link, static_cast<uint32_t>(dir), aborting);
  } else {
    const uint8_t head[4] = {'I', 'I', 42, 0};
    Out.Seek(0, soBeginning);
    KQStreamWriteOrAbort(Out, aborting, head, 4);
    WriteU32At(Out, 4, static_cast<uint32_t>(dir), aborting);
  }
  Out.Seek(end, soBeginning);
  return result;
}

}  // namespace

void KQRelocateTIFFIFD(TStream& Target, TStream& Scratch, bool /*LittleEndian*/, int64_t Base,
                       int64_t Position) {
  const int64_t keep = Target.Position();
  RelocateEntries(Target, Scratch, Base, Position, 0);
  Target.Seek(keep, soBeginning);
}

namespace {

int32_t GuardedEncode(TStream& Stream, bool Insert, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, TForm Form) {
  bool localAbort = false;
  if (!Progress.Aborting) Progress.Aborting = &localAbort;
  bool& aborting = *Progress.Aborting;
  int32_t result = 0;
  try {
    TKQTIFFOutStream out(Stream, Stream.Position(), aborting);
    result = EncodeTIFF(out, Insert, Bitmap, IOParams, Progress, Form);
  } catch (...) {
    // Library and stream errors fail the page like a short write.
    aborting = true;
  }
  if (Progress.Aborting == &localAbort) Progress.Aborting = nullptr;
  return result;
}

}  // namespace

int32_t KQEncodeTIFF(TStream& Stream, bool Insert, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress) {
  return GuardedEncode(Stream, Insert, Bitmap, IOParams, Progress, TForm::Page);
}

int32_t KQEncodeTIFFEXIFThumbnail(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                                  TProgressRec& Progress) {
  return GuardedEncode(Stream, true, Bitmap, IOParams, Progress, TForm::EXIFThumbnail);
}

void KQEncodeTIFFMetadata(TStream& Stream, TIOParamsVals& IOParams, TProgressRec& Progress) {
  GuardedEncode(Stream, false, nullptr, IOParams, Progress, TForm::Metadata);
}

void KQTIFFWriteStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress) {
  KQEncodeTIFF(Stream, false, Bitmap, IOParams, Progress);
}

int32_t KQTIFFInsertStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                           TProgressRec& Progress) {
  return KQEncodeTIFF(Stream, true, Bitmap, IOParams, Progress);
}
