#pragma once

// The peer tools that make fixtures and reference results at test time
// (ImageMagick, netpbm), and a settings guard for the conversion tests.

#include <string>
#include <vector>

#include "core/settings.h"
#include "support/peers.h"

using kqtest::HaveTool;
using kqtest::RunCapture;

// Restores the colour-reduction and grey settings a test changes.
class SettingsGuard {
 public:
  SettingsGuard()
      : algorithm_(GlobalSettings().ColorReductionAlgorithm()),
        quality_(GlobalSettings().ColorReductionQuality()),
        r_(GlobalSettings().RedToGrayCoef()),
        g_(GlobalSettings().GreenToGrayCoef()),
        b_(GlobalSettings().BlueToGrayCoef()) {}
  ~SettingsGuard() {
    TKQPictrelGlobalSettings& s = GlobalSettings();
    s.SetColorReductionAlgorithm(algorithm_);
    s.SetColorReductionQuality(quality_);
    s.SetRedToGrayCoef(r_);
    s.SetGreenToGrayCoef(g_);
    s.SetBlueToGrayCoef(b_);
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  int32_t algorithm_, quality_, r_, g_, b_;
};
