// DIB-section and work bitmaps, and the bitmap's interchange with them,
// with framework bitmaps, caller memory and packed bitmaps.

#include <gtest/gtest.h>

#include <cstring>

#include "core/bitmap.h"
#include "core/dib_bitmap.h"
#include "core/memory_routines.h"
#include "platform/bitmap.h"

TEST(DibBitmap, RowsAreBottomUpAndSizeIsFixed) {
  TKQDibbitmap d;
  ASSERT_TRUE(d.Allocate(3, 2, kq24RGB));
  // 3 pixels of 3 bytes make 9, rounded up to a multiple of 4.
  EXPECT_EQ(d.RowLen(), 12);
  EXPECT_EQ(d.GetScanline(0), d.Bits() + 12);
  EXPECT_EQ(d.BitmapInfo().Header.biSizeImage, 24u);
  EXPECT_EQ(d.PixelFormat(), kq24RGB);
  // Once allocated, the bitmap refuses a second Allocate with false and SetWidth with an
  // exception; the copy's width of 3 shows that the size survived both.
  EXPECT_FALSE(d.Allocate(10, 10, kq8g));
  EXPECT_FALSE(d.AllocateBits(0, 5, 24));
  EXPECT_THROW(d.SetWidth(5), EKQException);
  TKQDibbitmap copy;
  copy.Assign(&d);
  EXPECT_EQ(copy.Width(), 3);
}

TEST(WorkBitmap, AllocationAndBits) {
  // A zero width leaves no buffer and does not throw, unlike the negative width below.
  TKQWorkBitmap none(0, 5, 8);
  EXPECT_EQ(none.Bits(), nullptr);
  TKQWorkBitmap w(16, 3, 1);
  uint8_t* block = w.Bits();
  w.AllocateBits(16, 3, 1);  // same values: the buffer stays
  EXPECT_EQ(w.Bits(), block);
  w.SetBit(0, 9, 1);
  // Pixel 9 is in byte 9 / 8 = 1, second bit from the top: 0x80 >> 1 = 64.
  EXPECT_EQ(w.Row(0)[1], 64);
  EXPECT_EQ(w.Row(0), w.Bits() + 2 * 4);  // one block: bottom-up
  *w.GetPDouble(2, 0) = 1.5;  // 16 x 1 bit rows are 4 bytes: only the row start is touched
  EXPECT_THROW(w.AllocateBits(-1, 2, 8), EKQException);
}

namespace {
// A work bitmap whose single block cannot be had.
class NoBlock : public TKQWorkBitmap {
 protected:
  void* AllocateBlock(int64_t) override { return nullptr; }
};
}  // namespace

TEST(WorkBitmap, FallsBackToFragments) {
  NoBlock w;
  w.AllocateBits(4, 10, 8);
  // 10 rows at 3 per fragment need 4 fragments, the last holding row 9 alone.
  EXPECT_EQ(w.FragmentsCount(), 4);
  EXPECT_EQ(w.RowsPerFragment(), 3);
  *w.GetPByte(9, 3) = 7;
  EXPECT_EQ(w.Row(9)[3], 7);
}

TEST(BitmapInterchange, FrameworkBitmaps) {
  TKQBitmap g(3, 1, kq16g);
  g.SetPixelWord(0, 0, 0xABCD);
  TBitmap t;
  g.CopyToTBitmap(&t);
  EXPECT_EQ(t.PixelFormat(), pf8bit);
  // The 8-bit copy keeps the high byte of each 16-bit gray: 0xABCD >> 8 = 0xAB.
  EXPECT_EQ(t.ScanLine(0)[0], 0xAB);
  TKQBitmap cmyk(1, 1, kqCMYK);
  EXPECT_THROW(cmyk.CopyToTBitmap(&t), EKQException);

  TBitmap s;
  s.SetPixelFormat(pf16bit);
  s.SetSize(2, 1);
  std::memset(s.ScanLine(0), 0xFF, 4);
  TKQBitmap b;
  b.SetLocation(kqMemory);
  b.CopyFromTBitmap(&s);
  EXPECT_EQ(b.PixelFormat(), kq24RGB);
  // Full 5-6-5 channels are only shifted up, without filling the low bits: 31 << 3 = 248 and 63 <<
  // 2 = 252.
  EXPECT_EQ(b.Pixels(1, 0), (TRGB{248, 252, 248}));

  TKQBitmap rgb(4, 3, kq24RGB);
  rgb.SetPixels(3, 2, TRGB{1, 2, 3});
  TBitmap t24;
  rgb.CopyToTBitmap(&t24);
  TKQBitmap back;
  back.CopyFromTBitmap(&t24);
  EXPECT_EQ(back.Pixels(3, 2), (TRGB{1, 2, 3}));
}

TEST(BitmapInterchange, DibSectionsAndMemory) {
  TKQDibbitmap d;
  ASSERT_TRUE(d.AllocateBits(4, 2, 24));
  static_cast<TRGB*>(d.GetScanline(1))[3] = TRGB{9, 8, 7};
  TKQBitmap b;
  b.CopyFromTDibBitmap(&d);
  EXPECT_EQ(b.Pixels(3, 1), (TRGB{9, 8, 7}));

  TKQBitmap big(5, 5, kq24RGB);
  big.Fill(0);
  // Source column 3 of row 0 lands on (1, 4), while row 1, with the coloured pixel, falls below
  // the bitmap.
  big.MergeFromTDibBitmap(&d, -2, 4);  // clipped on every side
  EXPECT_EQ(big.Pixels(1, 4), (TRGB{0, 0, 0}));
  big.MergeFromTDibBitmap(&d, 1, 0);
  EXPECT_EQ(big.Pixels(4, 1), (TRGB{9, 8, 7}));

  TKQDibbitmap out;
  ASSERT_TRUE(out.AllocateBits(2, 2, 24));
  // The 10 x 10 request is cut to what both bitmaps hold; source (4, 1) less the origin (3, 0)
  // arrives at (1, 1).
  big.CopyToTDibBitmap(&out, 3, 0, 10, 10);
  EXPECT_EQ(static_cast<TRGB*>(out.GetScanline(1))[1], (TRGB{9, 8, 7}));

  // Rows longer than the bitmap's copy only the bitmap's row length.
  uint8_t mem[2][8] = {{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}, {7, 8, 9, 10, 11, 12, 0xEE, 0xEE}};
  TKQBitmap m;
  // The origin argument says whether the first row in memory is the top or the bottom one; the
  // stride of 8 steps over the 0xEE filler.
  m.CopyFromMemory(mem, 1, 2, kq24RGB, kqboTOPLEFT, 8);
  EXPECT_EQ(m.Pixels(0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(m.Pixels(0, 1), (TRGB{7, 8, 9}));
  m.CopyFromMemory(mem, 1, 2, kq24RGB, kqboBOTTOMLEFT, 8);
  EXPECT_EQ(m.Pixels(0, 0), (TRGB{7, 8, 9}));

  const std::vector<uint8_t> dib = m.CreateDIB();
  TKQBitmap fromDib;
  // The bottom-left load left {1, 2, 3} in row 1, and the packed DIB must bring it back there.
  fromDib.CopyFromDIB(dib.data(), int64_t(dib.size()));
  EXPECT_EQ(fromDib.Pixels(0, 1), (TRGB{1, 2, 3}));
}
