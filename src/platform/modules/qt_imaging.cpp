// libkq_qt.so: The imaging component's containers read and written through Qt's image readers and
// writers.

#include "platform/modules/qt_imaging.h"

#include "platform/modules/qt_internal.h"

namespace {

class QtImaging final : public TKQQtImaging {};

}  // namespace

namespace kqqt {

TKQQtImaging& Imaging() {
  static QtImaging part;
  return part;
}

}  // namespace kqqt
