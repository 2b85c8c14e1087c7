// DICOM pixel data: lossless JPEG made by dcmcjpeg (predictors 1-7, point
// transform, empty offset tables, fragments) decodes to exactly dcmdjpeg's
// samples; native layouts made by dump2dcm (packed 12-bit, MONOCHROME1,
// palette, signed, windows, frames) give the range transform of what
// dcmdump +W exports; our writer's files of every syntax read back to the
// source; damaged pixel data ends in the abort flag.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/dicom/lossless_jpeg.h"
#include "codecs/dicom_test_support.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/defs.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

class DicomPixelsTest : public testing::Test {
 protected:
  void SetUp() override { KQSetDicomDictionary(KQFindDICOMDictionaryEntry); }
};

struct TDecoded {
  TKQBitmap bitmap;
  TIOParamsVals params{nullptr};
  bool aborting = false;
};

void Decode(const std::vector<uint8_t>& bytes, TDecoded& d, int32_t index = 0,
            TKQDicomRange range = kqdrSetBlackWhite) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.Seek(0, soBeginning);
  d.params.SetImageIndex(index);
  d.params.SetDICOM_Range(range);
  TProgressRec progress;
  progress.Aborting = &d.aborting;
  KQDecodeDICOM(s, d.params, &d.bitmap, progress, false);
}

// What dcmdump +W exports from a native file, as samples of Bits (8 or 16),
// frame Frame of Count samples, colour planes interleaved.
std::vector<uint16_t> Exported(const std::string& file, const std::string& dir, int bits,
                               size_t frame, size_t count, bool planar) {
  const std::vector<uint8_t> raw = ExportPixelData(file, dir);
  std::vector<uint16_t> all;
  for (size_t i = 0; i + (bits > 8) < raw.size(); i += bits > 8 ? 2 : 1)
    all.push_back(bits > 8 ? KQGetLE16(&raw[i]) : raw[i]);
  if (all.size() < (frame + 1) * count) return {};
  std::vector<uint16_t> f(all.begin() + frame * count, all.begin() + (frame + 1) * count);
  if (planar) {
    std::vector<uint16_t> inter(f.size());
    const size_t n = f.size() / 3;
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < 3; ++c) inter[3 * i + c] = f[c * n + i];
    f = inter;
  }
  return f;
}

int32_t Planar(const std::string& file) {
  return DescribeDicom(ReadFileBytes(file)).Planar;
}

// ------------------------------------------------------------ lossless JPEG

struct TLosslessCase {
  const char* name;
  TKQPixelFormat pf;
  const char* options;  // dcmcjpeg's, or a whole compressing command
  int frames;
  const char* back = "dcmdjpeg";  // the peer that decompresses it
};

const TLosslessCase kLosslessCases[] = {
    {"gray8_sv1", kq8g, "+e1", 1},
    {"gray16_sv1", kq16g, "+e1", 1},
    {"rgb_sv1", kq24RGB, "+e1", 1},
    {"gray16_sv2", kq16g, "+el +sv 2", 1},
    {"gray16_sv3", kq16g, "+el +sv 3", 1},
    {"gray16_sv4", kq16g, "+el +sv 4", 1},
    {"gray16_sv5", kq16g, "+el +sv 5", 1},
    {"gray16_sv6", kq16g, "+el +sv 6", 1},
    {"gray16_sv7", kq16g, "+el +sv 7", 1},
    {"rgb_sv7", kq24RGB, "+el +sv 7", 1},
    {"gray8_sv4_pt2", kq8g, "+el +sv 4 +pt 2", 1},
    {"gray16_pt3", kq16g, "+el +sv 1 +pt 3", 1},
    {"gray16_frames_no_table", kq16g, "+e1 -ot", 3},
    {"gray16_frames_table", kq16g, "+e1", 3},
    {"gray16_fragments", kq16g, "+e1 +fs 1", 1},
    // The other codings through their peers.
    {"gray8_baseline", kq8g, "+eb +q 95", 1},
    {"gray16_j2k_lossless", kq16g, "gdcmconv -K", 1, "gdcmconv -w"},
    {"rgb_j2k_lossless", kq24RGB, "gdcmconv -K", 1, "gdcmconv -w"},
};

class DicomLosslessTest : public DicomPixelsTest,
                          public testing::WithParamInterface<TLosslessCase> {};

