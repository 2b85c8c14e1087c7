// Packed device-independent bitmaps: what we write decodes in ImageMagick;
// what we read is checked against the block size; YUV frames convert to the
// documented values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "core/bitmap.h"
#include "core/dib_bitmap.h"
#include "core/packed_dib.h"
#include "peer_tools.h"
#include "support/media_clips.h"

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

// The samples of one frame whose chroma samples each serve Sub x Sub pixels:
// Y per pixel, U and V per block (cw x ch blocks, the last ones cut by the
// frame's edge). Values spread over the studio range, where ffmpeg's scaler
// is exact to a level (far beyond it, its sums wrap around); the first
// blocks sit at the range's corners.
struct TSamples {
  int w = 0, h = 0, sub = 1, cw = 0, ch = 0;
  std::vector<uint8_t> y, u, v;

  uint8_t U(int x, int r) const { return u[size_t(r / sub) * cw + x / sub]; }
  uint8_t V(int x, int r) const { return v[size_t(r / sub) * cw + x / sub]; }
  // The samples as a 4:4:4 frame, each chroma sample over its block.
  std::vector<uint8_t> Planes444() const {
    std::vector<uint8_t> out = y;
    for (const auto& plane : {&u, &v})
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) out.push_back((*plane)[size_t(r / sub) * cw + x / sub]);
    return out;
  }
};

TSamples MakeSamples(int w, int h, int sub, uint32_t seed) {
  TSamples s;
  s.w = w, s.h = h, s.sub = sub;
  s.cw = (w + sub - 1) / sub, s.ch = (h + sub - 1) / sub;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> luma(16, 235), chroma(16, 240);
  for (int i = 0; i < w * h; ++i) s.y.push_back(static_cast<uint8_t>(luma(rng)));
  for (int i = 0; i < s.cw * s.ch; ++i) {
    s.u.push_back(static_cast<uint8_t>(chroma(rng)));
    s.v.push_back(static_cast<uint8_t>(chroma(rng)));
  }
  const uint8_t corners[][2] = {{16, 16}, {16, 240}, {240, 16}, {240, 240}, {128, 128}};
  for (size_t i = 0; i < std::size(corners) && i < s.u.size(); ++i)
    s.u[i] = corners[i][0], s.v[i] = corners[i][1];
  s.y.front() = 16, s.y.back() = 235;
  return s;
}

// A frame layout: how to lay samples out in it and how to convert it.
struct TYuvLayout {
  const char* name;
  int sub;
  std::function<std::vector<uint8_t>(const TSamples&)> pack;
  std::function<bool(const std::vector<uint8_t>&, TKQBitmap*)> convert;
};

// Packed rows, Group pixels a group: Put writes the group's bytes.
std::vector<uint8_t> PackRows(
    const TSamples& s, int group,
    const std::function<void(const TSamples&, int, int, std::vector<uint8_t>&)>& put) {
  std::vector<uint8_t> out;
  for (int r = 0; r < s.h; ++r)
    for (int x = 0; x + group <= s.w; x += group) put(s, x, r, out);
  return out;
}

// Y plane rows of YStride bytes, then the chroma planes (Interleaved: one
// plane of U, V pairs) with rows of CStride bytes; VFirst puts V first.
std::vector<uint8_t> PackPlanes(const TSamples& s, size_t yStride, size_t cStride, size_t cw,
                                size_t ch, bool interleaved, bool vFirst) {
  std::vector<uint8_t> out(yStride * s.h);
  for (int r = 0; r < s.h; ++r) std::copy_n(&s.y[size_t(r) * s.w], s.w, &out[r * yStride]);
  const std::vector<uint8_t>& first = vFirst ? s.v : s.u;
  const std::vector<uint8_t>& second = vFirst ? s.u : s.v;
  for (int plane = 0; plane < (interleaved ? 1 : 2); ++plane) {
    const size_t at = out.size();
    out.resize(at + cStride * ch);
    for (size_t r = 0; r < ch; ++r)
      for (size_t x = 0; x < cw; ++x) {
        const size_t k = r * s.cw + x;
        if (interleaved) {
          out[at + r * cStride + 2 * x] = s.u[k];
          out[at + r * cStride + 2 * x + 1] = s.v[k];
        } else {
          out[at + r * cStride + x] = (plane == 0 ? first : second)[k];
        }
      }
  }
  return out;
}

