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

// Runs Work(band) for band 0 .. Count - 1 on a pool: threads when Count > 1,
// inline otherwise; raises the first band's exception after all have ended.
void KQRunBands(int32_t Count, const std::function<void(int32_t Band)>& Work);
