#pragma once

// Scratch folders and whole-file reads and writes for tests.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kqtest {

std::vector<uint8_t> ReadFileBytes(const std::string& Name);
void WriteFileBytes(const std::string& Name, const std::vector<uint8_t>& Bytes);
bool FileExists(const std::string& Name);
// The names in a folder, without "." and "..", in no particular order.
std::vector<std::string> FolderEntries(const std::string& Dir);
// Disk taken in Folder: its regular files, and files of it that were deleted
// while this process still holds them open (temporary stores unlink theirs).
int64_t FolderDiskBytes(const std::string& Folder);
// The descriptors this process holds open: number to the canonical path of
// what it is open on, as the system reports it (a file unlinked while open
// reads "<path> (deleted)"). Other threads' own descriptors come and go
// meanwhile.
std::map<int, std::string> OpenDescriptors();

// A file of the committed fixtures by its path under tests/data
// ("annot/marks32.bin"); KQ_TEST_DATA, when set, names another data folder.
// Absolute, so test programs run from any working folder.
std::string TestDataPath(const std::string& Relative);
// A file of the source tree by its path from the top ("tests/io/net_server.py",
// "fuzz/corpus/crw/ciff.crw"): peer scripts beside the tests, fuzz seeds.
std::string SourcePath(const std::string& Relative);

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
