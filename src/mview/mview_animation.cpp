// TPictrelMView: the animated display installed as the viewer's Animation:
// its callbacks into the image store, its repaint timer and the painting of
// its frames into the back buffer.

#include "core/drawing_routines.h"
#include "mview/animation.h"
#include "mview/mview_text.h"
#include "mview/pictrel_mview.h"
#include "platform/timer.h"

void TPictrelMView::SetAnimation(TKQAnimation* Value) {
  std::unique_ptr<TKQAnimation> taken(Value);
  if (fAnimation) {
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
          image = Info(idx) ? GetTKQBitmap(idx) : nullptr;
          text = KQDisplayNameOfPath(ImageFileName(idx), false);
        },
        [this](TObject*, int32_t idx, TKQBitmap*& image) {
          if (image && Info(idx)) ReleaseBitmap(idx, false);
          image = nullptr;
        },
        [this](TObject*, int32_t idx, bool isVisible, int32_t& w, int32_t& h, std::string& text) {
          AnimationImageInfo(idx, isVisible, w, h, text);
        });
    fAnimation->SetViewWidth(ClientWidth());
    fAnimation->SetViewHeight(ClientHeight());
    fAnimation->SetImageCount(ImageCount());
    if (!fAnimationTimer) {
      fAnimationTimer = std::make_unique<TTimer>(nullptr);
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
  if (Width == 0 || Height == 0) {
    Width = ThumbWidth();
    Height = ThumbHeight();
    if (isVisible && Info(idx)) {
      if (TKQBitmap* b = GetTKQBitmap(idx)) {
        Width = b->Width();
        Height = b->Height();
        ReleaseBitmap(idx, false);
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
  if (!fAnimation->NeedRefresh()) return;
  PaintBackground(Dest);
  fAnimation->Display(Dest);
}
