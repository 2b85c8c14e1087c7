// The Fourier transform of images: FFTW's single-precision transforms in
// place over the rows and columns of the Single planes, the spectrum
// picture, filters and the inverse.

#include "proc/fourier.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/bitmap_beside.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "core/thread_pool.h"
#include "platform/bound_library.h"
#include "platform/memory_map.h"

// FFTW is bound on the first transform: mapping it (and binding its
// thousand-odd addresses) cost every program's start-up, though few ever
// transform an image.
namespace kqfftw {

KQ_BOUND_LIBRARY(Fftw, "libfftw3f.so.3")

KQ_BOUND_FUNCTION(Fftw, fftwf_plan_guru_dft);
KQ_BOUND_FUNCTION(Fftw, fftwf_plan_guru_dft_r2c);
KQ_BOUND_FUNCTION(Fftw, fftwf_execute_dft);
KQ_BOUND_FUNCTION(Fftw, fftwf_execute_dft_r2c);
KQ_BOUND_FUNCTION(Fftw, fftwf_alignment_of);

// Double precision, for the exact large-kernel convolution.
KQ_BOUND_LIBRARY(FftwDouble, "libfftw3.so.3")

KQ_BOUND_FUNCTION(FftwDouble, fftw_malloc);
KQ_BOUND_FUNCTION(FftwDouble, fftw_free);
KQ_BOUND_FUNCTION(FftwDouble, fftw_plan_guru_dft);
KQ_BOUND_FUNCTION(FftwDouble, fftw_execute_dft);
KQ_BOUND_FUNCTION(FftwDouble, fftw_alignment_of);

}  // namespace kqfftw

TKQBoundLibrary& KQFftwLibrary() {
  return kqfftw::Fftw();
}

TKQBoundLibrary& KQFftwDoubleLibrary() {
  return kqfftw::FftwDouble();
}

TKQComplexPlane::TKQComplexPlane(int32_t N, bool Zeroed) {
  if (N <= 0 || N > TKQFtImage::kMaxSize) return;
  const int64_t stride = StrideFor(N);
  const size_t bytes = static_cast<size_t>(N) * static_cast<size_t>(stride) * sizeof(float);
  // Fresh mapped pages are zero; a kept block saves their faults and
  // zeroing where the caller writes every value anyway.
  void* block = Zeroed ? KQMapMemory(bytes) : KQMapOrReuseMemory(bytes, false);
  fData = std::unique_ptr<float[], TRelease>(static_cast<float*>(block), TRelease{bytes});
  if (fData) {
    fN = N;
    fStride = stride;
  }
}

void TKQComplexPlane::TRelease::operator()(float* p) const {
  KQKeepMemory(p, bytes);
}

int64_t TKQFtImage::PlaneBytes(int32_t N) {
  if (N <= 0 || N > kMaxSize) return -1;
  return int64_t{N} * TKQComplexPlane::StrideFor(N) * int64_t{sizeof(float)};
}

namespace {

// Steps of one coefficient of one plane: each level of the transform's
// butterflies, and once for the padding, the normalising, reading it back
// and the fresh pages it takes.
constexpr int64_t kStepsPerCoefficientLevel = 2;
constexpr int64_t kStepsPerCoefficient = 24;

}  // namespace

int64_t KQFourierSteps(int64_t Width, int64_t Height, int32_t Transforms) {
  if (Width <= 0 || Height <= 0 || Width > TKQFtImage::kMaxSize || Height > TKQFtImage::kMaxSize ||
      Transforms < 0)
    return -1;
  int32_t n = 0;
  TKQFtImage::CalcFFTImageSize(static_cast<int32_t>(Width), static_cast<int32_t>(Height), n);
  const int64_t levels = std::bit_width(static_cast<uint32_t>(n)) - 1;
  return KQSteps(int64_t{n} * n, Transforms,
                 levels * kStepsPerCoefficientLevel + kStepsPerCoefficient);
}

void KQRequireFourier(const std::string& Operation, int64_t Width, int64_t Height, int32_t Planes,
                      int32_t Transforms, int64_t ExtraBytes) {
  if (Width <= 0 || Height <= 0) return;
  if (Width > TKQFtImage::kMaxSize || Height > TKQFtImage::kMaxSize || ExtraBytes < 0)
    KQRefuseSize(Operation);
  int32_t n = 0;
  TKQFtImage::CalcFFTImageSize(static_cast<int32_t>(Width), static_cast<int32_t>(Height), n);
  // The transform is the square of the longer side: a thin picture pads
  // to a square far past its own pixels, and its work is weighed against
  // the picture read and the result written.
  KQRequireSteps(Operation, KQFourierSteps(Width, Height, Transforms), 2 * Width * Height);
  // The planes must sit in memory; the pictures may go to the temporary
  // folder.
  const int64_t planes = TKQFtImage::PlaneBytes(n) * Planes;
  if (!KQMemoryFor(planes) || !KQRoomFor(planes + ExtraBytes)) KQRefuseRoom(Operation);
}

TKQFourierWeight operator+(const TKQFourierWeight& a, const TKQFourierWeight& b) {
  return {a.Planes + b.Planes, a.Transforms + b.Transforms,
          a.Bytes < 0 || b.Bytes < 0 ? -1 : a.Bytes + b.Bytes};
}

