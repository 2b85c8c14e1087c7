// A program ends cleanly and soon however it ends with background work in flight: thumbnail
// fills, background loads waiting for their turn, parked loads, loads on a component the
// application owns, a media reader's capture and a video graph's playback held by static
// objects, a print with its document open, a slow scan; ended by a return from main, by exit(),
// by closing the main form, by exit() from a std::thread while the loop runs, from a timer's
// handler, from a TThread the user-interface thread waits for and from a background load's
// OnProgress and OnFinishWork on its own thread; with and without the library's shut-down. Each run
// is a child (support/programs/program_end.cpp) that must end within a deadline that only catches a
// hang, with exit status 0 (no sanitizer report, no crash in static destruction), with no thread
// but its own left once exit() has begun and when the static objects made before main go, and with
// the user-interface thread's loop at rest by then.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "support/media_clips.h"
#include "support/peers.h"

namespace {

// Pictures large enough that decoding them all takes far longer than stopping does.
void MakePictures(const std::string& Folder, int Count) {
  TPictrelIO io(nullptr);
  TKQBitmap* b = io.KQBitmap();
  ASSERT_TRUE(b->Allocate(2400, 1800, kq24RGB));
  uint32_t seed = 12345;
  for (int32_t y = 0; y < b->Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b->Scanline(y));
    for (int32_t x = 0; x < b->Width() * 3; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = static_cast<uint8_t>(seed >> 24);
    }
  }
  for (int i = 0; i < Count; ++i) {
    io.SaveToFileJpeg(Folder + "/p" + std::to_string(i) + ".jpg");
    ASSERT_FALSE(io.Aborting());
  }
}

TEST(ProgramEnd, EndsSoonWithNoThreadLeftWhateverIsInFlight) {
  kqtest::TScratchDir dir("kqend");
  const std::string pictures = dir / "pictures";
  ASSERT_TRUE(kqtest::RunTool("mkdir " + pictures));
  MakePictures(pictures, 8);
  // The scanner library's test backend alone, for the scan.
  ASSERT_TRUE(kqtest::RunTool("mkdir " + (dir / "sane") + " && echo test >" + (dir / "sane") +
                              "/dll.conf"));
  // Long enough to be still playing whenever the program ends.
  const std::string clip = kqtest::MakeMediaClip(
      "program_end_mpeg4.avi", "testsrc2=size=320x240:rate=25:duration=60", "-c:v mpeg4 -q:v 8");
  if (clip.empty()) KQ_MISSING_PREREQUISITE("ffmpeg");
  struct Row {
    std::string what, command, out;
  };
  std::vector<Row> rows;
  for (const std::string work :
       {"thumbs", "async", "paused", "owned", "capture", "graph", "print", "scan"}) {
    for (const std::string end :
         {"return", "exit", "close", "thread", "timer", "waited", "progress", "finish"}) {
      for (const char* shutdown : {"0", "1"}) {
        // The deadline only catches a hang (a parked load nobody lets go).
        rows.push_back({work + " " + end + " shutdown=" + shutdown,
                        "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout -s "
                        "KILL 120 " +
                            std::string(KQ_TEST_PROGRAM_END) + " " + work + " " + end + " " +
                            shutdown + " " + pictures + " " + clip + " 2>&1; echo status=$?",
                        ""});
      }
    }
  }
  // A few children side by side: each waits mostly for its work to stop.
  std::atomic<size_t> next{0};
  std::vector<std::thread> runners;
  for (int i = 0; i < 4; ++i)
    runners.emplace_back([&] {
      for (size_t n; (n = next++) < rows.size();)
        rows[n].out = kqtest::CaptureText(rows[n].command);
    });
  for (std::thread& t : runners) t.join();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string& out = r.out;
    EXPECT_NE(out.find("threads at exit: 1\n"), std::string::npos) << out;
    // Also after the static objects made since main have gone, with the loop at rest.
    EXPECT_NE(out.find("threads at static end: 1\nloop ticks at static end: 0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("status=0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("QMutex"), std::string::npos) << out;
  }
}

}  // namespace
