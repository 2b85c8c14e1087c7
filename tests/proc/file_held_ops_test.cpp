// Every processing operation gives a picture held in a temporary file the
// bytes it gives the same picture in memory. A file-held bitmap lends its
// rows from the store: an operation that holds a source row while it asks
// for an output row (or a window of rows) must never hold one that was
// given back (AddressSanitizer reports that read).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/snn_filter.h"
#include "convert/fake_proc_view.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/file_buffer.h"
#include "core/random.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "core/store_write_hook.h"
#include "platform/bitmap.h"
#include "platform/stream.h"
#include "platform/system.h"
#include "proc/drawing.h"
#include "proc/fourier.h"
#include "proc/graph_filter.h"
#include "proc/median_filter.h"

#include "proc/pictrel_proc.h"
#include "proc/pixel_encryption.h"
#include "proc/shadows.h"
#include "proc/skew.h"
#include "proc/sobel_motion.h"
#include "proc_test_support.h"
#include "support/hook_scope.h"

namespace {

// A 23 x 290 picture with something in every byte and some lines to find:
// taller than the rows a file-held bitmap keeps on loan at once.
void Picture(TKQBitmap& b, TKQPixelFormat Format, bool InFile) {
  if (InFile) b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(23, 290, kq24RGB));
  for (int32_t y = 0; y < 290; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < 23; ++x) {
      const bool ink = y % 5 == 2 && x > 2;
      row[3 * x] = uint8_t(ink ? 30 + x : 150 + x * 4 + y);
      row[3 * x + 1] = uint8_t(ink ? 25 : (x * 37 + y * 11) & 0xFF);
      row[3 * x + 2] = uint8_t(ink ? 40 + y : 255 - y % 50 * 5);
    }
  }
  if (Format != kq24RGB) b.SetPixelFormat(Format);
  ASSERT_EQ(b.PixelFormat(), Format);
  ASSERT_EQ(b.Location(), InFile ? kqFile : kqMemory);
}

std::vector<uint8_t> Bytes(TKQBitmap& b) {
  return proctest::PictureBytes(b);
}

struct TOp {
  const char* name;
  TKQPixelFormat format;
  std::function<void(TPictrelProc&)> run;
  // What a measurement answers, or what an operation writes beside the
  // picture, as bytes: compared as the picture is.
  std::function<std::string(TPictrelProc&)> answer = nullptr;
  // Run through a view whose selection is a box inside the picture.
  bool selected = false;
};

