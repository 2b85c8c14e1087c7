// The printer set-up dialog on the Qt host (offscreen) in its real modal
// loop, played with Qt's own mouse and key events, over the queues of the
// program's private print server. With KQ_SCREENSHOT naming a PNG file (run
// under Xvfb with QT_QPA_PLATFORM=xcb: scripts/screenshot_printer_setup),
// the screen showing the dialog is written there.

#include "platform/printer_setup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/dialogs.h"
#include "platform/host_memory.h"
#include "platform/host_qt.h"
#include "platform/printer.h"
#include "platform_env.h"
#include "support/print_server.h"

namespace {

class PrinterSetupQt : public testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PRINT_SERVER(s);
    server = s;
    ASSERT_TRUE(server->Running() || server->Start());
    ASSERT_TRUE(server->AddPdfQueue("kq_plain", {"Resolution=150dpi"}, true)) << server->Log();
    ASSERT_TRUE(server->AddPdfQueue("kq_letter", {"PageSize=Letter", "Resolution=72dpi"}));
    KQSetWindowHost(whQt);
  }
  void TearDown() override { KQSetWindowHost(whDefault); }

  // Runs the form's real modal loop; Play acts once the form is on the screen.
  static bool RunModal(TKQPrinterSetupForm& Form, const std::function<void()>& Play) {
    Form.OnActivate = [&](TObject*) {
      QTimer::singleShot(0, [&] {
        QWidget* w = KQQtWidget(&Form);
        EXPECT_TRUE(w && QTest::qWaitForWindowExposed(w));
        Play();
      });
    };
    return Form.Execute();
  }
  static void ClickOn(TWinControl* Control, int X, int Y) {
    QWidget* w = KQQtWidget(Control);
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(X, Y));
  }
  // Opens the drop-down of Combo with a click and clicks its item Index;
  // Open runs while the list is open.
  static void PickWithTheMouse(TComboBox* Combo, int Index,
                               const std::function<void()>& Open = nullptr) {
    ClickOn(Combo, Combo->Width() - 8, Combo->Height() / 2);
    ASSERT_TRUE(Combo->DroppedDown());
    QApplication::processEvents();
    if (Open) Open();
    ClickOn(Combo->DropDownWindow(), 20, Combo->ItemHeight() * Index + Combo->ItemHeight() / 2 + 1);
    QApplication::processEvents();
  }

  static int IndexOf(const TPrinter& p, const std::string& Name) {
    const auto& n = p.Printers();
    const auto at = std::find(n.begin(), n.end(), Name);
    return at == n.end() ? -1 : static_cast<int>(at - n.begin());
  }

  kqtest::TPrintServer* server = nullptr;
};

TEST_F(PrinterSetupQt, TheSecondQueueIsPickedWithTheMouseAndOkHandsItOver) {
  TPrinter printer;
  // The server lists its queues by name: the Letter queue before the default one.
  const int letter = IndexOf(printer, "kq_letter"), plain = IndexOf(printer, "kq_plain");
  ASSERT_EQ(letter, 0);
  ASSERT_EQ(printer.PrinterIndex(), plain) << "the server's default queue";
  ASSERT_EQ(printer.PaperSize(), "A4");
  TKQPrinterSetupForm form(nullptr, printer);
  EXPECT_EQ(form.cmbPrinter->Items().Count(), static_cast<int>(printer.Printers().size()));
  EXPECT_EQ(form.cmbPrinter->Text(), "kq_plain");
  EXPECT_EQ(form.cmbPaper->Text(), "A4");
  const bool ok = RunModal(form, [&] {
    // The Letter queue, the first entry; its driver's paper comes with it.
    PickWithTheMouse(form.cmbPrinter, letter, [] {
      // The screen with the list of printers open.
      if (const char* shot = std::getenv("KQ_SCREENSHOT")) {
        QApplication::processEvents();
        QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
      }
    });
    EXPECT_EQ(form.cmbPrinter->Text(), "kq_letter");
    EXPECT_EQ(form.cmbPaper->Text(), "US Letter");
    // Landscape by the keyboard, two copies by the up arrow.
    ClickOn(form.cmbOrientation, 10, 10);
    if (form.cmbOrientation->DroppedDown()) QTest::keyClick(KQQtWidget(form.cmbOrientation), Qt::Key_Escape);
    QTest::keyClick(KQQtWidget(form.cmbOrientation), Qt::Key_Down);
    ClickOn(form.updCopies, form.updCopies->Width() / 2, 3);
    EXPECT_EQ(form.edtCopies->Text(), "2");
    ClickOn(form.btnOK, 10, 10);
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(printer.PrinterIndex(), letter);
  EXPECT_EQ(printer.PaperSize(), "US Letter");
  EXPECT_EQ(printer.Orientation(), poLandscape);
  EXPECT_EQ(printer.Copies(), 2);
  EXPECT_EQ(printer.PageWidth(), 720) << "11 inches across less 1 inch of edges, at 72 dpi";
}

TEST_F(PrinterSetupQt, CancelLeavesThePrinterAsItWas) {
  TPrinter printer;
  const int plain = IndexOf(printer, "kq_plain");
  ASSERT_EQ(printer.PrinterIndex(), plain);
  TKQPrinterSetupForm form(nullptr, printer);
  EXPECT_FALSE(RunModal(form, [&] {
    PickWithTheMouse(form.cmbPrinter, printer.FilePrinterIndex());
    EXPECT_EQ(form.cmbPrinter->Text(), "PDF file");
    // The file printer's sheets; A4 was chosen and it has it.
    EXPECT_EQ(form.cmbPaper->Text(), "A4");
    QTest::keyClick(KQQtWidget(form.cmbPrinter), Qt::Key_Escape);
  }));
  EXPECT_EQ(printer.PrinterIndex(), plain);
  EXPECT_EQ(printer.Copies(), 1);
}

}  // namespace
