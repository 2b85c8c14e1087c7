// EXIF in JPEG files through the component: exiftool writes the camera
// fields, GPS position, thumbnail and keywords; our load fills the
// parameters, and our save and EXIF injection give exiftool the same values
// back with the thumbnail in IFD1.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "support/peers.h"

namespace {

// The bytes from the start of scan to the end, found by walking the
// segments (the EXIF thumbnail has a start of scan of its own).
std::vector<uint8_t> ScanData(const std::vector<uint8_t>& d) {
  size_t i = 2;
  while (i + 4 <= d.size() && d[i] == 0xFF && d[i + 1] != 0xDA)
    i += 2 + ((size_t(d[i + 2]) << 8) | d[i + 3]);
  return i < d.size() ? std::vector<uint8_t>(d.begin() + i, d.end()) : std::vector<uint8_t>();
}

// The tags compared between exiftool's file and ours, values as numbers.
const char kTags[] =
    "-Make -Model -ExposureTime -FNumber -ISO -DateTimeOriginal -GPSLatitude "
    "-GPSLatitudeRef -GPSLongitude -GPSLongitudeRef -XPTitle -UserComment -Keywords "
    "-IFD0:XResolution -IFD0:YResolution -IFD0:ResolutionUnit -IFD1:Compression "
    "-IFD1:XResolution";

class JpegExif : public StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    KQ_REQUIRE_PEERS("convert", "cjpeg", "djpeg", "exiftool");
    ASSERT_TRUE(RunTool("convert -size 64x48 gradient:red-blue ppm:- | cjpeg > " + Plain()));
    ASSERT_TRUE(RunTool("convert -size 160x120 gradient:green-yellow ppm:- | cjpeg > " +
                        dir.Path("thumb.jpg")));
    ASSERT_TRUE(RunTool("cp " + Plain() + " " + Camera()));
    ASSERT_TRUE(
        RunTool("exiftool -q -overwrite_original -Make=Maker -Model=M1 -ExposureTime=1/250 "
                "-FNumber=2.8 -ISO=400 '-DateTimeOriginal=2010:05:17 08:30:00' -GPSLatitude=45.5 "
                "-GPSLatitudeRef=S -GPSLongitude=12.25 -GPSLongitudeRef=E -XPTitle=Title "
                "'-UserComment=a comment' -IFD0:XResolution=300 -IFD0:YResolution=300 "
                "-IFD0:ResolutionUnit=inches "
                "-IPTC:Keywords=red -IPTC:Keywords=green '-ThumbnailImage<=" +
                dir.Path("thumb.jpg") + "' " + Camera()));
  }
  std::string Plain() { return dir.Path("plain.jpg"); }
  std::string Camera() { return dir.Path("camera.jpg"); }

  // exiftool's JSON of the compared tags, without the file name line.
  std::string Listed(const std::string& File) {
    std::string text = kqtest::CaptureText(std::string("exiftool -j -n -G1 ") + kTags + " " + File);
    const size_t at = text.find("\"SourceFile\"");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
    return text;
  }
  // The size djpeg finds in the file's EXIF thumbnail, "" when none.
  std::string ThumbnailSize(const std::string& File) {
    const std::string t = dir.Path("extracted.jpg");
    RunTool("rm -f " + t + " && exiftool -b -ThumbnailImage " + File + " > " + t);
    std::string head = kqtest::CaptureText("djpeg " + t + " 2>/dev/null | head -2");
    return head.size() > 3 ? head.substr(3, head.find('\n', 3) - 3) : "";
  }

  TTempDir dir;
};

TEST_F(JpegExif, LoadFillsTheFields) {
  TPictrelIO io(nullptr);
  ASSERT_TRUE(io.LoadFromFile(Camera(), ioJPEG));
  const TIOParamsVals& p = io.Params();
  EXPECT_TRUE(p.EXIF_HasEXIFData());
  struct Text {
    const char* name;
    std::string got, want;
  } texts[] = {
      {"Make", p.EXIF_Make(), "Maker"},
      {"Model", p.EXIF_Model(), "M1"},
      {"DateTimeOriginal", p.EXIF_DateTimeOriginal(), "2010:05:17 08:30:00"},
      {"GPSLatitudeRef", p.EXIF_GPSLatitudeRef(), "S"},
      {"GPSLongitudeRef", p.EXIF_GPSLongitudeRef(), "E"},
      {"XPTitle", p.EXIF_XPTitle(), "Title"},
      {"UserComment", p.EXIF_UserComment(), "a comment"},
  };
  for (const Text& t : texts) EXPECT_EQ(t.got, t.want) << t.name;
  struct Number {
    const char* name;
    double got, want;
  } numbers[] = {
      {"ExposureTime", p.EXIF_ExposureTime(), 0.004},  {"FNumber", p.EXIF_FNumber(), 2.8},
      {"ISO", double(p.EXIF_ISOSpeedRatings(0)), 400}, {"GPSLatitude", p.EXIF_GPSLatitude(), -45.5},
      {"GPSLongitude", p.EXIF_GPSLongitude(), 12.25},  {"XResolution", p.EXIF_XResolution(), 300},
  };
  for (const Number& n : numbers) EXPECT_NEAR(n.got, n.want, 1e-9) << n.name;
  std::vector<std::string> keywords;
  io.Params().ReadIPTCField(2, 25, keywords);
  EXPECT_EQ(keywords, (std::vector<std::string>{"red", "green"}));
  // cjpeg's JFIF header states no density (1 x 1), so EXIF's counts.
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(p.EXIF_Bitmap()->Width(), 160);
  EXPECT_EQ(p.EXIF_Bitmap()->Height(), 120);
  EXPECT_EQ(io.KQBitmap()->Width(), 64);

  // The thumbnail alone, in place of the image.
  TPictrelIO thumb(nullptr);
  thumb.Params().SetJPEG_GetExifThumbnail(true);
  ASSERT_TRUE(thumb.LoadFromFile(Camera(), ioJPEG));
  EXPECT_EQ(thumb.KQBitmap()->Width(), 160);
  EXPECT_EQ(thumb.KQBitmap()->Height(), 120);

  // A JPEG without EXIF leaves the fields unset.
  TPictrelIO plain(nullptr);
  ASSERT_TRUE(plain.LoadFromFile(Plain(), ioJPEG));
  EXPECT_FALSE(plain.Params().EXIF_HasEXIFData());
  EXPECT_EQ(plain.Params().EXIF_Bitmap(), nullptr);
}

