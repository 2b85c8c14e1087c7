// Video objects' notifications and the delayed frame relay between viewers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "core/video_object.h"
#include "platform/application.h"
#include "platform/host_qt.h"
#include "view_test_support.h"
#include "viewer_test_support.h"

namespace {

using viewertest::Offscreen;

// The first byte of a viewer's current bitmap; -1 when it is empty.
int FirstByte(TPictrelView* v) {
  TKQBitmap* b = v->GetKQBitmap();
  if (!b || b->Width() == 0) return -1;
  return static_cast<const uint8_t*>(b->Scanline(0))[0];
}

void Colour(TPictrelView* v, uint8_t c) {
  static_cast<uint8_t*>(v->GetKQBitmap()->Scanline(0))[0] = c;
}

TEST(FrameRelay, TargetShowsTheFrameSampledDelayEarlier) {
  struct Case {
    int32_t delay, interval;
    int32_t frames;     // ring slots
    int32_t firstTick;  // tick on which the target first changes
  };
  const Case cases[] = {
      {1000, 100, 11, 11},
      {0, 100, 1, 1},
      {250, 100, 3, 3},
      {-50, 0, 1, 1},  // negative delay counts as 0, interval below 1 as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " interval " << c.interval);
    auto src = Offscreen(50, 50, 4, 4);
    auto dst = Offscreen(50, 50, 0, 0);
    src->BeginPostFrames(dst.get(), c.delay, c.interval);
    ASSERT_EQ(src->PostFrames().size(), 1u);
    TKQPostFramesTarget* r = src->PostFrames()[0].get();
    EXPECT_EQ(r->Frames(), c.frames);
    // Frames sampled Delay div Interval ticks earlier; with one slot the read
    // comes before that tick's write, so the frame of the previous tick.
    const int lag = std::max(c.frames - 1, 1);
    for (int tick = 1; tick <= c.firstTick + 5; ++tick) {
      Colour(src.get(), static_cast<uint8_t>(tick));
      r->Tick();
      if (tick < c.firstTick) {
        EXPECT_EQ(FirstByte(dst.get()), -1) << "tick " << tick;
      } else if (tick - lag < 1) {
        // The first slot shown is still the empty bitmap it was made with.
        EXPECT_EQ(FirstByte(dst.get()), -1) << "tick " << tick;
      } else {
        EXPECT_EQ(FirstByte(dst.get()), tick - lag) << "tick " << tick;
      }
    }
  }
}

TEST(FrameRelay, BeginEndAndTargetLifetime) {
  auto src = Offscreen(50, 50, 4, 4);
  auto a = Offscreen(50, 50, 0, 0);
  auto b = Offscreen(50, 50, 0, 0);
  // A second relay to the same target replaces the first.
  src->BeginPostFrames(a.get(), 1000, 100);
  src->BeginPostFrames(a.get(), 200, 100);
  src->BeginPostFrames(b.get(), 0, 10);
  ASSERT_EQ(src->PostFrames().size(), 2u);
  EXPECT_EQ(src->PostFrames()[0]->Target(), a.get());
  EXPECT_EQ(src->PostFrames()[0]->Delay(), 200);
  src->EndPostFrames(b.get());
  src->EndPostFrames(b.get());  // none left: nothing
  ASSERT_EQ(src->PostFrames().size(), 1u);

  // A target destroyed under a running relay stops it rather than being written to.
  TKQPostFramesTarget* r = src->PostFrames()[0].get();
  a.reset();
  EXPECT_EQ(r->Target(), nullptr);
  EXPECT_EQ(r->Frames(), 0);
  r->Tick();
  src->EndPostFrames(nullptr);
  EXPECT_TRUE(src->PostFrames().empty());

  // A source destroyed first leaves its targets untouched.
  src->BeginPostFrames(b.get(), 0, 10);
  src.reset();
  b->Update();
}

TEST(FrameRelay, RingTooLargeIsRefused) {
  auto src = Offscreen(50, 50, 4, 4);
  auto dst = Offscreen(50, 50, 0, 0);
  EXPECT_THROW(
      {
        try {
          src->BeginPostFrames(dst.get(), 2147483647, 1);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "frame relay ring too large");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_TRUE(src->PostFrames().empty());
}

class TFakeVideo : public TKQVideoObject {
 public:
  bool Connected() const override { return connected; }
  int32_t GetEventCode() override { return code; }
  bool connected = true;
  int32_t code = 0;
};

intptr_t Param(TKQVideoObject* v) { return reinterpret_cast<intptr_t>(v); }

TEST(VideoNotifications, HandlersUseOnlyLiveObjects) {
  auto v = Offscreen(50, 50, 4, 4);
  int frames = 0, events = 0;
  std::vector<std::pair<TKQVideoObject*, TKQMediaFountationNotifyType>> notes;
  TFakeVideo video;
  bool acceptDuringEvent = true;
  v->OnDShowNewFrame = [&](TObject* s) {
    EXPECT_EQ(s, v.get());
    acceptDuringEvent = video.AcceptNextFrame;
    ++frames;
  };
  v->OnMediaFoundationNotify = [&](TObject*, TKQVideoObject* o, TKQMediaFountationNotifyType k) {
    notes.emplace_back(o, k);
  };

  v->Perform(KQ_WM_VIDEO_FRAME, 0, Param(&video));
  EXPECT_EQ(frames, 1);
  EXPECT_FALSE(acceptDuringEvent);
  EXPECT_TRUE(video.AcceptNextFrame);
  video.connected = false;
  v->Perform(KQ_WM_VIDEO_FRAME, 0, Param(&video));
  EXPECT_EQ(frames, 1);
  EXPECT_TRUE(video.AcceptNextFrame);

  // Without OnDShowEvent the event code is consumed; 1 means end of stream.
  video.connected = true;
  video.code = 3;
  v->Perform(KQ_WM_VIDEO_EVENT, 0, Param(&video));
  EXPECT_FALSE(video.EndOfStream);
  video.code = KQ_VIDEO_EVENT_COMPLETE;
  v->Perform(KQ_WM_VIDEO_EVENT, 0, Param(&video));
  EXPECT_TRUE(video.EndOfStream);
  video.EndOfStream = false;
  v->OnDShowEvent = [&](TObject*) { ++events; };
  v->Perform(KQ_WM_VIDEO_EVENT, 0, Param(&video));
  EXPECT_EQ(events, 1);
  EXPECT_FALSE(video.EndOfStream);

  v->Perform(KQ_WM_MEDIA_NOTIFY, 0x100 | kqmfnENDOFSTREAM, Param(&video));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, &video);
  EXPECT_EQ(notes[0].second, kqmfnENDOFSTREAM);

  // Zero, a stray pointer and a destroyed object are all ignored.
  auto gone = std::make_unique<TFakeVideo>();
  const intptr_t stale = Param(gone.get());
  gone.reset();
  int stray = 0;
  for (intptr_t p : {intptr_t{0}, reinterpret_cast<intptr_t>(&stray), stale}) {
    for (uint32_t m : {KQ_WM_VIDEO_FRAME, KQ_WM_VIDEO_EVENT, KQ_WM_MEDIA_NOTIFY})
      v->Perform(m, kqmfnFRAME, p);
  }
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(notes.size(), 1u);
}

TEST(VideoNotifications, FramesPostedFromAVideoThreadArriveOnTheInterfaceThread) {
  KQSetWindowHost(whQt);
  auto* form = new TForm(nullptr);
  form->SetBounds(0, 0, 240, 180);
  auto* v = new TPictrelView(form);
  v->SetBounds(0, 0, 200, 150);
  v->SetParent(form);
  form->Show();
  TFakeVideo video;
  std::vector<std::thread::id> threads;
  std::vector<bool> accept;
  v->OnDShowNewFrame = [&](TObject*) {
    threads.push_back(std::this_thread::get_id());
    accept.push_back(video.AcceptNextFrame);
  };
  const HWND h = v->Handle();
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) PostMessage(h, KQ_WM_VIDEO_FRAME, 0, Param(&video));
  });
  worker.join();
  EXPECT_TRUE(viewtest::PumpUntil([&] { return threads.size() == 3; }));
  for (size_t i = 0; i < threads.size(); ++i) {
    EXPECT_EQ(threads[i], std::this_thread::get_id());
    EXPECT_FALSE(accept[i]);
  }
  EXPECT_TRUE(video.AcceptNextFrame);
  delete form;
  KQSetWindowHost(whDefault);
}

}  // namespace
