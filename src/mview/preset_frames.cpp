/*
 * Pairs embedded frame pictures with their thumbnail rectangles in one shared list, which
 * initialising fills and finalising empties.
 */
#include "mview/preset_frames.h"

#include "io/file_types.h"
#include "mview/mview_resources.h"

namespace {
// The frames are embedded with the viewer's other pictures under these numbers.
constexpr int32_t kFirstFrameResource = 2000;
// Entry i belongs to resource 2000 + i, so {30, 14, 147, 92} goes with 2002.
constexpr TRect kThumbRects[] = {
    {18, 29, 140, 119}, {13, 1, 95, 98}, {30, 14, 147, 92}, {17, 17, 131, 131}};

std::vector<std::unique_ptr<TKQPresetImage>>& PresetList() {
  static std::vector<std::unique_ptr<TKQPresetImage>> list;
  return list;
}

void KQBuildPresetImages() {
  int count = 0;
  const TKQMViewResource* rows = KQMViewResources(count);
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kThumbRects)); ++i) {
    auto entry = std::make_unique<TKQPresetImage>();
    // Without a matching row the entry is still added, with null Data and zero Size, so later
    // presets keep their index.
    for (int k = 0; k < count; ++k)
      if (rows[k].ID == kFirstFrameResource + i) {
        entry->Data = rows[k].Data;
        entry->Size = static_cast<int32_t>(rows[k].Size);
      }
    entry->FileFormat = ioPNG;
    entry->ThumbRect = kThumbRects[i];
    PresetList().push_back(std::move(entry));
  }
}

void KQFreePresetImages() {
  // Destroys the entries, so pointers to them end here.
  PresetList().clear();
}
}  // namespace

void KQPresetImInitialize() {
  // An emptied list builds anew.
  if (PresetList().empty()) KQBuildPresetImages();
}

void KQPresetImFinalize() {
  KQFreePresetImages();
}

const std::vector<std::unique_ptr<TKQPresetImage>>& KQPresetImages() {
  return PresetList();
}
