// Allocations failing one by one through an operation that keeps undo
// entries and through moves of a picture between memory and a file: run
// in a program of its own, whose heap is counted (see
// tests/support/programs/allocation_failures.cpp).

#include <gtest/gtest.h>

#include <string>

#include "support/peers.h"

namespace {

TEST(AllocationFailures, EachFailureRaisesAndKeepsThePicture) {
  const std::string out =
      kqtest::CaptureText(std::string(KQ_TEST_ALLOCATION_FAILURES) + " 2>&1; echo status=$?");
  EXPECT_EQ(out.rfind("ok ", 0), 0u) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
}

}  // namespace
