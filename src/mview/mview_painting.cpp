// TPictrelMView: painting the cells into the back buffer, and what painting
// decides on the way: which images to request, which reduced thumbnails to
// keep in "ICACHE", which far-away full images to release.

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

#include "base/numeric.h"
#include "convert/resample.h"
#include "core/bitmap_utils.h"
#include "core/color_helpers.h"
#include "core/drawing_routines.h"
#include "core/geometry.h"
#include "core/text_routines.h"
#include "io/annotations.h"
#include "io/params.h"
#include "mview/mview_resources.h"
#include "mview/mview_text.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/canvas.h"
#include "platform/locale_format.h"
#include "proc/geometric_effects.h"
#include "proc/shadows.h"
#include "view/pictrel_view.h"

using TLoaderLock = std::lock_guard<std::recursive_mutex>;

namespace {
// Draws a picture at (x, y) of Dest at its own size; its alpha blends only
// when asked.
void DrawPicture(TKQBitmap& Picture, TKQBitmap* Dest, int32_t x, int32_t y, bool EnableAlpha) {
  const int32_t w = Picture.Width(), h = Picture.Height();
  if (w < 1 || h < 1) return;
  Picture.RenderToTKQBitmapEx(Dest, x, y, w, h, 0, 0, w, h,
                              EnableAlpha && Picture.HasAlphaChannel(), 255, rfNone, kqlNormal,
                              1.0);
}
}  // namespace

// Either form counts: the full image, or the reduced copy that PaintCell may leave as the sole
// one. The lock keeps loader threads from changing the record meanwhile.
bool TPictrelMView::HasPicture(int32_t idx) const {
  TLoaderLock lock(fThreadCS);
  const TKQImageInfo* r = Info(idx);
  return r && (r->image || r->cacheImage);
}

void TPictrelMView::SetBackgroundStyle(TKQBackgroundStyle Value) {
  fBackgroundStyle = Value;
  Update();
}

void TPictrelMView::SetThumbnailsBackgroundStyle(TKQBackgroundStyle Value) {
  fThumbnailsBackgroundStyle = Value;
  Update();
}

void TPictrelMView::SetGradientEndColor(TColor Value) {
  fGradientEndColor = Value;
  Update();
}

void TPictrelMView::SetWallPaper(const TPicture* Value) {
  if (Value != fWallPaper.get()) fWallPaper->Assign(Value);
  Update();
}

void TPictrelMView::SetWallPaperStyle(TKQWallPaperStyle Value) {
  if (Value == fWallPaperStyle) return;
  fWallPaperStyle = Value;
  Update();
}

void TPictrelMView::SetAnnotationsVisible(bool Value) {
  if (Value == fAnnotationsVisible) return;
  fAnnotationsVisible = Value;
  Update();
}

void TPictrelMView::PaintStyledRect(TKQBitmap* Dest, TKQBackgroundStyle Style, TColor Color,
                                    int32_t x, int32_t y, int32_t w, int32_t h,
                                    TBitmap* WallPaper) {
  // The image view's painter draws on a framework canvas: it draws into a
  // scratch bitmap so the back buffer keeps its own storage. Only the part
  // inside Dest is copied.
  const int32_t l = std::max(x, 0), t = std::max(y, 0);
  const int32_t r = std::min(x + w, Dest->Width()), b = std::min(y + h, Dest->Height());
  if (r <= l || b <= t) return;
  // The scratch covers the whole rectangle, so a gradient or pattern keeps its shape when part
  // lies outside. For x = -10, w = 100 and a Dest 80 wide, the copy takes columns 10 to 89 into 0
  // to 79.
  TKQBitmap scratch(w, h, Dest->PixelFormat());
  scratch.SetLocation(kqTBitmap);
  TPictrelView::PaintViewBackground(
      ComponentState(), scratch.Canvas(), scratch.VclBitmap(), Style, Color, 0, 0, w, h, 0, 0, 0, 0,
      fChessboardSize, fChessboardBrushStyle, fGradientEndColor, WallPaper, fWallPaperStyle);
  // Painting only: a back buffer that cannot take a row shows what it had.
  (void)scratch.CopyRectTo(Dest, l - x, t - y, l, t, r - l, b - t);
}

