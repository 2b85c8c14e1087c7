/*
 * Converts between zoomed pixels and bitmap columns or rows by lookup. Build() compares its inputs
 * with those of the last build, refills both axes through FillAxis() when they differ, and then
 * moves the view windows, which are plain offsets and sizes into the global vectors. Snapping
 * reads those same vectors, so the windows can be placed only after the fill. A refused build
 * leaves the tables empty and the remembered inputs reset, which makes the next call start over.
 */
#include "view/coord_tables.h"

#include <algorithm>
#include <cmath>

namespace {

// Beyond this many entries per table the conversions use their formulas
// instead: an absurd zoom must not turn into an unbounded allocation.
constexpr int64_t kMaxTableEntries = int64_t{1} << 25;

// Clamps before the cast, because converting an out-of-range double to int32_t is undefined.
int32_t TruncTo32(double v) {
  return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

}  // namespace

void TKQCoordTables::Clear() {
  fGXScr2Bmp.clear();
  fGYScr2Bmp.clear();
  fGXBmp2Scr.clear();
  fGYBmp2Scr.clear();
  // clear() alone keeps the capacity; this asks for the memory back as well.
  fGXScr2Bmp.shrink_to_fit();
  fGYScr2Bmp.shrink_to_fit();
  fGXBmp2Scr.shrink_to_fit();
  fGYBmp2Scr.shrink_to_fit();
  fXScr2Bmp = fYScr2Bmp = fXBmp2Scr = fYBmp2Scr = 0;
  fXScr2BmpSize = fYScr2BmpSize = fXBmp2ScrSize = fYBmp2ScrSize = 0;
  // Tables freed are built again at the next call, for the same inputs too
  // (an empty picture reallocated at its old size).
  fLutLastZoomX = fLutLastZoomY = -1.0;
  fLutLastFRX = fLutLastFRY = -1;
  fLutLastMaxLayerWidth = fLutLastMaxLayerHeight = -1;
}

void TKQCoordTables::FillAxis(double zoom, int32_t zoomed, int32_t visible, int32_t maxLayer,
                              std::vector<int32_t>& scr2bmp, std::vector<int32_t>& bmp2scr) {
  const int64_t S = int64_t{zoomed} + visible + 1;
  const int64_t B = static_cast<int64_t>(std::trunc(static_cast<double>(S) * 100.0 / zoom)) + 1;
  scr2bmp.assign(static_cast<size_t>(S + 1), 0);
  bmp2scr.assign(static_cast<size_t>(B + 1), 0);
  // Caps the columns at the last one of the largest layer, so pixels in the margin repeat it. A
  // layer size of 0 gives 0, not -1.
  const int32_t L = std::max(maxLayer - 1, 0);
  // The loop runs over the finer side so that no entry is skipped. At 200 percent pixels 2 and 3
  // both fall on column 1, and bmp2scr[1] ends as 2. At 50 percent columns 4 and 5 both fall on
  // pixel 2, and scr2bmp[2] ends as 4.
  if (zoom > 100.0) {
    // Walking down leaves in bmp2scr[b] the first zoomed pixel of column b.
    for (int64_t s = S - 1; s >= 0; --s) {
      const int64_t b = static_cast<int64_t>(std::trunc(static_cast<double>(s) * 100.0 / zoom));
      if (b < 0 || b > B) continue;
      bmp2scr[static_cast<size_t>(b)] = static_cast<int32_t>(s);
      scr2bmp[static_cast<size_t>(s)] = static_cast<int32_t>(std::min<int64_t>(b, L));
    }
  } else {
    // Walking down leaves in scr2bmp[s] the first column that falls on s.
    for (int64_t b = B - 1; b >= 0; --b) {
      const int64_t s = static_cast<int64_t>(std::trunc(static_cast<double>(b) * zoom / 100.0));
      if (s < 0 || s > S) continue;
      bmp2scr[static_cast<size_t>(b)] = static_cast<int32_t>(s);
      scr2bmp[static_cast<size_t>(s)] = static_cast<int32_t>(std::min<int64_t>(b, L));
    }
  }
}

bool TKQCoordTables::Build(const TKQCoordInputs& In) {
  bool rebuilt = false;
  // View position and origin are left out of the comparison, since they move the windows and not
  // the table contents.
  const bool same = In.ZoomX == fLutLastZoomX && In.ZoomY == fLutLastZoomY &&
                    In.RX == fLutLastFRX && In.RY == fLutLastFRY &&
                    In.MaxLayerWidth == fLutLastMaxLayerWidth &&
                    In.MaxLayerHeight == fLutLastMaxLayerHeight;
  if (!same) {
    Clear();
    // Written as !(zoom > 0.0) so that a NaN zoom is refused too.
    if (In.RX <= 0 || In.RY <= 0 || In.BitmapWidth <= 0 || In.BitmapHeight <= 0 ||
        !(In.ZoomX > 0.0) || !(In.ZoomY > 0.0) || In.ZZWW < 0 || In.ZZHH < 0)
      return false;
    // Estimates the longer of the two tables in double, where the sum cannot overflow. Below 100
    // percent that is the bitmap side: 2000 pixels at 10 percent need about 20000 entries.
    const auto entries = [](double zoom, int32_t zoomed, int32_t visible) {
      const double s = static_cast<double>(zoomed) + visible + 2;
      return std::max(s, s * 100.0 / zoom);
    };
    if (entries(In.ZoomX, In.ZZWW, In.RX) > static_cast<double>(kMaxTableEntries) ||
        entries(In.ZoomY, In.ZZHH, In.RY) > static_cast<double>(kMaxTableEntries))
      return false;
    FillAxis(In.ZoomX, In.ZZWW, In.RX, In.MaxLayerWidth, fGXScr2Bmp, fGXBmp2Scr);
    FillAxis(In.ZoomY, In.ZZHH, In.RY, In.MaxLayerHeight, fGYScr2Bmp, fGYBmp2Scr);
    fLutLastZoomX = In.ZoomX;
    fLutLastZoomY = In.ZoomY;
    fLutLastFRX = In.RX;
    fLutLastFRY = In.RY;
    fLutLastMaxLayerWidth = In.MaxLayerWidth;
    fLutLastMaxLayerHeight = In.MaxLayerHeight;
    ++fBuildCount;
    rebuilt = true;
  }
  if (fGXScr2Bmp.empty() || fGYScr2Bmp.empty()) return rebuilt;

  // Position the view tables; sizes are kept inside the global tables.
  fXScr2BmpSize = In.RX;
  fYScr2BmpSize = In.RY;
  // Counts the columns that fit the visible width: 300 pixels at 150 percent show 200.
  fXBmp2ScrSize = TruncTo32(In.RX * 100.0 / In.ZoomX);
  fYBmp2ScrSize = TruncTo32(In.RY * 100.0 / In.ZoomY);
  const auto place = [](int32_t snapped, int32_t o1, const std::vector<int32_t>& scr2bmp,
                        const std::vector<int32_t>& bmp2scr, int64_t& sOff, int64_t& bOff,
                        int32_t& sSize, int32_t& bSize) {
    const int64_t sLen = static_cast<int64_t>(scr2bmp.size());
    const int64_t bLen = static_cast<int64_t>(bmp2scr.size());
    sOff = std::clamp<int64_t>(snapped, 0, sLen - 1);
    // When the column at the view start equals o1 this is 0, and entry j is then the zoomed offset
    // of j columns from the view origin.
    bOff = std::clamp<int64_t>(int64_t{scr2bmp[static_cast<size_t>(sOff)]} - o1, 0, bLen - 1);
    // The wanted size comes in through the reference and is cut so that offset plus size stays
    // within the table.
    sSize = static_cast<int32_t>(std::clamp<int64_t>(sSize, 0, sLen - sOff));
    bSize = static_cast<int32_t>(std::clamp<int64_t>(bSize, 0, bLen - bOff));
  };
  place(SnapViewX(In.ViewX, In.ZZWW), In.O1X, fGXScr2Bmp, fGXBmp2Scr, fXScr2Bmp, fXBmp2Scr,
        fXScr2BmpSize, fXBmp2ScrSize);
  place(SnapViewY(In.ViewY, In.ZZHH), In.O1Y, fGYScr2Bmp, fGYBmp2Scr, fYScr2Bmp, fYBmp2Scr,
        fYScr2BmpSize, fYBmp2ScrSize);
  return rebuilt;
}

// Goes from pixel to column and back to that column's first pixel: at 200 percent, 3 gives column
// 1 and then 2. Positions at or past the zoomed size come back unchanged.
int32_t TKQCoordTables::Snap(int32_t v, int32_t zoomed, const std::vector<int32_t>& scr2bmp,
                             const std::vector<int32_t>& bmp2scr, int32_t viewSize) {
  if (v < 0) v = 0;
  if (v < zoomed && !bmp2scr.empty() && viewSize > 0 && static_cast<size_t>(v) < scr2bmp.size()) {
    const int32_t b = scr2bmp[static_cast<size_t>(v)];
    if (b >= 0 && static_cast<size_t>(b) < bmp2scr.size()) return bmp2scr[static_cast<size_t>(b)];
  }
  return v;
}

int32_t TKQCoordTables::SnapViewX(int32_t v, int32_t ZZWW) const {
  // The view size is set after the first build, so test the global table.
  return Snap(v, ZZWW, fGXScr2Bmp, fGXBmp2Scr, fGXScr2Bmp.empty() ? 0 : 1);
}

int32_t TKQCoordTables::SnapViewY(int32_t v, int32_t ZZHH) const {
  return Snap(v, ZZHH, fGYScr2Bmp, fGYBmp2Scr, fGYScr2Bmp.empty() ? 0 : 1);
}

// Points into the global vector, so a rebuild or Clear() invalidates it.
const int32_t* TKQCoordTables::XScr2BmpTable() const {
  return fXScr2BmpSize > 0 ? fGXScr2Bmp.data() + fXScr2Bmp : nullptr;
}
const int32_t* TKQCoordTables::YScr2BmpTable() const {
  return fYScr2BmpSize > 0 ? fGYScr2Bmp.data() + fYScr2Bmp : nullptr;
}
const int32_t* TKQCoordTables::XBmp2ScrTable() const {
  return fXBmp2ScrSize > 0 ? fGXBmp2Scr.data() + fXBmp2Scr : nullptr;
}
const int32_t* TKQCoordTables::YBmp2ScrTable() const {
  return fYBmp2ScrSize > 0 ? fGYBmp2Scr.data() + fYBmp2Scr : nullptr;
}
