// The multi-image print dialog opened through TPictrelMIO::DoPrintPreviewDialog
// on the in-memory host, the ShowModal hook playing the user and calling the
// preview timer's tick; what it prints is read back from the PDF printer.

#include "dialogs/print_form_multi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "core/word_table.h"
#include "io/annotations.h"
#include "mview/mview_test_support.h"
#include "platform/dialogs.h"
#include "platform/monitors.h"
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

// The colours the tests expect by image number: image i added by AddImages must come out filled
// with kColours[i], starting from 0.
const TRGB* const kColours = mviewtest::kSolidColours;

// Each test adds images to a viewer, opens the dialog with Run and does the user's work inside
// Act, where the live form can still be examined. What was stored or printed is checked after Run
// returns. mio is fetched from the view in f, so it is not to be used once TearDown has dropped f.
class MultiPrintDialog : public kqtest::StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    f = std::make_unique<FormWithMView>();
    mio = f->view->MIO();
  }
  // GoogleTest destroys the members after TearDown, so the hook and the viewer form are dropped
  // here by hand to be gone before the base class tears down. The hook goes first, because its
  // lambda refers to this fixture.
  void TearDown() override {
    modal_.reset();
    f.reset();
    StartedLibrary::TearDown();
  }
  void AddImages(int n, int32_t w = 40, int32_t h = 40) {
    mviewtest::AppendSolidImages(f->view, n, w, h);
  }
  // Returns the dialog's answer: true after a print, false after Cancel or when Act presses
  // nothing. Thumbnails comes before Annotations here, the reverse of their order in
  // DoPrintPreviewDialog.
  bool Run(const std::function<void(TfkqPrnForm3&)>& Act, bool Thumbnails = false,
           bool Annotations = false) {
    opened = 0;
    // emplace destroys the scope of an earlier Run before it builds the new one, so two hooks are
    // never stacked.
    modal_.emplace(KQShowModalHook, [&](TForm* form) {
      ++opened;
      auto* d = dynamic_cast<TfkqPrnForm3*>(form);
      // A failed ASSERT leaves only this lambda, so DoPrintPreviewDialog still returns normally
      // and the failure is reported by the test.
      ASSERT_NE(d, nullptr);
      Act(*d);
    });
    return mio->DoPrintPreviewDialog("Job", Annotations, "", Thumbnails);
  }
  // The preview timer's tick.
  static void Tick(TfkqPrnForm3& d) {
    // A change must have left the timer running. Calling the handler directly spares the test the
    // 750 ms wait, and the handler must switch the timer off, so that one burst of changes gives
    // one drawing.
    ASSERT_TRUE(d.tmrUpdatePreview->Enabled());
    EXPECT_EQ(d.tmrUpdatePreview->Interval(), 750);
    d.tmrUpdatePreview->OnTimer(d.tmrUpdatePreview);
    EXPECT_FALSE(d.tmrUpdatePreview->Enabled());
  }
  int Pages() { return pdf.Pages(); }
  kqtest::TRGBImage PrintedPage(int Page) { return pdf.Page(Page); }
  // The columns of a row of the page that hold ink (half-way to black or to
  // a saturated colour), as [first, last] runs.
  // Limit 128 for solid colours; a higher one finds pixel-fine patterns
  // that the page shows as grey.
  static std::vector<std::pair<int, int>> InkRuns(const kqtest::TRGBImage& Page, int y,
                                                  int Limit = 128) {
    // Ink in columns 3, 4, 5 and 9 gives the runs {3, 5} and {9, 9}. A row without ink gives an
    // empty list.
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < Page.w; ++x) {
      // The darkest channel decides: pure red (255, 0, 0) has a minimum of 0 and counts as ink,
      // while white has 255 and does not.
      const bool ink = std::min({Page.At(x, y, 0), Page.At(x, y, 1), Page.At(x, y, 2)}) < Limit;
      if (!ink) continue;
      if (runs.empty() || runs.back().second != x - 1)
        runs.push_back({x, x});
      else
        runs.back().second = x;
    }
    return runs;
  }

  // The order of the members matters: pdf takes its path from dir and printer comes from pdf.
  // Destruction runs backwards, so the printer scope ends before the folder it writes to.
  kqtest::TScratchDir dir{"kq_multi_print"};
  std::unique_ptr<FormWithMView> f;
  TPictrelMIO* mio = nullptr;
  kqtest::TPdfPrinterScope pdf{dir.Path("out.pdf")};
  TPrinter* printer = pdf.Printer();
  int opened = 0;
  std::optional<kqtest::THookScope> modal_;
};

