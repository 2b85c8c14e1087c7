// libkq_qt.so: Windows: the widgets that show the framework's windowed controls (one per control's
// window), their input, scroll bars, cursors, hints and modal loops.

#include "platform/modules/qt_windows.h"

#include "platform/modules/qt_internal.h"

namespace {

class QtWindows final : public TKQQtWindows {};

}  // namespace

namespace kqqt {

TKQQtWindows& Windows() {
  static QtWindows part;
  return part;
}

QWidget* WidgetOf(TKQQtWindow* Window) {
  (void)Window;
  return nullptr;
}

}  // namespace kqqt
