/*
 * Turns the pages a program draws into a PDF, then either saves that PDF to a file or hands it to
 * a print queue as a job. Choosing a printer fills in the paper, resolution and index that later
 * sizing depends on, and those settings are frozen while a document is open. BeginDoc opens the
 * job and the first page, NewPage stores the current bitmap and starts another, and EndDoc stores
 * the last one and delivers the document. Abort can end it earlier. The job object holds what one
 * document needs, and its sheet is computed once so that all its pages agree.
 */
#include "platform/printer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/detail.h"
#include "platform/dialogs.h"
#include "platform/modules/qt_printing.h"
#include "platform/printer_server.h"
#include "platform/replace_file.h"

namespace {

// The file printer's sheets, A4 first (its default); it prints to the edges.
TPrinterCapabilities FilePrinterCapabilities(int Dpi) {
  static constexpr struct {
    // Seven characters hold "Letter" and its terminating zero; a longer key needs a larger array.
    char Key[7];
    double Width, Height;  // points
  } kSheets[] = {
      {"A4", 595, 842},  {"Letter", 612, 792}, {"Legal", 612, 1008},
      {"A3", 842, 1191}, {"A5", 420, 595},
  };
  // The margins and DefaultPaper keep their zero defaults, so the whole sheet is printable and the
  // first entry of the table is the default.
  TPrinterCapabilities caps;
  for (const auto& sheet : kSheets) {
    TPrinterPaper p;
    // By their short keys ("Letter"), not the long names ("Letter / ANSI A").
    p.Name = sheet.Key;
    p.Key = p.Name;
    p.Width = sheet.Width;
    p.Height = sheet.Height;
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

// Converts points to dots at 72 points to the inch, after turning the sheet if needed. A4 at 150
// dpi is 595 * 150 / 72 = 1239.6, so 1240 dots wide, and 1754 high.
TSheet Sheet(const TPrinterPaper& Paper, TPrinterOrientation Orientation, int Dpi) {
  double w = Paper.Width, h = Paper.Height;
  double l = Paper.MarginLeft, t = Paper.MarginTop, r = Paper.MarginRight, b = Paper.MarginBottom;
  if (Orientation == poLandscape) {
    std::swap(w, h);
    // All four margins are read before any is assigned, since each one takes its value from
    // another.
    const double ml = b, mt = l, mr = t, mb = r;
    l = ml, t = mt, r = mr, b = mb;
  }
  const auto dots = [Dpi](double pt) {
    // The clamp turns negative sizes into 0 and bounds huge ones: at 600 dpi the limit gives about
    // 8.3 million dots, which still fits an int.
    return static_cast<int>(std::lround(std::clamp(pt, 0.0, 1e6) * Dpi / 72.0));
  };
  TSheet s;
  s.Width = dots(w);
  s.Height = dots(h);
  s.Left = dots(l);
  s.Top = dots(t);
  // The right margin is taken off the rounded width, so left, printable part and right add up
  // exactly. Margins that eat the whole sheet still leave one dot, never a zero or negative bitmap
  // size.
  s.PrintWidth = std::max(1, s.Width - s.Left - dots(r));
  s.PrintHeight = std::max(1, s.Height - s.Top - dots(b));
  return s;
}

// The page's rows, format and colour table as the windowing module takes them.
struct TPagePixels {
  // The view points at the palette beside it and at the bitmap's own rows, so this object must
  // stay where it is, and the bitmap alive, until the view has been used.
  TKQQtPagePixels view{};
  uint32_t palette[256] = {};
};

bool ReadPage(TBitmap& Page, TPagePixels& Out) {
  if (Page.Width() <= 0 || Page.Height() <= 0) return false;
  TKQQtPagePixels& v = Out.view;
  v.Pixels = Page.ScanLine(0);
  v.BytesPerLine = Page.BytesPerLine();
  v.Width = Page.Width();
  v.Height = Page.Height();
  // StartPage makes 24-bit pages, but PageBitmap() hands the bitmap out, so the format is read
  // from the page itself. Formats not named here are passed on as 32 bits.
  switch (Page.PixelFormat()) {
    case pf1bit:
      v.Bits = 1;
      break;
    case pf8bit:
      v.Bits = 8;
      break;
    case pf15bit:
      v.Bits = 15;
      break;
    case pf16bit:
      v.Bits = 16;
      break;
    case pf24bit:
      v.Bits = 24;
      break;
    default:
      v.Bits = 32;
      break;
  }
  TRGBQuad table[256];
  // At most 256 entries are asked for, the size of both tables. Each becomes opaque 0xAARRGGBB:
  // red 255, green 128, blue 0 gives 0xffff8000.
  const int32_t n = Page.GetColorTable(0, std::min(Page.ColorTableSize(), 256), table);
  for (int32_t i = 0; i < n; ++i)
    Out.palette[i] = 0xff000000u | uint32_t{table[i].rgbRed} << 16 |
                     uint32_t{table[i].rgbGreen} << 8 | table[i].rgbBlue;
  v.Palette = Out.palette;
  v.PaletteCount = n;
  return true;
}

}  // namespace

// The document being printed: the module's PDF document and the queue's job.
struct TPrinter::TJob {
  bool toFile = false;
  // The file printer's target, weighed by the save gate before the first page.
  std::string target;
  TKQSaveWay way = TKQSaveWay::Replace;
  std::unique_ptr<TKQReplaceFileStream> out;
  std::string queue;
  // Zero means that no job exists on the server, as for the file printer; DropJob cancels only a
  // nonzero one.
  int serverJob = 0;
  struct TRelease {
    void operator()(TKQQtPrintDocument* d) const { d->Release(); }
  };
  // The document is given back through its own Release() and not with delete.
  std::unique_ptr<TKQQtPrintDocument, TRelease> document;
  bool started = false;
  TSheet sheet;
};

TPrinter::TPrinter() {
  // The queues, the pages and their text come through the windowing system's print support.
  platform_detail::RequireGuiHost();
  kq_print_server::Reconnect();
  std::string def;
  printers_ = kq_print_server::Queues(def);
  // The list is copied before the file printer joins it. As that entry comes last, an index into
  // the queues is also valid in printers_.
  const std::vector<std::string> queues = printers_;
  printers_.push_back(kFilePrinterName);
  SelectDefault(queues, def, true);
}

void TPrinter::SelectDefault(const std::vector<std::string>& Queues, const std::string& Default,
                             bool Reset) {
  int want = -1;
  // Without a match want stays -1 and the first queue is taken; if a name occurs twice, the last
  // one wins.
  for (size_t i = 0; i < Queues.size(); ++i)
    if (Queues[i] == Default) want = static_cast<int>(i);
  if (want < 0 && !Queues.empty()) want = 0;
  if (want >= 0 && SetPrinter(want, Reset)) return;
  // No queue (or the server went while it was read): printing to a file
  // still works, and the print dialogs open on it.
  Select(FilePrinterIndex(), FilePrinterCapabilities(fileDpi_), Reset);
  // Set after the selection so that Refresh can tell this fallback from a user's choice;
  // SetPrinter clears it when the index changes.
  fileForLackOfQueue_ = true;
}

TPrinter::~TPrinter() {
  Abort();
}

void TPrinter::Refresh() {
  if (printing_) return;
  const bool wasFile = IsFilePrinter();
  // The name is saved before the list is replaced, because the index means nothing in the new
  // list.
  const std::string selected = index_ >= 0 ? printers_[static_cast<size_t>(index_)] : "";
  kq_print_server::Reconnect();
  std::string def;
  std::vector<std::string> queues = kq_print_server::Queues(def);
  printers_ = queues;
  printers_.push_back(kFilePrinterName);
  // The file printer the user chose stays; the one taken for lack of a queue
  // gives way to the server's queues once there are some.
  if (wasFile && !(fileForLackOfQueue_ && !queues.empty())) {
    // Only the index moves with the length of the list; paper, resolution and the other settings
    // stay as they were.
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
  // Answered from fileDpi_ and not dpi_, which may belong to a selected queue at the time.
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
  // The capabilities are fetched before anything is changed, so a failure leaves the old selection
  // whole.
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
  // IsFilePrinter() looks at index_, so this has to follow its assignment. A queue reporting 1200
  // dpi gets 600, and one reporting 0 gets 1.
  dpi_ = Index < 0 || IsFilePrinter()
             ? fileDpi_
             : std::clamp(Caps.Resolution, 1, static_cast<int>(kMaxPrintDpi));
  // The kept paper is looked up by name in the new list, so its size and margins are the ones just
  // read, not the old copy's.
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
  // Remembered apart from dpi_, so the file printer gets it back after a queue was selected in
  // between; a queue's own value is lost when Select runs again.
  if (index_ < 0 || IsFilePrinter()) fileDpi_ = dpi_;
}

int TPrinter::PageWidth() const {
  // Computed anew from the current settings. It agrees with the running job's sheet because paper,
  // orientation and resolution cannot be changed while printing.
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
  // The canvas draws on the page bitmap through a plain pointer, so it goes first. The bitmap goes
  // only after DrawPage has read its rows.
  canvas_.reset();
  TJob& job = *job_;
  bool ok = true;
  TPagePixels pixels;
  if (page_ && ReadPage(*page_, pixels)) ok = job.document->DrawPage(pixels.view);
  page_.reset();
  return ok;
}

bool TPrinter::PutInPlace(TJob& Job) {
  const int fd = ::open(Job.document->FileName(), O_RDONLY | O_CLOEXEC);
  // Leaves lastError_ empty, and EndDoc then puts in its general message.
  if (fd < 0) return false;
  struct TClose {
    int fd;
    ~TClose() { ::close(fd); }
  } close_at_end{fd};
  std::vector<uint8_t> whole;
  bool ok = true;
  try {
    // Copies in steps of 1 MiB. With a save stream just one step is in memory; without one the
    // whole document is collected and handed over in a single call.
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0) ok = false;
      if (n <= 0) break;
      if (Job.out)
        ok = Job.out->Write(chunk.data(), n) == n;
      else
        whole.insert(whole.end(), chunk.begin(), chunk.begin() + n);
      if (!ok) break;
    }
    // Thrown again inside the try block so that the handler below adds the stream's own reason to
    // lastError_.
    if (!ok && Job.out && Job.out->Failure()) std::rethrow_exception(Job.out->Failure());
    if (!ok) return false;
    // Reached only once the whole document was read and accepted; the returns above leave the
    // stream uncommitted.
    if (Job.out)
      Job.out->Commit();
    else
      KQPutInPlace(Job.way, Job.target, whole.data(), static_cast<int64_t>(whole.size()));
  } catch (const std::exception& e) {
    lastError_ = std::string("The output file could not be written: ") + e.what();
    return false;
  }
  return true;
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
  TKQQtPrinting* printing = kq_print_server::WindowingPrinting();
  if (printing == nullptr) {
    lastError_ = "The document could not be started";
    return false;
  }
  // Kept local until the document and any queue job are open, so an early return releases it and
  // leaves job_ and printing_ untouched.
  auto job = std::make_unique<TJob>();
  job->sheet = Sheet(paper_, orientation_, dpi_);
  job->document.reset(printing->NewDocument());
  TKQQtPrintDocument& doc = *job->document;
  if (IsFilePrinter()) {
    std::string name = outputFile_;
    if (name.empty() && !KQFileDialog(true, "Print to File", "PDF document (*.pdf)", name)) {
      lastError_ = "No output file was given";
      return false;
    }
    job->toFile = true;
    // The document is put in place as every save is, so a refused target (a pipe, a folder that
    // takes no file) is known before any page is drawn.
    try {
      job->out = TKQReplaceFileStream::ForSave(name, job->way);
    } catch (const std::exception& e) {
      lastError_ = std::string("The output file could not be created: ") + e.what();
      return false;
    }
    job->target = name;
    switch (doc.OpenTemporary(copies_)) {
      case TKQQtPrintDocument::kOpened:
        break;
      case TKQQtPrintDocument::kNoRoomForCopies:
        lastError_ = "No room for the copies";
        return false;
      default:
        lastError_ = "No room for the document";
        return false;
    }
  } else {
    job->queue = printers_[static_cast<size_t>(index_)];
    // One copy only, since the copy count goes to the server with the job; the file printer
    // instead asks for all copies in the document.
    if (doc.OpenTemporary(1) != TKQQtPrintDocument::kOpened) {
      lastError_ = "No room for the document";
      return false;
    }
    // Asked for after the temporary document is open, so a lack of room leaves no job behind on
    // the server.
    job->serverJob = kq_print_server::CreateJob(job->queue, title_.empty() ? "Untitled" : title_,
                                                copies_, paper_.Key, lastError_);
    if (!job->serverJob) return false;
  }
  const TSheet& s = job->sheet;
  TKQQtPdfSheet sheet{};
  sheet.Title = title_.c_str();
  sheet.Dpi = dpi_;
  sheet.PaperName = paper_.Name.c_str();
  sheet.Width = paper_.Width;
  sheet.Height = paper_.Height;
  sheet.Landscape = orientation_ == poLandscape;
  sheet.Left = s.Left;
  sheet.Top = s.Top;
  sheet.PrintWidth = s.PrintWidth;
  sheet.PrintHeight = s.PrintHeight;
  // Handed over before Start so that DropJob can cancel the queue's job if it fails. The sheet
  // reference stays valid, as the job object itself does not move.
  job_ = std::move(job);
  if (!job_->document->Start(sheet)) {
    lastError_ = "The document could not be started";
    DropJob();
    return false;
  }
  pageNumber_ = 0;
  // Must be set before the size check below, because Abort does nothing while it is false.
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
  // Called between pages only, so three pages make two calls and EndDoc adds no empty sheet.
  job_->document->NewSheet();
  StartPage();
}

bool TPrinter::EndDoc() {
  if (!printing_) return false;
  lastError_.clear();
  bool ok = KeepPage();
  // From here Canvas() and PageBitmap() return nullptr and Abort has no effect, while job_ lives
  // on for the delivery.
  printing_ = false;
  TJob& job = *job_;
  // The file printer's document repeats the pages for its further copies.
  ok = job.document->Finish(ok);
  if (job.toFile) {
    ok = ok && PutInPlace(job);
    if (!ok && lastError_.empty()) lastError_ = "The output file could not be written";
  } else {
    if (!ok) lastError_ = "The document could not be written";
    ok = ok && kq_print_server::SendDocument(job.queue, job.serverJob, job.document->FileName(),
                                             title_.empty() ? "Untitled" : title_, lastError_);
    // A job that has no document would wait on the server for one.
    if (!ok) kq_print_server::CancelJob(job.queue, job.serverJob);
  }
  // Comes last because PutInPlace and SendDocument both use the file that the document names.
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

// Apart from Abort because BeginDoc also needs it before printing_ is set. Without a job it does
// nothing.
void TPrinter::DropJob() {
  if (!job_) return;
  job_->document->Cancel();
  if (job_->serverJob) kq_print_server::CancelJob(job_->queue, job_->serverJob);
  job_.reset();
}

// Built on the first call, which needs the GUI host because the constructor requires it. The
// object belongs to this function, so callers must not delete it; its destructor aborts a document
// still open.
TPrinter* Printer() {
  static TPrinter printer;
  return &printer;
}
