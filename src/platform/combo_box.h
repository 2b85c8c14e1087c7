#pragma once

// The combo box: the chosen item in a box with a drop-down button; its list
// drops in a popup window (popup.h).
//
// The user picks by the mouse (a press on the box opens or closes the list;
// in the open list the item under the mouse is highlighted and a click
// picks it), by Up, Down, Page Up, Page Down, Home and End (on the closed box
// they pick at once; in the open list they move the highlight, which Enter,
// F4 or Alt+Up picks and Esc drops), and by a letter (the next item starting
// with it). F4 and Alt+Down open the list. Every pick that changes
// ItemIndex fires OnChange; ItemIndex set by the program never does, so
// dialogs can fill their controls from parameters without acting on them.
//
// Owner draw (csOwnerDrawFixed): OnDrawItem draws each item of the open list
// and the chosen one in the box (odComboBoxEdit), with its rectangle and
// state, on ItemCanvas(), whose brush and font colours come set for the
// state. csDropDown behaves as csDropDownList: the box shows the chosen
// item, with no typing of free text.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/list_box.h"
#include "platform/popup.h"

enum TComboBoxStyle : int { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed };

class TComboDropDown;

class TComboBox : public TStdControl {
 public:
  explicit TComboBox(TComponent* AOwner);
  ~TComboBox() override;

  TStrings& Items() { return items_; }
  const TStrings& Items() const { return items_; }
  int ItemIndex() const { return itemIndex_; }
  // -1 clears the choice; other values outside the items are ignored. Fires nothing.
  void SetItemIndex(int Value);
  // The chosen item's text, empty without one.
  std::string Text() const;
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle Value);
  int ItemHeight() const { return itemHeight_; }
  // 0 or less is taken as 1.
  void SetItemHeight(int Value);
  // Rows the open list shows before it scrolls (at least 1).
  int DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int Value) { dropDownCount_ = Value < 1 ? 1 : Value; }

  bool DroppedDown() const;
  void SetDroppedDown(bool Value);
  // The open list's popup window (null before the first opening), for tests and hosts.
  TComboDropDown* DropDownWindow() const { return dropDown_.get(); }
  // The item highlighted in the open list.
  int HighlightIndex() const { return highlight_; }
  // Client rectangle of the drop-down button.
  TRect ButtonRect() const;
  // What OnDrawItem draws on: the open list's canvas while it paints, else the box's own.
  TCanvas* ItemCanvas() { return itemCanvas_ != nullptr ? itemCanvas_ : Canvas(); }

  TNotifyEvent OnChange;
  TNotifyEvent OnDropDown;
  TNotifyEvent OnCloseUp;
  TDrawItemEvent OnDrawItem;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void Paint() override;
  bool FocusOnClick() const override { return true; }
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char& Key) override;
  void DoExit() override;
  void Dispatch(TMessage& Message) override;
  virtual void Change();

 private:
  friend class TComboDropDown;
  // The user chose Index: ItemIndex follows, OnChange when it changed.
  void UserPick(int Index);
  void ItemsChanged(int Index, int Delta);
  // Draws item Index in R on Canvas with State, by OnDrawItem when owner-drawn.
  void DrawItem(TCanvas& Canvas, int Index, const TRect& R, TOwnerDrawState State);
  void SetHighlight(int Index);

  TStrings items_;
  int itemIndex_ = -1;
  int highlight_ = -1;
  int itemHeight_ = 16;
  int dropDownCount_ = 8;
  TComboBoxStyle style_ = csDropDown;
  std::unique_ptr<TComboDropDown> dropDown_;
  TCanvas* itemCanvas_ = nullptr;
};

// The open list of a combo box.
class TComboDropDown final : public TKQPopupWindow {
 public:
  explicit TComboDropDown(TComboBox* Combo);
  int TopIndex() const { return topIndex_; }
  int Rows() const;
  // The item at a client point, -1 where there is none.
  int ItemAtPos(TPoint Pos) const;
  TRect ItemRect(int Index) const;
  void SetTopIndex(int Value);
  void MakeVisible(int Index);

 protected:
  void Paint() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void WMVScroll(TMessage& Message) override;
  bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;

 private:
  friend class TComboBox;
  void SyncScrollBar();
  TComboBox* combo_;
  int topIndex_ = 0;
  // A press in the list, or the opening press dragged into it: the release there picks.
  bool armed_ = false;
};
