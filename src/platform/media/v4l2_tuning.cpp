/*
 * Wraps the ioctls that select a capture device's input, audio route, video standard and tuner
 * frequency, and adds a channel table that needs no device. Lists are read by raising an index
 * until the driver refuses it. V4L2GetTuner comes before the frequency calls: it fills the
 * TV4L2Tuner whose index, unit flag and range they work from. Getters write their output only
 * after the ioctl succeeds, so a false result leaves the caller's value as it was.
 */
#include "platform/media/v4l2_tuning.h"

#include <linux/videodev2.h>

#include <cstring>

#include "platform/media/v4l2_device.h"

namespace media {

namespace {

// Bounds the enumeration loops, so a driver that accepts every index cannot keep them running.
constexpr uint32_t kMaxEntries = 256;

// The field may fill its array without a terminator; the search therefore stops at size, and the
// whole array is then taken.
std::string Name(const uint8_t* field, size_t size) {
  const void* end = std::memchr(field, 0, size);
  return std::string(reinterpret_cast<const char*>(field),
                     end ? static_cast<const uint8_t*>(end) - field : size);
}

uint64_t Unit(const TV4L2Tuner& t) {
  return t.FineUnits ? 625 : 625000;  // tenths of Hz: 62.5 Hz or 62.5 kHz
}

}  // namespace

std::vector<std::string> V4L2Inputs(int Fd) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_input in{};
    in.index = i;
    if (V4L2Ioctl(Fd, VIDIOC_ENUMINPUT, &in) != 0) break;
    names.push_back(Name(in.name, sizeof(in.name)));
  }
  return names;
}

bool V4L2GetInput(int Fd, int32_t& Index) {
  int i = 0;
  if (V4L2Ioctl(Fd, VIDIOC_G_INPUT, &i) != 0 || i < 0) return false;
  Index = i;
  return true;
}

bool V4L2SetInput(int Fd, int32_t Index) {
  int i = Index;
  return Index >= 0 && V4L2Ioctl(Fd, VIDIOC_S_INPUT, &i) == 0;
}

bool V4L2RouteTunerAudio(int Fd) {
  uint32_t audioset = 0;
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_input in{};
    in.index = i;
    if (V4L2Ioctl(Fd, VIDIOC_ENUMINPUT, &in) != 0) break;
    // A later tuner input replaces the audio set of an earlier one.
    if (in.type == V4L2_INPUT_TYPE_TUNER && in.audioset != 0) audioset = in.audioset;
  }
  if (audioset == 0) return false;
  // The last audio input of the set.
  v4l2_audio a{};
  // The highest set bit is the index: for audioset 6 (binary 110) clz gives 29, and 31 - 29
  // selects audio input 2. The zero check has to come first, as clz of 0 is undefined.
  a.index = 31 - static_cast<uint32_t>(__builtin_clz(audioset));
  return V4L2Ioctl(Fd, VIDIOC_S_AUDIO, &a) == 0;
}

uint64_t V4L2SupportedStandards(int Fd) {
  uint64_t all = 0;
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_standard s{};
    s.index = i;
    if (V4L2Ioctl(Fd, VIDIOC_ENUMSTD, &s) != 0) break;
    all |= s.id;
  }
  return all;
}

bool V4L2GetStandard(int Fd, uint64_t& Standard) {
  v4l2_std_id id = 0;
  if (V4L2Ioctl(Fd, VIDIOC_G_STD, &id) != 0) return false;
  Standard = id;
  return true;
}

bool V4L2SetStandard(int Fd, uint64_t Standard) {
  v4l2_std_id id = Standard;
  return V4L2Ioctl(Fd, VIDIOC_S_STD, &id) == 0;
}

