/*
 * Checks the helpers that read and swap integers of either byte order, write bytes, lines and
 * padding, copy between streams, and sort through callbacks. Inputs are small memory streams with
 * results worked out by hand, or vectors compared with std::sort. Failure is part of each contract
 * tested here: short sources, destinations that take nothing, sources without a size, and a
 * comparer that contradicts itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/byte_routines.h"
#include "core/streams.h"

namespace {

TKQMemStream Over(const std::vector<uint8_t>& v) {
  return TKQMemStream(v.data(), static_cast<int64_t>(v.size()));
}

}  // namespace

TEST(ByteOrder, ReadsEitherOrder) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  struct Case {
    bool swap;
    uint16_t w;
    uint32_t d;
    uint64_t q;
  };
  // With swap true the first byte is the most significant, so 12 34 reads as 0x1234; with false it
  // is the least significant, giving 0x3412.
  const Case cases[] = {
      {true, 0x1234, 0x12345678, 0x123456789ABCDEF0ull},
      {false, 0x3412, 0x78563412, 0xF0DEBC9A78563412ull},
  };
  for (const Case& c : cases) {
    TKQMemStream m(bytes.data(), 8);
    EXPECT_EQ(KQReadWord(m, c.swap), c.w);
    m.SetPosition(0);
    EXPECT_EQ(KQReadDWord(m, c.swap), c.d);
    m.SetPosition(0);
    EXPECT_EQ(static_cast<uint64_t>(KQReadInt64(m, c.swap)), c.q);
    EXPECT_EQ(KQSwapWord(0x1234, c.swap), c.swap ? 0x3412 : 0x1234);
    EXPECT_EQ(KQSwapDWord(0x12345678, c.swap), c.swap ? 0x78563412u : 0x12345678u);
    // Here the flag is the first argument, while the word and double word versions take it last.
    EXPECT_EQ(KQSwapInt64(c.swap, 0x0102030405060708),
              c.swap ? 0x0807060504030201 : 0x0102030405060708);
  }
  // Bytes the stream does not hold read as 0.
  TKQMemStream shortStream(bytes.data(), 3);
  EXPECT_EQ(KQReadDWord(shortStream, true), 0x12345600u);
  // The read before used up all three bytes, so both bytes of this word are missing.
  EXPECT_EQ(KQReadWord(shortStream, false), 0);
}

TEST(StreamWriters, AlignLinesAndBytes) {
  TMemoryStream m;
  bool aborting = false;
  // The result is the position after alignment. Position 0 is even and stays; after one byte, a
  // zero byte is added and the result is 2.
  EXPECT_EQ(KQWordAlignStream(m, aborting), 0);
  KQWriteByte(m, 0xAB);
  EXPECT_EQ(KQWordAlignStream(m, aborting), 2);
  EXPECT_FALSE(aborting);
  KQWriteLine(m, "%!PS");
  KQWriteLineA(m, "");
  // The length 10 is given because the padding byte is a NUL, which would otherwise end the
  // string: 1 + 1 + 4 + 2 + 2 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size())),
            std::string("\xAB\0%!PS\r\n\r\n", 10));
  // A stream that takes nothing: the caller learns it.
  uint8_t mem[4] = {};
  TKQMemStream ro(mem, 4);
  // An odd position, so that a padding byte is needed. Its failure is told through the flag and
  // the unmoved position, whereas the byte and line writers throw.
  ro.SetPosition(1);
  EXPECT_EQ(KQWordAlignStream(ro, aborting), 1);
  EXPECT_TRUE(aborting);
  EXPECT_THROW(KQWriteByte(ro, 1), EWriteError);
  EXPECT_THROW(KQWriteLine(ro, "x"), EWriteError);
}

TEST(CopyStream, CopiesWhatIsAskedAndWhatIsThere) {
  std::vector<uint8_t> data(500000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  struct Case {
    int64_t start, count, copied;
  };
  const Case cases[] = {
      {123, 0, 500000},      // 0: all of the source, from its start
      {499960, 100, 40},     // cut to what is left
      {10, 300000, 300000},  // more than one buffer
      {500000, 10, 0},      {5, -7, 0},
  };
  for (const Case& c : cases) {
    TKQMemStream src = Over(data);
    src.SetPosition(c.start);
    TMemoryStream dst;
    EXPECT_EQ(KQCopyStream(dst, src, c.count), c.copied) << c.start << "+" << c.count;
    // Stops the test on a wrong size, since the comparison below reads c.copied bytes from the
    // destination.
    ASSERT_EQ(dst.Size(), c.copied);
    // A count of 0 ignores the source's position, so the row that starts at 123 is still compared
    // from byte 0.
    const int64_t from = c.count == 0 ? 0 : c.start;
    EXPECT_TRUE(std::equal(dst.Memory(), dst.Memory() + c.copied, data.begin() + from));
  }
  if (::access("/dev/full", W_OK) == 0) {
    TKQWideFileStream full("/dev/full", fmOpenWrite);
    TKQMemStream src = Over(data);
    EXPECT_THROW(KQCopyStream(full, src, 1000), EWriteError);
  }
}

// A source that cannot tell its size, as a decompression stream.
class SizelessStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, 6 - pos));
    std::memcpy(Buffer, &"abcdef"[pos], static_cast<size_t>(n));
    pos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // Asking for the end is the only seek that fails, so the position can still be set and read.
    if (Origin == soEnd) throw EStreamError("Invalid stream operation");
    pos = Origin == soBeginning ? Offset : pos + Offset;
    return pos;
  }
  int64_t pos = 0;
};

TEST(CopyStream, TrustsTheCountOfSizelessSources) {
  SizelessStream s;
  s.SetPosition(1);
  TMemoryStream dst;
  // Copies "bcde" and leaves one byte.
  EXPECT_EQ(KQCopyStream(dst, s, 4), 4);
  EXPECT_EQ(dst.Size(), 4);
  // A source of known size has its count cut to what is left; here no size can be learned, so
  // asking for 10 with 1 left is an error.
  EXPECT_THROW(KQCopyStream(dst, s, 10), EReadError);
}

TEST(QuickSort, SortsThroughTheCallersMethods) {
  std::mt19937 gen(5);
  for (int n : {0, 1, 2, 3, 10, 257, 5000}) {
    // A spread of 3 gives long runs of equal values, one of 1000000 mostly distinct ones.
    for (int spread : {3, 1000000}) {
      std::vector<int> v(static_cast<size_t>(n));
      for (int& x : v) x = static_cast<int>(gen() % spread);
      std::vector<int> expected = v;
      std::sort(expected.begin(), expected.end());
      // The sort gets only the count and two callbacks that take indices; the elements themselves
      // stay with the caller.
      KQQuickSort(
          n, [&](int32_t i, int32_t j) { return v[i] < v[j]   ? -1
                                                : v[i] > v[j] ? 1
                                                              : 0; },
          [&](int32_t i, int32_t j) { std::swap(v[i], v[j]); });
      EXPECT_EQ(v, expected) << n << " / " << spread;
    }
  }
  // Already sorted and reversed inputs.
  std::vector<int> asc(10000), desc(10000);
  // Values lie between 0 and 10000, so the comparer below can subtract them without overflow.
  for (int i = 0; i < 10000; ++i) asc[i] = i, desc[i] = 10000 - i;
  for (std::vector<int>* v : {&asc, &desc}) {
    KQQuickSort(
        10000, [&](int32_t i, int32_t j) { return (*v)[i] - (*v)[j]; },
        [&](int32_t i, int32_t j) { std::swap((*v)[i], (*v)[j]); });
    EXPECT_TRUE(std::is_sorted(v->begin(), v->end()));
  }
}

// A partition scan that goes on while the comparer says "smaller" would run off the range here,
// because the answer never changes. The sort must therefore bound its indices itself, and must
// also come to an end.
TEST(QuickSort, AnInconsistentComparerStaysInBounds) {
  std::vector<int> v(100, 1);
  int outside = 0;
  KQQuickSort(
      100,
      [&](int32_t i, int32_t j) {
        // Counted rather than asserted, so the sort runs on and the total is checked once
        // afterwards.
        if (i < 0 || i >= 100 || j < 0 || j >= 100) ++outside;
        return -1;  // everything is smaller than everything
      },
      [&](int32_t i, int32_t j) {
        if (i < 0 || i >= 100 || j < 0 || j >= 100) ++outside;
      });
  EXPECT_EQ(outside, 0);
}
