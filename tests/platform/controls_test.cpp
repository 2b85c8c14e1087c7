// The window layer on the in-memory host: input, capture, keys, scroll bars,
// painting and the surface, windows and their handles, timers, focus and
// alignment.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "control_probe.h"
#include "platform/application.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/time_now.h"
#include "platform_env.h"

namespace {

// Surface pixels are blue, green, red bytes; TColor is 0x00BBGGRR.
uint32_t Native(TColor c) {
  // Swaps the outer two bytes and leaves green in place, so clRed, 0x000000FF, becomes 0x00FF0000.
  // The top byte is dropped, so the result can be compared with a pixel value that has zero there.
  const uint32_t v = static_cast<uint32_t>(c);
  return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// Fixture for the tests that create windows. The key state outlives a single test, so it is reset
// after each one; a test that stops between a press and its release would otherwise leave a button
// down for the next.
class MemoryHost : public testing::Test {
 protected:
  void TearDown() override { KQResetKeyState(); }
};

// Presses and releases three buttons in turn and checks the record the probe keeps of each
// message. The capture must begin with the press and end with the release.
TEST_F(MemoryHost, MouseButtonsArriveWithShiftStateAndClientCoordinates) {
  ProbeForm f(whMemory);
  TProbe* p = f.probe;
  // The expected shift state is the pressed button's own flag plus the modifiers passed in. The
  // right button with Shift and Ctrl therefore gives three flags, though only two were asked for.
  struct Case {
    TMouseButton button;
    TShiftState mods;
    TShiftState expected;
  } cases[] = {
      {mbLeft, {}, {ssLeft}},
      {mbRight, {ssShift, ssCtrl}, {ssRight, ssShift, ssCtrl}},
      {mbMiddle, {ssAlt}, {ssMiddle, ssAlt}},
  };
  for (const Case& c : cases) {
    // Drops the records of the previous case, so that the size check below counts this press
    // alone.
    p->Clear();
    ASSERT_TRUE(KQTestHost::MouseDown(p, 30, 40, c.button, c.mods));
    ASSERT_EQ(p->mouse.size(), 1u);
    EXPECT_EQ(p->mouse[0].kind, "down");
    EXPECT_EQ(p->mouse[0].button, c.button);
    EXPECT_EQ(p->mouse[0].shift, c.expected);
    EXPECT_EQ(p->mouse[0].x, 30);
    EXPECT_EQ(p->mouse[0].y, 40);
    EXPECT_TRUE(p->MouseCapture());
    // GetKeyState answers a negative value while a key or button is down, because the state sits
    // in the sign bit of a 16-bit result.
    EXPECT_LT(GetKeyState(c.button == mbLeft    ? VK_LBUTTON
                          : c.button == mbRight ? VK_RBUTTON
                                                : VK_MBUTTON),
              0);
    ASSERT_TRUE(KQTestHost::MouseUp(p, 30, 40, c.button, c.mods));
    EXPECT_FALSE(p->MouseCapture());
    EXPECT_EQ(p->mouse.back().kind, "up");
    // The up message no longer carries the released button.
    EXPECT_FALSE(p->mouse.back().shift.Contains(ssLeft));
  }
  // The live cursor position follows, in screen coordinates (form at 0,0; probe at 10,20).
  TPoint pos;
  GetCursorPos(pos);
  EXPECT_EQ(pos, (TPoint{40, 60}));
}

// A plain click leaves three records: down, click, up. A double click leaves six, because the
// second press reports dblclick ahead of its own down and produces no second click.
TEST_F(MemoryHost, ClickAndDoubleClick) {
  ProbeForm f(whMemory);
  TProbe* p = f.probe;
  ASSERT_TRUE(KQTestHost::Click(p, 5, 6));
  ASSERT_EQ(p->mouse.size(), 3u);
  EXPECT_EQ(p->mouse[1].kind, "click");  // before MouseUp, as the framework orders it
  p->Clear();
  ASSERT_TRUE(KQTestHost::DoubleClick(p, 5, 6));
  std::vector<std::string> kinds;
  for (auto& m : p->mouse) kinds.push_back(m.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"down", "click", "up", "dblclick", "down", "up"}));
  // Index 4 is the down of the second press, the one that carries ssDouble.
  EXPECT_TRUE(p->mouse[4].shift.Contains(ssDouble));
  EXPECT_EQ(p->Of(WM_LBUTTONDBLCLK).size(), 1u);
}

