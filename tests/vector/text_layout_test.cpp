// Layout and painting of formatted text, in DejaVu Sans Mono (one advance A
// for every character) with every line 20 pixels tall, so that positions are
// worked out by hand: a control of width W has the text area AW = W - 2 from
// x = 1, and a character fits while its right edge + 2 stays below AW.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kq_canvas.h"
#include "platform/canvas.h"
#include "platform/caret.h"
#include "text_control_fixture.h"

namespace {

constexpr int32_t kLine = 20;

// Every character justified, on a yellow background.
void JustifiedOnYellow(TKQTextControl* c) {
  c->SetDefaultAlign(kqjJustify);
  c->DefaultFontBrush()->Color = clYellow;
  c->TextFormat().clear();
  c->TextFormatRef().clear();
  c->Init();
}

class TextLayout : public TextControlTest {
 protected:
  void SetUp() override {
    TextControlTest::SetUp();
    TCanvas c;
    c.Font()->Name = "DejaVu Sans Mono";
    c.Font()->SetHeight(-16);
    A = c.TextWidth("x");
    ASSERT_GT(A, 3);
    for (const char* s : {"i", "W", " ", "\u00e9"}) ASSERT_EQ(c.TextWidth(s), A) << s;
  }

  // A control W x H with the text, laid out by a paint.
  TKQTextControl* Laid(int32_t W, int32_t H, const std::u16string& text,
                       void (*prepare)(TKQTextControl*) = nullptr) {
    TKQTextControl* t = NewControl({0, 0, W, H});
    t->SetGlobalFixedHeight(kLine);
    t->SetWriteFormattedString(true);
    t->SetText(text);
    t->Init();
    if (prepare) prepare(t);
    KQTestHost::ProcessPaints();
    return t;
  }
  // Ten characters fit on a line of this width.
  int32_t TenWide() const { return 10 * A + 5; }

  void ExpectPositions(TKQTextControl* t, const std::vector<int32_t>& xs,
                       const std::vector<int32_t>& ys, const char* what) {
    for (size_t i = 0; i < xs.size(); ++i) {
      EXPECT_EQ(t->PosX(static_cast<int32_t>(i)), xs[i]) << what << " x of " << i;
      EXPECT_EQ(t->PosY(static_cast<int32_t>(i)), ys[i]) << what << " y of " << i;
    }
  }

