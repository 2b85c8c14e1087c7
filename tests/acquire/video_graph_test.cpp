// The video graph wrapper over ffmpeg-made clips: timing, frames against
// ffmpeg's own decode, notifications, the windowless renderer and bad input.

#include "acquire/video_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/controls.h"
#include "platform/form.h"
#include "support/application.h"
#include "support/files.h"
#include "support/media_clips.h"
#include "support/peers.h"
#include "view/pictrel_view.h"

namespace {

// Plays short generated clips through the graph wrapper and compares timing and pixels with what
// ffprobe and ffmpeg report for the same file. A test configures input, grabber, renderer, clock
// and notification window first and then calls Connect, after which it pauses, seeks or runs the
// graph. Seeking tests read frames directly with GetSample, while running tests receive posted
// messages and so depend on the event loop being run. Lossless clips are compared byte for byte
// and the others within a small tolerance. The last test feeds damaged files through the same
// calls and asks only that they return.
[[maybe_unused]] testing::Environment* const g_environment =
    kqtest::AddApplicationEnvironment("test_acquire", true);

// Size and frame count that the clips are expected to have; at 25 frames a second, 50 frames last
// 2 seconds.
constexpr int32_t kW = 320, kH = 240, kFrames = 50;

std::string Clip(const std::string& name) {
  std::string path = kqtest::TestClip(name);
  return path;
}

// Declares var in the calling scope and uses an ASSERT, so it belongs directly in a test body. The
// tools are checked before the clip is requested.
#define REQUIRE_CLIP(var, name)          \
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe"); \
  const std::string var = Clip(name);    \
  ASSERT_FALSE(var.empty()) << "ffmpeg could not make " << name

// A wrapper reading a file as the media-file readers do.
std::unique_ptr<TKQDirectShow> OpenFile(const std::string& path, bool grabber = true) {
  auto ds = std::make_unique<TKQDirectShow>();
  ds->SetFileInput(path);
  ds->SetEnableSampleGrabber(grabber);
  // The input and the grabber switch come before Connect, which builds the graph from them. A
  // failed Connect is not reported here, so callers that need a graph check Connected themselves.
  ds->Connect();
  ds->Pause();
  return ds;
}

int64_t SumDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Differing sizes count as infinitely far apart, so a frame that could not be decoded never wins
  // as the nearest one. For equal sizes, {10, 20} against {13, 18} gives 3 + 2 = 5.
  if (a.size() != b.size()) return INT64_MAX;
  int64_t s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += std::abs(int(a[i]) - int(b[i]));
  return s;
}

const char* const kClips[] = {"mpeg2.mpg", "mjpeg.avi", "h264.mp4", "bgr24.avi"};

TEST(VideoGraphTiming, DurationAndFrameCountFollowFfprobe) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  for (const char* name : kClips) {
    SCOPED_TRACE(name);
    const std::string path = Clip(name);
    ASSERT_FALSE(path.empty());
    auto ds = OpenFile(path);
    ASSERT_TRUE(ds->Connected());
    ds->SetTimeFormat(tfTime);
    EXPECT_EQ(ds->TimeFormat(), tfTime);
    const double probed = kqtest::FfprobeDuration(path);
    // Times are in units of 100 ns, so 2 seconds are 20000000. The tolerance of 400000 is one
    // frame at 25 frames a second.
    EXPECT_NEAR(double(ds->Duration()), probed * 1e7, 400000.0);
    ds->SetTimeFormat(tfFrame);
    EXPECT_EQ(ds->TimeFormat(), tfFrame);
    // The same call now answers in frames, because the unit follows the time format in force.
    EXPECT_EQ(ds->Duration(), kqtest::FfprobeFrameCount(path));
    EXPECT_EQ(ds->GetAverageTimePerFrame(), 400000);
    // 3 frames * 400000 = 1200000.
    EXPECT_EQ(ds->ConvertTimeFormat(3, tfFrame, tfTime), 1200000);
    // Formats a file cannot seek by are refused; the old one stays.
    ds->SetTimeFormat(tfByte);
    EXPECT_EQ(ds->TimeFormat(), tfFrame);
  }
}

