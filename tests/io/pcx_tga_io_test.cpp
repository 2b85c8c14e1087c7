// PCX, DCX and Targa through the component: stream headers, detection by
// content, pages of a DCX file, and the alpha channel of a Targa file.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"

namespace {

using PcxTgaThroughComponent = StartedLibrary;

void Fill(TKQBitmap& b, int32_t w, int32_t h, uint8_t seed) {
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < w; ++x)
      row[x] = TRGB{static_cast<uint8_t>(seed + 3 * y), static_cast<uint8_t>(20 + 2 * x),
                    static_cast<uint8_t>(x < w / 2 ? 200 : 60)};
  }
}

bool Same(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanline(y), b.GetScanline(y), static_cast<size_t>(a.Width()) * 3))
      return false;
  return true;
}

TEST_F(PcxTgaThroughComponent, PcxStreamHeaders) {
  TPictrelIO io(nullptr);
  Fill(*io.KQBitmap(), 9, 5, 10);
  io.Params().SetBitsPerSample(8);
  io.Params().SetSamplesPerPixel(3);
  io.SetStreamHeaders(true);
  TMemoryStream s;
  io.SaveToStream(s, ioPCX);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 4), "PCX2");
  s.SetPosition(0);
  TPictrelIO back(nullptr);
  back.SetStreamHeaders(true);
  ASSERT_TRUE(back.LoadFromStreamFormat(s, ioPCX));
  EXPECT_TRUE(Same(*io.KQBitmap(), *back.KQBitmap()));
  EXPECT_EQ(s.Position(), s.Size());

  // The older 4-byte header: "PCX" and a zero byte, the image to the end.
  TMemoryStream old;
  old.WriteBuffer("PCX", 4);
  old.WriteBuffer(s.Memory() + 12, s.Size() - 12);
  old.SetPosition(0);
  TPictrelIO fromOld(nullptr);
  fromOld.SetStreamHeaders(true);
  ASSERT_TRUE(fromOld.LoadFromStreamFormat(old, ioPCX));
  EXPECT_TRUE(Same(*io.KQBitmap(), *fromOld.KQBitmap()));

  // Another tag fails the load.
  std::memcpy(old.Memory(), "TIFF", 4);
  old.SetPosition(0);
  EXPECT_FALSE(fromOld.LoadFromStreamFormat(old, ioPCX));
}

TEST_F(PcxTgaThroughComponent, FilesSaveAndLoadByContent) {
  TTempDir dir;
  TPictrelIO io(nullptr);
  Fill(*io.KQBitmap(), 7, 6, 30);
  io.Params().SetBitsPerSample(8);
  io.Params().SetSamplesPerPixel(3);
  for (const char* name : {"a.pcx", "a.tga", "a.dcx"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Path(name);
    io.SaveToFile(path, -1);
    ASSERT_FALSE(io.Aborting());
    const std::string plain = dir.Path(std::string("copy_") + name + ".bin");
    WriteFileBytes(plain, ReadFileBytes(path));
    TPictrelIO back(nullptr);
    ASSERT_TRUE(back.LoadFromFileAuto(plain));  // by content alone
    EXPECT_TRUE(Same(*io.KQBitmap(), *back.KQBitmap()));
  }
}

TEST_F(PcxTgaThroughComponent, TgaAlphaBecomesTheAlphaChannel) {
  TPictrelIO io(nullptr);
  Fill(*io.KQBitmap(), 6, 4, 50);
  TKQBitmap* alpha = io.KQBitmap()->AlphaChannel();
  for (int32_t y = 0; y < 4; ++y) std::memset(alpha->GetScanline(y), 40 * y, 6);
  TMemoryStream s;
  io.SaveToStream(s, ioTGA);
  ASSERT_FALSE(io.Aborting());
  s.SetPosition(0);
  TPictrelIO back(nullptr);
  ASSERT_TRUE(back.LoadFromStreamFormat(s, ioTGA));
  ASSERT_TRUE(back.KQBitmap()->HasAlphaChannel());
  EXPECT_EQ(static_cast<uint8_t*>(back.KQBitmap()->AlphaChannel()->GetScanline(3))[2], 120);
}

}  // namespace