void TPictrelMView::PaintBackground(TKQBitmap* Dest) {
  TBitmap* wallPaper = fWallPaper->Empty() ? nullptr : fWallPaper->Graphic();
  if (fBackgroundStyle == kqbsSolid && !wallPaper) {
    Dest->Fill(static_cast<double>(ColorToRGB(fBackGround)));
    return;
  }
  PaintStyledRect(Dest, fBackgroundStyle, fBackGround, 0, 0, Dest->Width(), Dest->Height(),
                  wallPaper);
}

// Returns null when the stored image is to be drawn as it is; otherwise the caller owns the copy.
// The tests come first so that the bitmap is copied just for images that have annotations.
std::unique_ptr<TKQBitmap> TPictrelMView::AnnotatedCopy(int32_t idx, TKQBitmap* Image) {
  if (!fAnnotationsVisible || fStoreType == kqtThumb || !fMIO || !KQAnnotLayerOps()) return nullptr;
  TIOParamsVals* params = fMIO->Params(idx);
  if (!params) return nullptr;
  const bool vector = !params->PictrelAnnot().IsEmpty();
  const bool imaging = params->HasImagingAnnot() && !params->ImagingAnnot().IsEmpty();
  if (!vector && !imaging) return nullptr;
  auto copy = std::make_unique<TKQBitmap>();
  copy->Assign(Image);
  try {
    if (vector) params->PictrelAnnot().DrawToBitmap(copy.get(), true);
    if (imaging) params->ImagingAnnot().DrawToBitmap(copy.get(), true);
  } catch (const std::exception&) {
    // Annotations that cannot be drawn leave the picture as it is.
    return nullptr;
  }
  return copy;
}

// Paints the visible cells and notes the first and last of them, which then bound the look-ahead
// requests and the release of far-away images. A removal on the way starts the pass again.
void TPictrelMView::PaintTo(TKQBitmap* Dest) {
  // An animation draws the view instead of the cells.
  if (fAnimation) {
    PaintAnimation(Dest);
    return;
  }
  PaintBackground(Dest);
  SnapshotForLoader();
  // OnAllDisplayed fires at the end when the visible cells all have pictures now and did not
  // before. oldAll holds the earlier state and is also cleared when a picture is missing in this
  // pass, so one loaded on the spot counts as a change.
  bool oldAll = fAllDisplayed;
  fAllDisplayed = true;
  int32_t drawn = 0, first = -1, last = ImageCount() - 1;
  bool restart = true;
  while (restart) {
    restart = false;
    const int32_t count = ImageCount();
    const int32_t n = fDisplayMode == mdSingle && count > 0 ? 1 : count;
    int32_t idx = 0;
    if (fPlaying || fDisplayMode == mdSingle) {
      fFrame = std::clamp(fFrame, 0, std::max(count - 1, 0));
      idx = fFrame;
    }
    first = -1;
    last = count - 1;
    // With n equal to count each image is visited once, wrapping at the end: with 5 images and a
    // start at 3 the order is 3, 4, 0, 1, 2.
    for (int32_t j = 0; j < n; ++j, idx = idx + 1 < count ? idx + 1 : 0) {
      if (OnDrawProgress && n > 1) OnDrawProgress(this, TruncInt(j * 100.0 / n), idx);
      if (!IsVisible(idx)) {
        // The first hidden cell after a visible one fixes last: with cells 4 to 9 showing, cell 10
        // sets it to 9. If the visible cells reach the end, count - 1 stands.
        if (first != -1 && last == count - 1) last = idx - 1;
        continue;
      }
      if (first == -1) first = idx;
      if (!HasPicture(idx)) {
        oldAll = false;
        // The selected image is loaded on the spot; others are queued when there is a thread pool.
        // A refused request also falls back to loading here, and failure of that load is what
        // marks an image for removal.
        const bool queued =
            idx != fSelectedItem && fThreadPoolSize != 0 && RequestImageLoad(idx, drawn);
        if (!queued && !LoadImageNow(idx) && fRemoveCorrupted) {
          // Removal shifts the later indices, so positions and the loader's snapshot are renewed
          // and the loop starts over with a new count.
          RemoveImage(idx, false);
          UpdateCoords();
          SnapshotForLoader();
          restart = true;
          break;
        }
      }
      const bool selected = fVisibleSelection && fDisplayMode == mdGrid &&
                            (idx == fSelectedItem || (fEnableMultiSelect && IsSelected(idx)));
      if (!HasPicture(idx)) fAllDisplayed = false;
      PaintCell(Dest, idx, selected);
      ++drawn;
    }
  }
  const int32_t count = ImageCount();
  if (fLookAhead > 0 && fThreadPoolSize > 0 && last + 1 < count) {
    std::vector<int32_t> ahead;
    // Bounded by the images left: with last = 9, 12 images and a look-ahead of 5, k is 2 and
    // images 10 and 11 are considered.
    const int32_t k = std::min(fLookAhead, count - last - 1);
    for (int32_t i = last + 1; i <= last + k; ++i)
      if (!HasPicture(i)) ahead.push_back(i);
    SetLookAheadList(ahead);
    for (int32_t i : ahead) RequestImageLoad(i, -1);
  }
  if (fMaintainInvisibleImages >= 0 && first >= 0) {
    // The margin is the larger of the two settings, so images just requested ahead are not dropped
    // at once. With cells 20 to 29 visible and m = 10, images 10 to 39 stay. A negative
    // fMaintainInvisibleImages turns the release off.
    const int32_t m = std::max(fLookAhead, fMaintainInvisibleImages);
    TLoaderLock lock(fThreadCS);
    for (int32_t i = 0; i < count; ++i) {
      TKQImageInfo& r = *fImageInfo[size_t(i)];
      if ((i < first - m || i > last + m) && HasImageSource(r) && i != fSelectedItem)
        DropStoredPicture(r);
    }
  }
  if (OnDrawProgress && count > 1) OnDrawProgress(this, 100, 0);
  if (fAllDisplayed && !oldAll && count > 0 && OnAllDisplayed) OnAllDisplayed(this);
}

