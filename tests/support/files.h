#pragma once

// Scratch folders and whole-file reads and writes for tests.

#include <cstdint>
#include <string>
#include <vector>

namespace kqtest {

std::vector<uint8_t> ReadFileBytes(const std::string& Name);
void WriteFileBytes(const std::string& Name, const std::vector<uint8_t>& Bytes);
bool FileExists(const std::string& Name);
// The names in a folder, without "." and "..", in no particular order.
std::vector<std::string> FolderEntries(const std::string& Dir);

// A fresh folder under /tmp, removed with everything in it at the end.
class TScratchDir {
 public:
  explicit TScratchDir(const std::string& Prefix = "kqtest");
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::string& Dir() const { return dir_; }
  std::string Path(const std::string& Name) const { return dir_ + "/" + Name; }
  std::string operator/(const std::string& Name) const { return Path(Name); }

 private:
  std::string dir_;
};

// Sets an environment variable for one scope, restoring (or removing) it after.
class TScopedEnv {
 public:
  TScopedEnv(const char* Name, const std::string& Value);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace kqtest
