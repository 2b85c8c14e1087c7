// TPictrelView: the update lock, cursors, keys, the events fired from
// inside the mouse handling, and the window messages the viewer handles.

#include "platform/input.h"
#include "view/pictrel_view.h"

namespace {

// Key data of a key message as a shift state: Shift and Ctrl from the live
// key state, Alt from the context bit of the key data.
TShiftState KeyDataShift(intptr_t KeyData) {
  TShiftState s;
  // GetKeyState returns a signed short whose top bit means "down", so the test is for a negative
  // value. A key that is merely toggled gives 1 and does not count.
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  // Bit 29 of the key data is set while Alt is held: 0x20380001 includes ssAlt, 0x00380001 does
  // not.
  if (static_cast<uint32_t>(KeyData) & (1u << 29)) s.Include(ssAlt);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- update lock

void TPictrelView::LockUpdate() {
  ++fUpdateLocked;
}

// Drops one lock level without updating. The count stops at zero, so a surplus unlock cannot make
// it negative and upset the next lock.
void TPictrelView::UnLockUpdateEx() {
  if (fUpdateLocked > 0) --fUpdateLocked;
}

// Only the outermost unlock updates: after two LockUpdate calls the first unlock leaves 1 and does
// nothing, the second reaches 0 and runs Update. A call with no lock held also updates.
void TPictrelView::UnLockUpdate() {
  UnLockUpdateEx();
  if (fUpdateLocked == 0) Update();
}

// ---------------------------------------------------------------- paint lock

void TPictrelView::LockPaint() {
  ++fLockPaint;
}

// Returns the lock levels still held; Update runs only when that is 0.
int32_t TPictrelView::UnLockPaint() {
  if (fLockPaint > 0) --fLockPaint;
  if (fLockPaint == 0) Update();
  return fLockPaint;
}

// Same count as UnLockPaint but never calls Update, so a caller that needs a refresh must start it
// itself.
int32_t TPictrelView::NPUnLockPaint() {
  if (fLockPaint > 0) --fLockPaint;
  return fLockPaint;
}

// ---------------------------------------------------------------- cursors

void TPictrelView::SetCursor(TCursor Value) {
  if (OnSetCursor) OnSetCursor(this, Value);
  // Remembered as the cursor RestoreCursor goes back to. SetCursorShape leaves this field alone,
  // which makes its change temporary.
  fLCursor = Value;
  TKQView::SetCursor(Value);
  fCursor = Value;
}

void TPictrelView::SetCursorShape(TCursor Value, bool alsoScreen) {
  if (OnSetCursor) OnSetCursor(this, Value);
  // With automatic cursors off the event has still fired, but neither the control's nor the
  // screen's cursor changes.
  if (!fAutoCursors) return;
  TKQView::SetCursor(Value);
  fCursor = Value;
  if (alsoScreen) {
    // -1 means nothing is saved. Only the first of several calls saves, otherwise a later one
    // would store the viewer's own shape as the one to restore.
    if (fWasScreenCursor == -1) fWasScreenCursor = Screen->Cursor();
    Screen->SetCursor(Value);
  }
}

void TPictrelView::RestoreCursor() {
  SetCursorShape(fLCursor, false);
  if (fWasScreenCursor != -1) {
    Screen->SetCursor(fWasScreenCursor);
    fWasScreenCursor = -1;
  }
}

// ---------------------------------------------------------------- events with the caller's base

void TPictrelView::BeginInternalSelectionBase() {
  // There is one slot, so Begin/End pairs must not nest: a second Begin would save kqsbClientArea
  // over the caller's base.
  fSavedSelectionBase = fSelectionBase;
  fSelectionBase = kqsbClientArea;
}

void TPictrelView::EndInternalSelectionBase() {
  fSelectionBase = fSavedSelectionBase;
}

namespace {

// Exchanges the working and the saved selection base for the duration of an event.
class TBaseSwap {
 public:
  TBaseSwap(TKQSelectionBase& a, TKQSelectionBase& b) : a_(a), b_(b) { std::swap(a_, b_); }
  // Swapping back in the destructor also covers a handler that throws. A base the handler assigned
  // to fSelectionBase moves to the saved slot, from where EndInternalSelectionBase puts it into
  // effect.
  ~TBaseSwap() { std::swap(a_, b_); }
  // A copy would swap once more on destruction and leave the two bases exchanged.
  TBaseSwap(const TBaseSwap&) = delete;
  TBaseSwap& operator=(const TBaseSwap&) = delete;

 private:
  TKQSelectionBase& a_;
  TKQSelectionBase& b_;
};

}  // namespace

void TPictrelView::DoLayerNotify(int32_t Layer, TKQLayerEvent Event) {
  if (!OnLayerNotify) return;
  TBaseSwap swap(fSelectionBase, fSavedSelectionBase);
  OnLayerNotify(this, Layer, Event);
}

void TPictrelView::DoZoomIn(double& Zoom) {
  if (!OnZoomIn) return;
  TBaseSwap swap(fSelectionBase, fSavedSelectionBase);
  OnZoomIn(this, Zoom);
}

void TPictrelView::DoZoomOut(double& Zoom) {
  if (!OnZoomOut) return;
  TBaseSwap swap(fSelectionBase, fSavedSelectionBase);
  OnZoomOut(this, Zoom);
}

void TPictrelView::DoMouseInResizingGrip(TKQGrip Grip) {
  if (!OnMouseInResizingGrip) return;
  TBaseSwap swap(fSelectionBase, fSavedSelectionBase);
  OnMouseInResizingGrip(this, Grip);
}

void TPictrelView::DoMouseInSel() {
  if (!OnMouseInSel) return;
  TBaseSwap swap(fSelectionBase, fSavedSelectionBase);
  OnMouseInSel(this);
}

void TPictrelView::DoViewChange(int32_t Change) {
  // Done before the event and even without a handler, so the navigator rectangle is synchronised
  // by the time user code runs.
  SyncNavigatorRect();
  if (OnViewChange) OnViewChange(this, Change);
}

void TPictrelView::DoViewChanging(int32_t Change, double NewValue) {
  if (OnViewChanging) OnViewChanging(this, Change, NewValue);
}

// ---------------------------------------------------------------- keys

void TPictrelView::CMWantSpecialKey(TMessage& Message) {
  TKQView::CMWantSpecialKey(Message);
  if (!OnSpecialKey) return;
  bool handled = false;
  OnSpecialKey(this, static_cast<uint16_t>(Message.WParam), KeyDataShift(Message.LParam), handled);
  // Set after the inherited call so the handler can claim a key; if it declines, the inherited
  // result stands.
  if (handled) Message.Result = 1;
}

void TPictrelView::WMKeyDown(TMessage& Message) {
  // Read before the inherited call, so the event reports the original key even if that handling
  // alters the message.
  const uint32_t key = static_cast<uint32_t>(Message.WParam);
  TKQView::WMKeyDown(Message);
  if (GetKeyState(VK_SHIFT) < 0) WMKeyDownShift(true);
  if (OnVirtualKey) OnVirtualKey(this, key, static_cast<uint32_t>(Message.LParam), true);
}

void TPictrelView::WMKeyUp(TMessage& Message) {
  const uint32_t key = static_cast<uint32_t>(Message.WParam);
  TKQView::WMKeyUp(Message);
  // Tests the live Shift state, not which key was released: letting go of a letter while Shift is
  // held does not end the Shift mode.
  if (GetKeyState(VK_SHIFT) >= 0) WMKeyDownShift(false);
  if (OnVirtualKey) OnVirtualKey(this, key, static_cast<uint32_t>(Message.LParam), false);
}

// ---------------------------------------------------------------- messages

void TPictrelView::Dispatch(TMessage& Message) {
  switch (Message.Msg) {
    case KQ_WM_UPDATE:
      Update();
      return;
    case KQ_WM_PROGRESS:
      if (fOnProgress) fOnProgress(this, static_cast<int32_t>(Message.WParam));
      return;
    case KQ_WM_FINISH:
      if (fOnFinishWork) fOnFinishWork(this);
      return;
    case KQ_WM_VIDEO_FRAME:
      WMVideoFrame(Message);
      return;
    case KQ_WM_VIDEO_EVENT:
      WMVideoEvent(Message);
      return;
    case KQ_WM_MEDIA_NOTIFY:
      WMMediaNotify(Message);
      return;
    case WM_MOUSEHWHEEL:
      // Left to the default handling only.
      return;
    case WM_GESTURENOTIFY:
      WMGestureNotify(Message);
      return;
    case WM_GESTURE:
      WMGesture(Message);
      return;
    default:
      TKQView::Dispatch(Message);
  }
}

void TPictrelView::WMSize(TMessage& Message) {
  TKQView::WMSize(Message);
  // A resize that happens during an update must not start another one from within it.
  if (fInsideUpdate) return;
  // The frames were made for the old size.
  AbortTransition();
  fUpdateReason = kqurComponentStuffChanged;
  Update();
}

void TPictrelView::WMEraseBkgnd(TMessage& Message) {
  // Painting covers the whole client area: nothing is erased.
  Message.Result = 0;
}

void TPictrelView::WMSetFocus(TMessage& Message) {
  TKQView::WMSetFocus(Message);
  Invalidate();
}

void TPictrelView::WMKillFocus(TMessage& Message) {
  TKQView::WMKillFocus(Message);
  Invalidate();
}
