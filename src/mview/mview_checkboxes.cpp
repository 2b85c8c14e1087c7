// TPictrelMView: the check boxes drawn in a corner of each cell, their
// pictures, hit test and clicks, and the checked state of the images.

#include <memory>

#include "mview/pictrel_mview.h"
#include "platform/raster.h"
#include "platform/system.h"

namespace {

// The built-in look of a box: the system's menu check-mark size.
std::unique_ptr<TBitmap> KQMakeCheckboxBitmap(bool Checked) {
  const int32_t w = GetSystemMetrics(SM_CXMENUCHECK), h = GetSystemMetrics(SM_CYMENUCHECK);
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  TCanvas c(b.get());
  DrawFrameControl(c, TRect{0, 0, w, h}, DFC_BUTTON,
                   DFCS_BUTTONCHECK | (Checked ? DFCS_CHECKED : 0));
  return b;
}

// A copy of a caller's picture, or null.
std::unique_ptr<TBitmap> CopyPicture(TBitmap* Source) {
  // The copy leaves the caller free to destroy its picture. Null for a missing or empty source
  // makes MakeCheckboxPictures fall back to the built-in look.
  if (!Source || Source->Empty()) return nullptr;
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(Source->Width(), Source->Height());
  TCanvas c(b.get());
  c.Draw(0, 0, Source);
  return b;
}

}  // namespace

// Fills in only what is missing, so a custom checked picture can stand beside a built-in unchecked
// one.
void TPictrelMView::MakeCheckboxPictures() {
  if (!fCheckedBitmap) fCheckedBitmap = KQMakeCheckboxBitmap(true);
  if (!fUncheckedBitmap) fUncheckedBitmap = KQMakeCheckboxBitmap(false);
}

void TPictrelMView::SetCheckboxes(TKQMCheckboxType v) {
  if (v == fCheckboxes) return;
  fCheckboxes = v;
  Invalidate();
}

void TPictrelMView::SetCheckboxPos(TKQMCheckboxPos v) {
  if (v == fCheckboxPos) return;
  fCheckboxPos = v;
  Invalidate();
}

bool TPictrelMView::ImageChecked(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r && r->Checked;
}

void TPictrelMView::SetImageChecked(int32_t idx, bool v) {
  TKQImageInfo* r = Info(idx);
  // An unchanged state leaves here, so the counter below moves only on a real change.
  if (!r || r->Checked == v) return;
  r->Checked = v;
  // A negative count means the total is not known yet, and CheckedCount will work it out when
  // asked. A known total is adjusted in place: checking one more image turns 4 into 5.
  if (fCheckedCount >= 0) fCheckedCount += v ? 1 : -1;
  RedrawCheckbox(Canvas(), idx, false);
}

int32_t TPictrelMView::CheckedCount() {
  // The images are counted once; after that SetImageChecked keeps the total current.
  if (fCheckedCount < 0) {
    fCheckedCount = 0;
    for (const auto& r : fImageInfo)
      if (r->Checked) ++fCheckedCount;
  }
  return fCheckedCount;
}

void TPictrelMView::CheckAll() {
  // DrawCheckbox draws nothing while fLockPaint is above zero, so the loop changes states without
  // painting box by box, and one Invalidate at the end shows the result.
  LockPaint();
  for (int32_t i = 0; i < ImageCount(); ++i) SetImageChecked(i, true);
  NPUnLockPaint();
  Invalidate();
}

void TPictrelMView::UncheckAll() {
  LockPaint();
  for (int32_t i = 0; i < ImageCount(); ++i) SetImageChecked(i, false);
  NPUnLockPaint();
  Invalidate();
}

// Passing null for a picture brings back the built-in one, since the stored copy is replaced in
// either case.
void TPictrelMView::SetCheckboxParams(int32_t iHorzMargin, int32_t iVertMargin,
                                      TBitmap* CustomCheckedImage, TBitmap* CustomUncheckedImage) {
  fCheckboxMargins = {iHorzMargin, iVertMargin};
  fCheckedBitmap = CopyPicture(CustomCheckedImage);
  fUncheckedBitmap = CopyPicture(CustomUncheckedImage);
  Invalidate();
}

