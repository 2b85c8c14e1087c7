// Capture device listing and format enumeration over in-process V4L2 devices.

#include "platform/media/v4l2_device.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "support/fake_v4l2.h"

namespace {

using kqtest::FakeV4L2;
using kqtest::FakeV4L2Device;

constexpr uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

TEST(V4L2Devices, CaptureNodesAreListedByCard) {
  const std::string longCard(32, 'C');  // fills the field without a terminator
  FakeV4L2 fake({
      {"/dev/video0", "Cam", kCapture, {}},
      {"/dev/video1", "Cam metadata", V4L2_CAP_META_CAPTURE, {}},
      {"/dev/video2", "Cam", kCapture, {}},
      {"/dev/video3", "Busy", kCapture, {}, true},
      {"/dev/video4", "Out", V4L2_CAP_VIDEO_OUTPUT, {}},
      {"/dev/video5", longCard, kCapture, {}},
  });
  const std::vector<media::TV4L2DeviceInfo> list = media::ListV4L2CaptureDevices();
  ASSERT_EQ(list.size(), 3u);
  // Two devices of one name stay two entries, in node order.
  EXPECT_EQ(list[0].Path, "/dev/video0");
  EXPECT_EQ(list[0].Card, "Cam");
  EXPECT_EQ(list[1].Path, "/dev/video2");
  EXPECT_EQ(list[1].Card, "Cam");
  EXPECT_EQ(list[2].Card, longCard);
  EXPECT_EQ(fake.OpenCount(), 0);
}

TEST(V4L2Devices, FormatsFromDiscreteAndRangedSizes) {
  FakeV4L2 fake(
      {{"/dev/video0",
        "Cam",
        kCapture,
        {{V4L2_PIX_FMT_YUYV,
          {{640, 480, 640, 480, 0, 0, false, {{1, 15}, {1, 30}}},
           {320, 240, 320, 240, 0, 0, false, {{1, 30}}}}},
         {V4L2_PIX_FMT_MJPEG, {{160, 120, 1280, 960, 16, 8, false, {{1, 25}}}}},
         {V4L2_PIX_FMT_RGB24, {{64, 48, 4096, 4096, 0, 0, true, {}}}},
         {V4L2_PIX_FMT_RGB32, {{65535, 65535, 65535, 65535, 0, 0, false, {{1, 1000}}}}}}}});
  const int fd = media::V4L2Calls().Open("/dev/video0", 0);
  ASSERT_GE(fd, 0);
  const std::vector<media::TV4L2Format> f = media::EnumV4L2Formats(fd);
  media::V4L2Calls().Close(fd);
  ASSERT_EQ(f.size(), 5u);
  struct Want {
    uint32_t pixelFormat;
    int32_t minW, minH, maxW, maxH, stepW, stepH;
    uint32_t num, den;
    int64_t bitRate;
  };
  const Want want[] = {
      // The shortest interval wins whatever its place in the list.
      {V4L2_PIX_FMT_YUYV, 640, 480, 640, 480, 0, 0, 1, 30, 16LL * 640 * 480 * 30},
      {V4L2_PIX_FMT_YUYV, 320, 240, 320, 240, 0, 0, 1, 30, 16LL * 320 * 240 * 30},
      // Compressed: no bit rate from the size.
      {V4L2_PIX_FMT_MJPEG, 160, 120, 1280, 960, 16, 8, 1, 25, 0},
      // No interval named: neither interval nor bit rate.
      {V4L2_PIX_FMT_RGB24, 64, 48, 4096, 4096, 1, 1, 0, 0, 0},
      // Beyond 32 bits.
      {V4L2_PIX_FMT_RGB32, 65535, 65535, 65535, 65535, 0, 0, 1, 1000, 32LL * 65535 * 65535 * 1000},
  };
  for (size_t i = 0; i < f.size(); ++i) {
    SCOPED_TRACE(i);
    const Want& w = want[i];
    EXPECT_EQ(f[i].PixelFormat, w.pixelFormat);
    EXPECT_EQ(f[i].MinWidth, w.minW);
    EXPECT_EQ(f[i].MinHeight, w.minH);
    EXPECT_EQ(f[i].MaxWidth, w.maxW);
    EXPECT_EQ(f[i].MaxHeight, w.maxH);
    EXPECT_EQ(f[i].StepWidth, w.stepW);
    EXPECT_EQ(f[i].StepHeight, w.stepH);
    EXPECT_EQ(f[i].IntervalNumerator, w.num);
    EXPECT_EQ(f[i].IntervalDenominator, w.den);
    EXPECT_EQ(f[i].BitRate, w.bitRate);
  }
  // A closed or unknown descriptor has no formats.
  EXPECT_TRUE(media::EnumV4L2Formats(fd).empty());
}

TEST(V4L2Devices, SystemTableIsBackAfterTheFake) {
  {
    FakeV4L2 fake({});
    EXPECT_TRUE(media::ListV4L2CaptureDevices().empty());
  }
  EXPECT_EQ(media::V4L2Calls().DeviceNodes, media::DefaultV4L2Calls().DeviceNodes);
}

}  // namespace
