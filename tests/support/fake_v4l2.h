#pragma once

// In-process V4L2 devices for tests: installs a call table that serves the
// ioctls of the devices described here, in place of kernel drivers. The
// devices live until the FakeV4L2 is destroyed, which puts the system's
// calls back.

#include <cstdint>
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

struct FakeV4L2Device {
  std::string Path;
  std::string Card;
  uint32_t Capabilities;  // V4L2_CAP_*; device_caps equal these
  std::vector<FakeV4L2Format> Formats;
  bool FailsOpen = false;
};

class FakeV4L2 {
 public:
  explicit FakeV4L2(std::vector<FakeV4L2Device> Devices);
  ~FakeV4L2();
  FakeV4L2(const FakeV4L2&) = delete;
  FakeV4L2& operator=(const FakeV4L2&) = delete;
  // Descriptors handed out and not closed.
  int OpenCount() const;
};

}  // namespace kqtest