TKQFourierWeight KQFourierBuildWeight(int64_t Width, int64_t Height, TKQPixelFormat SourceFormat,
                                      bool GrayScale) {
  const int32_t planes = GrayScale ? 1 : 3;
  return {planes, planes, SourceFormat != kq24RGB ? KQImageBytes(Width, Height, 24) : 0};
}

TKQFourierWeight KQFourierCopyWeight(int32_t Planes) {
  return {Planes, 0, 0};
}

TKQFourierWeight KQFourierInverseWeight(int64_t Width, int64_t Height, int32_t Planes,
                                        bool NewPicture) {
  return {1, Planes, NewPicture ? KQImageBytes(Width, Height, 24) : 0};
}

TKQFourierWeight KQFourierSpectrumWeight(int32_t N) {
  return {0, 0, KQImageBytes(N, N, 24 + 32)};
}

TKQFourierWeight KQFourierFilterWeight(int64_t Width, int64_t Height, TKQPixelFormat Format,
                                       bool GrayScale) {
  return KQFourierBuildWeight(Width, Height, Format, GrayScale) +
         KQFourierInverseWeight(Width, Height, GrayScale ? 1 : 3, Format != kq24RGB);
}

void KQRequireFourier(const std::string& Operation, int64_t Width, int64_t Height,
                      const TKQFourierWeight& Weight) {
  KQRequireFourier(Operation, Width, Height, Weight.Planes, Weight.Transforms, Weight.Bytes);
}

void KQRequireFourierFilter(const std::string& Operation, int64_t Width, int64_t Height,
                            const TKQFourierWeight& Weight) {
  if (Width <= 0 || Height <= 0) return;
  if (!KQRaiseOnOutOfMemory([] { return KQFftwLibrary().Present(); }))
    throw EKQServiceUnavailable(KQFftwLibrary().Reason());
  KQRequireFourier(Operation, Width, Height, Weight);
}

void KQRaiseFourierFailure(const std::string& Operation, const TKQBitmap* Source) {
  if (Source && (Source->Width() > TKQFtImage::kMaxSize || Source->Height() > TKQFtImage::kMaxSize))
    KQRefuseSize(Operation);
  // A library that could not be loaded for want of memory is not missing.
  if (!KQRaiseOnOutOfMemory([] { return KQFftwLibrary().Present(); }))
    throw EKQServiceUnavailable(KQFftwLibrary().Reason());
  KQRaiseOutOfMemory();
}

namespace {

std::unique_ptr<TKQComplexPlane> NewPlane(int32_t N, bool Zeroed = true) {
  auto p = std::make_unique<TKQComplexPlane>(N, Zeroed);
  if (!p->Valid()) p.reset();
  return p;
}

std::unique_ptr<TKQComplexPlane> CopyPlane(const TKQComplexPlane& s) {
  auto p = NewPlane(s.Size(), false);
  if (p) {
    std::copy(s.Row(0), s.Row(0) + s.Size() * s.Stride(), p->Row(0));
  }
  return p;
}

// A row of a bitmap, mapped for as long as the holder lives (file-backed
// bitmaps map rows one at a time).
class TRowRef {
 public:
  TRowRef(TKQBitmap* b, int32_t y) : b_(b), y_(y), p_(static_cast<uint8_t*>(b->GetRow(y))) {}
  ~TRowRef() {
    try {
      b_->FreeRow(y_);
    } catch (const EStreamError&) {
      // A failed write back: the store remembers it and the operation's
      // end raises it.
    }
  }
  TRowRef(const TRowRef&) = delete;
  TRowRef& operator=(const TRowRef&) = delete;
  uint8_t* get() const { return p_; }

 private:
  TKQBitmap* b_;
  int32_t y_;
  uint8_t* p_;
};

// Where a Width x Height kq24RGB picture is written: into Bitmap itself
// when it has that shape already (nothing to allocate, so nothing can fail
// once writing starts), else into a new bitmap that replaces Bitmap's
// pixels only once it is whole, so that a picture that cannot be made
// leaves Bitmap as it was.
class TResultBitmap {
 public:
  // The result is always made beside the picture: each channel's
  // transform allocates, and running out of memory between channels must
  // not leave a picture with some channels written.
  TResultBitmap(TKQBitmap* Bitmap, int32_t Width, int32_t Height) : fBitmap(Bitmap) {
    fSameShape = Bitmap->Width() == Width && Bitmap->Height() == Height &&
                 Bitmap->PixelFormat() == kq24RGB && !Bitmap->IsEmpty();
    if (!KQAllocateBeside(fNew, *Bitmap, Width, Height, kq24RGB)) KQRaiseOutOfMemory();
    fTarget = &fNew;
  }
  TKQBitmap* get() const { return fTarget; }
  void Commit() {
    // A picture of another shape has no alpha channel, as a reallocation
    // gives; one of the same shape keeps its own. It goes once the result
    // is taken: a hand-over that raises leaves the picture whole.
    fBitmap->TakeImage(&fNew);
    if (!fSameShape) fBitmap->RemoveAlphaChannel();
  }

