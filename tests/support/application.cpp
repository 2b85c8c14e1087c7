/*
 * Registers a googletest environment that brings up the application, then optionally the library,
 * then runs the caller's hook, and takes them down in reverse order.
 */
#include "support/application.h"

#include <string>

#include "library/library_startup.h"
#include "platform/application.h"

namespace kqtest {

namespace {

class ApplicationEnvironment : public testing::Environment {
 public:
  ApplicationEnvironment(const char* Name, bool StartLibrary, std::function<void()> AfterStart)
      : name_(Name), startLibrary_(StartLibrary), afterStart_(std::move(AfterStart)) {}
  void SetUp() override {
    argv_[0] = name_.data();
    // app_ is set only when the application is made here, so TearDown never deletes one made
    // elsewhere; deleting null does nothing.
    if (!Application) app_ = new TApplication(argc_, argv_);
    if (startLibrary_) KQLibraryStartup();
    if (afterStart_) afterStart_();
  }
  void TearDown() override {
    if (startLibrary_) KQLibraryShutdown();
    delete app_;
    app_ = nullptr;
  }

 private:
  std::string name_;
  bool startLibrary_;
  std::function<void()> afterStart_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  TApplication* app_ = nullptr;
};

}  // namespace

testing::Environment* AddApplicationEnvironment(const char* ProgramName, bool StartLibrary,
                                                std::function<void()> AfterStart) {
  // googletest takes ownership of the environment and deletes it.
  return testing::AddGlobalTestEnvironment(
      new ApplicationEnvironment(ProgramName, StartLibrary, std::move(AfterStart)));
}

// Needs Application to exist, so call it from a running test or from AfterStart.
bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs) {
  return Application->ProcessMessagesUntil(Done, TimeoutMs);
}

}  // namespace kqtest
