#include "app/snn_filter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/thread_pool.h"

TKQProgressHook ProgressHook;

int KQSnnDefaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

namespace {

// One channel value of a padded plane row, widened once when the row is
// loaded so that the pair loop works on 32-bit lanes only.
using Sample = int32_t;

// Vectors of 32-bit lanes (the compiler's vector extension): the window pass
// is written once and built for each width the processor may offer.
// Their helpers are always inlined into a function built for the width, so
// the calling convention of vectors never matters.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef int32_t Lanes4 __attribute__((vector_size(16)));
typedef int32_t Lanes8 __attribute__((vector_size(32)));
typedef int32_t Lanes16 __attribute__((vector_size(64)));

#define KQ_SNN_INLINE inline __attribute__((always_inline))

template <class Vec>
KQ_SNN_INLINE Vec Load(const Sample* p) {
  Vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}


// The squared red-mean distance S of candidate (r, g, b) from the centre.
template <class Vec>
KQ_SNN_INLINE Vec Distance(Vec mr, Vec mg, Vec mb, Vec r, Vec g, Vec b) {
  const Vec rm = (mr + r) >> 1;
  const Vec dr = mr - r, dg = mg - g, db = mb - b;
  return (((512 + rm) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rm) * db * db) >> 8);
}

// Where the window of one output row reads: the padded planes of the source
// rows around it.
struct RowPass {
  const Sample* const* rows;  // blue plane of row clamp(y + i - R), i = 0 .. 2R
  size_t plane;               // from the blue plane to the green, and green to red
  int32_t R, W;
  double invN;
  uint8_t* out;
};

// The sums of K x lanes neighbouring output pixels from padded column col
// on, over the whole window. The pixels' centre values and sums stay in
// registers for the whole pass; each mirrored pair of offsets is visited
// once and counted as the double visit would count it: a strictly nearer
// candidate twice, a tie once each. Comparing the squared distances S in
// integers decides exactly as comparing their single-precision roots
// (distinct integers up to 650,000 have distinct roots).
//   sum += (a nearer ? a : b) + (b nearer ? b : a)
template <class Vec, int K>
KQ_SNN_INLINE void WindowSums(const RowPass& p, int32_t col, int32_t* sums) {
  constexpr int32_t L = sizeof(Vec) / sizeof(int32_t);
  const size_t g = p.plane, r = 2 * p.plane;
  const int32_t R = p.R;
  Vec mB[K], mG[K], mR[K], sB[K], sG[K], sR[K];
  const Sample* c = p.rows[R] + col;
  for (int k = 0; k < K; ++k) {
    // The centre compares with itself and counts once.
    sB[k] = mB[k] = Load<Vec>(c + k * L);
    sG[k] = mG[k] = Load<Vec>(c + g + k * L);
    sR[k] = mR[k] = Load<Vec>(c + r + k * L);
  }
  // Half the window: dy > 0 with every dx, and dy = 0 with dx > 0; the other
  // half are the mirrors.
  for (int32_t dy = 0; dy <= R; ++dy) {
    const Sample* rowA = p.rows[R + dy] + col;
    const Sample* rowB = p.rows[R - dy] + col;
    for (int32_t dx = dy == 0 ? 1 : -R; dx <= R; ++dx) {
      const Sample* a = rowA + dx;
      const Sample* b = rowB - dx;
      for (int k = 0; k < K; ++k) {
        const Vec ab = Load<Vec>(a + k * L), ag = Load<Vec>(a + g + k * L),
                  ar = Load<Vec>(a + r + k * L);
        const Vec bb = Load<Vec>(b + k * L), bg = Load<Vec>(b + g + k * L),
                  br = Load<Vec>(b + r + k * L);
        const Vec sa = Distance(mR[k], mG[k], mB[k], ar, ag, ab);
        const Vec sb = Distance(mR[k], mG[k], mB[k], br, bg, bb);
        const auto aWins = sa < sb, bWins = sb < sa;
        sR[k] += aWins ? ar : br;
        sR[k] += bWins ? br : ar;
        sG[k] += aWins ? ag : bg;
        sG[k] += bWins ? bg : ag;
        sB[k] += aWins ? ab : bb;
        sB[k] += bWins ? bb : ab;
      }
    }
  }
  for (int k = 0; k < K; ++k) {
    __builtin_memcpy(sums + k * L, &sB[k], sizeof(Vec));
    __builtin_memcpy(sums + K * L + k * L, &sG[k], sizeof(Vec));
    __builtin_memcpy(sums + 2 * K * L + k * L, &sR[k], sizeof(Vec));
  }
}

