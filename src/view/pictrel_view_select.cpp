// TPictrelView: the selection. The polygon (parts separated by break
// markers, in bitmap pixels) is what the user sees and drags; the mask is
// what processing works on. EndSelect turns the first into the second.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/numeric.h"
#include "convert/pixel_convert.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "core/mask.h"
#include "proc/blur.h"
#include "proc/magic_wand.h"
#include "view/pictrel_view.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Coordinates far outside any image, held where sums and differences of
// them cannot overflow; every shape clamps to the image afterwards.
int32_t Sane(int32_t v) {
  // Four values of this size add up to 2^30 at most, still below the int32_t limit of 2^31.
  constexpr int32_t kFar = 1 << 28;
  return std::clamp(v, -kFar, kFar);
}

}  // namespace

// ---------------------------------------------------------------- helpers

int32_t TPictrelView::SelConvX(int32_t x) {
  // In bitmap mode the coordinates already are image pixels. Otherwise they are screen positions,
  // converted through the current layer if there is one, or else through the view itself.
  if (fSelectionBase == kqsbBitmap) return x;
  TKQLayer* l = CurrentLayer();
  return l ? l->ConvXScr2Bmp(x) : XScr2Bmp(x);
}

int32_t TPictrelView::SelConvY(int32_t y) {
  if (fSelectionBase == kqsbBitmap) return y;
  TKQLayer* l = CurrentLayer();
  return l ? l->ConvYScr2Bmp(y) : YScr2Bmp(y);
}

void TPictrelView::RepaintSelection() {
  fDBToDraw = true;
  if (HandleAllocated()) Repaint();
}

// First step of a polygon shape: the caller appends its points next, and EndSelect then draws them
// into the mask. fSel is set before the mask holds anything; EndSelect takes it back if the mask
// stays empty.
void TPictrelView::StartShape(TKQSelOp Op) {
  fSel = true;
  // Adding to a non-empty polygon puts a break first, so the new points form a part of their own.
  // Without the break they would join on to the previous shape. An empty polygon gets no leading
  // break.
  if (Op == kqspAdd && fHPolySel->Count() > 0)
    AnimPolygonAddBreak(fHPolySel);
  else
    AnimPolygonClear(fHPolySel);
  if (Op == kqspReplace) fSelectionMask->Empty();
}

// ---------------------------------------------------------------- shapes

void TPictrelView::SelRectCorners(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, bool Square,
                                  bool KeepInside) {
  x1 = Sane(SelConvX(x1));
  y1 = Sane(SelConvY(y1));
  x2 = Sane(SelConvX(x2));
  y2 = Sane(SelConvY(y2));
  const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
  const double ratio = fSelectionAspectRatio;
  // The height copies the signed width, so a drag to the left also goes upwards. From x1 = 10, x2
  // = 30, y1 = 5, y2 becomes 25.
  if (Square && ratio == -1.0) {
    y2 = Sane(y1 + (x2 - x1));
  } else if (ratio > 0) {
    // A positive ratio is height per width: with 0.5, x1 = 10, x2 = 50 and y1 = 20, y2 becomes 40.
    y2 = Sane(RoundInt(y1 + ratio * (x2 - x1)));
    // Past the bottom, x2 is solved backwards from row H - 1 to keep the ratio. Continuing the
    // numbers with H = 31: (31 - 20 - 1 + 5) / 0.5 = 30, so x2 shrinks from 50 to 30.
    if (y2 >= H)
      x2 = Sane(RoundInt((H - y1 - 1 + x1 * ratio) / ratio));
    else if (y2 < 0)
      x2 = Sane(RoundInt((x1 * ratio - y1) / ratio));
  }
  // Shifts the rectangle instead of trimming it, moving both corners by the same amount: with W =
  // 100, 80..110 becomes 69..99. One wider than the image ends up with a negative x1, which
  // AppendSelRect clamps.
  if (KeepInside) {
    if (x1 < 0) {
      x2 -= x1;
      x1 = 0;
    }
    if (x2 >= W) {
      x1 -= x2 - (W - 1);
      x2 = W - 1;
    }
    if (y1 < 0) {
      y2 -= y1;
      y1 = 0;
    }
    if (y2 >= H) {
      y1 -= y2 - (H - 1);
      y2 = H - 1;
    }
  }
  // The first corner must be the smaller one from here on, because AppendSelRect clamps the two
  // corners to different limits.
  KQOrderRect(x1, y1, x2, y2);
}

