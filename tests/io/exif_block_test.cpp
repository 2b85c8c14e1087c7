// The EXIF block built from and read into the parameters, the TIFF header
// search of camera raw files, the raw EXIF thumbnail choice, EXIF dates, and
// the EXIF injection into TIFF files checked by exiftool and tiffcmp.

#include "io/exif_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io/tiff_ifd.h"
#include "io_test_support.h"
#include "support/files.h"
#include "support/pictures.h"

namespace {

using ExifBlock = StartedLibrary;

void SetSome(TIOParamsVals& p) {
  p.SetEXIF_HasEXIFData(true);
  p.SetEXIF_Make("Maker");
  p.SetEXIF_Model("M1");
  p.SetEXIF_ExposureTime(0.004);
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_ISOSpeedRatings({400, 0});
  p.SetEXIF_ExifVersion("0230");
  p.SetEXIF_DateTimeOriginal("2010:05:17 08:30:00");
  p.SetEXIF_UserComment("a comment");
  p.SetEXIF_XPTitle("Title");
  p.SetEXIF_GPSVersionID("2.2.0.0");
  p.SetEXIF_GPSLatitudeRef("S");
  p.SetEXIF_GPSLatitudeDegrees(45);
  p.SetEXIF_GPSLatitudeMinutes(30);
  p.SetEXIF_GPSLongitudeRef("E");
  p.SetEXIF_GPSLongitudeDegrees(12.25);
  p.SetEXIF_InteropIndex("R98");
}

std::unique_ptr<TKQBitmap> Picture(int w, int h, uint32_t seed) {
  auto b = std::make_unique<TKQBitmap>();
  kqtest::ToBitmap(kqtest::MakePicture(w, h, 0, seed), *b, false);
  return b;
}

TEST_F(ExifBlock, BuildAndReadBack) {
  TIOParamsVals p(nullptr);
  SetSome(p);
  std::vector<uint8_t> block;
  ASSERT_TRUE(BuildEXIFBlock(p, block, true));
  ASSERT_GT(block.size(), 14u);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 10),
            (std::vector<uint8_t>{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0}));
  {
    TKQMemStream s(block.data() + 6, static_cast<int64_t>(block.size()) - 6);
    TKQTIFFIFDReader r;
    int32_t pages = 0;
    ASSERT_TRUE(KQLoadTIFFIFD(s, pages, 0, r));
    EXPECT_EQ(pages, 1);
  }

  // A 160 x 120 thumbnail is page 1, old-style JPEG data behind its
  // interchange tags, without the image and strip tags of a TIFF page.
  p.SetEXIF_Bitmap(Picture(160, 120, 3));
  ASSERT_TRUE(BuildEXIFBlock(p, block, true));
  {
    TKQMemStream s(block.data() + 6, static_cast<int64_t>(block.size()) - 6);
    TKQTIFFIFDReader r;
    int32_t pages = 0;
    ASSERT_TRUE(KQLoadTIFFIFD(s, pages, 1, r));
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(r.ReadInteger(259, 0, 0), 6);
    EXPECT_GT(r.ReadInteger(514, 0, 0), 0);
    for (const uint16_t tag : {256, 257, 258, 262, 273, 277, 278, 279, 530})
      EXPECT_EQ(r.ReadInteger(tag, 0, -1), -1) << tag;
  }

  // exiftool reads the structure with its thumbnail in IFD1.
  if (kqtest::PeersPresent({"exiftool", "djpeg"})) {
    TTempDir dir;
    WriteFileBytes(dir.Path("block.tif"), std::vector<uint8_t>(block.begin() + 6, block.end()));
    EXPECT_EQ(kqtest::CaptureText("exiftool -n -s -s -s -IFD1:Compression -IFD0:Make "
                                  "-ExifIFD:FNumber -GPS:GPSLatitude " +
                                  dir.Path("block.tif")),
              "6\nMaker\n2.8\n45.5\n");
    ASSERT_TRUE(RunTool("exiftool -b -ThumbnailImage " + dir.Path("block.tif") + " > " +
                        dir.Path("t.jpg")));
    EXPECT_EQ(kqtest::CaptureText("djpeg " + dir.Path("t.jpg") + " | head -c 15"),
              "P6\n160 120\n255\n");
  }

  TIOParamsVals back(nullptr);
  ASSERT_TRUE(ReadEXIFBlock(block.data(), static_cast<int32_t>(block.size()), back));
  EXPECT_TRUE(back.EXIF_HasEXIFData());
  EXPECT_EQ(back.EXIF_Make(), "Maker");
  EXPECT_EQ(back.EXIF_Model(), "M1");
  EXPECT_DOUBLE_EQ(back.EXIF_ExposureTime(), 0.004);
  EXPECT_DOUBLE_EQ(back.EXIF_FNumber(), 2.8);
  EXPECT_EQ(back.EXIF_ISOSpeedRatings()[0], 400);
  EXPECT_EQ(back.EXIF_DateTimeOriginal(), "2010:05:17 08:30:00");
  EXPECT_EQ(back.EXIF_UserComment(), "a comment");
  EXPECT_EQ(back.EXIF_XPTitle(), "Title");
  EXPECT_EQ(back.EXIF_GPSLatitudeRef(), "S");
  EXPECT_DOUBLE_EQ(back.EXIF_GPSLatitudeMinutes(), 30);
  EXPECT_EQ(back.EXIF_InteropIndex(), "R98");
  ASSERT_NE(back.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(back.EXIF_Bitmap()->Width(), 160);
  EXPECT_EQ(back.EXIF_Bitmap()->Height(), 120);

  // No header, no block; the parameters stay as they were.
  TIOParamsVals untouched(nullptr);
  block[0] = 'X';
  EXPECT_FALSE(ReadEXIFBlock(block.data(), static_cast<int32_t>(block.size()), untouched));
  EXPECT_FALSE(untouched.EXIF_HasEXIFData());
}

