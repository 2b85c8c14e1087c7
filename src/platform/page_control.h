#pragma once

// The page control: a row of tabs above a stack of tab sheets, one sheet
// shown at a time. The sheets are its children; only the active sheet is
// visible, so the controls on the others are not showing.
//
// The user turns pages by a click on a tab, by Left and Right while the page
// control has the focus, and by Ctrl+Tab / Ctrl+Shift+Tab while the focus is
// anywhere inside it; each such turn fires OnChange once. ActivePage set by
// the program fires nothing. Only sheets whose TabVisible holds have a tab;
// when none has one, the tab row is gone and the sheet fills the control
// (with the tsTabs style's frame still round it). HotTrack highlights the
// tab under the mouse.
//
// The tabs stand in one row. When they do not fit, two scroll arrows at the
// right end of the row move it by one tab (the row then starts with that
// tab); a tab that turns active, by the user or the program, is scrolled
// into view.

#include <cstdint>
#include <vector>

#include "platform/std_controls.h"

class TPageControl;

class TTabSheet : public TStdControl {
 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;

  TPageControl* PageControl() const { return pageControl_; }
  // Moves the sheet to the end of that page control's pages (null: out of any).
  void SetPageControl(TPageControl* Value);
  // A page control as the parent makes the sheet one of its pages.
  void SetParent(TWinControl* AParent) override;
  // Its place among the page control's sheets, -1 outside one.
  int PageIndex() const;
  bool TabVisible() const { return tabVisible_; }
  void SetTabVisible(bool Value);
  void SetCaption(const std::string& Value) override;

 protected:
  void Paint() override;

 private:
  friend class TPageControl;
  TPageControl* pageControl_ = nullptr;
  bool tabVisible_ = true;
};

enum TTabStyle : int { tsTabs, tsButtons, tsFlatButtons };

class TPageControl : public TStdControl {
 public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;

  int PageCount() const { return static_cast<int>(pages_.size()); }
  TTabSheet* Pages(int Index) const;
  TTabSheet* ActivePage() const { return active_; }
  // Shows that sheet (one of these pages, else nothing changes); fires nothing.
  void SetActivePage(TTabSheet* Page);
  int ActivePageIndex() const;
  void SetActivePageIndex(int Index);
  TTabStyle Style() const { return style_; }
  void SetStyle(TTabStyle Value);
  bool HotTrack() const { return hotTrack_; }
  void SetHotTrack(bool Value) { hotTrack_ = Value; }
  // The sheet whose tab is highlighted under the mouse (HotTrack), else null.
  TTabSheet* HotPage() const { return hot_; }

  // Client rectangle of a sheet's tab; empty for a sheet without one.
  TRect TabRect(TTabSheet* Page);
  // The sheet whose tab holds a client point, or null.
  TTabSheet* PageAt(TPoint Pos);
  // Where the sheets lie.
  TRect DisplayRect();
  // The next (or previous) sheet with a tab after Current, round the ends; null when none.
  TTabSheet* FindNextPage(TTabSheet* Current, bool Forward) const;

  // Scrolling the tab row. The arrows show while the tabs do not fit; their
  // rectangles are empty otherwise. TabsVisibleRect is the part of the row
  // where tabs show (left of the arrows); a tab scrolled out of it is
  // clipped.
  bool ScrollArrowsShown();
  TRect ScrollArrowRect(bool Forward);
  TRect TabsVisibleRect();
  // Index among the tabbed sheets of the first tab in the row.
  int FirstVisibleTab() const { return firstTab_; }
  // Moves the row by Delta tabs, as the arrows do (kept within the tabs).
  void ScrollTabs(int Delta);

  void SetFont(const TFont& Value) override;

  TNotifyEvent OnChange;

 protected:
  void Paint() override;
  bool FocusOnClick() const override { return true; }
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void CMMouseLeave(TMessage& Message) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void Dispatch(TMessage& Message) override;
  void ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) override;
  virtual void Change();

 private:
  friend class TTabSheet;
  void InsertPage(TTabSheet* Page);
  void RemovePage(TTabSheet* Page);
  // The user turns to Page: OnChange when it changed.
  void UserSelect(TTabSheet* Page);
  void LayoutSheets();
  int32_t TabRowHeight() const;
  bool HasTabs() const;
  void SetHot(TTabSheet* Page);
  // Widths of the tabbed sheets' tabs, in order (kept until a caption, the
  // font, the style or the set of tabs changes).
  const std::vector<int32_t>& TabWidths();
  void TabsChanged();
  // The largest first tab with which the row still ends at the last tab.
  int MaxFirstTab();
  void ScrollIntoView(TTabSheet* Page);
  void PaintArrow(TCanvas& C, bool Forward);

  std::vector<TTabSheet*> pages_;
  TTabSheet* active_ = nullptr;
  TTabSheet* hot_ = nullptr;
  TTabStyle style_ = tsTabs;
  bool hotTrack_ = false;
  int firstTab_ = 0;
  std::vector<int32_t> tabWidths_;
  bool tabWidthsValid_ = false;
};
