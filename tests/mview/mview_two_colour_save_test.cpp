#include <gtest/gtest.h>

#include <string>

#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pnm.h"

using mviewtest::FormWithMView;

namespace {

// A two-colour picture that is not black and white, saved as one bit per
// pixel, keeps its colours (two greys at least stay apart); the pages of a
// multi-page file count up.
TEST(MViewTwoColourSave, TwoColoursKeepThemselvesInTIFFAndPNG) {
  KQ_REQUIRE_PEERS("convert", "pnmtopng", "pngtopam", "tifftopnm", "tiffinfo");
  struct TCase {
    const char* name;
    const char* background;
    const char* fill;
    bool exact;  // the colours themselves come back, else only lighter inside
  };
  const TCase cases[] = {{"yellow on black", "black", "yellow", true},
                         {"two light greys", "gray55", "gray86", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    kqtest::TScratchDir dir("kq_two_colour");
    const std::string src = dir.Path("two.png");
    // netpbm writes two colours as a 1-bit palette PNG.
    ASSERT_TRUE(kqtest::RunTool("convert -size 40x30 xc:" + std::string(c.background) +
                                " -fill " + c.fill +
                                " -draw 'rectangle 10,10 29,19' -depth 8 ppm:- | pnmtopng > " +
                                src));

    FormWithMView f;
    TPictrelMView& v = *f.view;
    v.SetStoreType(kqtNormal);
    v.AppendImage(src);
    v.AppendImage(src);
    ASSERT_EQ(v.ImageWidth(0), 40);
    v.MIO()->SaveToFileTIFF(dir.Path("pages.tif"), false);
    ASSERT_FALSE(v.MIO()->Aborting());
    v.GetImageToFile(1, dir.Path("one.png"));

    struct TRead {
      const char* name;
      std::string command;
    };
    const TRead reads[] = {
        {"TIFF", "tifftopnm '" + dir.Path("pages.tif") + "' 2>/dev/null"},
        {"PNG", "pngtopam '" + dir.Path("one.png") + "'"},
    };
    for (const TRead& r : reads) {
      SCOPED_TRACE(r.name);
      kqtest::TRGBAImage img;
      ASSERT_TRUE(kqtest::PeerDecode(r.command, img));
      ASSERT_EQ(img.w, 40);
      const uint8_t* in = img.At(15, 15);
      const uint8_t* out = img.At(2, 2);
      if (c.exact) {
        EXPECT_EQ(int(in[0]), 255);
        EXPECT_EQ(int(in[1]), 255);
        EXPECT_EQ(int(in[2]), 0);
        EXPECT_EQ(int(out[0]) + out[1] + out[2], 0);
      } else {
        EXPECT_GT(int(in[0]), int(out[0]));
      }
    }
    const std::string info = kqtest::CaptureText("tiffinfo '" + dir.Path("pages.tif") + "' 2>&1");
    EXPECT_NE(info.find("Page Number: 0-2"), std::string::npos) << info;
    EXPECT_NE(info.find("Page Number: 1-2"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 1"), std::string::npos) << info;
  }
}

// Images of several sizes saved as one GIF: its logical screen holds every
// one, so that giftopnm reads each image whole (it refuses an image that
// leaves the screen).
TEST(MViewTwoColourSave, MixedSizeGIFHoldsEveryImage) {
  KQ_REQUIRE_PEERS("convert", "giftopnm");
  kqtest::TScratchDir dir("kq_gif_sizes");
  const int sizes[][2] = {{30, 20}, {60, 45}, {20, 70}};
  FormWithMView f;
  TPictrelMView& v = *f.view;
  v.SetStoreType(kqtNormal);
  for (int i = 0; i < 3; ++i) {
    const std::string src = dir.Path("p" + std::to_string(i) + ".png");
    ASSERT_TRUE(kqtest::RunTool("convert -size " + std::to_string(sizes[i][0]) + "x" +
                                std::to_string(sizes[i][1]) + " xc:" + (i == 1 ? "red" : "blue") +
                                " " + src));
    v.AppendImage(src);
  }
  const std::string gif = dir.Path("all.gif");
  v.MIO()->SaveToFileGIF(gif, false);
  ASSERT_FALSE(v.MIO()->Aborting());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    kqtest::TRGBAImage img;
    ASSERT_TRUE(kqtest::PeerDecode("giftopnm --image=" + std::to_string(i + 1) + " '" + gif + "'",
                                   img));
    EXPECT_EQ(img.w, sizes[i][0]);
    EXPECT_EQ(img.h, sizes[i][1]);
  }
}

}  // namespace
