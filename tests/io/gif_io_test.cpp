// The component's GIF methods over the GIF codec: animations composed up to
// the frame asked for (disposal, positions, transparency), single frames
// kept in the reader's format, saves, inserts and replaces with their loop
// block, and the free frame counter.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/file_types.h"
#include "io/format_registry.h"
#include "io/gif_composition.h"
#include "io/gif_file_ops.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"

namespace {

class GifIO : public StartedLibrary {};

TEST_F(GifIO, StartUpMakesTheRowReadableAndWritable) {
  const TKQFileFormatInfo* row = FileFormatByType(ioGIF);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->ReadFunction, KQInternalReadStub);
  EXPECT_EQ(row->WriteFunction, KQInternalWriteStub);
  EXPECT_TRUE(KQCodecCanRead(ioGIF));
  EXPECT_TRUE(KQCodecCanWrite(ioGIF));
  EXPECT_NE(KQGIFFileOps().InsertFrameFile, nullptr);
}

// Each frame's logical screen is checked against the data, and so is the
// canvas it grows: a wide screen, then a tall one, from a few bytes of
// file ask for a canvas neither asked for alone (9000 x 9000 here, far
// more than 100 bytes can describe) and end the composition.
TEST(GifComposer, ScreensThatGrowTheCanvasAreCheckedTogether) {
  TIOParamsVals params(nullptr);
  TKQBitmap frame;
  ASSERT_TRUE(frame.Allocate(1, 1, kq24RGB));
  TKQGIFComposer composer;
  params.SetGIF_WinWidth(9000);
  params.SetGIF_WinHeight(1);
  TKQBitmap* canvas = composer.Add(frame, params, 100);
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->Width(), 9000);
  params.SetGIF_WinWidth(1);
  params.SetGIF_WinHeight(9000);
  EXPECT_EQ(composer.Add(frame, params, 100), nullptr);
}

// Five frames on a 20 x 10 red screen: green at (2,2) kept, blue at (10,4)
// disposed to the background, white at (0,0) with one transparent pixel,
// and a last one never reached when frame 3 is asked for.
std::string MakeAnimation(const TTempDir& dir) {
  const std::string d = dir.Dir();
  const std::string make =
      "cd " + d +
      " && convert -size 20x10 xc:'#FF0000' -write f0.gif +delete"
      " -size 6x4 xc:'#00FF00' -write f1.gif +delete"
      " -size 6x4 xc:'#0000FF' -write f2.gif +delete"
      " -size 4x3 xc:'#FFFFFF' -fill '#000000' -draw 'point 1,1' -write f3.gif +delete"
      " -size 3x3 xc:'#00FFFF' f4.gif"
      " && gifsicle --no-background f0.gif -p 2,2 f1.gif --disposal background -p 10,4 f2.gif"
      " --disposal none -p 0,0 --transparent '#000000' f3.gif -p 1,1 f4.gif -o anim.gif";
  EXPECT_TRUE(RunTool(make));
  return d + "/anim.gif";
}

