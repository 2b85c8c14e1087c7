/*
 * Keeps the state of a window's two scroll bars and tells the window when it changes. Calls find
 * the control by its handle and work on the bar record reached through ControlAccess::Bar.
 * SetScrollPos and SetScrollRange go through SetScrollInfo, so clamping and automatic showing or
 * hiding happen in one place. Changes are reported through ControlAccess::BarsChanged, with the
 * client size from before the change.
 */
#include "platform/scroll_bars.h"

#include <algorithm>

#include "platform/controls.h"
#include "platform/window_host.h"

using platform_window::ControlAccess;

// A range holds Max - Min + 1 positions and the page must be smaller than that: 0..100 scrolls
// with page 100 (positions 0 and 1) but not with page 101. Page 0 scrolls over any range of more
// than one position.
bool TWindowScrollBar::Scrollable() const {
  if (Max <= Min) return false;
  return Page == 0 || static_cast<int64_t>(Page) <= static_cast<int64_t>(Max) - Min;
}

int32_t TWindowScrollBar::MaxPos() const {
  // Range 0..100 with page 10 gives 91; pages 0 and 1 both give Max. The sum is done in 64 bits
  // because an unsigned page can exceed int32_t, and the floor at Min keeps the bounds in order
  // for std::clamp.
  const int64_t m =
      static_cast<int64_t>(Max) - std::max<int64_t>(static_cast<int64_t>(Page) - 1, 0);
  return static_cast<int32_t>(std::max<int64_t>(m, Min));
}

namespace {

// Accepts just the two values that name a single bar, so SB_BOTH and SB_CTL fail here. The control
// is written on success alone.
TWindowScrollBar* FindBar(HWND wnd, int bar, TWinControl** control) {
  if (bar != SB_HORZ && bar != SB_VERT) return nullptr;
  TWinControl* c = FindControl(wnd);
  if (c == nullptr) return nullptr;
  *control = c;
  return &ControlAccess::Bar(c, bar);
}

void Clamp(TWindowScrollBar& b) {
  b.Pos = std::clamp(b.Pos, b.Min, b.MaxPos());
  b.TrackPos = std::clamp(b.TrackPos, b.Min, b.MaxPos());
}

// Shows or hides bars; answers whether any visibility changed.
bool SetVisible(TWinControl* c, int bar, bool show) {
  // Read before the flags change, because a bar's visibility alters the client area and
  // BarsChanged needs the old size.
  const int32_t ow = c->ClientWidth(), oh = c->ClientHeight();
  bool changed = false;
  for (int b : {SB_HORZ, SB_VERT}) {
    if (bar != SB_BOTH && bar != b) continue;
    TWindowScrollBar& s = ControlAccess::Bar(c, b);
    if (s.Visible != show) {
      s.Visible = show;
      changed = true;
    }
  }
  ControlAccess::BarsChanged(c, ow, oh, changed);
  return changed;
}

}  // namespace

int SetScrollInfo(HWND Wnd, int Bar, const TScrollInfo& Info, bool) {
  TWinControl* c = nullptr;
  TWindowScrollBar* b = FindBar(Wnd, Bar, &c);
  if (b == nullptr) return 0;
  // The order matters: the page is cut to the new range, and the position is clamped by both.
  // Range 0..50 with page 80 stores page 51, which leaves nothing to scroll and position 0.
  if (Info.fMask & SIF_RANGE) {
    b->Min = Info.nMin;
    // A maximum below the minimum collapses the range to the single position nMin.
    b->Max = std::max(Info.nMax, Info.nMin);
  }
  if (Info.fMask & SIF_PAGE) {
    const int64_t span = static_cast<int64_t>(b->Max) - b->Min + 1;
    b->Page = static_cast<uint32_t>(std::min<int64_t>(Info.nPage, span));
  }
  if (Info.fMask & SIF_POS) b->Pos = Info.nPos;
  Clamp(*b);
  if (Info.fMask & (SIF_RANGE | SIF_PAGE)) {
    // A bar with nothing to scroll goes away, unless asked to stay as a disabled bar.
    if (b->Scrollable()) {
      // Enables a bar again only if both arrows were off and the caller passes
      // SIF_DISABLENOSCROLL; a single arrow disabled through EnableScrollBar stays disabled.
      if (b->DisabledArrows == ESB_DISABLE_BOTH && (Info.fMask & SIF_DISABLENOSCROLL))
        b->DisabledArrows = ESB_ENABLE_BOTH;
      if (!b->Visible) {
        SetVisible(c, Bar, true);
        // SetVisible has already reported the change, so returning here avoids a second
        // BarsChanged.
        return b->Pos;
      }
    } else if (Info.fMask & SIF_DISABLENOSCROLL) {
      b->DisabledArrows = ESB_DISABLE_BOTH;
      if (!b->Visible) {
        SetVisible(c, Bar, true);
        return b->Pos;
      }
    } else if (b->Visible) {
      SetVisible(c, Bar, false);
      return b->Pos;
    }
  }
  ControlAccess::BarsChanged(c, c->ClientWidth(), c->ClientHeight(), false);
  return b->Pos;
}

