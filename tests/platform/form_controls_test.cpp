// The controls of dialog forms on the in-memory host: the edit box, the
// up-down, check boxes, glyph and speed buttons, the progress bar, images,
// hints and the tab order through all of them.

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTextLayout>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "memory_form_fixture.h"
#include "platform/application.h"
#include "platform/buttons.h"
#include "platform/caret.h"
#include "platform/clipboard.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/hints.h"
#include "platform/host_memory.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/up_down.h"
#include "platform_env.h"

namespace {

// Fixture for controls that sit directly on the form: container is set to the form before it is
// shown, and a test that wants another parent passes it to Add as the second argument.
class FormControls : public TMemoryFormTest {
 protected:
  void BeforeShow() override { container = form; }
};

// ---------------------------------------------------------------- edit box

struct Key {
  // One key press as KQTestHost::KeyPress takes it. ch is the character the key types, or 0 for
  // keys such as Home and Delete that type none, so shortcuts and editing keys can stand in the
  // same list as letters.
  uint16_t vk;
  TShiftState shift;
  char ch;
};
constexpr TShiftState kShift{ssShift};
constexpr TShiftState kCtrl{ssCtrl};

void Press(TEdit* e, const std::vector<Key>& keys) {
  for (const Key& k : keys) KQTestHost::KeyPress(e, k.vk, k.shift, k.ch);
}

// Turns text into the presses that would type it. 'a' becomes key 'A' without Shift and character
// 'a'; 'X' becomes key 'X' with Shift. Anything that is not a lower-case letter uses its own code
// as the key, and only capital letters carry Shift.
std::vector<Key> Chars(const std::string& s) {
  std::vector<Key> keys;
  for (char c : s) {
    const bool upper = c >= 'A' && c <= 'Z';
    const uint16_t vk = c >= 'a' && c <= 'z' ? static_cast<uint16_t>(c - 'a' + 'A') : c;
    keys.push_back({vk, upper ? kShift : TShiftState{}, c});
  }
  return keys;
}

// Starts each test with a focused box holding "hello world", the caret at 5 (between "hello" and
// the space) and changes at 0. The expected positions in the tests are counted from there.
class EditBox : public FormControls {
 protected:
  void SetUp() override {
    FormControls::SetUp();
    edit = Add<TEdit>({10, 10, 210, 31});
    edit->SetText("hello world");
    edit->SetFocus();
    edit->SetSelStart(5);
    // Attached after the first SetText, so that filling the box is not counted as a change.
    edit->OnChange = [this](TObject*) { ++changes; };
  }
  TEdit* edit = nullptr;
  int changes = 0;
};

// Runs each key sequence from the same start and compares text, selection and the number of
// OnChange calls. The count tells one edit from two: typing J over the selected "h" has to report
// once, not once for the removal and again for the insertion.
TEST_F(EditBox, KeysEditTheTextWithOneChangeEach) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string text;
    // selStart is the lower end of the selection whichever way it was made: Shift+Home from 5
    // gives start 0 and length 5. Shift+End then Shift+Left goes from 5 to 11 and back to 10, so
    // start 5 and length 5.
    int selStart, selLength, changes;
  };
  const Case cases[] = {
      {"typing inserts at the caret", Chars(",X"), "hello,X world", 7, 0, 2},
      {"backspace removes before the caret",
       {{VK_BACK, {}, 0}, {VK_BACK, {}, 0}},
       "hel world",
       3,
       0,
       2},
      {"delete removes after the caret", {{VK_DELETE, {}, 0}}, "helloworld", 5, 0, 1},
      {"home then delete", {{VK_HOME, {}, 0}, {VK_DELETE, {}, 0}}, "ello world", 0, 0, 1},
      {"end then backspace", {{VK_END, {}, 0}, {VK_BACK, {}, 0}}, "hello worl", 10, 0, 1},
      {"backspace at the start changes nothing",
       {{VK_HOME, {}, 0}, {VK_BACK, {}, 0}},
       "hello world",
       0,
       0,
       0},
      {"delete at the end changes nothing",
       {{VK_END, {}, 0}, {VK_DELETE, {}, 0}},
       "hello world",
       11,
       0,
       0},
      {"shift+right selects",
       {{VK_RIGHT, kShift, 0}, {VK_RIGHT, kShift, 0}},
       "hello world",
       5,
       2,
       0},
      {"shift+home selects back to the start", {{VK_HOME, kShift, 0}}, "hello world", 0, 5, 0},
      {"shift+end then shift+left shrinks",
       {{VK_END, kShift, 0}, {VK_LEFT, kShift, 0}},
       "hello world",
       5,
       5,
       0},
      {"left collapses a selection to its start",
       {{VK_END, kShift, 0}, {VK_LEFT, {}, 0}},
       "hello world",
       5,
       0,
       0},
      {"typing over a selection is one change",
       {{VK_HOME, {}, 0}, {VK_RIGHT, kShift, 0}, {'J', kShift, 'J'}},
       "Jello world",
       1,
       0,
       1},
      {"backspace removes the selection",
       {{VK_HOME, kShift, 0}, {VK_BACK, {}, 0}},
       " world",
       0,
       0,
       1},
      {"ctrl+right jumps a word, with shift it selects one",
       {{VK_RIGHT, kCtrl, 0}, {VK_RIGHT, kShift + kCtrl, 0}},
       "hello world",
       6,
       5,
       0},
      {"ctrl+a selects all", {{'A', kCtrl, 0}}, "hello world", 0, 11, 0},
      {"control characters type nothing",
       {{'Q', kCtrl, 17}, {VK_ESCAPE, {}, 27}},
       "hello world",
       5,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The selection of the case before has to be gone after these two calls. Ctrl+A leaves all 11
    // characters selected with the text unchanged, and the case after it expects a length of 0.
    edit->SetText("hello world");
    edit->SetSelStart(5);
    // Zeroed only after the reset, because SetText reports a change whenever the previous case
    // left a different text.
    changes = 0;
    Press(edit, c.keys);
    EXPECT_EQ(edit->Text(), c.text);
    EXPECT_EQ(edit->SelStart(), c.selStart);
    EXPECT_EQ(edit->SelLength(), c.selLength);
    EXPECT_EQ(changes, c.changes);
  }
}

