/*
 * Feeds known histograms and bitmaps to a histogram box and checks the pixels it paints. Expected
 * bar heights are the count divided by the largest count, times the graph height of 105 rows, and
 * are compared with the number of matching pixels in one column of the surface. The marker test
 * puts the box on a form of the in-memory host, because it works through mouse presses, moves and
 * releases.
 */
#include "dialogs/histogram_box.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/numeric.h"
#include "control_on_form.h"
#include "core/bitmap.h"
#include "platform/host_memory.h"
#include "proc/pictrel_proc.h"

namespace {

bool Is(TRGB c, uint8_t r, uint8_t g, uint8_t b) {
  return c.r == r && c.g == g && c.b == b;
}

// Rows of column x holding the colour, from the bottom.
int32_t Column(TBitmap* s, int32_t x, uint8_t r, uint8_t g, uint8_t b) {
  int32_t n = 0;
  // Each match adds one wherever it lies in the column, so a gap in a bar shows only as a lower
  // count.
  for (int32_t y = 0; y < s->Height(); ++y) n += Is(SurfaceAt(s, x, y), r, g, b);
  return n;
}

}  // namespace

TEST(HistogramBox, BarsFromHandMadeHistogram) {
  THistogramBox box(nullptr);
  box.SetLabels({});
  box.SetCompBar(false);
  TKQHistogram hist(256, THistogramItem{0, 0, 0, 0, 0});
  for (int32_t i = 0; i < 256; ++i)
    hist[static_cast<size_t>(i)].Gray = static_cast<uint32_t>(i * 7 % 500);
  // The other counts stay below 500, so this one is the maximum that scales every bar.
  hist[40].Gray = 1000;
  // 1 / 1000 * 105 is 0.105 and rounds to 0, so this bar depends on the minimum height of one.
  hist[41].Gray = 1;  // still one pixel
  box.UpdateFromHistogram(hist);
  EXPECT_EQ(box.HistogramAbsXPos(), 0);
  TBitmap* s = box.Surface();
  ASSERT_EQ(s->Width(), 256);
  const int32_t h = 105;
  for (int32_t x = 0; x < 256; ++x) {
    const uint32_t c = hist[static_cast<size_t>(x)].Gray;
    int32_t b = static_cast<int32_t>(std::nearbyint(static_cast<double>(c) / 1000 * h));
    if (c != 0) b = std::max(b, 1);
    ASSERT_EQ(Column(s, x, 0, 0, 0), b) << x;
    if (b > 0) EXPECT_TRUE(Is(SurfaceAt(s, x, h - 1), 0, 0, 0));
  }
  EXPECT_EQ(Column(s, 41, 0, 0, 0), 1);
  // An all-zero histogram leaves the surface blank.
  box.UpdateFromHistogram(TKQHistogram(256, THistogramItem{0, 0, 0, 0, 0}));
  EXPECT_EQ(Column(s, 40, 255, 255, 255), 105);
}

TEST(HistogramBox, RedAndBlueWithColourBar) {
  THistogramBox box(nullptr);
  box.SetLabels({});
  box.SetHistogramKind({hkRed, hkBlue});
  TKQHistogram hist(256, THistogramItem{0, 0, 0, 0, 0});
  for (int32_t i = 0; i < 256; ++i) {
    hist[static_cast<size_t>(i)].R = 100;
    hist[static_cast<size_t>(i)].B = i < 128 ? 50 : 150;
  }
  box.UpdateFromHistogram(hist);
  TBitmap* s = box.Surface();
  const int32_t bottom = s->Height() - 1;
  // The colour bar is not switched off in this test, so the bottom row runs from black to full red
  // plus blue.
  EXPECT_TRUE(Is(SurfaceAt(s, 0, bottom), 0, 0, 0));
  EXPECT_TRUE(Is(SurfaceAt(s, 128, bottom), 128, 0, 128));
  EXPECT_TRUE(Is(SurfaceAt(s, 255, bottom), 255, 0, 255));
  // Both curves: red above blue on the left, blue covering red on the right.
  EXPECT_GT(Column(s, 10, 255, 0, 0), 0);
  EXPECT_GT(Column(s, 10, 0, 0, 255), 0);
  EXPECT_EQ(Column(s, 200, 255, 0, 0), 0);
  EXPECT_GT(Column(s, 200, 0, 0, 255), 0);
}

TEST(HistogramBox, FromBitmapAndAttachedComponent) {
  TKQBitmap b(20, 10, kq24RGB);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) b.SetPixelRGB24(x, y, TRGB{100, 100, 100});
  THistogramBox box(nullptr);
  box.SetLabels({});
  box.SetCompBar(false);
  box.UpdateFromBitmap(&b);
  // All 200 pixels have grey 100, so this column is full and its neighbour empty.
  EXPECT_EQ(Column(box.Surface(), 100, 0, 0, 0), 105);
  EXPECT_EQ(Column(box.Surface(), 99, 0, 0, 0), 0);
  {
    // The processor is destroyed at the end of this block while still attached; the box must then
    // answer null, not a dangling pointer.
    auto proc = std::make_unique<TPictrelProc>(nullptr);
    proc->SetAttachedKQBitmap(&b);
    box.SetAttachedPictrelProc(proc.get());
    box.Update();
    EXPECT_EQ(Column(box.Surface(), 100, 0, 0, 0), 105);
  }
  EXPECT_EQ(box.AttachedPictrelProc(), nullptr);
  box.Update();  // nothing attached: the drawing stays
  EXPECT_EQ(Column(box.Surface(), 100, 0, 0, 0), 105);
}

TEST(HistogramBox, Markers) {
  TControlOnForm<THistogramBox> f(256, 105);
  THistogramBox* box = f.control;
  box->SetLabels({});
  box->SetMouseInteract(mhSelectRange);
  int changing = 0, changed = 0;
  box->OnSelectionChanging = [&](TObject*) { ++changing; };
  box->OnSelectionChanged = [&](TObject*) { ++changed; };
  box->SetMinSelected(100);
  box->SetMaxSelected(200);
  EXPECT_EQ(box->MinSelected(), 100);
  EXPECT_EQ(box->MaxSelected(), 200);
  // Halfway between the markers: the second one moves.
  ASSERT_TRUE(KQTestHost::MouseDown(box, 150, 20));
  EXPECT_EQ(box->MinSelected(), 100);
  EXPECT_EQ(box->MaxSelected(), 150);
  KQTestHost::MouseMove(box, 180, 20);
  EXPECT_EQ(box->MaxSelected(), 180);
  KQTestHost::MouseUp(box, 180, 20);
  // The press and the move each report a change in progress and the release reports the final one;
  // the setters above add to neither count.
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 1);
  box->SetMinSelected(-1);
  EXPECT_EQ(box->MinSelected(), -1);
  EXPECT_EQ(box->MaxSelected(), -1);
  box->SetMouseInteract(mhSelectValue);
  KQTestHost::Click(box, 60, 10);
  EXPECT_EQ(box->MinSelected(), 60);
  EXPECT_EQ(box->MaxSelected(), 60);
  // Hue alone counts 0..359 over the graph's width.
  box->SetHistogramKind({hkHue});
  // The marker stays at column 60 and is only read in another unit: 359 * 60 / 255 is 84.47,
  // rounded to 84.
  EXPECT_EQ(box->MinSelected(), MulDiv(359, 60, 255));
  // No graph width: nothing to read.
  box->SetBounds(0, 0, 1, 105);
  EXPECT_EQ(box->MinSelected(), -1);
  EXPECT_EQ(box->MaxSelected(), -1);
}
