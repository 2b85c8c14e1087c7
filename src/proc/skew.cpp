#include "proc/skew.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "convert/bilevel.h"
#include "convert/resample.h"
#include "convert/rotate.h"
#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "proc/image_stats.h"
#include "proc/shen_castan.h"

namespace {

constexpr double kDegToRad = 0.0174532925194444;
constexpr int kTableSize = 1800;
constexpr double kFixed = 131072.0;
// Steps (bench/mid_range.cpp measures their time): edge-detecting a pixel
// of the page (made kq24RGB first when it is bilevel), reading a pixel of
// the page into a reduced copy and writing a pixel of that copy, one vote
// of a black pixel on one angle, one counter of the accumulator cleared and
// searched, and one pixel of a fine search's trial copied, or of its box
// sheared and scored.
constexpr int64_t kStepsPerEdgePixel = 480;
constexpr int64_t kStepsPerSourcePixel = 4;
constexpr int64_t kStepsPerResampledPixel = 16;
constexpr int64_t kStepsPerVote = 2;
constexpr int64_t kStepsPerCounter = 1;
constexpr int64_t kStepsPerCopyPixel = 12;
constexpr int64_t kStepsPerBoxPixel = 12;
// A range of a whole turn tries every rotation to within one step; a wider
// one would only try them again.
constexpr int32_t kMaxFineRange = 360;
// The largest starting angle of the fine search, in degrees: beyond it the
// angle cannot hold the steps the search adds to it as the rotation reads
// them (thousandths of a degree counted in 64 bits), and every trial would
// turn by the same angle.
constexpr double kMaxFineStartingAngle = 1e9;

// Divides by 2^17, halves away from zero.
int64_t FixedRound(int64_t v) {
  return v >= 0 ? (v + 65536) >> 17 : -((-v + 65536) >> 17);
}

// KQRefuseRoom unless a w x h page's 24-bit copy and edge map can be made,
// and the edge detector's planes for it held (only the copy without edges).
void RequireEdgeRoom(int32_t w, int32_t h, bool Edges) {
  const int64_t pages = KQImageBytes(w, h, 24 + 8);
  const int64_t detector = Edges ? KQShenCastanBytes(w, h) : 0;
  if (pages < 0 || detector < 0 || !KQRoomFor(pages + detector)) KQRefuseRoom("SkewDetection");
}

std::unique_ptr<TKQBitmap> EdgesOf(TKQBitmap* Rgb) {
  auto edges = std::make_unique<TKQBitmap>();
  KQShenCastan(Rgb, edges.get(), 7, TKQProgressEvent(), nullptr, true, 0, 0.9, 0.99);
  return edges;
}

// The two density profiles of the whole bitmap (rows, columns).
void Profiles(TKQBitmap* b, std::vector<int32_t>& rows, std::vector<int32_t>& cols,
              const TKQProgressEvent& OnProgress, TObject* Sender) {
  rows.assign(static_cast<size_t>(std::max(b->Height(), 0)), 0);
  cols.assign(static_cast<size_t>(std::max(b->Width(), 0)), 0);
  KQDensityHistogram(b, 0, 0, b->Width(), b->Height(), rows, cols, 1000, 1000, OnProgress, Sender);
}

int64_t Variation(const std::vector<int32_t>& v) {
  int64_t s = 0;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    const int64_t d = int64_t{v[i + 1]} - v[i];
    s += d * d;
  }
  return s;
}

