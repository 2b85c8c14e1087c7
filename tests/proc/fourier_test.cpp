// The Fourier transform against numpy's fft2, its pictures and filters, and
// the processing component's front-ends.

#include "proc/fourier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "convert/fake_proc_view.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "filter_peers.h"
#include "platform/bound_library.h"
#include "platform/memory_map.h"
#include "platform/system.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/peers.h"
#include "support/pictures.h"

namespace {

// A kq24RGB bitmap of the test picture's pixels.
std::unique_ptr<TKQBitmap> Picture(int w, int h, uint32_t seed = 1) {
  const kqtest::TRGBImage img = kqtest::MakeRGBPicture(w, h, seed);
  auto b = std::make_unique<TKQBitmap>(w, h, kq24RGB);
  for (int y = 0; y < h; ++y) {
    auto* r = static_cast<TRGB*>(b->GetScanline(y));
    for (int x = 0; x < w; ++x) r[x] = TRGB{img.At(x, y, 2), img.At(x, y, 1), img.At(x, y, 0)};
  }
  return b;
}

std::vector<uint8_t> RGBBytes(TKQBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.Pixels(x, y);
      v.insert(v.end(), {c.r, c.g, c.b});
    }
  return v;
}

// The planes numpy makes of the padded, normalised, sign-modulated channels:
// for each plane N x N real parts then N x N imaginary parts.
const char* kFFTScript = R"(
import sys, numpy as np
src, w, h, n, grey, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == '1', sys.argv[6]
a = np.fromfile(src, np.uint8).reshape(h, w, 3).astype(np.int64)
chans = [(a[:, :, 0] * 21 + a[:, :, 1] * 71 + a[:, :, 2] * 8) // 100] if grey else [a[:, :, i] for i in range(3)]
ox, oy = (n - w) // 2, (n - h) // 2
y, x = np.mgrid[0:n, 0:n]
sign = np.where((x + y) % 2 == 1, -1.0, 1.0)
res = []
for c in chans:
    p = np.zeros((n, n))
    p[oy:oy + h, ox:ox + w] = c
    if p.max() > 1: p /= p.max()
    f = np.fft.fft2(p * sign) / n
    res += [f.real.astype(np.float32).ravel(), f.imag.astype(np.float32).ravel()]
np.concatenate(res).tofile(out)
)";

std::vector<float> NumpyPlanes(TKQBitmap& b, int n, bool grey, const kqtest::TScratchDir& dir) {
  const std::vector<uint8_t> px = RGBBytes(b);
  std::ofstream(dir / "src.rgb", std::ios::binary)
      .write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
  std::ofstream(dir / "fft.py") << kFFTScript;
  const std::string cmd = "/usr/bin/python3 " + dir / "fft.py" + " " + dir / "src.rgb" + " " +
                          std::to_string(b.Width()) + " " + std::to_string(b.Height()) + " " +
                          std::to_string(n) + " " + (grey ? "1" : "0") + " " + dir / "out.f32";
  if (!kqtest::RunTool(cmd)) return {};
  std::ifstream in(dir / "out.f32", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

}  // namespace

TEST(FourierTransform, Sizes) {
  struct Case {
    int w, h, n;
  } ffts[] = {{300, 200, 512}, {256, 256, 256}, {1, 1, 1}, {0, 0, 1}, {257, 3, 512}, {2, 1, 2}};
  for (const Case& c : ffts) {
    int32_t n = -1;
    TKQFtImage::CalcFFTImageSize(c.w, c.h, n);
    EXPECT_EQ(n, c.n) << c.w << "x" << c.h;
  }
  struct Suit {
    int w, h, nw, nh;
  } suits[] = {{900, 600, 300, 200}, {200, 100, 128, 64}, {100, 300, 42, 128},
               {0, 100, 0, 0},       {100, 0, 0, 0},      {0, 0, 0, 0}};
  for (const Suit& c : suits) {
    int32_t nw = -1, nh = -1;
    TKQFtImage::CalcSuitableSourceSize(c.w, c.h, nw, nh);
    EXPECT_EQ(nw, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(nh, c.nh) << c.w << "x" << c.h;
  }
  auto b = Picture(300, 200);
  TKQFtImage ft;
  ASSERT_TRUE(ft.BuildFT(b.get(), kqitGrayscale));
  EXPECT_EQ(ft.FFTN(), 512);
  EXPECT_EQ(ft.OX(), 106);
  EXPECT_EQ(ft.OY(), 156);
}

TEST(FourierTransform, PlanesEqualNumpy) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  if (!kqtest::RunTool("/usr/bin/python3 -c 'import numpy'"))
    KQ_MISSING_PREREQUISITE("python3-numpy");
  struct Case {
    int w, h;
    TKQFtImageType type;
  } cases[] = {{1, 1, kqitRGB},
               {64, 64, kqitRGB},
               {50, 37, kqitGrayscale},
               {256, 256, kqitGrayscale},
               {300, 200, kqitRGB}};
  kqtest::TScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto b = Picture(c.w, c.h, 5);
    TKQFtImage ft;
    ASSERT_TRUE(ft.BuildFT(b.get(), c.type));
    const int n = ft.FFTN();
    const bool grey = c.type == kqitGrayscale;
    const std::vector<float> want = NumpyPlanes(*b, n, grey, dir);
    const std::vector<const TKQComplexPlane*> planes =
        grey ? std::vector{ft.fftgray()} : std::vector{ft.fftr(), ft.fftg(), ft.fftb()};
    ASSERT_EQ(want.size(), planes.size() * 2 * size_t(n) * n);
    EXPECT_EQ(ft.fftgray() != nullptr, grey);
    for (size_t p = 0; p < planes.size(); ++p) {
      ASSERT_NE(planes[p], nullptr);
      const float* re = want.data() + p * 2 * n * n;
      const float* im = re + size_t(n) * n;
      double largest = 0;
      for (size_t i = 0; i < size_t(n) * n; ++i)
        largest = std::max(largest, double(std::hypot(re[i], im[i])));
      double worst = 0;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          worst = std::max(worst, double(std::fabs(planes[p]->Re(x, y) - re[y * n + x])));
          worst = std::max(worst, double(std::fabs(planes[p]->Im(x, y) - im[y * n + x])));
        }
      EXPECT_LE(worst, 1e-4 * largest) << "plane " << p;
    }
  }
}

