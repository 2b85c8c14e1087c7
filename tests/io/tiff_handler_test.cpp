// The TIFF document editor: files made by ImageMagick, tiffcp and exiftool
// read and written back, compared with tiffinfo, tiffcmp and exiftool; page
// operations checked through each page's ImageDescription; the tag
// operations on hand-built values; damaged structures.

#include "io/tiff_handler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/pictrel_io.h"
#include "io/tiff_test_support.h"
#include "io_test_support.h"
#include "support/files.h"
#include "support/pictures.h"

namespace {

using kqtest::ReadFileBytes;
using kqtest::WriteFileBytes;

// Single quotes keep the shell from splitting or expanding a path; the name itself must hold no
// single quote, since that would end the quoting.
std::string Q(const std::string& s) {
  return "'" + s + "'";
}

// tiffinfo's listing without the lines that name offsets (the directory
// positions, the interoperability pointer it lists as a plain tag): what
// stays is every tag value and, with -r -d, the raw bytes of every strip
// and tile.
std::string ListingWithoutOffsets(const std::string& Command) {
  // stderr is merged in, so a warning that a tool prints for only one of two compared files makes
  // their listings differ.
  std::istringstream in(Capture(Command + " 2>&1"));
  std::string line, out;
  // Built once, on the first call. Ignoring case drops lines with "Offset" as well as "offset"; a
  // line is dropped whole, so a value that shares a line with an offset is not compared.
  static const std::regex offsets("offset|Tag 40965:", std::regex::icase);
  while (std::getline(in, line))
    if (!std::regex_search(line, offsets)) out += line + "\n";
  return out;
}

// Keeps the exiftool values of the three sub-directories whose positions move when a file is
// rewritten. rfind with position 0 matches only at the start of the key, so it acts as a prefix
// test. A file without such tags gives an empty map.
std::map<std::string, std::string> ExifGroups(const std::string& File) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : ExiftoolValues(File))
    if (key.rfind("ExifIFD:", 0) == 0 || key.rfind("GPS:", 0) == 0 ||
        key.rfind("InteropIFD:", 0) == 0)
      out[key] = value;
  return out;
}

// Each page's ImageDescription, as tiffinfo lists them.
std::vector<std::string> Descriptions(const std::string& File) {
  // A page without a description adds nothing, so the size of the result counts described pages,
  // not pages. The 18 skipped characters are the length of "ImageDescription: ", 16 letters plus
  // the colon and the space.
  std::istringstream in(Capture("tiffinfo " + Q(File)));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find("ImageDescription: ");
    if (at != std::string::npos) out.push_back(line.substr(at + 18));
  }
  return out;
}

// Fixtures made once: a 12 x 8 gradient in the layouts the peers write.
class TiffHandlerPeers : public testing::Test {
 protected:
  // Runs once for the suite. With a program missing it returns early and leaves dir null and ready
  // false; SetUp asks for the same six programs before it looks at ready.
  static void SetUpTestSuite() {
    if (!kqtest::MissingPeers({"convert", "tiffcp", "tiffinfo", "tiffcmp", "exiftool", "cjpeg"})
             .empty())
      return;
    // Held by a raw pointer because the directory has to outlive the single tests;
    // TearDownTestSuite deletes it.
    dir = new kqtest::TScratchDir("kqtiffhandler");
    const std::string d = dir->Dir() + "/";
    const std::string src = d + "src.ppm", a = d + "a.tif";
    // The chain stops at the first command that fails, so ready is true only when every fixture
    // exists. The order matters: a.tif is made from src.ppm, the tiffcp variants and exif.tif from
    // a.tif, and exif-be.tif from the finished exif.tif. In bigendian.tif, -r 3 cuts the 8 rows
    // into strips of 3, 3 and 2, which gives a page with several strips.
    ready = RunTool("convert -size 12x8 gradient:red-blue -depth 8 " + src) &&
            RunTool("convert " + src + " -compress None " + a) &&
            RunTool("tiffcp -c lzw " + a + " " + d + "lzw.tif") &&
            RunTool("tiffcp -c zip " + a + " " + d + "zip.tif") &&
            RunTool("tiffcp -c jpeg " + a + " " + d + "jpeg.tif") &&
            RunTool("tiffcp -c packbits " + a + " " + d + "packbits.tif") &&
            RunTool("convert " + src + " -define tiff:tile-geometry=16x16 -compress zip " + d +
                    "tiles.tif") &&
            RunTool("tiffcp -B -r 3 " + a + " " + d + "bigendian.tif") &&
            RunTool("cp " + a + " " + d + "exif.tif") &&
            RunTool(
                "exiftool -q -overwrite_original -Make=Maker -Model=M1 -ExposureTime=1/250 "
                "-FNumber=2.8 -ISO=200 '-DateTimeOriginal=2024:01:02 03:04:05' "
                "-GPSLatitude=45.5 -GPSLatitudeRef=S -GPSLongitude=12.25 "
                "-GPSLongitudeRef=E -InteropIndex=R98 " +
                d + "exif.tif") &&
            RunTool("cp " + d + "exif.tif " + d + "exif-be.tif") &&
            RunTool("exiftool -q -overwrite_original -ExifByteOrder=MM " + d + "exif-be.tif") &&
            RunTool("convert " + src + " -set comment page0 \\( " + src +
                    " -negate -set comment page1 \\) \\( " + src +
                    " -flip -set comment page2 \\) -compress lzw " + d + "three.tif") &&
            RunTool("convert " + src + " -set comment other0 \\( " + src +
                    " -negate -set comment other1 \\) -compress None " + d + "two.tif");
  }
  static void TearDownTestSuite() {
    // Also reached when the fixtures were never made; deleting a null pointer does nothing.
    delete dir;
    dir = nullptr;
  }
  // A fatal failure here keeps the test body from running, so the tests may rely on every fixture
  // file being there.
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert", "tiffcp", "tiffinfo", "tiffcmp", "exiftool", "cjpeg");
    ASSERT_TRUE(ready) << "the peers did not make the fixtures";
  }
  // Dereferences dir, so it may be called only once SetUpTestSuite has made the directory.
  static std::string File(const std::string& Name) { return dir->Path(Name); }

  static inline kqtest::TScratchDir* dir = nullptr;
  static inline bool ready = false;
};

