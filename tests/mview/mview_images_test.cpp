#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mview_test_support.h"
#include "platform/bitmap.h"
#include "support/files.h"

using mviewtest::FormWithMView;
using mviewtest::PixelRGB;
using mviewtest::Solid;

namespace {

// ---------------------------------------------------------------- storing pictures

TEST(MViewImages, ThumbStoreReducesToTheBoxAndKeepsTheOriginalSize) {
  FormWithMView f;
  f.view->SetStoreType(kqtThumb);
  auto big = Solid(1000, 500, TRGB{10, 20, 30});
  f.view->AppendImage(big.get());
  EXPECT_EQ(f.view->ImageWidth(0), 100);
  EXPECT_EQ(f.view->ImageHeight(0), 50);
  EXPECT_EQ(f.view->ImageOriginalWidth(0), 1000);
  EXPECT_EQ(f.view->ImageOriginalHeight(0), 500);
  TKQBitmap out;
  f.view->CopyToKQBitmap(0, &out);
  EXPECT_EQ(PixelRGB(out, 50, 25), (TRGB{10, 20, 30}));

  // A small picture is enlarged only with kqtxStretchSmallImages.
  auto small = Solid(20, 10, TRGB{1, 2, 3});
  f.view->AppendImage(small.get());
  EXPECT_EQ(f.view->ImageWidth(1), 100);
  EXPECT_EQ(f.view->ImageHeight(1), 50);
  f.view->SetThumbnailOptionsEx(TKQMThumbnailOptionsEx{});
  f.view->AppendImage(small.get());
  EXPECT_EQ(f.view->ImageWidth(2), 20);
  EXPECT_EQ(f.view->ImageOriginalWidth(2), 20);

  // The normal store keeps the full picture.
  f.view->SetStoreType(kqtNormal);
  f.view->AppendImage(big.get());
  EXPECT_EQ(f.view->ImageWidth(3), 1000);
}

// A 1-bit checkerboard of 200 x 200 into the 100 x 100 box: each target pixel
// is the share of set pixels in its box of source pixels (worked out from
// the boxes: 2 x 2 at the top-left corner, 3 x 3 inside, 3 x 2 on the top row).
TEST(MViewImages, BilevelPicturesReduceToGreyShares) {
  FormWithMView f;
  f.view->SetStoreType(kqtThumb);
  TKQBitmap checker(200, 200, kq1g);
  for (int32_t y = 0; y < 200; ++y) {
    auto* row = static_cast<uint8_t*>(checker.GetScanline(y));
    std::memset(row, y % 2 == 0 ? 0x55 : 0xAA, size_t(checker.RowLen()));
  }
  f.view->AppendImage(&checker);
  TKQBitmap out;
  f.view->CopyToKQBitmap(0, &out);
  ASSERT_EQ(out.PixelFormat(), kq24RGB);
  ASSERT_EQ(out.Width(), 100);
  const struct {
    int32_t x, y;
    uint8_t grey;
  } probes[] = {{0, 0, 127}, {1, 0, 127}, {1, 1, 113}, {2, 1, 113}};
  for (const auto& p : probes) {
    const TRGB c = PixelRGB(out, p.x, p.y);
    EXPECT_EQ(c, (TRGB{p.grey, p.grey, p.grey})) << p.x << "," << p.y;
  }
}

// Transparent pixels take a neutral grey before the filter, so their hidden
// colour does not bleed into the edge; the alpha channel follows.
TEST(MViewImages, TransparentPixelsBecomeGreyBeforeFiltering) {
  FormWithMView f;
  f.view->SetStoreType(kqtThumb);
  auto src = Solid(200, 100, TRGB{0, 0, 255});
  TKQBitmap* a = src->AlphaChannel();
  for (int32_t y = 0; y < 100; ++y) {
    auto* row = static_cast<uint8_t*>(a->GetScanline(y));
    std::memset(row, 0, 100);
    std::memset(row + 100, 255, 100);
  }
  a->SetFull(false);
  f.view->AppendImage(src.get());
  EXPECT_EQ(PixelRGB(*src, 10, 10), (TRGB{128, 128, 128}));
  EXPECT_EQ(PixelRGB(*src, 150, 10), (TRGB{0, 0, 255}));
  TKQBitmap out;
  f.view->CopyToKQBitmap(0, &out);
  ASSERT_EQ(out.Width(), 100);
  ASSERT_TRUE(out.HasAlphaChannel());
  EXPECT_EQ(PixelRGB(out, 10, 10), (TRGB{128, 128, 128}));
  EXPECT_EQ(PixelRGB(out, 90, 10), (TRGB{0, 0, 255}));
  EXPECT_EQ(static_cast<uint8_t*>(out.AlphaChannel()->GetScanline(10))[10], 0);
  EXPECT_EQ(static_cast<uint8_t*>(out.AlphaChannel()->GetScanline(10))[90], 255);
}

// ---------------------------------------------------------------- insertion and removal

TEST(MViewImages, InsertionSelectsAsAsked) {
  FormWithMView f;
  f.view->InsertImageEx(50, imsAuto);  // past the end: appended
  f.view->InsertImageEx(0, imsAuto);
  EXPECT_EQ(f.view->ImageCount(), 2);
  EXPECT_EQ(f.view->SelectedImage(), 0);  // the first one became current and stays so
  f.view->InsertImageEx(-3, imsNever);
  EXPECT_EQ(f.view->ImageCount(), 3);
  EXPECT_EQ(f.view->SelectedImage(), 0);
  f.view->InsertImage(1, 40, 30, kq8g);
  EXPECT_EQ(f.view->SelectedImage(), 1);
  EXPECT_EQ(f.view->ImageWidth(1), 40);
  EXPECT_EQ(f.view->ImageBitCount(1), 8);
}

TEST(MViewImages, RemovalKeepsTheCurrentPicture) {
  FormWithMView f;
  for (uint8_t i = 0; i < 5; ++i) f.view->AppendImage(Solid(4, 4, TRGB{i, 0, 0}).get());
  auto currentBlue = [&] { return PixelRGB(*f.view->GetKQBitmap(), 0, 0).b; };
  ASSERT_EQ(f.view->SelectedImage(), 4);
  f.view->DeleteImage(4);  // the current last one: the new last becomes current
  EXPECT_EQ(f.view->SelectedImage(), 3);
  EXPECT_EQ(currentBlue(), 3);
  f.view->SetSelectedImage(2);
  f.view->DeleteImage(0);  // before the current one: the same picture, one lower
  EXPECT_EQ(f.view->SelectedImage(), 1);
  EXPECT_EQ(currentBlue(), 2);
  f.view->DeleteImage(1);  // the current one: the image that moved in
  EXPECT_EQ(f.view->SelectedImage(), 1);
  EXPECT_EQ(currentBlue(), 3);
  EXPECT_FALSE(f.view->RemoveImage(7, false));
  f.view->RemoveAllImages();
  EXPECT_EQ(f.view->ImageCount(), 0);
  EXPECT_EQ(f.view->SelectedImage(), -1);
  EXPECT_EQ(f.view->ImageList()->GetImageCount(), 0);
}

TEST(MViewImages, DeleteSelectedRemovesFromTheHighestIndexDown) {
  FormWithMView f;
  f.Append(10, 8, 8);
  f.view->SetEnableMultiSelect(true);
  f.view->DeSelect();
  f.view->SetMultiSelecting(true);
  for (int32_t i : {7, 2, 5}) f.view->SetSelectedImage(i);
  f.view->SetMultiSelecting(false);
  EXPECT_EQ(f.view->MultiSelectedImagesList(), (TKQArrayOfInteger{7, 2, 5}));
  std::vector<int32_t> removed;
  f.view->OnDestroyImage = [&](TObject*, int32_t idx) { removed.push_back(idx); };
  f.view->DeleteSelectedImages();
  f.view->OnDestroyImage = nullptr;
  EXPECT_EQ(removed, (std::vector<int32_t>{7, 5, 2}));
  EXPECT_EQ(f.view->ImageCount(), 7);
}

TEST(MViewImages, MultiSelectTogglesAndKeepsOne) {
  FormWithMView f;
  f.Append(4, 8, 8);
  f.view->SetEnableMultiSelect(true);
  f.view->SetMultiSelecting(true);
  f.view->SetSelectedImage(1);
  f.view->SetSelectedImage(1);  // listed again: toggled off, nothing current
  EXPECT_EQ(f.view->MultiSelectedImagesCount(), 0);
  EXPECT_EQ(f.view->SelectedImage(), -1);
  f.view->SetMultiSelectionOptions(TKQMultiSelectionOptions{kqmoLeaveOneSelected});
  f.view->DeSelect();
  f.view->SetSelectedImage(2);
  f.view->SetSelectedImage(2);  // the only one: kept, and listed once
  EXPECT_EQ(f.view->MultiSelectedImagesList(), (TKQArrayOfInteger{2}));
  f.view->SetSelectedImage(0);
  EXPECT_EQ(f.view->MultiSelectedImagesList(), (TKQArrayOfInteger{2, 0}));
  EXPECT_TRUE(f.view->IsSelected(2));
  EXPECT_FALSE(f.view->IsSelected(1));
}

TEST(MViewImages, AppendSplitCutsRowByRow) {
  FormWithMView f;
  TKQBitmap grid(250, 100, kq24RGB);
  for (int32_t y = 0; y < 100; ++y) {
    auto* row = static_cast<uint8_t*>(grid.GetScanline(y));
    for (int32_t x = 0; x < 250; ++x)
      row[3 * x] = uint8_t(x), row[3 * x + 1] = 0, row[3 * x + 2] = 0;
  }
  EXPECT_EQ(f.view->AppendSplit(&grid, 100, 100, 0), 3);
  ASSERT_EQ(f.view->ImageCount(), 3);
  TKQBitmap last;
  f.view->CopyToKQBitmap(2, &last);
  EXPECT_EQ(last.Width(), 100);
  EXPECT_EQ(PixelRGB(last, 0, 50).b, 200);
  EXPECT_EQ(PixelRGB(last, 49, 50).b, 249);
  EXPECT_EQ(f.view->AppendSplit(&grid, 100, 50, 4), 4);
  EXPECT_EQ(f.view->AppendSplit(&grid, 0, 50, 0), 0);
}

TEST(MViewImages, SetImageRectStoresTheRectangleAtFullSize) {
  FormWithMView f;
  f.view->SetStoreType(kqtThumb);
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(300, 300);
  f.view->AppendImage();
  f.view->SetImageRect(0, &source, 0, 10, 249, 400);  // the bottom is lowered to 299
  EXPECT_EQ(f.view->ImageWidth(0), 250);
  EXPECT_EQ(f.view->ImageHeight(0), 290);
  EXPECT_EQ(f.view->ImageOriginalWidth(0), 300);
  f.view->SetImageRect(5, &source, 0, 0, 9, 9);  // past the end: nothing
  EXPECT_EQ(f.view->ImageCount(), 1);
}

// Listeners read the change while they run; afterwards it is reset.
TEST(MViewImages, ListenersReadTheLastChange) {
  FormWithMView f;
  std::vector<std::pair<int32_t, int32_t>> seen;
  f.view->RegisterBitmapChangeEvent([&](TObject*, bool destroying) {
    if (!destroying && f.view->GetLastOp() != 0)
      seen.emplace_back(f.view->GetLastOp(), f.view->GetLastOpIdx());
  });
  f.view->AppendImage(8, 8, kq24RGB);
  f.view->InsertImage(0, 8, 8, kq24RGB);
  f.view->DeleteImage(1);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {1, 0}, {2, 1}}));
  EXPECT_EQ(f.view->GetLastOp(), 0);
}