 private:
  TKQBitmap* fBitmap;
  TKQBitmap fNew;
  TKQBitmap* fTarget = nullptr;
  bool fSameShape = false;
};

// What BuildFT reads a grey picture's samples as: Channel[v] the byte each
// colour channel of its kq24RGB form holds for sample v, Grey[v] that
// colour's grey level. Worked out by the converter itself over one row of
// every sample value, with the picture's grey range, so that reading the
// picture directly gives what reading its kq24RGB copy gave.
struct TGreyTables {
  std::vector<int32_t> Channel, Grey;
};

bool ReadsGreyDirectly(TKQBitmap* Source) {
  const TKQPixelFormat pf = Source->PixelFormat();
  // A framework bitmap converts through the framework, without the range.
  return (pf == kq8g || pf == kq16g) && Source->Location() != kqTBitmap && !Source->IsVirtual();
}

TGreyTables GreyTables(const TKQBitmap& Source, const TKQPictrelGlobalSettings& Settings) {
  const bool words = Source.PixelFormat() == kq16g;
  const int32_t count = words ? 65536 : 256;
  TKQBitmap samples;
  samples.SetLocation(kqMemory);
  samples.SetBlackValue(Source.BlackValue());
  samples.SetWhiteValue(Source.WhiteValue());
  if (!samples.Allocate(count, 1, Source.PixelFormat())) throw std::bad_alloc();
  void* row = samples.GetScanline(0);
  for (int32_t v = 0; v < count; ++v) {
    if (words)
      static_cast<uint16_t*>(row)[v] = static_cast<uint16_t>(v);
    else
      static_cast<uint8_t*>(row)[v] = static_cast<uint8_t>(v);
  }
  samples.SetPixelFormat(kq24RGB);
  if (samples.PixelFormat() != kq24RGB) throw std::bad_alloc();
  const auto* rgb = static_cast<const TRGB*>(samples.GetScanline(0));
  TGreyTables t;
  t.Channel.resize(static_cast<size_t>(count));
  t.Grey.resize(static_cast<size_t>(count));
  for (int32_t v = 0; v < count; ++v) {
    t.Channel[static_cast<size_t>(v)] = rgb[v].g;
    t.Grey[static_cast<size_t>(v)] = KQRGBToGray(rgb[v], Settings);
  }
  return t;
}

// Plane values Table[sample] of one grey row into Dest; the largest of
// them and Most.
template <typename TSample>
int32_t TableRow(const TSample* Samples, int32_t Width, const int32_t* Table, float* Dest,
                 int32_t Most) {
  for (int32_t x = 0; x < Width; ++x) {
    const int32_t v = Table[Samples[x]];
    Most = std::max(Most, v);
    Dest[x] = static_cast<float>(v);
  }
  return Most;
}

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
  // Every copy is made before anything here changes: a copy that cannot be
  // made raises with this transform whole, never a half or empty one.
  std::unique_ptr<TKQComplexPlane> copies[4];
  TKQProgressEvent progress;
  KQRaiseOnOutOfMemory([&] {
    for (int i = 0; i < 4; ++i) {
      if (!Source.fPlanes[i]) continue;
      copies[i] = CopyPlane(*Source.fPlanes[i]);
      if (!copies[i]) KQRaiseOutOfMemory();
    }
    progress = Source.fOnProgress;
  });
  fFFTN = Source.fFFTN;
  fNormalize = Source.fNormalize;
  if (fFFTN > 0) BuildTables(fFFTN);
  fOX = Source.fOX;
  fOY = Source.fOY;
  fOrigBitmapWidth = Source.fOrigBitmapWidth;
  fOrigBitmapHeight = Source.fOrigBitmapHeight;
  fOnProgress.swap(progress);
  fImageType = Source.fImageType;
  for (int i = 0; i < 4; ++i) fPlanes[i] = std::move(copies[i]);
}

// ---------------------------------------------------------------- transforms

