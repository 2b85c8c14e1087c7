// TPictrelView: zoom, view position, fit operations, scroll bars, the wheel
// and the conversions between client and bitmap coordinates.

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/numeric.h"
#include "core/geometry.h"
#include "core/settings.h"
#include "io/pictrel_io.h"
#include "view/pictrel_view.h"

namespace {

// Converting a double outside the int32_t range is undefined in C++, so the value is limited
// first; an infinity becomes the nearest end of the range.
int32_t Clamp32(double v) {
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}
int32_t TruncD(double v) {
  return Clamp32(std::trunc(v));
}
// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundD(double v) {
  return Clamp32(std::nearbyint(v));
}

// Releases a paint lock taken by a zoom when a handler called inside it
// throws; the normal path releases it itself.
class TZoomPaintLock {
 public:
  explicit TZoomPaintLock(TPictrelView* v) : v_(v) { v_->LockPaint(); }
  ~TZoomPaintLock() {
    // After Release the pointer is null, so a lock the caller hands back itself is not unlocked a
    // second time.
    if (v_) v_->NPUnLockPaint();
  }
  // A copy would unlock twice for a single LockPaint.
  TZoomPaintLock(const TZoomPaintLock&) = delete;
  TZoomPaintLock& operator=(const TZoomPaintLock&) = delete;
  // The lock is handed back by the caller from here on.
  void Release() { v_ = nullptr; }

 private:
  TPictrelView* v_;
};

// The furthest the view may move along one axis.
int32_t MaxViewAlong(TPictrelView& View, bool Horizontal) {
  int32_t mx = 0, my = 0;
  View.GetMaxViewXY(mx, my);
  return Horizontal ? mx : my;
}

}  // namespace

// ---------------------------------------------------------------- zoom

void TPictrelView::ReloadStability(double OldZoomX, double OldZoomY) {
  // The old zooms decide here, so callers must run this before they store new ones. SetZoomX and
  // SetZoomY pass 100 for the axis they leave alone, which takes it out of the test.
  if (fDelayZoomFilter && fZoomFilter != rfNone && (OldZoomX != 100.0 || OldZoomY != 100.0))
    fStable = fStableReset;
  fStable2 = fStable2Reset;
}

// ApplyZoom receives this method and its X and Y siblings as member pointers, which is why they
// share one signature.
void TPictrelView::SetZoomNoUpdate(double v) {
  ZoomAxesNoUpdate(v, true, true);
}

void TPictrelView::SetZoomXNoUpdate(double v) {
  ZoomAxesNoUpdate(v, true, false);
}

void TPictrelView::SetZoomYNoUpdate(double v) {
  ZoomAxesNoUpdate(v, false, true);
}

// Changes the zoom of the chosen axes and moves the view so that the bitmap point at the client
// centre stays there. With a client width of 400, view 100, no offset and zoom 100, the centre is
// column 300; at zoom 200 the new view is 300 * 2 - 200 = 400, and column 300 is again 200 pixels
// from the left.
void TPictrelView::ZoomAxesNoUpdate(double v, bool Horz, bool Vert) {
  StopSmoothScroll();
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(v > 0.0) || !std::isfinite(v)) return;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  // The centre has to be found with the old factors, before the assignments below replace them.
  const double cx = std::nearbyint((cw / 2 + fViewX - fOffX) * f100DZoomX);
  const double cy = std::nearbyint((ch / 2 + fViewY - fOffY) * f100DZoomY);
  const int32_t nx = TruncD(cx * v / 100.0 - cw / 2);
  const int32_t ny = TruncD(cy * v / 100.0 - ch / 2);
  if (Horz) {
    fZoomX = v;
    fZoomD100X = v / 100.0;
    f100DZoomX = 100.0 / v;
  }
  if (Vert) {
    fZoomY = v;
    fZoomD100Y = v / 100.0;
    f100DZoomY = 100.0 / v;
  }
  // The limit depends on the zoom factors, so it is read only after the new ones are stored.
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  if (Horz) fViewX = std::clamp(nx, 0, std::max(mx, 0));
  if (Vert) fViewY = std::clamp(ny, 0, std::max(my, 0));
}

void TPictrelView::SetZoom(double v) {
  StopSmoothScroll();
  // Called before the value is checked, so it also runs for a zoom that is then refused or equals
  // the present one.
  DoViewChanging(2, v);
  // Both axes must match for an early return: with X at 150 and Y at 100, SetZoom(150) still has
  // work to do.
  if (!(v > 0.0) || !std::isfinite(v) || (v == fZoomX && v == fZoomY)) return;
  ReloadStability(fZoomX, fZoomY);
  ApplyZoom(&TPictrelView::SetZoomNoUpdate, v);
}

