// TPictrelView: the animated polygons (the selection's marching outline,
// its grips, grid and centre cross), the outline timer that also counts the
// delayed zoom filter down, and the background painter.

#include <algorithm>
#include <cmath>

#include "core/color_helpers.h"
#include "core/drawing_routines.h"
#include "core/hit_test.h"
#include "core/mask.h"
#include "core/settings.h"
#include "platform/input.h"
#include "platform/raster.h"
#include "platform/region.h"
#include "platform/timer.h"
#include "view/pictrel_view.h"

namespace {

// Keeps a list of polygons in bitmap coordinates, draws them over the picture as moving dashed
// lines, and paints the view's background styles. Points enter through AnimPolygonAppend, with
// break points between parts; PaintAnimPolygons converts them to screen coordinates and WalkLine
// plots the edges. A timer tick shifts the phase of animated polygons, so the next walk starts
// elsewhere in the dash pattern. The same timer serves the countdowns fStable and fStable2, and
// ManageOutlineTimer decides whether it must run. GetGripAt uses the same coordinate conversions
// as the drawing, so a hit matches what is on screen.
TColor Inverted(TColor c) {
  const TColor v = ColorToRGB(c);
  return (255 - (v & 0xFF)) | ((255 - ((v >> 8) & 0xFF)) << 8) | ((255 - ((v >> 16) & 0xFF)) << 16);
}

TRGB AsRGB(TColor c) {
  return KQColorToTRGB(ColorToRGB(c));
}

bool IsBreak(const TPoint& p) {
  return p.X == kKQPolyBreak;
}

}  // namespace

// ---------------------------------------------------------------- animated polygons

TKQAnimPoly* TPictrelView::AnimPolygonNew(TColor VColor1, TColor VColor2, bool VAnimated,
                                          bool VSizeable) {
  // The view owns the polygon through fAnimPoly and the caller gets a plain pointer. The list
  // holds unique_ptrs, so that pointer stays valid when the list grows, until AnimPolygonDel
  // erases the entry or the view goes away.
  auto p = std::make_unique<TKQAnimPoly>();
  p->Color1 = VColor1;
  p->Color2 = VColor2;
  p->Animated = VAnimated;
  p->Sizeable = VSizeable;
  p->Canvas = Canvas();
  // The test must come before the push_back below, while the list is still empty. HasPixel is
  // copied from fHasPixelBitmap afterwards, and without it WalkLine and DashPixel draw nothing.
  if (fAnimPoly.empty() && (Owner() || Parent())) {
    // The one-pixel bitmap and the outline timer come with the first polygon.
    fHasPixelBitmap = true;
    ManageOutlineTimer(true);
  }
  p->HasPixel = fHasPixelBitmap;
  fAnimPoly.push_back(std::move(p));
  return fAnimPoly.back().get();
}

// The pointer is looked up by address and not dereferenced, so null or a pointer that is not in
// the list is ignored. After the erase the caller's pointer is dead. When the last polygon goes,
// the timer is switched off here directly.
void TPictrelView::AnimPolygonDel(TKQAnimPoly* ap) {
  if (!ap) return;
  const auto it =
      std::find_if(fAnimPoly.begin(), fAnimPoly.end(),
                   [ap](const std::unique_ptr<TKQAnimPoly>& p) { return p.get() == ap; });
  if (it == fAnimPoly.end()) return;
  if (ap == fHPolySel) return;  // the selection polygon lives as long as the viewer
  fAnimPoly.erase(it);
  if (fAnimPoly.empty() && fAnimPolyTimer) fAnimPolyTimer->SetEnabled(false);
  if (fLockPaint == 0 && HandleAllocated()) Repaint();
}

// Adds a point without repainting, so a caller can add a batch and paint once. The bounding box is
// first set when there are two points and then only grows: (10,40) followed by (30,20) gives
// X1=10, Y1=20, X2=30, Y2=40.
void TPictrelView::AnimPolygonAppend(TKQAnimPoly* ap, int32_t x, int32_t y) {
  if (!ap) return;
  ap->Points.push_back(TPoint{x, y});
  const int32_t n = ap->Count();
  if (n == 2) {
    const TPoint& a = ap->Points[0];
    ap->X1 = std::min(a.X, x);
    ap->Y1 = std::min(a.Y, y);
    ap->X2 = std::max(a.X, x);
    ap->Y2 = std::max(a.Y, y);
  } else if (n > 2) {
    ap->X1 = std::min(ap->X1, x);
    ap->Y1 = std::min(ap->Y1, y);
    ap->X2 = std::max(ap->X2, x);
    ap->Y2 = std::max(ap->Y2, y);
  }
  fSel = true;
}

void TPictrelView::AnimPolygonAddPt(TKQAnimPoly* ap, int32_t x, int32_t y) {
  AnimPolygonAppend(ap, x, y);
  if (fLockPaint == 0 && HandleAllocated()) Repaint();
}

