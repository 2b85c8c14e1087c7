#pragma once

// Part of libkq_qt.so's interface (qt_module.h): Printing: the print server's queues as Qt lists
// them and the pages sent to them. Plain arguments and virtual functions only: the module reaches
// nothing of the library by name.

#include <cstddef>
#include <cstdint>

class TKQQtPrinting {
 public:
 protected:
  ~TKQQtPrinting() = default;
};
