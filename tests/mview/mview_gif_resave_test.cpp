// Composed frames of an animated GIF saved again. The animation's frames
// carry 64-colour tables of their own, leave the screen in each of the
// three ways (kept, cleared to the background, restored) and have holes
// that show what lies below, so that its screens hold up to 320 colours and
// transparent parts. Every page written from them (multi-page TIFF, GIF) is
// the frame as ImageMagick composes it: exactly where the page's colours
// fit a palette (in TIFF always); beyond, in GIF, as the quantiser makes it.
// Frames loaded whole, frames kept in their file (a screen too large to
// store every frame of) and a single frame loaded by the input/output
// component alike; read back by netpbm's, libtiff's and ImageMagick's
// readers. The parameters keep the depth of each frame's own table.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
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
// 8 (k - 1). Each frame's 64 colours are its own: four families of the
// same 128 colours, 4 levels apart, so that the screens grow to 320
// colours. Frames leave the screen as kDisposal[k % 7] says; every third
// pixel of a frame that does not stay is a hole.
struct TAnimation {
  int w, h, frames;
  int sets = 8;  // frame k takes the colours of frame k % sets
};

std::vector<std::array<uint8_t, 3>> FrameColours(int k) {
  std::mt19937 rng(11);
  std::vector<std::array<uint8_t, 3>> base(128);
  for (auto& c : base)
    for (auto& v : c) v = static_cast<uint8_t>(8 + rng() % 240);
  std::vector<std::array<uint8_t, 3>> own;
  const int half = k % 2, family = (k / 2) % 4;
  for (int i = 0; i < 64; ++i) {
    std::array<uint8_t, 3> c = base[size_t(half * 64 + i)];
    for (auto& v : c) v = static_cast<uint8_t>(v - 4 + 4 * family);
    own.push_back(c);
  }
  return own;
}

const std::string kDisposal[] = {"None", "None", "Background", "None", "Previous", "None", "None"};

// The animation as ImageMagick writes frames of their own palettes, and its
// composition of every frame (ref-k.pam).
std::string MakeAnimation(const kqtest::TScratchDir& Dir, const TAnimation& A) {
  std::string frames, convert = "cd " + Dir.Dir();
  for (int k = 0; k < A.frames; ++k) {
    const auto colours = FrameColours(k % A.sets);
    kqtest::TRGBAImage img;
    img.w = A.w;
    img.h = k == 0 ? A.h : 8;
    img.hasAlpha = true;
    img.px.resize(size_t(img.w) * img.h * 4);
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) {
        uint8_t* p = img.At(x, y);
        const auto& c = colours[size_t(x * 7 + y * 13 + k) % 64];
        std::copy(c.begin(), c.end(), p);
        p[3] = kDisposal[k % 7] != "None" && (x + y) % 3 == 0 ? 0 : 255;
      }
    const std::string name = "f" + std::to_string(k);
    kqtest::WritePAM(Dir.Path(name + ".pam"), img, true);
    convert += " && convert " + name + ".pam " + name + ".gif";
    const std::string dispose = " -dispose " + kDisposal[k % 7];
    frames += k == 0 ? dispose + " " + name + ".gif"
                     : dispose + " -page +0+" + std::to_string(8 * (k - 1)) + " " + name + ".gif";
  }
  const std::string screen = std::to_string(A.w) + "x" + std::to_string(A.h);
  if (!kqtest::RunTool(convert + " && convert" + frames + " -set page " + screen +
                       "+%[fx:page.x]+%[fx:page.y] anim.gif && convert anim.gif -coalesce "
                       "ref-%d.pam"))
    return "";
  return Dir.Path("anim.gif");
}