TEST(VideoGraphFrames, PositionAndGetSampleMatchFfmpeg) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  for (const char* name : kClips) {
    const std::string path = Clip(name);
    ASSERT_FALSE(path.empty()) << name;
    // Only this clip must match exactly; the others are lossy and two decoders may round
    // differently.
    const bool lossless = std::string(name) == "bgr24.avi";
    auto ds = OpenFile(path);
    ds->SetTimeFormat(tfFrame);
    // Out of order on purpose: seeking back and forth.
    for (int64_t i :
         {int64_t(kFrames / 2), int64_t(kFrames - 1), int64_t(0), int64_t(kFrames / 2 + 1)}) {
      SCOPED_TRACE(testing::Message() << name << " frame " << i);
      ds->SetPosition(i);
      EXPECT_EQ(ds->Position(), i);
      TKQBitmap b;
      // The bitmap starts empty and takes its size and 24-bit format from the frame.
      ds->GetSample(&b, true);
      ASSERT_EQ(b.Width(), kW);
      ASSERT_EQ(b.Height(), kH);
      ASSERT_EQ(b.PixelFormat(), kq24RGB);
      const std::vector<uint8_t> got = kqtest::BitmapRowsBGR(b);
      const std::vector<uint8_t> want = kqtest::FfmpegFrameBGR(path, i);
      ASSERT_EQ(want.size(), got.size());
      if (lossless) {
        EXPECT_EQ(got, want);
        continue;
      }
      // A small byte difference alone could also fit a neighbouring frame in a slow scene, so the
      // comparison below checks the index as well.
      EXPECT_LE(kqtest::MaxByteDiff(got, want), 2);
      // Among its neighbours the frame is nearest to its own index.
      int64_t best = i, bestDiff = SumDiff(got, want);
      for (int64_t j : {i - 1, i + 1}) {
        // The first and last frames have one neighbour only.
        if (j < 0 || j >= kFrames) continue;
        const int64_t d = SumDiff(got, kqtest::FfmpegFrameBGR(path, j));
        // A strict comparison, so a neighbour that is merely equally close does not displace the
        // frame's own index.
        if (d < bestDiff) best = j, bestDiff = d;
      }
      EXPECT_EQ(best, i);
    }
  }
}

// A window that counts what the wrapper posts.
class Recorder : public TMessageTarget {
 public:
  void WndProc(TMessage& m) override {
    if (m.Msg == KQ_WM_VIDEO_FRAME) ++frames;
    if (m.Msg == KQ_WM_VIDEO_EVENT) ++events;
  }
  int frames = 0, events = 0;
};

// A grabber graph without clock that notifies Wnd.
void ConnectUnclocked(TKQDirectShow& ds, const std::string& path, HWND Wnd) {
  ds.SetFileInput(path);
  ds.SetEnableSampleGrabber(true);
  // Without a clock, samples are delivered as fast as they decode and none is dropped for being
  // late, which makes an exact frame count possible.
  ds.SetReferenceClock(rcNone);
  // The window is named before Connect so that the first messages already have a target.
  ds.SetNotifyWindow(Wnd, KQ_WM_VIDEO_FRAME, KQ_WM_VIDEO_EVENT);
  ds.Connect();
}

TEST(VideoGraphNotify, UnclockedRunPostsEveryFrameAndTheEndEvent) {
  REQUIRE_CLIP(path, "mjpeg.avi");
  Recorder rec;
  TKQDirectShow ds;
  ConnectUnclocked(ds, path, rec.Handle());
  ASSERT_TRUE(ds.Connected());
  EXPECT_EQ(ds.Run(), kqdsSuccess);
  ASSERT_TRUE(kqtest::WaitUntil([&] { return rec.events > 0; }));
  // The end event may be seen before the last frame messages have been handled. The result of the
  // wait is not needed, since the next line checks the count.
  kqtest::WaitUntil([&] { return rec.frames >= kFrames; }, 30000);
  EXPECT_EQ(rec.frames, kFrames);
  int32_t code = 0;
  EXPECT_TRUE(ds.GetEventCode(code));
  EXPECT_EQ(code, 1);
  // Reading an event removes it: the first call returns code 1 and the second finds nothing.
  EXPECT_FALSE(ds.GetEventCode(code));
}

TEST(VideoGraphNotify, FramesArePostedOnlyWhileAccepted) {
  REQUIRE_CLIP(path, "mjpeg.avi");
  Recorder rec;
  TKQDirectShow ds;
  ConnectUnclocked(ds, path, rec.Handle());
  ds.AcceptNextFrame = false;
  ds.Run();
  ASSERT_TRUE(kqtest::WaitUntil([&] { return rec.events > 0; }));
  EXPECT_EQ(rec.frames, 0);
  // Accepting again resumes with the next sample.
  ds.AcceptNextFrame = true;
  // The position below is given in frames, so the format has to be switched first.
  ds.SetTimeFormat(tfFrame);
  // Starting at frame 47 leaves 47, 48 and 49, the three frames expected below.
  ds.SetPosition(kFrames - 3);
  ds.Run();
  // The first run already counted one event, so the second run's end shows as a count above 1.
  ASSERT_TRUE(kqtest::WaitUntil([&] { return rec.events > 1; }));
  kqtest::WaitUntil([&] { return rec.frames >= 3; }, 30000);
  EXPECT_EQ(rec.frames, 3);
}

