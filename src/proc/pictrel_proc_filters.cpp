// TPictrelProc's filters: each runs its worker inside the processing
// protocol on the selection's box or the whole image.
#include <charconv>
#include <cmath>
#include <string>

#include "core/resource_limits.h"
#include "proc/blur.h"
#include "proc/convolve.h"
#include "proc/graph_filter.h"
#include "proc/median_filter.h"
#include "proc/morphology.h"
#include "proc/noise.h"
#include "proc/pictrel_proc.h"
#include "proc/run_op.h"
#include "proc/sharpen.h"
#include "proc/wallis_filter.h"

namespace {

// "%f" of the captions: two decimals.
std::string Fixed2(double v) {
  // Room for ordinary values only: 1.5 gives "1.50", but 1e100 would need 104 characters, so
  // to_chars reports an error and the caption shows "?".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  // to_chars writes no terminating zero, so the string is built from the range up to r.ptr.
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
}

}  // namespace

// Kernel is a view of the caller's coefficients, used by both the weighing and the worker, so the
// array must stay alive and unchanged until this returns.
void TPictrelProc::Convolve(std::span<const double> Kernel, int32_t KernelWidth,
                            int32_t KernelHeight, double Factor) {
  KQRunProcessingOp(
      *this, {kq24RGB}, "Convolve",
      [&](const TKQWorkShape& s) {
        KQRequireConvolve(s.Width, s.Height, Kernel, KernelWidth, KernelHeight, Factor);
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQConvolve(b, Kernel, KernelWidth, KernelHeight, Factor, rx1, ry1, rx2, ry2, OnProgress,
                   this);
      });
}

// Filter is captured by reference. The temporary that ApplyFilterPreset passes lives until the
// whole call expression ends, which covers the run.
void TPictrelProc::ApplyFilter(const TGraphFilter& Filter) {
  KQRunProcessingOp(*this, {kq24RGB}, "ApplyFilter",
                    [](const TKQWorkShape& s) {
                      // The filtered copy of the rectangle.
                      KQRequireImage("ApplyFilter", s.Width, s.Height, 24);
                    },
                    [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
                      // The record is a local of the worker, handed on by pointer, so it is valid
                      // only while KQApplyGraphFilter runs.
                      TProgressRec progress = MakeProgress();
                      KQApplyGraphFilter(b, Filter, rx1, ry1, rx2, ry2, &progress);
                    });
}

void TPictrelProc::ApplyFilterPreset(int32_t Filter) {
  // The preset's table is made inside the out-of-memory gate as well.
  ApplyFilter(KQRaiseOnOutOfMemory([&] { return KQGetFilterPreset(Filter); }));
}

void TPictrelProc::Blur(double Radius) {
  // No radius blurs nothing; one that is not a number or below 0 is refused.
  KQRequireFinite("Blur", {Radius});
  // Zero leaves before the protocol starts, and -0.0 compares equal to 0, so it leaves here too.
  if (Radius == 0) return;
  if (!(Radius > 0)) KQRefuseParameter("Blur");
  KQRunProcessingOp(
      *this, {kq8g, kq24RGB}, [&] { return "Blur " + Fixed2(Radius); },
      [&](const TKQWorkShape& s) {
        // A grey picture is weighed as one channel and a colour one as three. The format comes
        // from the shape, but the storage place is asked of the source bitmap.
        KQRequireBlur("Blur", s.Width, s.Height, s.PixelFormat == kq8g ? 1 : 3, Radius,
                      s.Source->Location() == kqFile);
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQApplyBlur(b, this, Radius, OnProgress);
      });
}

void TPictrelProc::Sharpen(int32_t Intensity, int32_t Neighbourhood) {
  // No intensity sharpens nothing.
  if (Intensity == 0) return;
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] { return "Sharpen " + std::to_string(Intensity) + ", " + std::to_string(Neighbourhood); },
      [&](const TKQWorkShape& s) {
        // Both the box's size and the whole source's size go into the weighing, since they differ
        // when a selection is active.
        KQRequireSharpen("Sharpen", s.Width, s.Height, s.Source->Width(), s.Source->Height(),
                         Neighbourhood, s.Source->Location() == kqFile);
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQApplySharpen(b, rx1, ry1, rx2, ry2, Intensity, Neighbourhood, OnProgress, this);
      });
}

