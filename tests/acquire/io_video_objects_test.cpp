// The input/output component's video graph and media reader: created on
// first use through the start-up's operations, aimed at the attached
// viewer's window, re-aimed when that window is re-created, and the viewer
// painting around a running graph's video.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "acquire/media_reader.h"
#include "acquire/video_graph.h"
#include "acquire/video_object_ops.h"
#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "io/video_object_ops.h"
#include "platform/bitmap.h"
#include "platform/controls.h"
#include "support/application.h"
#include "support/media_clips.h"
#include "support/peers.h"
#include "view/layers.h"
#include "view/pictrel_view.h"
#include "view/viewer_test_support.h"

namespace {

[[maybe_unused]] testing::Environment* const g_environment =
    kqtest::AddApplicationEnvironment("test_acquire", true);

using ViewerForm = viewertest::FormWithViewer;

// Delivers a paint of the whole client area now.
void PaintAll(TPictrelView* view) {
  view->InvalidateRect(TRect{0, 0, view->GetClientWidth(), view->GetClientHeight()});
  view->Perform(WM_PAINT, 0, 0);
}

TEST(IOVideoObjects, CreatedOnFirstUseAndAimedAtTheViewer) {
  TPictrelIO alone(nullptr);
  TKQDirectShow* graph = alone.DShowParams();
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(alone.GetDShowParams(), graph);
  EXPECT_EQ(graph->NotifyWindow(), 0u);
  TKQMediaFoundationSourceReader* reader = alone.MediaFoundationSourceReader();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(alone.GetMediaFoundationSourceReader(), reader);
  EXPECT_EQ(alone.VideoRenderingGraph(), nullptr);

  ViewerForm f(120, 90);
  TKQDirectShow* viewGraph = f.view->GetIO()->DShowParams();
  ASSERT_NE(viewGraph, nullptr);
  EXPECT_EQ(viewGraph->NotifyWindow(), f.view->Handle());

  // Without the start-up's operations there is nothing to create.
  KQSetVideoObjectOps({});
  TPictrelIO bare(nullptr);
  EXPECT_EQ(bare.DShowParams(), nullptr);
  EXPECT_EQ(bare.MediaFoundationSourceReader(), nullptr);
  bare.RecreatedTPictrelViewHandle();
  KQInstallVideoObjectOps();
}

TEST(IOVideoObjects, RecreatedWindowReceivesTheGraphsMessages) {
  ViewerForm f(120, 90);
  f.view->KQBitmap()->Allocate(32, 24, kq24RGB);
  f.view->Update();
  TKQDirectShow* graph = f.view->GetIO()->DShowParams();
  const HWND before = f.view->Handle();
  ASSERT_EQ(graph->NotifyWindow(), before);
  PaintAll(f.view);
  f.view->RecreateWnd();
  f.view->HandleNeeded();
  const HWND after = f.view->Handle();
  ASSERT_NE(after, before);
  // The first paint of the new window re-aims the graph.
  PaintAll(f.view);
  EXPECT_EQ(graph->NotifyWindow(), after);

  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  const std::string path = kqtest::TestClip("mjpeg.avi");
  ASSERT_FALSE(path.empty());
  int frames = 0;
  f.view->OnDShowNewFrame = [&](TObject*) { ++frames; };
  graph->SetFileInput(path);
  graph->SetEnableSampleGrabber(true);
  graph->SetReferenceClock(rcNone);
  graph->Connect();
  graph->Run();
  ASSERT_TRUE(kqtest::WaitUntil([&] { return bool(graph->EndOfStream); }));
  EXPECT_GT(frames, 0);
}

TEST(IOVideoObjects, ReaderNotifiesTheViewerAndFollowsItsNewWindow) {
  KQ_REQUIRE_PEERS("ffmpeg");
  const std::string path =
      kqtest::MakeMediaClip("short_bgr24.avi", "testsrc2=size=160x120:rate=25:duration=0.4",
                            "-c:v rawvideo -pix_fmt bgr24");
  ASSERT_FALSE(path.empty());
  ViewerForm f(120, 90);
  std::vector<TKQMediaFountationNotifyType> kinds;
  int decoded = 0;
  f.view->OnMediaFoundationNotify = [&](TObject* sender, TKQVideoObject* object,
                                        TKQMediaFountationNotifyType kind) {
    EXPECT_EQ(sender, f.view);
    kinds.push_back(kind);
    auto* reader = static_cast<TKQMediaFoundationSourceReader*>(object);
    // The application takes the samples on the user-interface thread.
    for (auto s = reader->GetNextSample(); s->Sample; s = reader->GetNextSample()) {
      TKQBitmap b;
      decoded += s->DecodeSample(&b) ? 1 : 0;
    }
  };
  TKQMediaFoundationSourceReader* reader = f.view->GetIO()->MediaFoundationSourceReader();
  ASSERT_NE(reader, nullptr);
  // The window was re-created: the receivers are replaced, not added to.
  f.view->RecreateWnd();
  f.view->HandleNeeded();
  f.view->GetIO()->RecreatedTPictrelViewHandle();
  ASSERT_TRUE(reader->SetFileInput(path));
  ASSERT_TRUE(reader->StartCapture());
  ASSERT_TRUE(
      kqtest::WaitUntil([&] { return !kinds.empty() && kinds.back() == kqmfnENDOFSTREAM; }));
  EXPECT_EQ(decoded, 10);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kqmfnSTARTINGCAPTURE), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kqmfnFRAME), 10);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kqmfnENDOFSTREAM), 1);
}