std::string Text(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

std::string Text(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%.17g", v);
  return s;
}

std::string Text(const std::vector<TRect>& Boxes) {
  std::string s;
  for (const TRect& r : Boxes)
    s += Text(r.Left) + "," + Text(r.Top) + "," + Text(r.Right) + "," + Text(r.Bottom) + ";";
  return s;
}

const std::vector<TOp>& Ops() {
  static const double kSharpen3[] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  static const TRGB kGreyMap[2] = {TRGB{0, 0, 0}, TRGB{255, 200, 100}};
  // A second picture for the drawings and the merge, in memory for both runs.
  static TKQBitmap* const kStamp = [] {
    auto* b = new TKQBitmap(9, 7, kq24RGB);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x)
        b->SetPixelRGB24(x, y, TRGB{uint8_t(x * 25), uint8_t(y * 30), uint8_t(x * y)});
    return b;
  }();
  static const std::vector<TOp> ops = {
      // colour and point operations
      {"negative", kq24RGB, [](TPictrelProc& p) { p.Negative(); }},
      {"contrast", kq24RGB, [](TPictrelProc& p) { p.Contrast(30); }},
      {"contrast 3", kq24RGB, [](TPictrelProc& p) { p.Contrast3(20, 128, true, true, true); }},
      {"intensity", kq24RGB,
       [](TPictrelProc& p) { p.Intensity(0, 255, 20, false, true, true, true); }},
      {"intensity of each channel", kq24RGB,
       [](TPictrelProc& p) { p.IntensityRGBAll(10, -10, 5); }},
      {"gamma", kq24RGB,
       [](TPictrelProc& p) {
         p.GammaCorrect(1.5, {kqcRed, kqcGreen, kqcBlue});
       }},
      {"threshold 2", kq24RGB, [](TPictrelProc& p) { p.Threshold2(60, 180, true, true, true); }},
      {"threshold", kq24RGB,
       [](TPictrelProc& p) {
         p.Threshold(TRGB{40, 40, 40}, TRGB{200, 200, 200}, TRGB{0, 0, 0}, TRGB{255, 255, 255});
       }},
      {"colour range cast", kq24RGB,
       [](TPictrelProc& p) {
         p.CastColorRange(TRGB{0, 0, 0}, TRGB{120, 120, 120}, TRGB{9, 99, 199});
       }},
      {"grey", kq24RGB, [](TPictrelProc& p) { p.ConvertToGray(); }},
      {"sepia", kq24RGB, [](TPictrelProc& p) { p.ConvertToSepia(20); }},
      {"grey to colour", kq24RGB, [](TPictrelProc& p) { p.MapGrayToColor(kGreyMap); }},
      {"hue, saturation, luminosity", kq24RGB, [](TPictrelProc& p) { p.HSLvar(20, 10, 5); }},
      {"hue, saturation, value", kq24RGB, [](TPictrelProc& p) { p.HSVvar(20, 10, 5); }},
      {"saturation", kq24RGB, [](TPictrelProc& p) { p.AdjustSaturation(30); }},
      {"tint", kq24RGB, [](TPictrelProc& p) { p.AdjustTint(30); }},
      {"tint outside a colour range", kq24RGB,
       [](TPictrelProc& p) {
         p.AdjustTint(30, TRGB{0, 0, 0}, TRGB{60, 60, 60});
       }},
      {"tint outside the colour at a point", kq24RGB,
       [](TPictrelProc& p) {
         p.AdjustTint(30, TPoint{4, 2});
       }},
      {"HSV range", kq24RGB,
       [](TPictrelProc& p) {
         p.MatchHSVRange(0, 180, 0, 100, 0, 100, true, TRGB{1, 2, 3}, true, TRGB{200, 100, 0});
       }},
      {"white balance by coefficients", kq24RGB,
       [](TPictrelProc& p) { p.WhiteBalance_coef(1.1, 0.9, 1.05); }},
      {"white balance at a point", kq24RGB, [](TPictrelProc& p) { p.WhiteBalance_WhiteAt(5, 3); }},
      {"brightness, contrast, saturation", kq24RGB,
       [](TPictrelProc& p) { p.AdjustBrightnessContrastSaturation(10, 20, 30); }},
      {"colorize", kq24RGB, [](TPictrelProc& p) { p.Colorize(120, 50, 1.0); }},
      {"temperature", kq24RGB, [](TPictrelProc& p) { p.AdjustTemperature(4000); }},
      {"white balance, grey world", kq24RGB, [](TPictrelProc& p) { p.WhiteBalance_GrayWorld(); }},
      {"white balance, automatic", kq24RGB, [](TPictrelProc& p) { p.WhiteBalance_AutoWhite(); }},
      {"gain and offset", kq24RGB, [](TPictrelProc& p) { p.AdjustGainOffset(); }},
      {"shifted channel", kq24RGB, [](TPictrelProc& p) { p.ShiftChannel(2, 1, kqcRed, 0); }},
      {"channels disposed", kq24RGB, [](TPictrelProc& p) { p.DisposeChannels("BRG"); }},
      {"colour cast", kq24RGB,
       [](TPictrelProc& p) {
         p.CastColor(5, 5, TRGB{1, 2, 3}, 40);
       }},
      {"histogram equalisation", kq24RGB, [](TPictrelProc& p) { p.HistAutoEqualize(); }},
      {"histogram stretch", kq24RGB,
       [](TPictrelProc& p) {
         p.HistEqualize(TRGB{20, 20, 20}, TRGB{230, 230, 230});
       }},
      {"alpha cast", kq24RGB, [](TPictrelProc& p) { p.CastAlpha(5, 5, 100, 40); }},
      {"feathered alpha", kq24RGB,
       [](TPictrelProc& p) {
         p.CastAlpha(5, 5, 0, 60);
         p.FeatherAlphaEdges(3);
       }},
      {"contrast 2", kq24RGB, [](TPictrelProc& p) { p.Contrast2(0.2); }},
      {"luminosity and saturation by histogram", kq24RGB,
       [](TPictrelProc& p) { p.AdjustLumSatHistogram(0.5, 0.5); }},
      {"colour equalisation", kq24RGB, [](TPictrelProc& p) { p.AutoRiredAdhance1(16, 20, 25, 2); }},
      {"retinex", kq24RGB, [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); }},
      {"automatic gamma", kq24RGB, [](TPictrelProc& p) { p.AutoRiredAdhance3(1.0, 10); }},
      // filters
      {"convolution", kq24RGB, [](TPictrelProc& p) { p.Convolve(kSharpen3, 3, 3, 1); }},
      {"3 x 3 filter", kq24RGB,
       [](TPictrelProc& p) {
         p.ApplyFilter(TGraphFilter{{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16});
       }},
      {"3 x 3 filter preset, emboss", kq24RGB,
       [](TPictrelProc& p) {
         const proctest::TFilterPresetsLoaded presets;
         p.ApplyFilterPreset(3);
       }},
      {"blur", kq24RGB, [](TPictrelProc& p) { p.Blur(2); }},
      {"blur of grey", kq8g, [](TPictrelProc& p) { p.Blur(2); }},
      {"sharpen", kq24RGB, [](TPictrelProc& p) { p.Sharpen(10, 4); }},
      {"unsharp mask", kq24RGB, [](TPictrelProc& p) { p.UnsharpMask(2, 1, 0.05); }},
      {"median", kq24RGB,
       [](TPictrelProc& p) { p.MedianFilter(3, 3, 0, 0, 1, 0, mfMedianFilter); }},
      {"convolution", kq24RGB,
       [](TPictrelProc& p) {
         static const double kSharpen3[] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
         p.Convolve(kSharpen3, 3, 3, 1);
       }},
      // The kernels of the separable, running-sum and transform ways.
      {"convolution, 9 x 9 box", kq24RGB,
       [](TPictrelProc& p) {
         static const std::vector<double> kBox(81, 1.0);
         p.Convolve(kBox, 9, 9, 1.0 / 81);
       }},
      {"convolution, a column of 9", kq24RGB,
       [](TPictrelProc& p) {
         static const std::vector<double> kColumn(9, 1.0);
         p.Convolve(kColumn, 1, 9, 1.0 / 9);
       }},
      {"convolution, 15 x 15 uneven", kq24RGB,
       [](TPictrelProc& p) {
         static const std::vector<double> kUneven = [] {
           std::vector<double> k(225);
           for (size_t i = 0; i < k.size(); ++i) k[i] = double((i * 7) % 5);
           return k;
         }();
         p.Convolve(kUneven, 15, 15, 1.0 / 450);
       }},
      {"wallis", kq24RGB, [](TPictrelProc& p) { p.WallisFilter(5, 5, 128, 50, 1, 0, 0, false); }},
      {"maximum", kq24RGB, [](TPictrelProc& p) { p.Maximum(3); }},
      {"minimum", kq24RGB, [](TPictrelProc& p) { p.Minimum(3); }},
      {"opening", kq24RGB, [](TPictrelProc& p) { p.Opening(3); }},
      {"closing", kq24RGB, [](TPictrelProc& p) { p.Closing(3); }},
      {"closing of a bilevel page", kq1g, [](TPictrelProc& p) { p.Closing(3); }},
      {"isolated pixels", kq1g, [](TPictrelProc& p) { p.RemoveIsolatedPixels(0, 2); }},
      {"noise", kq1g, [](TPictrelProc& p) { p.RemoveNoise(1, false); }},
      {"random", kq24RGB,
       [](TPictrelProc& p) {
         KQSetRandSeed(7);
         p.Random(0.5, 0.2);
       }},
      // edges and effects
      {"Sobel edges", kq24RGB, [](TPictrelProc& p) { p.EdgeDetect_Sobel(); }},
      {"deinterlace", kq24RGB, [](TPictrelProc& p) { p.Deinterlace(kqdIntelliMerge); }},
      {"deinterlace, discarding a field", kq24RGB,
       [](TPictrelProc& p) { p.Deinterlace(kqdDiscard); }},
      {"spectrum zone cleared", kq24RGB, [](TPictrelProc& p) { p.FTClearZone(2, 2, 8, 8, false); }},
      // The picture replaced by a transform's inverse or spectrum: a picture
      // of another format and shape written into the file.
      {"inverse of a grey page's filtered transform", kq8g,
       [](TPictrelProc& p) {
         const auto ft = p.FTCreateImage(kqitGrayscale, -1, -1);
         ft->LoPass(40);
         p.FTConvertFrom(ft.get());
       }},
      {"spectrum of a resized copy", kq24RGB,
       [](TPictrelProc& p) { p.FTDisplayFrom(p.FTCreateImage(kqitRGB, 16, -1).get()); }},
      {"motion blur", kq24RGB, [](TPictrelProc& p) { p.MotionBlur(30, 5, 2); }},
      // Through transforms, whose sums are written once all are made.
      {"motion blur down a long line", kq24RGB,
       [](TPictrelProc& p) { p.MotionBlur(90, 300, 200); }},
      {"red eyes", kq24RGB, [](TPictrelProc& p) { p.RemoveRedEyes(); }},
      {"lens", kq24RGB, [](TPictrelProc& p) { p.Lens(11, 140, 12, 100, 1.5); }},
      {"wave", kq24RGB, [](TPictrelProc& p) { p.Wave(3, 10, 0, false); }},
      {"rounded corners", kq24RGB, [](TPictrelProc& p) { p.RoundImage(5, 5); }},
      {"radial stretch", kq24RGB,
       [](TPictrelProc& p) { p.RadialStretch(0, 0, 0.1, 1, 0, 0, 0.1, 1, 0, 0, 0.1, 1); }},
      {"reflection", kq24RGB, [](TPictrelProc& p) { p.Reflection(0, 255, 50); }},
      {"symmetric nearest neighbour", kq24RGB,
       [](TPictrelProc& p) { SymmetricNearestNeighbour(*p.WorkingBitmap(), 2); }},
      // Radius 0 and radii out of range copy the picture onto itself.
      {"symmetric nearest neighbour, radius 0", kq24RGB,
       [](TPictrelProc& p) { SymmetricNearestNeighbour(*p.WorkingBitmap(), 0); }},
      {"symmetric nearest neighbour, radius -1", kq24RGB,
       [](TPictrelProc& p) { SymmetricNearestNeighbour(*p.WorkingBitmap(), -1); }},
      {"bump mapping", kq24RGB,
       [](TPictrelProc& p) {
         p.BumpMapping(5, 5, 10, 10, 50, TRGB{255, 255, 255});
       }},
      // measurements of scanned pages
      {"skew", kq24RGB, nullptr,
       [](TPictrelProc& p) { return Text(p.SkewDetection(0, 10, 0.5, false)); }},
      {"fine skew", kq24RGB, nullptr,
       [](TPictrelProc& p) { return Text(p.SkewDetectionFine(0.5, 0.25, 2, false)); }},
      {"fine skew, best quality", kq1g, nullptr,
       [](TPictrelProc& p) { return Text(p.SkewDetectionFine(0, 0.5, 2, true)); }},
      {"objects", kq24RGB, nullptr,
       [](TPictrelProc& p) { return Text(p.SeparateObjects(4, false)); }},
      {"objects, merged, outside a background range", kq24RGB, nullptr,
       [](TPictrelProc& p) {
         return Text(p.SeparateObjects(2, true, TRGB{100, 0, 100}, TRGB{255, 255, 255}));
       }},
      {"Shen-Castan edges", kq24RGB,
       [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true); }},
      {"automatic sharpening", kq24RGB, [](TPictrelProc& p) { p.AutoSharp(10, 0.5); }},
      {"soft shadow", kq24RGB, [](TPictrelProc& p) { p.AddSoftShadow(3, 3, 3, true, 0, 100); }},
      {"inner shadow", kq24RGB, [](TPictrelProc& p) { p.AddInnerShadow(3, 3, 3, 0); }},
      {"fill", kq24RGB,
       [](TPictrelProc& p) {
         p.Fill(TRGB{1, 2, 3});
       }},
      {"clear", kq24RGB, [](TPictrelProc& p) { p.Clear(); }},
      {"clear of the selection", kq24RGB, [](TPictrelProc& p) { p.ClearSel(); }},
      {"chroma key", kq24RGB,
       [](TPictrelProc& p) {
         p.RemoveChromaKey(TRGB{150, 40, 250}, 30, 50, 2, 20, true);
       }},
      {"transparent colours", kq24RGB,
       [](TPictrelProc& p) {
         p.SetTransparentColors(TRGB{0, 0, 0}, TRGB{100, 100, 100}, 20);
       }},
      {"merge", kq24RGB, [](TPictrelProc& p) { p.MergeKQBitmap(kStamp, 60); }},
      {"marks", kq24RGB,
       [](TPictrelProc& p) {
         p.PaintMark(5, TRGB{255, 0, 0});
       }},
      {"pen marker", kq24RGB, [](TPictrelProc& p) { p.PaintPenMarker(10, 100, 6, 0xFF, 0, 30); }},
      {"perspective drawing", kq24RGB,
       [](TPictrelProc& p) {
         p.PerspectiveDraw(kStamp, 2, 3, 20, 10, 18, 200, 1, 180, 255, 255, false);
       }},
      {"projected drawing", kq24RGB,
       [](TPictrelProc& p) {
         p.ProjectDraw(kStamp, 11, 140, 20, 60, 1.5, 0, 0, 20, 10, 0, 255, false);
       }},
      {"hidden text", kq24RGB, [](TPictrelProc& p) { p.WriteHiddenText("carried along"); }},
      {"hidden data", kq24RGB, nullptr,
       [](TPictrelProc& p) {
         static const char kData[] = "\x01\xFE carried \x00 along";
         return Text(p.WriteHiddenData(kData, sizeof kData));
       }},
      {"hidden text cleared", kq24RGB, [](TPictrelProc& p) { p.ClearHiddenText(); }},
      {"encryption", kq24RGB,
       [](TPictrelProc& p) { p.Encrypt(std::string("pass phrase"), kqeaTEA2); }},
      {"decryption", kq24RGB,
       [](TPictrelProc& p) { p.Decrypt(std::string("pass phrase"), kqeaTEA); }},
      // geometry
      {"rotation", kq24RGB, [](TPictrelProc& p) { p.Rotate(17, kqrBilinear); }},
      {"rotation with the crop that follows", kq24RGB,
       [](TPictrelProc& p) { p.RotateAndCrop(10, kqrBilinear); }},
      {"automatic crop", kq24RGB,
       [](TPictrelProc& p) {
         p.AutoCrop(20, TRGB{200, 40, 250});
       }},
      {"automatic crop by border rate", kq24RGB, [](TPictrelProc& p) { p.AutoCrop2(3); }},
      {"flip", kq24RGB, [](TPictrelProc& p) { p.Flip(fdVertical); }},
      {"crop", kq24RGB, [](TPictrelProc& p) { p.Crop(2, 3, 15, 280); }},
      {"canvas size", kq24RGB,
       [](TPictrelProc& p) { p.ImageResize(30, 200, kqhCenter, kqvCenter); }},
      {"tiles", kq24RGB, [](TPictrelProc& p) { p.MakeTile(2, 2); }},
      {"resampling", kq24RGB, [](TPictrelProc& p) { p.Resample(31, 300, rfTriangle, false); }},
      // Into a bitmap of its own, held in a file when the picture is.
      {"resampling into another bitmap", kq24RGB, nullptr,
       [](TPictrelProc& p) {
         TKQBitmap t;
         if (p.WorkingBitmap()->Location() == kqFile) t.SetMinFileSize(0);
         p.ResampleTo(&t, 17, 311, rfTriangle, false);
         return Text(Bytes(t));
       }},
      {"crop of the transparent border", kq24RGB,
       [](TPictrelProc& p) {
         TKQBitmap* a = p.WorkingBitmap()->AlphaChannel();
         a->Fill(0);
         a->FillRect(3, 20, 16, 259, 255);
         p.CropTransparentBorder();
       }},
      {"crop to the selection", kq24RGB, [](TPictrelProc& p) { p.CropSel(false); }, nullptr, true},
      {"selection made transparent", kq24RGB, [](TPictrelProc& p) { p.CropSel(true); }, nullptr,
       true},
      // conversions
      {"to 24 bits from grey", kq8g, [](TPictrelProc& p) { p.ConvertTo24Bit(); }},
      {"to 24 bits from bilevel", kq1g, [](TPictrelProc& p) { p.ConvertTo24Bit(); }},
      {"colour reduction", kq24RGB, [](TPictrelProc& p) { p.ConvertTo(16, kqThreshold); }},
      {"colour reduction, dithered", kq24RGB,
       [](TPictrelProc& p) { p.ConvertTo(16, kqDithering); }},
      {"reduction to a palette", kq24RGB,
       [](TPictrelProc& p) {
         TRGB palette[8];
         p.ConvertToPalette(8, palette, kqThreshold);
       }},
      {"format conversion to a palette", kq24RGB,
       [](TPictrelProc& p) { p.ConvertTo(kq8p, kqptMedianCut, kqdtErrorDiffusion); }},
      {"format conversion to 48 bits", kq8g,
       [](TPictrelProc& p) { p.ConvertTo(kq48RGB, kqptMedianCut, kqdtSolid); }},
      {"to bilevel, ordered", kq24RGB, [](TPictrelProc& p) { p.ConvertToBWOrdered(); }},
      {"to bilevel, threshold", kq24RGB, [](TPictrelProc& p) { p.ConvertToBWThreshold(); }},
      {"to bilevel, Floyd-Steinberg", kq24RGB,
       [](TPictrelProc& p) { p.ConvertToBW_FloydSteinberg(); }},
      {"to bilevel, local threshold", kq24RGB,
       [](TPictrelProc& p) { p.ConvertToBWLocalThreshold(); }},
  };
  return ops;
}

