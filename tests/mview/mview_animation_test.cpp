#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mview/animation.h"
#include "mview_test_support.h"
#include "platform/cursors.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/scroll_bars.h"

using mviewtest::FormWithMView;
using mviewtest::PixelRGB;
using mviewtest::Solid;

namespace {

// A row of cards: the current one in the middle of the view at full size,
// the others beside it at half size; drawn from the far ends inwards so the
// current card lies on top. A scroll bar along the bottom.
class TRowAnimation : public TKQAnimation {
 public:
  int32_t cardSize = 40;
  int displays = 0;
  void Display(TKQBitmap* dest) override {
    ++displays;
    const int32_t n = ImageCount();
    for (int32_t i = 0; i < n; ++i) {
      TKQAnimationImageInfo& s = Images(i);
      const int32_t d = i - m_currentImage;
      s.endCenterX = m_viewWidth / 2 + d * cardSize;
      s.endCenterY = m_viewHeight / 2;
      s.endWidth = s.endHeight = d == 0 ? cardSize : cardSize / 2;
      s.endAlpha = 255;
    }
    bool moving = false;
    for (int32_t i = 0; i < m_currentImage; ++i) moving |= DrawImage(dest, i);
    for (int32_t i = n - 1; i > m_currentImage; --i) moving |= DrawImage(dest, i);
    if (n > 0) moving |= DrawImage(dest, m_currentImage);
    m_lastScrollbarBoundRect = TKQRectangle{10, m_viewHeight - 10, m_viewWidth - 20, 8};
    m_lastScrollbarSlideRect = TKQRectangle{10, m_viewHeight - 10, 20, 8};
    if (!moving) m_needRefresh = false;
  }
  void Info(int32_t idx, bool isVisible, int32_t& w, int32_t& h, std::string& text) {
    m_getImageInfo(this, idx, isVisible, w, h, text);
  }
};

// Ticks frozen for the test, back to the clock after it.
struct FrozenTicks {
  explicit FrozenTicks(uint32_t t) { KQFreezeTickCount(t); }
  ~FrozenTicks() { KQUnfreezeTickCount(); }
  void At(uint32_t t) { KQFreezeTickCount(t); }
};

TEST(MViewAnimation, GlidesAreEasedAlongACubicCurve) {
  EXPECT_DOUBLE_EQ(TKQAnimation::Ease(0), 0);
  EXPECT_NEAR(TKQAnimation::Ease(0.5), 0.5375, 1e-12);
  EXPECT_DOUBLE_EQ(TKQAnimation::Ease(1), 1);

  FrozenTicks ticks(1000);
  TRowAnimation a;
  a.SetImageCount(1);  // a glide from (0, 0), no size, over 800 ms
  TKQAnimationImageInfo& s = a.Images(0);
  s.endCenterX = 200;
  s.endCenterY = 100;
  s.endWidth = 80;
  s.endHeight = 40;
  s.endAlpha = 255;
  s.endAngleY = 30;
  EXPECT_TRUE(a.DrawImage(nullptr, 0));
  EXPECT_EQ(s.lastCenterX, 0);
  ticks.At(1400);
  EXPECT_TRUE(a.DrawImage(nullptr, 0));
  EXPECT_EQ(s.lastCenterX, 107);  // Trunc(200 x 0.5375)
  EXPECT_EQ(s.lastCenterY, 53);
  EXPECT_EQ(s.lastWidth, 43);
  EXPECT_DOUBLE_EQ(s.lastAngleY, 30 * 0.5375);
  ticks.At(1800);
  EXPECT_FALSE(a.DrawImage(nullptr, 0));
  EXPECT_EQ(s.lastCenterX, 200);
  EXPECT_EQ(s.startCenterX, 200);  // the glide is over: it starts from its end
  // The quadrilateral of an unturned pose is the rectangle around the centre.
  s.endAngleY = 0;
  a.RestartAnimation();
  ticks.At(2600);
  a.DrawImage(nullptr, 0);
  EXPECT_EQ(s.lastCoords, (TKQQuadCoords{160, 80, 240, 80, 240, 120, 160, 120}));
}

TEST(MViewAnimation, AGlideOfNoLengthEndsAtOnce) {
  FrozenTicks ticks(5000);
  TRowAnimation a;
  a.SetAnimDuration(0);
  a.SetImageCount(1);
  a.Images(0).endCenterX = 70;
  EXPECT_FALSE(a.DrawImage(nullptr, 0));
  EXPECT_EQ(a.Images(0).lastCenterX, 70);
}

TEST(MViewAnimation, PropertiesRestartOnlyOnRealChanges) {
  FrozenTicks ticks(100);
  TRowAnimation a;
  a.SetImageCount(4);
  a.SetViewWidth(300);
  ticks.At(200);
  a.SetCurrentImage(9);
  EXPECT_EQ(a.CurrentImage(), 3);
  EXPECT_EQ(a.Images(0).startTime, 200u);
  ticks.At(300);
  a.SetCurrentImage(3);
  a.SetCurrentImage(7);  // still the last one
  a.SetViewWidth(0);
  a.SetViewWidth(-5);
  a.SetViewWidth(300);
  a.SetDepth(0);
  EXPECT_EQ(a.Images(0).startTime, 200u);
  EXPECT_EQ(a.ViewWidth(), 300);
  EXPECT_EQ(a.Depth(), 500);
  a.SetViewHeight(120);
  EXPECT_EQ(a.Images(0).startTime, 300u);
  EXPECT_EQ(a.Images(0).endTime, 1100u);

  a.InsertImage(1);
  EXPECT_EQ(a.ImageCount(), 5);
  EXPECT_EQ(a.CurrentImage(), 1);
  a.DeleteImage(7);
  EXPECT_EQ(a.ImageCount(), 5);
  a.SetCurrentImage(4);
  a.DeleteImage(4);
  EXPECT_EQ(a.CurrentImage(), 3);
  a.SetImageCount(-2);
  EXPECT_EQ(a.ImageCount(), 0);
  EXPECT_EQ(a.CurrentImage(), 0);
  EXPECT_EQ(a.FindImageAt(1, 1), -1);
}

TEST(MViewAnimation, TheCurrentImageWinsWhereQuadrilateralsOverlap) {
  TRowAnimation a;
  a.SetImageCount(3);
  a.Images(0).lastCoords = {0, 0, 50, 0, 50, 50, 0, 50};
  a.Images(1).lastCoords = {30, 0, 80, 0, 80, 50, 30, 50};
  a.Images(2).lastCoords = {40, 0, 90, 0, 90, 50, 40, 50};
  a.SetCurrentImage(1);
  EXPECT_EQ(a.FindImageAt(45, 10), 1);
  EXPECT_EQ(a.FindImageAt(35, 10), 1);
  EXPECT_EQ(a.FindImageAt(85, 10), 2);
  EXPECT_EQ(a.FindImageAt(10, 10), 0);
  a.SetCurrentImage(2);
  EXPECT_EQ(a.FindImageAt(45, 10), 2);
  EXPECT_EQ(a.FindImageAt(35, 10), 1);  // the nearest before the current one
  a.SetCurrentImage(0);
  EXPECT_EQ(a.FindImageAt(45, 10), 0);
  EXPECT_EQ(a.FindImageAt(60, 10), 1);  // the nearest after it
  EXPECT_EQ(a.FindImageAt(95, 10), -1);
}

TEST(MViewAnimation, TheScrollBarSliderSelectsTheImageUnderIt) {
  TRowAnimation a;
  a.MoveScrollbarSliderTo(50);  // no images, no bar: nothing
  EXPECT_EQ(a.CurrentImage(), 0);
  a.SetImageCount(5);
  a.SetViewWidth(120);
  a.SetViewHeight(100);
  a.Display(nullptr);  // bar (10, 90) 100 x 8, slider 20 wide
  struct Case {
    int32_t x, expected;
  } cases[] = {{70, 2}, {90, 4}, {80, 3}, {0, 0}, {500, 4}};  // 2.5 and 3.5: halves to even
  for (const Case& c : cases) {
    a.MoveScrollbarSliderTo(c.x);
    EXPECT_EQ(a.CurrentImage(), c.expected) << c.x;
  }
  EXPECT_TRUE(a.IsInsideScrollbar(110, 98));
  EXPECT_FALSE(a.IsInsideScrollbar(111, 98));
  EXPECT_TRUE(a.IsInsideScrollbarSlider(30, 90));
  EXPECT_FALSE(a.IsInsideScrollbarSlider(31, 90));
}

TEST(MViewAnimation, DrawsTheImagesItFetchesAndOnlyThoseInView) {
  FrozenTicks ticks(0);
  TRowAnimation a;
  a.SetShadowAlphaMin(-1);  // no reflection
  auto red = Solid(10, 10, TRGB{0, 0, 255});
  std::vector<int32_t> fetched;
  int released = 0;
  a.SetupEvents(
      [&](TObject*, int32_t idx, TKQBitmap*& image, std::string&) {
        fetched.push_back(idx);
        image = red.get();
      },
      [&](TObject*, int32_t, TKQBitmap*& image) {
        ++released;
        image = nullptr;
      },
      nullptr);
  a.SetImageCount(12);
  a.SetViewWidth(200);
  a.SetViewHeight(100);
  a.SetCurrentImage(5);
  a.SetShowBorder(true);
  ticks.At(1000);
  TKQBitmap dest(200, 100, kq24RGB);
  dest.Fill(0);
  a.Display(&dest);
  // Cards 3..7 reach into the 200-pixel view (centres 20 .. 180); 2 and 8
  // lie beside it.
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<int32_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(released, 5);
  EXPECT_FALSE(a.NeedRefresh());
  EXPECT_GE(PixelRGB(dest, 100, 50).r, 254);  // an opaque blend
  EXPECT_EQ(PixelRGB(dest, 100, 50).b, 0);
  EXPECT_EQ(PixelRGB(dest, 100, 5), (TRGB{0, 0, 0}));
  // The white border around the current card.
  EXPECT_EQ(PixelRGB(dest, 100, 30), (TRGB{255, 255, 255}));

  TRowAnimation bare;
  bare.SetImageCount(1);
  bare.SetViewWidth(100);
  bare.SetViewHeight(100);
  bare.Images(0).endCenterX = bare.Images(0).endCenterY = 50;
  bare.Images(0).endWidth = bare.Images(0).endHeight = 20;
  bare.SetAnimDuration(0);
  bare.RestartAnimation();
  try {
    bare.DrawImage(&dest, 0);
    FAIL() << "no exception";
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "GetImageEvent not assigned");
  }
}

