// The TIFF reader's row decompression: one row of a block at a time from
// uncompressed, fax, LZW, Deflate or PackBits data, then samples below 8
// bits expanded and the horizontal predictor undone. No decoder reads past
// its block or past the inflated data; a row the data no longer covers
// reads as zero bytes.

#include <algorithm>
#include <cstring>

#include "codecs/tiff/ccitt.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_lzw.h"
#include "codecs/tiff/tiff_reader_rows.h"
#include "core/bit_helpers.h"
#include "core/compression_streams.h"

#if defined(__x86_64__)
#include "base/intrinsics.h"
#endif

TTIFFRowDecoder::TTIFFRowDecoder(const TTIFFReaderContext& Context, const uint8_t* Block,
                                 int64_t BlockSize, int64_t RowLength, int32_t Width, int32_t Rows)
    : fC(Context),
      fBlock(Block),
      fSize(BlockSize),
      fRowLength(RowLength),
      fWidth(Width),
      fRows(Rows) {
  // Room for the row and for its samples expanded to one byte each.
  const int64_t expanded =
      std::max<int64_t>(RowLength * 2, int64_t(Width) * Context.SamplesPerPixel);
  fRow.assign(static_cast<size_t>(expanded + 16), 0);
  if (Context.Compression >= kTIFFCompCCITT1D && Context.Compression <= kTIFFCompCCITT4)
    fReference.assign(static_cast<size_t>(RowLength + 8), 0xFF);
}

TTIFFRowDecoder::~TTIFFRowDecoder() {
  FreeSlotState();
}

void TTIFFRowDecoder::FreeSlotState() {
  // A decoder of the application's slot is the slot's to free.
  if (fLZWId && fC.LZWDecompFunc) {
    try {
      fC.LZWDecompFunc(nullptr, 0, fLZWId, fC.FillOrder);
    } catch (...) {
    }
  }
  fLZWId = nullptr;
}

void TTIFFRowDecoder::Restart(const uint8_t* Block, int64_t BlockSize, int32_t Rows) {
  FreeSlotState();
  fLZWBlock.clear();
  fBlock = Block;
  fSize = BlockSize;
  fRows = Rows;
  fReadPointer = 0;
  fBitPosition = 0;
  fInflatedDone = false;
  fInflated.clear();
  std::fill(fReference.begin(), fReference.end(), uint8_t(0xFF));
  if (fLZW) fLZW->Restart(Block, static_cast<size_t>(BlockSize));
}

TKQTIFFLZWDecoder* TTIFFRowDecoder::OwnLZW() {
  if (!fLZW && !fLZWId && KQIsOwnTIFFLZWDecoder(fC.LZWDecompFunc))
    fLZW = std::make_unique<TKQTIFFLZWDecoder>(fBlock, static_cast<size_t>(fSize),
                                               static_cast<int32_t>(fRowLength), fC.FillOrder);
  return fLZW.get();
}

const uint8_t* TTIFFRowDecoder::Prepared(int32_t RowIndex, bool& Failed, uint8_t* Into) {
  Failed = false;
  if (fC.Compression == kTIFFCompLZW && fC.BitsPerSample >= 8) {
    if (TKQTIFFLZWDecoder* lzw = OwnLZW()) {
      // Straight from the decoder's buffer to where the row goes, the
      // predictor undone on the way.
      const uint8_t* row = lzw->NextRow();
      if (!row) {
        Failed = true;
        return nullptr;
      }
      uint8_t* to = Into ? Into : fRow.data();
      const size_t rowLength = static_cast<size_t>(fRowLength);
      if (fC.Predictor != 2) {
        std::memcpy(to, row, rowLength);
        return to;
      }
      if (fC.UndoPredictor(row, to, fWidth, fPlanar, fRowLength)) return to;
      // Samples the predictor does not cover as the row's bytes: as below.
      std::memcpy(fRow.data(), row, rowLength);
      fC.UndoPredictor(fRow.data(), fWidth, fPlanar);
      return fRow.data();
    }
  }
  const uint8_t* row = Decompress(RowIndex, Failed);
  if (Failed) return nullptr;
  Expand(row);
  if (fC.Compression != kTIFFCompNone) fC.UndoPredictor(const_cast<uint8_t*>(row), fWidth, fPlanar);
  return row;
}

bool TTIFFRowDecoder::ReadPointerAtEnd() const {
  return fReadPointer >= fSize;
}

