#include "platform/printer.h"

#include <QDir>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QString>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/detail.h"
#include "platform/dialogs.h"
#include "platform/printer_server.h"

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The file printer's sheets, A4 first (its default); it prints to the edges.
TPrinterCapabilities FilePrinterCapabilities(int Dpi) {
  TPrinterCapabilities caps;
  for (QPageSize::PageSizeId id :
       {QPageSize::A4, QPageSize::Letter, QPageSize::Legal, QPageSize::A3, QPageSize::A5}) {
    const QPageSize size(id);
    const QSizeF pt = size.size(QPageSize::Point);
    TPrinterPaper p;
    // By their short keys ("Letter"), not Qt's long names ("Letter / ANSI A").
    p.Name = size.key().toStdString();
    p.Key = p.Name;
    p.Width = pt.width();
    p.Height = pt.height();
    caps.Papers.push_back(p);
  }
  caps.Resolution = Dpi;
  return caps;
}

// The sheet and its printable area in dots. Landscape turns the sheet a
// quarter to the left: its left edge takes the bottom margin, its top the
// left one.
struct TSheet {
  int Width = 0, Height = 0;
  int Left = 0, Top = 0, PrintWidth = 0, PrintHeight = 0;
};

TSheet Sheet(const TPrinterPaper& Paper, TPrinterOrientation Orientation, int Dpi) {
  double w = Paper.Width, h = Paper.Height;
  double l = Paper.MarginLeft, t = Paper.MarginTop, r = Paper.MarginRight, b = Paper.MarginBottom;
  if (Orientation == poLandscape) {
    std::swap(w, h);
    const double ml = b, mt = l, mr = t, mb = r;
    l = ml, t = mt, r = mr, b = mb;
  }
  const auto dots = [Dpi](double pt) {
    return static_cast<int>(std::lround(std::clamp(pt, 0.0, 1e6) * Dpi / 72.0));
  };
  TSheet s;
  s.Width = dots(w);
  s.Height = dots(h);
  s.Left = dots(l);
  s.Top = dots(t);
  s.PrintWidth = std::max(1, s.Width - s.Left - dots(r));
  s.PrintHeight = std::max(1, s.Height - s.Top - dots(b));
  return s;
}

QPageSize PdfPageSize(const TPrinterPaper& Paper) {
  return QPageSize(QSizeF(Paper.Width, Paper.Height), QPageSize::Point, Q(Paper.Name),
                   QPageSize::FuzzyMatch);
}

}  // namespace

// The document being printed. Declared in the order it is built, so that it
// comes down painter first, then the writer, then what it writes to.
struct TPrinter::TJob {
  bool toFile = false;
  std::string queue;
  int serverJob = 0;
  int copies = 1;
  std::unique_ptr<QSaveFile> file;           // the file printer's document
  std::unique_ptr<QTemporaryFile> document;  // a queue's document until it is sent
  // The pages once more, for the copies the file printer repeats.
  std::unique_ptr<QTemporaryFile> spill;
  int spilled = 0;
  std::unique_ptr<QPdfWriter> pdf;
  QPainter painter;
  TSheet sheet;
};

TPrinter::TPrinter() {
  // The queues, the pages and their text come through the windowing system's print support.
  platform_detail::RequireGuiHost();
  kq_print_server::Reconnect();
  std::string def;
  printers_ = kq_print_server::Queues(def);
  const std::vector<std::string> queues = printers_;
  printers_.push_back(kFilePrinterName);
  SelectDefault(queues, def, true);
}

void TPrinter::SelectDefault(const std::vector<std::string>& Queues, const std::string& Default,
                             bool Reset) {
  int want = -1;
  for (size_t i = 0; i < Queues.size(); ++i)
    if (Queues[i] == Default) want = static_cast<int>(i);
  if (want < 0 && !Queues.empty()) want = 0;
  if (want >= 0 && SetPrinter(want, Reset)) return;
  // No queue (or the server went while it was read): printing to a file
  // still works, and the print dialogs open on it.
  Select(FilePrinterIndex(), FilePrinterCapabilities(fileDpi_), Reset);
  fileForLackOfQueue_ = true;
}

TPrinter::~TPrinter() {
  Abort();
}

void TPrinter::Refresh() {
  if (printing_) return;
  const bool wasFile = IsFilePrinter();
  const std::string selected = index_ >= 0 ? printers_[static_cast<size_t>(index_)] : "";
  kq_print_server::Reconnect();
  std::string def;
  std::vector<std::string> queues = kq_print_server::Queues(def);
  printers_ = queues;
  printers_.push_back(kFilePrinterName);
  // The file printer the user chose stays; the one taken for lack of a queue
  // gives way to the server's queues once there are some.
  if (wasFile && !(fileForLackOfQueue_ && !queues.empty())) {
    index_ = FilePrinterIndex();
    return;
  }
  for (size_t i = 0; i < queues.size(); ++i)
    if (queues[i] == selected) {
      index_ = static_cast<int>(i);
      return;
    }
  // The old index may name another printer of the new list.
  index_ = -1;
  SelectDefault(queues, def, true);
}

