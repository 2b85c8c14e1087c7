#include "app/snn_filter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"

TKQProgressHook ProgressHook;

int KQSnnDefaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

namespace {

// One channel value of a padded plane row, widened once when the row is
// loaded so that the pair loop works on 32-bit lanes only.
using Sample = int32_t;

// Columns handled per pass over the window, so that the centre, both
// candidate rows and the sums stay in the first-level cache.
constexpr int32_t kTile = 512;

// Decides every pixel of a tile for one mirrored pair of offsets. The pair is
// visited once and counted as the double visit would count it: a strictly
// nearer candidate twice, a tie once each. Comparing the squared distances S
// in integers decides exactly as comparing their single-precision roots
// (distinct integers up to 650,000 have distinct roots).
//   sum += a + b + (a - b) when a wins, - (a - b) when b wins, + 0 on a tie.
struct PairTile {
  const Sample* m[3];  // centre row, planes blue, green, red
  const Sample* a[3];  // candidates at (+dx, +dy)
  const Sample* b[3];  // candidates at (-dx, -dy)
  int32_t* sums[3];
  int32_t n;
};
using PairPassFn = void (*)(const PairTile& t);

inline __attribute__((always_inline)) void PairPassBody(
    const Sample* __restrict mB, const Sample* __restrict mG, const Sample* __restrict mR,
    const Sample* __restrict aB, const Sample* __restrict aG, const Sample* __restrict aR,
    const Sample* __restrict bB, const Sample* __restrict bG, const Sample* __restrict bR,
    int32_t* __restrict sB, int32_t* __restrict sG, int32_t* __restrict sR, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t mr = mR[i], mg = mG[i], mb = mB[i];
    const int32_t ar = aR[i], ag = aG[i], ab = aB[i];
    const int32_t br = bR[i], bg = bG[i], bb = bB[i];

    const int32_t rmA = (mr + ar) >> 1;
    const int32_t drA = mr - ar, dgA = mg - ag, dbA = mb - ab;
    const int32_t sa =
        (((512 + rmA) * drA * drA) >> 8) + 4 * dgA * dgA + (((767 - rmA) * dbA * dbA) >> 8);

    const int32_t rmB = (mr + br) >> 1;
    const int32_t drB = mr - br, dgB = mg - bg, dbB = mb - bb;
    const int32_t sb =
        (((512 + rmB) * drB * drB) >> 8) + 4 * dgB * dgB + (((767 - rmB) * dbB * dbB) >> 8);

    const int32_t aWins = -static_cast<int32_t>(sa < sb);
    const int32_t bWins = -static_cast<int32_t>(sb < sa);
    const int32_t tr = ar - br, tg = ag - bg, tb = ab - bb;
    sR[i] += ar + br + (tr & aWins) - (tr & bWins);
    sG[i] += ag + bg + (tg & aWins) - (tg & bWins);
    sB[i] += ab + bb + (tb & aWins) - (tb & bWins);
  }
}

#define KQ_SNN_PAIR_PASS(t)                                                                    \
  PairPassBody((t).m[0], (t).m[1], (t).m[2], (t).a[0], (t).a[1], (t).a[2], (t).b[0], (t).b[1], \
               (t).b[2], (t).sums[0], (t).sums[1], (t).sums[2], (t).n)

