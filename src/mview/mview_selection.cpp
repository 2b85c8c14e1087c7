// TPictrelMView: the selection model: one current image and, with
// multi-selection enabled, the list of selected images in selection order.

#include <algorithm>

#include "mview/pictrel_mview.h"

// Applies one selection step under the current flags and reports in fChangedSel whether something
// changed. Without fMultiSelecting the list is emptied before idx is added; with it, an index
// already listed is toggled off unless fSelectImages is set. Repainting is left to the callers.
void TPictrelMView::SelectInternal(int32_t idx) {
  fChangedSel = false;
  if (fPlaying || idx < 0 || idx >= ImageCount()) return;
  const int32_t oldSelected = fSelectedItem;
  const size_t oldCount = fMultiSelectedImages.size();
  // The bitmap held for the old current image is given back before another image becomes current,
  // and the pointer is cleared so that it is not released twice.
  if (fSelectedItem >= 0 && fSelectedBitmap) {
    ReleaseBitmap(fSelectedBitmap, true);
    fSelectedBitmap = nullptr;
  }
  bool listChanged = false;
  if (fEnableMultiSelect) {
    if (!fMultiSelecting) {
      // The deselect events go out while the images are still listed, so a handler that calls
      // IsSelected still gets true for them.
      for (int32_t i : fMultiSelectedImages) DoImageDeselect(i);
      listChanged = !fMultiSelectedImages.empty();
      fMultiSelectedImages.clear();
    } else if (!fSelectImages) {
      auto it = std::find(fMultiSelectedImages.begin(), fMultiSelectedImages.end(), idx);
      // With kqmoLeaveOneSelected, a list of only image 4 keeps it when 4 is chosen again, while a
      // list of 4 and 7 drops 4 and leaves 7.
      if (it != fMultiSelectedImages.end() &&
          (!fMultiSelectionOptions.Contains(kqmoLeaveOneSelected) ||
           fMultiSelectedImages.size() > 1)) {
        DoImageDeselect(idx);
        fMultiSelectedImages.erase(it);
        listChanged = true;
        // With fSelectInclusive set, the image just removed is added again below, so it stays
        // selected and moves to the end of the list.
        if (!fSelectInclusive) {
          // A toggle-off: nothing is current afterwards.
          fSelectedItem = -1;
          fChangedSel = true;
          return;
        }
      }
    }
    // An image listed already moves to the end: listed twice, it would be
    // deleted twice (taking a neighbour with it).
    std::erase(fMultiSelectedImages, idx);
    fMultiSelectedImages.push_back(idx);
    listChanged = true;
  }
  // In a batch no image is current and no select event is raised; SelectImage or EndSelectImages
  // chooses the current image afterwards.
  if (fSelectImages) {
    fSelectedItem = -1;
  } else {
    fSelectedItem = idx;
    ForgetSelectedBitmap();
    CallBitmapChangeEvents();
    DoImageSelect(idx);
  }
  // With multi-selection enabled listChanged is true by now, so choosing the same image again also
  // counts as a change. In single selection the comparison with the old current image decides.
  fChangedSel =
      listChanged || oldSelected != fSelectedItem || oldCount != fMultiSelectedImages.size();
}

void TPictrelMView::DeselectAll() {
  if (fSelectedItem >= 0 && fSelectedBitmap) {
    ReleaseBitmap(fSelectedBitmap, true);
    fSelectedBitmap = nullptr;
  }
  if (fEnableMultiSelect) {
    for (int32_t i : fMultiSelectedImages) DoImageDeselect(i);
    fMultiSelectedImages.clear();
  } else if (fSelectedItem >= 0) {
    DoImageDeselect(fSelectedItem);
  }
  fSelectedItem = -1;
}

// Unlike DeselectAll, which leaves the display alone so that callers can go on changing the
// selection, this also repaints.
void TPictrelMView::DeSelect() {
  DeselectAll();
  UpdateEx(false, false);
}

void TPictrelMView::SetSelectedImage(int32_t v) {
  // Choosing the current image again is ignored, except while multi-selecting, where the call must
  // get through to toggle it off.
  if (fPlaying || v < 0 || v >= ImageCount() || (v == fSelectedItem && !fMultiSelecting)) return;
  SelectInternal(v);
  fPriorHSIDX = v;
  // In a batch the repaint is left out; SelectImage and EndSelectImages repaint once at their end.
  if (!fSelectImages) UpdateEx(false, fSelectedImageAlwaysVisible);
}

bool TPictrelMView::IsSelected(int32_t idx) const {
  // Both places are checked because single selection sets only fSelectedItem and a batch fills
  // only the list.
  return idx == fSelectedItem || std::find(fMultiSelectedImages.begin(), fMultiSelectedImages.end(),
                                           idx) != fMultiSelectedImages.end();
}

void TPictrelMView::SetEnableMultiSelect(bool v) {
  if (v == fEnableMultiSelect) return;
  fEnableMultiSelect = v;
  Update();
}

