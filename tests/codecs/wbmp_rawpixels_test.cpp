// Wireless bitmaps against pbmtowbmp/wbmptopbm (sides of 128 and more as
// multi-byte integers), and headerless raw pixels against ImageMagick's
// rgb:, bgr:, gray: and cmyk: files, planes, alignments and text forms.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/rawpixels/raw_bitmap.h"
#include "codecs/wbmp/wbmp_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

struct TRun {
  bool aborting = false;
  std::vector<int> progress;
  TProgressRec rec;
  TRun() {
    rec.Aborting = &aborting;
    rec.fOnProgress = [this](TObject*, int per) { progress.push_back(per); };
  }
};

std::vector<uint8_t> Data(TMemoryStream& s) {
  return {s.Memory(), s.Memory() + s.Size()};
}

// A bilevel bitmap with a pattern that shows shifted rows and columns.
void Pattern(TKQBitmap& b, int w, int h) {
  b.Allocate(w, h, kq1g);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.Scanline(y));
    for (int x = 0; x < w; ++x)
      if ((x * 7 + y * 3) % 5 < 2) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

// Pixels of a bilevel bitmap against a PBM's (1 white).
std::string SameBits(TKQBitmap& b, const TPnm& p) {
  if (b.Width() != p.Width || b.Height() != p.Height)
    return "size " + std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + " vs " +
           std::to_string(p.Width) + "x" + std::to_string(p.Height);
  for (int y = 0; y < p.Height; ++y) {
    const auto* row = static_cast<const uint8_t*>(b.Scanline(y));
    for (int x = 0; x < p.Width; ++x)
      if (((row[x >> 3] >> (7 - (x & 7))) & 1u) != p.Samples[size_t(y * p.Width + x)])
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  }
  return "";
}

// ---------------------------------------------------------------- WBMP

class WbmpPeer : public ::testing::Test {
 protected:
  void SetUp() override { KQ_REQUIRE_PEERS("pbmtowbmp", "wbmptopbm", "pamthreshold", "pamtopnm"); }
  TScratchDir dir{"kqwbmp"};
};

TEST_F(WbmpPeer, PeerFilesReadAndOursReadInThePeer) {
  for (int w : {8, 127, 128, 200, 255, 300}) {
    SCOPED_TRACE(w);
    TKQBitmap src;
    Pattern(src, w, 9);
    // Theirs: a PBM of the pattern through pbmtowbmp.
    TRGBAImage img{w, 9, false, {}};
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t v =
            ((static_cast<const uint8_t*>(src.Scanline(y))[x >> 3] >> (7 - (x & 7))) & 1) * 255;
        img.px.insert(img.px.end(), {v, v, v, 255});
      }
    WritePAM(dir / "src.pam", img, false, true);
    ASSERT_TRUE(RunTool("pamthreshold -simple " + (dir / "src.pam") +
                        " 2>/dev/null | pamtopnm | pbmtowbmp > " + (dir / "theirs.wbmp") +
                        " 2>/dev/null"));
    const std::vector<uint8_t> theirs = ReadFileBytes(dir / "theirs.wbmp");
    TKQMemStream in(theirs.data(), static_cast<int64_t>(theirs.size()));
    TKQBitmap got;
    TIOParamsVals params(nullptr);
    TRun run;
    KQDecodeWBMP(in, &got, params, run.rec, false);
    ASSERT_FALSE(run.aborting);
    TPnm peer;
    ASSERT_TRUE(ParsePNM(RunCapture("wbmptopbm " + (dir / "theirs.wbmp") + " 2>/dev/null"), peer));
    EXPECT_EQ(SameBits(got, peer), "");
    EXPECT_EQ(params.Width(), w);

    // Ours, read by the peer: equal up to 255, scaled to fit beyond.
    TMemoryStream out;
    TRun wrun;
    KQEncodeWBMP(out, &src, wrun.rec);
    ASSERT_FALSE(wrun.aborting);
    WriteFileBytes(dir / "ours.wbmp", Data(out));
    TPnm back;
    ASSERT_TRUE(ParsePNM(RunCapture("wbmptopbm " + (dir / "ours.wbmp") + " 2>/dev/null"), back));
    if (w <= 255) {
      EXPECT_EQ(SameBits(src, back), "");
    } else {
      EXPECT_EQ(back.Width, 255);
      EXPECT_EQ(back.Height, 9 * 255 / w);
    }
  }
}

