/*
 * Clears speckle from bilevel and grey bitmaps and fills bitmaps with Gaussian noise, changing the
 * caller's bitmap in place. The isolated pixel pass works straight on the bits and keeps the old
 * contents of three rows, so its own writes never affect its counts. Noise removal copies the
 * picture into a work bitmap of one byte a pixel, runs black and white fill passes there that
 * share two moving marks, and writes only the interior back. Its decisions come from tables
 * indexed by a ring's bits, built on first use.
 */
#include "proc/noise.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/dib_bitmap.h"
#include "core/random.h"
#include "proc/filter_rect.h"

namespace {

// ---------------------------------------------------------------- kFill decisions

constexpr int32_t kMinWindow = 3, kMaxWindow = 6;

// Whether a ring of size k (4k - 4 bits, corners at multiples of k - 1)
// lets its core be filled; set bits are white.
bool Fills(uint32_t ring, int32_t k, bool white, bool connect, bool strict) {
  const int32_t p = 4 * k - 4, side = k - 1;
  auto bit = [&](int32_t i) { return ((ring >> i) & 1u) != 0; };
  int32_t groups = 0;
  for (int32_t i = 2; i < p; ++i) {
    // The pixels on either side of a corner touch diagonally, so a group runs on past a clear
    // corner: with k = 3, bits 1 and 3 alone are one group.
    if (i % side == 0) {
      groups += bit(i + 1) && !bit(i - 1);
      ++i;  // the scan goes on after i + 1
    } else {
      groups += bit(i) && !bit(i - 1);
    }
  }
  // The scan starts at 2, so a group beginning at bit 1 is found here, the last bit being its
  // neighbour across corner 0.
  groups += bit(1) && !bit(p - 1);
  int32_t corners = 0;
  for (int32_t c = 0; c < p; c += side) {
    if (!bit(c)) continue;
    ++corners;
    // The scan passes over corners, so a set one with both neighbours clear is counted here as its
    // own group.
    if (!bit((c + 1) % p) && !bit((c + p - 1) % p)) ++groups;
  }
  int32_t set = 0;
  for (int32_t i = 0; i < p; ++i) set += bit(i);
  const int32_t n = white ? set : p - set;
  if (connect && groups > 1) return false;
  // With k = 3 the limit is 5: outside the strict black rule, six of eight ring pixels in the fill
  // colour are enough, while five need exactly two white corners.
  const bool edgeCase = n == 3 * k - 4 && corners == 2;
  if (!white && strict) return n == p || edgeCase;
  return n > 3 * k - 4 || edgeCase;
}

// The decision tables, built once per kind and kept for the process.
const std::vector<uint8_t>& Table(int32_t k, bool white, bool connect, bool strict) {
  static std::mutex lock;
  static std::unique_ptr<std::vector<uint8_t>> tables[kMaxWindow + 1][2][2][2];
  // The lock covers the build too, so two threads never fill one slot. A finished table is not
  // written again, so its reference stays good after the lock is released.
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = tables[k][white][connect][strict];
  if (!slot) {
    // One byte for each possible ring: 256 for k = 3, 1048576 for k = 6.
    auto t = std::make_unique<std::vector<uint8_t>>(size_t{1} << (4 * k - 4));
    for (uint32_t ring = 0; ring < t->size(); ++ring)
      (*t)[ring] = Fills(ring, k, white, connect, strict);
    slot = std::move(t);
  }
  return *slot;
}

// ---------------------------------------------------------------- kFill passes

struct TRun {
  int32_t first, last;
};

// Filters a work bitmap of 0 and 255 bytes, whose row pointers it keeps, so the bitmap must
// outlive it. Fills are written as the current mark, which is neither a candidate nor the fill
// colour; a pass can so tell its own fills from older ones.
class TKFill {
 public:
  TKFill(TKQWorkBitmap& work, int32_t k, bool connect, bool strict)
      : w_(work.Width()), h_(work.Height()), k_(k), runs_(static_cast<size_t>(h_)) {
    for (int32_t y = 0; y < h_; ++y) rows_.push_back(work.Row(y));
    for (int32_t s = kMinWindow; s <= k; ++s) {
      black_[s] = &Table(s, false, connect, strict);
      white_[s] = &Table(s, true, connect, strict);
    }
  }

