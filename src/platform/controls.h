#pragma once

// Controls: the window layer the library's visual components stand on.
//
// TControl      a rectangle in its parent with a software surface, a canvas
//               over it, mouse handling and message dispatch;
// TWinControl   a control with a window of its own: a handle that exists
//               from CreateHandle until DestroyHandle (RecreateWnd gives a
//               new one), child controls, focus, keys, timers, two scroll
//               bars and a border;
// TCustomControl a windowed control that paints itself (Paint).
//
// Surface. Every control draws on its own framework bitmap (32-bit), the
// size of its client area; Canvas() is a TCanvas over it. Painting (the
// WM_PAINT of an invalid region) and every draw on the canvas outside
// painting mark the surface dirty; the control's host then copies the dirty
// part to the screen. Resizing keeps the surface's top-left content and
// invalidates only the new part, unless the window class asks for
// CS_HREDRAW / CS_VREDRAW.
//
// Hosts. A window gets a peer from the host chosen when its handle is made:
// Qt widgets (the program; tests run them offscreen) or the in-memory host
// (no widgets; tests inject input through KQTestHost, host_memory.h).
//
// Messages. Input, focus, sizing, scrolling, timers and posted messages all
// arrive as TMessage at WndProc, which hands them to the virtual WM* / CM*
// handlers below; a descendant overrides a handler, calls the inherited one
// for the framework's own handling, then adds its own. Messages posted with
// PostMessage(control->Handle(), ...) from any thread arrive at WndProc on
// the user-interface thread; a message posted to a window that is destroyed
// or re-created meanwhile is dropped.
//
// Threads: everything here belongs to the user-interface thread, except
// HandleAllocated(), Handle() and HandleNeeded(), which a worker may call:
// a missing handle is then made by the user-interface thread while the
// worker waits (TThread::Synchronize).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/component.h"
#include "platform/cursors.h"
#include "platform/graphics.h"
#include "platform/keys.h"
#include "platform/messages.h"
#include "platform/region.h"
#include "platform/scroll_bars.h"

// ---------------------------------------------------------------- messages
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_CANCELMODE = 0x001F;
constexpr uint32_t WM_NCPAINT = 0x0085;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_MOUSEHWHEEL = 0x020E;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
// Clipboard commands sent to an edit control, and its one-step undo.
constexpr uint32_t WM_CUT = 0x0300;
constexpr uint32_t WM_COPY = 0x0301;
constexpr uint32_t WM_PASTE = 0x0302;
constexpr uint32_t WM_UNDO = 0x0304;
// The user starts and ends moving or sizing a top-level window.
constexpr uint32_t WM_ENTERSIZEMOVE = 0x0231;
constexpr uint32_t WM_EXITSIZEMOVE = 0x0232;

// The framework's own component messages and the notifications it reflects to controls.
constexpr uint32_t CM_BASE = 0xB000;
// Enter, Esc or Ctrl+Tab that the focused control left alone (wParam: the key); the form offers
// it to its controls (default and cancel buttons, page controls). Result 1 when one took it.
constexpr uint32_t CM_DIALOGKEY = CM_BASE + 5;
constexpr uint32_t CM_ENABLEDCHANGED = CM_BASE + 12;
constexpr uint32_t CM_CTL3DCHANGED = CM_BASE + 16;
constexpr uint32_t CM_MOUSEENTER = CM_BASE + 19;
constexpr uint32_t CM_MOUSELEAVE = CM_BASE + 20;
constexpr uint32_t CM_ENTER = CM_BASE + 26;
constexpr uint32_t CM_EXIT = CM_BASE + 27;
constexpr uint32_t CM_WANTSPECIALKEY = CM_BASE + 30;
constexpr uint32_t CM_RELEASE = CM_BASE + 33;
// What an input method commits (lParam: const TKQImeCommit*): the units from ReplaceStart
// (UTF-16 units from the caret, negative before it) for ReplaceLength units give way to Text.
// A control without its own handling types Text as WM_CHARs and leaves the replacement alone.
constexpr uint32_t CM_IMECOMMIT = CM_BASE + 90;
// An input method asks for the text around the caret (lParam: TKQImeSurrounding*); Result 1
// when the control filled it in.
constexpr uint32_t CM_IMESURROUNDING = CM_BASE + 91;
constexpr uint32_t CN_BASE = 0xBC00;
constexpr uint32_t CN_KEYDOWN = CN_BASE + WM_KEYDOWN;
constexpr uint32_t CN_KEYUP = CN_BASE + WM_KEYUP;
constexpr uint32_t CN_CHAR = CN_BASE + WM_CHAR;

