// The print dialogs opened through TPictrelIO::DoPrintPreviewDialog on the
// in-memory host, the ShowModal hook playing the user; what they print is
// read back from the PDF printer with pdfinfo and pdftoppm.

#include "dialogs/print_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "core/bitmap.h"
#include "core/settings.h"
#include "core/word_table.h"
#include "io/annotations.h"
#include "io/params.h"
#include "platform/dialogs.h"
#include "platform/host_memory.h"
#include "platform/printer.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/pdf_printer.h"
#include "support/peers.h"
#include "support/pnm.h"

namespace {

using kqtest::CaptureText;

// io holds one black image of known size, so the expected lengths and dots can be worked out by
// hand. Each test opens a dialog through Run, acts on the live form inside Act, and afterwards
// checks the stored parameters or the PDF.
class PrintDialogs : public kqtest::StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    KQSetWindowHost(whMemory);
    GlobalSettings().SetMsgLanguage(msEnglish);
    // 600 x 300 black pixels at 300 dpi: 2 x 1 inches.
    io.KQBitmap()->Allocate(600, 300, kq24RGB);
    // Rows are cleared one at a time because a scanline may be padded beyond its 600 x 3 bytes of
    // pixels.
    for (int32_t y = 0; y < 300; ++y) std::memset(io.KQBitmap()->GetScanline(y), 0, 600 * 3);
    io.Params().SetDpi(300);
  }
  // Language and window host are global, and one test ends with French set, so both are put back
  // for whatever runs next. The hook goes first, since its lambda refers to this fixture.
  void TearDown() override {
    modal_.reset();
    GlobalSettings().SetMsgLanguage(msEnglish);
    KQSetWindowHost(whDefault);
    StartedLibrary::TearDown();
  }
  // Form is the class that Type is expected to open; any other class fails the cast. The result is
  // the dialog's answer, which is false when Act presses nothing.
  template <class Form>
  bool Run(TKQDialogType Type, const std::function<void(Form&)>& Act,
           const std::string& Caption = "") {
    // Counts the openings of this Run alone, so a test can tell that no dialog came up.
    opened = 0;
    modal_.emplace(KQShowModalHook, [&](TForm* f) {
      ++opened;
      auto* d = dynamic_cast<Form*>(f);
      ASSERT_NE(d, nullptr);
      Act(*d);
    });
    return io.DoPrintPreviewDialog(Type, "Job", false, Caption);
  }
  int Pages() { return pdf.Pages(); }

  // dir has to be declared before pdf, whose path lies in it, and pdf before printer. The scratch
  // folder is then also the last of the three to go.
  kqtest::TScratchDir dir{"kq_print_dialogs"};
  TPictrelIO io{nullptr};
  kqtest::TPdfPrinterScope pdf{dir.Path("out.pdf")};
  TPrinter* printer = pdf.Printer();
  int opened = 0;
  std::optional<kqtest::THookScope> modal_;
};

TEST_F(PrintDialogs, OpensWithTheDefaultsAndTheImagesPrintedSize) {
  EXPECT_FALSE(Run<TfkqPrnForm2>(kqdtDialog, [](TfkqPrnForm2& d) {
    EXPECT_EQ(d.Caption(), "Print");
    EXPECT_EQ(d.cmbPrintSize->ItemIndex(), psFitToPage);
    EXPECT_EQ(d.cmbPosition->ItemIndex(), ppCenter);
    for (TEdit* e : {d.Edit1, d.Edit2, d.Edit3, d.Edit4, d.edtGamma}) EXPECT_EQ(e->Text(), "1");
    // 600 pixels at 300 dpi are 2 inches and 300 pixels are 1 inch. The boxes only show the size
    // here: with fit-to-page they cannot be edited.
    EXPECT_EQ(d.edtWidth->Text(), "2");
    EXPECT_EQ(d.edtHeight->Text(), "1");
    EXPECT_FALSE(d.edtWidth->Enabled());
    EXPECT_EQ(d.lblSize->Caption(), "Print Size:");
    EXPECT_EQ(d.grpMargins->Caption(), " Margins (inches) ");
    // The unit list appears only when the caller leaves the unit to the user.
    EXPECT_FALSE(d.ComboBox2->Visible());
    // The preview shows the page: white paper around the black image.
    EXPECT_GT(d.PictrelView1->KQBitmap()->Width(), 10);
  }));
  EXPECT_EQ(opened, 1);
  // A caption given by the caller replaces the default "Print"; an empty one keeps it.
  EXPECT_FALSE(Run<TfkqPrnForm2>(
      kqdtDialog, [](TfkqPrnForm2& d) { EXPECT_EQ(d.Caption(), "My title"); }, "My title"));
  // Neither Run pressed a button, so no job may have reached the printer.
  EXPECT_FALSE(kqtest::FileExists(dir.Path("out.pdf")));
}

