// Rotation: the sizes each quality makes, quarter turns and mirrors against
// ImageMagick in every pixel format, corners, the alpha channel and the
// component's protocol around Rotate.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "convert/flip_crop.h"
#include "convert/rotate.h"
#include "core/bit_helpers.h"
#include "core/color_helpers.h"
#include "core/resource_limits.h"
#include "peer_tools.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"

namespace {

// Advances the caller's state in place, so one seed gives one repeatable byte stream. The low bits
// of a power-of-two congruential generator repeat after few steps (bit 0 merely alternates), so
// the lowest eight are shifted out before FillRandom keeps one byte.
uint32_t NextRandom(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// The seed is taken by value, so two bitmaps of one size and format filled with the same seed hold
// the same pixels. Several tests below rely on this instead of copying a bitmap.
void FillRandom(TKQBitmap& b, uint32_t seed) {
  // Bytes that hold pixels, rounded up to whole bytes: 13 bilevel pixels give (13 + 7) / 8 = 2,
  // and 7 pixels of 24 bits give 175 / 8 = 21. The product is widened to 64 bits before it is
  // taken. Any row padding beyond this count is left as it was.
  const auto rowBytes =
      static_cast<size_t>((static_cast<int64_t>(b.Width()) * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanline(y));
    for (size_t i = 0; i < rowBytes; ++i) r[i] = static_cast<uint8_t>(NextRandom(seed));
  }
}

// Rows packed without padding, pixels as stored (kq1g: bits, first pixel in bit 7).
std::vector<uint8_t> Packed(TKQBitmap& b) {
  const auto rowBytes =
      static_cast<size_t>((static_cast<int64_t>(b.Width()) * b.BitCount() + 7) / 8);
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanline(y));
    // The row is copied first, so that clearing padding below changes the copy and never the
    // bitmap.
    std::vector<uint8_t> row(r, r + rowBytes);
    // Width 13 leaves 5 pixels in the last byte: 0xFF << 3, cut to a byte, is 0xF8 and keeps the
    // upper five bits. A width divisible by 8 must skip this, because a shift by 8 would leave a
    // mask of 0 and wipe eight real pixels.
    if (b.PixelFormat() == kq1g && b.Width() % 8)  // padding bits are not pixels
      row.back() &= static_cast<uint8_t>(0xFF << (8 - b.Width() % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// ImageMagick's raw form of a format: pixels as opaque units of their size.
struct RawKind {
  const char* name;
  int depth;
};
// Turns and mirrors only move whole pixels, so the kind has to match the pixel's size, not its
// meaning: palette indices travel as grey and Lab as rgb. Input and output name the same kind, so
// no colour conversion comes between them. kq1g would land in the 4-byte default, which is why
// bilevel images go through MagickBilevelBatch.
RawKind RawKindOf(TKQPixelFormat pf) {
  switch (pf) {
    case kq8p:
    case kq8g:
      return {"gray", 8};
    case kq16g:
      return {"gray", 16};
    case kq24RGB:
    case kqCIELab:
      return {"rgb", 8};
    case kq48RGB:
      return {"rgb", 16};
    default:  // 4 bytes a pixel
      return {"cmyk", 8};
  }
}

class TempDir : public kqtest::TScratchDir {
 public:
  TempDir() : TScratchDir("kq_rotate") {}
  const std::string& path() const { return Dir(); }
};

// The pixels ImageMagick makes of b (not kq1g) with Op ("-rotate 90",
// "-flip", ...), packed as Packed() gives them.
std::vector<uint8_t> MagickReference(TKQBitmap& b, const std::string& Op, int32_t& outW,
                                     int32_t& outH) {
  TempDir dir;
  const std::string in = dir.path() + "/in", out = dir.path() + "/out";
  std::vector<uint8_t> data = Packed(b);
  // The stream is a temporary that dies at the end of this statement, so the file is flushed and
  // closed before convert opens it.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const RawKind k = RawKindOf(b.PixelFormat());
  const std::string kind = std::string(k.name) + ":";
  // Raw pixel files have no header, so size and depth must be given, and they must stand before
  // the input name they apply to.
  const std::string inSpec = "-size " + std::to_string(b.Width()) + "x" +
                             std::to_string(b.Height()) + " -depth " + std::to_string(k.depth) +
                             " " + kind + in;
  const std::string outSpec = "-depth " + std::to_string(k.depth) + " " + kind + out;
  // +repage drops the canvas offset that an operation may leave on the image, so that only pixels
  // and their plain size remain.
  const std::string cmd = "convert " + inSpec + " " + Op + " +repage " + outSpec + " 2>/dev/null";
  // A failed run gives an empty vector and leaves outW and outH untouched, so callers check for
  // emptiness before they use either.
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<uint8_t> res = kqtest::ReadFileBytes(out);
  // Quarter turns swap the sides; mirrors keep them.
  const bool swap = Op.find("90") != std::string::npos || Op.find("270") != std::string::npos;
  // The raw output does not tell its size either, so it is derived from the operation: a 7 by 5
  // source under "-rotate 90" is expected as 5 by 7.
  outW = swap ? b.Height() : b.Width();
  outH = swap ? b.Width() : b.Height();
  return res;
}

// ImageMagick's results for several bilevel images in one run (each run
// of the program costs far more than the turn itself). Raw one-bit grey
// keeps our bit order: first pixel in bit 7, rows padded to bytes.
struct BitImage {
  // Size and bits of one result, laid out as Packed() gives a kq1g bitmap, so the two can be
  // compared byte for byte.
  int32_t w = 0, h = 0;
  std::vector<uint8_t> bits;
};
// Results come back in the order of images, one for each. An empty vector means that the run
// failed, so callers compare the count with their list first.
std::vector<BitImage> MagickBilevelBatch(const std::vector<TKQBitmap*>& images,
                                         const std::string& Op) {
  TempDir dir;
  std::string inputs;
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string in = dir.path() + "/in" + std::to_string(i);
    const std::vector<uint8_t> data = Packed(*images[i]);
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    // Each input carries its own -size, since the widths differ and a setting holds for the images
    // named after it.
    inputs += " -size " + std::to_string(images[i]->Width()) + "x" +
              std::to_string(images[i]->Height()) + " gray:" + in;
  }
  // With +adjoin and %d in the name, convert writes one file per image, numbered from 0 in input
  // order, so out-i belongs to images[i].
  const std::string cmd = "convert -depth 1" + inputs + " " + Op +
                          " +repage +adjoin -depth 1 gray:" + dir.path() + "/out-%d 2>/dev/null";
  std::vector<BitImage> out;
  if (std::system(cmd.c_str()) != 0) return out;
  const bool swap = Op.find("90") != std::string::npos || Op.find("270") != std::string::npos;
  for (size_t i = 0; i < images.size(); ++i) {
    // An output file that is absent reads as no bytes, which then shows up as a mismatch in the
    // caller's comparison and not as a crash.
    std::ifstream f(dir.path() + "/out-" + std::to_string(i), std::ios::binary);
    BitImage img;
    img.w = swap ? images[i]->Height() : images[i]->Width();
    img.h = swap ? images[i]->Width() : images[i]->Height();
    img.bits.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    out.push_back(std::move(img));
  }
  return out;
}

// Gives each index a colour of its own, so a changed palette is noticed. TRGB lists blue first:
// entry 200 is blue 200, green 55 and red 1400 mod 256 = 120.
void MakePalette(TKQBitmap& b) {
  for (int32_t i = 0; i < 256; ++i)
    b.SetPalette(i, TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                         static_cast<uint8_t>(i * 7)});
}

}  // namespace

// ---------------------------------------------------------------- sizes

TEST(RotateSizes, HundredByFiftyAtThirtyDegreesInEachQuality) {
  struct Case {
    TKQPixelFormat pf;
    TKQAntialiasMode mode;
    int32_t w, h;
  };
  // The exact box at 30 degrees is 100 * 0.866 + 50 * 0.5 = 111.6 wide and 50 + 43.3 = 93.3 high,
  // which rounds to the 112 by 93 of kqrNone. The other workers end up to two pixels away, and
  // these differences are pinned on purpose. kq8g with kqrBicubic has the size of the nearest
  // worker.
  const Case cases[] = {
      {kq24RGB, kqrNone, 112, 93},    {kq24RGB, kqrFast, 112, 94}, {kq24RGB, kqrBilinear, 110, 92},
      {kq24RGB, kqrBicubic, 110, 92}, {kq1g, kqrFast, 111, 93},    {kq1g, kqrBilinear, 111, 93},
      {kq1g, kqrNone, 112, 93},       {kq8g, kqrBicubic, 112, 93},
  };
  for (const Case& c : cases) {
    TKQBitmap b(100, 50, c.pf);
    b.Rotate(30, c.mode, clWhite);
    EXPECT_EQ(b.Width(), c.w) << "format " << c.pf << " mode " << c.mode;
    EXPECT_EQ(b.Height(), c.h) << "format " << c.pf << " mode " << c.mode;
    EXPECT_EQ(b.PixelFormat(), c.pf);
  }
}

TEST(RotateSizes, AngleReducedToThousandthsAndWithinOneTurn) {
  TKQBitmap a(40, 30, kq24RGB), b(40, 30, kq24RGB);
  FillRandom(a, 5);
  FillRandom(b, 5);
  // 400.5 - 360 = 40.5, so both calls must make the same turn of the same random pixels, down to
  // the last byte.
  KQRotateFast(&a, true, nullptr, {}, TRGB{0, 0, 0}, 400.5);
  KQRotateFast(&b, true, nullptr, {}, TRGB{0, 0, 0}, 40.5);
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  EXPECT_EQ(Packed(a), Packed(b));
}

// ---------------------------------------------------------------- exact turns against ImageMagick

TEST(RotateQuarterTurns, EqualImageMagickInEveryPixelFormatAndQuality) {
  KQ_REQUIRE_PEERS("convert");
  const TKQPixelFormat formats[] = {kq8p,   kq8g,    kq16g,    kq24RGB, kq32f,
                                    kqCMYK, kq48RGB, kqCIELab, kq32RGB};
  // Our angles turn counter-clockwise, ImageMagick's clockwise.
  const struct {
    double angle;
    const char* op;
  } turns[] = {{90, "-rotate 270"}, {180, "-rotate 180"}, {270, "-rotate 90"}, {-90, "-rotate 90"}};
  const TKQAntialiasMode modes[] = {kqrNone, kqrFast, kqrBicubic};
  for (TKQPixelFormat pf : formats) {
    // Unequal sides make a forgotten swap of width and height visible.
    TKQBitmap src(7, 5, pf);
    FillRandom(src, static_cast<uint32_t>(pf) + 1);
    if (pf == kq8p) MakePalette(src);
    for (const auto& t : turns) {
      int32_t w = 0, h = 0;
      // The reference is made once per turn, outside the loop over the modes, because starting
      // convert is the slow part. An exact turn has one right answer whatever the mode.
      const std::vector<uint8_t> want = MagickReference(src, t.op, w, h);
      ASSERT_FALSE(want.empty()) << t.op;
      for (TKQAntialiasMode mode : modes) {
        // Rotate works in place, so each mode gets a fresh copy and src stays as the reference saw
        // it.
        TKQBitmap b(&src);
        b.Rotate(t.angle, mode, clRed);
        EXPECT_EQ(b.Width(), w);
        EXPECT_EQ(b.Height(), h);
        EXPECT_EQ(Packed(b), want) << "format " << pf << " angle " << t.angle << " mode " << mode;
        // Packed() compares only the indices of a palette image, so the palette is checked apart:
        // entry 200 was given blue 200 by MakePalette.
        if (pf == kq8p) {
          EXPECT_EQ(b.Palette(200).b, 200);
        }
      }
    }
  }
}

TEST(RotateQuarterTurns, MirrorsEqualImageMagickInEveryPixelFormat) {
  KQ_REQUIRE_PEERS("convert");
  const TKQPixelFormat formats[] = {kq8p,   kq8g,    kq16g,    kq24RGB, kq32f,
                                    kqCMYK, kq48RGB, kqCIELab, kq32RGB};
  for (TKQPixelFormat pf : formats) {
    // Nine columns have a middle one that stays in place under a horizontal mirror, while four
    // rows pair up completely under a vertical one.
    TKQBitmap src(9, 4, pf);
    FillRandom(src, static_cast<uint32_t>(pf) + 11);
    for (TFlipDir dir : {fdHorizontal, fdVertical}) {
      int32_t w = 0, h = 0;
      const std::vector<uint8_t> want =
          MagickReference(src, dir == fdHorizontal ? "-flop" : "-flip", w, h);
      ASSERT_FALSE(want.empty());
      TKQBitmap b(&src);
      b.Flip(dir);
      EXPECT_EQ(Packed(b), want) << "format " << pf << " dir " << dir;
    }
  }
}

TEST(RotateQuarterTurns, BilevelWidthsOneToSeventeenEqualImageMagick) {
  KQ_REQUIRE_PEERS("convert");
  const struct {
    // Angle 0 selects Flip with dir. In the rows with an angle, dir is a filler that is not read.
    double angle;  // 0: a mirror
    TFlipDir dir;
    const char* op;
  } ops[] = {{90, fdHorizontal, "-rotate 270"},
             {180, fdHorizontal, "-rotate 180"},
             {270, fdHorizontal, "-rotate 90"},
             {0, fdHorizontal, "-flop"},
             {0, fdVertical, "-flip"}};
  // sources owns the bitmaps and list borrows them for the batch call. The pointers stay valid
  // while sources grows, because only the unique_ptrs move.
  std::vector<std::unique_ptr<TKQBitmap>> sources;
  std::vector<TKQBitmap*> list;
  // Widths 1 to 17 meet every count of padding bits from 0 to 7 and rows of one, two and three
  // bytes, where mistakes in shifting bits across byte borders appear.
  for (int32_t width = 1; width <= 17; ++width) {
    sources.push_back(std::make_unique<TKQBitmap>(width, 3, kq1g));
    FillRandom(*sources.back(), static_cast<uint32_t>(width) * 31);
    list.push_back(sources.back().get());
  }
  for (const auto& o : ops) {
    // All 17 widths share one convert run per operation.
    const std::vector<BitImage> want = MagickBilevelBatch(list, o.op);
    ASSERT_EQ(want.size(), list.size()) << o.op;
    for (size_t i = 0; i < list.size(); ++i) {
      const int32_t width = list[i]->Width();
      for (TKQAntialiasMode mode : {kqrNone, kqrFast}) {
        TKQBitmap b(list[i]);
        if (o.angle != 0) {
          b.Rotate(o.angle, mode, clWhite);
        } else {
          b.Flip(o.dir);
        }
        EXPECT_EQ(b.Width(), want[i].w) << "width " << width << " " << o.op;
        EXPECT_EQ(b.Height(), want[i].h) << "width " << width << " " << o.op;
        EXPECT_EQ(Packed(b), want[i].bits) << "width " << width << " " << o.op << " mode " << mode;
      }
    }
  }
}

TEST(RotateQuarterTurns, MirroringTwiceRestoresAlphaToo) {
  TKQBitmap b(13, 6, kq1g);
  FillRandom(b, 3);
  TKQBitmap* a = b.AlphaChannel();
  FillRandom(*a, 4);
  const std::vector<uint8_t> pixels = Packed(b), alpha = Packed(*a);
  b.Flip(fdHorizontal);
  // Without this check the test would also pass if Flip ignored the alpha channel, since two times
  // nothing restores it as well.
  EXPECT_NE(Packed(*b.AlphaChannel()), alpha);
  b.Flip(fdHorizontal);
  EXPECT_EQ(Packed(b), pixels);
  EXPECT_EQ(Packed(*b.AlphaChannel()), alpha);
}

// ---------------------------------------------------------------- corners and alpha

TEST(RotateCorners, NewCornersAreTransparentAndTheMiddleStaysOpaque) {
  for (TKQPixelFormat pf : {kq24RGB, kq1g, kq8g}) {
    for (TKQAntialiasMode mode : {kqrNone, kqrFast, kqrBilinear, kqrBicubic}) {
      TKQBitmap b(60, 40, pf);
      // The alpha starts fully opaque, so a zero found in a corner afterwards can only come from
      // the rotation.
      b.AlphaChannel()->Fill(255);
      b.Rotate(30, mode, clWhite);
      TKQBitmap* a = b.AlphaChannelOpt();
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(a->Width(), b.Width());
      ASSERT_EQ(a->Height(), b.Height());
      const int32_t w = b.Width(), h = b.Height();
      // At 30 degrees the source's corners touch the sides of the new box away from its corners,
      // so all four corner pixels lie outside the picture, while the centre lies well inside.
      for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
        EXPECT_EQ(b.Alpha(x, y), 0) << "format " << pf << " mode " << mode;
      EXPECT_EQ(b.Alpha(w / 2, h / 2), 255) << "format " << pf << " mode " << mode;
      EXPECT_FALSE(a->Full());
    }
  }
}

TEST(RotateCorners, BackgroundOfEachWorker) {
  struct Case {
    TKQPixelFormat pf;
    TKQAntialiasMode mode;
    TColor bg;
    TRGB corner;
  };
  // The expected corners are written blue first, so clRed appears as {0, 0, 255}.
  const Case cases[] = {
      // The nearest worker leaves bilevel corners black whatever the colour.
      {kq1g, kqrNone, clWhite, TRGB{0, 0, 0}},
      {kq1g, kqrFast, clWhite, TRGB{255, 255, 255}},
      {kq24RGB, kqrNone, clRed, TRGB{0, 0, 255}},
      {kq24RGB, kqrFast, clRed, TRGB{0, 0, 255}},
      {kq24RGB, kqrBilinear, clBlue, TRGB{255, 0, 0}},
      {kq24RGB, kqrBicubic, clLime, TRGB{0, 255, 0}},
  };
  for (const Case& c : cases) {
    TKQBitmap b(30, 30, c.pf);
    // The fill differs from the expected corner wherever the background is painted, so a corner
    // that shows the picture's own colour fails.
    b.Fill(c.pf == kq1g ? 0 : 0x808080);
    b.Rotate(45, c.mode, c.bg);
    const TRGB p = b.Pixels(0, 0);
    EXPECT_EQ(p.r, c.corner.r) << "format " << c.pf << " mode " << c.mode;
    EXPECT_EQ(p.g, c.corner.g) << "format " << c.pf << " mode " << c.mode;
    EXPECT_EQ(p.b, c.corner.b) << "format " << c.pf << " mode " << c.mode;
  }
}

TEST(RotateCorners, FormatsWithoutSmoothWorkerFallBackToNearest) {
  TKQBitmap a(21, 13, kq48RGB), b(21, 13, kq48RGB);
  FillRandom(a, 9);
  FillRandom(b, 9);
  a.Rotate(33, kqrBicubic, clWhite);
  // The nearest worker is called directly with the same angle and colour. Equal bytes show that
  // Rotate chose it although bicubic was asked for.
  KQRotateNearest(&b, clWhite, nullptr, {}, 33);
  ASSERT_EQ(a.Width(), b.Width());
  EXPECT_EQ(Packed(a), Packed(b));
}

TEST(RotateCorners, FastRotationLeavesFormatsItCannotTurnUnchanged) {
  for (TKQPixelFormat pf : {kq8g, kq16g, kq32RGB, kq48RGB}) {
    TKQBitmap b(10, 7, pf);
    FillRandom(b, 2);
    const std::vector<uint8_t> before = Packed(b);
    // Called directly, the fast worker has no fallback: at an angle that is not a quarter turn it
    // returns with size and pixels untouched for these formats and raises nothing. A caller that
    // needs them turned has to choose another worker.
    KQRotateFast(&b, true, nullptr, {}, TRGB{255, 255, 255}, 30);
    EXPECT_EQ(b.Width(), 10) << "format " << pf;
    EXPECT_EQ(b.Height(), 7) << "format " << pf;
    EXPECT_EQ(Packed(b), before) << "format " << pf;
  }
}

TEST(RotateCorners, BilevelAlphaChannelTurnsWithThePixels) {
  for (TKQAntialiasMode mode : {kqrNone, kqrFast, kqrBilinear}) {
    TKQBitmap b(10, 6, kq24RGB);
    b.Fill(clWhite);
    TKQBitmap* a = b.AlphaChannel();
    // Replaces the alpha channel's storage with a bilevel one of the same size, so the workers
    // meet an alpha format other than the one they are given elsewhere here.
    ASSERT_TRUE(a->Allocate(10, 6, kq1g));
    for (int32_t y = 0; y < 6; ++y)
      std::memset(a->GetScanline(y), 0, static_cast<size_t>(a->RowLen()));
    // Pixel 9 is the last of the ten in row 0. It is the only set bit, so its place after the turn
    // shows the direction.
    KQSetBit(static_cast<uint8_t*>(a->GetScanline(0)), 9, true);  // top right opaque
    b.Rotate(90, mode, clBlack);
    ASSERT_EQ(b.Width(), 6) << mode;
    ASSERT_EQ(b.AlphaChannel()->Width(), 6) << mode;
    // +90 turns the top row into the left column: top right goes to top left.
    EXPECT_EQ(b.Alpha(0, 0), 255) << mode;
    // A turn by +90 sends (x, y) to (y, 9 - x): the set pixel (9, 0) goes to (0, 0), and (5, 9)
    // receives (0, 5), which was clear.
    EXPECT_EQ(b.Alpha(5, 9), 0) << mode;
  }
}

TEST(RotateCorners, QuarterTurnFormsRefuseOtherPixelSizes) {
  using Turn = void (*)(TKQBitmap*, TKQBitmap*);
  struct Case {
    Turn turn;
    TKQPixelFormat pf;
    bool turns;
  };
  // The 24 forms turn only three-byte pixels and the 8 forms only one-byte pixels, whatever those
  // mean, so Lab and palette images are accepted too. A refusal is silent and shows only in a
  // destination that stays empty.
  const Case cases[] = {
      {KQQuarterTurnCW24, kq8g, false},    {KQQuarterTurnCCW24, kq1g, false},
      {KQQuarterTurnCW24, kq16g, false},   {KQQuarterTurnCW8, kq24RGB, false},
      {KQQuarterTurnCCW8, kq48RGB, false}, {KQQuarterTurnCW8, kq1g, false},
      {KQQuarterTurnCW24, kq24RGB, true},  {KQQuarterTurnCCW24, kqCIELab, true},
      {KQQuarterTurnCCW8, kq8p, true},     {KQQuarterTurnCW8, kq8g, true},
  };
  for (const Case& c : cases) {
    TKQBitmap src(13, 5, c.pf), dst;
    FillRandom(src, 4);
    c.turn(&src, &dst);
    if (!c.turns) {
      EXPECT_TRUE(dst.IsEmpty()) << "format " << c.pf;
      continue;
    }
    ASSERT_EQ(dst.Width(), 5) << "format " << c.pf;
    ASSERT_EQ(dst.Height(), 13) << "format " << c.pf;
    TKQBitmap back;
    // KQTurnQuarters counts quarters against the direction of the CW forms: one more undoes a CW
    // turn, while a CCW turn needs three to complete the circle. Getting the source back proves
    // both direction and pixel order.
    KQTurnQuarters(&dst, &back, c.turn == KQQuarterTurnCW24 || c.turn == KQQuarterTurnCW8 ? 1 : 3);
    EXPECT_EQ(Packed(back), Packed(src)) << "format " << c.pf;
  }
}

// A picture in memory that cannot give one of its rows (a framework
// bitmap changed under it) is not turned or mirrored by reading a missing
// row: the one out-of-memory exception is raised and the picture stays.
TEST(RotateCorners, QuarterTurnsAndMirrorsRaiseForARowThatIsMissing) {
  // Stands in for a bitmap that loses a row. It works only because the code under test fetches its
  // rows through the virtual GetScanline.
  class TRowMissing : public TKQBitmap {
   public:
    using TKQBitmap::TKQBitmap;
    bool missing = false;
    void* GetScanline(int32_t Row) override {
      // Row 2 is the middle of the five rows used below. In a vertical mirror it changes places
      // with itself (5 - 1 - 2 = 2), yet its absence must still be noticed, and rows 0 and 1 must
      // not be left exchanged.
      return missing && Row == 2 ? nullptr : TKQBitmap::GetScanline(Row);
    }
  };
  const struct {
    const char* name;
    void (*run)(TKQBitmap*);
  } cases[] = {
      {"quarter turn",
       [](TKQBitmap* b) {
         TKQBitmap dst;
         KQTurnQuarters(b, &dst, 1);
       }},
      {"half turn",
       [](TKQBitmap* b) {
         TKQBitmap dst;
         KQTurnQuarters(b, &dst, 2);
       }},
      {"vertical mirror", [](TKQBitmap* b) { KQFlipBitmap(b, fdVertical); }},
      {"horizontal mirror", [](TKQBitmap* b) { KQFlipBitmap(b, fdHorizontal); }},
  };
  for (const auto& c : cases) {
    for (const TKQPixelFormat pf : {kq24RGB, kq1g}) {
      SCOPED_TRACE(std::string(c.name) + " of format " + std::to_string(pf));
      TRowMissing b(13, 5, pf);
      FillRandom(b, 9);
      const std::vector<uint8_t> before = Packed(b);
      // Set only after FillRandom and Packed have run, since both write or read through the row
      // pointer without checking it for null.
      b.missing = true;
      try {
        c.run(&b);
        ADD_FAILURE() << "nothing raised";
      } catch (const EKQException& e) {
        EXPECT_STREQ(e.what(), kKQOutOfMemoryText);
      }
      // The row has to be back before Packed reads the picture again.
      b.missing = false;
      EXPECT_EQ(Packed(b), before);
    }
  }
}

TEST(RotateCorners, AnglesThatAreNoNumbersChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (TKQPixelFormat pf : {kq1g, kq8g, kq8p, kq24RGB, kq48RGB})
    for (TKQAntialiasMode mode : {kqrNone, kqrFast, kqrBilinear, kqrBicubic})
      for (double angle : {nan, inf, -inf}) {
        TKQBitmap b(9, 4, pf);
        FillRandom(b, 1);
        // The alpha channel is created before the call, so that its size can be checked as well as
        // the picture's.
        b.AlphaChannel()->Fill(200);
        const std::vector<uint8_t> before = Packed(b);
        b.Rotate(angle, mode, clWhite);
        EXPECT_EQ(b.Width(), 9) << "format " << pf << " mode " << mode;
        EXPECT_EQ(Packed(b), before) << "format " << pf << " mode " << mode;
        EXPECT_EQ(b.AlphaChannel()->Width(), 9);
      }
  // Huge finite angles are still turns: reduced, never looping or overflowing.
  for (double angle : {1e300, -1e300, 9.3e18, -4.5e15}) {
    TKQBitmap b(9, 4, kq24RGB);
    b.Rotate(angle, kqrFast, clWhite);
    EXPECT_FALSE(b.IsEmpty());
    TKQBitmap g(9, 4, kq8g);
    // The 8-bit workers are called directly, one after the other on the same bitmap, so the second
    // starts from what the first left.
    KQRotate8BitAntialias(&g, true, 0, nullptr, {}, angle);
    KQRotate8BitFast(&g, 0, angle);
    EXPECT_FALSE(g.IsEmpty());
  }
}

TEST(RotateCorners, SmoothRotationKeepsAFlatImageFlat) {
  // Interpolation and the shear blending must not darken or brighten a
  // uniform inside (the 12-bit weights add up to one).
  for (TKQAntialiasMode mode : {kqrFast, kqrBilinear, kqrBicubic}) {
    TKQBitmap b(50, 50, kq24RGB);
    b.Fill(0x406080);
    // The background equals the fill, so corners and blended edges must keep the colour too, and
    // any sampled pixel can be checked without asking where it lies. The lowest byte of the colour
    // is red: 0x406080 has red 0x80 and blue 0x40.
    b.Rotate(17, mode, 0x406080);
    for (int32_t y = 0; y < b.Height(); y += 7)
      for (int32_t x = 0; x < b.Width(); x += 7) {
        const TRGB p = b.Pixels(x, y);
        EXPECT_EQ(p.r, 0x80) << "mode " << mode;
        EXPECT_EQ(p.g, 0x60) << "mode " << mode;
        EXPECT_EQ(p.b, 0x40) << "mode " << mode;
      }
  }
}

TEST(RotateCorners, ProgressRunsUpwardBelowOneHundred) {
  for (TKQAntialiasMode mode : {kqrNone, kqrFast, kqrBilinear}) {
    TKQBitmap b(80, 60, kq24RGB);
    std::vector<int32_t> seen;
    b.RotateEx(
        25, mode, clWhite, [&](TObject*, int32_t p) { seen.push_back(p); }, nullptr);
    ASSERT_FALSE(seen.empty()) << "mode " << mode;
    EXPECT_EQ(seen.front(), 0);
    // Repeated values are allowed, falling ones are not. With the last value below 100, this order
    // keeps all the earlier ones below it too.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_LT(seen.back(), 100);
  }
}

// ---------------------------------------------------------------- the component

TEST(ProcRotate, ZeroAngleSavesNoUndoAndOtherAnglesCaptionTheirValue) {
  TKQBitmap b(20, 10, kq24RGB);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  proc->SetAutoUndo(true);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  // An angle of zero returns before an undo step is saved and before OnFinishWork is raised, so a
  // call without effect leaves no trace in the history.
  proc->Rotate(0, kqrFast);
  EXPECT_EQ(proc->UndoCount(), 0);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(b.Width(), 20);
  proc->Rotate(-12.5, kqrNone);
  EXPECT_EQ(proc->UndoCount(), 1);
  // The caption carries the sign and two decimals, so -12.5 becomes -12.50.
  EXPECT_EQ(proc->GetUndoCaption(0), "Rotate -12.50");
  EXPECT_EQ(finished, 1);
  // The component works on b itself, so the undone size can be read straight from b.
  proc->Undo();
  EXPECT_EQ(b.Width(), 20);
  EXPECT_EQ(b.Height(), 10);
}

TEST(ProcRotate, DefaultBackgroundIsTheComponents) {
  TKQBitmap b(20, 20, kq24RGB);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  proc->SetBackground(clYellow);
  // No colour is passed here, so the yellow corner can only come from SetBackground.
  proc->Rotate(45, false, kqrBicubic);  // AntiAlias off: nearest
  const TRGB p = b.Pixels(0, 0);
  EXPECT_EQ(p.r, 255);
  EXPECT_EQ(p.g, 255);
  EXPECT_EQ(p.b, 0);
  // 20 * 0.7071 + 20 * 0.7071 = 28.28, rounded to 28.
  EXPECT_EQ(b.Width(), 28);  // rnd(20 cos 45 + 20 sin 45)
}

TEST(RotateCorners, RowBandsOnSeveralCoresGiveTheSingleCoreResult) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  // The thread limit is global to the process, so it is remembered here and put back at the end
  // for the tests that follow.
  const int32_t most = s.ImageProcMaxThreads();
  for (TKQAntialiasMode mode : {kqrNone, kqrFast, kqrBilinear, kqrBicubic}) {
    TKQBitmap src(420, 300, kq24RGB);
    FillRandom(src, 77);
    src.AlphaChannel();
    FillRandom(*src.AlphaChannel(), 78);
    // Both copies are taken before any turn, with the random alpha, so they differ only in the
    // thread limit in force when each is rotated.
    TKQBitmap one(&src), many(&src);
    s.SetImageProcMaxThreads(1);
    one.Rotate(23.5, mode, clWhite);
    s.SetImageProcMaxThreads(4);
    many.Rotate(23.5, mode, clWhite);
    EXPECT_EQ(Packed(one), Packed(many)) << "mode " << mode;
    EXPECT_EQ(Packed(*one.AlphaChannel()), Packed(*many.AlphaChannel())) << "mode " << mode;
  }
  s.SetImageProcMaxThreads(most);
}

