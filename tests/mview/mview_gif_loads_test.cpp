// Animated GIFs into a thumbnail viewer, by name and from a stream: every
// frame as ImageMagick coalesces it, the stream left right after the GIF,
// frames read again after their file changed on disk, loads stopped
// halfway, recordings of many frames, and frames kept in their file read
// forwards and backwards within the animation budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/gif/gif_player.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/heap.h"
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

// An animation of the table and how its frames are compared: each frame a
// file of ImageMagick's -coalesce, or all in one file of ffmpeg's decode.
struct TAnimation {
  const char* name;
  int32_t frames, w, h;
  bool ffmpegDecode;
};

// rec300, rec1800: screen recordings (a grid with a box moving over it, one
// palette, frames as changed rectangles over transparency); footage: a
// clip with a palette of its own each frame; mixed: gifsicle frames with
// local tables, offsets, transparency, every disposal and interlacing;
// optimized: ImageMagick's -layers OptimizePlus of mixed, coalesced.
const TAnimation kAnimations[] = {
    {"rec300", 300, 160, 120, true}, {"rec1800", 1800, 48, 36, true}, {"footage", 40, 96, 72, true},
    {"mixed", 6, 40, 30, false},     {"optimized", 6, 40, 30, false},
};

// Counts the frames decoded: every frame's data goes through the LZW
// decoder the settings name, wrapped here.
class TDecodeCounter {
 public:
  TDecodeCounter() : fOld(GlobalSettings().DefGIF_LZWDECOMPFUNC()) {
    GlobalSettings().SetDefGIF_LZWDECOMPFUNC(
        [this](TStream*& Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Out) {
          ++fCount;
          fOld(Stream, Height, Width, Interlaced, Out);
        });
  }
  ~TDecodeCounter() { GlobalSettings().SetDefGIF_LZWDECOMPFUNC(fOld); }
  TDecodeCounter(const TDecodeCounter&) = delete;
  TDecodeCounter& operator=(const TDecodeCounter&) = delete;
  int64_t Take() { return std::exchange(fCount, 0); }

 private:
  TGIFLZWDecompFunc fOld;
  int64_t fCount = 0;
};

// The temporary folder the library uses for a test's life.
class TTempFolder {
 public:
  explicit TTempFolder(const std::string& Folder) : fOld(GlobalSettings().DefTempPath()) {
    GlobalSettings().SetDefTempPath(Folder + "/");
  }
  ~TTempFolder() { GlobalSettings().SetDefTempPath(fOld); }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

