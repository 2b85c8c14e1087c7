// The effects the transition engine draws itself, frame by frame through
// CreateBitmap on 40 x 30 shots whose pixels say which picture and which
// place they come from; pan and zoom and its camera paths.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "convert/transitions/effects_own.h"
#include "convert/transitions/transition_engine.h"
#include "core/bitmap.h"
#include "core/random.h"
#include "core/settings.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"
#include "transition_frames.h"

namespace {

using kqtest::Painted24;
using kqtest::SolidBitmap;

constexpr int32_t W = 40, H = 30;

// Source pixels (x, y, 0), target pixels (x, y, 255) as blue, green, red.
std::unique_ptr<TBitmap> Shot(bool target) {
  return Painted24(W, H, [target](int32_t x, int32_t y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x);
    p[1] = static_cast<uint8_t>(y);
    p[2] = target ? 255 : 0;
  });
}

const uint8_t* Px(TBitmap& b, int32_t x, int32_t y) {
  return b.ScanLine(y) + 3 * x;
}

std::unique_ptr<TBitmap> CopyOf(TBitmap& b) {
  return Painted24(b.Width(), b.Height(), [&b](int32_t x, int32_t y, uint8_t* p) {
    std::memcpy(p, b.ScanLine(y) + 3 * x, 3);
  });
}

bool IsSource(TBitmap& b, int32_t x, int32_t y, int32_t sx, int32_t sy) {
  const uint8_t* p = Px(b, x, y);
  return p[0] == sx && p[1] == sy && p[2] == 0;
}
bool IsTarget(TBitmap& b, int32_t x, int32_t y, int32_t tx, int32_t ty) {
  const uint8_t* p = Px(b, x, y);
  return p[0] == tx && p[1] == ty && p[2] == 255;
}

struct Frames {
  TKQTransitionEffects e{nullptr};
  std::unique_ptr<TBitmap> src, tgt;
  TBitmap dest;
  explicit Frames(int32_t type, TColor bg = 0x000000, std::unique_ptr<TBitmap> s = Shot(false),
                  std::unique_ptr<TBitmap> t = Shot(true))
      : src(std::move(s)), tgt(std::move(t)) {
    e.SetTransition(static_cast<TKQTransitionType>(type));
    e.SetBackground(bg);
    e.PrepareBitmap(src.get(), tgt.get());
  }
  TBitmap& At(int32_t step) {
    e.CreateBitmap(static_cast<float>(step * 100.0 / 1024), &dest);
    EXPECT_EQ(e.Step(), step);
    return dest;
  }
};

std::vector<int32_t> OwnTypes() {
  std::vector<int32_t> t;
  for (int32_t i = 1; i <= 30; ++i) t.push_back(i);
  for (int32_t i = 186; i <= 189; ++i) t.push_back(i);
  for (int32_t i = 215; i <= 222; ++i) t.push_back(i);
  for (int32_t i = 237; i <= 240; ++i) t.push_back(i);
  return t;
}

TEST(TransitionOwnEffects, EndsShowSourceAndTarget) {
  for (int32_t t : OwnTypes()) {
    SCOPED_TRACE(t);
    Frames r(t);
    TBitmap& first = r.At(0);
    if (t != kqttFadeIn) {
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) ASSERT_TRUE(IsSource(first, x, y, x, y)) << x << "," << y;
    }
    TBitmap& last = r.At(1024);
    // A fade out ends on the background; random points and boxes cover
    // what chance gave them (a run paints the target shot at its end).
    if (t == kqttFadeOut || t == kqttRandomPoints || t == kqttRandomBoxes) continue;
    // Wipe and fold lines may stay on the frame's first column or row.
    const bool line = t == kqttRightLeft2 || t == kqttDownUp2 || (t >= 186 && t <= 189);
    for (int32_t y = line ? 1 : 0; y < H; ++y)
      for (int32_t x = line ? 1 : 0; x < W; ++x)
        ASSERT_TRUE(IsTarget(last, x, y, x, y)) << x << "," << y;
  }
}

