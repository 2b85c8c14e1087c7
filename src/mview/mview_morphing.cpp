// TPictrelMView: a morphing sequence between the bitmaps of two vector
// layers, along feature lines taken from their objects.

#include <limits>
#include <memory>
#include <vector>

#include "convert/warp.h"
#include "mview/pictrel_mview.h"
#include "mview/vector_layer_ops.h"
#include "proc/pictrel_proc.h"

namespace {

const TKQVectorLayerOps* gVectorLayerOps = nullptr;

// Each object's rectangle as a line from its top-left to its bottom-right
// corner, in drawing order.
std::vector<TKQWarpLine> FeatureLines(const TKQVectorLayerOps& Ops, TPictrelView* Layer,
                                      int32_t Count) {
  std::vector<TKQWarpLine> lines;
  lines.reserve(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) {
    const TRect r = Ops.ObjectRect(Layer, i);
    lines.push_back(TKQWarpLine{r.Left, r.Top, r.Right, r.Bottom});
  }
  return lines;
}

}  // namespace

void KQSetVectorLayerOps(const TKQVectorLayerOps* Ops) {
  gVectorLayerOps = Ops;
}

const TKQVectorLayerOps* KQVectorLayerOps() {
  return gVectorLayerOps;
}

void TPictrelMView::CreateMorphingSequence(TPictrelView* Source, TPictrelView* Target,
                                           int32_t FramesCount) {
  const TKQVectorLayerOps* ops = gVectorLayerOps;
  if (!ops || !Source || !Target) return;
  const int32_t count = ops->ObjectsCount(Source);
  if (count <= 0 || ops->ObjectsCount(Target) != count) return;
  TKQBitmap* sourceBitmap = ops->LayerBitmap(Source);
  TKQBitmap* targetBitmap = ops->LayerBitmap(Target);
  if (!sourceBitmap || !targetBitmap || sourceBitmap->IsEmpty() || targetBitmap->IsEmpty() ||
      sourceBitmap->PixelFormat() != kq24RGB || targetBitmap->PixelFormat() != kq24RGB)
    return;

  const std::vector<TKQWarpLine> sourceLines = FeatureLines(*ops, Source, count);
  const std::vector<TKQWarpLine> targetLines = FeatureLines(*ops, Target, count);
  // FramesCount frames lie strictly between the two pictures: one step more.
  const int32_t steps =
      FramesCount < std::numeric_limits<int32_t>::max() ? FramesCount + 1 : FramesCount;
  // Both runs finish before anything is appended, so a failure adds nothing.
  std::vector<std::unique_ptr<TKQBitmap>> forward, backward;
  KQWarpByLines(sourceBitmap, sourceLines, targetLines, forward, steps, count);
  KQWarpByLines(targetBitmap, targetLines, sourceLines, backward, steps, count);
  // Frames are paired by shape: runs cut short (memory) leave nothing to pair.
  if (forward.size() != backward.size()) return;

  LockPaint();
  try {
    AppendImage(sourceBitmap);
    const auto n = static_cast<int32_t>(forward.size());
    for (int32_t i = 0; i < n; ++i) {
      // Frame i and the target's frame of the same shape, blended with
      // less of the source the nearer the target.
      TKQBitmap* frame = forward[static_cast<size_t>(i)].get();
      TKQBitmap* other = backward[static_cast<size_t>(n - 1 - i)].get();
      TPictrelProc::CreateFromBitmap(frame)->MergeKQBitmap(other, (n - i) * 100 / n);
      AppendImage(frame);
      forward[static_cast<size_t>(i)].reset();
      backward[static_cast<size_t>(n - 1 - i)].reset();
    }
    AppendImage(targetBitmap);
  } catch (...) {
    UnLockPaint();
    throw;
  }
  UnLockPaint();
  Update();
}
