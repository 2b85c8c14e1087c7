// Preparing framework bitmaps for transitions: expansion to 24 bits,
// resampling through the library's bitmaps, fitting onto a background.

#include "convert/transition_bitmaps.h"

#include <algorithm>
#include <cstring>

#include "convert/bilevel.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "platform/bitmap.h"

namespace {

// Copies a kq24RGB bitmap into Dest, which becomes 24-bit of its size.
void CopyInto(TKQBitmap& Source, TBitmap* Dest) {
  // The pixel format and size are set before any row is touched, since ScanLine must hand out rows
  // of the final layout. The byte count is the pixels alone, three per column, so row padding on
  // either side stays out of the copy.
  Dest->SetPixelFormat(pf24bit);
  Dest->SetSize(Source.Width(), Source.Height());
  const auto n = static_cast<size_t>(Source.Width()) * 3;
  for (int32_t y = 0; y < Source.Height(); ++y) {
    const void* s = Source.GetScanline(y);
    // A source row that cannot be had is skipped, and the rest of the picture is still copied.
    if (s) std::memcpy(Dest->ScanLine(y), s, n);
  }
}

// The picture of a framework bitmap as kq24RGB.
bool Read24(TBitmap* Bitmap, TKQBitmap& Out) {
  // The size test comes first because the copy takes its last column and row as Width - 1 and
  // Height - 1, which would be -1 for an empty bitmap.
  if (Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return false;
  TKQBitmap copy(Bitmap, 0, 0, Bitmap->Width() - 1, Bitmap->Height() - 1);
  if (copy.IsEmpty()) return false;
  // Bilevel pictures take the library's own expansion and return from here; other formats are
  // converted within the private copy, so the framework bitmap itself is only read.
  if (copy.PixelFormat() == kq1g) {
    Out.SetLocation(kqMemory);
    return KQConvertBilevelTo24(&copy, &Out, nullptr) && !Out.IsEmpty();
  }
  if (copy.PixelFormat() != kq24RGB) copy.SetPixelFormat(kq24RGB);
  Out.Assign(&copy);
  return Out.PixelFormat() == kq24RGB && !Out.IsEmpty();
}

}  // namespace

void KQTBitmapTo24(TBitmap* Bitmap) {
  if (!Bitmap || Bitmap->Empty()) return;
  // Only 1-bit images need the detour through Read24. If that fails, Bitmap keeps its 1-bit
  // format.
  if (Bitmap->PixelFormat() != pf1bit) {
    Bitmap->SetPixelFormat(pf24bit);
    return;
  }
  TKQBitmap b;
  if (Read24(Bitmap, b)) CopyInto(b, Bitmap);
}

void KQResampleTBitmap(TBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight,
                       TResampleFilter Filter) {
  if (!Bitmap || Bitmap->Empty() || NewWidth <= 0 || NewHeight <= 0) return;
  TKQBitmap src;
  if (!Read24(Bitmap, src)) return;
  TKQBitmap dst;
  dst.SetLocation(kqMemory);
  // The target is allocated before Bitmap is touched, so a failure up to here leaves the caller's
  // picture as it was. Bitmap is overwritten only by the final CopyInto.
  if (!dst.Allocate(NewWidth, NewHeight, kq24RGB) || dst.IsEmpty()) return;
  KQResampleBitmap(&src, &dst, Filter, nullptr, {});
  CopyInto(dst, Bitmap);
}

void KQPrepareTransitionBitmap(TBitmap* Bitmap, int32_t Width, int32_t Height,
                               TResampleFilter Filter, TColor Background, bool StretchSmall) {
  if (!Bitmap || Width <= 0 || Height <= 0) return;
  // A 1-bit bitmap of the right size still takes the long way below, for its expansion.
  if (Bitmap->Width() == Width && Bitmap->Height() == Height && Bitmap->PixelFormat() != pf1bit) {
    Bitmap->SetPixelFormat(pf24bit);
    return;
  }
  KQTBitmapTo24(Bitmap);
  // Covers what KQTBitmapTo24 left alone: an empty bitmap, or a 1-bit one whose expansion failed.
  Bitmap->SetPixelFormat(pf24bit);
  TKQBitmap canvas;
  canvas.SetLocation(kqMemory);
  if (!canvas.Allocate(Width, Height, kq24RGB) || canvas.IsEmpty()) return;
  // The mask keeps the three low colour bytes: 0x02112233 fills as 0x112233.
  canvas.Fill(static_cast<double>(Background & 0xFFFFFF));
  if (!Bitmap->Empty()) {
    TRect place;
    KQFitImageRect(Bitmap->Width(), Bitmap->Height(), Width, Height, 0, 0, StretchSmall, true, true,
                   true, 0, false, place);
    const int32_t w = place.Right - place.Left, h = place.Bottom - place.Top;
    if (w > 0 && h > 0) {
      // Bitmap doubles as scratch space: it is resampled in place to the fitted size, then read
      // back for the canvas.
      if (w != Bitmap->Width() || h != Bitmap->Height()) KQResampleTBitmap(Bitmap, w, h, Filter);
      TKQBitmap picture;
      // A frame only: rows that could not be had show the background.
      if (Read24(Bitmap, picture))
        (void)picture.CopyRectTo(&canvas, 0, 0, place.Left, place.Top, picture.Width(),
                                 picture.Height());
    }
  }
  // An empty bitmap skips the fitting and comes out as plain Background.
  CopyInto(canvas, Bitmap);
}