TEST(FourierTransform, InverseGivesTheStretchedSource) {
  struct Case {
    int w, h;
    TKQFtImageType type;
  } cases[] = {{40, 30, kqitRGB}, {64, 64, kqitGrayscale}, {1, 1, kqitRGB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto b = Picture(c.w, c.h, 3);
    TKQFtImage ft;
    ASSERT_TRUE(ft.BuildFT(b.get(), c.type));
    TKQBitmap out;
    ft.BuildBitmap(&out);
    ASSERT_EQ(out.Width(), c.w);
    ASSERT_EQ(out.Height(), c.h);
    ASSERT_EQ(out.PixelFormat(), kq24RGB);
    const bool padded = ft.FFTN() != c.w || ft.FFTN() != c.h;
    for (int ch = 0; ch < (c.type == kqitRGB ? 3 : 1); ++ch) {
      const auto value = [&](TRGB p) {
        return c.type == kqitGrayscale ? KQRGBToGray(p) : ch == 0 ? p.r : ch == 1 ? p.g : p.b;
      };
      int lo = padded ? 0 : 255, hi = 0;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          lo = std::min(lo, value(b->Pixels(x, y)));
          hi = std::max(hi, value(b->Pixels(x, y)));
        }
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const TRGB o = out.Pixels(x, y);
          const int got = c.type == kqitGrayscale ? o.r : ch == 0 ? o.r : ch == 1 ? o.g : o.b;
          const double want = hi == lo ? 0 : (value(b->Pixels(x, y)) - lo) * 255.0 / (hi - lo);
          ASSERT_NEAR(got, want, 1.0) << x << "," << y << " channel " << ch;
        }
    }
  }
}

TEST(FourierTransform, PassFilters) {
  auto b = Picture(32, 32, 9);
  TKQFtImage ft;
  ASSERT_TRUE(ft.BuildFT(b.get(), kqitGrayscale));
  TKQFtImage hi;
  hi.Assign(ft);
  ASSERT_NE(hi.fftgray(), nullptr);
  EXPECT_NE(hi.fftgray(), ft.fftgray());
  hi.HiPass(0);
  // Only the zero frequency, at the centre, goes.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool centre = x == 16 && y == 16;
      EXPECT_EQ(hi.fftgray()->Re(x, y), centre ? 0.0f : ft.fftgray()->Re(x, y));
      EXPECT_EQ(hi.fftgray()->Im(x, y), centre ? 0.0f : ft.fftgray()->Im(x, y));
    }
  TKQFtImage lo;
  lo.Assign(ft);
  lo.LoPass(0);
  TKQBitmap flat;
  lo.BuildBitmap(&flat);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(flat.Pixels(x, y), flat.Pixels(0, 0));
}

TEST(FourierTransform, ClearZoneRectangleAndMask) {
  auto b = Picture(16, 16, 2);
  TKQFtImage ft;
  ASSERT_TRUE(ft.BuildFT(b.get(), kqitRGB));
  // Beyond the square on every side: clipped, not written outside the planes.
  ft.ClearZone(-5, 14, 40, 100, 1.5f, -2.0f);
  TKQMask mask;
  mask.AllocateBits(20, 20, 8);
  mask.SetPixel(3, 2, 255);
  mask.SetPixel(19, 19, 255);  // outside the 16 x 16 square
  mask.SyncRect();
  ft.ClearZone(&mask, 7.0f, 0.0f);
  for (const TKQComplexPlane* p : {ft.fftr(), ft.fftg(), ft.fftb()}) {
    for (int x = 0; x < 16; ++x)
      for (int y = 14; y < 16; ++y) {
        EXPECT_EQ(p->Re(x, y), 1.5f);
        EXPECT_EQ(p->Im(x, y), -2.0f);
      }
    EXPECT_NE(p->Re(0, 13), 1.5f);
    EXPECT_EQ(p->Re(3, 2), 7.0f);
    EXPECT_EQ(p->Im(3, 2), 0.0f);
    EXPECT_NE(p->Re(4, 2), 7.0f);
  }
}