// A break is stored as an ordinary entry of Points, so Count() includes it and loops over the
// points must test IsBreak. A second break directly after another is refused, which keeps parts
// from being empty in the middle.
void TPictrelView::AnimPolygonAddBreak(TKQAnimPoly* ap) {
  if (!ap || (!ap->Points.empty() && IsBreak(ap->Points.back()))) return;
  ap->Points.push_back(TPoint{kKQPolyBreak, kKQPolyBreak});
}

// Breaks left at the end are removed along with the point, so the list ends in a real point or is
// empty. Taking the last point of A, break, B leaves just A.
void TPictrelView::AnimPolygonDelLastPoint(TKQAnimPoly* ap) {
  if (!ap || ap->Points.empty()) return;
  ap->Points.pop_back();
  while (!ap->Points.empty() && IsBreak(ap->Points.back())) ap->Points.pop_back();
}

// Cuts the list at the last break and drops the break too: A, B, break, C, D becomes A, B. Without
// a break nothing changes, so a single part is not removed here. If the break was the first entry,
// the list ends up empty and AnimPolygonClear also resets the box.
void TPictrelView::AnimPolygonDelLastPart(TKQAnimPoly* ap) {
  if (!ap) return;
  int32_t last = -1;
  for (int32_t i = ap->Count() - 1; i >= 0; --i)
    if (IsBreak(ap->Points[static_cast<size_t>(i)])) {
      last = i;
      break;
    }
  if (last < 0) return;
  ap->Points.resize(static_cast<size_t>(last));
  if (ap->Points.empty())
    AnimPolygonClear(ap);
  else if (fLockPaint == 0 && HandleAllocated())
    Repaint();
}

// Empties the polygon but keeps it in fAnimPoly, so pointers to it stay valid. The box returns to
// zero because AnimPolygonAppend leaves it alone until the second new point.
void TPictrelView::AnimPolygonClear(TKQAnimPoly* ap) {
  if (!ap) return;
  ap->Points.clear();
  ap->Points.shrink_to_fit();
  ap->X1 = ap->Y1 = ap->X2 = ap->Y2 = 0;
  if (fLockPaint == 0 && HandleAllocated()) Repaint();
}

// Redraw is true and the sender is not the timer, so this pass neither moves the phase nor steps
// the countdowns.
void TPictrelView::AnimPolygonEnabled(TKQAnimPoly* ap, bool Value) {
  if (!ap) return;
  ap->Enabled = Value;
  PaintAnimPolygons(this, true);
}

void TPictrelView::AnimPolygonTranslate(TKQAnimPoly* ap, int32_t dx, int32_t dy, bool cut) {
  if (!ap || (dx == 0 && dy == 0) || !fKQBitmap) return;
  if (fLockPaint == 0 && HandleAllocated()) Repaint();
  const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
  // Shortens the move so that the box stops at the bitmap's edge. With W=100, X1=70, X2=90 and
  // dx=30, the right edge would reach 120, so dx becomes 10 and the box ends at 80..100.
  const auto limit = [&]() {
    if (ap->X1 + dx < 0) dx = -ap->X1;
    if (ap->X2 + dx > W) dx = W - ap->X2;
    if (ap->Y1 + dy < 0) dy = -ap->Y1;
    if (ap->Y2 + dy > H) dy = H - ap->Y2;
  };
  // Without cut the shape keeps its size, because the move is shortened first. With cut it may
  // hang over the edge and is flattened against it by the clamps below: W=100, box 70..90 and
  // dx=20 give 90..100. A cut move that would push the box wholly outside is shortened like an
  // uncut one.
  if (!cut) {
    limit();
    if (ap->X1 + dx >= W || ap->Y1 + dy >= H || ap->X2 + dx <= 0 || ap->Y2 + dy <= 0) return;
  } else if (ap->X1 + dx >= W || ap->Y1 + dy >= H || ap->X2 + dx <= 0 || ap->Y2 + dy <= 0) {
    limit();
  }
  ap->X1 = std::clamp(ap->X1 + dx, 0, W);
  ap->X2 = std::clamp(ap->X2 + dx, 0, W);
  ap->Y1 = std::clamp(ap->Y1 + dy, 0, H);
  ap->Y2 = std::clamp(ap->Y2 + dy, 0, H);
  for (TPoint& p : ap->Points) {
    // A break must keep its marker value; shifting or clamping it would turn it into a real point
    // and join two parts.
    if (IsBreak(p)) continue;
    p.X = std::clamp(p.X + dx, 0, W);
    p.Y = std::clamp(p.Y + dy, 0, H);
  }
}

bool TPictrelView::KQIsRectPolygon(const TPoint* Points, int32_t Count) {
  // Accepts either direction round the rectangle, such as (0,0), (10,0), (10,5), (0,5) or the same
  // corners starting downwards. A rectangle of zero width or height fails, because every edge must
  // have some length.
  if (!Points || Count != 4) return false;
  const auto vertical = [](const TPoint& a, const TPoint& b) { return a.X == b.X && a.Y != b.Y; };
  const auto horizontal = [](const TPoint& a, const TPoint& b) { return a.Y == b.Y && a.X != b.X; };
  // Edges 3-0, 0-1, 1-2, 2-3 alternate strictly.
  const TPoint& p0 = Points[0];
  const TPoint& p1 = Points[1];
  const TPoint& p2 = Points[2];
  const TPoint& p3 = Points[3];
  return (vertical(p3, p0) && horizontal(p0, p1) && vertical(p1, p2) && horizontal(p2, p3)) ||
         (horizontal(p3, p0) && vertical(p0, p1) && horizontal(p1, p2) && vertical(p2, p3));
}