// Steps of the Hough search per degree for Precision; 0 when the precision
// or the range is outside what it measures.
int32_t HoughPerDegree(int32_t AngleRange, double Precision) {
  const double p = std::trunc(Precision * 10) / 10;
  if (!(p >= 0.1 && p <= 1) || AngleRange < 0 || AngleRange > 180) return 0;
  return static_cast<int32_t>(std::nearbyint(1 / p));
}
// Rows of the accumulator searched for the angle range and precision (0
// when the Hough step measures nothing for them).
int32_t HoughRows(int32_t AngleRange, double Precision) {
  return 2 * (AngleRange * HoughPerDegree(AngleRange, Precision) / 2);
}
// Distances of the accumulator for a Width x Height page.
int64_t HoughColumns(int64_t Width, int64_t Height) {
  return 2 * static_cast<int64_t>(std::sqrt(static_cast<double>(Width) * Width +
                                            static_cast<double>(Height) * Height) /
                                  2) +
         1;
}
// Steps of the accumulator: cleared and searched once.
int64_t CounterSteps(int64_t Width, int64_t Height, int32_t Searched) {
  return KQSteps(Searched, HoughColumns(Width, Height), kStepsPerCounter);
}
// The accumulator's rows must fit in what the process can hold.
void RequireCounters(int64_t Width, int64_t Height, int32_t Searched) {
  if (!KQRoomFor(KQSteps(Searched, HoughColumns(Width, Height), sizeof(uint32_t))))
    KQRefuseRoom("SkewDetection");
}

// Black pixels of a kq1g bitmap (each votes once per angle).
int64_t BlackPixels(TKQBitmap* b) {
  const int32_t w = b->Width();
  int64_t n = 0;
  for (int32_t y = 0; y < b->Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b->GetScanline(y));
    if (!row) break;
    for (int32_t byte = 0; byte * 8 < w; ++byte) {
      const int bits = std::min(8, w - byte * 8);
      const uint8_t used = static_cast<uint8_t>(0xFF00 >> bits);
      n += std::popcount(static_cast<uint8_t>(~row[byte] & used));
    }
  }
  return n;
}

double SkewHough(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress, TObject* Sender,
                 int32_t AngleRange, double Precision, int64_t BudgetPixels) {
  if (!Bitmap || Bitmap->PixelFormat() != kq1g) return 0;
  const int32_t e = HoughPerDegree(AngleRange, Precision);
  if (e == 0) return 0;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w < 1 || h < 1) return 0;
  const double step = (1.0 / e) * kDegToRad;
  int64_t sinT[kTableSize], cosT[kTableSize];
  for (int i = 0; i < kTableSize; ++i) {
    sinT[i] = static_cast<int64_t>(std::sin(i * step) * kFixed);
    cosT[i] = static_cast<int64_t>(std::cos(i * step) * kFixed);
  }
  const int64_t cols = HoughColumns(w, h), d = cols / 2;
  const int32_t n = AngleRange * e / 2;
  // Only the rows searched are held: 90e - n .. 90e + n - 1.
  const int32_t first = 90 * e - n, searched = 2 * n;
  const int32_t lastVoted = 90 * e + n - 2;
  // Only black pixels vote: their count, not the page's, weighs the votes.
  RequireCounters(w, h, searched);
  const int64_t votes = KQSteps(BlackPixels(Bitmap), searched, kStepsPerVote);
  const int64_t counters = CounterSteps(w, h, searched);
  KQRequireSteps("SkewDetection", votes < 0 || counters < 0 ? -1 : votes + counters, BudgetPixels);
  std::vector<uint32_t> acc(static_cast<size_t>(int64_t{std::max(searched, 0)} * cols), 0);
  std::vector<int64_t> xs;
  xs.reserve(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(Bitmap->GetScanline(y));
    if (!row) break;
    // Black pixels of the row; bytes all white are skipped whole, and the
    // padding past the width never votes.
    xs.clear();
    for (int32_t byte = 0; byte * 8 < w; ++byte) {
      if (row[byte] == 255) continue;
      for (int bit = 0; bit < 8; ++bit) {
        const int32_t x = byte * 8 + bit;
        if (x < w && !(row[byte] & (0x80 >> bit))) xs.push_back(x - w / 2);
      }
    }
    const int64_t dy = y - h / 2;
    for (int32_t l = first; l <= lastVoted && !xs.empty(); ++l) {
      uint32_t* counters = &acc[static_cast<size_t>(int64_t{l - first} * cols)];
      const int64_t base = FixedRound(sinT[l] * dy) + d;
      for (int64_t dx : xs) {
        const int64_t dist = base + FixedRound(cosT[l] * dx);
        if (dist >= 0 && dist < cols) ++counters[dist];
      }
    }
    if (OnProgress) OnProgress(Sender, static_cast<int32_t>(y * (100.0 / h)));
  }
  int32_t bestRow = 0;
  uint32_t best = 0;
  for (int32_t l = first; l < first + searched; ++l) {
    const uint32_t* counters = &acc[static_cast<size_t>(int64_t{l - first} * cols)];
    for (int64_t c = 0; c < cols; ++c)
      if (counters[c] > best) {
        best = counters[c];
        bestRow = l;
      }
  }
  return static_cast<double>(bestRow) / e - 90;
}

}  // namespace

