// The transition engine: sizes, the timer-driven run, caller-driven frames
// and the per-frame painter.

#include "convert/transitions/transition_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/numeric.h"
#include "convert/transitions/effects_own.h"
#include "platform/bitmap.h"
#include "platform/input.h"
#include "platform/raster.h"
#include "platform/timer.h"

namespace {

constexpr int32_t kTimerInterval = 20;

// The engine's own effects. Enter an effect's procedure in its row; a type
// without one shows the old picture until the run ends on the new one.
struct TKQOwnRow {
  uint8_t First, Last;
  TKQOwnTransitionProc Proc;
};
constexpr TKQOwnRow kOwnRows[] = {
    {1, 30,
     KQEngineOwnEffect},  // fades, wipes, slides, pushes, random points and boxes, centre wipes
    {186, 189, KQEngineOwnEffect},  // page flips
    {215, 218, KQEngineOwnEffect},  // cube rotations
    {219, 222, KQEngineOwnEffect},  // soft wipes
    {237, 240, KQEngineOwnEffect},  // 3-D cube rotations
    {250, 250, KQPanZoomEffect},    // pan and zoom
};

const TKQOwnRow* OwnRow(int32_t Transition) {
  for (const TKQOwnRow& r : kOwnRows)
    if (Transition >= r.First && Transition <= r.Last) return &r;
  return nullptr;
}

// Dest takes Source's size and pixels as a 24-bit bitmap.
void AssignBitmap(TBitmap& Dest, TBitmap& Source) {
  Dest.SetPixelFormat(pf24bit);
  Dest.SetSize(Source.Width(), Source.Height());
  if (Source.Empty()) return;
  if (Source.PixelFormat() == pf24bit) {
    const auto n = static_cast<size_t>(Source.Width()) * 3;
    for (int32_t y = 0; y < Source.Height(); ++y)
      std::memcpy(Dest.ScanLine(y), Source.ScanLine(y), n);
    return;
  }
  TCanvas d(&Dest), s(&Source);
  BitBlt(d, 0, 0, Source.Width(), Source.Height(), &s, 0, 0, SRCCOPY);
}

bool Holds(TBitmap& b, int32_t w, int32_t h) {
  return b.PixelFormat() == pf24bit && b.Width() >= w && b.Height() >= h;
}

}  // namespace

TKQOwnTransitionProc KQOwnTransitionProc(int32_t Transition) {
  const TKQOwnRow* r = OwnRow(Transition);
  return r ? r->Proc : nullptr;
}

bool KQIsOwnTransition(int32_t Transition) {
  return OwnRow(Transition) != nullptr;
}

int32_t KQTransitionStepAt(TKQTransitionTiming Timing, uint32_t Elapsed, int32_t Duration) {
  const double t = static_cast<double>(Elapsed) / std::max(Duration, 1);
  double v;
  switch (Timing) {
    case kqttExponential:
      v = std::exp(t * 5 - 2.718) / 10 * 1024;
      break;
    case kqttLogarithmic:
      // The logarithm of 0 has no value: the curve starts at step 0.
      if (t <= 0) return 0;
      v = (std::log(t * 10) + 2.718) / 5 * 1024;
      break;
    default:
      v = t * 1024;
      break;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(Trunc(v), 0, 1024));
}

// ---------------------------------------------------------------- life

TKQTransitionEffects::TKQTransitionEffects(TKQTransitionOwner* Owner)
    : fSourceShot(std::make_unique<TBitmap>()),
      fTargetShot(std::make_unique<TBitmap>()),
      fCurrentView(std::make_unique<TBitmap>()),
      fOwner(Owner) {
  for (TBitmap* b : {fSourceShot.get(), fTargetShot.get(), fCurrentView.get()}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(1, 1);
  }
  fViewCanvas = std::make_unique<TCanvas>(fCurrentView.get());
}

TKQTransitionEffects::~TKQTransitionEffects() {
  *fAlive = false;
  if (fTimer) {
    fTimer->OnTimer = nullptr;
    fTimer->SetEnabled(false);
  }
  // A run still going holds the owner's paint lock: give it back.
  if (fRunning && fOwner) fOwner->TransitionUnlockPaint();
}