 private:
  std::string fOld;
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
    auto smallRecording = [](int w, int h, int frames, const std::string& out) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      return "ffmpeg -v error -f lavfi -i 'color=c=0xF0F0E8:s=" + size +
             ":r=30,drawgrid=w=16:h=12:t=1:c=0x3060A0' -f lavfi -i 'color=c=red:s=9x7:r=30' "
             "-filter_complex \"[0][1]overlay=x='mod(t*37," +
             std::to_string(w - 9) + ")':y='mod(t*23," + std::to_string(h - 7) +
             ")',split[a][b];[a]trim=end_frame=1,palettegen[p];[b][p]paletteuse=dither=none\" "
             "-frames:v " +
             std::to_string(frames) + " " + out;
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
            "gifsicle --disposal=asis a.gif --interlace --disposal=background --position 20,15 "
            "b.gif --no-interlace --disposal=previous --transparent '#0000FF' --position 3,4 "
            "c.gif --no-transparent --interlace --disposal=asis --position 25,0 d.gif "
            "--no-interlace --disposal=background --position 1,1 b.gif -D asis --position "
            "10,10 c.gif > mixed.gif 2>/dev/null && "
            "gifsicle --disposal=background a.gif --disposal=previous --position 2,2 d.gif "
            "--disposal=asis --transparent '#00FF00' --position 18,9 c.gif --no-transparent "
            "--disposal=background --position 0,0 b.gif --disposal=asis --position 24,18 b.gif "
            "--disposal=previous --position 5,5 d.gif > mixed-new.gif 2>/dev/null") &&
        kqtest::RunTool(cd +
                        "for g in clip clip-new mixed mixed-new rec rec-new; do convert $g.gif "
                        "-coalesce -depth 8 rgba:$g-%d.rgba || exit 1; done") &&
        kqtest::RunTool(cd + smallRecording(160, 120, 300, "rec300.gif") + " && " +
                        smallRecording(48, 36, 1800, "rec1800.gif")) &&
        kqtest::RunTool(cd +
                        "ffmpeg -v error -f lavfi -i testsrc2=size=96x72:rate=20 -frames:v 40 "
                        "-filter_complex \"split[a][b];[a]palettegen=stats_mode=single[p];"
                        "[b][p]paletteuse=new=1\" footage.gif") &&
        kqtest::RunTool(cd + "convert mixed.gif -coalesce -layers OptimizePlus optimized.gif") &&
        kqtest::RunTool(cd +
                        "convert -size 64x48 plasma:red-blue -colors 100 base.gif && convert "
                        "-size 16x12 pattern:checkerboard -monochrome bw.gif && convert -dispose "
                        "none base.gif \\( bw.gif -repage +4+4 \\) \\( bw.gif -repage +20+10 "
                        "\\) \\( bw.gif -repage +40+30 \\) \\( bw.gif -repage +30+20 \\) "
                        "\\( bw.gif -repage +10+30 \\) bwover.gif && convert bwover.gif "
                        "-coalesce -depth 8 rgba:bwover-%d.rgba") &&
        kqtest::RunTool(cd +
                        "for g in rec300 rec1800 footage; do ffmpeg -v error -i $g.gif -vsync 0 "
                        "-f rawvideo -pix_fmt rgba $g.rgba || exit 1; done && "
                        "convert optimized.gif -coalesce -depth 8 rgba:optimized-%d.rgba");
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

  // The peer's frame k, RGBA.
  static std::vector<uint8_t> PeerFrame(const TAnimation& a, int32_t k) {
    if (!a.ffmpegDecode)
      return kqtest::ReadFileBytes(Path(std::string(a.name) + "-" + std::to_string(k) + ".rgba"));
    static std::string file;
    static std::vector<uint8_t> all;
    if (file != a.name) {
      all = kqtest::ReadFileBytes(Path(std::string(a.name) + ".rgba"));
      file = a.name;
    }
    const size_t screen = size_t(a.w) * size_t(a.h) * 4;
    if (all.size() < screen * size_t(k + 1)) return {};
    return std::vector<uint8_t>(all.begin() + ptrdiff_t(screen * size_t(k)),
                                all.begin() + ptrdiff_t(screen * size_t(k + 1)));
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

// Every frame forwards in one viewer and backwards from the last in
// another, each loaded by name or from a stream after a prefix, with a
// budget that holds some four times the square root of the frames in
// screens: a fraction of what every frame stored would take.
TEST_F(MViewGifLoads, FramesReadBothWaysWithinTheBudget) {
  for (const TAnimation& a : kAnimations) {
    const std::string file = Path(std::string(a.name) + ".gif");
    const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(file);
    const int64_t screen = int64_t(a.w) * a.h * 4;
    const auto root = int64_t(std::ceil(std::sqrt(double(a.frames))));
    const int64_t budget = 4 * root * screen;
    for (const bool fromStream : {false, true}) {
      int64_t decodes[2] = {0, 0};
      for (const bool backwards : {false, true}) {
        SCOPED_TRACE(std::string(a.name) + (fromStream ? " from a stream" : " by name") +
                     (backwards ? ", backwards" : ", forwards"));
        kqtest::TScratchDir temp("kq_playback_temp");
        TTempFolder folder(temp.Dir());
        TDecodeCounter counter;
        FormWithMView f;
        TPictrelMView& v = *f.view;
        v.SetMaxAnimationBytes(budget);
        TPictrelMIO& mio = *v.MIO();
        if (fromStream) {
          const std::string prefix = "a download's own header\n";
          TMemoryStream s;
          s.Write(prefix.data(), int64_t(prefix.size()));
          s.Write(bytes.data(), int64_t(bytes.size()));
          s.Seek(int64_t(prefix.size()), soBeginning);
          ASSERT_TRUE(mio.LoadFromStreamGIF(s));
        } else {
          ASSERT_TRUE(mio.LoadFromFileGIF(file));
        }
        ASSERT_EQ(v.ImageCount(), a.frames);
        // Kept in the file: whole screens would cost more than the budget.
        ASSERT_NE(v.ImageFileName(1).find("::1"), std::string::npos);
        PeerFrame(a, 0);  // the peer's frames are read before the heap is weighed
        const size_t heapLoaded = kqtest::HeapInUse();
        counter.Take();
        int differing = 0, wrongSize = 0;
        for (int32_t i = 0; i < a.frames; ++i) {
          const int32_t k = backwards ? a.frames - 1 - i : i;
          int32_t w = 0, h = 0;
          const std::vector<uint8_t> ours = mviewtest::RGBA(v, k, &w, &h);
          wrongSize += w != a.w || h != a.h;
          const int d = mviewtest::DifferingRGBA(ours, PeerFrame(a, k));
          differing += d != 0;
          if (d != 0 && differing <= 3) ADD_FAILURE() << "frame " << k << ": " << d << " pixels";
        }
        EXPECT_EQ(wrongSize, 0);
        EXPECT_EQ(differing, 0);
        decodes[backwards] = counter.Take();
        // The store, the keyframes and a stream's bytes kept in a file,
        // beside what every store starts with and the few screens lent to
        // memory or made on the way.
        const int64_t disk = kqtest::FolderDiskBytes(temp.Dir());
        const int64_t slack = (int64_t(1) << 20) + 3 * screen;
        EXPECT_LE(disk, budget + slack + (fromStream ? int64_t(bytes.size()) + 4096 : 0));
        const auto heap = int64_t(kqtest::HeapInUse()) - int64_t(heapLoaded);
        EXPECT_LE(heap, budget + slack + v.ImageCacheSize() * screen);
      }
      SCOPED_TRACE(std::string(a.name) + (fromStream ? " from a stream" : " by name"));
      EXPECT_GE(decodes[0], a.frames - 1);
      EXPECT_LE(decodes[1], 2 * decodes[0]) << "forwards " << decodes[0];
    }
  }
}

// A composed frame is the whole screen: its parameters give the screen's
// size wherever a caller reads them (the input/output component's load of
// one frame, by name and from a stream, the multi-image component's frames
// composed or kept in their file, and the original size the viewer tells),
// not the size of the last frame drawn on it (a changed rectangle, a frame
// at an offset).
TEST_F(MViewGifLoads, ComposedFramesTellTheScreensSize) {
  struct TCase {
    const char* name;
    int32_t frames, w, h;
  };
  // clip: ffmpeg's changed rectangles; mixed: gifsicle frames at offsets,
  // the last 20 x 10 at 10, 10; bwover: ImageMagick frames of 16 x 12 at
  // offsets over a first full screen; rec: frames kept in their file.
  const TCase cases[] = {
      {"clip", 50, 96, 72}, {"mixed", 6, 40, 30}, {"bwover", 6, 64, 48}, {"rec", 61, 640, 480}};
  for (const TCase& c : cases) {
    const std::string file = Path(std::string(c.name) + ".gif");
    const std::vector<int32_t> frames = {1, c.frames / 2, c.frames - 1};
    auto expectScreen = [&c](const TIOParamsVals& p, const std::string& where) {
      EXPECT_EQ(p.Width(), c.w) << where;
      EXPECT_EQ(p.Height(), c.h) << where;
      EXPECT_EQ(p.OriginalWidth(), c.w) << where;
      EXPECT_EQ(p.OriginalHeight(), c.h) << where;
      EXPECT_TRUE(p.GIF_Composed()) << where;
    };
    for (const int32_t k : frames) {
      SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(k));
      TPictrelIO io(nullptr);
      io.Params().SetGIF_ImageIndex(k);
      ASSERT_EQ(io.LoadFromFileGIF(file), c.frames);
      expectScreen(io.Params(), "by name");
      TPictrelIO fromStream(nullptr);
      TKQWideFileStream s(file, fmOpenRead);
      fromStream.Params().SetGIF_ImageIndex(k);
      ASSERT_EQ(fromStream.LoadFromStreamGIF(s), c.frames);
      expectScreen(fromStream.Params(), "from a stream");
    }
    for (const TKQStoreType store : {kqtNormal, kqtThumb}) {
      SCOPED_TRACE(std::string(c.name) + (store == kqtNormal ? ", normal store" : ", thumbnails"));
      FormWithMView f;
      TPictrelMView& v = *f.view;
      v.SetStoreType(store);
      ASSERT_TRUE(v.MIO()->LoadFromFileGIF(file));
      ASSERT_EQ(v.ImageCount(), c.frames);
      for (const int32_t k : frames) {
        mviewtest::RGBA(v, k);  // read, kept in the file or not
        expectScreen(*v.MIO()->Params(k), "frame " + std::to_string(k));
        EXPECT_EQ(v.ImageOriginalWidth(k), c.w) << "frame " << k;
        EXPECT_EQ(v.ImageOriginalHeight(k), c.h) << "frame " << k;
      }
    }
  }
}