double KQSkewHough(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress, TObject* Sender,
                   int32_t AngleRange, double Precision) {
  if (!Bitmap) return 0;
  return SkewHough(Bitmap, OnProgress, Sender, AngleRange, Precision,
                   int64_t{Bitmap->Width()} * Bitmap->Height());
}

namespace {

// Height of the reduced page of a resampled search.
int32_t ResampledHeight(int32_t ResampleWidth, int32_t Width, int32_t Height) {
  return std::max<int32_t>(
      1, static_cast<int32_t>(std::min<int64_t>(int64_t{ResampleWidth} * Height / Width, 1 << 30)));
}

// The budget is that of the page read and of an edge map of its size
// written: a copy made larger than the page (a resample width past its
// width) does not grow it.
int64_t SkewBudgetPixels(int32_t Width, int32_t Height, bool Edges) {
  const int64_t pixels = int64_t{Width} * Height;
  return Edges ? 2 * pixels : pixels;
}

}  // namespace

void KQRequireSkewDetection(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat,
                            int32_t ResampleWidth, int32_t AngleRange, double Precision,
                            bool EdgeDetect) {
  if ((PixelFormat != kq1g && PixelFormat != kq24RGB) || Width < 1 || Height < 1) return;
  const int32_t w = Width, h = Height;
  const int32_t searched = HoughRows(AngleRange, Precision);
  const int64_t pixels = int64_t{w} * h;
  const bool edges = PixelFormat == kq24RGB || EdgeDetect;
  const int64_t budgetPixels = SkewBudgetPixels(w, h, edges);
  if (ResampleWidth < 1 || ResampleWidth == w) {
    // The edge map and the accumulator are weighed before either is made;
    // the votes, once the black pixels are known (a bilevel page measured
    // as it is: by the Hough step itself, on the page unchanged).
    if (edges) {
      RequireCounters(w, h, searched);
      const int64_t counters = CounterSteps(w, h, searched);
      const int64_t edgeWork = KQSteps(pixels, kStepsPerEdgePixel);
      KQRequireSteps("SkewDetection", counters < 0 || edgeWork < 0 ? -1 : counters + edgeWork,
                     budgetPixels);
      RequireEdgeRoom(w, h, true);
    }
    return;
  }
  const int32_t nh = ResampledHeight(ResampleWidth, w, h);
  // The reduced page (and its edge map) must be one the library can make,
  // and resampling, edge detection and the accumulator within the budget of
  // the page.
  RequireCounters(ResampleWidth, nh, searched);
  RequireEdgeRoom(ResampleWidth, nh, edges);
  const int64_t made = int64_t{ResampleWidth} * nh;
  const int64_t read = KQSteps(pixels, kStepsPerSourcePixel);
  const int64_t written = KQSteps(made, kStepsPerResampledPixel);
  const int64_t resample = read < 0 || written < 0 ? -1 : read + written;
  const int64_t edgeWork = edges ? KQSteps(made, kStepsPerEdgePixel) : 0;
  const int64_t counters = CounterSteps(ResampleWidth, nh, searched);
  KQRequireSteps("SkewDetection",
                 resample < 0 || edgeWork < 0 || counters < 0 ? -1 : resample + edgeWork + counters,
                 budgetPixels);
}

