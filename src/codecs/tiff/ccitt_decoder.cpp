#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "codecs/tiff/ccitt.h"
#include "codecs/tiff/ccitt_tables.h"
#include "core/bit_helpers.h"

using namespace kqccitt;

namespace {

constexpr int16_t kInner = 128;
constexpr int kNoCode = 128;

struct TNode {
  int16_t value = kInner;
  int32_t child[2] = {-1, -1};
};

// One tree per colour, node 0 the root; read-only once built. Start-up
// only allows them (gTreesAllowed): they are built when a row is first
// decoded, so that a program that never meets a fax pays nothing for them.
// Made on first use and never destroyed: nothing to run at start-up or exit.
std::vector<TNode>* Trees() {
  static auto* const trees = new std::vector<TNode>[2];
  return trees;
}
std::atomic<bool> gTreesAllowed{false};
std::atomic<bool> gTreesBuilt{false};
std::mutex gTreesLock;

// The coded bits from BitPosition on, the next one the most significant.
// Bytes past the data read as zero.
struct TBitReader {
  const uint8_t* data;
  int64_t length;
  bool reversed;
  int64_t pos;

  bool AtEnd() const { return (pos >> 3) >= length; }
  uint32_t Window() const {
    const int64_t at = pos >> 3;
    uint64_t w = 0;
    for (int64_t i = at; i < at + 5; ++i) {
      uint8_t b = i < length ? data[i] : 0;
      if (reversed) KQReverseBits8(b);
      w = w << 8 | b;
    }
    return uint32_t((w << (pos & 7)) >> 8);
  }
  int Bit() const { return int(Window() >> 31); }

