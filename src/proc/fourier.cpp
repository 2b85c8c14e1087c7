// The Fourier transform of images: FFTW's transforms over the rows and
// columns of Single planes (in double precision, a block of rows or columns
// at a time), the spectrum picture, filters and the inverse.

#include "proc/fourier.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/progress.h"
#include "platform/bound_library.h"
#include "platform/memory_map.h"

// FFTW is bound on the first transform: mapping it (and binding its
// thousand-odd addresses) cost every program's start-up, though few ever
// transform an image.
namespace kqfftw {

KQ_BOUND_LIBRARY(Fftw, "libfftw3.so.3")

KQ_BOUND_FUNCTION(Fftw, fftw_malloc);
KQ_BOUND_FUNCTION(Fftw, fftw_plan_guru_split_dft);
KQ_BOUND_FUNCTION(Fftw, fftw_execute);
KQ_BOUND_RELEASE(Fftw, fftw_free);
KQ_BOUND_RELEASE(Fftw, fftw_destroy_plan);

}  // namespace kqfftw

TKQBoundLibrary& KQFftwLibrary() {
  return kqfftw::Fftw();
}

TKQComplexPlane::TKQComplexPlane(int32_t N) {
  if (N <= 0 || N > TKQFtImage::kMaxSize) return;
  const size_t bytes = static_cast<size_t>(N) * 2 * static_cast<size_t>(N) * sizeof(float);
  // Fresh mapped pages are zero: the padding around the picture and the
  // imaginary parts need no fill of their own.
  fData =
      std::unique_ptr<float[], TRelease>(static_cast<float*>(KQMapMemory(bytes)), TRelease{bytes});
  if (fData) fN = N;
}