double KQSkewDetection(TKQBitmap* Bitmap, int32_t ResampleWidth, int32_t AngleRange,
                       double Precision, bool EdgeDetect, const TKQProgressEvent& OnProgress,
                       TObject* Sender) {
  if (!Bitmap) return 0;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq1g && pf != kq24RGB) return 0;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w < 1 || h < 1) return 0;
  KQRequireSkewDetection(w, h, pf, ResampleWidth, AngleRange, Precision, EdgeDetect);
  std::unique_ptr<TKQBitmap> prepared;
  const bool edges = pf == kq24RGB || EdgeDetect;
  const int64_t budgetPixels = SkewBudgetPixels(w, h, edges);
  if (ResampleWidth < 1 || ResampleWidth == w) {
    if (pf == kq24RGB) {
      prepared = EdgesOf(Bitmap);
    } else if (EdgeDetect) {
      TKQBitmap rgb;
      if (!KQConvertBilevelTo24(Bitmap, &rgb, nullptr)) return 0;
      prepared = EdgesOf(&rgb);
    }
  } else {
    const int32_t nh = ResampledHeight(ResampleWidth, w, h);
    const TResampleFilter filter = GlobalSettings().DefaultResampleFilter();
    auto small = std::make_unique<TKQBitmap>();
    if (pf == kq24RGB) {
      if (!small->Allocate(ResampleWidth, nh, kq24RGB)) KQRaiseOutOfMemory();
      KQResampleFiltered(Bitmap, small.get(), nullptr, nullptr, TKQProgressEvent(), filter);
    } else if (EdgeDetect) {
      if (!small->Allocate(ResampleWidth, nh, kq24RGB)) KQRaiseOutOfMemory();
      KQResampleBilevel(Bitmap, small.get(), filter);
    } else {
      if (!small->Allocate(ResampleWidth, nh, kq1g)) KQRaiseOutOfMemory();
      KQStretchNearest(Bitmap, small.get(), nullptr, TKQProgressEvent());
    }
    // A reduced colour page is edge-detected like a full-size one: the
    // Hough step measures only black and white.
    prepared = edges ? EdgesOf(small.get()) : std::move(small);
  }
  return SkewHough(prepared ? prepared.get() : Bitmap, OnProgress, Sender, AngleRange, Precision,
                   budgetPixels);
}

int64_t KQRowProfileVariation(TKQBitmap* Bitmap) {
  if (!Bitmap) return 0;
  std::vector<int32_t> rows, cols;
  Profiles(Bitmap, rows, cols, TKQProgressEvent(), nullptr);
  return Variation(rows);
}

int32_t KQCalcOrientation(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap) return 0;
  std::vector<int32_t> rows, cols;
  Profiles(Bitmap, rows, cols, OnProgress, Sender);
  return Variation(cols) > Variation(rows) ? 90 : 0;
}

namespace {

// Pixels of the box a ww x wh copy turned by Angle degrees needs: the three
// shears' buffers and the result, which is scored.
int64_t TurnedBox(int64_t ww, int64_t wh, double Angle) {
  const double t = Angle * kDegToRad, c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
  const double bw = ww * c + wh * s + 2, bh = ww * s + wh * c + 2;
  // The first shear's buffer is as high as the copy and at most as wide as
  // the box; the second's and the result are the box.
  const double pixels = wh * bw + 3 * bw * bh;
  return pixels < 4e18 ? static_cast<int64_t>(pixels) : -1;
}

// Steps of the fine search: the copy made, then each trial's copy of it
// turned in its own box and scored. Counting stops past Limit.
int64_t FineSteps(int64_t Width, int64_t Height, int64_t ww, int64_t wh, double half,
                  double resolution, double StartingAngle, int64_t Limit) {
  int64_t steps = KQSteps(Width, Height, kStepsPerSourcePixel);
  const int64_t copy = KQSteps(ww, wh, kStepsPerCopyPixel);
  if (steps < 0 || copy < 0) return -1;
  steps += copy;
  const auto add = [&](double offset) {
    const int64_t box = KQSteps(TurnedBox(ww, wh, StartingAngle + offset), kStepsPerBoxPixel);
    steps = box < 0 || steps > Limit ? -1 : steps + copy + box;
  };
  for (int64_t k = 0; k * resolution < half && steps >= 0; ++k) add(-k * resolution);
  for (int64_t k = 1; k * resolution < half && steps >= 0; ++k) add(k * resolution);
  return steps;
}

}  // namespace