// Expects ordered corners in bitmap pixels. It builds only the outline; drawing it into the mask
// is left to EndSelect.
void TPictrelView::AppendSelRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKQSelOp Op) {
  StartShape(Op);
  const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
  // The second corner is exclusive and may equal W, while the first stops at W - 1, so at least
  // one column remains: with W = 100, 150..200 becomes 99..100. The inner max keeps the clamp's
  // limits in order for an image of zero width.
  x1 = std::clamp(x1, 0, std::max(W - 1, 0));
  y1 = std::clamp(y1, 0, std::max(H - 1, 0));
  x2 = std::clamp(x2, 0, W);
  y2 = std::clamp(y2, 0, H);
  AnimPolygonAppend(fHPolySel, x1, y1);
  AnimPolygonAppend(fHPolySel, x2, y1);
  AnimPolygonAppend(fHPolySel, x2, y2);
  AnimPolygonAppend(fHPolySel, x1, y2);
  ShowSelection(true);
}

// Leaves the new rectangle as an outline only, so the mask does not contain it until EndSelect
// runs. Equal corners are rejected before conversion and change nothing.
void TPictrelView::SelectRectEx(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKQSelOp Op,
                                bool Square, bool KeepInside) {
  if (x1 == x2 || y1 == y2 || !fKQBitmap) return;
  SelRectCorners(x1, y1, x2, y2, Square, KeepInside);
  AppendSelRect(x1, y1, x2, y2, Op);
}

void TPictrelView::Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKQSelOp Op) {
  if (x1 == x2 || y1 == y2) return;
  if (fKQBitmap) {
    SelRectCorners(x1, y1, x2, y2, false, false);
    // Corners clamped to the picture's edges that meet hold no pixel (a
    // rectangle wholly beside the picture): as equal corners, they leave
    // the selection as it is, rather than selecting the edge's pixels.
    const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
    if (std::clamp(x1, 0, W) == std::clamp(x2, 0, W) ||
        std::clamp(y1, 0, H) == std::clamp(y2, 0, H))
      return;
    AppendSelRect(x1, y1, x2, y2, Op);
  }
  // Without a bitmap StartShape was not reached, so a replacing call has to empty the mask here.
  if (Op == kqspReplace) fSelectionMask->Empty();
  EndSelect();
  RepaintSelection();
}

void TPictrelView::SelectEllipse(int32_t CenterX, int32_t CenterY, int32_t Width, int32_t Height,
                                 TKQSelOp Op) {
  if (!fKQBitmap) return;
  const int32_t cx = Sane(SelConvX(CenterX)), cy = Sane(SelConvY(CenterY));
  // A size must not go through SelConvX, which converts positions, so it is only scaled by the
  // zoom percentage: a width of 200 at zoom 50 covers 400 bitmap pixels.
  if (fSelectionBase == kqsbClientArea) {
    Width = TruncInt(Width * 100.0 / fZoomX);
    Height = TruncInt(Height * 100.0 / fZoomY);
  }
  Width = Sane(Width);
  Height = Sane(Height);
  // Tested after scaling, since a small size can truncate to 0, and before StartShape, so that a
  // rejected ellipse leaves the old selection alone.
  if (Width <= 0 || Height <= 0) return;
  StartShape(Op);
  const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
  const int32_t a = Width / 2, b = Height / 2;
  // Points clamp to the image, so an ellipse far larger than it needs no
  // more points than its border holds.
  const int32_t n = std::clamp(TruncInt(std::min(a, b) * kTwoPi) / 4, 3, std::max(3, 16 * (W + H)));
  // For radii of 50 the count is 314 / 4 = 78 points. For radii of 1 it would be 6 / 4 = 1, which
  // is raised to 3, the fewest points that can enclose an area.
  for (int32_t i = 0; i < n; ++i) {
    const double t = kTwoPi / n * i;
    // W and H themselves are allowed, because polygon points lie on pixel edges and the far edge
    // of the last column is W.
    AnimPolygonAppend(fHPolySel, std::clamp(RoundInt(std::cos(t) * a + cx), 0, W),
                      std::clamp(RoundInt(std::sin(t) * b + cy), 0, H));
  }
  if (Op == kqspReplace) fSelectionMask->Empty();
  EndSelect();
  RepaintSelection();
  ShowSelection(true);
}

