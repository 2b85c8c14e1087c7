// Out of memory anywhere in a processing operation, the making of its undo
// caption and the choice of its format included, raises the one exception
// with the out-of-memory text, never a raw std::bad_alloc, and without the
// finish notification. This program replaces the allocation functions so
// that the n-th allocation of a test fails.

#include <gtest/gtest.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KQ_TEST_HEAP_HOOKS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KQ_TEST_HEAP_HOOKS 1
#endif
#ifdef KQ_TEST_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/snn_filter.h"
#include "convert/bilevel.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/file_buffer.h"
#include "core/geometry.h"
#include "core/icc_profile.h"
#include "core/kq_canvas.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "platform/bitmap.h"
#include "proc/graph_filter.h"
#include "proc/median_filter.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_caption.h"
#include "proc/proc_test_support.h"
#include "proc/sobel_motion.h"
#include "support/files.h"
#include "support/settings.h"
#include "vector/pictrel_vect.h"
#include "view/pictrel_view.h"

namespace {

// > 0: the allocation that many asks from now on fails (this thread only).
thread_local int64_t tFailIn = 0;

bool FailNow() { return tFailIn > 0 && --tFailIn == 0; }

void* Allocate(std::size_t n) {
  if (FailNow()) return nullptr;
  return std::malloc(n ? n : 1);
}

void* AllocateAligned(std::size_t n, std::align_val_t a) {
  if (FailNow()) return nullptr;
  const std::size_t al = static_cast<std::size_t>(a);
  return std::aligned_alloc(al, (n + al - 1) / al * al);
}

// Runs Op with the FailAt-th allocation from now failing (none for 0) and
// answers the asks left when it ended (above 0: the failure never came).
// Outcome gets what it raised: its text, "raw std::bad_alloc", or nothing.
template <class TOp>
int64_t RunFailingAt(int64_t FailAt, std::string& Outcome, TOp&& Op) {
  tFailIn = FailAt;
  try {
    Op();
  } catch (const EKQException& e) {
    const int64_t left = std::exchange(tFailIn, 0);
    Outcome = e.what();
    return left;
  } catch (const std::bad_alloc&) {
    const int64_t left = std::exchange(tFailIn, 0);
    Outcome = "raw std::bad_alloc";
    return left;
  }
  return std::exchange(tFailIn, 0);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = AllocateAligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

TEST(AllocationFailure, CaptionRaisesTheOutOfMemoryText) {
  tFailIn = 1;
  try {
    const std::string caption = KQFormatCaption("Contrast %f of a longer caption", {1.5});
    ADD_FAILURE() << "made " << caption;
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), kKQOutOfMemoryText);
  }
  tFailIn = 0;
}

void Page(TKQBitmap& b, TKQPixelFormat Format) {
  ASSERT_TRUE(b.Allocate(40, 30, kq24RGB));
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint8_t v = uint8_t(60 + (x * 5 + y * 3) % 150);
      b.SetPixelRGB24(x, y, TRGB{v, uint8_t(v - 5), uint8_t(v + 9)});
    }
  b.SetPixelFormat(Format);
  ASSERT_EQ(b.PixelFormat(), Format);
}

struct TCase {
  const char* name;
  std::function<void(TPictrelProc&)> op;
  // Made of other operations, or working outside the protocol: each step
  // keeps what it did when a later one fails.
  bool steps = false;
};

// The picture as an operation left it: format, size and every row.
std::vector<uint8_t> State(TKQBitmap& b) {
  std::vector<uint8_t> v{static_cast<uint8_t>(b.PixelFormat())};
  for (const int32_t side : {b.Width(), b.Height()})
    for (int shift = 0; shift < 32; shift += 8) v.push_back(static_cast<uint8_t>(side >> shift));
  const size_t n = static_cast<size_t>((int64_t{b.Width()} * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
    v.insert(v.end(), row, row + n);
  }
  return v;
}

// The same, then its alpha channel's, if it has one.
std::vector<uint8_t> StateWithAlpha(TKQBitmap& b) {
  std::vector<uint8_t> v = State(b);
  if (TKQBitmap* a = b.AlphaChannelOpt()) {
    const std::vector<uint8_t> alpha = State(*a);
    v.push_back(0xA1);
    v.insert(v.end(), alpha.begin(), alpha.end());
  }
  return v;
}

// Every allocation of each operation fails in turn, on a grey and a 24-bit
// picture, with and without AutoUndo: whatever fails, the operation either
// raises the out-of-memory text without finishing and leaves the picture as
// it was (bytes, format, no alpha channel), the undo list with the entry it
// had and AutoUndo as it was, or gets over the failure and gives what it
// gives with memory, finish notification included. The operations that
// convert a grey picture to 24 bits or add an alpha channel before their
// work runs take that back too.
TEST(AllocationFailure, OperationsRaiseOneExceptionWhereverMemoryRunsOut) {
  const TCase cases[] = {
      {"contrast", [](TPictrelProc& p) { p.Contrast(30); }},
      {"colorize", [](TPictrelProc& p) { p.Colorize(120, 50, 1.0); }},
      {"channels", [](TPictrelProc& p) { p.DisposeChannels("RGB"); }},
      {"fill",
       [](TPictrelProc& p) {
         p.Fill(TRGB{1, 2, 3});
       }},
      {"alpha cast", [](TPictrelProc& p) { p.CastAlpha(5, 5, 100, 40); }},
      {"rotation", [](TPictrelProc& p) { p.Rotate(17, kqrBilinear); }},
      {"fast rotation", [](TPictrelProc& p) { p.Rotate(17, kqrFast); }},
      {"crop", [](TPictrelProc& p) { p.Crop(2, 3, 15, 25); }},
      {"canvas size", [](TPictrelProc& p) { p.ImageResize(50, 40, kqhCenter, kqvCenter); }},
      {"resampling", [](TPictrelProc& p) { p.Resample(20, 15, rfTriangle, false); }},
      {"automatic crop",
       [](TPictrelProc& p) {
         p.AutoCrop(20, TRGB{200, 40, 250});
       }},
      {"automatic crop by border", [](TPictrelProc& p) { p.AutoCrop2(3); }},
      {"bilevel, threshold", [](TPictrelProc& p) { p.ConvertToBWThreshold(); }},
      {"bilevel, local threshold",
       [](TPictrelProc& p) { p.ConvertToBWLocalThreshold(8, kqtMean, 2); }},
      {"pen marker", [](TPictrelProc& p) { p.PaintPenMarker(10, 10, 6, 0xFF, 0, 30); }},
      // A dab wider than the picture gathers the border's long runs.
      {"wide pen marker", [](TPictrelProc& p) { p.PaintPenMarker(10, 10, 200, 0xFF, 0, 255); }},
      // Operations made of others: the first one's finish waits for the last.
      {"rotation and crop", [](TPictrelProc& p) { p.RotateAndCrop(10, kqrBilinear); }},
      {"hidden text cleared", [](TPictrelProc& p) { p.ClearHiddenText(); }},
      {"automatic sharpening", [](TPictrelProc& p) { p.AutoSharp(50, 0.9); }},
      // Undo captions with the parameters in them.
      {"motion blur", [](TPictrelProc& p) { p.MotionBlur(30, 8, 3); }},
      {"unsharp mask", [](TPictrelProc& p) { p.UnsharpMask(2.0, 1.0, 0.0); }},
      {"reflection", [](TPictrelProc& p) { p.Reflection(0, 255, 50); }},
      {"isolated pixels", [](TPictrelProc& p) { p.RemoveIsolatedPixels(0, 3); }},
      {"random", [](TPictrelProc& p) { p.Random(0.5, 0.2); }},
      {"rounded corners", [](TPictrelProc& p) { p.RoundImage(100, 100); }},
      {"sharpen", [](TPictrelProc& p) { p.Sharpen(50, 3); }},
      {"blur", [](TPictrelProc& p) { p.Blur(2); }},
      {"maximum", [](TPictrelProc& p) { p.Maximum(2); }},
      {"bilevel, ordered", [](TPictrelProc& p) { p.ConvertToBWOrdered(); }},
      {"format conversion",
       [](TPictrelProc& p) { p.ConvertTo(kq48RGB, kqptMedianCut, kqdtSolid); }},
      {"palette conversion", [](TPictrelProc& p) { p.ConvertTo(kq8p, kqptMedianCut, kqdtSolid); }},
      {"transparent border cropped", [](TPictrelProc& p) { p.CropTransparentBorder(); }},
      {"deinterlace, merge", [](TPictrelProc& p) { p.Deinterlace(kqdIntelliMerge); }},
      {"opening", [](TPictrelProc& p) { p.Opening(3); }},
      {"closing", [](TPictrelProc& p) { p.Closing(3); }},
      {"soft shadow", [](TPictrelProc& p) { p.AddSoftShadow(2, 2, 2, false, clBlack, 60); }},
      {"inner shadow", [](TPictrelProc& p) { p.AddInnerShadow(4, 3, 3, 0); }},
      {"Fourier zone cleared", [](TPictrelProc& p) { p.FTClearZone(2, 2, 8, 8, false); }},
      // The presets are loaded below: the list is empty until the start-up makes it.
      {"filter preset", [](TPictrelProc& p) { p.ApplyFilterPreset(3); }},
  };
  const proctest::TFilterPresetsLoaded presets;
  for (const TCase& c : cases)
    for (const TKQPixelFormat format : {kq8g, kq24RGB})
      for (const bool autoUndo : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (format == kq8g ? ", kq8g" : ", kq24RGB") +
                     (autoUndo ? ", AutoUndo" : ""));
        // The undo list holds one entry of an earlier edit, at its limit.
        // Fails the n-th allocation (none for 0); whether it finished, and
        // whether the undo list and AutoUndo are as they were.
        bool kept = false;
        const auto run = [&](TKQBitmap& b, int64_t failAt, std::string& outcome) {
          Page(b, format);
          TPictrelProc proc(nullptr);
          proc.SetAttachedKQBitmap(&b);
          proc.SetAutoUndo(autoUndo);
          proc.SetUndoLocation(kqMemory);
          proc.SaveUndoCaptioned("earlier edit");
          bool finished = false;
          proc.OnFinishWork = [&](TObject*) { finished = true; };
          const int64_t left = RunFailingAt(failAt, outcome, [&] { c.op(proc); });
          kept = proc.UndoCount() == 1 && proc.GetUndoCaption(0) == "earlier edit" &&
                 proc.AutoUndo() == autoUndo;
          proc.SetAttachedKQBitmap(nullptr);
          tFailIn = left;
          return finished;
        };
        TKQBitmap model;
        std::string modelOutcome;
        const bool modelFinished = run(model, 0, modelOutcome);
        tFailIn = 0;
        ASSERT_EQ(modelOutcome, "");
        const std::vector<uint8_t> done = State(model);
        bool completed = false;
        for (int64_t failAt = 1; !completed && failAt < 2000; ++failAt) {
          TKQBitmap b;
          std::string outcome;
          const bool finished = run(b, failAt, outcome);
          completed = tFailIn > 0;
          tFailIn = 0;
          if (completed) {
            EXPECT_EQ(outcome, "");
            break;
          }
          if (outcome.empty()) {
            // A failure the operation got over.
            EXPECT_TRUE(State(b) == done) << "allocation " << failAt << " answered as done";
            EXPECT_EQ(finished, modelFinished) << "allocation " << failAt;
            continue;
          }
          EXPECT_EQ(outcome, kKQOutOfMemoryText) << "allocation " << failAt;
          EXPECT_FALSE(finished) << "allocation " << failAt;
          // The weighing and the caption come first: failing there leaves
          // the picture as it was, whatever the operation is made of.
          if (c.steps && failAt > 1) continue;
          TKQBitmap page;
          Page(page, format);
          EXPECT_TRUE(State(b) == State(page)) << "allocation " << failAt << " changed the picture";
          EXPECT_FALSE(b.HasAlphaChannel()) << "allocation " << failAt;
          EXPECT_TRUE(kept) << "allocation " << failAt << ": undo list or AutoUndo changed";
        }
        EXPECT_TRUE(completed);
      }
}

