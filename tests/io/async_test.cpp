#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "platform/application.h"
#include "platform/thread.h"

namespace {

using Async = StartedLibrary;

TEST_F(Async, LoadIntoAttachedViewerReturnsAtOnceAndFinishesOnTheUserInterfaceThread) {
  TTempDir dir;
  const std::string name = dir.Path("slow.kqw");
  WriteFileBytes(name, MakeTestImage(4, 3, 5));
  TFakeView view;
  view.bitmap.Allocate(7, 5, kq24RGB);
  TPictrelIO io(nullptr);
  io.SetAttachedPictrel(&view);
  io.SetAsyncMode(true);
  int directFinishes = 0;
  io.OnFinishWork = [&](TObject*) { ++directFinishes; };
  io.OnProgress = [](TObject*, int) {};

  ArmGate();
  // The reader waits at its gate, so the call can only have returned early.
  EXPECT_TRUE(io.LoadFromFile(name, -1));
  EXPECT_EQ(io.ThreadsCount(), 1);
  EXPECT_TRUE(io.AsyncRunning());
  ASSERT_TRUE(WaitUntil([] { return GateReached(); }));
  ReleaseGate();
  // The image reaches the viewer only on this thread: while it serves no
  // calls the viewer keeps the old one whole.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(view.bitmap.Width(), 7);
  EXPECT_EQ(view.updates, 0);
  ASSERT_TRUE(WaitUntil([&] { return view.finishMessages > 0; }));
  io.WaitThreads(false);
  Application->ProcessMessages();
  EXPECT_EQ(io.ThreadsCount(), 0);
  EXPECT_EQ(view.finishMessages, 1);
  EXPECT_GE(view.progressMessages, 1);
  // Refreshed directly by the hand-over, not through a posted message.
  EXPECT_EQ(view.updates, 1);
  EXPECT_FALSE(view.offMainThread);
  EXPECT_EQ(directFinishes, 0);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(view.bitmap.Width(), 4);
  EXPECT_EQ(io.Params().FileType(), kGateFileType);
}

TEST_F(Async, ViewerDestroyedMidLoadGetsNothing) {
  TTempDir dir;
  const std::string name = dir.Path("slow.kqw");
  WriteFileBytes(name, MakeTestImage(4, 3, 5));
  auto view = std::make_unique<TFakeView>();
  TPictrelIO io(nullptr);
  io.SetAttachedPictrel(view.get());
  io.SetAsyncMode(true);
  int finishes = 0;
  io.OnFinishWork = [&](TObject*) { ++finishes; };
  ArmGate();
  EXPECT_TRUE(io.LoadFromFile(name, -1));
  ASSERT_TRUE(WaitUntil([] { return GateReached(); }));
  view.reset();
  ReleaseGate();
  io.WaitThreads(false);
  Application->ProcessMessages();
  EXPECT_EQ(io.AttachedPictrel(), nullptr);
  EXPECT_EQ(io.KQBitmap(), nullptr);
  // With no viewer left the finish is the component's own.
  EXPECT_EQ(finishes, 1);
}

TEST_F(Async, OwnBitmapRunsSynchronously) {
  TTempDir dir;
  const std::string name = dir.Path("a.kqt");
  WriteFileBytes(name, MakeTestImage(2, 2, 1));
  TPictrelIO io(nullptr);
  io.SetAsyncMode(true);
  int finishes = 0;
  io.OnFinishWork = [&](TObject*) { ++finishes; };
  EXPECT_TRUE(io.LoadFromFile(name, -1));
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(io.KQBitmap()->Width(), 2);
}

TEST_F(Async, WithoutViewerTheEventsRunOnTheWorker) {
  TTempDir dir;
  const std::string name = dir.Path("a.kqt");
  WriteFileBytes(name, MakeTestImage(3, 2, 1));
  TKQBitmap target;
  auto io = TPictrelIO::CreateFromBitmap(&target);
  io->SetAsyncMode(true);
  std::atomic<int> finishes{0};
  std::atomic<bool> onWorker{false};
  io->OnFinishWork = [&](TObject*) {
    onWorker = !IsMainThread();
    ++finishes;
  };
  EXPECT_TRUE(io->LoadFromFile(name, -1));
  io->WaitThreads(false);
  EXPECT_EQ(finishes.load(), 1);
  EXPECT_TRUE(onWorker.load());
  EXPECT_EQ(target.Width(), 3);
  // A failing background load leaves the flag set and the count back at 0.
  EXPECT_TRUE(io->LoadFromFile(dir.Path("missing.kqt"), -1));
  io->WaitThreads(false);
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(io->ThreadsCount(), 0);
  EXPECT_EQ(finishes.load(), 2);
}

TEST_F(Async, FreeingTheComponentWaitsForItsThreads) {
  TTempDir dir;
  const std::string name = dir.Path("slow.kqw");
  WriteFileBytes(name, MakeTestImage(2, 2, 1));
  TKQBitmap target;
  auto io = TPictrelIO::CreateFromBitmap(&target);
  io->SetAsyncMode(true);
  std::atomic<bool> finished{false};
  io->OnFinishWork = [&](TObject*) { finished = true; };
  ArmGate();
  EXPECT_TRUE(io->LoadFromFile(name, -1));
  ASSERT_TRUE(WaitUntil([] { return GateReached(); }));
  std::thread releaser([] { ReleaseGate(); });
  io.reset();
  EXPECT_TRUE(finished.load());
  releaser.join();
  EXPECT_EQ(target.Width(), 2);
}

TEST_F(Async, OperationsStartedBackToBackRunInTurn) {
  TTempDir dir;
  const std::string slow = dir.Path("slow.kqw"), quick = dir.Path("quick.kqt");
  WriteFileBytes(slow, MakeTestImage(4, 3, 5));
  WriteFileBytes(quick, MakeTestImage(7, 2, 1));
  TKQBitmap target;
  auto io = TPictrelIO::CreateFromBitmap(&target);
  TPictrelIO* raw = io.get();
  io->SetAsyncMode(true);
  std::mutex lock;
  std::vector<TIOFileType> finished;
  io->OnFinishWork = [&](TObject*) {
    std::lock_guard<std::mutex> guard(lock);
    finished.push_back(raw->Params().FileType());
  };
  ArmGate();
  EXPECT_TRUE(io->LoadFromFile(slow, -1));
  ASSERT_TRUE(WaitUntil([] { return GateReached(); }));
  EXPECT_TRUE(io->LoadFromFile(quick, -1));
  EXPECT_EQ(io->ThreadsCount(), 2);
  // Time enough for the second load to finish, were it not waiting its turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(finished.empty());
  }
  ReleaseGate();
  // Freeing the component waits for both.
  io.reset();
  EXPECT_EQ(finished, (std::vector<TIOFileType>{kGateFileType, kTestFileType}));
  EXPECT_EQ(target.Width(), 7);
}

