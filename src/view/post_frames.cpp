/*
 * Replays the bitmap of one view in another after a delay, through a ring of buffers driven by a
 * timer. Once the delay has passed, each tick copies a stored frame to the target before it stores
 * the source's present one. If the target is destroyed, the relay drops it and stops.
 */
#include "view/post_frames.h"

#include <algorithm>
#include <stdexcept>

#include "core/bitmap.h"
#include "platform/timer.h"
#include "view/pictrel_view.h"

TKQPostFramesTarget::TKQPostFramesTarget(TPictrelView* Source, TPictrelView* Target,
                                         int32_t Delay, int32_t Interval)
    : fSource(Source), fTarget(Target), fDelay(std::max(Delay, 0)),
      fInterval(std::max(Interval, 1)) {
  // A delay of 100 with an interval of 30 gives 4 buffers. The fourth tick reaches 120, shows slot
  // 0 and then fills slot 3.
  const int64_t n = int64_t{fDelay} / fInterval + 1;
  if (n > kMaxFrames) throw std::invalid_argument("frame relay ring too large");
  fBuffers.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) fBuffers.push_back(std::make_unique<TKQBitmap>());
  // The relay must not outlive its target: it stops when the target goes.
  fTargetListener = fTarget->RegisterBitmapChangeEvent([this](TObject*, bool Destroying) {
    if (Destroying) TargetGone();
  });
  fTimer = std::make_unique<TTimer>(nullptr);
  fTimer->OnTimer = [this](TObject*) { Tick(); };
  fTimer->SetInterval(fInterval);
}

TKQPostFramesTarget::~TKQPostFramesTarget() {
  // The timer goes first, so no tick can run during the teardown.
  fTimer.reset();
  if (fTarget) fTarget->RemoveBitmapChangeEvent(fTargetListener);
}

void TKQPostFramesTarget::TargetGone() {
  fTarget = nullptr;
  fTargetListener = nullptr;
  if (fTimer) fTimer->SetEnabled(false);
  // The frames can never be shown now.
  fBuffers.clear();
}

void TKQPostFramesTarget::Tick() {
  if (!fTarget || !fSource) return;
  const int32_t n = Frames();
  // Elapsed only matters until it passes the delay; keep it from overflowing.
  if (fElapsed <= fDelay) fElapsed += fInterval;
  if (fElapsed > fDelay) {
    if (TKQBitmap* dst = fTarget->GetKQBitmap()) dst->Assign(fBuffers[fNextToRead].get());
    fTarget->Update();
    fNextToRead = (fNextToRead + 1) % n;
  }
  if (TKQBitmap* src = fSource->GetKQBitmap()) fBuffers[fNextToWrite]->Assign(src);
  fNextToWrite = (fNextToWrite + 1) % n;
}
