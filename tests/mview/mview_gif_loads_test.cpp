// Animated GIFs into a thumbnail viewer, by name and from a stream: every
// frame as ImageMagick coalesces it, the stream left right after the GIF,
// frames read again after their file changed on disk, loads stopped
// halfway, and recordings of many frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"

using mviewtest::FormWithMView;

namespace {

// A GIF of the fixtures, a second GIF that replaces it on disk, and how its
// frames are kept: composed and stored, or kept in the file (screens that
// would cost far more than the file is worth).
struct TGif {
  const char* name;
  int32_t frames, newFrames;
  int32_t w, h;
  bool keptInFile;
};

// clip: an ffmpeg clip (frames as changed rectangles over transparency);
// mixed: gifsicle frames with local colour tables, offsets, transparency
// and every disposal; rec: a screen recording of 640 x 480, 61 frames.
// Frames that stay say so (asis): after a frame restored to the previous
// screen, ImageMagick takes an unspecified disposal as another restore,
// which players do not.
const TGif kGifs[] = {
    {"clip", 50, 40, 96, 72, false},
    {"mixed", 6, 6, 40, 30, false},
    {"rec", 61, 61, 640, 480, true},
};

class MViewGifLoads : public kqtest::StartedLibrary {
 protected:
  static void SetUpTestSuite() {
    if (!kqtest::HaveTool("convert") || !kqtest::HaveTool("ffmpeg") ||
        !kqtest::HaveTool("gifsicle"))
      return;
    dir_ = new kqtest::TScratchDir("kq_mview_gifs");
    const std::string cd = "cd " + dir_->Dir() + " && ";
    auto recording = [](const std::string& bg, const std::string& box, const std::string& out) {
      return "ffmpeg -v error -f lavfi -i 'color=c=" + bg +
             ":s=640x480:r=30:d=3,drawgrid=w=64:h=48:t=2:c=0x3060A0' -f lavfi -i 'color=c=" + box +
             ":s=60x45:r=30:d=3' -filter_complex \"[0][1]overlay=x='40+t*150':y='100+t*40',"
             "split[a][b];[a]trim=end_frame=1,palettegen[p];[b][p]paletteuse=dither=none\" "
             "-frames:v 61 " +
             out;
    };
    made_ =
        kqtest::RunTool(
            cd +
            "ffmpeg -v error -f lavfi -i testsrc2=size=96x72:rate=25:duration=2 clip.gif && "
            "ffmpeg -v error -f lavfi -i testsrc=size=96x72:rate=20:duration=2 clip-new.gif && " +
            recording("0xF0F0E8", "red", "rec.gif") + " && " +
            recording("0x283040", "yellow", "rec-new.gif")) &&
        kqtest::RunTool(
            cd +
            "convert -size 40x30 xc: +noise Random -colors 200 a.gif && "
            "convert -size 16x12 plasma:red-blue -colors 100 b.gif && "
            "convert -size 20x10 xc:lime -fill blue -draw 'rectangle 5,2 9,6' c.gif && "
            "convert -size 12x12 plasma:yellow-green -colors 120 d.gif && "
            "gifsicle --disposal=asis a.gif --disposal=background --position 20,15 b.gif "
            "--disposal=previous --transparent '#0000FF' --position 3,4 c.gif --no-transparent "
            "--disposal=asis --position 25,0 d.gif --disposal=background --position 1,1 b.gif "
            "-D asis --position 10,10 c.gif > mixed.gif 2>/dev/null && "
            "gifsicle --disposal=background a.gif --disposal=previous --position 2,2 d.gif "
            "--disposal=asis --transparent '#00FF00' --position 18,9 c.gif --no-transparent "
            "--disposal=background --position 0,0 b.gif --disposal=asis --position 24,18 b.gif "
            "--disposal=previous --position 5,5 d.gif > mixed-new.gif 2>/dev/null") &&
        kqtest::RunTool(cd +
                        "for g in clip clip-new mixed mixed-new rec rec-new; do convert $g.gif "
                        "-coalesce -depth 8 rgba:$g-%d.rgba || exit 1; done");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    kqtest::StartedLibrary::SetUp();
    KQ_REQUIRE_PEERS("convert", "ffmpeg", "gifsicle");
    ASSERT_TRUE(made_) << "the peers did not make the GIFs";
  }
  static std::string Path(const std::string& name) { return dir_->Path(name); }
  // ImageMagick's frame k of the GIF named Gif, coalesced.
  static std::vector<uint8_t> Peer(const std::string& Gif, int32_t k) {
    return kqtest::ReadFileBytes(Path(Gif + "-" + std::to_string(k) + ".rgba"));
  }
  // Image idx of the viewer against ImageMagick's frame k.
  static void ExpectFrame(TPictrelMView& v, int32_t idx, const TGif& g, const std::string& gif,
                          int32_t k) {
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> ours = mviewtest::RGBA(v, idx, &w, &h);
    ASSERT_EQ(w, g.w) << "image " << idx;
    ASSERT_EQ(h, g.h) << "image " << idx;
    EXPECT_EQ(mviewtest::DifferingRGBA(ours, Peer(gif, k)), 0) << "image " << idx << " frame " << k;
    EXPECT_EQ(v.ImageSourceType(idx), kqstDefault) << "image " << idx;
  }

