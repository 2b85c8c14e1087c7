// The Qt window host. Each window is a widget that shows the control's
// surface inside the control's border, with two Qt scroll bars that report
// the user's actions as scroll codes and otherwise follow the window's own
// scroll-bar state (the thumb moves only when the control sets a position).

#include "platform/host_qt.h"
#include "platform/gestures.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolTip>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "platform/controls.h"
#include "platform/detail.h"
#include "platform/form.h"
#include "platform/popup.h"
#include "platform/system.h"
#include "platform/window_host.h"

namespace platform_window {

namespace {

QColor ToQColor(TColor c) {
  const uint32_t v = static_cast<uint32_t>(ColorToRGB(c));
  return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

QCursor MakeCursor(TCursor c) {
  switch (c) {
    case crNone:
      return QCursor(Qt::BlankCursor);
    case crCross:
      return QCursor(Qt::CrossCursor);
    case crIBeam:
      return QCursor(Qt::IBeamCursor);
    case crSizeNESW:
      return QCursor(Qt::SizeBDiagCursor);
    case crSizeNS:
      return QCursor(Qt::SizeVerCursor);
    case crSizeNWSE:
      return QCursor(Qt::SizeFDiagCursor);
    case crSizeWE:
      return QCursor(Qt::SizeHorCursor);
    case crUpArrow:
      return QCursor(Qt::UpArrowCursor);
    case crHourGlass:
    case crSQLWait:
      return QCursor(Qt::WaitCursor);
    case crDrag:
      return QCursor(Qt::DragMoveCursor);
    case crNoDrop:
    case crNo:
      return QCursor(Qt::ForbiddenCursor);
    case crHSplit:
      return QCursor(Qt::SplitHCursor);
    case crVSplit:
      return QCursor(Qt::SplitVCursor);
    case crMultiDrag:
      return QCursor(Qt::DragCopyCursor);
    case crAppStart:
      return QCursor(Qt::BusyCursor);
    case crHelp:
      return QCursor(Qt::WhatsThisCursor);
    case crHandPoint:
      return QCursor(Qt::PointingHandCursor);
    case crSizeAll:
      return QCursor(Qt::SizeAllCursor);
    default:
      break;
  }
  if (const TKQCursorImage* img = Screen->CursorImage(c)) {
    QImage q(img->Width, img->Height, QImage::Format_ARGB32);
    for (int32_t y = 0; y < img->Height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(q.scanLine(y));
      std::copy_n(img->Pixels.data() + static_cast<size_t>(y) * img->Width, img->Width, row);
    }
    return QCursor(QPixmap::fromImage(q), img->HotX, img->HotY);
  }
  return QCursor(Qt::ArrowCursor);
}

TShiftState Mods(Qt::KeyboardModifiers m) {
  TShiftState s;
  if (m & Qt::ShiftModifier) s.Include(ssShift);
  if (m & Qt::ControlModifier) s.Include(ssCtrl);
  if (m & Qt::AltModifier) s.Include(ssAlt);
  return s;
}

bool ToButton(Qt::MouseButton b, TMouseButton& out) {
  switch (b) {
    case Qt::LeftButton:
      out = mbLeft;
      return true;
    case Qt::RightButton:
      out = mbRight;
      return true;
    case Qt::MiddleButton:
      out = mbMiddle;
      return true;
    default:
      return false;
  }
}

uint16_t MapKey(const QKeyEvent* e) {
  const int k = e->key();
  const bool keypad = (e->modifiers() & Qt::KeypadModifier) != 0;
  if (k >= Qt::Key_0 && k <= Qt::Key_9)
    return static_cast<uint16_t>(keypad ? VK_NUMPAD0 + (k - Qt::Key_0) : '0' + (k - Qt::Key_0));
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<uint16_t>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<uint16_t>(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Clear:
      return VK_CLEAR;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Shift:
      return VK_SHIFT;
    case Qt::Key_Control:
      return VK_CONTROL;
    case Qt::Key_Alt:
      return VK_MENU;
    case Qt::Key_Pause:
      return VK_PAUSE;
    case Qt::Key_CapsLock:
      return VK_CAPITAL;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_PageUp:
      return VK_PRIOR;
    case Qt::Key_PageDown:
      return VK_NEXT;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Print:
      return VK_SNAPSHOT;
    case Qt::Key_Insert:
      return VK_INSERT;
    case Qt::Key_Delete:
      return VK_DELETE;
    case Qt::Key_Help:
      return VK_HELP;
    case Qt::Key_Meta:
      return VK_LWIN;
    case Qt::Key_Menu:
      return VK_APPS;
    case Qt::Key_NumLock:
      return VK_NUMLOCK;
    case Qt::Key_ScrollLock:
      return VK_SCROLL;
    case Qt::Key_Asterisk:
      return keypad ? VK_MULTIPLY : '8';
    case Qt::Key_Plus:
      return keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Minus:
      return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
    case Qt::Key_Period:
      return keypad ? VK_DECIMAL : VK_OEM_PERIOD;
    case Qt::Key_Slash:
      return keypad ? VK_DIVIDE : VK_OEM_2;
    case Qt::Key_Comma:
      return VK_OEM_COMMA;
    case Qt::Key_Equal:
      return VK_OEM_PLUS;
    case Qt::Key_Semicolon:
      return VK_OEM_1;
    case Qt::Key_QuoteLeft:
      return VK_OEM_3;
    case Qt::Key_BracketLeft:
      return VK_OEM_4;
    case Qt::Key_Backslash:
      return VK_OEM_5;
    case Qt::Key_BracketRight:
      return VK_OEM_6;
    case Qt::Key_Apostrophe:
      return VK_OEM_7;
    default:
      return 0;
  }
}

class PeerWidget;

// A scroll bar that also reports the end of the user's action (SB_ENDSCROLL, and
// SB_THUMBPOSITION after a thumb drag), as the system's bars do on release.
class BarWidget final : public QScrollBar {
 public:
  BarWidget(Qt::Orientation o, PeerWidget* owner, int bar);

 protected:
  bool event(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  PeerWidget* owner_;
  int bar_;
};

class PeerWidget final : public QWidget {
 public:
  PeerWidget(TWinControl* c, QWidget* parent) : QWidget(parent), c_(c) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(true);
    sizeMoveEnd_.setSingleShot(true);
    sizeMoveEnd_.setInterval(250);
    QObject::connect(&sizeMoveEnd_, &QTimer::timeout, this, [this] {
      platform_detail::GuardEventFrom([this] { return c_; }, [this] { EndSizeMove(); });
    });
    setFocusPolicy(Qt::NoFocus);
    bars_[SB_HORZ] = new BarWidget(Qt::Horizontal, this, SB_HORZ);
    bars_[SB_VERT] = new BarWidget(Qt::Vertical, this, SB_VERT);
    for (int i : {SB_HORZ, SB_VERT}) {
      bars_[i]->hide();
      QObject::connect(bars_[i], &QAbstractSlider::actionTriggered, this,
                       [this, i](int action) { BarAction(i, action); });
    }
  }

  void Detach() { c_ = nullptr; }
  TWinControl* Control() const { return c_; }
  QScrollBar* Bar(int i) const { return bars_[i]; }
  bool syncing = false;

  // Geometry and scroll bars from the control's state.
  void Sync() {
    if (c_ == nullptr) return;
    syncing = true;
    if (isWindow()) {
      ApplySizeLimits();
      move(c_->Left(), c_->Top());
      resize(c_->Width(), c_->Height());
    } else {
      int pb = 0;
      if (TWinControl* p = c_->Parent()) pb = p->BorderWidth();
      setGeometry(pb + c_->Left(), pb + c_->Top(), c_->Width(), c_->Height());
    }
    syncing = false;
    const int b = c_->BorderWidth();
    const TRect cr = c_->ClientRect();
    const int sx = GetSystemMetrics(SM_CXVSCROLL), sy = GetSystemMetrics(SM_CYHSCROLL);
    bars_[SB_HORZ]->setGeometry(b, b + cr.Bottom, cr.Right, sy);
    bars_[SB_VERT]->setGeometry(b + cr.Right, b, sx, cr.Bottom);
    for (int i : {SB_HORZ, SB_VERT}) {
      const TWindowScrollBar& s = c_->ScrollBar(i);
      QScrollBar* q = bars_[i];
      const QSignalBlocker block(q);
      q->setRange(s.Min, s.MaxPos());
      q->setPageStep(static_cast<int>(std::max<uint32_t>(s.Page, 1)));
      if (!q->isSliderDown()) q->setValue(s.Pos);
      q->setEnabled(s.Enabled());
      q->setVisible(s.Visible);
    }
    update();
  }

  // A form's border style, icons and modality as window flags.
  void ApplyFrame() {
    auto* f = dynamic_cast<TForm*>(c_);
    if (f == nullptr || !isWindow()) return;
    Qt::WindowFlags flags = Qt::Window;
    const TBorderStyle bs = f->BorderStyle();
    if (bs == bsDialog) flags = Qt::Dialog;
    if (bs == bsToolWindow || bs == bsSizeToolWin) flags = Qt::Tool;
    if (bs == bsNone) {
      flags |= Qt::FramelessWindowHint;
    } else {
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
      const TBorderIcons icons = f->BorderIcons();
      const bool full = bs == bsSingle || bs == bsSizeable;
      if (icons.Contains(biSystemMenu)) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (full && icons.Contains(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
        if (full && icons.Contains(biMaximize)) flags |= Qt::WindowMaximizeButtonHint;
        if (bs == bsDialog && icons.Contains(biHelp)) flags |= Qt::WindowContextHelpButtonHint;
      }
    }
    const Qt::WindowModality modality = f->Modal() ? Qt::ApplicationModal : Qt::NonModal;
    // What Qt does to the geometry here is ours, not the desktop's.
    syncing = true;
    if (flags != windowFlags() || modality != windowModality()) {
      // Changing the flags hides a shown window.
      const bool shown = isVisible();
      setWindowFlags(flags);
      setWindowModality(modality);
      if (shown) show();
    }
    ApplySizeLimits();
    syncing = false;
  }

  void ApplySizeLimits() {
    auto* f = dynamic_cast<TForm*>(c_);
    if (f == nullptr) return;
    const TBorderStyle bs = f->BorderStyle();
    if (bs == bsSizeable || bs == bsSizeToolWin) {
      const TSizeConstraints& k = f->Constraints();
      setMinimumSize(k.MinWidth, k.MinHeight);
      setMaximumSize(k.MaxWidth > 0 ? k.MaxWidth : QWIDGETSIZE_MAX,
                     k.MaxHeight > 0 ? k.MaxHeight : QWIDGETSIZE_MAX);
    } else {
      setFixedSize(c_->Width(), c_->Height());
    }
  }

  void BarAction(int bar, int action) {
    if (c_ == nullptr) return;
    int code;
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd:
        code = SB_LINEDOWN;
        break;
      case QAbstractSlider::SliderSingleStepSub:
        code = SB_LINEUP;
        break;
      case QAbstractSlider::SliderPageStepAdd:
        code = SB_PAGEDOWN;
        break;
      case QAbstractSlider::SliderPageStepSub:
        code = SB_PAGEUP;
        break;
      case QAbstractSlider::SliderToMinimum:
        code = SB_TOP;
        break;
      case QAbstractSlider::SliderToMaximum:
        code = SB_BOTTOM;
        break;
      case QAbstractSlider::SliderMove:
        code = SB_THUMBTRACK;
        break;
      default:
        return;
    }
    QScrollBar* q = bars_[bar];
    const int pos = q->sliderPosition();
    // Only the thumb follows the mouse by itself; the rest waits for the control.
    if (code != SB_THUMBTRACK) {
      const QSignalBlocker block(q);
      q->setSliderPosition(c_->ScrollBar(bar).Pos);
    }
    HostScroll(c_, bar, code, pos);
  }

  void BarReleased(int bar, bool dragged, int pos) {
    if (c_ == nullptr) return;
    QPointer<PeerWidget> self(this);
    if (dragged) HostScroll(c_, bar, SB_THUMBPOSITION, pos);
    if (self.isNull() || c_ == nullptr) return;
    HostScroll(c_, bar, SB_ENDSCROLL, 0);
    if (!self.isNull() && c_ != nullptr) Sync();
  }

 protected:
  // Every event Qt hands this window passes here: nothing a handler throws goes back into Qt.
  bool event(QEvent* e) override {
    // A failed handler used the event: it goes to no other window.
    bool handled = true;
    platform_detail::GuardEventFrom([this] { return c_; }, [&] { handled = Dispatch(e); });
    return handled;
  }

  bool Dispatch(QEvent* e) {
    switch (e->type()) {
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
        Touch(static_cast<QTouchEvent*>(e));
        return true;
      case QEvent::NativeGesture:
        if (NativeGesture(static_cast<QNativeGestureEvent*>(e))) return true;
        break;
      default:
        break;
    }
    // Tab belongs to the control, not to Qt's focus chain.
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
        keyPressEvent(k);
        return true;
      }
    }
    return QWidget::event(e);
  }

