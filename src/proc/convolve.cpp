#include "proc/convolve.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <vector>

#include "core/bitmap.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "core/thread_pool.h"
#include "platform/bound_library.h"
#include "platform/system.h"
#include "proc/convolve_kernels.h"
#include "proc/filter_rect.h"
#include "proc/fourier.h"

namespace {

// What every band reads: the source rows and the weights, row by row.
struct TConvolveJob {
  const TKQRowTable* rows;
  int32_t width, height;
  const double* kernel;
  int32_t kx, ky;
  double factor;
  int32_t x1, x2;
};

// Halves to even: adding and taking away 2^52 + 2^51 leaves the nearest
// integer in the default rounding mode (exact for |v| < 2^51).
inline uint8_t ClampRound(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  constexpr double kMagic = 6755399441055744.0;
  return static_cast<uint8_t>((v + kMagic) - kMagic);
}

// The columns x1 - rx .. x2 + rx of a source row as doubles, the border
// pixel standing for the columns beyond the image.
void WidenRow(const uint8_t* src, int32_t from, int32_t to, int32_t maxX, double* d) {
  const int32_t in1 = std::max(from, 0), in2 = std::min(to, maxX);
  for (int32_t c = from; c < in1; ++c, d += 3) d[0] = src[0], d[1] = src[1], d[2] = src[2];
  const uint8_t* s = src + 3 * static_cast<size_t>(in1);
  const size_t n = 3 * static_cast<size_t>(in2 - in1 + 1);
  for (size_t j = 0; j < n; ++j) d[j] = s[j];
  d += n;
  const uint8_t* last = src + 3 * static_cast<size_t>(maxX);
  for (int32_t c = in2 + 1; c <= to; ++c, d += 3) d[0] = last[0], d[1] = last[1], d[2] = last[2];
}

// acc += w x s over n samples, also built for AVX2 and picked at run time,
// since the library is compiled for the baseline processor.
void AddScaledPlain(double* acc, const double* s, double w, size_t n) {
  kq_convolve::AddScaledBody(acc, s, w, n);
}

// One output row. The weights go in their order, each over the whole row,
// so every pixel's sum grows in weight order and the inner loop is a plain
// multiply-add; each kernel row's source row is widened to doubles once.
void ConvolveRow(const TConvolveJob& job, int32_t y, uint8_t* out, std::vector<double>& acc,
                 std::vector<double>& line) {
  const int32_t rx = job.kx / 2, ry = job.ky / 2;
  const size_t n = acc.size();
  std::fill(acc.begin(), acc.end(), 0.0);
  double* a = acc.data();
  const auto addScaled = KQPickKernel(kqvcAVX2, kq_convolve::AddScaledAvx2, AddScaledPlain);
  for (int32_t row = 0; row < job.ky; ++row) {
    const double* w = job.kernel + static_cast<size_t>(row) * job.kx;
    if (std::all_of(w, w + job.kx, [](double v) { return v == 0; })) continue;
    const uint8_t* src = (*job.rows)[std::clamp(y + row - ry, 0, job.height - 1)];
    WidenRow(src, job.x1 - rx, job.x2 + rx, job.width - 1, line.data());
    for (int32_t col = 0; col < job.kx; ++col) {
      const double wk = w[col];
      if (wk == 0) continue;
      addScaled(a, line.data() + 3 * static_cast<size_t>(col), wk, n);
    }
  }
  const double f = job.factor;
  for (size_t j = 0; j < n; ++j) out[j] = ClampRound(f * a[j]);
}

// A kernel that is one column times one row: row k of the kernel is u[k]
// times v. Exact when every weight is an integer that u[r] x v[c] gives
// exactly and no sum can reach 2^52: then every partial sum is an integer
// held exactly, in whatever order it is formed, and the two passes give
// the very sums the weight-by-weight loop gives. Otherwise Bound is how far
// the two-pass sum may lie from the true weighted sum of the given kernel.
struct TSeparable {
  std::vector<double> u, v;
  bool exact = false;
  double bound = 0;
};

bool IsInteger(double v) {
  return std::nearbyint(v) == v && std::fabs(v) < 9.0e15;
}

// The fewest bits after the point that hold v exactly: v x 2^bits is an
// integer (0 for an integer; every finite double has such a count).
int FractionBits(double v) {
  if (v == 0 || !std::isfinite(v)) return 0;
  int e = 0;
  const double m = std::frexp(std::fabs(v), &e);  // v = m 2^e, m in [1/2, 1)
  const auto mantissa = static_cast<uint64_t>(std::ldexp(m, 53));
  return std::max(53 - e - std::countr_zero(mantissa), 0);
}

// Whether weights of at most Bits bits after the point, whose absolute
// values sum to SumW, give every sum of products with bytes exactly: each
// product and partial sum is a whole number of 2^-Bits below 2^52 of them,
// held exactly in whatever order it is formed.
bool SumsExact(double SumW, int Bits) {
  return Bits <= 52 && std::ldexp(SumW * 255, Bits) < std::ldexp(1.0, 52);
}

// The error bound of a sum of n rounded products: n u / (1 - n u), u = 2^-53.
double Gamma(double n) {
  const double u = std::ldexp(1.0, -53);
  return n * u / (1 - n * u);
}

bool SplitKernel(const double* w, int32_t kx, int32_t ky, TSeparable& sep) {
  size_t at = 0;
  const size_t ksize = static_cast<size_t>(kx) * static_cast<size_t>(ky);
  for (size_t k = 1; k < ksize; ++k)
    if (std::fabs(w[k]) > std::fabs(w[at])) at = k;
  const double top = w[at];
  if (top == 0) return false;
  const size_t r0 = at / static_cast<size_t>(kx), c0 = at % static_cast<size_t>(kx);
  const double* row0 = w + r0 * static_cast<size_t>(kx);
  // Integer rows are divided by their common divisor, so that an integer
  // kernel splits into integer factors.
  double g = 1;
  if (std::all_of(row0, row0 + kx, IsInteger)) {
    auto gi = static_cast<int64_t>(std::fabs(row0[0]));
    for (int32_t c = 1; c < kx; ++c) gi = std::gcd(gi, static_cast<int64_t>(std::fabs(row0[c])));
    if (gi > 0) g = static_cast<double>(gi);
  }
  sep.v.resize(static_cast<size_t>(kx));
  sep.u.resize(static_cast<size_t>(ky));
  for (int32_t c = 0; c < kx; ++c) sep.v[static_cast<size_t>(c)] = row0[c] / g;
  for (int32_t r = 0; r < ky; ++r)
    sep.u[static_cast<size_t>(r)] = w[static_cast<size_t>(r) * kx + c0] * g / top;
  double sumU = 0, sumV = 0, sumW = 0, off = 0;
  bool exact = true;
  int bitsU = 0, bitsV = 0;
  for (double x : sep.u) sumU += std::fabs(x), bitsU = std::max(bitsU, FractionBits(x));
  for (double x : sep.v) sumV += std::fabs(x), bitsV = std::max(bitsV, FractionBits(x));
  for (int32_t r = 0; r < ky; ++r)
    for (int32_t c = 0; c < kx; ++c) {
      const double k = w[static_cast<size_t>(r) * kx + c];
      const double d = std::fabs(k - sep.u[static_cast<size_t>(r)] * sep.v[static_cast<size_t>(c)]);
      // Not one row times one column, beyond the rounding of the weights.
      if (d > 1e-12 * std::fabs(top)) return false;
      off += d;
      sumW += std::fabs(k);
      exact = exact && d == 0;
    }
  // Factors of few bits after the point (integers, halves, quarters) whose
  // products are the weights: both passes and the weight-by-weight loop sum
  // whole numbers of 2^-(bitsU + bitsV) exactly, so they give the same sums.
  sep.exact = exact && bitsU <= 52 && SumsExact(sumU * sumV, bitsU + bitsV);
  // The two passes' rounding, the direct loop's rounding (the sums compared
  // with it are its own), and what the split leaves of each weight; doubled.
  sep.bound = 2 * (Gamma(kx + ky + 2.0) * sumU * sumV * 255 +
                   Gamma(static_cast<double>(ksize) + 1) * sumW * 255 + off * 255);
  return std::isfinite(sep.bound);
}

// Whether factor x sum, taken from a sum within Bound of the direct loop's,
// rounds as the direct loop's does: it must lie clear of every half.
inline bool RoundsAlike(double v, double margin) {
  if (!(v > -margin) || v >= 255 + margin) return true;  // clamped either way
  const double frac = v - std::floor(v);
  return std::fabs(frac - 0.5) > margin;
}

// One output pixel by the weight-by-weight loop (for the few pixels whose
// two-pass sum lies too near a half to round the same way).
void DirectPixel(const TConvolveJob& job, int32_t y, int32_t x, uint8_t* out) {
  const int32_t rx = job.kx / 2, ry = job.ky / 2;
  double a[3] = {0, 0, 0};
  for (int32_t row = 0; row < job.ky; ++row) {
    const uint8_t* src = (*job.rows)[std::clamp(y + row - ry, 0, job.height - 1)];
    const double* w = job.kernel + static_cast<size_t>(row) * job.kx;
    for (int32_t col = 0; col < job.kx; ++col) {
      if (w[col] == 0) continue;
      const uint8_t* p = src + 3 * static_cast<size_t>(std::clamp(x + col - rx, 0, job.width - 1));
      for (int c = 0; c < 3; ++c) a[c] += w[col] * static_cast<double>(p[c]);
    }
  }
  for (int c = 0; c < 3; ++c) out[c] = ClampRound(job.factor * a[c]);
}

// The weight-by-weight pixels of one band. Where sums lie near a half
// (flat content, stripes, patterns) each such pixel would cost the whole
// kernel. But the loop's sum depends only on the values it reads, in
// their order: a pixel whose window reads the very values another decided
// pixel's window reads has that pixel's bytes. Two kinds of such windows
// are found, each at the cost of a look-up per pixel:
// - each source row one colour over the columns both this pixel and the
//   last one decided on its output row read (flat content, a run of any
//   length);
// - the window of the pixel one or two columns to the left, or one or two
//   rows up, reading the same values (stripes, checks and other patterns
//   of short periods): the source positions where a value differs from
//   the one that many columns to its left, or rows above, are counted over
//   the rows the output row reads.
// The counts are moved along a row at a time as the output row moves, the
// borders repeated outward as the weight-by-weight loop repeats them.
class TDirectPixels {
 public:
  explicit TDirectPixels(const TConvolveJob& job) : job_(job) {
    for (int32_t r = 0; r < job.ky; ++r)
      for (int32_t c = 0; c < job.kx; ++c) {
        if (job.kernel[static_cast<size_t>(r) * job.kx + c] == 0) continue;
        rowFirst_ = std::min(rowFirst_, r), rowLast_ = std::max(rowLast_, r);
        colFirst_ = std::min(colFirst_, c), colLast_ = std::max(colLast_, c);
      }
    Columns(job.x1, job.x2);
  }

