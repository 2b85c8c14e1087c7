// GIF reader, writer and frame editors against the peers: every frame of
// files made by pamtogif, gifsicle and ImageMagick reads as giftopnm reads
// it, with the parameters gifsicle --info reports; what we write reads back
// in giftopnm as the quantizer mapped it; inserts, deletes and loop counts
// show in gifsicle --info; damaged files end in the abort flag.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_player.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "library/library_startup.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"
#include "support/streams.h"

using namespace kqtest;

namespace {

class GifCodec : public testing::Test {
 protected:
  static void SetUpTestSuite() { KQLibraryStartup(); }
  static void TearDownTestSuite() { KQLibraryShutdown(); }
};

struct TRead {
  TKQBitmap bitmap;
  std::unique_ptr<TKQMask> mask;
  TIOParamsVals params{nullptr};
  bool aborting = false;
  int32_t frames = 0;
  std::vector<int> progress;
};

void Read(const std::vector<uint8_t>& bytes, int index, TRead& r, bool preview = false,
          bool native = false) {
  TKQMemStream s(bytes.data(), int64_t(bytes.size()));
  r.params.SetGIF_ImageIndex(index);
  r.params.SetIsNativePixelFormat(native);
  TProgressRec p;
  p.Aborting = &r.aborting;
  p.fOnProgress = [&r](TObject*, int v) { r.progress.push_back(v); };
  KQDecodeGIF(s, &r.bitmap, r.frames, r.params, p, preview, r.mask, false);
}

std::vector<uint8_t> Write(TKQBitmap& b, TIOParamsVals& params, bool* aborting = nullptr) {
  TMemoryStream s;
  bool abort = false;
  TProgressRec p;
  p.Aborting = &abort;
  KQEncodeGIF(s, &b, params, p);
  if (aborting) *aborting = abort;
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// What gifsicle --info says of each frame.
struct TInfoFrame {
  int w = 0, h = 0, x = 0, y = 0, delay = 0, disposal = 0, transparent = -1;
  bool interlaced = false;
};
struct TInfo {
  int screenW = 0, screenH = 0, loops = 0;
  bool looping = false;
  std::vector<std::string> comments;
  std::vector<TInfoFrame> frames;
};

TInfo GifsicleInfo(const std::string& path) {
  TInfo info;
  std::istringstream in(CaptureText("gifsicle --info '" + path + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    std::istringstream l(line.substr(at));
    std::string word;
    l >> word;
    if (word == "logical") {
      std::string screen, size;
      l >> screen >> size;
      std::sscanf(size.c_str(), "%dx%d", &info.screenW, &info.screenH);
    } else if (word == "loop") {
      info.looping = true;
    } else if (word == "+") {
      TInfoFrame f;
      std::string image, num, size, atWord, pos;
      l >> image >> num >> size;
      std::sscanf(size.c_str(), "%dx%d", &f.w, &f.h);
      while (l >> atWord) {
        if (atWord == "at" && l >> pos) std::sscanf(pos.c_str(), "%d,%d", &f.x, &f.y);
        if (atWord == "interlaced") f.interlaced = true;
        if (atWord == "transparent") l >> f.transparent;
      }
      info.frames.push_back(f);
    } else if (word == "comment" && !info.frames.empty()) {
      std::string rest;
      std::getline(l, rest);
      info.comments.push_back(rest.substr(rest.find_first_not_of(' ')));
    } else if (!info.frames.empty()) {
      TInfoFrame& f = info.frames.back();
      for (std::string w = word; !w.empty(); w.clear(), l >> w) {
        if (w == "disposal") {
          std::string d;
          l >> d;
          static const std::map<std::string, int> kDisposal = {
              {"none", 0}, {"asis", 1}, {"background", 2}, {"previous", 3}};
          f.disposal = kDisposal.count(d) ? kDisposal.at(d) : -1;
        } else if (w == "delay") {
          std::string d;
          l >> d;
          f.delay = int(std::stod(d) * 100 + 0.5);
        } else if (w == "transparent") {
          l >> f.transparent;
        } else if (w == "interlaced") {
          f.interlaced = true;
        }
      }
    }
  }
  return info;
}

// The fixtures: files of each peer, made once per run.
struct TFixtures {
  TScratchDir dir{"kqgif"};
  std::vector<std::string> files;
};

TFixtures& Fixtures() {
  static TFixtures f;
  if (!f.files.empty()) return f;
  const std::string d = f.dir.Dir();
  WritePPM(d + "/photo.ppm", MakeRGBPicture(61, 43, 3));
  WritePPM(d + "/small.ppm", MakeRGBPicture(23, 17, 5));
  const std::string q = "pnmquant 256 " + d + "/photo.ppm > " + d + "/q256.ppm 2>/dev/null";
  RunTool(q);
  // Enough noisy pixels to fill the code table many times over, and for
  // the rows to be converted in bands on several threads.
  WritePPM(d + "/big.ppm", MakeRGBPicture(320, 240, 9));
  RunTool("pnmquant 256 " + d + "/big.ppm > " + d + "/big256.ppm 2>/dev/null");
  RunTool("pnmquant 16 " + d + "/small.ppm > " + d + "/q16.ppm 2>/dev/null");
  struct Make {
    const char* name;
    std::string command;
  } makes[] = {
      {"pam_plain.gif", "pamtogif " + d + "/q256.ppm"},
      {"pam_interlace.gif", "pamtogif -interlace " + d + "/q256.ppm"},
      {"pam_noclear.gif", "pamtogif -noclear " + d + "/big256.ppm"},
      {"pam_transparent.gif", "pamtogif -transparent==" + std::string("rgb:00/00/00") +
                                  " -comment 'made by pamtogif' " + d + "/q16.ppm"},
      {"im_bw.gif", "convert " + d + "/photo.ppm -monochrome gif:-"},
      {"im_16.gif", "convert " + d + "/photo.ppm -colors 16 gif:-"},
      {"sicle_anim.gif",
       "cd " + d +
           " && convert q16.ppm f0.gif && convert q256.ppm -resize 30x20! f1.gif && "
           "convert small.ppm -negate -colors 8 f2.gif && gifsicle --loopcount=0 --comment 'first "
           "line' -d 10 --disposal background f0.gif -d 25 --disposal previous -p 5,3 "
           "--transparent 0 f1.gif -d 7 --disposal asis -p 11,9 --interlace f2.gif -o /dev/stdout"},
  };
  for (const Make& m : makes) {
    const std::string path = d + "/" + m.name;
    if (RunTool(m.command + " > " + path) && FileExists(path)) f.files.push_back(path);
  }
  return f;
}

TEST_F(GifCodec, EveryFrameOfPeerFilesReadsAsGiftopnm) {
  KQ_REQUIRE_PEERS("pamtogif", "giftopnm", "pnmquant", "convert", "gifsicle");
  TFixtures& fx = Fixtures();
  ASSERT_EQ(fx.files.size(), 7u);
  for (const std::string& path : fx.files) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const TInfo info = GifsicleInfo(path);
    ASSERT_FALSE(info.frames.empty());
    for (size_t i = 0; i < info.frames.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      TRead r;
      Read(bytes, int(i), r);
      ASSERT_FALSE(r.aborting);
      EXPECT_EQ(r.frames, int(info.frames.size()));
      EXPECT_EQ(r.params.ImageCount(), int(info.frames.size()));
      const TInfoFrame& f = info.frames[i];
      EXPECT_EQ(r.params.GIF_WinWidth(), info.screenW);
      EXPECT_EQ(r.params.GIF_WinHeight(), info.screenH);
      EXPECT_EQ(r.params.GIF_XPos(), f.x);
      EXPECT_EQ(r.params.GIF_YPos(), f.y);
      EXPECT_EQ(r.bitmap.Width(), f.w);
      EXPECT_EQ(r.bitmap.Height(), f.h);
      EXPECT_EQ(r.params.GIF_DelayTime(), f.delay);
      EXPECT_EQ(int(r.params.GIF_Action()), f.disposal);
      EXPECT_EQ(r.params.GIF_FlagTranspColor(), f.transparent >= 0);
      if (f.transparent >= 0 && f.transparent < r.params.ColorMapCount()) {
        EXPECT_EQ(r.params.GIF_TranspColor(), r.params.ColorMap()[f.transparent]);
      }
      EXPECT_EQ(r.params.GIF_Interlaced(), f.interlaced);
      EXPECT_EQ(r.params.GIF_Comments(), info.comments);

      const std::string alpha = fx.dir.Path("alpha.pgm");
      std::remove(alpha.c_str());
      TRGBAImage expected;
      ASSERT_TRUE(PeerDecode("giftopnm -image=" + std::to_string(i + 1) + " -alphaout=" + alpha +
                                 " '" + path + "' 2>/dev/null",
                             expected));
      TRGBAImage got = FromBitmap(r.bitmap);
      EXPECT_EQ(Diff(got, expected, false), "");
      if (f.transparent >= 0 && FileExists(alpha)) {
        TPnm a;
        ASSERT_TRUE(ParsePNM(ReadFileBytes(alpha), a));
        for (int y = 0; y < a.Height; ++y)
          for (int x = 0; x < a.Width; ++x) {
            const int want = a.Samples[size_t(y) * a.Width + x] ? 255 : 0;
            const int have = r.mask ? r.mask->GetScanline(y)[x] : 255;
            ASSERT_EQ(have, want) << x << "," << y;
          }
      } else {
        EXPECT_EQ(r.mask, nullptr);
      }
    }
  }
}

std::vector<uint8_t> HandMade(int w, int h, const std::vector<uint8_t>& table,
                              const std::vector<uint8_t>& lzw, int transparent = -1);
std::vector<uint8_t> Lzw(std::vector<uint8_t> px, int w, int h, int bits);

TEST_F(GifCodec, BilevelOnlyForBlackThenWhite) {
  const std::vector<uint8_t> data = Lzw({0, 1, 1, 0}, 2, 2, 1);
  struct Case {
    std::vector<uint8_t> table;
    bool native;
    TKQPixelFormat format;
  } cases[] = {
      {{0, 0, 0, 255, 255, 255}, false, kq1g},    {{0, 0, 0, 255, 255, 255}, true, kq1g},
      {{255, 255, 255, 0, 0, 0}, false, kq24RGB}, {{255, 255, 255, 0, 0, 0}, true, kq8p},
      {{0, 0, 0, 255, 255, 254}, false, kq24RGB},
  };
  for (const Case& c : cases) {
    TRead r;
    Read(HandMade(2, 2, c.table, data), 0, r, false, c.native);
    ASSERT_FALSE(r.aborting);
    EXPECT_EQ(r.bitmap.PixelFormat(), c.format) << int(c.table[0]) << " " << c.native;
    EXPECT_EQ(r.params.BitsPerSample(), 1);
    TRGBAImage got = FromBitmap(r.bitmap);
    EXPECT_EQ(got.At(1, 0)[0], c.table[3]);
  }
}

TEST_F(GifCodec, PreviewFillsParametersAndKeepsTheBitmap) {
  KQ_REQUIRE_PEERS("convert", "pnmquant", "pamtogif", "giftopnm", "gifsicle");
  TRead r;
  r.bitmap.Allocate(3, 2, kq8g);
  Read(ReadFileBytes(Fixtures().dir.Path("sicle_anim.gif")), 1, r, true);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.params.ImageCount(), 3);
  EXPECT_EQ(r.params.GIF_XPos(), 5);
  EXPECT_EQ(r.params.Width(), 30);
  EXPECT_GT(r.params.ColorMapCount(), 0);
  EXPECT_EQ(r.bitmap.Width(), 3);
  EXPECT_EQ(r.bitmap.PixelFormat(), kq8g);
}

// A GIF of one frame built by hand: global table of Colours entries (none
// when 0), the given code stream, optional graphic control extension.
std::vector<uint8_t> HandMade(int w, int h, const std::vector<uint8_t>& table,
                              const std::vector<uint8_t>& lzw, int transparent) {
  std::vector<uint8_t> b = {
      'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
      0,   0,   0};
  if (!table.empty()) {
    int n = 0;
    while ((3 << (n + 1)) < int(table.size())) ++n;
    b[10] = uint8_t(0x80 | n);
    b.insert(b.end(), table.begin(), table.end());
  }
  if (transparent >= 0) {
    const std::vector<uint8_t> gce = {0x21, 0xF9, 4, 1, 0, 0, uint8_t(transparent), 0};
    b.insert(b.end(), gce.begin(), gce.end());
  }
  const std::vector<uint8_t> d = {
      0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0};
  b.insert(b.end(), d.begin(), d.end());
  b.insert(b.end(), lzw.begin(), lzw.end());
  b.push_back(0x3B);
  return b;
}

// LZW data of the indexes through our encoder.
std::vector<uint8_t> Lzw(std::vector<uint8_t> px, int w, int h, int bits) {
  TMemoryStream s;
  TStream* sp = &s;
  GlobalSettings().DefGIF_LZWCOMPFUNC()(sp, h, w, false, px.data(), bits);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

TEST_F(GifCodec, HandMadeFramesOfTheEdges) {
  // 9 x 2 black-and-white: the ninth pixel of a row comes from the ninth index.
  const std::vector<uint8_t> bw = {0, 0, 0, 255, 255, 255};
  std::vector<uint8_t> px(18, 0);
  px[8] = 1;
  px[9] = 1;
  TRead r;
  Read(HandMade(9, 2, bw, Lzw(px, 9, 2, 1)), 0, r);
  ASSERT_FALSE(r.aborting);
  ASSERT_EQ(r.bitmap.PixelFormat(), kq1g);
  EXPECT_EQ(static_cast<uint8_t*>(r.bitmap.GetScanline(0))[1] & 0x80, 0x80);
  EXPECT_EQ(static_cast<uint8_t*>(r.bitmap.GetScanline(1))[0] & 0x80, 0x80);

  // No table at all: a ramp from black to white; indexes past a table read entry 0.
  TRead ramp;
  Read(HandMade(4, 1, {}, Lzw({0, 1, 2, 3}, 4, 1, 2)), 0, ramp);
  ASSERT_FALSE(ramp.aborting);
  TRGBAImage got = FromBitmap(ramp.bitmap);
  EXPECT_EQ(got.At(0, 0)[0], 0);
  EXPECT_EQ(got.At(3, 0)[0], 255);
  const std::vector<uint8_t> red2 = {255, 0, 0, 0, 0, 255};
  TRead past;
  Read(HandMade(4, 1, red2, Lzw({1, 3, 2, 0}, 4, 1, 2)), 0, past);
  ASSERT_FALSE(past.aborting);
  got = FromBitmap(past.bitmap);
  EXPECT_EQ(got.At(0, 0)[2], 255);  // entry 1: blue
  EXPECT_EQ(got.At(1, 0)[0], 255);  // index 3 past the table: entry 0, red
  EXPECT_EQ(got.At(2, 0)[0], 255);

  // Data ending early leaves index 0, not stale memory.
  std::vector<uint8_t> cut = Lzw(std::vector<uint8_t>(64, 1), 8, 8, 1);
  cut.resize(4);  // size byte, one sub-block of 2 bytes cut
  cut[1] = 2;
  TRead early;
  Read(HandMade(8, 8, bw, cut), 0, early);
  ASSERT_FALSE(early.aborting);
  EXPECT_EQ(static_cast<uint8_t*>(early.bitmap.GetScanline(7))[0], 0);

  // A transparent index gives a mask with 0 exactly there; none used: no mask.
  TRead masked;
  Read(HandMade(4, 1, red2, Lzw({1, 0, 1, 1}, 4, 1, 1), 0), 0, masked);
  ASSERT_NE(masked.mask, nullptr);
  EXPECT_EQ(masked.mask->GetScanline(0)[0], 255);
  EXPECT_EQ(masked.mask->GetScanline(0)[1], 0);
  TRead unmasked;
  Read(HandMade(4, 1, red2, Lzw({1, 1, 1, 1}, 4, 1, 1), 0), 0, unmasked);
  EXPECT_TRUE(unmasked.params.GIF_FlagTranspColor());
  EXPECT_EQ(unmasked.mask, nullptr);
}

TEST_F(GifCodec, MaskOnlyWhereTheTransparentIndexIsUsed) {
  // Large enough to be decoded in bands on several threads: the mask is
  // made by whichever row first holds the transparent index, and rows before
  // it stay opaque. A mask left from an earlier read goes when no pixel of
  // the new frame is transparent.
  const int w = 400, h = 300;
  const std::vector<uint8_t> table = {255, 0, 0, 0, 0, 255};
  struct Point {
    int x, y;
  };
  const std::vector<std::vector<Point>> cases = {
      {}, {{w - 1, h - 1}}, {{0, 0}, {w / 2, h / 2}, {w - 1, h - 1}}, {{7, 3}, {8, 290}}};
  TRead r;
  Read(HandMade(4, 1, table, Lzw({1, 0, 1, 1}, 4, 1, 1), 0), 0, r);
  ASSERT_NE(r.mask, nullptr);  // what an earlier read left
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    std::vector<uint8_t> px(size_t(w) * h, 1);
    for (const Point& p : cases[c]) px[size_t(p.y) * w + p.x] = 0;
    r.aborting = false;
    Read(HandMade(w, h, table, Lzw(px, w, h, 1), 0), 0, r);
    ASSERT_FALSE(r.aborting);
    if (cases[c].empty()) {
      EXPECT_EQ(r.mask, nullptr);
      continue;
    }
    ASSERT_NE(r.mask, nullptr);
    ASSERT_EQ(r.mask->Width(), w);
    ASSERT_EQ(r.mask->Height(), h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        wrong += r.mask->GetScanline(y)[x] != (px[size_t(y) * w + x] ? 255 : 0);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(GifCodec, BadInputEndsInTheAbortFlag) {
  const std::vector<uint8_t> bw = {0, 0, 0, 255, 255, 255};
  const std::vector<uint8_t> good = HandMade(8, 8, bw, Lzw(std::vector<uint8_t>(64, 1), 8, 8, 1));
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int index;
  } cases[] = {
      {"not a gif", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, 0},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 13), 0},
      {"index past the frames", good, 1},
      {"huge frame in a small file", HandMade(255, 255, bw, {2, 1, 0, 0}), 0},
      {"code size 12", HandMade(4, 4, bw, {12, 1, 0, 0}), 0},
  };
  // 65,535 x 65,535 declared in a few bytes.
  cases[3].data[13 + 6 + 5] = 0xFF, cases[3].data[13 + 6 + 6] = 0xFF;
  cases[3].data[13 + 6 + 7] = 0xFF, cases[3].data[13 + 6 + 8] = 0xFF;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRead r;
    r.bitmap.Allocate(2, 2, kq8g);
    Read(c.data, c.index, r);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.bitmap.Width(), 2);
  }
  // Every truncation and many byte flips: no crash, no hang.
  for (size_t n = 0; n < good.size(); ++n) {
    TRead r;
    Read(std::vector<uint8_t>(good.begin(), good.begin() + n), 0, r);
  }
  std::vector<uint8_t> flipped = good;
  for (size_t i = 0; i < good.size(); ++i)
    for (uint8_t v : {0x00, 0xFF, 0x2C, 0x21}) {
      flipped[i] = v;
      TRead r;
      Read(flipped, 0, r);
      flipped[i] = good[i];
    }
}

