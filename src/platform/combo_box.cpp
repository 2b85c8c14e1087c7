/*
 * Runs a combo box as two cooperating objects: the box control, which owns the items, the chosen
 * index and the highlight, and a popup, created at the first opening and then reused, which reads
 * them back through its combo pointer. Choices made by mouse or key end in UserPick, the one route
 * here that fires OnChange; SetItemIndex changes the choice silently. While the list is open,
 * input moves only the highlight, and the choice follows when the list closes on a pick. Both
 * windows paint items through the same DrawItem. The popup must be shown before anything that
 * depends on its row count.
 */
#include "platform/combo_box.h"

#include <algorithm>

#include "platform/raster.h"
#include "platform/scroll_bars.h"

namespace {
constexpr int32_t kButtonWidth = 17;
}  // namespace

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(TComponent* AOwner) : TStdControl(AOwner) {
  SetTabStop(true);
  SetColor(clWindow);
  SetBounds(0, 0, 145, 21);
  items_.OnChange = [this](int Index, int Delta) { ItemsChanged(Index, Delta); };
}

// The popup's callback captures this combo, so it is cleared before the popup is freed; otherwise
// a close during the freeing could call into a half-destroyed control.
TComboBox::~TComboBox() {
  if (dropDown_) dropDown_->OnCloseUp = nullptr;
  dropDown_.reset();
}

void TComboBox::CreateParams(TCreateParams& Params) {
  TStdControl::CreateParams(Params);
  Params.ExStyle |= WS_EX_CLIENTEDGE;
}

std::string TComboBox::Text() const {
  return itemIndex_ >= 0 ? items_[itemIndex_] : std::string();
}

void TComboBox::SetItemIndex(int Value) {
  if (Value < -1 || Value >= items_.Count() || Value == itemIndex_) return;
  itemIndex_ = Value;
  Invalidate();
  if (DroppedDown()) SetHighlight(Value);
}

void TComboBox::SetStyle(TComboBoxStyle Value) {
  if (Value == style_) return;
  style_ = Value;
  Invalidate();
  if (dropDown_) dropDown_->Invalidate();
}

void TComboBox::SetItemHeight(int Value) {
  itemHeight_ = std::max(Value, 1);
  Invalidate();
}

void TComboBox::ItemsChanged(int Index, int Delta) {
  // The index is assigned directly, so a choice that shifts or is lost because the list changed
  // fires no OnChange.
  itemIndex_ = KQListIndexAfterChange(itemIndex_, Index, Delta);
  // An open list would show items that moved under the user's pointer.
  SetDroppedDown(false);
  Invalidate();
}

TRect TComboBox::ButtonRect() const {
  const int32_t w = ClientWidth(), h = ClientHeight();
  // A client area narrower than the button gives Left 0, so the button then takes the whole width.
  // A width of 141 gives Left 124.
  return {std::max(w - kButtonWidth, 0), 0, w, h};
}

bool TComboBox::DroppedDown() const {
  return dropDown_ && dropDown_->IsOpen();
}

void TComboBox::SetDroppedDown(bool Value) {
  // Past this test a false Value means the list is open, so dropDown_ is known to exist when
  // CloseUp is called.
  if (Value == DroppedDown()) return;
  if (!Value) {
    dropDown_->CloseUp();
    return;
  }
  if (!HandleAllocated() || !Showing()) return;
  if (!dropDown_) {
    dropDown_ = std::make_unique<TComboDropDown>(this);
    dropDown_->OnCloseUp = [this] {
      Invalidate();
      if (OnCloseUp) OnCloseUp(this);
    };
  }
  // Runs before the rows are counted, so a handler can fill the items just in time and the popup
  // is sized for them.
  if (OnDropDown) OnDropDown(this);
  // The handler may have changed the items (which closes nothing yet) or the state.
  if (!HandleAllocated() || !Showing()) return;
  // With a DropDownCount of 8, no items still give 1 row, 3 items give 3 and 20 items give 8.
  const int rows = std::clamp(items_.Count(), 1, dropDownCount_);
  const int32_t b = BorderWidth();
  const TPoint o = ClientOrigin();
  // Set directly rather than through SetHighlight, because scrolling to the item needs Rows(),
  // which comes from the popup's client height and is right only after Popup has sized it.
  highlight_ = itemIndex_;
  dropDown_->topIndex_ = 0;
  dropDown_->armed_ = false;
  dropDown_->Popup(o.X - b, o.Y - b + Height(), Width(), rows * itemHeight_ + 2, false);
  // topIndex_ was reset without SetTopIndex, so the bar has to be brought into line here.
  dropDown_->SyncScrollBar();
  if (highlight_ >= 0) dropDown_->MakeVisible(highlight_);
  Invalidate();
}

void TComboBox::SetHighlight(int Index) {
  if (Index == highlight_ || Index < -1 || Index >= items_.Count()) return;
  highlight_ = Index;
  if (!dropDown_) return;
  if (Index >= 0) dropDown_->MakeVisible(Index);
  dropDown_->Invalidate();
}