  void paintEvent(QPaintEvent* e) override {
    if (c_ == nullptr) return;
    QPainter p(this);
    const int b = c_->BorderWidth();
    const TRect cr = c_->ClientRect();
    // The surface is 32-bit (blue, green, red, a fourth byte): shown in place.
    TBitmap* surface = c_->Surface();
    const QImage img =
        surface->Empty() ? QImage()
                         : QImage(static_cast<const uchar*>(surface->ScanLine(0)), surface->Width(),
                                  surface->Height(), surface->BytesPerLine(), QImage::Format_RGB32);
    const QRect client(b, b, cr.Right, cr.Bottom);
    const QRect r = e->rect() & client;
    if (!r.isEmpty() && !img.isNull()) p.drawImage(r, img, r.translated(-b, -b));
    ControlAccess::ClearDirty(c_);
    const uint32_t style = c_->WindowParams().Style, ex = c_->WindowParams().ExStyle;
    QRect frame(0, 0, width(), height());
    if (style & WS_BORDER) {
      p.setPen(Qt::black);
      p.drawRect(frame.adjusted(0, 0, -1, -1));
      frame.adjust(1, 1, -1, -1);
    }
    if (ex & WS_EX_CLIENTEDGE) {
      // A sunken edge: shadow and dark shadow above and left, highlight and light below and right.
      const QColor colors[4] = {ToQColor(clBtnShadow), ToQColor(clBtnHighlight),
                                ToQColor(KQSystemColor(COLOR_3DDKSHADOW)),
                                ToQColor(KQSystemColor(COLOR_3DLIGHT))};
      // QRect's right and bottom are its last pixels: each ring lies on
      // the outermost pixels left, so that the whole frame is painted.
      for (int ring = 0; ring < 2; ++ring) {
        const QRect f = frame.adjusted(ring, ring, -ring, -ring);
        p.setPen(colors[ring * 2]);
        p.drawLine(f.topLeft(), f.topRight());
        p.drawLine(f.topLeft(), f.bottomLeft());
        p.setPen(colors[ring * 2 + 1]);
        p.drawLine(f.bottomLeft(), f.bottomRight());
        p.drawLine(f.topRight(), f.bottomRight());
      }
    }
    const TWindowScrollBar& h = c_->ScrollBar(SB_HORZ);
    const TWindowScrollBar& v = c_->ScrollBar(SB_VERT);
    if (h.Visible && v.Visible)
      p.fillRect(QRect(b + cr.Right, b + cr.Bottom, GetSystemMetrics(SM_CXVSCROLL),
                       GetSystemMetrics(SM_CYHSCROLL)),
                 ToQColor(clBtnFace));
  }

