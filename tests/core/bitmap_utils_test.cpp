/*
 * Tests pixel-level bitmap operations on images small enough to work the results out by hand:
 * stretching, alpha merging, making display adjustments permanent, scanning, hashing, exchange
 * with a vision library's images and drawing to canvases. Each test allocates its bitmaps, writes
 * pixels through row pointers, runs one operation and reads single pixels or rows back. Colour and
 * alpha are checked separately, because a 24-bit bitmap keeps its alpha in a second bitmap reached
 * through AlphaChannel().
 */
#include "core/bitmap_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bitmap_test_support.h"
#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

// Takes red first, but TRGB is initialised blue first, so the arguments are swapped here; writing
// TRGB{r, g, b} directly would exchange red and blue.
TRGB RGB(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}
TRGB Grey(uint8_t v) {
  return TRGB{v, v, v};
}

// Sets no pixel values of its own, so a test whose result depends on the old contents fills the
// bitmap first.
std::unique_ptr<TKQBitmap> Make(int32_t w, int32_t h, TKQPixelFormat pf) {
  auto b = std::make_unique<TKQBitmap>();
  b->Allocate(w, h, pf);
  return b;
}
// The cast is unchecked: valid for kq24RGB rows only, where x steps three bytes at a time.
TRGB* Row24(TKQBitmap& b, int32_t y) {
  return static_cast<TRGB*>(b.GetScanline(y));
}
// The index counts bytes, not pixels. That equals the pixel for grey and alpha bitmaps, but in a
// 32-bit row byte 7 is the fourth byte of pixel 1, and in a bilevel row one byte holds eight
// pixels.
uint8_t* Row8(TKQBitmap& b, int32_t y) {
  return static_cast<uint8_t*>(b.GetScanline(y));
}
// Writes Width() pixels per row and leaves the padding bytes behind them alone, which matters
// wherever whole rows are compared or hashed.
void Fill24(TKQBitmap& b, TRGB c) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) Row24(b, y)[x] = c;
}

// The inherited setup raises the file threshold to 2^40, and no test here calls UseFiles, so these
// bitmaps stay in memory.
class BitmapUtils : public BitmapFixture {};