// ---------------------------------------------------------------- accessors

TEST(MViewImages, AccessorsOfOneImage) {
  FormWithMView f;
  f.view->AppendImage();
  f.view->SetImageID(0, 42);
  // An image without a source (no file, no identifier handler) hands nothing out.
  EXPECT_EQ(f.view->GetTKQBitmap(0), nullptr);
  f.view->SetImageFileName(0, "/no/such/dir/picture.png");
  EXPECT_EQ(f.view->ImageID(0), -1);  // file-based now
  EXPECT_EQ(f.view->ImageCreateDate(0), 0);
  EXPECT_EQ(f.view->ImageFileSize(0), -1);  // looked up once
  EXPECT_EQ(f.view->ImageEditDate(0), 0);
  // Outside the list: neutral answers, writes ignored.
  EXPECT_EQ(f.view->ImageWidth(3), 0);
  EXPECT_EQ(f.view->ImageFileName(-1), "");
  f.view->SetImageTopText(9, "x");
  EXPECT_THROW(f.view->GetTKQBitmap(5), std::out_of_range);
  // A file that is not there is read when asked for: its picture is the
  // missing-file icon.
  TKQBitmap* missing = f.view->GetTKQBitmap(0);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Width(), 180);
  EXPECT_EQ(f.view->ImageSourceType(0), kqstFileIcon);
  f.view->ReleaseBitmap(0, false);
  f.view->ReloadImage(0);
  EXPECT_FALSE(f.view->HasPicture(0));

  // A tall top text widens the band; a short one never narrows it.
  f.view->TopTextFont()->Size = 30;
  f.view->SetImageTopText(0, "Tall");
  const int32_t gap = f.view->UpperGap();
  EXPECT_GT(gap, 20);
  f.view->TopTextFont()->Size = 6;
  f.view->SetImageTopText(0, "small");
  EXPECT_EQ(f.view->UpperGap(), gap);

  // The original size of an image with only a cached thumbnail comes from "ICACHE".
  auto b = Solid(30, 20, TRGB{});
  TKQImageInfo* r = f.view->ImageInfo(0);
  r->cacheImage = f.view->CacheList()->AddKQBitmap(b.get());
  f.view->CacheList()->SetImageOriginalWidth(r->cacheImage, 640);
  EXPECT_EQ(f.view->ImageOriginalWidth(0), 640);
  f.view->ClearThumbnailCaches();
  EXPECT_EQ(r->cacheImage, nullptr);
  EXPECT_EQ(f.view->ImageOriginalWidth(0), 0);
}

