// Pan and zoom: a camera move over one still image, and the named camera
// paths that give its start and end rectangles.

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "convert/transitions/effects_own.h"
#include "convert/transitions/transition_engine.h"
#include "core/bitmap.h"
#include "core/geometry.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/raster.h"

// Turns one still image into a camera move. KQCalcPanZoomRects converts a path number into a start
// and an end source rectangle; KQPanZoomEffect takes such a pair from the engine and draws the
// frame that belongs to the current step. The painter keeps the edges it has drawn in the engine's
// PanZoomEdges, so a frame depends on the ones before it, and step 0 or a first step starts that
// record afresh. The names are in the order of TKQPanZoomType, so a new path needs the same
// position in both.
const std::array<const char*, kKQPanZoomTypeCount> KQPanZoomNames = {
    "Pan from Top Left to Bottom Right",
    "Pan from Top Right to Bottom Left",
    "Pan from Bottom Left to Top Right",
    "Pan from Bottom Right to Top Left",
    "Pan from Top Left to Center",
    "Pan from Top Right to Center",
    "Pan from Bottom Left to Center",
    "Pan from Bottom Right to Center",
    "Pan from Center to Top Left",
    "Pan from Center to Top Right",
    "Pan from Center to Bottom Left",
    "Pan from Center to Bottom Right",
    "Pan from Left to Right/Top to Bottom",
    "Pan from Left to Center/Top to Center",
    "Pan from Right to Center/Bottom to Center",
    "Pan from Right to Left/Bottom to Top",
    "Pan from Center to Left/Center to Top",
    "Pan from Center to Right/Center to Bottom",
    "Zoom in to Top Left",
    "Zoom in to Top Right",
    "Zoom in to Center",
    "Zoom in to Bottom Left",
    "Zoom in to Bottom Right",
    "Zoom out from Top Left",
    "Zoom out from Top Right",
    "Zoom out from Center",
    "Zoom out from Bottom Left",
    "Zoom out from Bottom Right",
    "Full Zoom in to Top Left",
    "Full Zoom in to Top",
    "Full Zoom in to Top Right",
    "Full Zoom in to Left",
    "Full Zoom in to Center",
    "Full Zoom in to Right",
    "Full Zoom in to Bottom Left",
    "Full Zoom in to Bottom",
    "Full Zoom in to Bottom Right",
    "Full Zoom out from Top Left",
    "Full Zoom out from Top",
    "Full Zoom out from Top Right",
    "Full Zoom out from Left",
    "Full Zoom out from Center",
    "Full Zoom out from Right",
    "Full Zoom out from Bottom Left",
    "Full Zoom out from Bottom",
    "Full Zoom out from Bottom Right",
};

// ---------------------------------------------------------------- the painter

