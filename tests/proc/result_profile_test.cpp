// Operations that make their result beside the picture and hand it over
// whole keep the picture's colour profile, in memory and held in a file.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/bilevel.h"
#include "convert/resample.h"
#include "convert/rotate.h"
#include "core/bitmap_test_support.h"
#include "core/icc_profile.h"
#include "proc/fourier.h"
#include "proc/shen_castan.h"
#include "proc/sobel_motion.h"

namespace {

class ResultProfile : public BitmapFixture {};

TEST_F(ResultProfile, OperationsMadeBesideKeepTheProfile) {
  struct Case {
    const char* name;
    TKQPixelFormat format;
    // Each operation gets the picture by reference and must leave its result in that same object,
    // because the checks after the call look only at b.
    std::function<void(TKQBitmap&)> run;
  };
  const Case cases[] = {
      {"sobel", kq24RGB, [](TKQBitmap& b) { KQApplyEdgeDetectSobel(&b, nullptr, {}); }},
      {"shen castan", kq24RGB,
       [](TKQBitmap& b) { KQShenCastan(&b, &b, 7, {}, nullptr, true, 0, 0.9, 0.99); }},
      {"flip", kq24RGB, [](TKQBitmap& b) { b.Flip(fdHorizontal); }},
      {"resample", kq24RGB,
       [](TKQBitmap& b) { KQResampleInPlace(&b, rfBilinear, 11, 7, nullptr, {}); }},
      {"rotate nearest", kq24RGB,
       [](TKQBitmap& b) { KQRotateNearest(&b, clBlack, nullptr, {}, 30); }},
      {"rotate shears", kq24RGB,
       [](TKQBitmap& b) { KQRotateFast(&b, true, nullptr, {}, TRGB{0, 0, 0}, 120); }},
      {"rotate quarter", kq24RGB, [](TKQBitmap& b) { b.Rotate(90, kqrNone, clBlack); }},
      // A result rotated into a bitmap of the caller's own carries the
      // profile too; taking it shows it.
      {"rotate nearest into another bitmap", kq24RGB,
       [](TKQBitmap& b) {
         TKQBitmap t;
         KQRotateNearestInto(&b, &t, clBlack, nullptr, {}, 30);
         // t dies with the lambda, so its picture has to move into b first; the checks then see
         // which profile came along.
         b.TakeImage(&t);
       }},
      {"rotate bilinear into another bitmap", kq24RGB,
       [](TKQBitmap& b) {
         TKQBitmap t;
         KQRotateHighQualityInto(&b, &t, clBlack, nullptr, {}, kqrBilinear, 17);
         b.TakeImage(&t);
       }},
      {"fourier round trip", kq24RGB,
       [](TKQBitmap& b) {
         TKQFtImage ft;
         // On failure ASSERT_TRUE leaves only this lambda; the test body still goes on to its own
         // checks of b.
         ASSERT_TRUE(ft.BuildFT(&b, kqitRGB));
         ft.BuildBitmap(&b);
       }},
      {"local threshold", kq24RGB,
       [](TKQBitmap& b) { ASSERT_TRUE(KQApplyBWLocalThreshold(&b, &b, 4, nullptr, 0, kqtMean)); }},
  };
  // Seven bytes are far shorter than the 128-byte header of a real ICC profile, so the test rests
  // on the bytes being kept and returned raw.
  const std::vector<uint8_t> profile = {7, 1, 2, 3, 4, 5, 6};
  // The memory pass has to come first, since nothing here switches back after UseFiles.
  for (const bool inFile : {false, true}) {
    if (inFile) UseFiles();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inFile ? " (file)" : " (memory)"));
      TKQBitmap b;
      ASSERT_TRUE(b.Allocate(9, 6, c.format));
      for (int32_t y = 0; y < b.Height(); ++y) {
        auto* row = static_cast<uint8_t*>(b.GetScanline(y));
        // The cast wraps modulo 256: byte 26 of row 5 is 200 + 182 = 382, stored as 126.
        for (int32_t i = 0; i < b.RowLen(); ++i) row[i] = static_cast<uint8_t>(y * 40 + i * 7);
      }
      // Without this check the second pass could silently repeat the memory case.
      ASSERT_EQ(b.Location(), inFile ? kqFile : kqMemory);
      b.ColorProfile()->LoadFromBuffer(profile.data(), static_cast<int32_t>(profile.size()));
      c.run(b);
      ASSERT_FALSE(b.IsEmpty());
      // A lost profile can show up as null, which must stop the test before the dereference below.
      ASSERT_NE(b.ColorProfileOpt(), nullptr);
      EXPECT_EQ(b.ColorProfileOpt()->Raw(), profile);
    }
  }
}

}  // namespace