// Distinct colours of the opaque pixels, and whether any pixel is not.
size_t Colours(const kqtest::TRGBAImage& Img, bool& Transparent) {
  std::vector<uint32_t> all;
  Transparent = false;
  for (size_t i = 0; i < Img.px.size(); i += 4) {
    if (Img.px[i + 3] < 255) {
      Transparent = true;
      continue;
    }
    all.push_back(Img.px[i] | Img.px[i + 1] << 8 | uint32_t(Img.px[i + 2]) << 16);
  }
  std::sort(all.begin(), all.end());
  return size_t(std::unique(all.begin(), all.end()) - all.begin());
}

// Pixels of Got that are not Want's: an opaque pixel of Want whose colour
// differs by more than Levels in a sample, and, where Got has an alpha
// channel, a pixel whose opacity differs.
size_t PixelsOff(const kqtest::TRGBAImage& Got, const kqtest::TRGBAImage& Want, int Levels) {
  size_t off = 0;
  for (int y = 0; y < Want.h; ++y)
    for (int x = 0; x < Want.w; ++x) {
      const uint8_t* g = Got.At(x, y);
      const uint8_t* w = Want.At(x, y);
      bool bad = Got.hasAlpha && (g[3] >= 128) != (w[3] >= 128);
      for (int c = 0; c < 3 && w[3] == 255; ++c) bad = bad || std::abs(g[c] - w[c]) > Levels;
      off += bad;
    }
  return off;
}

// The largest and the mean difference of a sample over Want's opaque pixels.
void SampleError(const kqtest::TRGBAImage& Got, const kqtest::TRGBAImage& Want, int& Largest,
                 double& Mean) {
  int64_t sum = 0, count = 0;
  Largest = 0;
  for (int y = 0; y < Want.h; ++y)
    for (int x = 0; x < Want.w; ++x) {
      const uint8_t* g = Got.At(x, y);
      const uint8_t* w = Want.At(x, y);
      if (w[3] != 255) continue;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(g[c] - w[c]);
        Largest = std::max(Largest, d);
        sum += d;
        ++count;
      }
    }
  Mean = count ? double(sum) / double(count) : 0;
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
    {"tiff2rgba", false,
     [](const std::string& f, int k) {
       return "tiffcp '" + f + "," + std::to_string(k) + "' '" + f + ".page' && tiff2rgba '" + f +
              ".page' '" + f + ".rgba' && convert '" + f + ".rgba' -depth 8 pam:-";
     }},
    {"ImageMagick TIFF", false,
     [](const std::string& f, int k) {
       return "convert '" + f + "[" + std::to_string(k) + "]' -depth 8 pam:-";
     }},
    {"giftopnm", true,
     [](const std::string& f, int k) {
       return "giftopnm --image=" + std::to_string(k + 1) + " '" + f + "'";
     }},
    {"ImageMagick GIF", true,
     [](const std::string& f, int k) {
       return "convert '" + f + "[" + std::to_string(k) + "]' -depth 8 pam:-";
     }},
};

// The bits a sample and samples a pixel of each page of a TIFF, as tiffinfo
// reports them.
std::vector<std::pair<int, int>> TiffPageDepths(const std::string& Tif) {
  std::vector<std::pair<int, int>> pages;
  const std::string info = kqtest::CaptureText("tiffinfo '" + Tif + "' 2>/dev/null");
  for (size_t at = info.find("TIFF Directory"); at != std::string::npos;
       at = info.find("TIFF Directory", at + 1)) {
    const size_t next = info.find("TIFF Directory", at + 1);
    auto field = [&](const char* Name, int Default) {
      const size_t f = info.find(Name, at);
      return f < next ? std::atoi(info.c_str() + f + std::strlen(Name)) : Default;
    };
    pages.emplace_back(field("Bits/Sample:", 1), field("Samples/Pixel:", 1));
  }
  return pages;
}

