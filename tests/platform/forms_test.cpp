// Forms on the in-memory host: modal runs through the hook and without a
// display, closing, Enter and Esc on the default and cancel buttons,
// placement, size limits and the end of a user's resize.

#include "platform/form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/buttons.h"
#include "platform/dialogs.h"
#include "platform/edit.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/monitors.h"
#include "platform_env.h"
#include "support/hook_scope.h"

namespace {

// Records the order of what happens to a form.
class TLogForm : public TForm {
 public:
  // The log and the flag belong to the fixture, so they stay readable after the form is gone. The
  // handlers read allowClose and action at each close, which lets a test change the answers
  // between runs.
  TLogForm(std::vector<std::string>& log, bool& freed) : TForm(nullptr), log_(log), freed_(freed) {
    OnActivate = [this](TObject*) { log_.push_back("activate"); };
    OnCloseQuery = [this](TObject*, bool& can) {
      log_.push_back("closequery");
      can = allowClose;
    };
    OnClose = [this](TObject*, TCloseAction& a) {
      log_.push_back("close");
      a = action;
    };
  }
  // After a test frees the form its pointer is stale, so this flag is how the test learns of it
  // and how TearDown avoids a second delete.
  ~TLogForm() override { freed_ = true; }
  // Each entry carries the button state at the moment the message arrives, so the log also fixes
  // when the button goes down and up relative to the two messages.
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_ENTERSIZEMOVE || m.Msg == WM_EXITSIZEMOVE)
      log_.push_back(std::string(m.Msg == WM_ENTERSIZEMOVE ? "enter" : "exit") +
                     (GetKeyState(VK_LBUTTON) < 0 ? " down" : " up"));
    TForm::WndProc(m);
  }
  // By default a close goes through and only hides the form, which keeps it alive for another
  // ShowModal.
  bool allowClose = true;
  TCloseAction action = caHide;

 private:
  std::vector<std::string>& log_;
  bool& freed_;
};

// Gives each test a form with an edit box, a default OK button and a Cancel button on the
// in-memory host. The children are made with the form as owner and parent, so TearDown deletes
// only the form, and only if the test has not done so.
class Forms : public testing::Test {
 protected:
  void SetUp() override {
    KQSetWindowHost(whMemory);
    form = new TLogForm(log, freed);
    form->SetBounds(0, 0, 300, 200);
    ok = AddButton("OK", mrOk);
    ok->SetDefault(true);
    // Orders 1 and 2 leave the first place to the edit box although it is made last; the focus
    // test relies on this.
    ok->SetTabOrder(1);
    cancel = AddButton("Cancel", mrCancel);
    cancel->SetCancel(true);
    cancel->SetTabOrder(2);
    edit = new TEdit(form);
    edit->SetBounds(10, 10, 120, 21);
    edit->SetParent(form);
  }
  void TearDown() override {
    if (!freed) delete form;
    KQSetWindowHost(whDefault);
    KQResetKeyState();
  }
  TBitBtn* AddButton(const std::string& caption, TModalResult result) {
    auto* b = new TBitBtn(form);
    b->SetCaption(caption);
    b->SetModalResult(result);
    // The count is taken before SetParent adds the new button, so OK lands at 10 and Cancel at
    // 100, with a gap of 10 between them. A button added after the edit box counts the box too and
    // lands at 280.
    b->SetBounds(10 + 90 * form->ControlCount(), 150, 80, 25);
    b->SetParent(form);
    return b;
  }

  std::vector<std::string> log;
  bool freed = false;
  TLogForm* form = nullptr;
  TBitBtn* ok = nullptr;
  TBitBtn* cancel = nullptr;
  TEdit* edit = nullptr;
};