TEST(FourierTransform, SpectrumPictureOfTwoImpulses) {
  // Two white pixels side by side: the row transform is 1 - e^(-i pi k / 2),
  // magnitudes 0, sqrt 2, 2, sqrt 2 over N = 4 in every row; d = ln sqrt m
  // puts columns 0, 1, 2, 3 at 255, 0, 85 and 0.
  TKQBitmap b(4, 1, kq24RGB);
  b.Fill(0);
  b.SetPixels(0, 0, TRGB{255, 255, 255});
  b.SetPixels(1, 0, TRGB{255, 255, 255});
  TKQFtImage ft;
  ASSERT_TRUE(ft.BuildFT(&b, kqitGrayscale));
  ASSERT_EQ(ft.OY(), 1);
  TKQBitmap out;
  ft.GetFTImage(&out);
  ASSERT_EQ(out.Width(), 4);
  ASSERT_EQ(out.Height(), 4);
  const int want[4] = {255, 0, 85, 0};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const TRGB c = out.Pixels(x, y);
      EXPECT_NEAR(c.r, want[x], 1) << x << "," << y;
      EXPECT_EQ(c.g, c.r);
      EXPECT_EQ(c.b, c.r);
    }
}

TEST(FourierTransform, OversizedOrEmptySourceGetsNoTransform) {
  TKQBitmap wide(TKQFtImage::kMaxSize + 1, 1, kq24RGB);
  TKQBitmap empty;
  for (TKQBitmap* b : {&wide, &empty}) {
    TKQFtImage ft;
    EXPECT_FALSE(ft.BuildFT(b, kqitRGB));
    EXPECT_EQ(ft.fftr(), nullptr);
    TKQBitmap out(2, 2, kq24RGB);
    out.Fill(9);
    ft.BuildBitmap(&out);
    ft.GetFTImage(&out);
    EXPECT_EQ(out.Width(), 2);
  }
  TKQBitmap small(4, 4, kq24RGB);
  TKQFtImage unknown;
  EXPECT_FALSE(unknown.BuildFT(&small, kqitUnknown));
  EXPECT_EQ(unknown.fftgray(), nullptr);
}

namespace {

// Blocks the memory hook lets through before it refuses one.
std::atomic<int> gMapsLeft{0};

bool RefuseWhenCounted(size_t) {
  return gMapsLeft.fetch_sub(1) > 0;
}

}  // namespace

// Out of memory at each block a transform maps (each plane, the kq24RGB
// copy of another format) is BuildFT's false with no plane left, never an
// exception, also over a transform held before.
TEST(FourierTransform, OutOfMemoryAtAnyBlockGivesFalseWithNoPlane) {
  struct Case {
    const char* name;
    int32_t w, h;
    TKQPixelFormat format;
    TKQFtImageType type;
    int planes;
  } cases[] = {{"RGB", 40, 30, kq24RGB, kqitRGB, 3},
               {"grey", 30, 40, kq24RGB, kqitGrayscale, 1},
               // A copy of a megabyte and more is mapped too.
               {"RGB of a grey picture", 1000, 360, kq8g, kqitRGB, 3}};
  const auto held = Picture(8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = Picture(c.w, c.h);
    b->SetPixelFormat(c.format);
    for (int allowed = 0;; ++allowed) {
      SCOPED_TRACE(allowed);
      ASSERT_LT(allowed, 8) << "never built";
      TKQFtImage ft;
      ASSERT_TRUE(ft.BuildFT(held.get(), kqitGrayscale));
      gMapsLeft = allowed;
      kqtest::THookScope mapMemory(KQSetMapMemoryHook, RefuseWhenCounted);
      bool built = false;
      EXPECT_NO_THROW(built = ft.BuildFT(b.get(), c.type));
      mapMemory.Restore();
      const int planes = (ft.fftr() != nullptr) + (ft.fftg() != nullptr) + (ft.fftb() != nullptr) +
                         (ft.fftgray() != nullptr);
      if (!built) {
        EXPECT_EQ(planes, 0);
        continue;
      }
      EXPECT_EQ(planes, c.planes);
      // Every plane was a point of failure before.
      EXPECT_GE(allowed, c.planes);
      break;
    }
  }
}