// Reads each fixture and writes it back without an edit, then has the peers compare both files.
// The flag in the table says whether tiffcmp can take part; for the other files the raw listing
// carries the comparison of the image data.
TEST_F(TiffHandlerPeers, ReadAndWriteKeepTagsDataAndExif) {
  // tiffcmp reads scanlines, which tiles and JPEG strips do not offer.
  const std::pair<const char*, bool> files[] = {
      {"lzw.tif", true},      {"zip.tif", true},     {"jpeg.tif", false},
      {"packbits.tif", true}, {"tiles.tif", false},  {"bigendian.tif", true},
      {"exif.tif", true},     {"exif-be.tif", true}, {"three.tif", true}};
  for (const auto& [name, scanlines] : files) {
    SCOPED_TRACE(name);
    const std::string in = File(name), out = File(std::string("out-") + name);
    TKQTIFFHandler doc;
    ASSERT_TRUE(doc.ReadFile(in));
    ASSERT_TRUE(doc.WriteFile(out));
    // -r -d lists the stored bytes without decoding them, so data that was recompressed to the
    // same pixels would still show as a difference.
    EXPECT_EQ(ListingWithoutOffsets("tiffinfo -r -d " + Q(out)),
              ListingWithoutOffsets("tiffinfo -r -d " + Q(in)));
    // -D makes tiffinfo decode the data, so a strip or table that was written wrongly shows up as
    // an extra message in the listing.
    EXPECT_EQ(ListingWithoutOffsets("tiffinfo -D " + Q(out)),
              ListingWithoutOffsets("tiffinfo -D " + Q(in)));
    if (scanlines) EXPECT_TRUE(RunTool("tiffcmp " + Q(in) + " " + Q(out)));
    EXPECT_EQ(ExifGroups(out), ExifGroups(in));
  }
  // Two empty maps compare equal, so these two checks prove that the fixture really holds an
  // interoperability and a GPS directory for the loop above to compare.
  EXPECT_EQ(ExifGroups(File("exif.tif")).count("InteropIFD:0x0001"), 1u);
  EXPECT_EQ(ExifGroups(File("exif.tif")).count("GPS:0x0002"), 1u);
}

// Page indexes count from 0 here and in tiffcp's ",1" suffix, so both pick the second page, the
// one described as "page1".
TEST_F(TiffHandlerPeers, OnePageWrittenAlone) {
  TKQTIFFHandler doc(File("three.tif"));
  ASSERT_EQ(doc.GetPagesCount(), 3);
  ASSERT_TRUE(doc.WriteFile(File("page1.tif"), 1));
  ASSERT_TRUE(RunTool("tiffcp " + Q(File("three.tif")) + ",1 " + Q(File("peer-page1.tif"))));
  EXPECT_EQ(Descriptions(File("page1.tif")), std::vector<std::string>{"page1"});
  EXPECT_TRUE(RunTool("tiffcmp " + Q(File("page1.tif")) + " " + Q(File("peer-page1.tif"))));
  // An index out of range writes every page.
  ASSERT_TRUE(doc.WriteFile(File("all.tif"), 7));
  EXPECT_EQ(Descriptions(File("all.tif")).size(), 3u);
}

