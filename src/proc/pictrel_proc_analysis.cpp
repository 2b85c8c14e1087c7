// TPictrelProc: histograms, image statistics and comparisons. Each method
// passes the format check first (a refusal returns the neutral value with
// no finish notification), measures without changing the image and ends
// with the finish notification. Histograms and the colour count send none.
// Out of memory raises EKQException kKQOutOfMemoryText.

#include <algorithm>
#include <memory>
#include <vector>

#include "core/mask.h"
#include "proc/histogram.h"
#include "proc/image_stats.h"
#include "proc/pictrel_proc.h"
#include "proc/run_op.h"

namespace {

// The selection's rectangle and mask; no mask without a selection.
struct TSelection {
  // Half-open rectangle: x2 and y2 lie one past the last column and row, so x1 = 10 with x2 = 20
  // covers columns 10 to 19.
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TKQMask* mask = nullptr;
};

// The coordinates are kept whatever GetReSel answers, and only the mask is dropped when it answers
// false, so callers can use the rectangle in both cases. The polygon and its point count are
// fetched because the call demands them and then discarded.
TSelection Selection(TPictrelProc& Proc) {
  TSelection s;
  const TPoint* poly = nullptr;
  int32_t count = 0;
  if (!Proc.GetReSel(s.x1, s.y1, s.x2, s.y2, poly, count, s.mask)) s.mask = nullptr;
  return s;
}

}  // namespace

// ---------------------------------------------------------------- histograms

TKQHistogram TPictrelProc::GetHistogram(TKQHistogramContent Content) {
  return KQRaiseOnOutOfMemory([&]() -> TKQHistogram {
    TKQHistogram hist;
    const TKQPixelFormatSet formats{kq8g, kq16g, kq24RGB};
    // The order matters: CheckBitmapFormat runs only once OpenWork has agreed, and the selection
    // and working bitmap are read after both. A refusal by either gives back the histogram as
    // constructed.
    if (!OpenWork(formats, true, KQWeighConversion("GetHistogram"), false, "GetHistogram") ||
        !CheckBitmapFormat(formats))
      return hist;
    const TSelection s = Selection(*this);
    KQCalcHistogram(WorkingBitmap(), s.x1, s.y1, s.x2, s.y2, s.mask, Content, hist);
    return hist;
  });
}

// Accepts 24-bit RGB alone, unlike the overload that returns its histogram. On refusal the
// caller's items are left untouched.
void TPictrelProc::GetHistogram(std::span<THistogramItem, 256> Hist, TKQHistogramContent Content) {
  KQRaiseOnOutOfMemory([&] {
    if (!OpenWork({kq24RGB}, true, KQWeighConversion("GetHistogram"), false, "GetHistogram") ||
        !CheckBitmapFormat({kq24RGB}))
      return;
    const TSelection s = Selection(*this);
    TKQHistogram hist;
    KQCalcHistogram(WorkingBitmap(), s.x1, s.y1, s.x2, s.y2, s.mask, Content, hist);
    // Copies the shorter of the two lengths. With 100 entries computed, items 100 to 255 would
    // keep the values the caller had there.
    std::copy_n(hist.begin(), std::min<size_t>(hist.size(), Hist.size()), Hist.begin());
  });
}

int32_t TPictrelProc::CalcImageNumColors() {
  return KQRaiseOnOutOfMemory([&]() -> int32_t {
    if (!CheckBitmapFormat({})) return 0;
    TKQBitmap* b = WorkingBitmap();
    // Answered from the format alone, without reading a pixel.
    if (b->PixelFormat() == kq1g) return 2;
    if (b->PixelFormat() != kq24RGB) return 0;
    const TSelection s = Selection(*this);
    const int32_t x1 = std::max(s.x1, 0), y1 = std::max(s.y1, 0);
    // Clips to the bitmap and turns the exclusive ends into inclusive ones: x2 = 500 on a width of
    // 400 gives xl = 399. An empty rectangle leaves the end below the start, so the loops do not
    // run and the count is 0.
    const int32_t xl = std::min(s.x2, b->Width()) - 1, yl = std::min(s.y2, b->Height()) - 1;
    // One bit per 24-bit colour (2 MB) counts faster than a hash of the keys.
    std::vector<uint64_t> seen(size_t{1} << 18, 0);
    int32_t colours = 0;
    for (int32_t y = y1; y <= yl; ++y) {
      const auto* row = static_cast<const TRGB*>(b->GetScanline(y));
      // A row a file-held picture cannot give would leave its colours out.
      if (!row) KQRaiseOutOfMemory();
      for (int32_t x = x1; x <= xl; ++x) {
        // Packs the colour into 24 bits, whose upper 18 pick the word and lower 6 the bit. Colour
        // (1, 2, 3) gives key 66051, hence word 1032, bit 3. The largest key, 0xFFFFFF, gives word
        // 262143, the last in the table, so no bounds check is needed.
        const uint32_t key = uint32_t{row[x].r} << 16 | uint32_t{row[x].g} << 8 | row[x].b;
        uint64_t& word = seen[key >> 6];
        const uint64_t bit = uint64_t{1} << (key & 63);
        // Must come before the bit is set: the comparison adds 1 only on the first sight of a
        // colour.
        colours += (word & bit) == 0;
        word |= bit;
      }
    }
    return colours;
  });
}

// ---------------------------------------------------------------- statistics

