// Rotating polygons, pie sweeps and angled twists, drawn through the
// dispatcher onto a view that starts as the old picture.

#include <gtest/gtest.h>

#include "convert/transitions/transition_types.h"
#include "core/settings.h"
#include "transition_frames.h"

using kqtest::EffectFrame;
using kqtest::Px;
using kqtest::StepOf;

namespace {

class AlternativeLook : public testing::Test {
 protected:
  void TearDown() override { GlobalSettings().SetTransitionsDrawAlternative(false); }
  void SetAlternative(bool on) { GlobalSettings().SetTransitionsDrawAlternative(on); }
};

struct PixelCase {
  int32_t x, y;
  Px want;
};

void ExpectPixels(EffectFrame& f, std::initializer_list<PixelCase> cases) {
  for (const PixelCase& c : cases)
    EXPECT_EQ(f.At(c.x, c.y), c.want) << "pixel " << c.x << "," << c.y;
}

}  // namespace

TEST_F(AlternativeLook, TriangularWipeLeavesTheTopCorners) {
  for (bool alt : {false, true}) {
    SCOPED_TRACE(alt);
    SetAlternative(alt);
    EffectFrame f(100, 100);
    f.Fresh(kqttTriangularWipe, 1024);
    // (50, 0), (100, 100), (0, 100) after one full turn either way.
    ExpectPixels(f, {{0, 0, Px::Old},
                     {99, 0, Px::Old},
                     {10, 40, Px::Old},
                     {50, 2, Px::New},
                     {50, 50, Px::New},
                     {1, 98, Px::New},
                     {98, 98, Px::New}});
  }
}

TEST(RotatingPolygons, RectanglesTurnAboutTheirCentres) {
  // 200 x 100: at 50 % an upright 100 x 50 block turned half a turn; at 25 %
  // the 50 x 24 block (75..125, 38..62) turned a quarter: (88..112, 25..75).
  EffectFrame f(200, 100);
  f.Fresh(kqttRotationalRectangle, StepOf(50));
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const bool inside = x >= 50 && x < 150 && y >= 25 && y < 75;
      ASSERT_EQ(f.At(x, y), inside ? Px::New : Px::Old) << x << "," << y;
    }
  for (int32_t type : {kqttRotationalRectangle, kqttRotationalRectangleCounterClockwise}) {
    SCOPED_TRACE(type);
    f.Fresh(type, StepOf(25));
    ExpectPixels(f, {{100, 28, Px::New},
                     {100, 72, Px::New},
                     {80, 50, Px::Old},
                     {120, 50, Px::Old},
                     {100, 50, Px::New}});
  }
}

TEST(RotatingPolygons, SpiralTurnsAboutAPointOnTheDiagonal) {
  EffectFrame f(200, 100);
  // At 25 % the centre of turning is (50, 25): the block (75..125, 38..62)
  // lands on (13..37, 50..100), away from the picture's centre.
  f.Fresh(kqttSpirallingRectangleClockwise, StepOf(25));
  ExpectPixels(f, {{25, 75, Px::New}, {100, 50, Px::Old}, {175, 25, Px::Old}});
  // Counter-clockwise the block swings up: (63..87, -50..0), out of the frame.
  f.Fresh(kqttSpirallingRectangleCounterClockwise, StepOf(25));
  EXPECT_EQ(f.Count(Px::New), 0);
  // At 50 % the point is the centre: the same frame as the rotating rectangle.
  f.Fresh(kqttSpirallingRectangleClockwise, StepOf(50));
  const auto spiral = f.NewMask();
  f.Fresh(kqttRotationalRectangle, StepOf(50));
  EXPECT_EQ(spiral, f.NewMask());
}

TEST(RotatingPolygons, StarCoversTheFrameAtTheEnd) {
  EffectFrame f(60, 40);
  f.Fresh(kqttRotationalStar, 1024);
  EXPECT_EQ(f.Count(Px::New), 60 * 40);
}

TEST_F(AlternativeLook, SweepThroughBlack) {
  SetAlternative(true);
  EffectFrame f(40, 40);
  // Twelve to six o'clock is the right half.
  f.Fresh(kqttSweepClockwise, StepOf(25));
  ExpectPixels(f, {{30, 5, Px::Black}, {30, 35, Px::Black}, {5, 5, Px::Old}, {5, 35, Px::Old}});
  f.Draw(kqttSweepClockwise, StepOf(50));
  EXPECT_EQ(f.Count(Px::Black), 40 * 40);
  f.Draw(kqttSweepClockwise, StepOf(75));
  ExpectPixels(f, {{30, 5, Px::New}, {30, 35, Px::New}, {5, 5, Px::Black}, {5, 35, Px::Black}});
}

TEST(PieSweeps, BladesAtHalfWay) {
  // Quadrants: top-right, bottom-right, bottom-left, top-left.
  const struct {
    int32_t type, percent;
    Px tr, br, bl, tl;
  } cases[] = {
      {kqttSweepClockwise, 25, Px::New, Px::Old, Px::Old, Px::Old},
      {kqttSweepCounterClockwise, 25, Px::Old, Px::Old, Px::Old, Px::New},
      {kqttSweepClockwise, 75, Px::New, Px::New, Px::New, Px::Old},
      // Two blades of a quarter turn each: opposite, or turning apart.
      {kqttFullSweepClockwise, 50, Px::New, Px::Old, Px::New, Px::Old},
      {kqttExpandingSweepClockwise, 50, Px::New, Px::Old, Px::Old, Px::New},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EffectFrame f(40, 40);
    f.Fresh(c.type, StepOf(c.percent));
    ExpectPixels(f, {{30, 5, c.tr}, {30, 35, c.br}, {5, 35, c.bl}, {5, 5, c.tl}});
  }
}

TEST(AngledTwists, SquashedCellsDrawNothing) {
  // At the start of a twist in (and the end of a twist out) the picture is
  // squashed onto the diagonal: the frame keeps what it had.
  EffectFrame f(100, 100);
  f.Fresh(kqttAngledTwistIn, 1);
  EXPECT_EQ(f.Count(Px::Old), 100 * 100);
  f.Fresh(kqttAngledTwistOut, 1024);
  EXPECT_EQ(f.Count(Px::New), 100 * 100);
  // Fully twisted in, the copy is the picture itself.
  f.Fresh(kqttAngledTwistIn, 1024);
  EXPECT_EQ(f.Count(Px::New), 100 * 100);
  f.Fresh(kqttAngledTwistOut, 1);
  EXPECT_EQ(f.Count(Px::Old), 100 * 100);
}

TEST(AngledTwists, CellsReachTheRightEdge) {
  // 100 x 100: cells of 17 x 25, six columns reach x = 102; the last one
  // reads beyond the picture and still covers column 99 at the top of each
  // cell (lower down the cells lean left onto source columns that do not exist).
  EffectFrame f(100, 100);
  f.Fresh(kqttMultipleAngledTwistIn, 1024);
  for (int32_t y : {1, 26, 51, 76}) EXPECT_EQ(f.At(99, y), Px::New) << y;
  EXPECT_GT(f.Count(Px::New), 95 * 100);
  f.Fresh(kqttMultipleAngledTwistOut, 1);
  EXPECT_GT(f.Count(Px::Old), 95 * 100);
  for (int32_t y : {1, 26, 51, 76}) EXPECT_EQ(f.At(99, y), Px::Old) << y;
  // Half way the cells are twisted: both pictures show in every cell.
  f.Fresh(kqttMultipleAngledTwistIn, 512);
  EXPECT_GT(f.Count(Px::New), 0);
  EXPECT_GT(f.Count(Px::Old), 0);
}
