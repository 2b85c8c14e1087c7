/*
 * Saves a bitmap as a raw dump and loads it back, through a memory block or a stream. The layout
 * is a signature, a version, the palette, the fixed fields, the padded rows, an alpha flag and,
 * when that is 1, the alpha rows and their Full byte. TWriter and TReader hide which of the two
 * ends is used. Loading first parses the header and checks the sizes against the data, and only
 * then changes the bitmap, so the order of fields in ReadHeader must match the saving code.
 */
#include "core/raw_dump.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/bit_helpers.h"
#include "core/bitmap.h"
#include "platform/stream.h"

namespace {

// Twelve characters without a terminator, so it is written and compared by length.
constexpr char kSignature[12] = {'T', 'K', 'Q', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
// An alpha channel keeps the default 32-bit row alignment.
constexpr int32_t kAlphaAlignment = 32;
// The library's bitmaps hold at most 256 palette entries.
constexpr int32_t kMaxPalette = 256;
// Rows are padded to at most this many bits.
constexpr int32_t kMaxAlignment = 1 << 16;

// ---------------------------------------------------------------- writing

class TWriter {
 public:
  // A buffer takes precedence over a stream. It must have room for the whole dump, KQCalcRAWSize
  // bytes, as only the write position is tracked.
  TWriter(uint8_t* buffer, TStream* stream) : fBuffer(buffer), fStream(stream) {}
  void Bytes(const void* p, int64_t n) {
    if (n <= 0) return;
    if (fBuffer) {
      std::memcpy(fBuffer, p, static_cast<size_t>(n));
      fBuffer += n;
    } else {
      fStream->WriteBuffer(p, n);
    }
  }
  template <typename T>
  void Value(T v) {
    Bytes(&v, sizeof v);  // the library runs on little-endian machines only
  }
  void Reserve(int64_t n) {
    if (fBuffer || !fStream) return;
    try {
      const int64_t want = fStream->Position() + n;
      if (fStream->Size() < want) fStream->SetSize(want);
    } catch (...) {
      // Enlarging ahead is an optimisation; the writes decide.
    }
  }

 private:
  uint8_t* fBuffer;
  TStream* fStream;
};

// Goes row by row through Scanline, so the file order is image row 0 first however the rows lie in
// memory. Padding bytes are written too.
void WriteRows(TWriter& w, TKQBitmap& b, bool reserve) {
  const int64_t rowLen = b.RowLen();
  const int32_t height = b.Height();
  if (reserve) w.Reserve(rowLen * height);
  for (int32_t r = 0; r < height; ++r) w.Bytes(b.Scanline(r), rowLen);
}

// ---------------------------------------------------------------- reading

struct THeader {
  int32_t version = 0;
  std::vector<TRGB> palette;
  int32_t width = 0, height = 0;
  uint8_t format = 0, full = 0;
  int32_t paletteUsed = 0;
  double black = 0, white = 0;
  int32_t offsets[4] = {0, 0, 0, 0};
  uint8_t enableOffsets = 0;
  int32_t contrast = 0, alignment = 0;
  int64_t rowLen = 0;  // 0 for an empty image
  // Zero only for an empty image, which is how the loader recognises one.
  int64_t rowsBytes = 0;
};

// Reads from a buffer or a stream, counting what is left when that is known.
class TReader {
 public:
  TReader(const uint8_t* buffer, int64_t size) : fBuffer(buffer), fLeft(size) {}
  explicit TReader(TStream* stream) : fStream(stream) {
    try {
      fLeft = stream->Size() - stream->Position();
      fKnown = fLeft >= 0;
    } catch (...) {
      fKnown = false;  // a stream that cannot tell its size is read as it comes
    }
  }
  bool Known() const { return fKnown; }
  int64_t Left() const { return fLeft; }

  bool Bytes(void* p, int64_t n) {
    if (n <= 0) return true;
    // Refused before anything is consumed, so fLeft never drops below zero.
    if (fKnown && n > fLeft) return false;
    if (fBuffer) {
      std::memcpy(p, fBuffer, static_cast<size_t>(n));
      fBuffer += n;
    } else if (fStream->Read(p, n) != n) {
      return false;
    }
    if (fKnown) fLeft -= n;
    return true;
  }
  template <typename T>
  bool Value(T& v) {
    return Bytes(&v, sizeof v);
  }
  // The byte `ahead` bytes past the current position, without moving.
  bool Peek(int64_t ahead, uint8_t& v) {
    // Without a known size there is no looking ahead; the loader then reads the rows into memory
    // instead.
    if (!fKnown || ahead < 0 || ahead >= fLeft) return false;
    if (fBuffer) {
      v = fBuffer[ahead];
      return true;
    }
    try {
      const int64_t here = fStream->Position();
      fStream->Seek(ahead, soCurrent);
      const bool ok = fStream->Read(&v, 1) == 1;
      // Puts the stream back where it was; fLeft needs no change because this read bypasses Bytes.
      fStream->SetPosition(here);
      return ok;
    } catch (...) {
      return false;
    }
  }

 private:
  const uint8_t* fBuffer = nullptr;
  TStream* fStream = nullptr;
  int64_t fLeft = 0;
  bool fKnown = true;
};

bool ReadHeader(TReader& r, THeader& h) {
  char sig[12];
  if (!r.Bytes(sig, 12) || std::memcmp(sig, kSignature, 12) != 0) return false;
  // The writer stores 0, but any version that is not negative is accepted.
  if (!r.Value(h.version) || h.version < 0) return false;
  int32_t n = 0;
  // Bounded before the resize, so a damaged count cannot ask for much memory.
  if (!r.Value(n) || n < 0 || n > kMaxPalette) return false;
  h.palette.resize(static_cast<size_t>(n));
  if (!r.Bytes(h.palette.data(), 3 * int64_t{n})) return false;
  // The && chain reads strictly left to right, which is the order of the fields in the dump, and
  // stops at the first one that is cut short.
  if (!(r.Value(h.width) && r.Value(h.height) && r.Value(h.format) && r.Value(h.full) &&
        r.Value(h.paletteUsed) && r.Value(h.black) && r.Value(h.white) && r.Value(h.offsets[0]) &&
        r.Value(h.offsets[1]) && r.Value(h.offsets[2]) && r.Value(h.offsets[3]) &&
        r.Value(h.enableOffsets) && r.Value(h.contrast) && r.Value(h.alignment)))
    return false;
  // Checked before the format is used as an index into KQPixelFormatBits below.
  if (h.format >= kKQPixelFormatCount || h.full > 1 || h.enableOffsets > 1) return false;
  // The alignment is in bits and must be whole bytes.
  if (h.alignment < 8 || h.alignment % 8 != 0 || h.alignment > kMaxAlignment) return false;
  if (h.width < 0 || h.height < 0) return false;
  // An empty bitmap writes a zero size and no rows; a dump with one zero
  // side, or pixels without a format, is damaged.
  if (h.width == 0 || h.height == 0 || h.format == kqnull) return h.width == 0 && h.height == 0;
  h.rowLen = KQRowLength(h.width, KQPixelFormatBits[h.format], h.alignment);
  // Two large sides can overflow the product, which would make the later size checks meaningless.
  if (h.rowLen <= 0 || __builtin_mul_overflow(h.rowLen, int64_t{h.height}, &h.rowsBytes))
    return false;
  return true;
}

// Reads Count bytes of a stream of unknown size in pieces, so memory grows
// only with data that is really there.
bool ReadSized(TReader& r, int64_t count, std::vector<uint8_t>& out) {
  constexpr int64_t kPiece = 1 << 20;
  out.clear();
  while (static_cast<int64_t>(out.size()) < count) {
    // A count of 2.5 MiB is read as 1, 1 and 0.5 MiB; a false count fails at the first piece that
    // is not there.
    const int64_t n = std::min(kPiece, count - static_cast<int64_t>(out.size()));
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n));
    if (!r.Bytes(out.data() + at, n)) return false;
  }
  return true;
}

