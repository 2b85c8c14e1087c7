// The EXIF, GPS and interoperability directories the TIFF writer adds:
// values listed by exiftool for a page and for a tag-only TIFF, read back
// by our reader, and the entry layouts worked out by hand.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>

#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/params.h"
#include "io/tiff_ifd.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

// Checks the metadata directories that KQEncodeTIFF writes from a TIOParamsVals, with a bitmap and
// with a null one, which gives a tag-only file. The first test fills the fields through
// SetEveryField, encodes through Write, and compares exiftool's listing, parsed by Listed, and
// then KQTIFFDecodeMetadata's result with the same literals. The second test needs no outside
// tool: TDirs encodes a tag-only file and opens its directories, so that types, counts and raw
// bytes can be compared. A value changed in SetEveryField must be changed in the first test's
// expectations too.
void SetEveryField(TIOParamsVals& p) {
  p.SetEXIF_HasEXIFData(true);
  p.SetEXIF_Make("Maker");
  p.SetEXIF_Model("Model One");
  p.SetEXIF_Software("Soft");
  p.SetEXIF_Artist("An Artist");
  p.SetEXIF_DateTime("2024:01:02 03:04:05");
  p.SetEXIF_Copyright("(c) nobody");
  p.SetEXIF_ExposureTime(0.004);
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_ExposureProgram(2);
  p.SetEXIF_ISOSpeedRatings({200, 0});
  p.SetEXIF_ExifVersion("0230");
  p.SetEXIF_DateTimeOriginal("2024:01:02 03:04:05");
  p.SetEXIF_DateTimeDigitized("2024:01:02 03:04:06");
  p.SetEXIF_MeteringMode(5);
  p.SetEXIF_Flash(16);
  p.SetEXIF_FocalLength(35);
  p.SetEXIF_SubsecTime("12");
  p.SetEXIF_FlashPixVersion("0100");
  p.SetEXIF_ColorSpace(1);
  p.SetEXIF_ExifImageWidth(640);
  p.SetEXIF_ExifImageHeight(480);
  p.SetEXIF_WhiteBalance(1);
  p.SetEXIF_DigitalZoomRatio(1.5);
  p.SetEXIF_Contrast(2);
  p.SetEXIF_ImageUniqueID("0123456789abcdef");
  p.SetEXIF_UserComment("abc");
  p.SetEXIF_XPTitle("Title");
  p.SetEXIF_GPSVersionID("2.2.0.0");
  p.SetEXIF_GPSLatitudeRef("S");
  p.SetEXIF_GPSLatitudeDegrees(45);
  p.SetEXIF_GPSLatitudeMinutes(30);
  p.SetEXIF_GPSLongitudeRef("E");
  p.SetEXIF_GPSLongitudeDegrees(12);
  p.SetEXIF_GPSLongitudeMinutes(15);
  p.SetEXIF_GPSAltitudeRef("0");
  p.SetEXIF_GPSAltitude(100);
  p.SetEXIF_GPSTimeStampHour(10);
  p.SetEXIF_GPSTimeStampMinute(20);
  p.SetEXIF_GPSTimeStampSecond(30);
  p.SetEXIF_GPSMapDatum("WGS-84");
  p.SetEXIF_GPSDateStamp("2024:01:02");
  p.SetEXIF_InteropIndex("R98");
  p.SetEXIF_InteropVersion("0100");
}

// exiftool -n: Group:Name -> value.
std::map<std::string, std::string> Listed(const std::string& File) {
  // -G1 puts the directory in brackets before each name, which keeps equal names in different
  // directories apart; -n gives plain numbers instead of worded values.
  std::istringstream in(kqtest::CaptureText("exiftool -n -a -G1 -s -s " + File));
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // The first colon followed by a space ends the name. Dates such as 2024:01:02 have no space
    // after their colons, so they stay whole.
    const auto colon = line.find(": ");
    const auto close = line.find(']');
    // Lines without both marks hold no listed tag and are passed over.
    if (colon == std::string::npos || close == std::string::npos) continue;
    // For "[IFD0] Make: Maker", close is 5 and colon is 11: the group is the 4 characters from 1,
    // "IFD0", the name is " Make" before trimming, and the value starts at 13.
    std::string group = line.substr(1, close - 1);
    std::string name = line.substr(close + 1, colon - close - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    // -a lists duplicate tags as well; of two with the same group and name, the later one wins
    // here.
    out[group + ":" + name] = line.substr(colon + 2);
  }
  return out;
}