TEST_P(DicomLosslessTest, DecodesToDcmdjpegSamples) {
  KQ_REQUIRE_PEERS("dcmcjpeg", "dcmdjpeg", "dcmdump", "gdcmconv");
  const TLosslessCase& c = GetParam();
  TPaintedFrames painted(c.frames, 61, 37, c.pf, 3);
  const std::vector<TKQBitmap*>& frames = painted.frames;
  TIOParamsVals params(nullptr);
  SetShape(params, *frames[0]);
  TMemoryStream s;
  WriteFrames(s, params, frames);
  TScratchDir dir("kqdicomp");
  WriteFileBytes(dir / "native.dcm", Bytes(s));
  const std::string tool = c.options[0] == '+' ? std::string("dcmcjpeg ") + c.options : c.options;
  ASSERT_TRUE(RunTool(tool + " " + (dir / "native.dcm") + " " + (dir / "lossless.dcm")));
  ASSERT_TRUE(
      RunTool(std::string(c.back) + " " + (dir / "lossless.dcm") + " " + (dir / "back.dcm")));
  const std::vector<uint8_t> file = ReadFileBytes(dir / "lossless.dcm");
  const int bits = c.pf == kq16g ? 16 : 8;
  const size_t count = size_t(61) * 37 * (c.pf == kq24RGB ? 3 : 1);
  for (int k = 0; k < c.frames; ++k) {
    TDecoded d;
    Decode(file, d, k);
    ASSERT_FALSE(d.aborting) << k;
    ASSERT_EQ(d.bitmap.PixelFormat(), c.pf);
    const auto theirs = Exported(dir / "back.dcm", dir.Dir(), bits, size_t(k), count,
                                 Planar(dir / "back.dcm") == 1);
    ASSERT_EQ(DicomSamples(d.bitmap), theirs) << "frame " << k;
  }
  // Past the last frame: the last frame, and the index clamped.
  TDecoded last;
  Decode(file, last, c.frames + 4);
  EXPECT_FALSE(last.aborting);
  EXPECT_EQ(last.params.ImageIndex(), c.frames - 1);
}

INSTANTIATE_TEST_SUITE_P(Files, DicomLosslessTest, testing::ValuesIn(kLosslessCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A frame header by hand: 2 x 2 16-bit samples, predictor 1, one table
// whose only code (length 1, "0") is category 16: every difference 32768.
std::vector<uint8_t> CategorySixteen(uint8_t frameMarker) {
  std::vector<uint8_t> j = {0xFF, 0xD8};
  j.insert(j.end(), {0xFF, frameMarker, 0, 11, 16, 0, 2, 0, 2, 1, 1, 0x11, 0});
  j.insert(j.end(), {0xFF, 0xC4, 0, 20, 0x00, 1});
  j.insert(j.end(), 15, 0);
  j.push_back(16);
  j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, 0});
  j.insert(j.end(), {0x00, 0xFF, 0xD9});
  return j;
}

TEST(LosslessJpeg, EdgeCases) {
  const std::vector<uint8_t> j = CategorySixteen(0xC3);
  std::vector<uint16_t> out(4, 7);
  ASSERT_TRUE(
      KQDecodeLosslessJPEG(j.data(), int64_t(j.size()), out.data(), nullptr, 4, {}, nullptr));
  // 32768 + 32768 wraps to 0 at the first sample; then Ra + 32768.
  EXPECT_EQ(out, (std::vector<uint16_t>{0, 32768, 32768, 0}));
  // Too little room, the wrong output, a baseline frame, 31 bytes.
  EXPECT_FALSE(
      KQDecodeLosslessJPEG(j.data(), int64_t(j.size()), out.data(), nullptr, 3, {}, nullptr));
  std::vector<uint8_t> out8(4);
  EXPECT_FALSE(
      KQDecodeLosslessJPEG(j.data(), int64_t(j.size()), nullptr, out8.data(), 4, {}, nullptr));
  const std::vector<uint8_t> baseline = CategorySixteen(0xC0);
  std::fill(out.begin(), out.end(), 7);
  EXPECT_TRUE(KQDecodeLosslessJPEG(baseline.data(), int64_t(baseline.size()), out.data(), nullptr,
                                   4, {}, nullptr));
  EXPECT_EQ(out[0], 7);
  EXPECT_FALSE(KQDecodeLosslessJPEG(j.data(), 31, out.data(), nullptr, 4, {}, nullptr));
  // A byte other than FF where a marker is due.
  std::vector<uint8_t> bad = j;
  bad[2] = 0x12;
  EXPECT_FALSE(
      KQDecodeLosslessJPEG(bad.data(), int64_t(bad.size()), out.data(), nullptr, 4, {}, nullptr));
}

