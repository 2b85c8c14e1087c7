/*
 * Keeps a list of sheets, of which the active one is shown, and draws and scrolls the row of tabs
 * that selects them. A sheet joins or leaves through SetParent, which calls InsertPage and
 * RemovePage to keep the list and the sheet's back pointer in step. Mouse and keyboard input goes
 * through UserSelect, which changes the page with SetActivePage and then raises OnChange. Tab
 * geometry comes from cached widths, which must be invalidated whenever a caption, the font, the
 * style or the set of visible tabs changes. Drawing and hit testing share TabRect, so both follow
 * the scroll position.
 */
#include "platform/page_control.h"

#include <algorithm>
#include <stdexcept>

#include "platform/input.h"
#include "platform/raster.h"

namespace {

// Each scroll arrow of the tab row.
constexpr int32_t kArrowWidth = 16;

// Right and bottom edges are exclusive, so an empty rectangle holds no point and tabs that touch
// never both match.
bool Contains(const TRect& r, TPoint p) {
  return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}

}  // namespace

// ---------------------------------------------------------------- TTabSheet

TTabSheet::TTabSheet(TComponent* AOwner) : TStdControl(AOwner) {
  SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
  // A sheet starts hidden; SetActivePage shows it when its turn comes.
  SetVisible(false);
}

TTabSheet::~TTabSheet() {
  // The pointer is already null when the page control is being destroyed, which keeps this from
  // calling into a control that is partly gone.
  if (pageControl_ != nullptr) pageControl_->RemovePage(this);
}

void TTabSheet::SetPageControl(TPageControl* Value) {
  SetParent(Value);
}

// The order matters: the old page control drops the sheet first, then the base class moves it, and
// only then does the new one list it, since InsertPage may activate and lay out the sheet at once.
// A parent that is not a page control just ends the membership.
void TTabSheet::SetParent(TWinControl* AParent) {
  auto* pc = dynamic_cast<TPageControl*>(AParent);
  if (pageControl_ != nullptr && pageControl_ != pc) pageControl_->RemovePage(this);
  TStdControl::SetParent(AParent);
  if (pc != nullptr && pageControl_ != pc) pc->InsertPage(this);
}

int TTabSheet::PageIndex() const {
  if (pageControl_ == nullptr) return -1;
  const auto& p = pageControl_->pages_;
  return static_cast<int>(std::find(p.begin(), p.end(), this) - p.begin());
}

void TTabSheet::SetTabVisible(bool Value) {
  if (Value == tabVisible_) return;
  tabVisible_ = Value;
  if (pageControl_ != nullptr) {
    pageControl_->TabsChanged();
    // Hiding the last visible tab, or showing the first, changes the row height and so the area of
    // the sheets. The active page stays active even when its tab is hidden.
    pageControl_->LayoutSheets();
  }
}

void TTabSheet::SetCaption(const std::string& Value) {
  TStdControl::SetCaption(Value);
  if (pageControl_ != nullptr) pageControl_->TabsChanged();
}

void TTabSheet::Paint() {
  TCanvas& c = *Canvas();
  c.Brush()->Color = Color();
  c.Brush()->Style = bsSolid;
  c.Brush()->Bitmap = nullptr;
  c.FillRect(ClientRect());
}

// ---------------------------------------------------------------- TPageControl

TPageControl::TPageControl(TComponent* AOwner) : TStdControl(AOwner) {
  SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
  SetTabStop(true);
  SetBounds(0, 0, 289, 193);
}

TPageControl::~TPageControl() {
  // The sheets go with the children, after this part of the control.
  for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
  pages_.clear();
  active_ = hot_ = nullptr;
}

TTabSheet* TPageControl::Pages(int Index) const {
  if (Index < 0 || Index >= PageCount()) throw std::out_of_range("List index out of bounds");
  return pages_[static_cast<size_t>(Index)];
}

// The first page to arrive becomes the active one, which lays out the sheets on the way; later
// pages stay hidden and only need a layout.
void TPageControl::InsertPage(TTabSheet* Page) {
  pages_.push_back(Page);
  Page->pageControl_ = this;
  tabWidthsValid_ = false;
  Page->SetVisible(false);
  if (active_ == nullptr)
    SetActivePage(Page);
  else
    LayoutSheets();
  Invalidate();
}

