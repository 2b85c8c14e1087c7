// Two-level luminance adaptation over float planes.

#include "proc/luminance_adapt.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "core/text_routines.h"
#include "core/view_types.h"
#include "proc/hue_saturation.h"
#include "proc/point_ops.h"

namespace {

// Coefficients of one sigma: causal and anticausal feedback a1..a3, gain B
// and the 3 x 3 boundary matrix.
struct TRecursiveGauss {
  double a1, a2, a3, B, M[3][3];

  explicit TRecursiveGauss(double sigma) {
    // Maps sigma to the filter parameter q in two pieces that meet near q = 2.509 at sigma 3.556.
    // Sigma 1.5 gives q = 0.737, sigma 3 gives 1.9833.
    const double q = sigma < 3.556 ? 0.0561 * sigma * sigma + 0.5784 * sigma - 0.2568
                                   : 0.9804 * (sigma - 3.556) + 2.5091;
    const double s = (q + 1.1668) * (q * q + 2.21566 * q + 3.2037296485);
    a1 = q * (3 * q * q + 6.76492 * q + 5.7889617365) / s;
    a2 = -q * q * (3 * q + 3.38246) / s;
    a3 = q * q * q / s;
    // The constants make B equal 1 - a1 - a2 - a3 up to rounding. A constant signal thus grows by
    // 1 / B in each half of Run, and the single factor B x B there restores its level; the
    // constants must be changed together.
    B = 3.7381117538698 / s;
    const double k = 1 / ((1 + a1 - a2 + a3) * (1 - a1 - a2 - a3) * (1 + a2 + (a1 - a3) * a3));
    const double rows[3][3] = {
        {1 - a2 - a1 * a3 - a3 * a3, (a1 + a3) * (a2 + a1 * a3), a3 * (a1 + a2 * a3)},
        {a1 + a2 * a3, (1 - a2) * (a2 + a1 * a3), -a3 * (a1 * a3 + a3 * a3 + a2 - 1)},
        {a1 * a3 + a2 + a1 * a1 - a2 * a2,
         a1 * a2 + a3 * a2 * a2 - a1 * a3 * a3 - a3 * a3 * a3 - a2 * a3 + a3, a3 * (a1 + a2 * a3)}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) M[r][c] = k * rows[r][c];
  }

  // Lanes parallel lines of n samples: sample k of lane l is at
  // k x kStep + l x lStep of In and Out. Done(k) after each step of each
  // half (causal k = 0..n-1, anticausal counted the same way).
  template <class In, class Out, class Done, class Done2>
  void Run(const In* in, Out* out, int32_t n, int32_t lanes, ptrdiff_t kStep, ptrdiff_t lStep,
           double offset, Done&& done, Done2&& done2) const {
    const size_t L = static_cast<size_t>(lanes);
    // w holds three leading steady-state samples, then the n causal ones.
    std::vector<double> w((static_cast<size_t>(n) + 3) * L);
    // The shift by 3 makes k = -3..-1 valid, so the recursion needs no special case at the start,
    // and lines of one or two samples can still read W(n - 3, l) below.
    auto W = [&](int64_t k, size_t l) -> double& { return w[static_cast<size_t>(k + 3) * L + l]; };
    auto X = [&](int64_t k, size_t l) {
      return static_cast<double>(in[k * kStep + static_cast<ptrdiff_t>(l) * lStep]);
    };
    // Acts as if the first sample had gone on forever before the line. With B = 0.25 a first
    // sample of 10 gives 40, which the recursion then holds: 10 + 0.75 x 40 = 40.
    for (size_t l = 0; l < L; ++l) W(-1, l) = W(-2, l) = W(-3, l) = X(0, l) / B;
    for (int32_t k = 0; k < n; ++k) {
      for (size_t l = 0; l < L; ++l)
        W(k, l) = X(k, l) + a1 * W(k - 1, l) + a2 * W(k - 2, l) + a3 * W(k - 3, l);
      done(k);
    }
    const double sum = 1 - a1 - a2 - a3, B2 = B * B;
    // y[n - 1 .. n + 1] from the boundary, then backwards.
    std::vector<double> y1(L), y2(L), y3(L);
    for (size_t l = 0; l < L; ++l) {
      // u and v are the levels the two halves would settle at if the last sample went on forever;
      // M corrects for how far the last three causal values are from u. On a constant line d is
      // zero and the sample returns: 0.5 with sum 0.25 gives u = 2, v = 8 and 0.0625 x 8 = 0.5.
      const double u = X(n - 1, l) / sum, v = u / sum;
      const double d[3] = {W(n - 1, l) - u, W(n - 2, l) - u, W(n - 3, l) - u};
      double y[3];
      for (int r = 0; r < 3; ++r)
        y[r] = B2 * (v + M[r][0] * d[0] + M[r][1] * d[1] + M[r][2] * d[2]);
      y1[l] = y[0], y2[l] = y[1], y3[l] = y[2];
      out[(n - 1) * kStep + static_cast<ptrdiff_t>(l) * lStep] = static_cast<Out>(y[0] + offset);
    }
    // The boundary has already produced sample n - 1, so it counts as step 0 and the loop below
    // reports 1..n - 1.
    done2(0);
    for (int32_t k = n - 2; k >= 0; --k) {
      for (size_t l = 0; l < L; ++l) {
        const double y = B2 * W(k, l) + a1 * y1[l] + a2 * y2[l] + a3 * y3[l];
        // Shifts the history oldest first; another order would overwrite a value still needed. The
        // history stays free of offset, which would otherwise be fed back and amplified.
        y3[l] = y2[l], y2[l] = y1[l], y1[l] = y;
        out[k * kStep + static_cast<ptrdiff_t>(l) * lStep] = static_cast<Out>(y + offset);
      }
      done2(n - 1 - k);
    }
  }
};

// Ten stages of eight points: after row y of a stage of Rows rows,
// Base + Trunc(0.09 x y / (Rows - 1) x 100) in extended precision, so the
// last row reports Base + 8.
class TStages {
 public:
  TStages(TObject* Sender, const TKQProgressEvent& Event)
      : fProgress(Sender, Event, kqprEveryStep) {}
  void Row(int32_t y, int32_t Rows) {
    if (!fProgress.Assigned()) return;
    // The double nearest 0.09 is slightly below it, and extended precision keeps that shortfall,
    // so the last row's 8.99... truncates to 8 and not 9.
    const long double share = 0.09;
    fProgress.Report(
        fBase + static_cast<int32_t>(std::trunc(share * y / (Rows > 1 ? Rows - 1 : 1) * 100.0L)));
  }
  void Next() { fBase += 8; }
  int32_t Base() const { return fBase; }

