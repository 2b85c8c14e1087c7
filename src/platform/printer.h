#pragma once

// The framework's printer object. This platform prints to PDF files: each
// page is a 24-bit framework bitmap of the paper at the printer's
// resolution that the program draws on through Canvas(); NewPage and
// EndDoc send the page into the document at OutputFile. Copies repeat
// every page in the file.

#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/canvas.h"

enum TPrinterOrientation : int { poPortrait, poLandscape };

class TPrinter {
 public:
  TPrinter();
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // The printers there are; this platform has one, a PDF file printer.
  const std::vector<std::string>& Printers() const { return printers_; }
  int PrinterIndex() const { return index_; }
  // Selects a printer. With ResetSettings its settings (copies, orientation,
  // title) return to their defaults, as a fresh device mode gives.
  bool SetPrinter(int Index, bool ResetSettings);

  int Copies() const { return copies_; }
  void SetCopies(int Value) { copies_ = Value < 1 ? 1 : Value; }
  TPrinterOrientation Orientation() const { return orientation_; }
  void SetOrientation(TPrinterOrientation Value);
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& Value) { title_ = Value; }
  const std::string& OutputFile() const { return outputFile_; }
  void SetOutputFile(const std::string& Value) { outputFile_ = Value; }

  // Dots per inch and the page in dots (A4 paper), turned by the orientation.
  int Resolution() const { return dpi_; }
  // Another resolution for the next document (not while printing; at least 1).
  void SetResolution(int Dpi) {
    if (!printing_) dpi_ = Dpi < 1 ? 1 : Dpi;
  }
  int PageWidth() const;
  int PageHeight() const;

  // False (nothing started) while printing or without an output file.
  bool BeginDoc();
  void NewPage();
  // Writes the document; false when the file could not be written.
  bool EndDoc();
  // Drops the document being printed; nothing is written.
  void Abort();
  bool Printing() const { return printing_; }
  int PageNumber() const { return pageNumber_; }
  // The canvas of the current page; nullptr while not printing.
  TCanvas* Canvas() { return printing_ ? canvas_.get() : nullptr; }
  TBitmap* PageBitmap() { return printing_ ? page_.get() : nullptr; }

 private:
  void StartPage();
  void KeepPage();

  std::vector<std::string> printers_;
  int index_ = 0;
  int copies_ = 1;
  TPrinterOrientation orientation_ = poPortrait;
  std::string title_;
  std::string outputFile_;
  int dpi_ = 150;
  bool printing_ = false;
  int pageNumber_ = 0;
  std::unique_ptr<TBitmap> page_;
  std::unique_ptr<TCanvas> canvas_;
  std::vector<std::unique_ptr<TBitmap>> done_;
};

// The process's printer object, made on first use (user-interface thread).
TPrinter* Printer();
