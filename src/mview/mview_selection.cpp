// TPictrelMView: the selection model: one current image and, with
// multi-selection enabled, the list of selected images in selection order.

#include <algorithm>

#include "mview/pictrel_mview.h"

void TPictrelMView::SelectInternal(int32_t idx) {
  fChangedSel = false;
  if (fPlaying || idx < 0 || idx >= ImageCount()) return;
  const int32_t oldSelected = fSelectedItem;
  const size_t oldCount = fMultiSelectedImages.size();
  if (fSelectedItem >= 0 && fSelectedBitmap) {
    fImageList->ReleaseBitmap(fSelectedBitmap, true);
    fSelectedBitmap = nullptr;
  }
  bool listChanged = false;
  if (fEnableMultiSelect) {
    if (!fMultiSelecting) {
      for (int32_t i : fMultiSelectedImages) DoImageDeselect(i);
      listChanged = !fMultiSelectedImages.empty();
      fMultiSelectedImages.clear();
    } else if (!fSelectImages) {
      auto it = std::find(fMultiSelectedImages.begin(), fMultiSelectedImages.end(), idx);
      if (it != fMultiSelectedImages.end() &&
          (!fMultiSelectionOptions.Contains(kqmoLeaveOneSelected) ||
           fMultiSelectedImages.size() > 1)) {
        DoImageDeselect(idx);
        fMultiSelectedImages.erase(it);
        listChanged = true;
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
  if (fSelectImages) {
    fSelectedItem = -1;
  } else {
    fSelectedItem = idx;
    ForgetSelectedBitmap();
    CallBitmapChangeEvents();
    DoImageSelect(idx);
  }
  fChangedSel =
      listChanged || oldSelected != fSelectedItem || oldCount != fMultiSelectedImages.size();
}

void TPictrelMView::DeselectAll() {
  if (fSelectedItem >= 0 && fSelectedBitmap) {
    fImageList->ReleaseBitmap(fSelectedBitmap, true);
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

void TPictrelMView::DeSelect() {
  DeselectAll();
  UpdateEx(false, false);
}

void TPictrelMView::SetSelectedImage(int32_t v) {
  if (fPlaying || v < 0 || v >= ImageCount() || (v == fSelectedItem && !fMultiSelecting)) return;
  SelectInternal(v);
  fPriorHSIDX = v;
  if (!fSelectImages) UpdateEx(false, fSelectedImageAlwaysVisible);
}

bool TPictrelMView::IsSelected(int32_t idx) const {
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
  std::sort(fMultiSelectedImages.begin(), fMultiSelectedImages.end());
}

void TPictrelMView::SetSelectedImageAlwaysVisible(bool v) {
  fSelectedImageAlwaysVisible = v;
  if (v) ScrollToSelected();
}

void TPictrelMView::DoImageSelect(int32_t idx) {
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
  for (int32_t i = 0; i + 1 < ImageCount(); ++i) fMultiSelectedImages.push_back(i);
  SelectInternal(ImageCount() - 1);
  fMultiSelecting = was;
  UpdateEx(false, false);
}

void TPictrelMView::CopySelection(TPictrelMView* SourceMView) {
  if (!SourceMView || SourceMView->ImageCount() != ImageCount() || !fEnableMultiSelect) return;
  DeselectAll();
  const bool was = fMultiSelecting;
  fMultiSelecting = true;
  for (int32_t i = 0; i < ImageCount(); ++i)
    if (SourceMView->IsSelected(i)) SelectInternal(i);
  fMultiSelecting = was;
  Update();
}