// Each case opens three.tif afresh, applies one operation, writes the result and reads the order
// back from the descriptions. MovePage takes the index the page ends up at: moving 0 to 2 gives
// page1, page2, page0, while exchanging 0 and 2 leaves page1 in the middle.
TEST_F(TiffHandlerPeers, PageOrderAfterEachOperation) {
  using TOp = std::function<void(TKQTIFFHandler&)>;
  const std::string two = File("two.tif");
  struct TCase {
    const char* name;
    TOp op;
    std::vector<std::string> pages;
  } cases[] = {
      {"delete 0", [](TKQTIFFHandler& d) { d.DeletePage(0); }, {"page1", "page2"}},
      {"delete 2", [](TKQTIFFHandler& d) { d.DeletePage(2); }, {"page0", "page1"}},
      {"delete 3 (none)", [](TKQTIFFHandler& d) { d.DeletePage(3); }, {"page0", "page1", "page2"}},
      {"exchange 0, 2",
       [](TKQTIFFHandler& d) { d.ExchangePage(0, 2); },
       {"page2", "page1", "page0"}},
      {"move 0 to 2", [](TKQTIFFHandler& d) { d.MovePage(0, 2); }, {"page1", "page2", "page0"}},
      {"move 2 to 0", [](TKQTIFFHandler& d) { d.MovePage(2, 0); }, {"page2", "page0", "page1"}},
      {"insert at start",
       [two](TKQTIFFHandler& d) { EXPECT_TRUE(d.InsertTIFFFile(two, 0)); },
       {"other0", "other1", "page0", "page1", "page2"}},
      {"insert in middle",
       [two](TKQTIFFHandler& d) { EXPECT_TRUE(d.InsertTIFFFile(two, 1)); },
       {"page0", "other0", "other1", "page1", "page2"}},
      {"insert at end",
       [two](TKQTIFFHandler& d) { EXPECT_TRUE(d.InsertTIFFFile(two, 3)); },
       {"page0", "page1", "page2", "other0", "other1"}},
      {"copy of page 1 appended",
       [](TKQTIFFHandler& d) {
         // The source document is destroyed when this lambda returns, before the caller writes d,
         // so the inserted page must own its tags and image data. Index -1 appends, and the answer
         // is the new page's index: 3 after pages 0 to 2.
         TKQTIFFHandler copy(File("three.tif"));
         EXPECT_EQ(d.InsertPage(-1, copy, 1), 3);
       },
       {"page0", "page1", "page2", "page1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQTIFFHandler doc(File("three.tif"));
    c.op(doc);
    ASSERT_TRUE(doc.WriteFile(File("ops.tif")));
    EXPECT_EQ(Descriptions(File("ops.tif")), c.pages);
    // The descriptions alone would not show damaged image data; this passes only if tiffinfo can
    // also decode the pages.
    EXPECT_TRUE(RunTool("tiffinfo -D " + Q(File("ops.tif"))));
  }
}

TEST_F(TiffHandlerPeers, InsertingAnotherByteOrderIsRefused) {
  TKQTIFFHandler doc(File("bigendian.tif"));
  // The refusals below mean something only if the fixture really is big-endian.
  ASSERT_FALSE(doc.GetLittleEndian());
  EXPECT_FALSE(doc.InsertTIFFFile(File("two.tif"), 0));
  EXPECT_FALSE(doc.InsertPageAsFile(File("src.ppm"), 0));
  // A refused insertion leaves the document as it was, with its single page.
  EXPECT_EQ(doc.GetPagesCount(), 1);
  EXPECT_FALSE(doc.InsertTIFFFile(File("missing.tif"), 0));
}

// An old-style JPEG page: compression 6 with the interchange stream of
// 513/514 (a cjpeg stream) and strips that point into it.
TEST_F(TiffHandlerPeers, OldJPEGPageGetsStripOffsetsAtStartOfScan) {
  // Needs the cjpeg stream as a file first, since its bytes become the interchange stream of the
  // hand-built page.
  ASSERT_TRUE(RunTool("cjpeg -quality 90 " + Q(File("src.ppm")) + " > " + Q(File("s.jpg"))));
  const TBytes jpeg = ReadFileBytes(File("s.jpg"));
  ASSERT_GT(jpeg.size(), 100u);
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    const uint32_t jpegAt = 8;
    // Directories start on an even offset, so a stream of odd length gets one padding byte: 601
    // bytes would put the directory at 8 + 601 + 1 = 610. The same padding is appended when the
    // file is put together.
    const uint32_t dirAt = static_cast<uint32_t>(8 + jpeg.size() + (jpeg.size() & 1));
    // The strip offset deliberately points 20 bytes into the stream, which is not where the scan
    // starts, and the strip length covers the rest. A writer that merely copied tag 273 would
    // therefore fail the marker check at the end.
    const std::vector<TEntrySpec> entries = {
        {256, ttShort, 1, Pack16({12}, little)},
        {257, ttShort, 1, Pack16({8}, little)},
        {258, ttShort, 3, Pack16({8, 8, 8}, little)},
        {259, ttShort, 1, Pack16({6}, little)},
        {262, ttShort, 1, Pack16({6}, little)},
        {273, ttLong, 1, Pack32({jpegAt + 20}, little)},
        {277, ttShort, 1, Pack16({3}, little)},
        {278, ttShort, 1, Pack16({8}, little)},
        {279, ttLong, 1, Pack32({static_cast<uint32_t>(jpeg.size() - 20)}, little)},
        {513, ttLong, 1, Pack32({jpegAt}, little)},
        {514, ttLong, 1, Pack32({static_cast<uint32_t>(jpeg.size())}, little)},
        {519, ttLong, 1, Pack32({0}, little)},
    };
    // The header takes 2 + 2 + 4 = 8 bytes, which places the stream at jpegAt.
    TBytes file = Cat({Text(little ? "II" : "MM"), Pack16({42}, little), Pack32({dirAt}, little),
                       jpeg, TBytes(jpeg.size() & 1, 0)});
    file = Cat({file, ClassicDirectory(entries, little, dirAt)});
    TMemoryStream in;
    in.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    // Writing leaves the position at the end; the handler reads from the current position, so the
    // stream is rewound first.
    in.Seek(0, soBeginning);
    TKQTIFFHandler doc(in);
    ASSERT_EQ(doc.GetPagesCount(), 1);
    // Reading drops the old strip offsets and the table tag 519 from the page. Tag 273 comes back
    // only when the document is written, as the reader below finds.
    EXPECT_EQ(doc.FindTag(0, 273), -1);
    EXPECT_EQ(doc.FindTag(0, 519), -1);
    TMemoryStream out;
    ASSERT_TRUE(doc.WriteStream(out));
    TKQTIFFIFDReader reader;
    int32_t pages = 0;
    out.Seek(0, soBeginning);
    ASSERT_TRUE(KQLoadTIFFIFD(out, pages, 0, reader));
    // The default of -1 makes an absent tag fail the assertions below before it is used as an
    // index into the buffer.
    const int64_t start = reader.ReadInteger(513, 0, -1);
    const int64_t strip = reader.ReadInteger(273, 0, -1);
    ASSERT_GT(start, 0);
    const auto* bytes = static_cast<const uint8_t*>(out.Memory());
    // The interchange stream may move within the file, but its bytes must stay the same.
    EXPECT_EQ(TBytes(bytes + start, bytes + start + jpeg.size()), jpeg);
    ASSERT_GT(strip, start);
    // 0xFF 0xDA is JPEG's start of scan marker. The stream itself opens with 0xFF 0xD8, which is
    // why the strip must lie beyond its start.
    EXPECT_EQ(bytes[strip], 0xFF);
    EXPECT_EQ(bytes[strip + 1], 0xDA);
    // Ascending tags, 273 among them.
    std::vector<int> tags;
    for (const TKQIFDEntry& e : reader.Entries()) tags.push_back(e.IdTag);
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  }
}

// Pages made from other images go through the input/output component.
class TiffHandlerImages : public StartedLibrary {};

TEST_F(TiffHandlerImages, PagesFromImagesStreamsAndComponents) {
  KQ_REQUIRE_PEERS("cjpeg", "tiffinfo");
  TTempDir dir;
  TPictrelIO io(nullptr);
  kqtest::ToBitmap(kqtest::MakePicture(16, 12), *io.KQBitmap(), false);
  // The reference is taken from the bitmap, not from the generated picture, so a change made while
  // filling the bitmap does not count as a difference later.
  const kqtest::TRGBAImage picture = kqtest::FromBitmap(*io.KQBitmap());
  const std::string png = dir.Path("p.png"), bmp = dir.Path("p.bmp");
  io.SaveToFile(png, -1);
  io.SaveToFile(bmp, -1);
  ASSERT_TRUE(RunTool("convert " + Q(png) + " ppm:- | cjpeg > " + Q(dir.Path("p.jpg"))));

  TKQTIFFHandler doc;
  // The order of these calls fixes the page numbers used below: the PNG goes to 0, the JPEG
  // inserted at 0 pushes it to 1, and the component's picture is appended as 2.
  EXPECT_TRUE(doc.InsertPageAsFile(png, 0));
  EXPECT_TRUE(doc.InsertPageAsFile(dir.Path("p.jpg"), 0));
  EXPECT_TRUE(doc.InsertPageAsImage(&io, -1));
  // A component that holds no picture is refused, here the document itself, and so is a null
  // pointer.
  EXPECT_FALSE(doc.InsertPageAsImage(&doc, -1));
  EXPECT_FALSE(doc.InsertPageAsImage(nullptr, -1));
  EXPECT_FALSE(doc.InsertPageAsFile(dir.Path("none.png"), 0));
  {
    TMemoryStream garbage;
    garbage.WriteBuffer("no image here", 13);
    garbage.Seek(0, soBeginning);
    EXPECT_FALSE(doc.InsertPageAsStream(garbage, 0));
  }
  // Three pages show that the four refused insertions added nothing.
  ASSERT_EQ(doc.GetPagesCount(), 3);
  // The JPEG page is JPEG-compressed; the others keep the pixels exactly.
  EXPECT_EQ(doc.GetInteger(0, doc.FindTag(0, 259), 0), 7);
  const std::string out = dir.Path("doc.tif");
  ASSERT_TRUE(doc.WriteFile(out));
  EXPECT_TRUE(RunTool("tiffinfo -D " + Q(out)));
  // Page 0 is left out because JPEG is lossy and cannot match the reference exactly.
  for (int page : {1, 2}) {
    TPictrelIO back(nullptr);
    // The page has to be chosen before loading; ImageCount still reports all 3 pages of the file.
    back.Params().SetTIFF_ImageIndex(page);
    ASSERT_TRUE(back.LoadFromFile(out, ioTIFF));
    EXPECT_EQ(back.Params().ImageCount(), 3);
    EXPECT_EQ(kqtest::Diff(kqtest::FromBitmap(*back.KQBitmap()), picture, false), "") << page;
  }
}

// Tag operations on values worked out by hand.
TEST(TiffHandlerTags, ValuesWorkedOutByHand) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    // A document of the wanted byte order: one empty page read from a header.
    TBytes file = Cat({Text(little ? "II" : "MM"), Pack16({42}, little), Pack32({8}, little)});
    // The directory sits at offset 8, right behind the header, and its only entry is tag 254, the
    // lowest code used in this test.
    file = Cat({file, ClassicDirectory({{254, ttLong, 1, Pack32({0}, little)}}, little, 8)});
    TMemoryStream in;
    in.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    in.Seek(0, soBeginning);
    TKQTIFFHandler doc(in);
    ASSERT_EQ(doc.GetPagesCount(), 1);
    EXPECT_EQ(doc.GetLittleEndian(), little);

    // A rational is stored with the denominator 10000, so 0.5 becomes 5000/10000, each half in the
    // document's byte order.
    doc.SetValue(0, 282, ttRational, 0.5);
    const int r = doc.FindTag(0, 282);
    ASSERT_GE(r, 0);
    EXPECT_EQ(TBytes(doc.GetValueRAW(0, r, 0), doc.GetValueRAW(0, r, 0) + 8),
              Pack32({5000, 10000}, little));
    EXPECT_DOUBLE_EQ(doc.GetFloat(0, r, 0), 0.5);
    EXPECT_EQ(std::get<double>(doc.GetValue(0, r, 0)), 0.5);

    doc.SetValue(0, 270, ttAscii, std::string("abc"));
    const int a = doc.FindTag(0, 270);
    // The length counts the closing NUL: three letters plus one.
    EXPECT_EQ(doc.GetTagLength(0, a), 4);
    EXPECT_EQ(TBytes(doc.GetValueRAW(0, a, 0), doc.GetValueRAW(0, a, 0) + 4), Text({"abc\0", 4}));
    EXPECT_EQ(std::get<std::string>(doc.GetValue(0, a, 0)), "abc");

    // Only the NULs at the end are cut off when the text is read: of these 6 bytes, "ab", the
    // inner NUL and "c" remain, 4 characters in all.
    const char inner[] = {'a', 'b', 0, 'c', 0, 0};
    doc.SetValueRAW(0, 305, ttAscii, 6, inner);
    EXPECT_EQ(doc.GetString(0, doc.FindTag(0, 305)), std::string("ab\0c", 4));

    // The values are picked to exercise each type: 70000 does not fit in 16 bits, -3 and -1.5 need
    // their sign kept, and 2.25 is exact in binary, so it can be compared for equality. The
    // unknown type makes no tag.
    doc.SetValue(0, 256, ttShort, int64_t{4000});
    doc.SetValue(0, 257, ttLong, int64_t{70000});
    doc.SetValue(0, 300, ttSByte, int64_t{-3});
    doc.SetValue(0, 301, ttDouble, 2.25);
    doc.SetValue(0, 302, ttSRational, -1.5);
    doc.SetValue(0, 303, ttUnknown, int64_t{1});
    EXPECT_EQ(doc.GetInteger(0, doc.FindTag(0, 256), 0), 4000);
    EXPECT_EQ(doc.GetInteger(0, doc.FindTag(0, 257), 0), 70000);
    EXPECT_EQ(doc.GetInteger(0, doc.FindTag(0, 300), 0), -3);
    EXPECT_EQ(doc.GetFloat(0, doc.FindTag(0, 301), 0), 2.25);
    EXPECT_EQ(doc.GetFloat(0, doc.FindTag(0, 302), 0), -1.5);
    EXPECT_EQ(doc.FindTag(0, 303), -1);
    EXPECT_EQ(doc.GetTagLengthInBytes(0, doc.FindTag(0, 301)), 8);

    // Written and read back, every value survives the sort and the layout.
    TMemoryStream out;
    ASSERT_TRUE(doc.WriteStream(out));
    out.Seek(0, soBeginning);
    TKQTIFFHandler back(out);
    ASSERT_EQ(back.GetPagesCount(), 1);
    EXPECT_EQ(back.GetString(0, back.FindTag(0, 305)), std::string("ab\0c", 4));
    EXPECT_EQ(back.GetFloat(0, back.FindTag(0, 282), 0), 0.5);
    EXPECT_EQ(back.GetFloat(0, back.FindTag(0, 301), 0), 2.25);
    EXPECT_EQ(back.GetInteger(0, back.FindTag(0, 257), 0), 70000);
    // The tags were set out of order, 282 before 270 and 256; after the sort the lowest code, 254,
    // comes first.
    EXPECT_EQ(back.GetTagCode(0, 0), 254);

    // Renumbering: an ordinary tag moves, strip offsets never do.
    back.SetValueRAW(0, 273, ttLong, 1, Pack32({8}, little).data());
    EXPECT_EQ(back.FindTag(0, 273), -1);  // image data tags are not made from bytes
    back.ChangeTagCode(0, back.FindTag(0, 305), 306);
    EXPECT_EQ(back.FindTag(0, 305), -1);
    EXPECT_GE(back.FindTag(0, 306), 0);
    back.DeleteTag(0, back.FindTag(0, 306));
    EXPECT_EQ(back.FindTag(0, 306), -1);

    // Neutral answers outside the document.
    EXPECT_EQ(back.GetTagsCount(5), 0);
    // Page, tag and value indexes are each pushed out of range in turn, below zero as well as
    // above. The answers are -1, ttUnknown, 0, a null pointer or an empty variant, so callers have
    // to tell them from real values.
    EXPECT_EQ(back.GetTagCode(0, 99), -1);
    EXPECT_EQ(back.GetTagType(0, -1), ttUnknown);
    EXPECT_EQ(back.GetInteger(0, 0, 1000), 0);
    EXPECT_EQ(back.GetValueRAW(0, 0, 1000), nullptr);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(back.GetValue(3, 0, 0)));
  }
}

