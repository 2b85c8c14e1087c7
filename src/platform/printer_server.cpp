#include "platform/printer_server.h"

#include <cups/cups.h>

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>

#include <algorithm>

namespace kq_print_server {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

std::string LastCupsError() {
  const char* e = cupsLastErrorString();
  return e && *e ? e : "the print server did not answer";
}

// The driver's resolution: the server's default for the queue, else the
// finest Qt lists, else 300 dpi.
int DriverResolution(const std::string& Queue, const QPrinterInfo& Info) {
  int dpi = 0;
  if (cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, Queue.c_str(), nullptr)) {
    if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
      if (ipp_attribute_t* a =
              cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution")) {
        int y = 0;
        ipp_res_t units = IPP_RES_PER_INCH;
        const int x = ippGetResolution(a, 0, &y, &units);
        dpi = std::min(x, y);
        if (units == IPP_RES_PER_CM) dpi = static_cast<int>(dpi * 2.54 + 0.5);
      }
      cupsFreeDestInfo(info);
    }
    cupsFreeDests(1, dest);
  }
  if (dpi <= 0) {
    const QList<int> listed = Info.supportedResolutions();
    if (!listed.isEmpty()) dpi = *std::max_element(listed.begin(), listed.end());
  }
  return dpi > 0 ? dpi : 300;
}

}  // namespace

void Reconnect() {
  // A null server makes libcups read CUPS_SERVER (or its configuration)
  // again on the next call and closes the thread's connection.
  cupsSetServer(nullptr);
}

std::vector<std::string> Queues(std::string& Default) {
  std::vector<std::string> queues;
  for (const QString& name : QPrinterInfo::availablePrinterNames())
    queues.push_back(name.toStdString());
  Default = QPrinterInfo::defaultPrinterName().toStdString();
  if (std::find(queues.begin(), queues.end(), Default) == queues.end()) Default.clear();
  return queues;
}

bool QueueCapabilities(const std::string& Queue, TPrinterCapabilities& Out) {
  const QPrinterInfo info = QPrinterInfo::printerInfo(Q(Queue));
  if (info.isNull()) return false;
  Out = {};
  const QPageSize fallback = info.defaultPageSize();
  QList<QPageSize> sizes = info.supportedPageSizes();
  if (sizes.isEmpty() && fallback.isValid()) sizes.push_back(fallback);
  // The printer object gives each size the edges the driver cannot print.
  QPrinter probe(info, QPrinter::HighResolution);
  for (const QPageSize& size : sizes) {
    if (!size.isValid()) continue;
    probe.setPageSize(size);
    QPageLayout layout = probe.pageLayout();
    layout.setUnits(QPageLayout::Point);
    const QMarginsF m = layout.minimumMargins();
    const QSizeF pt = size.size(QPageSize::Point);
    TPrinterPaper p;
    p.Name = size.name().toStdString();
    p.Key = size.key().toStdString();
    p.Width = pt.width();
    p.Height = pt.height();
    p.MarginLeft = m.left();
    p.MarginTop = m.top();
    p.MarginRight = m.right();
    p.MarginBottom = m.bottom();
    if (p.Width <= 0 || p.Height <= 0) continue;
    if (size.isEquivalentTo(fallback)) Out.DefaultPaper = static_cast<int>(Out.Papers.size());
    Out.Papers.push_back(p);
  }
  if (Out.Papers.empty()) return false;
  Out.Resolution = DriverResolution(Queue, info);
  return true;
}

int CreateJob(const std::string& Queue, const std::string& Title, int Copies,
              const std::string& PaperKey, std::string& Error) {
  cups_option_t* options = nullptr;
  int count = 0;
  count = cupsAddOption("copies", std::to_string(std::max(1, Copies)).c_str(), count, &options);
  if (!PaperKey.empty()) count = cupsAddOption("media", PaperKey.c_str(), count, &options);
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
  QFile file(Q(Path));
  if (!file.open(QIODevice::ReadOnly)) {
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
  qint64 n = 0;
  while (written && (n = file.read(buffer, sizeof buffer)) > 0)
    written = cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer, static_cast<size_t>(n)) ==
              HTTP_STATUS_CONTINUE;
  if (n < 0) written = false;
  // The request ends either way; its answer says whether the job took it.
  const ipp_status_t status = cupsFinishDocument(CUPS_HTTP_DEFAULT, Queue.c_str());
  if (!written || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    Error = LastCupsError();
    return false;
  }
  return true;
}

void CancelJob(const std::string& Queue, int Job) {
  if (Job > 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, Queue.c_str(), Job, 0);
}

}  // namespace kq_print_server
