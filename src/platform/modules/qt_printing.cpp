// libkq_qt.so: Printing: the print server's queues as Qt lists them and the pages sent to them.

#include "platform/modules/qt_printing.h"

#include "platform/modules/qt_internal.h"

namespace {

class QtPrinting final : public TKQQtPrinting {};

}  // namespace

namespace kqqt {

TKQQtPrinting& Printing() {
  static QtPrinting part;
  return part;
}

}  // namespace kqqt