struct KQ_API TKQImeCommit {
  const char16_t* Text;
  size_t Length;
  int32_t ReplaceStart, ReplaceLength;
};

// Text and the caret's place in it; Cursor and Anchor (the selection's fixed end) count
// UTF-16 units from its start.
struct KQ_API TKQImeSurrounding {
  std::u16string Text;
  int32_t Cursor = 0, Anchor = 0;
};

// WM_SIZE wParam.
constexpr uintptr_t SIZE_RESTORED = 0;

// Window styles.
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_HSCROLL = 0x00100000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200;
// Window class styles.
constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;
constexpr uint32_t CS_DBLCLKS = 0x0008;

// This platform draws the new-style (3-D, client-edge) controls.
constexpr bool NewStyleControls = true;

// ---------------------------------------------------------------- types
enum TAlign : int { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
// Controls take bsNone or bsSingle; forms take any (TFormBorderStyle).
enum TBorderStyle : int { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TFormBorderStyle = TBorderStyle;
enum TScrollStyle : int { ssNone, ssHorizontal, ssVertical, ssBoth };
// Reading order of a control; a control keeps what it is given (no mirroring here).
enum TBiDiMode : int {
  bdLeftToRight,
  bdRightToLeft,
  bdRightToLeftNoAlign,
  bdRightToLeftReadingOnly
};

enum TControlStyleItem : int {
  csAcceptsControls,
  csCaptureMouse,
  csDesignInteractive,
  csClickEvents,
  csFramed,
  csSetCaption,
  csOpaque,
  csDoubleClicks,
  csFixedWidth,
  csFixedHeight,
  csNoDesignVisible,
  csReplicatable,
  csNoStdEvents,
  csDisplayDragImage,
  csReflector,
  csActionClient,
  csMenuEvents,
  csNeedsBorderPaint,
  csParentBackground,
};
using TControlStyle = TKQSet<TControlStyleItem, 32>;

// Streaming states of a component; this platform has no designer and reads no form files,
// so only csDestroying ever shows.
enum TComponentStateItem : int { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = TKQSet<TComponentStateItem, 8>;

struct KQ_API TCreateParams {
  std::string Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = 0;
  struct {
    uint32_t style = 0;
  } WindowClass;
};

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TMouseWheelEvent = std::function<void(TObject* Sender, TShiftState Shift, int WheelDelta,
                                            TPoint MousePos, bool& Handled)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

// Dragging (drag.h): how the mouse moves over a control that may take the drop.
enum TDragState : int { dsDragEnter, dsDragLeave, dsDragMove };
using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y,
                                          TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;
// Target is null when the drag ended without a drop.
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int X, int Y)>;

class TControl;
class TWinControl;
class TPopupMenu;

namespace platform_window {
struct ControlAccess;
class TWindowPeer;
}  // namespace platform_window
namespace platform_drag {
struct DragAccess;
// While a drag runs it takes the mouse messages and Escape (controls.cpp asks first).
KQ_API bool FilterMessage(TControl* Control, TMessage& Message);
KQ_API void ControlDestroyed(TControl* Control);
}  // namespace platform_drag

// ---------------------------------------------------------------- TControl
class KQ_API TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  // Leaves its parent; a control that has the mouse capture gives it up.
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  // Moves the control into AParent's child list (null removes it). A windowed control gets
  // its window when the new parent has one. Throws std::invalid_argument when AParent is this
  // control or one of its children.
  virtual void SetParent(TWinControl* AParent);

  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  TRect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  // Negative sizes count as 0.
  virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  void SetLeft(int32_t v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int32_t v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int32_t v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int32_t v) { SetBounds(left_, top_, width_, v); }

