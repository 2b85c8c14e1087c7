// GIF LZW decoding: codes least significant bit first, widths from the
// minimum code size + 1 up to 12 bits. Strings are written back to front
// along their prefix chain into a window of a few rows; each row is handed
// over (to its display row) as soon as it is complete, so no frame-sized
// buffer is needed between the code stream and the bitmap.

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "codecs/gif/gif_lzw.h"
#include "platform/stream.h"

namespace {

constexpr int kMaxCodes = 4096;

// The frame's data sub-blocks gathered into one buffer; the stream ends up
// after the zero block (or at its end when the data is cut short).
std::vector<uint8_t> ReadSubBlocks(TStream& s) {
  std::vector<uint8_t> data;
  // The data cannot be longer than what the stream still holds.
  const int64_t remaining = s.Size() - s.Position();
  if (remaining > 0) data.reserve(static_cast<size_t>(remaining));
  for (;;) {
    uint8_t n = 0;
    if (s.Read(&n, 1) != 1 || n == 0) break;
    const size_t at = data.size();
    data.resize(at + n);
    const int64_t got = s.Read(data.data() + at, n);
    if (got < n) {
      data.resize(at + static_cast<size_t>(std::max<int64_t>(got, 0)));
      break;
    }
  }
  return data;
}

class TCodeReader {
 public:
  explicit TCodeReader(const std::vector<uint8_t>& d) : fData(d) {}
  // False when fewer than Width bits remain.
  bool Next(int width, int& code) {
    while (fBits < width) {
      if (fPos >= fData.size()) return false;
      fAcc |= uint32_t(fData[fPos++]) << fBits;
      fBits += 8;
    }
    code = static_cast<int>(fAcc & ((1u << width) - 1));
    fAcc >>= width;
    fBits -= width;
    return true;
  }
  // Whole bytes not read yet.
  bool DataRemains() const { return fPos < fData.size(); }

 private:
  const std::vector<uint8_t>& fData;
  size_t fPos = 0;
  uint32_t fAcc = 0;
  int fBits = 0;
};

// The rows of the frame as the strings fill them: a band of whole rows and
// room for the longest string after it. Rows go to Sink in file order as
// they complete; bytes past the frame's last row are dropped.
class TRowWindow {
 public:
  TRowWindow(int32_t Width, int32_t Height, bool Interlaced, const TKQGIFRowSink& Sink)
      : fWidth(Width > 0 && Height > 0 ? Width : 0),
        fHeight(Width > 0 && Height > 0 ? Height : 0),
        fSink(Sink) {
    if (fHeight == 0) return;
    // A band of at most the frame, and room for the longest string after it
    // but never past the frame's end (Room keeps every string within it): a
    // small picture takes a small window.
    fBand = static_cast<int64_t>(std::min(std::max<int32_t>(1, kBandBytes / fWidth), fHeight)) *
            fWidth;
    fBuf.resize(static_cast<size_t>(std::min(fBand + kMaxCodes, Total())));
    if (Interlaced && fHeight >= 2) {
      fOrder.resize(static_cast<size_t>(fHeight));
      KQGIFInterlaceOrder(fHeight, fOrder.data());
    }
  }

  // Room for Len bytes at the write position, or null when the frame ends
  // before them (Tail then takes what still fits).
  uint8_t* Room(int Len) {
    return fRow * fWidth + fPos + Len <= Total() ? fBuf.data() + fPos : nullptr;
  }
  // Bytes the frame still takes.
  int64_t Left() const { return Total() - fRow * fWidth - fPos; }
  void Advance(int64_t Len) {
    fPos += Len;
    if (fPos >= fBand || Left() == 0) Flush();
  }
  // After the last code: the rows not reached yet go out as zeros.
  void Finish() {
    if (fHeight == 0) return;
    Flush();
    while (fRow < fHeight) {
      std::memset(fBuf.data() + fPos, 0, static_cast<size_t>(fWidth - fPos));
      fPos = fWidth;
      Flush();
    }
  }

 private:
  static constexpr int32_t kBandBytes = 1 << 16;
  int64_t Total() const { return static_cast<int64_t>(fWidth) * fHeight; }
  void Flush() {
    const int64_t rows = fPos / fWidth;
    for (int64_t i = 0; i < rows; ++i, ++fRow)
      fSink(fOrder.empty() ? fRow : fOrder[static_cast<size_t>(fRow)],
            fBuf.data() + i * fWidth);
    const int64_t done = rows * fWidth;
    if (done > 0 && fPos > done)
      std::memmove(fBuf.data(), fBuf.data() + done, static_cast<size_t>(fPos - done));
    fPos -= done;
  }

