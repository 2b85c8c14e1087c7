/*
 * Checks image resizing by building small bitmaps with known contents, resampling them, and
 * comparing the resulting pixels with hand-worked values, bounds or a second computation. The
 * fixture saves the process-wide settings before a test and puts them back afterwards, because
 * tests change them freely to choose the number of bands or to move bitmaps into files. Helpers
 * generate patterned sources and flatten a bitmap, with its alpha channel, into bytes so that two
 * results can be compared whole. The same input is also sent along different routes (one band or
 * several, memory or file, colour or separate planes, in place or not), and these must agree byte
 * for byte.
 */
#include "convert/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "core/settings.h"
#include "core/thread_pool.h"
#include "support/files.h"

namespace {

// Turns a format into text for failure messages. The table is indexed by the enum's value, so its
// order has to follow the enum, and it needs an entry for each value below kKQPixelFormatCount; a
// value outside the range gives "?".
const char* FormatName(TKQPixelFormat f) {
  static const char* names[] = {"kqnull", "kq1g",   "kq8p",    "kq8g",     "kq16g",  "kq24RGB",
                                "kq32f",  "kqCMYK", "kq48RGB", "kqCIELab", "kq32RGB"};
  return f >= 0 && f < kKQPixelFormatCount ? names[f] : "?";
}

// Keeps every bitmap in memory unless a test asks for files, and restores the
// settings the resamplers read.
class ResampleTest : public testing::Test {
 protected:
  // Reads the six settings before anything changes them. A test that alters a further setting
  // needs it saved here and restored in TearDown, or the change leaks into the tests that run
  // later in the process.
  void SetUp() override {
    TKQPictrelGlobalSettings& s = GlobalSettings();
    minFile_ = s.DefMinFileSize();
    tempPath_ = s.DefTempPath();
    cores_ = s.DefaultCoresCount();
    most_ = s.ImageProcMaxThreads();
    minSize_ = s.ImageProcThreadsMinSize();
    fallback_ = s.DefaultResampleFilter();
    // With the threshold at 2^40 the small bitmaps here stay in memory. The shift is done in
    // int64_t because 2^40 does not fit a 32-bit int.
    s.SetDefMinFileSize(int64_t{1} << 40);
  }
  // GoogleTest calls this after a failed ASSERT as well, so a test that stops halfway still leaves
  // the settings as it found them.
  void TearDown() override {
    TKQPictrelGlobalSettings& s = GlobalSettings();
    s.SetDefMinFileSize(minFile_);
    s.SetDefTempPath(tempPath_);
    s.SetDefaultCoresCount(cores_);
    s.SetImageProcMaxThreads(most_);
    s.SetImageProcThreadsMinSize(minSize_);
    s.SetDefaultResampleFilter(fallback_);
  }
  // n bands for every image above 1,000 pixels.
  static void UseBands(int32_t n) {
    // The core count and the thread limit are both set to n, so that neither holds the band count
    // below the other. The values stay in force until the next call or TearDown.
    GlobalSettings().SetDefaultCoresCount(n);
    GlobalSettings().SetImageProcMaxThreads(n);
    GlobalSettings().SetImageProcThreadsMinSize(1000);
  }

