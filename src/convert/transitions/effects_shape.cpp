// Shape, curved, polygon and zigzag wipes: one region per frame, through
// which the new image is copied.

#include "convert/transitions/effects_shape.h"

#include <initializer_list>
#include <vector>

#include "base/numeric.h"
#include "convert/transitions/effect_copies.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/region.h"

namespace {

bool Alternative() {
  return GlobalSettings().TransitionsDrawAlternative();
}

// The last argument is the highest index of the coordinate array, not its length or the number of
// points: a triangle's six numbers give 5. Coords are x, y pairs, so their count must be even.
TKQRegion Polygon(std::initializer_list<int32_t> Coords) {
  const std::vector<int32_t> flat(Coords);
  return KQPolygonRegion(flat.data(), static_cast<int32_t>(flat.size()) - 1);
}

// Starts from an empty region and adds each part in place. Parts may overlap, since RGN_OR keeps
// the shared pixels, which the exclusive or in FrameXor would drop.
TKQRegion Union(std::initializer_list<TKQRegion> Parts) {
  TKQRegion r;
  for (const TKQRegion& p : Parts) CombineRgn(r, r, p, RGN_OR);
  return r;
}

// The frame less the given pieces, each taken away by exclusive or in turn.
TKQRegion FrameXor(int32_t W, int32_t H, std::initializer_list<TKQRegion> Parts) {
  // Exclusive or takes away only what is still set, so the parts must not overlap inside the
  // frame: a pixel held by two of them would come back. An empty part leaves the whole frame.
  TKQRegion r = CreateRectRgn(0, 0, W, H);
  for (const TKQRegion& p : Parts) CombineRgn(r, r, p, RGN_XOR);
  return r;
}

// The shapes whose outline does not hold the whole old image in place: the
// old image is laid down again before the new one is drawn.
bool RedrawsOld(uint8_t Shape, bool InAndOut) {
  // Matters because the canvas still holds the previous frame: new pixels that this frame's region
  // no longer covers would otherwise stay visible. Shape 10 counts only for the plain wipes, so
  // both callers pass which kind they are.
  return Shape == 16 || Shape == kKQShapeWord || (!InAndOut && Shape == 10);
}

TKQRegion ShapeIn(uint8_t Shape, const TRect& Box, int32_t Percent, int32_t StartPercent,
                  int32_t EndPercent) {
  // A shape in an empty or inverted box is nothing: the shape tables would
  // still set a pixel or two there, a dot of the wrong picture at the start
  // of an outward wipe and at the end of an inward one.
  if (Box.Right <= Box.Left || Box.Bottom <= Box.Top) return {};
  // Only the word uses the percentages; the other shapes depend on the box alone.
  if (Shape == kKQShapeWord)
    return KQWordRegion(Box, Percent, StartPercent, EndPercent, false, true);
  return KQShapeRegionInRect(Shape, Box);
}

void Through(TCanvas& Canvas, int32_t W, int32_t H, const TKQRegion& R, TBitmap* New) {
  KQBlitThroughRegion(Canvas, W, H, R, New);
}

// Copies a whole bitmap clipped to R; the clip is removed also on failure.
void BlitClipped(TCanvas& Canvas, int32_t W, int32_t H, const TKQRegion& R, TBitmap* Bitmap) {
  // The clip belongs to the canvas, so leaving it selected would also cut off whatever is drawn
  // there next.
  Canvas.SelectClipRgn(&R);
  try {
    KQEffectBlit(Canvas, 0, 0, W, H, Bitmap, 0, 0);
  } catch (...) {
    Canvas.SelectClipRgn(nullptr);
    throw;
  }
  Canvas.SelectClipRgn(nullptr);
}

}  // namespace

