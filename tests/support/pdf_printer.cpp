#include "support/pdf_printer.h"

#include "platform/printer.h"
#include "support/peers.h"
#include "support/pnm.h"

namespace kqtest {

TPdfPrinterScope::TPdfPrinterScope(const std::string& Path, int Dpi)
    : printer_(::Printer()), path_(Path), dpi_(Dpi), savedDpi_(printer_->Resolution()) {
  printer_->SetResolution(Dpi);
  printer_->SetOutputFile(Path);
}

TPdfPrinterScope::~TPdfPrinterScope() {
  if (printer_->Printing()) printer_->Abort();
  printer_->SetResolution(savedDpi_);
  printer_->SetOutputFile("");
}

int TPdfPrinterScope::Pages() const {
  const std::string info = CaptureText("pdfinfo '" + path_ + "'");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? 0 : std::stoi(info.substr(at + 6));
}

TRGBImage TPdfPrinterScope::Page(int Number) const {
  const std::string n = std::to_string(Number);
  return ParsePNMRGB(RunCapture("pdftoppm -r " + std::to_string(dpi_) + " -f " + n + " -l " + n +
                                " '" + path_ + "'"));
}

}  // namespace kqtest