bool GetScrollInfo(HWND Wnd, int Bar, TScrollInfo& Info) {
  TWinControl* c = nullptr;
  TWindowScrollBar* b = FindBar(Wnd, Bar, &c);
  if (b == nullptr) return false;
  // Just the fields named in fMask are written; the caller's other fields keep their values.
  if (Info.fMask & SIF_RANGE) {
    Info.nMin = b->Min;
    Info.nMax = b->Max;
  }
  if (Info.fMask & SIF_PAGE) Info.nPage = b->Page;
  if (Info.fMask & SIF_POS) Info.nPos = b->Pos;
  if (Info.fMask & SIF_TRACKPOS) Info.nTrackPos = b->TrackPos;
  return true;
}

bool ShowScrollBar(HWND Wnd, int Bar, bool Show) {
  if (Bar != SB_HORZ && Bar != SB_VERT && Bar != SB_BOTH) return false;
  TWinControl* c = FindControl(Wnd);
  if (c == nullptr) return false;
  SetVisible(c, Bar, Show);
  return true;
}

bool EnableScrollBar(HWND Wnd, int Bar, uint32_t Arrows) {
  if (Bar != SB_HORZ && Bar != SB_VERT && Bar != SB_BOTH) return false;
  TWinControl* c = FindControl(Wnd);
  if (c == nullptr) return false;
  for (int b : {SB_HORZ, SB_VERT})
    if (Bar == SB_BOTH || Bar == b)
      ControlAccess::Bar(c, b).DisabledArrows = Arrows & ESB_DISABLE_BOTH;
  ControlAccess::BarsChanged(c, c->ClientWidth(), c->ClientHeight(), false);
  return true;
}

int SetScrollPos(HWND Wnd, int Bar, int Pos, bool Redraw) {
  TWinControl* c = nullptr;
  TWindowScrollBar* b = FindBar(Wnd, Bar, &c);
  if (b == nullptr) return 0;
  // Taken before SetScrollInfo overwrites it. The 0 returned for a bad handle is also a valid
  // position, so callers cannot tell them apart.
  const int old = b->Pos;
  TScrollInfo si;
  si.fMask = SIF_POS;
  si.nPos = Pos;
  SetScrollInfo(Wnd, Bar, si, Redraw);
  return old;
}

int GetScrollPos(HWND Wnd, int Bar) {
  TWinControl* c = nullptr;
  TWindowScrollBar* b = FindBar(Wnd, Bar, &c);
  return b == nullptr ? 0 : b->Pos;
}

bool SetScrollRange(HWND Wnd, int Bar, int MinPos, int MaxPos, bool Redraw) {
  TWinControl* c = nullptr;
  // An inverted range is refused with nothing changed, whereas SetScrollInfo would collapse it.
  if (FindBar(Wnd, Bar, &c) == nullptr || MaxPos < MinPos) return false;
  TScrollInfo si;
  si.fMask = SIF_RANGE;
  si.nMin = MinPos;
  si.nMax = MaxPos;
  SetScrollInfo(Wnd, Bar, si, Redraw);
  return true;
}

bool GetScrollRange(HWND Wnd, int Bar, int& MinPos, int& MaxPos) {
  TWinControl* c = nullptr;
  TWindowScrollBar* b = FindBar(Wnd, Bar, &c);
  if (b == nullptr) return false;
  MinPos = b->Min;
  MaxPos = b->Max;
  return true;
}
