// What the TIFF writer puts in its tags, checked by the strict readers:
// pages with a full EXIF and GPS set (TIFF, and the same block inside JPEG
// and HD Photo files) draw no warning from tiffinfo or exiftool -validate;
// alpha is declared unassociated, JPEG-compressed CMYK pages hold their inks
// as photometric 5 means them, and fax pages carry only their own option tag.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"
#include "support/settings.h"

using namespace kqtest;

namespace {

// A full EXIF and GPS set: a maker of four letters, a southern latitude, a
// western longitude, an altitude and an empty GPS status.
void SetFullExif(TIOParamsVals& p) {
  p.SetEXIF_HasEXIFData(true);
  p.SetEXIF_Make("ABCD");
  p.SetEXIF_Model("Model One");
  p.SetEXIF_Software("Soft");
  p.SetEXIF_DateTime("2024:01:02 03:04:05");
  p.SetEXIF_ExposureTime(0.004);
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_ISOSpeedRatings({200, 0});
  p.SetEXIF_DateTimeOriginal("2024:01:02 03:04:05");
  p.SetEXIF_DateTimeDigitized("2024:01:02 03:04:06");
  p.SetEXIF_ExifVersion("0220");
  p.SetEXIF_FlashPixVersion("0100");
  p.SetEXIF_ColorSpace(1);
  p.SetEXIF_ExifImageWidth(24);
  p.SetEXIF_ExifImageHeight(16);
  p.SetEXIF_YCbCrPositioning(1);
  p.SetEXIF_GPSVersionID("2.2.0.0");
  p.SetEXIF_GPSLatitudeRef("S");
  p.SetEXIF_GPSLatitudeDegrees(33);
  p.SetEXIF_GPSLatitudeMinutes(51);
  p.SetEXIF_GPSLongitudeRef("W");
  p.SetEXIF_GPSLongitudeDegrees(70);
  p.SetEXIF_GPSLongitudeMinutes(40);
  p.SetEXIF_GPSAltitudeRef("0");
  p.SetEXIF_GPSAltitude(520);
  p.SetEXIF_GPSTimeStampHour(10);
  p.SetEXIF_GPSStatus("");
  p.SetEXIF_GPSMeasureMode("");
  p.SetEXIF_GPSMapDatum("WGS-84");
  p.SetEXIF_GPSDateStamp("2024:01:02");
  p.SetEXIF_InteropIndex("R98");
  p.SetEXIF_InteropVersion("0100");
}

// The lines of a peer's output that warn or err. Left out: what the HD
// Photo container's own directory holds (0xBCxx), which is that format's
// own and no EXIF field.
std::string Complaints(const std::string& Output) {
  std::istringstream in(Output);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.find("Warning") == std::string::npos && line.find("Error") == std::string::npos)
      continue;
    if (line.rfind("Validate", 0) == 0) continue;  // the count of the lines below
    if (line.find("Non-standard IFD0 tag 0xbc") != std::string::npos) continue;
    out += line + "\n";
  }
  return out;
}

// Camera settings below zero, which EXIF stores signed: a dark scene, a
// minus correction and a four-second exposure (shutter speed -2).
void SetSignedValues(TIOParamsVals& p) {
  SetFullExif(p);
  p.SetEXIF_BrightnessValue(-1.5);
  p.SetEXIF_ExposureBiasValue(-0.7);
  p.SetEXIF_ShutterSpeedValue(-2);
}
// Every signed field at V: -1 (a two-second exposure) and 0 (one second)
// are values like any other.
std::function<void(TIOParamsVals&)> SetSignedTo(double V) {
  return [V](TIOParamsVals& p) {
    SetFullExif(p);
    p.SetEXIF_BrightnessValue(V);
    p.SetEXIF_ExposureBiasValue(V);
    p.SetEXIF_ShutterSpeedValue(V);
  };
}

// Numbers below zero in fields EXIF stores unsigned (RATIONAL), in the
// EXIF, GPS and main directories: each is written as the nearest number
// the field holds, 0, where its numerator wrapped round to 2^32 less it.
void SetUnsignedBelowZero(TIOParamsVals& p) {
  SetFullExif(p);
  p.SetEXIF_FNumber(-2.8);
  p.SetEXIF_FocalLength(-35);
  p.SetEXIF_GPSAltitude(-12);
  p.SetEXIF_WhitePoint(0, -1);
  p.SetEXIF_WhitePoint(1, 0.3125);
}
const std::vector<std::pair<std::string, std::string>> kUnsignedBelowZeroValues = {
    {"FNumber", "0"}, {"FocalLength", "0"}, {"GPSAltitude", "0"}, {"WhitePoint", "0 0.3125"}};

