// Size changes that keep the pixels, moves within the bitmap, the geometry
// operations as methods of the bitmap, and region-of-interest bitmaps and
// canvases that write themselves back into their parent when freed.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "convert/bilevel.h"
#include "convert/flip_crop.h"
#include "convert/resample.h"
#include "convert/rotate.h"
#include "core/bitmap_beside.h"
#include "core/bit_helpers.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/kq_canvas.h"
#include "core/resource_limits.h"
#include "core/view_types.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

// A region bitmap: a copy of a rectangle of its parent that goes back into
// the parent when it is freed.
class TKQROIBitmap final : public TKQBitmap {
 public:
  TKQROIBitmap(TKQBitmap* Parent, int32_t Left, int32_t Top)
      : fParent(Parent), fLeft(Left), fTop(Top) {}
  TKQROIBitmap(TKQBitmap* Parent, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom)
      : TKQBitmap(Parent, Left, Top, Right, Bottom), fParent(Parent), fLeft(Left), fTop(Top) {}
  ~TKQROIBitmap() override {
    try {
      WriteBack();
    } catch (...) {
      // A destructor must not throw; a failed write-back leaves the parent as it was.
    }
  }

 private:
  void WriteBack() {
    if (!fParent || IsEmpty() || fParent->IsEmpty()) return;
    // A region wholly outside its parent has nothing to give back.
    if (static_cast<int64_t>(fLeft) + Width() <= 0 || fLeft >= fParent->Width() ||
        static_cast<int64_t>(fTop) + Height() <= 0 || fTop >= fParent->Height())
      return;
    if (PixelFormat() == kq32RGB) {
      if (fParent->PixelFormat() == kq24RGB) {
        fParent->MergeWithAlpha(this, fLeft, fTop);
        return;
      }
      // The merge draws on kq24RGB only: any other parent gets it through a
      // kq24RGB copy of the part covered, which goes back as a region does.
      const int32_t sx = std::max(fLeft, 0), sy = std::max(fTop, 0);
      const auto ex = static_cast<int32_t>(
          std::min<int64_t>(static_cast<int64_t>(fLeft) + Width(), fParent->Width()) - 1);
      const auto ey = static_cast<int32_t>(
          std::min<int64_t>(static_cast<int64_t>(fTop) + Height(), fParent->Height()) - 1);
      TKQROIBitmap part(fParent, sx, sy, ex, ey);
      if (part.IsEmpty()) return;
      if (part.PixelFormat() != kq24RGB) part.SetPixelFormat(kq24RGB);
      if (part.PixelFormat() == kq24RGB) part.MergeWithAlpha(this, fLeft - sx, fTop - sy);
      return;
    }
    if (fParent->PixelFormat() == kq8p && PixelFormat() != kq8p) {
      // Indices must point into the parent's palette, not a new one.
      MapToParentPalette();
    } else if (fParent->PixelFormat() == kq1g && PixelFormat() != kq1g) {
      // What was drawn on a black-and-white image takes, pixel by pixel,
      // the nearer of black and white: the bitmap's own conversion would
      // dither strokes into dots, or with its mean threshold turn a page of
      // one colour into the other.
      TKQBitmap bits;
      bits.SetLocation(kqMemory);
      if (!bits.Allocate(Width(), Height(), kq1g) ||
          !KQThresholdToBilevel(this, &bits, 128, nullptr))
        return;
      AssignImage(&bits);
    } else if (PixelFormat() != fParent->PixelFormat()) {
      // The alpha channel stays with this bitmap while the pixels convert.
      SetPixelFormat(fParent->PixelFormat());
      if (PixelFormat() != fParent->PixelFormat()) return;
    }
    if (PixelFormat() != fParent->PixelFormat()) return;
    // A region freed has no one to answer to: rows of the parent that
    // cannot take it are as for any writer (a file store remembers a
    // failed write).
    (void)CopyRectTo(fParent, 0, 0, fLeft, fTop, Width(), Height());
    fParent->SetFull(false);
    if (TKQBitmap* a = AlphaChannelOpt(); a && !a->IsEmpty()) {
      TKQBitmap* pa = fParent->AlphaChannel();
      if (pa) {
        (void)a->CopyRectTo(pa, 0, 0, fLeft, fTop, a->Width(), a->Height());
        pa->SetFull(false);
      }
    }
  }