namespace {

// The planner is not safe to call from several threads; plans, once made,
// are executed on any rows of their layout from any thread (FFTW's
// new-array execute), so each is made once per size and kept for the
// process.
std::mutex& PlannerLock() {
  static std::mutex m;
  return m;
}

// FFTW's planner takes its tables (a few megabytes at the largest sizes)
// from its own allocator, which ends the process when the system refuses
// (an assertion, not an error the caller sees). So a plan is made only
// while several times that is there: the room is taken from the system and
// given back just before the planner runs, under the planner's lock; no
// room raises std::bad_alloc. Plans are made before the work starts, and
// their layouts are ones whose execution allocates nothing, so a transform
// under way never reaches that allocator.
constexpr size_t kPlannerRoom = size_t{32} << 20;

// A plan's entry, taken out again when no plan was made for it.
template <class TKey, class TPlan>
struct TEraseUnlessMade {
  std::map<TKey, TPlan>& plans;
  typename std::map<TKey, TPlan>::iterator it;
  ~TEraseUnlessMade() {
    if (!it->second) plans.erase(it);
  }
};

void RequirePlannerRoom() {
  void* room = KQMapMemory(kPlannerRoom);
  if (!room) throw std::bad_alloc();
  KQUnmapMemory(room, kPlannerRoom);
}

// Columns go through in blocks of this many side by side: two cache lines
// of each row.
constexpr int32_t kBlock = 16;

enum TPlanKind : int { kRowReal, kRowForward, kRowBackward, kColumnsForward, kColumnsBackward };

// One row (kRow*: n points, contiguous; the real kind reads the row's first
// n floats and writes its first n / 2 + 1 values in place) or a block of
// min(n, kBlock) columns (n points Stride floats apart), in place. Plans are
// kept by kind, size and the arrays' SIMD alignment, which new-array
// execution must keep. FFTW_ESTIMATE: planning takes no measurements
// (milliseconds, not seconds, for a new size), leaves the arrays as they
// are, and gives the same plan, so the same values, in every process.
fftwf_plan Plan(TPlanKind Kind, int32_t n, float* in, float* out) {
  using TKey = std::array<int64_t, 5>;
  static auto* plans = new std::map<TKey, fftwf_plan>();  // kept to the end
  const TKey key{Kind, n, kqfftw::fftwf_alignment_of(in), kqfftw::fftwf_alignment_of(out),
                 in == out};
  std::lock_guard<std::mutex> lock(PlannerLock());
  // The entry, the room and the execution's binding come before the plan,
  // so that a plan once made is never lost to an allocation that fails.
  const auto [it, fresh] = plans->try_emplace(key, nullptr);
  if (!fresh) return it->second;
  TEraseUnlessMade<TKey, fftwf_plan> entry{*plans, it};
  RequirePlannerRoom();
  kqfftw::fftwf_execute_dft.Bind();
  kqfftw::fftwf_execute_dft_r2c.Bind();
  auto* cin = reinterpret_cast<fftwf_complex*>(in);
  auto* cout = reinterpret_cast<fftwf_complex*>(out);
  fftwf_plan plan = nullptr;
  if (Kind == kRowReal) {
    const fftwf_iodim dim{n, 1, 1};
    plan = kqfftw::fftwf_plan_guru_dft_r2c(1, &dim, 0, nullptr, in, cout, FFTW_ESTIMATE);
  } else if (Kind == kRowForward || Kind == kRowBackward) {
    const fftwf_iodim dim{n, 1, 1};
    plan = kqfftw::fftwf_plan_guru_dft(1, &dim, 0, nullptr, cin, cout,
                                       Kind == kRowForward ? FFTW_FORWARD : FFTW_BACKWARD,
                                       FFTW_ESTIMATE);
  } else {
    const auto stride = static_cast<int>(TKQComplexPlane::StrideFor(n) / 2);
    const fftwf_iodim dim{n, stride, stride}, many{std::min(n, kBlock), 1, 1};
    plan = kqfftw::fftwf_plan_guru_dft(1, &dim, 1, &many, cin, cout,
                                       Kind == kColumnsForward ? FFTW_FORWARD : FFTW_BACKWARD,
                                       FFTW_ESTIMATE);
  }
  if (!plan) throw std::bad_alloc();  // FFTW has a plan for every layout here
  it->second = plan;
  return plan;
}

void ExecuteReal(fftwf_plan Plan, float* in, float* out) {
  kqfftw::fftwf_execute_dft_r2c(Plan, in, reinterpret_cast<fftwf_complex*>(out));
}

void Execute(fftwf_plan Plan, const float* in, float* out) {
  // FFTW's new-array execute takes a non-const input; a plan of an
  // out-of-place complex transform leaves it as it was.
  kqfftw::fftwf_execute_dft(Plan, reinterpret_cast<fftwf_complex*>(const_cast<float*>(in)),
                            reinterpret_cast<fftwf_complex*>(out));
}

// Workers for an n x n square: the library's rule for a picture that size.
int32_t TransformThreads(int32_t n) {
  return KQThreadsForImage(n, n);
}

}  // namespace

// ---------------------------------------------------------------- 2-D transforms

namespace {

enum TDoublePlanKind : int { kLine, kLineColumns };

// Double precision, interleaved: a line of n points out of place (kLine),
// or Many columns side by side, n points Stride points apart, in place
// (kLineColumns); Sign is FFTW_FORWARD or FFTW_BACKWARD. These are the
// layouts FFTW runs without a buffer of its own (an in-place line or a
// split layout it buffers at every execution). Kept by layout and the
// arrays' alignment, as Plan.
fftw_plan DoublePlan(TDoublePlanKind Kind, int32_t n, int32_t Stride, int32_t Many, int Sign,
                     double* in, double* out) {
  using TKey = std::array<int64_t, 8>;
  static auto* plans = new std::map<TKey, fftw_plan>();  // kept to the end
  const TKey key{Kind, n, Stride, Many, Sign, kqfftw::fftw_alignment_of(in),
                 kqfftw::fftw_alignment_of(out), in == out};
  std::lock_guard<std::mutex> lock(PlannerLock());
  const auto [it, fresh] = plans->try_emplace(key, nullptr);
  if (!fresh) return it->second;
  TEraseUnlessMade<TKey, fftw_plan> entry{*plans, it};
  RequirePlannerRoom();
  kqfftw::fftw_execute_dft.Bind();
  auto* cin = reinterpret_cast<fftw_complex*>(in);
  auto* cout = reinterpret_cast<fftw_complex*>(out);
  fftw_plan plan = nullptr;
  if (Kind == kLine) {
    const fftw_iodim dim{n, 1, 1};
    plan = kqfftw::fftw_plan_guru_dft(1, &dim, 0, nullptr, cin, cout, Sign, FFTW_ESTIMATE);
  } else {
    const fftw_iodim dim{n, Stride, Stride}, many{Many, 1, 1};
    plan = kqfftw::fftw_plan_guru_dft(1, &dim, 1, &many, cin, cout, Sign, FFTW_ESTIMATE);
  }
  if (!plan) throw std::bad_alloc();
  it->second = plan;
  return plan;
}

void ExecuteDouble(void* Plan, double* in, double* out) {
  kqfftw::fftw_execute_dft(static_cast<fftw_plan>(Plan), reinterpret_cast<fftw_complex*>(in),
                           reinterpret_cast<fftw_complex*>(out));
}

}  // namespace

