// Channel extraction, shifting, reordering and casting over rows.

#include "proc/channels.h"

#include <algorithm>
#include <array>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_models.h"
#include "core/mask.h"
#include "proc/alpha_needed.h"
#include "proc/magic_wand.h"
#include "proc/row_loops.h"

using namespace kqrows;

namespace {

TRGB Gray(uint8_t v) {
  return TRGB{v, v, v};
}

// Fills grey targets from Source's rows: Pick(pixel, i) gives the level of
// target i. Targets are allocated at Source's size; false when one cannot be.
template <size_t N, class Fn>
bool Extract(TKQBitmap* Source, std::array<TKQBitmap*, N> Targets,
             const TKQProgressEvent& OnProgress, TObject* Sender, Fn&& Pick) {
  if (!Is24(Source)) return false;
  const int32_t w = Source->Width(), h = Source->Height();
  // All targets get their size before any level is written. If a later one fails, the earlier ones
  // have already been reallocated.
  for (TKQBitmap* t : Targets)
    if (!t || !t->Allocate(w, h, kq24RGB)) return false;
  bool reached = true;
  ForRows(Source, Whole(Source), kStep, OnProgress, Sender, [&](uint8_t* row, int32_t y) {
    const auto* p = reinterpret_cast<const TRGB*>(row);
    // Targets form the outer loop, so each target's row is looked up once per source row rather
    // than once per pixel.
    for (size_t i = 0; i < N; ++i) {
      auto* d = static_cast<TRGB*>(Targets[i]->GetScanline(y));
      // An unreachable row is skipped for this target alone. The other targets and rows are still
      // filled, and the caller learns of it through the false result.
      if (!d) {
        reached = false;
        continue;
      }
      for (int32_t x = 0; x < w; ++x) d[x] = Gray(Pick(p[x], i));
    }
  });
  return reached;
}

// Stretches each component so that its top value, 99 for saturation and value or 359 for hue,
// becomes 255, cutting the fraction. Saturation 50 gives Trunc(128.8) = 128 and hue 180 gives
// Trunc(127.9) = 127.
uint8_t HSVLevel(const TRGB& p, size_t Channel) {
  int32_t h, s, v;
  KQRGBToHSV(p, h, s, v);
  switch (Channel) {
    case 1:
      return static_cast<uint8_t>(TruncInt(s / 99.0 * 255));
    case 2:
      return static_cast<uint8_t>(TruncInt(v / 99.0 * 255));
    default:
      return static_cast<uint8_t>(TruncInt(h / 359.0 * 255));
  }
}

// Index of a source letter: 0 blue, 1 green, 2 red, 3 zero; -1 otherwise.
int SourceOf(char c) {
  switch (c) {
    case 'B':
    case 'b':
      return 0;
    case 'G':
    case 'g':
      return 1;
    case 'R':
    case 'r':
      return 2;
    case '0':
      // Index 3 picks the constant zero that KQApplyDisposeChannels places after the three real
      // channels in its array v.
      return 3;
    default:
      return -1;
  }
}

}  // namespace

std::unique_ptr<TKQBitmap> KQGetRGBChannel(TKQBitmap* Source, int32_t Position,
                                           const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (Position < 0) return nullptr;
  const int pos = std::min(Position, 2);
  auto out = std::make_unique<TKQBitmap>();
  if (!Extract<1>(Source, {out.get()}, OnProgress, Sender,
                  [&](TRGB p, size_t) { return At(p, pos); }))
    return nullptr;
  return out;
}

bool KQGetRGBChannelAll(TKQBitmap* Source, TKQBitmap* R, TKQBitmap* G, TKQBitmap* B,
                        const TKQProgressEvent& OnProgress, TObject* Sender) {
  // Targets come in the order red, green, blue while byte positions run blue, green, red, hence 2
  // - i: target 0 reads position 2.
  return Extract<3>(Source, {R, G, B}, OnProgress, Sender,
             [](TRGB p, size_t i) { return At(p, 2 - static_cast<int>(i)); });
}

