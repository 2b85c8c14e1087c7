// Composed frames of an animated GIF saved again: an animation whose frames
// carry 64-colour tables of their own builds screens of up to 384 colours,
// and every page written from them (multi-page TIFF, GIF) is the frame as
// ImageMagick composes it: exactly where the screen holds up to 256
// colours (and in TIFF always), within the GIF quantiser's error beyond.
// Frames loaded whole, frames kept in their file (a screen too large to
// store every frame of) and a single frame loaded by the input/output
// component alike; read back by netpbm's, libtiff's and ImageMagick's
// readers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pnm.h"

using mviewtest::FormWithMView;

namespace {

// Frame 0 fills the W x H screen; frame k > 0 is a band 8 rows high at row
// 8 (k - 1). Each frame's 64 colours are its own: three families of the
// same 128 colours, 4 levels apart, so that the screens grow to 384
// colours.
struct TAnimation {
  int w, h, frames;
  int sets = 6;  // frame k takes the colours of frame k % sets
};

std::vector<std::array<uint8_t, 3>> FrameColours(int k) {
  std::mt19937 rng(11);
  std::vector<std::array<uint8_t, 3>> base(128);
  for (auto& c : base)
    for (auto& v : c) v = static_cast<uint8_t>(8 + rng() % 240);
  std::vector<std::array<uint8_t, 3>> own;
  const int half = k % 2, family = (k / 2) % 3;
  for (int i = 0; i < 64; ++i) {
    std::array<uint8_t, 3> c = base[size_t(half * 64 + i)];
    for (auto& v : c) v = static_cast<uint8_t>(v - 4 + 4 * family);
    own.push_back(c);
  }
  return own;
}

// The animation as ImageMagick writes frames of their own palettes: a
// global table for frame 0, a local one for every other frame.
std::string MakeAnimation(const kqtest::TScratchDir& Dir, const TAnimation& A) {
  std::string frames;
  for (int k = 0; k < A.frames; ++k) {
    const auto colours = FrameColours(k % A.sets);
    kqtest::TRGBImage img;
    img.w = A.w;
    img.h = k == 0 ? A.h : 8;
    img.px.resize(size_t(img.w) * img.h * 3);
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x)
        for (int c = 0; c < 3; ++c)
          img.px[(size_t(y) * img.w + x) * 3 + c] = colours[size_t(x * 7 + y * 13 + k) % 64][c];
    const std::string name = "f" + std::to_string(k);
    kqtest::WritePPM(Dir.Path(name + ".ppm"), img);
    frames += k == 0 ? " " + name + ".gif"
                     : " -page +0+" + std::to_string(8 * (k - 1)) + " " + name + ".gif";
  }
  std::string convert = "cd " + Dir.Dir();
  for (int k = 0; k < A.frames; ++k)
    convert += " && convert f" + std::to_string(k) + ".ppm f" + std::to_string(k) + ".gif";
  const std::string screen = std::to_string(A.w) + "x" + std::to_string(A.h);
  if (!kqtest::RunTool(convert + " && convert -dispose none" + frames + " -set page " + screen +
                       "+%[fx:page.x]+%[fx:page.y] anim.gif && convert anim.gif -coalesce "
                       "ref-%d.ppm"))
    return "";
  return Dir.Path("anim.gif");
}

// Distinct colours of a picture.
size_t Colours(const kqtest::TRGBAImage& Img) {
  std::vector<uint32_t> all;
  for (size_t i = 0; i < Img.px.size(); i += 4)
    all.push_back(Img.px[i] | Img.px[i + 1] << 8 | uint32_t(Img.px[i + 2]) << 16);
  std::sort(all.begin(), all.end());
  return size_t(std::unique(all.begin(), all.end()) - all.begin());
}

// What the GIF writer makes of the peer's composition of frame K, with an
// (opaque) alpha channel when the saved frame had one: a page of more than
// 256 colours may be off from the composition by the quantiser's error,
// and by no more.
std::string Quantised(const kqtest::TScratchDir& Dir, int K, bool Alpha) {
  const std::string out = Dir.Path("quantised-" + std::to_string(K) + ".gif");
  TPictrelIO io(nullptr);
  if (!io.LoadFromFile(Dir.Path("ref-" + std::to_string(K) + ".ppm"), -1)) return "";
  if (Alpha) io.KQBitmap()->AlphaChannel();
  io.Params().SetBitsPerSample(8);
  io.SaveToFile(out, -1);
  return io.Aborting() ? "" : out;
}