TEST(TiffHandlerTags, ChangeTagCodeAndCopyTagAcrossByteOrders) {
  // Builds a one-page document with a single strip holding "DATA". The source stream ends with the
  // lambda while the handler lives on, so the handler must have taken in the strip's bytes when it
  // was constructed.
  auto doc = [](bool little) {
    TBytes f = Cat({Text(little ? "II" : "MM"), Pack16({42}, little), Pack32({8}, little)});
    // Header 8, entry count 2, three entries of 12 bytes and the next-page pointer 4 give 50. The
    // text "hi" with its NUL fits into the 4 bytes of its entry, so nothing comes between the
    // directory and the strip.
    const uint32_t dataAt = 8 + 2 + 3 * 12 + 4;
    f = Cat({f,
             ClassicDirectory({{270, ttAscii, 3, Text({"hi\0", 3})},
                               {273, ttLong, 1, Pack32({dataAt}, little)},
                               {279, ttLong, 1, Pack32({4}, little)}},
                              little, 8),
             Text("DATA")});
    auto s = std::make_unique<TMemoryStream>();
    s->WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
    s->Seek(0, soBeginning);
    auto h = std::make_unique<TKQTIFFHandler>(*s);
    return h;
  };
  auto le = doc(true), be = doc(false), le2 = doc(true);
  const int strips = le->FindTag(0, 273);
  ASSERT_GE(strips, 0);
  // Refused in both directions: strip offsets cannot be given another code, and below an ordinary
  // tag cannot become strip offsets.
  le->ChangeTagCode(0, strips, 280);
  EXPECT_EQ(le->GetTagCode(0, strips), 273);
  le->ChangeTagCode(0, le->FindTag(0, 270), 273);
  EXPECT_EQ(le->GetTagCode(0, le->FindTag(0, 270)), 270);

  be->SetValue(0, 270, ttAscii, std::string("big"));
  // The source index comes first, then the source document and page. The byte orders differ, so
  // the copy is refused and the old text stays.
  le->CopyTag(0, be->FindTag(0, 270), *be, 0);
  EXPECT_EQ(le->GetString(0, le->FindTag(0, 270)), "hi");
  le2->SetValue(0, 270, ttAscii, std::string("little"));
  le->CopyTag(0, le2->FindTag(0, 270), *le2, 0);
  EXPECT_EQ(le->GetString(0, le->FindTag(0, 270)), "little");
  // Source and target are the same tag here, so its value must not be released before it has been
  // copied.
  le->CopyTag(0, le->FindTag(0, 270), *le, 0);  // onto itself
  EXPECT_EQ(le->GetString(0, le->FindTag(0, 270)), "little");

  // Image data is copied with its blocks and dumped as such.
  const int copied = le->InsertPage(-1, *le2, 0);
  EXPECT_EQ(copied, 1);
  kqtest::TScratchDir dir("kqtiffhandler");
  // For strip offsets the dump holds the strip's contents, not the offset numbers; for an ordinary
  // tag it holds the value's bytes, closing NUL included.
  le->SaveTagToFile(1, le->FindTag(1, 273), dir.Path("strip"));
  EXPECT_EQ(ReadFileBytes(dir.Path("strip")), Text("DATA"));
  le->SaveTagToFile(1, le->FindTag(1, 270), dir.Path("text"));
  EXPECT_EQ(ReadFileBytes(dir.Path("text")), Text({"little\0", 7}));
  TMemoryStream out;
  ASSERT_TRUE(le->WriteStream(out));
  out.Seek(0, soBeginning);
  TKQTIFFHandler back(out);
  ASSERT_EQ(back.GetPagesCount(), 2);
  // Both pages are checked because each must still find its own strip after the layout moved them.
  for (int p = 0; p < 2; ++p) {
    const std::string path = dir.Path("s" + std::to_string(p));
    back.SaveTagToFile(p, back.FindTag(p, 273), path);
    EXPECT_EQ(ReadFileBytes(path), Text("DATA"));
  }
}