// n output pixels from the sums (blue, green, red runs of `run` each).
// The sums are whole numbers below 2^31 and the added half keeps the product
// clear of the next integer, so truncation is integer division.
KQ_SNN_INLINE void StorePixels(const int32_t* sums, int32_t run, int32_t n, double invN,
                               uint8_t* o) {
  for (int32_t i = 0; i < n; ++i, o += 3) {
    o[0] = static_cast<uint8_t>(static_cast<int32_t>((sums[i] + 0.5) * invN));
    o[1] = static_cast<uint8_t>(static_cast<int32_t>((sums[run + i] + 0.5) * invN));
    o[2] = static_cast<uint8_t>(static_cast<int32_t>((sums[2 * run + i] + 0.5) * invN));
  }
}

// One output row in blocks of K vectors; the last block is moved back to
// end at the row's end (its pixels are simply worked out twice), and rows
// narrower than a block go pixel by pixel.
template <class Vec, int K>
KQ_SNN_INLINE void RowPassBody(const RowPass& p) {
  constexpr int32_t block = K * int32_t(sizeof(Vec) / sizeof(int32_t));
  int32_t sums[3 * block];
  if (p.W < block) {
    for (int32_t x = 0; x < p.W; ++x) {
      WindowSums<int32_t, 1>(p, p.R + x, sums);
      StorePixels(sums, 1, 1, p.invN, p.out + 3 * size_t(x));
    }
    return;
  }
  for (int32_t x0 = 0;; x0 += block) {
    if (x0 + block > p.W) x0 = p.W - block;
    WindowSums<Vec, K>(p, p.R + x0, sums);
    StorePixels(sums, block, block, p.invN, p.out + 3 * size_t(x0));
    if (x0 + block >= p.W) break;
  }
}

using RowPassFn = void (*)(const RowPass& p);