// Each channel may be off by up to 12 either way, so a green of 255 is still accepted at 243.
bool SameColour(const kqtest::TRGBImage& Image, int x, int y, TRGB c) {
  return std::abs(Image.At(x, y, 0) - c.r) <= 12 && std::abs(Image.At(x, y, 1) - c.g) <= 12 &&
         std::abs(Image.At(x, y, 2) - c.b) <= 12;
}

TEST(MultiPrintDialogWords, NumbersFillOnlyTheirPlaces) {
  struct Case {
    const char* Text;
    std::initializer_list<int32_t> Values;
    const char* Expected;
  };
  // Values fill the %d places from left to right. A place with no value left stays as it is, so
  // one value for "%d and %d" gives "5 and %d". Surplus values are ignored, %% becomes a single %,
  // and %s or a lone % at the end passes through.
  const Case cases[] = {
      {"Page %d of %d", {1, 2}, "Page 1 of 2"}, {"%d pages", {7}, "7 pages"},
      {"%s of %d%%", {3}, "%s of 3%%"},         {"%d and %d", {5}, "5 and %d"},
      {"no number", {1}, "no number"},          {"%", {1}, "%"},
  };
  for (const Case& c : cases) EXPECT_EQ(KQFormatWordNumbers(c.Text, c.Values), c.Expected);
}

TEST_F(MultiPrintDialog, ThumbnailPagesTurnWithTheButtons) {
  AddImages(23, 8, 8);
  EXPECT_FALSE(Run(
      [](TfkqPrnForm3& d) {
        // Asking for thumbnails opens the dialog on entry 6 of the size list, which brings up the
        // page buttons and hides grpOther.
        EXPECT_EQ(d.cmbPrintSize->ItemIndex(), 6);
        EXPECT_TRUE(d.btnNext->Visible());
        EXPECT_FALSE(d.grpOther->Visible());
        Tick(d);
        EXPECT_EQ(d.Caption(), "Print (Page 1 of 2)");
        EXPECT_FALSE(d.btnPrevious->Enabled());
        EXPECT_TRUE(d.btnNext->Enabled());
        // A click only moves the page number and restarts the timer; the caption and the buttons
        // are checked after the tick.
        d.btnNext->Click();
        Tick(d);
        EXPECT_EQ(d.Caption(), "Print (Page 2 of 2)");
        EXPECT_TRUE(d.btnPrevious->Enabled());
        EXPECT_FALSE(d.btnNext->Enabled());
        // Past the end stays on the last page.
        d.btnNext->Click();
        // Tick insists on a running timer, so the click must have reached the handler although
        // btnNext is disabled. It is the limit on the page number that holds page 2 here, not the
        // state of the button.
        Tick(d);
        EXPECT_EQ(d.Caption(), "Print (Page 2 of 2)");
        // No columns count as one column: 23 pages of 5.
        d.edtThumbnailColumns->SetText("0");
        // 23 images at 5 to a page need 4.6 pages, rounded up to 5. The current page number
        // survives the new layout, hence page 2.
        Tick(d);
        EXPECT_EQ(d.Caption(), "Print (Page 2 of 5)");
        // Typed counts whose product passes 32 bits make one page; stepping
        // up from the largest count stays there.
        d.edtThumbnailColumns->SetText("65536");
        d.edtThumbnailRows->SetText("65536");
        // 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits and leave no images per page to
        // divide by. With a single page left, the current page also has to drop from 2 to 1.
        Tick(d);
        EXPECT_EQ(d.Caption(), "Print (Page 1 of 1)");
        d.updThumbnailRows->OnClick(d.updThumbnailRows, btNext);
        EXPECT_EQ(d.edtThumbnailRows->Text(), "65537");
        // The largest 32-bit signed value: adding one more would overflow, so the step must leave
        // the text alone.
        d.edtThumbnailRows->SetText("2147483647");
        d.updThumbnailRows->OnClick(d.updThumbnailRows, btNext);
        EXPECT_EQ(d.edtThumbnailRows->Text(), "2147483647");
      },
      true));
  // Without this the test could pass with no dialog at all: the checks inside Act would not run,
  // and Run would still answer false.
  EXPECT_EQ(opened, 1);
}