// Alignment and format are missing here because the caller must set them before the pixels are
// allocated.
void ApplyHeader(TKQBitmap& b, const THeader& h) {
  for (size_t i = 0; i < h.palette.size(); ++i) b.SetPalette(static_cast<int32_t>(i), h.palette[i]);
  b.SetFull(h.full != 0);
  b.SetPaletteUsed(h.paletteUsed);
  b.SetBlackValue(h.black);
  b.SetWhiteValue(h.white);
  for (int i = 0; i < 4; ++i) b.SetChannelOffset(i, h.offsets[i]);
  b.SetEnableChannelOffset(h.enableOffsets != 0);
  b.SetContrast(h.contrast);
}

}  // namespace

int64_t KQCalcRAWSize(TKQBitmap& Bitmap) {
  // The 76 bytes are signature 12, version and palette count 8, width and height 8, format and
  // Full 2, palette used 4, black and white 16, offsets 16, their switch 1, contrast and alignment
  // 8, and the alpha flag 1.
  int64_t size = 3 * int64_t{Bitmap.PaletteLength()} + Bitmap.RowLen() * Bitmap.Height() + 76;
  // The extra byte is the alpha channel's Full flag after its rows.
  if (TKQBitmap* a = Bitmap.AlphaChannelOpt()) size += a->RowLen() * a->Height() + 1;
  return size;
}

