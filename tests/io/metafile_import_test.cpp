// Importing WMF and EMF pictures through the input/output component.

#include <gtest/gtest.h>

#include "core/bitmap.h"
#include "core/settings.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "support/metafiles.h"

namespace {

using MetafileImport = StartedLibrary;

// A bitmap with its component attached and a counter of finish events. The bitmap is declared
// before the component, so it is destroyed after it and the attached pointer stays valid. The
// handler captures this, so an object must not be copied or moved.
struct TIO {
  TKQBitmap bmp;
  TPictrelIO io{nullptr};
  int finished = 0;
  TIO() {
    io.SetAttachedKQBitmap(&bmp);
    io.OnFinishWork = [this](TObject*) { ++finished; };
  }
};

// Colours carry red in the low byte, so 0x0000FF is red.
const std::vector<kqtest::TMetafileShape> kShapes{
    {kqtest::TMetafileShape::kRect, 10, 10, 30, 20, 0x0000FF, 0, 0, true},
    {kqtest::TMetafileShape::kRect, 40, 10, 50, 20, 0x010203, 0, 0, true}};  // the key colour

TEST_F(MetafileImport, SizesFollowTheArguments) {
  TTempDir dir;
  const std::string emf = dir / "a.emf";
  WriteFileBytes(emf, kqtest::MakeEMF(100, 50, kShapes));
  struct Case {
    int32_t w, h, ew, eh;
  } cases[] = {{-1, -1, 100, 50}, {400, -1, 400, 200}, {-1, 25, 50, 25}, {30, 70, 30, 70}};
  for (const Case& c : cases) {
    TIO t;
    EXPECT_TRUE(t.io.ImportMetafile(emf, c.w, c.h, false)) << c.w;
    EXPECT_EQ(t.bmp.Width(), c.ew);
    EXPECT_EQ(t.bmp.Height(), c.eh);
    EXPECT_EQ(t.io.Params().FileType(), ioEMF);
    EXPECT_EQ(t.io.Params().FileName(), emf);
    EXPECT_EQ(t.finished, 1);
  }
  const std::string big = dir / "big.emf";
  WriteFileBytes(big, kqtest::MakeEMF(16000, 8000, {}));
  TIO t;
  // With no size asked for, 16000 x 8000 comes in at half scale, so the ratio survives the
  // reduction.
  EXPECT_TRUE(t.io.ImportMetafile(big, -1, -1, false));
  EXPECT_EQ(t.bmp.Width(), 8000);
  EXPECT_EQ(t.bmp.Height(), 4000);

  TIO zero;
  // The flag is raised beforehand to show that a refused width of 0 returns without clearing it,
  // yet still fires the finish event once.
  zero.io.SetAborting(true);
  EXPECT_FALSE(zero.io.ImportMetafile(emf, 0, -1, false));
  EXPECT_TRUE(zero.io.Aborting());
  EXPECT_EQ(zero.finished, 1);
}

TEST_F(MetafileImport, AlphaMarksWhatWasPainted) {
  TTempDir dir;
  const std::string wmf = dir / "a.wmf";
  WriteFileBytes(wmf, kqtest::MakeWMF(100, 50, kShapes));
  TIO t;
  ASSERT_TRUE(t.io.ImportMetafile(wmf, -1, -1, true));
  ASSERT_TRUE(t.bmp.HasAlphaChannel());
  auto alpha = [&](int32_t x, int32_t y) {
    return static_cast<uint8_t*>(t.bmp.AlphaChannel()->Scanline(y))[x];
  };
  EXPECT_EQ(alpha(15, 15), 255);
  EXPECT_EQ(alpha(5, 5), 0);
  EXPECT_EQ(alpha(45, 15), 0);  // painted exactly in the key colour
  const auto* row = static_cast<const uint8_t*>(t.bmp.Scanline(15));
  // Pixels are stored blue, green, red, so pixel 15 starts at byte 45 and its red is byte 47.
  EXPECT_EQ(row[3 * 15 + 2], 255);  // red
  EXPECT_EQ(row[3 * 15], 0);
}

TEST_F(MetafileImport, LoadsByNameAndByContentWithParameters) {
  TTempDir dir;
  const std::string wmf = dir / "p.wmf", emf = dir / "p.emf", odd = dir / "p.bin";
  WriteFileBytes(wmf, kqtest::MakeWMF(60, 30, kShapes));
  WriteFileBytes(emf, kqtest::MakeEMF(96, 48, kShapes));
  WriteFileBytes(odd, kqtest::MakeEMF(96, 48, kShapes));
  for (const auto& [name, type, w, h] :
       {std::tuple{wmf, ioWMF, 60, 30}, std::tuple{emf, ioEMF, 96, 48}}) {
    TIO t;
    EXPECT_TRUE(t.io.LoadFromFile(name, -1)) << name;
    EXPECT_EQ(t.bmp.Width(), w);
    // A second, fresh object, so the values can come only from reading the parameters, not from
    // the load above.
    TIO p;
    p.io.ParamsFromFile(name);
    EXPECT_EQ(p.io.Params().FileType(), type);
    EXPECT_EQ(p.io.Params().Width(), w);
    EXPECT_EQ(p.io.Params().Height(), h);
  }
  TIO t;
  // The extension .bin names no metafile type, so the content has to decide.
  EXPECT_TRUE(t.io.LoadFromFile(odd, -9));
  EXPECT_EQ(t.bmp.Width(), 96);
}

TEST_F(MetafileImport, MergeDrawsScaledAndClipped) {
  TTempDir dir;
  const std::string wmf = dir / "m.wmf";
  WriteFileBytes(
      wmf, kqtest::MakeWMF(100, 50,
                           {{kqtest::TMetafileShape::kRect, 0, 0, 100, 50, 0x0000FF, 0, 0, true}}));
  TIO t;
  t.bmp.Allocate(150, 150, kq24RGB);
  t.bmp.Fill(0xFFFFFF);
  // Height -1 follows the ratio: 200 * 50 / 100 = 100. The target spans x 10 to 209 and y 20 to
  // 119, while the bitmap ends at x 149.
  t.io.MergeMetafile(wmf, 10, 20, 200, -1);
  auto px = [&](int32_t x, int32_t y) {
    const auto* p = static_cast<const uint8_t*>(t.bmp.Scanline(y)) + 3 * x;
    // Puts the stored bytes together as 0xRRGGBB, so the red written as 0x0000FF in the shape
    // reads as 0xFF0000 here.
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  };
  EXPECT_EQ(px(10, 20), 0xFF0000u);
  EXPECT_EQ(px(149, 117), 0xFF0000u);  // 200 x 100 from (10, 20), clipped at the right
  // Row 119 is the last of the 100 target rows and stays white; the rectangle's far edge is not
  // painted.
  EXPECT_EQ(px(20, 119), 0xFFFFFFu);
  EXPECT_EQ(px(9, 20), 0xFFFFFFu);
  EXPECT_EQ(t.finished, 1);
}

}  // namespace
