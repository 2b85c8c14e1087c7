#pragma once

// Part of libkq_qt.so's interface (qt_module.h): The system's standard dialogs: message boxes,
// colour, font and file dialogs. Plain arguments and virtual functions only: the module reaches
// nothing of the library by name.

#include <cstddef>
#include <cstdint>

class TKQQtDialogs {
 public:
 protected:
  ~TKQQtDialogs() = default;
};
