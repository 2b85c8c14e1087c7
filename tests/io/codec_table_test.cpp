// The codec table: a format added through one codec row and its registry
// row alone is loaded and saved by the component by name, by number, by
// stream and by content; the built-in rows keep their places in detection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/codec_rows.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "library/library_startup.h"

namespace {

// "KQZ1", 16-bit width and height, then the rows top-down as blue, green, red.
constexpr TIOFileType kTableType = 9100;

bool TryKqz(TStream& Stream, int32_t) {
  try {
    const int64_t p = Stream.Position();
    char h[4] = {};
    const bool got = Stream.Read(h, 4) == 4;
    Stream.Seek(p, soBeginning);
    return got && std::memcmp(h, "KQZ1", 4) == 0;
  } catch (...) {
    return false;
  }
}

void ReadKqz(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
             bool Preview) {
  uint8_t h[8];
  const int64_t left = Stream.Size() - Stream.Position();
  if (Stream.Read(h, 8) != 8 || std::memcmp(h, "KQZ1", 4) != 0) {
    *Progress.Aborting = true;
    return;
  }
  const int32_t w = h[4] | (h[5] << 8), ht = h[6] | (h[7] << 8);
  if (w == 0 || ht == 0 || int64_t{w} * ht * 3 > left - 8) {
    *Progress.Aborting = true;
    return;
  }
  Params.SetWidth(w);
  Params.SetHeight(ht);
  Params.SetDpiX(1);  // below 2: the load pattern puts the default in
  if (Preview) return;
  Bitmap->Allocate(w, ht, kq24RGB);
  for (int32_t y = 0; y < ht; ++y) Stream.ReadBuffer(Bitmap->GetScanline(y), int64_t{w} * 3);
}

void WriteKqz(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals&, TProgressRec& Progress) {
  if (Bitmap->PixelFormat() != kq24RGB) {
    *Progress.Aborting = true;
    return;
  }
  const int32_t w = Bitmap->Width(), ht = Bitmap->Height();
  const uint8_t h[8] = {'K',
                        'Q',
                        'Z',
                        '1',
                        static_cast<uint8_t>(w),
                        static_cast<uint8_t>(w >> 8),
                        static_cast<uint8_t>(ht),
                        static_cast<uint8_t>(ht >> 8)};
  Stream.WriteBuffer(h, 8);
  for (int32_t y = 0; y < ht; ++y) Stream.WriteBuffer(Bitmap->GetScanline(y), int64_t{w} * 3);
}

struct Recorder {
  explicit Recorder(TPictrelIO& io) {
    io.OnFinishWork = [this](TObject*) { ++finishes; };
  }
  int finishes = 0;
};

// The made-up format is one codec row and one registry row, nothing else.
class CodecTable : public StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    KQAddCodec({.FileType = kTableType,
                .Probe = TryKqz,
                .Read = ReadKqz,
                .ReadParams = ReadKqz,
                .Write = WriteKqz,
                .Load = {.HeaderTag = "KQZH"},
                .Save = {.To24RGB = true, .HeaderTag = "KQZH"}});
    AddFileFormat(new TKQFileFormatInfo(kTableType, "Table Bitmap", "KQZ", "", true, {},
                                        KQInternalReadStub, KQInternalWriteStub,
                                        KQInternalTryStub));
  }
};

// A grey ramp in 8 bits: the save converts it to 24 bits first.
void FillGrey(TKQBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, kq8g);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixelByte(x, y, static_cast<uint8_t>(10 * x + 40 * y));
}

void ExpectGrey(TPictrelIO& io, int32_t w, int32_t h) {
  TKQBitmap& b = *io.KQBitmap();
  ASSERT_EQ(b.Width(), w);
  ASSERT_EQ(b.Height(), h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = static_cast<uint8_t>(10 * x + 40 * y);
      const TRGB p = b.Pixels(x, y);
      EXPECT_TRUE(p.r == v && p.g == v && p.b == v) << x << "," << y;
    }
  EXPECT_EQ(io.Params().FileType(), kTableType);
  EXPECT_EQ(io.Params().DpiX(), 300);
}

