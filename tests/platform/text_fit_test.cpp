// Layouts that hold their texts: captions, check boxes and buttons grow to
// their text when a form shows, push what stands beside them, and make their
// parents grow; a caption changed later is fitted from the event loop.

#include "platform/text_fit.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "memory_form_fixture.h"
#include "platform/buttons.h"
#include "platform/edit.h"
#include "platform/page_control.h"
#include "platform/std_controls.h"
#include "platform/up_down.h"
#include "platform_env.h"

namespace {

constexpr const char* kLong = "A caption far longer than its control";

bool Overlap(const TControl* a, const TControl* b) {
  const TRect r = a->BoundsRect(), s = b->BoundsRect();
  return r.Left < s.Right && s.Left < r.Right && r.Top < s.Bottom && s.Top < r.Bottom;
}

bool Inside(const TControl* c) {
  const TRect r = c->BoundsRect(), p = c->Parent()->ClientRect();
  return r.Left >= p.Left && r.Top >= p.Top && r.Right <= p.Right && r.Bottom <= p.Bottom;
}

TEST(AccelChars, AmpersandsMarkAcceleratorsAndAreNotShown) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"&Quality:", "Quality:"}, {"P&hotometric", "Photometric"},
               {"A && B", "A & B"},       {"&&&x", "&x"},
               {"end&", "end"},           {"plain", "plain"}};
  for (const auto& c : cases) EXPECT_EQ(KQStripAccelChars(c.in), c.out) << c.in;
}

class TextFit : public TMemoryFormTest {
 protected:
  TextFit() : TMemoryFormTest({0, 0, 300, 200}) {}
  void BeforeShow() override {
    container = form;
    label = Add<TLabel>({8, 12, 40, 13});
    label->SetCaption(kLong);
    edit = Add<TEdit>({60, 8, 50, 21});
    upDown = Add<TUpDown>({110, 8, 16, 21});
    // A hidden alternate in the edit's place is left alone.
    alternate = Add<TEdit>({60, 8, 50, 21});
    alternate->SetVisible(false);
    check = Add<TCheckBox>({8, 40, 40, 17});
    check->SetCaption(kLong);
    ok = Add<TButton>({220, 160, 75, 25});
    ok->SetAnchors(TAnchors{akRight, akTop});
    ok->SetCaption(kLong);
    group = Add<TGroupBox>({8, 70, 120, 60});
    group->SetCaption("Group");
    inGroup = Add<TCheckBox>({8, 20, 100, 17}, group);
    inGroup->SetCaption(kLong);
    right = Add<TLabel>({140, 90, 40, 13});
    right->SetCaption("beside");
  }
  TLabel* label = nullptr;
  TEdit* edit = nullptr;
  TUpDown* upDown = nullptr;
  TEdit* alternate = nullptr;
  TCheckBox* check = nullptr;
  TButton* ok = nullptr;
  TGroupBox* group = nullptr;
  TCheckBox* inGroup = nullptr;
  TLabel* right = nullptr;
};

TEST_F(TextFit, ShowingTheFormFitsEveryText) {
  // Each control is as large as its text wants, and nothing overlaps.
  for (TStdControl* c : std::initializer_list<TStdControl*>{label, check, ok, group, inGroup}) {
    SCOPED_TRACE(c->Caption());
    EXPECT_GE(c->Width(), c->TextNeed().cx);
    EXPECT_GE(c->Height(), c->TextNeed().cy);
    EXPECT_TRUE(Inside(c));
  }
  EXPECT_GT(check->Width(), 40);
  EXPECT_GE(edit->Left(), label->Left() + label->Width());
  // The up-down stays on its edit's side; the hidden alternate kept its place.
  EXPECT_EQ(upDown->Left(), edit->Left() + edit->Width());
  EXPECT_EQ(alternate->Left(), 60);
  // The group grew for its check box and pushed its neighbour on.
  EXPECT_GT(group->Width(), 120);
  EXPECT_FALSE(Overlap(group, right));
  // A button anchored right grows to the left, as long as the form has room.
  EXPECT_LT(ok->Left(), 220);
  EXPECT_TRUE(Inside(ok));
  // The form grew where its controls needed it.
  EXPECT_GE(form->ClientWidth(), upDown->Left() + upDown->Width());
  const TControl* all[] = {label, edit, upDown, check, ok, group, right};
  for (size_t i = 0; i < std::size(all); ++i)
    for (size_t j = i + 1; j < std::size(all); ++j)
      EXPECT_FALSE(Overlap(all[i], all[j])) << i << " " << j;
}

TEST_F(TextFit, ACaptionChangedLaterIsFittedFromTheEventLoop) {
  const int32_t before = edit->Left();
  label->SetCaption(std::string(kLong) + " and then some more words");
  EXPECT_EQ(edit->Left(), before);  // not at once: the caller may be mid-layout
  EXPECT_TRUE(WaitUntil([&] { return edit->Left() >= label->Left() + label->Width(); }, 30000));
  // A control that shows again is fitted too.
  check->SetVisible(false);
  check->SetCaption(std::string(kLong) + " with more words than before");
  const int32_t narrow = check->Width();
  check->SetVisible(true);
  EXPECT_TRUE(WaitUntil([&] { return check->Width() > narrow; }, 30000));
}

class SheetFit : public TMemoryFormTest {
 protected:
  SheetFit() : TMemoryFormTest({0, 0, 220, 150}) {}
  void BeforeShow() override {
    container = form;
    pages = Add<TPageControl>({4, 4, 200, 120});
    auto* sheet = new TTabSheet(form);
    sheet->SetPageControl(pages);
    sheet->SetCaption("One");
    auto* other = new TTabSheet(form);
    other->SetPageControl(pages);
    other->SetCaption("Two");
    // On the sheet that is not shown.
    wide = Add<TCheckBox>({150, 10, 40, 17}, other);
    wide->SetCaption(kLong);
    below = Add<TCheckBox>({4, 128, 100, 17});
    below->SetCaption("Below");
  }
  TPageControl* pages = nullptr;
  TCheckBox* wide = nullptr;
  TCheckBox* below = nullptr;
};

TEST_F(SheetFit, ASheetThatNeedsRoomGrowsItsPageControlAndTheForm) {
  EXPECT_GE(wide->Width(), wide->TextNeed().cx);
  const TRect sheet = wide->Parent()->ClientRect();
  EXPECT_LE(wide->Left() + wide->Width(), sheet.Right);
  EXPECT_GT(pages->Width(), 200);
  EXPECT_GE(form->ClientWidth(), pages->Left() + pages->Width());
  EXPECT_FALSE(Overlap(pages, below));
}

}  // namespace
