/*
 * Runs one mouse drag at a time on the shared state g_drag, from BeginDrag to Finish.
 * FilterMessage feeds it the source's messages: a move past the threshold starts the drag, and
 * each further move goes through DragTo, which finds the control under the cursor and asks whether
 * it accepts. A button release, Escape or EndDrag leads to Finish, which clears the state,
 * releases the capture, drops on an accepting target and tells the source. ControlDestroyed must
 * hear of a dying control, since g_drag holds plain pointers.
 */
#include "platform/drag.h"

#include <cstdlib>

#include "platform/controls.h"
#include "platform/input.h"

namespace platform_drag {

namespace {

// A null source means that no drag runs; assigning TDrag{} ends one without telling anybody.
struct TDrag {
  TControl* source = nullptr;
  TPoint start{0, 0};  // screen
  int threshold = KQ_DRAG_THRESHOLD;
  bool started = false;
  // Set only when BeginDrag took the capture itself.
  bool captured = false;
  TControl* target = nullptr;
  // The target's latest answer to dsDragEnter or dsDragMove, which decides the drop.
  bool accepted = false;
};
TDrag g_drag;

TPoint Cursor() {
  TPoint p{0, 0};
  GetCursorPos(p);
  return p;
}

// The deepest visible control of Parent's children that holds the screen point.
TControl* ControlAt(TControl* c, TPoint s) {
  auto* w = dynamic_cast<TWinControl*>(c);
  if (w == nullptr) return c;
  // Backwards, so of overlapping children the one with the highest index wins.
  for (int i = w->ControlCount() - 1; i >= 0; --i) {
    TControl* child = w->Controls(i);
    if (child == nullptr || !child->Visible()) continue;
    const TPoint p = w->ScreenToClient(s);
    const TRect b = child->BoundsRect();
    if (p.X >= b.Left && p.X < b.Right && p.Y >= b.Top && p.Y < b.Bottom)
      return ControlAt(child, s);
  }
  return c;
}

// A disabled control yields null; its parent is not tried in its place.
TControl* TargetAt(TPoint s) {
  TControl* top = g_drag.source;
  while (top->Parent() != nullptr) top = top->Parent();
  const TPoint p = top->ScreenToClient(s);
  const TRect r = top->ClientRect();
  if (!(p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom)) return nullptr;
  TControl* c = ControlAt(top, s);
  return c != nullptr && c->Enabled() ? c : nullptr;
}

}  // namespace

struct DragAccess {
  static bool Over(TControl* Target, TControl* Source, TPoint s, TDragState State) {
    bool accept = false;
    const TPoint p = Target->ScreenToClient(s);
    Target->DragOver(Source, p.X, p.Y, State, accept);
    return accept;
  }
  static void Drop(TControl* Target, TControl* Source, TPoint s) {
    const TPoint p = Target->ScreenToClient(s);
    Target->DragDrop(Source, p.X, p.Y);
  }
  static void Ended(TControl* Source, TControl* Target, TPoint s) {
    const TPoint p = (Target != nullptr ? Target : Source)->ScreenToClient(s);
    Source->DoEndDrag(Target, p.X, p.Y);
  }
};

namespace {

// A change of target sends leave to the old one, then enter to the new one; dsDragMove goes only
// to a target already entered.
void DragTo(TPoint s) {
  TControl* now = TargetAt(s);
  if (now != g_drag.target) {
    if (g_drag.target != nullptr) DragAccess::Over(g_drag.target, g_drag.source, s, dsDragLeave);
    g_drag.target = now;
    g_drag.accepted = false;
    // A handler may have ended the drag.
    if (now != nullptr && g_drag.source != nullptr)
      g_drag.accepted = DragAccess::Over(now, g_drag.source, s, dsDragEnter);
    return;
  }
  if (now != nullptr) g_drag.accepted = DragAccess::Over(now, g_drag.source, s, dsDragMove);
}

// Works on a copy with g_drag already cleared, so a handler that calls EndDrag does nothing and
// one that calls BeginDrag starts afresh.
void Finish(bool Drop) {
  TDrag d = g_drag;
  g_drag = TDrag{};
  const TPoint s = Cursor();
  // The capture of a started drag belongs to it, whoever set it.
  if (d.captured || (d.started && d.source->MouseCapture())) d.source->SetMouseCapture(false);
  TControl* dropped = nullptr;
  if (d.started && d.target != nullptr) {
    // Sent even when a drop follows; its answer is ignored.
    DragAccess::Over(d.target, d.source, s, dsDragLeave);
    if (Drop && d.accepted) {
      dropped = d.target;
      DragAccess::Drop(dropped, d.source, s);
    }
  }
  DragAccess::Ended(d.source, dropped, s);
}

}  // namespace

// True means the drag took the message and the control must not see it.
bool FilterMessage(TControl* Control, TMessage& Message) {
  if (g_drag.source == nullptr) return false;
  switch (Message.Msg) {
    case WM_MOUSEMOVE: {
      if (Control != g_drag.source) return false;
      const TPoint s = Cursor();
      if (!g_drag.started) {
        // With a threshold of 5 armed at x 100, 105 still waits and 106 starts the drag.
        if (std::abs(s.X - g_drag.start.X) <= g_drag.threshold &&
            std::abs(s.Y - g_drag.start.Y) <= g_drag.threshold)
          return true;
        g_drag.started = true;
      }
      DragTo(s);
      return true;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      if (Control != g_drag.source) return false;
      const bool started = g_drag.started;
      Finish(started);
      // A release before the drag started is an ordinary release.
      return started;
    }
    case CN_KEYDOWN:
    case WM_KEYDOWN:
      // Escape counts whichever control receives it.
      if (Message.WParam != VK_ESCAPE) return false;
      Finish(false);
      return true;
    default:
      return false;
  }
}

void ControlDestroyed(TControl* Control) {
  if (g_drag.source == Control) {
    g_drag = TDrag{};
  } else if (g_drag.target == Control) {
    // Keeps the next DragTo from sending dsDragLeave to a control that is gone.
    g_drag.target = nullptr;
    g_drag.accepted = false;
  }
}

}  // namespace platform_drag

