/*
 * Simulates video capture devices inside the test process: replacement open, close, ioctl, mmap,
 * munmap and poll calls work on plain memory instead of a kernel driver. The constructor stores
 * the device descriptions with one mutable record each, then installs the calls; the destructor
 * restores the defaults and frees the state. A capture opens a device, sets a format, requests,
 * maps and queues buffers, starts streaming, then polls and dequeues, and each dequeue copies the
 * next prepared frame into a queued buffer. The ioctls and the inspection methods lock one shared
 * global state, so a test can look at a device while another thread reads from it.
 */
#include "support/fake_v4l2.h"

#include <linux/videodev2.h>

#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/media/v4l2_device.h"

namespace kqtest {

namespace {

// What changes on a device while it is used, kept apart from its fixed description. It belongs to
// the device and not to a descriptor, so two opens of one path share format, buffers and
// streaming.
struct Live {
  uint32_t pixelFormat = 0, width = 0, height = 0;
  v4l2_fract interval{1, 30};
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<bool> queued;
  // Mappings handed out and not yet returned. While it is above 0 the buffers must not be
  // reallocated, because callers hold pointers into them.
  int mapped = 0;
  bool streaming = false;
  size_t nextFrame = 0;
  // Grows with each frame served and is not reset by a new format or a stream stop, so time stamps
  // keep rising across restarts as long as the interval stays the same.
  uint32_t sequence = 0;
  std::chrono::steady_clock::time_point lastServed;
  int32_t input = 0;
  uint64_t standard = 0;
  uint32_t frequency = 0;  // 62.5 kHz units
  // Holds a control only once it has been read or written through an ioctl; until then its value
  // is the default in the description.
  std::map<uint32_t, int32_t> controls;
};

// devices and live run in parallel: index i in one belongs to index i in the other, and open maps
// a descriptor to that index.
struct State {
  std::vector<FakeV4L2Device> devices;
  std::vector<Live> live;
  std::map<int, size_t> open;  // descriptor -> device index
  // Descriptors count up and are not reused, so one that was closed stays unknown and gets EBADF.
  // They mean nothing to the kernel.
  int next = 1000;
  int setFormatCalls = 0, framesServed = 0;
  std::recursive_mutex mu;  // the reader's thread and the test's call in
};
State* g_state = nullptr;

// Null for a descriptor that is not open. The pointer stays good while the state lives, as the
// device list is not changed after construction.
const FakeV4L2Device* DeviceOf(int fd) {
  auto it = g_state->open.find(fd);
  return it == g_state->open.end() ? nullptr : &g_state->devices[it->second];
}

// Throws for an unknown descriptor, so callers check DeviceOf first, under the same lock.
Live& LiveOf(int fd) {
  return g_state->live[g_state->open.at(fd)];
}

// Average bits over all planes: 4:2:0 formats have 8 bits of luma a pixel and a quarter as many
// samples for each of two chroma planes, which makes 12.
uint32_t BitsPerPixel(uint32_t f) {
  switch (f) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
      return 16;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
      return 12;
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
      return 24;
    case V4L2_PIX_FMT_BGR32:
      return 32;
    default:
      return 0;  // compressed
  }
}

void FillPix(const FakeV4L2Device& d, const Live& l, v4l2_pix_format& p) {
  p.pixelformat = l.pixelFormat;
  p.width = l.width;
  p.height = l.height;
  p.field = V4L2_FIELD_NONE;
  const uint32_t bits = BitsPerPixel(l.pixelFormat);
  const bool planar = l.pixelFormat == V4L2_PIX_FMT_NV12 || l.pixelFormat == V4L2_PIX_FMT_YUV420;
  // For planar formats the pitch is that of the luma rows. Without padding, 640x480 gives 1280
  // bytes a row and 614400 in all for YUYV, but 640 and 460800 for NV12, whose chroma adds half
  // the luma size. Compressed formats have no pitch and get two bytes a pixel as room for a frame.
  p.bytesperline = bits == 0 ? 0 : (planar ? l.width : l.width * bits / 8) + d.PadBytesPerLine;
  p.sizeimage = bits == 0
                    ? l.width * l.height * 2
                    : (planar ? p.bytesperline * l.height * 3 / 2 : p.bytesperline * l.height);
}

// What the driver settles on for a request: the format when listed (else the
// first), the nearest listed size.
void Adjust(const FakeV4L2Device& d, uint32_t& pixelFormat, uint32_t& w, uint32_t& h) {
  const FakeV4L2Format* f = nullptr;
  for (const FakeV4L2Format& x : d.Formats)
    if (x.PixelFormat == pixelFormat) f = &x;
  // Throws when the device lists no formats at all.
  if (!f) f = &d.Formats.at(0);
  pixelFormat = f->PixelFormat;
  uint64_t best = UINT64_MAX;
  uint32_t bw = w, bh = h;
  // Distance is the change in width plus the change in height. A request for 700x500 against
  // 640x480 and 1280x720 scores 80 and 800, so 640x480 wins; on a tie the earlier size stays. With
  // no sizes listed the request passes unchanged.
  for (const FakeV4L2Size& z : f->Sizes) {
    const uint32_t cw = std::clamp(w, z.MinWidth, z.MaxWidth);
    const uint32_t ch = std::clamp(h, z.MinHeight, z.MaxHeight);
    // The larger value always comes first in the subtraction, since the unsigned difference would
    // wrap otherwise.
    const uint64_t dist = uint64_t(cw > w ? cw - w : w - cw) + (ch > h ? ch - h : h - ch);
    if (dist < best) {
      best = dist;
      bw = cw;
      bh = ch;
    }
  }
  w = bw;
  h = bh;
}

// Poll and DQBUF both ask this, so a descriptor reported readable can be dequeued if nothing
// changes in between. The first frame of a device comes without a wait; at an interval of 1/30 the
// later ones are at least 33333 microseconds apart.
bool FrameReady(const FakeV4L2Device& d, const Live& l) {
  if (!l.streaming) return false;
  auto it = d.Frames.find(l.pixelFormat);
  if (it == d.Frames.end() || it->second.empty()) return false;
  // Frames come at the device's interval, as a sensor delivers them.
  if (l.sequence > 0 && l.interval.denominator > 0 &&
      std::chrono::steady_clock::now() - l.lastServed <
          std::chrono::microseconds(int64_t(1000000) * l.interval.numerator /
                                    l.interval.denominator))
    return false;
  // A frame needs a buffer to land in: when the caller holds them all, nothing is ready until one
  // is queued again.
  return std::find(l.queued.begin(), l.queued.end(), true) != l.queued.end();
}

// Unlike Adjust this does not fall back to another format: an unlisted one gives null, which the
// enumerations answer with EINVAL.
const FakeV4L2Format* FormatOf(const FakeV4L2Device& d, uint32_t pixelFormat) {
  for (const FakeV4L2Format& f : d.Formats)
    if (f.PixelFormat == pixelFormat) return &f;
  return nullptr;
}

int Fail(int e) {
  errno = e;
  return -1;
}

// Follows the system call's convention: 0 on success, or -1 with errno set. The lock is held for
// the whole request, so format, buffers and streaming change together as seen from other threads.
int Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard lock(g_state->mu);
  const FakeV4L2Device* d = DeviceOf(fd);
  if (!d) return Fail(EBADF);
  Live& l = LiveOf(fd);
  switch (request) {
    case VIDIOC_G_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
      FillPix(*d, l, f->fmt.pix);
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
      // Existing buffers were sized for the current format, so it can't change until they are
      // released. Refused calls are not counted.
      if (l.streaming || !l.buffers.empty()) return Fail(EBUSY);
      ++g_state->setFormatCalls;
      uint32_t pf = f->fmt.pix.pixelformat, w = f->fmt.pix.width, h = f->fmt.pix.height;
      Adjust(*d, pf, w, h);
      l.pixelFormat = pf;
      l.width = w;
      l.height = h;
      // Each format has its own frame list, so serving starts again at its first frame.
      l.nextFrame = 0;
      FillPix(*d, l, f->fmt.pix);
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
      // The requested interval is stored as given, without a comparison with the listed ones, and
      // from then on paces FrameReady and the time stamps.
      if (request == VIDIOC_S_PARM) l.interval = p->parm.capture.timeperframe;
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe = l.interval;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      // Reallocating would free memory that Mmap has handed out, so the caller must unmap first. A
      // count of 0 drops the buffers, after which S_FMT is accepted again.
      if (r->memory != V4L2_MEMORY_MMAP || l.streaming || l.mapped > 0) return Fail(EBUSY);
      v4l2_pix_format p{};
      FillPix(*d, l, p);
      // At most 4 buffers are granted; the caller has to read the count back.
      r->count = std::min<uint32_t>(r->count, 4);
      l.buffers.assign(r->count, std::vector<uint8_t>(p.sizeimage));
      l.queued.assign(r->count, false);
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= l.buffers.size()) return Fail(EINVAL);
      if (request == VIDIOC_QBUF) {
        l.queued[b->index] = true;
        return 0;
      }
      b->length = static_cast<uint32_t>(l.buffers[b->index].size());
      // The offset only names the buffer for Mmap, which divides it again: buffer 2 gets 0x200000.
      // It is no position in memory, so buffers longer than the spacing do not collide.
      b->m.offset = b->index * 0x100000;
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      // DQBUF does not wait: without a ready frame it fails at once, and waiting is left to Poll.
      if (!FrameReady(*d, l)) return Fail(EAGAIN);
      const auto& frames = d->Frames.at(l.pixelFormat);
      // Takes the queued buffer with the lowest index, whatever order they were queued in.
      const size_t i = std::find(l.queued.begin(), l.queued.end(), true) - l.queued.begin();
      l.queued[i] = false;
      // With three frames listed the order is 0, 1, 2, 0 and so on.
      const std::vector<uint8_t>& frame = frames[l.nextFrame++ % frames.size()];
      std::vector<uint8_t>& buf = l.buffers[i];
      // A frame longer than the buffer is cut. After a shorter one the rest of the buffer keeps
      // its old bytes, so bytesused tells how much is valid.
      const size_t n = std::min(frame.size(), buf.size());
      std::copy(frame.begin(), frame.begin() + n, buf.begin());
      *b = {};
      b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b->memory = V4L2_MEMORY_MMAP;
      b->index = static_cast<uint32_t>(i);
      b->bytesused = static_cast<uint32_t>(n);
      b->length = static_cast<uint32_t>(buf.size());
      b->sequence = l.sequence;
      l.lastServed = std::chrono::steady_clock::now();
      // Time stamps advance by the frame interval from 1 s.
      const uint64_t us = 1000000 + uint64_t(l.sequence++) * 1000000 * l.interval.numerator /
                                        std::max<uint32_t>(l.interval.denominator, 1);
      // At an interval of 1/30, sequence 3 gives 1100000 microseconds, split into 1 s and 100000
      // us.
      b->timestamp.tv_sec = static_cast<time_t>(us / 1000000);
      b->timestamp.tv_usec = static_cast<suseconds_t>(us % 1000000);
      ++g_state->framesServed;
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto* in = static_cast<v4l2_input*>(arg);
      if (in->index >= d->Inputs.size()) return Fail(EINVAL);
      // The structure carries both the question and the answer, so the index is saved before it is
      // cleared.
      const uint32_t index = in->index;
      *in = {};
      in->index = index;
      std::strncpy(reinterpret_cast<char*>(in->name), d->Inputs[index].c_str(), sizeof(in->name));
      // Only the first input of a device with a tuner is reported as the tuner.
      in->type = d->Tuner && index == 0 ? V4L2_INPUT_TYPE_TUNER : V4L2_INPUT_TYPE_CAMERA;
      in->std = d->Standards;
      return 0;
    }
    case VIDIOC_G_INPUT:
    case VIDIOC_S_INPUT: {
      if (d->Inputs.empty()) return Fail(ENOTTY);
      auto* i = static_cast<int*>(arg);
      if (request == VIDIOC_G_INPUT) {
        *i = l.input;
        return 0;
      }
      if (*i < 0 || static_cast<size_t>(*i) >= d->Inputs.size()) return Fail(EINVAL);
      l.input = *i;
      return 0;
    }
    case VIDIOC_ENUMSTD: {
      auto* st = static_cast<v4l2_standard*>(arg);
      uint32_t n = 0;
      // Walks the bits from the lowest and counts those set. With Standards 0b1010, index 0 gives
      // 0b0010, index 1 gives 0b1000, and index 2 ends the enumeration with EINVAL.
      for (int b = 0; b < 64; ++b) {
        const uint64_t bit = uint64_t(1) << b;
        if (!(d->Standards & bit)) continue;
        if (n++ == st->index) {
          st->id = bit;
          return 0;
        }
      }
      return Fail(EINVAL);
    }
    case VIDIOC_G_STD:
    case VIDIOC_S_STD: {
      if (d->Standards == 0) return Fail(ENODATA);
      auto* id = static_cast<v4l2_std_id*>(arg);
      if (request == VIDIOC_G_STD) {
        *id = l.standard;
        return 0;
      }
      // 0 leaves the device without a standard.
      if (*id != 0 && (*id & d->Standards) == 0) return Fail(EINVAL);
      // Only the offered bits are kept: asking for 0b0110 where 0b1010 is offered stores 0b0010.
      l.standard = *id & d->Standards;
      return 0;
    }
    case VIDIOC_G_TUNER: {
      auto* t = static_cast<v4l2_tuner*>(arg);
      if (!d->Tuner || t->index != 0) return Fail(EINVAL);
      t->type = V4L2_TUNER_ANALOG_TV;
      t->capability = V4L2_TUNER_CAP_NORM;
      t->rangelow = 44 * 16;  // MHz x 16: 62.5 kHz units
      t->rangehigh = 870 * 16;
      // Sixteen units make 1 MHz, so 1600 units are 100 MHz. The product is taken in 64 bits
      // because higher channels in hertz come close to the 32-bit limit or would soon pass it.
      const uint64_t hz = uint64_t(l.frequency) * 62500;
      t->signal =
          d->SignalHz != 0 && (hz > d->SignalHz ? hz - d->SignalHz : d->SignalHz - hz) < 1000000
              ? 65535
              : 0;
      return 0;
    }
    case VIDIOC_G_FREQUENCY:
    case VIDIOC_S_FREQUENCY: {
      auto* f = static_cast<v4l2_frequency*>(arg);
      if (!d->Tuner || f->tuner != 0) return Fail(EINVAL);
      if (request == VIDIOC_G_FREQUENCY) {
        f->type = V4L2_TUNER_ANALOG_TV;
        f->frequency = l.frequency;
        return 0;
      }
      // A frequency outside the tuner's range is moved to its nearest end and not refused, so
      // G_FREQUENCY may return another value than was set.
      l.frequency = std::clamp<uint32_t>(f->frequency, 44 * 16, 870 * 16);
      return 0;
    }
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(arg);
      const bool next = (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
      const uint32_t id = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
      for (const FakeV4L2Control& c : d->Controls) {
        // With the flag the first control above the given id answers, otherwise only an exact
        // match. For ids 5 and 9, next after 5 is 9 and next after 9 fails, which ends the walk;
        // this relies on ascending order.
        if (next ? c.Id <= id : c.Id != id) continue;
        *q = {};
        q->id = c.Id;
        q->type = c.Menu.empty() ? V4L2_CTRL_TYPE_INTEGER : V4L2_CTRL_TYPE_MENU;
        std::strncpy(reinterpret_cast<char*>(q->name), c.Name.c_str(), sizeof(q->name) - 1);
        q->minimum = c.Min;
        q->maximum = c.Max;
        q->step = c.Menu.empty() ? c.Step : 1;
        q->default_value = c.Default;
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_QUERYMENU: {
      auto* m = static_cast<v4l2_querymenu*>(arg);
      for (const FakeV4L2Control& c : d->Controls) {
        if (c.Id != m->id) continue;
        // Menu indexes are control values and start at Min: with Min 1 and three entries, 1 to 3
        // select entries 0 to 2. The signed 64-bit difference makes an index below Min negative,
        // so it is caught.
        const int64_t i = int64_t(m->index) - c.Min;
        if (i < 0 || i >= int64_t(c.Menu.size())) return Fail(EINVAL);
        std::strncpy(reinterpret_cast<char*>(m->name), c.Menu[i].c_str(), sizeof(m->name) - 1);
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
      auto* v = static_cast<v4l2_control*>(arg);
      for (const FakeV4L2Control& c : d->Controls) {
        if (c.Id != v->id) continue;
        // The first access puts the default in place; later ones find the stored value.
        auto it = l.controls.try_emplace(c.Id, c.Default).first;
        if (request == VIDIOC_G_CTRL)
          v->value = it->second;
        else
          it->second = std::clamp(v->value, c.Min, c.Max);
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
      if (l.buffers.empty() && request == VIDIOC_STREAMON) return Fail(EINVAL);
      l.streaming = request == VIDIOC_STREAMON;
      // Stopping takes back the queued buffers, so the caller must queue them again before a
      // restarted stream can deliver.
      if (!l.streaming) l.queued.assign(l.queued.size(), false);
      return 0;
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
      // The steps and the flag alone decide the kind; the maximum of a discrete size is not
      // reported.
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
      // The first size that contains the requested one answers, bounds included. Once its
      // intervals run out the enumeration ends, without a look at later sizes.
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

// Only one instance may exist at a time, because the calls reach their devices through the single
// global pointer.
FakeV4L2::FakeV4L2(std::vector<FakeV4L2Device> Devices) {
  g_state = new State;
  g_state->devices = std::move(Devices);
  for (const FakeV4L2Device& d : g_state->devices) {
    Live l;
    // The device starts in its first format and size.
    if (!d.Formats.empty() && !d.Formats[0].Sizes.empty()) {
      l.pixelFormat = d.Formats[0].PixelFormat;
      l.width = d.Formats[0].Sizes[0].MinWidth;
      l.height = d.Formats[0].Sizes[0].MinHeight;
    }
    // Added even for a device without formats, as the two lists must keep matching indexes.
    g_state->live.push_back(std::move(l));
  }
  media::TV4L2Calls calls;
  calls.Open = [](const char* path, int) {
    std::lock_guard lock(g_state->mu);
    for (size_t i = 0; i < g_state->devices.size(); ++i) {
      if (g_state->devices[i].Path != path) continue;
      if (g_state->devices[i].FailsOpen) return Fail(EBUSY);
      const int fd = g_state->next++;
      g_state->open[fd] = i;
      return fd;
    }
    return Fail(ENOENT);
  };
  calls.Close = [](int fd) {
    std::lock_guard lock(g_state->mu);
    if (!DeviceOf(fd)) return Fail(EBADF);
    // Closing a streaming descriptor ends its streaming, as a driver does.
    Live& l = LiveOf(fd);
    l.streaming = false;
    // Mapped memory outlives the descriptor, as with real mappings, so the buffers stay while a
    // mapping is left.
    if (l.mapped == 0) l.buffers.clear();
    g_state->open.erase(fd);
    return 0;
  };
  calls.Ioctl = Ioctl;
  // Hands out the buffer's own storage, so what DQBUF copies shows up at the mapped address
  // without a further step.
  calls.Mmap = [](void*, size_t length, int, int, int fd, off_t offset) -> void* {
    std::lock_guard lock(g_state->mu);
    if (!DeviceOf(fd)) return Fail(EBADF), MAP_FAILED;
    Live& l = LiveOf(fd);
    const size_t i = static_cast<size_t>(offset) / 0x100000;
    if (offset % 0x100000 != 0 || i >= l.buffers.size() || length > l.buffers[i].size())
      return Fail(EINVAL), MAP_FAILED;
    ++l.mapped;
    return l.buffers[i].data();
  };
  // No descriptor comes with this call, so the owner is found by the buffer's start address; that
  // also works after the descriptor was closed.
  calls.Munmap = [](void* addr, size_t) {
    std::lock_guard lock(g_state->mu);
    for (Live& l : g_state->live)
      for (auto& b : l.buffers)
        if (b.data() == addr) {
          --l.mapped;
          return 0;
        }
    return Fail(EINVAL);
  };
  calls.Poll = [](pollfd* fds, nfds_t count, int timeout) {
    // Ready descriptors, looked at every 5 ms until the timeout.
    for (int waited = 0;; waited += 5) {
      {
        std::lock_guard lock(g_state->mu);
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
          fds[i].revents = 0;
          const FakeV4L2Device* d = DeviceOf(fds[i].fd);
          if (!d) {
            // An unknown descriptor counts as ready, so the caller learns of it at once and does
            // not wait out the timeout.
            fds[i].revents = POLLNVAL;
            ++ready;
          } else if (FrameReady(*d, LiveOf(fds[i].fd))) {
            fds[i].revents = POLLIN;
            ++ready;
          }
        }
        // A timeout of 0 looks once. One of 12 ms looks at 0, 5, 10 and 15 and then returns 0.
        if (ready > 0 || waited >= timeout) return ready;
      }
      // Sleeps with the lock released, so that another thread can queue buffers or stop the stream
      // meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  calls.DeviceNodes = [] {
    std::vector<std::string> nodes;
    for (const FakeV4L2Device& d : g_state->devices) nodes.push_back(d.Path);
    return nodes;
  };
  media::SetV4L2Calls(calls);
}

FakeV4L2::~FakeV4L2() {
  // The calls go back before the state is deleted, since the installed ones use it. Readers must
  // have finished by then.
  media::SetV4L2Calls(media::DefaultV4L2Calls());
  delete g_state;
  g_state = nullptr;
}

int FakeV4L2::OpenCount() const {
  std::lock_guard lock(g_state->mu);
  return static_cast<int>(g_state->open.size());
}

namespace {

// An unknown path gives an empty record, so the getters return 0 for it. The caller holds the
// lock.
const Live& LiveByPath(const std::string& path) {
  for (size_t i = 0; i < g_state->devices.size(); ++i)
    if (g_state->devices[i].Path == path) return g_state->live[i];
  static const Live none;
  return none;
}

}  // namespace

uint32_t FakeV4L2::PixelFormat(const std::string& Path) const {
  std::lock_guard lock(g_state->mu);
  return LiveByPath(Path).pixelFormat;
}

uint32_t FakeV4L2::Width(const std::string& Path) const {
  std::lock_guard lock(g_state->mu);
  return LiveByPath(Path).width;
}

uint32_t FakeV4L2::Height(const std::string& Path) const {
  std::lock_guard lock(g_state->mu);
  return LiveByPath(Path).height;
}

int FakeV4L2::SetFormatCalls() const {
  std::lock_guard lock(g_state->mu);
  return g_state->setFormatCalls;
}

int FakeV4L2::FramesServed() const {
  std::lock_guard lock(g_state->mu);
  return g_state->framesServed;
}

int32_t FakeV4L2::Input(const std::string& Path) const {
  std::lock_guard lock(g_state->mu);
  return LiveByPath(Path).input;
}

uint64_t FakeV4L2::Standard(const std::string& Path) const {
  std::lock_guard lock(g_state->mu);
  return LiveByPath(Path).standard;
}

uint32_t FakeV4L2::FrequencyUnits(const std::string& Path) const {
  std::lock_guard lock(g_state->mu);
  return LiveByPath(Path).frequency;
}

int32_t FakeV4L2::Control(const std::string& Path, uint32_t Id) const {
  std::lock_guard lock(g_state->mu);
  const Live& l = LiveByPath(Path);
  auto it = l.controls.find(Id);
  // A control not touched yet has no stored value and falls through to its default; an unknown
  // path or id gives 0.
  if (it != l.controls.end()) return it->second;
  for (const FakeV4L2Device& d : g_state->devices)
    if (d.Path == Path)
      for (const FakeV4L2Control& c : d.Controls)
        if (c.Id == Id) return c.Default;
  return 0;
}

int FakeV4L2::MappedBuffers() const {
  std::lock_guard lock(g_state->mu);
  int n = 0;
  // Mappings that outlast their descriptor are included, which lets a test find buffers left
  // mapped after a close.
  for (const Live& l : g_state->live) n += l.mapped;
  return n;
}

}  // namespace kqtest