  int32_t A = 0;
};

TEST_F(TextLayout, LinesBreakAfterTheLastSpaceOrCutALongWord) {
  struct Case {
    const char* name;
    std::u16string text;
    int32_t secondLineStart;
    std::u16string formatted;
  };
  const Case cases[] = {
      {"wrap after the space", u"aaaa bbbb cccc", 10, u"aaaa bbbb \ncccc\n"},
      {"wrap inside a long word", u"abcdefghijklmn", 10, u"abcdefghij\nklmn\n"},
      {"an earlier space", u"aa bbbbbbbbbbb", 3, u"aa \nbbbbbbbbbb\nb\n"},
      {"a line feed ends its line", u"ab\ncd", 3, u"ab\ncd\n"},
  };
  for (const Case& c : cases) {
    TKQTextControl* t = Laid(TenWide(), 100, c.text);
    std::vector<int32_t> xs, ys;
    for (int32_t i = 0; i < c.secondLineStart; ++i) {
      xs.push_back(1 + i * A);
      ys.push_back(1);
    }
    xs.push_back(1);
    ys.push_back(1 + kLine);
    ExpectPositions(t, xs, ys, c.name);
    EXPECT_EQ(t->FormattedString(), c.formatted) << c.name;
  }
}

TEST_F(TextLayout, TooNarrowForOneCharacterStopsTheLayout) {
  TKQTextControl* t = Laid(A + 3, 100, u"ab");
  EXPECT_EQ(t->FormattedString(), u"");
  EXPECT_EQ(t->PosX(1), -1);
}

TEST_F(TextLayout, AlignmentOffsetsOfEachLine) {
  struct Case {
    const char* name;
    uint16_t key;           // with Ctrl
    int32_t first, second;  // left edges of "abc" and "de"
  };
  // AW = 10A + 3; "abc" ends at 1 + 3A, "de" at 1 + 2A; the offset is AW - end - 1.
  const int32_t aw = 10 * A + 3;
  const Case cases[] = {
      {"left", 'L', 1, 1},
      {"right", 'R', aw - (1 + 3 * A) - 1 + 1, aw - (1 + 2 * A) - 1 + 1},
      {"centre", 'E', (aw - (1 + 3 * A) - 1) / 2 + 1, (aw - (1 + 2 * A) - 1) / 2 + 1},
  };
  for (const Case& c : cases) {
    TKQTextControl* t = Laid(TenWide(), 100, u"abc\nde");
    t->SetFocus();
    KQTestHost::KeyPress(t, VK_HOME, kCtrl);
    KQTestHost::KeyPress(t, c.key, kCtrl);
    KQTestHost::KeyPress(t, VK_END, kCtrl);
    KQTestHost::KeyPress(t, c.key, kCtrl);
    KQTestHost::ProcessPaints();
    EXPECT_EQ(t->PosX(0), c.first) << c.name;
    EXPECT_EQ(t->PosX(2), c.first + 2 * A) << c.name;
    EXPECT_EQ(t->PosX(4), c.second) << c.name;
    EXPECT_EQ(t->PosX(5), c.second + A) << c.name;
    // The caret after the text follows the last line.
    EXPECT_EQ(t->CaretX(), c.second + 2 * A) << c.name;
    EXPECT_EQ(t->CaretY(), 1 + kLine) << c.name;
  }
}

TEST_F(TextLayout, JustifiedLinesStretchButNotTheLastWithAContinuousBackground) {
  TKQTextControl* t = Laid(TenWide(), 100, u"aaaa bbbb cccc", JustifiedOnYellow);
  // The first line's last shown character is "b" at 8: stretch = AW / (its right edge + 1).
  const double stretch = double(10 * A + 3) / (1 + 8 * A + A + 1);
  ASSERT_GT(stretch, 1.0);
  for (int32_t j = 0; j < 10; ++j)
    EXPECT_EQ(t->PosX(j), 1 + static_cast<int32_t>(j * A * stretch)) << j;
  for (int32_t j = 10; j < 14; ++j) EXPECT_EQ(t->PosX(j), 1 + (j - 10) * A) << j;

  // No pixel of the control's white shows between the stretched characters.
  TBitmap* b = t->BackBuffer();
  const int32_t y = 1 + kLine - 2;  // just above the baseline
  const uint8_t* row = b->ScanLine(y);
  const int32_t right = t->PosX(8) + A;
  for (int32_t x = 1; x < right; ++x) {
    const uint8_t* p = row + 3 * x;
    EXPECT_FALSE(p[0] == 255 && p[1] == 255 && p[2] == 255) << "white at " << x;
  }
}

TEST_F(TextLayout, MarginsMoveAndNarrowTheTextArea) {
  // 10 % of 200 on each side: from x = 21, within 158 pixels; 10 % of 100 from y = 11.
  TKQTextControl* t = Laid(200, 100, std::u16string(30, u'x'), [](TKQTextControl* c) {
    c->SetMarginLeft(10);
    c->SetMarginRight(10);
    c->SetMarginTop(10);
    c->SetMarginBottom(10);
  });
  const int32_t perLine = 155 / A;  // the last fits while (n + 1) A + 2 < 158
  EXPECT_EQ(t->PosX(0), 21);
  EXPECT_EQ(t->PosY(0), 11);
  EXPECT_EQ(t->PosX(perLine - 1), 21 + (perLine - 1) * A);
  EXPECT_EQ(t->PosY(perLine - 1), 11);
  EXPECT_EQ(t->PosX(perLine), 21);
  EXPECT_EQ(t->PosY(perLine), 11 + kLine);
}

TEST_F(TextLayout, CaretPositions) {
  struct Case {
    const char* name;
    std::u16string text;
    int moves;  // Right presses from the start
    int32_t x, y;
  };
  const Case cases[] = {
      {"empty text", u"", 0, 1, 1},
      {"at the start", u"abc", 0, 1, 1},
      {"inside", u"abc", 2, 1 + 2 * A, 1},
      {"after the text", u"abc", 3, 1 + 3 * A, 1},
      {"before a line feed", u"ab\ncd", 2, 1 + 2 * A, 1},
      {"after a line feed", u"ab\ncd", 3, 1, 1 + kLine},
      {"after a final line feed", u"ab\n", 3, 1, 1 + kLine},
      {"a text that starts with a line feed", u"\nab", 0, 1, 1},
      {"on a wrapped line", u"aaaa bbbb cccc", 12, 1 + 2 * A, 1 + kLine},
  };
  for (const Case& c : cases) {
    TKQTextControl* t = Laid(TenWide(), 100, c.text);
    t->SetFocus();
    for (int i = 0; i < c.moves; ++i) KQTestHost::KeyPress(t, VK_RIGHT);
    KQTestHost::ProcessPaints();
    EXPECT_EQ(t->CaretX(), c.x) << c.name;
    EXPECT_EQ(t->CaretY(), c.y) << c.name;
    EXPECT_EQ(t->CaretH(), kLine) << c.name;
    EXPECT_EQ(t->PosX(t->InsertPos()), c.x) << c.name;
    // The system caret shows there.
    EXPECT_EQ(KQCaretState().Owner, t->Handle()) << c.name;
    EXPECT_EQ(KQCaretState().X, c.x) << c.name;
    EXPECT_EQ(KQCaretState().Height, kLine) << c.name;
  }
}

TEST_F(TextLayout, FormattedStringHoldsTheLinesThatFit) {
  // Baselines at 21, 41, 61: with H = 50 the area ends at 49, so two lines show.
  TKQTextControl* t = Laid(TenWide(), 50, u"ab\ncd\nef");
  EXPECT_EQ(t->FormattedString(), u"ab\ncd\n");
}

TEST_F(TextLayout, AutoSizeGrowsTheControlLineByLine) {
  // Each paint that finds a baseline below the area (H - 1) makes room for that line and
  // paints again: 30 -> 41 + 20 -> 61 + 20.
  TKQTextControl* t = Laid(TenWide(), 30, u"ab\ncd\nef", [](TKQTextControl* c) {
    c->SetAutoSize(true);
    c->SetWriteFormattedString(false);  // it would end the layout at the first hidden line
  });
  for (int i = 0; i < 4; ++i) KQTestHost::ProcessPaints();
  EXPECT_EQ(t->Height(), 81);
  EXPECT_EQ(t->PosY(6), 1 + 2 * kLine);
}

TEST_F(TextLayout, ZoomTwoDoublesEveryPositionAndTheGlyphs) {
  const std::u16string text = u"HHHH HHHH\nHH";
  TKQTextControl* one = Laid(TenWide(), 80, text);
  TKQTextControl* two = Laid(2 * TenWide(), 160, text, [](TKQTextControl* c) { c->SetZoom(2); });
  for (int32_t i = 0; i <= static_cast<int32_t>(text.size()); ++i) {
    if (one->PosX(i) < 0) continue;
    EXPECT_EQ(two->PosX(i), 2 * one->PosX(i)) << i;
    EXPECT_EQ(two->PosY(i), 2 * one->PosY(i)) << i;
  }
  EXPECT_EQ(two->CaretX(), 2 * one->CaretX());
  EXPECT_EQ(two->CaretY(), 2 * one->CaretY());
  EXPECT_EQ(two->CaretH(), 2 * one->CaretH());

  // Rows with ink in the first line: twice as many when zoomed.
  auto inkRows = [](TBitmap* b, int32_t from, int32_t to) {
    int rows = 0;
    for (int32_t y = from; y < to; ++y) {
      const uint8_t* r = b->ScanLine(y);
      for (int32_t x = 0; x < b->Width(); ++x)
        if (r[3 * x] < 128) {
          ++rows;
          break;
        }
    }
    return rows;
  };
  const int h1 = inkRows(one->BackBuffer(), 1, 1 + kLine + 4);
  const int h2 = inkRows(two->BackBuffer(), 2, 2 + 2 * (kLine + 4));
  EXPECT_GT(h1, 5);
  EXPECT_NEAR(h2, 2 * h1, 2);
}

TEST_F(TextLayout, ZoomedJustifiedGapsDrawEveryColumn) {
  // "ab " then a word that does not fit: the first line stretches about five times, so its
  // gaps take many more draws than ten a character.
  const std::u16string text = u"ab cccccccccccc";
  TKQTextControl* one = Laid(TenWide(), 80, text, JustifiedOnYellow);
  TKQTextControl* two = Laid(2 * TenWide(), 160, text, [](TKQTextControl* c) {
    c->SetZoom(2);
    JustifiedOnYellow(c);
  });
  ASSERT_GT(one->PosX(1), 1 + 3 * A);  // stretched
  EXPECT_EQ(two->PosX(1), 2 * one->PosX(1));
  // The background runs unbroken from "a" to the end of "b".
  const int32_t y = 2 * (1 + kLine) - 3;
  const uint8_t* row = two->BackBuffer()->ScanLine(y);
  for (int32_t x = 2; x < two->PosX(1) + 2 * A; ++x) {
    const uint8_t* p = row + 3 * x;
    EXPECT_FALSE(p[0] == 255 && p[1] == 255 && p[2] == 255) << "white at " << x;
  }
}

TEST_F(TextLayout, WidthOrHeightOneDrawsNothing) {
  struct Case {
    int32_t w, h;
  };
  for (const Case& c : {Case{1, 50}, Case{50, 1}, Case{0, 0}, Case{-5, 40}}) {
    TKQTextControl* t = NewControl({0, 0, 10, 10});
    t->SetVisible(false);
    t->SetText(u"abc");
    t->Init();
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(60, 60);
    TCanvas canvas(&b);
    canvas.Brush()->Color = clBlue;
    canvas.FillRect({0, 0, 60, 60});
    std::vector<uint8_t> before(b.ScanLine(0), b.ScanLine(0) + 60 * 3);
    {
      TKQCanvas kq(&canvas, false, true, &b);
      t->PaintTo(kq, 5, 5, c.w, c.h);
    }
    for (int32_t y = 0; y < 60; ++y)
      EXPECT_EQ(std::vector<uint8_t>(b.ScanLine(y), b.ScanLine(y) + 60 * 3), before)
          << c.w << "x" << c.h << " row " << y;
    EXPECT_EQ(t->PosX(0), -1);
    EXPECT_EQ(t->PosX(3), -1);
  }
}

TEST_F(TextLayout, ClearBackgroundsShowTheUnderBufferWhereNoGlyphIs) {
  // The picture behind the control, of distinct colours.
  TBitmap under;
  under.SetPixelFormat(pf24bit);
  under.SetSize(200, 120);
  for (int32_t y = 0; y < 120; ++y) {
    uint8_t* r = under.ScanLine(y);
    for (int32_t x = 0; x < 200; ++x) {
      r[3 * x] = static_cast<uint8_t>(x * 3);
      r[3 * x + 1] = static_cast<uint8_t>(y * 5);
      r[3 * x + 2] = static_cast<uint8_t>(200 + (x + y) % 50);
    }
  }
  TKQTextControl* t = NewControl({30, 20, 30 + TenWide(), 20 + 60});
  t->Brush()->Style = bsClear;
  t->BorderPen()->Style = psClear;
  t->DefaultFontBrush()->Style = bsClear;
  t->SetGlobalFixedHeight(kLine);
  t->SetUnderBuffer(&under);
  t->SetText(u"Ab");
  t->Init();
  KQTestHost::ProcessPaints();
  TBitmap* back = t->BackBuffer();
  ASSERT_EQ(back->Width(), TenWide());
  int glyph = 0, shown = 0;
  for (int32_t y = 0; y < back->Height(); ++y) {
    const uint8_t* b = back->ScanLine(y);
    const uint8_t* u = under.ScanLine(y + 20) + 3 * 30;
    for (int32_t x = 0; x < back->Width(); ++x) {
      const bool same =
          b[3 * x] == u[3 * x] && b[3 * x + 1] == u[3 * x + 1] && b[3 * x + 2] == u[3 * x + 2];
      const bool inCells = x >= 1 && x < 1 + 2 * A && y < 1 + kLine + 6;
      if (!inCells) {
        EXPECT_TRUE(same) << "background at " << x << "," << y;
      } else {
        (same ? shown : glyph)++;
      }
    }
  }
  EXPECT_GT(glyph, 10);
  EXPECT_GT(shown, glyph);  // between the strokes the picture shows
}

}  // namespace
