#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/bitmap.h"
#include "core/file_buffer.h"
#include "core/save_file.h"
#include "core/store_write_hook.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "support/bounded_child.h"
#include "support/driven_clock.h"
#include "support/hook_scope.h"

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
  const int status = kqtest::WaitChild(child, 60);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
  EXPECT_EQ(ReadFileBytes(name), kOld);
  EXPECT_EQ(kqtest::FolderEntries(dir.Dir()), std::vector<std::string>{"out.bin"});
}

// A save killed part-way (SIGKILL while the writer reports its rows) leaves
// the old file and no temporary file, visible or hidden. Temporary files a
// dead save left under their name (where a file system has no unnamed
// files) go with the next save of the same file, past a slot a running
// save holds; the running save's, and other files', stay.
TEST_F(SaveCommit, KilledSaveLeavesTheOldFileAndNoTemporaryFile) {
  TTempDir dir;
  const std::string name = dir.Path("out.bmp");
  WriteFileBytes(name, kOld);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TPictrelIO io(nullptr);
    io.KQBitmap()->Allocate(512, 512, kq24RGB);
    io.OnProgress = [](TObject*, int per) {
      if (per >= 50) ::raise(SIGKILL);
    };
    io.SaveToFile(name, -1);
    ::_exit(1);
  }
  bool killed = false;
  const int status = kqtest::WaitChild(child, 60, &killed);
  ASSERT_FALSE(killed) << "the save did not reach its half within a minute";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(ReadFileBytes(name), kOld);
  EXPECT_EQ(kqtest::FolderEntries(dir.Dir()), std::vector<std::string>{"out.bmp"});

  const std::vector<uint8_t> big(1 << 20, 0x5A);
  const std::string dead = dir.Path(".out.bmp.1.tmp"), running = dir.Path(".out.bmp.0.tmp");
  for (const std::string& n :
       {dead, running, dir.Path(".other.bmp.1.tmp"), dir.Path(".out.bmp.x.tmp")})
    WriteFileBytes(n, big);
  const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(4, 4, kq24RGB);
  io.SaveToFile(name, -1);
  ::close(held);
  EXPECT_FALSE(io.Aborting());
  EXPECT_NE(ReadFileBytes(name), kOld);
  EXPECT_EQ(Sorted(kqtest::FolderEntries(dir.Dir())),
            Sorted({".other.bmp.1.tmp", ".out.bmp.0.tmp", ".out.bmp.x.tmp", "out.bmp"}));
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

