// The CIFF container of CRW files, written here heap by heap: exiftool reads
// the same make, model and JPEGs from it as our reader; the smaller JPEG
// becomes the EXIF thumbnail and the larger one loads as djpeg decodes it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec_test_files.h"
#include "codecs/codec_rows.h"
#include "codecs/raw/crw_reader.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/maker_note.h"
#include "io/params.h"

namespace {

using codectest::ReadFile;
using codectest::TScratch;
using codectest::WriteFile;

void Le(std::vector<uint8_t>& v, uint32_t x, int n) {
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

struct Record {
  uint16_t type;
  std::vector<uint8_t> data;  // in-record types: the 8 bytes themselves
};

// A heap: the records' data, then the table and its offset.
std::vector<uint8_t> Heap(const std::vector<Record>& records) {
  std::vector<uint8_t> h, table;
  Le(table, static_cast<uint32_t>(records.size()), 2);
  for (const Record& r : records) {
    Le(table, r.type, 2);
    if ((r.type >> 14) == 1) {
      std::vector<uint8_t> d = r.data;
      d.resize(8, 0);
      table.insert(table.end(), d.begin(), d.end());
      continue;
    }
    Le(table, static_cast<uint32_t>(r.data.size()), 4);
    Le(table, static_cast<uint32_t>(h.size()), 4);
    h.insert(h.end(), r.data.begin(), r.data.end());
    if (h.size() % 2) h.push_back(0);
  }
  const uint32_t tableAt = static_cast<uint32_t>(h.size());
  h.insert(h.end(), table.begin(), table.end());
  Le(h, tableAt, 4);
  return h;
}

std::vector<uint8_t> Container(const std::vector<uint8_t>& Root) {
  std::vector<uint8_t> f = {'I', 'I'};
  Le(f, 26, 4);
  for (char c : std::string("HEAPCCDR")) f.push_back(static_cast<uint8_t>(c));
  Le(f, 0x00010002, 4);
  Le(f, 0, 4);
  Le(f, 0, 4);
  f.insert(f.end(), Root.begin(), Root.end());
  return f;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Shorts(std::vector<uint16_t> xs) {
  std::vector<uint8_t> v;
  for (uint16_t x : xs) Le(v, x, 2);
  return v;
}

class CrwReader : public ::testing::Test {
 protected:
  void SetUp() override {
    KQRegisterBuiltinCodecs();
    KQ_REQUIRE_PEERS("convert", "cjpeg", "djpeg", "exiftool");
    ASSERT_TRUE(kqtest::RunTool("convert -size 16x12 gradient:red-blue ppm:- | cjpeg > " +
                                (dir / "small.jpg")));
    ASSERT_TRUE(kqtest::RunTool("convert -size 40x30 gradient:yellow-navy ppm:- | cjpeg > " +
                                (dir / "big.jpg")));
    small = ReadFile(dir / "small.jpg");
    big = ReadFile(dir / "big.jpg");
  }

  // Make and model, image info and the two arrays in the image-properties
  // heap; the JPEGs and the firmware text at the top.
  std::vector<uint8_t> Crw() {
    std::vector<uint8_t> info;
    for (uint32_t v : {3000u, 2000u, 0x3F800000u, 0u, 12u, 12u, 0u}) Le(info, v, 4);
    const std::vector<uint8_t> props =
        Heap({{0x080A, Bytes(std::string("Canon\0Canon EOS D30\0", 20))},
              {0x0805, Bytes(std::string("A test\0", 7))},
              {0x1810, info},
              {0x502A, Shorts({7, 8, 9, 10})},
              {0x102D, Shorts({40, 1, 2, 3, 5, 8})}});
    return Container(Heap({{0x2008, small},
                           {0x2007, big},
                           {0x080B, Bytes(std::string("Firmware 1.0\0", 13))},
                           {0x300A, props}}));
  }

  TScratch dir;
  std::vector<uint8_t> small, big;
};

TEST_F(CrwReader, ExiftoolReadsWhatWeRead) {
  const std::vector<uint8_t> crw = Crw();
  const std::string file = dir / "t.crw";
  WriteFile(file, crw);
  const std::string tags = kqtest::CaptureText("exiftool -s -s -s -Make -Model " + file);
  EXPECT_EQ(tags, "Canon\nCanon EOS D30\n");
  EXPECT_EQ(kqtest::RunCapture("exiftool -b -ThumbnailImage " + file), small);
  EXPECT_EQ(kqtest::RunCapture("exiftool -b -JpgFromRaw " + file), big);

  TKQMemStream s(crw.data(), static_cast<int64_t>(crw.size()));
  TIOParamsVals p(nullptr);
  KQReadCRWParams(s, p);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(p.EXIF_Make(), "Canon");
  EXPECT_EQ(p.EXIF_Model(), "Canon EOS D30");
  EXPECT_EQ(p.EXIF_ImageDescription(), "A test");
  EXPECT_EQ(p.EXIF_Software(), "Firmware 1.0");
  EXPECT_EQ(p.EXIF_ExifImageWidth(), 3000);
  EXPECT_EQ(p.EXIF_ExifImageHeight(), 2000);
  // The arrays in walk order: tag 4 (kept in its record), then tag 1.
  EXPECT_EQ(p.EXIF_MakerNote().GetIntegerIndexed(4, 0), 7);
  EXPECT_EQ(p.EXIF_MakerNote().GetIntegerIndexed(4, 3), 10);
  EXPECT_EQ(p.EXIF_MakerNote().GetIntegerIndexed(1, 0), 40);
  EXPECT_EQ(p.EXIF_MakerNote().GetIntegerIndexed(1, 5), 8);
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(p.EXIF_Bitmap()->Width(), 16);
  EXPECT_EQ(p.EXIF_Bitmap()->Height(), 12);

  // The larger JPEG, pixel for pixel as djpeg decodes it.
  TKQBitmap b;
  ASSERT_TRUE(KQExtractCRWJpeg(&b, s));
  ASSERT_EQ(b.Width(), 40);
  ASSERT_EQ(b.Height(), 30);
  const std::vector<uint8_t> ppm = kqtest::RunCapture("djpeg -pnm " + (dir / "big.jpg"));
  ASSERT_GT(ppm.size(), 40u * 30 * 3);
  const uint8_t* px = ppm.data() + ppm.size() - 40 * 30 * 3;
  int differ = 0;
  for (int y = 0; y < 30; ++y) {
    const TRGB* row = static_cast<const TRGB*>(b.Scanline(y));
    for (int x = 0; x < 40; ++x, px += 3)
      differ += row[x].r != px[0] || row[x].g != px[1] || row[x].b != px[2];
  }
  EXPECT_EQ(differ, 0);
}

TEST_F(CrwReader, MalformedContainersStopSilently) {
  const std::vector<uint8_t> crw = Crw();
  // A heap that holds itself: the walk ends, what it met is kept.
  const std::vector<uint8_t> self = [&] {
    std::vector<uint8_t> h =
        Heap({{0x080A, Bytes(std::string("Kq\0Loop\0", 8))}, {0x300A, std::vector<uint8_t>(0)}});
    // The sub-heap record: the whole heap, from offset 0.
    const uint32_t tableAt = h[h.size() - 4] | h[h.size() - 3] << 8;
    const size_t rec = tableAt + 2 + 10;
    const uint32_t len = static_cast<uint32_t>(h.size());
    for (int i = 0; i < 4; ++i) h[rec + 2 + i] = static_cast<uint8_t>(len >> (8 * i));
    for (int i = 0; i < 4; ++i) h[rec + 6 + i] = 0;
    return Container(h);
  }();
  {
    TKQMemStream s(self.data(), static_cast<int64_t>(self.size()));
    TIOParamsVals p(nullptr);
    KQReadCRWParams(s, p);
    EXPECT_EQ(p.EXIF_Make(), "Kq");
    TKQBitmap b;
    EXPECT_FALSE(KQExtractCRWJpeg(&b, s));
  }
  // Cuts and mutations end quietly; not a container leaves the fields alone.
  std::vector<std::vector<uint8_t>> bad = {{}, {'I', 'I'}, Bytes("not a container at all")};
  for (size_t cut = 1; cut < crw.size(); cut += crw.size() / 23)
    bad.emplace_back(crw.begin(), crw.begin() + cut);
  for (size_t at = 0; at < crw.size(); at += 11) {
    std::vector<uint8_t> m = crw;
    m[at] ^= 0x5A;
    bad.push_back(m);
  }
  for (const auto& f : bad) {
    TKQMemStream s(f.data(), static_cast<int64_t>(f.size()));
    TIOParamsVals p(nullptr);
    p.SetEXIF_Make("unchanged");
    KQReadCRWParams(s, p);
    TKQBitmap b;
    KQExtractCRWJpeg(&b, s);
    if (f.size() < 14) EXPECT_EQ(p.EXIF_Make(), "unchanged");
  }
}

}  // namespace
