#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "platform/imaging_component.h"
#include "platform/stream.h"

namespace {

// Counts the finish notifications and remembers the progress reported.
struct Recorder {
  explicit Recorder(TPictrelIO& io) {
    io.OnFinishWork = [this](TObject*) { ++finishes; };
    io.OnProgress = [this](TObject*, int per) { progress.push_back(per); };
  }
  int finishes = 0;
  std::vector<int> progress;
};

struct FailureCase {
  const char* name;
  // Prepares the folder and runs the operation; answers the Boolean result
  // (saves answer false).
  std::function<bool(TPictrelIO&, const TTempDir&)> run;
  bool abortingAfter;
  int finishes;
  // A file that must not exist afterwards, or must keep its bytes.
  const char* untouchedFile;
  bool fileExistedBefore;
  // A file that cannot be opened or created raises its error after the
  // finish notification.
  bool raises = false;
};

const std::vector<uint8_t> kKeep = {'k', 'e', 'e', 'p'};

// A save the user cancels from its progress event once the writer has begun.
std::function<bool(TPictrelIO&, const TTempDir&)> CancelledSave(std::string Name) {
  return [Name](TPictrelIO& io, const TTempDir& d) {
    WriteFileBytes(d.Path(Name), kKeep);
    io.OnProgress = [&io](TObject*, int) { io.SetAborting(true); };
    io.SaveToFile(d.Path(Name), -1);
    return false;
  };
}

const FailureCase kFailures[] = {
    {"load_unknown_extension",
     [](TPictrelIO& io, const TTempDir& d) {
       WriteFileBytes(d.Path("a.xyz"), MakeTestImage(2, 2, 1));
       return io.LoadFromFile(d.Path("a.xyz"), -1);
     },
     true, 1, nullptr, false},
    {"load_unknown_extension_by_content_of_nothing",
     [](TPictrelIO& io, const TTempDir& d) {
       WriteFileBytes(d.Path("a.xyz"), {'n', 'o', 'p', 'e'});
       return io.LoadFromFile(d.Path("a.xyz"), -9);
     },
     true, 1, nullptr, false},
    {"load_missing_file_external_format",
     [](TPictrelIO& io, const TTempDir& d) { return io.LoadFromFile(d.Path("none.kqt"), -1); },
     true, 1, nullptr, false, true},
    // BMP opens its file before it touches the flag.
    {"load_missing_file_builtin_format",
     [](TPictrelIO& io, const TTempDir& d) { return io.LoadFromFile(d.Path("none.bmp"), -1); },
     false, 1, nullptr, false, true},
    {"load_unreadable_data",
     [](TPictrelIO& io, const TTempDir& d) {
       WriteFileBytes(d.Path("bad.kqt"), {'K', 'Q', 'X', '1', 0, 0, 0, 0});
       return io.LoadFromFile(d.Path("bad.kqt"), -1);
     },
     true, 1, nullptr, false},
    {"load_truncated_data",
     [](TPictrelIO& io, const TTempDir& d) {
       auto b = MakeTestImage(10, 10, 1);
       b.resize(b.size() / 2);
       WriteFileBytes(d.Path("cut.kqt"), b);
       return io.LoadFromFile(d.Path("cut.kqt"), kTestFileType);
     },
     true, 1, nullptr, false},
    {"load_unreadable_builtin_format",
     [](TPictrelIO& io, const TTempDir& d) {
       WriteFileBytes(d.Path("bad.bmp"), {'x', 'y'});
       return io.LoadFromFile(d.Path("bad.bmp"), -1);
     },
     true, 1, nullptr, false},
    {"load_empty_file_by_content",
     [](TPictrelIO& io, const TTempDir& d) {
       WriteFileBytes(d.Path("empty.png"), {});
       return io.LoadFromFile(d.Path("empty.png"), -9);
     },
     true, 1, nullptr, false},
    {"load_folder_named_like_an_image",
     [](TPictrelIO& io, const TTempDir& d) {
       std::filesystem::create_directory(d.Path("dir.png"));
       return io.LoadFromFileAuto(d.Path("dir.png"));
     },
     true, 1, nullptr, false, true},
    {"save_onto_a_folder",
     [](TPictrelIO& io, const TTempDir& d) {
       std::filesystem::create_directory(d.Path("dir.bmp"));
       io.SaveToFile(d.Path("dir.bmp"), -1);
       return !std::filesystem::is_directory(d.Path("dir.bmp"));
     },
     true, 1, nullptr, false, true},
    {"load_row_without_reader",
     [](TPictrelIO& io, const TTempDir& d) {
       WriteFileBytes(d.Path("a.eps"), {'%', '!'});
       return io.LoadFromFile(d.Path("a.eps"), -1);
     },
     true, 1, nullptr, false},
    {"load_empty_name", [](TPictrelIO& io, const TTempDir&) { return io.LoadFromFile("", -1); },
     true, 1, nullptr, false},
    {"load_undetectable_stream",
     [](TPictrelIO& io, const TTempDir&) {
       const uint8_t junk[] = {'j', 'u', 'n', 'k'};
       TKQMemStream s(junk, 4);
       return io.LoadFromStream(s);
     },
     true, 0, nullptr, false},
    {"load_no_buffer",
     [](TPictrelIO& io, const TTempDir&) {
       io.LoadFromBuffer(nullptr, 0, 0);
       return false;
     },
     true, 0, nullptr, false},
    {"save_unknown_extension",
     [](TPictrelIO& io, const TTempDir& d) {
       io.SaveToFile(d.Path("out.xyz"), -1);
       return false;
     },
     true, 0, "out.xyz", false},
    {"save_placeholder_writer_keeps_existing_file",
     [](TPictrelIO& io, const TTempDir& d) {
       WriteFileBytes(d.Path("out.kqv"), kKeep);
       io.SaveToFile(d.Path("out.kqv"), -1);
       return false;
     },
     true, 0, "out.kqv", true},
    {"save_without_imaging_component_keeps_existing_file",
     [](TPictrelIO& io, const TTempDir& d) {
       WriteFileBytes(d.Path("out.wdp"), kKeep);
       KQSetImagingComponentMissing(true);
       io.SaveToFile(d.Path("out.wdp"), -1);
       KQSetImagingComponentMissing(false);
       return false;
     },
     true, 1, "out.wdp", true},
    {"save_cancelled_bmp_keeps_existing_file", CancelledSave("out.bmp"), true, 1, "out.bmp", true},
    {"save_cancelled_png_keeps_existing_file", CancelledSave("out.png"), true, 1, "out.png", true},
    {"save_cancelled_jpeg_keeps_existing_file", CancelledSave("out.jpg"), true, 1, "out.jpg", true},
    {"save_cancelled_registry_writer_keeps_existing_file", CancelledSave("out.kqt"), true, 1,
     "out.kqt", true},
    {"save_row_without_writer",
     [](TPictrelIO& io, const TTempDir& d) {
       io.SaveToFile(d.Path("out.cur"), -1);
       return false;
     },
     true, 0, "out.cur", false},
    {"save_empty_name",
     [](TPictrelIO& io, const TTempDir&) {
       io.SaveToFile("", -1);
       return false;
     },
     false, 0, nullptr, false},
    {"save_into_missing_folder",
     [](TPictrelIO& io, const TTempDir& d) {
       io.SaveToFile(d.Path("no/such/dir/out.kqt"), -1);
       return false;
     },
     true, 1, nullptr, false, true},
    {"save_stream_without_writer",
     [](TPictrelIO& io, const TTempDir&) {
       TMemoryStream s;
       io.SaveToStream(s, ioCUR);
       return s.Size() != 0;
     },
     true, 0, nullptr, false},
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadSaveFailures : public StartedLibrary, public testing::WithParamInterface<FailureCase> {};

TEST_P(LoadSaveFailures, FailCleanly) {
  const FailureCase& c = GetParam();
  TTempDir dir;
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(3, 2, kq24RGB);
  Recorder rec(io);
  if (c.raises)
    EXPECT_THROW(c.run(io, dir), EStreamError);
  else
    EXPECT_FALSE(c.run(io, dir));
  EXPECT_EQ(io.Aborting(), c.abortingAfter);
  EXPECT_EQ(rec.finishes, c.finishes);
  if (c.untouchedFile) {
    if (c.fileExistedBefore) {
      EXPECT_EQ(ReadFileBytes(dir.Path(c.untouchedFile)), kKeep);
      // Nor is a partly written file left beside it.
      EXPECT_EQ(kqtest::FolderEntries(dir.Dir()), std::vector<std::string>{c.untouchedFile});
    } else
      EXPECT_FALSE(FileExists(dir.Path(c.untouchedFile)));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoadSaveFailures, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

using Dispatch = StartedLibrary;

TEST_F(Dispatch, StreamSaveWithoutBitmapIsAFailure) {
  // A viewer that goes away takes the bitmap with it.
  auto view = std::make_unique<TFakeView>();
  TPictrelIO io(nullptr);
  io.SetAttachedPictrel(view.get());
  view.reset();
  ASSERT_EQ(io.KQBitmap(), nullptr);
  Recorder rec(io);
  for (const TIOFileType type : {ioBMP, ioPNG, ioJPEG, kTestFileType}) {
    SCOPED_TRACE(type);
    TMemoryStream s;
    io.SetAborting(false);
    rec.finishes = 0;
    io.SaveToStream(s, type);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(rec.finishes, 1);
    EXPECT_EQ(s.Size(), 0);
  }
}

TEST_F(Dispatch, RegistryFormatRoundTripsThroughFileStreamAndBuffer) {
  TTempDir dir;
  TPictrelIO io(nullptr);
  Recorder rec(io);
  const std::string name = dir.Path("pic.kqt");
  const auto original = MakeTestImage(4, 3, 9);
  WriteFileBytes(name, original);

  ASSERT_TRUE(io.LoadFromFile(name, -1));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_EQ(rec.progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(rec.progress.begin(), rec.progress.end()));
  EXPECT_EQ(io.KQBitmap()->Width(), 4);
  EXPECT_EQ(io.Params().FileType(), kTestFileType);
  EXPECT_EQ(io.Params().FileName(), name);
  EXPECT_EQ(io.Params().Width(), 4);

  // Saving by the registry row of the extension writes the same bytes.
  const std::string copy = dir.Path("copy.kqt");
  io.SaveToFile(copy, -1);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(rec.finishes, 2);
  EXPECT_EQ(ReadFileBytes(copy), original);
  EXPECT_EQ(io.Params().FileName(), copy);

  // Stream save writes at the position; stream load finds the format by content.
  TMemoryStream s;
  s.WriteBuffer("pre", 3);
  io.SaveToStream(s, kTestFileType);
  EXPECT_EQ(s.Size(), 3 + static_cast<int64_t>(original.size()));
  s.SetPosition(3);
  TPictrelIO other(nullptr);
  ASSERT_TRUE(other.LoadFromStream(s));
  EXPECT_EQ(other.Params().FileName(), "");
  EXPECT_EQ(other.KQBitmap()->GetPixelRGB24(3, 2), io.KQBitmap()->GetPixelRGB24(3, 2));

  TPictrelIO fromBuffer(nullptr);
  fromBuffer.LoadFromBuffer(original.data(), static_cast<int32_t>(original.size()), kTestFileType);
  EXPECT_FALSE(fromBuffer.Aborting());
  EXPECT_EQ(fromBuffer.KQBitmap()->Height(), 3);
}

TEST_F(Dispatch, FormatNumberBypassesTheExtensionAndContentRetries) {
  TTempDir dir;
  const std::string misnamed = dir.Path("pic.png");
  WriteFileBytes(misnamed, MakeTestImage(2, 2, 3));
  TPictrelIO io(nullptr);
  EXPECT_TRUE(io.LoadFromFile(misnamed, kTestFileType));
  EXPECT_FALSE(io.LoadFromFile(misnamed, -1));
  // -9: the PNG load fails, the content names another format, which loads.
  EXPECT_TRUE(io.LoadFromFile(misnamed, -9));
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType(), kTestFileType);
  EXPECT_TRUE(io.LoadFromFileAuto(misnamed));
  // A format number without a row loads by the extension.
  const std::string named = dir.Path("pic.kqt");
  WriteFileBytes(named, MakeTestImage(2, 2, 3));
  EXPECT_TRUE(io.LoadFromFileFormat(named, ioAVI));
  EXPECT_FALSE(io.LoadFromFileFormat(named, 0));
}

TEST_F(Dispatch, RegistrySaveConvertsToRGB24) {
  TTempDir dir;
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(2, 2, kq32RGB);
  io.KQBitmap()->SetPixelRGB32(1, 1, 0x00102030);
  io.SaveToFile(dir.Path("c.kqt"), kTestFileType);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.KQBitmap()->PixelFormat(), kq24RGB);
  EXPECT_EQ(io.KQBitmap()->GetPixelRGB24(1, 1), (TRGB{0x30, 0x20, 0x10}));
  EXPECT_EQ(ReadFileBytes(dir.Path("c.kqt")).size(), 12u + 12u);
}

TEST_F(Dispatch, ParametersOnly) {
  TTempDir dir;
  const std::string name = dir.Path("p.kqt");
  WriteFileBytes(name, MakeTestImage(7, 5, 0));
  TPictrelIO io(nullptr);
  Recorder rec(io);
  io.ParamsFromFile(name);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().Width(), 7);
  EXPECT_EQ(io.Params().FileType(), kTestFileType);
  EXPECT_EQ(io.KQBitmap()->Width(), 0);
  EXPECT_EQ(rec.finishes, 1);
  io.ParamsFromFile(dir.Path("missing.kqt"));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.Params().FileType(), 0);
}