// A picture held in a temporary file whose rows did not all reach the file
// is not the picture shown: saving it is refused and the old file stays;
// asked again, the save goes ahead.
TEST_F(SaveCommit, APictureWhoseRowsWereLostIsNotSaved) {
  TTempDir dir;
  const std::string name = dir.Path("out.bmp");
  WriteFileBytes(name, kOld);
  TPictrelIO io(nullptr);
  TKQBitmap* b = io.KQBitmap();
  b->SetMinFileSize(0);
  ASSERT_TRUE(b->Allocate(5, 40, kq24RGB));
  ASSERT_EQ(b->Location(), kqFile);
  for (int32_t y = 0; y < b->Height(); ++y) std::memset(b->GetScanline(y), 0x77, 15);
  kqtest::THookScope storeWrite(KQSetStoreWriteHook, [](int64_t, int64_t) { return false; });
  const bool written = b->FileStore().UnMapAll();
  storeWrite.Restore();
  ASSERT_FALSE(written);
  io.SaveToFile(name, -1);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(ReadFileBytes(name), kOld);
  io.SaveToFile(name, -1);
  EXPECT_FALSE(io.Aborting());
  EXPECT_NE(ReadFileBytes(name), kOld);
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

// A tmpfs of a few pages mounted over a fresh folder for one test, so that
// the disk really fills up; not mounted where the process may not mount.
class TSmallDisk {
 public:
  explicit TSmallDisk(const std::string& Dir) : dir_(Dir) {
    mounted_ = ::mount("tmpfs", Dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
  }
  ~TSmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The disk fills up while the new file is written: with the data still in
// the write buffer (found when the file is committed) and after the buffer
// has gone to the disk (found by the writer's next write). Where no file
// system can be mounted, a file size limit in a child process refuses the
// bytes the same way.
TEST_F(SaveCommit, FullDiskLeavesTheOldFileAndNoTemporaryFile) {
  TTempDir scratch;
  const std::string dir = scratch.Path("disk");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  TSmallDisk disk(dir);
  const std::string name = dir + "/out.bmp";
  for (const int32_t side : {200, 600}) {
    SCOPED_TRACE(side);
    WriteFileBytes(name, kOld);
    // True when the save reported the disk's error and set the flag.
    auto save = [&] {
      TPictrelIO io(nullptr);
      if (!io.KQBitmap()->Allocate(side, side, kq24RGB)) return false;
      try {
        io.SaveToFile(name, -1);
      } catch (const EFCreateError&) {
        return io.Aborting();
      }
      return false;
    };
    if (disk.Mounted()) {
      EXPECT_TRUE(save());
    } else {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(save() ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save was not reported";
    }
    EXPECT_EQ(ReadFileBytes(name), kOld);
    EXPECT_EQ(kqtest::FolderEntries(dir), std::vector<std::string>{"out.bmp"});
  }
}

// Runs Body in a child process as the unprivileged user "nobody" (when the
// test runs as the administrator; as the test's own user otherwise) and
// expects it to return true.
template <typename F>
void AsNobody(F Body) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    ::_exit(Body() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

bool CommitBytes(const std::string& Name, const std::string& Bytes) {
  TMemoryStream data;
  data.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  bool aborting = false;
  KQCommitSavedFile(data, Name, aborting);
  return !aborting;
}

std::vector<uint8_t> BytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A writable file in a folder that takes no new file is written over in
// place once the data is complete, as a plain write would; a new name there
// is refused. On a full disk the space is reserved before an old byte is
// touched, so the old file stays whole.
TEST_F(SaveCommit, WritableFileInAReadOnlyFolderIsWrittenInPlace) {
  TTempDir scratch;
  ASSERT_EQ(::chmod(scratch.Dir().c_str(), 0755), 0);
  const std::string dir = scratch.Path("locked"), name = dir + "/out.bin";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  TSmallDisk disk(dir);
  WriteFileBytes(name, kOld);
  // The administrator ignores folder permissions: the file goes to the
  // unprivileged user the commits then run as.
  if (::geteuid() == 0) ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(name.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  struct stat before;
  ASSERT_EQ(::stat(name.c_str(), &before), 0);
  AsNobody([&] { return CommitBytes(name, "new"); });
  EXPECT_EQ(ReadFileBytes(name), BytesOf("new"));
  AsNobody([&] { return !CommitBytes(dir + "/fresh.bin", "new"); });
  if (disk.Mounted()) {
    AsNobody([&] { return !CommitBytes(name, std::string(256 * 1024, 'x')); });
    EXPECT_EQ(ReadFileBytes(name), BytesOf("new"));
  }
  struct stat after;
  ASSERT_EQ(::stat(name.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(kqtest::FolderEntries(dir), std::vector<std::string>{"out.bin"});
  ::chmod(dir.c_str(), 0755);
}

// What the old file was stays: its owner and group, its other hard links,
// and the link a save went through (a dangling link gets its file made).
TEST_F(SaveCommit, SavedFileKeepsOwnerLinksAndName) {
  TTempDir dir;
  ASSERT_EQ(::chmod(dir.Dir().c_str(), 0777), 0);
  const std::string file = dir.Path("file.bin"), other = dir.Path("other.bin"), link = dir.Path("link.bin"),
                    dangling = dir.Path("dangling.bin"), missing = dir.Path("made.bin");
  WriteFileBytes(file, kOld);
  ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
  std::filesystem::create_symlink("file.bin", link);
  std::filesystem::create_symlink("made.bin", dangling);

  ASSERT_TRUE(CommitBytes(link, "one"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(other), BytesOf("one")) << "the hard link was split";
  ASSERT_TRUE(CommitBytes(dangling, "two"));
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(ReadFileBytes(missing), BytesOf("two"));

  if (::geteuid() == 0) {
    // The administrator's save keeps the owner; "nobody" may write the file
    // through its group but not give a new one away: written over in place.
    ASSERT_EQ(::unlink(other.c_str()), 0);
    ASSERT_EQ(::chown(file.c_str(), 65534, 0), 0);
    ASSERT_TRUE(CommitBytes(file, "three"));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 0u);
    ASSERT_EQ(::chown(file.c_str(), 0, 65534), 0);
    AsNobody([&] { return CommitBytes(file, "four"); });
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(ReadFileBytes(file), BytesOf("four"));
  }
  std::vector<std::string> expected = {"dangling.bin", "file.bin", "link.bin", "made.bin"};
  if (::geteuid() != 0) expected.push_back("other.bin");
  EXPECT_EQ(Sorted(kqtest::FolderEntries(dir.Dir())), expected);
}

// Devices get the bytes as they are, once the writer succeeded; a pipe (a
// stream that cannot seek) is refused at once, also with nobody reading it,
// instead of waiting, and stays a pipe.
TEST_F(SaveCommit, DevicesGetTheBytesDirectlyAndPipesAreRefused) {
  TTempDir dir;
  const std::string fifo = dir.Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(CommitBytes(fifo, "piped bytes"));
  {
    TMemoryStream data;
    data.WriteBuffer("piped", 5);
    bool aborting = false;
    std::exception_ptr error;
    KQCommitSavedFile(data, fifo, aborting, &error);
    EXPECT_TRUE(aborting);
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot create file \"" + fifo + "\". cannot replace a pipe");
    }
  }
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(CommitBytes("/dev/null", "gone"));
  EXPECT_EQ(kqtest::FolderEntries(dir.Dir()), std::vector<std::string>{"pipe"});
}

// A save to a name of the program's standard output (/dev/stdout and its
// other names) writes through that descriptor: into a log that output is
// appended to (">> log") after what the log held, into a file it was sent
// to (">") after what the program wrote there; the log is the same file
// afterwards, never replaced. Each case runs in a child whose standard
// output is the log.
TEST_F(SaveCommit, StandardOutputIsWrittenThroughItsDescriptor) {
  struct TCase {
    const char* name;
    bool append;
  } cases[] = {{"/dev/stdout", true},
               {"/dev/stdout", false},
               {"/dev/fd/1", true},
               {"/proc/self/fd/1", false}};
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.append ? " >>" : " >"));
    const std::string log = dir.Path("run.log");
    WriteFileBytes(log, BytesOf("earlier run\n"));
    struct stat before;
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | (c.append ? O_APPEND : O_TRUNC));
      if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(2);
      if (!c.append && ::write(1, "head\n", 5) != 5) ::_exit(3);
      TMemoryStream data;
      data.WriteBuffer("IMAGE", 5);
      bool aborting = false;
      KQCommitSavedFile(data, c.name, aborting);
      ::_exit(aborting ? 1 : 0);
    }
    const int status = kqtest::WaitChild(child, 60);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(log), BytesOf(c.append ? "earlier run\nIMAGE" : "head\nIMAGE"));
    struct stat after;
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(kqtest::FolderEntries(dir.Dir()), std::vector<std::string>{"run.log"});
  }
}