void PairPassGeneric(const PairTile& t) {
  KQ_SNN_PAIR_PASS(t);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loop compiled for wider vectors; chosen at run time by what the
// processor offers, since the build targets the baseline instruction set.
__attribute__((target("avx2"))) void PairPassAvx2(const PairTile& t) {
  KQ_SNN_PAIR_PASS(t);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void PairPassAvx512(const PairTile& t) {
  KQ_SNN_PAIR_PASS(t);
}
#endif

PairPassFn ChoosePairPass() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    return PairPassAvx512;
  if (__builtin_cpu_supports("avx2")) return PairPassAvx2;
#endif
  return PairPassGeneric;
}

// What every worker shares: row access and the window geometry.
struct Job {
  TKQSnnSourceRow srcRow;
  TKQSnnOutputRow dstRow;
  int32_t W, H, R;
  int32_t padded;    // W + 2R columns per plane row
  int32_t ringRows;  // distinct source rows one window can touch
  double invN;       // 1 / (2R + 1)^2
  PairPassFn pairPass;
};

// One worker's scratch: a ring of source rows split into padded planes (blue,
// green, red; R repeated edge samples on each side) and the sums of a tile.
class RowFilter {
 public:
  explicit RowFilter(const Job& job)
      : job_(job),
        ring_(static_cast<size_t>(job.ringRows) * 3 * job.padded),
        ringRowOf_(job.ringRows, -1),
        sums_(3 * static_cast<size_t>(kTile)) {}

  // False when a row could not be had; the output row is then not written.
  bool FilterRow(int32_t y) {
    const int32_t R = job_.R, H = job_.H;
    for (int32_t sy = std::max(0, y - R), last = std::min(H - 1, y + R); sy <= last; ++sy)
      if (!Load(sy)) return false;

    uint8_t* out = job_.dstRow(y);
    if (!out) return false;
    PairTile t{};
    t.sums[0] = sums_.data();
    t.sums[1] = sums_.data() + kTile;
    t.sums[2] = sums_.data() + 2 * kTile;
    for (int32_t x0 = 0; x0 < job_.W; x0 += kTile) {
      const int32_t n = std::min(kTile, job_.W - x0);
      t.n = n;
      Planes(y, R + x0, t.m);
      // The centre compares with itself and counts once.
      for (int c = 0; c < 3; ++c)
        for (int32_t i = 0; i < n; ++i) t.sums[c][i] = t.m[c][i];

      // Half the window: dy > 0 with every dx, and dy = 0 with dx > 0; the
      // other half are the mirrors.
      for (int32_t dy = 0; dy <= R; ++dy) {
        const int32_t rowA = std::min(H - 1, y + dy);
        const int32_t rowB = std::max(0, y - dy);
        for (int32_t dx = dy == 0 ? 1 : -R; dx <= R; ++dx) {
          Planes(rowA, R + x0 + dx, t.a);
          Planes(rowB, R + x0 - dx, t.b);
          job_.pairPass(t);
        }
      }

      // The sums are whole numbers below 2^31 and the added half keeps the
      // product clear of the next integer, so truncation is integer division.
      const double invN = job_.invN;
      uint8_t* p = out + 3 * static_cast<size_t>(x0);
      for (int32_t i = 0; i < n; ++i, p += 3) {
        p[0] = static_cast<uint8_t>(static_cast<int32_t>((t.sums[0][i] + 0.5) * invN));
        p[1] = static_cast<uint8_t>(static_cast<int32_t>((t.sums[1][i] + 0.5) * invN));
        p[2] = static_cast<uint8_t>(static_cast<int32_t>((t.sums[2][i] + 0.5) * invN));
      }
    }
    return true;
  }

 private:
  // Planes (blue, green, red) of source row sy from padded column col.
  void Planes(int32_t sy, int32_t col, const Sample* out[3]) const {
    const Sample* base =
        ring_.data() + static_cast<size_t>(sy % job_.ringRows) * 3 * job_.padded + col;
    out[0] = base;
    out[1] = base + job_.padded;
    out[2] = base + 2 * static_cast<size_t>(job_.padded);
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
  std::vector<int32_t> sums_;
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
  static const PairPassFn pairPass = ChoosePairPass();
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
  job.pairPass = pairPass;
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

  // Workers take bands of rows in turn; several bands per worker even out
  // cores that run at different speeds.
  const int32_t band = std::max<int32_t>(1, H / (threads * 8));
  std::atomic<int64_t> nextRow{0};  // passes H by up to a band per worker
  std::mutex mutex;
  std::condition_variable changed;
  int32_t rowsDone = 0;

  auto work = [&](RowFilter& filter) {
    for (;;) {
      const int64_t start = nextRow.fetch_add(band, std::memory_order_relaxed);
      if (start >= H) break;
      const int32_t y0 = static_cast<int32_t>(start);
      const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(H, start + band));
      for (int32_t y = y0; y < y1; ++y) {
        filter.FilterRow(y);
        {
          std::lock_guard<std::mutex> lock(mutex);
          ++rowsDone;
        }
        changed.notify_one();
      }
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (int i = 0; i < threads; ++i) {
    try {
      workers.emplace_back(work, std::ref(*filters[i]));
    } catch (const std::system_error&) {
      break;  // go on with the workers we have
    }
  }
  if (workers.empty()) {
    RunOnCaller(*filters[0], job, sequence);
    return sequence.RethrowIfFailed();
  }

  // Reported as if the rows had been done in order: the count of finished
  // rows stands for the last row of a row-by-row run, and every value that
  // run would have shown on the way is shown.
  int32_t reported = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (reported < H) {
      changed.wait(lock, [&] { return rowsDone > reported; });
      const int32_t done = rowsDone;
      lock.unlock();
      for (; reported < done; ++reported) sequence.RowDone(reported);
      lock.lock();
    }
  }
  for (auto& t : workers) t.join();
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