TEST_F(MultiPrintDialog, SelectedImagesPrintOnePerPageInSelectionOrder) {
  KQ_REQUIRE_PEERS("pdftoppm", "pdfinfo");
  AddImages(8);
  EXPECT_TRUE(Run([](TfkqPrnForm3& d) {
    // The dialog works on a viewer of its own, filled from the caller's; the selection below is
    // made in that one.
    ASSERT_EQ(d.PictrelMView1->ImageCount(), 8);
    // Entry 1 limits the job to the selected images, as the three pages for eight images show.
    d.cmbPrintSelector->SetItemIndex(1);
    TPictrelMView* list = d.PictrelMView1;
    // Any selection the list opened with is cleared first, and multi-selecting makes each
    // SetSelectedImage add to the selection instead of replacing it. The order 4, 1, 6 is
    // deliberately not ascending, so a job that sorted the images would fail.
    list->DeSelect();
    list->SetMultiSelecting(true);
    for (int32_t i : {4, 1, 6}) list->SetSelectedImage(i);
    list->SetMultiSelecting(false);
    d.btnPrint->Click();
  }));
  ASSERT_EQ(Pages(), 3);
  const int order[] = {4, 1, 6};
  for (int p = 0; p < 3; ++p) {
    // PDF pages count from 1, while order counts from 0.
    const kqtest::TRGBImage page = PrintedPage(p + 1);
    ASSERT_GT(page.w, 0);
    EXPECT_TRUE(SameColour(page, page.w / 2, page.h / 2, kColours[order[p]])) << p;
  }
}

TEST_F(MultiPrintDialog, AThumbnailViewerPrintsFromTheFileWhileItIsThere) {
  KQ_REQUIRE_PEERS("convert", "pdftoppm", "pdfinfo");
  // Pixel-fine detail: black and white alternate from pixel to pixel.
  for (const char* name : {"a.png", "b.png"})
    ASSERT_TRUE(kqtest::RunTool("convert -size 400x300 pattern:gray50 -type TrueColor '" +
                                dir.Path(name) + "'"));
  // In this mode the viewer holds reduced pictures, so the full detail is to be had only from the
  // named file.
  f->view->SetStoreType(kqtThumb);
  for (const char* name : {"a.png", "b.png"}) {
    const int32_t idx = f->view->AppendImage();
    f->view->SetImageFileName(idx, dir.Path(name));
    ASSERT_TRUE(f->view->SetImageFromFile(idx, dir.Path(name)));
  }
  TKQBitmap* thumb = f->view->GetTKQBitmap(1);
  ASSERT_NE(thumb, nullptr);
  const int32_t thumbWidth = thumb->Width();
  // A bitmap got with GetTKQBitmap is given back with ReleaseBitmap, so the width is copied out
  // beforehand.
  f->view->ReleaseBitmap(1, false);
  // The widths measured on the pages can tell file from thumbnail only if the thumbnail is
  // narrower than the file's 400 pixels.
  ASSERT_LT(thumbWidth, 400);
  // With b.png gone, the second image can be printed only from its thumbnail; a.png stays for the
  // first.
  ASSERT_EQ(unlink(dir.Path("b.png").c_str()), 0);
  // One pixel a dot on the page.
  for (int32_t i = 0; i < 2; ++i) mio->Params(i)->SetDpi(150);
  EXPECT_TRUE(Run([](TfkqPrnForm3& d) {
    d.PrepareImage(0);
    ASSERT_EQ(d.WorkBitmap()->Width(), 400);
    TKQBitmap work;
    work.Assign(d.WorkBitmap());
    work.SetPixelFormat(kq24RGB);
    // Neighbouring pixels must differ by the full 255. A thumbnail stretched to 400 pixels would
    // have the right width but would have blended the pattern.
    const TRGB a = mviewtest::PixelRGB(work, 10, 10), b = mviewtest::PixelRGB(work, 11, 10);
    EXPECT_EQ(std::abs(int(a.r) - int(b.r)), 255);
    // Normal size prints by the image's dpi: 400 pixels at 150 dpi are 400 dots on a page read
    // back at 150 dpi.
    d.cmbPrintSize->SetItemIndex(psNormal);
    d.cmbPrintSizeChange(d.cmbPrintSize);
    d.btnPrint->Click();
  }));
  ASSERT_EQ(Pages(), 2);
  // At the page's resolution: the file's 400 pixels, then the thumbnail's.
  const int widths[] = {400, thumbWidth};
  for (int p = 0; p < 2; ++p) {
    const kqtest::TRGBImage page = PrintedPage(p + 1);
    ASSERT_GT(page.w, 0);
    int first = page.w, last = -1;
    // The fine pattern can break into many runs, so only the outer edges count: the smallest start
    // and the end of the last run.
    for (const auto& [a, b] : InkRuns(page, page.h / 2, 220)) first = std::min(first, a), last = b;
    EXPECT_NEAR(last - first + 1, widths[p], 3) << p;
  }
}

