/*
 * Checks stream search, colour, drawing, shadow, text and window helpers by running them on small
 * in-memory streams, bitmaps and controls and comparing exact bytes, pixels and positions. Most
 * pixel checks start from a uniform grey bitmap and read one byte at offset 3 * x, which is enough
 * because the painted colours there are greys too. The soft shadow is compared with a slow
 * reference blur worked out in its test. The system override, dialog hook, window host and key
 * state are shared by the whole process, so the tests that change them set them back for the tests
 * that run later.
 */
#include "core/drawing_routines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/buffered_streams.h"
#include "core/kq_canvas.h"
#include "core/render_ops.h"
#include "core/settings.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/combo_box.h"
#include "platform/component.h"
#include "platform/controls.h"
#include "platform/form.h"
#include "platform/image_list.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/list_box.h"
#include "platform/monitors.h"
#include "platform/printer.h"
#include "platform/scroll_bars.h"
#include "platform/std_controls.h"
#include "platform/stream.h"
#include "support/streams.h"

namespace {

// Only the w * 3 pixel bytes of a row are filled, so padding at the end of a scan line keeps
// whatever it held. The caller owns the bitmap and has to keep it alive while a TCanvas made on it
// is in use.
std::unique_ptr<TBitmap> Grey24(int w, int h, uint8_t v) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) std::memset(b->ScanLine(y), v, static_cast<size_t>(w) * 3);
  return b;
}

}  // namespace

TEST(StreamFindBytes, FindsMatchesIncludingOnesInsidePartialMatches) {
  struct Case {
    // The offset in found counts from the start of the data, not from start: searching "PDFxPDF"
    // from 1 gives 4. On a hit, after is found plus the pattern length, here 4 + 3 = 7. A miss is
    // -1, and after is then just a filler.
    std::string data, pattern;
    int64_t start, limit, found, after;
  };
  // In "abababc" the pattern "ababc" fails at its fifth byte, yet the real match starts at 2,
  // inside the part already compared. A search that simply went on after the mismatch would miss
  // it, so this row guards the fallback.
  const Case table[] = {
      {"xPDF", "PDF", 0, 4, 1, 4},    {"\xFF\xFF\xD8", "\xFF\xD8", 0, 3, 1, 3},
      {"aab", "ab", 0, 3, 1, 3},      {"abababc", "ababc", 0, 7, 2, 7},
      {"xxPDF", "PDF", 0, 2, -1, -1},  // starts at the limit: not found
      {"xPDF", "PDF", 0, 2, 1, 4},     // starts before the limit, may run past it
      {"abc", "zz", 0, 100, -1, -1},   // the end of the data stops the search
      {"PDFxPDF", "PDF", 1, 7, 4, 7},
  };
  for (const Case& k : table) {
    TMemoryStream mem;
    mem.Write(k.data.data(), static_cast<int64_t>(k.data.size()));
    // Writing leaves the position at the end of the data, so it is rewound before the buffered
    // reader is put on top.
    mem.SetPosition(0);
    TKQBufferedReadStream s(mem, 4, false);
    s.SetPosition(k.start);
    EXPECT_EQ(KQStreamFindBytes(s, k.pattern, k.limit), k.found) << k.data;
    if (k.found >= 0) {
      EXPECT_EQ(s.Position(), k.after) << k.data;
    }
  }
}

