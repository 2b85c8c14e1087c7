/*
 * Runs each render operation on hand-computed colours, through the three-byte and the four-byte
 * form, and checks the interpolation table and the stereo grey coefficients. An operation combines
 * a source S with a destination D and writes the result into D, so the tests work on copies of the
 * table's colours. The row number decides the result of the even and odd stereo operations. The
 * table run also collects the ordinals it has met, so that an operation without a case is noticed.
 */
#include "core/render_ops.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/settings.h"

namespace {

TRGB Grey(uint8_t v) {
  return TRGB{v, v, v};
}
// TRGB is filled blue first, so the arguments are turned round here and the table can be read in
// the usual red, green, blue order.
TRGB RGB(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// One line of the table: s is combined into d at the given row, and want is what d must hold
// afterwards. The text in why is printed only when the three-byte check fails.
struct OpCase {
  int op;  // ordinal, so that unknown ones can be listed too
  TRGB s, d;
  int32_t row;
  TRGB want;
  const char* why;
};

// Channels are printed red first, to match how the table is written and not how they are stored.
std::string Show(TRGB c) {
  return "(r" + std::to_string(c.r) + " g" + std::to_string(c.g) + " b" + std::to_string(c.b) + ")";
}

// Worked out by hand from the formulas of each operation; edge values first.
const OpCase kCases[] = {
    {kqlNormal, RGB(10, 20, 30), RGB(1, 2, 3), 0, RGB(10, 20, 30), "copies S"},
    {kqlAdd, Grey(200), Grey(100), 0, Grey(255), "clamped"},
    {kqlAdd, RGB(1, 2, 3), RGB(10, 20, 30), 0, RGB(11, 22, 33), "channel by channel"},
    {kqlSub, Grey(30), Grey(10), 0, Grey(20), "absolute difference"},
    {kqlDiv, Grey(0), Grey(77), 0, Grey(77), "S 0 divides by 1"},
    {kqlDiv, Grey(4), Grey(100), 0, Grey(25), ""},
    {kqlMul, Grey(255), Grey(255), 0, Grey(254), "shr 8"},
    {kqlOR, Grey(0xF0), Grey(0x0F), 0, Grey(0xFF), ""},
    {kqlAND, Grey(0x0F), Grey(0x3C), 0, Grey(0x0C), ""},
    {kqlXOR, Grey(0x0F), Grey(0xFF), 0, Grey(0xF0), ""},
    {kqlMAX, Grey(200), Grey(10), 0, Grey(200), ""},
    {kqlMIN, Grey(200), Grey(10), 0, Grey(10), ""},
    {kqlAverage, Grey(255), Grey(0), 0, Grey(127), ""},
    {kqlScreen, Grey(0), Grey(0), 0, Grey(0), ""},
    {kqlScreen, Grey(77), Grey(255), 0, Grey(255), "white stays"},
    {kqlScreen, Grey(128), Grey(128), 0, Grey(191), "191.75 truncated"},
    {kqlNegation, Grey(200), Grey(200), 0, Grey(110), ""},
    {kqlExclusion, Grey(255), Grey(255), 0, Grey(2), "510 - 508"},
    {kqlExclusion, Grey(255), Grey(0), 0, Grey(255), ""},
    {kqlOverlay, Grey(255), Grey(127), 0, Grey(253), "D below 128"},
    {kqlOverlay, Grey(0), Grey(128), 0, Grey(2), "D from 128"},
    {kqlHardLight, Grey(127), Grey(255), 0, Grey(253), "S below 128"},
    {kqlHardLight, Grey(128), Grey(0), 0, Grey(2), "S from 128"},
    {kqlSoftLight, Grey(0), Grey(255), 0, Grey(255), ""},
    {kqlSoftLight, Grey(255), Grey(64), 0, Grey(127), "square-root branch"},
    {kqlSoftLight, Grey(100), Grey(200), 0, Grey(190), ""},
    {kqlXFader, Grey(0), Grey(0), 0, Grey(0), ""},
    {kqlXFader, Grey(255), Grey(255), 0, Grey(254), ""},
    {kqlXFader, Grey(100), Grey(200), 0, Grey(190), ""},
    {kqlColorEdge, Grey(255), Grey(0), 0, Grey(255), "S 255 for every D"},
    {kqlColorEdge, Grey(127), Grey(100), 0, Grey(200), ""},
    {kqlColorBurn, Grey(0), Grey(200), 0, Grey(0), ""},
    {kqlColorBurn, Grey(128), Grey(200), 0, Grey(145), ""},
    {kqlColorBurn, Grey(10), Grey(0), 0, Grey(0), "limited at 0"},
    {kqlInverseColorDodge, Grey(7), Grey(255), 0, Grey(255), ""},
    {kqlInverseColorDodge, Grey(100), Grey(127), 0, Grey(200), ""},
    {kqlInverseColorBurn, Grey(200), Grey(0), 0, Grey(0), ""},
    {kqlInverseColorBurn, Grey(200), Grey(128), 0, Grey(145), ""},
    {kqlSoftDodge, Grey(128), Grey(127), 0, Grey(128), "sum 255: first branch"},
    {kqlSoftDodge, Grey(255), Grey(0), 0, Grey(255), ""},
    {kqlSoftDodge, Grey(200), Grey(100), 0, Grey(185), "second branch"},
    {kqlSoftBurn, Grey(127), Grey(128), 0, Grey(128), ""},
    {kqlSoftBurn, Grey(100), Grey(200), 0, Grey(185), ""},
    {kqlReflect, Grey(255), Grey(3), 0, Grey(255), ""},
    {kqlReflect, Grey(155), Grey(100), 0, Grey(100), ""},
    {kqlGlow, Grey(3), Grey(255), 0, Grey(255), ""},
    {kqlGlow, Grey(100), Grey(155), 0, Grey(100), ""},
    {kqlFreeze, Grey(0), Grey(9), 0, Grey(0), ""},
    {kqlFreeze, Grey(100), Grey(155), 0, Grey(155), ""},
    {kqlEat, Grey(9), Grey(0), 0, Grey(0), ""},
    {kqlEat, Grey(155), Grey(100), 0, Grey(155), ""},
    {kqlSubtractive, Grey(100), Grey(200), 0, Grey(44), ""},
    {kqlSubtractive, Grey(10), Grey(10), 0, Grey(0), ""},
    {kqlInterpolation, Grey(255), Grey(255), 0, Grey(255), "128 + 128 limited"},
    {kqlInterpolation, Grey(0), Grey(0), 0, Grey(0), ""},
    {kqlInterpolation, Grey(200), Grey(64), 0, Grey(133), "114 + 19"},
    {kqlStamp, Grey(200), Grey(100), 0, Grey(244), ""},
    {kqlStamp, Grey(0), Grey(0), 0, Grey(0), ""},
    {kqlStamp, Grey(200), Grey(200), 0, Grey(255), ""},
    {kqlRed, RGB(3, 2, 1), RGB(6, 5, 4), 0, RGB(3, 5, 4), ""},
    {kqlGreen, RGB(3, 2, 1), RGB(6, 5, 4), 0, RGB(6, 2, 4), ""},
    {kqlBlue, RGB(3, 2, 1), RGB(6, 5, 4), 0, RGB(6, 5, 1), ""},
    {kqlHue, RGB(255, 0, 0), RGB(0, 0, 128), 0, RGB(128, 0, 0), "red hue, dark blue's S and L"},
    {kqlSaturation, Grey(40), RGB(255, 0, 0), 0, Grey(128), "grey: 127.5 to even"},
    {kqlColor, RGB(0, 255, 0), RGB(0, 0, 128), 0, RGB(0, 128, 0), ""},
    {kqlLuminosity, Grey(128), RGB(255, 0, 0), 0, RGB(255, 1, 1), ""},
    {kqlStereoBW, Grey(255), Grey(0), 0, RGB(0, 255, 255), "default coefficients"},
    {kqlStereoColor, RGB(6, 5, 4), RGB(3, 2, 1), 0, RGB(3, 5, 4), ""},
    {kqlStereoColorDubois, Grey(255), Grey(0), 0, RGB(0, 255, 255), ""},
    {kqlStereoColorDubois, Grey(0), Grey(255), 0, RGB(255, 0, 0), ""},
    {kqlStereoColorDubois, Grey(100), Grey(100), 0, Grey(100), ""},
    {kqlStereoColorDubois, Grey(0), RGB(200, 0, 0), 0, RGB(91, 0, 0), "91.22 rounded"},
    {kqlStereoEven, Grey(9), Grey(1), 0, Grey(9), "row 0 copies"},
    {kqlStereoEven, Grey(9), Grey(1), 1, Grey(1), "row 1 keeps"},
    {kqlStereoOdd, Grey(9), Grey(1), 0, Grey(1), ""},
    {kqlStereoOdd, Grey(9), Grey(1), 1, Grey(9), ""},
    {kqlStereoOdd, Grey(9), Grey(1), -1, Grey(9), "negative odd row"},
    {kqlLuminosity2, Grey(255), Grey(0), 0, Grey(255), "luma of S, chroma of D"},
    {kqlLuminosity2, Grey(0), Grey(255), 0, Grey(0), ""},
    {44, Grey(9), RGB(1, 2, 3), 0, RGB(1, 2, 3), "unknown ordinal"},
    {200, Grey(9), RGB(1, 2, 3), 0, RGB(1, 2, 3), "unknown ordinal"},
    {-1, Grey(9), RGB(1, 2, 3), 0, RGB(1, 2, 3), "unknown ordinal"},
};

// Some results traced by hand: kqlMul on 255 and 255 is 65025 shifted right by 8, which gives 254.
// kqlStamp on S 200 and D 100 is 100 + 2 * 200 - 256 = 244, and with D 200 the sum 344 is limited
// to 255. kqlNegation on 200 and 200 is 255 - |255 - 400| = 110. The unknown ordinals must leave D
// as it was.
TEST(RenderOperations, TableOfEdgeValues) {
  std::set<int> covered;
  for (const OpCase& c : kCases) {
    // The operation overwrites its second argument, and the table entry is needed again for the
    // four-byte form.
    TRGB d = c.d;
    KQApplyRenderOperation(c.s, d, static_cast<TKQRenderOperation>(c.op), c.row);
    EXPECT_EQ(d, c.want) << "op " << c.op << " " << c.why << ": got " << Show(d) << " want "
                         << Show(c.want);
    // The four-byte form gives the same colour and keeps D's fourth byte.
    const TRGBA s4{c.s.b, c.s.g, c.s.r, 17};
    // The fourth bytes differ, 17 in S and 99 in D, so copying S's by mistake would show even for
    // kqlNormal, where all the colour comes from S.
    TRGBA d4{c.d.b, c.d.g, c.d.r, 99};
    KQApplyRenderOperationRGBA(s4, d4, static_cast<TKQRenderOperation>(c.op), c.row);
    EXPECT_EQ(d4, (TRGBA{c.want.b, c.want.g, c.want.r, 99})) << "op " << c.op;
    covered.insert(c.op);
  }
  // A new operation raises the count and fails here until it has a line in the table. The unknown
  // ordinals also enter the set but do not fill a gap, since only ordinals below the count are
  // looked up.
  for (int op = 0; op < kKQRenderOperationCount; ++op)
    EXPECT_TRUE(covered.count(op)) << "no case for ordinal " << op;
}

// Interpolation adds the entries for S and D: 200 and 64 give 114 + 19 = 133. Since the top entry
// is 128, white on white makes 256, which the operation has to limit to 255.
TEST(RenderOperations, InterpolationTableEnds) {
  const auto& t = KQInterpolationTable();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 128);
  EXPECT_EQ(t[128], 64);
  // The three fixed points would not reveal a dip between them, so the whole table is checked for
  // never falling.
  for (int i = 1; i < 256; ++i) EXPECT_GE(t[i], t[i - 1]);
}

// With the red coefficient at 100 and the others at 0, grey is simply the red channel. D's grey,
// 10, goes to red, and S's grey, 40, goes to green and blue, which gives (10, 40, 40).
// Coefficients remembered from an earlier call would give other values.
TEST(RenderOperations, StereoGreyReadsTheSettingsAtEachCall) {
  TKQPictrelGlobalSettings& g = GlobalSettings();
  // The settings are shared by the whole process, and the kqlStereoBW line of the table counts on
  // the defaults, so the old values are kept and put back.
  const int32_t r = g.RedToGrayCoef(), gr = g.GreenToGrayCoef(), b = g.BlueToGrayCoef();
  g.SetRedToGrayCoef(100);
  g.SetGreenToGrayCoef(0);
  g.SetBlueToGrayCoef(0);
  TRGB d = RGB(10, 20, 30);
  KQApplyRenderOperation(RGB(40, 50, 60), d, kqlStereoBW, 0);
  g.SetRedToGrayCoef(r);
  g.SetGreenToGrayCoef(gr);
  g.SetBlueToGrayCoef(b);
  EXPECT_EQ(d, RGB(10, 40, 40));
}

}  // namespace
