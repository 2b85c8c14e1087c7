/*
 * Gives the basic controls their look and behaviour on top of one base that handles focus, Tab
 * travel, anchors and the font. Setters store a value and ask for a redraw, and Paint rebuilds the
 * picture from the stored state. Mouse and key handlers go through the same setters as program
 * code, which keeps clamping and change events in one place. Caption changes request a fit,
 * TextNeed reports the room a caption takes, and a CM_FITTOTEXT message reaching the base carries
 * the fit out. FillClient leaves a solid brush behind, so PrepareCanvasFont has to follow it
 * before text is drawn.
 */
#include "platform/std_controls.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/numeric.h"
#include "platform/form.h"
#include "platform/raster.h"
#include "platform/text_fit.h"
#include "platform/window_host.h"

namespace {

constexpr TColor kGrayText = KQSystemColor(COLOR_GRAYTEXT);

// Dotted outline of the keyboard focus.
void DrawFocusFrame(TCanvas& c, const TRect& r) {
  // The canvas is shared with the rest of the painting, so its pen and brush are put back
  // afterwards. The clear brush keeps the face inside the frame visible.
  TPen savedPen;
  savedPen.Assign(*c.Pen());
  TBrush savedBrush;
  savedBrush.Assign(*c.Brush());
  c.Pen()->Color = clBlack;
  c.Pen()->Style = psDot;
  c.Pen()->Width = 1;
  c.Brush()->Style = bsClear;
  c.Rectangle(r);
  c.Pen()->Assign(savedPen);
  c.Brush()->Assign(savedBrush);
}

// Clears the brush bitmap too, so a pattern set earlier on the canvas cannot replace the colour.
// The brush stays changed on return.
void FillClient(TCanvas& c, const TRect& r, TColor color) {
  c.Brush()->Color = color;
  c.Brush()->Style = bsSolid;
  c.Brush()->Bitmap = nullptr;
  c.FillRect(r);
}

// The windowed children of Parent in tab order: TStdControl by TabOrder,
// others by their place; ties keep the parent's order.
std::vector<TWinControl*> TabSortedChildren(TWinControl* Parent) {
  std::vector<std::pair<int, TWinControl*>> items;
  for (int i = 0; i < Parent->ControlCount(); ++i) {
    auto* w = dynamic_cast<TWinControl*>(Parent->Controls(i));
    if (w == nullptr) continue;
    const auto* s = dynamic_cast<TStdControl*>(w);
    // The place counts all children of the parent, including those without a window, so it may be
    // higher than the number of windowed ones before it.
    items.emplace_back(s != nullptr ? s->TabOrder() : i, w);
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TWinControl*> out;
  for (const auto& item : items) out.push_back(item.second);
  return out;
}

// Walks the tree depth first, each control ahead of its own children. The current control is
// listed even when it is no tab stop itself, because the caller needs its place to step from.
// Hidden or disabled containers are not entered, so nothing inside them is listed.
void CollectTabStops(TWinControl* c, TWinControl* current, std::vector<TWinControl*>& out) {
  for (TWinControl* child : TabSortedChildren(c)) {
    if (child == current || (child->TabStop() && child->CanFocus() && child->Showing()))
      out.push_back(child);
    if (child->Visible() && child->Enabled()) CollectTabStops(child, current, out);
  }
}

}  // namespace

TWinControl* KQFindNextTabStop(TWinControl* Current, bool Forward) {
  if (Current == nullptr) return nullptr;
  // The search starts from the topmost parent, so Tab travels through the whole window and not
  // just the siblings.
  TWinControl* root = Current;
  while (root->Parent() != nullptr) root = root->Parent();
  std::vector<TWinControl*> stops;
  CollectTabStops(root, Current, stops);
  const auto it = std::find(stops.begin(), stops.end(), Current);
  if (it == stops.end() || stops.size() < 2) return nullptr;
  const size_t n = stops.size(), i = static_cast<size_t>(it - stops.begin());
  // Wraps at both ends. Adding n before subtracting keeps the unsigned index from going below
  // zero: with 3 stops, going back from 0 gives (0 + 3 - 1) % 3 = 2.
  return stops[Forward ? (i + 1) % n : (i + n - 1) % n];
}

TWinControl* KQSelectFirst(TWinControl* Root) {
  if (Root == nullptr) return nullptr;
  std::vector<TWinControl*> stops;
  // No current control is passed, so only controls that can take the focus now are candidates for
  // it.
  CollectTabStops(Root, nullptr, stops);
  if (stops.empty()) return nullptr;
  stops.front()->SetFocus();
  return stops.front();
}

void KQPaintWindowNow(TWinControl* Control) {
  // Without a window handle there is no surface to paint, and the call does nothing.
  if (Control == nullptr || !Control->HandleAllocated()) return;
  platform_window::ControlAccess::ServicePaint(Control);
  // The Qt host copies the surface when it paints.
  platform_window::QtPaintNow(Control);
}

std::string KQStripAccelChars(const std::string& Text) {
  if (Text.find('&') == std::string::npos) return Text;
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    // A single mark is dropped and the character after it kept, a doubled mark becomes one, and a
    // mark at the end vanishes: "&Open" gives "Open" and "A && B" gives "A & B".
    if (Text[i] == '&') {
      if (i + 1 < Text.size() && Text[i + 1] == '&') out += '&';
      ++i;
      if (i < Text.size() && Text[i] != '&') out += Text[i];
      continue;
    }
    out += Text[i];
  }
  return out;
}

