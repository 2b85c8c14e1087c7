#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include "support/peers.h"

namespace {

// Run only as a child of the test below, with the peer hidden from PATH.
TEST(PeerProbe, DISABLED_NeedsImageMagick) {
  KQ_REQUIRE_PEERS("convert");
}

std::string OwnProgram() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A missing peer fails the test under CI, naming it, and skips it elsewhere.
TEST(PeerHelper, MissingPeerFailsUnderCIAndSkipsOtherwise) {
  struct Case {
    const char* ci;  // nullptr: CI unset
    bool fails;
  };
  const Case cases[] = {{"true", true}, {"1", true}, {nullptr, false}, {"false", false}};
  const std::string program = OwnProgram();
  ASSERT_FALSE(program.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ci ? c.ci : "unset");
    const std::string env = c.ci ? std::string("CI=") + c.ci : std::string("-u CI");
    const std::string command = "/usr/bin/env " + env + " PATH=/nonexistent '" + program +
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=PeerProbe.DISABLED_NeedsImageMagick 2>&1;"
                                " echo \"exit=$?\"";
    const std::string out = kqtest::CaptureText(command);
    EXPECT_NE(out.find("peer missing: convert"), std::string::npos) << out;
    if (c.fails) {
      EXPECT_NE(out.find("[  FAILED  ] PeerProbe.DISABLED_NeedsImageMagick"), std::string::npos)
          << out;
      EXPECT_EQ(out.find("exit=0"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("[  SKIPPED ] PeerProbe.DISABLED_NeedsImageMagick"), std::string::npos)
          << out;
      EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    }
  }
}

}  // namespace
