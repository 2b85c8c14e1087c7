// TPictrelView: the navigator link. A second viewer shows the whole image
// with a rectangle over the part this viewer shows; moving the rectangle
// scrolls this viewer, scrolling or zooming this viewer moves the
// rectangle. fNavigatorInside keeps the two directions from feeding each
// other.

#include <algorithm>
#include <cmath>

#include "view/pictrel_view.h"

namespace {

int32_t RoundHalfEven(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

// Sets the flag for one scope, whatever leaves it.
struct TInsideGuard {
  explicit TInsideGuard(bool& f) : flag(f) { flag = true; }
  ~TInsideGuard() { flag = false; }
  TInsideGuard(const TInsideGuard&) = delete;
  TInsideGuard& operator=(const TInsideGuard&) = delete;
  bool& flag;
};

bool HasPixels(TKQBitmap* b) {
  return b && b->Width() > 0 && b->Height() > 0;
}

}  // namespace

void TPictrelView::SetNavigator(TPictrelView* nav, TKQNavigatorOptions Options) {
  // A viewer cannot navigate itself: it would show its own bitmap as an
  // external one and free it.
  if (nav == this) return;
  if (TPictrelView* old = fNavigator) {
    fNavigator = nullptr;
    RemoveFreeNotification(old);
    old->OnSelectionChanging = nullptr;
    old->OnMouseWheel = nullptr;
    old->SetExternalBitmap(nullptr);
    old->fIsNavigator = false;
    old->fNavigatorOptions = {};
    old->fNavigatorSource = nullptr;
  }
  if (!nav) return;
  // One navigator serves one viewer: a former one lets it go first, or it
  // would go on putting its own bitmap into it.
  if (nav->fNavigatorSource && nav->fNavigatorSource != this)
    nav->fNavigatorSource->SetNavigator(nullptr, {});
  fNavigator = nav;
  nav->fNavigatorSource = this;
  nav->fIsNavigator = true;
  nav->SetEnableAlphaChannel(fEnableAlphaChannel);
  nav->fAutoFit = true;
  nav->SetMouseInteract(TKQMouseInteract{miSelect});
  nav->SetSelectionBase(kqsbBitmap);
  nav->SetSelectionOptions(TKQSelectionOptions{kqsoMoveable, kqsoCanScroll});
  if (!Options.Contains(kqnoDontAssignNavBitmap)) nav->SetExternalBitmap(fKQBitmap);
  nav->OnSelectionChanging = [this](TObject* Sender) { NavigatorSelectionChanging(Sender); };
  nav->fNavigatorOptions = Options;
  if (Options.Contains(kqnoMouseWheelZoom))
    nav->OnMouseWheel = [this](TObject* Sender, TShiftState Shift, int WheelDelta, TPoint MousePos,
                               bool& Handled) {
      NavigatorMouseWheel(Sender, Shift, WheelDelta, MousePos, Handled);
    };
  FreeNotification(nav);
  SyncNavigatorRect();
}

void TPictrelView::Notification(TComponent* AComponent, TOperation Operation) {
  TKQView::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == fNavigator) fNavigator = nullptr;
}

void TPictrelView::SyncNavigatorRect() {
  TPictrelView* nav = fNavigator;
  if (!nav || fNavigatorInside || fLockPaint > 0 || fDestroyingView) return;
  // Either side without pixels gives no ratio to scale by.
  if (!HasPixels(fKQBitmap) || !HasPixels(nav->fKQBitmap)) return;
  TInsideGuard guard(fNavigatorInside);
  // Painted now, without running our own Update again.
  if (!nav->fNavigatorOptions.Contains(kqnoDontPaintSrcBitmap) && HandleAllocated()) {
    Invalidate();
    TControl::Update();
  }
  const double r = static_cast<double>(nav->fKQBitmap->Width()) / fKQBitmap->Width();
  const int32_t x1 = RoundHalfEven(XScr2Bmp(fOffX) * r);
  const int32_t y1 = RoundHalfEven(YScr2Bmp(fOffY) * r);
  const int32_t x2 = RoundHalfEven(XScr2Bmp(fOffX + fExtX) * r);
  const int32_t y2 = RoundHalfEven(YScr2Bmp(fOffY + fExtY) * r);
  nav->SetSelectionAbsWidth(x2 - x1);
  nav->SetSelectionAbsHeight(y2 - y1);
  nav->SetSelectionAspectRatio(0);
  nav->Select(x1, y1, x2, y2, kqspReplace);
}

void TPictrelView::NavigatorSelectionChanging(TObject* Sender) {
  TPictrelView* nav = fNavigator;
  if (!nav || fNavigatorInside) return;
  if (nav->fNavigatorOptions.Contains(kqnoDontRefreshSrcIfNavNotFocused) && !nav->Focused()) return;
  if (!HasPixels(fKQBitmap) || !HasPixels(nav->fKQBitmap)) return;
  TInsideGuard guard(fNavigatorInside);
  const double r = static_cast<double>(fKQBitmap->Width()) / nav->fKQBitmap->Width();
  SetViewXY(RoundHalfEven(nav->SelX1() * r * fZoomX / 100.0),
            RoundHalfEven(nav->SelY1() * r * fZoomY / 100.0));
  (void)Sender;
}

void TPictrelView::NavigatorMouseWheel(TObject*, TShiftState, int WheelDelta, TPoint MousePos,
                                       bool& Handled) {
  TPictrelView* nav = fNavigator;
  if (!nav) return;
  const TKQMouseWheelParams& p = nav->MouseWheelParams();
  int32_t d = WheelDelta > 0 ? -1 : 1;
  if (p.InvertDirection) d = -d;
  ZoomByWheel(p, d, MousePos.X, MousePos.Y);
  Handled = true;
}

void TPictrelView::CallBitmapChangeEvents() {
  TKQView::CallBitmapChangeEvents();
  TPictrelView* nav = fNavigator;
  if (nav && !nav->fNavigatorOptions.Contains(kqnoDontAssignNavBitmap) &&
      nav->fKQBitmap != fKQBitmap && fKQBitmap)
    nav->SetExternalBitmap(fKQBitmap);
}