// A resampling into the caller's bitmap that runs out of memory leaves that
// bitmap as it was (here: empty), whichever allocation fails.
TEST(AllocationFailure, ResamplingIntoAnotherBitmapLeavesItAsItWas) {
  bool completed = false;
  for (int64_t failAt = 1; !completed && failAt < 2000; ++failAt) {
    TKQBitmap b, target;
    Page(b, kq24RGB);
    TPictrelProc proc(nullptr);
    proc.SetAttachedKQBitmap(&b);
    std::string outcome;
    completed =
        RunFailingAt(failAt, outcome, [&] { proc.ResampleTo(&target, 20, 15, rfTriangle, false); }) > 0;
    proc.SetAttachedKQBitmap(nullptr);
    if (outcome.empty()) {
      EXPECT_TRUE(target.Width() == 20 && target.Height() == 15) << "allocation " << failAt;
      continue;
    }
    EXPECT_EQ(outcome, kKQOutOfMemoryText) << "allocation " << failAt;
    EXPECT_TRUE(target.IsEmpty()) << "allocation " << failAt << " left the target made";
  }
  EXPECT_TRUE(completed);
}

// Every allocation of the calling thread fails in turn, on a picture large
// enough to be split among threads (and on a small one where that does not
// matter): the operation either gives the whole result a run with memory
// gives, or raises the out-of-memory text and leaves every byte as it was.
// A worker thread that cannot be made, a second step that cannot be made
// or a working table asked for after the picture was replaced must not
// leave part of the work done; nor may a failure after part of the
// result is made, in memory or in a temporary file.
TEST(AllocationFailure, OperationsGiveTheWholeResultOrKeepThePicture) {
  struct TWholeCase {
    const char* name;
    int32_t side;  // the picture is side x side, kq24RGB
    std::function<void(TPictrelProc&)> op;
    bool withAlpha = false;  // the picture has an alpha channel, with holes
    bool fileHeld = false;   // the picture is held in a temporary file
    int32_t rows = 0;        // its height, when not side
    int32_t every = 1;       // the allocations made to fail: each one, or every n-th
  };
  const TWholeCase cases[] = {
      {"blur", 300, [](TPictrelProc& p) { p.Blur(4); }},
      {"motion blur", 300, [](TPictrelProc& p) { p.MotionBlur(30, 8, 3); }},
      {"inner shadow", 300, [](TPictrelProc& p) { p.AddInnerShadow(4, 3, 3, 0); }},
      {"bilevel, local threshold", 40,
       [](TPictrelProc& p) { p.ConvertToBWLocalThreshold(8, kqtMean, 2); }},
      {"chroma key with noise removal", 40,
       [](TPictrelProc& p) { p.RemoveChromaKey(TRGB{120, 115, 129}, 40, 50, 0, 0, true); }},
      {"chroma key with feathering", 40,
       [](TPictrelProc& p) { p.RemoveChromaKey(TRGB{120, 115, 129}, 40, 50, 3, 0, false); }},
      {"alpha edges feathered", 40, [](TPictrelProc& p) { p.FeatherAlphaEdges(3); }, true},
      // Two strips of columns, a failure after the first strip's sums; held
      // in a file, more rows than the store lends at once, so that rows are
      // mapped (and allocations fail) after the first strip is made.
      {"colour retinex", 300,
       [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); }, false, false, 16},
      {"colour retinex, file-held", 300,
       [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); }, false, true, 272,
       211},
      // The picture and its channel turn together or not at all.
      {"rotation with an alpha channel", 40, [](TPictrelProc& p) { p.Rotate(17, kqrBilinear); },
       true},
      {"three-shear rotation with an alpha channel", 40,
       [](TPictrelProc& p) { p.Rotate(17, kqrFast); }, true},
      {"nearest-pixel rotation with an alpha channel", 40,
       [](TPictrelProc& p) { p.Rotate(17, kqrNone); }, true},
  };
  // Four workers whatever the machine; the count is put back however the test ends.
  struct TFourCores {
    const int32_t was = GlobalSettings().DefaultCoresCount();
    TFourCores() { GlobalSettings().SetDefaultCoresCount(4); }
    ~TFourCores() { GlobalSettings().SetDefaultCoresCount(was); }
  } fourCores;
  const auto page = [](TKQBitmap& b, const TWholeCase& c) {
    const int32_t side = c.side, rows = c.rows > 0 ? c.rows : side;
    if (c.fileHeld) b.SetMinFileSize(0);
    ASSERT_TRUE(b.Allocate(side, rows, kq24RGB));
    if (c.fileHeld) ASSERT_EQ(b.Location(), kqFile);
    for (int32_t y = 0; y < rows; ++y) {
      auto* row = static_cast<uint8_t*>(b.GetScanline(y));
      for (int32_t i = 0; i < 3 * side; ++i) row[i] = uint8_t(60 + (i * 5 + y * 3) % 150);
    }
    if (!c.withAlpha) return;
    TKQBitmap* a = b.AlphaChannel();
    ASSERT_TRUE(a);
    for (int32_t y = 0; y < rows; ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanline(y));
      for (int32_t x = 0; x < side; ++x) row[x] = (x / 5 + y / 7) % 3 == 0 ? 0 : 255;
    }
    a->SetFull(false);
  };
  for (const TWholeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fails the n-th allocation (none for 0); answers the asks left.
    const auto run = [&](TKQBitmap& b, int64_t failAt, std::string& outcome) {
      page(b, c);
      TPictrelProc proc(nullptr);
      proc.SetAttachedKQBitmap(&b);
      const int64_t left = RunFailingAt(failAt, outcome, [&] { c.op(proc); });
      proc.SetAttachedKQBitmap(nullptr);
      return left;
    };
    TKQBitmap model, original;
    std::string modelOutcome;
    run(model, 0, modelOutcome);
    ASSERT_EQ(modelOutcome, "");
    page(original, c);
    // A picture with an alpha channel is compared with it.
    const auto state = c.withAlpha ? StateWithAlpha : State;
    const std::vector<uint8_t> done = state(model), before = state(original);
    ASSERT_FALSE(done == before);
    bool completed = false;
    int32_t raised = 0;
    for (int64_t failAt = 1; !completed && failAt < 4000 * c.every; failAt += c.every) {
      TKQBitmap b;
      std::string outcome;
      completed = run(b, failAt, outcome) > 0;
      if (outcome.empty()) {
        EXPECT_TRUE(state(b) == done) << "allocation " << failAt << " answered as done";
        continue;
      }
      ++raised;
      EXPECT_EQ(outcome, kKQOutOfMemoryText) << "allocation " << failAt;
      EXPECT_TRUE(state(b) == before) << "allocation " << failAt << " left part of the work";
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(raised, 0);
  }
}

