// The DICOM writer: files of every pixel format and transfer syntax we
// write are accepted by dcmftest and dcmdump, and their Pixel Data, after
// dcmdrle, dcmdjpeg or gdcmconv -w and exported by dcmdump +W, equals the
// bitmap in DICOM's native layout (JPEG within a tolerance); the meta group
// length, the run-length rows, the offset table and the failures are
// checked on the bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codecs/dicom/dicom_codec.h"
#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/dicom/dicom_read_context.h"
#include "codecs/dicom_test_support.h"
#include "core/bitmap.h"
#include "core/buffered_streams.h"
#include "core/byte_order.h"
#include "core/defs.h"
#include "io/params.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pnm.h"

using namespace kqtest;

namespace {

// Installs the dictionary lookup before each test. The parameterised cases derive from this class
// and so get the same setup.
class DicomWriterTest : public testing::Test {
 protected:
  void SetUp() override { KQSetDicomDictionary(KQFindDICOMDictionaryEntry); }
};

// The frames in DICOM's native layout: 1-bit pixels one after another, the
// first in the lowest bit; 16-bit samples little-endian; colour as red,
// green, blue per pixel (Planar 0) or plane by plane (Planar 1).
std::vector<uint8_t> Native(std::vector<TKQBitmap*> frames, int Planar) {
  std::vector<uint8_t> out;
  // Counts across rows and frames, since 1-bit pixels are packed without any gap. With 21 by 13
  // pixels a frame has 273 bits, so the second frame starts at bit 1 of byte 34.
  uint64_t bit = 0;
  for (TKQBitmap* b : frames) {
    const int w = b->Width(), h = b->Height();
    std::vector<uint8_t> planes[3];
    for (int y = 0; y < h; ++y) {
      const auto* row = static_cast<const uint8_t*>(b->Scanline(y));
      for (int x = 0; x < w; ++x) {
        switch (b->PixelFormat()) {
          case kq1g:
            if (bit / 8 >= out.size()) out.push_back(0);
            // Turns the bit order round: the bitmap has its first pixel in the top bit, the output
            // in the lowest.
            if ((row[x / 8] >> (7 - x % 8)) & 1) out[bit / 8] |= uint8_t(1 << (bit % 8));
            ++bit;
            break;
          case kq8g:
            out.push_back(row[x]);
            break;
          case kq16g: {
            const uint16_t v = reinterpret_cast<const uint16_t*>(row)[x];
            // Low byte first for the big-endian case too, as that is the form the exported data is
            // compared in.
            out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
            break;
          }
          default:
            // The bitmap stores blue, green, red, so 2 - c walks through red, green, blue.
            for (int c = 0; c < 3; ++c) {
              if (Planar)
                planes[c].push_back(row[3 * x + 2 - c]);
              else
                out.push_back(row[3 * x + 2 - c]);
            }
            break;
        }
      }
    }
    // The planes are empty unless Planar is set, and then this adds nothing. Being inside the
    // frame loop, it puts all three planes of one frame before those of the next.
    for (auto& p : planes) out.insert(out.end(), p.begin(), p.end());
  }
  // Pads once at the very end, not after each frame: one 8-bit frame of 273 bytes becomes 274.
  if (out.size() % 2) out.push_back(0);
  return out;
}

// The data set read back by our reader (tags and context).
struct TReadBack {
  TIOParamsVals params{nullptr};
  int32_t planar = 0;
  std::string photometric;
};
// Fills a record the caller owns. The stream and the context end with this function, so the two
// context fields are copied out after the tags are read.
void ReadBack(const std::vector<uint8_t>& bytes, TReadBack& r) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.Seek(0, soBeginning);
  TProgressRec progress;
  TDicomReadContext c(s, progress);
  c.ReadHeader();
  c.ReadTags(r.params);
  r.planar = c.PlanarConfiguration;
  r.photometric = c.PhotometricInterpretation;
}

