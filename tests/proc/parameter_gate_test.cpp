// Parameters an operation cannot work with are refused before anything
// changes, and parameters that change nothing do nothing at all: in both
// the picture keeps its bytes and pixel format (a grey picture is not left
// converted to 24 bits), no undo entry is kept and no finish notification
// comes, whatever AutoUndo says. The same operations with usable parameters
// run in the protocol as usual.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/pictrel_proc.h"
#include "core/bitmap.h"
#include "core/defs.h"

namespace parameter_gate_test {
namespace {

// A 40 x 30 picture with something in every byte.
void Page(TKQBitmap& b, TKQPixelFormat Format) {
  // The fatal assertions compile only in a function returning void, so the picture is handed back
  // through the reference.
  ASSERT_TRUE(b.Allocate(40, 30, kq24RGB));
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      // Rows 2, 8, 14, 20 and 26 get a dark bar in columns 4 to 35, with values 24 to 55;
      // everything else lies in 200 to 249. The smallest v is 24, so taking 5 and 9 off it below
      // cannot wrap.
      const uint8_t v = (y % 6 == 2 && x > 3 && x < 36) ? uint8_t(20 + x)
                                                        : uint8_t(200 + (x * 3 + y) % 50);
      b.SetPixelRGB24(x, y, TRGB{v, uint8_t(v - 5), uint8_t(v - 9)});
    }
  // Converting after the fill lets one pattern serve both formats. The check that follows matters
  // because the test later compares the format with the one asked for here.
  b.SetPixelFormat(Format);
  ASSERT_EQ(b.PixelFormat(), Format);
}

// Copies the pixel bytes row by row, so the result stays valid and unchanged whatever is done to
// the picture afterwards.
std::vector<uint8_t> Bytes(TKQBitmap& b) {
  std::vector<uint8_t> v;
  // Bits are rounded up to whole bytes and anything stored past the pixels is left out: 40 pixels
  // make 40 bytes at 8 bits and 120 at 24. The product is taken in 64 bits.
  const size_t n = static_cast<size_t>((int64_t{b.Width()} * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
    v.insert(v.end(), row, row + n);
  }
  return v;
}

// What a call does: raises its refusal, does nothing at all, or runs.
enum TOutcome { kRefused, kNothing, kRuns };

// One call with its expected outcome. The op runs four times, each time on a new processor and
// picture, so it must not carry anything over from one run to the next.
struct TCase {
  const char* name;
  TOutcome outcome;
  std::function<void(TPictrelProc&)> op;
};

const std::vector<TCase>& Cases() {
  // Built on the first call and kept until the program ends, which is what makes returning a
  // reference valid.
  static const std::vector<TCase> cases = {
      {"local threshold, window 0", kRefused,
       [](TPictrelProc& p) { p.ConvertToBWLocalThreshold(0, kqtMean, 0); }},
      {"local threshold, window 1", kRefused,
       [](TPictrelProc& p) { p.ConvertToBWLocalThreshold(1, kqtMean, 0); }},
      {"local threshold, window 4", kRuns,
       [](TPictrelProc& p) { p.ConvertToBWLocalThreshold(4, kqtMean, 0); }},
      {"colour equalisation, all 0", kRefused,
       [](TPictrelProc& p) { p.AutoRiredAdhance1(0, 0, 0, 0); }},
      {"colour equalisation, slope 90", kRefused,
       [](TPictrelProc& p) { p.AutoRiredAdhance1(16, 90, 25, 2); }},
      {"colour equalisation", kRuns, [](TPictrelProc& p) { p.AutoRiredAdhance1(16, 20, 25, 2); }},
      {"retinex, no scales", kRefused,
       [](TPictrelProc& p) { p.AutoRiredAdhance2(0, 0, 0, 0, false); }},
      {"retinex, unknown curve", kRefused,
       [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 7, 2.0, 240, false); }},
      {"retinex", kRuns, [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); }},
      {"Shen-Castan, all 0", kRefused,
       [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0, 0, 0, 0, true); }},
      {"Shen-Castan, smoothing NaN", kRefused,
       [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0.99, NAN, 7, 0, true); }},
      {"Shen-Castan, smoothing 1", kRefused,
       [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0.99, 1, 7, 0, true); }},
      {"Shen-Castan", kRuns, [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true); }},
      {"bump mapping, all 0", kNothing,
       [](TPictrelProc& p) { p.BumpMapping(0, 0, 0, 0, 0, TRGB{1, 1, 1}); }},
      {"bump mapping, lamp of no height", kNothing,
       [](TPictrelProc& p) { p.BumpMapping(10, 10, 20, 0, 50, TRGB{9, 99, 199}); }},
      {"bump mapping", kRuns,
       [](TPictrelProc& p) { p.BumpMapping(10, 10, 20, 20, 50, TRGB{9, 99, 199}); }},
      {"merge, no picture", kRefused, [](TPictrelProc& p) { p.MergeKQBitmap(nullptr, 50); }},
      {"merge, empty picture", kRefused,
       [](TPictrelProc& p) {
         // Never allocated, so the pointer is good but there are no pixels behind it; the case
         // above covers the null pointer.
         TKQBitmap empty;
         p.MergeKQBitmap(&empty, 50);
       }},
      {"merge", kRuns,
       [](TPictrelProc& p) {
         // Smaller than the 40 x 30 page on purpose: a difference in size is no ground for
         // refusal.
         TKQBitmap other(5, 5, kq24RGB);
         p.MergeKQBitmap(&other, 50);
       }},
      {"white at a point left of the picture", kRefused,
       [](TPictrelProc& p) { p.WhiteBalance_WhiteAt(-5, 10); }},
      {"white at a point below the picture", kRefused,
       [](TPictrelProc& p) { p.WhiteBalance_WhiteAt(5, 30); }},
      {"white at the last pixel", kRuns, [](TPictrelProc& p) { p.WhiteBalance_WhiteAt(39, 29); }},
      {"colour cast from outside", kRefused,
       [](TPictrelProc& p) { p.CastColor(-5, 1000, TRGB{1, 2, 3}, 40); }},
      {"colour cast from right of the picture", kRefused,
       [](TPictrelProc& p) { p.CastColor(40, 0, TRGB{1, 2, 3}, 40); }},
      {"colour cast", kRuns, [](TPictrelProc& p) { p.CastColor(20, 15, TRGB{1, 2, 3}, 40); }},
      {"gamma 0", kRefused,
       [](TPictrelProc& p) { p.GammaCorrect(0, {kqcRed, kqcGreen, kqcBlue}); }},
      {"gamma NaN", kRefused,
       [](TPictrelProc& p) { p.GammaCorrect(NAN, {kqcRed, kqcGreen, kqcBlue}); }},
      {"gamma -2", kRefused,
       [](TPictrelProc& p) { p.GammaCorrect(-2, {kqcRed, kqcGreen, kqcBlue}); }},
      {"gamma infinite", kRefused,
       [](TPictrelProc& p) { p.GammaCorrect(INFINITY, {kqcRed, kqcGreen, kqcBlue}); }},
      {"gamma 1.5", kRuns,
       [](TPictrelProc& p) { p.GammaCorrect(1.5, {kqcRed, kqcGreen, kqcBlue}); }},
      {"channels, unknown letters", kRefused, [](TPictrelProc& p) { p.DisposeChannels("XYZQ"); }},
      {"channels, two letters", kRefused, [](TPictrelProc& p) { p.DisposeChannels("RG"); }},
      {"channels, swapped", kRuns, [](TPictrelProc& p) { p.DisposeChannels("rg0"); }},
      {"grey to colour, no map", kRefused, [](TPictrelProc& p) { p.MapGrayToColor({}); }},
      {"grey to colour", kRuns,
       [](TPictrelProc& p) {
         // One colour for each of the 256 levels of an 8-bit grey.
         std::vector<TRGB> map(256, TRGB{10, 20, 30});
         p.MapGrayToColor(map);
       }},
  };
  return cases;
}

