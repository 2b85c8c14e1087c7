#pragma once

// The ready-made frame pictures the thumbnail viewer can draw behind every
// thumbnail. The list is built by the library's start-up and freed by its
// shut-down; in between it never changes.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/defs.h"
#include "platform/graphics.h"

class TKQPresetImage : public TObject {
 public:
  int32_t Size = 0;             // bytes of the embedded file
  const void* Data = nullptr;   // the embedded file, not owned
  int32_t FileFormat = 0;       // file type number of Data
  TRect ThumbRect{0, 0, 0, 0};  // where the thumbnail goes, in the picture's pixels
};

// Builds the four presets (a second call while they exist changes nothing).
void KQPresetImInitialize();
void KQPresetImFinalize();
// The presets in index order; empty outside start-up and shut-down.
const std::vector<std::unique_ptr<TKQPresetImage>>& KQPresetImages();