// ---------------------------------------------------------------- drawing the outline

void TPictrelView::DoDrawPolygon(int32_t polygon, int32_t point, int32_t x, int32_t y, TCanvas* c) {
  if (OnDrawPolygon) OnDrawPolygon(this, polygon, point, c, x, y);
}

// Counter values 0 to 3 take Color1 and 4 to 7 take Color2, giving dashes of four pixels. At 7 the
// counter goes to -1 so that the increment brings it to 0. The test is >= 7 because a walk may
// start at phase 8 or 9; such a start plots one Color2 pixel and then wraps, just as 7 does.
void TPictrelView::DashPixel(TKQAnimPoly* p, int32_t x, int32_t y, TCanvas* c) {
  if (!p->HasPixel) return;
  if (p->DashCounter <= 3) {
    c->SetPixels(x, y, p->Color1);
  } else {
    c->SetPixels(x, y, p->Color2);
    if (p->DashCounter >= 7) p->DashCounter = -1;
  }
  ++p->DashCounter;
}

void TPictrelView::WalkLine(TKQAnimPoly* p, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            TCanvas* c) {
  if (!p->HasPixel) return;
  // The pixels LineDDA visits, but only those inside the canvas's clip box
  // are plotted: a polygon point far outside the view would otherwise cost
  // one call per pixel of a line millions of pixels long on every tick. The
  // dash count still advances over the skipped pixels, so the pattern is the
  // same as walking the whole line.
  const int64_t ax = std::clamp<int64_t>(x1, -kKQRegionLimit, kKQRegionLimit);
  const int64_t ay = std::clamp<int64_t>(y1, -kKQRegionLimit, kKQRegionLimit);
  const int64_t bx = std::clamp<int64_t>(x2, -kKQRegionLimit, kKQRegionLimit);
  const int64_t by = std::clamp<int64_t>(y2, -kKQRegionLimit, kKQRegionLimit);
  const int64_t dx = bx - ax, dy = by - ay;
  // The walk takes n steps, 0 to n - 1, so the end point itself is not plotted. Edges drawn one
  // after another therefore do not plot their shared corner twice. A line of zero length plots
  // nothing and leaves the dash counter alone.
  const int64_t n = std::max(std::abs(dx), std::abs(dy));
  if (n == 0) return;
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  const int64_t minor = xMajor ? std::abs(dy) : std::abs(dx);
  const int64_t sMaj = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const int64_t sMin = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const int64_t aMaj = xMajor ? ax : ay, aMin = xMajor ? ay : ax;
  const TRect clip = c->ClipRect();
  const int64_t loMaj = xMajor ? clip.Left : clip.Top,
                hiMaj = (xMajor ? clip.Right : clip.Bottom) - 1;
  const int64_t loMin = xMajor ? clip.Top : clip.Left,
                hiMin = (xMajor ? clip.Bottom : clip.Right) - 1;
  // Minor offset after i major steps, rounded to the nearest pixel. For a line from (0,0) to
  // (4,2), n is 4 and minor is 2, so steps 0 to 3 give offsets 0, 1, 1 and 2.
  const auto m = [&](int64_t i) { return (2 * i * minor + n) / (2 * n); };
  // Step i along the major axis; the minor offset m(i) never decreases.
  int64_t i0 = sMaj > 0 ? loMaj - aMaj : aMaj - hiMaj;
  int64_t i1 = sMaj > 0 ? hiMaj - aMaj : aMaj - loMaj;
  const int64_t mLo = sMin > 0 ? loMin - aMin : aMin - hiMin;
  const int64_t mHi = sMin > 0 ? hiMin - aMin : aMin - loMin;
  i0 = std::max<int64_t>(i0, 0);
  i1 = std::min<int64_t>(i1, n - 1);
  // First step whose offset reaches mLo, last step whose offset stays within mHi.
  int64_t lo = 0, hi = n;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (m(mid) >= mLo)
      hi = mid;
    else
      lo = mid + 1;
  }
  i0 = std::max(i0, lo);
  lo = -1;
  hi = n - 1;
  while (lo < hi) {
    // The middle is rounded up, because lo moves to mid: rounded down, it would loop forever once
    // hi is lo + 1. Starting lo at -1 leaves room for the answer that no step qualifies.
    const int64_t mid = hi - (hi - lo) / 2;
    if (m(mid) <= mHi)
      lo = mid;
    else
      hi = mid - 1;
  }
  i1 = std::min(i1, lo);
  // Nothing of this edge shows, but the counter still advances by all n steps so that the next
  // edge continues the pattern at the right place.
  if (i1 < i0) {
    SkipDashes(p, n);
    return;
  }
  SkipDashes(p, i0);
  for (int64_t i = i0; i <= i1; ++i) {
    const int64_t maj = aMaj + sMaj * i, mi = aMin + sMin * m(i);
    DashPixel(p, static_cast<int32_t>(xMajor ? maj : mi), static_cast<int32_t>(xMajor ? mi : maj),
              c);
  }
  // The steps before i0, the plotted ones and these add up to n, the same advance as for a line
  // that is fully visible.
  SkipDashes(p, n - 1 - i1);
}

