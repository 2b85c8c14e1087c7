#pragma once

// What the form tests share: the print dialogs' setting and the one report
// of every problem found.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/settings.h"
#include "dialogs/word_tables.h"
#include "platform/dialogs.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "support/library.h"
#include "support/pdf_printer.h"

namespace formstest {

// A coarse PDF printer (the previews' pages are small and quick) and a
// 60 x 30 picture at 300 dpi.
struct TPrintSetup {
  explicit TPrintSetup(const std::string& Prefix) : dir{Prefix}, pdf{dir.Path("out.pdf"), 30} {
    io.KQBitmap()->Allocate(60, 30, kq24RGB);
    io.Params().SetDpi(300);
  }
  kqtest::TScratchDir dir;
  kqtest::TPdfPrinterScope pdf;
  TPictrelIO io{nullptr};
};

// The started library; the message language and the modal hook are put
// back after each test, and the problems found are reported together.
class TFormsTest : public kqtest::StartedLibrary {
 protected:
  void SetUp() override {
    StartedLibrary::SetUp();
    saved = GlobalSettings().MsgLanguage();
  }
  void TearDown() override {
    GlobalSettings().SetMsgLanguage(saved);
    StartedLibrary::TearDown();
  }
  void ExpectNoProblems() {
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
  }

  TMsgLanguage saved = msEnglish;
  std::vector<std::string> problems;
};

}  // namespace formstest
