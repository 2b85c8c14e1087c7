#pragma once

// Compound files (structured storage): a file of named streams, made by
// libgsf in memory and put in place through the save gate like every other
// file the library writes (platform/replace_file.h): a regular file appears
// whole or not at all, a log standard output appends to is appended to, a
// named pipe is refused, and a device or a reader that left fails the save.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TKQBoundLibrary;

// Writes FileName with one stream per entry (name, bytes) in the root
// storage. Raises the gate's EFCreateError "Cannot create file \"FileName\".
// <reason>" when the file cannot be put in place, EFCreateError "Cannot
// create file \"FileName\". the compound file could not be made" when libgsf
// fails, and EKQServiceUnavailable naming libgsf when it is missing; the
// name is as it was then.
void KQWriteCompoundFile(const std::string& FileName,
                         const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Streams);

// libgsf as the platform binds it.
TKQBoundLibrary& KQGsfLibrary();
