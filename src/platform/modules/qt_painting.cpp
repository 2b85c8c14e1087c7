// libkq_qt.so: Painting through Qt's painter: wide pens, smoothed shapes and text on pixels the
// library holds.

#include "platform/modules/qt_painting.h"

#include "platform/modules/qt_internal.h"

namespace {

class QtPainting final : public TKQQtPainting {};

}  // namespace

namespace kqqt {

TKQQtPainting& Painting() {
  static QtPainting part;
  return part;
}

}  // namespace kqqt