TEST(MViewAnimation, TheViewerHandsItsImagesAndViewToTheAnimation) {
  FrozenTicks ticks(0);
  FormWithMView f(200, 120);
  const TRGB colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (const TRGB& c : colours) f.view->AppendImage(Solid(30, 30, c).get());
  f.view->SetSelectedImage(1);
  ASSERT_TRUE(f.view->ScrollBar(SB_HORZ).Visible);  // one row of three cells
  auto* a = new TRowAnimation;
  a->SetShadowAlphaMin(-1);
  f.view->SetAnimation(a);
  EXPECT_EQ(f.view->Animation(), a);
  EXPECT_EQ(a->ImageCount(), 3);
  EXPECT_EQ(a->ViewWidth(), 200);
  EXPECT_EQ(a->ViewHeight(), 120);
  EXPECT_EQ(a->CurrentImage(), 1);
  EXPECT_FALSE(f.view->ScrollBar(SB_HORZ).Visible);
  f.view->OnAnimationText = [&](TObject*, int32_t idx, std::string& text) {
    text = "image " + std::to_string(idx);
  };

  auto paint = [&] {
    f.view->Invalidate();
    KQTestHost::ProcessPaints();
  };
  ticks.At(1000);
  paint();
  ASSERT_GT(a->displays, 0);
  EXPECT_GE(PixelRGB(*f.view->BackBuffer(), 100, 60).g, 254);
  EXPECT_GE(PixelRGB(*f.view->BackBuffer(), 140, 60).r, 254);
  EXPECT_EQ(f.view->ImageAtPos(100, 60, false), 1);
  EXPECT_EQ(f.view->ImageAtPos(62, 60, false), 0);
  EXPECT_EQ(f.view->ImageAtPos(5, 5, false), -1);
  // Without a refresh the buffer is left as it is.
  const int displays = a->displays;
  paint();
  EXPECT_EQ(a->displays, displays);

  f.view->SetSelectedImage(2);
  EXPECT_EQ(a->CurrentImage(), 2);
  EXPECT_TRUE(a->NeedRefresh());
  f.view->RemoveImage(0, false);
  EXPECT_EQ(a->ImageCount(), 2);
  f.view->InsertImage(0, Solid(30, 30, colours[0]).get());
  EXPECT_EQ(a->ImageCount(), 3);
  EXPECT_EQ(a->CurrentImage(), 0);

  int32_t w = 0, h = 0;
  std::string text;
  TKQBitmap* image = nullptr;
  a->GetImage(2, image, text);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 30);
  a->ReleaseImage(2, image);
  a->Info(2, true, w, h, text);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(text, "image 2");

  // Reading a picture into an image restarts the glides, also when it fails.
  ticks.At(7000);
  EXPECT_FALSE(f.view->SetImageFromStream(1, nullptr));
  EXPECT_EQ(a->Images(0).startTime, 7000u);
  ticks.At(8000);
  EXPECT_FALSE(f.view->SetImageFromFile(1, "/nonexistent/kq.png"));
  EXPECT_EQ(a->Images(0).startTime, 8000u);

  f.view->SetAnimation(nullptr);
  EXPECT_EQ(f.view->Animation(), nullptr);
  EXPECT_EQ(f.view->ImageAtPos(4 + 104 + 5, 5, true), 1);  // the grid again
}