TEST(TransitionOwnEffects, WipesSlidesAndPushesAtGivenSteps) {
  {
    Frames r(kqttLeftRight1);
    TBitmap& f = r.At(512);  // 20 columns of the target
    EXPECT_TRUE(IsTarget(f, 19, 7, 19, 7));
    EXPECT_TRUE(IsSource(f, 20, 7, 20, 7));
  }
  {
    Frames r(kqttDownUp1);
    TBitmap& f = r.At(256);  // y = Round(30 x 768 / 1024) = 23 (22.5 to even is 22)
    EXPECT_TRUE(IsSource(f, 5, 21, 5, 21));
    EXPECT_TRUE(IsTarget(f, 5, 23, 5, 23));
  }
  {
    Frames r(kqttFromUpLeft);
    TBitmap& f = r.At(512);  // the target drawn at (-20, -15)
    EXPECT_TRUE(IsTarget(f, 3, 4, 23, 19));
    EXPECT_TRUE(IsSource(f, 25, 4, 25, 4));
    EXPECT_TRUE(IsSource(f, 3, 20, 3, 20));
  }
  {
    Frames r(kqttMoveLeftRight1);
    TBitmap& f = r.At(256);  // b = 10
    EXPECT_TRUE(IsTarget(f, 0, 2, 30, 2));
    EXPECT_TRUE(IsTarget(f, 9, 2, 39, 2));
    EXPECT_TRUE(IsSource(f, 10, 2, 0, 2));
    EXPECT_TRUE(IsSource(f, 39, 2, 29, 2));
  }
  {
    Frames r(kqttMoveRightLeft2);
    TBitmap& f = r.At(256);  // b = 30
    EXPECT_TRUE(IsSource(f, 29, 2, 29, 2));
    EXPECT_TRUE(IsTarget(f, 30, 2, 0, 2));
  }
  {
    Frames r(kqttMoveUpDown1);
    TBitmap& f = r.At(512);  // h = 15
    EXPECT_TRUE(IsTarget(f, 4, 0, 4, 15));
    EXPECT_TRUE(IsSource(f, 4, 15, 4, 0));
  }
  {
    Frames r(kqttMoveDownUp2);
    TBitmap& f = r.At(768);  // h = 30 x 256 >> 10 = 7
    EXPECT_TRUE(IsSource(f, 4, 0, 4, 23));
    EXPECT_TRUE(IsTarget(f, 4, 7, 4, 7));
  }
  {
    Frames r(kqttCenter1);
    TBitmap& f = r.At(512);  // (10, 8) 20 x 15
    EXPECT_TRUE(IsTarget(f, 10, 8, 10, 8));
    EXPECT_TRUE(IsTarget(f, 29, 22, 29, 22));
    EXPECT_TRUE(IsSource(f, 9, 8, 9, 8));
    EXPECT_TRUE(IsSource(f, 30, 23, 30, 23));
  }
  {
    Frames r(kqttLeftRight2);
    TBitmap& f = r.At(512);  // red wipe line at x = 20
    const uint8_t* p = Px(f, 20, 10);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
  }
}

