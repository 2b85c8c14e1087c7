// The built-in BMP, PNG and JPEG codecs behind the component's load and
// save: every writer round-trips through memory and through a file, what
// each format adds to the pattern (alpha, background, stream header), and
// damaged files end in the abort flag with one finish notification.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"

namespace {

struct Recorder {
  explicit Recorder(TPictrelIO& io) {
    io.OnFinishWork = [this](TObject*) { ++finishes; };
  }
  int finishes = 0;
};

// Smooth gradients with one hard edge: exact for the lossless formats,
// close for JPEG.
void FillPicture(TKQBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < w; ++x)
      row[x] = TRGB{static_cast<uint8_t>(40 + 3 * y), static_cast<uint8_t>(20 + 2 * x),
                    static_cast<uint8_t>(x < w / 2 ? 200 : 60)};
  }
}

// Largest channel difference between two bitmaps of the same size.
int MaxDiff(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 1000;
  int worst = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) {
      const TRGB p = a.Pixels(x, y), q = b.Pixels(x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
    }
  return worst;
}

struct FormatCase {
  const char* name;
  TIOFileType type;
  const char* ext;
  int tolerance;  // 0: lossless
};

const FormatCase kFormats[] = {
    {"bmp", ioBMP, "bmp", 0},
    {"png", ioPNG, "png", 0},
    {"jpeg", ioJPEG, "jpg", 32},  // chroma subsampling blurs the hard edge
    {"tiff", ioTIFF, "tif", 0},
};

class BuiltinFormats : public StartedLibrary, public testing::WithParamInterface<FormatCase> {};

TEST_P(BuiltinFormats, RoundTripThroughMemoryAndFile) {
  const FormatCase& c = GetParam();
  TPictrelIO io(nullptr);
  Recorder rec(io);
  FillPicture(*io.KQBitmap(), 29, 17);
  io.Params().SetDpiX(150);
  io.Params().SetDpiY(150);
  if (c.type == ioJPEG) io.Params().SetJPEG_Quality(95);

  // Memory: the stream keeps bytes ahead of the image; the load finds the
  // format by content at the position and by number.
  TMemoryStream s;
  s.WriteBuffer("pre", 3);
  io.SaveToStream(s, c.type);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_GT(s.Size(), 3 + 20);
  for (bool byContent : {true, false}) {
    SCOPED_TRACE(byContent ? "by content" : "by number");
    TPictrelIO back(nullptr);
    Recorder backRec(back);
    s.SetPosition(3);
    ASSERT_TRUE(byContent ? back.LoadFromStream(s) : back.LoadFromStreamFormat(s, c.type));
    EXPECT_FALSE(back.Aborting());
    EXPECT_EQ(backRec.finishes, 1);
    EXPECT_EQ(back.Params().FileType(), c.type);
    EXPECT_EQ(back.Params().FileName(), "");
    EXPECT_LE(MaxDiff(*back.KQBitmap(), *io.KQBitmap()), c.tolerance);
    EXPECT_EQ(back.Params().DpiX(), 150);
  }

  // File: by extension and by number; FileName and FileType follow.
  TTempDir dir;
  const std::string name = dir.Path(std::string("pic.") + c.ext);
  io.SaveToFile(name, -1);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(rec.finishes, 2);
  EXPECT_EQ(io.Params().FileName(), name);
  EXPECT_EQ(io.Params().FileType(), c.type);
  for (int32_t format : {-1, static_cast<int32_t>(c.type)}) {
    TPictrelIO back(nullptr);
    Recorder backRec(back);
    ASSERT_TRUE(back.LoadFromFile(name, format));
    EXPECT_EQ(backRec.finishes, 1);
    EXPECT_EQ(back.Params().FileName(), name);
    EXPECT_EQ(back.Params().FileType(), c.type);
    EXPECT_LE(MaxDiff(*back.KQBitmap(), *io.KQBitmap()), c.tolerance);
  }
  // The peers read our file too.
  if (kqtest::PeersPresent({"convert"})) {
    EXPECT_TRUE(RunTool("convert " + name + " ppm:/dev/null"));
  }
}

