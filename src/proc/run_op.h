#pragma once

// The operation protocol around one worker call, for the component methods
// defined in src/proc.

#include <string>
#include <utility>

#include "convert/pictrel_proc.h"

// Runs Worker(bitmap, x1, y1, x2, y2) inside the protocol (undo entry,
// format check, selection copy, write-back, finish notification); nothing
// when the format is refused.
template <class Fn>
void KQRunProcessingOp(TPictrelProc& Proc, TKQPixelFormatSet Formats, const std::string& Caption,
                       Fn&& Worker) {
  TKQProcessingScope scope(Proc, Formats, Caption);
  if (!scope) return;
  std::forward<Fn>(Worker)(scope.Bitmap(), scope.x1, scope.y1, scope.x2, scope.y2);
  scope.Finish();
}