namespace {

// The inverse mapping read plainly, pixel by pixel: the whole expression for
// the source position, the library's floor, 24-bit edges repeated one
// pixel out, 8-bit pixels outside the source the background.
std::vector<uint8_t> PlainInverseMap(TKQBitmap& src, const uint8_t* bg, TKQAntialiasMode mode,
                                     double angle, int32_t nw, int32_t nh) {
  const int n = src.PixelFormat() == kq24RGB ? 3 : 1;
  const int32_t W = src.Width(), H = src.Height();
  const double t = angle * M_PI / 180, c = std::cos(t), s = std::sin(t);
  // Centres are counted in pixel indices, hence the minus one: a width of 37 runs from 0 to 36 and
  // has its centre at 18.
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, tcx = (nw - 1) / 2.0, tcy = (nh - 1) / 2.0;
  // Returns a pointer to the n bytes of one pixel, or to the background. For a 24-bit source of
  // width 37, x = -1 reads column 0 and x = 37 reads column 36, while -2 and 38 are background. An
  // 8-bit source has no such border.
  auto fetch = [&](int32_t x, int32_t y) -> const uint8_t* {
    if (n == 3) {
      if (x < -1 || x > W || y < -1 || y > H) return bg;
      x = std::clamp(x, 0, W - 1);
      y = std::clamp(y, 0, H - 1);
    } else if (x < 0 || x >= W || y < 0 || y >= H) {
      return bg;
    }
    return static_cast<const uint8_t*>(src.GetScanline(y)) + x * n;
  };
  // Cubic weights for the neighbours at -1, 0, 1 and 2, with f the distance past neighbour 0. They
  // add up to one for every f: 0.5 gives -0.125, 0.625, 0.625, -0.125, and 0 gives 0, 1, 0, 0, so
  // an exact hit returns the source pixel.
  auto weights = [](double f, double w[4]) {
    w[0] = -f * (1 - f) * (1 - f);
    w[1] = 1 - 2 * f * f + f * f * f;
    w[2] = f + f * f - f * f * f;
    w[3] = f * f * (f - 1);
  };
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < nh; ++y)
    for (int32_t i = 0; i < nw; ++i) {
      // Runs backwards from target to source, so each target pixel is set exactly once and no
      // holes appear. The offset from the target's centre is turned by the angle and added to the
      // source's centre. At 90 degrees sx falls as y grows, so the source's right column becomes
      // the top row.
      const double sx = (i - tcx) * c - (y - tcy) * s + cx, sy = (i - tcx) * s + (y - tcy) * c + cy;
      // Floor, not a cast: -0.4 must give cell -1 with fraction 0.6, where a cast would give cell
      // 0 and a negative fraction.
      const double fxf = std::floor(sx), fyf = std::floor(sy);
      // Tested on the doubles, before they are converted to integers. Beyond this margin even the
      // widest neighbourhood, x0 - 1 to x0 + 2, is all background, so the shortcut gives what the
      // full sum would give.
      if (fxf < -3 || fyf < -3 || fxf > W + 2 || fyf > H + 2) {
        out.insert(out.end(), bg, bg + n);
        continue;
      }
      const auto x0 = static_cast<int32_t>(fxf), y0 = static_cast<int32_t>(fyf);
      const double fx = sx - fxf, fy = sy - fyf;
      for (int k = 0; k < n; ++k) {
        if (mode == kqrBilinear) {
          // Blends along x in the upper and lower row, then along y between the two. The result is
          // truncated, not rounded: 99.9 becomes 99.
          const double top = fetch(x0, y0)[k] + (fetch(x0 + 1, y0)[k] - fetch(x0, y0)[k]) * fx;
          const double bottom =
              fetch(x0, y0 + 1)[k] + (fetch(x0 + 1, y0 + 1)[k] - fetch(x0, y0 + 1)[k]) * fx;
          out.push_back(static_cast<uint8_t>(
              std::clamp(static_cast<int32_t>(top + (bottom - top) * fy), 0, 255)));
        } else {
          double wx[4], wy[4], acc = 0;
          weights(fx, wx);
          weights(fy, wy);
          // Sums four neighbours along each of four rows, then the four row sums. The outer
          // weights are negative, so the sum can leave 0 to 255 near sharp edges and must be
          // clamped. Unlike the bilinear branch, this one rounds, so 99.9 becomes 100.
          for (int m = 0; m < 4; ++m) {
            double rowAcc = 0;
            for (int l = 0; l < 4; ++l) rowAcc += wx[l] * fetch(x0 - 1 + l, y0 - 1 + m)[k];
            acc += wy[m] * rowAcc;
          }
          out.push_back(static_cast<uint8_t>(
              std::clamp(static_cast<int32_t>(std::nearbyint(acc)), 0, 255)));
        }
      }
    }
  return out;
}

}  // namespace

