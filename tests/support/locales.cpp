#include "support/locales.h"

#include <locale.h>

#include <cstdlib>
#include <map>

#include "support/peers.h"

namespace kqtest {

bool LocaleLoads(const std::string& Name) {
  for (const char* codeset : {".UTF-8", ".utf8"})
    if (locale_t l = newlocale(LC_ALL_MASK, (Name + codeset).c_str(), nullptr)) {
      freelocale(l);
      return true;
    }
  return false;
}

namespace {

bool AllLoad(const std::vector<std::string>& Names) {
  for (const std::string& n : Names)
    if (!LocaleLoads(n)) return false;
  return true;
}

// The folders made in this run, by the locales they hold; removed at exit.
std::map<std::vector<std::string>, std::unique_ptr<TScratchDir>>& Made() {
  static std::map<std::vector<std::string>, std::unique_ptr<TScratchDir>> made;
  return made;
}

}  // namespace

TScopedLocales::TScopedLocales(const std::vector<std::string>& Names) {
  // The system's, or those of a folder the parent process named.
  if (AllLoad(Names)) return;
  auto& dir = Made()[Names];
  if (!dir) {
    dir = std::make_unique<TScratchDir>("kq_locales");
    for (const std::string& n : Names) {
      // localedef warns of what the sources leave out and says so in its status: the file
      // made is what counts.
      RunTool("localedef -c -i " + ShellQuoted(n) + " -f UTF-8 " +
              ShellQuoted(dir->Path(n + ".UTF-8")) + " >/dev/null 2>&1");
    }
  }
  path_ = std::make_unique<TScopedEnv>("LOCPATH", dir->Dir());
  for (const std::string& n : Names)
    if (!LocaleLoads(n)) why_ += (why_.empty() ? "" : ", ") + n;
  if (!why_.empty()) why_ = "localedef could not make " + why_;
}

TScopedLocales::~TScopedLocales() = default;

}  // namespace kqtest
