// The component's loads and saves of portable anymaps, wireless bitmaps and
// raw pixels: detection by content or extension, the conversions before a
// save, and raw loads into the bitmap as the caller prepared it.

#include <gtest/gtest.h>

#include <string>

#include "core/bitmap.h"
#include "core/settings.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "support/library.h"
#include "support/pictures.h"

using namespace kqtest;

namespace {

class AnymapIO : public StartedLibrary {};

TEST_F(AnymapIO, SavesConvertWhatTheWritersCannotTakeAndLoadBack) {
  TScratchDir dir("kqanyio");
  const TRGBAImage picture = MakePicture(21, 9);
  struct {
    const char* name;
    TKQPixelFormat in, saved, loaded;
    int32_t fileType;
  } cases[] = {
      {"a.ppm", kq8p, kq24RGB, kq24RGB, 12},      // others become 24-bit colour
      {"b.ppm", kq48RGB, kq48RGB, kq48RGB, 12},   // 48 bits kept (read back natively)
      {"c.pbm", kq1g, kq1g, kq1g, 12},
      {"d.wbmp", kq24RGB, kq24RGB, kq1g, 16},     // the writer converts a copy
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b;
    ToBitmap(picture, b, false);
    b.SetPixelFormat(c.in);
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&b);
    io.Params().SetBitsPerSample(c.in == kq48RGB ? 16 : 8);
    io.SaveToFile(dir / c.name, -1);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(b.PixelFormat(), c.saved);
    TKQBitmap back;
    TPictrelIO in(nullptr);
    in.SetAttachedKQBitmap(&back);
    in.Params().SetIsNativePixelFormat(true);
    ASSERT_TRUE(in.LoadFromFile(dir / c.name, -1));
    EXPECT_EQ(in.Params().FileType(), c.fileType);
    EXPECT_EQ(back.PixelFormat(), c.loaded);
    if (c.saved == c.loaded) EXPECT_EQ(Diff(FromBitmap(back), FromBitmap(b)), "");
  }
}

TEST_F(AnymapIO, RawLoadsFillThePreparedBitmap) {
  TScratchDir dir("kqrawio");
  WriteFileBytes(dir / "x.raw", {9, 9, 1, 2, 3, 4, 5, 6});
  TKQBitmap b;
  b.Allocate(3, 2, kq8g);
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(&b);
  io.Params().SetBMPRAW_HeaderSize(2);
  io.Params().SetDpiX(0);
  ASSERT_TRUE(io.LoadFromFileFormat(dir / "x.raw", 21));
  EXPECT_EQ(io.Params().FileType(), 21);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(static_cast<const uint8_t*>(b.Scanline(1))[2], 6);
  // No default resolution for raw pixels.
  EXPECT_EQ(io.Params().DpiX(), 0);
  // Too little data for the bitmap: a failed load.
  b.Allocate(4, 4, kq8g);
  EXPECT_FALSE(io.LoadFromFileFormat(dir / "x.raw", 21));
}

}  // namespace
