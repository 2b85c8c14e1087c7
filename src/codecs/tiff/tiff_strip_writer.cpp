// The rows of a TIFF page: the strip plan, each pixel format's row turned
// into the samples the directory announces, the strip's coder (none, fax,
// LZW, PackBits, deflate, JPEG) and the strip tags.

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/tiff/ccitt.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_writer.h"
#include "convert/quantizer.h"
#include "core/bitmap.h"
#include "core/compression_streams.h"
#include "core/progress.h"
#include "core/streams.h"
#include "io/color_management.h"
#include "io/tiff_ifd.h"
#include "core/thread_pool.h"

// ---------------------------------------------------------------- output window

int64_t TKQTIFFOutStream::Read(void* Buffer, int64_t Count) {
  // Reads go on from the target's current position, which both streams share, so no base is
  // applied here; only Seek and Size translate between the two coordinate systems.
  return fTarget.Read(Buffer, Count);
}

// A target that throws is treated as having written nothing, so callers see failures through the
// byte count and the abort flag instead of an exception. Any short write sets the flag, and it is
// not cleared here.
int64_t TKQTIFFOutStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  int64_t n = 0;
  try {
    n = fTarget.Write(Buffer, Count);
  } catch (...) {
    n = 0;
  }
  if (n < Count) fAborting = true;
  return n;
}

// Positions are relative to fBase. Only an offset from the beginning needs the base added, since
// the other origins are already relative to a place in the target, but the result is always
// brought back. With a base of 1000, seeking to 20 from the beginning goes to 1020 in the target
// and answers 20.
int64_t TKQTIFFOutStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (Origin == soBeginning) Offset += fBase;
  return fTarget.Seek(Offset, Origin) - fBase;
}

int64_t TKQTIFFOutStream::Size() {
  return fTarget.Size() - fBase;
}

// ---------------------------------------------------------------- context

TTIFFWriterContext::TTIFFWriterContext() = default;
TTIFFWriterContext::~TTIFFWriterContext() = default;

// ---------------------------------------------------------------- PackBits

namespace {

// A PackBits literal is a head byte of n - 1 and then n bytes, so 5 bytes get the head 4. n must
// not exceed 128, since larger heads mean runs. An empty literal writes nothing, which lets the
// encoder call this without checking whether bytes are pending.
void WriteLiteral(const uint8_t* Data, int32_t n, TStream& Stream, bool& Aborting) {
  if (n <= 0) return;
  const uint8_t head = static_cast<uint8_t>(n - 1);
  KQStreamWriteOrAbort(Stream, Aborting, &head, 1);
  KQStreamWriteOrAbort(Stream, Aborting, Data, n);
}

}  // namespace

// Data[s..pos) are the literal bytes not yet written, and pos is where the next run is measured.
// The row AAAAABC gives the run FC 41 (1 - 5 = -4, then 'A') and the literal 01 42 43. Nothing is
// carried over, so each row is coded on its own.
void KQPackBitsEncodeRow(const uint8_t* Data, int32_t Len, TStream& Stream, bool& Aborting) {
  int32_t pos = 0, s = 0;
  while (pos < Len) {
    int32_t i = 1;
    while (pos + i < Len && Data[pos + i] == Data[pos] && i < 128) ++i;
    // Only runs of four or more leave the literal. Shorter repeats stay in it, because breaking a
    // literal costs a further head byte and would save little or nothing. The pending literal has
    // to go out before the run to keep the byte order.
    if (i > 3) {
      WriteLiteral(Data + s, pos - s, Stream, Aborting);
      // The run length is capped at 128, so the head lies between -3 and -127. The value -128,
      // which the row decoder skips as carrying no data, is never produced.
      const uint8_t run[2] = {static_cast<uint8_t>(1 - i), Data[pos]};
      KQStreamWriteOrAbort(Stream, Aborting, run, 2);
      pos += i;
      s = pos;
    } else if (pos - s == 128) {
      // 128 bytes are the most one head can announce. pos stays where it is, so the byte there
      // becomes the first of the next literal.
      WriteLiteral(Data + s, 128, Stream, Aborting);
      s = pos;
    } else {
      ++pos;
    }
  }
  WriteLiteral(Data + s, pos - s, Stream, Aborting);
}

// ---------------------------------------------------------------- strip plan