void TPictrelView::SetZoomX(double v) {
  StopSmoothScroll();
  DoViewChanging(2, v);
  if (!(v > 0.0) || !std::isfinite(v) || v == fZoomX) return;
  ReloadStability(fZoomX, 100.0);
  ApplyZoom(&TPictrelView::SetZoomXNoUpdate, v);
}

void TPictrelView::SetZoomY(double v) {
  StopSmoothScroll();
  DoViewChanging(2, v);
  if (!(v > 0.0) || !std::isfinite(v) || v == fZoomY) return;
  ReloadStability(100.0, fZoomY);
  ApplyZoom(&TPictrelView::SetZoomYNoUpdate, v);
}

// Shared tail of the three zoom setters. Everything up to the rebuilt tables happens under a paint
// lock, so no half-updated state is drawn; the repaint and the change notification follow once the
// lock is returned.
void TPictrelView::ApplyZoom(void (TPictrelView::*SetNoUpdate)(double), double v) {
  TZoomPaintLock lock(this);
  (this->*SetNoUpdate)(v);
  // Twice: the first update may show or hide a scroll bar and change the client area.
  for (int i = 0; i < 2; ++i) {
    // Set anew in each pass, so that the second Update also runs as a zoom whatever the first did
    // to the field.
    fUpdateReason = kqurZoomed;
    Update();
  }
  // The order matters: the table inputs include the rectangle values computed here.
  CalcRenderRectangles();
  BuildCoordinateTables();
  // Release comes first, otherwise the destructor would unlock again at the end of the method.
  lock.Release();
  NPUnLockPaint();
  // An outer lock, such as the one Stretch holds around two zooms, suppresses this immediate
  // repaint.
  if (fLockPaint == 0 && HandleAllocated()) {
    InvalidateRect(ClientRect());
    TControl::Update();
  }
  DoViewChange(1);
}

// Zooms around a client point. With view 0, no offset and zoom 100, x = 100 is column 100; at zoom
// 200 the view becomes 100 * 2 - 100 = 100, which puts that column back at x = 100. With Center
// the point moves to the middle of the client area instead.
void TPictrelView::ZoomAt(int32_t x, int32_t y, double ZoomVal, bool Center) {
  TZoomPaintLock lock(this);
  // The point must be converted before SetZoom, which changes the mapping.
  const int32_t bx = XScr2Bmp(x), by = YScr2Bmp(y);
  SetZoom(ZoomVal);
  // Read back from the field rather than taken from ZoomVal, since SetZoom may refuse the value.
  // An accepted zoom is the same on both axes, so one factor serves x and y.
  const double c = fZoomX / 100.0;
  if (Center)
    SetViewXY(TruncD(bx * c - GetClientWidth() / 2), TruncD(by * c - GetClientHeight() / 2));
  else
    // The clicked pixel's first zoomed column goes under the cursor, so that
    // the point stays there and repeated clicks do not drift.
    SetViewXY(TruncD(bx * c - x), TruncD(by * c - y));
  lock.Release();
  UnLockPaint();
  CalcRenderRectangles();
  BuildCoordinateTables();
}

void TPictrelView::ZoomIn() {
  SetZoom(KQNextZoom(true, fZoomX, GetIdealZoom()));
}

void TPictrelView::ZoomOut() {
  SetZoom(KQNextZoom(false, fZoomX, GetIdealZoom()));
}

void TPictrelView::ZoomSelection(bool AspectRatio) {
  ZoomToSelection(AspectRatio, false);
}

// Zooms until the selection fills the control, then centres it. For a selection of 100 by 50 in a
// control of 400 by 300 the candidates are 400 and 600, and the smaller one, 400, keeps all of it
// in view.
void TPictrelView::ZoomToSelection(bool AspectRatio, bool FireZoomIn) {
  if (!fSel) return;
  // Copied before DeSelect, since the rectangle is still needed afterwards. The corners are
  // inclusive: columns 10 to 19 make a width of 10.
  const int32_t x1 = SelX1(), y1 = SelY1();
  const int32_t w = SelX2() - x1 + 1, h = SelY2() - y1 + 1;
  if (x1 < 0 || y1 < 0 || w < 2 || h < 2) return;
  DeSelect();
  double z = std::min(Height() / (h / 100.0), Width() / (w / 100.0));
  if (FireZoomIn) DoZoomIn(z);
  if (AspectRatio) {
    SetZoom(z);
  } else {
    // Each axis gets its own zoom here, so the selection fills both directions and the image may
    // be distorted.
    SetZoomX(Width() / (w / 100.0));
    SetZoomY(Height() / (h / 100.0));
  }
  const double ex = fZoomX / 100.0, ey = fZoomY / 100.0;
  // Half of the unused client space goes before the selection. With y1 = 20, h = 50, zoom 400 and
  // a client height of 300, the view is 80 - (300 - 200) / 2 = 30, leaving 50 pixels above and
  // below.
  SetViewXY(TruncD(x1 * ex) - (GetClientWidth() - TruncD(w * ex)) / 2,
            TruncD(y1 * ey) - (GetClientHeight() - TruncD(h * ey)) / 2);
}

