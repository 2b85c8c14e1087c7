// GIF LZW decoding: codes least significant bit first, widths from the
// minimum code size + 1 up to 12 bits. Strings are written straight into
// the index buffer in file order (back to front along their prefix chain);
// interlaced frames are put into display order afterwards.

#include <algorithm>
#include <cstring>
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

// Decodes into Out (Total bytes, file order). False for an invalid stream.
bool Decode(const std::vector<uint8_t>& data, int minSize, uint8_t* out, int64_t total) {
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t first[kMaxCodes];
  uint16_t length[kMaxCodes];
  const int clear = 1 << minSize;
  const int end = clear + 1;
  for (int c = 0; c < clear; ++c) {
    prefix[c] = 0;
    // Codes of a 9-bit minimum size stand for indexes beyond a byte: they read as 0.
    suffix[c] = first[c] = c < 256 ? static_cast<uint8_t>(c) : 0;
    length[c] = 1;
  }
  int width = minSize + 1;
  int limit = 1 << width;
  int next = end + 1;
  bool full = false;
  int prev = -1;
  int64_t pos = 0;
  TCodeReader reader(data);
  uint8_t stack[kMaxCodes];

  // Writes the string of code c at pos, dropping what lies beyond the frame.
  const auto emit = [&](int c) {
    const int len = length[c];
    if (pos + len <= total) {
      uint8_t* p = out + pos + len - 1;
      while (c >= clear) {
        *p-- = suffix[c];
        c = prefix[c];
      }
      *p = suffix[c];
    } else if (pos < total) {
      int n = 0;
      while (c >= clear && n < kMaxCodes - 1) {
        stack[n++] = suffix[c];
        c = prefix[c];
      }
      stack[n++] = suffix[c];
      for (int64_t q = pos; n > 0 && q < total; ++q) out[q] = stack[--n];
    }
    pos += len;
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
    const uint8_t head = known ? first[code] : first[prev];
    if (!full) {
      prefix[next] = static_cast<uint16_t>(prev);
      suffix[next] = head;
      first[next] = first[prev];
      length[next] = static_cast<uint16_t>(std::min<int>(length[prev] + 1, kMaxCodes));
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

void KQGIFLZWDecompress(TStream*& Stream, int32_t Height, int32_t Width, bool Interlaced,
                        uint8_t* FData) {
  if (!Stream) return;
  TStream& s = *Stream;
  const int64_t start = s.Position();
  uint8_t minSize = 0;
  if (s.Read(&minSize, 1) != 1) {
    s.Seek(start, soBeginning);
    return;
  }
  if (minSize < 2 || minSize > 9) {
    s.Seek(start, soBeginning);
    return;
  }
  const std::vector<uint8_t> data = ReadSubBlocks(s);
  const int64_t total = (Width > 0 && Height > 0 && FData) ? int64_t(Width) * Height : 0;
  if (!Decode(data, minSize, FData, total)) {
    s.Seek(start, soBeginning);
    return;
  }
  if (!Interlaced || total == 0 || Height < 2) return;
  // Rows arrived in pass order: move each to its display row.
  std::vector<uint8_t> fileOrder(FData, FData + total);
  std::vector<int32_t> rows(static_cast<size_t>(Height));
  KQGIFInterlaceOrder(Height, rows.data());
  const size_t w = static_cast<size_t>(Width);
  for (int32_t i = 0; i < Height; ++i)
    std::memcpy(FData + static_cast<size_t>(rows[static_cast<size_t>(i)]) * w,
                fileOrder.data() + static_cast<size_t>(i) * w, w);
}
