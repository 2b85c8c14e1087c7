// A handler that frees its own control while the Qt host is delivering a real event to it (the
// offscreen platform): the window's widget outlives the handler, nothing touches the freed
// control, a failure raised after the free is reported once without a sender, and the form
// takes the next event.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "control_probe.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/form.h"
#include "platform/host_qt.h"
#include "platform/input.h"
#include "platform_env.h"
#include "support/hook_scope.h"

namespace {

enum class TInput { Click, Key, Wheel, ScrollBar };

// Frees itself from the handler of one message, then throws when told to.
class TSelfFreeingProbe final : public TProbe {
 public:
  TSelfFreeingProbe(TComponent* Owner, uint32_t Trigger, bool Throws, TSelfFreeingProbe** Slot)
      : TProbe(Owner), trigger_(Trigger), throws_(Throws), slot_(Slot) {}
  // Stays off through SetUp, where showing and focusing the control already send it messages; the
  // test turns it on just before the event.
  bool armed = false;

  // The base class handles the message first, so the control is freed at the end of its own
  // handling while the host's callers are still on the stack.
  void WndProc(TMessage& m) override {
    TProbe::WndProc(m);
    if (!armed || m.Msg != trigger_) return;
    // Copied to a local because the member is gone after the delete; the slot is cleared before it
    // for the same reason.
    const bool throws = throws_;
    *slot_ = nullptr;
    delete this;
    if (throws) throw std::runtime_error("Freed, then failed");
  }

 private:
  uint32_t trigger_;
  bool throws_;
  // Points at the fixture's victim_, so a null there tells the test that the handler ran and keeps
  // it from using the freed control.
  TSelfFreeingProbe** slot_;
};

struct TTeardownCase {
  const char* name;
  TInput input;
  uint32_t trigger;
  bool throws;
};

class WindowTeardownQt : public testing::TestWithParam<TTeardownCase> {
 protected:
  void SetUp() override {
    // Chosen before the form exists, so that its windows are made by the Qt host; TearDown
    // switches back only after the form is gone.
    KQSetWindowHost(whQt);
    form_ = std::make_unique<TForm>(nullptr);
    form_->SetBounds(0, 0, 320, 200);
    victim_ = new TSelfFreeingProbe(form_.get(), GetParam().trigger, GetParam().throws, &victim_);
    victim_->SetBounds(10, 10, 150, 150);
    victim_->SetParent(form_.get());
    victim_->SetTabStop(true);
    victim_->handleWheel = true;
    other_ = new TProbe(form_.get());
    other_->SetBounds(170, 10, 100, 100);
    other_->SetParent(form_.get());
    form_->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(KQQtWidget(form_.get())));
    victim_->SetFocus();
    // A page of 100 in a range up to 1000, at position 0, leaves room to scroll down, so a click
    // below the thumb has somewhere to go.
    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMax = 1000;
    si.nPage = 100;
    si.nPos = 0;
    SetScrollInfo(victim_->Handle(), SB_VERT, si, true);
    // Records any message box and answers it at once; a real one would wait for a user.
    box_.emplace(KQMessageBoxHook, [this](const std::string& Text, const std::string&, uint32_t) {
      boxes_.push_back(Text);
      return IDOK;
    });
    // Rethrows the stored exception to get at its text. Keeping the sender beside it lets the test
    // check that no pointer to the freed control is handed out.
    Application->OnException = [this](TObject* Sender, std::exception_ptr E) {
      senders_.push_back(Sender);
      try {
        std::rethrow_exception(E);
      } catch (const std::exception& x) {
        failures_.push_back(x.what());
      }
    };
  }
  void TearDown() override {
    box_.reset();
    Application->OnException = nullptr;
    form_.reset();
    KQSetWindowHost(whDefault);
    KQResetKeyState();
  }

  // A failed ASSERT here leaves only this function. The caller still notices, because victim_ is
  // then not null. The widget is looked up before the event, while the control still exists.
  void Deliver(TInput Input) {
    QWidget* w = KQQtWidget(victim_);
    ASSERT_NE(w, nullptr);
    switch (Input) {
      case TInput::Click:
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        break;
      case TInput::Key:
        QTest::keyClick(w, Qt::Key_A);
        break;
      case TInput::Wheel: {
        // An angle delta of -120 is one notch towards the user; sendEvent delivers it before
        // returning.
        QWheelEvent e(QPointF(20, 20), QPointF(w->mapToGlobal(QPoint(20, 20))), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
        break;
      }
      case TInput::ScrollBar: {
        auto* bar = static_cast<QScrollBar*>(KQQtScrollBar(victim_, SB_VERT));
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(bar->isVisible());
        // Below the thumb, above the arrow: a page down, then the end of the scroll.
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(8, bar->height() - 30));
        break;
      }
    }
  }

  std::unique_ptr<TForm> form_;
  TSelfFreeingProbe* victim_ = nullptr;
  TProbe* other_ = nullptr;
  std::vector<std::string> boxes_, failures_;
  // Optional, so that the hook is set in SetUp and can be taken off before the form is destroyed.
  std::optional<kqtest::THookScope> box_;
  std::vector<TObject*> senders_;
};

TEST_P(WindowTeardownQt, TheFreedControlIsLeftAloneAndTheFormGoesOn) {
  const TTeardownCase& c = GetParam();
  victim_->armed = true;
  Deliver(c.input);
  // Without this a case whose event never reached the trigger would pass with nothing freed.
  ASSERT_EQ(victim_, nullptr) << "the handler never ran";
  // What Qt still holds of the freed window goes later, with nothing of the control in it.
  Application->ProcessMessagesFor(50);
  EXPECT_TRUE(boxes_.empty());
  if (c.throws) {
    EXPECT_EQ(failures_, std::vector<std::string>{"Freed, then failed"});
    EXPECT_EQ(senders_, std::vector<TObject*>{nullptr});
  } else {
    EXPECT_TRUE(failures_.empty());
  }
  EXPECT_TRUE(form_->Visible());
  // A click on the neighbour shows that the form still routes input and that the mouse is not left
  // captured by the freed control.
  QTest::mouseClick(KQQtWidget(other_), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(other_->Of(WM_LBUTTONUP).size(), 1u);
}

// The trigger decides how much of the input is still to come. With WM_LBUTTONDOWN the control is
// freed on the press, so the release of the same click reaches a widget that has lost its control;
// with WM_LBUTTONUP the click is at its end. The case names become test names, so they must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Handlers, WindowTeardownQt,
    testing::Values(TTeardownCase{"ButtonUp", TInput::Click, WM_LBUTTONUP, false},
                    TTeardownCase{"ButtonUpThrows", TInput::Click, WM_LBUTTONUP, true},
                    TTeardownCase{"ButtonDownThrows", TInput::Click, WM_LBUTTONDOWN, true},
                    TTeardownCase{"KeyDownThrows", TInput::Key, CN_KEYDOWN, true},
                    TTeardownCase{"CharThrows", TInput::Key, WM_CHAR, true},
                    TTeardownCase{"WheelThrows", TInput::Wheel, WM_MOUSEWHEEL, true},
                    TTeardownCase{"ScrollBar", TInput::ScrollBar, WM_VSCROLL, false},
                    TTeardownCase{"ScrollBarThrows", TInput::ScrollBar, WM_VSCROLL, true}),
    [](const testing::TestParamInfo<TTeardownCase>& Info) { return Info.param.name; });

}  // namespace
