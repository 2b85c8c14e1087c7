#include "core/resource_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace {

struct TRoomCase {
  int64_t memory, disk;  // -1: the system does not say
  int64_t bytes;
  bool room;
};

// One operation may take three quarters of the memory available and of the
// temporary folder's free room; the quarter of each left is the rest of the
// program's.
TEST(ResourceLimits, RoomLeavesAQuarterOfMemoryAndDisk) {
  const TRoomCase cases[] = {
      {4000, 0, 3000, true},           {4000, 0, 3001, false},
      {4000, 8000, 9000, true},        {4000, 8000, 9001, false},
      {-1, 0, int64_t(1) << 40, true}, {4000, -1, int64_t(1) << 40, true},
      {4000, 8000, -1, false},         {0, 0, 0, true},
  };
  for (const TRoomCase& c : cases) {
    KQSetAvailableMemoryHook([m = c.memory] { return m; });
    KQSetFreeDiskHook([d = c.disk](const std::string&) { return d; });
    EXPECT_EQ(KQRoomFor(c.bytes), c.room) << c.memory << " " << c.disk << " " << c.bytes;
  }
  KQSetAvailableMemoryHook(nullptr);
  KQSetFreeDiskHook(nullptr);
}

TEST(ResourceLimits, TheStepBudgetAndItsHook) {
  EXPECT_TRUE(KQStepsAllowed(kKQMaxOperationSteps));
  EXPECT_FALSE(KQStepsAllowed(kKQMaxOperationSteps + 1));
  EXPECT_FALSE(KQStepsAllowed(-1));
  EXPECT_EQ(KQSteps(int64_t(1) << 40, int64_t(1) << 30), -1);
  KQSetStepBudgetHook([](int64_t Steps) { return Steps <= 10; });
  EXPECT_TRUE(KQStepsAllowed(10));
  EXPECT_FALSE(KQStepsAllowed(11));
  KQSetStepBudgetHook(nullptr);
  EXPECT_TRUE(KQStepsAllowed(11));
}

}  // namespace
