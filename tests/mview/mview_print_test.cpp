// Printing the images of a thumbnail viewer through its multi-image
// component: contact-sheet files read back with ImageMagick, printed pages
// read back from the PDF printer with pdfinfo and pdftoppm, and previews.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mview/pictrel_mio.h"
#include "mview_test_support.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/dialogs.h"
#include "platform/printer.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/pdf_printer.h"
#include "support/peers.h"
#include "support/pnm.h"

using mviewtest::FormWithMView;
using mviewtest::Solid;

namespace {

const TRGB* const kColours = mviewtest::kSolidColours;

class MViewPrint : public kqtest::StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    f = std::make_unique<FormWithMView>();
    mio.SetAttachedMView(f->view);
    mio.OnFinishWork = [this](TObject*) { ++finished; };
  }
  void TearDown() override {
    mio.SetAttachedMView(nullptr);
    f.reset();
    StartedLibrary::TearDown();
  }
  void AddImages(int n, int32_t w = 40, int32_t h = 40) {
    mviewtest::AppendSolidImages(f->view, n, w, h);
  }
  void Select(std::initializer_list<int32_t> Images) {
    f->view->SetEnableMultiSelect(true);
    f->view->DeSelect();
    f->view->SetMultiSelecting(true);
    for (int32_t i : Images) f->view->SetSelectedImage(i);
    f->view->SetMultiSelecting(false);
  }
  // The file as ImageMagick decodes it.
  kqtest::TRGBImage Decode(const std::string& Name) {
    return kqtest::ParsePNMRGB(kqtest::RunCapture("convert '" + Name + "' -depth 8 ppm:-"));
  }
  int Pages() { return pdf.Pages(); }
  kqtest::TRGBImage PrintedPage(int Page) { return pdf.Page(Page); }

  kqtest::TScratchDir dir{"kq_mview_print"};
  std::unique_ptr<FormWithMView> f;
  TPictrelMIO mio{nullptr};
  kqtest::TPdfPrinterScope pdf{dir.Path("out.pdf")};
  TPrinter* printer = pdf.Printer();
  int finished = 0;
};

// Near the colour, allowing for JPEG and resampling.
::testing::AssertionResult Near(const kqtest::TRGBImage& Image, int x, int y, TRGB c) {
  const int r = Image.At(x, y, 0), g = Image.At(x, y, 1), b = Image.At(x, y, 2);
  if (std::abs(r - c.r) <= 12 && std::abs(g - c.g) <= 12 && std::abs(b - c.b) <= 12)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "at " << x << "," << y << ": " << r << "," << g << "," << b << " expected " << int(c.r)
         << "," << int(c.g) << "," << int(c.b);
}

const TRGB kWhiteRGB{255, 255, 255};

// Half-way or more from white paper to a saturated colour: edges are
// measured where the resampled and compressed page crosses half.
bool Ink(const kqtest::TRGBImage& Image, int x, int y) {
  return std::min({Image.At(x, y, 0), Image.At(x, y, 1), Image.At(x, y, 2)}) < 128;
}

TEST_F(MViewPrint, ContactSheetFilesHoldTheirCellsPageByPage) {
  KQ_REQUIRE_PEERS("convert");
  AddImages(7);
  std::vector<int> progress;
  mio.OnProgress = [&](TObject*, int per) { progress.push_back(per); };
  // 200 x 200 pixels of 2 x 2 cells of 100 x 100, no gaps or margins.
  const std::string sheet = dir.Path("sheet.jpg");
  mio.PrintImagesToFile(sheet, 100, 200, 200, 2, 2, 0, 0, false, 0, 0, false, false, false,
                        0xFFFFFF, 0, -1);
  EXPECT_FALSE(kqtest::FileExists(dir.Path("sheet_3.jpg")));
  const int centres[4][2] = {{50, 50}, {150, 50}, {50, 150}, {150, 150}};
  const kqtest::TRGBImage first = Decode(sheet), second = Decode(dir.Path("sheet_2.jpg"));
  ASSERT_EQ(first.w, 200);
  ASSERT_EQ(second.h, 200);
  for (int c = 0; c < 4; ++c) {
    EXPECT_TRUE(Near(first, centres[c][0], centres[c][1], kColours[c])) << "page 1 cell " << c;
    EXPECT_TRUE(Near(second, centres[c][0], centres[c][1], c < 3 ? kColours[4 + c] : kWhiteRGB))
        << "page 2 cell " << c;
  }
  // Two grid runs and the whole.
  EXPECT_EQ(finished, 3);
  for (int per : progress) EXPECT_LE(per, 100);

  // Page 1 alone goes into the name given.
  const std::string alone = dir.Path("alone.jpg");
  progress.clear();
  mio.PrintImagesToFile(alone, 100, 200, 200, 2, 2, 0, 0, false, 0, 0, false, false, false,
                        0xFFFFFF, 0, 1);
  EXPECT_FALSE(kqtest::FileExists(dir.Path("alone_2.jpg")));
  const kqtest::TRGBImage page = Decode(alone);
  ASSERT_EQ(page.w, 200);
  EXPECT_TRUE(Near(page, 50, 50, kColours[4]));
  EXPECT_TRUE(Near(page, 150, 150, kWhiteRGB));
  for (int per : progress) EXPECT_LE(per, 100);
}

