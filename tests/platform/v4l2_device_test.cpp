// Capture devices over in-process V4L2 devices: listing, formats, S_FMT,
// streaming and frame intake.

#include "platform/media/v4l2_device.h"

#include "platform/media/media_type.h"
#include "platform/media/v4l2_capture.h"
#include "platform/media/v4l2_frames.h"
#include "platform/media/v4l2_tuning.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "support/fake_v4l2.h"

namespace {

using kqtest::FakeV4L2;
using kqtest::FakeV4L2Device;

// Both bits together mark a node that can deliver video through streaming buffers; the metadata
// and output nodes below carry other bits instead.
constexpr uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

// Six nodes go in and three come out. video1 and video4 lack the video capture bit, while video3
// has the same bits as its neighbours and is left out for the trailing true in its entry.
TEST(V4L2Devices, CaptureNodesAreListedByCard) {
  // The card field of V4L2's capability struct is 32 bytes, so 32 characters leave no room for a
  // zero byte. Reading it as a C string would run on into the next field, and the name would no
  // longer equal longCard.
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
  // Fatal on purpose: the checks below index entries 0 to 2.
  ASSERT_EQ(list.size(), 3u);
  // Two devices of one name stay two entries, in node order.
  EXPECT_EQ(list[0].Path, "/dev/video0");
  EXPECT_EQ(list[0].Card, "Cam");
  EXPECT_EQ(list[1].Path, "/dev/video2");
  EXPECT_EQ(list[1].Card, "Cam");
  EXPECT_EQ(list[2].Card, longCard);
  // Listing has to open nodes to query them; the skipped ones must be closed again as well as the
  // listed ones.
  EXPECT_EQ(fake.OpenCount(), 0);
}

// Each size entry of each pixel format becomes one result, in the fake's order: two for YUYV and
// one each for MJPEG, RGB24 and RGB32, five in all.
TEST(V4L2Devices, FormatsFromDiscreteAndRangedSizes) {
  // The six numbers of a size entry are minimum, maximum and step, each as width then height;
  // equal minimum and maximum make a discrete size. The flag after them marks a continuous range,
  // which must come back with steps of 1 x 1 although the entry gives 0 x 0.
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
  // Opened through the same call table the enumeration uses, so the descriptor belongs to the fake
  // and not to the system.
  const int fd = media::V4L2Calls().Open("/dev/video0", 0);
  ASSERT_GE(fd, 0);
  const std::vector<media::TV4L2Format> f = media::EnumV4L2Formats(fd);
  // The number in fd is kept after the close, because the last check passes it in again as a stale
  // descriptor.
  media::V4L2Calls().Close(fd);
  ASSERT_EQ(f.size(), 5u);
  struct Want {
    uint32_t pixelFormat;
    int32_t minW, minH, maxW, maxH, stepW, stepH;
    uint32_t num, den;
    int64_t bitRate;
  };
  // The bit rate is bits per pixel times width times height times frames per second. For 640 x 480
  // YUYV at 1/30 s that is 16 * 640 * 480 * 30 = 147456000. The RGB32 row comes to about 1.4e14,
  // so the product has to be formed in 64 bits.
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
  // Bounded by f.size(), which the assertion above has fixed at 5, the number of rows in want.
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

// The fake replaces a process-wide call table for as long as it lives; a table left behind would
// leak into whichever test runs next.
TEST(V4L2Devices, SystemTableIsBackAfterTheFake) {
  {
    // With no devices in the fake the list must be empty even on a machine that has real cameras.
    FakeV4L2 fake({});
    EXPECT_TRUE(media::ListV4L2CaptureDevices().empty());
  }
  EXPECT_EQ(media::V4L2Calls().DeviceNodes, media::DefaultV4L2Calls().DeviceNodes);
}

}  // namespace

// ---------------------------------------------------------------- capture

namespace media_capture {

// A camera whose formats differ in their sizes: YUYV comes in 4 x 2 and 8 x 4, NV12 in 4 x 2
// alone. That gives the tests a size that is valid for one format and not for the other.
FakeV4L2Device TwoFormatCam() {
  FakeV4L2Device d{"/dev/video0",
                   "Cam",
                   kCapture,
                   {{V4L2_PIX_FMT_YUYV,
                     {{4, 2, 4, 2, 0, 0, false, {{1, 30}}}, {8, 4, 8, 4, 0, 0, false, {{1, 30}}}}},
                    {V4L2_PIX_FMT_NV12, {{4, 2, 4, 2, 0, 0, false, {{1, 30}}}}}}};
  // A 4 x 2 YUYV frame takes 4 * 2 * 2 = 16 bytes. The fills of 1 and 2 tell the two frames apart,
  // and NV12 is given none, which the streaming test uses for its timeout.
  d.Frames[V4L2_PIX_FMT_YUYV] = {std::vector<uint8_t>(16, 1), std::vector<uint8_t>(16, 2)};
  return d;
}

// S_FMT lets a driver put another format or size in place of the one asked for and still report
// success. SetFormat must therefore treat a substitute as a refusal and leave the device as it
// was.
TEST(V4L2Capture, UnmetFormatRequestsLeaveThePreviousFormat) {
  FakeV4L2 fake({TwoFormatCam()});
  media::TV4L2Capture cap;
  ASSERT_TRUE(cap.Open("/dev/video0"));
  ASSERT_TRUE(cap.SetFormat(V4L2_PIX_FMT_YUYV, 8, 4));
  struct Case {
    const char* name;
    uint32_t pixelFormat, w, h;
  } refused[] = {{"unlisted format", media::FourCC('C', 'L', 'P', 'L'), 8, 4},
                 {"unlisted size", V4L2_PIX_FMT_YUYV, 640, 480},
                 {"size of another format", V4L2_PIX_FMT_NV12, 8, 4}};
  // The format is read back from the device after each refusal, so a request that failed but still
  // switched the device is caught at the case that did it.
  for (const Case& c : refused) {
    EXPECT_FALSE(cap.SetFormat(c.pixelFormat, c.w, c.h)) << c.name;
    media::TV4L2PixFormat f;
    ASSERT_TRUE(cap.GetFormat(f));
    EXPECT_EQ(f.PixelFormat, uint32_t(V4L2_PIX_FMT_YUYV)) << c.name;
    EXPECT_EQ(f.Width, 8u) << c.name;
    EXPECT_EQ(f.Height, 4u) << c.name;
  }
  // The refusals must not have left the device stuck: a listed pair is still accepted, and the
  // fake confirms that it arrived.
  EXPECT_TRUE(cap.SetFormat(V4L2_PIX_FMT_NV12, 4, 2));
  EXPECT_EQ(fake.PixelFormat("/dev/video0"), uint32_t(V4L2_PIX_FMT_NV12));
  EXPECT_TRUE(cap.SetFrameInterval(1, 15));
}

// Covers two streaming runs on one object, the first ended by StopStreaming and the second by the
// destructor. Both must leave no buffer mapped.
TEST(V4L2Capture, StreamingHandsOutFramesAndGivesTheBuffersBack) {
  FakeV4L2 fake({TwoFormatCam()});
  {
    media::TV4L2Capture cap;
    ASSERT_TRUE(cap.Open("/dev/video0"));
    ASSERT_TRUE(cap.SetFormat(V4L2_PIX_FMT_YUYV, 4, 2));
    ASSERT_TRUE(cap.StartStreaming());
    EXPECT_EQ(fake.MappedBuffers(), 4);
    // No format change while streaming.
    EXPECT_FALSE(cap.SetFormat(V4L2_PIX_FMT_NV12, 4, 2));
    std::vector<uint8_t> bytes;
    // The stamps count 100 ns units. A V4L2 timestamp holds whole microseconds, so 1/30 s is 33333
    // of them, which makes 333330 and not 333333.
    int64_t stamps[3] = {};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(cap.ReadFrame(100, bytes, stamps[i]), media::TV4L2Read::Frame);
      // The fake cycles through its two frames, so the fills read 1, 2, 1.
      EXPECT_EQ(bytes, std::vector<uint8_t>(16, uint8_t(1 + i % 2))) << i;
    }
    // The driver's times, 1/30 s apart.
    EXPECT_EQ(stamps[1] - stamps[0], 333330);
    cap.StopStreaming();
    EXPECT_EQ(fake.MappedBuffers(), 0);
    // Reading while stopped is an error and not a timeout, so a caller can tell a stream that is
    // not running from one with no frame yet.
    EXPECT_EQ(cap.ReadFrame(10, bytes, stamps[0]), media::TV4L2Read::Error);
    // A format without frames: nothing comes, nothing hangs.
    ASSERT_TRUE(cap.SetFormat(V4L2_PIX_FMT_NV12, 4, 2));
    ASSERT_TRUE(cap.StartStreaming());
    EXPECT_EQ(cap.ReadFrame(20, bytes, stamps[0]), media::TV4L2Read::Timeout);
    // Closing while streaming unmaps.
  }
  EXPECT_EQ(fake.MappedBuffers(), 0);
  EXPECT_EQ(fake.OpenCount(), 0);
}

// Every case converts to the same 4 x 2 BGR24 target with rows of 12 bytes, so only the source
// description decides the result.
TEST(V4L2Capture, FrameIntakeRefusesShortAndMalformedFrames) {
  media::TV4L2FrameConverter conv;
  std::vector<uint8_t> out(4 * 2 * 3);
  // A pitch of 0 means rows without padding. For 4 x 2 NV12 that is 8 bytes of luma and 4 of
  // chroma, 12 in all; for 3 x 2 YU12 it is 6 + 2 + 2 = 10.
  struct Case {
    const char* name;
    uint32_t pixelFormat, w, h, pitch;
    size_t size;
    bool ok;
  } cases[] = {
      {"whole YUYV", V4L2_PIX_FMT_YUYV, 4, 2, 0, 16, true},
      {"padded YUYV", V4L2_PIX_FMT_YUYV, 4, 2, 12, 24, true},
      {"YUYV a byte short", V4L2_PIX_FMT_YUYV, 4, 2, 0, 15, false},
      {"pitch below the row", V4L2_PIX_FMT_YUYV, 4, 2, 6, 16, false},
      {"NV12 without its chroma", V4L2_PIX_FMT_NV12, 4, 2, 0, 8, false},
      {"whole NV12", V4L2_PIX_FMT_NV12, 4, 2, 0, 12, true},
      {"YU12 short of its V plane", V4L2_PIX_FMT_YUV420, 4, 2, 0, 11, false},
      {"not a JPEG", V4L2_PIX_FMT_MJPEG, 4, 2, 0, 16, false},
      {"unknown format", V4L2_PIX_FMT_H264, 4, 2, 0, 16, false},
      {"no size", V4L2_PIX_FMT_YUYV, 0, 2, 0, 16, false},
      // Odd widths: packed 4:2:2 rows end on a whole pixel pair, NV12's
      // chroma rows on a whole UV pair.
      {"odd YUYV, rows of whole pairs", V4L2_PIX_FMT_YUYV, 3, 2, 0, 16, true},
      {"odd UYVY, pitch without the last pair", V4L2_PIX_FMT_UYVY, 3, 2, 6, 16, false},
      {"odd NV12, pitch without the last UV pair", V4L2_PIX_FMT_NV12, 3, 2, 3, 12, false},
      {"odd NV12, padded pitch", V4L2_PIX_FMT_NV12, 3, 2, 4, 12, true},
      {"odd YU12", V4L2_PIX_FMT_YUV420, 3, 2, 0, 10, true},
  };
  for (const Case& c : cases) {
    // The buffer is exactly as long as the case says, so the size passed is the true one. A fill
    // of 0x80 also lacks the FF D8 that starts a JPEG.
    std::vector<uint8_t> frame(c.size, 0x80);
    media::TV4L2PixFormat f{c.pixelFormat, c.w, c.h, c.pitch, 0};
    EXPECT_EQ(conv.Convert(f, frame.data(), frame.size(), media::TPixelLayout::BGR24, 4, 2,
                           out.data(), 12),
              c.ok)
        << c.name;
  }
}

}  // namespace media_capture