void TPictrelView::SkipDashes(TKQAnimPoly* p, int64_t count) {
  if (count <= 0) return;
  // After one pixel the counter cycles through 0..7.
  p->DashCounter = p->DashCounter >= 7 ? 0 : p->DashCounter + 1;
  // The first step, taken above, brings a start value of 8 or 9 into the cycle as DashPixel does;
  // the rest is plain arithmetic modulo 8. From counter 5 with count 10, the first step gives 6
  // and the remaining nine give (6 + 1) % 8 = 7.
  p->DashCounter = static_cast<int32_t>((p->DashCounter + (count - 1) % 8) % 8);
}

void TPictrelView::DrawSelectionGrid(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (fSelectionGridWidth <= 1 && fSelectionGridHeight <= 1) return;
  TCanvas* c = Canvas();
  if (!c) return;
  // The corners may arrive in either order, and the spans h and w below must not be negative.
  KQOrderRect(x1, y1, x2, y2);
  c->Pen()->Color = GlobalSettings().SelectionGridColor();
  c->Pen()->Mode = pmCopy;
  c->Pen()->Style = psSolid;
  // With more cells than pixels every offset 0 .. span - 1 gets its line;
  // drawing those once each keeps a huge grid size from stalling the outline.
  const auto offsets = [](int32_t cells, int64_t span, const auto& line) {
    if (cells <= 1) return;
    if (cells > span) {
      for (int64_t d = 0; d < std::max<int64_t>(span, 1); ++d) line(d);
      return;
    }
    // Only inner lines are drawn, since the outline already marks the border. Four cells over 100
    // pixels give lines at 25, 50 and 75; three cells give 33 and 66.
    for (int32_t i = 1; i < cells; ++i)
      line(static_cast<int64_t>(std::trunc(i * double(span) / cells)));
  };
  const int64_t h = int64_t{y2} - y1, w = int64_t{x2} - x1;
  offsets(fSelectionGridHeight, h, [&](int64_t d) {
    const auto y = static_cast<int32_t>(y1 + d);
    c->MoveTo(x1, y);
    c->LineTo(x2, y);
  });
  offsets(fSelectionGridWidth, w, [&](int64_t d) {
    const auto x = static_cast<int32_t>(x1 + d);
    c->MoveTo(x, y1);
    c->LineTo(x, y2);
  });
}

