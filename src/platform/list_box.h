#pragma once

// List boxes: a column of items, one of them selected, scrolled by a
// vertical bar that shows when the items outgrow the box.
//
// TListBox. The user selects with a click, Up, Down, Page Up, Page Down,
// Home and End, or a letter (the next item starting with it, round from the
// end); each selection that changes ItemIndex fires OnClick. ItemIndex set
// by the program fires nothing. With an owner-draw style every visible item
// is drawn by OnDrawItem with its rectangle and state on Canvas(), which
// comes with the brush and font colours of that state.
//
// TCheckListBox adds a check box in front of each item. A click on the box
// selects the item, toggles it and fires OnClickCheck; a click on the text
// only selects; Space toggles the selected item. Checked by the program
// fires nothing.
//
// The item types and helpers here serve the combo box (combo_box.h) too.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/kq_set.h"
#include "platform/std_controls.h"
#include "platform/strings.h"

enum TOwnerDrawStateItem : int {
  odSelected,
  odGrayed,
  odDisabled,
  odChecked,
  odFocused,
  odDefault,
  odHotLight,
  odInactive,
  odNoAccel,
  odNoFocusRect,
  odReserved1,
  odReserved2,
  odComboBoxEdit,
};
using TOwnerDrawState = TKQSet<TOwnerDrawStateItem, 16>;
using TDrawItemEvent =
    std::function<void(TWinControl* Control, int Index, TRect Rect, TOwnerDrawState State)>;

// The item a navigation key leads to from Index among Count items, PageRows to a page; -1
// when Key is none of Up, Down, Page Up, Page Down, Home, End or there are no items.
int KQListKeyTarget(uint16_t Key, int Index, int Count, int PageRows);
// The next item after From (round from the end, From itself last) whose text starts with Ch,
// ignoring ASCII case; -1 when none does.
int KQListFindPrefix(const TStrings& Items, char Ch, int From);
// The top row a vertical scroll message (WM_VSCROLL's wParam) leads to from Top, Rows to a
// page, or from a wheel turn of WheelDelta (three rows a notch; WParam ignored when nonzero).
int KQListScrollTarget(uintptr_t WParam, int WheelDelta, int Top, int Rows, int Count);
// Prepares Canvas for an item in State (highlight colours when selected, grey text when
// disabled), fills Rect and, unless OwnerDrawn, draws Text 2 pixels in, centred vertically.
void KQPaintListItem(TCanvas& Canvas, const TFont& Font, TColor Back, const TRect& Rect,
                     TOwnerDrawState State, const std::string& Text, bool OwnerDrawn);
// Dotted rectangle of the focused item.
void KQDrawFocusRect(TCanvas& Canvas, const TRect& Rect);
// Row Index of a list scrolled to Top, ItemHeight to a row, between Left and Right.
TRect KQListItemRect(int Index, int Top, int ItemHeight, int32_t Left, int32_t Right);
// The top row that brings Index into view from Top, Rows to a page; Top when it is in view.
int KQListVisibleTop(int Index, int Top, int Rows);
// Where the selected item ItemIndex stands after Delta items were inserted (Delta > 0) or
// removed at Index, or all were replaced (Index < 0); -1 when it went.
int KQListIndexAfterChange(int ItemIndex, int Index, int Delta);
// Sets the vertical scroll bar of Wnd for Count items at Top, Page to a page.
void KQListSyncScrollBar(HWND Wnd, int Count, int Page, int Top);

enum TListBoxStyle : int { lbStandard, lbOwnerDrawFixed };

class TCustomListBox : public TStdControl {
 public:
  explicit TCustomListBox(TComponent* AOwner);

  TStrings& Items() { return items_; }
  const TStrings& Items() const { return items_; }
  int ItemIndex() const { return itemIndex_; }
  // -1 clears the selection; other values outside the items are ignored. Fires nothing.
  void SetItemIndex(int Value);
  int TopIndex() const { return topIndex_; }
  void SetTopIndex(int Value);
  TListBoxStyle Style() const { return style_; }
  void SetStyle(TListBoxStyle Value);
  // Height of one row; 0 or less is taken as 1.
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int Value);
  // Rows that fit in the client area (at least 1).
  int VisibleRows() const;
  // Client rectangle of an item's row (of its text part in a check list box).
  virtual TRect ItemRect(int Index) const;
  // The item at a client point, -1 below the last.
  int ItemAtPos(TPoint Pos) const;

  TNotifyEvent OnClick;
  TDrawItemEvent OnDrawItem;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  bool FocusOnClick() const override { return true; }
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char& Key) override;
  void WMVScroll(TMessage& Message) override;
  bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
  void ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) override;
  void CreateHandle() override;
  // Width in front of each item's text part (the check box of a check list box).
  virtual int32_t ItemIndent() const { return 0; }
  // Draws what lies in front of the item (the check box); Row is the whole row.
  virtual void PaintItemPrefix(TCanvas& Canvas, int Index, const TRect& Row) {}
  // Items were added, removed or replaced (TStrings::OnChange).
  virtual void ItemsChanged(int Index, int Delta);
  // The user made Index the selection; fires OnClick when it changed.
  void UserSelect(int Index);

 private:
  void MakeVisible(int Index);
  void SyncScrollBar();
  TStrings items_;
  int itemIndex_ = -1;
  int topIndex_ = 0;
  int itemHeight_ = 16;
  TListBoxStyle style_ = lbStandard;
};

class TListBox : public TCustomListBox {
 public:
  explicit TListBox(TComponent* AOwner) : TCustomListBox(AOwner) {}
};

class TCheckListBox : public TCustomListBox {
 public:
  explicit TCheckListBox(TComponent* AOwner);
  // False for indices outside the items.
  bool Checked(int Index) const;
  // Ignored outside the items; fires nothing.
  void SetChecked(int Index, bool Value);
  TRect CheckRect(int Index) const;

  TNotifyEvent OnClickCheck;

 protected:
  int32_t ItemIndent() const override { return kCheckWidth; }
  void PaintItemPrefix(TCanvas& Canvas, int Index, const TRect& Row) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void ItemsChanged(int Index, int Delta) override;

 private:
  static constexpr int32_t kCheckWidth = 17;
  void Toggle(int Index);
  std::vector<bool> checked_;
};
