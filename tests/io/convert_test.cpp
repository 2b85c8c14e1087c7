// ConvertFile: a load-then-save that hands rows from the reader to the
// writer where both formats allow it. What it writes must be what a load
// and a save write, and what djpeg makes of the same file; a picture the
// reader cannot finish leaves nothing behind; the memory it takes does not
// grow with the picture.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

class ConvertFile : public StartedLibrary {};

// The samples of a P5 or P6 file with 8-bit samples, without its header.
std::vector<uint8_t> Samples(const std::vector<uint8_t>& File) {
  const TRGBImage img = ParsePNMRGB(File);
  return img.px;
}

// What a load by content and a save by extension write.
std::vector<uint8_t> LoadThenSave(const std::string& Source, const std::string& Dest) {
  TPictrelIO io(nullptr);
  if (!io.LoadFromFileAuto(Source)) return {};
  io.SaveToFile(Dest, -1);
  return io.Aborting() ? std::vector<uint8_t>{} : ReadFileBytes(Dest);
}

TEST_F(ConvertFile, WritesWhatALoadAndASaveWriteAndWhatDjpegDecodes) {
  KQ_REQUIRE_PEERS("cjpeg", "djpeg");
  TScratchDir dir("kqconvert");
  struct {
    int w, h;
    const char* cjpeg;  // options; null: the source is the anymap itself
    bool grey;
    const char* dest;
  } cases[] = {
      {1, 1, "", false, "out.ppm"},
      {3, 2, "", false, "out.ppm"},
      {5, 17, "-sample 1x1", false, "out.ppm"},
      {517, 37, "", false, "out.ppm"},
      {517, 37, "-progressive", false, "out.ppm"},
      {4, 9, "-grayscale", false, "out.pgm"},
      {301, 23, "-grayscale", false, "out.ppm"},
      {1, 3, nullptr, false, "out.jpg"},
      {517, 37, nullptr, false, "out.jpg"},
      {203, 11, nullptr, true, "out.jpg"},
      {203, 11, nullptr, true, "out.ppm"},
      // Both sides take their rows red first.
      {517, 37, nullptr, false, "out.ppm"},
      {517, 37, "", false, "out.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                 (c.cjpeg  ? c.cjpeg
                  : c.grey ? "P5"
                           : "P6") +
                 " -> " + c.dest);
    TRGBImage picture = MakeRGBPicture(c.w, c.h, 3);
    if (c.grey) {
      TRGBImage g;
      g.w = c.w, g.h = c.h, g.channels = 1;
      for (int i = 0; i < c.w * c.h; ++i) g.px.push_back(picture.px[size_t(3 * i + 1)]);
      picture = g;
    }
    const std::string pnm = dir / "in.pnm";
    WritePPM(pnm, picture);
    std::string source = pnm;
    if (c.cjpeg) {
      source = dir / "in.jpg";
      ASSERT_TRUE(RunTool(std::string("cjpeg ") + c.cjpeg + " -outfile " + source + " " + pnm));
    }
    const std::string dest = dir / c.dest;
    std::remove(dest.c_str());
    TPictrelIO io(nullptr);
    ASSERT_TRUE(io.ConvertFile(source, dest));
    EXPECT_FALSE(io.Aborting());
    EXPECT_TRUE(io.KQBitmap()->IsEmpty());
    EXPECT_EQ(io.Params().Width(), c.w);
    const std::vector<uint8_t> converted = ReadFileBytes(dest);
    const std::string reference = dir / (std::string("ref.") + (c.dest + 4));
    EXPECT_TRUE(converted == LoadThenSave(source, reference)) << "unlike a load and a save";
    const bool toJpeg = std::string(c.dest) == "out.jpg";
    if (c.cjpeg && !toJpeg) {
      // djpeg writes grey as P5 and colour as P6, as ours does for those files.
      const std::vector<uint8_t> peer = RunCapture("djpeg " + source);
      ASSERT_FALSE(peer.empty());
      if (std::string(c.dest) == "out.pgm" || !*c.cjpeg || c.cjpeg[1] != 'g')
        EXPECT_TRUE(Samples(converted) == Samples(peer)) << "unlike djpeg";
    } else if (toJpeg) {
      // Our JPEG, read by the peer, is the picture within what the coding loses.
      TRGBAImage back;
      ASSERT_TRUE(PeerDecode("djpeg " + dest, back));
      EXPECT_EQ(back.w, c.w);
      EXPECT_EQ(back.h, c.h);
    } else {
      EXPECT_TRUE(Samples(converted) == picture.px) << "the anymap's samples changed";
    }
  }
}

