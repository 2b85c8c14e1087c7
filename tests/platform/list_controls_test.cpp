// Combo boxes, list boxes, page controls, splitters, popup menus and image
// lists on the in-memory host: what the user's keys and clicks do, which
// of them report, and the popup windows that open and close.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_form_fixture.h"
#include "platform/combo_box.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/image_list.h"
#include "platform/input.h"
#include "platform/list_box.h"
#include "platform/menus.h"
#include "platform/page_control.h"
#include "platform/splitter.h"
#include "platform_env.h"

namespace {

class ListControls : public TMemoryFormTest {
 protected:
  ListControls() : TMemoryFormTest({100, 100, 500, 400}) {}
  void BeforeShow() override { container = form; }
};

constexpr TShiftState kAlt{ssAlt};

// ---------------------------------------------------------------- combo box

class Combo : public ListControls {
 protected:
  void SetUp() override {
    ListControls::SetUp();
    combo = Add<TComboBox>({10, 10, 160, 31});
    combo->SetStyle(csDropDownList);
    combo->Items().Assign({"Apple", "banana", "Cherry", "blueberry", "Date"});
    combo->SetItemIndex(0);
    combo->OnChange = [this](TObject*) { changes.push_back(combo->ItemIndex()); };
    combo->SetFocus();
  }
  TComboBox* combo = nullptr;
  std::vector<int> changes;
};

TEST_F(Combo, KeysAndLettersPickOnTheClosedBox) {
  struct Case {
    const char* name;
    int from;
    uint16_t vk;
    char ch;
    int expect;
  };
  const Case cases[] = {
      {"down", 0, VK_DOWN, 0, 1},
      {"up", 2, VK_UP, 0, 1},
      {"up at the top stays", 0, VK_UP, 0, 0},
      {"down at the end stays", 4, VK_DOWN, 0, 4},
      {"end", 1, VK_END, 0, 4},
      {"home", 3, VK_HOME, 0, 0},
      {"letter finds the next item with it", 0, 'B', 'b', 1},
      {"the same letter moves on", 1, 'B', 'b', 3},
      {"and comes round from the end", 3, 'B', 'b', 1},
      {"ignoring case", 0, 'C', 'c', 2},
      {"a letter nothing starts with", 2, 'Z', 'z', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    combo->SetItemIndex(c.from);
    changes.clear();
    KQTestHost::KeyPress(combo, c.vk, {}, c.ch);
    EXPECT_EQ(combo->ItemIndex(), c.expect);
    // Only a pick that changes the choice reports, and once.
    EXPECT_EQ(changes, c.expect == c.from ? std::vector<int>{} : std::vector<int>{c.expect});
    EXPECT_FALSE(combo->DroppedDown());
  }
}

TEST_F(Combo, ItemIndexByTheProgramNeverReports) {
  combo->SetItemIndex(3);
  combo->SetItemIndex(-1);
  combo->SetItemIndex(99);  // ignored
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_EQ(combo->Text(), "");
  combo->SetItemIndex(2);
  EXPECT_EQ(combo->Text(), "Cherry");
  // Items inserted or deleted before the choice keep it on the same item.
  combo->Items().Insert(0, "Apricot");
  EXPECT_EQ(combo->Text(), "Cherry");
  combo->Items().Delete(1);
  EXPECT_EQ(combo->Text(), "Cherry");
  combo->Items().Delete(combo->ItemIndex());
  EXPECT_EQ(combo->ItemIndex(), -1);
  EXPECT_TRUE(changes.empty());
}

TEST_F(Combo, TheListDropsInAPopupWhereTheMousePicks) {
  KQTestHost::Click(combo, 20, 10);
  ASSERT_TRUE(combo->DroppedDown());
  TComboDropDown* list = combo->DropDownWindow();
  EXPECT_EQ(KQOpenPopups(), std::vector<TKQPopupWindow*>{list});
  // Right under the box, as wide as it, a row per item.
  EXPECT_EQ(list->Left(), combo->ClientToScreen({0, 0}).X - combo->BorderWidth());
  EXPECT_EQ(list->Top(), combo->ClientToScreen({0, 0}).Y - combo->BorderWidth() + combo->Height());
  EXPECT_EQ(list->Width(), combo->Width());
  EXPECT_EQ(list->ClientHeight(), 5 * combo->ItemHeight());
  // Moving over the list highlights; nothing is chosen yet.
  KQTestHost::MouseMove(list, 10, 2 * combo->ItemHeight() + 3);
  EXPECT_EQ(combo->HighlightIndex(), 2);
  EXPECT_EQ(combo->ItemIndex(), 0);
  KQTestHost::Click(list, 10, 2 * combo->ItemHeight() + 3);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_TRUE(KQOpenPopups().empty());
  EXPECT_EQ(combo->ItemIndex(), 2);
  EXPECT_EQ(changes, std::vector<int>{2});
  EXPECT_EQ(GetCaptureControl(), nullptr);

  // Pressing on the box and letting go on an item picks it as well.
  changes.clear();
  KQTestHost::MouseDown(combo, 20, 10);
  ASSERT_TRUE(combo->DroppedDown());
  KQTestHost::MouseMove(combo, 20, combo->Height() + 4 * combo->ItemHeight() + 3,
                        TShiftState{ssLeft});
  KQTestHost::MouseUp(combo, 20, combo->Height() + 4 * combo->ItemHeight() + 3);
  EXPECT_EQ(combo->ItemIndex(), 4);
  EXPECT_EQ(changes, std::vector<int>{4});
}

TEST_F(Combo, ThePressThatOpensAndPressesOutsideLeaveTheChoiceAlone) {
  // A press and release on the box only opens the list.
  KQTestHost::Click(combo, 20, 10);
  EXPECT_TRUE(combo->DroppedDown());
  // A press on the box again closes it, as does one anywhere else; neither picks.
  KQTestHost::Click(combo, 20, 10);
  EXPECT_FALSE(combo->DroppedDown());
  KQTestHost::Click(combo, 20, 10);
  KQTestHost::Click(form, 300, 250);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->ItemIndex(), 0);
  EXPECT_TRUE(changes.empty());
}

TEST_F(Combo, KeysInTheOpenListMoveTheHighlightUntilEnterOrEsc) {
  KQTestHost::KeyPress(combo, VK_DOWN, kAlt);
  ASSERT_TRUE(combo->DroppedDown());
  KQTestHost::KeyPress(combo, VK_DOWN);
  KQTestHost::KeyPress(combo, VK_DOWN);
  KQTestHost::KeyPress(combo, 'D', {}, 'd');
  EXPECT_EQ(combo->HighlightIndex(), 4);
  EXPECT_TRUE(changes.empty());
  // Esc drops the highlight and stays with the combo: the form's cancel button never sees it.
  int cancels = 0;
  auto* cancel = Add<TButton>({200, 200, 275, 225});
  cancel->SetCancel(true);
  cancel->OnClick = [&](TObject*) { ++cancels; };
  KQTestHost::KeyPress(combo, VK_ESCAPE);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->ItemIndex(), 0);
  EXPECT_EQ(cancels, 0);
  KQTestHost::KeyPress(combo, VK_F4);
  KQTestHost::KeyPress(combo, VK_END);
  KQTestHost::KeyPress(combo, VK_RETURN);
  EXPECT_FALSE(combo->DroppedDown());
  EXPECT_EQ(combo->ItemIndex(), 4);
  EXPECT_EQ(changes, std::vector<int>{4});
  // Closed, Esc is the form's again.
  KQTestHost::KeyPress(combo, VK_ESCAPE);
  EXPECT_EQ(cancels, 1);
}

