#include "platform/bound_library.h"

#include <sys/auxv.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

#include "base/version.h"
#include "platform/memory_map.h"
#include "platform/module.h"
#include "platform/service_note.h"

// The build's own folder, where the modules lie beside the programs and
// tests built there: defined only by those programs (the build links it into
// each of them), never by the library, so that an installed library carries
// no path of the machine it was built on.
extern "C" __attribute__((weak, visibility("hidden"))) const char* KQModuleFolderOfBuildTree();

// Where the installed modules lie relative to the installed shared library:
// defined by a source of the shared library's own target only. The static
// archive leaves it undefined, so that a program or a shared object holding
// the archive never takes its own folder for the library's.
extern "C" __attribute__((weak, visibility("hidden"))) const char* KQModuleFolderFromLibrary();

namespace {

// This thread's reason: made on first use and freed when the thread ends;
// whatever still asks on that thread afterwards (an exit hook) finds no
// reason and notes none.
struct TReasonHolder {
  std::string* text = nullptr;
  bool ended = false;
  ~TReasonHolder() {
    delete text;
    text = nullptr;
    ended = true;
  }
};
thread_local TReasonHolder tReason;

void NoteServiceError(const std::string& Text) {
  if (tReason.ended) return;
  if (!tReason.text) tReason.text = new std::string();
  *tReason.text = Text;
}

// Operations and probes under way on this thread.
thread_local int tOperations = 0;
thread_local int tProbes = 0;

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

// Whether a module of ours speaks this library's interface: each carries
// the number it was built for in a note, read from the file before it is
// loaded (a module of another release of the library is refused with the
// reason before any of its code runs) and again from the object the loader
// answered, which may have been in the process before. A file that is not
// there, or no library, is left to the loader to say why.
bool SameInterface(const std::string& Name, int Version, std::string& Error) {
  if (Version == PICTREL_VERSION_MAJOR || Version == kKQNoModuleFile || Version == kKQNotElfModule)
    return true;
  if (Version == kKQNotRegularFile) {
    Error = Name + " is no regular file";
    return false;
  }
  Error = Name +
          (Version >= 0 ? " is of interface version " + std::to_string(Version)
                        : std::string(" names no interface version")) +
          "; this library needs " + std::to_string(PICTREL_VERSION_MAJOR);
  return false;
}

// The folders of our own modules that the object holding this code names, in order: the same
// for every module and for the life of the process, so found once (on first use, by whichever
// thread binds first).
const std::vector<std::string>& OwnModuleFolders() {
  static const std::vector<std::string> folders = [] {
    std::vector<std::string> out;
    // The object that holds this code: the shared library, or the program or
    // shared object the static library was linked into. Folders are taken
    // from its place only where the place is ours: the installed shared
    // library's module folder, and the build tree. Anything else holding the
    // archive finds the modules through its run path (the package gives it)
    // or the variable; looking beside it would load whatever a user left
    // there.
    const void* self = reinterpret_cast<const void*>(&OwnModuleFolders);
    const std::string holder = KQModuleFileNameOf(self);
    const std::string dir = holder.substr(0, holder.rfind('/') + 1);
    if (!dir.empty()) {
      if (KQModuleFolderFromLibrary) out.push_back(dir + KQModuleFolderFromLibrary());
      if (KQModuleFolderOfBuildTree && dir == Resolved(KQModuleFolderOfBuildTree()) + "/")
        out.push_back(dir);
    }
    // The holder's own run path, read here and each file named in full: a
    // bare name would let the loader search the environment's library path
    // first, and a folder there would stand in for the package's.
    for (std::string& folder : KQRunPathOf(self)) out.push_back(std::move(folder));
    return out;
  }();
  return folders;
}

// Set by Bind on the calling thread when its load failed for want of
// memory; the library then stays untried, to be loaded when next needed.
thread_local bool tLoadLackedMemory = false;

std::string NoMemoryText(const std::string& Name) {
  return "The library " + Name + " could not be loaded: out of memory";
}

// Whether a load that just failed failed for want of memory. The loader
// says only that it could not map a segment, in the words of the user's
// language, and leaves errno alone; so the system is asked for room
// generously past what mapping a library and those it needs takes: where
// it refuses that, memory is what the load lacked.
bool LoadLackedMemory() {
  constexpr size_t kLoadRoom = size_t{64} << 20;
  void* room = KQMapMemory(kLoadRoom);
  if (!room) return true;
  KQUnmapMemory(room, kLoadRoom);
  return false;
}

}  // namespace

std::string KQServiceError() {
  return tReason.text ? *tReason.text : std::string();
}