// ---------------------------------------------------------------- TStdControl

TStdControl::TStdControl(TComponent* AOwner) : TCustomControl(AOwner) {}

void TStdControl::TakePressesSingly() {
  // The second press of a double click is a press of its own: two quick
  // presses on a button act twice rather than becoming a double click.
  SetControlStyle(ControlStyle() - TControlStyle{csDoubleClicks});
}

void TStdControl::SetCaption(const std::string& Value) {
  // An unchanged text costs neither a redraw nor a new fit request.
  if (Value == Text()) return;
  SetText(Value);
  Invalidate();
  KQRequestFitToText(this);
}

void TStdControl::SetVisible(bool Value) {
  // Must be read before the inherited call, which changes Visible. Only the step from hidden to
  // shown asks for a fit.
  const bool shown = Value && !Visible();
  TCustomControl::SetVisible(Value);
  if (shown) KQRequestFitToText(this);
}

void TStdControl::SetFont(const TFont& Value) {
  font_.Assign(Value);
  Invalidate();
}

// Copies the font afresh each time, which also undoes a colour that earlier drawing set for
// disabled text. The clear brush lets text leave the background as it is.
void TStdControl::PrepareCanvasFont() {
  TCanvas* c = Canvas();
  c->Font()->Assign(font_);
  c->Brush()->Style = bsClear;
}

void TStdControl::DoEnter() {
  TCustomControl::DoEnter();
  Invalidate();
}

void TStdControl::DoExit() {
  TCustomControl::DoExit();
  Invalidate();
}

void TStdControl::Dispatch(TMessage& Message) {
  // The fit request is used up here and does not reach the inherited dispatcher.
  if (Message.Msg == CM_FITTOTEXT) {
    KQFitToTextRequested(this);
    return;
  }
  TCustomControl::Dispatch(Message);
  // Disabled controls draw their text differently, so the picture is out of date once the
  // inherited handling is done.
  if (Message.Msg == CM_ENABLEDCHANGED) Invalidate();
}

void TStdControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // The focus moves before the inherited handling, so code run from there already finds it here.
  // Other buttons leave the focus alone.
  if (Button == mbLeft && FocusOnClick() && CanFocus()) SetFocus();
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TStdControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  TCustomControl::KeyDown(Key, Shift);
  // Key is tested after the inherited call, so a handler that sets it to 0 keeps the focus where
  // it is. Shift reverses the direction. Tab is used up even when there is no other stop to go to.
  if (Key == VK_TAB && !Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt)) {
    if (TWinControl* next = KQFindNextTabStop(this, !Shift.Contains(ssShift))) next->SetFocus();
    Key = 0;
  }
}