  // How many source rows above the first one its window reads a pixel's
  // comparisons read (the window kShifts rows up, and the row that leaves
  // the counts as they move down).
  static constexpr int32_t kRowsAbove = 3;

  // The most bytes a band's weight-by-weight pixels hold for Cols columns
  // and a kernel KernelWidth wide: the counts and their sums of each kind
  // of window, and the bytes decided on the last rows.
  static int64_t Bytes(int64_t Cols, int64_t KernelWidth) {
    return 8 * (Cols + KernelWidth + 2) * (1 + 2 * kShifts) + (kShifts + 1) * Cols * 7;
  }

  // The output columns the next pixels lie in.
  void Columns(int32_t x1, int32_t x2) {
    if (rowFirst_ > rowLast_) return;
    const int32_t lo = ReadFrom(x1), hi = ReadTo(x2);
    const int32_t ulo = x1 - job_.kx / 2 + colFirst_, uhi = x2 - job_.kx / 2 + colLast_;
    if (lo == lo_ && hi == hi_ && ulo == ulo_ && uhi == uhi_) return;
    lo_ = lo, hi_ = hi, ulo_ = ulo, uhi_ = uhi;
    rowsOf_ = kNoRow, lastY_ = kNoRow;
  }

  void Pixel(int32_t y, int32_t x, uint8_t* out) {
    if (rowFirst_ > rowLast_) return DirectPixel(job_, y, x, out);
    const int32_t lo = ReadFrom(x), hi = ReadTo(x);
    if (y == lastY_) {
      MoveTo(y);
      const int32_t a = std::min(lo, lastLo_), b = std::max(hi, lastHi_);
      if (before_[static_cast<size_t>(b - lo_)] == before_[static_cast<size_t>(a - lo_)])
        return Decided(y, x, lo, hi, last_, out);
    }
    for (int32_t d = 1; d <= kShifts; ++d) {
      if (const uint8_t* left = Known(y, x - d)) {
        MoveTo(y);
        // The positions this pixel's window reads, against those d columns left.
        const auto& sum = shiftedColumns_[static_cast<size_t>(d - 1)].before;
        const int32_t from = x - job_.kx / 2 + colFirst_ - ulo_,
                      to = x - job_.kx / 2 + colLast_ - ulo_ + 1;
        if (sum[static_cast<size_t>(to)] == sum[static_cast<size_t>(from)])
          return Decided(y, x, lo, hi, left, out);
      }
      if (const uint8_t* up = Known(y - d, x)) {
        MoveTo(y);
        const auto& sum = shiftedRows_[static_cast<size_t>(d - 1)].before;
        if (sum[static_cast<size_t>(hi - lo_ + 1)] == sum[static_cast<size_t>(lo - lo_)])
          return Decided(y, x, lo, hi, up, out);
      }
    }
    DirectPixel(job_, y, x, out);
    Decided(y, x, lo, hi, out, out);
  }

 private:
  static constexpr int32_t kNoRow = INT32_MIN;
  // Windows compared: those 1 .. kShifts columns left and rows up.
  static constexpr int32_t kShifts = 2;
  static_assert(kRowsAbove >= kShifts + 1);

  // Per position: on how many of the counted rows it differs; and how many
  // positions before each differ on any.
  struct TCounts {
    std::vector<int32_t> count, before;
    void Sum() {
      before.resize(count.size() + 1);
      before[0] = 0;
      for (size_t c = 0; c < count.size(); ++c) before[c + 1] = before[c] + (count[c] != 0);
    }
  };

