// Pictures of one or two colours saved at one bit per pixel keep their
// colours in every writer that can hold a palette: each file is one bit
// deep and its peer reads back the colours that were saved.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "support/pictures.h"
#include "support/pnm.h"

using kqtest::MaxDifference;
using kqtest::TRGBAImage;

namespace {

struct TColours {
  const char* Name;
  uint8_t Ground[3], Mark[3];  // red, green, blue
};

// A 24 x 16 picture: the ground with a block of the mark's colour.
TRGBAImage Picture(const TColours& c) {
  TRGBAImage img;
  img.w = 24, img.h = 16;
  img.px.resize(size_t(img.w) * img.h * 4);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const uint8_t* s = (x >= 5 && x < 17 && y >= 4 && y < 11) ? c.Mark : c.Ground;
      uint8_t* p = img.At(x, y);
      p[0] = s[0], p[1] = s[1], p[2] = s[2], p[3] = 255;
    }
  return img;
}

const TColours kColours[] = {
    {"OneColour", {0, 128, 128}, {0, 128, 128}}, {"BlackWhite", {0, 0, 0}, {255, 255, 255}},
    {"YellowOnBlack", {0, 0, 0}, {255, 255, 0}}, {"RedOnBlue", {0, 0, 255}, {255, 0, 0}},
    {"TwoGreys", {64, 64, 64}, {192, 192, 192}}, {"DarkRedOnWhite", {255, 255, 255}, {128, 0, 0}},
};

uint32_t LE(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | b.at(at + size_t(k));
  return v;
}

struct TWriter {
  const char* Name;
  const char* Ext;
  std::vector<std::string> Peers;
  // The peer's decode of "%s" (the saved file) on standard output.
  const char* PeerRead;
  // The bits per pixel of the saved picture, from the file's bytes.
  std::function<int(const std::vector<uint8_t>&)> Depth;
  // A page added to an existing TIFF as its second page.
  bool SecondPage = false;
  // The format has no 1-bit palette: the picture is written as 8-bit grey of
  // 0 and 255, which the peer must read as the library itself does.
  bool BlackWhite = false;
};

int TIFFDepth(const std::vector<uint8_t>&) {
  return -1;  // read by tiffinfo below
}

const TWriter kWriters[] = {
    {"PNG", "png", {"pngtopam"}, "pngtopam %s", [](const auto& b) { return int(b.at(24)); }},
    {"TIFF", "tif", {"tifftopnm", "tiffinfo"}, "tifftopnm %s 2>/dev/null", TIFFDepth},
    {"TIFFSecondPage",
     "tif",
     {"tifftopnm", "tiffinfo", "tiffcp"},
     "tiffcp %s,1 %s.one.tif && tifftopnm %s.one.tif 2>/dev/null",
     TIFFDepth,
     true},
    {"BMP",
     "bmp",
     {"bmptopnm"},
     "bmptopnm %s 2>/dev/null",
     [](const auto& b) { return int(LE(b, 28, 2)); }},
    {"PCX",
     "pcx",
     {"pcxtoppm"},
     "pcxtoppm %s 2>/dev/null",
     [](const auto& b) { return int(b.at(3)) * int(b.at(65)); }},
    {"ICO",
     "ico",
     {"winicontopam"},
     "winicontopam %s 2>/dev/null",
     [](const auto& b) { return int(LE(b, LE(b, 18, 4) + 14, 2)); }},
    // The bits per pixel of a GIF are its code size for colour tables of two.
    {"GIF",
     "gif",
     {"giftopnm"},
     "giftopnm %s 2>/dev/null",
     [](const auto& b) { return (b.at(10) & 0x80) ? (b.at(10) & 7) + 1 : -2; }},
    // Every page of a DCX is a PCX: the first page, cut at its offset, read
    // by pcxtoppm (Pillow reads a 1-bit PCX as black and white whatever its
    // palette holds).
    {"DCX",
     "dcx",
     {"/usr/bin/python3", "pcxtoppm"},
     "/usr/bin/python3 -c 'import sys, struct; d = open(sys.argv[1], \"rb\").read(); "
     "sys.stdout.buffer.write(d[struct.unpack(\"<I\", d[4:8])[0]:])' %s | pcxtoppm 2>/dev/null",
     [](const auto& b) {
       const uint32_t at = LE(b, 4, 4);
       return int(b.at(at + 3)) * int(b.at(at + 65));
     }},
    {"TGA",
     "tga",
     {"tgatoppm"},
     "tgatoppm %s 2>/dev/null",
     [](const auto& b) { return (b.at(2) & 7) == 3 ? int(b.at(16)) : -2; },  // grey, RLE or not
     false,
     true},
};