// Cell is in view coordinates, which include the scroll offset; Client takes that offset off. The
// checked picture's size places the box for both states. With a cell from 100 to 200, a width of
// 16 and a margin of 4, a right-hand box starts at 180, or at 130 in the client area when fViewX
// is 50.
TRect TPictrelMView::CheckboxRect(const TRect& Cell, bool Client) {
  MakeCheckboxPictures();
  const int32_t w = fCheckedBitmap->Width(), h = fCheckedBitmap->Height();
  const bool right = fCheckboxPos == kqcpTopRight || fCheckboxPos == kqcpBottomRight;
  int32_t x = right ? Cell.Right - w - fCheckboxMargins.X : Cell.Left + fCheckboxMargins.X;
  const bool bottom = fCheckboxPos == kqcpBottomLeft || fCheckboxPos == kqcpBottomRight;
  int32_t y = bottom ? Cell.Bottom - h - fCheckboxMargins.Y : Cell.Top + fCheckboxMargins.Y;
  if (Client) {
    x -= fViewX;
    y -= fViewY;
  }
  return TRect{x, y, x + w, y + h};
}

void TPictrelMView::DrawCheckbox(TCanvas* Canvas, int32_t idx, bool Client, bool Hover,
                                 const TRect& Cell) {
  const TKQImageInfo* r = Info(idx);
  if (fCheckboxes == kqcbNone || fLockPaint > 0 || !Canvas || !r) return;
  MakeCheckboxPictures();
  const TRect b = CheckboxRect(Cell, Client);
  if (Client &&
      (b.Right <= 0 || b.Bottom <= 0 || b.Left >= ClientWidth() || b.Top >= ClientHeight()))
    return;
  // A checked box is drawn in every mode but kqcbNone. An unchecked one needs the mouse over it or
  // kqcbAlways.
  if (r->Checked)
    Canvas->Draw(b.Left, b.Top, fCheckedBitmap.get());
  else if (Hover || fCheckboxes == kqcbAlways)
    Canvas->Draw(b.Left, b.Top, fUncheckedBitmap.get());
}

void TPictrelMView::RedrawCheckbox(TCanvas* Canvas, int32_t idx, bool Hover) {
  const TKQImageInfo* r = Info(idx);
  if (!r) return;
  DrawCheckbox(Canvas, idx, true, Hover,
               TRect{r->X, r->Y, r->X + ThumbWidth(), r->Y + ThumbHeight()});
}

int32_t TPictrelMView::CheckboxAtPos(int32_t x, int32_t y) {
  // DrawCheckbox makes the pictures, so without one no box has been drawn since they were last set
  // and there is nothing to hit.
  if (fCheckboxes == kqcbNone || !fCheckedBitmap) return -1;
  const int32_t idx = ImageAtPos(x, y, true);
  const TKQImageInfo* r = Info(idx);
  if (!r) return -1;
  const TRect b = CheckboxRect(TRect{r->X, r->Y, r->X + ThumbWidth(), r->Y + ThumbHeight()}, false);
  // The box was computed in view coordinates, so the mouse position is moved there by adding the
  // scroll offset.
  const int32_t gx = x + fViewX, gy = y + fViewY;
  return gx >= b.Left && gx <= b.Right && gy >= b.Top && gy <= b.Bottom ? idx : -1;
}

void TPictrelMView::ClickCheckboxAtPos(int32_t x, int32_t y) {
  const int32_t i = CheckboxAtPos(x, y);
  if (i < 0) return;
  // c starts as the opposite state and goes to OnCheckboxClick before anything is stored. What it
  // holds afterwards is applied, and if that equals the present state, SetImageChecked does
  // nothing.
  bool c = !ImageChecked(i);
  if (OnCheckboxClick) OnCheckboxClick(this, i, c);
  SetImageChecked(i, c);
}