// The class style passed here lacks CS_DBLCLKS, so the second press arrives as another
// WM_LBUTTONDOWN instead of WM_LBUTTONDBLCLK. Whoever changes the probe's class style changes
// which of the two messages its handlers see.
TEST_F(MemoryHost, ClassWithoutDoubleClicksSeesTwoPresses) {
  ProbeForm f(whMemory, 0, 0, CS_VREDRAW | CS_HREDRAW);
  ASSERT_TRUE(KQTestHost::DoubleClick(f.probe, 5, 6));
  EXPECT_EQ(f.probe->Of(WM_LBUTTONDBLCLK).size(), 0u);
  EXPECT_EQ(f.probe->Of(WM_LBUTTONDOWN).size(), 2u);
}

// The release at x = 500 lies far beyond the probe's width of 200. A click needs both the press
// and the release inside the control.
TEST_F(MemoryHost, ClickReleasedOutsideIsNoClick) {
  ProbeForm f(whMemory);
  ASSERT_TRUE(KQTestHost::MouseDown(f.probe, 5, 6));
  ASSERT_TRUE(KQTestHost::MouseUp(f.probe, 500, 6));
  for (auto& m : f.probe->mouse) EXPECT_NE(m.kind, "click");
}

// While a button is held, moves and the release go to the control that was pressed, wherever the
// pointer is. Once the button is up, the control under the pointer gets them again.
TEST_F(MemoryHost, CapturedMouseFollowsThePressedControl) {
  ProbeForm f(whMemory);
  auto* other = new TProbe(f.form);
  // Placed beside the probe without overlap: the probe spans x 10 to 210 in the form, this one 250
  // to 350.
  other->SetBounds(250, 20, 100, 100);
  other->SetParent(f.form);
  ASSERT_TRUE(KQTestHost::MouseDown(f.probe, 50, 50));
  // Forgets the press, so that the one record expected below is the move.
  f.probe->Clear();
  // The pointer moves over the other control while the button is held.
  ASSERT_TRUE(KQTestHost::MouseMove(other, 5, 7, {}));
  EXPECT_TRUE(other->mouse.empty());
  ASSERT_EQ(f.probe->mouse.size(), 1u);
  // Point (5, 7) of the other control is (255, 27) in the form. The probe starts at (10, 20), so
  // it sees (245, 7), a position outside its own 200 pixels.
  EXPECT_EQ(f.probe->mouse[0].x, 250 + 5 - 10);
  EXPECT_EQ(f.probe->mouse[0].y, 7);
  EXPECT_TRUE(f.probe->mouse[0].shift.Contains(ssLeft));
  ASSERT_TRUE(KQTestHost::MouseUp(other, 5, 7));
  EXPECT_EQ(f.probe->mouse.back().kind, "up");
  // Letting go of the button ends the capture, so the next move reaches the control under the
  // pointer.
  EXPECT_EQ(GetCaptureControl(), nullptr);
  ASSERT_TRUE(KQTestHost::MouseMove(other, 6, 8, {}));
  EXPECT_EQ(other->mouse.size(), 1u);
  // Entering and leaving: the probe was left, the other control entered.
  EXPECT_FALSE(f.probe->Of(CM_MOUSELEAVE).empty());
  EXPECT_FALSE(other->Of(CM_MOUSEENTER).empty());
}

// For a disabled control the test host's calls answer false, and neither the mouse nor the key
// handlers record anything.
TEST_F(MemoryHost, DisabledControlGetsNoInput) {
  ProbeForm f(whMemory);
  f.probe->SetEnabled(false);
  EXPECT_FALSE(KQTestHost::MouseDown(f.probe, 5, 5));
  EXPECT_FALSE(KQTestHost::KeyDown(f.probe, VK_LEFT));
  EXPECT_TRUE(f.probe->mouse.empty());
  EXPECT_TRUE(f.probe->keys.empty());
}

// The handler gets the turn in client coordinates, while the message itself holds screen
// coordinates. Both are checked for the same turn.
TEST_F(MemoryHost, WheelReportsNotchesAndClientPosition) {
  ProbeForm f(whMemory);
  int delta = 0;
  TPoint at;
  TShiftState shift;
  f.probe->OnMouseWheel = [&](TObject*, TShiftState s, int d, TPoint p, bool&) {
    delta = d;
    at = p;
    shift = s;
  };
  // Makes the probe claim the turn, which keeps it from going on to the parent. The last part of
  // the test clears the flag to see the form's handler run.
  f.probe->handleWheel = true;
  // Two notches towards the user: WHEEL_DELTA is 120, so the delta is -240. It must keep its sign
  // when read back from the high word of wparam.
  ASSERT_TRUE(KQTestHost::Wheel(f.probe, 12, 34, -2 * WHEEL_DELTA, {ssCtrl}));
  EXPECT_EQ(delta, -240);
  EXPECT_EQ(at, (TPoint{12, 34}));
  EXPECT_TRUE(shift.Contains(ssCtrl));
  auto m = f.probe->Of(WM_MOUSEWHEEL);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m[0].wparam), -240);
  // The message carries screen coordinates.
  EXPECT_EQ(GET_X_LPARAM(m[0].lparam), 22);
  EXPECT_EQ(GET_Y_LPARAM(m[0].lparam), 54);
  // An unhandled turn goes on to the parent.
  bool formSaw = false;
  f.form->OnMouseWheel = [&](TObject*, TShiftState, int, TPoint, bool&) { formSaw = true; };
  f.probe->handleWheel = false;
  ASSERT_TRUE(KQTestHost::Wheel(f.probe, 1, 1, WHEEL_DELTA));
  EXPECT_TRUE(formSaw);
}

