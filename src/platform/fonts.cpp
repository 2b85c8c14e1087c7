#include "platform/fonts.h"

#include <stdexcept>
#include <vector>

#include "platform/current_application.h"
#include "platform/detail.h"
#include "platform/form.h"
#include "platform/messages.h"
#include "platform/modules/qt_module.h"

namespace {

// The Windows compatibility fonts of Debian's fonts-wine.
const char* const kDialogFaces[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                    "/usr/share/wine/fonts/tahomabd.ttf"};

std::vector<int>& RegisteredIds() {
  static std::vector<int> ids;
  return ids;
}

}  // namespace

bool KQScreenHasFont(const std::string& Family) {
  if (Family.empty()) return false;
  TKQQtModule* host = platform_detail::GuiHost();
  return host != nullptr && host->HasFontFamily(Family.c_str());
}

bool KQTextAvailable() {
  return platform_detail::GuiHost() != nullptr;
}

bool KQTextHasNoDisplay() {
  // A program without an application is told to make one.
  return KQCurrentApplication() != nullptr && platform_detail::WindowsRefused();
}

bool KQTextWaitsForMainThread() {
  return KQCurrentApplication() != nullptr && !IsMainThread() &&
         !platform_detail::GuiHostBound() && !platform_detail::WindowsRefused();
}

void KQRaiseNoText() {
  // An application that found no display is told so, not told to make one;
  // another thread than the main one, before the windowing system has
  // started there, is told where it starts (starting it from here would
  // wait on the main thread, which may be waiting on this one).
  if (KQTextHasNoDisplay()) platform_detail::RaiseWindowsRefused();
  throw std::runtime_error(KQTextWaitsForMainThread() ? kKQTextNeedsMainThread
                                                      : kKQTextNeedsApplication);
}

void KQRequireText() {
  if (!KQTextAvailable()) KQRaiseNoText();
}

void KQRegisterDialogFaces(bool Registered) {
  TKQQtModule* host = platform_detail::GuiHost();
  if (host == nullptr) return;
  std::vector<int>& ids = RegisteredIds();
  if (!Registered) {
    for (int id : ids) host->RemoveFont(id);
    ids.clear();
    return;
  }
  if (!ids.empty()) return;
  for (const char* path : kDialogFaces) {
    const int id = host->AddFont(path);
    if (id >= 0) ids.push_back(id);
  }
}

bool KQDialogFacesRegistered() {
  return !RegisteredIds().empty();
}
