#pragma once

// Audio capture devices: ALSA's capture PCMs, listed and read through
// libavdevice. ALSA's null PCM ("null") gives silence and serves tests.

#include <string>
#include <vector>

namespace media {

struct TAudioDeviceInfo {
  std::string Name;         // the PCM's name ("default", "hw:CARD=...", "null")
  std::string Description;  // ALSA's first line about it
};

// The capture PCMs ALSA knows, in its order; empty without ALSA.
std::vector<TAudioDeviceInfo> ListAudioCaptureDevices();

}  // namespace media
