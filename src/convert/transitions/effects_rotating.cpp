// Rotating polygons, pie sweeps and angled twists.

#include "convert/transitions/effects_rotating.h"

#include <cmath>
#include <memory>

#include "base/numeric.h"
#include "convert/transitions/effect_frame.h"
#include "core/color_helpers.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/raster.h"
#include "platform/region.h"

namespace {

using kq_effects::Alternative;
using kq_effects::BlitWhole;
using kq_effects::TFrameSize;

// The word of the sweeps, in the middle 70 % of a W x H frame.
TKQRegion SweepWordRegion(int32_t W, int32_t H, int32_t Percent) {
  // Each edge is scaled from the frame size by itself: 640 x 480 gives {96, 72, 544, 408}.
  return KQWordRegion(
      TRect{MulDiv(W, 15, 100), MulDiv(H, 15, 100), MulDiv(W, 85, 100), MulDiv(H, 85, 100)},
      Percent, 0, 100, true, true);
}

// The choices that stay the same for all frames of one sweep. OneBlade is tested first, so
// OppositeBlades has no effect beside it.
struct TSweepFlags {
  int32_t Direction;
  bool OneBlade, OppositeBlades, WithWord;
};

// One frame of a sweep: Source through the blades at SweepPercent (0..100);
// Reverse starts the two-blade sweeps at six o'clock.
void SweepFrame(TCanvas& Canvas, TBitmap* Source, const TRect& Rect, int32_t Percent,
                int32_t SweepPercent, bool Reverse, const TSweepFlags& f) {
  const TFrameSize s(Rect, SweepPercent);
  const int32_t cx = s.W / 2, cy = s.H / 2;
  // Half the diagonal, rounded up so that the pie reaches the corners: a 640 x 480 frame gives
  // 400.
  const auto radius = static_cast<int32_t>(std::ceil(std::sqrt(double(cx) * cx + double(cy) * cy)));
  // With y growing downwards, minus a quarter turn points to twelve o'clock.
  const double top = -M_PI / 2;
  TKQRegion r;
  if (f.OneBlade) {
    // A single blade has to cover the whole circle, so 100 percent is a full turn and 25 percent a
    // quarter.
    r = KQPieRegion(cx, cy, radius, top, f.Direction * M_PI * SweepPercent / 50 + top, SweepPercent,
                    true);
  } else {
    // Two blades share the circle, so each turns only half of it and gets half the percentage. The
    // second either runs the same way from the opposite side or mirrors the first by turning the
    // other way.
    const double turn = f.Direction * M_PI * SweepPercent / 100;
    r = KQPieRegion(cx, cy, radius, top, turn + top, SweepPercent / 2, !Reverse);
    const TKQRegion second =
        f.OppositeBlades
            ? KQPieRegion(cx, cy, radius, top, turn + top, SweepPercent / 2, false)
            : KQPieRegion(cx, cy, radius, top, -turn + top, SweepPercent / 2, !Reverse);
    r = TKQRegion::Combine(r, second, RGN_OR);
  }
  // Tests the progress of the whole effect, not SweepPercent, which starts again from 0 in the
  // second half of a sweep through black. The word then shows Source ahead of the blades.
  if (f.WithWord && Percent > 50)
    r = TKQRegion::Combine(r, SweepWordRegion(s.W, s.H, Percent), RGN_OR);
  KQBlitThroughRegion(Canvas, s.W, s.H, r, Source);
}

// Draws a source rectangle as a parallelogram. PlgBlt takes three corners and derives the fourth
// as UpperRight + LowerLeft - UpperLeft: (10, 10), (100, 0) and (0, 100) put the lower right at
// (90, 90). Without a source nothing is drawn.
void Twist(TCanvas& Canvas, TBitmap* Source, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
           TPoint UpperLeft, TPoint UpperRight, TPoint LowerLeft) {
  if (!Source) return;
  TCanvas src(Source);
  const TPoint pts[3] = {UpperLeft, UpperRight, LowerLeft};
  PlgBlt(Canvas, pts, &src, sx, sy, sw, sh);
}

}  // namespace

// Shows NewBitmap through the polygon after turning it around (CX, CY), a full turn over 100
// percent, so 25 percent is a quarter. The points are rotated in the caller's array, so pass a
// fresh one for each frame. WINDING keeps parts filled where the outline crosses itself.
void KQRotatingPolygonWipe(TCanvas& Canvas, TBitmap* NewBitmap, const TRect& Rect, int32_t Percent,
                           TPoint* Points, int32_t Count, int32_t CX, int32_t CY, bool Clockwise) {
  const double angle = (Clockwise ? 1 : -1) * Percent * M_PI / 50;
  KQRotateRegionPoints(Points, Count - 1, CX, CY, angle);
  const TKQRegion r = CreatePolygonRgn(Points, Count, WINDING);
  KQBlitThroughRegion(Canvas, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top, r, NewBitmap);
}

