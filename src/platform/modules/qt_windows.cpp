// libkq_qt.so: Windows: the widgets that show the framework's windowed controls (one per control's
// window), their input, scroll bars, cursors, hints and modal loops. Each window is a widget that
// shows the control's surface inside the control's border, with two Qt scroll bars that report
// the user's actions as scroll codes and otherwise follow the window's own scroll-bar state (the
// thumb moves only when the control sets a position).

#include "platform/modules/qt_windows.h"

#include "platform/modules/qt_internal.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QEventLoop>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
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
#include <deque>
#include <functional>
#include <vector>

#include "platform/keys.h"
#include "platform/scroll_bars.h"

namespace {

QColor FromRgb(uint32_t v) {
  return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

QCursor MakeCursor(const TKQQtCursor& c) {
  switch (c.Shape) {
    case kqqtCursorBlank:
      return QCursor(Qt::BlankCursor);
    case kqqtCursorCross:
      return QCursor(Qt::CrossCursor);
    case kqqtCursorIBeam:
      return QCursor(Qt::IBeamCursor);
    case kqqtCursorSizeNESW:
      return QCursor(Qt::SizeBDiagCursor);
    case kqqtCursorSizeNS:
      return QCursor(Qt::SizeVerCursor);
    case kqqtCursorSizeNWSE:
      return QCursor(Qt::SizeFDiagCursor);
    case kqqtCursorSizeWE:
      return QCursor(Qt::SizeHorCursor);
    case kqqtCursorUpArrow:
      return QCursor(Qt::UpArrowCursor);
    case kqqtCursorWait:
      return QCursor(Qt::WaitCursor);
    case kqqtCursorDragMove:
      return QCursor(Qt::DragMoveCursor);
    case kqqtCursorForbidden:
      return QCursor(Qt::ForbiddenCursor);
    case kqqtCursorSplitH:
      return QCursor(Qt::SplitHCursor);
    case kqqtCursorSplitV:
      return QCursor(Qt::SplitVCursor);
    case kqqtCursorDragCopy:
      return QCursor(Qt::DragCopyCursor);
    case kqqtCursorBusy:
      return QCursor(Qt::BusyCursor);
    case kqqtCursorWhatsThis:
      return QCursor(Qt::WhatsThisCursor);
    case kqqtCursorPointingHand:
      return QCursor(Qt::PointingHandCursor);
    case kqqtCursorSizeAll:
      return QCursor(Qt::SizeAllCursor);
    case kqqtCursorImage:
      if (c.Pixels != nullptr && c.Width > 0 && c.Height > 0) {
        QImage q(c.Width, c.Height, QImage::Format_ARGB32);
        for (int32_t y = 0; y < c.Height; ++y) {
          auto* row = reinterpret_cast<uint32_t*>(q.scanLine(y));
          std::copy_n(c.Pixels + static_cast<size_t>(y) * c.Width, c.Width, row);
        }
        return QCursor(QPixmap::fromImage(q), c.HotX, c.HotY);
      }
      break;
    default:
      break;
  }
  return QCursor(Qt::ArrowCursor);
}

int Mods(Qt::KeyboardModifiers m) {
  int s = 0;
  if (m & Qt::ShiftModifier) s |= kqqtShift;
  if (m & Qt::ControlModifier) s |= kqqtCtrl;
  if (m & Qt::AltModifier) s |= kqqtAlt;
  return s;
}

bool ToButton(Qt::MouseButton b, int& out) {
  switch (b) {
    case Qt::LeftButton:
      out = kqqtLeftButton;
      return true;
    case Qt::RightButton:
      out = kqqtRightButton;
      return true;
    case Qt::MiddleButton:
      out = kqqtMiddleButton;
      return true;
    default:
      return false;
  }
}

QImage::Format ImageFormat(int Bits) {
  switch (Bits) {
    case 1:
      return QImage::Format_Mono;
    case 8:
      return QImage::Format_Indexed8;
    case 15:
      return QImage::Format_RGB555;
    case 16:
      return QImage::Format_RGB16;
    case 24:
      return QImage::Format_BGR888;
    case 32:
      return QImage::Format_RGB32;
    default:
      return QImage::Format_Invalid;
  }
}

// The surface's rows as an image, without a copy.
QImage SurfaceImage(const TKQQtSurface& s) {
  const QImage::Format f = ImageFormat(s.Bits);
  if (s.Pixels == nullptr || s.Width <= 0 || s.Height <= 0 || f == QImage::Format_Invalid)
    return QImage();
  QImage img(s.Pixels, s.Width, s.Height, static_cast<qsizetype>(s.BytesPerLine), f);
  if (s.Palette != nullptr && s.PaletteCount > 0)
    img.setColorTable(QList<QRgb>(s.Palette, s.Palette + s.PaletteCount));
  return img;
}

// The key of the keyboard's own table: letters and digits as the layout names them, and the keys
// that do the same whatever the layout.
uint16_t NamedKey(const QKeyEvent* e) {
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

// The key at a place on the keyboard, named as on a US keyboard, from the key code Qt's platforms
// report here (the X key code, evdev code + 8; 0 for events no keyboard sent): the system names
// the keys of a Cyrillic or Greek layout's letters and of a layout's punctuation so, which keeps
// Ctrl+B bold on every layout.
uint16_t KeyAtPlace(quint32 scanCode) {
  static constexpr uint16_t kRows[] = {
      0,         0,          '1',        '2',           '3',       '4',       '5',       '6',
      '7',       '8',        '9',        '0',           VK_OEM_MINUS, VK_OEM_PLUS, 0,   0,
      'Q',       'W',        'E',        'R',           'T',       'Y',       'U',       'I',
      'O',       'P',        VK_OEM_4,   VK_OEM_6,      0,         0,         'A',       'S',
      'D',       'F',        'G',        'H',           'J',       'K',       'L',       VK_OEM_1,
      VK_OEM_7,  VK_OEM_3,   0,          VK_OEM_5,      'Z',       'X',       'C',       'V',
      'B',       'N',        'M',        VK_OEM_COMMA,  VK_OEM_PERIOD, VK_OEM_2};
  if (scanCode < 8) return 0;
  const quint32 code = scanCode - 8;
  if (code == 86) return VK_OEM_102;
  return code < std::size(kRows) ? kRows[code] : 0;
}

// A shifted character of the US layout: its key, for events that say nothing of the key's place.
uint16_t ShiftedKey(int k) {
  switch (k) {
    case Qt::Key_Exclam:
      return '1';
    case Qt::Key_At:
      return '2';
    case Qt::Key_NumberSign:
      return '3';
    case Qt::Key_Dollar:
      return '4';
    case Qt::Key_Percent:
      return '5';
    case Qt::Key_AsciiCircum:
      return '6';
    case Qt::Key_Ampersand:
      return '7';
    case Qt::Key_ParenLeft:
      return '9';
    case Qt::Key_ParenRight:
      return '0';
    case Qt::Key_Underscore:
      return VK_OEM_MINUS;
    case Qt::Key_Colon:
      return VK_OEM_1;
    case Qt::Key_Less:
      return VK_OEM_COMMA;
    case Qt::Key_Greater:
      return VK_OEM_PERIOD;
    case Qt::Key_Question:
      return VK_OEM_2;
    case Qt::Key_AsciiTilde:
      return VK_OEM_3;
    case Qt::Key_BraceLeft:
      return VK_OEM_4;
    case Qt::Key_Bar:
      return VK_OEM_5;
    case Qt::Key_BraceRight:
      return VK_OEM_6;
    case Qt::Key_QuoteDbl:
      return VK_OEM_7;
    default:
      return 0;
  }
}

// Every key that types or commands has a virtual key: its name in the table, else the key at its
// place on the keyboard, else the US key of a shifted character; a character with no key at all
// (a spare key a tool bound to it, an event made up by a program) comes as VK_PACKET. Keys that
// neither type nor have a name (media keys) have none and send nothing.
uint16_t MapKey(const QKeyEvent* e) {
  if (const uint16_t vk = NamedKey(e)) return vk;
  if (const uint16_t vk = KeyAtPlace(e->nativeScanCode())) return vk;
  if (const uint16_t vk = ShiftedKey(e->key())) return vk;
  return e->text().isEmpty() ? 0 : VK_PACKET;
}

// What became of the last press of each X key code (evdev code + 8), as the server's events are
// handled in order: the virtual key it went down as, and whether the server pressed it and
// whether Qt handed the press to any widget. A press the server made that reached no widget went
// to the input method (a dead key, the last key of a compose sequence).
struct KeyRecord {
  uint16_t Down = 0;
  bool Pressed = false;
  bool Delivered = false;
};
KeyRecord g_keys[256];
// The X key code whose press Qt is handling now (0: none). An input method that commits while
// it handles a press composed the commit with that key.
quint32 g_pressing = 0;

KeyRecord* RecordOf(quint32 scanCode) {
  return scanCode > 0 && scanCode < std::size(g_keys) ? &g_keys[scanCode] : nullptr;
}

// The server's key events in the order it sent them, until each is settled. Qt queues the key
// events it hands to widgets and delivers them after it has read every event that had arrived,
// while an input method that commits as it reads a press (the key after a dead key) is answered
// at once: on a busy display the commit would overtake the dead key going up. A commit made
// while earlier events are still queued waits in its event's place, and runs when everything
// before it has been delivered (or was taken by the input method: Qt delivers in order, so what
// precedes a delivered event and was not delivered never will be).
struct ServerKey {
  quint32 Code = 0;
  bool Press = false;
  bool Taken = false;          // the input method took it (a press it committed with)
  std::function<void()> Then;  // the commit waiting for its turn
  uint64_t Serial = 0;         // its place in the server's order
};
std::deque<ServerKey> g_serverKeys;
uint64_t g_serverKeySerial = 0;
// Events nobody delivers or settles (a display that went away) are dropped beyond this many.
constexpr size_t kServerKeysKept = 256;

// Settles the oldest event: a press the input method took without a commit counts as pressed and
// not delivered; a waiting commit runs.
void SettleOldest() {
  ServerKey k = std::move(g_serverKeys.front());
  g_serverKeys.pop_front();
  if (k.Then) {
    k.Then();
  } else if (k.Press && !k.Taken) {
    if (KeyRecord* r = RecordOf(k.Code)) *r = KeyRecord{0, true, false};
  }
}

// Runs the commits whose turn has come: those at the front, everything before them delivered.
void RunWaitingCommits() {
  while (!g_serverKeys.empty() && g_serverKeys.front().Taken) SettleOldest();
}

// Qt delivers a key event of the server's: what came before it is settled, and it is.
void ServerKeyDelivered(quint32 Code, bool Press) {
  const auto it = std::find_if(g_serverKeys.begin(), g_serverKeys.end(), [&](const ServerKey& k) {
    return !k.Taken && k.Code == Code && k.Press == Press;
  });
  if (it == g_serverKeys.end()) return;
  // A commit run here calls the program's handlers, which may open a modal loop that delivers
  // (and so settles) later events: the queue is looked at afresh after each step.
  const uint64_t serial = it->Serial;
  while (!g_serverKeys.empty() && g_serverKeys.front().Serial < serial) SettleOldest();
  if (!g_serverKeys.empty() && g_serverKeys.front().Serial == serial) g_serverKeys.pop_front();
}

// The key a character composed with a press goes down as: the letter or digit of its base as
// the layout names it (\u00e2 on a French keyboard: A, wherever that puts the a), else the key at
// the place pressed.
uint16_t ComposedKey(const QString& commit, quint32 scanCode) {
  const QString first = commit.left(commit.at(0).isHighSurrogate() ? 2 : 1);
  const QString base = first.normalized(QString::NormalizationForm_D);
  const char16_t b = base.isEmpty() ? 0 : base.at(0).toUpper().unicode();
  if ((b >= u'A' && b <= u'Z') || (b >= u'0' && b <= u'9')) return static_cast<uint16_t>(b);
  const uint16_t place = KeyAtPlace(scanCode);
  return place != 0 ? place : VK_PACKET;
}

// Watches the X server's key events before Qt handles them, and the key events Qt hands to
// widgets, for the records and the order above. One for each application object.
class KeyWatch final : public QObject, public QAbstractNativeEventFilter {
 public:
  static void Ensure() {
    static QPointer<KeyWatch> watch;
    if (!watch.isNull() || QCoreApplication::instance() == nullptr) return;
    g_serverKeys.clear();
    watch = new KeyWatch(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watch);
    QCoreApplication::instance()->installNativeEventFilter(watch);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || message == nullptr) return false;
    // An xcb event starts with its type (the top bit marks one a client sent); a key event's
    // second byte is its key code.
    constexpr uint8_t kXcbKeyPress = 2, kXcbKeyRelease = 3;
    const auto* bytes = static_cast<const uint8_t*>(message);
    g_pressing = 0;
    const uint8_t kind = bytes[0] & 0x7F;
    if (kind != kXcbKeyPress && kind != kXcbKeyRelease) return false;
    const quint32 code = bytes[1];
    if (g_serverKeys.size() >= kServerKeysKept) SettleOldest();
    g_serverKeys.push_back(ServerKey{code, kind == kXcbKeyPress, false, {}, ++g_serverKeySerial});
    if (kind == kXcbKeyPress) {
      g_pressing = code;
      // Qt hands the press to the input method before it turns to what was posted: a commit
      // that comes after (an input method answering over its own connection) is no key's.
      QMetaObject::invokeMethod(
          this,
          [code] {
            if (g_pressing == code) g_pressing = 0;
          },
          Qt::QueuedConnection);
    }
    return false;
  }

  // The platform's key event reaches its window first, then the widgets it is passed on to: it
  // is counted at the window, once.
  bool eventFilter(QObject* o, QEvent* e) override {
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && e->spontaneous() &&
        o->isWindowType()) {
      const quint32 code = static_cast<QKeyEvent*>(e)->nativeScanCode();
      const bool press = e->type() == QEvent::KeyPress;
      ServerKeyDelivered(code, press);
      if (press)
        if (KeyRecord* r = RecordOf(code)) *r = KeyRecord{0, true, true};
    }
    return QObject::eventFilter(o, e);
  }

 private:
  explicit KeyWatch(QObject* parent) : QObject(parent) {}
};

// A commit the input method made while Qt handled the server's press of a key: it goes as that
// key when everything the server sent before the press has been delivered.
bool CommitWithPress(std::function<void()> Run) {
  if (g_pressing == 0 || g_serverKeys.empty() || g_serverKeys.back().Code != g_pressing ||
      !g_serverKeys.back().Press || g_serverKeys.back().Taken)
    return false;
  ServerKey& k = g_serverKeys.back();
  k.Taken = true;
  k.Then = std::move(Run);
  RunWaitingCommits();
  return true;
}

// Windows types the control character of a key's letter with Control: Ctrl+B is 2 on every
// layout, whatever the key's letter there (xkb applies the control transform to Latin letters
// only, and gives a Cyrillic or Greek letter as it is). Keys without a letter type a control
// character the server made of them (Ctrl+[) or nothing.
QString ControlText(uint16_t vk, const QString& text) {
  if (vk >= 'A' && vk <= 'Z') return QString(QChar(static_cast<char16_t>(vk - 'A' + 1)));
  if (text.size() == 1 && (text[0].unicode() < 0x20 || text[0].unicode() == 0x7F)) return text;
  return QString();
}

// xkb's level-three shift (AltGr) is X's Mod5: Control with it still types the key's text.
constexpr quint32 kX11Mod5 = 0x80;

class PeerWidget;

// A scroll bar that also reports the end of the user's action (SB_ENDSCROLL, and
// SB_THUMBPOSITION after a thumb drag), as the system's bars do on release.
class BarWidget final : public QScrollBar {
 public:
  BarWidget(Qt::Orientation o, PeerWidget* owner, int bar);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  PeerWidget* owner_;
  int bar_;
};

class PeerWidget final : public QWidget {
 public:
  PeerWidget(TKQQtWindowClient* c, QWidget* parent) : QWidget(parent), c_(c) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(true);
    sizeMoveEnd_.setSingleShot(true);
    sizeMoveEnd_.setInterval(250);
    QObject::connect(&sizeMoveEnd_, &QTimer::timeout, this, [this] { EndSizeMove(); });
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    KeyWatch::Ensure();
    bars_[SB_HORZ] = new BarWidget(Qt::Horizontal, this, SB_HORZ);
    bars_[SB_VERT] = new BarWidget(Qt::Vertical, this, SB_VERT);
    for (int i : {SB_HORZ, SB_VERT}) {
      bars_[i]->hide();
      QObject::connect(bars_[i], &QAbstractSlider::actionTriggered, this,
                       [this, i](int action) { BarAction(i, action); });
    }
  }

