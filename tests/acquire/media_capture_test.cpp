// The media reader's capture: asynchronous reads into the bounded queue and
// their notifications, synchronous readers, capture devices served by the
// in-process V4L2 device, network addresses, and the video processor.

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "acquire/media_reader.h"
#include "acquire/media_types.h"
#include "acquire/media_video_processor.h"
#include "acquire/property_frame_hook.h"
#include "acquire/video_graph.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/dictionary.h"
#include "platform/combo_box.h"
#include "platform/dialogs.h"
#include "platform/form.h"
#include "platform/media/source_reader.h"
#include "platform/monitors.h"
#include "platform/std_controls.h"
#include "support/application.h"
#include "support/fake_v4l2.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/media_clips.h"
#include "support/peers.h"

namespace {

using kqtest::FakeV4L2;
using kqtest::FakeV4L2Device;

// Records what the reader tells its receivers, from the reader's thread.
class Recorder final : public IKQMediaFoundationReaderNotifyReceiver {
 public:
  void ReceiveNotify(TKQMediaFoundationSourceReader*, TKQMediaFountationNotifyType kind, uint32_t,
                     uint32_t, int64_t, const std::vector<uint8_t>*,
                     const media::TMediaType*) override {
    // Notifications arrive on the reader's thread while the test thread polls Count and Kinds, so
    // every access to kinds_ takes this lock.
    std::lock_guard lock(mu_);
    kinds_.push_back(kind);
  }
  int Count(TKQMediaFountationNotifyType kind) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(kinds_.begin(), kinds_.end(), kind));
  }
  // Hands out a copy made under the lock, so a test can look at front and back while further
  // notifications are still being appended.
  std::vector<TKQMediaFountationNotifyType> Kinds() {
    std::lock_guard lock(mu_);
    return kinds_;
  }

 private:
  std::mutex mu_;
  std::vector<TKQMediaFountationNotifyType> kinds_;
};

// 10 frames of 160 x 120 at 25 fps (0.4 s), lossless.
std::string ShortClip() {
  // Raw bgr24 keeps every pixel, so the tests can demand equality with ffmpeg's frames instead of
  // allowing a tolerance.
  return kqtest::MakeMediaClip("short_bgr24.avi", "testsrc2=size=160x120:rate=25:duration=0.4",
                               "-c:v rawvideo -pix_fmt bgr24");
}

// Opens path on r after pushing rec (so r is asynchronous), runs Prepare
// and captures to the end of the stream; false when a step failed.
bool CaptureFileToEnd(TKQMediaFoundationSourceReader& r, const std::shared_ptr<Recorder>& rec,
                      const std::string& path, int32_t bufferSize,
                      const std::function<void()>& Prepare = {}) {
  r.PushNotifyReceiver(rec);
  r.SetSamplesBufferSize(bufferSize);
  if (!r.SetFileInput(path)) return false;
  // Runs once the input is open and before the first read, so that what it sets, such as the
  // processor's mirror, applies from the first captured frame on.
  if (Prepare) Prepare();
  // The recorder must be a fresh one: if it already held an end notice from an earlier capture,
  // this wait would be satisfied before the new capture had delivered anything.
  return r.StartCapture() && kqtest::WaitUntil([&] { return rec->Count(kqmfnENDOFSTREAM) == 1; });
}

TEST(MediaCapture, AsynchronousReaderQueuesSamplesInOrderThenEnds) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string path = ShortClip();
  ASSERT_FALSE(path.empty());
  TKQMediaFoundationSourceReader r;
  auto rec = std::make_shared<Recorder>();
  r.PushNotifyReceiver(rec);  // pushed again below: taken once only
  // A bound of 100 is far above the clip's ten frames, so nothing is dropped although the queue is
  // only emptied after the capture has ended.
  ASSERT_TRUE(CaptureFileToEnd(r, rec, path, 100));
  const auto kinds = rec->Kinds();
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), kqmfnSTARTINGCAPTURE);
  EXPECT_EQ(kinds.back(), kqmfnENDOFSTREAM);
  EXPECT_EQ(rec->Count(kqmfnFRAME), 10);
  EXPECT_EQ(rec->Count(kqmfnSTARTINGCAPTURE), 1);

  // Starts below zero because the first frame's time is 0 and the comparison in the loop is
  // strict.
  int64_t last = -1;
  for (int i = 0; i < 10; ++i) {
    auto s = r.GetNextSample();
    ASSERT_NE(s->Sample, nullptr) << i;
    EXPECT_EQ(s->StreamType, "Video");
    EXPECT_GT(s->TimeStamp, last);
    last = s->TimeStamp;
    // Sample 3 has to show frame 3 of the file, which ties the queue's order to the pictures and
    // not only to rising time stamps.
    if (i == 3) {
      TKQBitmap b;
      ASSERT_TRUE(s->DecodeSample(&b));
      EXPECT_EQ(kqtest::BitmapRowsBGR(b), kqtest::FfmpegFrameBGR(path, 3));
    }
  }
  // An empty queue still returns an object. Callers must test its Sample for null, not the
  // returned pointer.
  auto empty = r.GetNextSample();
  EXPECT_EQ(empty->Sample, nullptr);
  EXPECT_EQ(empty->StreamIndex, 0xFFFFFFFEu);
}

TEST(MediaCapture, SynchronousReaderRefusesCaptureAndWaitsForSamples) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string path = ShortClip();
  ASSERT_FALSE(path.empty());
  TKQMediaFoundationSourceReader r;
  ASSERT_TRUE(r.SetFileInput(path));
  auto rec = std::make_shared<Recorder>();
  // Refused because no receiver was pushed before the file was opened; rec exists but the reader
  // does not know it yet. GetNextSample then reads the file itself, beginning at time 0.
  EXPECT_FALSE(r.StartCapture());
  auto s = r.GetNextSample();
  ASSERT_NE(s->Sample, nullptr);
  EXPECT_EQ(s->TimeStamp, 0);
  // A receiver pushed after opening: samples come from the (empty) queue.
  r.PushNotifyReceiver(rec);
  // With a receiver in place GetNextSample only takes from the queue, and no capture has filled
  // it. Once the receiver is popped, the same call reads the file again and gives a frame.
  EXPECT_EQ(r.GetNextSample()->Sample, nullptr);
  r.PopNotifyReceiver();
  EXPECT_NE(r.GetNextSample()->Sample, nullptr);
  EXPECT_TRUE(rec->Kinds().empty());
}

TEST(MediaCapture, AFullQueueDropsSamplesWithoutNotifying) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string path = ShortClip();
  ASSERT_FALSE(path.empty());
  TKQMediaFoundationSourceReader r;
  auto rec = std::make_shared<Recorder>();
  // Nobody takes samples during the capture, so with a bound of 2 the other eight of the ten
  // frames are dropped. The end of the stream is still told with the queue full, which the
  // helper's wait depends on.
  ASSERT_TRUE(CaptureFileToEnd(r, rec, path, 2));
  EXPECT_EQ(r.QueuedSamples(), 2);
  EXPECT_EQ(rec->Count(kqmfnFRAME), 2);
  // The first two frames are the ones kept.
  EXPECT_EQ(r.GetNextSample()->TimeStamp, 0);
  // Times count in units of 100 ns: one frame at 25 fps lasts 1/25 s = 40 ms, which is 400000
  // units.
  EXPECT_EQ(r.GetNextSample()->TimeStamp, 400000);
}

TEST(MediaCapture, RepositioningWhileCapturingStartsCaptureAgain) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string path = kqtest::TestClip("bgr24.avi");  // 2 s: still running when we move
  ASSERT_FALSE(path.empty());
  TKQMediaFoundationSourceReader r;
  auto rec = std::make_shared<Recorder>();
  r.PushNotifyReceiver(rec);
  ASSERT_TRUE(r.SetFileInput(path));
  ASSERT_TRUE(r.StartCapture());
  // Waits for a few frames so that the move below falls in the middle of a running capture and not
  // before its first read.
  ASSERT_TRUE(kqtest::WaitUntil([&] { return rec->Count(kqmfnFRAME) >= 3; }));
  EXPECT_EQ(rec->Count(kqmfnSTARTINGCAPTURE), 1);
  r.SetPosition(0);
  EXPECT_TRUE(r.Capturing());
  // Capturing holds as soon as SetPosition returns, but the second start is told from the reader's
  // thread, so it has to be awaited.
  ASSERT_TRUE(kqtest::WaitUntil([&] { return rec->Count(kqmfnSTARTINGCAPTURE) == 2; }));
  // A file reader only stops: its type stays, no end of stream is told.
  r.StopCapture();
  EXPECT_FALSE(r.Capturing());
  // Stopping also empties the queue: frames that were captured but not yet taken are gone.
  EXPECT_EQ(r.QueuedSamples(), 0);
  EXPECT_EQ(rec->Count(kqmfnENDOFSTREAM), 0);
  EXPECT_TRUE(r.Connected());
}