// Gives false when the encoder raised the abort flag. The flag is a local reached through the
// progress record's pointer, so it has to be read here, after the call. A null b asks for a file
// of tags without an image.
bool Write(TMemoryStream& s, TKQBitmap* b, TIOParamsVals& p) {
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  KQEncodeTIFF(s, false, b, p, progress);
  return !aborting;
}

TEST(TiffExif, ExiftoolListsEveryFieldOfAPageAndATagOnlyFile) {
  KQ_REQUIRE_PEERS("exiftool");
  kqtest::TScratchDir dir("kqtiffexif");
  TKQBitmap page(8, 6, kq24RGB);
  // The cast gives both list elements one type; a bare nullptr beside &page would not let the
  // loop's list type be deduced.
  for (TKQBitmap* b : {&page, static_cast<TKQBitmap*>(nullptr)}) {
    SCOPED_TRACE(b ? "page" : "tags only");
    TIOParamsVals p(nullptr);
    SetEveryField(p);
    TMemoryStream s;
    ASSERT_TRUE(Write(s, b, p));
    const std::string file = dir.Path("exif.tif");
    const auto* m = static_cast<const uint8_t*>(s.Memory());
    kqtest::WriteFileBytes(file, std::vector<uint8_t>(m, m + s.Size()));
    const auto v = Listed(file);
    // These are exiftool's names and forms, not ours: DateTime appears as ModifyDate and
    // DateTimeDigitized as CreateDate. Degrees and minutes are joined, 45 + 30/60 = 45.5 and 12 +
    // 15/60 = 12.25, and the hemisphere stays in its own Ref tag, so the latitude is positive
    // despite "S".
    const std::pair<const char*, const char*> expected[] = {
        {"IFD0:Make", "Maker"},
        {"IFD0:Model", "Model One"},
        {"IFD0:Software", "Soft"},
        {"IFD0:Artist", "An Artist"},
        {"IFD0:ModifyDate", "2024:01:02 03:04:05"},
        {"IFD0:Copyright", "(c) nobody"},
        {"IFD0:XPTitle", "Title"},
        {"ExifIFD:ExposureTime", "0.004"},
        {"ExifIFD:FNumber", "2.8"},
        {"ExifIFD:ExposureProgram", "2"},
        {"ExifIFD:ISO", "200"},
        {"ExifIFD:ExifVersion", "0230"},
        {"ExifIFD:DateTimeOriginal", "2024:01:02 03:04:05"},
        {"ExifIFD:CreateDate", "2024:01:02 03:04:06"},
        {"ExifIFD:MeteringMode", "5"},
        {"ExifIFD:Flash", "16"},
        {"ExifIFD:FocalLength", "35"},
        {"ExifIFD:SubSecTime", "12"},
        {"ExifIFD:FlashpixVersion", "0100"},
        {"ExifIFD:ColorSpace", "1"},
        {"ExifIFD:ExifImageWidth", "640"},
        {"ExifIFD:ExifImageHeight", "480"},
        {"ExifIFD:WhiteBalance", "1"},
        {"ExifIFD:DigitalZoomRatio", "1.5"},
        {"ExifIFD:Contrast", "2"},
        {"ExifIFD:ImageUniqueID", "0123456789abcdef"},
        {"ExifIFD:UserComment", "abc"},
        {"InteropIFD:InteropIndex", "R98"},
        {"InteropIFD:InteropVersion", "0100"},
        {"GPS:GPSVersionID", "2 2 0 0"},
        {"GPS:GPSLatitudeRef", "S"},
        {"GPS:GPSLatitude", "45.5"},
        {"GPS:GPSLongitudeRef", "E"},
        {"GPS:GPSLongitude", "12.25"},
        {"GPS:GPSAltitudeRef", "0"},
        {"GPS:GPSAltitude", "100"},
        {"GPS:GPSTimeStamp", "10:20:30"},
        {"GPS:GPSMapDatum", "WGS-84"},
        {"GPS:GPSDateStamp", "2024:01:02"},
    };
    // The fields EXIF gives compressed data only stay out of an image page.
    const std::set<std::string> compressedOnly = {"ExifIFD:ExifImageWidth",
                                                  "ExifIFD:ExifImageHeight",
                                                  "InteropIFD:InteropIndex",
                                                  "InteropIFD:InteropVersion"};
    for (const auto& [key, value] : expected) {
      const auto it = v.find(key);
      // For the image page these keys must be absent; the tag-only pass goes on to check their
      // values.
      if (b && compressedOnly.count(key)) {
        EXPECT_EQ(it, v.end()) << key;
        continue;
      }
      // ASSERT leaves the test here, so the next line never dereferences the end iterator.
      ASSERT_NE(it, v.end()) << key;
      EXPECT_EQ(it->second, value) << key;
    }
    // Only text containing "Error" fails; warnings from the validation are tolerated.
    EXPECT_EQ(kqtest::CaptureText("exiftool -validate -warning -a -s -s -s " + file).find("Error"),
              std::string::npos);

    // Our reader gives the fields back.
    s.Seek(0, soBeginning);
    TIOParamsVals back(nullptr);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQTIFFDecodeMetadata(nullptr, s, back, progress, false);
    EXPECT_TRUE(back.EXIF_HasEXIFData());
    EXPECT_EQ(back.EXIF_Make(), "Maker");
    // The comparison allows only a few units in the last place of a double, so a value that had
    // passed through a float would fail.
    EXPECT_DOUBLE_EQ(back.EXIF_ExposureTime(), 0.004);
    EXPECT_DOUBLE_EQ(back.EXIF_FNumber(), 2.8);
    EXPECT_EQ(back.EXIF_ISOSpeedRatings()[0], 200);
    EXPECT_EQ(back.EXIF_DateTimeOriginal(), "2024:01:02 03:04:05");
    EXPECT_EQ(back.EXIF_UserComment(), "abc");
    EXPECT_EQ(back.EXIF_XPTitle(), "Title");
    EXPECT_EQ(back.EXIF_GPSLatitudeRef(), "S");
    // Our reader keeps degrees and minutes apart, unlike exiftool's joined 45.5.
    EXPECT_DOUBLE_EQ(back.EXIF_GPSLatitudeMinutes(), 30);
    EXPECT_EQ(back.EXIF_GPSVersionID(), "2.2.0.0");
    EXPECT_EQ(back.EXIF_InteropIndex(), b ? "" : "R98");
    EXPECT_EQ(back.EXIF_ImageUniqueID(), "0123456789abcdef");
  }
}

