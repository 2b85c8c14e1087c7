// Refusals come before the first change: an operation whose work is past
// the step budget, or whose sizes are past the library's limits, raises its
// refusal and leaves the picture's bytes and pixel format, the undo list and
// the finish notification alone, whatever AutoUndo says and whatever format
// the picture has (a grey picture is not left converted to 24 bits). The
// same operations inside their limits run in the protocol as usual.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/resource_limits.h"
#include "platform/system.h"
#include "proc/fourier.h"
#include "proc/median_filter.h"
#include "proc/pictrel_proc.h"
#include "proc/pixel_encryption.h"
#include "proc/proc_run.h"
#include "proc/sobel_motion.h"
#include "support/hook_scope.h"

namespace {

// A 40 x 30 picture with something in every byte: a bilevel-looking page of
// dark strokes on light ground, so that the measurements have lines to find.
// Its kinds: the page; a frame of two fields, every other row darker; and
// one whose strokes are two rows deep, so that no field stands out; and a
// single pixel of the page.
enum TPageKind { kStrokes, kFields, kDeepStrokes, kOnePixel };

void Page(TKQBitmap& b, TKQPixelFormat Format, TPageKind Kind = kStrokes) {
  const int32_t w = Kind == kOnePixel ? 1 : 40, h = Kind == kOnePixel ? 1 : 30;
  ASSERT_TRUE(b.Allocate(w, h, kq24RGB));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t r = y % 6;
      const bool ink = (r == 2 || (Kind == kDeepStrokes && r == 3)) && x > 3 && x < 36;
      uint8_t v = ink ? uint8_t(20 + x) : uint8_t(200 + (x * 3 + y) % 50);
      if (Kind == kFields && y % 2 == 1) v = uint8_t(v / 3 + 9);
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

// What refuses a case: the step budget, the room the process has (none at
// all: the memory and the temporary folder both answer 0), or its own
// parameters past the limits.
enum TLimit { kSteps, kRoom, kSizes };

// How a case runs inside its limits: in the protocol (an undo entry under
// AutoUndo, then the finish notification); on the picture directly, with
// neither (the pen marker, the histogram); or as a measurement that sends
// the finish notification only (the histogram comparison converts the
// picture in place first; the grey comparison fills a map of differences).
enum TRunKind { kInProtocol, kDirect, kFinishesOnly };

struct TGateCase {
  const char* name;
  // A measurement: it never keeps an undo entry or changes the picture.
  bool measures;
  std::function<void(TPictrelProc&)> inside;
  // Past the limits by its own parameters; empty: the inside call refused by
  // the step budget.
  std::function<void(TPictrelProc&)> past;
  TLimit limit = kSteps;
  // The formats the limit refuses it in: a kq24RGB operation on a grey page
  // is refused the room to convert it. In the others it runs under the
  // limit as it runs inside it (nothing is refused that needs no room).
  std::vector<TKQPixelFormat> refusedIn = {kq8g, kq24RGB};
  TPageKind page = kStrokes;
  TRunKind kind = kInProtocol;
  // The finish notifications it sends when it runs (none when kDirect).
  int32_t finishes = 1;
};

TGateCase Sized(const char* Name, std::function<void(TPictrelProc&)> Inside,
                std::function<void(TPictrelProc&)> Past, TPageKind Page = kStrokes) {
  return {Name, false, std::move(Inside), std::move(Past), kSizes, {kq8g, kq24RGB}, Page};
}

TGateCase Room(const char* Name, std::function<void(TPictrelProc&)> Inside,
               std::vector<TKQPixelFormat> RefusedIn = {kq8g, kq24RGB}, TPageKind Page = kStrokes) {
  return {Name, false, std::move(Inside), nullptr, kRoom, std::move(RefusedIn), Page};
}

// Operations made of steps that each report finishing: a resampling
// twice (when the resampled picture is made, and at the end); a canvas size
// of a single pixel twice (its clearing, and at the end); the clearing of
// hidden text three times (its two writes, and at the end).
TGateCase Finishing(int32_t Count, TGateCase c) {
  c.finishes = Count;
  return c;
}

// Works outside the protocol; refused in RefusedIn for the room it needs.
TGateCase Outside(TRunKind Kind, const char* Name, std::function<void(TPictrelProc&)> Inside,
                  std::vector<TKQPixelFormat> RefusedIn) {
  TGateCase c = Room(Name, std::move(Inside), std::move(RefusedIn));
  c.kind = Kind;
  return c;
}

const double kUneven5x5[25] = {1, 2, 3, 2, 1, 0, 4, 1, 4, 0, 2, 1, 9,
                               1, 2, 0, 4, 1, 4, 0, 1, 2, 3, 2, 5};
const double kThin1x31[31] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                              2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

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
      Sized(
          "tiles", [](TPictrelProc& p) { p.MakeTile(2, 3); },
          [](TPictrelProc& p) { p.MakeTile(INT32_MAX / 8, 2); }),
      Sized(
          "canvas size", [](TPictrelProc& p) { p.ImageResize(50, 20, kqhCenter, kqvCenter); },
          [](TPictrelProc& p) { p.ImageResize(INT32_MAX, INT32_MAX, kqhCenter, kqvCenter); }),
      Sized(
          "canvas size, 2^30 pixels and one row more",
          [](TPictrelProc& p) { p.ImageResize(41, 31); },
          [](TPictrelProc& p) { p.ImageResize(1 << 15, (1 << 15) + 1); }),
      // A single pixel is first cleared to the background by its own
      // clearing, which reports its own finish.
      Finishing(2, Sized(
          "canvas size of a single pixel",
          [](TPictrelProc& p) { p.ImageResize(4, 3, kqhCenter, kqvCenter); },
          [](TPictrelProc& p) { p.ImageResize(INT32_MAX, 2, kqhCenter, kqvCenter); }, kOnePixel)),
      Finishing(2, Sized(
          "resampling", [](TPictrelProc& p) { p.Resample(20, 15, rfTriangle, false); },
          [](TPictrelProc& p) { p.Resample(INT32_MAX, 2, rfTriangle, false); })),
      Finishing(2, Sized(
          "resampling, both sides negative",
          [](TPictrelProc& p) { p.Resample(-1, 10, rfTriangle, true); },
          [](TPictrelProc& p) { p.Resample(-1, -1, rfTriangle, false); })),
      Sized(
          "rounded corners", [](TPictrelProc& p) { p.RoundImage(5, 5); },
          [](TPictrelProc& p) { p.RoundImage(1 << 20, 1 << 20); }),
      // Refused for the room they need.
      Room("tiles, no room", [](TPictrelProc& p) { p.MakeTile(2, 3); }),
      Room("canvas size, no room",
           [](TPictrelProc& p) { p.ImageResize(50, 20, kqhCenter, kqvCenter); }),
      Finishing(2, Room("resampling, no room",
                 [](TPictrelProc& p) { p.Resample(20, 15, rfTriangle, false); })),
      Room("rotation", [](TPictrelProc& p) { p.Rotate(30, kqrBilinear); }),
      Room("rotation with the crop that follows",
           [](TPictrelProc& p) { p.RotateAndCrop(10, kqrBilinear); }),
      Room("crop", [](TPictrelProc& p) { p.Crop(2, 3, 30, 25); }),
      Room("sharpen", [](TPictrelProc& p) { p.Sharpen(50, 3); }),
      Room("blur", [](TPictrelProc& p) { p.Blur(2); }),
      Room("blur, widest kernel", [](TPictrelProc& p) { p.Blur(60); }),
      // A bilevel operation: the page cannot be made bilevel without room.
      Room("isolated pixels", [](TPictrelProc& p) { p.RemoveIsolatedPixels(0, 2); }),
      Room("3 x 3 filter",
           [](TPictrelProc& p) {
             p.ApplyFilter(TGraphFilter{{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16});
           }),
      Room("reflection", [](TPictrelProc& p) { p.Reflection(0, 255, 50); }),
      Room("flip", [](TPictrelProc& p) { p.Flip(fdHorizontal); }, {}),
      Room("clear", [](TPictrelProc& p) { p.Clear(); }, {}),
      Room("clear of no selection", [](TPictrelProc& p) { p.ClearSel(); }, {}),
      Room("colour reduction, dithered", [](TPictrelProc& p) { p.ConvertTo(16, kqDithering); }),
      Room("colour reduction", [](TPictrelProc& p) { p.ConvertTo(16, kqThreshold); }, {kq8g}),
      Room("colour reduction to two", [](TPictrelProc& p) { p.ConvertTo(2, kqOrdered); }, {kq8g}),
      Room("reduction to a palette",
           [](TPictrelProc& p) {
             TRGB palette[8];
             p.ConvertToPalette(8, palette, kqThreshold);
           },
           {kq8g}),
      Room("format conversion",
           [](TPictrelProc& p) { p.ConvertTo(kq48RGB, kqptMedianCut, kqdtSolid); }),
      Room("format conversion to a palette",
           [](TPictrelProc& p) { p.ConvertTo(kq8p, kqptMedianCut, kqdtErrorDiffusion); }),
      Room("bilevel, ordered", [](TPictrelProc& p) { p.ConvertToBWOrdered(); }, {kq8g}),
      Room("bilevel, threshold", [](TPictrelProc& p) { p.ConvertToBWThreshold(); }, {kq8g}),
      Room("bilevel, Floyd-Steinberg", [](TPictrelProc& p) { p.ConvertToBW_FloydSteinberg(); },
           {kq8g}),
      Room("bilevel, local threshold", [](TPictrelProc& p) { p.ConvertToBWLocalThreshold(); },
           {kq8g}),
      Room("hidden text", [](TPictrelProc& p) { p.WriteHiddenText("hidden"); }, {kq8g}),
      Finishing(3, Room("hidden text cleared", [](TPictrelProc& p) { p.ClearHiddenText(); },
                        {kq8g})),
      Room("encryption", [](TPictrelProc& p) { p.Encrypt(std::string("pass phrase"), kqeaTEA); },
           {}),
      Room("decryption", [](TPictrelProc& p) { p.Decrypt(std::string("pass phrase"), kqeaTEA2); },
           {}),
      Room("deinterlace", [](TPictrelProc& p) { p.Deinterlace(kqdDiscard); }, {kq8g}),
      Room(
          "deinterlace of a frame of two fields",
          [](TPictrelProc& p) { p.Deinterlace(kqdIntelliMerge); }, {kq8g}, kFields),
      // The measurement finds no fields: nothing changes, a grey page stays
      // grey; it is measured on a 24-bit copy, which needs room.
      {"deinterlace of a page without fields",
       true,
       [](TPictrelProc& p) { p.Deinterlace(kqdIntelliMerge); },
       nullptr,
       kRoom,
       {kq8g},
       kDeepStrokes},
      {"hidden text read",
       true,
       [](TPictrelProc& p) { p.ReadHiddenText(); },
       nullptr,
       kRoom,
       {kq8g}},
      Room("Sobel edges", [](TPictrelProc& p) { p.EdgeDetect_Sobel(); }),
      Room("Shen-Castan edges",
           [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true); }),
      Room("automatic sharpening", [](TPictrelProc& p) { p.AutoSharp(50, 0.9); }),
      Room("median filter",
           [](TPictrelProc& p) { p.MedianFilter(5, 5, 50, 50, 50, 50, mfMedianFilter); }),
      Room("median edges",
           [](TPictrelProc& p) { p.MedianFilter(3, 7, 50, 50, 50, 30, mfEdgeExtract); }),
      Room("Wallis filter",
           [](TPictrelProc& p) { p.WallisFilter(30, 30, 50, 50, 50, 50, 50, false); }),
      Room("motion blur", [](TPictrelProc& p) { p.MotionBlur(30, 8, 3); }),
      Room("lens", [](TPictrelProc& p) { p.Lens(20, 15, 20, 14, 2.0); }),
      Room("wave", [](TPictrelProc& p) { p.Wave(3, 10, 0, false); }),
      Room("radial stretch",
           [](TPictrelProc& p) {
             p.RadialStretch(0.1, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.4);
           }),
      Room("bump mapping",
           [](TPictrelProc& p) {
             p.BumpMapping(10, 10, 20, 20, 50, TRGB{9, 99, 199});
           }),
      Room("unsharp mask", [](TPictrelProc& p) { p.UnsharpMask(2.0, 1.0, 0.0); }),
      Room("luminance adaptation", [](TPictrelProc& p) { p.AutoRiredAdhance3(1.5, 20); }),
      Room("channel shift", [](TPictrelProc& p) { p.ShiftChannel(3, -2, kqcGreen, 0); }),
      Room("colour cast",
           [](TPictrelProc& p) {
             p.CastColor(20, 15, TRGB{1, 2, 3}, 40);
           }),
      Room("alpha cast", [](TPictrelProc& p) { p.CastAlpha(20, 15, 90, 40); }),
      Room("merge with a grey picture",
           [](TPictrelProc& p) {
             TKQBitmap grey(40, 30, kq8g);
             p.MergeKQBitmap(&grey, 50);
           }),
      Room("chroma key",
           [](TPictrelProc& p) {
             p.RemoveChromaKey(TRGB{30, 25, 20}, 0.2, 0, 0, 0, true);
           }),
      Room("transparent colours",
           [](TPictrelProc& p) {
             p.SetTransparentColors(TRGB{0, 0, 0}, TRGB{120, 120, 120}, 0);
           }),
      Outside(kDirect, "histogram",
              [](TPictrelProc& p) {
                THistogramItem hist[256];
                p.GetHistogram(std::span<THistogramItem, 256>(hist), {kqhcRed, kqhcGray});
              },
              {kq8g}),
      Outside(kFinishesOnly, "histogram comparison",
              [](TPictrelProc& p) {
                TKQBitmap other(40, 30, kq24RGB);
                p.CompareHistogramWith(&other, kqcmpHamming, false);
              },
              {kq8g}),
      Outside(kFinishesOnly, "comparison with a map of differences",
              [](TPictrelProc& p) {
                TKQBitmap other(40, 30, kq24RGB), diff(1, 1, kq8g);
                p.CompareWith(&other, &diff);
              },
              {kq24RGB}),
      // A measurement: its tracing grid, held in memory, is weighed first.
      {"object separation",
       true,
       [](TPictrelProc& p) { p.SeparateObjects(4, false); },
       nullptr,
       kRoom,
       {kq8g, kq24RGB},
       kStrokes,
       kFinishesOnly},
      Outside(kDirect, "pen marker",
              [](TPictrelProc& p) { p.PaintPenMarker(20, 15, 9, 0x0000FF, 0xFFFFFF, 255); },
              {kq8g}),
      Room("feathered alpha", [](TPictrelProc& p) { p.FeatherAlphaEdges(3); }, {}),
      Room("convolution", [](TPictrelProc& p) { p.Convolve(kUneven5x5, 5, 5, 1.0 / 60); }),
      {"convolution, steps", false, [](TPictrelProc& p) { p.Convolve(kUneven5x5, 5, 5, 1.0 / 60); },
       nullptr},
      {"convolution, thin kernel, steps", false,
       [](TPictrelProc& p) { p.Convolve(kThin1x31, 31, 1, 1.0 / 42); }, nullptr},
      // Its work is weighed before it starts, by weights or by transforms.
      {"motion blur, steps", false, [](TPictrelProc& p) { p.MotionBlur(30, 8, 3); }, nullptr},
      {"motion blur, wide spread, steps", false,
       [](TPictrelProc& p) { p.MotionBlur(30, 1000, 100); }, nullptr},
      // A transform of the picture changes nothing: a grey page is read
      // through a copy, not converted.
      {"Fourier transform", true, [](TPictrelProc& p) { p.FTCreateImage(kqitGrayscale, -1, -1); },
       [](TPictrelProc& p) { p.FTCreateImage(kqitRGB, TKQFtImage::kMaxSize + 1, -1); }, kSizes},
      {"Fourier transform of a resized copy", true,
       [](TPictrelProc& p) { p.FTCreateImage(kqitRGB, 64, 16); }, nullptr, kRoom},
      Room("spectrum zone cleared", [](TPictrelProc& p) { p.FTClearZone(2, 2, 8, 8, false); }),
      Room("spectrum zone cleared, grey", [](TPictrelProc& p) { p.FTClearZone(0, 0, 4, 4, true); }),
      Room("maximum", [](TPictrelProc& p) { p.Maximum(20); }),
      Room("opening", [](TPictrelProc& p) { p.Opening(2); }),
  };
  return cases;
}

