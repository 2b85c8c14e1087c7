#include "platform/menus.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/form.h"
#include "platform/list_box.h"
#include "platform/window_host.h"

namespace {

// Menus alive now, so that a control never opens one that is gone.
std::set<const TPopupMenu*>& LiveMenus() {
  static std::set<const TPopupMenu*> menus;
  return menus;
}

HWND WindowOf(TControl* c) {
  for (; c != nullptr; c = c->Parent())
    if (auto* w = dynamic_cast<TWinControl*>(c)) return w->HandleAllocated() ? w->Handle() : 0;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- TMenuItem

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}
TMenuItem::~TMenuItem() = default;

TMenuItem* TMenuItem::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds");
  return items_[static_cast<size_t>(Index)].get();
}

TMenuItem* TMenuItem::Add(const std::string& Caption) {
  auto item = std::make_unique<TMenuItem>(nullptr);
  item->caption_ = Caption;
  item->parent_ = this;
  items_.push_back(std::move(item));
  return items_.back().get();
}

void TMenuItem::Click() {
  if (enabled_ && OnClick) OnClick(this);
}

// ---------------------------------------------------------------- TPopupMenu

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner), items_(nullptr) {
  LiveMenus().insert(this);
}

TPopupMenu::~TPopupMenu() {
  LiveMenus().erase(this);
  if (window_) window_->OnCloseUp = nullptr;
  window_.reset();
}

bool TPopupMenu::IsOpen() const {
  return window_ && window_->IsOpen();
}

void TPopupMenu::CloseMenu() {
  if (IsOpen()) window_->CloseUp();
}

void TPopupMenu::SetPopupComponent(TControl* Value) {
  popupComponent_ = Value;
  originWnd_ = WindowOf(Value);
}

void TPopupMenu::Popup(int32_t X, int32_t Y) {
  CloseMenu();
  if (OnPopup) OnPopup(this);
  if (LiveMenus().count(this) == 0) return;
  TWinControl* origin = originWnd_ != 0 ? FindControl(originWnd_) : nullptr;
  if (origin == nullptr) origin = KQMainForm();
  if (!window_ || window_->Origin() != origin)
    window_ = std::make_unique<TMenuPopupWindow>(this, origin);
  const TSize size = window_->Layout();
  if (window_->Rows().empty()) return;
  window_->Popup(X, Y, size.cx, size.cy, true);
}

// ---------------------------------------------------------------- TMenuPopupWindow

TMenuPopupWindow::TMenuPopupWindow(TPopupMenu* Menu, TWinControl* Origin)
    : TKQPopupWindow(nullptr, Origin), menu_(Menu) {
  SetColor(clBtnFace);
}

TSize TMenuPopupWindow::Layout() {
  rows_.clear();
  hot_ = -1;
  TMenuItem* root = menu_->Items();
  int32_t w = 100, h = 0;
  TCanvas* c = Canvas();
  for (int i = 0; i < root->Count(); ++i) {
    TMenuItem* item = root->Items(i);
    if (!item->Visible()) continue;
    rows_.push_back(item);
    h += item->IsLine() ? kLineHeight : kItemHeight;
    if (!item->IsLine()) w = std::max(w, c->TextWidth(item->Caption()) + 48);
  }
  // The window's one-pixel border on each side.
  return {w + 2, h + 2};
}

TRect TMenuPopupWindow::RowRect(int Row) const {
  int32_t top = 0;
  for (int i = 0; i < Row && i < static_cast<int>(rows_.size()); ++i)
    top += rows_[static_cast<size_t>(i)]->IsLine() ? kLineHeight : kItemHeight;
  const int32_t h = Row >= 0 && Row < static_cast<int>(rows_.size()) &&
                            rows_[static_cast<size_t>(Row)]->IsLine()
                        ? kLineHeight
                        : kItemHeight;
  return {0, top, ClientWidth(), top + h};
}

int TMenuPopupWindow::RowAt(TPoint Pos) const {
  if (!Inside(Pos.X, Pos.Y)) return -1;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const TRect r = RowRect(i);
    if (Pos.Y >= r.Top && Pos.Y < r.Bottom) return i;
  }
  return -1;
}