void TPictrelProc::UnsharpMask(double Radius, double Amount, double Threshold) {
  KQRequireFinite("UnsharpMask", {Radius, Amount, Threshold});
  // Tested before the early return below, so a negative radius is refused even when Amount is 0.
  if (!(Radius >= 0)) KQRefuseParameter("UnsharpMask");
  // An unblurred copy, or no amount of the difference, changes nothing.
  if (Radius == 0 || Amount == 0) return;
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return "UnsharpMask " + Fixed2(Radius) + ", " + Fixed2(Amount) + ", " + Fixed2(Threshold);
      },
      [&](const TKQWorkShape& s) {
        // A copy of the picture held in memory, and the blur's scratch.
        const int64_t copy = KQImageBytes(s.Width, s.Height, 24);
        // Three channels, as only kq24RGB is accepted. The last argument is false because the blur
        // works on the copy in memory, wherever the source is stored.
        const int64_t blur = KQBlurBytes(s.Width, s.Height, 3, Radius, false);
        // A negative count means the size could not be worked out. It must be caught before the
        // sum, where it would make the total look smaller.
        if (copy < 0 || blur < 0) KQRefuseSize("UnsharpMask");
        // The copy and the scratch are weighed as one sum because they are held together; each
        // might fit alone while both do not.
        if (!KQRoomFor(copy + blur)) KQRefuseRoom("UnsharpMask");
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQApplyUnsharpMask(b, rx1, ry1, rx2, ry2, Radius, Amount, Threshold, OnProgress, this);
      });
}

// Refusals come first, then the small windows: 1 by 3 returns untouched, while 2 by 2 runs. The
// product is taken in 64 bits, since 65536 by 65536 would not fit in an int32_t. Whether the
// window fits the box can be tested only in the weighing, where the box's size is known.
void TPictrelProc::MedianFilter(int32_t WindowX, int32_t WindowY, int32_t Brightness,
                                int32_t Contrast, int32_t Multiplier, int32_t Threshold,
                                TKQMedFilType MedianOp) {
  if (WindowX < 0 || WindowY < 0 || MedianOp < mfMedianFilter || MedianOp > mfEdgeExtract)
    KQRefuseParameter("MedianFilter");
  // A window of fewer than 4 pixels filters nothing.
  if (int64_t{WindowX} * WindowY < 4) return;
  KQRunProcessingOp(
      *this, {kq24RGB}, "MedianFilter",
      [&](const TKQWorkShape& s) {
        // A window the box cannot hold leaves it as it is (edge extraction
        // whitens it).
        if (MedianOp != mfEdgeExtract && !KQMedianWindowFits(s.Width, s.Height, WindowX, WindowY))
          KQNothingToDo();
        // Edge extraction gets here even with a window larger than the box, because the test above
        // exempts it.
        KQRequireMedianFilter(s.Width, s.Height, WindowX, WindowY, MedianOp);
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQApplyMedianFilter(b, WindowX, WindowY, Brightness, Contrast, Multiplier, Threshold,
                            MedianOp, OnProgress, this);
      });
}

// With Thresholding on, the run goes ahead even if the windows do not fit, since thresholding can
// change pixels by itself.
void TPictrelProc::WallisFilter(int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev,
                                int32_t InGain, int32_t Edge, int32_t Limit, bool Thresholding) {
  KQRunProcessingOp(
      *this, {kq24RGB}, "WallisFilter",
      [&](const TKQWorkShape& s) {
        // Windows past the picture leave every pixel as it is.
        if (!Thresholding && !KQWallisFilterComputes(s.Width, s.Height, WinWidth, WinHeight))
          KQNothingToDo();
        // The need depends on the box alone, not on the window's size.
        KQRequireWallisFilter(s.Width, s.Height);
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQApplyWallisFilter(b, WinWidth, WinHeight, Mean, StDev, InGain, Edge, Limit, Thresholding,
                            OnProgress, this);
      });
}

