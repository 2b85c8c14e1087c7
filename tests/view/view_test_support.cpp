#include "view_test_support.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "core/defs.h"
#include "core/settings.h"
#include "library/library_startup.h"
#include "platform/application.h"

void PrintTo(const TKQFileFilterEntry& e, std::ostream* os) {
  *os << "{\"" << e.Description << "\", \"" << e.Patterns << "\"}";
}

namespace {

class ViewEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // Another suite of this program may have made the application already.
    if (!Application) app_ = new TApplication(argc_, argv_);
    KQLibraryStartup();
    // The captions compared below are the English words.
    GlobalSettings().SetMsgLanguage(msEnglish);
  }
  void TearDown() override {
    KQLibraryShutdown();
    delete app_;
    app_ = nullptr;
  }

 private:
  int argc_ = 1;
  char name_[10] = "test_view";
  char* argv_[2] = {name_, nullptr};
  TApplication* app_ = nullptr;
};

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new ViewEnvironment);

}  // namespace

namespace viewtest {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  const auto p = std::filesystem::temp_directory_path() /
                 ("kq_view_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  std::filesystem::create_directories(p);
  path_ = p.string();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Touch(const std::string& Name) const {
  const std::string full = path_ + "/" + Name;
  std::ofstream(full) << "x";
  return full;
}

bool PumpUntil(const std::function<bool()>& Done) {
  return Application->ProcessMessagesUntil(Done, 5000);
}

}  // namespace viewtest
