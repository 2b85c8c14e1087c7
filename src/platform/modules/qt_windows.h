#pragma once

// Part of libkq_qt.so's interface (qt_module.h): Windows: the widgets that show the framework's
// windowed controls (one per control's window), their input, scroll bars, cursors, hints and modal
// loops. Plain arguments and virtual functions only: the module reaches nothing of the library by
// name.

#include <cstddef>
#include <cstdint>

// Modifier bits of the input calls.
constexpr int kqqtShift = 1;
constexpr int kqqtCtrl = 2;
constexpr int kqqtAlt = 4;

// Mouse buttons of the input calls.
constexpr int kqqtLeftButton = 0;
constexpr int kqqtRightButton = 1;
constexpr int kqqtMiddleButton = 2;

// Touch-pad gestures of the input calls.
constexpr int kqqtGestureBegin = 0;
constexpr int kqqtGestureZoom = 1;
constexpr int kqqtGesturePan = 2;
constexpr int kqqtGestureEnd = 3;

// The desktop's own pointer shapes; kqqtCursorImage takes the image of TKQQtCursor.
enum TKQQtCursorShape : int {
  kqqtCursorArrow,
  kqqtCursorBlank,
  kqqtCursorCross,
  kqqtCursorIBeam,
  kqqtCursorSizeNESW,
  kqqtCursorSizeNS,
  kqqtCursorSizeNWSE,
  kqqtCursorSizeWE,
  kqqtCursorUpArrow,
  kqqtCursorWait,
  kqqtCursorDragMove,
  kqqtCursorForbidden,
  kqqtCursorSplitH,
  kqqtCursorSplitV,
  kqqtCursorDragCopy,
  kqqtCursorBusy,
  kqqtCursorWhatsThis,
  kqqtCursorPointingHand,
  kqqtCursorSizeAll,
  kqqtCursorImage,
};

struct TKQQtCursor {
  TKQQtCursorShape Shape;
  // kqqtCursorImage: Width x Height pixels 0xAARRGGBB, rows top-down without padding.
  const uint32_t* Pixels;
  int32_t Width, Height, HotX, HotY;
};

// Where the window lies and how its inside is laid out.
struct TKQQtGeometry {
  // The control's bounds: a top-level window's on the screen, a child's in its parent's client
  // area (which starts ParentBorder pixels inside the parent's window).
  int32_t Left, Top, Width, Height;
  int32_t ParentBorder;
  // The border around the client area, and the client area's size.
  int32_t Border;
  int32_t ClientWidth, ClientHeight;
  // The thickness of a vertical and of a horizontal scroll bar.
  int32_t BarWidth, BarHeight;
};

// One scroll bar's state.
struct TKQQtBar {
  int32_t Min, Max, Page, Pos;
  bool Enabled, Visible;
};

constexpr int kqqtFrameWindow = 0;
constexpr int kqqtFrameDialog = 1;
constexpr int kqqtFrameTool = 2;

// A form's frame on the desktop.
struct TKQQtFrame {
  int Kind;  // kqqtFrame*
  bool Frameless;
  bool CloseButton, MinimizeButton, MaximizeButton, HelpButton;
  bool Modal;
  // The user may size it between the limits (0: none); otherwise its size is fixed.
  bool Sizeable;
  int32_t MinWidth, MinHeight, MaxWidth, MaxHeight;
};

// The client area's pixels and the window's decoration, for one paint.
struct TKQQtSurface {
  // Rows top-down, BytesPerLine apart; Bits per pixel: 1 (most significant bit first) and 8
  // through Palette (0xAARRGGBB), 15 and 16 (5-5-5, 5-6-5 words), 24 (blue, green, red), 32
  // (blue, green, red, unused). Null when there are none.
  const uint8_t* Pixels;
  int32_t Width, Height;
  int64_t BytesPerLine;
  int Bits;
  const uint32_t* Palette;
  int32_t PaletteCount;
  // A one-pixel black line around the window; a sunken edge inside it (ring colours 0xRRGGBB:
  // outer top-left, outer bottom-right, inner top-left, inner bottom-right).
  bool Border, ClientEdge;
  uint32_t EdgeColors[4];
  // Fills the corner between two visible scroll bars.
  uint32_t FaceColor;
};

// One touch point, in client coordinates.
struct TKQQtTouchPoint {
  int32_t Id;
  double X, Y;
};

// What a window asks of the control it shows; the library implements it for each control. The
// input calls take client coordinates and answer nothing; what a handler throws stays on the
// library's side. Any call may destroy the window (the module then hears no more of the control).
class TKQQtWindowClient {
 public:
  virtual void Geometry(TKQQtGeometry* Out) = 0;
  virtual void Bar(int Bar, TKQQtBar* Out) = 0;
  // A form's frame; false for other controls.
  virtual bool Frame(TKQQtFrame* Out) = 0;
  // The surface for a paint; the pixels stay valid until Painted.
  virtual bool Surface(TKQQtSurface* Out) = 0;
  // The window copied the surface to the screen.
  virtual void Painted() = 0;