// Frames kept in their file that are composed on the way to another one
// (reading backwards) are stored as they are handed on when asked for: at
// the depth their screen needs. A frame decoded in black and white over a
// screen of a hundred colours (bwover) was stored cut down to black and
// white. Each frame read back from the store equals the frame the player
// composes, format, pixels and alpha, and ImageMagick's coalesced frame.
TEST_F(MViewGifLoads, FramesStoredOnTheWayAreTheComposedFrames) {
  struct TCase {
    const char* name;
    int32_t frames, w, h;
  };
  const TCase cases[] = {{"bwover", 6, 64, 48}, {"mixed", 6, 40, 30}, {"clip", 50, 96, 72}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path(std::string(c.name) + ".gif");
    // Each frame as the player composes it, from the start.
    std::vector<TKQBitmap> composed(static_cast<size_t>(c.frames));
    {
      TKQWideFileStream s(file, fmOpenRead);
      TKQGIFPlayer player;
      bool aborting = false;
      TProgressRec progress;
      progress.Aborting = &aborting;
      ASSERT_TRUE(player.Open(s, progress));
      for (int32_t k = 0; k < c.frames; ++k) {
        TIOParamsVals params(nullptr);
        ASSERT_TRUE(player.Compose(s, k, composed[size_t(k)], params, progress, s.Size()));
      }
    }
    kqtest::TScratchDir temp("kq_stored_frames_temp");
    TTempFolder folder(temp.Dir());
    TDecodeCounter counter;
    FormWithMView f;
    TPictrelMView& v = *f.view;
    // Room for three screens: the frames stay in the file, and a frame or
    // two before the one asked for are stored on the way.
    v.SetMaxAnimationBytes(3 * int64_t(c.w) * c.h * 4);
    ASSERT_TRUE(v.MIO()->LoadFromFileGIF(file));
    ASSERT_EQ(v.ImageCount(), c.frames);
    ASSERT_NE(v.ImageFileName(1).find("::1"), std::string::npos);
    counter.Take();
    int64_t fromStore = 0;
    for (int32_t k = c.frames - 1; k >= 0; --k) {
      TKQBitmap ours;
      counter.Take();  // the frame read again below composes it again
      v.CopyToKQBitmap(k, &ours);
      fromStore += k < c.frames - 1 && counter.Take() == 0;
      TKQBitmap& theirs = composed[size_t(k)];
      ASSERT_EQ(ours.Width(), theirs.Width()) << "frame " << k;
      ASSERT_EQ(ours.Height(), theirs.Height()) << "frame " << k;
      EXPECT_EQ(ours.PixelFormat(), theirs.PixelFormat()) << "frame " << k;
      EXPECT_EQ(mviewtest::DifferingRGBA(mviewtest::RGBA(v, k), Peer(c.name, k)), 0)
          << "frame " << k;
      if (ours.PixelFormat() != theirs.PixelFormat()) continue;
      const auto used = size_t((int64_t(ours.Width()) * ours.BitCount() + 7) / 8);
      int rows = 0;
      for (int32_t y = 0; y < ours.Height(); ++y)
        rows += std::memcmp(ours.GetScanline(y), theirs.GetScanline(y), used) != 0;
      EXPECT_EQ(rows, 0) << "frame " << k;
      if (ours.PixelFormat() == kq8p) {
        EXPECT_EQ(std::memcmp(ours.PaletteBuffer(), theirs.PaletteBuffer(), 768), 0)
            << "frame " << k;
      }
      ASSERT_EQ(ours.HasAlphaChannel(), theirs.HasAlphaChannel()) << "frame " << k;
      if (!ours.HasAlphaChannel()) continue;
      int alphaRows = 0;
      for (int32_t y = 0; y < ours.Height(); ++y)
        alphaRows += std::memcmp(ours.AlphaChannel()->GetScanline(y),
                                 theirs.AlphaChannel()->GetScanline(y), size_t(ours.Width())) != 0;
      EXPECT_EQ(alphaRows, 0) << "frame " << k;
    }
    // The frames before the last were read back from the store, not
    // composed again.
    EXPECT_GT(fromStore, 0);
  }
}

