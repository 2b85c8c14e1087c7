// The operations that weigh their work before they start, on camera-sized
// pictures: at their defaults and at the largest values their dialogs
// offer, each must predict work inside the budget of the picture; past it,
// each must refuse with its own exception and leave the picture and the
// finish notification alone. The budget's hook sees each prediction and
// refuses it, so nothing heavy runs: the pictures are allocated but, but
// for the bilevel page, never touched.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/resource_limits.h"
#include "proc/pictrel_proc.h"
#include "support/hook_scope.h"

namespace {

struct TShape {
  const char* name;
  int32_t w, h;
};

// 24, 48 and 100 MP, as cameras and scanners make them, both ways up.
const TShape kShapes[] = {
    {"24 MP 3:2", 6000, 4000},   {"24 MP portrait", 4000, 6000},
    {"48 MP 4:3", 8000, 6000},   {"48 MP portrait", 6000, 8000},
    {"100 MP 4:3", 11552, 8672}, {"100 MP portrait", 8672, 11552},
};

struct TOpCase {
  const char* name;
  TKQPixelFormat format;
  std::function<void(TPictrelProc&)> op;
};

// The automatic enhancement page's quality q: a copy (q + 3)^2 wide and a
// window of q / 2 columns a side.
void AutoEnhance(TPictrelProc& p, int32_t q) {
  p.AutoRiredAdhance1((q + 3) * (q + 3), 20, 25, std::max(1, q / 2));
}

// Defaults (the dialogs' starting values, the values the library is
// usually called with) and the dialogs' largest values; operations without
// a dialog at the ends of the ranges a caller is given.
const std::vector<TOpCase>& OpCases() {
  static const std::vector<TOpCase> cases = {
      {"soft shadow, radius 3, offset 3", kq24RGB,
       [](TPictrelProc& p) { p.AddSoftShadow(3, 3, 3, true, 0, 100); }},
      {"soft shadow, radius 100, offset 30", kq24RGB,
       [](TPictrelProc& p) { p.AddSoftShadow(100, 30, 30, true, 0, 100); }},
      {"soft shadow in place, radius 100, offset -30", kq24RGB,
       [](TPictrelProc& p) { p.AddSoftShadow(100, -30, -30, false, 0, 100); }},
      {"inner shadow, radius 3, offset 3", kq24RGB,
       [](TPictrelProc& p) { p.AddInnerShadow(3, 3, 3, 0); }},
      {"inner shadow, radius 100, offset 30", kq24RGB,
       [](TPictrelProc& p) { p.AddInnerShadow(100, 30, 30, 0); }},
      {"automatic enhancement, quality 5", kq24RGB, [](TPictrelProc& p) { AutoEnhance(p, 5); }},
      {"automatic enhancement, quality 10", kq24RGB, [](TPictrelProc& p) { AutoEnhance(p, 10); }},
      {"retinex, 3 scales", kq24RGB,
       [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); }},
      {"retinex, 3 scales of luminance", kq24RGB,
       [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 0, 1.5, 240, true); }},
      {"skew, full size, 0.1 degrees over 20", kq24RGB,
       [](TPictrelProc& p) { p.SkewDetection(0, 20, 0.1, true); }},
      {"skew, full size, 0.1 degrees over 180", kq24RGB,
       [](TPictrelProc& p) { p.SkewDetection(0, 180, 0.1, true); }},
      {"skew, reduced to 1000 wide", kq24RGB,
       [](TPictrelProc& p) { p.SkewDetection(1000, 20, 0.1, true); }},
      {"skew of a bilevel page, 0.1 degrees over 20", kq1g,
       [](TPictrelProc& p) { p.SkewDetection(0, 20, 0.1, false); }},
      {"skew of a bilevel page, 0.1 degrees over 180", kq1g,
       [](TPictrelProc& p) { p.SkewDetection(0, 180, 0.1, false); }},
      {"fine skew, 0.1 degrees over 2", kq24RGB,
       [](TPictrelProc& p) { p.SkewDetectionFine(0, 0.1, 2, false); }},
      {"fine skew of the whole picture, 0.1 degrees over 1", kq24RGB,
       [](TPictrelProc& p) { p.SkewDetectionFine(0, 0.1, 1, true); }},
  };
  return cases;
}

// A picture of the shape, its pixels left as the allocator gives them
// (nothing reads them before the budget refuses), but for the bilevel page,
// whose black pixels are counted first: white with lines of text, one
// pixel in twelve black, as on a scanned page.
void Picture(TKQBitmap& b, const TShape& s, TKQPixelFormat Format) {
  ASSERT_TRUE(b.Allocate(s.w, s.h, Format));
  if (Format != kq1g) return;
  const size_t bytes = static_cast<size_t>((s.w + 7) / 8);
  for (int32_t y = 0; y < s.h; ++y)
    std::memset(b.GetScanline(y), (y / 40) % 6 == 0 ? 0x0F : 0xFF, bytes);
}

