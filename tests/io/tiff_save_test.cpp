// The component's TIFF save and page insert: by file and by stream, with
// and without the "TIFF" stream header; a failed insert leaves the file as
// it was.

#include <gtest/gtest.h>

#include <string>

#include "core/bitmap.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/pictrel_io.h"
#include "io/tiff_file_ops.h"
#include "io_test_support.h"
#include "support/files.h"
#include "support/pictures.h"

namespace {

using TiffSave = StartedLibrary;
using kqtest::Diff;
using kqtest::FromBitmap;

TEST_F(TiffSave, SaveAndInsertByFileAndStream) {
  TPictrelIO io(nullptr);
  kqtest::ToBitmap(kqtest::MakePicture(16, 12), *io.KQBitmap(), false);
  const kqtest::TRGBAImage picture = FromBitmap(*io.KQBitmap());
  kqtest::TScratchDir dir{"kqtiffsave"};
  const std::string file = dir / "page.tif";
  io.SaveToFile(file, -1);
  ASSERT_FALSE(io.Aborting());
  io.Params().SetTIFF_ImageIndex(0);
  EXPECT_EQ(io.InsertToFileTIFF(file), 2);
  EXPECT_FALSE(io.Aborting());
  TPictrelIO back(nullptr);
  back.Params().SetTIFF_ImageIndex(1);
  ASSERT_TRUE(back.LoadFromFile(file, ioTIFF));
  EXPECT_EQ(back.Params().ImageCount(), 2);
  EXPECT_EQ(Diff(FromBitmap(*back.KQBitmap()), picture, false), "");

  // A failed insert leaves the file as it was.
  const std::vector<uint8_t> before = kqtest::ReadFileBytes(file);
  io.Params().SetTIFF_ImageIndex(-1);
  EXPECT_EQ(io.InsertToFileTIFF(file), 0);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(kqtest::ReadFileBytes(file), before);
  io.Params().SetTIFF_ImageIndex(0);
  EXPECT_EQ(io.InsertToFileTIFF(dir / "missing.tif"), 0);
  EXPECT_TRUE(io.Aborting());

  // The stream header is written ahead of the file and read back.
  TMemoryStream s;
  io.SetStreamHeaders(true);
  io.SaveToStreamTIFF(s);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 4), "TIFF");
  s.Seek(0, soBeginning);
  TPictrelIO reader(nullptr);
  reader.SetStreamHeaders(true);
  EXPECT_TRUE(reader.LoadFromStreamFormat(s, ioTIFF));
  EXPECT_EQ(Diff(FromBitmap(*reader.KQBitmap()), picture, false), "");
  EXPECT_EQ(s.Position(), s.Size());

  // An insert into a stream starts at position 0, whatever the position.
  TMemoryStream plain;
  io.SetStreamHeaders(false);
  io.SaveToStreamTIFF(plain);
  io.Params().SetTIFF_ImageIndex(5);
  EXPECT_EQ(io.InsertToStreamTIFF(plain), 2);
  EXPECT_FALSE(io.Aborting());
  plain.Seek(0, soBeginning);
  TPictrelIO pages(nullptr);
  pages.Params().SetTIFF_ImageIndex(1);
  ASSERT_TRUE(pages.LoadFromStreamFormat(plain, ioTIFF));
  EXPECT_EQ(pages.Params().ImageCount(), 2);
}

TEST_F(TiffSave, PageCountDeleteAndReplaceByFile) {
  TPictrelIO io(nullptr);
  kqtest::TScratchDir dir{"kqtiffsave"};
  const std::string file = dir / "pages.tif";
  std::vector<kqtest::TRGBAImage> pictures;
  for (uint32_t seed : {1u, 2u, 3u}) {
    kqtest::ToBitmap(kqtest::MakePicture(16, 12, 0, seed), *io.KQBitmap(), false);
    pictures.push_back(FromBitmap(*io.KQBitmap()));
    if (seed == 1) {
      io.SaveToFile(file, -1);
    } else {
      io.Params().SetTIFF_ImageIndex(99);
      io.InsertToFileTIFF(file);
    }
  }
  EXPECT_EQ(TIFFFileImageCount(file), 3);
  auto page = [&](int i) {
    TPictrelIO back(nullptr);
    back.Params().SetTIFF_ImageIndex(i);
    EXPECT_TRUE(back.LoadFromFile(file, ioTIFF));
    return FromBitmap(*back.KQBitmap());
  };
  // Page 1 replaced by a new picture, in its place.
  kqtest::ToBitmap(kqtest::MakePicture(16, 12, 0, 9), *io.KQBitmap(), false);
  io.Params().SetTIFF_ImageIndex(1);
  EXPECT_EQ(io.ReplaceFileTIFF(file), 3);
  EXPECT_EQ(Diff(page(0), pictures[0], false), "");
  EXPECT_EQ(Diff(page(1), FromBitmap(*io.KQBitmap()), false), "");
  EXPECT_EQ(Diff(page(2), pictures[2], false), "");
  EXPECT_EQ(DeleteTIFFFileImage(file, 0), 2);
  EXPECT_EQ(TIFFFileImageCount(file), 2);
  EXPECT_EQ(Diff(page(1), pictures[2], false), "");

  // The same on a stream.
  TMemoryStream s;
  {
    TKQWideFileStream f(file, fmOpenRead);
    s.LoadFromStream(f);
  }
  io.Params().SetTIFF_ImageIndex(0);
  EXPECT_EQ(io.ReplaceStreamTIFF(s), 2);
  EXPECT_FALSE(io.Aborting());

  // A file that is no TIFF stays as it is.
  const std::string other = dir / "other.bin";
  kqtest::WriteFileBytes(other, {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
  EXPECT_EQ(DeleteTIFFFileImage(other, 0), 0);
  EXPECT_EQ(TIFFFileImageCount(other), 0);
  EXPECT_EQ(kqtest::ReadFileBytes(other).size(), 10u);
  EXPECT_EQ(TIFFFileImageCount(dir / "missing.tif"), 0);
}

}  // namespace
