#include "core/thread_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "platform/system.h"
#include "support/hook_scope.h"

namespace {

// Restores the settings the pool reads and the core-count hook.
class ThreadPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    const TKQPictrelGlobalSettings& s = GlobalSettings();
    cores_ = s.DefaultCoresCount();
    most_ = s.ImageProcMaxThreads();
    minSize_ = s.ImageProcThreadsMinSize();
  }
  void TearDown() override {
    TKQPictrelGlobalSettings& s = GlobalSettings();
    s.SetDefaultCoresCount(cores_);
    s.SetImageProcMaxThreads(most_);
    s.SetImageProcThreadsMinSize(minSize_);
  }

 private:
  int32_t cores_ = -1, most_ = 4;
  int64_t minSize_ = 65536;
};

TEST_F(ThreadPoolTest, BandsForImageFollowSizeSettingsAndCores) {
  struct Case {
    int32_t w, h, cores, most, bands;
  } cases[] = {
      {200, 300, 8, 4, 1},      // 60,000 pixels: below the threshold
      {300, 300, 8, 4, 4},      // the settings' limit
      {300, 300, 8, 16, 8},     // the cores' limit
      {300, 300, 1, 4, 1},      // one core: never a thread
      {256, 256, 3, 4, 3},      // exactly the threshold counts
      {70000, 70000, 8, 4, 4},  // a product beyond 32 bits still splits
  };
  for (const Case& c : cases) {
    GlobalSettings().SetDefaultCoresCount(c.cores);
    GlobalSettings().SetImageProcMaxThreads(c.most);
    EXPECT_EQ(KQThreadsForImage(c.w, c.h), c.bands) << c.w << "x" << c.h << " cores " << c.cores;
  }
}

int SixCores() {
  return 6;
}
int ThreeCores() {
  return 3;
}
int NoCores() {
  return 0;
}

TEST_F(ThreadPoolTest, CoreCountIsTakenOnceFromTheSystemOrTheHook) {
  GlobalSettings().SetDefaultCoresCount(-1);
  kqtest::THookScope cores(KQSetProcessorCoreCountHook, SixCores);
  EXPECT_EQ(KQProcessorCoreCount(), 6);
  kqtest::THookScope three(KQSetProcessorCoreCountHook, ThreeCores);
  EXPECT_EQ(KQProcessorCoreCount(), 6);  // cached for the process
  GlobalSettings().SetDefaultCoresCount(-1);
  kqtest::THookScope none(KQSetProcessorCoreCountHook, NoCores);
  EXPECT_EQ(KQProcessorCoreCount(), 1);  // never below one

  cores.Restore();
  const int n = KQSystemProcessorCoreCount();
  EXPECT_GE(n, 1);
  if (std::thread::hardware_concurrency() > 0) {
    EXPECT_LE(n, static_cast<int>(std::thread::hardware_concurrency()));
  }
}