void TPictrelView::PaintAnimPolygons(TObject* Sender, bool Redraw) {
  // Comparing the sender with the timer tells a tick from other passes. Ticks arrive with Redraw
  // true and Paint calls with Redraw false; both step the countdowns at the end, while
  // AnimPolygonEnabled matches neither case.
  const bool tick = Sender != nullptr && Sender == fAnimPolyTimer;
  bool animated = false;
  TKQLayer* layer = CurrentLayer();
  const auto cx = [&](int32_t x) { return layer ? layer->ConvXBmp2Scr(x) : XBmp2Scr(x); };
  const auto cy = [&](int32_t y) { return layer ? layer->ConvYBmp2Scr(y) : YBmp2Scr(y); };
  const bool drawing = fRectSelecting || fPolySelecting || fCircSelecting;
  // While the selection is being drawn, resized or moved the phase stands still, although the
  // outline is still drawn.
  const bool busy = drawing || fRectResizing != kqNone || fSelectMoving >= 0;

  if (HasParentForm() && fVisibleSelection) {
    for (size_t idx = 0; idx < fAnimPoly.size(); ++idx) {
      TKQAnimPoly* p = fAnimPoly[idx].get();
      if (!p->Enabled) continue;
      if (p->Animated) animated = true;
      // Phase moves before the checks that may skip drawing, so the animation goes on while the
      // canvas cannot be painted. fAniCounter plays the same role for the mask outline and goes up
      // once for each animated polygon per tick.
      if (p->Animated && tick && !busy) {
        if (++p->Phase >= 10) p->Phase = 0;
        ++fAniCounter;
      }
      TCanvas* c = p->Canvas;
      if (!c) continue;
      const TRect clip = c->ClipRect();
      if ((clip.Left == 0 && clip.Top == 0 && clip.Right == 0 && clip.Bottom == 0) ||
          fLockPaint != 0 || (Redraw && c->LockCount() > 0) || fMouseMoveScrolling)
        continue;
      const bool isRect = KQIsRectPolygon(p->Points.data(), p->Count());

      // Grips of a sizeable rectangle.
      if (p->Sizeable && isRect && !fRectSelecting && fSelectMoving < 0) {
        c->Pen()->Color = fGripColor1;
        c->Pen()->Mode = pmCopy;
        c->Pen()->Style = psSolid;
        c->Pen()->Width = 1;
        c->Brush()->Color = fGripColor2;
        c->Brush()->Style = fGripBrushStyle;
        // fGripSize is half the side of a grip. GetGripAt accepts the same distance around a
        // corner, so a change of this geometry has to be made in both places.
        const auto grip = [&](int32_t vx, int32_t vy) {
          if (fGripShape == kqgsBox)
            c->Rectangle(vx - fGripSize, vy - fGripSize, vx + fGripSize, vy + fGripSize);
          else
            c->Ellipse(vx - fGripSize, vy - fGripSize, vx + fGripSize, vy + fGripSize);
        };
        int32_t left = 10000000, top = 10000000, right = -1000000, bottom = -1000000;
        for (const TPoint& pt : p->Points) {
          if (IsBreak(pt)) continue;
          const int32_t vx = cx(pt.X), vy = cy(pt.Y);
          grip(vx, vy);
          left = std::min(left, vx);
          top = std::min(top, vy);
          right = std::max(right, vx);
          bottom = std::max(bottom, vy);
        }
        // The extra grips sit at the middle of the sides of the box around the converted corners.
        // A rectangle from 10 to 50 across gets its top and bottom ones at 30.
        if (fExtendedGrips) {
          const int32_t mx = (left + right) / 2, my = (top + bottom) / 2;
          grip(mx, top);
          grip(left, my);
          grip(right, my);
          grip(mx, bottom);
        }
        DrawSelectionGrid(left, top, right, bottom);
      }

      // A selection with a mask shows the mask's own outline.
      if (p == fHPolySel && fSelectionMask && !fSelectionMask->IsEmpty() &&
          fRectResizing == kqNone && !drawing && !(fRectMoving && fSelectMoving >= 0)) {
        // With a delayed display the mask outline waits until fStable2 has counted down to zero.
        // The continue leaves out the dashed outline and the centre cross as well.
        if (fDelayDisplaySelection && fStable2 > 0) continue;
        const uint32_t t0 = GetTickCount();
        if (layer) {
          const TKQDrawingInfo& di = layer->DrawingInfo;
          fSelectionMask->DrawOutline(c, di.XDst, di.YDst, di.WidthDst, di.HeightDst, di.XSrc,
                                      di.YSrc, di.WidthSrc, di.HeightSrc, fAniCounter, fSelColor1,
                                      fSelColor2, &fNavigatorActualRect);
        }
        // A negative fDelayTimer sets the share of time, in percent, that drawing the mask outline
        // may take. At -10 an outline that took 50 ms sets the interval to 500 ms; one of 10 ms
        // would give 100 and is raised to 210. The unsigned subtraction stays right when the tick
        // count wraps.
        const uint32_t elapsed = GetTickCount() - t0;
        if (fDelayTimer < 0 && (Owner() || Parent()) && fAnimPolyTimer)
          fAnimPolyTimer->SetInterval(
              std::max(210, static_cast<int>(std::min<int64_t>(
                                int64_t{elapsed} * 100 / -int64_t{fDelayTimer}, 1 << 30))));
        continue;
      }

      // The dashed outline.
      p->DashCounter = p->Phase;
      c->Pen()->Mode = pmCopy;
      const int32_t n = p->Count();
      if (n == 0) continue;
      const int32_t pn = static_cast<int32_t>(idx);
      if (isRect) {
        const int32_t a = cx(p->Points[0].X), b = cy(p->Points[0].Y);
        // The far corner is taken as one past the selected pixels, so 1 is subtracted to put the
        // line on the last selected one. At scale 1 with no offset, a selection from 10 to 20 is
        // outlined from 10 to 19.
        const int32_t e = cx(p->Points[2].X) - 1, f = cy(p->Points[2].Y) - 1;
        fNavigatorActualRect = TRect{a, b, e, f};
        WalkLine(p, a, b, e, b, c);
        DoDrawPolygon(pn, 1, e, b, c);
        WalkLine(p, e, b, e, f, c);
        DoDrawPolygon(pn, 2, e, f, c);
        WalkLine(p, e, f, a, f, c);
        DoDrawPolygon(pn, 3, a, f, c);
        WalkLine(p, a, b, a, f, c);
        if (fRectSelecting || (fRectMoving && fSelectMoving >= 0)) DrawSelectionGrid(a, b, e, f);
        DoDrawPolygon(pn, 0, a, b, c);
      } else {
        bool inPart = false;
        TPoint first{}, prev{};
        for (int32_t k = 0; k < n; ++k) {
          const TPoint& pt = p->Points[static_cast<size_t>(k)];
          if (IsBreak(pt)) {
            // A break closes the current part by a line back to its first point. The flag then
            // makes the next real point start a new part instead of being joined to this one.
            if (inPart) WalkLine(p, prev.X, prev.Y, first.X, first.Y, c);
            inPart = false;
            continue;
          }
          const TPoint cp{cx(pt.X), cy(pt.Y)};
          if (!inPart) {
            inPart = true;
            first = prev = cp;
            continue;
          }
          WalkLine(p, prev.X, prev.Y, cp.X, cp.Y, c);
          DoDrawPolygon(pn, k - 1, cp.X, cp.Y, c);
          prev = cp;
        }
        // The last part has no break after it, so it is closed here. While a polygon is still
        // being drawn it stays open, as its next point is not known yet.
        if (inPart && !fPolySelecting) WalkLine(p, prev.X, prev.Y, first.X, first.Y, c);
      }

      // Centre cross.
      if (p->ShowCenter && n >= 2) {
        // In 64 bits: a box of points far apart must not wrap around.
        const int64_t w = int64_t{p->X2} - p->X1, h = int64_t{p->Y2} - p->Y1;
        if (int64_t{cx(p->X2)} - cx(p->X1) > 0 && int64_t{cy(p->Y2)} - cy(p->Y1) > 0) {
          // The centre is found in bitmap coordinates and then converted, with halves rounded
          // down: X1=10 and X2=21 give 15. The arms are 11 screen pixels long at any zoom.
          const int64_t ccx = cx(static_cast<int32_t>(p->X1 + w / 2));
          const int64_t ccy = cy(static_cast<int32_t>(p->Y1 + h / 2));
          const auto at = [](int64_t v) {
            return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
          };
          WalkLine(p, at(ccx - 11), at(ccy), at(ccx + 11), at(ccy), c);
          WalkLine(p, at(ccx), at(ccy - 11), at(ccx), at(ccy + 11), c);
        }
      }
    }
  }
  // The countdowns and the timer run whether or not anything is shown: the
  // filtered repaint after scrolling or zooming must not wait for a
  // visible selection. Redraw passes (scrolling, drags) do not count.
  ManageOutlineTimer(animated && HasParentForm() && fVisibleSelection);
  if (tick || !Redraw) StabilityStep();
}

