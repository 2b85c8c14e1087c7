// TPictrelMView: cell size, columns, cell positions, the virtual space,
// scrolling by scroll bars and wheel, the update step, hit tests and the
// paint entry.

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "core/bitmap_utils.h"
#include "core/color_helpers.h"
#include "core/drawing_routines.h"
#include "core/geometry.h"
#include "core/kq_canvas.h"
#include "mview/pictrel_mview.h"
#include "platform/raster.h"

namespace {
// Scroll bars always work in this many units, whatever the grid's size.
constexpr int32_t kScrollUnits = 65536;

// A pitch (cell plus gap) below 1 would divide by zero: it counts as 1.
int32_t Pitch(int32_t cell, int32_t border) {
  return std::max(cell + border, 1);
}

// Truncating division, as the layout rules use it.
int32_t Div(int32_t a, int32_t b) {
  // Integer division rounds toward zero, so a point a few pixels before the first cell still
  // counts as cell 0: -5 / 110 gives 0, not -1.
  return b == 0 ? 0 : a / b;
}
}  // namespace

// ---------------------------------------------------------------- sizes

int32_t TPictrelMView::GetTextBlockWidth() {
  if (fStyle != kqmsFlatAndWide) return 0;
  const int32_t s = TruncInt(fThumbWidth * fZoom / 100.0);
  const int32_t room = ClientWidth() - s - 2 * fHorizBorder;
  // A negative fTextBlockWidth means automatic: the rest of the client area for a one-column grid,
  // otherwise three scaled thumbnails. With a thumbnail of 100 at zoom 50, s is 50 and the block
  // 150; if the client area is 180 wide and the border 5, room is 120 and wins.
  const int32_t block = fTextBlockWidth >= 0 ? fTextBlockWidth : (fGridWidth == 1 ? room : 3 * s);
  return std::min(room, block);
}

int32_t TPictrelMView::ThumbWidth() const {
  // The text block belongs to the cell, so columns, positions and hit tests that start from this
  // width take it in. The cast is there because GetTextBlockWidth is not const.
  return TruncInt(fThumbWidth * fZoom / 100.0) +
         const_cast<TPictrelMView*>(this)->GetTextBlockWidth();
}

int32_t TPictrelMView::ThumbHeight() const {
  return TruncInt(fThumbHeight * fZoom / 100.0);
}

void TPictrelMView::SetThumbWidth(int32_t v) {
  // A size below 1 is raised to 1. The cached thumbnails were made for the old size, so they are
  // dropped before the new layout.
  fThumbWidth = std::max(v, 1);
  ClearThumbnailCaches();
  Update();
}

void TPictrelMView::SetThumbHeight(int32_t v) {
  fThumbHeight = std::max(v, 1);
  ClearThumbnailCaches();
  Update();
}

void TPictrelMView::SetThumbnailSize(int32_t Width, int32_t Height) {
  // Both sizes are set before the one Update, so the grid is laid out once and not with one new
  // and one old size.
  fThumbWidth = std::max(Width, 1);
  fThumbHeight = std::max(Height, 1);
  ClearThumbnailCaches();
  Update();
}

void TPictrelMView::SetHorizBorder(int32_t v) {
  fHorizBorder = v;
  Update();
}

void TPictrelMView::SetVertBorder(int32_t v) {
  fVertBorder = v;
  Update();
}

void TPictrelMView::SetZoom(double z) {
  // A zoom at or below 0 has no cells to lay out.
  if (!(z > 0) || !std::isfinite(z)) return;
  const double old = fZoom;
  // The column count is pinned while the zoom is not 100, so zooming scales the cells instead of
  // reflowing them. CalcGridWidth must run before fZoom changes, as it counts the columns that fit
  // at the old zoom. Back at 100 the requested width applies again, including -1 for automatic.
  fCurrentGridWidth = fGridWidth;
  if (z != 100) fCurrentGridWidth = CalcGridWidth();
  // Dividing by the old factor gives the unzoomed position, multiplying by the new one the scaled
  // position: 300 at zoom 100 becomes 150 at zoom 50.
  SetViewXY(RoundInt(fViewX / (old / 100.0) * (z / 100.0)),
            RoundInt(fViewY / (old / 100.0) * (z / 100.0)));
  fZoom = z;
  ClearThumbnailCaches();
  Update();
}