TEST(IOVideoObjects, ViewerPaintsAroundARunningGraphsVideo) {
  KQ_REQUIRE_PEERS("ffmpeg", "ffprobe");
  const std::string path = kqtest::TestClip("bgr24.avi");  // 320 x 240, 50 frames
  ASSERT_FALSE(path.empty());
  ViewerForm f(100, 80);
  TPictrelView* view = f.view;
  // A red image of half the video's size, zoomed 200 and scrolled, so the
  // video's rectangle is the layer's source rectangle doubled.
  TKQBitmap* image = view->KQBitmap();
  image->Allocate(160, 120, kq24RGB);
  for (int32_t y = 0; y < 120; ++y) {
    uint8_t* row = static_cast<uint8_t*>(image->Scanline(y));
    for (int32_t x = 0; x < 160; ++x) row[3 * x + 2] = 255;
  }
  view->Update();
  view->SetZoom(200);
  view->SetViewXY(40, 20);

  TKQDirectShow* graph = view->GetIO()->DShowParams();
  graph->SetFileInput(path);
  graph->SetRenderVideo(true);
  graph->SetReferenceClock(rcNone);
  graph->Connect();
  ASSERT_TRUE(graph->Connected());
  graph->Run();
  // Played to its end the graph still runs and holds the last frame.
  ASSERT_TRUE(kqtest::WaitUntil([&] { return bool(graph->EndOfStream); }));
  ASSERT_EQ(view->GetIO()->VideoRenderingGraph(), graph);
  PaintAll(f.view);

  const TKQDrawingInfo& d = view->CurrentLayer()->DrawingInfo;
  ASSERT_GT(d.WidthDst, 0);
  ASSERT_GT(d.HeightDst, 0);
  TRect src{}, dst{};
  graph->GetVideoRenderRect(src, dst);
  EXPECT_EQ(dst, (TRect{d.XDst, d.YDst, d.XDst + d.WidthDst, d.YDst + d.HeightDst}));
  EXPECT_EQ(src,
            (TRect{2 * d.XSrc, 2 * d.YSrc, 2 * (d.XSrc + d.WidthSrc), 2 * (d.YSrc + d.HeightSrc)}));

  // Inside the destination the surface shows the video frame, not the image.
  const std::vector<uint8_t> last = kqtest::FfmpegFrameBGR(path, 49);
  ASSERT_EQ(last.size(), size_t(320 * 240 * 3));
  TBitmap* surface = view->Surface();
  // The last source pixels are cut by the client's edge.
  const int32_t w = std::min(d.WidthDst, surface->Width() - d.XDst);
  const int32_t h = std::min(d.HeightDst, surface->Height() - d.YDst);
  ASSERT_GT(w, 40);
  ASSERT_GT(h, 30);
  auto countMismatches = [&](bool video) {
    int bad = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = surface->ScanLine(d.YDst + y);
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = row + 4 * (d.XDst + x);
        const uint8_t* q = last.data() + ((src.Top + y) * 320 + src.Left + x) * 3;
        const bool match = video ? (p[0] == q[0] && p[1] == q[1] && p[2] == q[2])
                                 : (p[0] == 0 && p[1] == 0 && p[2] == 255);
        if (!match) ++bad;
      }
    }
    return bad;
  };
  EXPECT_EQ(countMismatches(true), 0);

  // A paused graph renders nothing into the viewer: the image is copied.
  graph->Pause();
  EXPECT_EQ(view->GetIO()->VideoRenderingGraph(), nullptr);
  PaintAll(f.view);
  EXPECT_EQ(countMismatches(false), 0);
}

}  // namespace