// Draws back to front: background or frame picture, the picture, texts, check box, borders. The
// lock is held throughout, since r and its pictures are used up to the end and loader threads
// share them.
void TPictrelMView::PaintCell(TKQBitmap* Dest, int32_t idx, bool Selected) {
  TLoaderLock lock(fThreadCS);
  TKQImageInfo* r = Info(idx);
  if (!r) return;
  const int32_t T = GetTextBlockWidth();
  int32_t U, B;
  // T above 0 means a text block to the right of the picture. The two gaps are then averaged to
  // centre the picture vertically: 10 and 30 become 20 and 20.
  if (T > 0) {
    U = B = (fSetUpperGap + fSetBottomGap) / 2;
  } else if (fShowText) {
    U = fUpperGap;
    B = fBottomGap;
  } else {
    U = fSetUpperGap;
    B = fSetBottomGap;
  }
  int32_t W = ThumbWidth(), H = ThumbHeight();
  int32_t cx = r->X - fViewX, cy = r->Y - fViewY;
  // A frame picture behind the cell; the picture goes into its opening.
  const bool framed = fThumbnailFrame && fThumbnailFrameSelected;
  if (framed) {
    TKQBitmap& frame = Selected ? *fThumbnailFrameSelected : *fThumbnailFrame;
    if (frame.Width() > 0 && frame.Height() > 0)
      frame.RenderToTKQBitmapEx(Dest, cx, cy, std::max(W - T, 1), H, 0, 0, frame.Width(),
                                frame.Height(), frame.HasAlphaChannel(), 255, rfNone, kqlNormal,
                                1.0);
    const TRect fr = fThumbnailFrameRect;
    W = fr.Right - fr.Left;
    H = fr.Bottom - fr.Top;
    cx += fr.Left;
    cy += fr.Top;
  }
  const int32_t I = fShowText && T == 0 && !r->InfoText.empty()
                        ? FontTextHeight(fInfoTextFont.get(), r->InfoText)
                        : 0;
  // BW and BH are the box left for the picture, at least 1 by 1. With H = 120, gaps of 10 and 20
  // and an info text 14 high, BH is 76.
  const int32_t BW = std::max(W - 2 * fSideGap - T, 1), BH = std::max(H - B - U - I, 1);
  const TColor C = fDrawImageBackground ? r->Background
                   : Selected           ? (Enabled() ? fThumbnailsBackgroundSelected : cl3DLight)
                                        : fThumbnailsBackground;
  if (fFillThumbnail) {
    if (fThumbnailsBackgroundStyle == kqbsSolid) {
      Dest->FillRect(cx, cy, cx + W - 1, cy + H - 1, static_cast<double>(ColorToRGB(C)));
    } else {
      PaintStyledRect(Dest, fThumbnailsBackgroundStyle, C, cx, cy, W, H, nullptr);
    }
  }

  int32_t x = cx, y = cy, w = 0, h = 0;
  bool drawnPicture = false;
  if (r->cacheImage) {
    TKQBitmap cached;
    // The cached copy was already scaled, annotated, rounded and shadowed when it was stored, so
    // it is just centred. r->internalrect still holds the values from that paint.
    fCacheList->CopyToKQBitmap(r->cacheImage, &cached);
    w = cached.Width();
    h = cached.Height();
    x = cx + std::abs(W - w - T) / 2;
    y = cy + U + std::abs(BH - h) / 2;
    DrawPicture(cached, Dest, x, y, fEnableAlphaChannel);
    drawnPicture = true;
  } else if (r->image) {
    TKQBitmap* src = fImageList->GetBitmap(r->image);
    const int32_t iw = src ? src->Width() : 0, ih = src ? src->Height() : 0;
    if (iw >= 1 && ih >= 1) {
      const bool picture = r->SourceType == kqstDefault || r->SourceType == kqstCustomImage;
      const TKQVSoftShadow& shadow = *fSoftShadow;
      const bool shadowed =
          shadow.Enabled &&
          (r->SourceType == kqstFileIcon ? fThumbnailOptionsEx.Contains(kqtxShowShadowForIcons)
           : r->SourceType == kqstFolderIcon
               ? fThumbnailOptionsEx.Contains(kqtxShowShadowForFolders)
               : true);
      // S is the room the shadow adds. The picture is fitted into the box less S, so that both
      // together fit.
      const int32_t S =
          shadowed ? KQSoftShadowMargin(shadow.Radius, shadow.OffsetX, shadow.OffsetY) : 0;
      const int32_t P = fThumbnailClipping >= 1 && picture ? fThumbnailClipping : 0;
      int32_t vw = 0, vh = 0;
      KQFitSizeClipped(iw, ih, std::max(BW - S, 1), std::max(BH - S, 1), vw, vh, P, w, h);
      // With clipping, w and h may exceed the box; cw and ch are the part that shows. A 133 by 100
      // picture in a 100 by 100 box is later cut to its middle 100 columns.
      int32_t cw = std::min(BW - S, w), ch = std::min(BH - S, h);
      bool E = false, D = false;
      if (picture) {
        E = fThumbnailOptionsEx.Contains(kqtxStretchSmallImages);
      } else if (fIconSize == kqicStretchHD || fIconSize == kqicStretchAll) {
        // Under kqicStretchHD an icon larger than 32 on both sides is scaled to the box, while a
        // smaller one is marked for doubling: given room, 48 by 48 is fitted and 32 by 32 becomes
        // 64 by 64.
        E = (iw > 32 && ih > 32) || fIconSize == kqicStretchAll;
        D = !E;
      }
      // Without stretching, a picture smaller than the box on both sides keeps its own size. The
      // comma makes all four assignments one statement under the if.
      if (!E && iw < BW - S && ih < BH - S) w = cw = iw, h = ch = ih;
      cw = std::max(cw, 1);
      ch = std::max(ch, 1);
      y = cy + U + (std::abs(BH - ch) - S) / 2;
      // S is taken off so that picture and shadow are centred together: W = 120, cw = 80, S = 10
      // and no text block leave 15 on each side of the 90 in use.
      x = cx + (std::abs(W - cw) - S - T) / 2;
      TKQBitmap work;
      TResampleFilter filter = fThumbnailDisplayFilter;
      if (src->PixelFormat() == kq1g && (w < iw || h < ih)) {
        work.Allocate(w, h, kq24RGB);
        filter = rfFastLinear;
      } else {
        work.Allocate(w, h, src->PixelFormat());
      }
      // The image's own annotations go onto a copy, so the stored image
      // stays as it was.
      std::unique_ptr<TKQBitmap> annotated = AnnotatedCopy(idx, src);
      KQResampleBitmap(annotated ? annotated.get() : src, &work, filter, nullptr, nullptr);
      // Equal sizes mean nothing was clipped, and only then is a marked icon doubled. Otherwise
      // the surplus around the centre is cut off.
      if (work.Width() == cw && work.Height() == ch) {
        if (D) KQDoubleBitmapSize(&work);
      } else {
        work.Resize(cw, ch, 0, 255, kqhCenter, kqvCenter);
      }
      w = work.Width();
      h = work.Height();
      if (fThumbsRounded > 0) {
        // fThumbsRounded divides the shorter side, so a larger value gives smaller corners: 90 /
        // 10 gives a radius of 9.
        const int32_t radius = std::min(W - T, H) / fThumbsRounded;
        KQApplyRoundImage(&work, radius, radius);
      }
      if (S < 1) {
        r->internalrect = TRect{0, 0, w, h};
      } else {
        const int32_t dw = w, dh = h;
        w += S;
        h += S;
        // The picture's place inside the bitmap with its shadow, used by the inner border here and
        // on later paints from the cache. With a width of 80 and S = 10 it runs from 5 to 86.
        r->internalrect.Left = (w - dw) / 2;
        r->internalrect.Top = (h - dh) / 2;
        r->internalrect.Right = r->internalrect.Left + dw + 1;
        r->internalrect.Bottom = r->internalrect.Top + dh + 1;
        KQApplySoftShadow(&work, shadow.OffsetX, shadow.OffsetY, nullptr, this,
                          KQColorToTRGB(ColorToRGB(shadow.ShadowColor)), true, shadow.Intensity,
                          shadow.Radius);
        w = work.Width();
        h = work.Height();
      }
      DrawPicture(work, Dest, x, y, fEnableAlphaChannel);
      drawnPicture = true;
      if (fEnableImageCaching) {
        r->cacheImage = fCacheList->AddKQBitmap(&work);
        if (r->cacheImage) {
          fCacheList->SetImageOriginalWidth(r->cacheImage,
                                            fImageList->GetImageOriginalWidth(r->image));
          fCacheList->SetImageOriginalHeight(r->cacheImage,
                                             fImageList->GetImageOriginalHeight(r->image));
        }
      }
    }
    if (src) fImageList->ReleaseBitmap(src, false);
    // kqtFastThumb keeps just the reduced copy, and the next paint takes the cache branch. The
    // borrowed bitmap is given back before the picture it came from is dropped.
    if (fEnableImageCaching && r->cacheImage && fStoreType == kqtFastThumb) DropStoredPicture(*r);
  } else if (!fThumbnailOptionsEx.Contains(kqtxShowIconWhileLoading) &&
             fThumbnailOptionsEx.Contains(kqtxEnableInternalIcons)) {
    // The built-in placeholder, fitted to the picture box once.
    if (!fPlaceholder || fPlaceholder->Width() != BW || fPlaceholder->Height() != BH) {
      TKQBitmap icon;
      if (KQLoadMViewIcon(&icon, 1000)) {
        int32_t fw = 1, fh = 1;
        KQFitSize(icon.Width(), icon.Height(), BW, BH, fw, fh);
        fPlaceholder = std::make_unique<TKQBitmap>();
        fPlaceholder->Allocate(fw, fh, icon.PixelFormat());
        KQResampleBitmap(&icon, fPlaceholder.get(), fThumbnailDisplayFilter, nullptr, nullptr);
      }
    }
    if (fPlaceholder) {
      w = fPlaceholder->Width();
      h = fPlaceholder->Height();
      x = cx + std::abs(W - w - T) / 2;
      y = cy + U + std::abs(BH - h) / 2;
      DrawPicture(*fPlaceholder, Dest, x, y, fEnableAlphaChannel);
    }
  }

  TKQBitmapTarget target(Dest);
  TCanvas canvas(&target);
  if (r->image || r->cacheImage) {
    if (drawnPicture && fThumbnailsInternalBorder &&
        (r->SourceType == kqstDefault || r->SourceType == kqstCustomImage)) {
      canvas.Pen()->Color = fThumbnailsInternalBorderColor;
      canvas.Pen()->Width = 1;
      canvas.Brush()->Style = bsClear;
      canvas.Rectangle(x + r->internalrect.Left, y + r->internalrect.Top, x + r->internalrect.Right,
                       y + r->internalrect.Bottom);
    }
    // A styled cell background stays only behind the picture: the bands
    // around it are the plain cell colour.
    if (fFillThumbnail && fThumbnailsBackgroundStyle != kqbsSolid) {
      const double c = static_cast<double>(ColorToRGB(C));
      // Left and right bands take the full height, top and bottom just the width between them. The
      // limits are exclusive while FillRect includes its corners, hence the -1; empty bands are
      // skipped.
      auto band = [&](int32_t l, int32_t t, int32_t rr, int32_t b) {
        if (rr > l && b > t) Dest->FillRect(l, t, rr - 1, b - 1, c);
      };
      band(cx, cy, x, cy + H);
      band(x + w, cy, cx + W, cy + H);
      band(x, cy, x + w, y);
      band(x, y + h, x + w, cy + H);
    }
  }
  if (fShowText) {
    // Texts come after the bands, which would otherwise paint over them.
    DrawCellText(canvas, idx, Selected, fTopTextFont.get(), kqmtpTop, cx, cy, W, H, B, I, T);
    DrawCellText(canvas, idx, Selected, fInfoTextFont.get(), kqmtpInfo, cx, cy, W, H, B, I, T);
    DrawCellText(canvas, idx, Selected, fBottomTextFont.get(), kqmtpBottom, cx, cy, W, H, B, I, T);
  }
  if (fStyle == kqmsACD && w > 0 && h > 0)
    KQDrawFrame3D(canvas, x, y, x + w - 1, y + h - 1, 0x808080, 0xFFFFFF);
  // A selected cell shows its empty box as the hovered one does.
  DrawCheckbox(&canvas, idx, false, Selected, TRect{cx, cy, cx + W, cy + H});
  // Borders, then the selection frame (or the modern border), one pixel at
  // a time outside the cell.
  canvas.Brush()->Style = bsClear;
  canvas.Pen()->Width = 1;
  if (!fModernStyling && fThumbnailsBorderWidth > 0) {
    canvas.Pen()->Color = Enabled() ? fThumbnailsBorderColor : clBtnShadow;
    const int32_t rr = fThumbsRounded != 0 ? std::min(W - T, H) / fThumbsRounded : 0;
    for (int32_t i = 1; i <= fThumbnailsBorderWidth; ++i)
      if (rr > 0)
        canvas.RoundRect(cx - i, cy - i, cx + W + i, cy + H + i, rr, rr);
      else
        canvas.Rectangle(cx - i, cy - i, cx + W + i, cy + H + i);
  }
  if ((fModernStyling || Selected) && !framed) {
    // In modern style each cell without a frame picture gets this frame, unselected ones with the
    // plain border's width and colour. Otherwise it marks selected cells, over the plain border. A
    // framed cell shows selection by its own picture instead.
    const int32_t L = !Selected   ? fThumbnailsBorderWidth
                      : Focused() ? fSelectionWidth
                                  : fSelectionWidthNoFocus;
    canvas.Pen()->Color = !Selected   ? fThumbnailsBorderColor
                          : Enabled() ? fSelectionColor
                                      : clBtnShadow;
    for (int32_t i = 1; i <= L; ++i) canvas.Rectangle(cx - i, cy - i, cx + W + i, cy + H + i);
  }
}

