// The image-conversion plug-in over MagickWand: its registry rows, loads of
// files made by netpbm (FITS) and ImageMagick (MIFF, several frames), saves
// read back by the peers, the content test, and the libraries hooked to
// names that do not exist.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/plugins/magick_plugin.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

// Starts the library, registers the plug-in's rows and undoes changed library names after each
// test. Registration does not need MagickWand, so tests that can do without it simply leave out
// RequireLibrary.
class MagickPluginTest : public StartedLibrary {
 protected:
  void SetUp() override {
    // Set before the library starts, so ImageMagick finds the limit of one thread whenever it is
    // first loaded.
    setenv("MAGICK_THREAD_LIMIT", "1", 1);
    StartedLibrary::SetUp();
    TKQMiscPluginsImageMagick::RegisterPlugin();
  }
  void TearDown() override {
    // Library names are shared by the whole process. Resetting them here keeps the made-up names
    // of MissingLibrariesFailEverything from reaching a later test, even if that one stops
    // halfway.
    TKQMiscPluginsImageMagick::SetLibraryNames("", "");
    StartedLibrary::TearDown();
  }
  void RequireLibrary() {
    if (!TKQMiscPluginsImageMagick::IsAvailable())
      KQ_MISSING_PREREQUISITE("libMagickWand-6.Q16.so.6 (imagemagick)");
  }
};

TEST_F(MagickPluginTest, RowsReplacePostScriptAndPdf) {
  EXPECT_EQ(FileFormatByType(ioPDF), nullptr);
  EXPECT_EQ(FileFormatByType(ioPS), nullptr);
  // The plug-in's rows must appear in the list in rising order without gaps. The counter ends one
  // past the last row, so 8218 stands for the 25 rows 8193 to 8217; built-in rows have lower
  // numbers and are passed over.
  int32_t expect = 8193;
  for (const TKQFileFormatInfo* row : KQFileFormats()) {
    if (row->FileType < 8193) continue;
    EXPECT_EQ(row->FileType, expect++);
    EXPECT_FALSE(row->InternalFormat);
  }
  EXPECT_EQ(expect, 8218);
  // The built-in PDF and PostScript types are gone by number, yet their extensions still resolve,
  // now to the plug-in's rows.
  EXPECT_EQ(FileFormatByExtension("pdf")->FileType, 8196);
  EXPECT_EQ(FileFormatByExtension("eps")->FileType, 8211);
  // A null write function marks a format that can only be loaded.
  for (int32_t t : {8200, 8210, 8216, 8217}) EXPECT_EQ(FileFormatByType(t)->WriteFunction, nullptr);
  EXPECT_NE(FileFormatByType(8193)->WriteFunction, nullptr);
}

TEST_F(MagickPluginTest, SixteenBitFitsLoadsWithItsSamples) {
  KQ_REQUIRE_PEERS("pgmramp", "pamtofits");
  RequireLibrary();
  TScratchDir dir("kqmagick");
  // The ramp runs from left to right over the full 16-bit range, so all three rows are alike: this
  // test checks sample values, not the order of rows.
  ASSERT_TRUE(RunTool("pgmramp -lr 1000 3 -maxval 65535 > " + (dir / "a.pgm")));
  ASSERT_TRUE(RunTool("pamtofits " + (dir / "a.pgm") + " > " + (dir / "a.fits")));
  TPnm source;
  ASSERT_TRUE(ParsePNM(ReadFileBytes(dir / "a.pgm"), source));
  for (bool native : {true, false}) {
    TKQBitmap b;
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&b);
    io.Params().SetIsNativePixelFormat(native);
    // No type is given here, so the check of FileType below also proves that the file was
    // recognised as FITS.
    ASSERT_TRUE(io.LoadFromFile(dir / "a.fits", -1));
    EXPECT_EQ(io.Params().FileType(), 8193);
    ASSERT_EQ(b.PixelFormat(), native ? kq16g : kq8g);
    ASSERT_EQ(b.Width(), 1000);
    ASSERT_EQ(b.Height(), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 1000; x += 37) {
        // When reduced to 8 bits a sample may be rounded or cut, and the two can differ by one:
        // 255 becomes 0 by shifting but 1 when divided by 257 and rounded. Hence the tolerance of
        // 1, while native samples must match exactly.
        const uint16_t want = source.Samples[size_t(y) * 1000 + x];
        if (native)
          ASSERT_EQ(static_cast<const uint16_t*>(b.Scanline(y))[x], want) << x << "," << y;
        else
          ASSERT_NEAR(static_cast<const uint8_t*>(b.Scanline(y))[x], want >> 8, 1) << x;
      }
  }
}

