/*
 * Checks four small helpers against known numbers: the progress reporter, the abort scope, the
 * byte readers and writers of fixed order, and the conversion between dpi and pixels per metre.
 * For progress, a recorder's callback collects each reported percentage and the whole list is
 * compared, so a surplus report fails as surely as a missing one. The reporter and the abort scope
 * are driven both with and without a caller's own state behind them.
 */
#include "core/progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/byte_order.h"
#include "core/resolution.h"

namespace {

// The callback captures this, so a recorder must stay in place and outlive every use of its event.
struct TRecorder {
  std::vector<int> got;
  TKQProgressEvent Event() {
    return [this](TObject*, int per) { got.push_back(per); };
  }
};

TEST(ProgressSteps, RulesAndFirstReport) {
  // Steps 0..8 at per1 = 100 / 200: every value comes twice.
  struct Case {
    const char* name;
    TKQProgressRule rule;
    int32_t last;
    std::vector<int> want;
  } cases[] = {
      {"changes, first always", kqprChanges, TKQProgressSteps::kNoneYet, {0, 1, 2, 3, 4}},
      {"changes, none before the first row", kqprChanges, 0, {1, 2, 3, 4}},
      {"every step", kqprEveryStep, TKQProgressSteps::kNoneYet, {0, 0, 1, 1, 2, 2, 3, 3, 4}},
  };
  for (const Case& c : cases) {
    TRecorder r;
    const TKQProgressEvent ev = r.Event();
    TKQProgressSteps p(nullptr, ev, c.rule, c.last);
    // per1 becomes 100 / 200 = 0.5. Step 3 gives 1.5 and is expected as 1, so the product is cut
    // and not rounded.
    p.SetUnits(200);
    for (int i = 0; i <= 8; ++i) p.Step(i);
    EXPECT_EQ(r.got, c.want) << c.name;
  }
}

TEST(ProgressSteps, RecordSharesItsFactorAndSender) {
  TRecorder r;
  TObject sender;
  TProgressRec rec;
  rec.Sender = &sender;
  rec.per1 = 10;  // set by a caller before the worker runs
  TObject* seen = nullptr;
  rec.fOnProgress = [&](TObject* s, int per) {
    seen = s;
    r.got.push_back(per);
  };
  TKQProgressSteps p(rec);
  p.Step(3);
  EXPECT_EQ(r.got, std::vector<int>{30});
  EXPECT_EQ(seen, &sender);
  p.SetUnits(200);
  EXPECT_DOUBLE_EQ(rec.per1, 0.5) << "the worker's factor is the record's";
  p.Step(7);  // 3.5
  p.Restart();
  p.Step(6);  // 3 again, reported after a restart
  // The argument here is the percentage itself: Step(3) would give 1.5, cut to 1. It is reported
  // although 3 was the last value sent.
  p.Always(3);
  EXPECT_EQ(r.got, (std::vector<int>{30, 3, 3, 3}));

  TKQProgressSteps none(static_cast<TProgressRec*>(nullptr), kqprEveryStep);
  none.SetUnits(4);
  none.Step(1);  // no record: nothing to call, no crash
  EXPECT_FALSE(none.Assigned());
}

TEST(AbortScope, WritesTheCallersFlagOrItsOwn) {
  bool callers = false;
  TProgressRec rec;
  rec.Aborting = &callers;
  {
    const TKQAbortScope scope(rec);
    scope.Flag() = true;
  }
  EXPECT_TRUE(callers);

  TProgressRec detached;
  // With Aborting null, the flag is held apart from the record, whose pointer must stay null.
  const TKQAbortScope own(detached);
  EXPECT_FALSE(own.Flag());
  own.Flag() = true;
  EXPECT_TRUE(own.Flag());
  EXPECT_EQ(detached.Aborting, nullptr);
}

TEST(ByteOrder, BufferReadsAndWrites) {
  const uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(KQGetLE16(b), 0x3412);
  EXPECT_EQ(KQGetBE16(b), 0x1234);
  EXPECT_EQ(KQGetLE32(b), 0x78563412u);
  EXPECT_EQ(KQGetBE32(b), 0x12345678u);
  uint8_t out[4] = {};
  // A round trip alone would also pass with both orders swapped; the fixed reads above rule that
  // out.
  for (auto [put, get] : {std::pair{&KQPutLE32, &KQGetLE32}, std::pair{&KQPutBE32, &KQGetBE32}}) {
    put(out, 0xF0E1D2C3u);
    EXPECT_EQ(get(out), 0xF0E1D2C3u);
  }
  KQPutBE16(out, 0xABCD);
  EXPECT_EQ(out[0], 0xAB);
  KQPutLE16(out, 0xABCD);
  EXPECT_EQ(out[0], 0xCD);
}

TEST(Resolution, DotsPerInchAndPixelsPerMetre) {
  struct Case {
    double dpi;
    int32_t rounded, truncated;
  } cases[] = {
      {0, 0, 0},
      {72, 2835, 2834},      // 2834.65
      {96, 3780, 3779},      // 3779.53
      {127, 5000, 4999},     // exactly 5000; the cut factor falls just short
      {300, 11811, 11811},   // 11811.02
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KQDpiToPixelsPerMetre(c.dpi), c.rounded) << c.dpi;
    EXPECT_EQ(KQDpiToPixelsPerMetre(c.dpi, kqrrTruncate), c.truncated) << c.dpi;
  }
  struct Back {
    double ppm;
    int32_t dpi;
  } back[] = {{0, 0}, {2835, 72}, {3780, 96}, {11811, 300}, {-3780, -96}, {1, 0}};
  // 11811 * 0.0254 = 299.9994 must come back as 300, so this direction rounds too.
  for (const Back& b : back) EXPECT_EQ(KQPixelsPerMetreToDpi(b.ppm), b.dpi) << b.ppm;
}

}  // namespace