  void Detach() { c_ = nullptr; }
  QScrollBar* Bar(int i) const { return bars_[i]; }
  bool syncing = false;

  TKQQtGeometry Geometry() const {
    TKQQtGeometry g{};
    c_->Geometry(&g);
    return g;
  }

  // Geometry and scroll bars from the control's state.
  void Sync() {
    if (c_ == nullptr) return;
    const TKQQtGeometry g = Geometry();
    syncing = true;
    if (isWindow()) {
      ApplySizeLimits(g);
      move(g.Left, g.Top);
      resize(g.Width, g.Height);
    } else {
      setGeometry(g.ParentBorder + g.Left, g.ParentBorder + g.Top, g.Width, g.Height);
    }
    syncing = false;
    const int b = g.Border;
    bars_[SB_HORZ]->setGeometry(b, b + g.ClientHeight, g.ClientWidth, g.BarHeight);
    bars_[SB_VERT]->setGeometry(b + g.ClientWidth, b, g.BarWidth, g.ClientHeight);
    for (int i : {SB_HORZ, SB_VERT}) {
      TKQQtBar s{};
      c_->Bar(i, &s);
      QScrollBar* q = bars_[i];
      const QSignalBlocker block(q);
      q->setRange(s.Min, s.Max);
      q->setPageStep(std::max(s.Page, 1));
      if (!q->isSliderDown()) q->setValue(s.Pos);
      q->setEnabled(s.Enabled);
      q->setVisible(s.Visible);
    }
    update();
  }

