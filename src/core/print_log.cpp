#include "core/print_log.h"
#include "core/save_file.h"
#include "platform/time_now.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

std::mutex& LogLock() {
  static std::mutex m;
  return m;
}
std::string& LogName() {
  static std::string name;
  return name;
}

}  // namespace

void SetPrintLogFile(const std::string& FileName) {
  std::lock_guard<std::mutex> lock(LogLock());
  LogName() = FileName;
  if (FileName.empty()) return;
  // A log may be a pipe someone reads: it is opened once, as any log is,
  // and never replaced.
  struct stat st {};
  if (::stat(FileName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return;
  }
  // Emptied through the save gate: a log standard output appends to keeps its lines.
  TMemoryStream none;
  bool failed = false;
  KQCommitSavedFile(none, FileName, failed);
}

std::string PrintLogFile() {
  std::lock_guard<std::mutex> lock(LogLock());
  return LogName();
}

void WritePrintLog(const std::string& Message) {
  std::lock_guard<std::mutex> lock(LogLock());
  if (LogName().empty()) return;
  // The clock tests hold, like every date the library stamps.
  const std::tm local = KQLocalTimeNow();
  char stamp[128];
  if (std::strftime(stamp, sizeof stamp, "%x %X", &local) == 0) stamp[0] = '\0';
  // Reopened for every line so each one reaches the disk even if the
  // process dies in the printer driver.
  std::FILE* f = std::fopen(LogName().c_str(), "ab");
  if (!f) return;
  std::fprintf(f, "%s : %s\n", stamp, Message.c_str());
  std::fflush(f);
  std::fclose(f);
}