void TKQComplexPlane::TRelease::operator()(float* p) const {
  KQUnmapMemory(p, bytes);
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
  if (N == fNumPts) return;
  fNumPts = N;
  fNN = static_cast<int32_t>(std::trunc(std::log(static_cast<double>(N)) / std::log(2.0) + 0.5));
  fScaleF = 1.0 / std::sqrt(static_cast<double>(N));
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

namespace {

// FFTW's planner is not safe to call from several threads; plans, once
// made, are executed without the lock.
std::mutex& PlannerLock() {
  static std::mutex m;
  return m;
}

struct TFftwFree {
  void operator()(double* p) const { kqfftw::fftw_free(p); }
};
using TFftwBuffer = std::unique_ptr<double, TFftwFree>;

TFftwBuffer NewFftwBuffer(size_t Count) {
  TFftwBuffer b(static_cast<double*>(kqfftw::fftw_malloc(Count * sizeof(double))));
  if (!b) throw std::bad_alloc();
  return b;
}

class TFftwPlan {
 public:
  TFftwPlan() = default;
  ~TFftwPlan() {
    if (fPlan) {
      std::lock_guard<std::mutex> lock(PlannerLock());
      kqfftw::fftw_destroy_plan(fPlan);
    }
  }
  TFftwPlan(const TFftwPlan&) = delete;
  TFftwPlan& operator=(const TFftwPlan&) = delete;
  // Count transforms of N points, Stride apart within one transform and
  // Distance apart from one transform to the next, in place on the split
  // arrays re and im. FFTW's split form always transforms with the minus
  // sign: the plus sign is the same transform with the two parts exchanged.
  void Make(int32_t N, int32_t Stride, int32_t Count, int32_t Distance, double* re, double* im,
            double direction) {
    fftw_iodim dim{N, Stride, Stride};
    fftw_iodim many{Count, Distance, Distance};
    if (direction > 0) std::swap(re, im);
    std::lock_guard<std::mutex> lock(PlannerLock());
    fPlan = kqfftw::fftw_plan_guru_split_dft(1, &dim, 1, &many, re, im, re, im, FFTW_ESTIMATE);
    if (!fPlan) throw std::bad_alloc();
  }
  void Execute() const { kqfftw::fftw_execute(fPlan); }

 private:
  fftw_plan fPlan = nullptr;
};

}  // namespace

// ---------------------------------------------------------------- 2-D transforms

TKQFft2D::TKQFft2D(int32_t Rows, int32_t Cols) {
  if (Rows <= 0 || Cols <= 0 || !KQFftwLibrary().Available()) return;
  const size_t n = static_cast<size_t>(Rows) * static_cast<size_t>(Cols);
  fRe = static_cast<double*>(kqfftw::fftw_malloc(n * sizeof(double)));
  fIm = static_cast<double*>(kqfftw::fftw_malloc(n * sizeof(double)));
  if (!fRe || !fIm) throw std::bad_alloc();
  fftw_iodim dims[2] = {{Rows, Cols, Cols}, {Cols, 1, 1}};
  std::lock_guard<std::mutex> lock(PlannerLock());
  fForward =
      kqfftw::fftw_plan_guru_split_dft(2, dims, 0, nullptr, fRe, fIm, fRe, fIm, FFTW_ESTIMATE);
  // The plus sign: the same transform with the two parts exchanged.
  fBackward =
      kqfftw::fftw_plan_guru_split_dft(2, dims, 0, nullptr, fIm, fRe, fIm, fRe, FFTW_ESTIMATE);
  if (!fForward || !fBackward) throw std::bad_alloc();
}

TKQFft2D::~TKQFft2D() {
  {
    std::lock_guard<std::mutex> lock(PlannerLock());
    if (fForward) kqfftw::fftw_destroy_plan(static_cast<fftw_plan>(fForward));
    if (fBackward) kqfftw::fftw_destroy_plan(static_cast<fftw_plan>(fBackward));
  }
  if (fRe) kqfftw::fftw_free(fRe);
  if (fIm) kqfftw::fftw_free(fIm);
}

void TKQFft2D::Forward() {
  kqfftw::fftw_execute(static_cast<fftw_plan>(fForward));
}
void TKQFft2D::Backward() {
  kqfftw::fftw_execute(static_cast<fftw_plan>(fBackward));
}

namespace {

// Rows and columns go through a block of this many at a time: a block of
// columns gathered row by row reads whole cache lines of the plane.
constexpr int32_t kBlock = 16;

}  // namespace

void TKQFtImage::Transform2D(TKQComplexPlane& plane, double direction, int32_t Index,
                             int32_t Count) {
  const int32_t n = fNumPts;
  const int32_t block = std::min(n, kBlock);
  const size_t area = static_cast<size_t>(n) * static_cast<size_t>(block);
  const double scale = fScaleF;
  // Rows: each a run of n real parts then n imaginary parts.
  {
    TFftwBuffer buf = NewFftwBuffer(2 * area);
    TFftwPlan plan;
    plan.Make(n, 1, block, 2 * n, buf.get(), buf.get() + n, direction);
    for (int32_t y0 = 0; y0 < n; y0 += block) {
      for (int32_t b = 0; b < block; ++b) {
        const float* row = plane.Row(y0 + b);
        std::copy(row, row + 2 * n, buf.get() + static_cast<size_t>(b) * 2 * n);
      }
      plan.Execute();
      for (int32_t b = 0; b < block; ++b) {
        const double* from = buf.get() + static_cast<size_t>(b) * 2 * n;
        float* row = plane.Row(y0 + b);
        for (int32_t i = 0; i < 2 * n; ++i) row[i] = static_cast<float>(from[i] * scale);
      }
    }
  }
  // Columns: a block of them gathered side by side, column b of row y at
  // y x block + b.
  TFftwBuffer re = NewFftwBuffer(area), im = NewFftwBuffer(area);
  TFftwPlan plan;
  plan.Make(n, block, block, 1, re.get(), im.get(), direction);
  TKQProgressSteps progress(this, fOnProgress, kqprEveryStep);
  const double p = 100.0 / (static_cast<double>(n) * Count);
  for (int32_t x0 = 0; x0 < n; x0 += block) {
    for (int32_t y = 0; y < n; ++y) {
      const float* row = plane.Row(y);
      double* r = re.get() + static_cast<size_t>(y) * block;
      double* i = im.get() + static_cast<size_t>(y) * block;
      for (int32_t b = 0; b < block; ++b) {
        r[b] = row[x0 + b];
        i[b] = row[n + x0 + b];
      }
    }
    plan.Execute();
    for (int32_t y = 0; y < n; ++y) {
      float* row = plane.Row(y);
      const double* r = re.get() + static_cast<size_t>(y) * block;
      const double* i = im.get() + static_cast<size_t>(y) * block;
      for (int32_t b = 0; b < block; ++b) {
        row[x0 + b] = static_cast<float>(r[b] * scale);
        row[n + x0 + b] = static_cast<float>(i[b] * scale);
      }
    }
    // Counted after each column is done, so the last plane's last column says 100.
    for (int32_t x = x0; x < x0 + block; ++x) progress.Value(p * (x + 1) + p * Index * n);
  }
}

bool TKQFtImage::BuildFT(TKQBitmap* fOrigBitmap, TKQFtImageType ImageType) {
  fImageType = ImageType;
  DropPlanes();
  if (!fOrigBitmap || fOrigBitmap->Width() <= 0 || fOrigBitmap->Height() <= 0) return false;
  if (ImageType != kqitRGB && ImageType != kqitGrayscale) return false;
  if (!KQFftwLibrary().Available()) return false;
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
    // The plane is fresh, so zero where the picture does not reach.
    TKQComplexPlane& plane = *fPlanes[i];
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
    // Only the picture's part: zero stays zero.
    for (int32_t y = fOY; y < fOY + h; ++y) {
      float* row = plane.Row(y);
      for (int32_t x = fOX; x < fOX + w; ++x) {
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
