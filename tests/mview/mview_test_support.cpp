/*
 * Registers the viewer tests' application environment through a namespace-scope variable's
 * initializer.
 */
#include "support/application.h"

namespace {
[[maybe_unused]] testing::Environment* const g_environment =
    kqtest::AddApplicationEnvironment("test_mview", true);
}  // namespace