TEST(MediaCapture, PausingEndsThePacingWaitAndDestructionWaitsForTheThread) {
  KQ_REQUIRE_PEERS("ffmpeg");
  // One frame a minute: each paced answer waits a minute, so that the deadline below only
  // tells a wake-up from that wait and catches a hang, however loaded the machine.
  const std::string path = kqtest::MakeMediaClip("slow60_bgr24.avi",
                                                 "testsrc2=size=64x48:rate=1/60:duration=120",
                                                 "-c:v rawvideo -pix_fmt bgr24");
  ASSERT_FALSE(path.empty());
  // Round 0 pauses before destroying the reader, round 1 destroys it while it is still capturing.
  // Both ways have to wake the sleeping thread.
  for (int round = 0; round < 2; ++round) {
    auto r = std::make_unique<TKQMediaFoundationSourceReader>();
    auto rec = std::make_shared<Recorder>();
    r->PushNotifyReceiver(rec);
    ASSERT_TRUE(r->SetFileInput(path));
    ASSERT_TRUE(r->StartCapture());
    // The frame at time 0 comes without a wait; the next one is due at 60 s.
    ASSERT_TRUE(kqtest::WaitUntil([&] { return rec->Count(kqmfnFRAME) >= 1; }));
    // The second answer is sleeping now; pausing wakes it at once.
    const auto start = std::chrono::steady_clock::now();
    if (round == 0) {
      EXPECT_TRUE(r->PauseCapture());
      EXPECT_FALSE(r->Capturing());
    }
    r.reset();
    // Thirty seconds lies between a prompt wake-up and the full minute, so a thread that slept
    // through its wait fails here while a slow machine still passes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Waking the thread must not deliver the frame it was holding back. The recorder is shared
    // with the test, so it can still be read after the reader is gone.
    EXPECT_EQ(rec->Count(kqmfnFRAME), 1);
  }
}

TEST(MediaCapture, VideoTypeWithoutSizeSetsSubtypeOnly) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string path = ShortClip();
  ASSERT_FALSE(path.empty());
  TKQMediaFoundationSourceReader r;
  ASSERT_TRUE(r.SetFileInput(path));
  // Zero for width, height and rate keeps the file's own values; only the subtype changes.
  ASSERT_TRUE(r.SetMediaTypeVideo("NV12", 0, 0, 0, ""));
  TKQDictionary* t = r.GetCurrentMediaType("Video");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetString("SubType"), "NV12");
  EXPECT_EQ(t->GetDouble("FrameWidth"), 160);
  EXPECT_EQ(t->GetDouble("FrameHeight"), 120);
  // NV12 begins with a luma plane of one byte per pixel, so its stride equals the width of 160.
  // The chroma plane that follows adds rows, not row length.
  EXPECT_EQ(t->GetInteger("DefaultStride"), 160);
  // A size asks for scaling.
  ASSERT_TRUE(r.SetMediaTypeVideo("RGB32", 80, 60, 0, ""));
  auto s = r.GetNextSample();
  ASSERT_NE(s->Sample, nullptr);
  // RGB32 takes four bytes per pixel: 80 x 60 x 4 = 19200 bytes, against 76800 had the frame
  // stayed at 160 x 120.
  EXPECT_EQ(s->Sample->size(), 80u * 60 * 4);
}

TEST(MediaCapture, AddressGivesTheFramesOfTheFile) {
  KQ_REQUIRE_PEERS("ffmpeg", "python3");
  const std::string path = ShortClip();
  ASSERT_FALSE(path.empty());
  // A plain HTTP server without range requests: the address is read straight through.
  const std::string dir = std::filesystem::path(path).parent_path();
  const std::string portFile = dir + "/http_port.txt";
  // A port file left by an earlier run would satisfy the wait below at once and give a port on
  // which nobody listens.
  std::filesystem::remove(portFile);
  // Port 0 lets the system pick a free port, which the script writes to http_port.txt. The server
  // serves its working directory, hence the cd to the clip's folder. It handles two requests,
  // waiting at most 15 s for each, and then exits by itself. The trailing ampersand puts it in the
  // background so that std::system returns.
  const std::string server =
      "cd '" + dir +
      "' && /usr/bin/python3 -c \"import http.server,socketserver,sys\n"
      "h=http.server.SimpleHTTPRequestHandler\nh.log_message=lambda *a: None\n"
      "s=socketserver.TCPServer(('127.0.0.1',0),h)\n"
      "open('http_port.txt','w').write(str(s.server_address[1]))\n"
      "s.timeout=15\ns.handle_request()\ns.handle_request()\n\" &";
  ASSERT_EQ(std::system(server.c_str()), 0);
  ASSERT_TRUE(kqtest::WaitUntil([&] {
    // The file is there, still empty, from the moment the script opens it, so its size is checked
    // as well; otherwise an empty port could be read.
    return std::filesystem::exists(portFile) && std::filesystem::file_size(portFile) > 0;
  }));
  const std::string port = kqtest::CaptureText("cat '" + portFile + "'");
  const std::string url =
      "http://127.0.0.1:" + port + "/" + std::filesystem::path(path).filename().string();

  TKQMediaFoundationSourceReader file, net;
  EXPECT_FALSE(file.SetFileInput(url));  // an address is no file
  ASSERT_TRUE(file.SetFileInput(path));
  ASSERT_TRUE(net.SetURLInput(url));
  ASSERT_EQ(net.StreamCount(), 1);
  int frames = 0;
  for (;;) {
    auto a = file.GetNextSample();
    auto b = net.GetNextSample();
    // Both readers must end on the same turn. Comparing the nulls first also keeps the code below
    // from dereferencing a missing sample of one of them.
    ASSERT_EQ(a->Sample == nullptr, b->Sample == nullptr);
    if (!a->Sample) break;
    EXPECT_EQ(*a->Sample, *b->Sample);
    EXPECT_EQ(a->TimeStamp, b->TimeStamp);
    ++frames;
  }
  EXPECT_EQ(frames, 10);
}

// ---------------------------------------------------------------- devices

constexpr uint32_t kW = 160, kH = 120;

// The four lists run in parallel: index i is the same picture in each, so a device frame and its
// expected pixels are found by one index.
struct DeviceFrames {
  std::vector<std::vector<uint8_t>> yuyv, mjpeg;
  std::vector<std::vector<uint8_t>> yuyvBGR, mjpegBGR;  // ffmpeg's bgr24 of each
};

// Three frames of testsrc2 as the device would deliver them, and ffmpeg's
// bgr24 conversion of exactly those bytes.
const DeviceFrames& Frames() {
  // Built once, on the first call, because it starts ffmpeg twelve times. The static outlives the
  // tests, so references and pointers into it stay valid, as in the case tables below.
  static DeviceFrames f = [] {
    DeviceFrames d;
    const std::string dir = std::filesystem::path(ShortClip()).parent_path();
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    for (int i = 0; i < 3; ++i) {
      const std::string src = "testsrc2=size=" + size + ":rate=25:duration=1";
      // Picks frames 0, 5 and 10 of the 25 in the source, so that the three pictures differ. The
      // backslash that reaches ffmpeg keeps the comma inside eq() from being read as the end of
      // the filter.
      const std::string sel = " -vf 'select=eq(n\\," + std::to_string(i * 5) + ")' -vframes 1 ";
      const std::string raw = dir + "/dev" + std::to_string(i) + ".yuyv";
      const std::string jpg = dir + "/dev" + std::to_string(i) + ".jpg";
      kqtest::RunTool("ffmpeg -nostdin -v error -y -f lavfi -i '" + src + "'" + sel +
                      "-pix_fmt yuyv422 -f rawvideo '" + raw + "'");
      kqtest::RunTool("ffmpeg -nostdin -v error -y -f lavfi -i '" + src + "'" + sel +
                      "-c:v mjpeg -q:v 3 -f image2 '" + jpg + "'");
      d.yuyv.push_back(kqtest::RunCapture("cat '" + raw + "'"));
      d.mjpeg.push_back(kqtest::RunCapture("cat '" + jpg + "'"));
      // Converts the stored YUYV bytes and not the source picture, so the expected pixels carry
      // the same halved chroma that the device's frame has.
      d.yuyvBGR.push_back(
          kqtest::RunCapture("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuyv422 -s " + size +
                             " -i '" + raw + "' -f rawvideo -pix_fmt bgr24 -"));
      d.mjpegBGR.push_back(kqtest::RunCapture("ffmpeg -nostdin -v error -i '" + jpg +
                                              "' -f rawvideo -pix_fmt bgr24 -"));
    }
    return d;
  }();
  return f;
}

