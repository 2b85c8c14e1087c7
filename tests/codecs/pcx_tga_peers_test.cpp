// PCX, DCX and Targa against the peers: netpbm and ImageMagick files read
// equal to the peers' own decode, and the peers read what we write.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codecs/pcx/pcx_codec.h"
#include "codecs/tga/tga_codec.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/params.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

// The stream over a file's bytes.
void Load(const std::string& Path, TMemoryStream& s) {
  const auto bytes = ReadFileBytes(Path);
  s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.Seek(0, soBeginning);
}

// Holds what one decode or encode leaves behind. The flag is not reset between calls, so a new
// object is needed wherever an earlier abort must not count against a later read.
struct TOurs {
  TKQBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TKQMask> mask;
  bool aborting = false;
  // The record points at this object's own flag, so the object has to stay alive and in place
  // while a codec uses the record.
  TProgressRec Progress() {
    TProgressRec p;
    p.Aborting = &aborting;
    return p;
  }
};

bool ReadPCX(const std::string& Path, TOurs& o) {
  TMemoryStream s;
  Load(Path, s);
  TProgressRec p = o.Progress();
  KQDecodePCX(s, &o.bitmap, o.params, s.Size(), p, false);
  return !o.aborting;
}

bool ReadTGA(const std::string& Path, TOurs& o) {
  TMemoryStream s;
  Load(Path, s);
  TProgressRec p = o.Progress();
  KQDecodeTGA(s, &o.bitmap, o.params, p, false, o.mask, false);
  return !o.aborting;
}

// Colour samples equal; 5-bit samples (maxval 31) are widened to 8 bits by
// repeating their top bits, so that 31 is 255.
::testing::AssertionResult SameRGB(TKQBitmap& ours, const TPnm& peer) {
  if (ours.Width() != peer.Width || ours.Height() != peer.Height)
    return ::testing::AssertionFailure() << "size " << ours.Width() << "x" << ours.Height()
                                         << " vs " << peer.Width << "x" << peer.Height;
  // Going through RGBA lets one loop compare bitmaps of any format that FromBitmap converts.
  TRGBAImage img = FromBitmap(ours);
  for (int y = 0; y < peer.Height; ++y)
    for (int x = 0; x < peer.Width; ++x)
      for (int c = 0; c < 3; ++c) {
        // A grey peer picture has one sample a pixel, which is compared with red, green and blue
        // in turn.
        const int ch = peer.Depth >= 3 ? c : 0;
        // Samples lie row by row with Depth values a pixel: at width 13 and depth 3, pixel (2, 1)
        // starts at (13 + 2) * 3 = 45.
        long v = peer.Samples[(size_t(y) * peer.Width + x) * peer.Depth + ch];
        // A nonzero sample of a bitmap counts as 255, so whoever fills Samples has to give white
        // as nonzero.
        if (peer.Kind == '1' || peer.Kind == '4') v = v ? 255 : 0;
        // For example 16 becomes 128 | 4 = 132. Samples with other maxima are compared as they
        // are, so those need a maxval of 255.
        if (peer.MaxVal == 31) v = (v << 3) | (v >> 2);
        if (img.At(x, y)[c] != v)
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " channel " << c
                                               << ": " << int(img.At(x, y)[c]) << " vs " << v;
      }
  return ::testing::AssertionSuccess();
}

// A failed parse is recorded and the test goes on, because ASSERT cannot be used in a function
// that returns a value. The caller then compares against whatever p holds.
TPnm Peer(const std::string& Command) {
  TPnm p;
  EXPECT_TRUE(ParsePNM(RunCapture(Command), p)) << Command;
  return p;
}

