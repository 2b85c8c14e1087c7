#include "app/snn_filter.h"

#include "core/bitmap.h"
#include "core/file_buffer.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "core/store_write_hook.h"
#include "platform/system.h"
#include "support/hook_scope.h"
#include "support/vector_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A 24-bit image held like a bitmap block: rows bottom-up, each padded to a
// multiple of 4 bytes, so row addresses run backwards with a gap.
struct Image {
  int32_t w = 0, h = 0;
  size_t stride = 0;
  std::vector<uint8_t> bytes;

  Image(int32_t width, int32_t height)
      : w(width),
        h(height),
        stride((3 * static_cast<size_t>(width) + 3) & ~size_t{3}),
        bytes(stride * height + 1, 0xEE) {}

  uint8_t* Row(int32_t y) { return bytes.data() + (h - 1 - y) * stride; }
  const uint8_t* Row(int32_t y) const { return bytes.data() + (h - 1 - y) * stride; }
  uint8_t* Px(int32_t x, int32_t y) { return Row(y) + 3 * x; }
  const uint8_t* Px(int32_t x, int32_t y) const { return Row(y) + 3 * x; }
  void Set(int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = Px(x, y);
    p[0] = b, p[1] = g, p[2] = r;
  }
  std::vector<const uint8_t*> ConstRows() const {
    std::vector<const uint8_t*> v;
    for (int32_t y = 0; y < h; ++y) v.push_back(Row(y));
    return v;
  }
  std::vector<uint8_t*> Rows() {
    std::vector<uint8_t*> v;
    for (int32_t y = 0; y < h; ++y) v.push_back(Row(y));
    return v;
  }
};

// Only the pixels: row padding is not part of the picture.
::testing::AssertionResult SamePixels(const Image& a, const Image& b) {
  for (int32_t y = 0; y < a.h; ++y)
    for (int32_t x = 0; x < a.w; ++x)
      for (int c = 0; c < 3; ++c)
        if (a.Px(x, y)[c] != b.Px(x, y)[c])
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") channel " << c << ": " << int(a.Px(x, y)[c])
                 << " vs " << int(b.Px(x, y)[c]);
  return ::testing::AssertionSuccess();
}

// The filter written out step by step: every offset of the window
// visited, both candidates' distances as single-precision roots.
float Distance(const uint8_t* m, const uint8_t* p) {
  const int32_t rm = (m[2] + p[2]) >> 1;
  const int32_t dR = m[2] - p[2], dG = m[1] - p[1], dB = m[0] - p[0];
  const int32_t s = (((512 + rm) * dR * dR) >> 8) + 4 * dG * dG + (((767 - rm) * dB * dB) >> 8);
  return static_cast<float>(std::sqrt(static_cast<double>(s)));
}

Image NaiveSnn(const Image& src, int32_t r) {
  Image dst(src.w, src.h);
  const int32_t n = (2 * r + 1) * (2 * r + 1);
  for (int32_t y = 0; y < src.h; ++y) {
    for (int32_t x = 0; x < src.w; ++x) {
      int32_t sumR = 0, sumG = 0, sumB = 0;
      const uint8_t* m = src.Px(x, y);
      for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
          const uint8_t* p1 =
              src.Px(std::clamp(x + dx, 0, src.w - 1), std::clamp(y + dy, 0, src.h - 1));
          const uint8_t* p2 =
              src.Px(std::clamp(x - dx, 0, src.w - 1), std::clamp(y - dy, 0, src.h - 1));
          const uint8_t* p = Distance(m, p1) < Distance(m, p2) ? p1 : p2;
          sumB += p[0], sumG += p[1], sumR += p[2];
        }
      }
      dst.Set(x, y, static_cast<uint8_t>(std::trunc(double(sumB) / n)),
              static_cast<uint8_t>(std::trunc(double(sumG) / n)),
              static_cast<uint8_t>(std::trunc(double(sumR) / n)));
    }
  }
  return dst;
}

Image Filtered(const Image& src, int32_t r, int threads,
               const std::function<void(int)>& progress = {}) {
  Image dst(src.w, src.h);
  const auto in = src.ConstRows();
  const auto out = dst.Rows();
  KQSnnFilterRows(in.data(), out.data(), src.w, src.h, r, threads, progress);
  return dst;
}

