// A handler that throws under a real event of the Qt host (offscreen): the
// exception reaches the application's handler, which shows it in the error
// box unless OnException takes it, and the program and the form go on.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <memory>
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
#include "platform_env.h"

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
    KQMessageBoxHook = [this](const std::string& Text, const std::string& Caption, uint32_t Flags) {
      boxes_.push_back({Text, Caption, Flags});
      return IDOK;
    };
  }
  void TearDown() override {
    KQMessageBoxHook = nullptr;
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

}  // namespace
