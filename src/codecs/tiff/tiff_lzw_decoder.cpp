#include <cstring>
#include <new>

#include "codecs/tiff/tiff_lzw.h"

namespace {

constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirstFree = 258;
// Codes 0 to 4,096 have an entry; adding one more overflows the table.
constexpr int kTableSize = 4097;
// Room a single code may need: its string (each entry is one byte longer
// than one before it) and the bytes a short copy writes past it.
constexpr size_t kCodeRoom = kTableSize + 16;
// A block whose size nobody told: its padding ends the decoding first.
constexpr size_t kUnknownSize = SIZE_MAX / 2;

// Each byte of v with its bits in the other order (fill order 2).
inline uint64_t ReverseBitsInBytes(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ULL) | ((v & 0x5555555555555555ULL) << 1);
  v = ((v >> 2) & 0x3333333333333333ULL) | ((v & 0x3333333333333333ULL) << 2);
  return ((v >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((v & 0x0F0F0F0F0F0F0F0FULL) << 4);
}

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

}  // namespace

TKQTIFFLZWDecoder::TKQTIFFLZWDecoder(const uint8_t* Data, size_t Size, int32_t LineSize,
                                     int32_t FillOrder)
    : fData(Data),
      fSize(Size),
      fLineSize(LineSize > 0 ? size_t(LineSize) : 0),
      fReversed(FillOrder == 2) {}

void TKQTIFFLZWDecoder::Refill() {
  if (fSize - fAt >= 8) {
    // Whole bytes up to 56 or more bits at once.
    uint64_t v = LoadBigEndian64(fData + fAt);
    if (fReversed) v = ReverseBitsInBytes(v);
    fBits |= v >> fCount;
    fAt += (63 - fCount) >> 3;
    fCount |= 56;
    return;
  }
  // The block's last bytes, then zero bits: the same as the padding a
  // caller of the slot puts after a block.
  while (fCount <= 56) {
    uint64_t b = 0;
    if (fAt < fSize) b = fData[fAt++];
    if (fReversed) b = ReverseBitsInBytes(b) & 0xFF;
    fBits |= b << (56 - fCount);
    fCount += 8;
  }
}

void TKQTIFFLZWDecoder::Reserve() {
  const size_t need = fHead + fLineSize + kCodeRoom;
  if (need <= fBuf.size()) return;
  // Bytes before the row being handed out and before the strings of the
  // table go; what stays moves to the front.
  const size_t shift = fHead < fBase ? fHead : fBase;
  if (shift > 0) {
    std::memmove(fBuf.data(), fBuf.data() + shift, fPos - shift);
    fHead -= shift;
    fPos -= shift;
    fBase -= shift;
    fPrevOff -= shift;
    for (int c = kFirstFree; c < fNextFree; ++c) fOff[c] -= uint32_t(shift);
  }
  // Twice what is needed, so that moving the kept bytes stays rare.
  const size_t want = 2 * (fHead + fLineSize + kCodeRoom);
  if (fBuf.size() < want) fBuf.resize(want);
}

bool TKQTIFFLZWDecoder::DecodeRow() {
  if (fStarted) fHead += fLineSize;
  fStarted = true;
  Reserve();
  uint8_t* const buf = fBuf.data();
  const size_t end = fHead + fLineSize;
  // The bit reader lives in locals for the loop.
  uint64_t bits = fBits;
  int count = fCount;
  int width = fWidth;
  int nextFree = fNextFree;
  size_t pos = fPos;
  auto readCode = [&]() -> int {
    if (count < width) {
      fBits = bits, fCount = count;
      Refill();
      bits = fBits, count = fCount;
    }
    const int code = int(bits >> (64 - width));
    bits <<= width;
    count -= width;
    return code;
  };
  // A new string: the previous code's followed by the first byte written
  // after it. False when the table is full.
  auto add = [&]() -> bool {
    if (nextFree >= kTableSize) return false;
    fOff[nextFree] = uint32_t(fPrevOff);
    fLen[nextFree] = uint16_t(fPrevLen + 1);
    ++nextFree;
    if (nextFree == 511)
      width = 10;
    else if (nextFree == 1023)
      width = 11;
    else if (nextFree == 2047)
      width = 12;
    return nextFree < kTableSize;
  };
  bool ok = true;
  while (!fEnded && pos < end) {
    int code = readCode();
    if (code == kClear) {
      // Repeated clears are allowed; the padding cannot produce them.
      while (code == kClear) {
        nextFree = kFirstFree;
        width = 9;
        code = readCode();
      }
      if (code == kEnd) {
        fEnded = true;
        break;
      }
      if (code >= kFirstFree) {
        ok = false;
        break;
      }
      // No string before this one is asked for again.
      fBase = pos;
      fPrevOff = pos, fPrevLen = 1;
      buf[pos++] = uint8_t(code);
      fPrevious = code;
      continue;
    }
    if (code == kEnd) {
      fEnded = true;
      break;
    }
    if (fPrevious < 0) {
      // A block that does not open with a clear code: its first code is a
      // literal that adds no string, as after a clear.
      if (code > 255) {
        fEnded = true;
        break;
      }
      fPrevOff = pos, fPrevLen = 1;
      buf[pos++] = uint8_t(code);
      fPrevious = code;
      continue;
    }
    const size_t at = pos;
    size_t length;
    if (code < 256) {
      buf[pos] = uint8_t(code);
      length = 1;
    } else if (code < nextFree) {
      const uint8_t* from = buf + fOff[code];
      length = fLen[code];
      // The string lies wholly before pos; short ones go as two words,
      // read before anything is written.
      if (length <= 16) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + 8, 8);
        std::memcpy(buf + pos, &a, 8);
        std::memcpy(buf + pos + 8, &b, 8);
      } else {
        std::memcpy(buf + pos, from, length);
      }
    } else if (code == nextFree) {
      // The previous string and its own first byte; it ends where this
      // one begins.
      std::memcpy(buf + pos, buf + fPrevOff, fPrevLen);
      buf[pos + fPrevLen] = buf[fPrevOff];
      length = fPrevLen + 1;
    } else {
      fEnded = true;
      break;
    }
    pos += length;
    if (!add()) {
      ok = false;
      break;
    }
    fPrevOff = at, fPrevLen = length;
    fPrevious = code;
  }
  fBits = bits, fCount = count, fWidth = width, fNextFree = nextFree, fPos = pos;
  if (!ok) return false;
  // What an early end leaves of the row reads as 0, never as stale bytes.
  if (fPos < end) {
    std::memset(buf + fPos, 0, end - fPos);
    fPos = end;
  }
  // After the end no string is asked for: the bytes need not be kept.
  if (fEnded) fBase = fPrevOff = fPos;
  return true;
}

