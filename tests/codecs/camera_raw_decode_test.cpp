// Camera raw decoding on DNG files the test writes: the linear image equals
// the raw library's own emulator (dcraw_emu -4 -q 0), the output stage gives
// what its formulas give, the 45-degree un-rotation lands pixels on the
// grid, and the thumbnail shortcut decodes no raw data.

#include <gtest/gtest.h>
#include <strings.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_files.h"
#include "codecs/codec_rows.h"
#include "codecs/raw/camera_raw.h"
#include "codecs/raw/camera_raw_descriptor.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "platform/bound_library.h"
#include "platform/raw_decoder.h"
#include "support/dng_files.h"

namespace {

using codectest::ReadFile;
using codectest::TScratch;
using codectest::WriteFile;

// A ramp with some texture, so that interpolation and white balance show.
kqtest::DngLayout Textured(const std::string& Make = "Kqcam") {
  kqtest::DngLayout s;
  // The maker name is a parameter because the output stage picks its white point percentile by
  // maker; the tone test passes FUJIFILM to reach the other one.
  s.Make = Make;
  s.Sample = [](uint32_t x, uint32_t y) {
    // The texture term steps through 17 values from 0 to 960. On the 64 x 48 layout the samples
    // stay at or below 9310, so the cast to 16 bits loses nothing.
    return static_cast<uint16_t>(800 + 90 * x + 40 * y + ((x * 7 + y * 13) % 17) * 60);
  };
  return s;
}

// What one load leaves behind. Progress is appended to and Aborting is not reset by Decode, so
// each load takes a fresh object.
struct Decoded {
  TKQBitmap Bitmap;
  TIOParamsVals Params{nullptr};
  bool Aborting = false;
  std::vector<int32_t> Progress;
};

// Runs one load and leaves the outcome in D. Preview picks ReadParams instead of Read, and both
// get the same bitmap, so a test can check that the parameter run left it empty.
void Decode(const std::vector<uint8_t>& File, Decoded& D, bool Preview = false) {
  TKQMemStream s(File.data(), static_cast<int64_t>(File.size()));
  TProgressRec p;
  // The reader reports failure only through this flag; it points into D so that the caller can
  // test it after the return.
  p.Aborting = &D.Aborting;
  p.fOnProgress = [&D](TObject*, int per) { D.Progress.push_back(per); };
  // Through the format's descriptor, as the component reaches the reader.
  const TKQCodec& codec = kCameraRawFormat.Codec;
  (Preview ? codec.ReadParams : codec.Read)(s, &D.Bitmap, D.Params, p, Preview);
}

// A binary 16-bit PPM (P6, maximum 65535) as RGB triples.
bool ReadPPM16(const std::vector<uint8_t>& f, int& W, int& H, std::vector<uint16_t>& rgb) {
  // The copy gives sscanf a terminated string, and the min keeps a file shorter than 64 bytes from
  // being read past its end.
  std::string head(f.begin(), f.begin() + std::min<size_t>(f.size(), 64));
  int max = 0, used = 0;
  // %n stores the characters consumed but does not count as a conversion, so a complete header
  // returns 3.
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &W, &H, &max, &used) != 3 || max != 65535)
    return false;
  // One whitespace byte separates the maximum from the pixels: a header "P6", "64 48", "65535" on
  // three lines gives used = 14, so the samples start at byte 15.
  const size_t at = static_cast<size_t>(used) + 1;
  // Three channels of two bytes each make 6 bytes a pixel; a short file is refused before the loop
  // reads it.
  if (f.size() < at + size_t(W) * H * 6) return false;
  rgb.resize(size_t(W) * H * 3);
  // PPM stores 16-bit samples with the high byte first: 0x12, 0x34 becomes 0x1234.
  for (size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<uint16_t>(f[at + 2 * i] << 8 | f[at + 2 * i + 1]);
  return true;
}

class CameraRawDecode : public ::testing::Test {
 protected:
  // The registry test looks its row up by type, so the codecs have to be registered before a test
  // body runs.
  void SetUp() override { KQRegisterBuiltinCodecs(); }
  TScratch dir;
};