TEST_F(WbmpPeer, ComponentFilesReadInConvertAndStreamLoadsKeepNoName) {
  KQ_REQUIRE_PEERS("convert");
  KQLibraryStartup();
  TKQBitmap src;
  Pattern(src, 37, 11);
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(&src);
  const std::string ours = dir / "ours.wbmp";
  io.SaveToFile(ours, -1);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType(), ioWBMP);
  TPnm peer;
  ASSERT_TRUE(ParsePNM(RunCapture("convert " + ours + " pbm:- 2>/dev/null"), peer));
  EXPECT_EQ(SameBits(src, peer), "");

  const std::vector<uint8_t> bytes = ReadFileBytes(ours);
  TKQMemStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  TKQBitmap back;
  TPictrelIO reader(nullptr);
  reader.SetAttachedKQBitmap(&back);
  reader.Params().SetFileName("earlier.wbmp");
  ASSERT_TRUE(reader.LoadFromStreamFormat(in, ioWBMP));
  EXPECT_EQ(reader.Params().FileName(), "");
  EXPECT_EQ(reader.Params().FileType(), ioWBMP);
  EXPECT_EQ(SameBits(back, peer), "");

  // Raw pixels need a name: an empty one answers false and leaves the bitmap.
  TKQBitmap kept(3, 2, kq24RGB);
  TPictrelIO raw(nullptr);
  raw.SetAttachedKQBitmap(&kept);
  EXPECT_FALSE(raw.LoadFromFile("", ioBMPRAW));
  EXPECT_EQ(kept.Width(), 3);
  KQLibraryShutdown();
}

TEST(Wbmp, WorkedCasesAndBadFiles) {
  // 00 00 08 02 and two rows: an 8 x 2 image.
  const std::vector<uint8_t> small = {0, 0, 8, 2, 0xF0, 0x0F};
  TKQMemStream s(small.data(), 6);
  TKQBitmap b;
  TIOParamsVals params(nullptr);
  TRun run;
  KQDecodeWBMP(s, &b, params, run.rec, false);
  ASSERT_FALSE(run.aborting);
  EXPECT_EQ(b.Width(), 8);
  EXPECT_EQ(static_cast<const uint8_t*>(b.Scanline(1))[0], 0x0F);

  // A 10 x 10 colour image: 4 header bytes and 10 rows of 2; 300 x 100 is
  // written at 255 x 85, its sides as multi-byte integers.
  struct {
    int w, h;
    std::vector<uint8_t> head;
    size_t size;
  } writes[] = {{10, 10, {0, 0, 10, 10}, 4 + 20}, {300, 100, {0, 0, 0x81, 0x7F, 85}, 5 + 85 * 32}};
  for (const auto& c : writes) {
    TKQBitmap colour;
    colour.Allocate(c.w, c.h, kq24RGB);
    TMemoryStream out;
    TRun w;
    KQEncodeWBMP(out, &colour, w.rec);
    EXPECT_FALSE(w.aborting);
    const std::vector<uint8_t> d = Data(out);
    ASSERT_EQ(d.size(), c.size);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + long(c.head.size())), c.head);
  }

  struct {
    const char* name;
    std::vector<uint8_t> data;
  } bad[] = {
      {"type 1", {1, 0, 8, 2, 0, 0}},
      {"width 0", {0, 0, 0, 2, 0, 0}},
      {"header cut", {0, 0, 0x81}},
      {"rows cut", {0, 0, 8, 3, 0xAA}},
      {"huge in a tiny file", {0, 0, 0xBF, 0xFF, 0xFF, 0x7F, 0xBF, 0xFF, 0xFF, 0x7F, 0}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    TKQMemStream in(c.data.data(), static_cast<int64_t>(c.data.size()));
    TKQBitmap x;
    TIOParamsVals p(nullptr);
    TRun r;
    KQDecodeWBMP(in, &x, p, r.rec, false);
    EXPECT_TRUE(r.aborting);
  }
}

// ---------------------------------------------------------------- raw pixels

struct TRawCase {
  const char* name;
  TKQPixelFormat pf;
  TIOBMPRAWChannelOrder order;
  TIOBMPRAWPlanes planes;
  int align;
  TIOBMPRAWDataFormat data;
  int header;
};

void Apply(TIOParamsVals& p, const TRawCase& c) {
  p.SetBMPRAW_ChannelOrder(c.order);
  p.SetBMPRAW_Planes(c.planes);
  p.SetBMPRAW_RowAlign(c.align);
  p.SetBMPRAW_DataFormat(c.data);
  p.SetBMPRAW_HeaderSize(c.header);
}

// Reads data into a prepared bitmap of the given size and format.
void ReadRaw(const std::vector<uint8_t>& data, const TRawCase& c, int w, int h, TKQBitmap& b,
             TRun& run) {
  b.Allocate(w, h, c.pf);
  TIOParamsVals p(nullptr);
  Apply(p, c);
  TKQMemStream s(data.data(), static_cast<int64_t>(data.size()));
  KQDecodeRawBitmap(s, &b, p, run.rec);
}

