/*
 * Converts small pictures between the bitmap's pixel formats and compares the outcome with a
 * reference. MakeSource paints a known pattern, a test converts it by CopyAndConvertFormat into a
 * second bitmap or by SetPixelFormat in place, and ExpectConverted and ExpectAlpha check colours
 * and alpha against that pattern. Other tests pin single rules: dithering, grey stretch, Lab
 * values, palette size, file and framework locations, and failed allocations. The checking helpers
 * are written for 9 x 3 pictures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/bitmap_test_support.h"
#include "core/cmyk_lab.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "support/settings.h"

namespace {

class BitmapConvert : public BitmapFixture {};

constexpr TKQPixelFormat kFormats[] = {kq1g,  kq8p,   kq8g,    kq16g,    kq24RGB,
                                       kq32f, kqCMYK, kq48RGB, kqCIELab, kq32RGB};

// kq8p is left out because its palette can hold colours.
bool IsGreyFormat(TKQPixelFormat f) {
  return f == kq1g || f == kq8g || f == kq16g || f == kq32f;
}

// The weights add up to 100, so white stays 255; the division truncates, so pure red gives 5355 /
// 100 = 53.
int Grey8(TRGB c) {
  return (21 * c.r + 71 * c.g + 8 * c.b) / 100;
}

// 9 x 3 pixels cycling black, white and a third colour: red in the colour
// formats, grey 128 in the grey ones, white again in kq1g.
std::unique_ptr<TKQBitmap> MakeSource(TKQPixelFormat f, bool alpha) {
  auto b = std::make_unique<TKQBitmap>(9, 3, f);
  // The third colour is one the format itself can hold, so that painting the source loses nothing
  // before the conversion under test.
  const TRGB third =
      f == kq1g ? TRGB{255, 255, 255} : (IsGreyFormat(f) ? TRGB{128, 128, 128} : TRGB{0, 0, 255});
  const TRGB colours[3] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}, third};
  if (f == kq8p)
    for (int i = 0; i < 3; ++i) b->SetPalette(i, colours[i]);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) {
      const int k = (x + y * 9) % 3;
      if (f == kq8p)
        b->SetPixelByte(x, y, static_cast<uint8_t>(k));
      else
        b->SetPixels(x, y, colours[k]);
      // The values run from 0 to 162 and differ at every pixel, so a shifted or flipped channel
      // shows. ExpectAlpha repeats this formula; change both together.
      if (alpha) b->SetAlpha(x, y, static_cast<uint8_t>(x * 20 + y));
    }
  return b;
}

std::vector<uint8_t> AllRows(TKQBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) {
    const std::vector<uint8_t> r = RowBytes(b, y);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// What dst shows at (x, y) against what src shows there.
void ExpectConverted(TKQBitmap& src, TKQBitmap& dst, const std::string& what) {
  const TKQPixelFormat df = dst.PixelFormat();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) {
      const TRGB s = src.Pixels(x, y);
      const TRGB d = dst.Pixels(x, y);
      const bool black = s == TRGB{0, 0, 0};
      // White read back from a lossy format may be a level short, so 254 still counts as white.
      const bool white = s.r >= 254 && s.g >= 254 && s.b >= 254;
      // Whether a colour between black and white turns black or white in kq1g depends on the
      // dither method, so only the two extremes are compared.
      if (df == kq1g && !black && !white) continue;
      TRGB want = s;
      // A grey destination cannot show the source's colour; red is expected as 53 on all three
      // channels.
      if (IsGreyFormat(df)) {
        const auto g = static_cast<uint8_t>(Grey8(s));
        want = TRGB{g, g, g};
      }
      EXPECT_NEAR(d.r, want.r, 2) << what << " at " << x << "," << y;
      EXPECT_NEAR(d.g, want.g, 2) << what << " at " << x << "," << y;
      EXPECT_NEAR(d.b, want.b, 2) << what << " at " << x << "," << y;
    }
}

void ExpectAlpha(TKQBitmap& dst, bool alpha, const std::string& what) {
  ASSERT_EQ(dst.HasAlphaChannel(), alpha) << what;
  // Returning here also matters because asking for Alpha creates a missing channel.
  if (!alpha) return;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(dst.Alpha(x, y), x * 20 + y) << what;
}

TEST_F(BitmapConvert, EveryPairOfFormats) {
  // Colours come back from CMYK within 2 only by the profile-free rule: a
  // press's gamut holds no pure red.
  const kqtest::TArithmeticCMYK arithmetic;
  for (bool alpha : {false, true})
    for (TKQPixelFormat sf : kFormats)
      for (TKQPixelFormat df : kFormats) {
        // The ten formats give 90 ordered pairs, each run with and without alpha.
        if (sf == df) continue;
        const std::string what =
            std::string(FormatName(sf)) + " -> " + FormatName(df) + (alpha ? " with alpha" : "");
        // Filling another bitmap leaves the source as it was.
        std::unique_ptr<TKQBitmap> src = MakeSource(sf, alpha);
        const std::vector<uint8_t> before = AllRows(*src);
        TKQBitmap dst(9, 3, df);
        dst.CopyAndConvertFormat(src.get());
        EXPECT_EQ(src->PixelFormat(), sf) << what;
        EXPECT_EQ(AllRows(*src), before) << what;
        ExpectConverted(*src, dst, "copy " + what);
        ExpectAlpha(dst, alpha, "copy " + what);

        // In place.
        std::unique_ptr<TKQBitmap> self = MakeSource(sf, alpha);
        self->SetPixelFormat(df);
        // ExpectConverted picks its rule from the format the destination reports, so a bitmap left
        // unconverted would match its own source. This check has to come first.
        ASSERT_EQ(self->PixelFormat(), df) << what;
        EXPECT_EQ(self->Width(), 9);
        EXPECT_EQ(self->Height(), 3);
        // The in-place bitmap has overwritten its own pixels, so it is compared with src, which
        // holds the same pattern and was just shown to be unchanged.
        ExpectConverted(*src, *self, "in place " + what);
        ExpectAlpha(*self, alpha, "in place " + what);
      }
}

TEST_F(BitmapConvert, NothingHappensForMismatchedBitmaps) {
  std::unique_ptr<TKQBitmap> src = MakeSource(kq24RGB, false);
  TKQBitmap other(8, 3, kq8g);
  other.Fill(7);
  // The widths differ, 8 against 9, so the fill must survive. A copy would have put white at (1,
  // 0).
  other.CopyAndConvertFormat(src.get());
  EXPECT_EQ(other.GetPixelByte(1, 0), 7);
  TKQBitmap same(9, 3, kq24RGB);
  // Equal formats count as a mismatch too: the source is white at (1, 0), yet the destination
  // stays black.
  same.CopyAndConvertFormat(src.get());
  EXPECT_EQ(same.GetPixelRGB24(1, 0), (TRGB{0, 0, 0}));
  // Passing nullptr must simply return; reaching the end of the test is the check.
  other.CopyAndConvertFormat(nullptr);
}

TEST_F(BitmapConvert, PalettedRedToGrey) {
  TKQBitmap p(2, 1, kq8p);
  // Index 5 holds red, so a conversion that took the index for a grey level would give 5 and fail.
  p.SetPalette(5, TRGB{0, 0, 255});
  p.SetPixelByte(0, 0, 5);
  TKQBitmap g(2, 1, kq8g);
  g.CopyAndConvertFormat(&p);
  EXPECT_EQ(g.GetPixelByte(0, 0), 53);  // 21 x 255 div 100
  TKQBitmap w(2, 1, kq16g);
  w.CopyAndConvertFormat(&p);
  // The 16-bit path uses finer weights: 212 x 65535 / 1000 truncates to 13893, where widening the
  // 8-bit result 53 would give 13621.
  EXPECT_EQ(w.GetPixelWord(0, 0), 212 * 65535 / 1000);
  TKQBitmap rgb(2, 1, kq24RGB);
  rgb.CopyAndConvertFormat(&p);
  EXPECT_EQ(rgb.GetPixelRGB24(0, 0), (TRGB{0, 0, 255}));
}

TEST_F(BitmapConvert, ToBilevelByDitherMethod) {
  // White through the ordered rule: level 63, so only the matrix's 63
  // (x mod 8 = 7, y mod 8 = 0) stays black.
  TKQBitmap white(16, 16, kq24RGB);
  white.Fill(0xFFFFFF);
  TKQBitmap bw(16, 16, kq1g);
  // CopyAndConvertFormat goes by the destination's dither method, while SetPixelFormat further
  // down uses the bitmap's own.
  bw.SetDefaultDitherMethod(kqOrdered);
  bw.CopyAndConvertFormat(&white);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(bw.Pixels(x, y).r == 255, !(x % 8 == 7 && y % 8 == 0)) << x << "," << y;

  // Error diffusion writes a real image: grey 128 gives about half white.
  for (TKQPixelFormat f : {kq24RGB, kq8g, kq16g}) {
    TKQBitmap grey(16, 16, f);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) grey.SetPixels(x, y, TRGB{128, 128, 128});
    grey.SetDefaultDitherMethod(kqDithering);
    grey.SetPixelFormat(kq1g);
    ASSERT_EQ(grey.PixelFormat(), kq1g);
    int n = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) n += grey.Pixels(x, y).r == 255;
    // The count is checked rather than the pattern: half of 256 pixels, give or take 6.
    EXPECT_NEAR(n, 128, 6) << FormatName(f);
  }

  // Threshold: the grey of the mean colour (here 100).
  TKQBitmap two(2, 1, kq8g);
  // The mean of 60 and 140 is 100, so the first pixel falls below it and turns black and the
  // second turns white.
  two.SetPixelByte(0, 0, 60);
  two.SetPixelByte(1, 0, 140);
  TKQBitmap out(2, 1, kq1g);
  out.CopyAndConvertFormat(&two);
  EXPECT_EQ(out.Pixels(0, 0).r, 0);
  EXPECT_EQ(out.Pixels(1, 0).r, 255);
}

TEST_F(BitmapConvert, GreyStretchBetweenBlackAndWhiteValues) {
  TKQBitmap g(4, 1, kq8g);
  const uint8_t v[4] = {100, 20, 200, 50};
  for (int x = 0; x < 4; ++x) g.SetPixelByte(x, 0, v[x]);
  g.SetBlackValue(50);
  g.SetWhiteValue(150);
  g.SetPixelFormat(kq24RGB);
  // (100 - 50) x 255 / (150 - 50) = 127.5, truncated to 127. The values 20 and 200 lie outside the
  // range and clamp to 0 and 255; 50 sits on the black value and gives 0.
  EXPECT_EQ(g.GetPixelRGB24(0, 0), (TRGB{127, 127, 127}));
  EXPECT_EQ(g.GetPixelRGB24(1, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(g.GetPixelRGB24(2, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(g.GetPixelRGB24(3, 0), (TRGB{0, 0, 0}));
  // The conversion uses the range up: both values read 0 afterwards.
  EXPECT_EQ(g.BlackValue(), 0);
  EXPECT_EQ(g.WhiteValue(), 0);
  // 16-bit values, and an inverted range.
  TKQBitmap w(1, 1, kq16g);
  w.SetPixelWord(0, 0, 1000);
  TKQBitmap d(1, 1, kq24RGB);
  // For a copy the range is set on the destination. With black above white the scale runs
  // backwards: (1000 - 2000) x 255 / (0 - 2000) is again 127.5, giving 127.
  d.SetBlackValue(2000);
  d.SetWhiteValue(0);
  d.CopyAndConvertFormat(&w);
  EXPECT_EQ(d.GetPixelRGB24(0, 0), (TRGB{127, 127, 127}));
}

TEST_F(BitmapConvert, FloatsOutsideTheUnitRangeSaturate) {
  TKQBitmap f(3, 1, kq32f);
  f.SetPixelSingle(0, 0, 1.5f);
  f.SetPixelSingle(1, 0, -0.5f);
  // A slight overshoot catches a missing clamp: 1.002 x 65535 is about 65666, which would wrap to
  // 130 in a 16-bit word.
  f.SetPixelSingle(2, 0, 1.002f);
  for (TKQPixelFormat d : {kq8g, kq24RGB, kq16g, kq48RGB}) {
    TKQBitmap out(3, 1, d);
    out.CopyAndConvertFormat(&f);
    EXPECT_EQ(out.Pixels(0, 0).r, 255) << FormatName(d);
    EXPECT_EQ(out.Pixels(1, 0).r, 0) << FormatName(d);
    EXPECT_EQ(out.Pixels(2, 0).r, 255) << FormatName(d);
  }
}

TEST_F(BitmapConvert, LabOfKnownColours) {
  // Worked out from the sRGB/D65 formulas: L x 2.55 truncated, a and b truncated.
  struct Case {
    TRGB rgb;
    TKQCIELab lab;
  } cases[] = {
      {TRGB{0, 0, 255}, TKQCIELab{135, 80, 67}},    // red
      {TRGB{255, 255, 255}, TKQCIELab{254, 0, 0}},  // white: L 254.99999...
      {TRGB{0, 0, 0}, TKQCIELab{0, 0, 0}},
      {TRGB{255, 0, 0}, TKQCIELab{82, 79, -107}},  // blue
  };
  // Each colour is checked twice, through the single-colour function and through a whole bitmap
  // conversion, so the two paths must agree.
  for (const Case& c : cases) {
    EXPECT_EQ(KQRGBToCIELab(c.rgb), c.lab);
    TKQBitmap rgb(1, 1, kq24RGB);
    rgb.SetPixelRGB24(0, 0, c.rgb);
    rgb.SetPixelFormat(kqCIELab);
    EXPECT_EQ(rgb.GetPixelCIELab(0, 0), c.lab);
  }
  // A kq1g source reaches Lab through 24 bits and stops there.
  TKQBitmap bits(1, 1, kq1g);
  bits.SetPixels(0, 0, TRGB{255, 255, 255});
  TKQBitmap lab(1, 1, kqCIELab);
  lab.CopyAndConvertFormat(&bits);
  EXPECT_EQ(lab.GetPixelCIELab(0, 0), (TKQCIELab{254, 0, 0}));
}

// RGB -> Lab -> RGB. Greys come back within 1. Colours cannot: the stored
// form truncates a and b to whole units, and near a saturated colour's dark
// channel one unit of a or b moves that channel by many levels (0, 0, 255
// comes back as 14, 0, 253). On the 15-step grid the worst channel is 32
// levels off and the mean of the per-pixel worst channel is 2.39: the test
// holds those, so that a swapped channel or a lost sign (100+ levels) fails.
TEST_F(BitmapConvert, LabRoundTrip) {
  TKQBitmap grey(256, 1, kq24RGB);
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<uint8_t>(v);
    grey.SetPixelRGB24(v, 0, TRGB{b, b, b});
  }
  grey.SetPixelFormat(kqCIELab);
  grey.SetPixelFormat(kq24RGB);
  for (int v = 0; v < 256; ++v) {
    const TRGB c = grey.GetPixelRGB24(v, 0);
    EXPECT_NEAR(c.r, v, 1);
    EXPECT_NEAR(c.g, v, 1);
    EXPECT_NEAR(c.b, v, 1);
  }

  const int n = 18;  // 0, 15, ..., 255 on each channel
  // Every combination of 18 levels gets one pixel, 5832 in all: red picks the row, green a block
  // of 18 columns and blue the column within it.
  TKQBitmap b(n * n, n, kq24RGB);
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int bl = 0; bl < n; ++bl)
        b.SetPixelRGB24(g * n + bl, r,
                        TRGB{static_cast<uint8_t>(bl * 15), static_cast<uint8_t>(g * 15),
                             static_cast<uint8_t>(r * 15)});
  // The copy has to be taken before the conversions, which overwrite b in place.
  TKQBitmap original(&b);
  b.SetPixelFormat(kqCIELab);
  b.SetPixelFormat(kq24RGB);
  int worst = 0;
  double sum = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n * n; ++x) {
      const TRGB a = original.GetPixelRGB24(x, y), c = b.GetPixelRGB24(x, y);
      // A pixel's error is that of its worst channel, so one bad channel is not averaged away by
      // two good ones.
      const int e = std::max({std::abs(a.r - c.r), std::abs(a.g - c.g), std::abs(a.b - c.b)});
      worst = std::max(worst, e);
      sum += e;
    }
  EXPECT_LE(worst, 32);
  EXPECT_LT(sum / (n * n * n), 2.5);
}

TEST_F(BitmapConvert, CMYKSourceKeepsItsFormat) {
  TKQBitmap c(2, 1, kqCMYK);
  c.SetPixels(0, 0, TRGB{255, 255, 255});
  const std::vector<uint8_t> before = AllRows(c);
  TKQBitmap bw(2, 1, kq1g);
  bw.CopyAndConvertFormat(&c);
  EXPECT_EQ(c.PixelFormat(), kqCMYK);
  EXPECT_EQ(AllRows(c), before);
  EXPECT_EQ(bw.Pixels(0, 0).r, 255);
  EXPECT_EQ(bw.Pixels(1, 0).r, 0);
  TKQBitmap deep(1, 1, kq48RGB);
  deep.SetPixelRGB48(0, 0, TRGB48{0x1234, 0x5678, 0x9ABC});
  TKQBitmap pal(1, 1, kq8p);
  pal.CopyAndConvertFormat(&deep);
  EXPECT_EQ(deep.GetPixelRGB48(0, 0), (TRGB48{0x1234, 0x5678, 0x9ABC}));
  // Each channel keeps its high byte, 0x9ABC becoming 0x9A. TRGB48 lists red first and TRGB blue
  // first, hence the reversed order. The colour is looked up through the palette because its index
  // is not fixed.
  EXPECT_EQ(pal.Palette(pal.GetPixelByte(0, 0)), (TRGB{0x9A, 0x56, 0x12}));
}

TEST_F(BitmapConvert, TrueColourToPaletteUsesThePaletteSize) {
  TKQBitmap b(20, 20, kq24RGB);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      b.SetPixelRGB24(x, y, TRGB{static_cast<uint8_t>(x * 12), static_cast<uint8_t>(y * 12), 77});
  // The palette size must be set before the conversion that builds the palette; with 16 entries,
  // valid indexes are 0 to 15.
  b.SetPaletteUsed(16);
  b.SetPixelFormat(kq8p);
  ASSERT_EQ(b.PixelFormat(), kq8p);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_LT(b.GetPixelByte(x, y), 16);
}

TEST_F(BitmapConvert, FileLocatedBitmapsConvert) {
  UseFiles();
  std::unique_ptr<TKQBitmap> src = MakeSource(kq48RGB, true);
  ASSERT_EQ(src->Location(), kqFile);
  std::unique_ptr<TKQBitmap> ref = MakeSource(kq48RGB, true);
  for (TKQPixelFormat f : {kq24RGB, kq8p, kqCIELab, kq1g}) {
    src->SetPixelFormat(f);
    ASSERT_EQ(src->PixelFormat(), f);
    EXPECT_EQ(src->Location(), kqFile);
    ExpectConverted(*ref, *src, FormatName(f));
    ExpectAlpha(*src, true, FormatName(f));
    src->SetPixelFormat(kq48RGB);
    // Going through fewer colours loses detail, so each round is measured against the picture it
    // started from. Against the first picture the losses would add up beyond the tolerance of 2.
    ref = std::make_unique<TKQBitmap>(src.get());
  }
}

// A bitmap whose memory runs out on request.
class StarvedBitmap : public TKQBitmap {
 public:
  using TKQBitmap::TKQBitmap;
  // The base constructor runs before this override takes effect, so the picture is set up normally
  // and only later allocations can be refused.
  bool starve = false;

 protected:
  void* AllocateBlock(int64_t Size, TKQMemoryAllocator Allocator) override {
    return starve ? nullptr : TKQBitmap::AllocateBlock(Size, Allocator);
  }
};

TEST_F(BitmapConvert, FailedAllocationKeepsTheImage) {
  // Both settings are switched off so that a refused block is a real failure, not a cue to place
  // the picture elsewhere.
  GlobalSettings().SetAutoFragmentBitmap(false);
  GlobalSettings().SetAutoLocateOnDisk(false);
  StarvedBitmap b(4, 2, kq24RGB);
  b.SetPixelRGB24(3, 1, TRGB{1, 2, 3});
  b.starve = true;
  b.SetPixelFormat(kq48RGB);
  EXPECT_EQ(b.PixelFormat(), kq24RGB);
  EXPECT_EQ(b.GetPixelRGB24(3, 1), (TRGB{1, 2, 3}));
  // CheckFormat must report the failed conversion and again leave the pixels alone.
  EXPECT_FALSE(b.CheckFormat(TKQPixelFormatSet{kq48RGB}, true));
  EXPECT_EQ(b.GetPixelRGB24(3, 1), (TRGB{1, 2, 3}));
  // An empty bitmap just records the format, so that sizes may follow.
  TKQBitmap e;
  e.SetPixelFormat(kq8g);
  e.SetWidth(3);
  e.SetHeight(2);
  EXPECT_EQ(e.PixelFormat(), kq8g);
  EXPECT_FALSE(e.IsEmpty());
}

TEST_F(BitmapConvert, CheckFormat) {
  TKQBitmap w(2, 2, kq16g);
  // An empty set accepts whatever format the bitmap has.
  EXPECT_TRUE(w.CheckFormat(TKQPixelFormatSet{}, false));
  // With false the call only asks, so the kq16g bitmap is refused and not converted.
  EXPECT_FALSE(w.CheckFormat(TKQPixelFormatSet{kq24RGB, kq8g}, false));
  EXPECT_EQ(w.PixelFormat(), kq16g);
  EXPECT_TRUE(w.CheckFormat(TKQPixelFormatSet{kq24RGB, kq8g}, true));
  EXPECT_EQ(w.PixelFormat(), kq8g);  // second of its row, the first allowed
  // No preferred target allowed: the highest allowed format in ordinal order.
  TKQBitmap c(2, 2, kqCMYK);
  EXPECT_TRUE(c.CheckFormat(TKQPixelFormatSet{kq1g, kq32f}, true));
  EXPECT_EQ(c.PixelFormat(), kq32f);
  TKQBitmap r(2, 2, kq24RGB);
  EXPECT_TRUE(r.CheckFormat(TKQPixelFormatSet{kq24RGB}, true));
}

// The program's road after loading: the image becomes kq24RGB and the
// viewer's framework-bitmap copy takes it.
TEST_F(BitmapConvert, LoadedImageReachesTheViewer) {
  for (TKQPixelFormat f : {kq1g, kq8p}) {
    std::unique_ptr<TKQBitmap> loaded = MakeSource(f, false);
    loaded->SetPixelFormat(kq24RGB);
    ASSERT_EQ(loaded->PixelFormat(), kq24RGB);
    TKQBitmap view;
    view.SetLocation(kqTBitmap);
    view.Assign(loaded.get());
    ASSERT_EQ(view.Location(), kqTBitmap);
    ASSERT_EQ(view.PixelFormat(), kq24RGB);
    std::unique_ptr<TKQBitmap> ref = MakeSource(f, false);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x)
        EXPECT_EQ(view.Pixels(x, y), ref->Pixels(x, y)) << FormatName(f) << " " << x << "," << y;
    // Pixel 2 of row 1 starts at byte 6, and its red is the third byte because blue comes first.
    EXPECT_EQ(view.VclBitmap()->ScanLine(1)[3 * 2 + 2], ref->Pixels(2, 1).r);
  }
}

TEST_F(BitmapConvert, FrameworkBitmapConversions) {
  auto framework = [](TKQPixelFormat f) {
    std::unique_ptr<TKQBitmap> src = MakeSource(f, false);
    auto b = std::make_unique<TKQBitmap>();
    // The location is chosen before Assign, so that the copy lands in a framework bitmap.
    b->SetLocation(kqTBitmap);
    b->Assign(src.get());
    return b;
  };
  // The result is listed apart from the requested format, because a refused pair must keep
  // reporting the old one.
  struct Case {
    TKQPixelFormat from, to, result;
    TKQDitherMethod dither;
  } cases[] = {
      {kq1g, kq24RGB, kq24RGB, kqThreshold},
      {kq8p, kq24RGB, kq24RGB, kqThreshold},
      {kq8g, kq24RGB, kq24RGB, kqThreshold},
      {kq24RGB, kq1g, kq1g, kqOrdered},
      {kq24RGB, kq1g, kq1g, kqThreshold},
      {kq24RGB, kq1g, kq1g, kqDithering},
      {kq24RGB, kq8g, kq8g, kqThreshold},
      {kq24RGB, kq32RGB, kq32RGB, kqThreshold},
      // Pairs the framework bitmap cannot hold read back unchanged.
      {kq24RGB, kqCMYK, kq24RGB, kqThreshold},
      {kq24RGB, kq8p, kq24RGB, kqThreshold},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(FormatName(c.from)) + " -> " + FormatName(c.to);
    std::unique_ptr<TKQBitmap> b = framework(c.from);
    ASSERT_EQ(b->PixelFormat(), c.from) << what;
    b->SetDefaultDitherMethod(c.dither);
    b->SetPixelFormat(c.to);
    EXPECT_EQ(b->Location(), kqTBitmap) << what;
    ASSERT_EQ(b->PixelFormat(), c.result) << what;
    std::unique_ptr<TKQBitmap> ref = MakeSource(c.from, false);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) {
        const TRGB s = ref->Pixels(x, y), d = b->Pixels(x, y);
        if (c.result == kq1g) {
          if (s == TRGB{255, 255, 255} || s == TRGB{0, 0, 0}) {
            EXPECT_EQ(d, s) << what;
          }
        } else if (c.result == kq8g) {
          // No tolerance here: the grey must equal the truncated formula exactly, 53 for red.
          EXPECT_EQ(d.r, Grey8(s)) << what;
        } else {
          EXPECT_EQ(d, s) << what << " " << x << "," << y;
        }
      }
  }
  TKQBitmap empty;
  empty.SetLocation(kqTBitmap);
  // With no pixels to convert, changing the format back and forth must leave the bitmap empty.
  empty.SetPixelFormat(kq1g);
  empty.SetPixelFormat(kq24RGB);
  EXPECT_TRUE(empty.IsEmpty());
  // A framework bitmap that cannot become CMYK does not claim it did.
  std::unique_ptr<TKQBitmap> b = framework(kq24RGB);
  EXPECT_FALSE(b->CheckFormat(TKQPixelFormatSet{kqCMYK}, true));
}

}  // namespace