// Page k of a saved file, by one peer.
struct TReader {
  const char* name;
  bool gif;
  std::string (*command)(const std::string& File, int K);
};
const TReader kReaders[] = {
    {"tifftopnm", false,
     [](const std::string& f, int k) {
       return "tiffcp '" + f + "," + std::to_string(k) + "' '" + f + ".page' && tifftopnm '" + f +
              ".page' 2>/dev/null";
     }},
    {"ImageMagick TIFF", false,
     [](const std::string& f, int k) {
       return "convert '" + f + "[" + std::to_string(k) + "]' -alpha off -depth 8 ppm:-";
     }},
    {"giftopnm", true,
     [](const std::string& f, int k) {
       return "giftopnm --image=" + std::to_string(k + 1) + " '" + f + "'";
     }},
    {"ImageMagick GIF", true,
     [](const std::string& f, int k) {
       return "convert '" + f + "[" + std::to_string(k) + "]' -alpha off -depth 8 ppm:-";
     }},
};

// Every page of Tif and Gif against the peer's composition of frame
// First + page. Alpha: the GIF's frames were written with an alpha channel.
void ExpectPagesCompose(const kqtest::TScratchDir& Dir, const std::string& Tif,
                        const std::string& Gif, int First, int Pages, bool Alpha) {
  for (int k = 0; k < Pages; ++k) {
    kqtest::TRGBAImage want;
    ASSERT_TRUE(kqtest::PeerDecode(
        "cat '" + Dir.Path("ref-" + std::to_string(First + k) + ".ppm") + "'", want));
    const size_t colours = Colours(want);
    const std::string quantised = colours > 256 ? Quantised(Dir, First + k, Alpha) : "";
    ASSERT_EQ(quantised.empty(), colours <= 256);
    for (const TReader& r : kReaders) {
      SCOPED_TRACE(testing::Message()
                   << r.name << ", frame " << First + k << " of " << colours << " colours");
      kqtest::TRGBAImage got;
      ASSERT_TRUE(kqtest::PeerDecode(r.command(r.gif ? Gif : Tif, k), got));
      ASSERT_EQ(got.w, want.w);
      ASSERT_EQ(got.h, want.h);
      if (!r.gif || colours <= 256) {
        EXPECT_EQ(kqtest::MaxDifference(got, want, false), 0);
      } else {
        kqtest::TRGBAImage made;
        ASSERT_TRUE(kqtest::PeerDecode(r.command(quantised, 0), made));
        EXPECT_EQ(kqtest::MaxDifference(got, made, false), 0);
      }
    }
  }
}

TEST(MViewGIFResave, ComposedFramesKeepTheirColours) {
  KQ_REQUIRE_PEERS("convert", "giftopnm", "tifftopnm", "tiffcp");
  struct TCase {
    const char* name;
    TAnimation animation;
    bool keptInFile;
  };
  // 13 screens of 1024 x 1024 cost more than the 48 MB the viewer gives a
  // GIF of some 50 KB: its frames stay in the file. Their screens stay
  // within 256 colours, which the GIF writer's palette holds exactly.
  const TCase cases[] = {{"loaded whole", {64, 48, 6}, false},
                         {"kept in the file", {1024, 1024, 13, 4}, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    kqtest::TScratchDir dir("kq_gif_resave");
    const std::string anim = MakeAnimation(dir, c.animation);
    ASSERT_NE(anim, "");
    FormWithMView f;
    TPictrelMView& v = *f.view;
    v.SetStoreType(kqtNormal);
    ASSERT_TRUE(v.MIO()->LoadFromFileGIF(anim));
    ASSERT_EQ(v.ImageCount(), c.animation.frames);
    EXPECT_EQ(v.ImageFileName(1).find("::") != std::string::npos, c.keptInFile)
        << v.ImageFileName(1);
    const std::string tif = dir.Path("pages.tif"), gif = dir.Path("frames.gif");
    v.MIO()->SaveToFileTIFF(tif, false);
    ASSERT_FALSE(v.MIO()->Aborting());
    v.MIO()->SaveToFileGIF(gif, false);
    ASSERT_FALSE(v.MIO()->Aborting());
    // The viewer's GIF save drops an alpha channel without transparency.
    ExpectPagesCompose(dir, tif, gif, 0, c.animation.frames, false);
  }
}

// One composed frame loaded by the input/output component and saved alone:
// a screen of 192 colours and one of 384.
TEST(MViewGIFResave, AFrameLoadedAloneKeepsItsColours) {
  KQ_REQUIRE_PEERS("convert", "giftopnm", "tifftopnm", "tiffcp");
  kqtest::TScratchDir dir("kq_gif_resave_one");
  const std::string anim = MakeAnimation(dir, {64, 48, 6});
  ASSERT_NE(anim, "");
  for (const int k : {2, 5}) {
    SCOPED_TRACE(k);
    TPictrelIO io(nullptr);
    io.Params().SetGIF_ImageIndex(k);
    ASSERT_EQ(io.LoadFromFileGIF(anim), 6);
    const std::string tif = dir.Path("one.tif"), gif = dir.Path("one.gif");
    io.SaveToFile(tif, -1);
    ASSERT_FALSE(io.Aborting());
    io.SaveToFile(gif, -1);
    ASSERT_FALSE(io.Aborting());
    // A composed frame keeps its alpha channel.
    ExpectPagesCompose(dir, tif, gif, k, 1, true);
  }
}

}  // namespace
