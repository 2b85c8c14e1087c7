#include "platform/media/v4l2_controls.h"

#include <linux/videodev2.h>

#include <cstring>

#include "platform/media/v4l2_device.h"

namespace media {

namespace {

constexpr uint32_t kMaxControls = 256;
// Menus longer than this are not offered item by item.
constexpr int64_t kMaxMenuItems = 64;

std::string Name(const uint8_t* field, size_t size) {
  const void* end = std::memchr(field, 0, size);
  return std::string(reinterpret_cast<const char*>(field),
                     end ? static_cast<const uint8_t*>(end) - field : size);
}

}  // namespace

std::vector<TV4L2Control> V4L2Controls(int Fd) {
  std::vector<TV4L2Control> controls;
  uint32_t id = V4L2_CTRL_FLAG_NEXT_CTRL;
  for (uint32_t n = 0; n < kMaxControls; ++n) {
    v4l2_queryctrl q{};
    q.id = id;
    if (V4L2Ioctl(Fd, VIDIOC_QUERYCTRL, &q) != 0) break;
    // A driver that ignores the flag would answer the same control forever.
    if ((q.id & ~V4L2_CTRL_FLAG_NEXT_CTRL) <= (id & ~V4L2_CTRL_FLAG_NEXT_CTRL) &&
        id != V4L2_CTRL_FLAG_NEXT_CTRL)
      break;
    id = q.id | V4L2_CTRL_FLAG_NEXT_CTRL;
    if (q.flags & V4L2_CTRL_FLAG_DISABLED) continue;
    if (q.type != V4L2_CTRL_TYPE_INTEGER && q.type != V4L2_CTRL_TYPE_BOOLEAN &&
        q.type != V4L2_CTRL_TYPE_MENU)
      continue;
    if (q.minimum > q.maximum) continue;
    TV4L2Control c;
    c.Id = q.id;
    c.Name = Name(q.name, sizeof(q.name));
    c.Boolean = q.type == V4L2_CTRL_TYPE_BOOLEAN;
    c.Min = q.minimum;
    c.Max = q.maximum;
    c.Step = q.step > 0 ? q.step : 1;
    c.Default = q.default_value;
    c.ReadOnly = (q.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED)) != 0;
    if (q.type == V4L2_CTRL_TYPE_MENU && int64_t(q.maximum) - q.minimum < kMaxMenuItems) {
      for (int64_t i = q.minimum; i <= q.maximum; ++i) {
        v4l2_querymenu m{};
        m.id = q.id;
        m.index = static_cast<uint32_t>(i);
        // Drivers may skip entries: those stay empty.
        c.Menu.push_back(V4L2Ioctl(Fd, VIDIOC_QUERYMENU, &m) == 0 ? Name(m.name, sizeof(m.name))
                                                                  : std::string());
      }
    }
    controls.push_back(std::move(c));
  }
  return controls;
}

bool V4L2GetControl(int Fd, uint32_t Id, int32_t& Value) {
  v4l2_control c{};
  c.id = Id;
  if (V4L2Ioctl(Fd, VIDIOC_G_CTRL, &c) != 0) return false;
  Value = c.value;
  return true;
}

bool V4L2SetControl(int Fd, uint32_t Id, int32_t Value) {
  v4l2_control c{};
  c.id = Id;
  c.value = Value;
  return V4L2Ioctl(Fd, VIDIOC_S_CTRL, &c) == 0;
}

}  // namespace media