TEST(ParameterGate, UnusableParametersChangeNothingUsableOnesRun) {
  for (const TCase& c : Cases()) {
    for (const bool autoUndo : {false, true}) {
      // The grey format shows whether an operation converts the picture before it checks its
      // parameters; kq24RGB shows changes to the pixels where no conversion is wanted.
      for (const TKQPixelFormat format : {kq8g, kq24RGB}) {
        SCOPED_TRACE(std::string(c.name) + (autoUndo ? ", AutoUndo" : "") +
                     (format == kq8g ? ", kq8g" : ", kq24RGB"));
        TKQBitmap b;
        Page(b, format);
        const std::vector<uint8_t> before = Bytes(b);
        // Declared outside the block below, because the handler writes to them by reference and
        // the checks read them after the processor is gone.
        bool raised = false, finished = false;
        std::string message;
        int32_t undo = 0;
        {
          // The processor lives in its own block, so the picture is examined only after it has
          // been detached and destroyed.
          TPictrelProc proc(nullptr);
          proc.SetAttachedKQBitmap(&b);
          proc.SetAutoUndo(autoUndo);
          proc.SetUndoLocation(kqMemory);
          proc.OnFinishWork = [&](TObject*) { finished = true; };
          try {
            // Only EKQException counts as a refusal. Any other exception leaves the test body and
            // googletest reports it as a failure.
            c.op(proc);
          } catch (const EKQException& e) {
            raised = true;
            message = e.what();
          }
          // Has to be read here, while the processor still exists and the picture is still
          // attached.
          undo = proc.UndoCount();
          proc.SetAttachedKQBitmap(nullptr);
        }
        // Covers all three outcomes: kNothing and kRuns must both come back without an exception.
        // The message is printed so that an unexpected refusal explains itself.
        EXPECT_EQ(raised, c.outcome == kRefused) << message;
        if (raised) EXPECT_NE(message.find(" refused: "), std::string::npos) << message;
        // A run must notify and keep exactly one undo entry with AutoUndo on, none with it off.
        // The pixels are not judged here, and the checks below would not apply to a changed
        // picture, hence the continue.
        if (c.outcome == kRuns) {
          EXPECT_TRUE(finished);
          EXPECT_EQ(undo, autoUndo ? 1 : 0);
          continue;
        }
        EXPECT_FALSE(finished);
        EXPECT_EQ(undo, 0);
        // Fails for an operation that turns kq8g into 24 bits and only then refuses, even if the
        // grey values survive.
        EXPECT_EQ(b.PixelFormat(), format);
        EXPECT_EQ(b.Width(), 40);
        EXPECT_EQ(b.Height(), 30);
        // Compared inside EXPECT_TRUE so that a failure does not print up to 3600 bytes from each
        // side.
        EXPECT_TRUE(Bytes(b) == before);
      }
    }
  }
}

}  // namespace
}  // namespace parameter_gate_test
