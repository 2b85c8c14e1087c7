// MakeTile against the tile-by-tile copy it stands for, over the pixel
// formats, widths that do not fill whole bytes, and an alpha channel.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/bitmap.h"
#include "proc/pictrel_proc.h"
#include "support/pictures.h"

namespace {

// Fills a small bitmap with repeatable random bytes, copies it, and lets MakeTile enlarge the
// original in place. The copy is then grown to the same size and filled one rectangle at a time,
// and both must agree in size and stored bytes.
TEST(MakeTile, EqualsCopyingEachTile) {
  struct Case {
    TKQPixelFormat pf;
    int32_t w, h, columns, rows;
    bool alpha;
  } cases[] = {
      {kq1g, 1, 1, 37, 3, false},    {kq1g, 3, 2, 11, 2, true},    {kq1g, 8, 3, 4, 3, false},
      {kq1g, 13, 5, 7, 2, false},    {kq8g, 5, 4, 9, 3, true},     {kq24RGB, 3, 2, 6, 5, true},
      {kq24RGB, 1, 7, 40, 1, false}, {kq32RGB, 2, 3, 5, 4, false}, {kq48RGB, 3, 1, 4, 6, false},
      {kq8p, 7, 2, 3, 3, false},     {kq24RGB, 6, 4, 1, 1, false},
  };
  for (const Case& c : cases) {
    TKQBitmap got(c.w, c.h, c.pf);
    std::mt19937 rng(static_cast<uint32_t>(c.w * 13 + c.pf));
    // Bytes of a row that hold pixels, rounded up: 13 pixels of 1 bit take 2 bytes, and the mask
    // below, 0xFF00 >> 5, keeps the top five bits of the second.
    const size_t n = static_cast<size_t>((int64_t{c.w} * got.BitCount() + 7) / 8);
    for (int32_t y = 0; y < c.h; ++y) {
      auto* r = static_cast<uint8_t*>(got.GetScanline(y));
      for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(rng());
      // The bits past the width stay clear, as the library keeps them.
      if (got.BitCount() == 1 && c.w % 8 != 0)
        r[n - 1] = static_cast<uint8_t>(r[n - 1] & (0xFF00 >> (c.w % 8)));
    }
    if (c.alpha)
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) got.SetAlpha(x, y, static_cast<uint8_t>(rng()));
    TKQBitmap want;
    // Taken before MakeTile runs, since got no longer holds the single tile afterwards.
    want.Assign(&got);

    auto proc = TPictrelProc::CreateFromBitmap(&got);
    proc->SetAutoUndo(false);
    proc->MakeTile(c.columns, c.rows);

    want.Resize(c.w * c.columns, c.h * c.rows, 0, 255, kqhLeft, kqvTop);
    // Looked up after Resize, when the picture has its full size; null means there is no alpha to
    // tile.
    TKQBitmap* a = want.AlphaChannelOpt();
    for (int32_t col = 0; col < c.columns; ++col)
      for (int32_t row = 0; row < c.rows; ++row) {
        // Resize anchored the picture at the left top, so this tile is already in place and is the
        // source of every copy.
        if (col == 0 && row == 0) continue;
        (void)want.CopyRectTo(&want, 0, 0, col * c.w, row * c.h, c.w, c.h);
        if (a) (void)a->CopyRectTo(a, 0, 0, col * c.w, row * c.h, c.w, c.h);
      }
    ASSERT_EQ(got.Width(), want.Width());
    ASSERT_EQ(got.Height(), want.Height());
    EXPECT_EQ(kqtest::StoredBytes(got), kqtest::StoredBytes(want))
        << "format " << c.pf << ", " << c.w << " x " << c.h << " by " << c.columns << " x "
        << c.rows;
  }
}

}  // namespace
