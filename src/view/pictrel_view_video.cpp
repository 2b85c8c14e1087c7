// TPictrelView: the notifications of video objects and the delayed frame
// relay to other viewers.

#include "view/pictrel_view.h"

void TPictrelView::BeginPostFrames(TPictrelView* Target, int32_t Delay, int32_t Interval) {
  if (!Target) return;
  EndPostFrames(Target);
  fPostFrames.push_back(std::make_unique<TKQPostFramesTarget>(this, Target, Delay, Interval));
}

void TPictrelView::EndPostFrames(TPictrelView* Target) {
  // A relay whose target was destroyed reports no target: it matches nothing
  // and goes with the next call for any target that is gone.
  auto it = std::find_if(fPostFrames.begin(), fPostFrames.end(),
                         [Target](const auto& r) { return r->Target() == Target; });
  if (it != fPostFrames.end()) fPostFrames.erase(it);
}

void TPictrelView::WMVideoFrame(TMessage& Message) {
  TKQVideoObject* v = TKQVideoObject::FromParam(Message.LParam);
  if (!v) return;
  v->AcceptNextFrame = false;
  struct Reaccept {
    TKQVideoObject* v;
    ~Reaccept() {
      // The handler may have destroyed the object.
      if (TKQVideoObject::FromParam(reinterpret_cast<intptr_t>(v))) v->AcceptNextFrame = true;
    }
  } reaccept{v};
  if (v->Connected() && OnDShowNewFrame) OnDShowNewFrame(this);
}

void TPictrelView::WMVideoEvent(TMessage& Message) {
  TKQVideoObject* v = TKQVideoObject::FromParam(Message.LParam);
  if (!v || !v->Connected()) return;
  if (OnDShowEvent) {
    OnDShowEvent(this);
  } else if (v->GetEventCode() == KQ_VIDEO_EVENT_COMPLETE) {
    v->EndOfStream = true;
  }
}

void TPictrelView::WMMediaNotify(TMessage& Message) {
  TKQVideoObject* v = TKQVideoObject::FromParam(Message.LParam);
  if (!v || !OnMediaFoundationNotify) return;
  OnMediaFoundationNotify(this, v,
                          static_cast<TKQMediaFountationNotifyType>(Message.WParam & 0xFF));
}