// The hook takes the place of the user: ShowModal shows and activates the form, calls the hook
// once, and then runs the close steps on the answer it finds.
TEST_F(Forms, HookGetsTheActivatedFormAndItsClickDecides) {
  int hookCalls = 0;
  kqtest::THookScope showModal(KQShowModalHook, [&](TForm* f) {
    ++hookCalls;
    EXPECT_EQ(f, form);
    EXPECT_TRUE(f->Visible());
    EXPECT_TRUE(f->Modal());
    log.push_back("hook");
    // The hook returns nothing. The answer travels through the clicked button's modal result into
    // the form, and ShowModal returns it.
    KQTestHost::Click(ok, 5, 5);
  });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"activate", "hook", "closequery", "close"}));
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(form->Modal());
  // A second run starts afresh.
  log.clear();
  // The first hook scope is still alive here and this one lies over it. The missing "hook" entry
  // in the log shows that only the new one ran.
  kqtest::THookScope showModal2(KQShowModalHook, [&](TForm*) { KQTestHost::Click(cancel, 5, 5); });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_EQ(log, (std::vector<std::string>{"activate", "closequery", "close"}));
}

// Nobody can answer the form in this setting, so ShowModal cancels instead of waiting forever, yet
// it passes through the same activation and close steps as an answered run.
TEST_F(Forms, WithoutHookOrDisplayTheRunIsCancelledAfterActivation) {
  EXPECT_EQ(form->ShowModal(), mrCancel);
  EXPECT_EQ(log, (std::vector<std::string>{"activate", "closequery", "close"}));
  EXPECT_FALSE(form->Visible());
}