struct TWriteCase {
  const char* name;
  TKQPixelFormat pf;
  // The transfer syntax UID that the test stores in (0002,0010) before writing.
  const char* syntax;
  int frames;
  const char* decompress;  // the peer that makes a native file, "" when native already
  int tolerance;           // JPEG: the largest mean difference; 0: exact
};

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores. The JPEG 2000 rows have tolerance 0 and so need a lossless result.
const TWriteCase kWriteCases[] = {
    {"gray1_le_two", kq1g, "1.2.840.10008.1.2.1", 2, "", 0},
    {"gray8_le", kq8g, "1.2.840.10008.1.2.1", 1, "", 0},
    {"gray16_le_two", kq16g, "1.2.840.10008.1.2.1", 2, "", 0},
    {"gray16_be", kq16g, "1.2.840.10008.1.2.2", 1, "", 0},
    {"rgb_le", kq24RGB, "1.2.840.10008.1.2.1", 1, "", 0},
    {"rgb_be", kq24RGB, "1.2.840.10008.1.2.2", 1, "", 0},
    {"implicit_written_explicit", kq8g, "1.2.840.10008.1.2", 1, "", 0},
    {"gray8_rle_two", kq8g, "1.2.840.10008.1.2.5", 2, "dcmdrle", 0},
    {"gray16_rle", kq16g, "1.2.840.10008.1.2.5", 1, "dcmdrle", 0},
    {"rgb_rle", kq24RGB, "1.2.840.10008.1.2.5", 1, "dcmdrle", 0},
    {"gray8_jpeg", kq8g, "1.2.840.10008.1.2.4.50", 1, "dcmdjpeg", 2},
    {"rgb_jpeg_two", kq24RGB, "1.2.840.10008.1.2.4.50", 2, "dcmdjpeg", 5},
    {"gray8_j2k", kq8g, "1.2.840.10008.1.2.4.91", 1, "gdcmconv -w", 0},
    {"gray16_j2k", kq16g, "1.2.840.10008.1.2.4.91", 1, "gdcmconv -w", 0},
    {"rgb_j2k_two", kq24RGB, "1.2.840.10008.1.2.4.91", 2, "gdcmconv -w", 0},
};

class DicomWriteCaseTest : public DicomWriterTest,
                           public testing::WithParamInterface<TWriteCase> {};

