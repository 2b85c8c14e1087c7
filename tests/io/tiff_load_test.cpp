// The component's TIFF load: by file, by content, through a stream with the
// "TIFF" stream header; the page count, the alpha channel, a missing page.

#include <gtest/gtest.h>

#include <string>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

class TiffLoad : public StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    KQ_REQUIRE_PEERS("convert");
    // Two pages: RGB with alpha (alpha 128 on the right half), then grey.
    ASSERT_TRUE(
        kqtest::RunTool("convert -size 10x6 xc:'rgb(200,100,50)' -alpha set -region 5x6+5+0 "
                        "-channel A -evaluate set 50% +region " +
                        dir.Path("a.png")));
    ASSERT_TRUE(kqtest::RunTool("convert " + dir.Path("a.png") + " -size 4x4 xc:gray50 " +
                                "-compress None " + dir.Path("two.tif")));
  }
  kqtest::TScratchDir dir{"kqtiffload"};
};

TEST_F(TiffLoad, FileAndPages) {
  for (int32_t format : {-1, static_cast<int32_t>(ioTIFF)}) {
    TPictrelIO io(nullptr);
    ASSERT_TRUE(io.LoadFromFile(dir.Path("two.tif"), format));
    EXPECT_EQ(io.Params().FileType(), ioTIFF);
    EXPECT_EQ(io.Params().ImageCount(), 2);
    TKQBitmap& b = *io.KQBitmap();
    ASSERT_EQ(b.Width(), 10);
    EXPECT_EQ(b.Pixels(1, 1).r, 200);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannel()->Pixels(1, 1).g, 255);
    EXPECT_NEAR(b.AlphaChannel()->Pixels(8, 1).g, 128, 1);
  }
  TPictrelIO second(nullptr);
  second.Params().SetTIFF_ImageIndex(1);
  ASSERT_TRUE(second.LoadFromFile(dir.Path("two.tif"), ioTIFF));
  EXPECT_EQ(second.KQBitmap()->Width(), 4);
  TPictrelIO missing(nullptr);
  missing.Params().SetTIFF_ImageIndex(2);
  EXPECT_FALSE(missing.LoadFromFile(dir.Path("two.tif"), ioTIFF));
  EXPECT_EQ(missing.Params().ImageCount(), 2);
}

TEST_F(TiffLoad, StreamWithAndWithoutHeader) {
  const std::vector<uint8_t> file = kqtest::ReadFileBytes(dir.Path("two.tif"));
  // "TIFF", a zero byte, padding, the length; then the file, then more.
  TMemoryStream s;
  const uint8_t header[12] = {
      'T', 'I', 'F', 'F', 0, 0, 0, 0, uint8_t(file.size()), uint8_t(file.size() >> 8), 0, 0};
  s.WriteBuffer(header, 12);
  s.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  s.WriteBuffer("after", 5);
  TPictrelIO io(nullptr);
  io.SetStreamHeaders(true);
  s.SetPosition(0);
  ASSERT_TRUE(io.LoadFromStreamFormat(s, ioTIFF));
  EXPECT_EQ(s.Position(), 12 + static_cast<int64_t>(file.size()));
  EXPECT_EQ(io.KQBitmap()->Width(), 10);
  // Without headers the header's bytes are no TIFF.
  TPictrelIO plain(nullptr);
  s.SetPosition(0);
  EXPECT_FALSE(plain.LoadFromStreamFormat(s, ioTIFF));
  // A file at an offset counts its offsets from its own header; by content.
  TMemoryStream at;
  at.WriteBuffer("pre", 3);
  at.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  at.SetPosition(3);
  TPictrelIO offset(nullptr);
  ASSERT_TRUE(offset.LoadFromStreamFormat(at, ioTIFF));
  EXPECT_EQ(offset.KQBitmap()->Pixels(1, 1).g, 100);
  TKQMemStream whole(file.data(), static_cast<int64_t>(file.size()));
  TPictrelIO byContent(nullptr);
  ASSERT_TRUE(byContent.LoadFromStream(whole));
  EXPECT_EQ(byContent.Params().FileType(), ioTIFF);
  EXPECT_EQ(byContent.KQBitmap()->Pixels(1, 1).g, 100);
}

}  // namespace
