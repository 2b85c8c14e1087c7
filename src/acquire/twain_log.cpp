#include "acquire/twain_log.h"

#include <cstdio>
#include <ctime>

#include "base/version.h"
#include "core/save_file.h"
#include "platform/codepage.h"
#include "platform/time_now.h"

namespace {

std::string& LogName() {
  static std::string name;
  return name;
}

// A new log replaces the old one through the save gate (a log standard
// output appends to keeps its lines); later lines are appended.
void WriteLine(bool First, const std::string& line) {
  std::string out;
  if (!KQUTF8ToCodePage(1252, line, out)) out = line;
  out += "\r\n";
  if (First) {
    TMemoryStream data;
    data.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    bool failed = false;
    KQCommitSavedFile(data, LogName(), failed);
  } else if (FILE* f = std::fopen(LogName().c_str(), "ab")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

}  // namespace

void KQTW_SetLogFile(const std::string& FileName) {
  LogName() = FileName;
  if (FileName.empty()) return;
  WriteLine(true, "Twain log. Core version " PICTREL_VERSION_STRING " 4 5 2015");
}

const std::string& KQTW_LogFile() {
  return LogName();
}

void KQTW_Log(const std::string& Text) {
  if (LogName().empty()) return;
  // The clock tests hold, like every date the library stamps.
  const std::tm tm = KQLocalTimeNow();
  char stamp[64];
  size_t n = std::strftime(stamp, sizeof stamp, "%x %X", &tm);
  WriteLine(false, std::string(stamp, n) + " : " + Text);
}

std::string KQTW_HexWord(uint32_t Value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%04X", Value & 0xffff);
  return buf;
}