  // The run-table entry of the code at the position (not consumed), its
  // length in `bits`; the end of the data reads as an end of line.
  int PeekCode(int colour, int& bits) const {
    if (AtEnd()) {
      bits = RunCode(colour, kDataEndEntry).length;
      return kDataEndEntry;
    }
    const std::vector<TNode>& tree = Trees()[colour];
    const uint32_t w = Window();
    int32_t node = 0;
    for (int i = 0; i < 32; ++i) {
      node = tree[size_t(node)].child[(w >> (31 - i)) & 1];
      if (node < 0) return kNoCode;
      if (tree[size_t(node)].value != kInner) {
        bits = i + 1;
        return tree[size_t(node)].value;
      }
    }
    return kNoCode;
  }
};

int64_t RowBytes(int32_t width) {
  return (int64_t(width) + 7) / 8;
}

// Clears the bits of [from, to) (black), clipped to the row.
void PaintBlack(uint8_t* row, int64_t from, int64_t to, int32_t width) {
  if (from < 0) from = 0;
  if (to > width) to = width;
  while (from < to && (from & 7)) {
    row[from >> 3] &= uint8_t(~(0x80 >> (from & 7)));
    ++from;
  }
  if (to - from >= 8) {
    std::memset(row + (from >> 3), 0, size_t((to - from) >> 3));
    from += (to - from) & ~int64_t(7);
  }
  for (; from < to; ++from) row[from >> 3] &= uint8_t(~(0x80 >> (from & 7)));
}

// Decoded rows: a clear bit is black.
const auto NextChangeOf = NextChange<false>;

int64_t Decode1D(uint8_t* row, TBitReader& in, int32_t width) {
  std::memset(row, 0xFF, size_t(RowBytes(width)));
  int64_t a = 0;
  int colour = kWhite;
  int64_t rowStart = in.pos;
  bool makeUpWaiting = false;
  while (a < width || makeUpWaiting) {
    int bits = 0;
    const int entry = in.PeekCode(colour, bits);
    if (entry == kNoCode) {
      if (in.pos == rowStart) ++rowStart;
      ++in.pos;
      continue;
    }
    const int32_t run = RunCode(colour, entry).run;
    if (run == -3) {
      const bool atStart = in.pos == rowStart;
      in.pos += bits;
      if (atStart) continue;
      if (colour == kBlack) PaintBlack(row, a, width, width);
      break;
    }
    in.pos += bits;
    if (run < 0) continue;
    if (colour == kBlack) PaintBlack(row, a, a + run, width);
    a += run;
    makeUpWaiting = entry >= 64;
    if (!makeUpWaiting) colour ^= 1;
  }
  return in.pos;
}

// A run of make-up codes and a terminating code; -1 when a code that is no
// run comes first.
int64_t ReadRun(TBitReader& in, int colour) {
  int64_t total = 0;
  for (;;) {
    int bits = 0;
    const int entry = in.PeekCode(colour, bits);
    if (entry == kNoCode) return -1;
    in.pos += bits;
    const int32_t run = RunCode(colour, entry).run;
    if (run < 0) return -1;
    total += run;
    if (entry < 64) return total;
  }
}

// Mode codes in matching order: twelve zero bits, pass, horizontal,
// VL3 .. VR3, the two extension codes, end of line.
struct TModeCode {
  uint8_t length;
  uint16_t code;
};
constexpr TModeCode kModes[13] = {{12, 0x000}, {4, 0x1},    {3, 0x1},   {7, 0x02}, {6, 0x02},
                                  {3, 0x2},    {1, 0x1},    {3, 0x3},   {6, 0x03}, {7, 0x03},
                                  {10, 0x00F}, {12, 0x00F}, {12, 0x001}};
enum {
  kModeZeros = 0,
  kModePass = 1,
  kModeHorizontal = 2,
  kModeVL3 = 3,
  kModeVR3 = 9,
  kModeExt1 = 10,
  kModeExt2 = 11,
  kModeEOL = 12
};

int ReadMode(TBitReader& in) {
  const uint32_t w = in.Window();
  for (int m = 0; m < 13; ++m)
    if ((w >> (32 - kModes[m].length)) == kModes[m].code) {
      in.pos += kModes[m].length;
      return m;
    }
  in.pos += 12;
  return kModeZeros;
}

int64_t Decode2D(uint8_t* row, TBitReader& in, bool eolMode, uint8_t* ref, int32_t width) {
  const size_t rowBytes = size_t(RowBytes(width));
  std::memset(row, 0xFF, rowBytes);
  int64_t a0 = -1;
  int colour = kWhite;
  bool ended = false;
  while (a0 < width && !ended) {
    if (in.AtEnd()) {
      if (colour == kBlack) PaintBlack(row, a0, width, width);
      break;
    }
    const int64_t modeStart = in.pos;
    int mode = ReadMode(in);
    if (mode == kModeZeros && eolMode) {
      while (!in.AtEnd() && !in.Bit()) ++in.pos;
      if (!in.AtEnd()) ++in.pos;
      mode = kModeEOL;
    }
    switch (mode) {
      case kModeZeros:
        break;
      case kModePass: {
        const int64_t b1 = NextChangeOf(ref, a0 + 1, width, colour ^ 1);
        const int64_t b2 = NextChangeOf(ref, b1 + 1, width, -1);
        if (colour == kBlack) PaintBlack(row, a0, b2, width);
        a0 = b2;
        break;
      }
      case kModeHorizontal: {
        const int64_t r1 = ReadRun(in, colour);
        if (r1 < 0) break;
        const int64_t r2 = ReadRun(in, colour ^ 1);
        if (r2 < 0) break;
        const int64_t start = a0 < 0 ? 0 : a0;
        PaintBlack(row, colour == kBlack ? start : start + r1,
                   colour == kBlack ? start + r1 : start + r1 + r2, width);
        a0 = start + r1 + r2;
        break;
      }
      case kModeExt1:
      case kModeExt2: {
        // Uncompressed mode: its pixels are skipped, not painted. A code
        // word longer than 11 bits or the end of the data ends the row.
        if (a0 < 0) a0 = 0;
        for (;;) {
          int k = 0;
          while (k < 11 && !in.AtEnd() && !in.Bit()) ++k, ++in.pos;
          if (k >= 11 || in.AtEnd()) {
            ended = true;
            break;
          }
          ++in.pos;  // the 1
          const int count = k + 1;
          if (count <= 5) {
            a0 += count;
          } else if (count == 6) {
            a0 += 5;
          } else {
            if (in.AtEnd()) {
              ended = true;
              break;
            }
            colour = in.Bit() ? kBlack : kWhite;
            ++in.pos;
            a0 += count - 7;
            break;
          }
        }
        break;
      }
      case kModeEOL:
        if (a0 < 0) {
          if (in.AtEnd()) break;
          const int tag = in.Bit();
          ++in.pos;
          if (tag) {
            Decode1D(row, in, width);
            ended = true;
          }
          break;
        }
        if (colour == kBlack) PaintBlack(row, a0, width, width);
        in.pos = modeStart;
        ended = true;
        break;
      default: {  // vertical
        const int64_t b1 = NextChangeOf(ref, a0 + 1, width, colour ^ 1);
        int64_t a1 = b1 + (mode - kModeVL3 - 3);
        if (a1 < 0) a1 = 0;
        if (a1 > width) a1 = width;
        if (colour == kBlack) PaintBlack(row, a0, a1, width);
        a0 = a1;
        colour ^= 1;
        break;
      }
    }
  }
  std::memcpy(ref, row, rowBytes);
  return in.pos;
}

void Insert(std::vector<TNode>& tree, const TRunCode& c, int entry) {
  int32_t node = 0;
  for (int i = c.length - 1; i >= 0; --i) {
    const int bit = int((c.code >> i) & 1);
    if (tree[size_t(node)].child[bit] < 0) {
      tree[size_t(node)].child[bit] = int32_t(tree.size());
      tree.emplace_back();
    }
    node = tree[size_t(node)].child[bit];
  }
  tree[size_t(node)].value = int16_t(entry);
}

// Whether the trees are there to decode with, building them on the first
// call after a start-up.
bool TreesReady() {
  if (gTreesBuilt.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(gTreesLock);
  if (!gTreesAllowed.load(std::memory_order_acquire)) return false;
  if (!gTreesBuilt.load(std::memory_order_relaxed)) {
    for (int colour : {kWhite, kBlack}) {
      Trees()[colour].assign(1, TNode{});
      for (int entry = 0; entry < kRunCodes; ++entry)
        Insert(Trees()[colour], RunCode(colour, entry), entry);
    }
    gTreesBuilt.store(true, std::memory_order_release);
  }
  return true;
}

bool Usable(const void* row, const void* data, int64_t length, int32_t width) {
  return row && width > 0 && (data || length <= 0) && TreesReady();
}

}  // namespace

void KQCCITTInitialize() {
  std::lock_guard<std::mutex> lock(gTreesLock);
  gTreesAllowed.store(true, std::memory_order_release);
}

void KQCCITTFinalize() {
  std::lock_guard<std::mutex> lock(gTreesLock);
  gTreesAllowed.store(false, std::memory_order_release);
  // Trees never built are not made now just to be emptied.
  if (!gTreesBuilt.exchange(false, std::memory_order_acq_rel)) return;
  for (int colour = 0; colour < 2; ++colour) std::vector<TNode>().swap(Trees()[colour]);
}

int64_t KQCCITTDecodeRow1D(uint8_t* Row, const uint8_t* Data, int64_t DataLength, int32_t FillOrder,
                           int64_t BitPosition, int32_t Width) {
  if (!Usable(Row, Data, DataLength, Width)) {
    if (Row && Width > 0) std::memset(Row, 0xFF, size_t(RowBytes(Width)));
    return DataLength > 0 ? DataLength * 8 : 0;
  }
  TBitReader in{Data, DataLength, FillOrder == 2, BitPosition < 0 ? 0 : BitPosition};
  return Decode1D(Row, in, Width);
}

int64_t KQCCITTDecodeMHRow(uint8_t* Row, const uint8_t* Data, int64_t DataLength, int32_t FillOrder,
                           int32_t Width) {
  const int64_t bits = KQCCITTDecodeRow1D(Row, Data, DataLength, FillOrder, 0, Width);
  const int64_t bytes = (bits + 7) / 8;
  return bytes < DataLength ? bytes : (DataLength > 0 ? DataLength : 0);
}

int64_t KQCCITTDecodeRow2D(uint8_t* Row, const uint8_t* Data, int64_t DataLength, bool EOLMode,
                           int32_t FillOrder, int64_t BitPosition, uint8_t* ReferenceRow,
                           int32_t Width) {
  if (!Usable(Row, Data, DataLength, Width) || !ReferenceRow) {
    if (Row && Width > 0) std::memset(Row, 0xFF, size_t(RowBytes(Width)));
    return DataLength > 0 ? DataLength * 8 : 0;
  }
  TBitReader in{Data, DataLength, FillOrder == 2, BitPosition < 0 ? 0 : BitPosition};
  return Decode2D(Row, in, EOLMode, ReferenceRow, Width);
}
