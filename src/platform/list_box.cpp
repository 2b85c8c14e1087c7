/*
 * Draws, scrolls and selects rows of text for a plain and a check list box. Free functions do the
 * index and pixel arithmetic without holding state, and the classes feed them their item,
 * selection and top-row fields. User input ends in UserSelect or SetTopIndex, which update those
 * fields and invalidate, and Paint later draws from them. Changes to the item list arrive through
 * ItemsChanged, which must bring selection, top row and check marks back in step with the new
 * count before the next paint.
 */
#include "platform/list_box.h"

#include <algorithm>

#include "platform/raster.h"
#include "platform/scroll_bars.h"

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

int KQListKeyTarget(uint16_t Key, int Index, int Count, int PageRows) {
  if (Count <= 0) return -1;
  PageRows = std::max(PageRows, 1);
  int to;
  switch (Key) {
    case VK_UP:
      to = Index < 0 ? 0 : Index - 1;
      break;
    case VK_DOWN:
      to = Index + 1;
      break;
    case VK_PRIOR:
      // A page step is one row short of a page, so one row stays in sight: from 10 with 5 rows,
      // Page Up gives 6. Overshoot is left to the clamp below.
      to = Index - (PageRows - 1);
      break;
    case VK_NEXT:
      to = std::max(Index, 0) + (PageRows - 1);
      break;
    case VK_HOME:
      to = 0;
      break;
    case VK_END:
      to = Count - 1;
      break;
    default:
      return -1;
  }
  return std::clamp(to, 0, Count - 1);
}

int KQListFindPrefix(const TStrings& Items, char Ch, int From) {
  const int n = Items.Count();
  if (n == 0 || Ch == 0) return -1;
  const char want = LowerAscii(Ch);
  // An unusable From becomes -1, so the first probe, (-1 + 1) % n, is item 0. With From 2 of 4
  // items the order is 3, 0, 1, 2.
  const int start = From < 0 || From >= n ? -1 : From;
  for (int k = 1; k <= n; ++k) {
    const int i = (start + k) % n;
    const std::string& s = Items[i];
    if (!s.empty() && LowerAscii(s[0]) == want) return i;
  }
  return -1;
}

// The result may lie outside the list, such as Top - 1 at the top or Count for SB_BOTTOM; the list
// box passes it to SetTopIndex, which clamps it.
int KQListScrollTarget(uintptr_t WParam, int WheelDelta, int Top, int Rows, int Count) {
  // Three rows a notch, as the desktop scrolls lists.
  if (WheelDelta != 0) return Top - WheelDelta * 3 / WHEEL_DELTA;
  switch (LOWORD(WParam)) {
    case SB_LINEUP:
      return Top - 1;
    case SB_LINEDOWN:
      return Top + 1;
    case SB_PAGEUP:
      return Top - Rows;
    case SB_PAGEDOWN:
      return Top + Rows;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      return static_cast<int16_t>(HIWORD(WParam));
    case SB_TOP:
      return 0;
    case SB_BOTTOM:
      return Count;
    default:
      return Top;
  }
}

void KQPaintListItem(TCanvas& Canvas, const TFont& Font, TColor Back, const TRect& Rect,
                     TOwnerDrawState State, const std::string& Text, bool OwnerDrawn) {
  // Font and brush are set afresh for each item, so nothing an OnDrawItem handler left in them
  // carries over to the next row.
  Canvas.Font()->Assign(Font);
  Canvas.Brush()->Style = bsSolid;
  Canvas.Brush()->Bitmap = nullptr;
  if (State.Contains(odSelected)) {
    Canvas.Brush()->Color = clHighlight;
    Canvas.Font()->Color = clHighlightText;
  } else {
    Canvas.Brush()->Color = Back;
  }
  // Tested after the selection so that grey text wins on a selected row, which still keeps its
  // highlight background.
  if (State.Contains(odDisabled)) Canvas.Font()->Color = KQSystemColor(COLOR_GRAYTEXT);
  Canvas.FillRect(Rect);
  if (OwnerDrawn) return;
  // An empty text is measured as a blank.
  const int32_t h = Canvas.TextHeight(Text.empty() ? std::string(" ") : Text);
  Canvas.Brush()->Style = bsClear;
  Canvas.TextRect(Rect, Rect.Left + 2, Rect.Top + (Rect.Bottom - Rect.Top - h) / 2, Text,
                  ETO_CLIPPED);
  Canvas.Brush()->Style = bsSolid;
}

