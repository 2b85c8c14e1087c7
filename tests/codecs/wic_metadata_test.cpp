// The imaging component's metadata queries on files tagged by exiftool:
// EXIF, GPS, XMP and IPTC values by their query paths in JPEG, TIFF, HD
// Photo, PNG and GIF containers against exiftool's own reading, and empty
// answers where nothing is to be had.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/hdphoto/wic_reader.h"
#include "core/bitmap.h"
#include "io/params.h"
#include "platform/bound_library.h"
#include "platform/detail.h"
#include "platform/metadata_reader.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"

using namespace kqtest;

namespace {

class WICMetadata : public StartedLibrary {};

// The tags written, by group; GIF holds XMP only.
const char kExifTags[] =
    "-EXIF:Make=Velk '-EXIF:Model=TW 1' -EXIF:Orientation#=6 -EXIF:ExposureTime=1/250 "
    "-EXIF:FNumber=2.8 -EXIF:ISO=200 -EXIF:ExposureCompensation=-0.5 -GPS:GPSLatitude=48.5 "
    "-GPS:GPSLatitudeRef=N ";
const char kXmpTags[] = "-XMP-dc:Title=Harbour -XMP-dc:Subject=boats -XMP-dc:Subject=sea ";
const char kIptcTags[] = "-IPTC:Keywords=boats -IPTC:Keywords=sea -IPTC:By-line=Ann ";

enum TBlock { kExif, kXmp, kIptc };
// How an answer compares with exiftool's -n text.
enum TForm { kText, kNumber, kRational, kDegrees };

struct TQueryRow {
  TBlock block;
  const char* path;  // after the container's prefix for the block
  const char* tag;   // exiftool's name
  TForm form;
  int item;  // of a list exiftool prints joined by '|'; -1 for all of it
};

const TQueryRow kQueries[] = {
    {kExif, "/{ushort=271}", "EXIF:Make", kText, -1},
    {kExif, "/{ushort=272}", "EXIF:Model", kText, -1},
    {kExif, "/{ushort=0x112}", "EXIF:Orientation", kNumber, -1},
    {kExif, "/exif/{ushort=33434}", "EXIF:ExposureTime", kRational, -1},
    {kExif, "/exif/{uint=33437}", "EXIF:FNumber", kRational, -1},
    {kExif, "/exif/{ushort=34855}", "EXIF:ISO", kNumber, -1},
    {kExif, "/exif/{ushort=37380}", "EXIF:ExposureCompensation", kRational, -1},
    {kExif, "/gps/{ushort=1}", "GPS:GPSLatitudeRef", kText, -1},
    {kExif, "/gps/{ushort=2}", "GPS:GPSLatitude", kDegrees, -1},
    {kXmp, "/dc:title", "XMP-dc:Title", kText, -1},
    {kXmp, "/dc:title/x-default", "XMP-dc:Title", kText, -1},
    {kXmp, "/dc:subject", "XMP-dc:Subject", kText, -1},
    {kXmp, "/dc:subject/{ulong=1}", "XMP-dc:Subject", kText, 1},
    {kIptc, "/Keywords", "IPTC:Keywords", kText, -1},
    {kIptc, "/By-line", "IPTC:By-line", kText, -1},
};

struct TContainerRow {
  const char* name;
  int32_t type;
  bool exif, iptc;  // the container holds these blocks (XMP every one)
};

const TContainerRow kContainers[] = {
    {"a.jpg", 3, true, true},  {"a.tif", 1, true, true}, {"a.jxr", 29, true, true},
    {"a.png", 8, true, true},  {"a.gif", 2, false, false},
};

std::string Prefix(const TContainerRow& C, TBlock B) {
  const bool jpeg = C.type == 3;
  switch (B) {
    case kExif:
      return jpeg ? "/app1/ifd" : "/ifd";
    case kXmp:
      return jpeg || C.type == 2 ? "/xmp" : "/ifd/xmp";
    default:
      return jpeg ? "/app13/irb/8bimiptc/iptc" : "/ifd/iptc";
  }
}

std::vector<std::string> Split(const std::string& Text, char By) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t next; (next = Text.find(By, at)) != std::string::npos; at = next + 1)
    parts.push_back(Text.substr(at, next - at));
  parts.push_back(Text.substr(at));
  return parts;
}