void KQPanZoomEffect(TKQTransitionEffects& Engine) {
  TKQBitmap* img = Engine.FullImage();
  TBitmap* view = Engine.CurrentView();
  // Without a picture there is nothing to show.
  if (!img || !view || img->Width() <= 0 || img->Height() <= 0) return;
  const int32_t W = Engine.Width(), H = Engine.Height(), s = std::clamp(Engine.Step(), 0, 1024);
  const int32_t IW = img->Width(), IH = img->Height();
  TBitmap dest;
  dest.SetPixelFormat(pf24bit);
  dest.SetSize(W, H);
  TRect dr{0, 0, W, H};
  const TRect S = Engine.StartRect(), E = Engine.EndRect();
  // Gives a at step 0, exactly b at step 1024, and in between a value cut towards zero: from 2 to
  // 103 at step 256 it is 27.25, so 27.
  const auto lerp = [s](int32_t a, int32_t b) {
    return static_cast<int64_t>(std::trunc(a - s * static_cast<double>(a - b) / 1024));
  };
  int64_t x = lerp(S.Left, E.Left), y = lerp(S.Top, E.Top);
  int64_t w = lerp(S.Right, E.Right) - x, h = lerp(S.Bottom, E.Bottom) - y;
  bool clipped = false;
  // Slides the window back inside the image instead of cropping it: offset 80 with size 50 in 100
  // pixels becomes offset 50, size still 50. The size is limited before the last test, since full
  // - size would otherwise go negative.
  const auto clamp = [&clipped](int64_t& o, int64_t& size, int64_t full) {
    if (o < 0) o = 0, clipped = true;
    if (size > full) size = full, clipped = true;
    if (o + size > full) o = full - size, clipped = true;
  };
  clamp(x, w, IW);
  clamp(y, h, IH);
  if (w <= 0 || h <= 0) return;
  // A clipped window may no longer have the frame's proportions, so the picture gets its own
  // target rectangle and the background is painted first for what it leaves uncovered. Unclipped,
  // dr stays the whole frame.
  if (clipped) {
    KQFitImageRect(static_cast<int32_t>(w), static_cast<int32_t>(h), W, H, 0, 0, true, true, true,
                   true, 0, false, dr);
    TCanvas c(&dest);
    // The owner may paint the background itself; the solid fill is the fallback when there is no
    // owner or it returns false.
    if (!(Engine.Owner() && Engine.Owner()->TransitionDrawBackground(c, W, H))) {
      c.Brush()->Color = Engine.Background();
      c.Brush()->Style = bsSolid;
      c.FillRect(TRect{0, 0, W, H});
    }
  }
  TKQPanZoomEdges& ed = Engine.PanZoomEdges();
  // Starts the edge record afresh from this frame's window. A zero in MinLeft or MaxRight counts
  // as not yet set, and a clipped window has been shifted, so earlier edges would hold it in the
  // wrong place.
  if (s == 0 || Engine.FirstStep() || ed.MinLeft == 0 || ed.MaxRight == 0 || clipped) {
    ed.MinLeft = ed.MaxLeft = x;
    ed.MinTop = ed.MaxTop = y;
    ed.MinRight = ed.MaxRight = x + w;
    ed.MinBottom = ed.MaxBottom = y + h;
  }
  // Each edge moves only its way, so that rounding never steps it back.
  const int64_t left = E.Left < S.Left ? std::min(ed.MinLeft, x) : std::max(ed.MaxLeft, x);
  const int64_t top = E.Top < S.Top ? std::min(ed.MinTop, y) : std::max(ed.MaxTop, y);
  // Measured from the held left edge, not from x, so the width survives when left was held back.
  // With a right edge that moves right, a recorded 500 and a new 499 keep 500.
  const int64_t right =
      E.Right < S.Right ? std::min(ed.MinRight, left + w) : std::max(ed.MaxRight, left + w);
  const int64_t bottom =
      E.Bottom < S.Bottom ? std::min(ed.MinBottom, top + h) : std::max(ed.MaxBottom, top + h);
  // The edges are held one by one and could meet or cross; an empty source rectangle is not drawn.
  if (right > left && bottom > top)
    img->RenderToTBitmapEx(&dest, dr.Left, dr.Top, dr.Right - dr.Left, dr.Bottom - dr.Top,
                           static_cast<int32_t>(left), static_cast<int32_t>(top),
                           static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top),
                           true, 255, GlobalSettings().PanZoomQualityFilter(), kqlNormal, 1.0);
  TCanvas vc(view);
  TCanvas dc(&dest);
  const int32_t smoothing = Engine.Smoothing();
  // Smoothing from 1 to 254 mixes the new frame into what the view already holds, so a value of 51
  // adds a fifth of the new picture. The first frame is copied whole, because the view holds no
  // earlier frame of this move to mix with.
  if (Engine.FirstStep() || s == 0 || smoothing < 1 || smoothing > 254) {
    BitBlt(vc, 0, 0, W, H, &dc, 0, 0, SRCCOPY);
  } else {
    TBlendFunction blend;
    blend.SourceConstantAlpha = static_cast<uint8_t>(smoothing);
    AlphaBlend(vc, 0, 0, W, H, &dc, 0, 0, W, H, blend);
  }
  // Widens the record by the edges actually used; the next step compares against these.
  ed.MinLeft = std::min(ed.MinLeft, left);
  ed.MaxLeft = std::max(ed.MaxLeft, left);
  ed.MinTop = std::min(ed.MinTop, top);
  ed.MaxTop = std::max(ed.MaxTop, top);
  ed.MinRight = std::min(ed.MinRight, right);
  ed.MaxRight = std::max(ed.MaxRight, right);
  ed.MinBottom = std::min(ed.MinBottom, bottom);
  ed.MaxBottom = std::max(ed.MaxBottom, bottom);
}

// ---------------------------------------------------------------- camera paths