// Covers three kinds of key: an arrow, which yields no character, a letter with its character, and
// a letter held with Alt.
TEST_F(MemoryHost, KeysArriveAsVirtualKeys) {
  ProbeForm f(whMemory);
  TProbe* p = f.probe;
  ASSERT_TRUE(KQTestHost::KeyPress(p, VK_LEFT));
  EXPECT_EQ(p->keys, (std::vector<std::string>{"down 37", "up 37"}));
  // The control is asked whether it wants the arrow key for itself. The letter typed further down
  // raises no such question, so its list of these messages stays empty.
  ASSERT_EQ(p->Of(CM_WANTSPECIALKEY).size(), 1u);
  auto down = p->Of(CN_KEYDOWN), up = p->Of(CN_KEYUP);
  ASSERT_EQ(down.size(), 1u);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(down[0].wparam, VK_LEFT);
  EXPECT_EQ(static_cast<uint32_t>(down[0].lparam) & KF_UP, 0u);
  EXPECT_NE(static_cast<uint32_t>(up[0].lparam) & KF_UP, 0u);
  p->Clear();
  ASSERT_TRUE(KQTestHost::KeyPress(p, 'A', {ssShift}, 'A'));
  // The press comes between down and up. The up record names no modifier, although Shift was
  // passed for the whole key press.
  EXPECT_EQ(p->keys, (std::vector<std::string>{"down 65 shift", "press A", "up 65"}));
  EXPECT_TRUE(p->Of(CM_WANTSPECIALKEY).empty());
  // With Alt the system key messages come, with the Alt bit in the key data and no character.
  p->Clear();
  ASSERT_TRUE(KQTestHost::KeyPress(p, 'X', {ssAlt}, 'x'));
  EXPECT_EQ(p->keys, (std::vector<std::string>{"down 88 alt", "up 88"}));
  auto sys = p->Of(WM_SYSKEYDOWN);
  ASSERT_EQ(sys.size(), 1u);
  EXPECT_NE(static_cast<uint32_t>(sys[0].lparam) & KF_ALTDOWN, 0u);
  EXPECT_EQ(p->Of(WM_SYSKEYUP).size(), 1u);
}