TEST_F(EditBox, CopyAndPasteGoThroughThePlatformClipboard) {
  // "ell" selected, copied, pasted at the end.
  Press(edit, {{VK_HOME, {}, 0}, {VK_RIGHT, {}, 0}});
  // Home and Right left the caret at 1, so three steps with Shift select positions 1 to 4, which
  // is "ell".
  Press(edit, {{VK_RIGHT, kShift, 0}, {VK_RIGHT, kShift, 0}, {VK_RIGHT, kShift, 0}});
  EXPECT_EQ(edit->SelText(), "ell");
  Press(edit, {{'C', kCtrl, 0}});
  std::vector<uint8_t> data;
  ASSERT_TRUE(GetClipboardData(CF_TEXT, data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "ell");
  EXPECT_EQ(changes, 0);
  Press(edit, {{VK_END, {}, 0}, {'V', kCtrl, 0}});
  EXPECT_EQ(edit->Text(), "hello worldell");
  EXPECT_EQ(changes, 1);
  // Cut with Shift+Delete, paste back with Shift+Insert.
  Press(edit, {{VK_HOME, kShift, 0}, {VK_DELETE, kShift, 0}});
  // The caret stood behind the pasted text, so Shift+Home took the whole line. The cut is change 2
  // and the paste after it change 3, while the copy counted none.
  EXPECT_EQ(edit->Text(), "");
  Press(edit, {{VK_INSERT, kShift, 0}});
  EXPECT_EQ(edit->Text(), "hello worldell");
  EXPECT_EQ(changes, 3);
  // A pasted text keeps only its first line.
  ASSERT_TRUE(KQOpenClipboard());
  EmptyClipboard();
  const std::string two = "one\r\ntwo";
  SetClipboardData(CF_TEXT, std::vector<uint8_t>(two.begin(), two.end()));
  CloseClipboard();
  // Ctrl+A first, so the paste replaces everything and the result is the pasted line alone.
  Press(edit, {{'A', kCtrl, 0}, {'V', kCtrl, 0}});
  EXPECT_EQ(edit->Text(), "one");
}

// Sends a read-only box every kind of edit it knows here: typing, Backspace, Delete, paste, both
// cuts and an input method's commit. Moving and selecting go on working, and copying is checked
// last because it overwrites the clipboard.
TEST_F(EditBox, ReadOnlyRefusesEditsButMovesSelectsAndCopies) {
  edit->SetReadOnly(true);
  ASSERT_TRUE(KQOpenClipboard());
  EmptyClipboard();
  const std::string clip = "zzz";
  // A known clipboard text serves twice: a paste that got through would show as "zzz" in the box,
  // and the later copy is proved by "hello" taking its place.
  SetClipboardData(CF_TEXT, std::vector<uint8_t>(clip.begin(), clip.end()));
  CloseClipboard();
  Press(edit, Chars("abc"));
  Press(edit, {{VK_BACK, {}, 0}, {VK_DELETE, {}, 0}, {'V', kCtrl, 0}, {'X', kCtrl, 0}});
  // The refused keys left the caret at 5, so Shift+Home selects "hello". Shift+Delete is a cut and
  // leaves that selection standing, which the length of 5 below relies on.
  Press(edit, {{VK_HOME, kShift, 0}, {VK_DELETE, kShift, 0}});
  EXPECT_EQ(edit->Text(), "hello world");
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(edit->Modified());
  EXPECT_EQ(edit->SelLength(), 5);
  // An input method's commit neither replaces what it names nor moves the selection.
  const std::u16string commit = u"IME";
  const TKQImeCommit c{commit.data(), commit.size(), -2, 2};
  // The message carries only the address of c, and c only points into commit, so both have to live
  // until Perform returns.
  edit->Perform(CM_IMECOMMIT, 0, reinterpret_cast<intptr_t>(&c));
  EXPECT_EQ(edit->Text(), "hello world");
  EXPECT_EQ(edit->SelStart(), 0);
  EXPECT_EQ(edit->SelLength(), 5);
  EXPECT_EQ(changes, 0);
  Press(edit, {{'C', kCtrl, 0}});
  std::vector<uint8_t> data;
  ASSERT_TRUE(GetClipboardData(CF_TEXT, data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "hello");
  // The program still writes.
  edit->SetText("set");
  EXPECT_EQ(changes, 1);
}

// Writes by the program report through OnChange when the text really differs, but do not set
// Modified; only the typed "a" does. Replacing an empty selection with an empty text is no change
// either, so the count stays at 2 there.
TEST_F(EditBox, ProgramWritesFireOnChangeOnlyForRealChanges) {
  edit->SetText("hello world");
  EXPECT_EQ(changes, 0);
  edit->SetText("other");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(edit->SelStart(), 0);
  EXPECT_FALSE(edit->Modified());
  edit->SetSelStart(5);
  edit->SetSelText("!");
  EXPECT_EQ(edit->Text(), "other!");
  EXPECT_EQ(changes, 2);
  edit->SetSelText("");
  EXPECT_EQ(changes, 2);
  edit->SelectAll();
  edit->ClearSelection();
  EXPECT_EQ(edit->Text(), "");
  EXPECT_EQ(changes, 3);
  Press(edit, Chars("a"));
  EXPECT_TRUE(edit->Modified());

  // The base class's caption writes the text as SetText does: what the box measured of the text
  // before goes with it.
  const std::string before = "iiiiiiiiii iiiiiiiiii iiiiiiiiii iiiiiiiiii iiii";
  const std::string after = "WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW";
  edit->SetText(before);
  Press(edit, {{VK_END, {}, 0}});
  // Measured before the caption is written, so the box holds measurements of the old text that
  // could wrongly survive.
  const int32_t narrow = edit->TextWidth();
  changes = 0;
  // The qualified name calls the base class's version directly, even if TEdit overrides it. This
  // is the path a caller working only with the base class would take.
  edit->TStdControl::SetCaption(after);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(edit->SelStart(), 0);
  EXPECT_FALSE(edit->CanUndo());
  // A box that never held another text gives the width to compare with, free of any earlier
  // measurement.
  auto* fresh = Add<TEdit>({10, 40, 210, 61});
  fresh->SetText(after);
  EXPECT_EQ(edit->TextWidth(), fresh->TextWidth());
  EXPECT_GT(edit->TextWidth(), narrow);
  Press(edit, {{VK_END, {}, 0}, {VK_BACK, {}, 0}});
  EXPECT_EQ(edit->Text(), after.substr(0, after.size() - 1));
}

// Right-to-left words among left-to-right ones and digits, and letters with their marks: the
// caret's places, its steps, Backspace and Delete by cluster, clicks and the drawn order are
// those of Qt's own layout of the whole line, also where the box lays a long text out in pieces.
TEST_F(EditBox, MixedDirectionsAndMarksAreLaidOutAsTheWholeLine) {
  const char* cases[] = {
      "abc \u05e9\u05dc\u05d5\u05dd 123 def",
      "\u0645\u0631\u062d\u0628\u0627 world 42 \u0628\u0643",
      "e\u0301t\u00e9 \u0e01\u0e33\u0e19 o\u0308\u0304 x",
      // Longer than a piece, with Hebrew, Arabic and digits on both sides of where pieces end.
      "the quick brown fox jumps over a dog \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd "
      "2024 and then some more latin words to go on with \u0627\u0644\u0633\u0644\u0627\u0645 "
      "\u0639\u0644\u064a\u0643\u0645 12 again in latin and \u05d0\u05d1 a final e\u0301 word",
  };
  auto* other = Add<TEdit>({10, 40, 210, 61});
  // Wide enough for the longest case without scrolling, so a caret position in the box is the
  // layout's position plus the left margin of 2.
  edit->SetBounds(10, 10, 1400, 31);
  TFont font;
  font.Assign(edit->Font());
  font.Name = "DejaVu Sans";
  font.Size = 10;
  font.Color = clBlack;
  edit->SetFont(font);
  QFont qfont(QStringLiteral("DejaVu Sans"));
  // 10 * 96 / 72 is 13.33, taken as 13 whole pixels. With another size every comparison of places
  // and pixels below would be off.
  qfont.setPixelSize(13);  // 10 points at 96 dots per inch
  qfont.setStyleStrategy(QFont::PreferAntialias);
  // Builds the reference: the whole text as one unwrapped line with left-to-right as the base
  // direction. Without the fixed direction, a case that begins with Arabic would be laid out from
  // the right.
  auto layOut = [&](const QString& q) {
    auto l = std::make_unique<QTextLayout>(q, qfont);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    l->setTextOption(option);
    l->beginLayout();
    l->createLine();
    l->endLayout();
    return l;
  };
  // The box's pixels against Qt's drawing of the whole line, but for the caret's column.
  auto expectDrawnAs = [&](const QString& q, int caretX) {
    // Takes in all waiting paints first, since the comparison reads the screen image and not the
    // control's state.
    KQTestHost::ProcessPaints();
    const TBitmap* screen = KQTestHost::ScreenImage(edit);
    ASSERT_NE(screen, nullptr);
    const auto l = layOut(q);
    QImage want(edit->ClientWidth(), edit->ClientHeight(), QImage::Format_RGB32);
    want.fill(Qt::white);
    {
      QPainter painter(&want);
      painter.setPen(Qt::black);
      const QFontMetrics m(qfont);
      const int top = std::max((edit->ClientHeight() - (m.ascent() + m.descent())) / 2, 0);
      // QTextLayout draws from its top left corner, not from a baseline. Subtracting the line's
      // own ascent puts the baseline at top + m.ascent() even where a fallback font for Hebrew,
      // Arabic or Thai makes the line taller.
      l->draw(&painter, QPointF(2, top + m.ascent() - l->lineAt(0).ascent()));
    }
    int ink = 0, differ = 0;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) {
        // Leaves out the caret's column and one on either side. A caretX of -10 is more than 1
        // away from every x, so nothing is left out then.
        if (std::abs(x - caretX) <= 1) continue;
        // Text is black on white, so one channel is enough. Splitting it at 128 turns smoothed
        // edges into ink or paper, and small differences in shade do not count.
        const bool drawn = (PixelAt(screen, x, y) & 0xFF) < 128;
        const bool wanted = qBlue(want.pixel(x, y)) < 128;
        ink += wanted;
        differ += drawn != wanted;
      }
    EXPECT_GT(ink, 100);
    // Up to 2 percent of the ink may differ: 500 ink pixels allow 10. The check before it makes
    // sure there is enough ink for the limit to mean something; a blank line would otherwise match
    // a blank box.
    EXPECT_LE(differ, ink / 50) << "of " << ink;
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const QString q = QString::fromUtf8(text);
    const auto layout = layOut(q);
    const QTextLayout& ref = *layout;
    const QTextLine line = ref.lineAt(0);
    std::vector<int> stops{0};
    while (stops.back() < q.size()) stops.push_back(ref.nextCursorPosition(stops.back()));
    // Every character of the cases is one UTF-16 unit: positions count alike.
    edit->SetText(text);
    edit->SetFocus();
    for (int p : stops) {
      edit->SetSelStart(p);
      EXPECT_EQ(KQCaretState().X, 2 + std::lround(line.cursorToX(p))) << "at " << p;
    }
    edit->SetSelStart(0);
    std::vector<int> right{0};
    for (size_t i = 1; i < stops.size(); ++i) {
      Press(edit, {{VK_RIGHT, {}, 0}});
      right.push_back(edit->SelStart());
    }
    // Right walks in the order of the text, not of the screen: inside a Hebrew or Arabic word the
    // positions still rise while the caret moves to the left.
    EXPECT_EQ(right, stops);
    // The clicks run from left of the text, where x - 2 is negative, to a few pixels past its end,
    // so both ends are tested as well as each glyph between them.
    for (int x = 0; x < std::lround(line.horizontalAdvance()) + 6; x += 3) {
      KQTestHost::Click(edit, x, 5);
      EXPECT_EQ(edit->SelStart(), line.xToCursor(x - 2, QTextLine::CursorBetweenCharacters))
          << "click at " << x;
    }

    // The drawn line, unfocused (no caret).
    edit->SetSelStart(0);
    other->SetFocus();
    expectDrawnAs(q, -10);

    // Backspace and Delete take a whole cluster.
    edit->SetFocus();
    // From the end, Backspace has to go back to the previous caret stop, which may be more than
    // one UTF-16 unit away.
    Press(edit, {{VK_END, {}, 0}, {VK_BACK, {}, 0}});
    EXPECT_EQ(edit->Text(),
              q.left(ref.previousCursorPosition(static_cast<int>(q.size()))).toStdString());
    edit->SetText(text);
    Press(edit, {{VK_HOME, {}, 0}, {VK_DELETE, {}, 0}});
    // stops[1] is the end of the first cluster, so for a text starting with e and its accent both
    // units have to go.
    EXPECT_EQ(edit->Text(), q.mid(stops[1]).toStdString());

    // A letter typed in the middle paints again only what follows the pieces before it.
    const int middle = stops[stops.size() / 2] - stops[1];
    // Delete has just removed the first cluster, so a stop of the full text now lies stops[1]
    // units earlier; middle already allows for that.
    edit->SetSelStart(middle);
    // Paints everything now, so that the next paint covers only what typing marks as changed.
    // Anything wrongly left standing then shows as a difference from the whole line.
    KQTestHost::ProcessPaints();
    Press(edit, Chars("Z"));
    expectDrawnAs(q.mid(stops[1]).insert(middle, QLatin1Char('Z')), KQCaretState().X);
  }
}

// The limit counts characters, not bytes, and binds typing as well as pasting: what does not fit
// is dropped and the rest is kept.
TEST_F(EditBox, MaxLengthLimitsTypingAndPasting) {
  edit->SetText("");
  edit->SetMaxLength(4);
  Press(edit, Chars("abcdef"));
  EXPECT_EQ(edit->Text(), "abcd");
  // Over a selection there is room for what it frees.
  Press(edit, {{VK_LEFT, kShift, 0}, {VK_LEFT, kShift, 0}});
  ASSERT_TRUE(KQOpenClipboard());
  EmptyClipboard();
  const std::string clip = "xyz";
  SetClipboardData(CF_TEXT, std::vector<uint8_t>(clip.begin(), clip.end()));
  CloseClipboard();
  Press(edit, {{'V', kCtrl, 0}});
  // Selecting "cd" leaves "ab", so two of the four places are free and "xyz" is cut to "xy".
  EXPECT_EQ(edit->Text(), "abxy");
  // Multi-byte characters count as one and are never split.
  edit->SetText("\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(edit->SelLength(), 0);
  edit->SelectAll();
  // The text is five bytes long but three characters. Backspace then removes both bytes of the
  // last character, not one.
  EXPECT_EQ(edit->SelLength(), 3);
  Press(edit, {{VK_END, {}, 0}, {VK_BACK, {}, 0}});
  EXPECT_EQ(edit->Text(), "\xC3\xA9t");
}

// x = 1 lies before the first letter and x = 190 behind the last, so the expected positions 0 and
// 11 do not depend on the widths of the letters.
TEST_F(EditBox, MousePlacesTheCaretAndDragsASelection) {
  KQTestHost::Click(edit, 1, 5);
  EXPECT_EQ(edit->CaretPos(), 0);
  KQTestHost::Click(edit, 190, 5);
  EXPECT_EQ(edit->CaretPos(), 11);
  KQTestHost::MouseDown(edit, 1, 5);
  KQTestHost::MouseMove(edit, 190, 5);
  KQTestHost::MouseUp(edit, 190, 5);
  EXPECT_EQ(edit->SelLength(), 11);
  // A click places the caret, a shift-click selects up to it.
  KQTestHost::Click(edit, 190, 5);
  EXPECT_EQ(edit->SelLength(), 0);
  KQTestHost::Click(edit, 1, 5, mbLeft, kShift);
  EXPECT_EQ(edit->SelLength(), 11);
  // CaretPos is the end that moved. The anchor stays at 11 from the plain click, so the selection
  // runs backwards from there to 0.
  EXPECT_EQ(edit->CaretPos(), 0);
}

TEST_F(EditBox, FocusByKeyboardSelectsAllAndTheSelectionIsPainted) {
  auto* before = Add<TEdit>({10, 40, 210, 61});
  before->SetFocus();
  KQTestHost::KeyPress(before, VK_TAB);
  ASSERT_TRUE(edit->Focused());
  EXPECT_EQ(edit->SelLength(), 11);
  KQTestHost::ProcessPaints();
  const TBitmap* screen = KQTestHost::ScreenImage(edit);
  ASSERT_NE(screen, nullptr);
  const uint32_t hl = ColorToRGB(clHighlight);
  // ColorToRGB keeps red in the low byte, while PixelAt gives red in the high one, so the outer
  // bytes change places: 0x112233 becomes 0x332211.
  const uint32_t native = ((hl & 0xFF) << 16) | (hl & 0xFF00) | ((hl >> 16) & 0xFF);
  // The highlight behind the selected text: whole columns of it where no glyph runs.
  int highlighted = 0;
  for (int x = 0; x < screen->Width(); ++x) {
    bool column = false;
    for (int y = 0; y < screen->Height(); ++y) column = column || PixelAt(screen, x, y) == native;
    // Counts a column once if any of its pixels has the colour, so glyphs covering part of it do
    // not matter.
    highlighted += column;
  }
  EXPECT_GT(highlighted, 20);
}

// ---------------------------------------------------------------- up-down

TEST_F(FormControls, UpDownStepsWithinItsRange) {
  struct Case {
    const char* name;
    int32_t min, max, position, increment;
    bool wrap;
    TUDBtnType button;
    int32_t expected;
  };
  // 98 + 5 would be 103 and has to stop at 100. In the last case the sum of position and increment
  // does not fit in 32 bits, so a plain addition would wrap to a negative number before it could
  // be held to the maximum.
  const Case cases[] = {
      {"up", 0, 100, 5, 1, false, btNext, 6},
      {"down", 0, 100, 5, 1, false, btPrev, 4},
      {"at max stays at max", 0, 100, 100, 1, false, btNext, 100},
      {"at min stays at min", -10, 10, -10, 1, false, btPrev, -10},
      {"a large increment stops at max", 0, 100, 98, 5, false, btNext, 100},
      {"wrap goes round to min", 0, 100, 100, 1, true, btNext, 0},
      {"wrap goes round to max", 0, 100, 0, 1, true, btPrev, 100},
      {"no overflow at the ends of the integers", -10000, INT32_MAX, INT32_MAX - 1, INT32_MAX,
       false, btNext, INT32_MAX},
  };
  auto* ud = Add<TUpDown>({10, 10, 27, 31});
  std::vector<TUDBtnType> clicks;
  ud->OnClick = [&](TObject*, TUDBtnType b) { clicks.push_back(b); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ud->SetMin(c.min);
    ud->SetMax(c.max);
    // Set again once the new maximum is in place, so the range is the case's own even if the first
    // call met the maximum of the case before. The position follows last, when its range is right.
    ud->SetMin(c.min);
    ud->SetPosition(c.position);
    ud->SetIncrement(c.increment);
    ud->SetWrap(c.wrap);
    clicks.clear();
    ud->ClickButton(c.button);
    EXPECT_EQ(ud->Position(), c.expected);
    // The click is reported even where the position cannot move.
    EXPECT_EQ(clicks, std::vector<TUDBtnType>{c.button});
  }
}

// The upper half of the control steps up and the lower half down, and the arrow keys report the
// same clicks. Two steps each way bring the position back to 0.
TEST_F(FormControls, UpDownArrowsAnswerTheMouseAndTheKeys) {
  auto* ud = Add<TUpDown>({10, 10, 27, 31});
  std::vector<TUDBtnType> clicks;
  ud->OnClick = [&](TObject*, TUDBtnType b) { clicks.push_back(b); };
  KQTestHost::Click(ud, 8, 2);
  KQTestHost::Click(ud, 8, 18);
  ud->SetTabStop(true);
  ud->SetFocus();
  KQTestHost::KeyPress(ud, VK_UP);
  KQTestHost::KeyPress(ud, VK_DOWN);
  EXPECT_EQ(clicks, (std::vector<TUDBtnType>{btNext, btPrev, btNext, btPrev}));
  EXPECT_EQ(ud->Position(), 0);
  ud->SetArrowKeys(false);
  KQTestHost::KeyPress(ud, VK_UP);
  EXPECT_EQ(clicks.size(), 4u);
}

// The timer only gives the held button a chance to repeat; the frozen tick count decides whether
// it does. That makes the timing exact without real waiting.
TEST_F(FormControls, HeldArrowRepeatsOnTheTickCount) {
  auto* ud = Add<TUpDown>({10, 10, 27, 31});
  int clicks = 0;
  ud->OnClick = [&](TObject*, TUDBtnType) { ++clicks; };
  KQFreezeTickCount(1000);
  ASSERT_TRUE(KQTestHost::MouseDown(ud, 8, 2));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(ud->HeldButton(), btNext);
  const struct {
    uint32_t tick;
    int clicks;
  } steps[] = {{1399, 1}, {1400, 2}, {1450, 2}, {1500, 3}, {1600, 4}, {1650, 4}};
  // The press at 1000 clicks at once. The first repeat comes 400 ms later, so none at 1399 and one
  // at 1400, and the next ones follow every 100 ms: 1500 and 1600 count, 1450 and 1650 do not.
  for (const auto& s : steps) {
    KQFreezeTickCount(s.tick);
    ASSERT_TRUE(KQTestHost::FireTimer(ud, 1));
    EXPECT_EQ(clicks, s.clicks) << s.tick;
  }
  // Off the arrow it waits; back on it goes on.
  KQTestHost::MouseMove(ud, 8, 18);
  KQFreezeTickCount(2000);
  KQTestHost::FireTimer(ud, 1);
  EXPECT_EQ(clicks, 4);
  KQTestHost::MouseMove(ud, 8, 2);
  KQTestHost::FireTimer(ud, 1);
  EXPECT_EQ(clicks, 5);
  EXPECT_EQ(ud->Position(), 5);
  KQTestHost::MouseUp(ud, 8, 2);
  EXPECT_EQ(ud->HeldButton(), -1);
  // Releasing the button ends the timer, so there is nothing left to fire.
  EXPECT_FALSE(KQTestHost::FireTimer(ud, 1));
}

// ---------------------------------------------------------------- check box

TEST_F(FormControls, CheckBoxTogglesAndReportsEachChange) {
  auto* cb = Add<TCheckBox>({10, 10, 110, 27});
  cb->SetCaption("Lock preview");
  int clicks = 0;
  cb->OnClick = [&](TObject*) { ++clicks; };
  KQTestHost::Click(cb, 5, 5);
  EXPECT_TRUE(cb->Checked());
  EXPECT_TRUE(cb->Focused());
  KQTestHost::KeyPress(cb, VK_SPACE);
  EXPECT_FALSE(cb->Checked());
  EXPECT_EQ(clicks, 2);
  // The program's changes report as well, but only real ones.
  cb->SetChecked(true);
  cb->SetChecked(true);
  EXPECT_EQ(clicks, 3);
  cb->SetAllowGrayed(true);
  std::vector<TCheckBoxState> states;
  for (int i = 0; i < 3; ++i) {
    KQTestHost::Click(cb, 5, 5);
    states.push_back(cb->State());
  }
  // From checked the cycle goes to grayed, then unchecked, then back to checked, where the
  // disabled box below has to stay.
  EXPECT_EQ(states, (std::vector<TCheckBoxState>{cbGrayed, cbUnchecked, cbChecked}));
  cb->SetEnabled(false);
  EXPECT_FALSE(KQTestHost::Click(cb, 5, 5));
  EXPECT_TRUE(cb->Checked());
}

// ---------------------------------------------------------------- speed buttons

TEST_F(FormControls, SpeedButtonsOfAGroupStayDownOneAtATime) {
  auto* panel = Add<TPanel>({0, 0, 200, 40});
  std::vector<TSpeedButton*> b;
  std::vector<int> clicks(3, 0);
  for (int i = 0; i < 3; ++i) {
    b.push_back(Add<TSpeedButton>({5 + 25 * i, 5, 28 + 25 * i, 27}, panel));
    b[i]->SetGroupIndex(1);
    b[i]->OnClick = [&clicks, i](TObject*) { ++clicks[i]; };
  }
  auto downs = [&] {
    std::vector<bool> d;
    for (auto* s : b) d.push_back(s->Down());
    return d;
  };
  KQTestHost::Click(b[1], 5, 5);
  EXPECT_EQ(downs(), (std::vector<bool>{false, true, false}));
  // A click on the down button of a group that does not allow all up keeps it down.
  KQTestHost::Click(b[1], 5, 5);
  EXPECT_EQ(downs(), (std::vector<bool>{false, true, false}));
  // The second click changed nothing, yet it is reported, so handlers must not take a click for a
  // change of state.
  EXPECT_EQ(clicks, (std::vector<int>{0, 2, 0}));
  // The program's SetDown moves the group without clicks; it cannot lift the only down one.
  b[2]->SetDown(true);
  EXPECT_EQ(downs(), (std::vector<bool>{false, false, true}));
  b[2]->SetDown(false);
  EXPECT_TRUE(b[2]->Down());
  EXPECT_EQ(clicks, (std::vector<int>{0, 2, 0}));
  // With AllowAllUp a click lifts it.
  b[0]->SetAllowAllUp(true);
  KQTestHost::Click(b[2], 5, 5);
  EXPECT_EQ(downs(), (std::vector<bool>{false, false, false}));
  // Released outside: no click.
  KQTestHost::MouseDown(b[0], 5, 5);
  // The buttons are 23 pixels wide, so x = 100 is well outside while the press still belongs to
  // b[0].
  KQTestHost::MouseMove(b[0], 100, 5);
  KQTestHost::MouseUp(b[0], 100, 5);
  EXPECT_EQ(clicks[0], 0);
  EXPECT_FALSE(b[0]->Down());
  // Without a group a speed button never stays down and never takes the focus.
  auto* plain = Add<TSpeedButton>({100, 5, 123, 27}, panel);
  plain->SetDown(true);
  KQTestHost::Click(plain, 5, 5);
  EXPECT_FALSE(plain->Down());
  EXPECT_FALSE(plain->Focused());
}

// Compares the corner pixel before, during and after the mouse is over the button. The paints are
// processed for each reading, and the last one has to equal the first, so the edge is really wiped
// away again.
TEST_F(FormControls, FlatSpeedButtonShowsItsEdgeOnlyUnderTheMouse) {
  auto* s = Add<TSpeedButton>({10, 10, 33, 32});
  s->SetFlat(true);
  form->SetColor(clBtnFace);
  auto edgePixel = [&] {
    KQTestHost::ProcessPaints();
    return PixelAt(KQTestHost::ScreenImage(s), 0, 0);
  };
  const uint32_t flat = edgePixel();
  KQTestHost::MouseMove(s, 5, 5);
  EXPECT_TRUE(s->MouseInControl());
  EXPECT_NE(edgePixel(), flat);
  KQTestHost::MouseLeave(s);
  EXPECT_FALSE(s->MouseInControl());
  EXPECT_EQ(edgePixel(), flat);
}

// ---------------------------------------------------------------- glyphs

// A 16 x 16 glyph: a red square on magenta (the transparent colour of its bottom-left pixel).
void MakeGlyph(TBitmap& g, int pictures) {
  g.SetPixelFormat(pf24bit);
  g.SetSize(16 * pictures, 16);
  for (int y = 0; y < 16; ++y) {
    uint8_t* row = g.ScanLine(y);
    for (int x = 0; x < 16 * pictures; ++x) {
      // The square covers 4 to 11 both ways in each picture, 8 * 8 = 64 pixels, which is the count
      // the button test expects.
      const bool inside = x % 16 >= 4 && x % 16 < 12 && y >= 4 && y < 12;
      const bool second = x >= 16;
      // A 24-bit row holds blue, green, red in that order. The first picture's square is red, a
      // later one's blue, and all around is magenta.
      row[x * 3 + 0] = inside ? (second ? 0xFF : 0) : 0xFF;
      row[x * 3 + 1] = 0;
      row[x * 3 + 2] = inside ? (second ? 0 : 0xFF) : 0xFF;
    }
  }
}

int Count(const TBitmap* b, uint32_t rgb) {
  int n = 0;
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x) n += PixelAt(b, x, y) == rgb;
  return n;
}

// Tells by colour which picture was drawn and how. The exact 64 also shows that the glyph is not
// scaled or clipped, and no magenta may be left, since that is the transparent colour.
TEST_F(FormControls, BitButtonDrawsItsGlyphPerState) {
  constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kMagenta = 0xFF00FF;
  struct Case {
    const char* name;
    int pictures;
    bool enabled;
    int red, blue;
  };
  const Case cases[] = {
      {"one picture, enabled", 1, true, 64, 0},
      {"one picture, disabled: embossed grey", 1, false, 0, 0},
      {"two pictures, disabled: the second", 2, false, 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* b = Add<TBitBtn>({10, 10, 110, 40});
    b->SetCaption("OK");
    TBitmap g;
    MakeGlyph(g, c.pictures);
    b->SetGlyph(&g);
    b->SetNumGlyphs(c.pictures);
    b->SetEnabled(c.enabled);
    KQTestHost::ProcessPaints();
    const TBitmap* screen = KQTestHost::ScreenImage(b);
    EXPECT_EQ(Count(screen, kRed), c.red);
    EXPECT_EQ(Count(screen, kBlue), c.blue);
    EXPECT_EQ(Count(screen, kMagenta), 0);
    // Without a glyph no picture is left.
    b->SetGlyph(nullptr);
    KQTestHost::ProcessPaints();
    EXPECT_EQ(Count(screen, kRed) + Count(screen, kBlue), 0);
    // Takes the button off the form, so the next case's button at the same place is the only one
    // there.
    delete b;
  }
}

// ---------------------------------------------------------------- progress bar, image

TEST_F(FormControls, ProgressBarStaysInRangeAndShowsAtOnce) {
  // 102 pixels wide, so a one-pixel edge on each side leaves 100 for the bar and a percentage
  // equals a width.
  auto* p = Add<TProgressBar>({10, 10, 112, 27});
  p->SetPosition(150);
  EXPECT_EQ(p->Position(), 100);
  p->SetPosition(-5);
  EXPECT_EQ(p->Position(), 0);
  p->SetStep(30);
  // Steps to 30, 60 and 90; the fourth would reach 120 and is held at the maximum.
  for (int i = 0; i < 4; ++i) p->StepIt();
  EXPECT_EQ(p->Position(), 100);
  p->SetMax(50);
  EXPECT_EQ(p->Position(), 50);
  // A minimum above the maximum of 50 pushes the maximum up with it. The range is then empty, and
  // the filled width has to come out as 0 without dividing by its length.
  p->SetMin(80);
  EXPECT_EQ(p->Max(), 80);
  EXPECT_EQ(p->FilledWidth(), 0);
  // Half way: half of the 100 pixels inside the edge, on the screen without the event loop.
  p->SetMin(0);
  p->SetMax(100);
  p->SetPosition(50);
  EXPECT_EQ(p->FilledWidth(), 50);
  const uint32_t hl = ColorToRGB(clHighlight);
  const uint32_t native = ((hl & 0xFF) << 16) | (hl & 0xFF00) | ((hl >> 16) & 0xFF);
  // Read without processing paints first, so this holds only if SetPosition paints by itself. That
  // is what lets the bar move during long work that does not return to the event loop.
  const TBitmap* screen = KQTestHost::ScreenImage(p);
  EXPECT_EQ(PixelAt(screen, 10, 8), native);
  EXPECT_NE(PixelAt(screen, 80, 8), native);
}

// Places a 40 x 20 picture in a 100 x 100 control. Centred, the margins are (100 - 40) / 2 = 30
// and (100 - 20) / 2 = 40. In proportion the scale is the smaller of 2.5 and 5, giving 100 x 50,
// and it is set in the middle at 25 even with center off.
TEST_F(FormControls, ImagePlacesItsPicture) {
  struct Case {
    const char* name;
    bool stretch, center, proportional;
    TRect dest;
  };
  const Case cases[] = {
      {"top-left", false, false, false, {0, 0, 40, 20}},
      {"centred", false, true, false, {30, 40, 70, 60}},
      {"stretched", true, false, false, {0, 0, 100, 100}},
      {"stretched in proportion", true, false, true, {0, 25, 100, 75}},
  };
  auto* img = Add<TImage>({0, 0, 100, 100});
  img->Picture()->SetSize(40, 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    img->SetStretch(c.stretch);
    img->SetCenter(c.center);
    img->SetProportional(c.proportional);
    EXPECT_EQ(img->DestRect(), c.dest);
  }
  img->Picture()->SetSize(0, 0);
  // Stretch is still on from the last case, so the proportions would be worked out from a width
  // and height of zero.
  img->SetProportional(true);
  KQTestHost::ProcessPaints();  // an empty picture paints only the background
}

// ---------------------------------------------------------------- tab order, hints

TEST_F(FormControls, TabOrderCoversEveryFocusableControl) {
  auto* edit = Add<TEdit>({10, 10, 110, 31});
  auto* ud = Add<TUpDown>({110, 10, 127, 31});
  ud->SetTabStop(true);
  auto* box = Add<TGroupBox>({10, 40, 200, 120});
  box->SetCaption(" Options ");
  auto* inBox = Add<TCheckBox>({10, 20, 110, 37}, box);
  auto* check = Add<TCheckBox>({10, 130, 110, 147});
  auto* speed = Add<TSpeedButton>({120, 130, 143, 152});
  auto* image = Add<TImage>({150, 130, 180, 160});
  auto* progress = Add<TProgressBar>({10, 160, 110, 177});
  auto* ok = Add<TBitBtn>({10, 190, 90, 215});
  int order = 0;
  // inBox is left out because its order counts within the group box, not on the form. The box
  // itself never takes the focus but gives inBox its place between ud and check.
  for (TStdControl* c : std::vector<TStdControl*>{edit, ud, box, check, speed, image, progress, ok})
    c->SetTabOrder(order++);
  edit->SetFocus();
  std::vector<TWinControl*> visited{edit};
  // Five presses visit the four other stops and come back round to edit. The speed button, image
  // and progress bar have places in the order but are passed over.
  for (int i = 0; i < 5; ++i) {
    TWinControl* f = FindFocusedControl();
    ASSERT_NE(f, nullptr);
    KQTestHost::KeyPress(f, VK_TAB);
    visited.push_back(FindFocusedControl());
  }
  EXPECT_EQ(visited, (std::vector<TWinControl*>{edit, ud, inBox, check, ok, edit}));
  KQTestHost::KeyPress(edit, VK_TAB, kShift);
  EXPECT_EQ(FindFocusedControl(), ok);
}

// The pause is measured on the frozen tick count, while the event loop still has to run for a hint
// to appear. Each step therefore sets the clock and then lets messages through.
TEST_F(FormControls, HintShowsAfterThePauseAndAnyInputCancelsIt) {
  auto* panel = Add<TPanel>({0, 0, 300, 200});
  panel->SetHint("Panel help");
  panel->SetShowHint(true);
  auto* b = Add<TButton>({10, 10, 85, 35}, panel);
  b->SetHint("Copy Result to Source|Copies the result into the source");
  auto* quiet = Add<TButton>({100, 10, 175, 35}, panel);
  quiet->SetHint("never");
  quiet->SetShowHint(false);
  auto* bare = Add<TButton>({200, 10, 275, 35}, panel);
  EXPECT_TRUE(b->ShowHint());  // from the panel

  KQFreezeTickCount(1000);
  KQTestHost::MouseMove(b, 5, 5);
  // One tick short of the pause. The 80 ms of messages give a hint that came too early the time to
  // show itself.
  KQFreezeTickCount(1000 + KQHintPause() - 1);
  Application->ProcessMessagesFor(80);
  EXPECT_FALSE(KQHintShowing());
  KQFreezeTickCount(1000 + KQHintPause());
  ASSERT_TRUE(WaitUntil([] { return KQHintShowing(); }));
  // Only the part before the bar is shown as the hint; the longer text behind it is not.
  EXPECT_EQ(KQHintText(), "Copy Result to Source");
  EXPECT_EQ(KQHintControl(), b);
  // Moving within the control keeps it; a press ends it.
  KQTestHost::MouseMove(b, 6, 6);
  EXPECT_TRUE(KQHintShowing());
  KQTestHost::MouseDown(b, 6, 6);
  EXPECT_FALSE(KQHintShowing());
  KQTestHost::MouseUp(b, 6, 6);

  struct Case {
    const char* name;
    TWinControl* under;
    bool shows;
    const char* text;
  };
  const Case cases[] = {
      {"a control without a hint shows its parent's", bare, true, "Panel help"},
      {"ShowHint off", quiet, false, ""},
  };
  uint32_t tick = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KQFreezeTickCount(tick);
    KQTestHost::MouseMove(c.under, 5, 5);
    KQFreezeTickCount(tick + KQHintPause() + 1);
    if (c.shows) {
      EXPECT_TRUE(WaitUntil([] { return KQHintShowing(); }));
    } else {
      // Nothing signals that a hint will not come, so the test lets messages run for a fixed time,
      // with the clock already past the pause, before it looks.
      Application->ProcessMessagesFor(100);
      EXPECT_FALSE(KQHintShowing());
    }
    EXPECT_EQ(KQHintText(), c.text);
    KQTestHost::MouseLeave(c.under);
    EXPECT_FALSE(KQHintShowing());
    // Moves the clock far on, so every case begins its own pause and none is cut short by time
    // left over from the one before.
    tick += 10000;
  }
}

}  // namespace
