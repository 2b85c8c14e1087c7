#include "core/print_log.h"
#include "core/save_file.h"
#include "platform/replace_file.h"
#include "platform/time_now.h"

#include <sys/stat.h>

#include <ctime>
#include <mutex>

void TKQTraceFile::Start(const std::string& FileName, const std::string& First) {
  std::lock_guard<std::mutex> lock(lock_);
  name_ = FileName;
  if (FileName.empty()) return;
  // A pipe is a reader's, not a file to replace: it gets the text only while it is read.
  struct stat st {};
  if (::stat(FileName.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    KQAppendToFile(FileName, First.data(), static_cast<int64_t>(First.size()));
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
  KQAppendToFile(name_, Text.data(), static_cast<int64_t>(Text.size()));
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