// ---------------------------------------------------------------- cell texts

std::string TPictrelMView::ExpandTextMacro(const std::string& Text, int32_t idx) {
  // Only a text that is a macro as a whole is expanded, in any letter case; one with a macro in
  // the middle, or an unknown one, comes back unchanged.
  if (Text.empty() || Text[0] != '$') return Text;
  const std::string m = KQUpperCaseA(Text);
  const TKQImageInfo* r = Info(idx);
  if (!r) return Text;
  const std::string& f = r->Filename;
  auto join = [](const std::string& a, const std::string& b) {
    return a.empty() ? b : b.empty() ? a : a + ", " + b;
  };
  auto sizeText = [&] {
    const int64_t n = ImageFileSize(idx);
    return n > 0 ? KQSizeToStr(n) : std::string();
  };
  auto date = [](double d, bool withTime) {
    return d >= 1.0 ? (withTime ? KQDateTimeToStr(d) : KQDateToStr(d)) : std::string();
  };
  auto dims = [&] {
    const int32_t w = ImageOriginalWidth(idx);
    return w > 0 ? std::to_string(w) + " x " + std::to_string(ImageOriginalHeight(idx))
                 : std::string();
  };
  if (m == "$KQM_FILENAME$") return KQDisplayNameOfPath(f, true);
  if (m == "$KQM_FILENAMENOEXT$") {
    std::string name = KQDisplayNameOfPath(f, true);
    const size_t ext = KQExtractFileExt(f, true).size();
    // The comparison keeps the unsigned subtraction from wrapping when the extension is longer
    // than the name.
    name.resize(name.size() > ext ? name.size() - ext : 0);
    return name;
  }
  if (m == "$KQM_FILEPATH$") {
    // The separator stays: "pics/a.jpg" gives "pics/". A name without one has no path to show.
    const size_t p = f.find_last_of("/:");
    return p == std::string::npos ? std::string() : f.substr(0, p + 1);
  }
  if (m == "$KQM_IMAGE_DIMENSIONS$")
    return ImageOriginalWidth(idx) >= 1
               ? dims() + " x " + std::to_string(ImageBitCount(idx)) + "bit"
               : std::string();
  if (m == "$KQM_IMAGE_DIM_AND_SIZE$") return join(dims(), sizeText());
  if (m == "$KQM_FILESIZE$") return sizeText();
  if (m == "$KQM_FILECREATEDATE$") return date(ImageCreateDate(idx), false);
  if (m == "$KQM_FILECREATEDATETIME$") return date(ImageCreateDate(idx), true);
  if (m == "$KQM_FILECREATEDATE_AND_SIZE$")
    return join(date(ImageCreateDate(idx), false), sizeText());
  if (m == "$KQM_FILEEDITDATE$") return date(ImageEditDate(idx), false);
  if (m == "$KQM_FILEEDITDATETIME$") return date(ImageEditDate(idx), true);
  if (m == "$KQM_FILEEDITDATE_AND_SIZE$") return join(date(ImageEditDate(idx), false), sizeText());
  if (m == "$KQM_FILETYPE$") return KQShellTypeName(f);
  return Text;
}