  // The first and last source column pixel x's nonzero weights read.
  int32_t ReadFrom(int32_t x) const {
    return std::clamp(x - job_.kx / 2 + colFirst_, 0, job_.width - 1);
  }
  int32_t ReadTo(int32_t x) const {
    return std::clamp(x - job_.kx / 2 + colLast_, 0, job_.width - 1);
  }
  const uint8_t* SourceRow(int32_t y) const {
    return (*job_.rows)[std::clamp(y - job_.ky / 2, 0, job_.height - 1)];
  }
  static bool Differ(const uint8_t* p, const uint8_t* q) {
    return p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
  }

  // The bytes of pixel (x, y) once decided: kept for the pixels right of it
  // and below it, and as the last one of its row.
  void Decided(int32_t y, int32_t x, int32_t lo, int32_t hi, const uint8_t* bytes, uint8_t* out) {
    if (bytes != out) std::copy(bytes, bytes + 3, out);
    std::copy(out, out + 3, last_);
    lastY_ = y, lastLo_ = lo, lastHi_ = hi;
    const size_t cols = static_cast<size_t>(job_.x2 - job_.x1) + 1;
    if (known_.empty()) {
      known_.assign((kShifts + 1) * cols, kNoRow);
      knownBytes_.resize(3 * (kShifts + 1) * cols);
    }
    const size_t at = Slot(y) * cols + static_cast<size_t>(x - job_.x1);
    known_[at] = y;
    std::copy(out, out + 3, knownBytes_.data() + 3 * at);
  }
  // The bytes of pixel (x, y) if it was decided and is still kept.
  const uint8_t* Known(int32_t y, int32_t x) const {
    if (known_.empty() || x < job_.x1 || x > job_.x2 || y < 0) return nullptr;
    const size_t cols = static_cast<size_t>(job_.x2 - job_.x1) + 1;
    const size_t at = Slot(y) * cols + static_cast<size_t>(x - job_.x1);
    return known_[at] == y ? knownBytes_.data() + 3 * at : nullptr;
  }
  static size_t Slot(int32_t y) { return static_cast<size_t>(y) % (kShifts + 1); }

  // Adds (or takes away) what source row a (an output row plus a kernel
  // row) gives each count.
  void Count(int32_t a, int32_t delta) {
    const uint8_t* row = SourceRow(a);
    // Neighbouring columns lo_ + c, lo_ + c + 1.
    const uint8_t* p = row + 3 * static_cast<size_t>(lo_);
    for (size_t c = 0; c + 1 < breaks_.count.size(); ++c, p += 3)
      if (Differ(p, p + 3)) breaks_.count[c] += delta;
    const int32_t maxX = job_.width - 1;
    for (int32_t d = 1; d <= kShifts; ++d) {
      // Position u against u - d along the row, the borders repeated.
      std::vector<int32_t>& cols = shiftedColumns_[static_cast<size_t>(d - 1)].count;
      for (int32_t u = ulo_; u <= uhi_; ++u) {
        const int32_t c = std::clamp(u, 0, maxX), b = std::clamp(u - d, 0, maxX);
        if (c != b && Differ(row + 3 * static_cast<size_t>(c), row + 3 * static_cast<size_t>(b)))
          cols[static_cast<size_t>(u - ulo_)] += delta;
      }
      // The row against the one d rows up, as the window d rows up reads it.
      const uint8_t* up = SourceRow(a - d);
      if (up == row) continue;
      std::vector<int32_t>& rows = shiftedRows_[static_cast<size_t>(d - 1)].count;
      const uint8_t* q = up + 3 * static_cast<size_t>(lo_);
      p = row + 3 * static_cast<size_t>(lo_);
      for (size_t c = 0; c < rows.size(); ++c, p += 3, q += 3)
        if (Differ(p, q)) rows[c] += delta;
    }
  }

  // The counts over the rows output row y reads: moved a row at a time when
  // that costs less than counting them all again.
  void MoveTo(int32_t y) {
    if (rowsOf_ == y) return;
    const size_t n = static_cast<size_t>(hi_ - lo_) + 1, nu = static_cast<size_t>(uhi_ - ulo_) + 1;
    const int64_t span = int64_t{rowLast_} - rowFirst_ + 1;
    if (rowsOf_ != kNoRow && 2 * std::abs(int64_t{y} - rowsOf_) < span) {
      for (; rowsOf_ < y; ++rowsOf_) {
        Count(rowsOf_ + rowFirst_, -1);
        Count(rowsOf_ + 1 + rowLast_, 1);
      }
      for (; rowsOf_ > y; --rowsOf_) {
        Count(rowsOf_ + rowLast_, -1);
        Count(rowsOf_ - 1 + rowFirst_, 1);
      }
    } else {
      breaks_.count.assign(n, 0);
      for (TCounts& c : shiftedColumns_) c.count.assign(nu, 0);
      for (TCounts& c : shiftedRows_) c.count.assign(n, 0);
      for (int32_t r = rowFirst_; r <= rowLast_; ++r) Count(y + r, 1);
      rowsOf_ = y;
    }
    // breaks_.before[c]: the pairs before c that differ.
    breaks_.Sum();
    for (TCounts& c : shiftedColumns_) c.Sum();
    for (TCounts& c : shiftedRows_) c.Sum();
    before_ = breaks_.before.data();
  }