TEST_F(Combo, LongListsScrollToKeepTheHighlightInSight) {
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("item " + std::to_string(i));
  combo->Items().Assign(many);
  combo->SetDropDownCount(6);
  combo->SetItemIndex(20);
  KQTestHost::KeyPress(combo, VK_F4);
  TComboDropDown* list = combo->DropDownWindow();
  ASSERT_TRUE(list->IsOpen());
  EXPECT_EQ(list->ClientHeight(), 6 * combo->ItemHeight());
  EXPECT_TRUE(list->ScrollBar(SB_VERT).Visible);
  EXPECT_LE(list->TopIndex(), 20);
  EXPECT_GT(list->TopIndex() + list->Rows(), 20);
  KQTestHost::KeyPress(combo, VK_HOME);
  EXPECT_EQ(list->TopIndex(), 0);
  KQTestHost::Wheel(list, 5, 5, -2 * WHEEL_DELTA);
  EXPECT_EQ(list->TopIndex(), 6);
  KQTestHost::Scroll(list, SB_VERT, SB_THUMBTRACK, 99);
  EXPECT_EQ(list->TopIndex(), 24);
}

TEST_F(Combo, OwnerDrawGivesEachItemItsRectangleAndState) {
  combo->SetStyle(csOwnerDrawFixed);
  combo->SetItemHeight(18);
  struct Drawn {
    int index;
    TRect rect;
    TOwnerDrawState state;
    TCanvas* canvas;
  };
  std::vector<Drawn> drawn;
  combo->OnDrawItem = [&](TWinControl*, int i, TRect r, TOwnerDrawState s) {
    drawn.push_back({i, r, s, combo->ItemCanvas()});
  };
  KQTestHost::ProcessPaints();
  // The box: the chosen item, focused.
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].index, 0);
  EXPECT_TRUE(drawn[0].state.Contains(odComboBoxEdit));
  EXPECT_TRUE(drawn[0].state.Contains(odFocused));
  EXPECT_EQ(drawn[0].canvas, combo->Canvas());
  drawn.clear();
  combo->SetItemIndex(1);
  KQTestHost::KeyPress(combo, VK_F4);
  KQTestHost::ProcessPaints();
  TComboDropDown* list = combo->DropDownWindow();
  std::vector<Drawn> rows;
  for (const Drawn& d : drawn)
    if (d.canvas == list->Canvas()) rows.push_back(d);
  ASSERT_EQ(rows.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].index, i);
    EXPECT_EQ(rows[i].rect, (TRect{0, i * 18, list->ClientWidth(), i * 18 + 18}));
    EXPECT_EQ(rows[i].state.Contains(odSelected), i == 1);
    EXPECT_FALSE(rows[i].state.Contains(odComboBoxEdit));
  }
}

