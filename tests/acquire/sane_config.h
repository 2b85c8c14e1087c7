#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/sane_binding.h"

// The scanner library reads its configuration once per process, so every
// test of this program that writes a dll.conf writes this one: the PNM-file
// backend and the test backend (whose devices then come first).
inline constexpr const char* kKQTestSaneBackends = "pnm\ntest\n";

namespace kqtest {

// Some tests bind the scanner library without naming a configuration (the
// source manager binds it on load), after another test's configuration
// folder is gone; whichever test binds first fixes the configuration for the
// rest of the process. So the process binds it at start, with this one.
struct TSaneProcessConfig {
  std::string Dir;
  TSaneProcessConfig() {
    std::error_code ec;
    Dir = (std::filesystem::temp_directory_path(ec) / ("kqsane-" + std::to_string(getpid())))
              .string();
    std::filesystem::create_directories(Dir, ec);
    std::ofstream(Dir + "/dll.conf") << kKQTestSaneBackends;
    setenv("SANE_CONFIG_DIR", Dir.c_str(), 1);
    KQSaneLoad();
  }
  ~TSaneProcessConfig() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};
inline TSaneProcessConfig gSaneProcessConfig;

}  // namespace kqtest
