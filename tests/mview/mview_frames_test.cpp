/*
 * Checks loading and saving of multi-page and animated files through a viewer's TPictrelMIO, with
 * command-line tools as independent judges. A typical test generates its input in a scratch
 * directory with those tools, loads it into a FormWithMView, and compares image counts, sizes,
 * delays and pixels with what the tools report. Saves run the other way: the library writes the
 * file and a tool, or a second viewer, reads it back. Success shows in the load's return value and
 * in Aborting(), while TRecorder captures the progress and finish events. Loads add to the images
 * a viewer already holds, so counts depend on starting with a fresh or cleared one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "core/streams.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/settings.h"

using mviewtest::FormWithMView;
using mviewtest::Solid;

namespace {

class MViewFrames : public kqtest::StartedLibrary {};

// Image idx as red, green, blue, alpha bytes, rows top first (alpha 255
// without an alpha channel).
using mviewtest::RGBA;

// Drops every fourth byte so that the result has the layout of convert's "rgb:-" output and can be
// compared with it directly. A 20 x 10 image gives 800 bytes from RGBA and 600 here. Transparency
// is lost, so tests that care about alpha call RGBA themselves.
std::vector<uint8_t> RGB(TPictrelMView& v, int32_t idx) {
  std::vector<uint8_t> rgba = RGBA(v, idx), out;
  for (size_t i = 0; i < rgba.size(); i += 4)
    out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  return out;
}

// Sets StripOffsets of page Page of a little-endian TIFF past the file's end.
void BreakTIFFPage(std::vector<uint8_t>& t, int Page) {
  // Neither reader checks bounds, so the file must be well formed. u16 returns an unsigned 32-bit
  // value, which lets u32 shift the upper half by 16 without running into a sign bit.
  auto u16 = [&](size_t at) { return uint32_t(t[at] | t[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  size_t ifd = u32(4);
  // A directory is a 2-byte entry count, 12 bytes per entry, then the offset of the next
  // directory. With 10 entries the next offset sits at ifd + 122. The page must exist: a zero link
  // is not noticed and would make the file header be read as a directory.
  for (int p = 0; p < Page; ++p) ifd = u32(ifd + 2 + 12 * u16(ifd));
  for (uint32_t e = 0; e < u16(ifd); ++e) {
    const size_t at = ifd + 2 + 12 * e;
    if (u16(at) == 273) {
      // With a single strip the entry's last four bytes hold the offset itself; with more they
      // would point to a table of offsets, and the patch would hit the wrong thing. A fatal
      // assertion leaves only this helper, so the calling test carries on with the bytes as they
      // are.
      ASSERT_EQ(u32(at + 4), 1u) << "one strip expected";
      const uint32_t bad = 0x7FFFFF00;
      // Copies the number in host byte order, which matches the file on a little-endian machine.
      // If the entry holds a 16-bit offset, the first two bytes still read as 0xFF00, or 65280,
      // far beyond the few kilobytes of the file used here.
      std::memcpy(&t[at + 8], &bad, 4);
      return;
    }
  }
  FAIL() << "no StripOffsets";
}

// Collects the events of a TPictrelMIO for exact comparison. Nothing resets the members, so
// expectations on a whole sequence must be checked before the next load or save on the same
// object.
struct TRecorder {
  std::vector<int> progress;
  int finished = 0;
  // The handlers hold a pointer to this recorder, so it must stay in place, neither moved nor
  // destroyed, while the object can still fire events.
  void Attach(TPictrelMIO& mio) {
    mio.OnProgress = [this](TObject*, int per) { progress.push_back(per); };
    mio.OnFinishWork = [this](TObject*) { ++finished; };
  }
};

TEST_F(MViewFrames, TIFFPagesLoadAtTheSelectedImageAndSaveBack) {
  KQ_REQUIRE_PEERS("convert", "tiffinfo", "tiffsplit");
  kqtest::TScratchDir dir("kqframes");
  const std::string tif = dir / "three.tif";
  ASSERT_TRUE(kqtest::RunTool(
      "convert -size 20x10 xc:red xc:lime -size 30x15 xc:blue -compress none " + tif));
  FormWithMView f;
  TPictrelMView& v = *f.view;
  v.AppendImage(Solid(7, 7, TRGB{1, 2, 3}).get());
  v.AppendImage(Solid(9, 9, TRGB{4, 5, 6}).get());
  // The selected image decides where new pages go. With index 0 selected the three pages take
  // places 0 to 2 and push the 7 and 9 pixel wide images to places 3 and 4, which the width checks
  // below confirm.
  v.SetSelectedImage(0);
  TPictrelMIO& mio = *v.MIO();
  TRecorder rec;
  rec.Attach(mio);
  EXPECT_TRUE(mio.LoadFromFile(tif));
  ASSERT_EQ(v.ImageCount(), 5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mio.Params(i)->ImageIndex(), i);
    EXPECT_EQ(mio.Params(i)->FileType(), 1);
    EXPECT_EQ(mio.Params(i)->FileName(), tif);
  }
  EXPECT_EQ(v.ImageWidth(2), 30);
  EXPECT_EQ(v.ImageWidth(3), 7);
  EXPECT_EQ(v.ImageWidth(4), 9);
  // One step per page after the initial 0, with fractions cut off: 100 / 3 gives 33 and 200 / 3
  // gives 66, not 67.
  EXPECT_EQ(rec.progress, (std::vector<int>{0, 33, 66, 100}));
  EXPECT_EQ(rec.finished, 1);
  EXPECT_EQ(mio.LastFilename(), tif);

  // Into an empty viewer and back: three pages, each equal to the source's.
  FormWithMView g;
  ASSERT_TRUE(g.view->MIO()->LoadFromFile(tif));
  const std::string out = dir / "out.tif";
  g.view->MIO()->SaveToFile(out);
  EXPECT_FALSE(g.view->MIO()->Aborting());
  // tiffinfo prints one "TIFF Directory" heading per page, so the number of matching lines is the
  // page count. The expected text includes the newline that grep prints.
  EXPECT_EQ(kqtest::CaptureText("tiffinfo " + out + " 2>/dev/null | grep -c 'TIFF Directory'"),
            "3\n");
  ASSERT_TRUE(kqtest::RunTool("cd " + dir.Dir() +
                              " && tiffsplit three.tif src- && tiffsplit out.tif out-"));
  // tiffsplit writes one file per page and names them by prefix plus aaa, aab, aac, so equal
  // suffixes are the same page of the source and of the saved file.
  for (const char* page : {"aaa", "aab", "aac"}) {
    SCOPED_TRACE(page);
    const auto a = kqtest::RunCapture("convert " + dir / ("src-" + std::string(page) + ".tif") +
                                      " -depth 8 rgb:-");
    const auto b = kqtest::RunCapture("convert " + dir / ("out-" + std::string(page) + ".tif") +
                                      " -depth 8 rgb:-");
    // If convert failed on both files, two empty results would compare equal; this check rules
    // that out.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
  }
}

TEST_F(MViewFrames, MalformedTIFFPages) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("kqframes");
  const std::string tif = dir / "three.tif", bad = dir / "bad.tif";
  ASSERT_TRUE(kqtest::RunTool("convert -size 20x10 xc:red xc:lime xc:blue -compress none " + tif));
  std::vector<uint8_t> bytes = kqtest::ReadFileBytes(tif);
  // Pages count from zero, so this damages the lime page and leaves a good page on either side of
  // it.
  BreakTIFFPage(bytes, 1);
  kqtest::WriteFileBytes(bad, bytes);
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    FormWithMView f;
    TPictrelMIO& mio = *f.view->MIO();
    mio.SetAllowMalformedPages(allow);
    EXPECT_EQ(mio.LoadFromFileTIFF(bad), allow);
    // Without the switch the load stops at the broken page; with it the
    // page is kept as far as it was read and the third page follows.
    ASSERT_EQ(f.view->ImageCount(), allow ? 3 : 1);
    // The first three bytes are the red, green and blue of the top left pixel. Index 0 is
    // therefore the red of the first page, and index 2 below is the blue of the third.
    EXPECT_EQ(RGB(*f.view, 0)[0], 255);
    // Without the switch there is no image 2 to read, hence the condition.
    if (allow) EXPECT_EQ(RGB(*f.view, 2)[2], 255);
  }
}

TEST_F(MViewFrames, PagesTakeSquarePixelsOnlyWithinTheImageLimits) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("kqframes");
  struct Case {
    const char* Density;
    int32_t Width, Height;
  };
  // A resolution of 1 by 2e9 dots per inch would make a page billions of
  // pixels wide: it keeps its pixels instead.
  for (const Case& c : {Case{"100x200", 40, 20}, Case{"1x2000000000", 20, 20}}) {
    SCOPED_TRACE(c.Density);
    const std::string tif = dir / "dpi.tif";
    ASSERT_TRUE(kqtest::RunTool("convert -size 20x20 xc:red -units PixelsPerInch -density " +
                                std::string(c.Density) + " " + tif));
    FormWithMView f;
    TPictrelMIO& mio = *f.view->MIO();
    mio.SetAutoAdjustDPI(true);
    EXPECT_TRUE(mio.LoadFromFileTIFF(tif));
    ASSERT_EQ(f.view->ImageCount(), 1);
    EXPECT_EQ(f.view->ImageWidth(0), c.Width);
    EXPECT_EQ(f.view->ImageHeight(0), c.Height);
  }
}

// An animation of pixels twice as high as wide takes square pixels as a
// whole: each composed screen is resampled, so a frame stays where its
// position puts it. An 8 x 4 red screen at 200 x 100 dots per inch, then a
// 2 x 2 lime frame in its bottom right corner: 8 x 8 screens, lime at
// columns 6-7 and rows 4-7 of the second.
TEST_F(MViewFrames, GIFScreensTakeSquarePixelsWhole) {
  KQ_REQUIRE_PEERS("convert", "gifsicle");
  kqtest::TScratchDir dir("kqframes");
  const std::string gif = dir / "tall.gif";
  ASSERT_TRUE(kqtest::RunTool("cd " + dir.Dir() +
                              " && convert -size 8x4 xc:red red.gif && convert -size 2x2 xc:lime"
                              " lime.gif && gifsicle -D asis red.gif --position 6,2 lime.gif > " +
                              gif));
  // A GIF carries no dots per inch, so the global defaults supply the uneven resolution. They have
  // to be in place before the load, which turns 4 rows into 4 * 200 / 100 = 8.
  kqtest::TSettingScope<int32_t> dpiX(&TKQPictrelGlobalSettings::DefaultDPIX,
                                      &TKQPictrelGlobalSettings::SetDefaultDPIX, 200);
  kqtest::TSettingScope<int32_t> dpiY(&TKQPictrelGlobalSettings::DefaultDPIY,
                                      &TKQPictrelGlobalSettings::SetDefaultDPIY, 100);
  FormWithMView f;
  TPictrelMIO& mio = *f.view->MIO();
  mio.SetAutoAdjustDPI(true);
  ASSERT_TRUE(mio.LoadFromFileGIF(gif));
  ASSERT_EQ(f.view->ImageCount(), 2);
  for (int32_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> px = RGBA(*f.view, k, &w, &h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 8);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        // The frame covers rows 2 and 3 of the unscaled screen, which become rows 4 to 7; columns
        // 6 and 7 keep their place. The first screen must be red throughout, so a lime pixel there
        // would mean that frames leak into earlier pictures.
        const bool lime = k == 1 && x >= 6 && y >= 4;
        // Four bytes per pixel, rows top first: column 6 of row 4 starts at byte (4 * 8 + 6) * 4 =
        // 152.
        const uint8_t* p = &px[(size_t(y) * 8 + size_t(x)) * 4];
        EXPECT_EQ(p[0], lime ? 0 : 255) << x << "," << y;
        EXPECT_EQ(p[1], lime ? 255 : 0) << x << "," << y;
      }
  }
}

// Compares each image of a loaded animation with the full picture that convert's -coalesce builds
// for the same frame. The four source frames differ in size, position and disposal, so a mistake
// in clearing or restoring shows up in the pictures after it.
TEST_F(MViewFrames, GIFFramesAreComposedAsTheyPlay) {
  KQ_REQUIRE_PEERS("convert", "gifsicle");
  kqtest::TScratchDir dir("kqframes");
  const std::string d = dir.Dir() + "/";
  // A full-screen first frame, a frame cleared to the background after it,
  // one with a transparent pixel restored to the previous picture, and a last one.
  ASSERT_TRUE(kqtest::RunTool(
      "cd " + d +
      " && convert -size 20x20 xc:red -write a.gif +delete -size 5x5 xc:lime -write b.gif "
      "+delete -size 4x4 xc:blue -alpha set -fill none -draw 'color 1,1 point' -write c.gif "
      "+delete -size 3x3 xc:yellow d.gif && "
      "gifsicle --disposal=none --delay=0 a.gif --disposal=background --delay=20 --position 10,10 "
      "b.gif --disposal=previous --delay=0 --position 0,0 c.gif --disposal=none --position 15,2 "
      "d.gif > anim.gif 2>/dev/null && convert anim.gif -coalesce -depth 8 rgba:co-%d.rgba"));
  FormWithMView f;
  TPictrelMIO& mio = *f.view->MIO();
  ASSERT_TRUE(mio.LoadFromFile(d + "anim.gif"));
  ASSERT_EQ(f.view->ImageCount(), 4);
  // Milliseconds. The 20 hundredths of b.gif become 200. The first frame has a delay of zero and
  // is expected to get 100, while c.gif, also written with zero, is expected to show the 200 of
  // the frame before it.
  const double delays[] = {100, 200, 200, 200};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> ours = RGBA(*f.view, i, &w, &h);
    const std::vector<uint8_t> peer =
        kqtest::ReadFileBytes(d + "co-" + std::to_string(i) + ".rgba");
    ASSERT_EQ(w, 20);
    ASSERT_EQ(h, 20);
    ASSERT_EQ(ours.size(), peer.size());
    EXPECT_EQ(mviewtest::DifferingRGBA(ours, peer), 0);
    // The images are whole screens, so their position is the origin even where the file places the
    // frame elsewhere, such as b.gif at 10,10.
    EXPECT_EQ(mio.Params(i)->GIF_XPos(), 0);
    EXPECT_EQ(mio.Params(i)->GIF_YPos(), 0);
    EXPECT_EQ(mio.Params(i)->FileType(), 2);
    EXPECT_EQ(f.view->ImageDelayTime(i), delays[i]);
  }

  // One frame is stored as decoded: its own size and place.
  ASSERT_TRUE(kqtest::RunTool(
      "cd " + d + " && gifsicle --logical-screen 20x20 --position 3,2 c.gif > one.gif"));
  FormWithMView g;
  ASSERT_TRUE(g.view->MIO()->LoadFromFileGIF(d + "one.gif"));
  ASSERT_EQ(g.view->ImageCount(), 1);
  // The 4 x 4 frame is not widened to its 20 x 20 screen, and its offset of 3 survives in the
  // parameters instead of being drawn into the picture.
  EXPECT_EQ(g.view->ImageWidth(0), 4);
  EXPECT_EQ(g.view->MIO()->Params(0)->GIF_XPos(), 3);

  // A logical screen far beyond what the file could hold is refused before
  // a canvas of that size is made.
  ASSERT_TRUE(kqtest::RunTool("cd " + d +
                              " && convert -size 1x1 xc:red p.gif && gifsicle --logical-screen "
                              "65535x65535 p.gif p.gif > huge.gif"));
  FormWithMView h;
  // The file holds p.gif twice because a lone frame is stored without composing and would need no
  // canvas. The screen here would have 65535 * 65535 pixels, over four thousand million, for two
  // frames of a single pixel.
  EXPECT_FALSE(h.view->MIO()->LoadFromFileGIF(d + "huge.gif"));
  EXPECT_EQ(h.view->ImageCount(), 0);

  // Saved, the animation loops for ever and keeps its frames.
  mio.SaveToFile(d + "out.gif");
  EXPECT_FALSE(mio.Aborting());
  const std::string info = kqtest::CaptureText("gifsicle --info " + d + "out.gif");
  EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
  EXPECT_NE(info.find("4 images"), std::string::npos) << info;
}

TEST_F(MViewFrames, IconsDCXAndDICOMBothWays) {
  KQ_REQUIRE_PEERS("convert", "icotool", "dcmdump", "dcm2pnm");
  kqtest::TScratchDir dir("kqframes");
  const std::string d = dir.Dir() + "/";
  ASSERT_TRUE(kqtest::RunTool("cd " + d +
                              " && convert -size 16x16 xc:red r.png && convert -size 32x32 xc:lime "
                              "g.png && convert -size 48x48 xc:blue b.png && "
                              "icotool -c -o three.ico r.png g.png b.png && "
                              "convert -size 20x10 xc:red -size 12x8 xc:lime two.dcx"));
  {
    SCOPED_TRACE("icons");
    FormWithMView f;
    TPictrelMIO& mio = *f.view->MIO();
    ASSERT_TRUE(mio.LoadFromFile(d + "three.ico"));
    ASSERT_EQ(f.view->ImageCount(), 3);
    // Icon order is kept: places 0, 1 and 2 hold the widths 16, 32 and 48.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.view->ImageWidth(i), 16 * (i + 1));
    mio.SaveToFile(d + "out.ico");
    EXPECT_FALSE(mio.Aborting());
    const std::string list = kqtest::CaptureText("icotool -l " + d + "out.ico");
    for (const char* w : {"--width=16", "--width=32", "--width=48"})
      EXPECT_NE(list.find(w), std::string::npos) << list;
  }
  {
    SCOPED_TRACE("DCX");
    FormWithMView f;
    TPictrelMIO& mio = *f.view->MIO();
    ASSERT_TRUE(mio.LoadFromFile(d + "two.dcx"));
    ASSERT_EQ(f.view->ImageCount(), 2);
    EXPECT_EQ(f.view->ImageWidth(1), 12);
    EXPECT_EQ(mio.Params(1)->FileType(), 19);
    mio.SaveToFile(d + "out.dcx");
    EXPECT_FALSE(mio.Aborting());
    // Each saved page is compared with the image in the viewer, not with the source file. The
    // quotes in the command keep the shell from taking the brackets as a file name pattern.
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(kqtest::RunCapture("convert '" + d + "out.dcx[" + std::to_string(i) +
                                   "]' -depth 8 rgb:-"),
                RGB(*f.view, i));
  }
  {
    SCOPED_TRACE("DICOM");
    FormWithMView f;
    TPictrelMView& v = *f.view;
    // Red and green change from frame to frame, giving (30, 225), (120, 135) and (240, 15), so
    // frames that were swapped or repeated would fail the comparison below.
    for (uint8_t c : {30, 120, 240}) v.AppendImage(Solid(6, 5, TRGB{c, uint8_t(255 - c), 7}).get());
    v.MIO()->SaveToFile(d + "three.dcm");
    EXPECT_FALSE(v.MIO()->Aborting());
    // dcmdump prints text values in square brackets, so "[3]" is the frame count as stored in the
    // file.
    const std::string dump = kqtest::CaptureText("dcmdump +P NumberOfFrames " + d + "three.dcm");
    EXPECT_NE(dump.find("[3]"), std::string::npos) << dump;
    // dcm2pnm writes each frame to its own file, frame.0.ppm to frame.2.ppm, numbered like the
    // images in the viewer.
    ASSERT_TRUE(kqtest::RunTool("cd " + d + " && dcm2pnm +Fa +op three.dcm frame"));
    for (int i = 0; i < 3; ++i) {
      const auto peer =
          kqtest::RunCapture("convert " + d + "frame." + std::to_string(i) + ".ppm -depth 8 rgb:-");
      EXPECT_EQ(peer, RGB(v, i)) << i;
    }
    FormWithMView g;
    ASSERT_TRUE(g.view->MIO()->LoadFromFile(d + "three.dcm"));
    ASSERT_EQ(g.view->ImageCount(), 3);
    // Read back with the default range adjustment: sizes and types only.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g.view->ImageWidth(i), 6) << i;
    EXPECT_EQ(g.view->MIO()->Params(2)->FileType(), 28);

    // Frames must agree with the first.
    TKQBitmap gray(6, 5, kq8g);
    gray.Fill(90);
    v.SetKQBitmapEx(1, &gray);
    TRecorder rec;
    rec.Attach(*v.MIO());
    try {
      v.MIO()->SaveToFileDICOM(d + "mixed.dcm");
      // Reached only if the save returns normally. An exception of a type not derived from
      // EKQException is not caught here and fails the test by itself.
      ADD_FAILURE() << "no exception";
    } catch (const EKQException& e) {
      EXPECT_STREQ(e.what(), "DICOM saving: different images");
    }
    // A save that throws still closes its event sequence: progress ends at 100 and the finish
    // event fires once. The output file is present afterwards too, so its existence does not prove
    // that the save succeeded.
    EXPECT_EQ(rec.progress, (std::vector<int>{0, 100}));
    EXPECT_EQ(rec.finished, 1);
    EXPECT_TRUE(kqtest::FileExists(d + "mixed.dcm"));
  }
}

TEST_F(MViewFrames, PostScriptAndPDFPages) {
  KQ_REQUIRE_PEERS("pdfinfo", "gs");
  kqtest::TScratchDir dir("kqframes");
  FormWithMView f;
  TPictrelMView& v = *f.view;
  // The pages mix wide, tall and square shapes, and colour with grey, so one document has to cope
  // with images that do not agree with each other.
  v.AppendImage(Solid(30, 20, TRGB{0, 0, 255}).get());
  v.AppendImage(Solid(20, 30, TRGB{0, 255, 0}).get());
  TKQBitmap gray(16, 16, kq8g);
  gray.Fill(128);
  v.AppendImage(&gray);
  v.MIO()->SaveToFile(dir / "three.pdf");
  v.MIO()->SaveToFile(dir / "three.ps");
  EXPECT_EQ(kqtest::CaptureText("pdfinfo " + dir / "three.pdf" + " | sed -n 's/^Pages: *//p'"),
            "3\n");
  // The bbox device reports on standard error, hence the redirection. It prints one %%BoundingBox
  // line per page; the %%HiResBoundingBox line beside it does not contain the searched text and is
  // not counted.
  const std::string boxes = kqtest::CaptureText("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=bbox " +
                                                dir / "three.ps" + " 2>&1");
  int pages = 0;
  for (size_t at = boxes.find("%%BoundingBox"); at != std::string::npos;
       at = boxes.find("%%BoundingBox", at + 1))
    ++pages;
  EXPECT_EQ(pages, 3) << boxes;
}