  const TConvolveJob& job_;
  // The kernel's nonzero weights lie in these rows and columns.
  int32_t rowFirst_ = INT32_MAX, rowLast_ = INT32_MIN;
  int32_t colFirst_ = INT32_MAX, colLast_ = INT32_MIN;
  int32_t lo_ = -1, hi_ = -1;   // the source columns counted
  int32_t ulo_ = 0, uhi_ = -1;  // the positions the windows read, borders not repeated
  int32_t rowsOf_ = kNoRow;     // the output row whose rows are counted
  // Per pair of neighbouring columns lo_ + c, lo_ + c + 1: the rows on
  // which they differ. Per position ulo_ + u: the rows on which it differs
  // from the one d columns left. Per column lo_ + c: the rows that differ
  // from the row d above.
  TCounts breaks_;
  TCounts shiftedColumns_[kShifts], shiftedRows_[kShifts];
  const int32_t* before_ = nullptr;
  // The last pixel decided: its row, the columns it read, its bytes.
  int32_t lastY_ = kNoRow, lastLo_ = 0, lastHi_ = 0;
  uint8_t last_[3] = {0, 0, 0};
  // The pixels decided on the last kShifts + 1 rows (their row, or
  // kNoRow) and their bytes, a row slot by row mod kShifts + 1.
  std::vector<int32_t> known_;
  std::vector<uint8_t> knownBytes_;
};

// How near a half factor x sum may lie, for a sum within Bound of the
// weight-by-weight loop's, before that loop decides it (the product's own
// rounding too).
double NearHalfMargin(double factor, double bound) {
  return std::fabs(factor) * bound + 4 * std::ldexp(1.0, -53) * 256;
}

// Writes the row's bytes from its sums, the few sums too near a half for
// their rounding to be sure taken from the weight-by-weight loop.
void FinishRow(const TConvolveJob& job, TDirectPixels& direct, int32_t y, const double* acc,
               size_t n, bool exact, double margin, uint8_t* out) {
  const double f = job.factor;
  for (size_t j = 0; j < n; ++j) out[j] = ClampRound(f * acc[j]);
  if (exact) return;
  for (size_t j = 0; j < n; j += 3) {
    if (RoundsAlike(f * acc[j], margin) && RoundsAlike(f * acc[j + 1], margin) &&
        RoundsAlike(f * acc[j + 2], margin))
      continue;
    direct.Pixel(y, job.x1 + static_cast<int32_t>(j / 3), out + j);
  }
}

// The rows first..last of the rectangle by two passes: each source row once
// along the row weights (v), then the rows along the column weights (u).
// The horizontal sums of the rows the band reads are kept for the band.
void ConvolveBandSeparable(const TConvolveJob& job, const TSeparable& sep, int32_t first,
                           int32_t last, TKQFilterResult& result,
                           const std::function<void(int32_t)>& rowDone) {
  const int32_t rx = job.kx / 2, ry = job.ky / 2;
  const size_t n = result.RowBytes();
  // A ring of the kernel's height of horizontal sums: the rows a window
  // reads are consecutive, so row r has slot r mod ky to itself.
  const auto ky = static_cast<size_t>(job.ky);
  std::vector<double> ring(ky * n);
  std::vector<int32_t> slotRow(ky, -1);
  std::vector<double> line(n + 6 * static_cast<size_t>(rx));
  const auto addScaled = KQPickKernel(kqvcAVX2, kq_convolve::AddScaledAvx2, AddScaledPlain);
  const auto horizontal = [&](int32_t r) -> const double* {
    const size_t slot = static_cast<size_t>(r) % ky;
    double* h = ring.data() + slot * n;
    if (slotRow[slot] == r) return h;
    slotRow[slot] = r;
    std::fill(h, h + n, 0.0);
    WidenRow((*job.rows)[r], job.x1 - rx, job.x2 + rx, job.width - 1, line.data());
    for (int32_t c = 0; c < job.kx; ++c)
      if (sep.v[static_cast<size_t>(c)] != 0)
        addScaled(h, line.data() + 3 * static_cast<size_t>(c), sep.v[static_cast<size_t>(c)], n);
    return h;
  };
  std::vector<double> acc(n);
  TDirectPixels direct(job);
  const double margin = NearHalfMargin(job.factor, sep.bound);
  for (int32_t y = first; y <= last; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int32_t r = 0; r < job.ky; ++r) {
      const double ur = sep.u[static_cast<size_t>(r)];
      if (ur == 0) continue;
      addScaled(acc.data(), horizontal(std::clamp(y + r - ry, 0, job.height - 1)), ur, n);
    }
    FinishRow(job, direct, y, acc.data(), n, sep.exact, margin, result.Row(y));
    if (rowDone) rowDone(y);
  }
}

// ---------------------------------------------------------------- runs of equal weights

// A kernel of one row or one column (Along = its length) as runs of equal
// weights: each run's sum of samples comes from a running sum (prefix sums
// along a row, window sums moved down a column), so a pixel costs two
// steps per run, not one per weight. Zero weights are no run.
struct TRuns {
  struct TRun {
    int32_t from, to;  // weight numbers, inclusive
    double w;
  };
  std::vector<TRun> runs;
  bool exact = false;
  double bound = 0;
};

constexpr size_t kMostRuns = 32;

TRuns FindRuns(const double* w, int32_t along) {
  TRuns r;
  double sumW = 0;
  int bits = 0;
  for (int32_t k = 0; k < along; ++k) {
    sumW += std::fabs(w[k]);
    bits = std::max(bits, FractionBits(w[k]));
    if (w[k] == 0) continue;
    if (!r.runs.empty() && r.runs.back().to == k - 1 && r.runs.back().w == w[k])
      r.runs.back().to = k;
    else
      r.runs.push_back({k, k, w[k]});
  }
  // Weights of few bits after the point (integers, halves) whose sums stay
  // below 2^52 of them are summed exactly in any order. Otherwise: the
  // weight-by-weight sum's rounding and the runs' (each run's sum of bytes
  // is exact), doubled.
  r.exact = SumsExact(sumW, bits);
  r.bound = 2 * (Gamma(along + 1.0) + Gamma(static_cast<double>(r.runs.size()) + 2)) * sumW * 255;
  return r;
}

void ConvolveBandRuns(const TConvolveJob& job, const TRuns& runs, int32_t first, int32_t last,
                      TKQFilterResult& result, const std::function<void(int32_t)>& rowDone) {
  const int32_t rx = job.kx / 2, ry = job.ky / 2;
  const size_t n = result.RowBytes();
  const double margin = NearHalfMargin(job.factor, runs.bound);
  std::vector<double> acc(n);
  TDirectPixels direct(job);
  if (job.ky == 1) {
    // Along the row: prefix sums of the widened row, per channel.
    std::vector<double> line(n + 6 * static_cast<size_t>(rx));
    std::vector<double> prefix(line.size() + 3);
    for (int32_t y = first; y <= last; ++y) {
      WidenRow((*job.rows)[y], job.x1 - rx, job.x2 + rx, job.width - 1, line.data());
      for (size_t j = 0; j < line.size(); ++j) prefix[j + 3] = prefix[j] + line[j];
      std::fill(acc.begin(), acc.end(), 0.0);
      for (const TRuns::TRun& r : runs.runs) {
        const double* hi = prefix.data() + 3 * (static_cast<size_t>(r.to) + 1);
        const double* lo = prefix.data() + 3 * static_cast<size_t>(r.from);
        for (size_t j = 0; j < n; ++j) acc[j] += r.w * (hi[j] - lo[j]);
      }
      FinishRow(job, direct, y, acc.data(), n, runs.exact, margin, result.Row(y));
      if (rowDone) rowDone(y);
    }
    return;
  }
  // Down the column: each run's window sum, moved one row at a time.
  const auto src = [&](int32_t row) {
    return (*job.rows)[std::clamp(row, 0, job.height - 1)] + 3 * static_cast<size_t>(job.x1);
  };
  std::vector<double> sums(runs.runs.size() * n, 0.0);
  for (size_t k = 0; k < runs.runs.size(); ++k) {
    double* s = sums.data() + k * n;
    for (int32_t r = runs.runs[k].from; r <= runs.runs[k].to; ++r) {
      const uint8_t* p = src(first + r - ry);
      for (size_t j = 0; j < n; ++j) s[j] += p[j];
    }
  }
  for (int32_t y = first; y <= last; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (size_t k = 0; k < runs.runs.size(); ++k) {
      double* s = sums.data() + k * n;
      const double w = runs.runs[k].w;
      for (size_t j = 0; j < n; ++j) acc[j] += w * s[j];
      if (y == last) continue;
      const uint8_t* in = src(y + 1 + runs.runs[k].to - ry);
      const uint8_t* out = src(y + runs.runs[k].from - ry);
      for (size_t j = 0; j < n; ++j) s[j] += static_cast<double>(in[j]) - out[j];
    }
    FinishRow(job, direct, y, acc.data(), n, runs.exact, margin, result.Row(y));
    if (rowDone) rowDone(y);
  }
}