TEST(ExifBlockText, IsEXIFBlockAndDates) {
  EXPECT_TRUE(IsEXIFBlock("Exif\0\0II", 8));
  EXPECT_TRUE(IsEXIFBlock("Exif", 4));
  EXPECT_FALSE(IsEXIFBlock("Exif1\0", 6));
  EXPECT_FALSE(IsEXIFBlock("EXIF\0\0", 6));
  EXPECT_FALSE(IsEXIFBlock("Exi", 3));

  const double d = EXIFDateToDateTime("2010:05:17 08:30:00");
  EXPECT_NEAR(d, 40315 + 8.5 / 24, 1e-9);  // 17 May 2010 is day 40315
  EXPECT_EQ(DateTimeToEXIFDate(d), "2010:05:17 08:30:00");
  EXPECT_EQ(EXIFDateToDateTime("0000:00:00 00:00:00"), 0);
  EXPECT_EQ(EXIFDateToDateTime("  "), 0);
  EXPECT_EQ(DateTimeToEXIFDate(0), "");
  EXPECT_THROW(EXIFDateToDateTime("2010:13:17 08:30:00"), EConvertError);
  EXPECT_THROW(EXIFDateToDateTime("2010:05:17"), EConvertError);
}

TEST(ExifBlockText, FindTIFFHeaderBehindAPrefix) {
  const uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3,
                          0,   1,   0,  0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> file(512, 0x11);
  file.insert(file.end(), tiff, tiff + sizeof tiff);
  TMemoryStream s;
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  s.Seek(0, soBeginning);
  // The directory at offset 8 counts from the header (512 + 8).
  EXPECT_EQ(FindTIFFHeader(s), 512);
  EXPECT_EQ(s.Position(), 0);
  // A header in the last bytes read is not read past them.
  TMemoryStream cut;
  cut.WriteBuffer(file.data(), 512 + 5);
  cut.Seek(0, soBeginning);
  EXPECT_EQ(FindTIFFHeader(cut), -1);
  TMemoryStream none;
  none.WriteBuffer(file.data(), 512);
  none.Seek(0, soBeginning);
  EXPECT_EQ(FindTIFFHeader(none), -1);
}

// Sets the photometric interpretation of the first page of a little-endian TIFF.
void SetFirstPagePhotometric(std::vector<uint8_t>& tiff, uint16_t value) {
  auto le16 = [&](size_t at) { return static_cast<uint32_t>(tiff[at] | tiff[at + 1] << 8); };
  const size_t ifd = le16(4) | le16(6) << 16;
  for (uint32_t i = 0, n = le16(ifd); i < n; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (le16(entry) == 262) {
      tiff[entry + 8] = static_cast<uint8_t>(value);
      tiff[entry + 9] = static_cast<uint8_t>(value >> 8);
    }
  }
}

TEST_F(ExifBlock, RawThumbnailIsTheSmallerPageUnlessBlackOrSensorData) {
  enum TPreview { kPreview, kBlack, kMosaic };
  for (TPreview kind : {kPreview, kBlack, kMosaic}) {
    SCOPED_TRACE(kind);
    TPictrelIO io(nullptr);
    auto preview = Picture(160, 120, 5);
    if (kind == kBlack) preview->Fill(0);
    io.KQBitmap()->Assign(preview.get());
    TMemoryStream s;
    io.Params().SetEXIF_HasEXIFData(true);
    io.Params().SetEXIF_Make("RawMaker");
    io.SaveToStream(s, ioTIFF);
    io.KQBitmap()->Assign(Picture(400, 300, 6).get());
    io.Params().SetEXIF_HasEXIFData(false);
    io.Params().SetTIFF_ImageIndex(1);
    ASSERT_EQ(io.InsertToStreamTIFF(s), 2);
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(s.Memory()),
                               static_cast<const uint8_t*>(s.Memory()) + s.Size());
    // A page of sensor data (colour filter array) is never the thumbnail,
    // however narrow.
    if (kind == kMosaic) SetFirstPagePhotometric(bytes, 32803);
    TKQMemStream file(bytes.data(), static_cast<int64_t>(bytes.size()));
    TIOParamsVals p(nullptr);
    ASSERT_TRUE(ReadRawEXIF(file, p, false));
    EXPECT_EQ(file.Position(), 0);
    EXPECT_EQ(p.EXIF_Make(), "RawMaker");
    ASSERT_NE(p.EXIF_Bitmap(), nullptr);
    EXPECT_EQ(p.EXIF_Bitmap()->Width(), kind == kPreview ? 160 : 400);
  }
}

