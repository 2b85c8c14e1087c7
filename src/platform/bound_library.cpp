#include "platform/bound_library.h"

#include "platform/module.h"

TKQBoundLibrary::TKQBoundLibrary(std::initializer_list<const char*> Names) {
  for (const char* n : Names)
    if (n && *n) fNames.emplace_back(n);
  if (fNames.empty()) fNames.emplace_back();
}

void TKQBoundLibrary::Declare(TKQBoundFunctionBase* Function) {
  std::lock_guard<std::mutex> lock(fLock);
  fFunctions.push_back(Function);
}

bool TKQBoundLibrary::Available() {
  if (fState.load(std::memory_order_acquire) == kNotTried) Bind();
  return fState.load(std::memory_order_acquire) == kBound &&
         !fMissing.load(std::memory_order_acquire);
}

void TKQBoundLibrary::Bind() {
  std::lock_guard<std::mutex> lock(fLock);
  if (fState.load(std::memory_order_relaxed) != kNotTried) return;
  if (fMissing.load(std::memory_order_acquire)) return;  // tried again once allowed
  HMODULE module = nullptr;
  for (const std::string& name : fNames)
    if (!name.empty() && (module = LoadLibrary(name, true))) break;
  bool complete = module != nullptr;
  for (TKQBoundFunctionBase* f : fFunctions) {
    if (!complete) break;
    void* a = GetProcAddress(module, f->Name());
    if (!a) complete = false;
    f->fAddress.store(a, std::memory_order_release);
  }
  if (!complete) {
    for (TKQBoundFunctionBase* f : fFunctions) f->fAddress.store(nullptr, std::memory_order_release);
    if (module) FreeLibrary(module);
    fState.store(kMissing, std::memory_order_release);
    return;
  }
  // Bound for the life of the process: threads of the library may outlive
  // any one user of it.
  fState.store(kBound, std::memory_order_release);
}