  // The client area: (0, 0, ClientWidth, ClientHeight).
  virtual TRect ClientRect() const;
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  // Client origin in screen coordinates, and conversions through it.
  virtual TPoint ClientOrigin() const;
  TPoint ClientToScreen(TPoint p) const;
  TPoint ScreenToClient(TPoint p) const;

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible, and so is every parent up to a shown top-level window.
  virtual bool Showing() const;
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool Value);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign Value);
  TColor Color() const { return color_; }
  void SetColor(TColor Value);
  TBiDiMode BiDiMode() const { return biDiMode_; }
  void SetBiDiMode(TBiDiMode Value) { biDiMode_ = Value; }
  TCursor Cursor() const { return cursor_; }
  virtual void SetCursor(TCursor Value);

  // The hint shown while the mouse rests on the control (hints.h): the text
  // before a '|'. ShowHint follows the parent's while ParentShowHint holds;
  // setting it clears ParentShowHint.
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& Value) { hint_ = Value; }
  bool ShowHint() const;
  void SetShowHint(bool Value);
  bool ParentShowHint() const { return parentShowHint_; }
  void SetParentShowHint(bool Value) { parentShowHint_ = Value; }

  // The menu a right click opens (menus.h), not owned; without one the nearest parent's.
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* Value) { popupMenu_ = Value; }

  TControlStyle ControlStyle() const { return style_; }
  void SetControlStyle(TControlStyle Value) { style_ = Value; }
  TComponentState ComponentState() const;

  // While set, every mouse message goes to this control.
  bool MouseCapture() const;
  void SetMouseCapture(bool Value);

  // The surface and its canvas (see the file comment).
  TBitmap* Surface() { return surface_.get(); }
  TCanvas* Canvas() { return canvas_.get(); }
  // The part of the surface changed since the host last copied it; empty when clean.
  TRect DirtyRect() const { return dirty_; }

  // Painting. Invalidate marks the client area (or a part of it) for WM_PAINT, which the
  // event loop delivers soon; Update delivers it now; Repaint does both.
  virtual void Invalidate();
  void InvalidateRect(const TRect& r);
  // Takes a part of the client area out of what waits for WM_PAINT.
  void ValidateRect(const TRect& r);
  virtual void Update();
  virtual void Repaint();
  void Refresh() { Repaint(); }
  // The region that waits for WM_PAINT (client coordinates).
  const TKQRegion& InvalidRegion() const { return invalid_; }

  // Sends a message to WndProc and answers its Result.
  intptr_t Perform(uint32_t Msg, uintptr_t WParam, intptr_t LParam);
  virtual void WndProc(TMessage& Message);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;

  // Dragging from this control (drag.cpp). BeginDrag arms a drag at once
  // (Immediate) or once the mouse moved more than Threshold pixels (-1: the
  // default, 5) from where it was; Dragging holds from BeginDrag until the
  // drag ends. EndDrag ends it: with Drop, on the control under the cursor
  // when that one accepts it. Only one drag runs at a time; BeginDrag while
  // one runs does nothing.
  void BeginDrag(bool Immediate, int Threshold = -1);
  bool Dragging() const;
  void EndDrag(bool Drop);
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TEndDragEvent OnEndDrag;

 protected:
  // A drag moves over this control: Accept starts False and is True when OnDragOver
  // is assigned, which may change it.
  virtual void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept);
  virtual void DragDrop(TObject* Source, int X, int Y);
  virtual void DoEndDrag(TObject* Target, int X, int Y);

  // The framework's handling of each message; overrides call the inherited one first.
  virtual void Dispatch(TMessage& Message);
  virtual void DefaultHandler(TMessage& Message);
  virtual void WMMouseButton(TMessage& Message);  // every button message
  virtual void WMMouseMove(TMessage& Message);
  virtual void WMMouseWheel(TMessage& Message);
  virtual void WMMouseHWheel(TMessage& Message);
  virtual void WMSize(TMessage& Message);
  virtual void WMCancelMode(TMessage& Message);
  virtual void CMMouseEnter(TMessage& Message);
  virtual void CMMouseLeave(TMessage& Message);

  virtual void Click();
  virtual void DblClick();
  virtual void Resize();
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TShiftState Shift, int X, int Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos);

  // Called after the client size changed (surface already resized).
  virtual void ClientSizeChanged(int32_t OldWidth, int32_t OldHeight);
  // Resizes the surface to the client area; answers whether the size changed.
  bool SyncSurface();
  void MarkDirty(const TRect& r);
  // Tells the window's host that r changed.
  virtual void SurfaceDirtyChanged(const TRect& /*r*/) {}

 private:
  // Before a move or resize: the parent's area under the control.
  void InvalidateLeftArea();
  friend class TWinControl;
  friend struct platform_window::ControlAccess;
  friend struct platform_drag::DragAccess;
  class SurfaceTarget;

  TWinControl* parent_ = nullptr;
  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool clicked_ = false;
  bool leftDown_ = false;  // a left press this control took, not yet released
  bool showHint_ = false;
  bool parentShowHint_ = true;
  std::string hint_;
  TAlign align_ = alNone;
  TBiDiMode biDiMode_ = bdLeftToRight;
  TColor color_ = clBtnFace;
  TCursor cursor_ = crDefault;
  TPopupMenu* popupMenu_ = nullptr;
  TControlStyle style_{csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
  std::unique_ptr<TBitmap> surface_;
  std::unique_ptr<SurfaceTarget> surfaceTarget_;
  std::unique_ptr<TCanvas> canvas_;
  TRect dirty_{0, 0, 0, 0};
  TKQRegion invalid_;
};