int32_t TPictrelMView::MultiSelectedImages(int32_t i) const {
  return i >= 0 && i < MultiSelectedImagesCount() ? fMultiSelectedImages[size_t(i)] : -1;
}

void TPictrelMView::MultiSelectSortList() {
  // Sorting gives up the order of selection: the last entry is then the highest index, not the
  // image chosen last. The current image does not change.
  std::sort(fMultiSelectedImages.begin(), fMultiSelectedImages.end());
}

void TPictrelMView::SetSelectedImageAlwaysVisible(bool v) {
  fSelectedImageAlwaysVisible = v;
  if (v) ScrollToSelected();
}

void TPictrelMView::SetSelectionAntialiased(bool v) {
  fSelectionAntialiased = v;
  Update();
}

void TPictrelMView::DoImageSelect(int32_t idx) {
  // Selecting from code stays silent: the event needs fUserAction, which KeyDown sets while it
  // handles a key.
  if (OnImageSelect && fUserAction) OnImageSelect(this, idx);
}

void TPictrelMView::DoImageDeselect(int32_t idx) {
  if (OnImageDeselect && fUserAction && !fDestroying) OnImageDeselect(this, idx);
}

void TPictrelMView::SelectAll() {
  if (!fEnableMultiSelect || ImageCount() == 0) return;
  DeselectAll();
  const bool was = fMultiSelecting;
  fMultiSelecting = true;
  // All but the last image are listed directly, without select events. Of 5 images, 0 to 3 are
  // pushed here and 4 goes through SelectInternal, with fMultiSelecting on so that the list is not
  // emptied again.
  for (int32_t i = 0; i + 1 < ImageCount(); ++i) fMultiSelectedImages.push_back(i);
  SelectInternal(ImageCount() - 1);
  fMultiSelecting = was;
  UpdateEx(false, false);
}

void TPictrelMView::CopySelection(TPictrelMView* SourceMView) {
  // Indices are taken over unchanged, so both viewers must hold the same number of images.
  if (!SourceMView || SourceMView->ImageCount() != ImageCount() || !fEnableMultiSelect) return;
  DeselectAll();
  const bool was = fMultiSelecting;
  fMultiSelecting = true;
  // Runs in index order, not in the source's selection order: a source list of 5, 2 arrives here
  // as 2, 5, with 5 added last.
  for (int32_t i = 0; i < ImageCount(); ++i)
    if (SourceMView->IsSelected(i)) SelectInternal(i);
  fMultiSelecting = was;
  Update();
}

bool TPictrelMView::DoSelectionChanging() {
  bool allow = true;
  if (OnSelectionChanging && !fDestroying) OnSelectionChanging(this, allow);
  return allow;
}

void TPictrelMView::DoAfterEvent(TKQAfterEvent Event) {
  if (OnAfterEvent) OnAfterEvent(this, Event);
}

void TPictrelMView::SelectImage(int32_t idx) {
  if (idx >= 0 && idx < ImageCount() && !IsSelected(idx)) {
    const bool was = fMultiSelecting;
    // The two flags make SetSelectedImage add idx without emptying the list or toggling. That
    // leaves no current image, so idx is made current by hand below.
    fSelectImages = true;
    fMultiSelecting = true;
    SetSelectedImage(idx);
    fSelectImages = false;
    fMultiSelecting = was;
    fSelectedItem = idx;
    ForgetSelectedBitmap();
    CallBitmapChangeEvents();
  }
  UpdateEx(false, false);
}

void TPictrelMView::UnSelectImage(int32_t idx) {
  if (idx >= 0 && idx < ImageCount() && IsSelected(idx)) {
    if (idx == fSelectedItem) {
      if (fSelectedBitmap) {
        ReleaseBitmap(fSelectedBitmap, true);
        fSelectedBitmap = nullptr;
      }
      ClearImageCache(idx);
      // No other image takes over as current, even when some remain listed.
      fSelectedItem = -1;
    }
    std::erase(fMultiSelectedImages, idx);
    fChangedSel = true;
    // Raised after the removal, so the handler already sees the image as unselected.
    DoImageDeselect(idx);
  }
  UpdateEx(false, false);
}

void TPictrelMView::ToggleSelectImage(int32_t idx) {
  if (idx < 0 || idx >= ImageCount()) return;
  if (IsSelected(idx))
    UnSelectImage(idx);
  else
    SelectImage(idx);
}

// Opens a batch that EndSelectImages must close, since the flags set here stay on until then. In
// between, SetSelectedImage only adds to the list.
void TPictrelMView::BeginSelectImages() {
  DeselectAll();
  fSelectImages = true;
  fMultiSelecting = true;
}

