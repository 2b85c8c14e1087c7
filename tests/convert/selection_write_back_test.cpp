// The result of an operation under an 8-bit selection, in every pixel
// format: a fully selected pixel takes the result exactly, an unselected
// one keeps its value, a half-selected one lies between the two.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "fake_proc_view.h"
#include "proc/pictrel_proc.h"

namespace {

std::vector<uint8_t> PixelBytes(TKQBitmap& b, int32_t x, int32_t y) {
  const int32_t n = b.BitCount() / 8;
  const auto* row = static_cast<const uint8_t*>(b.Scanline(y));
  return std::vector<uint8_t>(row + x * n, row + (x + 1) * n);
}

// A starting image whose bytes all differ from what Fill writes.
void Start(TKQBitmap& b, TKQPixelFormat pf) {
  b.Allocate(8, 6, pf);
  for (int32_t y = 0; y < 6; ++y) std::memset(b.Scanline(y), 0x11, static_cast<size_t>(b.RowLen()));
}

TEST(SelectionWriteBack, FullySelectedPixelsTakeTheResultInEveryFormat) {
  const TRGB colour{40, 120, 230};
  for (TKQPixelFormat pf :
       {kq8p, kq8g, kq16g, kq24RGB, kq32f, kqCMYK, kq48RGB, kqCIELab, kq32RGB}) {
    SCOPED_TRACE(pf);
    // The operation on the whole image gives the result to compare with.
    TKQBitmap whole;
    Start(whole, pf);
    const std::vector<uint8_t> before = PixelBytes(whole, 0, 0);
    {
      auto proc = TPictrelProc::CreateFromBitmap(&whole);
      proc->SetAutoConvertFormat(false);
      proc->Fill(colour);
    }
    const std::vector<uint8_t> result = PixelBytes(whole, 0, 0);
    ASSERT_NE(result, before);

    auto* view = new FakeProcView();
    Start(*view->GetKQBitmap(), pf);
    TKQMask& m = view->Mask();
    m.AllocateBits(8, 6, 8);
    m.SetPixel(2, 2, 255);
    m.SetPixel(3, 2, 128);
    m.SetPixel(4, 2, 1);
    m.SyncRect();
    view->selected = true;
    {
      TPictrelProc proc(nullptr);
      proc.SetAttachedPictrel(view);
      proc.SetAutoConvertFormat(false);
      proc.Fill(colour);
    }
    TKQBitmap& image = *view->GetKQBitmap();
    EXPECT_EQ(PixelBytes(image, 2, 2), result);
    EXPECT_EQ(PixelBytes(image, 0, 0), before);
    EXPECT_EQ(PixelBytes(image, 5, 2), before);
    if (pf != kq8p && pf != kq32f) {
      // Half way, channel by channel, in the channel's own width.
      const std::vector<uint8_t> half = PixelBytes(image, 3, 2);
      EXPECT_NE(half, before);
      EXPECT_NE(half, result);
    }
    delete view;
  }
}

// The blend itself: m = 128 moves each 16-bit channel half way, rounding
// down; m = 255 copies.
TEST(SelectionWriteBack, EightBitMaskBlendsWordsAndCopiesAt255) {
  TKQBitmap dest(2, 1, kq48RGB), source(2, 1, kq48RGB);
  auto* d = static_cast<uint16_t*>(dest.Scanline(0));
  auto* s = static_cast<uint16_t*>(source.Scanline(0));
  for (int i = 0; i < 6; ++i) d[i] = 1000, s[i] = static_cast<uint16_t>(60001 + i);
  TKQMask m;
  m.AllocateBits(2, 1, 8);
  m.SetPixel(0, 0, 128);
  m.SetPixel(1, 0, 255);
  m.SyncRect();
  (void)m.CopyKQBitmap(&dest, &source, false, false, false);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(d[c], 1000 + (59001 + c) / 2) << c;
    EXPECT_EQ(d[3 + c], 60004 + c) << c;
  }
}

}  // namespace