TEST_F(GifCodec, WrittenFilesReadInGiftopnmAsQuantized) {
  KQ_REQUIRE_PEERS("giftopnm");
  TScratchDir dir;
  struct Case {
    const char* what;
    int bits;
    bool alpha;
    bool interlaced;
    int colours;  // of the picture, 0: thousands
  } cases[] = {
      {"many colours to 256", 8, false, false, 0},
      {"many colours to 256 interlaced", 8, false, true, 0},
      {"200 colours", 8, false, false, 200},
      {"16 colours with alpha", 4, true, false, 12},
      {"two colours", 1, false, false, 2},
      {"two colours with alpha", 1, true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRGBAImage pic = MakePicture(45, 31, c.colours);
    TKQBitmap b;
    ToBitmap(pic, b, c.alpha);
    TIOParamsVals params(nullptr);
    params.SetBitsPerSample(c.bits);
    params.SetGIF_Interlaced(c.interlaced);
    params.GIF_Comments() = {"one", std::string(300, 'x'), "", "three"};
    bool aborting = true;
    const std::vector<uint8_t> bytes = Write(b, params, &aborting);
    ASSERT_FALSE(aborting);
    // Black and white with a transparent index takes two bits.
    const int written = c.bits == 1 && c.alpha ? 2 : c.bits;
    EXPECT_EQ(bytes[10], 0x80 | ((written - 1) << 4) | (written - 1));
    const std::string path = dir.Path("out.gif");
    WriteFileBytes(path, bytes);
    TRGBAImage peer;
    ASSERT_TRUE(PeerDecode("giftopnm '" + path + "' 2>/dev/null", peer));
    TRead back;
    Read(bytes, 0, back);
    ASSERT_FALSE(back.aborting);
    EXPECT_EQ(Diff(FromBitmap(back.bitmap), peer, false), "");
    // Every pixel whose alpha is below 255 is the transparent index.
    if (c.alpha) {
      ASSERT_NE(back.mask, nullptr);
      for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x)
          ASSERT_EQ(back.mask->GetScanline(y)[x] == 0, pic.At(x, y)[3] < 255) << x << "," << y;
    }
    if (c.bits == 1) {
      // Two colours other than black and white keep themselves.
      EXPECT_EQ(back.bitmap.PixelFormat(), kq24RGB);
      if (!c.alpha) EXPECT_EQ(Diff(FromBitmap(back.bitmap), pic, false), "");
    } else if (c.colours > 0 && !c.alpha) {
      // Few colours in, the same colours out.
      EXPECT_EQ(Diff(FromBitmap(back.bitmap), pic, false), "");
    }
    const std::vector<std::string> lines = {"one", std::string(255, 'x'), std::string(45, 'x'),
                                            "three"};
    EXPECT_EQ(back.params.GIF_Comments(), lines);
  }
}