TEST_F(MViewFrames, VideoFrames) {
  KQ_REQUIRE_PEERS("ffmpeg");
  kqtest::TScratchDir dir("kqframes");
  const std::string avi = dir / "clip.avi", mpg = dir / "clip.mpg";
  ASSERT_TRUE(
      kqtest::RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=25 -frames:v 5 "
                      "-c:v rawvideo -pix_fmt bgr24 " +
                      avi));
  ASSERT_TRUE(
      kqtest::RunTool("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=25 -frames:v 6 "
                      "-c:v mpeg1video " +
                      mpg));
  const std::vector<uint8_t> peer =
      kqtest::RunCapture("ffmpeg -v error -i " + avi + " -f rawvideo -pix_fmt rgb24 -");
  // The loop below cuts this buffer into frames of 32 * 24 * 3 = 2304 bytes, so its length must be
  // certain before the iterators are formed.
  ASSERT_EQ(peer.size(), 5u * 32 * 24 * 3);
  FormWithMView f;
  TPictrelMIO& mio = *f.view->MIO();
  TRecorder rec;
  rec.Attach(mio);
  ASSERT_TRUE(mio.LoadFromFile(avi));
  ASSERT_EQ(f.view->ImageCount(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // 25 frames per second is 1000 / 25 = 40 milliseconds, which GIF_DelayTime gives as 4
    // hundredths of a second.
    EXPECT_EQ(f.view->ImageDelayTime(i), 40);
    EXPECT_EQ(mio.Params(i)->FileType(), 15);
    EXPECT_EQ(mio.Params(i)->GIF_DelayTime(), 4);
    EXPECT_EQ(RGB(*f.view, i), std::vector<uint8_t>(peer.begin() + i * 32 * 24 * 3,
                                                    peer.begin() + (i + 1) * 32 * 24 * 3));
  }
  // Checked here, before the save further down adds its own events to the same recorder.
  EXPECT_EQ(rec.progress, (std::vector<int>{0, 20, 40, 60, 80, 100}));

  // One frame in 2^31 - 1 seconds: a delay far past 32 bits of milliseconds
  // stays positive, and the hundredths saturate.
  {
    std::vector<uint8_t> slow = kqtest::ReadFileBytes(avi);
    const std::string tag = "strh";
    const auto at = std::search(slow.begin(), slow.end(), tag.begin(), tag.end()) - slow.begin();
    // Also catches a missing tag: the search then yields the file's size, and adding 36 to it
    // fails the comparison.
    ASSERT_LT(size_t(at) + 36, slow.size());
    const uint32_t scaleRate[2] = {0x7FFFFFFF, 1};
    // The stream header follows the 4-byte tag and a 4-byte size. Its scale lies 20 bytes in, at
    // tag + 28, with the rate right after it. Rate divided by scale is the frames per second, here
    // 1 / 2147483647.
    std::memcpy(&slow[size_t(at) + 28], scaleRate, sizeof scaleRate);
    kqtest::WriteFileBytes(dir / "slow.avi", slow);
    FormWithMView s;
    ASSERT_TRUE(s.view->MIO()->LoadFromFile(dir / "slow.avi"));
    ASSERT_EQ(s.view->ImageCount(), 5);
    // 2147483647 seconds times 1000, more than a 32-bit integer can hold. In hundredths it would
    // be 214748364700, so the integer GIF_DelayTime stops at its maximum of 2147483647.
    EXPECT_EQ(s.view->ImageDelayTime(0), 2147483647000.0);
    EXPECT_EQ(s.view->MIO()->Params(0)->GIF_DelayTime(), 2147483647);
  }

  // Written back uncompressed at the first image's delay, and read again.
  mio.SaveToFileAVI(dir / "out.avi", "DIB ");
  EXPECT_FALSE(mio.Aborting());
  // The frame rate comes first, then the number of frames counted by reading them: the 40
  // millisecond delay went out as 25/1, and the five frames are there.
  EXPECT_EQ(kqtest::CaptureText("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames,r_frame_rate -of csv=p=0 " +
                                dir / "out.avi"),
            "25/1,5\n");

  FormWithMView g;
  ASSERT_TRUE(g.view->MIO()->LoadFromFile(mpg));
  ASSERT_EQ(g.view->ImageCount(), 6);
  EXPECT_EQ(g.view->ImageDelayTime(5), 40);
  EXPECT_EQ(g.view->MIO()->Params(0)->FileType(), 0);
  EXPECT_EQ(g.view->ImageWidth(0), 32);

  // An ".avi" that holds no AVI goes to the media layer; a file without
  // frames to count fails there instead of dividing by nothing.
  ASSERT_TRUE(kqtest::RunTool("cp " + mpg + " " + dir / "fake.avi"));
  FormWithMView h;
  ASSERT_TRUE(h.view->MIO()->LoadFromFile(dir / "fake.avi"));
  // Six frames, as in the MPEG clip that was copied, so the content and not the extension decided
  // how the file was read.
  EXPECT_EQ(h.view->ImageCount(), 6);
  kqtest::WriteFileBytes(dir / "text.avi", std::vector<uint8_t>(300, 'x'));
  TRecorder rec2;
  // Attached after the successful load so that only the failing one is recorded.
  rec2.Attach(*h.view->MIO());
  EXPECT_FALSE(h.view->MIO()->LoadFromFile(dir / "text.avi"));
  EXPECT_TRUE(h.view->MIO()->Aborting());
  // The six images from the load before are still there: a load that fails at the start leaves the
  // viewer's content alone.
  EXPECT_EQ(h.view->ImageCount(), 6);
  EXPECT_GE(rec2.finished, 1);
}