double Rational(uint64_t Bits, bool Signed) {
  if (Signed)
    return double(static_cast<int32_t>(Bits & 0xFFFFFFFF)) / static_cast<int32_t>(Bits >> 32);
  return double(Bits & 0xFFFFFFFF) / double(Bits >> 32);
}

// The answer as exiftool prints it with -n (texts, lists joined by '|'),
// or as a number for the numeric forms; "?" for a type the form does not take.
std::string AnswerText(const tagPROPVARIANT& V) {
  if (V.vt == VT_LPSTR || V.vt == VT_LPWSTR) return V.pszVal;
  if (V.vt == (VT_VECTOR | VT_LPSTR) || V.vt == (VT_VECTOR | VT_LPWSTR)) {
    std::string joined;
    for (const std::string& t : V.calpstr) joined += (joined.empty() ? "" : "|") + t;
    return joined;
  }
  return "?";
}
double AnswerNumber(const tagPROPVARIANT& V, TForm Form) {
  switch (Form) {
    case kNumber:
      return V.vt == VT_UI1 || V.vt == VT_UI2 || V.vt == VT_UI4 ? double(V.uhVal) : -1e300;
    case kRational:
      if (V.vt == VT_UI8) return Rational(V.uhVal, false);
      if (V.vt == VT_I8) return Rational(static_cast<uint64_t>(V.hVal), true);
      return -1e300;
    default:
      if (V.vt != (VT_VECTOR | VT_UI8) || V.cauh.size() != 3) return -1e300;
      return Rational(V.cauh[0], false) + Rational(V.cauh[1], false) / 60 +
             Rational(V.cauh[2], false) / 3600;
  }
}

}  // namespace

// Each container kind tagged by exiftool, each query path against what
// exiftool reports of the same file. The frame is taken without decoding
// its pixels: queries need the container's structure only.
TEST_F(WICMetadata, QueriesAnswerWhatExiftoolReports) {
  KQ_REQUIRE_PEERS("convert", "exiftool", "JxrEncApp");
  TScratchDir dir("wicmeta");
  // PNG and GIF apart: writing them takes the picture down to fewer colours.
  ASSERT_TRUE(RunTool("convert -size 12x8 gradient:red-blue -type TrueColor -write " +
                      (dir / "a.jpg") + " -write " + (dir / "a.tif") + " " + (dir / "a.bmp") +
                      " && convert -size 12x8 gradient:red-blue -type TrueColor -write " +
                      (dir / "a.png") + " " + (dir / "a.gif")));
  ASSERT_TRUE(
      RunTool("JxrEncApp -i " + (dir / "a.bmp") + " -o " + (dir / "a.jxr") + " >/dev/null 2>&1"));
  // exiftool warns that IPTC in PNG is not standard; it writes it all the same.
  ASSERT_TRUE(RunTool(std::string("exiftool -q -q -overwrite_original ") + kExifTags + kXmpTags +
                      kIptcTags + (dir / "a.jpg") + " " + (dir / "a.tif") + " " + (dir / "a.jxr") +
                      " " + (dir / "a.png")));
  ASSERT_TRUE(RunTool(std::string("exiftool -q -q -overwrite_original ") + kXmpTags +
                      (dir / "a.gif")));
  std::string tags;
  for (const TQueryRow& q : kQueries) tags += std::string(" -") + q.tag;

  for (const TContainerRow& c : kContainers) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / c.name;
    const std::vector<std::string> reported =
        Split(CaptureText("exiftool -n -s3 -f -sep '|'" + tags + " " + file), '\n');
    ASSERT_GE(reported.size(), std::size(kQueries));
    TKQWICReader reader;
    ASSERT_TRUE(reader.Open(file, c.type));
    EXPECT_EQ(reader.GetFrameCount(), 1u);
    EXPECT_EQ(reader.QueryMetadata(Prefix(c, kExif) + "/{ushort=271}").vt, VT_EMPTY)
        << "no frame taken yet";
    EXPECT_EQ(reader.QueryMetadata(Prefix(c, kXmp) + "/dc:title").vt, VT_EMPTY);
    bool aborting = false;
    reader.GetFrame(0, nullptr, nullptr, &aborting);
    ASSERT_FALSE(aborting);
    EXPECT_EQ(reader.FrameWidth(), 12u);
    EXPECT_EQ(reader.FrameHeight(), 8u);
    for (size_t i = 0; i < std::size(kQueries); ++i) {
      const TQueryRow& q = kQueries[i];
      const std::string path = Prefix(c, q.block) + q.path;
      SCOPED_TRACE(path);
      const tagPROPVARIANT v = reader.QueryMetadata(path);
      const bool held = q.block == kXmp || (q.block == kExif ? c.exif : c.iptc);
      if (!held) {
        EXPECT_EQ(reported[i], "-") << "exiftool finds " << q.tag;
        EXPECT_EQ(v.vt, VT_EMPTY);
        continue;
      }
      ASSERT_NE(reported[i], "-") << "exiftool finds no " << q.tag;
      if (q.form == kText) {
        const std::string want = q.item < 0 ? reported[i] : Split(reported[i], '|').at(q.item);
        EXPECT_EQ(AnswerText(v), want);
      } else {
        EXPECT_NEAR(AnswerNumber(v, q.form), std::stod(reported[i]), 1e-9);
      }
    }
    // Paths that name nothing, or that the reader does not understand.
    for (const std::string& path :
         {Prefix(c, kExif) + "/{ushort=305}", Prefix(c, kExif) + "/{ushort=99999}",
          Prefix(c, kExif) + "/exif/{str=Make}", Prefix(c, kXmp) + "/nosuch:title",
          Prefix(c, kXmp) + "/dc:subject/{ulong=7}", std::string("/thumb/{ushort=271}"),
          std::string(""), std::string("/ifd")})
      EXPECT_EQ(reader.QueryMetadata(path).vt, VT_EMPTY) << path;
    // A frame past the container's is refused.
    reader.GetFrame(1, nullptr, nullptr, &aborting);
    EXPECT_TRUE(aborting);
    reader.Close();
    EXPECT_EQ(reader.QueryMetadata(Prefix(c, kXmp) + "/dc:title").vt, VT_EMPTY);
  }
}