// ---------------------------------------------------------------- TWinControl
class KQ_API TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  // Frees the child controls, then the window.
  ~TWinControl() override;

  // ---- the window
  // Any thread.
  bool HandleAllocated() const { return handle_.load() != 0; }
  // Makes the window when missing; from another thread the user-interface thread makes it
  // while the caller waits. Answers the handle (0 when it could not be made).
  HWND Handle();
  void HandleNeeded() { Handle(); }
  // User-interface thread: the framework's window creation and removal.
  virtual void CreateHandle();
  virtual void DestroyHandle();
  // Destroys and re-creates an existing window (a new handle; scroll bars start hidden).
  void RecreateWnd();
  // The styles of the window being made.
  virtual void CreateParams(TCreateParams& Params);
  // The styles the current window was made with.
  const TCreateParams& WindowParams() const { return params_; }

  // ---- geometry
  TRect ClientRect() const override;
  TPoint ClientOrigin() const override;
  // Width of the border on each side, from the window's styles (0 without a window).
  int32_t BorderWidth() const;
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
  void SetVisible(bool Value) override;
  bool Showing() const override;
  void SetCursor(TCursor Value) override;

  // ---- children
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int Index) const;
  // Lays out the aligned children in the client area (alTop, alBottom, alLeft, alRight,
  // then alClient, each in the room the earlier ones left).
  void Realign();

  // ---- focus
  bool Focused() const;
  // Visible and enabled up to a top-level form, with a window.
  virtual bool CanFocus() const;
  // Does nothing when the control cannot take the focus.
  virtual void SetFocus();
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool v) { tabStop_ = v; }
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool Value);
  bool ParentCtl3D() const { return parentCtl3D_; }
  void SetParentCtl3D(bool Value) { parentCtl3D_ = Value; }

  // ---- scroll bars (scroll_bars.h has the handle-based functions)
  const TWindowScrollBar& ScrollBar(int Bar) const { return Bar == SB_VERT ? vbar_ : hbar_; }

  // ---- caption
  const std::string& Text() const { return text_; }
  void SetText(const std::string& Value);

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

  void WndProc(TMessage& Message) override;

 protected:
  void Dispatch(TMessage& Message) override;
  // After SetText changed the text, whoever called it.
  virtual void TextChanged() {}
  virtual void WMPaint(TMessage& Message);
  virtual void WMEraseBkgnd(TMessage& Message);
  virtual void WMNCPaint(TMessage& Message);
  virtual void WMSetFocus(TMessage& Message);
  virtual void WMKillFocus(TMessage& Message);
  virtual void WMHScroll(TMessage& Message);
  virtual void WMVScroll(TMessage& Message);
  virtual void WMTimer(TMessage& Message);
  virtual void WMKeyDown(TMessage& Message);  // CN_KEYDOWN and WM_SYSKEYDOWN
  virtual void WMKeyUp(TMessage& Message);    // CN_KEYUP and WM_SYSKEYUP
  virtual void WMChar(TMessage& Message);
  virtual void CMWantSpecialKey(TMessage& Message);
  virtual void CMEnter(TMessage& Message);
  virtual void CMExit(TMessage& Message);

  // Paints the window's content on the canvas (clipped to what is being painted) after
  // WM_ERASEBKGND has filled it with Color; the default adds nothing.
  virtual void PaintWindow();
  virtual void KeyDown(uint16_t& Key, TShiftState Shift);
  virtual void KeyUp(uint16_t& Key, TShiftState Shift);
  virtual void KeyPress(char& Key);
  // WM_CHAR carries UTF-16 code units: those below 0x80 reach KeyPress, the others (a surrogate
  // pair as two calls) reach KeyPressW, which ignores them unless a control overrides it.
  virtual void KeyPressW(char16_t& Key);
  virtual void DoEnter();
  virtual void DoExit();

  void ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) override;
  void SurfaceDirtyChanged(const TRect& r) override;
  // Top-level controls (forms) override to be shown as a window of their own.
  virtual bool IsTopLevelWindow() const { return false; }

 private:
  friend class TControl;
  friend struct platform_window::ControlAccess;
  class Window;

  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);
  void AfterGeometryChange(int32_t oldClientW, int32_t oldClientH, bool boundsChanged);
  void ShowingChanged();
  void PostPaintRequest();
  void ServicePaintRequest();

  std::atomic<HWND> handle_{0};
  std::unique_ptr<Window> window_;
  std::unique_ptr<platform_window::TWindowPeer> peer_;
  TCreateParams params_;
  std::vector<TControl*> controls_;
  TWindowScrollBar hbar_, vbar_;
  std::string text_;
  bool tabStop_ = false;
  bool ctl3D_ = true;
  bool parentCtl3D_ = true;
  bool aligning_ = false;
  bool paintRequestPending_ = false;
  bool creating_ = false;
};