  void Run(int32_t iterations) {
    bool whiteMode = false;
    int32_t passes = 1;
    int32_t changed = Pass(whiteMode, true);
    int32_t before = changed;
    bool lastIdle = changed == 0;
    whiteMode = AfterPass(whiteMode, true, 0);
    // Each pass narrows the gap between the marks by one, from 253, so a large Iterations still
    // ends after 251 passes.
    while (passes < iterations) {
      // Marks that met would tell no colour from the other.
      if (whiteMark_ - blackMark_ <= 2) break;
      changed = Pass(whiteMode, false);
      ++passes;
      const bool idle = changed == 0;
      // The pass after an idle one always takes the other colour, so two idle in a row have tried
      // both.
      if (idle && lastIdle) break;
      lastIdle = idle;
      whiteMode = AfterPass(whiteMode, false, before);
      before = changed;
    }
    Finish();
  }

 private:
  uint8_t& At(int32_t x, int32_t y) { return rows_[static_cast<size_t>(y)][x]; }

  // Marks move after each pass; the mode switches when the pass before the
  // one just finished changed something (after the first in any case).
  bool AfterPass(bool whiteMode, bool first, int32_t changedBefore) {
    // The mark of the colour not just written moves inwards, making its earlier fills ordinary
    // pixels of that colour: the 1s of the first black pass count as black once a white pass has
    // raised blackMark_ to 2.
    if (whiteMode)
      ++blackMark_;
    else
      --whiteMark_;
    return (first || changedBefore > 0) ? !whiteMode : whiteMode;
  }

  int32_t Pass(bool whiteMode, bool first) {
    int32_t changes = 0;
    for (int32_t y = 1; y <= h_ - 2; ++y) {
      if (first) {
        std::vector<TRun>& runs = runs_[static_cast<size_t>(y)];
        for (int32_t x = 1; x <= w_ - 2; ++x) {
          // Recorded before Pixel can change it. Gaps of up to three pixels stay inside a run:
          // whites at 10 and 14 join, 10 and 15 do not.
          if (At(x, y) > blackMark_) {
            if (!runs.empty() && x - runs.back().last <= 4)
              runs.back().last = x;
            else
              runs.push_back({x, x});
          }
          changes += Pixel(x, y, whiteMode);
        }
        if (!runs.empty()) runs.back().last = w_ - 1;
        continue;
      }
      int32_t next = 1;
      for (const TRun& r : runs_[static_cast<size_t>(y)]) {
        // Widened runs may overlap, and next keeps a pixel from being visited twice. With K = 6 a
        // run ending at 10 reaches 14, so one starting at 16 begins at 15, not 12.
        const int32_t from = std::max({r.first - (k_ - 2), next, 1});
        const int32_t to = std::min(r.last + (k_ - 2), w_ - 2);
        for (int32_t x = from; x <= to; ++x) changes += Pixel(x, y, whiteMode);
        next = std::max(next, to + 1);
      }
    }
    return changes;
  }

  bool Candidate(uint8_t v, bool whiteMode) const {
    return whiteMode ? v < whiteMark_ : v > blackMark_;
  }
  bool HasFillColour(uint8_t v, bool whiteMode) const {
    return whiteMode ? v > whiteMark_ : v < blackMark_;
  }
  // The core is k - 2 pixels a side, from x - a to x + b. An even size has its extra pixel to the
  // right and below: k = 6 gives a = 1, b = 2.
  static void Core(int32_t k, int32_t& a, int32_t& b) {
    a = (k % 2) ? (k - 3) / 2 : (k - 4) / 2;
    b = (k % 2) ? (k - 3) / 2 : (k - 2) / 2;
  }
  // Reads the ring clockwise from its top left corner into bit 0 upwards, the order Fills relies
  // on. A pixel filled earlier in the same pass keeps its old colour here: in the first pass a
  // fresh 1 meets v >= 1 and still reads as white.
  uint32_t Ring(int32_t x, int32_t y, int32_t k, bool whiteMode) {
    int32_t a, b;
    Core(k, a, b);
    const int32_t l = x - a - 1, r = x + b + 1, t = y - a - 1, bo = y + b + 1;
    uint32_t bits = 0;
    int32_t i = 0;
    auto add = [&](uint8_t v) {
      if (whiteMode ? v > whiteMark_ : v >= blackMark_) bits |= 1u << i;
      ++i;
    };
    for (int32_t c = l; c <= r; ++c) add(At(c, t));
    for (int32_t row = t + 1; row <= bo; ++row) add(At(r, row));
    for (int32_t c = r - 1; c >= l; --c) add(At(c, bo));
    for (int32_t row = bo - 1; row > t; --row) add(At(l, row));
    return bits;
  }