  void MapToParentPalette() {
    if (PixelFormat() != kq24RGB) SetPixelFormat(kq24RGB);
    if (PixelFormat() != kq24RGB) return;
    const TRGB* pal = fParent->PaletteBuffer();
    const int32_t n = std::min(fParent->PaletteLength(), 256);
    if (!pal || n <= 0) return;
    TKQBitmap idx;
    idx.SetLocation(kqMemory);
    if (!idx.Allocate(Width(), Height(), kq8p) || idx.IsEmpty()) return;
    fParent->CopyPaletteTo(&idx);
    for (int32_t y = 0; y < Height(); ++y) {
      const auto* s = static_cast<const TRGB*>(GetScanline(y));
      auto* d = static_cast<uint8_t*>(idx.GetScanline(y));
      if (!s || !d) return;
      for (int32_t x = 0; x < Width(); ++x)
        d[x] = static_cast<uint8_t>(KQNearestPaletteIndex(pal, n, s[x]));
    }
    AssignImage(&idx);
    idx.CopyPaletteTo(this);
  }

  TKQBitmap* fParent;
  int32_t fLeft, fTop;
};

// What a region canvas draws on; a base of the canvas so that it outlives
// the canvas's own drawing state and writes back only when that is gone.
struct TKQROICanvasTarget {
  std::unique_ptr<TKQBitmap> Region;
  std::unique_ptr<TCanvas> FrameworkCanvas;
  explicit TKQROICanvasTarget(std::unique_ptr<TKQBitmap> r) : Region(std::move(r)) {
    FrameworkCanvas = std::make_unique<TCanvas>(Region->VclBitmap());
  }
  ~TKQROICanvasTarget() {
    FrameworkCanvas.reset();
    Region.reset();  // writes the drawing back
  }
};

class TKQROICanvas final : private TKQROICanvasTarget, public TKQCanvas {
 public:
  TKQROICanvas(std::unique_ptr<TKQBitmap> Region, bool AntiAlias, bool UseGDIPlus)
      : TKQROICanvasTarget(std::move(Region)),
        TKQCanvas(FrameworkCanvas.get(), AntiAlias, UseGDIPlus, this->Region->VclBitmap()) {
    SetROIBitmap(this->Region.get());
  }
  ~TKQROICanvas() override {
    ResetTransform();
    SetROIBitmap(nullptr);
  }
};

}  // namespace

// ---------------------------------------------------------------- resize

