#include "platform/media/v4l2_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

namespace media {

namespace {

std::vector<std::string> SystemDeviceNodes() {
  std::vector<std::pair<int, std::string>> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
    int number = 0;
    bool digits = true;
    for (size_t i = 5; i < name.size() && digits; ++i) {
      digits = name[i] >= '0' && name[i] <= '9';
      if (digits && number < 100000) number = number * 10 + (name[i] - '0');
    }
    if (digits) found.emplace_back(number, entry.path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> nodes;
  for (auto& f : found) nodes.push_back(std::move(f.second));
  return nodes;
}

TV4L2Calls& Calls() {
  static TV4L2Calls calls = DefaultV4L2Calls();
  return calls;
}

// A name from a fixed-size, possibly unterminated driver field.
std::string FieldText(const uint8_t* field, size_t size) {
  const void* end = std::memchr(field, 0, size);
  return std::string(reinterpret_cast<const char*>(field),
                     end ? static_cast<const uint8_t*>(end) - field : size);
}

// The shortest interval offered at a size; false when the driver names none.
bool ShortestInterval(int fd, uint32_t pixelFormat, uint32_t w, uint32_t h, v4l2_fract& best) {
  bool any = false;
  for (const auto& [num, den] : EnumV4L2Intervals(fd, pixelFormat, w, h)) {
    // num/den < best  <=>  num * best.den < best.num * den (64-bit products).
    if (!any || uint64_t(num) * best.denominator < uint64_t(best.numerator) * den)
      best = {num, den};
    any = true;
  }
  return any;
}

TV4L2Format MakeFormat(int fd, uint32_t pixelFormat, uint32_t minW, uint32_t minH, uint32_t maxW,
                       uint32_t maxH, uint32_t stepW, uint32_t stepH) {
  auto clamp = [](uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)); };
  TV4L2Format f;
  f.PixelFormat = pixelFormat;
  f.MinWidth = clamp(minW);
  f.MinHeight = clamp(minH);
  f.MaxWidth = clamp(maxW);
  f.MaxHeight = clamp(maxH);
  f.StepWidth = clamp(stepW);
  f.StepHeight = clamp(stepH);
  v4l2_fract best{};
  if (ShortestInterval(fd, pixelFormat, minW, minH, best)) {
    f.IntervalNumerator = best.numerator;
    f.IntervalDenominator = best.denominator;
    // bits x w x h x frames a second, in 64 bits; saturated rather than wrapped.
    const long double rate = static_cast<long double>(V4L2BitsPerPixel(pixelFormat)) * minW * minH *
                             best.denominator / best.numerator;
    f.BitRate =
        rate >= static_cast<long double>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(rate);
  }
  return f;
}

}  // namespace

TV4L2Calls DefaultV4L2Calls() {
  TV4L2Calls c;
  c.Open = [](const char* path, int flags) { return ::open(path, flags); };
  c.Close = [](int fd) { return ::close(fd); };
  c.Ioctl = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
  c.Mmap = [](void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return ::mmap(addr, length, prot, flags, fd, offset);
  };
  c.Munmap = [](void* addr, size_t length) { return ::munmap(addr, length); };
  c.Poll = [](pollfd* fds, nfds_t count, int timeout) { return ::poll(fds, count, timeout); };
  c.DeviceNodes = SystemDeviceNodes;
  return c;
}

void SetV4L2Calls(const TV4L2Calls& NewCalls) {
  Calls() = NewCalls;
}

const TV4L2Calls& V4L2Calls() {
  return Calls();
}