TEST(UtilityRoutines, GpsTiffSizesAndNearestColour) {
  // 10 + 30 / 60 + 36 / 3600 = 10.51, and the letter W turns the sign.
  EXPECT_NEAR(KQGPSToDecimal("W", 10, 30, 36), -10.51, 1e-12);
  EXPECT_NEAR(KQGPSToDecimal("N", 10, 30, 36), 10.51, 1e-12);
  double d, m, s;
  std::string ref;
  // The first letter stands for negative values and the second for the others, so the order within
  // the pair matters. The parts come back without a sign: -33.5 gives S, 33 degrees and 0.5 * 60 =
  // 30 minutes.
  KQDecimalToGPS("SN", d, m, s, ref, -33.5);
  EXPECT_EQ(ref, "S");
  EXPECT_EQ(d, 33);
  EXPECT_EQ(m, 30);
  EXPECT_NEAR(s, 0, 1e-9);
  // 0.51 * 60 = 30.6 gives 30 minutes, and 0.6 * 60 = 36 seconds. The seconds collect the rounding
  // error of the steps before them, hence the tolerance.
  KQDecimalToGPS("WE", d, m, s, ref, 10.51);
  EXPECT_EQ(ref, "E");
  EXPECT_EQ(d, 10);
  EXPECT_EQ(m, 30);
  EXPECT_NEAR(s, 36, 1e-6);
  KQDecimalToGPS("", d, m, s, ref, 1);  // no letters: no reference, no crash
  EXPECT_EQ(ref, "");

  EXPECT_EQ(KQTIFFTypeSize(5), 8);
  EXPECT_EQ(KQTIFFTypeSize(3), 2);
  EXPECT_EQ(KQTIFFTypeSize(18), 8);
  // Codes on either side of the known range give size 0 rather than a guess, so a caller can use 0
  // to recognise an unknown type.
  EXPECT_EQ(KQTIFFTypeSize(0), 0);
  EXPECT_EQ(KQTIFFTypeSize(19), 0);

  // The palette stores red in the third member, while the colour argument carries it in bits 16 to
  // 23. Red 110 is 10 away from both entries, so the lower index wins; red 119 is 19 from entry 2
  // and 1 from entry 5.
  TKQArrayOfTRGB pal(6, TRGB{0, 0, 0});
  pal[2] = TRGB{0, 0, 100};                                   // red 100
  pal[5] = TRGB{0, 0, 120};                                   // red 120
  EXPECT_EQ(KQFindNearestColorIndex(pal, 6, 110u << 16), 2);  // equidistant: the first
  EXPECT_EQ(KQFindNearestColorIndex(pal, 6, 119u << 16), 5);
  // With a count of 0 nothing is compared and the answer is still 0, so callers cannot tell this
  // from a match on entry 0.
  EXPECT_EQ(KQFindNearestColorIndex(pal, 0, 119u << 16), 0);
  EXPECT_EQ(KQFindNearestColorIndex(pal, 1000, 119u << 16), 5);  // count beyond the palette
}

TEST(UtilityRoutines, WriteOrAbortFlagsShortWrites) {
  const char data[8] = "1234567";
  // The stream has room for 5 bytes: the first write of 4 fits, the second finds room for 1 and
  // comes up short. The flag is only ever raised by the helper, so one test after a series of
  // writes is enough.
  kqtest::TRoomStream s(5);
  bool aborting = false;
  KQStreamWriteOrAbort(s, aborting, data, 4);
  EXPECT_FALSE(aborting);
  KQStreamWriteOrAbort(s, aborting, data, 4);
  EXPECT_TRUE(aborting);
  KQStreamWriteOrAbort(s, aborting, data, 0);
  EXPECT_TRUE(aborting);  // never cleared
}

TEST(UtilityRoutines, GradientAndFrame) {
  // The bitmap is 11 wide and the gradient covers columns 0 to 9, which leaves column 10 to show
  // that the right edge is not painted.
  auto b = Grey24(11, 4, 50);
  TCanvas c(b.get());
  EXPECT_TRUE(KQGradientFillRect(TRect{0, 0, 10, 4}, c, clBlack, false, clWhite));
  EXPECT_EQ(b->ScanLine(1)[0], 0);
  EXPECT_EQ(b->ScanLine(1)[3 * 5], 127);  // (65280 x 5 / 10) >> 8
  EXPECT_EQ(b->ScanLine(1)[3 * 10], 50);  // right edge excluded

  auto f = Grey24(10, 10, 128);
  TCanvas fc(f.get());
  // The coordinates name the outermost pixels themselves: row 8 and column 8 are painted, unlike a
  // TRect, whose right and bottom are excluded. The centre pixel has to keep its 128, since only
  // the outline is drawn.
  KQDrawFrame3D(fc, 1, 1, 8, 8, clWhite, clBlack);
  EXPECT_EQ(f->ScanLine(1)[3 * 4], 255);  // top
  EXPECT_EQ(f->ScanLine(4)[3 * 1], 255);  // left
  EXPECT_EQ(f->ScanLine(8)[3 * 4], 0);    // bottom
  EXPECT_EQ(f->ScanLine(4)[3 * 8], 0);    // right
  EXPECT_EQ(f->ScanLine(4)[3 * 4], 128);
}