TKQFft2D::TKQFft2D(int32_t Rows, int32_t Cols, bool OutOfPlace) {
  if (Rows <= 0 || Cols <= 0 || !KQFftwDoubleLibrary().Present()) return;
  const size_t n = static_cast<size_t>(Rows) * static_cast<size_t>(Cols);
  // A constructor that throws runs no destructor: what it had is let go here.
  const auto fail = [this] {
    Release();
    throw std::bad_alloc();
  };
  const auto make = [&](double*& p, size_t count) {
    p = static_cast<double*>(kqfftw::fftw_malloc(count * sizeof(double)));
    if (!p) fail();
  };
  make(fRe, n);
  make(fIm, n);
  if (OutOfPlace) {
    make(fOutRe, n);
    make(fOutIm, n);
  }
  make(fWork, 2 * n);
  make(fLine, 2 * static_cast<size_t>(std::max(Rows, Cols)));
  fRows = Rows;
  fCols = Cols;
  fBlock = std::min(Cols, kBlock);
  while (Cols % fBlock != 0) --fBlock;
  try {
    // Every plan is made here, before any transform: the rows and the
    // blocks of columns start 16 bytes times a whole number apart, so their
    // alignments (at most 64 bytes) repeat every four rows or blocks.
    for (int d = 0; d < 2; ++d) {
      const int sign = d == 0 ? FFTW_FORWARD : FFTW_BACKWARD;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t y = std::min(k, Rows - 1), x = std::min(k, Cols / fBlock - 1) * fBlock;
        fRowPlan[d][k] =
            DoublePlan(kLine, Cols, 1, 1, sign, fLine, fWork + 2 * size_t(y) * size_t(Cols));
        if (Rows > 1)
          fColumnPlan[d][k] = Cols == 1 ? DoublePlan(kLine, Rows, 1, 1, sign, fWork, fLine)
                                        : DoublePlan(kLineColumns, Rows, Cols, fBlock, sign,
                                                     fWork + 2 * size_t(x), fWork + 2 * size_t(x));
      }
    }
  } catch (const std::bad_alloc&) {
    fail();
  }
}

TKQFft2D::~TKQFft2D() {
  Release();
}

void TKQFft2D::Release() {
  for (double* p : {fRe, fIm, fOutRe, fOutIm, fWork, fLine})
    if (p) kqfftw::fftw_free(p);
  fRe = fIm = fOutRe = fOutIm = fWork = fLine = nullptr;
  for (int d = 0; d < 2; ++d)
    for (int k = 0; k < 4; ++k) fRowPlan[d][k] = fColumnPlan[d][k] = nullptr;
}

void TKQFft2D::Run(int Direction, const double* InRe, const double* InIm, double* OutRe,
                   double* OutIm) {
  const size_t cols = static_cast<size_t>(fCols);
  // Rows: each gathered into the line and transformed into its row of the
  // work array.
  for (int32_t y = 0; y < fRows; ++y) {
    const double* r = InRe + y * cols;
    const double* i = InIm + y * cols;
    for (size_t x = 0; x < cols; ++x) {
      fLine[2 * x] = r[x];
      fLine[2 * x + 1] = i[x];
    }
    ExecuteDouble(fRowPlan[Direction][y & 3], fLine, fWork + 2 * y * cols);
  }
  // Columns, in place in blocks; a single column is a line of its own.
  if (fRows > 1) {
    if (fCols == 1) {
      ExecuteDouble(fColumnPlan[Direction][0], fWork, fLine);
      std::copy(fLine, fLine + 2 * static_cast<size_t>(fRows), fWork);
    } else {
      for (int32_t x = 0; x < fCols; x += fBlock)
        ExecuteDouble(fColumnPlan[Direction][(x / fBlock) & 3], fWork + 2 * static_cast<size_t>(x),
                      fWork + 2 * static_cast<size_t>(x));
    }
  }
  const size_t n = static_cast<size_t>(fRows) * cols;
  for (size_t k = 0; k < n; ++k) {
    OutRe[k] = fWork[2 * k];
    OutIm[k] = fWork[2 * k + 1];
  }
}

void TKQFft2D::Forward() {
  Run(0, fRe, fIm, OutRe(), OutIm());
}
void TKQFft2D::Backward() {
  Run(1, OutRe(), OutIm(), fRe, fIm);
}

