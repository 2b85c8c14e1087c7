#include "platform/sane_binding.h"

#include <dlfcn.h>
#include <sane/sane.h>

#include <mutex>

namespace {

struct SaneApi {
  void* lib = nullptr;
  std::string name;
  bool initialised = false;
  decltype(&sane_init) init = nullptr;
  decltype(&sane_exit) exit = nullptr;
  decltype(&sane_get_devices) get_devices = nullptr;
  decltype(&sane_open) open = nullptr;
  decltype(&sane_close) close = nullptr;
};

std::mutex& ApiLock() {
  static std::mutex m;
  return m;
}

SaneApi& Api() {
  static SaneApi api;
  return api;
}

std::string& LibraryName() {
  static std::string name = "libsane.so.1";
  return name;
}

template <typename F>
bool Bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

void UnloadLocked(SaneApi& api) {
  if (api.initialised && api.exit) api.exit();
  if (api.lib) dlclose(api.lib);
  api = SaneApi{};
}

std::string Text(const char* s) {
  return s ? std::string(s) : std::string();
}

}  // namespace

void KQSaneSetLibraryName(const std::string& FileName) {
  std::lock_guard lock(ApiLock());
  LibraryName() = FileName;
}

const std::string& KQSaneLibraryName() {
  return LibraryName();
}

bool KQSaneLoad() {
  std::lock_guard lock(ApiLock());
  SaneApi& api = Api();
  if (api.initialised && api.name == LibraryName()) return true;
  // The bound library stays until another one binds in its place.
  void* lib = dlopen(LibraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  UnloadLocked(api);
  api.lib = lib;
  api.name = LibraryName();
  if (!Bind(api.lib, "sane_init", api.init) || !Bind(api.lib, "sane_exit", api.exit) ||
      !Bind(api.lib, "sane_get_devices", api.get_devices) ||
      !Bind(api.lib, "sane_open", api.open) || !Bind(api.lib, "sane_close", api.close)) {
    UnloadLocked(api);
    return false;
  }
  SANE_Int version = 0;
  if (api.init(&version, nullptr) != SANE_STATUS_GOOD) {
    api.exit = nullptr;  // a failed init has no session to end
    UnloadLocked(api);
    return false;
  }
  api.initialised = true;
  return true;
}

std::vector<TKQSaneDevice> KQSaneDevices() {
  std::lock_guard lock(ApiLock());
  std::vector<TKQSaneDevice> out;
  SaneApi& api = Api();
  if (!api.initialised || api.name != LibraryName()) return out;
  const SANE_Device** list = nullptr;
  if (api.get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return out;
  for (const SANE_Device** d = list; *d; ++d)
    out.push_back({Text((*d)->name), Text((*d)->vendor), Text((*d)->model), Text((*d)->type)});
  return out;
}

bool TKQSaneHandle::Open(const std::string& DeviceName) {
  Close();
  std::lock_guard lock(ApiLock());
  SaneApi& api = Api();
  if (!api.initialised) return false;
  SANE_Handle h = nullptr;
  if (api.open(DeviceName.c_str(), &h) != SANE_STATUS_GOOD) return false;
  handle_ = h;
  return true;
}

void TKQSaneHandle::Close() {
  if (!handle_) return;
  std::lock_guard lock(ApiLock());
  if (Api().initialised) Api().close(handle_);
  handle_ = nullptr;
}