// Spreads a change of the parent's client size over its unaligned children. When the width grows
// from 400 to 440, a child anchored left and right gets 40 wider, one anchored right only moves by
// 40, one with neither moves by 20 and one anchored left only stays. Height works the same way
// with top and bottom.
void KQApplyAnchors(TWinControl* Parent, int32_t OldWidth, int32_t OldHeight) {
  // A size grown from nothing has no layout to keep.
  const int32_t dw = OldWidth > 0 ? Parent->ClientWidth() - OldWidth : 0;
  const int32_t dh = OldHeight > 0 ? Parent->ClientHeight() - OldHeight : 0;
  if (dw == 0 && dh == 0) return;
  for (int i = 0; i < Parent->ControlCount(); ++i) {
    auto* c = dynamic_cast<TStdControl*>(Parent->Controls(i));
    // Aligned children get their place from the alignment; moving them here as well would count
    // the change twice.
    if (c == nullptr || c->Align() != alNone) continue;
    const TAnchors a = c->Anchors();
    int32_t l = c->Left(), t = c->Top(), w = c->Width(), h = c->Height();
    if (a.Contains(akRight)) {
      if (a.Contains(akLeft))
        w += dw;
      else
        l += dw;
    } else if (!a.Contains(akLeft)) {
      l += dw / 2;
    }
    if (a.Contains(akBottom)) {
      if (a.Contains(akTop))
        h += dh;
      else
        t += dh;
    } else if (!a.Contains(akTop)) {
      t += dh / 2;
    }
    c->SetBounds(l, t, w, h);
  }
}

void TStdControl::ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) {
  TCustomControl::ClientSizeChanged(OldWidth, OldHeight);
  KQApplyAnchors(this, OldWidth, OldHeight);
}

// Zero in both directions means there is no text to make room for; the overrides answer the same
// for an empty caption.
TSize TStdControl::TextNeed() {
  return {0, 0};
}

TSize KQCaptionExtent(TStdControl& Control) {
  if (Control.Caption().empty()) return {0, 0};
  // Measuring on a canvas of its own lets this work outside Paint and leaves the control's canvas
  // untouched.
  TCanvas measure;
  measure.Font()->Assign(Control.Font());
  return measure.TextExtent(Control.ShownCaption());
}

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(TComponent* AOwner) : TStdControl(AOwner) {
  SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
}

TSize TPanel::TextNeed() {
  const TSize t = KQCaptionExtent(*this);
  // Two pixels at each side and one above and below: a caption of 50 by 13 needs 54 by 15.
  return t.cx > 0 ? TSize{t.cx + 4, t.cy + 2} : TSize{0, 0};
}

void TPanel::SetBevelOuter(TBevelCut Value) {
  if (Value == bevelOuter_) return;
  bevelOuter_ = Value;
  Invalidate();
}

void TPanel::SetBevelInner(TBevelCut Value) {
  if (Value == bevelInner_) return;
  bevelInner_ = Value;
  Invalidate();
}

void TPanel::Paint() {
  TCanvas& c = *Canvas();
  TRect r = ClientRect();
  FillClient(c, r, Color());
  // BF_ADJUST shrinks r after each edge, so the inner bevel lands inside the outer one. The order
  // of the list therefore matters.
  for (TBevelCut b : {bevelOuter_, bevelInner_}) {
    if (b == bvRaised) DrawEdge(c, r, BDR_RAISEDOUTER, BF_RECT | BF_ADJUST);
    if (b == bvLowered) DrawEdge(c, r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  }
  if (!Caption().empty()) {
    PrepareCanvasFont();
    const std::string text = ShownCaption();
    const TSize s = c.TextExtent(text);
    c.TextOut((ClientWidth() - s.cx) / 2, (ClientHeight() - s.cy) / 2, text);
  }
}

// ---------------------------------------------------------------- TButton

TButton::TButton(TComponent* AOwner) : TStdControl(AOwner) {
  TakePressesSingly();
  SetTabStop(true);
  SetBounds(0, 0, 75, 25);
}

TSize TButton::TextNeed() {
  // The caption stays inside the focus frame, itself inside the edges.
  const TSize t = KQCaptionExtent(*this);
  // The 10 are five pixels at each side: the focus frame starts 4 pixels in and its line takes one
  // more.
  return t.cx > 0 ? TSize{t.cx + 10, t.cy + 6} : TSize{0, 0};
}

void TButton::Click() {
  // The form gets the result before the inherited Click runs, so a click handler that sets another
  // result has the last word.
  if (TForm* form = GetParentForm(this)) form->SetModalResult(modalResult_);
  TStdControl::Click();
}

void TButton::SetDefault(bool Value) {
  if (Value == default_) return;
  default_ = Value;
  Invalidate();
}

void TButton::Dispatch(TMessage& Message) {
  if (Message.Msg == CM_DIALOGKEY) {
    // Enter belongs to the default button and Escape to the cancel button. A button that is
    // hidden, disabled or not meant leaves Result as it was, so the key still counts as unhandled.
    const bool mine =
        (Message.WParam == VK_RETURN && default_) || (Message.WParam == VK_ESCAPE && cancel_);
    if (mine && Showing() && Enabled()) {
      // Marked as handled before Click, so Message need not be touched after the handler has run.
      Message.Result = 1;
      Click();
    }
    return;
  }
  TStdControl::Dispatch(Message);
}

void TButton::SetPressed(bool v) {
  // Mouse moves arrive in great numbers while tracking; this check limits redraws to real changes.
  if (v == pressed_) return;
  pressed_ = v;
  Invalidate();
}

void TButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStdControl::MouseDown(Button, Shift, X, Y);
  if (Button == mbLeft) {
    // Stays set when the pointer leaves the button with the mouse button held, so the pressed look
    // can return when the pointer does.
    tracking_ = true;
    SetPressed(true);
  }
}