// The rows first..last of the rectangle for a kernel of one column of few
// runs of equal weights (Runs, from the split's u) times one row (v): per
// run, the window sums of the bytes down each source column, moved a row at
// a time (whole numbers, exact), then the row along those sums: weight by
// weight, or when the row too has few runs (Along), by prefix sums of the
// window sums (whole numbers too). A pixel costs a few steps per run and
// weight (or run) of the row, whatever the kernel's height. The sums hold
// the columns the row's weights read, the border columns repeating the
// picture's edge as the weight-by-weight loop does.
void ConvolveBandColumnRuns(const TConvolveJob& job, const TSeparable& sep, const TRuns& runs,
                            const TRuns* along, int32_t first, int32_t last,
                            TKQFilterResult& result, const std::function<void(int32_t)>& rowDone) {
  const int32_t rx = job.kx / 2, ry = job.ky / 2;
  const size_t n = result.RowBytes(), wide = n + 6 * static_cast<size_t>(rx);
  const int32_t in1 = std::max(job.x1 - rx, 0), in2 = std::min(job.x2 + rx, job.width - 1);
  const size_t lead = 3 * static_cast<size_t>(in1 - (job.x1 - rx));
  const size_t inside = 3 * static_cast<size_t>(in2 - in1 + 1);
  const auto src = [&](int32_t row) {
    return (*job.rows)[std::clamp(row, 0, job.height - 1)] + 3 * static_cast<size_t>(in1);
  };
  // The columns left and right of the picture: its edge columns' sums.
  const auto repeatEdges = [&](double* s) {
    for (size_t j = 0; j < lead; ++j) s[j] = s[lead + j % 3];
    const double* edge = s + lead + inside - 3;
    for (size_t j = lead + inside; j < wide; ++j) s[j] = edge[(j - lead - inside) % 3];
  };
  std::vector<double> sums(runs.runs.size() * wide, 0.0);
  for (size_t k = 0; k < runs.runs.size(); ++k) {
    double* s = sums.data() + k * wide;
    for (int32_t r = runs.runs[k].from; r <= runs.runs[k].to; ++r) {
      const uint8_t* p = src(first + r - ry);
      for (size_t j = 0; j < inside; ++j) s[lead + j] += p[j];
    }
    repeatEdges(s);
  }
  const auto addScaled = KQPickKernel(kqvcAVX2, kq_convolve::AddScaledAvx2, AddScaledPlain);
  const double margin = NearHalfMargin(job.factor, sep.bound);
  std::vector<double> acc(n), row(n), prefix(along ? wide + 3 : 0);
  TDirectPixels direct(job);
  for (int32_t y = first; y <= last; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (size_t k = 0; k < runs.runs.size(); ++k) {
      double* s = sums.data() + k * wide;
      std::fill(row.begin(), row.end(), 0.0);
      if (along) {
        for (size_t j = 0; j < wide; ++j) prefix[j + 3] = prefix[j] + s[j];
        for (const TRuns::TRun& r : along->runs) {
          const double* hi = prefix.data() + 3 * (static_cast<size_t>(r.to) + 1);
          const double* lo = prefix.data() + 3 * static_cast<size_t>(r.from);
          for (size_t j = 0; j < n; ++j) row[j] += r.w * (hi[j] - lo[j]);
        }
      } else {
        for (int32_t c = 0; c < job.kx; ++c)
          if (sep.v[static_cast<size_t>(c)] != 0)
            addScaled(row.data(), s + 3 * static_cast<size_t>(c), sep.v[static_cast<size_t>(c)], n);
      }
      addScaled(acc.data(), row.data(), runs.runs[k].w, n);
      if (y == last) continue;
      const uint8_t* in = src(y + 1 + runs.runs[k].to - ry);
      const uint8_t* out = src(y + runs.runs[k].from - ry);
      double* m = s + lead;
      for (size_t j = 0; j < inside; ++j) m[j] += static_cast<double>(in[j]) - out[j];
      repeatEdges(s);
    }
    FinishRow(job, direct, y, acc.data(), n, sep.exact, margin, result.Row(y));
    if (rowDone) rowDone(y);
  }
}

// ---------------------------------------------------------------- transforms

// Blocks of Rows x Cols points (powers of two), chosen for the kernel's
// shape and the part filtered: a block yields Rows - ky + 1 by Cols - kx + 1
// values, so a thin kernel gets a thin block, and no side is longer than
// the kernel plus the part needs.
struct TFftShape {
  int32_t rows = 0, cols = 0;
  double cost = 0;  // per pixel, in weights of the weight-by-weight loop
};

// What a point of a block costs against one weight of the weight-by-weight
// loop, per log2 of the block's points (three channels of two blocks in
// three transforms each way: one and a half per block), and for reading,
// multiplying and writing it.
constexpr double kFftPointCost = 6, kFftPointMove = 3;

// The largest block: about a byte per pixel of the picture in each of the
// four planes it needs (at least 2^20 points, at most 2^24).
int64_t MostFftPoints(int64_t pixels) {
  int64_t most = int64_t{1} << 20;
  while (most < (int64_t{1} << 24) && most * 2 <= pixels / 8) most *= 2;
  return most;
}

TFftShape ShapeFft(int32_t kx, int32_t ky, int32_t cols, int32_t rows, int64_t mostPoints) {
  TFftShape best;
  const auto pow2 = [](int64_t v) {
    int64_t n = 1;
    while (n < v) n *= 2;
    return n;
  };
  const int64_t colsMost = pow2(int64_t{kx} - 1 + cols), rowsMost = pow2(int64_t{ky} - 1 + rows);
  for (int64_t nx = pow2(kx); nx <= colsMost; nx *= 2)
    for (int64_t ny = pow2(ky); ny <= rowsMost && nx * ny <= mostPoints; ny *= 2) {
      const int64_t tw = nx - kx + 1, th = ny - ky + 1;
      const double blocks =
          static_cast<double>((cols + tw - 1) / tw) * static_cast<double>((rows + th - 1) / th);
      const double points = static_cast<double>(nx * ny);
      const double cost = blocks * points * (kFftPointCost * std::log2(points) + kFftPointMove) /
                          (static_cast<double>(cols) * rows);
      if (best.rows == 0 || cost < best.cost)
        best = {static_cast<int32_t>(ny), static_cast<int32_t>(nx), cost};
    }
  return best;
}

// The kernel's transform on a block, and how near a half a transformed
// value may lie before the weight-by-weight loop decides it.
struct TFftKernel {
  int32_t rows = 0, cols = 0;
  std::vector<double> re, im;
  double margin = 0;
};

TFftKernel TransformKernel(const TConvolveJob& job, const TFftShape& shape) {
  TFftKernel g;
  g.rows = shape.rows;
  g.cols = shape.cols;
  const auto ny = static_cast<size_t>(g.rows), nx = static_cast<size_t>(g.cols);
  const size_t nn = nx * ny;
  TKQFft2D fft(g.rows, g.cols);
  if (!fft.Valid()) return TFftKernel{};
  // Weight (r, c) at (-r mod rows, -c mod cols).
  std::fill(fft.Re(), fft.Re() + nn, 0.0);
  std::fill(fft.Im(), fft.Im() + nn, 0.0);
  double k1 = 0, k2 = 0;
  for (int32_t r = 0; r < job.ky; ++r)
    for (int32_t c = 0; c < job.kx; ++c) {
      const double w = job.kernel[static_cast<size_t>(r) * job.kx + c];
      k1 += std::fabs(w);
      k2 += w * w;
      fft.Re()[(ny - static_cast<size_t>(r)) % ny * nx + (nx - static_cast<size_t>(c)) % nx] = w;
    }
  k2 = std::sqrt(k2);
  fft.Forward();
  g.re.assign(fft.Re(), fft.Re() + nn);
  g.im.assign(fft.Im(), fft.Im() + nn);
  // How far a transformed sum may lie from the true one: the transforms'
  // rounding (a generous multiple of its known growth with log n) over a
  // block of bytes, plus the weight-by-weight loop's own, in output units.
  const double u = std::ldexp(1.0, -53), logN = std::log2(static_cast<double>(nn));
  const double side = std::sqrt(static_cast<double>(nn));
  const double block2 = 255.0 * side;  // the largest 2-norm of a block of bytes
  const double fftBound = 64 * u * logN * block2 * (3 * k1 + side * k2);
  g.margin = std::fabs(job.factor) *
                 (fftBound + 2 * Gamma(static_cast<double>(job.kx) * job.ky + 1) * k1 * 255) +
             4 * u * 256;
  return g;
}

