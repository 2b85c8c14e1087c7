// A program that only loads, processes and saves pictures maps no windowing
// library at all (no Qt, X, xcb or fontconfig, not the module that holds
// them), nor the codec libraries of other formats (JPEG 2000, libdeflate);
// showing a form binds the windowing ones (support/programs/mapped_libraries.cpp
// reports what its process maps).

#include <gtest/gtest.h>

#include <string>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

TEST(MappedLibraries, OnlyAFormMapsTheWindowingLibraries) {
  kqtest::TScratchDir dir("kqmapped");
  KQLibraryStartup();
  {
    TPictrelIO io(nullptr);
    TKQBitmap* b = io.KQBitmap();
    ASSERT_TRUE(b->Allocate(64, 48, kq24RGB));
    for (int32_t y = 0; y < 48; ++y) {
      auto* row = static_cast<uint8_t*>(b->Scanline(y));
      for (int32_t x = 0; x < 64 * 3; ++x) row[x] = static_cast<uint8_t>(x * 2 + y * 3);
    }
    io.SaveToFileJpeg(dir / "in.jpg");
    EXPECT_FALSE(io.Aborting());
  }
  KQLibraryShutdown();
  struct Case {
    const char* mode;
    bool windowing;
  };
  for (const Case c : {Case{"process", false}, Case{"form", true}}) {
    SCOPED_TRACE(c.mode);
    const std::string out = dir / (std::string(c.mode) + ".jpg");
    const std::string listed =
        kqtest::CaptureText("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen " +
                            std::string(KQ_TEST_MAPPED_LIBRARIES) + " " + c.mode + " " +
                            (dir / "in.jpg") + " " + out + " && echo done");
    ASSERT_NE(listed.find("done\n"), std::string::npos) << listed;
    EXPECT_TRUE(kqtest::FileExists(out));
    if (c.windowing) {
      EXPECT_NE(listed.find("libkq_qt.so"), std::string::npos) << listed;
      EXPECT_NE(listed.find("libQt6Widgets.so"), std::string::npos) << listed;
    } else {
      EXPECT_EQ(listed, "done\n");
    }
  }
}

}  // namespace