void TPictrelView::SelectRoundRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom,
                                   int32_t RoundWidth, int32_t RoundHeight, TKQSelOp Op) {
  if (!fKQBitmap) return;
  Left = Sane(SelConvX(Left));
  Top = Sane(SelConvY(Top));
  Right = Sane(SelConvX(Right));
  Bottom = Sane(SelConvY(Bottom));
  if (fSelectionBase == kqsbClientArea) {
    RoundWidth = TruncInt(RoundWidth * 100.0 / fZoomX);
    RoundHeight = TruncInt(RoundHeight * 100.0 / fZoomY);
  }
  // Negative radii become 0, which gives square corners. The upper limit keeps the product below
  // within 2^56, well inside 64 bits.
  RoundWidth = std::clamp(RoundWidth, 0, 1 << 28);
  RoundHeight = std::clamp(RoundHeight, 0, 1 << 28);
  StartShape(Op);
  const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
  // Points per arc: rw x rh, bounded so that a huge corner cannot exhaust memory.
  const int64_t nWanted = int64_t{RoundWidth} * RoundHeight;
  // At least one point per arc, so a zero radius still yields its corner. A 10 x 10 corner gets
  // 100 points.
  const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(nWanted, 1, 16384));
  std::vector<TKQPoint> pts(static_cast<size_t>(n));
  // Each arc is computed from the vertical side to the horizontal one, with the corner as control
  // point, and can be appended backwards.
  const auto arc = [&](TKQPoint p0, TKQPoint corner, TKQPoint end, bool reverse) {
    KQBezierPoints(p0, corner, end, n, pts.data(), end);
    for (int32_t i = 0; i < n; ++i) {
      const TKQPoint& p = pts[static_cast<size_t>(reverse ? n - 1 - i : i)];
      AnimPolygonAppend(fHPolySel, std::clamp(p.X, 0, W), std::clamp(p.Y, 0, H));
    }
  };
  const int32_t rw = RoundWidth, rh = RoundHeight;
  // The four arcs run round the outline in one direction: up the left side, along the top, down
  // the right side and back along the bottom. The second and fourth are reversed for that;
  // otherwise the outline would cross itself.
  arc({Left, Top + rh}, {Left, Top}, {Left + rw, Top}, false);
  arc({Right, Top + rh}, {Right, Top}, {Right - rw, Top}, true);
  arc({Right, Bottom - rh}, {Right, Bottom}, {Right - rw, Bottom}, false);
  arc({Left, Bottom - rh}, {Left, Bottom}, {Left + rw, Bottom}, true);
  if (Op == kqspReplace) fSelectionMask->Empty();
  EndSelect();
  RepaintSelection();
  ShowSelection(true);
}

void TPictrelView::SelectMagicWand(int32_t x, int32_t y, TKQSelOp Op) {
  if (!fKQBitmap) return;
  x = SelConvX(x);
  y = SelConvY(y);
  const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
  // A start point outside the image leaves the selection as it was, even for a replacing call.
  if (x < 0 || y < 0 || x >= W || y >= H) return;
  // The inclusive mode produces an outline and goes through StartShape and EndSelect like the
  // other shapes. The other two modes write straight into the mask and add no polygon points.
  switch (fMagicWandMode) {
    case kqwInclusive: {
      const std::vector<TPoint> pts =
          KQMagicWandPolygon(fKQBitmap, x, y, fMagicWandTolerance, fMagicWandMaxFilter);
      // StartShape comes only after a result is known, so an empty one keeps the previous
      // selection.
      if (!pts.empty()) {
        StartShape(Op);
        for (const TPoint& p : pts)
          AnimPolygonAppend(fHPolySel, std::clamp(p.X, 0, W), std::clamp(p.Y, 0, H));
        EndSelect();
        ShowSelection(true);
      }
      break;
    }
    case kqwExclusive:
    case kqwGlobal:
      // For the other operations the mask keeps its contents, and the fill is written on top of
      // them.
      if (Op == kqspReplace) {
        AnimPolygonClear(fHPolySel);
        fSelectionMask->Empty();
      }
      if (fMagicWandMode == kqwExclusive)
        KQMagicWandFill(fKQBitmap, x, y, fSelectionIntensity, fSelectionMask.get(),
                        fMagicWandTolerance, fMagicWandMaxFilter);
      else
        KQMagicWandGlobal(fKQBitmap, x, y, fSelectionIntensity, fSelectionMask.get(),
                          fMagicWandTolerance);
      // StartShape was not used on this path, so fSel has to be derived from the mask.
      fSel = !fSelectionMask->IsEmpty();
      ShowSelection(true);
      break;
  }
  RepaintSelection();
}