TEST_F(CodecTable, MadeUpFormatByNameNumberStreamAndContent) {
  TTempDir dir;
  TPictrelIO io(nullptr);
  Recorder rec(io);
  FillGrey(*io.KQBitmap(), 5, 3);

  // By name: the extension is only in the registry row.
  const std::string byName = dir.Path("picture.KQZ");
  io.SaveToFile(byName, -1);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_EQ(io.KQBitmap()->PixelFormat(), kq24RGB);  // the conversion stays
  EXPECT_EQ(ReadFileBytes(byName).size(), 8u + 5 * 3 * 3);

  TPictrelIO back(nullptr);
  Recorder backRec(back);
  ASSERT_TRUE(back.LoadFromFile(byName, -1));
  ExpectGrey(back, 5, 3);
  EXPECT_EQ(back.Params().FileName(), byName);
  EXPECT_EQ(backRec.finishes, 1);

  // By number, under a name no row knows.
  const std::string byNumber = dir.Path("picture.data");
  io.SaveToFile(byNumber, kTableType);
  ASSERT_FALSE(io.Aborting());
  TPictrelIO numbered(nullptr);
  ASSERT_TRUE(numbered.LoadFromFileFormat(byNumber, kTableType));
  ExpectGrey(numbered, 5, 3);

  // By content: detection finds the row's probe.
  EXPECT_EQ(DetectFileTypeFromFile(byNumber, false), kTableType);
  TPictrelIO detected(nullptr);
  ASSERT_TRUE(detected.LoadFromFileAuto(byNumber));
  ExpectGrey(detected, 5, 3);
  TPictrelIO retried(nullptr);
  ASSERT_TRUE(retried.LoadFromFile(byNumber, -9));
  ExpectGrey(retried, 5, 3);

  // By stream, from a position after other data.
  TMemoryStream s;
  s.WriteBuffer("prefix", 6);
  io.SaveToStream(s, kTableType);
  ASSERT_FALSE(io.Aborting());
  for (bool byContent : {false, true}) {
    SCOPED_TRACE(byContent);
    s.SetPosition(6);
    TPictrelIO fromStream(nullptr);
    Recorder streamRec(fromStream);
    ASSERT_TRUE(byContent ? fromStream.LoadFromStream(s)
                          : fromStream.LoadFromStreamFormat(s, kTableType));
    ExpectGrey(fromStream, 5, 3);
    EXPECT_EQ(fromStream.Params().FileName(), "");
    EXPECT_EQ(streamRec.finishes, 1);
  }

  // Parameters only: the size, and the bitmap left alone.
  TPictrelIO params(nullptr);
  params.ParamsFromFile(byName);
  EXPECT_FALSE(params.Aborting());
  EXPECT_EQ(params.Params().FileType(), kTableType);
  EXPECT_EQ(params.Params().Width(), 5);
  EXPECT_EQ(params.Params().Height(), 3);
  EXPECT_EQ(params.KQBitmap()->Width(), 0);
}

TEST_F(CodecTable, RowOptionsAndFailures) {
  TPictrelIO io(nullptr);
  FillGrey(*io.KQBitmap(), 2, 2);

  // The row's stream header tag: written and expected with StreamHeaders.
  io.SetStreamHeaders(true);
  TMemoryStream s;
  io.SaveToStream(s, kTableType);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 4), "KQZH");
  s.SetPosition(s.Size());
  s.WriteBuffer("tail", 4);
  TPictrelIO headed(nullptr);
  headed.SetStreamHeaders(true);
  s.SetPosition(0);
  ASSERT_TRUE(headed.LoadFromStreamFormat(s, kTableType));
  ExpectGrey(headed, 2, 2);
  EXPECT_EQ(s.Position(), s.Size() - 4);  // just after the block
  // Without StreamHeaders the header is not the image.
  TPictrelIO plain(nullptr);
  s.SetPosition(0);
  EXPECT_FALSE(plain.LoadFromStreamFormat(s, kTableType));
  EXPECT_TRUE(plain.Aborting());

  // A truncated image: the flag and one finish notification.
  io.SetStreamHeaders(false);
  TMemoryStream full;
  io.SaveToStream(full, kTableType);
  TKQMemStream cut(full.Memory(), full.Size() - 1);
  TPictrelIO broken(nullptr);
  Recorder rec(broken);
  EXPECT_FALSE(broken.LoadFromStreamFormat(cut, kTableType));
  EXPECT_TRUE(broken.Aborting());
  EXPECT_EQ(rec.finishes, 1);

  // Once the row is gone the format is refused again, before a file exists.
  KQRemoveCodec(kTableType);
  TTempDir dir;
  const std::string name = dir.Path("gone.kqz");
  io.SaveToFile(name, -1);
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(FileExists(name));
}