// A copy that cannot be made raises out of memory and leaves the transform
// that was there whole, whichever plane's copy fails.
TEST(FourierTransform, AssignWithoutMemoryKeepsTheTransform) {
  const auto rgbSource = Picture(24, 10, 3), greySource = Picture(40, 30, 2);
  TKQFtImage rgb, grey;
  ASSERT_TRUE(rgb.BuildFT(rgbSource.get(), kqitRGB));
  ASSERT_TRUE(grey.BuildFT(greySource.get(), kqitGrayscale));
  const auto samePlane = [](const TKQComplexPlane* a, const TKQComplexPlane* b) {
    if (!a || !b || a->Size() != b->Size()) return a == b;
    for (int32_t y = 0; y < a->Size(); ++y)
      if (std::memcmp(a->Row(y), b->Row(y), sizeof(float) * 2 * size_t(a->Size())) != 0)
        return false;
    return true;
  };
  for (int allowed = 0; allowed < 3; ++allowed) {
    SCOPED_TRACE(allowed);
    TKQFtImage held;
    held.Assign(grey);
    gMapsLeft = allowed;
    kqtest::THookScope mapMemory2(KQSetMapMemoryHook, RefuseWhenCounted);
    std::string message;
    try {
      held.Assign(rgb);
    } catch (const EKQException& e) {
      message = e.what();
    }
    mapMemory2.Restore();
    EXPECT_EQ(message, kKQOutOfMemoryText);
    EXPECT_EQ(held.FFTN(), grey.FFTN());
    EXPECT_EQ(held.OrigBitmapWidth(), 40);
    EXPECT_EQ(held.ImageType(), kqitGrayscale);
    EXPECT_EQ(held.fftr(), nullptr);
    EXPECT_TRUE(samePlane(held.fftgray(), grey.fftgray()));
  }
  TKQFtImage held;
  held.Assign(grey);
  held.Assign(rgb);
  EXPECT_EQ(held.FFTN(), rgb.FFTN());
  EXPECT_EQ(held.fftgray(), nullptr);
  EXPECT_TRUE(samePlane(held.fftr(), rgb.fftr()));
  EXPECT_TRUE(samePlane(held.fftb(), rgb.fftb()));
}