// A container without metadata, and damaged metadata, answer empty values.
TEST_F(WICMetadata, UntaggedAndDamagedContainersAnswerEmpty) {
  KQ_REQUIRE_PEERS("convert", "exiftool");
  TScratchDir dir("wicmeta");
  const std::string plain = dir / "plain.png", jpg = dir / "bad.jpg";
  ASSERT_TRUE(RunTool("convert -size 6x4 xc:green -write " + plain + " " + jpg +
                      " && exiftool -q -overwrite_original -Make=Velk " + jpg));
  TKQWICReader reader;
  ASSERT_TRUE(reader.Open(plain, 8));
  TKQBitmap frame;
  bool aborting = false;
  reader.GetFrame(0, &frame, nullptr, &aborting);
  ASSERT_FALSE(aborting);
  EXPECT_EQ(reader.QueryMetadata("/ifd/{ushort=271}").vt, VT_EMPTY);

  // Without the metadata library's module a tagged container answers empty
  // values too.
  ASSERT_TRUE(reader.Open(jpg, 3));
  reader.GetFrame(0, &frame, nullptr, &aborting);
  EXPECT_EQ(reader.QueryMetadata("/app1/ifd/{ushort=271}").pszVal, "Velk");
  KQMetadataModule().SetMissing(true);
  ASSERT_TRUE(reader.Open(jpg, 3));
  reader.GetFrame(0, &frame, nullptr, &aborting);
  EXPECT_EQ(reader.QueryMetadata("/app1/ifd/{ushort=271}").vt, VT_EMPTY);
  EXPECT_NE(KQServiceError().find("The module libkq_metadata.so"), std::string::npos)
      << KQServiceError();
  KQMetadataModule().SetMissing(false);

  // The EXIF segment's directory offset points far past the file.
  std::vector<uint8_t> bytes = ReadFileBytes(jpg);
  const std::string exif = "Exif";
  auto at = std::search(bytes.begin(), bytes.end(), exif.begin(), exif.end());
  ASSERT_NE(at, bytes.end());
  const size_t tiff = static_cast<size_t>(at - bytes.begin()) + 6;
  for (size_t i = 4; i < 8; ++i) bytes[tiff + i] = 0x7F;
  WriteFileBytes(jpg, bytes);
  ASSERT_TRUE(reader.Open(jpg, 3));
  reader.GetFrame(0, &frame, nullptr, &aborting);
  EXPECT_EQ(reader.QueryMetadata("/app1/ifd/{ushort=271}").vt, VT_EMPTY);
}

