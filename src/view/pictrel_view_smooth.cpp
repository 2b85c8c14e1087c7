// TPictrelView: smooth scrolling and zooming. A 30 ms timer covers 1/value
// of the remaining distance per tick, so the motion slows down near the
// goal; the timer's existence is the running flag.

#include <cmath>

#include "base/numeric.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/timer.h"
#include "view/pictrel_view.h"

namespace {

constexpr int kSmoothInterval = 30;

bool LeftButtonDown() {
  // GetKeyState reports a pressed key in the high bit of a signed 16-bit result, so "down" reads
  // as negative.
  return GetKeyState(VK_LBUTTON) < 0;
}

}  // namespace

void TPictrelView::SetViewXYSmooth(int32_t x, int32_t y) {
  if (fSmoothScrollValue == 0) {
    SetViewXY(x, y);
    return;
  }
  // The goal is stored before the check for a running timer, so a call during a scroll simply
  // redirects it.
  fSmoothScrollDestX = x;
  fSmoothScrollDestY = y;
  if (fSmoothScrollTimer) return;
  fSmoothScrollTimer = new TTimer(nullptr);
  fSmoothScrollTimer->SetInterval(kSmoothInterval);
  fSmoothScrollTimer->OnTimer = [this](TObject* Sender) { SmoothScrollStep(Sender); };
  fSmoothScrollTimer->SetEnabled(true);
  // The first step is taken at once rather than 30 ms later.
  SmoothScrollStep(this);
}

void TPictrelView::SmoothScrollStep(TObject*) {
  if (!fSmoothScrollTimer) return;
  const int32_t vx = fViewX, vy = fViewY;
  if (fSmoothScrollValue <= 0) {
    // Smoothing was switched off while running: the goal at once.
    SetViewXY(fSmoothScrollDestX, fSmoothScrollDestY);
  } else {
    const double v = fSmoothScrollValue;
    // With value 4, position 100 and goal 0, the first tick gives 100 - 100/4 = 75 and the next 56
    // (56.25 rounded).
    SetViewXY(RoundInt(vx - (vx - double(fSmoothScrollDestX)) / v),
              RoundInt(vy - (vy - double(fSmoothScrollDestY)) / v));
  }
  // A tick that moved nothing ends the scroll: the goal or the view's limit is reached, or the
  // step rounded to zero. Pressing the left button ends it too.
  if ((fViewX == vx && fViewY == vy) || fSmoothScrollValue <= 0 || LeftButtonDown())
    StopSmoothScroll();
}

void TPictrelView::StopSmoothScroll() {
  // Only a running scroll reports its end.
  if (!fSmoothScrollTimer) return;
  delete fSmoothScrollTimer;
  // The pointer is cleared before the event, so a handler may start a new scroll.
  fSmoothScrollTimer = nullptr;
  if (OnFinishSmoothTask) OnFinishSmoothTask(this, kqstScroll);
}

void TPictrelView::SetZoomSmooth(double Zoom) {
  if (fSmoothZoomValue == 0) {
    SetZoom(Zoom);
    return;
  }
  // Written as a negated comparison so that NaN is refused as well as zero and negative values.
  if (!(Zoom > 0) || !std::isfinite(Zoom)) return;
  fSmoothZoomDest = Zoom;
  if (fSmoothZoomTimer) return;
  fSmoothZoomTimer = new TTimer(nullptr);
  fSmoothZoomTimer->SetInterval(kSmoothInterval);
  fSmoothZoomTimer->OnTimer = [this](TObject* Sender) { SmoothZoomStep(Sender); };
  fSmoothZoomTimer->SetEnabled(true);
  SmoothZoomStep(this);
}

void TPictrelView::SmoothZoomStep(TObject*) {
  if (!fSmoothZoomTimer) return;
  if (fSmoothZoomValue <= 0) {
    SetZoom(fSmoothZoomDest);
    StopSmoothZoom();
    return;
  }
  const double v = fSmoothZoomValue;
  const double z = fZoomX;
  const double a = (z - fSmoothZoomDest) / v;
  SetZoom(z - a);
  // |a| <= 1/v means the distance before this step was at most 1. With value 4, going from 199 to
  // 200 gives a = -0.25, so the zoom snaps to exactly 200 instead of creeping towards it.
  if (std::fabs(a) <= 1.0 / v) {
    SetZoom(fSmoothZoomDest);
    StopSmoothZoom();
  } else if (LeftButtonDown()) {
    StopSmoothZoom();
  }
}

void TPictrelView::StopSmoothZoom() {
  if (!fSmoothZoomTimer) return;
  delete fSmoothZoomTimer;
  fSmoothZoomTimer = nullptr;
  if (OnFinishSmoothTask) OnFinishSmoothTask(this, kqstZoom);
}
