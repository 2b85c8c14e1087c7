// Frames or pages of a file by its extension: the multi-page formats count
// through their codec rows, against files made by the peers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "dicom_test_support.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"

namespace {

using FileFramesCountTest = kqtest::StartedLibrary;

TEST_F(FileFramesCountTest, MultiPageFilesCountAsThePeersWroteThem) {
  KQ_REQUIRE_PEERS("convert", "gs", "dump2dcm");
  kqtest::TScratchDir dir("kqframes");
  struct Case {
    const char* name;
    std::string make;
    int32_t frames;
  };
  const std::string three = "convert -size 8x6 xc:red xc:lime xc:blue ";
  const Case cases[] = {
      {"p.tif", three + "'" + (dir / "p.tif") + "'", 3},
      {"p.gif", three + "xc:white '" + (dir / "p.gif") + "'", 4},
      {"p.ico",
       "convert -size 32x32 xc:red -define icon:auto-resize=32,16 '" + (dir / "p.ico") + "'", 2},
      {"p.dcx", three + "'dcx:" + (dir / "p.dcx") + "'", 3},
      {"p.pdf",
       "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile='" + (dir / "p.pdf") +
           "' '" + (dir / "p.ps") + "'",
       3},
      {"p.png", "convert -size 8x6 xc:red '" + (dir / "p.png") + "'", 1},
  };
  std::ofstream(dir / "p.ps") << "%!PS\nshowpage\nshowpage\nshowpage\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kqtest::RunTool(c.make));
    EXPECT_EQ(FileFramesCount(dir / c.name), c.frames);
  }
  // The sample data set holds two frames.
  ASSERT_TRUE(kqtest::SampleDicomFile(dir.Dir(), ""));
  EXPECT_EQ(FileFramesCount(dir / "a.dcm"), 2);
  // A multi-page type whose file is not there counts nothing.
  EXPECT_EQ(FileFramesCount(dir / "missing.gif"), 0);
}

}  // namespace