// A picture that takes a result made beside it takes its pixels, palette
// and colour profile together, or is told it could not and keeps all three
// (and the result stays whole): running out of memory at any step of the
// hand-over, with the result's storage moved or copied, in memory or held
// in a file.
TEST(AllocationFailure, TakeWholeGivesPixelsPaletteAndProfileTogether) {
  struct TTakeCase {
    const char* name;
    TKQBitmapOrigin origin;  // the made picture's row order
    bool targetInFile, madeInFile;
  };
  const TTakeCase cases[] = {
      {"moved block", kqboBOTTOMLEFT, false, false},
      {"copied rows", kqboTOPLEFT, false, false},
      {"moved store", kqboBOTTOMLEFT, true, true},
      {"copied from a store", kqboTOPLEFT, true, true},
      {"copied into a file", kqboBOTTOMLEFT, true, false},
  };
  const auto fill = [](TKQBitmap& b, bool inFile, int32_t w, int32_t h, uint8_t seed,
                       const std::vector<uint8_t>& profile) {
    if (inFile) b.SetMinFileSize(0);
    ASSERT_TRUE(b.Allocate(w, h, kq8p));
    ASSERT_EQ(b.Location(), inFile ? kqFile : kqMemory);
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(b.GetScanline(y));
      for (int32_t x = 0; x < w; ++x) row[x] = uint8_t(seed + x * 3 + y);
    }
    for (int32_t i = 0; i < 256; ++i)
      b.SetPalette(i, TRGB{uint8_t(i + seed), uint8_t(seed), uint8_t(255 - i)});
    b.ColorProfile()->LoadFromBuffer(profile.data(), static_cast<int32_t>(profile.size()));
  };
  const auto state = [](TKQBitmap& b) {
    std::vector<uint8_t> s = {uint8_t(b.Width()), uint8_t(b.Height())};
    for (int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
      s.insert(s.end(), row, row + b.Width());
    }
    for (int32_t i = 0; i < b.PaletteLength(); ++i) {
      const TRGB p = b.Palette(i);
      s.insert(s.end(), {p.r, p.g, p.b});
    }
    s.push_back(0xEE);
    if (const TKQICC* p = b.ColorProfileOpt()) s.insert(s.end(), p->Raw().begin(), p->Raw().end());
    return s;
  };
  const std::vector<uint8_t> oldProfile = {1, 2, 3}, newProfile = {9, 8, 7, 6, 5};
  for (const TTakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool completed = false;
    for (int64_t failAt = 1; !completed && failAt < 400; ++failAt) {
      TKQBitmap target, made;
      fill(target, c.targetInFile, 8, 6, 10, oldProfile);
      made.SetOrigin(c.origin);
      fill(made, c.madeInFile, 5, 4, 90, newProfile);
      const std::vector<uint8_t> before = state(target), result = state(made);
      bool taken = false;
      std::string outcome;
      completed = RunFailingAt(failAt, outcome, [&] { taken = target.TakeWhole(&made); }) > 0;
      EXPECT_EQ(outcome, "") << "allocation " << failAt;
      if (taken) {
        EXPECT_TRUE(state(target) == result) << "allocation " << failAt << ": not the whole result";
      } else {
        EXPECT_FALSE(completed) << "refused with no allocation failing";
        EXPECT_TRUE(state(target) == before) << "allocation " << failAt << ": picture changed";
        EXPECT_TRUE(state(made) == result) << "allocation " << failAt << ": result lost";
      }
    }
    EXPECT_TRUE(completed);
  }
}

// The program's own filter, on a picture in memory (split among threads)
// and on one held in a temporary file (filtered row by row), with every
// allocation of the calling thread failing in turn: the whole filtered
// picture, or the picture as it was and the out-of-memory text; never a
// part filtered, never a failure that says nothing.
TEST(AllocationFailure, TheProgramsFilterGivesTheWholeResultOrKeepsThePicture) {
  for (const bool fileHeld : {false, true}) {
    SCOPED_TRACE(fileHeld ? "file-held" : "in memory");
    const auto page = [&](TKQBitmap& b) {
      if (fileHeld) b.SetMinFileSize(0);
      ASSERT_TRUE(b.Allocate(64, 200, kq24RGB));
      for (int32_t y = 0; y < 200; ++y) {
        auto* row = static_cast<uint8_t*>(b.GetScanline(y));
        for (int32_t i = 0; i < 3 * 64; ++i) row[i] = uint8_t((i * 37 + y * 11) % 251);
      }
      if (fileHeld) ASSERT_EQ(b.Location(), kqFile);
    };
    TKQBitmap model, original;
    page(model);
    page(original);
    SymmetricNearestNeighbour(model, 2, 4);
    const std::vector<uint8_t> done = State(model), before = State(original);
    ASSERT_FALSE(done == before);
    bool completed = false;
    int32_t raised = 0;
    for (int64_t failAt = 1; !completed && failAt < 4000; ++failAt) {
      TKQBitmap b;
      page(b);
      std::string outcome;
      completed = RunFailingAt(failAt, outcome, [&] { SymmetricNearestNeighbour(b, 2, 4); }) > 0;
      if (outcome.empty()) {
        EXPECT_TRUE(State(b) == done) << "allocation " << failAt << " answered as done";
        continue;
      }
      ++raised;
      EXPECT_EQ(outcome, kKQOutOfMemoryText) << "allocation " << failAt;
      EXPECT_TRUE(State(b) == before) << "allocation " << failAt << " left part of the work";
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(raised, 0);
  }
}

// Text too large for the picture grows it: whichever allocation fails,
// plain, turned or smooth, a run that raises leaves the picture at the size
// and in the format it had.
TEST(AllocationFailure, TextThatGrowsThePictureKeepsItWhenItRaises) {
  struct TTextCase {
    const char* name;
    int32_t angle;
    bool smooth;
  };
  const TTextCase cases[] = {{"plain", 0, false}, {"turned", 30, false}, {"smooth", 0, true}};
  // The fonts are found once, before any allocation fails.
  {
    TKQBitmap scratch;
    Page(scratch, kq24RGB);
    TPictrelProc::CreateFromBitmap(&scratch)->TextOut(2, 2, "Wide text", "DejaVu Sans", 24, 0, {},
                                                      0, true, true);
  }
  for (const TTextCase& c : cases)
    for (const TKQPixelFormat format : {kq8g, kq24RGB}) {
      SCOPED_TRACE(std::string(c.name) + (format == kq8g ? ", kq8g" : ", kq24RGB"));
      bool completed = false;
      int32_t raised = 0;
      for (int64_t failAt = 1; !completed && failAt < 4000; ++failAt) {
        TKQBitmap b;
        Page(b, format);
        std::string outcome;
        // Asks left when the run ended: above 0, the failure never came.
        int64_t left = 0;
        {
          auto proc = TPictrelProc::CreateFromBitmap(&b);
          left = RunFailingAt(failAt, outcome, [&] {
            proc->TextOut(2, 2, "Wide text", "DejaVu Sans", 24, 0, {}, c.angle, c.smooth, true);
          });
          completed = outcome.empty() && left > 0;
        }
        if (completed) {
          EXPECT_EQ(outcome, "");
          EXPECT_GT(b.Width(), 40);
          break;
        }
        if (outcome.empty()) continue;
        ++raised;
        EXPECT_EQ(outcome, kKQOutOfMemoryText) << "allocation " << failAt << ", " << left;
        EXPECT_EQ(b.Width(), 40) << "allocation " << failAt;
        EXPECT_EQ(b.Height(), 30) << "allocation " << failAt;
        EXPECT_EQ(b.PixelFormat(), format) << "allocation " << failAt;
      }
      EXPECT_TRUE(completed);
      EXPECT_GT(raised, 0);
    }
}

// Every allocation of an inversion that keeps its undo entry in memory or
// in a file, and of a move of the picture to a file and back, fails in
// turn: a failed run leaves the picture as it was (the bitmap's own moves
// may let std::bad_alloc out, as the standard containers do), and a run
// that completes gives what a run with memory gives.
TEST(AllocationFailure, UndoEntriesAndMovesKeepThePicture) {
  struct TKeepCase {
    const char* name;
    std::function<void(TKQBitmap&, int64_t)> run;  // fails the n-th allocation of its work
    bool processing;
  };
  const auto invert = [](TKQLocation undoAt) {
    return [undoAt](TKQBitmap& b, int64_t failAt) {
      TPictrelProc proc(nullptr);
      proc.SetUndoLocation(undoAt);
      proc.SetAutoUndo(true);
      proc.SetAttachedKQBitmap(&b);
      tFailIn = failAt;
      try {
        proc.Negative();
      } catch (...) {
        tFailIn = 0;
        proc.SetAttachedKQBitmap(nullptr);
        throw;
      }
      // Detaching makes the component's own bitmap: not the work counted.
      const int64_t left = tFailIn;
      tFailIn = 0;
      proc.SetAttachedKQBitmap(nullptr);
      tFailIn = left;
    };
  };
  const TKeepCase cases[] = {
      {"inversion, undo in memory", invert(kqMemory), true},
      {"inversion, undo in a file", invert(kqFile), true},
      {"move to a file and back",
       [](TKQBitmap& b, int64_t failAt) {
         tFailIn = failAt;
         b.SetLocation(kqFile);
         b.SetLocation(kqMemory);
       },
       false},
  };
  const auto bytes = [](TKQBitmap& b) {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
      v.insert(v.end(), row, row + 3 * static_cast<size_t>(b.Width()));
    }
    return v;
  };
  for (const TKeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap model;
    Page(model, kq24RGB);
    const std::vector<uint8_t> before = bytes(model);
    c.run(model, 0);
    const std::vector<uint8_t> done = bytes(model);
    bool completed = false;
    for (int64_t failAt = 1; !completed && failAt < 2000; ++failAt) {
      TKQBitmap b;
      Page(b, kq24RGB);
      std::string outcome;
      try {
        c.run(b, failAt);
      } catch (const EKQException& e) {
        outcome = e.what();
      } catch (const std::bad_alloc&) {
        outcome = "raw std::bad_alloc";
      }
      completed = tFailIn > 0;
      tFailIn = 0;
      if (outcome.empty()) {
        EXPECT_TRUE(bytes(b) == done) << "allocation " << failAt << " answered as done";
        continue;
      }
      if (c.processing) EXPECT_EQ(outcome, kKQOutOfMemoryText) << "allocation " << failAt;
      EXPECT_EQ(b.PixelFormat(), kq24RGB) << "allocation " << failAt;
      EXPECT_TRUE(b.Width() == 40 && bytes(b) == before) << "allocation " << failAt;
    }
    EXPECT_TRUE(completed);
  }
}