int32_t KQTIFFRowsPerStrip(int32_t Compression, int32_t Height, int64_t RowLen,
                           int32_t StripCount) {
  // Without this return a height of 0 would give the clamp below an upper bound under its lower
  // one, and then a division by zero.
  if (Height <= 0) return 1;
  // These compressions put the whole page into a single strip, whatever strip count was asked for.
  if (Compression == kTIFFCompJPEG || Compression == kTIFFCompZip ||
      Compression == kTIFFCompOldJPEG)
    return Height;
  int64_t planned = StripCount;
  // A count of 0 asks for a plan by size, about 512 KB of bitmap rows a strip. 1000 rows of 3000
  // bytes give 3000000 / 524288 = 5 strips of 200 rows.
  if (planned == 0) planned = std::max<int64_t>(int64_t(Height) * RowLen / 524288, 1);
  // More strips than rows would leave strips without rows.
  planned = std::clamp<int64_t>(planned, 1, Height);
  // The division rounds down, so the page can end up with more strips than planned: 10 rows in 4
  // planned strips give 2 rows a strip and therefore 5 strips. The result is at least 1, as
  // planned never exceeds Height.
  return static_cast<int32_t>(Height / planned);
}

// ---------------------------------------------------------------- rows

namespace {

// Packs the low Bits bits of each value, most significant bit first.
void PackBitsOfValues(const uint8_t* Values, int32_t Count, int32_t Bits, uint8_t* Out,
                      int64_t OutLen) {
  // The loop only sets bits, so the bytes must start at zero; this also leaves the padding after
  // the last value zero.
  std::memset(Out, 0, static_cast<size_t>(OutLen));
  const uint32_t mask = (1u << Bits) - 1;
  int64_t bit = 0;
  for (int32_t x = 0; x < Count; ++x, bit += Bits) {
    const uint32_t v = Values[x] & mask;
    for (int32_t b = Bits - 1; b >= 0; --b) {
      // Bit numbers count from the top bit of the first byte, so a value may straddle two bytes.
      // With 4 bits, the values 0xA and 0x3 become the byte 0xA3; with 3 bits, the third value
      // takes bits 6 to 8 and ends in the second byte.
      const int64_t at = bit + (Bits - 1 - b);
      if (v & (1u << b)) Out[at >> 3] |= static_cast<uint8_t>(0x80 >> (at & 7));
    }
  }
}

// Codes the rows of one strip after another into the same stream. Row is called for each row and
// Flush once after a strip's last row; the fax reference row and pending bits, the LZW handle and
// the zlib stream live from a strip's first row to its Flush. The stream, context and abort flag
// are held by reference and must outlive the coder.
class TStripCoder {
 public:
  // Threads: the threads a deflate strip may compress on.
  TStripCoder(TStream& Stream, TTIFFWriterContext& C, int32_t Width, int32_t Threads,
              bool& Aborting)
      : fStream(Stream), fC(C), fWidth(Width), fThreads(Threads), fAborting(Aborting) {}
  ~TStripCoder() {
    // A coder left open by an exception still releases its state.
    if (fLZW) {
      TStream* s = &fStream;
      fC.LZWCompFunc(nullptr, 0, s, fLZW);
    }
  }

  void Row(const uint8_t* Data, int32_t Len, bool Bilevel) {
    // A case that returns has coded the row itself; one that breaks leads to the plain write at
    // the end. The fax coders take the width in pixels, while the others take the row's length in
    // bytes.
    switch (fC.Compression) {
      case kTIFFCompCCITT1D:
        if (Bilevel) return KQCCITTEncodeMHRow(Data, fWidth, fStream, fC.FillOrder, fAborting);
        break;
      case kTIFFCompCCITT3:
        if (!Bilevel) break;
        if (fC.T4Options & 1)
          return KQCCITTEncodeRow2D(Data, fWidth, fStream, fC.FillOrder, fAborting, fRef, fBits,
                                    fByte);
        return KQCCITTEncodeRow1D(Data, fWidth, fStream, fC.FillOrder, fAborting, fBits, fByte);
      case kTIFFCompCCITT4:
        if (Bilevel)
          return KQCCITTEncodeG4Row(Data, fWidth, fStream, fC.FillOrder, fAborting, fRef, fBits,
                                    fByte);
        break;
      case kTIFFCompLZW: {
        TStream* s = &fStream;
        // The handle is null on a strip's first row and is passed again for the rows after it;
        // nothing in this class but this call can give it a value.
        fC.LZWCompFunc(const_cast<uint8_t*>(Data), Len, s, fLZW);
        return;
      }
      case kTIFFCompPackBits:
        return KQPackBitsEncodeRow(Data, Len, fStream, fAborting);
      case kTIFFCompZip:
        ZipRow(Data, Len);
        return;
      default:
        break;
    }
    KQStreamWriteOrAbort(fStream, fAborting, Data, Len);
  }

