#pragma once

// Shared by the fuzz targets of the object formats: whatever loaded is
// drawn into small bitmaps (all objects, smoothed and not, then each object
// as a layer's drawing composes it), and the drawing must end within a time
// budget (objects from a file can ask for any coordinate, size, pen or font).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/bitmap.h"
#include "platform/canvas.h"
#include "vector/pictrel_vect.h"

// These targets make no application, so text is refused with its fixed
// error; any other exception is a fault.
template <class Draw>
void KQFuzzDrawRefusingText(const Draw& draw) {
  try {
    draw();
  } catch (const std::runtime_error& e) {
    if (std::strcmp(e.what(), kKQTextNeedsApplication) != 0) throw;
  }
}

inline void KQFuzzDrawObjects(TPictrelVect& Layer) {
  constexpr double kBudgetSeconds = 5;
  const auto start = std::chrono::steady_clock::now();
  for (const bool antialias : {true, false}) {
    TKQBitmap target(48, 32, kq24RGB);
    KQFuzzDrawRefusingText([&] { Layer.DrawObjectsToBitmap(&target, antialias, false); });
  }
  // Every object alone, as a layer's drawing composes it.
  for (int32_t i = 0; i < Layer.ObjectsCount(); ++i) {
    TKQBitmap target(48, 32, kq24RGB);
    KQFuzzDrawRefusingText(
        [&] { Layer.DrawOneObjectToBitmap(Layer.GetObjFromIndex(i), &target, true, false); });
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (took > kBudgetSeconds) {
    std::fprintf(stderr, "drawing %d objects took %.1f s\n", Layer.ObjectsCount(), took);
    std::abort();
  }
}
