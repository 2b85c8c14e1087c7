// Painting on pixels needs no windowing application: a program that never
// made one still gets wide pens and smoothed shapes, while text, which
// needs the application's fonts, measures empty as it always has there.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

TEST(PaintingWithoutApplication, PensAndShapesDrawAndTextMeasuresEmpty) {
  kqtest::TScratchDir dir("kqpaint");
  KQLibraryStartup();
  {
    TPictrelIO io(nullptr);
    ASSERT_TRUE(io.KQBitmap()->Allocate(8, 8, kq24RGB));
    io.SaveToFileJpeg(dir / "in.jpg");
    ASSERT_FALSE(io.Aborting());
  }
  KQLibraryShutdown();
  const std::string out =
      kqtest::CaptureText("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen " +
                          std::string(KQ_TEST_MAPPED_LIBRARIES) + " draw " + (dir / "in.jpg") +
                          " " + (dir / "out.jpg") + " && echo done");
  ASSERT_NE(out.find("done\n"), std::string::npos) << out;
  int wide = -1, smooth = -1, textWidth = -1, textHeight = -1;
  ASSERT_EQ(std::sscanf(out.c_str(), "wide=%d smooth=%d text=%dx%d", &wide, &smooth, &textWidth,
                        &textHeight),
            4)
      << out;
  // A 25-pixel line 5 wide with round caps; a disc 16 across.
  EXPECT_GE(wide, 25 * 5) << out;
  EXPECT_LE(wide, 31 * 5) << out;
  EXPECT_GE(smooth, 190) << out;
  EXPECT_LE(smooth, 16 * 16) << out;
  EXPECT_EQ(textWidth, 0) << out;
  EXPECT_EQ(textHeight, 0) << out;
}

}  // namespace