// Measures against the full control size without margins, unlike GetFitValue; an empty image gives
// 100.
double TPictrelView::GetIdealZoom() {
  if (fMaxLayerWidth <= 0 || fMaxLayerHeight <= 0) return 100.0;
  return std::min(Height() / (fMaxLayerHeight / 100.0), Width() / (fMaxLayerWidth / 100.0));
}

// ---------------------------------------------------------------- fit family

void TPictrelView::GetBackgroundMargins(int32_t& mx, int32_t& my, bool BorderBased) {
  // The cropped and shadow styles settle the margins alone; BorderBased matters only for the
  // remaining styles.
  switch (fBackgroundStyle) {
    case kqbsCropped:
      mx = GlobalSettings().EdgeX();
      my = GlobalSettings().EdgeY();
      return;
    case kqbsCropShadow:
      mx = my = 5;
      return;
    case kqbsSoftShadow:
      mx = my = 9;
      return;
    default:
      break;
  }
  // Derived from the border settings and not from the client size, so a scroll bar that happens to
  // be visible does not change the result.
  if (BorderBased) {
    if (FBorderStyle == bsNone) {
      mx = my = 0;
    } else if (GetCtl3D()) {
      mx = GlobalSettings().EdgeX();
      my = GlobalSettings().EdgeY();
    } else {
      mx = GlobalSettings().BorderX();
      my = GlobalSettings().BorderY();
    }
  } else {
    // Half the difference between outer and client size, which includes visible scroll bars: 420
    // against 400 gives 10.
    mx = (Width() - GetClientWidth()) / 2;
    my = (Height() - GetClientHeight()) / 2;
  }
}

// Divides by the layer size, so callers rule out zero first. A width of 410 with margins of 5 and
// a layer width of 800 gives 400 / 8 = 50.
void TPictrelView::GetFitZooms(double& zx, double& zy) {
  int32_t mx = 0, my = 0;
  GetBackgroundMargins(mx, my, true);
  zx = (Width() - 2 * mx) / (fMaxLayerWidth / 100.0);
  zy = (Height() - 2 * my) / (fMaxLayerHeight / 100.0);
}

double TPictrelView::GetFitValue() {
  if (fMaxLayerWidth <= 0 || fMaxLayerHeight <= 0) return 100.0;
  double zx = 0, zy = 0;
  GetFitZooms(zx, zy);
  return std::min(zx, zy);
}

void TPictrelView::Fit() {
  if (fMaxLayerWidth == 0 || fMaxLayerHeight == 0) return;
  if (HandleAllocated()) ShowScrollBar(Handle(), SB_BOTH, false);
  SetZoom(GetFitValue());
}

void TPictrelView::Stretch() {
  if (fMaxLayerWidth == 0 || fMaxLayerHeight == 0) return;
  if (HandleAllocated()) ShowScrollBar(Handle(), SB_BOTH, false);
  double zx = 0, zy = 0;
  GetFitZooms(zx, zy);
  // One lock spans both zooms, so the state with only X changed is not painted.
  TZoomPaintLock lock(this);
  SetZoomX(zx);
  SetZoomY(zy);
  lock.Release();
  UnLockPaint();
  // The updates inside the two zooms may have shown the bars again.
  if (HandleAllocated()) ShowScrollBar(Handle(), SB_BOTH, false);
}

void TPictrelView::FitToWidth() {
  if (fMaxLayerWidth == 0 || fMaxLayerHeight == 0) return;
  // Taken before any zoom, while the client area still has its present scroll bars.
  const int32_t mx = (Width() - GetClientWidth()) / 2;
  TZoomPaintLock lock(this);
  // For a client width of 400 and a layer width of 800 this gives 50. If a vertical bar then takes
  // 17 pixels, the next call corrects it to 383 / 8 = 47.875.
  SetZoom((Width() - 2 * mx) / (fMaxLayerWidth / 100.0));
  // A scroll bar may have come or gone with the first zoom.
  SetZoom(GetClientWidth() / (fMaxLayerWidth / 100.0));
  lock.Release();
  UnLockPaint();
}

