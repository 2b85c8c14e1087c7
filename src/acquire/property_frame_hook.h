#pragma once

// The seam over the video graph's property frame (acquire/video_graph.h).

#include <functional>
#include <vector>

#include "acquire/video_graph.h"
#include "base/export.h"

// The property frame: shows Pages modally, owned by Owner, and may change
// the settings' values; true when the user confirmed. Without a hook the
// frame is a form of the standard controls.
using TKQPropertyFrameHook = std::function<bool(HWND Owner, std::vector<TKQPropertyPage>& Pages)>;
extern KQ_TEST_HOOK TKQPropertyFrameHook KQPropertyFrameHook;
