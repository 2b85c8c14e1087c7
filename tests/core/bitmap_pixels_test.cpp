/*
 * Checks how TKQBitmap stores, converts and copies pixels, by comparing raw bytes and colours with
 * worked values. Many of the tests walk a table of formats, ask Spots where such a bitmap can
 * live, build it with Make and name the failing combination with Describe. The rest cover mapped
 * file rows, palettes, bitmaps whose pixels come from an event, and bitmaps laid over a framework
 * TBitmap. Storage is settled when a bitmap is allocated, so thresholds, locations and UseFiles
 * have to come before that. Loops over memory and file therefore run the memory pass first and
 * switch to files for the second.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitmap_test_support.h"
#include "core/bitmap.h"
#include "core/cmyk_lab.h"
#include "platform/bitmap.h"
#include "support/settings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The list includes kqnull, which gives an empty bitmap. A loop over it has to skip that entry or
// test IsEmpty before touching rows.
constexpr TKQPixelFormat kAllFormats[] = {kqnull, kq1g,   kq8p,    kq8g,     kq16g,  kq24RGB,
                                          kq32f,  kqCMYK, kq48RGB, kqCIELab, kq32RGB};

// Decides whether Spots offers kqTBitmap for a format. A format missing here is still tested in
// memory and in a file.
bool FrameworkHolds(TKQPixelFormat pf) {
  return pf == kq1g || pf == kq8p || pf == kq8g || pf == kq24RGB || pf == kq32RGB;
}

// A bitmap of the given format in the given location (the framework only for
// the formats it holds), optionally with an alpha channel.
std::unique_ptr<TKQBitmap> Make(TKQLocation where, TKQPixelFormat pf, int32_t w, int32_t h,
                                bool withAlpha) {
  auto b = std::make_unique<TKQBitmap>();
  // A threshold of 0 sends even a tiny bitmap to a file, while 2^40 bytes is far beyond the test
  // sizes and keeps it in memory. Threshold and location are both set before Allocate, which is
  // where the storage is chosen.
  b->SetMinFileSize(where == kqFile ? 0 : int64_t{1} << 40);
  if (where == kqTBitmap) b->SetLocation(kqTBitmap);
  b->Allocate(w, h, pf);
  // AlphaChannel creates the channel on first use. The value 128 differs from the 255 of a fresh
  // channel, so a channel that was rebuilt instead of preserved shows up.
  if (withAlpha && !b->IsEmpty()) b->AlphaChannel()->Fill(128);
  return b;
}

// One way of holding a bitmap under test: its storage and whether it carries an alpha channel.
struct Spot {
  TKQLocation where;
  bool alpha;
};
// Gives six spots for a format the framework holds, such as kq24RGB (three locations, with and
// without alpha), and four for one it does not, such as kq16g.
std::vector<Spot> Spots(TKQPixelFormat pf) {
  std::vector<Spot> s;
  for (TKQLocation l : {kqMemory, kqFile, kqTBitmap})
    if (l != kqTBitmap || FrameworkHolds(pf))
      for (bool a : {false, true}) s.push_back({l, a});
  return s;
}

std::string Describe(TKQPixelFormat pf, Spot s) {
  return std::string(FormatName(pf)) + " in " + LocationName(s.where) +
         (s.alpha ? " with alpha" : "");
}

using BitmapPixels = BitmapFixture;

// The byte orders differ by format. In 0x336699 the high byte 0x33 is blue, so kq24RGB stores 33
// 66 99, while kq48RGB starts with red and doubles each byte into a 16-bit sample. CMYK bytes are
// inverted: 255 means no ink, so red has 0 for magenta and yellow.
TEST_F(BitmapPixels, FillGivesKnownBytesInEveryFormat) {
  // CMYK bytes worked out by the profile-free rule.
  const kqtest::TArithmeticCMYK arithmetic;
  struct Case {
    TKQPixelFormat pf;
    double value;
    Bytes pixel;  // first pixel's bytes (first byte for kq1g)
    // What Full must answer after the fill: true when the fill gave white or the top value. For
    // kq32RGB the fourth byte has no say, and for kqCIELab white is stored as 254, 0, 0.
    bool full;
  } cases[] = {
      {kq1g, 1, {0xFF}, true},
      {kq8p, 7, {0x07}, false},
      {kq8g, 255, {0xFF}, true},
      {kq16g, 0x1234, {0x34, 0x12}, false},
      {kq24RGB, 0x336699, {0x33, 0x66, 0x99}, false},
      {kq24RGB, clWhite, {0xFF, 0xFF, 0xFF}, true},
      {kq32f, 0.5, {0x00, 0x00, 0x00, 0x3F}, false},
      {kq32f, 1.0, {0x00, 0x00, 0x80, 0x3F}, true},
      {kqCMYK, clRed, {0xFF, 0x00, 0x00, 0xFF}, false},
      {kqCMYK, clBlack, {0xFF, 0xFF, 0xFF, 0x00}, false},
      {kq48RGB, 0x336699, {0x99, 0x99, 0x66, 0x66, 0x33, 0x33}, false},
      {kqCIELab, clWhite, {254, 0, 0}, true},
      {kq32RGB, 0x01336699, {0x33, 0x66, 0x99, 0x01}, false},
      {kq32RGB, clWhite, {0xFF, 0xFF, 0xFF, 0x00}, true},
  };
  for (const Case& c : cases) {
    for (Spot s : Spots(c.pf)) {
      auto b = Make(s.where, c.pf, 5, 3, s.alpha);
      ASSERT_FALSE(b->IsEmpty()) << Describe(c.pf, s);
      b->Fill(c.value);
      EXPECT_EQ(b->Full(), c.full) << Describe(c.pf, s);
      // Columns 0 and 4 are the first and last of the row. A kq1g row of 5 pixels fits in one
      // byte, so for that format both turns read from pixel 0.
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x : {0, 4})
          EXPECT_EQ(PixelBytes(*b, c.pf == kq1g ? 0 : x, y, c.pixel.size()), c.pixel)
              << Describe(c.pf, s) << " at " << x << "," << y;
      // Filling the picture must leave its alpha channel at the 128 Make put there.
      if (s.alpha) {
        EXPECT_EQ(b->Alpha(2, 1), 128) << Describe(c.pf, s);
      }
    }
  }
  // The 1- and 8-bit formats fill their row padding too.
  TKQBitmap g(5, 2, kq8g);
  g.Fill(9);
  // Five one-byte pixels are padded to a row of 8 bytes, and the padding holds 9 as well.
  EXPECT_EQ(RowBytes(g, 1), Bytes(8, 9));
  TKQBitmap none;
  none.Fill(1);  // kqnull: nothing to do
  EXPECT_TRUE(none.IsEmpty());
}

TEST_F(BitmapPixels, FullFollowsTheTypedSetters) {
  TKQBitmap g(3, 3, kq8g);
  g.Fill(255);
  EXPECT_TRUE(g.Full());
  // Writing the top value again must not drop the flag, and a single 254 must. Full thus depends
  // on the value written, not on the mere call of a setter.
  g.SetPixelByte(1, 1, 255);
  EXPECT_TRUE(g.Full());
  g.SetPixelByte(1, 1, 254);
  EXPECT_FALSE(g.Full());
  TKQBitmap c(3, 3, kq32RGB);
  c.Fill(clWhite);
  c.SetPixelRGB32(0, 0, 0x00FFFFFF);  // the fourth byte does not count
  EXPECT_TRUE(c.Full());
  // One colour byte is 0xFE here, and the 0xFF in the fourth byte does not make up for it.
  c.SetPixelRGB32(0, 0, 0xFFFEFFFF);
  EXPECT_FALSE(c.Full());
}

// FillRect takes inclusive corners and differs from Fill in two formats: it cuts a kq32f value to
// a whole number, and it leaves the fourth byte of kq32RGB alone.
TEST_F(BitmapPixels, FillRectClipsAndWritesPerFormat) {
  struct Case {
    TKQPixelFormat pf;
    double value;
    Bytes inside;
    Bytes outside;  // what a pixel outside the rectangle keeps
  } cases[] = {
      // The truncated value: 0.5 becomes 0.0 (Fill keeps 0.5).
      {kq32f, 0.5, {0, 0, 0, 0}, {0, 0, 0x80, 0x3F}},
      // The fourth byte is kept (Fill wrote it from the colour's high byte).
      {kq32RGB, 0x00102030, {0x10, 0x20, 0x30, 0x07}, {0x33, 0x22, 0x11, 0x07}},
      {kq16g, 0xBEEF, {0xEF, 0xBE}, {0xFF, 0xFF}},
      {kq24RGB, clBlue, {0xFF, 0, 0}, {0xFF, 0xFF, 0xFF}},
      {kq48RGB, clRed, {0xFF, 0xFF, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    for (Spot s : Spots(c.pf)) {
      auto b = Make(s.where, c.pf, 6, 4, s.alpha);
      // The background differs from the inside bytes in each format. For kq32RGB the value
      // 0x07332211 also plants 7 in the fourth byte, so that its survival can be seen.
      b->Fill(c.pf == kq32f ? 1.0
                            : (c.pf == kq32RGB ? 0x07332211 : (c.pf == kq16g ? 65535 : clWhite)));
      b->FillRect(-5, 1, 2, 99, c.value);  // clipped to columns 0..2, rows 1..3
      // (0, 1) and (2, 3) are opposite corners of the clipped rectangle. (3, 1) lies just right of
      // it and (0, 0) just above, which pins the edges to the pixel.
      EXPECT_EQ(PixelBytes(*b, 0, 1, c.inside.size()), c.inside) << Describe(c.pf, s);
      EXPECT_EQ(PixelBytes(*b, 2, 3, c.inside.size()), c.inside) << Describe(c.pf, s);
      EXPECT_EQ(PixelBytes(*b, 3, 1, c.outside.size()), c.outside) << Describe(c.pf, s);
      EXPECT_EQ(PixelBytes(*b, 0, 0, c.outside.size()), c.outside) << Describe(c.pf, s);
    }
  }
  TKQBitmap bw(12, 1, kq1g);
  // The leftmost pixel is the high bit of its byte, so columns 3..9 become 00011111 and 11000000.
  bw.FillRect(3, 0, 9, 0, 1);
  EXPECT_EQ(RowBytes(bw, 0)[0], 0x1F);  // bits 3..7
  EXPECT_EQ(RowBytes(bw, 0)[1], 0xC0);  // bits 8, 9
  bw.FillRect(5, 0, 4, 0, 0);           // empty range: nothing
  EXPECT_EQ(RowBytes(bw, 0)[0], 0x1F);
}

// Full has to be worked out again from the pixels after a rectangle: it turns false when a 2 x 2
// hole is cut, and true again once the whole channel is refilled with 255.
TEST_F(BitmapPixels, FillRectOnAnAlphaChannelRecomputesFull) {
  TKQBitmap b(4, 4, kq24RGB);
  TKQBitmap* a = b.AlphaChannel();
  EXPECT_TRUE(a->Full());
  a->FillRect(1, 1, 2, 2, 0);
  EXPECT_FALSE(a->Full());
  a->FillRect(0, 0, 3, 3, 255);
  EXPECT_TRUE(a->Full());
}

TEST_F(BitmapPixels, ColourAccessorsConvertPerFormat) {
  // CMYK bytes worked out by the profile-free rule.
  const kqtest::TArithmeticCMYK arithmetic;
  // The grey formats store the mean, (50 + 100 + 200) / 3 = 116.67, rounded to 117. CMYK takes the
  // maximum 200 as its K byte and scales the others to it: 100 x 255 / 200 gives 127, 50 x 255 /
  // 200 gives 63. Both are cut down, so they come back as 99 and 49.
  const TRGB colour{50, 100, 200};  // blue, green, red
  struct Case {
    TKQPixelFormat pf;
    Bytes stored;
    TRGB back;
  } cases[] = {
      {kq1g, {0x80}, {255, 255, 255}},
      {kq8p, {0x00}, {7, 8, 9}},  // nothing written; entry 0 read back
      {kq8g, {117}, {117, 117, 117}},
      {kq16g, {0x75, 0x75}, {117, 117, 117}},
      {kq24RGB, {50, 100, 200}, {50, 100, 200}},
      {kqCMYK, {255, 127, 63, 200}, {49, 99, 200}},
      {kq48RGB, {200, 200, 100, 100, 50, 50}, {50, 100, 200}},
      {kqCIELab, {136, 36, 45}, {50, 100, 199}},
      {kq32RGB, {50, 100, 200, 255}, {50, 100, 200}},
  };
  for (const Case& c : cases) {
    for (Spot s : Spots(c.pf)) {
      auto b = Make(s.where, c.pf, 3, 2, s.alpha);
      if (c.pf == kq8p) b->SetPalette(0, TRGB{7, 8, 9});
      b->SetPixels(0, 1, colour);
      EXPECT_EQ(PixelBytes(*b, 0, 1, c.stored.size()), c.stored) << Describe(c.pf, s);
      EXPECT_EQ(b->Pixels(0, 1), c.back) << Describe(c.pf, s);
      // The neighbour must stay at its zero bytes. Those read as black, except in kq8p, where
      // index 0 shows the palette entry set above.
      const TRGB untouched = c.pf == kq8p ? TRGB{7, 8, 9} : TRGB{0, 0, 0};
      EXPECT_EQ(b->Pixels(1, 1), untouched) << Describe(c.pf, s);
    }
  }
  // Single floats: grey / 255 on the way in, Trunc(v x 255) on the way out.
  TKQBitmap f(2, 1, kq32f);
  f.SetPixels(0, 0, TRGB{255, 255, 255});
  EXPECT_EQ(f.GetPixelSingle(0, 0), 1.0f);
  EXPECT_EQ(f.Pixels(0, 0), (TRGB{255, 255, 255}));
  // 0.5 x 255 is 127.5, which is truncated to 127 and not rounded to 128.
  f.SetPixelSingle(1, 0, 0.5f);
  EXPECT_EQ(f.Pixels(1, 0), (TRGB{127, 127, 127}));
  TKQBitmap n;
  EXPECT_EQ(n.Pixels(0, 0), (TRGB{0, 0, 0}));  // empty kqnull bitmap: black
  // A black kq1g pixel clears the bit.
  TKQBitmap bw(9, 1, kq1g);
  bw.Fill(1);
  // Pixel 8 is the top bit of the second byte. Only that bit is cleared, so 0xFF becomes 0x7F and
  // the padding bits stay set.
  bw.SetPixels(8, 0, TRGB{0, 0, 0});
  EXPECT_EQ(RowBytes(bw, 0)[1], 0x7F);
}

TEST_F(BitmapPixels, AssignCopiesPixelsPaletteAlphaAndSettingsEverywhere) {
  for (TKQPixelFormat pf : kAllFormats) {
    if (pf == kqnull) continue;
    for (Spot src : Spots(pf)) {
      // The destinations are not filtered by format as the sources are, so kqTBitmap is also tried
      // with formats the framework does not hold. The pixels must arrive all the same; where they
      // end up is not asserted.
      for (TKQLocation dstWhere : {kqMemory, kqFile, kqTBitmap}) {
        auto s = Make(src.where, pf, 7, 4, src.alpha);
        PaintRows(*s);
        if (pf == kq8p) s->SetPalette(250, TRGB{1, 2, 3});
        if (src.alpha) s->SetAlpha(6, 3, 17);
        s->SetContrast(12);
        s->SetBlackValue(3);
        auto d = Make(dstWhere, kq24RGB, 2, 2, true);  // has alpha that must go when src has none
        d->Assign(s.get());
        const std::string what = Describe(pf, src) + " into " + LocationName(dstWhere);
        ASSERT_EQ(d->Width(), 7) << what;
        ASSERT_EQ(d->PixelFormat(), pf) << what;
        // Compares the bytes that hold pixels and leaves out the row padding. Rounding up matters
        // for kq1g, where 7 pixels of one bit need 1 byte; kq24RGB needs 21.
        const size_t pixelBytes = static_cast<size_t>((7 * d->BitCount() + 7) / 8);
        for (int32_t y = 0; y < 4; ++y) {
          Bytes got = RowBytes(*d, y), want = RowBytes(*s, y);
          got.resize(pixelBytes);
          want.resize(pixelBytes);
          EXPECT_EQ(got, want) << what << " row " << y;
        }
        EXPECT_EQ(d->HasAlphaChannel(), src.alpha) << what;
        if (src.alpha) {
          // 17 sits in a single pixel and 128 in the others, so a channel that was filled evenly
          // instead of copied fails one of the two checks.
          EXPECT_EQ(d->Alpha(6, 3), 17) << what;
          EXPECT_EQ(d->Alpha(0, 0), 128) << what;
        }
        if (pf == kq8p) {
          EXPECT_EQ(d->Palette(250), (TRGB{1, 2, 3})) << what;
        }
        EXPECT_EQ(d->Contrast(), 12);
        EXPECT_EQ(d->BlackValue(), 3);
        // The source is untouched and still readable.
        EXPECT_EQ(s->Width(), 7);
      }
    }
  }
}

// The rows are read back by y, not by their position in storage. A raw block copied between
// bitmaps of different origins would give 30 for row 0.
TEST_F(BitmapPixels, AssignKeepsAnImageUprightAcrossOrigins) {
  for (bool file : {false, true}) {
    if (file) UseFiles();
    TKQBitmap s(2, 3, kq8g);
    s.SetOrigin(kqboTOPLEFT);
    s.SetPixelByte(0, 0, 10);
    s.SetPixelByte(0, 2, 30);
    TKQBitmap d;
    d.Assign(&s);
    EXPECT_EQ(d.GetPixelByte(0, 0), 10) << "file " << file;
    EXPECT_EQ(d.GetPixelByte(0, 2), 30) << "file " << file;
  }
}

// Unlike Assign, AssignImage leaves the alpha channel of the destination in place: 50 survives at
// (1, 1), and (0, 0) keeps its own 255 instead of taking the source's 1.
TEST_F(BitmapPixels, AssignImageCopiesPixelsAndPaletteButKeepsAlpha) {
  TKQBitmap s(3, 3, kq8p);
  s.SetPalette(1, TRGB{4, 5, 6});
  s.SetPixelByte(2, 2, 1);
  s.SetAlpha(0, 0, 1);
  TKQBitmap d(3, 3, kq24RGB);
  d.SetAlpha(1, 1, 50);
  d.AssignImage(&s);
  EXPECT_EQ(d.PixelFormat(), kq8p);
  EXPECT_EQ(d.Pixels(2, 2), (TRGB{4, 5, 6}));
  EXPECT_EQ(d.Alpha(1, 1), 50);  // its own alpha channel survives
  EXPECT_EQ(d.Alpha(0, 0), 255);
  TKQBitmap empty;
  d.AssignImage(&empty);  // nothing from an empty source
  EXPECT_EQ(d.PixelFormat(), kq8p);
}

TEST_F(BitmapPixels, CopyRectClipsAndConvertsOnlyKnownPairs) {
  for (Spot s : Spots(kq24RGB)) {
    auto src = Make(s.where, kq24RGB, 8, 4, s.alpha);
    // Blue carries the column number, so a copied pixel tells which source column it came from.
    for (int32_t x = 0; x < 8; ++x) src->SetPixelRGB24(x, 1, TRGB{static_cast<uint8_t>(x), 0, 0});
    // The destination lives in another kind of storage than the source: memory for a file, a file
    // for the other two.
    auto dst = Make(s.where == kqFile ? kqMemory : kqFile, kq24RGB, 6, 3, false);
    // DstX = -3: copies from SrcX + 3 into column 0, three columns narrower.
    (void)src->CopyRectTo(dst.get(), 1, 1, -3, 0, 5, 1);
    // Three of the five columns fall left of the destination, so source column 1 + 3 = 4 lands in
    // column 0 and two columns remain. Column 2 keeps its 0.
    EXPECT_EQ(dst->GetPixelRGB24(0, 0).b, 4) << Describe(kq24RGB, s);
    EXPECT_EQ(dst->GetPixelRGB24(1, 0).b, 5) << Describe(kq24RGB, s);
    EXPECT_EQ(dst->GetPixelRGB24(2, 0).b, 0) << Describe(kq24RGB, s);
    // Clipped at the destination's right edge.
    (void)src->CopyRectTo(dst.get(), 0, 1, 4, 2, 8, 1);
    EXPECT_EQ(dst->GetPixelRGB24(4, 2).b, 0);
    EXPECT_EQ(dst->GetPixelRGB24(5, 2).b, 1);
  }
  // Equal formats copy bytes; a pair without a rule copies nothing.
  for (TKQPixelFormat pf : kAllFormats) {
    // kq1g has less than a byte per pixel, so BitCount() / 8 would be 0 here. Its bits are checked
    // in CopyRectMovesBitsAndExpandsThemToColour.
    if (pf == kqnull || pf == kq1g) continue;
    TKQBitmap a(3, 2, pf), b(3, 2, pf);
    PaintRows(a);
    (void)a.CopyRectTo(&b, 1, 0, 0, 1, 2, 1);
    const size_t bpp = static_cast<size_t>(a.BitCount() / 8);
    EXPECT_EQ(PixelBytes(b, 0, 1, 2 * bpp), PixelBytes(a, 1, 0, 2 * bpp)) << FormatName(pf);
  }
}

// Every pair of the formats: the pairs with a rule copy and answer true; any
// other pair answers false and leaves the destination's bytes as they were
// (a caller that answers on the copy never takes a blank rectangle for one).
TEST_F(BitmapPixels, CopyRectAnswersFalseForEveryPairItDoesNotCopy) {
  for (TKQPixelFormat spf : kAllFormats)
    for (TKQPixelFormat dpf : kAllFormats) {
      SCOPED_TRACE(std::string(FormatName(spf)) + " to " + FormatName(dpf));
      TKQBitmap src(4, 3, spf), dst(4, 3, dpf);
      if (!src.IsEmpty()) PaintRows(src);
      std::vector<std::vector<uint8_t>> before;
      for (int32_t y = 0; !dst.IsEmpty() && y < dst.Height(); ++y) {
        auto* p = static_cast<uint8_t*>(dst.GetScanline(y));
        // The whole row, padding included, gets a pattern that a stray write of zeros or white
        // would disturb.
        std::memset(p, 0x5A, static_cast<size_t>(dst.RowLen()));
        before.push_back(RowBytes(dst, y));
      }
      const bool copies = (spf == dpf && spf != kqnull) || (spf == kq1g && dpf == kq24RGB);
      EXPECT_EQ(src.CopyRectTo(&dst, 0, 0, 0, 0, 4, 3), copies);
      if (copies) {
        // For a kq1g source n is 0 and just the answer is checked, as its bits do not compare byte
        // for byte with colour pixels.
        const size_t n = spf == kq1g ? 0 : static_cast<size_t>(src.BitCount() / 8) * 4;
        if (n > 0)
          for (int32_t y = 0; y < 3; ++y)
            EXPECT_EQ(PixelBytes(dst, 0, y, n), PixelBytes(src, 0, y, n));
      } else {
        for (int32_t y = 0; !dst.IsEmpty() && y < dst.Height(); ++y)
          EXPECT_EQ(RowBytes(dst, y), before[static_cast<size_t>(y)]);
      }
    }
}

TEST_F(BitmapPixels, CopyRectMovesBitsAndExpandsThemToColour) {
  TKQBitmap bw(16, 1, kq1g);
  bw.SetPixels(3, 0, TRGB{255, 255, 255});
  bw.SetPixels(5, 0, TRGB{255, 255, 255});
  TKQBitmap bw2(16, 1, kq1g);
  bw2.Fill(0);
  (void)bw.CopyRectTo(&bw2, 3, 0, 10, 0, 3, 1);  // bits 3..5 to 10..12
  // Source bits 3 and 5 move seven places to 10 and 12, which are bits 2 and 4 of the second byte:
  // 00101000.
  EXPECT_EQ(RowBytes(bw2, 0)[1], 0x28);    // bits 10 and 12
  EXPECT_EQ(RowBytes(bw2, 0)[0], 0x00);
  TKQBitmap rgb(4, 1, kq24RGB);
  (void)bw.CopyRectTo(&rgb, 2, 0, 0, 0, 4, 1);
  // The copy starts at source bit 2, so destination pixels 0..3 show bits 2..5, which are clear,
  // set, clear, set.
  EXPECT_EQ(rgb.GetPixelRGB24(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(rgb.GetPixelRGB24(1, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(rgb.GetPixelRGB24(3, 0), (TRGB{255, 255, 255}));
}

TEST_F(BitmapPixels, CopyRectWithinOneBitmapHandlesOverlap) {
  for (bool file : {false, true}) {
    if (file) UseFiles();
    TKQBitmap b(1, 5, kq8g);
    for (int32_t y = 0; y < 5; ++y) b.SetPixelByte(0, y, static_cast<uint8_t>(10 + y));
    (void)b.CopyRectTo(&b, 0, 0, 0, 1, 1, 4);  // shift down by one row
    // Source and destination share rows 1..3. Copying from the top down without care would carry
    // the 10 of row 0 into every later row; the right result is 10, 11, 12, 13 in rows 1..4.
    for (int32_t y = 1; y < 5; ++y)
      EXPECT_EQ(b.GetPixelByte(0, y), 9 + y) << "file " << file << " row " << y;
    (void)b.CopyRectTo(&b, 0, 1, 0, 0, 1, 4);  // and back up
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(b.GetPixelByte(0, y), 10 + y);
  }
}

// Each row obtained by GetRow is mapped separately and stays mapped until FreeRow is called with
// the same y. Freeing a row twice must not release another one.
TEST_F(BitmapPixels, FileRowsMappedByGetRowAreReleasedByTheSameRow) {
  UseFiles();
  TKQBitmap b(4, 8, kq8g);
  b.SetOrigin(kqboTOPLEFT);
  auto* p = static_cast<uint8_t*>(b.GetRow(5));
  auto* q = static_cast<uint8_t*>(b.GetRow(6));
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p, q);
  p[0] = 55;
  q[0] = 66;
  EXPECT_EQ(b.FileStore().MappedCount(), 2);
  b.FreeRow(5);
  EXPECT_EQ(b.FileStore().MappedCount(), 1);
  b.FreeRow(5);  // not mapped any more: nothing
  b.FreeRow(6);
  EXPECT_EQ(b.FileStore().MappedCount(), 0);
  // Reads the file itself, past the row accessors, to show that what was written through the
  // mapped pointers reached it. With rows of 4 bytes, row 5 of 8 starts at byte (8 - 1 - 5) x 4 =
  // 8.
  TMemoryStream raw;
  ASSERT_TRUE(b.FileStore().CopyTo(raw, 0, 8 * b.RowLen()));
  EXPECT_EQ(raw.Memory()[(8 - 1 - 5) * b.RowLen()], 55);  // top-left origin: reversed
  EXPECT_EQ(raw.Memory()[(8 - 1 - 6) * b.RowLen()], 66);
  EXPECT_EQ(b.GetPixelByte(0, 5), 55);
}

TEST_F(BitmapPixels, PaletteIgnoresIndexesOutsideIt) {
  TKQBitmap b(2, 2, kq8p);
  EXPECT_EQ(b.PaletteLength(), 256);
  b.SetPalette(256, TRGB{1, 1, 1});
  b.SetPalette(-1, TRGB{1, 1, 1});
  EXPECT_EQ(b.Palette(256), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.Palette(-1), (TRGB{0, 0, 0}));
  TKQBitmap g(2, 2, kq8g);
  EXPECT_EQ(g.PaletteLength(), 0);
  EXPECT_EQ(g.PaletteBuffer(), nullptr);
}

// The event must be set before Allocate for the bitmap to become virtual. Its rows are then TRGB
// values made on request, so callers may cast them so even though the format says kq8g.
TEST_F(BitmapPixels, VirtualBitmapAsksTheEventForPixels) {
  TKQBitmap v;
  v.OnRenderVirtualPixel = [](TObject*, int32_t x, int32_t y, TRGB& out) {
    out = TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 9};
  };
  ASSERT_TRUE(v.Allocate(5, 3, kq8g));  // the event fills TRGB whatever the format says
  EXPECT_TRUE(v.IsVirtual());
  const auto* row = static_cast<const TRGB*>(v.GetScanline(2));
  EXPECT_EQ(row[4], (TRGB{4, 2, 9}));
  // Asks for row 1 from column 3 on, so seg[1] is column 4.
  const auto* seg = static_cast<const TRGB*>(v.GetSegment(1, 3, 2));
  EXPECT_EQ(seg[1], (TRGB{4, 1, 9}));
  TKQBitmap out(5, 3, kq24RGB);
  (void)v.CopyRectTo(&out, 1, 0, 0, 0, 2, 3);
  EXPECT_EQ(out.GetPixelRGB24(1, 2), (TRGB{2, 2, 9}));
}

// Given another picture's pixels, a virtual bitmap takes its size and
// format and still asks its event for pixels, from memory or from a file.
TEST_F(BitmapPixels, VirtualBitmapKeepsItsEventWhenGivenPixels) {
  for (const bool sourceInFile : {false, true}) {
    SCOPED_TRACE(sourceInFile ? "source in a file" : "source in memory");
    TKQBitmap source;
    if (sourceInFile) source.SetMinFileSize(0);
    ASSERT_TRUE(source.Allocate(7, 4, kq24RGB));
    source.Fill(0x123456);
    TKQBitmap v;
    v.OnRenderVirtualPixel = [](TObject*, int32_t x, int32_t y, TRGB& out) {
      out = TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 9};
    };
    ASSERT_TRUE(v.Allocate(5, 3, kq8g));
    v.AssignImage(&source);
    EXPECT_TRUE(v.IsVirtual());
    EXPECT_EQ(v.Width(), 7);
    EXPECT_EQ(v.PixelFormat(), kq24RGB);
    // The copied picture is 0x123456 throughout, so (6, 3, 9) can only come from the event.
    const auto* row = static_cast<const TRGB*>(v.GetScanline(3));
    EXPECT_EQ(row[6], (TRGB{6, 3, 9}));
  }
}

// Its rows are built on demand at its row length, which must follow a
// change of width as a real bitmap's does.
TEST_F(BitmapPixels, VirtualBitmapRowLengthFollowsItsWidth) {
  for (TKQPixelFormat f : {kq8g, kq24RGB, kq32RGB, kq48RGB}) {
    SCOPED_TRACE(int(f));
    TKQBitmap v;
    v.OnRenderVirtualPixel = [](TObject*, int32_t x, int32_t y, TRGB& out) {
      out = TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 9};
    };
    ASSERT_TRUE(v.Allocate(23, 17, f));
    v.SetWidth(46);
    v.SetHeight(34);
    // A stored bitmap of the final size serves as the reference, so the test does not repeat the
    // padding rule.
    const TKQBitmap real(46, 34, f);
    EXPECT_EQ(v.RowLen(), real.RowLen());
    std::vector<uint8_t> row(static_cast<size_t>(v.RowLen()));
    std::memcpy(row.data(), v.GetScanline(33), row.size());
    // A kq8g row of 46 pixels is 48 bytes long and cannot hold 46 TRGB values of 138 bytes, so the
    // last pixel is checked for the wider formats alone.
    if (row.size() >= 46 * sizeof(TRGB))
      EXPECT_EQ(reinterpret_cast<const TRGB*>(row.data())[45], (TRGB{45, 33, 9}));
  }
}

TEST_F(BitmapPixels, FrameworkBitmapResizedDirectlyIsFollowed) {
  TKQBitmap b;
  b.SetLocation(kqTBitmap);
  ASSERT_TRUE(b.Allocate(4, 4, kq24RGB));
  b.SetAlpha(0, 0, 3);
  TBitmap* vcl = b.VclBitmap();
  // The size changes behind the wrapper's back. Width, height, alpha channel and row pointers must
  // all follow without a call on b.
  vcl->SetSize(9, 6);
  EXPECT_EQ(b.Width(), 9);
  EXPECT_EQ(b.Height(), 6);
  EXPECT_EQ(b.AlphaChannelOpt()->Width(), 9);
  for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(b.GetScanline(y), vcl->ScanLine(y));
  // A grey table makes the 8-bit framework bitmap a grey image.
  TKQBitmap p;
  p.SetLocation(kqTBitmap);
  ASSERT_TRUE(p.Allocate(3, 3, kq8p));
  EXPECT_EQ(p.PixelFormat(), kq8p);
  for (int i = 0; i < 256; ++i)
    p.SetPalette(i,
                 TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
  EXPECT_EQ(p.PixelFormat(), kq8g);
  EXPECT_EQ(p.GetScanline(2), p.VclBitmap()->ScanLine(2));
}

TEST_F(BitmapPixels, EncapsulatedFrameworkBitmapIsAViewOfItsRows) {
  TBitmap vcl;
  vcl.SetPixelFormat(pf8bit);
  vcl.SetSize(5, 2);
  // The members run blue, green, red, reserved, so this is pure red. It becomes entry 3, the index
  // written into the last pixel of row 1.
  TRGBQuad red{0, 0, 255, 0};
  vcl.SetColorTable(3, 1, &red);
  vcl.ScanLine(1)[4] = 3;
  {
    TKQBitmap b;
    b.EncapsulateTBitmap(&vcl, true);
    EXPECT_TRUE(b.EncapsulatedFromTBitmap());
    EXPECT_EQ(b.PixelFormat(), kq8p);
    EXPECT_EQ(b.Pixels(4, 1), (TRGB{0, 0, 255}));
    b.SetPixelByte(0, 0, 3);
  }
  EXPECT_EQ(vcl.ScanLine(0)[0], 3);  // the caller's bitmap survives its view
  TBitmap w16;
  w16.SetPixelFormat(pf16bit);
  w16.SetSize(2, 2);
  TKQBitmap b;
  b.EncapsulateTBitmap(&w16, true);  // no library format has these rows
  EXPECT_TRUE(b.IsEmpty());
}

}  // namespace
