#pragma once

// The process's PDF file printer for a test: selected, at a fixed
// resolution and with an output file while the scope lasts (then the
// printer the program had comes back), and the printed document read back
// with pdfinfo and pdftoppm.

#include <string>

#include "support/pictures.h"

class TPrinter;

namespace kqtest {

// The page count of a PDF as pdfinfo reads it; 0 when it reads none.
int PdfPageCount(const std::string& Path);

class TPdfPrinterScope {
 public:
  // Prints into Path at Dpi dots per inch.
  explicit TPdfPrinterScope(const std::string& Path, int Dpi = 150);
  // Drops a job left open, restores the resolution and the printer and clears the output.
  ~TPdfPrinterScope();
  TPdfPrinterScope(const TPdfPrinterScope&) = delete;
  TPdfPrinterScope& operator=(const TPdfPrinterScope&) = delete;

  TPrinter* operator->() const { return printer_; }
  TPrinter* Printer() const { return printer_; }
  const std::string& Path() const { return path_; }
  // The document's page count as pdfinfo reads it; 0 without a document.
  int Pages() const;
  // Page (from 1) rendered by pdftoppm at the printer's resolution.
  TRGBImage Page(int Number) const;

 private:
  TPrinter* printer_;
  std::string path_;
  int dpi_;
  int savedIndex_;
  int savedDpi_ = 150;
};

}  // namespace kqtest