void TPictrelMView::SetGridWidth(int32_t v) {
  // fGridWidth keeps what was asked for; fCurrentGridWidth is what the layout uses and may be
  // replaced by a pinned count while zoomed.
  fGridWidth = v;
  fCurrentGridWidth = v;
  Update();
}

bool TPictrelMView::IsRightToLeftGrid() {
  return fDisplayMode != mdSingle && BiDiMode() == bdRightToLeft;
}

// ---------------------------------------------------------------- columns and offsets

int32_t TPictrelMView::CalcGridWidth() {
  // -1 fits as many columns as the client area holds, 0 puts all images in one row, and other
  // values are taken as the column count.
  switch (fCurrentGridWidth) {
    case -1: {
      // One border is taken off for the gap before the first column; each column then needs a cell
      // and a gap. A client width of 500 with cells of 100 and a border of 10 gives 490 / 110 = 4.
      int32_t n = Div(ClientWidth() - fHorizBorder, Pitch(ThumbWidth(), fHorizBorder));
      // A window narrower than one cell still gets a column. Without images the result can be 0,
      // which callers have to allow for.
      if (n < 1 && ImageCount() > 0) n = 1;
      return n;
    }
    case 0:
      return ImageCount();
    default:
      return fCurrentGridWidth;
  }
}

int32_t TPictrelMView::CalcGridHeight() {
  const int32_t n = CalcGridWidth();
  // Guards the division below. A last row that is partly filled counts in full: 10 images in 4
  // columns make 3 rows.
  if (ImageCount() == 0 || n <= 0) return 0;
  return KQCeil(static_cast<long double>(ImageCount()) / n);
}

int32_t TPictrelMView::CenteringOffsetX() {
  if (fDisplayMode != mdGrid || !fThumbnailOptionsEx.Contains(kqtxCenterThumbnailColumn)) return 0;
  // A single column is centred by its cell alone, without the gap that the general case below
  // counts for each column.
  if (fCurrentGridWidth == 1) return (ClientWidth() - ThumbWidth()) / 2;
  if (fCurrentGridWidth == 0) return 0;
  const int32_t n = fCurrentGridWidth == -1 ? CalcGridWidth() : fCurrentGridWidth;
  // Four columns with a pitch of 110 in a client width of 500 leave 60, so the offset is 30. A
  // grid wider than the client area starts at 0, or its first columns could not be scrolled to.
  return std::max(0, (ClientWidth() - n * (ThumbWidth() + fHorizBorder)) / 2);
}

int32_t TPictrelMView::CenteringOffsetY() {
  if (fDisplayMode != mdGrid || !fThumbnailOptionsEx.Contains(kqtxCenterThumbnailColumn)) return 0;
  if (fCurrentGridWidth == 0) return (ClientHeight() - ThumbHeight()) / 2;
  return 0;
}

// ---------------------------------------------------------------- layout

