// The open and save picture dialogs run for the component, and its screen
// captures.

#include <cstring>

#include "base/static_lifetime.h"
#include "core/drawing_routines.h"
#include "core/settings.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "platform/dialogs.h"
#include "platform/input.h"
#include "platform/monitors.h"
#include "platform/printer.h"
#include "platform/screen_capture.h"
#include "platform/thread.h"

KQ_NO_DESTROY TKQPictureDialogRunner KQPictureDialogRunner;
KQ_NO_DESTROY TKQSaveParamsDialogRunner KQSaveParamsDialogRunner;
KQ_NO_DESTROY TKQPrintDialogRunner KQPrintDialogRunner;

namespace {

std::string RunPictureDialog(TPictrelIO& Owner, const TKQPictureDialogRequest& Request,
                             int32_t& SelectedFrame) {
  std::string name;
  SelectedFrame = 0;
  if (!KQPictureDialogRunner || !KQPictureDialogRunner(Owner, Request, name, SelectedFrame))
    return "";
  return name;
}

}  // namespace

std::string TPictrelIO::ExecuteOpenDialog(const std::string& InitialDir,
                                          const std::string& InitialFileName, bool AlwaysAnimate,
                                          int32_t FilterIndex, const std::string& ExtendedFilters,
                                          const std::string& Title, const std::string& Filter,
                                          int32_t DefaultFilter, int32_t LimitToFileType) {
  const TKQPictureDialogRequest request{
      false,           InitialDir, InitialFileName, AlwaysAnimate, FilterIndex,
      ExtendedFilters, Title,      Filter,          DefaultFilter, LimitToFileType};
  int32_t frame = 0;
  std::string name = RunPictureDialog(*this, request, frame);
  if (!name.empty()) fParams->SetImageIndex(frame);
  return name;
}

std::string TPictrelIO::ExecuteOpenDialog(const std::string& Title, int32_t DefaultFilter,
                                          int32_t LimitToFileType, bool AlwaysAnimate) {
  return ExecuteOpenDialog("", "", AlwaysAnimate, 0, "", Title, "", DefaultFilter, LimitToFileType);
}

std::string TPictrelIO::ExecuteSaveDialog(const std::string& InitialDir,
                                          const std::string& InitialFileName, bool AlwaysAnimate,
                                          int32_t FilterIndex, const std::string& ExtendedFilters,
                                          const std::string& Title, const std::string& Filter,
                                          int32_t DefaultFilter, int32_t LimitToFileType) {
  const TKQPictureDialogRequest request{
      true,  InitialDir, InitialFileName, AlwaysAnimate,  FilterIndex, ExtendedFilters,
      Title, Filter,     DefaultFilter,   LimitToFileType};
  int32_t frame = 0;
  return RunPictureDialog(*this, request, frame);
}

std::string TPictrelIO::ExecuteSaveDialog(const std::string& Title, int32_t DefaultFilter,
                                          int32_t LimitToFileType, bool AlwaysAnimate) {
  return ExecuteSaveDialog("", "", AlwaysAnimate, 0, "", Title, "", DefaultFilter, LimitToFileType);
}

// ---------------------------------------------------------------- screen capture

void TPictrelIO::CaptureFromScreen(TKQCSSource Source, TCursor MouseCursor) {
  if (MustRunAsync()) {
    StartThread(kqCaptureFromScreen,
                [this, Source, MouseCursor] { CaptureFromScreen(Source, MouseCursor); });
    return;
  }
  if (!PrepareBitmap({})) return;
  TBitmap grab;
  bool copied = false;
  // The windows belong to the user-interface thread.
  TThread::Synchronize(nullptr, [&] {
    TPoint mouse{0, 0};
    GetCursorPos(mouse);
    const TKQCursorImage arrow = KQArrowCursorImage();
    TRect area{};
    TPoint cursor = mouse;
    switch (Source) {
      case kqcsScreen:
        area = KQVirtualScreenRect();
        break;
      case kqcsPrimary: {
        const TRect m = KQMonitorRect(0);
        area = {0, 0, m.Right - m.Left, m.Bottom - m.Top};
        break;
      }
      case kqcsForegroundWindow:
      case kqcsForegroundWindowClient: {
        TRect window, client;
        if (!KQForegroundWindowRects(window, client)) return;
        area = Source == kqcsForegroundWindow ? window : client;
        cursor = {mouse.X - area.Left, mouse.Y - area.Top};
        break;
      }
    }
    if (area.Right <= area.Left || area.Bottom <= area.Top) return;
    KQGrabScreen(area, grab);
    if (MouseCursor != -1)
      KQDrawCursorImage(grab, arrow, cursor.X - arrow.HotX, cursor.Y - arrow.HotY);
    copied = true;
  });
  if (copied && fKQBitmap->Allocate(grab.Width(), grab.Height(), kq24RGB)) {
    const size_t row = static_cast<size_t>(grab.Width()) * 3;
    for (int32_t y = 0; y < grab.Height(); ++y)
      std::memcpy(fKQBitmap->GetScanline(y), grab.ScanLine(y), row);
    fParams->SetDpiX(GlobalSettings().SystemDPIX());
    fParams->SetDpiY(GlobalSettings().SystemDPIY());
    Update();
  }
  DoFinishWork();
}

bool TPictrelIO::DoPreviews(TPreviewParams pp) {
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(this, handled);
    if (handled) return true;
  }
  if (!fKQBitmap || fKQBitmap->Width() == 0 || fKQBitmap->Height() == 0) return false;
  ConvertTo24RGB();
  const bool result = KQSaveParamsDialogRunner && KQSaveParamsDialogRunner(*this, pp);
  Update();
  return result;
}

bool KQResetPrinterForDialog() {
  try {
    KQResetPrinter();
    return true;
  } catch (const EKQException&) {
  }
  KQMessageBox(
      "The Print Preview could not be displayed because a printer has not been configured "
      "on this computer.",
      "", MB_OK | MB_ICONERROR);
  return false;
}

bool TPictrelIO::DoPrintPreviewDialog(TKQDialogType DialogType, const std::string& TaskName,
                                      bool PrintAnnotations, const std::string& Caption) {
  if (fResetPrinter && !KQResetPrinterForDialog()) return false;
  // A single pixel has nothing to lay out.
  if (!fKQBitmap || (fKQBitmap->Width() < 2 && fKQBitmap->Height() < 2)) return false;
  if (!KQPrintDialogRunner) return false;
  const TKQPrintDialogRequest request{DialogType, TaskName, PrintAnnotations, Caption};
  return KQPrintDialogRunner(*this, request);
}