TObject* TKQTransitionEffects::Sender() const {
  return fOwner ? fOwner->TransitionSender() : nullptr;
}

// ---------------------------------------------------------------- sizes and rows

void TKQTransitionEffects::SetSizes(int32_t Width, int32_t Height) {
  Stop();
  fWidth = std::max(Width, 0);
  fHeight = std::max(Height, 0);
  fCurrentView->SetSize(fWidth, fHeight);
  fSourceShot->SetSize(fWidth, fHeight);
  fTargetShot->SetSize(fWidth, fHeight);
}

void TKQTransitionEffects::ClearRowTables() {
  fSourceShotLines.clear();
  fTargetShotLines.clear();
  fCurrentViewLines.clear();
}

bool TKQTransitionEffects::TakeRowTables() {
  ClearRowTables();
  if (fWidth <= 0 || fHeight <= 0 || !Holds(*fSourceShot, fWidth, fHeight) ||
      !Holds(*fTargetShot, fWidth, fHeight) || !Holds(*fCurrentView, fWidth, fHeight))
    return false;
  const auto h = static_cast<size_t>(fHeight);
  fSourceShotLines.resize(h);
  fTargetShotLines.resize(h);
  fCurrentViewLines.resize(h);
  for (int32_t y = 0; y < fHeight; ++y) {
    const auto i = static_cast<size_t>(y);
    fSourceShotLines[i] = fSourceShot->ScanLine(y);
    fTargetShotLines[i] = fTargetShot->ScanLine(y);
    fCurrentViewLines[i] = fCurrentView->ScanLine(y);
  }
  return true;
}

// ---------------------------------------------------------------- timer-driven

void TKQTransitionEffects::Run(bool UpdateOnStop) {
  if (fTransition == kqttNone) return;
  if (fRunning && fOwner) fOwner->TransitionUnlockPaint();
  fUpdateOnStop = UpdateOnStop;
  fRunning = true;
  fStep = 0;
  fFirstStep = true;
  fAccum1 = 0;
  fFrames = 0;
  if ((fWidth > 1 || fHeight > 1) && fSourceShot->Height() == fHeight && TakeRowTables()) {
    if (fOwner) fOwner->TransitionLockPaint();
    fStartTick = GetTickCount();
    // Made on the first run only: caller-driven engines (any thread) never tick.
    if (!fTimer) {
      fTimer = std::make_unique<TTimer>(nullptr);
      fTimer->SetEnabled(false);
      fTimer->SetInterval(kTimerInterval);
      fTimer->OnTimer = [this](TObject*) { TimerStep(); };
    }
    fTimer->SetEnabled(true);
  } else {
    fRunning = false;
    if (fTimer) fTimer->SetEnabled(false);
  }
}

void TKQTransitionEffects::TimerStep() {
  if (!fRunning) return;
  const std::shared_ptr<bool> alive = fAlive;
  // Handlers run from copies: one may free the engine and its members.
  if (TKQTransitionStepEvent onStep = OnTransitionStep) {
    onStep(Sender(), fStep);
    if (!*alive || !fRunning) return;
  }
  ++fFrames;
  TCanvas* surface = fOwner ? fOwner->TransitionCanvas() : nullptr;
  try {
    Paint(surface);
  } catch (...) {
    // A frame that cannot be drawn (an unknown type) would fail at every
    // tick with the owner's painting locked: the run ends here.
    Stop();
    throw;
  }
  if (TKQOnTransitionPaint onPaint = fOnTransitionPaint) {
    onPaint(Sender(), fCurrentView.get(), this, fStep);
    if (!*alive || !fRunning) return;
  }
  const uint32_t elapsed = GetTickCount() - fStartTick;  // unsigned: right across the wrap
  if (static_cast<int64_t>(elapsed) >= std::max(fDuration, 1)) {
    if (fUpdateOnStop && fTransition != kqttPanZoom) {
      if (surface) {
        TCanvas target(fTargetShot.get());
        BitBlt(*surface, 0, 0, fWidth, fHeight, &target, 0, 0, SRCCOPY);
      }
      if (TKQOnTransitionPaint onPaint = fOnTransitionPaint) {
        onPaint(Sender(), fTargetShot.get(), this, 1024);
        if (!*alive) return;
      }
    }
    Stop();
    if (!*alive) return;
  }
  fStep = KQTransitionStepAt(fTiming, elapsed, fDuration);
  fFirstStep = false;
}

