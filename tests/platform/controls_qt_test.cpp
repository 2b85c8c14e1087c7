// The window layer through the Qt host, driven by Qt's own test tools on the
// offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <thread>

#include "control_probe.h"
#include "platform/application.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/host_qt.h"
#include "platform/input.h"
#include "platform_env.h"

namespace {

class QtHost : public testing::Test {
 protected:
  void SetUp() override {
    f_ = std::make_unique<ProbeForm>(whQt);
    widget_ = KQQtWidget(f_->probe);
    ASSERT_NE(widget_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_->window()));
    KQTestHost::ProcessPaints();
    f_->probe->Clear();
  }
  void TearDown() override {
    f_.reset();
    KQResetKeyState();
  }
  std::unique_ptr<ProbeForm> f_;
  QWidget* widget_ = nullptr;
};

TEST_F(QtHost, ClickArrivesAsLeftMouseDownAtTheClientPoint) {
  QTest::mouseClick(widget_, Qt::LeftButton, Qt::ShiftModifier, QPoint(30, 40));
  auto& m = f_->probe->mouse;
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[0].kind, "down");
  EXPECT_EQ(m[0].button, mbLeft);
  EXPECT_EQ(m[0].x, 30);
  EXPECT_EQ(m[0].y, 40);
  EXPECT_TRUE(m[0].shift.Contains(ssLeft));
  EXPECT_TRUE(m[0].shift.Contains(ssShift));
  EXPECT_EQ(m.back().kind, "up");
  EXPECT_EQ(f_->probe->Of(WM_LBUTTONDOWN).size(), 1u);
}

TEST_F(QtHost, BorderShiftsTheClientArea) {
  f_.reset();
  f_ = std::make_unique<ProbeForm>(whQt, 0, WS_EX_CLIENTEDGE);
  widget_ = KQQtWidget(f_->probe);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(widget_->window()));
  QTest::mouseClick(widget_, Qt::RightButton, Qt::NoModifier, QPoint(12, 12));
  ASSERT_FALSE(f_->probe->mouse.empty());
  EXPECT_EQ(f_->probe->mouse[0].button, mbRight);
  EXPECT_EQ(f_->probe->mouse[0].x, 10);
  EXPECT_EQ(f_->probe->mouse[0].y, 10);
  f_->probe->Clear();
  QTest::mouseClick(widget_, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));  // on the edge
  EXPECT_TRUE(f_->probe->Of(WM_LBUTTONDOWN).empty());
}

TEST_F(QtHost, PageDownOnTheScrollBarGivesThePageDownCode) {
  TProbe* p = f_->probe;
  TScrollInfo si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMax = 65535;
  si.nPage = 8192;
  si.nPos = 0;
  SetScrollInfo(p->Handle(), SB_VERT, si, true);
  auto* bar = static_cast<QScrollBar*>(KQQtScrollBar(p, SB_VERT));
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->geometry(), QRect(183, 0, 17, 150));
  EXPECT_EQ(bar->maximum(), 65535 - 8192 + 1);
  // Below the thumb, above the arrow.
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 120));
  auto m = p->Of(WM_VSCROLL);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(LOWORD(m[0].wparam), SB_PAGEDOWN);
  EXPECT_EQ(LOWORD(m[1].wparam), SB_ENDSCROLL);
  // The thumb waits for the control.
  EXPECT_EQ(bar->value(), 0);
  si.fMask = SIF_POS;
  si.nPos = 8192;
  SetScrollInfo(p->Handle(), SB_VERT, si, true);
  EXPECT_EQ(bar->value(), 8192);
  p->Clear();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, 2));  // the up arrow
  m = p->Of(WM_VSCROLL);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(LOWORD(m[0].wparam), SB_LINEUP);
}

TEST_F(QtHost, DrawingOnTheCanvasReachesTheScreen) {
  TProbe* p = f_->probe;
  TCanvas* c = p->Canvas();
  c->Brush()->Color = clLime;
  c->FillRect({50, 60, 70, 80});
  EXPECT_EQ(p->DirtyRect(), (TRect{50, 60, 70, 80}));
  ASSERT_TRUE(WaitUntil([&] { return p->DirtyRect() == TRect{0, 0, 0, 0}; }));
  const QImage shot = widget_->grab().toImage();
  EXPECT_EQ(shot.pixelColor(55, 65), QColor(0, 255, 0));
  EXPECT_EQ(shot.pixelColor(5, 5), QColor(255, 0, 0));  // painted by Paint
  EXPECT_EQ(p->paints, 1);
}