TEST(TransitionOwnEffects, BlendsAndShading) {
  auto flatSrc = [] { return SolidBitmap(W, H, 30, 20, 10); };
  auto flatTgt = [] { return SolidBitmap(W, H, 50, 100, 200); };
  {
    // Soft wipe from the left at 512: band 5, front MulDiv(45, 512, 1024) = 23.
    Frames r(kqttSoftWipeFromLeft, 0, flatSrc(), flatTgt());
    TBitmap& f = r.At(512);
    for (int32_t j : {0, 19, 20, 21, 22, 23, 24, 39}) {
      const int32_t w = j > 23 ? 0 : std::min(MulDiv(1024, 23 - j, 5), 1024);
      EXPECT_EQ(Px(f, j, 3)[2], (10 * (1024 - w) + 200 * w) >> 10) << j;
    }
  }
  {
    // Flat cube from the left at 512: split 20, both faces at 769.
    Frames r(kqttCubeRotateFromLeft, 0, flatSrc(), flatTgt());
    TBitmap& f = r.At(512);
    EXPECT_EQ(Px(f, 5, 5)[2], (200 * 769) >> 10);
    EXPECT_EQ(Px(f, 30, 5)[2], (10 * 769) >> 10);
    TBitmap& g = r.At(256);  // split 10; target u = 513, source v = 1024
    EXPECT_EQ(Px(g, 5, 5)[2], (200 * 513) >> 10);
    EXPECT_EQ(Px(g, 30, 5)[2], 10);
  }
  {
    // Flat page flip at 256: w = 10, fold at 30; the turning half squeezed
    // into 20..29, the target's right half shaded at m = 768.
    Frames r(kqttPageFlip, 0, flatSrc(), flatTgt());
    TBitmap& f = r.At(256);
    EXPECT_EQ(Px(f, 5, 5)[2], 10);
    EXPECT_EQ(Px(f, 25, 5)[2], 10);
    EXPECT_EQ(Px(f, 35, 5)[2], (200 * 768) >> 10);
    EXPECT_EQ(Px(f, 30, 5)[2], 0);  // the fold line
  }
  {
    Frames r(kqttFadeOut, 0xFFFFFF);
    TBitmap& f = r.At(1024);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        ASSERT_EQ(Px(f, x, y)[0] & Px(f, x, y)[1] & Px(f, x, y)[2], 255);
  }
  // Soft wipes on pictures narrower than 8 pixels get a hard edge.
  TKQTransitionEffects e(nullptr);
  e.SetTransition(kqttSoftWipeFromLeft);
  auto s = SolidBitmap(5, 4, 0, 0, 0), t = SolidBitmap(5, 4, 255, 255, 255);
  e.PrepareBitmap(s.get(), t.get());
  TBitmap d;
  e.CreateBitmap(50, &d);
  EXPECT_EQ(d.ScanLine(0)[0], 255);
  EXPECT_EQ(d.ScanLine(0)[3 * 4], 0);
}

TEST(TransitionOwnEffects, CrossDissolveAgainstImageMagick) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir;
  const kqtest::TRGBAImage a = kqtest::MakePicture(W, H, 0, 3), b = kqtest::MakePicture(W, H, 0, 9);
  const auto toBitmap = [](const kqtest::TRGBAImage& img) {
    return Painted24(W, H, [&img](int32_t x, int32_t y, uint8_t* p) {
      p[0] = img.At(x, y)[2];
      p[1] = img.At(x, y)[1];
      p[2] = img.At(x, y)[0];
    });
  };
  Frames r(kqttCrossDissolve, 0, toBitmap(a), toBitmap(b));
  TBitmap& f = r.At(512);
  kqtest::WritePAM(dir / "s.ppm", a, false);
  kqtest::WritePAM(dir / "t.ppm", b, false);
  kqtest::TRGBAImage expect;
  ASSERT_TRUE(kqtest::PeerDecode("convert " + (dir / "s.ppm") + " " + (dir / "t.ppm") +
                                     " -define compose:args=50 -compose blend -composite ppm:-",
                                 expect));
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(Px(f, x, y)[2 - c], expect.At(x, y)[c], 1) << x << "," << y << " " << c;
}

