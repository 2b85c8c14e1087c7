// TPictrelView: the paint entry, the back buffer and its copy to the
// window, the overlays drawn after it (version text, interaction hint), and
// the live video a running graph of the input/output component renders into
// the window.

#include <algorithm>

#include "core/bitmap_utils.h"
#include "core/drawing_routines.h"
#include "io/pictrel_io.h"
#include "io/video_object_ops.h"
#include "platform/raster.h"
#include "view/pictrel_view.h"

// Brings the view to the window in two stages: the picture is rendered into the back buffer
// fTBitmap when fDBToDraw asks for it, and the needed rectangle is then copied to the canvas.
// Paint drives this through PaintRect and afterwards adds the animated polygons, the version text
// and the hint, which therefore never enter the buffer. Live video is placed last, from the
// current layer's drawing rectangles. Because the buffer survives between paints, a repaint
// without changes costs just the copy, and DrawTo can hand out the picture from it.
void TPictrelView::Paint() {
  if (!HandleAllocated()) return;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (!((HasParentForm() && cw > 0 && ch > 0) || fOffscreenPaint)) return;
  TCanvas* canvas = Canvas();
  try {
    if (ComponentState().Contains(csDesigning)) {
      PaintViewBackground(ComponentState(), canvas, nullptr, fBackgroundStyle, fBackGround, 0, 0,
                          cw, ch, fOffX, fOffY, fOffX + frx, fOffY + fry, fChessboardSize,
                          fChessboardBrushStyle, fGradientEndColor, fWallPaper.get(),
                          fWallPaperStyle);
    } else if (fLockPaint == 0) {
      TRect rc{0, 0, cw, ch};
      // Without a full update request only the clip box is refreshed. A box whose right or bottom
      // is 0 is taken as not set and extended to the client size.
      if (!fFullUpdateRequest && canvas) {
        rc = canvas->ClipRect();
        if (rc.Right == 0 || rc.Bottom == 0) rc = TRect{rc.Left, rc.Top, cw, ch};
      }
      PaintRect(rc);
      if (OnDrawCanvas) OnDrawCanvas(this, canvas, TRect{0, 0, cw, ch});
    }
  } catch (...) {
    // The overlays after the painting steps are still handled.
  }
  // Cleared even if the painting above threw, so one failed paint does not force full updates from
  // then on.
  fFullUpdateRequest = false;
  try {
    // While the selection rectangle is being moved, the outline is left out of this pass; the
    // countdown step inside PaintAnimPolygons is skipped with it.
    if (!(fRectMoving && fSelectMoving >= 0)) PaintAnimPolygons(this, false);
    if (OnPaint) OnPaint(this);
  } catch (...) {
  }
  if (fDrawVersion && canvas) {
    const std::string text = "Pictrel Version " + PictrelVersion() + " - 4/5/2015";
    canvas->Font()->Name = "Arial";
    canvas->Font()->SetHeight(13);
    canvas->Font()->Color = clBlack;
    canvas->Brush()->Color = clWhite;
    canvas->Brush()->Style = bsSolid;
    const TSize sz = canvas->TextExtent(text);
    canvas->TextOut(cw - sz.cx, ch - sz.cy, text);
  }
  if (!fHintText.empty() && fEnableInteractionHints && canvas) {
    int32_t x = fHintX, y = fHintY;
    KQDrawTransparentHint(canvas, x, y, fHintText, fHintMinText);
  }
  PlaceLiveVideo();
  if (fAutoCursors && fFirstTimeSetCursor) {
    fFirstTimeSetCursor = false;
    SetCursorShape(fCursor, false);
  }
}