void TButton::MouseMove(TShiftState Shift, int X, int Y) {
  TStdControl::MouseMove(Shift, X, Y);
  if (tracking_) SetPressed(X >= 0 && Y >= 0 && X < ClientWidth() && Y < ClientHeight());
}

void TButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft) {
    // The button is up again before the inherited handling, so code run from there does not find
    // it still pressed.
    tracking_ = false;
    SetPressed(false);
  }
  TStdControl::MouseUp(Button, Shift, X, Y);
}

void TButton::KeyDown(uint16_t& Key, TShiftState Shift) {
  TStdControl::KeyDown(Key, Shift);
  // Needs the key without any modifier. Key is cleared before the click, so the press counts as
  // used whatever the handler does.
  if ((Key == VK_SPACE || Key == VK_RETURN) && Shift.Empty()) {
    Key = 0;
    Click();
  }
}

void TButton::Paint() {
  TCanvas& c = *Canvas();
  TRect r = ClientRect();
  FillClient(c, r, clBtnFace);
  const bool focused = Focused();
  // The button Enter would click wears a dark frame: the focused one, else the default one
  // while no other button has the focus.
  const bool framed =
      focused || (default_ && dynamic_cast<TButton*>(FindFocusedControl()) == nullptr);
  if (framed) {
    c.Brush()->Color = clBlack;
    c.FrameRect(r);
    // The frame takes one pixel all round and the edge is drawn inside it.
    r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
  }
  if (pressed_) {
    c.Brush()->Color = clBtnShadow;
    c.FrameRect(r);
  } else {
    DrawEdge(c, r, EDGE_RAISED, BF_RECT);
  }
  // Leaves out the two pixels of the edge. On a framed button of 75 by 25 this runs from 3 to 72
  // across and 3 to 22 down. While pressed, the face is shifted by one pixel.
  const TRect inner{r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2};
  PaintFace(c, inner, pressed_ ? 1 : 0);
  if (focused) DrawFocusFrame(c, {4, 4, ClientWidth() - 4, ClientHeight() - 4});
}

void TButton::PaintFace(TCanvas& Canvas, const TRect& Inner, int32_t Offset) {
  PrepareCanvasFont();
  const TSize s = Canvas.TextExtent(ShownCaption());
  // Centres on the whole client area and not on Inner, so the caption stays still when the dark
  // frame comes and goes.
  PaintCaption(Canvas, (ClientWidth() - s.cx) / 2 + Offset, (ClientHeight() - s.cy) / 2 + Offset);
}

void TButton::PaintCaption(TCanvas& Canvas, int32_t X, int32_t Y) {
  PrepareCanvasFont();
  const std::string text = ShownCaption();
  if (Enabled()) {
    Canvas.TextOut(X, Y, text);
  } else {
    // Disabled text looks engraved: a light copy one pixel down and right, then the grey one over
    // it. In the reverse order the light copy would cover the grey.
    Canvas.Font()->Color = clBtnHighlight;
    Canvas.TextOut(X + 1, Y + 1, text);
    Canvas.Font()->Color = kGrayText;
    Canvas.TextOut(X, Y, text);
  }
}

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(TComponent* AOwner) : TStdControl(AOwner) {
  SetBounds(0, 0, 65, 17);
}

void TLabel::SetCaption(const std::string& Value) {
  // The new text has to be stored before AdjustSize measures it.
  TStdControl::SetCaption(Value);
  AdjustSize();
}