TEST_F(GifCodec, PalettedBitmapsKeepTheirIndexesOnlyWhenTheyFit) {
  KQ_REQUIRE_PEERS("giftopnm");
  TScratchDir dir;
  for (int used : {12, 200}) {
    SCOPED_TRACE(used);
    TKQBitmap b(16, 16, kq8p);
    for (int i = 0; i < 256; ++i)
      b.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    b.SetPaletteUsed(256);
    for (int y = 0; y < 16; ++y) {
      auto* row = static_cast<uint8_t*>(b.GetScanline(y));
      for (int x = 0; x < 16; ++x) row[x] = uint8_t((y * 16 + x) % used);
    }
    TIOParamsVals params(nullptr);
    params.SetBitsPerSample(4);
    bool aborting = true;
    const std::vector<uint8_t> bytes = Write(b, params, &aborting);
    ASSERT_FALSE(aborting);
    const std::string path = dir.Path("p.gif");
    WriteFileBytes(path, bytes);
    TRGBAImage peer;
    ASSERT_TRUE(PeerDecode("giftopnm '" + path + "'", peer));
    TRead back;
    Read(bytes, 0, back);
    ASSERT_FALSE(back.aborting);
    EXPECT_EQ(Diff(FromBitmap(back.bitmap), peer, false), "");
    // Twelve colours fit in 16 and come back exactly; 200 are reduced.
    if (used == 12) {
      EXPECT_EQ(Diff(FromBitmap(back.bitmap), FromBitmap(b), false), "");
    }
  }
}