void TPictrelMView::UpdateCoords() {
  const int32_t n = CalcGridWidth();
  const int32_t tw = ThumbWidth(), th = ThumbHeight();
  const bool rtl = IsRightToLeftGrid();
  const bool grid = fDisplayMode == mdGrid;
  // The border is the least offset in a grid, so uncentred cells start after one gap. Outside the
  // grid mode every image lies at 0, 0.
  const int32_t offX = grid ? std::max(CenteringOffsetX(), fHorizBorder) : 0;
  const int32_t offY = grid ? std::max(CenteringOffsetY(), fVertBorder) : 0;
  fVWidth = fVHeight = 0;
  int32_t col = 0, row = 0;
  // Fills the cells row by row in list order. Right to left mirrors the x position only: with 4
  // columns, column 0 is drawn in place 3, while r->col stays 0.
  for (auto& r : fImageInfo) {
    int32_t x = 0, y = 0;
    if (grid) {
      x = (tw + fHorizBorder) * (rtl ? n - col - 1 : col) + offX;
      y = row * (th + fVertBorder) + offY;
    }
    r->X = x;
    r->Y = y;
    r->row = grid ? row : 0;
    r->col = grid ? col : 0;
    fVWidth = std::max(fVWidth, x);
    fVHeight = std::max(fVHeight, y);
    if (grid && ++col >= n) {
      col = 0;
      ++row;
    }
  }
  // Up to here the extents hold the largest left and top positions; one more cell and gap turn
  // them into the size of the virtual space.
  fVWidth += tw + fHorizBorder;
  fVHeight += th + fVertBorder;
}

int32_t TPictrelMView::MaximumViewX() {
  // Not below 0, so it can serve as the upper limit of a clamp that starts at 0.
  return std::max(fVWidth - ClientWidth(), 0);
}
int32_t TPictrelMView::MaximumViewY() {
  return std::max(fVHeight - ClientHeight(), 0);
}

void TPictrelMView::Update() {
  if (fAnimation) fAnimation->SetImageCount(ImageCount());
  UpdateEx(true, false);
}

void TPictrelMView::UpdateEx(bool bUpdateCache, bool bRespositionSelection) {
  // fUpdating stops re-entry: showing or hiding a bar below can resize the client area, and WMSize
  // calls this method again.
  if (fLockPaint > 0 || fLockUpdate > 0 || fUpdating || fDestroying || !HandleAllocated()) return;
  const TComponentState state = ComponentState();
  // At design time the view is just repainted, without a layout; any other component state flag
  // ends the call.
  const bool designing = state == TComponentState{csDesigning};
  if (!(state.Empty() || designing) || !HasParentForm()) return;
  if (!designing) {
    fUpdating = true;
    if (bUpdateCache) ClearThumbnailCaches();
    UpdateCoords();
    const HWND wnd = Handle();
    // A bar that appears takes room from the client area and can make the other bar necessary, so
    // the step repeats until the client size holds still. The limit of 9 passes ends a case where
    // the bars keep switching each other on and off.
    for (int pass = 0; pass < 9; ++pass) {
      const int32_t cw = ClientWidth(), ch = ClientHeight();
      const int32_t mx = MaximumViewX(), my = MaximumViewY();
      bool changed = false;
      // The content may have shrunk or the window grown since the last scroll, so the position is
      // pulled back to the new end.
      if (fViewX > mx) fViewX = mx, changed = true;
      if (fViewY > my) fViewY = my, changed = true;
      if (changed) DoViewChange(0);
      // One bar: shown with a range of kScrollUnits, or hidden (disabled
      // when it must stay visible) while there is nothing to scroll.
      auto bar = [&](int which, int32_t client, int32_t maxView, double& ratio, int32_t view) {
        if (maxView <= 0) {
          if (fScrollBarsAlwaysVisible) {
            KQShowScrollBar(wnd, which, true, fFlatScrollBars);
            KQEnableScrollBar(wnd, which, ESB_DISABLE_BOTH, fFlatScrollBars);
          } else {
            KQShowScrollBar(wnd, which, false, fFlatScrollBars);
          }
          return;
        }
        // Pixels per scroll unit, kept for ScrollBy and SyncScrollPos. With a client size of 600
        // and a maximum view of 1400 it is 1999 / 65536, about 0.0305, and the page size becomes
        // 19670 units.
        ratio = (client + maxView - 1) / static_cast<double>(kScrollUnits);
        KQSetScrollInfo(wnd, which, 0, kScrollUnits - 1, uint32_t(TruncInt(client / ratio)),
                        TruncInt(view / ratio), true, fFlatScrollBars);
        KQEnableScrollBar(wnd, which, ESB_ENABLE_BOTH, fFlatScrollBars);
        KQShowScrollBar(wnd, which, true, fFlatScrollBars);
      };
      // The animation draws a scroll bar of its own.
      if (!fAnimation && (fScrollBars == ssHorizontal || fScrollBars == ssBoth))
        bar(SB_HORZ, cw, mx, fRXScroll, fViewX);
      // While animating, ssBoth loses both bars, but a plain ssVertical keeps its own.
      if (fScrollBars == ssVertical || (!fAnimation && fScrollBars == ssBoth))
        bar(SB_VERT, ch, my, fRYScroll, fViewY);
      if (ClientWidth() == cw && ClientHeight() == ch) break;
    }
    // Passed on after the loop, when the bars have settled and the client size is final.
    if (fAnimation) {
      fAnimation->SetViewWidth(ClientWidth());
      fAnimation->SetViewHeight(ClientHeight());
      fAnimation->SetCurrentImage(fSelectedItem);
    }
    // fUpdating is still set here, so an Update called from a handler returns at once instead of
    // nesting.
    CallBitmapChangeEvents();
    fUpdating = false;
  }
  // Needs the cell positions and extents worked out above, so it comes after the layout.
  if (bRespositionSelection) ScrollToSelected();
  Invalidate();
}