// In each row the form is still open and without an accepted answer when the hook is done.
// ShowModal then gives mrCancel and hides the form, even where the close query or the close action
// said no.
TEST_F(Forms, HookThatLeavesTheFormOpenOrIsRefusedEndsInCancel) {
  struct Case {
    const char* name;
    bool click;       // the hook clicks OK
    bool keepResult;  // OK's handler takes the result back (nothing selected)
    bool allowClose;  // OnCloseQuery's answer
    TCloseAction action;
  };
  const Case cases[] = {
      {"hook does nothing", false, true, true, caHide},
      {"OK handler refuses", true, false, true, caHide},
      {"close query refuses", true, true, false, caHide},
      {"close action none", true, true, true, caNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->allowClose = c.allowClose;
    form->action = c.action;
    // Clearing the result here works only because the button stores it in the form before OnClick
    // runs. The handler refers to the current row, so it is set anew in each round.
    ok->OnClick = [&](TObject*) {
      if (!c.keepResult) form->SetModalResult(mrNone);
    };
    kqtest::THookScope showModal(KQShowModalHook, [&](TForm*) {
      if (c.click) KQTestHost::Click(ok, 5, 5);
    });
    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_FALSE(form->Visible());
  }
}

// Enter in the edit box presses the default button, so the run closes with mrOk and the handler
// then deletes the form. ShowModal has to bring the result out without reading the dead form.
TEST_F(Forms, FormFreedByItsOwnCloseHandlerEndsTheRunCleanly) {
  form->OnClose = [&](TObject* sender, TCloseAction&) { delete static_cast<TForm*>(sender); };
  kqtest::THookScope showModal3(KQShowModalHook,
                                [&](TForm*) { KQTestHost::KeyPress(edit, VK_RETURN); });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_TRUE(freed);
}

// ShowModal comes back from the hook to a form that no longer exists, so the mrYes set just before
// the delete has to outlive it.
TEST_F(Forms, FormFreedInsideTheHookAnswersWhatItHad) {
  kqtest::THookScope showModal4(KQShowModalHook, [&](TForm* f) {
    f->SetModalResult(mrYes);
    delete f;
  });
  EXPECT_EQ(form->ShowModal(), mrYes);
  EXPECT_TRUE(freed);
}

// caFree puts the deletion off until the event loop turns, which WaitUntil brings about. A caller
// may read the form after ShowModal, but only until it next processes messages.
TEST_F(Forms, CloseActionFreeReleasesTheFormFromTheEventLoop) {
  form->action = caFree;
  kqtest::THookScope showModal5(KQShowModalHook, [&](TForm*) { KQTestHost::Click(ok, 5, 5); });
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_FALSE(freed);  // not while ShowModal's caller may still look at it
  EXPECT_TRUE(WaitUntil([&] { return freed; }));
}

// Two ways are refused: ShowModal on a form already shown, and ShowModal from inside its own run.
// The inner refusal leaves the outer run intact, which ends in mrCancel because the hook gave no
// answer.
TEST_F(Forms, ShowingAVisibleFormModallyIsRefused) {
  form->Show();
  EXPECT_THROW(form->ShowModal(), std::logic_error);
  kqtest::THookScope showModal6(KQShowModalHook,
                                [&](TForm* f) { EXPECT_THROW(f->ShowModal(), std::logic_error); });
  form->Hide();
  EXPECT_EQ(form->ShowModal(), mrCancel);
}

// Each button has its own modal result, so the value returned tells which one took the key. With
// the default button disabled Enter finds no taker, and the last row gets mrCancel from an
// unanswered run and not from the Cancel button.
TEST_F(Forms, EnterAndEscGoToTheDefaultAndCancelButtons) {
  struct Case {
    const char* name;
    uint16_t key;
    TWinControl* focus;  // where the key is typed
    bool defaultEnabled;
    TModalResult expected;
  };
  auto* other = AddButton("Other", mrRetry);
  const Case cases[] = {
      {"Enter in the edit box", VK_RETURN, edit, true, mrOk},
      {"Esc in the edit box", VK_ESCAPE, edit, true, mrCancel},
      {"Enter on another button clicks that one", VK_RETURN, other, true, mrRetry},
      {"Esc on another button still cancels", VK_ESCAPE, other, true, mrCancel},
      {"Enter with the default button disabled", VK_RETURN, edit, false, mrCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ok->SetEnabled(c.defaultEnabled);
    kqtest::THookScope showModal2(KQShowModalHook, [&](TForm*) {
      // The focus is set inside the hook because activation has by then given it to the first tab
      // stop, and would override an earlier choice.
      c.focus->SetFocus();
      KQTestHost::KeyPress(c.focus, c.key);
    });
    EXPECT_EQ(form->ShowModal(), c.expected);
  }
}

TEST_F(Forms, CloseOfAModalFormCancelsIt) {
  kqtest::THookScope showModal7(KQShowModalHook, [&](TForm* f) { f->Close(); });
  EXPECT_EQ(form->ShowModal(), mrCancel);
  // The desktop's close button does the same.
  kqtest::THookScope showModal8(KQShowModalHook, [&](TForm* f) { f->Perform(WM_CLOSE, 0, 0); });
  EXPECT_EQ(form->ShowModal(), mrCancel);
}

// A modeless close can be stopped twice, first by OnCloseQuery and then by caNone from OnClose,
// and either leaves the form visible. Only the third Close, with leave to close and caHide, hides
// and deactivates it.
TEST_F(Forms, CloseOfAModelessFormAsksAndActs) {
  form->Show();
  EXPECT_TRUE(form->Active());
  form->allowClose = false;
  form->Close();
  EXPECT_TRUE(form->Visible());
  form->allowClose = true;
  form->action = caNone;
  form->Close();
  EXPECT_TRUE(form->Visible());
  form->action = caHide;
  form->Close();
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(form->Active());
}

// The second Show finds the form already visible and must not activate it again, so the log still
// holds one entry.
TEST_F(Forms, ShowFocusesTheFirstTabStopAndActivatesOnce) {
  form->Show();
  EXPECT_EQ(FindFocusedControl(), edit);
  form->Show();
  EXPECT_EQ(std::count(log.begin(), log.end(), "activate"), 1);
}

// Forms belong to the user-interface thread: a worker that makes one while
// the application runs, or shows one in any way, is refused with the fixed
// text before anything is made or shown.
TEST_F(Forms, AWorkerThreadIsRefusedFormsBeforeAnythingIsMade) {
  const struct {
    const char* way;
    std::function<void()> run;
  } ways[] = {
      {"make", [] { TForm f(nullptr); }},
      {"Show", [&] { form->Show(); }},
      {"SetVisible", [&] { form->SetVisible(true); }},
      {"TControl::Show", [&] { static_cast<TControl*>(form)->Show(); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    // This text remains if the call returns without throwing, and then fails the comparison below.
    std::string said = "not refused";
    // The exception is caught on the worker itself, since one that leaves a thread's function ends
    // the process. The join comes before the checks, so said and log are read after the worker has
    // finished.
    std::thread worker([&] {
      try {
        w.run();
      } catch (const std::logic_error& e) {
        said = e.what();
      }
    });
    worker.join();
    EXPECT_EQ(said, kKQFormsOnUIThread);
    EXPECT_FALSE(form->Visible());
    // The refusal must come before a window handle is made, as a handle made here would belong to
    // the wrong thread.
    EXPECT_FALSE(form->HandleAllocated());
    EXPECT_TRUE(log.empty());
  }
}

TEST_F(Forms, PositionCentresOnTheScreenOrTheMainForm) {
  const TRect screen = KQMonitorRect(0);
  form->SetBounds(5, 7, 300, 200);
  form->SetPosition(poScreenCenter);
  form->Show();
  // On a 1920 by 1080 monitor at the origin, for example, this gives 810 and 440; the designed 5
  // and 7 are dropped.
  EXPECT_EQ(form->Left(), screen.Left + (screen.Right - screen.Left - 300) / 2);
  EXPECT_EQ(form->Top(), screen.Top + (screen.Bottom - screen.Top - 200) / 2);
  form->Hide();
  // Larger than the screen: the top-left corner stays on it.
  form->SetBounds(0, 0, 5000, 3000);
  // Plain centring would push the corner off the screen, on a width of 1920 to (1920 - 5000) / 2 =
  // -1540, so the placement is held at the screen's edge.
  form->Show();
  EXPECT_EQ(form->Left(), screen.Left);
  EXPECT_EQ(form->Top(), screen.Top);
  form->Hide();
  // poDesigned keeps the bounds.
  form->SetPosition(poDesigned);
  form->SetBounds(5, 7, 300, 200);
  form->Show();
  // TRect holds edges and not sizes: 5 + 300 = 305 and 7 + 200 = 207.
  EXPECT_EQ(form->BoundsRect(), (TRect{5, 7, 305, 207}));
  form->Hide();
  // Over the form that owns it.
  auto* dialog = new TForm(form);
  dialog->SetBounds(0, 0, 100, 50);
  dialog->SetPosition(poOwnerFormCenter);
  form->SetBounds(100, 100, 300, 200);
  form->Show();
  dialog->Show();
  // Left is 100 + (300 - 100) / 2 = 200 and Top is 100 + (200 - 50) / 2 = 175; the dialog's own
  // 100 by 50 gives the other two edges.
  EXPECT_EQ(dialog->BoundsRect(), (TRect{200, 175, 300, 225}));
}

TEST_F(Forms, ConstraintsKeepTheSizeWithinLimits) {
  // The values are minimum width, minimum height, maximum width and maximum height. The 0 leaves
  // the height without an upper limit, which is why 1000 passes below.
  form->SetConstraints({200, 150, 400, 0});
  EXPECT_EQ(form->Width(), 300);
  form->SetBounds(0, 0, 100, 100);
  EXPECT_EQ(form->Width(), 200);
  EXPECT_EQ(form->Height(), 150);
  form->SetBounds(0, 0, 1000, 1000);
  EXPECT_EQ(form->Width(), 400);
  EXPECT_EQ(form->Height(), 1000);
  // New limits resize at once; a maximum below the minimum gives way.
  form->SetConstraints({500, 0, 100, 0});
  EXPECT_EQ(form->Width(), 500);
  // The minimum wins and the stored maximum is raised to it, so later size changes meet a
  // consistent pair.
  EXPECT_EQ(form->Constraints().MaxWidth, 500);
  EXPECT_EQ(form->PixelsPerInch(), 96);
}

TEST_F(Forms, UserResizeEndsWithExitSizeMove) {
  form->Show();
  int resizes = 0;
  bool buttonDownDuringResize = false;
  form->OnResize = [&](TObject*) {
    ++resizes;
    buttonDownDuringResize = GetKeyState(VK_LBUTTON) < 0;
  };
  // Drops the activation logged by Show, so the comparison below sees the drag alone.
  log.clear();
  // SizeMove plays the whole drag before it returns, so unlike on a real desktop the exit needs no
  // wait.
  ASSERT_TRUE(KQTestHost::SizeMove(form, 0, 0, 350, 260));
  EXPECT_EQ(form->Width(), 350);
  EXPECT_EQ(resizes, 1);
  EXPECT_TRUE(buttonDownDuringResize);
  EXPECT_EQ(log, (std::vector<std::string>{"enter down", "exit up"}));
  EXPECT_GE(GetKeyState(VK_LBUTTON), 0);
}

}  // namespace