std::unique_ptr<TKQBitmap> KQGetHSVChannel(TKQBitmap* Source, int32_t Channel,
                                           const TKQProgressEvent& OnProgress, TObject* Sender) {
  const size_t ch = Channel == 1 || Channel == 2 ? static_cast<size_t>(Channel) : 0;
  auto out = std::make_unique<TKQBitmap>();
  if (!Extract<1>(Source, {out.get()}, OnProgress, Sender,
                  [&](const TRGB& p, size_t) { return HSVLevel(p, ch); }))
    return nullptr;
  return out;
}

bool KQGetHSVChannelAll(TKQBitmap* Source, TKQBitmap* H, TKQBitmap* S, TKQBitmap* V,
                        const TKQProgressEvent& OnProgress, TObject* Sender) {
  // The target's index doubles as HSVLevel's channel number, so the order H, S, V here must match
  // its switch. Each pixel is converted once per target.
  return Extract<3>(Source, {H, S, V}, OnProgress, Sender,
             [](const TRGB& p, size_t i) { return HSVLevel(p, i); });
}

void KQApplyShiftChannel(TKQBitmap* Bitmap, int32_t offsetX, int32_t offsetY, int32_t Position,
                         int32_t fillValue, const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Position < 0 || Position > 2) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq24RGB && pf != kq48RGB) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0) return;
  TKQBitmap src;
  // A copy that could not be had whole raises: the picture is never left
  // unshifted as if shifted.
  src.AssignImageOrRaise(Bitmap);
  // Positions in 64 bits: offsets near the integer limits must not wrap.
  const bool repeat = fillValue < 0;
  // Maps a wanted row or column to one inside the copy. When repeating, it returns the nearest
  // edge; otherwise -1 means that nothing covers this place and the fill value applies.
  auto source = [&](int64_t v, int32_t n) -> int64_t {
    if (repeat) return std::clamp<int64_t>(v, 0, n - 1);
    return v < 0 || v >= n ? -1 : v;
  };
  // The word of a kq48RGB pixel that holds the byte position's channel.
  const int word = 2 - Position;
  ForRows(Bitmap, Whole(Bitmap), kDown, OnProgress, Sender, [&](uint8_t* row, int32_t y) {
    // The shift is read backwards, from target to source: with offsetY = 3, row 10 takes its
    // channel from row 7, and rows 0 to 2 have no source.
    const int64_t sy = source(int64_t{y} - offsetY, h);
    auto* srow =
        sy < 0 ? nullptr : static_cast<uint8_t*>(src.GetScanline(static_cast<int32_t>(sy)));
    for (int32_t x = 0; x < w; ++x) {
      // With no source row, sx is -1 for the whole row, so every pixel takes the fill. Only the
      // chosen channel is written; the other two keep their values.
      const int64_t sx = srow ? source(int64_t{x} - offsetX, w) : -1;
      if (pf == kq24RGB) {
        uint8_t& d = At(reinterpret_cast<TRGB*>(row)[x], Position);
        // The cast keeps the low 8 bits here and the low 16 in the kq48RGB branch: a fillValue of
        // 300 becomes 44 here but stays 300 there.
        d = sx < 0 ? static_cast<uint8_t>(fillValue)
                   : At(reinterpret_cast<TRGB*>(srow)[sx], Position);
      } else {
        uint16_t& d = At(reinterpret_cast<TRGB48*>(row)[x], word);
        d = sx < 0 ? static_cast<uint16_t>(fillValue)
                   : At(reinterpret_cast<TRGB48*>(srow)[sx], word);
      }
    }
  });
}

bool KQValidChannelDisposition(std::string_view newDispo) {
  if (newDispo.size() < 3) return false;
  // Only the first three letters count; whatever follows them is ignored here and in
  // KQApplyDisposeChannels.
  for (size_t i = 0; i < 3; ++i)
    if (SourceOf(newDispo[i]) < 0) return false;
  return true;
}

