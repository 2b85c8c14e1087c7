// Text written on a black-and-white image, smooth or plain: the glyphs take
// the nearer of black and white to the font colour, and only the glyphs'
// bits change.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "platform/canvas.h"
#include "proc/pictrel_proc.h"

namespace {

constexpr int32_t kW = 140, kH = 40;
const char* const kText = "Ink 8";

void Font(TFont& f, TColor Color) {
  f.Name = "DejaVu Sans";
  f.Size = 20;
  f.Style = {fsBold};
  f.Color = Color;
}

// Where the text covers the page: the same text in black on a white colour
// page, any pixel it changed.
std::vector<bool> Glyphs(bool Smooth) {
  TKQBitmap b(kW, kH, kq24RGB);
  for (int32_t y = 0; y < kH; ++y) std::memset(b.Scanline(y), 0xFF, size_t(kW) * 3);
  TFont f;
  Font(f, static_cast<TColor>(0));
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  proc->TextOut(2, 2, kText, &f, 0, Smooth, false);
  std::vector<bool> covered(size_t(kW) * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const TRGB p = b.GetPixelRGB24(x, y);
      covered[size_t(y) * kW + x] = p.r != 255 || p.g != 255 || p.b != 255;
    }
  return covered;
}

TEST(TextOnBilevel, GlyphsTakeTheNearerOfBlackAndWhite) {
  struct TInk {
    const char* name;
    TColor colour;  // $00BBGGRR
    bool light;     // nearer to white
  };
  const TInk inks[] = {
      {"black", static_cast<TColor>(0x000000), false},
      {"dark red", static_cast<TColor>(0x000080), false},
      {"yellow", static_cast<TColor>(0x00FFFF), true},
      {"light grey", static_cast<TColor>(0xC0C0C0), true},
      {"white", static_cast<TColor>(0xFFFFFF), true},
  };
  for (const bool smooth : {true, false}) {
    const std::vector<bool> glyphs = Glyphs(smooth);
    int64_t glyphCount = 0;
    for (const bool g : glyphs) glyphCount += g;
    ASSERT_GT(glyphCount, 50) << "no fonts to draw with";
    for (const bool whiteGround : {false, true}) {
      for (const TInk& ink : inks) {
        SCOPED_TRACE(std::string(ink.name) + (whiteGround ? " on white" : " on black") +
                     (smooth ? ", smooth" : ", plain"));
        TKQBitmap b(kW, kH, kq1g);
        for (int32_t y = 0; y < kH; ++y)
          std::memset(b.Scanline(y), whiteGround ? 0xFF : 0x00, (kW + 7) / 8);
        TFont f;
        Font(f, ink.colour);
        auto proc = TPictrelProc::CreateFromBitmap(&b);
        proc->SetAutoConvertFormat(false);
        proc->TextOut(2, 2, kText, &f, 0, smooth, false);
        ASSERT_EQ(b.PixelFormat(), kq1g);
        int64_t changed = 0, outside = 0, wrongSide = 0;
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x) {
            const bool white = KQGetBit(static_cast<const uint8_t*>(b.Scanline(y)), x) != 0;
            if (white == whiteGround) continue;
            ++changed;
            if (!glyphs[size_t(y) * kW + x]) ++outside;
            // A changed bit can only have turned to the ink's side.
            if (white != ink.light) ++wrongSide;
          }
        EXPECT_EQ(outside, 0) << "bits changed outside the glyphs";
        EXPECT_EQ(wrongSide, 0);
        if (ink.light == whiteGround)
          EXPECT_EQ(changed, 0);
        else
          EXPECT_GT(changed, glyphCount / 3) << "of " << glyphCount;
      }
    }
  }
}

}  // namespace
