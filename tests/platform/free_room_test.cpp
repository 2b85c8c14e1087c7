#include <gtest/gtest.h>

#include <algorithm>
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
  auto theirs = [&dir] {
    return std::strtod(kqtest::CaptureText("/usr/bin/python3 -c \"import os; s = os.statvfs('" +
                                           dir.Dir() + "'); print(s.f_bavail * s.f_frsize)\"")
                           .c_str(),
                       nullptr);
  };
  // Other programs write and delete meanwhile: ours, read between two readings of the peer,
  // lies between them, within a few megabytes.
  const double before = theirs();
  const int64_t ours = KQFreeDiskBytes(dir.Dir());
  const double after = theirs();
  ASSERT_GT(before, 0);
  ASSERT_GT(after, 0);
  const double slack = 64.0 * 1024 * 1024;
  EXPECT_GE(double(ours), std::min(before, after) - slack) << before << " .. " << after;
  EXPECT_LE(double(ours), std::max(before, after) + slack) << before << " .. " << after;
  EXPECT_EQ(KQFreeDiskBytes(dir / "no/such/folder"), -1);
  EXPECT_GT(KQAvailableMemoryBytes(), 0);
}

}  // namespace
