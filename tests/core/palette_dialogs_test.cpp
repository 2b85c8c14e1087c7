#include "core/palette_dialogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/dialogs.h"
#include "support/hook_scope.h"

namespace {

std::vector<TRGB> Ramp(int n) {
  std::vector<TRGB> p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    p[i] = TRGB{static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i)};
  return p;
}

// Restores the dialog hooks and the custom colours a test changes.
class DialogsTest : public testing::Test {
 protected:
  void TearDown() override { GlobalSettings().ColorDialogCustomColors.clear(); }
  kqtest::THookScope palette_{KQPaletteDialogHook, nullptr};
  kqtest::THookScope colour_{KQColorDialogHook, nullptr};
};

}  // namespace

TEST_F(DialogsTest, PaletteExecuteNeedsAPaletteAndAnswersTheChoice) {
  TPictrelPaletteDialog d(nullptr);
  EXPECT_EQ(d.Caption(), "Palette");
  EXPECT_EQ(d.ButtonCancel().Top, 136);
  EXPECT_EQ(d.ButtonCancel().Left + d.ButtonCancel().Width + 8, d.Width());
  try {
    d.Execute();
    FAIL();
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Invalid Palette!");
  }
  const std::vector<TRGB> pal = Ramp(3);
  d.SetPalette(pal.data(), 3);
  std::vector<TColor> shown;
  kqtest::THookScope choose(KQPaletteDialogHook, [&](const std::vector<TColor>& p, TColor& chosen) {
    shown = p;
    chosen = p[1];
    return true;
  });
  EXPECT_TRUE(d.Execute());
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1], 0x0100FE);  // red and blue exchanged into a TColor
  EXPECT_EQ(d.SelCol(), 0x0100FE);
  kqtest::THookScope refuse(KQPaletteDialogHook,
                            [](const std::vector<TColor>&, TColor&) { return false; });
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.ModalResult(), mrCancel);
}

TEST_F(DialogsTest, PaletteMouseMarksSwatchesAndClicksOutsideAreIgnored) {
  TPictrelPaletteDialog d(nullptr);
  const std::vector<TRGB> pal = Ramp(256);
  d.SetPalette(pal.data(), 256);
  EXPECT_EQ(d.SwatchAt(16 * 31 + 16, 16 * 7 + 16), 255);  // 8 rows of 32
  EXPECT_EQ(d.SwatchAt(1, 16 * 8 + 1), -1);
  EXPECT_TRUE(d.MouseMove(17, 1));
  EXPECT_EQ(d.MouseCol(), 1);
  EXPECT_FALSE(d.MouseMove(20, 5));  // same swatch: no repaint
  // Beyond the last swatch, beyond the last column, before the first: nothing changes.
  for (const TPoint p :
       {TPoint{5, 16 * 8 + 5}, TPoint{16 * 32 + 3, 5}, TPoint{0, 5}, TPoint{-20, 5}}) {
    EXPECT_FALSE(d.MouseMove(p.X, p.Y));
    EXPECT_EQ(d.MouseCol(), 1);
    d.Click();
    EXPECT_EQ(d.SelCol(), -1) << p.X << "," << p.Y;
    EXPECT_EQ(d.ModalResult(), mrNone);
  }
  d.MouseMove(17 + 16, 1);
  d.Click();
  EXPECT_EQ(d.SelCol(), 0x0200FD);
  EXPECT_EQ(d.ModalResult(), mrOk);

  TPictrelPaletteDialog fresh(nullptr);
  fresh.SetPalette(pal.data(), 256);
  fresh.Click();  // the pointer never was over a swatch
  EXPECT_EQ(fresh.ModalResult(), mrNone);
}

TEST_F(DialogsTest, PalettePaintsSwatchesWithOutlines) {
  TPictrelPaletteDialog d(nullptr);
  const std::vector<TRGB> pal = Ramp(40);
  d.SetPalette(pal.data(), 40);
  d.MouseMove(1, 1);
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(520, 40);
  TCanvas c(b.get());
  d.Paint(c);
  const uint8_t* row = b->ScanLine(8);
  EXPECT_EQ(row[3 * 1 + 2], 0);                         // marked swatch: black outline (red byte)
  EXPECT_EQ(row[3 * 17 + 2], 255);                      // others: white outline
  EXPECT_EQ(row[3 * 24 + 2], 254);                      // swatch 1 filled with its colour (red 254)
  EXPECT_EQ(b->ScanLine(16 + 8)[3 * 8 + 2], 255 - 32);  // swatch 32 opens row 2
}

TEST_F(DialogsTest, ColourDialogKeepsCustomColoursBetweenCalls) {
  std::vector<TColor> firstSeen;
  kqtest::THookScope first(KQColorDialogHook, [&](TColor& c, std::vector<TColor>& custom) {
    firstSeen = custom;
    custom[0] = 0x123456;
    c = clRed;
    return true;
  });
  TColor c = clBlue;
  EXPECT_TRUE(KQExecuteColorDialog(c));
  EXPECT_EQ(c, clRed);
  ASSERT_EQ(firstSeen.size(), 16u);
  EXPECT_EQ(firstSeen[0], 0xD670DA);
  EXPECT_EQ(firstSeen[15], 0x1E69D2);
  std::vector<TColor> secondSeen;
  kqtest::THookScope second(KQColorDialogHook, [&](TColor&, std::vector<TColor>& custom) {
    secondSeen = custom;
    return false;
  });
  c = clBlue;
  EXPECT_FALSE(KQExecuteColorDialog(c));
  EXPECT_EQ(c, clBlue);
  ASSERT_EQ(secondSeen.size(), 16u);
  EXPECT_EQ(secondSeen[0], 0x123456);
  EXPECT_EQ(secondSeen[1], 0x8B3D48);
  EXPECT_EQ(GlobalSettings().ColorDialogCustomColors.substr(0, 13), "ColorA=123456");
}