// A fake /sys/devices/system/cpu tree.
class FakeCpuTree {
 public:
  FakeCpuTree() {
    char tmpl[] = "/tmp/kqcpu-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~FakeCpuTree() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  void Online(const std::string& text) { std::ofstream(dir_ + "/online") << text; }
  void Cpu(int cpu, int package, int core) {
    const std::string d = dir_ + "/cpu" + std::to_string(cpu);
    mkdir(d.c_str(), 0755);
    mkdir((d + "/topology").c_str(), 0755);
    std::ofstream(d + "/topology/core_id") << core << "\n";
    std::ofstream(d + "/topology/physical_package_id") << package << "\n";
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

TEST(ProcessorCoresTest, PhysicalCoresFromTopology) {
  {  // two cores with two hardware threads each
    FakeCpuTree t;
    t.Online("0-3\n");
    t.Cpu(0, 0, 0), t.Cpu(1, 0, 1), t.Cpu(2, 0, 0), t.Cpu(3, 0, 1);
    EXPECT_EQ(KQCountPhysicalCores(t.Dir(), {}), 2);
    // Only the CPUs the process may use count.
    EXPECT_EQ(KQCountPhysicalCores(t.Dir(), [](int cpu) { return cpu == 0 || cpu == 2; }), 1);
  }
  {  // two packages reuse core numbers
    FakeCpuTree t;
    t.Online("0,1,4-5");
    t.Cpu(0, 0, 0), t.Cpu(1, 0, 1), t.Cpu(4, 1, 0), t.Cpu(5, 1, 1);
    EXPECT_EQ(KQCountPhysicalCores(t.Dir(), {}), 4);
  }
  {  // a CPU without topology: the tree does not tell
    FakeCpuTree t;
    t.Online("0-1");
    t.Cpu(0, 0, 0);
    EXPECT_EQ(KQCountPhysicalCores(t.Dir(), {}), 0);
  }
  for (const char* bad : {"", "x", "3-1", "0-99999999", "1-"}) {
    FakeCpuTree t;
    t.Online(bad);
    t.Cpu(0, 0, 0);
    EXPECT_EQ(KQCountPhysicalCores(t.Dir(), {}), 0) << '"' << bad << '"';
  }
  EXPECT_EQ(KQCountPhysicalCores("/nonexistent/kq", {}), 0);
}

// Threads of a job that start on a processor the job already runs on (as a
// scheduler that packs them beside their creator starts them) move to one it
// does not, while the process may run on one, and keep every processor they
// were allowed. The creator itself (running the work of a thread that could
// not be made) stays as it is.
TEST(ProcessorCoresTest, SpreadMovesThreadsOffTheProcessorsTaken) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int count = CPU_COUNT(&allowed);
  // Held where it is, so that the processor the spread takes first is known.
  const int creator = sched_getcpu();
  ASSERT_GE(creator, 0);
  cpu_set_t here;
  CPU_ZERO(&here);
  CPU_SET(creator, &here);
  ASSERT_EQ(sched_setaffinity(0, sizeof here, &here), 0);
  TKQProcessorSpread spread;
  EXPECT_EQ(spread.Join(), creator);
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&after, &here));
  struct TJoined {
    int cpu = -2;
    bool keepsItsProcessors = false;
  };
  auto joinFromCreatorsProcessor = [&] {
    TJoined j;
    std::thread t([&] {
      sched_setaffinity(0, sizeof here, &here);
      sched_setaffinity(0, sizeof allowed, &allowed);
      j.cpu = spread.Join();
      cpu_set_t mine;
      j.keepsItsProcessors =
          sched_getaffinity(0, sizeof mine, &mine) == 0 && CPU_EQUAL(&mine, &allowed);
    });
    t.join();
    return j;
  };
  const TJoined first = joinFromCreatorsProcessor();
  const TJoined second = joinFromCreatorsProcessor();
  sched_setaffinity(0, sizeof allowed, &allowed);
  EXPECT_TRUE(first.keepsItsProcessors);
  EXPECT_TRUE(second.keepsItsProcessors);
  if (count == 1) {
    EXPECT_EQ(first.cpu, creator);
  } else {
    EXPECT_NE(first.cpu, creator);
    EXPECT_TRUE(CPU_ISSET(first.cpu, &allowed));
  }
  if (count >= 3) {
    EXPECT_NE(second.cpu, creator);
    EXPECT_NE(second.cpu, first.cpu);
  }
}

// Counts its runs and the thread it ran on.
class CountingExecutor : public TKQExecutor {
 public:
  CountingExecutor(bool inThread, std::atomic<int>& runs, std::thread::id& ranOn)
      : TKQExecutor(inThread), runs_(runs), ranOn_(ranOn) {}
  void Execute() override {
    ranOn_ = std::this_thread::get_id();
    ++runs_;
  }

 private:
  std::atomic<int>& runs_;
  std::thread::id& ranOn_;
};

TEST_F(ThreadPoolTest, InlineExecutorRunsInAddAndThreadedOnesByJoin) {
  std::atomic<int> runs{0};
  std::thread::id inlineOn, threadOn[3];
  TKQThreadPool pool;
  auto* single = new CountingExecutor(false, runs, inlineOn);
  EXPECT_EQ(single->GetThread(), nullptr);
  pool.Add(single);
  EXPECT_EQ(runs.load(), 1);  // done before Add returned
  EXPECT_EQ(inlineOn, std::this_thread::get_id());
  for (auto& id : threadOn) pool.Add(new CountingExecutor(true, runs, id));
  pool.Join();
  EXPECT_EQ(runs.load(), 4);
  for (auto& id : threadOn) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(pool.Count(), 0);
  pool.Join();  // empty: nothing to wait for or free twice
}

TEST_F(ThreadPoolTest, WorkerExceptionIsRaisedAfterEveryBandEnded) {
  std::atomic<int> finished{0};
  TKQThreadPool pool;
  pool.Add(new TKQFunctionExecutor(true, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++finished;
  }));
  pool.Add(new TKQFunctionExecutor(true, [] { throw std::runtime_error("band 1 failed"); }));
  pool.Add(new TKQFunctionExecutor(true, [] { throw std::logic_error("band 2 failed"); }));
  pool.Add(new TKQFunctionExecutor(true, [&] { ++finished; }));
  try {
    pool.Join();
    FAIL() << "the worker's exception was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "band 1 failed");  // the first in list order
  }
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(pool.Count(), 0);
}

TEST_F(ThreadPoolTest, InlineExceptionLeavesAddAndThePoolStillJoins) {
  std::atomic<int> finished{0};
  {
    TKQThreadPool pool;
    pool.Add(new TKQFunctionExecutor(true, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++finished;
    }));
    EXPECT_THROW(pool.Add(new TKQFunctionExecutor(false, [] { throw std::runtime_error("x"); })),
                 std::runtime_error);
    EXPECT_EQ(pool.Count(), 2);
  }  // destruction waits for the running band
  EXPECT_EQ(finished.load(), 1);
}