// The order of the formats and intervals decides the native type indices: 0 is YUYV at 30 fps, 1
// is YUYV at 15 fps, 2 is MJPEG at 30 fps. The tests select types by these numbers, so a new entry
// in front shifts them. A size whose minimum equals its maximum, with steps of 0, is a single
// fixed size.
FakeV4L2Device Camera(const std::string& path, const std::string& card) {
  FakeV4L2Device d{path,
                   card,
                   V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                   {{V4L2_PIX_FMT_YUYV, {{kW, kH, kW, kH, 0, 0, false, {{1, 30}, {1, 15}}}}},
                    {V4L2_PIX_FMT_MJPEG, {{kW, kH, kW, kH, 0, 0, false, {{1, 30}}}}}}};
  d.Frames[V4L2_PIX_FMT_YUYV] = Frames().yuyv;
  d.Frames[V4L2_PIX_FMT_MJPEG] = Frames().mjpeg;
  return d;
}

TEST(MediaCaptureDevice, InputsAreListedAndPickedByIndexOrName) {
  // Declared before the reader, so the reader is destroyed first and can close its device while
  // the fake still exists. The other device tests keep the same order.
  FakeV4L2 fake({Camera("/dev/video0", "Desk Cam"), Camera("/dev/video1", "Desk Cam"),
                 Camera("/dev/video2", "Other")});
  TKQMediaFoundationSourceReader r;
  EXPECT_EQ(r.VideoInputs(), (std::vector<std::string>{"Desk Cam", "Desk Cam", "Other"}));
  // The inner catch checks the message and throws again, because EXPECT_THROW needs to see the
  // exception too.
  EXPECT_THROW(
      {
        try {
          r.SetVideoInput("No such camera");
        } catch (const EKQException& e) {
          EXPECT_STREQ(e.what(), "Invalid video input index");
          throw;
        }
      },
      EKQException);
  // Three devices give the indices 0 to 2, so 3 is the first one past the end.
  EXPECT_THROW(r.SetVideoInput(3), EKQException);
  EXPECT_THROW(r.SetVideoInput(-1), EKQException);
  ASSERT_TRUE(r.SetVideoInput("other"));  // ignoring case
  ASSERT_EQ(r.StreamCount(), 1);
  EXPECT_EQ(r.GetStreamType(0), "Video");
  // Formats x sizes x intervals, in the driver's order.
  ASSERT_EQ(r.GetMediaTypesCount(0), 3);
  struct Want {
    const char* sub;
    double rate;
  } want[] = {{"YUY2", 30}, {"YUY2", 15}, {"MJPG", 30}};
  for (int i = 0; i < 3; ++i) {
    TKQDictionary* t = r.GetMediaType(0, i);
    EXPECT_EQ(t->GetString("SubType"), want[i].sub) << i;
    EXPECT_EQ(t->GetDouble("FrameRate"), want[i].rate) << i;
    EXPECT_EQ(t->GetDouble("FrameWidth"), kW);
  }
  // A live device has no length, so the duration is 0.
  EXPECT_EQ(r.Duration(), 0);
}

TEST(MediaCaptureDevice, FramesMatchFfmpegsConversionOfTheSameBytes) {
  KQ_REQUIRE_PEERS("ffmpeg");
  ASSERT_EQ(Frames().mjpeg.size(), 3u);
  FakeV4L2 fake({Camera("/dev/video0", "Cam")});
  struct Case {
    int type;             // native type index selected
    bool thenRGB24;       // then asked for RGB24 at the same size
    const char* subtype;  // what the stream delivers
    int tolerance;        // the library's own YUY2 decoder rounds its own way
    const std::vector<std::vector<uint8_t>>* expected;
    uint32_t pixelFormat;  // what the device is set to
  } cases[] = {{0, false, "YUY2", 3, &Frames().yuyvBGR, V4L2_PIX_FMT_YUYV},
               {0, true, "RGB24", 2, &Frames().yuyvBGR, V4L2_PIX_FMT_YUYV},
               // No decoder takes MJPG: the reader converts to RGB24.
               {2, false, "RGB24", 2, &Frames().mjpegBGR, V4L2_PIX_FMT_MJPEG}};
  for (const Case& c : cases) {
    // Each case gets its own reader, so no type choice carries over, and the device is closed at
    // the end of every turn.
    TKQMediaFoundationSourceReader r;
    ASSERT_TRUE(r.SetVideoInput(0));
    ASSERT_TRUE(r.SelectMediaType(0, c.type));
    // Zero width and height keep the size of the native type selected just before, so only the
    // conversion is added and the device stays at YUYV.
    if (c.thenRGB24) ASSERT_TRUE(r.SetMediaTypeVideo("RGB24", 0, 0, 0, ""));
    EXPECT_EQ(r.GetCurrentMediaType(0)->GetString("SubType"), c.subtype);
    EXPECT_EQ(fake.PixelFormat("/dev/video0"), c.pixelFormat);
    // Four reads from a device that repeats three frames: the fourth, i = 3, is compared with
    // frame 3 % 3 = 0 again.
    for (int i = 0; i < 4; ++i) {
      auto s = r.GetNextSample();
      ASSERT_NE(s->Sample, nullptr) << i;
      TKQBitmap b;
      ASSERT_TRUE(s->DecodeSample(&b));
      EXPECT_LE(kqtest::MaxByteDiff(kqtest::BitmapRowsBGR(b), (*c.expected)[i % 3]), c.tolerance)
          << c.subtype << " " << i;
    }
  }
  // The last reader went out of scope with the loop, so neither an open handle nor a mapped buffer
  // may be left.
  EXPECT_EQ(fake.OpenCount(), 0);
  EXPECT_EQ(fake.MappedBuffers(), 0);
}

TEST(MediaCaptureDevice, StopCaptureReopensTheDeviceAndDropsTypeChoices) {
  FakeV4L2 fake({Camera("/dev/video0", "Cam")});
  TKQMediaFoundationSourceReader r;
  auto rec = std::make_shared<Recorder>();
  r.PushNotifyReceiver(rec);
  ASSERT_TRUE(r.SetVideoInput(0));
  ASSERT_TRUE(r.SelectMediaType(0, 2));  // MJPG, delivered as RGB24
  ASSERT_TRUE(r.StartCapture());
  ASSERT_TRUE(kqtest::WaitUntil([&] { return rec->Count(kqmfnFRAME) >= 3; }));
  EXPECT_EQ(rec->Count(kqmfnSTARTINGCAPTURE), 1);
  auto s = r.GetNextSample();
  ASSERT_NE(s->Sample, nullptr);
  // 160 x 120 x 3 = 57600 bytes: the queued sample is already converted, not the JPEG data the
  // device delivered.
  EXPECT_EQ(s->Sample->size(), size_t(kW) * kH * 3);
  // A device input does more on StopCapture than a file: it is closed and opened again. One handle
  // therefore remains open and the stream is still listed, while the conversion chosen above is
  // gone.
  r.StopCapture();
  EXPECT_EQ(r.QueuedSamples(), 0);
  EXPECT_EQ(r.StreamCount(), 1);
  EXPECT_EQ(fake.OpenCount(), 1);
  // Reopened: the stream delivers what the device is set to, no longer RGB24.
  ASSERT_TRUE(r.StartCapture());
  // Looks at the queue and not at the recorder, whose frame count already includes the first
  // capture.
  ASSERT_TRUE(kqtest::WaitUntil([&] { return r.QueuedSamples() > 0; }));
  s = r.GetNextSample();
  ASSERT_TRUE(s->MediaType.has_value());
  // The subtype is read from the type attached to the sample, which describes these very bytes.
  // The device itself kept its MJPEG setting through the reopening.
  EXPECT_EQ(KQMFSubTypeToName([&] {
              media::TGuid g{};
              s->MediaType->GetGUID(media::TAttr::SubType, g);
              return g;
            }()),
            "MJPG");
  const auto& jpegs = Frames().mjpeg;
  // Which of the three frames comes first after the restart is open, so any of them is accepted,
  // but it has to match byte for byte.
  EXPECT_NE(std::find(jpegs.begin(), jpegs.end(), *s->Sample), jpegs.end());
}

// ------------------------------------------------ capture devices in the video graph