  // The fingers still down become the window's touch points; gestures.h
  // turns them into gesture messages.
  void Touch(QTouchEvent* e) {
    e->accept();
    if (c_ == nullptr) return;
    std::vector<TKQTouchPoint> points;
    if (e->type() != QEvent::TouchCancel) {
      const int bw = c_->BorderWidth();
      for (const QEventPoint& p : e->points()) {
        if (p.state() == QEventPoint::Released) continue;
        points.push_back(TKQTouchPoint{p.id(), p.position().x() - bw, p.position().y() - bw});
      }
    }
    KQTouchInput(c_, points);
  }

  // Touch-pad pinches and pans (gestures.h); other native gestures go to Qt.
  bool NativeGesture(QNativeGestureEvent* e) {
    TKQTouchpadGesture kind;
    switch (e->gestureType()) {
      case Qt::BeginNativeGesture:
        kind = kqtgBegin;
        break;
      case Qt::EndNativeGesture:
        kind = kqtgEnd;
        break;
      case Qt::ZoomNativeGesture:
        kind = kqtgZoom;
        break;
      case Qt::PanNativeGesture:
        kind = kqtgPan;
        break;
      default:
        return false;
    }
    e->accept();
    if (c_ == nullptr) return true;
    const int bw = c_->BorderWidth();
    KQTouchpadGestureInput(c_, kind, e->position().x() - bw, e->position().y() - bw, e->value(),
                           e->delta().x(), e->delta().y());
    return true;
  }