// Without ThroughBlack this is one sweep of NewBitmap, and OldBitmap is not used. Otherwise black
// sweeps in during the first half and NewBitmap sweeps over black in the second, each at double
// speed: 30 percent draws black at 60, 75 percent the new picture at 50. OldBitmap then supplies
// only the size, and without it nothing is drawn.
void KQSweep(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
             int32_t Percent, int32_t Direction, bool OneBlade, bool OppositeBlades,
             bool ThroughBlack, bool WithWord) {
  const TSweepFlags f{Direction, OneBlade, OppositeBlades, WithWord};
  if (!ThroughBlack) {
    SweepFrame(Canvas, NewBitmap, Rect, Percent, Percent, false, f);
    return;
  }
  if (!OldBitmap) return;
  const int32_t tw = OldBitmap->Width(), th = OldBitmap->Height();
  if (Percent < 50) {
    TBitmap black;
    black.SetPixelFormat(pf24bit);
    black.SetSize(tw, th);
    TCanvas bc(&black);
    PatBlt(bc, 0, 0, tw, th, BLACKNESS);
    // The word goes into the black picture before the sweep, so it appears only where the blades
    // have already passed.
    if (WithWord) KQBlitThroughRegion(bc, tw, th, SweepWordRegion(tw, th, Percent), NewBitmap);
    SweepFrame(Canvas, &black, Rect, Percent, 2 * Percent, false, f);
  } else {
    // Each frame of the second half starts from full black, so it does not rely on what the canvas
    // held.
    PatBlt(Canvas, 0, 0, tw, th, BLACKNESS);
    // Only the mirrored pair is reversed. With opposite blades, Reverse would make both pies start
    // on the same side and coincide.
    SweepFrame(Canvas, NewBitmap, Rect, Percent, 2 * Percent - 100, !OneBlade && !OppositeBlades,
               f);
  }
}

// Builds the outline for the current frame from SW and SH, then leaves rotation and drawing to
// KQRotatingPolygonWipe. Other transition types draw nothing.
void KQRotatingPolygonEffect(const TKQEffectArgs& a) {
  const TFrameSize s(a.Rect, a.Percent);
  const int32_t cx = s.W / 2, cy = s.H / 2, qw = s.SW / 2, qh = s.SH / 2;
  const TPoint rect[4] = {
      {cx - qw, cy - qh}, {cx + qw, cy - qh}, {cx + qw, cy + qh}, {cx - qw, cy + qh}};
  switch (a.Transition) {
    case kqttRotationalRectangle:
    case kqttRotationalRectangleCounterClockwise:
    case kqttSpirallingRectangleClockwise:
    case kqttSpirallingRectangleCounterClockwise: {
      TPoint pts[4] = {rect[0], rect[1], rect[2], rect[3]};
      // The spiral turns around the point (SW, SH) instead of the frame's centre, so its pivot
      // follows the size values.
      const bool spiral = a.Transition == kqttSpirallingRectangleClockwise ||
                          a.Transition == kqttSpirallingRectangleCounterClockwise;
      KQRotatingPolygonWipe(*a.Canvas, a.NewBitmap, a.Rect, a.Percent, pts, 4, spiral ? s.SW : cx,
                            spiral ? s.SH : cy, a.Clockwise);
      break;
    }
    case kqttRotationalStar:
    case kqttRotationalStarCounterClockwise: {
      // Tips lie 2 * SW and 2 * SH from the centre and alternate with the corners of the plain
      // rectangle. They pass the frame's edge once SW exceeds a quarter of the width.
      TPoint pts[8] = {{cx - 2 * s.SW, cy}, {cx - qw, cy - qh},  {cx, cy - 2 * s.SH},
                       {cx + qw, cy - qh},  {cx + 2 * s.SW, cy}, {cx + qw, cy + qh},
                       {cx, cy + 2 * s.SH}, {cx - qw, cy + qh}};
      KQRotatingPolygonWipe(*a.Canvas, a.NewBitmap, a.Rect, a.Percent, pts, 8, cx, cy, a.Clockwise);
      break;
    }
    // The direction comes from Alternative() here, not from a.Clockwise.
    case kqttTriangularWipe: {
      const int32_t m = KQMaxInt(s.SW, s.SH) / 2;
      TPoint pts[3] = {{cx, cy - m}, {cx + m, cy + m}, {cx - m, cy + m}};
      KQRotatingPolygonWipe(*a.Canvas, a.NewBitmap, a.Rect, a.Percent, pts, 3, cx, cy,
                            !Alternative());
      break;
    }
    default:
      break;
  }
}