TEST(MViewAnimation, ArrowKeysStepTheAnimation) {
  FormWithMView f(200, 120);
  f.Append(4, 20, 20);
  EXPECT_FALSE(f.view->AnimationKeyDown(VK_RIGHT));
  f.view->SetSelectedImage(1);
  f.view->SetAnimation(new TRowAnimation);
  struct Case {
    uint16_t key;
    int32_t expected;
  } cases[] = {{VK_RIGHT, 2}, {VK_DOWN, 3}, {VK_DOWN, 3}, {VK_LEFT, 2}, {VK_UP, 1}, {VK_HOME, 1}};
  for (const Case& c : cases) {
    EXPECT_TRUE(f.view->AnimationKeyDown(c.key));
    EXPECT_EQ(f.view->SelectedImage(), c.expected) << c.key;
    EXPECT_EQ(f.view->Animation()->CurrentImage(), c.expected) << c.key;
  }
  // Playing holds the selection whatever reaches it.
  f.view->SetPlaying(true);
  f.view->AnimationKeyDown(VK_RIGHT);
  EXPECT_EQ(f.view->SelectedImage(), -1);
  f.view->SetPlaying(false);
  EXPECT_EQ(f.view->SelectedImage(), 1);
}

// Four images in a 200 x 120 view, the second current, the row drawn at rest:
// image 0 centred at x 60, 1 at 100 (40 wide), 2 at 140, 3 at 180; the bar
// runs from x 10 to 190 at y 110..118, the slider over x 10..30.
struct AnimatedView {
  uint32_t now = 0;
  FrozenTicks ticks{0};
  FormWithMView f{200, 120};
  TRowAnimation* a = new TRowAnimation;
  AnimatedView() {
    f.Append(4, 20, 20);
    f.view->SetSelectedImage(1);
    f.view->SetAnimation(a);
    Draw();
  }
  ~AnimatedView() { KQResetKeyState(); }
  // Every glide ends before the frame is drawn.
  void Draw() {
    ticks.At(now += 1000);
    f.view->Invalidate();
    KQTestHost::ProcessPaints();
  }
};