TEST(TransitionOwnEffects, RandomEffectsAndRepeatedSteps) {
  const auto countTarget = [](TBitmap& f) {
    int32_t n = 0;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) n += Px(f, x, y)[2] == 255;
    return n;
  };
  for (int32_t t : {kqttRandomPoints, kqttRandomBoxes}) {
    SCOPED_TRACE(t);
    KQSetRandSeed(1234);
    Frames r(t);
    r.At(300);
    const int32_t at300 = countTarget(r.dest);
    std::vector<uint8_t> before(r.dest.ScanLine(0), r.dest.ScanLine(0) + 3 * W);
    r.At(300);  // the same step adds nothing
    EXPECT_EQ(countTarget(r.dest), at300);
    r.At(700);
    EXPECT_GT(countTarget(r.dest), at300);
    for (int32_t x = 0; x < W; ++x)
      if (before[3 * x + 2] == 255) EXPECT_EQ(r.dest.ScanLine(0)[3 * x + 2], 255) << x;
  }
  // Row copies, blends and wipes give one picture for one step.
  for (int32_t t : {kqttMoveLeftRight1, kqttCrossDissolve, kqttLeftRight1, kqttPageFlip}) {
    Frames r(t);
    r.At(400);
    const auto once = CopyOf(r.dest);
    r.At(400);
    EXPECT_TRUE(kqtest::SameRows(*once, r.dest)) << t;
  }
  // Decreasing steps keep the earlier wipe.
  Frames r(kqttLeftRight1);
  r.At(800);
  TBitmap& f = r.At(400);
  EXPECT_TRUE(IsTarget(f, 30, 3, 30, 3));
  // Alternative boxes: 16 pixels wide at multiples of 8.
  GlobalSettings().SetTransitionsDrawAlternative(true);
  KQSetRandSeed(99);
  Frames boxes(kqttRandomBoxes);
  TBitmap& b = boxes.At(200);
  GlobalSettings().SetTransitionsDrawAlternative(false);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      if (Px(b, x, y)[2] == 255) {
        // Inside a 16 x 16 box whose corner is on the 8-pixel grid.
        const int32_t bx = x & ~7, by = y & ~7;
        const bool here = Px(b, bx, by)[2] == 255 || (bx >= 8 && Px(b, bx - 8, by)[2] == 255) ||
                          (by >= 8 && Px(b, bx, by - 8)[2] == 255) ||
                          (bx >= 8 && by >= 8 && Px(b, bx - 8, by - 8)[2] == 255);
        ASSERT_TRUE(here) << x << "," << y;
      }
}

// ---------------------------------------------------------------- pan and zoom

TEST(TransitionPanZoom, CameraPaths) {
  TRect s, e;
  // Image 206 x 156: E = (2, 2, 202, 152), 200 x 150, the view's aspect.
  KQCalcPanZoomRects(400, 300, 206, 156, kqpzZoomInToCenter, 20, s, e);
  EXPECT_EQ(s, (TRect{2, 2, 202, 152}));
  EXPECT_EQ(e, (TRect{22, 17, 182, 137}));
  for (int32_t z : {0, 1}) {
    TRect s2, e2;
    KQCalcPanZoomRects(400, 300, 206, 156, kqpzZoomInToCenter, z, s2, e2);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(e2, e);
  }
  TRect a1, a2, b1, b2;
  KQCalcPanZoomRects(400, 300, 206, 156, kqpzPanTopLeftToBottomRight, 20, a1, a2);
  KQCalcPanZoomRects(400, 300, 206, 156, kqpzPanBottomRightToTopLeft, 20, b1, b2);
  EXPECT_EQ(a1, b2);
  EXPECT_EQ(a2, b1);
  EXPECT_EQ(a1, (TRect{2, 2, 162, 122}));
  KQCalcPanZoomRects(400, 300, 206, 156, kqpzZoomInToCenter, 100, s, e);
  EXPECT_EQ(e.Right - e.Left, 0);
  EXPECT_EQ(e.Bottom - e.Top, 0);
  // Tiny images and empty views give empty rectangles.
  for (auto [vw, vh, iw, ih] :
       {std::array<int32_t, 4>{400, 300, 6, 100}, std::array<int32_t, 4>{0, 300, 200, 100},
        std::array<int32_t, 4>{400, 0, 200, 100}}) {
    KQCalcPanZoomRects(vw, vh, iw, ih, kqpzZoomInToCenter, 20, s, e);
    EXPECT_EQ(s, (TRect{0, 0, 0, 0}));
    EXPECT_EQ(e, (TRect{0, 0, 0, 0}));
  }
  // Large images in small views: EW x ViewHeight beyond 32 bits.
  KQCalcPanZoomRects(60000, 50000, 900006, 200006, kqpzFullZoomInToCenter, 20, s, e);
  EXPECT_EQ(s, (TRect{2, 2, 900002, 200002}));
  EXPECT_GT(e.Right, e.Left);
  EXPECT_STREQ(KQPanZoomNames[kqpzFullZoomOutFromBottomRight], "Full Zoom out from Bottom Right");
}

