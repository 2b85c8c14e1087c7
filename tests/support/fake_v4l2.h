#pragma once

// In-process V4L2 devices for tests: installs a call table that serves the
// ioctls of the devices described here, in place of kernel drivers. The
// devices live until the FakeV4L2 is destroyed, which puts the system's
// calls back.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kqtest {

struct FakeV4L2Size {
  // Discrete when the step fields are 0 and min equals max; continuous
  // with steps of 1 and Continuous set; otherwise stepwise.
  uint32_t MinWidth, MinHeight, MaxWidth, MaxHeight;
  uint32_t StepWidth = 0, StepHeight = 0;
  bool Continuous = false;
  // Discrete intervals as (numerator, denominator) seconds.
  std::vector<std::pair<uint32_t, uint32_t>> Intervals;
};

struct FakeV4L2Format {
  uint32_t PixelFormat;
  std::vector<FakeV4L2Size> Sizes;
};

// An integer control (a menu when Menu is not empty, its values from Min).
struct FakeV4L2Control {
  uint32_t Id;
  std::string Name;
  int32_t Min, Max, Step, Default;
  std::vector<std::string> Menu = {};
};

struct FakeV4L2Device {
  std::string Path;
  std::string Card;
  uint32_t Capabilities;  // V4L2_CAP_*; device_caps equal these
  std::vector<FakeV4L2Format> Formats;
  bool FailsOpen = false;
  // Frames served while streaming, by pixel format, in turn (the format's
  // list is served round and round); a format without frames never has one
  // ready. Frames of one format are of its current size.
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> Frames = {};
  // Row pitch the device pads raw rows to (0: none).
  uint32_t PadBytesPerLine = 0;
  // Analog inputs by name; the standards (V4L2_STD_*) each input offers, one
  // ENUMSTD entry a bit; a TV tuner (62.5 kHz units, 44-870 MHz) whose
  // signal is strong within 1 MHz of SignalHz.
  std::vector<std::string> Inputs = {};
  uint64_t Standards = 0;
  bool Tuner = false;
  uint64_t SignalHz = 0;
  // Controls in id order; S_CTRL clamps to the range.
  std::vector<FakeV4L2Control> Controls = {};
};

class FakeV4L2 {
 public:
  explicit FakeV4L2(std::vector<FakeV4L2Device> Devices);
  ~FakeV4L2();
  FakeV4L2(const FakeV4L2&) = delete;
  FakeV4L2& operator=(const FakeV4L2&) = delete;
  // Descriptors handed out and not closed.
  int OpenCount() const;
  // The current format of a device (what S_FMT left).
  uint32_t PixelFormat(const std::string& Path) const;
  uint32_t Width(const std::string& Path) const;
  uint32_t Height(const std::string& Path) const;
  // S_FMT calls answered so far, over all devices.
  int SetFormatCalls() const;
  // Frames handed out by DQBUF, over all devices.
  int FramesServed() const;
  // Buffers mapped and not unmapped.
  int MappedBuffers() const;
  // The analog state of a device.
  int32_t Input(const std::string& Path) const;
  uint64_t Standard(const std::string& Path) const;
  uint32_t FrequencyUnits(const std::string& Path) const;
  // A control's value (its default until set).
  int32_t Control(const std::string& Path, uint32_t Id) const;
};

}  // namespace kqtest