// The front-ends weigh the planes a transform makes before anything changes:
// a strip past the largest transform is refused for its size, and a strip
// whose square transform does not fit (4096 x 2 makes planes of some 130 MB
// each) for its room, with the picture, the undo list and the finish
// notification left alone. The transform's own copy of a source past the
// limit is refused too, not answered with nothing. A thin strip pads to the
// square of its length: its colour transform of 8192 x 8192 is past the
// step budget of a picture of 6000 pixels, whatever the memory.
TEST(FourierProc, StripsAreRefusedBeforeAnyChange) {
  struct Case {
    const char* name;
    int32_t w, h;
    const char* refusal;
    std::function<void(TPictrelProc&)> op;
  };
  const char* const kSize = "refused: its sizes are past the library's limits";
  const char* const kRoom = "refused: its images would exceed the memory available";
  const char* const kSteps = "refused: its work would exceed";
  const Case cases[] = {
      {"transform of a thin strip", 1, 6000, kSteps,
       [](TPictrelProc& p) { p.FTCreateImage(kqitRGB, -1, -1); }},
      {"zone cleared on a thin strip", 6000, 1, kSteps,
       [](TPictrelProc& p) { p.FTClearZone(0, 0, 10, 10, false); }},
      {"zone cleared, past the limit", TKQFtImage::kMaxSize + 1, 1, kSize,
       [](TPictrelProc& p) { p.FTClearZone(0, 0, 10, 10, false); }},
      {"transform, past the limit", TKQFtImage::kMaxSize + 1, 1, kSize,
       [](TPictrelProc& p) { p.FTCreateImage(kqitRGB, -1, -1); }},
      {"transform of a copy past the limit", 40, 30, kSize,
       [](TPictrelProc& p) { p.FTCreateImage(kqitRGB, -1, TKQFtImage::kMaxSize + 1); }},
      {"zone cleared, no room", 4096, 2, kRoom,
       [](TPictrelProc& p) { p.FTClearZone(0, 0, 10, 10, false); }},
      {"grey zone cleared, no room", 2, 4096, kRoom,
       [](TPictrelProc& p) { p.FTClearZone(0, 0, 10, 10, true); }},
      {"transform, no room", 4096, 2, kRoom,
       [](TPictrelProc& p) { p.FTCreateImage(kqitGrayscale, -1, -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b(c.w, c.h, kq24RGB);
    b.Fill(100);
    b.SetPixelRGB24(1, 0, TRGB{1, 2, 3});
    const std::vector<uint8_t> before = RGBBytes(b);
    TComponent owner(nullptr);
    TPictrelProc proc(&owner);  // AutoUndo
    proc.SetUndoLocation(kqMemory);
    proc.SetAttachedKQBitmap(&b);
    bool finished = false;
    proc.OnFinishWork = [&](TObject*) { finished = true; };
    // Some 48 MB to spare and no temporary folder.
    kqtest::THookScope availableMemory(KQSetAvailableMemoryHook, [] { return int64_t{64} << 20; });
    kqtest::THookScope freeDisk(KQSetFreeDiskHook, [](const std::string&) { return int64_t{0}; });
    std::string message;
    try {
      c.op(proc);
    } catch (const EKQException& e) {
      message = e.what();
    }
    availableMemory.Restore();
    freeDisk.Restore();
    EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    EXPECT_FALSE(finished);
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_EQ(b.Width(), c.w);
    EXPECT_EQ(b.PixelFormat(), kq24RGB);
    EXPECT_EQ(RGBBytes(b), before);
    proc.SetAttachedKQBitmap(nullptr);
  }
}

// Replacing the picture by a transform's inverse or spectrum weighs what it
// makes first: without room the picture keeps its bytes, size and format (a
// grey picture stays grey) and no finish comes; with room it is replaced.
TEST(FourierProc, InverseAndSpectrumKeepThePictureWithoutRoom) {
  const auto source = Picture(24, 10, 3);
  TKQFtImage ft;
  ASSERT_TRUE(ft.BuildFT(source.get(), kqitRGB));
  struct Case {
    const char* name;
    void (TPictrelProc::*op)(TKQFtImage*);
    int32_t w, h;
  } cases[] = {{"inverse", &TPictrelProc::FTConvertFrom, 24, 10},
               {"spectrum", &TPictrelProc::FTDisplayFrom, 32, 32}};
  for (const Case& c : cases) {
    for (const TKQPixelFormat format : {kq8g, kq24RGB}) {
      SCOPED_TRACE(std::string(c.name) + (format == kq8g ? ", grey" : ""));
      const auto b = Picture(7, 5, 9);
      b->SetPixelFormat(format);
      TKQBitmap kept(b.get());
      auto proc = TPictrelProc::CreateFromBitmap(b.get());
      int finished = 0;
      proc->OnFinishWork = [&](TObject*) { ++finished; };
      kqtest::THookScope availableMemory2(KQSetAvailableMemoryHook, [] { return int64_t{0}; });
      kqtest::THookScope freeDisk2(KQSetFreeDiskHook,
                                   [](const std::string&) { return int64_t{0}; });
      EXPECT_THROW((proc.get()->*c.op)(&ft), EKQException);
      availableMemory2.Restore();
      freeDisk2.Restore();
      EXPECT_EQ(finished, 0);
      ASSERT_EQ(b->PixelFormat(), format);
      ASSERT_EQ(b->Width(), 7);
      for (int32_t y = 0; y < 5; ++y)
        EXPECT_EQ(std::memcmp(b->GetScanline(y), kept.GetScanline(y), size_t(b->RowLen())), 0);
      (proc.get()->*c.op)(&ft);
      EXPECT_EQ(finished, 1);
      EXPECT_EQ(b->PixelFormat(), kq24RGB);
      EXPECT_EQ(b->Width(), c.w);
      EXPECT_EQ(b->Height(), c.h);
    }
  }
}

// The front-ends weigh the work of every plane they transform, forward or
// back, not of one: the inverse of a colour transform runs three, a zone
// cleared in colour six. A refusal of that work leaves the picture's bytes
// and format, the undo list and the finish notification alone.
TEST(FourierProc, WorkOfEveryPlaneIsWeighedBeforeAnyChange) {
  const auto source = Picture(24, 10, 3);
  TKQFtImage grey, colour;
  ASSERT_TRUE(grey.BuildFT(source.get(), kqitGrayscale));
  ASSERT_TRUE(colour.BuildFT(source.get(), kqitRGB));
  struct Case {
    const char* name;
    int32_t transforms;
    std::function<void(TPictrelProc&)> op;
  } cases[] = {
      {"inverse of grey", 1, [&](TPictrelProc& p) { p.FTConvertFrom(&grey); }},
      {"inverse of colour", 3, [&](TPictrelProc& p) { p.FTConvertFrom(&colour); }},
      {"grey transform", 1, [](TPictrelProc& p) { p.FTCreateImage(kqitGrayscale, 24, 10); }},
      {"colour transform", 3, [](TPictrelProc& p) { p.FTCreateImage(kqitRGB, 24, 10); }},
      {"grey zone cleared", 2, [](TPictrelProc& p) { p.FTClearZone(0, 0, 3, 3, true); }},
      {"colour zone cleared", 6, [](TPictrelProc& p) { p.FTClearZone(0, 0, 3, 3, false); }},
  };
  for (const Case& c : cases) {
    for (const TKQPixelFormat format : {kq8g, kq24RGB}) {
      SCOPED_TRACE(std::string(c.name) + (format == kq8g ? ", grey picture" : ""));
      const auto b = Picture(24, 10, 9);
      b->SetPixelFormat(format);
      TKQBitmap kept(b.get());
      TComponent owner(nullptr);
      TPictrelProc proc(&owner);  // AutoUndo
      proc.SetUndoLocation(kqMemory);
      proc.SetAttachedKQBitmap(b.get());
      int finished = 0;
      proc.OnFinishWork = [&](TObject*) { ++finished; };
      int64_t most = 0;
      kqtest::THookScope stepBudget(KQSetStepBudgetHook, [&](int64_t Steps, int64_t) {
        most = std::max(most, Steps);
        return false;
      });
      std::string message;
      try {
        c.op(proc);
      } catch (const EKQException& e) {
        message = e.what();
      }
      stepBudget.Restore();
      EXPECT_NE(message.find("refused: its work would exceed"), std::string::npos) << message;
      EXPECT_EQ(most, KQFourierSteps(24, 10, c.transforms));
      EXPECT_EQ(finished, 0);
      EXPECT_EQ(proc.UndoCount(), 0);
      ASSERT_EQ(b->PixelFormat(), format);
      ASSERT_EQ(b->Width(), 24);
      for (int32_t y = 0; y < 10; ++y)
        EXPECT_EQ(std::memcmp(b->GetScanline(y), kept.GetScanline(y), size_t(b->RowLen())), 0);
      proc.SetAttachedKQBitmap(nullptr);
    }
  }
}

TEST(FourierTransform, WithoutTheFFTLibraryNothingIsTransformed) {
  struct Missing {
    Missing() { KQFftwLibrary().SetMissing(true); }
    ~Missing() { KQFftwLibrary().SetMissing(false); }
  };
  const auto small = Picture(8, 8);
  {
    Missing missing;
    TKQFtImage ft;
    EXPECT_FALSE(ft.BuildFT(small.get(), kqitGrayscale));
    EXPECT_EQ(ft.fftgray(), nullptr);
    auto proc = TPictrelProc::CreateFromBitmap(small.get());
    EXPECT_EQ(proc->FTCreateImage(kqitRGB, -1, -1), nullptr);
  }
  TKQFtImage ft;
  EXPECT_TRUE(ft.BuildFT(small.get(), kqitGrayscale));
  EXPECT_NE(ft.fftgray(), nullptr);
}

TEST(FourierProc, CreateImageSizesAndProgress) {
  auto b = Picture(300, 200);
  const std::vector<uint8_t> before = RGBBytes(*b);
  TComponent owner(nullptr);
  TPictrelProc proc(&owner);
  proc.SetAttachedKQBitmap(b.get());
  std::vector<int> progress;
  int finished = 0;
  proc.OnProgress = [&](TObject*, int per) { progress.push_back(per); };
  proc.OnFinishWork = [&](TObject*) { ++finished; };
  struct Case {
    int nw, nh, ow, oh;
  } cases[] = {{-1, -1, 300, 200}, {150, -1, 150, 100}, {-1, 50, 75, 50}, {64, 64, 64, 64}};
  for (const Case& c : cases) {
    progress.clear();
    std::unique_ptr<TKQFtImage> ft = proc.FTCreateImage(kqitRGB, c.nw, c.nh);
    ASSERT_NE(ft, nullptr);
    EXPECT_EQ(ft->OrigBitmapWidth(), c.ow);
    EXPECT_EQ(ft->OrigBitmapHeight(), c.oh);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
  }
  EXPECT_EQ(finished, 4);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_EQ(RGBBytes(*b), before);

  // The spectrum and the inverse replace the image without an undo entry.
  std::unique_ptr<TKQFtImage> ft = proc.FTCreateImage(kqitGrayscale, 40, 30);
  ASSERT_NE(ft, nullptr);
  proc.FTDisplayFrom(ft.get());
  EXPECT_EQ(b->Width(), 64);
  proc.FTConvertFrom(ft.get());
  EXPECT_EQ(b->Width(), 40);
  EXPECT_EQ(b->Height(), 30);
  EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(FourierProc, ClearZoneWithUndoAndSelection) {
  FakeProcView* view = new FakeProcView();
  TPictrelProc proc(nullptr);
  proc.SetAutoUndo(true);
  proc.SetAttachedPictrel(view);
  TKQBitmap* img = view->GetKQBitmap();
  for (int y = 0; y < img->Height(); ++y)
    for (int x = 0; x < img->Width(); ++x)
      img->SetPixels(x, y, TRGB{uint8_t(x * 30), uint8_t(y * 40), uint8_t(x * y * 5)});
  const std::vector<uint8_t> before = RGBBytes(*img);
  // A zone of the reduced preview (128 wide for this image, N 128) that
  // holds the centre: the mean goes, the picture changes.
  proc.FTClearZone(60, 60, 68, 68, false);
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_NE(RGBBytes(*img), before);
  proc.Undo();
  EXPECT_EQ(RGBBytes(*img), before);

  // With a selection only its pixels change.
  view->Mask().SetPixel(2, 2, 255);
  view->Mask().SetPixel(3, 2, 255);
  view->Mask().SyncRect();
  view->selected = true;
  proc.FTClearZone(0, 0, 127, 127, true);
  for (int y = 0; y < img->Height(); ++y)
    for (int x = 0; x < img->Width(); ++x) {
      if (!view->Mask().GetPixel(x, y)) {
        EXPECT_EQ(img->Pixels(x, y), (TRGB{uint8_t(x * 30), uint8_t(y * 40), uint8_t(x * y * 5)}));
      }
    }
  delete view;
}

TEST(FourierTransform, ProgressRunsOverThePlanesOfACall) {
  auto b = Picture(10, 6);
  for (TKQFtImageType type : {kqitRGB, kqitGrayscale}) {
    TKQFtImage ft;
    std::vector<int> seen;
    ft.SetOnProgress([&](TObject* Sender, int per) {
      EXPECT_EQ(Sender, &ft);
      seen.push_back(per);
    });
    ASSERT_TRUE(ft.BuildFT(b.get(), type));
    const size_t planes = type == kqitRGB ? 3 : 1;
    ASSERT_EQ(seen.size(), planes * 16);  // one per column of each plane
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    seen.clear();
    TKQBitmap out;
    ft.BuildBitmap(&out);
    ASSERT_EQ(seen.size(), planes * 16);
    EXPECT_EQ(seen.back(), 100);
  }
}

TEST(FourierProc, ClearZoneScalesThePreviewZone) {
  // 300 x 200: the preview transforms 128 x 85 (N 128), the image N 512, so
  // the preview's zone 10..20 is 40..80 here.
  auto b = Picture(300, 200, 4);
  TKQBitmap want;
  {
    TKQFtImage ft;
    ASSERT_TRUE(ft.BuildFT(b.get(), kqitGrayscale));
    ft.ClearZone(40, 40, 80, 80, 0, 0);
    ft.BuildBitmap(&want);
  }
  auto proc = TPictrelProc::CreateFromBitmap(b.get());
  proc->FTClearZone(10, 10, 20, 20, true);
  EXPECT_EQ(RGBBytes(*b), RGBBytes(want));
}

TEST(FourierTransform, ThreadsSharingPlansGetTheSameResults) {
  // Plans are made once per size and layout and then shared: transforms of
  // several sizes, forward and back, running at once on four threads must
  // match the same work done alone.
  struct Result {
    std::vector<float> planes;
    std::vector<uint8_t> inverse;
  };
  const auto run = [](TKQBitmap& b, TKQFtImageType type) {
    Result r;
    TKQFtImage ft;
    if (!ft.BuildFT(&b, type)) return r;
    const int n = ft.FFTN();
    for (const TKQComplexPlane* p : {ft.fftr(), ft.fftg(), ft.fftb(), ft.fftgray()})
      if (p) r.planes.insert(r.planes.end(), p->Row(0), p->Row(0) + size_t(2) * n * n);
    ft.HiPass(1);
    TKQBitmap out;
    ft.BuildBitmap(&out);
    r.inverse = RGBBytes(out);
    return r;
  };
  struct Case {
    int w, h;
    TKQFtImageType type;
  } cases[] = {{12, 9, kqitGrayscale}, {33, 33, kqitRGB}, {100, 60, kqitGrayscale}};
  std::vector<std::unique_ptr<TKQBitmap>> pictures;
  std::vector<Result> alone;
  for (const Case& c : cases) {
    pictures.push_back(Picture(c.w, c.h, 7));
    alone.push_back(run(*pictures.back(), c.type));
    ASSERT_FALSE(alone.back().planes.empty());
  }
  // Each thread reads pictures of its own, in an order of its own.
  std::vector<std::vector<Result>> seen(4, std::vector<Result>(std::size(cases)));
  std::vector<std::vector<std::unique_ptr<TKQBitmap>>> copies(seen.size());
  for (auto& own : copies)
    for (auto& p : pictures) own.push_back(std::make_unique<TKQBitmap>(p.get()));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < std::size(cases); ++k) {
          const size_t i = (k + t) % std::size(cases);
          seen[t][i] = run(*copies[t][i], cases[i].type);
        }
    });
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < seen.size(); ++t)
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE("thread " + std::to_string(t) + " case " + std::to_string(i));
      EXPECT_EQ(seen[t][i].planes, alone[i].planes);
      EXPECT_EQ(seen[t][i].inverse, alone[i].inverse);
    }
}