// The rows first..last of the rectangle through transforms of blocks
// (overlap-save): each block of source pixels (the border repeated
// outward) is transformed, multiplied by the kernel's transform and turned
// back; of its values those at least kx - 1 columns and ky - 1 rows in have
// not wrapped round. The kernel is real, so two real planes share a
// transform as its real and imaginary parts: two neighbouring blocks go in
// three transforms (the blue and green of each, then the red of both). A
// value that lies within the error bound of a half is computed again by the
// weight-by-weight loop, so every byte is the one that loop gives.
void ConvolveBandFft(const TConvolveJob& job, const TFftKernel& g, int32_t first, int32_t last,
                     TKQFilterResult& result, const std::function<void(int32_t)>& rowDone) {
  const int32_t rx = job.kx / 2, ry = job.ky / 2;
  const int32_t ny = g.rows, nx = g.cols;
  const size_t nn = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  TKQFft2D fft(ny, nx);
  const int32_t tileW = nx - job.kx + 1, tileH = ny - job.ky + 1;
  const double scale = 1.0 / static_cast<double>(nn);
  // The source columns a block reads: clamped once per block.
  std::vector<int32_t> atRe(static_cast<size_t>(nx)), atIm(static_cast<size_t>(nx));
  const auto columns = [&](std::vector<int32_t>& at, int32_t tx) {
    for (int32_t j = 0; j < nx; ++j)
      at[static_cast<size_t>(j)] = 3 * std::clamp(tx - rx + j, 0, job.width - 1);
  };
  TDirectPixels direct(job);
  // One channel of a block of columns tx .. tx + tw - 1 (tw 0: none).
  struct TPart {
    int32_t tx, tw;
    int ch;
  };
  // The rows ty .. ty + th - 1 of parts Re and Im through one transform.
  const auto transform = [&](int32_t ty, int32_t th, const TPart& pr, const TPart& pi) {
    columns(atRe, pr.tx);
    if (pi.tw > 0) columns(atIm, pi.tx);
    for (int32_t i = 0; i < ny; ++i) {
      const uint8_t* src = (*job.rows)[std::clamp(ty - ry + i, 0, job.height - 1)];
      double* re = fft.Re() + static_cast<size_t>(i) * nx;
      double* im = fft.Im() + static_cast<size_t>(i) * nx;
      const uint8_t* sr = src + pr.ch;
      for (int32_t j = 0; j < nx; ++j) re[j] = sr[atRe[static_cast<size_t>(j)]];
      if (pi.tw == 0) {
        std::fill(im, im + nx, 0.0);
        continue;
      }
      const uint8_t* si = src + pi.ch;
      for (int32_t j = 0; j < nx; ++j) im[j] = si[atIm[static_cast<size_t>(j)]];
    }
    fft.Forward();
    for (size_t k = 0; k < nn; ++k) {
      const double a = fft.Re()[k], b = fft.Im()[k];
      fft.Re()[k] = a * g.re[k] - b * g.im[k];
      fft.Im()[k] = a * g.im[k] + b * g.re[k];
    }
    fft.Backward();
    const auto put = [&](const TPart& p, const double* plane) {
      for (int32_t a = 0; a < th; ++a) {
        const double* v = plane + static_cast<size_t>(a) * nx;
        uint8_t* out = result.Row(ty + a) + 3 * static_cast<size_t>(p.tx - job.x1) + p.ch;
        for (int32_t b = 0; b < p.tw; ++b)
          out[3 * static_cast<size_t>(b)] = ClampRound(job.factor * (v[b] * scale));
      }
    };
    put(pr, fft.Re());
    if (pi.tw > 0) put(pi, fft.Im());
    // Pixels whose value lies near a half in a channel of this transform:
    // all three channels from the weight-by-weight loop (once for a pixel
    // whose two channels both went through it).
    const bool together = pi.tw > 0 && pi.tx == pr.tx;
    const auto check = [&](const TPart& p, const double* plane, const double* other) {
      for (int32_t a = 0; a < th; ++a) {
        const double* v = plane + static_cast<size_t>(a) * nx;
        const double* w = other ? other + static_cast<size_t>(a) * nx : nullptr;
        uint8_t* out = result.Row(ty + a) + 3 * static_cast<size_t>(p.tx - job.x1);
        for (int32_t b = 0; b < p.tw; ++b) {
          const bool sure = RoundsAlike(job.factor * (v[b] * scale), g.margin) &&
                            (!w || RoundsAlike(job.factor * (w[b] * scale), g.margin));
          if (!sure) direct.Pixel(ty + a, p.tx + b, out + 3 * static_cast<size_t>(b));
        }
      }
    };
    check(pr, fft.Re(), together ? fft.Im() : nullptr);
    if (pi.tw > 0 && !together) check(pi, fft.Im(), nullptr);
  };
  for (int32_t ty = first; ty <= last; ty += tileH) {
    const int32_t th = std::min(tileH, last - ty + 1);
    for (int32_t tx = job.x1; tx <= job.x2; tx += 2 * tileW) {
      const int32_t tw = std::min(tileW, job.x2 - tx + 1);
      const int32_t tx2 = tx + tileW, tw2 = tx2 <= job.x2 ? std::min(tileW, job.x2 - tx2 + 1) : 0;
      direct.Columns(tx, tx + tw + tw2 - 1);
      transform(ty, th, {tx, tw, 0}, {tx, tw, 1});
      if (tw2 > 0) transform(ty, th, {tx2, tw2, 0}, {tx2, tw2, 1});
      transform(ty, th, {tx, tw, 2}, {tx2, tw2, 2});
    }
    for (int32_t a = 0; a < th; ++a)
      if (rowDone) rowDone(ty + a);
  }
}

bool KernelUsable(std::span<const double> kernel, int32_t kx, int32_t ky) {
  if (kx < 1 || ky < 1 || kx % 2 == 0 || ky % 2 == 0) return false;
  const int64_t ksize = int64_t{kx} * ky;
  if (static_cast<int64_t>(kernel.size()) < ksize) return false;
  return std::all_of(kernel.begin(), kernel.begin() + ksize,
                     [](double w) { return std::isfinite(w); });
}

