#pragma once

// Shared by the view tests: the application and the library are started
// once for the whole program (see view_test_support.cpp).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_dialog.h"
#include "support/files.h"
#include "support/hook_scope.h"

void PrintTo(const TKQFileFilterEntry& e, std::ostream* os);

namespace viewtest {

// Sets the file dialog's run hook for one scope.
class RunHook {
 public:
  explicit RunHook(TKQFileDialogRunHook Hook) : scope_(KQFileDialogRunHook, std::move(Hook)) {}

 private:
  kqtest::THookScope scope_;
};

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir : public kqtest::TScratchDir {
 public:
  TempDir() : TScratchDir("kq_view") {}
  const std::string& Path() const { return Dir(); }
  // Creates a small file and answers its full path.
  std::string Touch(const std::string& Name) const;
};

// Runs the user-interface thread's messages until Done holds or 5 s pass.
bool PumpUntil(const std::function<bool()>& Done);

}  // namespace viewtest
