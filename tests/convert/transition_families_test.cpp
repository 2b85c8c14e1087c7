// The block-transfer, shape, polygon, bar, shred, speckle and blind
// transitions: a sweep of every type through both ways of driving the
// engine, and pixel values worked out by hand from the copies each type makes.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "convert/transitions/transition_dispatch.h"
#include "convert/transitions/transition_engine.h"
#include "core/settings.h"
#include "platform/application.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/input.h"
#include "transition_frames.h"

namespace {

// Pictures whose every pixel tells which picture and where it came from:
// blue = x mod 256, green = y mod 256, red = Tag (a third byte keeps wide
// pictures apart: Tag + x div 256).
constexpr uint8_t kOldTag = 40, kNewTag = 200;
std::unique_ptr<TBitmap> Coded(int32_t w, int32_t h, uint8_t Tag) {
  return kqtest::Painted24(w, h, [&](int32_t x, int32_t y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x & 255);
    p[1] = static_cast<uint8_t>(y & 255);
    p[2] = static_cast<uint8_t>(Tag + x / 256);
  });
}

using kqtest::SameRows;
using kqtest::SolidBitmap;

const uint8_t* Px(TBitmap& b, int32_t x, int32_t y) {
  return b.ScanLine(y) + 3 * static_cast<size_t>(x);
}

// Pixels of Frame equal to the same pixel of Picture.
int64_t SamePixels(TBitmap& Frame, TBitmap& Picture) {
  int64_t n = 0;
  for (int32_t y = 0; y < Frame.Height(); ++y)
    for (int32_t x = 0; x < Frame.Width(); ++x)
      if (std::memcmp(Px(Frame, x, y), Px(Picture, x, y), 3) == 0) ++n;
  return n;
}

struct AlternativeLook {
  explicit AlternativeLook(bool on) { GlobalSettings().SetTransitionsDrawAlternative(on); }
  ~AlternativeLook() { GlobalSettings().SetTransitionsDrawAlternative(false); }
};

// Caller-driven frames of one type between two coded pictures.
struct Frames {
  std::unique_ptr<TBitmap> oldPic, newPic;
  TKQTransitionEffects engine{nullptr};
  TBitmap frame;
  Frames(TKQTransitionType t, int32_t w, int32_t h) {
    oldPic = Coded(w, h, kOldTag);
    newPic = Coded(w, h, kNewTag);
    engine.SetTransition(t);
    engine.PrepareBitmap(oldPic.get(), newPic.get());
  }
  // The frame at a percentage of progress (the engine's step = p x 10.24).
  TBitmap& At(float Percent) {
    engine.CreateBitmap(Percent, &frame);
    return frame;
  }
  TBitmap& AtStep(int32_t Step) { return At(static_cast<float>(Step) * 100.0f / 1024.0f); }
};

// ---------------------------------------------------------------- the sweep

std::vector<int32_t> FamilyTypes() {
  std::vector<int32_t> types;
  auto range = [&](int32_t a, int32_t b) {
    for (int32_t t = a; t <= b; ++t) types.push_back(t);
  };
  range(31, 112);
  range(117, 138);
  range(141, 142);
  range(147, 164);
  range(171, 183);
  range(190, 191);
  range(201, 214);
  range(244, 246);
  return types;
}

// Types that may show some of the new image at Percent 0: the inward shapes
// start from a frame with a shrinking hole, shreds and speckles jitter
// around their front, and the build-ups stretch the strip before the
// finished part over the whole frame from the start.
// On odd sizes the edge triangles of the diagonal cross and the frame less
// the diamond leave a line through the centre or the corners, and the inward
// zigzags leave the columns beyond their last tooth (or, below 10 pixels, the
// whole frame) to the new image.
bool MayChangeAtPercentZero(int32_t t, int32_t w, int32_t h) {
  static const std::set<int32_t> inward = {202, 204, 206, 208, 210, 245};
  if (inward.count(t) != 0 || (t >= 95 && t <= 112) || (t >= 147 && t <= 150) ||
      (t >= 57 && t <= 60))
    return true;
  const bool odd = w % 2 != 0 || h % 2 != 0;
  if ((t == 177 || t == 182) && odd) return true;
  if ((t == 190 || t == 191) && (w % 10 != 0 || h % 10 != 0)) return true;
  return false;
}

