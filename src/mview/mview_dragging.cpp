// TPictrelMView: dragging from the viewer. While the framework's drag runs,
// a timer scrolls the view when the cursor rests near an edge, faster the
// longer it rests there.

#include "base/numeric.h"
#include "core/settings.h"
#include "mview/pictrel_mview.h"
#include "platform/input.h"

namespace {
constexpr int kDragScrollInterval = 250;
constexpr int32_t kDragScrollEdge = 30;
// Bounds the speeding up: after this many counted ticks the interval is no longer shortened.
constexpr int32_t kDragScrollSteps = 50;
}  // namespace

void TPictrelMView::KQBeginDrag(bool Immediate, int32_t Threshold) {
  // Set ahead of BeginDrag so that code running inside it already sees a drag, then replaced by
  // what the framework reports.
  fDragging = true;
  BeginDrag(Immediate, Threshold);
  fDragging = Dragging();
  if (!fDragScrollTimer) {
    fDragScrollTimer = new TTimer(this);
    fDragScrollTimer->OnTimer = [this](TObject*) { DragScrollTick(); };
  }
  // A new drag starts at the slow rate, whatever interval the previous one had reached.
  fDragScrollCount = 0;
  fDragScrollTimer->SetInterval(kDragScrollInterval);
  fDragScrollTimer->SetEnabled(true);
}

void TPictrelMView::KQEndDrag() {
  EndDrag(true);
  fDragging = false;
  if (fDragScrollTimer) fDragScrollTimer->SetEnabled(false);
}

void TPictrelMView::DoEndDrag(TObject* Target, int X, int Y) {
  // However the drag ended, the viewer takes clicks again.
  fDragging = false;
  if (fDragScrollTimer) fDragScrollTimer->SetEnabled(false);
  TKQView::DoEndDrag(Target, X, Y);
}

void TPictrelMView::DragScrollTick() {
  // The timer switches itself off once the framework no longer reports a drag.
  if (!Dragging()) {
    fDragScrollTimer->SetEnabled(false);
    return;
  }
  TPoint p{0, 0};
  GetCursorPos(p);
  p = ScreenToClient(p);
  const int32_t x = p.X, y = p.Y, w = Width(), h = Height();
  if (x < 0 || x > w || y < 0 || y > h) return;
  // A direction scrolls only when the content is larger than the client area in it. A grid width
  // of 0 rules out vertical scrolling, and -1 rules out horizontal.
  const bool canV = fCurrentGridWidth != 0 && ClientHeight() < fVHeight;
  const bool canH = fCurrentGridWidth != -1 && ClientWidth() < fVWidth;
  bool scrolled = false;
  // Vertical scrolling goes first; the horizontal branch is reached only when this test fails.
  if (canV && x > 0 && x < w) {
    const int32_t line = fVScrollBarParams->LineStep();
    const int32_t step = line == -1 ? ThumbHeight() - fVertBorder : line;
    // Height() includes the horizontal scroll bar, so the lower zone is moved up by the bar. With
    // h at 400 and a bar of 20, it begins below y = 350.
    const int32_t strip =
        (fScrollBars == ssHorizontal || fScrollBars == ssBoth) && fVWidth > ClientWidth()
            ? GlobalSettings().HScrollHeight()
            : 0;
    if (y < kDragScrollEdge) {
      SetViewY(fViewY - step);
      scrolled = true;
    } else if (y > h - strip - kDragScrollEdge) {
      SetViewY(fViewY + step);
      scrolled = true;
    }
  } else if (canH && y > 0 && y < h) {
    const int32_t line = fHScrollBarParams->LineStep();
    const int32_t step = line == -1 ? ThumbWidth() - fHorizBorder : line;
    if (x < kDragScrollEdge) {
      SetViewX(fViewX - step);
      scrolled = true;
    } else if (x > w - kDragScrollEdge) {
      SetViewX(fViewX + step);
      scrolled = true;
    }
  }
  if (scrolled) {
    DoViewChange(0);
    // Scrolling speeds up the longer the cursor rests at the edge.
    if (fDragScrollCount < kDragScrollSteps) {
      ++fDragScrollCount;
      // Every fifth scrolling tick cuts the interval to three quarters: 250 becomes about 188,
      // then about 141. The limit of 50 allows ten cuts.
      if (fDragScrollCount % 5 == 0)
        fDragScrollTimer->SetInterval(MulDiv(fDragScrollTimer->Interval(), 3, 4));
    }
  } else {
    // Leaving the edge zone, or reaching it with nothing to scroll, returns to the slow rate.
    fDragScrollCount = 0;
    fDragScrollTimer->SetInterval(kDragScrollInterval);
  }
}
