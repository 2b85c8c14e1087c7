// A handler that throws under a real event of the Qt host (offscreen): the
// exception reaches the application's handler, which shows it in the error
// box unless OnException takes it, and the program and the form go on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "control_probe.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/form.h"
#include "platform/host_qt.h"
#include "platform/input.h"
#include "platform/std_controls.h"
#include "platform_env.h"
#include "support/hook_scope.h"

namespace {

enum class TRaiseOn { Click, Key, Paint, Timer };

// A probe that throws from the handler of one kind of event, once armed.
class TRaisingProbe final : public TProbe {
 public:
  explicit TRaisingProbe(TComponent* Owner) : TProbe(Owner) {}
  TRaiseOn raiseOn = TRaiseOn::Click;
  bool armed = false;
  std::string message;

 protected:
  void Click() override {
    TProbe::Click();
    Raise(TRaiseOn::Click);
  }
  void KeyDown(uint16_t& Key, TShiftState Shift) override {
    TProbe::KeyDown(Key, Shift);
    Raise(TRaiseOn::Key);
  }
  void Paint() override {
    TProbe::Paint();
    Raise(TRaiseOn::Paint);
  }
  void WndProc(TMessage& m) override {
    TProbe::WndProc(m);
    if (m.Msg == WM_TIMER) Raise(TRaiseOn::Timer);
  }

 private:
  void Raise(TRaiseOn Kind) {
    if (armed && raiseOn == Kind) throw std::runtime_error(message);
  }
};

struct TBox {
  std::string text, caption;
  uint32_t flags;
};

class EventErrorsQt : public testing::TestWithParam<std::tuple<TRaiseOn, bool>> {
 protected:
  void SetUp() override {
    KQSetWindowHost(whQt);
    form_ = std::make_unique<TForm>(nullptr);
    form_->SetBounds(0, 0, 300, 200);
    probe_ = new TRaisingProbe(form_.get());
    probe_->SetBounds(10, 10, 200, 150);
    probe_->SetParent(form_.get());
    probe_->SetTabStop(true);
    form_->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(KQQtWidget(form_.get())));
    probe_->SetFocus();
    ASSERT_TRUE(WaitUntil([&] { return probe_->paints > 0; }));
    box_.emplace(KQMessageBoxHook,
                 [this](const std::string& Text, const std::string& Caption, uint32_t Flags) {
                   boxes_.push_back({Text, Caption, Flags});
                   return IDOK;
                 });
  }
  void TearDown() override {
    box_.reset();
    Application->OnException = nullptr;
    KillTimer(probe_->Handle(), 7);
    form_.reset();
    KQSetWindowHost(whDefault);
    KQResetKeyState();
  }

  // Delivers one event of the kind through Qt; answers when it reached the probe.
  bool Deliver(TRaiseOn Kind) {
    QWidget* w = KQQtWidget(probe_);
    const size_t clicks = Clicks(), keys = probe_->keys.size();
    const int paints = probe_->paints;
    const size_t ticks = probe_->Of(WM_TIMER).size();
    switch (Kind) {
      case TRaiseOn::Click:
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        return Clicks() > clicks;
      case TRaiseOn::Key:
        QTest::keyClick(w, Qt::Key_A);
        return probe_->keys.size() > keys;
      case TRaiseOn::Paint:
        probe_->Invalidate();
        return WaitUntil([&] { return probe_->paints > paints; });
      case TRaiseOn::Timer:
        SetTimer(probe_->Handle(), 7, 10);
        {
          const bool ticked = WaitUntil([&] { return probe_->Of(WM_TIMER).size() > ticks; });
          KillTimer(probe_->Handle(), 7);
          return ticked;
        }
    }
    return false;
  }
  size_t Clicks() const {
    size_t n = 0;
    for (const ProbeMouse& m : probe_->mouse) n += m.kind == "click";
    return n;
  }

  std::unique_ptr<TForm> form_;
  TRaisingProbe* probe_ = nullptr;
  std::vector<TBox> boxes_;
  std::optional<kqtest::THookScope> box_;
};

