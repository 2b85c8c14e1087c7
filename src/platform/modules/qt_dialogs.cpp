// libkq_qt.so: The system's standard dialogs: message boxes, colour, font and file dialogs.

#include "platform/modules/qt_dialogs.h"

#include "platform/modules/qt_internal.h"

namespace {

class QtDialogs final : public TKQQtDialogs {};

}  // namespace

namespace kqqt {

TKQQtDialogs& Dialogs() {
  static QtDialogs part;
  return part;
}

}  // namespace kqqt