void TPageControl::RemovePage(TTabSheet* Page) {
  const auto it = std::find(pages_.begin(), pages_.end(), Page);
  if (it == pages_.end()) return;
  // The successor is looked up before the erase, because the search starts from the leaving page's
  // position.
  TTabSheet* next = active_ == Page ? FindNextPage(Page, true) : active_;
  pages_.erase(it);
  Page->pageControl_ = nullptr;
  tabWidthsValid_ = false;
  if (hot_ == Page) hot_ = nullptr;
  if (active_ == Page) {
    // Cleared first so that SetActivePage sees no old page and does not touch the one that is
    // leaving.
    active_ = nullptr;
    // The search wraps round and returns the page itself when no other tab is visible. The first
    // remaining page is then taken, even though its tab is hidden.
    if (next == Page) next = nullptr;
    SetActivePage(next != nullptr ? next : (pages_.empty() ? nullptr : pages_.front()));
  }
  LayoutSheets();
  Invalidate();
}

int TPageControl::ActivePageIndex() const {
  return active_ != nullptr ? active_->PageIndex() : -1;
}

// An index out of range leaves no page active, whereas Pages throws for it.
void TPageControl::SetActivePageIndex(int Index) {
  SetActivePage(Index >= 0 && Index < PageCount() ? pages_[static_cast<size_t>(Index)] : nullptr);
}

// Ignores a page of another control and does not raise OnChange; that is left to UserSelect.
// nullptr leaves no page active.
void TPageControl::SetActivePage(TTabSheet* Page) {
  if (Page != nullptr && Page->pageControl_ != this) return;
  if (Page == active_) return;
  TTabSheet* old = active_;
  // The focus may not stay on a sheet that goes out of sight.
  bool focusInOld = false;
  // Walks from the focused control up through its parents to see whether the old sheet contains
  // it. This must happen before that sheet is hidden.
  for (TControl* c = FindFocusedControl(); c != nullptr && old != nullptr; c = c->Parent())
    focusInOld = focusInOld || c == old;
  active_ = Page;
  LayoutSheets();
  ScrollIntoView(Page);
  if (Page != nullptr) Page->SetVisible(true);
  if (old != nullptr) old->SetVisible(false);
  if (focusInOld && CanFocus()) SetFocus();
  Invalidate();
  // The whole sheet area is painted afresh, its controls' frames with it:
  // nothing of the sheet before may stay on the screen.
  if (Page != nullptr) Page->Invalidate();
}

void TPageControl::SetStyle(TTabStyle Value) {
  if (Value == style_) return;
  style_ = Value;
  tabWidthsValid_ = false;
  LayoutSheets();
  Invalidate();
}

bool TPageControl::HasTabs() const {
  return std::any_of(pages_.begin(), pages_.end(), [](TTabSheet* p) { return p->TabVisible(); });
}

int32_t TPageControl::TabRowHeight() const {
  if (!HasTabs()) return 0;
  return style_ == tsTabs ? 20 : 24;
}

// Holds one width per visible tab, not per page, so its indices skip hidden tabs. A caption 40
// wide gives 52, and one 8 wide gives the minimum of 24.
const std::vector<int32_t>& TPageControl::TabWidths() {
  if (tabWidthsValid_) return tabWidths_;
  TCanvas* c = Canvas();
  c->Font()->Assign(Font());
  tabWidths_.clear();
  for (TTabSheet* p : pages_)
    if (p->TabVisible()) tabWidths_.push_back(std::max(c->TextWidth(p->ShownCaption()) + 12, 24));
  tabWidthsValid_ = true;
  return tabWidths_;
}

void TPageControl::TabsChanged() {
  tabWidthsValid_ = false;
  Invalidate();
}

void TPageControl::SetFont(const TFont& Value) {
  TStdControl::SetFont(Value);
  TabsChanged();
}

// The largest useful scroll position, counted in visible tabs; 0 when the whole row fits. Four
// tabs of 60 in tsTabs style need 242, too much for a client width of 200. The arrows leave room
// for 166, so counting back from the end the last two tabs fit (122), a third does not (182), and
// the result is 2.
int TPageControl::MaxFirstTab() {
  const std::vector<int32_t>& widths = TabWidths();
  const int32_t gap = style_ == tsTabs ? 0 : 3;
  int32_t total = 2;
  for (int32_t w : widths) total += w + gap;
  if (total - gap <= ClientWidth() - 2) return 0;
  // Room left of the arrows; the row ends with the last tab whole.
  const int32_t room = ClientWidth() - 2 * kArrowWidth - 2;
  int first = static_cast<int>(widths.size()) - 1;
  int32_t used = first >= 0 ? 2 + widths[static_cast<size_t>(first)] : 0;
  while (first > 0 && used + gap + widths[static_cast<size_t>(first) - 1] <= room) {
    --first;
    used += gap + widths[static_cast<size_t>(first)];
  }
  return std::max(first, 0);
}