void KQDrawFocusRect(TCanvas& Canvas, const TRect& Rect) {
  TPen saved;
  saved.Assign(*Canvas.Pen());
  const TBrushStyle savedBrush = Canvas.Brush()->Style;
  Canvas.Pen()->Color = clBlack;
  Canvas.Pen()->Style = psDot;
  Canvas.Pen()->Width = 1;
  Canvas.Pen()->Mode = pmCopy;
  // A clear brush leaves the item inside the rectangle visible; pen and brush style are put back
  // afterwards.
  Canvas.Brush()->Style = bsClear;
  Canvas.Rectangle(Rect);
  Canvas.Pen()->Assign(saved);
  Canvas.Brush()->Style = savedBrush;
}

TRect KQListItemRect(int Index, int Top, int ItemHeight, int32_t Left, int32_t Right) {
  // Relative to the scrolled top: index 5 with top 3 and height 16 spans 32 to 48. Rows above the
  // top get negative coordinates.
  const int32_t top = (Index - Top) * ItemHeight;
  return {Left, top, Right, top + ItemHeight};
}

int KQListVisibleTop(int Index, int Top, int Rows) {
  if (Index < Top) return Index;
  // Scrolls just far enough to make Index the last full row: index 12 with 5 rows gives top 8,
  // showing 8 to 12.
  if (Index >= Top + Rows) return Index - Rows + 1;
  return Top;
}

// An insertion at the selected position pushes the selection down with its item. A selection of -1
// stays -1, since no valid Index is at or below it.
int KQListIndexAfterChange(int ItemIndex, int Index, int Delta) {
  if (Index < 0) return -1;
  if (Delta > 0 && ItemIndex >= Index) return ItemIndex + 1;
  if (Delta < 0 && ItemIndex == Index) return -1;
  if (Delta < 0 && ItemIndex > Index) return ItemIndex - 1;
  return ItemIndex;
}

void KQListSyncScrollBar(HWND Wnd, int Count, int Page, int Top) {
  TScrollInfo si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  // The range is inclusive. With 10 items and a page of 4, the highest position is 9 - 4 + 1 = 6,
  // the same limit SetTopIndex applies.
  si.nMax = std::max(Count - 1, 0);
  si.nPage = static_cast<uint32_t>(Page);
  si.nPos = Top;
  SetScrollInfo(Wnd, SB_VERT, si, true);
}

// ---------------------------------------------------------------- TCustomListBox

TCustomListBox::TCustomListBox(TComponent* AOwner) : TStdControl(AOwner) {
  SetTabStop(true);
  SetColor(clWindow);
  SetBounds(0, 0, 121, 97);
  // ItemsChanged is virtual, so a check list box moves its marks before the base class adjusts
  // selection and scrolling.
  items_.OnChange = [this](int Index, int Delta) { ItemsChanged(Index, Delta); };
}

void TCustomListBox::CreateParams(TCreateParams& Params) {
  TStdControl::CreateParams(Params);
  Params.ExStyle |= WS_EX_CLIENTEDGE;
  Params.Style |= WS_VSCROLL;
}

void TCustomListBox::CreateHandle() {
  TStdControl::CreateHandle();
  // SyncScrollBar does nothing without a handle, so whatever was set before this point reaches the
  // bar only now.
  if (HandleAllocated()) SyncScrollBar();
}

void TCustomListBox::SetItemIndex(int Value) {
  if (Value < -1 || Value >= items_.Count() || Value == itemIndex_) return;
  itemIndex_ = Value;
  if (Value >= 0) MakeVisible(Value);
  Invalidate();
}

void TCustomListBox::SetTopIndex(int Value) {
  const int maxTop = std::max(items_.Count() - VisibleRows(), 0);
  Value = std::clamp(Value, 0, maxTop);
  // Returning here skips the scroll bar too; callers that changed the item count or page size must
  // therefore call SyncScrollBar themselves.
  if (Value == topIndex_) return;
  topIndex_ = Value;
  SyncScrollBar();
  Invalidate();
}