void TKQTransitionEffects::Stop() {
  if (!fRunning || fTransition == kqttNone) return;
  if (fTimer) fTimer->SetEnabled(false);
  fRunning = false;
  fCurrentView->SetSize(1, 1);
  fSourceShot->SetSize(1, 1);
  fTargetShot->SetSize(1, 1);
  ClearRowTables();
  if (!fOwner) return;
  const std::shared_ptr<bool> alive = fAlive;
  fOwner->TransitionUnlockPaint();
  if (fUpdateOnStop) fOwner->TransitionUpdate();
  if (!*alive) return;
  if (TNotifyEvent onStop = OnTransitionStop) onStop(Sender());
}

// ---------------------------------------------------------------- caller-driven

void TKQTransitionEffects::PrepareBitmap(TBitmap* OriginalBitmap, TBitmap* TargetBitmap) {
  if (fTransition == kqttNone || !OriginalBitmap || !TargetBitmap) return;
  Stop();
  fRunning = false;
  fStep = 0;
  fFirstStep = true;
  fAccum1 = 0;
  fFrames = 0;
  SetSizes(OriginalBitmap->Width(), OriginalBitmap->Height());
  AssignBitmap(*fSourceShot, *OriginalBitmap);
  AssignBitmap(*fCurrentView, *OriginalBitmap);
  AssignBitmap(*fTargetShot, *TargetBitmap);
  fPrepared = (fWidth > 1 || fHeight > 1) && fSourceShot->Height() == fHeight && TakeRowTables();
}

void TKQTransitionEffects::CreateBitmap(float TransitionProgress, TBitmap* DestBitmap) {
  if (!DestBitmap) return;
  DestBitmap->SetPixelFormat(pf24bit);
  DestBitmap->SetSize(fWidth, fHeight);
  const double step = std::nearbyint(static_cast<double>(TransitionProgress) * 1024 / 100);
  fStep = std::isnan(step) ? 0 : static_cast<int32_t>(std::clamp(step, 0.0, 1024.0));
  // Without prepared pictures there is nothing to compose from.
  if (!fPrepared) return;
  ++fFrames;
  TCanvas dest(DestBitmap);
  Paint(&dest);
  fFirstStep = false;
}

// ---------------------------------------------------------------- painter

void TKQTransitionEffects::Paint(TCanvas* Dest) {
  // Row addresses are taken for every frame: a bitmap resized since the
  // last one has moved its rows.
  if (!TakeRowTables()) return;
  fStep = std::clamp(fStep, 0, 1024);
  if (KQIsOwnTransition(fTransition)) {
    if (TKQOwnTransitionProc proc = KQOwnTransitionProc(fTransition)) {
      proc(*this);
    } else if (fStep == 0 || fFirstStep) {
      AssignBitmap(*fCurrentView, *fSourceShot);
    }
  } else {
    if (fStep == 0 || fFirstStep) {
      AssignBitmap(*fCurrentView, *fSourceShot);
      fEffectState.EffectStatePrepared = false;
    }
    if (fStep >= 1) {
      fViewCanvas->SetStretchMode(HALFTONE);
      KQDrawTransitionEffect(fTransition, *fViewCanvas, fSourceShot.get(), fTargetShot.get(),
                             TRect{0, 0, fCurrentView->Width(), fCurrentView->Height()}, fStep,
                             fEffectState);
    }
  }
  if (Dest) {
    TCanvas view(fCurrentView.get());
    BitBlt(*Dest, 0, 0, fWidth, fHeight, &view, 0, 0, SRCCOPY);
  }
}