void KQSaveRAWToBufferOrStream(TKQBitmap& Bitmap, void* Buffer, TStream* Stream,
                               bool StreamHasSize) {
  if (Buffer == nullptr && Stream == nullptr) return;
  TWriter w(static_cast<uint8_t*>(Buffer), Stream);
  w.Bytes(kSignature, 12);
  w.Value(int32_t{0});
  const int32_t n = Bitmap.PaletteLength();
  w.Value(n);
  if (n > 0) w.Bytes(Bitmap.PaletteBuffer(), 3 * int64_t{n});
  w.Value(Bitmap.Width());
  w.Value(Bitmap.Height());
  w.Value(static_cast<uint8_t>(Bitmap.PixelFormat()));
  w.Value(static_cast<uint8_t>(Bitmap.Full() ? 1 : 0));
  w.Value(Bitmap.PaletteUsed());
  w.Value(Bitmap.BlackValue());
  w.Value(Bitmap.WhiteValue());
  for (int i = 0; i < 4; ++i) w.Value(Bitmap.ChannelOffset(i));
  w.Value(static_cast<uint8_t>(Bitmap.EnableChannelOffset() ? 1 : 0));
  w.Value(Bitmap.Contrast());
  w.Value(Bitmap.BitAlignment());
  if (!Bitmap.IsEmpty()) WriteRows(w, Bitmap, StreamHasSize);
  TKQBitmap* alpha = Bitmap.AlphaChannelOpt();
  // Written for an empty bitmap as well, since the loader expects the flag in every dump.
  w.Value(static_cast<uint8_t>(alpha ? 1 : 0));
  if (alpha) {
    WriteRows(w, *alpha, StreamHasSize);
    w.Value(static_cast<uint8_t>(alpha->Full() ? 1 : 0));
  }
}