void TLabel::SetFont(const TFont& Value) {
  TStdControl::SetFont(Value);
  AdjustSize();
}

TSize TLabel::TextNeed() {
  return KQCaptionExtent(*this);
}

void TLabel::SetAutoSize(bool Value) {
  // Switching on fits the label at once; switching off keeps the size it has.
  autoSize_ = Value;
  AdjustSize();
}

void TLabel::AdjustSize() {
  if (!autoSize_) return;
  TCanvas measure;
  measure.Font()->Assign(Font());
  // A space stands in for an empty caption, so the label keeps the height of a line while its
  // width becomes 0.
  const TSize s = measure.TextExtent(Caption().empty() ? std::string(" ") : ShownCaption());
  // Without a user-interface application nothing can be measured; keep the size.
  if (s.cx <= 0 || s.cy <= 0) return;
  SetBounds(Left(), Top(), Caption().empty() ? 0 : s.cx, s.cy);
}

void TLabel::Paint() {
  TCanvas& c = *Canvas();
  FillClient(c, ClientRect(), Color());
  PrepareCanvasFont();
  if (!Enabled()) c.Font()->Color = kGrayText;
  c.TextOut(0, 0, ShownCaption());
}

// ---------------------------------------------------------------- TTrackBar

namespace {
constexpr int32_t kChannelMargin = 8;
constexpr int32_t kThumbHalf = 5;
constexpr int32_t kThumbTop = 2, kThumbBottom = 22;
constexpr int32_t kChannelTop = 10, kChannelBottom = 14;
constexpr int32_t kTickTop = 25, kTickBottom = 29;
}  // namespace

TTrackBar::TTrackBar(TComponent* AOwner) : TStdControl(AOwner) {
  TakePressesSingly();
  SetTabStop(true);
  SetBounds(0, 0, 150, 45);
}

void TTrackBar::SetMin(int32_t Value) {
  if (Value == min_) return;
  min_ = Value;
  // The other end gives way so that the range stays ordered, which std::clamp in SetPosition
  // requires. Setting the position again pulls it into the new range: with 0 to 10 at 3, a minimum
  // of 5 moves it to 5 and reports one change.
  if (max_ < min_) max_ = min_;
  Invalidate();
  SetPosition(position_);
}

void TTrackBar::SetMax(int32_t Value) {
  if (Value == max_) return;
  max_ = Value;
  if (min_ > max_) min_ = max_;
  Invalidate();
  SetPosition(position_);
}

void TTrackBar::SetPosition(int32_t Value) {
  Value = std::clamp(Value, min_, max_);
  // Only a real change is reported, whether it came from the user or from code. Setting the same
  // position from inside OnChange therefore ends here.
  if (Value == position_) return;
  position_ = Value;
  Invalidate();
  Changed();
}

void TTrackBar::SetFrequency(int32_t Value) {
  if (Value == frequency_) return;
  frequency_ = Value;
  Invalidate();
}

void TTrackBar::Changed() {
  if (OnChange) OnChange(this);
}

TRect TTrackBar::ChannelRect() const {
  // The right side is held at the left margin, so a very narrow control gives an empty channel and
  // not a reversed one.
  return {kChannelMargin, kChannelTop, std::max(Width() - kChannelMargin, kChannelMargin),
          kChannelBottom};
}

// Maps a position to the thumb's centre column. At a width of 150 the centre runs from 13 to 136,
// so position 1 in a range of 0 to 3 lies at 13 + 1 * 123 / 3 = 54. An empty range puts it at the
// left end, which avoids dividing by zero.
int32_t TTrackBar::XOfPosition(int32_t Pos) const {
  const int32_t l = kChannelMargin + kThumbHalf;
  const int32_t r = std::max(Width() - kChannelMargin - kThumbHalf - 1, l);
  if (max_ <= min_) return l;
  return l + MulDiv(Pos - min_, r - l, max_ - min_);
}

TRect TTrackBar::ThumbRect() const {
  const int32_t x = XOfPosition(position_);
  return {x - kThumbHalf, kThumbTop, x + kThumbHalf + 1, kThumbBottom};
}

