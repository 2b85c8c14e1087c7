// The three print dialogs in their real modal loops on the Qt host
// (offscreen), worked with Qt's mouse and key events, when the print job
// fails: the error box tells the printer's reason once, the dialog stays
// open, and printing on another printer then works. With no queue on the
// program's private print server the dialogs open on the PDF file printer.

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "core/print_log.h"
#include "core/settings.h"
#include "dialogs/print_form_multi.h"
#include "dialogs/print_forms.h"
#include "mview/mview_test_support.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/host_memory.h"
#include "platform/host_qt.h"
#include "platform/printer.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/library.h"
#include "support/pdf_printer.h"
#include "support/peers.h"
#include "support/print_server.h"

namespace {

enum TPrintDialogKind { pdkDialog, pdkMaxi, pdkMulti };
enum TJobFailure { jfQueueRefuses, jfServerStops, jfNameCancelled, jfFolderUnwritable };
enum TPrintInput { piMouse, piEnter };

const char* const kRefusing = "kq_refusing";
const char* const kWorking = "kq_dialogs";

// Stops the print server in the middle of the next job: once the job is open
// on the server and its pages are being drawn. The print log is a pipe the
// test holds both ends of and fills, so the first line the drawing logs waits
// for room until the server is down and the pipe is drained.
class TServerStopMidJob {
 public:
  TServerStopMidJob(kqtest::TPrintServer* Server, const std::string& Pipe) : pipe_(Pipe) {
    ::unlink(Pipe.c_str());
    ok_ = ::mkfifo(Pipe.c_str(), 0600) == 0;
    if (!ok_) return;
    fd_ = ::open(pipe_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ok_ = fd_ >= 0;
    if (!ok_) return;
    char block[4096] = {};
    while (::write(fd_, block, sizeof block) > 0) {
    }
    while (::write(fd_, block, 1) > 0) {
    }
    SetPrintLogFile(Pipe);
    watcher_ = std::thread([this, Server] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (Server->Run("lpstat -o").empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Server->Stop();
      Drain();
    });
  }
  ~TServerStopMidJob() {
    SetPrintLogFile("");
    done_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (fd_ >= 0) ::close(fd_);
    ::unlink(pipe_.c_str());
  }
  bool Ok() const { return ok_; }

 private:
  // Reads what the log writes until the test is over.
  void Drain() {
    char buffer[4096];
    for (;;) {
      if (::read(fd_, buffer, sizeof buffer) > 0) continue;
      if (done_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string pipe_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

struct TBoxShown {
  std::string Text;
  uint32_t Flags;
};

class PrintFailuresQt : public kqtest::StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    KQ_REQUIRE_PEERS("pdfinfo");
    KQ_REQUIRE_PRINT_SERVER(s);
    server = s;
    ASSERT_TRUE(server->Running() || server->Start());
    ASSERT_TRUE(server->AddPdfQueue(kWorking, {"Resolution=72dpi"}, true)) << server->Log();
    ASSERT_TRUE(server->AddPdfQueue(kRefusing, {"Resolution=72dpi"})) << server->Log();
    server->Run(std::string("cupsreject ") + kRefusing);
    printer->Refresh();
    ASSERT_TRUE(printer->SetPrinter(IndexOf(kWorking), true));
    server->TakeDocuments();
    GlobalSettings().SetMsgLanguage(msEnglish);
    images = std::make_unique<mviewtest::FormWithMView>();
    mviewtest::AppendSolidImages(images->view, 1, 40, 30);
    io.KQBitmap()->Allocate(40, 30, kq24RGB);
    io.Params().SetDpi(100);
    box_.emplace(KQMessageBoxHook,
                 [this](const std::string& Text, const std::string&, uint32_t Flags) {
                   boxes.push_back({Text, Flags});
                   return IDOK;
                 });
    KQSetWindowHost(whQt);
  }
  void TearDown() override {
    box_.reset();
    fileDialog_.reset();
    images.reset();
    KQSetWindowHost(whDefault);
    if (server && !server->Running()) server->Start();
    if (server) server->Run("cancel -a");
    printer->SetOutputFile("");
    printer->Refresh();
    StartedLibrary::TearDown();
  }

  int IndexOf(const std::string& Name) const {
    const auto& names = printer->Printers();
    const auto at = std::find(names.begin(), names.end(), Name);
    return at == names.end() ? -1 : static_cast<int>(at - names.begin());
  }

  // Opens the dialog through its opener in the real modal loop; Play runs
  // once it is up with its preview drawn. The opener's answer.
  bool RunDialog(TPrintDialogKind Kind, const std::function<void(TKQPrintFormBase*)>& Play) {
    TComponent* owner = Kind == pdkMulti ? static_cast<TComponent*>(images->view->MIO()) : &io;
    bool played = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (played) return;
      TKQPrintFormBase* form = nullptr;
      for (int i = 0; i < owner->ComponentCount() && !form; ++i)
        form = dynamic_cast<TKQPrintFormBase*>(owner->Components(i));
      if (!form || !form->Visible() || form->PictrelView1->KQBitmap()->Width() <= 1) return;
      QWidget* w = KQQtWidget(form);
      if (!w || !w->isVisible()) return;
      played = true;
      poll.stop();
      Play(form);
      // Whatever Play left, the loop ends.
      if (form->ModalResult() == mrNone) form->SetModalResult(mrCancel);
    });
    poll.start(20);
    const bool result =
        Kind == pdkMulti
            ? images->view->MIO()->DoPrintPreviewDialog("Failing job", false, "", false)
            : io.DoPrintPreviewDialog(Kind == pdkMaxi ? kqdtMaxi : kqdtDialog, "Failing job", false,
                                      "");
    EXPECT_TRUE(played) << "the dialog never came up";
    return result;
  }

  static void Press(TButton* Button, TPrintInput Input) {
    QWidget* w = KQQtWidget(Button);
    ASSERT_NE(w, nullptr);
    if (Input == piMouse) {
      QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    } else {
      Button->SetFocus();
      ASSERT_TRUE(Button->Focused());
      QTest::keyClick(w, Qt::Key_Return);
    }
  }

  // Makes the next job fail the given way; the reason the box must give.
  std::string Arrange(TJobFailure Failure, std::unique_ptr<TServerStopMidJob>& Stopper) {
    fileDialog_.emplace(KQFileDialogHook, nullptr);
    printer->SetOutputFile("");
    switch (Failure) {
      case jfQueueRefuses:
        EXPECT_TRUE(printer->SetPrinter(IndexOf(kRefusing), false));
        return "is not accepting jobs";
      case jfServerStops:
        EXPECT_TRUE(printer->SetPrinter(IndexOf(kWorking), false));
        Stopper = std::make_unique<TServerStopMidJob>(server, scratch.Path("log.pipe"));
        EXPECT_TRUE(Stopper->Ok());
        return "The printer could not write the document: the print server did not answer";
      case jfNameCancelled:
        EXPECT_TRUE(printer->SetPrinter(printer->FilePrinterIndex(), false));
        fileDialog_.emplace(KQFileDialogHook, [](bool, const std::string&, const std::string&,
                                                 std::string&) { return false; });
        return "No output file was given";
      case jfFolderUnwritable:
        EXPECT_TRUE(printer->SetPrinter(printer->FilePrinterIndex(), false));
        // A file where the folder should be: no user, not even root, can write there.
        kqtest::WriteFileBytes(scratch.Path("not-a-folder"), {uint8_t{120}});
        printer->SetOutputFile(scratch.Path("not-a-folder/page.pdf"));
        return "The output file could not be created";
    }
    return {};
  }

  // After a failure: the server back, without the job that lost its document.
  void Recover(TJobFailure Failure, std::unique_ptr<TServerStopMidJob>& Stopper) {
    Stopper.reset();
    if (Failure == jfServerStops) {
      ASSERT_TRUE(server->Start()) << server->Log();
      server->Run("cancel -a");
      printer->Refresh();
    }
  }

  kqtest::TPrintServer* server = nullptr;
  TPrinter* printer = Printer();
  TPictrelIO io{nullptr};
  std::unique_ptr<mviewtest::FormWithMView> images;
  std::vector<TBoxShown> boxes;
  std::optional<kqtest::THookScope> box_, fileDialog_;
  kqtest::TScratchDir scratch{"kqprintfail"};
};

// Every way a job fails, in each dialog, by the mouse and by Enter on the
// print button: one error box with the printer's reason each time, and the
// dialog stays open; then the working queue, picked through the set-up
// button, prints the page. One dialog of each kind serves all its failures.
TEST_F(PrintFailuresQt, AFailedJobIsShownOnceAndTheDialogStaysOpenForAnotherPrinter) {
  const char* const dialogNames[] = {"single-image dialog", "whole-screen dialog",
                                     "multi-image dialog"};
  const char* const failureNames[] = {"queue refusing jobs", "server stopping mid-job",
                                      "file name dialog cancelled", "output folder unwritable"};
  for (TPrintDialogKind kind : {pdkDialog, pdkMaxi, pdkMulti}) {
    SCOPED_TRACE(dialogNames[kind]);
    const bool printed = RunDialog(kind, [&](TKQPrintFormBase* form) {
      for (TJobFailure failure :
           {jfQueueRefuses, jfServerStops, jfNameCancelled, jfFolderUnwritable}) {
        for (TPrintInput input : {piMouse, piEnter}) {
          SCOPED_TRACE(std::string(failureNames[failure]) +
                       (input == piMouse ? ", mouse click" : ", Enter"));
          std::unique_ptr<TServerStopMidJob> stopper;
          const std::string reason = Arrange(failure, stopper);
          boxes.clear();
          Press(form->PrintButton(), input);
          Recover(failure, stopper);
          Application->ProcessMessagesFor(20);
          ASSERT_EQ(boxes.size(), 1u) << "one error box";
          EXPECT_NE(boxes[0].Text.find(reason), std::string::npos) << boxes[0].Text;
          EXPECT_EQ(boxes[0].Flags, MB_OK | MB_ICONERROR);
          EXPECT_TRUE(form->Visible());
          EXPECT_EQ(form->ModalResult(), mrNone);
          EXPECT_FALSE(printer->Printing());
        }
      }
      // The working queue, through the set-up button.
      fileDialog_.emplace(KQFileDialogHook, nullptr);
      printer->SetOutputFile("");
      const int working = IndexOf(kWorking);
      kqtest::THookScope setup(KQPrinterSetupDialogHook,
                               [working](TPrinter& P) { return P.SetPrinter(working, false); });
      QTest::mouseClick(KQQtWidget(form->btnSetup), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
      setup.Restore();
      ASSERT_EQ(printer->PrinterIndex(), working);
      boxes.clear();
      Press(form->PrintButton(), piMouse);
      EXPECT_TRUE(boxes.empty()) << boxes[0].Text;
    });
    EXPECT_TRUE(printed);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(server->WaitForJobs()) << server->Log();
    const std::vector<std::string> docs = server->TakeDocuments();
    ASSERT_EQ(docs.size(), 1u) << server->Log();
    EXPECT_EQ(kqtest::PdfPageCount(docs[0]), 1);
  }
}

// Without a queue the selection starts at the file printer, so the dialog
// opens and prints to a PDF file; a queue made later is the selection again
// once the printers are read again.
TEST_F(PrintFailuresQt, WithNoQueueTheDialogOpensOnThePdfFilePrinter) {
  ASSERT_TRUE(server->RemoveQueue(kWorking));
  ASSERT_TRUE(server->RemoveQueue(kRefusing));
  printer->Refresh();
  ASSERT_EQ(printer->Printers(), std::vector<std::string>{TPrinter::kFilePrinterName});
  EXPECT_EQ(printer->PrinterIndex(), printer->FilePrinterIndex());
  const std::string output = scratch.Path("no-queue.pdf");
  int asked = 0;
  kqtest::THookScope fileDialog(
      KQFileDialogHook, [&](bool Save, const std::string&, const std::string&, std::string& Name) {
        ++asked;
        EXPECT_TRUE(Save);
        Name = output;
        return true;
      });
  EXPECT_TRUE(
      RunDialog(pdkDialog, [&](TKQPrintFormBase* form) { Press(form->PrintButton(), piMouse); }));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(kqtest::PdfPageCount(output), 1);

  ASSERT_TRUE(server->AddPdfQueue(kWorking, {"Resolution=72dpi"}, true)) << server->Log();
  printer->Refresh();
  EXPECT_EQ(printer->PrinterIndex(), IndexOf(kWorking));
}

}  // namespace