void TKQBitmap::Resize(int32_t NewWidth, int32_t NewHeight, double BackgroundValue,
                       int32_t AlphaValue, TKQHAlign HorizAlign, TKQVAlign VertAlign) {
  if (IsVirtual()) {
    SetWidth(NewWidth);
    SetHeight(NewHeight);
    return;
  }
  if (NewWidth <= 0 || NewHeight <= 0) return;
  if (!KQCanMakeImage(NewWidth, NewHeight, BitCount() + (HasAlphaChannel() ? 8 : 0))) return;
  // No room for the result leaves the picture as it was, as a size past the
  // limits or a row that cannot be read does: nothing is raised, and callers
  // compare the size they asked with the one they got.
  try {
    if (IsEmpty()) {
      // Nothing to keep: the new image is all background.
      SetWidth(NewWidth);
      SetHeight(NewHeight);
      if (Width() != NewWidth || Height() != NewHeight) return;
      FillRect(0, 0, NewWidth - 1, NewHeight - 1, BackgroundValue);
      return;
    }
    const int32_t W = Width(), H = Height();
    // The part kept: taken from (sx, sy) of the old image, placed at (dx, dy)
    // of the new one by the alignments.
    const auto place = [](int32_t from, int32_t to, bool centre, bool end, int32_t& s, int32_t& d,
                          int32_t& n) {
      const int32_t shift = centre ? (std::max(from, to) - std::min(from, to)) / 2
                            : end  ? std::max(from, to) - std::min(from, to)
                                   : 0;
      s = to < from ? shift : 0;
      d = to < from ? 0 : shift;
      n = std::min(from, to);
    };
    int32_t sx, dx, cw, sy, dy, ch;
    place(W, NewWidth, HorizAlign == kqhCenter, HorizAlign == kqhRight, sx, dx, cw);
    place(H, NewHeight, VertAlign == kqvCenter, VertAlign == kqvBottom, sy, dy, ch);
    // The result is made at its final size and taken over whole: the old
    // image and the new one are all that is ever held, whatever the shape
    // (growing one side of a tall image before cutting the other would hold
    // far more, or fail when that intermediate is past the image limits).
    const auto resized = [&](TKQBitmap* b, double fill, TKQBitmap& into) {
      into.SetLocation(b->Location() == kqFile ? kqFile : kqMemory);
      if (!into.Allocate(NewWidth, NewHeight, b->PixelFormat()) || into.IsEmpty()) return false;
      b->CopyPaletteTo(&into);
      into.CopyColorProfileFrom(b);
      // The fourth byte of a kq32RGB pixel is not written by FillRect.
      if (into.PixelFormat() == kq32RGB)
        for (int32_t y = 0; y < NewHeight; ++y)
          std::memset(into.GetScanline(y), 0, static_cast<size_t>(NewWidth) * 4);
      into.FillRect(0, 0, NewWidth - 1, NewHeight - 1, fill);
      // Rows that could not be read would come out as background: the picture
      // stays as it is instead.
      return b->CopyRectTo(&into, sx, sy, dx, dy, cw, ch);
    };
    TKQBitmap pixels;
    if (!resized(this, BackgroundValue, pixels)) return;
    std::unique_ptr<TKQBitmap> alpha;
    if (TKQBitmap* a = AlphaChannelOpt(); a && !a->IsEmpty()) {
      alpha = std::make_unique<TKQBitmap>();
      if (!resized(a, AlphaValue, *alpha)) return;
      alpha->SetFull(false);
    }
    TakeImage(&pixels);
    if (alpha) delete SetAlphaChannel(alpha.release());
  } catch (const std::bad_alloc&) {
  } catch (const EWriteError&) {
    // Made pixels held in a file whose rows never all reached it cannot be
    // had: the picture stays as it is, as for rows that could not be read.
  }
}

bool TKQBitmap::CutInPlace(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  const auto cuttable = [&](const TKQBitmap* b) {
    return b->fLocation == kqMemory && b->fMemory && b->fRealMemory &&
           !b->fEncapsulatedFromMemory && b->fFragments.empty() && !b->IsVirtual() &&
           !b->fBitmap && !b->fCanvas && b->fBitCount >= 8 && b->fBitCount % 8 == 0 && Left >= 0 &&
           Top >= 0 && Width > 0 && Height > 0 && int64_t{Left} + Width <= b->fWidth &&
           int64_t{Top} + Height <= b->fHeight;
  };
  TKQBitmap* alpha = fAlphaChannel && !fAlphaChannel->IsEmpty() ? fAlphaChannel : nullptr;
  if (!cuttable(this) || (alpha && !cuttable(alpha))) return false;
  for (TKQBitmap* b : {this, alpha}) {
    if (!b) continue;
    const int64_t bytes = b->fBitCount / 8, used = bytes * Width;
    const int64_t rowLen = KQRowLength(Width, b->fBitCount, b->fBitAlignment);
    // Rows are moved in the order they lie in the block: each one's source
    // lies at or after where it goes, and after every row written before it.
    const bool topFirst = b->fOrigin == kqboTOPLEFT;
    const auto place = [topFirst](int64_t Row, int64_t Rows) {
      return topFirst ? Row : Rows - 1 - Row;
    };
    for (int32_t m = 0; m < Height; ++m) {
      const int64_t y = place(m, Height);
      uint8_t* to = b->fMemory + m * rowLen;
      const uint8_t* from =
          b->fMemory + place(Top + y, b->fHeight) * b->fRowLen + Left * bytes;
      std::memmove(to, from, static_cast<size_t>(used));
      std::memset(to + used, 0, static_cast<size_t>(rowLen - used));
    }
    b->fWidth = Width;
    b->fHeight = Height;
    b->ComputeFormatFacts();
    b->fFull = false;
    ++b->fReplaceCount;
  }
  return true;
}