TEST_F(CameraRawDecode, LinearImageEqualsTheEmulatorInsideTheBorder) {
  KQ_REQUIRE_PEERS("dcraw_emu");
  const std::string file = dir / "t.dng";
  const std::vector<uint8_t> dng = kqtest::MakeDNG(Textured());
  WriteFile(file, dng);
  // Each case pairs an emulator option with the parameter that asks our decoder for the same
  // thing; the first compares the defaults.
  struct Case {
    const char* option;
    void (*set)(TIOParamsVals&);
  } cases[] = {{"", [](TIOParamsVals&) {}},
               {"-h", [](TIOParamsVals& p) { p.SetRAW_HalfSize(true); }},
               {"-w", [](TIOParamsVals& p) { p.SetRAW_UseCameraWB(true); }},
               {"-a", [](TIOParamsVals& p) { p.SetRAW_UseAutoWB(true); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // The tool writes its result beside the input as t.dng.ppm, so each case overwrites the last
    // one and has to be read before the next run.
    ASSERT_TRUE(kqtest::RunTool(std::string("dcraw_emu -4 -q 0 ") + c.option + " " + file));
    int w = 0, h = 0;
    std::vector<uint16_t> want;
    ASSERT_TRUE(ReadPPM16(ReadFile(file + ".ppm"), w, h, want));
    // Fresh parameters for each case, so that an option set by one does not carry over into the
    // next.
    TIOParamsVals params(nullptr);
    c.set(params);
    TKQMemStream s(dng.data(), static_cast<int64_t>(dng.size()));
    TKQRawLinearImage got;
    ASSERT_TRUE(KQDecodeCameraRawLinear(s, params, got));
    ASSERT_EQ(got.Width, w);
    ASSERT_EQ(got.Height, h);
    // Trim is the border the output stage cuts from each side: one pixel for a full image, none at
    // half size.
    EXPECT_EQ(got.Trim, c.option == std::string("-h") ? 0 : 1);
    int differ = 0;
    // The outermost pixel on each side is left out of the comparison, at half size too.
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x)
        for (int k = 0; k < 3; ++k) {
          const size_t i = (size_t(y) * w + x) * 3 + k;
          // The counter moves only on a mismatch. The first four are reported in detail and the
          // rest are just counted, which keeps a total failure readable.
          if (got.Pixels[i] != want[i] && ++differ < 5)
            ADD_FAILURE() << x << "," << y << " channel " << k << ": " << got.Pixels[i]
                          << " != " << want[i];
        }
    EXPECT_EQ(differ, 0);
  }
}

// The output stage worked from its formulas on the linear image.
void ExpectToneStage(const kqtest::DngLayout& Layout, bool Native, double Fraction) {
  SCOPED_TRACE(Layout.Make + " " + std::to_string(Fraction));
  const std::vector<uint8_t> dng = kqtest::MakeDNG(Layout);
  Decoded d;
  d.Params.SetIsNativePixelFormat(Native);
  // The gamma 0.45 and the brightness 1.2 appear again as literals in the formulas below; change
  // both places together.
  d.Params.SetRAW_Gamma(0.45);
  d.Params.SetRAW_Bright(1.2);
  Decode(dng, d);
  ASSERT_FALSE(d.Aborting);
  TKQMemStream s(dng.data(), static_cast<int64_t>(dng.size()));
  TKQRawLinearImage lin;
  ASSERT_TRUE(KQDecodeCameraRawLinear(s, d.Params, lin));
  const int w = lin.Width, h = lin.Height;
  // The output loses one pixel on each side, so linear pixel (x, y) is output pixel (x - 1, y - 1)
  // in the comparison below.
  ASSERT_EQ(d.Bitmap.Width(), w - 2);
  ASSERT_EQ(d.Bitmap.Height(), h - 2);
  ASSERT_EQ(d.Bitmap.PixelFormat(), Native ? kq48RGB : kq24RGB);
  EXPECT_EQ(d.Params.BitsPerSample(), Native ? 16 : 8);
  EXPECT_EQ(d.Params.Width(), static_cast<int32_t>(Layout.Width) - 2);
  // The decoder spells makers its own way (Fujifilm).
  EXPECT_EQ(strncasecmp(d.Params.RAW_Camera().c_str(), (Layout.Make + " " + Layout.Model).c_str(),
                        Layout.Make.size() + 1 + Layout.Model.size()),
            0)
      << d.Params.RAW_Camera();

  // Brightness, its percentile and the scale, by hand.
  std::vector<uint16_t> bright(size_t(w) * h);
  std::vector<int64_t> bins(8192);
  for (size_t i = 0; i < bright.size(); ++i) {
    const double r = lin.Pixels[3 * i], g = lin.Pixels[3 * i + 1], b = lin.Pixels[3 * i + 2];
    // The length of the RGB vector can reach about 113509 for three full channels, so it is capped
    // before it is narrowed to 16 bits.
    bright[i] =
        static_cast<uint16_t>(std::min(65535.0, std::trunc(std::sqrt(r * r + g * g + b * b))));
    // Eight brightness levels share a bin, so the largest value, 65535, falls in the last one,
    // 8191.
    ++bins[bright[i] / 8];
  }
  // The number of pixels allowed above the white point: 64 x 48 at 0.01 gives 30, at 0.005 it
  // gives 15.
  const int64_t limit = static_cast<int64_t>(Fraction * w * h);
  int64_t total = 0;
  int white = 0;
  // Counting runs from the brightest bin down and stops where the total first exceeds the limit.
  // White is twice the bin's lower edge: bin 500 starts at brightness 4000 and gives 8000. Bin 0
  // is not looked at.
  for (int bin = 8191; bin >= 1 && !white; --bin)
    if ((total += bins[bin]) > limit) white = bin * 16;
  // An image whose brightness all lies in bin 0 finds no white point; 1 keeps the divisions below
  // defined.
  white = std::max(white, 1);
  // KQRawBrightness takes four 16-bit values a pixel, so the packed triples are spread out and the
  // fourth value starts at zero.
  std::vector<uint16_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int c = 0; c < 3; ++c) px[4 * i + c] = lin.Pixels[3 * i + c];
  std::vector<uint32_t> hist(8192);
  KQRawBrightness(reinterpret_cast<uint16_t(*)[4]>(px.data()), int64_t(w) * h, hist.data());
  EXPECT_EQ(KQRawWhitePoint(hist.data(), int64_t(w) * h, Fraction), white);
  // The last factor is 257 and stretches the 8-bit scale to 16 bits. With white = 8000 the scale
  // is about 0.0663 for kq24RGB and 17.04 for kq48RGB.
  const double scale = 1.2 * 442 / white * (Native ? 65535.0 / 255.0 : 1.0);
  const double max = Native ? 65535 : 255;
  int differ = 0;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = size_t(y) * w + x;
      // The exponent is -0.55, so brightness 0 would give infinity and is mapped to 0 instead. At
      // half the white point the power is 1 and the factor equals the scale. One factor serves all
      // three channels.
      const double t = bright[i] ? std::pow(2.0 * bright[i] / white, 0.45 - 1) * scale : 0;
      for (int c = 0; c < 3; ++c) {
        // The product is truncated, not rounded, and then clipped; an exact comparison depends on
        // this.
        const double want = std::min(max, std::trunc(lin.Pixels[3 * i + c] * t));
        double got;
        // Channels are picked by member name, so the check does not depend on the order of the
        // fields in the pixel.
        if (Native)
          got =
              static_cast<const TRGB48*>(d.Bitmap.Scanline(y - 1))[x - 1].*(c == 0   ? &TRGB48::r
                                                                            : c == 1 ? &TRGB48::g
                                                                                     : &TRGB48::b);
        else
          got = static_cast<const TRGB*>(d.Bitmap.Scanline(y - 1))[x - 1].*(c == 0   ? &TRGB::r
                                                                            : c == 1 ? &TRGB::g
                                                                                     : &TRGB::b);
        if (got != want && ++differ < 5)
          ADD_FAILURE() << x << "," << y << ": " << got << " != " << want;
      }
    }
  EXPECT_EQ(differ, 0);
}