TEST_F(MagickPluginTest, MiffFramesBlobsAndResolution) {
  KQ_REQUIRE_PEERS("convert");
  RequireLibrary();
  TScratchDir dir("kqmagick");
  ASSERT_TRUE(
      RunTool("convert -size 5x4 xc:red xc:lime xc:blue -units PixelsPerInch -density 150 " +
              (dir / "a.miff")));
  TKQBitmap b;
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(&b);
  // Frames count from 0, so index 2 picks blue, the third. The load from memory further down sets
  // no index and gets the first.
  io.Params().SetImageIndex(2);
  ASSERT_TRUE(io.LoadFromFileFormat(dir / "a.miff", 8206));
  ASSERT_EQ(b.PixelFormat(), kq24RGB);
  // Scanlines of this format hold blue first and red last, so p[0] is blue and p[2] red.
  const auto* p = static_cast<const uint8_t*>(b.Scanline(0));
  EXPECT_EQ(p[0], 255);  // blue
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(io.Params().DpiX(), 150);
  // From memory: the first frame, red.
  const std::vector<uint8_t> bytes = ReadFileBytes(dir / "a.miff");
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end; without the seek the load would find nothing to read.
  s.Seek(0, soBeginning);
  TKQBitmap m;
  TPictrelIO mem(nullptr);
  mem.SetAttachedKQBitmap(&m);
  ASSERT_TRUE(mem.LoadFromStreamFormat(s, 8206));
  EXPECT_EQ(static_cast<const uint8_t*>(m.Scanline(0))[2], 255);
  // Centimetres.
  ASSERT_TRUE(RunTool("convert -size 3x3 xc:gray -units PixelsPerCentimeter -density 100 " +
                      (dir / "c.miff")));
  TKQBitmap c;
  TPictrelIO cm(nullptr);
  cm.SetAttachedKQBitmap(&c);
  ASSERT_TRUE(cm.LoadFromFileFormat(dir / "c.miff", 8206));
  EXPECT_EQ(cm.Params().DpiX(), 39);
}

TEST_F(MagickPluginTest, SavesReadBackByThePeers) {
  KQ_REQUIRE_PEERS("convert", "fitstopnm", "pamflip");
  RequireLibrary();
  TScratchDir dir("kqmagick");
  TKQBitmap b(7, 5, kq24RGB);
  for (int y = 0; y < 5; ++y) {
    auto* row = static_cast<uint8_t*>(b.Scanline(y));
    // Neighbouring bytes and rows differ, so swapped channels or flipped rows cannot go unnoticed.
    // Large sums wrap around: 20 * 11 + 4 * 40 = 380 is stored as 124.
    for (int x = 0; x < 21; ++x) row[x] = static_cast<uint8_t>(x * 11 + y * 40);
  }
  std::vector<uint8_t> expect;
  for (int y = 0; y < 5; ++y) {
    const auto* row = static_cast<const uint8_t*>(b.Scanline(y));
    for (int x = 0; x < 7; ++x)
      expect.insert(expect.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  // The reader is a printf pattern with one %s for the file. The FITS one turns the rows over,
  // since fitstopnm delivers them in the opposite order.
  struct TCase {
    const char* name;
    const char* reader;
  } cases[] = {{"a.fits", "fitstopnm %s | pamflip -topbottom"},
               {"a.miff", "convert %s -depth 8 txt:-"},
               {"a.dpx", "convert %s -depth 8 txt:-"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&b);
    io.SaveToFile(dir / c.name, -1);
    // The save is judged by the abort flag here, before a peer is asked to read the file.
    ASSERT_FALSE(io.Aborting());
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, c.reader, (dir / c.name).c_str());
    std::vector<uint8_t> got;
    // The first letter of the command picks the parser: fitstopnm yields PNM, the convert lines
    // yield text. A new reader must fit this rule.
    if (c.reader[0] == 'f') {
      const TRGBImage back = ParsePNMRGB(RunCapture(cmd));
      ASSERT_EQ(back.w, 7);
      ASSERT_EQ(back.h, 5);
      got = back.px;
    } else {
      // ImageMagick's pixel enumeration: "x,y: (r,g,b)  ..." a line each.
      std::istringstream text(CaptureText(cmd));
      std::string line;
      while (std::getline(text, line)) {
        int x, y, r, g, bl;
        // Lines that do not give all five numbers, such as the header, are skipped. A pixel lost
        // this way would still show, as the vectors would differ in length.
        if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &bl) == 5)
          got.insert(got.end(), {uint8_t(r), uint8_t(g), uint8_t(bl)});
      }
    }
    EXPECT_EQ(got, expect);
  }
}