  void Button(QMouseEvent* e, bool down, bool dbl) {
    TMouseButton b;
    if (c_ == nullptr || !ToButton(e->button(), b)) return;
    const int bw = c_->BorderWidth();
    const QPoint p = e->position().toPoint() - QPoint(bw, bw);
    // Presses on the border or the scroll-bar corner are not the client's.
    if (down &&
        (p.x() < 0 || p.y() < 0 || p.x() >= c_->ClientWidth() || p.y() >= c_->ClientHeight()))
      return;
    HostMouseButton(c_, b, down, dbl, p.x(), p.y(), Mods(e->modifiers()));
  }
  void mousePressEvent(QMouseEvent* e) override { Button(e, true, false); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Button(e, true, true); }
  void mouseReleaseEvent(QMouseEvent* e) override { Button(e, false, false); }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (c_ == nullptr) return;
    const int bw = c_->BorderWidth();
    const QPoint p = e->position().toPoint() - QPoint(bw, bw);
    HostMouseMove(c_, p.x(), p.y(), Mods(e->modifiers()));
  }
  void wheelEvent(QWheelEvent* e) override {
    if (c_ == nullptr) return;
    const int bw = c_->BorderWidth();
    const QPoint p = e->position().toPoint() - QPoint(bw, bw);
    const QPoint d = e->angleDelta();
    if (d.y() != 0) HostMouseWheel(c_, p.x(), p.y(), d.y(), Mods(e->modifiers()), false);
    if (d.x() != 0 && c_ != nullptr)
      HostMouseWheel(c_, p.x(), p.y(), d.x(), Mods(e->modifiers()), true);
    e->accept();
  }
  void Key(QKeyEvent* e, bool down) {
    if (c_ == nullptr) return;
    const uint16_t vk = MapKey(e);
    if (vk == 0) return;
    // The key's text as UTF-16 units: the first comes with the key-down, a second (the low
    // half of a surrogate pair) right after it.
    const QString t = down ? e->text() : QString();
    const uint32_t ch = t.isEmpty() ? 0 : t[0].unicode();
    HostKey(c_, vk, down, Mods(e->modifiers()), ch);
    if (ch != 0 && t.size() == 2 && t[0].isHighSurrogate() && c_ != nullptr)
      HostChar(c_, t[1].unicode());
  }
  void keyPressEvent(QKeyEvent* e) override { Key(e, true); }
  void keyReleaseEvent(QKeyEvent* e) override { Key(e, false); }
  void leaveEvent(QEvent*) override {
    if (c_ != nullptr) HostMouseLeave(c_);
  }
  void resizeEvent(QResizeEvent*) override { BoundsFromDesktop(); }
  void moveEvent(QMoveEvent*) override { BoundsFromDesktop(); }
  // The desktop moved or sized the window. A change of size is the user dragging a border;
  // the desktop tells nothing of the end of the drag, so the size-move loop ends when the size
  // has kept still for a moment.
  void BoundsFromDesktop() {
    if (c_ == nullptr || !isWindow() || syncing) return;
    if (c_->BoundsRect() == TRect{x(), y(), x() + width(), y() + height()}) return;
    if (width() != c_->Width() || height() != c_->Height()) {
      QPointer<PeerWidget> self(this);
      if (!sizeMoveEnd_.isActive()) {
        HostSizeMove(c_, true);
        if (self.isNull() || c_ == nullptr) return;
      }
      sizeMoveEnd_.start();
    }
    HostBoundsChanged(c_, x(), y(), width(), height());
  }

