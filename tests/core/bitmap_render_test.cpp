/*
 * Draws bitmaps onto other bitmaps, canvases and a printer page and compares the pixels with
 * worked values or with a second way to the same picture. Most tests take a Render, often from
 * Whole, change the few arguments that matter and call Run, which passes them to
 * RenderToTKQBitmap. They cover clipping, stretching, blending, filters, display adjustments and
 * masks; the later ones follow printing in strips with its log, and a change of row origin.
 * File-held and in-memory bitmaps are told apart by the settings in force when they are allocated,
 * so the order of UseFiles, SetDefMinFileSize and Make matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bitmap_test_support.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/bitmap_utils.h"
#include "core/cmyk_lab.h"
#include "core/geometry.h"
#include "core/icc_profile.h"
#include "core/mask.h"
#include "core/memory_routines.h"
#include "core/print_log.h"
#include "core/render_ops.h"
#include "core/settings.h"
#include "io/color_management.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/printer.h"
#include "support/peers.h"
#include "support/settings.h"

namespace {

// Takes red first, while TRGB is initialised blue first; the swap is made here so that expected
// colours read in the usual order.
TRGB RGB(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}
TRGB Grey(uint8_t v) {
  return TRGB{v, v, v};
}

// Sets no threshold of its own, so the global settings at the moment of the call decide whether
// the bitmap goes to memory or to a file.
std::unique_ptr<TKQBitmap> Make(int32_t w, int32_t h, TKQPixelFormat pf) {
  auto b = std::make_unique<TKQBitmap>();
  b->Allocate(w, h, pf);
  return b;
}

// The cast holds for kq24RGB alone, and y is the row of the picture, whatever the origin of the
// storage.
TRGB* Row24(TKQBitmap& b, int32_t y) {
  return static_cast<TRGB*>(b.GetScanline(y));
}

// Writes through the rows instead of calling Fill, so the expected values do not lean on the
// colour handling of Fill.
void Fill24(TKQBitmap& b, TRGB c) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) Row24(b, y)[x] = c;
}

// Every pixel different: red from x, green from y, blue from both.
void Pattern24(TKQBitmap& b) {
  // The bytes wrap at 256: red is 253 at x = 36 and 4 at x = 37. Rows therefore repeat after 256
  // rows, but strips of 300 rows are still told apart, because 300 is no multiple of 256.
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      Row24(b, y)[x] = RGB(uint8_t(x * 7 + 1), uint8_t(y * 13 + 2), uint8_t(x * 3 + y * 5));
}

// RenderToTKQBitmap with the arguments most tests leave alone.
struct Render {
  // Position and size in the destination, then in the source. The ratio of the sizes is the scale,
  // so a test that leaves a size at 0 draws nothing.
  int32_t xDst = 0, yDst = 0, dxDst = 0, dyDst = 0, xSrc = 0, ySrc = 0, dxSrc = 0, dySrc = 0;
  bool alpha = true, solid = false;
  // 255 together with opacity 1 and no alpha is the opaque case; other values blend.
  int32_t transparency = 255;
  TResampleFilter filter = rfNone;
  TKQRenderOperation op = kqlNormal;
  double opacity = 1;
  // Null draws the whole destination rectangle. Otherwise only the pixels inside are written, with
  // inclusive corners.
  const TRect* upd = nullptr;
  // The row pointers and the source column and row for each destination column and row. Left null,
  // they are made by the call, and come back in these members when freeTables is false.
  uint8_t** rows = nullptr;
  int32_t* xt = nullptr;
  int32_t* yt = nullptr;
  // False hands the tables to this object, which then frees them in its destructor. Keep it true
  // when the pointers refer to a std::vector, or KQFreeMem would be given memory it does not own.
  bool freeTables = true;

  void Run(TKQBitmap& src, TKQBitmap& dst) {
    src.RenderToTKQBitmap(&dst, rows, xt, yt, upd, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc,
                          dySrc, alpha, solid, transparency, filter, freeTables, op, opacity);
  }
  // Frees the tables kept from Run, and nothing when freeTables is true.
  ~Render() {
    if (!freeTables) {
      void* p = rows;
      KQFreeMem(p);
      p = xt;
      KQFreeMem(p);
      p = yt;
      KQFreeMem(p);
    }
  }
};

// The whole source at its own size in the top left corner, which is the unscaled case until a test
// changes it.
Render Whole(TKQBitmap& src) {
  Render r;
  r.dxDst = r.dxSrc = src.Width();
  r.dyDst = r.dySrc = src.Height();
  return r;
}

class BitmapRender : public BitmapFixture {};

TEST_F(BitmapRender, OneToOneCopyEqualsAPlainCopyFromEveryLocation) {
  for (bool fileSource : {false, true}) {
    if (fileSource) UseFiles();
    auto src = Make(37, 11, kq24RGB);
    Pattern24(*src);
    // Raised again after the source exists, so in the second pass a file-held source is drawn into
    // a destination in memory.
    GlobalSettings().SetDefMinFileSize(int64_t{1} << 40);
    auto dst = Make(50, 20, kq24RGB);
    Fill24(*dst, Grey(9));
    Render r = Whole(*src);
    r.xDst = 5;
    r.yDst = 3;
    r.Run(*src, *dst);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 50; ++x) {
        // 37 x 11 pixels at (5, 3) cover columns 5..41 and rows 3..13. The frame around them must
        // keep its 9.
        const bool in = x >= 5 && x < 42 && y >= 3 && y < 14;
        const TRGB want = in ? static_cast<TRGB*>(src->GetScanline(y - 3))[x - 5] : Grey(9);
        ASSERT_EQ(Row24(*dst, y)[x], want) << fileSource << " " << x << "," << y;
      }
  }
}

TEST_F(BitmapRender, IntoFileHeldAndFrameworkDestinations) {
  auto src = Make(9, 7, kq24RGB);
  Pattern24(*src);
  // Comes after the source is made, so only the destination is held in a file; the assertion on
  // its location guards that.
  UseFiles();
  auto fileDst = Make(9, 7, kq24RGB);
  ASSERT_EQ(fileDst->Location(), kqFile);
  Render r = Whole(*src);
  // The rectangle is twice as wide as the destination, so columns 9..17 are clipped and column x
  // shows source column x / 2.
  r.dxDst = 18;  // 2:1 so that the tables are used
  r.Run(*src, *fileDst);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x)
      ASSERT_EQ(Row24(*fileDst, y)[x], static_cast<TRGB*>(src->GetScanline(y))[x / 2]);

  TBitmap fw;
  fw.SetPixelFormat(pf24bit);
  fw.SetSize(9, 7);
  src->RenderToTBitmapEx(&fw, 0, 0, 9, 7, 0, 0, 9, 7, 255, rfNone, kqlNormal, 1);
  // 27 bytes are the nine pixels of three bytes each, without the row padding.
  for (int32_t y = 0; y < 7; ++y)
    ASSERT_EQ(0, std::memcmp(fw.ScanLine(y), src->GetScanline(y), 27)) << y;
}

TEST_F(BitmapRender, NegativeDestinationMovesTheSourceOrigin) {
  auto src = Make(100, 4, kq24RGB);
  Pattern24(*src);
  auto dst = Make(40, 4, kq24RGB);
  Render r;
  r.xDst = -10;
  r.dxDst = 40;
  // Two source columns go to each destination column. The 10 columns left of the edge skip 20 of
  // them, so column 0 reads 3 + 20 = 23 and column 29 reads 23 + 58 = 81.
  r.dxSrc = 80;  // xs = 2
  r.xSrc = 3;
  r.dyDst = r.dySrc = 4;
  // Keeps the tables after the call, so that the test can look into them.
  r.freeTables = false;
  r.Run(*src, *dst);
  ASSERT_NE(r.xt, nullptr);
  EXPECT_EQ(r.xt[0], 3 + 20);
  EXPECT_EQ(r.xt[1], 3 + 22);
  EXPECT_EQ(Row24(*dst, 0)[0], static_cast<TRGB*>(src->GetScanline(0))[23]);
  EXPECT_EQ(Row24(*dst, 0)[29], static_cast<TRGB*>(src->GetScanline(0))[81]);
}

TEST_F(BitmapRender, OnePixelToThreeByThreeWithSolidBackground) {
  auto src = Make(1, 1, kq24RGB);
  Row24(*src, 0)[0] = RGB(200, 100, 50);
  auto dst = Make(5, 3, kq24RGB);
  // Rows that differ outside the span show which rows were copied whole.
  for (int32_t y = 0; y < 3; ++y) Fill24(*dst, Grey(0)), Row24(*dst, 0)[0] = Grey(1);
  // Row 1 now ends in 2 while row 0 ends in 0. If row 1 is copied whole from row 0, this 2
  // disappears, and that is what the test looks for.
  Row24(*dst, 1)[4] = Grey(2);
  Render r;
  r.xDst = 1;
  r.dxDst = r.dyDst = 3;
  r.dxSrc = r.dySrc = 1;
  // With solid set, a destination row that shows the same source row as the one before is copied
  // from it in full, including the pixels outside the drawn columns.
  r.solid = true;
  r.freeTables = false;
  r.Run(*src, *dst);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.xt[i], 0);
    EXPECT_EQ(r.yt[i], 0);
  }
  for (int32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(Row24(*dst, y)[0], Grey(1)) << y;  // copied from row 0
    EXPECT_EQ(Row24(*dst, y)[4], Grey(0)) << y;
    for (int32_t x = 1; x < 4; ++x) EXPECT_EQ(Row24(*dst, y)[x], RGB(200, 100, 50));
  }
  EXPECT_NE(r.rows, nullptr);  // the row table is handed back too
}

TEST_F(BitmapRender, StereoRowsFollowParityUnlessTheSameRowShortcutCopiesThem) {
  auto src = Make(2, 1, kq24RGB);
  Fill24(*src, Grey(200));
  for (bool solid : {false, true}) {
    auto dst = Make(2, 2, kq24RGB);
    Fill24(*dst, Grey(10));
    Render r;
    r.dxDst = r.dxSrc = 2;
    r.dyDst = 2;
    r.dySrc = 1;
    // The operation draws on odd rows and skips even ones. Both rows come from source row 0, so
    // with solid set row 1 is a copy of the skipped row 0 and stays 10; without it row 1 becomes
    // 200.
    r.op = kqlStereoOdd;
    r.solid = solid;
    r.Run(*src, *dst);
    EXPECT_EQ(Row24(*dst, 0)[0], Grey(10));
    EXPECT_EQ(Row24(*dst, 1)[0], solid ? Grey(10) : Grey(200));
  }
}

TEST_F(BitmapRender, UpdateRectangleOfOnePixel) {
  auto src = Make(10, 10, kq24RGB);
  Fill24(*src, Grey(255));
  auto dst = Make(10, 10, kq24RGB);
  Fill24(*dst, Grey(0));
  for (bool scaled : {false, true}) {
    Fill24(*dst, Grey(0));
    // Equal corners mean one pixel, not an empty rectangle, because the right and bottom edges are
    // included.
    const TRect upd{5, 5, 5, 5};
    Render r = Whole(*src);
    r.upd = &upd;
    // Halving the source width leaves the unscaled path. The source is evenly white, so the
    // expected picture is the same.
    if (scaled) r.dxSrc = 5;
    r.Run(*src, *dst);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x)
        ASSERT_EQ(Row24(*dst, y)[x], x == 5 && y == 5 ? Grey(255) : Grey(0)) << scaled;
  }
}

// The result is D + floor((P - D) x weight / 256). From 101 toward 0 at weight 128 that is 101 -
// 51 = 50. Half opacity gives weight Trunc(127.5) = 127, hence 126 from 0 toward 255. Transparency
// 100 with alpha 200 gives 99, so the smaller of the two is used and not their product.
TEST_F(BitmapRender, TransparencyOpacityAndAlphaWeights) {
  struct Case {
    int32_t transparency;
    double opacity;
    int alpha;  // -1: no alpha channel
    // Source grey, destination grey before the call, and destination grey after it.
    uint8_t p, d, want;
    const char* why;
  } cases[] = {
      {128, 1, -1, 200, 100, 150, "halfway"},
      {128, 1, -1, 0, 101, 50, "floor of -50.5"},
      {255, 0.5, -1, 255, 0, 126, "half opacity: weight 127, once"},
      {255, 0.5, 255, 255, 0, 126, "half opacity over alpha 255: the same"},
      {200, 0.5, -1, 255, 0, 99, "opacity and transparency: weight Trunc(0.5 x 200)"},
      {255, 1, 255, 255, 0, 254, "weight 255 goes 255/256 of the way"},
      {255, 1, 0, 255, 7, 7, "alpha 0 keeps the destination"},
      {100, 1, 200, 255, 0, 99, "Transparency below alpha"},
      {300, 2.0, -1, 255, 0, 255, "out-of-range arguments act as opaque"},
      {-5, -1.0, -1, 255, 9, 9, "negative arguments act as transparent"},
  };
  for (const Case& c : cases) {
    auto src = Make(4, 2, kq24RGB);
    Fill24(*src, Grey(c.p));
    if (c.alpha >= 0) {
      src->AlphaChannel()->Fill(c.alpha);
      // A channel marked full is not read at all. Clearing the flag makes the weights count, even
      // where they are 255.
      src->AlphaChannel()->SetFull(false);
    }
    for (TKQPixelFormat pf : {kq24RGB, kq32RGB}) {
      std::unique_ptr<TKQBitmap> s = Make(4, 2, pf);
      if (pf == kq24RGB) {
        s->Assign(src.get());
      } else {
        // The 16 bytes are four pixels of four bytes, so the fourth byte gets the grey too and
        // must not act as a weight.
        for (int32_t y = 0; y < 2; ++y) std::memset(s->GetScanline(y), c.p, 16);
        if (c.alpha >= 0) s->AlphaChannel()->Fill(c.alpha), s->AlphaChannel()->SetFull(false);
      }
      auto dst = Make(4, 2, kq24RGB);
      Fill24(*dst, Grey(c.d));
      Render r = Whole(*s);
      r.transparency = c.transparency;
      r.opacity = c.opacity;
      r.Run(*s, *dst);
      EXPECT_EQ(Row24(*dst, 1)[3], Grey(c.want)) << c.why << " " << pf;
    }
  }
}

// The flag wins over the bytes: the zeros would hide the source completely, yet it is drawn. Code
// that writes alpha rows by hand must therefore keep the flag up to date.
TEST_F(BitmapRender, AFullAlphaChannelIsNotRead) {
  auto src = Make(3, 3, kq24RGB);
  Fill24(*src, Grey(90));
  src->AlphaChannel()->Fill(0);
  src->AlphaChannel()->SetFull(true);
  auto dst = Make(3, 3, kq24RGB);
  Fill24(*dst, Grey(0));
  Render r = Whole(*src);
  r.Run(*src, *dst);
  EXPECT_EQ(Row24(*dst, 2)[2], Grey(90));
}

TEST_F(BitmapRender, EveryPixelFormatRenders) {
  // CMYK colours worked out by the profile-free rule.
  const kqtest::TArithmeticCMYK arithmetic;
  // Each row holds two pixels as they lie in storage. The values bring out one rule apiece: kq16g
  // and kq48RGB show the high byte of a word, kq32f cuts 0.5 x 255 to 127 and limits 7.0 to 255,
  // and kq32RGB ignores its fourth byte.
  struct Case {
    TKQPixelFormat pf;
    std::vector<uint8_t> row;  // source row 0, two pixels
    TRGB p0, p1;
  };
  auto f32 = [](float a, float b) {
    std::vector<uint8_t> v(8);
    std::memcpy(v.data(), &a, 4);
    std::memcpy(v.data() + 4, &b, 4);
    return v;
  };
  const Case cases[] = {
      {kq1g, {0x80}, Grey(255), Grey(0)},
      {kq8p, {1, 0}, RGB(10, 20, 30), RGB(0, 0, 0)},
      {kq8g, {77, 200}, Grey(77), Grey(200)},
      {kq16g, {205, 171, 0, 2}, Grey(171), Grey(2)},  // little-endian words: high byte
      {kq24RGB, {1, 2, 3, 4, 5, 6}, RGB(3, 2, 1), RGB(6, 5, 4)},
      {kq32f, f32(0.5f, 7.0f), Grey(127), Grey(255)},
      {kqCMYK, {255, 255, 255, 255, 0, 255, 255, 255}, Grey(255), RGB(0, 255, 255)},
      {kq48RGB, {0, 10, 0, 20, 0, 30, 255, 1, 255, 2, 255, 3}, RGB(10, 20, 30), RGB(1, 2, 3)},
      {kqCIELab, {0, 0, 0, 0, 0, 0}, Grey(0), Grey(0)},
      {kq32RGB, {1, 2, 3, 99, 4, 5, 6, 0}, RGB(3, 2, 1), RGB(6, 5, 4)},
  };
  for (const Case& c : cases) {
    auto src = Make(2, 1, c.pf);
    ASSERT_FALSE(src->IsEmpty()) << FormatName(c.pf);
    std::memcpy(src->GetScanline(0), c.row.data(), c.row.size());
    if (c.pf == kq8p) src->SetPalette(1, RGB(10, 20, 30));
    // Every format's pixels combine with what is there by the render
    // operation, opaque or blended (a multiply over grey 33 shows).
    for (const TKQRenderOperation op : {kqlNormal, kqlMul})
      for (bool withAlpha : {false, true}) {
        SCOPED_TRACE(std::string(FormatName(c.pf)) + (op == kqlMul ? ", multiply" : "") +
                     (withAlpha ? ", alpha" : ""));
        auto dst = Make(4, 2, kq24RGB);
        Fill24(*dst, Grey(33));
        Render r;
        // Two by one pixels become four by two, so columns 0 and 1 show the first pixel, column 3
        // the second, and both rows the same source row.
        r.dxDst = 4;
        r.dyDst = 2;
        r.dxSrc = 2;
        r.dySrc = 1;
        r.op = op;
        if (withAlpha) {
          // The blending variant with weight 255: 255/256 of the way.
          src->AlphaChannel()->Fill(255);
          src->AlphaChannel()->SetFull(false);
        }
        r.Run(*src, *dst);
        // Works out the expected colour by applying the operation to the grey 33 of the
        // destination. Opaque drawing must match exactly; with alpha a difference of 1 is allowed,
        // because weight 255 stops just short of the full way.
        auto near = [&](TRGB got, TRGB p, int32_t y) {
          TRGB want = Grey(33);
          KQApplyRenderOperation(p, want, op, y);
          if (!withAlpha) return got == want;
          auto close = [](int a, int b) { return std::abs(a - b) <= 1; };
          return close(got.r, want.r) && close(got.g, want.g) && close(got.b, want.b);
        };
        for (int32_t y = 0; y < 2; ++y) {
          EXPECT_TRUE(near(Row24(*dst, y)[0], c.p0, y));
          EXPECT_TRUE(near(Row24(*dst, y)[1], c.p0, y));
          EXPECT_TRUE(near(Row24(*dst, y)[3], c.p1, y));
        }
        // The next operation starts with its pass without alpha, so the channel must be gone by
        // then.
        if (withAlpha) src->RemoveAlphaChannel();
      }
  }
}

TEST_F(BitmapRender, DisplayAdjustmentsAndBlendOperations) {
  {
    auto src = Make(2, 1, kq8g);
    static_cast<uint8_t*>(src->GetScanline(0))[0] = 105;
    static_cast<uint8_t*>(src->GetScanline(0))[1] = 250;
    // Black 10 and white 200 stretch the greys between them: (105 - 10) / 190 x 255 = 127.5, cut
    // to 127. 250 lies above the white value and is limited to 255.
    src->SetBlackValue(10);
    src->SetWhiteValue(200);
    auto dst = Make(2, 1, kq24RGB);
    Render r = Whole(*src);
    r.Run(*src, *dst);
    EXPECT_EQ(Row24(*dst, 0)[0], Grey(127));  // Trunc(95 / 190 x 255)
    EXPECT_EQ(Row24(*dst, 0)[1], Grey(255));
  }
  {
    auto src = Make(1, 1, kq24RGB);
    Row24(*src, 0)[0] = RGB(192, 128, 64);
    // The expected colours move away from 128, which itself stays: 192 reaches 255 and 64 reaches
    // 0.
    src->SetContrast(10);
    auto dst = Make(1, 1, kq24RGB);
    Render r = Whole(*src);
    r.Run(*src, *dst);
    EXPECT_EQ(Row24(*dst, 0)[0], RGB(255, 128, 0));
    // Offsets go in even while disabled once the adjusted path is taken.
    src->SetContrast(0);
    src->SetChannelOffset(0, 10);
    // With contrast back at 0, the operation brings the drawing onto the adjusted path. Red is
    // then 192 + 10 + 1 = 203, while green and blue gain just the 1 of the destination.
    r.op = kqlAdd;
    Row24(*dst, 0)[0] = Grey(1);
    r.Run(*src, *dst);
    EXPECT_EQ(Row24(*dst, 0)[0], RGB(203, 129, 65));
  }
  {
    auto src = Make(1, 1, kq24RGB);
    Row24(*src, 0)[0] = Grey(255);
    auto dst = Make(1, 1, kq24RGB);
    Row24(*dst, 0)[0] = Grey(255);
    Render r = Whole(*src);
    // Exact exclusion of white with white would be 0. The expected 2 fits a division by 256: 510 -
    // 508.
    r.op = kqlExclusion;
    r.Run(*src, *dst);
    EXPECT_EQ(Row24(*dst, 0)[0], Grey(2));
  }
  {
    // The 48-bit path: contrast and offsets on 16-bit samples, then the high byte.
    auto src = Make(1, 1, kq48RGB);
    *static_cast<TRGB48*>(src->GetScanline(0)) = TRGB48{40000, 32768, 100};
    // Offset 2 belongs to blue: 100 + 256 = 356, whose high byte is 1. The other two give 40000 /
    // 256 = 156 and 32768 / 256 = 128.
    src->SetChannelOffset(2, 256);
    src->SetEnableChannelOffset(true);
    auto dst = Make(1, 1, kq24RGB);
    Render r = Whole(*src);
    r.Run(*src, *dst);
    EXPECT_EQ(Row24(*dst, 0)[0], RGB(156, 128, 1));
  }
}

TEST_F(BitmapRender, FilteredRenderResamplesFirstAndLeavesTheCallersTablesAlone) {
  auto src = Make(8, 8, kq24RGB);
  Fill24(*src, RGB(10, 200, 30));
  auto dst = Make(20, 20, kq24RGB);
  Fill24(*dst, Grey(0));
  for (TResampleFilter f : {rfTriangle, rfLanczos3, rfBilinear, rfFastLinear}) {
    Render r;
    r.dxDst = r.dyDst = 20;
    r.dxSrc = r.dySrc = 8;
    r.filter = f;
    r.Run(*src, *dst);
    // The filtered path resamples and does not use the column table, so none is made for the
    // caller.
    EXPECT_EQ(r.xt, nullptr);
    // An evenly coloured picture must keep its colour right into the corners, where a filter
    // reaches beyond the edge of the source.
    EXPECT_EQ(Row24(*dst, 19)[19], RGB(10, 200, 30)) << f;
    EXPECT_EQ(Row24(*dst, 0)[0], RGB(10, 200, 30)) << f;
  }
  // A bilevel image shrunk without alpha: the grey share of the set bits.
  auto bw = Make(8, 8, kq1g);
  // 0xCC sets two of every four pixels, so each 4 x 4 block that shrinks to one pixel is half set.
  for (int32_t y = 0; y < 8; ++y) static_cast<uint8_t*>(bw->GetScanline(y))[0] = 0xCC;
  auto want = Make(2, 2, kq24RGB);
  // The source corners are inclusive, so 0..7 is all of the 8 x 8 image. Its output is the
  // reference for the filtered render below.
  KQStretchBilevelToGray(bw.get(), 0, 0, 7, 7, want.get());
  auto got = Make(2, 2, kq24RGB);
  Render r;
  r.dxDst = r.dyDst = 2;
  r.dxSrc = r.dySrc = 8;
  r.filter = rfBilinear;
  r.Run(*bw, *got);
  for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(RowBytes(*got, y), RowBytes(*want, y));
}

TEST_F(BitmapRender, FilteredRenderIntoMemoryEqualsTheWayThroughACopy) {
  // A source held in a file is resampled through a copy of the rectangle and
  // a temporary that is then copied in; one in memory straight into the
  // destination's rows. Both must give the same bytes everywhere.
  auto memory = Make(203, 151, kq24RGB);
  // A fixed seed with wrapping 32-bit arithmetic gives the same noise on each run, so a failure
  // can be repeated.
  uint32_t seed = 99;
  for (int32_t y = 0; y < 151; ++y)
    for (int32_t x = 0; x < 203; ++x) {
      seed = seed * 1664525 + 1013904223;
      const TRGB p = RGB(uint8_t(x * 5 + (seed >> 28)), uint8_t(y * 3 + (seed >> 26)),
                         uint8_t((x ^ y) + (seed >> 29)));
      // Blocks of 40 x 30 pixels alternate between coloured texture and greys of 224..255, which
      // gives the filters hard edges as well as fine detail.
      Row24(*memory, y)[x] = (x / 40 + y / 30) % 2 ? p : Grey(uint8_t(255 - (seed >> 27)));
    }
  UseFiles();
  TKQBitmap file(203, 151, kq24RGB);
  file.AssignImage(memory.get());
  // Only the source copy is to live in a file. Raising the threshold here puts both destinations
  // in memory, and the two assertions on Location make sure of it.
  GlobalSettings().SetDefMinFileSize(int64_t{1} << 40);
  ASSERT_EQ(file.Location(), kqFile);
  auto viaCopy = Make(160, 120, kq24RGB), direct = Make(160, 120, kq24RGB);
  ASSERT_NE(direct->Location(), kqFile);
  std::vector<uint8_t*> table(120);
  for (int32_t y = 0; y < 120; ++y)
    table[size_t(y)] = static_cast<uint8_t*>(direct->GetScanline(y));

  struct Rect {
    int32_t x, y, w, h;
  } rects[] = {{0, 0, 203, 151}, {31, 17, 120, 90}};
  // The negative place clips at the top left and also passes the caller's own row table; the
  // others leave the table to the call.
  struct Place {
    int32_t x, y;
    bool callersRows;
  } places[] = {{0, 0, false}, {-7, -3, true}, {11, 5, false}};
  for (TResampleFilter f :
       {rfFastLinear, rfBilinear, rfBicubic, rfLanczos3, rfTriangle, rfMitchell})
    for (int zoom : {10, 33, 67, 150, 250, 400})
      for (const Rect& rc : rects)
        for (const Place& pl : places) {
          Render r;
          r.filter = f;
          r.xSrc = rc.x, r.ySrc = rc.y, r.dxSrc = rc.w, r.dySrc = rc.h;
          r.xDst = pl.x, r.yDst = pl.y;
          // At least one pixel is drawn at any zoom. The large zooms go well past the 160 x 120
          // destination: 203 x 400 / 100 = 812 columns, so the right and bottom are clipped.
          r.dxDst = std::max(1, rc.w * zoom / 100), r.dyDst = std::max(1, rc.h * zoom / 100);
          // Both destinations get the same grey, so a pixel written outside the rectangle by one
          // path alone shows as a difference.
          Fill24(*viaCopy, Grey(9));
          Fill24(*direct, Grey(9));
          r.Run(file, *viaCopy);
          // Set after the first Run, because the table points into direct; the drawing into
          // viaCopy must not get it. The vector stays the owner, since freeTables is true.
          if (pl.callersRows) r.rows = table.data();
          r.Run(*memory, *direct);
          for (int32_t y = 0; y < 120; ++y)
            ASSERT_EQ(0, std::memcmp(Row24(*direct, y), Row24(*viaCopy, y), 160 * 3))
                << "filter " << f << ", zoom " << zoom << ", rect " << rc.x << "," << rc.y
                << ", at " << pl.x << "," << pl.y << ", row " << y;
        }
}

TEST_F(BitmapRender, FilteredRenderBetweenViewsOfOnePictureReadsBeforeItWrites) {
  // Source and destination over the same framework pixels: the result must
  // be that of resampling the picture as it was before the call.
  TBitmap shared;
  shared.SetPixelFormat(pf24bit);
  shared.SetSize(90, 60);
  TKQBitmap src, dst;
  src.EncapsulateTBitmap(&shared, false);
  dst.EncapsulateTBitmap(&shared, false);
  Pattern24(src);
  auto before = Make(90, 60, kq24RGB), want = Make(90, 60, kq24RGB);
  // Keeps the untouched picture, from which both the source and the reference are restored before
  // each case.
  for (int32_t y = 0; y < 60; ++y) std::memcpy(Row24(*before, y), Row24(src, y), 90 * 3);
  struct Case {
    // In the first case 30 x 20 pixels grow to 90 x 60 in place: rows 0..2 are drawn from source
    // row 0 and cover source rows 1 and 2 before those have had their turn.
    TResampleFilter f;
    int32_t xSrc, ySrc, dxSrc, dySrc, xDst, yDst, dxDst, dyDst;
  } cases[] = {
      {rfFastLinear, 0, 0, 30, 20, 0, 0, 90, 60},  // each row written before it is read
      {rfLanczos3, 10, 5, 80, 55, 3, 2, 27, 18},
  };
  for (const Case& c : cases) {
    for (int32_t y = 0; y < 60; ++y) {
      std::memcpy(Row24(src, y), Row24(*before, y), 90 * 3);
      std::memcpy(Row24(*want, y), Row24(*before, y), 90 * 3);
    }
    Render r;
    r.filter = c.f;
    r.xSrc = c.xSrc, r.ySrc = c.ySrc, r.dxSrc = c.dxSrc, r.dySrc = c.dySrc;
    r.xDst = c.xDst, r.yDst = c.yDst, r.dxDst = c.dxDst, r.dyDst = c.dyDst;
    // The same arguments between two separate bitmaps, where no overlap is possible, give the
    // expected picture.
    r.Run(*before, *want);
    r.Run(src, dst);
    for (int32_t y = 0; y < 60; ++y)
      ASSERT_EQ(0, std::memcmp(Row24(dst, y), Row24(*want, y), 90 * 3))
          << "filter " << c.f << ", row " << y;
  }
}

TEST_F(BitmapRender, BadArgumentsRenderNothing) {
  auto src = Make(4, 4, kq24RGB);
  Fill24(*src, Grey(255));
  auto dst = Make(4, 4, kq24RGB);
  // Paints the destination black before drawing from the white source, so one pixel drawn by
  // mistake is enough to fail.
  auto check = [&](Render& r, const char* why) {
    Fill24(*dst, Grey(0));
    r.Run(*src, *dst);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(Row24(*dst, y)[x], Grey(0)) << why;
  };
  {
    Render r = Whole(*src);
    r.dxDst = 0;
    check(r, "empty destination");
  }
  {
    Render r = Whole(*src);
    r.xDst = 4;
    check(r, "beyond the right edge");
  }
  {
    Render r = Whole(*src);
    // Four rows that start at -4 end just above the destination, so nothing is left after
    // clipping.
    r.yDst = -4;
    check(r, "clipped away");
  }
  {
    Render r = Whole(*src);
    r.dxDst = -3;
    check(r, "negative size");
  }
  // A destination that is not 24-bit is left alone rather than overrun.
  auto grey = Make(4, 4, kq8g);
  // A grey row takes 4 bytes where a 24-bit row of the same width takes 12, so drawing here would
  // run over the following rows.
  grey->Fill(7);
  Render r = Whole(*src);
  r.Run(*src, *grey);
  EXPECT_EQ(static_cast<uint8_t*>(grey->GetScanline(3))[3], 7);
  // Caller tables that point outside the source are limited to it.
  std::vector<int32_t> xt = {0, -7, 2, 1000};
  std::vector<int32_t> yt = {-1, 1, 2, 3};
  Render t = Whole(*src);
  t.dxDst = 4;
  t.dxSrc = 2;  // scaled, so the tables are read
  t.xt = xt.data();
  t.yt = yt.data();
  t.Run(*src, *dst);
  // Column 1 asks for source column -7. The last check left the destination black, so 255 proves
  // that a pixel from inside the white source was drawn.
  EXPECT_EQ(Row24(*dst, 0)[1], Grey(255));
  // The vectors own both tables, so the pointers are dropped before the object goes.
  t.xt = nullptr;
  t.yt = nullptr;
}

TEST_F(BitmapRender, VirtualSourceDrawsThroughItsPixelHandler) {
  TKQBitmap v;
  v.OnRenderVirtualPixel = [](TObject*, int32_t x, int32_t y, TRGB& out) {
    out = RGB(uint8_t(x), uint8_t(y), 7);
  };
  v.Allocate(10, 10, kq24RGB);
  auto dst = Make(5, 5, kq24RGB);
  Render r;
  r.dxDst = r.dyDst = 5;
  r.xSrc = 2;
  r.ySrc = 3;
  r.dxSrc = r.dySrc = 5;
  r.Run(v, *dst);
  // Destination (1, 4) is source (2 + 1, 3 + 4) = (3, 7), and the handler turns this position into
  // the colour.
  EXPECT_EQ(Row24(*dst, 4)[1], RGB(3, 7, 7));
  r.transparency = 128;
  Fill24(*dst, Grey(0));
  r.Run(v, *dst);
  EXPECT_EQ(Row24(*dst, 0)[0], RGB(1, 1, 3));  // (2, 3, 7) halfway toward black
}

TEST_F(BitmapRender, CanvasWithAlphaBlendsOverWhatIsThere) {
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(6, 6);
  for (int32_t y = 0; y < 6; ++y) std::memset(page.ScanLine(y), 100, 18);
  TCanvas canvas(&page);
  auto src = Make(2, 2, kq24RGB);
  Fill24(*src, Grey(200));
  src->DrawToCanvasWithAlpha(&canvas, 3, 3, 128, 1);
  // Byte 9 is column 3 and byte 12 column 4, both drawn: 100 + (200 - 100) x 128 / 256 = 150. Byte
  // 15 and row 2 lie just outside the 2 x 2 picture and stay 100.
  EXPECT_EQ(page.ScanLine(3)[9], 150);
  EXPECT_EQ(page.ScanLine(4)[12], 150);
  EXPECT_EQ(page.ScanLine(4)[15], 100);
  EXPECT_EQ(page.ScanLine(2)[9], 100);
}

TEST_F(BitmapRender, PrintingGoesOutInStripsThatTileTheImage) {
  // The arguments are bytes per row, rows and a size limit, of which a quarter goes to one strip:
  // 38400 / 4 / 32 = 300. The height is limited to the image, is at least 1 row, and is also held
  // to 40 MiB, which is ten rows of 4 MiB.
  EXPECT_EQ(KQPrintStripHeight(32, 1000, 4 * 300 * 32), 300);
  EXPECT_EQ(KQPrintStripHeight(32, 100, 4 * 300 * 32), 100);
  EXPECT_EQ(KQPrintStripHeight(32, 1000, 0), 1);
  EXPECT_EQ(KQPrintStripHeight(4 << 20, 1000, int64_t{1} << 40), 10);  // 40 MiB bound

  // 1000 rows at 300 per strip: 300, 300, 300, 100. Every row lands where it belongs.
  auto src = Make(10, 1000, kq24RGB);
  Pattern24(*src);
  // Ten pixels of three bytes are padded to a row of 32 bytes, so this limit gives the strips of
  // 300 rows worked out above.
  src->SetMinFileSize(4 * 300 * 32);
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(12, 1002);
  TCanvas canvas(&page);
  src->RenderToCanvas(&canvas, 1, 2, 10, 1000, rfNearest, 0);
  for (int32_t y = 0; y < 1000; ++y)
    ASSERT_EQ(0, std::memcmp(page.ScanLine(y + 2) + 3, src->GetScanline(y), 30)) << y;

  // Without a filter the whole image is stretched sample by sample.
  TBitmap small;
  small.SetPixelFormat(pf24bit);
  small.SetSize(20, 2000);
  TCanvas sc(&small);
  src->RenderToCanvas(&sc, 0, 0, 20, 2000, rfNone, 0);
  // 57 counts bytes, which is column 19, while + 9 counts TRGB pixels. At double size the last
  // column and row show source column 9 and row 999.
  EXPECT_EQ(0, std::memcmp(small.ScanLine(1999) + 57, Row24(*src, 999) + 9, 3));
}

}  // namespace

namespace {

// A one-bit mask over w x h with the inclusive rectangle set.
void MaskRect(TKQMask& m, int32_t w, int32_t h, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The rectangle is set after AllocateBits has given the mask its size, and SyncRect comes last,
  // once the bits are final. Equal corners select one pixel.
  m.AllocateBits(w, h, 1);
  m.SetRectangle(x1, y1, x2, y2, 1);
  m.SyncRect();
}

// A file that cannot be opened gives an empty list, so a missing log shows as a failed comparison.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  return lines;
}

// The message part of a print-log line ("<date> <time> : <message>").
std::string Message(const std::string& line) {
  // The first separator ends the stamp. A line without one becomes text that matches no expected
  // message, so a missing stamp fails the test.
  const size_t at = line.find(" : ");
  return at == std::string::npos ? "<no stamp>" : line.substr(at + 3);
}

TEST_F(BitmapRender, AdjustmentsApplyOnlyInsideANonEmptyMask) {
  // Grey stretch 10..200: 105 becomes 127 inside the mask, stays 105 outside.
  auto grey = Make(3, 1, kq8g);
  for (int x = 0; x < 3; ++x) static_cast<uint8_t*>(grey->GetScanline(0))[x] = 105;
  grey->SetBlackValue(10);
  grey->SetWhiteValue(200);
  auto dst = Make(3, 1, kq24RGB);
  Render r = Whole(*grey);
  // An empty mask limits nothing.
  EXPECT_TRUE(grey->AdjustmentsMask()->IsEmpty());
  r.Run(*grey, *dst);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(Row24(*dst, 0)[x], Grey(127)) << x;
  // Selects the middle pixel alone, so both of its neighbours must come out as stored.
  MaskRect(*grey->AdjustmentsMask(), 3, 1, 1, 0, 1, 0);
  r.Run(*grey, *dst);
  EXPECT_EQ(Row24(*dst, 0)[0], Grey(105));
  EXPECT_EQ(Row24(*dst, 0)[1], Grey(127));
  EXPECT_EQ(Row24(*dst, 0)[2], Grey(105));

  // 24-bit, contrast and an Add operation: outside the mask the pixel is
  // written plainly, neither adjusted nor combined; both variants.
  auto rgb = Make(2, 1, kq24RGB);
  Row24(*rgb, 0)[0] = Row24(*rgb, 0)[1] = RGB(192, 128, 64);
  rgb->SetContrast(10);
  MaskRect(*rgb->AdjustmentsMask(), 2, 1, 0, 0, 0, 0);
  for (int32_t transparency : {255, 128}) {
    Fill24(*dst, Grey(1));
    Render a = Whole(*rgb);
    a.op = kqlAdd;
    a.transparency = transparency;
    a.Run(*rgb, *dst);
    if (transparency == 255) {
      // Inside the mask, contrast gives (255, 128, 0), and adding the 1 of the destination gives
      // 255 (limited), 129 and 1.
      EXPECT_EQ(Row24(*dst, 0)[0], RGB(255, 129, 1));
      EXPECT_EQ(Row24(*dst, 0)[1], RGB(192, 128, 64));
    } else {
      EXPECT_EQ(Row24(*dst, 0)[0], RGB(128, 65, 1));  // 1 + floor((P - 1) / 2)
      // Here P is the stored colour: 1 + floor(191 / 2) = 96, 1 + floor(127 / 2) = 64 and 1 +
      // floor(63 / 2) = 32.
      EXPECT_EQ(Row24(*dst, 0)[1], RGB(96, 64, 32));
    }
  }

  // The permanent forms honour the mask as well.
  auto fix = Make(2, 1, kq24RGB);
  Row24(*fix, 0)[0] = Row24(*fix, 0)[1] = RGB(192, 128, 64);
  fix->SetContrast(10);
  MaskRect(*fix->AdjustmentsMask(), 2, 1, 1, 0, 1, 0);
  // Writes the contrast into the stored pixels and sets the property back to 0; otherwise the next
  // drawing would apply it a second time.
  fix->FixContrast();
  EXPECT_EQ(Row24(*fix, 0)[0], RGB(192, 128, 64));
  EXPECT_EQ(Row24(*fix, 0)[1], RGB(255, 128, 0));
  EXPECT_EQ(fix->Contrast(), 0);
}

TEST_F(BitmapRender, CMYKRendersThroughItsColorProfileWhenTheSettingAsks) {
  const char* path = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  // The test depends on a profile installed on the system, so this stands before the first attempt
  // to read it.
  KQ_REQUIRE_PEERS(path);
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  const TCMYK px[3] = {{0, 255, 255, 255}, {128, 128, 128, 40}, {255, 0, 255, 200}};
  auto src = Make(3, 1, kqCMYK);
  std::memcpy(src->GetScanline(0), px, sizeof px);
  src->ColorProfile()->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  TRGB managed[3], plain[3];
  // The expected rows are computed by the conversion routines themselves, one with the profile and
  // one without, since the managed colours depend on the profile.
  ASSERT_TRUE(CMYKRowToRGBWithProfile(px, managed, 3, nullptr, *src->ColorProfile(),
                                      *src->RenderColorProfile()));
  CMYKRowToRGB(px, plain, 3, nullptr);
  // If both conversions agreed, the test could not tell whether the setting has an effect.
  ASSERT_NE(0, std::memcmp(managed, plain, sizeof plain)) << "the profile must make a difference";

  // The setting is global, so its value is kept here and put back after the loop for the tests
  // that follow.
  const bool saved = GlobalSettings().ApplyColorProfileOnRendering();
  for (bool apply : {true, false}) {
    GlobalSettings().SetApplyColorProfileOnRendering(apply);
    auto dst = Make(3, 1, kq24RGB);
    Render r = Whole(*src);
    r.Run(*src, *dst);
    const TRGB* want = apply ? managed : plain;
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Row24(*dst, 0)[x], want[x]) << apply << " " << x;
    // Half transparency blends the converted pixels halfway over black.
    Fill24(*dst, Grey(0));
    // Weight 128 over black gives floor(v x 128 / 256), which equals v / 2 in integer arithmetic.
    r.transparency = 128;
    r.Run(*src, *dst);
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(Row24(*dst, 0)[x], RGB(want[x].r / 2, want[x].g / 2, want[x].b / 2))
          << apply << " " << x;
  }
  GlobalSettings().SetApplyColorProfileOnRendering(saved);
  // Without a profile of its own the bitmap renders by the library's CMYK rule.
  auto bare = Make(3, 1, kqCMYK);
  std::memcpy(bare->GetScanline(0), px, sizeof px);
  auto dst = Make(3, 1, kq24RGB);
  Render r = Whole(*bare);
  r.Run(*bare, *dst);
  EXPECT_EQ(0, std::memcmp(Row24(*dst, 0), plain, sizeof plain));
}

TEST_F(BitmapRender, PrintingTracesEveryStepIntoThePrintLog) {
  const std::string log = ::testing::TempDir() + "render_print.log";
  // A log left by an earlier run would make the check for no log fail, so it is removed first.
  std::remove(log.c_str());
  auto src = Make(10, 1000, kq24RGB);
  Pattern24(*src);
  src->SetMinFileSize(4 * 300 * 32);
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(12, 1002);
  TCanvas canvas(&page);

  SetPrintLogFile("");
  src->RenderToCanvas(&canvas, 1, 2, 10, 1000, rfNearest, 2);
  EXPECT_FALSE(std::ifstream(log).good()) << "no name, no log";

  SetPrintLogFile(log);
  src->RenderToCanvas(&canvas, 1, 2, 10, 1000, rfNearest, 2);
  std::vector<std::string> got;
  for (const std::string& l : ReadLines(log)) got.push_back(Message(l));
  std::vector<std::string> want = {
      "TKQBitmap.RenderToCanvas: begin", "TKQBitmap.RenderToCanvas: stripHeight=300",
      "TKQBitmap.RenderToCanvas: allocating 10x1000", "TKQBitmap.RenderToCanvas: _ResampleEx",
      "TKQBitmap.RenderToCanvas: gamma"};
  // Strips of 300 rows start at 0, 300, 600 and 900, the last with 100 rows. Each one logs the
  // same four steps, after the resampling and gamma that are done once for the whole image.
  for (int s = 0; s < 1000; s += 300) {
    want.push_back("TKQBitmap.RenderToCanvas: PrintPict y=" + std::to_string(s));
    want.push_back("PrintPict: calling _CopyBitmaptoDIBEx");
    want.push_back("PrintPict: calling _DIBDrawTo");
    want.push_back("PrintPict: calling GlobalFree");
  }
  want.push_back("TKQBitmap.RenderToCanvas: end");
  EXPECT_EQ(got, want);

  // A new name starts a fresh file; an empty image logs only begin and end.
  SetPrintLogFile(log);
  src->RenderToCanvas(&canvas, 1, 2, 0, 1000, rfNone, 0);
  src->RenderToCanvas(&canvas, 0, 0, 10, 10, rfNone, 1);
  got.clear();
  for (const std::string& l : ReadLines(log)) got.push_back(Message(l));
  EXPECT_EQ(got,
            (std::vector<std::string>{
                "TKQBitmap.RenderToCanvas: begin", "TKQBitmap.RenderToCanvas: end",
                "TKQBitmap.RenderToCanvas: begin",
                "TKQBitmap.RenderToCanvas: filter=none, gamma=1, gamma=0",
                "TKQBitmap.RenderToCanvas: calling _DIBDrawTo", "TKQBitmap.RenderToCanvas: end"}));
  // Logging is global, so it is switched off before the file is removed; the printing below would
  // otherwise write to it again.
  SetPrintLogFile("");
  std::remove(log.c_str());

  // The printer's page takes the strips like any canvas.
  TPrinter printer;
  ASSERT_TRUE(printer.SetPrinter(printer.FilePrinterIndex(), true));
  printer.SetOutputFile(::testing::TempDir() + "render_print.pdf");
  ASSERT_TRUE(printer.BeginDoc());
  src->RenderToCanvas(printer.Canvas(), 5, 7, 10, 1000, rfNearest, 0);
  // Rows 299 and 300 lie on either side of the first strip border, where a gap or an overlap would
  // show; 0 and 999 are the outer rows. The offset of 15 bytes is column 5.
  for (int32_t y : {0, 299, 300, 999})
    ASSERT_EQ(0, std::memcmp(printer.PageBitmap()->ScanLine(y + 7) + 15, src->GetScanline(y), 30))
        << y;
  // The page is compared before this call, while the document is still open.
  printer.Abort();
}

TEST_F(BitmapRender, PrintingWithoutAFilterGoesThroughAPackedBitmap) {
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(8, 8);
  TCanvas canvas(&page);
  // Reads a page pixel as TRGB, which fits because the page is pf24bit.
  auto at = [&](int32_t x, int32_t y) { return reinterpret_cast<TRGB*>(page.ScanLine(y))[x]; };
  struct Case {
    TKQPixelFormat pf;
    double gamma;
    TRGB want0, want1;
  } cases[] = {
      {kq8p, 0, RGB(10, 20, 30), RGB(200, 100, 0)},
      {kq1g, 1, Grey(0), Grey(255)},
      {kq24RGB, 2, Grey(128), Grey(255)},  // Round(255 (64 / 255)^(1 / 2))
      {kq8g, 0, Grey(64), Grey(255)},
  };
  for (const Case& c : cases) {
    auto src = Make(2, 1, c.pf);
    if (c.pf == kq8p) {
      src->SetPalette(0, RGB(10, 20, 30));
      src->SetPalette(1, RGB(200, 100, 0));
      src->SetPixelByte(0, 0, 0);
      src->SetPixelByte(1, 0, 1);
    } else if (c.pf == kq1g) {
      // 0x40 has its second bit from the left set, so pixel 0 is black and pixel 1 white.
      static_cast<uint8_t*>(src->GetScanline(0))[0] = 0x40;
    } else if (c.pf == kq24RGB) {
      Row24(*src, 0)[0] = Grey(64);
      Row24(*src, 0)[1] = Grey(255);
    } else {
      src->SetPixelByte(0, 0, 64);
      src->SetPixelByte(1, 0, 255);
    }
    // Two pixels become 4 x 2 at (2, 3): columns 2 and 3 show the first, columns 4 and 5 the
    // second, in rows 3 and 4. Gamma 0 and gamma 1 leave the colours as they are, while gamma 2
    // lifts 64 to 255 x sqrt(64 / 255) = 127.7, rounded to 128.
    src->RenderToCanvas(&canvas, 2, 3, 4, 2, rfNone, c.gamma);  // each pixel 2 x 2
    EXPECT_EQ(at(2, 3), c.want0) << c.pf;
    EXPECT_EQ(at(3, 4), c.want0) << c.pf;
    EXPECT_EQ(at(4, 3), c.want1) << c.pf;
    EXPECT_EQ(at(5, 4), c.want1) << c.pf;
  }
  // A block that is no packed bitmap draws nothing.
  const TRGB before = at(0, 0);
  // The first field announces a 40-byte header, but the block has only 20 bytes, so it must be
  // refused on its length.
  const uint8_t junk[20] = {40};
  EXPECT_FALSE(KQStretchDrawDIB(&canvas, junk, sizeof junk, TKQRectangle{0, 0, 8, 8},
                                TKQRectangle{0, 0, 1, 1}));
  EXPECT_FALSE(
      KQStretchDrawDIB(&canvas, nullptr, 0, TKQRectangle{0, 0, 8, 8}, TKQRectangle{0, 0, 1, 1}));
  EXPECT_EQ(at(0, 0), before);
}

TEST_F(BitmapRender, ChangingTheOriginKeepsTheImageUpright) {
  {
    // A block with the top-left origin holds row 0 first.
    TKQBitmap m(2, 3, kq8g);
    ASSERT_EQ(m.Location(), kqMemory);
    // Row 0 is written under the origin the bitmap starts with. After the change the same row must
    // be the first in memory, so the rows themselves have been moved.
    m.SetPixelByte(0, 0, 5);
    m.SetOrigin(kqboTOPLEFT);
    EXPECT_EQ(static_cast<uint8_t*>(m.Memory())[0], 5);
  }
  for (bool file : {false, true}) {
    if (file) UseFiles();
    TKQBitmap b(3, 4, kq8g);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 3; ++x) b.SetPixelByte(x, y, uint8_t(y * 10 + x));
    b.SetAlpha(1, 0, 77);
    ASSERT_EQ(b.Location(), file ? kqFile : kqMemory);
    // Setting the top-left origin twice checks that rows are not turned over again when nothing
    // changes; the last step turns them back.
    for (TKQBitmapOrigin o : {kqboTOPLEFT, kqboTOPLEFT, kqboBOTTOMLEFT}) {
      b.SetOrigin(o);
      EXPECT_EQ(b.Origin(), o);
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x)
          ASSERT_EQ(b.GetPixelByte(x, y), y * 10 + x) << file << " " << o << " " << x << "," << y;
      EXPECT_EQ(b.Alpha(1, 0), 77) << "the alpha channel keeps its rows";
    }
  }
}

}  // namespace