uint64_t V4L2StandardOfRow(int Row) {
  static const uint64_t kBits[kV4L2StandardRows] = {
      0,
      V4L2_STD_NTSC_M,
      V4L2_STD_NTSC_M_JP,
      V4L2_STD_NTSC_443,
      V4L2_STD_PAL_B,
      V4L2_STD_PAL_D,
      V4L2_STD_PAL_H,
      V4L2_STD_PAL_I,
      V4L2_STD_PAL_M,
      V4L2_STD_PAL_N,
      V4L2_STD_PAL_60,
      V4L2_STD_SECAM_B,
      V4L2_STD_SECAM_D,
      V4L2_STD_SECAM_G,
      V4L2_STD_SECAM_H,
      V4L2_STD_SECAM_K,
      V4L2_STD_SECAM_K1,
      V4L2_STD_SECAM_L,
      V4L2_STD_SECAM_LC,
      V4L2_STD_PAL_Nc,
  };
  return Row >= 0 && Row < kV4L2StandardRows ? kBits[Row] : 0;
}

bool V4L2GetTuner(int Fd, TV4L2Tuner& Tuner) {
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_tuner t{};
    t.index = i;
    if (V4L2Ioctl(Fd, VIDIOC_G_TUNER, &t) != 0) return false;
    if (t.type != V4L2_TUNER_ANALOG_TV) continue;
    Tuner.Index = i;
    // Unit reads FineUnits, so it must be set before the two ranges. In the coarse unit a rangelow
    // of 704 gives 704 * 625000 / 10 = 44000000 Hz.
    Tuner.FineUnits = (t.capability & V4L2_TUNER_CAP_LOW) != 0;
    Tuner.LowHz = uint64_t(t.rangelow) * Unit(Tuner) / 10;
    Tuner.HighHz = uint64_t(t.rangehigh) * Unit(Tuner) / 10;
    Tuner.Signal = t.signal;
    return true;
  }
  return false;
}

bool V4L2SetFrequency(int Fd, const TV4L2Tuner& Tuner, uint64_t Hz) {
  if (Hz < Tuner.LowHz || Hz > Tuner.HighHz) return false;
  // Adding half a unit rounds to the nearest one: 48250000 Hz in 62.5 kHz units is 482812500 /
  // 625000, cut to 772.
  const uint64_t units = (Hz * 10 + Unit(Tuner) / 2) / Unit(Tuner);
  if (units > UINT32_MAX) return false;
  v4l2_frequency f{};
  f.tuner = Tuner.Index;
  f.type = V4L2_TUNER_ANALOG_TV;
  f.frequency = static_cast<uint32_t>(units);
  return V4L2Ioctl(Fd, VIDIOC_S_FREQUENCY, &f) == 0;
}

bool V4L2GetFrequency(int Fd, const TV4L2Tuner& Tuner, uint64_t& Hz) {
  v4l2_frequency f{};
  f.tuner = Tuner.Index;
  if (V4L2Ioctl(Fd, VIDIOC_G_FREQUENCY, &f) != 0) return false;
  Hz = uint64_t(f.frequency) * Unit(Tuner) / 10;
  return true;
}

uint64_t V4L2ChannelFrequency(int32_t Channel) {
  if (Channel >= 2 && Channel <= 4) return 48250000 + uint64_t(Channel - 2) * 7000000;
  if (Channel >= 5 && Channel <= 12) return 175250000 + uint64_t(Channel - 5) * 7000000;
  if (Channel >= 21 && Channel <= 69) return 471250000 + uint64_t(Channel - 21) * 8000000;
  return 0;
}

// Neighbouring carriers lie at least 7 MHz apart, so the 1 MHz windows cannot overlap and the
// first match is the only one. Numbers 13 to 20 have no carrier and are passed over by the test
// for 0.
int32_t V4L2ChannelOfFrequency(uint64_t Hz) {
  for (int32_t c = 2; c <= 69; ++c) {
    const uint64_t f = V4L2ChannelFrequency(c);
    if (f != 0 && (Hz > f ? Hz - f : f - Hz) < 1000000) return c;
  }
  return 0;
}

}  // namespace media