// Common worker of the RGB colour selections. It sets each matching pixel in the mask to the
// current intensity and adds no polygon. Unless it replaces, pixels selected earlier stay
// selected.
void TPictrelView::SelectColorsBy(const std::function<bool(const TRGB&)>& Match, TKQSelOp Op) {
  if (!fKQBitmap) return;
  if (Op == kqspReplace) {
    AnimPolygonClear(fHPolySel);
    fSelectionMask->Empty();
  }
  const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
  TKQMask* m = fSelectionMask.get();
  // 24-bit rows can be tested in place, without conversion.
  if (fKQBitmap->PixelFormat() == kq24RGB) {
    for (int32_t y = 0; y < H; ++y) {
      const auto* row = static_cast<const TRGB*>(fKQBitmap->GetScanline(y));
      if (!row) continue;
      for (int32_t x = 0; x < W; ++x)
        if (Match(row[x])) m->SetPixel(x, y, fSelectionIntensity);
    }
  } else {
    // Other formats a row at a time (CMYK through the colour engine once a
    // row); a virtual image's pixels each through the bitmap.
    std::vector<TRGB> row(static_cast<size_t>(std::max(W, 0)));
    for (int32_t y = 0; y < H; ++y) {
      // A row that cannot be read as RGB falls through to the pixel by pixel loop below.
      if (!fKQBitmap->IsVirtual() && KQReadRowRGB(fKQBitmap, y, row.data())) {
        for (int32_t x = 0; x < W; ++x)
          if (Match(row[size_t(x)])) m->SetPixel(x, y, fSelectionIntensity);
        continue;
      }
      for (int32_t x = 0; x < W; ++x)
        if (Match(fKQBitmap->Pixels(x, y))) m->SetPixel(x, y, fSelectionIntensity);
    }
  }
  fSel = !m->IsEmpty();
  ShowSelection(true);
  RepaintSelection();
}

// Both limits are inclusive and each channel is tested alone. If a channel starts above its end
// nothing matches, yet a replacing call has still cleared the old selection.
void TPictrelView::SelectColors(TRGB StartColor, TRGB FinalColor, TKQSelOp Op) {
  SelectColorsBy(
      [&](const TRGB& c) {
        return c.b >= StartColor.b && c.b <= FinalColor.b && c.g >= StartColor.g &&
               c.g <= FinalColor.g && c.r >= StartColor.r && c.r <= FinalColor.r;
      },
      Op);
}

void TPictrelView::SelectColors(TRGB Color, TKQSelOp Op) {
  SelectColors(Color, Color, Op);
}

// Compares palette indexes, not colours, so two entries of the same colour are told apart. Bitmaps
// that are not kq8p leave the selection untouched, and an index outside 0..255 matches no pixel.
void TPictrelView::SelectColors(int32_t ColorIndex, TKQSelOp Op) {
  if (!fKQBitmap || fKQBitmap->PixelFormat() != kq8p) return;
  if (Op == kqspReplace) {
    AnimPolygonClear(fHPolySel);
    fSelectionMask->Empty();
  }
  const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
  for (int32_t y = 0; y < H; ++y) {
    const auto* row = static_cast<const uint8_t*>(fKQBitmap->GetScanline(y));
    if (!row) continue;
    for (int32_t x = 0; x < W; ++x)
      if (row[x] == ColorIndex) fSelectionMask->SetPixel(x, y, fSelectionIntensity);
  }
  fSel = !fSelectionMask->IsEmpty();
  ShowSelection(true);
  RepaintSelection();
}

// Brings fSel and the display into line with a mask that was filled directly. The polygon is not
// changed.
void TPictrelView::SelectCustom() {
  fSel = !fSelectionMask->IsEmpty();
  ShowSelection(true);
  RepaintSelection();
}

// ---------------------------------------------------------------- polygon editing

void TPictrelView::AppendSelPoint(int32_t x, int32_t y) {
  if (!fKQBitmap) return;
  x = std::clamp(SelConvX(x), 0, fKQBitmap->Width());
  y = std::clamp(SelConvY(y), 0, fKQBitmap->Height());
  // Only the outline grows here. The mask follows when EndSelect or FinishPolySelect runs.
  AnimPolygonAddPt(fHPolySel, x, y);
  ShowSelection(true);
}

void TPictrelView::AddSelPoint(int32_t x, int32_t y) {
  AppendSelPoint(x, y);
  RepaintSelection();
}

void TPictrelView::DelLastSelPoint() {
  // The last remaining entry is kept; DeSelect is the way to drop everything.
  if (fHPolySel->Count() < 2) return;
  AnimPolygonDelLastPoint(fHPolySel);
  RepaintSelection();
}

void TPictrelView::AddSelBreak() {
  // A break needs something before it, so an empty polygon does not get one.
  if (fHPolySel->Count() >= 1) AnimPolygonAddBreak(fHPolySel);
}

bool TPictrelView::IsPointInsideSelection(int32_t x, int32_t y) {
  // Asks the mask, not the outline, so a polygon still being drawn does not count yet.
  return fSelectionMask->GetPixel(SelConvX(x), SelConvY(y)) != 0;
}

// The index counts break markers too, so the result can be a marker rather than a position.
// Outside the range it is 0, 0, which is also a possible point; check against the count first.
TPoint TPictrelView::GetPolySelPoint(int32_t index) const {
  if (index < 0 || index >= fHPolySel->Count()) return TPoint{0, 0};
  return fHPolySel->Points[static_cast<size_t>(index)];
}

