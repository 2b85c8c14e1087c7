#pragma once

// TKQTransitionEffects animates the change from one picture to another. It
// holds a shot of the old picture, a shot of the new one and a frame of the
// same size (24-bit framework bitmaps), and paints the frame for a step
// between 0 (old picture) and 1024 (new picture) of one of 250 effects.
//
// Two ways to drive it:
// - by its timer: the owning viewer sizes it (SetSizes), fills both shots,
//   calls Run, and every 20 ms a frame is painted on the viewer's surface
//   until Duration has elapsed; the viewer's painting is locked meanwhile;
// - by the caller: PrepareBitmap with both pictures, then CreateBitmap for
//   any progress, in any order.
//
// The engine draws the fades, wipes, slides, pushes, random points and
// boxes, centre wipes and zooms (1..30), page flips, cube rotations and soft
// wipes itself (KQOwnTransitionProc) and pan and zoom (250); every other
// type goes to the dispatcher (transition_dispatch.h). It raises nothing of
// its own; a type the dispatcher does not know raises there.
//
// User-interface thread only. Ticks come from GetTickCount, which tests
// freeze and advance; they may call TimerStep directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/export.h"
#include "convert/transitions/transition_dispatch.h"
#include "convert/transitions/transition_types.h"
#include "platform/canvas.h"
#include "platform/graphics.h"
#include "platform/object.h"

class TBitmap;
class TComponent;
class TKQBitmap;
class TTimer;
class TKQTransitionEffects;

// What the engine needs of the viewer that owns it.
class KQ_API TKQTransitionOwner {
 public:
  virtual ~TKQTransitionOwner() = default;
  // The viewer itself: the Sender of the engine's events.
  virtual TObject* TransitionSender() = 0;
  // Where timer-driven frames go (the viewer's surface); null draws nothing.
  virtual TCanvas* TransitionCanvas() = 0;
  virtual void TransitionLockPaint() = 0;
  // One paint lock less, without repainting.
  virtual void TransitionUnlockPaint() = 0;
  // Recomputes and repaints the view (after a run, with UpdateOnStop).
  virtual void TransitionUpdate() = 0;
  // Paints the owner's background over (0, 0, Width, Height) of Canvas for
  // letterboxed pan-and-zoom frames; false when the owner has none of its own.
  virtual bool TransitionDrawBackground(TCanvas&, int32_t /*Width*/, int32_t /*Height*/) {
    return false;
  }
};

// The smallest and largest value each source edge of a pan-and-zoom run
// has taken so far.
struct KQ_API TKQPanZoomEdges {
  int64_t MinLeft = 0, MaxLeft = 0, MinTop = 0, MaxTop = 0;
  int64_t MinBottom = 0, MaxBottom = 0, MinRight = 0, MaxRight = 0;
};

using TKQTransitionStepEvent = std::function<void(TObject* Sender, int32_t step)>;
using TKQOnTransitionPaint = std::function<void(TObject* Sender, TBitmap* Bitmap,
                                                TKQTransitionEffects* Transition, int32_t Step)>;

// An effect the engine draws itself: composes the frame of the engine's
// current step into its current view.
using TKQOwnTransitionProc = void (*)(TKQTransitionEffects& Engine);
// The engine's own procedure of Transition; null for the dispatched types
// and for own types whose drawing is not built in.
KQ_API TKQOwnTransitionProc KQOwnTransitionProc(int32_t Transition);
// Whether the engine draws Transition itself (1..30, 186..189, 215..222,
// 237..240 and 250).
KQ_API bool KQIsOwnTransition(int32_t Transition);

// The step after Elapsed milliseconds of a run of Duration (below 1 counts
// as 1): linear Trunc(t x 1024), exponential Trunc(exp(5 t - 2.718) / 10 x
// 1024), logarithmic Trunc((ln(10 t) + 2.718) / 5 x 1024) with t = Elapsed /
// Duration; limited to 0..1024 (the logarithm's negative start and t = 0
// give 0).
KQ_API int32_t KQTransitionStepAt(TKQTransitionTiming Timing, uint32_t Elapsed, int32_t Duration);

class KQ_API TKQTransitionEffects : public TObject {
 public:
  // Owner may be null (the processing component drives its engine itself).
  explicit TKQTransitionEffects(TKQTransitionOwner* Owner);
  ~TKQTransitionEffects() override;
  TKQTransitionEffects(const TKQTransitionEffects&) = delete;
  TKQTransitionEffects& operator=(const TKQTransitionEffects&) = delete;

