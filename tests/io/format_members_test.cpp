// The named per-format methods against the dispatchers they stand behind:
// each saves the bytes SaveToStream writes for its type and loads the pixels
// LoadFromFile loads with its type, and an override of one is what the
// dispatchers run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "platform/stream.h"

namespace {

using FileLoad = bool (TPictrelIO::*)(const std::string&);
using StreamLoad = bool (TPictrelIO::*)(TStream&);
using FileSave = void (TPictrelIO::*)(const std::string&);
using StreamSave = void (TPictrelIO::*)(TStream&);

// One row of the table: a format's number, its file extension and its four methods as member
// pointers. A null loadFile ends the test after the saves, so loadStream is not looked at for such
// a row.
struct MemberCase {
  const char* name;
  TIOFileType type;
  const char* ext;
  FileLoad loadFile;  // null: the format is written only
  StreamLoad loadStream;
  FileSave saveFile;
  StreamSave saveStream;
};

// TIFF and GIF are not listed because their loads answer a count instead of a bool and do not fit
// the pointer types; they have tests of their own.
const MemberCase kMembers[] = {
    {"jpeg", ioJPEG, "jpg", &TPictrelIO::LoadFromFileJpeg, &TPictrelIO::LoadFromStreamJpeg,
     &TPictrelIO::SaveToFileJpeg, &TPictrelIO::SaveToStreamJpeg},
    {"pcx", ioPCX, "pcx", &TPictrelIO::LoadFromFilePCX, &TPictrelIO::LoadFromStreamPCX,
     &TPictrelIO::SaveToFilePCX, &TPictrelIO::SaveToStreamPCX},
    {"bmp", ioBMP, "bmp", &TPictrelIO::LoadFromFileBMP, &TPictrelIO::LoadFromStreamBMP,
     &TPictrelIO::SaveToFileBMP, &TPictrelIO::SaveToStreamBMP},
    {"ico", ioICO, "ico", &TPictrelIO::LoadFromFileICO, &TPictrelIO::LoadFromStreamICO,
     &TPictrelIO::SaveToFileICO, &TPictrelIO::SaveToStreamICO},
    {"png", ioPNG, "png", &TPictrelIO::LoadFromFilePNG, &TPictrelIO::LoadFromStreamPNG,
     &TPictrelIO::SaveToFilePNG, &TPictrelIO::SaveToStreamPNG},
    {"tga", ioTGA, "tga", &TPictrelIO::LoadFromFileTGA, &TPictrelIO::LoadFromStreamTGA,
     &TPictrelIO::SaveToFileTGA, &TPictrelIO::SaveToStreamTGA},
    {"pnm", ioPXM, "ppm", &TPictrelIO::LoadFromFilePXM, &TPictrelIO::LoadFromStreamPXM,
     &TPictrelIO::SaveToFilePXM, &TPictrelIO::SaveToStreamPXM},
    {"jp2", ioJP2, "jp2", &TPictrelIO::LoadFromFileJP2, &TPictrelIO::LoadFromStreamJP2,
     &TPictrelIO::SaveToFileJP2, &TPictrelIO::SaveToStreamJP2},
    {"j2k", ioJ2K, "j2k", &TPictrelIO::LoadFromFileJ2K, &TPictrelIO::LoadFromStreamJ2K,
     &TPictrelIO::SaveToFileJ2K, &TPictrelIO::SaveToStreamJ2K},
    {"wbmp", ioWBMP, "wbmp", &TPictrelIO::LoadFromFileWBMP, &TPictrelIO::LoadFromStreamWBMP,
     &TPictrelIO::SaveToFileWBMP, &TPictrelIO::SaveToStreamWBMP},
    {"dcx", ioDCX, "dcx", &TPictrelIO::LoadFromFileDCX, &TPictrelIO::LoadFromStreamDCX,
     &TPictrelIO::SaveToFileDCX, &TPictrelIO::SaveToStreamDCX},
    {"psd", ioPSD, "psd", &TPictrelIO::LoadFromFilePSD, &TPictrelIO::LoadFromStreamPSD,
     &TPictrelIO::SaveToFilePSD, &TPictrelIO::SaveToStreamPSD},
    {"dicom", ioDICOM, "dcm", &TPictrelIO::LoadFromFileDICOM, &TPictrelIO::LoadFromStreamDICOM,
     &TPictrelIO::SaveToFileDICOM, &TPictrelIO::SaveToStreamDICOM},
    {"hdp", ioHDP, "wdp", &TPictrelIO::LoadFromFileHDP, &TPictrelIO::LoadFromStreamHDP,
     &TPictrelIO::SaveToFileHDP, &TPictrelIO::SaveToStreamHDP},
    {"ps", ioPS, "ps", nullptr, nullptr, &TPictrelIO::SaveToFilePS, &TPictrelIO::SaveToStreamPS},
    {"pdf", ioPDF, "pdf", nullptr, nullptr, &TPictrelIO::SaveToFilePDF,
     &TPictrelIO::SaveToStreamPDF},
};

// The colours vary along both axes so that swapped, mirrored or shifted pixels show up. One
// component climbs by 10 a row to 150, another by 9 a column to 207, both within a byte, and the
// third drops from 220 to 30 at column 12.
void FillPicture(TKQBitmap& b) {
  b.Allocate(24, 16, kq24RGB);
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < b.Width(); ++x)
      row[x] = TRGB{static_cast<uint8_t>(10 * y), static_cast<uint8_t>(9 * x),
                    static_cast<uint8_t>(x < 12 ? 220 : 30)};
  }
}