TEST_F(MViewPrint, AWideImageFillsTheCellWidthBelowTheTopText) {
  KQ_REQUIRE_PEERS("convert");
  AddImages(1, 80, 40);
  f->view->SetImageTopText(0, "Top");
  mio.PrintImagesToFile(dir.Path("wide.png"), 100, 200, 200, 1, 1, 0, 0, false, 0, 0, false, true,
                        false, 0xFFFFFF, 0, 0);
  // The text's height as the grid measures it.
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(10, 10);
  TCanvas c(&b);
  c.Font()->Assign(*f->view->TopTextFont());
  const int h = c.TextHeight("Top");
  ASSERT_GT(h, 0);
  const kqtest::TRGBImage page = Decode(dir.Path("wide.png"));
  ASSERT_EQ(page.w, 200);
  // Full width, half the height, centred in what the text leaves.
  const int top = (200 - 100 - h) / 2 + h;
  int first = -1, last = -1;
  for (int y = 0; y < 200; ++y)
    if (Near(page, 100, y, kColours[0])) {
      if (first < 0) first = y;
      last = y;
    }
  EXPECT_NEAR(first, top, 1);
  EXPECT_NEAR(last - first + 1, 100, 1);
  EXPECT_TRUE(Near(page, 0, top + 50, kColours[0]));
  EXPECT_TRUE(Near(page, 199, top + 50, kColours[0]));
  // The text is there, above the image.
  int dark = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 200; ++x) dark += page.At(x, y, 0) < 128;
  EXPECT_GT(dark, 5);
}