// Every allocation of making a temporary file fails in turn (an undo entry
// in a file, a bitmap store on disk, a bare temporary stream): whichever
// fails, the file's name is gone from its folder and no descriptor is left
// open on it. The run that meets no failure holds exactly one descriptor in
// the folder while its object lives, so the files are made where we look.
TEST(AllocationFailure, TemporaryFilesLeaveNoNameOrDescriptorBehind) {
  kqtest::TScratchDir dir("kqtempfail");
  const kqtest::TSettingScope<std::string> temp(&TKQPictrelGlobalSettings::DefTempPath,
                                                &TKQPictrelGlobalSettings::SetDefTempPath,
                                                dir.Dir());
  // Runs Op with the FailAt-th allocation failing; answers the asks left.
  const auto failing = [](int64_t FailAt, const std::function<void()>& Op) {
    tFailIn = FailAt;
    try {
      Op();
    } catch (...) {
    }
    return std::exchange(tFailIn, 0);
  };
  const auto openInFolder = [&] {
    int n = 0;
    for (const auto& [fd, target] : kqtest::OpenDescriptors())
      n += target.rfind(dir.Dir() + "/", 0) == 0;
    return n;
  };
  // Called while the object is alive: a run that failed nothing holds its file.
  const auto alive = [&](int64_t left) {
    if (left > 0) EXPECT_EQ(openInFolder(), 1) << "while the object lives";
  };
  const struct {
    const char* name;
    std::function<int64_t(int64_t)> run;  // fails the n-th allocation; the asks left
  } cases[] = {
      {"undo entry in a file",
       [&](int64_t failAt) {
         TKQBitmap b;
         Page(b, kq24RGB);
         TPictrelProc proc(nullptr);
         proc.SetUndoLocation(kqFile);
         proc.SetAutoUndo(true);
         proc.SetAttachedKQBitmap(&b);
         const int64_t left = failing(failAt, [&] { proc.Negative(); });
         alive(left);
         proc.SetAttachedKQBitmap(nullptr);
         return left;
       }},
      {"bitmap store on disk",
       [&](int64_t failAt) {
         TKQFileBuffer store;
         const int64_t left =
             failing(failAt, [&] { store.AllocateFile(4096, "KQFB", true); });
         alive(left);
         return left;
       }},
      {"temporary stream",
       [&](int64_t failAt) {
         std::unique_ptr<TKQTemporaryFileStream> s;
         std::string name;
         const int64_t left = failing(failAt, [&] {
           s = TKQTemporaryFileStream::CreateUnique("KQTS", KQTempFolder(), &name);
         });
         alive(left);
         return left;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool completed = false;
    for (int64_t failAt = 1; !completed && failAt < 2000; ++failAt) {
      completed = c.run(failAt) > 0;
      EXPECT_TRUE(kqtest::FolderEntries(dir.Dir()).empty()) << "allocation " << failAt;
      EXPECT_EQ(openInFolder(), 0) << "allocation " << failAt;
    }
    EXPECT_TRUE(completed);
  }
}

// Every allocation of an undo, a redo and an undo of a rectangle fails in
// turn, with the entries in memory and in a file (whose rows then cannot be
// read): a run that fails raises the out-of-memory text and leaves the
// picture, both lists and the entries as they were (the same call then
// succeeds); a run that completes gives what a run with memory gives.
TEST(AllocationFailure, UndoAndRedoKeepThePictureAndTheirEntries) {
  struct TUndoCase {
    std::string name;
    TKQLocation entries;
    std::function<void(TPictrelProc&)> before;  // with memory
    std::function<void(TPictrelProc&)> run;     // its allocations fail in turn
  };
  const auto negative = [](TPictrelProc& p) { p.Negative(); };
  const auto negativeUndone = [](TPictrelProc& p) {
    p.Negative();
    p.Undo(true);
  };
  std::vector<TUndoCase> cases;
  for (const TKQLocation at : {kqMemory, kqFile}) {
    const std::string where = at == kqFile ? ", entries in a file" : ", entries in memory";
    cases.push_back({"undo" + where, at, negative, [](TPictrelProc& p) { p.Undo(true); }});
    cases.push_back({"redo" + where, at, negativeUndone, [](TPictrelProc& p) { p.Redo(); }});
    cases.push_back({"undo of a rectangle" + where, at, negative,
                     [](TPictrelProc& p) { p.UndoRect(3, 2, 30, 25); }});
  }
  // The picture and the entry counts.
  struct TState {
    std::vector<uint8_t> picture;
    int32_t undos = 0, redos = 0;
  };
  const auto state = [](TKQBitmap& b, TPictrelProc& p) {
    return TState{State(b), p.UndoCount(), p.RedoCount()};
  };
  for (const TUndoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the case failing the n-th allocation (none for 0): the state
    // before and after; after a failure the same call runs again with
    // memory (retried). Answers the asks left.
    const auto run = [&](int64_t failAt, TState& before, TState& after, TState& retried,
                         std::string& outcome) {
      TKQBitmap b;
      Page(b, kq24RGB);
      TPictrelProc proc(nullptr);
      proc.SetAttachedKQBitmap(&b);
      proc.SetAutoUndo(true);
      proc.SetUndoLimit(3);
      proc.SetUndoLocation(c.entries);
      c.before(proc);
      before = state(b, proc);
      const int64_t left = RunFailingAt(failAt, outcome, [&] { c.run(proc); });
      after = state(b, proc);
      if (!outcome.empty()) {
        c.run(proc);
        retried = state(b, proc);
      }
      proc.SetAttachedKQBitmap(nullptr);
      return left;
    };
    TState modelBefore, model, unused;
    std::string modelOutcome;
    run(0, modelBefore, model, unused, modelOutcome);
    ASSERT_EQ(modelOutcome, "");
    ASSERT_FALSE(model.picture == modelBefore.picture);
    bool completed = false;
    int raised = 0;
    for (int64_t failAt = 1; !completed && failAt < 4000; ++failAt) {
      TState before, after, retried;
      std::string outcome;
      completed = run(failAt, before, after, retried, outcome) > 0;
      if (outcome.empty()) {
        EXPECT_TRUE(after.picture == model.picture) << "allocation " << failAt;
        EXPECT_EQ(after.undos, model.undos) << "allocation " << failAt;
        EXPECT_EQ(after.redos, model.redos) << "allocation " << failAt;
        continue;
      }
      ++raised;
      EXPECT_EQ(outcome, kKQOutOfMemoryText) << "allocation " << failAt;
      EXPECT_TRUE(after.picture == before.picture) << "allocation " << failAt;
      EXPECT_EQ(after.undos, before.undos) << "allocation " << failAt;
      EXPECT_EQ(after.redos, before.redos) << "allocation " << failAt;
      // Nothing of the entries was lost.
      EXPECT_TRUE(retried.picture == model.picture) << "allocation " << failAt;
      EXPECT_EQ(retried.redos, model.redos) << "allocation " << failAt;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(raised, 0);
  }
}

// The operations that make their result beside the picture and then take
// it over (a filter's result, a conversion, a crop, a merge's 24-bit copy,
// a turned picture cut): whichever allocation fails, a run either gives
// what it gives with memory or raises the out-of-memory text with no finish
// notification and the picture exactly as it was, never a result answered
// as done that the picture did not take.
TEST(AllocationFailure, ResultsThatCannotBeTakenLeaveThePictureAsItWas) {
  struct TTakeCase {
    const char* name;
    TKQPixelFormat format;
    std::function<void(TPictrelProc&)> op;
  };
  TKQBitmap grey;
  Page(grey, kq8g);
  const TTakeCase cases[] = {
      {"median", kq24RGB,
       [](TPictrelProc& p) { p.MedianFilter(3, 3, 0, 0, 1, 0, mfMedianFilter); }},
      {"Wallis", kq24RGB,
       [](TPictrelProc& p) { p.WallisFilter(5, 5, 128, 40, 50, 50, 100, false); }},
      {"bilevel, ordered", kq24RGB, [](TPictrelProc& p) { p.ConvertToBWOrdered(); }},
      {"bilevel, threshold", kq24RGB, [](TPictrelProc& p) { p.ConvertToBWThreshold(-1); }},
      {"bilevel, error diffusion", kq24RGB,
       [](TPictrelProc& p) { p.ConvertToBW_FloydSteinberg(); }},
      {"bilevel, local threshold", kq24RGB,
       [](TPictrelProc& p) { p.ConvertToBWLocalThreshold(8, kqtMean, 2); }},
      {"bilevel by colour count", kq24RGB, [](TPictrelProc& p) { p.ConvertTo(2, kqOrdered); }},
      {"palette by dithering", kq24RGB, [](TPictrelProc& p) { p.ConvertTo(16, kqDithering); }},
      {"format conversion", kq24RGB,
       [](TPictrelProc& p) { p.ConvertTo(kq8g, kqptMedianCut, kqdtSolid); }},
      {"bilevel to 24 bits", kq1g, [](TPictrelProc& p) { p.ConvertTo24Bit(); }},
      {"crop", kq24RGB, [](TPictrelProc& p) { p.Crop(2, 3, 15, 25); }},
      {"merge with a grey picture", kq24RGB,
       [&grey](TPictrelProc& p) { p.MergeKQBitmap(&grey, 40); }},
      {"unsharp mask", kq24RGB, [](TPictrelProc& p) { p.UnsharpMask(2.0, 1.0, 0.0); }},
      {"channel shift", kq24RGB, [](TPictrelProc& p) { p.ShiftChannel(2, 1, kqcRed, 0); }},
      {"adaptive enhancement", kq24RGB, [](TPictrelProc& p) { p.AutoRiredAdhance3(1.2, 40); }},
      // Turned and cut in two steps, each by its own worker: inverse
      // mapping, three shears, nearest neighbour.
      {"rotation and crop", kq24RGB, [](TPictrelProc& p) { p.RotateAndCrop(10, kqrBilinear); }},
      {"rotation and crop, three shears", kq24RGB,
       [](TPictrelProc& p) { p.RotateAndCrop(-25, kqrFast); }},
      {"rotation and crop, grey", kq8g, [](TPictrelProc& p) { p.RotateAndCrop(10, kqrBilinear); }},
  };
  for (const TTakeCase& c : cases)
    for (const bool autoUndo : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (autoUndo ? ", AutoUndo" : ""));
      TKQBitmap page;
      Page(page, c.format);
      const std::vector<uint8_t> before = State(page);
      // Fails the n-th allocation (none for 0): whether it finished, what
      // it raised, and whether the failure came at all.
      const auto run = [&](TKQBitmap& b, int64_t failAt, std::string& outcome) {
        Page(b, c.format);
        TPictrelProc proc(nullptr);
        proc.SetAttachedKQBitmap(&b);
        proc.SetAutoUndo(autoUndo);
        proc.SetUndoLocation(kqMemory);
        bool finished = false;
        proc.OnFinishWork = [&](TObject*) { finished = true; };
        const bool came = RunFailingAt(failAt, outcome, [&] { c.op(proc); }) == 0 || failAt == 0;
        proc.SetAttachedKQBitmap(nullptr);
        return std::pair{finished, came};
      };
      TKQBitmap model;
      std::string modelOutcome;
      const bool modelFinished = run(model, 0, modelOutcome).first;
      ASSERT_EQ(modelOutcome, "");
      ASSERT_TRUE(modelFinished);
      const std::vector<uint8_t> done = State(model);
      ASSERT_NE(done, before);
      int32_t raised = 0;
      bool completed = false;
      for (int64_t failAt = 1; failAt < 4000; ++failAt) {
        TKQBitmap b;
        std::string outcome;
        const auto [finished, came] = run(b, failAt, outcome);
        if (!came) {
          completed = true;
          EXPECT_EQ(outcome, "");
          break;
        }
        if (outcome.empty()) {
          EXPECT_TRUE(State(b) == done) << "allocation " << failAt << " answered as done";
          EXPECT_TRUE(finished) << "allocation " << failAt;
          continue;
        }
        ++raised;
        EXPECT_EQ(outcome, kKQOutOfMemoryText) << "allocation " << failAt;
        EXPECT_FALSE(finished) << "allocation " << failAt;
        EXPECT_TRUE(State(b) == before) << "allocation " << failAt << " changed the picture";
      }
      EXPECT_TRUE(completed);
      EXPECT_GT(raised, 0);
    }
}

// A picture held in a framework bitmap (as the viewer and the clipboard
// hand them over) given a whole copy while each allocation fails in turn:
// the whole copy, alpha channel included, or the picture as it was - in a
// format the framework holds (its bitmap object stays, since others hold
// it) and in one it does not (the copy then lives in memory).
TEST(AllocationFailure, AFrameworkHeldPictureGetsTheWholeCopyOrStaysAsItWas) {
  for (const TKQPixelFormat pf : {kq24RGB, kq8g, kq8p, kq48RGB}) {
    SCOPED_TRACE(static_cast<int>(pf));
    TKQBitmap src;
    Page(src, pf);
    src.AlphaChannel()->Fill(77);
    const std::vector<uint8_t> want = State(src);
    const std::vector<uint8_t> wantAlpha = State(*src.AlphaChannel());
    int32_t failed = 0;
    bool completed = false;
    for (int64_t failAt = 1; !completed && failAt < 2000; ++failAt) {
      TBitmap framework;
      TKQBitmap b;
      b.EncapsulateTBitmap(&framework, false);
      ASSERT_TRUE(b.Allocate(6, 5, kq24RGB));
      b.Fill(0x123456);
      ASSERT_EQ(b.Location(), kqTBitmap);
      const std::vector<uint8_t> before = State(b);
      bool ok = false;
      std::string outcome;
      completed = RunFailingAt(failAt, outcome, [&] { ok = b.AssignWhole(&src); }) > 0;
      if (!ok) {
        ++failed;
        // A copy that cannot be made is answered, not raised.
        EXPECT_EQ(outcome, "") << "allocation " << failAt;
        EXPECT_TRUE(State(b) == before) << "allocation " << failAt << " changed the picture";
        EXPECT_FALSE(b.HasAlphaChannel()) << "allocation " << failAt;
        continue;
      }
      EXPECT_EQ(outcome, "") << "allocation " << failAt;
      EXPECT_TRUE(State(b) == want) << "allocation " << failAt;
      ASSERT_TRUE(b.HasAlphaChannel()) << "allocation " << failAt;
      EXPECT_TRUE(State(*b.AlphaChannel()) == wantAlpha) << "allocation " << failAt;
      if (pf != kq48RGB) {
        EXPECT_EQ(b.Location(), kqTBitmap);
        EXPECT_EQ(framework.Width(), 40) << "allocation " << failAt;
      }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failed, 0);
  }
}

// An operation that takes only 24 bits, on a framework-held 8-bit grey or
// 1-bit picture, while each allocation fails in turn: the picture is
// converted in its framework bitmap before the work, so one that raises
// after that must leave the framework bitmap in its own format and bytes,
// with the undo list as it was.
TEST(AllocationFailure, AFrameworkHeldPictureKeepsItsFormatWhenAnOperationRaises) {
  const TGraphFilter sharpen{{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1};
  const TCase cases[] = {
      {"3 x 3 filter", [&](TPictrelProc& p) { p.ApplyFilter(sharpen); }},
      {"Fourier zone cleared", [](TPictrelProc& p) { p.FTClearZone(2, 2, 8, 8, false); }},
  };
  for (const TCase& c : cases)
    for (const TKQPixelFormat pf : {kq8g, kq1g}) {
      SCOPED_TRACE(std::string(c.name) + (pf == kq8g ? ", kq8g" : ", kq1g"));
      const auto frameworkState = [](TBitmap& f) {
        TKQBitmap view;
        view.EncapsulateTBitmap(&f, false);
        return State(view);
      };
      int32_t raised = 0;
      bool completed = false;
      for (int64_t failAt = 1; !completed && failAt < 4000; ++failAt) {
        TBitmap framework;
        {
          TKQBitmap page;
          Page(page, pf);
          page.CopyToTBitmap(&framework);
        }
        const std::vector<uint8_t> before = frameworkState(framework);
        TPictrelProc proc(nullptr);
        proc.SetAttachedBitmap(&framework);
        proc.SetAutoUndo(true);
        proc.SetUndoLocation(kqMemory);
        std::string outcome;
        completed = RunFailingAt(failAt, outcome, [&] { c.op(proc); }) > 0;
        if (outcome.empty()) continue;
        ++raised;
        EXPECT_EQ(outcome, kKQOutOfMemoryText) << "allocation " << failAt;
        EXPECT_TRUE(frameworkState(framework) == before)
            << "allocation " << failAt << " left the picture changed (format "
            << static_cast<int>(framework.PixelFormat()) << ")";
        EXPECT_EQ(proc.UndoCount(), 0) << "allocation " << failAt;
      }
      EXPECT_TRUE(completed);
      EXPECT_GT(raised, 0);
    }
}

#ifdef KQ_TEST_HEAP_HOOKS
// The most bytes held at once, over every allocator (pixel blocks come from
// calloc, not operator new), by this thread while Op runs, beyond what it
// held before.
thread_local bool tWeighing = false;
thread_local int64_t tHeld = 0, tPeak = 0;

template <class TOp>
int64_t PeakBytesOf(TOp&& Op) {
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, size_t n) {
          if (tWeighing) tPeak = std::max(tPeak, tHeld += static_cast<int64_t>(n));
        },
        [](const volatile void* p) {
          if (tWeighing && p)
            tHeld -= static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<void*>(p)));
        });
    return true;
  }();
  (void)installed;
  tHeld = tPeak = 0;
  tWeighing = true;
  Op();
  tWeighing = false;
  return tPeak;
}
#endif

