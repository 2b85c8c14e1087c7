#pragma once

// The operation and analysis protocols around one worker call, for the
// component methods defined in src/proc.

#include <new>
#include <string>
#include <utility>

#include "convert/pictrel_proc.h"

// Runs Worker(bitmap, x1, y1, x2, y2) inside the protocol (undo entry,
// format check, selection copy, write-back, finish notification); nothing
// when the format is refused. A worker that runs out of memory ends the
// operation like a refused one (no finish notification); its other
// exceptions go on to the caller.
template <class Fn>
void KQRunProcessingOp(TPictrelProc& Proc, TKQPixelFormatSet Formats, const std::string& Caption,
                       Fn&& Worker) {
  TKQProcessingScope scope(Proc, Formats, Caption);
  if (!scope) return;
  try {
    std::forward<Fn>(Worker)(scope.Bitmap(), scope.x1, scope.y1, scope.x2, scope.y2);
  } catch (const std::bad_alloc&) {
    return;
  }
  scope.Finish();
}

// Pairs BeginImageAnalysis with EndImageAnalysis.
class TKQAnalysisScope {
 public:
  TKQAnalysisScope(TPictrelProc& Proc, TKQPixelFormatSet Formats) : fProc(Proc) {
    fStarted = Proc.BeginImageAnalysis(Formats, x1, y1, x2, y2, fBitmap, fMask);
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
