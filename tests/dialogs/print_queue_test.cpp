// The print dialogs printing through a queue of the program's private print
// server: what cups-pdf writes holds the pages, on the queue's paper, with
// the pictures where the dialogs put them; with the server gone the dialogs
// say that no printer is configured.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/settings.h"
#include "dialogs/print_form_multi.h"
#include "dialogs/print_forms.h"
#include "io/params.h"
#include "mview/mview_test_support.h"
#include "platform/dialogs.h"
#include "platform/host_memory.h"
#include "platform/printer.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/pnm.h"
#include "support/print_server.h"

namespace {

using kqtest::CaptureText;

// Both refusals in the last test are compared with this whole text, so the English wording must
// match exactly. The fixture sets the message language for that reason.
const char* const kNoPrinter =
    "The Print Preview could not be displayed because a printer has not been configured on "
    "this computer.";

// Every test starts with kq_dialogs as the current printer, no documents waiting on the server,
// the in-memory window host and English messages. The server outlives a single test, so whatever a
// test does to it has to be undone in TearDown.
class PrintQueueDialogs : public kqtest::StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    KQ_REQUIRE_PEERS("pdfinfo", "pdftoppm");
    KQ_REQUIRE_PRINT_SERVER(s);
    // Kept in a member for the tests and TearDown. It stays null when SetUp ends before this
    // point, which is why TearDown checks it.
    server = s;
    ASSERT_TRUE(server->Running() || server->Start());
    // A4 at a coarse resolution, so that a job passes the filters quickly.
    ASSERT_TRUE(server->AddPdfQueue("kq_dialogs", {"Resolution=72dpi"}, true)) << server->Log();
    // The printer list is read again now that the queue exists; without this the search below
    // could miss it. The reference to the names is taken only afterwards, and the queue's place in
    // the list is the index SetPrinter wants.
    printer->Refresh();
    const auto& names = printer->Printers();
    const auto queue = std::find(names.begin(), names.end(), "kq_dialogs");
    ASSERT_NE(queue, names.end());
    ASSERT_TRUE(printer->SetPrinter(static_cast<int>(queue - names.begin()), true));
    // Drops what earlier jobs left behind, so that PrintedDocument counts only this test's own.
    server->TakeDocuments();
    KQSetWindowHost(whMemory);
    GlobalSettings().SetMsgLanguage(msEnglish);
  }
  void TearDown() override {
    KQSetWindowHost(whDefault);
    // A test may have stopped the server. It is started again and the printer list refreshed, so
    // that the next test doesn't inherit a dead server or a stale list.
    if (server && !server->Running()) {
      server->Start();
      printer->Refresh();
    }
    StartedLibrary::TearDown();
  }
  // The one document the queue printed since the last call.
  std::string PrintedDocument() {
    // Printing goes on after the dialog has returned, so the jobs must finish before the documents
    // are taken. The checks are EXPECT because ASSERT can't be used in a function that returns a
    // value; with no document the result is an empty string, which callers must test.
    EXPECT_TRUE(server->WaitForJobs()) << server->Log();
    const std::vector<std::string> docs = server->TakeDocuments();
    EXPECT_EQ(docs.size(), 1u) << server->Log();
    return docs.empty() ? std::string() : docs[0];
  }
  // Takes the text after the first "Key:" in pdfinfo's output, without the padding, up to the end
  // of the line: "Pages:   2" gives "2". A missing key gives an empty string.
  static std::string PdfInfo(const std::string& Path, const std::string& Key) {
    const std::string info = CaptureText("pdfinfo '" + Path + "'");
    const size_t at = info.find(Key + ":");
    if (at == std::string::npos) return {};
    const size_t from = info.find_first_not_of(' ', at + Key.size() + 1);
    return info.substr(from, info.find('\n', from) - from);
  }
  // Renders a single page, counted from 1, by giving the same number as first and last page. With
  // no output name pdftoppm writes the image to standard output, where it is captured.
  static kqtest::TRGBImage Page(const std::string& Path, int Number, int Dpi) {
    const std::string n = std::to_string(Number);
    return kqtest::ParsePNMRGB(kqtest::RunCapture("pdftoppm -r " + std::to_string(Dpi) + " -f " +
                                                  n + " -l " + n + " '" + Path + "'"));
  }
  static void ExpectColour(const kqtest::TRGBImage& Image, double XInch, double YInch, int Dpi,
                           TRGB Want) {
    // Inches become pixels by truncation: 1.25 inches at 50 dpi is pixel 62. The bounds are
    // asserted before any pixel is read, and each channel may differ by 24 to allow for conversion
    // and rendering.
    const int x = static_cast<int>(XInch * Dpi), y = static_cast<int>(YInch * Dpi);
    SCOPED_TRACE("at " + std::to_string(XInch) + ", " + std::to_string(YInch) + " inches");
    ASSERT_TRUE(x < Image.w && y < Image.h);
    EXPECT_NEAR(Image.At(x, y, 0), Want.r, 24);
    EXPECT_NEAR(Image.At(x, y, 1), Want.g, 24);
    EXPECT_NEAR(Image.At(x, y, 2), Want.b, 24);
  }

  kqtest::TPrintServer* server = nullptr;
  TPrinter* printer = Printer();
};