TEST_F(PrintDialogs, CentimetresShowTheSizeAndPrintAMarginOfOneInch) {
  io.SetDialogsMeasureUnit(kqduCm);
  ASSERT_TRUE(Run<TfkqPrnForm2>(kqdtDialog, [](TfkqPrnForm2& d) {
    // The image's 2 x 1 inches times 2.54.
    EXPECT_EQ(d.edtWidth->Text(), "5.08");
    EXPECT_EQ(d.edtHeight->Text(), "2.54");
    EXPECT_EQ(d.grpMargins->Caption(), " Margins (cm) ");
    EXPECT_EQ(d.lblWidthUnit->Caption(), "cm");
    // At the top left and in normal size the image's corner lies exactly where the two margins
    // meet, so the margins can be measured on the page.
    d.cmbPosition->SetItemIndex(ppTopLeft);
    d.cmbPrintSize->SetItemIndex(psNormal);
    d.cmbPrintSizeChange(d.cmbPrintSize);
    // Edit1 is the top margin and Edit2 the left one.
    d.Edit1->SetText("2.54");
    d.Edit2->SetText("2.54");
    d.btnOK->Click();
  }));
  const TIOPrintPreviewParams& p = io.PrintPreviewParams();
  // Lengths are stored in the unit of the dialog, so the parameter holds 2.54 and not 1.
  EXPECT_DOUBLE_EQ(p.MarginLeft(), 2.54);
  EXPECT_EQ(p.Size(), psNormal);
  // Normal size uses no typed width, so the parameter keeps its -1.
  EXPECT_EQ(p.Width(), -1);
  KQ_REQUIRE_PEERS("pdftoppm", "pdfinfo");
  EXPECT_EQ(Pages(), 1);
  // Only the top left 700 x 500 dots are drawn. At 150 dpi the image covers dots 150 to 450 across
  // and 150 to 300 down, so it fits in.
  const kqtest::TRGBImage page = kqtest::ParsePNMRGB(
      kqtest::RunCapture("pdftoppm -r 150 -W 700 -H 500 '" + dir.Path("out.pdf") + "'"));
  ASSERT_GT(page.w, 0);
  int left = -1, top = -1;
  // Finds the first row, and the loop after it the first column, with a dark pixel. One channel is
  // enough to tell black from white paper. If nothing is dark, both stay -1 and the checks fail.
  for (int y = 0; y < page.h && top < 0; ++y)
    for (int x = 0; x < page.w; ++x)
      if (page.px[(static_cast<size_t>(y) * page.w + x) * 3] < 128) {
        top = y;
        break;
      }
  for (int x = 0; x < page.w && left < 0; ++x)
    for (int y = 0; y < page.h; ++y)
      if (page.px[(static_cast<size_t>(y) * page.w + x) * 3] < 128) {
        left = x;
        break;
      }
  EXPECT_NEAR(left, 150, 1);
  EXPECT_NEAR(top, 150, 1);
}

TEST_F(PrintDialogs, UnitSwitchTurnsTheLengthsAndBack) {
  io.SetDialogsMeasureUnit(kqduSelectableDefInches);
  Run<TfkqPrnForm2>(kqdtDialog, [](TfkqPrnForm2& d) {
    ASSERT_TRUE(d.ComboBox2->Visible());
    EXPECT_EQ(d.ComboBox2->ItemIndex(), 0);
    // Entry 0 is inches and entry 1 centimetres.
    d.ComboBox2->SetItemIndex(1);
    d.ComboBox2Change(d.ComboBox2);
    EXPECT_EQ(d.Edit1->Text(), "2.54");
    EXPECT_EQ(d.edtWidth->Text(), "5.08");
    // Gamma is not a length, so the switch must not multiply it.
    EXPECT_EQ(d.edtGamma->Text(), "1");
    EXPECT_EQ(d.grpMargins->Caption(), " Margins (cm) ");
    d.ComboBox2->SetItemIndex(0);
    d.ComboBox2Change(d.ComboBox2);
    // Going back must give the very texts of the start, with no rounding left over from the
    // centimetres.
    EXPECT_EQ(d.Edit1->Text(), "1");
    EXPECT_EQ(d.edtWidth->Text(), "2");
  });
}

