#include "platform/printer_server.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/bound_library.h"
#include "platform/detail.h"
#include "platform/modules/qt_module.h"
#include "platform/modules/qt_printing.h"

namespace kq_print_server {

// libcups, bound when a queue is first asked about or printed to.
KQ_BOUND_LIBRARY(Cups, "libcups.so.2")

KQ_BOUND_FUNCTION(Cups, cupsAddOption);
KQ_BOUND_FUNCTION(Cups, cupsCopyDestInfo);
KQ_BOUND_FUNCTION(Cups, cupsCreateJob);
KQ_BOUND_FUNCTION(Cups, cupsFindDestDefault);
KQ_BOUND_FUNCTION(Cups, cupsFinishDocument);
KQ_BOUND_FUNCTION(Cups, cupsGetDestMediaBySize);
KQ_BOUND_FUNCTION(Cups, cupsGetNamedDest);
KQ_BOUND_FUNCTION(Cups, cupsLastError);
KQ_BOUND_FUNCTION(Cups, cupsLastErrorString);
KQ_BOUND_FUNCTION(Cups, cupsSetServer);
KQ_BOUND_FUNCTION(Cups, cupsStartDocument);
KQ_BOUND_FUNCTION(Cups, cupsWriteRequestData);
KQ_BOUND_FUNCTION(Cups, ippGetResolution);
KQ_BOUND_FUNCTION(Cups, cupsCancelJob2);
KQ_BOUND_RELEASE(Cups, cupsFreeDestInfo);
KQ_BOUND_RELEASE(Cups, cupsFreeDests);
KQ_BOUND_RELEASE(Cups, cupsFreeOptions);

namespace {

constexpr const char* kNoAnswer = "the print server did not answer";

std::string LastCupsError() {
  if (!Cups().Available()) return kNoAnswer;
  // A lost connection comes with the system's word for the socket ("Bad file
  // descriptor"), which tells the user nothing.
  if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) return kNoAnswer;
  const char* e = cupsLastErrorString();
  return e && *e ? e : kNoAnswer;
}

// What libcups tells of a queue beyond the windowing system's lists: the driver's resolution and
// the edges it cannot print on each paper.
class TDestInfo {
 public:
  explicit TDestInfo(const std::string& Queue)
      : dest_(Cups().Available() ? cupsGetNamedDest(CUPS_HTTP_DEFAULT, Queue.c_str(), nullptr)
                                 : nullptr),
        info_(dest_ ? cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest_) : nullptr) {}
  ~TDestInfo() {
    if (info_) cupsFreeDestInfo(info_);
    if (dest_) cupsFreeDests(1, dest_);
  }
  TDestInfo(const TDestInfo&) = delete;
  TDestInfo& operator=(const TDestInfo&) = delete;

  // The server's default resolution for the queue; 0 when it names none.
  int Resolution() const {
    if (!info_) return 0;
    ipp_attribute_t* a = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest_, info_, "printer-resolution");
    if (!a) return 0;
    int y = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    const int x = ippGetResolution(a, 0, &y, &units);
    const int dpi = std::min(x, y);
    return units == IPP_RES_PER_CM ? static_cast<int>(dpi * 2.54 + 0.5) : dpi;
  }
  // The unprintable edges, in points, of the queue's paper closest to a sheet
  // of Width x Height points; false when the queue tells none.
  bool Margins(TPrinterPaper& Paper) const {
    if (!info_) return false;
    const auto hmm = [](double pt) { return static_cast<int>(pt * 2540.0 / 72.0 + 0.5); };
    cups_size_t size;
    if (!cupsGetDestMediaBySize(CUPS_HTTP_DEFAULT, dest_, info_, hmm(Paper.Width),
                                hmm(Paper.Height), CUPS_MEDIA_FLAGS_DEFAULT, &size))
      return false;
    const auto pt = [](int hundredths) { return hundredths * 72.0 / 2540.0; };
    Paper.MarginLeft = pt(size.left);
    Paper.MarginTop = pt(size.top);
    Paper.MarginRight = pt(size.right);
    Paper.MarginBottom = pt(size.bottom);
    return true;
  }

 private:
  cups_dest_t* dest_;
  cups_dinfo_t* info_;
};

}  // namespace

void Reconnect() {
  // A null server makes libcups read CUPS_SERVER (or its configuration)
  // again on the next call and closes the thread's connection. The
  // windowing system's print support loads the same libcups for the
  // queues, so it is bound here even before a job needs it.
  if (Cups().Available()) cupsSetServer(nullptr);
}

