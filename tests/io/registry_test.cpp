/*
 * Tests the registry of file formats and the detection of types: the built-in rows between
 * start-up and shut-down, lookup, dialog filters, rows added at run time, and the recognition of
 * streams and files. Small helpers build the inputs byte by byte, so that an accepted input can
 * stand beside one that just fails. The registry, the GIF coder slots and the list of descriptors
 * are shared by the process, so a test that changes them puts them back before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/settings.h"
#include "core/streams.h"
#include "codecs/codec_rows.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/tiff/tiff_probe.h"
#include "io/format_descriptor.h"
#include "io/format_probes.h"
#include "io/format_registry.h"
#include "io_test_support.h"
#include "library/library_startup.h"

namespace {

using Registry = StartedLibrary;

// What a registry row must hold. read and write tell whether the row carries the internal stub or
// a null function.
struct RowCase {
  TIOFileType type;
  const char* name;
  const char* exts;
  const char* suitable;
  TPreviewParams page;
  bool read, write;
};

// The order counts, since the lifecycle test compares by index. It is not the order of the type
// numbers: 21 stands after 5, and 28 after 8.
const RowCase kBuiltInRows[] = {
    {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", {ppTIFF}, true, true},
    {2, "CompuServe Bitmap", "GIF", "gif", {ppGIF}, true, true},
    {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", "jpeg", {ppJPEG}, true, true},
    {4, "PaintBrush", "PCX", "pcx", {ppPCX}, true, true},
    {5, "Windows Bitmap", "BMP;DIB;RLE", "bmp", {ppBMP}, true, true},
    {21, "Raw Bitmap", "", "", {}, true, true},
    {6, "Windows Icon", "ICO", "ico", {}, true, true},
    {7, "Windows Cursor", "CUR", "cur", {}, true, false},
    {8, "Portable Network Graphics", "PNG", "png", {ppPNG}, true, true},
    {28, "DICOM Bitmap", "DCM;DIC;DICOM;V2", "dicom", {}, true, true},
    {9, "Windows Metafile", "WMF", "wmf", {}, true, false},
    {10, "Enhanced Windows Metafile", "EMF", "emf", {}, true, false},
    {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", {ppTGA}, true, true},
    {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", "pxm", {}, true, true},
    {16, "Wireless Bitmap", "WBMP", "wbmp", {}, true, true},
    {13, "JPEG2000", "JP2", "jp2", {ppJ2000}, true, true},
    {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", {ppJ2000}, true, true},
    {17, "PostScript Level 2", "PS;EPS", "eps", {}, false, true},
    {18, "Adobe PDF", "PDF", "pdf", {}, false, true},
    {19, "Multipage PCX", "DCX", "dcx", {}, true, true},
    {20,
     "Camera RAW",
     "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
     "raw",
     {},
     true,
     false},
    {24, "Photoshop PSD", "PSD;PSB", "psd", {}, true, true},
    {25, "Vectorial objects", "KQV", "kqv", {}, true, true},
    {26, "Layers", "LYR", "lyr", {}, true, true},
    {27, "Layers and objects", "ALL", "all", {}, true, true},
    {29, "Microsoft HD Photo", "WDP;HDP;JXR", "hdp", {}, true, true},
};

// A plain TEST without the fixture, because it must begin with the library not started and count
// the calls itself.
TEST(RegistryLifecycle, StartupBuildsRowsInOrderAndShutdownEmptiesThem) {
  ASSERT_EQ(KQLibraryStartupCount(), 0);
  KQLibraryStartup();
  const auto& rows = KQFileFormats();
  // The imaging component is there, so the HD Photo row comes last.
  ASSERT_EQ(rows.size(), std::size(kBuiltInRows));
  // The sizes were asserted equal first, as the same index runs through both lists.
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(kBuiltInRows[i].name);
    const RowCase& c = kBuiltInRows[i];
    EXPECT_EQ(rows[i]->FileType, c.type);
    EXPECT_EQ(rows[i]->FullName, c.name);
    EXPECT_EQ(rows[i]->Extensions, c.exts);
    EXPECT_EQ(rows[i]->SuitableExtension, c.suitable);
    EXPECT_TRUE(rows[i]->DialogPage == c.page);
    EXPECT_TRUE(rows[i]->InternalFormat);
    // Each pair of checks leaves two outcomes: the stub where the format can be read or written,
    // and null where it cannot.
    EXPECT_EQ(rows[i]->ReadFunction == KQInternalReadStub, c.read);
    EXPECT_EQ(rows[i]->ReadFunction == nullptr, !c.read);
    EXPECT_EQ(rows[i]->WriteFunction == KQInternalWriteStub, c.write);
    EXPECT_EQ(rows[i]->WriteFunction == nullptr, !c.write);
    EXPECT_EQ(rows[i]->TryFunction, KQInternalTryStub);
  }
  // A second start-up only counts; one shut-down keeps everything in place.
  KQLibraryStartup();
  // The same address after the inner shut-down shows that the list was kept and not built again.
  const void* firstList = GlobalSettings().FileFormats();
  KQLibraryShutdown();
  EXPECT_EQ(GlobalSettings().FileFormats(), firstList);
  EXPECT_EQ(KQFileFormats().size(), std::size(kBuiltInRows));
  KQLibraryShutdown();
  EXPECT_EQ(KQLibraryStartupCount(), 0);
  EXPECT_EQ(GlobalSettings().FileFormats(), nullptr);
  // Lookups must cope with the missing list: they give an empty range and a null row.
  EXPECT_TRUE(KQFileFormats().empty());
  EXPECT_EQ(FileFormatByType(ioJPEG), nullptr);
  // A shut-down without start-up does nothing.
  KQLibraryShutdown();
  EXPECT_EQ(KQLibraryStartupCount(), 0);
}

TEST_F(Registry, LookupByExtensionAndType) {
  // The leading dot is optional and case is ignored, but the whole extension must match, so "jpgx"
  // finds nothing. An empty text or a lone dot must not hit the Raw Bitmap row, whose list of
  // extensions is empty. "kqt" is not built in, so it shows that added rows are searched too.
  struct Case {
    const char* ext;
    TIOFileType expected;  // 0: no row
  } cases[] = {{".JPG", 3}, {"jpg", 3},     {"Jpg", 3},  {"xif", 1},
               {"PIX", 11}, {".dicom", 28}, {"jxr", 29}, {"", 0},
               {".", 0},    {"avi", 0},     {"jpgx", 0}, {"kqt", kTestFileType}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const TKQFileFormatInfo* row = FileFormatByExtension(c.ext);
    EXPECT_EQ(row ? row->FileType : 0, c.expected);
  }
  EXPECT_EQ(FileFormatByType(0), nullptr);
  // AVI can be detected in a stream but has no row here, so a type constant alone does not promise
  // a row.
  EXPECT_EQ(FileFormatByType(ioAVI), nullptr);
  ASSERT_NE(FileFormatByType(ioHDP), nullptr);  // the imaging component is there
  EXPECT_EQ(FileFormatByType(ioHDP)->FullName, "Microsoft HD Photo");
  EXPECT_EQ(FileFormatByType(ioPNG)->FullName, "Portable Network Graphics");
}

TEST_F(Registry, ExtensionListsAndFilters) {
  // An empty list counts as no extensions, not as one empty extension.
  EXPECT_EQ(FileFormatExtensionCount(ioBMPRAW), 0);
  EXPECT_EQ(FileFormatExtensionCount(ioTIFF), 6);
  EXPECT_EQ(FileFormatExtensionCount(ioAVI), 0);
  // Indexes start at 0, so 5 is the last of six; an index outside the list gives an empty string.
  EXPECT_EQ(FileFormatExtension(ioTIFF, 5), "XIF");
  EXPECT_EQ(FileFormatExtension(ioTIFF, 6), "");
  EXPECT_EQ(FileFormatExtension(ioTIFF, -1), "");
  EXPECT_EQ(FileFormatExtensionsFilter(ioBMP), "*.bmp;*.dib;*.rle");

  // The flags ask for readable formats, writable formats and video extensions, in that order.
  const std::string readable = SupportedExtensionsFilter(true, false, false);
  EXPECT_EQ(readable.rfind("*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif;*.gif;", 0), 0u) << readable;
  // PostScript and PDF can be written but not read, so they belong in the writable filter alone.
  EXPECT_EQ(readable.find("*.eps"), std::string::npos);
  EXPECT_EQ(readable.find("*.pdf"), std::string::npos);
  EXPECT_NE(readable.back(), ';');
  const std::string readableVideo = SupportedExtensionsFilter(true, false, true);
  EXPECT_TRUE(readableVideo.ends_with(";*.avi;*.mpe;*.mpg;*.mpeg;*.wmv")) << readableVideo;
  const std::string writable = SupportedExtensionsFilter(false, true, true);
  // The video part differs by direction: five extensions for reading, two for writing.
  EXPECT_TRUE(writable.ends_with("*.kqw;*.avi")) << writable;
  // The filter follows the order of the rows, so the added kqt comes after the extensions of the
  // last built-in row.
  EXPECT_NE(writable.find("*.all;*.wdp;*.hdp;*.jxr;*.kqt;"), std::string::npos) << writable;
  EXPECT_EQ(writable.find("*.cur"), std::string::npos);
  EXPECT_NE(writable.find("*.eps"), std::string::npos);
}

TEST_F(Registry, GifRowFollowsTheLzwSlots) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  const TGIFLZWDecompFunc decoder = s.DefGIF_LZWDECOMPFUNC();
  const TGIFLZWCompFunc encoder = s.DefGIF_LZWCOMPFUNC();
  s.SetDefGIF_LZWDECOMPFUNC(nullptr);
  s.SetDefGIF_LZWCOMPFUNC(nullptr);
  // Brings the GIF row into line with the slots: with no decoder or encoder in place, its
  // functions become null and the filters drop the extension.
  UpdateGifAvailability();
  EXPECT_EQ(FileFormatByType(ioGIF)->ReadFunction, nullptr);
  EXPECT_EQ(FileFormatByType(ioGIF)->WriteFunction, nullptr);
  EXPECT_EQ(SupportedExtensionsFilter(true, true, false).find("*.gif"), std::string::npos);
  // Empty functions are enough, since only the presence of a coder is looked at and nothing is
  // decoded here.
  s.SetDefGIF_LZWDECOMPFUNC([](TStream*&, int32_t, int32_t, bool, uint8_t*) {});
  s.SetDefGIF_LZWCOMPFUNC([](TStream*&, int32_t, int32_t, bool, uint8_t*, int32_t) {});
  UpdateGifAvailability();
  EXPECT_EQ(FileFormatByType(ioGIF)->ReadFunction, KQInternalReadStub);
  EXPECT_EQ(FileFormatByType(ioGIF)->WriteFunction, KQInternalWriteStub);
  EXPECT_NE(SupportedExtensionsFilter(true, false, false).find("*.gif"), std::string::npos);
  // The library's own coders go back for the tests that follow.
  s.SetDefGIF_LZWDECOMPFUNC(decoder);
  s.SetDefGIF_LZWCOMPFUNC(encoder);
  UpdateGifAvailability();
}

TEST_F(Registry, AddAndRemoveRows) {
  // No reader, no writer, no probe and no suitable extension of its own.
  auto* row = new TKQFileFormatInfo(9100, "Two", "AB;CD", "", false, {}, nullptr, nullptr, nullptr);
  AddFileFormat(row);
  // The gap is filled with the first extension of the list.
  EXPECT_EQ(row->SuitableExtension, "AB");
  EXPECT_EQ(FileFormatByExtension("cd"), row);
  EXPECT_FALSE(IsKnownFileExtension("x.cd", false));  // no reader
  EXPECT_TRUE(IsKnownFileExtension("x.kqt", false));
  // Video extensions have no row either; they are known only when the second argument asks for
  // them.
  EXPECT_TRUE(IsKnownFileExtension("x.WMV", true));
  EXPECT_FALSE(IsKnownFileExtension("x.wmv", false));
  const size_t before = KQFileFormats().size();
  RemoveFileFormat(9100);
  // The second removal finds no such type and does nothing, so the count drops by one and not two.
  RemoveFileFormat(9100);
  EXPECT_EQ(KQFileFormats().size(), before - 1);
  EXPECT_EQ(FileFormatByExtension("cd"), nullptr);
}

TEST(LegacyExtensionTable, FixedAndIndependentOfTheRegistry) {
  // This table differs from the registry on purpose of the test: pix, xif, cur, nef and kqv have
  // rows there but give 0 here, while "win" is known only here. In "dir.jpg/file" the dot belongs
  // to the directory, so the file has no extension.
  struct Case {
    const char* name;
    TIOFileType type;
  } cases[] = {{"a.JPEG", 3}, {"a.jif", 3},   {"a.jp2", 13},      {"a.j2c", 14}, {"a.pcx", 4},
               {"a.dcx", 19}, {"a.gif", 2},   {"a.g3n", 1},       {"a.png", 8},  {"a.rle", 5},
               {"a.win", 11}, {"a.pix", 0},   {"a.xif", 0},       {"a.pgm", 12}, {"a.ico", 6},
               {"a.cur", 0},  {"a.wbmp", 16}, {"a.eps", 17},      {"a.pdf", 18}, {"a.psb", 24},
               {"a.jxr", 29}, {"a.v2", 28},   {"a.all", 27},      {"a.lyr", 26}, {"a.kqv", 0},
               {"a.nef", 0},  {"noext", 0},   {"dir.jpg/file", 0}};
  for (const Case& c : cases) EXPECT_EQ(LegacyFileTypeFromExtension(c.name), c.type) << c.name;
}

// Detection of the stream headers and signatures, on small hand-made streams.
struct DetectCase {
  const char* what;
  std::vector<uint8_t> bytes;
  TIOFileType expected;
};

// Takes ints so that callers can mix characters and numbers in one list. padTo is a least length:
// longer input is not cut.
std::vector<uint8_t> Bytes(std::initializer_list<int> v, size_t padTo = 0, uint8_t pad = 0) {
  std::vector<uint8_t> b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  while (b.size() < padTo) b.push_back(pad);
  return b;
}
std::vector<uint8_t> PaddedText(const char* s, size_t padTo = 0, uint8_t pad = 0) {
  // The closing zero of the text is not copied.
  std::vector<uint8_t> b(s, s + std::strlen(s));
  while (b.size() < padTo) b.push_back(pad);
  return b;
}
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // Lowest byte first, over bytes that are already there: the vector must reach at least to at +
  // 4.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> LayersHeader(int32_t version) {
  // The signature has 13 letters, so the version follows directly at offset 13; the rest of the 25
  // bytes stays zero.
  auto b = PaddedText("PICTRELLAYERS", 25);
  PutLe32(b, 13, static_cast<uint32_t>(version));
  return b;
}

// The offset of the vector part is a position in the whole stream, which
// the tests start after a 3-byte prefix.
std::vector<uint8_t> AllStream() {
  std::vector<uint8_t> b(4);
  b = Concat(b, LayersHeader(9));
  // Done before the vector part is added: b then holds 4 + 25 = 29 bytes, and with the prefix of 3
  // the value is 32, just where "KQV5" begins in the whole stream.
  PutLe32(b, 0, static_cast<uint32_t>(3 + b.size()));
  return Concat(b, PaddedText("KQV5"));
}

std::vector<uint8_t> Wmf(bool placeable, int type) {
  std::vector<uint8_t> b;
  if (placeable) {
    // The placeable form puts a header of 22 bytes before the ordinary one.
    b = Bytes({0xD7, 0xCD, 0xC6, 0x9A}, 22);
  }
  // The type comes first, then the header's length in 16-bit words: 9 words are the 18 bytes built
  // here.
  auto h = Bytes({type, 0, 9, 0}, 18);
  return Concat(b, Concat(h, std::vector<uint8_t>(4)));
}

std::vector<uint8_t> Emf() {
  std::vector<uint8_t> b(100);
  PutLe32(b, 0, 1);
  // Both fields are set for the probe, the record type at 0 and the signature at 40; the other
  // bytes stay zero.
  PutLe32(b, 40, 0x464D4520);
  return b;
}

std::vector<uint8_t> Dcx(uint32_t offset) {
  std::vector<uint8_t> b(64);
  PutLe32(b, 0, 0x3ADE68B1);
  // The offset of the first page. In a stream of 64 bytes, 40 points inside and 4000 past the end,
  // which must be refused.
  PutLe32(b, 4, offset);
  return b;
}

class DetectFromStream : public StartedLibrary, public testing::WithParamInterface<DetectCase> {};

TEST_P(DetectFromStream, RecognisesAndRestoresThePosition) {
  const DetectCase& c = GetParam();
  // A prefix shows that detection works from the position and returns to it.
  std::vector<uint8_t> data = Concat(PaddedText("xyz"), c.bytes);
  TKQMemStream s(data.data(), static_cast<int64_t>(data.size()));
  s.Seek(3, soBeginning);
  EXPECT_EQ(DetectFileTypeFromStream(s), c.expected);
  EXPECT_EQ(s.Position(), 3);
}

// Several cases come in pairs, one accepted and one with a single field wrong: a DCX offset, a WMF
// type, a KQV or layers version. They show that the signature alone is not enough for these
// formats.
INSTANTIATE_TEST_SUITE_P(
    Signatures, DetectFromStream,
    testing::Values(
        DetectCase{"jfif header", Concat(PaddedText("JFIF", 12), PaddedText("anything")), ioJPEG},
        DetectCase{"gif of 14 bytes", PaddedText("GIF89a", 14), ioGIF},
        DetectCase{"pcx2 header", PaddedText("PCX2", 16), ioPCX},
        DetectCase{"old pcx header", PaddedText("PCX", 8), ioPCX},
        DetectCase{"bm", PaddedText("BM", 20), ioBMP},
        DetectCase{"bare pcx", Bytes({0x0A, 5, 1, 8}, 200), ioPCX},
        DetectCase{"tiff header", PaddedText("TIFF", 16), ioTIFF},
        DetectCase{"png signature", Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0}), ioPNG},
        DetectCase{"dicom preamble", Concat(std::vector<uint8_t>(128), PaddedText("DICM", 8)), ioDICOM},
        DetectCase{"jp2 box", Bytes({0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 13, 10, 0x87, 10}),
                   ioJP2},
        DetectCase{"j2k markers", Bytes({0xFF, 0x4F, 0xFF, 0x51, 0, 0}), ioJ2K},
        DetectCase{"avi", Concat(PaddedText("RIFF    AVI "), PaddedText("LIST")), ioAVI},
        DetectCase{"dcx", Dcx(40), ioDCX}, DetectCase{"dcx offset past end", Dcx(4000), 0},
        DetectCase{"placeable wmf", Wmf(true, 1), ioWMF}, DetectCase{"wmf type 2", Wmf(true, 2), 0},
        DetectCase{"emf", Emf(), ioEMF},
        DetectCase{"psd", Bytes({'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                 3,   0,   0,   0,   1, 0, 0, 0, 1, 0, 8, 0, 3}),
                   ioPSD},
        DetectCase{"kqv", PaddedText("KQV5", 8), ioKQV},
        DetectCase{"kqv version out of range", PaddedText("KQVZ", 8), 0},
        DetectCase{"layers", LayersHeader(9), ioLYR},
        DetectCase{"layers version 0", LayersHeader(0), 0}, DetectCase{"all", AllStream(), ioALL},
        DetectCase{"jpeg start after junk", Concat(PaddedText("junk!"), Bytes({0xFF, 0xD8, 0xFF, 0xE0})),
                   ioJPEG},
        DetectCase{"test format by its try function", MakeTestImage(1, 1, 0), kTestFileType},
        DetectCase{"nothing", PaddedText("plain text that is no image"), 0}),
    [](const testing::TestParamInfo<DetectCase>& info) {
      // Test names may hold only letters, digits and underscores, so "gif of 14 bytes" becomes
      // "gif_of_14_bytes". The texts must stay distinct after this change.
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A minimal classic TIFF: one directory with the given entries (SHORT values).
std::vector<uint8_t> TinyTiff(std::initializer_list<std::pair<uint16_t, uint16_t>> tags,
                              uint16_t typeOfFirst = 3, uint32_t countOfFirst = 1) {
  // Little-endian mark, 42, and the offset of the directory, 8, which is right behind this header.
  std::vector<uint8_t> b = Bytes({'I', 'I', 42, 0, 8, 0, 0, 0});
  const uint16_t n = static_cast<uint16_t>(tags.size());
  b.push_back(n & 0xFF);
  b.push_back(n >> 8);
  bool first = true;
  for (auto [tag, value] : tags) {
    // Only the first entry can have another type and count; the DNG case needs this for its
    // version, four single bytes.
    const uint16_t type = first ? typeOfFirst : 3;
    const uint32_t count = first ? countOfFirst : 1;
    first = false;
    // An entry takes 12 bytes: tag, type, count at 4 and the value at 8, low byte first.
    auto e = Bytes({tag & 0xFF, tag >> 8, type, 0}, 12);
    PutLe32(e, 4, count);
    e[8] = value & 0xFF;
    e[9] = value >> 8;
    b = Concat(b, e);
  }
  // The first four zeros are the offset of the next directory, where 0 means there is none. Three
  // entries give 8 + 2 + 36 + 8 = 54 bytes.
  return Concat(b, std::vector<uint8_t>(8));
}

TEST_F(Registry, ThirteenByteGifIsNotDetected) {
  // The GIF step asks for more than 13 bytes in the whole stream.
  const auto gif13 = PaddedText("GIF89a", 13);
  TKQMemStream s(gif13.data(), 13);
  EXPECT_EQ(DetectFileTypeFromStream(s), 0);
}

TEST_F(Registry, TiffAndCameraRawProbes) {
  // Tags 256 and 257 are the width and the height, and 262 is the photometric interpretation,
  // where 32803 stands for a colour filter array. 50706 holds the DNG version.
  const auto plain = TinyTiff({{256, 10}, {257, 10}, {262, 2}});
  const auto cfa = TinyTiff({{262, 32803}, {256, 10}, {257, 10}});
  const auto dng = TinyTiff({{50706, 0x0101}, {256, 10}, {257, 10}}, 1, 4);
  const auto noHeight = TinyTiff({{256, 10}, {262, 2}});
  // Raw files are valid TIFF, so both probes accept them. Detection by content then gives 0,
  // neither ioTIFF nor ioRAW: the camera type needs a file name, as the .nef case further down
  // shows.
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    bool tiff, raw;
    TIOFileType detected;
  } cases[] = {{"plain", &plain, true, false, ioTIFF},
               {"colour filter array", &cfa, true, true, 0},
               {"dng", &dng, true, true, 0},
               {"no height", &noHeight, false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKQMemStream s(c.bytes->data(), static_cast<int64_t>(c.bytes->size()));
    EXPECT_EQ(KQIsTIFFStream(s), c.tiff);
    EXPECT_EQ(KQIsTIFFCameraRawStream(s), c.raw);
    EXPECT_EQ(DetectFileTypeFromStream(s), c.detected);
    EXPECT_EQ(s.Position(), 0);
  }
  // A directory whose entry count runs past the end is not readable.
  auto broken = plain;
  // The count at offset 8 becomes 0x7FFF, or 32767 entries of 12 bytes, in a file of 54.
  broken[8] = 0xFF;
  broken[9] = 0x7F;
  TKQMemStream s(broken.data(), static_cast<int64_t>(broken.size()));
  EXPECT_FALSE(KQIsTIFFStream(s));
  // A 20-byte TIFF is too short to be one.
  const auto tiny = Bytes({'I', 'I', 42, 0, 8, 0, 0, 0}, 20);
  TKQMemStream t(tiny.data(), 20);
  EXPECT_FALSE(KQIsTIFFStream(t));
}

TEST_F(Registry, JpegStartSearch) {
  auto at = [](size_t junk) {
    // The filler has no 0xFF, so it cannot be taken for the start of a marker.
    std::vector<uint8_t> b(junk, 0x11);
    return Concat(b, Bytes({0xFF, 0xD8, 0xFF, 0xE1}));
  };
  // The strict search accepts a start at 0 only. The tolerant one returns the offset of the marker
  // after up to 149 bytes of junk and gives up at 150.
  for (auto [junk, strict, tolerant] : {std::tuple{size_t{0}, int64_t{0}, int64_t{0}},
                                        std::tuple{size_t{149}, int64_t{-1}, int64_t{149}},
                                        std::tuple{size_t{150}, int64_t{-1}, int64_t{-1}}}) {
    const auto b = at(junk);
    TKQMemStream s(b.data(), static_cast<int64_t>(b.size()));
    EXPECT_EQ(KQFindJPEGStart(s, false), strict) << junk;
    EXPECT_EQ(KQFindJPEGStart(s, true), tolerant) << junk;
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST_F(Registry, DetectFromFileWeighsTheExtension) {
  TTempDir dir;
  // An icon whose one entry points past the directory.
  auto ico = Bytes({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0}, 22);
  // The entry says 40 bytes at offset 22, which is the 6 bytes of the header plus the 16 of the
  // one entry.
  PutLe32(ico, 14, 40);
  PutLe32(ico, 18, 22);
  // Long enough for the image the entry describes, as 22 + 40 is 62.
  ico.resize(80);
  const std::string cur = dir.Path("icon.cur");
  WriteFileBytes(cur, ico);
  // The same bytes are a cursor when the extension counts and an icon when the content decides
  // alone.
  EXPECT_EQ(DetectFileTypeFromFile(cur, true), ioCUR);
  EXPECT_EQ(DetectFileTypeFromFile(cur, false), ioICO);

  const std::string nef = dir.Path("shot.nef");
  // Plain TIFF content under a camera's extension is taken for raw, even though the second
  // argument is false.
  WriteFileBytes(nef, TinyTiff({{256, 10}, {257, 10}}));
  EXPECT_EQ(DetectFileTypeFromFile(nef, false), ioRAW);

  const std::string mismatch = dir.Path("really_tiff.png");
  WriteFileBytes(mismatch, TinyTiff({{256, 10}, {257, 10}}));
  EXPECT_EQ(DetectFileTypeFromFile(mismatch, false), ioTIFF);
  // When the extension must agree, a contradiction gives 0 and not the type of either side.
  EXPECT_EQ(DetectFileTypeFromFile(mismatch, true), 0);

  // A row added at run time decides by its extension alone.
  const std::string byExt = dir.Path("not_really.kqt");
  // Twenty bytes that the GIF probe would accept, so the result can only come from the extension.
  WriteFileBytes(byExt, PaddedText("GIF89a", 20));
  EXPECT_EQ(DetectFileTypeFromFile(byExt, false), kTestFileType);

  // A missing file or an empty name means an unknown type, not an exception.
  EXPECT_EQ(DetectFileTypeFromFile(dir.Path("missing.png"), false), 0);
  EXPECT_EQ(DetectFileTypeFromFile("", false), 0);
}

// A format is its descriptor: one more in the list, and the registry row,
// its place in detection and the fixed save table's extension follow.
bool TryKqr(TStream& Stream, int32_t) {
  // Claims the same first bytes as the GIF probe, so that the rank alone decides which of the two
  // wins. A stream with fewer than three bytes left is refused.
  char b[3] = {};
  const int64_t p = Stream.Position();
  const bool got = Stream.Read(b, 3) == 3;
  // The position goes back on success and on failure, since the next probe starts reading from it.
  Stream.Seek(p, soBeginning);
  return got && std::memcmp(b, "GIF", 3) == 0;
}

TEST_F(Registry, ADescriptorInTheListIsTheWholeFormat) {
  constexpr TIOFileType kqr = 9200;
  struct Restore {
    // A destructor does this, so that a failed ASSERT, which returns early, still gives the
    // library its own formats back. The rows are rebuilt after the list is set, since they are
    // made from it.
    ~Restore() {
      KQSetBuiltinFormats(KQBuiltinFormats());
      RegisterInternalFileFormats();
    }
  } restore;
  // Ranked before and after the GIF probe, which claims the same bytes; one
  // list each, alive until the end (the list is read where it lies).
  std::vector<TKQFormatDescriptor> lists[2];
  for (int i = 0; i < 2; ++i) {
    const int32_t rank = i == 0 ? 15 : 25;
    SCOPED_TRACE(rank);
    std::vector<TKQFormatDescriptor>& list = lists[i];
    // Copied afresh from the library's own list, so that the second list holds the new descriptor
    // once, with its new rank.
    list.assign(KQBuiltinFormats().begin(), KQBuiltinFormats().end());
    // Write and the suitable extension are left out: the row must then have a null writer and take
    // "KQR" from the list of extensions.
    list.push_back({.Codec = {.FileType = kqr, .Probe = TryKqr, .Read = KQInternalReadStub},
                    .FullName = "Read-only test",
                    .Extensions = "KQR",
                    .LegacyExtensions = "kqr",
                    .DetectRank = rank});
    KQSetBuiltinFormats(list);
    RegisterInternalFileFormats();
    const TKQFileFormatInfo* row = FileFormatByExtension("kqr");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->FileType, kqr);
    EXPECT_EQ(row->FullName, "Read-only test");
    EXPECT_EQ(row->SuitableExtension, "KQR");
    EXPECT_EQ(row->ReadFunction, KQInternalReadStub);
    EXPECT_EQ(row->WriteFunction, nullptr);
    EXPECT_EQ(KQFileFormats().back(), row);
    EXPECT_EQ(LegacyFileTypeFromExtension("a.KQR"), kqr);
    // 14 bytes are the least that the GIF step accepts, so both probes would claim this stream.
    const std::vector<uint8_t> gif = PaddedText("GIF89a", 14);
    TKQMemStream s(gif.data(), static_cast<int64_t>(gif.size()));
    // Lower ranks are asked first: at 15 the new format answers before GIF, at 25 GIF has already
    // taken the stream.
    EXPECT_EQ(DetectFileTypeFromStream(s), rank < 20 ? kqr : ioGIF);
  }
}

}  // namespace
