#pragma once

// The test program's one application object, made before the first test and
// freed after the last, and the event loop run until a condition holds.

#include <gtest/gtest.h>

#include <functional>

namespace kqtest {

// Registers the application (and with StartLibrary the started library) for
// the whole program; call it from a namespace-scope initialiser of the
// program's support file. An application some other suite made is kept.
testing::Environment* AddApplicationEnvironment(const char* ProgramName, bool StartLibrary,
                                                std::function<void()> AfterStart = nullptr);

// Runs the application's event loop until Done holds; false when TimeoutMs pass first.
bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 10000);

}  // namespace kqtest
