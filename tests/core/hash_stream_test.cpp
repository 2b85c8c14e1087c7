/*
 * Checks TKQHashStream in its two modes: unbuffered, where bytes only feed the digest, and
 * buffered, where they are also kept and can be read, sought and saved like any stream. Digests
 * are compared with fixed values for short inputs and with the command line tools for a
 * 200,000-byte file. In both modes GetHash ends the hashing, so writes have to come before it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/defs.h"
#include "core/hash_stream.h"
#include "platform/stream.h"

namespace {

// Passes only if f throws an EKQException with exactly this text; an exception of another type is
// not caught here and fails the test by itself.
void ExpectKQError(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const EKQException& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Returns what the shell command prints to standard output, or an empty string if it cannot be
// started. The exit status is not looked at.
std::string Command(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

TEST(HashStream, KnownDigestsInOneOrManyWrites) {
  struct Case {
    uint32_t alg;
    const char* empty;
    const char* abc;
  } cases[] = {
      {0x8003, "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
      {0x8004, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {0x800C, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    for (bool buffered : {false, true}) {
      TKQHashStream empty(c.alg, buffered);
      EXPECT_EQ(empty.GetHash(), c.empty);
      TKQHashStream once(c.alg, buffered), split(c.alg, buffered);
      once.WriteBuffer("abc", 3);
      split.WriteBuffer("a", 1);
      split.WriteBuffer("b", 1);
      split.WriteBuffer("c", 1);
      EXPECT_EQ(once.GetHash(), c.abc) << c.alg << buffered;
      EXPECT_EQ(split.GetHash(), c.abc) << c.alg << buffered;
    }
  }
}

TEST(HashStream, UnbufferedRefusals) {
  TKQHashStream h(0x8003);
  char b[4];
  TMemoryStream m;
  const std::string tail = " error. Hash stream not Buffered, please create Buffered stream.";
  ExpectKQError([&] { h.Read(b, 1); }, "Read" + tail);
  ExpectKQError([&] { h.Seek(0, soBeginning); }, "Seek" + tail);
  // Position and Size report a Seek error, since both are answered by seeking.
  ExpectKQError([&] { h.Position(); }, "Seek" + tail);
  ExpectKQError([&] { h.Size(); }, "Seek" + tail);
  ExpectKQError([&] { h.SaveToStream(m); }, "SaveToStream" + tail);
  ExpectKQError([&] { h.LoadFromStream(m); }, "LoadFromStream" + tail);
  ExpectKQError([] { TKQHashStream bad(0x8001); }, "Unable to create Crypto Hash");
}

TEST(HashStream, DigestIsFinal) {
  TKQHashStream h(0x8003);
  h.WriteBuffer("abc", 3);
  const std::string first = h.GetHash();
  EXPECT_EQ(h.GetHash(), first);
  ExpectKQError([&] { h.Write("x", 1); }, "Unable to add hash data");

  TKQHashStream buffered(0x8003, true);
  buffered.WriteBuffer("abc", 3);
  EXPECT_EQ(buffered.GetHash(), first);
  // Unlike the unbuffered stream, which repeats its digest, a buffered one feeds its bytes to the
  // hash again on a second call, and a finished hash takes no more.
  ExpectKQError([&] { buffered.GetHash(); }, "Unable to add hash data");
}

TEST(HashStream, BufferedIsAStreamAndMatchesCoreutils) {
  char name[] = "/tmp/kqhashXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> data(200000);
  // The i / 251 term keeps the data from repeating every 256 bytes: byte 256 is 1 where byte 0 is
  // 0.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);

  struct Case {
    uint32_t alg;
    const char* tool;
  } cases[] = {{0x8003, "md5sum"}, {0x800C, "sha256sum"}, {0x800E, "sha512sum"}};
  for (const Case& c : cases) {
    const std::string peer = Command(std::string(c.tool) + " " + name).substr(0, 128);
    TKQHashStream h(c.alg, true);
    h.LoadFromFile(name);
    EXPECT_EQ(h.Size(), static_cast<int64_t>(data.size()));
    // Leaves the position in the middle of the data; the digest must still cover all of it.
    h.SetPosition(10);
    uint8_t b;
    h.ReadBuffer(&b, 1);
    EXPECT_EQ(b, data[10]);
    const std::string ours = h.GetHash();
    // An empty digest would match any peer below, because the comparison is cut to its length.
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(peer.substr(0, ours.size()), ours) << c.tool;
  }

  // Saved content is the collected bytes.
  TKQHashStream h(0x8003, true);
  h.LoadFromFile(name);
  const std::string copy = std::string(name) + ".copy";
  h.SaveToFile(copy);
  EXPECT_EQ(Command(std::string("cmp -s ") + name + " " + copy + " && echo same"), "same\n");
  unlink(copy.c_str());
  unlink(name);
}