// 12-bit extended JPEG (dcmcjpeg +ee) decodes to dcmdjpeg's samples.
TEST_F(DicomPixelsTest, TwelveBitJpegAsDcmdjpeg) {
  KQ_REQUIRE_PEERS("dump2dcm", "dcmcjpeg", "dcmdjpeg", "dcmdump");
  std::string dump = R"((0008,0016) UI =SecondaryCaptureImageStorage
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 16
(0028,0011) US 24
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW )";
  char word[8];
  for (int i = 0; i < 16 * 24; ++i) {
    std::snprintf(word, sizeof word, "%s%04x", i ? "\\" : "", ((i * 37) ^ (i / 24 * 91)) & 0xFFF);
    dump += word;
  }
  dump += "\n";
  TScratchDir dir("kqdicomp");
  WriteFileBytes(dir / "a.dump", std::vector<uint8_t>(dump.begin(), dump.end()));
  ASSERT_TRUE(RunTool("dump2dcm -q " + (dir / "a.dump") + " " + (dir / "a.dcm")));
  ASSERT_TRUE(RunTool("dcmcjpeg +ee +q 95 " + (dir / "a.dcm") + " " + (dir / "j.dcm")));
  ASSERT_TRUE(RunTool("dcmdjpeg " + (dir / "j.dcm") + " " + (dir / "b.dcm")));
  TDecoded d;
  Decode(ReadFileBytes(dir / "j.dcm"), d);
  ASSERT_FALSE(d.aborting);
  ASSERT_EQ(d.bitmap.PixelFormat(), kq16g);
  EXPECT_EQ(DicomSamples(d.bitmap), Exported(dir / "b.dcm", dir.Dir(), 16, 0, 16 * 24, false));
}

// ------------------------------------------------------------ native layouts

struct TNativeCase {
  const char* name;
  int spp;
  const char* photometric;
  int frames, bitsAllocated, bitsStored, pixelRepresentation;
  const char* extra;   // more elements of the image group (window, rescale)
  const char* pixels;  // the Pixel Data element
  TKQDicomRange range;
  int frame;
};

// A dump of 2 rows of 3 columns with the case's image group.
std::string NativeDump(const TNativeCase& c) {
  char head[512];
  std::snprintf(head, sizeof head,
                "(0008,0016) UI =SecondaryCaptureImageStorage\n(0028,0002) US %d\n"
                "(0028,0004) CS [%s]\n%s(0028,0010) US 2\n(0028,0011) US 3\n"
                "(0028,0100) US %d\n(0028,0101) US %d\n(0028,0103) US %d\n",
                c.spp, c.photometric,
                c.frames > 1 ? (c.spp == 3 ? "(0028,0006) US 1\n(0028,0008) IS [2]\n"
                                           : "(0028,0008) IS [2]\n")
                             : (c.spp == 3 ? "(0028,0006) US 1\n" : ""),
                c.bitsAllocated, c.bitsStored, c.pixelRepresentation);
  return std::string(head) + c.extra + c.pixels + "\n";
}

const TNativeCase kNativeCases[] = {
    {"mono2_8", 1, "MONOCHROME2", 1, 8, 8, 0, "", R"((7fe0,0010) OB 00\10\20\30\f0\ff)",
     kqdrSetBlackWhite, 0},
    {"mono1_8", 1, "MONOCHROME1", 1, 8, 8, 0, "", R"((7fe0,0010) OB 00\10\20\30\f0\ff)",
     kqdrSetBlackWhite, 0},
    {"signed16_rescale", 1, "MONOCHROME2", 1, 16, 12, 1,
     "(0028,1052) DS [-100]\n(0028,1053) DS [2]\n",
     R"((7fe0,0010) OW fc00\ffff\0000\0001\03ff\0100)", kqdrSetBlackWhite, 0},
    // Signed 12-bit words whose upper bits were left zero.
    {"signed12_unextended", 1, "MONOCHROME2", 1, 16, 12, 1, "",
     R"((7fe0,0010) OW 0ffb\0005\0800\07ff\0000\0fff)", kqdrAdjust, 0},
    {"window_adjust16", 1, "MONOCHROME2", 1, 16, 16, 0,
     "(0028,1050) DS [300]\n(0028,1051) DS [400]\n(0028,1052) DS [-50]\n",
     R"((7fe0,0010) OW 0000\0064\00c8\012c\01f4\0320)", kqdrAdjust, 0},
    {"negative_adjust16", 1, "MONOCHROME1", 1, 16, 16, 1, "",
     R"((7fe0,0010) OW ff00\fff0\0000\0010\0100\0200)", kqdrAdjust, 0},
    {"frames8_second", 1, "MONOCHROME2", 2, 8, 8, 0, "",
     R"((7fe0,0010) OB 00\01\02\03\04\05\10\20\30\40\50\60)", kqdrSetBlackWhite, 1},
    {"planar_rgb", 3, "RGB", 1, 8, 8, 0, "",
     R"((7fe0,0010) OB 01\02\03\04\05\06\11\12\13\14\15\16\21\22\23\24\25\26)", kqdrSetBlackWhite,
     0},
};

