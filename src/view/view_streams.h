#pragma once

// The parsed forms of the viewer's selection record and layers stream.
// Readers parse and check a whole record or stream first and change the
// viewer only afterwards, so a damaged stream leaves the viewer as it was.
// Internal to the viewer's stream units.

#include <cstdint>
#include <string>
#include <vector>

#include "core/defs.h"
#include "platform/graphics.h"
#include "view/stream_fields.h"

struct TKQSelectionRecord {
  int32_t Width = 0, Height = 0;
  std::vector<TPoint> Points;
  int32_t PolyX1 = 0, PolyY1 = 0, PolyX2 = 0, PolyY2 = 0;
  bool Selected = false;
  int32_t LayerX = 0, LayerY = 0;
  int32_t BitsPerPixel = 1;
  int32_t X1 = 2147483647, Y1 = 2147483647, X2 = 0, Y2 = 0;
  bool Full = false;
  std::vector<uint8_t> Bits;  // bottom row first, rows 32-bit aligned
  bool Empty() const { return X1 == 2147483647; }
};

// Reads one selection record at the stream's position; false when it is
// cut short or a size, count, depth or box does not fit.
bool KQReadSelectionRecord(TKQFieldReader& r, TKQSelectionRecord& Rec);

// Mask row length of the record's layout.
inline int64_t KQSelectionRowLen(int64_t Width, int32_t BitsPerPixel) {
  return (Width * BitsPerPixel + 31) / 32 * 4;
}

// One layer's record of the layers stream (fields of older versions keep
// the defaults of a new layer when they are not stored).
struct TKQLayerRecord {
  int32_t Since = 9;  // the stream's version, 1..9
  bool Visible = true, VisibleBox = true;
  int32_t Transparency = 255;
  double Opacity = 1.0;
  int32_t PosX = 0, PosY = 0;
  bool Cropped = false, Locked = false;
  bool MagnifyEnabled = false;
  double MagnifyRate = 2.0;
  TKQMagnifyStyle MagnifyStyle = kqmRectangle;
  TKQMagnifySource MagnifySource = kqmCanvas;
  TKQRenderOperation Operation = kqlNormal;
  int32_t ResizedWidth = 0, ResizedHeight = 0;
  TResampleFilter ResampleFilter = rfNone;
  bool UseResampleFilter = false;
  std::string Name;
  std::vector<uint8_t> UserData;
  bool IsMask = false, Selectable = true, DrawOuter = false;
  int32_t AlphaEdgeFeathering = 0;
  double RotateCenterX = 0.5, RotateCenterY = 0.5, Rotate = 0.0;
  int64_t ImagePos = 0;
};

struct TKQLayersStream {
  int32_t Version = 0;
  int32_t Storage = 0;
  std::vector<TKQLayerRecord> Layers;
};

// Storage values a layers stream may name: -1, -2 and image file types
// other than the layer and object types themselves.
bool KQValidLayersStorage(int32_t Storage);
// Storage values a layers stream is written with: those whose images read
// back as the layers they were (the raw dumps, and registered formats that
// are read and written, but for icons, headerless raw pixels and Photoshop).
bool KQWritableLayersStorage(int32_t Storage);

// Parses a layers stream at the stream's position: header, every record,
// and for raw storages each image's length, all checked against the
// stream. Header answers whether the 25-byte header was there with the
// magic (Out.Version then says whether it was above 0). Leaves the stream
// after the records when it answers true.
bool KQReadLayersStream(TStream& Stream, TKQLayersStream& Out, bool& Header);