TKQQtPrinting* WindowingPrinting() {
  TKQQtModule* m = platform_detail::GuiModule();
  return m != nullptr ? m->Printing() : nullptr;
}

namespace {

// The lists the windowing module reads, gathered.
class TLists final : public TKQQtPrintLists {
 public:
  void Queue(const char* Name) override { queues.emplace_back(Name); }
  void DefaultQueue(const char* Name) override { defaultQueue = Name; }
  void Paper(const char* Name, const char* Key, double Width, double Height,
             bool Default) override {
    TPrinterPaper p;
    p.Name = Name;
    p.Key = Key;
    p.Width = Width;
    p.Height = Height;
    papers.push_back({p, Default});
  }

  std::vector<std::string> queues;
  std::string defaultQueue;
  struct TListed {
    TPrinterPaper paper;
    bool isDefault;
  };
  std::vector<TListed> papers;
};

}  // namespace

std::vector<std::string> Queues(std::string& Default) {
  TLists lists;
  if (TKQQtPrinting* printing = WindowingPrinting()) printing->Queues(lists);
  Default = lists.defaultQueue;
  if (std::find(lists.queues.begin(), lists.queues.end(), Default) == lists.queues.end())
    Default.clear();
  return lists.queues;
}

bool QueueCapabilities(const std::string& Queue, TPrinterCapabilities& Out) {
  TKQQtPrinting* printing = WindowingPrinting();
  TLists lists;
  int32_t finest = 0;
  if (printing == nullptr || !printing->QueuePapers(Queue.c_str(), lists, &finest)) return false;
  Out = {};
  const TDestInfo dest(Queue);
  for (TLists::TListed& listed : lists.papers) {
    TPrinterPaper& p = listed.paper;
    if (p.Width <= 0 || p.Height <= 0) continue;
    dest.Margins(p);
    if (listed.isDefault) Out.DefaultPaper = static_cast<int>(Out.Papers.size());
    Out.Papers.push_back(p);
  }
  if (Out.Papers.empty()) return false;
  // The driver's resolution, else the finest the queue lists, else 300 dpi.
  Out.Resolution = dest.Resolution();
  if (Out.Resolution <= 0) Out.Resolution = finest > 0 ? finest : 300;
  return true;
}

int CreateJob(const std::string& Queue, const std::string& Title, int Copies,
              const std::string& PaperKey, std::string& Error) {
  if (!Cups().Available()) {
    Error = kNoAnswer;
    return 0;
  }
  cups_option_t* options = nullptr;
  int count = 0;
  count = cupsAddOption("copies", std::to_string(std::max(1, Copies)).c_str(), count, &options);
  if (!PaperKey.empty()) count = cupsAddOption("media", PaperKey.c_str(), count, &options);
  // The pages are laid out on the printable area already.
  count = cupsAddOption("print-scaling", "none", count, &options);
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, Queue.c_str(), Title.c_str(), count, options);
  cupsFreeOptions(count, options);
  if (job <= 0) {
    Error = LastCupsError();
    return 0;
  }
  return job;
}

bool SendDocument(const std::string& Queue, int Job, const std::string& Path,
                  const std::string& Name, std::string& Error) {
  if (!Cups().Available()) {
    Error = kNoAnswer;
    return false;
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(Path.c_str(), "rb"),
                                                             std::fclose);
  if (!file) {
    Error = "the document could not be read back";
    return false;
  }
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, Queue.c_str(), Job, Name.c_str(), CUPS_FORMAT_PDF, 1) !=
      HTTP_STATUS_CONTINUE) {
    Error = LastCupsError();
    return false;
  }
  bool written = true;
  char buffer[65536];
  size_t n = 0;
  while (written && (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
    written = cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer, n) == HTTP_STATUS_CONTINUE;
  if (std::ferror(file.get())) written = false;
  // The request ends either way; its answer says whether the job took it.
  const ipp_status_t status = cupsFinishDocument(CUPS_HTTP_DEFAULT, Queue.c_str());
  if (!written || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    Error = LastCupsError();
    return false;
  }
  return true;
}

void CancelJob(const std::string& Queue, int Job) {
  if (Job > 0 && Cups().Available()) cupsCancelJob2(CUPS_HTTP_DEFAULT, Queue.c_str(), Job, 0);
}

}  // namespace kq_print_server