TEST_F(MViewFrames, AClipLongerThanTimeCanCountLoadsByFrameNumberOnly) {
  KQ_REQUIRE_PEERS("ffmpeg");
  kqtest::TScratchDir dir("kqframes");
  const std::string avi = dir / "many.avi";
  ASSERT_TRUE(
      kqtest::RunTool("ffmpeg -v error -y -f lavfi -i color=c=red:size=2x2:rate=250 -frames:v 440 "
                      "-c:v rawvideo -pix_fmt bgr24 " +
                      avi));
  // One frame in 2^31 - 1 seconds: 440 of them last longer than 64 bits of
  // 100-nanosecond units can count.
  std::vector<uint8_t> bytes = kqtest::ReadFileBytes(avi);
  const std::string tag = "strh";
  const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()) - bytes.begin();
  ASSERT_LT(size_t(at) + 36, bytes.size());
  // In 100-nanosecond units a frame lasts 21474836470000000. Times 440 that is about 9.45e18,
  // above the signed 64-bit limit of about 9.22e18. The limit is passed from 430 frames on, so a
  // much shorter clip would not test this.
  const uint32_t scaleRate[2] = {0x7FFFFFFF, 1};
  std::memcpy(&bytes[size_t(at) + 28], scaleRate, sizeof scaleRate);
  kqtest::WriteFileBytes(avi, bytes);
  // Read by frame number every frame loads; the media layer, which
  // addresses frames by time, cannot reach them and fails.
  FormWithMView f;
  TPictrelMIO& mio = *f.view->MIO();
  EXPECT_TRUE(mio.LoadFromFileAVI(avi));
  // The full count shows that loading by number does not depend on the total duration, and the
  // last frame is read below to prove that the far end was reached.
  ASSERT_EQ(f.view->ImageCount(), 440);
  EXPECT_GE(RGB(*f.view, 439)[0], 250);
  EXPECT_GT(f.view->ImageDelayTime(439), 0);
  FormWithMView g;
  EXPECT_FALSE(g.view->MIO()->LoadFromMediaFile(avi));
  EXPECT_TRUE(g.view->MIO()->Aborting());
  EXPECT_EQ(g.view->ImageCount(), 0);
}

