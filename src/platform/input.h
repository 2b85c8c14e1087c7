#pragma once

// The live input state the library may ask for at any moment: where the
// cursor is, which keys and buttons are down, and the tick count. The hosts
// keep it up to date from the events they deliver; tests set it directly.
// User-interface thread only, except GetTickCount.

#include <cstdint>

#include "platform/graphics.h"

// The cursor position in screen coordinates.
bool GetCursorPos(TPoint& Point);
// Moves the live cursor position (what GetCursorPos answers next); no event is sent.
bool SetCursorPos(int32_t X, int32_t Y);

// The high bit (0x8000, a negative value) is set while the key or button is down.
int16_t GetKeyState(int VirtualKey);
int16_t GetAsyncKeyState(int VirtualKey);
// Sets a key or mouse button (VK_LBUTTON ...) down or up in the live state. VK_SHIFT,
// VK_CONTROL and VK_MENU also follow their left and right keys.
void KQSetKeyState(int VirtualKey, bool Down);
// Releases every key and button.
void KQResetKeyState();

// Milliseconds since an arbitrary start, wrapping at 2^32. Any thread.
uint32_t GetTickCount();
// Tests freeze the tick count at a value; KQUnfreezeTickCount returns to the clock.
void KQFreezeTickCount(uint32_t Value);
void KQUnfreezeTickCount();
