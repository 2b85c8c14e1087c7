// Camera raw files through the component: row 20 loads by name, by type and
// from a stream, and the JPEG of a CRW file loads with its notification.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "support/dng_files.h"

namespace {

using CameraRawThroughComponent = StartedLibrary;

TEST_F(CameraRawThroughComponent, LoadsByNameTypeAndStream) {
  TTempDir dir;
  const std::vector<uint8_t> dng = kqtest::MakeDNG(kqtest::DngLayout{});
  WriteFileBytes(dir.Path("a.nef"), dng);
  TPictrelIO io(nullptr);
  ASSERT_TRUE(io.LoadFromFile(dir.Path("a.nef"), -1));
  EXPECT_EQ(io.KQBitmap()->Width(), 62);
  EXPECT_EQ(io.KQBitmap()->Height(), 46);
  EXPECT_EQ(io.Params().FileType(), ioRAW);
  EXPECT_EQ(io.Params().RAW_Camera().rfind("Kqcam K1", 0), 0u);

  TPictrelIO byType(nullptr);
  byType.Params().SetRAW_HalfSize(true);
  ASSERT_TRUE(byType.LoadFromFileRAW(dir.Path("a.nef")));
  EXPECT_EQ(byType.KQBitmap()->Width(), 32);

  TMemoryStream s;
  s.WriteBuffer(dng.data(), static_cast<int64_t>(dng.size()));
  s.SetPosition(0);
  TPictrelIO fromStream(nullptr);
  ASSERT_TRUE(fromStream.LoadFromStreamRAW(s));
  EXPECT_EQ(fromStream.KQBitmap()->Width(), 62);

  // Not a raw file: the abort flag.
  WriteFileBytes(dir.Path("b.nef"), std::vector<uint8_t>(3000, 7));
  TPictrelIO bad(nullptr);
  EXPECT_FALSE(bad.LoadFromFileRAW(dir.Path("b.nef")));
  EXPECT_TRUE(bad.Aborting());
}

TEST_F(CameraRawThroughComponent, CrwPreviewJpeg) {
  // The container seed of the CRW fuzz target: a 16 x 12 and a 24 x 18 JPEG.
  const std::string crw = kqtest::SourcePath("fuzz/corpus/crw/ciff.crw");
  TPictrelIO io(nullptr);
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  ASSERT_TRUE(io.LoadJpegFromFileCRW(crw));
  EXPECT_EQ(io.KQBitmap()->Width(), 24);
  EXPECT_EQ(io.KQBitmap()->Height(), 18);
  EXPECT_EQ(io.Params().FileType(), ioRAW);
  EXPECT_EQ(io.Params().FileName(), crw);
  EXPECT_EQ(finished, 1);

  EXPECT_FALSE(io.LoadJpegFromFileCRW(""));
  EXPECT_EQ(finished, 1);
  // No container, or no file: false, and still the notification.
  TTempDir dir;
  WriteFileBytes(dir.Path("x.crw"), kqtest::MakeDNG(kqtest::DngLayout{}));
  EXPECT_FALSE(io.LoadJpegFromFileCRW(dir.Path("x.crw")));
  EXPECT_FALSE(io.LoadJpegFromFileCRW(dir.Path("missing.crw")));
  EXPECT_EQ(finished, 3);
}

}  // namespace
