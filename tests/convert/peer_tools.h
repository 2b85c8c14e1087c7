#pragma once

// Running the peer tools that make fixtures and reference results at test
// time (ImageMagick, netpbm), and a settings guard for the conversion tests.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/settings.h"

// True when a program of that name is on the path.
inline bool HaveTool(const std::string& name) {
  const std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Standard output of a shell command; empty on failure.
inline std::vector<uint8_t> RunCapture(const std::string& cmd) {
  std::vector<uint8_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  if (pclose(p) != 0) out.clear();
  return out;
}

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