// The initialisers run blue, green, red, so kRed has its 255 last.
constexpr TRGB kWhite{255, 255, 255}, kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0},
    kYellow{0, 255, 255};

TEST_F(PrintQueueDialogs, TheSingleImageDialogPrintsItsPageOnTheQueue) {
  // 200 x 100 pixels at 100 dpi: 2 x 1 inches in four cells.
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(200, 100, kq24RGB);
  for (int32_t y = 0; y < 100; ++y) {
    auto* row = static_cast<TRGB*>(io.KQBitmap()->GetScanline(y));
    for (int32_t x = 0; x < 200; ++x) row[x] = y < 50 ? (x < 100 ? kRed : kGreen) : (x < 100 ? kBlue : kYellow);
  }
  // At its own size the image is measured by this resolution: 200 pixels / 100 dpi = 2 inches
  // wide, 1 inch high.
  io.Params().SetDpi(100);
  // The hook takes the place of the user while the form is modal: it sets the choices and presses
  // OK. A failed ASSERT leaves only the lambda, so the checks on the result below still run.
  kqtest::THookScope showModal(KQShowModalHook, [](TForm* f) {
    auto* d = dynamic_cast<TfkqPrnForm2*>(f);
    ASSERT_NE(d, nullptr);
    d->cmbPrintSize->SetItemIndex(psNormal);
    d->cmbPrintSizeChange(d->cmbPrintSize);
    d->cmbPosition->SetItemIndex(ppTopLeft);
    d->btnOK->Click();
  });
  ASSERT_TRUE(io.DoPrintPreviewDialog(kqdtDialog, "Single image", false, ""));
  const std::string doc = PrintedDocument();
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(PdfInfo(doc, "Pages"), "1");
  // A4 is 595 x 842 points when rounded; the first nine characters leave out the unit and paper
  // name that follow.
  EXPECT_EQ(PdfInfo(doc, "Page size").substr(0, 9), "595 x 842") << "the queue's A4";
  // Inside the margins of an inch, at the image's own size.
  const int dpi = 50;
  const kqtest::TRGBImage page = Page(doc, 1, dpi);
  ASSERT_GT(page.w, 0);
  // The image covers 1 to 3 inches across and 1 to 2 down, each colour 1 x 0.5 inch. The first
  // four probes hit the middle of each colour; the white ones lie in the margin, to the right of
  // the image and below it.
  const struct {
    double X, Y;
    TRGB Colour;
  } probes[] = {
      {1.5, 1.25, kRed},     {2.5, 1.25, kGreen}, {1.5, 1.75, kBlue}, {2.5, 1.75, kYellow},
      {0.5, 0.5, kWhite},    {3.5, 1.5, kWhite},  {1.5, 2.5, kWhite},
  };
  for (const auto& p : probes) ExpectColour(page, p.X, p.Y, dpi, p.Colour);
}