TEST_F(GifCodec, OneFrameLayout) {
  TRGBAImage pic = MakePicture(20, 10);
  TKQBitmap b;
  ToBitmap(pic, b, false);
  TIOParamsVals params(nullptr);
  params.SetBitsPerSample(8);
  const std::vector<uint8_t> bytes = Write(b, params);
  ASSERT_GT(bytes.size(), 13u + 768 + 8 + 10);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(bytes[10], 0xF7);
  EXPECT_EQ(bytes[13 + 768], 0x21);
  EXPECT_EQ(bytes[13 + 768 + 1], 0xF9);
  EXPECT_EQ(bytes[13 + 768 + 8], 0x2C);
  EXPECT_EQ(bytes[13 + 768 + 8 + 9], 0);  // no local table
  const std::vector<uint8_t> tail(bytes.end() - 4, bytes.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{0x21, 0xFE, 0x00, 0x3B}));

  // Two colours at one bit: a two-entry table of those colours, the darker
  // first; black and white as they are.
  struct TTwo {
    uint8_t a[3], b[3];
    std::vector<uint8_t> table;
  } twos[] = {{{200, 30, 10}, {20, 40, 160}, {20, 40, 160, 200, 30, 10}},
              {{255, 255, 255}, {0, 0, 0}, {0, 0, 0, 255, 255, 255}}};
  for (const TTwo& t : twos) {
    TRGBAImage two = MakePicture(8, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint8_t* c = (x + y) % 3 ? t.a : t.b;
        uint8_t* px = two.At(x, y);
        px[0] = c[0], px[1] = c[1], px[2] = c[2], px[3] = 255;
      }
    ToBitmap(two, b, false);
    params.SetBitsPerSample(1);
    const std::vector<uint8_t> bw = Write(b, params);
    EXPECT_EQ(bw[10], 0x80);
    EXPECT_EQ(std::vector<uint8_t>(bw.begin() + 13, bw.begin() + 19), t.table);
  }

  // Beyond 16-bit sizes nothing is written.
  TKQBitmap wide(70000, 1, kq1g);
  bool aborting = false;
  Write(wide, params, &aborting);
  EXPECT_TRUE(aborting);
}