// ---------------------------------------------------------------- scrolling

void TPictrelMView::SetViewAxis(bool Horizontal, int32_t v) {
  int32_t& view = Horizontal ? fViewX : fViewY;
  if (v == view) return;
  view = std::clamp(v, 0, Horizontal ? MaximumViewX() : MaximumViewY());
  Invalidate();
  SyncScrollPos(Horizontal);
}

void TPictrelMView::SyncScrollPos(bool Horizontal) {
  const bool has = fScrollBars == ssBoth || fScrollBars == (Horizontal ? ssHorizontal : ssVertical);
  if (!has || !HandleAllocated()) return;
  // Turns pixels into bar units, the reverse of the multiplication in ScrollBy.
  KQSetScrollPos(Handle(), Horizontal ? SB_HORZ : SB_VERT,
                 TruncInt((Horizontal ? fViewX : fViewY) / (Horizontal ? fRXScroll : fRYScroll)),
                 true, fFlatScrollBars);
}

void TPictrelMView::SetViewX(int32_t v) {
  SetViewAxis(true, v);
}
void TPictrelMView::SetViewY(int32_t v) {
  SetViewAxis(false, v);
}

void TPictrelMView::SetViewXY(int32_t x, int32_t y) {
  if (!Parent() || (x == fViewX && y == fViewY)) return;
  // Both axes are set before the repaint and the bars are synchronised, so a diagonal move shows
  // no state in between.
  fViewX = std::clamp(x, 0, MaximumViewX());
  fViewY = std::clamp(y, 0, MaximumViewY());
  Invalidate();
  SyncScrollPos(true);
  SyncScrollPos(false);
}

void TPictrelMView::SetScrollBars(TScrollStyle Value) {
  fScrollBars = Value;
  if (HasParentForm() && HandleAllocated()) {
    // UpdateEx handles just the bars named in fScrollBars, so a bar dropped by the new value has
    // to be hidden here or it would stay.
    if (Value == ssNone || Value == ssVertical)
      KQShowScrollBar(Handle(), SB_HORZ, false, fFlatScrollBars);
    if (Value == ssNone || Value == ssHorizontal)
      KQShowScrollBar(Handle(), SB_VERT, false, fFlatScrollBars);
  }
  UpdateEx(false, false);
}

void TPictrelMView::SetScrollBarsAlwaysVisible(bool v) {
  fScrollBarsAlwaysVisible = v;
  Update();
}

