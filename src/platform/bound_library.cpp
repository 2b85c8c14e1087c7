#include "platform/bound_library.h"

#include <cstdio>
#include <cstdlib>

#include "platform/module.h"

// KQ_MODULE_DIR_FROM_LIB and KQ_MODULE_DIR_FROM_BIN: where the installed
// modules lie relative to the installed library and to the installed
// programs (defined by the build from the install layout).

namespace {

std::mutex gErrorLock;
std::string gServiceError;

void NoteServiceError(const std::string& Text) {
  std::lock_guard<std::mutex> lock(gErrorLock);
  gServiceError = Text;
}

const char kModulePathVariable[] = "PICTREL_MODULE_PATH";

}  // namespace

std::string KQServiceError() {
  std::lock_guard<std::mutex> lock(gErrorLock);
  return gServiceError;
}

void KQClearServiceError() {
  std::lock_guard<std::mutex> lock(gErrorLock);
  gServiceError.clear();
}

TKQBoundLibrary::TKQBoundLibrary(std::initializer_list<const char*> Names) {
  for (const char* n : Names)
    if (n && *n) fNames.emplace_back(n);
  if (fNames.empty()) fNames.emplace_back();
}

TKQBoundLibrary::TKQBoundLibrary(std::vector<std::string> Files, const char* Module,
                                 const char* Purpose)
    : fNames(std::move(Files)), fModule(Module), fPurpose(Purpose) {
  if (fNames.empty()) fNames.emplace_back(Module);
}

std::vector<std::string> KQOwnModuleFiles(const char* File) {
  std::vector<std::string> files;
  const auto add = [&files](const std::string& Folder, const char* Name) {
    if (Folder.empty()) return;
    std::string f = Folder;
    if (f.back() != '/') f += '/';
    f += Name;
    for (const std::string& x : files)
      if (x == f) return;
    files.push_back(f);
  };
  const std::string dir = KQFileBesideModuleOf(reinterpret_cast<const void*>(&KQOwnModuleFiles), "");
  if (!dir.empty()) {
    add(dir, File);
    // The holder is the installed library or an installed program.
    add(dir + KQ_MODULE_DIR_FROM_LIB, File);
    add(dir + KQ_MODULE_DIR_FROM_BIN, File);
  }
  files.emplace_back(File);
  if (const char* path = std::getenv(kModulePathVariable)) {
    const std::string list = path;
    size_t from = 0;
    while (from <= list.size()) {
      size_t to = list.find(':', from);
      if (to == std::string::npos) to = list.size();
      add(list.substr(from, to - from), File);
      from = to + 1;
    }
  }
  return files;
}

std::string TKQBoundLibrary::MissingText() const {
  if (fModule.empty()) {
    std::string text = "The library " + fNames.front() + " is missing";
    if (!fLoadError.empty()) text += " (" + fLoadError + ")";
    return text;
  }
  std::string text = "The module " + fModule;
  if (!fPurpose.empty()) text += " (" + fPurpose + ")";
  if (!fLoadError.empty()) return text + " does not load: " + fLoadError;
  text += " is missing; looked for";
  bool first = true;
  for (const std::string& f : fNames) {
    text += first ? " " : ", ";
    first = false;
    text += f.find('/') == std::string::npos ? f + " in the system's library path" : f;
  }
  if (!std::getenv(kModulePathVariable))
    text += std::string(" (") + kModulePathVariable + " names another folder)";
  return text;
}

std::string TKQBoundLibrary::Reason() {
  if (fState.load(std::memory_order_acquire) == kNotTried) Bind();
  if (fState.load(std::memory_order_acquire) == kBound && !fMissing.load(std::memory_order_acquire))
    return {};
  std::lock_guard<std::mutex> lock(fLock);
  return MissingText();
}

void TKQBoundLibrary::Declare(TKQBoundFunctionBase* Function) {
  std::lock_guard<std::mutex> lock(fLock);
  fFunctions.push_back(Function);
}

bool TKQBoundLibrary::Available() {
  if (fState.load(std::memory_order_acquire) == kNotTried) Bind();
  if (fState.load(std::memory_order_acquire) == kBound && !fMissing.load(std::memory_order_acquire))
    return true;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(fLock);
    text = MissingText();
  }
  NoteServiceError(text);
  return false;
}

void TKQBoundLibrary::Bind() {
  std::lock_guard<std::mutex> lock(fLock);
  if (fState.load(std::memory_order_relaxed) != kNotTried) return;
  if (fMissing.load(std::memory_order_acquire)) return;  // tried again once allowed
  HMODULE module = nullptr;
  fLoadError.clear();
  for (const std::string& name : fNames) {
    if (name.empty()) continue;
    // A file that is there but does not load (a library under it missing)
    // says more than the files that are not there: the first such reason.
    std::string error;
    if ((module = LoadLibrary(name, true, &error))) break;
    if (fLoadError.empty()) fLoadError = error;
  }
  bool complete = module != nullptr;
  for (TKQBoundFunctionBase* f : fFunctions) {
    if (!complete) break;
    void* a = GetProcAddress(module, f->Name());
    if (!a) {
      complete = false;
      fLoadError = std::string("it lacks ") + f->Name();
    }
    f->fAddress.store(a, std::memory_order_release);
  }
  if (!complete) {
    for (TKQBoundFunctionBase* f : fFunctions)
      f->fAddress.store(nullptr, std::memory_order_release);
    if (module) FreeLibrary(module);
    fState.store(kMissing, std::memory_order_release);
    // A module of ours missing is a broken installation: say so where an
    // administrator looks, once.
    if (!fModule.empty()) std::fprintf(stderr, "pictrel: %s\n", MissingText().c_str());
    return;
  }
  fLoadError.clear();
  // Bound for the life of the process: threads of the library may outlive
  // any one user of it.
  fState.store(kBound, std::memory_order_release);
}