  // Ends the strip's code stream and resets the coder for the next strip.
  void Flush() {
    // A null row tells the fax and LZW coders to end their data. Compressions without a case here
    // keep nothing in this class between rows, so there is nothing to end.
    switch (fC.Compression) {
      case kTIFFCompCCITT3:
        if (fC.T4Options & 1)
          KQCCITTEncodeRow2D(nullptr, fWidth, fStream, fC.FillOrder, fAborting, fRef, fBits,
                             fByte);
        else
          KQCCITTEncodeRow1D(nullptr, fWidth, fStream, fC.FillOrder, fAborting, fBits, fByte);
        break;
      case kTIFFCompCCITT4:
        KQCCITTEncodeG4Row(nullptr, fWidth, fStream, fC.FillOrder, fAborting, fRef, fBits, fByte);
        break;
      case kTIFFCompLZW:
        if (fLZW) {
          TStream* s = &fStream;
          fC.LZWCompFunc(nullptr, 0, s, fLZW);
          // Cleared so that the next strip begins with a new state and the destructor does not end
          // this one a second time.
          fLZW = nullptr;
        }
        break;
      case kTIFFCompZip:
        FlushZip();
        break;
      default:
        break;
    }
    // Strips must decode independently, so neither the reference row nor leftover bits may reach
    // the next one.
    fRef.clear();
    fBits = 0;
    fByte = 0;
  }

 private:
  // The strip's rows go through one zlib stream as they come, compressed in
  // chunks on the thread pool: the strip is never held whole. Levels as
  // zlib's: fastest 1, default 6, best 9. The output window has already
  // set the abort flag when a write falls short.
  void ZipRow(const uint8_t* Data, int32_t Len) {
    // Made on a strip's first row, so each strip gets a zlib stream of its own. Levels out of
    // range are clamped: -1 compresses as 0 and 5 as 2.
    if (!fZip) {
      static constexpr TZCompressionLevel kLevels[] = {zcFastest, zcDefault, zcMax};
      fZip = std::make_unique<TZChunkedCompressionStream>(
          fStream, kLevels[std::clamp(fC.ZipLevel, 0, 2)], fThreads);
    }
    try {
      fZip->WriteBuffer(Data, Len);
    } catch (const EWriteError&) {
      // Only write errors become the abort flag; any other exception goes on to the caller.
      fAborting = true;
    }
  }

  void FlushZip() {
    if (!fZip) return;
    try {
      fZip->Finish();
    } catch (const EWriteError&) {
      fAborting = true;
    }
    // Dropped even after a failed Finish, so a later row would open a fresh stream and not
    // continue an ended one.
    fZip.reset();
  }

