#include "core/resource_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/defs.h"
#include "platform/system.h"
#include "support/hook_scope.h"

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
    const kqtest::THookScope memory(KQSetAvailableMemoryHook, [m = c.memory] { return m; });
    const kqtest::THookScope disk(KQSetFreeDiskHook,
                                  [d = c.disk](const std::string&) { return d; });
    EXPECT_EQ(KQRoomFor(c.bytes), c.room) << c.memory << " " << c.disk << " " << c.bytes;
  }
}

// The budget grows with the pixels read and written, from a floor that a
// small picture keeps; the hook is given the steps and that budget.
TEST(ResourceLimits, TheStepBudgetGrowsWithThePictureAndItsHookDecides) {
  const int64_t big = 100'000'000;
  EXPECT_EQ(KQStepBudget(0), kKQMinOperationSteps);
  EXPECT_EQ(KQStepBudget(1000), kKQMinOperationSteps);
  EXPECT_EQ(KQStepBudget(big), big * kKQStepsPerPixel);
  EXPECT_EQ(KQStepBudget(INT64_MAX), INT64_MAX);
  EXPECT_TRUE(KQStepsAllowed(kKQMinOperationSteps, 1));
  EXPECT_FALSE(KQStepsAllowed(kKQMinOperationSteps + 1, 1));
  EXPECT_TRUE(KQStepsAllowed(big * kKQStepsPerPixel, big));
  EXPECT_FALSE(KQStepsAllowed(big * kKQStepsPerPixel + 1, big));
  EXPECT_FALSE(KQStepsAllowed(-1, big));
  EXPECT_EQ(KQSteps(int64_t(1) << 40, int64_t(1) << 30), -1);
  int64_t seen = 0;
  kqtest::THookScope stepBudgetHook(KQSetStepBudgetHook, [&](int64_t Steps, int64_t Budget) {
    seen = Budget;
    return Steps <= 10;
  });
  EXPECT_TRUE(KQStepsAllowed(10, big));
  EXPECT_EQ(seen, big * kKQStepsPerPixel);
  EXPECT_FALSE(KQStepsAllowed(11, big));
  try {
    KQRequireSteps("Blur", 11, big);
    ADD_FAILURE() << "no refusal";
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(),
                 "Blur refused: its work would exceed 400 steps per pixel of the picture");
  }
  stepBudgetHook.Restore();
  EXPECT_TRUE(KQStepsAllowed(11, big));
  EXPECT_NO_THROW(KQRequireSteps("Blur", 11, big));
}

}  // namespace