TEST_F(BitmapUtils, StretchRectToCopiesPixelsAndCarriesTransparencyInAlpha) {
  auto src = Make(4, 3, kq24RGB);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) Row24(*src, y)[x] = RGB(uint8_t(x * 10), uint8_t(y), 5);
  auto dst = Make(6, 5, kq24RGB);
  Fill24(*dst, Grey(0));
  // Destination (4, 3) lies 3 right of and 2 below the corner (1, 1), so it receives source pixel
  // (3, 2), which is RGB(30, 2, 5). The colour is copied unblended; transparency 200 x opacity 0.5
  // = 100 goes into the alpha alone. Pixel (0, 0) is outside the rectangle and keeps alpha 255.
  src->StretchRectTo(dst.get(), 1, 1, 4, 3, 0, 0, 4, 3, rfNone, 200, 0.5);
  EXPECT_EQ(Row24(*dst, 3)[4], RGB(30, 2, 5));
  EXPECT_EQ(Row24(*dst, 0)[0], Grey(0));
  EXPECT_EQ(Row8(*dst->AlphaChannel(), 3)[4], 100);
  EXPECT_EQ(Row8(*dst->AlphaChannel(), 0)[0], 255);
  EXPECT_FALSE(dst->AlphaChannel()->Full());

  // A grey source writes only the alpha.
  auto grey = Make(2, 2, kq8g);
  grey->Fill(9);
  auto d2 = Make(2, 2, kq24RGB);
  Fill24(*d2, Grey(44));
  // The source value 9 turns up nowhere: the colour stays 44, and alpha becomes 255 x 1.
  grey->StretchRectTo(d2.get(), 0, 0, 2, 2, 0, 0, 2, 2, rfNone, 255, 1);
  EXPECT_EQ(Row24(*d2, 1)[1], Grey(44));
  EXPECT_EQ(Row8(*d2->AlphaChannel(), 1)[1], 255);

  // Source alpha doubled in size: each destination alpha is Opacity x Min(T, a).
  auto withAlpha = Make(2, 1, kq24RGB);
  Fill24(*withAlpha, Grey(7));
  Row8(*withAlpha->AlphaChannel(), 0)[0] = 100;
  Row8(*withAlpha->AlphaChannel(), 0)[1] = 250;
  // Writing through a row pointer does not touch the Full flag, so it is cleared by hand to agree
  // with the values 100 and 250.
  withAlpha->AlphaChannel()->SetFull(false);
  auto d3 = Make(4, 2, kq24RGB);
  // Left half: min(200, 100) x 0.5 = 50. Right half: min(200, 250) x 0.5 = 100. Each source pixel
  // covers two columns and both rows.
  withAlpha->StretchRectTo(d3.get(), 0, 0, 4, 2, 0, 0, 2, 1, rfNone, 200, 0.5);
  EXPECT_EQ(std::vector<uint8_t>(Row8(*d3->AlphaChannel(), 1), Row8(*d3->AlphaChannel(), 1) + 4),
            (std::vector<uint8_t>{50, 50, 100, 100}));
  EXPECT_EQ(Row24(*d3, 1)[3], Grey(7));

  // A bilevel source: set bits white.
  auto bw = Make(8, 1, kq1g);
  // 0xA0 is binary 10100000. The leftmost pixel is the highest bit, so pixels 0 and 2 are white
  // and pixel 1 is black.
  Row8(*bw, 0)[0] = 0xA0;
  auto d4 = Make(8, 1, kq24RGB);
  bw->StretchRectTo(d4.get(), 0, 0, 8, 1, 0, 0, 8, 1, rfNone, 255, 1);
  EXPECT_EQ(Row24(*d4, 0)[0], Grey(255));
  EXPECT_EQ(Row24(*d4, 0)[1], Grey(0));
  EXPECT_EQ(Row24(*d4, 0)[2], Grey(255));
}

TEST_F(BitmapUtils, StretchRectToWithAFilterResamplesFirst) {
  auto src = Make(4, 4, kq24RGB);
  Fill24(*src, RGB(1, 2, 3));
  auto dst = Make(10, 10, kq24RGB);
  // A single-colour source keeps its colour under any averaging, so the expected value does not
  // depend on the filter's weights.
  src->StretchRectTo(dst.get(), 0, 0, 10, 10, 0, 0, 4, 4, rfTriangle, 255, 1);
  EXPECT_EQ(Row24(*dst, 9)[9], RGB(1, 2, 3));
  EXPECT_EQ(Row8(*dst->AlphaChannel(), 9)[9], 255);
  // A source rectangle reaching outside the source is read within it.
  src->StretchRectTo(dst.get(), 0, 0, 10, 10, 2, 2, 40, 40, rfNone, 255, 1);
  EXPECT_EQ(Row24(*dst, 9)[9], RGB(1, 2, 3));
}

