// The Fourier transform of images: FFTW's single-precision transforms in
// place over the rows and columns of the Single planes, the spectrum
// picture, filters and the inverse.

#include "proc/fourier.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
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

KQ_BOUND_LIBRARY(Fftw, "libfftw3f.so.3")

KQ_BOUND_FUNCTION(Fftw, fftwf_plan_guru_split_dft);
KQ_BOUND_FUNCTION(Fftw, fftwf_plan_guru_split_dft_r2c);
KQ_BOUND_FUNCTION(Fftw, fftwf_execute_split_dft);
KQ_BOUND_FUNCTION(Fftw, fftwf_execute_split_dft_r2c);
KQ_BOUND_FUNCTION(Fftw, fftwf_alignment_of);

// Double precision, for the exact large-kernel convolution.
KQ_BOUND_LIBRARY(FftwDouble, "libfftw3.so.3")

KQ_BOUND_FUNCTION(FftwDouble, fftw_malloc);
KQ_BOUND_FUNCTION(FftwDouble, fftw_free);
KQ_BOUND_FUNCTION(FftwDouble, fftw_plan_guru_split_dft);
KQ_BOUND_FUNCTION(FftwDouble, fftw_execute);
KQ_BOUND_FUNCTION(FftwDouble, fftw_destroy_plan);

}  // namespace kqfftw

TKQBoundLibrary& KQFftwLibrary() {
  return kqfftw::Fftw();
}

