/*
 * Switches the process's printer to its PDF file printer for the life of a scope and reads the
 * printed document back through pdfinfo and pdftoppm. The constructor saves what the destructor
 * puts back, so the order of its steps matters.
 */
#include "support/pdf_printer.h"

#include <cstdlib>

#include "platform/printer.h"
#include "support/peers.h"
#include "support/pnm.h"

namespace kqtest {

TPdfPrinterScope::TPdfPrinterScope(const std::string& Path, int Dpi)
    : printer_(::Printer()), path_(Path), dpi_(Dpi), savedIndex_(printer_->PrinterIndex()) {
  // A job left open by earlier code is dropped before the printer is changed.
  if (printer_->Printing()) printer_->Abort();
  printer_->SetPrinter(printer_->FilePrinterIndex(), true);
  // Read only after the switch, so that it is the file printer's own resolution that is saved.
  savedDpi_ = printer_->Resolution();
  printer_->SetResolution(Dpi);
  printer_->SetOutputFile(Path);
}

TPdfPrinterScope::~TPdfPrinterScope() {
  if (printer_->Printing()) printer_->Abort();
  // The test may have chosen another printer, so the file printer is selected again before its
  // resolution is restored.
  if (printer_->SetPrinter(printer_->FilePrinterIndex(), true))
    printer_->SetResolution(savedDpi_);
  printer_->SetOutputFile("");
  // The printer the program had; none when its queue has gone meanwhile.
  if (savedIndex_ >= 0 && savedIndex_ != printer_->FilePrinterIndex())
    printer_->SetPrinter(savedIndex_, true);
}

int PdfPageCount(const std::string& Path) {
  const std::string info = CaptureText("pdfinfo '" + Path + "'");
  const size_t at = info.find("Pages:");
  // The 6 skips "Pages:", and atoi passes over the spaces that follow.
  return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

int TPdfPrinterScope::Pages() const {
  return PdfPageCount(path_);
}

TRGBImage TPdfPrinterScope::Page(int Number) const {
  const std::string n = std::to_string(Number);
  // The same number as first and last page renders just that page, and without an output name
  // pdftoppm writes it to standard output.
  return ParsePNMRGB(RunCapture("pdftoppm -r " + std::to_string(dpi_) + " -f " + n + " -l " + n +
                                " '" + path_ + "'"));
}

}  // namespace kqtest
