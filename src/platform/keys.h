#pragma once

// Keyboard and mouse vocabulary of the window layer: virtual-key codes, the
// shift state of mouse and key events, mouse buttons and the key flags that
// mouse messages carry.

#include <cstdint>

#include "base/export.h"
#include "base/kq_set.h"

// Virtual-key codes.
constexpr uint16_t VK_LBUTTON = 0x01;
constexpr uint16_t VK_RBUTTON = 0x02;
constexpr uint16_t VK_CANCEL = 0x03;
constexpr uint16_t VK_MBUTTON = 0x04;
constexpr uint16_t VK_BACK = 0x08;
constexpr uint16_t VK_TAB = 0x09;
constexpr uint16_t VK_CLEAR = 0x0C;
constexpr uint16_t VK_RETURN = 0x0D;
constexpr uint16_t VK_SHIFT = 0x10;
constexpr uint16_t VK_CONTROL = 0x11;
constexpr uint16_t VK_MENU = 0x12;  // Alt
constexpr uint16_t VK_PAUSE = 0x13;
constexpr uint16_t VK_CAPITAL = 0x14;
constexpr uint16_t VK_ESCAPE = 0x1B;
constexpr uint16_t VK_SPACE = 0x20;
constexpr uint16_t VK_PRIOR = 0x21;  // Page Up
constexpr uint16_t VK_NEXT = 0x22;   // Page Down
constexpr uint16_t VK_END = 0x23;
constexpr uint16_t VK_HOME = 0x24;
constexpr uint16_t VK_LEFT = 0x25;
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_RIGHT = 0x27;
constexpr uint16_t VK_DOWN = 0x28;
constexpr uint16_t VK_SNAPSHOT = 0x2C;
constexpr uint16_t VK_INSERT = 0x2D;
constexpr uint16_t VK_DELETE = 0x2E;
constexpr uint16_t VK_HELP = 0x2F;
// '0'..'9' and 'A'..'Z' are their own ASCII codes.
constexpr uint16_t VK_LWIN = 0x5B;
constexpr uint16_t VK_RWIN = 0x5C;
constexpr uint16_t VK_APPS = 0x5D;
constexpr uint16_t VK_NUMPAD0 = 0x60;
constexpr uint16_t VK_NUMPAD9 = 0x69;
constexpr uint16_t VK_MULTIPLY = 0x6A;
constexpr uint16_t VK_ADD = 0x6B;
constexpr uint16_t VK_SEPARATOR = 0x6C;
constexpr uint16_t VK_SUBTRACT = 0x6D;
constexpr uint16_t VK_DECIMAL = 0x6E;
constexpr uint16_t VK_DIVIDE = 0x6F;
constexpr uint16_t VK_F1 = 0x70;
constexpr uint16_t VK_F2 = 0x71;
constexpr uint16_t VK_F3 = 0x72;
constexpr uint16_t VK_F4 = 0x73;
constexpr uint16_t VK_F5 = 0x74;
constexpr uint16_t VK_F6 = 0x75;
constexpr uint16_t VK_F7 = 0x76;
constexpr uint16_t VK_F8 = 0x77;
constexpr uint16_t VK_F9 = 0x78;
constexpr uint16_t VK_F10 = 0x79;
constexpr uint16_t VK_F11 = 0x7A;
constexpr uint16_t VK_F12 = 0x7B;
constexpr uint16_t VK_F24 = 0x87;
constexpr uint16_t VK_NUMLOCK = 0x90;
constexpr uint16_t VK_SCROLL = 0x91;
constexpr uint16_t VK_LSHIFT = 0xA0;
constexpr uint16_t VK_RSHIFT = 0xA1;
constexpr uint16_t VK_LCONTROL = 0xA2;
constexpr uint16_t VK_RCONTROL = 0xA3;
constexpr uint16_t VK_LMENU = 0xA4;
constexpr uint16_t VK_RMENU = 0xA5;
constexpr uint16_t VK_OEM_1 = 0xBA;  // ;:
constexpr uint16_t VK_OEM_PLUS = 0xBB;
constexpr uint16_t VK_OEM_COMMA = 0xBC;
constexpr uint16_t VK_OEM_MINUS = 0xBD;
constexpr uint16_t VK_OEM_PERIOD = 0xBE;
constexpr uint16_t VK_OEM_2 = 0xBF;  // /?
constexpr uint16_t VK_OEM_3 = 0xC0;  // `~
constexpr uint16_t VK_OEM_4 = 0xDB;  // [{
constexpr uint16_t VK_OEM_5 = 0xDC;  // \|
constexpr uint16_t VK_OEM_6 = 0xDD;  // ]}
constexpr uint16_t VK_OEM_7 = 0xDE;  // '"
constexpr uint16_t VK_OEM_102 = 0xE2;  // the key between left Shift and Z of 102-key keyboards
// A character that no key of the keyboard stands for (a tool's typing, a spare key bound on the
// fly): key-down and key-up carry this, the character follows as WM_CHAR.
constexpr uint16_t VK_PACKET = 0xE7;

// Key flags in the wParam of mouse messages.
constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;

// The wheel turns in steps of this many units per notch.
constexpr int WHEEL_DELTA = 120;

// Bits of the key data (lParam) of key messages.
constexpr uint32_t KF_EXTENDED = 0x01000000;
constexpr uint32_t KF_ALTDOWN = 0x20000000;  // Alt held
constexpr uint32_t KF_REPEAT = 0x40000000;   // the key was down before
constexpr uint32_t KF_UP = 0x80000000;       // the key is being released

// Ordinals give the bit values Shift 1, Alt 2, Ctrl 4, Left 8, Right 16, Middle 32, Double 64.
enum TShiftStateItem : int { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TKQSet<TShiftStateItem, 16>;

enum TMouseButton : int { mbLeft, mbRight, mbMiddle };

// The mouse-message key flags as a shift state; Alt is not among the flags and comes from
// AltDown.
inline TShiftState KeysToShiftState(uint32_t Keys, bool AltDown) {
  TShiftState s;
  if (Keys & MK_SHIFT) s.Include(ssShift);
  if (Keys & MK_CONTROL) s.Include(ssCtrl);
  if (Keys & MK_LBUTTON) s.Include(ssLeft);
  if (Keys & MK_RBUTTON) s.Include(ssRight);
  if (Keys & MK_MBUTTON) s.Include(ssMiddle);
  if (AltDown) s.Include(ssAlt);
  return s;
}

// Packing of two 16-bit values into message parameters, and the signed halves back.
inline uintptr_t MAKEWPARAM(uint32_t Low, uint32_t High) {
  return static_cast<uintptr_t>((Low & 0xFFFF) | ((High & 0xFFFF) << 16));
}
inline intptr_t MAKELPARAM(int32_t Low, int32_t High) {
  return static_cast<intptr_t>(static_cast<uint32_t>(
      (static_cast<uint32_t>(Low) & 0xFFFF) | ((static_cast<uint32_t>(High) & 0xFFFF) << 16)));
}
inline uint16_t LOWORD(uintptr_t v) {
  return static_cast<uint16_t>(v & 0xFFFF);
}
inline uint16_t HIWORD(uintptr_t v) {
  return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}
// Signed coordinates of mouse messages.
inline int32_t GET_X_LPARAM(intptr_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uintptr_t>(v) & 0xFFFF));
}
inline int32_t GET_Y_LPARAM(intptr_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>((static_cast<uintptr_t>(v) >> 16) & 0xFFFF));
}
inline int32_t GET_WHEEL_DELTA_WPARAM(uintptr_t v) {
  return static_cast<int16_t>(HIWORD(v));
}