TEST(TiffHandlerTags, Descriptions) {
  // Covers codes with a name and two without one, a code missing from the table and a negative
  // one; both of those give "Unknown".
  const std::pair<int, const char*> cases[] = {
      {290, "GratResponseUnit"},      {40091, "Unknown"},    {34665, "Sub EXIF"},
      {32932, "Imaging Wang annot."}, {50706, "DNGVersion"}, {-1, "Unknown"}};
  for (const auto& [code, name] : cases) EXPECT_EQ(TKQTIFFHandler::TagDescription(code), name);
}

// Damaged structures: bounded work, no allocation beyond the stream.
class TiffHandlerDamage : public testing::Test {
 protected:
  // Sends the damaged bytes through the reader and then the writer, so whatever was accepted must
  // also survive being laid out again. The result of writing is ignored, since the callers judge
  // what was kept in the document.
  static std::unique_ptr<TKQTIFFHandler> Read(const TBytes& Bytes) {
    TMemoryStream s;
    s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    s.Seek(0, soBeginning);
    auto doc = std::make_unique<TKQTIFFHandler>(s);
    TMemoryStream out;
    doc->WriteStream(out);
    return doc;
  }
  // A one-entry page at Position pointing to Next.
  static TBytes Page(uint32_t Position, uint32_t Next, bool little = true) {
    // Such a page takes 2 + 12 + 4 = 18 bytes, so one at offset 8 ends at 26, where the next can
    // follow directly.
    return ClassicDirectory({{254, ttLong, 1, Pack32({Position}, little)}}, little, Position, Next);
  }
};

