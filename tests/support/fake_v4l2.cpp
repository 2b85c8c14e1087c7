#include "support/fake_v4l2.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/media/v4l2_device.h"

namespace kqtest {

namespace {

struct State {
  std::vector<FakeV4L2Device> devices;
  std::map<int, size_t> open;  // descriptor -> device index
  int next = 1000;
};
State* g_state = nullptr;

const FakeV4L2Device* DeviceOf(int fd) {
  auto it = g_state->open.find(fd);
  return it == g_state->open.end() ? nullptr : &g_state->devices[it->second];
}

const FakeV4L2Format* FormatOf(const FakeV4L2Device& d, uint32_t pixelFormat) {
  for (const FakeV4L2Format& f : d.Formats)
    if (f.PixelFormat == pixelFormat) return &f;
  return nullptr;
}

int Fail(int e) {
  errno = e;
  return -1;
}

int Ioctl(int fd, unsigned long request, void* arg) {
  const FakeV4L2Device* d = DeviceOf(fd);
  if (!d) return Fail(EBADF);
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      *cap = {};
      std::strncpy(reinterpret_cast<char*>(cap->driver), "fake", sizeof(cap->driver));
      // The card field is filled to its end without a terminator when long.
      std::strncpy(reinterpret_cast<char*>(cap->card), d->Card.c_str(), sizeof(cap->card));
      cap->capabilities = d->Capabilities | V4L2_CAP_DEVICE_CAPS;
      cap->device_caps = d->Capabilities;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* desc = static_cast<v4l2_fmtdesc*>(arg);
      if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= d->Formats.size())
        return Fail(EINVAL);
      desc->pixelformat = d->Formats[desc->index].PixelFormat;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      const FakeV4L2Format* f = FormatOf(*d, s->pixel_format);
      if (!f || s->index >= f->Sizes.size()) return Fail(EINVAL);
      const FakeV4L2Size& z = f->Sizes[s->index];
      if (z.StepWidth == 0 && z.StepHeight == 0 && !z.Continuous) {
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {z.MinWidth, z.MinHeight};
      } else {
        // Ranges are the only size of their format.
        if (s->index != 0) return Fail(EINVAL);
        s->type = z.Continuous ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
        s->stepwise = {z.MinWidth,  z.MaxWidth,  z.Continuous ? 1 : z.StepWidth,
                       z.MinHeight, z.MaxHeight, z.Continuous ? 1 : z.StepHeight};
      }
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* iv = static_cast<v4l2_frmivalenum*>(arg);
      const FakeV4L2Format* f = FormatOf(*d, iv->pixel_format);
      if (!f) return Fail(EINVAL);
      for (const FakeV4L2Size& z : f->Sizes) {
        if (iv->width < z.MinWidth || iv->width > z.MaxWidth || iv->height < z.MinHeight ||
            iv->height > z.MaxHeight)
          continue;
        if (iv->index >= z.Intervals.size()) return Fail(EINVAL);
        iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        iv->discrete = {z.Intervals[iv->index].first, z.Intervals[iv->index].second};
        return 0;
      }
      return Fail(EINVAL);
    }
    default:
      return Fail(ENOTTY);
  }
}

}  // namespace

FakeV4L2::FakeV4L2(std::vector<FakeV4L2Device> Devices) {
  g_state = new State{std::move(Devices), {}, 1000};
  media::TV4L2Calls calls;
  calls.Open = [](const char* path, int) {
    for (size_t i = 0; i < g_state->devices.size(); ++i) {
      if (g_state->devices[i].Path != path) continue;
      if (g_state->devices[i].FailsOpen) return Fail(EBUSY);
      const int fd = g_state->next++;
      g_state->open[fd] = i;
      return fd;
    }
    return Fail(ENOENT);
  };
  calls.Close = [](int fd) { return g_state->open.erase(fd) ? 0 : Fail(EBADF); };
  calls.Ioctl = Ioctl;
  calls.Mmap = [](void*, size_t, int, int, int, off_t) -> void* {
    errno = ENODEV;
    return reinterpret_cast<void*>(-1);
  };
  calls.Munmap = [](void*, size_t) { return Fail(EINVAL); };
  calls.Poll = [](pollfd*, nfds_t, int) { return 0; };
  calls.DeviceNodes = [] {
    std::vector<std::string> nodes;
    for (const FakeV4L2Device& d : g_state->devices) nodes.push_back(d.Path);
    return nodes;
  };
  media::SetV4L2Calls(calls);
}

FakeV4L2::~FakeV4L2() {
  media::SetV4L2Calls(media::DefaultV4L2Calls());
  delete g_state;
  g_state = nullptr;
}

int FakeV4L2::OpenCount() const {
  return static_cast<int>(g_state->open.size());
}

}  // namespace kqtest