TEST_F(BitmapUtils, MergeWithAlphaCases) {
  // One source pixel merged onto one destination pixel: sa and da are their alphas, s and d their
  // colours. The rows are filled by position, so a new field has to be added to every row in the
  // same place.
  struct Case {
    uint8_t sa, da;
    int32_t transparency;
    double opacity;
    TKQRenderOperation op;
    TRGB s, d, want;
    uint8_t wantAlpha;
    const char* why;
  } cases[] = {
      {255, 17, 255, 1, kqlNormal, Grey(200), Grey(10), Grey(200), 255, "opaque source replaces"},
      {255, 17, 255, 1, kqlExclusion, Grey(255), Grey(255), Grey(2), 255, "operation result"},
      {0, 0, 255, 1, kqlAdd, Grey(100), Grey(50), Grey(150), 0, "m = 0 takes the result"},
      {255, 255, 255, 0.5, kqlNormal, Grey(201), Grey(100), Grey(150), 255, "rounded mean"},
      {255, 255, 255, 0.5, kqlNormal, Grey(200), Grey(101), Grey(150), 255, "150.5 to even"},
      {128, 0, 255, 1, kqlNormal, Grey(80), Grey(250), Grey(80), 128, "over transparent"},
  };
  // Exclusion of 255 with 255 expects 2, where exact arithmetic would give 0, so the integer
  // rounding is pinned too. Both half-opacity rows have a mean of 301 / 2 = 150.5 and expect 150,
  // not 151. In the last row the destination's alpha is 0, so its colour 250 adds nothing: the
  // result is the source's 80 with alpha 128.
  for (const Case& c : cases) {
    auto src = Make(1, 1, kq24RGB);
    Row24(*src, 0)[0] = c.s;
    Row8(*src->AlphaChannel(), 0)[0] = c.sa;
    auto dst = Make(1, 1, kq24RGB);
    Row24(*dst, 0)[0] = c.d;
    Row8(*dst->AlphaChannel(), 0)[0] = c.da;
    dst->MergeWithAlpha(src.get(), 0, 0, -1, -1, c.transparency, rfNone, c.op, false, 0, 0,
                        c.opacity);
    EXPECT_EQ(Row24(*dst, 0)[0], c.want) << c.why;
    EXPECT_EQ(Row8(*dst->AlphaChannel(), 0)[0], c.wantAlpha) << c.why;
  }
}

TEST_F(BitmapUtils, MergeWithAlphaPlacesAndLimitsTheSource) {
  auto src = Make(10, 1, kq24RGB);
  for (int32_t x = 0; x < 10; ++x) Row24(*src, 0)[x] = Grey(uint8_t(x + 1));
  auto dst = Make(8, 2, kq24RGB);
  Fill24(*dst, Grey(0));
  // Column x of the destination takes source column x + 5, whose grey is x + 6. The source runs
  // out after column 4, so column 5 and the second row keep their 0.
  dst->MergeWithAlpha(src.get(), -5, 0);
  EXPECT_EQ(Row24(*dst, 0)[0], Grey(6));  // the first five source columns skipped
  EXPECT_EQ(Row24(*dst, 0)[4], Grey(10));
  EXPECT_EQ(Row24(*dst, 0)[5], Grey(0));
  EXPECT_EQ(Row24(*dst, 1)[0], Grey(0));

  // Asked for more than the source holds: the rest stays untouched.
  Fill24(*dst, Grey(0));
  // Here 4, 0 is the starting point in the source: column 5 takes source column 9, grey 10, and
  // nothing is left for column 6.
  dst->MergeWithAlpha(src.get(), 0, 0, 20, 5, 255, rfNone, kqlNormal, false, 4, 0, 1);
  EXPECT_EQ(Row24(*dst, 0)[5], Grey(10));
  EXPECT_EQ(Row24(*dst, 0)[6], Grey(0));
  EXPECT_EQ(Row24(*dst, 1)[0], Grey(0));

  // A 32-bit source brings its alpha in the fourth byte; a grey one draws nothing.
  auto rgba = Make(1, 1, kq32RGB);
  const uint8_t px[4] = {200, 200, 200, 0};
  std::memcpy(rgba->GetScanline(0), px, 4);
  auto d2 = Make(1, 1, kq24RGB);
  Row24(*d2, 0)[0] = Grey(9);
  d2->MergeWithAlpha(rgba.get());
  EXPECT_EQ(Row24(*d2, 0)[0], Grey(9));
  auto grey = Make(1, 1, kq8g);
  grey->Fill(200);
  d2->MergeWithAlpha(grey.get());
  EXPECT_EQ(Row24(*d2, 0)[0], Grey(9));

  // Resampled to the asked size first.
  auto big = Make(3, 3, kq24RGB);
  Fill24(*big, Grey(0));
  auto one = Make(1, 1, kq24RGB);
  Row24(*one, 0)[0] = Grey(77);
  big->MergeWithAlpha(one.get(), 0, 0, 3, 3, 255, rfTriangle, kqlNormal, true);
  EXPECT_EQ(Row24(*big, 2)[2], Grey(77));
}

