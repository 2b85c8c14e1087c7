/*
 * File, folder and environment helpers for tests. The read and listing functions report failure as
 * an empty result, while a scratch folder that can't be made throws. FolderDiskBytes builds on
 * FolderEntries and OpenDescriptors to count both named and deleted files, and the two scope
 * classes undo in their destructors what their constructors did.
 */
#include "support/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kqtest {

std::vector<uint8_t> ReadFileBytes(const std::string& Name) {
  std::ifstream f(Name, std::ios::binary);
  // A regular file in one read (byte by byte costs seconds for video frames
  // in a debug build); anything else, a pipe or a file of /proc, as it comes.
  std::error_code ec;
  if (f && std::filesystem::is_regular_file(Name, ec)) {
    const auto size = std::filesystem::file_size(Name, ec);
    if (!ec && size > 0) {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
      bytes.resize(static_cast<size_t>(f.gcount()));
      // Reaching the end proves the file was read whole. If it grew after its size was taken, it
      // is read again from the start.
      if (f.peek() == std::ifstream::traits_type::eof()) return bytes;
      f.clear();
      f.seekg(0);
    }
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFileBytes(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  std::ofstream f(Name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

bool FileExists(const std::string& Name) {
  struct stat st;
  // Follows links, so a dangling link counts as missing; a folder counts as existing.
  return ::stat(Name.c_str(), &st) == 0;
}

std::vector<std::string> FolderEntries(const std::string& Dir) {
  std::vector<std::string> out;
  DIR* d = opendir(Dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      out.emplace_back(e->d_name);
  closedir(d);
  return out;
}

int64_t FolderDiskBytes(const std::string& Folder) {
  std::string dir = Folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  int64_t total = 0;
  struct stat st {};
  // Subfolders are not entered, and lstat keeps a link from counting as its target. Blocks are
  // units of 512 bytes, so a sparse file counts only what it occupies.
  for (const std::string& name : FolderEntries(dir))
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += int64_t{st.st_blocks} * 512;
  for (const auto& [fd, t] : OpenDescriptors()) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // The slash keeps /tmp/ab from matching /tmp/a, and the deleted mark avoids counting a listed
    // file twice.
    if (t.rfind(dir + "/", 0) == 0 && t.find(" (deleted)") != std::string::npos &&
        stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += int64_t{st.st_blocks} * 512;
  }
  return total;
}

std::map<int, std::string> OpenDescriptors() {
  std::map<int, std::string> out;
  for (const std::string& fd : FolderEntries("/proc/self/fd")) {
    char target[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    // readlink adds no terminator, so the length is passed on. The descriptor that listed the
    // folder is closed by now and normally drops out here.
    if (n > 0) out.emplace(std::atoi(fd.c_str()), std::string(target, static_cast<size_t>(n)));
  }
  return out;
}

std::string TestDataPath(const std::string& Relative) {
  const char* data = std::getenv("KQ_TEST_DATA");
  return (data && *data ? std::string(data) : SourcePath("tests/data")) + "/" + Relative;
}

std::string SourcePath(const std::string& Relative) {
  return std::string(KQ_SOURCE_ROOT) + "/" + Relative;
}

TScratchDir::TScratchDir(const std::string& Prefix) {
  // mkdtemp writes the final name over the X characters in place.
  std::string tmpl = "/tmp/" + Prefix + "-XXXXXX";
  // A test that cannot get its folder would write into a shared one.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a scratch folder");
  dir_ = tmpl;
}

TScratchDir::~TScratchDir() {
  // With an error code a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Only the pointer to the name is kept, so it must outlive the object.
TScopedEnv::TScopedEnv(const char* Name, const std::string& Value) : name_(Name) {
  if (const char* old = std::getenv(Name)) {
    // Copied before setenv, which may invalidate the pointer from getenv.
    old_ = old;
    had_ = true;
  }
  setenv(Name, Value.c_str(), 1);
}

TScopedEnv::~TScopedEnv() {
  if (had_)
    setenv(name_, old_.c_str(), 1);
  else
    unsetenv(name_);
}

}  // namespace kqtest