 private:
  void EndSizeMove() {
    if (c_ != nullptr) HostSizeMove(c_, false);
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The control decides (a form hides itself); Qt does not close on its own.
    e->ignore();
    if (c_ != nullptr) HostCloseRequest(c_);
  }

 private:
  TWinControl* c_;
  QScrollBar* bars_[2];
  QTimer sizeMoveEnd_;
};

BarWidget::BarWidget(Qt::Orientation o, PeerWidget* owner, int bar)
    : QScrollBar(o, owner), owner_(owner), bar_(bar) {
  setFocusPolicy(Qt::NoFocus);
}

bool BarWidget::event(QEvent* e) {
  // The bar's actions reach the control from inside Qt's handling of the bar's own events.
  bool handled = true;
  platform_detail::GuardEventFrom([this] { return owner_->Control(); },
                                  [&] { handled = QScrollBar::event(e); });
  return handled;
}

void BarWidget::mouseReleaseEvent(QMouseEvent* e) {
  const bool dragged = isSliderDown();
  const int pos = sliderPosition();
  QScrollBar::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) owner_->BarReleased(bar_, dragged, pos);
}

class QtPeer final : public TWindowPeer {
 public:
  explicit QtPeer(TWinControl* c) : c_(c) {
    QWidget* parent = nullptr;
    if (!ControlAccess::IsTopLevel(c) && c->Parent() != nullptr) {
      if (auto* pp = dynamic_cast<QtPeer*>(ControlAccess::Peer(c->Parent()))) parent = pp->w_;
    }
    auto* popup = dynamic_cast<TKQPopupWindow*>(c);
    if (popup != nullptr) parent = OriginWindow(popup->Origin());
    w_ = new PeerWidget(c, parent);
    if (popup != nullptr) {
      // A tool window of the origin's window: frameless, never active, and not blocked while
      // that window is modal.
      w_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::NoDropShadowWindowHint);
      w_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    if (parent == nullptr) w_->setWindowTitle(QString::fromStdString(c->Text()));
    w_->ApplyFrame();
    w_->Sync();
  }
  ~QtPeer() override {
    if (w_.isNull()) return;
    // Later: the widget may be the one whose event handler destroyed the control.
    w_->Detach();
    w_->hide();
    w_->setParent(nullptr);
    w_->deleteLater();
  }