// What the hook saw of one operation.
struct TSeen {
  int64_t steps = -2, budget = 0;
  bool refused = false, finished = false;
  std::string message;
};

TSeen RunRefused(TKQBitmap& b, const std::function<void(TPictrelProc&)>& Op) {
  TSeen seen;
  kqtest::THookScope budget(KQSetStepBudgetHook, [&](int64_t Steps, int64_t Budget) {
    // The first prediction is the one that stops the operation.
    if (seen.steps == -2) {
      seen.steps = Steps;
      seen.budget = Budget;
    }
    return false;
  });
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&b);
  proc.OnFinishWork = [&](TObject*) { seen.finished = true; };
  try {
    Op(proc);
  } catch (const EKQException& e) {
    seen.refused = true;
    seen.message = e.what();
  }
  budget.Restore();
  proc.SetAttachedKQBitmap(nullptr);
  return seen;
}

TEST(StepBudget, EveryWeighedOperationFitsCameraPicturesAtItsDefaultsAndMaxima) {
  for (const TShape& s : kShapes) {
    for (const TKQPixelFormat format : {kq24RGB, kq1g}) {
      TKQBitmap picture;
      Picture(picture, s, format);
      for (const TOpCase& c : OpCases()) {
        if (c.format != format) continue;
        SCOPED_TRACE(std::string(s.name) + ": " + c.name);
        const TSeen seen = RunRefused(picture, c.op);
        ASSERT_NE(seen.steps, -2) << "the work was not weighed";
        EXPECT_GE(seen.steps, 0);
        EXPECT_LE(seen.steps, seen.budget) << seen.steps / (int64_t{s.w} * s.h) << " steps a pixel";
        // Refused by the hook all the same: raised, and no finish.
        EXPECT_TRUE(seen.refused);
        EXPECT_FALSE(seen.finished);
        EXPECT_EQ(picture.Width(), s.w);
        EXPECT_EQ(picture.Height(), s.h);
        EXPECT_FALSE(picture.HasAlphaChannel());
      }
    }
  }
}

// Parameters that multiply the work past the budget on a small picture
// (whose budget is the floor): each is refused by the budget itself, with
// its operation's text, and changes nothing.
TEST(StepBudget, WorkPastTheBudgetIsRefusedAloud) {
  struct TRefusal {
    const char* name;
    int32_t w, h;
    const char* operation;
    std::function<void(TPictrelProc&)> op;
  };
  const TRefusal cases[] = {
      {"retinex over 1e9 scales", 64, 48, "AutoRiredAdhance2",
       [](TPictrelProc& p) { p.AutoRiredAdhance2(1000000000, 2, 2.0, 240, false); }},
      {"colour equalisation comparing every pixel of 600 x 400", 600, 400, "AutoRiredAdhance1",
       [](TPictrelProc& p) { p.AutoRiredAdhance1(100000, 10, 50, 4); }},
      {"fine skew of a 1 x 40000 strip", 1, 40000, "SkewDetectionFine",
       [](TPictrelProc& p) { p.SkewDetectionFine(0, 0.1, 2, false); }},
      {"fine skew in steps of 1e-9 degrees", 64, 48, "SkewDetectionFine",
       [](TPictrelProc& p) { p.SkewDetectionFine(3, 1e-9, 2, false); }},
      {"skew of a 64 x 48 page resampled to 1e6 wide", 64, 48, "SkewDetection",
       [](TPictrelProc& p) { p.SkewDetection(1000000, 20, 0.1, true); }},
      {"soft shadow grown by offsets of 1e9", 32, 32, "AddSoftShadow",
       [](TPictrelProc& p) { p.AddSoftShadow(3, 1000000000, -1000000000, true, 0, 50); }},
  };
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b, before;
    ASSERT_TRUE(b.Allocate(c.w, c.h, kq24RGB));
    b.Fill(0x336699);
    b.SetPixelRGB24(0, 0, TRGB{1, 2, 3});
    before.Assign(&b);
    TPictrelProc proc(nullptr);
    proc.SetAttachedKQBitmap(&b);
    bool finished = false;
    proc.OnFinishWork = [&](TObject*) { finished = true; };
    try {
      c.op(proc);
      ADD_FAILURE() << "not refused";
    } catch (const EKQException& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind(std::string(c.operation) + " refused: ", 0), 0u) << m;
    }
    EXPECT_FALSE(finished);
    ASSERT_EQ(b.Width(), c.w);
    ASSERT_EQ(b.Height(), c.h);
    EXPECT_FALSE(b.HasAlphaChannel());
    for (int32_t y = 0; y < c.h; ++y)
      ASSERT_EQ(std::memcmp(b.GetScanline(y), before.GetScanline(y), static_cast<size_t>(c.w) * 3),
                0);
  }
}

}  // namespace
