// What a text editor needs of the platform: the caret, typed characters as
// UTF-16 units, text alignment and metrics of the canvas, Unicode
// text on the clipboard, and the edit box's undo and flat border.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas_test_util.h"
#include "memory_form_fixture.h"
#include "platform/canvas.h"
#include "platform/caret.h"
#include "platform/clipboard.h"
#include "platform/edit.h"
#include "platform/host_memory.h"

namespace {

class TextInput : public TMemoryFormTest {
 protected:
  void BeforeShow() override { container = form; }
};

// ---------------------------------------------------------------- caret

TEST_F(TextInput, CaretBelongsToOneWindowAndGoesWithIt) {
  auto* a = Add<TEdit>({10, 10, 110, 31});
  auto* b = Add<TEdit>({10, 40, 110, 61});
  EXPECT_FALSE(SetCaretPos(1, 1));  // none yet
  EXPECT_FALSE(CreateCaret(0, 1, 10));
  ASSERT_TRUE(CreateCaret(a->Handle(), 0, 14));
  EXPECT_EQ(KQCaretState().Owner, a->Handle());
  EXPECT_EQ(KQCaretState().Width, 1);  // at least one pixel
  EXPECT_FALSE(KQCaretState().Visible());
  EXPECT_TRUE(SetCaretPos(5, 6));
  EXPECT_FALSE(ShowCaret(b->Handle()));  // not its caret
  EXPECT_TRUE(ShowCaret(a->Handle()));
  EXPECT_TRUE(KQCaretState().Visible());
  EXPECT_EQ(KQCaretState().X, 5);
  EXPECT_EQ(KQCaretState().Y, 6);
  EXPECT_EQ(KQCaretState().Height, 14);
  EXPECT_TRUE(HideCaret(a->Handle()));
  EXPECT_FALSE(KQCaretState().Visible());

  // A second window's caret replaces the first's.
  ASSERT_TRUE(CreateCaret(b->Handle(), 2, 8));
  EXPECT_EQ(KQCaretState().Owner, b->Handle());
  EXPECT_EQ(KQCaretState().X, 0);
  EXPECT_TRUE(DestroyCaret());
  EXPECT_FALSE(DestroyCaret());

  ASSERT_TRUE(CreateCaret(b->Handle(), 1, 8));
  delete b;
  EXPECT_EQ(KQCaretState().Owner, 0u);
}

// ---------------------------------------------------------------- typed characters

TEST_F(TextInput, EditBoxTypesUtf16UnitsAsUtf8) {
  auto* edit = Add<TEdit>({10, 10, 210, 31});
  edit->SetFocus();
  std::vector<char16_t> seen;
  edit->OnKeyPress = [&](TObject*, char& k) { seen.push_back(static_cast<unsigned char>(k)); };
  EXPECT_TRUE(KQTestHost::KeyPress(edit, 'A', {}, u'a'));
  EXPECT_TRUE(KQTestHost::KeyPress(edit, 'E', {}, u'\u00e9'));
  EXPECT_TRUE(KQTestHost::KeyPress(edit, 'E', {}, u'\u20ac'));
  // A character outside the basic plane comes as two units.
  EXPECT_TRUE(KQTestHost::KeyPress(edit, 'G', {}, u'\xD83D'));
  EXPECT_TRUE(KQTestHost::Char(edit, u'\xDE00'));
  // A low half without its high half is no character.
  EXPECT_TRUE(KQTestHost::Char(edit, u'\xDE00'));
  EXPECT_EQ(edit->Text(), "a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(edit->SelStart(), 4);
  // The 8-bit key-press event still sees the ASCII characters only.
  EXPECT_EQ(seen, std::vector<char16_t>{u'a'});
}

// ---------------------------------------------------------------- edit box extras

TEST_F(TextInput, EditBoxUndoesTheLastUserChangeOneStep) {
  auto* edit = Add<TEdit>({10, 10, 210, 31});
  edit->SetText("abc");
  edit->SetFocus();
  EXPECT_FALSE(edit->CanUndo());
  EXPECT_EQ(edit->Perform(WM_UNDO, 0, 0), 0);
  edit->SetSelStart(3);
  KQTestHost::KeyPress(edit, 'D', {}, u'd');
  KQTestHost::KeyPress(edit, 'E', {}, u'e');
  EXPECT_EQ(edit->Text(), "abcde");
  ASSERT_TRUE(edit->CanUndo());
  EXPECT_EQ(edit->Perform(WM_UNDO, 0, 0), 1);
  EXPECT_EQ(edit->Text(), "abcd");
  EXPECT_EQ(edit->SelStart(), 4);
  // Undo undoes itself.
  KQTestHost::KeyPress(edit, 'Z', {ssCtrl});
  EXPECT_EQ(edit->Text(), "abcde");
  // The program's change forgets the step.
  edit->SetText("x");
  EXPECT_FALSE(edit->CanUndo());
  edit->Perform(WM_UNDO, 0, 0);
  EXPECT_EQ(edit->Text(), "x");
}

TEST_F(TextInput, EditBoxClipboardMessagesAndMaxLength) {
  auto* edit = Add<TEdit>({10, 10, 210, 31});
  edit->SetText("hello");
  edit->SetFocus();
  edit->SelectAll();
  edit->Perform(WM_CUT, 0, 0);
  EXPECT_EQ(edit->Text(), "");
  edit->SetMaxLength(3);
  edit->Perform(WM_PASTE, 0, 0);
  EXPECT_EQ(edit->Text(), "hel");
  edit->SelectAll();
  edit->Perform(WM_COPY, 0, 0);
  std::vector<uint8_t> text;
  ASSERT_TRUE(GetClipboardData(CF_TEXT, text));
  EXPECT_EQ(std::string(text.begin(), text.end()), "hel");
}

TEST_F(TextInput, EditBoxBorderFlatWithoutCtl3D) {
  auto* edit = Add<TEdit>({10, 10, 110, 31});
  EXPECT_EQ(edit->BorderWidth(), 2);
  edit->SetCtl3D(false);
  EXPECT_EQ(edit->BorderWidth(), 1);
  EXPECT_EQ(edit->ClientWidth(), 98);
  edit->SetCtl3D(true);
  EXPECT_EQ(edit->BorderWidth(), 2);
}

// ---------------------------------------------------------------- canvas text

TTextMetric MetricsOf(TCanvas& c) {
  TTextMetric m;
  EXPECT_TRUE(c.GetTextMetrics(m));
  return m;
}

TEST(CanvasTextMetrics, CellIsAscentPlusDescentAndLeadingIsOverTheEm) {
  TCanvas c;
  c.Font()->Name = "DejaVu Sans Mono";
  for (int32_t height : {-16, -20, -32}) {  // whole points at 96 dpi
    c.Font()->SetHeight(height);
    const TTextMetric m = MetricsOf(c);
    EXPECT_EQ(m.tmHeight, m.tmAscent + m.tmDescent) << height;
    EXPECT_EQ(m.tmHeight, c.TextHeight("x")) << height;
    EXPECT_EQ(m.tmInternalLeading, m.tmHeight + height) << height;  // the em is -height
    EXPECT_GT(m.tmDescent, 0) << height;
    EXPECT_EQ(m.tmAveCharWidth, c.TextWidth("x")) << height;  // one advance for all
  }
  // A positive height asks for the cell.
  c.Font()->SetHeight(24);
  EXPECT_NEAR(MetricsOf(c).tmHeight, 24, 1);
}

TEST(CanvasTextAlign, ReferencePointMovesTheCell) {
  struct Case {
    const char* name;
    uint32_t align;
    // Where the TA_LEFT | TA_TOP cell goes, from the width w, ascent a and height h.
    int32_t dx_w2, dx_w, dy_a, dy_h;
  };
  const Case cases[] = {
      {"baseline", TA_BASELINE, 0, 0, 1, 0},
      {"centre", TA_CENTER, 1, 0, 0, 0},
      {"right", TA_RIGHT, 0, 1, 0, 0},
      {"bottom", TA_BOTTOM, 0, 0, 0, 1},
      {"centre on the baseline", TA_CENTER | TA_BASELINE, 1, 0, 1, 0},
  };
  const std::string text = "Agj";
  for (const Case& k : cases) {
    auto a = MakeBitmap24(120, 60, std::vector<uint8_t>(120 * 60, 255));
    auto b = MakeBitmap24(120, 60, std::vector<uint8_t>(120 * 60, 255));
    TCanvas ca(a.get()), cb(b.get());
    for (TCanvas* c : {&ca, &cb}) {
      c->Font()->Name = "DejaVu Sans Mono";
      c->Font()->SetHeight(-16);
      c->Font()->Color = clBlack;
      c->Brush()->Style = bsClear;
    }
    const TTextMetric m = MetricsOf(ca);
    const int32_t w = ca.TextWidth(text);
    EXPECT_EQ(cb.SetTextAlign(k.align), TA_LEFT | TA_TOP);
    EXPECT_EQ(cb.TextAlign(), k.align);
    const int32_t x = 60, y = 40;
    ca.TextOut(x - k.dx_w2 * (w / 2) - k.dx_w * w, y - k.dy_a * m.tmAscent - k.dy_h * m.tmHeight,
               text);
    cb.TextOut(x, y, text);
    EXPECT_EQ(Bytes(*a), Bytes(*b)) << k.name;
    EXPECT_NE(Bytes(*b), Bytes(*MakeBitmap24(120, 60, std::vector<uint8_t>(120 * 60, 255))))
        << k.name << ": nothing drawn";
  }
}

// ---------------------------------------------------------------- clipboard

TEST(ClipboardUnicodeText, TravelsAsPlainTextBothWays) {
  const std::u16string text = u"x\r\ny \u00e9\u20ac";
  std::vector<uint8_t> block;
  for (char16_t c : text) {
    block.push_back(static_cast<uint8_t>(c & 0xFF));
    block.push_back(static_cast<uint8_t>(c >> 8));
  }
  block.push_back(0);
  block.push_back(0);
  block.push_back('z');  // after the terminator: not text
  block.push_back(0);
  ASSERT_TRUE(KQOpenClipboard());
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, block));
  CloseClipboard();
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  std::vector<uint8_t> utf8, utf16;
  ASSERT_TRUE(GetClipboardData(CF_TEXT, utf8));
  EXPECT_EQ(std::string(utf8.begin(), utf8.end()), "x\r\ny \u00e9\u20ac");
  ASSERT_TRUE(GetClipboardData(CF_UNICODETEXT, utf16));
  block.resize(block.size() - 2);
  EXPECT_EQ(utf16, block);

  // Plain text placed by another program reads as UTF-16 too.
  ASSERT_TRUE(KQOpenClipboard());
  ASSERT_TRUE(EmptyClipboard());
  const std::string plain = "\u00e9";
  ASSERT_TRUE(SetClipboardData(CF_TEXT, std::vector<uint8_t>(plain.begin(), plain.end())));
  CloseClipboard();
  ASSERT_TRUE(GetClipboardData(CF_UNICODETEXT, utf16));
  EXPECT_EQ(utf16, (std::vector<uint8_t>{0xE9, 0, 0, 0}));
}

}  // namespace