TEST_P(EventErrorsQt, TheFailureIsReportedOnceAndTheProgramGoesOn) {
  const auto [kind, withHandler] = GetParam();
  std::vector<std::string> received;
  if (withHandler)
    Application->OnException = [&](TObject* Sender, std::exception_ptr E) {
      EXPECT_EQ(Sender, probe_);
      try {
        std::rethrow_exception(E);
      } catch (const std::exception& x) {
        received.push_back(x.what());
      }
    };
  probe_->raiseOn = kind;
  probe_->message = "The handler failed";
  probe_->armed = true;
  ASSERT_TRUE(Deliver(kind));
  probe_->armed = false;
  // Nothing else reports it later.
  Application->ProcessMessagesFor(50);
  if (withHandler) {
    EXPECT_EQ(received, std::vector<std::string>{"The handler failed"});
    EXPECT_TRUE(boxes_.empty());
  } else {
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "The handler failed");
    EXPECT_EQ(boxes_[0].caption, Application->Title());
    EXPECT_EQ(boxes_[0].flags, MB_OK | MB_ICONERROR);
  }
  // The form is still up, and takes the next event of every kind.
  EXPECT_TRUE(form_->Visible());
  for (TRaiseOn next : {TRaiseOn::Click, TRaiseOn::Key, TRaiseOn::Paint, TRaiseOn::Timer})
    EXPECT_TRUE(Deliver(next)) << static_cast<int>(next);
  EXPECT_EQ(boxes_.size(), withHandler ? 0u : 1u);
}

using TEventErrorCase = std::tuple<TRaiseOn, bool>;

std::string EventErrorCaseName(const testing::TestParamInfo<TEventErrorCase>& Info) {
  static const char* const kinds[] = {"Click", "Key", "Paint", "Timer"};
  return std::string(kinds[static_cast<int>(std::get<0>(Info.param))]) +
         (std::get<1>(Info.param) ? "ToOnException" : "InTheErrorBox");
}

INSTANTIATE_TEST_SUITE_P(Handlers, EventErrorsQt,
                         testing::Combine(testing::Values(TRaiseOn::Click, TRaiseOn::Key,
                                                          TRaiseOn::Paint, TRaiseOn::Timer),
                                          testing::Bool()),
                         EventErrorCaseName);

// A handler fails while the user holds the button on a control (the failing press itself, the
// second press of a double click, a wheel turn, a resize, a modal form that will not close):
// the box that reports it takes the release, so the control must not keep the mouse. After the
// box a click on another control reaches that control, and the rest of the form works.
enum class TFailIn { MouseDown, DblClick, Wheel, Resize, CloseQuery };

struct TCapturedCase {
  TFailIn failIn;
  bool realBox;  // the real message box in its own loop, closed with a key
};

