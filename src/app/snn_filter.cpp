#include "app/snn_filter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "app/snn_filter_pass.h"
#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "core/thread_pool.h"
#include "platform/memory_map.h"
#include "platform/system.h"

TKQProgressHook ProgressHook;

int KQSnnDefaultThreads() {
  // The library's one count: the cores this process may run on, or what the
  // user set for every operation.
  return std::min<int>(KQProcessorCoreCount(), 256);
}

namespace {

using namespace kq_snn;

using RowPassFn = void (*)(const RowPass& p);

// Radii up to this take the plain pass.
constexpr int32_t kPlainMaxRadius = 3;

template <bool Packed>
void RowPassGeneric(const RowPass& p) {
  RowPassBody<Lanes4, 1, Packed>(p);
}

// The same pass compiled for wider vectors (snn_filter_avx2.cpp,
// snn_filter_avx512.cpp), chosen at run time by what the processor offers,
// since the build targets the baseline instruction set.
template <bool Packed>
RowPassFn ChooseRowPass() {
#if KQ_SNN_X86
  return KQPickKernel<RowPassFn>(kqvcAVX512, RowPassAvx512<Packed>, kqvcAVX2, RowPassAvx2<Packed>,
                                 RowPassGeneric<Packed>);
#else
  return RowPassGeneric<Packed>;
#endif
}

// What every worker shares: row access and the window geometry.
struct Job {
  TKQSnnSourceRow srcRow;
  TKQSnnOutputRow dstRow;
  int32_t W, H, R;
  int32_t padded;    // W + 2R columns per plane row
  int32_t ringRows;  // distinct source rows one window can touch
  bool packed;       // the wide-window pass, with packed planes
  int32_t planes;    // planes per source row
  double invN;       // 1 / (2R + 1)^2
  RowPassFn rowPass;
};

// Scratch straight from the system, not touched here: its pages are first
// written (and faulted in) by the worker that uses them, on its own core,
// rather than zero-filled one after the other by the thread that sets the
// workers up. Large blocks come on huge pages.
class Scratch {
 public:
  explicit Scratch(size_t Bytes) : bytes_(Bytes), block_(KQMapMemory(Bytes)) {
    if (!block_) throw std::bad_alloc();
  }
  ~Scratch() { KQUnmapMemory(block_, bytes_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  template <class T>
  T* At(size_t Offset) const {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(block_) + Offset);
  }

 private:
  size_t bytes_;
  void* block_;
};

// One worker's scratch: a ring of source rows split into padded planes (blue,
// green, red; R repeated edge samples on each side), and the window pass's
// sums. Both are written before they are read.
class RowFilter {
 public:
  explicit RowFilter(const Job& job)
      : job_(job),
        ringSamples_(static_cast<size_t>(job.ringRows) * job.planes * job.padded),
        scratch_(sizeof(Sample) * ringSamples_ +
                 sizeof(int32_t) * 3 *
                     (2 * static_cast<size_t>(job.padded) - 2 * static_cast<size_t>(job.R))),
        ring_(scratch_.At<Sample>(0)),
        box_(scratch_.At<int32_t>(sizeof(Sample) * ringSamples_)),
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
    job_.rowPass(RowPass{rows_.data(), size_t(job_.padded), R, job_.W, job_.invN, out, box_});
    return true;
  }

 private:
  // First plane of source row sy; the others follow at `padded` apart.
  const Sample* Plane(int32_t sy) const {
    return ring_ + static_cast<size_t>(sy % job_.ringRows) * job_.planes * job_.padded;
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
    Sample* planes = ring_ + static_cast<size_t>(slot) * job_.planes * padded;
    if (job_.packed)
      Fill<true>(planes, src, W, R, padded);
    else
      Fill<false>(planes, src, W, R, padded);
    return true;
  }