// The entries of the EXIF and GPS directories of a tag-only file.
struct TDirs {
  // Declared before the readers made from it, so it is destroyed after them.
  TMemoryStream s;
  // gps stays null when the file has no GPS directory; a test has to check it before use.
  std::unique_ptr<TKQTIFTagsReader> main, exif, gps;
  explicit TDirs(TIOParamsVals& p) {
    Write(s, nullptr, p);
    s.Seek(0, soBeginning);
    main = TKQTIFTagsReader::CreateFromStream(s, 0);
    // The EXIF and GPS directories are found through pointer tags in the main one, 34665 and
    // 34853, so main must be opened first.
    exif = TKQTIFTagsReader::CreateFromIFD(*main, 34665);
    if (main->TagExists(34853)) gps = TKQTIFTagsReader::CreateFromIFD(*main, 34853);
  }
  // Null means the tag is absent, which lets a test tell a missing entry from one with an
  // unexpected value.
  const TKQIFDEntry* Entry(const TKQTIFTagsReader& r, uint16_t tag) {
    const int32_t i = r.IFD().FindTAG(tag);
    return i < 0 ? nullptr : &r.IFD().Entries()[static_cast<size_t>(i)];
  }
};

TEST(TiffExif, EntriesWorkedOutByHand) {
  {
    // An empty tag list: only what is written unconditionally, the
    // component order of the JPEG data a block without a page goes with,
    // and the fields EXIF requires at their standard values.
    TIOParamsVals p(nullptr);
    p.SetEXIF_HasEXIFData(true);
    p.SetEXIF_ExifVersion("0220");
    TDirs d(p);
    std::vector<int> tags;
    for (const TKQIFDEntry& e : d.exif->IFD().Entries()) tags.push_back(e.IdTag);
    // Comparing the whole list catches extra entries as well as missing ones, and also fixes the
    // ascending tag order TIFF asks for.
    EXPECT_EQ(tags, (std::vector<int>{36864, 37121, 40960, 40961}));
    EXPECT_EQ(d.exif->GetString(36864), "0220");
    // Neither this version nor the colour space below was set above, so both come from the writer.
    EXPECT_EQ(d.exif->GetString(40960), "0100");
    EXPECT_EQ(d.exif->GetInteger(40961), 1);
    EXPECT_EQ(d.main->GetInteger(531), 1);
    EXPECT_FALSE(d.main->TagExists(34853));
    EXPECT_FALSE(d.main->TagExists(318));
  }
  // In the component codes 1, 2, 3 stand for Y, Cb, Cr and 4, 5, 6 for R, G, B, with 0 filling
  // unused places. Gray is therefore Y alone, and CMYK is expected to give the same bytes as
  // YCbCr.
  struct TOrder {
    TIOJPEGColorspace Space;
    std::vector<uint8_t> Bytes;  // empty: no entry
  } orders[] = {{ioJPEG_YCbCr, {1, 2, 3, 0}},
                {ioJPEG_RGB, {4, 5, 6, 0}},
                {ioJPEG_GRAYLEV, {1, 0, 0, 0}},
                {ioJPEG_CMYK, {1, 2, 3, 0}}};
  for (const TOrder& c : orders) {
    SCOPED_TRACE(c.Space);
    TIOParamsVals p(nullptr);
    p.SetEXIF_HasEXIFData(true);
    p.SetJPEG_ColorSpace(c.Space);
    TDirs d(p);
    const TKQIFDEntry* e = d.Entry(*d.exif, 37121);
    if (c.Bytes.empty()) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->DataType, ttUndefined);
    const TKQArrayOfByte raw = d.exif->GetRawData(37121);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), c.Bytes);
  }
  // count is the number of values expected in the entry: a zero second speed is dropped, so {100,
  // 0} stores one value, and {0, 0} stores no entry at all.
  struct TIso {
    int a, b;
    int count;
  } isoCases[] = {{100, 0, 1}, {100, 200, 2}, {0, 0, 0}};
  for (const TIso& c : isoCases) {
    TIOParamsVals p(nullptr);
    p.SetEXIF_HasEXIFData(true);
    p.SetEXIF_ISOSpeedRatings({c.a, c.b});
    TDirs d(p);
    const TKQIFDEntry* e = d.Entry(*d.exif, 34855);
    if (c.count == 0) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->DataNum, uint64_t(c.count));
    EXPECT_EQ(e->DataType, ttShort);
    EXPECT_EQ(d.exif->GetIntegerIndexed(34855, 0), c.a);
    if (c.count == 2) EXPECT_EQ(d.exif->GetIntegerIndexed(34855, 1), c.b);
  }
  {
    TIOParamsVals p(nullptr);
    p.SetEXIF_HasEXIFData(true);
    // -1 marks an unset coordinate. One set coordinate is enough for the tag to be written, and
    // 0.3127 must keep its place at index 1.
    p.SetEXIF_WhitePoint({-1, 0.3127});
    p.SetEXIF_UserComment("abc");
    p.SetEXIF_GPSVersionID("2.2");
    TDirs d(p);
    ASSERT_TRUE(d.main->TagExists(318));
    EXPECT_DOUBLE_EQ(d.main->GetRationalIndexed(318, 1, 0), 0.3127);
    const TKQIFDEntry* uc = d.Entry(*d.exif, 37510);
    ASSERT_NE(uc, nullptr);
    // 8 bytes of character code, "UNICODE" and a zero, then three 2-byte characters and a 2-byte
    // terminator: 8 + 6 + 2 = 16.
    EXPECT_EQ(uc->DataNum, 16u);
    const TKQArrayOfByte bytes = d.exif->GetRawData(37510);
    EXPECT_EQ(
        std::vector<uint8_t>(bytes.begin(), bytes.end()),
        (std::vector<uint8_t>{'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'a', 0, 'b', 0, 'c', 0, 0, 0}));
    // The version alone is enough to bring the GPS directory into being.
    ASSERT_TRUE(d.gps);
    const TKQIFDEntry* v = d.Entry(*d.gps, 0);
    ASSERT_NE(v, nullptr);
    // "2.2" names two of the four version bytes; the other two are filled with zeros.
    EXPECT_EQ(v->DataNum, 4u);
    // Four single bytes fit in the entry's own value field, so they are read there and not through
    // an offset.
    EXPECT_EQ(std::vector<uint8_t>(v->Field, v->Field + 4), (std::vector<uint8_t>{2, 2, 0, 0}));
  }
  {
    TIOParamsVals p(nullptr);
    p.SetEXIF_HasEXIFData(true);
    // With both coordinates unset the tag is left out, the counterpart of the half-set case above.
    p.SetEXIF_WhitePoint({-1, -1});
    TDirs d(p);
    EXPECT_FALSE(d.main->TagExists(318));
  }
}

}  // namespace