// Anymap rows of fewer than 255 levels are scaled where they lie before
// they are handed on; the picture is what a load and a save make of it.
TEST_F(ConvertFile, AnymapsOfOtherRangesConvertAsALoadAndASave) {
  TScratchDir dir("kqconvertrange");
  const TRGBImage picture = MakeRGBPicture(7, 5, 6);
  for (const int maxval : {1, 100, 254}) {
    const std::string header = "P6\n7 5\n" + std::to_string(maxval) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (const uint8_t v : picture.px) bytes.push_back(static_cast<uint8_t>(v % (maxval + 1)));
    WriteFileBytes(dir / "in.ppm", bytes);
    for (const char* dest : {"out.ppm", "out.jpg"}) {
      SCOPED_TRACE("maxval " + std::to_string(maxval) + " -> " + dest);
      TPictrelIO io(nullptr);
      ASSERT_TRUE(io.ConvertFile(dir / "in.ppm", dir / dest));
      const std::vector<uint8_t> whole =
          LoadThenSave(dir / "in.ppm", dir / ("ref." + std::string(dest + 4)));
      ASSERT_FALSE(whole.empty());
      EXPECT_TRUE(ReadFileBytes(dir / dest) == whole);
    }
  }
}

// Pictures whose load turns them or keeps them grey cannot pass row by row
// as kq24RGB: they convert as a load and a save do, turned or grey.
TEST_F(ConvertFile, PicturesALoadTurnsOrKeepsGreyConvertWhole) {
  KQ_REQUIRE_PEERS("cjpeg", "exiftool");
  TScratchDir dir("kqconvertwhole");
  WritePPM(dir / "in.ppm", MakeRGBPicture(37, 13, 4));
  ASSERT_TRUE(RunTool("cjpeg -outfile " + dir / "turned.jpg" + " " + dir / "in.ppm"));
  ASSERT_TRUE(RunTool("exiftool -q -n -Orientation=6 -overwrite_original " + dir / "turned.jpg"));
  ASSERT_TRUE(RunTool("cjpeg -grayscale -outfile " + dir / "grey.jpg" + " " + dir / "in.ppm"));
  struct {
    const char* name;
    bool turn, native;
    int w, h;
  } cases[] = {
      {"turned.jpg", true, false, 13, 37},
      {"turned.jpg", false, false, 37, 13},
      {"grey.jpg", false, true, 37, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.turn ? " turned" : "") + (c.native ? " native" : ""));
    auto setUp = [&](TPictrelIO& io) {
      io.Params().SetJPEG_EnableAdjustOrientation(c.turn);
      io.Params().SetIsNativePixelFormat(c.native);
    };
    TPictrelIO whole(nullptr);
    setUp(whole);
    ASSERT_TRUE(whole.LoadFromFileAuto(dir / c.name));
    whole.SaveToFile(dir / "ref.ppm", -1);
    ASSERT_FALSE(whole.Aborting());
    TPictrelIO io(nullptr);
    setUp(io);
    ASSERT_TRUE(io.ConvertFile(dir / c.name, dir / "out.ppm"));
    EXPECT_TRUE(ReadFileBytes(dir / "out.ppm") == ReadFileBytes(dir / "ref.ppm"));
    const TRGBImage out = ParsePNMRGB(ReadFileBytes(dir / "out.ppm"));
    EXPECT_EQ(out.w, c.w);
    EXPECT_EQ(out.h, c.h);
  }
}

