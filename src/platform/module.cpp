#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <strings.h>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

std::mutex gDirLock;
std::string gDllDirectory;

bool EndsWithDll(const std::string& s) {
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".dll") == 0;
}

}  // namespace

std::vector<std::string> KQModuleFileCandidates(const std::string& FileName) {
  std::vector<std::string> names;
  if (FileName.empty()) return names;
  const size_t slash = FileName.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : FileName.substr(0, slash + 1);
  const std::string base = FileName.substr(dir.size());
  if (EndsWithDll(base)) {
    const std::string stem = base.substr(0, base.size() - 4);
    names = {dir + "lib" + stem + ".so", dir + stem + ".so"};
  } else {
    names = {FileName};
  }
  if (!dir.empty()) return names;
  std::string folder;
  {
    std::lock_guard<std::mutex> g(gDirLock);
    folder = gDllDirectory;
  }
  if (folder.empty()) return names;
  if (folder.back() != '/') folder += '/';
  std::vector<std::string> out;
  for (const std::string& n : names) out.push_back(folder + n);
  out.insert(out.end(), names.begin(), names.end());
  return out;
}

HMODULE LoadLibrary(const std::string& FileName, bool KeepMapped, std::string* Error) {
  const int flags = RTLD_NOW | RTLD_LOCAL | (KeepMapped ? RTLD_NODELETE : 0);
  for (const std::string& name : KQModuleFileCandidates(FileName)) {
    if (void* h = dlopen(name.c_str(), flags)) return h;
    const char* e = dlerror();
    if (!Error || !e) continue;
    // A bare name found in the search path names itself in the reason only
    // when it was not found there.
    const bool there = name.find('/') != std::string::npos
                           ? ::access(name.c_str(), F_OK) == 0
                           : std::strncmp(e, (name + ":").c_str(), name.size() + 1) != 0;
    if (there) *Error = e;
  }
  return nullptr;
}

void* GetProcAddress(HMODULE Module, const std::string& ProcName) {
  if (!Module) return nullptr;
  return dlsym(Module, ProcName.c_str());
}

bool FreeLibrary(HMODULE Module) {
  return Module && dlclose(Module) == 0;
}

std::string KQModuleFileNameOf(const void* Address) {
  Dl_info info{};
  if (!Address || !dladdr(Address, &info) || !info.dli_fname) return {};
  std::string name = info.dli_fname;
  // The main program may be reported by the name it was started with.
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved)) name = resolved;
  return name;
}

std::string KQFileBesideModuleOf(const void* Address, const std::string& FileName) {
  const std::string self = KQModuleFileNameOf(Address);
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash + 1) + FileName;
}

std::string KQProgramFileName() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void SetDllDirectory(const std::string& Folder) {
  std::lock_guard<std::mutex> g(gDirLock);
  gDllDirectory = Folder;
}