TEST_F(BitmapUtils, AdjustmentsMadePermanent) {
  auto g = Make(3, 1, kq8g);
  const uint8_t v[3] = {10, 105, 200};
  std::memcpy(g->GetScanline(0), v, 3);
  g->AutoCalcBWValues();
  EXPECT_EQ(g->BlackValue(), 10);
  EXPECT_EQ(g->WhiteValue(), 200);
  // The middle value gives (105 - 10) x 255 / 190 = 127.5, cut down to 127. Black and white go
  // back to 0 afterwards, since the pixels now hold the stretched values.
  g->StretchValues();
  EXPECT_EQ(Row8(*g, 0)[0], 0);
  EXPECT_EQ(Row8(*g, 0)[1], 127);
  EXPECT_EQ(Row8(*g, 0)[2], 255);
  EXPECT_EQ(g->BlackValue(), 0);
  EXPECT_EQ(g->WhiteValue(), 0);

  auto e16 = Make(1, 1, kq16g);
  *static_cast<uint16_t*>(e16->GetScanline(0)) = 1000;
  e16->AutoCalcBWValues();
  EXPECT_EQ(e16->BlackValue(), 1000);
  EXPECT_EQ(e16->WhiteValue(), 1000);
  // Black and white are both 1000, so the range to divide by would be zero.
  e16->StretchValues();  // no range: nothing
  EXPECT_EQ(*static_cast<uint16_t*>(e16->GetScanline(0)), 1000);

  auto c = Make(1, 1, kq24RGB);
  Row24(*c, 0)[0] = RGB(192, 128, 100);
  c->SetContrast(10);
  // Contrast 10 doubles the distance from 128: 192 becomes 256, limited to 255; 128 stays; 100
  // becomes 72. The setting then returns to 0, so it is not applied twice.
  c->FixContrast();
  EXPECT_EQ(Row24(*c, 0)[0], RGB(255, 128, 72));
  EXPECT_EQ(c->Contrast(), 0);

  c->SetChannelOffset(0, 10);
  c->SetChannelOffset(1, -200);
  c->SetChannelOffset(2, 3);
  // Works on the pixel left by FixContrast, with channels numbered red, green, blue: 255 + 10
  // stays at 255, 128 - 200 stops at 0, 72 + 3 = 75.
  c->FixChannelOffset();
  EXPECT_EQ(Row24(*c, 0)[0], RGB(255, 0, 75));
  EXPECT_EQ(c->ChannelOffset(1), 0);

  auto w = Make(1, 1, kq48RGB);
  *static_cast<TRGB48*>(w->GetScanline(0)) = TRGB48{40000, 100, 65000};
  w->SetChannelOffset(0, 30000);
  // 40000 + 30000 = 70000 is limited to 65535; stored unchecked in 16 bits it would wrap to 4464.
  w->FixChannelOffset();
  EXPECT_EQ(*static_cast<TRGB48*>(w->GetScanline(0)), (TRGB48{65535, 100, 65000}));
}