TEST(WindowRoutines, CosineTableAndBellCurve) {
  // The table is filled by this call, so it has to come before the first read of KQCosineTable.
  KQBuildCosineTable();
  EXPECT_EQ(KQCosineTable[0], 0);
  EXPECT_EQ(KQCosineTable[255], 128);
  // 64 - cos(127 * pi / 255) * 64 is about 63.6 and rounds to 64. The table climbs from 0 to 128
  // and must never step down, or a blend driven by it would jump back.
  EXPECT_EQ(KQCosineTable[127], 64);
  for (int i = 1; i < 256; ++i) EXPECT_GE(KQCosineTable[i], KQCosineTable[i - 1]);
  // The written-out values are the formula's, and the blend's table is the same.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(KQCosineTable[i], RoundInt(64 - std::cos(i * M_PI / 255) * 64)) << i;
    EXPECT_EQ(KQInterpolationTable()[size_t(i)], KQCosineTable[i]) << i;
  }

  std::vector<double> c;
  KQBellCurve(4, 130, 255, c, 0.5);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_DOUBLE_EQ(c[2], 255);  // t = 0 is the peak
  // At index 0 the curve is half a unit from its peak: exp(-0.125) is about 0.8825, and scaled by
  // 255 - 130 = 125 and raised by 130 it gives about 240.3.
  EXPECT_NEAR(c[0], (std::exp(-0.125) - 0) * 125 + 130, 1e-9);
  auto stripes = std::make_unique<TBitmap>();
  // Row 2 takes the peak of the four-entry curve, and row 4 wraps round to entry 0, whose 240.3 is
  // cut to 240 and not rounded.
  KQFillStripes(*stripes, 3, 5);
  EXPECT_EQ(stripes->ScanLine(2)[0], 255);
  EXPECT_EQ(stripes->ScanLine(4)[0], static_cast<uint8_t>(std::trunc(c[0])));
}