// Follows one vertical bar through its life: hidden at first, shown by a range larger than the
// page, worked with each scroll code, then hidden or disabled when nothing is left to scroll.
TEST_F(MemoryHost, ScrollBarsKeepTheSystemSemantics) {
  ProbeForm f(whMemory);
  TProbe* p = f.probe;
  const HWND h = p->Handle();
  EXPECT_FALSE(p->ScrollBar(SB_VERT).Visible);
  EXPECT_EQ(p->ClientWidth(), 200);
  // A hidden bar cannot be worked.
  EXPECT_FALSE(KQTestHost::Scroll(p, SB_VERT, SB_PAGEDOWN));
  p->Clear();
  TScrollInfo si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  si.nMax = 65535;
  si.nPage = 16384;
  si.nPos = 60000;
  // The highest position is nMax - nPage + 1, here 65535 - 16384 + 1 = 49152, so that the last
  // page ends exactly at nMax. The 60000 asked for is cut down to that, and the call returns the
  // position in force.
  EXPECT_EQ(SetScrollInfo(h, SB_VERT, si, true), 65535 - 16384 + 1);  // clamped
  EXPECT_TRUE(p->ScrollBar(SB_VERT).Visible);
  // The bar takes 17 pixels from the client area, leaving 183. The surface shrinks with it, and
  // the control learns of the change through a single WM_SIZE.
  EXPECT_EQ(p->ClientWidth(), 200 - 17);
  EXPECT_EQ(p->Surface()->Width(), 200 - 17);
  auto sizes = p->Of(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(sizes[0].lparam), 183);
  EXPECT_EQ(GET_Y_LPARAM(sizes[0].lparam), 150);

  struct Case {
    int code;
    int pos;
  } cases[] = {{SB_LINEUP, 0},   {SB_LINEDOWN, 0},      {SB_PAGEUP, 0},
               {SB_PAGEDOWN, 0}, {SB_THUMBTRACK, 1234}, {SB_THUMBPOSITION, 4321},
               {SB_TOP, 0},      {SB_BOTTOM, 0},        {SB_ENDSCROLL, 0}};
  for (const Case& c : cases) {
    p->Clear();
    ASSERT_TRUE(KQTestHost::Scroll(p, SB_VERT, c.code, c.pos));
    auto m = p->Of(WM_VSCROLL);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(LOWORD(m[0].wparam), c.code);
    // These two codes carry the thumb's position in the high word of wparam, which holds 16 bits.
    // The positions used here fit into it.
    if (c.code == SB_THUMBTRACK || c.code == SB_THUMBPOSITION) {
      EXPECT_EQ(HIWORD(m[0].wparam), c.pos);
      TScrollInfo t;
      t.fMask = SIF_TRACKPOS | SIF_POS;
      ASSERT_TRUE(GetScrollInfo(h, SB_VERT, t));
      // The dragged position is reported as nTrackPos while nPos stays at 49152. A control that
      // wants the bar to follow the thumb has to set the position itself.
      EXPECT_EQ(t.nTrackPos, c.pos);
      EXPECT_EQ(t.nPos, 65535 - 16384 + 1);  // the bar does not move by itself
    }
  }
  EXPECT_TRUE(p->Of(WM_HSCROLL).empty());

  // A range with nothing to scroll hides the bar, unless it is asked to stay disabled.
  si.fMask = SIF_RANGE | SIF_PAGE;
  // With a range of 0 to 99 and a page of 100 the highest position is 99 - 100 + 1 = 0, so there
  // is nowhere to scroll to. The width of 200 comes back with the bar gone.
  si.nMax = 99;
  si.nPage = 100;
  SetScrollInfo(h, SB_VERT, si, true);
  EXPECT_FALSE(p->ScrollBar(SB_VERT).Visible);
  EXPECT_EQ(p->ClientWidth(), 200);
  si.fMask |= SIF_DISABLENOSCROLL;
  SetScrollInfo(h, SB_VERT, si, true);
  EXPECT_TRUE(p->ScrollBar(SB_VERT).Visible);
  EXPECT_FALSE(p->ScrollBar(SB_VERT).Enabled());
  EXPECT_FALSE(KQTestHost::Scroll(p, SB_VERT, SB_LINEDOWN));
  // Enabling the bar by hand makes it workable again even though its range still has nothing to
  // scroll.
  EXPECT_TRUE(EnableScrollBar(h, SB_VERT, ESB_ENABLE_BOTH));
  EXPECT_TRUE(KQTestHost::Scroll(p, SB_VERT, SB_LINEDOWN));
  EXPECT_TRUE(ShowScrollBar(h, SB_BOTH, false));
  EXPECT_EQ(p->ClientWidth(), 200);
  // Handles that are not windows are refused.
  EXPECT_EQ(SetScrollInfo(0, SB_VERT, si, true), 0);
  // 7 names none of the bars, so the call is refused although the window is valid.
  EXPECT_FALSE(ShowScrollBar(h, 7, true));
}

// Checks which part a paint covers and that the painted pixels reach the host's screen image. The
// image pointer is taken once and read again after later paints.
TEST_F(MemoryHost, PaintingFillsTheInvalidPartAndTheHostCopiesIt) {
  ProbeForm f(whMemory);
  TProbe* p = f.probe;
  KQTestHost::ProcessPaints();
  EXPECT_EQ(p->paints, 1);  // a new window is painted whole
  EXPECT_EQ(p->lastPaintClip, (TRect{0, 0, 200, 150}));
  const TBitmap* screen = KQTestHost::ScreenImage(p);
  ASSERT_NE(screen, nullptr);
  // Right and bottom edges are exclusive, so (199, 149) is the last pixel of a 200 by 150 area.
  EXPECT_EQ(PixelAt(screen, 199, 149), Native(clRed));

  // A new colour separates the pixels painted from now on from those left by the first paint.
  p->paintColor = clBlue;
  p->InvalidateRect({10, 10, 20, 20});
  p->InvalidateRect({30, 10, 40, 20});
  KQTestHost::ProcessPaints();
  EXPECT_EQ(p->paints, 2);  // invalidations gather into one paint
  // The clip reported is the box around both rectangles, yet the fill keeps to the rectangles
  // themselves: x = 25 lies inside the box and stays red.
  EXPECT_EQ(p->lastPaintClip, (TRect{10, 10, 40, 20}));
  EXPECT_EQ(PixelAt(screen, 15, 15), Native(clBlue));
  EXPECT_EQ(PixelAt(screen, 25, 15), Native(clRed));  // between the two rectangles
  EXPECT_EQ(PixelAt(screen, 50, 50), Native(clRed));
  KQTestHost::ProcessPaints();
  EXPECT_EQ(p->paints, 2);  // nothing invalid, no paint
}