Image RandomImage(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  Image img(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img.Px(x, y)[c] = static_cast<uint8_t>(rng() & 0xFF);
  return img;
}

// Few colours, so that equal candidates (ties) are common.
Image FewColourImage(int32_t w, int32_t h, uint32_t seed) {
  static const uint8_t kColours[4][3] = {{0, 0, 0}, {255, 255, 255}, {10, 200, 30}, {30, 200, 10}};
  std::mt19937 rng(seed);
  Image img(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* c = kColours[rng() % 4];
      img.Set(x, y, c[0], c[1], c[2]);
    }
  return img;
}

// Smooth gradients, hard-edged shapes and a little noise.
Image PhotoLikeImage(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 6.0);
  Image img(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double r = 40 + 150.0 * x / w, g = 60 + 120.0 * y / h,
             b = 128 + 60 * std::sin(x * 0.05 + y * 0.03);
      const double dx = x - 0.6 * w, dy = y - 0.4 * h;
      if (dx * dx + dy * dy < 0.04 * w * w) r = 230, g = 200, b = 40;         // a disc
      if (x > w / 5 && x < w / 3 && y > h / 2) r *= 0.3, g *= 0.3, b *= 0.3;  // a dark bar
      auto byte = [&](double v) {
        return static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
      };
      img.Set(x, y, byte(b), byte(g), byte(r));
    }
  }
  return img;
}

TEST(SnnFilterRows, MatchesStepByStepFilterOnSmallImagesAtEveryRadius) {
  struct Size {
    int32_t w, h;
  };
  // Widths about the 8, 16 and 32 pixels one window pass works on at once.
  const Size sizes[] = {{1, 1},   {1, 9},  {9, 1},  {2, 2},   {5, 3},
                        {13, 17}, {31, 7}, {32, 5}, {40, 25}, {65, 4}};
  for (const Size& s : sizes) {
    for (const bool fewColours : {false, true}) {
      const Image src =
          fewColours ? FewColourImage(s.w, s.h, 7 + s.w) : RandomImage(s.w, s.h, 11 + s.h);
      for (int32_t r = 0; r <= 10; ++r) {
        const Image want = NaiveSnn(src, r);
        for (const int threads : {1, 3, 8}) {
          SCOPED_TRACE(::testing::Message()
                       << s.w << "x" << s.h << (fewColours ? " few colours" : "") << " r=" << r
                       << " threads=" << threads);
          EXPECT_TRUE(SamePixels(Filtered(src, r, threads), want));
        }
      }
    }
  }
}

TEST(SnnFilterRows, MatchesStepByStepFilterOnLargerImages) {
  struct Case {
    const char* name;
    Image src;
    int32_t r;
  };
  const Case cases[] = {
      {"random 257x131", RandomImage(257, 131, 1), 1},
      {"random 257x131", RandomImage(257, 131, 2), 4},
      {"random 257x131", RandomImage(257, 131, 3), 10},
      {"photo-like 203x151", PhotoLikeImage(203, 151, 4), 2},
      {"photo-like 203x151", PhotoLikeImage(203, 151, 5), 7},
      {"few colours 600x9", FewColourImage(600, 9, 6), 5},  // crosses column tiles
  };
  for (const Case& c : cases) {
    const Image want = NaiveSnn(c.src, c.r);
    for (const int threads : {1, 8}) {
      SCOPED_TRACE(::testing::Message() << c.name << " r=" << c.r << " threads=" << threads);
      EXPECT_TRUE(SamePixels(Filtered(c.src, c.r, threads), want));
    }
  }
}

// In place, the rows near the cuts between bands are read by two bands; the
// result must be that of a separate output whatever the bands and the
// window, also with bands shorter than the window and windows taller than
// the image.
TEST(SnnFilterRows, InPlaceGivesTheSeparateOutput) {
  const Image images[] = {RandomImage(57, 23, 11), PhotoLikeImage(130, 97, 12)};
  for (const Image& img : images) {
    for (const int32_t r : {0, 1, 4, 40}) {
      const Image want = Filtered(img, r, 1);
      for (const int threads : {1, 3, 16}) {
        SCOPED_TRACE(::testing::Message()
                     << img.w << "x" << img.h << " r=" << r << " threads=" << threads);
        Image work = img;
        const auto rows = work.Rows();
        std::vector<int> progress;
        KQSnnFilterRowsInPlace(rows.data(), work.w, work.h, r, threads,
                               [&](int p) { progress.push_back(p); });
        EXPECT_TRUE(SamePixels(work, want));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
      }
    }
  }
}