void TTIFFRowDecoder::PackBitsRow(uint8_t* Out) {
  const bool reverse = fC.FillOrder == 2;
  auto next = [&]() -> uint8_t {
    uint8_t b = fBlock[fReadPointer++];
    if (reverse) KQReverseBits8(b);
    return b;
  };
  int64_t filled = 0;
  while (filled < fRowLength && fReadPointer < fSize) {
    const int8_t n = static_cast<int8_t>(next());
    if (n >= 0) {
      for (int k = 0; k <= n && fReadPointer < fSize; ++k) {
        const uint8_t b = next();
        if (filled < fRowLength) Out[filled++] = b;
      }
    } else if (n != -128) {
      if (fReadPointer >= fSize) break;
      const uint8_t b = next();
      for (int k = 0; k < 1 - n; ++k)
        if (filled < fRowLength) Out[filled++] = b;
    }
  }
}

const uint8_t* TTIFFRowDecoder::Decompress(int32_t RowIndex, bool& Failed) {
  Failed = false;
  uint8_t* out = fRow.data();
  const size_t rowLength = static_cast<size_t>(fRowLength);
  switch (fC.Compression) {
    case kTIFFCompNone: {
      const int64_t avail = std::clamp<int64_t>(fSize - fReadPointer, 0, fRowLength);
      const bool inPlace = avail == fRowLength && fC.BitsPerSample >= 8;
      const uint8_t* src = fBlock + std::min(fReadPointer, fSize);
      fReadPointer += fRowLength;
      if (inPlace && !(fC.FillOrder == 2 && fC.BitsPerSample <= 8)) return src;
      std::memset(out, 0, rowLength);
      if (avail > 0) std::memcpy(out, src, static_cast<size_t>(avail));
      if (fC.FillOrder == 2 && fC.BitsPerSample <= 8)
        for (size_t k = 0; k < rowLength; ++k) KQReverseBits8(out[k]);
      return out;
    }
    case kTIFFCompCCITT1D: {
      const int64_t left = std::max<int64_t>(fSize - fReadPointer, 0);
      fReadPointer += KQCCITTDecodeMHRow(out, fBlock + std::min(fReadPointer, fSize), left,
                                         fC.FillOrder, fWidth);
      return out;
    }
    case kTIFFCompCCITT3:
      if (fC.T4Options & 1)
        fBitPosition = KQCCITTDecodeRow2D(out, fBlock, fSize, true, fC.FillOrder, fBitPosition,
                                          fReference.data(), fWidth);
      else
        fBitPosition = KQCCITTDecodeRow1D(out, fBlock, fSize, fC.FillOrder, fBitPosition, fWidth);
      return out;
    case kTIFFCompCCITT4:
      fBitPosition = KQCCITTDecodeRow2D(out, fBlock, fSize, (fC.T4Options & 4) != 0, fC.FillOrder,
                                        fBitPosition, fReference.data(), fWidth);
      return out;
    case kTIFFCompLZW: {
      const uint8_t* row = nullptr;
      if (TKQTIFFLZWDecoder* lzw = OwnLZW()) {
        row = lzw->NextRow();
      } else if (!fLZWId) {
        fLZWBlock = KQTIFFLZWPaddedBlock(fBlock, static_cast<size_t>(fSize));
        row = fC.LZWDecompFunc(fLZWBlock.data(), static_cast<int32_t>(fRowLength), fLZWId,
                               fC.FillOrder);
      } else {
        row = fC.LZWDecompFunc(fLZWBlock.data(), static_cast<int32_t>(fRowLength), fLZWId,
                               fC.FillOrder);
      }
      if (!row) {
        Failed = true;
        return nullptr;
      }
      std::memcpy(out, row, rowLength);
      return out;
    }
    case kTIFFCompDeflate:
    case kTIFFCompZip: {
      if (!fInflatedDone) {
        fInflatedDone = true;
        // Never more than the block's rows: a small block cannot grow past them.
        const int64_t cap = fRowLength * fRows;
        try {
          ZDecompressBuffer(fBlock, static_cast<int32_t>(std::min<int64_t>(fSize, INT32_MAX)),
                            fInflated, static_cast<int32_t>(std::min<int64_t>(cap, 1 << 24)), cap);
        } catch (...) {
          // Data that ends early: the rows it held are lost with it.
          fInflated.clear();
        }
      }
      const int64_t at = int64_t(RowIndex) * fRowLength;
      const int64_t avail =
          std::clamp<int64_t>(static_cast<int64_t>(fInflated.size()) - at, 0, fRowLength);
      std::memset(out, 0, rowLength);
      if (avail > 0) std::memcpy(out, fInflated.data() + at, static_cast<size_t>(avail));
      return out;
    }
    case kTIFFCompPackBits:
      PackBitsRow(out);
      return out;
    default:
      return out;
  }
}

