// TPictrelView: settings that change how the image is shown (background
// extras, soft crop, layer boxes and sizes, flat scroll bars, the
// highlighted pixel) and the visible bitmap rectangle with centring.

#include <cmath>
#include <limits>

#include "core/geometry.h"
#include "core/packed_dib.h"
#include "platform/bitmap.h"
#include "platform/scroll_bars.h"
#include "view/pictrel_view.h"

namespace {

int32_t RoundHalfEven(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

}  // namespace

// ---------------------------------------------------------------- background and layers

void TPictrelView::SetGradientEndColor(TColor v) {
  fGradientEndColor = v;
  fUpdateReason = kqurComponentStuffChanged;
  Update();
}

void TPictrelView::SetWallPaper(TBitmap* Value) {
  if (Value && !Value->Empty()) {
    fWallPaper = KQCloneTBitmap(Value);
  } else if (Value != fWallPaper.get()) {
    fWallPaper = std::make_unique<TBitmap>();
  }
  fUpdateReason = kqurComponentStuffChanged;
  Update();
}

void TPictrelView::SetWallPaperStyle(TKQWallPaperStyle v) {
  if (v == fWallPaperStyle) return;
  fWallPaperStyle = v;
  Update();
}

void TPictrelView::SetSoftCrop(TKQSoftCropMode v) {
  fSoftCrop = v;
  Update();
}

void TPictrelView::SetSoftCropValue(int32_t v) {
  fSoftCropValue = v;
  Update();
}

void TPictrelView::SetLayersDrawBox(bool v) {
  if (v == fLayersDrawBox) return;
  fLayersDrawBox = v;
  Update();
}

void TPictrelView::SetLayersSync(bool Value) {
  if (Value == fLayersSync) return;
  fLayersSync = Value;
  if (fLayersSync) SyncLayers();
}

void TPictrelView::SetFlatScrollBars(bool Value) {
  if (Value == fFlatScrollBars) return;
  fFlatScrollBars = Value;
  // The flat bars are the plain ones here: switching on resets their range
  // and hides them until the next Update shows what is needed.
  if (!Value || !HandleAllocated()) return;
  SetScrollRange(Handle(), SB_HORZ, 0, 65535, false);
  SetScrollRange(Handle(), SB_VERT, 0, 65535, false);
  ShowScrollBar(Handle(), SB_HORZ, false);
  ShowScrollBar(Handle(), SB_VERT, false);
}

void TPictrelView::SetHighlightedPixel(TPoint Value) {
  TKQLayer* L = CurrentLayer();
  if (L && fHighlightedPixel.X >= 0 && fHighlightedPixel.Y >= 0) {
    const int32_t x = fHighlightedPixel.X, y = fHighlightedPixel.Y;
    UpdateRect(TRect{L->ConvXBmp2Scr(x) - 5, L->ConvYBmp2Scr(y) - 5, L->ConvXBmp2Scr(x + 1) + 5,
                     L->ConvYBmp2Scr(y + 1) + 5});
  }
  fHighlightedPixel = Value;
  // The highlight is drawn with the back buffer: it must be composed again
  // even when there was no old pixel to clear.
  fDBToDraw = true;
  fFullUpdateRequest = true;
  Paint();
}

void TPictrelView::DrawBackgroundToCanvas(TCanvas* ACanvas, int32_t iWidth, int32_t iHeight) {
  if (!ACanvas) return;
  if (iWidth == -1 && iHeight == -1) {
    iWidth = Width();
    iHeight = Height();
  }
  if (iWidth <= 0 || iHeight <= 0) return;
  PaintViewBackground(ComponentState(), ACanvas, nullptr, fBackgroundStyle, fBackGround, 0, 0,
                      iWidth, iHeight, fOffX, fOffY, fOffX + frx, fOffY + fry, fChessboardSize,
                      fChessboardBrushStyle, fGradientEndColor, fWallPaper.get(), fWallPaperStyle);
}

// ---------------------------------------------------------------- the visible rectangle

TRect TPictrelView::GetVisibleBitmapRect() {
  return TRect{XScr2Bmp(fOffX), YScr2Bmp(fOffY), XScr2Bmp(GetClientWidth() - fOffX) - 1,
               YScr2Bmp(GetClientHeight() - fOffY) - 1};
}

void TPictrelView::SetVisibleBitmapRect(const TRect& Value) {
  LockPaint();
  try {
    TRect r = Value;
    const int32_t cw = GetClientWidth(), ch = GetClientHeight();
    if (!IsEmpty())
      KQAspectCropRect(Value, fKQBitmap->Width(), fKQBitmap->Height(), cw, ch, false, r);
    // No height (or a turned-over one) gives no zoom to show it at; the
    // aspect fit would invent one from the width, so Value is asked too.
    const int64_t h = static_cast<int64_t>(r.Bottom) - r.Top;
    if (Value.Bottom > Value.Top && h > 0 && ch > 0) {
      const double z = static_cast<double>(ch) / static_cast<double>(h);
      SetZoom(z * 100.0);
      SetViewX(RoundHalfEven(r.Left * z));
      SetViewY(RoundHalfEven(r.Top * z));
    }
  } catch (...) {
    UnLockPaint();
    throw;
  }
  UnLockPaint();
}

void TPictrelView::CenterImage() {
  if (!fKQBitmap) return;
  const double x = (fKQBitmap->Width() * fZoomX / 100.0 - GetClientWidth()) / 2.0;
  const double y = (fKQBitmap->Height() * fZoomY / 100.0 - GetClientHeight()) / 2.0;
  SetViewXY(static_cast<int32_t>(std::trunc(x)), static_cast<int32_t>(std::trunc(y)));
}