// Types whose last frame holds the whole new image.
bool CoversAtHundred(int32_t t) {
  if (t >= 31 && t <= 76) return true;    // block transfers
  if (t >= 151 && t <= 158) return true;  // pushes and squeezes
  if (t >= 85 && t <= 112) return true;   // bars and shreds
  if (t >= 119 && t <= 132) return true;  // crisscross wipes
  if (t >= 159 && t <= 164) return true;  // blinds
  if (t >= 147 && t <= 150) return true;  // speckles end in a solid front
  if (t >= 77 && t <= 84) return true;    // curved wipes
  static const std::set<int32_t> shapes = {117, 118, 133, 134, 135, 136, 137, 138, 141, 142, 171,
                                           172, 173, 174, 176, 177, 202, 204, 206, 208, 210};
  return shapes.count(t) != 0;
}

std::vector<int32_t> SweepSteps() {
  std::vector<int32_t> steps = {0, 1, 5};
  for (int32_t s = 64; s <= 1024; s += 64) steps.push_back(s);
  return steps;
}

TEST(TransitionFamilies, CallerDrivenSweep) {
  for (bool alternative : {false, true}) {
    AlternativeLook look(alternative);
    for (const auto& [w, h] :
         {std::pair{57, 31}, std::pair{200, 100}, std::pair{1, 1}, std::pair{3, 40}}) {
      if (alternative && w == 200) continue;  // the small sizes show the same pieces
      for (int32_t t : FamilyTypes()) {
        SCOPED_TRACE("type " + std::to_string(t) + " " + std::to_string(w) + "x" +
                     std::to_string(h) + (alternative ? " alternative" : ""));
        Frames f(static_cast<TKQTransitionType>(t), w, h);
        for (int32_t step : SweepSteps()) {
          TBitmap& frame = f.AtStep(step);
          ASSERT_EQ(f.engine.Step(), step);
          ASSERT_EQ(frame.Width(), w);
          const bool bigEnough = w > 1 && h > 1;
          if (step == 0 && bigEnough) EXPECT_TRUE(SameRows(frame, *f.oldPic)) << "step 0";
          if ((step == 1 || step == 5) && bigEnough && !MayChangeAtPercentZero(t, w, h))
            EXPECT_TRUE(SameRows(frame, *f.oldPic)) << "step " << step;
          if (step == 1024 && bigEnough && CoversAtHundred(t) && !alternative)
            EXPECT_TRUE(SameRows(frame, *f.newPic)) << "step 1024";
        }
      }
    }
  }
}

// A viewer stand-in whose surface receives the timer-driven frames.
struct Viewer : TKQTransitionOwner, TObject {
  TBitmap surface;
  TCanvas canvas{&surface};
  Viewer(int32_t w, int32_t h) {
    surface.SetPixelFormat(pf24bit);
    surface.SetSize(w, h);
  }
  TObject* TransitionSender() override { return this; }
  TCanvas* TransitionCanvas() override { return &canvas; }
  void TransitionLockPaint() override {}
  void TransitionUnlockPaint() override {}
  void TransitionUpdate() override {}
};

class FrozenClock : public testing::Test {
 protected:
  void TearDown() override { KQUnfreezeTickCount(); }
};
using TransitionFamiliesTimer = FrozenClock;

TEST_F(TransitionFamiliesTimer, TimerDrivenSweep) {
  for (const auto& [w, h] : {std::pair{57, 31}, std::pair{200, 100}}) {
    auto oldPic = Coded(w, h, kOldTag), newPic = Coded(w, h, kNewTag);
    for (int32_t t : FamilyTypes()) {
      SCOPED_TRACE("type " + std::to_string(t) + " " + std::to_string(w) + "x" + std::to_string(h));
      Viewer viewer(w, h);
      TKQTransitionEffects e(&viewer);
      e.SetSizes(w, h);
      for (int32_t y = 0; y < h; ++y) {
        std::memcpy(e.SourceShot()->ScanLine(y), oldPic->ScanLine(y), static_cast<size_t>(w) * 3);
        std::memcpy(e.TargetShot()->ScanLine(y), newPic->ScanLine(y), static_cast<size_t>(w) * 3);
      }
      e.SetTransition(static_cast<TKQTransitionType>(t));
      // 1024 ms: the elapsed milliseconds are the next step.
      e.SetDuration(1024);
      const uint32_t start = 5000;
      KQFreezeTickCount(start);
      e.Run(true);
      ASSERT_TRUE(e.Running());
      int32_t painted = 0;  // the step the next tick paints
      for (int32_t next : SweepSteps()) {
        if (next == 0) continue;
        KQFreezeTickCount(start + static_cast<uint32_t>(next));
        e.TimerStep();
        if ((painted <= 5) && (painted == 0 || !MayChangeAtPercentZero(t, w, h)))
          EXPECT_TRUE(SameRows(viewer.surface, *oldPic)) << "step " << painted;
        painted = next;
      }
      // The tick at the end of the duration shows the new picture and stops.
      EXPECT_FALSE(e.Running());
      EXPECT_TRUE(SameRows(viewer.surface, *newPic));
    }
  }
}