void TKQBitmap::MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t DstX,
                           int32_t DstY, double BackgroundValue, bool FillSource) {
  if (IsEmpty() || PixelFormat() == kqnull) return;
  KQOrderRect(x1, y1, x2, y2);
  // Only the part inside the bitmap has pixels; it keeps its offset from
  // the rectangle's corner, so every pixel moves by (DstX - x1, DstY - y1).
  const int64_t dx = static_cast<int64_t>(DstX) + (std::max(x1, 0) - static_cast<int64_t>(x1));
  const int64_t dy = static_cast<int64_t>(DstY) + (std::max(y1, 0) - static_cast<int64_t>(y1));
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Width() - 1);
  y2 = std::min(y2, Height() - 1);
  if (x1 > x2 || y1 > y2) return;
  TKQBitmap tmp;
  tmp.SetLocation(kqMemory);
  if (!tmp.Allocate(x2 - x1 + 1, y2 - y1 + 1, PixelFormat()) || tmp.IsEmpty()) return;
  // A region whose rows could not all be read is not moved: its source is
  // never cleared for a part copy.
  if (!CopyRectTo(&tmp, x1, y1, 0, 0, tmp.Width(), tmp.Height())) return;
  if (FillSource) FillRect(x1, y1, x2, y2, BackgroundValue);
  if (dx >= Width() || dy >= Height()) return;  // lands wholly beyond the bitmap
  // Rows of the store that were just read; one that cannot be written back
  // is remembered by the store.
  (void)tmp.CopyRectTo(this, 0, 0, static_cast<int32_t>(dx), static_cast<int32_t>(dy), tmp.Width(),
                       tmp.Height());
}

// ---------------------------------------------------------------- geometry entry points

void TKQBitmap::Flip(TFlipDir Dir) {
  KQFlipBitmap(this, Dir);
}

void TKQBitmap::Rotate(double Angle, TKQAntialiasMode AntiAliasMode, TColor BackgroundColor) {
  RotateEx(Angle, AntiAliasMode, BackgroundColor, TKQProgressEvent{}, nullptr);
}

void TKQBitmap::Rotate(double Angle, bool AntiAlias, TKQAntialiasMode AntialiasMode,
                       TColor BackgroundColor) {
  RotateEx(Angle, AntiAlias ? AntialiasMode : kqrNone, BackgroundColor, TKQProgressEvent{},
           nullptr);
}

void TKQBitmap::RotateEx(double Angle, TKQAntialiasMode AntialiasMode, TColor BackgroundColor,
                         const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (IsEmpty() || !std::isfinite(Angle)) return;
  if (TKQBitmap* a = AlphaChannelOpt(); a && !a->IsEmpty()) {
    // The picture and its channel are turned beside them and taken
    // together: a turn that fails leaves both as they were, never one
    // turned and the other not.
    TKQBitmap turned;
    if (!KQRotateInto(this, &turned, Angle, AntialiasMode, BackgroundColor, Sender, OnProgress))
      return;
    if (!KQCarryProfile(turned, *this) || !TakeWhole(&turned)) KQRaiseOutOfMemory();
    return;
  }
  const TKQPixelFormat pf = PixelFormat();
  const TKQRotateWorker worker = KQRotateWorkerFor(pf, AntialiasMode, Angle);
  if (worker == TKQRotateWorker::kNearest)
    KQRotateNearest(this, BackgroundColor, Sender, OnProgress, Angle);
  else if (worker == TKQRotateWorker::kFast)
    KQRotateFast(this, true, Sender, OnProgress, KQColorToTRGB(BackgroundColor), Angle);
  else
    KQRotateHighQuality(this, BackgroundColor, AntialiasMode, Sender, OnProgress, Angle);
}

void TKQBitmap::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType,
                         bool bMaintainAspectRatio) {
  if (IsEmpty() || (NewWidth == Width() && NewHeight == Height())) return;
  int32_t w = NewWidth, h = NewHeight;
  KQCalcResampleSize(w, h, Width(), Height(), bMaintainAspectRatio);
  if (w <= 0 || h <= 0) return;
  KQResampleInPlace(this, FilterType, w, h, nullptr, TKQProgressEvent{});
}

