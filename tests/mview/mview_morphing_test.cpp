// Morphing sequences between the bitmaps of two vector layers.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mview_test_support.h"
#include "support/library.h"
#include "vector/pictrel_vect.h"

namespace {

using namespace mviewtest;

class MViewMorphing : public kqtest::StartedLibrary {};

// A vector layer of w x h in Format whose pixel (x, y) is Colour(x, y), with
// one box object per rectangle.
using TColourAt = std::function<TRGB(int32_t x, int32_t y)>;
std::unique_ptr<TPictrelVect> Layer(int32_t w, int32_t h, const TColourAt& Colour,
                                    const std::vector<TRect>& Objects,
                                    TKQPixelFormat Format = kq24RGB) {
  auto v = std::make_unique<TPictrelVect>(nullptr);
  v->SetOffScreenPaint(true);
  v->SetBounds(0, 0, w, h);
  TKQBitmap* b = v->KQBitmap();
  b->Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->SetPixels(x, y, Colour(x, y));
  if (Format != kq24RGB) b->SetPixelFormat(Format);
  for (const TRect& r : Objects) v->AddNewObject(kqkBOX, r, 0, true);
  return v;
}

TRGB SourceColour(int32_t x, int32_t y) {
  return TRGB{static_cast<uint8_t>(10 * x), static_cast<uint8_t>(7 * y), 40};
}
TRGB TargetColour(int32_t x, int32_t y) {
  return TRGB{static_cast<uint8_t>(200 - 5 * x), 120, static_cast<uint8_t>(9 * y)};
}

// Image idx of the viewer as a kq24RGB copy.
std::unique_ptr<TKQBitmap> Image(TPictrelMView& v, int32_t idx) {
  auto b = std::make_unique<TKQBitmap>();
  v.CopyToKQBitmap(idx, b.get());
  return b;
}

// Unchanged lines warp nothing: the frames are blends of the two pictures
// that keep less and less of the source.
TEST_F(MViewMorphing, IdenticalLinesGiveBlendsOfTheTwoPictures) {
  const std::vector<TRect> objects = {{2, 3, 12, 9}, {14, 1, 4, 13}};
  auto source = Layer(16, 14, SourceColour, objects);
  auto target = Layer(16, 14, TargetColour, objects);
  FormWithMView f;
  f.view->CreateMorphingSequence(source.get(), target.get(), 3);
  ASSERT_EQ(f.view->ImageCount(), 5);
  const int keep[] = {100, 100, 66, 33, 0};
  for (int32_t idx = 0; idx < 5; ++idx) {
    auto b = Image(*f.view, idx);
    ASSERT_EQ(b->Width(), 16);
    ASSERT_EQ(b->Height(), 14);
    ASSERT_EQ(b->PixelFormat(), kq24RGB);
    const double own = keep[idx] / 100.0;
    for (int32_t y = 0; y < 14; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const TRGB s = SourceColour(x, y), t = TargetColour(x, y), p = PixelRGB(*b, x, y);
        const uint8_t TRGB::*channels[] = {&TRGB::r, &TRGB::g, &TRGB::b};
        for (auto c : channels)
          ASSERT_LE(std::abs(p.*c - (s.*c * own + t.*c * (1 - own))), 0.51)
              << "image " << idx << " at " << x << ", " << y;
      }
  }
}

// Both lines move 10 pixels right: the middle frame shows the source's
// white column halfway, at 10 instead of 5.
TEST_F(MViewMorphing, MovedLinesWarpTheFrames) {
  auto column = [](int32_t at) {
    return [at](int32_t x, int32_t) { return x == at ? TRGB{255, 255, 255} : TRGB{0, 0, 0}; };
  };
  auto source = Layer(20, 20, column(5), {{5, 2, 5, 17}, {0, 0, 8, 0}});
  auto target = Layer(20, 20, column(15), {{15, 2, 15, 17}, {10, 0, 18, 0}});
  FormWithMView f;
  f.view->CreateMorphingSequence(source.get(), target.get(), 1);
  ASSERT_EQ(f.view->ImageCount(), 3);
  const int32_t white[] = {5, 10, 15};
  for (int32_t idx = 0; idx < 3; ++idx) {
    auto b = Image(*f.view, idx);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x)
        ASSERT_EQ(PixelRGB(*b, x, y).g, x == white[idx] ? 255 : 0)
            << "image " << idx << " at " << x << ", " << y;
  }
}

TEST_F(MViewMorphing, AddsNothingWithoutMatchingLayers) {
  const std::vector<TRect> two = {{2, 3, 12, 9}, {14, 1, 4, 13}};
  TPictrelView plain(nullptr);
  plain.KQBitmap()->Allocate(16, 14, kq24RGB);
  struct Case {
    const char* name;
    std::unique_ptr<TPictrelVect> source, target;
  };
  Case cases[] = {
      {"counts differ", Layer(16, 14, SourceColour, two),
       Layer(16, 14, TargetColour, {{1, 1, 5, 5}})},
      {"no objects", Layer(16, 14, SourceColour, {}), Layer(16, 14, TargetColour, {})},
      {"8-bit source", Layer(16, 14, SourceColour, two, kq8g), Layer(16, 14, TargetColour, two)},
      {"1-bit target", Layer(16, 14, SourceColour, two), Layer(16, 14, TargetColour, two, kq1g)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormWithMView f;
    f.view->AppendImage(4, 4, kq24RGB);
    f.view->CreateMorphingSequence(c.source.get(), c.target.get(), 2);
    EXPECT_EQ(f.view->ImageCount(), 1);
  }
  // A viewer that is no vector layer holds no objects.
  auto source = Layer(16, 14, SourceColour, two);
  FormWithMView f;
  f.view->CreateMorphingSequence(source.get(), &plain, 2);
  f.view->CreateMorphingSequence(&plain, source.get(), 2);
  EXPECT_EQ(f.view->ImageCount(), 0);
}

}  // namespace