// A folder's images on a 2 x 2 sheet: each cell's texts are its file's
// name, pixel for pixel as the same font writes them.
TEST_F(MViewPrint, SheetsOfAFolderShowTheFileNamesAsTheViewerDoes) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir folder("kq_mview_names");
  const std::vector<std::string> names = {"amber.png", "birch.png", "cedar.png", "dune.png"};
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(kqtest::RunTool("convert -size 60x40 xc:'#3060a0' " + folder.Path(names[i])));
  TPictrelMView& v = *f->view;
  v.FillFromDirectory(folder.Path(""), -1, false, "", false, "", false, true, kqdtFilename,
                      kqdtNone, kqdtFilenameNoExt);
  ASSERT_EQ(v.ImageCount(), 4);
  mio.PrintImagesToFile(dir.Path("names.png"), 100, 400, 400, 2, 2, 0, 0, false, 0, 0, false, true,
                        false, 0xFFFFFF, 0, 0);
  const kqtest::TRGBImage page = Decode(dir.Path("names.png"));
  ASSERT_EQ(page.w, 400);
  for (int32_t i = 0; i < 4; ++i) {
    const std::string file = v.ImageFileName(i);
    const std::string name = file.substr(file.rfind('/') + 1);
    SCOPED_TRACE(name);
    // The name itself is stored; a macro is expanded when shown.
    EXPECT_EQ(v.ImageTopText(i), name);
    EXPECT_EQ(v.ShownText(i, kqmtpBottom), name.substr(0, name.size() - 4));
    const int x0 = (i % 2) * 200, y0 = (i / 2) * 200;
    // The cell as the same fonts write the two texts on white.
    TBitmap ref;
    ref.SetPixelFormat(pf24bit);
    ref.SetSize(200, 200);
    TCanvas c(&ref);
    c.Brush()->Style = bsSolid;
    c.Brush()->Color = 0xFFFFFF;
    c.FillRect(TRect{0, 0, 200, 200});
    c.Brush()->Style = bsClear;
    auto write = [&](const std::string& Text, TFont* Font, bool Top) {
      c.Font()->Assign(*Font);
      const int w = c.TextWidth(Text), h = c.TextHeight(Text);
      c.TextOut((200 - w) / 2, Top ? 0 : 200 - h, Text);
      return h;
    };
    const int top = write(name, v.TopTextFont(), true);
    const int bottom = write(name.substr(0, name.size() - 4), v.BottomTextFont(), false);
    ASSERT_GT(top, 4);
    int differing = 0, inked = 0;
    for (int y = 0; y < 200; ++y) {
      if (y >= top && y < 200 - bottom) continue;  // the picture's rows
      for (int x = 0; x < 200; ++x) {
        const int want = ref.ScanLine(y)[3 * x];  // black on white: any channel
        const int got = page.At(x0 + x, y0 + y, 0);
        inked += want < 128;
        differing += std::abs(got - want) > 40;
      }
    }
    EXPECT_GT(inked, 20);
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(MViewPrint, ShadowsFallOnWhiteAndBoxesFrameTheCells) {
  KQ_REQUIRE_PEERS("convert");
  AddImages(2);
  // Two cells of 100 x 200 with a blue box each.
  mio.PrintImagesToFile(dir.Path("shadow.png"), 100, 200, 200, 2, 1, 0, 0, false, 0, 0, true, false,
                        true, 0xFFFFFF, 0xFF0000, 0);
  const kqtest::TRGBImage page = Decode(dir.Path("shadow.png"));
  ASSERT_EQ(page.w, 200);
  const TRGB blue{255, 0, 0};
  EXPECT_TRUE(Near(page, 0, 50, blue));
  EXPECT_TRUE(Near(page, 100, 150, blue));
  EXPECT_TRUE(Near(page, 50, 0, blue));
  // Grey shadow pixels merged onto white below the first image.
  int grey = 0;
  for (int y = 100; y < 199; ++y)
    for (int x = 1; x < 99; ++x) {
      const int r = page.At(x, y, 0), g = page.At(x, y, 1), b = page.At(x, y, 2);
      grey += r == g && g == b && r > 40 && r < 230;
    }
  EXPECT_GT(grey, 20);
  EXPECT_TRUE(Near(page, 45, 100, kColours[0]));
}

TEST_F(MViewPrint, GridCellsOnThePrintedPage) {
  KQ_REQUIRE_PEERS("pdftoppm", "pdfinfo");
  AddImages(3);
  // The page is 1240 dots (8.2667 inches) wide at 150 dpi: a right margin of
  // 1.2667 leaves the grid of an 8-inch page with 1-inch margins.
  const double right = 1240.0 / 150 - 7;
  ASSERT_TRUE(printer->BeginDoc());
  mio.PrintImages(3, 2, 0.5, 0.5, false, 1, 1, right, 1, false, false, false, 0);
  ASSERT_TRUE(printer->EndDoc());
  EXPECT_EQ(Pages(), 1);
  const kqtest::TRGBImage page = PrintedPage(1);
  ASSERT_GT(page.w, 0);
  // Cells of (8 - (1 + 1 + 2 x 0.5)) / 3 = 1.6667 inches = 250 dots, 75 apart.
  const int y = page.h / 4;
  for (int c = 0; c < 3; ++c) {
    int first = -1, last = -1;
    for (int x = 0; x < page.w; ++x)
      if (x > 150 + c * 325 - 40 && x < 150 + c * 325 + 290 && Ink(page, x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    EXPECT_NEAR(first, 150 + c * 325, 1) << c;

    EXPECT_NEAR(last - first + 1, 250, 1) << c;
  }
}

TEST_F(MViewPrint, PreviewOfTheSecondPageDrawsItsImages) {
  AddImages(6);
  TBitmap preview;
  mio.PreviewPrintImages(&preview, 400, 400, nullptr, 2, 2, 0, 0, false, 0.5, 0.5, 0.5, 0.5, false,
                         false, false, 0, 1);
  TKQBitmap shown;
  shown.CopyFromTBitmap(&preview);
  ASSERT_GT(shown.Width(), 100);
  const int32_t w = shown.Width(), h = shown.Height();
  // The cells' centres: the margins are a small part of the page.
  auto at = [&](double fx, double fy) {
    return mviewtest::PixelRGB(shown, int32_t(w * fx), int32_t(h * fy));
  };
  auto same = [](TRGB a, TRGB b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
  EXPECT_TRUE(same(at(0.3, 0.3), kColours[4]));
  EXPECT_TRUE(same(at(0.7, 0.3), kColours[5]));
  EXPECT_TRUE(same(at(0.3, 0.7), kWhiteRGB));
  EXPECT_TRUE(same(at(0.7, 0.7), kWhiteRGB));
}

TEST_F(MViewPrint, PagesOfSelectedImagesAndOfSheets) {
  KQ_REQUIRE_PEERS("pdftoppm", "pdfinfo");
  // Pages and solid colours only: a coarse printer draws them as well.
  printer->SetResolution(50);
  AddImages(9);
  Select({2, 5});
  ASSERT_EQ(f->view->DisplayMode(), mdGrid);
  ASSERT_TRUE(printer->BeginDoc());
  mio.PrintImage(-9, nullptr, 1, 1, 1, 1, kqvpCenter, kqhpCenter, kqsFitToPage, 0, 0, 1);
  ASSERT_TRUE(printer->EndDoc());
  ASSERT_EQ(Pages(), 2);
  for (int p = 0; p < 2; ++p) {
    const kqtest::TRGBImage page = PrintedPage(p + 1);
    ASSERT_GT(page.w, 0);
    EXPECT_TRUE(Near(page, page.w / 2, page.h / 2, kColours[p == 0 ? 2 : 5])) << p;
  }
  // ceil(n / (columns x rows)) pages, no blank one after a full page.
  struct Case {
    int Images, Columns, Rows, Pages;
  };
  for (const Case& c : {Case{9, 2, 2, 3}, Case{8, 2, 2, 2}, Case{1, 3, 3, 1}}) {
    while (f->view->ImageCount() > c.Images) f->view->DeleteImage(0);
    ASSERT_TRUE(printer->BeginDoc());
    mio.PrintImages(c.Columns, c.Rows, 0.1, 0.1, false, 1, 1, 1, 1, true, true, true, 0);
    ASSERT_TRUE(printer->EndDoc());
    EXPECT_EQ(Pages(), c.Pages) << c.Images;
  }
}

TEST_F(MViewPrint, OneImageAtAPlaceAndNothingForAnIndexOutside) {
  KQ_REQUIRE_PEERS("pdftoppm", "pdfinfo");
  AddImages(4);
  ASSERT_TRUE(printer->BeginDoc());
  // Two inches by one at (1, 1) inch on the printer's page.
  mio.PrintImagePos(3, nullptr, 1, 1, 2, 1, 1);
  mio.PrintImagePos(4, nullptr, 4, 4, 2, 1, 1);
  mio.PrintImage(-1, nullptr, 1, 1, 1, 1, kqvpTop, kqhpLeft, kqsNormal, 0, 0, 1);
  ASSERT_TRUE(printer->EndDoc());
  ASSERT_EQ(Pages(), 1);
  const kqtest::TRGBImage page = PrintedPage(1);
  ASSERT_GT(page.w, 0);
  EXPECT_TRUE(Near(page, 300, 225, kColours[3]));
  EXPECT_TRUE(Near(page, 145, 225, kWhiteRGB));
  EXPECT_TRUE(Near(page, 455, 225, kWhiteRGB));
  EXPECT_TRUE(Near(page, 750, 675, kWhiteRGB));
}

TEST_F(MViewPrint, NoColumnsOrRowsPrintNothingAndFinish) {
  AddImages(3);
  struct Case {
    int Columns, Rows;
  };
  for (const Case& c : {Case{0, 2}, Case{2, 0}, Case{-1, -1}}) {
    finished = 0;
    mio.PrintImagesToFile(dir.Path("none.png"), 90, 100, 100, c.Columns, c.Rows, 0, 0, false, 0, 0,
                          false, false, false, 0xFFFFFF, 0, -1);
    EXPECT_FALSE(kqtest::FileExists(dir.Path("none.png")));
    ASSERT_TRUE(printer->BeginDoc());
    mio.PrintImages(c.Columns, c.Rows, 0, 0, false, 1, 1, 1, 1, false, false, false, 0);
    EXPECT_EQ(printer->PageNumber(), 1);
    printer->Abort();
    TBitmap preview;
    mio.PreviewPrintImages(&preview, 200, 200, nullptr, c.Columns, c.Rows, 0, 0, false, 0, 0, 0, 0,
                           false, false, false, 0, 0);
    EXPECT_EQ(finished, 3) << c.Columns << " x " << c.Rows;
  }
}

TEST_F(MViewPrint, ASheetNameTakenByAFolderRaisesAndKeepsTheEarlierPage) {
  AddImages(5);
  ASSERT_EQ(mkdir(dir.Path("sheet_2.png").c_str(), 0700), 0);
  try {
    mio.PrintImagesToFile(dir.Path("sheet.png"), 90, 100, 100, 2, 2, 0, 0, false, 0, 0, false,
                          false, false, 0xFFFFFF, 0, -1);
    ADD_FAILURE() << "no exception";
  } catch (const EKQException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to save to " + dir.Path("sheet_2.png"));
  }
  EXPECT_TRUE(kqtest::FileExists(dir.Path("sheet.png")));
}

TEST_F(MViewPrint, TheDialogSaysSoWhenThePrinterCannotBeReset) {
  AddImages(2);
  std::string said;
  kqtest::THookScope messageBox(KQMessageBoxHook,
                                [&](const std::string& Text, const std::string&, uint32_t) {
                                  said = Text;
                                  return IDOK;
                                });
  // A printer that is printing cannot be reset.
  ASSERT_TRUE(printer->BeginDoc());
  EXPECT_FALSE(mio.DoPrintPreviewDialog("Job", false, "", false));
  EXPECT_EQ(said,
            "The Print Preview could not be displayed because a printer has not been configured "
            "on this computer.");
}

}  // namespace