// ---------------------------------------------------------------- regions of interest

std::unique_ptr<TKQBitmap> TKQBitmap::CreateROIBitmap(const TRect& Rect,
                                                      TKQPixelFormat ROIPixelFormat,
                                                      bool PerformAlphaCompositing) {
  int32_t x1 = Rect.Left, y1 = Rect.Top, x2 = Rect.Right, y2 = Rect.Bottom;
  KQOrderRect(x1, y1, x2, y2);
  std::unique_ptr<TKQBitmap> roi;
  if (PerformAlphaCompositing) {
    roi = std::make_unique<TKQROIBitmap>(this, x1, y1);
    // A rectangle wider or taller than 32 bits hold gives an empty region.
    const int64_t w = static_cast<int64_t>(x2) - x1 + 1, h = static_cast<int64_t>(y2) - y1 + 1;
    if (w <= INT32_MAX && h <= INT32_MAX &&
        roi->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), kq32RGB))
      roi->Fill(0);
  } else if (x1 >= 0 && y1 >= 0 && x2 < Width() && y2 < Height()) {
    roi = std::make_unique<TKQROIBitmap>(this, x1, y1, x2, y2);
  } else {
    // Reaching beyond the parent, where there are no pixels: those parts
    // are zero (alpha too), never stale memory; the rest is copied.
    roi = std::make_unique<TKQROIBitmap>(this, x1, y1);
    const int64_t w = static_cast<int64_t>(x2) - x1 + 1, h = static_cast<int64_t>(y2) - y1 + 1;
    if (!IsEmpty() && w <= INT32_MAX && h <= INT32_MAX &&
        roi->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), PixelFormat())) {
      roi->Fill(0);
      CopyPaletteTo(roi.get());
      // The overlap, placed where it lies in the rectangle (CopyRectTo would
      // move a source start clipped at 0 to the region's corner).
      const int32_t sx = std::max(x1, 0), sy = std::max(y1, 0);
      const int32_t ex = std::min(x2, Width() - 1), ey = std::min(y2, Height() - 1);
      const bool overlaps = sx <= ex && sy <= ey;
      const auto ox = static_cast<int32_t>(sx - static_cast<int64_t>(x1));
      const auto oy = static_cast<int32_t>(sy - static_cast<int64_t>(y1));
      // A region whose rows could not all be read is empty, as the
      // rectangle copy leaves it: it is never written back over the parent.
      bool whole = !overlaps || CopyRectTo(roi.get(), sx, sy, ox, oy, ex - sx + 1, ey - sy + 1);
      if (TKQBitmap* a = AlphaChannelOpt(); whole && a && !a->IsEmpty())
        if (TKQBitmap* ra = roi->AlphaChannel()) {
          ra->Fill(0);
          whole = !overlaps || a->CopyRectTo(ra, sx, sy, ox, oy, ex - sx + 1, ey - sy + 1);
        }
      if (!whole) roi->FreeImage(true);
    }
  }
  if (!PerformAlphaCompositing && !roi->IsEmpty()) {
    if (ROIPixelFormat != kqnull && roi->PixelFormat() != ROIPixelFormat)
      roi->SetPixelFormat(ROIPixelFormat);
  }
  return roi;
}

std::unique_ptr<TKQCanvas> TKQBitmap::CreateROICanvas(const TRect& Rect, bool AntiAlias,
                                                      bool UseGDIPlus,
                                                      bool PerformAlphaCompositing) {
  int32_t x1 = Rect.Left, y1 = Rect.Top, x2 = Rect.Right, y2 = Rect.Bottom;
  KQOrderRect(x1, y1, x2, y2);
  auto region = CreateROIBitmap(TRect{x1, y1, x2, y2}, kq24RGB, PerformAlphaCompositing);
  if (!region || region->IsEmpty()) return nullptr;
  auto canvas = std::make_unique<TKQROICanvas>(std::move(region), AntiAlias, UseGDIPlus);
  canvas->Translate(-static_cast<double>(x1), -static_cast<double>(y1));
  if (PerformAlphaCompositing)
    canvas->SetCompositingMode(kqCompositingModeSourceCopy, kqCompositingQualityHighQuality);
  return canvas;
}
