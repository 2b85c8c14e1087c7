#pragma once

// Part of libkq_qt.so's interface (qt_module.h): The imaging component's containers read and
// written through Qt's image readers and writers. Plain arguments and virtual functions only: the
// module reaches nothing of the library by name.

#include <cstddef>
#include <cstdint>

class TKQQtImaging {
 public:
 protected:
  ~TKQQtImaging() = default;
};
