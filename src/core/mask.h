#pragma once

// TKQMask: a per-pixel selection the size of an image, one bit (selected or
// not) or one byte (a strength 0..255) per pixel, with the bounding box of
// its set pixels and a Full flag. It also draws itself for the viewer:
// inverted, as an animated dotted outline, and as a tint outside it.
//
// Storage: rows padded to 32 bits and kept bottom-up (mask row y lies at
// memory row Height - 1 - y); in 1-bit masks pixel x is bit 7 - (x mod 8) of
// byte x div 8. The block is allocated zero-filled on first access.
//
// The box (X1, Y1)-(X2, Y2) is inclusive; the empty box is X1 = Y1 =
// 2147483647, X2 = Y2 = 0. Primitives only grow it; SyncRect recomputes it.
// Masks of another depth than 1 or 8 do nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/export.h"
#include "core/geometry.h"
#include "platform/graphics.h"

class TBitmap;
class TCanvas;
class TKQBitmap;

// Separator of DrawPolygon's point list: a point whose X is this value.
constexpr int32_t kKQPolygonSeparator = 0xFFFFF;

class KQ_API TKQMask : public TObject {
 public:
  TKQMask();
  ~TKQMask() override;

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitsPerPixel() const { return fBitsperpixel; }
  int64_t Rowlen() const { return fRowlen; }
  // Allocates the zeroed block when there is none.
  uint8_t* Bits() { return GetBits(); }
  bool Full() const { return fFull; }
  void SetFull(bool Value) { fFull = Value; }
  int32_t X1() const { return fX1; }
  int32_t Y1() const { return fY1; }
  int32_t X2() const { return fX2; }
  int32_t Y2() const { return fY2; }
  // Sets the box as is (callers that know it).
  void SetBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    fX1 = x1, fY1 = y1, fX2 = x2, fY2 = y2;
  }
  bool HasBits() const { return !fBits.empty(); }

  // Sets size and depth (negative sizes count as 0), drops the bits, empties
  // the box and clears Full.
  void AllocateBits(int32_t width, int32_t height, int32_t bitsperpixel);
  void EnsureBits();
  uint8_t* GetBits();
  // Address of mask row `row`; nullptr outside 0..Height-1.
  uint8_t* GetScanline(int32_t row);
  // Frees the bits and the display copy; size, depth and row length become 0.
  void FreeBits();

  void SetPixel(int32_t x, int32_t y, int32_t Alpha);
  // 0 outside; a set 1-bit pixel reads as its bit (128 shr (x mod 8)).
  int32_t GetPixel(int32_t x, int32_t y);
  bool IsPointInside(int32_t x, int32_t y);
  // Sets pixels x1..x2 of row y (1-bit: Alpha 1 sets, anything else clears);
  // answers the pixels touched. The box is not changed.
  int32_t FillSpan(int32_t Alpha, int32_t x1, int32_t y, int32_t x2);
  void SetRectangle(const TRect& Rect, int32_t Alpha);
  void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Alpha);
  void SetEllipse(int32_t CenterX, int32_t CenterY, int32_t Width, int32_t Height, int32_t Alpha);
  // Polygons separated by points whose X is kKQPolygonSeparator, each filled
  // even-odd; then SyncFull.
  void DrawPolygon(int32_t Alpha, const TPoint* SelPoly, int32_t SelPolyCount);
  void FillPolygon(int32_t Alpha, const TPoint* Points, int32_t Count);
  void Fill(int32_t Alpha);
  void Empty();
  bool IsEmpty() const { return fX1 == 2147483647; }
  void SyncRect();
  void SyncFull();
  void Resize(int32_t NewWidth, int32_t NewHeight);
  // A new mask, nearest-neighbour scaled; the caller owns it.
  std::unique_ptr<TKQMask> CreateResampledMask(int32_t NewWidth, int32_t NewHeight);
  void Assign(const TKQMask* Source);
  // Moves the selected region by (ox, oy); without CutSel the offsets are
  // first limited so that the box stays inside, and returned.
  void TranslateBitmap(int32_t& ox, int32_t& oy, bool CutSel);
  void Negative(int32_t MaxVal);
  void Intersect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void CombineWithAlpha(TKQBitmap* SourceAlpha, int32_t ox, int32_t oy,
                        bool SynchronizeBoundingRect);

  // Copies pixels through the mask. With dstonlymask / srconlymask that
  // bitmap holds only the box, its pixel (x - X1, y - Y1) standing for mask
  // pixel (x, y). Pixels outside either bitmap are skipped. The TKQBitmap
  // copies answer false when a row of either could not be had (a file-held
  // bitmap whose store failed, an alpha channel with no room): the other
  // rows are copied all the same. Bitmaps of two pixel formats are not
  // copied between: false too.
  void CopyBitmap(TBitmap* Dest, TBitmap* Source, bool dstonlymask, bool srconlymask);
  [[nodiscard]] bool CopyKQBitmap(TKQBitmap* Dest, TKQBitmap* Source, bool dstonlymask,
                                  bool srconlymask, bool UseAlphaChannel);
  [[nodiscard]] bool CopyKQBitmapAlpha(TKQBitmap* Dest, TKQBitmap* Source, bool dstonlymask,
                                       bool srconlymask);

  // Drawing for the viewer: the mask region (xMask, yMask, dxMask, dyMask)
  // shown scaled in the destination rectangle (xDst, yDst, dxDst, dyDst).
  void InvertCanvas(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                    int32_t xMask, int32_t yMask, int32_t dxMask, int32_t dyMask);
  void DrawOutline(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                   int32_t xMask, int32_t yMask, int32_t dxMask, int32_t dyMask, int32_t AniCounter,
                   TColor Color1, TColor Color2, TRect* actualRect);
  // Dest must be a 24-bit framework bitmap. AlphaBlend -1 draws a grey checkerboard.
  void DrawOuter(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                 int32_t xMask, int32_t yMask, int32_t dxMask, int32_t dyMask, int32_t AlphaBlend,
                 TColor Color);

 private:
  // Last column and row of the mask a copy between Dest and Source reaches
  // (srconlymask: no further than both bitmaps); false when it reaches none.
  bool CopyExtent(TKQBitmap* Dest, TKQBitmap* Source, bool srconlymask, int32_t& x2, int32_t& y2);
  void EmptyBox() { fX1 = fY1 = 2147483647, fX2 = fY2 = 0; }
  void ClampBox();
  // The scaled display copy of DrawOutline and DrawOuter, sampled on the
  // fly: the mask column and row under each destination column and row of
  // a window (columns c0.., rows r0..), -1 where the copy holds 0 (outside
  // the box's image). Positions outside the window read 0.
  struct TDisplayMap {
    std::vector<int32_t> col, row;
    int64_t xs = 0, ys = 0;
    int64_t c0 = 0, r0 = 0;
  };
  // Window: the destination columns [Left, Right) and rows [Top, Bottom)
  // (relative to the destination rectangle) that are drawn.
  bool BuildDisplayMap(TDisplayMap& m, int32_t dxDst, int32_t dyDst, int32_t xMask, int32_t yMask,
                       int32_t dxMask, int32_t dyMask, const TRect& Window) const;
  int32_t MapValue(const TDisplayMap& m, int64_t c, int64_t r);
  uint8_t* RowAt(int32_t y) {
    return fBits.data() + static_cast<int64_t>(fHeight - 1 - y) * fRowlen;
  }

  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitsperpixel = 0;
  int64_t fRowlen = 0;
  std::vector<uint8_t> fBits;
  int32_t fX1 = 2147483647, fY1 = 2147483647, fX2 = 0, fY2 = 0;
  bool fFull = false;
};