// Reading only the parameters gives the size, type and resolution without
// decoding pixels; a file that is not the format leaves FileType 0.
TEST_P(BuiltinFormats, ParamsOnly) {
  const FormatCase& c = GetParam();
  TPictrelIO io(nullptr);
  FillPicture(*io.KQBitmap(), 31, 19);
  io.Params().SetDpiX(300);
  io.Params().SetDpiY(300);
  TTempDir dir;
  const std::string name = dir.Path(std::string("pic.") + c.ext);
  io.SaveToFile(name, -1);
  ASSERT_FALSE(io.Aborting());

  for (bool fromStream : {false, true}) {
    SCOPED_TRACE(fromStream ? "stream" : "file");
    TPictrelIO probe(nullptr);
    Recorder rec(probe);
    if (fromStream) {
      const std::vector<uint8_t> bytes = ReadFileBytes(name);
      probe.ParamsFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
    } else {
      probe.ParamsFromFile(name);
    }
    EXPECT_FALSE(probe.Aborting());
    EXPECT_EQ(rec.finishes, 1);
    EXPECT_EQ(probe.Params().FileType(), c.type);
    EXPECT_EQ(probe.Params().Width(), 31);
    EXPECT_EQ(probe.Params().Height(), 19);
    EXPECT_EQ(probe.Params().DpiX(), 300);
    EXPECT_EQ(probe.KQBitmap()->Width() * probe.KQBitmap()->Height(), 0) << "no pixels decoded";
  }

  std::vector<uint8_t> cut = ReadFileBytes(name);
  cut.resize(6);
  WriteFileBytes(name, cut);
  TPictrelIO probe(nullptr);
  probe.ParamsFromFileFormat(name, c.type);
  EXPECT_TRUE(probe.Aborting());
  EXPECT_EQ(probe.Params().FileType(), 0);
}

// Damaged files of each format: the flag, no exception, one finish.
TEST_P(BuiltinFormats, DamagedFilesSetAborting) {
  const FormatCase& c = GetParam();
  TPictrelIO io(nullptr);
  FillPicture(*io.KQBitmap(), 40, 30);
  TMemoryStream good;
  io.SaveToStream(good, c.type);
  ASSERT_FALSE(io.Aborting());
  const std::vector<uint8_t> bytes(good.Memory(), good.Memory() + good.Size());

  std::vector<std::vector<uint8_t>> damaged;
  damaged.emplace_back(bytes.begin(), bytes.begin() + 12);                // cut in the header
  damaged.emplace_back(bytes.begin(), bytes.begin() + bytes.size() / 2);  // cut in the pixels
  damaged.emplace_back(bytes.begin(), bytes.begin() + 2);                 // signature only
  std::vector<uint8_t> garbage = bytes;
  std::fill(garbage.begin() + 2, garbage.end(), 0xEE);  // signature, then noise
  damaged.push_back(garbage);

  TTempDir dir;
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = dir.Path(std::string("bad.") + c.ext);
    WriteFileBytes(name, damaged[i]);
    TPictrelIO file(nullptr);
    Recorder fileRec(file);
    EXPECT_FALSE(file.LoadFromFile(name, static_cast<int32_t>(c.type)));
    EXPECT_TRUE(file.Aborting());
    EXPECT_EQ(fileRec.finishes, 1);

    TKQMemStream s(damaged[i].data(), static_cast<int64_t>(damaged[i].size()));
    TPictrelIO stream(nullptr);
    Recorder streamRec(stream);
    EXPECT_FALSE(stream.LoadFromStreamFormat(s, c.type));
    EXPECT_TRUE(stream.Aborting());
    EXPECT_EQ(streamRec.finishes, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BuiltinFormats, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.name);
                         });

using BuiltinFormatDetails = StartedLibrary;

void FillAlpha(TKQBitmap& b) {
  TKQBitmap* a = b.AlphaChannel();
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(a->GetScanline(y));
    for (int32_t x = 0; x < b.Width(); ++x)
      row[x] = static_cast<uint8_t>(x * 255 / (b.Width() - 1));
  }
  a->SetFull(false);
}

