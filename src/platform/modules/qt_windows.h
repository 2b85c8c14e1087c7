#pragma once

// Part of libkq_qt.so's interface (qt_module.h): Windows: the widgets that show the framework's
// windowed controls (one per control's window), their input, scroll bars, cursors, hints and modal
// loops. Plain arguments and virtual functions only: the module reaches nothing of the library by
// name.

#include <cstddef>
#include <cstdint>

// One control's window as the module shows it; opaque outside the module.
class TKQQtWindow;

class TKQQtWindows {
 public:
 protected:
  ~TKQQtWindows() = default;
};