 private:
  TKQProgressSteps fProgress;
  int32_t fBase = 0;
};

// Takes three progress stages: rows, causal columns, anticausal columns.
void Blur(const TRecursiveGauss& g, const std::vector<float>& in, std::vector<float>& out,
          int32_t W, int32_t H, double offset, TStages& stages) {
  std::vector<float> h(in.size());
  auto none = [](int32_t) {};
  for (int32_t y = 0; y < H; ++y) {
    g.Run(in.data() + static_cast<size_t>(y) * W, h.data() + static_cast<size_t>(y) * W, W, 1, 1, 0,
          0.0, none, none);
    stages.Row(y, H);
  }
  stages.Next();
  auto causal = [&](int32_t k) { stages.Row(k, H); };
  auto anticausal = [&](int32_t k) {
    // Step 0 is the only sign that the causal half has ended, so the base must move here, before
    // that step is reported.
    if (k == 0) stages.Next();
    stages.Row(k, H);
  };
  // One run filters all W columns side by side, stepping W floats per sample, and so holds (H + 3)
  // x W doubles while it works.
  g.Run(h.data(), out.data(), H, W, W, 1, offset, causal, anticausal);
  stages.Next();
}

// L x (A + 1) / (L + A) where L + A > 0, else 0; returns the new offset.
double Adapt(std::vector<float>& L, const std::vector<float>& A, int32_t W, int32_t H,
             TStages& stages) {
  // A already includes the offset. Black stays 0 and L = 1 stays 1 whatever A is, while values
  // between are lifted: L = 0.2 with A = 0.3 gives 0.2 x 1.3 / 0.5 = 0.52.
  double sum = 0;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const double den = static_cast<double>(L[i]) + A[i];
      L[i] = den > 0 ? static_cast<float>(L[i] * (A[i] + 1.0) / den) : 0.0f;
      sum += L[i];
    }
    stages.Row(y, H);
  }
  stages.Next();
  return 0.5 * sum / ((W - 1.0) * (H - 1.0));
}

}  // namespace

void KQRecursiveGaussianLine(std::span<const double> In, std::span<double> Out, double Sigma) {
  if (In.empty() || Out.size() < In.size()) return;
  auto none = [](int32_t) {};
  TRecursiveGauss(Sigma).Run(In.data(), Out.data(), static_cast<int32_t>(In.size()), 1, 1, 0, 0.0,
                             none, none);
}