void TPictrelMView::ScrollToSelected() {
  if (fLockPaint > 0 || fLockUpdate > 0 || !Parent() || fSelectImages) return;
  const TKQImageInfo* r = Info(fSelectedItem);
  if (!r) return;
  const int32_t w = ThumbWidth(), h = ThumbHeight();
  // Moves an axis as little as needed. Index 0 goes to the very start so that the leading gap
  // shows too; a cell before the view is aligned to its start, a visible one changes nothing, and
  // one beyond the end is aligned to the end: position 500, size 100 and client 400 give 200.
  auto axis = [](int32_t pos, int32_t index, int32_t size, int32_t view, int32_t client) {
    if (index == 0) return 0;
    if (pos < view) return pos;
    if (pos + size <= view + client) return view;
    return pos + size - client;
  };
  SetViewXY(axis(r->X, r->col, w, fViewX, ClientWidth()),
            axis(r->Y, r->row, h, fViewY, ClientHeight()));
}

void TPictrelMView::DoViewChange(int32_t Change) {
  // Moves made by code stay silent; the scroll and wheel handlers set fUserAction around their
  // work.
  if (OnViewChange && fUserAction) OnViewChange(this, Change);
}

void TPictrelMView::ScrollBy(bool Horizontal, int Code, int32_t Pos) {
  const TKQScrollBarParams& p = Horizontal ? *fHScrollBarParams : *fVScrollBarParams;
  const int32_t view = Horizontal ? fViewX : fViewY;
  // A step of -1 means automatic: a line is one cell with its gap, a page is the client size.
  const int32_t line =
      p.LineStep() != -1 ? p.LineStep()
                         : (Horizontal ? ThumbWidth() + fHorizBorder : ThumbHeight() + fVertBorder);
  const int32_t page =
      p.PageStep() != -1 ? p.PageStep() : (Horizontal ? ClientWidth() : ClientHeight());
  int32_t to = view;
  switch (Code) {
    case SB_LINEUP:
      to = view - line;
      break;
    case SB_LINEDOWN:
      to = view + line;
      break;
    case SB_PAGEUP:
      to = view - page;
      break;
    case SB_PAGEDOWN:
      to = view + page;
      break;
    case SB_THUMBTRACK:
      // Without tracking the view stays put during the drag and moves on SB_THUMBPOSITION, when
      // the thumb is released.
      if (!p.Tracking()) return;
      [[fallthrough]];
    case SB_THUMBPOSITION:
      to = TruncInt(Pos * (Horizontal ? fRXScroll : fRYScroll));
      break;
    case SB_TOP:
      to = 0;
      break;
    case SB_BOTTOM:
      to = Horizontal ? MaximumViewX() : MaximumViewY();
      break;
    // Other codes, such as SB_ENDSCROLL, leave the position as it is, but DoViewChange is still
    // called.
    default:
      break;
  }
  if (Horizontal)
    SetViewX(to);
  else
    SetViewY(to);
  DoViewChange(0);
}

void TPictrelMView::WMHScroll(TMessage& Message) {
  TKQView::WMHScroll(Message);
  fUserAction = true;
  // The high word carries the thumb position in 16 bits, which just holds the bar's largest
  // position, kScrollUnits - 1.
  ScrollBy(true, int(Message.WParam & 0xFFFF), int32_t((Message.WParam >> 16) & 0xFFFF));
  fUserAction = false;
}

void TPictrelMView::WMVScroll(TMessage& Message) {
  TKQView::WMVScroll(Message);
  fUserAction = true;
  ScrollBy(false, int(Message.WParam & 0xFFFF), int32_t((Message.WParam >> 16) & 0xFFFF));
  fUserAction = false;
}

