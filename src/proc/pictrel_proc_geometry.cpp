// Geometry operations of the processing component: rotation, mirroring,
// crops, canvas size, tiles and the perspective drawings. Each runs in the
// operation protocol: format check, undo entry, change, update, finish.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>

#include "base/numeric.h"
#include "convert/flip_crop.h"
#include "convert/perspective.h"
#include "convert/rotate.h"
#include "core/bitmap_beside.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_caption.h"
#include "proc/proc_run.h"

namespace {

// The value FillRect takes for Colour in Bitmap's pixel format: the colour
// itself for colour formats, its grey level for the grey ones, the nearest
// palette entry for kq8p.
double FillValueOf(TKQBitmap* Bitmap, TColor Colour) {
  const TRGB c = KQColorToTRGB(Colour);
  const int32_t grey = (c.r * 77 + c.g * 150 + c.b * 29) >> 8;
  switch (Bitmap->PixelFormat()) {
    case kq1g:
      return grey >= 128 ? 1 : 0;
    case kq8g:
      return grey;
    case kq16g:
      return grey * 257;
    case kq32f:
      return grey / 255.0;
    case kq8p: {
      const TRGB* pal = Bitmap->PaletteBuffer();
      const int32_t n = std::min(Bitmap->PaletteLength(), 256);
      return pal && n > 0 ? KQNearestPaletteIndex(pal, n, c) : 0;
    }
    default:
      return static_cast<double>(Colour & 0xFFFFFF);
  }
}

// The selection's box cut out on the background, or with TransparencyOnly
// the selection made the alpha channel.
void CutToSelection(TKQBitmap* b, TKQMask* mask, bool TransparencyOnly, TColor Background) {
  if (mask && !mask->IsEmpty()) {
    if (TransparencyOnly) {
      TKQBitmap* a = b->AlphaChannel();
      if (a) {
        a->CopyFromTKQMask(mask);
        if (a->PixelFormat() == kq1g) a->SetPixelFormat(kq8g);
        a->SyncFull();
      }
    } else {
      const int32_t mx1 = mask->X1(), my1 = mask->Y1(), mx2 = mask->X2(), my2 = mask->Y2();
      TKQBitmap cut;
      if (mx2 >= mx1 && my2 >= my1) {
        if (!cut.Allocate(mx2 - mx1 + 1, my2 - my1 + 1, b->PixelFormat()) || cut.IsEmpty())
          KQRaiseOutOfMemory();
        if (b->PixelFormat() == kq8p) b->CopyPaletteTo(&cut);
        cut.Fill(FillValueOf(&cut, Background));
        // Rows of the picture that could not be read are never cut away as
        // background, and the picture is replaced only by the whole cut.
        if (!mask->CopyKQBitmap(&cut, b, true, false, true) || !b->AssignWhole(&cut))
          KQRaiseOutOfMemory();
        if (TKQBitmap* a = b->AlphaChannelOpt()) {
          a->SyncFull();
          if (a->Full()) b->RemoveAlphaChannel();
        }
      }
    }
  }
}

// Bytes a worker that reads a picture anywhere holds in memory: every row
// of it (and of its alpha channel) that lies in a temporary file. A
// picture in memory costs nothing more.
int64_t FileRowsHeldWhole(TKQBitmap* b) {
  int64_t bytes = 0;
  for (TKQBitmap* p : {b, b ? b->AlphaChannelOpt() : nullptr}) {
    if (!p || p->IsEmpty() || p->Location() != kqFile) continue;
    bytes += int64_t{p->Height()} * std::max<int64_t>(p->RowLen(), 0);
  }
  return bytes;
}

// The turned picture's box must be one the library can make. A turn by an
// angle other than a quarter holds the whole picture in memory: the three
// shears (the fast turn of 24-bit pictures) their two sheared planes,
// wherever the picture is held; the other workers the rows of a file-held
// picture, read anywhere. Both are weighed as memory, not as room in the
// temporary folder.
auto WeighRotation(double Angle, TKQAntialiasMode AntiAliasMode) {
  return [Angle, AntiAliasMode](const TKQWorkShape& s) {
    const double t = Angle * std::numbers::pi / 180, c = std::fabs(std::cos(t)),
                 n = std::fabs(std::sin(t));
    const double w = s.Width, h = s.Height;
    KQRequireImage("Rotate", static_cast<int64_t>(std::min(w * c + h * n, 4e18)),
                   static_cast<int64_t>(std::min(w * n + h * c, 4e18)),
                   s.Source->BitCount() + (s.Source->HasAlphaChannel() ? 8 : 0));
    if (KQIsQuarterTurn(Angle)) return;
    // The worker RotateEx chooses: the three shears of kq24RGB, or one that
    // reads the picture anywhere.
    if (KQRotateWorkerFor(s.Source->PixelFormat(), AntiAliasMode, Angle) ==
            TKQRotateWorker::kFast &&
        s.Source->PixelFormat() == kq24RGB) {
      const int64_t planes = KQShearRotateBytes(s.Width, s.Height, 3, Angle);
      if (planes < 0) KQRefuseSize("Rotate");
      KQRequireMemory("Rotate", planes);
      return;
    }
    KQRequireMemory("Rotate", FileRowsHeldWhole(s.Source));
  };
}

// The upright rectangle (Width x Height) whose bounding box turned by Angle
// is the frame W0 x H0: the first pair (c, g), c-major, with Trunc(c cos t +
// g sin t) within 1 of W0 and Trunc(g cos t + c sin t) within 1 of H0;
// 0 x 0 when none is. For each c each of the two conditions holds only on
// a narrow band of g (a whole range when the factor of g is 0, none when c
// alone fails it), so only the g where both bands meet are tried, in order:
// the same first pair as trying every g, whatever the angle and the shape.
void CropOfTurnedFrame(int32_t W0, int32_t H0, double Angle, int32_t& Width, int32_t& Height) {
  const double t = std::fabs(Angle) * std::numbers::pi / 180.0;
  const double ct = std::cos(t), st = std::sin(t);
  const int32_t D = static_cast<int32_t>(std::min<int64_t>(
      Trunc(std::sqrt(static_cast<double>(W0) * W0 + static_cast<double>(H0) * H0)),
      INT32_MAX - 1));
  const auto band = [](double a, double b, int64_t near, double& lo, double& hi) {
    // Trunc(a + g b) within 1 of near needs a + g b strictly between
    // near - 2 and near + 2; a pixel more a side is kept for rounding.
    const double from = near - 3.0, to = near + 3.0;
    if (b == 0) {
      lo = 1;
      hi = a > from && a < to ? INT32_MAX : 0;
      return;
    }
    lo = std::min((from - a) / b, (to - a) / b);
    hi = std::max((from - a) / b, (to - a) / b);
  };
  Width = 0;
  Height = 0;
  for (int32_t c = 1; c <= D; ++c) {
    double lo1, hi1, lo2, hi2;
    band(c * ct, st, W0, lo1, hi1);
    band(c * st, ct, H0, lo2, hi2);
    // Clamped as doubles: with a tiny factor the band reaches beyond 32 bits.
    const double lo = std::max({lo1, lo2, 1.0}), hi = std::min({hi1, hi2, 1.0 * D});
    if (!(lo <= hi)) continue;
    const auto gFrom = static_cast<int32_t>(std::floor(lo)),
               gTo = static_cast<int32_t>(std::ceil(hi));
    for (int32_t g = std::max(gFrom, 1); g <= gTo && g <= D; ++g) {
      const int64_t w = Trunc(c * ct + g * st), h = Trunc(g * ct + c * st);
      if (std::llabs(w - W0) <= 1 && std::llabs(h - H0) <= 1) {
        Width = c;
        Height = g;
        return;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- rotation and mirroring

void TPictrelProc::Rotate(double Angle, TKQAntialiasMode AntiAliasMode, TColor BackgroundColor) {
  KQRequireFinite("Rotate", {Angle});
  if (!CheckBitmapFormat({}) ||
      KQRotationTurnsNothing(fKQBitmap->PixelFormat(), AntiAliasMode, Angle))
    return;
  if (BackgroundColor == -1) BackgroundColor = Background();
  KQRunWholeImageOp(
      *this, {}, [&] { return KQFormatCaption("Rotate %f", {Angle}); },
      WeighRotation(Angle, AntiAliasMode),
      [&](TKQBitmap* b) {
        b->RotateEx(Angle, AntiAliasMode, BackgroundColor, OnProgress, this);
        Update();
        DoFinishWork();
      });
}

void TPictrelProc::Rotate(double Angle, bool AntiAlias, TKQAntialiasMode AntiAliasMode,
                          TColor BackgroundColor) {
  Rotate(Angle, AntiAlias ? AntiAliasMode : kqrNone, BackgroundColor);
}

void TPictrelProc::Flip(TFlipDir dir) {
  KQRunWholeImageOp(*this, {}, dir == fdHorizontal ? "Flip H" : "Flip V", nullptr,
                    [&](TKQBitmap* b) {
                      KQFlipBitmap(b, dir);
                      Update();
                      DoFinishWork();
                    });
}

// ---------------------------------------------------------------- crops

void TPictrelProc::Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!CheckBitmapFormat({})) return;
  TKQBitmap* b = fKQBitmap;
  const int32_t W = b->Width(), H = b->Height();
  if (x1 == 0 && y1 == 0 && x2 == W - 1 && y2 == H - 1) return;
  if (x2 < x1 || y2 < y1) return;
  const int64_t nw = static_cast<int64_t>(x2) - x1 + 1, nh = static_cast<int64_t>(y2) - y1 + 1;
  KQRunWholeImageOp(
      *this, {},
      [&] {
        return KQFormatCaption("Crop %d, %d, %d, %d", {x1, y1, x2, y2});
      },
      [&](const TKQWorkShape&) {
        KQRequireImage("Crop", nw, nh, b->BitCount() + (b->HasAlphaChannel() ? 8 : 0));
      },
      [&](TKQBitmap*) {
        const TKQPixelFormat pf = b->PixelFormat();
        TKQBitmap cut;
        if (!cut.Allocate(static_cast<int32_t>(nw), static_cast<int32_t>(nh), pf) || cut.IsEmpty())
          KQRaiseOutOfMemory();
        if (pf == kq8p) b->CopyPaletteTo(&cut);
        // What lies beyond the image is background, never stale memory.
        cut.Fill(FillValueOf(&cut, Background()));
        // The part of the rectangle inside the image keeps its place in the result.
        const int32_t sx = std::max(x1, 0), sy = std::max(y1, 0);
        const int32_t ex = std::min(x2, W - 1), ey = std::min(y2, H - 1);
        const bool overlaps = sx <= ex && sy <= ey;
        // A row of a file-held picture that cannot be read is not cropped away quietly.
        if (overlaps && !b->CopyRectTo(&cut, sx, sy, sx - x1, sy - y1, ex - sx + 1, ey - sy + 1))
          KQRaiseOutOfMemory();
        std::unique_ptr<TKQBitmap> alpha;
        if (TKQBitmap* a = b->AlphaChannelOpt(); a && !a->IsEmpty()) {
          alpha = TKQBitmap::CreateAsAlphaChannel(cut.Width(), cut.Height(), kqMemory);
          if (!alpha || alpha->IsEmpty() ||
              (overlaps &&
               !a->CopyRectTo(alpha.get(), sx, sy, sx - x1, sy - y1, ex - sx + 1, ey - sy + 1)))
            KQRaiseOutOfMemory();
          alpha->SyncFull();
        }
        // The pixels are taken whole or not at all (the picture as it was),
        // then the cropped channel replaces the old one, which cannot fail.
        b->AssignImageOrRaise(&cut);
        if (alpha) delete b->SetAlphaChannel(alpha.release());
        Update();
        DoFinishWork();
      });
}

void TPictrelProc::Crop(const TRect& Rect) {
  Crop(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom);
}

TRect TPictrelProc::AutoCrop(int32_t Tolerance, TRGB Background, bool DoCrop) {
  if (!CheckBitmapFormat({})) return TRect{0, 0, 0, 0};
  // The measurement comes before the crop's protocol: out of memory in it
  // raises the operations' exception too.
  const TRect r =
      KQRaiseOnOutOfMemory([&] { return KQAutoCropRect(fKQBitmap, Tolerance, Background); });
  if (DoCrop) Crop(r.Left, r.Top, r.Right, r.Bottom);
  return r;
}

TRect TPictrelProc::AutoCrop(int32_t Tolerance, TColor Background, bool DoCrop) {
  return AutoCrop(Tolerance, KQColorToTRGB(Background), DoCrop);
}

TRect TPictrelProc::AutoCrop2(double BorderRate, bool DoCrop) {
  KQRequireFinite("AutoCrop2", {BorderRate});
  TRect r{0, 0, 0, 0};
  if (!CheckBitmapFormat({}) || !(BorderRate > 0)) return r;
  const bool found =
      KQRaiseOnOutOfMemory([&] { return KQAutoCrop2Rect(fKQBitmap, r, BorderRate); });
  if (found && DoCrop) Crop(r.Left, r.Top, r.Right, r.Bottom);
  return r;
}

void TPictrelProc::CropTransparentBorder() {
  if (!CheckBitmapFormat({})) return;
  TRect r;
  KQRaiseOnOutOfMemory([&] { KQTransparentBorderRect(fKQBitmap, r); });
  if (r.Right < 0 || r.Bottom < 0) return;
  // The crop makes no undo entry of its own; AutoUndo comes back however
  // it ends, a refusal or out of memory included.
  const TKQAutoUndoOff noEntry(*this);
  Crop(r.Left, r.Top, r.Right, r.Bottom);
}

void TPictrelProc::CropSel(bool TransparencyOnly) {
  if (!CheckBitmapFormat({})) return;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, count = 0;
  const TPoint* poly = nullptr;
  TKQMask* mask = nullptr;
  GetReSel(x1, y1, x2, y2, poly, count, mask);
  const bool masked = mask && !mask->IsEmpty();
  KQRunWholeImageOp(
      *this, {}, "CropSel",
      [&](const TKQWorkShape& s) {
        // The cut, or the alpha channel the selection becomes.
        if (masked && TransparencyOnly)
          KQRequireImage("CropSel", s.Width, s.Height, 8);
        else if (masked)
          KQRequireImage("CropSel", mask->X2() - mask->X1() + 1, mask->Y2() - mask->Y1() + 1,
                         s.Source->BitCount());
      },
      [&](TKQBitmap* b) {
        CutToSelection(b, mask, TransparencyOnly, Background());
        Update();
        DoFinishWork();
      });
}

// ---------------------------------------------------------------- canvas size and tiles

void TPictrelProc::RotateAndCrop(double Angle, TKQAntialiasMode AntiAliasMode) {
  KQRequireFinite("RotateAndCrop", {Angle});
  if (!CheckBitmapFormat({})) return;
  const int32_t W0 = fKQBitmap->Width(), H0 = fKQBitmap->Height();
  // The cut depends on the size and the angle alone: it is weighed with the
  // rotation before either changes the picture.
  int32_t cw = 0, gh = 0;
  CropOfTurnedFrame(W0, H0, Angle, cw, gh);
  // A turn that leaves the picture as it is, cut to the size it has, is
  // nothing to do: no undo entry, no finish notification.
  const bool turns = !KQRotationTurnsNothing(fKQBitmap->PixelFormat(), AntiAliasMode, Angle);
  if (!turns && (cw <= 0 || gh <= 0 || (cw == W0 && gh == H0))) return;
  KQRunWholeImageOp(
      *this, {}, "RotateAndCrop",
      [&](const TKQWorkShape& s) {
        WeighRotation(Angle, AntiAliasMode)(s);
        if (cw > 0 && gh > 0)
          KQRequireImage("RotateAndCrop", cw, gh,
                         s.Source->BitCount() + (s.Source->HasAlphaChannel() ? 8 : 0));
      },
      [&](TKQBitmap* b) {
        // The turned picture is made and cut beside the picture, which takes
        // the cut whole: no room for either step leaves the picture as it
        // was. The cut is made in the turned picture's own memory, so no
        // more is held than the picture and its turned copy.
        // Its undo entries are those of the turn and of the canvas size it
        // is made of, each holding the picture that step starts from.
        if (fAutoUndo && turns) SaveUndoCaptioned(KQFormatCaption("Rotate %f", {Angle}));
        TKQBitmap turned;
        const bool made =
            KQRotateInto(b, &turned, Angle, AntiAliasMode, Background(), this, OnProgress);
        TKQBitmap* cut = made ? &turned : b;
        const int32_t W = cut->Width(), H = cut->Height();
        if (cw > 0 && gh > 0 && (cw != W || gh != H)) {
          if (fAutoUndo) {
            // The entry is made of the turned picture, which is not the
            // picture yet: it stands in for it while the entry is made.
            TKQBitmap* const picture = std::exchange(fKQBitmap, cut);
            try {
              SaveUndoCaptioned(KQFormatCaption("ImageResize %d, %d", {cw, gh}));
            } catch (...) {
              fKQBitmap = picture;
              throw;
            }
            fKQBitmap = picture;
          }
          // A turned single pixel is cut as background, as a canvas size makes it.
          if (W < 2 && H < 2) cut->Fill(static_cast<double>(Background()));
          // Centred as a canvas size centres it: the larger side's excess
          // halved, rounded down.
          const bool inside = cw <= W && gh <= H;
          if (!inside || !cut->CutInPlace((W - cw) / 2, (H - gh) / 2, cw, gh)) {
            cut->Resize(cw, gh, FillValueOf(cut, Background()), 255, kqhCenter, kqvCenter);
            if (cut->Width() != cw || cut->Height() != gh) KQRaiseOutOfMemory();
          }
        }
        if (made && (!KQCarryProfile(turned, *b) || !b->TakeWhole(&turned))) KQRaiseOutOfMemory();
        Update();
        DoFinishWork();
      });
}

void TPictrelProc::RotateAndCrop(double Angle, bool AntiAlias, TKQAntialiasMode AntiAliasMode) {
  RotateAndCrop(Angle, AntiAlias ? AntiAliasMode : kqrNone);
}

void TPictrelProc::ImageResize(int32_t newWidth, int32_t newHeight, TKQHAlign HorizAlign,
                               TKQVAlign VertAlign, int32_t FillAlpha) {
  if (newWidth <= 0 || newHeight <= 0 || !CheckBitmapFormat({})) return;
  TKQBitmap* b = fKQBitmap;
  if (newWidth == b->Width() && newHeight == b->Height()) return;
  KQRunWholeImageOp(
      *this, {},
      [&] {
        return KQFormatCaption("ImageResize %d, %d", {newWidth, newHeight});
      },
      [&](const TKQWorkShape& s) {
        KQRequireImage(
            "ImageResize", newWidth, newHeight,
            s.Source->BitCount() + (FillAlpha < 255 || s.Source->HasAlphaChannel() ? 8 : 0));
      },
      [&](TKQBitmap* b) {
        if (b->Width() < 2 && b->Height() < 2) Clear();
        b = fKQBitmap;
        if (FillAlpha < 255) b->AlphaChannel();
        b->Resize(newWidth, newHeight, FillValueOf(b, Background()), FillAlpha, HorizAlign,
                  VertAlign);
        if (b->Width() != newWidth || b->Height() != newHeight) KQRaiseOutOfMemory();
        Update();
        DoFinishWork();
      });
}

namespace {

// Repeats the first UnitBits bits of a row until it holds TotalBits: bit by
// bit only until the pattern lines up with whole bytes, then by copies
// that double the filled part. The bits past TotalBits in the last byte
// are left as they were.
void TileRow(uint8_t* row, int64_t UnitBits, int64_t TotalBits) {
  if (UnitBits <= 0 || TotalBits <= UnitBits) return;
  const int64_t totalBytes = (TotalBits + 7) / 8;
  const int keepBits = static_cast<int>(totalBytes * 8 - TotalBits);
  const uint8_t lastBefore = row[totalBytes - 1];
  int64_t filled = UnitBits;
  if (UnitBits % 8 != 0) {
    const int64_t aligned = std::min(TotalBits, 8 * UnitBits);
    for (int64_t i = UnitBits; i < aligned; ++i) {
      const int64_t from = i % UnitBits;
      const bool bit = (row[from >> 3] >> (7 - (from & 7))) & 1;
      const uint8_t m = static_cast<uint8_t>(0x80 >> (i & 7));
      row[i >> 3] = static_cast<uint8_t>(bit ? (row[i >> 3] | m) : (row[i >> 3] & ~m));
    }
    filled = aligned;
  }
  if (filled < TotalBits) {
    int64_t have = filled / 8;  // whole bytes of the pattern, a multiple of its period
    while (have < totalBytes) {
      const int64_t n = std::min(have, totalBytes - have);
      std::memcpy(row + have, row, static_cast<size_t>(n));
      have += n;
    }
  }
  if (keepBits > 0) {
    const uint8_t low = static_cast<uint8_t>((1u << keepBits) - 1);
    row[totalBytes - 1] = static_cast<uint8_t>((row[totalBytes - 1] & ~low) | (lastBefore & low));
  }
}

// The W x H picture at the top left of B, repeated over B's whole size:
// the first H rows along their length, then every further row as a copy
// of the row it repeats.
void TileBitmap(TKQBitmap* B, int32_t W, int32_t H) {
  const int32_t nw = B->Width(), nh = B->Height();
  const int64_t bits = B->BitCount();
  const int64_t unitBits = bits * W, totalBits = bits * nw;
  const size_t usedBytes = static_cast<size_t>((totalBits + 7) / 8);
  for (int32_t y = 0; y < H; ++y) {
    if (auto* row = static_cast<uint8_t*>(B->GetRow(y))) TileRow(row, unitBits, totalBits);
    B->FreeRow(y);
  }
  for (int32_t y = H; y < nh; ++y) {
    auto* src = static_cast<uint8_t*>(B->GetRow(y % H));
    auto* dst = static_cast<uint8_t*>(B->GetRow(y));
    if (src && dst) std::memcpy(dst, src, usedBytes);
    B->FreeRow(y);
    B->FreeRow(y % H);
  }
}

}  // namespace

void TPictrelProc::MakeTile(int32_t columns, int32_t rows) {
  // One tile is the picture as it is.
  if (columns < 1 || rows < 1 || (columns == 1 && rows == 1) || !CheckBitmapFormat({})) return;
  TKQBitmap* b = fKQBitmap;
  const int32_t W = b->Width(), H = b->Height();
  const int64_t nw = static_cast<int64_t>(W) * columns, nh = static_cast<int64_t>(H) * rows;
  KQRunWholeImageOp(
      *this, {},
      [&] {
        return KQFormatCaption("MakeTile %d, %d", {columns, rows});
      },
      [&](const TKQWorkShape&) {
        if (W > 0 && H > 0)
          KQRequireImage("MakeTile", nw, nh, b->BitCount() + (b->HasAlphaChannel() ? 8 : 0));
      },
      [&](TKQBitmap*) {
        b->Resize(static_cast<int32_t>(nw), static_cast<int32_t>(nh), 0, 255, kqhLeft, kqvTop);
        if (W > 0 && H > 0 && (b->Width() != nw || b->Height() != nh)) KQRaiseOutOfMemory();
        if (W > 0 && H > 0) {
          TileBitmap(b, W, H);
          if (TKQBitmap* a = b->AlphaChannelOpt()) TileBitmap(a, W, H);
        }
        Update();
        DoFinishWork();
      });
}

// ---------------------------------------------------------------- perspective

void TPictrelProc::PerspectiveDraw(TKQBitmap* Source, int32_t x0, int32_t y0, int32_t x1,
                                   int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                                   int32_t alphaMin, int32_t alphaMax, bool mergeAlpha) {
  if (!Source) return;
  KQRunProcessingOp(
      *this, {kq24RGB}, "PerspectiveDraw",
      // The drawn picture is read anywhere.
      [&](const TKQWorkShape&) { KQRequireMemory("PerspectiveDraw", FileRowsHeldWhole(Source)); },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQDrawToQuad(Source, b, x0, y0, x1, y1, x2, y2, x3, y3, alphaMin, alphaMax, mergeAlpha,
                     255);
      });
}

TKQQuadCoords TPictrelProc::ProjectDraw(TKQBitmap* Source, int32_t centerDestX, int32_t centerDestY,
                                        int32_t destWidth, int32_t destHeight, double depth,
                                        int32_t translateX, int32_t translateY, double rotateX,
                                        double rotateY, int32_t specularAlphaMin,
                                        int32_t specularAlphaMax, bool mergeAlpha) {
  KQRequireFinite("ProjectDraw", {depth, rotateX, rotateY});
  TKQQuadCoords quad{};
  if (!Source) return quad;
  KQRunProcessingOp(
      *this, {kq24RGB}, "ProjectDraw",
      [&](const TKQWorkShape&) { KQRequireMemory("ProjectDraw", FileRowsHeldWhole(Source)); },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQProjectDrawSized(Source, b, centerDestX, centerDestY, destWidth, destHeight, translateX,
                           translateY, depth, rotateX, rotateY, specularAlphaMin, specularAlphaMax,
                           quad, 2, mergeAlpha, 255);
      });
  return quad;
}

TKQQuadCoords TPictrelProc::ProjectDraw(TKQBitmap* Source, int32_t centerDestX, int32_t centerDestY,
                                        double scale, double depth, int32_t translateX,
                                        int32_t translateY, double rotateX, double rotateY,
                                        int32_t specularAlphaMin, int32_t specularAlphaMax,
                                        bool mergeAlpha) {
  KQRequireFinite("ProjectDraw", {scale, depth, rotateX, rotateY});
  TKQQuadCoords quad{};
  if (!Source) return quad;
  KQRunProcessingOp(
      *this, {kq24RGB}, "ProjectDraw",
      [&](const TKQWorkShape&) { KQRequireMemory("ProjectDraw", FileRowsHeldWhole(Source)); },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        const int64_t w = Trunc(Source->Width() * scale), h = Trunc(Source->Height() * scale);
        if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX)
          KQProjectDraw(Source, b, centerDestX, centerDestY, static_cast<int32_t>(w),
                        static_cast<int32_t>(h), translateX, translateY, depth, rotateX, rotateY,
                        specularAlphaMin, specularAlphaMax, quad, 2, mergeAlpha, 255);
      });
  return quad;
}