TEST_F(QtHost, KeysWheelAndCursor) {
  TProbe* p = f_->probe;
  QTest::keyClick(widget_, Qt::Key_Left);
  EXPECT_EQ(p->keys, (std::vector<std::string>{"down 37", "up 37"}));
  p->Clear();
  QTest::keyClick(widget_, Qt::Key_Tab);
  EXPECT_EQ(p->keys.front(), "down 9");
  p->Clear();
  QTest::keyClick(widget_, Qt::Key_A);
  EXPECT_EQ(p->keys, (std::vector<std::string>{"down 65", "press a", "up 65"}));

  QWheelEvent wheel(QPointF(20, 30), widget_->mapToGlobal(QPointF(20, 30)), QPoint(),
                    QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget_, &wheel);
  auto w = p->Of(WM_MOUSEWHEEL);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w[0].wparam), WHEEL_DELTA);

  p->SetCursor(crHandPoint);
  EXPECT_EQ(widget_->cursor().shape(), Qt::PointingHandCursor);
  TKQCursorImage img;
  ASSERT_TRUE(KQLoadCursorResource("MANO", img));
  Screen->SetCursors(1782, img);
  p->SetCursor(1782);
  EXPECT_EQ(widget_->cursor().shape(), Qt::BitmapCursor);
  Screen->RemoveCursor(1782);
}

// Keys as Qt's platforms report them. Every key that types has a virtual key: its name, else the
// US key at its place on the keyboard (the X key code, evdev + 8), else the US key of a shifted
// character; a character no key stands for comes as VK_PACKET. The first UTF-16 unit of the text
// comes with the key-down, further units as characters of their own; Alt makes no text; Control
// makes the control character of the key's letter on every layout (X gives a Cyrillic or Greek
// letter as it is), or nothing, but AltGr with it types; a key goes up as it went down, and no
// key stays down; a key that neither types nor has a name sends nothing.
TEST_F(QtHost, EveryTypingKeyHasAVirtualKeyAndItsTextArrivesAsUtf16Units) {
  struct Row {
    int key;
    Qt::KeyboardModifiers mods;
    quint32 scanCode;  // 0: an event no keyboard sent
    const char* text;
    std::vector<std::string> keys;
    std::vector<uintptr_t> units;
    // The release as the server sends it, when it differs (a spare key unbound by then).
    int upKey = 0;
    const char* upText = nullptr;
    quint32 native = 0;  // X modifier state
  } rows[] = {
      {Qt::Key_A, Qt::NoModifier, 0, "a", {"down 65", "press a", "up 65"}, {'a'}},
      {Qt::Key_Exclam, Qt::ShiftModifier, 0, "!", {"down 49 shift", "press !", "up 49"}, {'!'}},
      {Qt::Key_Question, Qt::ShiftModifier, 0, "?", {"down 191 shift", "press ?", "up 191"}, {'?'}},
      {Qt::Key_At, Qt::ShiftModifier, 0, "@", {"down 50 shift", "press @", "up 50"}, {'@'}},
      {Qt::Key_Underscore,
       Qt::ShiftModifier,
       0,
       "_",
       {"down 189 shift", "press _", "up 189"},
       {'_'}},
      // A French keyboard's 2 key, a Russian keyboard's A key, with and without Ctrl.
      {Qt::Key_Eacute, Qt::NoModifier, 11, "\u00e9", {"down 50", "up 50"}, {0xE9}},
      {0x0424, Qt::NoModifier, 38, "\u0444", {"down 65", "up 65"}, {0x444}},
      {0x0424, Qt::ControlModifier, 38, "\u0444", {"down 65", "press \x01", "up 65"}, {1}},
      {0x0424,
       Qt::ControlModifier | Qt::ShiftModifier,
       38,
       "\u0424",
       {"down 65 shift", "press \x01", "up 65"},
       {1}},
      // A Greek keyboard's B key and a Czech keyboard's 2 key (ě), with Ctrl; a Latin letter
      // with the control character X made of it.
      {0x0392, Qt::ControlModifier, 56, "\u03b2", {"down 66", "press \x02", "up 66"}, {2}},
      {0x011A, Qt::ControlModifier, 11, "\u011b", {"down 50", "up 50"}, {}},
      {Qt::Key_V, Qt::ControlModifier, 55, "\x16", {"down 86", "press \x16", "up 86"}, {0x16}},
      {Qt::Key_BracketLeft,
       Qt::ControlModifier,
       34,
       "\x1b",
       {"down 219", "press \x1b", "up 219"},
       {0x1B}},
      // AltGr+E on a German keyboard, Ctrl held as well (xkb's level three is X's Mod5).
      {0x20AC, Qt::ControlModifier, 26, "\u20ac", {"down 69", "up 69"}, {0x20AC}, 0, nullptr, 0x84},
      // A spare key xdotool bound to a character and unbound before its release.
      {0x20AC,
       Qt::NoModifier,
       200,
       "\u20ac",
       {"down 231", "up 231"},
       {0x20AC},
       Qt::Key_unknown,
       ""},
      // The key between left Shift and Z.
      {Qt::Key_Less, Qt::NoModifier, 94, "<", {"down 226", "press <", "up 226"}, {'<'}},
      // No key stands for these.
      {Qt::Key_Eacute, Qt::NoModifier, 0, "\u00e9", {"down 231", "up 231"}, {0xE9}},
      {Qt::Key_unknown, Qt::NoModifier, 0, "\u20ac", {"down 231", "up 231"}, {0x20AC}},
      {Qt::Key_unknown, Qt::NoModifier, 0, "\U0001F600", {"down 231", "up 231"}, {0xD83D, 0xDE00}},
      {Qt::Key_Exclam,
       Qt::AltModifier | Qt::ShiftModifier,
       0,
       "!",
       {"down 49 alt shift", "up 49"},
       {}},
      {Qt::Key_VolumeUp, Qt::NoModifier, 0, "", {}, {}},
  };
  TProbe* p = f_->probe;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    p->Clear();
    const QString text = QString::fromUtf8(r.text);
    QKeyEvent down(QEvent::KeyPress, r.key, r.mods, r.scanCode, 0, r.native, text);
    QApplication::sendEvent(widget_, &down);
    QKeyEvent up(QEvent::KeyRelease, r.upKey != 0 ? r.upKey : r.key, r.mods, r.scanCode, 0,
                 r.native, r.upText != nullptr ? QString::fromUtf8(r.upText) : text);
    QApplication::sendEvent(widget_, &up);
    std::vector<uintptr_t> units;
    for (const auto& m : p->Of(WM_CHAR)) units.push_back(m.wparam);
    EXPECT_EQ(units, r.units);
    EXPECT_EQ(p->keys, r.keys);
    for (int vk = 0; vk < 256; ++vk) {
      const bool modifier = vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU ||
                            (vk >= VK_LSHIFT && vk <= VK_RMENU);
      if (!modifier) EXPECT_GE(GetKeyState(vk), 0) << vk;
    }
    KQResetKeyState();
  }
}

