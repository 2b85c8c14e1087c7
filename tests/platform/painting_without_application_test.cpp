// Painting on pixels needs no windowing application: a program that never
// made one still gets wide pens and smoothed shapes, while text, which
// needs the application's fonts, is refused with the one fixed error on
// every way to it, before anything is drawn: a vector layer leaves even
// the shapes before its text undrawn. (A thumbnail viewer's layout, which
// only measures, takes no room for its texts instead.)

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/bitmap.h"
#include "platform/canvas.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

TEST(PaintingWithoutApplication, PensAndShapesDrawAndTextIsRefused) {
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
  int wide = -1, smooth = -1;
  ASSERT_EQ(std::sscanf(out.c_str(), "wide=%d smooth=%d", &wide, &smooth), 2) << out;
  // A 25-pixel line 5 wide with round caps; a disc 16 across.
  EXPECT_GE(wide, 25 * 5) << out;
  EXPECT_LE(wide, 31 * 5) << out;
  EXPECT_GE(smooth, 190) << out;
  EXPECT_LE(smooth, 16 * 16) << out;
  const std::string refused = std::string(": refused: ") + kKQTextNeedsApplication + " changed 0\n";
  for (const char* way : {"TextOut", "TextRect", "TextWidth", "GetTextMetrics", "GlyphBlackBox",
                          "KQCanvas TextOut", "KQCanvas DrawText", "TPictrelVect text",
                          "TPictrelVect memo", "TPictrelVect line label", "TPictrelVect ruler",
                          "TPictrelVect angle"})
    EXPECT_NE(out.find(std::string("\n") + way + refused), std::string::npos) << way << "\n" << out;
  // The processor's own exception, with the same text.
  EXPECT_NE(out.find(std::string("\nTPictrelProc::TextOut: refused EKQException: ") +
                     kKQTextNeedsApplication + " changed 0\n"),
            std::string::npos)
      << out;
  // A layer whose only letters are hidden, or shown by their editor, still
  // draws its box.
  for (const std::string way : {"TPictrelVect hidden text", "TPictrelVect text being edited"}) {
    const std::string done = "\n" + way + ": done changed ";
    const size_t at = out.find(done);
    ASSERT_NE(at, std::string::npos) << way << "\n" << out;
    EXPECT_GT(std::atoi(out.c_str() + at + done.size()), 0) << way << "\n" << out;
  }
  // A thumbnail viewer, which measures its texts for its layout, still
  // takes a picture and a missing file's stand-in.
  EXPECT_NE(out.find("\nviewer: 2\n"), std::string::npos) << out;
}

}  // namespace