void TCustomListBox::SetStyle(TListBoxStyle Value) {
  if (Value == style_) return;
  style_ = Value;
  Invalidate();
}

void TCustomListBox::SetItemHeight(int Value) {
  // At least 1, because VisibleRows and ItemAtPos divide by it.
  itemHeight_ = std::max(Value, 1);
  SetTopIndex(topIndex_);
  SyncScrollBar();
  Invalidate();
}

int TCustomListBox::VisibleRows() const {
  return std::max(ClientHeight() / itemHeight_, 1);
}

TRect TCustomListBox::ItemRect(int Index) const {
  return KQListItemRect(Index, topIndex_, itemHeight_, ItemIndent(), ClientWidth());
}

int TCustomListBox::ItemAtPos(TPoint Pos) const {
  // A negative Y must be refused before the division, which rounds towards zero: -5 / 16 is 0 and
  // would hit the top row.
  if (Pos.Y < 0 || Pos.X < 0 || Pos.X >= ClientWidth()) return -1;
  const int i = topIndex_ + Pos.Y / itemHeight_;
  return i < items_.Count() ? i : -1;
}

void TCustomListBox::MakeVisible(int Index) {
  const int top = KQListVisibleTop(Index, topIndex_, VisibleRows());
  if (top != topIndex_) SetTopIndex(top);
}

void TCustomListBox::SyncScrollBar() {
  if (HandleAllocated()) KQListSyncScrollBar(Handle(), items_.Count(), VisibleRows(), topIndex_);
}

void TCustomListBox::ItemsChanged(int Index, int Delta) {
  itemIndex_ = KQListIndexAfterChange(itemIndex_, Index, Delta);
  // Set directly; the SetTopIndex call that follows then clamps the old position to the new item
  // count.
  if (Index < 0) topIndex_ = 0;
  SetTopIndex(topIndex_);
  SyncScrollBar();
  Invalidate();
}

void TCustomListBox::ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) {
  TStdControl::ClientSizeChanged(OldWidth, OldHeight);
  SetTopIndex(topIndex_);
  SyncScrollBar();
  Invalidate();
}

void TCustomListBox::UserSelect(int Index) {
  if (Index < 0 || Index >= items_.Count()) return;
  // Must be taken before SetItemIndex overwrites the selection.
  const bool changed = Index != itemIndex_;
  SetItemIndex(Index);
  // SetItemIndex returns early for the item already selected, so this brings it back when it was
  // scrolled out of view.
  MakeVisible(Index);
  if (changed && OnClick) OnClick(this);
}

void TCustomListBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStdControl::MouseDown(Button, Shift, X, Y);
  // A click below the last item yields -1, which UserSelect ignores, so the selection stays.
  if (Button == mbLeft) UserSelect(ItemAtPos({X, Y}));
}

void TCustomListBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  TStdControl::KeyDown(Key, Shift);
  if (Shift.Contains(ssAlt)) return;
  const int to = KQListKeyTarget(Key, itemIndex_, items_.Count(), VisibleRows());
  if (to < 0) return;
  // Zero marks the key as used, and overrides that run after this one see it so. Other keys pass
  // on unchanged.
  Key = 0;
  UserSelect(to);
}

void TCustomListBox::KeyPress(char& Key) {
  TStdControl::KeyPress(Key);
  // Control characters and the blank are not searched for. The unsigned cast keeps bytes above 127
  // from counting as negative and being dropped here.
  if (static_cast<unsigned char>(Key) <= ' ') return;
  const int to = KQListFindPrefix(items_, Key, itemIndex_);
  if (to >= 0) UserSelect(to);
  Key = 0;
}

void TCustomListBox::WMVScroll(TMessage& Message) {
  SetTopIndex(KQListScrollTarget(Message.WParam, 0, topIndex_, VisibleRows(), items_.Count()));
}

bool TCustomListBox::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
  if (TStdControl::DoMouseWheel(Shift, WheelDelta, MousePos)) return true;
  SetTopIndex(KQListScrollTarget(0, WheelDelta, topIndex_, VisibleRows(), items_.Count()));
  return true;
}

