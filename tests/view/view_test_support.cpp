/*
 * Registers the test program's application environment during static initialisation, with a
 * callback that selects English captions. It also holds the helpers the view tests share: a
 * printer for file filter entries, a scratch-file maker and a wait.
 */
#include "view_test_support.h"

#include <fstream>

#include "core/defs.h"
#include "core/settings.h"
#include "support/application.h"

void PrintTo(const TKQFileFilterEntry& e, std::ostream* os) {
  *os << "{\"" << e.Description << "\", \"" << e.Patterns << "\"}";
}

namespace {

// The captions compared in these tests are the English words.
[[maybe_unused]] testing::Environment* const g_environment = kqtest::AddApplicationEnvironment(
    "test_view", true, [] { GlobalSettings().SetMsgLanguage(msEnglish); });

}  // namespace

namespace viewtest {

std::string TempDir::Touch(const std::string& Name) const {
  const std::string full = Path() + "/" + Name;
  // The temporary stream closes at the end of this statement, so the file is written before its
  // path is returned.
  std::ofstream(full) << "x";
  return full;
}

bool PumpUntil(const std::function<bool()>& Done) {
  return kqtest::WaitUntil(Done, 30000);
}

}  // namespace viewtest