namespace {

// Every value of every plane of a transform, its spectrum, its inverse (of
// a zone cleared when ClearZone: no longer symmetric) and its progress.
struct TFtValues {
  std::vector<float> planes;
  std::vector<uint8_t> spectrum, inverse;
  std::vector<int> progress;
  bool built = false;
};

TFtValues FtValues(TKQBitmap& Source, TKQFtImageType Type, bool ClearZone = false) {
  TFtValues o;
  TKQFtImage ft;
  ft.SetOnProgress([&](TObject*, int per) { o.progress.push_back(per); });
  o.built = ft.BuildFT(&Source, Type);
  if (!o.built) return o;
  const int n = ft.FFTN();
  for (const TKQComplexPlane* p : {ft.fftr(), ft.fftg(), ft.fftb(), ft.fftgray()})
    if (p)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) o.planes.insert(o.planes.end(), {p->Re(x, y), p->Im(x, y)});
  TKQBitmap spectrum;
  ft.GetFTImage(&spectrum);
  o.spectrum = RGBBytes(spectrum);
  if (ClearZone) ft.ClearZone(0, 0, n / 3, n / 4, 0, 0);
  TKQBitmap out;
  ft.BuildBitmap(&out);
  o.inverse = RGBBytes(out);
  return o;
}

}  // namespace

