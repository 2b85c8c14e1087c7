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
#include "core/settings.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/file_types.h"
#include "io/format_registry.h"
#include "io/gif_file_ops.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "support/pictures.h"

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

// The codec's frame player in its place, counting the walks a load asks
// of it; decodes are counted at the LZW decoder the settings name.
struct TCountedGIFOps {
  static inline TKQGIFFileOps real;
  static inline int walks = 0;
  static inline int decodes = 0;
  class TCountingPlayer final : public TKQGIFFramePlayer {
   public:
    bool Open(TStream& s, TProgressRec& p) override {
      ++walks;
      return fPlayer->Open(s, p);
    }
    int32_t FrameCount() const override { return fPlayer->FrameCount(); }
    int64_t End() const override { return fPlayer->End(); }
    bool Compose(TStream& s, int32_t k, TKQBitmap& t, TIOParamsVals& params, TProgressRec& p,
                 int64_t available, const TDecoded& decoded) override {
      return fPlayer->Compose(s, k, t, params, p, available, decoded);
    }

   private:
    std::unique_ptr<TKQGIFFramePlayer> fPlayer = real.NewPlayer();
  };
  TCountedGIFOps() : fDecoder(GlobalSettings().DefGIF_LZWDECOMPFUNC()) {
    real = KQGIFFileOps();
    walks = decodes = 0;
    TKQGIFFileOps ops = real;
    ops.NewPlayer = []() -> std::unique_ptr<TKQGIFFramePlayer> {
      return std::make_unique<TCountingPlayer>();
    };
    KQSetGIFFileOps(ops);
    GlobalSettings().SetDefGIF_LZWDECOMPFUNC(
        [old = fDecoder](TStream*& s, int32_t h, int32_t w, bool interlaced, uint8_t* out) {
          ++decodes;
          old(s, h, w, interlaced, out);
        });
  }
  ~TCountedGIFOps() {
    KQSetGIFFileOps(real);
    GlobalSettings().SetDefGIF_LZWDECOMPFUNC(fDecoder);
  }
  TGIFLZWDecompFunc fDecoder;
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
      EXPECT_EQ(TCountedGIFOps::decodes, n + 1);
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

// Each frame's logical screen is checked against the data, and so is the
// canvas it grows: a wide screen (9000 x 1), then a tall frame (1 x 9000),
// from a few dozen bytes ask for a canvas neither asked for alone, far more
// than the file can describe, and end the composition. A load refused (that
// one, a frame beyond the last, a damaged frame, no GIF) leaves the stream
// after a prefix where it found it; one that succeeds, right after the GIF.
TEST_F(GifIO, ScreensThatGrowTheCanvasAreCheckedTogether) {
  // clang-format off
  const std::vector<uint8_t> gif = {
      'G', 'I', 'F', '8', '9', 'a', 0x28, 0x23, 1, 0, 0x80, 0, 0,  // 9000 x 1, 2 colours
      0, 0, 0, 255, 255, 255,                                      // black, white
      0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,        // 1 x 1: clear, 0, end
      0x2C, 0, 0, 0, 0, 1, 0, 0x28, 0x23, 0, 2, 1, 0x2C, 0,        // 1 x 9000: clear, end
      0x3B};
  // clang-format on
  std::vector<uint8_t> damaged = gif;
  damaged[34 + 10] = 12;  // the second frame's code size: beyond 9 bits
  const std::vector<uint8_t> noGIF = {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    int32_t frame, count;
  } cases[] = {
      {"the wide screen", gif, 0, 2},      {"the tall frame on it", gif, 1, -1},
      {"beyond the last", gif, 2, -1},     {"a damaged frame", damaged, 1, -1},
      {"the frame before it", damaged, 0, 2}, {"no GIF", noGIF, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = {'p', 'r', 'e'};
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    bytes.push_back('!');
    TKQMemStream s(bytes.data(), int64_t(bytes.size()));
    s.Seek(3, soBeginning);
    TPictrelIO io(nullptr);
    io.Params().SetGIF_ImageIndex(c.frame);
    EXPECT_EQ(io.LoadFromStreamGIF(s), c.count);
    EXPECT_EQ(io.Aborting(), c.count < 0);
    EXPECT_EQ(s.Position(), c.count < 0 ? 3 : 3 + int64_t(c.bytes.size()));
    if (c.count > 0) EXPECT_EQ(io.KQBitmap()->Width(), 9000);
  }
}

// Frames of every narrow width (1 to 5) and an odd wide one, at the
// screen's right and bottom edges, interlaced, with a transparent index and
// every disposal, each read from a stream after a prefix: every frame as
// ImageMagick coalesces it (the colour where it is not transparent), and
// the stream left right after the GIF.
TEST_F(GifIO, NarrowFramesAtTheEdgesAsImageMagickCoalescesThem) {
  KQ_REQUIRE_PEERS("convert", "gifsicle");
  TTempDir dir;
  constexpr int32_t kFrames = 7, kW = 41, kH = 11;
  ASSERT_TRUE(RunTool(
      "cd " + dir.Dir() +
      " && convert -size 41x11 xc: +noise Random -colors 64 bg.gif"
      " && for w in 1 2 4 5; do convert -size ${w}x3 plasma:red-blue -colors 16 w$w.gif || exit 1;"
      " done && convert -size 3x3 xc:lime -fill blue -draw 'point 1,1' -fill red -draw 'point 0,2'"
      " w3.gif && convert -size 37x5 plasma:yellow-green -colors 100 big.gif"
      " && gifsicle -D asis bg.gif -D bg --position 40,0 w1.gif -D asis --position 39,8 w2.gif"
      " --position 38,3 --transparent '#0000FF' w3.gif --no-transparent -D previous --interlace"
      " --position 2,2 big.gif --no-interlace -D asis --position 37,8 w4.gif --position 0,0 w5.gif"
      " > anim.gif 2>/dev/null && convert anim.gif -coalesce -depth 8 rgba:co-%d.rgba"));
  const std::string path = dir.Path("anim.gif");
  const std::vector<uint8_t> gif = ReadFileBytes(path);
  std::vector<uint8_t> bytes(7, 'x');
  bytes.insert(bytes.end(), gif.begin(), gif.end());
  bytes.insert(bytes.end(), 5, 'y');
  for (int32_t k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    const std::vector<uint8_t> peer = ReadFileBytes(dir.Path("co-" + std::to_string(k) + ".rgba"));
    ASSERT_EQ(peer.size(), size_t(kW) * kH * 4);
    TKQMemStream s(bytes.data(), int64_t(bytes.size()));
    s.Seek(7, soBeginning);
    TPictrelIO io(nullptr);
    io.Params().SetGIF_ImageIndex(k);
    ASSERT_EQ(io.LoadFromStreamGIF(s), kFrames);
    EXPECT_EQ(s.Position(), 7 + int64_t(gif.size()));
    const kqtest::TRGBAImage ours = kqtest::FromBitmap(*io.KQBitmap());
    ASSERT_EQ(ours.w, kW);
    ASSERT_EQ(ours.h, kH);
    int differing = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* a = ours.At(x, y);
        const uint8_t* b = peer.data() + (size_t(y) * kW + size_t(x)) * 4;
        const int alpha = ours.hasAlpha ? a[3] : 255;
        if (alpha != b[3] || (b[3] != 0 && std::memcmp(a, b, 3) != 0)) {
          if (++differing <= 3) ADD_FAILURE() << "pixel " << x << "," << y;
        }
      }
    EXPECT_EQ(differing, 0);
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