TEST_F(JpegExif, SaveAndInjectionGiveTheSameValues) {
  TPictrelIO io(nullptr);
  ASSERT_TRUE(io.LoadFromFile(Camera(), ioJPEG));
  const std::string want = Listed(Camera());
  ASSERT_NE(want.find("\"IFD1:Compression\": 6"), std::string::npos) << want;

  const std::string saved = dir.Path("saved.jpg");
  io.SaveToFile(saved, ioJPEG);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(Listed(saved), want);
  EXPECT_EQ(ThumbnailSize(saved), "160 120");

  // Injected into a JPEG without metadata: the image data stays, the EXIF
  // values (not the keywords, which travel in IPTC) arrive.
  const std::vector<uint8_t> before = ReadFileBytes(Plain());
  ASSERT_TRUE(io.InjectJpegEXIF(Plain()));
  const std::vector<uint8_t> after = ReadFileBytes(Plain());
  ASSERT_FALSE(ScanData(before).empty());
  EXPECT_EQ(ScanData(after), ScanData(before));
  std::string wantNoKeywords = want;
  const size_t k = wantNoKeywords.find("  \"IPTC:Keywords\"");
  ASSERT_NE(k, std::string::npos);
  wantNoKeywords.erase(k, wantNoKeywords.find('\n', k) + 1 - k);
  EXPECT_EQ(Listed(Plain()), wantNoKeywords);
  EXPECT_EQ(ThumbnailSize(Plain()), "160 120");

  // Without EXIF data the injection removes the block.
  io.Params().ResetEXIF();
  ASSERT_TRUE(io.InjectJpegEXIF(Plain()));
  EXPECT_EQ(ScanData(ReadFileBytes(Plain())), ScanData(before));
  EXPECT_EQ(kqtest::CaptureText("exiftool -s -s -s -Make " + Plain()), "");
}

// The EXIF resolution stands in for a JFIF header without a density
// (1 x 1) only; pixels per centimetre are turned into dots per inch.
TEST_F(JpegExif, ResolutionFromEXIFWithoutAJFIFDensity) {
  struct Case {
    const char* tags;
    int32_t dpi;
  } cases[] = {
      {"-IFD0:XResolution=118.11 -IFD0:YResolution=118.11 -IFD0:ResolutionUnit=cm", 299},
      {"-IFD0:XResolution=118.11 -IFD0:YResolution=118.11 -IFD0:ResolutionUnit=cm "
       "-JFIF:XResolution=72 -JFIF:YResolution=72 -JFIF:ResolutionUnit=inches",
       72},
      // An EXIF block without a resolution stands for the default.
      {"-Make=Maker", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags);
    const std::string file = dir.Path("dpi.jpg");
    ASSERT_TRUE(RunTool("cp " + Plain() + " " + file + " && exiftool -q -overwrite_original " +
                        c.tags + " " + file));
    TPictrelIO io(nullptr);
    ASSERT_TRUE(io.LoadFromFile(file, ioJPEG));
    EXPECT_EQ(io.Params().DpiX(), c.dpi);
    EXPECT_EQ(io.Params().DpiY(), c.dpi);
  }
}

// Orientation 6: the image turns only when asked; the thumbnail is shown
// upright in the parameters and stored as it came.
TEST_F(JpegExif, Orientation) {
  ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -n -Orientation=6 " + Camera()));
  for (bool adjust : {false, true}) {
    SCOPED_TRACE(adjust ? "adjusted" : "as stored");
    TPictrelIO io(nullptr);
    io.Params().SetJPEG_EnableAdjustOrientation(adjust);
    ASSERT_TRUE(io.LoadFromFile(Camera(), ioJPEG));
    EXPECT_EQ(io.KQBitmap()->Width(), adjust ? 48 : 64);
    EXPECT_EQ(io.Params().EXIF_Orientation(), adjust ? 1 : 6);
    ASSERT_NE(io.Params().EXIF_Bitmap(), nullptr);
    EXPECT_EQ(io.Params().EXIF_Bitmap()->Width(), 120);
    const std::string saved = dir.Path("turned.jpg");
    io.SaveToFile(saved, ioJPEG);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(kqtest::CaptureText("exiftool -n -s -s -s -Orientation " + saved),
              adjust ? "1\n" : "6\n");
    EXPECT_EQ(ThumbnailSize(saved), adjust ? "120 160" : "160 120");
  }
}

}  // namespace