// The sources the picture is held in before it is saved at one bit.
const TKQPixelFormat kSources[] = {kq24RGB, kq8g, kq8p, kq16g, kq48RGB};

std::string Command(const char* Format, const std::string& File) {
  std::string c = Format;
  for (size_t at = c.find("%s"); at != std::string::npos; at = c.find("%s", at + File.size()))
    c.replace(at, 2, File);
  return c;
}

void OneBit(TIOParamsVals& p) {
  p.SetBitsPerSample(1);
  p.SetSamplesPerPixel(1);
  TIOICOSizes sizes{};
  sizes[0] = {24, 16};
  p.SetICO_Sizes(sizes);
  TIOICOBitCount counts{};
  counts[0] = 1;
  p.SetICO_BitCount(counts);
}

class BilevelColours : public StartedLibrary, public testing::WithParamInterface<TWriter> {};

TEST_P(BilevelColours, PeerReadsTheColoursSaved) {
  const TWriter& w = GetParam();
  for (const std::string& p : w.Peers)
    if (!HaveTool(p)) KQ_MISSING_PREREQUISITE("missing peer " + p);
  for (const TKQPixelFormat source : kSources)
    for (const TColours& c : kColours) {
      SCOPED_TRACE(testing::Message() << c.Name << " from pixel format " << int(source));
      TTempDir dir;
      const std::string file = dir.Path(std::string("out.") + w.Ext);
      TPictrelIO io(nullptr);
      if (w.SecondPage) {
        kqtest::ToBitmap(kqtest::MakePicture(10, 6), *io.KQBitmap(), false);
        io.SaveToFile(file, -1);
        ASSERT_FALSE(io.Aborting());
        io.Params().SetTIFF_ImageIndex(1);
      }
      kqtest::ToBitmap(Picture(c), *io.KQBitmap(), false);
      io.KQBitmap()->SetPixelFormat(source);
      ASSERT_EQ(io.KQBitmap()->PixelFormat(), source);
      // The colours the source holds (grey sources hold greys).
      TKQBitmap held;
      held.Assign(io.KQBitmap());
      held.SetPixelFormat(kq24RGB);
      const TRGBAImage picture = kqtest::FromBitmap(held);
      OneBit(io.Params());
      if (w.SecondPage)
        EXPECT_EQ(io.InsertToFileTIFF(file), 2);
      else
        io.SaveToFile(file, -1);
      ASSERT_FALSE(io.Aborting());

      const int depth = w.Depth(ReadFileBytes(file));
      if (depth == -1) {
        const std::string info = kqtest::CaptureText("tiffinfo " + file + " 2>&1");
        const size_t page = w.SecondPage ? info.find("TIFF Directory at", 10) : 0;
        ASSERT_NE(page, std::string::npos) << info;
        EXPECT_NE(info.find("Bits/Sample: 1", page), std::string::npos) << info;
      } else {
        EXPECT_EQ(depth, w.BlackWhite ? 8 : 1);
      }
      TRGBAImage back;
      ASSERT_TRUE(kqtest::PeerDecode(Command(w.PeerRead, file), back))
          << Command(w.PeerRead, file);
      ASSERT_EQ(back.w, picture.w);
      ASSERT_EQ(back.h, picture.h);
      if (!w.BlackWhite) {
        EXPECT_EQ(MaxDifference(back, picture, false), 0) << kqtest::Diff(back, picture, false);
        continue;
      }
      // Black and white only, the ground and the mark apart when they differ,
      // and what the library itself reads.
      TPictrelIO own(nullptr);
      ASSERT_TRUE(own.LoadFromFile(file, -1));
      const TRGBAImage ours = kqtest::FromBitmap(*own.KQBitmap());
      EXPECT_EQ(MaxDifference(back, ours, false), 0) << kqtest::Diff(back, ours, false);
      bool blackWhite = true;
      for (int y = 0; y < back.h; ++y)
        for (int x = 0; x < back.w; ++x) {
          const uint8_t* p = back.At(x, y);
          blackWhite &= (p[0] == 0 || p[0] == 255) && p[1] == p[0] && p[2] == p[0];
        }
      EXPECT_TRUE(blackWhite);
      const bool twoColours = std::memcmp(picture.At(0, 0), picture.At(10, 6), 3) != 0;
      EXPECT_EQ(back.At(0, 0)[0] != back.At(10, 6)[0], twoColours);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, BilevelColours, testing::ValuesIn(kWriters),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