  int32_t Pixel(int32_t x, int32_t y, bool whiteMode) {
    if (!Candidate(At(x, y), whiteMode)) return 0;
    int32_t size = kMinWindow;
    for (int32_t k = kMinWindow; k <= k_; ++k) {
      int32_t a, b;
      Core(k, a, b);
      // Keeping the core off the outermost pixels also keeps the ring, one pixel further out,
      // inside the bitmap.
      if (x - a <= 0 || y - a <= 0 || x + b >= w_ - 1 || y + b >= h_ - 1) break;
      bool clean = true;
      for (int32_t yy = y - a; yy <= y + b && clean; ++yy)
        for (int32_t xx = x - a; xx <= x + b; ++xx)
          if (HasFillColour(At(xx, yy), whiteMode)) {
            clean = false;
            break;
          }
      // Each core contains the smaller ones, so a size that fails rules out the larger.
      if (!clean) break;
      size = k;
    }
    const uint8_t mark = whiteMode ? whiteMark_ : blackMark_;
    // Only the largest size found and the one below it are tried: 6 then 5, but 3 alone.
    for (int32_t k = size; k >= std::max(kMinWindow, size - 1); --k) {
      const std::vector<uint8_t>& table = *(whiteMode ? white_ : black_)[k];
      if (!table[Ring(x, y, k, whiteMode)]) continue;
      int32_t a, b, changes = 0;
      Core(k, a, b);
      for (int32_t yy = y - a; yy <= y + b; ++yy)
        for (int32_t xx = x - a; xx <= x + b; ++xx)
          if (Candidate(At(xx, yy), whiteMode)) {
            At(xx, yy) = mark;
            ++changes;
          }
      return changes;
    }
    return 0;
  }

  // Turns the marks back into 0 and 255. The frame is left out because no fill reaches it.
  void Finish() {
    for (int32_t y = 1; y <= h_ - 2; ++y)
      for (int32_t x = 1; x <= w_ - 2; ++x) {
        uint8_t& v = At(x, y);
        if (v <= blackMark_)
          v = 0;
        else if (v >= whiteMark_)
          v = 255;
      }
  }

  int32_t w_, h_, k_;
  uint8_t blackMark_ = 1, whiteMark_ = 254;
  std::vector<uint8_t*> rows_;
  std::vector<std::vector<TRun>> runs_;
  const std::vector<uint8_t>* black_[kMaxWindow + 1] = {};
  const std::vector<uint8_t>* white_[kMaxWindow + 1] = {};
};

}  // namespace

void KQApplyRemoveIsolatedPixels(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                 int32_t PixelsCount, int32_t NoiseColor) {
  if (!Bitmap || Bitmap->PixelFormat() != kq1g || PixelsCount <= 0) return;
  if (!KQClipFilterRect(Bitmap->Width(), Bitmap->Height(), x1, y1, x2, y2)) return;
  TKQRowTable rows(Bitmap, TKQRowUse::kSweep);
  const int32_t w = x2 - x1 + 1;
  const bool noise = NoiseColor != 0;
  // The rectangle's rows y - 1, y and y + 1 as they were before any change
  // (1 where a pixel has the noise colour), framed by one spare position on
  // each side: a pixel's count is of its 3 x 3 neighbourhood in the
  // rectangle, all taken from the picture before row y - 1 was written.
  const size_t stride = static_cast<size_t>(w) + 2;
  std::vector<uint8_t> window(3 * stride, 0);
  std::vector<int32_t> column(stride, 0);
  auto load = [&](int32_t y, uint8_t* into) {
    if (y > y2) {
      std::fill(into, into + stride, uint8_t{0});
      return;
    }
    const uint8_t* row = rows[y];
    // Only positions 1 to w are written, so the spare ones stay 0 however the buffers rotate.
    for (int32_t x = 0; x < w; ++x) into[x + 1] = (KQGetBit(row, x1 + x) != 0) == noise;
  };
  uint8_t* above = window.data();
  uint8_t* here = above + stride;
  uint8_t* below = here + stride;
  load(y1, here);
  for (int32_t y = y1; y <= y2; ++y) {
    load(y + 1, below);
    for (size_t i = 0; i < stride; ++i) column[i] = above[i] + here[i] + below[i];
    uint8_t* row = rows[y];
    for (int32_t x = 0; x < w; ++x) {
      const int32_t c = column[x] + column[x + 1] + column[x + 2];
      // The count includes the pixel itself: with PixelsCount 1 a lone speck goes, while two
      // touching ones count 2 each and stay. The centre needs no test, as a pixel already of the
      // other colour is unchanged by the write.
      if (c >= 1 && c <= PixelsCount) KQSetBit(row, x1 + x, !noise);
    }
    rows.ReleaseBefore(y + 1);
    // The oldest buffer is reused for the next row, while row y's old pixels move up to serve as
    // the row above.
    uint8_t* const done = above;
    above = here;
    here = below;
    below = done;
  }
}