void TPictrelView::FitToHeight() {
  if (fMaxLayerWidth == 0 || fMaxLayerHeight == 0) return;
  const int32_t my = (Height() - GetClientHeight()) / 2;
  TZoomPaintLock lock(this);
  SetZoom((Height() - 2 * my) / (fMaxLayerHeight / 100.0));
  SetZoom(GetClientHeight() / (fMaxLayerHeight / 100.0));
  lock.Release();
  UnLockPaint();
}

// Picks the zoom for the automatic modes. Note that availH comes before availW in the parameter
// list.
double TPictrelView::GetAutoZoom(int32_t W, int32_t H, bool shrink, bool stretch, int32_t availH,
                                 int32_t availW) {
  if (availW == 0 || availH == 0 || W == 0 || H == 0) return 100.0;
  // The axis with the larger ratio of image to space decides. An image of 800 by 300 in a space of
  // 400 by 300 has ratios 2 and 1, so its width is tested and it counts as too large. An exact fit
  // does not, and falls under stretch.
  const bool tooLarge =
      static_cast<double>(W) / availW > static_cast<double>(H) / availH ? availW < W : availH < H;
  const double z = tooLarge ? (shrink ? GetFitValue() : 100.0) : (stretch ? GetFitValue() : 100.0);
  return std::isfinite(z) ? z : 100.0;
}

int32_t TPictrelView::IdealComponentWidth() {
  // The extra pixel covers the fraction that TruncD drops: 333 columns at zoom 50 are 166.5 pixels
  // and give 167.
  int32_t w = TruncD(fMaxLayerWidth / 100.0 * fZoomX) + 1;
  if (fScrollBars == ssHorizontal || fScrollBars == ssBoth) w += Width() - GetClientWidth();
  return w;
}

int32_t TPictrelView::IdealComponentHeight() {
  int32_t h = TruncD(fMaxLayerHeight / 100.0 * fZoomY) + 1;
  if (fScrollBars == ssVertical || fScrollBars == ssBoth) h += Height() - GetClientHeight();
  return h;
}

// While this is set, DoWheel ignores the wheel altogether.
void TPictrelView::SetAutoFit(bool v) {
  fAutoFit = v;
  Update();
}
void TPictrelView::SetAutoStretch(bool v) {
  fAutoStretch = v;
  Update();
}
void TPictrelView::SetAutoShrink(bool v) {
  fAutoShrink = v;
  Update();
}

// ---------------------------------------------------------------- view position

void TPictrelView::GetMaxViewXY(int32_t& mx, int32_t& my) {
  // The limit is the zoomed size less the client size. With 100 columns at zoom 400 and a client
  // width of 300, 400 exceeds 310, so 101 columns are counted and the limit is 404 - 300 = 104.
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  int32_t a = TruncD(fMaxLayerWidth * fZoomD100X);
  int32_t b = TruncD(fMaxLayerHeight * fZoomD100Y);
  const bool equal = fZoomX == fZoomY;
  if (!equal) {
    // One bitmap pixel more, so that the last one can be scrolled into view.
    if (a > cw + 10) a = TruncD((fMaxLayerWidth + 1) * fZoomD100X);
    if (b > ch + 10) b = TruncD((fMaxLayerHeight + 1) * fZoomD100Y);
  } else if ((a > cw + 10 || b > ch + 10) && fScrollBars != ssNone) {
    a = TruncD((fMaxLayerWidth + 1) * fZoomD100X);
    b = TruncD((fMaxLayerHeight + 1) * fZoomD100Y);
  }
  if (a < 1 || b < 1) {
    mx = my = 0;
    return;
  }
  mx = a - cw;
  my = b - ch;
  // A limit that still converts to bitmap column 0 counts as nothing to scroll.
  if (mx < 0 || XScr2Bmp(mx) == 0) mx = 0;
  if (my < 0 || YScr2Bmp(my) == 0) my = 0;
  // An image that fits the outer size needs no scrolling, even if bars now narrow the client area.
  // A zoomed width of 390 in a control of 400 with a client width of 383 would leave 7, which is
  // dropped. With equal zooms both axes must fit.
  if (!equal) {
    if (a <= Width()) mx = 0;
    if (b <= Height()) my = 0;
  } else if (a <= Width() && b <= Height()) {
    mx = my = 0;
  }
}

bool TPictrelView::CanScroll() {
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  return mx > 0 || my > 0;
}