// The range transform worked by hand for the cases above, from the stored
// samples (as dcmdump +W exports them).
std::vector<uint16_t> Transform(const TNativeCase& c, const std::vector<uint16_t>& s) {
  const std::string name = c.name;
  std::vector<uint16_t> out;
  if (name == "mono1_8") {
    for (uint16_t v : s) out.push_back(uint16_t(255 - v));
  } else if (name == "signed16_rescale") {
    // a = 2^11; signed s -> a + s, times the slope 2.
    for (uint16_t v : s) out.push_back(uint16_t((2048 + int16_t(v)) * 2));
  } else if (name == "signed12_unextended") {
    // The 12-bit values extended from bit 11, then stretched between their
    // lowest and highest level (no window).
    std::vector<double> l;
    for (uint16_t v : s) l.push_back(int16_t(uint16_t(v << 4)) >> 4);
    const double mn = *std::min_element(l.begin(), l.end()),
                 mx = *std::max_element(l.begin(), l.end());
    for (double v : l) out.push_back(uint16_t(std::trunc((v - mn) / (mx - mn) * 65535)));
  } else if (name == "window_adjust16") {
    // g = s - 50; window lo = trunc(299.5 - 199.5) = 100, hi = 499;
    // levels then stretched to 0..65535 between their min and max.
    std::vector<double> l;
    for (uint16_t v : s) {
      const double g = double(v) - 50;
      l.push_back(g <= 100 ? 0 : g >= 499 ? 65535 : std::trunc(((g - 299.5) / 399 + 0.5) * 65535));
    }
    const double mn = *std::min_element(l.begin(), l.end()),
                 mx = *std::max_element(l.begin(), l.end());
    for (double v : l) out.push_back(uint16_t(std::trunc((v - mn) / (mx - mn) * 65535)));
  } else if (name == "negative_adjust16") {
    // No window: F = 256, levels s + 256, stretched; MONOCHROME1 inverts.
    std::vector<double> l;
    for (uint16_t v : s) l.push_back(double(int16_t(v)) + 256);
    const double mn = *std::min_element(l.begin(), l.end()),
                 mx = *std::max_element(l.begin(), l.end());
    for (double v : l) out.push_back(uint16_t(~uint16_t(std::trunc((v - mn) / (mx - mn) * 65535))));
  } else {
    out = s;
  }
  return out;
}

class DicomNativeTest : public DicomPixelsTest, public testing::WithParamInterface<TNativeCase> {};

TEST_P(DicomNativeTest, RangeOfTheExportedSamples) {
  KQ_REQUIRE_PEERS("dump2dcm", "dcmdump");
  const TNativeCase& c = GetParam();
  TScratchDir dir("kqdicomp");
  const std::string dump = NativeDump(c);
  WriteFileBytes(dir / "a.dump", std::vector<uint8_t>(dump.begin(), dump.end()));
  ASSERT_TRUE(RunTool("dump2dcm -q " + (dir / "a.dump") + " " + (dir / "a.dcm")));
  TDecoded d;
  Decode(ReadFileBytes(dir / "a.dcm"), d, c.frame, c.range);
  ASSERT_FALSE(d.aborting);
  const bool rgb = std::string(c.name) == "planar_rgb";
  const bool wide = d.bitmap.PixelFormat() == kq16g;
  const size_t count = rgb ? 18 : 6;
  const auto stored =
      Exported(dir / "a.dcm", dir.Dir(), wide ? 16 : 8, size_t(c.frame), count, rgb);
  ASSERT_EQ(stored.size(), count);
  EXPECT_EQ(DicomSamples(d.bitmap), Transform(c, stored));
}

