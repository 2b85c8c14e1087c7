/*
 * Replaces the IPTC or EXIF segment of a JPEG stream and checks that the rest stays as it was.
 * Some tests take a real file made with cjpeg and exiftool, compare the bytes from the first SOS
 * on and have exiftool read the tags back from the result. The others use short hand-made streams
 * and compare lists of marker codes, which covers segment orders and refusals. A replacement reads
 * one stream and writes another, and a refused one can still leave copied segments in its output.
 */
#include <gtest/gtest.h>

#include "codecs/codec_rows.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "io/exif_block.h"
#include "io/iptc_info.h"
#include "jpeg_test_support.h"

using namespace jpegtest;

namespace {

// Segments starts after SOI and stops at SOS, so a well-formed stream gives a list that ends in
// 0xDA, with neither SOI nor EOI in it.
std::vector<uint8_t> Codes(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> c;
  for (const TSegment& s : Segments(jpeg)) c.push_back(s.code);
  return c;
}

// Scan header, coded data and all that follows. Without an SOS the result is empty, because
// SOSOffset then returns the size.
std::vector<uint8_t> FromSOS(const std::vector<uint8_t>& d) {
  return std::vector<uint8_t>(d.begin() + SOSOffset(d), d.end());
}

// The EXIF block is written and read through the TIFF codec's row.
class JpegMarkerPlaces : public ::testing::Test {
 protected:
  void SetUp() override { KQRegisterBuiltinCodecs(); }
};

// Needs outside tools: a.jpg carries IPTC, EXIF and XMP together, so a test can replace one and
// look for the others.
class JpegMarkers : public ::testing::Test {
 protected:
  void SetUp() override {
    KQRegisterBuiltinCodecs();
    KQ_REQUIRE_PEERS("cjpeg", "exiftool");
    WritePPM(dir / "in.ppm", MakePicture(40, 30));
    ASSERT_EQ(RunShell("cjpeg " + (dir / "in.ppm") + " > " + (dir / "a.jpg")), 0);
    ASSERT_EQ(RunShell("exiftool -q -overwrite_original -IPTC:Keywords=old -EXIF:Artist=Old "
                       "-XMP:Title=T " +
                       (dir / "a.jpg")),
              0);
    original = ReadFile(dir / "a.jpg");
  }
  // exiftool's -s3 prints the bare value, and the line end is stripped so it compares as plain
  // text. A missing tag prints nothing and comes back as an empty string.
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
  // The new EXIF travels as parameter fields, not as copied bytes: a preview decode of b.jpg stops
  // after the header and fills params, which other owns and must keep alive during the call.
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
TEST_F(JpegMarkerPlaces, NewBlockPositions) {
  // A DQT with one payload byte, an SOS with none, two bytes of scan data and EOI: no decodable
  // image, but enough for copying segments.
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
  // Expected codes after each replacement. In these inputs an old APP13 is replaced, two become
  // one, and a new one goes after the last APP segment. EXIF needs an old EXIF block or an APP0 to
  // stand behind: app0 alone turns E0 into E0 E1, while a file with neither returns false and
  // keeps its segments.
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
  params.SetEXIF_HasEXIFData(true);
  params.SetEXIF_Make("Maker");
  for (const Case& c : cases) {
    TProgressRec p;
    TKQMemStream in1(c.in.data(), c.in.size());
    TMemoryStream out1;
    EXPECT_TRUE(KQReplaceJPEGIPTC(in1, out1, iptc, p));
    EXPECT_EQ(Codes({out1.Memory(), out1.Memory() + out1.Size()}), c.iptcCodes);
    // The first call has already read from in1, so the second gets its own stream over the same
    // bytes.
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
  // 40 items of 2000 bytes make 80000, and a segment's 16-bit length, which counts its own two
  // bytes, allows 65533 of payload.
  for (int i = 0; i < 40; ++i) huge.AddStringItem(2, 120, std::string(2000, 'x'));
  TKQMemStream c(fill.data() + 1, fill.size() - 1);
  TMemoryStream o3;
  const std::vector<uint8_t> plain = file({app0});
  TKQMemStream d(plain.data(), plain.size());
  EXPECT_FALSE(KQReplaceJPEGIPTC(d, o3, huge, p));
  // Refusal still copies the rest: E0, DB and DA come out, with no ED among them.
  EXPECT_EQ(Codes({o3.Memory(), o3.Memory() + o3.Size()}),
            (std::vector<uint8_t>{0xE0, 0xDB, 0xDA}));
}

// The EXIF block comes from the parameters' fields: none without EXIF data
// (the old block is dropped), the fields without the thumbnail when the
// thumbnail would overflow the segment, and nothing when even the fields
// cannot fit.
TEST_F(JpegMarkerPlaces, EXIFBlockFromTheFields) {
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x01, 0xFF,
                                     0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9};
  const std::vector<uint8_t> exif = SegmentBytes(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M'});
  const std::vector<uint8_t> xmp = SegmentBytes(0xE1, {'h', 't', 't', 'p'});
  std::vector<uint8_t> in(jpeg.begin(), jpeg.begin() + 2);
  in.insert(in.end(), exif.begin(), exif.end());
  in.insert(in.end(), xmp.begin(), xmp.end());
  in.insert(in.end(), jpeg.begin() + 2, jpeg.end());
  auto replace = [&](TIOParamsVals& params, std::vector<TSegment>& segs) {
    TKQMemStream s(in.data(), in.size());
    TMemoryStream out;
    TProgressRec p;
    const bool ok = KQReplaceJPEGEXIF(s, out, params, p);
    segs = Segments({out.Memory(), out.Memory() + out.Size()});
    return ok;
  };
  std::vector<TSegment> segs;

  TIOParamsVals none(nullptr);
  EXPECT_TRUE(replace(none, segs));
  ASSERT_EQ(segs.size(), 3u);
  // The old EXIF is gone and XMP has moved up to first place. Adding 4 skips FF, the code and the
  // two length bytes to reach its payload.
  EXPECT_EQ(segs[0].payload, std::vector<uint8_t>(xmp.begin() + 4, xmp.end()));

  TIOParamsVals big(nullptr);
  big.SetEXIF_HasEXIFData(true);
  big.SetEXIF_Make("Maker");
  auto noise = std::make_unique<TKQBitmap>();
  // Raw size is 400 * 400 * 3 = 480000 bytes, and noise hardly compresses, so the thumbnail can't
  // fit in a segment.
  noise->Allocate(400, 400, kq24RGB);
  uint32_t seed = 7;
  for (int y = 0; y < 400; ++y) {
    auto* row = static_cast<uint8_t*>(noise->Scanline(y));
    for (int x = 0; x < 1200; ++x) row[x] = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
  }
  big.SetEXIF_Bitmap(std::move(noise));
  EXPECT_TRUE(replace(big, segs));
  ASSERT_EQ(segs.size(), 4u);
  TIOParamsVals back(nullptr);
  ASSERT_TRUE(ReadEXIFBlock(segs[0].payload.data(), int32_t(segs[0].payload.size()), back));
  EXPECT_EQ(back.EXIF_Make(), "Maker");
  EXPECT_EQ(back.EXIF_Bitmap(), nullptr);
  ASSERT_NE(big.EXIF_Bitmap(), nullptr);  // the parameters keep their thumbnail
  EXPECT_EQ(big.EXIF_Bitmap()->Width(), 400);

  // 70000 characters exceed the 65533 bytes of a segment on their own.
  big.SetEXIF_UserComment(std::string(70000, 'c'));
  EXPECT_FALSE(replace(big, segs));
  // The old EXIF block must not survive the refusal either; XMP has the same code, so the payload
  // is tested.
  for (const TSegment& s : segs) EXPECT_FALSE(IsEXIFBlock(s.payload.data(), s.payload.size()));
}

TEST_F(JpegMarkerPlaces, DataLength) {
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0xFF, 0xFF,
                                     0xDA, 0x00, 0x02, 0xFF, 0xD9, 1,    2,    3};
  std::vector<uint8_t> d(5, 0);
  d.insert(d.end(), jpeg.begin(), jpeg.end());
  TKQMemStream s(d.data(), d.size());
  s.Seek(5, soBeginning);
  // The length counts from the current position, 5, and takes in 13 bytes: SOI 2, DQT 5, SOS 4,
  // EOI 2. The three bytes after EOI are left out, and the position is put back.
  EXPECT_EQ(KQJPEGDataLength(s), 13);
  EXPECT_EQ(s.Position(), 5);
  // FF FF D9: the fill byte hides the end marker.
  std::vector<uint8_t> hidden = {0xFF, 0xD8, 0x00, 0xFF, 0xFF, 0xD9, 7, 7};
  TKQMemStream h(hidden.data(), hidden.size());
  // No end marker is found, so the length is everything up to the end of the stream, 8 bytes.
  EXPECT_EQ(KQJPEGDataLength(h), 8);
}

}  // namespace