  // A form's border style, icons and modality as window flags.
  void ApplyFrame() {
    TKQQtFrame f{};
    if (c_ == nullptr || !isWindow() || !c_->Frame(&f)) return;
    Qt::WindowFlags flags = Qt::Window;
    if (f.Kind == kqqtFrameDialog) flags = Qt::Dialog;
    if (f.Kind == kqqtFrameTool) flags = Qt::Tool;
    if (f.Frameless) {
      flags |= Qt::FramelessWindowHint;
    } else {
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
      if (f.CloseButton) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (f.MinimizeButton) flags |= Qt::WindowMinimizeButtonHint;
        if (f.MaximizeButton) flags |= Qt::WindowMaximizeButtonHint;
        if (f.HelpButton) flags |= Qt::WindowContextHelpButtonHint;
      }
    }
    const Qt::WindowModality modality = f.Modal ? Qt::ApplicationModal : Qt::NonModal;
    // What Qt does to the geometry here is ours, not the desktop's.
    syncing = true;
    if (flags != windowFlags() || modality != windowModality()) {
      // Changing the flags hides a shown window.
      const bool shown = isVisible();
      setWindowFlags(flags);
      setWindowModality(modality);
      if (shown) show();
    }
    if (c_ != nullptr) ApplySizeLimits(Geometry());
    syncing = false;
  }

  void ApplySizeLimits(const TKQQtGeometry& g) {
    TKQQtFrame f{};
    if (!c_->Frame(&f)) return;
    if (f.Sizeable) {
      setMinimumSize(f.MinWidth, f.MinHeight);
      setMaximumSize(f.MaxWidth > 0 ? f.MaxWidth : QWIDGETSIZE_MAX,
                     f.MaxHeight > 0 ? f.MaxHeight : QWIDGETSIZE_MAX);
    } else {
      setFixedSize(g.Width, g.Height);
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
      TKQQtBar s{};
      c_->Bar(bar, &s);
      const QSignalBlocker block(q);
      q->setSliderPosition(s.Pos);
    }
    c_->Scroll(bar, code, pos);
  }

  void BarReleased(int bar, bool dragged, int pos) {
    if (c_ == nullptr) return;
    QPointer<PeerWidget> self(this);
    if (dragged) c_->Scroll(bar, SB_THUMBPOSITION, pos);
    if (self.isNull() || c_ == nullptr) return;
    c_->Scroll(bar, SB_ENDSCROLL, 0);
    if (!self.isNull() && c_ != nullptr) Sync();
  }

 protected:
  bool event(QEvent* e) override {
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
    const TKQQtGeometry g = Geometry();
    TKQQtSurface s{};
    if (!c_->Surface(&s)) return;
    QPainter p(this);
    const int b = g.Border;
    const QImage img = SurfaceImage(s);
    const QRect client(b, b, g.ClientWidth, g.ClientHeight);
    const QRect r = e->rect() & client;
    if (!r.isEmpty() && !img.isNull()) p.drawImage(r, img, r.translated(-b, -b));
    c_->Painted();
    if (c_ == nullptr) return;
    QRect caret;
    bool caretShown = false;
    const bool hasCaret = CaretRect(caret, &caretShown);
    // A shown caret inverts what lies under it, steadily (no blinking: nothing here runs on the
    // wall clock). Where it was drawn before is painted again from the surface.
    const QRect shownCaret = hasCaret && caretShown ? caret & client : QRect();
    if (!shownCaret.isEmpty()) {
      p.save();
      p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      p.fillRect(shownCaret, Qt::white);
      p.restore();
    }
    if (shownCaret != drawnCaret_) {
      update(drawnCaret_ | shownCaret);
      drawnCaret_ = shownCaret;
    }
    if (!preedit_.isEmpty()) PaintPreedit(p, b);
    // The caret may have moved: an input method places its candidates by it.
    if (hasCaret && hasFocus() && caret != imCaret_) {
      imCaret_ = caret;
      QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
    QRect frame(0, 0, width(), height());
    if (s.Border) {
      p.setPen(Qt::black);
      p.drawRect(frame.adjusted(0, 0, -1, -1));
      frame.adjust(1, 1, -1, -1);
    }
    if (s.ClientEdge) {
      // A sunken edge: shadow and dark shadow above and left, highlight and light below and right.
      // QRect's right and bottom are its last pixels: each ring lies on the outermost pixels
      // left, so that the whole frame is painted.
      for (int ring = 0; ring < 2; ++ring) {
        const QRect f = frame.adjusted(ring, ring, -ring, -ring);
        p.setPen(FromRgb(s.EdgeColors[ring * 2]));
        p.drawLine(f.topLeft(), f.topRight());
        p.drawLine(f.topLeft(), f.bottomLeft());
        p.setPen(FromRgb(s.EdgeColors[ring * 2 + 1]));
        p.drawLine(f.bottomLeft(), f.bottomRight());
        p.drawLine(f.topRight(), f.bottomRight());
      }
    }
    TKQQtBar h{}, v{};
    c_->Bar(SB_HORZ, &h);
    c_->Bar(SB_VERT, &v);
    if (h.Visible && v.Visible)
      p.fillRect(QRect(b + g.ClientWidth, b + g.ClientHeight, g.BarWidth, g.BarHeight),
                 FromRgb(s.FaceColor));
  }

  // The fingers still down become the window's touch points.
  void Touch(QTouchEvent* e) {
    e->accept();
    if (c_ == nullptr) return;
    std::vector<TKQQtTouchPoint> points;
    if (e->type() != QEvent::TouchCancel) {
      const int bw = Geometry().Border;
      for (const QEventPoint& p : e->points()) {
        if (p.state() == QEventPoint::Released) continue;
        points.push_back(TKQQtTouchPoint{p.id(), p.position().x() - bw, p.position().y() - bw});
      }
    }
    c_->Touch(points.data(), points.size());
  }

  // Touch-pad pinches and pans; other native gestures go to Qt.
  bool NativeGesture(QNativeGestureEvent* e) {
    int kind;
    switch (e->gestureType()) {
      case Qt::BeginNativeGesture:
        kind = kqqtGestureBegin;
        break;
      case Qt::EndNativeGesture:
        kind = kqqtGestureEnd;
        break;
      case Qt::ZoomNativeGesture:
        kind = kqqtGestureZoom;
        break;
      case Qt::PanNativeGesture:
        kind = kqqtGesturePan;
        break;
      default:
        return false;
    }
    e->accept();
    if (c_ == nullptr) return true;
    const int bw = Geometry().Border;
    c_->TouchpadGesture(kind, e->position().x() - bw, e->position().y() - bw, e->value(),
                        e->delta().x(), e->delta().y());
    return true;
  }

  void Button(QMouseEvent* e, bool down, bool dbl) {
    int b;
    if (c_ == nullptr || !ToButton(e->button(), b)) return;
    const TKQQtGeometry g = Geometry();
    const QPoint p = e->position().toPoint() - QPoint(g.Border, g.Border);
    // Presses on the border or the scroll-bar corner are not the client's.
    if (down && (p.x() < 0 || p.y() < 0 || p.x() >= g.ClientWidth || p.y() >= g.ClientHeight))
      return;
    c_->MouseButton(b, down, dbl, p.x(), p.y(), Mods(e->modifiers()));
  }
  void mousePressEvent(QMouseEvent* e) override { Button(e, true, false); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Button(e, true, true); }
  void mouseReleaseEvent(QMouseEvent* e) override { Button(e, false, false); }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (c_ == nullptr) return;
    const int bw = Geometry().Border;
    const QPoint p = e->position().toPoint() - QPoint(bw, bw);
    c_->MouseMove(p.x(), p.y(), Mods(e->modifiers()));
  }
  void wheelEvent(QWheelEvent* e) override {
    e->accept();
    if (c_ == nullptr) return;
    const int bw = Geometry().Border;
    const QPoint p = e->position().toPoint() - QPoint(bw, bw);
    const QPoint d = e->angleDelta();
    if (d.y() != 0) c_->MouseWheel(p.x(), p.y(), d.y(), Mods(e->modifiers()), false);
    if (d.x() != 0 && c_ != nullptr)
      c_->MouseWheel(p.x(), p.y(), d.x(), Mods(e->modifiers()), true);
  }
  // A key arrives as its virtual key, the first UTF-16 unit of its text with the key-down; every
  // other unit of the text follows as a character of its own, and the text of a key without a
  // virtual key arrives as characters alone. Alt makes the key a command, not text; Control
  // makes it its letter's control character. A key goes up as the key it went down as (the
  // spare key a tool bound to a character may be unbound by its release), and a key whose
  // press the input method took goes down before it goes up.
  void Key(QKeyEvent* e, bool down) {
    if (c_ == nullptr) return;
    KeyRecord* r = RecordOf(e->nativeScanCode());
    uint16_t vk = MapKey(e);
    const int mods = Mods(e->modifiers());
    if (!down && r != nullptr) {
      const KeyRecord was = *r;
      *r = KeyRecord{};
      if (was.Down != 0) {
        vk = was.Down;
      } else if (was.Pressed && !was.Delivered && vk != 0) {
        c_->Key(vk, true, mods, 0);
        if (c_ == nullptr) return;
      }
    }
    QString t = down && !(e->modifiers() & Qt::AltModifier) ? e->text() : QString();
    if (!t.isEmpty() && (e->modifiers() & Qt::ControlModifier) &&
        !(e->nativeModifiers() & kX11Mod5))
      t = ControlText(vk, t);
    if (down && r != nullptr && vk != 0) r->Down = vk;
    qsizetype next = 0;
    if (vk != 0) {
      c_->Key(vk, down, mods, t.isEmpty() ? 0 : t[0].unicode());
      next = 1;
    }
    Chars(t, next);
  }
  void Chars(const QString& t, qsizetype from) {
    for (qsizetype i = from; i < t.size() && c_ != nullptr; ++i)
      if (t[i].unicode() != 0) c_->Char(t[i].unicode());
  }
  // What an input method (compose sequences, IMEs) commits is typed text. What it is still
  // composing (the pre-edit text) is shown over the window at the caret, as the system shows a
  // composition for windows that do not draw their own, and reaches the control only when it is
  // committed.
  void inputMethodEvent(QInputMethodEvent* e) override {
    e->accept();
    const QString preedit = e->preeditString();
    int cursor = static_cast<int>(preedit.size());
    for (const QInputMethodEvent::Attribute& a : e->attributes())
      if (a.type == QInputMethodEvent::Cursor) cursor = std::clamp(a.start, 0, cursor);
    if (preedit != preedit_ || cursor != preeditCursor_) {
      preedit_ = preedit;
      preeditCursor_ = cursor;
      update();
    }
    if (c_ != nullptr) Commit(e);
    if (c_ != nullptr && hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
  }
  // A commit made while the server's press of a key is handled (the key after a dead key)
  // comes as that key going down with the composed text, as a keyboard typing it would; its
  // release follows. Other commits replace what they name and type their text.
  void Commit(QInputMethodEvent* e) {
    const QString commit = e->commitString();
    const int replaceLength = std::max(e->replacementLength(), 0);
    const quint32 code = g_pressing;
    if (replaceLength == 0 && !commit.isEmpty() &&
        CommitWithPress([self = QPointer<PeerWidget>(this), code, commit] {
          KeyRecord* r = RecordOf(code);
          const uint16_t vk = ComposedKey(commit, code);
          if (r != nullptr) *r = KeyRecord{vk, true, true};
          if (self.isNull() || self->c_ == nullptr) return;
          self->c_->Key(vk, true, Mods(QGuiApplication::keyboardModifiers()), commit[0].unicode());
          self->Chars(commit, 1);
        }))
      return;
    if (commit.isEmpty() && replaceLength == 0) return;
    c_->Commit(reinterpret_cast<const char16_t*>(commit.utf16()),
               static_cast<size_t>(commit.size()), e->replacementStart(), replaceLength);
  }
  // The control's text around the caret, and the caret and anchor in it.
  bool Surrounding(QString& text, int& cursor, int& anchor) const {
    if (c_ == nullptr) return false;
    std::vector<char16_t> buf(256);
    size_t n = 0;
    int32_t cur = 0, anc = 0;
    if (!c_->Surrounding(buf.data(), buf.size(), &n, &cur, &anc)) return false;
    if (n > buf.size()) {
      buf.resize(n);
      if (c_ == nullptr || !c_->Surrounding(buf.data(), buf.size(), &n, &cur, &anc)) return false;
      n = std::min(n, buf.size());
    }
    text = QString::fromUtf16(buf.data(), static_cast<qsizetype>(n));
    cursor = std::clamp(cur, 0, static_cast<int>(text.size()));
    anchor = std::clamp(anc, 0, static_cast<int>(text.size()));
    return true;
  }
  QVariant inputMethodQuery(Qt::InputMethodQuery q) const override {
    switch (q) {
      case Qt::ImEnabled:
        return true;
      case Qt::ImCursorRectangle: {
        QRect r;
        if (!CaretRect(r)) break;
        // Inside the pre-edit text, the caret is the method's own.
        if (!preedit_.isEmpty())
          r.translate(QFontMetrics(PreeditFont(r)).horizontalAdvance(preedit_.left(preeditCursor_)),
                      0);
        return r;
      }
      case Qt::ImFont: {
        QRect r;
        if (CaretRect(r)) return PreeditFont(r);
        break;
      }
      case Qt::ImSurroundingText:
      case Qt::ImCursorPosition:
      case Qt::ImAnchorPosition:
      case Qt::ImCurrentSelection:
      case Qt::ImTextBeforeCursor:
      case Qt::ImTextAfterCursor: {
        QString text;
        int cursor = 0, anchor = 0;
        if (!Surrounding(text, cursor, anchor)) break;
        if (q == Qt::ImSurroundingText) return text;
        if (q == Qt::ImCursorPosition) return cursor;
        if (q == Qt::ImAnchorPosition) return anchor;
        if (q == Qt::ImTextBeforeCursor) return text.left(cursor);
        if (q == Qt::ImTextAfterCursor) return text.mid(cursor);
        return text.mid(std::min(cursor, anchor), std::abs(cursor - anchor));
      }
      default:
        break;
    }
    return QWidget::inputMethodQuery(q);
  }
  // The system caret of the window's control, in widget coordinates.
  bool CaretRect(QRect& r, bool* shown = nullptr) const {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool visible = false;
    if (c_ == nullptr || !c_->Caret(&x, &y, &w, &h, &visible)) return false;
    if (shown != nullptr) *shown = visible;
    int32_t b = 0;
    {
      TKQQtGeometry g{};
      c_->Geometry(&g);
      b = g.Border;
    }
    r = QRect(b + x, b + y, std::max(w, 1), std::max(h, 1));
    return true;
  }
  QFont PreeditFont(const QRect& caret) const {
    QFont f = font();
    f.setPixelSize(std::clamp(caret.height() * 4 / 5, 8, 200));
    return f;
  }
  // The text being composed, underlined on the window's background at the caret (at the client
  // area's corner when the control shows no caret).
  void PaintPreedit(QPainter& p, int border) {
    QRect caret;
    if (!CaretRect(caret)) caret = QRect(border, border, 1, fontMetrics().height());
    const QFont f = PreeditFont(caret);
    const QFontMetrics m(f);
    const QRect box(caret.left(), caret.top(), m.horizontalAdvance(preedit_) + 2,
                    std::max(caret.height(), m.height()));
    p.save();
    p.setClipRect(rect());
    p.fillRect(box, palette().color(QPalette::Base));
    p.setFont(f);
    p.setPen(palette().color(QPalette::Text));
    const int base = box.top() + (box.height() - m.height()) / 2 + m.ascent();
    p.drawText(box.left() + 1, base, preedit_);
    p.drawLine(box.left() + 1, base + 2, box.right() - 1, base + 2);
    const int cx = box.left() + 1 + m.horizontalAdvance(preedit_.left(preeditCursor_));
    p.drawLine(cx, box.top(), cx, box.bottom());
    p.restore();
  }
  void focusOutEvent(QFocusEvent* e) override {
    if (!preedit_.isEmpty()) {
      preedit_.clear();
      update();
    }
    // The control takes its caret away with the focus.
    if (!drawnCaret_.isEmpty()) update(drawnCaret_);
    QWidget::focusOutEvent(e);
  }
  // A commit waiting for the key delivered here runs after it.
  void keyPressEvent(QKeyEvent* e) override {
    Key(e, true);
    RunWaitingCommits();
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    Key(e, false);
    RunWaitingCommits();
  }
  void leaveEvent(QEvent*) override {
    if (c_ != nullptr) c_->MouseLeave();
  }
  void resizeEvent(QResizeEvent*) override { BoundsFromDesktop(); }
  void moveEvent(QMoveEvent*) override { BoundsFromDesktop(); }
  // The desktop moved or sized the window. A change of size is the user dragging a border;
  // the desktop tells nothing of the end of the drag, so the size-move loop ends when the size
  // has kept still for a moment.
  void BoundsFromDesktop() {
    if (c_ == nullptr || !isWindow() || syncing) return;
    const TKQQtGeometry g = Geometry();
    if (g.Left == x() && g.Top == y() && g.Width == width() && g.Height == height()) return;
    if (width() != g.Width || height() != g.Height) {
      QPointer<PeerWidget> self(this);
      if (!sizeMoveEnd_.isActive()) {
        c_->SizeMove(true);
        if (self.isNull() || c_ == nullptr) return;
      }
      sizeMoveEnd_.start();
    }
    c_->BoundsChanged(x(), y(), width(), height());
  }

 private:
  void EndSizeMove() {
    if (c_ != nullptr) c_->SizeMove(false);
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The control decides (a form hides itself); Qt does not close on its own.
    e->ignore();
    if (c_ != nullptr) c_->CloseRequest();
  }

 private:
  TKQQtWindowClient* c_;
  // What the input method is composing, and its cursor in it (UTF-16 units).
  QString preedit_;
  int preeditCursor_ = 0;
  QRect imCaret_;  // the caret the input method last heard of
  QRect drawnCaret_;  // the caret on the screen (widget coordinates)
  QScrollBar* bars_[2];
  QTimer sizeMoveEnd_;
};