TEST_F(ThreadPoolTest, RowBandsCoverEveryRowOnceWithBandZeroOnTheCaller) {
  struct Case {
    int32_t rows, bands, threads;
    int32_t wantBands, wantLast;  // band count used and rows of the last band
  } cases[] = {
      {10, 1, 1, 1, 10}, {10, 4, 4, 4, 4}, {10, 4, 2, 4, 4},  {7, 20, 3, 7, 1},
      {1, 8, 8, 1, 1},   {9, 3, 9, 3, 3},  {100, 0, -2, 1, 100}, {101, 16, 8, 16, 11},
  };
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> hits(static_cast<size_t>(c.rows));
    std::vector<int32_t> size(static_cast<size_t>(c.wantBands), -1);
    std::atomic<int32_t> bandsSeen{0};
    std::atomic<bool> zeroOnCaller{false}, workerOutOfRange{false};
    KQRunRowBands(c.rows, c.bands, c.threads, [&](const TKQRowBand& b) {
      for (int32_t y = b.First; y < b.End; ++y) ++hits[static_cast<size_t>(y)];
      size[static_cast<size_t>(b.Index)] = b.End - b.First;
      ++bandsSeen;
      if (b.Index == 0 && b.Worker == 0 && std::this_thread::get_id() == caller) zeroOnCaller = true;
      if (b.Worker < 0 || b.Worker >= std::max(1, std::min(c.threads, c.wantBands)))
        workerOutOfRange = true;
    });
    const std::string what = std::to_string(c.rows) + " rows, " + std::to_string(c.bands) +
                             " bands, " + std::to_string(c.threads) + " threads";
    for (auto& h : hits) EXPECT_EQ(h.load(), 1) << what;
    EXPECT_EQ(bandsSeen.load(), c.wantBands) << what;
    EXPECT_EQ(size.back(), c.wantLast) << what;
    EXPECT_TRUE(zeroOnCaller) << what;
    EXPECT_FALSE(workerOutOfRange) << what;
  }
  KQRunRowBands(0, 4, [](const TKQRowBand&) { ADD_FAILURE() << "no rows, no band"; });
}

TEST_F(ThreadPoolTest, RowBandsRaiseTheLowestFailedBandAfterAllHaveEnded) {
  struct Case {
    int32_t bands, threads;
    std::vector<int32_t> failing;
    const char* want;
  } cases[] = {
      {1, 1, {0}, "band 0"},
      {3, 3, {2}, "band 2"},
      {4, 4, {0, 3}, "band 0"},
      {6, 2, {1}, "band 1"},
  };
  for (const Case& c : cases) {
    std::atomic<int> running{0}, ended{0};
    try {
      KQRunRowBands(60, c.bands, c.threads, [&](const TKQRowBand& b) {
        ++running;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++ended;
        for (int32_t f : c.failing)
          if (f == b.Index) throw std::runtime_error("band " + std::to_string(b.Index));
      });
      ADD_FAILURE() << c.want << ": nothing raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
    EXPECT_EQ(running.load(), ended.load()) << c.want;  // nothing still running
  }
}

TEST_F(ThreadPoolTest, RowBandsInOrderReportEveryRowOnceInOrderOnTheCaller) {
  struct Case {
    int32_t rows, bands, threads;
  } cases[] = {{10, 1, 1}, {37, 12, 4}, {5, 8, 3}, {64, 4, 4}};
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.rows) + " rows, " + std::to_string(c.bands) +
                             " bands, " + std::to_string(c.threads) + " threads";
    std::vector<std::atomic<int>> done(static_cast<size_t>(c.rows));
    std::atomic<int32_t> finished{0};
    std::vector<int32_t> reported;
    bool elsewhere = false, early = false;
    KQRunRowBandsInOrder(
        c.rows, c.bands, c.threads,
        [&](const TKQRowBand& b, const TKQRowFinished& rowFinished) {
          for (int32_t y = b.First; y < b.End; ++y) {
            ++done[static_cast<size_t>(y)];
            ++finished;
            rowFinished();
          }
        },
        [&](int32_t row) {
          elsewhere |= std::this_thread::get_id() != caller;
          // Row i is reported once i + 1 rows are finished.
          early |= finished.load() < row + 1;
          reported.push_back(row);
        });
    std::vector<int32_t> all(static_cast<size_t>(c.rows));
    for (int32_t i = 0; i < c.rows; ++i) all[static_cast<size_t>(i)] = i;
    EXPECT_EQ(reported, all) << what;
    for (auto& d : done) EXPECT_EQ(d.load(), 1) << what;
    EXPECT_FALSE(elsewhere) << what;
    EXPECT_FALSE(early) << what;
  }
  // A failed band ends the reports; its exception reaches the caller.
  std::vector<int32_t> reported;
  EXPECT_THROW(KQRunRowBandsInOrder(
                   20, 4, 2,
                   [](const TKQRowBand& b, const TKQRowFinished& rowFinished) {
                     if (b.Index == 2) throw std::runtime_error("band 2");
                     for (int32_t y = b.First; y < b.End; ++y) rowFinished();
                   },
                   [&](int32_t row) { reported.push_back(row); }),
               std::runtime_error);
  EXPECT_LT(reported.size(), 20u);
}

}  // namespace