namespace {

// The size of the fine search's copy of a Width x Height picture.
void FineCopySize(int32_t Width, int32_t Height, bool maxQuality, int32_t& ww, int32_t& wh) {
  ww = maxQuality ? Width : std::max(Width / 8, 256);
  wh = maxQuality
           ? Height
           : static_cast<int32_t>(std::clamp(std::trunc(static_cast<double>(Height) / Width * ww),
                                             1.0, double{INT32_MAX}));
}

}  // namespace

void KQRequireSkewDetectionFine(int32_t Width, int32_t Height, int32_t range, bool maxQuality,
                                double resolution, double StartingAngle) {
  if (range <= 0 || !(resolution > 0) || Width < 1 || Height < 1) return;
  if (!(std::fabs(StartingAngle) <= kMaxFineStartingAngle)) KQRefuseParameter("SkewDetectionFine");
  int32_t ww, wh;
  FineCopySize(Width, Height, maxQuality, ww, wh);
  // A range beyond a whole turn repeats rotations already tried. Copying,
  // rotating and scoring the copy once per step asked must stay within what
  // one operation may take: a step too fine for that is refused, never
  // taken coarser.
  range = std::min(range, kMaxFineRange);
  const double half = range / 2.0;
  // The budget is that of the picture read and of the copy written, as far
  // as the copy is no larger than the picture.
  const int64_t picture = int64_t{Width} * Height;
  const int64_t pixels = picture + std::min(picture, int64_t{ww} * wh);
  KQRequireSteps(
      "SkewDetectionFine",
      FineSteps(Width, Height, ww, wh, half, resolution, StartingAngle, KQStepBudget(pixels)),
      pixels);
  if (!KQCanMakeImage(ww, wh, 24)) KQRefuseRoom("SkewDetectionFine");
}

double KQSkewDetectionFine(TKQBitmap* Bitmap, int32_t range, bool maxQuality,
                           const TKQProgressEvent& OnProgress, TObject* Sender, double resolution,
                           double StartingAngle) {
  // A resolution that is not above 0 would never leave the sweep.
  if (!Bitmap || range <= 0 || !(resolution > 0) || Bitmap->Width() < 1 || Bitmap->Height() < 1)
    return StartingAngle;
  KQRequireSkewDetectionFine(Bitmap->Width(), Bitmap->Height(), range, maxQuality, resolution,
                             StartingAngle);
  int32_t ww, wh;
  FineCopySize(Bitmap->Width(), Bitmap->Height(), maxQuality, ww, wh);
  range = std::min(range, kMaxFineRange);
  const double half = range / 2.0;
  TKQBitmap work;
  if (maxQuality) {
    // A copy that could not be had whole is never measured.
    work.AssignWholeOrRaise(Bitmap);
  } else {
    if (!work.Allocate(ww, wh, kq24RGB)) KQRaiseOutOfMemory();
    const TResampleFilter filter = GlobalSettings().DefaultResampleFilter();
    if (Bitmap->PixelFormat() == kq1g)
      KQResampleBilevel(Bitmap, &work, filter);
    else
      KQResampleFiltered(Bitmap, &work, nullptr, nullptr, TKQProgressEvent(), filter);
  }
  double bestOffset = 0;
  int64_t best = 0;
  const auto trial = [&](double offset) {
    TKQBitmap turned;
    turned.AssignWholeOrRaise(&work);
    KQRotateFast(&turned, false, nullptr, TKQProgressEvent(), TRGB{0, 0, 0},
                 StartingAngle + offset);
    const int64_t score = KQRowProfileVariation(&turned);
    if (score > best) {
      best = score;
      bestOffset = offset;
    }
  };
  for (int64_t k = 0; k * resolution < half; ++k) {
    trial(-k * resolution);
    if (OnProgress) OnProgress(Sender, static_cast<int32_t>(k * resolution / range * 100));
  }
  for (int64_t k = 1; k * resolution < half; ++k) {
    trial(k * resolution);
    if (OnProgress) OnProgress(Sender, static_cast<int32_t>((half + k * resolution) / range * 100));
  }
  return StartingAngle + bestOffset;
}
