#include "platform/hints.h"

#include <memory>

#include "platform/controls.h"
#include "platform/input.h"
#include "platform/timer.h"
#include "platform/window_host.h"

namespace {

struct HintState {
  int pause = 500;
  HWND pending = 0;  // the window the mouse rests on
  uint32_t since = 0;
  TPoint at;
  bool showing = false;
  HWND shownOn = 0;
  TControl* shownControl = nullptr;
  std::string text;
  // Polls the tick count while a hint waits; made on first use, never freed (it may tick
  // until the application goes).
  TTimer* poll = nullptr;
};

HintState& State() {
  static HintState& s = *new HintState;
  return s;
}

// The control whose hint applies at W: W or the nearest parent with a hint.
TControl* HintOwner(TControl* w) {
  for (; w != nullptr; w = w->Parent())
    if (!w->Hint().empty()) return w;
  return nullptr;
}

void Hide() {
  HintState& s = State();
  if (s.showing) platform_window::QtHideHint();
  s.showing = false;
  s.shownOn = 0;
  s.shownControl = nullptr;
  s.text.clear();
}

void StopPolling() {
  HintState& s = State();
  s.pending = 0;
  if (s.poll != nullptr) s.poll->SetEnabled(false);
}

void Poll() {
  HintState& s = State();
  TWinControl* w = FindControl(s.pending);
  if (w == nullptr) {
    StopPolling();
    return;
  }
  if (GetTickCount() - s.since < static_cast<uint32_t>(s.pause)) return;
  StopPolling();
  TControl* owner = HintOwner(w);
  if (owner == nullptr || !owner->ShowHint() || !w->Showing()) return;
  const std::string text = KQShortHint(owner->Hint());
  if (text.empty()) return;
  s.showing = true;
  s.shownOn = w->Handle();
  s.shownControl = owner;
  s.text = text;
  // Below the pointer, clear of the cursor picture.
  platform_window::QtShowHint(w, text, {s.at.X, s.at.Y + 20});
}

}  // namespace

namespace platform_window {

void HintMouseMoved(TWinControl* Under, TPoint ScreenPos) {
  HintState& s = State();
  const HWND h = Under != nullptr ? Under->Handle() : 0;
  if (s.showing && s.shownOn == h) return;
  if (s.pending == h && h != 0) return;  // resting on the same window: the wait goes on
  Hide();
  StopPolling();
  if (Under == nullptr) return;
  TControl* owner = HintOwner(Under);
  if (owner == nullptr || !owner->ShowHint()) return;
  s.pending = h;
  s.since = GetTickCount();
  s.at = ScreenPos;
  if (s.poll == nullptr) {
    s.poll = new TTimer(nullptr);
    s.poll->SetInterval(25);
    s.poll->OnTimer = [](TObject*) { Poll(); };
  }
  s.poll->SetEnabled(true);
}

void HintCancelledByInput() {
  KQCancelHint();
}

}  // namespace platform_window

int KQHintPause() {
  return State().pause;
}

void KQSetHintPause(int Milliseconds) {
  State().pause = Milliseconds < 0 ? 0 : Milliseconds;
}

bool KQHintShowing() {
  HintState& s = State();
  // A control freed while its hint shows takes the hint with it.
  if (s.showing && FindControl(s.shownOn) == nullptr) Hide();
  return s.showing;
}

const std::string& KQHintText() {
  KQHintShowing();
  return State().text;
}

TControl* KQHintControl() {
  return KQHintShowing() ? State().shownControl : nullptr;
}

void KQCancelHint() {
  Hide();
  StopPolling();
}

std::string KQShortHint(const std::string& Hint) {
  return Hint.substr(0, Hint.find('|'));
}