// Only a maker and a date: none of the version, colour space, size and
// positioning fields that EXIF requires.
void SetNoVersions(TIOParamsVals& p) {
  p.SetEXIF_HasEXIFData(true);
  p.SetEXIF_Make("ABCD");
  p.SetEXIF_DateTime("2024:01:02 03:04:05");
}

struct TExifCase {
  const char* Name;
  const char* Ext;
  std::vector<std::string> Peers;
  // A TIFF file, which tiffinfo reads too.
  bool Tiff;
  std::function<void(TIOParamsVals&)> Setup;
  // exiftool's plain values (-n -s3) of these tags.
  std::vector<std::pair<std::string, std::string>> Values;
  // Tags the file must not have.
  std::vector<std::string> Absent = {};
  // Brightness, exposure bias and shutter speed our own reader must give.
  std::vector<double> Signed = {};
  // A file another program wrote instead of Setup: exiftool writes these
  // values into a picture ImageMagick made, and the file we load and save
  // again must read as that one did, to exiftool (Values) and to exiv2
  // (the type, count and pairs of these keys).
  std::string Written = {};
  std::vector<std::string> Exiv2Keys = {};
};

const std::vector<std::pair<std::string, std::string>> kFullValues = {{"GPSLatitudeRef", "S"},
                                                                      {"GPSLongitudeRef", "W"},
                                                                      {"GPSAltitude", "520"},
                                                                      {"Make", "ABCD"},
                                                                      {"ExifVersion", "0220"}};
// exiftool gives the shutter speed as the exposure time, 2 to the minus value.
const std::vector<std::pair<std::string, std::string>> kSignedValues = {
    {"BrightnessValue", "-1.5"}, {"ExposureCompensation", "-0.7"}, {"ShutterSpeedValue", "4"}};
const std::vector<std::pair<std::string, std::string>> kMinusOneValues = {
    {"BrightnessValue", "-1"}, {"ExposureCompensation", "-1"}, {"ShutterSpeedValue", "2"}};
const std::vector<std::pair<std::string, std::string>> kZeroValues = {
    {"BrightnessValue", "0"}, {"ExposureCompensation", "0"}, {"ShutterSpeedValue", "1"}};
const std::vector<std::pair<std::string, std::string>> kDefaultValues = {
    {"ExifVersion", "0230"}, {"FlashpixVersion", "0100"}, {"ColorSpace", "1"}};

// What cameras write in RATIONAL fields: infinity (1/0: a subject at
// infinity), unknown (0/0), numerators of 2^31 and more (which a signed
// reading turns negative), and the same in an SRATIONAL, the GPS and the
// main directory.
const std::string kCameraRationals[] = {
    "-ExposureTime=inf -FNumber=undef -SubjectDistance=4294967295",
    "-ExposureTime=3000000000 -FNumber=inf -SubjectDistance=undef",
    "-ExposureTime=undef -FNumber=2147483648 -SubjectDistance=inf",
    "-BrightnessValue=undef -CompressedBitsPerPixel=undef -GPSAltitudeRef=0 "
    "-GPSAltitude=4294967295 '-WhitePoint=inf 0.329'",
};
const std::vector<std::pair<std::string, std::string>> kCameraValues[] = {
    {{"ExposureTime", "inf"}, {"FNumber", "undef"}, {"SubjectDistance", "4294967295"}},
    {{"ExposureTime", "3000000000"}, {"FNumber", "inf"}, {"SubjectDistance", "undef"}},
    {{"ExposureTime", "undef"}, {"FNumber", "2147483648"}, {"SubjectDistance", "inf"}},
    {{"BrightnessValue", "undef"},
     {"CompressedBitsPerPixel", "undef"},
     {"GPSAltitude", "4294967295"},
     {"WhitePoint", "inf 0.329"}},
};
const std::vector<std::string> kCameraKeys[] = {
    {"Exif.Photo.ExposureTime", "Exif.Photo.FNumber", "Exif.Photo.SubjectDistance"},
    {"Exif.Photo.ExposureTime", "Exif.Photo.FNumber", "Exif.Photo.SubjectDistance"},
    {"Exif.Photo.ExposureTime", "Exif.Photo.FNumber", "Exif.Photo.SubjectDistance"},
    {"Exif.Photo.BrightnessValue", "Exif.Photo.CompressedBitsPerPixel", "Exif.GPSInfo.GPSAltitude",
     "Exif.Image.WhitePoint"},
};
TExifCase CameraCase(const char* Name, const char* Ext, bool Tiff, int Row) {
  TExifCase c{Name, Ext, {"exiftool", "exiv2", "convert"}, Tiff, nullptr, kCameraValues[Row]};
  c.Written = kCameraRationals[Row];
  c.Exiv2Keys = kCameraKeys[Row];
  return c;
}

