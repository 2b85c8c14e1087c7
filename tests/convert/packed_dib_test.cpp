// Packed device-independent bitmaps: what we write decodes in ImageMagick;
// what we read is checked against the block size; YUV frames convert to the
// documented values.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/bitmap.h"
#include "core/dib_bitmap.h"
#include "core/packed_dib.h"
#include "peer_tools.h"

namespace {

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// A header-only block: width, height, bits, compression, colours.
std::vector<uint8_t> Header(int32_t w, int32_t h, uint16_t bits, uint32_t comp, uint32_t colours,
                            size_t extra) {
  std::vector<uint8_t> d(40 + extra, 0);
  Put32(d, 0, 40);
  Put32(d, 4, static_cast<uint32_t>(w));
  Put32(d, 8, static_cast<uint32_t>(h));
  Put16(d, 12, 1);
  Put16(d, 14, bits);
  Put32(d, 16, comp);
  Put32(d, 32, colours);
  return d;
}

// The RGB bytes ImageMagick decodes from our block with a file header in front.
std::vector<uint8_t> MagickRGB(const std::vector<uint8_t>& dib, const std::string& name) {
  const std::string path = ::testing::TempDir() + name + ".bmp";
  uint32_t colours = 0;
  const uint16_t bits = dib[14];
  if (bits <= 8) colours = 1u << bits;
  std::vector<uint8_t> file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<uint32_t>(14 + dib.size()));
  Put32(file, 10, 14 + 40 + 4 * colours);
  file.insert(file.end(), dib.begin(), dib.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return RunCapture("convert '" + path + "' -depth 8 rgb:- 2>/dev/null");
}

}  // namespace

TEST(PackedDIB, WrittenBitmapsDecodeInImageMagick) {
  KQ_REQUIRE_PEERS("convert");
  struct Case {
    TKQPixelFormat pf;
    int32_t w, h;
  } cases[] = {{kq1g, 13, 5},   {kq8g, 7, 3},    {kq8p, 5, 4},
               {kq24RGB, 3, 2}, {kq24RGB, 9, 4}, {kq48RGB, 5, 3}};
  for (const Case& c : cases) {
    TKQBitmap b(c.w, c.h, c.pf);
    if (c.pf == kq8p)
      for (int i = 0; i < 256; ++i)
        b.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        b.SetPixels(x, y,
                    c.pf == kq1g ? ((x + y) % 3 ? TRGB{255, 255, 255} : TRGB{0, 0, 0})
                                 : TRGB{uint8_t(x * 20), uint8_t(y * 40), uint8_t(x * y * 7)});
    const std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(&b, 0, 0, 0, 0, 300, 150);
    ASSERT_FALSE(dib.empty());
    EXPECT_EQ(dib[14], c.pf == kq1g ? 1 : (c.pf == kq8g || c.pf == kq8p ? 8 : 24));
    const std::vector<uint8_t> rgb =
        MagickRGB(dib, "dib" + std::to_string(c.pf) + "_" + std::to_string(c.w));
    ASSERT_EQ(rgb.size(), size_t(c.w) * c.h * 3) << c.pf;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        const TRGB want = b.Pixels(x, y);
        const uint8_t* got = &rgb[(size_t(y) * c.w + x) * 3];
        EXPECT_EQ((TRGB{got[2], got[1], got[0]}), want) << c.pf << " " << x << "," << y;
      }
    // And our own reader agrees.
    TKQBitmap back;
    ASSERT_NE(KQPackedDIBToBitmap(dib.data(), int64_t(dib.size()), &back), 0);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) EXPECT_EQ(back.Pixels(x, y), b.Pixels(x, y));
  }
}