TEST(WindowRoutines, SoftShadowMatchesDirectBlurOfTheMask) {
  // Reference: the whole mask, blurred rows then columns with the library's
  // kernel, applied to every pixel of the band.
  const int x1 = 12, y1 = 9, x2 = 20, y2 = 14;
  // The mask covers the rectangle plus 5 pixels on each side, both ends included: 8 + 11 = 19 by 5
  // + 11 = 16 cells. Cell (u, v) stands for pixel (x1 - 5 + u, y1 - 5 + v), so the filled cells 5
  // to 15 across are pixels 12 to 22, past the right edge at 20.
  const int mw = x2 - x1 + 11, mh = y2 - y1 + 11;
  std::vector<int> mask(static_cast<size_t>(mw * mh), 0);
  for (int v = 5; v <= y2 - y1 + 7; ++v)
    for (int u = 5; u <= x2 - x1 + 7; ++u) mask[v * mw + u] = 255;
  double f[201], sum = 0;
  for (int i = -100; i <= 100; ++i) sum += f[i + 100] = std::exp(-(i / 2.5) * (i / 2.5) / 2);
  int w[201];
  // The weights are fixed-point fractions of 65536. Each is rounded by itself, so the exact pixel
  // comparison below depends on this rounding matching the library's.
  for (int i = 0; i < 201; ++i) w[i] = static_cast<int>(std::nearbyint(f[i] * 65536 / sum));
  auto blur = [&](std::vector<int>& img, bool rows) {
    std::vector<int> out(img.size());
    const int lines = rows ? mh : mw, len = rows ? mw : mh;
    for (int l = 0; l < lines; ++l)
      for (int k = 0; k < len; ++k) {
        // Half of 65536 is added up front so that the shift by 16 rounds to nearest instead of
        // down.
        uint32_t acc = 0x8000;
        for (int i = -100; i <= 100; ++i) {
          // Samples beyond either end repeat the border cell, which keeps the index within the
          // line although the kernel reaches 100 cells to each side.
          const int p = std::clamp(k + i, 0, len - 1);
          acc += static_cast<uint32_t>(w[i + 100] * img[rows ? l * mw + p : p * mw + l]);
        }
        out[rows ? l * mw + k : k * mw + l] = static_cast<int>(acc >> 16);
      }
    // The second pass has to read the rounded result of the first one. Since each pass rounds,
    // swapping rows and columns could change single values.
    img.swap(out);
  };
  blur(mask, true);
  blur(mask, false);
  auto b = Grey24(40, 30, 200);
  KQDrawSoftShadow(*b, x1, y1, x2, y2);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      int expect = 200;
      const bool inBand = x >= x1 - 5 && x <= x2 + 5 && y >= y1 - 5 && y <= y2 + 5;
      const bool inside = x >= x1 && x <= x2 - 1 && y >= y1 && y <= y2 - 1;
      if (inBand && !inside)
        expect = static_cast<int>(200 * (1 - mask[(y - y1 + 5) * mw + (x - x1 + 5)] / 255.0));
      // A mismatch ends the test at once and names its pixel, instead of reporting up to 1200 of
      // them.
      ASSERT_EQ(b->ScanLine(y)[3 * x], expect) << x << "," << y;
    }
  // Deepest at the lower right, where the mask was grown.
  EXPECT_LT(b->ScanLine(y2 + 1)[3 * (x2 + 1)], b->ScanLine(y1 - 2)[3 * (x1 - 2)]);
  // Part of the band outside the bitmap, and a rectangle far larger than it.
  auto edge = Grey24(10, 10, 200);
  // Inside pixels run from -3 to 3, so (1, 1) is untouched. The filled mask reaches pixel 6, so
  // (5, 5) lies under it and is darkened.
  KQDrawSoftShadow(*edge, -3, -3, 4, 4);
  EXPECT_EQ(edge->ScanLine(1)[3 * 1], 200);  // inside the rectangle
  EXPECT_LT(edge->ScanLine(5)[3 * 5], 200);  // the grown corner
  const uint8_t before = edge->ScanLine(5)[3 * 5];
  // The bitmap lies wholly inside this rectangle, so no pixel may change. A mask over the whole
  // rectangle, as in the reference above, would need about four trillion cells.
  KQDrawSoftShadow(*edge, -1000000, -1000000, 1000000, 1000000);
  EXPECT_EQ(edge->ScanLine(5)[3 * 5], before);
}

TEST(WindowRoutines, ShortenTextCutsEndOrStart) {
  // Each byte counts 10 units, so "a..." is 40 wide, "ab..." 50 and "abc..." 60. A limit of 45
  // therefore leaves one letter, and 59 leaves two.
  auto width = [](const std::string& s) { return static_cast<int32_t>(s.size()) * 10; };
  std::string r;
  KQShortenText("abcdef", 0, width, r, 45);
  EXPECT_EQ(r, "a...");
  KQShortenText("abcdef", 0, width, r, 59);
  EXPECT_EQ(r, "ab...");
  KQShortenText("abcdef", 1, width, r, 59);
  EXPECT_EQ(r, "...ef");
  KQShortenText("abcdef", 0, width, r, 75);
  EXPECT_EQ(r, "abcdef");  // already fits
  // One character is kept even when the result is too wide, so callers cannot rely on the text
  // fitting.
  KQShortenText("abcdef", 0, width, r, 5);
  EXPECT_EQ(r, "a...");  // nothing shorter is possible
  // Each accented letter takes two bytes and the measure counts bytes. The full text is 6 wide and
  // "\xC3\xA9..." exactly 5, so the limit itself still fits.
  KQShortenText(
      "\xC3\xA9t\xC3\xA9s", 0, [](const std::string& s) { return static_cast<int32_t>(s.size()); },
      r, 5);
  EXPECT_EQ(r, "\xC3\xA9...");  // cut between characters, never inside one
}

