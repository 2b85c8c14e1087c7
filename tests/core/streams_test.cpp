/*
 * Checks file streams, temporary files and the choice of their folder, streams over memory or over
 * nothing, and the length-prefixed layout of strings. The file tests mostly run in a private
 * folder that the StreamFiles fixture makes and removes. File streams report failure by exceptions
 * whose text carries the full path, while the string readers return false and clear or shorten
 * their result. Settings and TMPDIR belong to the whole process, so the tests that change them
 * save the old values and put them back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "core/settings.h"
#include "core/streams.h"
#include "platform/replace_file.h"
#include "platform/system.h"
#include "support/peers.h"

namespace fs = std::filesystem;

namespace {

// A private folder per test, removed afterwards.
class StreamFiles : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kqstreamsXXXXXX";
    // mkdtemp writes the drawn name over the X characters, so the template must be a writable
    // array and dir is copied from it only afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // remove_all deletes a symbolic link itself and does not follow it.
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void WriteFile(const std::string& path, const std::string& content) const {
    // The unnamed stream is closed at the end of the statement, so the content is in the file when
    // the method returns.
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // The stream buffer iterator takes raw bytes without skipping white space; the empty braces
    // make the end iterator.
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  std::string dir;
};

std::string StreamBytes(TMemoryStream& m) {
  // Takes the whole buffer from its start, wherever the stream's position is.
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

}  // namespace

// ------------------------------------------------------------------ file streams

TEST_F(StreamFiles, CreateWritesAndReopensForReading) {
  const std::string name = Path("a.bin");
  // Longer than the five bytes written next, so a missing truncation would show in the size.
  WriteFile(name, "old contents that must go");
  {
    // The stream lives only in this block: the file is closed before it is opened again with
    // writing denied to others.
    TKQWideFileStream f(name, fmCreate);
    EXPECT_EQ(f.FileName(), name);
    EXPECT_EQ(f.Size(), 0);  // an existing file is truncated
    f.WriteBuffer("hello", 5);
  }
  TKQWideFileStream r(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(r.Size(), 5);
  char buf[8] = {};
  // Asking for 8 bytes at a 5-byte file gives a short count, not an error. The zeros left in buf
  // end the string for the next check.
  EXPECT_EQ(r.Read(buf, 8), 5);
  EXPECT_STREQ(buf, "hello");
  // A stream opened for reading takes no bytes.
  EXPECT_EQ(r.Write("x", 1), 0);
  // Write reports a shortfall through its count; WriteBuffer turns the same shortfall into an
  // exception.
  EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError);
}

// A file opened for reading is read through the stream's own buffer and
// position: pieces within, across and past its buffer, large pieces, seeks
// back and past the end all give the file's bytes; bytes appended after the
// open are still read.
TEST_F(StreamFiles, ReadingSeesTheFileAtEveryPosition) {
  const std::string name = Path("r.bin");
  std::string content(200000, '\0');
  // The i / 251 term breaks the 256-byte period of the first term. Byte 0 is 0 and byte 65536 is
  // 5, so data taken from the wrong block is noticed.
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  WriteFile(name, content);
  TKQWideFileStream f(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(f.Size(), 200000);
  // The rows run in order on one stream, and the soCurrent ones start where the row before ended:
  // reading 20 bytes at 65530 ends at 65550, so -10 leads to 65540. Reordering rows changes the
  // expected positions.
  const struct {
    int64_t offset;
    TSeekOrigin origin;
    int64_t at, count, got;
  } cases[] = {
      {0, soBeginning, 0, 16, 16},
      {0, soCurrent, 16, 100, 100},
      {8, soBeginning, 8, 4, 4},
      {65530, soBeginning, 65530, 20, 20},
      {-10, soCurrent, 65540, 70000, 70000},
      {5, soBeginning, 5, 150000, 150000},
      {-3, soEnd, 199997, 10, 3},
      {0, soCurrent, 200000, 10, 0},
      {250000, soBeginning, 250000, 10, 0},
      {131072, soBeginning, 131072, 65536, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    ASSERT_EQ(f.Seek(c.offset, c.origin), c.at);
    std::string got(static_cast<size_t>(c.count), '\0');
    ASSERT_EQ(f.Read(got.data(), c.count), c.got);
    if (c.got > 0)
      EXPECT_EQ(got.substr(0, static_cast<size_t>(c.got)),
                content.substr(static_cast<size_t>(c.at), static_cast<size_t>(c.got)));
    EXPECT_EQ(f.Position(), c.at + c.got);
  }
  // A target before the start is refused with -1 here, whereas TKQMemStream below accepts negative
  // positions.
  EXPECT_EQ(f.Seek(-1, soBeginning), -1);
  // The append goes through a second, separate stream while f stays open, so f has to notice
  // growth it did not cause.
  std::ofstream(name, std::ios::binary | std::ios::app) << "more";
  char tail[8] = {};
  f.SetPosition(199998);
  // Two old bytes and the four new ones: 6 of the 8 asked for. The read crosses the end the file
  // had when it was opened.
  EXPECT_EQ(f.Read(tail, 8), 6);
  EXPECT_EQ(std::string(tail, 6), content.substr(199998) + "more");
  EXPECT_EQ(f.Size(), 200004);
}

TEST_F(StreamFiles, ReadWriteModeEditsInPlace) {
  const std::string name = Path("b.bin");
  WriteFile(name, "abcdef");
  {
    TKQWideFileStream f(name, fmOpenReadWrite);
    // The bytes become abXYef, the seek from the end lands on 5, and the cut to 4 drops the last
    // two, leaving abXY.
    f.SetPosition(2);
    f.WriteBuffer("XY", 2);
    EXPECT_EQ(f.Seek(-1, soEnd), 5);
    f.SetSize(4);
    EXPECT_EQ(f.Size(), 4);
  }
  EXPECT_EQ(ReadFile(name), "abXY");
}

TEST_F(StreamFiles, OpenFailuresRaiseWithFullPathAndLeaveFilesAlone) {
  const std::string existing = Path("keep.bin");
  WriteFile(existing, "keep");
  // The relative names in the cases are resolved against the current folder, so it must be the one
  // the expected messages are built from.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  struct Case {
    std::string name;
    uint16_t mode;
    std::string message;
  };
  const Case cases[] = {
      // A relative name is expanded to its full path in the message.
      {"missing.bin", fmOpenRead,
       "Cannot open file \"" + Path("missing.bin") + "\". No such file or directory"},
      {"./sub/../missing.bin", fmOpenRead | fmShareDenyWrite,
       "Cannot open file \"" + Path("missing.bin") + "\". No such file or directory"},
      // Invalid access or sharing bits fail before the file is touched.
      {"keep.bin", 3, "Cannot open file \"" + existing + "\". Invalid argument"},
      {"keep.bin", 0x50, "Cannot open file \"" + existing + "\". Invalid argument"},
      {"keep.bin", 0x52, "Cannot open file \"" + existing + "\". Invalid argument"},
      // Folders are not files.
      {dir, fmOpenRead, "Cannot open file \"" + dir + "\". Is a directory"},
  };
  for (const Case& c : cases) {
    try {
      TKQWideFileStream f(c.name, c.mode);
      ADD_FAILURE() << c.name << " opened";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
  // None of the refused opens may have truncated or changed the file they named.
  EXPECT_EQ(ReadFile(existing), "keep");
  // Leaves the folder before TearDown deletes it, so the process does not stay in a folder that is
  // gone.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(StreamFiles, CreateFailureRaisesCreateError) {
  const std::string name = Path("no/such/folder.bin");
  try {
    TKQWideFileStream f(name, fmCreate);
    ADD_FAILURE() << "created";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + name + "\". No such file or directory");
  }
  // Creating over an existing folder must fail too; here any EStreamError will do, and no text is
  // fixed.
  EXPECT_THROW(TKQWideFileStream(dir, fmCreate), EStreamError);
}

// A named pipe is not a file: opening it neither blocks (no writer is there)
// nor succeeds, for reading or for creating.
TEST_F(StreamFiles, NamedPipesAreRefusedWithoutBlocking) {
  const std::string fifo = Path("pipe.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(TKQWideFileStream(fifo, fmOpenRead | fmShareDenyWrite), EFOpenError);
  // Linux lets a pipe be opened for reading and writing with no peer, so a successful system open
  // alone does not show that the name is a file.
  EXPECT_THROW(TKQWideFileStream(fifo, fmOpenReadWrite), EFOpenError);
  try {
    TKQWideFileStream f(fifo, fmCreate);
    ADD_FAILURE() << "created";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + fifo + "\". cannot replace a pipe");
  }
  // Writers below the streams (a scanner's file transfer) save the same way.
  const uint8_t bytes[3] = {1, 2, 3};
  try {
    KQSaveFileBytes(fifo, bytes, 3);
    ADD_FAILURE() << "written";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + fifo + "\". cannot replace a pipe");
  }
  const std::string plain = Path("plain.bmp");
  // The old content is longer than the three new bytes, so the comparison below also proves that
  // nothing of it remains.
  WriteFile(plain, "older and longer");
  KQSaveFileBytes(plain, bytes, 3);
  EXPECT_EQ(ReadFile(plain), std::string("\x01\x02\x03", 3));
}

// A name of the program's standard output, created, is written through it:
// a log it appends to keeps its bytes, after what the program printed.
TEST_F(StreamFiles, CreatingStandardOutputKeepsTheLogItAppendsTo) {
  for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "/proc/thread-self/fd/1"}) {
    SCOPED_TRACE(name);
    const std::string log = Path("run.log");
    WriteFile(log, "earlier\n");
    // Output still buffered at the fork would exist in both processes, and the child's copy could
    // end up in the log.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      // The exit codes tell the stages apart: 2 for a failed setup, 3 for an exception from the
      // stream, 0 for success. _exit keeps the child from running the test program's own exit
      // handlers.
      if (fd < 0 || ::dup2(fd, 1) != 1) ::_exit(2);
      // This text has no line end and stays in the stdio buffer, which _exit does not flush. It
      // reaches the log ahead of the stream's bytes only if creating or writing the stream flushes
      // it.
      std::fputs("printed;", stdout);
      try {
        TKQWideFileStream f(name, fmCreate);
        f.WriteBuffer("file", 4);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(log), "earlier\nprinted;file");
  }
}

TEST(FileStreamFullDisk, ShortWritesAreReported) {
  // On Linux, /dev/full can be opened but refuses data as a full disk would, so the error path
  // needs no real full disk.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TKQWideFileStream f("/dev/full", fmOpenWrite);
  const char data[100] = {};
  EXPECT_LT(f.Write(data, sizeof data), static_cast<int64_t>(sizeof data));
  EXPECT_THROW(f.WriteBuffer(data, sizeof data), EWriteError);
  // The string writers return no count to check, so a shortfall must reach the caller as an
  // exception.
  EXPECT_THROW(KQWriteAnsiString(f, "text"), EWriteError);
  EXPECT_THROW(KQWriteStringList(f, {"a", "b"}), EWriteError);
}

// ------------------------------------------------------------------ temporary files

TEST_F(StreamFiles, UniqueTempNamesHaveTheLayoutAndAreReserved) {
  const std::regex layout(R"(kqtemp-[0-9A-F]{8}\.tmp)");
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string name = KQUniqueTempFileName("kqtemp", dir + "/");
    ASSERT_EQ(name.substr(0, dir.size() + 1), dir + "/");
    EXPECT_TRUE(std::regex_match(name.substr(dir.size() + 1), layout)) << name;
    // The name is taken the moment it is drawn: the file exists, private.
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // insert reports false for a name already in the set. The files stay in the folder during the
    // loop, so a repeated name would mean that an existing file was handed out again.
    EXPECT_TRUE(names.insert(name).second) << "drawn twice: " << name;
  }
  // The folder is used as given: without a separator the prefix is glued on.
  const std::string glued = KQUniqueTempFileName("kqtemp", dir + "/sub");
  // The 11 characters compared after dir are those of /subkqtemp- and show that no separator was
  // added.
  EXPECT_EQ(glued.substr(0, dir.size() + 11), dir + "/subkqtemp-");
  EXPECT_TRUE(fs::exists(glued));
  // With no folder to reserve the file in, the call raises instead of returning a name that nobody
  // holds.
  EXPECT_THROW(KQUniqueTempFileName("kqtemp", dir + "/missing/"), EInOutError);
}

TEST_F(StreamFiles, TemporaryStreamTakesOverAReservedNameAndLeavesNothing) {
  const std::string name = KQUniqueTempFileName("scratch", dir + "/");
  {
    TKQTemporaryFileStream t(name);
    // Gone from the folder at once: only the stream holds the file.
    EXPECT_FALSE(fs::exists(name));
    t.SetSize(1000);
    EXPECT_EQ(t.Size(), 1000);
    t.SetPosition(500);
    t.WriteBuffer("data", 4);
    // Writing four bytes moved the position to 504, so it must go back before the same bytes can
    // be read.
    t.SetPosition(500);
    char buf[4];
    t.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "data");
  }
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(StreamFiles, TemporaryStreamCreateUniqueIsOneStep) {
  std::string name;
  {
    // The third argument receives the drawn name, although the file has already left the folder
    // when the call returns.
    auto t = TKQTemporaryFileStream::CreateUnique("kqbmp", dir + "/", &name);
    EXPECT_EQ(name.substr(0, dir.size() + 7), dir + "/kqbmp-");
    EXPECT_FALSE(fs::exists(name));
    t->WriteBuffer("abc", 3);
    EXPECT_EQ(t->Size(), 3);
  }
  EXPECT_TRUE(fs::is_empty(dir));
  // The name is optional, as this call without it shows; a missing folder raises here as it does
  // when a name is reserved.
  EXPECT_THROW(TKQTemporaryFileStream::CreateUnique("kqbmp", dir + "/missing/"), EInOutError);
}

TEST_F(StreamFiles, TemporaryStreamNeverReusesAFileThatIsNotAReservation) {
  const std::string data = Path("precious.dat");
  WriteFile(data, "user data");
  const std::string link = Path("link.tmp");
  ASSERT_EQ(::symlink(data.c_str(), link.c_str()), 0);
  const std::string emptyLink = Path("empty-link.tmp");
  const std::string emptyTarget = Path("empty-target");
  // Empty and with mode 0600, the target looks just like a reserved file. Only the link in front
  // of it gives it away, so a check of size and mode through the link would be fooled.
  WriteFile(emptyTarget, "");
  ::chmod(emptyTarget.c_str(), 0600);
  ASSERT_EQ(::symlink(emptyTarget.c_str(), emptyLink.c_str()), 0);
  // Four ways not to be a reservation: a file with content, a link to it, a link to an empty
  // private file, and a name in a folder that does not exist.
  for (const std::string& name : {data, link, emptyLink, Path("missing/x.tmp")}) {
    try {
      TKQTemporaryFileStream t(name);
      ADD_FAILURE() << name << " was taken";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to create " + name);
    }
  }
  // Being refused must also leave things as they were: the content, the link and the link's target
  // are still there.
  EXPECT_EQ(ReadFile(data), "user data");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(emptyTarget));
}

// /tmp, or /var/tmp where /tmp is held in memory and /var/tmp is not.
std::string DefaultFolder() {
  // Creating a file in a folder needs both write and search permission, so both are asked for.
  const bool varOnDisk = ::access("/var/tmp", W_OK | X_OK) == 0 && !KQFolderIsInMemory("/var/tmp");
  return KQFolderIsInMemory("/tmp") && varOnDisk ? "/var/tmp/" : "/tmp/";
}

TEST(TempFolder, SettingsThenEnvironmentThenTmp) {
  const char* old = std::getenv("TMPDIR");
  // The text is copied because a later setenv may invalidate the pointer from getenv; old itself
  // is only tested for null afterwards.
  const std::string saved = old ? old : "";
  const std::string savedDef = GlobalSettings().DefTempPath();
  struct Case {
    std::string def;
    const char* tmpdir;
    std::string expected;
  };
  // The setting wins over TMPDIR, and an empty TMPDIR counts as an unset one. The result ends in
  // exactly one separator whether or not the input had one.
  const Case cases[] = {
      {"/data/scratch", "/env", "/data/scratch/"},
      {"/data/scratch/", nullptr, "/data/scratch/"},
      {"", "/env/tmp", "/env/tmp/"},
      {"", "/env/tmp/", "/env/tmp/"},
      {"", "", DefaultFolder()},
      {"", nullptr, DefaultFolder()},
  };
  for (const Case& c : cases) {
    GlobalSettings().SetDefTempPath(c.def);
    if (c.tmpdir)
      ::setenv("TMPDIR", c.tmpdir, 1);
    else
      ::unsetenv("TMPDIR");
    EXPECT_EQ(KQTempFolder(), c.expected) << c.def << " / " << (c.tmpdir ? c.tmpdir : "unset");
  }
  GlobalSettings().SetDefTempPath(savedDef);
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// Temporary files take memory on a file system held in memory: a folder on
// disk is preferred when one is writable.
TEST(TempFolder, ChoosesAFolderOnDisk) {
  // The build folder, where the tests run, is on a disk.
  const std::string here = fs::current_path().string();
  // The comparison needs one folder of each kind: the current one on a disk and /dev/shm in
  // memory.
  if (KQFolderIsInMemory(here) || !KQFolderIsInMemory("/dev/shm"))
    KQ_MISSING_PREREQUISITE("no folder on disk and in memory side by side here");

  // The folder on disk wins in either order, and memory is taken when the other candidate does not
  // exist. A lone missing folder comes back unchanged, and an empty list gives /tmp.
  const struct {
    std::vector<std::string> candidates;
    std::string chosen;
  } cases[] = {
      {{"/dev/shm", here}, here},
      {{here, "/dev/shm"}, here},
      {{"/no/such/folder", "/dev/shm"}, "/dev/shm"},
      {{"/no/such/folder"}, "/no/such/folder"},
      {{}, "/tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(KQChooseTempFolder(c.candidates), c.chosen);
}

TEST_F(StreamFiles, GetTempFileNameUsesTheTempFolder) {
  const std::string savedDef = GlobalSettings().DefTempPath();
  GlobalSettings().SetDefTempPath(dir);
  const std::string name = KQGetTempFileName();
  // Restored before the checks, so the old value is back whatever they find.
  GlobalSettings().SetDefTempPath(savedDef);
  EXPECT_TRUE(std::regex_match(name, std::regex(dir + R"(/kqtemp-[0-9A-F]{8}\.tmp)"))) << name;
  EXPECT_TRUE(fs::exists(name));
}

TEST_F(StreamFiles, FileExistsTellsFilesFromFolders) {
  WriteFile(Path("file"), "x");
  fs::create_directory(Path("folder"));
  // symlink does not ask whether its target exists, which is how the dangling link can be made.
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(Path("folder").c_str(), Path("folderlink").c_str()), 0);
  ASSERT_EQ(::symlink(Path("file").c_str(), Path("filelink").c_str()), 0);
  struct Case {
    std::string name;
    bool system, runtime;  // UseDefaultFileExists off / on
  };
  // The two modes differ only for the dangling link: with the option off the link's own name
  // counts, with it on the target must exist. A link to a folder is no file in either mode.
  const Case cases[] = {
      {"file", true, true},      {"folder", false, false},     {"missing", false, false},
      {"dangling", true, false}, {"folderlink", false, false}, {"filelink", true, true},
  };
  const bool saved = GlobalSettings().UseDefaultFileExists();
  for (const Case& c : cases) {
    GlobalSettings().SetUseDefaultFileExists(false);
    EXPECT_EQ(KQFileExists(Path(c.name)), c.system) << c.name;
    EXPECT_EQ(KQFileExistsW(Path(c.name)), c.system) << c.name;
    GlobalSettings().SetUseDefaultFileExists(true);
    EXPECT_EQ(KQFileExists(Path(c.name)), c.runtime) << c.name;
  }
  GlobalSettings().SetUseDefaultFileExists(saved);
}

// ------------------------------------------------------------------ memory and null streams

TEST(MemStream, ReadsCallerMemoryAndStoresNothing) {
  uint8_t mem[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  TKQMemStream m(mem, sizeof mem);
  uint8_t buf[16] = {};
  EXPECT_EQ(m.Read(buf, 4), 4);
  EXPECT_EQ(buf[3], 3);
  const uint8_t junk[10] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(m.Write(junk, 10), 0);
  EXPECT_THROW(m.WriteBuffer(junk, 10), EWriteError);
  EXPECT_EQ(mem[5], 5);
  // The memory is the caller's, so a resize has no effect and the size stays 10.
  m.SetSize(0);
  EXPECT_EQ(m.Size(), 10);
  EXPECT_EQ(m.Read(buf, 16), 6);    // the rest only
  EXPECT_EQ(m.Seek(5, soEnd), 15);  // seeking past the end is allowed
  EXPECT_EQ(m.Read(buf, 1), 0);
  // From 15, going back 20 gives -5. The position is accepted, but a read there returns nothing
  // instead of reaching in front of the memory.
  EXPECT_EQ(m.Seek(-20, soCurrent), -5);
  EXPECT_EQ(m.Read(buf, 1), 0);
  EXPECT_EQ(m.Seek(-3, soEnd), 7);
  EXPECT_EQ(m.Read(buf, 16), 3);
  EXPECT_EQ(buf[0], 7);
  // A null pointer makes the stream empty whatever length is claimed with it.
  TKQMemStream empty(nullptr, 100);
  EXPECT_EQ(empty.Size(), 0);
  EXPECT_EQ(empty.Read(buf, 1), 0);
}

TEST(NulStream, CountsPositionAndSize) {
  TNulStream n;
  char buf[16] = {};
  EXPECT_EQ(n.Write(buf, 10), 10);
  EXPECT_EQ(n.Seek(4, soBeginning), 4);
  // Overwriting inside the known extent moves the position from 4 to 6 and leaves the size at 10,
  // the farthest point reached.
  EXPECT_EQ(n.Write(buf, 2), 2);
  EXPECT_EQ(n.Position(), 6);
  EXPECT_EQ(n.Size(), 10);
  EXPECT_EQ(n.Seek(-3, soEnd), 7);
  EXPECT_EQ(n.Read(buf, 5), 5);  // reading counts like writing
  EXPECT_EQ(n.Size(), 12);
  // Seeking past the end raises the size at once, without a write.
  EXPECT_EQ(n.Seek(20, soBeginning), 20);
  EXPECT_EQ(n.Size(), 20);
  EXPECT_EQ(n.Seek(5, soCurrent), 25);
  EXPECT_EQ(n.Size(), 25);
  // A writer run over it learns its output size.
  TNulStream count;
  KQWriteStringList(count, {"abc", "", "de"});
  // Four bytes for the number of strings, then four for each length plus its text: 4 + 7 + 4 + 6 =
  // 21.
  EXPECT_EQ(count.Size(), 4 + (4 + 3) + 4 + (4 + 2));
}

// ------------------------------------------------------------------ string layout

TEST(StringLayout, ExactBytes) {
  struct Case {
    std::function<void(TStream&)> write;
    std::string bytes;
  };
  // Counts are four bytes, low byte first. For wide strings they count UTF-16 units, so the single
  // character U+1F600 is stored with count 2. The expected texts contain zero bytes and are given
  // explicit lengths, since a plain literal would end at the first zero.
  const Case cases[] = {
      {[](TStream& s) { KQWriteAnsiString(s, ""); }, std::string("\0\0\0\0", 4)},
      {[](TStream& s) { KQWriteAnsiString(s, "Ab"); }, std::string("\2\0\0\0Ab", 6)},
      {[](TStream& s) { KQWriteWideString(s, "A\xC3\xA9"); },  // "Aé"
       std::string("\2\0\0\0A\0\xE9\0", 8)},
      {[](TStream& s) { KQWriteWideString(s, "\xF0\x9F\x98\x80"); },  // U+1F600, a pair
       std::string("\2\0\0\0\x3D\xD8\x00\xDE", 8)},
      {[](TStream& s) {
         KQWriteStringList(s, {"x", ""});
       },
       std::string("\2\0\0\0\1\0\0\0x\0\0\0\0", 13)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TMemoryStream m;
    cases[i].write(m);
    EXPECT_EQ(StreamBytes(m), cases[i].bytes) << "case " << i;
  }
}

TEST(StringLayout, RoundTrips) {
  // The last text is longer than 65535 bytes, so a count cut to 16 bits would fail here.
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "caf\xC3\xA9 \xE2\x82\xAC",
                                          "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "\xF0\x9F\x98\x80!",
                                          std::string(70000, 'q')};
  TMemoryStream m;
  for (const std::string& t : texts) {
    KQWriteAnsiString(m, t);
    KQWriteWideString(m, t);
  }
  KQWriteStringList(m, texts);
  m.SetPosition(0);
  for (const std::string& t : texts) {
    std::string a, w;
    EXPECT_TRUE(KQReadAnsiString(m, a));
    EXPECT_TRUE(KQReadWideString(m, w));
    EXPECT_EQ(a, t);
    EXPECT_EQ(w, t);
  }
  // The old entry shows that reading replaces the list and does not append to it.
  std::vector<std::string> list = {"stale"};
  EXPECT_TRUE(KQReadStringList(m, list));
  EXPECT_EQ(list, texts);
  // Ending exactly at the size proves that the readers consumed just what the writers produced.
  EXPECT_EQ(m.Position(), m.Size());
}

TEST(StringLayout, EightBitTextsFromElsewhereAreConverted) {
  struct Case {
    std::string stored, expected;
  };
  // Bytes that form valid UTF-8 are kept; others are taken as Windows-1252. A final E9 would start
  // a three-byte UTF-8 sequence that never comes, so it is read as a single accented letter.
  const Case cases[] = {
      {"caf\xE9", "caf\xC3\xA9"},      // é in Windows-1252
      {"\x80 5", "\xE2\x82\xAC 5"},    // the euro sign
      {"\x81", "\xC2\x81"},            // unassigned: the C1 control
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // already UTF-8: unchanged
  };
  for (const Case& c : cases) {
    TMemoryStream m;
    KQWriteAnsiString(m, c.stored);
    m.SetPosition(0);
    std::string s;
    EXPECT_TRUE(KQReadAnsiString(m, s));
    EXPECT_EQ(s, c.expected);
    EXPECT_EQ(KQAnsiToUTF8(c.stored), c.expected);
  }
  // An unpaired surrogate cannot be UTF-8; it becomes the replacement character.
  EXPECT_EQ(KQUTF16ToUTF8(u"a\xD800"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(StringLayout, CorruptCountsFailWithoutReadingPastTheData) {
  struct Case {
    std::string bytes;
    const char* what;
  };
  // The literals are split after the hex escapes because a following a, b or c would be read as
  // one more hex digit.
  const Case cases[] = {
      {std::string("\xFF\xFF\xFF\x7F"
                   "abc",
                   7),
       "count far beyond the data"},
      {std::string("\x05\0\0\0"
                   "abcd",
                   8),
       "one byte short"},
      {std::string("\xFF\xFF\xFF\xFF"
                   "abc",
                   7),
       "negative count"},
      {std::string("\x02\0", 2), "truncated count"},
      {"", "empty stream"},
  };
  for (const Case& c : cases) {
    // The stream is exactly as long as the bytes given, so the count read from it has to be
    // checked against what is left.
    TKQMemStream m(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    std::string s = "stale";
    EXPECT_FALSE(KQReadAnsiString(m, s)) << c.what;
    EXPECT_EQ(s, "") << c.what;
    // The failed read may have moved the position, so the wide reader is given the same bytes from
    // the start, with a stale text to clear again.
    m.SetPosition(0);
    s = "stale";
    EXPECT_FALSE(KQReadWideString(m, s)) << c.what;
    EXPECT_EQ(s, "") << c.what;
  }
}

TEST(StringLayout, StringListsFromShortOrEmptyStreams) {
  struct Case {
    std::string bytes;
    bool ok;
    std::vector<std::string> list;
  };
  // An empty list and an empty stream both leave no strings, so only the result tells them apart.
  // A negative count also fails and clears the old entry.
  const Case cases[] = {
      {std::string("\0\0\0\0", 4), true, {}},
      // Claims a billion strings but holds two: the two are kept.
      {std::string("\0\xCA\x9A\x3B\1\0\0\0a\1\0\0\0b", 14), false, {"a", "b"}},
      {std::string("\xFE\xFF\xFF\xFF", 4), false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    TKQMemStream m(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    std::vector<std::string> list = {"stale"};
    EXPECT_EQ(KQReadStringList(m, list), c.ok);
    EXPECT_EQ(list, c.list);
  }
}
