#include "core/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "core/settings.h"
#include "platform/system.h"

// ---------------------------------------------------------------- TKQExecutorThread

TKQExecutorThread::~TKQExecutorThread() {
  WaitFor();
}

void TKQExecutorThread::Start() {
  thread_ = std::thread([this] {
    try {
      owner_->Execute();
    } catch (...) {
      // Handed to the joining thread; written before the join, read after it.
      fatal_ = std::current_exception();
    }
  });
  started_ = true;
}

void TKQExecutorThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

// ---------------------------------------------------------------- TKQExecutor

TKQExecutor::TKQExecutor(bool execInThread) {
  if (execInThread) fThread = std::make_unique<TKQExecutorThread>(this);
}

TKQExecutor::~TKQExecutor() {
  // The thread runs our Execute: it must end before we are gone. A derived
  // class is already destroyed here, so the pool joins before deleting.
  if (fThread) fThread->WaitFor();
}

// ---------------------------------------------------------------- TKQThreadPool

TKQThreadPool::~TKQThreadPool() {
  WaitFor();
  fThreads.clear();
}

void TKQThreadPool::Add(TKQExecutor* Thread) {
  if (!Thread) return;
  // Owned from here: a list that cannot grow frees it instead of leaking it.
  std::unique_ptr<TKQExecutor> owned(Thread);
  fThreads.push_back(std::move(owned));
  if (TKQExecutorThread* t = Thread->GetThread()) {
    try {
      t->Start();
      return;
    } catch (const std::system_error&) {
      // Out of threads: the band still gets done, on this thread.
    } catch (const std::bad_alloc&) {
      // No room for the thread's state: likewise.
    }
  }
  Thread->Execute();
}

void TKQThreadPool::WaitFor() {
  for (auto& e : fThreads)
    if (TKQExecutorThread* t = e->GetThread()) t->WaitFor();
}

void TKQThreadPool::Join() {
  std::exception_ptr first;
  for (auto& e : fThreads) {
    if (TKQExecutorThread* t = e->GetThread()) {
      t->WaitFor();
      if (!first) first = t->FatalException();
    }
  }
  fThreads.clear();
  if (first) std::rethrow_exception(first);
}

// ---------------------------------------------------------------- sizing

int32_t KQProcessorCoreCount() {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  if (s.DefaultCoresCount() == -1) s.SetDefaultCoresCount(KQSystemProcessorCoreCount());
  return s.DefaultCoresCount() < 1 ? 1 : s.DefaultCoresCount();
}

int32_t KQThreadsForImage(int32_t Width, int32_t Height) {
  const TKQPictrelGlobalSettings& settings = GlobalSettings();
  const int64_t p = static_cast<int64_t>(Width) * Height;
  if (p < settings.ImageProcThreadsMinSize()) return 1;
  const int32_t cores = KQProcessorCoreCount();
  const int32_t most = settings.ImageProcMaxThreads();
  return most < cores ? most : cores;
}

int32_t KQRowBandFirst(int32_t Rows, int32_t Bands, int32_t Index) {
  if (Rows < 1) return 0;
  const int32_t count = std::clamp(Bands, 1, Rows);
  return Index >= count ? Rows : std::max(Index, 0) * (Rows / count);
}

void KQRunRowBands(int32_t Rows, int32_t Bands, int32_t Threads, const TKQRowBandWork& Work) {
  if (Rows < 1) return;
  const int32_t count = std::clamp(Bands, 1, Rows);
  const int32_t workers = std::clamp(Threads, 1, count);
  auto band = [&](int32_t index, int32_t worker) {
    Work(TKQRowBand{index, KQRowBandFirst(Rows, count, index), KQRowBandFirst(Rows, count, index + 1),
                    worker});
  };
  if (count == 1) return band(0, 0);

  // Band 0 is the caller's; the rest go to whoever asks first.
  std::atomic<int32_t> next{1};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
  auto take = [&](int32_t worker) {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const int32_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      try {
        band(index, worker);
      } catch (...) {
        errors[static_cast<size_t>(index)] = std::current_exception();
        failed = true;
      }
    }
  };
  {
    TKQProcessorSpread spread;
    TKQThreadPool pool;
    // A worker that cannot be made for want of memory leaves its bands to
    // the ones already running and to this thread, so the work still gets
    // done whole instead of leaving with some bands written.
    try {
      for (int32_t w = 1; w < workers; ++w)
        pool.Add(std::make_unique<TKQFunctionExecutor>(true, [&take, &spread, w] {
          spread.Join();
          take(w);
        }));
    } catch (const std::bad_alloc&) {
    }
    try {
      band(0, 0);
    } catch (...) {
      errors[0] = std::current_exception();
      failed = true;
    }
    take(0);
    pool.Join();  // the workers catch everything themselves
  }
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

void KQRunRowBandsInOrder(int32_t Rows, int32_t Bands, int32_t Threads,
                          const std::function<void(const TKQRowBand& Band,
                                                   const TKQRowFinished& RowFinished)>& Work,
                          const std::function<void(int32_t Row)>& RowDone) {
  if (Rows < 1) return;
  std::atomic<int32_t> finished{0};
  int32_t reported = 0;
  auto catchUp = [&] {
    const int32_t done = finished.load(std::memory_order_relaxed);
    for (; reported < done; ++reported) RowDone(reported);
  };
  const TKQRowFinished quiet = [&] { finished.fetch_add(1, std::memory_order_relaxed); };
  const TKQRowFinished caller = [&] {
    finished.fetch_add(1, std::memory_order_relaxed);
    catchUp();
  };
  KQRunRowBands(Rows, Bands, Threads, [&](const TKQRowBand& band) {
    // Worker 0 is this thread: only it reports.
    Work(band, RowDone && band.Worker == 0 ? caller : quiet);
  });
  if (RowDone) catchUp();
}