void TPictrelMView::WMMouseWheel(TMessage& Message) {
  TKQView::WMMouseWheel(Message);
  const TKQMouseWheelParams& p = *fMouseWheelParams;
  if (p.Action == kqmwNone) return;
  fUserAction = true;
  // The cast restores the sign: 0xFF88 is -120. From here on just the direction counts, not how
  // far the wheel turned; -1 leads toward the start.
  const int16_t delta = static_cast<int16_t>((Message.WParam >> 16) & 0xFFFF);
  int32_t d = delta > 0 ? -1 : 1;
  if (p.InvertDirection) d = -d;
  switch (p.Action) {
    case kqmwVScroll: {
      // A grid of one row runs sideways, so the wheel scrolls it horizontally.
      const bool horz = fCurrentGridWidth == 0;
      // In the percentage variation Value counts eighths of a cell with its gap: a pitch of 160
      // and a Value of 4 move 80 pixels.
      int32_t step = d * p.Value;
      if (p.Variation == kqmwPercentage)
        step = d * TruncInt((horz ? ThumbWidth() + fHorizBorder : ThumbHeight() + fVertBorder) /
                            8.0 * p.Value);
      if (horz)
        SetViewX(fViewX + step);
      else
        SetViewY(fViewY + step);
      DoViewChange(0);
      break;
    }
    case kqmwZoom:
      // The relative step is at least 1, or a small zoom would get stuck: 2 percent of 20 rounds
      // to 0. A result at or below 0 is ignored by SetZoom.
      if (p.Variation == kqmwAbsolute)
        SetZoom(fZoom + d * p.Value);
      else
        SetZoom(fZoom + d * std::max<int64_t>(Round(p.Value * fZoom / 100.0), 1));
      break;
    case kqmwNavigate:
      Seek(d < 0 ? kqioSeekPrior : kqioSeekNext);
      break;
    default:
      break;
  }
  fUserAction = false;
}

void TPictrelMView::WMSize(TMessage& Message) {
  TKQView::WMSize(Message);
  // Starts again from the requested width, so a count pinned for the old window size is not
  // carried over.
  fCurrentGridWidth = fGridWidth;
  if (fZoom != 100) fCurrentGridWidth = CalcGridWidth();
  UpdateEx(false, false);
}

void TPictrelMView::WMEraseBkgnd(TMessage& Message) {
  // The back buffer covers the client area.
  Message.Result = 0;
}

// ---------------------------------------------------------------- hit tests

int32_t TPictrelMView::ImageAtGridPos(int32_t row, int32_t col) {
  return col + row * CalcGridWidth();
}

int32_t TPictrelMView::ImageAtPos(int32_t x, int32_t y, bool checkBounds) {
  return ImageAtPosEx(x, y, checkBounds, true);
}

int32_t TPictrelMView::ImageAtPosEx(int32_t x, int32_t y, bool checkBounds, bool ViewRelative) {
  if (fDisplayMode == mdSingle) return fFrame;
  // The animation gets the point as passed in, before the view offset is added.
  if (fAnimation) return fAnimation->FindImageAt(x, y);
  if (ViewRelative) {
    x += fViewX;
    y += fViewY;
  }
  const int32_t tw = ThumbWidth(), th = ThumbHeight();
  const int32_t n = CalcGridWidth();
  // Points beyond the last column or row count as the last one. With no centring, the gap before a
  // cell belongs to it: at a pitch of 110 and a border of 10, column 1 is drawn from 120 to 219
  // and is hit from 110.
  int32_t col = std::min(Div(x - CenteringOffsetX(), Pitch(tw, fHorizBorder)), n - 1);
  int32_t row = std::min(Div(y - CenteringOffsetY(), Pitch(th, fVertBorder)), CalcGridHeight() - 1);
  // Undoes the mirroring of UpdateCoords, so it has to follow the limit to n - 1.
  if (IsRightToLeftGrid()) col = n - col - 1;
  if (fCurrentGridWidth == 0) row = 0;
  int32_t idx = ImageAtGridPos(row, col);
  // The last row may have empty places. A region selection takes them as the last image; otherwise
  // nothing is hit.
  if (idx >= ImageCount())
    idx = fMultiSelectionOptions.Contains(kqmoRegion) ? ImageCount() - 1 : -1;
  if (idx < 0) return -1;
  // Leaves out the gaps and the space around the grid, which the division above has assigned to
  // the nearest cell.
  if (checkBounds) {
    const TKQImageInfo* r = Info(idx);
    if (!r || !(x >= r->X && x <= r->X + tw - 1 && y >= r->Y && y <= r->Y + th - 1)) return -1;
  }
  return idx;
}