TEST_F(PrintDialogs, UpDownsComputeTheNewText) {
  // The arrow handlers need only the form's edits, so the form is built directly and never shown.
  TfkqPrnForm2 d(nullptr);
  struct Case {
    const char* Kind;  // "float", "int", "gamma"
    const char* Text;
    TUDBtnType Button;
    const char* Expected;
  };
  // Lengths step by 0.01 and gamma by 0.1, both stopping at 0; page counts step by 1 and stop at
  // 1. So 0.005 down gives 0 and not -0.005. Text that is no number counts as 0: "letters" up
  // gives 0 + 1 = 1.
  const Case cases[] = {
      {"float", "0.005", btPrev, "0"}, {"float", "0.005", btNext, "0.015"},
      {"float", "1", btNext, "1.01"},  {"float", "x", btPrev, "0"},
      {"int", "1", btPrev, "1"},       {"int", "letters", btNext, "1"},
      {"int", "3", btNext, "4"},       {"gamma", "0.05", btPrev, "0"},
      {"gamma", "1", btNext, "1.1"},
  };
  for (const Case& c : cases) {
    const std::string kind = c.Kind;
    TEdit* e = kind == "float" ? d.Edit1 : kind == "int" ? d.edtPagesWide : d.edtGamma;
    e->SetText(c.Text);
    if (kind == "float")
      d.SpinFloatEdit(e, c.Button);
    else if (kind == "int")
      d.SpinIntEdit(e, c.Button);
    else
      d.updGammaClick(d.updGamma, c.Button);
    EXPECT_EQ(e->Text(), c.Expected) << c.Kind << " " << c.Text;
  }
}

TEST_F(PrintDialogs, PosterPagesReachThePreviewAreStoredAndShownAgain) {
  ASSERT_TRUE(Run<TfkqPrnForm2>(kqdtDialog, [&](TfkqPrnForm2& d) {
    d.cmbPrintSize->SetItemIndex(psMultiplePages);
    d.cmbPrintSizeChange(d.cmbPrintSize);
    // Poster size swaps the width box for the page counts.
    EXPECT_TRUE(d.edtPagesWide->Visible());
    EXPECT_FALSE(d.edtWidth->Visible());
    d.edtPagesWide->SetText("3");
    d.edtPagesHigh->SetText("2");
    // The preview is the page of a 3 x 2 poster.
    TBitmap expected;
    // Drawn at the view's own size with the dialog's defaults, margins of 1 and a centred image,
    // so the two pictures can be compared byte for byte. The dialog has to redraw as the counts
    // change, since no timer is ticked here.
    io.PreviewPrintImage(&expected, d.PictrelView1->ClientWidth(), d.PictrelView1->ClientHeight(),
                         Printer(), 1, 1, 1, 1, kqvpCenter, kqhpCenter, kqsMultiplePages, 3, 2, 1);
    TKQBitmap shown;
    shown.CopyFromTBitmap(&expected);
    TKQBitmap* view = d.PictrelView1->KQBitmap();
    ASSERT_EQ(view->Width(), shown.Width());
    ASSERT_EQ(view->Height(), shown.Height());
    // Compares only the three bytes of each pixel, leaving out any padding at the end of a row.
    for (int32_t y = 0; y < shown.Height(); ++y)
      ASSERT_EQ(std::memcmp(view->GetScanline(y), shown.GetScanline(y), shown.Width() * 3), 0);
    d.btnOK->Click();
  }));
  EXPECT_EQ(io.PrintPreviewParams().Size(), psMultiplePages);
  // For a poster, Width and Height hold the numbers of pages instead of lengths.
  EXPECT_EQ(io.PrintPreviewParams().Width(), 3);
  EXPECT_EQ(io.PrintPreviewParams().Height(), 2);
  // Three pages across fit the 2:1 image into one row of A4 pages.
  if (kqtest::PeersPresent({"pdfinfo"})) EXPECT_EQ(Pages(), 3);
  Run<TfkqPrnForm2>(kqdtDialog, [](TfkqPrnForm2& d) {
    EXPECT_EQ(d.cmbPrintSize->ItemIndex(), psMultiplePages);
    EXPECT_EQ(d.edtPagesWide->Text(), "3");
    EXPECT_EQ(d.edtPagesHigh->Text(), "2");
  });
}