TEST_F(MagickPluginTest, ContentTestRestoresThePosition) {
  KQ_REQUIRE_PEERS("pgmramp", "pamtofits");
  RequireLibrary();
  TScratchDir dir("kqmagick");
  ASSERT_TRUE(RunTool("pgmramp -lr 8 8 | pamtofits > " + (dir / "a.fits")));
  const std::vector<uint8_t> bytes = ReadFileBytes(dir / "a.fits");
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.Seek(0, soBeginning);
  EXPECT_TRUE(KQIsMagickFormatStream(s, 8193));
  EXPECT_EQ(s.Position(), 0);
  // The position must be put back after a mismatch as well as after a match, so that other formats
  // can be tried on the same stream.
  EXPECT_FALSE(KQIsMagickFormatStream(s, 8206));
  EXPECT_EQ(s.Position(), 0);
}

// Debian's policy refuses PDF: a read through row 8196 ends in the abort flag.
TEST_F(MagickPluginTest, PolicyRefusesPdf) {
  RequireLibrary();
  TScratchDir dir("kqmagick");
  const std::string pdf =
      "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]"
      "/Count 1>>endobj 3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 9 9]>>endobj\ntrailer"
      "<</Root 1 0 R>>\n%%EOF\n";
  WriteFileBytes(dir / "a.pdf", std::vector<uint8_t>(pdf.begin(), pdf.end()));
  TKQBitmap b;
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(&b);
  EXPECT_FALSE(io.LoadFromFileFormat(dir / "a.pdf", 8196));
  EXPECT_TRUE(io.Aborting());
}

TEST_F(MagickPluginTest, MissingLibrariesFailEverything) {
  TKQMiscPluginsImageMagick::SetLibraryNames("libkq-no-such-wand.so", "libkq-no-such-core.so");
  // Initialize must follow SetLibraryNames, so that the load is tried with the new names. It fails
  // without an exception, and IsAvailable tells the result.
  TKQMiscPluginsImageMagick::Initialize(true);
  EXPECT_FALSE(TKQMiscPluginsImageMagick::IsAvailable());
  TScratchDir dir("kqmagick");
  WriteFileBytes(dir / "a.fits", std::vector<uint8_t>(2880, ' '));
  TKQBitmap b(4, 4, kq24RGB);
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(&b);
  EXPECT_FALSE(io.LoadFromFileFormat(dir / "a.fits", 8193));
  EXPECT_TRUE(io.Aborting());
  TMemoryStream s;
  // These bytes open a FITS header, so the content test says no for want of the libraries, not
  // because of the data.
  s.WriteBuffer("SIMPLE  =", 9);
  s.Seek(0, soBeginning);
  EXPECT_FALSE(KQIsMagickFormatStream(s, 8193));
  TMemoryStream out;
  TPictrelIO w(nullptr);
  w.SetAttachedKQBitmap(&b);
  w.SaveToStream(out, 8193);
  EXPECT_EQ(out.Size(), 0);
  // The rows stay registered without the libraries; only their use fails.
  EXPECT_NE(FileFormatByType(8193), nullptr);
  // Back to the real names: loads, unloads and loads again cleanly.
  TKQMiscPluginsImageMagick::SetLibraryNames("", "");
  // Nothing is asserted in the loop: it passes if repeated loading and unloading neither throws
  // nor crashes.
  for (int i = 0; i < 3; ++i) {
    TKQMiscPluginsImageMagick::Initialize(true);
    TKQMiscPluginsImageMagick::Finalize();
  }
}

}  // namespace

namespace {

// Progress comes from the library while it reads (0 to 50; DPX reports
// its rows, MIFF does not), then from the rows taken over (50 to 100); the
// abort flag set in the event stops the read.
TEST_F(MagickPluginTest, ProgressAndAbort) {
  KQ_REQUIRE_PEERS("convert");
  RequireLibrary();
  TScratchDir dir("kqmagick");
  ASSERT_TRUE(RunTool("convert -size 400x300 gradient:red-blue " + (dir / "a.dpx")));
  TKQBitmap b;
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(&b);
  std::vector<int32_t> seen;
  io.OnProgress = [&](TObject*, int32_t per) { seen.push_back(per); };
  ASSERT_TRUE(io.LoadFromFileFormat(dir / "a.dpx", 8201));
  // The strict bounds leave out 0, 50 and 100, so each check needs a report from inside its own
  // half. The order check allows repeated values.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int32_t v) { return v > 0 && v < 50; }));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int32_t v) { return v > 50 && v < 100; }));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);

  // 10 falls into the library's own read and 60 into the taking over of rows, so a stop is tried
  // in both halves.
  for (int32_t at : {10, 60}) {
    TKQBitmap c;
    TPictrelIO stop(nullptr);
    stop.SetAttachedKQBitmap(&c);
    stop.OnProgress = [&](TObject*, int32_t per) {
      // Tests for at least the wanted value, since reports may jump over the exact percentage.
      if (per >= at) stop.SetAborting(true);
    };
    EXPECT_FALSE(stop.LoadFromFileFormat(dir / "a.dpx", 8201)) << at;
    EXPECT_TRUE(stop.Aborting());
  }
}

}  // namespace
