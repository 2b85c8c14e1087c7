/*
 * Decodes JPEGs and checks pixels, header fields, kept markers, the ICC profile and progress
 * against djpeg's output or values worked out by hand. The fixture writes a PPM, cjpeg codes it,
 * and tests may splice in segments, patch header bytes or cut the data before handing it to
 * Decode; those that need a progress handler or other flags call KQDecodeJPEG themselves. A failed
 * decode shows in the abort flag, not as an exception. A test that wants another picture size has
 * to rewrite in.ppm before it calls CJpeg.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "codecs/jpeg/jpeg_codec.h"
#include "core/dictionary.h"
#include "core/settings.h"
#include "io/color_management.h"
#include "jpeg_test_support.h"
#include "platform/bound_library.h"
#include "platform/jpeg_library.h"
#include "platform/memory_map.h"

using namespace jpegtest;

namespace {

class JpegReader : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("cjpeg", "djpeg");
    // 97 and 61 are not multiples of 8 or 16, so the last blocks are partly filled and scaled
    // sizes must round up.
    WritePPM(dir / "in.ppm", MakePicture(97, 61));
  }
  // Codes in.ppm as it stands at the time of the call. Each call overwrites c.jpg, and only the
  // returned bytes last.
  std::vector<uint8_t> CJpeg(const std::string& args) {
    const std::string out = dir / "c.jpg";
    EXPECT_EQ(RunShell("cjpeg " + args + " " + (dir / "in.ppm") + " > " + out), 0);
    return ReadFile(out);
  }
  // With -pnm the result has one channel for grey and three for colour, as djpeg picks PGM or PPM
  // by the file.
  TRGBPicture DJpeg(const std::vector<uint8_t>& jpeg, const std::string& args) {
    WriteFile(dir / "d.jpg", jpeg);
    EXPECT_EQ(RunShell("djpeg " + args + " " + (dir / "d.jpg") + " > " + (dir / "d.pnm")), 0);
    return ReadPNM(dir / "d.pnm");
  }
  TScratch dir;
};

// Every coding variant at every scale the reader offers gives djpeg's pixels.
TEST_F(JpegReader, PixelsEqualDjpegAtEveryScale) {
  struct Case {
    const char* name;
    const char* cjpegArgs;
  } cases[] = {{"grey", "-grayscale"},          {"420", "-sample 2x2"},
               {"444", "-sample 1x1"},          {"422", "-sample 2x1"},
               {"progressive", "-progressive"}, {"restart", "-restart 1 -sample 1x1"},
               {"arithmetic", "-arithmetic"},   {"optimised", "-optimize -quality 95"}};
  struct Scale {
    TIOJPEGScale scale;
    const char* djpegArg;
    int d;
  } scales[] = {{ioJPEG_FULLSIZE, "-scale 1/1", 1},
                {ioJPEG_HALF, "-scale 1/2", 2},
                {ioJPEG_QUARTER, "-scale 1/4", 4},
                {ioJPEG_EIGHTH, "-scale 1/8", 8}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> jpeg = CJpeg(c.cjpegArgs);
    const bool grey = std::strcmp(c.name, "grey") == 0;
    for (const Scale& s : scales) {
      SCOPED_TRACE(std::string(c.name) + " " + s.djpegArg);
      const TRGBPicture want = DJpeg(jpeg, std::string("-pnm ") + s.djpegArg);
      TDecoded got = Decode(jpeg, false, s.scale);
      ASSERT_FALSE(got.aborted);
      EXPECT_EQ(got.params->JPEG_Scale_Used(), s.d);
      EXPECT_EQ(got.params->OriginalWidth(), 97);
      TRGBPicture rgb = FromBitmap(*got.bitmap);
      if (grey) {
        // Without the native switch grey comes as three equal channels.
        TRGBPicture g{rgb.w, rgb.h, 1, {}};
        // Grey is folded back to one channel, since MaxDiff returns 999 when channel counts or
        // sizes differ; a result of 0 therefore proves these equal too.
        for (size_t i = 0; i < rgb.px.size(); i += 3) {
          ASSERT_EQ(rgb.px[i], rgb.px[i + 1]);
          ASSERT_EQ(rgb.px[i], rgb.px[i + 2]);
          g.px.push_back(rgb.px[i]);
        }
        EXPECT_EQ(MaxDiff(g, want), 0);
        TDecoded native = Decode(jpeg, true, s.scale);
        EXPECT_EQ(native.bitmap->PixelFormat(), kq8g);
        EXPECT_EQ(MaxDiff(FromBitmap(*native.bitmap), want), 0);
      } else {
        EXPECT_EQ(MaxDiff(rgb, want), 0);
      }
    }
  }
}

TEST_F(JpegReader, HeaderFields) {
  std::vector<uint8_t> jpeg = CJpeg("-progressive");
  TDecoded r = Decode(jpeg, false, ioJPEG_HALF, -1, true);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.params->Width(), 97);  // Preview: the full size whatever the scale
  EXPECT_TRUE(r.params->JPEG_Progressive());
  EXPECT_EQ(r.params->JPEG_ColorSpace(), ioJPEG_YCbCr);
  EXPECT_EQ(r.params->SamplesPerPixel(), 3);
  EXPECT_TRUE(r.bitmap->IsEmpty());
  TDecoded half = Decode(jpeg, false, ioJPEG_HALF);
  // 97 / 2 = 48.5 is rounded up to 49, while OriginalWidth keeps the size in the file.
  EXPECT_EQ(half.params->Width(), 49);
  EXPECT_EQ(half.params->OriginalWidth(), 97);
}

TEST_F(JpegReader, ResolutionFromJFIFDensity) {
  std::vector<uint8_t> jpeg = CJpeg("");
  // Unit 0 gives only an aspect ratio, and its numbers pass through. Unit 1 is dots per inch. Unit
  // 2 is dots per centimetre, times 2.54 and rounded: 118 gives 299.72, so 300; 1 gives 2.54, so
  // 3; 39 gives 99.06, so 99. A dpiX of -1 marks the unknown unit.
  struct Case {
    uint8_t unit;
    uint16_t x, y;
    int dpiX, dpiY;
  } cases[] = {{0, 1, 1, 1, 1},
               {1, 72, 96, 72, 96},
               {2, 118, 118, 300, 300},
               {2, 1, 39, 3, 99},
               {3, 50, 50, -1, -1}};
  for (const Case& c : cases) {
    // In a file from cjpeg the JFIF APP0 follows SOI, which puts the unit at byte 13 and the two
    // densities, high byte first, at 14 to 17.
    jpeg[13] = c.unit;
    jpeg[14] = c.x >> 8;
    jpeg[15] = c.x & 0xFF;
    jpeg[16] = c.y >> 8;
    jpeg[17] = c.y & 0xFF;
    TDecoded r = Decode(jpeg, false, ioJPEG_FULLSIZE, -1, true);
    if (c.dpiX < 0) {
      EXPECT_EQ(r.params->DpiX(), 0) << "an unknown unit leaves the resolution";
    } else {
      EXPECT_EQ(r.params->DpiX(), c.dpiX);
      EXPECT_EQ(r.params->DpiY(), c.dpiY);
    }
  }
}

TEST_F(JpegReader, AutoScalePicksTheLargestReduction) {
  // A 2400 x 1600 header is enough: Preview stops after it.
  WritePPM(dir / "in.ppm", MakePicture(2400, 1600));
  std::vector<uint8_t> jpeg = CJpeg("-quality 10");
  // The scaled picture must still cover the wanted size in both directions. 2400 x 1600 at 1/8 is
  // exactly 300 x 200, so 8 is used; one pixel more in width rules it out and 1/4, 600 x 400, is
  // taken. No wanted size, or one wider than the picture, gives full size.
  struct Case {
    int w, h, d;
  } cases[] = {{300, 200, 8}, {301, 200, 4}, {0, 0, 1}, {2400, 1600, 1}, {2401, 10, 1}};
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    params.SetJPEG_Scale(ioJPEG_AUTOCALC);
    params.SetWidth(c.w);
    params.SetHeight(c.h);
    TKQMemStream s(jpeg.data(), jpeg.size());
    bool aborted = false;
    TProgressRec p;
    p.Aborting = &aborted;
    TKQBitmap bmp;
    KQDecodeJPEG(s, nullptr, &bmp, params, p, true, false, true, false, true, true, -1, false);
    EXPECT_EQ(params.JPEG_Scale_Used(), c.d) << c.w << "x" << c.h;
  }
}

TEST_F(JpegReader, StartIsSearchedWithin150Bytes) {
  const std::vector<uint8_t> jpeg = CJpeg("");
  // The start marker may lie at offset 149 but not at 150. Zero bytes in front can't be mistaken
  // for a marker.
  for (size_t lead : {size_t(0), size_t(100), size_t(149), size_t(150)}) {
    std::vector<uint8_t> d(lead, 0x00);
    d.insert(d.end(), jpeg.begin(), jpeg.end());
    TDecoded r = Decode(d);
    EXPECT_EQ(r.aborted, lead >= 150) << lead;
    EXPECT_EQ(r.rows, lead >= 150 ? 0 : 61);
  }
}

TEST_F(JpegReader, MarkersKeptInFileOrderWithoutTheFirstAPP0) {
  const std::vector<uint8_t> jpeg = CJpeg("");
  const std::vector<uint8_t> a = {'s', 'e', 'c', 'o', 'n', 'd'}, b = {'h', 'i'}, c(300, 7);
  const std::vector<uint8_t> d = Splice(jpeg, {SegmentBytes(0xE0, a), SegmentBytes(0xFE, b),
                                               SegmentBytes(0xE5, c), SegmentBytes(0xEF, b)});
  TDecoded r = Decode(d);
  ASSERT_FALSE(r.aborted);
  TKQMarkerList& m = r.params->JPEG_MarkerList();
  // Splice puts all four behind the JFIF APP0, so the APP0 found here is the second of the file.
  ASSERT_EQ(m.Count(), 4);
  const uint8_t codes[] = {0xE0, 0xFE, 0xE5, 0xEF};
  const std::vector<uint8_t>* payloads[] = {&a, &b, &c, &b};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.GetMarkerType(i), codes[i]);
    EXPECT_EQ(std::vector<uint8_t>(m.GetMarkerData(i), m.GetMarkerData(i) + m.GetMarkerLength(i)),
              *payloads[i]);
  }
}

// An APP2 payload as the ICC format splits a profile: 12 bytes of name with its zero, the chunk
// number counted from 1, the number of chunks, then the data.
std::vector<uint8_t> ICCChunk(int seq, int count, const std::vector<uint8_t>& part) {
  std::vector<uint8_t> p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  p.push_back(static_cast<uint8_t>(seq));
  p.push_back(static_cast<uint8_t>(count));
  p.insert(p.end(), part.begin(), part.end());
  return SegmentBytes(0xE2, p);
}

TEST_F(JpegReader, ICCChunksJoinedBySequenceNumber) {
  const std::vector<uint8_t> jpeg = CJpeg("");
  const std::vector<uint8_t> p1(100, 1), p2(50, 2), p3(10, 3);
  std::vector<uint8_t> want = p1;
  want.insert(want.end(), p2.begin(), p2.end());
  want.insert(want.end(), p3.begin(), p3.end());
  // Parts of 100, 50 and 10 bytes with different fill show a wrong order or length. In the
  // duplicate case chunk 1 arrives first as p3 and then as p1; the later one wins, giving 160
  // bytes, not 170. The short header has 13 bytes, one less than name, number and count take up.
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> segments;
    std::vector<uint8_t> profile;
  } cases[] = {
      {"out of order", {ICCChunk(3, 3, p3), ICCChunk(1, 3, p1), ICCChunk(2, 3, p2)}, want},
      {"duplicate replaces",
       {ICCChunk(1, 3, p3), ICCChunk(1, 3, p1), ICCChunk(2, 3, p2), ICCChunk(3, 3, p3)},
       want},
      // Number 0 has no place; a header cut short is no chunk.
      {"number 0 ignored",
       {ICCChunk(0, 2, p3), ICCChunk(1, 2, p1), ICCChunk(2, 2, p2)},
       [&] {
         auto v = p1;
         v.insert(v.end(), p2.begin(), p2.end());
         return v;
       }()},
      {"short header",
       {SegmentBytes(0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1})},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDecoded r = Decode(Splice(jpeg, c.segments));
    EXPECT_FALSE(r.aborted);
    if (c.profile.empty())
      EXPECT_FALSE(r.params->HasInputICCProfile() && !r.params->InputICCProfile().Raw().empty());
    else
      EXPECT_EQ(r.params->InputICCProfile().Raw(), c.profile);
  }
}

TEST_F(JpegReader, MaxRowsAndProgress) {
  WritePPM(dir / "in.ppm", MakePicture(8, 40));
  const std::vector<uint8_t> jpeg = CJpeg("");
  // Stopping at a row limit within the picture is a success. Asking for 48 of 40 rows, as below,
  // delivers the 40 and sets the abort flag.
  TDecoded a = Decode(jpeg, false, ioJPEG_FULLSIZE, 16);
  EXPECT_EQ(a.rows, 16);
  EXPECT_FALSE(a.aborted);
  TDecoded b = Decode(jpeg, false, ioJPEG_FULLSIZE, 48);
  EXPECT_EQ(b.rows, 40);
  EXPECT_TRUE(b.aborted);

  WritePPM(dir / "in.ppm", MakePicture(4, 1000));
  const std::vector<uint8_t> tall = CJpeg("");
  std::vector<int> seen;
  TIOParamsVals params(nullptr);
  TKQBitmap bmp;
  bool aborted = false;
  TProgressRec p;
  p.Aborting = &aborted;
  p.fOnProgress = [&](TObject*, int per) { seen.push_back(per); };
  TKQMemStream s(tall.data(), tall.size());
  KQDecodeJPEG(s, nullptr, &bmp, params, p, false, false, true, false, true, true, -1, false);
  // 1000 rows, yet 101 reports: each percentage from 0 to 100 comes once and in order.
  ASSERT_EQ(seen.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[i], i);
}

// The rows a decode does not deliver, and the padding after each row, read
// as zero also when the bitmap's memory held a picture of the same size
// just before (its block is kept and reused: the reader writes every row it
// delivers, not the rest).
TEST_F(JpegReader, RowsNotDeliveredAreBlackInReusedMemory) {
  struct Case {
    const char* name;
    bool native;
    const char* cjpegArgs;
  } cases[] = {{"colour", false, ""}, {"grey, native", true, "-grayscale"}};
  // Rows of 3003 and 1001 bytes: both padded to a multiple of four.
  WritePPM(dir / "in.ppm", MakePicture(1001, 900, 7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> jpeg = CJpeg(c.cjpegArgs);
    {
      // whole is freed at the end of this block, which gives back its dirtied memory for the next
      // decode to pick up.
      TDecoded whole = Decode(jpeg, c.native);
      ASSERT_FALSE(whole.aborted);
      // Non-zero padding, as a picture written whole by someone may leave it.
      for (int32_t y = 0; y < whole.bitmap->Height(); ++y)
        std::memset(whole.bitmap->Scanline(y), 0xA5, size_t(whole.bitmap->RowLen()));
    }
    // Without a kept block the decode would get other memory, and the zeros found below would
    // prove nothing.
    ASSERT_GT(KQKeptMemoryBytes(), 0u) << "the freed picture's block was not kept";
    TDecoded cut = Decode(jpeg, c.native, ioJPEG_FULLSIZE, 16);
    ASSERT_EQ(cut.rows, 16);
    const TKQBitmap& b = *cut.bitmap;
    // Picture bytes of a row: 3003 of 3004 in colour, 1001 of 1004 in grey. In delivered rows only
    // the bytes behind them must be zero; from row 16 on, the whole row.
    const size_t used = size_t(b.Width()) * (c.native ? 1 : 3);
    for (int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(const_cast<TKQBitmap&>(b).Scanline(y));
      const size_t from = y < 16 ? used : 0;
      for (size_t i = from; i < size_t(b.RowLen()); ++i)
        ASSERT_EQ(row[i], 0) << "row " << y << " byte " << i;
    }
    // A progress handler that raises part way: the rows not reached are
    // black too, whether or not the raise leaves the decoder.
    {
      // cut still holds its block, so a second one is filled and freed for raised.
      TDecoded whole = Decode(jpeg, c.native);
      ASSERT_FALSE(whole.aborted);
      for (int32_t y = 0; y < whole.bitmap->Height(); ++y)
        std::memset(whole.bitmap->Scanline(y), 0xA5, size_t(whole.bitmap->RowLen()));
    }
    ASSERT_GT(KQKeptMemoryBytes(), 0u);
    TKQBitmap raised;
    TIOParamsVals params(nullptr);
    bool aborted = false;
    int calls = 0;
    TProgressRec p;
    p.Aborting = &aborted;
    p.fOnProgress = [&calls](TObject*, int) {
      // Raising at the second report stops the work after it has begun and well before its end.
      if (++calls == 2) throw std::runtime_error("stopped by the handler");
    };
    TKQMemStream s(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    try {
      KQDecodeJPEG(s, nullptr, &raised, params, p, false, false, true, false, true, true, -1,
                   c.native);
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(calls, 2);
    ASSERT_EQ(raised.Height(), 900);
    // The last row is checked because rows before the raise may hold picture data.
    const auto* last = static_cast<const uint8_t*>(raised.Scanline(raised.Height() - 1));
    for (size_t i = 0; i < size_t(raised.RowLen()); ++i) ASSERT_EQ(last[i], 0) << "byte " << i;
  }
}

TEST_F(JpegReader, RawColorKeepsFileOrder) {
  // -rgb stores the samples without conversion to YCbCr, so the raw decode below can be compared
  // with red, green and blue directly.
  const std::vector<uint8_t> rgb = CJpeg("-rgb -sample 1x1");
  const TRGBPicture want = DJpeg(rgb, "-pnm");
  TDecoded normal = Decode(rgb);
  EXPECT_EQ(normal.params->JPEG_ColorSpace(), ioJPEG_RGB);
  EXPECT_EQ(MaxDiff(FromBitmap(*normal.bitmap), want), 0);
  TIOParamsVals params(nullptr);
  TKQBitmap bmp;
  bool aborted = false;
  TProgressRec p;
  p.Aborting = &aborted;
  TKQMemStream s(rgb.data(), rgb.size());
  KQDecodeJPEG(s, nullptr, &bmp, params, p, false, true, true, false, true, true, -1, false);
  // Red first in memory: the bitmap's reading of it swaps red and blue.
  const auto* row = static_cast<const uint8_t*>(bmp.Scanline(3));
  for (int x = 0; x < want.w; ++x) EXPECT_EQ(row[x * 3], want.At(x, 3, 0));
}

TEST_F(JpegReader, TruncatedFileGivesWarningsAndTheRowsSoFar) {
  const std::vector<uint8_t> jpeg = CJpeg("-sample 1x1");
  const size_t sos = SOSOffset(jpeg);
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + sos + (jpeg.size() - sos) / 2);
  TDecoded r = Decode(cut);
  EXPECT_FALSE(r.aborted) << "data ending inside the scan is a warning, not a failure";
  // All 61 rows arrive because libjpeg acts as if the image ended there and fills in what is
  // missing.
  EXPECT_EQ(r.rows, 61);
  EXPECT_GT(r.params->JPEG_WarningTot(), 0);
  // The top rows are the image's own.
  const TRGBPicture want = DJpeg(jpeg, "-pnm");
  const TRGBPicture got = FromBitmap(*r.bitmap);
  // With 1x1 sampling no chroma from lower rows enters the top row. Green is at index 1 in either
  // colour order.
  for (int x = 0; x < want.w; ++x) EXPECT_EQ(got.At(x, 0, 1), want.At(x, 0, 1));
}

// Every cut and a fixed set of mutations end in the abort flag or a decoded
// image, never in a crash, a leak or an unbounded allocation (ASan watches).
TEST_F(JpegReader, DamagedFilesFailCleanly) {
  for (const char* args : {"", "-progressive", "-arithmetic", "-grayscale -restart 1"}) {
    const std::vector<uint8_t> jpeg = CJpeg(args);
    for (size_t cut :
         {size_t(0), size_t(1), size_t(2), size_t(3), size_t(10), size_t(20), size_t(100),
          size_t(200), SOSOffset(jpeg), SOSOffset(jpeg) + 5, jpeg.size() - 2, jpeg.size() - 1}) {
      std::vector<uint8_t> d(jpeg.begin(), jpeg.begin() + std::min(cut, jpeg.size()));
      TDecoded r = Decode(d);
      // Fewer than 4 bytes can't hold a segment, so they must fail; for longer cuts either outcome
      // is accepted, but success has to deliver all 61 rows.
      if (cut < 4) {
        EXPECT_TRUE(r.aborted) << cut;
      }
      if (!r.aborted) {
        EXPECT_EQ(r.rows, 61);
      }
    }
    // The seed is reset for each coding, so the damage repeats from run to run. A round overwrites
    // 1 to 6 bytes: s >> 8 chooses the place and the top byte the value.
    uint32_t s = 12345;
    for (int round = 0; round < 60; ++round) {
      std::vector<uint8_t> d = jpeg;
      for (int k = 0; k < 1 + round % 6; ++k) {
        s = s * 1103515245u + 12345u;
        d[(s >> 8) % d.size()] = static_cast<uint8_t>(s >> 24);
      }
      TDecoded r = Decode(d);
      if (!r.aborted) {
        // Only a row count above zero is asked, as damage to the header can change the height.
        EXPECT_GT(r.rows, 0);
      }
    }
  }
}

TEST_F(JpegReader, HugeDeclaredSizeIsRefusedBeforeAllocating) {
  std::vector<uint8_t> jpeg = CJpeg("-sample 1x1");
  // Frame header: FF C0, length, precision, height, width.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // Height and width both become 0xFFF0 = 65520; at three bytes a pixel that is about 12.9 GB.
      jpeg[i + 5] = 0xFF, jpeg[i + 6] = 0xF0, jpeg[i + 7] = 0xFF, jpeg[i + 8] = 0xF0;
      break;
    }
  TDecoded r = Decode(jpeg);
  EXPECT_TRUE(r.aborted);
  EXPECT_TRUE(r.bitmap->IsEmpty());
}

TEST_F(JpegReader, XMPGoesToTheDictionary) {
  const std::string packet = "<x:xmpmeta><rdf:Description title=\"Lake\"/></x:xmpmeta>";
  std::vector<uint8_t> payload(std::begin("http://ns.adobe.com/xap/1.0/"),
                               std::end("http://ns.adobe.com/xap/1.0/"));
  payload.insert(payload.end(), packet.begin(), packet.end());
  TDecoded r = Decode(Splice(CJpeg(""), {SegmentBytes(0xE1, payload)}));
  EXPECT_EQ(r.params->XMP_Info(), packet);
  EXPECT_EQ(r.params->Dict().GetString("title", true), "Lake");
}

// The JPEG library is bound when a JPEG is first coded: without it a load and
// a save fail with the abort flag and say which library is missing, and
// work again once it is there.
TEST_F(JpegReader, WithoutTheLibraryLoadsAndSavesFailAndSayWhy) {
  const std::vector<uint8_t> jpeg = CJpeg("-quality 90");
  TKQBitmap b;
  b.Allocate(8, 8, kq24RGB);
  TIOParamsVals params(nullptr);
  const auto namesTheLibrary = [] {
    return KQServiceError().find("libjpeg.so.62") != std::string::npos;
  };
  // The destructor makes the library available again even when an exception or an early return
  // leaves the scope, so later tests are not affected.
  struct Missing {
    Missing() { kqlibjpeg::Jpeg().SetMissing(true); }
    ~Missing() { kqlibjpeg::Jpeg().SetMissing(false); }
  };
  {
    Missing missing;
    KQClearServiceError();
    const TDecoded d = Decode(jpeg);
    EXPECT_TRUE(d.aborted);
    EXPECT_EQ(d.bitmap->Width(), 0);
    EXPECT_TRUE(namesTheLibrary()) << KQServiceError();
    // Cleared again so that the text found below comes from the save, not from the load.
    KQClearServiceError();
    bool aborted = false;
    EXPECT_TRUE(Encode(b, params, &aborted).empty());
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(namesTheLibrary()) << KQServiceError();
  }
  const TDecoded d = Decode(jpeg);
  EXPECT_FALSE(d.aborted);
  EXPECT_EQ(d.bitmap->Width(), 97);
  // Starts as true, so a false afterwards was written by Encode.
  bool aborted = true;
  EXPECT_FALSE(Encode(b, params, &aborted).empty());
  EXPECT_FALSE(aborted);
}

}  // namespace