// The reverse of XOfPosition: column 54 in the same example gives 41 * 3 / 123 = 1. Columns beyond
// the ends are clamped, and a control too narrow for any travel gives the minimum.
int32_t TTrackBar::PositionAt(int32_t X) const {
  const int32_t l = kChannelMargin + kThumbHalf;
  const int32_t r = std::max(Width() - kChannelMargin - kThumbHalf - 1, l);
  if (max_ <= min_ || r == l) return min_;
  return std::clamp(min_ + MulDiv(X - l, max_ - min_, r - l), min_, max_);
}

void TTrackBar::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStdControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  const TRect t = ThumbRect();
  if (X >= t.Left && X < t.Right && Y >= t.Top && Y < t.Bottom) {
    dragging_ = true;
    // Remembers how far from the centre the thumb was caught. Caught at 57 with the centre at 54,
    // the offset of 3 is taken off later moves, so the thumb does not jump.
    dragOffset_ = X - XOfPosition(position_);
    return;
  }
  // A press beside the thumb moves it one page towards the press.
  const int32_t target = PositionAt(X);
  // The step stops at the pressed place: from 0 with a page of 2, presses at 3 lead to 2 and then
  // to 3, where a further press does nothing.
  if (target < position_)
    SetPosition(std::max(position_ - pageSize_, target));
  else if (target > position_)
    SetPosition(std::min(position_ + pageSize_, target));
}

void TTrackBar::MouseMove(TShiftState Shift, int X, int Y) {
  TStdControl::MouseMove(Shift, X, Y);
  if (dragging_) SetPosition(PositionAt(X - dragOffset_));
}

void TTrackBar::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft && dragging_) {
    // The release point counts as well, even when no move was reported there.
    SetPosition(PositionAt(X - dragOffset_));
    dragging_ = false;
  }
  TStdControl::MouseUp(Button, Shift, X, Y);
}

void TTrackBar::KeyDown(uint16_t& Key, TShiftState Shift) {
  TStdControl::KeyDown(Key, Shift);
  // SetPosition does the clamping, so steps past the ends are harmless. Up lowers the value and
  // Down raises it. Keys not listed here return with Key unchanged for others to use.
  switch (Key) {
    case VK_LEFT:
    case VK_UP:
      SetPosition(position_ - lineSize_);
      break;
    case VK_RIGHT:
    case VK_DOWN:
      SetPosition(position_ + lineSize_);
      break;
    case VK_PRIOR:
      SetPosition(position_ - pageSize_);
      break;
    case VK_NEXT:
      SetPosition(position_ + pageSize_);
      break;
    case VK_HOME:
      SetPosition(min_);
      break;
    case VK_END:
      SetPosition(max_);
      break;
    default:
      return;
  }
  Key = 0;
}

