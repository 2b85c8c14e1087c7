#include "core/thread_pool.h"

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
  fThreads.emplace_back(Thread);
  if (TKQExecutorThread* t = Thread->GetThread()) {
    try {
      t->Start();
      return;
    } catch (const std::system_error&) {
      // Out of threads: the band still gets done, on this thread.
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

void KQRunBands(int32_t Count, const std::function<void(int32_t Band)>& Work) {
  if (Count < 1) Count = 1;
  TKQThreadPool pool;
  for (int32_t band = 0; band < Count; ++band)
    pool.Add(new TKQFunctionExecutor(Count > 1, [&Work, band] { Work(band); }));
  pool.Join();
}