// ---------------------------------------------------------------- lifetime

// The descriptors open now that were not before. Other threads of the
// process (Qt's, loaders of earlier tests winding down) may close theirs
// meanwhile: what counts is a descriptor that was not there before.
std::vector<std::string> NewDescriptors(const std::map<int, std::string>& Before) {
  std::vector<std::string> added;
  for (const auto& [fd, target] : kqtest::OpenDescriptors()) {
    if (target.rfind("/proc/", 0) == 0) continue;  // the listing's own
    const auto was = Before.find(fd);
    if (was == Before.end() || was->second != target) added.push_back(std::to_string(fd) + " -> " + target);
  }
  return added;
}

TEST(MViewImages, ADestroyedViewerLeavesNoTemporaryFile) {
  kqtest::TScratchDir tmp("kq_mview_tmp");
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.Dir().c_str(), 1);
  const auto before = kqtest::OpenDescriptors();
  {
    FormWithMView f;
    ASSERT_TRUE(f.view->ImageCacheUseDisk());
    f.Append(500, 40, 30);
    EXPECT_EQ(f.view->ImageCount(), 500);
    EXPECT_GT(f.view->ImageList()->StoreSize(), 500 * 40 * 30 * 3 - 1);
  }
  EXPECT_EQ(NewDescriptors(before), std::vector<std::string>{});
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Dir()));
}

}  // namespace