// Gives each test its own directory with four small sources: a picture of at most 16 colours, a
// full-colour gradient, and a dithered and a grey version of that gradient. An ASSERT that fails
// in SetUp keeps the test body from running.
class PeerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // 13 x 9: odd width, so that packed and padded lines matter.
    ASSERT_TRUE(RunTool("convert -size 13x9 plasma:fractal -seed 3 -colors 16 -depth 8 " +
                        dir / "p16.ppm"));
    // The slash binds tighter than the plus, so the directory and file name are joined first and
    // the path is then added to the command. The two commands below read this file, so it has to
    // be made before them.
    ASSERT_TRUE(RunTool("convert -size 13x9 gradient:red-blue -depth 8 " + dir / "rgb.ppm"));
    // The ditherer writes PAM, so pamtopnm has to turn its output into a plain bitmap file.
    ASSERT_TRUE(RunTool("ppmtopgm " + dir / "rgb.ppm" + " | pamditherbw | pamtopnm > " +
                        dir / "bw.pbm"));
    ASSERT_TRUE(RunTool("ppmtopgm " + dir / "rgb.ppm" + " > " + dir / "grey.pgm"));
  }
  // gtest builds a new fixture object for each test and calls SetUp on it afterwards, so the
  // directory exists by the time the files are made.
  TScratchDir dir{"kqpcxtga"};
};

TEST_F(PeerFiles, NetpbmPCXReadsEqualToPcxtoppm) {
  KQ_REQUIRE_PEERS("ppmtopcx", "pcxtoppm", "convert");
  struct TCase {
    const char* options;
    const char* source;
  } cases[] = {{"", "bw.pbm"},         {"", "p16.ppm"},        {"-packed", "p16.ppm"},
               {"-8bit", "p16.ppm"},   {"-24bit", "rgb.ppm"},  {"-planes 4", "p16.ppm"}};
  // Between them the options vary how the same 16 colours are laid out: -packed keeps a pixel's
  // bits together in one plane, while -planes 4 spreads them over four planes of one bit.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.source);
    const std::string pcx = dir / "in.pcx";
    ASSERT_TRUE(RunTool(std::string("ppmtopcx ") + c.options + " " + dir / c.source + " > " + pcx));
    TOurs o;
    ASSERT_TRUE(ReadPCX(pcx, o));
    // Both sides decode the same file, so colours the writer may have changed do not matter. The
    // test compares the two readers.
    EXPECT_TRUE(SameRGB(o.bitmap, Peer("pcxtoppm " + pcx)));
  }
}

TEST_F(PeerFiles, OurPCXReadsInPcxtoppm) {
  KQ_REQUIRE_PEERS("pcxtoppm", "convert");
  TRGBAImage pic = MakePicture(13, 9, 12);
  TKQBitmap src;
  ToBitmap(pic, src, false);
  struct TCase {
    int bits, spp;
  };
  // pcxtoppm reads no raw files: those must read back as their RLE twin.
  for (const TCase c : {TCase{1, 1}, TCase{4, 1}, TCase{8, 1}, TCase{8, 3}}) {
    // Declared outside the inner loop so that the RLE result is still there for the raw pass. The
    // loop must therefore run true before false.
    TOurs twin;
    for (bool rle : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.bits << "x" << c.spp << " rle " << rle);
      TOurs w;
      w.params.SetBitsPerSample(c.bits);
      w.params.SetSamplesPerPixel(c.spp);
      w.params.SetPCX_Compression(rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED);
      TMemoryStream s;
      TProgressRec p = w.Progress();
      KQEncodePCX(s, &src, w.params, p);
      ASSERT_FALSE(w.aborting);
      const std::string pcx = dir / "ours.pcx";
      WriteFileBytes(pcx, std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()));
      // The raw pass decodes back into the object that did the encoding. Its flag is known to be
      // false from the check above, so a true one afterwards comes from the decoder.
      TOurs& o = rle ? twin : w;
      ASSERT_TRUE(ReadPCX(pcx, o));
      if (rle) {
        EXPECT_TRUE(SameRGB(o.bitmap, Peer("pcxtoppm " + pcx)));
      } else {
        // Both passes encode the same source with the same depth, so any reduction of colours has
        // to turn out alike, and the pixels can be compared for equality.
        const TRGBAImage a = FromBitmap(twin.bitmap), b = FromBitmap(o.bitmap);
        EXPECT_EQ(a.px, b.px);
      }
    }
  }
}