// Drawing through Canvas outside a paint changes the surface and records the touched area as
// dirty. The host then copies that area to the screen without calling the paint handler.
TEST_F(MemoryHost, DrawingOutsidePaintingMarksTheSurfaceDirty) {
  ProbeForm f(whMemory);
  TProbe* p = f.probe;
  KQTestHost::ProcessPaints();
  const int copies = KQTestHost::CopyCount(p);
  const int paints = p->paints;
  // A rubber line drawn twice with a not-pen leaves the surface as it was.
  TCanvas* c = p->Canvas();
  c->Pen()->Mode = pmNot;
  c->MoveTo(5, 50);
  c->LineTo(100, 50);
  // The line runs along y = 50 from x = 5 up to but not including 100, which makes a dirty box one
  // pixel high.
  EXPECT_EQ(p->DirtyRect(), (TRect{5, 50, 100, 51}));
  KQTestHost::ProcessPaints();
  EXPECT_EQ(KQTestHost::CopyCount(p), copies + 1);
  EXPECT_EQ(p->paints, paints);  // a copy, not a paint
  const TBitmap* screen = KQTestHost::ScreenImage(p);
  // Inverting red, 0xFF0000, gives 0x00FFFF. Drawing the same line again inverts it back.
  EXPECT_EQ(PixelAt(screen, 50, 50), Native(clRed) ^ 0xFFFFFF);
  c->MoveTo(5, 50);
  c->LineTo(100, 50);
  KQTestHost::ProcessPaints();
  EXPECT_EQ(PixelAt(screen, 50, 50), Native(clRed));
  // Copying empties the dirty rectangle, so an area is not copied again until something new is
  // drawn there.
  EXPECT_EQ(p->DirtyRect(), (TRect{0, 0, 0, 0}));
  // The event loop copies too, without an explicit call.
  c->Pen()->Mode = pmCopy;
  c->Pen()->Color = clLime;
  c->MoveTo(0, 0);
  c->LineTo(10, 0);
  ASSERT_TRUE(WaitUntil([&] { return PixelAt(screen, 3, 0) == Native(clLime); }));
}

// The paint colour changes between the first paint and the resize, so red marks pixels that were
// kept and blue marks pixels that were painted anew.
TEST_F(MemoryHost, ResizingKeepsTheSurfaceAndPaintsOnlyWhatIsNew) {
  // Without CS_HREDRAW / CS_VREDRAW only the new strip is invalid.
  ProbeForm f(whMemory, 0, 0, CS_DBLCLKS);
  TProbe* p = f.probe;
  KQTestHost::ProcessPaints();
  p->paintColor = clBlue;
  p->SetBounds(10, 20, 250, 150);
  EXPECT_EQ(p->Surface()->Width(), 250);
  KQTestHost::ProcessPaints();
  // Widening from 200 to 250 exposes the strip from x = 200 to 250 over the full height. The old
  // 200 columns keep their content.
  EXPECT_EQ(p->lastPaintClip, (TRect{200, 0, 250, 150}));
  EXPECT_EQ(PixelAt(KQTestHost::ScreenImage(p), 10, 10), Native(clRed));
  EXPECT_EQ(PixelAt(KQTestHost::ScreenImage(p), 220, 10), Native(clBlue));
  EXPECT_FALSE(p->Of(WM_SIZE).empty());
  // With them, the whole client area.
  ProbeForm g(whMemory);
  KQTestHost::ProcessPaints();
  g.probe->SetBounds(10, 20, 150, 160);
  KQTestHost::ProcessPaints();
  EXPECT_EQ(g.probe->lastPaintClip, (TRect{0, 0, 150, 160}));
}

