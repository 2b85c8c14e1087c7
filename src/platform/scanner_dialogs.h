#pragma once

// The dialogs that scanners and image-acquisition devices show the user: the
// list in which the user picks a device (the source manager's selection and
// the device service's), and a scanner's own dialog built from its options.
// The library installs its forms here at start-up; without them the services
// answer as a user who accepts at once would (the default device, a scan).
// Tests answer through the services' hooks instead (source_manager.h,
// wia_devices.h). User-interface thread only: the forms are modal.

#include <functional>
#include <string>
#include <vector>

class TKQSaneSettings;

enum TKQDeviceKind : int { kqdkScanner, kqdkCamera, kqdkVideo, kqdkUnknown };

struct TKQDeviceChoice {
  std::string Name;
  TKQDeviceKind Kind = kqdkUnknown;
};

// The index of the device the user chose, -1 for cancel.
using TKQDeviceListDialog =
    std::function<int(const std::vector<TKQDeviceChoice>& Devices, int Preselected)>;
void KQSetDeviceListDialog(TKQDeviceListDialog Dialog);
// The installed list, or Preselected when none is installed.
int KQRunDeviceListDialog(const std::vector<TKQDeviceChoice>& Devices, int Preselected);

enum TKQScannerDialogResult : int { kqsdScan, kqsdOK, kqsdCancel };

struct TKQScannerDialogRequest {
  std::string DeviceName;     // as the scanner library opens it
  std::string Title;          // the device as the user knows it
  bool SettingsOnly = false;  // OK takes the settings; no scan follows
};

// The scanner's dialog over a use of the device: Settings are put on the
// device first; what the user changes reaches the device and, with Scan or
// OK, Settings; Cancel puts the device back as it was.
using TKQScannerDialog = std::function<TKQScannerDialogResult(
    const TKQScannerDialogRequest& Request, TKQSaneSettings& Settings)>;
void KQSetScannerDialog(TKQScannerDialog Dialog);
// The installed dialog; without one, OK in settings-only use and Scan otherwise.
TKQScannerDialogResult KQRunScannerDialog(const TKQScannerDialogRequest& Request,
                                          TKQSaneSettings& Settings);