  virtual void MouseButton(int Button, bool Down, bool Double, int32_t X, int32_t Y, int Mods) = 0;
  virtual void MouseMove(int32_t X, int32_t Y, int Mods) = 0;
  virtual void MouseWheel(int32_t X, int32_t Y, int32_t Delta, int Mods, bool Horizontal) = 0;
  virtual void MouseLeave() = 0;
  virtual void Key(uint16_t Key, bool Down, int Mods, uint32_t Char) = 0;
  virtual void Char(uint32_t Char) = 0;
  // What an input method commits: Length UTF-16 units of Text in place of ReplaceLength units
  // from ReplaceStart (units from the caret, negative before it).
  virtual void Commit(const char16_t* Text, size_t Length, int32_t ReplaceStart,
                      int32_t ReplaceLength) = 0;
  // The text around the caret for an input method: its whole length in UTF-16 units (the first
  // Capacity of them copied to Buffer) and the caret and anchor in it; false when the control
  // tells none.
  virtual bool Surrounding(char16_t* Buffer, size_t Capacity, size_t* Length, int32_t* Cursor,
                           int32_t* Anchor) = 0;
  // The system caret in client coordinates while this window owns it (false otherwise), and
  // whether it shows: the window draws a shown caret, and an input method shows what is being
  // composed there and puts its candidates beside it.
  virtual bool Caret(int32_t* X, int32_t* Y, int32_t* Width, int32_t* Height, bool* Shown) = 0;
  virtual void Scroll(int Bar, int Code, int32_t Pos) = 0;
  virtual void Touch(const TKQQtTouchPoint* Points, size_t Count) = 0;
  virtual void TouchpadGesture(int Kind, double X, double Y, double Value, double DX,
                               double DY) = 0;
  // A top-level window: the desktop moved or sized it, the user drags its border, asks to close.
  virtual void BoundsChanged(int32_t Left, int32_t Top, int32_t Width, int32_t Height) = 0;
  virtual void SizeMove(bool Begin) = 0;
  virtual void CloseRequest() = 0;

 protected:
  ~TKQQtWindowClient() = default;
};

// One control's window; the library deletes it when the control's window goes.
class TKQQtWindow {
 public:
  virtual ~TKQQtWindow() = default;
  // Geometry and scroll bars from the client.
  virtual void Sync() = 0;
  // Frame, modality and size limits from the client.
  virtual void ApplyFrame() = 0;
  // A child widget shows as AsChild, a window as AsWindow.
  virtual void SetVisible(bool AsChild, bool AsWindow) = 0;
  virtual bool Visible() = 0;
  // Repaints the rectangle (window coordinates) soon.
  virtual void Update(int32_t X, int32_t Y, int32_t Width, int32_t Height) = 0;
  // Paints what is due before it returns (what a hidden window covered, its parent).
  virtual void RepaintNow() = 0;
  virtual void SetCursor(const TKQQtCursor& Cursor) = 0;
  virtual void SetFocus(bool Focused) = 0;
  // A window's title (UTF-8); ignored for child widgets.
  virtual void SetTitle(const char* Text) = 0;
  // A tooltip at the screen point (UTF-8).
  virtual bool ShowHint(const char* Text, int32_t X, int32_t Y) = 0;
  // The QWidget that shows it, and those of its scroll bars; null once the widget is gone.
  virtual void* Widget() = 0;
  virtual void* ScrollBar(int Bar) = 0;
};

// What a modal loop asks of the library while it runs.
class TKQQtModalClient {
 public:
  // Whether the loop is done (checked at least every 50 ms).
  virtual bool Done() = 0;

 protected:
  ~TKQQtModalClient() = default;
};

class TKQQtWindows {
 public:
  // A window for Client inside Parent's widget (null: a top-level window titled Title, UTF-8).
  // A popup is a frameless tool window of Origin's top-level window that never takes the focus.
  virtual TKQQtWindow* NewWindow(TKQQtWindowClient* Client, TKQQtWindow* Parent, bool Popup,
                                 TKQQtWindow* Origin, const char* Title) = 0;
  // A nested event loop until EndModalLoop with the same Key, until Client.Done() holds or
  // until the application quits.
  virtual void RunModalLoop(const void* Key, TKQQtModalClient* Client) = 0;
  virtual void EndModalLoop(const void* Key) = 0;
  virtual void HideHint() = 0;
  // The screen cursor over every window; null: each window's own again.
  virtual void ScreenCursor(const TKQQtCursor* Cursor) = 0;

 protected:
  ~TKQQtWindows() = default;
};
