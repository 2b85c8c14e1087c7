#include "platform/media/v4l2_capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/media/media_type.h"
#include "platform/media/v4l2_device.h"

namespace media {

namespace {

// Drivers hand out a few buffers; more than this is not a sane answer.
constexpr uint32_t kMaxBuffers = 32;

}  // namespace

TV4L2Capture::~TV4L2Capture() {
  Close();
}

bool TV4L2Capture::Open(const std::string& Path) {
  Close();
  fd_ = V4L2Calls().Open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return fd_ >= 0;
}

void TV4L2Capture::Close() {
  if (fd_ < 0) return;
  StopStreaming();
  V4L2Calls().Close(fd_);
  fd_ = -1;
}

bool TV4L2Capture::GetFormat(TV4L2PixFormat& Format) {
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (fd_ < 0 || V4L2Ioctl(fd_, VIDIOC_G_FMT, &f) != 0) return false;
  Format.PixelFormat = f.fmt.pix.pixelformat;
  Format.Width = f.fmt.pix.width;
  Format.Height = f.fmt.pix.height;
  Format.BytesPerLine = f.fmt.pix.bytesperline;
  Format.SizeImage = f.fmt.pix.sizeimage;
  return true;
}

bool TV4L2Capture::SetFormat(uint32_t PixelFormat, uint32_t Width, uint32_t Height) {
  if (fd_ < 0 || streaming_) return false;
  v4l2_format previous{};
  previous.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  const bool havePrevious = V4L2Ioctl(fd_, VIDIOC_G_FMT, &previous) == 0;
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = PixelFormat;
  f.fmt.pix.width = Width;
  f.fmt.pix.height = Height;
  f.fmt.pix.field = V4L2_FIELD_ANY;
  if (V4L2Ioctl(fd_, VIDIOC_S_FMT, &f) != 0) return false;
  if (f.fmt.pix.pixelformat == PixelFormat && f.fmt.pix.width == Width &&
      f.fmt.pix.height == Height)
    return true;
  // The driver settled on something else: what was set before stays.
  if (havePrevious) V4L2Ioctl(fd_, VIDIOC_S_FMT, &previous);
  return false;
}

bool TV4L2Capture::SetFrameInterval(uint32_t Numerator, uint32_t Denominator) {
  if (fd_ < 0 || Numerator == 0 || Denominator == 0) return false;
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (V4L2Ioctl(fd_, VIDIOC_G_PARM, &p) != 0 ||
      !(p.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
    return false;
  p.parm.capture.timeperframe = {Numerator, Denominator};
  return V4L2Ioctl(fd_, VIDIOC_S_PARM, &p) == 0;
}

bool TV4L2Capture::StartStreaming(uint32_t BufferCount) {
  if (fd_ < 0) return false;
  if (streaming_) return true;
  v4l2_requestbuffers req{};
  req.count = std::clamp<uint32_t>(BufferCount, 1, kMaxBuffers);
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (V4L2Ioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0 || req.count > kMaxBuffers)
    return false;
  bool ok = true;
  for (uint32_t i = 0; ok && i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    ok = V4L2Ioctl(fd_, VIDIOC_QUERYBUF, &b) == 0 && b.length > 0;
    if (!ok) break;
    void* p = V4L2Calls().Mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                               static_cast<off_t>(b.m.offset));
    ok = p != MAP_FAILED;
    if (ok) buffers_.push_back({p, b.length});
  }
  for (uint32_t i = 0; ok && i < buffers_.size(); ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    ok = V4L2Ioctl(fd_, VIDIOC_QBUF, &b) == 0;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ok) ok = V4L2Ioctl(fd_, VIDIOC_STREAMON, &type) == 0;
  if (!ok) {
    UnmapBuffers();
    return false;
  }
  streaming_ = true;
  return true;
}

void TV4L2Capture::UnmapBuffers() {
  for (const Buffer& b : buffers_) V4L2Calls().Munmap(b.start, b.length);
  buffers_.clear();
  if (fd_ < 0) return;
  v4l2_requestbuffers req{};
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  V4L2Ioctl(fd_, VIDIOC_REQBUFS, &req);
}

void TV4L2Capture::StopStreaming() {
  if (!streaming_) return;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  V4L2Ioctl(fd_, VIDIOC_STREAMOFF, &type);
  UnmapBuffers();
  streaming_ = false;
}

TV4L2Read TV4L2Capture::ReadFrame(int TimeoutMs, std::vector<uint8_t>& Bytes, int64_t& TimeStamp) {
  if (!streaming_) return TV4L2Read::Error;
  pollfd p{fd_, POLLIN, 0};
  const int r = V4L2Calls().Poll(&p, 1, TimeoutMs);
  if (r == 0 || (r < 0 && errno == EINTR)) return TV4L2Read::Timeout;
  if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) return TV4L2Read::Error;
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  if (V4L2Ioctl(fd_, VIDIOC_DQBUF, &b) != 0)
    return errno == EAGAIN ? TV4L2Read::Timeout : TV4L2Read::Error;
  // The driver's answer is checked against the buffers it gave us.
  if (b.index >= buffers_.size()) return TV4L2Read::Error;
  const Buffer& buf = buffers_[b.index];
  const size_t used = std::min<size_t>(b.bytesused, buf.length);
  Bytes.assign(static_cast<const uint8_t*>(buf.start),
               static_cast<const uint8_t*>(buf.start) + used);
  TimeStamp = int64_t(b.timestamp.tv_sec) * 10000000 + int64_t(b.timestamp.tv_usec) * 10;
  const bool error = (b.flags & V4L2_BUF_FLAG_ERROR) != 0;
  if (V4L2Ioctl(fd_, VIDIOC_QBUF, &b) != 0) return TV4L2Read::Error;
  // A frame the driver marks as damaged is not handed on.
  return error ? TV4L2Read::Timeout : TV4L2Read::Frame;
}

uint32_t V4L2SubtypeCode(uint32_t PixelFormat) {
  switch (PixelFormat) {
    case V4L2_PIX_FMT_YUYV:
      return FourCC('Y', 'U', 'Y', '2');
    case V4L2_PIX_FMT_YUV420:
      return FourCC('I', '4', '2', '0');
    case V4L2_PIX_FMT_BGR24:
      return kCodeRGB24;
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
      return kCodeRGB32;
    case V4L2_PIX_FMT_JPEG:
      return FourCC('M', 'J', 'P', 'G');
    default:
      return PixelFormat;
  }
}

}  // namespace media