TEST_F(QtHost, PostedFromAThreadArrivesOnTheUserInterfaceThread) {
  TProbe* p = f_->probe;
  const HWND h = p->Handle();
  std::thread worker([h] {
    for (uint32_t msg = 8024; msg <= 8030; ++msg) PostMessage(h, msg, msg - 8024, 0);
  });
  worker.join();
  ASSERT_TRUE(WaitUntil([&] { return !p->Of(8030).empty(); }));
  for (uint32_t msg = 8024; msg <= 8030; ++msg) {
    auto m = p->Of(msg);
    ASSERT_EQ(m.size(), 1u) << msg;
    EXPECT_EQ(m[0].thread, std::this_thread::get_id());
    EXPECT_EQ(m[0].wparam, msg - 8024);
  }
}

TEST_F(QtHost, ClosingAFormHidesIt) {
  // The probe's form is the main form; a second one only hides when the user closes it.
  ASSERT_EQ(KQMainForm(), f_->form);
  TForm second(nullptr);
  second.SetCaption("second");
  second.SetClientSize(120, 80);
  bool closed = false;
  second.OnClose = [&](TObject*, TCloseAction&) { closed = true; };
  second.Show();
  QWidget* top = KQQtWidget(&second);
  ASSERT_NE(top, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
  EXPECT_EQ(top->windowTitle(), QString("second"));
  EXPECT_EQ(top->size(), QSize(120, 80));
  const bool wasTerminated = Application->Terminated();
  top->close();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(second.Visible());
  EXPECT_FALSE(top->isVisible());
  EXPECT_EQ(Application->Terminated(), wasTerminated);
}

}  // namespace