BarWidget::BarWidget(Qt::Orientation o, PeerWidget* owner, int bar)
    : QScrollBar(o, owner), owner_(owner), bar_(bar) {
  setFocusPolicy(Qt::NoFocus);
}

void BarWidget::mouseReleaseEvent(QMouseEvent* e) {
  const bool dragged = isSliderDown();
  const int pos = sliderPosition();
  QScrollBar::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) owner_->BarReleased(bar_, dragged, pos);
}

class QtWindow final : public TKQQtWindow {
 public:
  QtWindow(TKQQtWindowClient* c, QWidget* parent, bool popup) {
    w_ = new PeerWidget(c, parent);
    if (popup) {
      // A tool window of the origin's window: frameless, never active, and not blocked while
      // that window is modal.
      w_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::NoDropShadowWindowHint);
      w_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
  }
  ~QtWindow() override {
    if (w_.isNull()) return;
    // Later: the widget may be the one whose event handler destroyed the control.
    w_->Detach();
    w_->hide();
    w_->setParent(nullptr);
    w_->deleteLater();
  }

  // A popup's widget lives inside its origin's window and may go with it first.
  void Sync() override {
    if (!w_.isNull()) w_->Sync();
  }
  void ApplyFrame() override {
    if (!w_.isNull()) w_->ApplyFrame();
  }
  void SetVisible(bool AsChild, bool AsWindow) override {
    if (w_.isNull()) return;
    const bool child = w_->parentWidget() != nullptr && !w_->isWindow();
    w_->setVisible(child ? AsChild : AsWindow);
  }
  bool Visible() override { return !w_.isNull() && w_->isVisible(); }
  void Update(int32_t X, int32_t Y, int32_t Width, int32_t Height) override {
    if (!w_.isNull()) w_->update(QRect(X, Y, Width, Height));
  }
  void RepaintNow() override {
    // repaint() paints before it returns.
    if (w_.isNull()) return;
    if (w_->isVisible()) {
      w_->repaint();
    } else if (QWidget* p = w_->parentWidget(); p != nullptr && p->isVisible()) {
      // What the hidden window covered shows the parent again.
      p->repaint(w_->geometry());
    }
  }
  void SetCursor(const TKQQtCursor& Cursor) override {
    if (!w_.isNull()) w_->setCursor(MakeCursor(Cursor));
  }
  void SetFocus(bool Focused) override {
    if (w_.isNull()) return;
    if (Focused) {
      w_->setFocus(Qt::OtherFocusReason);
    } else if (w_->hasFocus()) {
      w_->clearFocus();
    }
  }
  void SetTitle(const char* Text) override {
    if (!w_.isNull() && w_->isWindow()) w_->setWindowTitle(QString::fromUtf8(Text));
  }
  bool ShowHint(const char* Text, int32_t X, int32_t Y) override {
    if (w_.isNull()) return false;
    QToolTip::showText(QPoint(X, Y), QString::fromUtf8(Text), w_.data());
    return true;
  }
  void* Widget() override { return w_.data(); }
  void* ScrollBar(int Bar) override {
    if (w_.isNull() || (Bar != SB_HORZ && Bar != SB_VERT)) return nullptr;
    return w_->Bar(Bar);
  }