// ---------------------------------------------------------------- pixel values

// Whether (x, y) of a frame shows pixel (sx, sy) of the coded picture Tag.
bool Shows(TBitmap& Frame, int32_t x, int32_t y, uint8_t Tag, int32_t sx, int32_t sy) {
  const uint8_t* p = Px(Frame, x, y);
  return p[0] == (sx & 255) && p[1] == (sy & 255) && p[2] == Tag + sx / 256;
}
bool ShowsNew(TBitmap& Frame, int32_t x, int32_t y) {
  return Shows(Frame, x, y, kNewTag, x, y);
}
bool ShowsOld(TBitmap& Frame, int32_t x, int32_t y) {
  return Shows(Frame, x, y, kOldTag, x, y);
}

TEST(TransitionFamilies, AlternativeExpandDarkensTheRest) {
  AlternativeLook look(true);
  auto oldPic = SolidBitmap(200, 100, 200, 100, 40), newPic = SolidBitmap(200, 100, 10, 20, 30);
  TKQTransitionEffects e(nullptr);
  e.SetTransition(kqttExpandFromLeft);
  e.PrepareBitmap(oldPic.get(), newPic.get());
  TBitmap frame;
  // 50 %: the new picture squeezed into the left half, the old one under
  // black at alpha 75: (c x 180 + 127) div 255.
  e.CreateBitmap(50, &frame);
  for (int32_t x : {0, 99}) EXPECT_EQ(Px(frame, x, 50)[2], 30) << x;
  for (int32_t x : {100, 199}) {
    const uint8_t* p = Px(frame, x, 50);
    EXPECT_EQ(p[0], 141) << x;
    EXPECT_EQ(p[1], 71) << x;
    EXPECT_EQ(p[2], 28) << x;
  }
  // Below 10 % nothing is darkened; at 100 % nothing is left to darken.
  e.CreateBitmap(5, &frame);
  EXPECT_EQ(Px(frame, 199, 0)[0], 200);
  e.CreateBitmap(100, &frame);
  EXPECT_TRUE(SameRows(frame, *newPic));
}

TEST(TransitionFamilies, UnrollShowsTheNextStripMirrored) {
  Frames f(kqttUnrollFromLeft, 400, 300);
  TBitmap& frame = f.At(10);  // SW 40, a roll of 20
  for (int32_t y : {0, 299}) {
    for (int32_t x = 0; x < 40; ++x) ASSERT_TRUE(ShowsNew(frame, x, y)) << x;
    for (int32_t x = 40; x < 60; ++x) ASSERT_TRUE(Shows(frame, x, y, kNewTag, 119 - x, y)) << x;
    for (int32_t x = 60; x < 400; ++x) ASSERT_TRUE(ShowsOld(frame, x, y)) << x;
  }
}

TEST(TransitionFamilies, PushMovesThePreviousFrame) {
  Frames f(kqttPushLeftAndSlideOut, 200, 100);
  f.At(10);                   // SW 20: the old picture moved left by 20
  TBitmap& frame = f.At(20);  // SW 40: that frame moved left by 40 more
  for (int32_t x = 0; x < 140; ++x) ASSERT_TRUE(Shows(frame, x, 7, kOldTag, x + 60, 7)) << x;
  for (int32_t x = 140; x < 160; ++x) ASSERT_TRUE(Shows(frame, x, 7, kNewTag, x - 140, 7)) << x;
  for (int32_t x = 160; x < 200; ++x) ASSERT_TRUE(Shows(frame, x, 7, kNewTag, x - 160, 7)) << x;

  // The squeeze halves the previous frame into the left half: each pixel the
  // mean of two, rounded half up.
  Frames s(kqttPushAndSqueezeLeft, 200, 100);
  TBitmap& squeezed = s.At(50);
  for (int32_t x = 0; x < 100; ++x) {
    const uint8_t* p = Px(squeezed, x, 7);
    ASSERT_EQ(p[0], 2 * x + 1) << x;
    ASSERT_EQ(p[2], kOldTag) << x;
  }
  for (int32_t x = 100; x < 200; ++x) ASSERT_TRUE(Shows(squeezed, x, 7, kNewTag, x - 100, 7)) << x;
}

