#pragma once

// The shared test helpers under the names the codec tests use.

#include "support/files.h"
#include "support/peers.h"

namespace codectest {

using kqtest::HaveTool;

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  return kqtest::ReadFileBytes(path);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  kqtest::WriteFileBytes(path, data);
}

class TScratch : public kqtest::TScratchDir {
 public:
  TScratch() : TScratchDir("kqcodec") {}
};

}  // namespace codectest
