// TPictrelMView: frames of a transition effect inserted between two
// neighbouring images (or between a blank and the first or last image).

#include <memory>

#include "mview/pictrel_mview.h"
#include "platform/bitmap.h"
#include "proc/pictrel_proc.h"

namespace {
// A kq24RGB bitmap of Width x Height (Like's size when either is negative)
// in one colour.
void MakeBlank(TKQBitmap& Blank, int32_t Width, int32_t Height, const TKQBitmap& Like,
               TColor Colour) {
  if (Width < 0 || Height < 0) {
    Width = Like.Width();
    Height = Like.Height();
  }
  if (!Blank.Allocate(Width, Height, kq24RGB)) throw EKQException("Invalid image size");
  Blank.Fill(static_cast<double>(Colour));
}
}  // namespace

void TPictrelMView::InsertTransitionFrames(int32_t Idx, int32_t iFrameCount,
                                           TKQTransitionType Effect, int32_t iWidth,
                                           int32_t iHeight, TColor BackgroundColor,
                                           TResampleFilter ResamplingFilter) {
  InsertTransitionFramesEx(Idx, iFrameCount, Effect, TRect{0, 0, 0, 0}, TRect{0, 0, 0, 0}, true,
                           iWidth, iHeight, false, BackgroundColor, ResamplingFilter, 96,
                           kqttLinear);
}

void TPictrelMView::CopyPictureForTransition(int32_t idx, TKQBitmap& Dest, TColor Colour) {
  CopyToKQBitmap(idx, &Dest);
  // An image without a picture stands as a blank of the thumbnail size.
  if (Dest.IsEmpty()) MakeBlank(Dest, ThumbWidth(), ThumbHeight(), Dest, Colour);
}

void TPictrelMView::InsertTransitionFramesEx(int32_t Idx, int32_t iFrameCount,
                                             TKQTransitionType Effect, const TRect& StartRect,
                                             const TRect& EndRect, bool RectMaintainAspectRatio,
                                             int32_t iWidth, int32_t iHeight, bool bStretchSmall,
                                             TColor BackgroundColor,
                                             TResampleFilter ResamplingFilter, int32_t Smoothing,
                                             TKQTransitionTiming Timing) {
  if (iFrameCount < 1) return;
  // Without images there is nothing to go from or to.
  if (Idx < 0 || Idx > ImageCount() || ImageCount() == 0) throw EKQException("Invalid Index");
  const bool panZoom = Effect == kqttPanZoom;
  if (Idx == 0 && panZoom) throw EKQException("Invalid index for kqttPanZoom");
  // Pan and zoom frames include both ends: one frame would divide by zero.
  if (panZoom && iFrameCount < 2) throw EKQException("Invalid frame count for kqttPanZoom");
  // The layout is updated once, also when the engine fails.
  struct TPaintBatch {
    TPictrelMView& view;
    explicit TPaintBatch(TPictrelMView& v) : view(v) { view.LockPaint(); }
    ~TPaintBatch() {
      view.UnLockPaint();
      view.Update();
    }
  } batch(*this);
  TKQBitmap start, end;
  TBitmap frame;
  const TColor colour = BackgroundColor == -1 ? Background() : BackgroundColor;
  bool startBlank = false, endBlank = false;
  if (Idx == 0) {
    CopyPictureForTransition(0, end, colour);
    MakeBlank(start, iWidth, iHeight, end, colour);
    startBlank = true;
  } else if (Idx == ImageCount()) {
    CopyPictureForTransition(Idx - 1, start, colour);
    MakeBlank(end, iWidth, iHeight, start, colour);
    endBlank = true;
  } else {
    CopyPictureForTransition(Idx - 1, start, colour);
    CopyPictureForTransition(Idx, end, colour);
  }
  if (panZoom) startBlank = endBlank = true;
  TPictrelProc& proc = *Proc();
  proc.PrepareTransitionBitmapsEx(start.VclBitmap(), end.VclBitmap(), Effect, StartRect, EndRect,
                                  RectMaintainAspectRatio, iWidth, iHeight, bStretchSmall, colour,
                                  ResamplingFilter, Smoothing, Timing);
  const float step =
      100.0f / static_cast<float>(iFrameCount + 1 - (startBlank ? 1 : 0) - (endBlank ? 1 : 0));
  for (int32_t p = 1; p <= iFrameCount; ++p) {
    const float progress = static_cast<float>(startBlank ? p - 1 : p) * step;
    proc.CreateTransitionBitmap(progress, &frame);
    InsertImage(Idx, &frame);
    ++Idx;
  }
}