TKQBoundLibrary& KQFftwDoubleLibrary() {
  return kqfftw::FftwDouble();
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

// The planner is not safe to call from several threads; plans, once made,
// are executed on any plane of their layout from any thread (FFTW's
// new-array execute), so each is made once per size and kept for the
// process.
std::mutex& PlannerLock() {
  static std::mutex m;
  return m;
}

// Columns go through in blocks of this many, one cache line of each row.
constexpr int32_t kBlock = 16;

enum TPlanKind : int { kRows, kRowsReal, kColumns };

// The planes' rows: n points a row, n rows 2n apart; columns: n points 2n
// apart, a block of kBlock side by side. A plane is one block of rows, so
// the same plan serves every plane of a size whose pointers share its
// alignment (kept in the key: SIMD plans need it).
fftwf_plan Plan(TPlanKind Kind, int32_t n, float* ri, float* ii, float* ro, float* io) {
  // Split arrays must also keep their parts as far apart (and on the same
  // side) as when planned: the signed separations are part of the key.
  using TKey = std::array<int64_t, 9>;
  static auto* plans = new std::map<TKey, fftwf_plan>();  // kept to the end
  const TKey key{Kind,
                 n,
                 ii ? ii - ri : 0,
                 io - ro,
                 kqfftw::fftwf_alignment_of(ri),
                 kqfftw::fftwf_alignment_of(ii),
                 kqfftw::fftwf_alignment_of(ro),
                 kqfftw::fftwf_alignment_of(io),
                 ri == ro};
  std::lock_guard<std::mutex> lock(PlannerLock());
  auto it = plans->find(key);
  if (it != plans->end()) return it->second;
  // FFTW_ESTIMATE leaves the arrays untouched while planning; a spectrum
  // read into another plane stays as it was.
  const unsigned flags = FFTW_ESTIMATE | (ri != ro ? FFTW_PRESERVE_INPUT : 0);
  fftwf_plan plan = nullptr;
  if (Kind == kColumns) {
    const fftwf_iodim dim{n, 2 * n, 2 * n}, many{std::min(n, kBlock), 1, 1};
    plan = kqfftw::fftwf_plan_guru_split_dft(1, &dim, 1, &many, ri, ii, ro, io, FFTW_ESTIMATE);
  } else {
    const fftwf_iodim dim{n, 1, 1}, many{n, 2 * n, 2 * n};
    plan = Kind == kRowsReal
               ? kqfftw::fftwf_plan_guru_split_dft_r2c(1, &dim, 1, &many, ri, ro, io, FFTW_ESTIMATE)
               : kqfftw::fftwf_plan_guru_split_dft(1, &dim, 1, &many, ri, ii, ro, io, flags);
  }
  // A layout FFTW has no plan for stays without one: the caller falls back.
  plans->emplace(key, plan);
  return plan;
}

// FFTW's split form always transforms with the minus sign: the plus sign is
// the same transform with the real and imaginary parts exchanged.
void ExecuteSplit(fftwf_plan Plan, float* ri, float* ii, float* ro, float* io, double Direction) {
  if (Direction > 0) {
    std::swap(ri, ii);
    std::swap(ro, io);
  }
  kqfftw::fftwf_execute_split_dft(Plan, ri, ii, ro, io);
}

fftwf_plan SplitPlan(TPlanKind Kind, int32_t n, float* ri, float* ii, float* ro, float* io,
                     double Direction) {
  if (Direction > 0) {
    std::swap(ri, ii);
    std::swap(ro, io);
  }
  fftwf_plan p = Plan(Kind, n, ri, ii, ro, io);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

// ---------------------------------------------------------------- 2-D transforms

TKQFft2D::TKQFft2D(int32_t Rows, int32_t Cols) {
  if (Rows <= 0 || Cols <= 0 || !KQFftwDoubleLibrary().Available()) return;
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

void TKQFtImage::Transform2D(const TKQComplexPlane* From, TKQComplexPlane& plane, double direction,
                             bool RealInput, int32_t Index, int32_t Count) {
  const int32_t n = fNumPts;
  float* const re = plane.Row(0);
  float* const im = re + n;
  float* const fromRe = From ? const_cast<float*>(From->Row(0)) : re;
  float* const fromIm = fromRe + n;
  const int32_t half = n / 2 + 1;  // the columns a real input's spectrum needs
  // Rows. A real input (BuildFT's: every imaginary part 0) needs only the
  // first half of each row's spectrum, the rest being its mirror image.
  bool hermitian = false;
  if (RealInput && direction < 0 && fromRe == re) {
    if (fftwf_plan p = Plan(kRowsReal, n, re, nullptr, re, im)) {
      kqfftw::fftwf_execute_split_dft_r2c(p, re, re, im);
      hermitian = true;
    }
  }
  if (!hermitian) {
    fftwf_plan p = SplitPlan(kRows, n, fromRe, fromIm, re, im, direction);
    ExecuteSplit(p, fromRe, fromIm, re, im, direction);
  }
  // Columns: with a real input only the first half (in whole blocks), the
  // rest follows from F(n - u, n - v) = conj F(u, v) over the square.
  const int32_t block = std::min(n, kBlock);
  const bool mirror = hermitian && n >= 2 * block;
  if (hermitian && !mirror) {
    // Too small for half a square of blocks: complete the rows instead.
    for (int32_t y = 0; y < n; ++y) {
      float* r = re + int64_t{y} * 2 * n;
      float* i = r + n;
      for (int32_t x = half; x < n; ++x) {
        r[x] = r[n - x];
        i[x] = -i[n - x];
      }
    }
  }
  const int32_t columns = mirror ? (half + block - 1) / block * block : n;
  fftwf_plan cols = SplitPlan(kColumns, n, re, im, re, im, direction);
  TKQProgressSteps progress(this, fOnProgress, kqprEveryStep);
  const double p = 100.0 / (static_cast<double>(n) * Count);
  int32_t shown = 0;
  const auto showTo = [&](int32_t x) {
    // Counted after each column is done, so the last plane's last column says 100.
    for (; shown < x; ++shown) progress.Value(p * (shown + 1) + p * Index * n);
  };
  for (int32_t x0 = 0; x0 < columns; x0 += block) {
    ExecuteSplit(cols, re + x0, im + x0, re + x0, im + x0, direction);
    // Each column of the first half stands for two of the square.
    showTo(mirror ? std::min(n - 1, 2 * (x0 + block)) : x0 + block);
  }
  if (mirror) {
    for (int32_t y = 0; y < n; ++y) {
      float* r = re + int64_t{y} * 2 * n;
      float* i = r + n;
      const float* sr = re + int64_t{(n - y) % n} * 2 * n;
      const float* si = sr + n;
      for (int32_t x = half; x < n; ++x) {
        r[x] = sr[n - x];
        i[x] = -si[n - x];
      }
    }
  }
  showTo(n);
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
  const TKQPictrelGlobalSettings& settings = GlobalSettings();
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
        const int32_t v = i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : KQRGBToGray(c, settings);
        row[x] = static_cast<float>(v);
        largest = std::max(largest, row[x]);
      }
    }
    // Values to 0..1, and the sign pattern that centres the zero frequency;
    // the transform's 1 / sqrt(N) for rows and again for columns is taken
    // here, on the picture's part only (zero stays zero).
    const float div = largest > 1 ? largest : 1;
    const auto scale = static_cast<float>(fScaleF * fScaleF);
    for (int32_t y = fOY; y < fOY + h; ++y) {
      float* row = plane.Row(y);
      for (int32_t x = fOX; x < fOX + w; ++x) {
        float v = row[x] / div * scale;
        if ((x + y) & 1) v = -v;
        row[x] = v;
      }
    }
    Transform2D(nullptr, plane, -1, true, i - first, last - first + 1);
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
    // The rows' transform reads the spectrum and writes the work plane.
    auto work = NewPlane(n);
    if (!work) return;
    Transform2D(fPlanes[i].get(), *work, 1, false, index++, count);
    const auto unit = static_cast<float>(fScaleF * fScaleF);
    double lo = 1e300, hi = -1e300;
    for (int32_t y = 0; y < n; ++y) {
      float* row = work->Row(y);
      for (int32_t x = 0; x < n; ++x) {
        row[x] = std::fabs(row[x] * unit);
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