  // Column i of the padded row holds pixel clamp(i - R, 0, W - 1).
  template <bool Packed>
  static void Fill(Sample* planes, const uint8_t* src, int32_t W, int32_t R, int32_t padded) {
    Sample* __restrict pB = planes;
    Sample* __restrict pG = pB + kG * size_t(padded);
    Sample* __restrict pR = pB + kR * size_t(padded);
    Sample* __restrict pRB = pB + kRB * size_t(padded);
    Sample* __restrict pRR = pB + kRR * size_t(padded);
    Sample* __restrict pG2 = pB + kG2 * size_t(padded);
    auto put = [&](int32_t i, const uint8_t* px) {
      const uint32_t b = px[0], g = px[1], r = px[2];
      pB[i] = Sample(b);
      pG[i] = Sample(g);
      pR[i] = Sample(r);
      if constexpr (Packed) {
        // Two words in a sample: red | blue << 16, 128 red | -128 red << 16.
        pRB[i] = Sample(r | (b << 16));
        pRR[i] = Sample((r << 7) | ((0u - (r << 7)) << 16));
        pG2[i] = Sample(2 * g);
      }
    };
    for (int32_t i = 0; i < R; ++i) put(i, src);
    for (int32_t x = 0; x < W; ++x) put(R + x, src + 3 * size_t(x));
    for (int32_t i = R + W; i < padded; ++i) put(i, src + 3 * size_t(W - 1));
  }