// Counts the finish notifications of a component. The handler keeps the recorder's address, so the
// recorder must stay where it is for as long as the component may still finish work.
struct Recorder {
  explicit Recorder(TPictrelIO& io) {
    io.OnFinishWork = [this](TObject*) { ++finishes; };
  }
  int finishes = 0;
};

// Size and format are compared first, so the loops can use the same coordinates in both bitmaps.
// Reading through Pixels works on colours and not on raw rows; alpha is not compared.
bool SamePixels(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) {
      const TRGB p = a.Pixels(x, y), q = b.Pixels(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) return false;
    }
  return true;
}

// Copies the whole stream from its start, wherever its position stands, so no rewind is needed
// after a save.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// StartedLibrary is already a gtest fixture, so only the parameter interface is added;
// testing::TestWithParam would bring in a second testing::Test base.
class FormatMembers : public StartedLibrary, public testing::WithParamInterface<MemberCase> {};

TEST_P(FormatMembers, MatchTheDispatchers) {
  const MemberCase& c = GetParam();
  TPictrelIO io(nullptr);
  FillPicture(*io.KQBitmap());

  // The stream save writes what SaveToStream writes for the type.
  TMemoryStream byMember, byType;
  (io.*c.saveStream)(byMember);
  // The saves return nothing, so the abort flag is what tells whether they worked.
  ASSERT_FALSE(io.Aborting());
  io.SaveToStream(byType, c.type);
  ASSERT_FALSE(io.Aborting());
  if (c.type != ioPDF && c.type != ioPS)  // these stamp the time of writing
    EXPECT_EQ(Bytes(byMember), Bytes(byType));

  TTempDir dir;
  const std::string name = dir.Path(std::string("pic.") + c.ext);
  (io.*c.saveFile)(name);
  ASSERT_FALSE(io.Aborting());
  EXPECT_TRUE(FileExists(name));
  EXPECT_EQ(io.Params().FileName(), name);
  // Saving to a file also records its name and type in the parameters.
  EXPECT_EQ(io.Params().FileType(), c.type);
  if (!c.loadFile) return;

  TPictrelIO byDispatcher(nullptr);
  // The picture loaded by the dispatcher is the reference, not the one that was saved: a lossy
  // format such as JPEG changes pixels, but both ways of loading must change them alike.
  ASSERT_TRUE(byDispatcher.LoadFromFile(name, static_cast<int32_t>(c.type)));
  TPictrelIO fromFile(nullptr);
  ASSERT_TRUE((fromFile.*c.loadFile)(name));
  EXPECT_EQ(fromFile.Params().FileName(), name);
  EXPECT_EQ(fromFile.Params().FileType(), byDispatcher.Params().FileType());
  EXPECT_TRUE(SamePixels(*fromFile.KQBitmap(), *byDispatcher.KQBitmap()));

  // The save left the position behind the written bytes, so the stream must be rewound before it
  // is read.
  byMember.SetPosition(0);
  TPictrelIO fromStream(nullptr);
  ASSERT_TRUE((fromStream.*c.loadStream)(byMember));
  // A stream has no name, so the file name stays empty.
  EXPECT_EQ(fromStream.Params().FileName(), "");
  EXPECT_TRUE(SamePixels(*fromStream.KQBitmap(), *byDispatcher.KQBitmap()));
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, FormatMembers, testing::ValuesIn(kMembers),
                         [](const testing::TestParamInfo<MemberCase>& i) {
                           return std::string(i.param.name);
                         });

