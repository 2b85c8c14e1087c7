// Drawing on a viewer's image: text through the processing component, text
// layers, the marker pen's repaint and the chroma key of a selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/resource_limits.h"
#include "platform/canvas.h"
#include "platform/system.h"
#include "proc/pictrel_proc.h"
#include "support/hook_scope.h"
#include "view_test_support.h"
#include "viewer_test_support.h"

namespace {

TRGB RGB(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

bool Same(TRGB a, TRGB b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

void Fill24(TKQBitmap& b, int32_t w, int32_t h, TRGB c) {
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixelRGB24(x, y, c);
}

uint8_t AlphaAt(TKQBitmap& b, int32_t x, int32_t y) {
  return static_cast<const uint8_t*>(b.AlphaChannel()->GetScanline(y))[x];
}

}  // namespace

// ---------------------------------------------------------------- text

namespace {

TSize Extent110(const TFont& f, const std::string& text) {
  TCanvas c;
  c.Font()->Assign(f);
  const TSize s = c.TextExtent(text);
  return TSize{MulDiv(s.cx, 110, 100), MulDiv(s.cy, 110, 100)};
}

void TextFont(TFont& f) {
  f.Name = "DejaVu Sans";
  f.Size = 20;
  f.Color = static_cast<TColor>(0);
}

// The box of the pixels that differ from white (or changed alpha).
TRect InkBox(TKQBitmap& b) {
  TRect r{INT32_MAX, INT32_MAX, -1, -1};
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      if (!Same(b.GetPixelRGB24(x, y), RGB(255, 255, 255))) {
        r.Left = std::min(r.Left, x);
        r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x);
        r.Bottom = std::max(r.Bottom, y);
      }
  return r;
}

}  // namespace

TEST(ViewerDrawing, TextCentredAndEnlarged) {
  TFont font;
  TextFont(font);
  const std::string text = "Pictrel";
  const TSize e = Extent110(font, text);
  ASSERT_GT(e.cx, 20);
  TKQBitmap b;
  Fill24(b, 200, 120, RGB(255, 255, 255));
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  proc->SetAutoUndo(true);
  proc->SetUndoLimit(5);
  proc->TextOut(-902, -902, text, &font, 0, true, false);
  EXPECT_EQ(proc->GetUndoCaption(0), "TextOut");
  const TRect ink = InkBox(b);
  ASSERT_LE(ink.Left, ink.Right);
  const int32_t x = (200 - e.cx) / 2, y = (120 - e.cy) / 2;
  EXPECT_GE(ink.Left, x);
  EXPECT_GE(ink.Top, y);
  EXPECT_LT(ink.Right, x + e.cx);
  EXPECT_LT(ink.Bottom, y + e.cy);

  // Auto-enlarge grows a small image to the text's enlarged extent, new
  // pixels in the component's background.
  TKQBitmap small;
  Fill24(small, 10, 5, RGB(255, 255, 255));
  auto sp = TPictrelProc::CreateFromBitmap(&small);
  sp->SetBackground(static_cast<TColor>(0xFFFFFF));
  sp->TextOut(0, 0, text, "DejaVu Sans", 20, static_cast<TColor>(0), {}, 0, true, true);
  EXPECT_EQ(small.Width(), e.cx);
  EXPECT_EQ(small.Height(), e.cy);
  EXPECT_LT(InkBox(small).Left, e.cx);
}

// Text the process has no room for changes nothing: with no room at all it
// is refused before the undo entry; with room for the weighing only, a
// picture that must grow for the text raises the out-of-memory text and
// keeps its size and pixels (never the text clipped, or a blank grown
// picture, answered as done).
TEST(ViewerDrawing, TextWithoutRoomChangesNothing) {
  TFont font;
  TextFont(font);
  for (const bool smooth : {true, false}) {
    for (const bool roomForTheWeighing : {false, true}) {
      SCOPED_TRACE(std::string(smooth ? "smooth" : "plain") +
                   (roomForTheWeighing ? ", growing after the weighing" : ", no room"));
      TKQBitmap b;
      Fill24(b, 12, 6, RGB(255, 255, 255));
      auto proc = TPictrelProc::CreateFromBitmap(&b);
      proc->SetAutoUndo(true);
      proc->SetUndoLocation(kqMemory);
      int32_t finished = 0;
      proc->OnFinishWork = [&](TObject*) { ++finished; };
      int32_t asks = 0;
      kqtest::THookScope availableMemory(KQSetAvailableMemoryHook, [&asks, roomForTheWeighing] {
        return ++asks == 1 && roomForTheWeighing ? int64_t{1} << 40 : int64_t{0};
      });
      kqtest::THookScope freeDisk(KQSetFreeDiskHook, [](const std::string&) { return int64_t{0}; });
      std::string message;
      try {
        proc->TextOut(0, 0, "Pictrel", &font, 0, smooth, roomForTheWeighing);
      } catch (const EKQException& e) {
        message = e.what();
      }
      availableMemory.Restore();
      freeDisk.Restore();
      if (roomForTheWeighing) {
        EXPECT_EQ(message, kKQOutOfMemoryText);
      } else {
        EXPECT_NE(message.find(" refused: "), std::string::npos) << message;
        EXPECT_EQ(proc->UndoCount(), 0);
      }
      EXPECT_EQ(finished, 0);
      EXPECT_EQ(b.Width(), 12);
      EXPECT_EQ(b.Height(), 6);
      EXPECT_EQ(InkBox(b).Right, -1) << "text drawn";
    }
  }
}

// A turned text takes the plain path and stands upright at 90 degrees. Its
// place: X moves right by the text's height h, and the text gets a square
// of d = the longer side, so auto-enlarge grows the image to X + h + d by d.
TEST(ViewerDrawing, TextTurned) {
  TFont f;
  TextFont(f);
  TCanvas measure;
  measure.Font()->Assign(f);
  const TSize e = measure.TextExtent("Turned text");
  const int32_t d = std::max(e.cx, e.cy);
  for (const int32_t angle : {90, -90}) {
    SCOPED_TRACE(angle);
    TKQBitmap b;
    Fill24(b, 1, 1, RGB(255, 255, 255));
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    proc->SetBackground(static_cast<TColor>(0xFFFFFF));
    proc->TextOut(5, 0, "Turned text", &f, angle, false, true);
    EXPECT_EQ(b.Width(), 5 + e.cy + d);
    EXPECT_EQ(b.Height(), d);
    const TRect ink = InkBox(b);
    ASSERT_LE(ink.Left, ink.Right);
    EXPECT_GT(ink.Bottom - ink.Top, 2 * (ink.Right - ink.Left));
    EXPECT_GE(ink.Left, 5);
    EXPECT_LE(ink.Right, 5 + 2 * e.cy);
  }
}

// Without a font both paths write in the bitmap's canvas font; the smooth
// path composes into a palette image through its nearest entries.
TEST(ViewerDrawing, TextInTheCanvasFontAndOnPaletteImages) {
  TFont big;
  TextFont(big);
  big.Size = 30;
  for (const bool smooth : {true, false}) {
    SCOPED_TRACE(smooth);
    TKQBitmap b;
    Fill24(b, 300, 80, RGB(255, 255, 255));
    b.Canvas()->Font()->Assign(big);
    b.SetLocation(kqMemory);
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    proc->TextOut(0, 0, "Wide", nullptr, 0, smooth, false);
    const TRect ink = InkBox(b);
    ASSERT_LE(ink.Left, ink.Right);
    EXPECT_GT(ink.Bottom - ink.Top, 15) << "drawn at 30 points, not the default 8";
  }

  TKQBitmap pal(120, 40, kq8p);
  pal.SetPalette(0, TRGB{255, 255, 255});
  pal.SetPalette(1, TRGB{0, 0, 0});
  pal.SetPalette(2, TRGB{128, 128, 128});
  pal.SetPaletteUsed(3);
  for (int32_t y = 0; y < 40; ++y) std::memset(pal.Scanline(y), 0, 120);
  TFont f;
  TextFont(f);
  auto proc = TPictrelProc::CreateFromBitmap(&pal);
  proc->SetAutoConvertFormat(false);
  proc->TextOut(2, 2, "Ink", &f, 0, true, false);
  ASSERT_EQ(pal.PixelFormat(), kq8p);
  int black = 0, other = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const uint8_t i = static_cast<const uint8_t*>(pal.Scanline(y))[x];
      black += i == 1;
      other += i > 2;
    }
  EXPECT_GT(black, 10);
  EXPECT_EQ(other, 0);
}

