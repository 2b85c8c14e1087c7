#pragma once

// The operation and analysis protocols around one worker call: the one
// place every processing operation crosses.

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/resource_limits.h"
#include "platform/stream.h"
#include "proc/pictrel_proc.h"

// Raised by the Weigh of KQRunProcessingOp when the parameters leave the
// picture it is given as it is: the operation then does nothing at all (no
// conversion, no undo entry, no finish notification).
struct TKQNothingToDo {};
[[noreturn]] inline void KQNothingToDo() { throw TKQNothingToDo{}; }

// Refuses (KQRefuseParameter) parameters that are not numbers or are infinite,
// before the operation weighs or changes anything: they have no picture to
// give, whatever the operation does with them.
inline void KQRequireFinite(const char* Operation, std::initializer_list<double> Values) {
  for (const double v : Values)
    if (!std::isfinite(v)) KQRefuseParameter(Operation);
}

// The undo caption of an operation, made inside the out-of-memory gate of
// the protocol: a fixed text, or a function that makes the text (a caption
// with the operation's parameters in it). A text made at the call site
// would run out of memory outside the gate, so it does not compile.
template <class C>
std::string KQCaptionText(C&& Caption) {
  if constexpr (std::is_invocable_v<C&>) {
    return std::string(Caption());
  } else {
    static_assert(
        !std::is_same_v<std::remove_cvref_t<C>, std::string> || std::is_lvalue_reference_v<C>,
        "make a caption with parameters in a function given to the protocol");
    return std::string(std::string_view(Caption));
  }
}

// Runs Worker(bitmap, x1, y1, x2, y2) inside the protocol: Weigh first
// (its refusal raises before anything changes, KQNothingToDo ends the call
// quietly), then the undo entry, the format check, the selection copy, the
// worker, the write-back and the finish notification; nothing when the
// format is refused. Out of memory raises EKQException kKQOutOfMemoryText
// without the finish notification; the worker's other exceptions go on to
// the caller.
//
// The caption's text and the weighing's function are made inside, so that
// out of memory in making them raises the same exception.
template <class C, class W, class Fn>
void KQRunProcessingOp(TPictrelProc& Proc, TKQPixelFormatSet Formats, C&& Caption, W&& Weigh,
                       Fn&& Worker) {
  KQRaiseOnOutOfMemory([&] {
    const TKQWeighWork weigh(std::forward<W>(Weigh));
    std::optional<TKQProcessingScope> opened;
    try {
      opened.emplace(Proc, Formats, KQCaptionText(std::forward<C>(Caption)), weigh);
    } catch (const TKQNothingToDo&) {
      return;
    }
    TKQProcessingScope& scope = *opened;
    if (!scope) return;
    try {
      std::forward<Fn>(Worker)(scope.Bitmap(), scope.x1, scope.y1, scope.x2, scope.y2);
      scope.Finish();
    } catch (const EWriteError&) {
      // The picture's store may hold part of the work: its undo entry stays
      // as the way back.
      scope.KeepOpening();
      throw;
    }
  });
}

template <class C, class Fn>
void KQRunProcessingOp(TPictrelProc& Proc, TKQPixelFormatSet Formats, C&& Caption, Fn&& Worker) {
  KQRunProcessingOp(Proc, Formats, std::forward<C>(Caption), nullptr, std::forward<Fn>(Worker));
}

// The same gate for an operation on the whole working bitmap, selection
// aside (BeginWholeImage): Weigh, the undo entry, the format check, then
// Change(bitmap), which updates and notifies as its operation does. False
// when the protocol refused the format (nothing happened). Out of memory
// raises EKQException kKQOutOfMemoryText; a failed write to a file-held
// picture's store raises EWriteError (DoFinishWork).
template <class C, class W, class Fn>
bool KQRunWholeImageOp(TPictrelProc& Proc, TKQPixelFormatSet Formats, C&& Caption, W&& Weigh,
                       Fn&& Change) {
  return KQRaiseOnOutOfMemory([&] {
    TKQWorkRollback rollback(Proc);
    const TKQWeighWork weigh(std::forward<W>(Weigh));
    if (!Proc.BeginWholeImage(Formats, KQCaptionText(std::forward<C>(Caption)), weigh))
      return false;
    try {
      std::forward<Fn>(Change)(Proc.WorkingBitmap());
    } catch (const EWriteError&) {
      // As in KQRunProcessingOp: the undo entry stays as the way back.
      rollback.Commit();
      KQForgetWriteFailure(Proc.WorkingBitmap());
      throw;
    } catch (...) {
      KQForgetWriteFailure(Proc.WorkingBitmap());
      throw;
    }
    return true;
  });
}

// AutoUndo off until the end of the scope, however it ends: for a step of
// an operation that makes no undo entry of its own.
class TKQAutoUndoOff {
 public:
  explicit TKQAutoUndoOff(TPictrelProc& Proc) : fProc(Proc), fWas(Proc.AutoUndo()) {
    Proc.SetAutoUndo(false);
  }
  ~TKQAutoUndoOff() { fProc.SetAutoUndo(fWas); }
  TKQAutoUndoOff(const TKQAutoUndoOff&) = delete;
  TKQAutoUndoOff& operator=(const TKQAutoUndoOff&) = delete;

 private:
  TPictrelProc& fProc;
  const bool fWas;
};

// Holds the finish notifications of the operations one operation is made
// of until Release: when a step raises (a refusal, out of memory), none of
// them is sent. Inside another hold it leaves the sending to that one.
class TKQHeldFinish {
 public:
  explicit TKQHeldFinish(TPictrelProc& Proc) : fProc(Proc), fOuter(Proc.HoldFinishWork()) {}
  ~TKQHeldFinish() {
    if (fOuter) fProc.ReleaseFinishWork(false);
  }
  TKQHeldFinish(const TKQHeldFinish&) = delete;
  TKQHeldFinish& operator=(const TKQHeldFinish&) = delete;
  void Release() {
    if (!fOuter) return;
    fOuter = false;
    fProc.ReleaseFinishWork(true);
  }

 private:
  TPictrelProc& fProc;
  bool fOuter;
};

// Pairs BeginImageAnalysis (after Weigh) with EndImageAnalysis.
class TKQAnalysisScope {
 public:
  TKQAnalysisScope(TPictrelProc& Proc, TKQPixelFormatSet Formats,
                   const TKQWeighWork& Weigh = nullptr)
      : fProc(Proc) {
    fStarted = Proc.BeginImageAnalysis(Formats, x1, y1, x2, y2, fBitmap, fMask, Weigh);
  }
  ~TKQAnalysisScope() {
    if (fStarted) fProc.EndImageAnalysis(fBitmap);
  }
  TKQAnalysisScope(const TKQAnalysisScope&) = delete;
  TKQAnalysisScope& operator=(const TKQAnalysisScope&) = delete;
  explicit operator bool() const { return fStarted; }
  TKQBitmap* Bitmap() const { return fBitmap; }
  TKQMask* Mask() const { return fMask; }
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;

 private:
  TPictrelProc& fProc;
  TKQBitmap* fBitmap = nullptr;
  TKQMask* fMask = nullptr;
  bool fStarted = false;
};