TEST(WindowRoutines, SystemFactsPalettesAndPlacement) {
  GlobalSettings().SetOpSys(kqosUnknown);
  EXPECT_TRUE(KQIsVistaOrLater());
  GlobalSettings().SetOpSys(kqosWinXP);
  EXPECT_FALSE(KQIsVistaOrLater());
  // The override is global, so it is withdrawn before anything else looks at the system.
  GlobalSettings().SetOpSys(kqosUnknown);
  EXPECT_FALSE(KQIsRemoteSession());
  TFont* font = KQDefaultDialogFont();
  ASSERT_NE(font, nullptr);
  // Both calls return the same font object, so a change made through this pointer would reach
  // later callers too.
  EXPECT_EQ(font, KQDefaultDialogFont());
  EXPECT_EQ(font->Charset, 1);

  // The free width is halved, (1920 - 400) / 2 = 760, but one third of the free height goes above
  // the dialog, (1080 - 300) / 3 = 260.
  EXPECT_EQ(KQCenterDialogPosition(TRect{0, 0, 1920, 1080}, 400, 300), (TPoint{760, 260}));
  EXPECT_FALSE(KQCenterDialog(7));
  HWND seen = 0;
  // With a hook set, the call hands the handle over as it is and reports success, although the
  // same handle was refused without one.
  GlobalSettings().SetDefDialogCenter([&](HWND h) { seen = h; });
  EXPECT_TRUE(KQCenterDialog(7));
  EXPECT_EQ(seen, 7u);
  // The hook holds a reference to the local variable seen, so it must be gone before this test
  // returns.
  GlobalSettings().SetDefDialogCenter(nullptr);

  TBitmap b8;
  b8.SetPixelFormat(pf8bit);
  b8.SetSize(2, 2);
  EXPECT_FALSE(KQIsGrayPalette(b8));
  KQSetGrayPalette(b8);
  EXPECT_TRUE(KQIsGrayPalette(b8));
  TKQBitmap target(2, 2, kq8p);
  // Entry 77 holding 77 in all three channels shows that the grey ramp was carried over to the
  // other bitmap type.
  KQCopyBitmapPalette(b8, target);
  EXPECT_EQ(target.Palette(77), (TRGB{77, 77, 77}));
}

TEST(WindowRoutines, ShadeOutsideDarkensOnlyTheBand) {
  GlobalSettings().SetUseGDIPlus(true);
  KQGDIPlusInit();
  auto b = Grey24(30, 30, 255);
  TCanvas c(b.get());
  KQShadeOutside(c, 0, 0, 28, 28, 10, 10, 20, 20);
  EXPECT_LT(b->ScanLine(2)[3 * 2], 255);
  EXPECT_GT(b->ScanLine(2)[3 * 2], 0);      // partly transparent
  EXPECT_EQ(b->ScanLine(15)[3 * 15], 255);  // the inner rectangle stays
  auto same = Grey24(30, 30, 255);
  TCanvas sc(same.get());
  // The inner rectangle has its left edge at 20 and its right edge at 10. Pixel (2, 2), which was
  // shaded above, stays white.
  KQShadeOutside(sc, 0, 0, 28, 28, 20, 10, 10, 20);  // inverted: nothing
  EXPECT_EQ(same->ScanLine(2)[3 * 2], 255);
  KQGDIPlusFree();
}

