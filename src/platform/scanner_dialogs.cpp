/*
 * Keeps the two installed dialog callbacks in function-local statics, made at first use, and gives
 * the default answers while a slot is empty. Installing an empty function brings those defaults
 * back.
 */
#include "platform/scanner_dialogs.h"

#include "platform/sane_binding.h"

namespace {

TKQDeviceListDialog& ListDialog() {
  static TKQDeviceListDialog dialog;
  return dialog;
}

TKQScannerDialog& ScannerDialog() {
  static TKQScannerDialog dialog;
  return dialog;
}

}  // namespace

void KQSetDeviceListDialog(TKQDeviceListDialog Dialog) {
  ListDialog() = std::move(Dialog);
}

int KQRunDeviceListDialog(const std::vector<TKQDeviceChoice>& Devices, int Preselected) {
  // A copy: the dialog's event loop may replace the installed one.
  const TKQDeviceListDialog dialog = ListDialog();
  return dialog ? dialog(Devices, Preselected) : Preselected;
}

void KQSetScannerDialog(TKQScannerDialog Dialog) {
  ScannerDialog() = std::move(Dialog);
}

TKQScannerDialogResult KQRunScannerDialog(const TKQScannerDialogRequest& Request,
                                          TKQSaneSettings& Settings) {
  // A copy again, so the running callable outlives a KQSetScannerDialog call made from inside its
  // modal loop.
  const TKQScannerDialog dialog = ScannerDialog();
  if (dialog) return dialog(Request, Settings);
  return Request.SettingsOnly ? kqsdOK : kqsdScan;
}
