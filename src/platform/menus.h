#pragma once

// Popup menus: a list of items that opens in a popup window (popup.h) at a
// screen point, by the program (Popup) or by a right click on a control
// whose PopupMenu it is (controls.h; the nearest parent's when the control
// has none).
//
// In the open menu the item under the mouse is highlighted; releasing a
// button on an enabled item closes the menu, then fires the item's OnClick
// once. Up and Down move the highlight over the enabled items, Enter clicks
// the highlighted one, Esc or a press outside closes the menu without a
// click. Items with the caption "-" are separators. While open, the menu
// takes every key. User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/popup.h"

class KQ_API TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& Value) { caption_ = Value; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value) { enabled_ = Value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool Value) { visible_ = Value; }
  bool Checked() const { return checked_; }
  void SetChecked(bool Value) { checked_ = Value; }
  bool IsLine() const { return caption_ == "-"; }

  // Sub-items, owned by this item.
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int Index) const;
  TMenuItem* Add(const std::string& Caption);
  void Clear() { items_.clear(); }
  TMenuItem* Parent() const { return parent_; }

  // Fires OnClick as the user's click does.
  virtual void Click();
  TNotifyEvent OnClick;

 private:
  std::string caption_;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  TMenuItem* parent_ = nullptr;
  std::vector<std::unique_ptr<TMenuItem>> items_;
};

class TMenuPopupWindow;

class KQ_API TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* AOwner);
  ~TPopupMenu() override;

  // The root item; its sub-items are the menu.
  TMenuItem* Items() { return &items_; }
  // Opens the menu with its top-left corner at a screen point (moved back onto the monitor);
  // nothing when no item is visible or no window can be made.
  void Popup(int32_t X, int32_t Y);
  bool IsOpen() const;
  // Closes the menu without a click.
  void CloseMenu();
  // The open menu's window (null before the first opening).
  TMenuPopupWindow* PopupWindow() const { return window_.get(); }
  // The control that was right-clicked to open the menu, else null.
  // The menu opens on that control's window, else on the main form's.
  TControl* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(TControl* Value);

  TNotifyEvent OnPopup;

 private:
  TMenuItem items_;
  std::unique_ptr<TMenuPopupWindow> window_;
  TControl* popupComponent_ = nullptr;
  // The window of PopupComponent when it was set: looked up again, never trusted blindly.
  HWND originWnd_ = 0;
};

// The window of an open menu: a row per visible item.
class KQ_API TMenuPopupWindow final : public TKQPopupWindow {
 public:
  TMenuPopupWindow(TPopupMenu* Menu, TWinControl* Origin);
  static constexpr int32_t kItemHeight = 20;
  static constexpr int32_t kLineHeight = 8;
  // The visible items in their rows.
  const std::vector<TMenuItem*>& Rows() const { return rows_; }
  TRect RowRect(int Row) const;
  int RowAt(TPoint Pos) const;
  int HotRow() const { return hot_; }
  // Fills the rows from the menu and answers the window's size.
  TSize Layout();

 protected:
  void Paint() override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

 private:
  void SetHot(int Row);
  void Choose(int Row);
  TPopupMenu* menu_;
  std::vector<TMenuItem*> rows_;
  int hot_ = -1;
};
