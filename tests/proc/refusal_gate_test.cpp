// Refusals come before the first change: an operation whose work is past
// the step budget, or whose sizes are past the library's limits, raises its
// refusal and leaves the picture's bytes and pixel format, the undo list and
// the finish notification alone, whatever AutoUndo says and whatever format
// the picture has (a grey picture is not left converted to 24 bits). The
// same operations inside their limits run in the protocol as usual.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "convert/pictrel_proc.h"
#include "convert/proc_run.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/resource_limits.h"

namespace {

// A 40 x 30 picture with something in every byte: a bilevel-looking page of
// dark strokes on light ground, so that the measurements have lines to find.
void Page(TKQBitmap& b, TKQPixelFormat Format) {
  ASSERT_TRUE(b.Allocate(40, 30, kq24RGB));
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const bool ink = y % 6 == 2 && x > 3 && x < 36;
      const uint8_t v = ink ? uint8_t(20 + x) : uint8_t(200 + (x * 3 + y) % 50);
      b.SetPixelRGB24(x, y, TRGB{v, uint8_t(v - 5), uint8_t(v - 9)});
    }
  b.SetPixelFormat(Format);
  ASSERT_EQ(b.PixelFormat(), Format);
}

std::vector<uint8_t> Bytes(TKQBitmap& b) {
  std::vector<uint8_t> v;
  const size_t n = static_cast<size_t>((int64_t{b.Width()} * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
    v.insert(v.end(), row, row + n);
  }
  return v;
}

struct TGateCase {
  const char* name;
  // A measurement: it never keeps an undo entry or changes the picture.
  bool measures;
  std::function<void(TPictrelProc&)> inside;
  // Past the limits by its own parameters; empty: the inside call refused by
  // the step budget.
  std::function<void(TPictrelProc&)> past;
};

const std::vector<TGateCase>& GateCases() {
  static const std::vector<TGateCase> cases = {
      {"colour equalisation", false, [](TPictrelProc& p) { p.AutoRiredAdhance1(16, 20, 25, 2); },
       nullptr},
      {"retinex", false, [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); },
       nullptr},
      {"soft shadow", false, [](TPictrelProc& p) { p.AddSoftShadow(3, 3, 3, true, 0, 100); },
       nullptr},
      {"inner shadow", false, [](TPictrelProc& p) { p.AddInnerShadow(3, 3, 3, 0); }, nullptr},
      {"skew", true, [](TPictrelProc& p) { p.SkewDetection(0, 20, 0.1, true); }, nullptr},
      {"skew, reduced copy", true, [](TPictrelProc& p) { p.SkewDetection(20, 20, 0.5, true); },
       nullptr},
      {"fine skew", true, [](TPictrelProc& p) { p.SkewDetectionFine(0, 0.5, 2, false); }, nullptr},
      {"tiles", false, [](TPictrelProc& p) { p.MakeTile(2, 3); },
       [](TPictrelProc& p) { p.MakeTile(INT32_MAX / 8, 2); }},
      {"canvas size", false, [](TPictrelProc& p) { p.ImageResize(50, 20, kqhCenter, kqvCenter); },
       [](TPictrelProc& p) { p.ImageResize(INT32_MAX, INT32_MAX, kqhCenter, kqvCenter); }},
      {"canvas size, 2^30 pixels and one row more", false,
       [](TPictrelProc& p) { p.ImageResize(41, 31); },
       [](TPictrelProc& p) { p.ImageResize(1 << 15, (1 << 15) + 1); }},
      {"resampling", false, [](TPictrelProc& p) { p.Resample(20, 15, rfTriangle, false); },
       [](TPictrelProc& p) { p.Resample(INT32_MAX, 2, rfTriangle, false); }},
      {"resampling, both sides negative", false,
       [](TPictrelProc& p) { p.Resample(-1, 10, rfTriangle, true); },
       [](TPictrelProc& p) { p.Resample(-1, -1, rfTriangle, false); }},
      {"rounded corners", false, [](TPictrelProc& p) { p.RoundImage(5, 5); },
       [](TPictrelProc& p) { p.RoundImage(1 << 20, 1 << 20); }},
  };
  return cases;
}

struct TRun {
  bool raised = false, finished = false;
  std::string message;
  int32_t undo = 0;
};

TRun RunOp(TKQBitmap& b, bool AutoUndo, const std::function<void(TPictrelProc&)>& Op,
         bool RefuseSteps) {
  TRun r;
  if (RefuseSteps) KQSetStepBudgetHook([](int64_t, int64_t) { return false; });
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&b);
  proc.SetAutoUndo(AutoUndo);
  proc.SetUndoLocation(kqMemory);
  proc.OnFinishWork = [&](TObject*) { r.finished = true; };
  try {
    Op(proc);
  } catch (const EKQException& e) {
    r.raised = true;
    r.message = e.what();
  }
  KQSetStepBudgetHook(nullptr);
  r.undo = proc.UndoCount();
  proc.SetAttachedKQBitmap(nullptr);
  return r;
}

TEST(RefusalGate, RefusedOperationsChangeNothingAndOthersRunInTheProtocol) {
  for (const TGateCase& c : GateCases()) {
    for (const bool autoUndo : {false, true}) {
      for (const TKQPixelFormat format : {kq8g, kq24RGB}) {
        SCOPED_TRACE(std::string(c.name) + (autoUndo ? ", AutoUndo" : "") +
                     (format == kq8g ? ", kq8g" : ", kq24RGB"));
        {
          TKQBitmap b;
          Page(b, format);
          const std::vector<uint8_t> before = Bytes(b);
          const TRun r = RunOp(b, autoUndo, c.past ? c.past : c.inside, !c.past);
          EXPECT_TRUE(r.raised) << "not refused";
          EXPECT_NE(r.message.find(" refused: "), std::string::npos) << r.message;
          EXPECT_FALSE(r.finished);
          EXPECT_EQ(r.undo, 0);
          EXPECT_EQ(b.PixelFormat(), format);
          EXPECT_EQ(b.Width(), 40);
          EXPECT_EQ(b.Height(), 30);
          EXPECT_FALSE(b.HasAlphaChannel());
          EXPECT_TRUE(Bytes(b) == before);
        }
        {
          TKQBitmap b;
          Page(b, format);
          const std::vector<uint8_t> before = Bytes(b);
          const TRun r = RunOp(b, autoUndo, c.inside, false);
          EXPECT_FALSE(r.raised) << r.message;
          EXPECT_TRUE(r.finished);
          EXPECT_EQ(r.undo, autoUndo && !c.measures ? 1 : 0);
          if (c.measures) {
            // A measurement of a grey page works on a converted copy.
            EXPECT_EQ(b.PixelFormat(), format);
            EXPECT_TRUE(Bytes(b) == before);
          }
        }
      }
    }
  }
}

// Out of memory in a worker is one exception with one text, after which
// the finish notification does not come.
TEST(RefusalGate, OutOfMemoryRaisesOneException) {
  TKQBitmap b;
  Page(b, kq24RGB);
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&b);
  bool finished = false;
  proc.OnFinishWork = [&](TObject*) { finished = true; };
  try {
    KQRunProcessingOp(proc, {kq24RGB}, "Test", [](TKQBitmap*, int32_t, int32_t, int32_t, int32_t) {
      throw std::bad_alloc();
    });
    ADD_FAILURE() << "nothing raised";
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), kKQOutOfMemoryText);
  }
  EXPECT_FALSE(finished);
  proc.SetAttachedKQBitmap(nullptr);
}

}  // namespace