// Draws all parts of the polygon over what the mask already holds. It does not empty the mask, so
// a caller that wants the polygon alone must do that first. If nothing ends up selected, the
// outline and fSel are cleared too, so the three agree.
void TPictrelView::EndSelect() {
  fSelectionMask->DrawPolygon(fSelectionIntensity, fHPolySel->Points.data(), fHPolySel->Count());
  if (fSelectionMask->IsEmpty()) {
    fSel = false;
    AnimPolygonClear(fHPolySel);
  }
}

void TPictrelView::FinishPolySelect(bool Shift, bool RemoveLast) {
  // The point has to go before EndSelect, or it would be drawn into the mask.
  if (RemoveLast) AnimPolygonDelLastPoint(fHPolySel);
  // The earlier mask survives only with Shift held and that key enabled; the polygon is then added
  // to it.
  if (!(Shift && fEnableShiftKey)) fSelectionMask->Empty();
  EndSelect();
  fUpdateReason = kqurSelectionChanged;
  Update();
  // Cleared after Update but before the handler, so that this flag no longer makes SelBusy true
  // when the handler asks for the selection's bounds.
  fPolySelecting = false;
  if (OnSelectionChange) OnSelectionChange(this);
}

// ---------------------------------------------------------------- moving and resizing

int32_t TPictrelView::MoveSelectionBy(int32_t moving, int32_t dx, int32_t dy, bool cut) {
  if (fKQBitmap) {
    // A move past the whole image is limited the same way as one just past it.
    dx = std::clamp(dx, -(fKQBitmap->Width() + 1), fKQBitmap->Width() + 1);
    dy = std::clamp(dy, -(fKQBitmap->Height() + 1), fKQBitmap->Height() + 1);
  }
  // A plain rectangle can be redrawn exactly from its polygon, so its mask is simply emptied. Any
  // other selection may hold pixels that no outline describes, such as a colour selection, so its
  // mask is moved itself.
  fRectMoving = KQIsRectPolygon(fHPolySel->Points.data(), fHPolySel->Count());
  if (fRectMoving)
    fSelectionMask->Empty();
  else
    fSelectionMask->TranslateBitmap(dx, dy, cut);
  // This exit comes after the mask step: a rectangle's mask is already empty even for a zero move,
  // so EndSelect has to follow in any case, as MoveSelection does.
  if (dx == 0 && dy == 0) return moving;
  AnimPolygonTranslate(fHPolySel, dx, dy, cut);
  PaintAnimPolygons(this, true);
  return moving;
}

void TPictrelView::MoveSelection(int32_t OffsetX, int32_t OffsetY) {
  MoveSelectionBy(0, OffsetX, OffsetY, fSelectionOptions.Contains(kqsoCutBorders));
  EndSelect();
}

