// The Fourier transform of images: a radix-2 transform over rows and
// columns of Single planes, the spectrum picture, filters and the inverse.

#include "proc/fourier.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/progress.h"

TKQComplexPlane::TKQComplexPlane(int32_t N) {
  if (N <= 0 || N > TKQFtImage::kMaxSize) return;
  fData.reset(new (std::nothrow) float[static_cast<size_t>(N) * 2 * static_cast<size_t>(N)]);
  if (fData) fN = N;
}

namespace {

std::unique_ptr<TKQComplexPlane> NewPlane(int32_t N) {
  auto p = std::make_unique<TKQComplexPlane>(N);
  if (!p->Valid()) p.reset();
  return p;
}

std::unique_ptr<TKQComplexPlane> CopyPlane(const TKQComplexPlane& s) {
  auto p = NewPlane(s.Size());
  if (p) {
    const int32_t n = s.Size();
    std::copy(s.Row(0), s.Row(0) + int64_t{n} * 2 * n, p->Row(0));
  }
  return p;
}

// A row of a bitmap, mapped for as long as the holder lives (file-backed
// bitmaps map rows one at a time).
class TRowRef {
 public:
  TRowRef(TKQBitmap* b, int32_t y) : b_(b), y_(y), p_(static_cast<uint8_t*>(b->GetRow(y))) {}
  ~TRowRef() { b_->FreeRow(y_); }
  TRowRef(const TRowRef&) = delete;
  TRowRef& operator=(const TRowRef&) = delete;
  uint8_t* get() const { return p_; }

 private:
  TKQBitmap* b_;
  int32_t y_;
  uint8_t* p_;
};

}  // namespace

// ---------------------------------------------------------------- sizes

void TKQFtImage::CalcSuitableSourceSize(int32_t OrigWidth, int32_t OrigHeight, int32_t& NewWidth,
                                        int32_t& NewHeight) {
  // A zero side has no aspect ratio to keep.
  if (OrigWidth <= 0 || OrigHeight <= 0) {
    NewWidth = NewHeight = 0;
    return;
  }
  if (OrigHeight < OrigWidth) {
    NewWidth = std::max(OrigWidth / 3, 128);
    NewHeight = static_cast<int32_t>(int64_t{NewWidth} * OrigHeight / OrigWidth);
  } else {
    NewHeight = std::max(OrigHeight / 3, 128);
    NewWidth = static_cast<int32_t>(int64_t{NewHeight} * OrigWidth / OrigHeight);
  }
}

void TKQFtImage::CalcFFTImageSize(int32_t ImageWidth, int32_t ImageHeight,
                                  int32_t& FFTImageWidthHeight) {
  const int32_t m = std::max(ImageWidth, ImageHeight);
  int32_t n = 1;
  while (n < m && n < (1 << 30)) n *= 2;
  FFTImageWidthHeight = n;
}

// ---------------------------------------------------------------- tables and planes

void TKQFtImage::BuildTables(int32_t N) {
  if (N == fNumPts && !fBitTab.empty()) return;
  fNumPts = N;
  fNN = static_cast<int32_t>(std::trunc(std::log(static_cast<double>(N)) / std::log(2.0) + 0.5));
  fScaleF = 1.0 / std::sqrt(static_cast<double>(N));
  fSinTab.resize(static_cast<size_t>(N));
  fCosTab.resize(static_cast<size_t>(N));
  fBitTab.resize(static_cast<size_t>(N));
  for (int32_t i = 0; i < N; ++i) {
    const double a = 2 * std::numbers::pi * i / N;
    fSinTab[static_cast<size_t>(i)] = std::sin(a);
    fCosTab[static_cast<size_t>(i)] = std::cos(a);
    int32_t r = 0;
    for (int32_t b = 0; b < fNN; ++b)
      if (i & (1 << b)) r |= 1 << (fNN - 1 - b);
    fBitTab[static_cast<size_t>(i)] = r;
  }
}

void TKQFtImage::DropPlanes() {
  for (auto& p : fPlanes) p.reset();
}

int32_t TKQFtImage::PlaneCount() const {
  int32_t c = 0;
  for (const auto& p : fPlanes) c += p ? 1 : 0;
  return c;
}

