#pragma once

// The framework's printer object over the desktop's print server (CUPS,
// reached through Qt's print support and libcups), with a PDF file printer
// beside the server's queues.
//
// Printers() lists the server's queues and, last, the PDF file printer. The
// selection starts at the server's default queue, or its first queue when
// it names none; with no queue at all (or no server answering) it starts at
// the PDF file printer, and gives way to the default queue when a later
// Refresh finds queues. A queue's paper sizes, default paper, printable area
// and resolution come from its driver; the file printer offers common paper
// sizes over the whole sheet (A4 unless chosen) at a resolution of its own
// (150 dpi unless set).
//
// A page is a 24-bit framework bitmap of the printable area at the
// printer's resolution that the program draws on through Canvas(); drivers
// finer than kMaxPrintDpi get their pages at that resolution, which the
// server's filters scale. Each finished page goes at once into a PDF
// document, so a long job holds one page at a time. EndDoc either commits
// the document to OutputFile (the file printer; copies repeat the pages in
// the file) or sends it to the queue as a job with its copies, paper and
// title. User-interface thread only.

#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

enum TPrinterOrientation : int { poPortrait, poLandscape };

// One paper size a printer offers: its name as the driver shows it, the
// driver's key for it, the sheet in points (1/72 inch, portrait) and the
// edges the printer cannot reach, in points.
struct KQ_API TPrinterPaper {
  std::string Name;
  std::string Key;
  double Width = 0, Height = 0;
  double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
};

// What a printer of the list offers.
struct KQ_API TPrinterCapabilities {
  std::vector<TPrinterPaper> Papers;
  int DefaultPaper = 0;  // index into Papers
  int Resolution = 150;  // dots per inch pages are drawn at
};

class KQ_API TPrinter {
 public:
  // Finer drivers are drawn for at this resolution: a page of 600 dpi A4
  // already takes 100 MB.
  static constexpr int kMaxPrintDpi = 600;
  // The file printer's entry in Printers(); a queue name cannot hold a blank.
  static constexpr const char* kFilePrinterName = "PDF file";

  // Reads the server's queues and selects the default one.
  TPrinter();
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // The server's queues, then the file printer.
  const std::vector<std::string>& Printers() const { return printers_; }
  // Reads the queues again (from the server CUPS_SERVER names now): the
  // selection follows its queue by name and falls back to the default queue
  // when that has gone, or to the file printer when no queue is left; a file
  // printer the user chose stays. Nothing while printing.
  void Refresh();
  int PrinterIndex() const { return index_; }
  int FilePrinterIndex() const { return static_cast<int>(printers_.size()) - 1; }
  bool IsFilePrinter() const { return index_ >= 0 && index_ == FilePrinterIndex(); }
  // Selects a printer, reading its driver's settings afresh: another
  // printer comes with its default paper. With ResetSettings copies,
  // orientation and title return to their defaults and the paper to the
  // printer's default, as a fresh device mode gives; without, they stay (and
  // the paper of the same printer). False, with nothing changed, while
  // printing, for an index outside the list and for a queue the server no
  // longer has.
  bool SetPrinter(int Index, bool ResetSettings);
  // What printer Index offers, without selecting it; false for an index
  // outside the list or a queue the server no longer has.
  bool Capabilities(int Index, TPrinterCapabilities& Out) const;

  int Copies() const { return copies_; }
  void SetCopies(int Value) { copies_ = Value < 1 ? 1 : Value; }
  TPrinterOrientation Orientation() const { return orientation_; }
  void SetOrientation(TPrinterOrientation Value);
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& Value) { title_ = Value; }
  // Where the file printer writes; when empty, BeginDoc asks the user for a
  // file name (the save dialog, dialogs.h).
  const std::string& OutputFile() const { return outputFile_; }
  void SetOutputFile(const std::string& Value) { outputFile_ = Value; }

  // The selected printer's paper sizes by name, and the one pages use.
  std::vector<std::string> PaperSizes() const;
  const std::string& PaperSize() const { return paper_.Name; }
  // False (nothing changed) while printing or for a size the printer lacks.
  bool SetPaperSize(const std::string& Name);

  // Dots per inch, and the printable area in dots, turned by the orientation.
  int Resolution() const { return dpi_; }
  // Another resolution for the next document (not while printing; at least
  // 1). The file printer keeps it; a queue until it is selected again.
  void SetResolution(int Dpi);
  int PageWidth() const;
  int PageHeight() const;

  // Starts a document on the selected printer: false (nothing started, the
  // reason in LastError) while printing, with no printer selected, when the
  // output file cannot be created or the user gave none, and when the
  // queue refuses the job.
  bool BeginDoc();
  void NewPage();
  // Ends the document: the file printer commits its file, a queue's job is
  // sent. False (the reason in LastError) when that fails; no file is left
  // and the queue's job is cancelled then.
  bool EndDoc();
  // Drops the document being printed: no file is written, the queue's job
  // is cancelled.
  void Abort();
  bool Printing() const { return printing_; }
  int PageNumber() const { return pageNumber_; }
  // The canvas of the current page; nullptr while not printing.
  TCanvas* Canvas() { return printing_ ? canvas_.get() : nullptr; }
  TBitmap* PageBitmap() { return printing_ ? page_.get() : nullptr; }
  // Why the last BeginDoc, EndDoc or SetPrinter failed.
  const std::string& LastError() const { return lastError_; }

 private:
  struct TJob;
  void Select(int Index, const TPrinterCapabilities& Caps, bool Reset);
  // The server's default queue, else its first, else the file printer.
  void SelectDefault(const std::vector<std::string>& Queues, const std::string& Default,
                     bool Reset);
  void StartPage();
  // Puts the finished page into the document.
  bool KeepPage();
  void DropJob();
  // Puts the file printer's finished document at its target; false with LastError set.
  bool PutInPlace(TJob& Job);

  std::vector<std::string> printers_;
  int index_ = -1;
  // The file printer is selected because the server had no queue.
  bool fileForLackOfQueue_ = false;
  int copies_ = 1;
  TPrinterOrientation orientation_ = poPortrait;
  std::string title_;
  std::string outputFile_;
  std::vector<TPrinterPaper> papers_;
  TPrinterPaper paper_;
  int dpi_ = 150;
  int fileDpi_ = 150;
  bool printing_ = false;
  int pageNumber_ = 0;
  std::string lastError_;
  std::unique_ptr<TBitmap> page_;
  std::unique_ptr<TCanvas> canvas_;
  std::unique_ptr<TJob> job_;
};

// The process's printer object, made on first use (user-interface thread).
KQ_API TPrinter* Printer();
