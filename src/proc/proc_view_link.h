#pragma once

// What the processing component needs of a single-image viewer beyond what
// the input/output component needs (TKQViewLink): its selection, its layers
// for undo entries, and its legacy framework bitmap. The single-image viewer
// implements it; a viewer that offers only TKQViewLink (the multi-image
// viewer) gets no selection and no layer entries.
//
// The vector-object layer, which extends the viewer, answers the object
// calls; a plain viewer keeps their defaults.

#include <cstdint>

#include "base/export.h"
#include "base/kq_set.h"
#include "core/geometry.h"
#include "core/view_link.h"

class TKQBitmap;
class TKQMask;
class TStream;

// Whether selection calls take client or bitmap coordinates.
enum TKQSelectionBase : int { kqsbClientArea, kqsbBitmap };
// Options of LoadSelectionFromStream: kqrsMoveToAdapt moves a selection that no longer fits inside
// the image; kqrsSyncLayers keeps it over the same image area when the current layer sits elsewhere
// than where it was made. The empty set is "none".
enum TKQRSOptionsItem : int { kqrsMoveToAdapt, kqrsSyncLayers };
using TKQRSOptions = TKQSet<TKQRSOptionsItem, 2>;

class KQ_API TKQProcViewLink : public TKQViewLink {
 public:
  // ------------------------------------------------------------ selection
  // Always present; empty when nothing is selected.
  virtual TKQMask* SelectionMask() = 0;
  virtual bool Selected() const = 0;
  virtual const TPoint* PolySelPoints() const = 0;
  virtual int32_t PolySelCount() const = 0;
  virtual TKQSelectionBase SelectionBase() const = 0;
  // The bitmap column or row under a client coordinate.
  virtual int32_t XScr2Bmp(int32_t x) = 0;
  virtual int32_t YScr2Bmp(int32_t y) = 0;
  virtual void SaveSelectionToStream(TStream& Stream) = 0;
  virtual bool LoadSelectionFromStream(TStream& Stream, TKQRSOptions Options) = 0;

  // ------------------------------------------------------------ layers
  virtual int32_t LayersCount() const = 0;
  virtual int32_t LayersCurrent() const = 0;
  virtual TKQBitmap* LayerBitmap(int32_t Index) = 0;
  // The layer's 16-byte unique identifier.
  virtual void LayerGUID(int32_t Index, uint8_t (&GUID)[16]) const = 0;
  // The layer's record: a 32-bit length counting the whole record, the
  // GUID, the settings and, when SaveBitmap, the bitmap.
  virtual void LayerSaveInfo(int32_t Index, TStream& Stream, bool SaveBitmap) = 0;
  // Reads one record at the stream's position into the layer and leaves
  // the stream after it.
  virtual void LayerLoadInfo(int32_t Index, TStream& Stream) = 0;
  // The layers stream itself is part of TKQViewLink; undo entries keep
  // layer bitmaps raw (-2).

  // ------------------------------------------------------------ legacy bitmap
  // Whether the current bitmap keeps its pixels in a framework bitmap.
  virtual bool LegacyBitmap() const = 0;
  // False moves them to the library's own storage and notifies the listeners.
  virtual void SetLegacyBitmap(bool Value) = 0;

  // ------------------------------------------------------------ painting
  // Screen positions of bitmap coordinates, the horizontal zoom in percent
  // and a repaint of one client rectangle; a viewer without them keeps
  // these defaults.
  virtual int32_t XBmp2Scr(int32_t x) { return x; }
  virtual int32_t YBmp2Scr(int32_t y) { return y; }
  virtual double ZoomX() const { return 100.0; }
  virtual void UpdateRect(const TRect&) {}

  // ------------------------------------------------------------ vector objects
  // A viewer with a vector-object layer answers true and the four calls
  // below; others keep these defaults.
  virtual bool IsPictrelVect() const { return false; }
  // Every object, as the vector-object stream.
  virtual void SaveObjectsToStream(TStream&) {}
  // Replaces every object.
  virtual bool LoadObjectsFromStream(TStream&) { return false; }
  // Layers and objects; layer bitmaps deflated.
  virtual void SaveAllToStream(TStream&) {}
  virtual bool LoadAllFromStream(TStream&) { return false; }
};