void KQShapeWipe(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
                 int32_t Percent, uint8_t Shape, bool Inward, float Factor) {
  int32_t W, H, SW, SH;
  KQCalcTransitionSize(Rect, Percent, W, H, SW, SH);
  if (W <= 0 || H <= 0) return;
  const int32_t CX = W / 2, CY = H / 2;
  // The word takes the scaled branch even at factor 1. Inward the branches are not
  // interchangeable: the scaled one adds a margin to the plain box, so factor 1 would give a box 3
  // x (W - SW) wide instead of 2 x (W - SW).
  const bool scaled = Factor != 1.0f || Shape == kKQShapeWord;
  TKQRegion R;
  if (!Inward) {
    if (Shape == kKQShapeRoundRect) {
      // The box is 2 x SW wide and its corner ellipses 9/5 x SW, so the outline is nearly an
      // ellipse: SW = 100 gives a box of 200 with corners of 180, leaving 20 straight pixels on a
      // side.
      R = CreateRoundRectRgn(CX - SW, CY - SH, CX + SW, CY + SH, SW * 9 / 5, SH * 9 / 5);
    } else if (scaled) {
      const int32_t DX = RoundInt(SW * static_cast<double>(Factor));
      const int32_t DY = RoundInt(SH * static_cast<double>(Factor));
      R = ShapeIn(Shape, TRect{CX - DX, CY - DY, CX + DX, CY + DY}, Percent, 0, 60);
    } else {
      R = ShapeIn(Shape, TRect{CX - SW, CY - SH, CX + SW, CY + SH}, Percent, 0, 60);
    }
  } else {
    // S is the part where the old image remains. While it covers the frame nothing new shows; once
    // it is empty, FrameXor returns the whole frame and the new image is complete.
    TKQRegion S;
    if (Shape == kKQShapeRoundRect) {
      // On odd sizes the box turns inside out at the end; it holds nothing then.
      if (3 * CX - SW > SW - CX && 3 * CY - SH > SH - CY)
        S = CreateRoundRectRgn(SW - CX, SH - CY, 3 * CX - SW, 3 * CY - SH, (W - SW) * 9 / 5,
                               (H - SH) * 9 / 5);
    } else if (scaled) {
      // The margin shrinks together with the box, so both vanish at the end. For W = 200, SW = 100
      // and factor 1.3, DX is 130 / 2 = 65 and the box runs from -65 to 265, which is 3.3 x (W -
      // SW) wide.
      const int32_t DX = static_cast<int32_t>(Round(static_cast<double>(Factor) * (W - SW)) / 2);
      const int32_t DY = static_cast<int32_t>(Round(static_cast<double>(Factor) * (H - SH)) / 2);
      S = ShapeIn(Shape, TRect{SW - CX - DX, SH - CY - DY, 3 * CX - SW + DX, 3 * CY - SH + DY},
                  Percent, 60, 100);
    } else {
      S = ShapeIn(Shape, TRect{SW - CX, SH - CY, 3 * CX - SW, 3 * CY - SH}, Percent, 60, 100);
    }
    R = FrameXor(W, H, {S});
  }
  // Must come before the new image is copied, or it would cover it.
  if (RedrawsOld(Shape, false)) KQEffectBlit(Canvas, 0, 0, W, H, OldBitmap, 0, 0);
  Through(Canvas, W, H, R, NewBitmap);
}

void KQShapeWipeInAndOut(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
                         int32_t Percent, uint8_t Shape, float Factor) {
  int32_t W, H, SW, SH;
  KQCalcTransitionSize(Rect, Percent, W, H, SW, SH);
  if (W <= 0 || H <= 0) return;
  const int32_t CX = W / 2, CY = H / 2;
  // Half sizes, because both outlines start at the frame's edge and move away from it on two
  // sides. With W = 200, SW = 100 and factor 1.6, X2 is 50 and EX is 80: the outer box spans
  // -80..280, the inner one 50..150. Only the outer box is enlarged by the factor, so the inner
  // one still closes exactly at the centre.
  const int32_t X2 = SW / 2, Y2 = SH / 2;
  const int32_t EX = RoundInt(X2 * static_cast<double>(Factor));
  const int32_t EY = RoundInt(Y2 * static_cast<double>(Factor));
  const TRect outerBox{-EX, -EY, 2 * CX + EX, 2 * CY + EY};
  const TRect innerBox{X2, Y2, 2 * CX - X2, 2 * CY - Y2};
  TKQRegion outer, inner;
  if (Shape == kKQShapeDiamond) {
    // The diamond is built here from X2 and Y2, so Factor has no effect on it. For a 200 x 200
    // frame and SW = SH = 200 the outer points lie 200 from the centre, and its sides just pass
    // through the frame's corners.
    outer = Polygon({-X2, CY, CX, -Y2, 2 * CX + X2, CY, CX, 2 * CY + Y2});
    inner = Polygon({X2, CY, CX, Y2, 2 * CX - X2, CY, CX, 2 * CY - Y2});
  } else {
    outer = ShapeIn(Shape, outerBox, Percent, 0, 50);
    inner = ShapeIn(Shape, innerBox, Percent, 10, 80);
  }
  TKQRegion R;
  // At SW = SH = 0 the two diamonds coincide and cancel out, so nothing new shows. Later the inner
  // outline lies within the outer one and exclusive or leaves the ring between them.
  CombineRgn(R, outer, inner, RGN_XOR);
  if (RedrawsOld(Shape, true)) KQEffectBlit(Canvas, 0, 0, W, H, OldBitmap, 0, 0);
  Through(Canvas, W, H, R, NewBitmap);
}

