#include "core/drawing_routines.h"

#include <algorithm>
#include <vector>

#include "base/numeric.h"
#include "core/buffered_streams.h"
#include "core/kq_canvas.h"
#include "platform/canvas.h"
#include "platform/raster.h"
#include "platform/stream.h"

bool KQGradientFillRect(const TRect& Rect, TCanvas& DC, TColor Color1, bool Vertical,
                        TColor Color2) {
  auto vertex = [](int32_t x, int32_t y, TColor c) {
    const auto v = static_cast<uint32_t>(ColorToRGB(c));
    TTriVertex t;
    t.x = x;
    t.y = y;
    t.Red = static_cast<uint16_t>((v & 0xFF) << 8);
    t.Green = static_cast<uint16_t>(((v >> 8) & 0xFF) << 8);
    t.Blue = static_cast<uint16_t>(((v >> 16) & 0xFF) << 8);
    t.Alpha = 0;
    return t;
  };
  const TTriVertex v[2] = {vertex(Rect.Left, Rect.Top, Color1),
                           vertex(Rect.Right, Rect.Bottom, Color2)};
  const TGradientRect r{0, 1};
  return GradientFill(DC, v, 2, &r, 1, Vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

// A failure table over the pattern lets the search go on after a partial
// match without reading anything twice, so a match that starts inside a
// partial one (FF D8 in FF FF D8) is found.
int64_t KQStreamFindBytes(TKQBufferedReadStream& Stream, const std::string& Pattern,
                          int64_t Limit) {
  int64_t pos = Stream.Position();
  const size_t n = Pattern.size();
  if (n == 0) return pos < Limit ? pos : -1;
  std::vector<size_t> fail(n, 0);
  for (size_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && Pattern[i] != Pattern[k]) k = fail[k - 1];
    if (Pattern[i] == Pattern[k]) ++k;
    fail[i] = k;
  }
  size_t k = 0;
  while (pos - static_cast<int64_t>(k) < Limit) {
    char c;
    if (Stream.Read(&c, 1) != 1) return -1;
    ++pos;
    while (k > 0 && c != Pattern[k]) k = fail[k - 1];
    if (c == Pattern[k]) ++k;
    if (k == n) return pos - static_cast<int64_t>(n);
  }
  return -1;
}

double KQGPSToDecimal(const std::string& Ref, double Degrees, double Minutes, double Seconds) {
  const double v = Degrees + Minutes / 60 + Seconds / 3600;
  return Ref == "W" || Ref == "S" ? -v : v;
}

void KQDecimalToGPS(const std::string& RefPair, double& Degrees, double& Minutes, double& Seconds,
                    std::string& Ref, double Value) {
  const size_t letter = Value >= 0 ? 1 : 0;
  Ref = letter < RefPair.size() ? RefPair.substr(letter, 1) : std::string();
  const double a = std::abs(Value);
  auto frac = [](double x) { return x - std::trunc(x); };
  Degrees = std::trunc(a);
  Minutes = std::trunc(frac(a) * 60);
  Seconds = frac(frac(a) * 60) * 60;
}

int32_t KQTIFFTypeSize(int32_t FieldType) {
  static constexpr int32_t kSizes[18] = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
  return FieldType >= 1 && FieldType <= 18 ? kSizes[FieldType - 1] : 0;
}

int32_t KQFindNearestColorIndex(const TKQArrayOfTRGB& Palette, int32_t Count, uint32_t Color) {
  const int32_t r = (Color >> 16) & 0xFF, g = (Color >> 8) & 0xFF, b = Color & 0xFF;
  const int32_t n = std::min<int64_t>(std::max(Count, 0), static_cast<int64_t>(Palette.size()));
  int64_t best = 195076;
  int32_t index = 0;
  for (int32_t i = 0; i < n; ++i) {
    const TRGB& p = Palette[static_cast<size_t>(i)];
    const int64_t d = static_cast<int64_t>(p.r - r) * (p.r - r) +
                      static_cast<int64_t>(p.g - g) * (p.g - g) +
                      static_cast<int64_t>(p.b - b) * (p.b - b);
    if (d < best) {
      best = d;
      index = i;
    }
  }
  return index;
}

void KQStreamWriteOrAbort(TStream& Stream, bool& Aborting, const void* Buffer, int32_t Count) {
  if (Count <= 0) return;
  if (Stream.Write(Buffer, Count) < Count) Aborting = true;
}

void KQDrawFrame3D(TCanvas& Canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   TColor TopLeftColor, TColor BottomRightColor) {
  TPen* pen = Canvas.Pen();
  pen->Style = psSolid;
  pen->Width = 1;
  pen->Mode = pmCopy;
  pen->Color = TopLeftColor;
  Canvas.MoveTo(x1, y2);
  Canvas.LineTo(x1, y1);
  Canvas.LineTo(x2, y1);
  pen->Color = BottomRightColor;
  Canvas.MoveTo(x1, y2);
  Canvas.LineTo(x2, y2);
  Canvas.LineTo(x2, y1);
}

void KQDrawFrame3DEx(TKQCanvas& Canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     TColor TopLeftColor, TColor BottomRightColor) {
  TKQPen* pen = Canvas.Pen();
  pen->SetStyle(psSolid);
  pen->SetMode(pmCopy);
  pen->SetColor(TopLeftColor);
  Canvas.MoveTo(x1, y2);
  Canvas.LineTo(x1, y1);
  Canvas.LineTo(x2, y1);
  pen->SetColor(BottomRightColor);
  Canvas.MoveTo(x1, y2);
  Canvas.LineTo(x2, y2);
  Canvas.LineTo(x2, y1);
}