int32_t TPictrelMView::ImageAtPosNotify(int32_t x, int32_t y, bool checkBounds, bool ViewRelative) {
  int32_t idx = ImageAtPosEx(x, y, checkBounds, ViewRelative);
  if (OnImageAtPos) OnImageAtPos(this, idx, x, y);
  return idx;
}

int32_t TPictrelMView::InsertingPoint(int32_t x, int32_t y) {
  int32_t col = Div(x + fViewX - CenteringOffsetX(), Pitch(ThumbWidth(), fHorizBorder));
  const int32_t row = Div(y + fViewY - CenteringOffsetY(), Pitch(ThumbHeight(), fVertBorder));
  const int32_t n = CalcGridWidth();
  // Column n is allowed, unlike in a hit test: it means after the last cell of the row. With 4
  // columns, row 1 and column 4 give index 8, the start of the next row. The limit to ImageCount
  // means appending.
  if (n > 0 && col > n) col = n;
  return std::min(col + row * n, ImageCount());
}

// ---------------------------------------------------------------- painting

int32_t TPictrelMView::UnLockPaint() {
  // Locks nest, and the update runs when the last one is released. The count does not go below 0,
  // so a surplus call just updates.
  if (fLockPaint > 0) --fLockPaint;
  if (fLockPaint == 0) {
    if (fAnimation) fAnimation->SetImageCount(ImageCount());
    UpdateEx(true, fSelectedImageAlwaysVisible);
  }
  return fLockPaint;
}

int32_t TPictrelMView::NPUnLockPaint() {
  // Releases a lock without the update, which is then up to the caller.
  if (fLockPaint > 0) --fLockPaint;
  return fLockPaint;
}

void TPictrelMView::Paint() {
  PaintToCanvas(Canvas());
  if (OnAfterEvent) OnAfterEvent(this, kqaePaint);
}

void TPictrelMView::PaintToCanvas(TCanvas* DestCanvas) {
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  if (fLockPaint > 0 || !HandleAllocated() || cw <= 0 || ch <= 0 || !DestCanvas) return;
  if (fBackBuffer->Width() != cw || fBackBuffer->Height() != ch)
    fBackBuffer->Allocate(cw, ch, kq24RGB);
  // While updates are locked, the copy below shows what the back buffer already holds.
  if (fLockUpdate == 0) {
    PaintTo(fBackBuffer.get());
    if (fTrackMouseSelection && fRubberBand) {
      // The rubber band: from the press point, where it now is in the view, to the mouse.
      TKQBitmapTarget band(fBackBuffer.get());
      TCanvas bandCanvas(&band);
      TKQCanvas c(&bandCanvas, true, true);
      c.Brush()->SetColor(0x85664F);
      c.Brush()->SetStyle(bsSolid);
      c.Brush()->SetTransparency(128);
      c.Pen()->SetColor(0x85664F);
      c.Pen()->SetWidth(1);
      c.Pen()->SetStyle(psSolid);
      c.Pen()->SetTransparency(255);
      // Press point plus the view position of that time gives a fixed place in the virtual space.
      // Pressed at 50 with the view at 200, the corner lies at -50 once the view has scrolled to
      // 300.
      const int32_t x0 = fHSVX1 + fHSX1 - fViewX, y0 = fHSVY1 + fHSY1 - fViewY;
      // The mouse may be on any side of the press point, so the corners are put in order first.
      c.Rectangle(std::min(x0, fLastMouseMoveX), std::min(y0, fLastMouseMoveY),
                  std::max(x0, fLastMouseMoveX), std::max(y0, fLastMouseMoveY));
    }
  }
  // This platform's screens take every colour: the copy is always the block copy.
  TKQBitmapTarget target(fBackBuffer.get());
  TCanvas src(&target);
  BitBlt(*DestCanvas, 0, 0, cw, ch, &src, 0, 0, SRCCOPY);
}