struct TRun {
  bool raised = false;
  int32_t finished = 0;  // finish notifications sent
  std::string message;
  int32_t undo = 0;
  bool autoUndo = false;  // AutoUndo after the run
};

TRun RunOp(TKQBitmap& b, bool AutoUndo, const std::function<void(TPictrelProc&)>& Op,
           bool RefuseSteps, bool NoRoom = false) {
  TRun r;
  std::optional<kqtest::THookScope> steps, memory, disk;
  if (RefuseSteps) steps.emplace(KQSetStepBudgetHook, [](int64_t, int64_t) { return false; });
  if (NoRoom) {
    memory.emplace(KQSetAvailableMemoryHook, [] { return int64_t{0}; });
    disk.emplace(KQSetFreeDiskHook, [](const std::string&) { return int64_t{0}; });
  }
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&b);
  proc.SetAutoUndo(AutoUndo);
  proc.SetUndoLocation(kqMemory);
  proc.OnFinishWork = [&](TObject*) { ++r.finished; };
  try {
    Op(proc);
  } catch (const EKQException& e) {
    r.raised = true;
    r.message = e.what();
  }
  steps.reset();
  memory.reset();
  disk.reset();
  r.undo = proc.UndoCount();
  r.autoUndo = proc.AutoUndo();
  proc.SetAttachedKQBitmap(nullptr);
  return r;
}

