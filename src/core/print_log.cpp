#include "core/print_log.h"
#include "core/save_file.h"
#include "platform/time_now.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

void TKQTraceFile::Start(const std::string& FileName, const std::string& First) {
  std::lock_guard<std::mutex> lock(lock_);
  name_ = FileName;
  if (FileName.empty()) return;
  struct stat st {};
  if (::stat(FileName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < First.size()) {
      const ssize_t n = ::write(fd, First.data() + done, First.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return;
  }
  TMemoryStream data;
  data.WriteBuffer(First.data(), static_cast<int64_t>(First.size()));
  bool failed = false;
  KQCommitSavedFile(data, FileName, failed);
}

void TKQTraceFile::Append(const std::string& Text) {
  std::lock_guard<std::mutex> lock(lock_);
  if (name_.empty()) return;
  std::FILE* f = std::fopen(name_.c_str(), "ab");
  if (!f) return;
  std::fwrite(Text.data(), 1, Text.size(), f);
  std::fclose(f);
}

std::string TKQTraceFile::Name() const {
  std::lock_guard<std::mutex> lock(lock_);
  return name_;
}

namespace {

TKQTraceFile& Log() {
  static TKQTraceFile log;
  return log;
}

}  // namespace

void SetPrintLogFile(const std::string& FileName) {
  Log().Start(FileName, std::string());
}

std::string PrintLogFile() {
  return Log().Name();
}

void WritePrintLog(const std::string& Message) {
  if (Log().Name().empty()) return;
  // The clock tests hold, like every date the library stamps.
  const std::tm local = KQLocalTimeNow();
  char stamp[128];
  if (std::strftime(stamp, sizeof stamp, "%x %X", &local) == 0) stamp[0] = '\0';
  Log().Append(std::string(stamp) + " : " + Message + "\n");
}