// Frames kept in their file that are read only to be copied out are stored
// while their share of the animation's room holds them and are not written
// to the store beyond it: read forwards, every screen shown was stored,
// read back once and soon dropped for the next one, a screen of writes a
// frame for nothing. The frames stored first stay and tell their size; a
// frame beyond the room reads the same again, and so does one handed out.
TEST_F(MViewGifLoads, FramesCopiedOutBeyondTheBudgetAreNotStored) {
  kqtest::TScratchDir temp("kq_copied_frames_temp");
  TTempFolder folder(temp.Dir());
  FormWithMView f;
  TPictrelMView& v = *f.view;
  const int64_t screen = 640 * 480 * 4;
  v.SetMaxAnimationBytes(32 * screen);
  ASSERT_TRUE(v.MIO()->LoadFromFileGIF(Path("rec.gif")));
  ASSERT_EQ(v.ImageCount(), 61);
  ASSERT_NE(v.ImageFileName(1).find("::1"), std::string::npos);
  int differing = 0;
  for (int32_t k = 0; k < 61; ++k) {
    const int d = mviewtest::DifferingRGBA(mviewtest::RGBA(v, k), Peer("rec", k));
    differing += d != 0;
    if (d != 0 && differing <= 3) ADD_FAILURE() << "frame " << k << ": " << d << " pixels";
  }
  EXPECT_EQ(differing, 0);
  // Frame 0 is stored by the load; 1 .. stored - 1 as they were shown.
  int32_t stored = 1;
  while (stored < 61 && v.ImageWidth(stored) == 640) ++stored;
  EXPECT_GT(stored, 2);
  EXPECT_LT(stored, 30);
  for (int32_t k = stored; k < 61; ++k) EXPECT_EQ(v.ImageWidth(k), 0) << "frame " << k;
  EXPECT_EQ(v.ImageOriginalWidth(1), 640);
  EXPECT_LE(v.ImageList()->StoreSize(), 32 * screen + (int64_t(1) << 20));
  for (const int32_t k : {60, 1, 60})
    EXPECT_EQ(mviewtest::DifferingRGBA(mviewtest::RGBA(v, k), Peer("rec", k)), 0) << "frame " << k;
  EXPECT_EQ(v.ImageWidth(60), 0);
  TKQBitmap* handed = v.GetTKQBitmap(60);
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(handed->Width(), 640);
  v.ReleaseBitmap(60, false);
  EXPECT_EQ(mviewtest::DifferingRGBA(mviewtest::RGBA(v, 60), Peer("rec", 60)), 0);
}

}  // namespace
