// Forms on the Qt host (offscreen): a real modal loop, window flags from the
// border style and icons, the end of a user's resize and hints as tooltips.

#include <gtest/gtest.h>

#include <QTest>
#include <QToolTip>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "platform/application.h"
#include "platform/buttons.h"
#include "platform/form.h"
#include "platform/hints.h"
#include "platform/host_memory.h"
#include "platform/host_qt.h"
#include "platform/input.h"
#include "platform/messages.h"
#include "platform/timer.h"
#include "platform_env.h"

namespace {

// Each test here drives forms whose windows are real QWidgets, reached through KQQtWidget, and
// compares the form's own state with the widget's. The fixture selects the Qt host before a test
// body makes its first form, and the bodies free their forms and timers before TearDown restores
// the default host. Key state, the frozen tick count and a pending hint outlive a single form, so
// TearDown resets them even when an assertion has ended a test early.
class QtForms : public testing::Test {
 protected:
  void SetUp() override { KQSetWindowHost(whQt); }
  void TearDown() override {
    KQSetWindowHost(whDefault);
    KQResetKeyState();
    KQUnfreezeTickCount();
    KQCancelHint();
  }
};

// Counts the messages posted to it.
class TCounter : public TMessageTarget {
 public:
  // Counts without looking at the message or passing it on, so a count of 1 means exactly one
  // message of whatever kind arrived.
  void WndProc(TMessage&) override { ++count; }
  int count = 0;
};

TEST_F(QtForms, ModalLoopEndsWhenATimerSetsTheResultWhileOtherTimersTick) {
  TForm other(nullptr);
  other.SetBounds(0, 0, 200, 100);
  other.Show();
  TTimer otherTimer(nullptr);
  // At 10 ms against the closer's 150 ms this timer has time for several ticks before the dialog
  // closes, so a count of zero means the modal loop starved it.
  otherTimer.SetInterval(10);
  int otherTicks = 0;
  otherTimer.OnTimer = [&](TObject*) { ++otherTicks; };

  // On the heap, because the second run below deletes the form from its own OnClose.
  auto* dialog = new TForm(nullptr);
  dialog->SetBounds(0, 0, 240, 120);
  dialog->SetPosition(poScreenCenter);
  auto* ok = new TBitBtn(dialog);
  ok->SetParent(dialog);
  ok->SetModalResult(mrOk);
  TTimer closer(nullptr);
  // Held back until OnActivate, so the 150 ms start once the dialog is up and not while the test
  // is still setting it up.
  closer.SetEnabled(false);
  closer.SetInterval(150);
  bool modalDuringRun = false;
  int ticksWhenClosing = 0;
  TCounter posted;
  // The modality is read here because it holds only while ShowModal runs. The handler stops its
  // own timer first so that it fires once per run, and the click on ok supplies the mrOk that ends
  // the loop.
  closer.OnTimer = [&](TObject*) {
    closer.SetEnabled(false);
    QWidget* w = KQQtWidget(dialog);
    modalDuringRun = w != nullptr && w->isVisible() && w->windowModality() == Qt::ApplicationModal;
    ticksWhenClosing = otherTicks;
    PostMessage(posted.Handle(), WM_USER, 0, 0);
    ok->Click();
  };
  int closes = 0;
  dialog->OnActivate = [&](TObject*) { closer.SetEnabled(true); };
  dialog->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
  EXPECT_EQ(dialog->ShowModal(), mrOk);
  EXPECT_TRUE(modalDuringRun);
  EXPECT_GT(ticksWhenClosing, 0);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(dialog->Visible());
  // The widget survives the run. If it stayed application modal, a later plain Show would block
  // the other windows.
  EXPECT_EQ(KQQtWidget(dialog)->windowModality(), Qt::NonModal);
  // What was posted during the run was delivered by the same loop or right after.
  EXPECT_TRUE(WaitUntil([&] { return posted.count == 1; }));

  // A form freed from its own close handler leaves the loop cleanly.
  dialog->OnClose = [&](TObject* sender, TCloseAction&) { delete static_cast<TForm*>(sender); };
  // OnActivate from the first run is still in place and enables the timer again. Close gives
  // mrCancel and OnClose then deletes the dialog, so nothing may touch it once ShowModal returns.
  closer.OnTimer = [&](TObject*) {
    closer.SetEnabled(false);
    dialog->Close();
  };
  EXPECT_EQ(dialog->ShowModal(), mrCancel);
}

// Every way of making a top-level form visible shows its window as Show
// does: made, placed, exposed and activated once.
TEST_F(QtForms, EveryWayOfMakingAFormVisibleShowsItsWindow) {
  const struct {
    const char* way;
    std::function<void(TForm&)> show;
  } ways[] = {
      {"Show", [](TForm& f) { f.Show(); }},
      {"SetVisible", [](TForm& f) { f.SetVisible(true); }},
      {"TControl::Show", [](TForm& f) { static_cast<TControl&>(f).Show(); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    TForm f(nullptr);
    // Left starts at 0, so a value above 0 after showing can only come from the centring.
    f.SetBounds(0, 0, 160, 100);
    f.SetPosition(poScreenCenter);
    int activated = 0;
    f.OnActivate = [&](TObject*) { ++activated; };
    w.show(f);
    EXPECT_TRUE(f.Visible());
    EXPECT_TRUE(f.Showing());
    EXPECT_EQ(activated, 1);
    EXPECT_GT(f.Left(), 0);  // placed by Position before it showed
    QWidget* widget = KQQtWidget(&f);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(widget));
    // Hidden and made visible again the same way: shown again.
    f.SetVisible(false);
    EXPECT_FALSE(widget->isVisible());
    w.show(f);
    EXPECT_TRUE(widget->isVisible());
  }
}

// The window is checked as a fixed dialog and then, while still showing, as a sizeable one. Qt
// hides a widget whose window flags change, so the isVisible check after the switch proves that
// the host showed it again.
TEST_F(QtForms, BorderStyleAndIconsBecomeWindowFlags) {
  TForm f(nullptr);
  f.SetBounds(0, 0, 200, 120);
  f.SetBorderStyle(bsDialog);
  f.SetBorderIcons(TBorderIcons{biSystemMenu});
  f.Show();
  QWidget* w = KQQtWidget(&f);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  const Qt::WindowFlags flags = w->windowFlags();
  // The window type is a field of several bits, and Qt::Dialog shares a bit with Qt::Window, so it
  // is compared whole under the mask. The button hints are single bits and can be tested directly.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // A dialog border is not sizeable.
  EXPECT_EQ(w->minimumSize(), QSize(200, 120));
  EXPECT_EQ(w->maximumSize(), QSize(200, 120));
  f.SetBorderStyle(bsSizeable);
  f.SetBorderIcons(TBorderIcons{biSystemMenu, biMaximize});
  // A maximum of 0 sets no limit. The width of 200 already meets the minimum of 150, so it stays.
  f.SetConstraints({150, 100, 0, 0});
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w->minimumSize(), QSize(150, 100));
  EXPECT_EQ(f.Width(), 200);
}

TEST_F(QtForms, ResizeByTheDesktopEndsWithExitSizeMove) {
  class TSizeForm : public TForm {
   public:
    TSizeForm() : TForm(nullptr) {}
    std::vector<uint32_t> seen;
    bool downWhileSizing = false;
    void WndProc(TMessage& m) override {
      if (m.Msg == WM_ENTERSIZEMOVE || m.Msg == WM_EXITSIZEMOVE) seen.push_back(m.Msg);
      // Only a WM_SIZE that follows the enter message and precedes the exit counts; one from the
      // first Show finds seen empty and is ignored.
      if (m.Msg == WM_SIZE && !seen.empty() && seen.back() == WM_ENTERSIZEMOVE)
        downWhileSizing = GetKeyState(VK_LBUTTON) < 0;
      TForm::WndProc(m);
    }
  } f;
  f.SetBounds(0, 0, 200, 120);
  f.Show();
  QWidget* w = KQQtWidget(&f);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  // Two resizes of the widget play the part of one drag by the desktop, so they must share a
  // single enter and exit pair.
  w->resize(260, 150);
  w->resize(280, 160);
  EXPECT_EQ(f.Width(), 280);
  EXPECT_TRUE(f.downWhileSizing);
  // The exit is waited for because a resize cannot tell whether another will follow it; the end is
  // known only later, from the event loop.
  ASSERT_TRUE(WaitUntil([&] { return f.seen.size() == 2; }));
  EXPECT_EQ(f.seen, (std::vector<uint32_t>{WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE}));
  EXPECT_GE(GetKeyState(VK_LBUTTON), 0);
}

TEST_F(QtForms, HintShowsAsATooltip) {
  TForm f(nullptr);
  f.SetBounds(0, 0, 200, 120);
  auto* b = new TButton(&f);
  b->SetParent(&f);
  // The tooltip takes only the text before the bar, as the check on QToolTip::text shows.
  b->SetHint("Lock preview|Updates the preview");
  b->SetShowHint(true);
  f.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(KQQtWidget(&f)));
  KQFreezeTickCount(1000);
  KQTestHost::MouseMove(b, 5, 5);
  // The mouse moved at 1000 and the clock now jumps by exactly the hint pause, so the hint falls
  // due without a real wait.
  KQFreezeTickCount(1000 + KQHintPause());
  ASSERT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }));
  EXPECT_EQ(QToolTip::text(), QString("Lock preview"));
  KQCancelHint();
  EXPECT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); }));
}

}  // namespace