// Every page of Tif and Gif against the peer's composition of frame
// First + page: TIFF pages exactly, at 8 bits a sample (three samples
// beyond 256 colours) as tiffinfo reads them; GIF pages exactly while their
// colours fit its palette (one index goes to transparency); beyond, the
// transparent parts exactly and the colours against the error of a peer's
// quantiser.
void ExpectPagesCompose(const kqtest::TScratchDir& Dir, const std::string& Tif,
                        const std::string& Gif, int First, int Pages) {
  const std::vector<std::pair<int, int>> depths = TiffPageDepths(Tif);
  ASSERT_EQ(depths.size(), size_t(Pages)) << "tiffinfo's pages";
  for (int k = 0; k < Pages; ++k) {
    kqtest::TRGBAImage want;
    ASSERT_TRUE(kqtest::PeerDecode(
        "cat '" + Dir.Path("ref-" + std::to_string(First + k) + ".pam") + "'", want));
    bool transparent = false;
    const size_t colours = Colours(want, transparent);
    const bool fits = colours <= (transparent ? 255u : 256u);
    EXPECT_EQ(depths[size_t(k)].first, 8) << "tiffinfo, page " << k;
    if (colours > 256) EXPECT_GE(depths[size_t(k)].second, 3) << "tiffinfo, page " << k;
    for (const TReader& r : kReaders) {
      SCOPED_TRACE(testing::Message() << r.name << ", frame " << First + k << " of " << colours
                                      << (transparent ? " colours and holes" : " colours"));
      kqtest::TRGBAImage got;
      ASSERT_TRUE(kqtest::PeerDecode(r.command(r.gif ? Gif : Tif, k), got));
      ASSERT_EQ(got.w, want.w);
      ASSERT_EQ(got.h, want.h);
      if (!r.gif || fits) {
        EXPECT_EQ(PixelsOff(got, want, 0), 0u);
      } else {
        // A palette must be made: the page still has the frame's size and
        // its transparent parts, and its colours lie within a few times the
        // error of ImageMagick's own quantiser at the same palette size
        // (ours lies about twice as far on these screens).
        EXPECT_EQ(PixelsOff(got, want, 255), 0u);
        int largest = 0, peerLargest = 0;
        double mean = 0, peerMean = 0;
        SampleError(got, want, largest, mean);
        kqtest::TRGBAImage quantised;
        ASSERT_TRUE(kqtest::PeerDecode("convert '" +
                                           Dir.Path("ref-" + std::to_string(First + k) + ".pam") +
                                           "' -colors 255 +dither -depth 8 pam:-",
                                       quantised));
        SampleError(quantised, want, peerLargest, peerMean);
        EXPECT_LE(mean, 3 * peerMean + 1) << "ImageMagick's mean " << peerMean;
        EXPECT_LE(largest, 2 * peerLargest) << "ImageMagick's largest " << peerLargest;
      }
    }
  }
}

// The depth of each frame's own colour table, as gifsicle reports it.
std::vector<int> TableBits(const std::string& Gif) {
  std::vector<int> bits;
  const std::string info = kqtest::CaptureText("gifsicle --info '" + Gif + "'");
  int global = 0;
  if (const size_t at = info.find("global color table ["); at != std::string::npos)
    global = std::atoi(info.c_str() + at + 20);
  for (size_t at = info.find("+ image #"); at != std::string::npos;
       at = info.find("+ image #", at + 1)) {
    const size_t next = info.find("+ image #", at + 1);
    const size_t local = info.find("local color table [", at);
    const int entries = local < next ? std::atoi(info.c_str() + local + 19) : global;
    int b = 1;
    while ((1 << b) < entries) ++b;
    bits.push_back(b);
  }
  return bits;
}