// Works on a single rectangle; for other polygons it returns the grip unchanged. The result is the
// grip to continue the drag with, which differs from the argument once the pointer crosses the
// opposite side. The mask is not updated here.
TKQGrip TPictrelView::ResizeSelectionByGrip(TKQGrip grip, int32_t x, int32_t y, bool keepAspect) {
  TKQAnimPoly* p = fHPolySel;
  if (!fKQBitmap || !KQIsRectPolygon(p->Points.data(), p->Count())) return grip;
  const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
  x = Sane(SelConvX(x));
  y = Sane(SelConvY(y));
  double r = 1.0;
  if (keepAspect) {
    const int32_t h0 = fly2 - fly1 + 1;
    if (h0 == 0) return grip;
    // r is width per height, the inverse of fSelectionAspectRatio: a ratio of 0.5 gives 2. Without
    // a positive ratio the proportions of the flx/fly rectangle are kept, whose corners are both
    // inclusive.
    r = fSelectionAspectRatio > 0 ? 1.0 / fSelectionAspectRatio : double(flx2 - flx1 + 1) / h0;
    // Bounded walks: the loops below stop at the image's size.
    const int32_t guard = W + H + 2;
    switch (grip) {
      case kqTopLeft:
      case kqLeftSide:
        // Puts the corner on the line of constant ratio through the opposite corner. With flx2 =
        // 29, fly2 = 19 and r = 2, x = 0 gives y = 20 - 30 / 2 = 5, a rectangle of 30 x 15.
        y = RoundInt(fly2 + 1 + (x - flx2 - 1) / r);
        // Above the image, x moves inwards a pixel at a time until y is 0 or more.
        for (int32_t i = 0; y < 0 && i < guard; ++i) y = RoundInt(fly2 + 1 + (++x - flx2 - 1) / r);
        // Both axes change now, so a side grip continues as a corner grip.
        if (grip == kqLeftSide) grip = kqTopLeft;
        break;
      case kqTopRight:
        y = RoundInt(fly2 + (flx1 - x - 1) / r);
        for (int32_t i = 0; y < 0 && i < guard; ++i) y = RoundInt(fly2 + (flx1 - --x - 1) / r);
        break;
      case kqBottomRight:
      case kqRightSide:
        y = RoundInt(fly1 + (x - flx1 + 1) / r - 1);
        if (grip == kqRightSide) grip = kqBottomRight;
        break;
      case kqBottomLeft:
        y = RoundInt(fly1 + 1 + (flx2 - x + 1) / r);
        for (int32_t i = 0; y > H && i < guard; ++i) y = RoundInt(fly1 + 1 + (flx2 - ++x + 1) / r);
        break;
      case kqTopSide: {
        // A top or bottom grip fixes y, so the same line is solved for x: y = 5 from the numbers
        // above gives x = 0 again.
        const auto fx = [&] { return RoundInt(r * y - r * fly2 - r + flx2 + 1); };
        x = fx();
        int32_t i = 0;
        for (; x < 0 && i < guard; ++i) {
          ++y;
          x = fx();
        }
        // Goes back one row after a walk, which leaves x just past the border; the fitting and
        // clamping further down then settle the edge.
        if (i > 0) {
          --y;
          x = fx();
        }
        grip = kqTopLeft;
        break;
      }
      case kqBottomSide: {
        const auto fx = [&] { return RoundInt(r + r * y - r * fly1 + flx1 - 1); };
        x = fx();
        int32_t i = 0;
        for (; x > W && i < guard; ++i) {
          --y;
          x = fx();
        }
        if (i > 0) {
          ++y;
          x = fx();
        }
        grip = kqBottomRight;
        break;
      }
      default:
        break;
    }
  }
  const bool right = grip == kqTopRight || grip == kqBottomRight || grip == kqRightSide;
  const bool left = grip == kqTopLeft || grip == kqBottomLeft || grip == kqLeftSide;
  const bool top = grip == kqTopLeft || grip == kqTopRight || grip == kqTopSide;
  const bool bottom = grip == kqBottomRight || grip == kqBottomLeft || grip == kqBottomSide;
  // The polygon's right and bottom edges are exclusive, so one is added to include the pixel under
  // the pointer.
  if (right) ++x;
  if (bottom) ++y;
  int32_t X1 = p->X1, Y1 = p->Y1, X2 = p->X2, Y2 = p->Y2;
  // An edge landing on the opposite one would give an empty rectangle, so each case keeps one
  // pixel.
  if (right) X2 = x == X1 ? X1 + 1 : x;
  if (left) X1 = x == X2 ? X2 - 1 : x;
  if (top) Y1 = y == Y2 ? Y2 - 1 : y;
  if (bottom) Y2 = y == Y1 ? Y1 + 1 : y;
  TKQGrip result = grip;
  // The dragged edge has passed the opposite side, so the grip is mirrored. The vertical test
  // below works on this result, so crossing both ways turns top left into bottom right.
  if (X2 < X1) {
    switch (result) {
      case kqTopLeft:
        result = kqTopRight;
        break;
      case kqTopRight:
        result = kqTopLeft;
        break;
      case kqBottomLeft:
        result = kqBottomRight;
        break;
      case kqBottomRight:
        result = kqBottomLeft;
        break;
      case kqLeftSide:
        result = kqRightSide;
        break;
      case kqRightSide:
        result = kqLeftSide;
        break;
      default:
        break;
    }
  }
  if (Y2 < Y1) {
    switch (result) {
      case kqTopRight:
        result = kqBottomRight;
        break;
      case kqBottomRight:
        result = kqTopRight;
        break;
      case kqTopLeft:
        result = kqBottomLeft;
        break;
      case kqBottomLeft:
        result = kqTopLeft;
        break;
      case kqTopSide:
        result = kqBottomSide;
        break;
      case kqBottomSide:
        result = kqTopSide;
        break;
      default:
        break;
    }
  }
  AnimPolygonClear(p);
  // Ordering must wait until the grip is settled, because the crossing shows only in unordered
  // corners.
  KQOrderRect(X1, Y1, X2, Y2);
  if (keepAspect) {
    // c is height per width. Only the first border that is exceeded gets fitted: with H = 100, X1
    // = 10, Y1 = 60 and c = 0.5, X2 becomes 10 + 39 / 0.5 = 88. The clamps take care of the rest.
    const double c = 1.0 / r;
    if (Y2 >= H)
      X2 = RoundInt(X1 + (H - Y1 - 1) / c);
    else if (Y1 < 0)
      X1 = RoundInt(X2 - Y2 / c);
    else if (X2 >= W)
      Y2 = RoundInt(Y1 + c * (W - X1 - 1));
    else if (X1 < 0)
      Y1 = RoundInt(Y2 - c * X2);
  }
  X1 = std::clamp(X1, 0, W);
  X2 = std::clamp(X2, 0, W);
  Y1 = std::clamp(Y1, 0, H);
  Y2 = std::clamp(Y2, 0, H);
  // The fit can put a corner on the other side of its partner, so they are ordered once more.
  KQOrderRect(X1, Y1, X2, Y2);
  AnimPolygonAppend(p, X1, Y1);
  AnimPolygonAppend(p, X2, Y1);
  AnimPolygonAppend(p, X2, Y2);
  AnimPolygonAppend(p, X1, Y2);
  ShowSelection(true);
  return result;
}