bool TPrinter::Capabilities(int Index, TPrinterCapabilities& Out) const {
  if (Index < 0 || Index >= static_cast<int>(printers_.size())) return false;
  if (Index == FilePrinterIndex()) {
    Out = FilePrinterCapabilities(fileDpi_);
    return true;
  }
  return kq_print_server::QueueCapabilities(printers_[static_cast<size_t>(Index)], Out);
}

bool TPrinter::SetPrinter(int Index, bool ResetSettings) {
  if (printing_) {
    lastError_ = "A document is being printed";
    return false;
  }
  TPrinterCapabilities caps;
  if (!Capabilities(Index, caps)) {
    lastError_ =
        Index < 0 || Index >= static_cast<int>(printers_.size())
            ? "There is no such printer"
            : "The print server does not have the queue " + printers_[static_cast<size_t>(Index)];
    return false;
  }
  if (Index != index_) fileForLackOfQueue_ = false;
  Select(Index, caps, ResetSettings);
  return true;
}

void TPrinter::Select(int Index, const TPrinterCapabilities& Caps, bool Reset) {
  // Another printer comes with its own default paper.
  const bool keepPaper = !Reset && Index == index_;
  index_ = Index;
  papers_ = Caps.Papers;
  dpi_ = Index < 0 || IsFilePrinter()
             ? fileDpi_
             : std::clamp(Caps.Resolution, 1, static_cast<int>(kMaxPrintDpi));
  const auto kept = std::find_if(papers_.begin(), papers_.end(),
                                 [this](const TPrinterPaper& p) { return p.Name == paper_.Name; });
  if (keepPaper && kept != papers_.end())
    paper_ = *kept;
  else
    paper_ = papers_.at(static_cast<size_t>(
        std::clamp(Caps.DefaultPaper, 0, static_cast<int>(papers_.size()) - 1)));
  if (Reset) {
    copies_ = 1;
    orientation_ = poPortrait;
    title_.clear();
  }
}

void TPrinter::SetOrientation(TPrinterOrientation Value) {
  if (!printing_) orientation_ = Value;
}

std::vector<std::string> TPrinter::PaperSizes() const {
  std::vector<std::string> names;
  for (const TPrinterPaper& p : papers_) names.push_back(p.Name);
  return names;
}

bool TPrinter::SetPaperSize(const std::string& Name) {
  if (printing_) return false;
  for (const TPrinterPaper& p : papers_)
    if (p.Name == Name) {
      paper_ = p;
      return true;
    }
  return false;
}

void TPrinter::SetResolution(int Dpi) {
  if (printing_) return;
  dpi_ = Dpi < 1 ? 1 : Dpi;
  if (index_ < 0 || IsFilePrinter()) fileDpi_ = dpi_;
}

int TPrinter::PageWidth() const {
  return Sheet(paper_, orientation_, dpi_).PrintWidth;
}

int TPrinter::PageHeight() const {
  return Sheet(paper_, orientation_, dpi_).PrintHeight;
}

void TPrinter::StartPage() {
  const TSheet& s = job_->sheet;
  page_ = std::make_unique<TBitmap>();
  page_->SetPixelFormat(pf24bit);
  page_->SetSize(s.PrintWidth, s.PrintHeight);
  // Paper is white.
  if (page_->Width() == s.PrintWidth && page_->Height() == s.PrintHeight)
    for (int y = 0; y < page_->Height(); ++y)
      std::fill_n(page_->ScanLine(y), static_cast<size_t>(page_->Width()) * 3, uint8_t{255});
  canvas_ = std::make_unique<TCanvas>(page_.get());
  ++pageNumber_;
}

bool TPrinter::KeepPage() {
  canvas_.reset();
  TJob& job = *job_;
  bool ok = true;
  if (page_ && page_->Width() > 0 && page_->Height() > 0) {
    // The page is 24-bit (blue, green, red): read in place.
    const QImage image(static_cast<const uchar*>(page_->ScanLine(0)), page_->Width(),
                       page_->Height(), page_->BytesPerLine(), QImage::Format_BGR888);
    job.painter.drawImage(QPoint(job.sheet.Left, job.sheet.Top), image);
    if (job.spill) {
      const qint64 row = static_cast<qint64>(image.width()) * 3;
      for (int y = 0; y < image.height() && ok; ++y)
        ok = job.spill->write(reinterpret_cast<const char*>(image.constScanLine(y)), row) == row;
      ++job.spilled;
    }
  }
  page_.reset();
  return ok;
}