// A file save writes through a buffered temporary file where a stream save
// writes to memory: every writer's way of writing (rows, seeks back to patch
// headers and offsets, blocks larger than the buffer) must give the same bytes.
TEST_F(SaveCommit, FileSavesHoldTheBytesOfStreamSaves) {
  const TIOFileType types[] = {ioJPEG, ioJP2, ioJ2K, ioPCX, ioDCX, ioGIF, ioTIFF, ioPNG, ioBMP,
                               ioTGA,  ioPXM, ioICO, ioWBMP, ioPS, ioPDF, ioPSD, ioHDP, ioDICOM};
  TTempDir dir;
  TPictrelIO io(nullptr);
  TKQBitmap& b = *io.KQBitmap();
  ASSERT_TRUE(b.Allocate(300, 300, kq24RGB));  // raw, more than the write buffer holds
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < 3 * b.Width(); ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 3 + (x * y) % 11);
  }
  io.Params().SetTIFF_Compression(ioTIFF_UNCOMPRESSED);
  for (const TIOFileType type : types) {
    SCOPED_TRACE(type);
    TPictrelIO one(nullptr);
    one.Params().Assign(io.Params());
    TMemoryStream stream;
    bool streamFailed = false, fileFailed = false;
    const std::string name = dir.Path("out." + std::to_string(type));
    // Some formats write the time of saving: held still, both saves write the same.
    kqtest::TDrivenClock clock;
    one.KQBitmap()->Assign(&b);
    one.SaveToStream(stream, type);
    streamFailed = one.Aborting();
    one.KQBitmap()->Assign(&b);
    one.SaveToFile(name, type);
    fileFailed = one.Aborting();
    ASSERT_EQ(fileFailed, streamFailed);
    if (streamFailed) continue;
    const std::vector<uint8_t> file = ReadFileBytes(name);
    ASSERT_EQ(file.size(), static_cast<size_t>(stream.Size()));
    EXPECT_TRUE(std::equal(file.begin(), file.end(), stream.Memory()));
  }
}

}  // namespace