TEST_F(Combo, FreeingTheComboWithItsListOpenLeavesNoPopupOrCapture) {
  KQTestHost::KeyPress(combo, VK_F4);
  ASSERT_EQ(KQOpenPopups().size(), 1u);
  int closeUps = 0;
  combo->OnCloseUp = [&](TObject*) { ++closeUps; };
  delete combo;
  EXPECT_TRUE(KQOpenPopups().empty());
  EXPECT_EQ(GetCaptureControl(), nullptr);
  EXPECT_EQ(closeUps, 0);
  // Input goes on normally.
  EXPECT_TRUE(KQTestHost::Click(form, 5, 5));
}

// ---------------------------------------------------------------- list boxes

TEST_F(ListControls, ListBoxSelectsByUserWithOneClickEventEach) {
  auto* lb = Add<TListBox>({10, 10, 130, 110});
  lb->Items().Assign({"one", "two", "three", "four", "five", "six", "seven", "eight"});
  int clicks = 0;
  lb->OnClick = [&](TObject*) { ++clicks; };
  lb->SetItemIndex(2);
  EXPECT_EQ(clicks, 0);
  const int h = lb->ItemHeight();
  KQTestHost::Click(lb, 10, h + 2);
  EXPECT_EQ(lb->ItemIndex(), 1);
  EXPECT_TRUE(lb->Focused());
  KQTestHost::Click(lb, 10, h + 2);  // the same item again: no change
  KQTestHost::KeyPress(lb, VK_END);
  EXPECT_EQ(lb->ItemIndex(), 7);
  // The end was scrolled into sight.
  EXPECT_GT(lb->TopIndex(), 0);
  EXPECT_EQ(lb->TopIndex() + lb->VisibleRows() - 1, 7);
  KQTestHost::KeyPress(lb, 'T', {}, 't');
  EXPECT_EQ(lb->ItemIndex(), 1);
  EXPECT_EQ(clicks, 3);
  // A press below the last item selects nothing.
  lb->Items().Assign({"only"});
  EXPECT_EQ(lb->ItemIndex(), -1);
  KQTestHost::Click(lb, 10, 3 * h);
  EXPECT_EQ(lb->ItemIndex(), -1);
}

