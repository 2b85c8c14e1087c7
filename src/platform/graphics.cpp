/*
 * Keeps one table of system colours for the process, its entries atomic so that threads can read
 * and replace them, resolves colour values through it, and converts font sizes between points and
 * pixels.
 */
#include "platform/graphics.h"

#include <array>
#include <atomic>

#include "base/numeric.h"

namespace {

// A conventional light desktop theme.
std::array<std::atomic<uint32_t>, kKQSystemColorCount> gSysColors = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x544E43, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
};

}  // namespace

uint32_t GetSysColor(int index) {
  if (index < 0 || index >= kKQSystemColorCount) return 0;
  return gSysColors[index].load(std::memory_order_relaxed);
}

void SetSysColor(int index, uint32_t rgb) {
  if (index < 0 || index >= kKQSystemColorCount) return;
  gSysColors[index].store(rgb & 0xFFFFFF, std::memory_order_relaxed);
}

TColor ColorToRGB(TColor c) {
  // clWindow, 0xFF000005, is negative and reads entry 5; clNone is positive and passes through.
  if (c < 0) return static_cast<TColor>(GetSysColor(c & 0xFF));
  return c;
}

// Points at the screen's 96 pixels per inch, rounded as the system's MulDiv.
int32_t TFont::Height() const {
  return -MulDiv(Size, 96, 72);
}

void TFont::SetHeight(int32_t Value) {
  // -11 stores 8 points (8.25 rounded); -14 cannot be read back, as 10 points give -13 and 11 give
  // -15.
  Size = -MulDiv(Value, 72, 96);
}