TEST(MViewAnimation, KeysReachTheAnimationThroughTheKeyHandler) {
  AnimatedView v;
  TPictrelMView* view = v.f.view;
  int changing = 0;
  view->OnSelectionChanging = [&](TObject*, bool& allow) {
    ++changing;
    allow = false;
  };
  // The arrows step even when the grid's selection would be refused; other
  // keys do nothing.
  struct Case {
    uint16_t key;
    int32_t expected;
  } cases[] = {{VK_RIGHT, 2}, {VK_DOWN, 3}, {VK_DOWN, 3}, {VK_LEFT, 2},
               {VK_UP, 1},    {VK_HOME, 1}, {VK_NEXT, 1}};
  for (const Case& c : cases) {
    KQTestHost::KeyDown(view, c.key);
    EXPECT_EQ(view->SelectedImage(), c.expected) << c.key;
    EXPECT_EQ(v.a->CurrentImage(), c.expected) << c.key;
  }
  EXPECT_EQ(changing, 0);
  view->SetKeyInteract(TKQMKeyInteract{});
  KQTestHost::KeyDown(view, VK_RIGHT);
  EXPECT_EQ(view->SelectedImage(), 1);
}

TEST(MViewAnimation, AClickSelectsTheImageDrawnUnderIt) {
  AnimatedView v;
  TPictrelMView* view = v.f.view;
  std::vector<int32_t> selected;
  view->OnImageSelect = [&](TObject*, int32_t idx) { selected.push_back(idx); };
  KQTestHost::Click(view, 140, 60);
  EXPECT_EQ(view->SelectedImage(), 2);
  EXPECT_EQ(v.a->CurrentImage(), 2);
  EXPECT_EQ(selected, std::vector<int32_t>{2});
  v.Draw();
  // Nothing under the point: the release selects nothing of the grid either.
  KQTestHost::Click(view, 20, 20);
  EXPECT_EQ(view->SelectedImage(), 2);
  // Only the left button; a right click never selects, whatever the options.
  view->SetMultiSelectionOptions(TKQMultiSelectionOptions{kqmoSelectOnRightClick});
  KQTestHost::Click(view, 60, 60, mbRight);
  EXPECT_EQ(view->SelectedImage(), 2);
  KQTestHost::Click(view, 60, 60);
  EXPECT_EQ(view->SelectedImage(), 1);
}