void TKQFtImage::Transform2D(const TKQComplexPlane* From, TKQComplexPlane& plane, double direction,
                             bool RealInput, int32_t FirstRow, int32_t EndRow, int32_t Index,
                             int32_t Count, const TRowPrepare& Prepare) {
  const int32_t n = fNumPts;
  const bool forward = direction < 0;
  const bool hermitian = RealInput && forward && !From;
  const int32_t threads = TransformThreads(n);
  // Rows. A real input needs only the first half of each row's spectrum,
  // the rest being its mirror image; rows that hold nothing but 0 stay 0.
  const int32_t first = hermitian ? FirstRow : 0, rows = hermitian ? EndRow - FirstRow : n;
  {
    float* const any = plane.Row(0);
    const float* const from = From ? From->Row(0) : any;
    const fftwf_plan p =
        hermitian ? Plan(kRowReal, n, any, any)
                  : Plan(forward ? kRowForward : kRowBackward, n, const_cast<float*>(from), any);
    KQRunRowBands(rows, threads * 4, threads, [&](const TKQRowBand& band) {
      for (int32_t y = first + band.First; y < first + band.End; ++y) {
        if (hermitian) {
          if (Prepare) Prepare(y, plane.Row(y));
          ExecuteReal(p, plane.Row(y), plane.Row(y));
        } else {
          Execute(p, From ? From->Row(y) : plane.Row(y), plane.Row(y));
        }
      }
    });
  }
  // Columns in blocks: with a real input only those of the first half (in
  // whole blocks), the rest follows from F(n - u, n - v) = conj F(u, v)
  // over the square.
  const int32_t block = std::min(n, kBlock);
  const int32_t half = n / 2 + 1;
  const int32_t columns = hermitian ? std::min(n, (half + block - 1) / block * block) : n;
  const fftwf_plan cols =
      Plan(forward ? kColumnsForward : kColumnsBackward, n, plane.Row(0), plane.Row(0));
  TKQProgressSteps progress(this, fOnProgress, kqprEveryStep);
  const double p = 100.0 / (static_cast<double>(n) * Count);
  int32_t shown = 0;
  const auto showTo = [&](int32_t x) {
    // Counted after each column is done, so the last plane's last column says 100.
    for (; shown < x; ++shown) progress.Value(p * (shown + 1) + p * Index * n);
  };
  std::function<void(int32_t)> blockDone;
  if (progress.Assigned()) {
    blockDone = [&](int32_t b) {
      const int32_t x = (b + 1) * block;
      // Each column of the first half stands for two of the square.
      showTo(hermitian ? std::min(n - 1, 2 * x) : x);
    };
  }
  const int32_t blocks = columns / block;
  KQRunRowBandsInOrder(
      blocks, blocks, threads,
      [&](const TKQRowBand& band, const TKQRowFinished& finished) {
        for (int32_t b = band.First; b < band.End; ++b) {
          float* const top = plane.Row(0) + int64_t{b} * block * 2;
          Execute(cols, top, top);
          finished();
        }
      },
      blockDone);
  if (hermitian && half < n) {
    KQRunRowBands(n, threads * 4, threads, [&](const TKQRowBand& band) {
      for (int32_t y = band.First; y < band.End; ++y) {
        float* const r = plane.Row(y);
        const float* const s = plane.Row((n - y) % n);
        for (int32_t x = half; x < n; ++x) {
          r[2 * x] = s[2 * (n - x)];
          r[2 * x + 1] = -s[2 * (n - x) + 1];
        }
      }
    });
  }
  showTo(n);
}

bool TKQFtImage::BuildFT(TKQBitmap* fOrigBitmap, TKQFtImageType ImageType) {
  // Out of memory anywhere (the planes, the kq24RGB copy, the bands' work,
  // a plan) is the documented false with no plane, never an exception.
  try {
    return MakeFT(fOrigBitmap, ImageType);
  } catch (const std::bad_alloc&) {
    DropPlanes();
    fNormalize = false;
    return false;
  }
}

