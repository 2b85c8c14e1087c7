// The processing component's door to the previews dialog. The dialog itself
// registers in KQPreviewsDialog; without it no dialog can open.

#include <exception>

#include "proc/pictrel_proc.h"

#include "base/static_lifetime.h"

KQ_NO_DESTROY TKQPreviewsDialogFunc KQPreviewsDialog;

bool TPictrelProc::DoPreviews(TPreviewEffects pe, bool IsResizeable, int32_t FormWidth,
                              int32_t FormHeight, int32_t FormLeft, int32_t FormTop) {
  // Opened from a progress handler while an operation runs, the dialog would
  // copy rows the worker holds, run the remembered settings on them when it
  // shows, and finish that operation early: refused before any of it, as
  // an operation started there is.
  if (OnProgress.Dispatching()) throw EKQException(kKQProcessingBusyText);
  // The finish goes out however the dialog ends, but not after a failure
  // (its own check of the rows may raise then, which must not end the
  // program while the failure unwinds).
  struct FinishWork {
    TPictrelProc* proc;
    int unwinding = std::uncaught_exceptions();
    ~FinishWork() noexcept(false) {
      if (std::uncaught_exceptions() == unwinding) proc->DoFinishWork();
    }
  } finish{this};
  // A dialog needs a page to activate on.
  if (pe.Empty() || !KQPreviewsDialog) return false;
  if (!CheckBitmapFormat({})) return false;
  if (fKQBitmap->Width() < 2 && fKQBitmap->Height() < 2) return false;
  return KQPreviewsDialog(*this, pe, IsResizeable, FormWidth, FormHeight, FormLeft, FormTop);
}