TEST(MViewAnimation, TheScrollBarMovesTheSelection) {
  AnimatedView v;
  TPictrelMView* view = v.f.view;
  // The hand over the slider only.
  KQTestHost::MouseMove(view, 20, 114);
  EXPECT_EQ(view->Cursor(), crHandPoint);
  KQTestHost::MouseMove(view, 100, 114);
  EXPECT_EQ(view->Cursor(), crDefault);

  // Dragging the slider: (x - 10 - 10) / 45 rounded is the image.
  KQTestHost::MouseDown(view, 20, 114);
  EXPECT_EQ(view->SelectedImage(), 1);
  KQTestHost::MouseMove(view, 100, 114, {ssLeft});
  EXPECT_EQ(view->SelectedImage(), 2);
  EXPECT_EQ(v.a->CurrentImage(), 2);
  KQTestHost::MouseMove(view, 150, 60, {ssLeft});  // off the bar it still follows x
  EXPECT_EQ(view->SelectedImage(), 3);
  KQTestHost::MouseUp(view, 150, 60);
  EXPECT_EQ(view->SelectedImage(), 3);  // the release over an image selects nothing more
  KQTestHost::MouseMove(view, 20, 114);
  EXPECT_EQ(view->SelectedImage(), 3);

  // A press on the bar beside the slider jumps there; moving on does not drag.
  KQTestHost::MouseDown(view, 60, 114);
  EXPECT_EQ(view->SelectedImage(), 1);
  EXPECT_EQ(v.a->CurrentImage(), 1);
  KQTestHost::MouseMove(view, 150, 114, {ssLeft});
  EXPECT_EQ(view->SelectedImage(), 1);
  KQTestHost::MouseUp(view, 150, 114);

  // Without its scroll bar the bar is no target and the cursor stays.
  v.a->SetShowScrollbar(false);
  KQTestHost::MouseMove(view, 20, 114);
  EXPECT_EQ(view->Cursor(), crDefault);
  KQTestHost::MouseDown(view, 20, 114);
  KQTestHost::MouseMove(view, 150, 114, {ssLeft});
  KQTestHost::MouseUp(view, 150, 114);
  KQTestHost::Click(view, 150, 114);
  EXPECT_EQ(view->SelectedImage(), 1);
}

}  // namespace
