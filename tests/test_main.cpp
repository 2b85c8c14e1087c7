#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "platform/thread.h"

int main(int argc, char** argv) {
  // Widgets and the event loop run without a display in tests.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Tests never reach the system's print server: a program lists no queue
  // until it starts a private server of its own (support/print_server.h).
  setenv("CUPS_SERVER", "/nonexistent/kq-tests-have-no-print-server", 1);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Nothing a test started may still run while static objects are destroyed.
  KQJoinBackgroundThreads();
  return result;
}