// Must stay the same test as the early return in MaxFirstTab, or the arrows would appear without
// anything to scroll, or be absent when there is.
bool TPageControl::ScrollArrowsShown() {
  if (!HasTabs()) return false;
  const std::vector<int32_t>& widths = TabWidths();
  const int32_t gap = style_ == tsTabs ? 0 : 3;
  int32_t total = 2;
  for (int32_t w : widths) total += w + gap;
  return total - gap > ClientWidth() - 2;
}

TRect TPageControl::TabsVisibleRect() {
  const int32_t right =
      ScrollArrowsShown() ? std::max(ClientWidth() - 2 * kArrowWidth - 2, 0) : ClientWidth();
  return {0, 0, right, TabRowHeight()};
}

// The empty rectangle for hidden arrows lets MouseDown test both arrows without asking whether
// they are shown.
TRect TPageControl::ScrollArrowRect(bool Forward) {
  if (!ScrollArrowsShown()) return {0, 0, 0, 0};
  const int32_t w = ClientWidth(), top = style_ == tsTabs ? 2 : 0;
  const int32_t left = w - (Forward ? kArrowWidth : 2 * kArrowWidth);
  return {left, top, left + kArrowWidth, std::max(TabRowHeight() - 2, top + 1)};
}

void TPageControl::ScrollTabs(int Delta) {
  const int maxFirst = MaxFirstTab();
  // firstTab_ can be stale after the control grew or lost tabs, so it is limited before the step
  // is added. With 5 stored and a maximum of 2, one step back gives 1; limiting only afterwards
  // would give 2 and show no movement.
  const int first = std::clamp(std::min(firstTab_, maxFirst) + Delta, 0, maxFirst);
  if (first == firstTab_) return;
  firstTab_ = first;
  Invalidate();
}

// Scrolls no further than needed. A tab left of the first one shown becomes the first itself;
// otherwise the row advances until the tab's right edge fits.
void TPageControl::ScrollIntoView(TTabSheet* Page) {
  if (Page == nullptr || !Page->TabVisible()) return;
  int index = 0;
  for (TTabSheet* p : pages_) {
    if (p == Page) break;
    if (p->TabVisible()) ++index;
  }
  const int maxFirst = MaxFirstTab();
  firstTab_ = std::min(firstTab_, maxFirst);
  if (index < firstTab_) {
    firstTab_ = index;
  } else {
    // With four tabs of 60 and a client width of 200 the limit is 166. The third tab ends at 182
    // when nothing is scrolled and at 122 after one step, so one step is enough. The loop also
    // stops at the tab itself, for one wider than the row.
    const int32_t right = TabsVisibleRect().Right;
    while (firstTab_ < std::min(index, maxFirst) && TabRect(Page).Right > right) ++firstTab_;
  }
  Invalidate();
}

// Returns the unclipped place of a tab, which may lie left of the control or under the arrows;
// callers cut it to TabsVisibleRect. An empty rectangle stands for a foreign page or a hidden tab.
TRect TPageControl::TabRect(TTabSheet* Page) {
  if (Page == nullptr || Page->pageControl_ != this || !Page->TabVisible()) return {0, 0, 0, 0};
  const std::vector<int32_t>& widths = TabWidths();
  const int32_t gap = style_ == tsTabs ? 0 : 3;
  const int first = std::min(firstTab_, MaxFirstTab());
  int32_t x = 2;
  // Scrolled-out tabs push the start to the left: with one tab of 60 skipped and no gap it is -58,
  // which puts the second tab at 2.
  for (int i = 0; i < first; ++i) x -= widths[static_cast<size_t>(i)] + gap;
  const int32_t top = style_ == tsTabs ? 2 : 0;
  size_t i = 0;
  for (TTabSheet* p : pages_) {
    if (!p->TabVisible()) continue;
    const int32_t w = widths[i++];
    if (p == Page) return {x, top, x + w, TabRowHeight()};
    x += w + gap;
  }
  return {0, 0, 0, 0};
}

