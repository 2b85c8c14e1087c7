/*
 * Registers each object's address in a mutex-guarded set for its lifetime, so a message parameter
 * can be looked up before use.
 */
#include "core/video_object.h"

#include <mutex>
#include <unordered_set>

namespace {

std::mutex& LiveMutex() {
  static std::mutex m;
  return m;
}

// Built on first use, whatever the static initialisation order.
std::unordered_set<const TKQVideoObject*>& Live() {
  static std::unordered_set<const TKQVideoObject*> s;
  return s;
}

}  // namespace

TKQVideoObject::TKQVideoObject() {
  std::lock_guard<std::mutex> lock(LiveMutex());
  Live().insert(this);
}

TKQVideoObject::~TKQVideoObject() {
  std::lock_guard<std::mutex> lock(LiveMutex());
  Live().erase(this);
}

TKQVideoObject* TKQVideoObject::FromParam(intptr_t Param) {
  if (Param == 0) return nullptr;
  auto* p = reinterpret_cast<TKQVideoObject*>(Param);
  std::lock_guard<std::mutex> lock(LiveMutex());
  // Compares addresses only, so a stale p is not dereferenced; the lock ends on return.
  return Live().count(p) ? p : nullptr;
}