void KQApplyDisposeChannels(TKQBitmap* Bitmap, std::string_view newDispo, TObject* Sender,
                            const TKQProgressEvent& OnProgress) {
  if (!Bitmap || newDispo.size() < 3) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq24RGB && pf != kq48RGB) return;
  // from[i]: the source of the new blue (0), green (1) and red (2).
  int from[3];
  // All three letters are resolved before the first row is touched, so a bad third letter cannot
  // leave the picture partly reordered.
  for (int i = 0; i < 3; ++i)
    if ((from[i] = SourceOf(newDispo[static_cast<size_t>(i)])) < 0) return;
  const int32_t w = Bitmap->Width();
  ForRows(Bitmap, Whole(Bitmap), kDown, OnProgress, Sender, [&](uint8_t* row, int32_t) {
    if (pf == kq24RGB) {
      auto* p = reinterpret_cast<TRGB*>(row);
      for (int32_t x = 0; x < w; ++x) {
        // The old values are copied out first because a swap needs a channel that the assignment
        // overwrites. "RGB" gives from = {2, 1, 0}, so the new blue is the old red.
        const uint8_t v[4] = {p[x].b, p[x].g, p[x].r, 0};
        p[x] = TRGB{v[from[0]], v[from[1]], v[from[2]]};
      }
    } else {
      auto* p = reinterpret_cast<TRGB48*>(row);
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v[4] = {p[x].b, p[x].g, p[x].r, 0};
        // TRGB48 lists red first, so the indices run the other way round from the kq24RGB case.
        // Both branches must keep from[0] for blue.
        p[x] = TRGB48{v[from[2]], v[from[1]], v[from[0]]};
      }
    }
  });
}

namespace {

// Calls Fn(row, x) for every pixel of the region around (x, y); nothing
// when the region is empty.
template <class Fn>
void ForRegion(TKQBitmap* Bitmap, int32_t x, int32_t y, int32_t tolerance,
               const TKQProgressEvent& OnProgress, TObject* Sender, Fn&& fn) {
  // The region is collected in a mask first and fn runs only afterwards, so what fn writes cannot
  // alter which pixels count as connected.
  TKQMask mask;
  mask.AllocateBits(Bitmap->Width(), Bitmap->Height(), 8);
  KQMagicWandFill(Bitmap, x, y, 255, &mask, tolerance, false);
  // Leaving here means fn is never called, so KQApplyCastAlpha does not ask for an alpha channel
  // when nothing is selected.
  if (mask.IsEmpty()) return;
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  // The box bounds are inclusive, hence the + 1. For rows 20 to 23, per is 25 and the reports are
  // 0, 25, 50 and 75.
  const double per = 100.0 / (mask.Y2() - mask.Y1() + 1);
  for (int32_t yy = mask.Y1(); yy <= mask.Y2(); ++yy) {
    const uint8_t* m = mask.GetScanline(yy);
    if (m)
      for (int32_t xx = mask.X1(); xx <= mask.X2(); ++xx)
        if (m[xx]) fn(yy, xx);
    progress.Value((yy - mask.Y1()) * per);
  }
}

}  // namespace

void KQApplyCastColor(TKQBitmap* Bitmap, int32_t x, int32_t y, TRGB newColor, int32_t tolerance,
                      const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  ForRegion(Bitmap, x, y, tolerance, OnProgress, Sender, [&](int32_t yy, int32_t xx) {
    if (auto* row = static_cast<TRGB*>(Bitmap->GetScanline(yy))) row[xx] = newColor;
  });
}

void KQApplyCastAlpha(TKQBitmap* Bitmap, int32_t x, int32_t y, int32_t newAlpha, int32_t tolerance,
                      const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  TKQBitmap* alpha = nullptr;
  ForRegion(Bitmap, x, y, tolerance, OnProgress, Sender, [&](int32_t yy, int32_t xx) {
    // The alpha channel is fetched at the first selected pixel, then reused for the rest of the
    // region.
    if (!alpha) alpha = KQWritableAlphaChannel(Bitmap);
    if (auto* row = static_cast<uint8_t*>(alpha->GetScanline(yy)))
      row[xx] = static_cast<uint8_t>(newAlpha);
  });
  // Runs once, after the last alpha write; alpha is still null if no pixel was selected.
  if (alpha) alpha->SyncFull();
}