// Frames of a file as gifsicle lists them.
std::vector<TInfoFrame> Frames(const std::string& path) {
  return GifsicleInfo(path).frames;
}

TEST_F(GifCodec, InsertDeleteAndLoopCount) {
  KQ_REQUIRE_PEERS("gifsicle", "giftopnm");
  TScratchDir dir;
  const std::string path = dir.Path("anim.gif");
  TKQBitmap b;
  TIOParamsVals params(nullptr);
  params.SetBitsPerSample(4);
  ToBitmap(MakePicture(12, 8, 16, 1), b, false);
  params.SetGIF_DelayTime(11);
  WriteFileBytes(path, Write(b, params));

  const auto insert = [&](int index, int w, int delay) {
    TKQBitmap f;
    ToBitmap(MakePicture(w, 6, 16, uint32_t(w)), f, false);
    params.SetGIF_ImageIndex(index);
    params.SetGIF_DelayTime(delay);
    bool aborting = false;
    TProgressRec p;
    p.Aborting = &aborting;
    const int32_t n = KQInsertGIFFrameFile(path, &f, params, p);
    EXPECT_FALSE(aborting);
    return n;
  };
  EXPECT_EQ(insert(0, 5, 22), 2);  // before the first frame's extension
  EXPECT_EQ(insert(2, 6, 33), 3);  // appended
  EXPECT_EQ(insert(9, 7, 44), 4);  // past the count: appended too
  std::vector<TInfoFrame> f = Frames(path);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].w, 5);
  EXPECT_EQ(f[0].delay, 22);
  EXPECT_EQ(f[1].w, 12);
  EXPECT_EQ(f[1].delay, 11);
  EXPECT_EQ(f[2].w, 6);
  EXPECT_EQ(f[3].w, 7);
  // Each frame still decodes as giftopnm decodes it.
  for (int i = 0; i < 4; ++i) {
    TRead r;
    Read(ReadFileBytes(path), i, r);
    TRGBAImage peer;
    ASSERT_TRUE(PeerDecode("giftopnm -image=" + std::to_string(i + 1) + " '" + path + "'", peer));
    EXPECT_EQ(Diff(FromBitmap(r.bitmap), peer, false), "") << i;
  }

  // Counting and deleting without saving leave the file.
  const std::vector<uint8_t> before = ReadFileBytes(path);
  EXPECT_EQ(KQDeleteGIFFrame(path, -1, false), 4);
  EXPECT_EQ(KQDeleteGIFFrame(path, 1, false), 3);
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(KQDeleteGIFFrame(path, 1, true), 3);
  f = Frames(path);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1].w, 6);
  EXPECT_EQ(f[1].delay, 33);

  KQWriteGIFLoopCount(path, 0, 40, 3);
  KQWriteGIFLoopCount(path, 5, 0, 0);
  const std::vector<uint8_t> looped = ReadFileBytes(path);
  size_t blocks = 0;
  for (size_t i = 0; i + 11 <= looped.size(); ++i)
    blocks += std::memcmp(&looped[i], "NETSCAPE2.0", 11) == 0;
  EXPECT_EQ(blocks, 1u);
  const TInfo info = GifsicleInfo(path);
  EXPECT_TRUE(info.looping);
  EXPECT_EQ(info.screenW, 40);
  EXPECT_EQ(info.frames.size(), 3u);

  // A failed insert (a frame cut short) leaves the file as it was; a
  // truncated file is not replaced by a delete either.
  std::vector<uint8_t> cut = looped;
  cut.resize(cut.size() - 30);
  WriteFileBytes(path, cut);
  TKQBitmap f2;
  ToBitmap(MakePicture(4, 4, 16), f2, false);
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  params.SetGIF_ImageIndex(3);
  EXPECT_EQ(KQInsertGIFFrameFile(path, &f2, params, p), 0);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(ReadFileBytes(path), cut);
  KQDeleteGIFFrame(path, 0, true);
  EXPECT_EQ(ReadFileBytes(path), cut);
  // Not a GIF: nothing changes.
  WriteFileBytes(path, {'n', 'o', 'p', 'e'});
  EXPECT_EQ(KQDeleteGIFFrame(path, -1, false), 0);
  KQWriteGIFLoopCount(path, 0, 1, 1);
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'n', 'o', 'p', 'e'}));
}