TEST_F(BitmapUtils, Scans) {
  auto b = Make(3, 2, kq24RGB);
  Fill24(*b, Grey(0));
  EXPECT_TRUE(b->IsAllBlack());
  EXPECT_TRUE(b->IsGrayScale());
  Row24(*b, 1)[2] = RGB(1, 1, 2);
  EXPECT_FALSE(b->IsAllBlack());
  EXPECT_FALSE(b->IsGrayScale());

  auto p = Make(2, 2, kq8p);
  EXPECT_TRUE(p->IsGrayScale());
  // No pixel is written, so the changed answer comes from the palette entry alone.
  p->SetPalette(200, RGB(1, 2, 3));
  EXPECT_FALSE(p->IsGrayScale());

  auto rgba = Make(2, 1, kq32RGB);
  const uint8_t px[8] = {1, 2, 3, 40, 5, 6, 7, 255};
  std::memcpy(rgba->GetScanline(0), px, 8);
  // True copies each pixel's fourth byte into the alpha channel, and the 40 makes it no longer
  // full; false, below, copies the other way.
  rgba->SynchronizeRGBA(true);
  EXPECT_EQ(Row8(*rgba->AlphaChannel(), 0)[0], 40);
  EXPECT_FALSE(rgba->AlphaChannel()->Full());
  Row8(*rgba->AlphaChannel(), 0)[1] = 9;
  rgba->SynchronizeRGBA(false);
  EXPECT_EQ(Row8(*rgba, 0)[7], 9);
}

TEST_F(BitmapUtils, HashCoversRowPaddingAndPalette) {
  auto a = Make(3, 2, kq24RGB);  // 9 pixel bytes, 12 per row
  auto b = Make(3, 2, kq24RGB);
  // Clears all 12 bytes of each row, not just the 9 pixel bytes, because the padding is hashed too
  // and has to match. Byte 11, changed below, is padding.
  for (auto* bmp : {a.get(), b.get()})
    for (int32_t y = 0; y < 2; ++y) std::memset(bmp->GetScanline(y), 0, 12);
  const std::string h = a->GetHash(0x800C);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h, b->GetHash(0x800C));
  Row8(*b, 1)[11] = 1;
  EXPECT_NE(h, b->GetHash(0x800C));

  auto p1 = Make(2, 2, kq8p);
  auto p2 = Make(2, 2, kq8p);
  p2->SetPalette(5, RGB(1, 0, 0));
  EXPECT_NE(p1->GetHash(0x8003), p2->GetHash(0x8003));
}

// Stands in for a library image held in plain memory, with a row length chosen by the test.
// AlphaImage() lends a pointer while alpha_ keeps ownership, and alpha_ is public so that a test
// can attach or drop it.
class FakeImage final : public TKQSightraImage {
 public:
  FakeImage(int32_t w, int32_t h, int32_t ch, uint32_t type, int64_t rowLen)
      : w_(w),
        h_(h),
        ch_(ch),
        type_(type),
        rowLen_(rowLen),
        data_(static_cast<size_t>(rowLen * h)) {
    // The pattern runs on across rows, so a row read from a wrong offset shows up: with 9-byte
    // rows, row 1 starts at 27 + 1 = 28.
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = uint8_t(i * 3 + 1);
  }
  int32_t Width() const override { return w_; }
  int32_t Height() const override { return h_; }
  int32_t Channels() const override { return ch_; }
  uint32_t DataType() const override { return type_; }
  int64_t RowLength() const override { return rowLen_; }
  const uint8_t* Row(int32_t i) const override { return data_.data() + rowLen_ * i; }
  TKQSightraImage* AlphaImage() const override { return alpha_.get(); }
  std::unique_ptr<FakeImage> alpha_;

 private:
  int32_t w_, h_, ch_;
  uint32_t type_;
  int64_t rowLen_;
  std::vector<uint8_t> data_;
};

