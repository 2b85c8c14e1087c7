// GIF LZW coder: random index buffers round-trip at every depth, interlaced
// or not; hand-made code streams show the table growth, a deferred clear and
// the failures that leave the stream where the frame's data began.

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "codecs/gif/gif_lzw.h"
#include "core/streams.h"
#include "platform/stream.h"

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Compress(TBytes pixels, int w, int h, bool interlaced, int bits) {
  TMemoryStream s;
  TStream* sp = &s;
  KQGIFLZWCompress(sp, h, w, interlaced, pixels.data(), bits);
  return TBytes(s.Memory(), s.Memory() + s.Size());
}

// Decodes a frame's data; Consumed is how far the stream moved.
TBytes Decompress(const TBytes& data, int w, int h, bool interlaced, int64_t* consumed = nullptr) {
  TKQMemStream s(data.data(), static_cast<int64_t>(data.size()));
  TStream* sp = &s;
  TBytes out(size_t(w) * h, 0);
  KQGIFLZWDecompress(sp, h, w, interlaced, out.data());
  if (consumed) *consumed = s.Position();
  return out;
}

// Codes least significant bit first, sized the way the decoder sizes them,
// wrapped in data sub-blocks after the minimum code size.
struct TCodeStream {
  explicit TCodeStream(int minSize) : m(minSize) { Clear(); }
  void Clear() {
    Put(1 << m);
    width = m + 1;
    next = (1 << m) + 2;
    first = true;
  }
  // A literal or table code; the table grows as a decoder's would.
  void Code(int c) {
    Put(c);
    if (first) {
      first = false;
      return;
    }
    if (next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
  }
  void End() { Put((1 << m) + 1); }
  void Put(int c) {
    acc |= uint64_t(c) << bits;
    bits += width ? width : m + 1;
    while (bits >= 8) {
      bytes.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  TBytes Data() {
    TBytes b = bytes;
    if (bits) b.push_back(uint8_t(acc));
    TBytes out{uint8_t(m)};
    for (size_t at = 0; at < b.size(); at += 255) {
      const size_t n = std::min<size_t>(255, b.size() - at);
      out.push_back(uint8_t(n));
      out.insert(out.end(), b.begin() + at, b.begin() + at + n);
    }
    out.push_back(0);
    return out;
  }
  int m, width = 0, next = 0;
  bool first = true;
  uint64_t acc = 0;
  int bits = 0;
  TBytes bytes;
};

TEST(GifLzw, RandomBuffersRoundTripAtEveryDepth) {
  std::mt19937 rng(11);
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {1, 10}, {37, 23}, {300, 211}, {500, 200}};  // the last: several bands
  for (int bits = 1; bits <= 8; ++bits)
    for (bool interlaced : {false, true})
      for (Size sz : sizes) {
        SCOPED_TRACE(testing::Message() << bits << " bits, interlaced " << interlaced << ", "
                                        << sz.w << "x" << sz.h);
        TBytes px(size_t(sz.w) * sz.h);
        // Runs and noise, so that strings grow long and the table fills.
        for (size_t i = 0; i < px.size(); ++i)
          px[i] = uint8_t((i % 97 < 40 ? (i / 97) : rng()) & ((1 << bits) - 1));
        const TBytes data = Compress(px, sz.w, sz.h, interlaced, bits);
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(data[0], std::max(2, bits));
        EXPECT_EQ(data.back(), 0);
        int64_t consumed = 0;
        EXPECT_EQ(Decompress(data, sz.w, sz.h, interlaced, &consumed), px);
        EXPECT_EQ(consumed, int64_t(data.size()));
      }
}

TEST(GifLzw, OneBitDataUsesMinimumCodeSizeTwo) {
  TBytes px = {0, 1, 1, 0};
  const TBytes data = Compress(px, 4, 1, false, 1);
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(data[0], 2);
  // Clear 4 as the first 3-bit code.
  EXPECT_EQ(data[2] & 7, 4);
}

TEST(GifLzw, InterlacedRowsArriveInPassOrder) {
  // One column of ten rows, stored in file order 0..9.
  TCodeStream c(4);
  for (int v = 0; v < 10; ++v) c.Code(v);
  c.End();
  const TBytes rows = Decompress(c.Data(), 1, 10, true);
  const int displayRowOfFileRow[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rows[size_t(displayRowOfFileRow[i])], i) << i;
}

TEST(GifLzw, RowsGoOutOnceEachInFileOrderThoseNotReachedAsZeros) {
  // Four of ten interlaced rows of one pixel, then the end.
  TCodeStream c(4);
  for (int v = 1; v <= 4; ++v) c.Code(v);
  c.End();
  const TBytes data = c.Data();
  TKQMemStream s(data.data(), static_cast<int64_t>(data.size()));
  std::vector<std::pair<int32_t, uint8_t>> rows;
  ASSERT_TRUE(KQGIFLZWDecompressRows(s, 10, 1, true, [&](int32_t y, const uint8_t* indexes) {
    rows.emplace_back(y, indexes[0]);
  }));
  const std::vector<std::pair<int32_t, uint8_t>> expected = {
      {0, 1}, {8, 2}, {4, 3}, {2, 4}, {6, 0}, {1, 0}, {3, 0}, {5, 0}, {7, 0}, {9, 0}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(data.size()));
}

TEST(GifLzw, CodesAfterTheLastRowAreDropped) {
  for (bool interlaced : {false, true}) {
    TCodeStream c(2);
    for (int i = 0; i < 12; ++i) c.Code(i % 4);
    c.End();
    const TBytes rows = Decompress(c.Data(), 2, 3, interlaced);
    TBytes expected = {0, 1, 2, 3, 0, 1};
    if (interlaced) expected = {0, 1, 0, 1, 2, 3};  // rows 0, 2, 1
    EXPECT_EQ(rows, expected) << interlaced;
  }
}

TEST(GifLzw, FullTableGoesOnUntilTheClearCode) {
  // 4,096 codes fill the table; more literals follow with the table frozen
  // (a clear the encoder deferred), then a clear and a fresh table.
  TCodeStream c(2);
  TBytes expected;
  int n = 0;
  while (c.next < 4096 || n < 5000) {
    c.Code(n % 3);
    expected.push_back(uint8_t(n % 3));
    ++n;
  }
  c.Clear();
  for (int i = 0; i < 50; ++i) {
    c.Code(3 - i % 2);
    expected.push_back(uint8_t(3 - i % 2));
  }
  c.End();
  const TBytes data = c.Data();
  int64_t consumed = 0;
  EXPECT_EQ(Decompress(data, int(expected.size()), 1, false, &consumed), expected);
  EXPECT_EQ(consumed, int64_t(data.size()));
}

TEST(GifLzw, DamagedStreamsLeaveTheStreamAtTheirStart) {
  struct Case {
    const char* what;
    TBytes data;
  };
  TCodeStream beyond(2);
  beyond.Code(1);
  beyond.Code(7);  // the next free code is 6
  TCodeStream endAfterClear(2);
  endAfterClear.End();
  endAfterClear.Put(0);
  endAfterClear.Put(0);
  endAfterClear.Put(0);
  TBytes endTail = endAfterClear.Data();
  const Case cases[] = {
      {"code size 1", {1, 1, 0x01, 0}},
      {"code size 10", {10, 1, 0x00, 0}},
      {"code beyond the table", beyond.Data()},
      {"end right after a clear with data after it", endTail},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int64_t consumed = -1;
    Decompress(k.data, 4, 4, false, &consumed);
    EXPECT_EQ(consumed, 0);
  }
}

}  // namespace