// The border is counted on both sides of the client area. With both styles it is 1 + 2 = 3, so the
// width is 200 - 6 = 194 and the client origin moves to (13, 23).
TEST_F(MemoryHost, BordersNarrowTheClientArea) {
  struct Case {
    uint32_t style, exStyle;
    int border;
  } cases[] = {
      {0, 0, 0}, {WS_BORDER, 0, 1}, {0, WS_EX_CLIENTEDGE, 2}, {WS_BORDER, WS_EX_CLIENTEDGE, 3}};
  for (const Case& c : cases) {
    // The styles are fixed when the probe is made, so each case builds its own form.
    ProbeForm f(whMemory, c.style, c.exStyle);
    EXPECT_EQ(f.probe->BorderWidth(), c.border);
    EXPECT_EQ(f.probe->ClientWidth(), 200 - 2 * c.border);
    EXPECT_EQ(f.probe->ClientHeight(), 150 - 2 * c.border);
    EXPECT_EQ(f.probe->ClientOrigin(), (TPoint{10 + c.border, 20 + c.border}));
  }
}

TEST_F(MemoryHost, HandlesComeWithTheWindowAndGoWithIt) {
  // The choice of host outlasts the test. It is made before any window exists and put back to
  // whDefault at the end.
  KQSetWindowHost(whMemory);
  TProbe lone;
  lone.SetBounds(0, 0, 50, 40);
  EXPECT_FALSE(lone.HandleAllocated());
  // Without a window the client size comes from the bounds that were set.
  EXPECT_EQ(lone.ClientWidth(), 50);
  lone.Invalidate();  // no window: nothing to paint, no failure
  // Asking for the handle creates the window. From then on FindControl leads from the handle back
  // to the control.
  const HWND first = lone.Handle();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(FindControl(first), &lone);
  EXPECT_FALSE(lone.Showing());  // a window without a form is never shown

  // A message posted to a window that is then re-created is dropped.
  ASSERT_TRUE(PostMessage(first, 8024, 0, 0));
  lone.RecreateWnd();
  const HWND second = lone.Handle();
  EXPECT_NE(second, first);
  EXPECT_EQ(FindControl(first), nullptr);
  ASSERT_TRUE(PostMessage(second, 8027, 55, 0));
  // Waiting for the later message lets the queue run, which makes the absence of 8024 below
  // meaningful.
  ASSERT_TRUE(WaitUntil([&] { return !lone.Of(8027).empty(); }));
  EXPECT_TRUE(lone.Of(8024).empty());
  EXPECT_EQ(lone.Of(8027)[0].wparam, 55u);
  lone.DestroyHandle();
  EXPECT_FALSE(lone.HandleAllocated());
  EXPECT_FALSE(PostMessage(second, 8024, 0, 0));
  KQSetWindowHost(whDefault);
}

TEST_F(MemoryHost, ChildrenGetWindowsWithTheirParent) {
  KQSetWindowHost(whMemory);
  auto* form = new TForm(nullptr);
  auto* child = new TProbe(form);
  child->SetParent(form);
  // Having a parent is not enough: the child stays without a window until the parent gets one,
  // which Show brings about.
  EXPECT_FALSE(child->HandleAllocated());
  form->Show();
  EXPECT_TRUE(child->HandleAllocated());
  EXPECT_TRUE(child->Showing());
  // Leaving the parent takes the window away; a new parent with a window gives one back.
  child->SetParent(nullptr);
  EXPECT_FALSE(child->HandleAllocated());
  child->SetParent(form);
  EXPECT_TRUE(child->HandleAllocated());
  // The form is already the child's parent, so this would close a ring. The call throws instead.
  EXPECT_THROW(form->SetParent(child), std::invalid_argument);
  delete form;  // frees the child too
  KQSetWindowHost(whDefault);
}

TEST_F(MemoryHost, WorkersPostAndHaveHandlesMade) {
  KQSetWindowHost(whMemory);
  TProbe target;
  // The worker finds no window and has the user-interface thread make it.
  std::atomic<HWND> got{0};
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    // Handle waits until the user-interface thread has made the window, so this thread depends on
    // the main one running its messages.
    got = target.Handle();
    posted = PostMessage(got, 8028, 7, 9);
  });
  // Has to come before the join. Joining first would leave the main thread waiting for the worker
  // while the worker waits for the main thread to make the window.
  ASSERT_TRUE(WaitUntil([&] { return posted.load(); }));
  worker.join();
  EXPECT_EQ(got.load(), target.Handle());
  // The window belongs to the user-interface thread whoever asked for it, and the posted message
  // is handled there too.
  EXPECT_EQ(target.createdOn, std::this_thread::get_id());
  ASSERT_TRUE(WaitUntil([&] { return !target.Of(8028).empty(); }));
  const ProbeMessage m = target.Of(8028)[0];
  EXPECT_EQ(m.thread, std::this_thread::get_id());
  EXPECT_EQ(m.wparam, 7u);
  EXPECT_EQ(m.lparam, 9);
  KQSetWindowHost(whDefault);
}

