/*
 * Records beep types through a hook, checks that 0 and 0x30 arrive in order, and that after
 * Restore a third beep leaves the count at two.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/system.h"
#include "support/hook_scope.h"

TEST(Beep, HookHearsEachBeepAndEmptyHookRestoresTheSystem) {
  std::vector<uint32_t> heard;
  kqtest::THookScope beepHook(KQSetBeepHook, [&](uint32_t Type) { heard.push_back(Type); });
  MessageBeep(0);
  MessageBeep(0x30);
  EXPECT_EQ(heard, (std::vector<uint32_t>{0, 0x30}));
  beepHook.Restore();
  MessageBeep(0);  // the system's bell, or silence without a widgets application
  EXPECT_EQ(heard.size(), 2u);
}
