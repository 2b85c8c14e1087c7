#pragma once

// Part of libkq_qt.so's interface (qt_module.h): The desktop's services: the clipboard, icon
// themes, file types and the shell's thumbnails. Plain arguments and virtual functions only: the
// module reaches nothing of the library by name.

#include <cstddef>
#include <cstdint>

class TKQQtDesktop {
 public:
 protected:
  ~TKQQtDesktop() = default;
};