bool SameScanlines(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  const int64_t bytes = (int64_t(a.Width()) * KQPixelFormatBits[a.PixelFormat()] + 7) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), size_t(bytes)) != 0) return false;
  return true;
}

class RawPeer : public ::testing::Test {
 protected:
  void SetUp() override { KQ_REQUIRE_PEERS("convert"); }
  TScratchDir dir{"kqraw"};
};

TEST_F(RawPeer, ImageMagickRawFilesReadIntoPreparedBitmaps) {
  const TRGBAImage picture = MakePicture(29, 11);
  WritePAM(dir / "src.pam", picture, false);
  TKQBitmap rgb;
  ToBitmap(picture, rgb, false);
  struct {
    const char* im;
    TRawCase c;
  } cases[] = {
      {"-depth 8 rgb:", {"rgb 8", kq24RGB, coRGB, plInterleaved, 8, dfBinary, 0}},
      {"-depth 8 bgr:", {"bgr 8", kq24RGB, coBGR, plInterleaved, 8, dfBinary, 0}},
      {"-depth 8 -interlace plane rgb:", {"rgb planes", kq24RGB, coRGB, plPlanar, 8, dfBinary, 0}},
      {"-depth 16 -endian LSB rgb:", {"rgb 16", kq48RGB, coRGB, plInterleaved, 8, dfBinary, 0}},
      {"-depth 16 -endian LSB bgr:", {"bgr 16", kq48RGB, coBGR, plInterleaved, 8, dfBinary, 0}},
      {"-depth 16 -endian LSB -interlace plane rgb:",
       {"rgb 16 planes", kq48RGB, coRGB, plPlanar, 8, dfBinary, 0}},
      {"-depth 8 -colorspace gray gray:", {"grey 8", kq8g, coRGB, plInterleaved, 8, dfBinary, 0}},
      {"-depth 16 -endian LSB -colorspace gray gray:",
       {"grey 16", kq16g, coRGB, plInterleaved, 8, dfBinary, 0}},
      {"-depth 8 -colorspace cmyk cmyk:", {"cmyk", kqCMYK, coRGB, plInterleaved, 8, dfBinary, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c.name);
    ASSERT_TRUE(RunTool("convert " + (dir / "src.pam") + " " + c.im + (dir / "x.raw")));
    // Colour is compared with the source picture (widened by 257 for
    // 16 bits, as ImageMagick widens it); grey and CMYK with the file's bytes.
    TKQBitmap want;
    want.Assign(&rgb);
    if (c.c.pf == kq48RGB) want.SetPixelFormat(kq48RGB);
    TKQBitmap got;
    TRun run;
    ReadRaw(ReadFileBytes(dir / "x.raw"), c.c, 29, 11, got, run);
    ASSERT_FALSE(run.aborting);
    if (c.c.pf == kq24RGB || c.c.pf == kq48RGB) {
      EXPECT_TRUE(SameScanlines(got, want));
    } else {
      // Grey and CMYK: our samples are the file's bytes or words.
      const std::vector<uint8_t> raw = ReadFileBytes(dir / "x.raw");
      const int64_t rowBytes = (int64_t(29) * KQPixelFormatBits[c.c.pf] + 7) / 8;
      int bad = 0;
      for (int y = 0; y < 11; ++y)
        bad += std::memcmp(got.Scanline(y), raw.data() + y * rowBytes, size_t(rowBytes)) != 0;
      EXPECT_EQ(bad, 0);
    }
  }
}

TEST(RawPixels, WrittenLayoutsReadBack) {
  const TRGBAImage picture = MakePicture(13, 5);
  const TRawCase cases[] = {
      {"rgb rows align 8", kq24RGB, coRGB, plInterleaved, 8, dfBinary, 0},
      {"bgr rows align 32", kq24RGB, coBGR, plInterleaved, 32, dfBinary, 0},
      {"rgb planes", kq24RGB, coRGB, plPlanar, 8, dfBinary, 0},
      {"bgr planes align 32", kq24RGB, coBGR, plPlanar, 32, dfBinary, 0},
      {"48-bit rgb", kq48RGB, coRGB, plInterleaved, 8, dfBinary, 0},
      {"48-bit bgr planes", kq48RGB, coBGR, plPlanar, 8, dfBinary, 0},
      {"cmyk planes", kqCMYK, coRGB, plPlanar, 32, dfBinary, 0},
      {"grey 16 decimal", kq16g, coRGB, plInterleaved, 8, dfTextDecimal, 0},
      {"rgb hex", kq24RGB, coRGB, plInterleaved, 8, dfTextHex, 0},
      {"rgb planes decimal", kq24RGB, coBGR, plPlanar, 8, dfTextDecimal, 0},
      {"bilevel decimal", kq1g, coRGB, plInterleaved, 8, dfTextDecimal, 0},
      {"bilevel binary", kq1g, coRGB, plInterleaved, 32, dfBinary, 0},
      {"float decimal", kq32f, coRGB, plInterleaved, 8, dfTextDecimal, 0},
      {"palette", kq8p, coRGB, plInterleaved, 8, dfBinary, 0},
  };
  for (const TRawCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap src;
    ToBitmap(picture, src, false);
    src.SetPixelFormat(c.pf);
    TKQBitmap before;
    before.Assign(&src);
    TIOParamsVals p(nullptr);
    Apply(p, c);
    TMemoryStream out;
    // A header the reader skips and the writer does not write.
    const std::vector<uint8_t> head = {'H', 'E', 'A', 'D'};
    out.Write(head.data(), 4);
    TRun w;
    KQEncodeRawBitmap(out, &src, p, w.rec);
    ASSERT_FALSE(w.aborting);
    EXPECT_TRUE(SameScanlines(src, before)) << "the writer changed the bitmap";
    TKQBitmap back;
    TRun r;
    TRawCase read = c;
    read.header = 4;
    ReadRaw(Data(out), read, 13, 5, back, r);
    ASSERT_FALSE(r.aborting);
    EXPECT_TRUE(SameScanlines(back, src));
  }
}

TEST(RawPixels, WorkedCasesAndFailures) {
  // 3 x 2 colour, binary, interleaved, RGB: 18 bytes red first; aligned to
  // 32 bits, rows of 12 bytes whose padding is written as zeros.
  TKQBitmap b;
  b.Allocate(3, 2, kq24RGB);
  for (int y = 0; y < 2; ++y) {
    auto* row = static_cast<uint8_t*>(b.Scanline(y));
    for (int x = 0; x < 3; ++x) row[3 * x] = 1, row[3 * x + 1] = 2, row[3 * x + 2] = 3;
  }
  for (int align : {8, 32}) {
    TIOParamsVals p(nullptr);
    p.SetBMPRAW_RowAlign(align);
    TMemoryStream out;
    TRun w;
    KQEncodeRawBitmap(out, &b, p, w.rec);
    const std::vector<uint8_t> d = Data(out);
    ASSERT_EQ(d.size(), align == 8 ? 18u : 24u);
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[2], 1);
    if (align == 32) {
      EXPECT_EQ(d[9] | d[10] | d[11], 0);
    }
  }

  struct {
    const char* name;
    std::string text;
    TIOBMPRAWDataFormat form;
    std::vector<uint8_t> want;
  } texts[] = {
      {"decimal", "12,7 255", dfTextDecimal, {12, 7, 255}},
      {"hex with lower-case letters as separators", "00ff 0A 1F", dfTextHex, {0, 10, 31}},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data(c.text.begin(), c.text.end());
    TKQBitmap g;
    TRun run;
    ReadRaw(data, {"", kq8g, coRGB, plInterleaved, 8, c.form, 0}, 3, 1, g, run);
    EXPECT_FALSE(run.aborting);
    const auto* row = static_cast<const uint8_t*>(g.Scanline(0));
    EXPECT_EQ(std::vector<uint8_t>(row, row + 3), c.want);
  }

  // Float samples cannot be hexadecimal text.
  {
    const std::string t = "0A";
    const std::vector<uint8_t> data(t.begin(), t.end());
    TKQBitmap f;
    TRun run;
    EXPECT_THROW(ReadRaw(data, {"", kq32f, coRGB, plInterleaved, 8, dfTextHex, 0}, 1, 1, f, run),
                 EKQException);
  }
  // Short data, a format the codec does not move, a header past the end.
  struct {
    const char* name;
    TRawCase c;
    size_t bytes;
  } bad[] = {
      {"short rows", {"", kq24RGB, coRGB, plInterleaved, 8, dfBinary, 0}, 10},
      {"short planes", {"", kq24RGB, coRGB, plPlanar, 8, dfBinary, 0}, 10},
      {"short text", {"", kq8g, coRGB, plInterleaved, 8, dfTextDecimal, 0}, 2},
      {"unmoved format", {"", kqCIELab, coRGB, plInterleaved, 8, dfBinary, 0}, 100},
      {"header past the end", {"", kq8g, coRGB, plInterleaved, 8, dfBinary, 1000}, 100},
      {"alignment not a multiple of 8", {"", kq8g, coRGB, plInterleaved, 12, dfBinary, 0}, 100},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data(c.bytes, '7');
    TKQBitmap x;
    TRun run;
    ReadRaw(data, c.c, 3, 2, x, run);
    EXPECT_TRUE(run.aborting);
  }
}

}  // namespace
