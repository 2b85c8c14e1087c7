#pragma once

#include <functional>
#include <string>

// The test program's one application, created before the first test and freed after the last.

// A locale with a decimal comma that LC_ALL named while the application was created; empty when
// none is installed.
const std::string& ForcedLocale();

// Runs the application's event loop until done() holds; false when 10 s pass first.
bool WaitUntil(const std::function<bool()>& done);
