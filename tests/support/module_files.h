#pragma once

// Modules of ours built at test time with the C compiler ("cc", a peer).

#include <string>

#include "base/version.h"

namespace kqtest {

// The shell line that builds the C file Source into the module Out, carrying the interface
// version's note of Version (this library's by default; a negative Version: no note).
std::string ModuleBuild(const std::string& Source, const std::string& Out,
                        int Version = PICTREL_VERSION_MAJOR);

// The C source of a module whose constructor makes the file Marker: whether any of its code ran.
std::string MarkingSource(const std::string& Marker);

}  // namespace kqtest