TEST_F(PrintDialogs, CancelKeepsTheParametersOkSavesAndPrintsOnce) {
  TIOPrintPreviewParams& p = io.PrintPreviewParams();
  // Act presses nothing, which counts as a cancel: the typed 3 and 2 must not reach the
  // parameters.
  EXPECT_FALSE(Run<TfkqPrnForm2>(kqdtDialog, [](TfkqPrnForm2& d) {
    d.Edit1->SetText("3");
    d.edtGamma->SetText("2");
  }));
  EXPECT_EQ(p.MarginTop(), 1);
  EXPECT_EQ(p.Gamma(), 1);
  EXPECT_FALSE(kqtest::FileExists(dir.Path("out.pdf")));
  EXPECT_TRUE(Run<TfkqPrnForm2>(kqdtDialog, [](TfkqPrnForm2& d) {
    d.Edit1->SetText("0.5");
    d.edtGamma->SetText("2");
    d.btnOK->Click();
  }));
  EXPECT_EQ(p.MarginTop(), 0.5);
  EXPECT_EQ(p.Gamma(), 2);
  if (kqtest::PeersPresent({"pdfinfo"})) EXPECT_EQ(Pages(), 1);
}

TEST_F(PrintDialogs, PrintSizeCaptionInEnglishAndOtherLanguages) {
  struct Case {
    TMsgLanguage Language;
    bool English;
  };
  for (const Case& c : {Case{msEnglish, true}, Case{msGerman, false}, Case{msFrench, false}}) {
    GlobalSettings().SetMsgLanguage(c.Language);
    // Worked out after the language is set, because KQWordTableGet answers in the current one.
    // English has a wording of its own, while the others take the table's word and add the colon.
    const std::string expected = c.English ? "Print Size:" : KQWordTableGet(97) + ":";
    Run<TfkqPrnForm2>(kqdtDialog, [&](TfkqPrnForm2& d) {
      EXPECT_EQ(d.lblSize->Caption(), expected);
      EXPECT_EQ(d.cmbPrintSize->Items()[5], KQWordTableGet(459));
    });
    Run<TfkqPrnForm1>(kqdtMaxi, [&](TfkqPrnForm1& d) {
      EXPECT_EQ(d.lblSize->Caption(), expected);
      // The two dialogs differ in English only: this one says "Poster" where the other shows the
      // table's word.
      EXPECT_EQ(d.cmbPrintSize->Items()[5], c.English ? "Poster" : KQWordTableGet(459));
      EXPECT_EQ(d.Edit2->Hint(), KQWordTableGet(105));
    });
  }
}

TEST_F(PrintDialogs, WindowAtTheOriginPrintsAndClosesWithOk) {
  // btnPrint both prints and closes the dialog with true, while Cancel answers false.
  EXPECT_TRUE(Run<TfkqPrnForm1>(kqdtMaxi, [](TfkqPrnForm1& d) {
    EXPECT_EQ(d.Left(), 0);
    EXPECT_EQ(d.Top(), 0);
    EXPECT_EQ(d.btnPrint->Caption(), "Print");
    d.btnPrint->Click();
  }));
  if (kqtest::PeersPresent({"pdfinfo"})) EXPECT_EQ(Pages(), 1);
  EXPECT_FALSE(Run<TfkqPrnForm1>(kqdtMaxi, [](TfkqPrnForm1& d) { d.btnCancel->Click(); }));
}

