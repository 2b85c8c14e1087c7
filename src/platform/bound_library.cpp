#include "platform/bound_library.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/version.h"
#include "platform/module.h"
#include "platform/service_note.h"

// KQ_MODULE_DIR_FROM_LIB: where the installed modules lie relative to the
// installed shared library; KQ_BUILD_TREE: the build's own folder, where
// the modules lie beside the library and the programs built there (both
// defined by the build).

namespace {

std::mutex gErrorLock;
// Made on first use and never destroyed: nothing to run at start-up, and
// still there for whatever runs at exit.
std::string& ServiceErrorText() {
  static auto* const value = new std::string();
  return *value;
}
// Operations and probes under way on this thread.
thread_local int tOperations = 0;
thread_local int tProbes = 0;

void NoteServiceError(const std::string& Text) {
  std::lock_guard<std::mutex> lock(gErrorLock);
  ServiceErrorText() = Text;
}

std::string Resolved(const std::string& Path) {
  char buf[PATH_MAX];
  return realpath(Path.c_str(), buf) ? std::string(buf) : Path;
}

const char kModulePathVariable[] = "PICTREL_MODULE_PATH";

// A module of ours that this build did not make.
bool LeftOut(const std::string& Module) {
  return (Module == "libkq_jpeg12.so" && !PICTREL_HAS_JPEG12_MODULE) ||
         (Module == "libkq_raw.so" && !PICTREL_HAS_RAW_MODULE) ||
         (Module == "libkq_metadata.so" && !PICTREL_HAS_METADATA_MODULE);
}

}  // namespace

std::string KQServiceError() {
  std::lock_guard<std::mutex> lock(gErrorLock);
  return ServiceErrorText();
}

void KQClearServiceError() {
  std::lock_guard<std::mutex> lock(gErrorLock);
  ServiceErrorText().clear();
}

TKQServiceOperation::TKQServiceOperation() {
  if (tOperations++ == 0) KQClearServiceError();
}

TKQServiceOperation::~TKQServiceOperation() {
  --tOperations;
}

TKQServiceProbe::TKQServiceProbe() {
  ++tProbes;
}

TKQServiceProbe::~TKQServiceProbe() {
  --tProbes;
}

void KQNoteMissingService(TKQBoundLibrary& Library) {
  const int probes = tProbes;
  tProbes = 0;
  Library.Available();
  tProbes = probes;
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
  fLeftOut = LeftOut(fModule);
}

TKQBoundLibrary::TKQBoundLibrary(TOwnModule, const char* Module, const char* Purpose)
    : fNames{Module}, fFindOwnFiles(true), fModule(Module), fPurpose(Purpose) {
  fLeftOut = LeftOut(fModule);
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
  // The object that holds this code: the shared library, or the program the
  // static library was linked into. Folders are guessed from its place only
  // where the place is ours: the installed shared library's module folder,
  // and the build tree. A program of any other folder finds the modules
  // through its run path (the package gives it) or the variable; guessing
  // from its folder would load whatever a user left beside it.
  const std::string holder = KQModuleFileNameOf(reinterpret_cast<const void*>(&KQOwnModuleFiles));
  const std::string dir = holder.substr(0, holder.rfind('/') + 1);
  if (!dir.empty()) {
    if (holder != KQProgramFileName()) add(dir + KQ_MODULE_DIR_FROM_LIB, File);
    static const std::string buildTree = Resolved(KQ_BUILD_TREE) + "/";
    if (dir == buildTree) add(dir, File);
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
  if (fLeftOut) return text + " was left out of this build";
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

void TKQBoundLibrary::FailCall(const char* Name) {
  const std::string why = Reason();
  if (!why.empty()) throw EKQServiceUnavailable(why + " (" + Name + ")");
  // Loaded, but without this function (an older build of the library).
  const std::string text = "The library " + this->Name() + " lacks " + Name;
  if (tProbes == 0) NoteServiceError(text);
  throw EKQServiceUnavailable(text);
}

void* TKQBoundLibrary::Lookup(const char* Name) {
  void* handle = fHandle.load(std::memory_order_acquire);
  return handle ? GetProcAddress(static_cast<HMODULE>(handle), Name) : nullptr;
}

bool TKQBoundLibrary::Available() {
  if (fState.load(std::memory_order_acquire) == kNotTried) Bind();
  if (fState.load(std::memory_order_acquire) == kBound && !fMissing.load(std::memory_order_acquire))
    return true;
  if (tProbes > 0) return false;
  std::string text;
  bool report = false;
  {
    std::lock_guard<std::mutex> lock(fLock);
    text = MissingText();
    // A module of ours missing is a broken installation: say so where an
    // administrator looks, once (not for a probe: content that only might
    // have needed it).
    report = !fModule.empty() && !fReported;
    fReported = true;
  }
  if (report) std::fprintf(stderr, "pictrel: %s\n", text.c_str());
  NoteServiceError(text);
  return false;
}

void TKQBoundLibrary::Bind() {
  std::lock_guard<std::mutex> lock(fLock);
  if (fState.load(std::memory_order_relaxed) != kNotTried) return;
  if (fFindOwnFiles) {
    fNames = KQOwnModuleFiles(fModule.c_str());
    fFindOwnFiles = false;
  }
  if (fMissing.load(std::memory_order_acquire)) return;  // tried again once allowed
  if (fLeftOut) {
    fState.store(kMissing, std::memory_order_release);
    return;
  }
  HMODULE module = nullptr;
  fLoadError.clear();
  for (const std::string& name : fNames) {
    if (name.empty()) continue;
    // A file that is there but does not load (a library under it missing)
    // says more than the files that are not there: the first such reason.
    std::string error;
    // A module of ours is that file and no other (no folder a caller set).
    module =
        fModule.empty() ? LoadLibrary(name, true, &error) : KQLoadLibraryFile(name, true, &error);
    if (module) break;
    if (fLoadError.empty()) fLoadError = error;
  }
  if (!module) {
    fState.store(kMissing, std::memory_order_release);
    return;
  }
  fLoadError.clear();
  // Bound for the life of the process: threads of the library may outlive
  // any one user of it.
  fHandle.store(module, std::memory_order_release);
  fState.store(kBound, std::memory_order_release);
}
