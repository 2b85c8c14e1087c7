#include "platform/printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Printer, PagesAreWhiteBitmapsWrittenToAPdfWithTheirCopies) {
  TPrinter p;
  EXPECT_EQ(p.Printers().size(), 1u);
  EXPECT_FALSE(p.BeginDoc()) << "no output file";
  EXPECT_EQ(p.Canvas(), nullptr);
  const std::string file = ::testing::TempDir() + "printer_test.pdf";
  std::remove(file.c_str());
  p.SetOutputFile(file);
  p.SetTitle("two pages");
  p.SetCopies(2);
  ASSERT_TRUE(p.BeginDoc());
  EXPECT_FALSE(p.BeginDoc()) << "already printing";
  EXPECT_EQ(p.PageWidth(), 1240);  // A4 at 150 dpi
  EXPECT_EQ(p.PageHeight(), 1754);
  p.SetOrientation(poLandscape);
  EXPECT_EQ(p.Orientation(), poPortrait) << "fixed while printing";
  TBitmap* page = p.PageBitmap();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Width(), 1240);
  EXPECT_EQ(page->ScanLine(100)[30], 255);
  p.Canvas()->Brush()->Color = clBlack;
  p.Canvas()->FillRect(TRect{10, 10, 20, 20});
  EXPECT_EQ(page->ScanLine(15)[15 * 3], 0);
  p.NewPage();
  EXPECT_EQ(p.PageNumber(), 2);
  EXPECT_EQ(p.PageBitmap()->ScanLine(15)[15 * 3], 255) << "a new page is blank";
  ASSERT_TRUE(p.EndDoc());
  EXPECT_FALSE(p.Printing());
  const std::string pdf = Slurp(file);
  ASSERT_EQ(pdf.rfind("%PDF", 0), 0u);
  EXPECT_NE(pdf.find("/Count 4"), std::string::npos) << "two pages, two copies";
  std::remove(file.c_str());

  // An aborted document writes nothing.
  ASSERT_TRUE(p.BeginDoc());
  p.Abort();
  EXPECT_FALSE(p.Printing());
  EXPECT_FALSE(std::ifstream(file).good());

  // A fresh selection resets the settings.
  p.SetOrientation(poLandscape);
  EXPECT_EQ(p.PageWidth(), 1754);
  ASSERT_TRUE(p.SetPrinter(0, true));
  EXPECT_EQ(p.Copies(), 1);
  EXPECT_EQ(p.Orientation(), poPortrait);
  EXPECT_EQ(p.Title(), "");
  EXPECT_FALSE(p.SetPrinter(1, true));
}

}  // namespace