TEST(RefusalGate, RefusedOperationsChangeNothingAndOthersRunInTheProtocol) {
  for (const TGateCase& c : GateCases()) {
    for (const bool autoUndo : {false, true}) {
      for (const TKQPixelFormat format : {kq8g, kq24RGB}) {
        SCOPED_TRACE(std::string(c.name) + (autoUndo ? ", AutoUndo" : "") +
                     (format == kq8g ? ", kq8g" : ", kq24RGB"));
        const bool refused =
            std::find(c.refusedIn.begin(), c.refusedIn.end(), format) != c.refusedIn.end();
        // Under the limit, then inside it.
        for (const bool limited : {true, false}) {
          SCOPED_TRACE(limited ? (refused ? "refused" : "under the limit, not refused") : "inside");
          TKQBitmap b;
          Page(b, format, c.page);
          const std::vector<uint8_t> before = Bytes(b);
          const int32_t width = b.Width(), height = b.Height();
          const TRun r = !limited ? RunOp(b, autoUndo, c.inside, false)
                         : c.limit == kSizes
                             ? RunOp(b, autoUndo, c.past, false)
                             : RunOp(b, autoUndo, c.inside, c.limit == kSteps, c.limit == kRoom);
          // Refused or not, the operation leaves AutoUndo as it found it.
          EXPECT_EQ(r.autoUndo, autoUndo);
          if (limited && refused) {
            EXPECT_TRUE(r.raised) << "not refused";
            EXPECT_NE(r.message.find(" refused: "), std::string::npos) << r.message;
            EXPECT_EQ(r.finished, 0);
            EXPECT_EQ(r.undo, 0);
            EXPECT_EQ(b.PixelFormat(), format);
            EXPECT_EQ(b.Width(), width);
            EXPECT_EQ(b.Height(), height);
            EXPECT_FALSE(b.HasAlphaChannel());
            EXPECT_TRUE(Bytes(b) == before);
            continue;
          }
          EXPECT_FALSE(r.raised) << r.message;
          EXPECT_EQ(r.finished, c.kind != kDirect ? c.finishes : 0);
          // A picture below 2 x 2 keeps no undo entry.
          EXPECT_EQ(r.undo, autoUndo && !c.measures && c.kind == kInProtocol && width >= 2 &&
                                    height >= 2
                                ? 1
                                : 0);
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

// Parameters that leave the picture as it is do nothing at all; those that
// are invalid (not a number, a negative size, a kernel the convolution
// cannot use, a point outside the picture, an empty map) raise the
// operation's refusal. Either way a grey page is not converted, no undo
// entry is kept and no finish notification comes, whatever AutoUndo says;
// the same operations with usable parameters run as usual.
TEST(RefusalGate, ParametersThatChangeNothingChangeNothing) {
  static const double k3x3[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  static const double k4x4[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  static const double kNaN3x3[9] = {1, 1, 1, 1, NAN, 1, 1, 1, 1};
  static const std::vector<double> k2001x2(4002, 1.0);
  // What a call does: raises its refusal, does nothing at all, or (the
  // same operation with usable parameters) runs in the protocol as usual.
  enum TOutcome { kRefused, kNothing, kRuns };
  struct TCase {
    std::string name;
    TOutcome outcome;
    std::function<void(TPictrelProc&)> op;
  };
  std::vector<TCase> cases = {
      {"convolution 2 x 2", kRefused, [](TPictrelProc& p) { p.Convolve(k4x4, 2, 2, 0.25); }},
      {"convolution 4 x 4", kRefused, [](TPictrelProc& p) { p.Convolve(k4x4, 4, 4, 1.0 / 16); }},
      {"convolution 2001 x 2", kRefused,
       [](TPictrelProc& p) { p.Convolve(k2001x2, 2001, 2, 1.0 / 4002); }},
      {"convolution 0 x 0", kRefused, [](TPictrelProc& p) { p.Convolve(k3x3, 0, 0, 1); }},
      {"convolution, fewer weights than the kernel", kRefused,
       [](TPictrelProc& p) { p.Convolve(std::span<const double>(k3x3, 4), 3, 3, 1.0 / 9); }},
      {"convolution, factor 0", kRefused, [](TPictrelProc& p) { p.Convolve(k3x3, 3, 3, 0); }},
      {"convolution, a weight not a number", kRefused,
       [](TPictrelProc& p) { p.Convolve(kNaN3x3, 3, 3, 1); }},
      {"median, window 0", kNothing,
       [](TPictrelProc& p) { p.MedianFilter(0, 0, 0, 0, 1, 0, mfMedianFilter); }},
      {"median, window of 3 pixels", kNothing,
       [](TPictrelProc& p) { p.MedianFilter(1, 3, 0, 0, 1, 0, mfMedianFilter); }},
      {"median, window -5", kRefused,
       [](TPictrelProc& p) { p.MedianFilter(-5, -5, 0, 0, 1, 0, mfMedianFilter); }},
      {"median, window larger than the picture", kNothing,
       [](TPictrelProc& p) { p.MedianFilter(100000, 100000, 0, 0, 1, 0, mfMedianFilter); }},
      {"sharpening median, window wider than the picture", kNothing,
       [](TPictrelProc& p) { p.MedianFilter(40, 3, 50, 50, 50, 50, mfSharpen); }},
      {"maximum 0", kNothing, [](TPictrelProc& p) { p.Maximum(0); }},
      {"maximum -1", kRefused, [](TPictrelProc& p) { p.Maximum(-1); }},
      {"minimum 0", kNothing, [](TPictrelProc& p) { p.Minimum(0); }},
      {"minimum -1", kRefused, [](TPictrelProc& p) { p.Minimum(-1); }},
      {"sharpen 0", kNothing, [](TPictrelProc& p) { p.Sharpen(0, 0); }},
      // Windows are at least 21 pixels; past the padded picture no pixel is
      // computed, and only the thresholding still changes it (to white).
      {"Wallis filter, windows past the picture", kNothing,
       [](TPictrelProc& p) { p.WallisFilter(INT32_MAX, INT32_MAX, 50, 50, 50, 50, 50, false); }},
      {"Wallis filter, window wider than the picture", kNothing,
       [](TPictrelProc& p) { p.WallisFilter(200, 30, 50, 50, 50, 50, 50, false); }},
      {"Wallis filter, windows past the picture, thresholding", kRuns,
       [](TPictrelProc& p) { p.WallisFilter(INT32_MAX, INT32_MAX, 50, 50, 50, 50, 50, true); }},
      {"Wallis filter, window 0", kRuns,
       [](TPictrelProc& p) { p.WallisFilter(0, 0, 50, 50, 50, 50, 50, false); }},
      {"unsharp mask, radius -1", kRefused, [](TPictrelProc& p) { p.UnsharpMask(-1, 1, 0); }},
      {"unsharp mask, radius 0", kNothing, [](TPictrelProc& p) { p.UnsharpMask(0, 1, 0); }},
      {"unsharp mask, amount 0", kNothing, [](TPictrelProc& p) { p.UnsharpMask(2, 0, 0); }},
      {"wave, wavelength 0", kNothing, [](TPictrelProc& p) { p.Wave(3, 0, 0, false); }},
      {"wave, amplitude 0", kNothing, [](TPictrelProc& p) { p.Wave(0, 10, 0, false); }},
      {"lens of no size", kNothing, [](TPictrelProc& p) { p.Lens(20, 15, 0, 0, 2.0); }},
      {"lens, negative size", kRefused, [](TPictrelProc& p) { p.Lens(20, 15, -20, 14, 2.0); }},
      {"lens that does not bend", kNothing, [](TPictrelProc& p) { p.Lens(20, 15, 20, 14, 0.5); }},
      {"blur 0", kNothing, [](TPictrelProc& p) { p.Blur(0); }},
      {"blur -3", kRefused, [](TPictrelProc& p) { p.Blur(-3); }},
      {"rounded corners 0", kNothing, [](TPictrelProc& p) { p.RoundImage(0, 0); }},
      {"rounded corners -5", kRefused, [](TPictrelProc& p) { p.RoundImage(-5, -5); }},
      {"one tile", kNothing, [](TPictrelProc& p) { p.MakeTile(1, 1); }},
      {"rotation, a whole turn", kNothing, [](TPictrelProc& p) { p.Rotate(360, kqrBilinear); }},
      {"rotation with the crop, a whole turn", kNothing,
       [](TPictrelProc& p) { p.RotateAndCrop(360, kqrBilinear); }},
      {"rotation with the crop, two whole turns back", kNothing,
       [](TPictrelProc& p) { p.RotateAndCrop(-720, kqrFast); }},
      {"motion blur, sigma 0", kNothing, [](TPictrelProc& p) { p.MotionBlur(30, 5, 0); }},
      {"motion blur, sigma -1", kRefused, [](TPictrelProc& p) { p.MotionBlur(30, 5, -1); }},
      {"resampling to sides kept", kNothing,
       [](TPictrelProc& p) { p.Resample(0, 0, rfTriangle, false); }},
      {"resampling to the size it has", kNothing,
       [](TPictrelProc& p) { p.Resample(40, 30, rfLanczos3, false); }},
      {"resampling to its width, aspect kept", kNothing,
       [](TPictrelProc& p) { p.Resample(40, -1, rfTriangle, false); }},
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
      // A measurement: it never runs in the protocol (the gate table has it).
      {"fine skew from 1e300 degrees", kRefused,
       [](TPictrelProc& p) { p.SkewDetectionFine(1e300, 0.5, 2, false); }},
      {"Shen-Castan, all 0", kRefused,
       [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0, 0, 0, 0, true); }},
      {"Shen-Castan, smoothing 1", kRefused,
       [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0.99, 1, 7, 0, true); }},
      {"Shen-Castan", kRuns,
       [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true); }},
      {"bump mapping, all 0", kNothing,
       [](TPictrelProc& p) {
         p.BumpMapping(0, 0, 0, 0, 0, TRGB{1, 1, 1});
       }},
      {"bump mapping, lamp of no height", kNothing,
       [](TPictrelProc& p) {
         p.BumpMapping(10, 10, 20, 0, 50, TRGB{9, 99, 199});
       }},
      {"bump mapping", kRuns,
       [](TPictrelProc& p) {
         p.BumpMapping(10, 10, 20, 20, 50, TRGB{9, 99, 199});
       }},
      {"merge, no picture", kRefused, [](TPictrelProc& p) { p.MergeKQBitmap(nullptr, 50); }},
      {"merge, empty picture", kRefused,
       [](TPictrelProc& p) {
         TKQBitmap empty;
         p.MergeKQBitmap(&empty, 50);
       }},
      {"merge", kRuns,
       [](TPictrelProc& p) {
         TKQBitmap other(5, 5, kq24RGB);
         p.MergeKQBitmap(&other, 50);
       }},
      {"white at a point left of the picture", kRefused,
       [](TPictrelProc& p) { p.WhiteBalance_WhiteAt(-5, 10); }},
      {"white at a point below the picture", kRefused,
       [](TPictrelProc& p) { p.WhiteBalance_WhiteAt(5, 30); }},
      {"white at the last pixel", kRuns, [](TPictrelProc& p) { p.WhiteBalance_WhiteAt(39, 29); }},
      // A seed outside the picture has an empty region: the cast runs and
      // paints nothing.
      {"colour cast from outside", kRuns,
       [](TPictrelProc& p) {
         p.CastColor(-5, 1000, TRGB{1, 2, 3}, 40);
       }},
      {"colour cast from right of the picture", kRuns,
       [](TPictrelProc& p) {
         p.CastColor(40, 0, TRGB{1, 2, 3}, 40);
       }},
      {"colour cast", kRuns,
       [](TPictrelProc& p) {
         p.CastColor(20, 15, TRGB{1, 2, 3}, 40);
       }},
      {"gamma 0", kRefused,
       [](TPictrelProc& p) {
         p.GammaCorrect(0, {kqcRed, kqcGreen, kqcBlue});
       }},
      {"gamma -2", kRefused,
       [](TPictrelProc& p) {
         p.GammaCorrect(-2, {kqcRed, kqcGreen, kqcBlue});
       }},
      {"gamma 1.5", kRuns,
       [](TPictrelProc& p) {
         p.GammaCorrect(1.5, {kqcRed, kqcGreen, kqcBlue});
       }},
      {"channels, unknown letters", kRefused, [](TPictrelProc& p) { p.DisposeChannels("XYZQ"); }},
      {"channels, two letters", kRefused, [](TPictrelProc& p) { p.DisposeChannels("RG"); }},
      {"channels, swapped", kRuns, [](TPictrelProc& p) { p.DisposeChannels("rg0"); }},
      {"grey to colour, no map", kRefused, [](TPictrelProc& p) { p.MapGrayToColor({}); }},
      {"grey to colour", kRuns,
       [](TPictrelProc& p) {
         std::vector<TRGB> map(256, TRGB{10, 20, 30});
         p.MapGrayToColor(map);
       }},
      // Below three colours the reduction is to black and white, whatever
      // the count.
      {"colour reduction to 0 colours", kRuns, [](TPictrelProc& p) { p.ConvertTo(0, kqOrdered); }},
      {"colour reduction to -1 colours", kRuns,
       [](TPictrelProc& p) { p.ConvertTo(-1, kqThreshold); }},
  };
  // Every parameter of a real number that is not a number or is infinite is
  // refused, whichever operation it is given to.
  struct TRealParameter {
    const char* name;
    std::function<void(TPictrelProc&, double)> op;
  };
  const TRealParameter reals[] = {
      {"rotation, angle", [](TPictrelProc& p, double v) { p.Rotate(v, kqrBilinear); }},
      {"rotation with the crop, angle", [](TPictrelProc& p, double v) { p.RotateAndCrop(v); }},
      {"crop to the content, border rate", [](TPictrelProc& p, double v) { p.AutoCrop2(v); }},
      {"projection, depth",
       [](TPictrelProc& p, double v) {
         TKQBitmap source(5, 5, kq24RGB);
         p.ProjectDraw(&source, 20, 15, 10, 10, v, 0, 0, 10, 10, 0, 255, false);
       }},
      {"projection, turn",
       [](TPictrelProc& p, double v) {
         TKQBitmap source(5, 5, kq24RGB);
         p.ProjectDraw(&source, 20, 15, 10, 10, 1, 0, 0, 10, v, 0, 255, false);
       }},
      {"scaled projection, scale",
       [](TPictrelProc& p, double v) {
         TKQBitmap source(5, 5, kq24RGB);
         p.ProjectDraw(&source, 20, 15, v, 1.0, 0, 0, 10, 10, 0, 255, false);
       }},
      {"convolution, factor", [](TPictrelProc& p, double v) { p.Convolve(k3x3, 3, 3, v); }},
      {"blur, radius", [](TPictrelProc& p, double v) { p.Blur(v); }},
      {"unsharp mask, radius", [](TPictrelProc& p, double v) { p.UnsharpMask(v, 1, 0); }},
      {"unsharp mask, amount", [](TPictrelProc& p, double v) { p.UnsharpMask(2, v, 0); }},
      {"unsharp mask, threshold", [](TPictrelProc& p, double v) { p.UnsharpMask(2, 1, v); }},
      {"noise, mean", [](TPictrelProc& p, double v) { p.Random(v, 10); }},
      {"noise, deviation", [](TPictrelProc& p, double v) { p.Random(0, v); }},
      {"contrast", [](TPictrelProc& p, double v) { p.Contrast(v); }},
      {"contrast by amount", [](TPictrelProc& p, double v) { p.Contrast2(v); }},
      {"gamma", [](TPictrelProc& p, double v) { p.GammaCorrect(v, {kqcRed, kqcGreen, kqcBlue}); }},
      {"colourise, luminosity", [](TPictrelProc& p, double v) { p.Colorize(100, 50, v); }},
      {"white balance, red", [](TPictrelProc& p, double v) { p.WhiteBalance_coef(v, 1, 1); }},
      {"white balance, green", [](TPictrelProc& p, double v) { p.WhiteBalance_coef(1, v, 1); }},
      {"white balance, blue", [](TPictrelProc& p, double v) { p.WhiteBalance_coef(1, 1, v); }},
      {"luminance and saturation, saturation",
       [](TPictrelProc& p, double v) { p.AdjustLumSatHistogram(v, 1); }},
      {"luminance and saturation, luminance",
       [](TPictrelProc& p, double v) { p.AdjustLumSatHistogram(1, v); }},
      {"retinex, variance",
       [](TPictrelProc& p, double v) { p.AutoRiredAdhance2(3, 2, v, 240, false); }},
      {"luminance adaptation, gamma", [](TPictrelProc& p, double v) { p.AutoRiredAdhance3(v, 20); }},
      {"motion blur, angle", [](TPictrelProc& p, double v) { p.MotionBlur(v, 5, 2); }},
      {"lens, refraction", [](TPictrelProc& p, double v) { p.Lens(20, 15, 20, 14, v); }},
      {"radial stretch, first",
       [](TPictrelProc& p, double v) {
         p.RadialStretch(v, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.4);
       }},
      {"radial stretch, last",
       [](TPictrelProc& p, double v) {
         p.RadialStretch(0.1, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, 0.4, 0.1, 0.2, 0.3, v);
       }},
      {"Shen-Castan, ratio",
       [](TPictrelProc& p, double v) { p.EdgeDetect_ShenCastan(v, 0.9, 7, 0, true); }},
      {"Shen-Castan, smoothing",
       [](TPictrelProc& p, double v) { p.EdgeDetect_ShenCastan(0.99, v, 7, 0, true); }},
      {"automatic sharpening, rate", [](TPictrelProc& p, double v) { p.AutoSharp(50, v); }},
      {"skew, precision", [](TPictrelProc& p, double v) { p.SkewDetection(0, 20, v, true); }},
      {"fine skew, angle", [](TPictrelProc& p, double v) { p.SkewDetectionFine(v, 0.5, 2, false); }},
      {"fine skew, step", [](TPictrelProc& p, double v) { p.SkewDetectionFine(0, v, 2, false); }},
      {"chroma key at a point, tolerance",
       [](TPictrelProc& p, double v) { p.RemoveChromaKey(5, 5, v, 0, 0, 0, true); }},
      {"chroma key, tolerance",
       [](TPictrelProc& p, double v) { p.RemoveChromaKey(TRGB{30, 25, 20}, v, 0, 0, 0, true); }},
      {"soft shadow, radius",
       [](TPictrelProc& p, double v) { p.AddSoftShadow(v, 3, 3, true, 0, 100); }},
      {"inner shadow, radius", [](TPictrelProc& p, double v) { p.AddInnerShadow(v, 3, 3, 0); }},
  };
  for (const TRealParameter& r : reals)
    for (const auto& [label, v] : {std::pair<const char*, double>{"not a number", NAN},
                                   {"infinite", INFINITY},
                                   {"minus infinite", -INFINITY}})
      cases.push_back({std::string(r.name) + " " + label, kRefused,
                       [op = r.op, v = v](TPictrelProc& p) { op(p, v); }});
  for (const TCase& c : cases) {
    for (const bool autoUndo : {false, true}) {
      for (const TKQPixelFormat format : {kq8g, kq24RGB}) {
        SCOPED_TRACE(std::string(c.name) + (autoUndo ? ", AutoUndo" : "") +
                     (format == kq8g ? ", kq8g" : ", kq24RGB"));
        TKQBitmap b;
        Page(b, format);
        const std::vector<uint8_t> before = Bytes(b);
        const TRun r = RunOp(b, autoUndo, c.op, false);
        EXPECT_EQ(r.raised, c.outcome == kRefused) << r.message;
        if (r.raised) EXPECT_NE(r.message.find(" refused: "), std::string::npos) << r.message;
        if (c.outcome == kRuns) {
          EXPECT_EQ(r.finished, 1);
          EXPECT_EQ(r.undo, autoUndo ? 1 : 0);
          continue;
        }
        EXPECT_EQ(r.finished, 0);
        EXPECT_EQ(r.undo, 0);
        EXPECT_EQ(b.PixelFormat(), format);
        EXPECT_EQ(b.Width(), 40);
        EXPECT_EQ(b.Height(), 30);
        EXPECT_FALSE(b.HasAlphaChannel());
        EXPECT_TRUE(Bytes(b) == before);
      }
    }
  }
}

// Scratch planes are weighed with the copies: with room for what an
// operation held before its scratch planes were counted but not for all it
// holds, it is refused before anything changes; with room for all it runs.
// Unsharp masking: a copy of the page (3,600 bytes of 4,500 usable) and the
// blur's rows of floats beside it. A chroma key on a page without alpha:
// the channel (1,200 bytes), and, keyed beside the picture, the channel made
// there and a bit a pixel of which were keyed (2,640 bytes in all, over
// 1,800 usable); noise removal adds its own byte a pixel (3,840 bytes, over
// 3,750 usable).
TEST(RefusalGate, ScratchIsWeighedWithTheCopies) {
  struct TCase {
    const char* name;
    std::function<void(TPictrelProc&)> op;
    int64_t between;  // the memory the process has when it is refused
  };
  const TCase cases[] = {
      {"unsharp masking", [](TPictrelProc& p) { p.UnsharpMask(2.0, 1.0, 0.0); }, 6000},
      {"chroma key, feathered",
       [](TPictrelProc& p) { p.RemoveChromaKey(TRGB{30, 25, 20}, 0.2, 0, 3, 0, false); }, 2400},
      {"chroma key, noise removed",
       [](TPictrelProc& p) { p.RemoveChromaKey(TRGB{30, 25, 20}, 0.2, 0, 0, 0, true); }, 5000},
  };
  for (const TCase& c : cases)
    for (const bool refused : {true, false})
      for (const bool autoUndo : {false, true})
        for (const TKQPixelFormat format : {kq8g, kq24RGB}) {
          SCOPED_TRACE(std::string(c.name) + (refused ? ", refused" : ", with room") +
                       (autoUndo ? ", AutoUndo" : "") + (format == kq8g ? ", kq8g" : ", kq24RGB"));
          TKQBitmap b;
          Page(b, format);
          const std::vector<uint8_t> before = Bytes(b);
          const int64_t memory = refused ? c.between : int64_t{1} << 20;
          kqtest::THookScope availableMemory(KQSetAvailableMemoryHook, [memory] { return memory; });
          kqtest::THookScope freeDisk(KQSetFreeDiskHook,
                                      [](const std::string&) { return int64_t{0}; });
          const TRun r = RunOp(b, autoUndo, c.op, false);
          if (!refused) {
            EXPECT_FALSE(r.raised) << r.message;
            EXPECT_EQ(r.finished, 1);
            continue;
          }
          EXPECT_NE(r.message.find(" refused: "), std::string::npos) << r.message;
          EXPECT_EQ(r.finished, 0);
          EXPECT_EQ(r.undo, 0);
          EXPECT_EQ(b.PixelFormat(), format);
          EXPECT_FALSE(b.HasAlphaChannel());
          EXPECT_TRUE(Bytes(b) == before);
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

// The weighing granted the room, and it was gone by the time the operation
// made its images (another program took it). Each ask for memory after the
// first few answers none, later at every run: the operation raises the
// out-of-memory text and the picture keeps its bytes, size and format,
// whichever of its images failed, until enough is granted for the whole of
// it. The reflection makes a taller picture and an alpha channel; unsharp
// masking a blurred copy; the edge map a grey copy and a new picture.
TEST(RefusalGate, OutOfMemoryAfterTheWeighingKeepsThePicture) {
  struct TCase {
    const char* name;
    TKQPixelFormat format;
    std::function<void(TPictrelProc&)> op;
    // The picture once the operation ran; First is the first row before.
    // Empty: only the first of its images is taken away (the operation at
    // its end is too slow on this picture for the test).
    std::function<void(TKQBitmap&, const uint8_t* First)> done;
  };
  // Images of 16 MB and more ask how much memory is left.
  static constexpr int32_t kW = 4200, kH = 4100;
  const TCase cases[] = {
      {"reflection", kq24RGB, [](TPictrelProc& p) { p.Reflection(0, 255, 50); },
       [](TKQBitmap& b, const uint8_t* First) {
         EXPECT_EQ(b.Height(), 2 * kH);
         EXPECT_TRUE(b.HasAlphaChannel());
         // The last row mirrors the first.
         EXPECT_EQ(std::memcmp(b.GetScanline(2 * kH - 1), First, 3 * size_t{kW}), 0);
       }},
      {"unsharp mask", kq24RGB, [](TPictrelProc& p) { p.UnsharpMask(2.0, 1.0, 0.0); }, nullptr},
      {"Sobel edges", kq8g, [](TPictrelProc& p) { p.EdgeDetect_Sobel(); },
       [](TKQBitmap& b, const uint8_t*) {
         EXPECT_EQ(b.Height(), kH);
         EXPECT_EQ(b.PixelFormat(), kq8g);
         // The border of the edge map is black.
         EXPECT_EQ(static_cast<const uint8_t*>(b.GetScanline(0))[5], 0);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b(kW, kH, c.format);
    ASSERT_EQ(b.Height(), kH);
    const int32_t rowBytes = kW * b.BitCount() / 8;
    for (int32_t y = 0; y < kH; ++y) {
      auto* row = static_cast<uint8_t*>(b.GetScanline(y));
      for (int32_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(i * 7 + y);
    }
    const std::vector<uint8_t> before = Bytes(b);
    kqtest::THookScope freeDisk2(KQSetFreeDiskHook, [](const std::string&) { return int64_t{0}; });
    kqtest::THookScope reserveFileSpace(KQSetReserveFileSpaceHook,
                                        [](int, int64_t, int64_t) { return ENOSPC; });
    bool ran = false;
    for (int32_t granted = 1; granted < (c.done ? 12 : 2) && !ran; ++granted) {
      SCOPED_TRACE("memory for the first " + std::to_string(granted) + " asks");
      int32_t asks = 0;
      kqtest::THookScope availableMemory2(KQSetAvailableMemoryHook, [&asks, granted] {
        return ++asks <= granted ? int64_t{1} << 40 : int64_t{0};
      });
      TPictrelProc proc(nullptr);
      proc.SetAttachedKQBitmap(&b);
      int32_t finished = 0;
      proc.OnFinishWork = [&](TObject*) { ++finished; };
      std::string message;
      try {
        c.op(proc);
        ran = true;
      } catch (const EKQException& e) {
        message = e.what();
      }
      availableMemory2.Restore();
      proc.SetAttachedKQBitmap(nullptr);
      if (ran && !c.done) {
        ADD_FAILURE() << "ran without the room for its first image";
        break;
      }
      if (ran) {
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(b.Width(), kW);
        c.done(b, before.data());
        break;
      }
      // The first ask is the weighing's, which was granted.
      EXPECT_STREQ(message.c_str(), kKQOutOfMemoryText);
      EXPECT_EQ(finished, 0);
      ASSERT_EQ(b.Width(), kW);
      ASSERT_EQ(b.Height(), kH);
      EXPECT_EQ(b.PixelFormat(), c.format);
      EXPECT_FALSE(b.HasAlphaChannel());
      EXPECT_TRUE(Bytes(b) == before);
    }
    freeDisk2.Restore();
    reserveFileSpace.Restore();
    if (c.done) EXPECT_TRUE(ran) << "never given enough room";
  }
}

// An operation that raises gives the undo list back as it found it, as far
// as what ran inside it left the entries it found: entries pushed out by
// the limit for operations that ran inside it and finished come back, the
// entries they and it added go, and entries cleared inside stay cleared.
TEST(RefusalGate, AnOperationThatRaisesGivesTheUndoListBackWhateverRanInside) {
  struct TCase {
    const char* name;
    int32_t limit;
    std::function<void(TPictrelProc&)> inside;
    std::vector<std::string> after;  // the undo captions once it raised, oldest first
  };
  const TCase cases[] = {
      {"an operation that pushed out the entry", 1, [](TPictrelProc& p) { p.Negative(); },
       {"first edit"}},
      {"two operations that pushed out both entries", 2,
       [](TPictrelProc& p) {
         p.Negative();
         p.Contrast(30);
         p.Negative();
       },
       {"first edit", "second edit"}},
      {"an operation inside an operation", 1,
       [](TPictrelProc& p) {
         KQRunWholeImageOp(p, {}, "Middle", nullptr, [&](TKQBitmap*) {
           p.Negative();
           p.DoFinishWork();
         });
       },
       {"first edit"}},
      {"an operation refused after it saved its entry", 1,
       [](TPictrelProc& p) {
         p.SetAutoConvertFormat(false);
         TKQProcessingScope refused(p, {kq8g}, "Refused");
         EXPECT_FALSE(refused);
       },
       {"first edit"}},
      {"an entry saved after an operation's finish", 1,
       [](TPictrelProc& p) {
         TKQWorkRollback middle(p);
         p.DoFinishWork();
         p.SaveUndoCaptioned("after its finish");
       },
       {"first edit"}},
      {"the list cleared, then an entry added", 3,
       [](TPictrelProc& p) {
         p.ClearAllUndo();
         p.Negative();
       },
       {}},
      {"the oldest entry cleared after one was added", 3,
       [](TPictrelProc& p) {
         p.Negative();
         p.ClearUndoAt(p.UndoCount() - 1);
       },
       {"second edit"}},
      {"the newest entry cleared, then one added", 2,
       [](TPictrelProc& p) {
         p.ClearUndo();
         p.Negative();
         p.Negative();
       },
       {"first edit"}},
      // The middle operation's entry pushes out the first edit, the inner
      // one's the second, held by the inner operation while it runs.
      {"an inner operation clearing the middle one's entry", 2,
       [](TPictrelProc& p) {
         KQRunWholeImageOp(p, {}, "Middle", nullptr, [&](TKQBitmap*) {
           KQRunWholeImageOp(p, {}, "Inner", nullptr, [&](TKQBitmap*) {
             p.ClearUndoAt(1);
             p.DoFinishWork();
           });
           p.DoFinishWork();
         });
       },
       {"first edit", "second edit"}},
      {"an inner operation clearing every entry", 2,
       [](TPictrelProc& p) {
         KQRunWholeImageOp(p, {}, "Middle", nullptr, [&](TKQBitmap*) {
           KQRunWholeImageOp(p, {}, "Inner", nullptr, [&](TKQBitmap*) {
             p.ClearAllUndo();
             p.DoFinishWork();
           });
           p.DoFinishWork();
         });
       },
       {"first edit", "second edit"}},
      {"an inner operation clearing its own entry", 2,
       [](TPictrelProc& p) {
         KQRunWholeImageOp(p, {}, "Middle", nullptr, [&](TKQBitmap*) {
           KQRunWholeImageOp(p, {}, "Inner", nullptr, [&](TKQBitmap*) {
             p.ClearUndo();
             p.DoFinishWork();
           });
           p.DoFinishWork();
         });
       },
       {"first edit", "second edit"}},
      {"the middle one's entry cleared after the inner operation", 2,
       [](TPictrelProc& p) {
         KQRunWholeImageOp(p, {}, "Middle", nullptr, [&](TKQBitmap*) {
           KQRunWholeImageOp(p, {}, "Inner", nullptr, [&](TKQBitmap*) { p.DoFinishWork(); });
           p.ClearUndoAt(1);
           p.DoFinishWork();
         });
       },
       {"first edit", "second edit"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b;
    Page(b, kq24RGB);
    const std::vector<uint8_t> before = Bytes(b);
    TPictrelProc proc(nullptr);
    proc.SetAttachedKQBitmap(&b);
    proc.SetUndoLocation(kqMemory);
    proc.SetUndoLimit(c.limit);
    proc.SaveUndoCaptioned("first edit");
    if (c.limit > 1) proc.SaveUndoCaptioned("second edit");
    proc.SetAutoUndo(true);
    try {
      TKQWorkRollback outer(proc);
      c.inside(proc);
      throw EKQException("stopped");
    } catch (const EKQException& e) {
      EXPECT_STREQ(e.what(), "stopped");
    }
    std::vector<std::string> captions;
    for (int32_t i = proc.UndoCount() - 1; i >= 0; --i) captions.push_back(proc.GetUndoCaption(i));
    EXPECT_EQ(captions, c.after);
    proc.SetAttachedKQBitmap(nullptr);
  }
}

// Cropping the transparent border makes no undo entry of its own: a crop
// refused for want of room leaves the picture and AutoUndo as they were,
// and the next operation keeps its entry.
TEST(RefusalGate, RefusedTransparentBorderCropKeepsAutoUndo) {
  TKQBitmap b;
  Page(b, kq24RGB);
  TKQBitmap* alpha = b.AlphaChannel();
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      static_cast<uint8_t*>(alpha->GetScanline(y))[x] = x > 5 && x < 30 && y > 4 && y < 20 ? 255 : 0;
  const std::vector<uint8_t> before = Bytes(b);
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&b);
  proc.SetAutoUndo(true);
  proc.SetUndoLocation(kqMemory);
  kqtest::THookScope availableMemory(KQSetAvailableMemoryHook, [] { return int64_t{0}; });
  kqtest::THookScope freeDisk(KQSetFreeDiskHook, [](const std::string&) { return int64_t{0}; });
  EXPECT_THROW(proc.CropTransparentBorder(), EKQException);
  availableMemory.Restore();
  freeDisk.Restore();
  EXPECT_TRUE(proc.AutoUndo());
  EXPECT_EQ(b.Width(), 40);
  EXPECT_TRUE(Bytes(b) == before);
  proc.Negative();
  EXPECT_EQ(proc.UndoCount(), 1);
  proc.SetAttachedKQBitmap(nullptr);
}

}  // namespace
