/*
 * Builds the control under test and drives it with simulated key presses. SetUp hooks the beep,
 * then creates and focuses the shared memo, which Key drives; Type, FormatOf and ExpectCountsMatch
 * use it too unless given another control. A character finds its look through TextFormatRef, which
 * holds one index per character into the TextFormat records.
 */
#pragma once

// A text control on a form of the in-memory host, in DejaVu Sans Mono (one
// advance for every character), with the beeps counted.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/host_memory.h"
#include "platform/memory_form_fixture.h"
#include "platform/system.h"
#include "support/hook_scope.h"
#include "vector/text_control.h"

class TextControlTest : public TMemoryFormTest {
 protected:
  void BeforeShow() override { container = form; }
  void SetUp() override {
    TMemoryFormTest::SetUp();
    beep_.emplace(KQSetBeepHook, [this](uint32_t) { ++beeps; });
    memo = NewControl({10, 10, 310, 210});
    memo->SetFocus();
  }
  void TearDown() override {
    // The hook's lambda captures this fixture, so it is removed before the base class tears down.
    beep_.reset();
    TMemoryFormTest::TearDown();
  }

  TKQTextControl* NewControl(TRect r) {
    auto* c = Add<TKQTextControl>(r);
    c->DefaultFont()->Name = "DejaVu Sans Mono";
    c->DefaultFont()->SetHeight(-16);
    c->DefaultFont()->Color = clBlack;
    // Init runs after the font is set, since the tests expect the first format record to carry
    // this name, height and colour.
    c->Init();
    return c;
  }

  static uint16_t VkOf(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<uint16_t>(c - u'a' + 'A');
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return c;
    if (c == u' ') return VK_SPACE;
    return 0xBA;  // a punctuation key, so no character doubles as a navigation key
  }
  void Type(const std::u16string& s, TKQTextControl* c = nullptr) {
    for (char16_t ch : s) {
      // A line feed goes as Return without a character; the rest carry both, so u'a' is sent as
      // key 65 with character u'a'.
      if (ch == u'\n')
        KQTestHost::KeyPress(c ? c : memo, VK_RETURN);
      else
        KQTestHost::KeyPress(c ? c : memo, VkOf(ch), {}, ch);
    }
  }
  void Key(uint16_t vk, TShiftState shift = {}, int times = 1) {
    for (int i = 0; i < times; ++i) KQTestHost::KeyPress(memo, vk, shift);
  }
  const TKQCharInfo& FormatOf(int i, TKQTextControl* c = nullptr) {
    TKQTextControl* t = c ? c : memo;
    return t->TextFormat()[t->TextFormatRef()[i]];
  }
  // Characters per format record, for the count invariant.
  void ExpectCountsMatch(TKQTextControl* c = nullptr) {
    TKQTextControl* t = c ? c : memo;
    std::vector<int32_t> counts(t->TextFormat().size(), 0);
    for (int32_t r : t->TextFormatRef()) {
      // A failed ASSERT returns from this function, so a bad index never reaches the increment
      // below.
      ASSERT_GE(r, 0);
      ASSERT_LT(static_cast<size_t>(r), counts.size());
      ++counts[r];
    }
    for (size_t i = 0; i < counts.size(); ++i)
      EXPECT_EQ(t->TextFormat()[i].refcount, counts[i]) << i;
  }

  TKQTextControl* memo = nullptr;
  int beeps = 0;
  std::optional<kqtest::THookScope> beep_;
};

constexpr TShiftState kShift{ssShift};
constexpr TShiftState kCtrl{ssCtrl};
constexpr TShiftState kCtrlShift{ssCtrl, ssShift};