TRGB TPictrelProc::CalcAverageRGB(int32_t iSampleCount) {
  return KQRaiseOnOutOfMemory([&]() -> TRGB {
    TRGB result{0, 0, 0};
    {
      // The inner block destroys the scope object before DoFinishWork runs, so the notification
      // goes out after the analysis scope has ended. A refusal returns from inside the block and
      // skips it.
      TKQAnalysisScope a(*this, {kq24RGB});
      if (!a) return result;
      // Zero or a negative count takes the plain mean; a positive one is handed on as the sample
      // count.
      if (iSampleCount <= 0) {
        KQMeanRGBInMask(a.Bitmap(), a.Mask(), a.x1, a.y1, a.x2, a.y2, result);
      } else {
        // Needed only as an output argument; the value is dropped.
        int32_t hueRange = 0;
        KQHueRangeStats(a.Bitmap(), a.Mask(), a.x1, a.y1, a.x2, a.y2, iSampleCount, result,
                        hueRange);
      }
    }
    DoFinishWork();
    return result;
  });
}

double TPictrelProc::CalcStdDev() {
  return KQRaiseOnOutOfMemory([&]() -> double {
    double result = 0;
    {
      TKQAnalysisScope a(*this, {kq24RGB});
      if (!a) return 0;
      // Stored outside the block so that it outlives the scope object.
      result = KQStdDev(a.Bitmap(), a.Mask(), a.x1, a.y1, a.x2, a.y2);
    }
    DoFinishWork();
    return result;
  });
}

void TPictrelProc::CalcDensityHistogram(std::span<int32_t> VertHist, std::span<int32_t> HorizHist,
                                        int32_t norm_vert, int32_t norm_horiz) {
  KQRaiseOnOutOfMemory([&] {
    if (!CheckBitmapFormat({})) return;
    const TSelection s = Selection(*this);
    TKQBitmap* b = WorkingBitmap();
    // A null or empty mask measures the working bitmap in place, using the selection's rectangle.
    if (!s.mask || s.mask->IsEmpty()) {
      KQDensityHistogram(b, s.x1, s.y1, s.x2, s.y2, VertHist, HorizHist, norm_vert, norm_horiz,
                         OnProgress, this);
    } else {
      // The selection's bounding box is measured whole; its shape is not consulted.
      TKQMask* m = s.mask;
      // Mask bounds are inclusive, unlike the selection's rectangle, hence the + 1: X1 = 10 and X2
      // = 19 give a width of 10.
      const int32_t w = m->X2() - m->X1() + 1, h = m->Y2() - m->Y1() + 1;
      KQRequireImage("CalcDensityHistogram", w, h, b->BitCount());
      TKQBitmap box(w, h, b->PixelFormat());
      // A bitmap that did not take the requested size is treated as a failed allocation, before
      // anything is copied into it.
      if (box.Width() != w || box.Height() != h) KQRaiseOutOfMemory();
      // A box whose rows could not all be read is never measured.
      if (!b->CopyRectTo(&box, m->X1(), m->Y1(), 0, 0, w, h)) KQRaiseOutOfMemory();
      // The copy starts at its own origin, so the rectangle is 0, 0, w, h and no longer the mask's
      // position in the picture.
      KQDensityHistogram(&box, 0, 0, w, h, VertHist, HorizHist, norm_vert, norm_horiz, OnProgress,
                         this);
    }
    DoFinishWork();
  });
}

// ---------------------------------------------------------------- comparisons

bool TPictrelProc::ComputeImageEquality(TKQBitmap* SecondImage, double& psnr_min, double& psnr_max,
                                        double& mse_min, double& mse_max, double& rmse_min,
                                        double& rmse_max, double& pae_min, double& pae_max,
                                        double& mae_min, double& mae_max) {
  return KQRaiseOnOutOfMemory([&]() -> bool {
    if (!CheckBitmapFormat({})) return false;
    TKQImageEquality st{};
    bool equal = false;
    const bool measured = KQImageEquality(WorkingBitmap(), SecondImage, st, equal);
    // The caller's ten values are written only after a successful measurement; otherwise they stay
    // as they were.
    if (measured) {
      psnr_min = st.psnr_min;
      psnr_max = st.psnr_max;
      mse_min = st.mse_min;
      mse_max = st.mse_max;
      rmse_min = st.rmse_min;
      rmse_max = st.rmse_max;
      pae_min = st.pae_min;
      pae_max = st.pae_max;
      mae_min = st.mae_min;
      mae_max = st.mae_max;
    }
    DoFinishWork();
    // False means either that the images differ or that they could not be measured. The finish
    // notification has been sent in both cases.
    return measured && equal;
  });
}

double TPictrelProc::CompareWith(TKQBitmap* SecondImage, TKQBitmap* DiffBitmap) {
  return KQRaiseOnOutOfMemory([&]() -> double {
    if (!CheckBitmapFormat({})) return 0;
    const double result = KQCompareGray(WorkingBitmap(), SecondImage, DiffBitmap);
    DoFinishWork();
    return result;
  });
}

double TPictrelProc::CompareHistogramWith(TKQBitmap* SecondImage, TKQCmpMode Mode, bool Grayscale) {
  return KQRaiseOnOutOfMemory([&]() -> double {
    if (!OpenWork({kq24RGB}, true, KQWeighConversion("CompareHistogramWith"), false,
                  "CompareHistogramWith") ||
        !CheckBitmapFormat({kq24RGB}))
      return 0;
    const double result = KQCompareHistograms(WorkingBitmap(), SecondImage, Mode, Grayscale);
    DoFinishWork();
    return result;
  });
}

double TPictrelProc::GetDominantColor(TRGB& Color) {
  return KQRaiseOnOutOfMemory([&]() -> double {
    if (!CheckBitmapFormat({})) return -1.0;
    TKQBitmap* b = WorkingBitmap();
    // A picture without pixels gives the same -1.0 as a refused format, leaves Color alone and
    // sends no finish notification.
    if (b->Width() <= 0 || b->Height() <= 0) return -1.0;
    const double result = KQDominantColor(b, Color);
    DoFinishWork();
    return result;
  });
}