// The per-format pattern, driven with a small codec of the test.
class PatternIO : public TPictrelIO {
 public:
  PatternIO() : TPictrelIO(nullptr) {}
  using TPictrelIO::LoadFileWith;
  using TPictrelIO::LoadStreamWith;
  using TPictrelIO::SaveStreamWith;
  using TPictrelIO::TKQLoadOptions;
};

void ReadRows(TStream& s, TKQBitmap& b, TIOParamsVals& p, TProgressRec& progress) {
  int32_t wh[2];
  s.ReadBuffer(wh, 8);
  if (wh[0] <= 0 || wh[1] <= 0 || wh[0] > 64 || wh[1] > 64) {
    *progress.Aborting = true;
    return;
  }
  b.Allocate(wh[0], wh[1], kq8g);
  for (int32_t y = 0; y < wh[1]; ++y) s.ReadBuffer(b.GetScanline(y), wh[0]);
  p.SetDpiX(1);  // below 2: the pattern replaces it with the default
}

void WriteRows(TStream& s, TKQBitmap& b, TIOParamsVals&, TProgressRec&) {
  const int32_t wh[2] = {b.Width(), b.Height()};
  s.WriteBuffer(wh, 8);
  for (int32_t y = 0; y < wh[1]; ++y) s.WriteBuffer(b.GetScanline(y), wh[0]);
}