bool KQApplyRemoveNoise(TKQBitmap* Bitmap, bool ConnectTest, bool StrictBlack, bool InvertImage,
                        int32_t K, int32_t Iterations) {
  if (!Bitmap || K < kMinWindow || K > kMaxWindow) return false;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq1g && pf != kq8g) return false;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  // Without interior pixels nothing can change.
  if (w < 3 || h < 3) return true;
  TKQWorkBitmap work(w, h, 8);
  {
    TKQRowTable rows(Bitmap, TKQRowUse::kSweep);
    for (int32_t y = 0; y < h; ++y) {
      rows.ReleaseBefore(y);
      uint8_t* d = work.Row(y);
      const uint8_t* s = rows[y];
      for (int32_t x = 0; x < w; ++x) {
        // What the inverted image would hold, when inverting (a bilevel
        // row holds bits: its bytes are not pixels).
        const bool white = pf == kq1g ? (KQGetBit(s, x) != 0) != InvertImage
                                      : (InvertImage ? 255 - s[x] : s[x]) > 128;
        // The frame is black in the work bitmap whatever the picture holds, inverted or not, and
        // rings near the edge read it so.
        d[x] = (y == 0 || y == h - 1 || x == 0 || x == w - 1) ? 0 : white * 255;
      }
    }
  }
  TKFill(work, K, ConnectTest, StrictBlack).Run(Iterations);
  // The outermost rows and columns are never written: inverting before and
  // after leaves them as they were, so only the interior is turned back.
  TKQRowTable rows(Bitmap, TKQRowUse::kSweep);
  for (int32_t y = 1; y < h - 1; ++y) {
    rows.ReleaseBefore(y);
    const uint8_t* s = work.Row(y);
    uint8_t* d = rows[y];
    for (int32_t x = 1; x < w - 1; ++x) {
      const bool white = (s[x] != 0) != InvertImage;
      if (pf == kq1g)
        KQSetBit(d, x, white);
      else
        d[x] = white ? 255 : 0;
    }
  }
  return true;
}

double KQGaussRandom(double StdDev, double Mean) {
  double u, v, s;
  do {
    u = 2 * KQRandomFloat() - 1;
    v = 2 * KQRandomFloat() - 1;
    s = u * u + v * v;
  } while (s >= 1 || s == 0);
  return u * std::sqrt(-2 * std::log(s) / s) * StdDev + Mean;
}

namespace {

// The limits come before the cast, since converting an out-of-range double to a byte is undefined:
// 1.2 gives 306, then 255, and -0.1 gives 0.
inline uint8_t NoiseByte(double g) {
  const double v = std::nearbyint(g * 255);
  return static_cast<uint8_t>(v > 255 ? 255 : (v > 0 ? v : 0));
}

}  // namespace

void KQApplyRandom(TKQBitmap* Bitmap, int32_t x1, int32_t y1, double Mean, double StdDev,
                   int32_t x2, int32_t y2, const TKQProgressEvent&, TObject*) {
  if (!Bitmap) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq1g && pf != kq8g && pf != kq24RGB) return;
  if (!KQClipFilterRect(Bitmap->Width(), Bitmap->Height(), x1, y1, x2, y2)) return;
  TKQRowTable rows(Bitmap, TKQRowUse::kSweep);
  for (int32_t y = y1; y <= y2; ++y) {
    rows.ReleaseBefore(y);
    uint8_t* row = rows[y];
    for (int32_t x = x1; x <= x2; ++x) {
      if (pf == kq1g) {
        KQSetBit(row, x, KQGaussRandom(StdDev, Mean) > 0.5);
      } else if (pf == kq8g) {
        row[x] = NoiseByte(KQGaussRandom(StdDev, Mean));
      } else {
        uint8_t* p = row + 3 * static_cast<size_t>(x);
        // Pixels are stored blue, green, red. Each draw advances the shared generator, so changing
        // the order changes the picture a given generator state produces.
        p[2] = NoiseByte(KQGaussRandom(StdDev, Mean));
        p[1] = NoiseByte(KQGaussRandom(StdDev, Mean));
        p[0] = NoiseByte(KQGaussRandom(StdDev, Mean));
      }
    }
  }
}