TTabSheet* TPageControl::PageAt(TPoint Pos) {
  // Checked first, so that a tab reaching under the arrows is not hit there.
  if (!Contains(TabsVisibleRect(), Pos)) return nullptr;
  for (TTabSheet* p : pages_)
    if (p->TabVisible() && Contains(TabRect(p), Pos)) return p;
  return nullptr;
}

// The area the sheets fill. In tsTabs style a client area of 289 by 193 with a tab row gives 2,
// 22, 287, 191, leaving two pixels for the frame. The lower limits keep a tiny control from
// yielding a negative size.
TRect TPageControl::DisplayRect() {
  const int32_t w = ClientWidth(), h = ClientHeight(), row = TabRowHeight();
  if (style_ == tsTabs) return {2, row + 2, std::max(w - 2, 2), std::max(h - 2, row + 2)};
  const int32_t top = row > 0 ? row + 3 : 0;
  return {0, top, w, std::max(h, top)};
}

TTabSheet* TPageControl::FindNextPage(TTabSheet* Current, bool Forward) const {
  const int n = PageCount();
  if (n == 0) return nullptr;
  const auto it = std::find(pages_.begin(), pages_.end(), Current);
  // An unknown or null Current starts just outside the list, so the first step lands on the first
  // page going forward or the last going back.
  int i = it == pages_.end() ? (Forward ? -1 : n) : static_cast<int>(it - pages_.begin());
  for (int k = 0; k < n; ++k) {
    // Adding n keeps the remainder from going negative. The nth step comes back to Current, which
    // is therefore returned when it has the only visible tab.
    i = (i + (Forward ? 1 : -1) + n) % n;
    if (pages_[static_cast<size_t>(i)]->TabVisible()) return pages_[static_cast<size_t>(i)];
  }
  return nullptr;
}

void TPageControl::LayoutSheets() {
  const TRect d = DisplayRect();
  for (TTabSheet* p : pages_) p->SetBounds(d.Left, d.Top, d.Right - d.Left, d.Bottom - d.Top);
}

void TPageControl::ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) {
  TStdControl::ClientSizeChanged(OldWidth, OldHeight);
  LayoutSheets();
}

// Selecting the page that is already active raises no event. OnChange runs after the switch, so a
// handler sees the new active page.
void TPageControl::UserSelect(TTabSheet* Page) {
  if (Page == nullptr || Page == active_) return;
  SetActivePage(Page);
  Change();
}

void TPageControl::Change() {
  if (OnChange) OnChange(this);
}

void TPageControl::SetHot(TTabSheet* Page) {
  // With hot tracking off, a tab still marked from before is cleared as well.
  if (!hotTrack_) Page = nullptr;
  if (Page == hot_) return;
  hot_ = Page;
  Invalidate();
}

void TPageControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStdControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  for (bool forward : {false, true}) {
    if (Contains(ScrollArrowRect(forward), {X, Y})) {
      ScrollTabs(forward ? 1 : -1);
      // A click on an arrow ends here even when it can scroll no further, so it never selects a
      // tab.
      return;
    }
  }
  UserSelect(PageAt({X, Y}));
}

void TPageControl::MouseMove(TShiftState Shift, int X, int Y) {
  TStdControl::MouseMove(Shift, X, Y);
  SetHot(PageAt({X, Y}));
}

void TPageControl::CMMouseLeave(TMessage& Message) {
  TStdControl::CMMouseLeave(Message);
  SetHot(nullptr);
}

void TPageControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  TStdControl::KeyDown(Key, Shift);
  if ((Key == VK_LEFT || Key == VK_RIGHT) && Shift.Empty()) {
    UserSelect(FindNextPage(active_, Key == VK_RIGHT));
    // The arrow key counts as used even when no other page could be selected.
    Key = 0;
  }
}

void TPageControl::Dispatch(TMessage& Message) {
  if (Message.Msg == CM_DIALOGKEY && Message.WParam == VK_TAB && GetKeyState(VK_CONTROL) < 0) {
    bool inside = false;
    for (TControl* c = FindFocusedControl(); c != nullptr; c = c->Parent()) inside = inside || c == this;
    if (inside && Showing() && Enabled()) {
      // A key that is down has a negative state, so Ctrl+Tab moves forward and Shift turns it
      // back.
      UserSelect(FindNextPage(active_, GetKeyState(VK_SHIFT) >= 0));
      Message.Result = 1;
    }
    return;
  }
  TStdControl::Dispatch(Message);
}