// The new picture along one row (true) or one column (false) of a frame:
// the first and last index it covers and how many it covers.
struct NewRun {
  int32_t first = -1, last = -1, count = 0;
};
NewRun NewAlong(TBitmap& Frame, int32_t Fixed, bool Row) {
  NewRun r;
  const int32_t n = Row ? Frame.Width() : Frame.Height();
  for (int32_t i = 0; i < n; ++i) {
    const bool isNew = Row ? ShowsNew(Frame, i, Fixed) : ShowsNew(Frame, Fixed, i);
    if (!isNew) continue;
    if (r.first < 0) r.first = i;
    r.last = i;
    ++r.count;
  }
  return r;
}

TEST(TransitionFamilies, BandsAndSlats) {
  struct Case {
    const char* what;
    TKQTransitionType type;
    int32_t w, h;
    float percent;
    int32_t fixed;  // the row (or column) looked at
    bool row;
    NewRun expect;
  };
  const Case cases[] = {
      // Bars of 3 rows on 200 x 100: at 50 % the first set is whole, the
      // second empty; at 75 % the second has grown from the right to half.
      {"bars first set at 50", kqttBarsLeftThenRight, 200, 100, 50, 1, true, {0, 199, 200}},
      {"bars second set at 50", kqttBarsLeftThenRight, 200, 100, 50, 4, true, {-1, -1, 0}},
      {"bars second set at 75", kqttBarsLeftThenRight, 200, 100, 75, 4, true, {100, 199, 100}},
      {"bars first set at 75", kqttBarsLeftThenRight, 200, 100, 75, 7, true, {0, 199, 200}},
      // Vertical blinds on 400: pitch 11, slats 12 wide at 50 % around 11, 33, ...
      {"first blind", kqttVerticalBlinds, 400, 20, 50, 3, true, {5, 390, 18 * 12}},
      // Uneven blinds at 50 % on 200 x 100: pitch 100, slats 50 wide.
      {"uneven from left", kqttUnevenBlindsFromLeft, 200, 100, 50, 9, true, {0, 149, 100}},
      {"uneven from right", kqttUnevenBlindsFromRight, 200, 100, 50, 9, true, {50, 199, 100}},
      {"uneven at 0", kqttUnevenBlindsFromTop, 200, 100, 0.3f, 9, false, {-1, -1, 0}},
      // Bow ties at 50 % on 200 x 100: the vertical triangles reach the far
      // edge already, the horizontal ones meet in the centre.
      {"vertical bow tie", kqttVerticalBowTieWipe, 200, 100, 50, 100, false, {0, 99, 100}},
      {"horizontal bow tie", kqttHorizontalBowTieWipe, 200, 100, 50, 50, true, {0, 199, 198}},
      {"horizontal bow tie off centre",
       kqttHorizontalBowTieWipe,
       200,
       100,
       50,
       97,
       true,
       {0, 199, 10}},
  };
  for (const Case& c : cases) {
    Frames f(c.type, c.w, c.h);
    const NewRun r = NewAlong(f.At(c.percent), c.fixed, c.row);
    EXPECT_EQ(r.first, c.expect.first) << c.what;
    EXPECT_EQ(r.last, c.expect.last) << c.what;
    EXPECT_EQ(r.count, c.expect.count) << c.what;
  }
}

TEST(TransitionFamilies, VerticalBlindsSlatEdges) {
  Frames f(kqttVerticalBlinds, 400, 20);
  TBitmap& frame = f.At(50);
  // 19 slats (centres 11 .. 407), each 12 wide: 5..16, 27..38, ..., 379..390.
  for (int32_t k = 0; k < 18; ++k) {
    const int32_t mid = (2 * k + 1) * 11;
    EXPECT_TRUE(ShowsOld(frame, mid - 7, 0)) << k;
    EXPECT_TRUE(ShowsNew(frame, mid - 6, 0)) << k;
    EXPECT_TRUE(ShowsNew(frame, mid + 5, 0)) << k;
    EXPECT_TRUE(ShowsOld(frame, mid + 6, 0)) << k;
  }
  EXPECT_TRUE(ShowsOld(frame, 399, 0));  // the 19th slat starts beyond the frame
}

