/*
 * Keeps the engine's trace in one process-wide file object, whose file name doubles as the on/off
 * switch. Text is converted from UTF-8 to Windows-1252 just before it is written.
 */
#include "acquire/twain_log.h"

#include <cstdio>
#include <ctime>

#include "base/version.h"
#include "core/print_log.h"
#include "platform/codepage.h"
#include "platform/time_now.h"

namespace {

TKQTraceFile& Log() {
  static TKQTraceFile log;
  return log;
}

std::string Line(const std::string& Text) {
  std::string out;
  // Text that cannot be converted is written with its original bytes, so the line is not lost.
  if (!KQUTF8ToCodePage(1252, Text, out)) out = Text;
  return out + "\r\n";
}

}  // namespace

void KQTW_SetLogFile(const std::string& FileName) {
  Log().Start(FileName,
              FileName.empty()
                  ? std::string()
                  : Line("Twain log. Core version " PICTREL_COMPONENT_VERSION_STRING " 4 5 2015"));
}

std::string KQTW_LogFile() {
  return Log().Name();
}

void KQTW_Log(const std::string& Text) {
  if (Log().Name().empty()) return;
  // The clock tests hold, like every date the library stamps.
  const std::tm tm = KQLocalTimeNow();
  char stamp[64];
  size_t n = std::strftime(stamp, sizeof stamp, "%x %X", &tm);
  Log().Append(Line(std::string(stamp, n) + " : " + Text));
}

std::string KQTW_HexWord(uint32_t Value) {
  char buf[16];
  // The mask keeps the low 16 bits: 0x10103 gives "$0103".
  std::snprintf(buf, sizeof buf, "$%04X", Value & 0xffff);
  return buf;
}