TEST(VideoGraphDevice, InputsByNameAndInstanceAndTheInitialFormat) {
  FakeV4L2Device cam = Camera("/dev/video0", "Desk Cam");
  cam.Formats = {
      {V4L2_PIX_FMT_NV12, {{640, 480, 640, 480, 0, 0, false, {{1, 30}}}}},
      {V4L2_PIX_FMT_YUYV,
       {{640, 480, 640, 480, 0, 0, false, {{1, 30}}}, {kW, kH, kW, kH, 0, 0, false, {{1, 30}}}}},
      {V4L2_PIX_FMT_MJPEG, {{1280, 720, 1280, 720, 0, 0, false, {{1, 30}}}}}};
  // The twin differs in its path only, so the name alone cannot tell the two devices apart.
  FakeV4L2Device twin = cam;
  twin.Path = "/dev/video1";
  FakeV4L2 fake({cam, twin});
  TKQDirectShow g;
  EXPECT_EQ(g.VideoInputs(), (std::vector<std::string>{"Desk Cam", "Desk Cam"}));
  // The first number picks a name from the list, the second the instance among the devices of that
  // name, counted from 0.
  g.SetVideoInput(0, 1, 0, 0, "");
  EXPECT_EQ(g.SelectedVideoInput(), "/dev/video1");
  // Entry 1 bears the same name as entry 0, so instance 1 is again the second device and not one
  // counted onwards from entry 1.
  g.SetVideoInput(1, 1, 0, 0, "");
  EXPECT_EQ(g.SelectedVideoInput(), "/dev/video1");
  g.SetVideoInput(0, 2, 0, 0, "");  // no third device of the name
  // A failed choice clears the selection; the device selected before is not kept.
  EXPECT_EQ(g.SelectedVideoInput(), "");
  g.SetVideoInput(0, 0, 0, 0, "");  // no size: the format is left alone
  EXPECT_EQ(g.SelectedVideoInput(), "/dev/video0");
  EXPECT_EQ(fake.SetFormatCalls(), 0);
  // The cases run in order on one device whose format is not reset between them. The first sets
  // YUYV, so for the last three the same value means that the request changed nothing.
  struct Case {
    const char* name;
    int32_t w, h;
    const char* format;
    uint32_t pixelFormat;  // what the device is set to afterwards
  } cases[] = {
      // YUYV's 16 bits beat NV12's 12 at the same size and rate.
      {"any format", 640, 480, "", V4L2_PIX_FMT_YUYV},
      {"named", 640, 480, "YUY2", V4L2_PIX_FMT_YUYV},
      {"named lower rate", 640, 480, "IYUV", V4L2_PIX_FMT_YUYV},  // not offered: unchanged
      {"compressed: bit rate 0", 1280, 720, "MJPG", V4L2_PIX_FMT_YUYV},
      {"unlisted name", 640, 480, "XXXX", V4L2_PIX_FMT_YUYV},
  };
  for (const Case& c : cases) {
    g.SetVideoInput(0, 0, c.w, c.h, c.format);
    EXPECT_EQ(fake.PixelFormat("/dev/video0"), c.pixelFormat) << c.name;
    // A width of 640 also shows that the 1280 x 720 request was not applied in part.
    EXPECT_EQ(fake.Width("/dev/video0"), 640u) << c.name;
  }
  // Only the first two cases find a usable format. The calls before the table passed no size and
  // did not count.
  EXPECT_EQ(fake.SetFormatCalls(), 2);
  g.SetVideoInput(-1, 0, 0, 0, "");
  EXPECT_EQ(g.SelectedVideoInput(), "");
  EXPECT_EQ(fake.OpenCount(), 0);
}

TEST(VideoGraphDevice, GrabbedFramesMatchFfmpegsConversion) {
  KQ_REQUIRE_PEERS("ffmpeg");
  ASSERT_EQ(Frames().yuyv.size(), 3u);
  FakeV4L2 fake({Camera("/dev/video0", "Cam")});
  TKQDirectShow g;
  g.SetVideoInput(0, 0, kW, kH, "YUY2");
  g.SetEnableSampleGrabber(true);
  g.Connect();
  ASSERT_TRUE(g.Connected());
  EXPECT_EQ(g.Run(), kqdsSuccess);
  ASSERT_TRUE(kqtest::WaitUntil([&] { return fake.FramesServed() >= 4; }));
  g.Pause();
  TKQBitmap b;
  g.GetSample(&b, false);
  ASSERT_EQ(b.Width(), int32_t(kW));
  const std::vector<uint8_t> rows = kqtest::BitmapRowsBGR(b);
  // Which frame the grabber holds at the pause depends on timing, so the picture is compared with
  // all three and the closest counts. The start value only has to exceed 255, the largest
  // difference two bytes can have.
  int best = 1000;
  for (const auto& want : Frames().yuyvBGR) best = std::min(best, kqtest::MaxByteDiff(rows, want));
  EXPECT_LE(best, 2);
  g.Disconnect();
  // Disconnect itself has to close the device and unmap its buffers: the graph object is still
  // alive here.
  EXPECT_EQ(fake.OpenCount(), 0);
  EXPECT_EQ(fake.MappedBuffers(), 0);
}

// A card with inputs, PAL B/D, a tuner with a signal 1.5 MHz above channel
// 32's carrier, two controls, and YUYV, a stepwise UYVY range, BGR24 and MJPG.
FakeV4L2Device TVCard(bool tuner) {
  FakeV4L2Device d = Camera("/dev/video0", "TV Card");
  d.Formats = {{V4L2_PIX_FMT_YUYV, {{kW, kH, kW, kH, 0, 0, false, {{1, 25}}}}},
               {V4L2_PIX_FMT_UYVY, {{320, 240, 640, 480, 16, 8, false, {{1, 25}}}}},
               {V4L2_PIX_FMT_BGR24, {{kW, kH, kW, kH, 0, 0, false, {{1, 25}}}}},
               {V4L2_PIX_FMT_MJPEG, {{kW, kH, kW, kH, 0, 0, false, {{1, 25}}}}}};
  // The BGR24 frames are the expected pixels themselves, so a picture grabbed in this format can
  // be compared for equality, without a tolerance.
  d.Frames[V4L2_PIX_FMT_BGR24] = Frames().yuyvBGR;
  d.Inputs = {"Television", "Composite", "S-Video"};
  d.Standards = V4L2_STD_PAL_B | V4L2_STD_PAL_D;
  d.Tuner = tuner;
  // 559.25 MHz plus 1.5 MHz puts the signal at 560.75 MHz, the value that the tuner test looks
  // for.
  d.SignalHz = 559250000 + 1500000;
  d.AudioInputs = {"Line In", "Tuner Sound", "Tuner Sound 2"};
  // Index 1 of the audio inputs, "Tuner Sound", is the one that Connect has to route.
  d.TunerAudio = 1;
  // Brightness is a plain range from 0 to 255; the second control is a menu whose values 0 to 2
  // are indices into its three texts, so 2 is "60 Hz".
  d.Controls = {{V4L2_CID_BRIGHTNESS, "Brightness", 0, 255, 1, 128},
                {V4L2_CID_POWER_LINE_FREQUENCY,
                 "Power Line Frequency",
                 0,
                 2,
                 1,
                 1,
                 {"Disabled", "50 Hz", "60 Hz"}}};
  return d;
}