bool TKQFtImage::MakeFT(TKQBitmap* fOrigBitmap, TKQFtImageType ImageType) {
  fImageType = ImageType;
  DropPlanes();
  if (!fOrigBitmap || fOrigBitmap->Width() <= 0 || fOrigBitmap->Height() <= 0) return false;
  if (ImageType != kqitRGB && ImageType != kqitGrayscale) return false;
  if (!KQFftwLibrary().Present()) return false;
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

  const TKQPictrelGlobalSettings& settings = GlobalSettings();
  // Grey pictures are read through tables of their samples, other formats
  // as kq24RGB.
  std::unique_ptr<TKQBitmap> converted;
  TKQBitmap* src = fOrigBitmap;
  const bool greyRows = ReadsGreyDirectly(src);
  const bool words = src->PixelFormat() == kq16g;
  TGreyTables tables;
  if (greyRows) {
    tables = GreyTables(*src, settings);
  } else if (src->PixelFormat() != kq24RGB) {
    converted = std::make_unique<TKQBitmap>(fOrigBitmap);
    converted->SetPixelFormat(kq24RGB);
    if (converted->PixelFormat() != kq24RGB) return false;
    src = converted.get();
  }

  const bool rgb = ImageType == kqitRGB;
  const int first = rgb ? 0 : 3, last = rgb ? 2 : 3;
  for (int i = first; i <= last; ++i) {
    // Every value the transform reads is written below.
    fPlanes[i] = NewPlane(n, false);
    if (!fPlanes[i]) {
      DropPlanes();
      return false;
    }
  }
  TKQRowTable rows(src, TKQRowUse::kSweep);

  fNormalize = true;
  // Rows held in a file are mapped one at a time: one band.
  const int32_t threads = src->Location() == kqFile ? 1 : TransformThreads(n);
  const int32_t bands = std::min(threads * 4, h);
  // The square around the picture is 0: the rows above and below whole,
  // the picture's rows left and right of it (their second half is written
  // by the transform).
  const size_t rowBytes = static_cast<size_t>(2 * n) * sizeof(float);
  KQRunRowBands(n - h, std::min(threads * 4, std::max(n - h, 1)), threads,
                [&](const TKQRowBand& band) {
                  for (int32_t k = band.First; k < band.End; ++k) {
                    const int32_t y = k < fOY ? k : k + h;
                    for (int i = first; i <= last; ++i)
                      std::memset(fPlanes[i]->Row(y), 0, rowBytes);
                  }
                });
  // The values as they are, and each plane's largest, to bring them to
  // 0..1 (the planes are fresh, so zero where the picture does not reach).
  std::vector<std::array<int32_t, 4>> largest(static_cast<size_t>(bands));
  // A row of a file-held picture that cannot be had: no transform, as
  // when a plane cannot be had.
  try {
    KQRunRowBands(h, bands, threads, [&](const TKQRowBand& band) {
      std::array<int32_t, 4>& top = largest[static_cast<size_t>(band.Index)];
      top.fill(0);
      for (int32_t y = band.First; y < band.End; ++y) {
        const uint8_t* px = rows[y];  // blue, green, red; or grey samples
        for (int i = first; i <= last; ++i) {
          float* const whole = fPlanes[i]->Row(y + fOY);
          std::fill(whole, whole + fOX, 0.0f);
          std::fill(whole + fOX + w, whole + n, 0.0f);
          float* row = whole + fOX;
          int32_t most = top[i];
          if (greyRows) {
            const int32_t* table = (i == 3 ? tables.Grey : tables.Channel).data();
            most = words ? TableRow(reinterpret_cast<const uint16_t*>(px), w, table, row, most)
                         : TableRow(px, w, table, row, most);
          } else if (i == 3) {
            const auto* rgb = reinterpret_cast<const TRGB*>(px);
            for (int32_t x = 0; x < w; ++x) {
              const int32_t v = KQRGBToGray(rgb[x], settings);
              most = std::max(most, v);
              row[x] = static_cast<float>(v);
            }
          } else {
            const uint8_t* c = px + (2 - i);
            for (int32_t x = 0; x < w; ++x) {
              most = std::max<int32_t>(most, c[3 * x]);
              row[x] = static_cast<float>(c[3 * x]);
            }
          }
          top[i] = most;
        }
        rows.ReleaseRow(y);
      }
    });
  } catch (const EKQException&) {
    rows.Release();
    DropPlanes();
    return false;
  }
  rows.Release();
  converted.reset();
  const auto scale = static_cast<float>(fScaleF * fScaleF);
  for (int i = first; i <= last; ++i) {
    int32_t top = 0;
    for (const auto& t : largest) top = std::max(top, t[i]);
    // To 0..1 with the transform's 1 / sqrt(N) for rows and again for
    // columns, and the sign pattern that centres the zero frequency (odd
    // x + y flips it), each row just before its transform.
    const float k = (top > 1 ? 1.0f / static_cast<float>(top) : 1.0f) * scale;
    const TRowPrepare prepare = [&](int32_t y, float* row) {
      const float even = ((fOX + y) & 1) ? -k : k;
      const float odd = -even;
      for (int32_t x = fOX; x < fOX + w; ++x) row[x] *= ((x - fOX) & 1) ? odd : even;
    };
    Transform2D(nullptr, *fPlanes[i], -1, true, fOY, fOY + h, i - first, last - first + 1, prepare);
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
  KQRaiseOnOutOfMemory([&] { MakeFTImage(Bitmap); });
}

void TKQFtImage::MakeFTImage(TKQBitmap* Bitmap) {
  const int32_t n = fFFTN;
  std::vector<float> d(static_cast<size_t>(n) * n);
  TResultBitmap result(Bitmap, n, n);
  Bitmap = result.get();
  const int32_t threads = Bitmap->Location() == kqFile ? 1 : TransformThreads(n);
  const int32_t bands = std::min(threads * 4, n);
  std::vector<std::array<double, 2>> range(static_cast<size_t>(bands));
  for (int i = 0; i < 4; ++i) {
    if (!fPlanes[i]) continue;
    const TKQComplexPlane& plane = *fPlanes[i];
    KQRunRowBands(n, bands, threads, [&](const TKQRowBand& band) {
      double lo = 1e20, hi = -1e20;
      for (int32_t y = band.First; y < band.End; ++y) {
        const float* row = plane.Row(y);
        float* dr = d.data() + int64_t{y} * n;
        for (int32_t x = 0; x < n; ++x) {
          const float re = row[2 * x], im = row[2 * x + 1];
          const float m = std::sqrt(re * re + im * im);
          dr[x] = m > 0 ? std::log(std::sqrt(m)) : 0.0f;
          lo = std::min<double>(lo, dr[x]);
          hi = std::max<double>(hi, dr[x]);
        }
      }
      range[static_cast<size_t>(band.Index)] = {lo, hi};
    });
    double lo = 1e20, hi = -1e20;
    for (const auto& r : range) {
      lo = std::min(lo, r[0]);
      hi = std::max(hi, r[1]);
    }
    if (lo > -0.00001 && lo < 0.00001) lo = 0;
    const double scale = hi != lo ? 255.0 / (hi - lo) : 0.0;
    KQRunRowBands(n, bands, threads, [&](const TKQRowBand& band) {
      for (int32_t y = band.First; y < band.End; ++y) {
        TRowRef r(Bitmap, y);
        auto* px = reinterpret_cast<TRGB*>(r.get());
        const float* dr = d.data() + int64_t{y} * n;
        for (int32_t x = 0; x < n; ++x) {
          const auto v = static_cast<uint8_t>(KQClampByte(TruncInt((dr[x] - lo) * scale)));
          SetPlaneValue(px[x], i, v);
        }
      }
    });
  }
  result.Commit();
}

void TKQFtImage::BuildBitmap(TKQBitmap* Bitmap) {
  if (!Bitmap || PlaneCount() == 0) return;
  KQRaiseOnOutOfMemory([&] { MakeBitmap(Bitmap); });
}

void TKQFtImage::MakeBitmap(TKQBitmap* Bitmap) {
  const int32_t count = PlaneCount();
  const int32_t n = fFFTN;
  // One work plane for every channel: the rows' transform reads the spectrum and writes every
  // row of it.
  auto work = NewPlane(n, false);
  if (!work) KQRaiseOutOfMemory();
  TResultBitmap result(Bitmap, fOrigBitmapWidth, fOrigBitmapHeight);
  Bitmap = result.get();
  const int32_t threads = Bitmap->Location() == kqFile ? 1 : TransformThreads(n);
  const int32_t bands = std::min(threads * 4, n);
  std::vector<std::array<double, 2>> range(static_cast<size_t>(bands));
  int32_t index = 0;
  for (int i = 0; i < 4; ++i) {
    if (!fPlanes[i]) continue;
    Transform2D(fPlanes[i].get(), *work, 1, false, 0, n, index++, count, {});
    // The real parts, scaled and made positive, in place of the real parts.
    const auto unit = static_cast<float>(fScaleF * fScaleF);
    KQRunRowBands(n, bands, threads, [&](const TKQRowBand& band) {
      double lo = 1e300, hi = -1e300;
      for (int32_t y = band.First; y < band.End; ++y) {
        float* row = work->Row(y);
        for (int32_t x = 0; x < n; ++x) {
          const float v = std::fabs(row[2 * x] * unit);
          row[2 * x] = v;
          lo = std::min<double>(lo, v);
          hi = std::max<double>(hi, v);
        }
      }
      range[static_cast<size_t>(band.Index)] = {lo, hi};
    });
    double lo = 1e300, hi = -1e300;
    for (const auto& r : range) {
      lo = std::min(lo, r[0]);
      hi = std::max(hi, r[1]);
    }
    const double scale = hi != lo ? 255.0 / (hi - lo) : 0.0;
    KQRunRowBands(fOrigBitmapHeight, bands, threads, [&](const TKQRowBand& band) {
      for (int32_t y = band.First; y < band.End; ++y) {
        TRowRef r(Bitmap, y);
        auto* px = reinterpret_cast<TRGB*>(r.get());
        const float* row = work->Row(y + fOY) + 2 * fOX;
        for (int32_t x = 0; x < fOrigBitmapWidth; ++x) {
          const auto v = static_cast<uint8_t>(KQClampByte(TruncInt((row[2 * x] - lo) * scale)));
          SetPlaneValue(px[x], i, v);
        }
      }
    });
  }
  result.Commit();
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
        if (d <= radius) row[2 * x] = row[2 * x + 1] = 0;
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
        if (d > radius) row[2 * x] = row[2 * x + 1] = 0;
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
        row[2 * x] = vreal;
        row[2 * x + 1] = vimag;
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
        p->Row(y)[2 * x] = vreal;
        p->Row(y)[2 * x + 1] = vimag;
      }
    }
  }
}

// ---------------------------------------------------------------- worker

void KQApplyFTClearZone(TKQBitmap* Bitmap, int32_t /*x1*/, int32_t /*y1*/, int32_t /*x2*/,
                        int32_t /*y2*/, int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2,
                        bool GrayScale, const TKQProgressEvent& OnProgress, TObject* /*Sender*/) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  TKQFtImage ft;
  ft.SetOnProgress(OnProgress);
  if (!ft.BuildFT(Bitmap, GrayScale ? kqitGrayscale : kqitRGB))
    KQRaiseFourierFailure("FTClearZone", Bitmap);
  int32_t sw = 0, sh = 0, s = 0;
  TKQFtImage::CalcSuitableSourceSize(Bitmap->Width(), Bitmap->Height(), sw, sh);
  TKQFtImage::CalcFFTImageSize(sw, sh, s);
  const double f = static_cast<double>(ft.FFTN()) / s;
  ft.ClearZone(TruncInt(tx1 * f), TruncInt(ty1 * f), TruncInt(tx2 * f), TruncInt(ty2 * f), 0, 0);
  ft.BuildBitmap(Bitmap);
}