TEST_F(PrintDialogs, AnnotationsArePrintedAndTheComponentsBitmapIsLeftAlone) {
  // A filled red rectangle mark over the right half of the black image.
  auto mark = std::make_unique<TKQImagingObject>();
  // The bounds are in pixels of the 600 x 300 image. Index 2 of the colour is red.
  mark->attrib.uType = kqoiFilledRect;
  mark->attrib.lrBounds = TRect{300, 0, 600, 300};
  mark->attrib.rgbColor1[2] = 255;
  io.Params().ImagingAnnot().Objects().push_back(std::move(mark));
  TKQBitmap before;
  // A full copy taken beforehand, to show later that drawing the mark left the component's own
  // bitmap alone.
  before.Assign(io.KQBitmap());
  // The preview shows both black and red across its middle row.
  int previewBlack = 0, previewRed = 0;
  // Run always passes false for annotations, so this test sets its own hook and makes the call
  // itself.
  kqtest::THookScope showModal(KQShowModalHook, [&](TForm* f) {
    auto* d = dynamic_cast<TfkqPrnForm2*>(f);
    ASSERT_NE(d, nullptr);
    TKQBitmap* p = d->PictrelView1->KQBitmap();
    for (int32_t x = 0; x < p->Width(); ++x) {
      const TRGB c = p->Pixels(x, p->Height() / 2);
      previewBlack += c.r < 40 && c.g < 40 && c.b < 40;
      previewRed += c.r > 200 && c.g < 60 && c.b < 60;
    }
    d->btnOK->Click();
  });
  EXPECT_TRUE(io.DoPrintPreviewDialog(kqdtDialog, "Job", true, ""));
  EXPECT_GT(previewBlack, 10);
  EXPECT_GT(previewRed, 10);
  // Drawing could also have converted the bitmap, so the format is compared before the bytes of
  // the rows.
  ASSERT_EQ(io.KQBitmap()->PixelFormat(), before.PixelFormat());
  for (int32_t y = 0; y < before.Height(); ++y)
    EXPECT_EQ(std::memcmp(io.KQBitmap()->GetScanline(y), before.GetScanline(y), before.RowLen()),
              0);
  KQ_REQUIRE_PEERS("pdftoppm", "pdfinfo");
  EXPECT_EQ(Pages(), 1);
  // The printed page: black left of the image's middle, red right of it.
  const kqtest::TRGBImage page =
      kqtest::ParsePNMRGB(kqtest::RunCapture("pdftoppm -r 150 '" + dir.Path("out.pdf") + "'"));
  ASSERT_GT(page.w, 0);
  int black = 0, red = 0;
  // The image is centred by default, so the middle row of the page runs through it.
  const size_t row = static_cast<size_t>(page.h / 2) * page.w;
  for (int x = 0; x < page.w; ++x) {
    const uint8_t* c = &page.px[(row + x) * 3];
    if (c[0] < 40 && c[1] < 40 && c[2] < 40) ++black;
    if (c[0] > 200 && c[1] < 60 && c[2] < 60) ++red;
    // Red met before any black would mean that the mark was placed on the wrong side or mirrored.
    if (c[0] > 200 && c[1] < 60 && c[2] < 60) EXPECT_GT(black, 0) << "red before black at " << x;
  }
  // Even at its own 2 inches the image is 300 dots wide, 150 for each colour, so more than 100 of
  // each is expected at any larger size too.
  EXPECT_GT(black, 100);
  EXPECT_GT(red, 100);
}

TEST_F(PrintDialogs, APrinterFailureEndsTheJobSoTheNextCanBegin) {
  Run<TfkqPrnForm2>(kqdtDialog, [&](TfkqPrnForm2& d) {
    printer->SetOutputFile(dir.Path("missing/folder/out.pdf"));
    // Called directly and not through a click, so that the exception gets here; the missing folder
    // makes creating the file fail.
    EXPECT_THROW(d.PrintPreview(d.btnOK), EKQException);
    // The failed job must be closed already, or the second PrintPreview could not begin one on the
    // same printer.
    EXPECT_FALSE(printer->Printing());
    printer->SetOutputFile(dir.Path("out.pdf"));
    d.PrintPreview(d.btnOK);
  });
  EXPECT_TRUE(kqtest::FileExists(dir.Path("out.pdf")));
}

TEST_F(PrintDialogs, NothingToLayOutOpensNoDialog) {
  // A bitmap of 1 x 1 counts as no image: the call answers false without showing a form. 2 x 1 is
  // already enough to open one.
  io.KQBitmap()->Allocate(1, 1, kq24RGB);
  EXPECT_FALSE(Run<TfkqPrnForm2>(kqdtDialog, [](TfkqPrnForm2&) {}));
  EXPECT_EQ(opened, 0);
  io.KQBitmap()->Allocate(2, 1, kq24RGB);
  Run<TfkqPrnForm2>(kqdtDialog, [](TfkqPrnForm2&) {});
  EXPECT_EQ(opened, 1);
}

}  // namespace