size_t Up4(size_t n) {
  return (n + 3) / 4 * 4;
}

using TConverter = bool (*)(const uint8_t*, int64_t, TKQBitmap*, bool);
std::function<bool(const std::vector<uint8_t>&, TKQBitmap*)> Whole(TConverter c) {
  return [c](const std::vector<uint8_t>& d, TKQBitmap* b) {
    return c(d.data(), int64_t(d.size()), b, true);
  };
}

// Every layout whose chroma serves Sub x Sub pixels, in the rounded-up chroma
// sizes of video writers (the packed-bitmap planar layouts and the media
// decoders' frames, strides wider than the rows).
std::vector<TYuvLayout> YuvLayouts() {
  auto packed422 = [](int y0, int u, int v) {
    return [=](const TSamples& s) {
      return PackRows(s, 2, [=](const TSamples& t, int x, int r, std::vector<uint8_t>& o) {
        uint8_t g[4];
        g[y0] = t.y[size_t(r) * t.w + x], g[y0 + 2] = t.y[size_t(r) * t.w + x + 1];
        g[u] = t.U(x, r), g[v] = t.V(x, r);
        o.insert(o.end(), g, g + 4);
      });
    };
  };
  auto planes = [](bool interleaved, bool vFirst, bool nv12Rows) {
    return [=](const TSamples& s) {
      const size_t yStride = nv12Rows ? Up4(s.w) : s.w;
      const size_t cStride = nv12Rows ? Up4(2 * size_t(s.cw)) : s.cw;
      return PackPlanes(s, yStride, cStride, s.cw, s.ch, interleaved, vFirst);
    };
  };
  // The media decoders' frames: strides 3 bytes wider than the rows.
  auto framePlanes = [](bool interleaved) {
    return [=](const TSamples& s) {
      const size_t c = interleaved ? 2 * size_t(s.cw) : s.cw;
      return PackPlanes(s, s.w + 3, c + 3, s.cw, s.ch, interleaved, false);
    };
  };
  return {
      {"YUY2", 2, packed422(0, 1, 3), Whole(KQYUY2ToBitmap)},
      {"YVYU", 2, packed422(0, 3, 1), Whole(KQYVYUToBitmap)},
      {"UYVY", 2, packed422(1, 0, 2), Whole(KQUYVYToBitmap)},
      {"IYU2", 2,
       [](const TSamples& s) {
         return PackRows(s, 1, [](const TSamples& t, int x, int r, std::vector<uint8_t>& o) {
           o.insert(o.end(), {t.U(x, r), t.y[size_t(r) * t.w + x], t.V(x, r)});
         });
       },
       Whole(KQIYU2ToBitmap)},
      {"I420", 2, planes(false, false, false), Whole(KQI420ToBitmap)},
      {"YV12", 2, planes(false, true, false), Whole(KQYV12ToBitmap)},
      {"NV12", 2, planes(true, false, true), Whole(KQNV12ToBitmap)},
      {"YUY2 frame", 2,
       [](const TSamples& s) {
         // Rows of whole pairs, an odd width's last pair included, 5 bytes of stride to spare.
         std::vector<uint8_t> out;
         const size_t row = 4 * size_t(s.cw) + 5;
         for (int r = 0; r < s.h; ++r) {
           for (int x = 0; x < s.w; x += 2) {
             const uint8_t y1 = x + 1 < s.w ? s.y[size_t(r) * s.w + x + 1] : 0;
             out.insert(out.end(), {s.y[size_t(r) * s.w + x], s.U(x, r), y1, s.V(x, r)});
           }
           out.resize(row * (r + 1));
         }
         return out;
       },
       [](const std::vector<uint8_t>& d, TKQBitmap* b) {
         return KQYUY2FrameToBitmap(d.data(), 4 * ((b->Width() + 1) / 2) + 5, b, true);
       }},
      {"I420 frame", 2, framePlanes(false),
       [](const std::vector<uint8_t>& d, TKQBitmap* b) {
         const int64_t w = b->Width(), h = b->Height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
         const uint8_t* u = d.data() + (w + 3) * h;
         return KQI420FrameToBitmap(d.data(), w + 3, u, u + (cw + 3) * ch, cw + 3, b, true);
       }},
      {"NV12 frame", 2, framePlanes(true),
       [](const std::vector<uint8_t>& d, TKQBitmap* b) {
         const int64_t w = b->Width(), h = b->Height(), cw = (w + 1) / 2;
         return KQNV12FrameToBitmap(d.data(), w + 3, d.data() + (w + 3) * h, 2 * cw + 3, b, true);
       }},
      {"YVU9", 4, planes(false, true, false), Whole(KQYVU9ToBitmap)},
      {"IYU1", 4,
       [](const TSamples& s) {
         return PackRows(s, 4, [](const TSamples& t, int x, int r, std::vector<uint8_t>& o) {
           const uint8_t* y = &t.y[size_t(r) * t.w + x];
           o.insert(o.end(), {t.U(x, r), y[0], y[1], t.V(x, r), y[2], y[3]});
         });
       },
       Whole(KQIYU1ToBitmap)},
      {"Y41P", 4,
       [](const TSamples& s) {
         return PackRows(s, 8, [](const TSamples& t, int x, int r, std::vector<uint8_t>& o) {
           const uint8_t* y = &t.y[size_t(r) * t.w + x];
           o.insert(o.end(), {t.U(x, r), y[0], t.V(x, r), y[1], t.U(x + 4, r), y[2], t.V(x + 4, r),
                              y[3], y[4], y[5], y[6], y[7]});
         });
       },
       Whole(KQY41PToBitmap)},
  };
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
             p);  // b = 97.808 - 76.655, g = 97.808 - 58.534 + 14.887, r = 97.808 + 114.914
  EXPECT_EQ(p, (TRGB{21, 54, 213}));
  // Sums beyond either end clamp: b = 256.19, g = 54.31, r = -204.29.
  KQYUVToRGB(16, 255, 0, p);
  EXPECT_EQ(p, (TRGB{255, 54, 0}));
  // Samples beyond a byte are taken as its ends (255, 0, 128): b = 278.29 - 258.21.
  KQYUVToRGB(300, -5, 128, p);
  EXPECT_EQ(p, (TRGB{20, 255, 255}));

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