void KQCalcPanZoomRects(int32_t ViewWidth, int32_t ViewHeight, int32_t ImageWidth,
                        int32_t ImageHeight, TKQPanZoomType Path, int32_t Zoom, TRect& StartRect,
                        TRect& EndRect) {
  // Cleared before the checks, so each early return leaves both rectangles empty.
  StartRect = EndRect = TRect{0, 0, 0, 0};
  if (ImageWidth <= 6 || ImageHeight <= 6 || ViewWidth <= 0 || ViewHeight <= 0 || Path < 0 ||
      Path >= kKQPanZoomTypeCount)
    return;
  // The usable area leaves out a thin border and is 6 pixels smaller than the image each way,
  // which is why sides of 6 or less are refused. A 1006 x 706 image gives 1000 x 700.
  const TRect e{2, 2, ImageWidth - 4, ImageHeight - 4};
  const int32_t EW = e.Right - e.Left, EH = e.Bottom - e.Top;
  const bool sameAspect = std::abs(double(ViewWidth) / ViewHeight - double(EW) / EH) <= 0.01;
  const bool portrait = ImageWidth < ImageHeight;
  if (Zoom < 2) Zoom = 20;
  // FW x FH is the largest rectangle of the view's proportions inside the usable area. For 1000 x
  // 700 and a 1600 x 800 view, 0.875 > 0.625 makes it tall: full width 1000, height 1000 * 800 /
  // 1600 = 500.
  const bool tall = double(EH) / ViewHeight > double(EW) / ViewWidth;
  int32_t FW, FH;
  // The products in 64 bits: large images in small views would overflow 32.
  if (tall) {
    FW = EW;
    FH = static_cast<int32_t>(Round(static_cast<double>(int64_t{EW} * ViewHeight) / ViewWidth));
  } else {
    FH = EH;
    FW = static_cast<int32_t>(Round(static_cast<double>(int64_t{EH} * ViewWidth) / ViewHeight));
  }
  // Places a w x h rectangle at one of nine anchors, numbered row by row from 0 at the top left
  // over 4 in the centre to 8 at the bottom right. In the 1000 x 700 area, 800 x 400 at 8 gives
  // {202, 302, 1002, 702}.
  const auto at = [&](int32_t w, int32_t h, int pos) {
    const int32_t col = pos % 3, row = pos / 3;
    const int32_t l = col == 0 ? e.Left : col == 2 ? e.Left + EW - w : e.Left + (EW - w) / 2;
    const int32_t t = row == 0 ? e.Top : row == 2 ? e.Top + EH - h : e.Top + (EH - h) / 2;
    return TRect{l, t, l + w, t + h};
  };
  // At Zoom 20 the sizes shrink to 80 %. zw x zh keeps the view's proportions, aw x ah those of
  // the usable area.
  const int32_t zw = MulDiv(FW, 100 - Zoom, 100), zh = MulDiv(FH, 100 - Zoom, 100);
  const int32_t aw = MulDiv(EW, 100 - Zoom, 100), ah = MulDiv(EH, 100 - Zoom, 100);
  const auto Z = [&](int pos) { return at(zw, zh, pos); };
  const auto F = [&](int pos) { return at(FW, FH, pos); };
  const auto ZA = [&](int pos) { return at(aw, ah, pos); };
  TRect p1, p2, centre;
  // Side pans normally slide the full-size rectangle along the axis where the area has room to
  // spare. With equal proportions it would fill the area and could not move, so the zoomed one is
  // used and the image's orientation picks the axis.
  if (sameAspect) {
    p1 = Z(portrait ? 1 : 3);
    p2 = Z(portrait ? 7 : 5);
    centre = Z(4);
  } else {
    p1 = F(tall ? 1 : 3);
    p2 = F(tall ? 7 : 5);
    centre = F(4);
  }
  TRect r1, r2;
  const int p = Path;
  // Paths that are each other's reverse share a case, which holds the forward pair only; the swap
  // after the switch turns the other one round.
  switch (p) {
    case 0:
    case 3:
      r1 = Z(0);
      r2 = Z(8);
      break;
    case 1:
    case 2:
      r1 = Z(2);
      r2 = Z(6);
      break;
    case 4:
    case 8:
      r1 = Z(0);
      r2 = Z(4);
      break;
    case 5:
    case 9:
      r1 = Z(2);
      r2 = Z(4);
      break;
    case 6:
    case 10:
      r1 = Z(6);
      r2 = Z(4);
      break;
    case 7:
    case 11:
      r1 = Z(8);
      r2 = Z(4);
      break;
    case 12:
    case 15:
      r1 = p1;
      r2 = p2;
      break;
    case 13:
    case 16:
      r1 = p1;
      r2 = centre;
      break;
    case 14:
    case 17:
      r1 = p2;
      r2 = centre;
      break;
    default:
      if (p >= 18 && p <= 27) {
        // The zooms come in two runs of five, in then out, with the same anchor order: path 25
        // gives index 7 % 5 = 2, the centre. Reordering the enum would break this and the runs of
        // nine below.
        static constexpr int kPos[5] = {0, 2, 4, 6, 8};
        const int pos = kPos[(p - 18) % 5];
        r1 = F(pos);
        r2 = Z(pos);
      } else {
        r1 = e;
        r2 = ZA((p - 28) % 9);
      }
      break;
  }
  // Must list exactly the second partner of each pair above. Path 8, centre to top left, shares
  // its case with 4 and is swapped here.
  const bool reversed = p == 2 || p == 3 || (p >= 8 && p <= 11) || (p >= 15 && p <= 17) ||
                        (p >= 23 && p <= 27) || p >= 37;
  StartRect = reversed ? r2 : r1;
  EndRect = reversed ? r1 : r2;
}
