#pragma once

// Progress reporting and the abort flag as every codec and long loop uses
// them: per1 = 100 / units, Trunc(done x per1) reported through the event,
// either on every step or only when the value changed.

#include <cstdint>
#include <type_traits>

#include "core/defs.h"
#include "base/numeric.h"

enum TKQProgressRule : int {
  kqprChanges,    // a value equal to the last one reported is not sent again
  kqprEveryStep,  // every step is sent
};

// An event that is never assigned, for loops that report on one band only.
inline const TKQProgressEvent& KQNoProgressEvent() {
  static const TKQProgressEvent none;
  return none;
}

class TKQProgressSteps {
 public:
  // Below every percentage: the first value always goes out.
  static constexpr int32_t kNoneYet = INT32_MIN;

  // Through Event with Sender; the event must outlive the reporter.
  TKQProgressSteps(TObject* Sender, const TKQProgressEvent& Event,
                   TKQProgressRule Rule = kqprChanges, int32_t Last = kNoneYet)
      : fSender(Sender), fEvent(&Event), fPer1(&fOwnPer1), fRule(Rule), fLast(Last) {}
  // Through a record: its Sender and event, and its per1, which callers may
  // have set before the worker runs.
  explicit TKQProgressSteps(TProgressRec& Rec, TKQProgressRule Rule = kqprChanges,
                            int32_t Last = kNoneYet)
      : fSender(Rec.Sender), fEvent(&Rec.fOnProgress), fPer1(&Rec.per1), fRule(Rule), fLast(Last) {}
  // The same, and silent when Rec is null.
  explicit TKQProgressSteps(TProgressRec* Rec, TKQProgressRule Rule = kqprChanges,
                            int32_t Last = kNoneYet)
      : fSender(Rec ? Rec->Sender : nullptr),
        fEvent(Rec ? &Rec->fOnProgress : &KQNoProgressEvent()),
        fPer1(Rec ? &Rec->per1 : &fOwnPer1),
        fRule(Rule),
        fLast(Last) {}
  TKQProgressSteps(const TKQProgressSteps&) = delete;
  TKQProgressSteps& operator=(const TKQProgressSteps&) = delete;

  // per1 := 100 / Units.
  void SetUnits(double Units) { *fPer1 = 100.0 / Units; }
  void SetPer1(double Per1) { *fPer1 = Per1; }
  double Per1() const { return *fPer1; }
  bool Assigned() const { return static_cast<bool>(*fEvent); }

  // Trunc(Done x per1) by the rule.
  void Step(double Done) { Report(TruncInt(Done * *fPer1)); }
  // Trunc(Value) by the rule.
  void Value(double Value) { Report(TruncInt(Value)); }
  void Report(int32_t Per) {
    if (!*fEvent || (fRule == kqprChanges && Per == fLast)) return;
    fLast = Per;
    (*fEvent)(fSender, Per);
  }
  // Sent whatever the rule and the last value.
  void Always(int32_t Per) {
    if (*fEvent) (*fEvent)(fSender, Per);
  }
  // Forgets what was reported, as at the start.
  void Restart(int32_t Last = kNoneYet) { fLast = Last; }

 private:
  TObject* fSender;
  const TKQProgressEvent* fEvent;
  double fOwnPer1 = 0;
  double* fPer1;
  TKQProgressRule fRule;
  int32_t fLast;
};

// Phases that may be left by longjmp hold one: nothing to destroy.
static_assert(std::is_trivially_destructible_v<TKQProgressSteps>);

// The abort flag a worker reads and sets: the one the record points at, or
// a flag of its own when the caller gave none, so that workers can always
// write through it.
class TKQAbortScope {
 public:
  explicit TKQAbortScope(const TProgressRec& Rec) : fFlag(Rec.Aborting ? Rec.Aborting : &fOwn) {}
  TKQAbortScope(const TKQAbortScope&) = delete;
  TKQAbortScope& operator=(const TKQAbortScope&) = delete;
  bool& Flag() const { return *fFlag; }

 private:
  bool fOwn = false;
  bool* fFlag;
};