INSTANTIATE_TEST_SUITE_P(Dumps, DicomNativeTest, testing::ValuesIn(kNativeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Packed 12-bit samples and palette colour by hand (dcmdump exports them
// packed and as indexes).
TEST_F(DicomPixelsTest, Packed12AndPalette) {
  KQ_REQUIRE_PEERS("dump2dcm");
  TScratchDir dir("kqdicomp");
  const std::string packed = R"((0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 2
(0028,0011) US 3
(0028,0100) US 12
(0028,0101) US 12
(0028,0103) US 0
(7fe0,0010) OB 01\23\45\67\89\ab\cd\ef\01\23\45\67
)";
  WriteFileBytes(dir / "a.dump", std::vector<uint8_t>(packed.begin(), packed.end()));
  ASSERT_TRUE(RunTool("dump2dcm -q " + (dir / "a.dump") + " " + (dir / "a.dcm")));
  TDecoded d;
  Decode(ReadFileBytes(dir / "a.dcm"), d);
  ASSERT_FALSE(d.aborting);
  // b0 + 256 (b1 & 15), (b1 >> 4) + 16 b2: the cells run on from row to
  // row (dcmj2pnm reads 769 1106 2407 2744 4045 30).
  EXPECT_EQ(DicomSamples(d.bitmap),
            (std::vector<uint16_t>{0x301, 0x452, 0x967, 0xab8, 0xfcd, 0x01e}));
  const std::string palette = R"((0028,0002) US 1
(0028,0004) CS [PALETTE COLOR]
(0028,0010) US 1
(0028,0011) US 2
(0028,0100) US 8
(0028,0101) US 8
(0028,0103) US 0
(0028,1201) OW 0000\ffff
(0028,1202) OW ffff\8080
(0028,1203) OW 0101\0000
(7fe0,0010) OB 01\00
)";
  WriteFileBytes(dir / "b.dump", std::vector<uint8_t>(palette.begin(), palette.end()));
  ASSERT_TRUE(RunTool("dump2dcm -q " + (dir / "b.dump") + " " + (dir / "b.dcm")));
  TDecoded p;
  Decode(ReadFileBytes(dir / "b.dcm"), p);
  ASSERT_FALSE(p.aborting);
  ASSERT_EQ(p.bitmap.PixelFormat(), kq24RGB);
  EXPECT_EQ(DicomSamples(p.bitmap), (std::vector<uint16_t>{255, 128, 0, 0, 255, 1}));
  // Tables that start at index 2 and hold 8-bit entries one a byte: indexes
  // below take the first entry, indexes past the table the last; the bits
  // above the 4 stored ones are not part of the index.
  const std::string described = R"((0028,0002) US 1
(0028,0004) CS [PALETTE COLOR]
(0028,0010) US 1
(0028,0011) US 5
(0028,0100) US 8
(0028,0101) US 4
(0028,0103) US 0
(0028,1101) US 2\2\8
(0028,1102) US 2\2\8
(0028,1103) US 2\2\8
(0028,1201) OB 10\20
(0028,1202) OB 30\40
(0028,1203) OB 50\60
(7fe0,0010) OB 00\02\03\f3\09\00
)";
  WriteFileBytes(dir / "c.dump", std::vector<uint8_t>(described.begin(), described.end()));
  ASSERT_TRUE(RunTool("dump2dcm -q " + (dir / "c.dump") + " " + (dir / "c.dcm")));
  TDecoded q;
  Decode(ReadFileBytes(dir / "c.dcm"), q);
  ASSERT_FALSE(q.aborting);
  ASSERT_EQ(q.bitmap.PixelFormat(), kq24RGB);
  EXPECT_EQ(DicomSamples(q.bitmap),
            (std::vector<uint16_t>{0x10, 0x30, 0x50, 0x10, 0x30, 0x50, 0x20, 0x40, 0x60, 0x20, 0x40,
                                   0x60, 0x20, 0x40, 0x60}));
}

// Stored bits under the top of their word (High Bit 15 of 12 stored) are
// moved down to their value, as dcmj2pnm reads them: kqdrSetBlackWhite then
// gives what it shows with an identity presentation.
TEST_F(DicomPixelsTest, StoredBitsBelowTheHighBit) {
  KQ_REQUIRE_PEERS("dump2dcm", "dcmj2pnm");
  TScratchDir dir("kqdicomp");
  const std::string dump = R"((0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7777.9]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 2
(0028,0011) US 3
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 15
(0028,0103) US 1
(7fe0,0010) OW 8000\7ff0\0010\fff0\1230\edc0
)";
  WriteFileBytes(dir / "a.dump", std::vector<uint8_t>(dump.begin(), dump.end()));
  ASSERT_TRUE(RunTool("dump2dcm -q " + (dir / "a.dump") + " " + (dir / "a.dcm") +
                      " && dcmj2pnm +Pid +opn 12 " + (dir / "a.dcm") + " " + (dir / "a.pgm")));
  TPnm pgm;
  ASSERT_TRUE(ParsePNM(ReadFileBytes(dir / "a.pgm"), pgm));
  TDecoded d;
  Decode(ReadFileBytes(dir / "a.dcm"), d, 0, kqdrSetBlackWhite);
  ASSERT_FALSE(d.aborting);
  ASSERT_EQ(d.bitmap.PixelFormat(), kq16g);
  EXPECT_EQ(DicomSamples(d.bitmap), pgm.Samples);
}

