#include <gtest/gtest.h>

#include "codecs/jpeg/jpeg_codec.h"
#include "io/iptc_info.h"
#include "jpeg_test_support.h"

using namespace jpegtest;

namespace {

std::vector<uint8_t> Codes(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> c;
  for (const TSegment& s : Segments(jpeg)) c.push_back(s.code);
  return c;
}

std::vector<uint8_t> FromSOS(const std::vector<uint8_t>& d) {
  return std::vector<uint8_t>(d.begin() + SOSOffset(d), d.end());
}

class JpegMarkers : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("cjpeg", "exiftool");
    WritePPM(dir / "in.ppm", MakePicture(40, 30));
    ASSERT_EQ(RunShell("cjpeg " + (dir / "in.ppm") + " > " + (dir / "a.jpg")), 0);
    ASSERT_EQ(RunShell("exiftool -q -overwrite_original -IPTC:Keywords=old -EXIF:Artist=Old "
                       "-XMP:Title=T " +
                       (dir / "a.jpg")),
              0);
    original = ReadFile(dir / "a.jpg");
  }
  std::string Tag(const std::string& file, const std::string& tag) {
    const std::string cmd = "exiftool -s3 -" + tag + " " + file + " > " + (dir / "tag.txt");
    EXPECT_EQ(RunShell(cmd), 0);
    std::vector<uint8_t> t = ReadFile(dir / "tag.txt");
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return std::string(t.begin(), t.end());
  }
  TScratch dir;
  std::vector<uint8_t> original;
};

TEST_F(JpegMarkers, IPTCReplacedWithoutTouchingTheImageData) {
  TKQIPTCInfoList iptc;
  ASSERT_EQ(
      RunShell("exiftool -q -o " + (dir / "b.jpg") + " -IPTC:Keywords=fresh " + (dir / "a.jpg")),
      0);
  // The new list comes from another file's APP13.
  for (const TSegment& s : Segments(ReadFile(dir / "b.jpg")))
    if (s.code == 0xED) {
      ASSERT_TRUE(iptc.LoadFromStandardBuffer(s.payload.data(), s.payload.size()));
    }
  TKQMemStream in(original.data(), original.size());
  TMemoryStream out;
  TProgressRec p;
  std::vector<int> seen;
  p.fOnProgress = [&](TObject*, int per) { seen.push_back(per); };
  ASSERT_TRUE(KQReplaceJPEGIPTC(in, out, iptc, p));
  const std::vector<uint8_t> got(out.Memory(), out.Memory() + out.Size());
  EXPECT_TRUE(FromSOS(got) == FromSOS(original));
  WriteFile(dir / "c.jpg", got);
  EXPECT_EQ(Tag(dir / "c.jpg", "Keywords"), "fresh");
  EXPECT_EQ(Tag(dir / "c.jpg", "Artist"), "Old");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
}

TEST_F(JpegMarkers, EXIFReplacedWithoutTouchingTheImageData) {
  ASSERT_EQ(RunShell("exiftool -q -o " + (dir / "b.jpg") + " -EXIF:Artist=New " + (dir / "a.jpg")),
            0);
  TDecoded other = Decode(ReadFile(dir / "b.jpg"), false, ioJPEG_FULLSIZE, -1, true);
  TKQMemStream in(original.data(), original.size());
  TMemoryStream out;
  TProgressRec p;
  ASSERT_TRUE(KQReplaceJPEGEXIF(in, out, *other.params, p));
  const std::vector<uint8_t> got(out.Memory(), out.Memory() + out.Size());
  EXPECT_TRUE(FromSOS(got) == FromSOS(original));
  WriteFile(dir / "c.jpg", got);
  EXPECT_EQ(Tag(dir / "c.jpg", "Artist"), "New");
  EXPECT_EQ(Tag(dir / "c.jpg", "Title"), "T");
  EXPECT_EQ(Tag(dir / "c.jpg", "Keywords"), "old");
}