void TTIFFRowDecoder::Expand(const uint8_t*& Row) {
  const int bps = fC.BitsPerSample;
  if (bps >= 8 || bps == 1) return;
  const bool ccitt = fC.Compression >= kTIFFCompCCITT1D && fC.Compression <= kTIFFCompCCITT4;
  if (ccitt) return;
  const int64_t samples = int64_t(fWidth) * (fPlanar ? 1 : fC.SamplesPerPixel);
  // Expanded into a second buffer: the row may lie in the block or in fRow.
  fExpanded.resize(static_cast<size_t>(std::max<int64_t>(samples, fRowLength * 2) + 16));
  uint8_t* out = fExpanded.data();
  if (bps == 4) {
    for (int64_t k = 0; k < fRowLength; ++k) {
      out[2 * k] = Row[k] >> 4;
      out[2 * k + 1] = Row[k] & 0x0F;
    }
  } else {
    int64_t bit = 0;
    const int mask = (1 << bps) - 1;
    for (int64_t k = 0; k < samples; ++k, bit += bps) {
      // Up to 7 bits may straddle two bytes.
      const int64_t byte = bit >> 3;
      const unsigned two = (Row[byte] << 8) | (byte + 1 < fRowLength ? Row[byte + 1] : 0);
      out[k] = static_cast<uint8_t>((two >> (16 - bps - (bit & 7))) & mask);
    }
  }
  if (fC.PhotometricInterpretation <= 1) {
    const int factor = bps == 4 ? 17 : bps == 2 ? 85 : bps == 7 ? 2 : 1;
    if (factor != 1)
      for (int64_t k = 0; k < samples; ++k) out[k] = static_cast<uint8_t>(out[k] * factor);
  }
  Row = out;
}

namespace {

#if defined(__x86_64__)
// The running sums of 3 or 4 channels of 8 bits, 16 bytes at a time: the
// sums within the vector by shifted adds, plus the last pixel's sums so far
// in every place. Answers the bytes done; To up to there holds the sums.
// Each vector is read before the one before it is written, so From may be
// To.
int64_t UndoPredictor8Vector(const uint8_t* From, uint8_t* To, int64_t N, int64_t Stride) {
  int64_t k = 0;
  if (N < 16) return 0;
  __m128i carry = _mm_setzero_si128();
  if (Stride == 4) {
    for (; k + 16 <= N; k += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + k));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
      x = _mm_add_epi8(x, carry);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(To + k), x);
      carry = _mm_shuffle_epi32(x, 0xFF);
    }
    return k;
  }
  // Three channels: five pixels a step; the 16th byte written is the next
  // step's first, written again there.
  const __m128i low3 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From));
  for (;;) {
    const bool more = k + 15 + 16 <= N;
    const __m128i next =
        more ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + k + 15)) : x;
    x = _mm_add_epi8(x, _mm_slli_si128(x, 3));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 6));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 12));
    // The step's last pixel in every place, kept apart from the carry's
    // chain.
    __m128i last = _mm_and_si128(_mm_srli_si128(x, 12), low3);
    last = _mm_or_si128(last, _mm_slli_si128(last, 3));
    last = _mm_or_si128(last, _mm_slli_si128(last, 6));
    last = _mm_or_si128(last, _mm_slli_si128(last, 12));
    // The byte after the last step stays as it was read: in place it is
    // still to be summed.
    const uint8_t after = From[k + 15];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + k), _mm_add_epi8(x, carry));
    carry = _mm_add_epi8(carry, last);
    k += 15;
    if (!more) {
      To[k] = after;
      break;
    }
    x = next;
  }
  return k;
}
#endif