using platform_drag::g_drag;

TControl* KQDragSource() {
  return g_drag.source;
}

TControl* KQDragTarget() {
  return g_drag.target;
}

void TControl::BeginDrag(bool Immediate, int Threshold) {
  if (g_drag.source != nullptr) return;
  g_drag = platform_drag::TDrag{};
  g_drag.source = this;
  g_drag.start = platform_drag::Cursor();
  g_drag.threshold = Threshold < 0 ? KQ_DRAG_THRESHOLD : Threshold;
  if (dynamic_cast<TWinControl*>(this) != nullptr && !MouseCapture()) {
    SetMouseCapture(true);
    g_drag.captured = true;
  }
  if (Immediate) {
    g_drag.started = true;
    // The control under the cursor is asked at once, without waiting for a move.
    platform_drag::DragTo(g_drag.start);
  }
}

bool TControl::Dragging() const {
  return g_drag.source == this;
}

void TControl::EndDrag(bool Drop) {
  if (g_drag.source == this) platform_drag::Finish(Drop);
}

void TControl::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  Accept = false;
  if (OnDragOver) {
    // A handler that leaves Accept alone accepts; without a handler the drop is refused.
    Accept = true;
    OnDragOver(this, Source, X, Y, State, Accept);
  }
}

void TControl::DragDrop(TObject* Source, int X, int Y) {
  if (OnDragDrop) OnDragDrop(this, Source, X, Y);
}

void TControl::DoEndDrag(TObject* Target, int X, int Y) {
  if (OnEndDrag) OnEndDrag(this, Target, X, Y);
}