// A kernel longer than the picture, folded: from any pixel of the picture,
// a kernel row dy >= Height - 1 rows down (or dy <= -(Height - 1) up) reads
// the edge row, repeated outward, so those rows' weights add to the weights
// of the row at dy = Height - 1 (-(Height - 1)); columns likewise. The
// kernel then has at most 2 x Height - 1 rows and 2 x Width - 1 columns
// whatever its length, and costs what such a kernel costs. Only weights of
// few bits after the point (integers, halves, quarters) whose sums stay
// below 2^52 of them fold: every sum of both kernels is then exact, so the
// folded kernel gives the long kernel's weight-by-weight bytes. Others
// would round differently on sums that lie on a half, and stay as given.
class TFoldedKernel {
 public:
  TFoldedKernel(std::span<const double> Kernel, int32_t KernelWidth, int32_t KernelHeight,
                int32_t Width, int32_t Height)
      : given_(Kernel), kx_(KernelWidth), ky_(KernelHeight) {
    if (Width < 1 || Height < 1) return;
    const auto most = [](int32_t side) {
      return static_cast<int32_t>(std::min<int64_t>(2 * int64_t{side} - 1, INT32_MAX));
    };
    const int32_t fx = std::min(kx_, most(Width)), fy = std::min(ky_, most(Height));
    if (fx == kx_ && fy == ky_) return;
    double sumW = 0;
    int bits = 0;
    for (const double w : Kernel.first(static_cast<size_t>(kx_) * static_cast<size_t>(ky_))) {
      sumW += std::fabs(w);
      bits = std::max(bits, FractionBits(w));
    }
    if (!SumsExact(sumW, bits)) return;
    folded_.assign(static_cast<size_t>(fx) * static_cast<size_t>(fy), 0.0);
    const int32_t rx = kx_ / 2, ry = ky_ / 2, hx = fx / 2, hy = fy / 2;
    std::vector<size_t> column(static_cast<size_t>(kx_));
    for (int32_t c = 0; c < kx_; ++c)
      column[static_cast<size_t>(c)] = static_cast<size_t>(std::clamp(c - rx, -hx, hx) + hx);
    for (int32_t r = 0; r < ky_; ++r) {
      double* to = folded_.data() + static_cast<size_t>(std::clamp(r - ry, -hy, hy) + hy) * fx;
      const double* from = Kernel.data() + static_cast<size_t>(r) * kx_;
      for (int32_t c = 0; c < kx_; ++c) to[column[static_cast<size_t>(c)]] += from[c];
    }
    kx_ = fx, ky_ = fy;
  }
  std::span<const double> Weights() const {
    return folded_.empty() ? given_ : std::span<const double>(folded_);
  }
  int32_t Width() const { return kx_; }
  int32_t Height() const { return ky_; }

 private:
  std::span<const double> given_;
  std::vector<double> folded_;
  int32_t kx_, ky_;
};

// How the kernel is run over a part of cols x rowCount pixels in bands:
// the cheapest way for its shape, counted in weights of the weight-by-weight
// loop per pixel; all give that loop's bytes. A kernel of one row times one
// column goes in two passes (width plus height), or, when its column has
// few runs of equal weights, by running sums down the columns and the row's
// weights along them (a few steps per run and weight of the row); one of a
// single row or column by running sums when it has few runs of equal
// weights; others
// through transforms of blocks when the FFT library is there, when they
// cost less.
struct TConvolvePlan {
  enum TWay { kDirect, kSplit, kColumnRuns, kRuns, kTransform };
  TWay way = kDirect;
  // The way taken when the kernel's transform cannot be made.
  TWay withoutTransform = kDirect;
  double cost = 0;  // per pixel
  TSeparable sep;
  TRuns runs;  // of the kernel (kRuns) or of the split's column (kColumnRuns)
  // kColumnRuns: the split's row as runs, when they cost less than its weights.
  bool rowByRuns = false;
  TRuns rowRuns;
  TFftShape shape;
};

TConvolvePlan PlanConvolve(std::span<const double> Kernel, int32_t KernelWidth,
                           int32_t KernelHeight, int32_t cols, int32_t rowCount, int32_t bands,
                           int64_t pixels) {
  TConvolvePlan plan;
  int64_t nonZero = 0;
  const int64_t ksize = int64_t{KernelWidth} * KernelHeight;
  for (int64_t k = 0; k < ksize; ++k) nonZero += Kernel[static_cast<size_t>(k)] != 0;
  plan.cost = static_cast<double>(nonZero);
  if (KernelWidth > 1 && KernelHeight > 1 &&
      SplitKernel(Kernel.data(), KernelWidth, KernelHeight, plan.sep)) {
    plan.way = TConvolvePlan::kSplit;
    plan.cost = static_cast<double>(KernelWidth + KernelHeight);
    TRuns column = FindRuns(plan.sep.u.data(), KernelHeight);
    TRuns row = FindRuns(plan.sep.v.data(), KernelWidth);
    // The row along a run's sums: weight by weight, or by a prefix sum and
    // two steps per run (whole numbers while they stay below 2^52).
    double along = KernelWidth;
    const bool rowByRuns =
        row.runs.size() <= kMostRuns && 2.0 * static_cast<double>(row.runs.size()) + 1 < along &&
        255.0 * KernelHeight * (int64_t{cols} + KernelWidth) < std::ldexp(1.0, 52);
    if (rowByRuns) along = 2.0 * static_cast<double>(row.runs.size()) + 1;
    // Per run: the window sums moved (two steps), the row along them and
    // the run's weight.
    const double cost = static_cast<double>(column.runs.size()) * (along + 3);
    if (column.runs.size() <= kMostRuns && cost < plan.cost) {
      plan.way = TConvolvePlan::kColumnRuns;
      plan.cost = cost;
      plan.runs = std::move(column);
      plan.rowByRuns = rowByRuns;
      if (rowByRuns) plan.rowRuns = std::move(row);
    }
  }
  if (KernelWidth == 1 || KernelHeight == 1) {
    plan.runs = FindRuns(Kernel.data(), static_cast<int32_t>(ksize));
    // A run down a column keeps a row of sums: a few runs only.
    const double cost = 2.0 * static_cast<double>(plan.runs.runs.size()) + 2;
    if (plan.runs.runs.size() <= kMostRuns && cost < plan.cost)
      plan.way = TConvolvePlan::kRuns, plan.cost = cost;
  }
  plan.withoutTransform = plan.way;
  if (plan.cost > 16 && KQFftwLibrary().Present() && KQFftwDoubleLibrary().Present()) {
    const int32_t bandCount = std::clamp(bands, 1, rowCount);
    const int32_t bandRows = (rowCount + bandCount - 1) / bandCount;
    const TFftShape shape =
        ShapeFft(KernelWidth, KernelHeight, cols, bandRows, MostFftPoints(pixels));
    if (shape.rows > 0 && shape.cost < plan.cost) {
      plan.way = TConvolvePlan::kTransform;
      plan.cost = shape.cost;
      plan.shape = shape;
    }
  }
  return plan;
}

// The transforms' bytes, which must sit in memory: each band's block
// (split parts, the interleaved work and a line) and, once, the kernel's
// transform with the block it was made in.
int64_t TransformBandBytes(const TConvolvePlan& plan) {
  const int64_t points = int64_t{plan.shape.rows} * plan.shape.cols;
  const int64_t line = 2 * int64_t{std::max(plan.shape.rows, plan.shape.cols)};
  return (4 * points + line) * int64_t{sizeof(double)};
}
int64_t TransformOnceBytes(const TConvolvePlan& plan) {
  const int64_t points = int64_t{plan.shape.rows} * plan.shape.cols;
  return 2 * points * int64_t{sizeof(double)} + TransformBandBytes(plan);
}