namespace {

TEST(WindowRoutines, OwnersPlacementMouseAndScrollBars) {
  KQSetWindowHost(whMemory);
  {
    // The extra block destroys this window while the memory host is still selected; the host is
    // switched back after it.
    TWinControl win(nullptr);
    win.SetBounds(3, 4, 400, 300);
    auto* part = new TComponent(&win);
    auto* deeper = new TComponent(part);
    TComponent lonely(nullptr);
    // The search goes from deeper through part up to win. It must not create a window on the way,
    // so the answer is 0 until Handle() makes one below.
    EXPECT_EQ(KQOwnerWindowHandle(deeper), 0u) << "no window made yet";
    const HWND h = win.Handle();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(KQOwnerWindowHandle(deeper), h);
    EXPECT_EQ(KQOwnerWindowHandle(&win), h);
    EXPECT_EQ(KQOwnerWindowHandle(&lonely), 0u);
    EXPECT_EQ(KQOwnerWindowHandle(nullptr), 0u);

    // Without a hook the window goes to the middle third of monitor 0.
    ASSERT_TRUE(KQCenterDialog(h));
    const TPoint want = KQCenterDialogPosition(KQMonitorRect(0), 400, 300);
    EXPECT_EQ((TPoint{win.Left(), win.Top()}), want);
    EXPECT_EQ(win.Width(), 400);
    EXPECT_EQ(win.Height(), 300);

    // Scroll bars, plain and flat alike.
    for (bool flat : {false, true}) {
      const int bar = flat ? SB_VERT : SB_HORZ;
      KQSetScrollInfo(h, bar, 0, 100, 10, 30, false, flat);
      TScrollInfo si;
      // The mask has to be set before the call, since it selects which members are filled in.
      si.fMask = SIF_ALL;
      ASSERT_TRUE(GetScrollInfo(h, bar, si));
      EXPECT_EQ(si.nMin, 0);
      EXPECT_EQ(si.nMax, 100);
      EXPECT_EQ(si.nPage, 10u);
      EXPECT_EQ(si.nPos, 30);
      // The new range leaves the page of 10 in place, and so the position 1000 set below is cut to
      // 50 - 10 + 1 = 41.
      EXPECT_TRUE(KQSetScrollRange(h, bar, 5, 50, false, flat));
      int lo = 0, hi = 0;
      ASSERT_TRUE(GetScrollRange(h, bar, lo, hi));
      EXPECT_EQ(lo, 5);
      EXPECT_EQ(hi, 50);
      KQSetScrollPos(h, bar, 1000, false, flat);
      EXPECT_EQ(GetScrollPos(h, bar), 41) << "limited to max - page + 1";
      EXPECT_TRUE(KQEnableScrollBar(h, bar, ESB_DISABLE_BOTH, flat));
      EXPECT_TRUE(KQShowScrollBar(h, bar, false, flat));
    }
    EXPECT_EQ(KQSetScrollPos(0, SB_HORZ, 1, false, false), 0);
  }
  KQSetWindowHost(whDefault);

  // Resetting the printer keeps copies, orientation and title.
  TPrinter* printer = Printer();
  // The file printer is chosen so that the job started below writes to a file and needs no device.
  ASSERT_TRUE(printer->SetPrinter(printer->FilePrinterIndex(), true));
  printer->SetCopies(3);
  printer->SetOrientation(poLandscape);
  printer->SetTitle("job");
  KQResetPrinter();
  EXPECT_EQ(printer->Copies(), 3);
  EXPECT_EQ(printer->Orientation(), poLandscape);
  EXPECT_EQ(printer->Title(), "job");
  // Not in the middle of a job.
  printer->SetOutputFile(::testing::TempDir() + "reset_printer.pdf");
  ASSERT_TRUE(printer->BeginDoc());
  EXPECT_THROW(KQResetPrinter(), EKQException);
  // The open job is ended first, then the output name is cleared so that later users of Printer()
  // do not write to this test's file.
  printer->Abort();
  printer->SetOutputFile("");
  printer->SetPrinter(printer->FilePrinterIndex(), true);

  // Buttons pressed by an earlier test would spoil the first check, so the state is cleared here
  // and again at the end.
  KQResetKeyState();
  EXPECT_FALSE(KQLeftButtonDown());
  KQSetKeyState(VK_RBUTTON, true);
  EXPECT_FALSE(KQLeftButtonDown()) << "buttons are not swapped";
  KQSetKeyState(VK_LBUTTON, true);
  EXPECT_TRUE(KQLeftButtonDown());
  KQResetKeyState();
}

}  // namespace