namespace {

// The 24 corners of a zigzag band: the near edge forwards, the far edge
// back. Levels a, b alternate on the near edge, d, c on the far one; Across
// maps (level, k T) to the frame's axes.
TKQRegion ZigzagRegion(int32_t a, int32_t b, int32_t c, int32_t d, int32_t T, bool Across) {
  TPoint pts[24];
  auto at = [&](int32_t level, int32_t pos) {
    return Across ? TPoint{pos, level} : TPoint{level, pos};
  };
  // Twelve points forwards fill pts[0..11], and the loop back fills pts[12..23], so the outline
  // closes without crossing itself. Eleven steps of T make up for the remainder lost in the
  // division by ten: a length of 109 gives T = 10, and 11 x 10 = 110 reaches the end.
  for (int32_t k = 0; k <= 11; ++k) pts[k] = at(k % 2 == 0 ? a : b, k * T);
  for (int32_t k = 11; k >= 0; --k) pts[23 - k] = at(k % 2 == 1 ? d : c, k * T);
  return CreatePolygonRgn(pts, 24, WINDING);
}

void ZigzagWipe(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
                int32_t Percent, bool Inward, bool Horizontal) {
  // Inward plays the widening band backwards: Percent 30 is drawn with the band of 70, holding the
  // old image.
  const int32_t P2 = Inward ? 100 - Percent : Percent;
  int32_t W, H, SW, SH;
  KQCalcTransitionSize(Rect, P2, W, H, SW, SH);
  if (W <= 0 || H <= 0) return;
  const int32_t across = Horizontal ? H : W, along = Horizontal ? W : H;
  const int32_t centre = across / 2;
  // The alternative drawing doubles both the height and the length of the teeth, so half as many
  // fit along the frame.
  const int32_t scale = Alternative() ? 2 : 1;
  const int32_t A = across / 10 * scale, T = along / 10 * scale;
  // F is half the band's thickness. The A x P2 / 100 term lets the teeth clear the frame at the
  // end: with across = 200, A = 20, P2 = 100 and a size of 200, F is 120, so the near edge
  // alternates between 0 and -40 and the far one between 240 and 200. Both edges shift by A the
  // same way, so the thickness stays 2 x F at every corner.
  const int32_t F = MulDiv(A, P2, 100) + (Horizontal ? SH : SW) / 2;
  const TKQRegion R =
      ZigzagRegion(centre - F + A, centre - F - A, centre + F + A, centre + F - A, T, Horizontal);
  // Outward, the growing band only adds to the previous frame, so the old image is not needed.
  // Inward, the whole new image is laid down first and the old one copied over it; the reverse
  // order would hide the band.
  if (!Inward) {
    BlitClipped(Canvas, W, H, R, NewBitmap);
  } else {
    KQEffectBlit(Canvas, 0, 0, W, H, NewBitmap, 0, 0);
    BlitClipped(Canvas, W, H, R, OldBitmap);
  }
}

}  // namespace

void KQZigzagWipeHorizontal(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap,
                            const TRect& Rect, int32_t Percent, bool Inward) {
  ZigzagWipe(Canvas, OldBitmap, NewBitmap, Rect, Percent, Inward, true);
}