TEST_F(BitmapUtils, VisionLibraryBridge) {
  for (TKQPixelFormat pf : {kq1g, kq8g, kq16g, kq24RGB, kq32f, kq48RGB, kq32RGB}) {
    uint32_t t;
    int32_t ch;
    KQPixelFormatToSightra(pf, t, ch);
    EXPECT_EQ(KQSightraToPixelFormat(t, ch), pf) << FormatName(pf);
  }
  uint32_t t;
  int32_t ch;
  // CMYK does not survive the round trip: its type and channel count come back as kq32RGB, which
  // is why the loop above leaves it out.
  KQPixelFormatToSightra(kqCMYK, t, ch);
  EXPECT_EQ(KQSightraToPixelFormat(t, ch), kq32RGB);
  EXPECT_EQ(KQSightraToPixelFormat(7, 3), kqnull);

  auto b = Make(2, 2, kq8p);
  EXPECT_EQ(b->GetSightraImage(), nullptr);  // the library is not there
  EXPECT_EQ(b->PixelFormat(), kq8p);

  FakeImage img(3, 2, 3, kSightraType8, 9);  // rows shorter than our 12
  img.alpha_ = std::make_unique<FakeImage>(3, 2, 1, kSightraType8, 3);
  TKQBitmap out;
  // Rows have to be copied one by one: row 1 starts at byte 9 in the image but at byte 12 in the
  // bitmap, so row 1 is the one compared.
  out.AssignSightraImage(&img);
  ASSERT_EQ(out.PixelFormat(), kq24RGB);
  ASSERT_EQ(out.Width(), 3);
  EXPECT_EQ(0, std::memcmp(out.GetScanline(1), img.Row(1), 9));
  ASSERT_TRUE(out.HasAlphaChannel());
  EXPECT_EQ(0, std::memcmp(out.AlphaChannel()->GetScanline(1), img.alpha_->Row(1), 3));
  img.alpha_.reset();
  // Assigning again without an alpha image has to drop the alpha channel left from the first
  // assignment.
  out.AssignSightraImage(&img);
  EXPECT_FALSE(out.HasAlphaChannel());
  FakeImage odd(2, 2, 2, kSightraType8, 4);  // no pixel format of ours
  out.AssignSightraImage(&odd);
  EXPECT_TRUE(out.IsEmpty());
}

TEST_F(BitmapUtils, ScreenCopyAndHintBoxes) {
  auto back = Make(4, 4, kq24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) Row24(*back, y)[x] = RGB(uint8_t(x), uint8_t(y), 9);
  TBitmap screen;
  screen.SetPixelFormat(pf24bit);
  screen.SetSize(8, 8);
  TCanvas dc(&screen);
  const HDRAWDIB h = KQDrawDibOpen();
  EXPECT_TRUE(KQDrawDibDraw(h, &dc, 2, 2, 4, 4, back.get(), 0, 0, 4, 4, 0));
  // Screen row 5 is 2 + source row 3, byte 6 is column 2 x 3 bytes, and 12 bytes are the four
  // pixels drawn.
  EXPECT_EQ(0, std::memcmp(screen.ScanLine(5) + 6, back->GetScanline(3), 12));
  EXPECT_FALSE(KQDrawDibDraw(0, &dc, 0, 0, 4, 4, back.get(), 0, 0, 4, 4, 0));
  EXPECT_EQ(KQDrawDibRealize(h, &dc, false), 0u);
  EXPECT_TRUE(KQDrawDibClose(h));

  TBitmap area;
  area.SetPixelFormat(pf24bit);
  area.SetSize(200, 100);
  for (int32_t y = 0; y < 100; ++y) std::memset(area.ScanLine(y), 50, 600);
  TCanvas c(&area);
  TBrush brush;
  brush.Color = clWhite;
  std::unique_ptr<TBitmap> saved;
  // Both are passed by reference and start outside the 200 x 100 area; the call moves them to
  // where the box really went.
  int32_t x = 500, y = -3;
  KQDrawTextHint(&c, x, y, "hint", nullptr, &brush, saved, 200, 100, clWhite, clBlack);
  ASSERT_TRUE(saved);
  EXPECT_EQ(x + saved->Width() + 1, 200);  // kept inside the area
  EXPECT_EQ(y, 0);
  EXPECT_EQ(saved->ScanLine(8)[8 * 3], 50);  // what lay under the box
  int32_t tx = -4, ty = 10;
  KQDrawTransparentHint(&c, tx, ty, "a", "longer text");
  EXPECT_EQ(tx, 0);
}

}  // namespace