void TMenuPopupWindow::SetHot(int Row) {
  if (Row == hot_) return;
  hot_ = Row;
  Invalidate();
}

void TMenuPopupWindow::Choose(int Row) {
  if (Row < 0 || Row >= static_cast<int>(rows_.size())) return;
  TMenuItem* item = rows_[static_cast<size_t>(Row)];
  if (item->IsLine() || !item->Enabled()) return;
  // Closed first: the handler may open another menu or free this one.
  CloseUp();
  item->Click();
}

void TMenuPopupWindow::Paint() {
  TCanvas& c = *Canvas();
  c.Brush()->Color = Color();
  c.Brush()->Style = bsSolid;
  c.Brush()->Bitmap = nullptr;
  c.FillRect(ClientRect());
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const TMenuItem* item = rows_[static_cast<size_t>(i)];
    const TRect r = RowRect(i);
    if (item->IsLine()) {
      const int32_t y = (r.Top + r.Bottom) / 2 - 1;
      c.Brush()->Color = clBtnShadow;
      c.FillRect({r.Left + 2, y, r.Right - 2, y + 1});
      c.Brush()->Color = clBtnHighlight;
      c.FillRect({r.Left + 2, y + 1, r.Right - 2, y + 2});
      continue;
    }
    TOwnerDrawState state;
    if (i == hot_) state.Include(odSelected);
    if (!item->Enabled()) state.Include(odDisabled);
    KQPaintListItem(c, TFont(), Color(), r, state, "", true);
    c.Brush()->Style = bsClear;
    const int32_t th = c.TextHeight(item->Caption().empty() ? std::string(" ") : item->Caption());
    c.TextOut(r.Left + 20, r.Top + (r.Bottom - r.Top - th) / 2, item->Caption());
    if (item->Checked()) {
      // A tick in the margin.
      c.Pen()->Color = c.Font()->Color;
      c.Pen()->Style = psSolid;
      c.Pen()->Width = 1;
      c.Pen()->Mode = pmCopy;
      const int32_t y = r.Top + (r.Bottom - r.Top) / 2 - 3;
      for (int32_t d = 0; d < 2; ++d) {
        c.MoveTo(5, y + 2 + d);
        c.LineTo(7, y + 4 + d);
        c.LineTo(12, y - 1 + d);
      }
    }
    c.Brush()->Style = bsSolid;
  }
}

void TMenuPopupWindow::MouseMove(TShiftState Shift, int X, int Y) {
  TKQPopupWindow::MouseMove(Shift, X, Y);
  const int row = RowAt({X, Y});
  SetHot(row >= 0 && !rows_[static_cast<size_t>(row)]->IsLine() ? row : -1);
}

void TMenuPopupWindow::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQPopupWindow::MouseUp(Button, Shift, X, Y);
  if (IsOpen()) Choose(RowAt({X, Y}));
}

void TMenuPopupWindow::KeyDown(uint16_t& Key, TShiftState Shift) {
  TKQPopupWindow::KeyDown(Key, Shift);
  const int n = static_cast<int>(rows_.size());
  switch (Key) {
    case VK_ESCAPE:
      CloseUp();
      break;
    case VK_RETURN:
      Choose(hot_);
      break;
    case VK_UP:
    case VK_DOWN: {
      const int step = Key == VK_DOWN ? 1 : -1;
      int row = hot_;
      for (int k = 0; k < n; ++k) {
        row = row < 0 ? (step > 0 ? 0 : n - 1) : (row + step + n) % n;
        const TMenuItem* item = rows_[static_cast<size_t>(row)];
        if (!item->IsLine() && item->Enabled()) {
          SetHot(row);
          break;
        }
      }
      break;
    }
    default:
      return;
  }
  Key = 0;
}

namespace platform_window {

void OpenContextMenu(TControl* Control, TPopupMenu* Menu, TPoint ScreenPos) {
  if (Menu == nullptr || LiveMenus().count(Menu) == 0) return;
  Menu->SetPopupComponent(Control);
  Menu->Popup(ScreenPos.X, ScreenPos.Y);
}

}  // namespace platform_window