TEST(FileHeldOps, EveryOperationGivesTheBytesItGivesInMemory) {
  for (const TOp& op : Ops()) {
    SCOPED_TRACE(op.name);
    std::vector<uint8_t> results[2];
    std::string answers[2];
    for (const bool inFile : {false, true}) {
      std::unique_ptr<FakeProcView> view;
      TKQBitmap own;
      TKQBitmap* b = &own;
      if (op.selected) {
        view = std::make_unique<FakeProcView>();
        b = view->GetKQBitmap();
        view->Mask().AllocateBits(23, 290, 1);
        view->Mask().SetRectangle(3, 40, 17, 250, 1);
        view->selected = true;
      }
      Picture(*b, op.format, inFile);
      TPictrelProc proc(nullptr);
      if (view)
        proc.SetAttachedPictrel(view.get());
      else
        proc.SetAttachedKQBitmap(b);
      try {
        if (op.run) op.run(proc);
        if (op.answer) answers[inFile] = op.answer(proc);
      } catch (const std::exception& e) {
        ADD_FAILURE() << (inFile ? "in a file: " : "in memory: ") << e.what();
      }
      if (view)
        proc.SetAttachedPictrel(nullptr);
      else
        proc.SetAttachedKQBitmap(nullptr);
      results[inFile] = Bytes(*b);
    }
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_EQ(answers[0], answers[1]);
  }
}