  PeerWidget* Peer() const { return w_.data(); }

 private:
  QPointer<PeerWidget> w_;
};

struct ModalLoop {
  const void* key;
  QEventLoop* loop;
};

class QtWindows final : public TKQQtWindows {
 public:
  TKQQtWindow* NewWindow(TKQQtWindowClient* Client, TKQQtWindow* Parent, bool Popup,
                         TKQQtWindow* Origin, const char* Title) override {
    QWidget* parent = nullptr;
    if (Popup) {
      // The Qt window that holds the origin control, if any.
      if (auto* o = static_cast<QtWindow*>(Origin); o != nullptr && o->Peer() != nullptr)
        parent = o->Peer()->window();
    } else if (Parent != nullptr) {
      parent = static_cast<QtWindow*>(Parent)->Peer();
    }
    auto* w = new QtWindow(Client, parent, Popup);
    if (parent == nullptr) w->Peer()->setWindowTitle(QString::fromUtf8(Title));
    return w;
  }

  void RunModalLoop(const void* Key, TKQQtModalClient* Client) override {
    QEventLoop loop;
    loops_.push_back({Key, &loop});
    // Done also covers what sends no event of its own (the application terminating).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (Client->Done()) loop.quit();
    });
    poll.start(50);
    loop.exec();
    loops_.erase(std::remove_if(loops_.begin(), loops_.end(),
                                [&](const ModalLoop& m) { return m.loop == &loop; }),
                 loops_.end());
  }

  void EndModalLoop(const void* Key) override {
    for (const ModalLoop& m : loops_)
      if (m.key == Key) m.loop->quit();
  }

  void HideHint() override { QToolTip::hideText(); }

  void ScreenCursor(const TKQQtCursor* Cursor) override {
    if (Cursor == nullptr) {
      if (overridden_) QGuiApplication::restoreOverrideCursor();
      overridden_ = false;
    } else if (overridden_) {
      QGuiApplication::changeOverrideCursor(MakeCursor(*Cursor));
    } else {
      QGuiApplication::setOverrideCursor(MakeCursor(*Cursor));
      overridden_ = true;
    }
  }

 private:
  std::vector<ModalLoop> loops_;
  bool overridden_ = false;
};

}  // namespace

namespace kqqt {

TKQQtWindows& Windows() {
  static QtWindows part;
  return part;
}

QWidget* WidgetOf(TKQQtWindow* Window) {
  return Window != nullptr ? static_cast<QWidget*>(Window->Widget()) : nullptr;
}

}  // namespace kqqt