// ---------------------------------------------------------------- state

void TPictrelView::DeSelect() {
  // fSel is cleared before the repaint, so a paint triggered by HideSelection already finds
  // nothing selected.
  if (fSel) {
    fSel = false;
    HideSelection(true);
  }
  AnimPolygonClear(fHPolySel);
  fSelectionMask->Empty();
  // Together with the next two lines this ends any gesture in progress, so SelBusy is false
  // afterwards.
  fSel = fPolySelecting = fLassoSelecting = fRectSelecting = fCircSelecting = false;
  fRectResizing = kqNone;
  fSelectMoving = -1;
  RestoreCursor();
  fUpdateReason = kqurSelectionChanged;
  Update();
}

void TPictrelView::ShowSelection(bool Redraw) {
  fHPolySel->Enabled = true;
  if (Redraw) PaintAnimPolygons(this, true);
}

void TPictrelView::HideSelection(bool Redraw) {
  fHPolySel->Enabled = false;
  if (Redraw && fLockPaint == 0 && HandleAllocated()) Repaint();
}

// Changes only whether the outline is shown; the mask and fSel stay as they are.
void TPictrelView::SetVisibleSelection(bool v) {
  fVisibleSelection = v;
  if (v)
    ShowSelection(true);
  else
    HideSelection(true);
  fUpdateReason = kqurSelectionChanged;
  Update();
}

void TPictrelView::SetSelectionOptions(TKQSelectionOptions v) {
  fSelectionOptions = v;
  fHPolySel->Animated = v.Contains(kqsoAnimated);
  fHPolySel->Sizeable = v.Contains(kqsoSizeable);
  fHPolySel->ShowCenter = v.Contains(kqsoShowCenter);
  fUpdateReason = kqurSelectionChanged;
  Update();
}

void TPictrelView::InvertSelection() {
  // Refreshes the full flag before it is tested. Inverting a full mask leaves nothing, so that
  // case becomes a plain DeSelect.
  fSelectionMask->SyncFull();
  if (fSelectionMask->Full()) {
    DeSelect();
    return;
  }
  // The old outline does not describe the inverted area.
  AnimPolygonClear(fHPolySel);
  ShowSelection(true);
  fSelectionMask->Negative(fSelectionIntensity);
  fSel = !fSelectionMask->IsEmpty();
  fDBToDraw = true;
  if (HandleAllocated()) Repaint();
}

// During these gestures the polygon runs ahead of the mask, so the bounds below are taken from the
// polygon.
bool TPictrelView::SelBusy() const {
  return fPolySelecting || fRectSelecting || fCircSelecting || fRectResizing != kqNone ||
         fSelectMoving >= 0;
}

int32_t TPictrelView::SelX1() {
  return SelBusy() ? fHPolySel->X1 : fSelectionMask->X1();
}
int32_t TPictrelView::SelY1() {
  return SelBusy() ? fHPolySel->Y1 : fSelectionMask->Y1();
}
// The polygon's far edge is exclusive and the mask's is inclusive, hence the - 1: a polygon ending
// at 100 has 99 as its last column.
int32_t TPictrelView::SelX2() {
  return SelBusy() ? fHPolySel->X2 - 1 : fSelectionMask->X2();
}
int32_t TPictrelView::SelY2() {
  return SelBusy() ? fHPolySel->Y2 - 1 : fSelectionMask->Y2();
}

// Without a selection the whole image is returned, or an empty rectangle if there is no bitmap.
// Columns 10..29 give a width of 20.
TKQRectangle TPictrelView::SelectedRect() {
  if (fSel) {
    const int32_t x1 = SelX1(), y1 = SelY1();
    return TKQRectangle{x1, y1, SelX2() - x1 + 1, SelY2() - y1 + 1};
  }
  return TKQRectangle{0, 0, fKQBitmap ? fKQBitmap->Width() : 0,
                      fKQBitmap ? fKQBitmap->Height() : 0};
}

void TPictrelView::SetSelColor1(TColor v) {
  fSelColor1 = v;
  fHPolySel->Color1 = v;
}

void TPictrelView::SetSelColor2(TColor v) {
  fSelColor2 = v;
  fHPolySel->Color2 = v;
}