std::string TPictrelMView::ShownText(int32_t idx, TKQMTextPos Position) {
  std::string text = Position == kqmtpTop    ? ImageTopText(idx)
                     : Position == kqmtpInfo ? ImageInfoText(idx)
                                             : ImageBottomText(idx);
  // Expanded before OnGetText runs, so the handler sees the expanded text and its own replacement
  // is not expanded. An empty result draws nothing.
  text = ExpandTextMacro(text, idx);
  if (OnGetText) OnGetText(this, idx, Position, text);
  return text;
}

void TPictrelMView::DrawCellText(TCanvas& Canvas, int32_t idx, bool Selected, TFont* Font,
                                 TKQMTextPos Position, int32_t cx, int32_t cy, int32_t W, int32_t H,
                                 int32_t B, int32_t I, int32_t T) {
  std::string Text = ShownText(idx, Position);
  if (Text.empty()) return;
  Canvas.Font()->Assign(*Font);
  TBrushStyle style = fTextBackgroundStyle;
  TColor background = fTextBackgroundColor;
  TKQMTruncSide side = fTextTruncSide;
  if (OnGetTextEx) {
    // The handler works on the canvas font and local copies, so its changes hold for this one
    // text. Colours for disabled and selected cells are set afterwards and override its font
    // colour.
    OnGetTextEx(this, idx, Position, Text, Canvas.Font(), style, background, side);
    if (Text.empty()) return;
  }
  if (!Enabled())
    Canvas.Font()->Color = clGrayText;
  else if (Selected && fSelectedFontColor != clNone)
    Canvas.Font()->Color = fSelectedFontColor;
  Canvas.Brush()->Style = style;
  if (style != bsClear) Canvas.Brush()->Color = background;
  const int32_t available = T > 0 ? T - 2 * fTextMargin : W - 2 * fTextMargin - 2;
  std::string shown;
  KQShortenText(Text, side == kqmtsLeft ? 0 : 1, Canvas, shown, available);
  const int32_t tw = KQTextWidth(Canvas, shown), th = KQTextHeight(Canvas, shown);
  int32_t x, y;
  if (T > 0) {
    x = cx + W + fTextMargin - T;
    // The block is split into three equal rows, one for each position. With H = 120, a margin of 6
    // and text 12 high, e is 36, g is 8, and the texts start 14, 50 and 86 below the cell's top.
    const int32_t e = (H - 2 * fTextMargin) / 3;
    const int32_t g = std::max(0, (e - th) / 3);
    y = cy + fTextMargin + g + (Position == kqmtpInfo ? e : Position == kqmtpBottom ? 2 * e : 0);
  } else {
    x = cx + 1 + (W - tw - 2) / 2;
    y = Position == kqmtpTop    ? cy + fTextMargin
        : Position == kqmtpInfo ? cy + H - B - I
                                : cy + H - th - 1 - fTextMargin;
  }
  Canvas.TextOut(x, y, shown);
  if (fStyle == kqmsACD) KQDrawFrame3D(Canvas, x - 2, y, x + tw + 1, y + th, 0x808080, 0xFFFFFF);
}