void RowPassGeneric(const RowPass& p) {
  RowPassBody<Lanes4, 1>(p);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same pass compiled for wider vectors; chosen at run time by what the
// processor offers, since the build targets the baseline instruction set.
__attribute__((target("avx2"))) void RowPassAvx2(const RowPass& p) {
  RowPassBody<Lanes8, 1>(p);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void RowPassAvx512(const RowPass& p) {
  RowPassBody<Lanes16, 2>(p);
}
#endif

RowPassFn ChooseRowPass() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    return RowPassAvx512;
  if (__builtin_cpu_supports("avx2")) return RowPassAvx2;
#endif
  return RowPassGeneric;
}

// What every worker shares: row access and the window geometry.
struct Job {
  TKQSnnSourceRow srcRow;
  TKQSnnOutputRow dstRow;
  int32_t W, H, R;
  int32_t padded;    // W + 2R columns per plane row
  int32_t ringRows;  // distinct source rows one window can touch
  double invN;       // 1 / (2R + 1)^2
  RowPassFn rowPass;
};

// One worker's scratch: a ring of source rows split into padded planes (blue,
// green, red; R repeated edge samples on each side).
class RowFilter {
 public:
  explicit RowFilter(const Job& job)
      : job_(job),
        ring_(static_cast<size_t>(job.ringRows) * 3 * job.padded),
        ringRowOf_(job.ringRows, -1),
        rows_(2 * static_cast<size_t>(job.R) + 1) {}

  // False when a row could not be had; the output row is then not written.
  bool FilterRow(int32_t y) {
    const int32_t R = job_.R, H = job_.H;
    for (int32_t sy = std::max(0, y - R), last = std::min(H - 1, y + R); sy <= last; ++sy)
      if (!Load(sy)) return false;
    uint8_t* out = job_.dstRow(y);
    if (!out) return false;
    for (int32_t i = 0; i <= 2 * R; ++i) rows_[size_t(i)] = Plane(std::clamp(y + i - R, 0, H - 1));
    job_.rowPass(RowPass{rows_.data(), size_t(job_.padded), R, job_.W, job_.invN, out});
    return true;
  }

 private:
  // Blue plane of source row sy; green and red follow at `padded` apart.
  const Sample* Plane(int32_t sy) const {
    return ring_.data() + static_cast<size_t>(sy % job_.ringRows) * 3 * job_.padded;
  }

  // Rows of one window lie within ringRows consecutive rows, so their slots
  // never collide. On one thread, rows come in increasing order, each once.
  bool Load(int32_t sy) {
    const int32_t slot = sy % job_.ringRows;
    if (ringRowOf_[slot] == sy) return true;
    const int32_t W = job_.W, R = job_.R, padded = job_.padded;
    const uint8_t* src = job_.srcRow(sy);
    if (!src) return false;
    ringRowOf_[slot] = sy;
    Sample* pB = ring_.data() + static_cast<size_t>(slot) * 3 * padded;
    Sample* pG = pB + padded;
    Sample* pR = pG + padded;
    for (int32_t i = 0; i < padded; ++i) {
      const size_t x = static_cast<size_t>(std::clamp(i - R, 0, W - 1));
      pB[i] = src[3 * x];
      pG[i] = src[3 * x + 1];
      pR[i] = src[3 * x + 2];
    }
    return true;
  }

  const Job& job_;
  std::vector<Sample> ring_;
  std::vector<int32_t> ringRowOf_;
  std::vector<const Sample*> rows_;
};

// The values a row-by-row run reports: MulDiv(100, y, H - 1) after row y,
// each only when it changed, starting from 0.
class ProgressSequence {
 public:
  ProgressSequence(int32_t H, const std::function<void(int)>& cb) : H_(H), cb_(cb) {}

  void RowDone(int32_t y) {
    if (!cb_ || failure_) return;
    const int p = H_ == 1 ? 100 : MulDiv(100, y, H_ - 1);
    if (p == last_) return;
    last_ = p;
    try {
      cb_(p);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  void RethrowIfFailed() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  int32_t H_;
  const std::function<void(int)>& cb_;
  int last_ = 0;
  std::exception_ptr failure_;
};

Job MakeJob(TKQSnnSourceRow srcRow, TKQSnnOutputRow dstRow, int32_t W, int32_t H, int32_t Radius) {
  static const RowPassFn rowPass = ChooseRowPass();
  Job job{};
  job.srcRow = std::move(srcRow);
  job.dstRow = std::move(dstRow);
  job.W = W;
  job.H = H;
  job.R = (Radius < 0 || Radius > kSnnMaxRadius) ? 0 : Radius;
  job.padded = W + 2 * job.R;
  job.ringRows = std::min(2 * job.R + 1, H);
  const int32_t side = 2 * job.R + 1;
  job.invN = 1.0 / (static_cast<double>(side) * side);
  job.rowPass = rowPass;
  return job;
}

// Radius 0: the window is the centre alone.
bool CopyRows(const Job& job, ProgressSequence& sequence) {
  for (int32_t y = 0; y < job.H; ++y) {
    const uint8_t* src = job.srcRow(y);
    uint8_t* dst = src ? job.dstRow(y) : nullptr;
    if (!dst) return false;
    std::memcpy(dst, src, 3 * static_cast<size_t>(job.W));
    sequence.RowDone(y);
  }
  return true;
}

bool RunOnCaller(RowFilter& filter, const Job& job, ProgressSequence& sequence) {
  for (int32_t y = 0; y < job.H; ++y) {
    if (!filter.FilterRow(y)) return false;
    sequence.RowDone(y);
  }
  return true;
}

}  // namespace

bool KQSnnFilterRowsSequential(const TKQSnnSourceRow& srcRow, const TKQSnnOutputRow& dstRow,
                               int32_t W, int32_t H, int32_t Radius,
                               const std::function<void(int Percent)>& progress) {
  if (W <= 0 || H <= 0) return true;
  const Job job = MakeJob(srcRow, dstRow, W, H, Radius);
  ProgressSequence sequence(H, progress);
  bool complete;
  if (job.R == 0) {
    complete = CopyRows(job, sequence);
  } else {
    RowFilter filter(job);
    complete = RunOnCaller(filter, job, sequence);
  }
  sequence.RethrowIfFailed();
  return complete;
}

void KQSnnFilterRows(const uint8_t* const* srcRows, uint8_t* const* dstRows, int32_t W, int32_t H,
                     int32_t Radius, int Threads,
                     const std::function<void(int Percent)>& progress) {
  if (W <= 0 || H <= 0) return;
  const Job job = MakeJob([srcRows](int32_t y) { return srcRows[y]; },
                          [dstRows](int32_t y) { return dstRows[y]; }, W, H, Radius);
  ProgressSequence sequence(H, progress);
  if (job.R == 0) {
    CopyRows(job, sequence);
    return sequence.RethrowIfFailed();
  }
  // The tables hold an address for every row: the row calls cannot fail.

  int threads = Threads <= 0 ? KQSnnDefaultThreads() : Threads;
  threads = std::max(1, std::min(threads, H));

  // Every worker's scratch is had before any work starts, so a shortage
  // leaves the output untouched; fewer workers need less.
  std::vector<std::unique_ptr<RowFilter>> filters;
  try {
    for (int i = 0; i < threads; ++i) filters.push_back(std::make_unique<RowFilter>(job));
  } catch (const std::bad_alloc&) {
    if (filters.empty()) throw;
  }
  threads = static_cast<int>(filters.size());

  if (threads == 1) {
    RunOnCaller(*filters[0], job, sequence);
    return sequence.RethrowIfFailed();
  }

  // Several bands a worker, taken in turn by whichever worker is free, keep
  // every core busy to the end; each band reloads the 2R rows above its
  // first, so much shorter bands cost more than they balance.
  const int32_t bands = std::min(H, threads * 8);
  std::atomic<int32_t> rowsDone{0};
  int32_t reported = 0;
  // Reported on this thread as if the rows had been done in order: the count
  // of finished rows stands for the last row of a row-by-row run, and every
  // value that run would have shown on the way is shown.
  auto catchUp = [&] {
    const int32_t done = rowsDone.load(std::memory_order_relaxed);
    for (; reported < done; ++reported) sequence.RowDone(reported);
  };
  KQRunRowBands(H, bands, threads, [&](const TKQRowBand& band) {
    RowFilter& filter = *filters[static_cast<size_t>(band.Worker)];
    for (int32_t y = band.First; y < band.End; ++y) {
      filter.FilterRow(y);
      rowsDone.fetch_add(1, std::memory_order_relaxed);
      // Worker 0 is this thread.
      if (band.Worker == 0) catchUp();
    }
  });
  catchUp();
  sequence.RethrowIfFailed();
}

void SymmetricNearestNeighbour(TKQBitmap& Bitmap, int32_t Radius) {
  // Whether anyone listens is decided once; a hook cleared during the run is
  // not called any more.
  const bool hooked = static_cast<bool>(ProgressHook);
  bool abort = false;
  auto report = [&](int percent, const std::string& text) {
    if (hooked && ProgressHook) ProgressHook(percent, text, abort);
  };
  report(0, std::string());
  // Listeners always see the run end, also when nothing could be filtered.
  auto leaveUnchanged = [&] { report(100, "Median"); };

  // Only 24-bit pixels are three bytes; other formats, empty bitmaps and
  // virtual ones (no storage to write) are left as they are.
  if (Bitmap.IsEmpty() || Bitmap.IsVirtual() || Bitmap.PixelFormat() != kq24RGB)
    return leaveUnchanged();
  const int32_t W = Bitmap.Width(), H = Bitmap.Height();

  // Every read comes from the copy, so the output never feeds back.
  TKQBitmap copy;
  copy.Assign(&Bitmap);
  if (copy.Width() != W || copy.Height() != H || copy.PixelFormat() != kq24RGB)
    return leaveUnchanged();  // no room for the copy

  auto progress = [&](int percent) { report(percent, "Median"); };

  // A bitmap in a temporary file maps one row at a time through its row
  // accessor; the filter then runs on this thread, one row after the other.
  if (Bitmap.Location() == kqFile || copy.Location() == kqFile) {
    bool complete = false;
    try {
      complete = KQSnnFilterRowsSequential(
          [&](int32_t y) { return static_cast<const uint8_t*>(copy.GetScanline(y)); },
          [&](int32_t y) { return static_cast<uint8_t*>(Bitmap.GetScanline(y)); }, W, H, Radius,
          progress);
    } catch (const std::bad_alloc&) {
      // no room for the row window: nothing was written
    }
    // A row the file store could not map ends the run with the rows from it
    // on as they were.
    if (!complete) leaveUnchanged();
    return;
  }

  // In memory (one block or fragments) and in a framework bitmap the row
  // addresses stay put: ask for each once, then work on the tables.
  try {
    std::vector<const uint8_t*> srcRows(H);
    std::vector<uint8_t*> dstRows(H);
    for (int32_t y = 0; y < H; ++y) {
      srcRows[y] = static_cast<const uint8_t*>(copy.GetScanline(y));
      dstRows[y] = static_cast<uint8_t*>(Bitmap.GetScanline(y));
      if (!srcRows[y] || !dstRows[y]) return leaveUnchanged();
    }
    KQSnnFilterRows(srcRows.data(), dstRows.data(), W, H, Radius, 0, progress);
  } catch (const std::bad_alloc&) {
    leaveUnchanged();  // no room for the tables or a worker: nothing was written
  }
}
