// Expands, wipes, build-ups, unrolls, slides, shrinks, quarters, pushes and
// squeezes: every frame is a few block copies, nothing else.

#include "convert/transitions/effects_block.h"

#include <algorithm>

#include "convert/transitions/effect_copies.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

// The expands darken the rest of the old image a little more every tenth of
// the way when the alternative look is on: alpha 0 up to 9 %, 75 at 50 %,
// 100 at 100 % (of 255).
int32_t ExpandShade(int32_t Percent) {
  // The integer division makes the steps: 50 to 59 percent all give k = 5 and so 100 - 25 = 75.
  // Percent is expected within 0..100.
  const int32_t k = 10 - Percent / 10;
  return 100 - k * k;
}

// The width of the roll of the unrolls: half of what is unrolled near the
// start, half of what is left near the end, a tenth of the side between.
int32_t RollWidth(int32_t S, int32_t Side) {
  // For a side of 200 the roll is 15 wide at S = 30, 20 at S = 100 and 10 at S = 180. It is zero
  // at both ends, and twice its width fits into what is left, so the strip it mirrors stays inside
  // the picture.
  if (S < Side / 5) return S / 2;
  if (Side < S + Side / 5) return (Side - S) / 2;
  return Side / 10;
}

// Where the roll of the reverse unrolls begins, counted back from the
// unrolled edge at Side - S.
int32_t ReverseRollStart(int32_t S, int32_t Side) {
  // The same three widths as RollWidth, subtracted from the edge. For a side of 200, S = 30 puts
  // the edge at 170 and the start at 155; S = 100 gives 100 and 80; S = 180 gives 20 and 10.
  const int32_t edge = Side - S;
  if (Side < edge + Side / 5) return edge - S / 2;
  if (edge < Side / 5) return edge - edge / 2;
  return edge - Side / 10;
}

// In the alternative look the old image is laid down afresh before each shading; otherwise the
// darkening would pile up on what the previous frame left on the canvas. Dest and Shade split the
// frame between them, so the new image is not darkened.
void Expand(TCanvas& c, TBitmap* Old, TBitmap* New, int32_t W, int32_t H, const TRect& Dest,
            const TRect& Shade, int32_t Percent) {
  const bool alternative = GlobalSettings().TransitionsDrawAlternative();
  if (alternative) KQEffectBlit(c, 0, 0, W, H, Old, 0, 0);
  KQEffectStretch(c, Dest.Left, Dest.Top, Dest.Right - Dest.Left, Dest.Bottom - Dest.Top, New, 0, 0,
                  W, H);
  if (alternative) KQAlphaFillRect(c, Shade, clBlack, ExpandShade(Percent));
}

}  // namespace

