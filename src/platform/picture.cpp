#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/bitmap.h"

void TPicture::SetBitmap(const TBitmap* Source) {
  if (!Source) {
    graphic_.reset();
    return;
  }
  auto copy = std::make_unique<TBitmap>();
  copy->SetPixelFormat(Source->PixelFormat());
  copy->SetSize(Source->Width(), Source->Height());
  const int32_t n = Source->ColorTableSize();
  if (n > 0) {
    std::vector<TRGBQuad> table(n);
    Source->GetColorTable(0, n, table.data());
    copy->SetColorTable(0, n, table.data());
  }
  auto* src = const_cast<TBitmap*>(Source);
  const int64_t bytes = std::min(src->BytesPerLine(), copy->BytesPerLine());
  for (int32_t y = 0; y < copy->Height(); ++y)
    std::memcpy(copy->ScanLine(y), src->ScanLine(y), static_cast<size_t>(bytes));
  graphic_ = std::move(copy);
}

void TPicture::Assign(const TPicture* Source) {
  SetBitmap(Source ? Source->Graphic() : nullptr);
}

namespace {

// Coverage (0..1) of the icon's shapes at a point of the unit square, and
// the colour there: a disc with a light cross for the error icon, a disc
// with a mark for the others.
struct TIconSample {
  double alpha;
  uint8_t r, g, b;
};

double Smooth(double d, double px) {
  // d: signed distance inside (positive) in unit lengths; px: one pixel.
  return std::clamp(d / px + 0.5, 0.0, 1.0);
}

TIconSample SampleIcon(int32_t id, double u, double v, double px) {
  const double dx = u - 0.5, dy = v - 0.5;
  const double disc = Smooth(0.46 - std::hypot(dx, dy), px);
  uint8_t r = 0xD0, g = 0x20, b = 0x20;  // error: red
  if (id == 32512) r = 0x40, g = 0x70, b = 0xC0;
  if (id == 32514 || id == 32516) r = 0x20, g = 0x50, b = 0xD0;
  if (id == 32515) r = 0xF0, g = 0xC0, b = 0x10;
  double mark = 0;
  if (id == 32513) {
    // The two bars of a cross.
    const double a = std::abs(dx - dy) / std::sqrt(2.0), c = std::abs(dx + dy) / std::sqrt(2.0);
    const double inBox = Smooth(0.22 - std::max(std::abs(dx), std::abs(dy)), px);
    mark = std::max(Smooth(0.06 - a, px), Smooth(0.06 - c, px)) * inBox;
  } else {
    // A short bar with a dot below it.
    const double bar = Smooth(0.06 - std::abs(dx), px) * Smooth(0.16 - std::abs(dy + 0.06), px);
    const double dot = Smooth(0.065 - std::hypot(dx, dy - 0.2), px);
    mark = std::max(bar, dot);
  }
  TIconSample s;
  s.alpha = disc;
  s.r = static_cast<uint8_t>(std::lround(r + (255 - r) * mark));
  s.g = static_cast<uint8_t>(std::lround(g + (255 - g) * mark));
  s.b = static_cast<uint8_t>(std::lround(b + (255 - b) * mark));
  return s;
}

}  // namespace

bool KQDrawSystemIcon(TBitmap* Dest, int32_t Id, int32_t Width, int32_t Height) {
  if (!Dest || Id < 32512 || Id > 32516 || Width <= 0 || Height <= 0) return false;
  const TPixelFormat pf = Dest->PixelFormat();
  if (pf != pf24bit && pf != pf32bit) return false;
  const int32_t bpp = pf == pf24bit ? 3 : 4;
  const int32_t w = std::min(Width, Dest->Width()), h = std::min(Height, Dest->Height());
  const double px = 1.0 / std::max(Width, Height);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = Dest->ScanLine(y);
    const double v = (y + 0.5) / Height;
    for (int32_t x = 0; x < w; ++x) {
      const TIconSample s = SampleIcon(Id, (x + 0.5) / Width, v, px);
      if (s.alpha <= 0) continue;
      uint8_t* p = row + x * bpp;
      const auto mix = [&](uint8_t& d, uint8_t c) {
        d = static_cast<uint8_t>(std::lround(d + (c - d) * s.alpha));
      };
      mix(p[0], s.b);
      mix(p[1], s.g);
      mix(p[2], s.r);
    }
  }
  return true;
}