void TPictrelView::SetViewXY(int32_t x, int32_t y) {
  // The requested positions are announced before clamping, and also when the view ends up not
  // moving.
  DoViewChanging(0, x);
  DoViewChanging(1, y);
  if (x == fViewX && y == fViewY) return;
  int32_t mx = 0, my = 0;
  GetMaxViewXY(mx, my);
  x = std::clamp(x, 0, std::max(mx, 0));
  y = std::clamp(y, 0, std::max(my, 0));
  // Tested again after clamping, so pushing further against an edge causes no repaint: at a limit
  // of 104, a request for 150 from 104 stops here.
  if (x == fViewX && y == fViewY) return;
  MoveView(x, y, true, true);
}

void TPictrelView::SetViewX(int32_t v) {
  DoViewChanging(0, v);
  if (v == fViewX) return;
  v = std::clamp(v, 0, std::max(MaxViewAlong(*this, true), 0));
  if (v == fViewX) return;
  MoveView(v, fViewY, true, false);
}

void TPictrelView::SetViewY(int32_t v) {
  DoViewChanging(1, v);
  if (v == fViewY) return;
  v = std::clamp(v, 0, std::max(MaxViewAlong(*this, false), 0));
  if (v == fViewY) return;
  MoveView(fViewX, v, false, true);
}

// Stores a position the callers have already clamped. Both coordinates are set in any case; Horz
// and Vert only choose which scroll bar thumb is moved.
void TPictrelView::MoveView(int32_t x, int32_t y, bool Horz, bool Vert) {
  ReloadStability(fZoomX, fZoomY);
  fViewX = x;
  fViewY = y;
  fDBToDraw = true;
  fFullUpdateRequest = true;
  CalcRenderRectangles();
  BuildCoordinateTables();
  if (fLockPaint == 0 && HandleAllocated()) {
    InvalidateRect(ClientRect());
    TControl::Update();
  }
  DoViewChange(0);
  PaintAnimPolygons(this, true);
  if (!HandleAllocated()) return;
  // Dividing by the rate turns view pixels into the bar's fixed range of 0 to 65535;
  // UpdateScrollBars sets that rate.
  if (Horz && (fScrollBars == ssHorizontal || fScrollBars == ssBoth))
    SetScrollPos(Handle(), SB_HORZ, TruncD(fViewX / fRXScroll), true);
  if (Vert && (fScrollBars == ssVertical || fScrollBars == ssBoth))
    SetScrollPos(Handle(), SB_VERT, TruncD(fViewY / fRYScroll), true);
}

// ---------------------------------------------------------------- scroll bars

void TPictrelView::SetScrollBars(TScrollStyle Value) {
  fScrollBars = Value;
  if (HandleAllocated()) {
    // UpdateScrollBars skips an axis that is not wanted, so a bar being switched off has to be
    // hidden here.
    if (Value != ssVertical && Value != ssBoth) ShowScrollBar(Handle(), SB_VERT, false);
    if (Value != ssHorizontal && Value != ssBoth) ShowScrollBar(Handle(), SB_HORZ, false);
  }
  fUpdateReason = kqurComponentStuffChanged;
  Update();
}

void TPictrelView::SetScrollBarsAlwaysVisible(bool v) {
  fScrollBarsAlwaysVisible = v;
  fUpdateReason = kqurComponentStuffChanged;
  Update();
}

// Expects the limits from GetMaxViewXY. An axis with nothing to scroll is either hidden or shown
// disabled, and its rate keeps the earlier value.
void TPictrelView::UpdateScrollBars(int32_t mx, int32_t my) {
  const HWND h = Handle();
  const auto one = [&](int bar, int32_t limit, int32_t client, double& rate, int32_t view,
                       bool wanted, bool& visible) {
    if (!wanted) return;
    if (limit < 1) {
      if (fScrollBarsAlwaysVisible) {
        ShowScrollBar(h, bar, true);
        EnableScrollBar(h, bar, ESB_DISABLE_BOTH);
        visible = true;
      } else {
        ShowScrollBar(h, bar, false);
        visible = false;
      }
      return;
    }
    ShowScrollBar(h, bar, true);
    visible = true;
    // View pixels per bar unit. With client 300 and limit 300 the rate is 600 / 65536, so the page
    // is 32768 units and a view of 150 sits at position 16384.
    rate = (client + static_cast<double>(limit)) / 65536.0;
    TScrollInfo si;
    si.fMask = SIF_ALL;
    si.nMin = 0;
    si.nMax = 65535;
    si.nPage = static_cast<uint32_t>(std::max(TruncD(client / rate), 0));
    si.nPos = TruncD(view / rate);
    SetScrollInfo(h, bar, si, true);
    // Needed because the bar may have been disabled earlier, while there was nothing to scroll.
    EnableScrollBar(h, bar, ESB_ENABLE_BOTH);
  };
  one(SB_HORZ, mx, GetClientWidth(), fRXScroll, fViewX,
      fScrollBars == ssHorizontal || fScrollBars == ssBoth, fHScrollBarVisible);
  one(SB_VERT, my, GetClientHeight(), fRYScroll, fViewY,
      fScrollBars == ssVertical || fScrollBars == ssBoth, fVScrollBarVisible);
}