// The pixels of JPEG, PNG, TIFF and GIF containers are decoded by the
// library's own codecs: without the windowing module a frame comes whole,
// as ImageMagick reads the file. A BMP's still come from that module: there
// a frame asked for with its pixels fails with the module's reason, and is
// still taken (its size answers as for a frame taken without pixels).
TEST_F(WICMetadata, FramePixelsNeedNoWindowingModuleWhereTheLibraryHasACodec) {
  KQ_REQUIRE_PEERS("convert", "exiftool");
  TScratchDir dir("wicnoqt");
  // Three colours: the GIF's palette holds them exactly.
  ASSERT_TRUE(
      RunTool("cd " + dir.Dir() +
              " && convert -size 12x8 gradient:red-blue -type TrueColor -depth 8 -write a.jpg "
              "-write a.tif -write a.png a.bmp && convert -size 12x8 xc:white "
              "-fill red -draw 'rectangle 0,0 4,7' -fill blue -draw 'point 11,7' a.gif "
              "&& exiftool -q -q -overwrite_original -EXIF:Make=Velk a.jpg a.tif a.png"));
  struct TMissing {
    TMissing() { platform_detail::GuiModuleLibrary().SetMissing(true); }
    ~TMissing() { platform_detail::GuiModuleLibrary().SetMissing(false); }
  };
  TMissing missing;
  const struct {
    const char* name;
    int32_t type;
    int tolerance;  // per sample against ImageMagick; -1: no pixels without the module
    const char* make;
  } rows[] = {
      {"a.jpg", 3, 3, "/app1/ifd/{ushort=271}"},
      {"a.tif", 1, 0, "/ifd/{ushort=271}"},
      {"a.png", 8, 0, "/ifd/{ushort=271}"},
      {"a.gif", 2, 0, nullptr},
      {"a.bmp", 5, -1, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = dir / r.name;
    // ImageMagick's reading of the file, as 12 x 8 RGB samples.
    ASSERT_TRUE(RunTool("convert " + file + " -depth 8 rgb:" + file + ".rgb"));
    const std::vector<uint8_t> peer = ReadFileBytes(file + ".rgb");
    ASSERT_EQ(peer.size(), 12u * 8 * 3);
    // Into a bitmap, with parameters, or both.
    for (int ask = 0; ask < 3; ++ask) {
      SCOPED_TRACE(ask);
      TKQWICReader reader;
      ASSERT_TRUE(reader.Open(file, 0));
      TKQBitmap frame;
      TIOParamsVals params(nullptr);
      bool aborting = false;
      reader.GetFrame(0, ask != 1 ? &frame : nullptr, ask != 0 ? &params : nullptr, &aborting);
      EXPECT_EQ(reader.FrameWidth(), 12u);
      EXPECT_EQ(reader.FrameHeight(), 8u);
      if (r.make) EXPECT_EQ(AnswerText(reader.QueryMetadata(r.make)), "Velk");
      if (r.tolerance < 0) {
        EXPECT_TRUE(aborting);
        EXPECT_NE(KQServiceError().find("The module libkq_qt.so"), std::string::npos)
            << KQServiceError();
        EXPECT_EQ(frame.Width(), 0);
        continue;
      }
      ASSERT_FALSE(aborting) << KQServiceError();
      if (ask != 0) {
        EXPECT_EQ(params.Width(), 12);
        EXPECT_EQ(params.Height(), 8);
        EXPECT_EQ(params.SamplesPerPixel(), 3);
      }
      if (ask == 1) continue;
      ASSERT_EQ(frame.PixelFormat(), kq24RGB);
      ASSERT_EQ(frame.Width(), 12);
      ASSERT_EQ(frame.Height(), 8);
      int worst = 0;
      for (int32_t y = 0; y < 8; ++y) {
        const auto* row = static_cast<const uint8_t*>(frame.Scanline(y));
        for (int32_t x = 0; x < 12; ++x)
          for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(row[3 * x + 2 - c] - peer[(y * 12 + x) * 3 + c]));
      }
      EXPECT_LE(worst, r.tolerance);
    }
  }
}
