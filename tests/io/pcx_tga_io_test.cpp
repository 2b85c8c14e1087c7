// PCX, DCX and Targa through the component: stream headers, detection by
// content, pages of a DCX file, and the alpha channel of a Targa file.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// An 8-bit PCX keeps its palette in its last 769 bytes: the reader must
// look for it at the end of the header's block, not of the stream.
TEST_F(PcxTgaThroughComponent, PcxBlockEndsWhereItsHeaderSays) {
  TPictrelIO io(nullptr);
  Fill(*io.KQBitmap(), 11, 7, 90);
  io.Params().SetBitsPerSample(8);
  io.Params().SetSamplesPerPixel(1);
  io.SetStreamHeaders(true);
  TMemoryStream s;
  io.SaveToStream(s, ioPCX);
  ASSERT_FALSE(io.Aborting());
  const int64_t blockEnd = s.Size();
  TMemoryStream alone;
  alone.WriteBuffer(s.Memory(), s.Size());
  const std::string after(1500, '\x5A');
  s.WriteBuffer(after.data(), static_cast<int64_t>(after.size()));

  TPictrelIO expected(nullptr), back(nullptr);
  expected.SetStreamHeaders(true);
  back.SetStreamHeaders(true);
  alone.SetPosition(0);
  ASSERT_TRUE(expected.LoadFromStreamFormat(alone, ioPCX));
  s.SetPosition(0);
  ASSERT_TRUE(back.LoadFromStreamFormat(s, ioPCX));
  EXPECT_TRUE(Same(*expected.KQBitmap(), *back.KQBitmap()));
  EXPECT_EQ(s.Position(), blockEnd);
}

// A DCX stream save starts a new container; the insert adds a page to the
// file and a failed one leaves it as it was.
TEST_F(PcxTgaThroughComponent, DcxPagesOfFilesAndStreams) {
  TTempDir dir;
  TPictrelIO io(nullptr);
  Fill(*io.KQBitmap(), 8, 5, 10);
  io.Params().SetBitsPerSample(8);
  io.Params().SetSamplesPerPixel(3);

  // A new container starts where the stream stands; what lies before stays.
  TMemoryStream s;
  s.WriteBuffer("not a container at all", 22);
  io.SaveToStreamDCX(s);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 22), "not a container at all");
  EXPECT_EQ(s.Position(), s.Size());
  s.SetPosition(22);
  TPictrelIO one(nullptr);
  ASSERT_TRUE(one.LoadFromStreamDCX(s));
  EXPECT_EQ(one.Params().ImageCount(), 1);
  EXPECT_TRUE(Same(*io.KQBitmap(), *one.KQBitmap()));

  const std::string path = dir.Path("pages.dcx");
  io.SaveToFileDCX(path);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(DCXFileImageCount(path), 1);
  TPictrelIO second(nullptr);
  Fill(*second.KQBitmap(), 6, 9, 140);
  second.Params().SetBitsPerSample(8);
  second.Params().SetSamplesPerPixel(3);
  second.Params().SetDCX_ImageIndex(0);
  second.InsertToFileDCX(path);
  ASSERT_FALSE(second.Aborting());
  EXPECT_EQ(DCXFileImageCount(path), 2);
  TPictrelIO page(nullptr);
  page.Params().SetDCX_ImageIndex(0);
  ASSERT_TRUE(page.LoadFromFileDCX(path));
  EXPECT_TRUE(Same(*second.KQBitmap(), *page.KQBitmap()));
  page.Params().SetDCX_ImageIndex(1);
  ASSERT_TRUE(page.LoadFromFileDCX(path));
  EXPECT_TRUE(Same(*io.KQBitmap(), *page.KQBitmap()));

  // Neither a missing file nor another format takes a page.
  second.InsertToFileDCX(dir.Path("missing.dcx"));
  EXPECT_TRUE(second.Aborting());
  EXPECT_FALSE(FileExists(dir.Path("missing.dcx")));
  const std::string other = dir.Path("other.dcx");
  const std::string text = "plain text, no pages";
  WriteFileBytes(other, std::vector<uint8_t>(text.begin(), text.end()));
  second.InsertToFileDCX(other);
  EXPECT_TRUE(second.Aborting());
  EXPECT_EQ(ReadFileBytes(other), std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(DCXFileImageCount(other), 0);
  EXPECT_EQ(DCXFileImageCount(dir.Path("missing.dcx")), 0);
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