// ---------------------------------------------------------------- TCustomControl
class KQ_API TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* AOwner);

 protected:
  // Draws the control on Canvas(); while it runs from WM_PAINT the canvas is clipped to the
  // region being painted and locked. The default draws nothing.
  virtual void Paint();
  void PaintWindow() override;
};

// ---------------------------------------------------------------- window services
// The windowed control behind a handle, or null.
KQ_API TWinControl* FindControl(HWND Wnd);

// The control that has the mouse capture, or null; SetCapture sends WM_CAPTURECHANGED to the
// control that loses it.
KQ_API TWinControl* GetCaptureControl();
KQ_API void SetCaptureControl(TWinControl* Control);
KQ_API HWND GetCapture();
KQ_API HWND SetCapture(HWND Wnd);
KQ_API bool ReleaseCapture();
// What the mouse was doing ends, as when a box or a modal form opens: the capture control gets
// WM_CANCELMODE (its drag ends without a drop, its pending click is dropped, a left press it
// holds is released at (-1, -1)) and the capture is released, so that the next press goes to
// the control under the pointer. What a handler throws meanwhile goes to the application's
// handler.
KQ_API void KQCancelMouseMode();

// The control with the keyboard focus, or null.
KQ_API TWinControl* FindFocusedControl();

// Window timers: WM_TIMER with wParam = IDEvent every Elapse ms while the window lives.
// Setting an existing id restarts it. Answers IDEvent, or 0 for a bad handle or id 0.
KQ_API uintptr_t SetTimer(HWND Wnd, uintptr_t IDEvent, uint32_t Elapse);
KQ_API bool KillTimer(HWND Wnd, uintptr_t IDEvent);

// Invalidates a rectangle (null: the client area) of a window; delivers its pending WM_PAINT.
KQ_API bool InvalidateRect(HWND Wnd, const TRect* Rect, bool Erase);
KQ_API bool UpdateWindow(HWND Wnd);
KQ_API bool GetClientRect(HWND Wnd, TRect& Rect);

// The host of windows made from now on. The default is Qt when a user-interface application
// exists, else the in-memory host.
enum TKQWindowHost : int { whDefault, whQt, whMemory };
KQ_API void KQSetWindowHost(TKQWindowHost Host);
KQ_API TKQWindowHost KQWindowHost();
