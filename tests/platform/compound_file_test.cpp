// Compound files: what libgsf makes in memory is put in place by the save
// gate, and a reader not ours (olefile) finds every stream with its bytes.

#include "platform/compound_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/bound_library.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

using TCompoundStreams = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

std::vector<uint8_t> PatternBytes(size_t Size, unsigned Seed) {
  std::vector<uint8_t> b(Size);
  uint32_t x = Seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 23);
  }
  return b;
}

// Stream sizes on each side of the format's small-stream cutoff (4,096
// bytes), of its small (64) and big (512) sectors, and past the size whose
// sector table no longer fits the 109 entries of the header (7,143,424
// bytes); an empty stream; a name beyond ASCII, which the format keeps in
// UTF-16.
TEST(CompoundFile, OlefileReadsEveryStreamAsWritten) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  kqtest::TScratchDir dir("kqcfb");
  TCompoundStreams streams = {{"ActiveMovieGraph", {'F', 'I', 'L', 'T', 'E', 'R', 'S', '\n'}},
                              {"empty", {}}};
  const size_t sizes[] = {1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 70001, 7300000};
  for (size_t i = 0; i < std::size(sizes); ++i)
    streams.push_back({"s" + std::to_string(sizes[i]), PatternBytes(sizes[i], unsigned(i))});
  streams.push_back({"Bild \xC3\xA9t\xC3\xA9", PatternBytes(300, 99)});
  const std::string file = dir / "graph.grf", out = dir / "streams";
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  KQWriteCompoundFile(file, streams);

  // olefile lists the root's streams; each is written to a file of its name.
  const std::string listed = kqtest::CaptureText(
      "/usr/bin/python3 -c \"import olefile, os, sys\n"
      "f = olefile.OleFileIO(sys.argv[1])\n"
      "for e in f.listdir():\n"
      "    n = '/'.join(e)\n"
      "    open(os.path.join(sys.argv[2], n), 'wb').write(f.openstream(e).read())\n"
      "    print(n)\n\" " +
      kqtest::ShellQuoted(file) + " " + kqtest::ShellQuoted(out));
  std::vector<std::string> names, expected;
  size_t start = 0;
  for (size_t end; (end = listed.find('\n', start)) != std::string::npos; start = end + 1)
    names.push_back(listed.substr(start, end - start));
  for (const auto& [name, bytes] : streams) expected.push_back(name);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(names, expected) << listed;
  for (const auto& [name, bytes] : streams) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(kqtest::ReadFileBytes(out + "/" + name) == bytes);
  }
  // Nothing but the file is left in its folder.
  std::vector<std::string> entries = kqtest::FolderEntries(dir.Dir());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"graph.grf", "streams"}));
}

// A file that cannot be written fails with the reason and leaves the name
// as it was; a file written over an earlier one replaces it whole.
TEST(CompoundFile, FailuresGiveTheirReason) {
  kqtest::TScratchDir dir("kqcfb");
  const std::string pipe = dir / "pipe", missing = dir / "no/such.grf", kept = dir / "kept.grf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const TCompoundStreams one = {{"one", {1, 2, 3}}};
  struct TRow {
    std::string Target, Reason;
  };
  const TRow rows[] = {
      {pipe, "Cannot create file \"" + pipe + "\". cannot replace a pipe"},
      {"/dev/full", "Cannot create file \"/dev/full\". " + std::string(std::strerror(ENOSPC))},
      {missing, "Cannot create file \"" + missing + "\". " + std::strerror(ENOENT)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Target);
    try {
      KQWriteCompoundFile(row.Target, one);
      ADD_FAILURE() << "written";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()), row.Reason);
    }
  }
  struct stat st;
  ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // Without libgsf: the service names it, and the earlier file stays.
  KQWriteCompoundFile(kept, one);
  const std::vector<uint8_t> before = kqtest::ReadFileBytes(kept);
  ASSERT_FALSE(before.empty());
  KQGsfLibrary().SetMissing(true);
  EXPECT_THROW(KQWriteCompoundFile(kept, {{"two", {4, 5}}}), EKQServiceUnavailable);
  KQGsfLibrary().SetMissing(false);
  EXPECT_EQ(kqtest::ReadFileBytes(kept), before);
  std::vector<std::string> entries = kqtest::FolderEntries(dir.Dir());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"kept.grf", "pipe"}));
}

}  // namespace
