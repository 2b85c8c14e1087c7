// The vector tests' application, with the library started (its clipboard formats registered).

#include "support/application.h"

namespace {

[[maybe_unused]] testing::Environment* const g_environment =
    kqtest::AddApplicationEnvironment("test_vector", true);

}  // namespace
