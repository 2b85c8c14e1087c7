// The image store holds what a load puts into it within its budget: an
// animation of many small frames on a huge logical screen (every stored
// frame is a whole screen) fails cleanly instead of filling the store.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/resource_limits.h"
#include "core/settings.h"
#include "core/virtual_image_list.h"
#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"

using mviewtest::FormWithMView;

namespace {

class MViewStoreBudget : public kqtest::StartedLibrary {};

// A GIF loaded into a fresh viewer whose temporary folder is Temp, with the
// most disk that folder held during the load (unlinked open files counted).
struct TWatchedGifLoad {
  FormWithMView f;
  bool loaded = false;
  int64_t most = 0;
  TWatchedGifLoad(const std::string& File, const std::string& Temp) {
    GlobalSettings().SetDefTempPath(Temp + "/");
    TPictrelMIO& mio = *f.view->MIO();
    mio.OnProgress = [this, Temp](TObject*, int) {
      most = std::max(most, kqtest::FolderDiskBytes(Temp));
    };
    loaded = mio.LoadFromFileGIF(File);
    most = std::max(most, kqtest::FolderDiskBytes(Temp));
  }
};

TEST_F(MViewStoreBudget, ManyFramesOnAHugeScreenFailCleanly) {
  KQ_REQUIRE_PEERS("convert", "gifsicle");
  kqtest::TScratchDir dir("kqbudget");
  const std::string d = dir.Dir() + "/";
  // 400 frames of 24 x 24 noise (large enough a file for the screen to be
  // plausible) on a 10000 x 10000 screen: 400 whole screens stored would be
  // some 80 GB.
  std::string frames;
  for (int i = 0; i < 400; ++i) frames += " f.gif";
  ASSERT_TRUE(kqtest::RunTool("cd " + d +
                              " && convert -size 24x24 xc: +noise Random -colors 256 f.gif && "
                              "gifsicle --logical-screen 10000x10000" +
                              frames + " > many.gif 2>/dev/null"));
  const kqtest::TChildOutcome o = kqtest::RunBoundedChild([&] {
    FormWithMView f;
    TPictrelMIO& mio = *f.view->MIO();
    if (mio.LoadFromFileGIF(d + "many.gif")) return 1;
    return f.view->ImageCount() == 0 ? 0 : 2;
  });
  EXPECT_TRUE(o.Finished) << o.Describe();
  EXPECT_EQ(o.Code, 0) << o.Describe();

  // Twenty frames on a 300 x 300 screen fit: they load.
  frames.clear();
  for (int i = 0; i < 20; ++i) frames += " f.gif";
  ASSERT_TRUE(kqtest::RunTool("cd " + d + " && gifsicle --logical-screen 300x300" + frames +
                              " > some.gif 2>/dev/null"));
  FormWithMView f;
  EXPECT_TRUE(f.view->MIO()->LoadFromFileGIF(d + "some.gif"));
  EXPECT_EQ(f.view->ImageCount(), 20);
}

// A few kilobytes of 1 x 1 frames on a 3000 x 3000 screen: composed, every
// frame would be a whole screen (some 7 GB in all). The file is refused,
// or loads, within a little temporary space.
TEST_F(MViewStoreBudget, TinyFramesOnALargeScreenCostWhatTheFileIsWorth) {
  KQ_REQUIRE_PEERS("convert", "gifsicle");
  kqtest::TScratchDir dir("kqbudget_tiny");
  const std::string d = dir.Dir() + "/";
  std::string frames;
  for (int i = 0; i < 400; ++i) frames += i % 2 ? " r.gif" : " g.gif";
  ASSERT_TRUE(kqtest::RunTool("cd " + d +
                              " && convert -size 1x1 xc:red r.gif && convert -size 1x1 xc:lime "
                              "g.gif && gifsicle --logical-screen 3000x3000" +
                              frames + " > tiny.gif 2>/dev/null && mkdir temp"));
  constexpr int64_t kMostTemp = int64_t(100) << 20;
  const kqtest::TChildOutcome o = kqtest::RunBoundedChild(
      [&] {
        TWatchedGifLoad l(d + "tiny.gif", d + "temp");
        if (l.most >= kMostTemp) return 3;
        if (l.loaded) return l.f.view->ImageCount() == 400 ? 0 : 1;
        return l.f.view->MIO()->Aborting() && l.f.view->ImageCount() == 0 ? 0 : 2;
      },
      60);
  EXPECT_TRUE(o.Finished) << o.Describe();
  EXPECT_EQ(o.Code, 0) << o.Describe();
}

// Animations whose composed screens would cost far more than the file is
// worth are refused, or load in seconds within a little temporary space
// (their frames stay in the file until shown); an animation made of a clip
// loads whole and composes as ImageMagick composes it, and so does a screen
// recording (a still page with a moving box, as ffmpeg's palette filters
// write it), whose whole screens would be thousands of times the file.
// Sampled frames are compared, in order, so that the recording's 300
// frames are decoded once; the peers coalesce only up to the frames
// compared (ImageMagick) or decode the file once for all of them (ffmpeg).
TEST_F(MViewStoreBudget, AnimationsCostWhatTheirFileIsWorth) {
  KQ_REQUIRE_PEERS("convert", "ffmpeg");
  constexpr int64_t kScreen = int64_t(1920) * 1080 * 4;
  // Made once: the bounded children below run the test again up to their
  // call and take these files as they are.
  const kqtest::TChildSharedDir dir("kqbudget_file", [](const std::string& d) {
    if (!kqtest::RunTool("cd " + d +
                         " && convert -size 3000x3000 xc:red GIF:one && "
                         "convert -size 1x1 xc:red GIF:dot && ffmpeg -v error -f lavfi -i "
                         "testsrc2=size=160x120:rate=25:duration=8 clip.gif && "
                         "convert clip.gif -coalesce -depth 8 rgba:co-%d.rgba"))
      return false;
    if (!kqtest::RunTool(
            "cd " + d +
            " && ffmpeg -v error -f lavfi -i "
            "'color=c=0xF0F0E8:s=1920x1080:r=30:d=10,drawgrid=w=64:h=48:t=2:c=0x3060A0' -f lavfi "
            "-i 'color=c=red:s=120x90:r=30:d=10' -filter_complex "
            "\"[0][1]overlay=x='40+t*150':y='300+t*40',split[a][b];[a]trim=end_frame=1,"
            "palettegen[p];[b][p]paletteuse=dither=none\" "
            "-frames:v 300 rec.gif && convert 'rec.gif[0-12]' -coalesce -delete 2-11 -depth 8 "
            "rgba:rc-%d.rgba && ffmpeg -v error -i rec.gif -vf "
            "\"select='eq(n\\,150)+eq(n\\,299)'\" -vsync 0 -f rawvideo -pix_fmt rgba ff.rgba"))
      return false;
    // Many copies of one frame: the frame's blocks (everything between the
    // colour table and the trailer) repeated, as gifsicle joins them,
    // without gifsicle's minutes of recompressing 400 big screens.
    auto repeat = [&](const std::string& from, int n, const std::string& to) {
      const std::vector<uint8_t> one = kqtest::ReadFileBytes(d + "/" + from);
      if (one.size() <= 14 || one.back() != 0x3B) return false;
      size_t start = 13;
      if (one[10] & 0x80) start += 3u << ((one[10] & 7) + 1);
      std::vector<uint8_t> out(one.begin(), one.begin() + ptrdiff_t(start));
      for (int i = 0; i < n; ++i)
        out.insert(out.end(), one.begin() + ptrdiff_t(start), one.end() - 1);
      out.push_back(0x3B);
      kqtest::WriteFileBytes(d + "/" + to, out);
      return true;
    };
    return repeat("one", 400, "screens.gif") && repeat("dot", 20000, "dots.gif");
  });
  ASSERT_TRUE(dir.Made()) << "the peers did not make the animations";
  const std::string d = dir.Dir() + "/";
  constexpr int64_t kMostTemp = int64_t(200) << 20;
  // A frame compared with a peer's composition: the frame, the peer's file
  // and where in it the frame's bytes begin.
  struct TSample {
    int32_t frame;
    std::string file;
    int64_t offset;
  };
  struct TCase {
    const char* file;
    int32_t frames;
    bool mayRefuse;
    int32_t w, h;
    std::vector<TSample> compared;  // in frame order
  };
  std::vector<TSample> clipFrames;
  for (const int32_t i : {0, 1, 2, 25, 50, 75, 100, 125, 150, 175, 198, 199})
    clipFrames.push_back({i, "co-" + std::to_string(i) + ".rgba", 0});
  const std::vector<TCase> cases = {
      {"screens.gif", 400, true, 3000, 3000, {}},
      {"dots.gif", 20000, true, 1, 1, {}},
      {"clip.gif", 200, false, 160, 120, clipFrames},
      {"rec.gif",
       300,
       false,
       1920,
       1080,
       {{0, "rc-0.rgba", 0},
        {1, "rc-1.rgba", 0},
        {12, "rc-12.rgba", 0},
        {150, "ff.rgba", 0},
        {299, "ff.rgba", kScreen}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case its own temporary folder: what one leaves is not the next's.
    const std::string temp = d + "temp-" + c.file;
    ASSERT_TRUE(kqtest::RunTool("mkdir -p '" + temp + "'"));
    // The limit is a hang guard, not a measure of speed.
    const kqtest::TChildOutcome o = kqtest::RunBoundedChild(
        [&] {
          TWatchedGifLoad l(d + c.file, temp);
          FormWithMView& f = l.f;
          if (l.most >= kMostTemp) return 3;
          if (!l.loaded)
            return c.mayRefuse && f.view->MIO()->Aborting() && f.view->ImageCount() == 0 ? 0 : 1;
          if (f.view->ImageCount() != c.frames) return 2;
          for (const TSample& s : c.compared) {
            int32_t w = 0, h = 0;
            const std::vector<uint8_t> ours = mviewtest::RGBA(*f.view, s.frame, &w, &h);
            const std::vector<uint8_t> all = kqtest::ReadFileBytes(d + s.file);
            if (int64_t(all.size()) < s.offset + int64_t(ours.size())) return 11;
            const std::vector<uint8_t> peer(all.begin() + ptrdiff_t(s.offset),
                                            all.begin() + ptrdiff_t(s.offset + ours.size()));
            if (w != c.w || h != c.h || mviewtest::DifferingRGBA(ours, peer) != 0) return 10;
          }
          // Shown, the frames cost no more temporary space than loading did.
          if (kqtest::FolderDiskBytes(temp) >= kMostTemp) return 4;
          return 0;
        },
        300);
    EXPECT_TRUE(o.Finished) << o.Describe();
    EXPECT_EQ(o.Code, 0) << o.Describe();
  }
}

// The store's own budget: what goes past kKQMaxImageStoreBytes or the room
// of its medium is refused.
TEST(ImageStoreBudget, RefusesPastItsBudget) {
  TKQVirtualImageList store("ILIST", false);
  EXPECT_TRUE(store.CanHold(1 << 20));
  EXPECT_FALSE(store.CanHold(kKQMaxImageStoreBytes + 1));
  EXPECT_FALSE(store.CanHold(-1));
  TKQBitmap small(16, 16, kq24RGB);
  EXPECT_NE(store.AddKQBitmap(&small), nullptr);
  EXPECT_FALSE(store.CanHold(kKQMaxImageStoreBytes));
}

}  // namespace