void TPictrelView::PaintRect(const TRect& rc) {
  if (!HasParentForm() && !fOffscreenPaint) return;
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (!fTBitmap) return;
  // A buffer of the wrong size is allocated anew and must be rendered in full, hence the flag. The
  // size is kept at 1 or more, since the client area can be empty during an offscreen paint.
  if (fTBitmap->Width() != cw || fTBitmap->Height() != ch) {
    fTBitmap->Allocate(std::max(cw, 1), std::max(ch, 1), kq24RGB);
    fDBToDraw = true;
  }
  if (fDBToDraw) {
    PaintToEx(fTBitmap.get(), nullptr, &rc, true, true);
    if (OnDrawBackBuffer) OnDrawBackBuffer(this);
    fDBToDraw = false;
  }
  // This platform has no video drawing functions, palette screens or remote
  // desktops: the copy is always the block copy.
  TCanvas* c = Canvas();
  const int32_t w = std::min(rc.Right - rc.Left, cw), h = std::min(rc.Bottom - rc.Top, ch);
  if (c && w > 0 && h > 0) {
    // The copy never paints over live video; the clip is restored after it
    // because the surface's canvas outlives this paint.
    TKQRegion savedClip;
    const bool hadClip = c->GetClipRgn(savedClip) == 1;
    const TKQLayer* L = CurrentLayer();
    const bool video = L && HasIO() && GetIO()->VideoRenderingGraph();
    if (video) {
      const TKQDrawingInfo& d = L->DrawingInfo;
      c->ExcludeClipRect(d.XDst, d.YDst, d.XDst + d.WidthDst, d.YDst + d.HeightDst);
    }
    // The shading for the navigator goes into a separate copy. Shading fTBitmap itself would
    // darken it again at every paint that reuses the buffer.
    TKQBitmap* from = fTBitmap.get();
    if (fIsNavigator && fNavigatorOptions.Contains(kqnoMarkOuter))
      from = ShadedNavigatorCopy(rc, w, h);
    TKQBitmapTarget target(from);
    TCanvas src(&target);
    BitBlt(*c, rc.Left, rc.Top, w, h, &src, rc.Left, rc.Top, SRCCOPY);
    if (video) c->SelectClipRgn(hadClip ? &savedClip : nullptr);
  }
  if (fPolySelecting && !fLassoSelecting) DrawPolySelRubberLine();
  if (HandleAllocated() && Handle() != fOldHandle) {
    // The window was recreated: the input/output component follows it.
    fOldHandle = Handle();
    GetIO()->RecreatedTPictrelViewHandle();
  }
}

void TPictrelView::PlaceLiveVideo() {
  if (!HasIO()) return;
  TKQDirectShow* graph = GetIO()->VideoRenderingGraph();
  const TKQLayer* L = CurrentLayer();
  const TKQVideoObjectOps& ops = KQVideoObjectOps();
  if (!graph || !L || !L->Bitmap || !ops.GetVideoRenderNativeSize || !ops.SetVideoRenderRect)
    return;
  // Scales the visible layer part to the video's own size. With a layer 400 wide, a video 800
  // wide, XSrc=100 and WidthSrc=50, the source runs from 200 to 300. The edges are scaled rather
  // than the width, so rounding does not build up, and 64 bits keep the products from overflowing.
  const int64_t bw = L->Bitmap->Width(), bh = L->Bitmap->Height();
  int32_t vw = 0, vh = 0;
  ops.GetVideoRenderNativeSize(graph, vw, vh);
  if (vw <= 0 || vh <= 0 || bw <= 0 || bh <= 0) return;
  // The part of the video that matches the part of the layer on screen.
  const TKQDrawingInfo& d = L->DrawingInfo;
  const TRect src{static_cast<int32_t>(d.XSrc * vw / bw), static_cast<int32_t>(d.YSrc * vh / bh),
                  static_cast<int32_t>(int64_t(d.XSrc + d.WidthSrc) * vw / bw),
                  static_cast<int32_t>(int64_t(d.YSrc + d.HeightSrc) * vh / bh)};
  const TRect dst{d.XDst, d.YDst, d.XDst + d.WidthDst, d.YDst + d.HeightDst};
  ops.SetVideoRenderRect(graph, src, dst);
}