TEST_F(Async, AttachmentFollowsTheViewer) {
  TTempDir dir;
  const std::string name = dir.Path("a.kqt");
  WriteFileBytes(name, MakeTestImage(5, 1, 1));
  auto view = std::make_unique<TFakeView>();
  TPictrelIO io(nullptr);
  io.SetAttachedPictrel(view.get());
  EXPECT_EQ(view->listeners, 1);
  EXPECT_EQ(io.KQBitmap(), &view->bitmap);
  ASSERT_TRUE(io.LoadFromFile(name, -1));
  EXPECT_EQ(view->bitmap.Width(), 5);
  EXPECT_EQ(view->dpix, 300);  // the resolution is handed to the viewer
  EXPECT_GE(view->updates, 1);

  // Detaching the bitmap with nil keeps the viewer but drops the listener.
  io.SetAttachedKQBitmap(nullptr);
  EXPECT_EQ(io.AttachedPictrel(), view.get());
  EXPECT_EQ(view->listeners, 0);
  io.SetAttachedPictrel(view.get());
  EXPECT_EQ(view->listeners, 1);

  // A destroyed viewer is forgotten; later loads find no bitmap and fail quietly.
  view.reset();
  EXPECT_EQ(io.AttachedPictrel(), nullptr);
  EXPECT_EQ(io.KQBitmap(), nullptr);
  int finishes = 0;
  io.OnFinishWork = [&](TObject*) { ++finishes; };
  EXPECT_FALSE(io.LoadFromFile(name, -1));
  EXPECT_EQ(finishes, 0);
}

// A gated background load of Rows rows, parked by SuspendThreads at its first
// progress report after the gate.
struct SuspendedLoad {
  explicit SuspendedLoad(int32_t Rows = 40) {
    WriteFileBytes(name, MakeTestImage(4, Rows, 3));
    io = TPictrelIO::CreateFromBitmap(&target);
    io->SetAsyncMode(true);
    io->OnProgress = [this](TObject*, int) { ++reports; };
    io->OnFinishWork = [this](TObject*) { ++finishes; };
    ArmGate();
    EXPECT_TRUE(io->LoadFromFile(name, -1));
    EXPECT_TRUE(WaitUntil([] { return GateReached(); }));
  }
  void Suspend() {
    // Released from inside SuspendThreads' wait (the user-interface thread
    // serves synchronous calls there), so the gate opens only after the
    // worker has been asked to park.
    std::thread opener([] { TThread::Synchronize(nullptr, [] { ReleaseGate(); }); });
    io->SuspendThreads();
    opener.join();
  }