void TPictrelView::SetSelectionGripStyle(TColor GripColor1, TColor GripColor2,
                                         TBrushStyle GripBrushStyle, int32_t GripSize,
                                         bool ExtendedGrips, TKQGripShape Shape) {
  fGripColor1 = GripColor1;
  fGripColor2 = GripColor2;
  fGripBrushStyle = GripBrushStyle;
  fGripSize = GripSize;
  fExtendedGrips = ExtendedGrips;
  fGripShape = Shape;
}

void TPictrelView::GetSelectionGripStyle(TColor& GripColor1, TColor& GripColor2,
                                         TBrushStyle& GripBrushStyle, int32_t& GripSize,
                                         bool& ExtendedGrips, TKQGripShape& Shape) const {
  GripColor1 = fGripColor1;
  GripColor2 = fGripColor2;
  GripBrushStyle = fGripBrushStyle;
  GripSize = fGripSize;
  ExtendedGrips = fExtendedGrips;
  Shape = fGripShape;
}

// ---------------------------------------------------------------- mask settings

void TPictrelView::SetSelectionMaskDepth(int32_t Value) {
  if ((Value != 1 && Value != 8) || Value == fSelectionMaskDepth) return;
  // Existing bits are not converted to the new depth, so the selection is dropped first.
  if (fSel) DeSelect();
  fSelectionMaskDepth = Value;
  fSelectionMask->AllocateBits(fSelectionMask->Width(), fSelectionMask->Height(), Value);
  // Resets the intensity to the full value of the new depth, replacing one set earlier.
  fSelectionIntensity = Value == 1 ? 1 : 255;
}

// Applies to later selections and, on an 8-bit mask, to the present one. There every non-zero
// pixel gets the same value, so soft edges from feathering are lost.
void TPictrelView::SetSelectionIntensity(int32_t Value) {
  fSelectionIntensity = Value;
  TKQMask* m = fSelectionMask.get();
  if (!fSel || m->BitsPerPixel() != 8 || m->IsEmpty()) return;
  const uint8_t v = static_cast<uint8_t>(Value & 0xFF);
  for (int32_t y = std::max(m->Y1(), 0); y <= std::min(m->Y2(), m->Height() - 1); ++y) {
    uint8_t* row = m->GetScanline(y);
    if (!row) continue;
    for (int32_t x = std::max(m->X1(), 0); x <= std::min(m->X2(), m->Width() - 1); ++x)
      if (row[x] != 0) row[x] = v;
  }
}

void TPictrelView::MakeSelectionFeather(double radius) {
  TKQMask* m = fSelectionMask.get();
  // A 1-bit mask cannot hold partial strengths. The negated comparison also rejects NaN.
  if (!fSel || m->BitsPerPixel() != 8 || m->IsEmpty() || !(radius > 0) || !std::isfinite(radius))
    return;
  AnimPolygonClear(fHPolySel);
  // The blurred area reaches five radii beyond the box, 10 pixels for a radius of 2, to leave room
  // for the soft edge. The cap keeps the product within int32_t.
  const int32_t a = std::max(TruncInt(std::min(radius, 1e6) * 5), 1);
  const int32_t x1 = std::max(m->X1() - a, 0), y1 = std::max(m->Y1() - a, 0);
  const int32_t x2 = std::min(m->X2() + a, m->Width() - 1);
  const int32_t y2 = std::min(m->Y2() + a, m->Height() - 1);
  uint8_t* bits = m->GetBits();
  if (!bits) return;
  // The mask's rows as a grey bitmap, without a copy: same row length and order.
  TKQBitmap grey;
  // The blur writes through this bitmap directly into the mask's memory.
  grey.EncapsulateMemory(bits, m->Width(), m->Height(), kq8g, false, kqboBOTTOMLEFT);
  KQBlurGray8(&grey, x1, y1, x2, y2, radius);
  // The blur spreads strength beyond the old box, so the box is measured again.
  m->SyncRect();
  fSel = !m->IsEmpty();
  ShowSelection(true);
  RepaintSelection();
}

void TPictrelView::SetSelectionAspectRatio(double x) {
  if (x == fSelectionAspectRatio) return;
  fSelectionAspectRatio = x;
  TKQSelectionOptions o = fSelectionOptions;
  // Any non-zero ratio turns resizing on, including the -1 that SelRectCorners treats as a square.
  if (x != 0)
    o.Include(kqsoSizeable);
  else
    o.Exclude(kqsoSizeable);
  SetSelectionOptions(o);
}

void TPictrelView::SetSelectionMarkOuterStyle(int32_t Alpha, TColor Color) {
  fMarkOuterAlpha = Alpha;
  fMarkOuterColor = Color;
}