// The operations that sweep down a file-held picture, each of which once
// held every row in memory at once.
const std::vector<TOp>& Sweeps() {
  static const std::vector<TOp> ops = {
      {"blur", kq24RGB, [](TPictrelProc& p) { p.Blur(3); }},
      {"blur of grey", kq8g, [](TPictrelProc& p) { p.Blur(3); }},
      {"sharpen", kq24RGB, [](TPictrelProc& p) { p.Sharpen(10, 4); }},
      {"3 x 3 filter", kq24RGB,
       [](TPictrelProc& p) {
         p.ApplyFilter(TGraphFilter{{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16});
       }},
      {"isolated pixels", kq1g, [](TPictrelProc& p) { p.RemoveIsolatedPixels(0, 2); }},
      {"opening", kq24RGB, [](TPictrelProc& p) { p.Opening(3); }},
      {"closing of a bilevel page", kq1g, [](TPictrelProc& p) { p.Closing(3); }},
      {"motion blur", kq24RGB, [](TPictrelProc& p) { p.MotionBlur(30, 5, 2); }},
      {"wallis", kq24RGB, [](TPictrelProc& p) { p.WallisFilter(5, 5, 128, 50, 1, 0, 0, false); }},
      {"noise", kq1g, [](TPictrelProc& p) { p.RemoveNoise(1, false); }},
      {"random", kq24RGB,
       [](TPictrelProc& p) {
         KQSetRandSeed(7);
         p.Random(0.5, 0.2);
       }},
      {"unsharp mask", kq24RGB, [](TPictrelProc& p) { p.UnsharpMask(2, 1, 0.05); }},
      {"median", kq24RGB,
       [](TPictrelProc& p) { p.MedianFilter(3, 3, 0, 0, 1, 0, mfMedianFilter); }},
      // A window large enough to group the picture's pixels by colour.
      {"median, 21 x 121", kq24RGB,
       [](TPictrelProc& p) { p.MedianFilter(21, 121, 0, 0, 1, 0, mfMedianFilter); }},
      // Geometry: rows from both ends, columns turned into rows.
      {"vertical flip", kq24RGB, [](TPictrelProc& p) { p.Flip(fdVertical); }},
      {"horizontal flip of a bilevel page", kq1g, [](TPictrelProc& p) { p.Flip(fdHorizontal); }},
      {"crop", kq24RGB, [](TPictrelProc& p) { p.Crop(5, 100, 110, 2000); }},
      {"quarter turn", kq24RGB, [](TPictrelProc& p) { p.Rotate(90, kqrBilinear); }},
      {"quarter turn back of grey", kq8g, [](TPictrelProc& p) { p.Rotate(-90, kqrNone); }},
      {"quarter turn of a bilevel page", kq1g, [](TPictrelProc& p) { p.Rotate(270, kqrBilinear); }},
      {"half turn", kq24RGB, [](TPictrelProc& p) { p.Rotate(180, kqrBilinear); }},
  };
  return ops;
}

// A file-held picture of 2400 rows, whose scratch copies go to files too:
// a sweep holds a band of rows in memory, never the picture or its copy,
// and gives the bytes it gives in memory.
TEST(FileHeldOps, SweepsHoldABandOfRows) {
  TKQPictrelGlobalSettings& settings = GlobalSettings();
  // Put back however the test ends.
  struct TRestore {
    TKQPictrelGlobalSettings& s;
    int64_t minFile;
    ~TRestore() { s.SetDefMinFileSize(minFile); }
  } restore{settings, settings.DefMinFileSize()};
  for (const TOp& op : Sweeps()) {
    SCOPED_TRACE(op.name);
    std::vector<uint8_t> results[2];
    for (const bool inFile : {false, true}) {
      settings.SetDefMinFileSize(inFile ? 0 : -1);
      TKQBitmap b(120, 2400, kq24RGB);
      for (int32_t y = 0; y < b.Height(); ++y) {
        auto* row = static_cast<uint8_t*>(b.GetScanline(y));
        for (int32_t x = 0; x < 360; ++x) row[x] = uint8_t(x * 7 + y * 13 + (x * y) % 11);
      }
      b.SetPixelFormat(op.format);
      ASSERT_EQ(b.Location(), inFile ? kqFile : kqMemory);
      // The rows the filling left on loan go back: the peak is the operation's.
      if (inFile) ASSERT_TRUE(b.FileStore().UnMapAll());
      const int64_t pictureBytes =
          int64_t{b.Height()} * ((int64_t{b.Width()} * b.BitCount() + 31) / 32 * 4);
      TPictrelProc proc(nullptr);
      proc.SetAttachedKQBitmap(&b);
      proc.SetAutoUndo(false);
      KQResetFileLoanPeak();
      const int64_t before = KQFileLoanBytes();
      op.run(proc);
      if (inFile) EXPECT_LT(KQFileLoanPeak() - before, pictureBytes / 4);
      proc.SetAttachedKQBitmap(nullptr);
      results[inFile] = Bytes(b);
    }
    EXPECT_TRUE(results[0] == results[1]);
  }
}

// A row that cannot be had from the store (here: the store lost its bytes)
// raises the one out-of-memory exception, without the finish notification;
// it is not reported as done.
TEST(FileHeldOps, ARowThatCannotBeHadRaises) {
  std::vector<TOp> ops = Sweeps();
  // A measurement: a count without the rows it could not read is wrong.
  ops.push_back({"colour count", kq24RGB, [](TPictrelProc& p) { p.CalcImageNumColors(); }});
  // The drawings: a pen dab, marks and a fill were reported as done, or read
  // through a row that was never had.
  for (const TOp& op : Ops())
    for (const char* name : {"fill", "merge", "marks", "pen marker"})
      if (std::string(op.name) == name) ops.push_back(op);
  ops.push_back({"fill of grey", kq8g, [](TPictrelProc& p) { p.Fill(TRGB{1, 2, 3}); }});
  // The bitmap's own fill, which the formats other than 1, 8 and 24 bits take.
  ops.push_back({"fill of 48 bits", kq48RGB, [](TPictrelProc& p) { p.Fill(TRGB{1, 2, 3}); }});
  ops.push_back({"wide pen marker", kq24RGB,
                 [](TPictrelProc& p) { p.PaintPenMarker(3, 3, 100000, 0xFF, 0, 255); }});
  for (const TOp& op : ops) {
    SCOPED_TRACE(op.name);
    TKQBitmap b;
    Picture(b, op.format, true);
    ASSERT_TRUE(b.FileStore().UnMapAll());
    ASSERT_TRUE(b.FileStore().ReAllocateFile(0));
    TPictrelProc proc(nullptr);
    proc.SetAttachedKQBitmap(&b);
    proc.SetAutoUndo(false);
    bool finished = false;
    proc.OnFinishWork = [&](TObject*) { finished = true; };
    try {
      op.run(proc);
      ADD_FAILURE() << "nothing raised";
    } catch (const EKQException& e) {
      EXPECT_STREQ(e.what(), kKQOutOfMemoryText);
    }
    EXPECT_FALSE(finished);
    proc.SetAttachedKQBitmap(nullptr);
  }
}

// The whole copies an operation cannot go on without tell a store that
// lost a row of their source as the read error it is, not as a lack of
// memory.
void IntoFramework(TKQBitmap& Source) {
  TBitmap framework;
  TKQBitmap d;
  d.EncapsulateTBitmap(&framework, false);
  ASSERT_TRUE(d.Allocate(6, 5, kq24RGB));
  ASSERT_EQ(d.Location(), kqTBitmap);
  d.AssignWholeOrRaise(&Source);
}

TEST(FileHeldOps, AWholeCopyOfARowThatCannotBeReadRaisesTheReadError) {
  const auto lose = [](TKQBitmap& b) {
    ASSERT_EQ(b.Location(), kqFile);
    b.WriteBackRows();
    ASSERT_TRUE(b.FileStore().UnMapAll());
    ASSERT_TRUE(b.FileStore().ReAllocateFile(0));
  };
  // A channel this small is kept in memory unless told otherwise.
  const auto loseAlpha = [&](TKQBitmap& b) {
    TKQBitmap* a = b.AlphaChannel();
    a->SetMinFileSize(0);
    a->SetLocation(kqMemory);
    a->SetLocation(kqFile);
    b.SetAlpha(3, 4, 100);
    lose(*a);
  };
  struct TCopyCase {
    const char* name;
    std::function<void(TKQBitmap& Lost)> prepare;  // Lost: file-held, not yet lost
    std::function<void(TKQBitmap& Lost)> run;
  };
  const TCopyCase cases[] = {
      {"fine skew detection at best quality", [&](TKQBitmap& b) { lose(b); },
       [](TKQBitmap& b) { (void)KQSkewDetectionFine(&b, 4, true, {}, nullptr, 0.5, 0); }},
      {"merge of a grey picture",
       [&](TKQBitmap& b) {
         b.SetPixelFormat(kq8g);
         ASSERT_EQ(b.PixelFormat(), kq8g);
         lose(b);
       },
       [](TKQBitmap& b) {
         TKQBitmap onto(23, 290, kq24RGB);
         KQApplyMerge(&onto, &b, 50, 0, 0, 22, 289, {}, nullptr);
       }},
      {"object shadow of a file-held alpha channel",
       [&](TKQBitmap& b) { loseAlpha(b); },
       [](TKQBitmap& b) {
         (void)KQApplyObjectSoftShadow(&b, 2, 2, 1.5, 50, TRGB{0, 0, 0}, 0, 0, 22, 289);
       }},
      {"whole copy into a framework-held picture", [&](TKQBitmap& b) { lose(b); },
       [](TKQBitmap& b) { IntoFramework(b); }},
      {"whole copy of a lost alpha channel into a framework-held picture",
       [&](TKQBitmap& b) { loseAlpha(b); },
       [](TKQBitmap& b) { IntoFramework(b); }},
  };
  for (const TCopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b;
    Picture(b, kq24RGB, true);
    c.prepare(b);
    if (HasFatalFailure()) return;
    try {
      c.run(b);
      ADD_FAILURE() << "nothing raised";
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "raised " << e.what();
    }
  }
}

// A turn by an angle reads the picture anywhere and holds every row of a
// file-held one, or shears it into two planes in memory: on a machine whose
// memory cannot take them it is refused before anything changes, while the
// same turn in memory by the other workers, and the turns that work in
// bands, run.
TEST(FileHeldOps, TurnsThatReadAnywhereWeighAFileHeldPictureAsMemory) {
  struct TCase {
    const char* name;
    bool inFile, refused;
    std::function<void(TPictrelProc&)> run;
  };
  const std::vector<TCase> cases = {
      {"turn by an angle, in a file", true, true,
       [](TPictrelProc& p) { p.Rotate(17, kqrBilinear); }},
      {"turn by an angle, nearest, in a file", true, true,
       [](TPictrelProc& p) { p.Rotate(17, kqrNone); }},
      {"turn by an angle and crop, in a file", true, true,
       [](TPictrelProc& p) { p.RotateAndCrop(10, kqrBicubic); }},
      {"turn by an angle, in memory", false, false,
       [](TPictrelProc& p) { p.Rotate(17, kqrBilinear); }},
      // The three shears hold two planes larger than the picture wherever
      // it is held.
      {"fast turn by an angle, in memory", false, true,
       [](TPictrelProc& p) { p.Rotate(17, kqrFast); }},
      {"fast turn by an angle, in a file", true, true,
       [](TPictrelProc& p) { p.Rotate(-100, kqrFast); }},
      {"fast turn by an angle and crop, in memory", false, true,
       [](TPictrelProc& p) { p.RotateAndCrop(10, kqrFast); }},
      {"fast quarter turn, in memory", false, false,
       [](TPictrelProc& p) { p.Rotate(-90, kqrFast); }},
      {"quarter turn, in a file", true, false, [](TPictrelProc& p) { p.Rotate(90, kqrBilinear); }},
      {"flip, in a file", true, false, [](TPictrelProc& p) { p.Flip(fdVertical); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b;
    Picture(b, kq24RGB, c.inFile);
    const std::vector<uint8_t> before = Bytes(b);
    TPictrelProc proc(nullptr);
    proc.SetAttachedKQBitmap(&b);
    proc.SetAutoUndo(true);
    proc.SetUndoLocation(kqMemory);
    bool finished = false;
    proc.OnFinishWork = [&](TObject*) { finished = true; };
    // Less memory than the picture's 20880 bytes; the temporary folder as it is.
    kqtest::THookScope availableMemory(KQSetAvailableMemoryHook, [] { return int64_t{16000}; });
    std::string message;
    try {
      c.run(proc);
    } catch (const EKQException& e) {
      message = e.what();
    }
    availableMemory.Restore();
    if (c.refused) {
      EXPECT_NE(message.find(" refused: "), std::string::npos) << message;
      EXPECT_FALSE(finished);
      EXPECT_EQ(proc.UndoCount(), 0);
      EXPECT_TRUE(Bytes(b) == before);
    } else {
      EXPECT_EQ(message, "");
      EXPECT_TRUE(finished);
      EXPECT_FALSE(Bytes(b) == before);
    }
    proc.SetAttachedKQBitmap(nullptr);
  }
}

// Writes back to every store refused from a position of the store on (0:
// every write), for as long as it lives; it counts the refusals. With
// OutOfMemory a refused write raises std::bad_alloc, as a store held in
// memory that cannot grow does, instead of failing as a full disk.
struct TRefusedWrites {
  static inline std::atomic<int64_t> from{0};
  static inline std::atomic<int> refused{0};
  static inline std::atomic<bool> outOfMemory{false};
  explicit TRefusedWrites(int64_t From, bool OutOfMemory = false) {
    from = From;
    refused = 0;
    outOfMemory = OutOfMemory;
    hook.emplace(KQSetStoreWriteHook, [](int64_t Pos, int64_t Count) {
      if (Pos + Count <= from.load()) return true;
      ++refused;
      if (outOfMemory.load()) throw std::bad_alloc();
      return false;
    });
  }
  std::optional<kqtest::THookScope> hook;
};

// A file-held picture for an operation, whole in its store, on a
// processing component that keeps undo entries at Undo.
struct TFilePicture {
  TKQBitmap b;
  std::vector<uint8_t> before;  // the picture's bytes
  TPictrelProc proc{nullptr};
  TFilePicture(const TOp& Op, TKQLocation Undo) {
    Picture(b, Op.format, true);
    before = Bytes(b);
    b.WriteBackRows();  // the rows read above go back before writes fail
    proc.SetAttachedKQBitmap(&b);
    proc.SetAutoUndo(true);
    proc.SetUndoLocation(Undo);
  }
  ~TFilePicture() { proc.SetAttachedKQBitmap(nullptr); }
};

// Rows of a file-held picture that never reach its store are never reported
// as done: whether the first write fails or only the last band's (the rows
// a sweep gives back when it ends), the operation raises the stream's write
// error without the finish notification, and its undo entry gives the
// picture back.
TEST(FileHeldOps, AWriteThatFailsIsNeverReportedAsDone) {
  TKQPictrelGlobalSettings& settings = GlobalSettings();
  struct TRestore {
    TKQPictrelGlobalSettings& s;
    int64_t minFile;
    ~TRestore() { s.SetDefMinFileSize(minFile); }
  } restore{settings, settings.DefMinFileSize()};
  // Scratch copies and new pictures go to files too.
  settings.SetDefMinFileSize(0);
  std::vector<TOp> ops = Sweeps();
  ops.insert(ops.end(),
             {
                 {"median", kq24RGB,
                  [](TPictrelProc& p) { p.MedianFilter(3, 3, 0, 0, 1, 0, mfMedianFilter); }},
                 {"negative", kq24RGB, [](TPictrelProc& p) { p.Negative(); }},
                 {"convolution, 9 x 9 box", kq24RGB,
                  [](TPictrelProc& p) {
                    static const std::vector<double> kBox(81, 1.0);
                    p.Convolve(kBox, 9, 9, 1.0 / 81);
                  }},
                 {"flip", kq24RGB, [](TPictrelProc& p) { p.Flip(fdVertical); }},
                 {"rotation", kq24RGB, [](TPictrelProc& p) { p.Rotate(17, kqrBilinear); }},
             });
  const struct {
    const char* what;
    int32_t keptRows;  // rows whose writes go through
  } faults[] = {{"every write fails", 0}, {"the last band's writes fail", 287}};
  for (const TOp& op : ops) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(std::string(op.name) + ", " + fault.what);
      TFilePicture f(op, kqMemory);
      TKQBitmap& b = f.b;
      TPictrelProc& proc = f.proc;
      bool finished = false;
      proc.OnFinishWork = [&](TObject*) { finished = true; };
      {
        TRefusedWrites refused(int64_t{fault.keptRows} * b.RowLen());
        try {
          op.run(proc);
          ADD_FAILURE() << "nothing raised";
        } catch (const EWriteError& e) {
          EXPECT_STREQ(e.what(), "Stream write error");
        }
        EXPECT_GT(TRefusedWrites::refused.load(), 0);
      }
      EXPECT_FALSE(finished);
      ASSERT_EQ(proc.UndoCount(), 1);
      proc.Undo();
      EXPECT_TRUE(Bytes(b) == f.before);
    }
  }
}

// Whatever an operation does on a file-held picture whose writes all fail,
// as a full disk or as out of memory, it raises, sends no finish
// notification after a refused write, and never crashes on one (a row
// holder or a processing scope that gives rows back in a destructor must
// not end the program). An operation that keeps an undo entry, when the
// entry goes to a file that cannot be written, is refused before it changes
// anything.
TEST(FileHeldOps, NoOperationFinishesAfterAFailedWrite) {
  for (const TOp& op : Ops()) {
    for (const bool outOfMemory : {false, true}) {
      bool keepsUndo = false;
      for (const TKQLocation undo : {kqMemory, kqFile}) {
        SCOPED_TRACE(std::string(op.name) + (undo == kqFile ? ", undo in a file" : "") +
                     (outOfMemory ? ", writes out of memory" : ""));
        TFilePicture f(op, undo);
        TPictrelProc& proc = f.proc;
        bool raised = false, finishedAfterRefusal = false;
        {
          TRefusedWrites refused(0, outOfMemory);
          proc.OnFinishWork = [&](TObject*) {
            if (TRefusedWrites::refused.load() > 0) finishedAfterRefusal = true;
          };
          try {
            op.run(proc);
          } catch (const std::exception&) {
            raised = true;
          }
          EXPECT_FALSE(finishedAfterRefusal);
        }
        if (TRefusedWrites::refused.load() > 0) EXPECT_TRUE(raised) << "a refused write raised nothing";
        if (undo == kqMemory) keepsUndo = proc.UndoCount() > 0;
        if (undo == kqFile && keepsUndo) {
          EXPECT_TRUE(raised);
          EXPECT_EQ(proc.UndoCount(), 0);
          EXPECT_TRUE(Bytes(f.b) == f.before);
        }
      }
    }
  }
}

// An undo or a redo into a file-held picture whose writes fail (a full
// disk, a store with no room) raises and leaves the picture and both lists
// as they were; once the writes go through, the same call gives the
// picture back.
TEST(FileHeldOps, AnUndoThatCannotBeWrittenKeepsThePictureAndItsEntries) {
  const TOp negative{"negative", kq24RGB, [](TPictrelProc& p) { p.Negative(); }};
  struct TCase {
    const char* name;
    bool redo;
  } cases[] = {{"undo", false}, {"redo", true}};
  for (const TCase& c : cases)
    for (const TKQLocation undo : {kqMemory, kqFile})
      for (const bool outOfMemory : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (undo == kqFile ? ", entries in a file" : "") +
                     (outOfMemory ? ", writes out of memory" : ""));
        TFilePicture f(negative, undo);
        f.proc.SetUndoLimit(3);
        f.proc.Negative();
        const std::vector<uint8_t> negated = Bytes(f.b);
        if (c.redo) {
          f.proc.Undo(true);
          f.b.WriteBackRows();
          ASSERT_TRUE(Bytes(f.b) == f.before);
        }
        const std::vector<uint8_t> held = Bytes(f.b);
        f.b.WriteBackRows();
        const int32_t undos = f.proc.UndoCount(), redos = f.proc.RedoCount();
        const auto apply = [&] {
          if (c.redo)
            f.proc.Redo();
          else
            f.proc.Undo(true);
        };
        {
          TRefusedWrites refused(0, outOfMemory);
          std::string message;
          try {
            apply();
            f.b.WriteBackRows();
          } catch (const EKQException& e) {
            message = e.what();
          } catch (const EWriteError& e) {
            message = e.what();
          }
          EXPECT_TRUE(message == kKQOutOfMemoryText || message == "Stream write error") << message;
        }
        EXPECT_TRUE(Bytes(f.b) == held);
        EXPECT_EQ(f.proc.UndoCount(), undos);
        EXPECT_EQ(f.proc.RedoCount(), redos);
        apply();
        EXPECT_TRUE(Bytes(f.b) == (c.redo ? negated : f.before));
      }
}