struct PanZoomRun {
  TKQTransitionEffects e{nullptr};
  TKQBitmap image;
  std::unique_ptr<TBitmap> start = SolidBitmap(40, 30, 0, 0, 0);
  TBitmap dest;
  PanZoomRun(const TRect& s, const TRect& t, int32_t smoothing) {
    image.Allocate(80, 60, kq24RGB);
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 80; ++x)
        image.SetPixels(x, y, TRGB{static_cast<uint8_t>(3 * x), static_cast<uint8_t>(4 * y), 90});
    e.SetTransition(kqttPanZoom);
    e.SetFullImage(&image);
    e.SetStartRect(s);
    e.SetEndRect(t);
    e.SetSmoothing(smoothing);
    e.SetBackground(0x0000FF);
    e.PrepareBitmap(start.get(), start.get());
  }
};

TEST(TransitionPanZoom, PainterSmoothingAndLetterbox) {
  {
    // At 100 % in the end the frame is the image's (40, 30) corner at 1:1.
    PanZoomRun r(TRect{0, 0, 80, 60}, TRect{40, 30, 80, 60}, 0);
    r.e.CreateBitmap(100, &r.dest);
    const uint8_t* p = r.dest.ScanLine(5) + 3 * 7;
    EXPECT_EQ(p[0], 3 * 47);
    EXPECT_EQ(p[1], 4 * 35);
  }
  {
    PanZoomRun replace(TRect{0, 0, 80, 60}, TRect{40, 30, 80, 60}, 255);
    PanZoomRun mixed(TRect{0, 0, 80, 60}, TRect{40, 30, 80, 60}, 128);
    PanZoomRun plain(TRect{0, 0, 80, 60}, TRect{40, 30, 80, 60}, 0);
    for (PanZoomRun* r : {&replace, &mixed, &plain}) r->e.CreateBitmap(0, &r->dest);
    const auto previous = CopyOf(mixed.dest);
    for (PanZoomRun* r : {&replace, &mixed, &plain}) r->e.CreateBitmap(100, &r->dest);
    EXPECT_TRUE(kqtest::SameRows(replace.dest, plain.dest));
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x)
        for (int c = 0; c < 3; ++c) {
          const int want =
              (plain.dest.ScanLine(y)[3 * x + c] + previous->ScanLine(y)[3 * x + c] + 1) / 2;
          ASSERT_NEAR(mixed.dest.ScanLine(y)[3 * x + c], want, 1) << x << "," << y;
        }
  }
  {
    // A rectangle beyond the image is shifted back and letterboxed: a
    // 80 x 20 source in a 40 x 30 frame leaves bands of the background.
    PanZoomRun r(TRect{-10, 50, 70, 70}, TRect{-10, 50, 70, 70}, 0);
    r.e.CreateBitmap(50, &r.dest);
    const uint8_t* top = r.dest.ScanLine(0);
    EXPECT_EQ(top[2], 255);
    EXPECT_EQ(top[0], 0);
    const uint8_t* mid = r.dest.ScanLine(15);
    EXPECT_EQ(mid[2], 90);
  }
  {
    // Without a picture nothing is drawn.
    TKQTransitionEffects e(nullptr);
    e.SetTransition(kqttPanZoom);
    auto start = SolidBitmap(40, 30, 1, 2, 3);
    e.PrepareBitmap(start.get(), start.get());
    TBitmap d;
    e.CreateBitmap(50, &d);
    EXPECT_EQ(d.ScanLine(3)[0], 1);
  }
}

TEST(TransitionPanZoom, NoEdgeStepsBack) {
  PanZoomRun r(TRect{0, 0, 80, 60}, TRect{33, 21, 71, 50}, 0);
  int32_t lastLeft = -1;
  for (int32_t i = 0; i <= 64; ++i) {
    r.e.CreateBitmap(static_cast<float>(i * 100.0 / 64), &r.dest);
    const TKQPanZoomEdges& ed = r.e.PanZoomEdges();
    // Left travels right: its largest value is where it is now.
    EXPECT_GE(ed.MaxLeft, lastLeft) << i;
    lastLeft = static_cast<int32_t>(ed.MaxLeft);
  }
  EXPECT_EQ(lastLeft, 33);
}

}  // namespace
