// Page count and page deletion over TIFF streams: pages kept compared with
// tiffcp's extraction of the same pages by tiffcmp, EXIF directories of a
// kept page read by exiftool, and damaged chains.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/tiff/tiff.h"
#include "core/byte_order.h"
#include "core/streams.h"
#include "io/tiff_ifd.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

using kqtest::ReadFileBytes;
using kqtest::RunTool;
using kqtest::WriteFileBytes;

// Rewinds after writing, since the page functions take the TIFF to start at the stream's current
// position and a write leaves it at the end.
void Load(TMemoryStream& s, const std::vector<uint8_t>& Bytes) {
  s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  s.Seek(0, soBeginning);
}

// Copies the stream from its first byte whatever its position, so a prefix in front of the TIFF is
// part of the result.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.Size());
}

// gtest builds a new fixture for each test, so the files are made afresh and no test sees
// another's output.
class TiffPages : public testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert", "tiffcp", "tiffcmp", "exiftool");
    const std::string src = dir.Path("s.ppm");
    ASSERT_TRUE(RunTool("convert -size 12x8 gradient:red-blue -depth 8 " + src));
    // Three pages: LZW strips, tiles, and uncompressed strips; the first
    // with EXIF, GPS and interoperability directories.
    ASSERT_TRUE(RunTool("convert " + src + " -compress lzw " + dir.Path("p0.tif")));
    // Negated here and flipped below, so the pages differ in their pixels and a mix-up of pages 0
    // and 2 shows in tiffcmp.
    ASSERT_TRUE(RunTool("convert " + src + " -negate -define tiff:tile-geometry=16x16 " +
                        dir.Path("p1.tif")));
    ASSERT_TRUE(RunTool("convert " + src + " -flip -compress None " + dir.Path("p2.tif")));
    // Without -c tiffcp keeps the compression of its inputs, and it appends in argument order:
    // page n of three.tif is pn.tif.
    ASSERT_TRUE(RunTool("tiffcp " + dir.Path("p0.tif") + " " + dir.Path("p1.tif") + " " +
                        dir.Path("p2.tif") + " " + dir.Path("three.tif")));
    ASSERT_TRUE(
        RunTool("exiftool -q -overwrite_original -ExposureTime=1/250 -FNumber=2.8 "
                "-GPSLatitude=45.5 -GPSLatitudeRef=S -InteropIndex=R98 " +
                dir.Path("three.tif")));
  }
  // Page Page of the original, extracted by tiffcp.
  std::string PeerPage(int Page) {
    // tiffcp counts pages from 0 after the comma. EXPECT is used because ASSERT cannot return from
    // a function with a result.
    const std::string out = dir.Path("peer" + std::to_string(Page) + ".tif");
    EXPECT_TRUE(
        RunTool("tiffcp " + dir.Path("three.tif") + "," + std::to_string(Page) + " " + out));
    return out;
  }
  kqtest::TScratchDir dir{"kqtiffpages"};
};

