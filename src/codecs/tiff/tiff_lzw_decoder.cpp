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
// The decoded bytes begin after the single bytes 0 to 255 and the bytes a
// short copy of the last of them reads past it.
constexpr size_t kDataStart = 256 + 16;
// Whether the next code adds a string: not after the block's start or a
// clear code (fFresh).
constexpr uint8_t kNotFresh = 0, kAtStart = 1, kAfterClear = 2;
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

// 16 bytes from From to To, all read before any is written (the two may
// overlap when a short string lies just before where it goes).
inline void Copy16(uint8_t* To, const uint8_t* From) {
  uint8_t t[16];
  std::memcpy(t, From, 16);
  std::memcpy(To, t, 16);
}

}  // namespace

TKQTIFFLZWDecoder::TKQTIFFLZWDecoder(const uint8_t* Data, size_t Size, int32_t LineSize,
                                     int32_t FillOrder)
    : fData(Data),
      fSize(Size),
      fLineSize(LineSize > 0 ? size_t(LineSize) : 0),
      fReversed(FillOrder == 2) {
  for (uint32_t c = 0; c < 256; ++c) fTable[c] = TEntry{c, 1};
  fBase = fHead = fPos = fPrevOff = kDataStart;
}

void TKQTIFFLZWDecoder::Restart(const uint8_t* Data, size_t Size) {
  fData = Data;
  fSize = Size;
  fAt = 0;
  fBits = 0;
  fCount = 0;
  fWidth = 9;
  fNextFree = kFirstFree;
  fFresh = kAtStart;
  fBase = fHead = fPos = fPrevOff = kDataStart;
  fPrevLen = 0;
  fStarted = fEnded = fFailed = false;
}

void TKQTIFFLZWDecoder::Reserve() {
  if (fBuf.empty()) {
    fBuf.resize(kDataStart + 2 * (fLineSize + kCodeRoom));
    for (int c = 0; c < 256; ++c) fBuf[size_t(c)] = uint8_t(c);
  }
  const size_t need = fHead + fLineSize + kCodeRoom;
  if (need <= fBuf.size()) return;
  // Bytes before the row being handed out and before the strings of the
  // table go; what stays moves to the front, behind the single bytes.
  const size_t shift = (fHead < fBase ? fHead : fBase) - kDataStart;
  if (shift > 0) {
    std::memmove(fBuf.data() + kDataStart, fBuf.data() + kDataStart + shift,
                 fPos - kDataStart - shift);
    fHead -= shift;
    fPos -= shift;
    fBase -= shift;
    fPrevOff -= shift;
    for (int c = kFirstFree; c < fNextFree; ++c) fTable[c].Off -= uint32_t(shift);
  }
  // Twice what is needed, so that moving the kept bytes stays rare.
  const size_t want = 2 * (fHead + fLineSize + kCodeRoom);
  if (fBuf.size() < want) fBuf.resize(want);
}

template <bool Reversed>
bool TKQTIFFLZWDecoder::DecodeRow() {
  if (fStarted) fHead += fLineSize;
  fStarted = true;
  Reserve();
  uint8_t* const buf = fBuf.data();
  TEntry* const table = fTable;
  const size_t end = fHead + fLineSize;
  // The state lives in locals for the loop.
  const uint8_t* const data = fData;
  const size_t size = fSize;
  // Up to here a refill may read 8 bytes at once.
  const size_t wordsEnd = size >= 8 ? size - 8 : 0;
  size_t at = fAt;
  uint64_t bits = fBits;
  int count = fCount;
  int width = fWidth;
  int nextFree = fNextFree;
  // The code count at which the width grows (or, at 4,097, the table is full).
  int limit = nextFree < 511 ? 511 : nextFree < 1023 ? 1023 : nextFree < 2047 ? 2047 : kTableSize;
  size_t pos = fPos;
  size_t prevOff = fPrevOff, prevLen = fPrevLen;
  // At least 56 bits in the buffer: whole bytes at once where 8 are left,
  // else byte by byte and then zero bits, the same as the padding a caller
  // of the slot puts after a block. The bits below the count are the next
  // bytes' own, so OR-ing them in again changes nothing.
  auto refill = [&]() {
    if (at <= wordsEnd && size >= 8) {
      uint64_t v = LoadBigEndian64(data + at);
      if (Reversed) v = ReverseBitsInBytes(v);
      bits |= v >> count;
      at += size_t(63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count <= 56) {
      uint64_t b = 0;
      if (at < size) b = data[at++];
      if (Reversed) b = ReverseBitsInBytes(b) & 0xFF;
      bits |= b << (56 - count);
      count += 8;
    }
  };
  auto readCode = [&]() -> int {
    if (count < width) refill();
    const int code = int(bits >> (64 - width));
    bits <<= width;
    count -= width;
    return code;
  };
  bool ok = true;
  bool ended = fEnded;
  uint8_t fresh = fFresh;
  while (!ended && pos < end) {
    int code;
    if (fresh) {
      // The first code of the block or after a clear: a single byte that
      // adds no string. Repeated clears are allowed; the padding cannot
      // produce them.
      bool cleared = fresh == kAfterClear;
      code = readCode();
      while (code == kClear) {
        nextFree = kFirstFree;
        width = 9;
        limit = 511;
        cleared = true;
        code = readCode();
      }
      if (code == kEnd) {
        ended = true;
        break;
      }
      if (code > 255) {
        // Invalid data after a clear; at the start of a block that does
        // not open with one, the end.
        if (cleared) ok = false;
        ended = true;
        break;
      }
      // No string before this one is asked for again.
      fBase = pos;
      prevOff = pos, prevLen = 1;
      buf[pos++] = uint8_t(code);
      fresh = kNotFresh;
      continue;
    }
    code = readCode();
    size_t length;
    if (code < nextFree) {
      if (unsigned(code - kClear) < 2u) {
        if (code == kEnd) {
          ended = true;
          break;
        }
        nextFree = kFirstFree;
        width = 9;
        limit = 511;
        fresh = kAfterClear;
        continue;
      }
      const TEntry e = table[code];
      length = e.Len;
      if (length <= 16)
        Copy16(buf + pos, buf + e.Off);
      else
        std::memcpy(buf + pos, buf + e.Off, length);  // wholly before pos
    } else if (code == nextFree) {
      // The previous string and its own first byte; it ends where this
      // one begins.
      if (prevLen < 16)
        Copy16(buf + pos, buf + prevOff);
      else
        std::memcpy(buf + pos, buf + prevOff, prevLen);
      buf[pos + prevLen] = buf[prevOff];
      length = prevLen + 1;
    } else {
      ended = true;
      break;
    }
    // The new string, the previous one and the first byte of this one,
    // lies where the previous one was written.
    table[nextFree] = TEntry{uint32_t(prevOff), uint32_t(prevLen + 1)};
    prevOff = pos, prevLen = length;
    pos += length;
    if (++nextFree == limit) {
      if (limit == kTableSize) {
        ok = false;
        break;
      }
      ++width;
      limit = limit == 2047 ? kTableSize : 2 * limit + 1;
    }
  }
  fAt = at, fBits = bits, fCount = count, fWidth = width, fNextFree = nextFree, fPos = pos;
  fPrevOff = prevOff, fPrevLen = prevLen;
  fEnded = ended, fFresh = fresh;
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
    if (!(fReversed ? DecodeRow<true>() : DecodeRow<false>())) fFailed = true;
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