TEST_F(MViewFrames, SelectedOnlyAndEmptyViewers) {
  kqtest::TScratchDir dir("kqframes");
  FormWithMView f;
  TPictrelMView& v = *f.view;
  // The widths run from 4 to 8 and so identify the images after a round trip: image 4 is 8 pixels
  // wide and image 1 is 5.
  for (uint8_t c = 0; c < 5; ++c) v.AppendImage(Solid(4 + c, 4, TRGB{uint8_t(c * 50), 0, 0}).get());
  v.SetEnableMultiSelect(true);
  // Clears the current selection first; an image still selected would be saved along with the two
  // chosen below.
  v.DeSelect();
  v.SetMultiSelecting(true);
  // Picked in descending order on purpose. The saved pages come back 8 and then 5 pixels wide, so
  // they follow the order of selection and not the order in the viewer.
  v.SetSelectedImage(4);
  v.SetSelectedImage(1);
  v.SetMultiSelecting(false);
  ASSERT_EQ(v.MultiSelectedImagesCount(), 2);
  v.MIO()->SaveToFileTIFF(dir / "two.tif", true);
  FormWithMView g;
  ASSERT_TRUE(g.view->MIO()->LoadFromFile(dir / "two.tif"));
  ASSERT_EQ(g.view->ImageCount(), 2);
  EXPECT_EQ(g.view->ImageWidth(0), 8);
  EXPECT_EQ(g.view->ImageWidth(1), 5);

  FormWithMView empty;
  TRecorder rec;
  rec.Attach(*empty.view->MIO());
  TMemoryStream s;
  // With nothing to save the stream stays untouched, yet the events still end properly: a single
  // progress value of 100, without the leading 0, and one finish event.
  empty.view->MIO()->SaveToStreamGIF(s);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(rec.progress, std::vector<int>{100});
  EXPECT_EQ(rec.finished, 1);
}