TEST_P(DicomWriteCaseTest, PeersAcceptAndPixelsMatch) {
  KQ_REQUIRE_PEERS("dcmftest", "dcmdump", "dcmdrle", "dcmdjpeg", "gdcmconv");
  const TWriteCase& c = GetParam();
  // The size is chosen to be awkward: 21 pixels end a 1-bit row inside a byte, and 21 * 13 = 273
  // is odd, so a single 8-bit frame needs a pad byte.
  TPaintedFrames painted(c.frames, 21, 13, c.pf, 11);
  const std::vector<TKQBitmap*>& frames = painted.frames;
  TIOParamsVals params(nullptr);
  SetShape(params, *frames[0]);
  params.SetDICOM_JPEGQuality(95);
  params.SetDICOM_J2000Rate(1);
  // The writer learns the transfer syntax from this tag, so it has to be set before WriteFrames.
  params.DICOM_Tags().SetTagString(0x0002, 0x0010, c.syntax, true);
  params.DICOM_Tags().SetTagString(0x0010, 0x0010, "Doe^Jane", true);
  TMemoryStream s;
  WriteFrames(s, params, frames);
  TScratchDir dir("kqdicomw");
  WriteFileBytes(dir / "ours.dcm", Bytes(s));

  EXPECT_EQ(CaptureText("dcmftest " + (dir / "ours.dcm")).substr(0, 4), "yes:");
  // The error output is captured along with the dump, so the searches below also see dcmdump's
  // error (E:) and warning (W:) messages.
  const std::string dump = CaptureText("dcmdump -q +L -Un " + (dir / "ours.dcm") + " 2>&1");
  EXPECT_NE(dump.find("(0010,0010) PN [Doe^Jane]"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("E:"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("W:"), std::string::npos) << dump;

  std::string native = dir / "ours.dcm";
  if (*c.decompress) {
    native = dir / "native.dcm";
    const std::string cmd = std::string(c.decompress) + " " + (dir / "ours.dcm") + " " + native;
    // The streamed part is evaluated only on failure; it then runs the command again to show its
    // messages.
    ASSERT_TRUE(RunTool(cmd)) << CaptureText(cmd + " 2>&1") << dump;
  }
  TReadBack back;
  // Read from the native file, not from ours, because the decompressing tool may choose another
  // colour layout. Native then lays out the expected bytes by the planar value found.
  ReadBack(ReadFileBytes(native), back);
  // Samples left in a luminance and chroma form could not be compared with the bitmap's colours.
  EXPECT_TRUE(back.photometric == "RGB" || back.photometric == "MONOCHROME2") << back.photometric;
  const std::vector<uint8_t> theirs = ExportPixelData(native, dir.Dir());
  std::vector<uint8_t> expected = Native(frames, back.planar);
  // Must stop the test on a mismatch, since the loop below indexes both vectors with one counter.
  ASSERT_EQ(theirs.size(), expected.size());
  if (c.tolerance == 0) {
    EXPECT_TRUE(theirs == expected);
    return;
  }
  // JPEG: close on average (a colour mix-up would be far off everywhere),
  // and no sample far off (chroma is subsampled at sharp colour edges).
  int worst = 0;
  double sum = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const int d = std::abs(int(theirs[i]) - int(expected[i]));
    worst = std::max(worst, d);
    sum += d;
  }
  EXPECT_LE(sum / double(expected.size()), c.tolerance);
  EXPECT_LE(worst, 64);
}

INSTANTIATE_TEST_SUITE_P(Files, DicomWriteCaseTest, testing::ValuesIn(kWriteCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ bytes

// The elements of an explicit little-endian file after the preamble.
struct TRawElement {
  uint16_t g, e;
  std::string vr;
  // An offset from the start of the file, not from the element.
  size_t valueAt;
  // 0xFFFFFFFF means undefined length, as used for compressed Pixel Data.
  uint32_t length;
};
std::vector<TRawElement> TopLevel(const std::vector<uint8_t>& b) {
  std::vector<TRawElement> out;
  // Skips the 128-byte preamble and the four letters DICM.
  size_t p = 132;
  while (p + 8 <= b.size()) {
    TRawElement el{KQGetLE16(&b[p]), KQGetLE16(&b[p + 2]), std::string(&b[p + 4], &b[p + 6]), 0, 0};
    // These representations have two reserved bytes and then a 32-bit length, so their value
    // starts 12 bytes into the element. The others have a 16-bit length and a value at 8.
    const bool longForm = el.vr == "OB" || el.vr == "OW" || el.vr == "SQ" || el.vr == "UN" ||
                          el.vr == "UT" || el.vr == "UR";
    el.length = longForm ? KQGetLE32(&b[p + 8]) : KQGetLE16(&b[p + 6]);
    el.valueAt = p + (longForm ? 12 : 8);
    out.push_back(el);
    // With an undefined length the next element cannot be found by adding, so the walk ends and
    // this element is the last one returned. The contents of sequences are not entered, as their
    // length is skipped in one step.
    if (el.length == 0xFFFFFFFF) break;
    p = el.valueAt + el.length;
  }
  return out;
}

TEST_F(DicomWriterTest, EmptyTagListGivesTheMetaGroupAndImageGroup) {
  TKQBitmap b;
  Paint(b, 3, 3, kq8g, 1);
  TIOParamsVals params(nullptr);
  params.DICOM_Tags().Clear();
  SetShape(params, b);
  TMemoryStream s;
  WriteFrames(s, params, {&b});
  const std::vector<uint8_t> bytes = Bytes(s);
  const auto els = TopLevel(bytes);
  // Stops here if elements are missing, because the checks below use fixed indexes.
  ASSERT_GE(els.size(), 5u);
  EXPECT_EQ(std::string(&bytes[128], &bytes[132]), "DICM");
  EXPECT_EQ(els[0].g, 2);
  EXPECT_EQ(els[0].e, 0);
  EXPECT_EQ(els[1].e, 1);
  EXPECT_EQ(els[2].e, 0x10);
  // The UID has 19 characters; its pad byte is left out of the comparison.
  EXPECT_EQ(std::string(&bytes[els[2].valueAt], &bytes[els[2].valueAt + 19]),
            "1.2.840.10008.1.2.1");
  // (0002,0000) counts the bytes of the rest of group 2.
  size_t groupEnd = 0;
  // The last group 2 element sets the final value, so groupEnd is where the meta group stops.
  for (const auto& el : els)
    if (el.g == 2) groupEnd = el.valueAt + el.length;
  // The group length is itself a four-byte value, and counting starts right after it.
  EXPECT_EQ(KQGetLE32(&bytes[els[0].valueAt]), groupEnd - (els[0].valueAt + 4));
  EXPECT_EQ(els[3].g, 8);
  EXPECT_EQ(els[3].e, 0x16);
  uint32_t last = 0;
  for (const auto& el : els) {
    // Group and element joined into one number, so (0028,0010) is 0x00280010. Each must be greater
    // than the one before, which rules out duplicates as well as wrong order.
    const uint32_t tag = (uint32_t(el.g) << 16) | el.e;
    EXPECT_GT(tag, last);
    last = tag;
    EXPECT_EQ(el.length % 2, 0u) << std::hex << tag;
  }
  EXPECT_EQ(els.back().g, 0x7FE0);
  EXPECT_EQ(els.back().vr, "OB");
  EXPECT_EQ(els.back().length, 10u);  // nine samples and a pad byte
}

TEST_F(DicomWriterTest, RLERowsPackAsStated) {
  struct TCase {
    std::vector<uint8_t> row, packed;
  };
  const uint8_t b = 0x5A;
  std::vector<uint8_t> r130(130, b), r3(3, b), r2(2, b);
  // A count byte n up to 127 is followed by n + 1 literal bytes; a larger one repeats the next
  // byte 257 - n times. So 130 equal bytes give 129 for a run of 128 and then 1 for two literals.
  // Three equal bytes give 254. Two equal bytes stay literal, and the pair in 1, 1, 2 joins the
  // literals after it.
  const TCase cases[] = {
      {r130, {129, b, 1, b, b}},
      {r3, {254, b}},
      {r2, {1, b, b}},
      {{1, 2, 3}, {2, 1, 2, 3}},
      {{1, 1, 2, 3, 3, 3}, {2, 1, 1, 2, 254, 3}},
      {{}, {}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> out;
    KQDicomPackRLERow(c.row.data(), static_cast<int32_t>(c.row.size()), out);
    EXPECT_EQ(out, c.packed) << c.row.size();
  }
  // Random rows unpack to themselves.
  std::mt19937 rng(3);
  for (int n = 0; n < 300; ++n) {
    std::vector<uint8_t> row(static_cast<size_t>(rng() % 400));
    // Just three values, so that short runs and literals mix often; lengths go up to 399, past the
    // 128 bytes one count can cover.
    for (auto& v : row) v = uint8_t(rng() % 3);
    std::vector<uint8_t> out, back;
    KQDicomPackRLERow(row.data(), static_cast<int32_t>(row.size()), out);
    for (size_t i = 0; i < out.size();) {
      // Read as signed, 129 is -127, and the branch below repeats the next byte 1 + 127 = 128
      // times.
      const int8_t k = static_cast<int8_t>(out[i++]);
      if (k >= 0) {
        back.insert(back.end(), out.begin() + i, out.begin() + i + k + 1);
        i += size_t(k) + 1;
      } else {
        back.insert(back.end(), size_t(1 - k), out[i++]);
      }
    }
    ASSERT_EQ(back, row);
  }
}

TEST_F(DicomWriterTest, RLEOffsetTableAndItems) {
  TKQBitmap a, b;
  Paint(a, 17, 5, kq8g, 1);
  Paint(b, 17, 5, kq8g, 2);
  TIOParamsVals params(nullptr);
  SetShape(params, a);
  params.DICOM_Tags().SetTagString(0x0002, 0x0010, "1.2.840.10008.1.2.5", true);
  TMemoryStream s;
  WriteFrames(s, params, {&a, &b});
  const std::vector<uint8_t> bytes = Bytes(s);
  const auto els = TopLevel(bytes);
  const TRawElement& px = els.back();
  ASSERT_EQ(px.g, 0x7FE0);
  EXPECT_EQ(px.vr, "OB");
  EXPECT_EQ(px.length, 0xFFFFFFFFu);
  // The value of compressed Pixel Data starts with an item for the offset table, followed by one
  // item per frame.
  size_t p = px.valueAt;
  // The item tag (FFFE,E000) is stored as FE FF 00 E0, which reads as this number when taken as
  // one little-endian word.
  EXPECT_EQ(KQGetLE32(&bytes[p]), 0xE000FFFEu);
  // Two frames with a four-byte offset each.
  EXPECT_EQ(KQGetLE32(&bytes[p + 4]), 8u);
  const uint32_t off0 = KQGetLE32(&bytes[p + 8]), off1 = KQGetLE32(&bytes[p + 12]);
  p += 16;
  const size_t first = p;
  EXPECT_EQ(off0, 0u);
  const uint32_t len0 = KQGetLE32(&bytes[p + 4]);
  EXPECT_EQ(len0 % 2, 0u);
  // Offsets count from the tag of the first frame's item. The second frame therefore starts after
  // the first item's 8 header bytes and its len0 bytes of data.
  EXPECT_EQ(off1, 8 + len0);
  p = first + off1;
  EXPECT_EQ(KQGetLE32(&bytes[p]), 0xE000FFFEu);
  const uint32_t len1 = KQGetLE32(&bytes[p + 4]);
  EXPECT_EQ(len1 % 2, 0u);
  p += 8 + len1;
  // Just the 8 bytes of the closing delimiter may remain, so nothing follows the Pixel Data.
  ASSERT_EQ(p + 8, bytes.size());
  EXPECT_EQ(KQGetLE32(&bytes[p]), 0xE0DDFFFEu);
  EXPECT_EQ(KQGetLE32(&bytes[p + 4]), 0u);
  // The frame header: one segment, starting after the 64 header bytes.
  EXPECT_EQ(KQGetLE32(&bytes[first + 8]), 1u);
  EXPECT_EQ(KQGetLE32(&bytes[first + 12]), 64u);
}

TEST_F(DicomWriterTest, FramesBeyondTheAnnouncedCountWriteNothing) {
  TKQBitmap b;
  Paint(b, 4, 4, kq8g, 1);
  TIOParamsVals params(nullptr);
  SetShape(params, b);
  TMemoryStream s;
  TProgressRec progress;
  auto c = KQBeginDICOMWrite(s, params, 4, progress);
  for (int i = 0; i < 4; ++i) KQWriteDICOMImage(c.get(), &b);
  // The context writes through a buffer, so the size of s means something only after a flush. The
  // same holds for the second measurement below.
  c->Stream->Flush();
  const int64_t size = s.Size();
  KQWriteDICOMImage(c.get(), &b);
  c->Stream->Flush();
  EXPECT_EQ(s.Size(), size);
  KQEndDICOMWrite(std::move(c));
  // Four frames of 4 * 4 bytes; the fifth has added nothing to the length.
  EXPECT_EQ(TopLevel(Bytes(s)).back().length, 64u);
  // Ending with no context must do nothing.
  KQEndDICOMWrite(nullptr);
}

TEST_F(DicomWriterTest, FailuresRaiseTheirMessages) {
  TKQBitmap b;
  Paint(b, 4, 4, kq8g, 1);
  struct TCase {
    int spp, bits;
    TKQDicomRange range;
    const char* message;
    bool nothingAfterPreamble;
  };
  const TCase cases[] = {
      {2, 8, kqdrAdjust, "DICOM saving: unsupported SamplesPerPixel and/or BitsPerSample", true},
      {1, 12, kqdrAdjust, "DICOM saving: unsupported SamplesPerPixel and/or BitsPerSample", true},
      {1, 8, kqdrSetBlackWhite, "DICOM_Range = kqdrSetBlackWhite not supported for saving", true},
  };
  for (const TCase& c : cases) {
    TIOParamsVals params(nullptr);
    SetShape(params, b);
    // Set after SetShape, which would otherwise put the bitmap's own valid values back.
    params.SetSamplesPerPixel(c.spp);
    params.SetBitsPerSample(c.bits);
    params.SetDICOM_Range(c.range);
    TMemoryStream s;
    TProgressRec progress;
    try {
      auto ctx = KQBeginDICOMWrite(s, params, 1, progress);
      FAIL() << c.message;
    } catch (const EKQException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // At most the 128-byte preamble and DICM may have been written when the parameters are
    // refused.
    EXPECT_LE(s.Size(), 132);
  }
  // A frame the coding cannot take.
  TKQBitmap rgba;
  ASSERT_TRUE(rgba.Allocate(4, 4, kq32RGB));
  // One syntax for each way of coding a frame: native, run-length, JPEG and JPEG 2000.
  for (const char* syntax : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.50",
                             "1.2.840.10008.1.2.4.91"}) {
    TIOParamsVals params(nullptr);
    // The parameters describe the grey bitmap, so the start succeeds and the error must come from
    // the frame. KQBeginDICOMWrite stands outside the try block for the same reason: an error
    // there is not taken for the expected one.
    SetShape(params, b);
    params.DICOM_Tags().SetTagString(0x0002, 0x0010, syntax, true);
    TMemoryStream s;
    TProgressRec progress;
    auto ctx = KQBeginDICOMWrite(s, params, 1, progress);
    try {
      KQWriteDICOMImage(ctx.get(), &rgba);
      FAIL() << syntax;
    } catch (const EKQException& e) {
      EXPECT_STREQ(e.what(), "DICOM saving: unsupported pixel format");
    }
  }
}

// A data set read from a dump2dcm file (implicit VR, big-endian,
// sequences, new codes, US-or-SS) written again keeps its elements.
TEST_F(DicomWriterTest, ReadDataSetsWriteBack) {
  KQ_REQUIRE_PEERS("dump2dcm", "dcmdump");
  TScratchDir dir("kqdicomw");
  // The dump2dcm switches for implicit little-endian, explicit big-endian and explicit
  // little-endian. Each round overwrites a.dcm and b.dcm.
  for (const char* opts : {"+ti", "+tb", "+te"}) {
    ASSERT_TRUE(SampleDicomFile(dir.Dir(), opts));
    TReadBack first;
    ReadBack(ReadFileBytes(dir / "a.dcm"), first);
    TKQBitmap b;
    Paint(b, 3, 3, kq8g, 1);
    // The parameters just read go straight to the writer, so the tags of the source file are
    // carried over. SetShape then replaces the size with that of the new 3 by 3 picture.
    TIOParamsVals& params = first.params;
    SetShape(params, b);
    TMemoryStream s;
    WriteFrames(s, params, {&b});
    WriteFileBytes(dir / "b.dcm", Bytes(s));
    const std::string dump = CaptureText("dcmdump -q +L -Un " + (dir / "b.dcm") + " 2>&1");
    EXPECT_EQ(dump.find("E:"), std::string::npos) << opts << dump;
    EXPECT_EQ(dump.find("??"), std::string::npos) << opts << dump;
    EXPECT_NE(dump.find("(0040,a010) CS [CONTAINS]"), std::string::npos) << opts << dump;
    EXPECT_NE(dump.find("(0018,1063) DS [33.3]"), std::string::npos) << opts << dump;
    EXPECT_NE(dump.find("(0028,0106) SS -5"), std::string::npos) << opts << dump;
    // An implicit file does not store representations, and a private element is not in the
    // standard dictionary, so its type is lost and it is written as UN. The explicit forms keep
    // FD.
    if (std::string(opts) != "+ti")
      EXPECT_NE(dump.find("(0029,1001) FD 1.5"), std::string::npos) << opts << dump;
    else
      EXPECT_NE(dump.find("(0029,1001) UN"), std::string::npos) << opts << dump;
    // The name dcmdump prints for (0008,0119), the element with the newer UC representation.
    EXPECT_NE(dump.find("LongCodeValue"), std::string::npos) << opts << dump;
    TReadBack second;
    ReadBack(Bytes(s), second);
    // Both lists are taken after writing, so changes the writer makes to the parameters are part
    // of the comparison.
    auto a = FlattenTags(params.DICOM_Tags()), c = FlattenTags(second.params.DICOM_Tags());
    ASSERT_EQ(a.size(), c.size()) << opts;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].Group, c[i].Group);
      EXPECT_EQ(a[i].Element, c[i].Element);
      EXPECT_EQ(a[i].Depth, c[i].Depth);
    }
  }
}

// Big-endian files swap the numbers the writer sets, and the samples.
TEST_F(DicomWriterTest, BigEndianNumbersAreSwapped) {
  TKQBitmap b;
  Paint(b, 3, 2, kq16g, 1);
  TIOParamsVals params(nullptr);
  SetShape(params, b);
  params.DICOM_Tags().SetTagString(0x0002, 0x0010, "1.2.840.10008.1.2.2", true);
  TMemoryStream s;
  WriteFrames(s, params, {&b});
  const std::vector<uint8_t> bytes = Bytes(s);
  TReadBack back;
  ReadBack(bytes, back);
  EXPECT_EQ(back.params.DICOM_Tags().GetTagString(0x0028, 0x0011), "3");
  EXPECT_EQ(back.params.DICOM_Tags().GetTagString(0x0028, 0x0100), "16");
  // The Pixel Data header: tag and length big-endian, words high byte first.
  const std::vector<uint8_t> tail(bytes.end() - 12 - 12, bytes.end() - 12);
  EXPECT_EQ(tail[0], 0x7F);
  EXPECT_EQ(std::string(tail.begin() + 4, tail.begin() + 6), "OW");
  EXPECT_EQ(KQGetBE32(&tail[8]), 12u);
  const uint16_t first = *static_cast<const uint16_t*>(b.Scanline(0));
  // The first pixel lies in the flat band and is 40000, or 9C40 hex. Its two bytes differ, so an
  // unswapped sample would fail.
  EXPECT_EQ(KQGetBE16(&bytes[bytes.size() - 12]), first);
}

}  // namespace