  TTempDir dir;
  const std::string name = dir.Path("slow.kqw");
  TKQBitmap target;
  std::atomic<int> reports{0}, finishes{0};
  // Last, so that it is freed (and its thread waited for) first.
  std::unique_ptr<TPictrelIO> io;
};

TEST_F(Async, SuspendParksTheWorkerUntilResumed) {
  SuspendedLoad load;
  load.Suspend();
  EXPECT_EQ(load.io->SuspendedThreadsCount(), 1);
  EXPECT_EQ(load.io->ThreadsCount(), 1);
  const int seen = load.reports.load();
  // Time enough for the rest of the rows, were the worker not parked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(load.reports.load(), seen);
  EXPECT_EQ(load.finishes.load(), 0);

  load.io->ResumeThreads();
  load.io->WaitThreads(false);
  EXPECT_EQ(load.finishes.load(), 1);
  EXPECT_GT(load.reports.load(), seen);
  EXPECT_EQ(load.io->SuspendedThreadsCount(), 0);
  EXPECT_FALSE(load.io->Aborting());
  EXPECT_EQ(load.target.Height(), 40);
}

// None of these may hang on the parked worker.
TEST_F(Async, EndingASuspendedComponentResumesItsThreads) {
  enum Ending { WaitOnly, WaitAborting, Free };
  for (Ending ending : {WaitOnly, WaitAborting, Free}) {
    SCOPED_TRACE(ending);
    SuspendedLoad load(2000);
    load.Suspend();
    ASSERT_EQ(load.io->SuspendedThreadsCount(), 1);
    if (ending == Free) {
      load.io.reset();
      EXPECT_EQ(load.finishes.load(), 1);
      EXPECT_EQ(load.target.Height(), 2000);
      continue;
    }
    load.io->WaitThreads(ending == WaitAborting);
    EXPECT_EQ(load.io->ThreadsCount(), 0);
    EXPECT_EQ(load.finishes.load(), 1);
    // Aborted, the reader stops at its next row.
    EXPECT_EQ(load.io->Aborting(), ending == WaitAborting);
  }
}

TEST_F(Async, SuspendAndResumeWithoutThreadsDoNothing) {
  TPictrelIO io(nullptr);
  io.SuspendThreads();
  EXPECT_EQ(io.SuspendedThreadsCount(), 0);
  io.ResumeThreads();
  EXPECT_EQ(io.ThreadsCount(), 0);
  // A synchronous load runs straight through: nothing is parked.
  TTempDir dir;
  const std::string name = dir.Path("a.kqt");
  WriteFileBytes(name, MakeTestImage(2, 2, 1));
  EXPECT_TRUE(io.LoadFromFile(name, -1));
  EXPECT_EQ(io.KQBitmap()->Width(), 2);
}

// The second load waits for the first to finish: it cannot reach a progress
// report while the first is parked, and SuspendThreads must not wait for it.
TEST_F(Async, SuspendDoesNotWaitForAnOperationWaitingItsTurn) {
  SuspendedLoad load;
  const std::string quick = load.dir.Path("quick.kqt");
  WriteFileBytes(quick, MakeTestImage(7, 2, 1));
  EXPECT_TRUE(load.io->LoadFromFile(quick, -1));
  load.Suspend();
  EXPECT_EQ(load.io->ThreadsCount(), 2);
  EXPECT_EQ(load.finishes.load(), 0);
  load.io->ResumeThreads();
  load.io->WaitThreads(false);
  EXPECT_EQ(load.finishes.load(), 2);
  EXPECT_EQ(load.target.Width(), 7);
}

// Called from a handler on the worker, it must not wait for the caller's own thread.
TEST_F(Async, SuspendFromTheWorkerItselfReturns) {
  TTempDir dir;
  const std::string name = dir.Path("a.kqt");
  WriteFileBytes(name, MakeTestImage(3, 5, 1));
  TKQBitmap target;
  auto io = TPictrelIO::CreateFromBitmap(&target);
  TPictrelIO* raw = io.get();
  io->SetAsyncMode(true);
  std::atomic<int> calls{0};
  io->OnProgress = [&](TObject*, int) {
    raw->SuspendThreads();
    ++calls;
  };
  EXPECT_TRUE(io->LoadFromFile(name, -1));
  io->WaitThreads(false);
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(target.Height(), 5);
}

}  // namespace
