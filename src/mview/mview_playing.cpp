// TPictrelMView: display modes and playing: the frame shown in mdSingle,
// the play steps on window timer 1, frame transitions through the viewer's
// engine, and the navigation that follows from the display mode.

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "core/text_routines.h"
#include "mview/pictrel_mview.h"
#include "platform/bitmap.h"
#include "platform/keys.h"
#include "platform/messages.h"

namespace {
constexpr uintptr_t kPlayTimerId = 1;

// The display time of a frame in milliseconds: its own delay, or the
// shortest a timer gives (GIF frames without a delay show for 100 ms).
uint32_t PlayDelay(double DTime, const std::string& FileName) {
  const int64_t d = std::isnan(DTime) ? 0 : Round(DTime);
  if (d < 1) {
    const std::string file = FileName.substr(0, FileName.find("::"));
    return KQExtractFileExt(file, true) == ".gif" ? 100 : 10;
  }
  return static_cast<uint32_t>(std::clamp<int64_t>(d, 10, 0x7FFFFFFF));
}
}  // namespace

// ---------------------------------------------------------------- display mode

void TPictrelMView::SetDisplayMode(TKQMDisplayMode v) {
  // Playing shows mdSingle; the mode asked for now applies when it stops.
  if (fPlaying) {
    fPlayRestoreMode = v;
    return;
  }
  fDisplayMode = v;
  Update();
}

// ---------------------------------------------------------------- playing

void TPictrelMView::SetPlaying(bool v) {
  if (v == fPlaying) return;
  if (fDestroying) {
    fPlaying = v;
    return;
  }
  if (v) {
    fPlayRestoreMode = fDisplayMode;
    fPlayRestoreImage = fSelectedItem;
    DeSelect();
  }
  fPlaying = v;
  PlayStep();
  if (!v) {
    SetDisplayMode(fPlayRestoreMode);
    SetSelectedImage(fPlayRestoreImage);
  }
}

void TPictrelMView::PlayStep() {
  if (fPlayStepping || fDestroying) return;
  struct TStepMark {
    bool& mark;
    explicit TStepMark(bool& m) : mark(m) { mark = true; }
    ~TStepMark() { mark = false; }
  } stepping(fPlayStepping);
  if (fPlayTimer != 0) {
    if (HandleAllocated()) KillTimer(Handle(), kPlayTimerId);
    fPlayTimer = 0;
  }
  if (!fPlaying) return;
  if (fDisplayMode != mdSingle) {
    fDisplayMode = mdSingle;
    Update();
  }
  const int32_t count = ImageCount();
  if (count == 0) return;
  if (fFrame > count - 1) fFrame = count - 1;
  if (fFrame < 0) fFrame = 0;
  const int32_t shown = fFrame;
  bool show = true;
  if (OnPlayFrame) OnPlayFrame(this, shown, show);
  // The handler may have stopped playing or changed the list.
  if (!fPlaying || fDestroying) return;
  if (show && HandleAllocated()) {
    // Painted now and validated, so that no second paint follows.
    Invalidate();
    Perform(WM_PAINT, 0, 0);
  }
  double delayTime = 0;
  std::string fileName;
  if (const TKQImageInfo* r = Info(shown)) {
    delayTime = r->DTime;
    fileName = r->Filename;
  }
  if (shown >= ImageCount() - 1) {
    fFrame = 0;
    CallBitmapChangeEvents();
    if (!fPlayLoop) {
      // Ends in mdSingle on the first frame; the mode of the start stays remembered only.
      fPlaying = false;
      return;
    }
  } else {
    fFrame = shown + 1;
  }
  if (!HandleAllocated()) return;
  if (show)
    fPlayTimer = SetTimer(Handle(), kPlayTimerId, PlayDelay(delayTime, fileName));
  else
    PostMessage(Handle(), WM_TIMER, kPlayTimerId, 0);
}

void TPictrelMView::WMTimer(TMessage& Message) {
  TKQView::WMTimer(Message);
  PlayStep();
}

// ---------------------------------------------------------------- keys

void TPictrelMView::KeyDown(uint16_t& Key, TShiftState Shift) {
  TKQView::KeyDown(Key, Shift);
  struct TKeyAction {
    TPictrelMView& view;
    explicit TKeyAction(TPictrelMView& v) : view(v) { view.fUserAction = true; }
    ~TKeyAction() {
      view.fUserAction = false;
      if (view.OnAfterEvent) view.OnAfterEvent(&view, kqaeKeyDown);
    }
  } action(*this);
  if (fPlaying) return;
  if (fAnimation) {
    if (Key == VK_LEFT || Key == VK_UP) SetSelectedImage(fSelectedItem - 1);
    if (Key == VK_RIGHT || Key == VK_DOWN) SetSelectedImage(fSelectedItem + 1);
  }
}

// ---------------------------------------------------------------- visible frame

TKQTransitionEffects* TPictrelMView::Transition() {
  if (!fTransition) fTransition = std::make_unique<TKQTransitionEffects>(this);
  return fTransition.get();
}

void TPictrelMView::PaintShot(TBitmap* Shot) {
  TKQBitmap view;
  view.EncapsulateTBitmap(Shot, false);
  PaintTo(&view);
}

void TPictrelMView::SetVisibleFrame(int32_t v) {
  if (v == fFrame || v < 0 || v >= ImageCount()) return;
  if (fTransitionEffect == kqttNone) {
    fFrame = v;
    UpdateEx(false, false);
    return;
  }
  TKQTransitionEffects* t = Transition();
  t->SetTransition(fTransitionEffect);
  t->SetDuration(fTransitionDuration);
  t->SetSizes(ThumbWidth(), ThumbHeight());
  PaintShot(t->SourceShot());
  fFrame = v;
  PaintShot(t->TargetShot());
  t->Run(true);
}

// ---------------------------------------------------------------- navigation

int32_t TPictrelMView::Seek(TKQIOSeekDestination Destination) {
  const int32_t count = ImageCount();
  if (count == 0) return -1;
  const bool single = fDisplayMode == mdSingle;
  const int32_t pos = single ? fFrame : fSelectedItem;
  int32_t to = pos;
  switch (Destination) {
    case kqioSeekFirst:
      to = 0;
      break;
    case kqioSeekPrior:
      to = std::max(0, pos - 1);
      break;
    case kqioSeekNext:
      to = std::min(count - 1, pos + 1);
      break;
    case kqioSeekLast:
      to = count - 1;
      break;
  }
  if (single) {
    SetVisibleFrame(to);
  } else {
    SetSelectedImage(to);
    ScrollToSelected();
  }
  return to;
}

void TPictrelMView::CenterSelected() {
  const TKQImageInfo* r = Info(fSelectedItem);
  if (!r) return;
  SetViewXY(r->X - (ClientWidth() - ThumbWidth()) / 2, r->Y - (ClientHeight() - ThumbHeight()) / 2);
}

void TPictrelMView::CenterFrame() {
  if (!Info(fSelectedItem)) return;
  const TKQImageInfo* r = Info(fFrame);
  if (!r) return;
  SetViewXY(r->X - (ClientWidth() - ThumbWidth()) / 2, r->Y - (ClientHeight() - ThumbHeight()) / 2);
}

void TPictrelMView::DisplayImageAt(int32_t idx, int32_t x, int32_t y) {
  const TKQImageInfo* r = Info(idx);
  if (!r) return;
  SetViewXY(r->X + x, r->Y + y);
}