void TComboBox::UserPick(int Index) {
  if (Index < 0 || Index >= items_.Count()) return;
  // Compared before SetItemIndex overwrites the old value. Picking the current item again fires
  // nothing, and OnChange handlers already see the new index.
  const bool changed = Index != itemIndex_;
  SetItemIndex(Index);
  if (changed) Change();
}

void TComboBox::Change() {
  if (OnChange) OnChange(this);
}

void TComboBox::DrawItem(TCanvas& C, int Index, const TRect& R, TOwnerDrawState State) {
  const std::string text = Index >= 0 && Index < items_.Count() ? items_[Index] : std::string();
  // Without a choice (Index -1) the handler is not called, even in the owner-drawn style;
  // KQPaintListItem paints the empty box.
  const bool ownerDrawn = style_ == csOwnerDrawFixed && OnDrawItem && Index >= 0;
  KQPaintListItem(C, Font(), Color(), R, State, text, ownerDrawn);
  if (!ownerDrawn) return;
  // ItemCanvas() must name this canvas only while the handler runs. The former value is put back
  // on an exception too, or later callers would draw on the canvas of a finished paint.
  TCanvas* saved = itemCanvas_;
  itemCanvas_ = &C;
  try {
    OnDrawItem(this, Index, R, State);
  } catch (...) {
    itemCanvas_ = saved;
    throw;
  }
  itemCanvas_ = saved;
}

void TComboBox::Paint() {
  TCanvas& c = *Canvas();
  const TRect btn = ButtonRect();
  c.Brush()->Color = Color();
  c.Brush()->Style = bsSolid;
  c.Brush()->Bitmap = nullptr;
  c.FillRect({0, 0, btn.Left, ClientHeight()});
  const TRect face{1, 1, std::max(btn.Left - 1, 1), std::max(ClientHeight() - 1, 1)};
  TOwnerDrawState state{odComboBoxEdit};
  // While the list is open the selection shows there, so the box drops its own focus look.
  const bool focusShown = Focused() && !DroppedDown();
  if (focusShown) state = state + TOwnerDrawState{odSelected, odFocused};
  if (!Enabled()) state.Include(odDisabled);
  DrawItem(c, itemIndex_, face, state);
  if (focusShown) KQDrawFocusRect(c, face);
  // DrawEdge shrinks the rectangle it is given (BF_ADJUST), so it gets a copy; btn is still needed
  // whole to centre the arrow.
  TRect b = btn;
  DrawEdge(c, b, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
  // The arrow: a small triangle pointing down, centred in the button.
  const int32_t cx = (btn.Left + btn.Right) / 2, cy = (btn.Top + btn.Bottom) / 2 - 1;
  const TPoint tri[3] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}};
  const TColor arrow = Enabled() ? clBtnText : clBtnShadow;
  c.Pen()->Color = arrow;
  c.Pen()->Style = psSolid;
  c.Pen()->Width = 1;
  c.Pen()->Mode = pmCopy;
  c.Brush()->Color = arrow;
  c.Brush()->Style = bsSolid;
  c.Polygon(tri, 3);
}

void TComboBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStdControl::MouseDown(Button, Shift, X, Y);
  // An open list holds the capture, so a press here always finds it closed.
  if (Button == mbLeft) SetDroppedDown(true);
}

// Setting Key to 0 marks it as used. Keys left alone reach the inherited handler at the end.
void TComboBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  const bool alt = Shift.Contains(ssAlt);
  if (DroppedDown()) {
    const int to = KQListKeyTarget(Key, highlight_, items_.Count(), dropDownCount_);
    if (!alt && to >= 0) {
      SetHighlight(to);
      Key = 0;
      return;
    }
    const bool pick = Key == VK_RETURN || Key == VK_F4 || (alt && Key == VK_UP) ||
                      (alt && Key == VK_DOWN) || Key == VK_TAB;
    if (pick || Key == VK_ESCAPE) {
      // Copied before closing, since handlers run by the close may change highlight_.
      const int chosen = highlight_;
      SetDroppedDown(false);
      if (pick) UserPick(chosen);
      // Tab still moves on.
      if (Key != VK_TAB) {
        Key = 0;
        return;
      }
    }
  } else if (Key == VK_F4 || (alt && (Key == VK_DOWN || Key == VK_UP))) {
    SetDroppedDown(true);
    Key = 0;
    return;
  } else if (!alt) {
    const int to = KQListKeyTarget(Key, itemIndex_, items_.Count(), dropDownCount_);
    if (to >= 0) {
      UserPick(to);
      Key = 0;
      return;
    }
  }
  TStdControl::KeyDown(Key, Shift);
}