void KQZigzagWipeVertical(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap,
                          const TRect& Rect, int32_t Percent, bool Inward) {
  ZigzagWipe(Canvas, OldBitmap, NewBitmap, Rect, Percent, Inward, false);
}

namespace {

// The alternative pair is used when the setting for alternative drawing is on.
struct TShapeRow {
  uint8_t Shape, AlternativeShape;
  float Factor, AlternativeFactor;
};

// Shape wipes out and in, and in and out: shape and factor of each type.
bool ShapeRow(TKQTransitionType T, TShapeRow& Row) {
  switch (T) {
    case kqttCircularWipeFromCenter:
    case kqttCircularWipeToCenter:
      Row = {kKQShapeRoundRect, kKQShapeRoundRect, 1.0f, 1.0f};
      return true;
    case kqttHeartWipeOut:
    case kqttHeartWipeIn:
      // The same factor acts differently by direction: at full size the outward box is 2 x 1.3 =
      // 2.6 frame widths, while the inward one starts at 2 + 1.3 = 3.3. Only the alternative
      // shape, 16, has the old image redrawn in each frame.
      Row = {15, 16, 1.3f, 1.3f};
      return true;
    case kqttStar5WipeOut:
    case kqttStar5WipeIn:
      Row = {0, 0, 1.6f, 1.6f};
      return true;
    case kqttStar6WipeOut:
    case kqttStar6WipeIn:
      Row = {1, 1, 1.3f, 1.3f};
      return true;
    case kqttExplosionWipeOut:
    case kqttExplosionWipeIn:
      Row = {8, 9, 1.0f, 1.0f};
      return true;
    case kqttCrossWipeOut:
      Row = {10, 10, 3.6f, 3.6f};
      return true;
    case kqttCrossWipeIn:
      Row = {10, 10, 3.5f, 3.5f};
      return true;
    case kqttWordWipeOut:
    case kqttWordWipeIn:
      Row = {kKQShapeWord, kKQShapeWord, 3.0f, 6.0f};
      return true;
    case kqttDiagonalBoxWipe:
      // Only KQShapeWipeInAndOut knows the diamond code, so this type must stay in IsInAndOut;
      // likewise the round rectangle code is handled only by KQShapeWipe.
      Row = {kKQShapeDiamond, kKQShapeDiamond, 1.0f, 1.0f};
      return true;
    case kqttHeartWipeInAndOut:
      Row = {15, 16, 1.6f, 1.6f};
      return true;
    case kqttStar5WipeInAndOut:
      Row = {0, 0, 2.4f, 2.4f};
      return true;
    case kqttStar6WipeInAndOut:
      Row = {1, 1, 1.6f, 1.6f};
      return true;
    case kqttExplosionWipeInAndOut:
      Row = {8, 9, 1.1f, 1.1f};
      return true;
    case kqttWordWipeInAndOut:
      Row = {kKQShapeWord, kKQShapeWord, 4.0f, 8.0f};
      return true;
    default:
      // Row is left untouched here, so it may be read only after a true result.
      return false;
  }
}

// A type not listed is drawn outward, so a new inward shape wipe needs an entry here as well as in
// ShapeRow.
bool IsInward(TKQTransitionType T) {
  switch (T) {
    case kqttCircularWipeToCenter:
    case kqttHeartWipeIn:
    case kqttStar5WipeIn:
    case kqttStar6WipeIn:
    case kqttExplosionWipeIn:
    case kqttCrossWipeIn:
    case kqttWordWipeIn:
      return true;
    default:
      return false;
  }
}

bool IsInAndOut(TKQTransitionType T) {
  // The range test relies on the heart, star and explosion types having consecutive values; a type
  // inserted between them would be taken for an in-and-out wipe too.
  return T == kqttDiagonalBoxWipe ||
         (T >= kqttHeartWipeInAndOut && T <= kqttExplosionWipeInAndOut) ||
         T == kqttWordWipeInAndOut;
}

// The curved and polygon wipes: the region of one frame.
TKQRegion WipeRegion(TKQTransitionType T, int32_t W, int32_t H, int32_t SW, int32_t SH) {
  const int32_t CX = W / 2, CY = H / 2;
  switch (T) {
    case kqttCurvedWipeFromLeft:
      // The leading edge runs to twice SW so that its rounding leaves the frame: at W = SW = 200
      // the right edge is at 400, and the corners, 200 in radius, begin to curve only at 200.
      return CreateRoundRectRgn(-2 * W, 0, 2 * SW, H + 1, 2 * W, 2 * W);
    case kqttCurvedWipeFromRight:
      return CreateRoundRectRgn(W - 2 * SW, 0, 3 * W, H + 1, 2 * W, 2 * W);
    case kqttCurvedWipeFromTop:
      return CreateRoundRectRgn(0, -2 * H, W + 1, 2 * SH, 2 * H, 2 * H);
    case kqttCurvedWipeFromBottom:
      return CreateRoundRectRgn(0, H - 2 * SH, W + 1, 3 * H, 2 * H, 2 * H);
    case kqttCurvedWipeFromTopLeft:
      return CreateRoundRectRgn(-W, -H, 3 * SW / 2, 3 * SH / 2, 2 * W, 2 * H);
    case kqttCurvedWipeFromTopRight:
      return CreateRoundRectRgn(W - 3 * SW / 2, -H, 2 * W, 3 * SH / 2, 2 * W, 2 * H);
    case kqttCurvedWipeFromBottomLeft:
      return CreateRoundRectRgn(-W, H - 3 * SH / 2, 3 * SW / 2, 2 * H, 2 * W, 2 * H);
    case kqttCurvedWipeFromBottomRight:
      return CreateRoundRectRgn(W - 3 * SW / 2, H - 3 * SH / 2, 2 * W, 2 * H, 2 * W, 2 * H);

    case kqttWipeDiagonalFromTopLeft:
      // The legs are twice SW and SH because the slanted side must pass the opposite corner: at
      // full size it runs from (2W, 0) to (0, 2H), through (W, H).
      return Polygon({0, 0, 2 * SW, 0, 0, 2 * SH});
    case kqttWipeDiagonalFromTopRight:
      return Polygon({W, 0, W - 2 * SW, 0, W, 2 * SH});
    case kqttWipeDiagonalFromBottomLeft:
      return Polygon({0, H, 2 * SW, H, 0, H - 2 * SH});
    case kqttWipeDiagonalFromBottomRight:
      return Polygon({W, H, W - 2 * SW, H, W, H - 2 * SH});
    case kqttDiagonalSweepClockwise:
      // Two triangles hinged at opposite corners, (0, 0) and (W, H), each opening to half the
      // frame; at SH = H they meet along the diagonal.
      return Union({Polygon({W, 0, 0, 0, W, SH}), Polygon({W, H, 0, H, 0, H - SH})});
    case kqttDiagonalSweepCounterClockwise:
      return Union({Polygon({0, H, 0, 0, SW, H}), Polygon({W, H, W, 0, W - SW, 0})});
    case kqttStarburstClockwiseFromCenter:
      // Four triangles share the centre, and each opens from its own corner along one side until
      // it fills that side's quarter of the frame.
      return Union({Polygon({CX, CY, 0, 0, SW, 0}), Polygon({CX, CY, 0, H, 0, H - SH}),
                    Polygon({CX, CY, W, H, W - SW, H}), Polygon({CX, CY, W, 0, W, SH})});
    case kqttStarburstCounterClockwiseFromCenter:
      return Union({Polygon({CX, CY, 0, 0, 0, SH}), Polygon({CX, CY, 0, H, SW, H}),
                    Polygon({CX, CY, W, H, W, H - SH}), Polygon({CX, CY, W, 0, W - SW, 0})});
    case kqttArrowWipeFromLeft:
      return Polygon({0, CY - SH, 2 * SW, CY, 0, CY + SH});
    case kqttArrowWipeFromRight:
      return Polygon({W, CY - SH, W - 2 * SW, CY, W, CY + SH});
    case kqttArrowWipeFromTop:
      return Polygon({CX - SW, 0, CX, 2 * SH, CX + SW, 0});
    case kqttArrowWipeFromBottom:
      return Polygon({CX - SW, H, CX, H - 2 * SH, CX + SW, H});
    case kqttHorizontalBowTieWipe:
      // Past the middle the two triangles overlap, so they must be joined by Union; exclusive or
      // would open a hole there.
      return Union({Polygon({0, CY - SH, SW, CY, 0, CY + SH}),
                    Polygon({W, CY - SH, W - SW, CY, W, CY + SH})});
    case kqttVerticalBowTieWipe:
      return Union({Polygon({CX - SW, 0, CX, 2 * SH, CX + SW, 0}),
                    Polygon({CX - SW, H, CX, H - 2 * SH, CX + SW, H})});
    case kqttDiagonalCrossFromCenter: {
      // The four side triangles hold the old image and shrink from full quarters to nothing. Their
      // tips at most meet at the centre, so FrameXor can take them away one after another.
      const int32_t DX = (W - SW) / 2, DY = (H - SH) / 2;
      return FrameXor(
          W, H,
          {Polygon({0, CY - DY, DX, CY, 0, CY + DY}), Polygon({W, CY - DY, W - DX, CY, W, CY + DY}),
           Polygon({CX - DX, 0, CX, DY, CX + DX, 0}),
           Polygon({CX - DX, H, CX, H - DY, CX + DX, H})});
    }
    case kqttDiagonalCrossToCenter: {
      const int32_t QX = SW / 2, QY = SH / 2;
      return Union({Polygon({0, CY - QY, QX, CY, 0, CY + QY}),
                    Polygon({W, CY - QY, W - QX, CY, W, CY + QY}),
                    Polygon({CX - QX, 0, CX, QY, CX + QX, 0}),
                    Polygon({CX - QX, H, CX, H - QY, CX + QX, H})});
    }
    case kqttDiamondWipeFromCenter:
      return Polygon({CX - SW, CY, CX, CY - SH, CX + SW, CY, CX, CY + SH});
    case kqttDiamondWipeToCenter:
      // The diamond shrinks from twice the frame to its centre: for W = 200 its side points go
      // from -100 and 300 at SW = 0 to 100 and 100 at SW = 200.
      return FrameXor(W, H,
                      {Polygon({SW - CX, CY, CX, SH - CY, 3 * CX - SW, CY, CX, 3 * CY - SH})});
    default:
      return {};
  }
}

}  // namespace