namespace {

// Shared body of Maximum, Minimum, Opening and Closing, which differ only in the name and the op
// constant they pass. The name serves the caption, the refusal and the weighing, so it must
// outlive the run; the callers pass string literals.
void Morphology(TPictrelProc& proc, const char* name, int32_t WindowSize, int32_t op) {
  // A window of the pixel alone changes nothing.
  if (WindowSize == 0) return;
  if (WindowSize < 0) KQRefuseParameter(name);
  // A size of 3 gives a caption such as "Opening 3". The std::string in the middle is needed, as
  // two character pointers cannot be added.
  KQRunProcessingOp(
      proc, {kq1g, kq24RGB}, [&] { return name + std::string(" ") + std::to_string(WindowSize); },
      [&](const TKQWorkShape& s) {
        // The flag tells the weighing whether the run is on one-bit pixels or on colour ones.
        KQRequireMorphFilter(name, s.Width, s.Height, WindowSize, s.PixelFormat == kq1g,
                             s.Source->Location() == kqFile);
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQApplyMorphFilter(b, WindowSize, op, rx1, ry1, rx2, ry2, proc.OnProgress, &proc);
      });
}

}  // namespace

void TPictrelProc::Maximum(int32_t WindowSize) {
  Morphology(*this, "Maximum", WindowSize, kqmoMaximum);
}
void TPictrelProc::Minimum(int32_t WindowSize) {
  Morphology(*this, "Minimum", WindowSize, kqmoMinimum);
}
void TPictrelProc::Opening(int32_t WindowSize) {
  Morphology(*this, "Opening", WindowSize, kqmoOpening);
}
void TPictrelProc::Closing(int32_t WindowSize) {
  Morphology(*this, "Closing", WindowSize, kqmoClosing);
}

void TPictrelProc::RemoveIsolatedPixels(int32_t NoiseColor, int32_t PixelsCount) {
  // Only a count of exactly 0 is skipped here; a negative one goes on to the worker.
  if (PixelsCount == 0) return;
  KQRunProcessingOp(
      *this, {kq1g},
      [&] {
        return "RemoveIsolatedPixels " + std::to_string(NoiseColor) + ", " +
               std::to_string(PixelsCount);
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        // PixelsCount goes before NoiseColor, the reverse of this method and its caption. Both are
        // int32_t, so the compiler would not notice a swap.
        KQApplyRemoveIsolatedPixels(b, rx1, ry1, rx2, ry2, PixelsCount, NoiseColor);
      });
}

// The filter sees the selection's box as a whole image: its outermost rows
// and columns stay as they are.
void TPictrelProc::RemoveNoise(int32_t Iterations, bool InvertImage) {
  // Zero passes would leave the picture as it is, so no operation is started for them.
  if (Iterations == 0) return;
  KQRunProcessingOp(
      *this, {kq1g}, "RemoveNoise",
      [](const TKQWorkShape& s) {
        // A byte a pixel to work in.
        KQRequireImage("RemoveNoise", s.Width, s.Height, 8);
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        // The box's corners are not passed on, and the two true flags and the 3 are fixed here;
        // callers choose only InvertImage and Iterations.
        KQApplyRemoveNoise(b, true, true, InvertImage, 3, Iterations);
      });
}

// Only finiteness is checked, and there is no early return: a mean and deviation of 0 still run as
// an operation.
void TPictrelProc::Random(double mean, double stdDev) {
  KQRequireFinite("Random", {mean, stdDev});
  KQRunProcessingOp(
      *this, {kq1g, kq8g, kq24RGB},
      [&] { return "Random " + Fixed2(mean) + ", " + Fixed2(stdDev); },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        // The corners are split around mean and stdDev. Integers convert to double silently, so
        // keep this order when editing the call.
        KQApplyRandom(b, rx1, ry1, mean, stdDev, rx2, ry2, OnProgress, this);
      });
}
