// libkq_qt.so: The desktop's services: the clipboard, icon themes, file types and the shell's
// thumbnails.

#include "platform/modules/qt_desktop.h"

#include "platform/modules/qt_internal.h"

namespace {

class QtDesktop final : public TKQQtDesktop {};

}  // namespace

namespace kqqt {

TKQQtDesktop& Desktop() {
  static QtDesktop part;
  return part;
}

}  // namespace kqqt