TEST_F(GifCodec, ShortWritesAbort) {
  TKQBitmap b;
  ToBitmap(MakePicture(64, 64), b, false);
  TIOParamsVals params(nullptr);
  // A stream that takes 1,000 bytes and then no more.
  kqtest::TRoomStream full(1000);
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  KQEncodeGIF(full, &b, params, p);
  EXPECT_TRUE(aborting);
}

}  // namespace

namespace {

// A composed screen of many colours (handed on in full colour) with a
// partly transparent alpha channel; each frame k a different picture.
void MakeScreen(TKQBitmap& Screen, int32_t k) {
  const int32_t w = 40, h = 30;
  ASSERT_TRUE(Screen.Allocate(w, h, kq24RGB));
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(Screen.GetScanline(y));
    for (int32_t x = 0; x < w * 3; ++x) row[x] = uint8_t(x * 7 + y * 13 + k * 31);
  }
  TKQBitmap* alpha = Screen.AlphaChannel();
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(alpha->GetScanline(y));
    for (int32_t x = 0; x < w; ++x) row[x] = uint8_t((x + y + k) % 3 == 0 ? 0 : 255);
  }
  Screen.SetFull(false);
  alpha->SetFull(false);
}

int32_t DifferingRows(TKQBitmap& A, TKQBitmap& B) {
  const auto used = size_t((int64_t(A.Width()) * A.BitCount() + 7) / 8);
  int32_t n = 0;
  for (int32_t y = 0; y < A.Height(); ++y)
    n += std::memcmp(A.GetScanline(y), B.GetScanline(y), used) != 0;
  return n;
}

}  // namespace