const uint8_t* TKQTIFFLZWDecoder::NextRow() {
  if (fFailed || fLineSize == 0) return nullptr;
  try {
    if (!DecodeRow()) fFailed = true;
  } catch (const std::bad_alloc&) {
    fFailed = true;
  }
  return fFailed ? nullptr : fBuf.data() + fHead;
}

std::vector<uint8_t> KQTIFFLZWPaddedBlock(const uint8_t* Data, size_t Size) {
  std::vector<uint8_t> block(Size + kKQTIFFLZWBlockPadding, 0);
  if (Size) std::memcpy(block.data(), Data, Size);
  return block;
}

uint8_t* KQTIFFLZWDecompress(uint8_t* CompBuf, int32_t LineSize, void*& Id, int32_t FillOrder) {
  auto* state = static_cast<TKQTIFFLZWDecoder*>(Id);
  if (state && !CompBuf) {
    delete state;
    Id = nullptr;
    return nullptr;
  }
  try {
    if (!state) {
      if (!CompBuf || LineSize <= 0) return nullptr;
      state = new TKQTIFFLZWDecoder(CompBuf, kUnknownSize, LineSize, FillOrder);
      Id = state;
    }
    return const_cast<uint8_t*>(state->NextRow());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool KQIsOwnTIFFLZWDecoder(const TTIFFLZWDecompFunc& Func) {
  using TPlain = uint8_t* (*)(uint8_t*, int32_t, void*&, int32_t);
  const TPlain* plain = Func.target<TPlain>();
  return plain && *plain == &KQTIFFLZWDecompress;
}