TEST_F(TiffHandlerDamage, ChainsThatLoopAreReadOnce) {
  const TBytes head = Cat({Text("II"), Pack16({42}, true), Pack32({8}, true)});
  // 8 -> 8 (itself), and 8 -> 26 -> 8.
  EXPECT_EQ(Read(Cat({head, Page(8, 8)}))->GetPagesCount(), 1);
  EXPECT_EQ(Read(Cat({head, Page(8, 26), Page(26, 8)}))->GetPagesCount(), 2);
  // A sub-directory that points to itself, and one that points to its page.
  const TBytes exifSelf =
      Cat({head, ClassicDirectory({{34665, ttLong, 1, Pack32({8}, true)}}, true, 8)});
  // Offset 8 was already visited as the page itself, so the pointer is dropped and the page stays.
  auto doc = Read(exifSelf);
  EXPECT_EQ(doc->GetPagesCount(), 1);
  EXPECT_EQ(doc->FindTag(0, 34665), -1);
  const TBytes nested =
      Cat({head, ClassicDirectory({{34665, ttLong, 1, Pack32({26}, true)}}, true, 8),
           ClassicDirectory({{34665, ttLong, 1, Pack32({26}, true)}}, true, 26)});
  doc = Read(nested);
  // The page's own pointer to 26 is sound and is kept; only the pointer inside that sub-directory
  // loops.
  ASSERT_GE(doc->FindTag(0, 34665), 0);
}

