// Operations that transform through the FFT library, and operations that
// convert the picture before their work, run under a real address-space
// limit (RLIMIT_AS) at several margins above what the process has mapped:
// every allocation past it fails, the FFT library's own and its loading
// included. Each either gives what it gives without the limit or raises the
// out-of-memory error (or the refusal for want of memory) with the picture's
// bytes and format and the undo and redo lists as they were; none ends the
// process. Each operation runs in a child of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/graphics.h"
#include "platform/system.h"
#include "proc/ft_image.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_analysis_types.h"
#include "proc/proc_dialog_params.h"
#include "support/bounded_child.h"

#if defined(__SANITIZE_THREAD__)
#define KQ_LIMIT_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KQ_LIMIT_TEST_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KQ_LIMIT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KQ_LIMIT_TEST_ASAN 1
#endif
#endif

#ifdef KQ_LIMIT_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

#include "proc/fourier.h"
#include "support/hook_scope.h"

// The address-limit table is left out of the thread checker's build: that
// checker maps records of its own at any lock and ends the process when a
// real limit refuses them, so the table cannot run there. The sanitizer and
// Release builds run it under the real limit.
#ifndef KQ_LIMIT_TEST_TSAN

namespace {

enum THolder { kOwn, kFileHeld, kFrameworkHeld };

// A picture of Format held as Holder, attached to a component with undo.
struct TSubject {
  TKQBitmap own;
  TBitmap framework;
  TPictrelProc proc{nullptr};

  TSubject(THolder Holder, TKQPixelFormat Format, int32_t Width, int32_t Height) {
    TKQBitmap page(Width, Height, kq24RGB);
    for (int32_t y = 0; y < Height; ++y) {
      auto* row = static_cast<TRGB*>(page.GetScanline(y));
      for (int32_t x = 0; x < Width; ++x)
        row[x] = TRGB{uint8_t((x * 7 + y * 3) % 251), uint8_t((x * x + y) % 241),
                      uint8_t((x + y * y) % 239)};
    }
    page.SetPixelFormat(Format);
    if (Holder == kFrameworkHeld) {
      page.CopyToTBitmap(&framework);
      proc.SetAttachedBitmap(&framework);
    } else {
      own.Assign(&page);
      if (Holder == kFileHeld) own.SetLocation(kqFile);
      proc.SetAttachedKQBitmap(&own);
    }
    proc.SetAutoUndo(true);
    proc.SetUndoLimit(4);
    proc.SetUndoLocation(kqMemory);
  }
  ~TSubject() { proc.SetAttachedKQBitmap(nullptr); }

  // Format, size and every row of the picture, then the undo and redo counts.
  std::vector<uint8_t> State() {
    TKQBitmap view;
    TKQBitmap* b = &own;
    if (proc.AttachedBitmap() == &framework) {
      view.EncapsulateTBitmap(&framework, false);
      b = &view;
    }
    std::vector<uint8_t> v{static_cast<uint8_t>(b->PixelFormat()),
                           static_cast<uint8_t>(proc.UndoCount()),
                           static_cast<uint8_t>(proc.RedoCount())};
    for (const int32_t side : {b->Width(), b->Height()})
      for (int shift = 0; shift < 32; shift += 8) v.push_back(static_cast<uint8_t>(side >> shift));
    const size_t n = static_cast<size_t>((int64_t{b->Width()} * b->BitCount() + 7) / 8);
    for (int32_t y = 0; y < b->Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b->GetRow(y));
      v.insert(v.end(), row, row + n);
      b->FreeRow(y);
    }
    return v;
  }
};

struct TOp {
  const char* name;
  std::function<void(TPictrelProc&)> run;
  int32_t width = 300, height = 200;
};

const char* HolderName(THolder h) {
  return h == kOwn ? "own" : h == kFileHeld ? "file-held" : "framework-held";
}

