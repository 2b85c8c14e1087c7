// Lengths and areas in physical units, and the measure hint.

#include <algorithm>
#include <cmath>

#include "core/bitmap_utils.h"
#include "core/mask.h"
#include "core/settings.h"
#include "core/text_routines.h"
#include "vector/pictrel_vect.h"

namespace {

// Units per inch for each unit.
double UnitsPerInch(TKQUnits u) {
  switch (u) {
    case kquINCHES:
      return 1;
    case kquKM:
      return 2.54 / 100000;
    case kquMETERS:
      return 2.54 / 100;
    case kquCENTIMETERS:
      return 2.54;
    case kquMILLIMETERS:
      return 2.54 * 10;
    case kquMICRONS:
      return 2.54 * 10000;
    case kquNANOMETERS:
      return 2.54 * 10000000;
    case kquFEET:
      return 1.0 / 12;
    case kquYARDS:
      return 1.0 / 36;
    case kquMILES:
      return 1.0 / 63360;
    default:
      return 1;
  }
}

bool IsBreak(const TPoint& p) {
  return p.X == kKQPolyBreak;
}

// Number of set pixels of a 1-bit mask within its bounds, and the sums of
// their coordinates.
void CountMaskPixels(TKQMask& m, int64_t& count, double& sumX, double& sumY) {
  count = 0;
  sumX = sumY = 0;
  const int32_t x1 = std::max(m.X1(), 0), x2 = std::min(m.X2(), m.Width() - 1);
  const int32_t y1 = std::max(m.Y1(), 0), y2 = std::min(m.Y2(), m.Height() - 1);
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* row = m.GetScanline(y);
    if (!row) continue;
    int64_t rowCount = 0;
    for (int32_t x = x1; x <= x2; ++x) {
      if (row[x >> 3] & (0x80 >> (x & 7))) {
        ++rowCount;
        sumX += x;
      }
    }
    count += rowCount;
    sumY += static_cast<double>(rowCount) * y;
  }
}

}  // namespace

void TPictrelVect::MeasureCoefOf(TKQUnits Unit, double& cx, double& cy) {
  if (Unit == kquPIXELS) {
    cx = cy = 1.0;
  } else {
    const double k = UnitsPerInch(Unit);
    cx = 1.0 / std::max(DPIX(), 1) * k;
    cy = 1.0 / std::max(DPIY(), 1) * k;
  }
  cx *= fScale;
  cy *= fScale;
}

void TPictrelVect::CalcMeasureCoef() {
  MeasureCoefOf(fMUnit, fCoefX, fCoefY);
}

void TPictrelVect::SetMUnit(TKQUnits Value) {
  fNewObj.RulerUnit = Value;
  fMUnit = Value;
  CalcMeasureCoef();
  RefreshMeasureHint(kKQVUnplaced, kKQVUnplaced);
}

void TPictrelVect::SetFloatDigits(int32_t Value) {
  fFloatDigits = Value;
  RefreshMeasureHint(kKQVUnplaced, kKQVUnplaced);
}

void TPictrelVect::SetFloatPrecision(int32_t Value) {
  fFloatPrecision = Value;
  RefreshMeasureHint(kKQVUnplaced, kKQVUnplaced);
}

void TPictrelVect::SetScaleFactor(double Value) {
  fScale = Value;
  CalcMeasureCoef();
  RefreshMeasureHint(kKQVUnplaced, kKQVUnplaced);
  Update();
}

void TPictrelVect::SetDPIX(int32_t Value) {
  TPictrelView::SetDPIX(Value);
  CalcMeasureCoef();
  RefreshMeasureHint(kKQVUnplaced, kKQVUnplaced);
  Update();
}

void TPictrelVect::SetDPIY(int32_t Value) {
  TPictrelView::SetDPIY(Value);
  CalcMeasureCoef();
  RefreshMeasureHint(kKQVUnplaced, kKQVUnplaced);
  Update();
}

void TPictrelVect::SetScaleFromPixels(int32_t px, double mm) {
  if (px <= 0 || fScale == 0 || fCoefX == 0) return;
  const double scale = mm / px / (fCoefX / fScale);
  // A scale that is not a number would poison every later measurement.
  if (!std::isfinite(scale)) return;
  SetScaleFactor(scale);
}

void TPictrelVect::SetScaleFromSelectionLen(double mm) {
  const double cx = fCoefX, cy = fCoefY;
  fCoefX = fCoefY = 1.0;
  double len = 0;
  try {
    len = GetSelectionLen();
  } catch (...) {
    fCoefX = cx;
    fCoefY = cy;
    throw;
  }
  fCoefX = cx;
  fCoefY = cy;
  if (!std::isfinite(len) || len > 2147483647.0) return;
  SetScaleFromPixels(static_cast<int32_t>(std::nearbyint(len)), mm);
}

double TPictrelVect::GetSelectionLen() {
  const std::vector<TPoint>& pts = fHPolySel->Points;
  const int32_t count = static_cast<int32_t>(pts.size());
  const auto seg = [&](const TPoint& a, const TPoint& b) {
    const double dx = std::abs(static_cast<double>(b.X) - a.X) * fCoefX;
    const double dy = std::abs(static_cast<double>(b.Y) - a.Y) * fCoefY;
    return std::sqrt(dx * dx + dy * dy);
  };
  double len = 0;
  int32_t first = 0;
  if (count >= 2) {
    for (int32_t i = 0; i < count - 1; ++i) {
      if (IsBreak(pts[i + 1])) {
        if (!IsBreak(pts[i])) len += seg(pts[i], pts[first]);
        first = i + 2;
        ++i;
      } else if (!IsBreak(pts[i])) {
        len += seg(pts[i], pts[i + 1]);
      }
    }
  }
  if (!fPolySelecting && count > 2 && first < count && !IsBreak(pts[count - 1]))
    len += seg(pts[count - 1], pts[first]);
  if (fMeasureTrack && count >= 1 && fPolySelecting && !IsBreak(pts[count - 1])) {
    const TPoint mouse{ObjXScr2Bmp(fMMoveX, LayersCurrent()),
                       ObjYScr2Bmp(fMMoveY, LayersCurrent())};
    len += seg(pts[count - 1], mouse);
  }
  return len;
}