TEST_F(CameraRawDecode, ToneStageFollowsItsFormulas) {
  kqtest::DngLayout flat;
  // A constant sample value crowds the histogram into few bins, the opposite of the ramp's spread.
  flat.Sample = [](uint32_t, uint32_t) { return uint16_t(2000); };
  for (bool native : {false, true}) {
    SCOPED_TRACE(native ? "kq48RGB" : "kq24RGB");
    ExpectToneStage(flat, native, 0.01);
    ExpectToneStage(Textured(), native, 0.01);
    // The 99.5th percentile for this maker.
    ExpectToneStage(Textured("FUJIFILM"), native, 0.005);
  }
  // The two percentiles give different white points on the ramp.
  const std::vector<uint8_t> dng = kqtest::MakeDNG(Textured());
  TKQMemStream s(dng.data(), static_cast<int64_t>(dng.size()));
  TIOParamsVals p(nullptr);
  TKQRawLinearImage lin;
  ASSERT_TRUE(KQDecodeCameraRawLinear(s, p, lin));
  std::vector<uint16_t> px(lin.Pixels.size() / 3 * 4);
  for (size_t i = 0; i < lin.Pixels.size() / 3; ++i)
    for (int c = 0; c < 3; ++c) px[4 * i + c] = lin.Pixels[3 * i + c];
  std::vector<uint32_t> hist(8192);
  KQRawBrightness(reinterpret_cast<uint16_t(*)[4]>(px.data()), int64_t(px.size() / 4), hist.data());
  // If both fractions gave the same white point, the FUJIFILM case above could not show that the
  // maker changes the percentile.
  EXPECT_NE(KQRawWhitePoint(hist.data(), int64_t(px.size() / 4), 0.01),
            KQRawWhitePoint(hist.data(), int64_t(px.size() / 4), 0.005));
}