// Smooth text on a black-and-white image: the glyphs take the nearer of
// black and white to the font colour, in the given font or, without one,
// in the canvas font.
TEST(ViewerDrawing, SmoothTextOnBlackAndWhiteImages) {
  struct Case {
    const char* Name;
    bool WhitePaper;
    TColor Color;
    bool GivenFont;
  };
  const Case cases[] = {
      {"black on white", true, static_cast<TColor>(0x000000), true},
      {"red on white", true, static_cast<TColor>(0x0000FF), true},
      {"yellow on black", false, static_cast<TColor>(0x00FFFF), true},
      {"white on black", false, static_cast<TColor>(0xFFFFFF), true},
      {"canvas font on white", true, static_cast<TColor>(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TKQBitmap b(160, 40, kq1g);
    for (int32_t y = 0; y < b.Height(); ++y)
      std::memset(b.Scanline(y), c.WhitePaper ? 0xFF : 0x00, (b.Width() + 7) / 8);
    TFont f;
    TextFont(f);
    f.Color = c.Color;
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    proc->SetAutoConvertFormat(false);
    proc->TextOut(2, 2, "Ink on paper", c.GivenFont ? &f : nullptr, 0, true, false);
    ASSERT_EQ(b.PixelFormat(), kq1g);
    int inked = 0;
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x)
        inked += (KQGetBit(static_cast<const uint8_t*>(b.Scanline(y)), x) != 0) != c.WhitePaper;
    EXPECT_GT(inked, 20);
  }
}

// ---------------------------------------------------------------- text layers

TEST(ViewerDrawing, TextLayers) {
  auto v = viewertest::Offscreen(200, 150, 50, 40);
  const int32_t before = v->LayersCount();
  const int32_t idx = v->LayersCreateFromText("Layer", "DejaVu Sans", 24, static_cast<TColor>(0xFF),
                                              {}, false, 0, 0, 0, true);
  EXPECT_EQ(idx, before);
  EXPECT_EQ(v->LayersCount(), before + 1);
  EXPECT_EQ(v->LayersCurrent(), idx);
  TKQBitmap* plain = v->LayerBitmap(idx);
  ASSERT_GT(plain->Width(), 20);
  EXPECT_GT(plain->Width(), plain->Height());
  EXPECT_EQ(v->LockPaintCount(), 0);
  // Cropped to what it shows: every side touches a visible pixel.
  bool left = false, top = false;
  for (int32_t y = 0; y < plain->Height(); ++y) left = left || AlphaAt(*plain, 0, y) > 0;
  for (int32_t x = 0; x < plain->Width(); ++x) top = top || AlphaAt(*plain, x, 0) > 0;
  EXPECT_TRUE(left && top);
  const int32_t plainW = plain->Width();

  const int32_t shadowed = v->LayersCreateFromText(
      "Layer", "DejaVu Sans", 24, static_cast<TColor>(0xFF), {}, true, 2, 4, 0, true);
  EXPECT_GT(v->LayerBitmap(shadowed)->Width(), plainW);

  const TColor background = v->Background();
  const int32_t turned = v->LayersCreateFromText("Upright", "DejaVu Sans", 24,
                                                 static_cast<TColor>(0), {}, false, 0, 0, 90, true);
  TKQBitmap* up = v->LayerBitmap(turned);
  EXPECT_GT(up->Height(), 2 * up->Width());
  EXPECT_EQ(v->Background(), background);
  // White around the letters became transparent.
  EXPECT_TRUE(up->HasAlphaChannel());
  EXPECT_FALSE(up->AlphaChannel()->Full());
}

// ---------------------------------------------------------------- the marker pen

namespace {

class TRecordingView : public TPictrelView {
 public:
  using TPictrelView::TPictrelView;
  void UpdateRect(const TRect& r) override {
    rects.push_back(r);
    TPictrelView::UpdateRect(r);
  }
  std::vector<TRect> rects;
};

}  // namespace

TEST(ViewerDrawing, PenMarkerRepaintsItsRectangle) {
  TRecordingView v(nullptr);
  v.SetOffScreenPaint(true);
  v.SetBounds(0, 0, 200, 150);
  Fill24(*v.KQBitmap(), 60, 40, RGB(255, 255, 255));
  v.SetZoom(200);
  v.Update();
  v.rects.clear();
  TPictrelProc* proc = v.Proc();
  proc->PaintPenMarker(20, 10, 6, static_cast<TColor>(0xFF), static_cast<TColor>(0xFFFFFF), 0);
  ASSERT_EQ(v.rects.size(), 1u);
  const int32_t sx = v.XBmp2Scr(20), sy = v.YBmp2Scr(10), e = 8;  // (6 div 2 + 1) x 2
  EXPECT_EQ(v.rects[0], (TRect{sx - e, sy - e, sx + e + 1, sy + e + 1}));
  EXPECT_TRUE(Same(v.KQBitmap()->GetPixelRGB24(20, 10), RGB(255, 0, 0)));
  EXPECT_FALSE(proc->CanUndo());
  // Outside the image: nothing, not even a repaint.
  proc->PaintPenMarker(60, 10, 6, static_cast<TColor>(0xFF), static_cast<TColor>(0xFFFFFF), 0);
  EXPECT_EQ(v.rects.size(), 1u);
}

// ---------------------------------------------------------------- chroma key of a selection

TEST(ViewerDrawing, ChromaKeyOfSelection) {
  auto v = viewertest::Offscreen(200, 150, 60, 40);
  TKQBitmap* b = v->KQBitmap();
  Fill24(*b, 60, 40, RGB(0, 0, 255));
  for (int32_t y = 10; y < 20; ++y)
    for (int32_t x = 30; x < 50; ++x) b->SetPixelRGB24(x, y, RGB(0, 200, 0));
  v->SetSelectionBase(kqsbBitmap);
  v->Select(30, 10, 49, 19);
  ASSERT_TRUE(v->Selected());
  TPictrelProc* proc = v->Proc();
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  double tol = -1;
  EXPECT_TRUE(Same(proc->GuessChromaKeyColor(tol), RGB(0, 200, 0)));
  EXPECT_EQ(tol, 0);
  EXPECT_EQ(finished, 1);
  // A kq1g image refused without conversion: black and 210.
  b->Allocate(60, 40, kq1g);
  v->Update();
  v->Select(30, 10, 49, 19);
  proc->SetAutoConvertFormat(false);
  const TRGB key = proc->GuessChromaKeyColor(tol);
  EXPECT_TRUE(Same(key, RGB(0, 0, 0)));
  EXPECT_EQ(tol, 210);
  EXPECT_EQ(finished, 1);
}