TEST(PackedDIB, WriterClipsAndKeepsTheBitOffset) {
  TKQBitmap b(16, 2, kq1g);
  b.Fill(0);
  b.SetPixels(3, 0, TRGB{255, 255, 255});
  const std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(&b, 3, 0, 11, 1, 96, 96);
  ASSERT_FALSE(dib.empty());
  EXPECT_EQ(dib[4], 8);
  EXPECT_EQ(dib[8], 1);
  EXPECT_EQ(dib[48] & 0x80, 0x80);            // source bit 3 lands on bit 0 of the stored row
  EXPECT_EQ(dib[24] | (dib[25] << 8), 3779);  // Trunc(96 x 39.3700787)
  EXPECT_TRUE(_CopyBitmaptoDIBEx(&b, 20, 0, 30, 2, 96, 96).empty());
  TKQBitmap cmyk(2, 2, kqCMYK);
  EXPECT_EQ(_CopyBitmaptoDIBEx(&cmyk, 0, 0, 0, 0, 96, 96)[14], 24);
  EXPECT_EQ(cmyk.PixelFormat(), kqCMYK);
}

TEST(PackedDIB, ReaderLayouts) {
  // 1 bit with white first: bits are inverted so that black stays black.
  {
    auto d = Header(8, 1, 1, 0, 0, 8 + 4);
    d[40] = d[41] = d[42] = 255;  // entry 0 white, entry 1 black
    d[48] = 0x0F;
    TKQBitmap b;
    ASSERT_EQ(KQPackedDIBToBitmap(d.data(), int64_t(d.size()), &b), 1);
    EXPECT_EQ(b.Pixels(0, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(b.Pixels(7, 0), (TRGB{0, 0, 0}));
  }
  // 4 bits, 5 wide: the fifth pixel from the high nibble of the third byte.
  {
    auto d = Header(5, 1, 4, 0, 2, 8 + 4);
    d[44] = 200;  // entry 1 blue
    d[48] = 0x01;
    d[49] = 0x10;
    d[50] = 0x1F;  // the low nibble 15 is beyond the width, and beyond the 2 colours
    TKQBitmap b;
    ASSERT_EQ(KQPackedDIBToBitmap(d.data(), int64_t(d.size()), &b), 4);
    const uint8_t want[5] = {0, 200, 200, 0, 200};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.Pixels(x, 0).b, want[x]) << x;
  }
  // 16-bit 5-6-5 bit fields.
  {
    auto d = Header(1, 1, 16, 3, 0, 12 + 4);
    Put32(d, 40, 0xF800);
    Put32(d, 44, 0x07E0);
    Put32(d, 48, 0x001F);
    Put16(d, 52, 0xFFFF);
    TKQBitmap b;
    ASSERT_EQ(KQPackedDIBToBitmap(d.data(), int64_t(d.size()), &b), 16);
    EXPECT_EQ(b.Pixels(0, 0), (TRGB{248, 252, 248}));
  }
  // Top-down 24-bit rows (negative height).
  {
    auto d = Header(1, -2, 24, 0, 0, 8);
    d[40] = 1;
    d[44] = 2;
    TKQBitmap b;
    ASSERT_EQ(KQPackedDIBToBitmap(d.data(), int64_t(d.size()), &b), 24);
    EXPECT_EQ(b.Pixels(0, 0).b, 1);
    EXPECT_EQ(b.Pixels(0, 1).b, 2);
  }
}

TEST(PackedDIB, ReaderRefusesBlocksThatDoNotHoldTheirHeader) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  } cases[] = {
      {"short block", std::vector<uint8_t>(20, 0)},
      {"header size beyond block",
       [] {
         auto d = Header(2, 2, 24, 0, 0, 16);
         Put32(d, 0, 4000);
         return d;
       }()},
      {"zero width", Header(0, 2, 24, 0, 0, 16)},
      {"huge size", Header(2000000000, 2000000000, 24, 0, 0, 16)},
      {"colours beyond the depth", Header(2, 2, 8, 0, 257, 2000)},
      {"palette beyond block", Header(2, 2, 8, 0, 0, 16)},
      {"rows beyond a big image", Header(30000, 30000, 24, 0, 0, 16)},
      {"YUV frame far beyond its data",
       Header(32768, 32768, 16, KQFourCC('Y', 'U', 'Y', '2'), 0, 0)},
  };
  for (const Case& c : cases) {
    TKQBitmap b(3, 3, kq8g);
    EXPECT_EQ(KQPackedDIBToBitmap(c.block.data(), int64_t(c.block.size()), &b), 0) << c.what;
    EXPECT_EQ(b.Width(), 3) << c.what;
  }
  // A small header whose rows are missing is allocated but not read past the block.
  auto d = Header(4, 4, 24, 0, 0, 8);
  TKQBitmap b;
  EXPECT_EQ(KQPackedDIBToBitmap(d.data(), int64_t(d.size()), &b), 24);
}