// ---------------------------------------------------------------- tuning

namespace media_tuning {

TEST(V4L2Tuning, InputsStandardsAndTunerOfAnAnalogCard) {
  FakeV4L2Device card{"/dev/video0", "TV card", kCapture, {}};
  card.Inputs = {"Television", "Composite1", "S-Video"};
  card.Standards = V4L2_STD_PAL_B | V4L2_STD_PAL_D | V4L2_STD_SECAM_LC;
  card.Tuner = true;
  // The fake reports a signal only on this frequency, which lets the test see the strength go from
  // 0 to 65535 once it has tuned there.
  card.SignalHz = media::V4L2ChannelFrequency(32);
  // The webcam has no inputs, standards or tuner, so the same queries must come back empty or
  // refused on it.
  FakeV4L2 fake({card, {"/dev/video1", "Webcam", kCapture, {}}});
  media::TV4L2Capture tv, cam;
  ASSERT_TRUE(tv.Open("/dev/video0"));
  ASSERT_TRUE(cam.Open("/dev/video1"));

  EXPECT_EQ(media::V4L2Inputs(tv.Fd()), card.Inputs);
  int32_t input = -1;
  ASSERT_TRUE(media::V4L2GetInput(tv.Fd(), input));
  EXPECT_EQ(input, 0);
  EXPECT_TRUE(media::V4L2SetInput(tv.Fd(), 2));
  EXPECT_EQ(fake.Input("/dev/video0"), 2);
  EXPECT_FALSE(media::V4L2SetInput(tv.Fd(), 3));
  EXPECT_FALSE(media::V4L2SetInput(tv.Fd(), -1));
  EXPECT_TRUE(media::V4L2Inputs(cam.Fd()).empty());
  EXPECT_FALSE(media::V4L2GetInput(cam.Fd(), input));

  EXPECT_EQ(media::V4L2SupportedStandards(tv.Fd()), card.Standards);
  EXPECT_EQ(media::V4L2SupportedStandards(cam.Fd()), 0u);
  EXPECT_TRUE(media::V4L2SetStandard(tv.Fd(), V4L2_STD_SECAM_LC));
  uint64_t standard = 0;
  ASSERT_TRUE(media::V4L2GetStandard(tv.Fd(), standard));
  EXPECT_EQ(standard, uint64_t(V4L2_STD_SECAM_LC));
  EXPECT_FALSE(media::V4L2SetStandard(tv.Fd(), V4L2_STD_NTSC_M));

  // Read from the device before any frequency call, since V4L2 counts frequencies in units that
  // depend on the tuner.
  media::TV4L2Tuner tuner;
  EXPECT_FALSE(media::V4L2GetTuner(cam.Fd(), tuner));
  ASSERT_TRUE(media::V4L2GetTuner(tv.Fd(), tuner));
  EXPECT_EQ(tuner.LowHz, 44000000u);
  EXPECT_EQ(tuner.HighHz, 870000000u);
  EXPECT_EQ(tuner.Signal, 0u);
  // Channel 32 of the plan: 559.25 MHz, 8948 units of 62.5 kHz.
  ASSERT_TRUE(media::V4L2SetFrequency(tv.Fd(), tuner, media::V4L2ChannelFrequency(32)));
  EXPECT_EQ(fake.FrequencyUnits("/dev/video0"), 8948u);
  uint64_t hz = 0;
  ASSERT_TRUE(media::V4L2GetFrequency(tv.Fd(), tuner, hz));
  EXPECT_EQ(media::V4L2ChannelOfFrequency(hz), 32);
  ASSERT_TRUE(media::V4L2GetTuner(tv.Fd(), tuner));
  EXPECT_EQ(tuner.Signal, 65535u);
  EXPECT_FALSE(media::V4L2SetFrequency(tv.Fd(), tuner, 900000000));
}

// Channels 1, 13, 20 and 70 lie just outside the plan's ranges and give 0. From 21 to 69 the plan
// spans 384 MHz over 48 steps, 8 MHz each, so channel 32 is at 471.25 + 11 * 8 = 559.25 MHz.
TEST(V4L2Tuning, ChannelPlanAndStandardRows) {
  struct Case {
    int32_t channel;
    uint64_t hz;
  } plan[] = {{2, 48250000},   {4, 62250000}, {5, 175250000}, {12, 224250000}, {21, 471250000},
              {69, 855250000}, {1, 0},        {13, 0},        {20, 0},         {70, 0}};
  for (const Case& c : plan) {
    EXPECT_EQ(media::V4L2ChannelFrequency(c.channel), c.hz) << c.channel;
    // A frequency of 0 stands for no channel, so there is nothing to map back.
    if (c.hz) EXPECT_EQ(media::V4L2ChannelOfFrequency(c.hz), c.channel);
  }
  // The rows whose names differ from the driver's.
  EXPECT_EQ(media::V4L2StandardOfRow(0), 0u);
  EXPECT_EQ(media::V4L2StandardOfRow(2), uint64_t(V4L2_STD_NTSC_M_JP));
  EXPECT_EQ(media::V4L2StandardOfRow(3), uint64_t(V4L2_STD_NTSC_443));
  EXPECT_EQ(media::V4L2StandardOfRow(18), uint64_t(V4L2_STD_SECAM_LC));
  EXPECT_EQ(media::V4L2StandardOfRow(19), uint64_t(V4L2_STD_PAL_Nc));
  EXPECT_EQ(media::V4L2StandardOfRow(20), 0u);
  // Every named row is one bit, each a different one.
  uint64_t seen = 0;
  // Starts at 1 because row 0 names no standard. b & (b - 1) clears the lowest set bit, so
  // anything left over means a second one; seen gathers the bits of the earlier rows to expose a
  // duplicate.
  for (int r = 1; r < media::kV4L2StandardRows; ++r) {
    const uint64_t b = media::V4L2StandardOfRow(r);
    EXPECT_EQ(b & (b - 1), 0u) << r;
    EXPECT_EQ(seen & b, 0u) << r;
    seen |= b;
  }
}

}  // namespace media_tuning
