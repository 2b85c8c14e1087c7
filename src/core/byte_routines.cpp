#include "core/byte_routines.h"

#include <algorithm>
#include <vector>

#include "core/bit_helpers.h"

uint16_t KQSwapWord(uint16_t v, bool swap) {
  return swap ? static_cast<uint16_t>(KQSwap16(v)) : v;
}

uint32_t KQSwapDWord(uint32_t v, bool swap) {
  return swap ? KQSwap32(v) : v;
}

int64_t KQSwapInt64(bool swap, int64_t v) {
  return swap ? static_cast<int64_t>(KQSwap64(static_cast<uint64_t>(v))) : v;
}

namespace {

// Little-endian value of the bytes read; missing bytes are 0.
uint64_t ReadLE(TStream& stream, int n) {
  uint8_t b[8] = {};
  stream.Read(b, n);
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

uint16_t KQReadWord(TStream& stream, bool swap) {
  return KQSwapWord(static_cast<uint16_t>(ReadLE(stream, 2)), swap);
}

uint32_t KQReadDWord(TStream& stream, bool swap) {
  return KQSwapDWord(static_cast<uint32_t>(ReadLE(stream, 4)), swap);
}

int64_t KQReadInt64(TStream& stream, bool swap) {
  return KQSwapInt64(swap, static_cast<int64_t>(ReadLE(stream, 8)));
}

void KQWriteByte(TStream& stream, uint8_t b) {
  stream.WriteBuffer(&b, 1);
}

int64_t KQWordAlignStream(TStream& stream, bool& aborting) {
  int64_t pos = stream.Position();
  if (pos & 1) {
    const uint8_t zero = 0;
    if (stream.Write(&zero, 1) < 1) aborting = true;
    pos = stream.Position();
  }
  return pos;
}

void KQWriteLine(TStream& stream, const std::string& s) {
  std::string line = s;
  line += "\r\n";
  stream.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}

void KQWriteLineA(TStream& stream, const std::string& s) {
  KQWriteLine(stream, s);
}

int64_t KQCopyStream(TStream& dest, TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // Streams that cannot tell their size (decompression) refuse to seek to
  // their end; their count is then trusted and a short read raises below.
  try {
    count = std::min(count, source.Size() - source.Position());
  } catch (const std::exception&) {
  }
  count = std::max<int64_t>(count, 0);
  if (count == 0) return 0;
  constexpr int64_t kMaxBuffer = 196607;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(count, kMaxBuffer)));
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    dest.WriteBuffer(buf.data(), n);
    left -= n;
  }
  return count;
}

void KQQuickSort(int32_t count, const TKQQuickSortCompare& compare, const TKQQuickSortSwap& swap) {
  if (count <= 0) return;
  // Pending ranges on the heap instead of recursion keep the stack bounded
  // whatever the data; the ranges are disjoint, so the order is the same.
  std::vector<std::pair<int32_t, int32_t>> pending{{0, count - 1}};
  while (!pending.empty()) {
    auto [lo, hi] = pending.back();
    pending.pop_back();
    int32_t i;
    do {
      i = lo;
      int32_t j = hi;
      int32_t p = lo + (hi - lo) / 2;
      do {
        // The bounds guard against comparers that are not consistent.
        while (i < hi && compare(i, p) < 0) ++i;
        while (j > lo && compare(j, p) > 0) --j;
        if (i <= j) {
          if (p == i)
            p = j;
          else if (p == j)
            p = i;
          swap(i, j);
          ++i;
          --j;
        }
      } while (i <= j);
      if (lo < j) pending.emplace_back(lo, j);
      lo = i;
    } while (i < hi);
  }
}
