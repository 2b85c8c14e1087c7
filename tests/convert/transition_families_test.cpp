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
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/input.h"

namespace {

// Pictures whose every pixel tells which picture and where it came from:
// blue = x mod 256, green = y mod 256, red = Tag (a third byte keeps wide
// pictures apart: Tag + x div 256).
constexpr uint8_t kOldTag = 40, kNewTag = 200;
std::unique_ptr<TBitmap> Coded(int32_t w, int32_t h, uint8_t Tag) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bmp->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      row[3 * x] = static_cast<uint8_t>(x & 255);
      row[3 * x + 1] = static_cast<uint8_t>(y & 255);
      row[3 * x + 2] = static_cast<uint8_t>(Tag + x / 256);
    }
  }
  return bmp;
}

std::unique_ptr<TBitmap> Solid(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bmp->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
  return bmp;
}

const uint8_t* Px(TBitmap& b, int32_t x, int32_t y) {
  return b.ScanLine(y) + 3 * static_cast<size_t>(x);
}

bool SameRows(TBitmap& a, TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0)
      return false;
  return true;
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
    for (const auto [w, h] :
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
  for (const auto [w, h] : {std::pair{57, 31}, std::pair{200, 100}}) {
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

}  // namespace