// The count loads answer the pages or frames, -1 for a file that is not one.
TEST_F(StartedLibrary, CountLoadsAnswerThePages) {
  TPictrelIO io(nullptr);
  FillPicture(*io.KQBitmap());
  TTempDir dir;
  const std::string tif = dir.Path("pages.tif");
  io.SaveToFileTIFF(tif);
  // Index 1 is just past the single page saved so far, so the insert makes a second page and
  // answers the new total of 2.
  io.Params().SetTIFF_ImageIndex(1);
  EXPECT_EQ(io.InsertToFileTIFF(tif), 2);

  TPictrelIO back(nullptr);
  EXPECT_EQ(back.LoadFromFileTIFF(tif), 2);
  EXPECT_TRUE(SamePixels(*back.KQBitmap(), *io.KQBitmap()));
  TKQWideFileStream stream(tif, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(back.LoadFromStreamTIFF(stream), 2);

  // The data begins like a little-endian TIFF but stops after six bytes, short of the eight-byte
  // header, so the load must fail although the signature fits.
  WriteFileBytes(dir.Path("bad.tif"), {'I', 'I', 42, 0, 1, 2});
  EXPECT_EQ(back.LoadFromFileTIFF(dir.Path("bad.tif")), -1);
  EXPECT_TRUE(back.Aborting());
}

// The bitmap's constructors read as Read does: from a file (parameters
// coming back) and from a buffer by number or by content.
TEST_F(StartedLibrary, BitmapConstructorsReadFilesAndBuffers) {
  TPictrelIO io(nullptr);
  FillPicture(*io.KQBitmap());
  TTempDir dir;
  const std::string name = dir.Path("c.png");
  io.SaveToFilePNG(name);
  ASSERT_FALSE(io.Aborting());
  TIOParamsVals params(nullptr);
  TKQBitmap fromFile(name, &params);
  EXPECT_TRUE(SamePixels(fromFile, *io.KQBitmap()));
  EXPECT_EQ(params.FileType(), ioPNG);
  EXPECT_EQ(params.Width(), 24);
  const std::vector<uint8_t> bytes = ReadFileBytes(name);
  // The same bytes are read twice, once with the format named and once with 0, which leaves it to
  // be found from the content.
  for (int32_t format : {static_cast<int32_t>(ioPNG), 0}) {
    TKQBitmap fromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), format);
    EXPECT_TRUE(SamePixels(fromBuffer, *io.KQBitmap())) << format;
  }
  EXPECT_THROW(TKQBitmap(dir.Path("none.png"), nullptr), EFOpenError);
}