TEST_F(MultiPrintDialog, CentimetreSpacingPrintsAnInchAndThumbnailsAreRemembered) {
  KQ_REQUIRE_PEERS("pdftoppm", "pdfinfo");
  AddImages(2);
  mio->SetDialogsMeasureUnit(kqduCm);
  TIOPrintPreviewParams& p = mio->PrintPreviewParams();
  // A size other than thumbnails is stored first, to show below that printing thumbnails leaves it
  // as it was.
  p.SetSize(psFillPage);
  EXPECT_TRUE(Run([](TfkqPrnForm3& d) {
    d.cmbPrintSize->SetItemIndex(6);
    d.cmbPrintSizeChange(d.cmbPrintSize);
    // 2.54 cm is one inch, or 150 dots on the page read back, for the four margins and the gap
    // between thumbnails.
    for (TEdit* e : {d.Edit1, d.Edit2, d.Edit3, d.Edit4, d.edtThumbnailSpacing}) e->SetText("2.54");
    d.edtThumbnailColumns->SetText("2");
    d.edtThumbnailRows->SetText("1");
    d.cmbThumbnailStyle->SetItemIndex(ptFlat);
    d.btnPrint->Click();
  }));
  // Thumbnails are remembered by a flag of their own, so Size still holds the choice made before.
  EXPECT_TRUE(p.PrintThumbnails());
  EXPECT_EQ(p.Size(), psFillPage);
  EXPECT_DOUBLE_EQ(p.ThumbnailSpacing(), 2.54);
  EXPECT_EQ(p.ThumbnailColumns(), 2);
  ASSERT_EQ(Pages(), 1);
  // Margins and spacing of one inch: cells of (1240 - 3 x 150) / 2 = 395 dots.
  const kqtest::TRGBImage page = PrintedPage(1);
  ASSERT_GT(page.w, 0);
  const auto runs = InkRuns(page, page.h / 2);
  ASSERT_EQ(runs.size(), 2u);
  // The first cell covers dots 150 to 544 and the second starts at 150 + 395 + 150 = 695, which
  // leaves 695 - 544 - 1 = 150 dots between them.
  EXPECT_NEAR(runs[0].first, 150, 2);
  EXPECT_NEAR(runs[1].first - runs[0].second - 1, 150, 2);
  // Run does not ask for thumbnails this time, so entry 6 and the spacing can come only from the
  // stored parameters.
  Run([](TfkqPrnForm3& d) {
    EXPECT_EQ(d.cmbPrintSize->ItemIndex(), 6);
    EXPECT_EQ(d.edtThumbnailSpacing->Text(), "2.54");
  });
}

TEST_F(MultiPrintDialog, TheDialogSizeIsKeptEvenWhenCancelled) {
  AddImages(3, 8, 8);
  f->view->SetImageTopText(0, "First");
  f->view->SetImageBottomText(2, "Last");
  TIOPrintPreviewParams& p = mio->PrintPreviewParams();
  EXPECT_FALSE(Run([](TfkqPrnForm3& d) {
    // The caption above an image is its top text, else its bottom text, else its number counted
    // from 1: the second image has neither and becomes "Image 2".
    EXPECT_EQ(d.PictrelMView1->ImageTopText(0), "First");
    EXPECT_EQ(d.PictrelMView1->ImageTopText(1), "Image 2");
    EXPECT_EQ(d.PictrelMView1->ImageTopText(2), "Last");
    d.btnCancel->Click();
  }));
  // -1 means that no size is remembered. Closing the dialog at its opening size leaves it so.
  EXPECT_EQ(p.DlgWidth(), -1);
  EXPECT_EQ(p.DlgHeight(), -1);
  // As wide as the screen: room for the top strip's groups, nothing to shrink.
  const TRect screen = KQMonitorRect(0);
  const int32_t wide = screen.Right - screen.Left;
  EXPECT_FALSE(Run([&](TfkqPrnForm3& d) {
    d.SetClientSize(wide, 500);
    d.Edit1->SetText("3");
    d.btnCancel->Click();
  }));
  EXPECT_EQ(p.DlgWidth(), wide);
  EXPECT_EQ(p.DlgHeight(), 500);
  // Cancel keeps the window's size but not its fields: the 3 typed as a margin is dropped and the
  // 1 stays.
  EXPECT_EQ(p.MarginTop(), 1);
  Run([&](TfkqPrnForm3& d) {
    EXPECT_EQ(d.ClientWidth(), wide);
    EXPECT_EQ(d.ClientHeight(), 500);
    // The form is centred, but the left edge stops at the screen's: a client area as wide as the
    // screen plus any frame would otherwise start left of it.
    EXPECT_EQ(d.Left(), std::max(screen.Left, (screen.Right - screen.Left - d.Width()) / 2));
    EXPECT_EQ(d.Top(), std::max(screen.Top, (screen.Bottom - screen.Top - d.Height()) / 2));
  });
  // Narrower than its top strip's groups: the form grows to hold them.
  p.SetDlgWidth(700);
  Run([](TfkqPrnForm3& d) {
    EXPECT_GT(d.ClientWidth(), 700);
    EXPECT_LE(d.grpOther->Left() + d.grpOther->Width(), d.ClientWidth());
  });
  // Too small a remembered size is not restored.
  p.SetDlgWidth(250);
  p.SetDlgHeight(500);
  // The height of 500 was accepted above, so it is the width of 250 that is refused; the form
  // opens 856 wide.
  Run([](TfkqPrnForm3& d) { EXPECT_EQ(d.ClientWidth(), 856); });
}