// One rule for every layout: the same samples give the same pixels, within
// one level of ffmpeg's BT.601 studio-range conversion of the samples as a
// 4:4:4 frame (each chroma sample over the pixels it serves, so that
// ffmpeg's chroma filters change nothing and only its matrix and rounding
// count). The sizes are whole groups of every layout.
TEST(PackedDIB, EveryYUVLayoutConvertsTheSameSamplesAsFfmpeg) {
  KQ_REQUIRE_PEERS("ffmpeg");
  for (int sub : {2, 4}) {
    const TSamples s = MakeSamples(256, 96, sub, 175u + sub);
    const std::vector<uint8_t> want = kqtest::FfmpegYUV444ToBGR(s.Planes444(), s.w, s.h);
    ASSERT_EQ(want.size(), size_t(s.w) * s.h * 3);
    std::vector<uint8_t> first;
    for (const TYuvLayout& l : YuvLayouts()) {
      if (l.sub != sub) continue;
      SCOPED_TRACE(l.name);
      TKQBitmap b(s.w, s.h, kq24RGB);
      ASSERT_TRUE(l.convert(l.pack(s), &b));
      const std::vector<uint8_t> got = kqtest::BitmapRowsBGR(b);
      EXPECT_LE(kqtest::MaxByteDiff(got, want), 1);
      if (first.empty()) first = got;
      EXPECT_TRUE(got == first) << "differs from the first layout of its subsampling";
    }
  }
}