namespace {

// A palette picture with look-up tables loaded and saved as RGB: the saved
// file keeps nothing that describes other pixels (a reader applied the
// window of the soft-copy sequence again), so that it shows what was
// loaded, to us and to dcmj2pnm.
TEST_F(DicomWriterTest, PaletteFilesSaveAsTheColoursShown) {
  KQ_REQUIRE_PEERS("dump2dcm", "dcmdump", "dcmj2pnm");
  TScratchDir dir("kqdicompal");
  // Each table has 4 entries of 16 bits starting at index 0. Reading entry 1 across red, green and
  // blue gives ffff, 0000, 0000, and entry 0 is pure blue, so a mix-up of the tables changes the
  // picture.
  const std::string dump = R"((0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.3.4.6]
(0028,0002) US 1
(0028,0004) CS [PALETTE COLOR]
(0028,0010) US 3
(0028,0011) US 4
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(0028,1101) US 4\0\16
(0028,1102) US 4\0\16
(0028,1103) US 4\0\16
(0028,1201) OW 0000\ffff\8000\2000
(0028,1202) OW 0000\0000\ffff\4000
(0028,1203) OW ffff\0000\0000\6000
(0028,3010) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0028,3002) US 4\0\8
    (0028,3006) US 0\50\100\255
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0028,3110) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0028,1050) DS [60]
    (0028,1051) DS [40]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(7fe0,0010) OB 00\01\02\03\03\02\01\00\01\01\02\02
)";
  WriteFileBytes(dir / "p.dump", std::vector<uint8_t>(dump.begin(), dump.end()));
  ASSERT_TRUE(RunTool("dump2dcm -q " + (dir / "p.dump") + " " + (dir / "p.dcm")));
  // Used for the original and for the saved file, so both go through the same decoding. A load
  // counts as failed when the decoder sets the abort flag.
  auto load = [](const std::vector<uint8_t>& Bytes, TIOParamsVals& Params, TKQBitmap& b) {
    TMemoryStream s;
    s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    s.Seek(0, soBeginning);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeDICOM(s, Params, &b, progress, false);
    return !aborting;
  };
  TIOParamsVals params(nullptr);
  TKQBitmap shown;
  ASSERT_TRUE(load(ReadFileBytes(dir / "p.dcm"), params, shown));
  ASSERT_EQ(shown.PixelFormat(), kq24RGB);
  // Taken before saving, as the reference for both comparisons at the end.
  const std::vector<uint16_t> colours = DicomSamples(shown);
  TMemoryStream saved;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  // Uses the parameters filled by the load, which describe a palette picture, together with a
  // bitmap that is already RGB. The writer has to leave out what no longer fits.
  KQWriteDICOMStream(saved, &shown, params, progress);
  ASSERT_FALSE(aborting);
  WriteFileBytes(dir / "s.dcm", Bytes(saved));
  const std::string text = CaptureText("dcmdump -q +L -Un " + (dir / "s.dcm") + " 2>&1");
  for (const char* tag : {"(0028,1101)", "(0028,1102)", "(0028,1103)", "(0028,1201)", "(0028,3010)",
                          "(0028,3110)", "(0028,1050)"})
    EXPECT_EQ(text.find(tag), std::string::npos) << tag << "\n" << text;
  // A fresh set, so nothing kept from the first load can influence how the saved file is shown.
  TIOParamsVals again(nullptr);
  TKQBitmap reread;
  ASSERT_TRUE(load(Bytes(saved), again, reread));
  EXPECT_EQ(DicomSamples(reread), colours);
  ASSERT_TRUE(RunTool("dcmj2pnm -q +op " + (dir / "s.dcm") + " " + (dir / "s.ppm")));
  TPnm peer;
  ASSERT_TRUE(ParsePNM(ReadFileBytes(dir / "s.ppm"), peer));
  // An exact comparison; DicomSamples gives red, green and blue for each pixel, the order a PPM
  // file uses.
  EXPECT_EQ(peer.Samples, colours);
}

}  // namespace
