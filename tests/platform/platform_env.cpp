/*
 * Creates the test program's one application under a decimal-comma locale, if one is installed.
 * SetUp picks the locale, names it in LC_ALL only while TApplication is constructed, then restores
 * the variable; ForcedLocale() hands the tests the name, empty before SetUp.
 */
#include "platform_env.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <optional>

#include "platform/application.h"

namespace {

std::string g_forced_locale;

std::string FindDecimalCommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8",
                           "ru_RU.utf8", "nl_NL.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8"}) {
    // Probing with newlocale leaves the process's own locale alone; a name not installed gives
    // null.
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) continue;
    const std::string radix = nl_langinfo_l(RADIXCHAR, loc);
    freelocale(loc);
    if (radix == ",") return name;
  }
  return {};
}

class ApplicationEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    g_forced_locale = FindDecimalCommaLocale();
    std::optional<std::string> saved;
    // Copied, because setenv may invalidate the pointer from getenv.
    if (const char* v = std::getenv("LC_ALL")) saved = v;
    if (!g_forced_locale.empty()) setenv("LC_ALL", g_forced_locale.c_str(), 1);
    app_ = new TApplication(argc_, argv_);
    if (saved) {
      setenv("LC_ALL", saved->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  int argc_ = 1;
  char name_[16] = "test_platform";
  char* argv_[2] = {name_, nullptr};
  TApplication* app_ = nullptr;
};

// Registered before main runs; googletest owns and deletes the environment.
[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

const std::string& ForcedLocale() {
  return g_forced_locale;
}
