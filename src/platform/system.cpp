#include "platform/system.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

int GetSystemMetrics(int index) {
  // The sizes of the classic desktop theme that the library's layouts assume.
  switch (index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
      return 13;
    case SM_REMOTESESSION:
      return 0;
    default:
      return 0;
  }
}

bool KQGetOSVersion(uint32_t& PlatformId, uint32_t& Major, uint32_t& Minor) {
  PlatformId = Major = Minor = 0;
  return false;
}

TKQScreenInfo KQGetScreenInfo() {
  TKQScreenInfo info{32, 96, 96};
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    if (QScreen* s = QGuiApplication::primaryScreen()) {
      info.BitsPerPixel = s->depth() > 0 ? s->depth() : 32;
      const int dx = static_cast<int>(s->logicalDotsPerInchX() + 0.5);
      const int dy = static_cast<int>(s->logicalDotsPerInchY() + 0.5);
      if (dx > 0) info.DpiX = dx;
      if (dy > 0) info.DpiY = dy;
    }
  }
  return info;
}

bool KQProcessorHasMMX() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

namespace {

std::mutex gBeepLock;
std::function<void(uint32_t)>& BeepHook() {
  static std::function<void(uint32_t)> hook;
  return hook;
}

}  // namespace

void KQSetBeepHook(std::function<void(uint32_t Type)> Hook) {
  std::lock_guard<std::mutex> lock(gBeepLock);
  BeepHook() = std::move(Hook);
}

void MessageBeep(uint32_t Type) {
  std::function<void(uint32_t)> hook;
  {
    std::lock_guard<std::mutex> lock(gBeepLock);
    hook = BeepHook();
  }
  if (hook) {
    hook(Type);
    return;
  }
  // Only a widgets application can sound the desktop's bell.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

int KQSystemPrimaryLanguage() {
  // The locale's language code and its primary language identifier.
  static constexpr struct {
    const char* code;
    int id;
  } kLanguages[] = {{"ar", 1},  {"bg", 2},  {"ca", 3},  {"zh", 4},  {"cs", 5},  {"da", 6},
                    {"de", 7},  {"el", 8},  {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12},
                    {"he", 13}, {"hu", 14}, {"is", 15}, {"it", 16}, {"ja", 17}, {"ko", 18},
                    {"nl", 19}, {"nb", 20}, {"no", 20}, {"pl", 21}, {"pt", 22}, {"ro", 24},
                    {"ru", 25}, {"hr", 26}, {"sk", 27}, {"sv", 29}, {"tr", 31}};
  const char* v = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    v = std::getenv(name);
    if (v && *v) break;
  }
  if (!v || std::strlen(v) < 2) return 9;
  for (const auto& l : kLanguages)
    if (std::tolower(static_cast<unsigned char>(v[0])) == l.code[0] &&
        std::tolower(static_cast<unsigned char>(v[1])) == l.code[1])
      return l.id;
  return 9;
}

int64_t KQFreeDiskBytes(const std::string& Folder) {
  struct statvfs st {};
  if (statvfs(Folder.c_str(), &st) != 0) return -1;
  const auto blocks = static_cast<unsigned long long>(st.f_bavail);
  const auto size = static_cast<unsigned long long>(st.f_frsize);
  if (size != 0 && blocks > static_cast<unsigned long long>(INT64_MAX) / size) return INT64_MAX;
  return static_cast<int64_t>(blocks * size);
}

int64_t KQAvailableMemoryBytes() {
  const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages < 0 || page <= 0) return -1;
  return static_cast<int64_t>(pages) * page;
}