TEST_F(TiffHandlerDamage, CountsBeyondTheStreamAllocateNothing) {
  const TBytes head = Cat({Text("II"), Pack16({42}, true), Pack32({8}, true)});
  // Strip counts of 2^31 - 1 bytes, value counts of 2^30 entries, a strip
  // table longer than the file, and an entry count beyond the stream: a
  // sanitizer build would report any allocation of those sizes.
  const TBytes hugeStrip =
      Cat({head, ClassicDirectory({{273, ttLong, 1, Pack32({8}, true)},
                                   {279, ttLong, 1, Pack32({0x7FFFFFFF}, true)}},
                                  true, 8)});
  // The file is 8 + 2 + 24 + 4 = 38 bytes long and the strip starts at 8, so the claimed length is
  // cut to 30.
  auto doc = Read(hugeStrip);
  ASSERT_EQ(doc->GetPagesCount(), 1);
  EXPECT_EQ(doc->GetInteger(0, doc->FindTag(0, 279), 0),
            static_cast<int64_t>(hugeStrip.size()) - 8);  // what the stream holds
  const TBytes manyValues =
      Cat({head, ClassicDirectory({{254, ttLong, 1, Pack32({0}, true)},
                                   {270, ttAscii, 0x40000000, Pack32({8}, true)},
                                   {271, ttAscii, 2, Text({"A\0", 2})}},
                                  true, 8)});
  doc = Read(manyValues);
  EXPECT_EQ(doc->GetTagsCount(0), 1);  // the page ends at the damaged entry
  const TBytes manyStrips =
      Cat({head, ClassicDirectory({{273, ttLong, 0x3FFFFFFF, Pack32({8}, true)},
                                   {279, ttLong, 1, Pack32({4}, true)}},
                                  true, 8)});
  // The damaged entry is the first one, so nothing is kept. Its size, 0x3FFFFFFF values of 4
  // bytes, is 0xFFFFFFFC and just fits in 32 bits, so the count is not caught by wrapping around.
  EXPECT_EQ(Read(manyStrips)->GetTagsCount(0), 0);
  // Announces 65535 entries with no bytes behind the count.
  TBytes manyEntries = Cat({head, Pack16({0xFFFF}, true)});
  EXPECT_EQ(Read(manyEntries)->GetTagsCount(0), 0);
  // Overlapping strips: each may be the whole file, together at most twice that.
  const uint32_t offsetsAt = 8 + 2 + 24 + 4;
  // 64 values of 4 bytes fill 256 bytes, so the offsets lie at 38, the counts at 294 and the file
  // ends at 550.
  const uint32_t countsAt = offsetsAt + 256;
  TBytes overlap = Cat(
      {head, ClassicDirectory(
                 {{273, ttLong, 64, TBytes(256, 0)}, {279, ttLong, 64, TBytes(256, 0)}}, true, 8)});
  // Sets every count to the file's size, low byte first: 550 is 0x0226, stored as 0x26, 0x02. The
  // offsets stay 0, so 64 strips claim 35200 bytes together, while the limit checked below is
  // 1100.
  for (int k = 0; k < 64; ++k) {
    overlap[countsAt + 4 * k] = static_cast<uint8_t>(overlap.size() & 0xFF);
    overlap[countsAt + 4 * k + 1] = static_cast<uint8_t>(overlap.size() >> 8);
  }
  doc = Read(overlap);
  int64_t total = 0;
  const int c = doc->FindTag(0, 279);
  for (int k = 0; k < 64; ++k) total += doc->GetInteger(0, c, k);
  EXPECT_LE(total, 2 * static_cast<int64_t>(overlap.size()));
  // Guards against passing by dropping all strips, or the tag itself, which would also give a
  // small total.
  EXPECT_GT(total, 0);
}