namespace {

// The view position a scroll-bar code asks for along one axis, or nothing
// when the code moves nothing (thumb tracking while tracking is off). The
// unit is the zoom's whole factor; MaxView is asked only for the bottom.
template <class FMax>
std::optional<int32_t> ScrollTarget(int Code, int32_t Pos, int32_t View, double Zoom,
                                    const TKQScrollBarParams& Params, int32_t Client, double Ratio,
                                    FMax&& MaxView) {
  // Steps follow the whole part of the zoom factor and are at least one pixel: zoom 250 gives 2
  // and zoom 50 gives 1. A LineStep of 3 at zoom 400 therefore moves 12 pixels.
  const int32_t u = std::max(TruncD(Zoom / 100.0), 1);
  const int32_t line = u * (Params.LineStep() == -1 ? 1 : Params.LineStep());
  const int32_t page = Params.PageStep() == -1 ? Client : u * Params.PageStep();
  switch (Code) {
    case SB_LINEUP:
      // Targets may lie outside the valid range; SetViewX and SetViewY clamp them.
      return View - line;
    case SB_LINEDOWN:
      return View + line;
    case SB_PAGEUP:
      return View - page;
    case SB_PAGEDOWN:
      return View + page;
    case SB_THUMBTRACK:
      if (!Params.Tracking()) return std::nullopt;
      [[fallthrough]];
    case SB_THUMBPOSITION:
      // Rounding undoes the truncation made when the thumb was set. With client 400 and limit 104,
      // view 104 is stored as 13523, which converts back to 103.998; truncating would lose a
      // pixel.
      return RoundD((Pos & 0xFFFF) * Ratio);
    case SB_TOP:
      return 0;
    case SB_BOTTOM:
      return MaxView();
    default:
      return View;
  }
}
}  // namespace

void TPictrelView::ScrollHorz(int Code, int32_t Pos) {
  const auto to = ScrollTarget(Code, Pos, fViewX, fZoomX, *fHScrollBarParams, GetClientWidth(),
                               fRXScroll, [this] { return MaxViewAlong(*this, true); });
  if (to) SetViewX(*to);
}

void TPictrelView::ScrollVert(int Code, int32_t Pos) {
  const auto to = ScrollTarget(Code, Pos, fViewY, fZoomY, *fVScrollBarParams, GetClientHeight(),
                               fRYScroll, [this] { return MaxViewAlong(*this, false); });
  if (to) SetViewY(*to);
}

void TPictrelView::WMHScroll(TMessage& Message) {
  TKQView::WMHScroll(Message);
  // The low word carries the scroll code and the high word the thumb position, which is why the
  // bars use a 16-bit range.
  ScrollHorz(static_cast<int>(Message.WParam & 0xFFFF),
             static_cast<int32_t>((Message.WParam >> 16) & 0xFFFF));
}

void TPictrelView::WMVScroll(TMessage& Message) {
  TKQView::WMVScroll(Message);
  ScrollVert(static_cast<int>(Message.WParam & 0xFFFF),
             static_cast<int32_t>((Message.WParam >> 16) & 0xFFFF));
}

// ---------------------------------------------------------------- the wheel

bool TPictrelView::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
  TKQView::DoMouseWheel(Shift, WheelDelta, MousePos);
  DoWheel(WheelDelta, MousePos.X, MousePos.Y, Shift.Contains(ssCtrl));
  return true;
}