// A screen handed on into a caller's bitmap is placed by that bitmap's own
// storage rules and ends with the settings a whole copy of the screen gives
// it, frame after frame. The faster hand-over made its copy with default
// rules and moved them into the target: a target's own allocator was reset
// after the first frame, a target that keeps pictures past a small size in
// a file got them in memory, and the dither method was the default's
// rather than the screen's.
TEST_F(GifCodec, HandedOnScreensKeepTheTargetsStorageRules) {
  struct TCase {
    const char* name;
    TKQMemoryAllocator allocator;
    int64_t minFileSize;  // -1: as made
    TKQLocation expected;
  };
  const TCase cases[] = {
      {"system allocator", kqmaSystem, -1, kqMemory},
      {"framework allocator", kqmaVCL, -1, kqMemory},
      {"small file threshold", kqmaAuto, 64, kqFile},
      {"both", kqmaSystem, 64, kqFile},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto setUp = [&](TKQBitmap& b) {
      b.SetMemoryAllocator(c.allocator);
      if (c.minFileSize >= 0) b.SetMinFileSize(c.minFileSize);
      b.SetDefaultDitherMethod(kqOrdered);
      b.SetContrast(12);
    };
    TKQBitmap target, twin;
    setUp(target);
    setUp(twin);
    for (int32_t k = 0; k < 3; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      TKQBitmap screen;
      MakeScreen(screen, k);
      screen.SetDefaultDitherMethod(kqDithering);
      target.FreeImage(true);
      ASSERT_TRUE(KQHandOverGIFScreen(screen, target, kq24RGB));
      twin.FreeImage(true);
      ASSERT_TRUE(twin.AssignWhole(&screen));

      EXPECT_EQ(target.MemoryAllocator(), c.allocator);
      EXPECT_EQ(target.MemoryAllocator(), twin.MemoryAllocator());
      if (c.minFileSize >= 0) EXPECT_EQ(target.MinFileSize(), c.minFileSize);
      EXPECT_EQ(target.Location(), c.expected);
      EXPECT_EQ(target.Location(), twin.Location());
      EXPECT_EQ(target.DefaultDitherMethod(), twin.DefaultDitherMethod());
      EXPECT_EQ(target.Contrast(), twin.Contrast());

      ASSERT_EQ(target.Width(), screen.Width());
      ASSERT_EQ(target.Height(), screen.Height());
      ASSERT_EQ(target.PixelFormat(), kq24RGB);
      EXPECT_EQ(DifferingRows(target, screen), 0);
      ASSERT_TRUE(target.HasAlphaChannel());
      EXPECT_EQ(DifferingRows(*target.AlphaChannel(), *screen.AlphaChannel()), 0);
    }
  }
}