void TPictrelMView::EndSelectImages() {
  fSelectImages = false;
  fMultiSelecting = false;
  // The image added last becomes current: after 3, 8, 5 it is 5. An empty list, as when
  // multi-selection is disabled, leaves none current.
  if (!fMultiSelectedImages.empty()) {
    fSelectedItem = fMultiSelectedImages.back();
    ForgetSelectedBitmap();
  }
  CallBitmapChangeEvents();
  UpdateEx(false, false);
}

// Selects by mouse position in one of three ways: the dragged rectangle, a range reached with
// Shift, or the single image hit. Ctrl or Shift turns fMultiSelecting on for this call only, so
// each way out restores it.
void TPictrelMView::SelectAtPos(int32_t x, int32_t y, TShiftState Shift) {
  const bool was = fMultiSelecting;
  if (Shift.Contains(ssCtrl) || Shift.Contains(ssShift)) fMultiSelecting = true;
  auto listed = [this](int32_t i) {
    return std::find(fMultiSelectedImages.begin(), fMultiSelectedImages.end(), i) !=
           fMultiSelectedImages.end();
  };
  // A release at the exact point of the press is no region and is handled as a plain click below.
  if (fMultiSelectionOptions.Contains(kqmoRegion) && (x != fHSX1 || y != fHSY1)) {
    if (!fMultiSelecting) DeselectAll();
    // The rectangle between the press and (x, y), in grid coordinates.
    const int32_t px = fHSVX1 + fHSX1, py = fHSVY1 + fHSY1;
    // The press point has its own stored view offset, so scrolling during the drag counts: a press
    // at 50 with offset 0 and a release at 80 with offset 100 span 50 to 180.
    const int32_t mx = x + fViewX, my = y + fViewY;
    const int32_t left = std::max(std::min(px, mx), 0), top = std::max(std::min(py, my), 0);
    const int32_t right = std::max(px, mx), bottom = std::max(py, my);
    const int32_t tw = ThumbWidth(), th = ThumbHeight();
    for (int32_t gy = top; gy <= bottom;) {
      int32_t last = -1;
      for (int32_t gx = left; gx <= right;) {
        const int32_t i = ImageAtPosNotify(gx, gy, true, false);
        // Listed images are skipped because SelectInternal could toggle them off.
        if (i >= 0 && !listed(i)) SelectInternal(i);
        const TKQImageInfo* r = Info(i);
        if (r) last = i;
        // A hit jumps past the thumbnail and its border, a miss moves one pixel. With X = 4, width
        // 100 and border 4 the next probe is at 108. The max with gx + 1 keeps the loop advancing.
        gx = r ? std::max(gx + 1, r->X + tw + fHorizBorder) : gx + 1;
      }
      const TKQImageInfo* r = Info(last);
      // The row step follows the last thumbnail hit on this line; a line without hits moves down
      // one pixel.
      gy = r ? std::max(gy + 1, r->Y + th + fVertBorder) : gy + 1;
    }
    if (fVisibleSelection) UpdateEx(false, false);
    CallBitmapChangeEvents();
    fMultiSelecting = was;
    return;
  }
  const int32_t i = ImageAtPosNotify(x, y, fCheckThumbBoundsOnSelect, true);
  if (i < 0) {
    fMultiSelecting = was;
    return;
  }
  // Kept in a local because SelectInternal changes fSelectedItem while the range is being added.
  const int32_t cur = fSelectedItem;
  if (fEnableMultiSelect && Shift.Contains(ssShift) && (i != cur || fMultiSelecting)) {
    if (fMultiSelectionOptions.Contains(kqmoRegionOnShift)) {
      const int32_t r0 = std::min(ImageRow(cur), ImageRow(i)),
                    r1 = std::max(ImageRow(cur), ImageRow(i));
      const int32_t c0 = std::min(ImageCol(cur), ImageCol(i)),
                    c1 = std::max(ImageCol(cur), ImageCol(i));
      // Covers the grid rectangle between both images: from row 0, column 3 to row 2, column 1 it
      // visits rows 0 to 2 and columns 1 to 3. The two corner images are skipped, and the clicked
      // one follows last.
      for (int32_t row = r0; row <= r1; ++row)
        for (int32_t col = c0; col <= c1; ++col) {
          const int32_t k = ImageAtGridPos(row, col);
          if (k != cur && k != i && k >= 0 && k < ImageCount() && !listed(k)) SelectInternal(k);
        }
    } else {
      // Walks towards the clicked image, excluding both ends: from 7 to 4 it visits 6 and 5. With
      // no current image (-1) and a click on 3 it visits 0, 1 and 2.
      const int32_t step = cur < i ? 1 : -1;
      for (int32_t k = cur + step; k != i; k += step)
        if (k >= 0 && !listed(k)) SelectInternal(k);
    }
  }
  // The clicked image comes last so that it ends up current; if it was already listed while
  // multi-selecting, this call can toggle it off instead.
  SelectInternal(i);
  if (fVisibleSelection) UpdateEx(false, false);
  CallBitmapChangeEvents();
  fMultiSelecting = was;
}