namespace {

// What KQDrawComboListItem left in a row of a control's surface: the colour at a point and
// whether any text-dark pixel lies in a column range.
struct ItemProbe {
  // Not owned; the control has to outlive the probe.
  TControl* control;
  TColor At(int x, int y) { return control->Canvas()->Pixels(x, y); }
  // Both ranges exclude their upper end, and an empty range gives false. A pixel is dark when all
  // three channels are below 100, so the pure blue picture and the yellow background, each with a
  // channel at 255, are not taken for text.
  bool DarkIn(int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint32_t c = static_cast<uint32_t>(At(x, y));
        if ((c & 0xFF) < 100 && ((c >> 8) & 0xFF) < 100 && ((c >> 16) & 0xFF) < 100) return true;
      }
    return false;
  }
};

}  // namespace

TEST(WindowRoutines, DrawComboListItemPutsPictureAndTextOnCombosAndListsOnly) {
  // The application object made here is not deleted and outlives the test, so the arguments given
  // to it are static as well.
  static int argc = 1;
  static char name[] = "test_core";
  static char* argv[] = {name, nullptr};
  if (Application == nullptr) new TApplication(argc, argv);
  KQSetWindowHost(whMemory);
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  form.Show();
  TImageList images(nullptr);
  images.SetSize(8, 8);
  TBitmap blue;
  blue.SetPixelFormat(pf24bit);
  blue.SetSize(8, 8);
  {
    // The inner block ends the canvas before the image list reads the bitmap.
    TCanvas bc(&blue);
    bc.Brush()->Color = clBlue;
    bc.FillRect({0, 0, 8, 8});
  }
  ASSERT_EQ(images.Add(&blue, nullptr), 0);

  auto* combo = new TComboBox(&form);
  combo->SetParent(&form);
  combo->SetBounds(0, 0, 150, 40);
  auto* list = new TListBox(&form);
  list->SetParent(&form);
  list->SetBounds(0, 50, 150, 60);
  // An 8 by 8 picture in a row 20 high starts at (20 - 8) / 2 = 6, so it fills rows 6 to 13 and
  // columns 2 to 9. The text follows at 2 + 8 + 5 = 15.
  const TRect r{0, 0, 120, 20};
  for (TWinControl* c : {static_cast<TWinControl*>(combo), static_cast<TWinControl*>(list)}) {
    for (bool enabled : {true, false}) {
      SCOPED_TRACE(enabled ? "enabled" : "disabled");
      c->SetEnabled(enabled);
      TCanvas& cv = *c->Canvas();
      cv.Brush()->Color = clYellow;
      cv.Font()->Color = clBlack;
      KQDrawComboListItem(c, r, "Wide", 0, &images);
      // Column 1 is left of the picture and shows the background, which is the yellow brush except
      // in a disabled list, where it is the window colour.
      ItemProbe p{c};
      // The picture 2 pixels in and centred vertically (greyed when disabled).
      EXPECT_EQ(p.At(1, 10), (dynamic_cast<TListBox*>(c) != nullptr && !enabled)
                                 ? ColorToRGB(clWindow)
                                 : clYellow);
      EXPECT_EQ(p.At(2, 6) == clBlue, enabled);
      EXPECT_EQ(p.At(9, 13) == clBlue, enabled);
      EXPECT_NE(p.At(2, 5), clBlue);
      // A disabled picture must still be drawn, so its corner may be neither blue nor the bare
      // background.
      EXPECT_NE(p.At(2, 6), clYellow);
      // The text starts 5 pixels after the picture, in black only when enabled.
      EXPECT_FALSE(p.DarkIn(10, 15, 0, 20));
      EXPECT_EQ(p.DarkIn(15, 60, 0, 20), enabled);
      // Without a picture the text starts 4 pixels in.
      cv.Font()->Color = clBlack;
      KQDrawComboListItem(c, r, "Wide", -1, &images);
      EXPECT_EQ(p.DarkIn(4, 12, 0, 20), enabled);
      EXPECT_FALSE(p.DarkIn(0, 4, 0, 20));
    }
  }
  TButton button(nullptr);
  // A button is a window control too, so it passes the compiler and has to be refused at run time.
  // Reaching ADD_FAILURE means that nothing was thrown.
  try {
    KQDrawComboListItem(&button, r, "x", 0, &images);
    ADD_FAILURE() << "no exception";
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Unsupported Control Type");
  }
  KQSetWindowHost(whDefault);
}