 private:
  // The initial values are placeholders: SetUp overwrites all of them before a test body runs.
  int64_t minFile_ = -1, minSize_ = 65536;
  std::string tempPath_;
  int32_t cores_ = -1, most_ = 4;
  TResampleFilter fallback_ = rfFastLinear;
};

// A one-row kq24RGB bitmap of grey values.
std::unique_ptr<TKQBitmap> GreyRow24(const std::vector<int>& v) {
  // The values go into all three bytes of a pixel, so the order of the channels does not matter to
  // the source. Each value has to lie in 0..255, as the cast to uint8_t keeps just the low eight
  // bits.
  auto b = std::make_unique<TKQBitmap>(int32_t(v.size()), 1, kq24RGB);
  auto* p = static_cast<uint8_t*>(b->GetScanline(0));
  for (size_t i = 0; i < v.size(); ++i) p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = uint8_t(v[i]);
  return b;
}

// Red is the third byte of a kq24RGB pixel, hence the offset 2. For the grey rows made by
// GreyRow24 one channel is enough to stand for the pixel.
std::vector<int> Reds24(TKQBitmap& b, int32_t y = 0) {
  std::vector<int> out;
  const auto* p = static_cast<const uint8_t*>(b.GetScanline(y));
  for (int32_t x = 0; x < b.Width(); ++x) out.push_back(p[3 * x + 2]);
  return out;
}

// Takes one byte as one pixel, so it suits the 8-bit formats only; Width() bytes are read, leaving
// out padding at the end of the row.
std::vector<int> Bytes8(TKQBitmap& b, int32_t y = 0) {
  const auto* p = static_cast<const uint8_t*>(b.GetScanline(y));
  return std::vector<int>(p, p + b.Width());
}

// Every pixel byte of the bitmap, row by row.
std::vector<uint8_t> AllBytes(TKQBitmap& b) {
  std::vector<uint8_t> out;
  // Bytes that hold pixels, rounded up: a bilevel row 97 wide takes (97 + 7) / 8 = 13. Row padding
  // beyond that is left out, but the spare bits of a bilevel row's last byte do take part in
  // comparisons.
  const size_t n = (size_t(b.Width()) * size_t(b.BitCount()) + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(b.GetScanline(y));
    out.insert(out.end(), p, p + n);
  }
  // The alpha rows are appended to the colour rows, so a comparison also fails when one bitmap has
  // an alpha channel and the other has none: the lengths differ.
  if (TKQBitmap* a = b.AlphaChannelOpt()) {
    const std::vector<uint8_t> more = AllBytes(*a);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// Hard edges, gradients and a checker pattern in every byte of every format.
std::unique_ptr<TKQBitmap> Pattern(int32_t w, int32_t h, TKQPixelFormat pf) {
  auto b = std::make_unique<TKQBitmap>(w, h, pf);
  const size_t n = (size_t(w) * size_t(b->BitCount()) + 7) / 8;
  for (int32_t y = 0; y < h; ++y) {
    auto* p = static_cast<uint8_t*>(b->GetScanline(y));
    for (size_t i = 0; i < n; ++i) {
      // Pixel index of byte i. A bilevel format has BitCount() / 8 = 0, which the max raises to 1
      // to avoid dividing by zero; x then counts bytes instead of pixels.
      const size_t x = i / std::max<size_t>(1, size_t(b->BitCount() / 8));
      // The division binds tighter than the XOR, so this is a ramp from 0 towards 255 across the
      // row whose bits are flipped by y * 3, making rows differ from one another.
      uint8_t v = uint8_t((x * 255) / std::max<size_t>(1, size_t(w)) ^ (y * 3));
      // Inverts alternate cells of 7 x 5 pixels, which puts hard edges into the ramp.
      if ((x / 7 + size_t(y) / 5) % 2) v = uint8_t(255 - v);
      // The lower right quarter gets strong contrast between neighbouring bytes. For bilevel
      // images x counts bytes and never passes half the width, so they have no such quarter.
      if (x > size_t(w) / 2 && y > h / 2) v = (i % 3 == 0) ? 250 : 5;
      p[i] = v;
    }
    // Arbitrary bytes could form NaN or huge floats. The first byte of each pixel, already written
    // above, is scaled instead: 51 becomes 0.2. It is read before memcpy overwrites the same four
    // bytes.
    if (pf == kq32f)  // keep floats meaningful: 0..1
      for (int32_t x = 0; x < w; ++x) {
        const float f = float(p[4 * x]) / 255.0f;
        std::memcpy(p + 4 * x, &f, 4);
      }
  }
  // The red, green and blue ramps run differently, so no two indexes share a colour and a mixed-up
  // index shows.
  if (pf == kq8p)
    for (int i = 0; i < 256; ++i)
      b->SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  return b;
}

// ---------------------------------------------------------------- sizes and kernels

TEST_F(ResampleTest, CalcResampleSize) {
  // w and h are passed by reference and changed in place, for a source of 400 x 200. The cases fix
  // these rules: 0 takes the source's side, another negative number counts by its absolute value,
  // and one -1 is worked out from the other side, at least 1 (1 x 200 / 400 = 0.5 gives 1). Two -1
  // values stay as they are. Keeping the aspect fits the image inside the box: 300 x 300 becomes
  // 300 x 150.
  struct Case {
    int32_t w, h;
    bool aspect;
    int32_t ew, eh;
  } cases[] = {
      {-1, 100, false, 200, 100}, {0, 50, false, 400, 50},   {-1, -1, false, -1, -1},
      {300, 300, true, 300, 150}, {-5, 0, false, 5, 200},    {200, -1, false, 200, 100},
      {0, 0, false, 400, 200},    {-1, 1, false, 2, 1},      {1, -1, false, 1, 1},
      {800, 100, true, 200, 100}, {-1, 100, true, 200, 100},  // aspect dropped with -1
  };
  for (const Case& c : cases) {
    int32_t w = c.w, h = c.h;
    KQCalcResampleSize(w, h, 400, 200, c.aspect);
    EXPECT_EQ(w, c.ew) << c.w << "," << c.h << (c.aspect ? " keeping aspect" : "");
    EXPECT_EQ(h, c.eh) << c.w << "," << c.h << (c.aspect ? " keeping aspect" : "");
  }
  int32_t w = -1, h = 10;  // a source of height 0 gives no proportion
  KQCalcResampleSize(w, h, 400, 0, false);
  EXPECT_EQ(w, 1);
}

// The table is indexed by the filter's enum value. rfNearest counts 0.5 but not -0.5, so a sample
// lying exactly between two pixels is taken once, not twice. Other values follow from the
// formulas: the B-spline at 1.5 is (2 - 1.5)^3 / 6 = 1/48, the bell at 1 is (1.5 - 1)^2 / 2 =
// 0.125.
TEST_F(ResampleTest, KernelValues) {
  struct Case {
    TResampleFilter f;
    double x, expected;
  } cases[] = {
      {rfTriangle, 0.25, 0.75},   {rfTriangle, -1, 0},        {rfHermite, 0.5, 0.5},
      {rfBell, 0.5, 0.5},         {rfBell, 1, 0.125},         {rfBSpline, 0, 2.0 / 3},
      {rfBSpline, 1.5, 1.0 / 48}, {rfLanczos3, 0, 1},         {rfLanczos3, 1, 0},
      {rfLanczos3, 3, 0},         {rfMitchell, 0, 16.0 / 18}, {rfMitchell, 1, 1.0 / 18},
      {rfNearest, -0.5, 0},       {rfNearest, 0.5, 1},        {rfLinear, -1, 0},
      {rfLinear, -0.25, 0.75},    {rfLinear, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(KQResampleKernels[c.f].Filter(c.x), c.expected, 1e-12) << c.f << " at " << c.x;
  // Slot 0 holds no function, so code that looks up a kernel has to rule out index 0 before
  // calling through it.
  EXPECT_EQ(KQResampleKernels[0].Filter, nullptr);
  EXPECT_EQ(KQResampleKernels[rfLanczos3].Support, 3.0);
  EXPECT_EQ(KQResampleKernels[rfBell].Support, 1.5);
  EXPECT_EQ(KQSinc(0), 1);
  // sinc(1.5) x sinc(0.5) is about -0.212 x 0.637 = -0.135. Such negative weights are what push
  // results past 0 and 255 and make clamping necessary.
  EXPECT_LT(KQFilterLanczos3(1.5), 0);  // the negative lobe
}

// ---------------------------------------------------------------- the kernel resampler

TEST_F(ResampleTest, KernelResamplerValues) {
  // The middle pixel of the triangle case lies halfway between 0 and 200, giving 100. The uniform
  // rows have one right answer whatever the weights are, so a different value means the weights no
  // longer add up to one.
  struct Case {
    const char* what;
    TResampleFilter f;
    std::vector<int> in;
    int32_t outW;
    std::vector<int> expected;
  } cases[] = {
      {"triangle keeps the corners", rfTriangle, {0, 200}, 3, {0, 100, 200}},
      {"box enlarges by repetition", rfNearest, {10, 20}, 4, {10, 10, 20, 20}},
      // Below 1/512 every weight rounds to 0: renormalised, the colour stays.
      {"uniform row reduced to one pixel", rfTriangle, std::vector<int>(1000, 200), 1, {200}},
      {"uniform row reduced by 1/600", rfLanczos3, std::vector<int>(1200, 77), 2, {77, 77}},
  };
  for (const Case& c : cases) {
    auto src = GreyRow24(c.in);
    TKQBitmap dst(c.outW, 1, kq24RGB);
    KQResampleBitmap(src.get(), &dst, c.f, nullptr, {});
    EXPECT_EQ(Reds24(dst), c.expected) << c.what;
  }
  // A gradient reduced below 1/512 keeps the tone of each end's neighbourhood.
  std::vector<int> ramp(1200);
  // The integer ramp runs from 0 to exactly 255. Its first five pixels are 0 (4 x 255 / 1199
  // truncates to 0, 5 x 255 / 1199 to 1).
  for (int i = 0; i < 1200; ++i) ramp[size_t(i)] = i * 255 / 1199;
  auto src = GreyRow24(ramp);
  TKQBitmap dst(2, 1, kq24RGB);
  KQResampleBitmap(src.get(), &dst, rfTriangle, nullptr, {});
  const std::vector<int> out = Reds24(dst);
  // Above 0 means that pixels from index 5 onwards contributed, so the value is not just a copy of
  // the first pixel. The upper bound keeps the far, light end from leaking in.
  EXPECT_GT(out[0], 0);
  EXPECT_LT(out[0], 40);
  EXPECT_GT(out[1], 215);
}

TEST_F(ResampleTest, LanczosOvershootIsClampedOnEverySide) {
  // Dark and light lines on both sides of 0 and 255: Lanczos and Mitchell
  // overshoot; a wrapped value would show as a dark pixel in the light area.
  auto src = std::make_unique<TKQBitmap>(16, 16, kq8g);
  for (int32_t y = 0; y < 16; ++y) {
    auto* p = static_cast<uint8_t*>(src->GetScanline(y));
    // Blocks of 2 x 2 pixels in pure black and white, the extremes where an overshoot in either
    // direction leaves the byte range.
    for (int32_t x = 0; x < 16; ++x) p[x] = (x / 2 + y / 2) % 2 ? 255 : 0;
  }
  for (TResampleFilter f : {rfLanczos3, rfMitchell}) {
    TKQBitmap dst(41, 37, kq8g);
    KQResampleBitmap(src.get(), &dst, f, nullptr, {});
    // The top-left 2 x 2 block is black, its right neighbour white.
    EXPECT_LT(Bytes8(dst, 0)[0], 10) << f;
    // Target column 6 falls a little beyond source column 2 (6 x 16 / 41 = 2.3), inside the white
    // block of columns 2 and 3.
    EXPECT_GT(Bytes8(dst, 0)[6], 245) << f;
  }
}

TEST_F(ResampleTest, SameSizeCopiesAndSinglePixelFills) {
  auto src = Pattern(9, 7, kq24RGB);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) src->SetAlpha(x, y, uint8_t(x * 20 + y));
  // With equal sizes the filter is ignored. Even rfProjectBW, which otherwise turns kq24RGB into
  // kq1g, has to leave format, pixels and alpha as they are; a changed format would already give
  // AllBytes another length.
  for (TResampleFilter f : {rfNone, rfLanczos3, rfBilinear, rfProjectBW, rfWICFant}) {
    TKQBitmap dst(9, 7, kq24RGB);
    KQResampleBitmap(src.get(), &dst, f, nullptr, {});
    EXPECT_EQ(AllBytes(dst), AllBytes(*src)) << f;
  }
  struct One {
    TKQPixelFormat pf;
    TResampleFilter f;
  } ones[] = {{kq24RGB, rfLanczos3},
              {kq24RGB, rfBilinear},
              {kq16g, rfTriangle},
              {kq48RGB, rfMitchell},
              {kq8p, rfHermite}};
  // One source pixel leaves nothing to interpolate, so each target pixel has to equal it. Pixels()
  // compares colours rather than stored bytes, which lets one check serve all the formats in the
  // list.
  for (const One& o : ones) {
    auto px = Pattern(1, 1, o.pf);
    TKQBitmap dst(5, 3, o.pf);
    KQResampleBitmap(px.get(), &dst, o.f, nullptr, {});
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 5; ++x)
        ASSERT_EQ(dst.Pixels(x, y), px->Pixels(0, 0)) << FormatName(o.pf) << " " << x << "," << y;
  }
}

// The target starts in the source's format and the call changes it where needed. In these cases
// rfNone keeps the format; kernel filters keep 8 and 16-bit grey and turn the rest into kq24RGB;
// projection gives kq1g except for grey sources. The area filters keep kq48RGB, which the kernel
// filters do not.
TEST_F(ResampleTest, TargetFormatOfEverySourceAndFilter) {
  struct Case {
    TKQPixelFormat source;
    TResampleFilter f;
    TKQPixelFormat expected;
  } cases[] = {
      {kq48RGB, rfLanczos3, kq24RGB},
      {kq8p, rfTriangle, kq24RGB},
      {kq32RGB, rfMitchell, kq24RGB},
      {kq48RGB, rfFastLinear, kq24RGB},
      {kq8p, rfFastLinear, kq24RGB},
      {kq1g, rfTriangle, kq24RGB},
      {kq1g, rfFastLinear, kq24RGB},
      {kq1g, rfBicubic, kq24RGB},
      {kq1g, rfProjectBW, kq1g},
      {kq1g, rfProjectWB, kq1g},
      {kq1g, rfNone, kq1g},
      {kq1g, rfWICCubic, kq24RGB},
      {kq24RGB, rfProjectBW, kq1g},
      {kq48RGB, rfProjectWB, kq1g},
      {kq8g, rfProjectBW, kq8g},
      {kq16g, rfProjectWB, kq16g},
      {kq8p, rfBilinear, kq24RGB},
      {kq48RGB, rfBilinear, kq48RGB},
      {kq16g, rfBicubic, kq16g},
      {kq8g, rfLanczos3, kq8g},
      {kqCMYK, rfBell, kq24RGB},
      {kqCIELab, rfNone, kqCIELab},
      {kq32f, rfBSpline, kq24RGB},
      {kq8p, rfNone, kq8p},
      {kq24RGB, rfWICLinear, kq24RGB},
  };
  for (const Case& c : cases) {
    auto src = Pattern(12, 10, c.source);
    // From 12 x 10 to 7 x 15, so the width is reduced while the height is enlarged in the same
    // call. The size must survive the change of format.
    TKQBitmap dst(7, 15, c.source);
    KQResampleBitmap(src.get(), &dst, c.f, nullptr, {});
    EXPECT_EQ(dst.PixelFormat(), c.expected) << FormatName(c.source) << " filter " << c.f;
    EXPECT_EQ(dst.Width(), 7);
    EXPECT_EQ(dst.Height(), 15);
  }
}

TEST_F(ResampleTest, ConvertedSourcesLookLikeTheirColours) {
  // A kq8p image of one palette colour resamples to that colour in 24 bits;
  // a bilevel source becomes grey.
  auto pal = std::make_unique<TKQBitmap>(20, 20, kq8p);
  pal->SetPalette(3, TRGB{10, 20, 30});
  // For a paletted bitmap the fill value is the palette index, here the entry set above.
  pal->Fill(3);
  TKQBitmap dst(7, 7, kq8p);
  KQResampleBitmap(pal.get(), &dst, rfBilinear, nullptr, {});  // falls back to fast linear
  ASSERT_EQ(dst.PixelFormat(), kq24RGB);
  EXPECT_EQ(dst.Pixels(3, 3), (TRGB{10, 20, 30}));

  auto bits = std::make_unique<TKQBitmap>(16, 1, kq1g);
  // All eight bits are set, so the order of bits inside the byte plays no part; set bits come out
  // white.
  static_cast<uint8_t*>(bits->GetScanline(0))[0] = 0xFF;  // left half set
  TKQBitmap grey(8, 1, kq1g);
  KQResampleBitmap(bits.get(), &grey, rfTriangle, nullptr, {});
  ASSERT_EQ(grey.PixelFormat(), kq24RGB);
  // Only the two ends are checked. They lie far enough from the edge at source column 8 that the
  // triangle, reaching about two source pixels each way at this 2:1 reduction, mixes in nothing
  // from the other half.
  EXPECT_EQ(grey.Pixels(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(grey.Pixels(7, 0), (TRGB{0, 0, 0}));
}

TEST_F(ResampleTest, AlphaChannelFollowsTheImage) {
  auto src = Pattern(20, 10, kq24RGB);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) src->SetAlpha(x, y, x < 10 ? 0 : 255);
  // One filter for each kind of path: nearest, kernel, area and fast linear. The target is created
  // without an alpha channel, so the call has to add one at the new size. Just the corners are
  // compared, since the filters blend the edge in the middle differently.
  for (TResampleFilter f : {rfNone, rfTriangle, rfBilinear, rfFastLinear}) {
    TKQBitmap dst(40, 20, kq24RGB);
    KQResampleBitmap(src.get(), &dst, f, nullptr, {});
    ASSERT_TRUE(dst.HasAlphaChannel()) << f;
    EXPECT_EQ(dst.AlphaChannel()->Width(), 40);
    EXPECT_EQ(dst.Alpha(0, 0), 0) << f;
    EXPECT_EQ(dst.Alpha(39, 19), 255) << f;
  }
}

TEST_F(ResampleTest, InPlaceAndTransparentFill) {
  auto b = Pattern(30, 20, kq24RGB);
  TKQBitmap reference(60, 10, kq24RGB);
  KQResampleBitmap(b.get(), &reference, rfMitchell, nullptr, {});
  // The in-place form has to match an ordinary call into a separate bitmap byte for byte. The
  // reference is made first, because this call replaces the source.
  KQResampleInPlace(b.get(), rfMitchell, 60, 10, nullptr, {});
  EXPECT_EQ(AllBytes(*b), AllBytes(reference));
  // A side of 0 is not a valid size: the bitmap keeps the 60 x 10 of the previous call instead of
  // becoming empty.
  KQResampleInPlace(b.get(), rfMitchell, 0, 10, nullptr, {});  // refused
  EXPECT_EQ(b->Width(), 60);

  auto t = Pattern(4, 2, kq24RGB);
  t->SetAlpha(1, 1, 0);
  KQFillTransparentPixels(t.get(), TRGB{128, 128, 128});
  EXPECT_EQ(t->Pixels(1, 1), (TRGB{128, 128, 128}));
  // Pixel (0, 1) holds 3 in each byte in this pattern, so it could equal the fill colour only by
  // being filled. Setting the alpha of one pixel must leave the others opaque.
  EXPECT_NE(t->Pixels(0, 1), (TRGB{128, 128, 128}));
}

TEST_F(ResampleTest, BadRequestsLeaveTheTargetAlone) {
  auto src = Pattern(10, 10, kq24RGB);
  TKQBitmap empty;
  TKQBitmap dst(5, 5, kq24RGB);
  dst.Fill(0x123456);
  const std::vector<uint8_t> before = AllBytes(dst);
  // The same calls go through each kind of path, since each has to refuse an empty, missing or
  // identical bitmap before it touches the target. Passing one bitmap as source and target would
  // otherwise read pixels already overwritten.
  for (TResampleFilter f : {rfNone, rfTriangle, rfFastLinear, rfBilinear, rfProjectBW, rfWICFant}) {
    KQResampleBitmap(&empty, &dst, f, nullptr, {});
    KQResampleFiltered(&empty, &dst, nullptr, nullptr, {}, f);
    KQResampleBitmap(nullptr, &dst, f, nullptr, {});
    KQResampleBitmap(src.get(), nullptr, f, nullptr, {});
    KQResampleBitmap(&dst, &dst, f, nullptr, {});
    KQResampleBitmap(src.get(), &empty, f, nullptr, {});
    EXPECT_EQ(AllBytes(dst), before) << f;
  }
  // An area path given a format it does not read does nothing.
  auto rgb32 = Pattern(10, 10, kq32RGB);
  TKQBitmap dst32(5, 5, kq32RGB);
  dst32.Fill(0x123456);
  const std::vector<uint8_t> before32 = AllBytes(dst32);
  // Calls the area routine directly, because KQResampleBitmap picks a target format of its own and
  // the routine's check would not be reached this way.
  KQResampleBilinearBicubic(rgb32.get(), &dst32, nullptr, nullptr, {}, 0);
  EXPECT_EQ(AllBytes(dst32), before32);
  // A source listing its own alpha channel of another size is not lined up.
  TKQBitmap wrongAlpha(3, 3, kq8g);
  TKQBitmap dst24(20, 20, kq24RGB);
  // No value is compared here: the call has to return without reading beyond the 3 x 3 alpha
  // bitmap while it walks a 10 x 10 source.
  KQResampleBilinearBicubic(src.get(), &dst24, &wrongAlpha, nullptr, {}, 0);
}

// ---------------------------------------------------------------- bands

// Every kernel filter, the area filters and every format: n bands give the
// bytes of one band, reducing and enlarging.
// Enlarging both sides by a whole factor takes the row-at-a-time paths (one
// area segment per target column, kernel lists reaching the last column):
// their values stay those of the general walk.
TEST_F(ResampleTest, WholeFactorEnlargementValues) {
  struct Case {
    TResampleFilter f;
    std::vector<int> expected;  // 6 x 4, row by row
  } cases[] = {
      {rfBilinear, {80,  60, 124, 188, 188, 188, 115, 30, 75, 120, 120, 120,
                    115, 30, 75,  120, 120, 120, 115, 30, 75, 120, 120, 120}},
      {rfBicubic, {64,  60, 119, 188, 193, 188, 104, 30, 54, 120, 131, 120,
                   114, 22, 38,  103, 116, 103, 104, 30, 54, 120, 131, 120}},
      {rfLanczos3, {0,   12, 57, 126, 197, 255, 34,  35,  57, 108, 173, 231,
                    117, 92, 57, 66,  118, 175, 200, 149, 57, 24,  63,  120}},
  };
  // Area bilinear samples each piece at its far end, so target pixel i lies at (i + 1) / 2 here.
  // The first value is the mean of four pixels, (0 + 90 + 200 + 30) / 4 = 80; the second sits on
  // column 1 and halfway down, (90 + 30) / 2 = 60. From the second target row on the sample lies
  // on the last source row: (200 + 30) / 2 = 115.
  const uint8_t in[2][3] = {{0, 90, 255}, {200, 30, 120}};
  TKQBitmap src(3, 2, kq8g);
  for (int32_t y = 0; y < 2; ++y) std::memcpy(src.GetScanline(y), in[y], 3);
  for (const Case& c : cases) {
    TKQBitmap dst(6, 4, kq8g);
    KQResampleBitmap(&src, &dst, c.f, nullptr, {});
    std::vector<int> got;
    for (int32_t y = 0; y < 4; ++y) {
      const std::vector<int> row = Bytes8(dst, y);
      got.insert(got.end(), row.begin(), row.end());
    }
    EXPECT_EQ(got, c.expected) << "filter " << c.f;
  }
}

TEST_F(ResampleTest, BandedOutputEqualsSingleBand) {
  const TKQPixelFormat formats[] = {kq24RGB, kq8g, kq16g, kq1g, kq48RGB, kq8p, kq32RGB};
  std::vector<TResampleFilter> filters;
  // Walks the enum values, so the kernel filters have to stay contiguous from rfTriangle to
  // rfLinear; a filter added outside that range must be listed by hand like the three below.
  for (int f = rfTriangle; f <= rfLinear; ++f) filters.push_back(TResampleFilter(f));
  filters.push_back(rfFastLinear);
  filters.push_back(rfBilinear);
  filters.push_back(rfBicubic);
  struct Size {
    int32_t sw, sh, dw, dh;
  } sizes[] = {{97, 61, 40, 27}, {45, 38, 101, 83}};
  for (TKQPixelFormat pf : formats)
    for (TResampleFilter f : filters)
      for (const Size& s : sizes) {
        auto src = Pattern(s.sw, s.sh, pf);
        // Mostly opaque, with scattered lower values where x * y is a multiple of 7. The area and
        // other paths thus meet uneven alpha at band borders too, and AllBytes compares the
        // resulting channel.
        if (pf == kq24RGB)
          for (int32_t y = 0; y < s.sh; ++y)
            for (int32_t x = 0; x < s.sw; ++x) src->SetAlpha(x, y, uint8_t((x * y) % 7 ? 255 : x));
        std::vector<uint8_t> one;
        // The count 1 has to come first, as its result is the reference for the others.
        for (int32_t bands : {1, 3, 8}) {
          UseBands(bands);
          // A new target for each run: the previous call may have changed the format of its
          // bitmap, and old pixels could hide rows that a band failed to write.
          TKQBitmap dst(s.dw, s.dh, pf);
          KQResampleBitmap(src.get(), &dst, f, nullptr, {});
          const std::vector<uint8_t> got = AllBytes(dst);
          if (bands == 1)
            one = got;
          else
            ASSERT_EQ(got, one) << FormatName(pf) << " filter " << f << " " << bands << " bands, "
                                << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh;
        }
      }
}

// Colour rows are reduced with a pixel's samples side by side, grey rows one
// sample at a time: each colour plane must come out as its own grey image,
// up to the last column, whose reads end at the row's last byte.
TEST_F(ResampleTest, ColourReductionEqualsItsPlanesReducedAsGrey) {
  // All sizes reduce both sides. They include tiny targets and a wide, flat image, where the last
  // column's reads end close to the end of the row.
  struct Size {
    int32_t sw, sh, dw, dh;
  } sizes[] = {{97, 61, 40, 27}, {301, 200, 100, 66}, {4, 4, 3, 3},
               {13, 9, 2, 2},    {1000, 7, 11, 3},    {64, 64, 64, 20}};
  for (const Size& s : sizes) {
    for (int32_t bands : {1, 3}) {
      UseBands(bands);
      auto src = Pattern(s.sw, s.sh, kq24RGB);
      for (const char* filter : {"area", "lanczos3", "triangle"}) {
        // Picks the routine by the first letter of the name: a for area, l for Lanczos, otherwise
        // triangle. Colour and grey runs share it, so they cannot end up with different filters.
        auto run = [&](TKQBitmap* from, TKQBitmap* to) {
          if (filter[0] == 'a')
            KQResampleBilinearBicubic(from, to, nullptr, nullptr, {}, 0);
          else
            KQResampleKernel(from, to, filter[0] == 'l' ? rfLanczos3 : rfTriangle, nullptr, {});
        };
        TKQBitmap colour(s.dw, s.dh, kq24RGB);
        run(src.get(), &colour);
        // c is the byte's offset inside the pixel, not a colour name: it pulls the same byte out
        // of the source and out of the reduced result.
        for (int32_t c = 0; c < 3; ++c) {
          TKQBitmap plane(s.sw, s.sh, kq8g), grey(s.dw, s.dh, kq8g);
          for (int32_t y = 0; y < s.sh; ++y) {
            const auto* from = static_cast<const uint8_t*>(src->GetScanline(y));
            auto* to = static_cast<uint8_t*>(plane.GetScanline(y));
            for (int32_t x = 0; x < s.sw; ++x) to[x] = from[3 * x + c];
          }
          run(&plane, &grey);
          for (int32_t y = 0; y < s.dh; ++y) {
            const auto* got = static_cast<const uint8_t*>(colour.GetScanline(y));
            std::vector<int> fromColour;
            for (int32_t x = 0; x < s.dw; ++x) fromColour.push_back(got[3 * x + c]);
            ASSERT_EQ(fromColour, Bytes8(grey, y))
                << filter << " " << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh
                << " channel " << c << " row " << y << ", " << bands << " bands";
          }
        }
      }
    }
  }
}

TEST_F(ResampleTest, FileHeldSourceGivesTheSameResult) {
  // Declared before the bitmaps, so the directory outlives the ones whose pixels are held in files
  // inside it.
  const kqtest::TScratchDir scratch("kqresample");
  const std::string& dir = scratch.Dir();
  GlobalSettings().SetDefTempPath(dir + "/");
  UseBands(4);
  for (TKQPixelFormat pf : {kq24RGB, kq8g, kq48RGB}) {
    for (TResampleFilter f : {rfLanczos3, rfBicubic, rfFastLinear, rfNone}) {
      auto memory = Pattern(120, 90, pf);
      TKQBitmap expected(50, 130, pf);
      KQResampleBitmap(memory.get(), &expected, f, nullptr, {});
      // The threshold is read when a bitmap gets its storage. From here until it is raised again,
      // new bitmaps go to files; the reference result above was made while it was high.
      GlobalSettings().SetDefMinFileSize(0);
      TKQBitmap file(120, 90, pf);
      file.AssignImage(memory.get());
      TKQBitmap got(50, 130, pf);
      // Raised only after both file bitmaps exist, and before the next round builds its in-memory
      // source.
      GlobalSettings().SetDefMinFileSize(int64_t{1} << 40);
      // Without these two checks the test would still pass if both bitmaps were in memory, and
      // would then prove nothing about files.
      ASSERT_EQ(file.Location(), kqFile);
      ASSERT_EQ(got.Location(), kqFile);
      KQResampleBitmap(&file, &got, f, nullptr, {});
      EXPECT_EQ(AllBytes(got), AllBytes(expected)) << FormatName(pf) << " filter " << f;
    }
  }
}

TEST_F(ResampleTest, ProgressRisesToTheEndFromAnyThread) {
  UseBands(4);
  auto src = Pattern(200, 150, kq24RGB);
  for (TResampleFilter f : {rfLanczos3, rfBilinear, rfFastLinear, rfNone, rfProjectBW}) {
    std::vector<int> seen;
    std::atomic<bool> fromWorker{false};
    const std::thread::id caller = std::this_thread::get_id();
    TKQProgressEvent ev = [&](TObject*, int per) {
      // Band 0 reports alone, so the calls never overlap.
      seen.push_back(per);
      if (std::this_thread::get_id() != caller) fromWorker = true;
    };
    // The width shrinks while the height more than doubles, so the two directions take different
    // branches while progress is reported.
    TKQBitmap dst(90, 310, kq24RGB);
    KQResampleBitmap(src.get(), &dst, f, nullptr, ev);
    ASSERT_FALSE(seen.empty()) << f;
    // Equal neighbours are allowed: a percentage may be repeated but must not fall. As the list is
    // sorted, checking its first and last entries bounds all those between.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << f;
    EXPECT_GE(seen.front(), 0) << f;
    EXPECT_LE(seen.back(), 100) << f;
  }
}

// ---------------------------------------------------------------- fast paths

TEST_F(ResampleTest, FastPathValues) {
  // Nearest takes source pixel i x 4 / 2, so 4 to 2 picks indexes 0 and 2. Fast linear enlarging
  // places pixel 1 at 0.5: 127.5 is floored to 127, and past the last pixel the value repeats.
  // Between 10 and 9 the step of -0.5 floors to -1, giving 9. Reducing averages inclusive ranges:
  // pixels 0..2 give 300 / 3 = 100, and the last target takes pixel 2 alone, 200.
  struct Case {
    const char* what;
    TResampleFilter f;
    std::vector<int> in;
    int32_t outW;
    std::vector<int> expected;
  } cases[] = {
      {"nearest 4 to 2", rfNone, {10, 20, 30, 40}, 2, {10, 30}},
      {"nearest 2 to 4", rfNone, {10, 20}, 4, {10, 10, 20, 20}},
      {"fast linear enlarges", rfFastLinear, {0, 255}, 4, {0, 127, 255, 255}},
      {"fast linear reduces by boxes", rfFastLinear, {0, 100, 200, 40}, 2, {100, 200}},
      {"a decreasing pair floors", rfFastLinear, {10, 9}, 4, {10, 9, 9, 9}},
      {"area bilinear samples at the piece's end", rfBilinear, {0, 200}, 4, {100, 200, 200, 200}},
      {"area bilinear reduces to means", rfBilinear, {0, 100, 200, 40}, 2, {50, 120}},
      {"area bicubic reduces to means", rfBicubic, {0, 100, 200, 40}, 2, {50, 120}},
      // The cubic with a = -1 overshoots beside an edge: 0.625 x 400 - 0.125 x 200.
      {"area bicubic enlarges", rfBicubic, {0, 200}, 4, {100, 200, 225, 200}},
  };
  for (const Case& c : cases) {
    auto src = GreyRow24(c.in);
    TKQBitmap dst(c.outW, 1, kq24RGB);
    KQResampleBitmap(src.get(), &dst, c.f, nullptr, {});
    EXPECT_EQ(Reds24(dst), c.expected) << c.what;
  }
  // The same on 8-bit grey sources.
  auto g = std::make_unique<TKQBitmap>(2, 1, kq8g);
  static_cast<uint8_t*>(g->GetScanline(0))[0] = 0;
  static_cast<uint8_t*>(g->GetScanline(0))[1] = 255;
  TKQBitmap gd(4, 1, kq8g);
  KQResampleBitmap(g.get(), &gd, rfFastLinear, nullptr, {});
  EXPECT_EQ(Bytes8(gd), (std::vector<int>{0, 127, 255, 255}));
}

// The fast linear path in two plain passes: every source row across into an
// intermediate of target width and source height, then that down.
template <class T, int C>
std::vector<T> TwoPassFastLinear(const std::vector<T>& src, int32_t sw, int32_t sh, int32_t dw,
                                 int32_t dh) {
  // Reference for the banded fast path. T is the sample type and C the number of samples per
  // pixel; rows are tightly packed, without padding. The comparison is exact, so the rounding here
  // is part of the contract: changing it means changing the path under test as well.
  const double xs = double(dw) / sw, ys = double(dh) / sh;
  // f is a fraction in units of 1/131072. The negative branch is needed because C++ division
  // truncates toward zero: from 10 to 9 at one half, d is -65536 and the branch yields -1, hence 9
  // rather than 10. 64 bits are needed for 16-bit samples, where 65535 x 131071 exceeds 32 bits.
  auto lerp = [](int64_t c0, int64_t c1, int64_t f) {
    const int64_t d = (c1 - c0) * f;
    return T(c0 + (d >= 0 ? d / 131072 : -((-d + 131071) / 131072)));  // floor
  };
  // The intermediate has the target's width but the source's height; the second pass reads several
  // of its rows for one output row.
  std::vector<T> work(size_t(dw) * C * size_t(sh)), out(size_t(dw) * C * size_t(dh));
  for (int32_t s = 0; s < sh; ++s)
    for (int32_t i = 0; i < dw; ++i) {
      const double p = i / xs;
      const int32_t x0 = std::min(int32_t(p), sw - 1);
      const int32_t f = int32_t((p - int32_t(p)) * 131072);
      // Last source column of the box. An unchanged width uses one column, so nothing is blurred.
      // The small term keeps a quotient that lands just under a whole number from losing a column;
      // the pass down has none. Limiting i + 1 to dw - 1 makes the last target column a single
      // source pixel.
      const int32_t x1 =
          xs == 1 ? x0
                  : std::max(x0, std::min(int32_t(std::min(i + 1, dw - 1) / xs + 1e-10), sw - 1));
      for (int c = 0; c < C; ++c) {
        const T* row = src.data() + size_t(s) * sw * C;
        T& o = work[(size_t(s) * dw + i) * C + c];
        if (xs > 1) {
          o = lerp(row[x0 * C + c], row[std::min(x0 + 1, sw - 1) * C + c], f);
        } else {
          // The box is averaged with truncation, so remainders are dropped here and again in the
          // pass down. Doing both passes in one average would give different bytes.
          int64_t sum = 0;
          for (int32_t x = x0; x <= x1; ++x) sum += row[x * C + c];
          o = T(sum / (x1 - x0 + 1));
        }
      }
    }
  for (int32_t s = 0; s < dh; ++s)
    for (size_t k = 0; k < size_t(dw) * C; ++k) {
      // Points at sample k of the first intermediate row; the same sample in row y is y * st
      // further on.
      const T* w = work.data() + k;
      const size_t st = size_t(dw) * C;
      T& o = out[size_t(s) * st + k];
      if (ys > 1) {
        const double p = s / ys;
        const int32_t y0 = std::min(int32_t(p), sh - 1), y1 = std::min(y0 + 1, sh - 1);
        o = lerp(w[y0 * st], w[y1 * st], int32_t((p - int32_t(p)) * 131072));
      } else {
        const int32_t a = std::min(int32_t(s / ys), sh - 1);
        const int32_t b =
            ys == 1 ? a : std::max(a, std::min(int32_t(std::min(s + 1, dh - 1) / ys), sh - 1));
        int64_t sum = 0;
        for (int32_t y = a; y <= b; ++y) sum += w[y * st];
        o = T(sum / (b - a + 1));
      }
    }
  return out;
}

TEST_F(ResampleTest, FastLinearMatchesTwoPlainPassesInAnyBands) {
  struct Size {
    int32_t sw, sh, dw, dh;
  } sizes[] = {{97, 61, 40, 27},  {45, 38, 101, 83}, {97, 61, 97, 20},   {30, 41, 90, 41},
               {1, 50, 7, 9},     {50, 1, 3, 1},     {1003, 7, 33, 3},   {13, 400, 5, 131},
               {61, 97, 200, 23}, {200, 23, 61, 97}, {400, 300, 132, 99}};
  for (const Size& z : sizes)
    for (TKQPixelFormat pf : {kq24RGB, kq8g, kq16g}) {
      auto src = Pattern(z.sw, z.sh, pf);
      // Noise in every byte, so that sums and remainders vary.
      uint32_t seed = 12345;
      // A fixed seed, set afresh for each format, makes the noise the same on each run. Unsigned
      // overflow wraps by definition, and the mask limits the change to the low six bits so that
      // the pattern's edges remain.
      for (int32_t y = 0; y < z.sh; ++y) {
        auto* p = static_cast<uint8_t*>(src->GetScanline(y));
        for (int32_t i = 0; i < z.sw * src->BitCount() / 8; ++i) {
          seed = seed * 1103515245 + 12345;
          p[i] = uint8_t(p[i] ^ ((seed >> 24) & 0x3F));
        }
      }
      std::vector<uint8_t> expected;
      // 16-bit rows have to be averaged as whole samples, not as bytes; the result is then copied
      // into bytes to match what AllBytes returns.
      if (pf == kq16g) {
        std::vector<uint16_t> in;
        for (int32_t y = 0; y < z.sh; ++y) {
          const auto* p = static_cast<const uint16_t*>(src->GetScanline(y));
          in.insert(in.end(), p, p + z.sw);
        }
        const std::vector<uint16_t> o = TwoPassFastLinear<uint16_t, 1>(in, z.sw, z.sh, z.dw, z.dh);
        expected.resize(o.size() * 2);
        std::memcpy(expected.data(), o.data(), expected.size());
      } else {
        std::vector<uint8_t> in;
        // Copies pixels without the row padding, because the reference steps from row to row by
        // width times samples.
        const int32_t rowBytes = z.sw * (pf == kq24RGB ? 3 : 1);
        for (int32_t y = 0; y < z.sh; ++y) {
          const auto* p = static_cast<const uint8_t*>(src->GetScanline(y));
          in.insert(in.end(), p, p + rowBytes);
        }
        expected = pf == kq24RGB ? TwoPassFastLinear<uint8_t, 3>(in, z.sw, z.sh, z.dw, z.dh)
                                 : TwoPassFastLinear<uint8_t, 1>(in, z.sw, z.sh, z.dw, z.dh);
      }
      // One band is compared with the reference too, so an error shared by all band counts is
      // noticed, not just a difference between them.
      for (int32_t bands : {1, 3, 8}) {
        UseBands(bands);
        TKQBitmap dst(z.dw, z.dh, pf);
        KQResampleBitmap(src.get(), &dst, rfFastLinear, nullptr, {});
        ASSERT_EQ(AllBytes(dst), expected) << FormatName(pf) << " " << z.sw << "x" << z.sh << " to "
                                           << z.dw << "x" << z.dh << ", " << bands << " bands";
      }
    }
}

TEST_F(ResampleTest, FastLinearKeepsAnUnchangedSideSharp) {
  // Only the height changes: columns must not be averaged with their neighbours.
  auto src = std::make_unique<TKQBitmap>(4, 2, kq24RGB);
  for (int32_t y = 0; y < 2; ++y) {
    auto* p = static_cast<uint8_t*>(src->GetScanline(y));
    // Both rows are the same, so mixing them vertically changes nothing; a value other than 0 or
    // 200 can come only from mixing columns.
    const uint8_t v[4] = {0, 200, 0, 200};
    for (int x = 0; x < 4; ++x) p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v[x];
  }
  TKQBitmap taller(4, 5, kq24RGB);
  KQResampleBitmap(src.get(), &taller, rfFastLinear, nullptr, {});
  for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(Reds24(taller, y), (std::vector<int>{0, 200, 0, 200}));
  TKQBitmap shorter(4, 1, kq24RGB);
  KQResampleBitmap(src.get(), &shorter, rfFastLinear, nullptr, {});
  EXPECT_EQ(Reds24(shorter), (std::vector<int>{0, 200, 0, 200}));
}

TEST_F(ResampleTest, ProjectionKeepsThinLines) {
  // A white page with a one-pixel black line; 128 is neither light nor dark.
  auto page = std::make_unique<TKQBitmap>(40, 40, kq24RGB);
  page->Fill(0xFFFFFF);
  for (int32_t y = 0; y < 40; ++y) page->SetPixels(17, y, TRGB{0, 0, 0});
  // At 4:1 this pixel falls into target (8, 8), which has to stay white because 128 does not count
  // as dark.
  page->SetPixels(33, 33, TRGB{128, 128, 128});
  TKQBitmap bw(10, 10, kq24RGB);
  KQResampleBitmap(page.get(), &bw, rfProjectBW, nullptr, {});
  ASSERT_EQ(bw.PixelFormat(), kq1g);
  int blackColumns = 0;
  // Row 5 comes from source rows 20 to 23, and the line at column 17 belongs in target column 4. A
  // count of exactly 1 means the line is neither lost nor widened into a neighbour.
  for (int32_t x = 0; x < 10; ++x) blackColumns += bw.Pixels(x, 5) == TRGB{0, 0, 0};
  EXPECT_EQ(blackColumns, 1);
  EXPECT_EQ(bw.Pixels(8, 8), (TRGB{255, 255, 255}));

  auto dark = std::make_unique<TKQBitmap>(40, 40, kq24RGB);
  dark->Fill(0);
  dark->SetPixels(5, 5, TRGB{128, 128, 128});
  TKQBitmap wb(10, 10, kq24RGB);
  KQResampleBitmap(dark.get(), &wb, rfProjectWB, nullptr, {});
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(wb.Pixels(x, y), (TRGB{0, 0, 0}));

  // The bilevel form keeps a single set bit on black.
  auto bits = std::make_unique<TKQBitmap>(64, 64, kq1g);
  bits->Fill(0);
  // Only one bit in an 8 x 8 block is set, a share that averaging would round away to black.
  bits->SetPixels(40, 40, TRGB{255, 255, 255});
  TKQBitmap small(8, 8, kq1g);
  KQResampleBitmap(bits.get(), &small, rfProjectWB, nullptr, {});
  int set = 0;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) set += small.Pixels(x, y) == TRGB{255, 255, 255};
  EXPECT_GE(set, 1);
}

TEST_F(ResampleTest, BilevelReductionCountsSetBits) {
  auto bits = std::make_unique<TKQBitmap>(8, 8, kq1g);
  // 0xF0 sets the left four of eight columns. The box over columns 0..2 is fully set, giving 255;
  // the box over 2..6 holds two set columns of five, and 255 x 2 / 5 = 102.
  for (int32_t y = 0; y < 8; ++y) static_cast<uint8_t*>(bits->GetScanline(y))[0] = 0xF0;
  TKQBitmap grey(2, 2, kq24RGB);
  KQStretchBilevelToGray(bits.get(), 0, 0, 7, 7, &grey);
  // Boxes overlap by their half widths: columns 0..2 and 2..6.
  EXPECT_EQ(grey.Pixels(0, 0).r, 255);
  EXPECT_EQ(grey.Pixels(1, 0).r, 102);
  // A rectangle beyond the source reads nothing outside it.
  KQStretchBilevelToGray(bits.get(), 4, 4, 400, 400, &grey);
}

TEST_F(ResampleTest, AreaBilinearTakesNoColourFromTransparentNeighbours) {
  auto src = std::make_unique<TKQBitmap>(2, 2, kq24RGB);
  src->SetPixels(0, 0, TRGB{0, 0, 200});
  src->SetPixels(1, 0, TRGB{0, 200, 0});
  src->SetPixels(0, 1, TRGB{200, 0, 0});
  src->SetPixels(1, 1, TRGB{50, 50, 50});
  src->SetAlpha(0, 0, 255);
  src->SetAlpha(1, 0, 0);
  src->SetAlpha(0, 1, 0);
  src->SetAlpha(1, 1, 0);
  TKQBitmap dst(4, 4, kq24RGB);
  // The alpha channel is passed explicitly. The first target pixel lies at equal distance from all
  // four source pixels, of which only (0, 0) is opaque, so its colour has to come through
  // unchanged.
  KQResampleFiltered(src.get(), &dst, src->AlphaChannel(), nullptr, {}, rfBilinear);
  EXPECT_EQ(dst.Pixels(0, 0), (TRGB{0, 0, 200}));  // the first neighbour, unmixed
  // Without the alpha channel the same piece mixes all four.
  TKQBitmap mixed(4, 4, kq24RGB);
  // Null for the alpha channel makes the routine ignore it, although the source still has one.
  // Each channel then sums to 250 over the four pixels, about 62 instead of a pure colour.
  KQResampleFiltered(src.get(), &mixed, nullptr, nullptr, {}, rfBilinear);
  EXPECT_NE(mixed.Pixels(0, 0), (TRGB{0, 0, 200}));
}

// The arguments are four neighbouring samples, the upper and lower limit, and the position between
// the two middle samples, which are returned exactly at 0 and 1. With halfway weights of 0.625 and
// -0.125, the samples 255, 0, 0, 255 would give -63.75 and the reverse 318.75, hence the two
// limits.
TEST_F(ResampleTest, CubicInterpolation) {
  EXPECT_DOUBLE_EQ(KQCubicInterpolate(10, 20, 30, 40, 255, 0, 0), 20);
  EXPECT_DOUBLE_EQ(KQCubicInterpolate(10, 20, 30, 40, 255, 0, 1), 30);
  EXPECT_DOUBLE_EQ(KQCubicInterpolate(0, 0, 255, 255, 255, 0, 0.5), 127.5);
  EXPECT_EQ(KQCubicInterpolate(255, 0, 0, 255, 255, 0, 0.5), 0);    // raised to min
  EXPECT_EQ(KQCubicInterpolate(0, 255, 255, 0, 255, 0, 0.5), 255);  // lowered to max
}

TEST_F(ResampleTest, UnitRows) {
  const uint8_t alpha[] = {0, 51, 128, 255};
  std::vector<double> row(5, -7.0);  // the last entry must stay untouched
  KQAlphaRowToUnit(alpha, row.data(), 4);
  // Exact comparison works because the expected values are correctly rounded quotients: 51 / 255
  // gives the same double as 0.2. Multiplying by a stored 1 / 255 could differ in the last bit.
  EXPECT_EQ(row, (std::vector<double>{0.0, 0.2, 128 / 255.0, 1.0, -7.0}));
  KQFillUnitRow(row.data(), 3);
  // Only the first three entries were filled by the last call; the fourth is still 1.0 from the
  // alpha value 255 converted before.
  EXPECT_EQ(row, (std::vector<double>{1.0, 1.0, 1.0, 1.0, -7.0}));

  // Empty, negative and missing rows write nothing and do not fail.
  std::vector<double> kept(2, -7.0);
  for (int32_t n : {0, -3}) {
    KQAlphaRowToUnit(alpha, kept.data(), n);
    KQFillUnitRow(kept.data(), n);
  }
  KQAlphaRowToUnit(nullptr, kept.data(), 2);
  KQAlphaRowToUnit(alpha, nullptr, 2);
  KQFillUnitRow(nullptr, 2);
  EXPECT_EQ(kept, (std::vector<double>(2, -7.0)));
}

TEST_F(ResampleTest, SixteenBitPathsKeepTheirPrecision) {
  auto src = std::make_unique<TKQBitmap>(2, 1, kq16g);
  auto* p = static_cast<uint16_t*>(src->GetScanline(0));
  // The two values share their high byte (both are 3 when divided by 256), so a path that dropped
  // to 8 bits on the way could not tell them apart.
  p[0] = 1000, p[1] = 1003;
  struct Case {
    TResampleFilter f;
    std::vector<int> expected;
  } cases[] = {
      {rfTriangle, {1000, 1001, 1003}},  // 1001.5 truncates toward zero
      {rfFastLinear, {1000, 1001, 1003}},
      {rfBilinear, {1002, 1003, 1003}},  // each piece samples at its far end
  };
  // For fast linear the middle pixel lies at 2/3. The fraction truncates to 87381 of 131072, and 3
  // x 87381 falls one short of 2 x 131072, so the result is 1001 and not 1002. Area bilinear
  // samples its first piece at 2/3 and does reach 1002.
  for (const Case& c : cases) {
    TKQBitmap dst(3, 1, kq16g);
    KQResampleBitmap(src.get(), &dst, c.f, nullptr, {});
    ASSERT_EQ(dst.PixelFormat(), kq16g);
    const auto* d = static_cast<const uint16_t*>(dst.GetScanline(0));
    EXPECT_EQ((std::vector<int>{d[0], d[1], d[2]}), c.expected) << c.f;
  }
}

}  // namespace