TEST(VideoGraphNotify, ViewerSetsEndOfStreamOnTheCompletionEvent) {
  REQUIRE_CLIP(path, "mjpeg.avi");
  KQSetWindowHost(whMemory);
  TPictrelView view(nullptr);
  view.SetBounds(0, 0, 64, 48);
  int newFrames = 0;
  TKQDirectShow ds;
  view.OnDShowNewFrame = [&](TObject*) {
    // The viewer holds further frames back while its event runs.
    EXPECT_FALSE(ds.AcceptNextFrame);
    ++newFrames;
  };
  ConnectUnclocked(ds, path, view.Handle());
  ds.Run();
  EXPECT_FALSE(ds.EndOfStream);
  // The viewer sets the flag when it handles the posted event, so it can change only while the
  // loop runs.
  ASSERT_TRUE(kqtest::WaitUntil([&] { return bool(ds.EndOfStream); }));
  EXPECT_GT(newFrames, 0);
  EXPECT_TRUE(ds.AcceptNextFrame);
  // Run clears it.
  ds.Run();
  // Checked with no turn of the loop in between, so the end of this second run cannot have been
  // handled yet.
  EXPECT_FALSE(ds.EndOfStream);
}

TEST(VideoGraphNotify, DisconnectAndDestructionWithdrawQueuedMessages) {
  REQUIRE_CLIP(path, "mjpeg.avi");
  Recorder rec;
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "disconnected");
    auto ds = std::make_unique<TKQDirectShow>();
    ConnectUnclocked(*ds, path, rec.Handle());
    ds->Run();
    // Let the streaming thread queue frames the event loop has not delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Clears what the previous round counted; from here on any delivered message is a leftover.
    rec.frames = rec.events = 0;
    if (destroy) {
      ds.reset();
    } else {
      ds->Disconnect();
      EXPECT_FALSE(ds->Connected());
    }
    // Runs the loop for 200 ms so that a message still queued would reach the recorder.
    kqtest::WaitUntil([] { return false; }, 200);
    EXPECT_EQ(rec.frames, 0);
    EXPECT_EQ(rec.events, 0);
  }
}

TEST(VideoGraphControl, UnconnectedAndReconnectedWrappers) {
  TKQDirectShow idle;
  EXPECT_EQ(idle.Run(), kqdsError);
  EXPECT_FALSE(idle.EndOfStream);
  EXPECT_EQ(idle.State(), gsStopped);
  EXPECT_EQ(idle.Rate(), 0);
  EXPECT_EQ(idle.Duration(), 0);
  EXPECT_EQ(idle.TimeFormat(), tfNone);
  // Values no real size could have show that an unconnected wrapper leaves both arguments
  // untouched.
  int32_t w = -5, h = -7;
  idle.GetVideoRenderNativeSize(w, h);
  EXPECT_EQ(w, -5);
  EXPECT_EQ(h, -7);
  idle.SetFileInput("/nonexistent/clip.avi");
  idle.Connect();
  EXPECT_FALSE(idle.Connected());

  // Placed after the checks on the idle wrapper, which need neither a clip nor the tools.
  REQUIRE_CLIP(path, "mpeg2.mpg");
  TKQDirectShow ds;
  ds.SetFileInput(path);
  ds.SetEnableSampleGrabber(true);
  ds.Connect();
  ds.Run();
  EXPECT_EQ(ds.State(), gsRunning);
  EXPECT_DOUBLE_EQ(ds.Rate(), 1.0);
  // A second Connect starts over from a fresh, stopped graph.
  ds.Connect();
  EXPECT_TRUE(ds.Connected());
  EXPECT_EQ(ds.State(), gsStopped);
  ds.Pause();
  EXPECT_EQ(ds.State(), gsPaused);
  EXPECT_EQ(ds.Position(), 0);
  // Steps are counted in frames from the paused position, so 0 becomes 2.
  EXPECT_TRUE(ds.Step(2));
  ds.SetTimeFormat(tfFrame);
  EXPECT_EQ(ds.Position(), 2);
}