// An operation made of others sends its steps' finish notifications once
// it is done, after one check of the picture's rows. A handler of the
// first that takes a row of the picture, on a disk that has just filled,
// does not make the operation raise after it was reported as finished; the
// handler's own row is its own affair.
TEST(FileHeldOps, HeldNotificationsAllGoOutOnceTheOperationIsDone) {
  const std::vector<TOp> ops = {
      {"hidden text cleared", kq24RGB, [](TPictrelProc& p) { p.ClearHiddenText(); }},
  };
  for (const TOp& op : ops) {
    SCOPED_TRACE(op.name);
    int sent = 0;
    {
      TKQBitmap b;
      Picture(b, op.format, false);
      TPictrelProc proc(nullptr);
      proc.SetAttachedKQBitmap(&b);
      proc.OnFinishWork = [&](TObject*) { ++sent; };
      op.run(proc);
      proc.SetAttachedKQBitmap(nullptr);
    }
    ASSERT_GE(sent, 2);
    TFilePicture f(op, kqMemory);
    std::optional<TRefusedWrites> refused;
    int finished = 0;
    f.proc.OnFinishWork = [&](TObject*) {
      ++finished;
      if (refused) return;
      refused.emplace(0);
      static_cast<uint8_t*>(f.b.GetScanline(1))[0] ^= 1;
    };
    EXPECT_NO_THROW(op.run(f.proc));
    EXPECT_EQ(finished, sent);
    refused.reset();
  }
}

// A caller that holds rows of one file-held bitmap while it asks for
// others, as in-place row loops and windows do, reads and writes them as it
// would in memory.
TEST(FileHeldOps, RowsHeldTogetherStayLent) {
  TKQBitmap b;
  Picture(b, kq24RGB, true);
  auto* first = static_cast<uint8_t*>(b.GetScanline(3));
  EXPECT_EQ(b.GetScanline(3), first);  // one row, one address, as in memory
  auto* pinned = static_cast<uint8_t*>(b.GetRow(9));
  for (int32_t y = 0; y < 40; ++y) b.GetScanline(y);  // a window of rows
  first[0] = 7;
  // A row lent by GetRow stays until FreeRow, however many rows pass.
  for (int32_t y = 0; y < b.Height(); ++y) b.GetScanline(y);
  pinned[1] = 8;
  b.FreeRow(9);
  for (int32_t y = 0; y < b.Height(); ++y) b.GetScanline(y);
  EXPECT_EQ(static_cast<uint8_t*>(b.GetScanline(3))[0], 7);
  EXPECT_EQ(static_cast<uint8_t*>(b.GetScanline(9))[1], 8);
}

}  // namespace