// Every vector width the processor offers, narrower ones forced: the plain
// pass of small windows and the packed pass of wider ones, on odd widths
// (a last block moved back) and with many ties.
TEST(SnnFilterRows, EveryVectorWidthMatchesStepByStepFilter) {
  struct Case {
    const char* name;
    Image src;
  };
  const Case cases[] = {{"random 37x11", RandomImage(37, 11, 21)},
                        {"few colours 70x9", FewColourImage(70, 9, 22)},
                        {"photo-like 45x13", PhotoLikeImage(45, 13, 23)}};
  for (const Case& c : cases) {
    for (int32_t r = 1; r <= 10; ++r) {
      const Image want = NaiveSnn(c.src, r);
      for (const auto& [code, lanes] :
           {std::pair{kqvcBaseline, 4}, std::pair{kqvcAVX2, 8}, std::pair{kqvcAVX512, 16}}) {
        const kqtest::TVectorCodeLimit limit(code);
        for (const int threads : {1, 3}) {
          SCOPED_TRACE(::testing::Message()
                       << c.name << " r=" << r << " lanes=" << lanes << " threads=" << threads);
          EXPECT_TRUE(SamePixels(Filtered(c.src, r, threads), want));
        }
      }
    }
  }
}

// Small pictures whose results are worked out by hand.
TEST(SnnFilterRows, KnownResults) {
  {
    SCOPED_TRACE("uniform image unchanged at every radius");
    Image src(7, 5);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) src.Set(x, y, 12, 99, 201);
    for (int32_t r = 0; r <= 10; ++r) EXPECT_TRUE(SamePixels(Filtered(src, r, 2), src)) << r;
  }
  {
    SCOPED_TRACE("1 x 1 keeps its pixel");
    Image src(1, 1);
    src.Set(0, 0, 1, 2, 3);
    for (int32_t r = 0; r <= 10; ++r) EXPECT_TRUE(SamePixels(Filtered(src, r, 4), src)) << r;
  }
  {
    SCOPED_TRACE("vertical edge between flat colours stays sharp");
    Image src(12, 6);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 12; ++x)
        x < 5 ? src.Set(x, y, 200, 30, 10) : src.Set(x, y, 20, 180, 240);
    for (int32_t r = 1; r <= 10; ++r) EXPECT_TRUE(SamePixels(Filtered(src, r, 3), src)) << r;
  }
  {
    SCOPED_TRACE("single white pixel in black at radius 1");
    Image src(5, 5);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 5; ++x) src.Set(x, y, 0, 0, 0);
    src.Set(2, 2, 255, 255, 255);
    const Image out = Filtered(src, 1, 1);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 5; ++x)
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(out.Px(x, y)[c], x == 2 && y == 2 ? 28 : 0) << x << "," << y;
  }
  {
    SCOPED_TRACE("grey ramp in one row unchanged at radius 1");
    Image src(6, 1);
    for (int32_t x = 0; x < 6; ++x) src.Set(x, 0, 40 * x, 40 * x, 40 * x);
    EXPECT_TRUE(SamePixels(Filtered(src, 1, 1), src));
  }
  {
    // Left neighbour green + 10, right neighbour green - 10: equally near,
    // so each counts once; (3 x 100 + 3 x 110 + 3 x 90) / 9 = 100. Counting
    // either twice would give 106 or 93.
    SCOPED_TRACE("equally near candidates count once each");
    Image src(3, 1);
    src.Set(0, 0, 100, 110, 100);
    src.Set(1, 0, 100, 100, 100);
    src.Set(2, 0, 100, 90, 100);
    EXPECT_EQ(Filtered(src, 1, 1).Px(1, 0)[1], 100);
  }
  {
    // Column 0 of a 2-wide image at radius 1: the left positions repeat the
    // pixel itself, which always wins against the other colour, so
    // the corner of a 2 x 1 image [black, white] stays black.
    SCOPED_TRACE("border repeats the edge pixel");
    Image src(2, 1);
    src.Set(0, 0, 0, 0, 0);
    src.Set(1, 0, 255, 255, 255);
    EXPECT_TRUE(SamePixels(Filtered(src, 1, 1), src));
  }
}