// Where the new block lands, by the segments the input has.
TEST(JpegMarkerPlaces, NewBlockPositions) {
  const std::vector<uint8_t> tail = {0xFF, 0xDB, 0x00, 0x03, 0x01, 0xFF, 0xDA,
                                     0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9};
  auto file = [&](std::vector<std::vector<uint8_t>> segs) {
    std::vector<uint8_t> d = {0xFF, 0xD8};
    for (auto& s : segs) d.insert(d.end(), s.begin(), s.end());
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
  };
  const auto app0 = SegmentBytes(0xE0, {'J', 'F', 'I', 'F', 0});
  const auto exif = SegmentBytes(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M'});
  const auto xmp = SegmentBytes(0xE1, {'h', 't', 't', 'p'});
  const auto app13 = SegmentBytes(0xED, {'o', 'l', 'd'});
  TKQIPTCInfoList iptc;
  iptc.AddStringItem(2, 25, "k");  // one keyword
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint8_t> iptcCodes, exifCodes;
    bool exifOk;
  } cases[] = {
      {file({app0, exif, app13}),
       {0xE0, 0xE1, 0xED, 0xDB, 0xDA},
       {0xE0, 0xE1, 0xED, 0xDB, 0xDA},
       true},
      {file({app0}), {0xE0, 0xED, 0xDB, 0xDA}, {0xE0, 0xE1, 0xDB, 0xDA}, true},
      {file({}), {0xED, 0xDB, 0xDA}, {0xDB, 0xDA}, false},
      {file({app13, app13}), {0xED, 0xDB, 0xDA}, {0xED, 0xED, 0xDB, 0xDA}, false},
      {file({app0, xmp}), {0xE0, 0xE1, 0xED, 0xDB, 0xDA}, {0xE0, 0xE1, 0xE1, 0xDB, 0xDA}, true},
      {file({exif, xmp}), {0xE1, 0xE1, 0xED, 0xDB, 0xDA}, {0xE1, 0xE1, 0xDB, 0xDA}, true},
  };
  TIOParamsVals params(nullptr);
  params.JPEG_MarkerList().AddMarker(0xE1, "Exif\0\0II*\0", 10);
  for (const Case& c : cases) {
    TProgressRec p;
    TKQMemStream in1(c.in.data(), c.in.size());
    TMemoryStream out1;
    EXPECT_TRUE(KQReplaceJPEGIPTC(in1, out1, iptc, p));
    EXPECT_EQ(Codes({out1.Memory(), out1.Memory() + out1.Size()}), c.iptcCodes);
    TKQMemStream in2(c.in.data(), c.in.size());
    TMemoryStream out2;
    EXPECT_EQ(KQReplaceJPEGEXIF(in2, out2, params, p), c.exifOk);
    EXPECT_EQ(Codes({out2.Memory(), out2.Memory() + out2.Size()}), c.exifCodes);
  }
  // Fill bytes between segments stop both copies.
  std::vector<uint8_t> fill = file({app0});
  fill.insert(fill.begin() + 2, 0xFF);
  TProgressRec p;
  TKQMemStream a(fill.data(), fill.size()), b(fill.data(), fill.size());
  TMemoryStream o1, o2;
  EXPECT_FALSE(KQReplaceJPEGIPTC(a, o1, iptc, p));
  EXPECT_FALSE(KQReplaceJPEGEXIF(b, o2, params, p));
  // A block that cannot fit a segment is refused, not wrapped.
  TKQIPTCInfoList huge;
  for (int i = 0; i < 40; ++i) huge.AddStringItem(2, 120, std::string(2000, 'x'));
  TKQMemStream c(fill.data() + 1, fill.size() - 1);
  TMemoryStream o3;
  const std::vector<uint8_t> plain = file({app0});
  TKQMemStream d(plain.data(), plain.size());
  EXPECT_FALSE(KQReplaceJPEGIPTC(d, o3, huge, p));
  EXPECT_EQ(Codes({o3.Memory(), o3.Memory() + o3.Size()}),
            (std::vector<uint8_t>{0xE0, 0xDB, 0xDA}));
}

TEST(JpegMarkerPlaces, DataLength) {
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0xFF, 0xFF,
                                     0xDA, 0x00, 0x02, 0xFF, 0xD9, 1,    2,    3};
  std::vector<uint8_t> d(5, 0);
  d.insert(d.end(), jpeg.begin(), jpeg.end());
  TKQMemStream s(d.data(), d.size());
  s.Seek(5, soBeginning);
  EXPECT_EQ(KQJPEGDataLength(s), 13);
  EXPECT_EQ(s.Position(), 5);
  // FF FF D9: the fill byte hides the end marker.
  std::vector<uint8_t> hidden = {0xFF, 0xD8, 0x00, 0xFF, 0xFF, 0xD9, 7, 7};
  TKQMemStream h(hidden.data(), hidden.size());
  EXPECT_EQ(KQJPEGDataLength(h), 8);
}

}  // namespace