  // A popup's widget lives inside its origin's window and may go with it first.
  void GeometryChanged() override {
    if (!w_.isNull()) w_->Sync();
  }
  void VisibilityChanged() override {
    if (w_.isNull()) return;
    const bool child = w_->parentWidget() != nullptr && !w_->isWindow();
    w_->setVisible(child ? c_->Visible() : ControlAccess::IsTopLevel(c_) && c_->Showing());
  }
  void SurfaceDirty(const TRect& r) override {
    if (w_.isNull()) return;
    const int b = c_->BorderWidth();
    w_->update(QRect(b + r.Left, b + r.Top, r.Right - r.Left, r.Bottom - r.Top));
  }
  void Flush() override {
    // Qt copies when it paints; a hidden widget has nothing to show.
    if (w_.isNull() || !w_->isVisible()) ControlAccess::ClearDirty(c_);
  }
  void CursorChanged() override {
    if (!w_.isNull()) w_->setCursor(MakeCursor(c_->Cursor()));
  }
  void FocusChanged(bool Focused) override {
    if (w_.isNull()) return;
    if (Focused) {
      w_->setFocus(Qt::OtherFocusReason);
    } else if (w_->hasFocus()) {
      w_->clearFocus();
    }
  }
  void CaptionChanged() override {
    if (!w_.isNull() && w_->isWindow()) w_->setWindowTitle(QString::fromStdString(c_->Text()));
  }
  void FrameChanged() override {
    if (!w_.isNull()) w_->ApplyFrame();
  }