void TPictrelView::WMPaint(TMessage& Message) {
  if (HasIO()) {
    // The operations are a table whose entries may be unset, so each is tested before it is
    // called. The video is repainted first and the normal paint handling follows in either case.
    const TKQVideoObjectOps& ops = KQVideoObjectOps();
    if (TKQDirectShow* graph = GetIO()->VideoRenderingGraph(); graph && ops.RepaintVideo)
      ops.RepaintVideo(graph, Handle(), nullptr);
  }
  TKQView::WMPaint(Message);
}

TKQBitmap* TPictrelView::ShadedNavigatorCopy(const TRect& rc, int32_t w, int32_t h) {
  const int32_t cw = std::max(GetClientWidth(), 1), ch = std::max(GetClientHeight(), 1);
  // The copy is kept between paints and resized only when the client size changes. The view owns
  // it, so the returned pointer must not be deleted and its content lasts until the next call.
  if (!fNavigatorBackBuffer) {
    fNavigatorBackBuffer = std::make_unique<TKQBitmap>();
    fNavigatorBackBuffer->SetLocation(kqTBitmap);
    fNavigatorBackBuffer->Allocate(cw, ch, kq24RGB);
  } else if (fNavigatorBackBuffer->Width() != cw || fNavigatorBackBuffer->Height() != ch) {
    fNavigatorBackBuffer->Resize(cw, ch, 0, 255, kqhLeft, kqvTop);
  }
  TKQBitmapTarget src(fTBitmap.get()), dst(fNavigatorBackBuffer.get());
  TCanvas from(&src), to(&dst);
  // Only the rectangle about to be shown is refreshed from fTBitmap; PaintRect copies the same
  // rectangle to the window.
  BitBlt(to, rc.Left, rc.Top, w, h, &from, rc.Left, rc.Top, SRCCOPY);
  if (TKQLayer* L = CurrentLayer()) {
    const TKQDrawingInfo& d = L->DrawingInfo;
    const TRect& r = fNavigatorActualRect;
    KQShadeOutside(to, d.XDst, d.YDst, d.WidthDst, d.HeightDst, r.Left, r.Top, r.Right, r.Bottom);
  }
  return fNavigatorBackBuffer.get();
}

void TPictrelView::DrawTo(TCanvas* ACanvas) {
  // Copies just the picture's part of the back buffer, frx by fry pixels from fOffX, fOffY, to the
  // target's origin. It shows the last rendered state, as nothing is rendered here.
  if (!ACanvas || !fTBitmap) return;
  TKQBitmapTarget target(fTBitmap.get());
  TCanvas src(&target);
  BitBlt(*ACanvas, 0, 0, frx, fry, &src, fOffX, fOffY, SRCCOPY);
}

void TPictrelView::SetInteractionHint(const std::string& Text, int32_t x,
                                      const std::string& MinText, int32_t y) {
  // The hint is only stored; Paint draws it when the text is not empty and hints are enabled. An
  // empty text therefore removes it from the next paint on.
  fHintText = Text;
  fHintX = x;
  fHintMinText = MinText;
  fHintY = y;
}

void TPictrelView::SetDisplayGrid(bool v) {
  fDisplayGrid = v;
  // The reason is set before Update so that it is already in place when the update runs.
  fUpdateReason = kqurComponentStuffChanged;
  Update();
}

void TPictrelView::SetDisplayGridLyr(int32_t v) {
  fDisplayGridLyr = v;
  fUpdateReason = kqurComponentStuffChanged;
  Update();
}

void TPictrelView::SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle) {
  // Only stores the values, unlike the grid setters: the new pattern appears when the background
  // is next painted. Chessboard treats a size of zero or less as 1.
  fChessboardSize = Size;
  fChessboardBrushStyle = BrushStyle;
}