// Counts both delays down by one. A value of 3 in fStable leads to Update on the third step; the
// field is already 0 by then, so code run from Update sees the delay as over. The timer is
// reconsidered at the end because the last countdown may just have finished.
void TPictrelView::StabilityStep() {
  if (fStable > 0) {
    --fStable;
    if (fStable == 0) Update();
  }
  if (fStable2 > 0) --fStable2;
  ManageOutlineTimer(fAnimPolyTimer && fAnimPolyTimer->Enabled() && fVisibleSelection &&
                     HasParentForm() &&
                     std::any_of(fAnimPoly.begin(), fAnimPoly.end(),
                                 [](const auto& p) { return p->Enabled && p->Animated; }));
}

void TPictrelView::ManageOutlineTimer(bool animated) {
  // Without an owner or parent no timer is made or switched here. Otherwise it is created on first
  // use, disabled, and its state is changed only where it differs from what is wanted.
  if (!Owner() && !Parent()) return;
  if (!fAnimPolyTimer) {
    fAnimPolyTimer = new TTimer(nullptr);
    fAnimPolyTimer->SetEnabled(false);
    // Only a positive fDelayTimer is an interval. Zero and negative values start from 210, and a
    // negative one is adjusted later by the mask outline in PaintAnimPolygons.
    fAnimPolyTimer->SetInterval(fDelayTimer > 0 ? fDelayTimer : 210);
    fAnimPolyTimer->OnTimer = [this](TObject* Sender) { AnimPolyTimerTick(Sender); };
  }
  const bool wanted = animated || fStable != 0 || fStable2 != 0;
  if (fAnimPolyTimer->Enabled() != wanted) fAnimPolyTimer->SetEnabled(wanted);
}

void TPictrelView::AnimPolyTimerTick(TObject* Sender) {
  PaintAnimPolygons(Sender, true);
}

void TPictrelView::SetDelayTimer(int32_t v) {
  fDelayTimer = v;
  // A value of zero or less leaves the current interval as it is. A timer created here stays
  // disabled until ManageOutlineTimer finds a reason to run it.
  if (v > 0) {
    if (!fAnimPolyTimer) {
      fAnimPolyTimer = new TTimer(nullptr);
      fAnimPolyTimer->SetEnabled(false);
      fAnimPolyTimer->OnTimer = [this](TObject* Sender) { AnimPolyTimerTick(Sender); };
    }
    fAnimPolyTimer->SetInterval(v);
  }
}

// ---------------------------------------------------------------- grips of the selection

TKQGrip TPictrelView::GetGripAt(int32_t x, int32_t y) {
  TKQAnimPoly* p = fHPolySel;
  if (!p || !p->Enabled || !p->Sizeable || fRectSelecting ||
      !KQIsRectPolygon(p->Points.data(), p->Count()))
    return kqNone;
  TKQLayer* layer = CurrentLayer();
  const auto cx = [&](int32_t v) { return layer ? layer->ConvXBmp2Scr(v) : XBmp2Scr(v); };
  const auto cy = [&](int32_t v) { return layer ? layer->ConvYBmp2Scr(v) : YBmp2Scr(v); };
  for (int32_t i = 0; i < p->Count(); ++i) {
    const TPoint& pt = p->Points[static_cast<size_t>(i)];
    const int32_t vx = cx(pt.X), vy = cy(pt.Y);
    // Corners are tested before sides, so a point near both counts as a corner. The cast needs the
    // corner values of TKQGrip to be 1 to 4 in the order of Points: a hit on Points[0] returns 1.
    if (vx - fGripSize <= x && x <= vx + fGripSize && vy - fGripSize <= y && y <= vy + fGripSize)
      return static_cast<TKQGrip>(i + 1);
  }
  const int32_t a = cx(p->X1), b = cy(p->Y1), c = cx(p->X2), d = cy(p->Y2);
  // Sides are matched by distance in screen pixels, under 3, whatever the zoom or the grip size.
  // The order left, right, top, bottom decides when a small selection has several sides within
  // reach.
  if (KQPointSegmentDistance(x, y, a, d, a, b) < 3.0) return kqLeftSide;
  if (KQPointSegmentDistance(x, y, c, d, c, b) < 3.0) return kqRightSide;
  if (KQPointSegmentDistance(x, y, a, b, c, b) < 3.0) return kqTopSide;
  if (KQPointSegmentDistance(x, y, a, d, c, d) < 3.0) return kqBottomSide;
  return kqNone;
}

