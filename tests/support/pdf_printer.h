#pragma once

// The process's PDF printer for a test: a fixed resolution and an output
// file while the scope lasts, and the printed document read back with
// pdfinfo and pdftoppm.

#include <string>

#include "support/pictures.h"

class TPrinter;

namespace kqtest {

class TPdfPrinterScope {
 public:
  // Prints into Path at Dpi dots per inch.
  explicit TPdfPrinterScope(const std::string& Path, int Dpi = 150);
  // Drops a job left open, restores the resolution and clears the output.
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
  int savedDpi_;
};

}  // namespace kqtest