// ------------------------------------------------------------ our files back

struct TBackCase {
  TKQPixelFormat pf;
  const char* syntax;
  int tolerance;
};

TEST_F(DicomPixelsTest, OurFilesDecodeToTheSource) {
  const TBackCase cases[] = {
      {kq1g, "1.2.840.10008.1.2.1", 0},       {kq1g, "1.2.840.10008.1.2.2", 0},
      {kq8g, "1.2.840.10008.1.2.1", 0},       {kq16g, "1.2.840.10008.1.2.2", 0},
      {kq24RGB, "1.2.840.10008.1.2.1", 0},    {kq1g, "1.2.840.10008.1.2.5", 0},
      {kq8g, "1.2.840.10008.1.2.5", 0},       {kq16g, "1.2.840.10008.1.2.5", 0},
      {kq24RGB, "1.2.840.10008.1.2.5", 0},    {kq8g, "1.2.840.10008.1.2.4.50", 3},
      {kq24RGB, "1.2.840.10008.1.2.4.50", 8}, {kq8g, "1.2.840.10008.1.2.4.91", 0},
      {kq16g, "1.2.840.10008.1.2.4.91", 0},   {kq24RGB, "1.2.840.10008.1.2.4.91", 0},
  };
  for (const TBackCase& c : cases) {
    SCOPED_TRACE(std::string(c.syntax) + " format " + std::to_string(c.pf));
    TKQBitmap a, b;
    Paint(a, 19, 11, c.pf, 1);
    Paint(b, 19, 11, c.pf, 2);
    TIOParamsVals params(nullptr);
    SetShape(params, a);
    params.SetDICOM_JPEGQuality(95);
    params.SetDICOM_J2000Rate(1);
    params.DICOM_Tags().SetTagString(0x0002, 0x0010, c.syntax, true);
    TMemoryStream s;
    WriteFrames(s, params, {&a, &b});
    for (int k = 0; k < 2; ++k) {
      TDecoded d;
      Decode(Bytes(s), d, k);
      ASSERT_FALSE(d.aborting);
      TKQBitmap& src = k ? b : a;
      // Run-length coding has no 1-bit samples: bytes of 0 and 255.
      if (c.pf == kq1g && std::string(c.syntax) == "1.2.840.10008.1.2.5") {
        ASSERT_EQ(d.bitmap.PixelFormat(), kq8g);
        for (int y = 0; y < 11; ++y)
          for (int x = 0; x < 19; ++x)
            ASSERT_EQ(static_cast<uint8_t*>(d.bitmap.Scanline(y))[x],
                      (static_cast<uint8_t*>(src.Scanline(y))[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0)
                << x << "," << y;
        continue;
      }
      ASSERT_EQ(d.bitmap.PixelFormat(), c.pf);
      if (c.pf == kq1g) {
        for (int y = 0; y < 11; ++y)
          ASSERT_EQ(std::memcmp(d.bitmap.Scanline(y), src.Scanline(y), 2), 0) << y;
        ASSERT_EQ(static_cast<uint8_t*>(d.bitmap.Scanline(0))[2] & 0xE0,
                  static_cast<uint8_t*>(src.Scanline(0))[2] & 0xE0);
        continue;
      }
      const auto got = DicomSamples(d.bitmap), want = DicomSamples(src);
      ASSERT_EQ(got.size(), want.size());
      double sum = 0;
      for (size_t i = 0; i < got.size(); ++i) sum += std::abs(int(got[i]) - int(want[i]));
      EXPECT_LE(sum / double(got.size()), c.tolerance);
    }
  }
}

// ------------------------------------------------------------ damage

TEST_F(DicomPixelsTest, DamagedPixelDataAborts) {
  TKQBitmap a;
  Paint(a, 9, 7, kq8g, 1);
  TIOParamsVals params(nullptr);
  SetShape(params, a);
  params.DICOM_Tags().SetTagString(0x0002, 0x0010, "1.2.840.10008.1.2.5", true);
  TMemoryStream s;
  WriteFrames(s, params, {&a});
  const std::vector<uint8_t> good = Bytes(s);
  // The first item after the offset table gets a wrong tag.
  std::vector<uint8_t> badItem = good;
  for (size_t i = good.size() - 16; i > 132; --i)
    if (KQGetLE32(&good[i]) == 0xE000FFFEu && KQGetLE32(&good[i + 4]) != 4) {
      badItem[i + 2] = 0x01;
      break;
    }
  TDecoded d1;
  Decode(badItem, d1);
  EXPECT_TRUE(d1.aborting);
  // Cut inside the frame.
  TDecoded d2;
  Decode(std::vector<uint8_t>(good.begin(), good.end() - 30), d2);
  EXPECT_TRUE(d2.aborting);
  // An encapsulated syntax we do not decode (JPEG-LS): same-length UID.
  TIOParamsVals p(nullptr);
  SetShape(p, a);
  p.DICOM_Tags().SetTagString(0x0002, 0x0010, "1.2.840.10008.1.2.4.50", true);
  TMemoryStream m;
  WriteFrames(m, p, {&a});
  std::vector<uint8_t> ls = Bytes(m);
  const std::string jpeg = "1.2.840.10008.1.2.4.50";
  const auto at = std::search(ls.begin(), ls.end(), jpeg.begin(), jpeg.end());
  ASSERT_NE(at, ls.end());
  *(at + 20) = '8';
  TDecoded d3;
  Decode(ls, d3);
  EXPECT_TRUE(d3.aborting);
  // A lossless frame larger than the image: abort.
  std::vector<uint8_t> j = CategorySixteen(0xC3);
  EXPECT_FALSE(KQDecodeLosslessJPEG(j.data(), int64_t(j.size()), nullptr, nullptr, 4, {}, nullptr));
}

}  // namespace

namespace {

class DicomComponentTest : public kqtest::StartedLibrary {};

// The input/output component loads and saves type 28 through the codec row.
TEST_F(DicomComponentTest, LoadAndSaveByExtension) {
  TScratchDir dir("kqdicomp");
  TKQBitmap b;
  Paint(b, 23, 9, kq16g, 4);
  TPictrelIO out(nullptr);
  out.SetAttachedKQBitmap(&b);
  out.Params().SetDICOM_Range(kqdrAdjust);
  out.SaveToFile(dir / "a.dcm", -1);
  ASSERT_FALSE(out.Aborting());
  TKQBitmap back;
  TPictrelIO in(nullptr);
  in.SetAttachedKQBitmap(&back);
  in.Params().SetIsNativePixelFormat(true);
  in.Params().SetDICOM_Range(kqdrSetBlackWhite);
  ASSERT_TRUE(in.LoadFromFile(dir / "a.dcm", -1));
  EXPECT_EQ(in.Params().FileType(), 28);
  EXPECT_EQ(in.Params().ImageCount(), 1);
  ASSERT_EQ(back.PixelFormat(), kq16g);
  EXPECT_EQ(DicomSamples(back), DicomSamples(b));
  EXPECT_EQ(KQDICOMFileImageCount(dir / "a.dcm"), 1);

  TKQBitmap rgba;
  ASSERT_TRUE(rgba.Allocate(4, 4, kq32RGB));
  TPictrelIO refused(nullptr);
  refused.SetAttachedKQBitmap(&rgba);
  EXPECT_NO_THROW(refused.SaveToFile(dir / "b.dcm", -1));
  EXPECT_TRUE(refused.Aborting());
  EXPECT_FALSE(FileExists(dir / "b.dcm"));

  // Rows and Columns cannot exceed 65,535.
  TKQBitmap tall;
  ASSERT_TRUE(tall.Allocate(2, 65536, kq8g));
  TPictrelIO high(nullptr);
  high.SetAttachedKQBitmap(&tall);
  high.SaveToFile(dir / "c.dcm", -1);
  EXPECT_TRUE(high.Aborting());
  EXPECT_FALSE(FileExists(dir / "c.dcm"));
}

// A save that cannot be done is refused by the flag alone, with one finish
// notification, and a file of that name stays as it was.
TEST_F(DicomComponentTest, RefusedSavesKeepTheOldFile) {
  TScratchDir dir("kqdicomp");
  const std::string name = dir / "old.dcm";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  struct TCase {
    const char* what;
    TKQPixelFormat pf;
    TKQDicomRange range;
    const char* syntax;
  };
  const TCase cases[] = {
      {"range kqdrSetBlackWhite", kq16g, kqdrSetBlackWhite, ""},
      {"range kqdrSetBlackWhite, 8 bits", kq8g, kqdrSetBlackWhite, "1.2.840.10008.1.2.5"},
      {"32-bit pixels", kq32RGB, kqdrAdjust, ""},
      {"1 bit as JPEG", kq1g, kqdrAdjust, "1.2.840.10008.1.2.4.50"},
      {"16 bits as JPEG", kq16g, kqdrAdjust, "1.2.840.10008.1.2.4.50"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(name, old);
    TKQBitmap b;
    if (c.pf == kq32RGB)
      ASSERT_TRUE(b.Allocate(5, 4, kq32RGB));
    else
      Paint(b, 5, 4, c.pf, 2);
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&b);
    io.Params().SetDICOM_Range(c.range);
    if (*c.syntax) io.Params().DICOM_Tags().SetTagString(0x0002, 0x0010, c.syntax, true);
    int finishes = 0;
    io.OnFinishWork = [&](TObject*) { ++finishes; };
    EXPECT_NO_THROW(io.SaveToFile(name, -1));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(ReadFileBytes(name), old);
  }
}

// Bilevel images saved in each syntax a bilevel picture can take are read
// by dcmtk as the same picture (white where the bit is set).
TEST_F(DicomComponentTest, BilevelFilesReadByDcmtk) {
  KQ_REQUIRE_PEERS("dcmj2pnm");
  TScratchDir dir("kqdicomp");
  for (const char* syntax : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.5"}) {
    SCOPED_TRACE(syntax);
    TKQBitmap b;
    Paint(b, 21, 9, kq1g, 5);
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&b);
    io.Params().DICOM_Tags().SetTagString(0x0002, 0x0010, syntax, true);
    io.SaveToFile(dir / "a.dcm", -1);
    ASSERT_FALSE(io.Aborting());
    // Stretched between the lowest and highest value (dcmtk shows one set
    // bit of 1 as mid grey otherwise).
    ASSERT_TRUE(RunTool("dcmj2pnm +Wm +op " + (dir / "a.dcm") + " " + (dir / "a.pgm")));
    TPnm pgm;
    ASSERT_TRUE(ParsePNM(ReadFileBytes(dir / "a.pgm"), pgm));
    ASSERT_EQ(pgm.Width, 21);
    ASSERT_EQ(pgm.Height, 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 21; ++x) {
        const bool white = (static_cast<uint8_t*>(b.Scanline(y))[x / 8] >> (7 - x % 8)) & 1;
        ASSERT_EQ(pgm.Samples[size_t(y) * 21 + size_t(x)], white ? pgm.MaxVal : 0) << x << "," << y;
      }
  }
}

}  // namespace

