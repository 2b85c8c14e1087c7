#pragma once

// The seams over the device dialogs of platform/wia/wia_devices.h.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/wia/wia_devices.h"

// Answers the device selection dialog: the chosen device's identifier,
// empty for cancel; nullptr restores the dialog.
using TKQWiaSelectHook = std::function<std::string(const std::vector<TKQWiaDeviceDesc>& Devices)>;
KQ_TEST_HOOK void KQWiaSetSelectHook(TKQWiaSelectHook Hook);

// Answers the acquisition dialog of devices without their own: picks among
// the root's children; false for cancel. Without a hook the first child is
// taken.
using TKQWiaAcquireDialogHook =
    std::function<bool(const std::vector<std::shared_ptr<TKQWiaDeviceItem>>& Items,
                       std::vector<std::shared_ptr<TKQWiaDeviceItem>>& Chosen)>;
KQ_TEST_HOOK void KQWiaSetAcquireDialogHook(TKQWiaAcquireDialogHook Hook);