  // ------------------------------------------------------------ properties
  TBitmap* SourceShot() const { return fSourceShot.get(); }
  TBitmap* TargetShot() const { return fTargetShot.get(); }
  TBitmap* CurrentView() const { return fCurrentView.get(); }
  bool Running() const { return fRunning; }
  TKQTransitionType Transition() const { return fTransition; }
  void SetTransition(TKQTransitionType v) { fTransition = v; }
  // Milliseconds; a run treats values below 1 as 1.
  int32_t Duration() const { return fDuration; }
  void SetDuration(int32_t v) { fDuration = v; }
  // The whole image for pan and zoom; not owned.
  TKQBitmap* FullImage() const { return fFullImage; }
  void SetFullImage(TKQBitmap* v) { fFullImage = v; }
  TRect StartRect() const { return fStartRect; }
  void SetStartRect(const TRect& v) { fStartRect = v; }
  TRect EndRect() const { return fEndRect; }
  void SetEndRect(const TRect& v) { fEndRect = v; }
  TKQTransitionTiming Timing() const { return fTiming; }
  void SetTiming(TKQTransitionTiming v) { fTiming = v; }
  TColor Background() const { return fBackground; }
  void SetBackground(TColor v) { fBackground = v; }
  int32_t Smoothing() const { return fSmoothing; }
  void SetSmoothing(int32_t v) { fSmoothing = v; }
  const TKQOnTransitionPaint& OnTransitionPaint() const { return fOnTransitionPaint; }
  void SetOnTransitionPaint(TKQOnTransitionPaint v) { fOnTransitionPaint = std::move(v); }

  TNotifyEvent OnTransitionStop;
  TKQTransitionStepEvent OnTransitionStep;

  // ------------------------------------------------------------ operations
  // Stops a run, then sizes the current view, the source and the target shot.
  void SetSizes(int32_t Width, int32_t Height);
  // Starts a timer-driven run of Transition over the shots the caller
  // filled. Nothing for kqttNone; nothing but idleness when the size is
  // 1 x 1 or the source shot is not of the engine's height. A second Run
  // releases the paint lock of the first one.
  void Run(bool UpdateOnStop);
  // Caller-driven rendering from OriginalBitmap to TargetBitmap (both
  // 24-bit, the original's size becomes the engine's). Nothing for kqttNone.
  void PrepareBitmap(TBitmap* OriginalBitmap, TBitmap* TargetBitmap);
  // DestBitmap becomes the engine's size at 24 bits and receives the frame
  // at TransitionProgress percent (step Round(progress x 1024 / 100) within
  // 0..1024). Before a successful PrepareBitmap nothing is drawn.
  void CreateBitmap(float TransitionProgress, TBitmap* DestBitmap);
  // Ends a run: no more frames, the shots shrink to 1 x 1, the owner's paint
  // lock is released, the owner updated (UpdateOnStop) and OnTransitionStop
  // fired. Nothing when idle.
  void Stop();
  // One timer tick: paints the current step on the owner's surface, and at
  // the end of the duration the target shot, then computes the next step.
  void TimerStep();

  // ------------------------------------------------------------ the frame in progress
  // For the engine's own effects: size, step (0..1024), whether this is the
  // first frame of a run, the random effects' running count, and the rows of
  // the three bitmaps (index 0 = top row), taken afresh for every frame.
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t Step() const { return fStep; }
  bool FirstStep() const { return fFirstStep; }
  int32_t& Accum1() { return fAccum1; }
  int32_t Frames() const { return fFrames; }
  const std::vector<uint8_t*>& SourceRows() const { return fSourceShotLines; }
  const std::vector<uint8_t*>& TargetRows() const { return fTargetShotLines; }
  const std::vector<uint8_t*>& ViewRows() const { return fCurrentViewLines; }
  TCanvas& ViewCanvas() { return *fViewCanvas; }
  TKQEffectState& EffectState() { return fEffectState; }
  TKQPanZoomEdges& PanZoomEdges() { return fPanZoomEdges; }
  // The 20 ms timer, made by the first Run.
  TTimer* Timer() const { return fTimer.get(); }
  TKQTransitionOwner* Owner() const { return fOwner; }

 private:
  // Takes the row addresses of the three bitmaps; false (and empty tables)
  // when they do not all hold at least the engine's size in 24 bits.
  bool TakeRowTables();
  void ClearRowTables();
  // Composes the frame of the current step and copies it onto Dest.
  void Paint(TCanvas* Dest);
  TObject* Sender() const;

  std::unique_ptr<TBitmap> fSourceShot, fTargetShot, fCurrentView;
  std::unique_ptr<TCanvas> fViewCanvas;
  TKQBitmap* fFullImage = nullptr;
  std::vector<uint8_t*> fSourceShotLines, fTargetShotLines, fCurrentViewLines;
  int32_t fWidth = 1, fHeight = 1;
  bool fRunning = false;
  // PrepareBitmap succeeded: CreateBitmap may draw.
  bool fPrepared = false;
  TKQTransitionOwner* fOwner = nullptr;
  std::unique_ptr<TTimer> fTimer;
  int32_t fStep = 0;
  bool fFirstStep = true;
  int32_t fAccum1 = 0;
  TKQTransitionType fTransition = kqttNone;
  int32_t fDuration = 1000;
  uint32_t fStartTick = 0;
  bool fUpdateOnStop = false;
  TRect fStartRect{0, 0, 0, 0}, fEndRect{0, 0, 0, 0};
  TKQOnTransitionPaint fOnTransitionPaint;
  TKQTransitionTiming fTiming = kqttLinear;
  TColor fBackground = 0;
  int32_t fSmoothing = 0;
  int32_t fFrames = 0;
  TKQEffectState fEffectState;
  TKQPanZoomEdges fPanZoomEdges;
  // Cleared by the destructor: an event handler that frees the engine ends
  // the tick that called it.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