TEST_F(ExifBlock, InjectIntoATIFFPage) {
  KQ_REQUIRE_PEERS("convert", "tiffcp", "tiffcmp", "exiftool");
  TTempDir dir;
  const std::string src = dir.Path("s.ppm"), file = dir.Path("two.tif");
  ASSERT_TRUE(RunTool("convert -size 12x8 gradient:red-blue -depth 8 " + src));
  ASSERT_TRUE(RunTool("convert " + src + " \\( " + src + " -negate \\) -compress lzw " + file));
  const std::vector<uint8_t> before = ReadFileBytes(file);
  TPictrelIO io(nullptr);
  SetSome(io.Params());
  ASSERT_TRUE(io.InjectTIFFEXIF(file, 1));
  // IFD1 now carries the values; both pages keep their pixels.
  const std::string listed = kqtest::CaptureText(
      "exiftool -n -s -s -s -IFD1:Make -ExifIFD:ExposureTime -GPS:GPSLatitude "
      "-InteropIFD:InteropIndex " +
      file);
  EXPECT_EQ(listed, "Maker\n0.004\n45.5\nR98\n");
  WriteFileBytes(dir.Path("before.tif"), before);
  for (const char* page : {"0", "1"}) {
    const std::string a = dir.Path(std::string("a") + page + ".tif"),
                      b = dir.Path(std::string("b") + page + ".tif");
    ASSERT_TRUE(RunTool("tiffcp " + file + "," + page + " " + a + " && tiffcp " +
                        dir.Path("before.tif") + "," + page + " " + b));
    EXPECT_TRUE(RunTool("tiffcmp " + a + " " + b)) << page;
  }

  // A big-endian file takes no tags and stays byte-equal; so does a page
  // that is not there.
  const std::string be = dir.Path("be.tif");
  ASSERT_TRUE(RunTool("tiffcp -B " + dir.Path("before.tif") + " " + be));
  const std::vector<uint8_t> beBytes = ReadFileBytes(be);
  EXPECT_FALSE(io.InjectTIFFEXIF(be, 1));
  EXPECT_EQ(ReadFileBytes(be), beBytes);
  EXPECT_FALSE(io.InjectTIFFEXIF(dir.Path("before.tif"), 5));
  EXPECT_EQ(ReadFileBytes(dir.Path("before.tif")), before);

  // Stream to stream.
  TMemoryStream in, out;
  in.WriteBuffer(before.data(), static_cast<int64_t>(before.size()));
  in.Seek(0, soBeginning);
  EXPECT_TRUE(io.InjectTIFFEXIF(in, out, 0));
  EXPECT_GT(out.Size(), static_cast<int64_t>(before.size()));
}

// The bytes from the first start of scan to the end.
std::vector<uint8_t> ScanData(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return {jpeg.begin() + i, jpeg.end()};
  return {};
}

TEST_F(ExifBlock, InjectIPTCIntoAJPEG) {
  KQ_REQUIRE_PEERS("convert", "cjpeg", "exiftool");
  TTempDir dir;
  const std::string jpg = dir.Path("a.jpg");
  ASSERT_TRUE(RunTool("convert -size 16x12 gradient:red-blue ppm:- | cjpeg > " + jpg));
  const std::vector<uint8_t> before = ReadFileBytes(jpg);
  TPictrelIO io(nullptr);
  io.Params().WriteIPTCField(2, 25, "red, green");
  io.Params().WriteIPTCField(2, 120, "A caption");
  ASSERT_TRUE(io.InjectJpegIPTC(jpg));
  const std::vector<uint8_t> after = ReadFileBytes(jpg);
  EXPECT_EQ(ScanData(after), ScanData(before));
  EXPECT_EQ(kqtest::CaptureText("exiftool -s -s -s -Keywords -Caption-Abstract " + jpg),
            "red, green\nA caption\n");

  // A file that is no JPEG is rejected and keeps its bytes.
  const std::string other = dir.Path("b.jpg");
  WriteFileBytes(other, {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
  EXPECT_FALSE(io.InjectJpegIPTC(other));
  EXPECT_FALSE(io.InjectJpegEXIF(other));
  EXPECT_EQ(ReadFileBytes(other).size(), 8u);
  EXPECT_FALSE(io.InjectJpegIPTC(dir.Path("missing.jpg")));

  // The stream form.
  TMemoryStream in, out;
  in.WriteBuffer(before.data(), static_cast<int64_t>(before.size()));
  in.Seek(0, soBeginning);
  EXPECT_TRUE(io.InjectJpegIPTCStream(in, out));
  const auto* p = static_cast<const uint8_t*>(out.Memory());
  EXPECT_EQ(ScanData(std::vector<uint8_t>(p, p + out.Size())), ScanData(before));
}

}  // namespace