TEST_F(MemoryHost, WindowTimersDeliverWMTimerUntilKilled) {
  ProbeForm f(whMemory);
  const HWND h = f.probe->Handle();
  // Zero reports failure, so it cannot serve as a timer number. The next line fails for another
  // reason: 12345 is not a window.
  EXPECT_EQ(SetTimer(h, 0, 10), 0u);
  EXPECT_EQ(SetTimer(12345, 3, 10), 0u);
  EXPECT_FALSE(KQTestHost::FireTimer(f.probe, 3));
  ASSERT_EQ(SetTimer(h, 3, 10), 3u);
  ASSERT_TRUE(WaitUntil([&] { return f.probe->Of(WM_TIMER).size() >= 2; }));
  EXPECT_EQ(f.probe->Of(WM_TIMER)[0].wparam, 3u);
  EXPECT_TRUE(KillTimer(h, 3));
  EXPECT_FALSE(KillTimer(h, 3));
  const size_t n = f.probe->Of(WM_TIMER).size();
  // 50 ms is five periods of the killed timer, long enough for a leftover tick to show in the
  // count.
  Application->ProcessMessagesFor(50);
  EXPECT_EQ(f.probe->Of(WM_TIMER).size(), n);
  // Timers end with their window.
  ASSERT_EQ(SetTimer(h, 4, 1000), 4u);
  // Fires the timer at once, without waiting for its period of 1000 ms.
  EXPECT_TRUE(KQTestHost::FireTimer(f.probe, 4));
  // The probe is the same object afterwards but has a new window, and timer 4 went with the old
  // one.
  f.probe->RecreateWnd();
  EXPECT_FALSE(KQTestHost::FireTimer(f.probe, 4));
}

TEST_F(MemoryHost, FocusMovesWithEnterAndExit) {
  ProbeForm f(whMemory);
  auto* other = new TProbe(f.form);
  other->SetParent(f.form);
  std::vector<std::string> events;
  f.probe->OnEnter = [&](TObject*) { events.push_back("enter probe"); };
  f.probe->OnExit = [&](TObject*) { events.push_back("exit probe"); };
  other->OnEnter = [&](TObject*) { events.push_back("enter other"); };
  EXPECT_TRUE(f.probe->CanFocus());
  f.probe->SetFocus();
  EXPECT_TRUE(f.probe->Focused());
  EXPECT_EQ(f.probe->Of(WM_SETFOCUS).size(), 1u);
  other->SetFocus();
  EXPECT_EQ(FindFocusedControl(), other);
  EXPECT_EQ(f.probe->Of(WM_KILLFOCUS).size(), 1u);
  // The control losing the focus reports its exit before the next one reports its entry.
  EXPECT_EQ(events, (std::vector<std::string>{"enter probe", "exit probe", "enter other"}));
  // Hidden or disabled controls, and controls outside a form, cannot take the focus.
  f.probe->SetEnabled(false);
  EXPECT_FALSE(f.probe->CanFocus());
  // SetFocus on a control that cannot take the focus does nothing, so the other control keeps it.
  f.probe->SetFocus();
  EXPECT_EQ(FindFocusedControl(), other);
  other->Hide();
  EXPECT_FALSE(other->CanFocus());
  // Hiding the focused control takes the focus away, and no other control receives it here.
  EXPECT_EQ(FindFocusedControl(), nullptr);
  TProbe lone;
  lone.HandleNeeded();
  EXPECT_FALSE(lone.CanFocus());
}

// Top takes its strip first, over the full width, then the right side, and the client control gets
// what remains. This holds although the side control was added before the top one.
TEST_F(MemoryHost, AlignedChildrenShareTheClientArea) {
  KQSetWindowHost(whMemory);
  auto* form = new TForm(nullptr);
  form->SetClientSize(400, 300);
  auto* side = new TProbe(form);
  // An aligned control keeps its own size in one direction, so the side's width and the top's
  // height are set here and the rest is worked out.
  side->SetWidth(100);
  side->SetAlign(alRight);
  side->SetParent(form);
  auto* top = new TProbe(form);
  top->SetHeight(30);
  top->SetAlign(alTop);
  top->SetParent(form);
  auto* rest = new TProbe(form);
  rest->SetAlign(alClient);
  rest->SetParent(form);
  form->Show();
  EXPECT_EQ(top->BoundsRect(), (TRect{0, 0, 400, 30}));
  // The side is 100 wide in a client area of 400, so it starts at x = 300, and it starts at y = 30
  // below the top control.
  EXPECT_EQ(side->BoundsRect(), (TRect{300, 30, 400, 300}));
  EXPECT_EQ(rest->BoundsRect(), (TRect{0, 30, 300, 300}));
  form->SetClientSize(500, 200);
  EXPECT_EQ(side->BoundsRect(), (TRect{400, 30, 500, 200}));
  EXPECT_EQ(rest->BoundsRect(), (TRect{0, 30, 400, 200}));
  EXPECT_EQ(rest->Surface()->Width(), 400);
  side->Hide();
  // A hidden control gives up its share, and the client control grows over it to the full 500.
  EXPECT_EQ(rest->BoundsRect(), (TRect{0, 30, 500, 200}));
  delete form;
  KQSetWindowHost(whDefault);
}

