#pragma once

// The single-image viewer's coordinate lookup tables. Per axis, one global
// table maps each zoomed pixel of the whole zoomed image (plus a visible
// size of margin) to the bitmap column or row it shows, and another maps
// each bitmap column or row to the first zoomed pixel that shows it. The
// view tables are windows into them, starting at the snapped view
// position, so scrolling never rebuilds anything.

#include <cstdint>
#include <vector>

#include "base/export.h"

// What the tables are built from: the viewer's zoom and geometry fields.
struct KQ_API TKQCoordInputs {
  double ZoomX = 100.0, ZoomY = 100.0;  // percent
  int32_t ZZWW = 0, ZZHH = 0;           // zoomed size of the largest layer
  int32_t RX = 0, RY = 0;               // client size the image covers (frx, fry)
  int32_t O1X = 0, O1Y = 0;             // bitmap column and row at the view origin
  int32_t ViewX = 0, ViewY = 0;         // view position in zoomed pixels
  int32_t MaxLayerWidth = 0, MaxLayerHeight = 0;
  int32_t BitmapWidth = 0, BitmapHeight = 0;  // the current bitmap
};

class KQ_API TKQCoordTables {
 public:
  // Rebuilds the global tables when zoom, visible size or largest layer
  // changed since the last build, then points the view tables at the view
  // position. Answers whether it rebuilt. Nothing is built while the visible
  // size or the current bitmap is empty (the next call tries again, for
  // any inputs).
  bool Build(const TKQCoordInputs& In);
  // Frees everything; the next Build rebuilds.
  void Clear();

  // The zoomed position at which the column (row) under zoomed position v
  // begins; v below 0 counts as 0; v itself outside the tables.
  int32_t SnapViewX(int32_t v, int32_t ZZWW) const;
  int32_t SnapViewY(int32_t v, int32_t ZZHH) const;

  // View tables: entry i of Scr2Bmp is the bitmap column at snapped view
  // x + i; entry j of Bmp2Scr the zoomed offset of column O1X + j.
  int32_t XScr2BmpSize() const { return fXScr2BmpSize; }
  int32_t YScr2BmpSize() const { return fYScr2BmpSize; }
  int32_t XBmp2ScrSize() const { return fXBmp2ScrSize; }
  int32_t YBmp2ScrSize() const { return fYBmp2ScrSize; }
  // Callers check the index against the size first.
  int32_t XScr2Bmp(int32_t i) const { return fGXScr2Bmp[fXScr2Bmp + i]; }
  int32_t YScr2Bmp(int32_t i) const { return fGYScr2Bmp[fYScr2Bmp + i]; }
  int32_t XBmp2Scr(int32_t j) const { return fGXBmp2Scr[fXBmp2Scr + j]; }
  int32_t YBmp2Scr(int32_t j) const { return fGYBmp2Scr[fYBmp2Scr + j]; }
  // The view tables as row pointers (null when empty), for the render loops.
  const int32_t* XScr2BmpTable() const;
  const int32_t* YScr2BmpTable() const;
  const int32_t* XBmp2ScrTable() const;
  const int32_t* YBmp2ScrTable() const;

  // The global tables.
  const std::vector<int32_t>& GXScr2Bmp() const { return fGXScr2Bmp; }
  const std::vector<int32_t>& GYScr2Bmp() const { return fGYScr2Bmp; }
  const std::vector<int32_t>& GXBmp2Scr() const { return fGXBmp2Scr; }
  const std::vector<int32_t>& GYBmp2Scr() const { return fGYBmp2Scr; }
  bool Empty() const { return fGXScr2Bmp.empty(); }
  // How many times the global tables were built.
  int32_t BuildCount() const { return fBuildCount; }

 private:
  static void FillAxis(double zoom, int32_t zoomed, int32_t visible, int32_t maxLayer,
                       std::vector<int32_t>& scr2bmp, std::vector<int32_t>& bmp2scr);
  static int32_t Snap(int32_t v, int32_t zoomed, const std::vector<int32_t>& scr2bmp,
                      const std::vector<int32_t>& bmp2scr, int32_t viewSize);

  std::vector<int32_t> fGXScr2Bmp, fGYScr2Bmp, fGXBmp2Scr, fGYBmp2Scr;
  // Offsets of the view tables inside the global ones.
  int64_t fXScr2Bmp = 0, fYScr2Bmp = 0, fXBmp2Scr = 0, fYBmp2Scr = 0;
  int32_t fXScr2BmpSize = 0, fYScr2BmpSize = 0, fXBmp2ScrSize = 0, fYBmp2ScrSize = 0;
  double fLutLastZoomX = -1.0, fLutLastZoomY = -1.0;
  int32_t fLutLastFRX = -1, fLutLastFRY = -1;
  int32_t fLutLastMaxLayerWidth = -1, fLutLastMaxLayerHeight = -1;
  int32_t fBuildCount = 0;
};
