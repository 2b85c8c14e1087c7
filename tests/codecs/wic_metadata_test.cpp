// The imaging component's metadata queries on files tagged by exiftool:
// EXIF, GPS, XMP and IPTC values by their query paths in JPEG, TIFF and
// HD Photo containers, and empty answers where nothing is to be had.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/hdphoto/wic_reader.h"
#include "core/bitmap.h"
#include "platform/bound_library.h"
#include "platform/metadata_reader.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"

using namespace kqtest;

namespace {

class WICMetadata : public StartedLibrary {};

const char kTags[] =
    "-Make=Velk -Model='TW 1' -Orientation#=6 -ExposureTime=1/250 -FNumber=2.8 -ISO=200 "
    "-GPSLatitude=48.5 -GPSLatitudeRef=N -ExposureCompensation=-0.5 "
    "-XMP-dc:Title=Harbour -XMP-dc:Subject=boats -XMP-dc:Subject=sea "
    "-IPTC:Keywords=boats -IPTC:Keywords=sea -IPTC:By-line=Ann";

struct Query {
  const char* path;  // after the container's prefix
  uint16_t vt;
  std::string text;  // texts
  uint64_t number;   // unsigned numbers and rationals
};

}  // namespace

TEST_F(WICMetadata, TaggedContainersAnswerByPath) {
  KQ_REQUIRE_PEERS("convert", "exiftool", "JxrEncApp");
  TScratchDir dir("wicmeta");
  // One run of each peer: the pictures, the HD Photo one, the tags of all.
  ASSERT_TRUE(RunTool("convert -size 12x8 gradient:red-blue -type TrueColor -write " +
                      (dir / "a.jpg") + " -write " + (dir / "a.tif") + " " + (dir / "a.bmp")));
  ASSERT_TRUE(
      RunTool("JxrEncApp -i " + (dir / "a.bmp") + " -o " + (dir / "a.jxr") + " >/dev/null 2>&1"));
  ASSERT_TRUE(RunTool(std::string("exiftool -q -overwrite_original ") + kTags + " " +
                      (dir / "a.jpg") + " " + (dir / "a.tif") + " " + (dir / "a.jxr")));
  struct Container {
    const char* name;
    int32_t type;
    const char* prefix;
    bool iptc;  // the peer writes IPTC into this container
  } containers[] = {
      {"a.jpg", 3, "/app1/ifd", true}, {"a.tif", 1, "/ifd", true}, {"a.jxr", 29, "/ifd", true}};
  const Query queries[] = {
      {"/{ushort=271}", VT_LPSTR, "Velk", 0},
      {"/{ushort=272}", VT_LPSTR, "TW 1", 0},
      {"/{ushort=0x112}", VT_UI2, "", 6},
      {"/exif/{ushort=33434}", VT_UI8, "", 1 | (uint64_t{250} << 32)},
      {"/exif/{ushort=34855}", VT_UI2, "", 200},
      {"/gps/{ushort=1}", VT_LPSTR, "N", 0},
  };
  for (const Container& c : containers) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / c.name;
    TKQWICReader reader;
    ASSERT_TRUE(reader.Open(file, c.type));
    EXPECT_EQ(reader.QueryMetadata(std::string(c.prefix) + "/{ushort=271}").vt, VT_EMPTY)
        << "no frame taken yet";
    TKQBitmap frame;
    bool aborting = false;
    reader.GetFrame(0, &frame, nullptr, &aborting);
    ASSERT_FALSE(aborting);
    for (const Query& q : queries) {
      SCOPED_TRACE(q.path);
      const tagPROPVARIANT v = reader.QueryMetadata(std::string(c.prefix) + q.path);
      EXPECT_EQ(v.vt, q.vt);
      if (q.vt == VT_LPSTR) EXPECT_EQ(v.pszVal, q.text);
      if (q.vt == VT_UI2 || q.vt == VT_UI8) EXPECT_EQ(v.uhVal, q.number);
    }
    // A signed rational: -1/2 as numerator and denominator words.
    const tagPROPVARIANT ev = reader.QueryMetadata(std::string(c.prefix) + "/exif/{ushort=37380}");
    EXPECT_EQ(ev.vt, VT_I8);
    EXPECT_EQ(static_cast<int32_t>(ev.hVal & 0xFFFFFFFF) * 2, -static_cast<int32_t>(ev.hVal >> 32));
    // The GPS latitude: three rationals.
    const tagPROPVARIANT lat = reader.QueryMetadata(std::string(c.prefix) + "/gps/{ushort=2}");
    ASSERT_EQ(lat.vt, VT_VECTOR | VT_UI8);
    ASSERT_EQ(lat.cauh.size(), 3u);
    EXPECT_EQ(lat.cauh[0], 48 | (uint64_t{1} << 32));

    const std::string xmp = c.type == 3 ? "/xmp" : "/ifd/xmp";
    const tagPROPVARIANT title = reader.QueryMetadata(xmp + "/dc:title");
    EXPECT_EQ(title.vt, VT_LPWSTR);
    EXPECT_EQ(title.pszVal, "Harbour");
    EXPECT_EQ(reader.QueryMetadata(xmp + "/dc:title/x-default").pszVal, "Harbour");
    EXPECT_EQ(reader.QueryMetadata(xmp + "/dc:subject/{ulong=1}").pszVal, "sea");
    const tagPROPVARIANT subject = reader.QueryMetadata(xmp + "/dc:subject");
    EXPECT_EQ(subject.vt, VT_VECTOR | VT_LPWSTR);
    EXPECT_EQ(subject.calpstr, (std::vector<std::string>{"boats", "sea"}));

    if (c.iptc) {
      const std::string iptc = c.type == 3 ? "/app13/irb/8bimiptc/iptc" : "/ifd/iptc";
      const tagPROPVARIANT keywords = reader.QueryMetadata(iptc + "/Keywords");
      EXPECT_EQ(keywords.vt, VT_VECTOR | VT_LPSTR);
      EXPECT_EQ(keywords.calpstr, (std::vector<std::string>{"boats", "sea"}));
      const tagPROPVARIANT byline = reader.QueryMetadata(iptc + "/By-line");
      EXPECT_EQ(byline.vt, VT_LPSTR);
      EXPECT_EQ(byline.pszVal, "Ann");
    }

    // Paths that name nothing, or that the reader does not understand.
    for (const std::string& path :
         {std::string(c.prefix) + "/{ushort=305}", std::string(c.prefix) + "/{ushort=99999}",
          std::string(c.prefix) + "/exif/{str=Make}", xmp + "/nosuch:title",
          xmp + "/dc:subject/{ulong=7}", std::string("/thumb/{ushort=271}"), std::string(""),
          std::string("/ifd")})
      EXPECT_EQ(reader.QueryMetadata(path).vt, VT_EMPTY) << path;
    reader.Close();
    EXPECT_EQ(reader.QueryMetadata(std::string(c.prefix) + "/{ushort=271}").vt, VT_EMPTY);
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