const TExifCase kExifCases[] = {
    {"TIFF", "tif", {"tiffinfo", "exiftool"}, true, SetFullExif, kFullValues, {"GPSStatus"}},
    {"JPEG", "jpg", {"exiftool"}, false, SetFullExif, kFullValues, {"GPSStatus"}},
    {"HDPhoto", "wdp", {"exiftool"}, false, SetFullExif, kFullValues, {"GPSStatus"}},
    {"TIFFSigned",
     "tif",
     {"tiffinfo", "exiftool"},
     true,
     SetSignedValues,
     kSignedValues,
     {},
     {-1.5, -0.7, -2}},
    {"JPEGSigned",
     "jpg",
     {"exiftool"},
     false,
     SetSignedValues,
     kSignedValues,
     {},
     {-1.5, -0.7, -2}},
    {"TIFFSignedMinusOne",
     "tif",
     {"tiffinfo", "exiftool"},
     true,
     SetSignedTo(-1),
     kMinusOneValues,
     {},
     {-1, -1, -1}},
    {"JPEGSignedMinusOne",
     "jpg",
     {"exiftool"},
     false,
     SetSignedTo(-1),
     kMinusOneValues,
     {},
     {-1, -1, -1}},
    {"HDPhotoSignedMinusOne",
     "wdp",
     {"exiftool"},
     false,
     SetSignedTo(-1),
     kMinusOneValues,
     {},
     {-1, -1, -1}},
    {"TIFFSignedZero",
     "tif",
     {"tiffinfo", "exiftool"},
     true,
     SetSignedTo(0),
     kZeroValues,
     {},
     {0, 0, 0}},
    {"JPEGSignedZero", "jpg", {"exiftool"}, false, SetSignedTo(0), kZeroValues, {}, {0, 0, 0}},
    {"TIFFUnsignedBelowZero",
     "tif",
     {"tiffinfo", "exiftool"},
     true,
     SetUnsignedBelowZero,
     kUnsignedBelowZeroValues},
    {"JPEGUnsignedBelowZero",
     "jpg",
     {"exiftool"},
     false,
     SetUnsignedBelowZero,
     kUnsignedBelowZeroValues},
    {"TIFFNoVersions", "tif", {"tiffinfo", "exiftool"}, true, SetNoVersions, kDefaultValues},
    {"JPEGNoVersions",
     "jpg",
     {"exiftool"},
     false,
     SetNoVersions,
     {{"ExifVersion", "0230"},
      {"FlashpixVersion", "0100"},
      {"YCbCrPositioning", "1"},
      {"ComponentsConfiguration", "1 2 3 0"},
      {"ExifImageWidth", "24"},
      {"ExifImageHeight", "16"}}},
    // Inks have no code of their own: the standard's default for compressed data.
    {"JPEGCMYKNoVersions",
     "jpg",
     {"exiftool"},
     false,
     [](TIOParamsVals& p) {
       SetNoVersions(p);
       p.SetJPEG_ColorSpace(ioJPEG_CMYK);
     },
     {{"ComponentsConfiguration", "1 2 3 0"}, {"YCbCrPositioning", "1"}}},
    CameraCase("JPEGCameraInfinity", "jpg", false, 0),
    CameraCase("TIFFCameraInfinity", "tif", true, 0),
    CameraCase("JPEGCameraBeyond31Bits", "jpg", false, 1),
    CameraCase("TIFFCameraBeyond31Bits", "tif", true, 1),
    CameraCase("JPEGCameraUnknown", "jpg", false, 2),
    CameraCase("TIFFCameraUnknown", "tif", true, 2),
    CameraCase("JPEGCameraOtherDirectories", "jpg", false, 3),
    CameraCase("TIFFCameraOtherDirectories", "tif", true, 3),
};