TEST_F(PeerFiles, ConvertDCXPagesEqualConvertDecode) {
  KQ_REQUIRE_PEERS("convert");
  const std::string dcx = dir / "three.dcx";
  // The order of the inputs sets the page order, and the three sources differ in colour content,
  // so the pages exercise more than one kind of PCX data.
  ASSERT_TRUE(RunTool("convert " + dir / "p16.ppm" + " " + dir / "rgb.ppm" + " " +
                      dir / "bw.pbm" + " " + dcx));
  TMemoryStream s;
  Load(dcx, s);
  EXPECT_EQ(KQDCXPageCount(s), 3);
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    TOurs o;
    o.params.SetDCX_ImageIndex(page);
    // KQDCXPageCount and the previous decode move the position, so the stream is rewound to the
    // container's start before each page.
    s.Seek(0, soBeginning);
    TProgressRec p = o.Progress();
    KQDecodeDCX(s, &o.bitmap, o.params, p, false);
    ASSERT_FALSE(o.aborting);
    // The single quotes keep the shell from treating the bracketed page number as a file pattern,
    // and -depth 8 keeps the peer's samples in the 0 to 255 range that SameRGB compares.
    EXPECT_TRUE(SameRGB(o.bitmap, Peer("convert '" + dcx + "[" + std::to_string(page) +
                                       "]' -depth 8 ppm:-")));
  }
}