TEST_F(GifIO, LoadComposesTheFramesBeforeTheIndex) {
  KQ_REQUIRE_PEERS("convert", "gifsicle");
  TTempDir dir;
  const std::string path = MakeAnimation(dir);
  TKQBitmap bmp;
  auto io = TPictrelIO::CreateFromBitmap(&bmp);
  std::vector<int> progress;
  io->OnProgress = [&](TObject*, int p) { progress.push_back(p); };
  io->Params().SetGIF_ImageIndex(3);
  EXPECT_EQ(io->LoadFromFileGIF(path), 5);
  EXPECT_FALSE(io->Aborting());
  EXPECT_EQ(io->Params().ImageIndex(), 3);
  EXPECT_EQ(io->Params().ImageCount(), 5);
  EXPECT_EQ(progress, (std::vector<int>{0, 20, 40, 60, 100}));
  ASSERT_EQ(bmp.Width(), 20);
  ASSERT_EQ(bmp.Height(), 10);
  const TRGB bg = io->Params().GIF_Background();
  struct Probe {
    int x, y;
    TRGB color;
    int alpha;
  } probes[] = {
      {19, 0, TRGB{0, 0, 255}, 255},      // frame 0
      {4, 3, TRGB{0, 255, 0}, 255},       // frame 1
      {12, 5, bg, 0},                     // frame 2, disposed to the background
      {0, 0, TRGB{255, 255, 255}, 255},   // frame 3
      {1, 1, TRGB{0, 0, 255}, 255},       // frame 3's transparent pixel shows frame 0
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_EQ(bmp.Pixels(p.x, p.y), p.color);
    EXPECT_EQ(bmp.Alpha(p.x, p.y), p.alpha);
  }
  EXPECT_EQ(io->Params().GIF_XPos(), 0);

  // Alone, frame 3 is its own 4 x 3 pixels.
  io->Params().SetGIF_ImageIndex(3);
  io->Params().SetGIF_RAWLoad(true);
  EXPECT_EQ(io->LoadFromFileGIF(path), 5);
  EXPECT_EQ(bmp.Width(), 4);
  EXPECT_EQ(bmp.Alpha(1, 1), 0);

  // By name through the registry, and from a stream.
  TPictrelIO byName(nullptr);
  EXPECT_TRUE(byName.LoadFromFile(path, -1));
  EXPECT_EQ(byName.Params().FileType(), ioGIF);
  EXPECT_EQ(byName.KQBitmap()->Width(), 20);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  TKQMemStream s(bytes.data(), int64_t(bytes.size()));
  TPictrelIO fromStream(nullptr);
  fromStream.Params().SetGIF_ImageIndex(9);
  EXPECT_EQ(fromStream.LoadFromStreamGIF(s), -1);  // no frame 9
  EXPECT_TRUE(fromStream.Aborting());
}

// The GIF frame index in the codec's place, counting what a load asks of it.
struct TCountedGIFOps {
  static inline TKQGIFFileOps real;
  static inline int walks = 0;
  static inline std::vector<int32_t> decoded;
  TCountedGIFOps() {
    real = KQGIFFileOps();
    walks = 0;
    decoded.clear();
    TKQGIFFileOps ops = real;
    ops.IndexFrames = [](TStream& s, TKQGIFIndex& index, TProgressRec& p) {
      ++walks;
      return real.IndexFrames(s, index, p);
    };
    ops.DecodeFrame = [](TStream& s, const TKQGIFIndex& index, int32_t k, TKQBitmap* b,
                         TIOParamsVals& params, TProgressRec& p, std::unique_ptr<TKQMask>& mask,
                         bool noMask) {
      decoded.push_back(k);
      real.DecodeFrame(s, index, k, b, params, p, mask, noMask);
    };
    KQSetGIFFileOps(ops);
  }
  ~TCountedGIFOps() { KQSetGIFFileOps(real); }
};

// Frame N costs one walk over the file and one decode of each frame up to
// it: none twice, none after it, whether read from a file or a stream.
TEST_F(GifIO, LoadWalksOnceAndDecodesEachFrameUpToTheIndexOnce) {
  KQ_REQUIRE_PEERS("convert", "gifsicle");
  TTempDir dir;
  const std::string path = MakeAnimation(dir);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  for (const bool fromStream : {false, true}) {
    for (int32_t n = 0; n < 5; ++n) {
      SCOPED_TRACE(testing::Message() << "frame " << n << (fromStream ? " from a stream" : ""));
      TCountedGIFOps counted;
      TPictrelIO io(nullptr);
      io.Params().SetGIF_ImageIndex(n);
      TKQMemStream s(bytes.data(), int64_t(bytes.size()));
      EXPECT_EQ(fromStream ? io.LoadFromStreamGIF(s) : io.LoadFromFileGIF(path), 5);
      EXPECT_EQ(TCountedGIFOps::walks, 1);
      std::vector<int32_t> upToN(static_cast<size_t>(n) + 1);
      for (int32_t k = 0; k <= n; ++k) upToN[static_cast<size_t>(k)] = k;
      EXPECT_EQ(TCountedGIFOps::decoded, upToN);
    }
  }
}

