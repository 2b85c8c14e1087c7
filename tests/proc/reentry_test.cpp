// A progress handler runs in the middle of an operation, while its worker
// holds the picture's rows: an operation or an undo started from it is
// refused with the busy text, and the running operation ends with the bytes
// it gives alone. Operations run one after another from the finish
// notification as before.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "core/defs.h"
#include "proc/median_filter.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"

namespace {

// 40 x 30 with something in every byte; held in a temporary file when asked.
void Page(TKQBitmap& b, TKQPixelFormat Format, bool InFile) {
  if (InFile) b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(40, 30, kq24RGB));
  for (int32_t y = 0; y < 30; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < 40; ++x) {
      const bool ink = y % 6 == 2 && x > 3 && x < 36;
      row[3 * x] = uint8_t(ink ? 20 + x : 200 + (x * 3 + y) % 50);
      row[3 * x + 1] = uint8_t((x * 37 + y * 11) & 0xFF);
      row[3 * x + 2] = uint8_t(255 - y * 5);
    }
  }
  if (Format != kq24RGB) b.SetPixelFormat(Format);
  ASSERT_EQ(b.PixelFormat(), Format);
  ASSERT_EQ(b.Location(), InFile ? kqFile : kqMemory);
}

std::vector<uint8_t> Bytes(TKQBitmap& b) {
  return proctest::PictureBytes(b);
}

struct TOuter {
  const char* name;
  std::function<void(TPictrelProc&)> run;
};

const std::vector<TOuter>& Outers() {
  static const std::vector<TOuter> all = {
      {"Blur", [](TPictrelProc& p) { p.Blur(2); }},
      {"Convolve",
       [](TPictrelProc& p) {
         const std::vector<double> k(25, 1.0);
         p.Convolve(k, 5, 5, 1.0 / 25);
       }},
      {"Median", [](TPictrelProc& p) { p.MedianFilter(3, 3, 0, 0, 1, 0, mfMedianFilter); }},
      {"Maximum", [](TPictrelProc& p) { p.Maximum(17); }},
      {"Resample", [](TPictrelProc& p) { p.Resample(57, 41, rfTriangle, false); }},
      {"Rotate", [](TPictrelProc& p) { p.Rotate(30, kqrBilinear); }},
      {"Wave", [](TPictrelProc& p) { p.Wave(3, 9, 0, false); }},
      {"UnsharpMask", [](TPictrelProc& p) { p.UnsharpMask(2, 80, 2); }},
      {"Contrast", [](TPictrelProc& p) { p.Contrast(30); }},
      {"HistAutoEqualize", [](TPictrelProc& p) { p.HistAutoEqualize(); }},
  };
  return all;
}

struct TNested {
  const char* name;
  std::function<void(TPictrelProc&)> run;
};

const std::vector<TNested>& Nesteds() {
  static const std::vector<TNested> all = {
      {"Rotate", [](TPictrelProc& p) { p.Rotate(90, kqrBilinear); }},
      {"Negative", [](TPictrelProc& p) { p.Negative(); }},
      {"Undo", [](TPictrelProc& p) { p.Undo(); }},
      {"Redo", [](TPictrelProc& p) { p.Redo(); }},
  };
  return all;
}

// The outer operation on a fresh picture, with an undo and a redo entry to
// reach; Nested (when given) is tried once from its first progress report.
struct TRun {
  std::vector<uint8_t> bytes;
  int32_t undo = 0, redo = 0, finishes = 0;
  std::vector<std::string> refusals;
  bool nestedReturned = false;
};

TRun RunOuter(const TOuter& Outer, const TNested* Nested, bool InFile) {
  TRun r;
  TKQBitmap b;
  Page(b, kq24RGB, InFile);
  TPictrelProc p(nullptr);
  p.SetAttachedKQBitmap(&b);
  p.SetAutoUndo(true);
  p.Negative();
  p.Undo(true);
  p.Negative();
  bool tried = false;
  p.OnProgress = [&](TObject*, int per) {
    if (!Nested || tried || per <= 0 || per >= 100) return;
    tried = true;
    try {
      Nested->run(p);
      r.nestedReturned = true;
    } catch (const EKQException& e) {
      r.refusals.push_back(e.what());
    }
  };
  p.OnFinishWork = [&](TObject*) { ++r.finishes; };
  Outer.run(p);
  r.bytes = Bytes(b);
  r.undo = p.UndoCount();
  r.redo = p.RedoCount();
  p.SetAttachedKQBitmap(nullptr);
  return r;
}

TEST(Reentry, OperationOrUndoFromProgressIsRefusedAndTheRunningOneCompletes) {
  for (bool inFile : {false, true})
    for (const TOuter& outer : Outers()) {
      const TRun alone = RunOuter(outer, nullptr, inFile);
      for (const TNested& nested : Nesteds()) {
        SCOPED_TRACE(std::string(outer.name) + " <- " + nested.name +
                     (inFile ? " (file)" : " (memory)"));
        const TRun r = RunOuter(outer, &nested, inFile);
        EXPECT_FALSE(r.nestedReturned);
        ASSERT_EQ(r.refusals.size(), 1u);
        EXPECT_EQ(r.refusals[0], kKQProcessingBusyText);
        EXPECT_EQ(r.bytes, alone.bytes);
        EXPECT_EQ(r.undo, alone.undo);
        EXPECT_EQ(r.redo, alone.redo);
        EXPECT_EQ(r.finishes, alone.finishes);
      }
    }
}

// Workers on several threads report progress through the event at once:
// the processor is busy while any report runs and idle once all are done,
// however their marks interleave.
TEST(Reentry, ReportsFromManyThreadsLeaveTheProcessorIdle) {
  TPictrelProc p(nullptr);
  std::atomic<int> idleInside{0};
  p.OnProgress = [&](TObject*, int) {
    if (!p.OnProgress.Dispatching()) ++idleInside;
  };
  const TKQProgressEvent& dispatch = p.OnProgress;  // what workers are given
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) dispatch(&p, i % 100);
    });
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(idleInside.load(), 0);
  EXPECT_FALSE(p.OnProgress.Dispatching());
}

// Once the operation is over its finish notification may start the next,
// and the final report is free to as well.
TEST(Reentry, OperationsFollowFromTheFinishNotification) {
  for (bool fromProgress : {false, true}) {
    SCOPED_TRACE(fromProgress ? "final progress report" : "finish notification");
    TKQBitmap b, expected;
    Page(b, kq8g, true);
    Page(expected, kq8g, false);
    TPictrelProc p(nullptr), q(nullptr);
    p.SetAttachedKQBitmap(&b);
    q.SetAttachedKQBitmap(&expected);
    p.SetAutoUndo(true);
    q.Blur(2);
    q.Negative();
    bool chained = false, chaining = false;
    auto chain = [&] {
      if (chained || chaining) return;
      chaining = true;
      try {
        p.Negative();
        chained = true;
      } catch (const EKQException&) {
        // A report of 100 from inside the worker: still running.
      }
      chaining = false;
    };
    if (fromProgress)
      p.OnProgress = [&](TObject*, int per) {
        if (per == 100) chain();
      };
    else
      p.OnFinishWork = [&](TObject*) { chain(); };
    p.Blur(2);
    EXPECT_TRUE(chained);
    EXPECT_EQ(Bytes(b), Bytes(expected));
    p.SetAttachedKQBitmap(nullptr);
    q.SetAttachedKQBitmap(nullptr);
  }
}

}  // namespace