// Storage that hands out one row at a time, like a bitmap in a temporary
// file: the previous address is scribbled over and its row written back on
// the next request, and each row must be asked for once, in order.
TEST(SnnFilterRowsSequential, MatchesStepByStepFilterThroughOneMappedRow) {
  struct Mapped {
    Image& img;
    bool write;
    std::vector<uint8_t> buffer;
    int32_t mapped = -1;
    bool outOfOrder = false;

    uint8_t* Map(int32_t y) {
      Release();
      outOfOrder |= y <= mapped;
      mapped = y;
      buffer.assign(img.Row(y), img.Row(y) + 3 * img.w);
      return buffer.data();
    }
    void Release() {
      if (mapped >= 0 && write) std::copy(buffer.begin(), buffer.end(), img.Row(mapped));
      std::fill(buffer.begin(), buffer.end(), 0xA5);
    }
  };
  const Image photo = PhotoLikeImage(45, 33, 8);
  for (const int32_t r : {0, 1, 4, 20, 40}) {
    SCOPED_TRACE(::testing::Message() << "r=" << r);
    Image src = photo;
    Image dst(src.w, src.h);
    Mapped in{src, false, {}}, out{dst, true, {}};
    std::vector<int> progress;
    KQSnnFilterRowsSequential([&](int32_t y) -> const uint8_t* { return in.Map(y); },
                              [&](int32_t y) { return out.Map(y); }, src.w, src.h, r,
                              [&](int p) { progress.push_back(p); });
    out.Release();
    EXPECT_FALSE(in.outOfOrder);
    EXPECT_FALSE(out.outOfOrder);
    EXPECT_TRUE(SamePixels(dst, NaiveSnn(photo, r)));
    EXPECT_EQ(progress.back(), 100);
  }
}

// Source and output the same storage mapped one row at a time, as a bitmap
// in a temporary file is filtered in place.
TEST(SnnFilterRowsSequential, InPlaceThroughOneMappedRow) {
  const Image photo = PhotoLikeImage(45, 33, 9);
  for (const int32_t r : {1, 4, 40}) {
    SCOPED_TRACE(::testing::Message() << "r=" << r);
    Image img = photo;
    std::vector<uint8_t> buffer;
    int32_t mapped = -1;
    auto release = [&] {
      if (mapped >= 0) std::copy(buffer.begin(), buffer.end(), img.Row(mapped));
      std::fill(buffer.begin(), buffer.end(), 0xA5);
    };
    auto map = [&](int32_t y) {
      release();
      mapped = y;
      buffer.assign(img.Row(y), img.Row(y) + 3 * img.w);
      return buffer.data();
    };
    EXPECT_TRUE(KQSnnFilterRowsSequential([&](int32_t y) -> const uint8_t* { return map(y); },
                                          [&](int32_t y) { return map(y); }, img.w, img.h, r, {}));
    release();
    EXPECT_TRUE(SamePixels(img, Filtered(photo, r, 1)));
  }
}