// Up to the size checks a false result leaves Bitmap as it was. Once allocation has begun, a
// failure can leave it changed.
bool KQLoadRAWFromBufferOrStream(TKQBitmap& Bitmap, const void* Buffer, int64_t BufferSize,
                                 TStream* Stream) {
  if (Buffer == nullptr && Stream == nullptr) return false;
  // A negative size counts as an empty buffer, which fails at the signature.
  TReader reader =
      Buffer ? TReader(static_cast<const uint8_t*>(Buffer), std::max<int64_t>(BufferSize, 0))
             : TReader(Stream);
  THeader h;
  try {
    if (!ReadHeader(reader, h)) return false;
  } catch (const EStreamError&) {
    return false;
  }
  const bool empty = h.rowsBytes == 0;
  const int64_t alphaRowLen = empty ? 0 : KQRowLength(h.width, 8, kAlphaAlignment);
  int64_t alphaBytes = 0;
  if (!empty && __builtin_mul_overflow(alphaRowLen, int64_t{h.height}, &alphaBytes)) return false;

  // Everything is checked against the data before the bitmap changes.
  std::vector<uint8_t> rows, alphaRows;
  uint8_t alphaFlag = 0, alphaFull = 0;
  try {
    if (reader.Known()) {
      // One byte is kept for the alpha flag: 100 bytes of rows need at least 101 left. Subtracting
      // on this side avoids overflow when rowsBytes is close to the largest value.
      if (h.rowsBytes > reader.Left() - 1) return false;
      if (!reader.Peek(h.rowsBytes, alphaFlag) || alphaFlag > 1) return false;
      // After the flag there must be room for the alpha rows and the Full byte. An empty image
      // cannot carry alpha.
      if (alphaFlag == 1 && (empty || alphaBytes + 1 > reader.Left() - 1 - h.rowsBytes))
        return false;
    } else {
      // The size is unknown, so the only way to check the data before touching the bitmap is to
      // read all of it now.
      if (!ReadSized(reader, h.rowsBytes, rows) || !reader.Value(alphaFlag) || alphaFlag > 1)
        return false;
      if (alphaFlag == 1 &&
          (empty || !ReadSized(reader, alphaBytes, alphaRows) || !reader.Value(alphaFull)))
        return false;
    }
  } catch (const EStreamError&) {
    return false;
  }

  if (empty) {
    Bitmap.FreeImage(true);
    Bitmap.SetBitAlignment(h.alignment);
    // No pixels to hold, but the dump's format: an allocation of nothing
    // keeps it (and fails, having nothing to make).
    (void)Bitmap.Allocate(0, 0, static_cast<TKQPixelFormat>(h.format));
    ApplyHeader(Bitmap, h);
    // The flag was only peeked at, so it is consumed here to leave the stream just after the dump.
    if (reader.Known()) reader.Value(alphaFlag);
    return true;
  }

  // Set before Allocate, because the row length depends on it.
  Bitmap.SetBitAlignment(h.alignment);
  if (!Bitmap.Allocate(h.width, h.height, static_cast<TKQPixelFormat>(h.format))) return false;
  // Each row is copied with the header's length, so the bitmap's own rows must be exactly that
  // long.
  if (Bitmap.RowLen() != h.rowLen) return false;
  ApplyHeader(Bitmap, h);
  try {
    for (int32_t r = 0; r < h.height; ++r) {
      void* dst = Bitmap.Scanline(r);
      // With a known size the rows go straight into the bitmap; otherwise they come from the copy
      // read above.
      if (reader.Known()) {
        if (!reader.Bytes(dst, h.rowLen)) return false;
      } else {
        std::memcpy(dst, rows.data() + r * h.rowLen, static_cast<size_t>(h.rowLen));
      }
    }
    // Peek did not move the position, so the flag is read again to reach the alpha rows.
    if (reader.Known() && !reader.Value(alphaFlag)) return false;
    if (alphaFlag == 0) {
      // Drops a channel left from the bitmap's earlier content.
      Bitmap.RemoveAlphaChannel();
      return true;
    }
    TKQBitmap* alpha = Bitmap.AlphaChannel();
    if (alpha == nullptr || alpha->RowLen() != alphaRowLen) return false;
    for (int32_t r = 0; r < h.height; ++r) {
      void* dst = alpha->Scanline(r);
      if (reader.Known()) {
        if (!reader.Bytes(dst, alphaRowLen)) return false;
      } else {
        std::memcpy(dst, alphaRows.data() + r * alphaRowLen, static_cast<size_t>(alphaRowLen));
      }
    }
    // For a stream of unknown size this byte was already read together with the alpha rows.
    if (reader.Known() && !reader.Value(alphaFull)) return false;
    alpha->SetFull(alphaFull != 0);
  } catch (const EStreamError&) {
    return false;
  }
  return true;
}
