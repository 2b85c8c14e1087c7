/*
 * Drags a bar to resize the neighbour docked on the same side. A left press finds that neighbour
 * by its touching edge and records its size and the pointer's place. Every move works out the size
 * afresh from those two starting values, so clamped moves leave no error behind. The release
 * applies one last move, ends the drag and reports a changed size.
 */
#include "platform/splitter.h"

#include <algorithm>

TSplitter::TSplitter(TComponent* AOwner) : TStdControl(AOwner) {
  SetBounds(0, 0, 3, 100);
  SetAlign(alLeft);
  SetCursor(crHSplit);
}

TControl* TSplitter::ResizedControl() const {
  TWinControl* p = Parent();
  if (p == nullptr) return nullptr;
  for (int i = 0; i < p->ControlCount(); ++i) {
    TControl* c = p->Controls(i);
    if (c == this || !c->Visible() || c->Align() != Align()) continue;
    const bool touches =
        (Align() == alLeft && c->Left() + c->Width() == Left()) ||
        (Align() == alRight && c->Left() == Left() + Width()) ||
        (Align() == alTop && c->Top() + c->Height() == Top()) ||
        (Align() == alBottom && c->Top() == Top() + Height());
    if (touches) return c;
  }
  return nullptr;
}

int32_t TSplitter::MaxSize(TControl* Control) const {
  TWinControl* p = Parent();
  const bool h = Horizontal();
  int32_t used = h ? Width() : Height();
  for (int i = 0; i < p->ControlCount(); ++i) {
    TControl* c = p->Controls(i);
    if (c == this || c == Control || !c->Visible()) continue;
    const TAlign a = c->Align();
    if (h && (a == alLeft || a == alRight)) used += c->Width();
    if (!h && (a == alTop || a == alBottom)) used += c->Height();
  }
  // With a client width of 400, a bar of 3 and another left-aligned control of 50, the limit is
  // 400 - 53 - 30 = 317.
  const int32_t room = (h ? p->ClientWidth() : p->ClientHeight()) - used - minSize_;
  return std::max(room, minSize_);
}

void TSplitter::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStdControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  control_ = ResizedControl();
  if (control_ == nullptr) return;
  dragging_ = true;
  // Screen coordinates stay steady while the bar itself moves along with the resized control;
  // client coordinates would shift under the pointer.
  const TPoint s = ClientToScreen({X, Y});
  startPos_ = Horizontal() ? s.X : s.Y;
  startSize_ = Horizontal() ? control_->Width() : control_->Height();
}

void TSplitter::MouseMove(TShiftState Shift, int X, int Y) {
  TStdControl::MouseMove(Shift, X, Y);
  if (!dragging_ || control_ == nullptr || Parent() == nullptr) return;
  const TPoint s = ClientToScreen({X, Y});
  int32_t delta = (Horizontal() ? s.X : s.Y) - startPos_;
  // On these sides the control grows as the pointer goes left or up: 20 pixels left turns a width
  // of 100 into 120.
  if (Align() == alRight || Align() == alBottom) delta = -delta;
  const int32_t size =
      std::clamp(startSize_ + delta, minSize_, std::max(MaxSize(control_), minSize_));
  if (Horizontal())
    control_->SetWidth(size);
  else
    control_->SetHeight(size);
}

void TSplitter::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft && dragging_) {
    MouseMove(Shift, X, Y);
    dragging_ = false;
    // The drag state is cleared before OnMoved, so the handler sees a finished drag.
    TControl* c = control_;
    control_ = nullptr;
    const int32_t size = c == nullptr ? startSize_ : Horizontal() ? c->Width() : c->Height();
    if (size != startSize_ && OnMoved) OnMoved(this);
  }
  TStdControl::MouseUp(Button, Shift, X, Y);
}

void TSplitter::Paint() {
  TCanvas& c = *Canvas();
  c.Brush()->Color = Color();
  c.Brush()->Style = bsSolid;
  c.Brush()->Bitmap = nullptr;
  c.FillRect(ClientRect());
}
