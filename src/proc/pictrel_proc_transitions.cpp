// TPictrelProc: transition frames between two framework bitmaps, prepared
// once and then drawn at any progress by the caller.

#include <algorithm>

#include "convert/transition_bitmaps.h"
#include "convert/transitions/transition_engine.h"
#include "core/geometry.h"
#include "platform/bitmap.h"
#include "proc/pictrel_proc.h"

// Sets up a transition engine from a start and an end picture, then draws single frames from it on
// request. The short prepare call forwards to the Ex form with default rectangles, smoothing and
// timing. The Ex form configures fTransition, brings the bitmaps to one frame size and hands them
// over last; CreateTransitionBitmap needs that fTransition to exist. Pan-zoom works from one
// picture, whose full-size copy is held in fTransitionFullBitmap.
void TPictrelProc::PrepareTransitionBitmaps(TBitmap* StartBitmap, TBitmap* EndBitmap,
                                            TKQTransitionType Effect, int32_t iWidth,
                                            int32_t iHeight, TColor BackgroundColor,
                                            TResampleFilter ResamplingFilter) {
  PrepareTransitionBitmapsEx(StartBitmap, EndBitmap, Effect, TRect{0, 0, 0, 0}, TRect{0, 0, 0, 0},
                             true, iWidth, iHeight, false, BackgroundColor, ResamplingFilter, 96,
                             kqttLinear);
}

void TPictrelProc::PrepareTransitionBitmapsEx(TBitmap* StartBitmap, TBitmap* EndBitmap,
                                              TKQTransitionType Effect, const TRect& StartRect,
                                              const TRect& EndRect, bool RectMaintainAspectRatio,
                                              int32_t iWidth, int32_t iHeight, bool bStretchSmall,
                                              TColor BackgroundColor,
                                              TResampleFilter ResamplingFilter, int32_t Smoothing,
                                              TKQTransitionTiming Timing) {
  if (!StartBitmap || (!EndBitmap && Effect != kqttPanZoom)) return;
  // Kept for later calls, so the settings are written again below; one left out would carry over
  // from the transition before.
  if (!fTransition) fTransition = std::make_unique<TKQTransitionEffects>(nullptr);
  if (BackgroundColor == -1) BackgroundColor = Background();
  fTransition->SetTransition(Effect);
  fTransition->SetTiming(Timing);
  fTransition->SetBackground(BackgroundColor);
  fTransition->SetSmoothing(Smoothing);
  const bool panZoom = Effect == kqttPanZoom;
  // One negative side replaces both: without pan-zoom, a 640x480 start and an 800x300 end give an
  // 800x480 frame, whichever side was negative.
  if (iWidth < 0 || iHeight < 0) {
    iWidth = StartBitmap->Width();
    iHeight = StartBitmap->Height();
    if (!panZoom) {
      iWidth = std::max(iWidth, EndBitmap->Width());
      iHeight = std::max(iHeight, EndBitmap->Height());
    }
  }
  fTransition->SetStartRect(StartRect);
  fTransition->SetEndRect(EndRect);
  if (panZoom) {
    if (!fTransitionFullBitmap) fTransitionFullBitmap = std::make_unique<TKQBitmap>();
    if (!StartBitmap->Empty()) {
      // Taken before StartBitmap is brought to frame size below, or the zoom would lose the full
      // detail. The corners are inclusive, so 640 columns run from 0 to 639.
      TKQBitmap copy(StartBitmap, 0, 0, StartBitmap->Width() - 1, StartBitmap->Height() - 1);
      fTransitionFullBitmap->Assign(&copy);
    }
    if (RectMaintainAspectRatio) {
      TRect s{}, e{};
      const int32_t fw = fTransitionFullBitmap->Width(), fh = fTransitionFullBitmap->Height();
      KQAspectCropRect(StartRect, fw, fh, iWidth, iHeight, true, s);
      KQAspectCropRect(EndRect, fw, fh, iWidth, iHeight, true, e);
      // Replaces the rectangles set above with ones fitted to the frame's aspect.
      fTransition->SetStartRect(s);
      fTransition->SetEndRect(e);
    }
  }
  KQPrepareTransitionBitmap(StartBitmap, iWidth, iHeight, ResamplingFilter, BackgroundColor,
                            bStretchSmall);
  if (!panZoom)
    KQPrepareTransitionBitmap(EndBitmap, iWidth, iHeight, ResamplingFilter, BackgroundColor,
                              bStretchSmall);
  if (panZoom) {
    // The engine gets a bare pointer; fTransitionFullBitmap keeps ownership and must outlive its
    // use.
    fTransition->SetFullImage(fTransitionFullBitmap.get());
    // EndBitmap may be null for pan-zoom, so the prepared start stands in for both.
    EndBitmap = StartBitmap;
  }
  fTransition->PrepareBitmap(StartBitmap, EndBitmap);
}

void TPictrelProc::CreateTransitionBitmap(float TransitionProgress, TBitmap* DestBitmap) {
  if (!fTransition) throw EKQException("Transition has not been prepared!");
  fTransition->CreateBitmap(TransitionProgress, DestBitmap);
}