// ---------------------------------------------------------------- background

namespace {

void Chessboard(TCanvas* Canvas, TBitmap* Bitmap, TColor Color, int32_t x, int32_t y, int32_t w,
                int32_t h, int32_t s, TBrushStyle BrushStyle) {
  if (w <= 0 || h <= 0) return;
  if (s <= 0) s = 1;
  // The other squares take the inverted colour, computed channel by channel: 0x0000FF gives
  // 0xFFFF00.
  const TColor second = Inverted(Color);
  // In 64 bits, and only over what can show: an area far larger than the
  // target must not cost a step per row or square of it.
  const int64_t X = x, Y = y, S = s, endX = X + w, endY = Y + h;
  // A solid pattern on a 24-bit bitmap is written straight into its rows; anything else is filled
  // square by square through the canvas. Only the second way needs Canvas, so it may be null for
  // the first.
  if (Bitmap && BrushStyle == bsSolid && Bitmap->PixelFormat() == pf24bit) {
    const int32_t bw = Bitmap->Width(), bh = Bitmap->Height();
    if (bw <= 0 || bh <= 0) return;
    const TRGB c1 = AsRGB(Color), c2 = AsRGB(second);
    // The columns are limited to the bitmap here because d[col] below has no check of its own;
    // rows are limited inside writeRow.
    const int64_t xa = std::max<int64_t>(X, 0), xb = std::min<int64_t>(endX, bw);
    const auto writeRow = [&](int64_t row) {
      auto* d = reinterpret_cast<TRGB*>(
          Bitmap->ScanLine(static_cast<int32_t>(std::clamp<int64_t>(row, 0, bh - 1))));
      if (!d) return;
      // The colour follows from the parity of column square plus band, both counted from the
      // area's corner and not from the bitmap's. With S=8, a pixel 20 across and 9 down is in
      // square 2 of band 1; the sum 3 is odd, so it takes the second colour.
      const int64_t band = (row - Y) / S;
      for (int64_t col = xa; col < xb; ++col) d[col] = (((col - X) / S + band) & 1) ? c2 : c1;
    };
    // A row outside the bitmap writes its nearest edge row, so of those only
    // the last one written can show.
    if (endY <= 0 || Y >= bh) {
      writeRow(endY - 1);
      return;
    }
    for (int64_t row = std::max<int64_t>(Y, 0); row < std::min<int64_t>(endY, bh); ++row)
      writeRow(row);
    if (endY > bh) writeRow(endY - 1);
    return;
  }
  if (!Canvas) return;
  Canvas->Brush()->Style = BrushStyle;
  const TRect clip = Canvas->ClipRect();
  // Rounded up so that a partial square at the end is counted: a height of 25 with S=10 makes 3
  // bands. FillRect then gets that last one cut off at endX or endY.
  const int64_t bands = (int64_t{h} + S - 1) / S, squares = (int64_t{w} + S - 1) / S;
  // Only the squares that touch the clip box are visited. With Y=0 and S=10, a clip from 35 to 60
  // gives bands 3 to 5.
  const int64_t k0 = std::max<int64_t>(0, (int64_t{clip.Top} - Y) / S);
  const int64_t k1 = std::min<int64_t>(bands - 1, (int64_t{clip.Bottom} - 1 - Y) / S);
  const int64_t j0 = std::max<int64_t>(0, (int64_t{clip.Left} - X) / S);
  const int64_t j1 = std::min<int64_t>(squares - 1, (int64_t{clip.Right} - 1 - X) / S);
  const auto c32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  for (int64_t k = k0; k <= k1; ++k) {
    const int64_t by = Y + k * S;
    for (int64_t j = j0; j <= j1; ++j) {
      const int64_t bx = X + j * S;
      // The first band starts with the second colour; squares and bands alternate.
      Canvas->Brush()->Color = ((k + j) & 1) == 0 ? second : Color;
      Canvas->FillRect(TRect{c32(bx), c32(by), c32(std::min(bx + S, endX)),
                             c32(std::min(by + S, endY))});
    }
  }
}

}  // namespace