// Horizontal differencing of N samples of 8 bits, Stride apart, undone
// from From into To (the same buffer or apart): a running sum per channel,
// kept in registers (or vectors) for the usual 1, 3 and 4 channels.
void UndoPredictor8(const uint8_t* From, uint8_t* To, int64_t N, int64_t Stride) {
  if (N <= 0) return;
#if defined(__x86_64__)
  if (Stride == 3 || Stride == 4) {
    const int64_t done = UndoPredictor8Vector(From, To, N, Stride);
    if (done > 0) {
      // The rest goes on from the sums written.
      uint8_t sums[4];
      for (int64_t c = 0; c < Stride; ++c) sums[c] = To[done - Stride + c];
      for (int64_t k = done; k < N; ++k) {
        uint8_t& sum = sums[(k - done) % Stride];
        To[k] = sum = static_cast<uint8_t>(sum + From[k]);
      }
      return;
    }
  }
#endif
  switch (Stride) {
    case 1: {
      uint8_t a = 0;
      for (int64_t k = 0; k < N; ++k) To[k] = a = static_cast<uint8_t>(a + From[k]);
      return;
    }
    case 3: {
      uint8_t a = 0, b = 0, c = 0;
      for (int64_t k = 0; k + 3 <= N; k += 3) {
        a = static_cast<uint8_t>(a + From[k]);
        b = static_cast<uint8_t>(b + From[k + 1]);
        c = static_cast<uint8_t>(c + From[k + 2]);
        To[k] = a, To[k + 1] = b, To[k + 2] = c;
      }
      return;
    }
    case 4: {
      uint8_t a = 0, b = 0, c = 0, d = 0;
      for (int64_t k = 0; k + 4 <= N; k += 4) {
        a = static_cast<uint8_t>(a + From[k]);
        b = static_cast<uint8_t>(b + From[k + 1]);
        c = static_cast<uint8_t>(c + From[k + 2]);
        d = static_cast<uint8_t>(d + From[k + 3]);
        To[k] = a, To[k + 1] = b, To[k + 2] = c, To[k + 3] = d;
      }
      return;
    }
    default:
      for (int64_t k = 0; k < Stride && k < N; ++k) To[k] = From[k];
      for (int64_t k = Stride; k < N; ++k) To[k] = static_cast<uint8_t>(From[k] + To[k - Stride]);
  }
}

// The same of 16-bit samples, words in the file's byte order, so that
// carries go to the right byte.
void UndoPredictor16(const uint8_t* From, uint8_t* To, int64_t N, int64_t Stride,
                     bool LittleEndian) {
  const int lo = LittleEndian ? 0 : 1, hi = 1 - lo;
  for (int64_t k = 0; k < Stride && k < N; ++k)
    To[2 * k] = From[2 * k], To[2 * k + 1] = From[2 * k + 1];
  for (int64_t k = Stride; k < N; ++k) {
    uint8_t* w = To + 2 * k;
    const uint8_t* f = From + 2 * k;
    const uint8_t* p = To + 2 * (k - Stride);
    const unsigned v = ((f[hi] << 8) | f[lo]) + ((p[hi] << 8) | p[lo]);
    w[lo] = static_cast<uint8_t>(v);
    w[hi] = static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace

void TTIFFReaderContext::UndoPredictor(uint8_t* Row, int32_t Width, bool SingleSample) const {
  if (Predictor != 2 || (Compression != kTIFFCompLZW && Compression != kTIFFCompDeflate &&
                         Compression != kTIFFCompZip))
    return;
  const int64_t stride = SingleSample ? 1 : SamplesPerPixel;
  const int64_t n = int64_t(Width) * stride;
  if (BitsPerSample == 8)
    UndoPredictor8(Row, Row, n, stride);
  else if (BitsPerSample == 16)
    UndoPredictor16(Row, Row, n, stride, LittleEndian);
}

bool TTIFFReaderContext::UndoPredictor(const uint8_t* From, uint8_t* To, int32_t Width,
                                       bool SingleSample, int64_t Bytes) const {
  if (Predictor != 2 || (Compression != kTIFFCompLZW && Compression != kTIFFCompDeflate &&
                         Compression != kTIFFCompZip))
    return false;
  if (BitsPerSample != 8 && BitsPerSample != 16) return false;
  const int64_t stride = SingleSample ? 1 : SamplesPerPixel;
  const int64_t n = int64_t(Width) * stride;
  if (n <= 0 || stride <= 0 || n * (BitsPerSample / 8) != Bytes) return false;
  if (BitsPerSample == 8)
    UndoPredictor8(From, To, n, stride);
  else
    UndoPredictor16(From, To, n, stride, LittleEndian);
  return true;
}