void TPictrelView::DoWheel(int32_t Delta, int32_t X, int32_t Y, bool Ctrl) {
  const TKQMouseWheelParams& p = *fMouseWheelParams;
  if (p.Action == kqmwNone || fAutoFit) return;
  // Only the sign of Delta counts, not its size. A positive Delta gives -1: back in scrolling, to
  // the previous file, and to a smaller zoom, unless InvertDirection is set.
  int32_t d = Delta > 0 ? -1 : 1;
  if (p.InvertDirection) d = -d;
  switch (p.Action) {
    case kqmwVScroll: {
      int32_t mx = 0, my = 0;
      GetMaxViewXY(mx, my);
      // Without Ctrl the wheel still scrolls sideways when that is the only direction with room.
      const bool horz = Ctrl || (mx > 0 && my == 0);
      const double zoom = horz ? fZoomX : fZoomY;
      const int32_t client = horz ? GetClientWidth() : GetClientHeight();
      // An absolute Value counts steps of the whole zoom factor, so 5 at zoom 250 moves 10 pixels.
      // Otherwise it is a percentage of the client size, so 10 of 400 moves 40, with at least one
      // pixel.
      const int32_t step = p.Variation == kqmwAbsolute
                               ? d * p.Value * std::max(TruncD(zoom / 100.0), 1)
                               : d * std::max(RoundD(client * p.Value / 100.0), 1);
      if (horz)
        SetViewX(fViewX + step);
      else
        SetViewY(fViewY + step);
      break;
    }
    case kqmwZoom:
      ZoomByWheel(p, d, X, Y);
      break;
    case kqmwNavigate: {
      TPictrelIO* io = GetIO();
      io->Seek(d < 0 ? kqioSeekPrior : kqioSeekNext, io->Params().FileName());
    } break;
    default:
      break;
  }
}

void TPictrelView::ZoomByWheel(const TKQMouseWheelParams& p, int32_t d, int32_t X, int32_t Y) {
  // The relative step is at least 1, so small zooms cannot get stuck: 10 percent of zoom 5 rounds
  // to 0, but the zoom still goes to 6. An absolute step can reach zero or less, which SetZoom
  // refuses.
  double z = p.Variation == kqmwAbsolute
                 ? fZoomX + d * p.Value
                 : fZoomX + d * std::max(RoundD(p.Value * fZoomX / 100.0), 1);
  if (z > fZoomX)
    DoZoomIn(z);
  else if (z < fZoomX)
    DoZoomOut(z);
  if (p.ZoomPosition == kqmwMouse)
    ZoomAt(X, Y, z, false);
  else
    SetZoom(z);
}

// ---------------------------------------------------------------- alignment

void TPictrelView::SetImageHorizAlignment(TKQHAlign v) {
  if (v == fImageHorizAlignment) return;
  fImageHorizAlignment = v;
  fUpdateReason = kqurScrolled;
  Update();
}

void TPictrelView::SetImageVertAlignment(TKQVAlign v) {
  if (v == fImageVertAlignment) return;
  fImageVertAlignment = v;
  fUpdateReason = kqurScrolled;
  Update();
}

// Turning this off selects left and top; an earlier right or bottom alignment is not restored.
void TPictrelView::SetCenter(bool v) {
  SetImageHorizAlignment(v ? kqhCenter : kqhLeft);
  SetImageVertAlignment(v ? kqvCenter : kqvTop);
}

// ---------------------------------------------------------------- geometry

void TPictrelView::CalcImageExtents() {
  fZZWW = RoundD(fMaxLayerWidth * fZoomD100X);
  fZZHH = RoundD(fMaxLayerHeight * fZoomD100Y);
  // Offsets stay 0 on an axis the image fills; alignment applies only to spare room. An image 200
  // wide in a client of 400 gets 100 when centred and 200 when aligned right.
  fOffX = fOffY = 0;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  fExtX = std::min(fZZWW, cw);
  fExtY = std::min(fZZHH, ch);
  if (fExtX < cw) {
    switch (fImageHorizAlignment) {
      case kqhCenter:
        fOffX = (cw - fExtX) / 2;
        break;
      case kqhRight:
        fOffX = cw - fExtX;
        break;
      default:
        break;
    }
  }
  if (fExtY < ch) {
    switch (fImageVertAlignment) {
      case kqvCenter:
        fOffY = (ch - fExtY) / 2;
        break;
      case kqvBottom:
        fOffY = ch - fExtY;
        break;
      default:
        break;
    }
  }
}

// Finds, for each axis, the first source pixel, the number of source pixels and the drawn size. It
// relies on the zoomed sizes and extents that CalcImageExtents stores.
void TPictrelView::CalcRenderRectangles() {
  const auto axis = [](int32_t snapped, int32_t maxLayer, int32_t zoomed, int32_t ext, double zoom,
                       double zd100, int32_t& o1, int32_t& o2, int32_t& r) {
    // Tiny zooms can round the image to zero pixels, which must not reach the division below.
    if (zoomed == 0) {
      o1 = o2 = 0;
      r = zoom > 100.0 ? 0 : ext;
      return;
    }
    const double q = static_cast<double>(maxLayer) / zoomed;
    o1 = RoundD(snapped * q);
    o2 = RoundD(q * ext);
    // Rounding start and count separately can overshoot by one. With 3 columns zoomed to 2, view 1
    // and extent 1, both 1.5 round to 2, so the count drops to 1.
    if (o1 + o2 > maxLayer) --o2;
    if (zoom > 100.0) {
      r = TruncD(o2 * zd100);
      // A partly visible last column is drawn too.
      if (r < ext && o1 + o2 + 1 <= maxLayer) {
        ++o2;
        r = TruncD(o2 * zd100);
      }
    } else {
      r = ext;
    }
  };
  axis(SnapViewX(fViewX), fMaxLayerWidth, fZZWW, fExtX, fZoomX, fZoomD100X, fo1x, fo2x, frx);
  axis(SnapViewY(fViewY), fMaxLayerHeight, fZZHH, fExtY, fZoomY, fZoomD100Y, fo1y, fo2y, fry);
}