TEST_F(CameraRawDecode, SizesProgressAndHalfSize) {
  const std::vector<uint8_t> dng = kqtest::MakeDNG(Textured());
  Decoded full;
  Decode(dng, full);
  ASSERT_FALSE(full.Aborting);
  // The 64 x 48 layout less one pixel on each side; the half-size image below is 32 x 24 because
  // nothing is trimmed there.
  EXPECT_EQ(full.Bitmap.Width(), 62);
  EXPECT_EQ(full.Bitmap.Height(), 46);
  // The exact sequence is checked, so a stage that is added, dropped or reported twice fails here.
  EXPECT_EQ(full.Progress, (std::vector<int32_t>{70, 85, 90, 100}));
  EXPECT_EQ(full.Params.ImageCount(), 1);

  Decoded half;
  half.Params.SetRAW_HalfSize(true);
  Decode(dng, half);
  ASSERT_FALSE(half.Aborting);
  EXPECT_EQ(half.Bitmap.Width(), 32);
  EXPECT_EQ(half.Bitmap.Height(), 24);

  Decoded preview;
  Decode(dng, preview, true);
  ASSERT_FALSE(preview.Aborting);
  // The parameter run leaves the bitmap empty yet reports the trimmed size that a full load would
  // have.
  EXPECT_EQ(preview.Bitmap.Width(), 0);
  EXPECT_EQ(preview.Params.Width(), 62);
  EXPECT_EQ(preview.Params.Height(), 46);
  EXPECT_EQ(preview.Params.EXIF_Make(), "Kqcam");
}

TEST_F(CameraRawDecode, ThumbnailShortcutDecodesNoRawData) {
  kqtest::DngLayout layout = Textured();
  layout.ThumbWidth = 16;
  layout.ThumbHeight = 12;
  const std::vector<uint8_t> dng = kqtest::MakeDNG(layout);
  Decoded d;
  d.Params.SetRAW_GetExifThumbnail(true);
  Decode(dng, d);
  ASSERT_FALSE(d.Aborting);
  ASSERT_EQ(d.Bitmap.Width(), 16);
  ASSERT_EQ(d.Bitmap.Height(), 12);
  const TRGB p = static_cast<const TRGB*>(d.Bitmap.Scanline(2))[3];
  EXPECT_EQ(p, (TRGB{200, 48, 64}));
  // Only the parameters run's end: no stage of the raw decoding reported.
  EXPECT_EQ(d.Progress, std::vector<int32_t>{100});
  EXPECT_TRUE(d.Params.RAW_GetExifThumbnail());

  // Without a thumbnail the full decoding follows.
  Decoded none;
  none.Params.SetRAW_GetExifThumbnail(true);
  Decode(kqtest::MakeDNG(Textured()), none);
  ASSERT_FALSE(none.Aborting);
  EXPECT_EQ(none.Bitmap.Width(), 62);
}