// BMP keeps the alpha only with BMP_HandleTransparency, on the way out and
// on the way in; PNG always keeps it.
TEST_F(BuiltinFormatDetails, AlphaThroughTheComponent) {
  TPictrelIO io(nullptr);
  FillPicture(*io.KQBitmap(), 16, 8);
  FillAlpha(*io.KQBitmap());
  struct Case {
    TIOFileType type;
    bool handle;
    bool alphaBack;
  } cases[] = {{ioBMP, true, true}, {ioBMP, false, false}, {ioPNG, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << (c.handle ? " handled" : " merged"));
    io.Params().SetBMP_HandleTransparency(c.handle);
    TMemoryStream s;
    io.SaveToStream(s, c.type);
    ASSERT_FALSE(io.Aborting());
    EXPECT_TRUE(io.KQBitmap()->HasAlphaChannel());  // the component's bitmap keeps it
    s.SetPosition(0);
    TPictrelIO back(nullptr);
    back.Params().SetBMP_HandleTransparency(c.handle);
    ASSERT_TRUE(back.LoadFromStreamFormat(s, c.type));
    ASSERT_EQ(back.KQBitmap()->HasAlphaChannel(), c.alphaBack);
    if (c.alphaBack) {
      EXPECT_EQ(back.KQBitmap()->AlphaChannelOpt()->GetPixelByte(0, 3), 0);
      EXPECT_EQ(back.KQBitmap()->AlphaChannelOpt()->GetPixelByte(15, 3), 255);
      EXPECT_EQ(back.KQBitmap()->Pixels(15, 3), io.KQBitmap()->Pixels(15, 3));
    } else {
      // Merged over white: transparent pixels come back white.
      EXPECT_EQ(back.KQBitmap()->Pixels(0, 3), (TRGB{255, 255, 255}));
    }
  }
  // Loading without transparency handling drops the alpha of a 32-bit BMP.
  io.Params().SetBMP_HandleTransparency(true);
  TMemoryStream s;
  io.SaveToStream(s, ioBMP);
  s.SetPosition(0);
  TPictrelIO plain(nullptr);
  ASSERT_TRUE(plain.LoadFromStreamFormat(s, ioBMP));
  EXPECT_FALSE(plain.KQBitmap()->HasAlphaChannel());
}

// The PNG load hands the component's background in and the file's out.
TEST_F(BuiltinFormatDetails, PngBackgroundFollowsTheFile) {
  TPictrelIO io(nullptr);
  FillPicture(*io.KQBitmap(), 8, 8);
  io.Params().SetPNG_Background(TRGB{0, 128, 255});  // blue, green, red
  TMemoryStream withBackground;
  io.SaveToStream(withBackground, ioPNG);
  ASSERT_FALSE(io.Aborting());

  TPictrelIO back(nullptr);
  back.SetBackground(0x123456);
  withBackground.SetPosition(0);
  ASSERT_TRUE(back.LoadFromStreamFormat(withBackground, ioPNG));
  EXPECT_EQ(back.Background(), static_cast<TColor>(0x0080FF));  // red 255, green 128

  // A file without bKGD leaves the component's background as it was.
  if (!kqtest::PeersPresent({"bmptopnm", "pnmtopng"})) return;
  TTempDir dir;
  const std::string bmp = dir.Path("a.bmp"), png = dir.Path("a.png");
  io.SaveToFile(bmp, -1);
  ASSERT_TRUE(RunTool("bmptopnm " + bmp + " 2>/dev/null | pnmtopng > " + png));
  TPictrelIO other(nullptr);
  other.SetBackground(0x123456);
  ASSERT_TRUE(other.LoadFromFile(png, -1));
  EXPECT_EQ(other.Background(), static_cast<TColor>(0x123456));
}

// With StreamHeaders the JPEG stream save wraps the image in a "JFIF"
// block, and the stream load places the stream right after it.
TEST_F(BuiltinFormatDetails, JpegStreamHeaderBlock) {
  TPictrelIO io(nullptr);
  FillPicture(*io.KQBitmap(), 12, 9);
  io.SetStreamHeaders(true);
  TMemoryStream s;
  io.SaveToStream(s, ioJPEG);
  ASSERT_FALSE(io.Aborting());
  ASSERT_GT(s.Size(), 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 4), "JFIF");
  s.SetPosition(s.Size());
  s.WriteBuffer("tail", 4);
  s.SetPosition(0);
  TPictrelIO back(nullptr);
  ASSERT_TRUE(back.LoadFromStreamFormat(s, ioJPEG));
  EXPECT_EQ(back.KQBitmap()->Width(), 12);
  EXPECT_EQ(s.Position(), s.Size() - 4);
}

}  // namespace