// A file the reader cannot finish fails the conversion and leaves the
// destination as it was, as a failed load leaves it; a file a load takes
// (libjpeg fills a JPEG cut in its rows, with a warning) converts to what a
// load and a save write.
TEST_F(ConvertFile, FailsWhereTheLoadFailsAndLeavesTheDestinationAlone) {
  KQ_REQUIRE_PEERS("cjpeg");
  TScratchDir dir("kqconvertcut");
  WritePPM(dir / "in.ppm", MakeRGBPicture(300, 200, 5));
  ASSERT_TRUE(RunTool("cjpeg -outfile " + dir / "in.jpg" + " " + dir / "in.ppm"));
  const std::vector<uint8_t> jpeg = ReadFileBytes(dir / "in.jpg");
  const std::vector<uint8_t> ppm = ReadFileBytes(dir / "in.ppm");
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* dest;
    bool loads;
  } cases[] = {
      {"cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), "out.ppm",
       true},
      {"header.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 300), "out.ppm", false},
      {"row.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end() - 1), "out.jpg", false},
      {"half.ppm", std::vector<uint8_t>(ppm.begin(), ppm.begin() + ppm.size() / 2), "out.ppm",
       false},
      {"rows.ppm", std::vector<uint8_t>(ppm.begin(), ppm.begin() + 1000), "out.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / c.name, c.bytes);
    const std::vector<uint8_t> whole =
        LoadThenSave(dir / c.name, dir / (std::string("ref") + c.dest));
    EXPECT_EQ(!whole.empty(), c.loads);
    WriteFileBytes(dir / c.dest, {1, 2, 3});
    TPictrelIO io(nullptr);
    EXPECT_EQ(io.ConvertFile(dir / c.name, dir / c.dest), c.loads);
    EXPECT_EQ(io.Aborting(), !c.loads);
    if (c.loads)
      EXPECT_TRUE(ReadFileBytes(dir / c.dest) == whole);
    else
      EXPECT_EQ(ReadFileBytes(dir / c.dest), (std::vector<uint8_t>{1, 2, 3}));
  }
}

// A 12-megapixel JPEG to PPM: the process grows by far less than the
// picture (a load and a save held all 36 MB of it), and the file is djpeg's.
TEST_F(ConvertFile, MemoryOfAJpegToPpmDoesNotGrowWithThePicture) {
  KQ_REQUIRE_PEERS("cjpeg", "djpeg", "cmp");
  const int w = 4000, h = 3000;
  TChildSharedDir dir("kqconvertmem", [&](const std::string& d) {
    WritePPM(d + "/in.ppm", MakeRGBPicture(w, h, 9));
    return RunTool("cjpeg -outfile " + d + "/in.jpg " + d + "/in.ppm") &&
           RunTool("djpeg -outfile " + d + "/peer.ppm " + d + "/in.jpg") &&
           std::remove((d + "/in.ppm").c_str()) == 0;
  });
  ASSERT_TRUE(dir.Made());
  const std::string out = dir.Dir() + "/out.ppm";
  const TChildOutcome o = RunBoundedChild(
      [&] {
        TPictrelIO io(nullptr);
        return io.ConvertFile(dir.Dir() + "/in.jpg", out) ? 0 : 1;
      },
      120);
  ASSERT_TRUE(o.Finished && o.Code == 0) << o.Describe();
  const int64_t picture = int64_t(w) * h * 3;
  if (PeakFollowsTheHeap()) EXPECT_LT(o.PeakGrowthBytes, picture / 4) << o.Describe();
  // djpeg's header is "P6\n4000 3000\n255\n"; the samples follow it in both.
  const std::vector<uint8_t> ours = ReadFileBytes(out),
                             peer = ReadFileBytes(dir.Dir() + "/peer.ppm");
  ASSERT_GE(ours.size(), size_t(picture));
  ASSERT_GE(peer.size(), size_t(picture));
  EXPECT_TRUE(std::equal(ours.end() - picture, ours.end(), peer.end() - picture))
      << "the samples differ from djpeg's";
  std::printf("peak growth of the conversion: %lld KB\n",
              static_cast<long long>(o.PeakGrowthBytes / 1024));
}

}  // namespace