// The rows of one operation, run in the child; what failed goes to the
// standard error (the child's report is not shown) and the result.
int RunRows(const TOp& Op) {
  // The library weighs against what the limit leaves, not against a hook.
  kqtest::THookScope noHook(KQSetAvailableMemoryHook, nullptr);
#ifdef KQ_LIMIT_TEST_ASAN
  // The sanitizer ends the process where a thread's own records cannot be
  // mapped: the work stays on this thread.
  GlobalSettings().SetImageProcMaxThreads(1);
#endif
  const int32_t width = Op.width, height = Op.height;
  int failures = 0, done = 0, raised = 0;
  const auto fail = [&](const std::string& What) {
    ++failures;
    std::fprintf(stderr, "%s\n", What.c_str());
  };
  for (const THolder holder : {kOwn, kFileHeld, kFrameworkHeld})
    for (const TKQPixelFormat format : {kq1g, kq8g, kq24RGB}) {
      const std::string row = std::string(Op.name) + ", " + std::to_string(width) + " x " +
                              std::to_string(height) + ", " + HolderName(holder) + ", " +
                              (format == kq1g   ? "kq1g"
                               : format == kq8g ? "kq8g"
                                                : "kq24RGB");
      // The limited runs come first: in the first row the FFT library is
      // still to be loaded and its plans to be made, under the limit.
      struct TRun {
        std::string at;
        bool done;
      };
      std::vector<TRun> runs;
      std::vector<std::vector<uint8_t>> results;
      for (const int64_t kib : {64, 256, 1024, 4096, 10240, 20480, 40960, 81920, 204800}) {
        const std::string at = row + ", " + std::to_string(kib) + " KiB";
        TSubject s(holder, format, width, height);
        const std::vector<uint8_t> before = s.State();
        std::string outcome;
        kqtest::LimitAddressSpace(kib << 10);
        try {
          Op.run(s.proc);
        } catch (const EKQException& e) {
          outcome = e.what();
        } catch (const std::exception& e) {
          outcome = std::string("other exception: ") + e.what();
        }
        kqtest::LiftAddressLimit();
        runs.push_back({at, outcome.empty()});
        ++(outcome.empty() ? done : raised);
        results.push_back(s.State());
        if (outcome.empty()) continue;
        const bool memory = outcome == kKQOutOfMemoryText ||
                            outcome.find("would exceed the memory available") != std::string::npos;
        if (!memory) fail(at + ": raised " + outcome);
        if (results.back() != before) fail(at + ": raised, and the picture or its undo changed");
      }
      TSubject s(holder, format, width, height);
      try {
        Op.run(s.proc);
      } catch (const std::exception& e) {
        fail(row + ": without a limit raised " + e.what());
        continue;
      }
      const std::vector<uint8_t> unlimited = s.State();
      for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i].done && results[i] != unlimited)
          fail(runs[i].at + ": done, but not as without the limit");
    }
  // The margins reach from too little for anything to enough for all.
  if (raised == 0 || done == 0)
    fail(std::string(Op.name) + ": " + std::to_string(raised) + " runs raised, " +
         std::to_string(done) + " were done");
  if (std::getenv("KQ_LIMIT_TEST_COUNTS"))
    std::fprintf(stderr, "%s: %d raised, %d done\n", Op.name, raised, done);
  return failures == 0 ? 0 : 1;
}

}  // namespace

#endif  // !KQ_LIMIT_TEST_TSAN