// Maps each type to KQSweep's direction and blade flags. Alternative() has two meanings: the plain
// sweeps use it to go through black, while the half and full word sweeps, which always go through
// black, use it to turn the other way.
void KQPieSweepEffect(const TKQEffectArgs& a) {
  const bool alt = Alternative();
  TCanvas& c = *a.Canvas;
  switch (a.Transition) {
    case kqttSweepClockwise:
    case kqttSweepCounterClockwise:
      KQSweep(c, a.OldBitmap, a.NewBitmap, a.Rect, a.Percent,
              a.Transition == kqttSweepClockwise ? 1 : -1, true, false, alt, false);
      break;
    case kqttFullSweepClockwise:
      KQSweep(c, a.OldBitmap, a.NewBitmap, a.Rect, a.Percent, 1, false, true, alt, false);
      break;
    case kqttExpandingSweepClockwise:
      KQSweep(c, a.OldBitmap, a.NewBitmap, a.Rect, a.Percent, 1, false, false, alt, false);
      break;
    case kqttWordHalfSweep:
      KQSweep(c, a.OldBitmap, a.NewBitmap, a.Rect, a.Percent, alt ? -1 : 1, true, false, true,
              true);
      break;
    case kqttWordFullSweep:
      KQSweep(c, a.OldBitmap, a.NewBitmap, a.Rect, a.Percent, alt ? -1 : 1, false, true, true,
              true);
      break;
    case kqttWordFullExpandingSweep:
      // The direction is fixed because the blades mirror each other: the opposite sign would only
      // swap them.
      KQSweep(c, a.OldBitmap, a.NewBitmap, a.Rect, a.Percent, 1, false, false, true, true);
      break;
    default:
      break;
  }
}

void KQAngledTwistEffect(const TKQEffectArgs& a) {
  const TFrameSize s(a.Rect, a.Percent);
  const int32_t w = s.W, h = s.H;
  TCanvas& c = *a.Canvas;
  switch (a.Transition) {
    case kqttAngledTwistIn:
      // The upper right and lower left corners stay fixed while the upper left moves. For 600 x
      // 400 with SW 300 and SH 200 it is at (150, 100), and the derived corner at (450, 300); at
      // full SW and SH the picture fills the frame.
      Twist(c, a.NewBitmap, 0, 0, w, h, {(w - s.SW) / 2, (h - s.SH) / 2}, {w, 0}, {0, h});
      break;
    case kqttAngledTwistOut:
      // The new picture must be down first, as the old one is then drawn folding over it.
      BlitWhole(c, a.NewBitmap, w, h);
      Twist(c, a.OldBitmap, 0, 0, w, h, {s.SW / 2, s.SH / 2}, {w, 0}, {0, h});
      break;
    case kqttMultipleAngledTwistIn:
    case kqttMultipleAngledTwistOut: {
      // Cells of a sixth and a quarter of the frame, rounded: their grid may
      // reach a little beyond the frame, which the copies clip.
      const int32_t tw = RoundInt(w / 6.0), th = RoundInt(h / 4.0);
      const bool in = a.Transition == kqttMultipleAngledTwistIn;
      // Uses Step out of 1024 rather than the percentage. For a cell 107 wide at step 256, sx is
      // 27, which insets the corner by 40 when twisting in and by 13 when twisting out.
      const int32_t sx = MulDiv(tw, a.Step, 1024), sy = MulDiv(th, a.Step, 1024);
      const int32_t ox = in ? (tw - sx) / 2 : sx / 2, oy = in ? (th - sy) / 2 : sy / 2;
      if (!in) BlitWhole(c, a.NewBitmap, w, h);
      TBitmap* source = in ? a.NewBitmap : a.OldBitmap;
      // The cells twisting in lean one pixel outwards.
      const int32_t lean = in ? 1 : 0;
      for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 6; ++i) {
          const int32_t x = i * tw, y = j * th;
          // Each cell takes its own part of the picture and draws it in the same place, so the
          // untwisted cells join into the whole image.
          Twist(c, source, x, y, tw, th, {x + ox, y + oy}, {x + tw, y - lean}, {x - lean, y + th});
        }
      break;
    }
    default:
      break;
  }
}
