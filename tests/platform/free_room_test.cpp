#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/system.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

// The free room of a folder's file system as the system's own statvfs
// reports it to python3, and memory that is there at all.
TEST(FreeRoom, DiskAndMemory) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  kqtest::TScratchDir dir("kqroom");
  const int64_t ours = KQFreeDiskBytes(dir.Dir());
  const std::string peer = kqtest::CaptureText("/usr/bin/python3 -c \"import os; s = os.statvfs('" +
                                               dir.Dir() + "'); print(s.f_bavail * s.f_frsize)\"");
  const double theirs = std::strtod(peer.c_str(), nullptr);
  ASSERT_GT(theirs, 0);
  // Other programs write meanwhile: within a few megabytes.
  EXPECT_NEAR(double(ours), theirs, 64.0 * 1024 * 1024);
  EXPECT_EQ(KQFreeDiskBytes(dir / "no/such/folder"), -1);
  EXPECT_GT(KQAvailableMemoryBytes(), 0);
}

}  // namespace