TEST_F(ListControls, CheckListBoxTogglesOnTheBoxAndOnSpaceOnly) {
  auto* cl = Add<TCheckListBox>({10, 10, 160, 110});
  cl->Items().Assign({"Red", "Green", "Blue"});
  std::vector<std::vector<bool>> checks;
  cl->OnClickCheck = [&](TObject*) {
    checks.push_back({cl->Checked(0), cl->Checked(1), cl->Checked(2)});
  };
  const TRect box = cl->CheckRect(1);
  KQTestHost::Click(cl, box.Left + 3, box.Top + 3);
  EXPECT_EQ(cl->ItemIndex(), 1);
  EXPECT_TRUE(cl->Checked(1));
  // On the text: selects, toggles nothing.
  const TRect text = cl->ItemRect(2);
  KQTestHost::Click(cl, text.Left + 20, text.Top + 3);
  EXPECT_EQ(cl->ItemIndex(), 2);
  EXPECT_FALSE(cl->Checked(2));
  KQTestHost::KeyPress(cl, VK_SPACE, {}, ' ');
  EXPECT_TRUE(cl->Checked(2));
  EXPECT_EQ(checks, (std::vector<std::vector<bool>>{{false, true, false}, {false, true, true}}));
  // The marks stay with their items; the program's changes report nothing.
  cl->Items().Insert(0, "Black");
  EXPECT_TRUE(cl->Checked(2) && cl->Checked(3));
  EXPECT_FALSE(cl->Checked(1));
  cl->SetChecked(0, true);
  cl->SetChecked(7, true);  // ignored
  EXPECT_FALSE(cl->Checked(7));
  EXPECT_EQ(checks.size(), 2u);
  // The box is drawn: the tick's dark pixels inside the checked box only.
  KQTestHost::ProcessPaints();
  const TBitmap* screen = KQTestHost::ScreenImage(cl);
  auto darkIn = [&](TRect r) {
    int n = 0;
    for (int y = r.Top + 2; y < r.Bottom - 2; ++y) {
      const uint8_t* row = const_cast<TBitmap*>(screen)->ScanLine(y);
      for (int x = r.Left + 2; x < r.Right - 2; ++x) n += row[x * 4 + 1] < 64 ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(darkIn(cl->CheckRect(0)), 0);
  EXPECT_EQ(darkIn(cl->CheckRect(1)), 0);
}

// ---------------------------------------------------------------- page control

class Pages : public ListControls {
 protected:
  void SetUp() override {
    ListControls::SetUp();
    pc = Add<TPageControl>({10, 10, 390, 250});
    for (int i = 0; i < 3; ++i) {
      auto* s = new TTabSheet(form);
      s->SetPageControl(pc);
      s->SetCaption("Page " + std::to_string(i));
      s->SetTag(10 + i);
      edits.push_back(Add<TEdit>({5, 5, 100, 26}, s));
      sheets.push_back(s);
    }
    pc->OnChange = [this](TObject*) { changes.push_back(pc->ActivePage()->Tag()); };
  }
  TPageControl* pc = nullptr;
  std::vector<TTabSheet*> sheets;
  std::vector<TEdit*> edits;
  std::vector<intptr_t> changes;
};

TEST_F(Pages, OnlyTheActiveSheetAndItsChildrenShow) {
  EXPECT_EQ(pc->ActivePage(), sheets[0]);
  pc->SetActivePage(sheets[2]);
  EXPECT_TRUE(changes.empty());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sheets[i]->Showing(), i == 2);
    EXPECT_EQ(edits[i]->Showing(), i == 2);
  }
  // Every sheet fills the display area under the tabs.
  const TRect d = pc->DisplayRect();
  EXPECT_GT(d.Top, 0);
  EXPECT_EQ(sheets[0]->BoundsRect(), d);
  // A sheet that goes takes the next one up.
  delete sheets[2];
  EXPECT_EQ(pc->ActivePage(), sheets[0]);
  EXPECT_EQ(pc->PageCount(), 2);
}

