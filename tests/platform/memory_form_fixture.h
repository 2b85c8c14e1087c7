#pragma once

// A form shown on the in-memory host for the control tests, and controls
// placed on it; the keyboard, the tick count and hints go back to their
// resting state afterwards.

#include <gtest/gtest.h>

#include "platform/controls.h"
#include "platform/form.h"
#include "platform/hints.h"
#include "platform/host_memory.h"
#include "platform/input.h"

class TMemoryFormTest : public testing::Test {
 protected:
  explicit TMemoryFormTest(TRect Bounds = {0, 0, 400, 300}) : fBounds(Bounds) {}

  void SetUp() override {
    KQSetWindowHost(whMemory);
    form = new TForm(nullptr);
    form->SetBounds(fBounds.Left, fBounds.Top, fBounds.Right - fBounds.Left,
                    fBounds.Bottom - fBounds.Top);
    BeforeShow();
    form->Show();
  }
  void TearDown() override {
    delete form;
    KQSetWindowHost(whDefault);
    KQResetKeyState();
    KQUnfreezeTickCount();
    KQCancelHint();
  }
  // Children made here are there when the form first shows.
  virtual void BeforeShow() {}

  // A control of type T at r on parent (the container when null).
  template <class T>
  T* Add(TRect r, TWinControl* parent = nullptr) {
    auto* c = new T(form);
    c->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    c->SetParent(parent != nullptr ? parent : container);
    return c;
  }

  TForm* form = nullptr;
  // Where Add places controls by default; the form unless a fixture says.
  TWinControl* container = nullptr;

 private:
  TRect fBounds;
};