// A row the storage cannot map ends the run; what was not written stays.
TEST(SnnFilterRowsSequential, UnmappableRowEndsTheRunWithoutTouchingTheRest) {
  const Image src = PhotoLikeImage(11, 20, 3);
  const Image filtered = NaiveSnn(src, 2);
  struct Case {
    const char* name;
    int32_t failingSource, failingOutput, firstUnwritten;
  };
  // Output row 8 needs source rows up to 10.
  const Case cases[] = {{"source row 10", 10, -1, 8}, {"output row 5", -1, 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image dst(src.w, src.h);
    const Image untouched = dst;
    std::vector<int> progress;
    const bool complete = KQSnnFilterRowsSequential(
        [&](int32_t y) { return y == c.failingSource ? nullptr : src.Row(y); },
        [&](int32_t y) { return y == c.failingOutput ? nullptr : dst.Row(y); }, src.w, src.h, 2,
        [&](int p) { progress.push_back(p); });
    EXPECT_FALSE(complete);
    for (int32_t y = 0; y < src.h; ++y) {
      const Image& want = y < c.firstUnwritten ? filtered : untouched;
      EXPECT_TRUE(std::equal(dst.Row(y), dst.Row(y) + 3 * src.w, want.Row(y))) << "row " << y;
    }
    EXPECT_LT(progress.back(), 100);
  }
}

TEST(SnnFilterRows, RadiusOutsideTheRangeCopiesTheImage) {
  // A negative radius would otherwise visit no offset and blacken the image.
  const Image src = RandomImage(9, 4, 3);
  for (const int32_t r : {-1, -5, kSnnMaxRadius + 1})
    EXPECT_TRUE(SamePixels(Filtered(src, r, 2), src)) << r;
}

TEST(SnnFilterRows, EmptyImageIsNotTouchedAndReportsNothing) {
  int calls = 0;
  KQSnnFilterRows(nullptr, nullptr, 0, 5, 3, 2, [&](int) { ++calls; });
  KQSnnFilterRows(nullptr, nullptr, 5, 0, 3, 2, [&](int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(SnnFilterRows, ProgressIsTheRowByRowSequenceOnTheCallingThread) {
  // MulDiv(100, y, 99) rounds 49.49 to 49 and 50.51 to 51: 50 never shows.
  std::vector<int> h100 = Range(1, 49);
  for (int p : Range(51, 100)) h100.push_back(p);
  struct Case {
    int32_t h;
    std::vector<int> want;
  };
  const Case cases[] = {{1, {100}}, {2, {100}}, {100, h100}, {101, Range(1, 100)}};
  for (const Case& c : cases) {
    const Image src = RandomImage(3, c.h, 9);
    for (const int threads : {1, 2, 8}) {
      for (const int32_t r : {0, 2}) {
        SCOPED_TRACE(::testing::Message() << "H=" << c.h << " threads=" << threads << " r=" << r);
        std::vector<int> got;
        bool otherThread = false;
        const auto caller = std::this_thread::get_id();
        Filtered(src, r, threads, [&](int p) {
          got.push_back(p);
          otherThread |= std::this_thread::get_id() != caller;
        });
        EXPECT_EQ(got, c.want);
        EXPECT_FALSE(otherThread);
      }
    }
  }
}

TEST(SnnFilterRows, ThrowingListenerStillGetsACompleteImage) {
  const Image src = RandomImage(37, 60, 5);
  const Image want = NaiveSnn(src, 3);
  for (const int threads : {1, 4}) {
    int calls = 0;
    Image dst(src.w, src.h);
    const auto in = src.ConstRows();
    const auto out = dst.Rows();
    EXPECT_THROW(KQSnnFilterRows(in.data(), out.data(), src.w, src.h, 3, threads,
                                 [&](int p) {
                                   ++calls;
                                   if (p >= 10) throw std::runtime_error("stop");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(calls, 6) << "not called again after it threw";
    EXPECT_TRUE(SamePixels(dst, want)) << threads;
  }
}

// ---------------------------------------------------------------- bitmaps

// Sets ProgressHook for one test and always clears it again.
struct HookRecorder {
  std::vector<std::pair<int, std::string>> calls;
  HookRecorder() {
    ProgressHook = [this](int p, const std::string& text, bool&) { calls.emplace_back(p, text); };
  }
  ~HookRecorder() { ProgressHook = nullptr; }
};

void Fill(TKQBitmap& bmp, const Image& img) {
  for (int32_t y = 0; y < img.h; ++y)
    for (int32_t x = 0; x < img.w; ++x) {
      const uint8_t* p = img.Px(x, y);
      bmp.SetPixelRGB24(x, y, TRGB{p[0], p[1], p[2]});
    }
}

Image Read(TKQBitmap& bmp) {
  Image img(bmp.Width(), bmp.Height());
  for (int32_t y = 0; y < img.h; ++y)
    for (int32_t x = 0; x < img.w; ++x) {
      const TRGB c = bmp.GetPixelRGB24(x, y);
      img.Set(x, y, c.b, c.g, c.r);
    }
  return img;
}

// Memory that never comes in one block, so the rows land in fragments.
class FragmentedBitmap final : public TKQBitmap {
 protected:
  void* AllocateBlock(int64_t, TKQMemoryAllocator) override { return nullptr; }
};

TEST(SymmetricNearestNeighbour, FiltersEveryKindOfStorage) {
  const Image photo = PhotoLikeImage(37, 29, 12);
  // Radius 0 and radii out of range leave the picture as it is, in place:
  // the output row is the source row.
  for (const int32_t radius : {3, 0, -1}) {
    SCOPED_TRACE(radius);
    const Image want = radius > 0 ? NaiveSnn(photo, radius) : photo;
    struct Case {
      const char* name;
      std::function<std::unique_ptr<TKQBitmap>()> make;
      TKQLocation location;
      bool copyInFile = false;
    };
    auto plain = [](TKQBitmapOrigin origin) {
      return [origin] {
        auto b = std::make_unique<TKQBitmap>();
        b->SetOrigin(origin);
        b->Allocate(37, 29, kq24RGB);
        return std::unique_ptr<TKQBitmap>(std::move(b));
      };
    };
    auto inFile = [] {
      auto b = std::make_unique<TKQBitmap>();
      b->SetMinFileSize(0);
      b->Allocate(37, 29, kq24RGB);
      return b;
    };
    const Case cases[] = {
        {"memory block", plain(kqboBOTTOMLEFT), kqMemory},
        {"memory block top-down", plain(kqboTOPLEFT), kqMemory},
        {"fragments",
         [] {
           std::unique_ptr<TKQBitmap> b = std::make_unique<FragmentedBitmap>();
           b->Allocate(37, 29, kq24RGB);
           return b;
         },
         kqMemory},
        {"temporary file", inFile, kqFile},
        {"temporary file, copy in a file too", inFile, kqFile, true},
        {"framework bitmap",
         [] {
           auto b = std::make_unique<TKQBitmap>();
           b->SetLocation(kqTBitmap);
           b->Allocate(37, 29, kq24RGB);
           return b;
         },
         kqTBitmap},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<TKQBitmap> bmp = c.make();
      ASSERT_EQ(bmp->Location(), c.location);
      EXPECT_EQ(bmp->FragmentsCount() > 0, std::string(c.name) == "fragments");
      Fill(*bmp, photo);
      bmp->SetAlpha(5, 7, 99);

      const int64_t savedMin = GlobalSettings().DefMinFileSize();
      if (c.copyInFile) GlobalSettings().SetDefMinFileSize(0);
      SymmetricNearestNeighbour(*bmp, radius);
      GlobalSettings().SetDefMinFileSize(savedMin);

      EXPECT_TRUE(SamePixels(Read(*bmp), want));
      EXPECT_EQ(bmp->Location(), c.location);
      EXPECT_EQ(bmp->PixelFormat(), kq24RGB);
      ASSERT_TRUE(bmp->HasAlphaChannel());
      EXPECT_EQ(bmp->Alpha(5, 7), 99);
      EXPECT_EQ(bmp->Alpha(6, 7), 255);
    }
  }
}

// A bitmap in a temporary file whose store fails while it is filtered is
// never left half filtered as if done: a filtered row that could not be
// written back raises the stream's write error, also when the store had no
// room for it, and a row the store could not give raises out of memory;
// the listener then hears no 100.
TEST(SymmetricNearestNeighbour, AFileHeldBitmapWhoseStoreFailsIsNotReportedAsFiltered) {
  // More rows than a file-held bitmap keeps on loan: rows go back on the way.
  const Image photo = PhotoLikeImage(23, 290, 5);
  enum Fault { kWritesRefused, kWritesOutOfMemory, kRowsLost };
  struct Case {
    const char* name;
    Fault fault;
    std::string error;
  };
  const Case cases[] = {
      {"writes refused", kWritesRefused, "Stream write error"},
      {"writes out of memory", kWritesOutOfMemory, "Stream write error"},
      {"rows lost", kRowsLost, kKQOutOfMemoryText},
  };
  for (const Case& c : cases)
    for (const int32_t radius : {3, 0}) {
      SCOPED_TRACE(std::string(c.name) + ", radius " + std::to_string(radius));
      TKQBitmap bmp;
      bmp.SetMinFileSize(0);
      ASSERT_TRUE(bmp.Allocate(23, 290, kq24RGB));
      ASSERT_EQ(bmp.Location(), kqFile);
      Fill(bmp, photo);
      bmp.WriteBackRows();
      std::optional<kqtest::THookScope> refusedWrites;
      if (c.fault == kRowsLost) {
        ASSERT_TRUE(bmp.FileStore().UnMapAll());
        ASSERT_TRUE(bmp.FileStore().ReAllocateFile(0));
      } else {
        static bool outOfMemory;
        outOfMemory = c.fault == kWritesOutOfMemory;
        refusedWrites.emplace(KQSetStoreWriteHook, [](int64_t, int64_t) -> bool {
          if (outOfMemory) throw std::bad_alloc();
          return false;
        });
      }
      HookRecorder hook;
      std::string error;
      try {
        SymmetricNearestNeighbour(bmp, radius);
      } catch (const std::exception& e) {
        error = e.what();
      }
      refusedWrites.reset();
      EXPECT_EQ(error, c.error);
      ASSERT_FALSE(hook.calls.empty());
      EXPECT_NE(hook.calls.back().first, 100);
    }
}

TEST(SymmetricNearestNeighbour, HookHearsZeroFirstThenMedianValuesUpTo100) {
  std::vector<std::pair<int, std::string>> h100 = {{0, ""}};
  for (int p = 1; p <= 100; ++p)
    if (p != 50) h100.emplace_back(p, "Median");
  std::vector<std::pair<int, std::string>> h101 = {{0, ""}};
  for (int p = 1; p <= 100; ++p) h101.emplace_back(p, "Median");
  const std::vector<std::pair<int, std::string>> shortRun = {{0, ""}, {100, "Median"}};
  struct Case {
    int32_t w, h;
    std::vector<std::pair<int, std::string>> want;
  };
  const Case cases[] = {{1, 1, shortRun}, {4, 2, shortRun}, {3, 100, h100}, {3, 101, h101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    TKQBitmap bmp(c.w, c.h, kq24RGB);
    const Image src = RandomImage(c.w, c.h, 4);
    Fill(bmp, src);
    HookRecorder hook;
    SymmetricNearestNeighbour(bmp, 2);
    EXPECT_EQ(hook.calls, c.want);
    EXPECT_TRUE(SamePixels(Read(bmp), NaiveSnn(src, 2)));
  }
}

TEST(SymmetricNearestNeighbour, HookThatRemovesItselfIsNotCalledAgain) {
  TKQBitmap bmp(5, 40, kq24RGB);
  Fill(bmp, RandomImage(5, 40, 2));
  int calls = 0;
  ProgressHook = [&](int, const std::string&, bool&) {
    ++calls;
    ProgressHook = nullptr;
  };
  SymmetricNearestNeighbour(bmp, 1);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(ProgressHook);
}

// Pixels of other formats are not three bytes: such bitmaps stay as they
// are, and the listener still sees the run start and end.
TEST(SymmetricNearestNeighbour, LeavesOtherFormatsAndEmptyBitmapsUnchanged) {
  struct Case {
    TKQPixelFormat format;
    int32_t w, h;
  };
  const Case cases[] = {{kq8g, 9, 6}, {kq32RGB, 9, 6}, {kq48RGB, 9, 6}, {kqnull, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " " << c.w << "x" << c.h);
    TKQBitmap bmp;
    if (c.w > 0) {
      ASSERT_TRUE(bmp.Allocate(c.w, c.h, c.format));
    }
    std::mt19937 rng(3);
    std::vector<uint8_t> before;
    for (int32_t y = 0; y < c.h; ++y) {
      auto* row = static_cast<uint8_t*>(bmp.GetScanline(y));
      for (int64_t i = 0; i < bmp.RowLen(); ++i) row[i] = static_cast<uint8_t>(rng());
      before.insert(before.end(), row, row + bmp.RowLen());
    }
    HookRecorder hook;
    SymmetricNearestNeighbour(bmp, 3);
    std::vector<uint8_t> after;
    for (int32_t y = 0; y < c.h; ++y) {
      const auto* row = static_cast<const uint8_t*>(bmp.GetScanline(y));
      after.insert(after.end(), row, row + bmp.RowLen());
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(bmp.PixelFormat(), c.format);
    const std::vector<std::pair<int, std::string>> want = {{0, ""}, {100, "Median"}};
    EXPECT_EQ(hook.calls, want);
  }
}

// The filter's own thread count is the library's: the cores the process may
// run on (two, as under taskset -c 0,1; how affinity is counted is the
// platform's own test), and a count the user set wins.
int SnnTwoCores() {
  return 2;
}

TEST(SnnDefaultThreads, FollowsTheLibrarysCoreCountAndSetting) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  const int32_t cores = s.DefaultCoresCount();
  kqtest::THookScope processorCoreCount(KQSetProcessorCoreCountHook, SnnTwoCores);
  s.SetDefaultCoresCount(-1);
  const int pinned = KQSnnDefaultThreads();
  s.SetDefaultCoresCount(3);
  const int set = KQSnnDefaultThreads();
  processorCoreCount.Restore();
  s.SetDefaultCoresCount(-1);
  s.SetDefaultCoresCount(cores);
  EXPECT_EQ(pinned, 2);
  EXPECT_EQ(set, 3);
}

}  // namespace
