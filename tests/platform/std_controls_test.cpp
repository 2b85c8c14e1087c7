// The standard controls on the in-memory host: buttons, the track bar,
// labels, anchors inside a panel, tab order and the shape that shows
// progress while the event loop is busy.

#include "platform/std_controls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_form_fixture.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform_env.h"

namespace {

// Surface pixels are blue, green, red bytes; TColor is 0x00BBGGRR.
uint32_t Native(TColor c) {
  const uint32_t v = static_cast<uint32_t>(ColorToRGB(c));
  return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// A shown form with a panel filling it, on the in-memory host.
class StdControls : public TMemoryFormTest {
 protected:
  StdControls() : TMemoryFormTest({0, 0, 300, 200}) {}
  void BeforeShow() override {
    panel = new TPanel(form);
    panel->SetBounds(0, 0, 300, 200);
    panel->SetBevelOuter(bvNone);
    panel->SetParent(form);
    container = panel;
  }

  TPanel* panel = nullptr;
};

TEST_F(StdControls, ButtonClicksOnReleaseInsideAndFromTheKeyboard) {
  auto* b = Add<TButton>({10, 10, 85, 35});
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  // Two quick clicks are two clicks, not a double click.
  ASSERT_TRUE(KQTestHost::Click(b, 5, 5));
  ASSERT_TRUE(KQTestHost::Click(b, 5, 5));
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(b->Focused());
  // Pressed, then released outside: no click, and the button comes back up.
  ASSERT_TRUE(KQTestHost::MouseDown(b, 5, 5));
  EXPECT_TRUE(b->Pressed());
  KQTestHost::MouseMove(b, 200, 5);
  EXPECT_FALSE(b->Pressed());
  KQTestHost::MouseUp(b, 200, 5);
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(b->Pressed());
  // Space and Enter click the focused button; other keys do not.
  KQTestHost::KeyPress(b, VK_SPACE);
  KQTestHost::KeyPress(b, VK_RETURN);
  KQTestHost::KeyPress(b, 'A');
  EXPECT_EQ(clicks, 4);
  // A disabled button takes no clicks.
  b->SetEnabled(false);
  KQTestHost::Click(b, 5, 5);
  EXPECT_EQ(clicks, 4);
}

TEST_F(StdControls, ButtonShowsItsCaption) {
  auto* b = Add<TButton>({10, 10, 85, 35});
  b->SetCaption("Open...");
  KQTestHost::ProcessPaints();
  const TBitmap* screen = KQTestHost::ScreenImage(b);
  ASSERT_NE(screen, nullptr);
  // Dark caption pixels (smoothed text) in the middle, none at the edge of the face.
  int text = 0;
  for (int y = 3; y < 22; ++y)
    for (int x = 3; x < 72; ++x) text += (PixelAt(screen, x, y) & 0xFF00) < 0x8000 ? 1 : 0;
  EXPECT_GT(text, 10);
  EXPECT_EQ(PixelAt(screen, 2, 12), Native(clBtnFace));
}

TEST_F(StdControls, TrackBarKeysStayInRangeAndReportEachChange) {
  auto* t = Add<TTrackBar>({10, 10, 160, 43});
  t->SetMin(1);
  t->SetMax(10);
  t->SetPageSize(3);
  t->SetPosition(3);
  std::vector<int> seen;
  t->OnChange = [&](TObject*) { seen.push_back(t->Position()); };
  t->SetFocus();
  struct Step {
    uint16_t key;
    int32_t expected;
  } steps[] = {{VK_RIGHT, 4}, {VK_DOWN, 5}, {VK_LEFT, 4},   {VK_UP, 3},   {VK_NEXT, 6},
               {VK_PRIOR, 3}, {VK_END, 10}, {VK_RIGHT, 10}, {VK_HOME, 1}, {VK_LEFT, 1}};
  for (const Step& s : steps) {
    KQTestHost::KeyPress(t, s.key);
    EXPECT_EQ(t->Position(), s.expected) << s.key;
  }
  // Only real changes are reported.
  EXPECT_EQ(seen, (std::vector<int>{4, 5, 4, 3, 6, 3, 10, 1}));
  seen.clear();
  t->SetPosition(99);
  t->SetPosition(10);
  t->SetPosition(-5);
  EXPECT_EQ(seen, (std::vector<int>{10, 1}));
  // A range turned round is kept a range, with the position inside it.
  t->SetPosition(8);
  t->SetMax(0);
  EXPECT_EQ(t->Min(), 0);
  EXPECT_EQ(t->Max(), 0);
  EXPECT_EQ(t->Position(), 0);
}

TEST_F(StdControls, TrackBarFollowsTheMouse) {
  auto* t = Add<TTrackBar>({10, 10, 160, 43});
  t->SetMin(1);
  t->SetMax(10);
  t->SetPageSize(1);
  t->SetPosition(3);
  // Each end of the channel is an end of the range.
  EXPECT_EQ(t->PositionAt(t->ChannelRect().Left), 1);
  EXPECT_EQ(t->PositionAt(t->ChannelRect().Right), 10);
  // A press beside the thumb moves it one page towards the press.
  const int32_t y = (t->ThumbRect().Top + t->ThumbRect().Bottom) / 2;
  KQTestHost::Click(t, t->ChannelRect().Right - 2, y);
  EXPECT_EQ(t->Position(), 4);
  KQTestHost::Click(t, t->ChannelRect().Left + 1, y);
  EXPECT_EQ(t->Position(), 3);
  // Dragging the thumb lands on the position under the pointer.
  const TRect thumb = t->ThumbRect();
  const int32_t x0 = (thumb.Left + thumb.Right) / 2;
  ASSERT_TRUE(KQTestHost::MouseDown(t, x0, y));
  t->SetPageSize(1);
  int32_t x7 = 0;
  for (int32_t x = 0; x < t->Width(); ++x)
    if (t->PositionAt(x) == 7) {
      x7 = x;
      break;
    }
  KQTestHost::MouseMove(t, x7 + 2, y);
  EXPECT_EQ(t->Position(), 7);
  KQTestHost::MouseUp(t, x7 + 2, y);
  EXPECT_EQ(t->Position(), 7);
  EXPECT_TRUE(t->Focused());
}

TEST_F(StdControls, LabelTakesTheSizeOfItsCaption) {
  auto* l = Add<TLabel>({7, 6, 72, 23});
  TFont f;
  f.Name = "Segoe UI";
  f.SetHeight(-12);
  l->SetFont(f);
  l->SetCaption("Radius (3 Pixels)");
  const int32_t w = l->Width(), h = l->Height();
  EXPECT_GT(w, 40);
  EXPECT_GT(h, 8);
  l->SetCaption("Radius(10 Pixels)");
  EXPECT_NE(l->Width(), 0);
  l->SetCaption("Radius (3 Pixels) and more");
  EXPECT_GT(l->Width(), w);
  EXPECT_EQ(l->Left(), 7);
  EXPECT_EQ(l->Top(), 6);
  // A fixed size stays.
  l->SetAutoSize(false);
  l->SetBounds(7, 6, 30, 10);
  l->SetCaption("Radius (3 Pixels)");
  EXPECT_EQ(l->Width(), 30);
}

TEST_F(StdControls, AnchorsKeepTheirDistancesWhenThePanelResizes) {
  struct Case {
    TAnchors anchors;
    TRect after;  // from {10, 10, 60, 40} when the panel grows by 100 x 50
  } cases[] = {
      {{akLeft, akTop}, {10, 10, 60, 40}},
      {{akLeft, akBottom}, {10, 60, 60, 90}},
      {{akRight, akTop}, {110, 10, 160, 40}},
      {{akLeft, akRight, akTop, akBottom}, {10, 10, 160, 90}},
      {{}, {60, 35, 110, 65}},
  };
  std::vector<TButton*> buttons;
  for (const Case& c : cases) {
    auto* b = Add<TButton>({10, 10, 60, 40});
    b->SetAnchors(c.anchors);
    buttons.push_back(b);
  }
  panel->SetBounds(0, 0, 400, 250);
  for (size_t i = 0; i < buttons.size(); ++i)
    EXPECT_EQ(buttons[i]->BoundsRect(), cases[i].after) << i;
  // Back to the old size, back to the old places.
  panel->SetBounds(0, 0, 300, 200);
  for (TButton* b : buttons) EXPECT_EQ(b->BoundsRect(), (TRect{10, 10, 60, 40}));
}

TEST_F(StdControls, TabVisitsTabStopsInTabOrder) {
  auto* t = Add<TTrackBar>({0, 0, 150, 33});
  auto* a = Add<TButton>({0, 40, 75, 65});
  auto* b = Add<TButton>({80, 40, 155, 65});
  auto* c = Add<TButton>({0, 70, 75, 95});
  auto* hidden = Add<TButton>({80, 70, 155, 95});
  // Created in another order than they are visited.
  t->SetTabOrder(0);
  c->SetTabOrder(1);
  a->SetTabOrder(2);
  b->SetTabOrder(3);
  hidden->SetTabOrder(4);
  hidden->SetVisible(false);
  b->SetEnabled(false);
  t->SetFocus();
  const std::vector<TWinControl*> all{t, a, b, c, hidden};
  auto focused = [&]() -> TWinControl* {
    for (TWinControl* w : all)
      if (w->Focused()) return w;
    return nullptr;
  };
  std::vector<TWinControl*> visited;
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(focused(), nullptr);
    KQTestHost::KeyPress(focused(), VK_TAB);
    visited.push_back(focused());
  }
  EXPECT_EQ(visited, (std::vector<TWinControl*>{c, a, t, c}));
  KQTestHost::KeyPress(c, VK_TAB, {ssShift});
  EXPECT_TRUE(t->Focused());
  EXPECT_EQ(KQFindNextTabStop(t, false), a);
}

TEST_F(StdControls, FirstTabStopTakesTheFocusSkippingHiddenAndDisabledOnes) {
  auto* late = Add<TButton>({0, 0, 75, 25});
  auto* disabled = Add<TButton>({0, 30, 75, 55});
  auto* hidden = Add<TButton>({0, 60, 75, 85});
  auto* first = Add<TButton>({0, 90, 75, 115});
  late->SetTabOrder(3);
  disabled->SetTabOrder(0);
  hidden->SetTabOrder(1);
  first->SetTabOrder(2);
  disabled->SetEnabled(false);
  hidden->SetVisible(false);
  EXPECT_EQ(KQSelectFirst(form), first);
  EXPECT_TRUE(first->Focused());
  late->SetEnabled(false);
  first->SetEnabled(false);
  EXPECT_EQ(KQSelectFirst(form), nullptr);
}

TEST_F(StdControls, ShapeRepaintReachesTheScreenWithoutTheEventLoop) {
  panel->SetColor(clBtnFace);
  KQTestHost::ProcessPaints();
  auto* s = Add<TShape>({8, 60, 9, 66});
  TBrush brush;
  brush.Color = clHighlight;
  s->SetBrush(brush);
  TPen pen;
  pen.Style = psClear;
  s->SetPen(pen);
  KQTestHost::ProcessPaints();
  const TBitmap* screen = KQTestHost::ScreenImage(s);
  ASSERT_NE(screen, nullptr);
  // Without an outline even a bar one pixel wide is all brush.
  EXPECT_EQ(PixelAt(screen, 0, 0), Native(clHighlight));
  EXPECT_EQ(PixelAt(screen, 0, 5), Native(clHighlight));

  // Grown and repainted at once, as a busy caller does it.
  const int copies = KQTestHost::CopyCount(s);
  s->SetWidth(100);
  s->Repaint();
  EXPECT_GT(KQTestHost::CopyCount(s), copies);
  screen = KQTestHost::ScreenImage(s);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(PixelAt(screen, 99, 3), Native(clHighlight));

  // With an outline, the pen frames the brush.
  pen.Style = psSolid;
  pen.Color = clBlack;
  s->SetPen(pen);
  s->Repaint();
  screen = KQTestHost::ScreenImage(s);
  EXPECT_EQ(PixelAt(screen, 0, 0), Native(clBlack));
  EXPECT_EQ(PixelAt(screen, 50, 3), Native(clHighlight));

  // Hidden, the panel shows where it was.
  s->SetVisible(false);
  s->Repaint();
  KQTestHost::ProcessPaints();
  EXPECT_EQ(PixelAt(KQTestHost::ScreenImage(panel), 58, 63), Native(clBtnFace));
}

}  // namespace