// Whether the old picture comes back over the new one: a frame far on, then
// one near the start.
int64_t NewPixelsAfterGoingBack(TKQTransitionType t) {
  Frames f(t, 200, 100);
  f.At(100);
  return SamePixels(f.At(3), *f.newPic);
}

TEST(TransitionFamilies, ShapesThatRepaintTheOldPicture) {
  const int64_t all = 200 * 100;
  EXPECT_LT(NewPixelsAfterGoingBack(kqttCrossWipeOut), all / 10);
  EXPECT_GT(NewPixelsAfterGoingBack(kqttHeartWipeOut), all / 2);
  AlternativeLook look(true);
  EXPECT_LT(NewPixelsAfterGoingBack(kqttHeartWipeOut), all / 10);
}

TEST(TransitionFamilies, ZigzagWithoutTeeth) {
  // Below 10 pixels along the band the tooth step is 0: the band has no
  // area, so outward nothing shows and inward the new picture is whole.
  Frames out(kqttZigzagWipeFromHorizon, 8, 40);
  EXPECT_TRUE(SameRows(out.At(50), *out.oldPic));
  Frames in(kqttZigzagWipeToHorizon, 8, 40);
  EXPECT_TRUE(SameRows(in.At(50), *in.newPic));
  // On 200 x 100 the band covers the whole height at 100 %.
  Frames full(kqttZigzagWipeFromHorizon, 200, 100);
  EXPECT_EQ(NewAlong(full.At(100), 37, false).count, 100);
}

TEST(TransitionFamilies, ShredsAndSpecklesChangeEveryFrame) {
  for (TKQTransitionType t : {kqttShreddedFromLeft, kqttShreddedFromCenter,
                              kqttSpeckledWipeFromLeft, kqttSpeckledWipeFromBottom}) {
    Frames a(t, 200, 100), b(t, 200, 100);
    EXPECT_FALSE(SameRows(a.At(40), b.At(40))) << t;
  }
}

// The word wipes draw their word with a real font, which needs the
// application object.
class WordWipes : public testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_convert";
    static char* argv[] = {name, nullptr};
    if (!Application) new TApplication(argc, argv);
    saved_ = P();
    P().Word = "HI";
    P().FontName = "Liberation Sans";
  }
  void TearDown() override {
    P().Word = saved_.Word;
    P().FontName = saved_.FontName;
    P().Quality = saved_.Quality;
  }
  static TKQWordTransitionParams& P() { return GlobalSettings().WordTransitionParams(); }
  struct Saved {
    std::string Word, FontName;
    uint16_t Quality = 0;
    Saved& operator=(const TKQWordTransitionParams& p) {
      Word = p.Word;
      FontName = p.FontName;
      Quality = p.Quality;
      return *this;
    }
  } saved_;
};

TEST_F(WordWipes, LettersGrowAndShrink) {
  const int64_t all = 200 * 100;
  // Outward the letter grows from nothing; the old picture is laid down again
  // under it every frame.
  Frames out(kqttWordWipeOut, 200, 100);
  EXPECT_TRUE(SameRows(out.At(0.3f), *out.oldPic));
  const int64_t early = SamePixels(out.At(10), *out.newPic);
  const int64_t later = SamePixels(out.At(40), *out.newPic);
  EXPECT_GT(early, 0);
  EXPECT_GT(later, early);
  EXPECT_LT(later, all);
  // Inward the new picture lies around a letter that shrinks to nothing.
  Frames in(kqttWordWipeIn, 200, 100);
  const int64_t start = SamePixels(in.At(0.3f), *in.newPic);
  EXPECT_GT(start, 0);
  EXPECT_LT(start, all);
  EXPECT_TRUE(SameRows(in.At(100), *in.newPic));
  // In and out: a ring between two letters, nothing drawn outside the frame.
  Frames ring(kqttWordWipeInAndOut, 200, 100);
  for (float p : {0.3f, 30.0f, 70.0f, 100.0f}) ring.At(p);
  EXPECT_EQ(ring.frame.Width(), 200);
}

}  // namespace