  TStream& fStream;
  TTIFFWriterContext& fC;
  int32_t fWidth;
  int32_t fThreads;
  bool& fAborting;
  std::vector<uint8_t> fRef;
  int32_t fBits = 0;
  uint8_t fByte = 0;
  void* fLZW = nullptr;
  std::unique_ptr<TZChunkedCompressionStream> fZip;
};

// Samples per pixel of the rows, as the directory announces them.
int32_t RowSamples(const TTIFFWriterContext& C, TKQPixelFormat Format) {
  int32_t p;
  switch (C.Photomet) {
    case ioTIFF_WHITEISZERO:
    case ioTIFF_BLACKISZERO:
    case ioTIFF_RGBPALETTE:
    case ioTIFF_TRANSPMASK:
      p = 1;
      break;
    case ioTIFF_CMYK:
      p = 4;
      break;
    default:
      p = 3;
  }
  // A 24-bit row is reduced to one sample a pixel only for palette and black-is-zero pages; under
  // the other one-sample photometrics it keeps its three colours.
  if (Format == kq24RGB && p < 3 && C.Photomet != ioTIFF_RGBPALETTE &&
      C.Photomet != ioTIFF_BLACKISZERO)
    p = 3;
  if (Format == kqCMYK) p = 4;
  // Alpha follows the colour samples, so a CMYK page with alpha has 5 samples a pixel.
  return p + (C.hasalpha ? 1 : 0);
}

// Bytes of one coded row.
int64_t RowBytes(const TTIFFWriterContext& C, TKQPixelFormat Format, int32_t W, int32_t P) {
  const int64_t w = W;
  const int32_t bits = C.BitsPerSample;
  switch (Format) {
    case kq1g:
      return (w + 7) / 8;
    case kq8p:
    case kq8g:
    case kq16g:
      // Depths other than 8 and 16 are packed and rounded up to whole bytes: 10 pixels of 4 bits
      // take (40 + 7) / 8 = 5 bytes.
      return bits == 16 ? 2 * w : bits == 8 ? w : (w * bits + 7) / 8;
    case kq24RGB:
      // Such a row holds one index a pixel, so its length follows the bit depth and not P.
      if (C.Photomet == ioTIFF_RGBPALETTE || C.Photomet == ioTIFF_BLACKISZERO)
        return bits == 16 ? 2 * w : bits == 8 ? w : (w * bits + 7) / 8;
      return w * P;
    case kqCMYK:
      return w * P;
    case kq48RGB:
      return 6 * w;
    default:
      return 0;
  }
}

// One row of the working bitmap as the samples written.
void AssembleRow(TKQBitmap* Bitmap, int32_t Row, TTIFFWriterContext& C, int32_t P, uint8_t* Out,
                 int64_t U, std::vector<uint8_t>& Scratch) {
  const int32_t W = Bitmap->Width();
  const auto* src = static_cast<const uint8_t*>(Bitmap->Scanline(Row));
  const uint8_t* alpha =
      C.hasalpha ? static_cast<const uint8_t*>(Bitmap->AlphaChannel()->Scanline(Row)) : nullptr;
  const int32_t bits = C.BitsPerSample;
  switch (Bitmap->PixelFormat()) {
    case kq1g:
      std::memcpy(Out, src, static_cast<size_t>(U));
      return;
    case kq8p:
    case kq8g:
    case kq16g:
      if (bits == 8 || bits == 16)
        std::memcpy(Out, src, static_cast<size_t>(U));
      else
        PackBitsOfValues(src, W, bits, Out, U);
      return;
    case kq24RGB: {
      const auto* rgb = reinterpret_cast<const TRGB*>(src);
      if (C.Photomet == ioTIFF_CMYK || C.Photomet == ioTIFF_CIELAB) {
        const int32_t n = C.Photomet == ioTIFF_CMYK ? 4 : 3;
        Scratch.resize(static_cast<size_t>(W) * n);
        KQConvertColor(src, kqcmsBGR, Scratch.data(),
                       C.Photomet == ioTIFF_CMYK ? kqcmsCMYK : kqcmsCIELab, W, *C.RefParams);
        // The converter's inks are inverted; the file stores plain ones.
        if (n == 4)
          for (uint8_t& v : Scratch) v = static_cast<uint8_t>(255 - v);
        // Pixels lie P bytes apart while the converter's output is packed n apart. With alpha P is
        // n + 1, and the spare byte takes the alpha value.
        for (int32_t x = 0; x < W; ++x) {
          std::memcpy(Out + size_t(x) * P, &Scratch[size_t(x) * n], static_cast<size_t>(n));
          if (alpha) Out[size_t(x) * P + n] = alpha[x];
        }
        return;
      }
      if (C.Photomet == ioTIFF_RGBPALETTE || C.Photomet == ioTIFF_BLACKISZERO) {
        Scratch.resize(static_cast<size_t>(W));
        // RGBIndex maps each colour to an index; a negative answer is written as entry 0.
        for (int32_t x = 0; x < W; ++x)
          Scratch[size_t(x)] = static_cast<uint8_t>(std::max(0, C.qt->RGBIndex(rgb[x])));
        if (bits == 8) {
          std::memcpy(Out, Scratch.data(), static_cast<size_t>(W));
        } else if (bits == 16) {
          for (int32_t x = 0; x < W; ++x) {
            // Multiplying by 257 repeats the byte in both halves, which spreads 0..255 over the
            // full 16 bits: 255 becomes 65535.
            const uint16_t v = static_cast<uint16_t>(Scratch[size_t(x)] * 257);
            Out[2 * x] = static_cast<uint8_t>(v);
            Out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          }
        } else {
          PackBitsOfValues(Scratch.data(), W, bits, Out, U);
        }
        return;
      }
      if (C.Predictor == 2) {
        uint8_t pr = 0, pg = 0, pb = 0;
        for (int32_t x = 0; x < W; ++x) {
          Out[3 * x] = static_cast<uint8_t>(rgb[x].r - pr);
          Out[3 * x + 1] = static_cast<uint8_t>(rgb[x].g - pg);
          Out[3 * x + 2] = static_cast<uint8_t>(rgb[x].b - pb);
          pr = rgb[x].r, pg = rgb[x].g, pb = rgb[x].b;
        }
        return;
      }
      for (int32_t x = 0; x < W; ++x) {
        uint8_t* o = Out + size_t(x) * P;
        o[0] = rgb[x].r, o[1] = rgb[x].g, o[2] = rgb[x].b;
        if (alpha) o[3] = alpha[x];
      }
      return;
    }
    case kqCMYK:
      for (int32_t x = 0; x < W; ++x) {
        uint8_t* o = Out + size_t(x) * P;
        // The bitmap's inks are inverted like the converter's, so they are turned round here as
        // well.
        for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>(255 - src[4 * x + k]);
        if (alpha) o[4] = alpha[x];
      }
      return;
    case kq48RGB:
      for (int32_t x = 0; x < 3 * W; ++x) {
        uint16_t v;
        // The sample is read in the machine's own order and written low byte first, so 0x1234 is
        // stored as 34 12 on any host. The loop counts samples, three a pixel.
        std::memcpy(&v, src + 2 * x, 2);
        Out[2 * x] = static_cast<uint8_t>(v);
        Out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      return;
    default:
      return;
  }
}

// Offsets and Counts run in parallel, one entry a strip, and must not be empty. A single strip has
// its values written as plain tags; several go through the array writer, which also needs the
// stream.
void AddStripTags(TStream& Stream, TKQTIFFIFDWriter& Writer, int32_t RowsPerStrip,
                  const std::vector<uint32_t>& Offsets, const std::vector<uint32_t>& Counts,
                  bool& Aborting) {
  Writer.WriteSingleLong(kTIFFTagRowsPerStrip, static_cast<uint32_t>(RowsPerStrip));
  const int32_t n = static_cast<int32_t>(Offsets.size());
  if (n == 1) {
    Writer.WriteSingleLong(kTIFFTagStripOffsets, Offsets[0]);
    Writer.WriteSingleLong(kTIFFTagStripByteCounts, Counts[0]);
  } else {
    Writer.WriteMultiLongEx(Stream, kTIFFTagStripOffsets, Aborting, n, Offsets);
    Writer.WriteMultiLongEx(Stream, kTIFFTagStripByteCounts, Aborting, n, Counts);
  }
}

// A position the 32-bit strip tables can hold; a larger one fails the page.
uint32_t Pos32(int64_t Pos, bool& Aborting) {
  // The limit is 4294967295. The 0 returned beyond it is only a placeholder, as the abort flag
  // already marks the page as failed.
  if (Pos < 0 || Pos > static_cast<int64_t>(UINT32_MAX)) {
    Aborting = true;
    return 0;
  }
  return static_cast<uint32_t>(Pos);
}

// The JPEG writer's parameters for an embedded stream: defaults but for
// quality and colour space.
void JPEGParams(TIOParamsVals& P, const TTIFFWriterContext& C) {
  P.SetJPEG_Quality(C.jpegquality);
  P.SetJPEG_ColorSpace(C.jpegcolorspace);
}

}  // namespace

void KQWriteTIFFJPEGStrip(TStream& Stream, TKQBitmap* Bitmap, TTIFFWriterContext& Context,
                          TProgressRec& Progress) {
  TIOParamsVals params(nullptr);
  JPEGParams(params, Context);
  // New-style JPEG pages hold inks as photometric 5 means them; old-style
  // pages keep the JPEG file's own convention, as their reader expects.
  KQEncodeJPEG(Stream, Bitmap, params, Progress, Context.Compression == kTIFFCompJPEG);
}

void KQWriteTIFFImageData(TStream& Stream, TKQBitmap* Bitmap, TKQTIFFIFDWriter& Writer,
                          TTIFFWriterContext& Context, TProgressRec& Progress) {
  // An alias of the progress record's flag: a cancel by the user, a failed write in the coder and
  // a position out of range all end the row loop through it.
  bool& aborting = *Progress.Aborting;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  std::vector<uint32_t> offsets, counts;

  // JPEG codes the whole bitmap as one stream, so there is one strip of H rows and the row coder
  // is not used.
  if (Context.Compression == kTIFFCompJPEG) {
    const int64_t start = Stream.Position();
    KQWriteTIFFJPEGStrip(Stream, Bitmap, Context, Progress);
    offsets.push_back(Pos32(start, aborting));
    counts.push_back(Pos32(Stream.Position() - start, aborting));
    AddStripTags(Stream, Writer, H, offsets, counts, aborting);
    return;
  }

  const TKQPixelFormat fmt = Bitmap->PixelFormat();
  const int32_t M = KQTIFFRowsPerStrip(Context.Compression, H, Bitmap->RowLen(),
                                       Context.RefParams->TIFF_StripCount());
  const int32_t P = RowSamples(Context, fmt);
  const int64_t U = RowBytes(Context, fmt, W, P);
  // One buffer serves every row and must hold both the coded length and P samples a pixel. Depths
  // below 8 would divide to 0 and are counted as one byte. 10 RGB pixels of 8 bits get 30 + 4
  // bytes.
  std::vector<uint8_t> row(static_cast<size_t>(
      std::max<int64_t>(U, int64_t(W) * P * std::max(1, Context.BitsPerSample / 8)) + 4));
  std::vector<uint8_t> scratch;
  const bool bilevel = fmt == kq1g;

  TKQProgressSteps reporter(Progress, kqprEveryStep);
  reporter.SetUnits(H);
  TStripCoder coder(Stream, Context, W, KQThreadsForImage(W, H), aborting);
  int64_t stripStart = Stream.Position();
  int32_t inStrip = 0;
  for (int32_t r = 0; r < H; ++r) {
    reporter.Step(r);
    AssembleRow(Bitmap, r, Context, P, row.data(), U, scratch);
    coder.Row(row.data(), static_cast<int32_t>(U), bilevel);
    ++inStrip;
    // An abort also counts as the last row, so the strip begun is still closed and entered in the
    // tables. With 10 rows and M = 4 the strips hold 4, 4 and 2 rows.
    const bool last = r == H - 1 || aborting;
    if (inStrip == M || last) {
      // Must come before the position is read: it writes the coder's pending bytes, which belong
      // to this strip's byte count.
      coder.Flush();
      const int64_t here = Stream.Position();
      offsets.push_back(Pos32(stripStart, aborting));
      counts.push_back(Pos32(here - stripStart, aborting));
      // Strips lie back to back, so the end of one is the start of the next.
      stripStart = here;
      inStrip = 0;
    }
    if (aborting) break;
  }
  // A bitmap without rows still gets one empty entry, which AddStripTags needs.
  if (offsets.empty()) offsets.push_back(0), counts.push_back(0);
  AddStripTags(Stream, Writer, M, offsets, counts, aborting);
}

void KQWriteTIFFOldJPEG(TStream& Stream, TKQBitmap* Bitmap, TKQTIFFIFDWriter& Writer,
                        TTIFFWriterContext& Context, TProgressRec& Progress) {
  bool& aborting = *Progress.Aborting;
  // The JPEG stream is built in memory first, because its bytes must be searched for the start of
  // scan before the strip tags can be written.
  TMemoryStream jpeg;
  KQWriteTIFFJPEGStrip(jpeg, Bitmap, Context, Progress);
  const int64_t size = jpeg.Size();
  const int64_t p0 = Stream.Position();
  KQStreamWriteOrAbort(Stream, aborting, jpeg.Memory(), size);
  // The first start of scan; a stream without one has its data start at 0.
  int64_t s = 0;
  const uint8_t* d = jpeg.Memory();
  // FF DA is the JPEG start-of-scan marker. The bound i + 1 < size keeps the second byte inside
  // the data, also for an empty stream.
  for (int64_t i = 0; i + 1 < size; ++i)
    if (d[i] == 0xFF && d[i + 1] == 0xDA) {
      s = i;
      break;
    }
  Writer.WriteSingleLong(kTIFFTagJPEGInterchangeFormatLength, Pos32(size, aborting));
  Writer.WriteSingleLong(kTIFFTagJPEGInterchangeFormat, Pos32(p0, aborting));
  Writer.WriteSingleLong(kTIFFTagRowsPerStrip, static_cast<uint32_t>(Bitmap->Height()));
  // The interchange tags describe the whole JPEG stream, the strip tags only its part from the
  // scan on. With p0 = 8, a size of 1000 and the marker at 600, the strip is 400 bytes at offset
  // 608, inside the same data.
  Writer.WriteSingleLong(kTIFFTagStripByteCounts, Pos32(size - s, aborting));
  Writer.WriteSingleLong(kTIFFTagStripOffsets, Pos32(p0 + s, aborting));
  Writer.WriteSingleShort(kTIFFTagJPEGProc, 1);
  Writer.WriteMultiShort(Stream, kTIFFTagYCbCrSubSampling, aborting, {2, 2});
}
