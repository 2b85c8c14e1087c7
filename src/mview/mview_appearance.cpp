// TPictrelMView: the two packaged looks (modern styling and preset frames),
// the settings whose side effects reach the stores or the scroll bars, and
// the repaint of single images.

#include <algorithm>

#include "io/pictrel_io.h"
#include "mview/pictrel_mview.h"
#include "mview/preset_frames.h"
#include "platform/scroll_bars.h"
#include "proc/pictrel_proc.h"

using TLoaderLock = std::lock_guard<std::recursive_mutex>;

void TPictrelMView::SetModernStyling(bool bAutoGridWidth, int32_t iThumbWidth,
                                     int32_t iThumbHeight) {
  fModernStyling = true;
  fStyle = kqmsFlat;
  fSoftShadow->Radius = 2.0;
  fSoftShadow->OffsetX = 2;
  fSoftShadow->OffsetY = 2;
  fSoftShadow->Intensity = 70;
  fSoftShadow->Enabled = true;
  fBackGround = clWindow;
  fThumbnailsBackground = clWindow;
  fThumbnailsBackgroundSelected = 0xFCEADA;
  fSelectionColor = 0xCEA27D;
  fTextMargin = 2;
  fHorizBorder = 8;
  fVertBorder = 8;
  fThumbnailsBorderWidth = 1;
  fThumbnailsBorderColor = clBtnFace;
  fTextBackgroundStyle = bsClear;
  fThumbnailsInternalBorder = false;
  if (fThumbnailDisplayFilter == rfNone) fThumbnailDisplayFilter = rfFastLinear;
  fSelectedImageAlwaysVisible = true;
  if (iThumbWidth > 0) {
    SetThumbWidth(iThumbWidth);
    ClearThumbnailCaches();
  }
  if (iThumbHeight > 0) {
    SetThumbHeight(iThumbHeight);
    ClearThumbnailCaches();
  }
  if (bAutoGridWidth) fGridWidth = fCurrentGridWidth = -1;
}

void TPictrelMView::SetPresetThumbnailFrame(int32_t PresetIndex, TColor UnSelectedColor,
                                            TColor SelectedColor) {
  const std::vector<std::unique_ptr<TKQPresetImage>>& presets = KQPresetImages();
  if (PresetIndex < 0 || PresetIndex >= static_cast<int32_t>(presets.size())) return;
  const TKQPresetImage& preset = *presets[size_t(PresetIndex)];
  SetEnableAlphaChannel(true);
  SetFillThumbnail(false);
  SetSelectionWidth(0);
  SetShowText(false);
  SetStyle(kqmsFlat);
  SetDrawImageBackground(false);
  fThumbnailFrame = std::make_unique<TKQBitmap>();
  fThumbnailFrameSelected = std::make_unique<TKQBitmap>();
  {
    std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(fThumbnailFrame.get());
    io->LoadFromBuffer(preset.Data, preset.Size, preset.FileFormat);
  }
  fThumbnailFrameRect = preset.ThumbRect;
  fThumbnailFrameSelected->Assign(fThumbnailFrame.get());
  // White parts of the frame become the colour: each channel moves by (c - 255).
  auto tint = [](TKQBitmap* Frame, TColor Color) {
    const TColor rgb = ColorToRGB(Color);
    const int32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    std::unique_ptr<TPictrelProc> proc = TPictrelProc::CreateFromBitmap(Frame);
    proc->IntensityRGBAll(r - 255, g - 255, b - 255);
  };
  tint(fThumbnailFrameSelected.get(), SelectedColor);
  tint(fThumbnailFrame.get(), UnSelectedColor);
  SetThumbWidth(fThumbnailFrame->Width());
  SetThumbHeight(fThumbnailFrame->Height());
  Update();
}

void TPictrelMView::UpdateImage(int32_t idx) {
  if (idx < 0 || idx >= ImageCount()) return;
  ClearImageCache(idx);
  RepaintImage(idx);
}

void TPictrelMView::RepaintImage(int32_t idx) {
  const TKQImageInfo* r = Info(idx);
  if (!r) return;
  UpdateEx(false, false);
  // Only the image's cell is drawn again.
  ValidateRect(ClientRect());
  RestartAnimation();
  const int32_t x = r->X - fViewX, y = r->Y - fViewY;
  InvalidateRect(TRect{x, y, x + ThumbWidth(), y + ThumbHeight()});
}

void TPictrelMView::ReloadImage(int32_t idx) {
  {
    TLoaderLock lock(fThreadCS);
    TKQImageInfo* r = Info(idx);
    if (!r || !HasImageSource(*r)) return;
    // What a load read before is not read again.
    DropPendingLoads(r);
    // Handed out (to the processing component, a print, a save): kept.
    if (!DropStoredPicture(*r)) return;
    if (r->cacheImage) {
      fCacheList->Delete(r->cacheImage);
      r->cacheImage = nullptr;
    }
  }
  UpdateEx(false, false);
}

void TPictrelMView::SetFlatScrollBars(bool v) {
  if (v == fFlatScrollBars) return;
  fFlatScrollBars = v;
  // The flat bars start hidden over an empty range until the next update
  // shows what is needed; this platform draws them as the plain ones.
  if (v && HandleAllocated()) {
    const HWND wnd = Handle();
    SetScrollRange(wnd, SB_HORZ, 0, 0, false);
    SetScrollRange(wnd, SB_VERT, 0, 0, false);
    FlatSB_ShowScrollBar(wnd, SB_BOTH, false);
  }
}

void TPictrelMView::SetImageCacheUseDisk(bool v) {
  if (v == fImageCacheUseDisk) return;
  fImageCacheUseDisk = v;
  Clear();
}

void TPictrelMView::SetEnableResamplingOnMinor(bool v) {
  if (v)
    fThumbnailOptionsEx.Include(kqtxStretchSmallImages);
  else
    fThumbnailOptionsEx.Exclude(kqtxStretchSmallImages);
  Update();
}

int32_t TPictrelMView::UnLockUpdate() {
  return UnLockUpdateEx();
}

int32_t TPictrelMView::UnLockUpdateEx() {
  if (fLockUpdate > 0) --fLockUpdate;
  if (fLockUpdate == 0) UpdateEx(true, fSelectedImageAlwaysVisible);
  return fLockUpdate;
}