// The row-wise inverse mapping gives the plain reading's bytes: odd sizes,
// angles in every quarter, 24-bit and 8-bit sources, one band and several.
TEST(RotateCorners, InverseMappingEqualsThePlainReading) {
  TKQPictrelGlobalSettings& settings = GlobalSettings();
  const int32_t most = settings.ImageProcMaxThreads();
  const int64_t minSize = settings.ImageProcThreadsMinSize();
  // Lowered to 1 so that even a 37 by 23 picture is large enough to be split into bands.
  settings.SetImageProcThreadsMinSize(1);
  for (TKQPixelFormat pf : {kq24RGB, kq8g})
    for (TKQAntialiasMode mode : {kqrBilinear, kqrBicubic})
      for (double angle : {30.0, -47.3, 123.4, 200.0})
        for (int32_t bands : {1, 4}) {
          TKQBitmap src(37, 23, pf);
          FillRandom(src, 5);
          settings.SetImageProcMaxThreads(bands);
          TKQBitmap out;
          // bg24 holds the colour in the order of the stored pixel, blue first, since
          // PlainInverseMap copies these bytes directly.
          const uint8_t bg8 = 77, bg24[3] = {0x10, 0x20, 0x30};  // 0x102030 is red 0x30
          if (pf == kq24RGB)
            KQRotateHighQualityInto(&src, &out, 0x102030, nullptr, {}, mode, angle);
          else
            KQRotate8BitHighQualityInto(&src, &out, bg8, mode, angle);
          ASSERT_FALSE(out.IsEmpty());
          // The plain reading is given the size the library chose, so this compares the mapping
          // and the pixels, not the size.
          EXPECT_EQ(Packed(out), PlainInverseMap(src, pf == kq24RGB ? bg24 : &bg8, mode, angle,
                                                 out.Width(), out.Height()))
              << "format " << pf << " mode " << mode << " angle " << angle << " bands " << bands;
        }
  settings.SetImageProcMaxThreads(most);
  settings.SetImageProcThreadsMinSize(minSize);
}

TEST(RotateCorners, FileHeldBitmapsTurnLikeMemoryHeldOnes) {
  for (TKQAntialiasMode mode : {kqrNone, kqrFast, kqrBilinear}) {
    // 90 covers the exact quarter turn and 31 the general workers, which reach the source rows in
    // different ways.
    for (double angle : {90.0, 31.0}) {
      TKQBitmap mem, file;
      // Location and minimum file size are set before Allocate, which is where the storage is
      // made. The minimum of 0 is needed because the picture has only 37 * 3 * 23 = 2553 bytes of
      // pixels.
      mem.SetLocation(kqMemory);
      file.SetLocation(kqFile);
      file.SetMinFileSize(0);
      ASSERT_TRUE(mem.Allocate(37, 23, kq24RGB));
      ASSERT_TRUE(file.Allocate(37, 23, kq24RGB));
      FillRandom(mem, 12);
      FillRandom(file, 12);
      mem.Rotate(angle, mode, clWhite);
      file.Rotate(angle, mode, clWhite);
      ASSERT_EQ(file.Width(), mem.Width());
      ASSERT_EQ(file.Height(), mem.Height());
      EXPECT_EQ(Packed(file), Packed(mem)) << "mode " << mode << " angle " << angle;
    }
  }
}
