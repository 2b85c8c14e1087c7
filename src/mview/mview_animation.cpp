// TPictrelMView: the animated display installed as the viewer's Animation:
// its callbacks into the image store, its repaint timer and the painting of
// its frames into the back buffer.

#include "core/drawing_routines.h"
#include "mview/animation.h"
#include "mview/mview_text.h"
#include "mview/pictrel_mview.h"
#include "platform/cursors.h"
#include "platform/keys.h"
#include "platform/timer.h"

void TPictrelMView::SetAnimation(TKQAnimation* Value) {
  // The viewer owns Value from here on. Null removes the current display and leaves the timer
  // stopped.
  std::unique_ptr<TKQAnimation> taken(Value);
  if (fAnimation) {
    // A tick asks for a repaint, so the timer stops before the animation it would paint is
    // destroyed.
    if (fAnimationTimer) fAnimationTimer->SetEnabled(false);
    fAnimation.reset();
  }
  fAnimation = std::move(taken);
  if (fAnimation) {
    if (HandleAllocated()) {
      KQShowScrollBar(Handle(), SB_HORZ, false, fFlatScrollBars);
      KQShowScrollBar(Handle(), SB_VERT, false, fFlatScrollBars);
    }
    Update();
    fAnimation->SetupEvents(
        [this](TObject*, int32_t idx, TKQBitmap*& image, std::string& text) {
          // The bitmap is borrowed from the image store. The animation returns it through the
          // second callback, which gives it back and clears the pointer so that it can't be used
          // or returned twice.
          image = Info(idx) ? GetTKQBitmap(idx) : nullptr;
          text = KQDisplayNameOfPath(ImageFileName(idx), false);
        },
        [this](TObject*, int32_t idx, TKQBitmap*& image) {
          if (image) GiveBackBitmap(image);
          image = nullptr;
        },
        [this](TObject*, int32_t idx, bool isVisible, int32_t& w, int32_t& h, std::string& text) {
          AnimationImageInfo(idx, isVisible, w, h, text);
        });
    fAnimation->SetViewWidth(ClientWidth());
    fAnimation->SetViewHeight(ClientHeight());
    fAnimation->SetImageCount(ImageCount());
    // The timer is made once and serves later animations too. Its tick only invalidates the
    // viewer; whether a new frame is drawn is decided in PaintAnimation.
    if (!fAnimationTimer) {
      fAnimationTimer = new TTimer(this);
      fAnimationTimer->SetEnabled(false);
      fAnimationTimer->SetInterval(10);
      fAnimationTimer->OnTimer = [this](TObject*) { Invalidate(); };
    }
    fAnimationTimer->SetEnabled(true);
  }
  Update();
}

void TPictrelMView::AnimationImageInfo(int32_t idx, bool isVisible, int32_t& Width, int32_t& Height,
                                       std::string& text) {
  Width = ImageWidth(idx);
  Height = ImageHeight(idx);
  // An image without a recorded size gets the thumbnail's size. Only a visible one has its bitmap
  // fetched for the real size, which spares that work for images out of view, and the bitmap is
  // given back at once.
  if (Width == 0 || Height == 0) {
    Width = ThumbWidth();
    Height = ThumbHeight();
    if (isVisible && Info(idx)) {
      if (TKQBitmap* b = GetTKQBitmap(idx)) {
        Width = b->Width();
        Height = b->Height();
        GiveBackBitmap(b);
      }
    }
  }
  if (OnAnimationText)
    OnAnimationText(this, idx, text);
  else
    text = KQDisplayNameOfPath(ImageFileName(idx), false);
}

void TPictrelMView::RestartAnimation() {
  if (fAnimation) fAnimation->RestartAnimation();
}

void TPictrelMView::PaintAnimation(TKQBitmap* Dest) {
  // With no refresh due, Dest is left untouched, background included, so it must still hold the
  // previous frame.
  if (!fAnimation->NeedRefresh()) return;
  PaintBackground(Dest);
  fAnimation->Display(Dest);
}

// The result tells whether an animation is installed, not whether the key did something: a letter
// key also returns true while one is shown.
bool TPictrelMView::AnimationKeyDown(uint16_t Key) {
  if (!fAnimation) return false;
  if (Key == VK_LEFT || Key == VK_UP) SetSelectedImage(fSelectedItem - 1);
  if (Key == VK_RIGHT || Key == VK_DOWN) SetSelectedImage(fSelectedItem + 1);
  return true;
}

void TPictrelMView::AnimationMouseDown(int X, int Y) {
  const int32_t i = fAnimation->FindImageAt(X, Y);
  if (i >= 0) {
    fAnimation->SetCurrentImage(i);
    SetSelectedImage(i);
  }
  // A press anywhere else ends a drag the release may not have reported.
  fAnimationDraggingSlider = false;
  if (!fAnimation->ShowScrollbar()) return;
  if (fAnimation->IsInsideScrollbarSlider(X, Y)) {
    fAnimationDraggingSlider = true;
  } else if (fAnimation->IsInsideScrollbar(X, Y)) {
    // A press on the bar beside the slider moves the slider there. The animation may then have
    // another current image, so the selection is taken from it afterwards.
    fAnimation->MoveScrollbarSliderTo(X);
    SetSelectedImage(fAnimation->CurrentImage());
  }
}

void TPictrelMView::AnimationMouseMove(int X, int Y) {
  if (!fAnimation->ShowScrollbar()) return;
  SetCursor(fAnimation->IsInsideScrollbarSlider(X, Y) ? crHandPoint : crDefault);
  // Capture alone is not enough: a press on an image may capture the mouse too, and moving on from
  // there must not drag the slider.
  if (MouseCapture() && fAnimationDraggingSlider) {
    fAnimation->MoveScrollbarSliderTo(X);
    SetSelectedImage(fAnimation->CurrentImage());
  }
}