void TCustomListBox::Paint() {
  TCanvas& c = *Canvas();
  c.Brush()->Color = Color();
  c.Brush()->Style = bsSolid;
  c.Brush()->Bitmap = nullptr;
  c.FillRect(ClientRect());
  // One row more than fits, for the partly visible one at the bottom: top 2 with 3 full rows
  // paints 2 to 5.
  const int last = std::min(items_.Count(), topIndex_ + VisibleRows() + 1);
  for (int i = topIndex_; i < last; ++i) {
    const TRect r = ItemRect(i);
    const TRect row{0, r.Top, r.Right, r.Bottom};
    PaintItemPrefix(c, i, row);
    TOwnerDrawState state;
    if (i == itemIndex_) state.Include(odSelected);
    if (i == itemIndex_ && Focused()) state.Include(odFocused);
    if (!Enabled()) state.Include(odDisabled);
    // Without a handler, an owner-draw list falls back to drawing the text itself.
    const bool ownerDrawn = style_ == lbOwnerDrawFixed && OnDrawItem;
    KQPaintListItem(c, Font(), Color(), r, state, items_[i], ownerDrawn);
    if (ownerDrawn) OnDrawItem(this, i, r, state);
    // Drawn last so that it lies over the text or whatever the handler painted.
    if (state.Contains(odFocused)) KQDrawFocusRect(c, r);
  }
}

// ---------------------------------------------------------------- TCheckListBox

TCheckListBox::TCheckListBox(TComponent* AOwner) : TCustomListBox(AOwner) {}

bool TCheckListBox::Checked(int Index) const {
  return Index >= 0 && static_cast<size_t>(Index) < checked_.size() &&
         checked_[static_cast<size_t>(Index)];
}

void TCheckListBox::SetChecked(int Index, bool Value) {
  if (Index < 0 || Index >= Items().Count()) return;
  checked_.resize(static_cast<size_t>(Items().Count()), false);
  if (checked_[static_cast<size_t>(Index)] == Value) return;
  checked_[static_cast<size_t>(Index)] = Value;
  InvalidateRect(CheckRect(Index));
}

TRect TCheckListBox::CheckRect(int Index) const {
  const TRect r = ItemRect(Index);
  // Centres a 13-pixel box in the row: a height of 16 leaves (16 - 13) / 2 = 1 pixel above it.
  const int32_t top = r.Top + (r.Bottom - r.Top - 13) / 2;
  return {2, top, 15, top + 13};
}

void TCheckListBox::ItemsChanged(int Index, int Delta) {
  // The marks move with their items.
  if (Index < 0) {
    checked_.clear();
  } else if (static_cast<size_t>(Index) <= checked_.size()) {
    if (Delta > 0) checked_.insert(checked_.begin() + Index, false);
    if (Delta < 0 && static_cast<size_t>(Index) < checked_.size())
      checked_.erase(checked_.begin() + Index);
  }
  checked_.resize(static_cast<size_t>(Items().Count()), false);
  TCustomListBox::ItemsChanged(Index, Delta);
}

void TCheckListBox::Toggle(int Index) {
  if (Index < 0 || Index >= Items().Count() || !Enabled()) return;
  SetChecked(Index, !Checked(Index));
  if (OnClickCheck) OnClickCheck(this);
}

void TCheckListBox::PaintItemPrefix(TCanvas& Canvas, int Index, const TRect& Row) {
  // The brush may still hold the previous row's highlight colour; the check column keeps the
  // control's own.
  Canvas.Brush()->Color = Color();
  Canvas.Brush()->Style = bsSolid;
  Canvas.FillRect({Row.Left, Row.Top, kCheckWidth, Row.Bottom});
  uint32_t state = DFCS_BUTTONCHECK;
  if (Checked(Index)) state |= DFCS_CHECKED;
  if (!Enabled()) state |= DFCS_INACTIVE;
  DrawFrameControl(Canvas, CheckRect(Index), DFC_BUTTON, state);
}

void TCheckListBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // The base class goes first, so OnClick comes before OnClickCheck.
  TCustomListBox::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft || X >= kCheckWidth) return;
  const int i = ItemAtPos({X, Y});
  if (i >= 0) Toggle(i);
}

void TCheckListBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCustomListBox::KeyDown(Key, Shift);
  if (Key == VK_SPACE && Shift.Empty()) {
    // With nothing selected this passes -1, which Toggle ignores.
    Toggle(ItemIndex());
    Key = 0;
  }
}