// A whole copy into a framework-held picture is made once, into the
// framework bitmap: never first into a bitmap of its own beside it.
TEST(AllocationFailure, AFrameworkHeldPictureHoldsOneCopyWhileCopied) {
#ifndef KQ_TEST_HEAP_HOOKS
  GTEST_SKIP() << "needs the sanitizer's heap hooks";
#else
  TKQBitmap src(300, 200, kq24RGB);
  src.Fill(0x405060);
  const int64_t pictureBytes = int64_t{src.Height()} * src.RowLen();
  TBitmap framework;
  TKQBitmap b;
  b.EncapsulateTBitmap(&framework, false);
  ASSERT_TRUE(b.Allocate(6, 5, kq24RGB));
  ASSERT_EQ(b.Location(), kqTBitmap);
  bool ok = false;
  const int64_t peak = PeakBytesOf([&] { ok = b.AssignWhole(&src); });
  ASSERT_TRUE(ok);
  EXPECT_TRUE(State(b) == State(src));
  EXPECT_EQ(b.Location(), kqTBitmap);
  EXPECT_LT(peak, pictureBytes * 3 / 2) << "a picture of " << pictureBytes << " bytes";
#endif
}

// Rows and a 256-entry palette held by something other than a TKQBitmap,
// which hands its palette over entry by entry through the common interface.
class TPlainPalettedRows final : public TKQBaseBitmap {
 public:
  // Colours: how many entries the palette reports (a user's class may give
  // fewer than 256, or none).
  TPlainPalettedRows(int32_t Width, int32_t Height, uint8_t Seed, int32_t Colours = 256)
      : width_(Width), height_(Height), rows_(size_t(Width) * size_t(Height)), palette_(256) {
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i] = uint8_t(Seed + i * 7);
    for (int32_t i = 0; i < 256; ++i)
      palette_[size_t(i)] = TRGB{uint8_t(Seed), uint8_t(i), uint8_t(~i)};
    palette_.resize(size_t(Colours));
  }
  void* GetScanline(int32_t Row) override { return rows_.data() + size_t(Row) * size_t(width_); }
  int32_t BitCount() const override { return 8; }
  int32_t Height() const override { return height_; }
  int32_t Width() const override { return width_; }
  void SetWidth(int32_t) override {}
  void SetHeight(int32_t) override {}
  TKQPixelFormat PixelFormat() const override { return kq8p; }
  int64_t RowLen() const override { return width_; }
  TRGB* PaletteBuffer() override { return palette_.empty() ? nullptr : palette_.data(); }
  TRGB Palette(int32_t Index) const override { return palette_[size_t(Index)]; }
  void SetPalette(int32_t Index, TRGB Value) override { palette_[size_t(Index)] = Value; }
  int32_t PaletteLength() const override { return int32_t(palette_.size()); }
  int32_t PaletteUsed() const override { return std::min<int32_t>(99, PaletteLength()); }
  void SetPaletteUsed(int32_t) override {}
  bool Allocate(int32_t, int32_t, TKQPixelFormat) override { return false; }
  void Assign(TObject*) override {}
  void AssignImage(TKQBaseBitmap*) override {}
  void CopyPaletteTo(TKQBaseBitmap* Dest) override {
    for (int32_t i = 0; i < PaletteLength(); ++i) Dest->SetPalette(i, palette_[size_t(i)]);
    Dest->SetPaletteUsed(PaletteUsed());
  }

 private:
  int32_t width_, height_;
  std::vector<uint8_t> rows_;
  std::vector<TRGB> palette_;
};

