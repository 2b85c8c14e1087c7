// Editing formatted text through the keyboard of the in-memory host: typing,
// the length limit, moves and the Shift selection rule, overwrite, style and
// height changes, the shortcut table and its dialogs.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/settings.h"
#include "platform/dialogs.h"
#include "support/hook_scope.h"
#include "text_control_fixture.h"

namespace {

TEST_F(TextControlTest, TypingIntoAnEmptyControlMakesTheTextAndItsFirstFormat) {
  EXPECT_TRUE(memo->TextFormat().empty());
  Type(u"ab\u00e9");
  EXPECT_EQ(memo->Text(), u"ab\u00e9");
  // The three characters point at one shared record, which is why its refcount below is 3 and not
  // 1.
  EXPECT_EQ(memo->TextFormatRef(), (std::vector<int32_t>{0, 0, 0}));
  ASSERT_EQ(memo->TextFormat().size(), 1u);
  const TKQCharInfo& f = memo->TextFormat()[0];
  EXPECT_EQ(f.refcount, 3);
  EXPECT_EQ(KQCharInfoName(f), "DejaVu Sans Mono");
  EXPECT_EQ(f.height, -16);
  EXPECT_EQ(f.color, clBlack);
  EXPECT_EQ(f.align, kqjLeft);
  EXPECT_EQ(memo->InsertPos(), 3);
  // Control characters and DEL type nothing.
  KQTestHost::Char(memo, 127);
  KQTestHost::Char(memo, 7);
  EXPECT_EQ(memo->Text(), u"ab\u00e9");
}

// The limit holds for Return as well, since a line break is a character of the text: at three of
// three characters both "d" and Return beep once and leave the text as it was.
TEST_F(TextControlTest, MaxLengthBeepsAndAddsNothing) {
  memo->SetMaxLength(3);
  Type(u"abc");
  EXPECT_EQ(beeps, 0);
  Type(u"d");
  EXPECT_EQ(memo->Text(), u"abc");
  EXPECT_EQ(beeps, 1);
  Key(VK_RETURN);
  EXPECT_EQ(memo->Text(), u"abc");
  EXPECT_EQ(beeps, 2);
  ExpectCountsMatch();
}

TEST_F(TextControlTest, BackspaceAtTheStartAndDeleteAtTheEndChangeNothing) {
  struct Case {
    const char* name;
    uint16_t place;  // Ctrl + this key puts the caret there
    uint16_t key;
  };
  const Case cases[] = {{"backspace at 0", VK_HOME, VK_BACK},
                        {"delete at the end", VK_END, VK_DELETE}};
  Type(u"abc");
  // The same text serves both cases, so each also proves that the one before it removed nothing.
  // The refcount is checked beside the text because a deletion has to lower both together.
  for (const Case& c : cases) {
    Key(c.place, kCtrl);
    Key(c.key);
    EXPECT_EQ(memo->Text(), u"abc") << c.name;
    EXPECT_EQ(memo->TextFormat()[0].refcount, 3) << c.name;
  }
  // And where there is something to delete, they do.
  Key(VK_BACK);
  // The caret is still at the end here, so Backspace has taken "c"; Delete at 0 then takes "a",
  // which leaves "b" and a refcount of 1.
  Key(VK_HOME, kCtrl);
  Key(VK_DELETE);
  EXPECT_EQ(memo->Text(), u"b");
  EXPECT_EQ(memo->TextFormat()[0].refcount, 1);
}

TEST_F(TextControlTest, MovesAndTheShiftSelectionRule) {
  struct Step {
    uint16_t key;
    TShiftState shift;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // A cleared selection reads as 0 and 0 wherever the caret stands, so those two values alone do
    // not tell where it is.
    int caret, selStart, selStop;
  };
  // In the crossing case the caret goes to 2, Shift+Right selects 2 to 3, the first Shift+Left
  // empties that range, and the second puts the caret at 1 with 1 to 2 selected. The start stays
  // the smaller end although the caret is now on that side.
  const Case cases[] = {
      {"shift+right twice selects from the old caret",
       {{VK_RIGHT, kShift}, {VK_RIGHT, kShift}},
       2,
       0,
       2},
      {"shift+left shrinks the end that moved",
       {{VK_RIGHT, kShift}, {VK_RIGHT, kShift}, {VK_RIGHT, kShift}, {VK_LEFT, kShift}},
       2,
       0,
       2},
      {"crossing the anchor exchanges the ends",
       {{VK_RIGHT, {}}, {VK_RIGHT, {}}, {VK_RIGHT, kShift}, {VK_LEFT, kShift}, {VK_LEFT, kShift}},
       1,
       1,
       2},
      {"a move without shift clears", {{VK_RIGHT, kShift}, {VK_RIGHT, {}}}, 2, 0, 0},
      {"ctrl+right stops on the blank after the word", {{VK_RIGHT, kCtrl}}, 5, 0, 0},
      {"ctrl+right twice stops before the last character",
       {{VK_RIGHT, kCtrl}, {VK_RIGHT, kCtrl}},
       10,
       0,
       0},
      {"ctrl+end then ctrl+left goes to the word's start",
       {{VK_END, kCtrl}, {VK_LEFT, kCtrl}},
       6,
       0,
       0},
      {"ctrl+shift+end selects all", {{VK_END, kCtrlShift}}, 11, 0, 11},
      {"left at 0 changes nothing", {{VK_LEFT, kShift}}, 0, 0, 0},
      {"right at the end changes nothing", {{VK_END, kCtrl}, {VK_RIGHT, kShift}}, 11, 0, 0},
  };
  Type(u"hello world");
  for (const Case& c : cases) {
    // The cases share one control, so each must begin at caret 0 with nothing selected; otherwise
    // a Shift move would extend what the previous case left.
    Key(VK_HOME, kCtrl);
    Key(VK_LEFT);  // clears the selection
    for (const Step& s : c.steps) Key(s.key, s.shift);
    EXPECT_EQ(memo->InsertPos(), c.caret) << c.name;
    EXPECT_EQ(memo->SelStart(), c.selStart) << c.name;
    EXPECT_EQ(memo->SelStop(), c.selStop) << c.name;
  }
}

TEST_F(TextControlTest, WordLeftOnAnEmptyTextKeepsTheCaretAtZero) {
  Key(VK_LEFT, kCtrl);
  EXPECT_EQ(memo->InsertPos(), 0);
  Key(VK_RIGHT, kCtrl);
  EXPECT_EQ(memo->InsertPos(), 0);
  // Typing afterwards shows that the word moves left a caret position the text can still be
  // inserted at.
  Type(u"x");
  EXPECT_EQ(memo->Text(), u"x");
}

TEST_F(TextControlTest, LinesMoveByTheLastLayout) {
  Type(u"abc\ndefgh\nij");
  // Line moves need a layout to read, and the paint is what produces one.
  KQTestHost::ProcessPaints();
  struct Case {
    const char* name;
    int from;  // caret placed with Ctrl+Home and Right
    uint16_t key;
    int caret;
  };
  // The lines start at 0, 4 and 10, and the text ends at 12. Up from 6 is column 2 of the second
  // line, so it lands on 2; up from 9 is column 5, past the end of "abc", so it stops at 3, before
  // the line feed.
  const Case cases[] = {
      {"home goes to the line start", 6, VK_HOME, 4},
      {"end goes before the line feed", 5, VK_END, 9},
      {"end on the last line goes to the end", 11, VK_END, 12},
      {"up keeps the column", 6, VK_UP, 2},
      {"up from a long line ends the short line", 9, VK_UP, 3},
      {"down keeps the column", 1, VK_DOWN, 5},
      {"down onto a short line takes its end", 8, VK_DOWN, 12},
      {"up on the first line does nothing", 2, VK_UP, 2},
      {"down on the last line does nothing", 11, VK_DOWN, 11},
  };
  for (const Case& c : cases) {
    Key(VK_HOME, kCtrl);
    Key(VK_RIGHT, {}, c.from);
    // Painting again after the caret is placed gives the key under test a layout that matches the
    // current caret.
    KQTestHost::ProcessPaints();
    Key(c.key);
    EXPECT_EQ(memo->InsertPos(), c.caret) << c.name;
  }
}

TEST_F(TextControlTest, MouseMovesTheCaretAndSelects) {
  // The advance is measured with the same font name and height as NewControl gives the memo, so
  // that the click positions fall on its characters.
  TCanvas measure;
  measure.Font()->Name = "DejaVu Sans Mono";
  measure.Font()->SetHeight(-16);
  const int32_t A = measure.TextWidth("x");
  Type(u"hello world");
  KQTestHost::ProcessPaints();
  auto at = [&](int i) { return 1 + i * A + 2; };  // a little right of character i's left edge
  std::vector<int> moved;
  memo->OnCursorMoved = [&](TObject*) { moved.push_back(memo->InsertPos()); };

  // The host paints between the user's actions; moves read the last layout.
  auto paint = [] { KQTestHost::ProcessPaints(); };
  KQTestHost::Click(memo, at(2), 5);
  EXPECT_EQ(memo->InsertPos(), 2);
  paint();
  KQTestHost::Click(memo, at(7), 5, mbLeft, kShift);
  EXPECT_EQ(memo->SelStart(), 2);
  EXPECT_EQ(memo->SelStop(), 7);
  paint();
  KQTestHost::Click(memo, at(20), 5);  // right of the text
  EXPECT_EQ(memo->InsertPos(), 11);
  EXPECT_EQ(memo->SelStop(), 0);
  paint();

  // The press at 1 sets the anchor and the move with the button held carries the caret to 4, so
  // the selection is 1 to 4.
  KQTestHost::MouseDown(memo, at(1), 5);
  paint();
  KQTestHost::MouseMove(memo, at(4), 5);
  KQTestHost::MouseUp(memo, at(4), 5);
  EXPECT_EQ(memo->SelStart(), 1);
  EXPECT_EQ(memo->SelStop(), 4);
  // There is one notification for each action that moved the caret: three clicks, the press and
  // the drag. The release at the same place adds none.
  EXPECT_EQ(moved, (std::vector<int>{2, 7, 11, 1, 4}));

  // A double click selects the word, the text's last one whole.
  for (auto [x, start, stop] : {std::tuple{at(2), 0, 5}, std::tuple{at(8), 6, 11}}) {
    paint();
    KQTestHost::DoubleClick(memo, x, 5);
    EXPECT_EQ(memo->SelStart(), start) << x;
    EXPECT_EQ(memo->SelStop(), stop) << x;
  }
}

TEST_F(TextControlTest, OverwriteReplacesTheCharacterAtTheCaret) {
  Type(u"abc");
  Key(VK_HOME, kCtrl);
  Key(VK_INSERT);
  EXPECT_FALSE(memo->InsertMode());
  // X replaces "a" and moves the caret on to 1, so Y replaces "b" and only "c" remains of the old
  // text.
  Type(u"XY");
  EXPECT_EQ(memo->Text(), u"XYc");
  Key(VK_END, kCtrl);
  Type(u"Z");  // nothing to overwrite at the end: appended
  EXPECT_EQ(memo->Text(), u"XYcZ");
  // The second Insert switches back to inserting, so the dash pushes the text along instead of
  // replacing X.
  Key(VK_INSERT);
  Key(VK_HOME, kCtrl);
  Type(u"-");
  EXPECT_EQ(memo->Text(), u"-XYcZ");
  ExpectCountsMatch();
}

// The first selected character decides whether the style is switched on or off, and its whole
// resulting style goes to the selection. With styles 3 and 0, bold is cleared from 3 to give 2,
// and the plain "b" also becomes 2, gaining an italic it never had.
TEST_F(TextControlTest, StyleToggleFollowsTheFirstSelectedCharacter) {
  struct Case {
    const char* name;
    uint8_t a, b;   // styles of "a" and "b" before
    uint8_t after;  // style of both after Ctrl+B
  };
  const Case cases[] = {
      {"a bold, b plain: both plain", 1, 0, 0},
      {"a plain, b bold: both bold", 0, 1, 1},
      {"a italic, b bold: both bold italic", 2, 1, 3},
      {"a bold italic, b plain: both italic", 3, 0, 2},
  };
  for (const Case& c : cases) {
    memo->SetText(u"ab");
    // Clearing both arrays makes Init build a single record for the two characters again, whatever
    // the previous case left behind.
    memo->TextFormat().clear();
    memo->TextFormatRef().clear();
    memo->Init();
    memo->TextFormat()[0].style = c.a;
    TKQCharInfo b = memo->TextFormat()[0];
    b.style = c.b;
    b.refcount = 1;
    // Init counted both characters on record 0. Since "b" moves to record 1, each record must now
    // count one, or the later count check would fail.
    memo->TextFormat()[0].refcount = 1;
    memo->TextFormat().push_back(b);
    memo->TextFormatRef()[1] = 1;
    Key(VK_END, kCtrlShift);
    Key('B', kCtrl);
    EXPECT_EQ(FormatOf(0).style, c.after) << c.name;
    EXPECT_EQ(FormatOf(1).style, c.after) << c.name;
    // Characters that end up with the same format must share a record, not keep two equal ones.
    EXPECT_EQ(memo->TextFormatRef()[0], memo->TextFormatRef()[1]) << c.name << ": one record";
    ExpectCountsMatch();
  }
  // Without a selection the inserting format toggles.
  Key(VK_LEFT);
  Key(VK_END, kCtrl);
  const uint8_t before = memo->InsertingCharInfo().style;
  Key('I', kCtrl);
  EXPECT_EQ(memo->InsertingCharInfo().style, before ^ 2);
  Key('U', kCtrl);
  // Ctrl+U flips bit 4 while the italic bit 2 flipped before stays, and 2 with 4 gives 6.
  EXPECT_EQ(memo->InsertingCharInfo().style, before ^ 6);
  Type(u"c");
  EXPECT_EQ(FormatOf(2).style, before ^ 6);
}

// Shift+F1 steps the height towards zero and Shift+F2 away from it, with the sign kept: -5 becomes
// -4 or -6. At 1 and -1 the F1 step is refused, since it would give zero.
TEST_F(TextControlTest, HeightStepsNeverStoreZero) {
  struct Case {
    int32_t height;
    uint16_t key;
    int32_t after;
  };
  const Case cases[] = {{1, VK_F1, 1}, {-1, VK_F1, 1},  {5, VK_F1, 4}, {-5, VK_F1, -4},
                        {5, VK_F2, 6}, {-5, VK_F2, -6}, {1, VK_F2, 2}, {-1, VK_F2, -2}};
  Type(u"ab");
  for (const Case& c : cases) {
    Key(VK_HOME, kCtrl);
    Key(VK_END, kCtrlShift);
    for (int i = 0; i < 2; ++i) {
      TKQCharInfo f = FormatOf(i);
      f.height = c.height;
      // The height is written through each character's own reference, so it reaches both whether
      // they share a record or not.
      memo->TextFormat()[memo->TextFormatRef()[i]] = f;
    }
    Key(c.key, kShift);
    EXPECT_EQ(FormatOf(0).height, c.after) << c.height << " key " << c.key;
    EXPECT_EQ(FormatOf(1).height, c.after) << c.height << " key " << c.key;
  }
  // Without a selection: the inserting format; F1 without Shift does nothing.
  Key(VK_LEFT);
  Key(VK_END, kCtrl);
  const int32_t h = memo->InsertingCharInfo().height;
  Key(VK_F1);
  EXPECT_EQ(memo->InsertingCharInfo().height, h);
  Key(VK_F2, kShift);
  // Growing a negative height means subtracting, as from -16 to -17.
  EXPECT_EQ(memo->InsertingCharInfo().height, h < 0 ? h - 1 : h + 1);
}

TEST_F(TextControlTest, AlignmentShortcutsSetTheCaretsParagraph) {
  struct Case {
    uint16_t key;
    TKQAlignment align;
  };
  const Case cases[] = {{'L', kqjLeft}, {'E', kqjCenter}, {'R', kqjRight}, {'J', kqjJustify}};
  // The indices are a 0, b 1, line feed 2, c 3, d 4, line feed 5, e 6 and f 7. Caret 4 stands
  // between "c" and "d" with nothing selected, yet the whole paragraph from 3 to 5 must change.
  Type(u"ab\ncd\nef");
  for (const Case& c : cases) {
    Key(VK_HOME, kCtrl);
    Key(VK_RIGHT, {}, 4);  // inside "cd"
    Key(c.key, kCtrl);
    for (int i = 0; i < 8; ++i) {
      // "cd" and its line feed take the alignment; the other paragraphs keep theirs.
      const bool inside = i >= 3 && i <= 5;
      EXPECT_EQ(FormatOf(i).align, inside ? c.align : kqjLeft)
          << "key " << char(c.key) << " at " << i;
    }
    EXPECT_EQ(memo->InsertingCharInfo().align, c.align);
  }
  ExpectCountsMatch();
}

TEST_F(TextControlTest, ShortcutsFollowTheSettingsTable) {
  TKQMemoShortCuts saved = GlobalSettings().MemoShortCuts;
  // An entry is a key code combined with its modifier bits. Replacing it also releases the old
  // combination, so Ctrl+B has to leave the style at 0.
  GlobalSettings().MemoShortCuts[kqsBOLD] = scCtrl | scShift | 'Q';
  Type(u"a");
  Key(VK_HOME, kCtrl);
  Key(VK_END, kCtrlShift);
  Key('B', kCtrl);
  EXPECT_EQ(FormatOf(0).style, 0);
  Key('Q', kCtrlShift);
  EXPECT_EQ(FormatOf(0).style, 1);
  // The settings are global, so the saved table is put back for the tests that run after this one.
  GlobalSettings().MemoShortCuts = saved;
}

TEST_F(TextControlTest, FontAndBackgroundDialogsArePresetAndApplied) {
  Type(u"ab");
  Key(VK_HOME, kCtrl);
  Key(VK_RIGHT, kShift);
  TFont seen;
  // The hook stands in for the dialog: it receives the font preset from the selection, edits it in
  // place, and returns true as if the user had accepted.
  kqtest::THookScope fontDialog(KQFontDialogHook, [&](TFont& f) {
    seen.Assign(f);
    f.Name = "DejaVu Sans";
    f.SetHeight(-20);
    f.Style = {fsItalic};
    f.Color = clRed;
    return true;
  });
  TColor seenColour = -1;
  int colourCalls = 0;
  kqtest::THookScope colorDialog(KQColorDialogHook, [&](TColor& c, std::vector<TColor>&) {
    ++colourCalls;
    seenColour = c;
    c = clYellow;
    return true;
  });
  Key('F', kCtrl);
  EXPECT_EQ(seen.Name, "DejaVu Sans Mono");
  EXPECT_EQ(seen.Height(), -16);
  EXPECT_EQ(KQCharInfoName(FormatOf(0)), "DejaVu Sans");
  EXPECT_EQ(FormatOf(0).height, -20);
  EXPECT_EQ(FormatOf(0).style, 2);
  EXPECT_EQ(FormatOf(0).color, clRed);
  EXPECT_EQ(KQCharInfoName(FormatOf(1)), "DejaVu Sans Mono");  // outside the selection
  Key('G', kCtrl);
  EXPECT_EQ(colourCalls, 1);
  // No background had been chosen for "a", so the dialog is preset with the control's default font
  // brush colour.
  EXPECT_EQ(seenColour, memo->DefaultFontBrush()->Color);
  EXPECT_EQ(FormatOf(0).brushColor, clYellow);
  EXPECT_EQ(memo->InsertingCharInfo().brushColor, clYellow);
  ExpectCountsMatch();

  // A locked font asks nothing.
  memo->SetIsFontLocked(true);
  Key('F', kCtrl);
  Key('G', kCtrl);
  EXPECT_EQ(colourCalls, 1);
}

TEST_F(TextControlTest, RemoveUnreferencedRenumbers) {
  Type(u"abc");
  Key(VK_HOME, kCtrl);
  Key(VK_RIGHT, kShift);
  Key('B', kCtrl);  // a: record 1
  Key(VK_END, kCtrl);
  Key(VK_LEFT, kShift);
  Key('I', kCtrl);  // c: record 2
  ASSERT_EQ(memo->TextFormat().size(), 3u);
  Key(VK_HOME, kCtrl);
  Key(VK_DELETE);  // record 1 loses its only character
  // "b" uses record 0 and "c" record 2. Dropping record 1 moves record 2 down one place, so the
  // reference of "c" must change from 2 to 1 or it would point past the end.
  memo->RemoveUnreferenced();
  ASSERT_EQ(memo->TextFormat().size(), 2u);
  EXPECT_EQ(memo->TextFormatRef(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(FormatOf(1).style, 2);
  ExpectCountsMatch();
}

TEST_F(TextControlTest, ArraysHandedInWithoutInitAreFittedBeforeUse) {
  Type(u"abc");
  // The user swaps in a longer text and a dangling reference, and edits without Init.
  memo->SetText(u"abcdef");
  // Typing made a single record, so index 42 points far outside the array.
  memo->TextFormatRef()[1] = 42;
  Key(VK_END, kCtrl);
  Key(VK_BACK);
  Key(VK_HOME, kCtrl);
  Key(VK_END, kCtrlShift);
  Key('B', kCtrl);
  memo->RemoveUnreferenced();
  KQTestHost::ProcessPaints();
  EXPECT_EQ(memo->Text(), u"abcde");
  ASSERT_EQ(memo->TextFormatRef().size(), 5u);
  // Bold reaches the five characters left after Backspace, including the one whose reference
  // dangled and those beyond the three first typed.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(FormatOf(i).style, 1) << i;
  ExpectCountsMatch();
}

TEST_F(TextControlTest, InitRepairsReferencesAndCounts) {
  memo->SetText(u"abcd");
  memo->TextFormat().clear();
  TKQCharInfo r;
  KQSetCharInfoName(r, "DejaVu Sans Mono");
  r.height = -16;
  r.refcount = 99;
  r.align = 200;  // outside the type
  memo->TextFormat().push_back(r);
  // Init sends 5 and -1 to record 0, because only one record exists, and adds the missing fourth
  // reference. It recounts the refcount from the references, so 99 becomes 4, and replaces the
  // alignment 200 with left.
  memo->TextFormatRef() = {0, 5, -1};  // one short, two pointing nowhere
  memo->Init();
  EXPECT_EQ(memo->TextFormatRef(), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(memo->TextFormat()[0].refcount, 4);
  EXPECT_EQ(memo->TextFormat()[0].align, kqjLeft);
}

}  // namespace

namespace {

// The empty subclass only gives these tests a suite name of their own on the same fixture.
class PlainTextEdit : public TextControlTest {};

TEST_F(PlainTextEdit, TabAndNavigationKeysStayWithTheBox) {
  auto* edit = Add<TKQEdit>({10, 220, 110, 241});
  auto* next = Add<TKQEdit>({10, 250, 110, 271});
  edit->SetText("ab");
  edit->SetFocus();
  std::vector<uint16_t> downs, ups;
  edit->OnKeyDown = [&](TObject*, uint16_t& k, TShiftState) { downs.push_back(k); };
  edit->OnKeyUp = [&](TObject*, uint16_t& k, TShiftState) { ups.push_back(k); };
  KQTestHost::KeyPress(edit, VK_TAB, {}, u'\t');
  EXPECT_TRUE(edit->Focused());
  EXPECT_FALSE(next->Focused());
  EXPECT_EQ(edit->Text(), "ab");  // the Tab character is swallowed
  KQTestHost::KeyDown(edit, VK_LEFT);
  // The arrow reached the key-up handling with its key-down, before any release.
  EXPECT_EQ(ups, (std::vector<uint16_t>{VK_TAB, VK_TAB, VK_LEFT}));
  EXPECT_EQ(downs, (std::vector<uint16_t>{VK_TAB, VK_LEFT}));
  KQTestHost::KeyUp(edit, VK_LEFT);
  // The letter lands before "ab", so the caret was still at the start of the text.
  KQTestHost::KeyPress(edit, 'X', {}, u'x');
  EXPECT_EQ(edit->Text(), "xab");
}

}  // namespace