TEST(Cursors, LibraryCursorsAreSmallImagesOfOurOwn) {
  for (const std::string& name : KQCursorResourceNames()) {
    TKQCursorImage img;
    ASSERT_TRUE(KQLoadCursorResource(name, img)) << name;
    EXPECT_EQ(img.Width, 32);
    EXPECT_EQ(img.Pixels.size(), 32u * 32u);
    EXPECT_TRUE(img.HotX >= 0 && img.HotX < 32 && img.HotY >= 0 && img.HotY < 32) << name;
    size_t opaque = 0;
    // The top byte of a pixel is its opacity. Counting the pixels that are not fully transparent
    // shows that the image is not blank.
    for (uint32_t px : img.Pixels) opaque += (px >> 24) != 0;
    EXPECT_GT(opaque, 20u) << name;
  }
  TKQCursorImage img;
  EXPECT_FALSE(KQLoadCursorResource("NOSUCH", img));
  EXPECT_TRUE(img.Empty());
  ASSERT_TRUE(KQLoadCursorResource("CROCE3", img));
  EXPECT_FALSE(Screen->HasCursor(1785));
  Screen->SetCursors(1785, img);
  EXPECT_TRUE(Screen->HasCursor(1785));
  EXPECT_TRUE(Screen->HasCursor(crHandPoint));
  // A standard cursor is known to Screen but has no image of its own there, so callers must expect
  // a null image even when HasCursor is true.
  EXPECT_EQ(Screen->CursorImage(crHandPoint), nullptr);
  Screen->SetCursors(0, img);  // ignored
  EXPECT_FALSE(Screen->HasCursor(0) && Screen->CursorImage(0) != nullptr);
  // Screen is shared with the other tests, so the number is given back.
  Screen->RemoveCursor(1785);
  EXPECT_FALSE(Screen->HasCursor(1785));
}

TEST(LiveInput, TestsInjectKeysAndTicks) {
  // Setting the left Shift key also makes the general VK_SHIFT read as held. An index that is no
  // key, such as -1, reads as not held.
  KQSetKeyState(VK_LSHIFT, true);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  KQResetKeyState();
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
  EXPECT_EQ(GetKeyState(-1), 0);
  KQFreezeTickCount(0xFFFFFFF0u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  KQUnfreezeTickCount();
  // Negative coordinates are kept as they are, not cut off at zero.
  SetCursorPos(-5, 7);
  TPoint p;
  GetCursorPos(p);
  EXPECT_EQ(p, (TPoint{-5, 7}));
}

// Dates come from the tick count's clock: held, the time stands; moved, it moves as far
// (also across the tick count's wrap); let go, it is the system's time again.
TEST(LiveInput, TheTimeOfDayStandsWithTheHeldTickCount) {
  const int64_t before = KQTimeNow();
  // 0xFFFFF000 lies 4096 ms before the tick count wraps to zero.
  KQFreezeTickCount(0xFFFFF000u);
  const int64_t held = KQTimeNow();
  EXPECT_GE(held, before);
  // Longer than a second, because KQTimeNow counts whole seconds and a running clock could
  // otherwise seem to stand still.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(KQTimeNow(), held);
  // 7000 ms is more than the 4096 left, so the count wraps and ends at 2904. The time must still
  // go forward by 7 seconds and not back.
  KQFreezeTickCount(0xFFFFF000u + 7000u);  // wraps past 2^32
  EXPECT_EQ(KQTimeNow(), held + 7);
  std::tm local = KQLocalTimeNow();
  // mktime reads the broken-down time as local time, so getting the same count of seconds back
  // shows that the fields are local ones.
  EXPECT_EQ(std::mktime(&local), static_cast<std::time_t>(held + 7));
  KQUnfreezeTickCount();
  // The sleep above took over a second of real time, so the system's clock has passed held by at
  // least one.
  EXPECT_GE(KQTimeNow(), held + 1);
}

}  // namespace