TEST_F(TiffHandlerDamage, CutFilesAndRefusedHeaders) {
  KQ_REQUIRE_PEERS("convert", "tiffcp");
  kqtest::TScratchDir dir("kqtiffhandler");
  ASSERT_TRUE(RunTool("convert -size 12x8 gradient:red-blue -depth 8 " + dir.Path("s.ppm")));
  ASSERT_TRUE(RunTool("convert " + dir.Path("s.ppm") + " " + dir.Path("s.ppm") + " -compress lzw " +
                      dir.Path("s.tif")));
  const TBytes whole = ReadFileBytes(dir.Path("s.tif"));
  // Starts with an empty file. The step of 7 shares no factor with the 12-byte entries, so the
  // cuts fall at varying places inside them. Nothing is asserted about the result; reading and
  // writing only have to finish.
  for (size_t cut = 0; cut < whole.size(); cut += 7)
    Read(TBytes(whole.begin(), whole.begin() + cut));

  // A BigTIFF header: version 43, 8-byte offsets, a zero and a 64-bit directory offset. The
  // handler takes classic TIFF only and answers false.
  const TBytes big = Cat({Text("II"), Pack16({43, 8, 0}, true), Pack64({16}, true)});
  TMemoryStream s;
  s.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  s.Seek(0, soBeginning);
  TKQTIFFHandler doc;
  EXPECT_FALSE(doc.ReadStream(s));
  TMemoryStream junk;
  // Apart from the byte order mark this is a valid header, with 42 as '*' and the directory offset
  // 8 as octal 10, so the mark alone causes the refusal. The length is given because the literal
  // contains NULs.
  junk.WriteBuffer("XX*\0\10\0\0\0", 8);
  junk.Seek(0, soBeginning);
  EXPECT_FALSE(doc.ReadStream(junk));
}

}  // namespace
