#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"

namespace {

using SaveCommit = StartedLibrary;

const std::vector<uint8_t> kOld = {'o', 'l', 'd', ' ', 'd', 'a', 't', 'a'};

mode_t ModeOf(const std::string& Name) {
  struct stat st;
  return ::stat(Name.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The file system refuses the data part way through (a file size limit in a
// child process): the old file keeps its bytes and nothing else is left.
TEST_F(SaveCommit, WriteFailingHalfwayLeavesTheOldFile) {
  TTempDir dir;
  const std::string name = dir.Path("out.bin");
  WriteFileBytes(name, kOld);
  TMemoryStream data;
  const std::vector<uint8_t> bytes(64 * 1024, 0x5A);
  data.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    bool aborting = false;
    KQCommitSavedFile(data, name, aborting);
    ::_exit(aborting ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
  EXPECT_EQ(ReadFileBytes(name), kOld);
  EXPECT_EQ(kqtest::FolderEntries(dir.Dir()), std::vector<std::string>{"out.bin"});
}

TEST_F(SaveCommit, ReplacedFileKeepsItsPermissionBits) {
  for (const mode_t mode : {0600, 0640, 0755}) {
    SCOPED_TRACE(mode);
    TTempDir dir;
    const std::string name = dir.Path("out.bmp");
    WriteFileBytes(name, kOld);
    ASSERT_EQ(::chmod(name.c_str(), mode), 0);
    TPictrelIO io(nullptr);
    io.KQBitmap()->Allocate(3, 2, kq24RGB);
    io.SaveToFile(name, -1);
    EXPECT_FALSE(io.Aborting());
    const std::vector<uint8_t> saved = ReadFileBytes(name);
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved[0], 'B');
    EXPECT_EQ(ModeOf(name), mode);
    EXPECT_EQ(kqtest::FolderEntries(dir.Dir()), std::vector<std::string>{"out.bmp"});
  }
}

TEST_F(SaveCommit, NewFileTakesTheUsualModeUnderTheUmask) {
  TTempDir dir;
  const std::string name = dir.Path("new.bmp");
  const mode_t previous = ::umask(027);
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(3, 2, kq24RGB);
  io.SaveToFile(name, -1);
  ::umask(previous);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(ModeOf(name), 0640u);
}

// Saving through a link replaces the file it points to and keeps the link.
TEST_F(SaveCommit, SaveThroughALinkReplacesItsTarget) {
  TTempDir dir;
  const std::string target = dir.Path("real.bmp"), link = dir.Path("link.bmp");
  WriteFileBytes(target, kOld);
  std::filesystem::create_symlink(target, link);
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(3, 2, kq24RGB);
  io.SaveToFile(link, -1);
  EXPECT_FALSE(io.Aborting());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(target).at(0), 'B');
  EXPECT_EQ(Sorted(kqtest::FolderEntries(dir.Dir())),
            (std::vector<std::string>{"link.bmp", "real.bmp"}));
}

}  // namespace
