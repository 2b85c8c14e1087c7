#pragma once

// TKQLayer: one layer of the single-image viewer: a bitmap with its place,
// size, rotation and blending over layer 0, and the record that keeps all
// of it (the processing component's layer undo stores it).

#include <cstdint>
#include <memory>
#include <string>

#include "base/export.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/text_routines.h"
#include "platform/graphics.h"

class TBitmap;
class TStream;
class TPictrelView;

// Where a layer was drawn last: destination and source rectangles, and the
// four client points of its rotated box.
struct KQ_API TKQDrawingInfo {
  int32_t XDst = 0, YDst = 0, WidthDst = 0, HeightDst = 0;
  int32_t XSrc = 0, YSrc = 0, WidthSrc = 0, HeightSrc = 0;
  TPoint RotatedDest[4] = {};
};

class KQ_API TKQLayer : public TObject {
 public:
  // Owner is the viewer (may be null). With JustAssign, TemplateBitmap
  // becomes the layer's bitmap as it is; otherwise a new bitmap is made,
  // shaped like the template (size, format, location) without its pixels.
  TKQLayer(TPictrelView* Owner, TKQBitmap* TemplateBitmap, bool JustAssign);
  // With FreeBitmapOnDestroy the bitmap goes; the layer's own framework
  // bitmap, an owned user-data block and the cached mask go too.
  ~TKQLayer() override;

  // Everything but the bitmap, name, GUID, resampling choice, edge
  // feathering and FreeBitmapOnDestroy back to the defaults.
  void SetDefaults();
  // Copies another layer's pixels and settings (not its GUID, rotation,
  // drawing information or bitmap ownership). A user-data block is copied
  // into a block of this layer's own.
  void Assign(TKQLayer* Source);
  // Exchanges settings and GUID with another layer and takes over its
  // pixels and their framework bitmap (the other bitmap is left empty).
  void Swap(TKQLayer* OtherLayer);

  // The layer record at the stream's position; the stream is left after it.
  void SaveInfo(TStream& Stream, bool SaveBitmap);
  // Reads one record; false (stream position unspecified, the layer
  // possibly partly updated) when the record is cut short or damaged.
  bool LoadInfo(TStream& Stream);

  int32_t Width() const;
  int32_t Height() const;
  void SetWidth(int32_t v) { ResizedWidth = v; }
  void SetHeight(int32_t v) { ResizedHeight = v; }
  double Rotate() const { return fRotate; }
  // Whole turns (an integer multiple of 360) store 0.
  void SetRotate(double Value);

  // Client to layer-bitmap coordinates and back, through the owner viewer.
  int32_t ConvXScr2Bmp(int32_t x) const;
  int32_t ConvYScr2Bmp(int32_t y) const;
  int32_t ConvXBmp2Scr(int32_t x) const;
  int32_t ConvYBmp2Scr(int32_t y) const;

  // Position in the owner's list, -1 when absent.
  int32_t GetIndex() const;
  // The layer above when it is a mask layer, else null.
  TKQLayer* GetLayerMask() const;
  TPictrelView* Owner() const { return fOwner; }
  // A layer handed to another viewer follows its new owner.
  void SetOwner(TPictrelView* Value) { fOwner = Value; }
  // Frees the bitmap whoever owns it, and the layer's framework bitmap.
  void FreeBitmap();
  // The framework bitmap the viewer made for this layer's bitmap to wrap.
  // The layer owns it: it lives as long as the layer (or until FreeBitmap
  // or FreeFramework), whether or not the bitmap still wraps it. A
  // framework bitmap a caller wraps stays the caller's.
  void HoldFramework(TBitmap* Framework);
  void FreeFramework();

  // Takes a copy of Len bytes as the layer's own user-data block (null or
  // 0 drops it).
  void SetUserData(const void* Data, int32_t Len);
  // The cached 8-bit mask built from a following mask layer.
  TKQBitmap* CachedLayerMask() const { return fCachedLayerMask; }
  void SetCachedLayerMask(TKQBitmap* Mask);
  void FreeCachedLayerMask();

  int32_t ResizedWidth = 0;
  int32_t ResizedHeight = 0;
  TKQBitmap* Bitmap = nullptr;
  bool Visible = true;
  bool VisibleBox = true;
  int32_t Transparency = 255;
  double Opacity = 1.0;
  int32_t AlphaEdgeFeathering = 0;
  int32_t PosX = 0;
  int32_t PosY = 0;
  TRect ClientAreaBox{0, 0, 0, 0};
  bool Cropped = false;
  bool Locked = false;
  bool Selectable = true;
  TKQLayerMagnification Magnify{false, 2.0, kqmRectangle, kqmCanvas};
  TKQRenderOperation Operation = kqlNormal;
  // With UserDataLen > 0 the layer owns the block (malloc'ed).
  void* UserData = nullptr;
  int32_t UserDataLen = 0;
  bool FreeBitmapOnDestroy = true;
  TResampleFilter ResampleFilter = rfNone;
  bool UseResampleFilter = false;
  std::string Name;
  bool IsMask = false;
  TKQDrawingInfo DrawingInfo;
  bool DrawOuter = false;
  TGUID GUID{};
  double RotateCenterX = 0.5;
  double RotateCenterY = 0.5;

 private:
  void FreeUserData();

  double fRotate = 0.0;
  TKQBitmap* fCachedLayerMask = nullptr;
  TPictrelView* fOwner = nullptr;
  std::unique_ptr<TBitmap> fFramework;
};

// A new random (version 4) GUID.
KQ_API TGUID KQNewLayerGUID();