  int32_t fWidth, fHeight;
  const TKQGIFRowSink& fSink;
  int64_t fBand = 0;
  std::vector<uint8_t> fBuf;
  std::vector<int32_t> fOrder;
  int32_t fRow = 0;   // rows handed over
  int64_t fPos = 0;   // bytes of the next rows in the window
};

// Decodes into Rows. False for an invalid stream.
bool Decode(const std::vector<uint8_t>& data, int minSize, TRowWindow& rows) {
  // One entry per code, its fields side by side: a small picture's codes
  // lie in the table's first page instead of the first page of four tables.
  struct TEntry {
    uint16_t prefix, length;
    uint8_t suffix, first;
  };
  TEntry table[kMaxCodes];
  const int clear = 1 << minSize;
  const int end = clear + 1;
  for (int c = 0; c < clear; ++c) {
    // Codes of a 9-bit minimum size stand for indexes beyond a byte: they read as 0.
    const uint8_t index = c < 256 ? static_cast<uint8_t>(c) : 0;
    table[c] = {0, 1, index, index};
  }
  int width = minSize + 1;
  int limit = 1 << width;
  int next = end + 1;
  bool full = false;
  int prev = -1;
  TCodeReader reader(data);
  uint8_t stack[kMaxCodes];

  // Writes the string of code c, dropping what lies beyond the frame.
  const auto emit = [&](int c) {
    const int len = table[c].length;
    if (uint8_t* out = rows.Room(len)) {
      uint8_t* p = out + len - 1;
      while (c >= clear) {
        *p-- = table[c].suffix;
        c = table[c].prefix;
      }
      *p = table[c].suffix;
      rows.Advance(len);
    } else if (const int64_t left = rows.Left(); left > 0) {
      int n = 0;
      while (c >= clear && n < kMaxCodes - 1) {
        stack[n++] = table[c].suffix;
        c = table[c].prefix;
      }
      stack[n++] = table[c].suffix;
      uint8_t* out = rows.Room(static_cast<int>(left));
      for (int64_t q = 0; n > 0 && q < left; ++q) out[q] = stack[--n];
      rows.Advance(left);
    }
  };

  int code;
  while (reader.Next(width, code)) {
    if (code == end) return true;
    if (code == clear) {
      width = minSize + 1;
      limit = 1 << width;
      next = end + 1;
      full = false;
      do {
        if (!reader.Next(width, code)) return true;
      } while (code == clear);
      if (code == end) return !reader.DataRemains();
      if (code >= next) code = 0;
      emit(code);
      prev = code;
      continue;
    }
    if (prev < 0) {
      // Data that does not begin with a clear code starts as if it had.
      if (code >= next) return false;
      emit(code);
      prev = code;
      continue;
    }
    if (code > next || (code == next && full)) return false;
    const bool known = code < next;
    const uint8_t head = known ? table[code].first : table[prev].first;
    if (!full) {
      table[next].prefix = static_cast<uint16_t>(prev);
      table[next].suffix = head;
      table[next].first = table[prev].first;
      table[next].length = static_cast<uint16_t>(std::min<int>(table[prev].length + 1, kMaxCodes));
      ++next;
      if (next >= limit) {
        if (width < 12) {
          ++width;
          limit <<= 1;
        } else {
          // The table stays as it is until a clear code; ordinary codes
          // meanwhile (a deferred clear) keep using it.
          full = true;
        }
      }
    }
    emit(code);
    prev = code;
  }
  return true;
}

}  // namespace

void KQGIFInterlaceOrder(int32_t Height, int32_t* Out) {
  static constexpr int32_t kStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  int32_t i = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t y = kStart[pass]; y < Height; y += kStep[pass]) Out[i++] = y;
}

bool KQGIFLZWDecompressRows(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced,
                            const TKQGIFRowSink& Row) {
  const int64_t start = Stream.Position();
  uint8_t minSize = 0;
  if (Stream.Read(&minSize, 1) != 1 || minSize < 2 || minSize > 9) {
    Stream.Seek(start, soBeginning);
    return false;
  }
  const std::vector<uint8_t> data = ReadSubBlocks(Stream);
  TRowWindow rows(Width, Height, Interlaced, Row);
  if (!Decode(data, minSize, rows)) {
    Stream.Seek(start, soBeginning);
    return false;
  }
  rows.Finish();
  return true;
}

void KQGIFLZWDecompress(TStream*& Stream, int32_t Height, int32_t Width, bool Interlaced,
                        uint8_t* FData) {
  if (!Stream) return;
  const bool frame = Width > 0 && Height > 0 && FData;
  const size_t w = frame ? static_cast<size_t>(Width) : 0;
  KQGIFLZWDecompressRows(*Stream, frame ? Height : 0, frame ? Width : 0, Interlaced,
                         [&](int32_t y, const uint8_t* indexes) {
                           std::memcpy(FData + static_cast<size_t>(y) * w, indexes, w);
                         });
}
