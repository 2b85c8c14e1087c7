#pragma once

// What every codec test needs of the file system and the peer tools: a tool
// check, whole-file reads and writes, and a scratch folder removed at the end
// of the test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace codectest {

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class TScratch {
 public:
  TScratch() {
    char tmpl[] = "/tmp/kqcodecXXXXXX";
    fDir = mkdtemp(tmpl);
  }
  ~TScratch() { std::filesystem::remove_all(fDir); }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  std::string operator/(const std::string& name) const { return fDir + "/" + name; }

 private:
  std::string fDir;
};

}  // namespace codectest