void KQShapePolygonEffect(const TKQEffectArgs& Args) {
  const TKQTransitionType T = Args.Transition;
  TShapeRow row{};
  // The shape types are tried first and return, since their procedures work out the frame sizes
  // themselves; the zigzags do the same. What is left goes through WipeRegion.
  if (ShapeRow(T, row)) {
    const bool alternative = Alternative();
    const uint8_t shape = alternative ? row.AlternativeShape : row.Shape;
    const float factor = alternative ? row.AlternativeFactor : row.Factor;
    if (IsInAndOut(T))
      KQShapeWipeInAndOut(*Args.Canvas, Args.OldBitmap, Args.NewBitmap, Args.Rect, Args.Percent,
                          shape, factor);
    else
      KQShapeWipe(*Args.Canvas, Args.OldBitmap, Args.NewBitmap, Args.Rect, Args.Percent, shape,
                  IsInward(T), factor);
    return;
  }
  switch (T) {
    case kqttZigzagWipeFromHorizon:
    case kqttZigzagWipeToHorizon:
      KQZigzagWipeHorizontal(*Args.Canvas, Args.OldBitmap, Args.NewBitmap, Args.Rect, Args.Percent,
                             T == kqttZigzagWipeToHorizon);
      return;
    case kqttZigzagWipeFromVerticalCenter:
    case kqttZigzagWipeToVerticalCenter:
      KQZigzagWipeVertical(*Args.Canvas, Args.OldBitmap, Args.NewBitmap, Args.Rect, Args.Percent,
                           T == kqttZigzagWipeToVerticalCenter);
      return;
    default:
      break;
  }
  int32_t W, H, SW, SH;
  KQCalcTransitionSize(Args.Rect, Args.Percent, W, H, SW, SH);
  if (W <= 0 || H <= 0) return;
  // The old image is not drawn: these regions only grow, so the canvas still shows it wherever the
  // wipe has not arrived.
  KQBlitThroughRegion(*Args.Canvas, W, H, WipeRegion(T, W, H, SW, SH), Args.NewBitmap);
}
