#include "platform/input.h"

#include <array>
#include <atomic>
#include <chrono>

#include "platform/keys.h"
#include "platform/time_now.h"

namespace {

struct LiveInput {
  TPoint cursor;
  std::array<bool, 256> down{};
};

LiveInput& Live() {
  static LiveInput live;
  return live;
}

std::atomic<bool> g_tick_frozen{false};
std::atomic<uint32_t> g_tick_value{0};
// The wall clock (ms since 1970) and the tick count when the tick count was frozen.
std::atomic<int64_t> g_frozen_wall_ms{0};
std::atomic<uint32_t> g_frozen_tick{0};

int64_t WallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool Down(int vk) {
  return vk >= 0 && vk < 256 && Live().down[static_cast<size_t>(vk)];
}

}  // namespace

bool GetCursorPos(TPoint& Point) {
  Point = Live().cursor;
  return true;
}

bool SetCursorPos(int32_t X, int32_t Y) {
  Live().cursor = {X, Y};
  return true;
}

int16_t GetKeyState(int VirtualKey) {
  bool d = Down(VirtualKey);
  // The generic modifier keys answer for either of their sides.
  if (VirtualKey == VK_SHIFT) d = d || Down(VK_LSHIFT) || Down(VK_RSHIFT);
  if (VirtualKey == VK_CONTROL) d = d || Down(VK_LCONTROL) || Down(VK_RCONTROL);
  if (VirtualKey == VK_MENU) d = d || Down(VK_LMENU) || Down(VK_RMENU);
  return d ? static_cast<int16_t>(0x8000) : 0;
}

int16_t GetAsyncKeyState(int VirtualKey) {
  return GetKeyState(VirtualKey);
}

void KQSetKeyState(int VirtualKey, bool Down) {
  if (VirtualKey < 0 || VirtualKey >= 256) return;
  Live().down[static_cast<size_t>(VirtualKey)] = Down;
}

void KQResetKeyState() {
  Live().down.fill(false);
}

uint32_t GetTickCount() {
  if (g_tick_frozen.load()) return g_tick_value.load();
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void KQFreezeTickCount(uint32_t Value) {
  if (!g_tick_frozen.load()) {
    // The time stands where it was; moving the tick count on moves it as far.
    g_frozen_wall_ms.store(WallClockMs());
    g_frozen_tick.store(Value);
  }
  g_tick_value.store(Value);
  g_tick_frozen.store(true);
}

void KQUnfreezeTickCount() {
  g_tick_frozen.store(false);
}

int64_t KQTimeNow() {
  int64_t ms;
  if (g_tick_frozen.load()) {
    // Moved forward within the 32-bit tick count's wrap.
    ms = g_frozen_wall_ms.load() + static_cast<uint32_t>(g_tick_value.load() - g_frozen_tick.load());
  } else {
    ms = WallClockMs();
  }
  return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

std::tm KQLocalTimeNow() {
  const std::time_t now = static_cast<std::time_t>(KQTimeNow());
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}
