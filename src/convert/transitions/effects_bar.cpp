// Bars, crisscross wipes, shreds, speckles and blinds: a region builder with
// per-type extents and modes, or a list of slats, and one copy through it.

#include "convert/transitions/effects_bar.h"

#include "base/numeric.h"
#include "platform/region.h"

namespace {

// How far a direction has come: not at all, the scaled size, or twice it
// (the bars that grow in two phases).
enum TExtent : uint8_t { eNone, eOnce, eTwice };

// One table entry: how far the region has come along each axis, and the mode numbers handed on
// unchanged to KQBarsRegion or KQShredRegion.
struct TBandRow {
  TExtent H, V;
  uint8_t HMode, VMode;
};

// A scaled size of 30 gives 0, 30 or 60.
int32_t Extent(TExtent E, int32_t S) {
  return E == eTwice ? 2 * S : E == eOnce ? S : 0;
}

// Bars 85..94 and crisscross wipes 119..131.
bool BarsRow(TKQTransitionType T, TBandRow& Row) {
  static constexpr TBandRow kBars[] = {
      {eTwice, eNone, 2, 0}, {eTwice, eNone, 1, 0}, {eNone, eTwice, 0, 2}, {eNone, eTwice, 0, 1},
      {eTwice, eNone, 4, 0}, {eTwice, eNone, 5, 0}, {eNone, eTwice, 0, 4}, {eNone, eTwice, 0, 5},
      {eOnce, eNone, 3, 0},  {eNone, eOnce, 0, 3},
  };
  static constexpr TBandRow kCrisscross[] = {
      {eTwice, eTwice, 2, 2}, {eTwice, eTwice, 1, 2}, {eTwice, eTwice, 2, 1},
      {eTwice, eTwice, 1, 1}, {eTwice, eTwice, 4, 4}, {eTwice, eTwice, 5, 4},
      {eTwice, eTwice, 4, 5}, {eTwice, eTwice, 5, 5}, {eOnce, eOnce, 3, 2},
      {eOnce, eOnce, 3, 1},   {eOnce, eOnce, 2, 3},   {eOnce, eOnce, 3, 3},
      {eOnce, eOnce, 1, 3},
  };
  // The row is found by the distance from the first type of the family, so the table order must
  // follow the enum order; the range test keeps the index inside the ten rows. The thirteen
  // crisscross rows work the same way.
  if (T >= kqttBarsInFromLeft && T <= kqttBarsFromTopAndBottom) {
    Row = kBars[T - kqttBarsInFromLeft];
    return true;
  }
  if (T >= kqttCrisscrossWipeFromTopLeft && T <= kqttCrisscrossWipeFromRightTopAndBottom) {
    Row = kCrisscross[T - kqttCrisscrossWipeFromTopLeft];
    return true;
  }
  return false;
}

// Shreds 95..112.
constexpr TBandRow kShreds[] = {
    {eOnce, eNone, 2, 0}, {eOnce, eNone, 1, 0}, {eNone, eOnce, 0, 2}, {eNone, eOnce, 0, 1},
    {eOnce, eOnce, 2, 2}, {eOnce, eOnce, 1, 2}, {eOnce, eOnce, 2, 1}, {eOnce, eOnce, 1, 1},
    {eOnce, eOnce, 2, 3}, {eOnce, eOnce, 1, 3}, {eOnce, eOnce, 3, 2}, {eOnce, eOnce, 3, 1},
    {eOnce, eOnce, 3, 3}, {eOnce, eOnce, 4, 4}, {eNone, eOnce, 0, 4}, {eOnce, eNone, 4, 0},
    {eNone, eOnce, 0, 3}, {eOnce, eNone, 3, 0},
};

// Slats at a fixed pitch of side div 40 + 1 that widen from their centre
// lines until neighbours meet.
void Blinds(TComplexRegion& List, int32_t Side, int32_t Other, int32_t Percent, bool Across) {
  // N is half the distance between centre lines. A side of 400 gives N = 11 and centre lines at
  // 11, 33, 55; at 100 percent A is 11 too, so the slats 0..22 and 22..44 meet.
  const int32_t N = Side / 40 + 1;
  const int32_t A = MulDiv(N, Percent, 100);
  // Slats are added while their near edge, 2 * k * N, lies inside the side, so the last may run
  // past it: for 400 it spans 396..418. The 64-bit counter keeps the product from overflowing.
  for (int64_t k = 0; 2 * k * N < Side; ++k) {
    const auto mid = static_cast<int32_t>((2 * k + 1) * N);
    if (Across)
      List.AddRect(0, mid - A, Other, mid + A);
    else
      List.AddRect(mid - A, 0, mid + A, Other);
  }
}

// Slats whose pitch is the scaled size itself, from the near edge (Forward)
// or the far one.
void UnevenBlinds(TComplexRegion& List, int32_t N, int32_t Side, int32_t Other, int32_t Percent,
                  bool Forward, bool Across) {
  // Both pitch and slat width grow with the percent. With a side of 400, N = 100 and 25 percent, A
  // is 25 and the forward slats are 0..25, 100..125, 200..225 and 300..325; at N = 400 and 100
  // percent one slat covers everything.
  const int32_t A = MulDiv(N, Percent, 100);
  auto add = [&](int32_t from, int32_t to) {
    if (Across)
      List.AddRect(0, from, Other, to);
    else
      List.AddRect(from, 0, to, Other);
  };
  if (Forward) {
    for (int64_t x = 0; x < Side; x += N) add(static_cast<int32_t>(x), static_cast<int32_t>(x) + A);
  } else {
    // Counted from the far edge, the same numbers give 375..400, 275..300, 175..200 and 75..100. N
    // must be positive, or neither loop would end.
    for (int64_t x = Side; x > 0; x -= N) add(static_cast<int32_t>(x) - A, static_cast<int32_t>(x));
  }
}

// Tries the table-driven families first, then the speckles, and collects a list of slats only for
// the blinds. A type that fits none of them yields an empty region.
TKQRegion BandRegion(TKQTransitionType T, int32_t W, int32_t H, int32_t SW, int32_t SH,
                     int32_t Percent) {
  TBandRow row{};
  if (BarsRow(T, row))
    return KQBarsRegion(Extent(row.H, SW), Extent(row.V, SH), W, H, row.HMode, row.VMode);
  if (T == kqttCrisscrossWipeFromBottomLeftTopRight) {
    TKQRegion r = KQBarsRegion(2 * SW, 2 * SH, W, H, 1, 1);
    // This wipe has no table row because it is the overlap of two crisscross regions, modes 1,1
    // and 2,2. The result goes back into r, which is also the first operand.
    CombineRgn(r, r, KQBarsRegion(2 * SW, 2 * SH, W, H, 2, 2), RGN_AND);
    return r;
  }
  if (T >= kqttShreddedFromLeft && T <= kqttShreddedOutFromVerticalCenter) {
    row = kShreds[T - kqttShreddedFromLeft];
    return KQShredRegion(Extent(row.H, SW), Extent(row.V, SH), W, H, row.HMode, row.VMode);
  }
  switch (T) {
    case kqttSpeckledWipeFromLeft:
      return KQSpeckleRegion(SW, SH, W, H, 2, 0);
    case kqttSpeckledWipeFromRight:
      return KQSpeckleRegion(SW, SH, W, H, 1, 0);
    case kqttSpeckledWipeFromTop:
      return KQSpeckleRegion(SW, SH, W, H, 0, 2);
    case kqttSpeckledWipeFromBottom:
      return KQSpeckleRegion(SW, SH, W, H, 0, 1);
    default:
      break;
  }
  TComplexRegion list;
  switch (T) {
    case kqttHorizontalBlinds:
      Blinds(list, H, W, Percent, true);
      break;
    case kqttVerticalBlinds:
      Blinds(list, W, H, Percent, false);
      break;
    case kqttUnevenBlindsFromLeft:
    case kqttUnevenBlindsFromRight:
      // A scaled size of zero, as at the very start, would be a pitch of zero and keep
      // UnevenBlinds looping.
      if (SW <= 0) return {};
      UnevenBlinds(list, SW, W, H, Percent, T == kqttUnevenBlindsFromLeft, false);
      break;
    case kqttUnevenBlindsFromTop:
    case kqttUnevenBlindsFromBottom:
      if (SH <= 0) return {};
      UnevenBlinds(list, SH, H, W, Percent, T == kqttUnevenBlindsFromTop, true);
      break;
    default:
      return {};
  }
  return list.CreateRegion();
}

}  // namespace

// The percent is used twice: it scales SW and SH, and it goes to BandRegion itself because the
// blinds derive their slat width from it.
void KQBarEffect(const TKQEffectArgs& Args) {
  int32_t W, H, SW, SH;
  KQCalcTransitionSize(Args.Rect, Args.Percent, W, H, SW, SH);
  if (W <= 0 || H <= 0) return;
  KQBlitThroughRegion(*Args.Canvas, W, H, BandRegion(Args.Transition, W, H, SW, SH, Args.Percent),
                      Args.NewBitmap);
}