class EventErrorsCapturedQt : public testing::TestWithParam<TCapturedCase> {
 protected:
  void SetUp() override {
    KQSetWindowHost(whQt);
    form_ = std::make_unique<TForm>(nullptr);
    form_->SetBounds(0, 0, 320, 200);
    held_ = new TProbe(form_.get());
    held_->SetBounds(10, 10, 140, 150);
    held_->SetParent(form_.get());
    other_ = new TProbe(form_.get());
    other_->SetBounds(170, 10, 140, 150);
    other_->SetParent(form_.get());
    form_->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(KQQtWidget(form_.get())));
    if (GetParam().realBox) {
      KQAllowOffscreenDialogs(true);
      // Closes the box once it runs: the release the user makes meanwhile goes to the blocked
      // form and is lost, as on a desktop, then Return answers the box.
      boxCloser_.setInterval(10);
      QObject::connect(&boxCloser_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        boxes_.push_back(box->text().toStdString());
        Mouse(QEvent::MouseButtonRelease, held_);
        QTest::keyClick(box, Qt::Key_Return);
      });
      boxCloser_.start();
    } else {
      // The hook stands for a box that took the release.
      box_.emplace(KQMessageBoxHook, [this](const std::string& Text, const std::string&, uint32_t) {
        boxes_.push_back(Text);
        return IDOK;
      });
    }
  }
  void TearDown() override {
    boxCloser_.stop();
    KQAllowOffscreenDialogs(false);
    box_.reset();
    modal_.reset();
    form_.reset();
    KQSetWindowHost(whDefault);
    KQResetKeyState();
  }

  // A mouse event through the form's window, as the window system gives it (Qt routes it,
  // synthesises double clicks and keeps it from windows a modal box blocks).
  static void Mouse(QEvent::Type Type, TWinControl* On) {
    QWidget* w = KQQtWidget(On);
    QWindow* window = w->window()->windowHandle();
    const QPoint at = w->mapTo(w->window(), QPoint(30, 30));
    switch (Type) {
      case QEvent::MouseButtonPress:
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
        break;
      case QEvent::MouseButtonRelease:
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
        break;
      case QEvent::MouseButtonDblClick:
        // Press, release and the second press, which Qt makes a double click; the release
        // of that press is the box's.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
        break;
      default:
        break;
    }
  }
  static size_t Count(const TProbe* Probe, const std::string& Kind) {
    size_t n = 0;
    for (const ProbeMouse& m : Probe->mouse) n += m.kind == Kind;
    return n;
  }
  // Presses, releases and clicks (moves aside: Qt tells the pressed window where the pointer
  // went when it never saw the release the hook stands for).
  static size_t Buttons(const TProbe* Probe) { return Probe->mouse.size() - Count(Probe, "move"); }

  std::unique_ptr<TForm> form_;
  std::unique_ptr<TForm> modal_;
  TProbe* held_ = nullptr;
  TProbe* other_ = nullptr;
  std::vector<std::string> boxes_;
  std::optional<kqtest::THookScope> box_;
  QTimer boxCloser_;
};

TEST_P(EventErrorsCapturedQt, AfterTheBoxTheNextClickReachesTheControlUnderThePointer) {
  const TCapturedCase c = GetParam();
  const auto fail = [](TObject*) { throw std::runtime_error("The handler failed"); };
  switch (c.failIn) {
    case TFailIn::MouseDown:
      held_->OnMouseDown = [](TObject*, TMouseButton, TShiftState, int, int) {
        throw std::runtime_error("The handler failed");
      };
      Mouse(QEvent::MouseButtonPress, held_);
      break;
    case TFailIn::DblClick:
      held_->OnDblClick = fail;
      Mouse(QEvent::MouseButtonDblClick, held_);
      EXPECT_EQ(Count(held_, "dblclick"), 1u);
      break;
    case TFailIn::Wheel: {
      held_->OnMouseWheel = [](TObject*, TShiftState, int, TPoint, bool&) {
        throw std::runtime_error("The handler failed");
      };
      Mouse(QEvent::MouseButtonPress, held_);
      QWidget* w = KQQtWidget(held_);
      QWheelEvent turn(QPointF(30, 30), w->mapToGlobal(QPointF(30, 30)), QPoint(), QPoint(0, 120),
                       Qt::LeftButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(w, &turn);
      break;
    }
    case TFailIn::Resize:
      Mouse(QEvent::MouseButtonPress, held_);
      form_->OnResize = fail;
      KQQtWidget(form_.get())->resize(340, 210);
      form_->OnResize = nullptr;
      break;
    case TFailIn::CloseQuery: {
      // The press opens a modal form; closing it fails in OnCloseQuery.
      modal_ = std::make_unique<TForm>(nullptr);
      modal_->SetBounds(0, 0, 160, 100);
      bool refuse = true;
      modal_->OnCloseQuery = [&](TObject*, bool&) {
        if (refuse) throw std::runtime_error("The handler failed");
      };
      modal_->OnActivate = [&](TObject*) {
        QTimer::singleShot(0, [&] { modal_->SetModalResult(mrOk); });
      };
      held_->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) {
        modal_->ShowModal();
      };
      Mouse(QEvent::MouseButtonPress, held_);
      held_->OnMouseDown = nullptr;
      // Out of sight, and it can be shown again.
      EXPECT_FALSE(modal_->Visible());
      refuse = false;
      EXPECT_EQ(modal_->ShowModal(), mrOk);
      EXPECT_FALSE(modal_->Visible());
      modal_->OnCloseQuery = nullptr;
      modal_->OnActivate = nullptr;
      break;
    }
  }
  EXPECT_EQ(boxes_, std::vector<std::string>{"The handler failed"});
  EXPECT_EQ(GetCaptureControl(), nullptr);
  const size_t heldButtons = Buttons(held_);
  QTest::mouseClick(KQQtWidget(form_.get())->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    KQQtWidget(other_)->mapTo(KQQtWidget(form_.get()), QPoint(40, 40)));
  EXPECT_EQ(Count(other_, "click"), 1u);
  EXPECT_EQ(Buttons(held_), heldButtons);
  // The control that failed takes its next click too, and no second box comes.
  held_->OnMouseDown = nullptr;
  held_->OnDblClick = nullptr;
  held_->OnMouseWheel = nullptr;
  const size_t heldClicks = Count(held_, "click");
  QTest::mouseClick(KQQtWidget(form_.get())->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    KQQtWidget(held_)->mapTo(KQQtWidget(form_.get()), QPoint(50, 50)));
  EXPECT_EQ(Count(held_, "click"), heldClicks + 1);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(form_->Visible());
}