TEST(VideoGraphDevice, FormatListAndChangingTheCurrentFormat) {
  KQ_REQUIRE_PEERS("ffmpeg");
  FakeV4L2 fake({TVCard(false)});
  TKQDirectShow g;
  g.SetVideoInput(0, 0, 0, 0, "");
  g.SetEnableSampleGrabber(true);
  g.Connect();
  ASSERT_TRUE(g.Connected());
  // The bit rate is width x height x bits per pixel x frames per second. YUY2 gives 160 x 120 x 16
  // x 25 = 7680000. The stepwise UYVY range is rated at its smallest size: 320 x 240 x 16 x 25 =
  // 30720000. MJPG has no fixed number of bits per pixel and reports 0.
  struct Want {
    const char* format;
    int64_t bitRate;
    int32_t minW, minH, maxW, maxH, gx, gy;
  } want[] = {{"YUY2", int64_t(kW) * kH * 16 * 25, int32_t(kW), int32_t(kH), int32_t(kW),
               int32_t(kH), 0, 0},
              {"UYVY", 320 * 240 * 16 * 25, 320, 240, 640, 480, 16, 8},
              {"RGB24", int64_t(kW) * kH * 24 * 25, int32_t(kW), int32_t(kH), int32_t(kW),
               int32_t(kH), 0, 0},
              {"MJPG", 0, int32_t(kW), int32_t(kH), int32_t(kW), int32_t(kH), 0, 0}};
  ASSERT_EQ(g.VideoFormatsCount(), 4);
  for (int i = 0; i < 4; ++i) {
    const TKQVideoFormat& f = g.VideoFormats()[i];
    EXPECT_EQ(f.Format, want[i].format) << i;
    EXPECT_EQ(f.BitRate, want[i].bitRate) << i;
    // The standards belong to the card and not to a format, so each of the four entries lists the
    // same two.
    EXPECT_EQ(f.VideoStandard, "PAL_B PAL_D") << i;
    EXPECT_EQ((std::vector<int32_t>{f.MinWidth, f.MinHeight, f.MaxWidth, f.MaxHeight,
                                    f.GranularityX, f.GranularityY}),
              (std::vector<int32_t>{want[i].minW, want[i].minH, want[i].maxW, want[i].maxH,
                                    want[i].gx, want[i].gy}))
        << i;
  }
  int32_t w = 0, h = 0;
  std::string format;
  g.GetCurrentVideoFormat(w, h, format);
  EXPECT_EQ(std::tie(w, h, format), std::make_tuple(int32_t(kW), int32_t(kH), std::string("YUY2")));
  EXPECT_EQ(g.GetCurrentVideoSampleSize(), int64_t(kW) * kH * 2);

  ASSERT_EQ(g.Run(), kqdsSuccess);
  // Zero width and height keep the current size. The format is changed on a running graph, which
  // must be running again afterwards.
  g.SetCurrentVideoFormat(0, 0, "RGB24");
  EXPECT_EQ(g.State(), gsRunning);
  EXPECT_EQ(fake.PixelFormat("/dev/video0"), V4L2_PIX_FMT_BGR24);
  g.GetCurrentVideoFormat(w, h, format);
  EXPECT_EQ(std::tie(w, h, format),
            std::make_tuple(int32_t(kW), int32_t(kH), std::string("RGB24")));
  EXPECT_EQ(g.GetCurrentVideoSampleSize(), int64_t(kW) * kH * 3);
  // Counts from the moment after the change, so the frames waited for are served in the new
  // format.
  const int served = fake.FramesServed();
  ASSERT_TRUE(kqtest::WaitUntil([&] { return fake.FramesServed() >= served + 3; }));
  g.Pause();
  TKQBitmap b;
  g.GetSample(&b, false);
  const std::vector<uint8_t> rows = kqtest::BitmapRowsBGR(b);
  EXPECT_NE(std::find(Frames().yuyvBGR.begin(), Frames().yuyvBGR.end(), rows),
            Frames().yuyvBGR.end());
  // Not offered: nothing changes, the graph stays as it was.
  g.SetCurrentVideoFormat(0, 0, "IYUV");
  EXPECT_EQ(fake.PixelFormat("/dev/video0"), V4L2_PIX_FMT_BGR24);
  // The graph was paused by the test above; a refused format must neither start nor stop it.
  EXPECT_EQ(g.State(), gsPaused);
  g.SetCurrentVideoFormat(kW, kH, "YUY2");
  EXPECT_EQ(fake.PixelFormat("/dev/video0"), V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(g.GetCurrentVideoSampleSize(), int64_t(kW) * kH * 2);
  g.Disconnect();
  EXPECT_EQ(g.VideoFormatsCount(), 4);  // kept until the next Connect
  EXPECT_EQ(fake.OpenCount(), 0);
  // Without a device, the grabber gives the size and leaves the format.
  TKQDirectShow file;
  file.SetFileInput(ShortClip());
  file.SetEnableSampleGrabber(true);
  file.Connect();
  ASSERT_TRUE(file.Connected());
  EXPECT_EQ(file.VideoFormatsCount(), 0);
  format = "kept";
  file.GetCurrentVideoFormat(w, h, format);
  EXPECT_GT(w, 0);
  EXPECT_EQ(format, "kept");
}

TEST(VideoGraphDevice, SubtypeTableLookups) {
  // One code can have two names: "YUYV" and "YUY2" both lead to it, but the way back gives "YUY2",
  // so a round trip may change the name.
  EXPECT_EQ(KQDSSubtypeName(V4L2_PIX_FMT_YUYV), "YUY2");
  EXPECT_EQ(KQDSSubtypeName(V4L2_PIX_FMT_XBGR32), "RGB32");
  EXPECT_EQ(KQDSSubtypeName(V4L2_PIX_FMT_NV12), "");
  EXPECT_EQ(KQDSSubtypeOfName("YUYV"), uint32_t(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(KQDSSubtypeOfName("yuy2"), KQDSSubtypeOfName("CLPL"));  // case counts
  EXPECT_EQ(KQDSSubtypeName(KQDSSubtypeOfName("Plum")), "Plum");
  // YVU9 has 8 bits of luma per pixel and two chroma planes with one sample for every 16 pixels: 8
  // + 0.5 + 0.5 = 9.
  EXPECT_EQ(KQDSSubtypeBits(KQDSSubtypeOfName("YVU9")), 9);
  // Zero stands for a compressed format as well as for one without a name in the table, such as
  // NV12 here, so it does not tell the two apart.
  EXPECT_EQ(KQDSSubtypeBits(V4L2_PIX_FMT_MJPEG), 0);
  EXPECT_EQ(KQDSSubtypeBits(V4L2_PIX_FMT_NV12), 0);
}

TEST(VideoGraphDevice, InputsStandardsAndTuner) {
  FakeV4L2 fake({TVCard(true)});
  TKQDirectShow g;
  // Nothing of it without a connected device.
  EXPECT_TRUE(g.VideoInputSources().empty());
  // Before a connection these queries answer with zero, false or an empty list and do not throw.
  EXPECT_EQ(g.VideoInputSource(), 0);
  EXPECT_EQ(g.TunerChannel(), 0);
  EXPECT_FALSE(g.TunerFindSignal());
  EXPECT_TRUE(g.GetSupportedTVStandards().Empty());
  g.SetVideoInput(0, 0, 0, 0, "");
  g.Connect();
  ASSERT_TRUE(g.Connected());
  EXPECT_EQ(fake.AudioInput("/dev/video0"), 1);  // the tuner's sound is routed
  EXPECT_EQ(g.VideoInputSources(),
            (std::vector<std::string>{"Television", "Composite", "S-Video"}));
  EXPECT_EQ(g.VideoInputSource(), 0);
  g.SetVideoInputSource(2);
  EXPECT_EQ(fake.Input("/dev/video0"), 2);
  EXPECT_EQ(g.VideoInputSource(), 2);
  g.SetVideoInputSource(7);  // no such input
  // A refused input leaves the former one selected, so the reading is still 2.
  EXPECT_EQ(g.VideoInputSource(), 2);

  EXPECT_EQ(g.GetSupportedTVStandards(), (TKQTVStandards{kqvsPAL_B, kqvsPAL_D}));
  g.SetTVStandard(kqvsPAL_D);
  EXPECT_EQ(fake.Standard("/dev/video0"), uint64_t(V4L2_STD_PAL_D));
  g.SetTVStandard(kqvsNONE);
  EXPECT_EQ(fake.Standard("/dev/video0"), 0u);

  g.SetTunerChannel(32);
  EXPECT_EQ(fake.FrequencyUnits("/dev/video0"), 8948u);  // 559.25 MHz in 62.5 kHz
  EXPECT_EQ(g.TunerChannel(), 32);
  g.SetTunerChannel(13);  // not in the plan: stays
  EXPECT_EQ(g.TunerChannel(), 32);
  // The signal lies 1.5 MHz above the carrier: found there, the channel kept.
  EXPECT_TRUE(g.TunerFindSignal());
  const uint64_t hz = uint64_t(fake.FrequencyUnits("/dev/video0")) * 62500;
  // Accepts up to 1 MHz on either side of 560.75 MHz. The larger value comes first in each
  // subtraction because an unsigned difference below zero would wrap to a huge number.
  EXPECT_LT(hz > 560750000 ? hz - 560750000 : 560750000 - hz, 1000000u);
  // The search moves the frequency only. The channel number stays at 32 although the tuner no
  // longer sits on its nominal carrier.
  EXPECT_EQ(g.TunerChannel(), 32);
  g.SetTunerChannel(40);
  EXPECT_FALSE(g.TunerFindSignal());
  // Channel 40 lies 19 steps of 8 MHz above 471.25 MHz, at 623.25 MHz, which is 9972 units of 62.5
  // kHz. A search without success leaves the tuner on that carrier.
  EXPECT_EQ(fake.FrequencyUnits("/dev/video0"), (471250000u + 19 * 8000000u) / 62500);
  g.Disconnect();
  EXPECT_EQ(g.TunerChannel(), 0);
}

TEST(VideoGraphDevice, PropertyPages) {
  // All cases only ask whether a page is available, so the expected value is the answer and no
  // frame may open.
  struct Case {
    const char* name;
    bool tuner;
    TKQPropertyPages pages;
    TKQPropertyPagesType type;
    bool checkOnly;
    bool expected;
  } cases[] = {
      {"no tuner", false, kqpTuner, kqtFilter, true, false},
      {"tuner, check only", true, kqpTuner, kqtFilter, true, true},
      {"the device's controls", false, kqpVideoInput, kqtFilter, true, true},
      {"the capture pin's format", false, kqpVideoInput, kqtOutput, true, true},
      {"a capture device has no input pin", false, kqpVideoInput, kqtInput, true, false},
      {"no audio input", true, kqpAudioInput, kqtFilter, true, false},
      {"no compressor", true, kqpVideoCodec, kqtFilter, true, false},
      {"crossbar", false, kqpVideoInputSource, kqtFilter, true, true},
  };
  int shown = 0;
  // Counts the call and then returns false, as a cancelled frame would. The count has to stay 0
  // through the table.
  kqtest::THookScope propertyFrame(
      KQPropertyFrameHook, [&](HWND, std::vector<TKQPropertyPage>&) { return ++shown, false; });
  for (const Case& c : cases) {
    FakeV4L2 fake({TVCard(c.tuner)});
    TKQDirectShow g;
    g.SetVideoInput(0, 0, 0, 0, "");
    // Connects by itself.
    EXPECT_EQ(g.ShowPropertyPages(c.pages, c.type, c.checkOnly), c.expected) << c.name;
    EXPECT_TRUE(g.Connected()) << c.name;
  }
  EXPECT_EQ(shown, 0);

  // Shown: what the frame changes reaches the device; a cancelled frame changes nothing.
  FakeV4L2 fake({TVCard(true)});
  TKQDirectShow g;
  g.SetVideoInput(0, 0, 0, 0, "");
  bool confirm = false;
  kqtest::THookScope propertyFrame2(KQPropertyFrameHook,
                                    [&](HWND, std::vector<TKQPropertyPage>& pages) {
                                      ++shown;
                                      // The edits are made whatever confirm holds, so the first
                                      // call shows that a cancelled frame's values are thrown
                                      // away. Settings go to their maximum, except the channel,
                                      // which gets the fixed number checked below.
                                      for (TKQPropertyPage& p : pages)
                                        for (TKQPropertySetting& s : p.Settings)
                                          s.Value = s.Name == "Channel" ? 40 : s.Max;
                                      return confirm;
                                    });
  EXPECT_FALSE(g.ShowPropertyPages(kqpTuner, kqtFilter, false));
  EXPECT_EQ(shown, 1);
  // The hook wrote 40, but the frame was cancelled, so the tuner still has no channel.
  EXPECT_EQ(g.TunerChannel(), 0);
  confirm = true;
  EXPECT_TRUE(g.ShowPropertyPages(kqpTuner, kqtFilter, false));
  EXPECT_EQ(g.TunerChannel(), 40);
  EXPECT_TRUE(g.ShowPropertyPages(kqpVideoInputSource, kqtFilter, false));
  // The maximum of the input setting is 2, the last of the card's three inputs.
  EXPECT_EQ(fake.Input("/dev/video0"), 2);
  EXPECT_TRUE(g.ShowPropertyPages(kqpVideoInput, kqtFilter, false));
  EXPECT_EQ(fake.Control("/dev/video0", V4L2_CID_BRIGHTNESS), 255);
  EXPECT_EQ(fake.Control("/dev/video0", V4L2_CID_POWER_LINE_FREQUENCY), 2);

  // Without a hook: the frame of standard controls, driven as a user would.
  propertyFrame2.Restore();
  // The second hook was installed over the first, so they come off in the reverse order. Both must
  // be gone before the built-in frame can appear.
  propertyFrame.Restore();
  std::vector<std::string> seen;
  // The components are named by page and setting: p0s0 is the first setting of the first page,
  // p0s1 the second. The range control appears as a track bar and the menu control as a combo box.
  kqtest::THookScope showModal(KQShowModalHook, [&](TForm* form) {
    auto* bar = dynamic_cast<TTrackBar*>(form->FindComponent("p0s0"));
    auto* list = dynamic_cast<TComboBox*>(form->FindComponent("p0s1"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(list, nullptr);
    // Read before anything is moved, so the text shows the values with which the frame opened: the
    // maxima that the earlier hook had stored.
    seen.push_back(std::to_string(bar->Position()) + " " + list->Items()[list->ItemIndex()]);
    bar->SetPosition(17);
    list->SetItemIndex(1);
    dynamic_cast<TButton*>(form->FindComponent("OK"))->Click();
  });
  EXPECT_TRUE(g.ShowPropertyPages(kqpVideoInput, kqtFilter, false));
  showModal.Restore();
  // A list of exactly one entry also shows that the frame opened once only.
  EXPECT_EQ(seen, (std::vector<std::string>{"255 60 Hz"}));
  EXPECT_EQ(fake.Control("/dev/video0", V4L2_CID_BRIGHTNESS), 17);
  EXPECT_EQ(fake.Control("/dev/video0", V4L2_CID_POWER_LINE_FREQUENCY), 1);
}

// ---------------------------------------------------------------- recording

int32_t CodecIndex(TKQDirectShow& g, const std::string& name) {
  const auto& codecs = g.VideoCodecs();
  auto it = std::find(codecs.begin(), codecs.end(), name);
  return it == codecs.end() ? -1 : static_cast<int32_t>(it - codecs.begin());
}

std::string FormatName(const std::string& path) {
  const std::vector<uint8_t> out = kqtest::RunCapture(
      "ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + path + "'");
  // ffprobe ends its answer with a line break, which has to go before the name can be compared.
  std::string s(out.begin(), out.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Plays the file input to its end, unclocked, recording into output.
void RecordFile(TKQDirectShow& g, const std::string& output, int32_t codec, double quality = -1,
                TKQReferenceClock clock = rcNone) {
  g.SetFileInput(ShortClip());
  g.SetFileOutput(output);
  g.SetVideoCodec(codec);
  g.SetReferenceClock(clock);
  g.Connect();
  // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
  ASSERT_TRUE(g.Connected());
  // The quality is set between Connect and Run: without a connection it reads 0, and after Run
  // frames may already have been compressed. A negative value keeps the compressor's default.
  if (quality >= 0) g.SetVideoCodecQuality(quality);
  ASSERT_EQ(g.Run(), kqdsSuccess);
  int32_t event = 0;
  // Every poll fetches one event. Other codes are passed over until 1 arrives.
  ASSERT_TRUE(kqtest::WaitUntil([&] { return g.GetEventCode(event) && event == 1; }));
  // Disconnected before the test looks at the output, so that the recording is closed and complete
  // when ffprobe reads it.
  g.Disconnect();
}

TEST(VideoGraphRecording, FileInputIntoAviAndAsf) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  kqtest::TScratchDir dir;
  TKQDirectShow g;
  const int32_t mjpeg = CodecIndex(g, "mjpeg");
  ASSERT_GE(mjpeg, 0);
  // The container follows from the extension, whatever its case. An extension without a container
  // is no error: the graph still runs to its end and simply writes no file. Codec -1 stores the
  // frames uncompressed.
  struct Case {
    const char* name;
    int32_t codec;
    const char* format;  // empty: nothing recorded
    const char* codecName;
  } cases[] = {{"OUT.AVI", mjpeg, "avi", "mjpeg"},
               {"out.asf", mjpeg, "asf", "mjpeg"},
               {"plain.avi", -1, "avi", "rawvideo"},
               {"out.mp4", mjpeg, "", ""}};
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    RecordFile(g, path, c.codec);
    if (!*c.format) {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
      continue;
    }
    EXPECT_EQ(FormatName(path), c.format) << c.name;
    EXPECT_EQ(kqtest::FfprobeStreamField(path, "codec_name"), c.codecName) << c.name;
    EXPECT_EQ(kqtest::FfprobeFrameCount(path), 10) << c.name;
  }
  // Uncompressed frames are the clip's own.
  EXPECT_EQ(kqtest::FfmpegFrameBGR(dir / "plain.avi", 3), kqtest::FfmpegFrameBGR(ShortClip(), 3));
  // The compressor's quality decides the size.
  EXPECT_EQ(g.VideoCodecQuality(), 0);  // not connected
  RecordFile(g, dir / "fine.avi", mjpeg, 0.9);
  RecordFile(g, dir / "coarse.avi", mjpeg, 0.2);
  EXPECT_GT(std::filesystem::file_size(dir / "fine.avi"),
            std::filesystem::file_size(dir / "coarse.avi"));
  // Connects again with the input, output and codec that the last RecordFile left in the graph,
  // because the quality can only be read and set while connected.
  g.Connect();
  g.SetVideoCodecQuality(0.9);
  EXPECT_DOUBLE_EQ(g.VideoCodecQuality(), 0.9);
  // The compressor's page: its quality in percent.
  kqtest::THookScope propertyFrame3(KQPropertyFrameHook,
                                    [](HWND, std::vector<TKQPropertyPage>& pages) {
                                      // The page shows 0.9 as 90, and the 30 written back becomes
                                      // 0.3.
                                      EXPECT_EQ(pages.at(0).Settings.at(0).Value, 90);
                                      pages[0].Settings[0].Value = 30;
                                      return true;
                                    });
  EXPECT_TRUE(g.ShowPropertyPages(kqpVideoCodec, kqtFilter, false));
  propertyFrame3.Restore();
  EXPECT_DOUBLE_EQ(g.VideoCodecQuality(), 0.3);
  g.SetVideoCodec(-1);
  g.Disconnect();
  g.Connect();
  EXPECT_EQ(g.VideoCodecQuality(), 0);  // no compressor
}

std::string AudioField(const std::string& path, const std::string& field) {
  // Only audio streams are selected, so a file without sound gives an empty string, which the
  // muted recording below relies on. Commas are trimmed too, since the csv output can end in one.
  const std::vector<uint8_t> out = kqtest::RunCapture(
      "ffprobe -v error -count_packets -select_streams a -show_entries stream=" + field +
      " -of csv=p=0 '" + path + "'");
  std::string s(out.begin(), out.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ',')) s.pop_back();
  return s;
}

TEST(VideoGraphRecording, SoundOfTheAudioInput) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  kqtest::TScratchDir dir;
  TKQDirectShow g;
  // ALSA's null PCM gives silence at the device's pace.
  const std::vector<std::string>& inputs = g.AudioInputs();
  const auto null = std::find(inputs.begin(), inputs.end(), "null");
  ASSERT_NE(null, inputs.end());
  const int32_t idx = static_cast<int32_t>(null - inputs.begin());
  g.SetAudioInput(idx, 1);  // no second PCM of the name
  EXPECT_EQ(g.SelectedAudioInput(), "");
  g.SetAudioInput(idx, 0);
  EXPECT_EQ(g.SelectedAudioInput(), "null");
  const auto& audioCodecs = g.AudioCodecs();
  const auto wmav2 = std::find(audioCodecs.begin(), audioCodecs.end(), "wmav2");
  ASSERT_NE(wmav2, audioCodecs.end());
  // Codec -1 stores the sound as plain 16-bit PCM; wmav2 is looked up by name because its place in
  // the list is not fixed.
  struct Case {
    const char* name;
    int32_t audioCodec;
    const char* codecName;
  } cases[] = {{"sound.avi", -1, "pcm_s16le"},
               {"sound.asf", static_cast<int32_t>(wmav2 - audioCodecs.begin()), "wmav2"}};
  for (const Case& c : cases) {
    g.SetAudioCodec(c.audioCodec);
    // Played at its pace (0.4 s), so the device delivers meanwhile.
    RecordFile(g, dir / c.name, CodecIndex(g, "mjpeg"), -1, rcDefault);
    EXPECT_EQ(kqtest::FfprobeFrameCount(dir / c.name), 10) << c.name;
    EXPECT_EQ(AudioField(dir / c.name, "codec_name"), c.codecName) << c.name;
    // std::atoi gives 0 for an empty text, so a file without an audio stream fails this check
    // instead of throwing.
    EXPECT_GT(std::atoi(AudioField(dir / c.name, "nb_read_packets").c_str()), 0) << c.name;
  }
  // Without a recording the sound goes nowhere; released, none is recorded.
  g.SetAudioInput(-1, 0);
  RecordFile(g, dir / "mute.avi", CodecIndex(g, "mjpeg"));
  EXPECT_EQ(AudioField(dir / "mute.avi", "codec_name"), "");
}

TEST(VideoGraphRecording, DeviceIntoAviWithoutGrabberBehindTheCompressor) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  kqtest::TScratchDir dir;
  FakeV4L2 fake({Camera("/dev/video0", "Cam")});
  TKQDirectShow g;
  g.SetVideoInput(0, 0, kW, kH, "YUY2");
  g.SetVideoCodec(CodecIndex(g, "mjpeg"));
  g.SetFileOutput(dir / "dev.avi");
  g.SetEnableSampleGrabber(true);
  g.Connect();
  ASSERT_TRUE(g.Connected());
  ASSERT_EQ(g.Run(), kqdsSuccess);
  ASSERT_TRUE(kqtest::WaitUntil([&] { return fake.FramesServed() >= 8; }));
  g.Pause();
  TKQBitmap b;
  g.GetSample(&b, false);
  EXPECT_EQ(b.Width(), 0);                // the compressor ends the video path
  g.SetCurrentVideoFormat(0, 0, "MJPG");  // not while recording
  EXPECT_EQ(fake.PixelFormat("/dev/video0"), V4L2_PIX_FMT_YUYV);
  g.Disconnect();
  const int64_t frames = kqtest::FfprobeFrameCount(dir / "dev.avi");
  // How many of the served frames reach the file depends on timing, so only a small minimum is
  // asked for. More frames than the device served would mean that some were written twice.
  EXPECT_GE(frames, 3);
  EXPECT_LE(frames, fake.FramesServed());
  EXPECT_EQ(FormatName(dir / "dev.avi"), "avi");
  EXPECT_EQ(kqtest::FfprobeStreamField(dir / "dev.avi", "codec_name"), "mjpeg");
  // The first frame is the device's, through the compressor: close on average.
  const std::vector<uint8_t> first = kqtest::FfmpegFrameBGR(dir / "dev.avi", 0);
  ASSERT_EQ(first.size(), Frames().yuyvBGR[0].size());
  double sum = 0;
  // The bytes are widened to int before the subtraction, so a negative difference survives until
  // std::abs. The mean is judged and not the maximum, because JPEG compression can be far off at a
  // single byte near an edge.
  for (size_t i = 0; i < first.size(); ++i) sum += std::abs(first[i] - Frames().yuyvBGR[0][i]);
  EXPECT_LT(sum / first.size(), 4.0);
  // The saved graph: a compound file with the one stream.
  g.SetFileOutput(dir / "again.avi");
  g.Connect();
  EXPECT_TRUE(g.SaveGraph(dir / "graph.grf"));
  // A file that cannot be written is a failure with the save's reason.
  std::string why;
  // /dev/full can be opened but fails each write with ENOSPC, so this reaches an error in the
  // writing and not in the opening.
  EXPECT_FALSE(g.SaveGraph("/dev/full", &why));
  EXPECT_EQ(why, "Cannot create file \"/dev/full\". " + std::string(std::strerror(ENOSPC)));
  g.Disconnect();
  // The script prints the list of streams on the first line and the content of the stream after
  // it; the two checks below split the text at that line break.
  const std::vector<uint8_t> listed = kqtest::RunCapture(
      "/usr/bin/python3 -c \"import olefile,sys; f=olefile.OleFileIO(sys.argv[1]); "
      "print(f.listdir()); print(f.openstream('ActiveMovieGraph').read().decode())\" '" +
      (dir / "graph.grf") + "'");
  const std::string text(listed.begin(), listed.end());
  EXPECT_EQ(text.substr(0, text.find('\n')), "[['ActiveMovieGraph']]");
  // The camera is linked straight to the compressor and the compressor to the multiplexer, so the
  // enabled grabber has no place between them.
  EXPECT_NE(text.find("\"VideoCapture\" \"VideoCodec\"\n\"VideoCodec\" \"Mux\""), std::string::npos)
      << text;
  TKQDirectShow unconnected;
  EXPECT_FALSE(unconnected.SaveGraph(dir / "none.grf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "none.grf"));
}

// ---------------------------------------------------------------- processor

struct Rotation {
  // The display's turn is global state. The destructor sets it to -1 even when an ASSERT leaves
  // the test early, so that no later test inherits the turn.
  explicit Rotation(int degrees) { KQSetDisplayRotation(degrees); }
  ~Rotation() { KQSetDisplayRotation(-1); }
};

media::TMediaType Rgb32(uint32_t w, uint32_t h) {
  media::TMediaType t;
  t.SetGUID(media::TAttr::MajorType, media::MajorGuid(media::TMajor::Video));
  t.SetGUID(media::TAttr::SubType, media::FourCCSubtype(media::kCodeRGB32));
  // The width goes into the upper 32 bits and the height into the lower: 3 x 2 becomes
  // 0x300000002. The shift binds tighter than the bitwise or, so no parentheses are needed.
  t.SetUINT64(media::TAttr::FrameSize, uint64_t(w) << 32 | h);
  t.SetUINT32(media::TAttr::DefaultStride, w * 4);
  return t;
}

// Pixel i of a frame holds i in its first byte.
std::vector<uint8_t> Numbered(uint32_t w, uint32_t h) {
  // The number wraps after 256 pixels, so it identifies a pixel only in small frames such as the 3
  // x 2 ones used here.
  std::vector<uint8_t> p(size_t(w) * h * 4, 0);
  for (size_t i = 0; i < size_t(w) * h; ++i) p[i * 4] = static_cast<uint8_t>(i);
  return p;
}

std::vector<int> FirstBytes(const std::vector<uint8_t>& p) {
  std::vector<int> out;
  for (size_t i = 0; i < p.size(); i += 4) out.push_back(p[i]);
  return out;
}

TEST(MediaVideoProcessor, DisplayRotationIsUndoneOnTheInput) {
  // The input is turned by what is missing to a full circle, (360 - display) % 360: 90 needs 270
  // and 270 needs 90, while 180 undoes itself.
  struct Case {
    int display;
    uint32_t input;
  } cases[] = {{90, 270}, {270, 90}, {180, 180}, {0, 0}};
  for (const Case& c : cases) {
    Rotation rotated(c.display);
    TKQMediaFoundationVideoProcessor p;
    ASSERT_TRUE(p.IsAvailable());
    std::optional<media::TMediaType> type = Rgb32(3, 2);
    auto sample = std::make_unique<std::vector<uint8_t>>(Numbered(3, 2));
    // Both arguments go in by reference: the call may replace the type and the sample, and it
    // clears the sample when it cannot take it.
    p.ProcessSample(type, sample);
    ASSERT_TRUE(p.InputType().has_value());
    uint32_t rotation = 0;  // absent: not turned
    p.InputType()->GetUINT32(media::TAttr::VideoRotation, rotation);
    EXPECT_EQ(rotation, c.input) << c.display;
    ASSERT_NE(sample, nullptr);
    uint32_t w = 0, h = 0;
    KQMFGetFrameSize(*type, w, h);
    // A quarter turn swaps the sides, so 3 x 2 becomes 2 x 3. The byte count stays 6 x 4 = 24
    // either way.
    const bool quarter = c.input == 90 || c.input == 270;
    EXPECT_EQ(w, quarter ? 2u : 3u);
    EXPECT_EQ(sample->size(), 24u);
  }
}

TEST(MediaVideoProcessor, KnownFrameAfterRotationMirrorAndCrop) {
  // The 3 x 2 frame:  0 1 2
  //                   3 4 5
  struct Case {
    const char* name;
    int display;
    TKQMediaFoundationVideoProcessorMirror mirror;
    TRect crop;
    uint32_t w, h;
    std::vector<int> pixels;
  } cases[] = {
      {"plain", 0, mfpmNone, {}, 3, 2, {0, 1, 2, 3, 4, 5}},
      // Turned 90 counter-clockwise: the right column becomes the top row.
      {"display 270 -> 90", 270, mfpmNone, {}, 2, 3, {2, 5, 1, 4, 0, 3}},
      {"display 90 -> 270", 90, mfpmNone, {}, 2, 3, {3, 0, 4, 1, 5, 2}},
      {"display 180", 180, mfpmNone, {}, 3, 2, {5, 4, 3, 2, 1, 0}},
      {"horizontal", 0, mfpmHorizontal, {}, 3, 2, {2, 1, 0, 5, 4, 3}},
      {"vertical", 0, mfpmVertical, {}, 3, 2, {3, 4, 5, 0, 1, 2}},
      {"crop", 0, mfpmNone, {1, 0, 3, 2}, 2, 2, {1, 2, 4, 5}},
      {"crop turned and mirrored", 270, mfpmHorizontal, {1, 0, 3, 2}, 2, 2, {5, 2, 4, 1}},
  };
  for (const Case& c : cases) {
    Rotation rotated(c.display);
    TKQMediaFoundationVideoProcessor p;
    p.SetMirror(c.mirror);
    p.SetSourceRectangle(c.crop);
    std::optional<media::TMediaType> type = Rgb32(3, 2);
    auto sample = std::make_unique<std::vector<uint8_t>>(Numbered(3, 2));
    p.ProcessSample(type, sample);
    ASSERT_NE(sample, nullptr) << c.name;
    uint32_t w = 0, h = 0;
    KQMFGetFrameSize(*type, w, h);
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
    EXPECT_EQ(FirstBytes(*sample), c.pixels) << c.name;
  }
  // Without rotation the display's turn is ignored; a destination scales.
  Rotation rotated(90);
  TKQMediaFoundationVideoProcessor p;
  p.SetRotation(mfprNone);
  p.SetDestinationRectangle({0, 0, 6, 2});
  std::optional<media::TMediaType> type = Rgb32(3, 2);
  auto sample = std::make_unique<std::vector<uint8_t>>(Numbered(3, 2));
  p.ProcessSample(type, sample);
  ASSERT_NE(sample, nullptr);
  // Twice the width at the same height repeats each pixel once; neighbours are not blended.
  EXPECT_EQ(FirstBytes(*sample), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
}

TEST(MediaVideoProcessor, SamplesItCannotTakeGiveNoSample) {
  TKQMediaFoundationVideoProcessor p;
  std::optional<media::TMediaType> type = Rgb32(3, 2);
  type->SetGUID(media::TAttr::SubType, media::FourCCSubtype(media::kCodeRGB24));
  // 18 bytes is the right size for 3 x 2 in RGB24, so the refusal comes from the subtype and not
  // from the length.
  auto sample = std::make_unique<std::vector<uint8_t>>(18, 0);
  p.ProcessSample(type, sample);
  EXPECT_EQ(sample, nullptr);
  // Short of its rows.
  TKQMediaFoundationVideoProcessor q;
  type = Rgb32(3, 2);
  // A full frame needs 3 x 2 x 4 = 24 bytes; 20 is one pixel short.
  sample = std::make_unique<std::vector<uint8_t>>(20, 0);
  q.ProcessSample(type, sample);
  EXPECT_EQ(sample, nullptr);
  // A crop outside the frame.
  TKQMediaFoundationVideoProcessor c;
  // The right edge of 5 lies beyond the width of 3. Such a crop is refused as a whole and not cut
  // down to the frame.
  c.SetSourceRectangle({2, 0, 5, 2});
  type = Rgb32(3, 2);
  sample = std::make_unique<std::vector<uint8_t>>(Numbered(3, 2));
  c.ProcessSample(type, sample);
  EXPECT_EQ(sample, nullptr);
  // Audio passes untouched.
  std::optional<media::TMediaType> audio = media::TMediaType();
  audio->SetGUID(media::TAttr::MajorType, media::MajorGuid(media::TMajor::Audio));
  // The processor still holds the crop that was just refused, so this also shows that video
  // settings do not touch audio.
  sample = std::make_unique<std::vector<uint8_t>>(7, 1);
  c.ProcessSample(audio, sample);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->size(), 7u);
}

TEST(MediaVideoProcessor, UnavailableProcessorDoesNothing) {
  // Switches the media library on again when the test ends, even through a failed ASSERT;
  // otherwise the tests that follow would find it missing.
  struct Restore {
    ~Restore() { media::SetMediaAvailable(true); }
  } restore;
  media::SetMediaAvailable(false);
  TKQMediaFoundationVideoProcessor p;
  EXPECT_FALSE(p.IsAvailable());
  p.SetMirror(mfpmHorizontal);
  p.SetSourceRectangle({0, 0, 1, 1});
  std::optional<media::TMediaType> type = Rgb32(3, 2);
  auto sample = std::make_unique<std::vector<uint8_t>>(Numbered(3, 2));
  p.ProcessSample(type, sample);
  ASSERT_NE(sample, nullptr);
  // Mirror and crop were both set, yet the pixels keep their order. An unavailable processor
  // passes the sample on, where an available one clears a sample it cannot take.
  EXPECT_EQ(FirstBytes(*sample), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(p.InputType().has_value());
}

TEST(MediaVideoProcessor, CaptureDeliversRGB32AndQueuedSamplesKeepTheirPixels) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string path = ShortClip();
  ASSERT_FALSE(path.empty());
  TKQMediaFoundationSourceReader r;
  auto rec = std::make_shared<Recorder>();
  ASSERT_TRUE(CaptureFileToEnd(r, rec, path, 100, [&] {
    ASSERT_NE(r.VideoProcessor(), nullptr);
    r.VideoProcessor()->SetMirror(mfpmHorizontal);
  }));
  // The clip holds 24-bit frames; with a mirror set they pass through the processor, and the
  // stream then reports the processor's RGB32.
  EXPECT_EQ(r.GetCurrentMediaType("Video")->GetString("SubType"), "RGB32");
  ASSERT_EQ(r.QueuedSamples(), 10);
  // The capture is over before the first sample is taken. If the queue entries shared one output
  // buffer, they would all show the last frame; checking frames 2 and 7 is enough to tell.
  for (int i = 0; i < 10; ++i) {
    auto s = r.GetNextSample();
    ASSERT_NE(s->Sample, nullptr);
    if (i != 2 && i != 7) continue;
    // Each queued sample is its own frame, mirrored.
    TKQBitmap b;
    ASSERT_TRUE(s->DecodeSample(&b));
    std::vector<uint8_t> want = kqtest::FfmpegFrameBGR(path, i);
    ASSERT_EQ(want.size(), size_t(160) * 120 * 3);
    // Swapping pixel x with 159 - x mirrors a row in place. The inner loop stops at 80 because
    // going on to 160 would swap each pair back.
    for (size_t y = 0; y < 120; ++y)
      for (size_t x = 0; x < 80; ++x)
        for (size_t k = 0; k < 3; ++k)
          std::swap(want[(y * 160 + x) * 3 + k], want[(y * 160 + 159 - x) * 3 + k]);
    EXPECT_EQ(kqtest::BitmapRowsBGR(b), want) << i;
  }
}

}  // namespace
