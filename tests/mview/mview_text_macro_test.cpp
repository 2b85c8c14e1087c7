#include <gtest/gtest.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <string>

#include "mview_test_support.h"
#include "platform/locale_format.h"
#include "support/files.h"

using mviewtest::FormWithMView;

namespace {

// A 40 x 30 picture of a file of 2,500 bytes written on 5 March 2024,
// 14:07:09 (UTC), in the United States English locale.
TEST(MViewTextMacros, ExpandAsTheTableSays) {
  KQSetFormatLocale("en_US");
  kqtest::TScratchDir dir("kq_mview_macro");
  const std::string file = dir.Path("photo.jpg");
  std::ofstream(file) << std::string(2500, 'x');
  utimbuf t{1709647629, 1709647629};  // 2024-03-05 14:07:09 UTC
  ASSERT_EQ(utime(file.c_str(), &t), 0);
  FormWithMView f;
  TKQBitmap b(40, 30, kq24RGB);
  f.view->AppendImage(&b);
  f.view->SetImageFileName(0, file);
  f.view->AppendImage();  // no file, no picture
  const struct {
    const char* text;
    std::string value;
  } cases[] = {
      {"$KQM_FILENAME$", "photo.jpg"},
      {"$kqm_filenamenoext$", "photo"},
      {"$KQM_FILEPATH$", dir.Dir() + "/"},
      {"$KQM_IMAGE_DIMENSIONS$", "40 x 30 x 24bit"},
      {"$KQM_IMAGE_DIM_AND_SIZE$", "40 x 30, 2 KB"},
      {"$KQM_FILESIZE$", "2 KB"},
      {"$KQM_FILEEDITDATE$", "3/5/24"},
      // File dates are kept to two seconds.
      {"$KQM_FILEEDITDATETIME$", "3/5/24 2:07:08 PM UTC"},
      {"$KQM_FILEEDITDATE_AND_SIZE$", "3/5/24, 2 KB"},
      {"$KQM_FILETYPE$", "JPEG image"},
      {"$KQM_UNKNOWN$", "$KQM_UNKNOWN$"},
      {"plain $KQM_FILENAME$", "plain $KQM_FILENAME$"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.view->ExpandTextMacro(c.text, 0), c.value) << c.text;
  // Unknown size and dates draw nothing.
  EXPECT_EQ(f.view->ExpandTextMacro("$KQM_FILESIZE$", 1), "");
  EXPECT_EQ(f.view->ExpandTextMacro("$KQM_FILECREATEDATE$", 1), "");
  EXPECT_EQ(f.view->ExpandTextMacro("$KQM_IMAGE_DIMENSIONS$", 1), "");
  KQSetFormatLocale("");
}

// A text the handler empties is not drawn.
TEST(MViewTextMacros, OnGetTextEmptySuppresses) {
  FormWithMView f;
  f.view->SetStyle(kqmsFlat);
  f.view->SetThumbnailOptionsEx({});
  f.view->AppendImage();
  f.view->SetImageBottomText(0, "MMMMMMMM");
  f.view->DeSelect();
  TKQBitmap with(f.view->ClientWidth(), f.view->ClientHeight(), kq24RGB), without;
  f.view->PaintTo(&with);
  int calls = 0;
  // Asked for each of the three texts, whether they are set or not.
  f.view->OnGetText = [&](TObject*, int32_t, TKQMTextPos, std::string& t) {
    ++calls;
    t.clear();
  };
  without.Allocate(with.Width(), with.Height(), kq24RGB);
  f.view->PaintTo(&without);
  EXPECT_EQ(calls, 3);
  int differing = 0;
  for (int32_t y = 0; y < with.Height(); ++y)
    differing +=
        std::memcmp(with.GetScanline(y), without.GetScanline(y), size_t(with.Width() * 3)) != 0;
  EXPECT_GT(differing, 0);  // the text was there before
  TKQBitmap blank(with.Width(), with.Height(), kq24RGB);
  f.view->SetImageBottomText(0, "");
  f.view->PaintTo(&blank);
  for (int32_t y = 0; y < with.Height(); ++y)
    EXPECT_EQ(std::memcmp(blank.GetScanline(y), without.GetScanline(y), size_t(with.Width() * 3)),
              0)
        << y;
  f.view->OnGetText = nullptr;
}

}  // namespace
