#pragma once

// Row bands on several cores. An operation splits its rows into bands, wraps
// each band in a TKQExecutor and adds it to a TKQThreadPool, which runs it on
// a thread of its own (or inline when the executor has none) and waits for
// them all in Join. A pool lives for one operation: no queue, no reuse, no
// lock; the bands share read-only inputs and write disjoint rows.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/object.h"

class TKQExecutor;

// The thread of one executor: runs the executor's Execute once and keeps
// what escaped it. Plain std::thread: the pool needs no synchronisation with
// the user-interface thread, only start and join.
class TKQExecutorThread final {
 public:
  explicit TKQExecutorThread(TKQExecutor* Owner) : owner_(Owner) {}
  ~TKQExecutorThread();
  TKQExecutorThread(const TKQExecutorThread&) = delete;
  TKQExecutorThread& operator=(const TKQExecutorThread&) = delete;

  // Throws std::system_error when no thread can be created.
  void Start();
  // Waits for the end of Execute; nothing when never started or already joined.
  void WaitFor();
  bool Started() const { return started_; }
  // What escaped Execute, or null; valid after WaitFor.
  std::exception_ptr FatalException() const { return fatal_; }

 private:
  TKQExecutor* owner_;
  std::thread thread_;
  bool started_ = false;
  std::exception_ptr fatal_;
};

// One unit of work: a band of rows.
class TKQExecutor : public TObject {
 public:
  // With execInThread the unit gets a (not yet started) thread; else Add runs
  // it inline.
  explicit TKQExecutor(bool execInThread);
  ~TKQExecutor() override;
  TKQExecutorThread* GetThread() const { return fThread.get(); }
  virtual void Execute() = 0;

 private:
  std::unique_ptr<TKQExecutorThread> fThread;
};

// An executor that runs a function: for loops that need no class of their own.
class TKQFunctionExecutor final : public TKQExecutor {
 public:
  TKQFunctionExecutor(bool execInThread, std::function<void()> Work)
      : TKQExecutor(execInThread), fWork(std::move(Work)) {}
  void Execute() override { fWork(); }

 private:
  std::function<void()> fWork;
};

class TKQThreadPool : public TObject {
 public:
  TKQThreadPool() = default;
  // Waits for what is still running and frees it; an exception of a band is
  // not raised here (call Join to get it).
  ~TKQThreadPool() override;
  TKQThreadPool(const TKQThreadPool&) = delete;
  TKQThreadPool& operator=(const TKQThreadPool&) = delete;

  // Takes ownership and starts the executor's thread, or runs it at once
  // when it has none (its exception then leaves Add; the executor stays in
  // the pool). An executor whose thread cannot be created runs inline.
  void Add(TKQExecutor* Thread);
  void Add(std::unique_ptr<TKQExecutor> Thread) { Add(Thread.release()); }
  // Waits, in order, for the end of every executor's thread.
  void WaitFor();
  // Waits for every thread, frees the executors and empties the list; then
  // raises the first exception (in list order) that escaped a worker.
  void Join();
  int32_t Count() const { return static_cast<int32_t>(fThreads.size()); }

 private:
  std::vector<std::unique_ptr<TKQExecutor>> fThreads;
};

// Number of row bands for a Width x Height image: 1 below the settings'
// ImageProcThreadsMinSize pixels, else the smaller of ImageProcMaxThreads and
// the processor cores.
int32_t KQThreadsForImage(int32_t Width, int32_t Height);

// Processor cores, counted once per process into the settings'
// DefaultCoresCount (set it, or -1 to count again).
int32_t KQProcessorCoreCount();

// One band of rows handed to the work of KQRunRowBands.
struct TKQRowBand {
  int32_t Index;   // 0 .. bands - 1, in row order
  int32_t First;   // first row of the band
  int32_t End;     // one past its last row
  int32_t Worker;  // 0 on the calling thread, 1 .. threads - 1 on the pool's threads
};
using TKQRowBandWork = std::function<void(const TKQRowBand& Band)>;

// The first row of band Index (0 .. bands) of the cut KQRunRowBands makes
// of Rows rows into Bands bands; Index = bands gives Rows. For work that
// must prepare the rows around the cuts before the bands run.
int32_t KQRowBandFirst(int32_t Rows, int32_t Bands, int32_t Index);

// Cuts the rows 0 .. Rows - 1 into Bands consecutive bands (Rows div Bands
// rows each, the last taking the rest; Bands is kept within 1 .. Rows) and
// runs Work once per band on Threads workers (kept within 1 .. Bands): the
// calling thread, which always does band 0 (so what band 0 reports reaches
// the caller where it called), and Threads - 1 threads of a pool. Workers take
// the bands in row order as they get free, so more bands than workers keep
// every core busy to the end; a worker that starts on a processor the run
// already uses moves to another first (TKQProcessorSpread). Returns when
// every band has ended; then raises the exception of the lowest band that
// failed. Once a band has failed, no band is started any more. Nothing
// happens when Rows < 1.
void KQRunRowBands(int32_t Rows, int32_t Bands, int32_t Threads, const TKQRowBandWork& Work);
// One band per worker.
inline void KQRunRowBands(int32_t Rows, int32_t Bands, const TKQRowBandWork& Work) {
  KQRunRowBands(Rows, Bands, Bands, Work);
}

// KQRunRowBands whose rows are reported as a row-by-row run would report
// them: Work calls RowFinished() after each row of its band; RowDone(i) is
// then called on the calling thread only, for i = 0, 1, .. Rows - 1 in that
// order, once i + 1 rows have finished in whichever bands (the last calls
// after every band has ended, none once a band has failed). RowDone may be
// empty; an exception it raises ends the run like one of band 0.
using TKQRowFinished = std::function<void()>;
void KQRunRowBandsInOrder(int32_t Rows, int32_t Bands, int32_t Threads,
                          const std::function<void(const TKQRowBand& Band,
                                                   const TKQRowFinished& RowFinished)>& Work,
                          const std::function<void(int32_t Row)>& RowDone);