namespace {

// Children made from this test inherit the sanitizer's option that turns a
// refused allocation into a null answer, as the C library gives, instead of
// a report that ends the process.
class TAllocatorMayFail {
 public:
  TAllocatorMayFail() {
    const char* old = std::getenv("ASAN_OPTIONS");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("ASAN_OPTIONS",
           (old_ + (old_.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
  }
  ~TAllocatorMayFail() {
    if (had_)
      setenv("ASAN_OPTIONS", old_.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }

 private:
  bool had_ = false;
  std::string old_;
};

#ifndef KQ_LIMIT_TEST_TSAN

TEST(AddressLimit, TransformsAndConversionsFailWholeOrGiveTheUnlimitedResult) {
  std::vector<double> kernel(41 * 41);
  double sum = 0;
  for (size_t k = 0; k < kernel.size(); ++k) sum += kernel[k] = double((k * 37) % 11 + 1);
  // A wide, short kernel: its blocks are wider than 4096 columns and a few rows high.
  std::vector<double> wide(4001 * 3);
  double wideSum = 0;
  for (size_t k = 0; k < wide.size(); ++k) wideSum += wide[k] = double((k * 13) % 7 + 1);
  TGraphFilter sharpen{{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1};
  const auto convolve = [&](TPictrelProc& p) { p.Convolve(kernel, 41, 41, 1.0 / sum); };
  const auto convolveWide = [&](TPictrelProc& p) { p.Convolve(wide, 4001, 3, 1.0 / wideSum); };
  const TOp ops[] = {
      {"convolution with a long kernel", convolve},
      // Pictures wider than 4096 columns, transformed in blocks of several rows: a strip of
      // three rows and one of forty, and blocks themselves wider than 4096 columns.
      {"convolution with a long kernel", convolve, 4100, 3},
      {"convolution with a long kernel", convolve, 4100, 40},
      {"convolution with a wide kernel", convolveWide, 4100, 3},
      {"convolution with a wide kernel", convolveWide, 4100, 40},
      {"motion blur along the rows", [](TPictrelProc& p) { p.MotionBlur(0, 300, 100); }, 4100, 8},
      {"colour zone cleared", [](TPictrelProc& p) { p.FTClearZone(2, 2, 8, 8, false); }},
      {"grey zone cleared", [](TPictrelProc& p) { p.FTClearZone(2, 2, 8, 8, true); }},
      {"high pass through the spectrum",
       [](TPictrelProc& p) {
         std::unique_ptr<TKQFtImage> ft = p.FTCreateImage(kqitRGB, -1, -1);
         if (!ft) throw EKQException("no transform");
         ft->HiPass(3);
         p.FTConvertFrom(ft.get());
       }},
      {"3 x 3 filter after a conversion", [&](TPictrelProc& p) { p.ApplyFilter(sharpen); }},
      // Every family of operation that converts the picture to the format it works in first.
      {"intensity", [](TPictrelProc& p) { p.Intensity(10, 240, 20, false, true, true, true); }},
      {"threshold",
       [](TPictrelProc& p) {
         p.Threshold(TRGB{60, 60, 60}, TRGB{200, 200, 200}, TRGB{0, 0, 0}, TRGB{255, 255, 255});
       }},
      {"gamma", [](TPictrelProc& p) { p.GammaCorrect(1.7, {kqcRed, kqcGreen, kqcBlue}); }},
      {"sepia", [](TPictrelProc& p) { p.ConvertToSepia(20); }},
      {"histogram equalised", [](TPictrelProc& p) { p.HistAutoEqualize(); }},
      {"temperature", [](TPictrelProc& p) { p.AdjustTemperature(20); }},
      {"grey-world white balance", [](TPictrelProc& p) { p.WhiteBalance_GrayWorld(); }},
      {"gain and offset", [](TPictrelProc& p) { p.AdjustGainOffset(); }},
      {"lens", [](TPictrelProc& p) { p.Lens(150, 100, 120, 80, 1.5); }},
      {"wave", [](TPictrelProc& p) { p.Wave(5, 20, 0, true); }},
      {"bump mapping",
       [](TPictrelProc& p) { p.BumpMapping(100, 80, 150, 100, 50, TRGB{255, 255, 255}); }},
      {"red eyes", [](TPictrelProc& p) { p.RemoveRedEyes(); }},
      {"chroma key", [](TPictrelProc& p) { p.RemoveChromaKey(TRGB{0, 255, 0}, 0.3, 0, 0, 0, false); }},
      {"pen marker", [](TPictrelProc& p) { p.PaintPenMarker(150, 100, 20, clRed, clWhite, 10); }},
      {"colour channels taken",
       [](TPictrelProc& p) {
         TKQBitmap r, g, b;
         p.GetRGBChannelAll(&r, &g, &b);
       }},
  };
  const TAllocatorMayFail mayFail;
  for (const TOp& op : ops) {
    SCOPED_TRACE(std::string(op.name) + ", " + std::to_string(op.width) + " x " +
                 std::to_string(op.height));
    const kqtest::TChildOutcome o = kqtest::RunBoundedChild([&] { return RunRows(op); }, 600);
    EXPECT_TRUE(o.Finished) << o.Describe();
    EXPECT_EQ(o.Code, 0) << o.Describe() << " (the rows that failed are on the standard error)";
  }
}

#endif  // !KQ_LIMIT_TEST_TSAN

}  // namespace

namespace {

#ifdef KQ_LIMIT_TEST_ASAN
thread_local bool tCounting = false;
thread_local int64_t tAllocations = 0;
#endif

// Every shape of block the filters use (up to the widest they plan, of a
// single row or several), forward and back, in place and out of place, each
// run with almost no address space left: a transform that asked for memory
// would end the process in the FFT library's assertion (and under the
// sanitizer, whose heap hooks see every allocation, any allocation is
// counted). Each gives back its input (unscaled: times the
// points). Runs in the child; what failed goes to the standard error.
int RunEveryShape() {
  int failures = 0;
  for (int32_t rows = 1; rows <= 4096; rows *= 2)
    // Blocks may be as wide as 2^18 points, of one row or several (wide pictures and kernels).
    for (int32_t cols = 1; cols <= (1 << 18) && int64_t{rows} * cols <= (int64_t(1) << 20);
         cols *= 2)
      for (const bool outOfPlace : {false, true}) {
        const std::string at = std::to_string(rows) + " x " + std::to_string(cols) +
                               (outOfPlace ? ", out of place" : "");
        TKQFft2D fft(rows, cols, outOfPlace);
        if (!fft.Valid()) {
          std::fprintf(stderr, "%s: no transform\n", at.c_str());
          ++failures;
          continue;
        }
        const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
        for (size_t k = 0; k < n; ++k) {
          fft.Re()[k] = double(k % 13);
          fft.Im()[k] = double(k % 7) - 3;
        }
        kqtest::LimitAddressSpace(64 << 10);
#ifdef KQ_LIMIT_TEST_ASAN
        tAllocations = 0;
        tCounting = true;
#endif
        fft.Forward();
        fft.Backward();
#ifdef KQ_LIMIT_TEST_ASAN
        tCounting = false;
#endif
        kqtest::LiftAddressLimit();
#ifdef KQ_LIMIT_TEST_ASAN
        if (tAllocations != 0) {
          std::fprintf(stderr, "%s: %lld allocations\n", at.c_str(),
                       static_cast<long long>(tAllocations));
          ++failures;
        }
#endif
        double worst = 0;
        for (size_t k = 0; k < n; ++k)
          worst = std::max({worst, std::fabs(fft.Re()[k] / double(n) - double(k % 13)),
                            std::fabs(fft.Im()[k] / double(n) - (double(k % 7) - 3))});
        if (!(worst < 1e-9)) {
          std::fprintf(stderr, "%s: off by %g\n", at.c_str(), worst);
          ++failures;
        }
      }
  return failures == 0 ? 0 : 1;
}

// A transform under way never asks for memory: the FFT library ends the
// process when its own allocation fails, so its plans must run without one.
TEST(AddressLimit, DoublePrecisionTransformsAllocateNothing) {
#ifdef KQ_LIMIT_TEST_ASAN
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, size_t) {
          if (tCounting) ++tAllocations;
        },
        [](const volatile void*) {});
    return true;
  }();
  ASSERT_TRUE(installed);
#endif
  const TAllocatorMayFail mayFail;
  const kqtest::TChildOutcome o = kqtest::RunBoundedChild([] { return RunEveryShape(); }, 600);
  EXPECT_TRUE(o.Finished) << o.Describe();
  EXPECT_EQ(o.Code, 0) << o.Describe() << " (the shapes that failed are on the standard error)";
}

}  // namespace