// Planar frames of odd sizes: the chroma planes cover the last row and
// column (as video writers make them) and every pixel matches ffmpeg, the
// last row and column included, also in a buffer larger than the frame,
// alone and through the packed-bitmap reader with separate pixels. The
// planes' places follow from the frame's size, not from the buffer's: the
// classic planes of the rounded-down size are refused, not read from where
// the buffer's size would put them.
TEST(PackedDIB, OddSizedPlanarFramesFillTheLastRowAndColumn) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string wantFloor[] = {"I420", "YV12", "NV12"};
  const std::pair<const char*, uint32_t> codes[] = {{"I420", KQFourCC('I', '4', '2', '0')},
                                                    {"YV12", KQFourCC('Y', 'V', '1', '2')},
                                                    {"YVU9", KQFourCC('Y', 'V', 'U', '9')}};
  for (const auto& [w, h] : {std::pair{257, 131}, {258, 131}, {257, 130}, {1, 1}, {3, 5}, {5, 2}}) {
    for (int sub : {2, 4}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << ", chroma of " << sub << " pixels");
      const TSamples s = MakeSamples(w, h, sub, 7u * w + h + sub);
      const std::vector<uint8_t> want = kqtest::FfmpegYUV444ToBGR(s.Planes444(), w, h);
      ASSERT_EQ(want.size(), size_t(w) * h * 3);
      for (const TYuvLayout& l : YuvLayouts()) {
        const bool planar = std::string(l.name).find("frame") != std::string::npos ||
                            std::count(std::begin(wantFloor), std::end(wantFloor), l.name) ||
                            std::string(l.name) == "YVU9";
        if (l.sub != sub || !planar) continue;
        SCOPED_TRACE(l.name);
        const std::vector<uint8_t> frame = l.pack(s);
        for (size_t spare : {size_t(0), size_t(1), size_t(3 * w + 7), frame.size()}) {
          SCOPED_TRACE(testing::Message() << spare << " bytes to spare");
          std::vector<uint8_t> data = frame;
          data.resize(frame.size() + spare, 0x5A);
          TKQBitmap b(w, h, kq24RGB);
          b.Fill(0x00FF00);
          ASSERT_TRUE(l.convert(data, &b));
          EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(b), want), 1);
        }
        for (const auto& [name, code] : codes) {
          if (name != std::string(l.name)) continue;
          // The reader converts top-down for a positive height.
          std::vector<uint8_t> pixels = frame;
          pixels.resize(2 * frame.size() + 11, 0xA5);
          const std::vector<uint8_t> hdr = Header(w, h, 12, code, 0, 0);
          TKQBitmap r;
          ASSERT_EQ(KQPackedDIBToBitmap(hdr.data(), int64_t(hdr.size()), &r, pixels.data(),
                                        int64_t(pixels.size())),
                    12);
          ASSERT_EQ(r.Width(), w);
          ASSERT_EQ(r.Height(), h);
          EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(r), want), 1);
        }
      }
    }
    if (w % 2 == 0 && h % 2 == 0) continue;  // the rounded-down planes are the whole ones
    const TSamples s = MakeSamples(w, h, 2, 7u * w + h);
    for (const std::string& name : wantFloor) {
      SCOPED_TRACE(name + " rounded down");
      const size_t cw = w / 2, ch = h / 2;
      const bool nv12 = name == "NV12";
      const std::vector<uint8_t> data =
          PackPlanes(s, nv12 ? Up4(w) : w, nv12 ? Up4(2 * cw) : cw, cw, ch, nv12, name == "YV12");
      TKQBitmap b(w, h, kq24RGB);
      b.Fill(0x00FF00);
      const TConverter c =
          nv12 ? KQNV12ToBitmap : (name == "YV12" ? KQYV12ToBitmap : KQI420ToBitmap);
      EXPECT_FALSE(c(data.data(), int64_t(data.size()), &b, true));
      EXPECT_EQ(b.Pixels(w - 1, h - 1), (TRGB{0, 255, 0}));
    }
  }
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
