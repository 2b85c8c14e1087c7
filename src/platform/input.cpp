#include "platform/input.h"

#include <array>
#include <atomic>
#include <chrono>

#include "platform/keys.h"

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
  g_tick_value.store(Value);
  g_tick_frozen.store(true);
}

void KQUnfreezeTickCount() {
  g_tick_frozen.store(false);
}