// Draws one frame onto the canvas, which still holds the previous one. SW and SH are the extents
// reached so far, and the cases turn them into target and source blocks that become the whole new
// image in place when SW = W and SH = H.
void KQBlockTransferEffect(const TKQEffectArgs& Args) {
  TCanvas& c = *Args.Canvas;
  TBitmap* Old = Args.OldBitmap;
  TBitmap* New = Args.NewBitmap;
  const int32_t P = Args.Percent;
  int32_t W, H, SW, SH;
  KQCalcTransitionSize(Args.Rect, P, W, H, SW, SH);
  if (W <= 0 || H <= 0) return;
  // Two halves of an odd size differ by one: the far half takes the larger
  // one, so that the halves meet and the last frame holds every pixel.
  const int32_t QW = SW / 2, QH = SH / 2, HW = W / 2, HH = H / 2;
  // With W = 101 and SW = 33 the near parts are 50 and 16, the far parts 51 and 17.
  const int32_t QW2 = SW - QW, QH2 = SH - QH, HW2 = W - HW, HH2 = H - HH;

  switch (Args.Transition) {
    // ---- expands
    case kqttExpandFromLeft:
      Expand(c, Old, New, W, H, {0, 0, SW, H}, {SW, 0, W, H}, P);
      break;
    case kqttExpandFromRight:
      Expand(c, Old, New, W, H, {W - SW, 0, W, H}, {0, 0, W - SW, H}, P);
      break;
    case kqttExpandFromTop:
      Expand(c, Old, New, W, H, {0, 0, W, SH}, {0, SH, W, H}, P);
      break;
    case kqttExpandFromBottom:
      Expand(c, Old, New, W, H, {0, H - SH, W, H}, {0, 0, W, H - SH}, P);
      break;
    case kqttExpandFromTopLeft:
      // The corner expands squeeze the whole new image into SW x SH and have no shaded look.
      KQEffectStretch(c, 0, 0, SW, SH, New, 0, 0, W, H);
      break;
    case kqttExpandFromTopRight:
      KQEffectStretch(c, W - SW, 0, SW, SH, New, 0, 0, W, H);
      break;
    case kqttExpandFromBottomLeft:
      KQEffectStretch(c, 0, H - SH, SW, SH, New, 0, 0, W, H);
      break;
    case kqttExpandFromBottomRight:
      KQEffectStretch(c, W - SW, H - SH, SW, SH, New, 0, 0, W, H);
      break;
    case kqttExpandInFromLeft:
      // The last SW columns are stretched over a target that begins off the canvas. With W = 100
      // and SW = 25, columns 75..99 go to a block 175 wide starting at -75, so its right edge
      // stays at 100 while the magnification falls to one.
      KQEffectStretch(c, SW - W, 0, 2 * W - SW, H, New, W - SW, 0, SW, H);
      break;
    case kqttExpandInFromRight:
      KQEffectStretch(c, 0, 0, 2 * W - SW, H, New, 0, 0, SW, H);
      break;
    case kqttExpandInFromTop:
      KQEffectStretch(c, 0, SH - H, W, 2 * H - SH, New, 0, H - SH, W, SH);
      break;
    case kqttExpandInFromBottom:
      KQEffectStretch(c, 0, 0, W, 2 * H - SH, New, 0, 0, W, SH);
      break;
    case kqttExpandInToVerticalCenter:
      // The target overhangs by W - SW on both sides: W = 100 and SW = 20 spread the middle
      // columns 40..59 over -80..180.
      KQEffectStretch(c, SW - W, 0, 3 * W - 2 * SW, H, New, (W - SW) / 2, 0, SW, H);
      break;
    case kqttExpandInToHorizon:
      KQEffectStretch(c, 0, SH - H, W, 3 * H - 2 * SH, New, 0, (H - SH) / 2, W, SH);
      break;
    case kqttExpandInFromSides:
      KQEffectStretch(c, 0, 0, QW, H, New, 0, 0, HW, H);
      KQEffectStretch(c, W - QW2, 0, QW2, H, New, HW, 0, HW2, H);
      break;
    case kqttExpandInFromTopAndBottom:
      KQEffectStretch(c, 0, 0, W, QH, New, 0, 0, W, HH);
      KQEffectStretch(c, 0, H - QH2, W, QH2, New, 0, HH, W, HH2);
      break;
    case kqttExpandOutFromHorizon:
      KQEffectStretch(c, 0, (H - SH) / 2, W, SH, New, 0, 0, W, H);
      break;
    case kqttExpandOutFromVerticalCenter:
      KQEffectStretch(c, (W - SW) / 2, 0, SW, H, New, 0, 0, W, H);
      break;

    // ---- rectangle wipes
    case kqttWipeFromTopLeft:
      // In the wipes the source position equals the target position, so the new image stands still
      // and only the uncovered part grows.
      KQEffectBlit(c, 0, 0, SW, SH, New, 0, 0);
      break;
    case kqttWipeFromTopRight:
      KQEffectBlit(c, W - SW, 0, SW, SH, New, W - SW, 0);
      break;
    case kqttWipeFromBottomLeft:
      KQEffectBlit(c, 0, H - SH, SW, SH, New, 0, H - SH);
      break;
    case kqttWipeFromBottomRight:
      KQEffectBlit(c, W - SW, H - SH, SW, SH, New, W - SW, H - SH);
      break;
    case kqttWipeInFromTopAndBottom:
      KQEffectBlit(c, 0, 0, W, QH, New, 0, 0);
      KQEffectBlit(c, 0, H - QH2, W, QH2, New, 0, H - QH2);
      break;
    case kqttWipeFromHorizon:
      KQEffectBlit(c, 0, (H - SH) / 2, W, SH, New, 0, (H - SH) / 2);
      break;
    case kqttWipeInFromSides:
      KQEffectBlit(c, 0, 0, QW, H, New, 0, 0);
      KQEffectBlit(c, W - QW2, 0, QW2, H, New, W - QW2, 0);
      break;
    case kqttWipeOutFromVerticalCenter:
      KQEffectBlit(c, (W - SW) / 2, 0, SW, H, New, (W - SW) / 2, 0);
      break;

    // ---- build-ups: the finished part in place, the strip before it
    // stretched over the rest
    case kqttBuildUpFromLeft: {
      KQEffectBlit(c, W - SW, 0, SW, H, New, W - SW, 0);
      // The strip is a tenth of the width, cut off at the picture's edge. With W = 200 and SW =
      // 50, columns 130..149 are stretched over 0..149; with SW = 190 the start would be -10 and
      // is held at 0, leaving a strip of 10.
      const int32_t sx = std::max(W - SW - W / 10, 0);
      KQEffectStretch(c, 0, 0, W - SW, H, New, sx, 0, W - SW - sx, H);
      break;
    }
    case kqttBuildUpFromRight:
      KQEffectBlit(c, 0, 0, SW, H, New, 0, 0);
      // Here the strip lies after the finished part, so its width is limited instead of its start.
      // At SW = W it is empty and the stretch copies nothing.
      KQEffectStretch(c, SW, 0, W - SW, H, New, SW, 0, std::min(W - SW, W / 10), H);
      break;
    case kqttBuildUpFromTop: {
      KQEffectBlit(c, 0, H - SH, W, SH, New, 0, H - SH);
      const int32_t sy = std::max(H - SH - H / 10, 0);
      KQEffectStretch(c, 0, 0, W, H - SH, New, 0, sy, W, H - SH - sy);
      break;
    }
    case kqttBuildUpFromBottom:
      KQEffectBlit(c, 0, 0, W, SH, New, 0, 0);
      KQEffectStretch(c, 0, SH, W, H - SH, New, 0, SH, W, std::min(H - SH, H / 10));
      break;

    // ---- unrolls: the roll shows the next strip mirrored, then the
    // unrolled part lies in place
    case kqttUnrollFromLeft:
    case kqttUnrollFromRight:
    case kqttUnrollFromTop:
    case kqttUnrollFromBottom: {
      // The unrolls use New directly rather than through the KQEffect copies, which check for a
      // missing bitmap themselves.
      if (!New) break;
      TRect dst{}, src{}, done{};
      bool mirrorH = true;
      switch (Args.Transition) {
        case kqttUnrollFromLeft: {
          const int32_t r = RollWidth(SW, W);
          // With W = 200 and SW = 100 the roll covers 100..120 and mirrors 120..140, while 0..100
          // lies unrolled.
          dst = {SW, 0, SW + r, H};
          src = {SW + r, 0, SW + 2 * r, H};
          done = {0, 0, SW, H};
          break;
        }
        case kqttUnrollFromRight: {
          dst = {ReverseRollStart(SW, W), 0, W - SW, H};
          // The strip is as wide as the roll and ends where it begins, so dst must be set first: a
          // roll at 80..100 mirrors 60..80.
          src = {2 * dst.Left - dst.Right, 0, dst.Left, H};
          done = {W - SW, 0, W, H};
          break;
        }
        case kqttUnrollFromTop: {
          const int32_t r = RollWidth(SH, H);
          dst = {0, SH, W, SH + r};
          src = {0, SH + r, W, SH + 2 * r};
          done = {0, 0, W, SH};
          mirrorH = false;
          break;
        }
        // Only kqttUnrollFromBottom arrives here, as the outer labels admit just the four unrolls.
        default: {
          dst = {0, ReverseRollStart(SH, H), W, H - SH};
          src = {0, 2 * dst.Top - dst.Bottom, W, dst.Top};
          done = {0, H - SH, W, H};
          mirrorH = false;
          break;
        }
      }
      // An empty roll draws nothing.
      if (dst.Right > dst.Left && dst.Bottom > dst.Top)
        KQStretchToRect(c, dst, New, src, mirrorH, !mirrorH);
      TCanvas source(New);
      if (done.Right > done.Left && done.Bottom > done.Top) c.CopyRect(done, source, done);
      break;
    }

    // ---- slides
    case kqttSlideInFromLeft:
      // The whole picture is drawn partly off the canvas: W = 100 and SW = 30 place it at -70,
      // showing its last 30 columns.
      KQEffectBlit(c, SW - W, 0, W, H, New, 0, 0);
      break;
    case kqttSlideInFromRight:
      KQEffectBlit(c, W - SW, 0, W, H, New, 0, 0);
      break;
    case kqttSlideInFromTop:
      KQEffectBlit(c, 0, SH - H, W, H, New, 0, 0);
      break;
    case kqttSlideInFromBottom:
      KQEffectBlit(c, 0, H - SH, W, H, New, 0, 0);
      break;

    // ---- shrinks
    case kqttShrinkToTopLeft:
      // A corner block of SW x SH is magnified past the far edges and settles to its true size:
      // with W = 100, SW = 20 is drawn 180 wide, and SW = 100 is drawn 100 wide.
      KQEffectStretch(c, 0, 0, 2 * W - SW, 2 * H - SH, New, 0, 0, SW, SH);
      break;
    case kqttShrinkToTopRight:
      KQEffectStretch(c, SW - W, 0, 2 * W - SW, 2 * H - SH, New, W - SW, 0, SW, SH);
      break;
    case kqttShrinkToBottomLeft:
      KQEffectStretch(c, 0, SH - H, 2 * W - SW, 2 * H - SH, New, 0, H - SH, SW, SH);
      break;
    case kqttShrinkToBottomRight:
      KQEffectStretch(c, SW - W, SH - H, 2 * W - SW, 2 * H - SH, New, W - SW, H - SH, SW, SH);
      break;
    case kqttShrinkToCenter:
      KQEffectStretch(c, SW - W, SH - H, 3 * W - 2 * SW, 3 * H - 2 * SH, New, (W - SW) / 2,
                      (H - SH) / 2, SW, SH);
      break;

    // ---- quarters
    case kqttQuartersWipeInToCenter:
      KQEffectBlit(c, 0, 0, QW, QH, New, 0, 0);
      KQEffectBlit(c, 0, H - QH2, QW, QH2, New, 0, H - QH2);
      KQEffectBlit(c, W - QW2, H - QH2, QW2, QH2, New, W - QW2, H - QH2);
      KQEffectBlit(c, W - QW2, 0, QW2, QH, New, W - QW2, 0);
      break;
    case kqttQuartersExpandToCenter:
      KQEffectStretch(c, 0, 0, QW, QH, New, 0, 0, HW, HH);
      KQEffectStretch(c, 0, H - QH2, QW, QH2, New, 0, HH, HW, HH2);
      KQEffectStretch(c, W - QW2, H - QH2, QW2, QH2, New, HW, HH, HW2, HH2);
      KQEffectStretch(c, W - QW2, 0, QW2, QH, New, HW, 0, HW2, HH);
      break;
    case kqttQuartersSlideInToCenter:
      // Each quarter keeps its size and enters along one axis: top left from the left, top right
      // from above, bottom right from the right, bottom left from below.
      KQEffectBlit(c, QW - HW, 0, HW, HH, New, 0, 0);
      KQEffectBlit(c, HW, QH - HH, HW2, HH, New, HW, 0);
      KQEffectBlit(c, W - QW2, HH, HW2, HH2, New, HW, HH);
      KQEffectBlit(c, 0, H - QH2, HW, HH2, New, 0, HH);
      break;

    // ---- pushes and squeezes: the previous frame (the canvas) moves or
    // shrinks by the whole current extent, the new image enters behind it
    case kqttPushLeftAndSlideOut:
      // The canvas must move before the new strip is drawn, or the strip would be shifted along
      // with it. The shifts add up over the frames: after SW = 10 and then SW = 20 the old image
      // has moved by 30.
      KQEffectBlitSelf(c, 0, 0, W - SW, H, SW, 0);
      KQEffectBlit(c, W - SW, 0, SW, H, New, 0, 0);
      break;
    case kqttPushRightAndSlideOut:
      KQEffectBlitSelf(c, SW, 0, W - SW, H, 0, 0);
      // Reading from W - SW brings the right edge of the new image in first, so it lands in place
      // when SW reaches W.
      KQEffectBlit(c, 0, 0, SW, H, New, W - SW, 0);
      break;
    case kqttPushUpAndSlideOut:
      KQEffectBlitSelf(c, 0, 0, W, H - SH, 0, SH);
      KQEffectBlit(c, 0, H - SH, W, SH, New, 0, 0);
      break;
    case kqttPushDownAndSlideOut:
      KQEffectBlitSelf(c, 0, SH, W, H - SH, 0, 0);
      KQEffectBlit(c, 0, 0, W, SH, New, 0, H - SH);
      break;
    case kqttPushAndSqueezeLeft:
      // Each frame squeezes the previous result again, new strip included, before the wider strip
      // is drawn beside it. At SW = W the target is empty and only the new image is copied.
      KQEffectStretchSelf(c, 0, 0, W - SW, H, 0, 0, W, H);
      KQEffectBlit(c, W - SW, 0, SW, H, New, 0, 0);
      break;
    case kqttPushAndSqueezeRight:
      KQEffectStretchSelf(c, SW, 0, W - SW, H, 0, 0, W, H);
      KQEffectBlit(c, 0, 0, SW, H, New, W - SW, 0);
      break;
    case kqttPushAndSqueezeUp:
      KQEffectStretchSelf(c, 0, 0, W, H - SH, 0, 0, W, H);
      KQEffectBlit(c, 0, H - SH, W, SH, New, 0, 0);
      break;
    case kqttPushAndSqueezeDown:
      KQEffectStretchSelf(c, 0, SH, W, H - SH, 0, 0, W, H);
      KQEffectBlit(c, 0, 0, W, SH, New, 0, H - SH);
      break;
    default:
      break;
  }
}
