#pragma once

// Part of libkq_qt.so's interface (qt_module.h): Painting through Qt's painter: wide pens, smoothed
// shapes and text on pixels the library holds. Plain arguments and virtual functions only: the
// module reaches nothing of the library by name.

#include <cstddef>
#include <cstdint>

class TKQQtPainting {
 public:
 protected:
  ~TKQQtPainting() = default;
};