void KQClearServiceError() {
  if (tReason.text) tReason.text->clear();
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

TKQBoundLibrary::TKQBoundLibrary(TOwnModule, const char* Module, const char* Purpose,
                                 std::initializer_list<const char*> Entries)
    : fNames{Module}, fFindOwnFiles(true), fModule(Module), fPurpose(Purpose), fEntries(Entries) {
  fLeftOut = LeftOut(fModule);
}

std::vector<std::string> KQOwnModuleFiles(const char* File) {
  std::vector<std::string> files;
  const auto add = [&files](const std::string& Folder, const char* Name) {
    // Only absolute folders, wherever they are named: a relative one would
    // follow the current folder, where modules are never looked for.
    if (Folder.empty() || Folder.front() != '/') return;
    std::string f = Folder;
    if (f.back() != '/') f += '/';
    f += Name;
    for (const std::string& x : files)
      if (x == f) return;
    files.push_back(f);
  };
  for (const std::string& folder : OwnModuleFolders()) add(folder, File);
  // Not for a set-user-ID or otherwise privileged program: its caller's
  // environment must not choose the code it runs.
  if (const char* path = secure_getenv(kModulePathVariable)) {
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
  if (fNames.empty()) text += " it nowhere: no run path names a folder";
  bool first = true;
  for (const std::string& f : fNames) {
    text += first ? " " : ", ";
    first = false;
    text += f;
  }
  // Only where the variable is honoured: a privileged program ignores it.
  if (getauxval(AT_SECURE) == 0 && !secure_getenv(kModulePathVariable))
    text += std::string(" (") + kModulePathVariable + " names another folder)";
  return text;
}

std::string TKQBoundLibrary::Reason() {
  tLoadLackedMemory = false;
  if (fState.load(std::memory_order_acquire) == kNotTried) Bind();
  if (std::exchange(tLoadLackedMemory, false)) return NoMemoryText(Name());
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

bool TKQBoundLibrary::Present() {
  tLoadLackedMemory = false;
  if (fState.load(std::memory_order_acquire) == kNotTried) Bind();
  if (std::exchange(tLoadLackedMemory, false)) throw std::bad_alloc();
  return Available();
}

bool TKQBoundLibrary::Available() {
  tLoadLackedMemory = false;
  if (fState.load(std::memory_order_acquire) == kNotTried) Bind();
  const bool lacked = std::exchange(tLoadLackedMemory, false);
  if (fState.load(std::memory_order_acquire) == kBound && !fMissing.load(std::memory_order_acquire))
    return true;
  if (tProbes > 0) return false;
  if (lacked) {
    NoteServiceError(NoMemoryText(Name()));
    return false;
  }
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
    // A module of ours is that file and no other (no folder a caller set),
    // checked and loaded from one descriptor. Loaded unpinned until it is
    // accepted: one refused is unloaded again.
    bool refused = false;
    // Kept to the end of this file's turn: its descriptor is closed there when the module was
    // refused and unloaded, and kept open with a module that stays.
    std::optional<TKQModuleFile> file;
    if (fModule.empty()) {
      module = LoadLibrary(name, false, &error);
    } else {
      file.emplace(name);
      error = file->OpenError();
      if (!SameInterface(name, file->Interface(), error)) {
        if (fLoadError.empty()) fLoadError = error;
        continue;
      }
      module = file->Load(&error);
      refused = module && !SameInterface(name, KQLoadedModuleInterface(module), error);
    }
    // A module that lacks a function we call is broken (a partial or
    // foreign build): refused whole, rather than failing one call later.
    for (const char* entry : fEntries)
      if (module && !refused && !GetProcAddress(module, entry)) {
        error = name + " lacks " + entry;
        refused = true;
      }
    if (refused) {
      FreeLibrary(module);
      module = nullptr;
    }
    // Accepted, it stays mapped for the life of the process; one that
    // cannot be kept so is refused rather than left to be unmapped under
    // its callers.
    if (module && !KQKeepLibraryMapped(module)) {
      error = name + " cannot be kept loaded";
      FreeLibrary(module);
      module = nullptr;
    }
    if (module) break;
    if (fLoadError.empty()) fLoadError = error;
  }
  if (!module) {
    // Not missing: tried again when next needed.
    if (LoadLackedMemory()) {
      fLoadError.clear();
      tLoadLackedMemory = true;
      return;
    }
    fState.store(kMissing, std::memory_order_release);
    return;
  }
  fLoadError.clear();
  // Bound for the life of the process: threads of the library may outlive
  // any one user of it.
  fHandle.store(module, std::memory_order_release);
  fState.store(kBound, std::memory_order_release);
}