// Pixels, palette (with the framework bitmap's colour table when the
// picture lives in one) and colour profile of a copy's source or target.
std::vector<uint8_t> CopiedState(TKQBaseBitmap& b, TBitmap* Framework) {
  std::vector<uint8_t> v{uint8_t(b.PixelFormat()), uint8_t(b.Width()), uint8_t(b.Height())};
  const size_t n = size_t((int64_t{b.Width()} * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
    v.insert(v.end(), row, row + n);
  }
  v.push_back(0xB1);
  for (int32_t i = 0; i < b.PaletteLength(); ++i) {
    const TRGB p = b.Palette(i);
    v.insert(v.end(), {p.r, p.g, p.b});
  }
  v.push_back(uint8_t(b.PaletteUsed()));
  if (Framework && b.PixelFormat() == kq8p) {
    v.push_back(0xB2);
    TRGBQuad t[256] = {};
    const int32_t count = Framework->GetColorTable(0, 256, t);
    for (int32_t i = 0; i < count; ++i)
      v.insert(v.end(), {t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue});
  }
  v.push_back(0xB3);
  if (auto* k = dynamic_cast<TKQBitmap*>(&b))
    if (const TKQICC* p = k->ColorProfileOpt()) v.insert(v.end(), p->Raw().begin(), p->Raw().end());
  return v;
}

// A copy into a picture in memory, in a file or in a framework bitmap,
// with each allocation failing in turn: the picture takes the source's
// pixels, palette and colour profile together, or keeps all three (and
// answers false or raises no room) - never the new pixels under the old
// palette or profile, nor an error raised after it changed. Assign alone
// may instead end empty, as it does when its storage cannot be had.
TEST(AllocationFailure, ACopyGivesPixelsPaletteAndProfileTogether) {
  enum TWay { kWhole, kImage, kImageFromPlainRows, kTake, kAssign };
  struct TCopyCase {
    const char* name;
    TWay way;
  };
  const TCopyCase ways[] = {
      {"AssignWhole", kWhole},
      {"AssignImageWhole", kImage},
      {"AssignImageWhole from rows that are no TKQBitmap", kImageFromPlainRows},
      {"TakeWhole", kTake},
      {"Assign", kAssign},
  };
  struct TTarget {
    const char* name;
    TKQLocation location;
    TKQPixelFormat format;
  };
  const TTarget targets[] = {
      {"in memory", kqMemory, kq8p},
      {"in a file", kqFile, kq8p},
      {"in a paletted framework bitmap", kqTBitmap, kq8p},
      {"in a 24-bit framework bitmap", kqTBitmap, kq24RGB},
  };
  const std::vector<uint8_t> oldProfile = {1, 2, 3}, newProfile = {9, 8, 7, 6, 5};
  TKQBitmap src;
  ASSERT_TRUE(src.Allocate(5, 4, kq8p));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x)
      static_cast<uint8_t*>(src.GetScanline(y))[x] = uint8_t(90 + x * 3 + y);
  for (int32_t i = 0; i < 256; ++i) src.SetPalette(i, TRGB{uint8_t(i + 90), 90, uint8_t(255 - i)});
  src.SetPaletteUsed(77);
  src.ColorProfile()->LoadFromBuffer(newProfile.data(), int32_t(newProfile.size()));
  src.AlphaChannel()->Fill(77);
  TPlainPalettedRows plain(5, 4, 40);
  for (const TCopyCase& w : ways)
    for (const TTarget& t : targets) {
      SCOPED_TRACE(std::string(w.name) + ", " + t.name);
      TKQBaseBitmap& from = w.way == kImageFromPlainRows ? static_cast<TKQBaseBitmap&>(plain) : src;
      const std::vector<uint8_t> want = CopiedState(from, nullptr);
      bool completed = false;
      for (int64_t failAt = 1; !completed && failAt < 1000; ++failAt) {
        TBitmap framework;
        TKQBitmap b;
        if (t.location == kqTBitmap) b.EncapsulateTBitmap(&framework, false);
        if (t.location == kqFile) b.SetMinFileSize(0);
        ASSERT_TRUE(b.Allocate(8, 6, t.format));
        ASSERT_EQ(b.Location(), t.location);
        b.Fill(3);
        for (int32_t i = 0; i < b.PaletteLength(); ++i) b.SetPalette(i, TRGB{uint8_t(i), 10, 20});
        b.ColorProfile()->LoadFromBuffer(oldProfile.data(), int32_t(oldProfile.size()));
        TBitmap* const shown = t.location == kqTBitmap ? &framework : nullptr;
        const std::vector<uint8_t> before = CopiedState(b, shown);
        TKQBitmap made;
        if (w.way == kTake) made.Assign(&src);
        bool ok = false;
        std::string outcome;
        completed = RunFailingAt(failAt, outcome, [&] {
                      switch (w.way) {
                        case kWhole:
                          ok = b.AssignWhole(&src);
                          break;
                        case kImage:
                          ok = b.AssignImageWhole(&src);
                          break;
                        case kImageFromPlainRows:
                          ok = b.AssignImageWhole(&plain);
                          break;
                        case kTake:
                          ok = b.TakeWhole(&made);
                          break;
                        case kAssign:
                          b.Assign(&src);
                          ok = !b.IsEmpty();
                          break;
                      }
                    }) > 0;
        if (!outcome.empty()) {
          EXPECT_EQ(outcome, "raw std::bad_alloc") << "allocation " << failAt;
          EXPECT_TRUE(CopiedState(b, shown) == before)
              << "allocation " << failAt << " raised after a change";
          continue;
        }
        if (ok) {
          EXPECT_TRUE(CopiedState(b, nullptr) == want)
              << "allocation " << failAt << ": not the whole copy";
          if (t.location == kqTBitmap) {
            EXPECT_EQ(framework.Width(), 5) << "allocation " << failAt;
            TRGBQuad table[256] = {};
            const int32_t n = framework.GetColorTable(0, 256, table);
            EXPECT_EQ(n, b.PaletteLength()) << "allocation " << failAt;
            for (int32_t i = 0; i < n; ++i)
              EXPECT_TRUE((table[i] == TRGBQuad{b.Palette(i).b, b.Palette(i).g, b.Palette(i).r, 0}))
                  << "allocation " << failAt << ": colour " << i << " not shown";
          }
        } else if (w.way != kAssign) {
          EXPECT_FALSE(completed) << "refused with no allocation failing";
          EXPECT_TRUE(CopiedState(b, shown) == before)
              << "allocation " << failAt << ": picture changed";
          if (w.way == kTake)
            EXPECT_TRUE(CopiedState(made, nullptr) == want) << "allocation " << failAt;
        }
      }
      EXPECT_TRUE(completed);
    }
}

// A paletted copy of rows that are no TKQBitmap, whose palette is short or
// missing: the picture holds a whole palette of 256 (the source's colours,
// then black), which every later step may index, e.g. a quarter turn.
TEST(AllocationFailure, ACopyOfAShortPaletteHoldsAWholeOne) {
  enum TWay { kImageWhole, kImage };
  const struct {
    const char* name;
    TWay way;
  } ways[] = {{"AssignImageWhole", kImageWhole}, {"AssignImage", kImage}};
  for (const int32_t colours : {16, 1, 0})
    for (const auto& w : ways) {
      SCOPED_TRACE(std::string(w.name) + ", colours " + std::to_string(colours));
      TPlainPalettedRows plain(5, 4, 40, colours);
      TKQBitmap b;
      switch (w.way) {
        case kImageWhole:
          ASSERT_TRUE(b.AssignImageWhole(&plain));
          break;
        case kImage:
          b.AssignImage(&plain);
          break;
      }
      ASSERT_EQ(b.PixelFormat(), kq8p);
      ASSERT_EQ(b.PaletteLength(), 256);
      for (int32_t i = 0; i < 256; ++i)
        EXPECT_TRUE(b.Palette(i) == (i < colours ? plain.Palette(i) : TRGB{0, 0, 0})) << "colour " << i;
      const uint8_t corner = static_cast<uint8_t*>(plain.GetScanline(3))[0];
      KQApplyOrientation(&b, 6);
      ASSERT_EQ(b.Width(), 4);
      EXPECT_EQ(b.PaletteLength(), 256);
      EXPECT_EQ(static_cast<uint8_t*>(b.GetScanline(0))[0], corner);
    }
}