void KQRecursiveGaussianPlane(std::span<const float> In, std::span<float> Out, int32_t Width,
                              int32_t Height, double Sigma, double Offset) {
  const size_t n = static_cast<size_t>(std::max(Width, 0)) * std::max(Height, 0);
  if (n == 0 || In.size() < n || Out.size() < n) return;
  TStages silent(nullptr, KQNoProgressEvent());
  // Working on copies lets In and Out overlap, since Out is written only after the blur is
  // complete.
  std::vector<float> in(In.begin(), In.begin() + static_cast<ptrdiff_t>(n)), out(n);
  Blur(TRecursiveGauss(Sigma), in, out, Width, Height, Offset, silent);
  std::copy(out.begin(), out.end(), Out.begin());
}

void KQApplyAutoRiredAdhance3(TKQBitmap* Bitmap, int32_t Saturation,
                              const TKQProgressEvent& OnProgress, TObject* Sender, double Gamma) {
  // The negated comparison also rejects NaN, which a test for Gamma <= 0 would let through.
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB || !(Gamma > 0) || !std::isfinite(Gamma)) return;
  if (Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  // A margin of 8 columns (left) and 8 rows (bottom), the image kept at the
  // right and top.
  TKQBitmap src;
  src.AssignImageOrRaise(Bitmap);
  src.Resize(Bitmap->Width() + 8, Bitmap->Height() + 8, 0.5, 255, kqhRight, kqvTop);
  const int32_t W = src.Width(), H = src.Height();
  if (W != Bitmap->Width() + 8 || H != Bitmap->Height() + 8) KQRaiseOutOfMemory();
  const size_t n = static_cast<size_t>(W) * H;
  TStages stages(Sender, OnProgress);

  std::vector<float> L(n);
  double sum = 0;
  for (int32_t y = 0; y < H; ++y) {
    const auto* row = static_cast<const TRGB*>(src.GetScanline(y));
    if (!row) KQRaiseOutOfMemory();
    for (int32_t x = 0; x < W; ++x) {
      int32_t Y, cb, cr;
      KQRGBToYCbCr(Y, cb, cr, row[x]);
      L[static_cast<size_t>(y) * W + x] = static_cast<float>(Y / 255.0);
      sum += L[static_cast<size_t>(y) * W + x];
    }
    stages.Row(y, H);
  }
  stages.Next();
  // About half the mean luminance. The margin makes W and H at least 9, so the divisor cannot be
  // zero even for a one-pixel image.
  double offset = 0.5 * sum / ((W - 1.0) * (H - 1.0));

  // L keeps the original luminance for the ratio below; only L2 is adapted.
  std::vector<float> A(n), L2 = L;
  Blur(TRecursiveGauss(3), L2, A, W, H, offset, stages);
  offset = Adapt(L2, A, W, H, stages);
  Blur(TRecursiveGauss(1.5), L2, A, W, H, offset, stages);
  // The returned offset is dropped because no further blur follows.
  Adapt(L2, A, W, H, stages);

  uint8_t t22[256], tg[256];
  KQGammaTable(2.2, t22);
  KQGammaTable(Gamma, tg);
  // Dark pixels would divide by zero.
  t22[0] = 1;
  TKQBitmap out;
  if (!out.Allocate(W, H, kq24RGB) || out.IsEmpty()) KQRaiseOutOfMemory();
  for (int32_t y = 0; y < H; ++y) {
    const auto* s = static_cast<const TRGB*>(src.GetScanline(y));
    auto* d = static_cast<TRGB*>(out.GetScanline(y));
    if (!s || !d) KQRaiseOutOfMemory();
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const int32_t p = t22[KQClampByte(TruncInt(static_cast<double>(L[i]) * 255))];
      // New luminance over the table value of the old one, applied to all three channels alike.
      // With L2 = 0.6 and p = 100 the ratio is 1.53, so a channel whose t22 value is 80 becomes
      // 122 and is then looked up in tg. A zero channel enters as 1, through t22[0].
      const double ratio = static_cast<double>(L2[i]) * 255 / p;
      d[x] = TRGB{tg[KQClampByte(TruncInt(t22[s[x].b] * ratio))],
                  tg[KQClampByte(TruncInt(t22[s[x].g] * ratio))],
                  tg[KQClampByte(TruncInt(t22[s[x].r] * ratio))]};
    }
    stages.Row(y, H);
  }
  stages.Next();
  // Ten stages have passed by now (one for luminance, three per blur, one per adaptation, one for
  // the output), so Base is 80.
  KQApplyAdjustSaturation(&out, Saturation,
                          TKQProgressRange{OnProgress, Sender, stages.Base(), 0.09});
  // The same anchors as in the enlargement, so exactly the added left columns and bottom rows are
  // cut off.
  out.Resize(W - 8, H - 8, 0.5, 255, kqhRight, kqvTop);
  if (out.Width() != W - 8 || out.Height() != H - 8) KQRaiseOutOfMemory();
  // The caller's bitmap is replaced only here, so a raise in an earlier step leaves its pixels as
  // they were.
  Bitmap->AssignImageOrRaise(&out);
}