// The built-in codecs' probes decide at their formats' places in the
// detection order, with the sizes detection asks for.
TEST_F(CodecTable, BuiltinProbesKeepTheirPlaces) {
  auto bytes = [](std::initializer_list<int> v, size_t padTo) {
    std::vector<uint8_t> b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    b.resize(std::max(b.size(), padTo), 0);
    return b;
  };
  std::vector<uint8_t> bmpWithDicm = bytes({'B', 'M'}, 132);
  std::memcpy(&bmpWithDicm[128], "DICM", 4);
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  std::vector<uint8_t> pngPlusOne = png;
  pngPlusOne.push_back(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    TIOFileType expected;
  } cases[] = {
      {"bm before the dicom preamble", bmpWithDicm, ioBMP},
      {"bm of 14 bytes", bytes({'B', 'M'}, 14), 0},
      {"bm of 15 bytes", bytes({'B', 'M'}, 15), ioBMP},
      {"png signature alone", png, 0},
      {"png signature and one byte", pngPlusOne, ioPNG},
      {"jpeg start after 149 bytes",
       [&] {
         auto b = bytes({}, 149);
         for (int v : {0xFF, 0xD8, 0xFF, 0xE0}) b.push_back(static_cast<uint8_t>(v));
         return b;
       }(),
       ioJPEG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKQMemStream s(c.data.data(), static_cast<int64_t>(c.data.size()));
    EXPECT_EQ(DetectFileTypeFromStream(s), c.expected);
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(CodecTableRegistration, RepeatedRegistrationKeepsOneRowEach) {
  KQRegisterBuiltinCodecs();
  const std::vector<TKQCodec> first = KQCodecs();
  KQRegisterBuiltinCodecs();
  KQLibraryStartup();
  ASSERT_EQ(KQCodecs().size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(KQCodecs()[i].FileType, first[i].FileType);
    EXPECT_EQ(KQCodecs()[i].Read, first[i].Read);
  }
  for (TIOFileType t : {ioBMP, ioPNG, ioJPEG}) EXPECT_NE(KQCodecByType(t), nullptr) << t;
  KQLibraryShutdown();
  EXPECT_TRUE(KQCodecs().empty());
}

// Rows handed over into an empty table are read where they lie, not copied
// at each start; the table takes a copy of its own only when it changes or
// KQCodecs() is asked for its vector, and the rows handed over stay as they
// were.
TEST(CodecTableRegistration, RowsHandedOverAreReadInPlaceUntilTheTableChanges) {
  static const TKQCodec kRows[] = {{.FileType = kTableType, .Probe = TryKqz, .Read = ReadKqz},
                                   {.FileType = kTableType + 1, .Write = WriteKqz}};
  KQClearCodecs();
  KQAddCodecs(kRows);
  EXPECT_EQ(KQCodecRows().data(), kRows);
  EXPECT_EQ(KQCodecByType(kTableType + 1), &kRows[1]);
  KQRemoveCodec(kTableType + 2);  // none of that type: nothing changes
  EXPECT_EQ(KQCodecByType(kTableType), &kRows[0]);
  // Detection's fallback goes through the rows where they lie.
  TMemoryStream s;
  s.WriteBuffer("KQZ1", 4);
  s.SetPosition(0);
  EXPECT_EQ(DetectFileTypeFromStream(s), kTableType);

  const std::vector<TKQCodec>& own = KQCodecs();
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(KQCodecByType(kTableType), &own[0]);
  EXPECT_EQ(KQCodecRows().data(), own.data());
  KQAddCodec({.FileType = kTableType, .Read = nullptr});
  EXPECT_EQ(KQCodecByType(kTableType)->Read, nullptr);
  EXPECT_EQ(kRows[0].Read, ReadKqz);
  KQRemoveCodec(kTableType + 1);
  EXPECT_EQ(KQCodecByType(kTableType + 1), nullptr);

  // Into a table that holds rows, or rows that repeat a type or have none,
  // they are added one by one as KQAddCodec adds them.
  struct Case {
    const char* what;
    std::vector<TKQCodec> before, added;
    std::vector<TIOFileType> types;
  } cases[] = {
      {"into a table holding a row", {kRows[1]}, {kRows[0], kRows[1]}, {kTableType + 1, kTableType}},
      {"a repeated type", {}, {kRows[0], kRows[1], kRows[0]}, {kTableType, kTableType + 1}},
      {"a row of no type", {}, {kRows[0], {.FileType = 0}}, {kTableType}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KQClearCodecs();
    for (const TKQCodec& r : c.before) KQAddCodec(r);
    {
      std::vector<TKQCodec> added = c.added;
      KQAddCodecs(added);
    }  // gone: the table holds copies
    ASSERT_EQ(KQCodecRows().size(), c.types.size());
    for (size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(KQCodecRows()[i].FileType, c.types[i]);
      EXPECT_EQ(KQCodecByType(c.types[i])->Read, c.types[i] == kTableType ? ReadKqz : nullptr);
    }
  }
  KQClearCodecs();
  EXPECT_TRUE(KQCodecRows().empty());
}

}  // namespace