int V4L2Ioctl(int Fd, unsigned long Request, void* Arg) {
  int r;
  do {
    r = V4L2Calls().Ioctl(Fd, Request, Arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

std::vector<TV4L2DeviceInfo> ListV4L2CaptureDevices() {
  std::vector<TV4L2DeviceInfo> devices;
  const TV4L2Calls& calls = V4L2Calls();
  for (const std::string& path : calls.DeviceNodes()) {
    const int fd = calls.Open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (V4L2Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // A node of a multi-node driver says what it does itself in device_caps.
      const uint32_t caps =
          (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if (caps & V4L2_CAP_VIDEO_CAPTURE)
        devices.push_back({path, FieldText(cap.card, sizeof(cap.card))});
    }
    calls.Close(fd);
  }
  return devices;
}

int32_t V4L2BitsPerPixel(uint32_t PixelFormat) {
  switch (PixelFormat) {
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_RGB332:
      return 8;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_YUV411P:
    case V4L2_PIX_FMT_Y41P:
      return 12;
    case V4L2_PIX_FMT_YVU410:
    case V4L2_PIX_FMT_YUV410:
      return 9;
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_VYUY:
    case V4L2_PIX_FMT_YUV422P:
    case V4L2_PIX_FMT_RGB565:
    case V4L2_PIX_FMT_RGB555:
    case V4L2_PIX_FMT_ARGB555:
    case V4L2_PIX_FMT_ARGB444:
    case V4L2_PIX_FMT_NV16:
      return 16;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      return 24;
    case V4L2_PIX_FMT_RGB32:
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ARGB32:
    case V4L2_PIX_FMT_XRGB32:
    case V4L2_PIX_FMT_YUV32:
      return 32;
    default:
      return 0;
  }
}

std::vector<TV4L2Format> EnumV4L2Formats(int Fd) {
  std::vector<TV4L2Format> formats;
  for (uint32_t i = 0; i < 256; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (V4L2Ioctl(Fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
    for (uint32_t k = 0; k < 1024; ++k) {
      v4l2_frmsizeenum size{};
      size.index = k;
      size.pixel_format = desc.pixelformat;
      if (V4L2Ioctl(Fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        formats.push_back(MakeFormat(Fd, desc.pixelformat, size.discrete.width,
                                     size.discrete.height, size.discrete.width,
                                     size.discrete.height, 0, 0));
        continue;
      }
      // A stepwise or continuous range is one entry and ends the list.
      const v4l2_frmsize_stepwise& s = size.stepwise;
      const bool continuous = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
      formats.push_back(MakeFormat(Fd, desc.pixelformat, s.min_width, s.min_height, s.max_width,
                                   s.max_height, continuous ? 1 : s.step_width,
                                   continuous ? 1 : s.step_height));
      break;
    }
  }
  return formats;
}

std::vector<std::pair<uint32_t, uint32_t>> EnumV4L2Intervals(int Fd, uint32_t PixelFormat,
                                                             uint32_t Width, uint32_t Height) {
  std::vector<std::pair<uint32_t, uint32_t>> intervals;
  // Bounded: a driver that never ends the list is not followed forever.
  for (uint32_t i = 0; i < 1024; ++i) {
    v4l2_frmivalenum iv{};
    iv.index = i;
    iv.pixel_format = PixelFormat;
    iv.width = Width;
    iv.height = Height;
    if (V4L2Ioctl(Fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) != 0) break;
    // Stepwise and continuous ranges name their shortest interval first.
    const v4l2_fract f = iv.type == V4L2_FRMIVAL_TYPE_DISCRETE ? iv.discrete : iv.stepwise.min;
    if (f.numerator != 0 && f.denominator != 0) intervals.emplace_back(f.numerator, f.denominator);
    if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
  return intervals;
}

// ---------------------------------------------------------------- subtypes

namespace {

// The names are held in the rows (no pointers for the loader to relocate at
// each start).
struct TSubtypeRow {
  char Name[9];
  int32_t Bits;
  uint32_t PixelFormat;  // the device's code; 0 where no device format has this layout
  bool Alias;            // another row names this code
};

// Searched in this order. Rows without a device format keep a code of their
// own name's first four characters, which no device offers.
constexpr TSubtypeRow kSubtypes[] = {
    {"CLPL", 12, 0, false},
    {"YUYV", 16, V4L2_PIX_FMT_YUYV, true},
    {"IYUV", 12, V4L2_PIX_FMT_YUV420, false},
    {"YVU9", 9, V4L2_PIX_FMT_YVU410, false},
    {"Y411", 12, 0, false},
    {"Y41P", 12, V4L2_PIX_FMT_Y41P, false},
    {"YUY2", 16, V4L2_PIX_FMT_YUYV, false},
    {"YVYU", 16, V4L2_PIX_FMT_YVYU, false},
    {"UYVY", 16, V4L2_PIX_FMT_UYVY, false},
    {"Y211", 8, 0, false},
    {"YV12", 12, V4L2_PIX_FMT_YVU420, false},
    {"CLJR", 8, 0, false},
    {"IF09", 9, 0, false},
    {"CPLA", 0, 0, false},
    {"MJPG", 0, V4L2_PIX_FMT_MJPEG, false},
    {"TVMJ", 0, 0, false},
    {"WAKE", 0, 0, false},
    {"CFCC", 0, 0, false},
    {"IJPG", 0, 0, false},
    {"Plum", 0, 0, false},
    {"DVCS", 0, 0, false},
    {"DVSD", 0, V4L2_PIX_FMT_DV, false},
    {"MDVF", 0, 0, false},
    {"RGB1", 1, 0, false},
    {"RGB4", 4, 0, false},
    {"RGB8", 8, 0, false},
    {"RGB565", 16, V4L2_PIX_FMT_RGB565, false},
    {"RGB555", 16, V4L2_PIX_FMT_RGB555, false},
    {"RGB24", 24, V4L2_PIX_FMT_BGR24, false},
    {"RGB32", 32, V4L2_PIX_FMT_BGR32, false},
    {"ARGB1555", 16, V4L2_PIX_FMT_ARGB555, false},
    {"ARGB4444", 16, V4L2_PIX_FMT_ARGB444, false},
    {"ARGB32", 32, V4L2_PIX_FMT_ABGR32, false},
    {"AYUV", 32, V4L2_PIX_FMT_AYUV32, false},
    {"AI44", 0, 0, false},
    {"IA44", 0, 0, false},
};

uint32_t CodeOf(const TSubtypeRow& r) {
  if (r.PixelFormat != 0) return r.PixelFormat;
  const char* n = r.Name;
  return v4l2_fourcc(n[0], n[1], n[2], n[3]);
}

const TSubtypeRow* RowOf(uint32_t Subtype) {
  // Devices name 32-bit BGR either way.
  if (Subtype == V4L2_PIX_FMT_XBGR32) Subtype = V4L2_PIX_FMT_BGR32;
  for (const TSubtypeRow& r : kSubtypes)
    if (!r.Alias && CodeOf(r) == Subtype) return &r;
  return nullptr;
}

}  // namespace

std::string V4L2SubtypeName(uint32_t Subtype) {
  const TSubtypeRow* r = RowOf(Subtype);
  return r ? r->Name : "";
}

int32_t V4L2SubtypeBits(uint32_t Subtype) {
  const TSubtypeRow* r = RowOf(Subtype);
  return r ? r->Bits : 0;
}

uint32_t V4L2SubtypeOfName(const std::string& Name) {
  for (const TSubtypeRow& r : kSubtypes)
    if (Name == r.Name) return CodeOf(r);
  return CodeOf(kSubtypes[0]);
}

}  // namespace media