TEST(MViewGIFResave, ComposedFramesKeepTheirColours) {
  KQ_REQUIRE_PEERS("convert", "giftopnm", "tifftopnm", "tiffcp", "tiff2rgba", "tiffinfo",
                   "gifsicle");
  struct TCase {
    const char* name;
    TAnimation animation;
    bool keptInFile;
  };
  // 13 screens of 256 x 256 cost more than the 1 MB the second viewer may
  // keep of an animation: its frames stay in the file. Their screens stay
  // within 192 colours, which the GIF writer's palette holds exactly.
  const TCase cases[] = {{"loaded whole", {64, 56, 7}, false},
                         {"kept in the file", {256, 256, 13, 3}, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    kqtest::TScratchDir dir("kq_gif_resave");
    const std::string anim = MakeAnimation(dir, c.animation);
    ASSERT_NE(anim, "");
    const std::vector<int> bits = TableBits(anim);
    ASSERT_EQ(bits.size(), size_t(c.animation.frames));
    FormWithMView f;
    TPictrelMView& v = *f.view;
    v.SetStoreType(kqtNormal);
    if (c.keptInFile) v.SetMaxAnimationBytes(int64_t(1) << 20);
    ASSERT_TRUE(v.MIO()->LoadFromFileGIF(anim));
    ASSERT_EQ(v.ImageCount(), c.animation.frames);
    EXPECT_EQ(v.ImageFileName(1).find("::") != std::string::npos, c.keptInFile)
        << v.ImageFileName(1);
    // The viewer tells the depth of the frames' own tables, before the
    // saves and after them (frames kept in the file the first one's until
    // they are read).
    std::vector<int32_t> told;
    for (int32_t i = 0; i < v.ImageCount(); ++i) {
      told.push_back(v.MIO()->Params(i)->BitsPerSample());
      if (!c.keptInFile) EXPECT_EQ(told.back(), bits[size_t(i)]) << i;
    }
    const std::string tif = dir.Path("pages.tif"), gif = dir.Path("frames.gif");
    v.MIO()->SaveToFileTIFF(tif, false);
    ASSERT_FALSE(v.MIO()->Aborting());
    v.MIO()->SaveToFileGIF(gif, false);
    ASSERT_FALSE(v.MIO()->Aborting());
    ExpectPagesCompose(dir, tif, gif, 0, c.animation.frames);
    // Frames kept in the file tell their own once they were read for the saves.
    for (int32_t i = 0; i < v.ImageCount(); ++i)
      EXPECT_EQ(v.MIO()->Params(i)->BitsPerSample(),
                c.keptInFile ? bits[size_t(i)] : told[size_t(i)])
          << i;
  }
}

// One composed frame loaded by the input/output component and saved alone:
// a screen of 192 colours and one of 320 with a cleared band.
TEST(MViewGIFResave, AFrameLoadedAloneKeepsItsColours) {
  KQ_REQUIRE_PEERS("convert", "giftopnm", "tifftopnm", "tiffcp", "tiff2rgba", "tiffinfo",
                   "gifsicle");
  kqtest::TScratchDir dir("kq_gif_resave_one");
  const std::string anim = MakeAnimation(dir, {64, 56, 7});
  ASSERT_NE(anim, "");
  const std::vector<int> bits = TableBits(anim);
  ASSERT_EQ(bits.size(), 7u);
  for (const int k : {2, 6}) {
    SCOPED_TRACE(k);
    TPictrelIO io(nullptr);
    io.Params().SetGIF_ImageIndex(k);
    ASSERT_EQ(io.LoadFromFileGIF(anim), 7);
    EXPECT_EQ(io.Params().BitsPerSample(), bits[size_t(k)]);
    const std::string tif = dir.Path("one.tif"), gif = dir.Path("one.gif");
    io.SaveToFile(tif, -1);
    ASSERT_FALSE(io.Aborting());
    io.SaveToFile(gif, -1);
    ASSERT_FALSE(io.Aborting());
    ExpectPagesCompose(dir, tif, gif, k, 1);
    EXPECT_EQ(io.Params().BitsPerSample(), bits[size_t(k)]);
    // A picture loaded after it is no composed frame: a one-frame GIF of
    // 64 colours is saved at the depth of its table again.
    io.Params().SetGIF_ImageIndex(0);
    ASSERT_TRUE(io.LoadFromFile(dir.Path("f1.gif"), -1));
    io.SaveToFile(gif, -1);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(TableBits(gif), std::vector<int>{6});
  }
}

}  // namespace