TKQCoordInputs TPictrelView::CoordInputs() const {
  TKQCoordInputs in;
  in.ZoomX = fZoomX;
  in.ZoomY = fZoomY;
  in.ZZWW = fZZWW;
  in.ZZHH = fZZHH;
  in.RX = frx;
  in.RY = fry;
  in.O1X = fo1x;
  in.O1Y = fo1y;
  in.ViewX = fViewX;
  in.ViewY = fViewY;
  in.MaxLayerWidth = fMaxLayerWidth;
  in.MaxLayerHeight = fMaxLayerHeight;
  // Without a bitmap the tables are built for size 0.
  in.BitmapWidth = fKQBitmap ? fKQBitmap->Width() : 0;
  in.BitmapHeight = fKQBitmap ? fKQBitmap->Height() : 0;
  return in;
}

void TPictrelView::BuildCoordinateTables() {
  fTables.Build(CoordInputs());
}

void TPictrelView::RefreshGeometry() {
  CalcRenderRectangles();
  // New tables may snap the view differently: the render rectangle follows them.
  if (fTables.Build(CoordInputs())) {
    CalcRenderRectangles();
    fTables.Build(CoordInputs());
  }
}

void TPictrelView::GetRenderRectangles(int32_t& xDst, int32_t& yDst, int32_t& dxDst, int32_t& dyDst,
                                       int32_t& xSrc, int32_t& ySrc, int32_t& dxSrc,
                                       int32_t& dySrc) {
  // Layers are synchronised before the geometry is read from them. The values returned are origins
  // and sizes, not right and bottom edges.
  SyncLayers();
  RefreshGeometry();
  xDst = fOffX;
  yDst = fOffY;
  dxDst = frx;
  dyDst = fry;
  xSrc = fo1x;
  ySrc = fo1y;
  dxSrc = fo2x;
  dySrc = fo2y;
}

// ---------------------------------------------------------------- conversions

// The conversions take coordinates from anywhere (objects of a file may lie
// at the ends of the integer range): differences are formed in 64 bits and
// the results saturate.
int32_t TPictrelView::XScr2Bmp(int32_t x) {
  const int64_t v = int64_t{x} - fOffX;
  // Positions covered by the table use it; others are extended linearly from the first visible
  // column. At zoom 200 with fo1x = 50, ten pixels left of the image give 50 - 5 = 45.
  if (v >= 0 && v < fTables.XScr2BmpSize()) return fTables.XScr2Bmp(static_cast<int32_t>(v));
  return TruncD(static_cast<double>(v) * f100DZoomX + fo1x);
}

int32_t TPictrelView::YScr2Bmp(int32_t y) {
  const int64_t v = int64_t{y} - fOffY;
  if (v >= 0 && v < fTables.YScr2BmpSize()) return fTables.YScr2Bmp(static_cast<int32_t>(v));
  return TruncD(static_cast<double>(v) * f100DZoomY + fo1y);
}

int32_t TPictrelView::XBmp2Scr(int32_t x) {
  const int64_t d = int64_t{x} - fo1x;
  if (d >= 0 && d < fTables.XBmp2ScrSize())
    return TruncD(static_cast<double>(fTables.XBmp2Scr(static_cast<int32_t>(d))) + fOffX);
  const int32_t a = SnapViewX(fViewX);
  // The view is first rounded to whole bitmap columns. With view 100, zoom 200 and no offset,
  // column 80 gives (-50 + 80) * 2 = 60.
  return RoundD((std::nearbyint(-a * f100DZoomX) + x) * fZoomD100X + fOffX);
}
int32_t TPictrelView::YBmp2Scr(int32_t y) {
  const int64_t d = int64_t{y} - fo1y;
  if (d >= 0 && d < fTables.YBmp2ScrSize())
    return TruncD(static_cast<double>(fTables.YBmp2Scr(static_cast<int32_t>(d))) + fOffY);
  const int32_t a = SnapViewY(fViewY);
  return RoundD((std::nearbyint(-a * f100DZoomY) + y) * fZoomD100Y + fOffY);
}