TEST_F(MultiPrintDialog, ABurstOfEditsRendersOnePreview) {
  AddImages(2);
  Run([](TfkqPrnForm3& d) {
    // Uses up the preview that opening the dialog had left pending, so that the count taken next
    // covers only the edits.
    Tick(d);
    const int before = d.PreviewCount();
    EXPECT_EQ(d.Caption(), "Print (2 pages)");
    d.Edit1->SetText("0.5");
    d.updGamma->OnClick(d.updGamma, btNext);
    d.UpDown2->OnClick(d.UpDown2, btNext);
    d.cmbPosition->SetItemIndex(ppTopLeft);
    d.cmbPosition->OnChange(d.cmbPosition);
    // Text, arrows and list have all changed by now, yet nothing is drawn until the timer fires.
    EXPECT_EQ(d.PreviewCount(), before);
    Tick(d);
    EXPECT_EQ(d.PreviewCount(), before + 1);
    EXPECT_GT(d.PictrelView1->KQBitmap()->Width(), 10);
  });
}

TEST_F(MultiPrintDialog, AnnotationsAreDrawnIntoTheWorkImageOnly) {
  AddImages(2);
  // A filled red rectangle mark over the right half of the green second image.
  auto mark = std::make_unique<TKQImagingObject>();
  // The bounds are in image pixels, so x from 20 to 40 is the right half of a 40-pixel image. The
  // colour bytes run blue, green, red, which puts red at index 2.
  mark->attrib.uType = kqoiFilledRect;
  mark->attrib.lrBounds = TRect{20, 0, 40, 40};
  mark->attrib.rgbColor1[2] = 255;
  mio->Params(1)->ImagingAnnot().Objects().push_back(std::move(mark));
  for (bool annotations : {true, false}) {
    Run(
        [&](TfkqPrnForm3& d) {
          // The mark was put on the caller's image parameters, so seeing it here also shows that
          // the dialog takes it over from them.
          d.PrepareImage(1);
          TKQBitmap work;
          work.Assign(d.WorkBitmap());
          work.SetPixelFormat(kq24RGB);
          const TRGB left = mviewtest::PixelRGB(work, 10, 20);
          const TRGB right = mviewtest::PixelRGB(work, 30, 20);
          EXPECT_EQ(left.g, 255);
          // Without annotations the right half keeps its plain green, whose red channel is 0.
          EXPECT_EQ(right.r, annotations ? 255 : 0) << annotations;
        },
        false, annotations);
  }
  // The viewer's own picture is untouched.
  TKQBitmap* b = f->view->GetTKQBitmap(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(mviewtest::PixelRGB(*b, 30, 20).g, 255);
  f->view->ReleaseBitmap(1, false);
}

TEST_F(MultiPrintDialog, APrinterFailureEndsTheJobSoTheNextCanBegin) {
  AddImages(2);
  Run([&](TfkqPrnForm3& d) {
    printer->SetOutputFile(dir.Path("missing/folder/out.pdf"));
    // The handler is called directly instead of through a click, so that the exception arrives
    // here. The folder does not exist, so the output file cannot be created.
    EXPECT_THROW(d.PrintPreview(d.btnPrint), EKQException);
    // A job left open after the failure would stand in the way of the second print, which uses the
    // same dialog and printer.
    EXPECT_FALSE(printer->Printing());
    printer->SetOutputFile(dir.Path("out.pdf"));
    d.PrintPreview(d.btnPrint);
  });
  EXPECT_TRUE(kqtest::FileExists(dir.Path("out.pdf")));
}

}  // namespace