TEST_F(CameraRawDecode, RegistryRowLoadsAndDamagedFilesAbort) {
  const TKQCodec* row = KQCodecByType(20);
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->Read, nullptr);
  const std::vector<uint8_t> dng = kqtest::MakeDNG(Textured());
  {
    TKQMemStream s(dng.data(), static_cast<int64_t>(dng.size()));
    TKQBitmap b;
    TIOParamsVals p(nullptr);
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    row->Read(s, &b, p, pr, false);
    EXPECT_FALSE(aborting);
    EXPECT_EQ(b.Width(), 62);
  }
  // Cuts and mutations: the abort flag or a picture, never a crash.
  std::vector<std::vector<uint8_t>> damaged;
  // The cuts run from an empty file to one that lacks only its last byte; the min below guards the
  // fixed lengths against a shorter DNG.
  for (size_t cut :
       {size_t(0), size_t(8), size_t(100), size_t(400), dng.size() / 2, dng.size() - 1})
    damaged.emplace_back(dng.begin(), dng.begin() + std::min(cut, dng.size()));
  // Starting at 8 keeps the TIFF header intact, so the damage reaches the structures behind it.
  // Steps of 7 up to offset 393 give 56 files, one changed byte in each.
  for (size_t at = 8; at < 400; at += 7) {
    std::vector<uint8_t> m = dng;
    // XOR with a nonzero value changes the byte whatever it held.
    m[at] ^= 0xA5;
    damaged.push_back(m);
  }
  int aborted = 0;
  for (const auto& f : damaged) {
    Decoded d;
    Decode(f, d);
    aborted += d.Aborting;
    if (!d.Aborting) EXPECT_GT(d.Bitmap.Width(), 0);
  }
  // A lower bound only: many mutations hit data that does not matter, but a reader that never
  // reported damage would fail here.
  EXPECT_GE(aborted, 3);
}

// Without its module the decoder identifies nothing: the content test says
// no and keeps the position, a load aborts and leaves the bitmap empty.
TEST_F(CameraRawDecode, WithoutTheDecoderModuleNothingIsIdentified) {
  const std::vector<uint8_t> dng = kqtest::MakeDNG(Textured());
  // The module state is shared by the process, so the destructor restores it at the end of the
  // scope; otherwise later tests would run without the decoder.
  struct Missing {
    Missing() { KQRawModule().SetMissing(true); }
    ~Missing() { KQRawModule().SetMissing(false); }
  };
  {
    Missing missing;
    TKQMemStream s(dng.data(), static_cast<int64_t>(dng.size()));
    s.Seek(0, soBeginning);
    EXPECT_FALSE(kCameraRawFormat.Codec.Probe(s, ioRAW));
    EXPECT_EQ(s.Position(), 0);
    Decoded d;
    Decode(dng, d);
    EXPECT_TRUE(d.Aborting);
    EXPECT_EQ(d.Bitmap.Width(), 0);
  }
  // The same file loads once the guard is gone, so the failed attempt left nothing behind that
  // blocks the module.
  Decoded d;
  Decode(dng, d);
  EXPECT_FALSE(d.Aborting);
  EXPECT_EQ(d.Bitmap.Width(), 62);
}

// ---------------------------------------------------------------- un-rotation

// A bitmap whose first row has L black pixels, then colour up to column R.
template <typename Px>
void Fill(TKQBitmap& b, int W, int H, int L, int R, Px (*value)(int x, int y)) {
  // The pixel size selects the format: 3 bytes for TRGB, otherwise 48-bit.
  ASSERT_TRUE(b.Allocate(W, H, sizeof(Px) == 3 ? kq24RGB : kq48RGB));
  for (int y = 0; y < H; ++y) {
    Px* row = static_cast<Px*>(b.Scanline(y));
    // Only row 0 gets black margins; the other rows are coloured over their whole width. With L =
    // W or R < L the first row is black throughout.
    for (int x = 0; x < W; ++x) row[x] = (y == 0 && (x < L || x > R)) ? Px{} : value(x, y);
  }
}