TEST_F(Pages, ClicksAndCtrlTabTurnPagesWithOneChangeEach) {
  const TRect t1 = pc->TabRect(sheets[1]);
  KQTestHost::Click(pc, (t1.Left + t1.Right) / 2, (t1.Top + t1.Bottom) / 2);
  EXPECT_EQ(pc->ActivePage(), sheets[1]);
  KQTestHost::Click(pc, (t1.Left + t1.Right) / 2, (t1.Top + t1.Bottom) / 2);  // already there
  EXPECT_EQ(changes, std::vector<intptr_t>{11});
  // Ctrl+Tab from a control on the page, round the end; Ctrl+Shift+Tab goes back.
  edits[1]->SetFocus();
  KQTestHost::KeyPress(edits[1], VK_TAB, TShiftState{ssCtrl});
  EXPECT_EQ(pc->ActivePage(), sheets[2]);
  KQTestHost::KeyPress(pc, VK_TAB, TShiftState{ssCtrl});
  EXPECT_EQ(pc->ActivePage(), sheets[0]);
  KQTestHost::KeyPress(pc, VK_TAB, TShiftState{ssCtrl, ssShift});
  EXPECT_EQ(pc->ActivePage(), sheets[2]);
  EXPECT_EQ(changes, (std::vector<intptr_t>{11, 12, 10, 12}));
  // The focus left the hidden sheet.
  EXPECT_FALSE(edits[1]->Focused());
  // A hidden tab is skipped.
  sheets[0]->SetTabVisible(false);
  KQTestHost::KeyPress(pc, VK_TAB, TShiftState{ssCtrl});
  EXPECT_EQ(pc->ActivePage(), sheets[1]);
}

TEST_F(Pages, FlatButtonsWithEveryTabHiddenShowOnlyTheActiveSheet) {
  pc->SetStyle(tsFlatButtons);
  pc->SetActivePage(sheets[1]);
  for (TTabSheet* s : sheets) s->SetTabVisible(false);
  EXPECT_EQ(pc->DisplayRect(), pc->ClientRect());
  EXPECT_EQ(sheets[1]->BoundsRect(), pc->ClientRect());
  EXPECT_EQ(pc->TabRect(sheets[1]), (TRect{0, 0, 0, 0}));
  EXPECT_EQ(pc->PageAt({5, 5}), nullptr);
  KQTestHost::Click(pc, 5, 5);
  EXPECT_TRUE(sheets[1]->Showing());
  EXPECT_FALSE(sheets[0]->Showing());
  EXPECT_TRUE(changes.empty());
  // The sheet covers the control: what shows is the sheet's face only.
  KQTestHost::ProcessPaints();
  EXPECT_NE(KQTestHost::ScreenImage(sheets[1]), nullptr);
}