// A whole copy into a picture held in the caller's memory, with each
// allocation failing in turn: it answers, true with the copy or false with
// the picture as it was; it never raises.
TEST(AllocationFailure, AWholeCopyIntoCallerMemoryAnswers) {
  TKQBitmap src;
  ASSERT_TRUE(src.Allocate(5, 4, kq8p));
  src.Fill(9);
  for (int32_t i = 0; i < 256; ++i) src.SetPalette(i, TRGB{uint8_t(i), 1, 2});
  const std::vector<uint8_t> profile = {4, 5, 6};
  src.ColorProfile()->LoadFromBuffer(profile.data(), int32_t(profile.size()));
  const std::vector<uint8_t> want = CopiedState(src, nullptr);
  bool completed = false;
  for (int64_t failAt = 1; !completed && failAt < 1000; ++failAt) {
    std::vector<uint8_t> mem(8 * 6, 3);
    TKQBitmap b;
    b.EncapsulateMemory(mem.data(), 8, 6, kq8g, false, kqboTOPLEFT);
    const std::vector<uint8_t> before = CopiedState(b, nullptr);
    bool ok = false;
    std::string outcome;
    completed = RunFailingAt(failAt, outcome, [&] { ok = b.AssignWhole(&src); }) > 0;
    EXPECT_EQ(outcome, "") << "allocation " << failAt;
    if (ok)
      EXPECT_TRUE(CopiedState(b, nullptr) == want) << "allocation " << failAt;
    else
      EXPECT_TRUE(CopiedState(b, nullptr) == before) << "allocation " << failAt;
  }
  EXPECT_TRUE(completed);
}

// Storage rebuilt in place while each allocation fails in turn - a state
// saved, a new row alignment, a wider picture - on a paletted picture with
// an alpha channel and a colour profile: the step is done with all of them
// kept, or the picture is as it was (and no room is raised); the picture
// is never lost with a saved state that could not be kept, nor left
// without its alpha channel or profile.
TEST(AllocationFailure, StorageRebuiltInPlaceKeepsPaletteAlphaAndProfile) {
  struct TRebuildCase {
    const char* name;
    std::function<void(TKQBitmap&)> op;
    int32_t width;  // afterwards
  };
  const TRebuildCase cases[] = {
      {"SaveState", [](TKQBitmap& b) { b.SaveState(); }, 6},
      {"BitAlignment", [](TKQBitmap& b) { b.SetBitAlignment(8); }, 6},
      {"Width", [](TKQBitmap& b) { b.SetWidth(9); }, 9},
  };
  const std::vector<uint8_t> profile = {4, 5, 6, 7};
  // Pixels, palette and profile of the part both sizes hold, then the
  // alpha channel's.
  const auto state = [](TKQBitmap& b) {
    std::vector<uint8_t> v{uint8_t(b.PixelFormat()), uint8_t(b.Height())};
    for (int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
      if (!row) return std::vector<uint8_t>{0xDE, 0xAD};
      v.insert(v.end(), row, row + std::min(b.Width(), 6));
    }
    for (int32_t i = 0; i < b.PaletteLength(); ++i) {
      const TRGB p = b.Palette(i);
      v.insert(v.end(), {p.r, p.g, p.b});
    }
    v.push_back(0xC1);
    if (const TKQICC* p = b.ColorProfileOpt()) v.insert(v.end(), p->Raw().begin(), p->Raw().end());
    v.push_back(0xC2);
    if (TKQBitmap* a = b.AlphaChannelOpt())
      for (int32_t y = 0; y < a->Height(); ++y) {
        v.push_back(uint8_t(a->Width() == b.Width()));
        const auto* row = static_cast<const uint8_t*>(a->GetScanline(y));
        v.insert(v.end(), row, row + std::min(a->Width(), 6));
      }
    return v;
  };
  for (const TRebuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool completed = false;
    for (int64_t failAt = 1; !completed && failAt < 500; ++failAt) {
      TKQBitmap b;
      ASSERT_TRUE(b.Allocate(6, 5, kq8p));
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x)
          static_cast<uint8_t*>(b.GetScanline(y))[x] = uint8_t(x + 7 * y);
      for (int32_t i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i), 33, uint8_t(200 - i)});
      b.ColorProfile()->LoadFromBuffer(profile.data(), int32_t(profile.size()));
      b.AlphaChannel()->Fill(66);
      b.AlphaChannel()->SetPixelByte(2, 3, 9);
      const std::vector<uint8_t> before = state(b);
      std::string outcome;
      completed = RunFailingAt(failAt, outcome, [&] { c.op(b); }) > 0;
      EXPECT_TRUE(state(b) == before) << "allocation " << failAt << ": " << outcome;
      if (outcome.empty()) {
        EXPECT_EQ(b.Width(), c.width) << "allocation " << failAt;
      } else {
        EXPECT_FALSE(completed);
        EXPECT_EQ(b.Width(), 6) << "allocation " << failAt;
      }
    }
    EXPECT_TRUE(completed);
  }
}