// Runs one un-rotation and checks its size, the place of each source pixel and the black edges.
// The value function must give distinct colours, or a misplaced pixel could go unnoticed.
template <typename Px>
void ExpectGrid(void (*unrotate)(TKQBitmap*), Px (*value)(int, int)) {
  const int W = 12, H = 9, L = 3, R = 10;
  TKQBitmap b;
  Fill<Px>(b, W, H, L, R, value);
  TKQBitmap source;
  // The un-rotation replaces the bitmap in place, so the source is copied first for the
  // comparison.
  source.Assign(&b);
  unrotate(&b);
  // With W = 12 and L = 3 the height is 14, and with R = 10 the width is 20.
  const int E = 2 * (W - L) - 4;
  ASSERT_EQ(b.Width(), 2 * R);
  ASSERT_EQ(b.Height(), E);
  auto at = [&](int row, int m) { return static_cast<const Px*>(b.Scanline(row))[m]; };
  // Every source pixel lands on its grid place: grid row k shows in output
  // row k - 1 at column 2 x column (+1 for odd k).
  int placed = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // k numbers the diagonals that become rows, n the position along them. Pixel (10, 0) has k =
      // 5 and n = 19, so it shows in output row 4, column 19; pixel (3, 4) has k = 2 and n = 8 and
      // shows in row 1, column 8.
      const int k = y + x - R + 5, n = x - y + R - 1;
      // Corners of the source fall outside the output: pixel (3, 0) has k = -2 and pixel (11, 0)
      // has n / 2 = 10, which equals R.
      if (k < 1 || k >= E || n < 0 || n / 2 >= R) continue;
      const int m = 2 * (n / 2) + (k % 2);
      if (m < 1) continue;
      // Later pixels of the same cell win.
      bool later = false;
      for (int y2 = y; y2 < H && !later; ++y2)
        for (int x2 = (y2 == y ? x + 1 : 0); x2 < W; ++x2)
          if (y2 + x2 - R + 5 == k && x2 - y2 + R - 1 >= 0 && (x2 - y2 + R - 1) / 2 == n / 2)
            later = true;
      if (later) continue;
      EXPECT_EQ(at(k - 1, m), static_cast<const Px*>(source.Scanline(y))[x]) << x << "," << y;
      ++placed;
    }
  // Guards against a loop that skips nearly everything and so passes; with these sizes 85 of the
  // 108 pixels are compared.
  EXPECT_GT(placed, 40);
  for (int k = 0; k < E; ++k) EXPECT_EQ(at(k, 0), Px{}) << "first column, row " << k;
  for (int m = 0; m < 2 * R; ++m) EXPECT_EQ(at(E - 1, m), Px{}) << "last row, column " << m;
}

TRGB Colour24(int x, int y) {
  // The first component follows the column and the second the row, so each pixel differs from the
  // others. On the 12 x 9 picture the largest value is 109, within a byte, and no pixel is black
  // like the margins.
  return TRGB{uint8_t(10 + 9 * x), uint8_t(20 + 7 * y), uint8_t(1 + x + y)};
}
TRGB48 Colour48(int x, int y) {
  return TRGB48{uint16_t(1000 + 900 * x), uint16_t(2000 + 700 * y), uint16_t(10 + x * y)};
}

TEST_F(CameraRawDecode, UnrotationPlacesPixelsOnTheGrid) {
  ExpectGrid<TRGB>(KQUnrotateRaw24, Colour24);
  ExpectGrid<TRGB48>(KQUnrotateRaw48, Colour48);

  // An interpolated pixel is the mean of its four neighbours: a flat image
  // gives the flat colour inside.
  TKQBitmap flat;
  Fill<TRGB>(flat, 12, 9, 3, 10, [](int, int) { return TRGB{40, 80, 120}; });
  KQUnrotateRaw24(&flat);
  // Source pixels land where k and the column are both odd or both even. Row 6 is k = 7 with the
  // even column 8, and row 7 is k = 8 with the odd column 9, so both pixels checked here are
  // interpolated.
  EXPECT_EQ(static_cast<const TRGB*>(flat.Scanline(6))[8], (TRGB{40, 80, 120}));
  EXPECT_EQ(static_cast<const TRGB*>(flat.Scanline(7))[9], (TRGB{40, 80, 120}));
}

TEST_F(CameraRawDecode, UnrotationLeavesUnsuitedImagesAlone) {
  struct Case {
    int W, L, R;
  } cases[] = {{12, 12, 0},  // a black first row
               {4, 3, 3},    // 2 (W - L) - 4 < 1
               {12, 0, 0}};  // nothing but column 0 lit
  for (const Case& c : cases) {
    TKQBitmap b;
    Fill<TRGB>(b, c.W, 5, c.L, c.R, Colour24);
    TKQBitmap before;
    before.Assign(&b);
    KQUnrotateRaw24(&b);
    EXPECT_EQ(b.Width(), c.W);
    EXPECT_EQ(b.Height(), 5);
    // Rows are compared one at a time over their 3 bytes a pixel, which leaves any padding at the
    // row ends out of the comparison.
    for (int y = 0; y < 5; ++y)
      EXPECT_EQ(std::memcmp(b.Scanline(y), before.Scanline(y), size_t(c.W) * 3), 0);
  }
}

}  // namespace