namespace {

// Single bytes changed and cuts anywhere in encapsulated frames of every
// coding end without a crash (the abort flag or some image).
TEST_F(DicomPixelsTest, MutatedFramesEndCleanly) {
  std::vector<std::vector<uint8_t>> files;
  for (const char* syntax :
       {"1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.91"}) {
    TKQBitmap a, b;
    Paint(a, 13, 7, kq8g, 1);
    Paint(b, 13, 7, kq8g, 2);
    TIOParamsVals params(nullptr);
    SetShape(params, a);
    params.DICOM_Tags().SetTagString(0x0002, 0x0010, syntax, true);
    TMemoryStream s;
    WriteFrames(s, params, {&a, &b});
    files.push_back(Bytes(s));
  }
  if (HaveTool("dcmcjpeg")) {
    TScratchDir dir("kqdicomp");
    TKQBitmap a;
    Paint(a, 13, 7, kq16g, 1);
    TIOParamsVals params(nullptr);
    SetShape(params, a);
    TMemoryStream s;
    WriteFrames(s, params, {&a});
    WriteFileBytes(dir / "n.dcm", Bytes(s));
    if (RunTool("dcmcjpeg +el +sv 5 " + (dir / "n.dcm") + " " + (dir / "l.dcm")))
      files.push_back(ReadFileBytes(dir / "l.dcm"));
  }
  for (const auto& f : files) {
    for (size_t at = 300; at < f.size(); at += 2) {
      for (uint8_t v : {uint8_t(0xFF), uint8_t(0x00), uint8_t(0x81)}) {
        std::vector<uint8_t> m = f;
        m[at] = v;
        TDecoded d;
        Decode(m, d, 1);
      }
      TDecoded cut;
      Decode(std::vector<uint8_t>(f.begin(), f.begin() + at), cut, 1);
    }
  }
}

}  // namespace
