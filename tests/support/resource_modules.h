#pragma once

// A resource-only module built at test time by the cross binutils from a
// resource script: an RCDATA PNG "LOGO", BITMAP 7, a three-frame icon group
// 3 and a cursor group "ARROW". The pictures come from ImageMagick and
// icotool.

#include <string>

#include "support/files.h"

namespace kqtest {

// The peers BuildResourceModule runs.
#define KQ_RESOURCE_MODULE_PEERS                                                          \
  "convert", "icotool", "x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-ld", "wrestool"

// Builds Dir/res.dll (with its sources beside it: logo.png, pic.bmp,
// three.ico, arrow.cur); the module's path, or empty when a step failed.
std::string BuildResourceModule(const TScratchDir& Dir);

}  // namespace kqtest