TEST(PackedDIB, YUVConversions) {
  TRGB p;
  KQYUVToRGB(16, 128, 128, p);
  EXPECT_EQ(p, (TRGB{0, 0, 0}));
  KQYUVToRGB(235, 128, 128, p);
  EXPECT_EQ(p, (TRGB{255, 255, 255}));
  KQYUVToRGB(100, 90, 200,
             p);  // b = 97.776 - 76.684, g = 97.776 - 58.536 + 14.858, r = 97.776 + 114.912
  EXPECT_EQ(p, (TRGB{21, 54, 213}));

  TKQBitmap b(3, 2, kq24RGB);  // width 3: the last pixel of each row is an incomplete pair
  b.Fill(0x123456);
  const uint8_t yuy2[] = {16, 128, 235, 128, 16, 128, 235, 128};
  ASSERT_TRUE(KQYUY2ToBitmap(yuy2, sizeof yuy2, &b, true));
  EXPECT_EQ(b.Pixels(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.Pixels(1, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.Pixels(2, 0), b.Pixels(2, 1));  // untouched
  EXPECT_FALSE(KQYUY2ToBitmap(yuy2, 7, &b, true));

  // I420 bottom-up uses chroma row 0 for the first two source rows.
  TKQBitmap f(2, 4, kq24RGB);
  std::vector<uint8_t> i420(8 + 2 + 2, 0);
  for (int k = 0; k < 8; ++k) i420[k] = 128;
  i420[8] = 128, i420[9] = 255;    // U rows 0, 1
  i420[10] = 128, i420[11] = 128;  // V rows 0, 1
  ASSERT_TRUE(KQI420ToBitmap(i420.data(), int64_t(i420.size()), &f, false));
  EXPECT_EQ(f.Pixels(0, 3), f.Pixels(0, 2));
  EXPECT_NE(f.Pixels(0, 3), f.Pixels(0, 1));
  TRGB grey;
  KQYUVToRGB(128, 128, 128, grey);
  EXPECT_EQ(f.Pixels(0, 3), grey);

  // Through the reader: a YUV code needs the separate pixels.
  auto hdr = Header(2, 1, 16, KQFourCC('Y', 'U', 'Y', '2'), 0, 0);
  TKQBitmap r;
  const uint8_t frame[] = {235, 128, 16, 128};
  ASSERT_EQ(KQPackedDIBToBitmap(hdr.data(), int64_t(hdr.size()), &r, frame, 4), 16);
  EXPECT_EQ(r.Pixels(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(r.Pixels(1, 0), (TRGB{0, 0, 0}));
}

TEST(PackedDIB, GammaAndDibSection) {
  TKQBitmap b(3, 1, kq24RGB);
  b.SetPixels(0, 0, TRGB{64, 128, 200});
  std::vector<uint8_t> d = _CopyBitmaptoDIBEx(&b, 0, 0, 0, 0, 96, 96);
  const std::vector<uint8_t> orig = d;
  KQGammaCorrectDIB(d.data(), int64_t(d.size()), 1.0);
  EXPECT_EQ(d, orig);
  KQGammaCorrectDIB(d.data(), int64_t(d.size()), 2.0);
  EXPECT_EQ(d[40], 128);                 // blue 64 -> Round(255 sqrt(64 / 255))
  KQGammaCorrectDIB(d.data(), 45, 2.0);  // rows beyond the block: unchanged
  EXPECT_EQ(d[40], 128);

  TKQDibbitmap dib;
  ASSERT_EQ(KQPackedDIBToDibbitmap(orig.data(), int64_t(orig.size()), &dib), 24);
  EXPECT_EQ(dib.Width(), 3);
  EXPECT_EQ(static_cast<TRGB*>(dib.GetScanline(0))[0], (TRGB{64, 128, 200}));
}