TEST_F(Pages, HotTrackingFollowsTheMouse) {
  pc->SetHotTrack(true);
  const TRect t2 = pc->TabRect(sheets[2]);
  KQTestHost::MouseMove(pc, t2.Left + 3, t2.Top + 3);
  EXPECT_EQ(pc->HotPage(), sheets[2]);
  KQTestHost::MouseLeave(pc);
  EXPECT_EQ(pc->HotPage(), nullptr);
  pc->SetHotTrack(false);
  KQTestHost::MouseMove(pc, t2.Left + 3, t2.Top + 3);
  EXPECT_EQ(pc->HotPage(), nullptr);
}

TEST_F(Pages, ArrowsScrollATabRowThatDoesNotFitAndTheActiveTabComesIntoView) {
  pc->SetBounds(10, 10, 160, 250);
  for (int i = 3; i < 8; ++i) {
    auto* s = new TTabSheet(form);
    s->SetPageControl(pc);
    s->SetCaption("A longer page " + std::to_string(i));
    sheets.push_back(s);
  }
  ASSERT_TRUE(pc->ScrollArrowsShown());
  const TRect row = pc->TabsVisibleRect();
  const TRect back = pc->ScrollArrowRect(false), next = pc->ScrollArrowRect(true);
  EXPECT_LE(row.Right, back.Left);
  EXPECT_EQ(back.Right, next.Left);
  EXPECT_LE(next.Right, pc->ClientWidth());
  auto whole = [&](TTabSheet* t) {
    const TRect r = pc->TabRect(t), shown = pc->TabsVisibleRect();
    return r.Left >= shown.Left && r.Right <= shown.Right;
  };
  // The arrows move the row a tab at a time, each tab coming into view once.
  std::vector<bool> seen(sheets.size());
  for (int click = 0; click < 12; ++click) {
    for (size_t i = 0; i < sheets.size(); ++i) seen[i] = seen[i] || whole(sheets[i]);
    KQTestHost::Click(pc, (next.Left + next.Right) / 2, (next.Top + next.Bottom) / 2);
  }
  for (size_t i = 0; i < sheets.size(); ++i) EXPECT_TRUE(seen[i]) << i;
  // The last tab is whole at the end of the row: the arrow goes no further.
  EXPECT_TRUE(whole(sheets.back()));
  const int last = pc->FirstVisibleTab();
  pc->ScrollTabs(1);
  EXPECT_EQ(pc->FirstVisibleTab(), last);
  // A press on the arrows turns no page; a click on a scrolled-out tab's place neither.
  EXPECT_TRUE(changes.empty());
  KQTestHost::Click(pc, (back.Left + back.Right) / 2, (back.Top + back.Bottom) / 2);
  EXPECT_EQ(pc->FirstVisibleTab(), last - 1);
  EXPECT_TRUE(changes.empty());
  // Turning to a page out of sight brings its tab into view, whoever turns.
  pc->ScrollTabs(-100);
  EXPECT_EQ(pc->FirstVisibleTab(), 0);
  pc->SetActivePage(sheets.back());
  EXPECT_TRUE(whole(sheets.back()));
  pc->SetFocus();
  KQTestHost::KeyPress(pc, VK_RIGHT);  // round the end to the first
  EXPECT_EQ(pc->ActivePage(), sheets.front());
  EXPECT_TRUE(whole(sheets.front()));
  // Wide enough again: no arrows, and the row starts at its first tab.
  pc->SetBounds(10, 10, 1200, 250);
  EXPECT_FALSE(pc->ScrollArrowsShown());
  EXPECT_EQ(pc->ScrollArrowRect(true), (TRect{0, 0, 0, 0}));
  for (TTabSheet* t : sheets) EXPECT_TRUE(whole(t));
}

// ---------------------------------------------------------------- splitter

