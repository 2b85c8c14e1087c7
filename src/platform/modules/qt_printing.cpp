// libkq_qt.so: Printing: the print server's queues as Qt lists them and the pages sent to them.

#include "platform/modules/qt_printing.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinterInfo>
#include <QSizeF>
#include <QString>
#include <QTemporaryFile>

#include <algorithm>
#include <memory>

#include "platform/modules/qt_internal.h"

namespace {

// A page's rows as an image over the same memory (no copy).
QImage PageImage(const TKQQtPagePixels& Page) {
  const auto* bits = Page.Pixels;
  const auto bpl = static_cast<qsizetype>(Page.BytesPerLine);
  QList<QRgb> table;
  for (int32_t i = 0; Page.Palette != nullptr && i < Page.PaletteCount; ++i)
    table.push_back(Page.Palette[i]);
  QImage::Format format = QImage::Format_RGB32;
  switch (Page.Bits) {
    case 1:
      format = QImage::Format_Mono;
      break;
    case 8: {
      bool grey = table.size() == 256;
      for (int i = 0; grey && i < 256; ++i)
        grey = (table[i] & 0xffffffu) == (qRgb(i, i, i) & 0xffffffu);
      format = grey ? QImage::Format_Grayscale8 : QImage::Format_Indexed8;
      break;
    }
    case 15:
      format = QImage::Format_RGB555;
      break;
    case 16:
      format = QImage::Format_RGB16;
      break;
    case 24:
      format = QImage::Format_BGR888;
      break;
    default:
      break;
  }
  QImage image(bits, Page.Width, Page.Height, bpl, format);
  if (format == QImage::Format_Mono || format == QImage::Format_Indexed8)
    image.setColorTable(table);
  return image;
}

QString FromUtf8(const char* s) {
  return QString::fromUtf8(s != nullptr ? s : "");
}

// Declared in the order it is built, so that it comes down painter first, then the writer,
// then what it writes to.
class QtPrintDocument final : public TKQQtPrintDocument {
 public:
  int OpenTemporary(int32_t Copies) override {
    copies_ = std::max(1, Copies);
    document_ = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/kqprint-XXXXXX.pdf");
    if (!document_->open()) {
      error_ = document_->errorString().toUtf8();
      return kNoRoomForDocument;
    }
    name_ = document_->fileName().toUtf8();
    device_ = document_.get();
    if (copies_ > 1) {
      spill_ = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/kqprint-XXXXXX");
      if (!spill_->open()) return kNoRoomForCopies;
    }
    return kOpened;
  }

  const char* Error() override { return error_.constData(); }
  const char* FileName() override { return name_.constData(); }

  bool Start(const TKQQtPdfSheet& Sheet) override {
    if (device_ == nullptr) return false;
    left_ = Sheet.Left;
    top_ = Sheet.Top;
    width_ = Sheet.PrintWidth;
    height_ = Sheet.PrintHeight;
    pdf_ = std::make_unique<QPdfWriter>(device_);
    pdf_->setTitle(FromUtf8(Sheet.Title));
    pdf_->setResolution(Sheet.Dpi);
    pdf_->setPageLayout(QPageLayout(
        QPageSize(QSizeF(Sheet.Width, Sheet.Height), QPageSize::Point, FromUtf8(Sheet.PaperName),
                  QPageSize::FuzzyMatch),
        Sheet.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    return painter_.begin(pdf_.get());
  }

  bool DrawPage(const TKQQtPagePixels& Page) override {
    const QImage image = PageImage(Page);
    painter_.drawImage(QPoint(left_, top_), image);
    if (!spill_) return true;
    // The copies read the pages back as printable areas of three bytes a dot; a page the
    // program turned into another form or size goes aside as it shows on paper.
    QImage rows = image;
    if (rows.format() != QImage::Format_BGR888 || rows.width() != width_ ||
        rows.height() != height_) {
      rows = QImage(width_, height_, QImage::Format_BGR888);
      rows.fill(Qt::white);
      QPainter over(&rows);
      over.drawImage(QPoint(0, 0), image);
    }
    const qint64 row = static_cast<qint64>(width_) * 3;
    bool ok = !rows.isNull();
    for (int y = 0; y < height_ && ok; ++y)
      ok = spill_->write(reinterpret_cast<const char*>(rows.constScanLine(y)), row) == row;
    ++spilled_;
    return ok;
  }

  void NewSheet() override { pdf_->newPage(); }

  bool Finish(bool Ok) override {
    // The file printer repeats the pages for each further copy, one at a time.
    if (Ok && spill_ && spilled_ > 0) {
      const qint64 row = static_cast<qint64>(width_) * 3;
      QImage image(width_, height_, QImage::Format_BGR888);
      for (int c = 1; c < copies_ && Ok; ++c) {
        Ok = spill_->seek(0);
        for (int p = 0; p < spilled_ && Ok; ++p) {
          for (int y = 0; y < image.height() && Ok; ++y)
            Ok = spill_->read(reinterpret_cast<char*>(image.scanLine(y)), row) == row;
          pdf_->newPage();
          painter_.drawImage(QPoint(left_, top_), image);
        }
      }
    }
    Ok = painter_.end() && Ok;
    return Ok && document_->flush() && document_->error() == QFileDevice::NoError;
  }

  void Cancel() override {
    if (painter_.isActive()) painter_.end();
  }

  void Release() override { delete this; }

 private:
  int copies_ = 1;
  QIODevice* device_ = nullptr;
  QByteArray error_;
  QByteArray name_;
  std::unique_ptr<QTemporaryFile> document_;  // until it is put in place or sent
  // The pages once more, for the copies the file printer repeats.
  std::unique_ptr<QTemporaryFile> spill_;
  int spilled_ = 0;
  // The printable area.
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  std::unique_ptr<QPdfWriter> pdf_;
  QPainter painter_;
};

class QtPrinting final : public TKQQtPrinting {
 public:
  void Queues(TKQQtPrintLists& Out) override {
    for (const QString& name : QPrinterInfo::availablePrinterNames())
      Out.Queue(name.toUtf8().constData());
    Out.DefaultQueue(QPrinterInfo::defaultPrinterName().toUtf8().constData());
  }

  bool QueuePapers(const char* Queue, TKQQtPrintLists& Out, int32_t* Finest) override {
    *Finest = 0;
    const QPrinterInfo info = QPrinterInfo::printerInfo(FromUtf8(Queue));
    if (info.isNull()) return false;
    const QPageSize fallback = info.defaultPageSize();
    QList<QPageSize> sizes = info.supportedPageSizes();
    if (sizes.isEmpty() && fallback.isValid()) sizes.push_back(fallback);
    for (const QPageSize& size : sizes) {
      if (!size.isValid()) continue;
      const QSizeF pt = size.size(QPageSize::Point);
      Out.Paper(size.name().toUtf8().constData(), size.key().toUtf8().constData(), pt.width(),
                pt.height(), size.isEquivalentTo(fallback));
    }
    const QList<int> listed = info.supportedResolutions();
    if (!listed.isEmpty()) *Finest = *std::max_element(listed.begin(), listed.end());
    return true;
  }

  TKQQtPrintDocument* NewDocument() override { return new QtPrintDocument; }
};

}  // namespace

namespace kqqt {

TKQQtPrinting& Printing() {
  static QtPrinting part;
  return part;
}

}  // namespace kqqt