  PeerWidget* Widget() const { return w_.data(); }

 private:
  // The Qt window that holds the origin control, or null.
  static QWidget* OriginWindow(TWinControl* origin) {
    if (origin == nullptr || !origin->HandleAllocated()) return nullptr;
    auto* pp = dynamic_cast<QtPeer*>(ControlAccess::Peer(origin));
    return pp != nullptr && !pp->w_.isNull() ? pp->w_->window() : nullptr;
  }

  TWinControl* c_;
  QPointer<PeerWidget> w_;
};

QtPeer* AsQt(TWinControl* c) {
  if (c == nullptr || !c->HandleAllocated()) return nullptr;
  return dynamic_cast<QtPeer*>(ControlAccess::Peer(c));
}

bool g_override_cursor = false;

struct ModalLoop {
  TWinControl* window;
  QEventLoop* loop;
};
std::vector<ModalLoop>& ModalLoops() {
  static std::vector<ModalLoop> loops;
  return loops;
}

}  // namespace

bool RunModalLoop(TWinControl* Window, const std::function<bool()>& Done) {
  if (AsQt(Window) == nullptr) return false;
  QEventLoop loop;
  ModalLoops().push_back({Window, &loop});
  // Done also covers what sends no event of its own (the application terminating).
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    platform_detail::GuardEvent(Window, [&] {
      if (Done()) loop.quit();
    });
  });
  poll.start(50);
  if (!Done()) loop.exec();
  auto& loops = ModalLoops();
  loops.erase(std::remove_if(loops.begin(), loops.end(),
                             [&](const ModalLoop& m) { return m.loop == &loop; }),
              loops.end());
  return true;
}

void EndModalLoop(TWinControl* Window) {
  for (const ModalLoop& m : ModalLoops())
    if (m.window == Window) m.loop->quit();
}

bool QtShowHint(TWinControl* Window, const std::string& Text, TPoint ScreenPos) {
  QtPeer* p = AsQt(Window);
  if (p == nullptr || p->Widget() == nullptr) return false;
  QToolTip::showText(QPoint(ScreenPos.X, ScreenPos.Y), QString::fromStdString(Text), p->Widget());
  return true;
}

void QtHideHint() {
  if (QtHostAvailable()) QToolTip::hideText();
}

bool QtHostAvailable() {
  return platform_detail::RequireGuiHost();
}

std::unique_ptr<TWindowPeer> CreateQtPeer(TWinControl* Control) {
  return std::make_unique<QtPeer>(Control);
}

void QtScreenCursorChanged(TCursor Cursor) {
  if (!QtHostAvailable()) return;
  if (Cursor == crDefault) {
    if (g_override_cursor) QGuiApplication::restoreOverrideCursor();
    g_override_cursor = false;
  } else if (g_override_cursor) {
    QGuiApplication::changeOverrideCursor(MakeCursor(Cursor));
  } else {
    QGuiApplication::setOverrideCursor(MakeCursor(Cursor));
    g_override_cursor = true;
  }
}

}  // namespace platform_window

QWidget* KQQtWidget(TWinControl* Control) {
  auto* p = platform_window::AsQt(Control);
  return p != nullptr ? p->Widget() : nullptr;
}

QWidget* KQQtScrollBar(TWinControl* Control, int Bar) {
  auto* p = platform_window::AsQt(Control);
  if (p == nullptr || p->Widget() == nullptr || (Bar != SB_HORZ && Bar != SB_VERT)) return nullptr;
  return p->Widget()->Bar(Bar);
}