// Cut and damaged files: no crash, earlier frames kept, Aborting when the
// file did not read whole.
TEST_F(MViewFrames, DamagedFilesKeepEarlierFrames) {
  KQ_REQUIRE_PEERS("convert", "gifsicle", "icotool");
  kqtest::TScratchDir dir("kqframes");
  const std::string d = dir.Dir() + "/";
  ASSERT_TRUE(
      kqtest::RunTool("cd " + d +
                      " && convert -size 12x10 xc:red xc:lime xc:blue -compress lzw three.tif && "
                      "convert -size 12x10 xc:red xc:lime xc:blue three.dcx && "
                      "convert -size 6x6 xc:red -write a.gif +delete -size 3x3 xc:lime b.gif && "
                      "gifsicle a.gif --position 2,2 b.gif a.gif > three.gif && "
                      "convert -size 16x16 xc:red r.png && convert -size 32x32 xc:lime g.png && "
                      "icotool -c -o two.ico r.png g.png"));
  FormWithMView dicomSource;
  for (uint8_t c : {30, 120, 240}) dicomSource.view->AppendImage(Solid(6, 5, TRGB{c, 9, 7}).get());
  dicomSource.view->MIO()->SaveToFile(d + "three.dcm");
  // A fixed seed gives the same sequence of numbers on each run. The generator is shared by the
  // formats in the list, so changing their order or the number of rounds changes the damage done
  // to the later ones.
  std::mt19937 random(88);
  for (const char* name : {"three.tif", "three.dcx", "three.gif", "two.ico", "three.dcm"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = kqtest::ReadFileBytes(d + name);
    ASSERT_FALSE(whole.empty());
    FormWithMView f;
    TPictrelMIO& mio = *f.view->MIO();
    ASSERT_TRUE(mio.LoadFromFile(d + name));
    const int32_t frames = f.view->ImageCount();
    ASSERT_GE(frames, 2);
    // Gives about 40 cut lengths per file: 1000 bytes give a step of 25. The minimum of 1 keeps
    // the loop moving for files under 40 bytes.
    const size_t step = std::max<size_t>(1, whole.size() / 40);
    FormWithMView g;
    // Starts with an empty stream and stops short of the whole file, so each stream here has lost
    // something from its end.
    for (size_t n = 0; n < whole.size(); n += step) {
      TKQMemStream s(whole.data(), int64_t(n));
      // Loads add to what the viewer holds, so without this the count below would include images
      // from earlier cuts.
      g.view->Clear();
      // A stream has no file name, so the format is derived from the name of the file the bytes
      // came from.
      const bool ok = g.view->MIO()->LoadFromStreamFormat(s, MultiImageFileTypeFromExtension(name));
      // A cut may cost frames but must not invent any. A load may still succeed, so the result is
      // only required to agree with Aborting().
      EXPECT_LE(g.view->ImageCount(), frames) << n;
      EXPECT_EQ(ok, !g.view->MIO()->Aborting());
      for (int32_t i = 0; i < g.view->ImageCount(); ++i) EXPECT_GT(g.view->ImageWidth(i), 0);
    }
    for (int round = 0; round < 30; ++round) {
      std::vector<uint8_t> m = whole;
      // Up to three bytes change, fewer when a position repeats or the new value equals the old
      // one. The file may therefore still be valid, which is why the load's result is not checked:
      // it only has to return without crashing or throwing.
      for (int k = 0; k < 3; ++k) m[random() % m.size()] = uint8_t(random());
      TKQMemStream s(m.data(), int64_t(m.size()));
      g.view->Clear();
      g.view->MIO()->LoadFromStreamFormat(s, MultiImageFileTypeFromExtension(name));
    }
  }
}

// Composed GIF frames with transparent parts saved as the pages of a TIFF:
// each page keeps its transparency (palette and grey pages have no place
// for it, so they go out as RGB with an alpha sample).
TEST_F(MViewFrames, TransparentFramesKeepTheirAlphaInTIFFPages) {
  KQ_REQUIRE_PEERS("convert", "gifsicle", "tiffinfo");
  kqtest::TScratchDir dir("kqframes");
  const std::string d = dir.Dir() + "/";
  // A red screen with a transparent hole, a lime square cleared to the
  // (transparent) background after it, and a blue frame over that.
  ASSERT_TRUE(kqtest::RunTool(
      "cd " + d +
      " && convert -size 12x12 xc:red -alpha set -channel A -fx 'i>=1&&i<=3&&j>=1&&j<=3?0:1' "
      "+channel -write a.gif +delete -size 4x4 xc:lime -write b.gif +delete -size 3x3 xc:blue "
      "c.gif && "
      "gifsicle --disposal=none a.gif --disposal=background --position 6,6 b.gif "
      "--disposal=none --position 0,8 c.gif > anim.gif 2>/dev/null"));
  FormWithMView f;
  TPictrelMIO& mio = *f.view->MIO();
  ASSERT_TRUE(mio.LoadFromFile(d + "anim.gif"));
  ASSERT_EQ(f.view->ImageCount(), 3);
  mio.SaveToFile(d + "pages.tif");
  ASSERT_FALSE(mio.Aborting());
  const std::string info = kqtest::CaptureText("tiffinfo " + d + "pages.tif 2>/dev/null");
  // A palette page could not carry the alpha sample, so none of the pages may be written that way.
  EXPECT_EQ(info.find("Photometric Interpretation: palette"), std::string::npos) << info;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> ours = RGBA(*f.view, i);
    const std::vector<uint8_t> page = kqtest::RunCapture("convert '" + d + "pages.tif[" +
                                                         std::to_string(i) + "]' -depth 8 rgba:-");
    ASSERT_EQ(page.size(), ours.size());
    int transparent = 0, differing = 0;
    for (size_t p = 0; p < ours.size(); p += 4) {
      transparent += ours[p + 3] == 0;
      // Alpha has to match everywhere, but colour counts only where the pixel is not fully
      // transparent, since the colour behind a clear pixel is not visible and may differ between
      // readers.
      differing += page[p + 3] != ours[p + 3] ||
                   (ours[p + 3] != 0 && std::memcmp(&page[p], &ours[p], 3) != 0);
    }
    // The hole, and after the second frame the cleared square, stay clear.
    EXPECT_EQ(transparent, i < 2 ? 9 : 9 + 16);
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
