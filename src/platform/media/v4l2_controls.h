#pragma once

// The controls of a V4L2 device (brightness, contrast, exposure...): what a
// device's property pages show and change. Calls go through the table of
// v4l2_device.h on an open descriptor; the driver's answers are checked.

#include <cstdint>
#include <string>
#include <vector>

namespace media {

struct TV4L2Control {
  uint32_t Id = 0;
  std::string Name;
  bool Boolean = false;
  // Menu entries by value from Min; empty for integer and boolean controls.
  std::vector<std::string> Menu;
  int32_t Min = 0, Max = 0, Step = 1, Default = 0;
  bool ReadOnly = false;
};

// Integer, boolean and menu controls in the driver's order (at most 256);
// disabled ones and those of other types are left out.
std::vector<TV4L2Control> V4L2Controls(int Fd);
bool V4L2GetControl(int Fd, uint32_t Id, int32_t& Value);
bool V4L2SetControl(int Fd, uint32_t Id, int32_t Value);

}  // namespace media