TEST_F(PrintQueueDialogs, TheMultiImageDialogPrintsTwoSheetsOfFourCells) {
  mviewtest::FormWithMView f;
  // Seven images on sheets of four make 4 + 3, so the second sheet ends with an empty cell.
  mviewtest::AppendSolidImages(f.view, 7, 60, 60);
  TPictrelMIO* mio = f.view->MIO();
  kqtest::THookScope showModal2(KQShowModalHook, [](TForm* form) {
    auto* d = dynamic_cast<TfkqPrnForm3*>(form);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->cmbPrintSize->ItemIndex(), 6) << "thumbnail sheets";
    d->edtThumbnailColumns->SetText("2");
    d->edtThumbnailRows->SetText("2");
    d->cmbThumbnailStyle->SetItemIndex(ptFlat);
    d->btnPrint->Click();
  });
  ASSERT_TRUE(mio->DoPrintPreviewDialog("Sheets", false, "", true));
  const std::string doc = PrintedDocument();
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(PdfInfo(doc, "Pages"), "2");
  // Cells inside margins of an inch with 0.1 inch between them; each
  // square image fills its cell's width, in the middle of the cell.
  const double pageW = 595 / 72.0, pageH = 842 / 72.0, gap = 0.1;
  // About 3.08 x 4.80 inches: the cells are taller than wide, so the width limits a square image
  // and the cell's centre is always inside it.
  const double cellW = (pageW - 2 - gap) / 2, cellH = (pageH - 2 - gap) / 2;
  const int dpi = 30;
  for (int p = 0; p < 2; ++p) {
    const kqtest::TRGBImage page = Page(doc, p + 1, dpi);
    ASSERT_GT(page.w, 0);
    for (int cell = 0; cell < 4; ++cell) {
      // Cells fill row by row. Cell 3 of the second sheet gives image 7, one past the last, and
      // must be white.
      const int image = p * 4 + cell;
      const double x = 1 + (cell % 2) * (cellW + gap) + cellW / 2;
      const double y = 1 + (cell / 2) * (cellH + gap) + cellH / 2;
      SCOPED_TRACE("page " + std::to_string(p + 1) + " cell " + std::to_string(cell));
      ExpectColour(page, x, y, dpi, image < 7 ? mviewtest::kSolidColours[image] : kWhite);
    }
  }
}

TEST_F(PrintQueueDialogs, WithTheServerGoneBothDialogsSayNoPrinterIsConfigured) {
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(20, 20, kq24RGB);
  mviewtest::FormWithMView f;
  mviewtest::AppendSolidImages(f.view, 2, 20, 20);
  int shown = 0;
  kqtest::THookScope showModal3(KQShowModalHook, [&](TForm*) { ++shown; });
  std::vector<std::string> said;
  kqtest::THookScope messageBox(KQMessageBoxHook,
                                [&](const std::string& Text, const std::string&, uint32_t Flags) {
                                  said.push_back(Text);
                                  EXPECT_EQ(Flags, MB_OK | MB_ICONERROR);
                                  return IDOK;
                                });
  // The queue is still the selected printer and the test doesn't refresh the list, so the dialogs
  // have to find out for themselves that the server is gone.
  server->Stop();
  EXPECT_FALSE(io.DoPrintPreviewDialog(kqdtDialog, "Job", false, ""));
  EXPECT_FALSE(f.view->MIO()->DoPrintPreviewDialog("Job", false, "", false));
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(said, (std::vector<std::string>{kNoPrinter, kNoPrinter}));

  // The file printer still serves.
  ASSERT_TRUE(printer->SetPrinter(printer->FilePrinterIndex(), true));
  // This time the form is shown, but the hook returns without pressing a button, so the result is
  // false again, now without a message.
  EXPECT_FALSE(io.DoPrintPreviewDialog(kqdtDialog, "Job", false, ""));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(said.size(), 2u);
}

}  // namespace
