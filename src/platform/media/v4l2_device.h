#pragma once

// Capture devices over V4L2. Every system call goes through a replaceable
// table, so tests drive this code with an in-process device instead of a
// kernel driver. The table is process-wide; replace it only while no device
// is open.

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/export.h"

namespace media {

struct KQ_API TV4L2Calls {
  int (*Open)(const char* Path, int Flags) = nullptr;
  int (*Close)(int Fd) = nullptr;
  // EINTR is retried by the caller.
  int (*Ioctl)(int Fd, unsigned long Request, void* Arg) = nullptr;
  void* (*Mmap)(void* Addr, size_t Length, int Prot, int Flags, int Fd, off_t Offset) = nullptr;
  int (*Munmap)(void* Addr, size_t Length) = nullptr;
  int (*Poll)(pollfd* Fds, nfds_t Count, int TimeoutMs) = nullptr;
  // The device nodes to look at, in the order devices are listed.
  std::vector<std::string> (*DeviceNodes)() = nullptr;
};

// The system's calls over /dev/video0, /dev/video1, ... in number order.
KQ_INTERNAL TV4L2Calls DefaultV4L2Calls();
KQ_INTERNAL void SetV4L2Calls(const TV4L2Calls& Calls);
KQ_API const TV4L2Calls& V4L2Calls();

struct KQ_API TV4L2DeviceInfo {
  std::string Path;
  std::string Card;  // the driver's name of the device
};

// Nodes that capture video (single-planar), named by their card; nodes that
// cannot be opened or queried are left out.
KQ_API std::vector<TV4L2DeviceInfo> ListV4L2CaptureDevices();

// One frame size of one pixel format. Discrete sizes have equal minimum and
// maximum and steps of 0; stepwise and continuous ranges give their steps.
struct KQ_API TV4L2Format {
  uint32_t PixelFormat = 0;  // V4L2_PIX_FMT_*
  int32_t MinWidth = 0, MinHeight = 0;
  int32_t MaxWidth = 0, MaxHeight = 0;
  int32_t StepWidth = 0, StepHeight = 0;
  // The shortest frame interval the driver offers at the minimum size
  // (seconds = Numerator / Denominator); 0/0 when it names none.
  uint32_t IntervalNumerator = 0, IntervalDenominator = 0;
  // Bits a second at the minimum size and shortest interval; 0 for
  // compressed formats and without an interval.
  int64_t BitRate = 0;
};

// Bits per pixel of an uncompressed pixel format; 0 for compressed or unknown ones.
KQ_API int32_t V4L2BitsPerPixel(uint32_t PixelFormat);

// The capture formats of an open device, in the driver's order: every pixel
// format with each of its frame sizes.
KQ_API std::vector<TV4L2Format> EnumV4L2Formats(int Fd);

// The discrete frame intervals of a pixel format at one size, in the
// driver's order, as (numerator, denominator) seconds; a range gives its
// shortest interval only.
KQ_API std::vector<std::pair<uint32_t, uint32_t>> EnumV4L2Intervals(int Fd, uint32_t PixelFormat,
                                                                    uint32_t Width,
                                                                    uint32_t Height);

// Ioctl through the table, retried while interrupted; the call's answer.
KQ_API int V4L2Ioctl(int Fd, unsigned long Request, void* Arg);

// The video-graph subtypes by name: each name's bit count and the device
// pixel format it stands for (names no device offers keep a code of their
// own first four characters). Unknown codes give "" and 0; an unknown name
// gives the first subtype's code.
KQ_API std::string V4L2SubtypeName(uint32_t Subtype);
KQ_API int32_t V4L2SubtypeBits(uint32_t Subtype);
KQ_API uint32_t V4L2SubtypeOfName(const std::string& Name);

}  // namespace media