void TPageControl::PaintArrow(TCanvas& C, bool Forward) {
  TRect r = ScrollArrowRect(Forward);
  const bool enabled = Forward ? std::min(firstTab_, MaxFirstTab()) < MaxFirstTab()
                               : std::min(firstTab_, MaxFirstTab()) > 0;
  C.Brush()->Color = clBtnFace;
  C.Brush()->Style = bsSolid;
  C.Brush()->Bitmap = nullptr;
  C.FillRect(r);
  TRect e = r;
  DrawEdge(C, e, EDGE_RAISED, BF_RECT);
  const int32_t cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
  const int32_t d = Forward ? 1 : -1;
  // The sign d mirrors the triangle: around cx = 10 the tip is at 12 for the forward arrow and at
  // 8 for the backward one.
  const TPoint tri[] = {{cx - 2 * d, cy - 4}, {cx + 2 * d, cy}, {cx - 2 * d, cy + 4}};
  const TColor ink = enabled ? clBtnText : KQSystemColor(COLOR_GRAYTEXT);
  C.Pen()->Color = ink;
  C.Pen()->Style = psSolid;
  C.Pen()->Width = 1;
  C.Pen()->Mode = pmCopy;
  C.Brush()->Color = ink;
  C.Polygon(tri, 3);
}

void TPageControl::Paint() {
  TCanvas& c = *Canvas();
  c.Brush()->Color = Color();
  c.Brush()->Style = bsSolid;
  c.Brush()->Bitmap = nullptr;
  c.FillRect(ClientRect());
  if (style_ == tsTabs) {
    const TRect d = DisplayRect();
    // Growing the sheet area by the two pixels DisplayRect left free gives the frame's outer edge,
    // whose top is the bottom of the tab row.
    TRect frame{d.Left - 2, d.Top - 2, d.Right + 2, d.Bottom + 2};
    DrawEdge(c, frame, EDGE_RAISED, BF_RECT);
  }
  // Tabs scrolled partly out of the row are cut at the arrows.
  const TRect visible = TabsVisibleRect();
  TKQRegion saved;
  const bool hadClip = c.GetClipRgn(saved) == 1;
  // One pixel more at the bottom, because the active tab in tsTabs style reaches that far below
  // the row.
  c.IntersectClipRect(visible.Left, visible.Top, visible.Right, visible.Bottom + 1);
  for (TTabSheet* p : pages_) {
    if (!p->TabVisible()) continue;
    TRect r = TabRect(p);
    if (r.Right <= visible.Left || r.Left >= visible.Right) continue;
    const bool active = p == active_;
    if (style_ == tsTabs) {
      // The active tab stands out above the others and opens into the frame.
      if (active) r = {r.Left - 2, r.Top - 2, r.Right + 2, r.Bottom + 1};
      c.Brush()->Color = Color();
      c.FillRect(r);
      TRect e = r;
      DrawEdge(c, e, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
    } else if (active) {
      TRect e = r;
      DrawEdge(c, e, style_ == tsFlatButtons ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
    } else if (style_ == tsButtons || p == hot_) {
      TRect e = r;
      DrawEdge(c, e, style_ == tsButtons ? EDGE_RAISED : BDR_RAISEDINNER, BF_RECT);
    }
    // Set up anew for each tab, as the colours chosen below would otherwise carry over to the next
    // one. Grey comes last and so wins over the hot colour.
    PrepareCanvasFont();
    if (p == hot_) c.Font()->Color = clHighlight;
    if (!Enabled() || !p->Enabled()) c.Font()->Color = KQSystemColor(COLOR_GRAYTEXT);
    const std::string text = p->ShownCaption();
    const TSize s = c.TextExtent(text);
    // The text of an active button moves one pixel right and down to match its sunken edge.
    const int32_t shift = active && style_ != tsTabs ? 1 : 0;
    c.TextOut((r.Left + r.Right - s.cx) / 2 + shift, (r.Top + r.Bottom - s.cy) / 2 + shift, text);
  }
  // Restored before the arrows are painted, since they lie outside the clipped tab area. Where no
  // region was set before, nullptr removes the clip.
  c.SelectClipRgn(hadClip ? &saved : nullptr);
  if (ScrollArrowsShown()) {
    PaintArrow(c, false);
    PaintArrow(c, true);
  }
}
