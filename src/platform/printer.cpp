#include "platform/printer.h"

#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace {

// A4 in dots at dpi: 210 x 297 mm.
int A4Dots(double mm, int dpi) {
  return static_cast<int>(mm / 25.4 * dpi + 0.5);
}

}  // namespace

TPrinter::TPrinter() : printers_{"PDF"} {}
TPrinter::~TPrinter() = default;

bool TPrinter::SetPrinter(int Index, bool ResetSettings) {
  if (printing_ || Index < 0 || Index >= static_cast<int>(printers_.size())) return false;
  index_ = Index;
  if (ResetSettings) {
    copies_ = 1;
    orientation_ = poPortrait;
    title_.clear();
  }
  return true;
}

void TPrinter::SetOrientation(TPrinterOrientation Value) {
  if (!printing_) orientation_ = Value;
}

int TPrinter::PageWidth() const {
  return A4Dots(orientation_ == poPortrait ? 210 : 297, dpi_);
}
int TPrinter::PageHeight() const {
  return A4Dots(orientation_ == poPortrait ? 297 : 210, dpi_);
}

void TPrinter::StartPage() {
  page_ = std::make_unique<TBitmap>();
  page_->SetPixelFormat(pf24bit);
  page_->SetSize(PageWidth(), PageHeight());
  // Paper is white.
  for (int y = 0; y < page_->Height(); ++y)
    std::fill_n(page_->ScanLine(y), static_cast<size_t>(page_->Width()) * 3, uint8_t{255});
  canvas_ = std::make_unique<TCanvas>(page_.get());
  ++pageNumber_;
}

void TPrinter::KeepPage() {
  canvas_.reset();
  done_.push_back(std::move(page_));
}

bool TPrinter::BeginDoc() {
  if (printing_ || outputFile_.empty()) return false;
  done_.clear();
  pageNumber_ = 0;
  printing_ = true;
  StartPage();
  return true;
}

void TPrinter::NewPage() {
  if (!printing_) return;
  KeepPage();
  StartPage();
}

bool TPrinter::EndDoc() {
  if (!printing_) return false;
  KeepPage();
  printing_ = false;
  QPdfWriter pdf(QString::fromStdString(outputFile_));
  pdf.setTitle(QString::fromStdString(title_));
  pdf.setResolution(dpi_);
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageOrientation(orientation_ == poPortrait ? QPageLayout::Portrait
                                                    : QPageLayout::Landscape);
  pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
  bool ok = true;
  {
    QPainter painter;
    if (!painter.begin(&pdf)) {
      ok = false;
    } else {
      bool first = true;
      for (int c = 0; c < copies_; ++c) {
        for (const auto& p : done_) {
          if (!first) pdf.newPage();
          first = false;
          painter.drawImage(QPoint(0, 0), p->NativeImage());
        }
      }
      ok = painter.end();
    }
  }
  done_.clear();
  return ok;
}

void TPrinter::Abort() {
  printing_ = false;
  canvas_.reset();
  page_.reset();
  done_.clear();
}

TPrinter* Printer() {
  static TPrinter printer;
  return &printer;
}