// Indices count in the original file and are expected in ascending order: {0, 1} leaves page 2,
// while in {1, 0} the late 0 has no effect and only page 1 goes. An index past the end and an
// empty list leave the three pages.
TEST_F(TiffPages, DeletedListsKeepTheOtherPagesEqual) {
  struct TCase {
    std::vector<int32_t> pages;
    std::vector<int> kept;
  } cases[] = {
      {{0}, {1, 2}}, {{0, 1}, {2}},    {{1, 0}, {0, 2}},
      {{2}, {0, 1}}, {{5}, {0, 1, 2}}, {{}, {0, 1, 2}},
  };
  const std::vector<uint8_t> original = ReadFileBytes(dir.Path("three.tif"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pages));
    TMemoryStream s;
    Load(s, original);
    EXPECT_EQ(KQTIFFPageCount(s), 3);
    // The result is the number of pages left, not of pages removed.
    EXPECT_EQ(KQDeleteTIFFPages(s, c.pages), static_cast<int32_t>(c.kept.size()));
    s.Seek(0, soBeginning);
    EXPECT_EQ(KQTIFFPageCount(s), static_cast<int32_t>(c.kept.size()));
    const std::string out = dir.Path("out.tif");
    WriteFileBytes(out, Bytes(s));
    for (size_t i = 0; i < c.kept.size(); ++i) {
      const std::string page = dir.Path("page.tif");
      // Page i of the output has to be page kept[i] of the input: after deleting {0}, output page
      // 0 is compared with original page 1.
      ASSERT_TRUE(RunTool("tiffcp " + out + "," + std::to_string(i) + " " + page));
      if (c.kept[i] != 1)  // tiffcmp cannot scan tiles
        EXPECT_TRUE(RunTool("tiffcmp " + page + " " + PeerPage(c.kept[i]))) << i;
      // -D makes tiffinfo read the image data, so the tiled page is decoded as well.
      EXPECT_TRUE(RunTool("tiffinfo -D " + page)) << i;
    }
  }
}

TEST_F(TiffPages, EXIFOfAKeptPageMovesWithIt) {
  TMemoryStream s;
  Load(s, ReadFileBytes(dir.Path("three.tif")));
  ASSERT_EQ(KQDeleteTIFFPages(s, {1}), 2);
  WriteFileBytes(dir.Path("exif.tif"), Bytes(s));
  const std::string listed = kqtest::CaptureText(
      "exiftool -n -s -s -s -ExposureTime -FNumber "
      "-GPSLatitude -InteropIndex " +
      dir.Path("exif.tif"));
  // With -n the values are plain numbers: 1/250 is 0.004, and 45.5 degrees with reference S is
  // -45.5.
  EXPECT_EQ(listed, "0.004\n2.8\n-45.5\nR98\n");
}

TEST_F(TiffPages, StreamBehindAPrefixAndNoTIFF) {
  // The TIFF at the stream's position is rewritten there; the prefix stays.
  std::vector<uint8_t> bytes(16, 0xAB);
  const std::vector<uint8_t> tiff = ReadFileBytes(dir.Path("three.tif"));
  bytes.insert(bytes.end(), tiff.begin(), tiff.end());
  TMemoryStream s;
  Load(s, bytes);
  s.Seek(16, soBeginning);
  EXPECT_EQ(KQDeleteTIFFPage(s, 1), 2);
  const std::vector<uint8_t> after = Bytes(s);
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 16),
            std::vector<uint8_t>(16, 0xAB));
  s.Seek(16, soBeginning);
  EXPECT_EQ(KQTIFFPageCount(s), 2);

  TMemoryStream junk;
  Load(junk, {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
  // A stream that is no TIFF gives 0, with its bytes and its position unchanged.
  EXPECT_EQ(KQDeleteTIFFPage(junk, 0), 0);
  EXPECT_EQ(Bytes(junk), (std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}));
  EXPECT_EQ(junk.Position(), 0);
}

// A -> B -> A: both pages read once, no hang.
TEST(TiffPagesDamage, LoopingChainEnds) {
  // An 8-byte header naming the first directory at 8. A directory of one entry takes 2 + 12 + 4 =
  // 18 bytes, so the second starts at 26.
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto dir = [&f](uint32_t next) {
    const uint8_t d[] = {1, 0, 254, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), d, d + sizeof d);
    KQPutUInt(f.data() + f.size() - 4, next, 4, true);
  };
  dir(26);
  dir(8);
  TMemoryStream s;
  Load(s, f);
  EXPECT_EQ(KQTIFFPageCount(s), 2);
  // The page left must not point back into the loop, or the count below would not be 1.
  EXPECT_EQ(KQDeleteTIFFPage(s, 0), 1);
  s.Seek(0, soBeginning);
  EXPECT_EQ(KQTIFFPageCount(s), 1);
}

}  // namespace