TEST(FourierTransform, BandsOnSeveralThreadsGiveTheSameTransform) {
  // Rows, column blocks, the mirrored half and the pictures' passes run in
  // bands on the library's threads: any number of them must give what one
  // gives, bit for bit, and the same progress, in the same order.
  const auto run = [](TKQBitmap& b, TKQFtImageType type) { return FtValues(b, type, true); };
  struct Case {
    int w, h;
    TKQFtImageType type;
  } cases[] = {{100, 60, kqitGrayscale}, {33, 70, kqitRGB}, {3, 2, kqitGrayscale}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto b = Picture(c.w, c.h, 11);
    kqtest::TBandSettings bands;
    bands.Use(1);
    const TFtValues one = run(*b, c.type);
    ASSERT_FALSE(one.planes.empty());
    bands.Use(3);
    const TFtValues three = run(*b, c.type);
    EXPECT_EQ(three.planes, one.planes);
    EXPECT_EQ(three.spectrum, one.spectrum);
    EXPECT_EQ(three.inverse, one.inverse);
    EXPECT_EQ(three.progress, one.progress);
  }
}

// A grey picture, read directly, transforms to what its kq24RGB form
// transforms to, bit for bit: 8 and 16 bits, with and without a grey range
// to stretch, with the settings' grey coefficients, odd sizes and powers of
// two, grey and colour planes.
TEST(FourierTransform, GreyPicturesTransformAsTheirRGBForm) {
  struct Format {
    const char* name;
    TKQPixelFormat format;
    double black, white;
  } formats[] = {{"8-bit", kq8g, 0, 0},
                 {"8-bit with a range", kq8g, 40, 200},
                 {"16-bit", kq16g, 0, 0},
                 {"16-bit with a range", kq16g, 1000, 50000},
                 {"16-bit with a reversed range", kq16g, 60000, 300}};
  struct Size {
    int w, h;
  } sizes[] = {{37, 23}, {64, 64}, {1, 1}, {5, 130}, {256, 128}};
  TKQPictrelGlobalSettings& s = GlobalSettings();
  const int32_t r = s.RedToGrayCoef(), g = s.GreenToGrayCoef(), b = s.BlueToGrayCoef();
  for (const Size& z : sizes) {
    for (const Format& f : formats) {
      for (const bool ownCoefs : {false, true}) {
        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(z.w) + "x" + std::to_string(z.h) +
                     (ownCoefs ? " coefficients 30/59/11" : ""));
        if (ownCoefs) {
          s.SetRedToGrayCoef(30);
          s.SetGreenToGrayCoef(59);
          s.SetBlueToGrayCoef(11);
        }
        // Samples over the whole range of the format.
        TKQBitmap grey(z.w, z.h, f.format);
        for (int y = 0; y < z.h; ++y) {
          void* row = grey.GetScanline(y);
          for (int x = 0; x < z.w; ++x) {
            const uint32_t v = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u);
            if (f.format == kq16g)
              static_cast<uint16_t*>(row)[x] = uint16_t(v >> 7);
            else
              static_cast<uint8_t*>(row)[x] = uint8_t(v >> 11);
          }
        }
        grey.SetBlackValue(f.black);
        grey.SetWhiteValue(f.white);
        TKQBitmap rgb(&grey);
        rgb.SetPixelFormat(kq24RGB);
        ASSERT_EQ(rgb.PixelFormat(), kq24RGB);
        for (const TKQFtImageType type : {kqitGrayscale, kqitRGB}) {
          SCOPED_TRACE(type == kqitRGB ? "RGB planes" : "grey plane");
          const TFtValues want = FtValues(rgb, type), got = FtValues(grey, type);
          ASSERT_TRUE(want.built);
          ASSERT_TRUE(got.built);
          EXPECT_EQ(0, std::memcmp(got.planes.data(), want.planes.data(),
                                   want.planes.size() * sizeof(float)));
          EXPECT_EQ(got.planes.size(), want.planes.size());
          EXPECT_EQ(got.spectrum, want.spectrum);
          EXPECT_EQ(got.inverse, want.inverse);
        }
        s.SetRedToGrayCoef(r);
        s.SetGreenToGrayCoef(g);
        s.SetBlueToGrayCoef(b);
      }
    }
  }
}

