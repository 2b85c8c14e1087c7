#pragma once

// Switches the C locale to one that writes a decimal comma for the life of
// the object, and back. scripts/deps generates the locale: without it a test
// skips its comma checks, and fails under CI.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "support/peers.h"

class TCommaLocale {
 public:
  TCommaLocale() {
    const char* old = std::setlocale(LC_ALL, nullptr);
    fOld = old ? old : "C";
    fActive = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!fActive && kqtest::UnderCI()) ADD_FAILURE() << "the de_DE.UTF-8 locale is not installed";
  }
  ~TCommaLocale() { std::setlocale(LC_ALL, fOld.c_str()); }
  TCommaLocale(const TCommaLocale&) = delete;
  TCommaLocale& operator=(const TCommaLocale&) = delete;
  bool Active() const { return fActive; }

 private:
  std::string fOld;
  bool fActive = false;
};