TEST_F(Dispatch, StreamHeaderPatternRoundTrip) {
  PatternIO io;
  Recorder rec(io);
  io.SetStreamHeaders(true);
  io.KQBitmap()->Allocate(3, 2, kq8g);
  io.KQBitmap()->Fill(77);
  TMemoryStream s;
  io.SaveStreamWith(s, ioTIFF, {.HeaderTag = "TIFF"}, WriteRows);
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_EQ(s.Size(), 12 + 8 + 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 4), "TIFF");
  s.WriteBuffer("tail", 4);

  PatternIO reader;
  Recorder readRec(reader);
  reader.SetStreamHeaders(true);
  s.SetPosition(0);
  PatternIO::TKQLoadOptions opts;
  opts.FileType = ioTIFF;
  opts.HeaderTag = "TIFF";
  ASSERT_TRUE(reader.LoadStreamWith(s, opts, ReadRows));
  EXPECT_EQ(s.Position(), 26);  // just after the block
  EXPECT_EQ(reader.KQBitmap()->GetPixelByte(2, 1), 77);
  EXPECT_EQ(reader.Params().DpiX(), 300);
  EXPECT_EQ(reader.Params().FileType(), ioTIFF);
  EXPECT_EQ(readRec.finishes, 1);

  // The wrong tag fails before the codec runs.
  s.SetPosition(0);
  opts.HeaderTag = "PCX2";
  EXPECT_FALSE(reader.LoadStreamWith(s, opts, ReadRows));
  EXPECT_TRUE(reader.Aborting());
  EXPECT_EQ(readRec.finishes, 2);
}

TEST_F(Dispatch, PatternTurnsCodecFailuresIntoTheFlag) {
  PatternIO io;
  Recorder rec(io);
  PatternIO::TKQLoadOptions opts;
  opts.FileType = ioBMP;
  const uint8_t shortData[] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  TKQMemStream s(shortData, sizeof shortData);
  // The rows run past the end: the stream's read error stays inside.
  EXPECT_FALSE(io.LoadStreamWith(s, opts, ReadRows));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(rec.finishes, 1);

  // A file that cannot be opened raises after the finish step, the flag
  // set before opening.
  TTempDir dir;
  EXPECT_THROW(io.LoadFileWith(dir.Path("missing"), opts, ReadRows), EFOpenError);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(rec.finishes, 2);

  // Misuse raised by a writer reaches the caller after the finish step.
  io.KQBitmap()->Allocate(1, 1, kq24RGB);
  TMemoryStream out;
  EXPECT_THROW(io.SaveStreamWith(out, ioDICOM, {},
                                 [](TStream&, TKQBitmap&, TIOParamsVals&, TProgressRec&) {
                                   throw EKQException("DICOM saving: unsupported pixel format");
                                 }),
               EKQException);
  EXPECT_EQ(rec.finishes, 3);
}

}  // namespace