void TKQFtImage::Assign(const TKQFtImage& Source) {
  if (&Source == this) return;
  DropPlanes();
  fFFTN = Source.fFFTN;
  fNormalize = Source.fNormalize;
  if (fFFTN > 0) BuildTables(fFFTN);
  fOX = Source.fOX;
  fOY = Source.fOY;
  fOrigBitmapWidth = Source.fOrigBitmapWidth;
  fOrigBitmapHeight = Source.fOrigBitmapHeight;
  fOnProgress = Source.fOnProgress;
  fImageType = Source.fImageType;
  for (int i = 0; i < 4; ++i) {
    if (!Source.fPlanes[i]) continue;
    fPlanes[i] = CopyPlane(*Source.fPlanes[i]);
    if (!fPlanes[i]) {  // out of memory: no half copy
      DropPlanes();
      return;
    }
  }
}

// ---------------------------------------------------------------- transforms

void TKQFtImage::Transform1D(double* buf, double direction) const {
  const int32_t n = fNumPts;
  double* re = buf;
  double* im = buf + n;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = fBitTab[static_cast<size_t>(i)];
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int32_t len = 2; len <= n; len *= 2) {
    const int32_t half = len / 2, step = n / len;
    for (int32_t start = 0; start < n; start += len) {
      for (int32_t k = 0; k < half; ++k) {
        const double wr = fCosTab[static_cast<size_t>(k * step)];
        const double wi = direction * fSinTab[static_cast<size_t>(k * step)];
        const int32_t a = start + k, b = a + half;
        const double tr = re[b] * wr - im[b] * wi;
        const double ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  for (int32_t i = 0; i < 2 * n; ++i) buf[i] *= fScaleF;
}

void TKQFtImage::Transform2D(TKQComplexPlane& plane, double direction, int32_t Index,
                             int32_t Count) {
  const int32_t n = fNumPts;
  std::vector<double> buf(static_cast<size_t>(2 * n));
  for (int32_t y = 0; y < n; ++y) {
    float* row = plane.Row(y);
    std::copy(row, row + 2 * n, buf.begin());
    Transform1D(buf.data(), direction);
    std::copy(buf.begin(), buf.end(), row);
  }
  TKQProgressSteps progress(this, fOnProgress, kqprEveryStep);
  const double p = 100.0 / (static_cast<double>(n) * Count);
  for (int32_t x = 0; x < n; ++x) {
    for (int32_t y = 0; y < n; ++y) {
      const float* row = plane.Row(y);
      buf[static_cast<size_t>(y)] = row[x];
      buf[static_cast<size_t>(n + y)] = row[n + x];
    }
    Transform1D(buf.data(), direction);
    for (int32_t y = 0; y < n; ++y) {
      float* row = plane.Row(y);
      row[x] = static_cast<float>(buf[static_cast<size_t>(y)]);
      row[n + x] = static_cast<float>(buf[static_cast<size_t>(n + y)]);
    }
    // Counted after the column is done, so the last plane's last column says 100.
    progress.Value(p * (x + 1) + p * Index * n);
  }
}

bool TKQFtImage::BuildFT(TKQBitmap* fOrigBitmap, TKQFtImageType ImageType) {
  fImageType = ImageType;
  DropPlanes();
  if (!fOrigBitmap || fOrigBitmap->Width() <= 0 || fOrigBitmap->Height() <= 0) return false;
  if (ImageType != kqitRGB && ImageType != kqitGrayscale) return false;
  const int32_t w = fOrigBitmap->Width(), h = fOrigBitmap->Height();
  fOrigBitmapWidth = w;
  fOrigBitmapHeight = h;
  if (w > kMaxSize || h > kMaxSize) return false;
  int32_t n = 0;
  CalcFFTImageSize(w, h, n);
  fFFTN = n;
  BuildTables(n);
  fOX = (n - w) / 2;
  fOY = (n - h) / 2;

  // Other formats are read as kq24RGB.
  std::unique_ptr<TKQBitmap> converted;
  TKQBitmap* src = fOrigBitmap;
  if (src->PixelFormat() != kq24RGB) {
    converted = std::make_unique<TKQBitmap>(fOrigBitmap);
    converted->SetPixelFormat(kq24RGB);
    if (converted->PixelFormat() != kq24RGB) return false;
    src = converted.get();
  }

  const bool rgb = ImageType == kqitRGB;
  const int first = rgb ? 0 : 3, last = rgb ? 2 : 3;
  for (int i = first; i <= last; ++i) {
    fPlanes[i] = NewPlane(n);
    if (!fPlanes[i]) {
      DropPlanes();
      return false;
    }
  }

  fNormalize = true;
  for (int i = first; i <= last; ++i) {
    TKQComplexPlane& plane = *fPlanes[i];
    std::fill(plane.Row(0), plane.Row(0) + int64_t{n} * 2 * n, 0.0f);
    float largest = 0;
    for (int32_t y = 0; y < h; ++y) {
      TRowRef r(src, y);
      const auto* px = reinterpret_cast<const TRGB*>(r.get());
      float* row = plane.Row(y + fOY) + fOX;
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = px[x];
        const int32_t v = i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : KQRGBToGray(c);
        row[x] = static_cast<float>(v);
        largest = std::max(largest, row[x]);
      }
    }
    // Values to 0..1, and the sign pattern that centres the zero frequency.
    const float div = largest > 1 ? largest : 1;
    for (int32_t y = 0; y < n; ++y) {
      float* row = plane.Row(y);
      for (int32_t x = 0; x < n; ++x) {
        float v = row[x] / div;
        if ((x + y) & 1) v = -v;
        row[x] = v;
      }
    }
    Transform2D(plane, -1, i - first, last - first + 1);
  }
  fNormalize = false;
  return true;
}

// ---------------------------------------------------------------- pictures


namespace {

// Plane 0, 1, 2 is red, green, blue; the grey plane (3) sets all three.
inline void SetPlaneValue(TRGB& Pixel, int Plane, uint8_t Value) {
  switch (Plane) {
    case 0:
      Pixel.r = Value;
      break;
    case 1:
      Pixel.g = Value;
      break;
    case 2:
      Pixel.b = Value;
      break;
    default:
      Pixel = TRGB{Value, Value, Value};
      break;
  }
}

}  // namespace

void TKQFtImage::GetFTImage(TKQBitmap* Bitmap) {
  if (!Bitmap || PlaneCount() == 0) return;
  const int32_t n = fFFTN;
  if (!Bitmap->Allocate(n, n, kq24RGB)) return;
  std::vector<float> d(static_cast<size_t>(n) * n);
  for (int i = 0; i < 4; ++i) {
    if (!fPlanes[i]) continue;
    const TKQComplexPlane& plane = *fPlanes[i];
    double lo = 1e20, hi = -1e20;
    for (int32_t y = 0; y < n; ++y) {
      const float* row = plane.Row(y);
      float* dr = d.data() + int64_t{y} * n;
      for (int32_t x = 0; x < n; ++x) {
        const float m = std::sqrt(row[x] * row[x] + row[n + x] * row[n + x]);
        dr[x] = m > 0 ? std::log(std::sqrt(m)) : 0.0f;
        lo = std::min<double>(lo, dr[x]);
        hi = std::max<double>(hi, dr[x]);
      }
    }
    if (lo > -0.00001 && lo < 0.00001) lo = 0;
    const double scale = hi != lo ? 255.0 / (hi - lo) : 0.0;
    for (int32_t y = 0; y < n; ++y) {
      TRowRef r(Bitmap, y);
      auto* px = reinterpret_cast<TRGB*>(r.get());
      const float* dr = d.data() + int64_t{y} * n;
      for (int32_t x = 0; x < n; ++x) {
        const auto v = static_cast<uint8_t>(KQClampByte(TruncInt((dr[x] - lo) * scale)));
        SetPlaneValue(px[x], i, v);
      }
    }
  }
}

void TKQFtImage::BuildBitmap(TKQBitmap* Bitmap) {
  const int32_t count = PlaneCount();
  if (!Bitmap || count == 0) return;
  const int32_t n = fFFTN;
  if (!Bitmap->Allocate(fOrigBitmapWidth, fOrigBitmapHeight, kq24RGB)) return;
  int32_t index = 0;
  for (int i = 0; i < 4; ++i) {
    if (!fPlanes[i]) continue;
    auto work = CopyPlane(*fPlanes[i]);
    if (!work) return;
    Transform2D(*work, 1, index++, count);
    double lo = 1e300, hi = -1e300;
    for (int32_t y = 0; y < n; ++y) {
      float* row = work->Row(y);
      for (int32_t x = 0; x < n; ++x) {
        row[x] = std::fabs(row[x]);
        lo = std::min<double>(lo, row[x]);
        hi = std::max<double>(hi, row[x]);
      }
    }
    const double scale = hi != lo ? 255.0 / (hi - lo) : 0.0;
    for (int32_t y = 0; y < fOrigBitmapHeight; ++y) {
      TRowRef r(Bitmap, y);
      auto* px = reinterpret_cast<TRGB*>(r.get());
      const float* row = work->Row(y + fOY) + fOX;
      for (int32_t x = 0; x < fOrigBitmapWidth; ++x) {
        const auto v = static_cast<uint8_t>(KQClampByte(TruncInt((row[x] - lo) * scale)));
        SetPlaneValue(px[x], i, v);
      }
    }
  }
}

// ---------------------------------------------------------------- filters

void TKQFtImage::HiPass(int32_t radius) {
  const int32_t n = fFFTN, c = n / 2;
  for (auto& p : fPlanes) {
    if (!p) continue;
    for (int32_t y = 0; y < n; ++y) {
      float* row = p->Row(y);
      for (int32_t x = 0; x < n; ++x) {
        const auto d = TruncInt(std::sqrt(double(x - c) * (x - c) + double(y - c) * (y - c)));
        if (d <= radius) row[x] = row[n + x] = 0;
      }
    }
  }
}

void TKQFtImage::LoPass(int32_t radius) {
  const int32_t n = fFFTN, c = n / 2;
  for (auto& p : fPlanes) {
    if (!p) continue;
    for (int32_t y = 0; y < n; ++y) {
      float* row = p->Row(y);
      for (int32_t x = 0; x < n; ++x) {
        const auto d = TruncInt(std::sqrt(double(x - c) * (x - c) + double(y - c) * (y - c)));
        if (d > radius) row[x] = row[n + x] = 0;
      }
    }
  }
}

void TKQFtImage::ClearZone(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float vreal,
                           float vimag) {
  const int32_t n = fFFTN;
  // Zones come from preview coordinates scaled up, which may pass the square.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, n - 1);
  y2 = std::min(y2, n - 1);
  if (x2 < x1 || y2 < y1) return;
  for (auto& p : fPlanes) {
    if (!p) continue;
    for (int32_t y = y1; y <= y2; ++y) {
      float* row = p->Row(y);
      for (int32_t x = x1; x <= x2; ++x) {
        row[x] = vreal;
        row[n + x] = vimag;
      }
    }
  }
}

void TKQFtImage::ClearZone(TKQMask* mask, float vreal, float vimag) {
  if (!mask || mask->IsEmpty()) return;
  const int32_t n = fFFTN;
  const int32_t x1 = std::max(mask->X1(), 0), y1 = std::max(mask->Y1(), 0);
  const int32_t x2 = std::min(mask->X2(), n - 1), y2 = std::min(mask->Y2(), n - 1);
  for (int32_t y = y1; y <= y2; ++y) {
    for (int32_t x = x1; x <= x2; ++x) {
      if (mask->GetPixel(x, y) <= 0) continue;
      for (auto& p : fPlanes) {
        if (!p) continue;
        p->Row(y)[x] = vreal;
        p->Row(y)[n + x] = vimag;
      }
    }
  }
}

// ---------------------------------------------------------------- worker

void KQApplyFTClearZone(TKQBitmap* Bitmap, int32_t /*x1*/, int32_t /*y1*/, int32_t /*x2*/,
                        int32_t /*y2*/, int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2,
                        bool GrayScale, const TKQProgressEvent& OnProgress, TObject* /*Sender*/) {
  if (!Bitmap) return;
  TKQFtImage ft;
  ft.SetOnProgress(OnProgress);
  if (!ft.BuildFT(Bitmap, GrayScale ? kqitGrayscale : kqitRGB)) return;
  int32_t sw = 0, sh = 0, s = 0;
  TKQFtImage::CalcSuitableSourceSize(Bitmap->Width(), Bitmap->Height(), sw, sh);
  TKQFtImage::CalcFFTImageSize(sw, sh, s);
  const double f = static_cast<double>(ft.FFTN()) / s;
  ft.ClearZone(TruncInt(tx1 * f), TruncInt(ty1 * f), TruncInt(tx2 * f), TruncInt(ty2 * f), 0, 0);
  ft.BuildBitmap(Bitmap);
}