// Every allocation of a resize fails in turn, for a picture in memory (with
// an alpha channel), in a file and in a framework bitmap, grown and cut:
// the bitmap is resized whole or left as it was, and nothing is raised
// (its callers compare the size they asked with the one they got).
TEST(AllocationFailure, ResizeGivesTheWholeResultOrKeepsThePicture) {
  struct TResizeCase {
    const char* name;
    TKQLocation location;
    int32_t w, h;
    TKQHAlign ha;
    TKQVAlign va;
  };
  const TResizeCase cases[] = {
      {"memory, grown", kqMemory, 52, 37, kqhLeft, kqvTop},
      {"memory, cut and centred", kqMemory, 21, 18, kqhCenter, kqvCenter},
      {"file, grown", kqFile, 52, 37, kqhRight, kqvBottom},
      {"framework bitmap, grown", kqTBitmap, 52, 37, kqhLeft, kqvTop},
  };
  for (const TResizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = [&](TKQBitmap& b) {
      if (c.location == kqFile) b.SetMinFileSize(0);
      b.SetLocation(c.location);
      Page(b, kq24RGB);
      ASSERT_EQ(b.Location(), c.location);
      if (c.location == kqMemory) b.SetAlpha(3, 4, 99);
    };
    const auto resize = [&](TKQBitmap& b) { b.Resize(c.w, c.h, 0x204060, 200, c.ha, c.va); };
    TKQBitmap model, original;
    page(model);
    resize(model);
    page(original);
    const std::vector<uint8_t> done = StateWithAlpha(model), before = StateWithAlpha(original);
    ASSERT_EQ(model.Width(), c.w);
    bool completed = false;
    int32_t kept = 0;
    for (int64_t failAt = 1; !completed && failAt < 4000; ++failAt) {
      TKQBitmap b;
      page(b);
      std::string outcome;
      completed = RunFailingAt(failAt, outcome, [&] { resize(b); }) > 0;
      EXPECT_EQ(outcome, "") << "allocation " << failAt;
      if (b.Width() == c.w) {
        EXPECT_TRUE(StateWithAlpha(b) == done) << "allocation " << failAt << " resized in part";
      } else {
        ++kept;
        EXPECT_TRUE(StateWithAlpha(b) == before) << "allocation " << failAt << " changed it";
      }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(kept, 0);
  }
}

// Every allocation of flattening the layers of a viewer whose picture is a
// framework bitmap fails in turn, from the start (while the layers are
// painted) or once they were painted, merged into one or drawn into a
// bitmap: the viewer ends with the flattened picture alone, or with every
// layer as it was, never with its layers given up for a picture it could
// not take or one missing a layer; the bitmap drawn into is the whole
// flattened picture or stays as it was. A top layer with feathered edges is
// never drawn without them.
TEST(AllocationFailure, FlatteningLayersGivesTheFlatPictureOrChangesNothing) {
  struct TFlattenCase {
    const char* name;
    bool drawTo;        // into a bitmap, else merged into the bottom layer
    bool whilePainted;  // armed from the start, else once the top layer was painted
    bool feathered = false;
  };
  const TFlattenCase cases[] = {
      {"merge all, while painting", false, true},
      {"merge all, once painted", false, false},
      {"draw to a bitmap, while painting", true, true},
      {"draw a feathered layer to a bitmap, while painting", true, true, true},
  };
  for (const TFlattenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto make = [&c](TPictrelView& v) {
      v.KQBitmap()->Allocate(20, 12, kq24RGB);
      for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 20; ++x)
          v.KQBitmap()->SetPixels(x, y, TRGB{uint8_t(9 * x), uint8_t(20 * y), 90});
      v.LayersAdd(8, 6, kq24RGB, 2, 3);
      v.KQBitmap()->Fill(0x00FF00);
      if (c.feathered) {
        v.KQBitmap()->AlphaChannel()->Fill(255);
        v.CurrentLayer()->AlphaEdgeFeathering = 2;
      }
      v.SetLayersCurrent(0);
    };
    const auto flatten = [&](TPictrelView& v, TKQBitmap& d) {
      if (c.drawTo)
        v.LayersDrawTo(&d);
      else
        v.LayersMergeAll();
    };
    TPictrelView model(nullptr);
    make(model);
    ASSERT_EQ(model.Layers(0)->Bitmap->Location(), kqTBitmap);
    const std::vector<uint8_t> base = State(*model.Layers(0)->Bitmap);
    const std::vector<uint8_t> top = State(*model.Layers(1)->Bitmap);
    TKQBitmap modelDest(20, 12, kq24RGB), original(20, 12, kq24RGB);
    modelDest.Fill(0x123456);
    original.Fill(0x123456);
    flatten(model, modelDest);
    const std::vector<uint8_t> flat =
        c.drawTo ? State(modelDest) : State(*model.Layers(0)->Bitmap);
    ASSERT_FALSE(flat == (c.drawTo ? State(original) : base));
    bool completed = false;
    int32_t kept = 0;
    for (int64_t failAt = 1; !completed && failAt < 4000; ++failAt) {
      TPictrelView v(nullptr);
      make(v);
      TKQBitmap d(20, 12, kq24RGB);
      d.Fill(0x123456);
      if (c.whilePainted)
        tFailIn = failAt;
      else
        v.OnDrawLayer = [failAt](TObject*, TKQBitmap*, int32_t idx) {
          if (idx == 1) tFailIn = failAt;
        };
      std::string outcome;
      try {
        flatten(v, d);
      } catch (const std::exception& e) {
        outcome = e.what();
      }
      completed = std::exchange(tFailIn, 0) > 0;
      v.OnDrawLayer = nullptr;
      const bool done = c.drawTo ? State(d) == flat : v.LayersCount() == 1;
      if (done) {
        EXPECT_TRUE((c.drawTo ? State(d) : State(*v.Layers(0)->Bitmap)) == flat)
            << "allocation " << failAt << ", " << outcome;
        if (c.drawTo) EXPECT_EQ(v.LayersCount(), 2) << "allocation " << failAt;
        continue;
      }
      ++kept;
      ASSERT_EQ(v.LayersCount(), 2) << "allocation " << failAt;
      EXPECT_TRUE(State(*v.Layers(0)->Bitmap) == base) << "allocation " << failAt;
      EXPECT_TRUE(State(*v.Layers(1)->Bitmap) == top) << "allocation " << failAt;
      EXPECT_TRUE(State(d) == State(original)) << "allocation " << failAt << ", " << outcome;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(kept, 0);
  }
}

// Every allocation of saving a viewer's layers as a layered document fails
// in turn: the save writes the whole document (its merged picture reads
// back as the one saved without failures) or fails and leaves no file, never
// a document with part of a layer or of the merged picture left out.
TEST(AllocationFailure, ALayeredDocumentIsSavedWholeOrNotAtAll) {
  // The codecs and the layered save are the started library's.
  struct TStarted {
    TStarted() { KQLibraryStartup(); }
    ~TStarted() { KQLibraryShutdown(); }
  } started;
  const auto make = [](TPictrelView& v) {
    v.SetLegacyBitmap(false);
    v.KQBitmap()->Allocate(20, 12, kq24RGB);
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 20; ++x)
        v.KQBitmap()->SetPixels(x, y, TRGB{uint8_t(9 * x), uint8_t(20 * y), 90});
    v.LayersAdd(8, 6, kq24RGB, 2, 3);
    v.KQBitmap()->Fill(0x00FF00);
    v.CurrentLayer()->Opacity = 0.5;
    v.SetLayersCurrent(0);
  };
  const kqtest::TScratchDir dir("kqpsdfail");
  const std::string path = dir / "layers.psd";
  const auto merged = [&path]() -> std::vector<uint8_t> {
    TKQBitmap read;
    TPictrelIO in(nullptr);
    in.SetAttachedKQBitmap(&read);
    if (!in.LoadFromFilePSD(path)) return {};
    in.SetAttachedKQBitmap(nullptr);
    return State(read);
  };
  {
    TPictrelView model(nullptr);
    make(model);
    TPictrelIO io(nullptr);
    io.SetAttachedPictrel(&model);
    io.SaveToFilePSD(path);
    ASSERT_FALSE(io.Aborting());
    io.SetAttachedPictrel(nullptr);
  }
  const std::vector<uint8_t> whole = merged();
  ASSERT_FALSE(whole.empty());
  bool completed = false;
  int32_t failed = 0;
  for (int64_t failAt = 1; !completed && failAt < 20000; ++failAt) {
    std::remove(path.c_str());
    TPictrelView v(nullptr);
    make(v);
    TPictrelIO io(nullptr);
    io.SetAttachedPictrel(&v);
    std::string outcome;
    completed = RunFailingAt(failAt, outcome, [&] { io.SaveToFilePSD(path); }) > 0;
    const bool saved = !io.Aborting() && outcome.empty();
    io.SetAttachedPictrel(nullptr);
    if (saved) {
      EXPECT_TRUE(merged() == whole) << "allocation " << failAt;
      continue;
    }
    ++failed;
    EXPECT_FALSE(std::filesystem::exists(path)) << "allocation " << failAt << ", " << outcome;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failed, 0);
}

// Every allocation of making a vector layer fails in turn, with and without
// an owner: the layer is made whole or raises and leaves nothing behind, its
// owner keeping no part of it and the smooth drawing path released.
TEST(AllocationFailure, AVectorLayerIsMadeWholeOrNotAtAll) {
  // The settings and bound libraries a first layer sets up once per process
  // are in place before allocations fail.
  delete new TPictrelVect(nullptr);
  const int32_t smoothRefs = KQGDIPlusRefCount();
  for (const bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "owned" : "without owner");
    TComponent owner(nullptr);
    bool completed = false;
    int32_t failed = 0;
    for (int64_t failAt = 1; !completed && failAt < 4000; ++failAt) {
      std::string outcome;
      TPictrelVect* v = nullptr;
      completed = RunFailingAt(failAt, outcome, [&] {
                    v = new TPictrelVect(owned ? &owner : nullptr);
                  }) > 0;
      if (v == nullptr) {
        ++failed;
        EXPECT_EQ(owner.ComponentCount(), 0) << "allocation " << failAt;
        EXPECT_EQ(KQGDIPlusRefCount(), smoothRefs) << "allocation " << failAt;
        continue;
      }
      EXPECT_TRUE(outcome.empty()) << "allocation " << failAt;
      // Whole: it draws an object.
      v->KQBitmap()->Allocate(10, 10, kq24RGB);
      v->KQBitmap()->Fill(0xFFFFFF);
      const int32_t h = v->AddNewObject(false);
      v->SetObjKind(h, kqkBOX);
      v->SetObjRect(h, TRect{2, 2, 7, 7});
      v->SetObjBrushStyle(h, bsSolid);
      v->SetObjBrushColor(h, 0x0000FF);
      v->CopyObjectsToBack(false, false);
      EXPECT_NE(v->KQBitmap()->Pixels(4, 4), (TRGB{255, 255, 255})) << "allocation " << failAt;
      delete v;
      EXPECT_EQ(owner.ComponentCount(), 0) << "allocation " << failAt;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failed, 0);
  }
}

// Every allocation of burning objects into the picture fails in turn: a
// burn that could not be made whole answers false, raising nothing, with the
// picture as it was and the objects kept.
TEST(AllocationFailure, ABurnThatIsNotWholeKeepsThePicture) {
  const auto make = [](TPictrelVect& v) {
    v.SetLegacyBitmap(false);
    v.KQBitmap()->Allocate(40, 30, kq24RGB);
    v.KQBitmap()->Fill(0xFFFFFF);
    // See-through: drawn through the cache and its alpha pass.
    const int32_t box = v.AddNewObject(kqkBOX, {6, 6, 30, 22}, 0x000000, true);
    v.SetObjBrushStyle(box, bsSolid);
    v.SetObjBrushColor(box, 0x0000FF);
    v.SetObjTransparency(box, 128);
    const int32_t line = v.AddNewObject(kqkLINE, {2, 26, 38, 2}, 0xFF0000, true);
    v.SetObjPenWidth(line, 3);
  };
  std::vector<uint8_t> original;
  {
    TPictrelVect model(nullptr);
    make(model);
    original = State(*model.KQBitmap());
    ASSERT_TRUE(model.CopyObjectsToBack(true, true));
    ASSERT_FALSE(State(*model.KQBitmap()) == original);
  }
  bool completed = false;
  int32_t failed = 0;
  for (int64_t failAt = 1; !completed && failAt < 20000; ++failAt) {
    TPictrelVect v(nullptr);
    make(v);
    std::string outcome;
    bool ok = false;
    completed = RunFailingAt(failAt, outcome, [&] { ok = v.CopyObjectsToBack(true, true); }) > 0;
    EXPECT_EQ(outcome, "") << "allocation " << failAt;
    EXPECT_EQ(v.ObjectsCount(), 2) << "allocation " << failAt;
    if (ok) continue;
    ++failed;
    EXPECT_TRUE(State(*v.KQBitmap()) == original) << "allocation " << failAt << ", " << outcome;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failed, 0);
}

// Every allocation of adding a copy of an object fails in turn: the object
// is added whole or not at all, and the layer keeps no part shared with the
// template (freed twice otherwise).
TEST(AllocationFailure, AnObjectIsAddedWholeOrNotAtAll) {
  bool completed = false;
  int32_t failed = 0;
  for (int64_t failAt = 1; !completed && failAt < 4000; ++failAt) {
    TPictrelVect v(nullptr);
    v.SetObjText(kKQVTemplate, u"label");
    std::string outcome;
    completed = RunFailingAt(failAt, outcome, [&] { v.AddNewObject(false); }) > 0;
    if (outcome.empty()) {
      ASSERT_EQ(v.ObjectsCount(), 1) << "allocation " << failAt;
      continue;
    }
    ++failed;
    EXPECT_EQ(v.ObjectsCount(), 0) << "allocation " << failAt << ", " << outcome;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failed, 0);
}

}  // namespace