double TPictrelVect::GetSelectionArea() {
  const double g = fCoefX * fCoefY;
  const std::vector<TPoint>& pts = fHPolySel->Points;
  const int32_t count = static_cast<int32_t>(pts.size());
  if (count < 3) {
    TKQMask* m = SelectionMask();
    if (!m || m->IsEmpty() || m->BitsPerPixel() != 1) return 0;
    int64_t n = 0;
    double sx = 0, sy = 0;
    CountMaskPixels(*m, n, sx, sy);
    return g * static_cast<double>(n);
  }
  double sum = 0;
  int32_t first = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (IsBreak(pts[i])) {
      first = i + 1;
      continue;
    }
    const bool closing = i == count - 1 || IsBreak(pts[i + 1]);
    const TPoint& a = pts[i];
    const TPoint& b = closing ? pts[first] : pts[i + 1];
    sum += g * (static_cast<double>(a.X) - b.X) * (static_cast<double>(b.Y) + a.Y);
  }
  return std::abs(sum) / 2;
}

TPoint TPictrelVect::GetSelectionCentroid() {
  const TKQUnits saved = fMUnit;
  SetMUnit(kquPIXELS);
  TPoint r{0, 0};
  const std::vector<TPoint>& pts = fHPolySel->Points;
  const int32_t count = static_cast<int32_t>(pts.size());
  if (count > 2) {
    int32_t n = 0;
    while (n < count && !IsBreak(pts[n])) ++n;
    double a = 0, cx = 0, cy = 0;
    for (int32_t i = 0; i < n; ++i) {
      const TPoint& pi = pts[i];
      const TPoint& pj = pts[i == 0 ? n - 1 : i - 1];
      const double h = static_cast<double>(pj.X) * pi.Y - static_cast<double>(pi.X) * pj.Y;
      a += h;
      cx += h * (static_cast<double>(pi.X) + pj.X);
      cy += h * (static_cast<double>(pi.Y) + pj.Y);
    }
    if (a != 0)
      r = TPoint{static_cast<int32_t>(std::trunc(cx / (3 * a))),
                 static_cast<int32_t>(std::trunc(cy / (3 * a)))};
  } else if (TKQMask* m = SelectionMask(); m && !m->IsEmpty() && m->BitsPerPixel() == 1) {
    int64_t n = 0;
    double sx = 0, sy = 0;
    CountMaskPixels(*m, n, sx, sy);
    if (n > 0)
      r = TPoint{static_cast<int32_t>(std::nearbyint(sx / n + 1)),
                 static_cast<int32_t>(std::nearbyint(sy / n + 1))};
  }
  SetMUnit(saved);
  return r;
}

void TPictrelVect::ShowMeasureHint(int32_t x, int32_t y) {
  if (!fShowHint) return;
  if (x == kKQVUnplaced) x = fHintX;
  if (y == kKQVUnplaced) y = fHintY;
  x = std::max(x, 0);
  y = std::max(y, 0);
  std::string text;
  const std::string& unit = GlobalSettings().MeasureUnits[fMUnit];
  const auto format = [&](double v) {
    return KQFloatToStrFW(v, ffFixed, fFloatPrecision, fFloatDigits) + " " + unit;
  };
  const auto finish = [&](double& value, TKQVValType type, const char* suffix) {
    if (value == 0) value = fLastHintValue;
    fLastHintValue = value;
    text = format(value) + suffix;
    if (OnMeasureHint) OnMeasureHint(this, text, value);
    if (OnPresentMeasure) OnPresentMeasure(this, text, value, type);
  };
  double value = 0;
  if (fMouseInteractVt.Contains(miArea)) {
    value = GetSelectionArea();
    finish(value, kqvtAREA, "\xC2\xB2");
  } else if (fMouseInteractVt.Contains(miLineLen)) {
    value = GetSelectionLen();
    finish(value, kqvtLENGTH, "");
  } else if (fMouseInteractVt.Contains(miDragLen)) {
    const double dx = (static_cast<double>(x) - fHSX0 + 1) * fCoefX * 100 / fZoomX;
    const double dy = (static_cast<double>(y) - fHSY0 + 1) * fCoefY * 100 / fZoomY;
    value = std::sqrt(dx * dx + dy * dy);
    finish(value, kqvtLENGTH, "");
  }
  fLastHintText = text;
  if (TCanvas* c = Canvas()) {
    KQDrawTextHint(c, x, y, text, &fMeasureHintFont, &fMeasureHintBrush, fHintSaveBitmap,
                   GetClientWidth(), GetClientHeight(), fMeasureHintBorder1, fMeasureHintBorder2);
  }
  fHintX = x;
  fHintY = y;
}

void TPictrelVect::HideMeasureHint() {
  if (!fShowHint || !fHintSaveBitmap || fHintSaveBitmap->Width() < 2) return;
  if (TCanvas* c = Canvas()) {
    c->Draw(fHintX, fHintY, fHintSaveBitmap.get());
  }
  fHintSaveBitmap->SetWidth(1);
}

void TPictrelVect::RefreshMeasureHint(int32_t x, int32_t y) {
  HideMeasureHint();
  ShowMeasureHint(x, y);
}