TEST_F(ListControls, SplitterStopsAtItsMinimumOnBothSides) {
  auto* left = Add<TPanel>({0, 0, 200, 300});
  left->SetAlign(alLeft);
  auto* sp = Add<TSplitter>({200, 0, 203, 300});
  sp->SetAlign(alLeft);
  auto* rest = Add<TPanel>({0, 0, 10, 10});
  rest->SetAlign(alClient);
  sp->SetMinSize(120);
  ASSERT_EQ(sp->Left(), 200);
  ASSERT_EQ(sp->ResizedControl(), left);
  int moved = 0;
  sp->OnMoved = [&](TObject*) { ++moved; };
  struct Case {
    const char* name;
    int dx;
    int width;
  };
  const Case cases[] = {
      {"a small drag follows the mouse", -30, 170},
      {"far left stops at the minimum", -150, 120},
      {"far right leaves the minimum to the rest", 250, 400 - 3 - 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    left->SetWidth(200);
    moved = 0;
    // The splitter moves under the mouse: the drag goes on in the form's coordinates, through
    // the capture.
    KQTestHost::MouseDown(sp, 1, 50);
    KQTestHost::MouseMove(form, 201 + c.dx, 50, TShiftState{ssLeft});
    KQTestHost::MouseUp(form, 201 + c.dx, 50);
    EXPECT_EQ(left->Width(), c.width);
    EXPECT_EQ(sp->Left(), c.width);
    EXPECT_EQ(moved, 1);
  }
  // A click that moves nothing reports nothing.
  moved = 0;
  KQTestHost::Click(sp, 1, 50);
  EXPECT_EQ(moved, 0);
}

// ---------------------------------------------------------------- popup menu

class Menu : public ListControls {
 protected:
  void SetUp() override {
    ListControls::SetUp();
    panel = Add<TPanel>({20, 20, 220, 220});
    menu = new TPopupMenu(form);
    for (const char* caption : {"Add", "-", "Delete", "Disabled"}) {
      TMenuItem* item = menu->Items()->Add(caption);
      item->OnClick = [this, caption](TObject*) { clicked.push_back(caption); };
    }
    menu->Items()->Items(3)->SetEnabled(false);
    panel->SetPopupMenu(menu);
  }
  TPanel* panel = nullptr;
  TPopupMenu* menu = nullptr;
  std::vector<std::string> clicked;
};

TEST_F(Menu, RightClickOpensAtThePointAndAnItemClickFiresOnce) {
  KQTestHost::Click(panel, 30, 40, mbRight);
  ASSERT_TRUE(menu->IsOpen());
  TMenuPopupWindow* w = menu->PopupWindow();
  EXPECT_EQ(KQOpenPopups(), std::vector<TKQPopupWindow*>{w});
  EXPECT_EQ((TPoint{w->Left(), w->Top()}), panel->ClientToScreen({30, 40}));
  EXPECT_EQ(menu->PopupComponent(), panel);
  const TRect del = w->RowRect(2);
  KQTestHost::MouseMove(w, 10, del.Top + 3);
  EXPECT_EQ(w->HotRow(), 2);
  KQTestHost::Click(w, 10, del.Top + 3);
  EXPECT_FALSE(menu->IsOpen());
  EXPECT_EQ(clicked, std::vector<std::string>{"Delete"});
  EXPECT_EQ(GetCaptureControl(), nullptr);
}

TEST_F(Menu, SeparatorsAndDisabledItemsTakeNoClick) {
  for (int row : {1, 3}) {
    SCOPED_TRACE(row);
    KQTestHost::Click(panel, 30, 40, mbRight);
    TMenuPopupWindow* w = menu->PopupWindow();
    const TRect r = w->RowRect(row);
    KQTestHost::Click(w, 10, r.Top + 2);
    EXPECT_TRUE(menu->IsOpen());
    menu->CloseMenu();
  }
  EXPECT_TRUE(clicked.empty());
}

TEST_F(Menu, KeysGoToTheOpenMenuAndEscClosesIt) {
  auto* edit = Add<TEdit>({250, 20, 350, 41});
  edit->SetFocus();
  KQTestHost::Click(panel, 30, 40, mbRight);
  ASSERT_TRUE(menu->IsOpen());
  // The keys reach the menu, not the focused edit box.
  KQTestHost::KeyPress(edit, 'X', {}, 'x');
  KQTestHost::KeyPress(edit, VK_ESCAPE);
  EXPECT_FALSE(menu->IsOpen());
  EXPECT_EQ(edit->Text(), "");
  EXPECT_TRUE(clicked.empty());
  // Down skips the separator; Enter clicks the highlighted item.
  KQTestHost::Click(panel, 30, 40, mbRight);
  KQTestHost::KeyPress(edit, VK_DOWN);
  KQTestHost::KeyPress(edit, VK_DOWN);
  EXPECT_EQ(menu->PopupWindow()->HotRow(), 2);
  KQTestHost::KeyPress(edit, VK_RETURN);
  EXPECT_EQ(clicked, std::vector<std::string>{"Delete"});
  // Closed, the keys are the edit box's again.
  KQTestHost::KeyPress(edit, 'X', {}, 'x');
  EXPECT_EQ(edit->Text(), "x");
}

TEST_F(Menu, APressOutsideClosesWithoutAClickAndAChildUsesItsParentsMenu) {
  auto* child = Add<TPanel>({10, 10, 60, 60}, panel);
  KQTestHost::Click(child, 5, 5, mbRight);
  ASSERT_TRUE(menu->IsOpen());
  EXPECT_EQ(menu->PopupComponent(), child);
  KQTestHost::Click(form, 390, 290);
  EXPECT_FALSE(menu->IsOpen());
  EXPECT_TRUE(clicked.empty());
  // A menu freed while a control still names it is never opened.
  delete menu;
  KQTestHost::Click(child, 5, 5, mbRight);
  EXPECT_TRUE(KQOpenPopups().empty());
}

// ---------------------------------------------------------------- image list

TEST(ImageList, AddCutsPicturesAndDrawLeavesTransparentPixels) {
  TImageList il(nullptr);
  il.SetSize(4, 4);
  // Two 4 x 4 pictures side by side (and 2 columns that make no whole one): red squares with a
  // magenta border, the bottom-left pixel giving the transparent colour.
  TBitmap pic;
  pic.SetPixelFormat(pf24bit);
  pic.SetSize(10, 4);
  for (int y = 0; y < 4; ++y) {
    uint8_t* row = pic.ScanLine(y);
    for (int x = 0; x < 10; ++x) {
      const bool border = x % 4 == 0 || x % 4 == 3 || y == 0 || y == 3;
      row[x * 3 + 0] = border ? 255 : 0;
      row[x * 3 + 1] = 0;
      row[x * 3 + 2] = 255;
    }
  }
  EXPECT_EQ(il.AddMasked(&pic, clDefault), 0);
  EXPECT_EQ(il.Count(), 2);
  TBitmap small;
  small.SetPixelFormat(pf24bit);
  small.SetSize(3, 4);
  EXPECT_EQ(il.AddMasked(&small, clDefault), -1);
  EXPECT_EQ(il.AddMasked(nullptr, clDefault), -1);
  EXPECT_EQ(il.Count(), 2);

  TBitmap target;
  target.SetPixelFormat(pf24bit);
  target.SetSize(8, 8);
  TCanvas c(&target);
  c.Brush()->Color = clLime;
  c.FillRect({0, 0, 8, 8});
  il.Draw(c, 2, 2, 1);
  il.Draw(c, 0, 0, 5);                // no such image: nothing
  EXPECT_EQ(c.Pixels(2, 2), clLime);  // the border is transparent
  EXPECT_EQ(c.Pixels(3, 3), clRed);
  EXPECT_EQ(c.Pixels(4, 4), clRed);
  EXPECT_EQ(c.Pixels(6, 6), clLime);
  // Disabled: a grey, the same in every channel's distance from the face.
  il.Draw(c, 2, 2, 0, false);
  const uint32_t g = static_cast<uint32_t>(c.Pixels(3, 3));
  EXPECT_NE(g, static_cast<uint32_t>(clRed));
  EXPECT_EQ(c.Pixels(2, 2), clLime);
}

}  // namespace
