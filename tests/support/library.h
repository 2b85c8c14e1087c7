#pragma once

// The library started for the duration of one test.

#include <gtest/gtest.h>

namespace kqtest {

class StartedLibrary : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace kqtest
