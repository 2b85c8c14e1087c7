#pragma once

// Switches the C locale to one that writes a decimal comma for the life of
// the object, and back. Tests skip when the locale is not installed.

#include <clocale>
#include <string>

class TCommaLocale {
 public:
  TCommaLocale() {
    const char* old = std::setlocale(LC_ALL, nullptr);
    fOld = old ? old : "C";
    fActive = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~TCommaLocale() { std::setlocale(LC_ALL, fOld.c_str()); }
  TCommaLocale(const TCommaLocale&) = delete;
  TCommaLocale& operator=(const TCommaLocale&) = delete;
  bool Active() const { return fActive; }

 private:
  std::string fOld;
  bool fActive = false;
};

#define KQ_WITH_COMMA_LOCALE(name) \
  TCommaLocale name;               \
  if (!name.Active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed"
