#pragma once

// The two scroll bars of a window, with the system's semantics: each has a
// range (nMin .. nMax, 0 .. 100 when a window is made), a page, a position
// and, while the thumb is dragged, a track position. The position always
// stays within nMin .. nMax - max(nPage - 1, 0). A window's bars are hidden
// until shown; setting a range or page shows a bar that then has something
// to scroll and hides one that has not, unless SIF_DISABLENOSCROLL asks to
// keep it shown, disabled. Showing or hiding a bar changes the client area
// and sends WM_SIZE.
//
// The user's actions arrive as WM_HSCROLL and WM_VSCROLL with the scroll
// code in the low word of wParam and, for SB_THUMBTRACK and
// SB_THUMBPOSITION, the 16-bit position in the high word. The bar does not
// move by itself: the window sets the new position (SetScrollInfo), as on
// the system.
//
// Functions take the window handle of a TWinControl (TWinControl::Handle);
// they fail (false, 0) for any other handle. User-interface thread only.

#include <cstdint>

#include "base/export.h"
#include "platform/messages.h"

// Bars.
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr int SB_BOTH = 3;

// Scroll codes.
constexpr int SB_LINEUP = 0;
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_PAGERIGHT = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_LEFT = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_RIGHT = 7;
constexpr int SB_ENDSCROLL = 8;

// TScrollInfo::fMask.
constexpr uint32_t SIF_RANGE = 0x0001;
constexpr uint32_t SIF_PAGE = 0x0002;
constexpr uint32_t SIF_POS = 0x0004;
constexpr uint32_t SIF_DISABLENOSCROLL = 0x0008;
constexpr uint32_t SIF_TRACKPOS = 0x0010;
constexpr uint32_t SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

// EnableScrollBar arrows.
constexpr uint32_t ESB_ENABLE_BOTH = 0x0000;
constexpr uint32_t ESB_DISABLE_LTUP = 0x0001;
constexpr uint32_t ESB_DISABLE_RTDN = 0x0002;
constexpr uint32_t ESB_DISABLE_BOTH = 0x0003;

struct KQ_API TScrollInfo {
  uint32_t cbSize = sizeof(TScrollInfo);
  uint32_t fMask = 0;
  int32_t nMin = 0;
  int32_t nMax = 0;
  uint32_t nPage = 0;
  int32_t nPos = 0;
  int32_t nTrackPos = 0;
};

// The state of one window scroll bar.
struct KQ_API TWindowScrollBar {
  int32_t Min = 0;
  int32_t Max = 100;
  uint32_t Page = 0;
  int32_t Pos = 0;
  int32_t TrackPos = 0;
  bool Visible = false;
  uint32_t DisabledArrows = ESB_ENABLE_BOTH;

  // Something to scroll: the range is larger than one page.
  bool Scrollable() const;
  // Highest position the bar allows.
  int32_t MaxPos() const;
  bool Enabled() const { return DisabledArrows != ESB_DISABLE_BOTH; }
};

// Answers the new position; 0 for a bad handle or bar.
KQ_API int SetScrollInfo(HWND Wnd, int Bar, const TScrollInfo& Info, bool Redraw);
KQ_API bool GetScrollInfo(HWND Wnd, int Bar, TScrollInfo& Info);
// SB_HORZ, SB_VERT or SB_BOTH.
KQ_API bool ShowScrollBar(HWND Wnd, int Bar, bool Show);
KQ_API bool EnableScrollBar(HWND Wnd, int Bar, uint32_t Arrows);
// Answers the previous position.
KQ_API int SetScrollPos(HWND Wnd, int Bar, int Pos, bool Redraw);
KQ_API int GetScrollPos(HWND Wnd, int Bar);
KQ_API bool SetScrollRange(HWND Wnd, int Bar, int MinPos, int MaxPos, bool Redraw);
KQ_API bool GetScrollRange(HWND Wnd, int Bar, int& MinPos, int& MaxPos);

// The flat scroll bars look like the plain ones here.
inline int FlatSB_SetScrollInfo(HWND Wnd, int Bar, const TScrollInfo& Info, bool Redraw) {
  return SetScrollInfo(Wnd, Bar, Info, Redraw);
}
inline bool FlatSB_GetScrollInfo(HWND Wnd, int Bar, TScrollInfo& Info) {
  return GetScrollInfo(Wnd, Bar, Info);
}
inline bool FlatSB_ShowScrollBar(HWND Wnd, int Bar, bool Show) {
  return ShowScrollBar(Wnd, Bar, Show);
}
inline bool FlatSB_EnableScrollBar(HWND Wnd, int Bar, uint32_t Arrows) {
  return EnableScrollBar(Wnd, Bar, Arrows);
}
inline int FlatSB_SetScrollPos(HWND Wnd, int Bar, int Pos, bool Redraw) {
  return SetScrollPos(Wnd, Bar, Pos, Redraw);
}
inline int FlatSB_GetScrollPos(HWND Wnd, int Bar) {
  return GetScrollPos(Wnd, Bar);
}