// The bytes a plan holds at once beside the picture: the filtered part,
// and each band's rows of sums or its block's planes (with the kernel's
// transform, made once).
int64_t PlanBytes(const TConvolvePlan& plan, int32_t KernelWidth, int32_t KernelHeight,
                  int32_t cols, int32_t rowCount, int32_t bands) {
  const int64_t n = 3 * int64_t{cols}, d = int64_t{sizeof(double)};
  const int64_t line = (n + 6 * int64_t{KernelWidth / 2}) * d;
  int64_t band = 0, once = 0;
  // Beside the fast ways: what the weight-by-weight pixels keep.
  const int64_t direct = TDirectPixels::Bytes(cols, KernelWidth);
  switch (plan.way) {
    case TConvolvePlan::kDirect:
      band = n * d + line;
      break;
    case TConvolvePlan::kSplit:
      band = int64_t{KernelHeight} * n * d + line + n * d + direct;
      break;
    case TConvolvePlan::kColumnRuns:
      band = static_cast<int64_t>(plan.runs.runs.size()) * line + 2 * n * d + direct +
             (plan.rowByRuns ? line + 3 * d : 0);
      break;
    case TConvolvePlan::kRuns:
      band = KernelHeight == 1 ? 2 * line + n * d
                               : static_cast<int64_t>(plan.runs.runs.size() + 1) * n * d;
      band += direct;
      break;
    case TConvolvePlan::kTransform:
      band = TransformBandBytes(plan) + int64_t{plan.shape.cols} * 4 + direct;
      once = TransformOnceBytes(plan);
      break;
  }
  return n * rowCount + once + band * std::clamp(bands, 1, rowCount);
}

}  // namespace

void KQRequireConvolve(int32_t Width, int32_t Height, std::span<const double> Kernel,
                       int32_t KernelWidth, int32_t KernelHeight, double Factor) {
  if (Factor == 0 || !std::isfinite(Factor) || !KernelUsable(Kernel, KernelWidth, KernelHeight))
    KQRefuseParameter("Convolve");
  if (Width < 1 || Height < 1) return;
  const int64_t pixels = int64_t{Width} * Height;
  // Weighed as it runs: folded to the picture.
  const TFoldedKernel folded(Kernel, KernelWidth, KernelHeight, Width, Height);
  Kernel = folded.Weights();
  KernelWidth = folded.Width();
  KernelHeight = folded.Height();
  // In one band (a picture held in a file) or in as many as the cores
  // take: whichever holds or costs more.
  for (const int32_t bands : {1, KQThreadsForImage(Width, Height)}) {
    const TConvolvePlan plan =
        PlanConvolve(Kernel, KernelWidth, KernelHeight, Width, Height, bands, pixels);
    KQRequireSteps("Convolve", static_cast<int64_t>(std::min(plan.cost * pixels, 9e18)),
                   2 * pixels);
    if (!KQRoomFor(PlanBytes(plan, KernelWidth, KernelHeight, Width, Height, bands)))
      KQRefuseRoom("Convolve");
    if (plan.way == TConvolvePlan::kTransform &&
        !KQMemoryFor(TransformOnceBytes(plan) +
                     TransformBandBytes(plan) * std::clamp(bands, 1, Height)))
      KQRefuseRoom("Convolve");
  }
}

void KQConvolve(TKQBitmap* Bitmap, std::span<const double> Kernel, int32_t KernelWidth,
                int32_t KernelHeight, double Factor, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  if (Factor == 0 || !std::isfinite(Factor)) return;
  if (!KernelUsable(Kernel, KernelWidth, KernelHeight)) return;
  const int32_t width = Bitmap->Width(), height = Bitmap->Height();
  if (!KQClipFilterRect(width, height, x1, y1, x2, y2)) return;
  const TFoldedKernel folded(Kernel, KernelWidth, KernelHeight, width, height);
  Kernel = folded.Weights();
  KernelWidth = folded.Width();
  KernelHeight = folded.Height();

  // A bitmap held in a file is filtered in one band, which holds the rows
  // its windows are on (of the picture and of the result).
  const int32_t bands = Bitmap->Location() == kqFile ? 1 : KQThreadsForImage(width, height);
  const TKQRowUse use = bands == 1 ? TKQRowUse::kSweep : TKQRowUse::kAll;
  TKQRowTable rows(Bitmap, use);
  if (!rows.Complete()) KQRaiseOutOfMemory();
  TConvolveJob job{&rows, width, height, Kernel.data(), KernelWidth, KernelHeight, Factor, x1, x2};

  // The filtered rectangle, written back once every band has ended.
  const int32_t rowCount = y2 - y1 + 1;
  TKQFilterResult result(x1, y1, x2, y2, 3, use);
  const bool report = static_cast<bool>(OnProgress) && std::clamp(bands, 1, rowCount) == 1;
  const TConvolvePlan plan = PlanConvolve(Kernel, KernelWidth, KernelHeight, x2 - x1 + 1, rowCount,
                                          bands, int64_t{width} * height);
  auto way = plan.way;
  TFftKernel fftKernel;
  if (way == TConvolvePlan::kTransform) {
    fftKernel = TransformKernel(job, plan.shape);
    if (fftKernel.rows == 0) way = plan.withoutTransform;
  }
  KQRunRowBands(rowCount, bands, [&](const TKQRowBand& band) {
    // Starts as 0, so the band's first row is not reported.
    TKQProgressSteps progress(Sender, report ? OnProgress : KQNoProgressEvent(), kqprChanges, 0);
    const int32_t first = y1 + band.First, last = y1 + band.End - 1;
    const auto rowDone = [&](int32_t y) {
      if (use == TKQRowUse::kSweep) {
        // Later rows read from y + 1 - half the kernel's height on, and
        // their weight-by-weight pixels compare rows a few above.
        rows.ReleaseBefore(y + 1 - KernelHeight / 2 - TDirectPixels::kRowsAbove);
        result.Done(y);
      }
      if (!progress.Assigned()) return;
      if (last == first)
        progress.Report(100);
      else
        progress.Value(static_cast<double>(y - first) / (last - first) * 100);
    };
    switch (way) {
      case TConvolvePlan::kSplit:
        ConvolveBandSeparable(job, plan.sep, first, last, result, rowDone);
        return;
      case TConvolvePlan::kColumnRuns:
        ConvolveBandColumnRuns(job, plan.sep, plan.runs, plan.rowByRuns ? &plan.rowRuns : nullptr,
                               first, last, result, rowDone);
        return;
      case TConvolvePlan::kRuns:
        ConvolveBandRuns(job, plan.runs, first, last, result, rowDone);
        return;
      case TConvolvePlan::kTransform:
        ConvolveBandFft(job, fftKernel, first, last, result, rowDone);
        return;
      case TConvolvePlan::kDirect:
        break;
    }
    std::vector<double> acc(result.RowBytes());
    std::vector<double> line(result.RowBytes() + 6 * static_cast<size_t>(KernelWidth / 2));
    for (int32_t y = first; y <= last; ++y) {
      ConvolveRow(job, y, result.Row(y), acc, line);
      rowDone(y);
    }
  });
  result.WriteBack(rows);
}
