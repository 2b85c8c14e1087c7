#pragma once

// Locales the C library must have for a test: those the system lacks are compiled with localedef
// (from Debian's locale sources) into a private folder, once per program run, which LOCPATH names
// while the object lives. The C library then reads locales from that folder only, so every locale
// the test names is made there, not only the missing ones; children the test starts inherit it.

#include <memory>
#include <string>
#include <vector>

#include "support/files.h"

namespace kqtest {

class TScopedLocales {
 public:
  // Names as locales are named without their codeset ("de_DE", "fr_FR", "C"); each is had in
  // UTF-8.
  explicit TScopedLocales(const std::vector<std::string>& Names);
  ~TScopedLocales();
  TScopedLocales(const TScopedLocales&) = delete;
  TScopedLocales& operator=(const TScopedLocales&) = delete;
  // Whether every locale loads; when not, Why says which could not be made.
  bool Ready() const { return why_.empty(); }
  const std::string& Why() const { return why_; }

 private:
  std::unique_ptr<TScopedEnv> path_;
  std::string why_;
};

// Whether the C library loads the locale Name in UTF-8 ("de_DE").
bool LocaleLoads(const std::string& Name);

}  // namespace kqtest