// Planes of a transform that went are kept for the next of their size;
// one reused holds the values of the one before, so the square around a
// smaller picture must be cleared: the transform is the one fresh planes
// give, bit for bit.
TEST(FourierTransform, ReusedPlanesGiveTheSameTransform) {
  struct Case {
    const char* name;
    int w, h;
    TKQPixelFormat format;
    TKQFtImageType type;
  } cases[] = {{"grey of RGB, placed in the middle", 300, 200, kq24RGB, kqitGrayscale},
               {"RGB, a tall strip", 31, 500, kq24RGB, kqitRGB},
               {"8-bit grey, whole square", 512, 512, kq8g, kqitGrayscale},
               {"16-bit grey, a wide strip", 509, 3, kq16g, kqitRGB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = Picture(c.w, c.h, 21);
    picture->SetPixelFormat(c.format);
    KQReleaseKeptMemory();
    const TFtValues fresh = FtValues(*picture, c.type);
    ASSERT_TRUE(fresh.built);
    // A full square of other values, whose planes (and work plane) are then kept.
    auto other = Picture(512, 512, 99);
    ASSERT_TRUE(FtValues(*other, kqitRGB).built);
    ASSERT_GT(KQKeptMemoryBytes(), 0u) << "no plane was kept";
    const TFtValues again = FtValues(*picture, c.type);
    ASSERT_TRUE(again.built);
    EXPECT_EQ(again.planes.size(), fresh.planes.size());
    EXPECT_EQ(0, std::memcmp(again.planes.data(), fresh.planes.data(),
                             fresh.planes.size() * sizeof(float)));
    EXPECT_EQ(again.spectrum, fresh.spectrum);
    EXPECT_EQ(again.inverse, fresh.inverse);
  }
}
