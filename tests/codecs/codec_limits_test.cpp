// The shared size checks every reader runs before it allocates.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/codec_limits.h"
#include "core/streams.h"

TEST(CodecLimits, DimensionsAndSizes) {
  // A side may be 1000000 but not 1000001. The pixel count is bounded as well: 32768 x 32768
  // passes, while 40000 x 40000 fails although both sides are allowed.
  struct {
    int64_t w, h;
    bool ok;
  } dims[] = {{1, 1, true},         {0, 5, false},        {5, -1, false},
              {1000000, 1, true},   {1000001, 1, false},  {40000, 40000, false},
              {32768, 32768, true}, {INT64_MAX, 2, false}};
  for (const auto& d : dims) EXPECT_EQ(KQValidDimensions(d.w, d.h), d.ok) << d.w << "x" << d.h;

  // 3 pixels of 24 bits are 9 bytes, rounded up to 12 by the 32-bit alignment.
  EXPECT_EQ(KQRowByteSize(3, 24, 32), 12);
  EXPECT_EQ(KQRowByteSize(9, 1, 8), 2);
  EXPECT_EQ(KQRowByteSize(9, 1, 32), 4);
  EXPECT_EQ(KQRowByteSize(-1, 8), -1);
  // An alignment of 12 bits is refused.
  EXPECT_EQ(KQRowByteSize(5, 8, 12), -1);
  EXPECT_EQ(KQRowByteSize(INT64_MAX / 2, 24), -1);  // overflow
  EXPECT_EQ(KQImageByteSize(4000, 3000, 24), 36000000);
  EXPECT_EQ(KQImageByteSize(1000000, 1000000, 64), -1);  // beyond the byte limit

  // The 7 shows that a failed multiplication leaves the result untouched.
  int64_t r = 7;
  EXPECT_FALSE(KQMul64(INT64_MAX, 2, r));
  EXPECT_EQ(r, 7);
  EXPECT_TRUE(KQAdd64(1, 2, r));
  EXPECT_EQ(r, 3);
}

TEST(CodecLimits, PlausibilityAndRanges) {
  // Small images pass whatever the stream holds; large ones need the bytes.
  EXPECT_TRUE(KQPlausibleDecodedSize(1000, 0, kKQRatioUncompressed));
  // 100 MiB from 1000 bytes is refused, but from 1 MiB, a ratio of 100, it passes.
  EXPECT_FALSE(KQPlausibleDecodedSize(int64_t(100) << 20, 1000, kKQRatioDeflate));
  EXPECT_TRUE(KQPlausibleDecodedSize(int64_t(100) << 20, int64_t(1) << 20, kKQRatioDeflate));
  EXPECT_FALSE(KQPlausibleDecodedSize(-1, 100, 1));
  EXPECT_TRUE(KQCheckImageSize(4000, 3000, 24, 36000000, kKQRatioUncompressed));
  EXPECT_FALSE(KQCheckImageSize(20000, 20000, 24, 1000, kKQRatioRunLength));

  // A range may end exactly at the stream's end, 10 + 5 = 15. The INT64_MAX case would overflow if
  // offset and length were simply added.
  EXPECT_TRUE(KQRangeInStream(10, 5, 15));
  EXPECT_FALSE(KQRangeInStream(10, 6, 15));
  EXPECT_FALSE(KQRangeInStream(-1, 1, 15));
  EXPECT_FALSE(KQRangeInStream(INT64_MAX, 1, INT64_MAX));
  EXPECT_TRUE(KQValidBlockLength(10, 10));
  EXPECT_FALSE(KQValidBlockLength(11, 10));
  // The length fits the 1000 available but exceeds the cap of 50.
  EXPECT_FALSE(KQValidBlockLength(100, 1000, 50));

  std::vector<uint8_t> bytes(100);
  TKQMemStream s(bytes.data(), 100);
  s.SetPosition(30);
  EXPECT_EQ(KQStreamRemaining(s), 70);
  s.SetPosition(100);
  EXPECT_EQ(KQStreamRemaining(s), 0);
}