  const Job& job_;
  size_t ringSamples_;
  Scratch scratch_;
  Sample* ring_;
  int32_t* box_;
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
  job.packed = job.R > kPlainMaxRadius;
  job.planes = job.packed ? kPlanes : 3;
  job.rowPass = job.packed ? ChooseRowPass<true>() : ChooseRowPass<false>();
  return job;
}

// Radius 0: the window is the centre alone.
bool CopyRows(const Job& job, ProgressSequence& sequence) {
  for (int32_t y = 0; y < job.H; ++y) {
    const uint8_t* src = job.srcRow(y);
    uint8_t* dst = src ? job.dstRow(y) : nullptr;
    if (!dst) return false;
    // In place the output row is the source row itself: nothing to copy.
    if (dst != src) std::memcpy(dst, src, 3 * static_cast<size_t>(job.W));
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

namespace {

// The first row of each band and, last, H: bands for workers that take them
// in turn as they get free. Long bands come first, each a share of the rows
// left, down to `least` rows at the end, so that the workers finish close
// together however fast each core turns out to be; each band reloads the 2R
// rows above its first, which a band of `least` rows keeps small.
std::vector<int32_t> BandCuts(int32_t H, int Threads, int32_t Least) {
  std::vector<int32_t> cuts{0};
  for (int32_t first = 0; first < H;) {
    const int32_t left = H - first;
    first += std::min(left, std::max(Least, left / (2 * Threads)));
    cuts.push_back(first);
  }
  return cuts;
}

// Rows of an in-place run that two bands read: those within R of a cut
// between bands. The band that holds such a row overwrites it, perhaps before
// the band on the other side of the cut has read it, so every band reads
// these rows from copies. The copies of one band's rows are taken once, by
// whichever worker needs them first: the band itself before it writes its
// first row, or a neighbour about to read them. The copying is so spread over
// the workers, and no band waits for the copies of bands it does not touch.
class CutRows {
 public:
  // Throws std::bad_alloc when the copies cannot be had.
  CutRows(const uint8_t* const* Rows, int32_t W, int32_t H, int32_t R,
          const std::vector<int32_t>& Cuts)
      : rows_(Rows),
        rowBytes_(3 * static_cast<size_t>(W)),
        cuts_(Cuts),
        copyOf_(static_cast<size_t>(H), -1),
        bandOf_(static_cast<size_t>(H)),
        once_(std::make_unique<std::once_flag[]>(Cuts.size() - 1)) {
    int32_t count = 0;
    for (size_t i = 1; i + 1 < cuts_.size(); ++i)
      for (int32_t y = std::max(0, cuts_[i] - R), end = std::min(H, cuts_[i] + R); y < end; ++y)
        if (copyOf_[size_t(y)] < 0) copyOf_[size_t(y)] = count++;
    for (size_t i = 0; i + 1 < cuts_.size(); ++i)
      std::fill(bandOf_.begin() + cuts_[i], bandOf_.begin() + cuts_[i + 1], int32_t(i));
    copies_ = std::make_unique<Scratch>(std::max<size_t>(1, count * rowBytes_));
  }

  // Where row y is read from.
  const uint8_t* Row(int32_t y) {
    const int32_t copy = copyOf_[size_t(y)];
    if (copy < 0) return rows_[y];
    Copy(bandOf_[size_t(y)]);
    return copies_->At<uint8_t>(copy * rowBytes_);
  }

  // Takes the copies of band Index's shared rows unless taken: before the
  // band writes a row.
  void Copy(int32_t Index) {
    std::call_once(once_[size_t(Index)], [&] {
      for (int32_t y = cuts_[size_t(Index)]; y < cuts_[size_t(Index) + 1]; ++y)
        if (const int32_t copy = copyOf_[size_t(y)]; copy >= 0)
          std::memcpy(copies_->At<uint8_t>(copy * rowBytes_), rows_[y], rowBytes_);
    });
  }

 private:
  const uint8_t* const* rows_;
  size_t rowBytes_;
  const std::vector<int32_t>& cuts_;
  std::vector<int32_t> copyOf_;  // index among the copies, or -1
  std::vector<int32_t> bandOf_;
  std::unique_ptr<std::once_flag[]> once_;
  std::unique_ptr<Scratch> copies_;
};

// The two table forms; in place when srcRows == dstRows.
void FilterTables(const uint8_t* const* srcRows, uint8_t* const* dstRows, int32_t W, int32_t H,
                  int32_t Radius, int Threads, const std::function<void(int Percent)>& progress,
                  bool InPlace) {
  if (W <= 0 || H <= 0) return;
  std::unique_ptr<CutRows> cutRows;
  const Job job =
      MakeJob([&cutRows, srcRows](int32_t y) { return cutRows ? cutRows->Row(y) : srcRows[y]; },
              [dstRows](int32_t y) { return dstRows[y]; }, W, H, Radius);
  ProgressSequence sequence(H, progress);
  if (job.R == 0) {
    // The window is the centre alone: in place there is nothing to move.
    if (InPlace)
      for (int32_t y = 0; y < H; ++y) sequence.RowDone(y);
    else
      CopyRows(job, sequence);
    return sequence.RethrowIfFailed();
  }
  // The tables hold an address for every row: the row calls cannot fail.

  int threads = Threads <= 0 ? KQSnnDefaultThreads() : Threads;
  threads = std::max(1, std::min(threads, H));
  const std::vector<int32_t> cuts =
      threads == 1 ? std::vector<int32_t>{0, H} : BandCuts(H, threads, std::max(2 * job.R, 8));
  const int32_t bands = static_cast<int32_t>(cuts.size()) - 1;
  threads = std::min(threads, bands);

  // Every worker's scratch is had before any work starts, so a shortage
  // leaves the output untouched; fewer workers need less.
  std::vector<std::unique_ptr<RowFilter>> filters;
  try {
    for (int i = 0; i < threads; ++i) filters.push_back(std::make_unique<RowFilter>(job));
  } catch (const std::bad_alloc&) {
    if (filters.empty()) throw;
  }
  threads = static_cast<int>(filters.size());

  if (InPlace && threads > 1) {
    try {
      cutRows = std::make_unique<CutRows>(srcRows, W, H, job.R, cuts);
    } catch (const std::bad_alloc&) {
      // No room for the copies: one band on this thread needs none.
      threads = 1;
    }
  }

  if (threads == 1) {
    RunOnCaller(*filters[0], job, sequence);
    return sequence.RethrowIfFailed();
  }

  std::atomic<int32_t> rowsDone{0};
  int32_t reported = 0;
  // Reported on this thread as if the rows had been done in order: the count
  // of finished rows stands for the last row of a row-by-row run, and every
  // value that run would have shown on the way is shown.
  auto catchUp = [&] {
    const int32_t done = rowsDone.load(std::memory_order_relaxed);
    for (; reported < done; ++reported) sequence.RowDone(reported);
  };
  // The bands are ours; the pool only hands out their numbers in order.
  KQRunRowBands(bands, bands, threads, [&](const TKQRowBand& band) {
    RowFilter& filter = *filters[static_cast<size_t>(band.Worker)];
    if (cutRows) cutRows->Copy(band.Index);
    for (int32_t y = cuts[size_t(band.Index)]; y < cuts[size_t(band.Index) + 1]; ++y) {
      filter.FilterRow(y);
      rowsDone.fetch_add(1, std::memory_order_relaxed);
      // Worker 0 is this thread.
      if (band.Worker == 0) catchUp();
    }
  });
  catchUp();
  sequence.RethrowIfFailed();
}

}  // namespace

void KQSnnFilterRows(const uint8_t* const* srcRows, uint8_t* const* dstRows, int32_t W, int32_t H,
                     int32_t Radius, int Threads,
                     const std::function<void(int Percent)>& progress) {
  FilterTables(srcRows, dstRows, W, H, Radius, Threads, progress, false);
}

void KQSnnFilterRowsInPlace(uint8_t* const* rows, int32_t W, int32_t H, int32_t Radius, int Threads,
                            const std::function<void(int Percent)>& progress) {
  FilterTables(rows, rows, W, H, Radius, Threads, progress, true);
}

void SymmetricNearestNeighbour(TKQBitmap& Bitmap, int32_t Radius, int Threads) {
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
  auto progress = [&](int percent) { report(percent, "Median"); };

  // The filter works in place: each source row is read before its output
  // row is written, so no copy of the image is needed.
  // A bitmap in a temporary file maps one row at a time through its row
  // accessor; the filter then runs on this thread, one row after the other.
  if (Bitmap.Location() == kqFile) {
    bool complete = false, noRoom = false;
    try {
      complete = KQSnnFilterRowsSequential(
          [&](int32_t y) { return static_cast<const uint8_t*>(Bitmap.GetScanline(y)); },
          [&](int32_t y) { return static_cast<uint8_t*>(Bitmap.GetScanline(y)); }, W, H, Radius,
          progress);
    } catch (const std::bad_alloc&) {
      // No room for the row window (nothing was written), or for the write
      // back of a filtered row: the store remembers that one.
      noRoom = true;
    }
    // The filtered rows go back to the store now; one that never reached it
    // (a full disk, a store with no room) raises EWriteError: the picture
    // is not what was filtered.
    Bitmap.WriteBackRows();
    // A run that stopped for want of memory, or at a row the file store
    // could not give, says so: the picture is not the filtered one.
    if (noRoom || !complete) KQRaiseOutOfMemory();
    return;
  }

  // In memory (one block or fragments) and in a framework bitmap the row
  // addresses stay put: ask for each once, then work on the table.
  try {
    std::vector<uint8_t*> rows(H);
    for (int32_t y = 0; y < H; ++y) {
      rows[y] = static_cast<uint8_t*>(Bitmap.GetScanline(y));
      if (!rows[y]) KQRaiseOutOfMemory();
    }
    KQSnnFilterRowsInPlace(rows.data(), W, H, Radius, Threads, progress);
  } catch (const std::bad_alloc&) {
    // No room for the table or the filter's scratch: nothing was written
    // (a worker that cannot be made leaves its bands to the others).
    KQRaiseOutOfMemory();
  }
}