bool TPrinter::BeginDoc() {
  lastError_.clear();
  if (printing_) {
    lastError_ = "A document is being printed";
    return false;
  }
  if (index_ < 0) {
    lastError_ = "No printer is selected";
    return false;
  }
  platform_detail::RequireGuiHost();
  auto job = std::make_unique<TJob>();
  job->sheet = Sheet(paper_, orientation_, dpi_);
  job->copies = copies_;
  QIODevice* device = nullptr;
  if (IsFilePrinter()) {
    std::string name = outputFile_;
    if (name.empty() && !KQFileDialog(true, "Print to File", "PDF document (*.pdf)", name)) {
      lastError_ = "No output file was given";
      return false;
    }
    job->toFile = true;
    job->file = std::make_unique<QSaveFile>(Q(name));
    if (!job->file->open(QIODevice::WriteOnly)) {
      lastError_ =
          "The output file could not be created: " + job->file->errorString().toStdString();
      return false;
    }
    device = job->file.get();
    if (job->copies > 1) {
      job->spill = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/kqprint-XXXXXX");
      if (!job->spill->open()) {
        lastError_ = "No room for the copies";
        return false;
      }
    }
  } else {
    job->queue = printers_[static_cast<size_t>(index_)];
    job->document = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/kqprint-XXXXXX.pdf");
    if (!job->document->open()) {
      lastError_ = "No room for the document";
      return false;
    }
    job->serverJob = kq_print_server::CreateJob(job->queue, title_.empty() ? "Untitled" : title_,
                                                copies_, paper_.Key, lastError_);
    if (!job->serverJob) return false;
    device = job->document.get();
  }
  job->pdf = std::make_unique<QPdfWriter>(device);
  job->pdf->setTitle(Q(title_));
  job->pdf->setResolution(dpi_);
  job->pdf->setPageLayout(
      QPageLayout(PdfPageSize(paper_),
                  orientation_ == poPortrait ? QPageLayout::Portrait : QPageLayout::Landscape,
                  QMarginsF(0, 0, 0, 0)));
  job_ = std::move(job);
  if (!job_->painter.begin(job_->pdf.get())) {
    lastError_ = "The document could not be started";
    DropJob();
    return false;
  }
  pageNumber_ = 0;
  printing_ = true;
  StartPage();
  if (page_->Width() != job_->sheet.PrintWidth) {
    lastError_ = "The page is too large to draw";
    Abort();
    return false;
  }
  return true;
}

void TPrinter::NewPage() {
  if (!printing_) return;
  KeepPage();
  job_->pdf->newPage();
  StartPage();
}

bool TPrinter::EndDoc() {
  if (!printing_) return false;
  lastError_.clear();
  bool ok = KeepPage();
  printing_ = false;
  TJob& job = *job_;
  // The file printer repeats the pages for each further copy, one at a time.
  if (ok && job.spill && job.spilled > 0) {
    const TSheet& s = job.sheet;
    const qint64 row = static_cast<qint64>(s.PrintWidth) * 3;
    QImage image(s.PrintWidth, s.PrintHeight, QImage::Format_BGR888);
    for (int c = 1; c < job.copies && ok; ++c) {
      ok = job.spill->seek(0);
      for (int p = 0; p < job.spilled && ok; ++p) {
        for (int y = 0; y < image.height() && ok; ++y)
          ok = job.spill->read(reinterpret_cast<char*>(image.scanLine(y)), row) == row;
        job.pdf->newPage();
        job.painter.drawImage(QPoint(s.Left, s.Top), image);
      }
    }
  }
  ok = job.painter.end() && ok;
  if (job.toFile) {
    ok = ok && job.file->commit();
    if (!ok) lastError_ = "The output file could not be written";
  } else {
    ok = ok && job.document->flush() && job.document->error() == QFileDevice::NoError;
    if (!ok) lastError_ = "The document could not be written";
    ok = ok && kq_print_server::SendDocument(job.queue, job.serverJob,
                                             job.document->fileName().toStdString(),
                                             title_.empty() ? "Untitled" : title_, lastError_);
    // A job that has no document would wait on the server for one.
    if (!ok) kq_print_server::CancelJob(job.queue, job.serverJob);
  }
  job_.reset();
  return ok;
}

void TPrinter::Abort() {
  if (!printing_) return;
  printing_ = false;
  canvas_.reset();
  page_.reset();
  DropJob();
}

void TPrinter::DropJob() {
  if (!job_) return;
  if (job_->painter.isActive()) job_->painter.end();
  if (job_->file) job_->file->cancelWriting();
  if (job_->serverJob) kq_print_server::CancelJob(job_->queue, job_->serverJob);
  job_.reset();
}

TPrinter* Printer() {
  static TPrinter printer;
  return &printer;
}