  static kqtest::TScratchDir* dir_;
  static bool made_;
};
kqtest::TScratchDir* MViewGifLoads::dir_ = nullptr;
bool MViewGifLoads::made_ = false;

// Every frame by name and from a stream that holds more than the GIF: the
// stream is left right after the GIF's trailer.
TEST_F(MViewGifLoads, EveryFrameByNameAndFromAStream) {
  for (const TGif& g : kGifs) {
    const std::string file = Path(std::string(g.name) + ".gif");
    const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(file);
    for (const bool fromStream : {false, true}) {
      SCOPED_TRACE(std::string(g.name) + (fromStream ? " from a stream" : " by name"));
      FormWithMView f;
      TPictrelMIO& mio = *f.view->MIO();
      if (fromStream) {
        const std::string prefix = "a download's own header\n", after = "and what follows it";
        TMemoryStream s;
        s.Write(prefix.data(), int64_t(prefix.size()));
        s.Write(bytes.data(), int64_t(bytes.size()));
        s.Write(after.data(), int64_t(after.size()));
        s.Seek(int64_t(prefix.size()), soBeginning);
        EXPECT_TRUE(mio.LoadFromStreamGIF(s));
        EXPECT_EQ(s.Position(), int64_t(prefix.size() + bytes.size()));
      } else {
        EXPECT_TRUE(mio.LoadFromFileGIF(file));
      }
      ASSERT_EQ(f.view->ImageCount(), g.frames);
      // Frames kept in the file are named so; from a stream, in a file of
      // the stream's bytes.
      const std::string name0 = f.view->ImageFileName(1);
      EXPECT_EQ(!name0.empty(), g.keptInFile) << name0;
      if (g.keptInFile && !fromStream) EXPECT_EQ(name0, file + "::1");
      for (int32_t k = 0; k < g.frames; ++k) ExpectFrame(*f.view, k, g, g.name, k);
    }
  }
}

// What is refused leaves the stream where the load found it.
TEST_F(MViewGifLoads, ARefusedStreamStaysWhereItWas) {
  ASSERT_TRUE(kqtest::RunTool("cd " + dir_->Dir() +
                              " && convert -size 1x1 xc:red p.gif && gifsicle --logical-screen "
                              "65535x65535 p.gif p.gif > huge.gif"));
  const std::vector<std::vector<uint8_t>> refused = {
      kqtest::ReadFileBytes(Path("huge.gif")), {'G', 'I', 'F', '8', '9', 'a', 0, 0}, {'n', 'o'}};
  for (const std::vector<uint8_t>& bytes : refused) {
    FormWithMView f;
    TMemoryStream s;
    s.Write("xyz", 3);
    s.Write(bytes.data(), int64_t(bytes.size()));
    s.Seek(3, soBeginning);
    EXPECT_FALSE(f.view->MIO()->LoadFromStreamGIF(s));
    EXPECT_EQ(f.view->ImageCount(), 0);
    EXPECT_EQ(s.Position(), 3);
  }
}

// Frames named by their file (the open dialog's previews, frames kept in
// their file): after the file is replaced on disk, a frame read again is
// the new file's.
TEST_F(MViewGifLoads, FramesReadAgainAfterTheirFileChanged) {
  for (const TGif& g : kGifs) {
    SCOPED_TRACE(g.name);
    const std::string gif = g.name, work = Path(gif + "-work.gif");
    ASSERT_TRUE(kqtest::RunTool("cp " + Path(gif + ".gif") + " " + work));
    FormWithMView f;
    TPictrelMView& v = *f.view;
    const int32_t last = std::min(g.frames, g.newFrames) - 1;
    const int32_t frames[] = {0, last / 2, last};
    if (g.keptInFile) {
      ASSERT_TRUE(v.MIO()->LoadFromFileGIF(work));
      ASSERT_EQ(v.ImageCount(), g.frames);
    } else {
      for (const int32_t k : frames)
        v.SetImageFileName(v.AppendImage(), work + "::" + std::to_string(k));
    }
    auto imageOf = [&](int32_t i) { return g.keptInFile ? frames[i] : i; };
    for (int32_t i = 0; i < 3; ++i) ExpectFrame(v, imageOf(i), g, gif, frames[i]);
    // Written over in place, and then replaced by another file.
    for (const char* replace : {"cp ", "mv "}) {
      const std::string next = Path(gif + "-next.gif");
      ASSERT_TRUE(kqtest::RunTool("cp " + Path(gif + "-new.gif") + " " + next + " && " + replace +
                                  next + " " + work));
      for (int32_t i = 0; i < 3; ++i) {
        v.ReloadImage(imageOf(i));
        ExpectFrame(v, imageOf(i), g, gif + "-new", frames[i]);
      }
      // Back to the first file, for the next way of replacing it.
      ASSERT_TRUE(
          kqtest::RunTool("cp " + Path(gif + ".gif") + " " + next + " && mv " + next + " " + work));
      for (int32_t i = 0; i < 3; ++i) {
        v.ReloadImage(imageOf(i));
        ExpectFrame(v, imageOf(i), g, gif, frames[i]);
      }
    }
  }
}

// A load stopped at half its frames keeps the frames it stored, each the
// file's own, and no stand-in for any.
TEST_F(MViewGifLoads, ALoadStoppedHalfwayKeepsOnlyRealFrames) {
  for (const TGif& g : kGifs) {
    SCOPED_TRACE(g.name);
    FormWithMView f;
    TPictrelMView& v = *f.view;
    TPictrelMIO& mio = *v.MIO();
    mio.OnProgress = [&mio](TObject*, int per) {
      if (per >= 50) mio.SetAborting(true);
    };
    EXPECT_FALSE(mio.LoadFromFileGIF(Path(std::string(g.name) + ".gif")));
    EXPECT_TRUE(mio.Aborting());
    EXPECT_LT(v.ImageCount(), g.frames);
    for (int32_t k = 0; k < v.ImageCount(); ++k) ExpectFrame(v, k, g, g.name, k);
  }
}

// A minute's recording at 30 frames a second, 1800 small frames: its
// frames stay in the file and load; sampled frames as ffmpeg plays them.
TEST_F(MViewGifLoads, ARecordingOfAMinuteLoads) {
  const std::string d = dir_->Dir();
  ASSERT_TRUE(kqtest::RunTool(
      "cd " + d +
      " && ffmpeg -v error -f lavfi -i "
      "'color=c=0xF0F0E8:s=160x120:r=30:d=60,drawgrid=w=16:h=12:t=1:c=0x3060A0' -f lavfi -i "
      "'color=c=red:s=12x9:r=30:d=60' -filter_complex "
      "\"[0][1]overlay=x='mod(t*37,148)':y='mod(t*23,111)',split[a][b];[a]trim=end_frame=1,"
      "palettegen[p];[b][p]paletteuse=dither=none\" -frames:v 1800 minute.gif && "
      "ffmpeg -v error -i minute.gif -vf \"select='eq(n\\,0)+eq(n\\,900)+eq(n\\,1799)'\" "
      "-vsync 0 -f rawvideo -pix_fmt rgba minute.rgba"));
  FormWithMView f;
  TPictrelMView& v = *f.view;
  ASSERT_TRUE(v.MIO()->LoadFromFileGIF(d + "/minute.gif"));
  ASSERT_EQ(v.ImageCount(), 1800);
  const std::vector<uint8_t> peer = kqtest::ReadFileBytes(d + "/minute.rgba");
  constexpr size_t kScreen = 160 * 120 * 4;
  ASSERT_EQ(peer.size(), 3 * kScreen);
  int32_t sample = 0;
  for (const int32_t k : {0, 900, 1799}) {
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> ours = mviewtest::RGBA(v, k, &w, &h);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 120);
    const std::vector<uint8_t> theirs(peer.begin() + ptrdiff_t(sample * kScreen),
                                      peer.begin() + ptrdiff_t((sample + 1) * kScreen));
    EXPECT_EQ(mviewtest::DifferingRGBA(ours, theirs), 0) << "frame " << k;
    ++sample;
  }
}

}  // namespace