// A GIF inside a larger stream: frames are found from the stream's position, and the load
// leaves the stream after the GIF, where the next item starts.
TEST_F(GifIO, FramesFromAStreamAfterAPrefixEqualTheFilesAndTheStreamEndsAfterTheGIF) {
  KQ_REQUIRE_PEERS("convert", "gifsicle");
  TTempDir dir;
  const std::string path = MakeAnimation(dir);
  const std::vector<uint8_t> gif = ReadFileBytes(path);
  std::vector<uint8_t> bytes(100, 0xA5);
  bytes.insert(bytes.end(), gif.begin(), gif.end());
  bytes.insert(bytes.end(), 50, 0x5A);
  for (int32_t n : {0, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "frame " << n);
    TPictrelIO byName(nullptr), byStream(nullptr);
    byName.Params().SetGIF_ImageIndex(n);
    byStream.Params().SetGIF_ImageIndex(n);
    ASSERT_EQ(byName.LoadFromFileGIF(path), 5);
    TKQMemStream s(bytes.data(), int64_t(bytes.size()));
    s.Seek(100, soBeginning);
    ASSERT_EQ(byStream.LoadFromStreamGIF(s), 5);
    EXPECT_EQ(s.Position(), 100 + int64_t(gif.size()));
    TKQBitmap& a = *byName.KQBitmap();
    TKQBitmap& b = *byStream.KQBitmap();
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int32_t y = 0; y < a.Height(); y += 7)
      for (int32_t x = 0; x < a.Width(); x += 5) ASSERT_EQ(a.Pixels(x, y), b.Pixels(x, y)) << x << "," << y;
  }
}

TEST_F(GifIO, SingleFrameKeepsTheReadersFormat) {
  KQ_REQUIRE_PEERS("convert");
  TTempDir dir;
  const std::string path = dir.Path("bw.gif");
  ASSERT_TRUE(RunTool("convert -size 16x8 pattern:checkerboard -monochrome " + path));
  TPictrelIO io(nullptr);
  EXPECT_EQ(io.LoadFromFileGIF(path), 1);
  EXPECT_EQ(io.KQBitmap()->PixelFormat(), kq1g);
  EXPECT_EQ(GIFFileImageCount(path), 1);
  EXPECT_EQ(GIFFileImageCount(dir.Path("missing.gif")), 0);
}

TEST_F(GifIO, SaveInsertAndReplace) {
  TTempDir dir;
  const std::string path = dir.Path("out.gif");
  TPictrelIO io(nullptr);
  TKQBitmap& b = *io.KQBitmap();
  b.Allocate(10, 6, kq24RGB);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) b.SetPixels(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 40), 90});
  io.SaveToFile(path, -1);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType(), ioGIF);

  TPictrelIO back(nullptr);
  EXPECT_TRUE(back.LoadFromFile(path, -1));
  EXPECT_EQ(back.KQBitmap()->Pixels(9, 5), b.Pixels(9, 5));

  // A second frame further right widens the screen.
  b.Allocate(4, 4, kq24RGB);
  b.Fill(0);
  io.Params().SetGIF_XPos(12);
  io.Params().SetGIF_ImageIndex(1);
  EXPECT_EQ(io.InsertToFileGIF(path), 2);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(GIFFileImageCount(path), 2);
  TPictrelIO params(nullptr);
  params.Params().SetGIF_ImageIndex(1);
  params.Params().SetGIF_RAWLoad(true);
  EXPECT_EQ(params.LoadFromFileGIF(path), 2);
  EXPECT_EQ(params.Params().GIF_WinWidth(), 16);
  EXPECT_EQ(params.Params().GIF_XPos(), 12);

  // Replacing frame 0 keeps two frames and one endless loop block.
  b.Allocate(3, 3, kq24RGB);
  b.Fill(0);
  io.Params().SetGIF_XPos(0);
  io.Params().SetGIF_ImageIndex(0);
  EXPECT_EQ(io.ReplaceFileGIF(path), 2);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const char kLoop[] = "NETSCAPE2.0\x03\x01\x00\x00";
  auto at = std::search(bytes.begin(), bytes.end(), kLoop, kLoop + sizeof kLoop - 1);
  ASSERT_NE(at, bytes.end());
  EXPECT_EQ(std::search(at + 1, bytes.end(), kLoop, kLoop + 11), bytes.end());
  params.Params().SetGIF_ImageIndex(0);
  EXPECT_EQ(params.LoadFromFileGIF(path), 2);
  EXPECT_EQ(params.KQBitmap()->Width(), 3);

  // Inserting into something that is no GIF fails and leaves it.
  WriteFileBytes(path, {'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'});
  EXPECT_EQ(io.InsertToFileGIF(path), 0);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(ReadFileBytes(path).size(), 9u);
}

}  // namespace