// A file that cannot be opened or created raises the file's error after one
// finish notification; the formats that set the flag before opening the
// file leave it set, the others leave it as it was.
TEST_F(StartedLibrary, UnopenableFilesRaiseAfterTheFinish) {
  TTempDir dir;
  struct Case {
    const char* name;
    bool flagSet;
  } cases[] = {{"none.jpg", true},  {"none.png", true},  {"none.bmp", false},
               {"none.tif", false}, {"none.gif", false}, {"none.pcx", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPictrelIO io(nullptr);
    Recorder rec(io);
    EXPECT_THROW(io.LoadFromFile(dir.Path(c.name), -1), EFOpenError);
    // The error leaves through an exception, yet the finish handler must have run exactly once by
    // then.
    EXPECT_EQ(rec.finishes, 1);
    EXPECT_EQ(io.Aborting(), c.flagSet);
  }
  TPictrelIO io(nullptr);
  Recorder rec(io);
  FillPicture(*io.KQBitmap());
  // The folders in the path do not exist, so the file cannot be created.
  EXPECT_THROW(io.SaveToFile(dir.Path("no/such/folder/a.png"), -1), EFCreateError);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(rec.finishes, 1);
  // On a thread of the component the error only sets the flag.
  TKQBitmap target;
  TPictrelIO async(nullptr);
  async.SetAttachedKQBitmap(&target);
  async.SetAsyncMode(true);
  // The call answers true although the file is missing, because the failure comes up on the
  // thread. The flag is therefore read after WaitThreads.
  EXPECT_TRUE(async.LoadFromFile(dir.Path("none.jpg"), -1));
  async.WaitThreads(false);
  EXPECT_TRUE(async.Aborting());
}

// Raw pixels go out as they lie and come back into a bitmap of the same
// size and format; an empty name does nothing.
TEST_F(StartedLibrary, RawPixelMembers) {
  TPictrelIO io(nullptr);
  FillPicture(*io.KQBitmap());
  TMemoryStream raw, byType;
  io.SaveToStreamBMPRAW(raw);
  io.SaveToStream(byType, ioBMPRAW);
  ASSERT_FALSE(io.Aborting());
  // The stream holds pixels and no header: 24 * 16 * 3 = 1152 bytes.
  EXPECT_EQ(raw.Size(), 24 * 16 * 3);
  EXPECT_EQ(Bytes(raw), Bytes(byType));
  // Raw data tells neither size nor format, so the receiving bitmap has to be allocated to match
  // before the load.
  TKQBitmap into(24, 16, kq24RGB);
  TPictrelIO back(nullptr);
  back.SetAttachedKQBitmap(&into);
  raw.SetPosition(0);
  ASSERT_TRUE(back.LoadFromStreamBMPRAW(raw));
  EXPECT_TRUE(SamePixels(into, *io.KQBitmap()));
  EXPECT_FALSE(back.LoadFromFileBMPRAW(""));
  EXPECT_TRUE(SamePixels(into, *io.KQBitmap()));
}

// The desktop's thumbnail through a thumbnailer made for the test: the
// picture's at the "normal" size with its type, else a failure.
TEST_F(StartedLibrary, ThumbnailFromTheDesktop) {
  KQ_REQUIRE_PEERS("convert");
  TTempDir dir;
  const std::string data = dir.Path("data");
  std::filesystem::create_directories(data + "/thumbnailers");
  // The cache and data folders are redirected into the temporary folder, which keeps the user's
  // own thumbnails and thumbnailers out of the test. The test's data folder comes before
  // /usr/share, which stays in the list.
  kqtest::TScopedEnv cache("XDG_CACHE_HOME", dir.Path("cache"));
  kqtest::TScopedEnv home("XDG_DATA_HOME", dir.Path("home"));
  kqtest::TScopedEnv dirs("XDG_DATA_DIRS", data + ":/usr/share");
  // The temporary stream closes at the end of this statement, so the entry is complete on disk
  // before the load looks for it. In Exec, %i is the input, %o the output and %s the size.
  std::ofstream(data + "/thumbnailers/a-test.thumbnailer")
      << "[Thumbnailer Entry]\nExec=convert %i -resize %sx%s %o\nMimeType=image/png;\n";
  const std::string picture = dir.Path("picture.png");
  ASSERT_TRUE(RunTool("convert -size 300x200 xc:green " + picture));

  TPictrelIO io(nullptr);
  Recorder rec(io);
  ASSERT_TRUE(io.LoadThumbnailFromExplorer(picture, 100, 100));
  // The request was for 100, but the "normal" size is 128: the 300 x 200 picture is scaled until
  // its longer side fits.
  EXPECT_EQ(io.KQBitmap()->Width(), 128);
  EXPECT_EQ(io.Params().FileType(), ioPNG);
  EXPECT_EQ(io.Params().FileName(), picture);
  EXPECT_EQ(rec.finishes, 1);

  std::ofstream(dir.Path("words.txt")) << "words\n";
  // Two failures: a text file, which the test's thumbnailer does not take, and an empty name.
  for (const std::string& name : {dir.Path("words.txt"), std::string()}) {
    EXPECT_FALSE(io.LoadThumbnailFromExplorer(name, 100, 100)) << name;
    EXPECT_TRUE(io.Aborting());
  }
  // One finish from the success and one from each of the two failures.
  EXPECT_EQ(rec.finishes, 3);
}

// An application's own JPEG and PNG handling, reached through the ordinary
// calls by extension, by number and by content.
class TCountingIO : public TPictrelIO {
 public:
  TCountingIO() : TPictrelIO(nullptr) {}
  bool LoadFromFileJpeg(const std::string& FileName) override {
    ++jpegFileLoads;
    // The qualified call runs the base version; an unqualified one would come back to this
    // override without end.
    return TPictrelIO::LoadFromFileJpeg(FileName);
  }
  bool LoadFromStreamJpeg(TStream& Stream) override {
    ++jpegStreamLoads;
    return TPictrelIO::LoadFromStreamJpeg(Stream);
  }
  void SaveToFilePNG(const std::string& FileName) override {
    ++pngFileSaves;
    TPictrelIO::SaveToFilePNG(FileName);
  }
  void SaveToStreamPNG(TStream& Stream) override {
    ++pngStreamSaves;
    TPictrelIO::SaveToStreamPNG(Stream);
  }
  int jpegFileLoads = 0, jpegStreamLoads = 0, pngFileSaves = 0, pngStreamSaves = 0;
};

TEST_F(StartedLibrary, OverridesAreReachedThroughTheDispatchers) {
  TCountingIO io;
  FillPicture(*io.KQBitmap());
  TTempDir dir;
  // The upper-case extension checks that the type is found regardless of case.
  const std::string jpg = dir.Path("a.JPG");
  io.SaveToFile(jpg, -1);
  io.SaveToFile(dir.Path("a.png"), -1);
  // A type given by number wins over the extension, so this .bin file counts as the second PNG
  // save.
  io.SaveToFile(dir.Path("b.bin"), ioPNG);
  EXPECT_EQ(io.pngFileSaves, 2);
  TMemoryStream png;
  io.SaveToStream(png, ioPNG);
  // Still one after two file saves: saving to a file does not pass through the overridden stream
  // method.
  EXPECT_EQ(io.pngStreamSaves, 1);

  EXPECT_TRUE(io.LoadFromFile(jpg, -1));
  EXPECT_TRUE(io.LoadFromFile(jpg, ioJPEG));
  EXPECT_TRUE(io.LoadFromFileFormat(jpg, ioJPEG));
  EXPECT_TRUE(io.LoadFromFileAuto(jpg));
  // One for each route: by extension, by number, by LoadFromFileFormat and by content.
  EXPECT_EQ(io.jpegFileLoads, 4);

  const std::vector<uint8_t> bytes = ReadFileBytes(jpg);
  io.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
  io.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), ioJPEG);
  EXPECT_FALSE(io.Aborting());
  // Buffers are loaded through the stream method, by content and by number. The four file loads
  // above added nothing to this count.
  EXPECT_EQ(io.jpegStreamLoads, 2);
}

}  // namespace
