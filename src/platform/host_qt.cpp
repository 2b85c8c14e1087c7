// The Qt window host. Each control's window is a window of the windowing module
// (modules/qt_windows.h) that shows the control's surface inside the control's border, with two
// scroll bars that report the user's actions as scroll codes and otherwise follow the window's
// own scroll-bar state. This side answers the module's questions about the control and turns
// its input into the control's messages; what a handler throws stays here.

#include "platform/host_qt.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/bitmap.h"
#include "platform/caret.h"
#include "platform/controls.h"
#include "platform/detail.h"
#include "platform/form.h"
#include "platform/gestures.h"
#include "platform/modules/qt_module.h"
#include "platform/modules/qt_windows.h"
#include "platform/popup.h"
#include "platform/system.h"
#include "platform/window_host.h"

namespace platform_window {

namespace {

// 0xRRGGBB of a colour.
uint32_t Rgb(TColor c) {
  const uint32_t v = static_cast<uint32_t>(ColorToRGB(c));
  return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

TKQQtCursorShape CursorShape(TCursor c) {
  switch (c) {
    case crNone:
      return kqqtCursorBlank;
    case crCross:
      return kqqtCursorCross;
    case crIBeam:
      return kqqtCursorIBeam;
    case crSizeNESW:
      return kqqtCursorSizeNESW;
    case crSizeNS:
      return kqqtCursorSizeNS;
    case crSizeNWSE:
      return kqqtCursorSizeNWSE;
    case crSizeWE:
      return kqqtCursorSizeWE;
    case crUpArrow:
      return kqqtCursorUpArrow;
    case crHourGlass:
    case crSQLWait:
      return kqqtCursorWait;
    case crDrag:
      return kqqtCursorDragMove;
    case crNoDrop:
    case crNo:
      return kqqtCursorForbidden;
    case crHSplit:
      return kqqtCursorSplitH;
    case crVSplit:
      return kqqtCursorSplitV;
    case crMultiDrag:
      return kqqtCursorDragCopy;
    case crAppStart:
      return kqqtCursorBusy;
    case crHelp:
      return kqqtCursorWhatsThis;
    case crHandPoint:
      return kqqtCursorPointingHand;
    case crSizeAll:
      return kqqtCursorSizeAll;
    default:
      return kqqtCursorArrow;
  }
}

// The pointer for a cursor: one of the desktop's shapes, else the screen's image of it, else
// the arrow. The image's pixels are the screen's: use the answer before the cursors change.
TKQQtCursor MakeCursor(TCursor c) {
  TKQQtCursor out{CursorShape(c), nullptr, 0, 0, 0, 0};
  if (out.Shape != kqqtCursorArrow) return out;
  if (const TKQCursorImage* img = Screen->CursorImage(c)) {
    out = {kqqtCursorImage, img->Pixels.data(), img->Width, img->Height, img->HotX, img->HotY};
  }
  return out;
}

TShiftState Mods(int m) {
  TShiftState s;
  if (m & kqqtShift) s.Include(ssShift);
  if (m & kqqtCtrl) s.Include(ssCtrl);
  if (m & kqqtAlt) s.Include(ssAlt);
  return s;
}

// The module's windows part, once a window of it was made (modal loops end through it).
TKQQtWindows* g_windows = nullptr;

class QtPeer final : public TWindowPeer, private TKQQtWindowClient {
 public:
  explicit QtPeer(TWinControl* c) : c_(c), alive_(std::make_shared<TWinControl*>(c)) {
    TKQQtWindows* windows = platform_detail::GuiHost()->Windows();
    g_windows = windows;
    TKQQtWindow* parent = nullptr;
    if (!ControlAccess::IsTopLevel(c) && c->Parent() != nullptr) {
      if (auto* pp = dynamic_cast<QtPeer*>(ControlAccess::Peer(c->Parent()))) parent = pp->w_.get();
    }
    auto* popup = dynamic_cast<TKQPopupWindow*>(c);
    TKQQtWindow* origin = nullptr;
    if (popup != nullptr) {
      TWinControl* o = popup->Origin();
      if (o != nullptr && o->HandleAllocated())
        if (auto* op = dynamic_cast<QtPeer*>(ControlAccess::Peer(o))) origin = op->w_.get();
    }
    w_.reset(windows->NewWindow(this, parent, popup != nullptr, origin, c->Text().c_str()));
    w_->ApplyFrame();
    w_->Sync();
  }
  ~QtPeer() override {
    // The module hears no more of the control; a handler still running sees it gone.
    *alive_ = nullptr;
    w_.reset();
  }

  void GeometryChanged() override { w_->Sync(); }
  void VisibilityChanged() override {
    w_->SetVisible(c_->Visible(), ControlAccess::IsTopLevel(c_) && c_->Showing());
  }
  void SurfaceDirty(const TRect& r) override {
    const int b = c_->BorderWidth();
    w_->Update(b + r.Left, b + r.Top, r.Right - r.Left, r.Bottom - r.Top);
  }
  void Flush() override {
    // Qt copies when it paints; a hidden widget has nothing to show.
    if (!w_->Visible()) ControlAccess::ClearDirty(c_);
  }
  void CursorChanged() override { w_->SetCursor(MakeCursor(c_->Cursor())); }
  void FocusChanged(bool Focused) override { w_->SetFocus(Focused); }
  void CaptionChanged() override { w_->SetTitle(c_->Text().c_str()); }
  void FrameChanged() override { w_->ApplyFrame(); }

  TKQQtWindow* Window() const { return w_.get(); }

 private:
  // Every call from the module that reaches the control's code runs here: what a handler throws
  // goes to the application's handler, never into Qt.
  template <typename Work>
  void Guarded(Work&& work) {
    std::shared_ptr<TWinControl*> alive = alive_;
    platform_detail::GuardEventFrom([alive] { return *alive; }, work);
  }

  void Geometry(TKQQtGeometry* Out) override {
    const TRect cr = c_->ClientRect();
    TWinControl* p = c_->Parent();
    *Out = TKQQtGeometry{c_->Left(),
                         c_->Top(),
                         c_->Width(),
                         c_->Height(),
                         p != nullptr ? p->BorderWidth() : 0,
                         c_->BorderWidth(),
                         cr.Right,
                         cr.Bottom,
                         GetSystemMetrics(SM_CXVSCROLL),
                         GetSystemMetrics(SM_CYHSCROLL)};
  }
  void Bar(int Bar, TKQQtBar* Out) override {
    const TWindowScrollBar& s = c_->ScrollBar(Bar);
    *Out = TKQQtBar{s.Min, s.MaxPos(),  static_cast<int32_t>(std::min<uint32_t>(s.Page, INT32_MAX)),
                    s.Pos, s.Enabled(), s.Visible};
  }
  bool Frame(TKQQtFrame* Out) override {
    auto* f = dynamic_cast<TForm*>(c_);
    if (f == nullptr) return false;
    const TBorderStyle bs = f->BorderStyle();
    const TBorderIcons icons = f->BorderIcons();
    const bool full = bs == bsSingle || bs == bsSizeable;
    const bool menu = icons.Contains(biSystemMenu);
    const TSizeConstraints& k = f->Constraints();
    *Out = TKQQtFrame{};
    Out->Kind = bs == bsDialog                              ? kqqtFrameDialog
                : bs == bsToolWindow || bs == bsSizeToolWin ? kqqtFrameTool
                                                            : kqqtFrameWindow;
    Out->Frameless = bs == bsNone;
    Out->CloseButton = menu;
    Out->MinimizeButton = menu && full && icons.Contains(biMinimize);
    Out->MaximizeButton = menu && full && icons.Contains(biMaximize);
    Out->HelpButton = menu && bs == bsDialog && icons.Contains(biHelp);
    Out->Modal = f->Modal();
    Out->Sizeable = bs == bsSizeable || bs == bsSizeToolWin;
    Out->MinWidth = k.MinWidth;
    Out->MinHeight = k.MinHeight;
    Out->MaxWidth = k.MaxWidth;
    Out->MaxHeight = k.MaxHeight;
    return true;
  }
  bool Surface(TKQQtSurface* Out) override {
    *Out = TKQQtSurface{};
    bool ok = false;
    Guarded([&] {
      TBitmap* s = c_->Surface();
      if (s != nullptr && s->Width() > 0 && s->Height() > 0) {
        Out->Pixels = s->ScanLine(0);
        Out->Width = s->Width();
        Out->Height = s->Height();
        Out->BytesPerLine = s->BytesPerLine();
        switch (s->PixelFormat()) {
          case pf1bit:
            Out->Bits = 1;
            break;
          case pf15bit:
            Out->Bits = 15;
            break;
          case pf16bit:
            Out->Bits = 16;
            break;
          case pf24bit:
            Out->Bits = 24;
            break;
          case pf4bit:
          case pf8bit:
          case pfCustom:
            Out->Bits = 8;
            break;
          default:
            Out->Bits = 32;
            break;
        }
        const int32_t n = s->ColorTableSize();
        palette_.assign(static_cast<size_t>(std::max(n, 0)), 0);
        if (n > 0) {
          std::vector<TRGBQuad> quads(static_cast<size_t>(n));
          s->GetColorTable(0, n, quads.data());
          for (int32_t i = 0; i < n; ++i) {
            const TRGBQuad& q = quads[static_cast<size_t>(i)];
            palette_[static_cast<size_t>(i)] =
                0xFF000000u | (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
          }
          Out->Palette = palette_.data();
          Out->PaletteCount = n;
        }
      }
      Out->Border = (c_->WindowParams().Style & WS_BORDER) != 0;
      Out->ClientEdge = (c_->WindowParams().ExStyle & WS_EX_CLIENTEDGE) != 0;
      Out->EdgeColors[0] = Rgb(clBtnShadow);
      Out->EdgeColors[1] = Rgb(clBtnHighlight);
      Out->EdgeColors[2] = Rgb(KQSystemColor(COLOR_3DDKSHADOW));
      Out->EdgeColors[3] = Rgb(KQSystemColor(COLOR_3DLIGHT));
      Out->FaceColor = Rgb(clBtnFace);
      ok = true;
    });
    if (!ok) *Out = TKQQtSurface{};
    return ok;
  }
  void Painted() override { ControlAccess::ClearDirty(c_); }

  void MouseButton(int Button, bool Down, bool Double, int32_t X, int32_t Y, int M) override {
    const TMouseButton b = Button == kqqtRightButton    ? mbRight
                           : Button == kqqtMiddleButton ? mbMiddle
                                                        : mbLeft;
    Guarded([&] { HostMouseButton(c_, b, Down, Double, X, Y, Mods(M)); });
  }
  void MouseMove(int32_t X, int32_t Y, int M) override {
    Guarded([&] { HostMouseMove(c_, X, Y, Mods(M)); });
  }
  void MouseWheel(int32_t X, int32_t Y, int32_t Delta, int M, bool Horizontal) override {
    Guarded([&] { HostMouseWheel(c_, X, Y, Delta, Mods(M), Horizontal); });
  }
  void MouseLeave() override {
    Guarded([&] { HostMouseLeave(c_); });
  }
  void Key(uint16_t K, bool Down, int M, uint32_t Ch) override {
    Guarded([&] { HostKey(c_, K, Down, Mods(M), Ch); });
  }
  void Char(uint32_t Ch) override {
    Guarded([&] { HostChar(c_, Ch); });
  }
  void Commit(const char16_t* Text, size_t Length, int32_t ReplaceStart,
              int32_t ReplaceLength) override {
    Guarded([&] { HostImeCommit(c_, TKQImeCommit{Text, Length, ReplaceStart, ReplaceLength}); });
  }
  bool Surrounding(char16_t* Buffer, size_t Capacity, size_t* Length, int32_t* Cursor,
                   int32_t* Anchor) override {
    TKQImeSurrounding s;
    bool ok = false;
    Guarded([&] { ok = HostImeSurrounding(c_, s); });
    if (!ok) return false;
    std::copy_n(s.Text.data(), std::min(Capacity, s.Text.size()), Buffer);
    *Length = s.Text.size();
    *Cursor = s.Cursor;
    *Anchor = s.Anchor;
    return true;
  }
  bool Caret(int32_t* X, int32_t* Y, int32_t* Width, int32_t* Height, bool* Shown) override {
    const TKQCaretState& s = KQCaretState();
    if (s.Owner == 0 || !c_->HandleAllocated() || s.Owner != c_->Handle()) return false;
    *X = s.X;
    *Y = s.Y;
    *Width = s.Width;
    *Height = s.Height;
    *Shown = s.Visible();
    return true;
  }
  void Scroll(int B, int Code, int32_t Pos) override {
    Guarded([&] { HostScroll(c_, B, Code, Pos); });
  }
  void Touch(const TKQQtTouchPoint* Points, size_t Count) override {
    Guarded([&] {
      std::vector<TKQTouchPoint> points;
      points.reserve(Count);
      for (size_t i = 0; i < Count; ++i)
        points.push_back(TKQTouchPoint{Points[i].Id, Points[i].X, Points[i].Y});
      KQTouchInput(c_, points);
    });
  }
  void TouchpadGesture(int Kind, double X, double Y, double Value, double DX, double DY) override {
    const TKQTouchpadGesture k = Kind == kqqtGestureBegin  ? kqtgBegin
                                 : Kind == kqqtGestureZoom ? kqtgZoom
                                 : Kind == kqqtGesturePan  ? kqtgPan
                                                           : kqtgEnd;
    Guarded([&] { KQTouchpadGestureInput(c_, k, X, Y, Value, DX, DY); });
  }
  void BoundsChanged(int32_t Left, int32_t Top, int32_t Width, int32_t Height) override {
    Guarded([&] { HostBoundsChanged(c_, Left, Top, Width, Height); });
  }
  void SizeMove(bool Begin) override {
    Guarded([&] { HostSizeMove(c_, Begin); });
  }
  void CloseRequest() override {
    Guarded([&] { HostCloseRequest(c_); });
  }

  TWinControl* c_;
  // The control while this peer lives, for the guard of a handler that destroys it.
  std::shared_ptr<TWinControl*> alive_;
  std::unique_ptr<TKQQtWindow> w_;
  std::vector<uint32_t> palette_;
};

QtPeer* AsQt(TWinControl* c) {
  if (c == nullptr || !c->HandleAllocated()) return nullptr;
  return dynamic_cast<QtPeer*>(ControlAccess::Peer(c));
}

}  // namespace

bool RunModalLoop(TWinControl* Window, const std::function<bool()>& Done) {
  if (AsQt(Window) == nullptr || g_windows == nullptr) return false;
  if (Done()) return true;
  class Poll final : public TKQQtModalClient {
   public:
    Poll(TWinControl* w, const std::function<bool()>& d) : window_(w), done_(d) {}
    bool Done() override {
      bool done = false;
      platform_detail::GuardEvent(window_, [&] { done = done_(); });
      return done;
    }

   private:
    TWinControl* window_;
    const std::function<bool()>& done_;
  } poll(Window, Done);
  g_windows->RunModalLoop(Window, &poll);
  return true;
}

void EndModalLoop(TWinControl* Window) {
  if (g_windows != nullptr) g_windows->EndModalLoop(Window);
}

bool QtShowHint(TWinControl* Window, const std::string& Text, TPoint ScreenPos) {
  QtPeer* p = AsQt(Window);
  return p != nullptr && p->Window()->ShowHint(Text.c_str(), ScreenPos.X, ScreenPos.Y);
}

void QtHideHint() {
  if (TKQQtModule* m = platform_detail::GuiHost()) m->Windows()->HideHint();
}

bool QtHostAvailable() {
  return platform_detail::RequireGuiHost();
}

std::unique_ptr<TWindowPeer> CreateQtPeer(TWinControl* Control) {
  return std::make_unique<QtPeer>(Control);
}

void QtScreenCursorChanged(TCursor Cursor) {
  TKQQtModule* m = platform_detail::GuiHost();
  if (m == nullptr) return;
  if (Cursor == crDefault) {
    m->Windows()->ScreenCursor(nullptr);
  } else {
    const TKQQtCursor c = MakeCursor(Cursor);
    m->Windows()->ScreenCursor(&c);
  }
}

void QtPaintNow(TWinControl* Control) {
  if (QtPeer* p = AsQt(Control)) p->Window()->RepaintNow();
}

}  // namespace platform_window

QWidget* KQQtWidget(TWinControl* Control) {
  auto* p = platform_window::AsQt(Control);
  return p != nullptr ? static_cast<QWidget*>(p->Window()->Widget()) : nullptr;
}

QWidget* KQQtScrollBar(TWinControl* Control, int Bar) {
  auto* p = platform_window::AsQt(Control);
  return p != nullptr ? static_cast<QWidget*>(p->Window()->ScrollBar(Bar)) : nullptr;
}
