#include <cstring>
#include <new>

#include "codecs/tiff/tiff_lzw.h"
#include "core/bit_helpers.h"

namespace {

constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirstFree = 258;
// Codes 0 to 4,096 have an entry; adding one more overflows the table.
constexpr int kTableSize = 4097;

// A string is its prefix code plus one byte; its bytes are written backwards
// from the end, so no entry needs storage of its own.
struct TEntry {
  uint16_t prefix;
  uint16_t length;
  uint8_t suffix;
  uint8_t first;
};

struct TLZWDecoder {
  const uint8_t* data = nullptr;
  int32_t lineSize = 0;
  bool reversed = false;
  uint64_t bitPos = 0;
  int width = 9;
  int nextFree = kFirstFree;
  int previous = -1;
  // Decoded bytes from the buffer's start; the first lineSize go out as the
  // row, the rest are carried to the next row.
  std::vector<uint8_t> buffer;
  size_t available = 0;
  bool ended = false;
  bool overflow = false;
  TEntry table[kTableSize];

  TLZWDecoder(const uint8_t* block, int32_t rowLength, int32_t fillOrder)
      : data(block), lineSize(rowLength), reversed(fillOrder == 2), buffer(size_t(rowLength) + 1) {
    for (int i = 0; i < 256; ++i) table[i] = {0, 1, uint8_t(i), uint8_t(i)};
  }

  int ReadCode() {
    const uint8_t* p = data + (bitPos >> 3);
    uint32_t window = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b = p[i];
      if (reversed) KQReverseBits8(b);
      window = window << 8 | b;
    }
    const int code = int((window << (bitPos & 7)) >> (32 - width));
    bitPos += uint64_t(width);
    return code;
  }

  void Output(int code) {
    const size_t length = table[code].length;
    // Grown in 1 KB steps: a string is at most 4,096 bytes.
    if (available + length > buffer.size()) buffer.resize(available + length + 1024);
    uint8_t* out = buffer.data() + available + length;
    for (int c = code;; c = table[c].prefix) {
      *--out = table[c].suffix;
      if (c < 256) break;
    }
    available += length;
  }

  // False when the table is full.
  bool Add(int prefix, uint8_t byte) {
    if (nextFree >= kTableSize) return false;
    table[nextFree] = {uint16_t(prefix), uint16_t(table[prefix].length + 1), byte,
                       table[prefix].first};
    ++nextFree;
    if (nextFree == 511)
      width = 10;
    else if (nextFree == 1023)
      width = 11;
    else if (nextFree == 2047)
      width = 12;
    return nextFree < kTableSize;
  }

  // False when the data is invalid.
  bool DecodeRow() {
    if (available > size_t(lineSize)) {
      std::memmove(buffer.data(), buffer.data() + lineSize, available - lineSize);
      available -= size_t(lineSize);
    } else {
      available = 0;
    }
    while (!ended && available < size_t(lineSize)) {
      int code = ReadCode();
      if (code == kClear) {
        // Repeated clears are allowed; the padding cannot produce them.
        while (code == kClear) {
          nextFree = kFirstFree;
          width = 9;
          code = ReadCode();
        }
        if (code == kEnd) {
          ended = true;
          break;
        }
        if (code >= kFirstFree) return false;
        Output(code);
        previous = code;
        continue;
      }
      if (code == kEnd) {
        ended = true;
        break;
      }
      if (previous < 0) {
        // A block that does not open with a clear code: its first code is a
        // literal that adds no string, as after a clear.
        if (code > 255) {
          ended = true;
          break;
        }
        Output(code);
        previous = code;
        continue;
      }
      if (code < nextFree) {
        Output(code);
        if (!Add(previous, table[code].first)) return false;
      } else if (code == nextFree) {
        if (!Add(previous, table[previous].first)) return false;
        Output(code);
      } else {
        ended = true;
        break;
      }
      previous = code;
    }
    // What an early end leaves of the row reads as 0, never as stale bytes.
    if (available < size_t(lineSize)) {
      std::memset(buffer.data() + available, 0, size_t(lineSize) - available);
      available = size_t(lineSize);
    }
    return true;
  }
};

}  // namespace

std::vector<uint8_t> KQTIFFLZWPaddedBlock(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> block(Size + kKQTIFFLZWBlockPadding, 0);
  if (Size) std::memcpy(block.data(), Data, Size);
  return block;
}

uint8_t* KQTIFFLZWDecompress(uint8_t* CompBuf, int32_t LineSize, void*& Id, int32_t FillOrder) {
  auto* state = static_cast<TLZWDecoder*>(Id);
  if (state && !CompBuf) {
    delete state;
    Id = nullptr;
    return nullptr;
  }
  try {
    if (!state) {
      if (!CompBuf || LineSize <= 0) return nullptr;
      state = new TLZWDecoder(CompBuf, LineSize, FillOrder);
      Id = state;
    }
    if (state->overflow || !state->DecodeRow()) {
      state->overflow = true;
      return nullptr;
    }
    return state->buffer.data();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