// Paints the style over the area given by x, y, width and height, then any wallpaper on top. The
// box x1, y1, x2, y2 is where the picture lies, and edges, shadows and the photo frame are placed
// around it.
void TPictrelView::PaintViewBackground(TComponentState State, TCanvas* Canvas, TBitmap* Bitmap,
                                       TKQBackgroundStyle Style, TColor Color, int32_t x, int32_t y,
                                       int32_t width, int32_t height, int32_t x1, int32_t y1,
                                       int32_t x2, int32_t y2, int32_t ChessboardSize,
                                       TBrushStyle ChessboardBrushStyle, TColor GradientEndColor,
                                       TBitmap* WallPaper, TKQWallPaperStyle WallPaperStyle) {
  if (!Canvas) return;
  const TRect area{x, y, x + width, y + height};
  const auto solid = [&](TColor c) {
    Canvas->Brush()->Color = c;
    Canvas->Brush()->Style = bsSolid;
    Canvas->FillRect(area);
  };
  // At design time these styles fall back to a plain fill. Paint passes no bitmap there, and
  // without one the shadows cannot be drawn and kqbsSoftShadow would not even fill the area.
  if (State.Contains(csDesigning) &&
      (Style == kqbsCropped || Style == kqbsCropShadow || Style == kqbsSoftShadow))
    Style = kqbsSolid;
  const bool big = x2 - x1 >= 2 && y2 - y1 >= 2;
  switch (Style) {
    case kqbsSolid:
    case kqbsHorizontal:
    case kqbsVertical:
    case kqbsFDiagonal:
    case kqbsBDiagonal:
    case kqbsCross:
    case kqbsDiagCross: {
      // Indexed directly by Style, so the seven enumerators handled here must have the values 0 to
      // 6 in this order. Inserting one among them shifts the patterns or reads past the table.
      static constexpr TBrushStyle kStyles[] = {bsSolid,     bsHorizontal, bsVertical, bsFDiagonal,
                                                bsBDiagonal, bsCross,      bsDiagCross};
      Canvas->Brush()->Color = Color;
      Canvas->Brush()->Style = kStyles[Style];
      Canvas->FillRect(area);
      break;
    }
    case kqbsChessboard:
      Chessboard(Canvas, Bitmap, Color, x, y, width, height, ChessboardSize, ChessboardBrushStyle);
      break;
    case kqbsDiagonals:
      solid(Color);
      Canvas->Pen()->Color = Inverted(Color);
      Canvas->Pen()->Style = psSolid;
      Canvas->Pen()->Mode = pmCopy;
      Canvas->MoveTo(x, y);
      Canvas->LineTo(x + width, y + height);
      Canvas->MoveTo(x + width, y);
      Canvas->LineTo(x, y + height);
      break;
    case kqbsCropped:
      solid(clBtnFace);
      if (big) {
        // The frame is widened by the edge thickness so that it lies around the picture instead of
        // over its outer pixels.
        TRect r{x1 - GlobalSettings().EdgeX(), y1 - GlobalSettings().EdgeY(),
                x2 + GlobalSettings().EdgeX(), y2 + GlobalSettings().EdgeY()};
        DrawEdge(*Canvas, r, EDGE_SUNKEN, BF_RECT);
      }
      break;
    case kqbsCropShadow:
      solid(Color);
      if (big && Bitmap) {
        KQDrawVerticalShadow(*Canvas, *Bitmap, x2, y1, x2 + 5, y2 + 3, 2);
        KQDrawHorizontalShadow(*Canvas, *Bitmap, x1, y2, x2 + 4, y2 + 5, 2);
      }
      break;
    case kqbsGradient:
      KQGradientFillRect(area, *Canvas, Color, true, GradientEndColor);
      break;
    case kqbsSoftShadow:
      if (Bitmap) {
        solid(Color);
        if (big) KQDrawSoftShadow(*Bitmap, x1, y1, x2, y2);
      }
      break;
    case kqbsPhotoLike:
      solid(0xB0B0B0);
      Canvas->Pen()->Color = clBlack;
      Canvas->Pen()->Mode = pmCopy;
      Canvas->Pen()->Style = psSolid;
      // The clear brush leaves the inside untouched. The frame is one pixel outside the picture
      // box, so the chessboard drawn next fills the box without covering it.
      Canvas->Brush()->Style = bsClear;
      Canvas->Rectangle(x1 - 1, y1 - 1, x2 + 1, y2 + 1);
      Chessboard(Canvas, Bitmap, Color, x1, y1, x2 - x1, y2 - y1, ChessboardSize,
                 ChessboardBrushStyle);
      break;
  }
  // The size check also protects the tiling loops, which advance by the wallpaper's width and
  // height and would never end with a step of zero.
  if (WallPaper && WallPaper->Width() > 0 && WallPaper->Height() > 0) {
    switch (WallPaperStyle) {
      case kqwoNormal:
        Canvas->Draw(0, 0, WallPaper);
        break;
      case kqwoStretch:
        Canvas->StretchDraw(TRect{0, 0, width, height}, WallPaper);
        break;
      case kqwoTile:
        for (int32_t ty = 0; ty < height; ty += WallPaper->Height())
          for (int32_t tx = 0; tx < width; tx += WallPaper->Width())
            Canvas->Draw(tx, ty, WallPaper);
        break;
    }
  }
}