// A picture made by the hand-over and handed on again (a screen composed on
// the way, waiting for its frame) becomes the target's own when the
// target's rules would hold it in memory by the same allocator: its storage
// is taken, not copied. Otherwise it is copied in by the target's rules and
// stays as it was. Either way the target equals a copy of the screen.
TEST_F(GifCodec, HandedOnPicturesPassOnByTheTargetsRules) {
  struct TCase {
    const char* name;
    TKQMemoryAllocator allocator;
    int64_t minFileSize;  // -1: as made
    bool taken;
    TKQLocation expected;
  };
  const TCase cases[] = {
      {"default rules", kqmaAuto, -1, true, kqMemory},
      {"system allocator", kqmaSystem, -1, false, kqMemory},
      {"small file threshold", kqmaAuto, 64, false, kqFile},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap screen, picture, target, twin;
    MakeScreen(screen, 1);
    screen.SetContrast(7);
    ASSERT_TRUE(KQHandOverGIFScreen(screen, picture, kq24RGB));
    ASSERT_TRUE(twin.AssignWhole(&screen));
    const void* rows = picture.GetScanline(0);
    target.SetMemoryAllocator(c.allocator);
    if (c.minFileSize >= 0) target.SetMinFileSize(c.minFileSize);
    ASSERT_TRUE(KQPassHandedOnScreen(picture, target));
    EXPECT_EQ(picture.IsEmpty(), c.taken);
    EXPECT_EQ(target.GetScanline(0) == rows, c.taken);
    EXPECT_EQ(target.MemoryAllocator(), c.allocator);
    EXPECT_EQ(target.Location(), c.expected);
    EXPECT_EQ(target.Contrast(), 7);
    ASSERT_EQ(target.Width(), twin.Width());
    ASSERT_EQ(target.Height(), twin.Height());
    ASSERT_EQ(target.PixelFormat(), kq24RGB);
    EXPECT_EQ(DifferingRows(target, twin), 0);
    ASSERT_TRUE(target.HasAlphaChannel());
    EXPECT_EQ(DifferingRows(*target.AlphaChannel(), *twin.AlphaChannel()), 0);
    if (!c.taken) EXPECT_EQ(DifferingRows(picture, twin), 0);
  }
}

// A screen of a paletted frame is handed on in one pass as indexes while
// its colours fit a palette: the format, the indexes, the palette (colours
// in the order first met, a ramp for greys) and the alpha channel equal
// those of a whole copy of the screen converted as any picture is, and a
// screen of more colours goes on in full colour.
TEST_F(GifCodec, PalettedScreensHandOnAsTheConversionMakesThem) {
  struct TCase {
    const char* name;
    int32_t colours;  // distinct colours drawn, cycling along the rows
    bool grey;
  };
  const TCase cases[] = {
      {"one colour", 1, false},   {"a few colours", 7, false}, {"a full palette", 256, false},
      {"one colour too many", 257, false}, {"greys", 200, true},   {"black and white", 2, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t w = 61, h = 37;
    TKQBitmap screen;
    ASSERT_TRUE(screen.Allocate(w, h, kq24RGB));
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(screen.GetScanline(y));
      for (int32_t x = 0; x < w; ++x) {
        // Runs of two pixels, the colours met in an order unlike their values.
        const int32_t i = ((y * w + x) / 2 * 37) % c.colours;
        const auto v = uint8_t(c.grey ? (c.colours == 2 ? i * 255 : i) : i);
        row[3 * x] = v;
        row[3 * x + 1] = c.grey ? v : uint8_t(i >> 8);
        row[3 * x + 2] = c.grey ? v : uint8_t(255 - i % 256);
      }
    }
    TKQBitmap* alpha = screen.AlphaChannel();
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(alpha->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) row[x] = uint8_t((x * y) % 5 == 0 ? 0 : 255);
    }
    alpha->SetFull(false);

    TKQBitmap target, twin;
    ASSERT_TRUE(KQHandOverGIFScreen(screen, target, kq8p));
    ASSERT_TRUE(twin.AssignWhole(&screen));
    twin.SetPixelFormat(c.colours > 256 ? kq24RGB : kq8p);

    ASSERT_EQ(target.PixelFormat(), twin.PixelFormat());
    ASSERT_EQ(target.Width(), w);
    ASSERT_EQ(target.Height(), h);
    EXPECT_EQ(DifferingRows(target, twin), 0);
    if (twin.PixelFormat() == kq8p) {
      ASSERT_EQ(target.PaletteLength(), twin.PaletteLength());
      EXPECT_EQ(std::memcmp(target.PaletteBuffer(), twin.PaletteBuffer(),
                            sizeof(TRGB) * size_t(twin.PaletteLength())),
                0);
      EXPECT_EQ(target.PaletteUsed(), twin.PaletteUsed());
    }
    ASSERT_TRUE(target.HasAlphaChannel());
    EXPECT_EQ(DifferingRows(*target.AlphaChannel(), *screen.AlphaChannel()), 0);
  }
}