void TComboBox::KeyPress(char& Key) {
  TStdControl::KeyPress(Key);
  // The unsigned cast keeps bytes above 127: 0xE9 as a signed char is -23 and would be dropped
  // with the control characters.
  if (static_cast<unsigned char>(Key) <= ' ') return;
  if (DroppedDown()) {
    const int to = KQListFindPrefix(items_, Key, highlight_);
    if (to >= 0) SetHighlight(to);
  } else {
    // No match gives -1, which UserPick ignores.
    UserPick(KQListFindPrefix(items_, Key, itemIndex_));
  }
  Key = 0;
}

void TComboBox::DoExit() {
  SetDroppedDown(false);
  TStdControl::DoExit();
}

void TComboBox::Dispatch(TMessage& Message) {
  TStdControl::Dispatch(Message);
  if (Message.Msg == CM_ENABLEDCHANGED && !Enabled()) SetDroppedDown(false);
}

// ---------------------------------------------------------------- TComboDropDown

TComboDropDown::TComboDropDown(TComboBox* Combo) : TKQPopupWindow(nullptr, Combo), combo_(Combo) {
  SetColor(Combo->Color());
}

// Whole rows only: a client height of 130 with items of 16 gives 8. The minimum of 1 covers a
// window lower than one item.
int TComboDropDown::Rows() const {
  return std::max(ClientHeight() / combo_->ItemHeight(), 1);
}

TRect TComboDropDown::ItemRect(int Index) const {
  return KQListItemRect(Index, topIndex_, combo_->ItemHeight(), 0, ClientWidth());
}

int TComboDropDown::ItemAtPos(TPoint Pos) const {
  if (!Inside(Pos.X, Pos.Y)) return -1;
  // With topIndex_ 5 and items of 16, Y = 40 gives 5 + 2 = item 7. Blank space below the last item
  // gives -1.
  const int i = topIndex_ + Pos.Y / combo_->ItemHeight();
  return i < combo_->Items().Count() ? i : -1;
}

void TComboDropDown::SetTopIndex(int Value) {
  // The last page stays full: 20 items in 8 rows stop at 12. A list shorter than the window stays
  // at 0.
  Value = std::clamp(Value, 0, std::max(combo_->Items().Count() - Rows(), 0));
  if (Value == topIndex_) return;
  topIndex_ = Value;
  SyncScrollBar();
  Invalidate();
}

void TComboDropDown::MakeVisible(int Index) {
  const int top = KQListVisibleTop(Index, topIndex_, Rows());
  if (top != topIndex_) SetTopIndex(top);
}

void TComboDropDown::SyncScrollBar() {
  if (HandleAllocated())
    KQListSyncScrollBar(Handle(), combo_->Items().Count(), combo_->DropDownCount(), topIndex_);
}

void TComboDropDown::Paint() {
  TCanvas& c = *Canvas();
  c.Brush()->Color = combo_->Color();
  c.Brush()->Style = bsSolid;
  c.FillRect(ClientRect());
  // One row beyond the whole ones, so that an item cut off by the lower edge is painted too.
  const int last = std::min(combo_->Items().Count(), topIndex_ + Rows() + 1);
  for (int i = topIndex_; i < last; ++i) {
    TOwnerDrawState state;
    if (i == combo_->HighlightIndex()) state = TOwnerDrawState{odSelected, odFocused};
    combo_->DrawItem(c, i, ItemRect(i), state);
  }
}

void TComboDropDown::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQPopupWindow::MouseDown(Button, Shift, X, Y);
  // Tested after the inherited handler, which may have closed the list on this press.
  if (!IsOpen() || Button != mbLeft) return;
  armed_ = true;
  const int i = ItemAtPos({X, Y});
  if (i >= 0) combo_->SetHighlight(i);
}

void TComboDropDown::MouseMove(TShiftState Shift, int X, int Y) {
  TKQPopupWindow::MouseMove(Shift, X, Y);
  const int i = ItemAtPos({X, Y});
  if (i < 0) return;
  // Dragging from the box into the list: letting go there picks.
  if (Shift.Contains(ssLeft)) armed_ = true;
  combo_->SetHighlight(i);
}

void TComboDropDown::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQPopupWindow::MouseUp(Button, Shift, X, Y);
  // Without armed_, the release of the click that opened the list could pick whatever item lies
  // under the pointer.
  if (Button != mbLeft || !armed_ || !IsOpen()) return;
  const int i = ItemAtPos({X, Y});
  if (i < 0) return;
  // Taken into a local so that no member of the popup is read after CloseUp, which can run the
  // program's handlers.
  TComboBox* combo = combo_;
  CloseUp();
  combo->UserPick(i);
}

void TComboDropDown::WMVScroll(TMessage& Message) {
  SetTopIndex(KQListScrollTarget(Message.WParam, 0, topIndex_, Rows(), combo_->Items().Count()));
}

bool TComboDropDown::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
  // The wheel and the scroll bar share one helper, each passing 0 for the other's argument;
  // SetTopIndex clamps the result.
  SetTopIndex(KQListScrollTarget(0, WheelDelta, topIndex_, Rows(), combo_->Items().Count()));
  return true;
}