std::string CapturedCaseName(const testing::TestParamInfo<TCapturedCase>& Info) {
  static const char* const where[] = {"MouseDown", "DblClick", "Wheel", "Resize", "CloseQuery"};
  return std::string(where[static_cast<int>(Info.param.failIn)]) +
         (Info.param.realBox ? "RealBox" : "Hook");
}

INSTANTIATE_TEST_SUITE_P(
    WhileTheButtonIsHeld, EventErrorsCapturedQt,
    testing::Values(TCapturedCase{TFailIn::MouseDown, false},
                    TCapturedCase{TFailIn::MouseDown, true},
                    TCapturedCase{TFailIn::DblClick, false}, TCapturedCase{TFailIn::DblClick, true},
                    TCapturedCase{TFailIn::Wheel, false}, TCapturedCase{TFailIn::Wheel, true},
                    TCapturedCase{TFailIn::Resize, false}, TCapturedCase{TFailIn::Resize, true},
                    TCapturedCase{TFailIn::CloseQuery, false},
                    TCapturedCase{TFailIn::CloseQuery, true}),
    CapturedCaseName);

// Double clicks on the standard controls, from Qt: a panel reports one (after the click of the
// first press), a button turns it into two clicks.
TEST(StdControlsQt, PanelTakesDoubleClicksButtonsClickTwice) {
  KQSetWindowHost(whQt);
  {
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 120);
    auto* panel = new TPanel(&form);
    panel->SetBounds(10, 10, 120, 80);
    panel->SetParent(&form);
    auto* button = new TButton(&form);
    button->SetBounds(160, 10, 100, 30);
    button->SetParent(&form);
    std::vector<std::string> seen;
    panel->OnClick = [&](TObject*) { seen.push_back("panel click"); };
    panel->OnDblClick = [&](TObject*) { seen.push_back("panel dblclick"); };
    button->OnClick = [&](TObject*) { seen.push_back("button click"); };
    button->OnDblClick = [&](TObject*) { seen.push_back("button dblclick"); };
    form.Show();
    QWidget* w = KQQtWidget(&form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       KQQtWidget(panel)->mapTo(w, QPoint(20, 20)));
    EXPECT_EQ(seen, (std::vector<std::string>{"panel click", "panel dblclick"}));
    seen.clear();
    QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       KQQtWidget(button)->mapTo(w, QPoint(20, 10)));
    EXPECT_EQ(seen, (std::vector<std::string>{"button click", "button click"}));
  }
  KQSetWindowHost(whDefault);
}

}  // namespace