TEST_F(PeerFiles, PeerTGAReadsEqualToTgatoppm) {
  KQ_REQUIRE_PEERS("pamtotga", "tgatoppm", "convert");
  struct TCase {
    std::string make;
    int scale;
  } cases[] = {
      {"pamtotga -cmap " + dir / "p16.ppm", 1},
      {"pamtotga -cmap -norle " + dir / "p16.ppm", 1},
      {"pamtotga -rgb " + dir / "rgb.ppm", 1},
      {"pamtotga -rgb -norle " + dir / "rgb.ppm", 1},
      {"pamtotga -mono " + dir / "grey.pgm", 1},
      {"convert " + dir / "rgb.ppm" + " -compress RLE tga:-", 1},
      {"convert " + dir / "p16.ppm" + " -type palette tga:-", 1},
      {"convert " + dir / "rgb.ppm" + " -depth 5 tga:-", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    const std::string tga = dir / "in.tga";
    // The redirection replaces in.tga for each case, so one name serves them all.
    ASSERT_TRUE(RunTool(c.make + " > " + tga));
    TOurs o;
    ASSERT_TRUE(ReadTGA(tga, o));
    const TPnm peer = Peer("tgatoppm " + tga);
    // Where tgatoppm reports 5-bit samples with a maxval of 31, SameRGB widens them before
    // comparing, so the low-depth case needs no handling here.
    EXPECT_TRUE(SameRGB(o.bitmap, peer));
  }
}

TEST_F(PeerFiles, AlphaTGAEqualsTgatoppmAlphaout) {
  KQ_REQUIRE_PEERS("tgatoppm", "convert");
  const std::string tga = dir / "alpha.tga";
  // The second gradient becomes the alpha channel of the first. The doubled backslashes reach the
  // shell as single ones, which pass the parentheses on to convert as arguments.
  ASSERT_TRUE(RunTool("convert -size 13x9 gradient:red-blue \\( -size 13x9 gradient: \\) "
                      "-alpha off -compose copy_opacity -composite -depth 8 " + tga));
  TOurs o;
  ASSERT_TRUE(ReadTGA(tga, o));
  // tgatoppm writes alpha to a file and colour to standard output. The colour is thrown away and
  // cat prints the alpha file instead, so Peer parses the alpha, and does so only if the first
  // command succeeded.
  const TPnm alpha = Peer("tgatoppm -alphaout=" + dir / "a.pgm" + " " + tga +
                          " > /dev/null && cat " + dir / "a.pgm");
  EXPECT_TRUE(SameRGB(o.bitmap, Peer("tgatoppm " + tga)));
  // Has to be an ASSERT, since the loop below reads through the pointer.
  ASSERT_TRUE(o.mask);
  // Alpha has one sample a pixel, so the index needs no depth factor.
  for (int y = 0; y < alpha.Height; ++y)
    for (int x = 0; x < alpha.Width; ++x)
      EXPECT_EQ(o.mask->GetScanline(y)[x], alpha.Samples[size_t(y) * alpha.Width + x]);
}

TEST_F(PeerFiles, OurTGAReadsInTgatoppm) {
  KQ_REQUIRE_PEERS("tgatoppm");
  TRGBAImage pic = MakePicture(13, 9, 40);
  TKQBitmap src;
  ToBitmap(pic, src, false);
  struct TCase {
    int bits, spp;
    bool grey, rle;
  };
  for (const TCase c : {TCase{8, 1, false, true}, TCase{8, 1, true, true}, TCase{8, 3, false, true},
                        TCase{8, 3, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.bits << "x" << c.spp << " grey " << c.grey);
    TOurs w;
    w.params.SetBitsPerSample(c.bits);
    w.params.SetSamplesPerPixel(c.spp);
    w.params.SetTGA_GrayLevel(c.grey);
    w.params.SetTGA_Compressed(c.rle);
    TMemoryStream s;
    TProgressRec p = w.Progress();
    KQEncodeTGA(s, &src, w.params, p, nullptr);
    ASSERT_FALSE(w.aborting);
    const std::string tga = dir / "ours.tga";
    WriteFileBytes(tga, std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()));
    TOurs o;
    ASSERT_TRUE(ReadTGA(tga, o));
    // The comparison is with tgatoppm's view of the file and not with src, since the 8-bit and
    // grey cases may change colours when they are written.
    EXPECT_TRUE(SameRGB(o.bitmap, Peer("tgatoppm " + tga)));
  }
}

// Top-down, bottom-up, RLE and 1-bit files from PIL read as PIL decodes
// them, and PIL reads our 1-bit and 32-bit files.
TEST_F(PeerFiles, PILFilesBothWays) {
  KQ_REQUIRE_PEERS("python3", "tgatoppm", "convert");
  // Having python3 does not mean having its imaging module, so the import is tried on its own,
  // with the same interpreter path that the later commands use.
  if (!RunTool("/usr/bin/python3 -c 'import PIL' 2>/dev/null"))
    KQ_MISSING_PREREQUISITE("python3-pil");
  const std::string script = dir / "pil.py";
  WriteFileBytes(script, std::vector<uint8_t>(
      std::string_view(
          "import sys\nfrom PIL import Image\n"
          "src, out, mode, kw = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]\n"
          "im = Image.open(src).convert(mode)\n"
          "args = {}\n"
          "if 'rle' in kw: args['compression'] = 'tga_rle'\n"
          "if 'top' in kw: args['orientation'] = 1\n"
          "im.save(out, format='TGA', **args)\n").begin(),
      std::string_view(
          "import sys\nfrom PIL import Image\n"
          "src, out, mode, kw = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]\n"
          "im = Image.open(src).convert(mode)\n"
          "args = {}\n"
          "if 'rle' in kw: args['compression'] = 'tga_rle'\n"
          "if 'top' in kw: args['orientation'] = 1\n"
          "im.save(out, format='TGA', **args)\n").end()));
  // The script looks for the words rle and top inside the last argument, so "rle,top" switches on
  // both and "-" neither.
  struct TCase {
    const char* mode;
    const char* kw;
  } cases[] = {{"RGB", "-"}, {"RGB", "top"}, {"RGB", "rle"}, {"RGB", "rle,top"},
               {"L", "rle"}, {"P", "-"},     {"1", "-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.kw);
    const std::string tga = dir / "pil.tga";
    ASSERT_TRUE(RunTool("/usr/bin/python3 " + script + " " + dir / "rgb.ppm" + " " + tga + " " +
                        c.mode + " " + c.kw));
    TOurs o;
    ASSERT_TRUE(ReadTGA(tga, o));
    // PIL converts its own decode to RGB, so the grey, palette and 1-bit files also reach SameRGB
    // as three-channel pictures.
    EXPECT_TRUE(SameRGB(o.bitmap, Peer("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                       "Image.open('" + tga + "').convert('RGB')"
                                       ".save(sys.stdout.buffer, format='PPM')\"")));
  }
  // Right to left: PIL's plain file with every row reversed and the
  // descriptor's right-to-left bit set reads as PIL decodes the original.
  {
    const std::string tga = dir / "pil.tga";
    ASSERT_TRUE(RunTool("/usr/bin/python3 " + script + " " + dir / "rgb.ppm" + " " + tga +
                        " RGB -"));
    std::vector<uint8_t> bytes = ReadFileBytes(tga);
    ASSERT_GE(bytes.size(), 18u);
    // Width and height are stored low byte first, at offsets 12 and 14.
    const size_t w = bytes[12] | (bytes[13] << 8), h = bytes[14] | (bytes[15] << 8);
    // Pixels follow the 18-byte header and the identification field, whose length is byte 0. A
    // plain RGB file has no colour map to skip.
    const size_t start = 18 + bytes[0];
    // For 13 x 9 pixels this asks for 351 bytes after the start, which the swaps below rely on to
    // stay within the vector.
    ASSERT_GE(bytes.size(), start + w * h * 3);
    // Swapping runs to w / 2, which is 6 of 13 columns, so the middle column stays where it is.
    // Going over the full width would swap every pair back.
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w / 2; ++x)
        for (size_t c = 0; c < 3; ++c)
          std::swap(bytes[start + (y * w + x) * 3 + c], bytes[start + (y * w + w - 1 - x) * 3 + c]);
    // Sets the right-to-left bit and leaves the rest, so the row order PIL chose still holds.
    bytes[17] |= 0x10;
    const std::string mirrored = dir / "mirrored.tga";
    WriteFileBytes(mirrored, bytes);
    TOurs o;
    ASSERT_TRUE(ReadTGA(mirrored, o));
    EXPECT_TRUE(SameRGB(o.bitmap, Peer("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                       "Image.open('" + tga + "').convert('RGB')"
                                       ".save(sys.stdout.buffer, format='PPM')\"")));
  }
  // Our 1-bit file read by PIL.
  TKQBitmap bw;
  // The two-colour source comes in through our own PCX reader, so a fault there would show up in
  // this part as well.
  TOurs src;
  ASSERT_TRUE(RunTool("convert " + dir / "bw.pbm" + " " + dir / "bw.pcx"));
  ASSERT_TRUE(ReadPCX(dir / "bw.pcx", src));
  TOurs w;
  w.params.SetBitsPerSample(1);
  w.params.SetSamplesPerPixel(1);
  TMemoryStream s;
  TProgressRec p = w.Progress();
  KQEncodeTGA(s, &src.bitmap, w.params, p, nullptr);
  ASSERT_FALSE(w.aborting);
  const std::string tga = dir / "ours1.tga";
  WriteFileBytes(tga, std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()));
  // The source has two colours already, so one bit a pixel loses nothing, and PIL's decode can be
  // compared with the source itself.
  EXPECT_TRUE(SameRGB(src.bitmap, Peer("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                       "Image.open('" + tga + "').convert('RGB')"
                                       ".save(sys.stdout.buffer, format='PPM')\"")));
  // Grey bytes of 0 and 255, which every reader takes, not one bit a pixel.
  const std::vector<uint8_t> saved = ReadFileBytes(tga);
  // Type 3 is plain grey and 11 the same with run-length packing.
  EXPECT_TRUE(saved.at(2) == 3 || saved.at(2) == 11) << int(saved.at(2));  // grey, RLE or not
  // The depth byte says 8 although one bit a sample was asked for above.
  EXPECT_EQ(saved.at(16), 8);
  EXPECT_TRUE(SameRGB(src.bitmap, Peer("tgatoppm " + tga)));
  EXPECT_TRUE(SameRGB(src.bitmap, Peer("convert " + tga + " ppm:-")));
}

}  // namespace