void TTrackBar::Paint() {
  TCanvas& c = *Canvas();
  FillClient(c, ClientRect(), Color());
  TRect ch = ChannelRect();
  DrawEdge(c, ch, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  // DrawEdge has shrunk ch to the inside of the edge, so this fill leaves the edge intact.
  FillClient(c, ch, clWindow);
  if (frequency_ > 0) {
    c.Pen()->Color = clBlack;
    c.Pen()->Style = psSolid;
    c.Pen()->Width = 1;
    c.Pen()->Mode = pmCopy;
    // The 64-bit counter keeps the last step from overflowing when the maximum is near the 32-bit
    // limit. Ticks count from the minimum: 0 to 10 by 3 gives 0, 3, 6 and 9. Those on an end of
    // the range are one pixel longer.
    for (int64_t p = min_; p <= max_; p += frequency_) {
      const int32_t x = XOfPosition(static_cast<int32_t>(p));
      const bool end = p == min_ || p == max_;
      c.MoveTo(x, kTickTop);
      c.LineTo(x, end ? kTickBottom + 1 : kTickBottom);
    }
  }
  TRect t = ThumbRect();
  // Drawn after the channel, with its middle filled, so the thumb covers the part of the channel
  // behind it.
  DrawEdge(c, t, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  if (Focused()) DrawFocusFrame(c, ClientRect());
}

// ---------------------------------------------------------------- TShape

TShape::TShape(TComponent* AOwner) : TStdControl(AOwner) {
  SetBounds(0, 0, 65, 65);
}

void TShape::SetShape(TShapeType Value) {
  if (Value == shape_) return;
  shape_ = Value;
  Invalidate();
}

void TShape::SetBrush(const TBrush& Value) {
  brush_.Assign(Value);
  Invalidate();
}

void TShape::SetPen(const TPen& Value) {
  pen_.Assign(Value);
  Invalidate();
}

void TShape::Repaint() {
  TStdControl::Repaint();
  // Paints at once, so the new look shows even if the caller does not soon return to the event
  // loop.
  KQPaintWindowNow(this);
}

void TShape::Paint() {
  TCanvas& c = *Canvas();
  // Around a square or a circle the parent shows.
  const TColor around = Parent() != nullptr ? Parent()->Color() : Color();
  FillClient(c, ClientRect(), around);
  int32_t w = ClientWidth(), h = ClientHeight(), x = 0, y = 0;
  // These shapes use the largest square that fits, centred: in 65 by 40 the side is 40, x is 12
  // and y is 0.
  if (shape_ == stSquare || shape_ == stRoundSquare || shape_ == stCircle) {
    const int32_t s = std::min(w, h);
    x = (w - s) / 2;
    y = (h - s) / 2;
    w = h = s;
  }
  // Pen and brush are set only now because FillClient has just changed the brush.
  c.Pen()->Assign(pen_);
  c.Brush()->Assign(brush_);
  if (pen_.Style == psClear && (shape_ == stRectangle || shape_ == stSquare)) {
    // Without an outline the brush covers the whole box, however thin.
    if (brush_.Style != bsClear) c.FillRect({x, y, x + w, y + h});
    return;
  }
  switch (shape_) {
    case stRectangle:
    case stSquare:
      c.Rectangle(x, y, x + w, y + h);
      break;
    case stRoundRect:
    case stRoundSquare:
      // The corner size follows the shorter side, a quarter of it: 40 gives 10.
      c.RoundRect(x, y, x + w, y + h, std::min(w, h) / 4, std::min(w, h) / 4);
      break;
    case stEllipse:
    case stCircle:
      c.Ellipse(x, y, x + w, y + h);
      break;
  }
}

// ---------------------------------------------------------------- TCheckBox

namespace {
constexpr int32_t kBoxSize = 13;
constexpr int32_t kCaptionGap = 4;
}  // namespace

TCheckBox::TCheckBox(TComponent* AOwner) : TStdControl(AOwner) {
  TakePressesSingly();
  SetTabStop(true);
  SetBounds(0, 0, 97, 17);
}

TSize TCheckBox::TextNeed() {
  // Box, gap, caption and the focus frame's pixel after it.
  const TSize t = KQCaptionExtent(*this);
  return t.cx > 0 ? TSize{kBoxSize + kCaptionGap + t.cx + 1, std::max(t.cy, kBoxSize)}
                  : TSize{0, 0};
}

void TCheckBox::SetState(TCheckBoxState Value) {
  if (Value == state_) return;
  state_ = Value;
  Invalidate();
  // The inherited Click reports the change, so setting the state from code raises the same event
  // as a user's click. The override below must not be called here, as it would move on to another
  // state.
  TStdControl::Click();
}

// Steps from unchecked to checked, then to grayed where that is allowed, and back to unchecked.
// Each branch changes the state, so SetState reports the click once and no inherited call is
// needed here.
void TCheckBox::Click() {
  switch (state_) {
    case cbUnchecked:
      SetState(cbChecked);
      break;
    case cbChecked:
      SetState(allowGrayed_ ? cbGrayed : cbUnchecked);
      break;
    default:
      SetState(cbUnchecked);
      break;
  }
}

void TCheckBox::KeyDown(uint16_t& Key, TShiftState Shift) {
  TStdControl::KeyDown(Key, Shift);
  // Reacts to the plain space key only; Enter is left in Key.
  if (Key == VK_SPACE && Shift.Empty()) {
    Key = 0;
    Click();
  }
}

void TCheckBox::Paint() {
  TCanvas& c = *Canvas();
  FillClient(c, ClientRect(), Color());
  const int32_t top = (ClientHeight() - kBoxSize) / 2;
  uint32_t state = DFCS_BUTTONCHECK;
  // Grayed is drawn as a check mark in the inactive look, so it sets both flags.
  if (state_ != cbUnchecked) state |= DFCS_CHECKED;
  if (!Enabled() || state_ == cbGrayed) state |= DFCS_INACTIVE;
  DrawFrameControl(c, TRect{0, top, kBoxSize, top + kBoxSize}, DFC_BUTTON, state);
  PrepareCanvasFont();
  if (!Enabled()) c.Font()->Color = kGrayText;
  const std::string text = ShownCaption();
  const TSize s = c.TextExtent(text);
  const int32_t x = kBoxSize + kCaptionGap, y = (ClientHeight() - s.cy) / 2;
  c.TextOut(x, y, text);
  if (Focused() && !Caption().empty())
    DrawFocusFrame(c, {x - 1, std::max(y - 1, 0), std::min(x + s.cx + 1, ClientWidth()),
                       std::min(y + s.cy + 1, ClientHeight())});
}

// ---------------------------------------------------------------- TGroupBox

TGroupBox::TGroupBox(TComponent* AOwner) : TStdControl(AOwner) {
  SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
  SetBounds(0, 0, 185, 105);
}

TSize TGroupBox::TextNeed() {
  const TSize t = KQCaptionExtent(*this);
  // Eight pixels at each side, matching the caption's start at 8 in Paint.
  return t.cx > 0 ? TSize{t.cx + 16, t.cy} : TSize{0, 0};
}

void TGroupBox::Paint() {
  TCanvas& c = *Canvas();
  FillClient(c, ClientRect(), Color());
  PrepareCanvasFont();
  const std::string text = ShownCaption();
  const TSize s = c.TextExtent(Caption().empty() ? std::string(" ") : text);
  // The top edge runs through the middle of the caption line: a text height of 16 puts it at 8.
  // Without a caption a space supplies that height.
  TRect frame{0, s.cy / 2, ClientWidth(), ClientHeight()};
  DrawEdge(c, frame, EDGE_ETCHED, BF_RECT);
  if (Caption().empty()) return;
  // The caption interrupts the top edge.
  FillClient(c, {8, 0, std::min(8 + s.cx, ClientWidth()), s.cy}, Color());
  // Needed a second time, since the fill above left a solid brush in the text colour's background.
  PrepareCanvasFont();
  if (!Enabled()) c.Font()->Color = kGrayText;
  c.TextOut(8, 0, text);
}

// ---------------------------------------------------------------- TProgressBar

TProgressBar::TProgressBar(TComponent* AOwner) : TStdControl(AOwner) {
  SetBounds(0, 0, 150, 17);
}

int32_t TProgressBar::FilledWidth() const {
  // One pixel at each side goes to the edge. A width of 150 leaves 148, so 50 in a range of 0 to
  // 100 fills 74.
  const int32_t inner = std::max(Width() - 2, 0);
  if (max_ <= min_) return 0;
  return MulDiv(position_ - min_, inner, max_ - min_);
}

void TProgressBar::Changed(int32_t OldFilled) {
  // Steps too small to move the bar by a pixel cost no painting. A visible step is painted at
  // once, so a busy loop still shows its progress.
  if (FilledWidth() == OldFilled) return;
  Invalidate();
  KQPaintWindowNow(this);
}

void TProgressBar::SetMin(int32_t Value) {
  // Measured before anything changes, because the filled width depends on both limits and the
  // position.
  const int32_t old = FilledWidth();
  min_ = Value;
  if (max_ < min_) max_ = min_;
  // Comes after the limits are in order again, as std::clamp requires.
  position_ = std::clamp(position_, min_, max_);
  Changed(old);
}

void TProgressBar::SetMax(int32_t Value) {
  const int32_t old = FilledWidth();
  max_ = Value;
  if (min_ > max_) min_ = max_;
  position_ = std::clamp(position_, min_, max_);
  Changed(old);
}

void TProgressBar::SetPosition(int32_t Value) {
  const int32_t old = FilledWidth();
  position_ = std::clamp(Value, min_, max_);
  Changed(old);
}

void TProgressBar::StepBy(int32_t Delta) {
  // The sum is taken in 64 bits and cut to the 32-bit range, so a large step ends at a limit and
  // does not wrap round to the other one.
  SetPosition(
      static_cast<int32_t>(std::clamp<int64_t>(int64_t{position_} + Delta, INT32_MIN, INT32_MAX)));
}

void TProgressBar::Paint() {
  TCanvas& c = *Canvas();
  TRect r = ClientRect();
  DrawEdge(c, r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  FillClient(c, r, Color());
  const int32_t filled = FilledWidth();
  if (filled > 0)
    FillClient(c, {r.Left, r.Top, std::min(r.Left + filled, r.Right), r.Bottom}, clHighlight);
}
