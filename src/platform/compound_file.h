#pragma once

// Compound files (structured storage): a file of named streams, written
// through libgsf. The file appears whole or not at all: it is written under
// a temporary name and renamed when complete.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Writes FileName with one stream per entry (name, bytes) in the root
// storage; false when the file could not be written.
bool KQWriteCompoundFile(const std::string& FileName,
                         const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Streams);