class ExifWriters : public StartedLibrary, public testing::WithParamInterface<TExifCase> {};

TEST_P(ExifWriters, StrictReadersFindNothingToWarnAbout) {
  const TExifCase& c = GetParam();
  for (const std::string& p : c.Peers)
    if (!HaveTool(p)) KQ_MISSING_PREREQUISITE("missing peer " + p);
  if (!KQCodecCanWrite(static_cast<TIOFileType>(FileTypeFromExtension(c.Ext))))
    KQ_MISSING_PREREQUISITE(std::string("no writer for .") + c.Ext);
  TScratchDir dir("kqexif");
  const std::string file = dir.Path(std::string("out.") + c.Ext);
  const std::string source = dir.Path(std::string("camera.") + c.Ext);
  TPictrelIO io(nullptr);
  if (c.Written.empty()) {
    ToBitmap(MakePicture(24, 16), *io.KQBitmap(), false);
    c.Setup(io.Params());
  } else {
    ASSERT_TRUE(RunTool("convert -size 24x16 gradient:red-blue " + source +
                        " && exiftool -q -overwrite_original " + c.Written + " " + source));
    ASSERT_TRUE(io.LoadFromFile(source, -1));
  }
  io.SaveToFile(file, -1);
  ASSERT_FALSE(io.Aborting());

  const std::string validate = CaptureText("exiftool -validate -warning -a " + file + " 2>&1");
  std::string complaints = Complaints(validate);
  if (!c.Written.empty()) {
    // What exiftool wrote into its own file draws the same warnings there.
    const std::string own =
        Complaints(CaptureText("exiftool -validate -warning -a " + source + " 2>&1"));
    std::istringstream in(own);
    for (std::string line; std::getline(in, line);)
      if (const size_t at = complaints.find(line + "\n"); at != std::string::npos)
        complaints.erase(at, line.size() + 1);
  }
  EXPECT_EQ(complaints, "") << validate;
  for (const auto& [tag, value] : c.Values) {
    const std::string got = CaptureText("exiftool -n -s3 -" + tag + " " + file);
    EXPECT_EQ(got, value + "\n") << tag;
    if (!c.Written.empty())
      EXPECT_EQ(CaptureText("exiftool -n -s3 -" + tag + " " + source), value + "\n") << tag;
  }
  // exiv2 lists the pairs themselves: the same type, count and pairs.
  for (const std::string& key : c.Exiv2Keys) {
    const std::string was = CaptureText("exiv2 -q -pv -K " + key + " " + source);
    EXPECT_NE(was, "") << key;
    EXPECT_EQ(CaptureText("exiv2 -q -pv -K " + key + " " + file), was) << key;
  }
  for (const std::string& tag : c.Absent)
    EXPECT_EQ(CaptureText("exiftool -n -s3 -" + tag + " " + file), "") << tag;
  if (c.Tiff) {
    // -D reads the data too, so that its errors show.
    const std::string info = CaptureText("tiffinfo -D " + file + " 2>&1");
    EXPECT_EQ(Complaints(info), "") << info;
    // libtiff drops, without a word, a reference counted without its zero.
    if (c.Values == kFullValues) {
      EXPECT_NE(info.find("LatitudeRef: S"), std::string::npos) << info;
      EXPECT_NE(info.find("LongitudeRef: W"), std::string::npos) << info;
    }
  }
  // Our own reader takes the signed values back, as peers do.
  TPictrelIO back(nullptr);
  ASSERT_TRUE(back.LoadFromFile(file, -1));
  if (!c.Signed.empty()) {
    const TIOParamsVals& p = back.Params();
    EXPECT_NEAR(p.EXIF_BrightnessValue(), c.Signed[0], 1e-9);
    EXPECT_NEAR(p.EXIF_ExposureBiasValue(), c.Signed[1], 1e-9);
    EXPECT_NEAR(p.EXIF_ShutterSpeedValue(), c.Signed[2], 1e-9);
    for (const int32_t tag : {0x9201, 0x9203, 0x9204})
      EXPECT_NE(std::find(p.EXIF_Tags().begin(), p.EXIF_Tags().end(), tag), p.EXIF_Tags().end())
          << std::hex << tag;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ExifWriters, testing::ValuesIn(kExifCases),
                         [](const auto& i) { return std::string(i.param.Name); });

// The fields show a camera's pairs as numbers, a zero denominator counting
// as 1 (infinity 1/0 shows 1, unknown 0/0 shows 0); a field given another
// value after the load is written with it, the others as the camera wrote
// them, whatever the file they are saved to.
TEST_F(StartedLibrary, FieldsShowCameraRationalsAndTakeNewValues) {
  KQ_REQUIRE_PEERS("convert", "exiftool", "exiv2");
  TScratchDir dir("kqexifnew");
  const std::string src = dir.Path("camera.jpg");
  ASSERT_TRUE(RunTool("convert -size 24x16 gradient:red-blue " + src +
                      " && exiftool -q -overwrite_original -ExposureTime=inf -FNumber=undef"
                      " -SubjectDistance=4294967295 -FocalLength=3000000000 " +
                      src));
  TPictrelIO io(nullptr);
  ASSERT_TRUE(io.LoadFromFile(src, -1));
  TIOParamsVals& p = io.Params();
  EXPECT_EQ(p.EXIF_ExposureTime(), 1.0);
  EXPECT_EQ(p.EXIF_FNumber(), 0.0);
  EXPECT_EQ(p.EXIF_SubjectDistance(), 4294967295.0);
  EXPECT_EQ(p.EXIF_FocalLength(), 3000000000.0);
  p.SetEXIF_ExposureTime(0.5);
  p.SetEXIF_SubjectDistance(2.25);
  for (const char* ext : {"jpg", "tif"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir.Path(std::string("saved.") + ext);
    io.SaveToFile(out, -1);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(
        CaptureText("exiftool -n -s3 -ExposureTime -FNumber -SubjectDistance -FocalLength " + out),
        "0.5\nundef\n2.25\n3000000000\n");
    EXPECT_NE(CaptureText("exiv2 -q -pv -K Exif.Photo.FNumber " + out).find(" 0/0"),
              std::string::npos);
  }
}

// A JPEG from another program whose EXIF block has a JPEG thumbnail: saved
// again, the thumbnail is still JPEG data behind its interchange tags (no
// strips in the thumbnail's directory), which exiftool extracts and djpeg
// decodes at its size, and the block draws no warning.
TEST_F(StartedLibrary, CarriedExifThumbnailStaysAJpegThumbnail) {
  KQ_REQUIRE_PEERS("convert", "exiftool", "djpeg");
  TScratchDir dir("kqexifthumb");
  const std::string src = dir.Path("camera.jpg"), out = dir.Path("saved.jpg");
  ASSERT_TRUE(RunTool("cd " + dir.Dir() +
                      " && convert -size 64x48 gradient:red-blue camera.jpg"
                      " && convert -size 32x24 xc:orange thumb.jpg"
                      " && exiftool -q -overwrite_original -Make=ABCD -ExifVersion=0230"
                      " '-ThumbnailImage<=thumb.jpg' camera.jpg"));
  TPictrelIO io(nullptr);
  ASSERT_TRUE(io.LoadFromFile(src, -1));
  ASSERT_NE(io.Params().EXIF_Bitmap(), nullptr);
  EXPECT_EQ(io.Params().EXIF_Bitmap()->Width(), 32);
  io.SaveToFile(out, -1);
  ASSERT_FALSE(io.Aborting());

  const std::string validate = CaptureText("exiftool -validate -warning -a " + out + " 2>&1");
  EXPECT_EQ(Complaints(validate), "") << validate;
  const std::string ifd1 = CaptureText("exiftool -IFD1:all -s -n " + out);
  EXPECT_NE(ifd1.find("ThumbnailOffset"), std::string::npos) << ifd1;
  EXPECT_NE(ifd1.find("Compression                     : 6"), std::string::npos) << ifd1;
  EXPECT_EQ(ifd1.find("StripOffsets"), std::string::npos) << ifd1;
  EXPECT_EQ(ifd1.find("ImageWidth"), std::string::npos) << ifd1;
  TRGBAImage thumb;
  ASSERT_TRUE(PeerDecode("exiftool -b -ThumbnailImage " + out + " | djpeg -pnm", thumb));
  EXPECT_EQ(thumb.w, 32);
  EXPECT_EQ(thumb.h, 24);
  const uint8_t* px = thumb.At(16, 12);
  EXPECT_NEAR(px[0], 255, 12);
  EXPECT_NEAR(px[1], 165, 12);
  EXPECT_NEAR(px[2], 0, 12);

  // Loaded again, our reader finds the thumbnail in its new place.
  TPictrelIO again(nullptr);
  ASSERT_TRUE(again.LoadFromFile(out, -1));
  ASSERT_NE(again.Params().EXIF_Bitmap(), nullptr);
  EXPECT_EQ(again.Params().EXIF_Bitmap()->Width(), 32);
}

class TiffTags : public StartedLibrary {
 protected:
  // The page saved with Setup, and what tiffinfo says of it.
  std::string Saved(TIOParamsVals& p, TKQBitmap& b) {
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&b);
    io.Params().Assign(p);
    io.SaveToFile(dir.Path("page.tif"), -1);
    EXPECT_FALSE(io.Aborting());
    return CaptureText("tiffinfo " + dir.Path("page.tif") + " 2>&1");
  }
  TScratchDir dir{"kqtifftags"};
};

TEST_F(TiffTags, FaxPagesCarryOnlyTheirOwnOptionTag) {
  KQ_REQUIRE_PEERS("tiffinfo", "tiffdump");
  TKQBitmap b(40, 12, kq1g);
  b.Fill(1);
  struct Case {
    TIOTIFFCompression Compression;
    const char* Own;
    const char* Other;
  };
  for (const Case& c :
       {Case{ioTIFF_G3FAX2D, "(292)", "(293)"}, Case{ioTIFF_G4FAX, "(293)", "(292)"}}) {
    TIOParamsVals p(nullptr);
    p.SetBitsPerSample(1);
    p.SetSamplesPerPixel(1);
    p.SetTIFF_Compression(c.Compression);
    const std::string info = Saved(p, b);
    EXPECT_EQ(Complaints(info), "") << info;
    const std::string dump = CaptureText("tiffdump " + dir.Path("page.tif"));
    EXPECT_NE(dump.find(c.Own), std::string::npos) << dump;
    EXPECT_EQ(dump.find(c.Other), std::string::npos) << dump;
  }
}

TEST_F(TiffTags, AlphaIsUnassociatedAndReadsBackStraight) {
  KQ_REQUIRE_PEERS("tiffinfo", "convert");
  const TRGBAImage picture = MakePicture(12, 8);
  TKQBitmap b;
  ToBitmap(picture, b, true);
  TIOParamsVals p(nullptr);
  p.SetTIFF_Compression(ioTIFF_LZW);
  const std::string info = Saved(p, b);
  EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
  TRGBAImage back;
  ASSERT_TRUE(PeerDecode("convert " + dir.Path("page.tif") + " -depth 8 pam:-", back));
  EXPECT_EQ(MaxDifference(back, picture, true), 0) << Diff(back, picture);
}

// Inks inside JPEG data of a CMYK page: ImageMagick (through libtiff) and
// our own reader see the colours that were saved.
TEST_F(TiffTags, JpegCmykPagesKeepTheirColours) {
  // ImageMagick turns the inks into colours by the profile-free rule.
  const kqtest::TArithmeticCMYK arithmetic;
  KQ_REQUIRE_PEERS("convert");
  // One flat colour: the JPEG error stays small and colour errors show.
  TRGBAImage picture = MakePicture(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* px = picture.At(x, y);
      px[0] = 200, px[1] = 90, px[2] = 40, px[3] = 255;
    }
  TKQBitmap b;
  ToBitmap(picture, b, false);
  TIOParamsVals p(nullptr);
  p.SetTIFF_Compression(ioTIFF_JPEG);
  p.SetTIFF_JPEGColorSpace(ioJPEG_CMYK);
  p.SetTIFF_JPEGQuality(95);
  Saved(p, b);
  TRGBAImage peer;
  ASSERT_TRUE(
      PeerDecode("convert " + dir.Path("page.tif") + " -colorspace sRGB -depth 8 ppm:-", peer));
  TPictrelIO io(nullptr);
  ASSERT_TRUE(io.LoadFromFile(dir.Path("page.tif"), -1));
  const TRGBAImage ours = FromBitmap(*io.KQBitmap());
  const TRGBAImage* backs[] = {&peer, &ours};
  for (const TRGBAImage* back : backs) {
    SCOPED_TRACE(back == &peer ? "ImageMagick" : "ours");
    ASSERT_EQ(back->w, picture.w);
    for (int k = 0; k < 3; ++k)
      EXPECT_LE(std::abs(back->At(8, 8)[k] - picture.At(8, 8)[k]), 8) << "channel " << k;
  }
}

}  // namespace
