// Text drawn under failing allocations needs the application.

#include "support/application.h"

namespace {

[[maybe_unused]] testing::Environment* const g_environment =
    kqtest::AddApplicationEnvironment("test_memory", false);

}  // namespace
