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

// Keys as xcb reports them: a key with a virtual key brings its first unit with the key-down;
// a key without one (an accented letter, a character outside the BMP) brings its text as
// characters alone; Alt makes no text.
TEST_F(QtHost, TypedTextArrivesAsUtf16Units) {
  TProbe* p = f_->probe;
  auto type = [&](int key, Qt::KeyboardModifiers mods, const char* text) {
    QKeyEvent down(QEvent::KeyPress, key, mods, QString::fromUtf8(text));
    QApplication::sendEvent(widget_, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods, QString::fromUtf8(text));
    QApplication::sendEvent(widget_, &up);
  };
  type(Qt::Key_Eacute, Qt::NoModifier, "\u00e9");
  type(Qt::Key_unknown, Qt::NoModifier, "\U0001F600");
  type(Qt::Key_A, Qt::NoModifier, "a");
  type(Qt::Key_Exclam, Qt::AltModifier | Qt::ShiftModifier, "!");
  std::vector<uintptr_t> units;
  for (const auto& m : p->Of(WM_CHAR)) units.push_back(m.wparam);
  EXPECT_EQ(units, (std::vector<uintptr_t>{0xE9, 0xD83D, 0xDE00, 'a'}));
  EXPECT_EQ(p->keys, (std::vector<std::string>{"down 65", "press a", "up 65"}));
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