TEST(VideoGraphTiming, FrameTimeIsMeasuredWithoutGrabberAndGivesUp) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string one = kqtest::MakeMediaClip("one.avi", "testsrc2=size=64x48:rate=25:duration=1",
                                                "-frames:v 1 -c:v mjpeg");
  ASSERT_FALSE(one.empty());
  // One frame: the position never moves, and the measurement ends after 2 s with 0.
  auto ds = OpenFile(one, false);
  ASSERT_TRUE(ds->Connected());
  // Without a grabber the time per frame is found by watching the position move, which a single
  // frame never lets happen.
  EXPECT_EQ(ds->GetAverageTimePerFrame(), 0);
  // The measurement has to put the graph back into the paused state it found.
  EXPECT_EQ(ds->State(), gsPaused);

  const std::string path = Clip("mjpeg.avi");
  auto run = OpenFile(path, false);
  const int64_t t = run->GetAverageTimePerFrame();
  EXPECT_GT(t, 0);
  // The measured step is a whole number of frames: 400000 and 800000 both pass, 410000 does not.
  EXPECT_EQ(t % 400000, 0);
}

TEST(VideoGraphRenderer, RepaintPutsTheSourceRectangleWhereAsked) {
  REQUIRE_CLIP(path, "bgr24.avi");
  KQSetWindowHost(whMemory);
  TForm form(nullptr);
  form.SetBounds(0, 0, 200, 150);
  form.Show();
  TKQDirectShow ds;
  ds.SetFileInput(path);
  ds.SetRenderVideo(true);
  ds.SetNotifyWindow(form.Handle(), KQ_WM_VIDEO_FRAME, KQ_WM_VIDEO_EVENT);
  ds.Connect();
  ASSERT_TRUE(ds.Connected());
  ds.SetTimeFormat(tfFrame);
  ds.Pause();
  ds.SetPosition(7);
  int32_t w = 0, h = 0;
  ds.GetVideoRenderNativeSize(w, h);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  // Both rectangles are 60 x 40, so nothing is scaled and pixels can be compared exactly.
  const TRect src{100, 50, 160, 90}, dst{10, 20, 70, 60};
  ds.SetVideoRenderRect(src, dst);
  TRect s{}, d{};
  ds.GetVideoRenderRect(s, d);
  EXPECT_EQ(s, src);
  EXPECT_EQ(d, dst);
  ds.RepaintVideo(form.Handle(), nullptr);
  const std::vector<uint8_t> want = kqtest::FfmpegFrameBGR(path, 7);
  ASSERT_EQ(want.size(), size_t(kW * kH * 3));
  TBitmap* surface = form.Surface();
  int bad = 0;
  for (int32_t y = 0; y < dst.Bottom - dst.Top; ++y) {
    const uint8_t* row = surface->ScanLine(dst.Top + y);
    for (int32_t x = 0; x < dst.Right - dst.Left; ++x) {
      // The form's surface has 4 bytes per pixel, of which the first three are compared; ffmpeg's
      // frame has 3 and no row padding. The top left pixel pairs column 10 of row 20 with byte (50
      // * 320 + 100) * 3 = 48300.
      const uint8_t* p = row + (dst.Left + x) * 4;
      const uint8_t* q = want.data() + ((src.Top + y) * kW + src.Left + x) * 3;
      if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) ++bad;
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(VideoGraphRenderer, GetSampleFromTheRendererKeepsTheOldSizeWhenResampling) {
  REQUIRE_CLIP(path, "bgr24.avi");
  TKQDirectShow ds;
  ds.SetFileInput(path);
  ds.SetRenderVideo(true);
  ds.Connect();
  ds.Pause();
  TKQBitmap kept(64, 48, kq24RGB);
  // With true, a 24-bit bitmap keeps its 64 x 48 and the frame is resampled to fit. With false, as
  // below, the bitmap takes the size of the clip.
  ds.GetSample(&kept, true);
  EXPECT_EQ(kept.Width(), 64);
  EXPECT_EQ(kept.Height(), 48);
  TKQBitmap own(64, 48, kq24RGB);
  ds.GetSample(&own, false);
  EXPECT_EQ(own.Width(), kW);
  EXPECT_EQ(own.Height(), kH);
  EXPECT_EQ(kqtest::BitmapRowsBGR(own), kqtest::FfmpegFrameBGR(path, 0));
}

TEST(VideoGraphFrames, CopyPathsAgreeAndTargetsBecome24Bit) {
  REQUIRE_CLIP(path, "bgr24.avi");
  auto ds = OpenFile(path);
  ds->SetTimeFormat(tfFrame);
  ds->SetPosition(11);
  const std::vector<uint8_t> want = kqtest::FfmpegFrameBGR(path, 11);

  // The three targets differ in storage, row order and format, yet each must end with the same
  // pixels, so a fast copy of the whole block cannot diverge from a copy by rows.
  TKQBitmap direct(kW, kH, kq24RGB);  // one bottom-up block
  direct.SetLocation(kqMemory);
  ds->GetSample(&direct, true);
  EXPECT_EQ(kqtest::BitmapRowsBGR(direct), want);

  TKQBitmap topDown;
  topDown.SetOrigin(kqboTOPLEFT);
  topDown.Allocate(kW, kH, kq24RGB);
  ds->GetSample(&topDown, true);
  EXPECT_EQ(kqtest::BitmapRowsBGR(topDown), want);

  // Here the format changes too, and the 10 x 10 bitmap ends up at the full frame size, as the
  // comparison of all rows shows.
  TKQBitmap grey(10, 10, kq8g);
  ds->GetSample(&grey, true);
  EXPECT_EQ(grey.PixelFormat(), kq24RGB);
  EXPECT_EQ(kqtest::BitmapRowsBGR(grey), want);
}

TEST(VideoGraphFrames, CallerBufferIsReadNoFurtherThanItsLength) {
  REQUIRE_CLIP(path, "bgr24.avi");
  auto ds = OpenFile(path);
  // Rows are rounded up to a multiple of 4 bytes. 320 * 3 = 960 is one already, so two rows take
  // 1920.
  const int64_t row = (kW * 3 + 3) & ~3;
  // Exactly two rows' worth, on the heap so that reading past it trips ASan.
  std::vector<uint8_t> two(static_cast<size_t>(row * 2), 0x5A);
  TKQBitmap b(kW, kH, kq24RGB);
  // Only the top row gets a known value, enough to show afterwards that it was not written.
  std::memset(b.Scanline(0), 0, static_cast<size_t>(kW * 3));
  ds->BufferToTKQBitmap(two.data(), static_cast<int32_t>(two.size()), &b);
  // The buffer's first rows are the image's bottom rows; the rest stay.
  EXPECT_EQ(static_cast<uint8_t*>(b.Scanline(kH - 1))[0], 0x5A);
  EXPECT_EQ(static_cast<uint8_t*>(b.Scanline(kH - 2))[0], 0x5A);
  EXPECT_EQ(static_cast<uint8_t*>(b.Scanline(0))[0], 0);
}

TEST(VideoGraphBadInput, CutAndMutatedClipsFailQuietly) {
  KQ_REQUIRE_PEERS("ffmpeg");
  kqtest::TScratchDir dir("kq_badclip");
  for (const char* name : kClips) {
    const std::string path = Clip(name);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(path);
    struct Variant {
      const char* what;
      std::vector<uint8_t> bytes;
      bool unreadable;  // nothing of the stream can be in it
    };
    std::vector<Variant> variants;
    variants.push_back({"cut to 100 bytes", {bytes.begin(), bytes.begin() + 100}, true});
    variants.push_back({"cut in half", {bytes.begin(), bytes.begin() + bytes.size() / 2}, false});
    std::vector<uint8_t> mutated = bytes;
    // A fixed seed makes the damage the same on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int i = 0; i < 200; ++i) {
      seed = seed * 1103515245 + 12345;
      // The position comes from the whole number and the flipped bits from its upper half. A byte
      // may be hit twice or flipped with 0, so at most 200 bytes change.
      mutated[seed % mutated.size()] ^= static_cast<uint8_t>(seed >> 16);
    }
    variants.push_back({"mutated", mutated, false});
    variants.push_back({"empty", {}, true});
    for (const Variant& v : variants) {
      SCOPED_TRACE(testing::Message() << name << ": " << v.what);
      const std::string bad = dir / (std::string("bad_") + name);
      // Each variant overwrites the same file; the wrapper of the previous round has been
      // destroyed by then and no longer reads it.
      kqtest::WriteFileBytes(bad, v.bytes);
      auto ds = OpenFile(bad);
      // Either refusing to connect or connecting with no duration will do. The half and mutated
      // files may still play, so nothing is demanded of them.
      if (v.unreadable) EXPECT_TRUE(!ds->Connected() || ds->Duration() == 0);
      if (!ds->Connected()) continue;
      ds->SetTimeFormat(tfFrame);
      const int64_t n = ds->Duration();
      // The list goes past both ends on purpose: n is one beyond the last frame, and an n of 0
      // makes n - 1 negative. No result is checked; returning from each call is the test.
      for (int64_t i : {int64_t(0), n / 2, n - 1, n}) {
        ds->SetPosition(i);
        TKQBitmap b;
        ds->GetSample(&b, true);
      }
    }
  }
}

}  // namespace
