#pragma once

// Frames of the dispatched transition effects for the family tests: an old
// picture (red), a new one (blue) and a view that starts as the old one.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "convert/transitions/transition_dispatch.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace kqtest {

enum class Px { Old, New, Black, Other };

// A 24-bit bitmap whose pixel (x, y) is Paint(x, y, its blue, green, red bytes).
template <typename PaintFn>
std::unique_ptr<TBitmap> Painted24(int32_t w, int32_t h, PaintFn Paint) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bmp->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) Paint(x, y, row + 3 * static_cast<size_t>(x));
  }
  return bmp;
}

inline std::unique_ptr<TBitmap> SolidBitmap(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
  return Painted24(w, h, [&](int32_t, int32_t, uint8_t* p) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
  });
}

// Whether two 24-bit bitmaps hold the same size and pixels.
inline bool SameRows(TBitmap& a, TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0)
      return false;
  return true;
}

struct EffectFrame {
  int32_t w, h;
  std::unique_ptr<TBitmap> oldPic = SolidBitmap(w, h, 0, 0, 255);
  std::unique_ptr<TBitmap> newPic = SolidBitmap(w, h, 255, 0, 0);
  std::unique_ptr<TBitmap> view = SolidBitmap(w, h, 0, 0, 255);
  TKQEffectState state;

  EffectFrame(int32_t W, int32_t H) : w(W), h(H) {}

  // Puts the old picture back into the view (a new run's first frame).
  void Reset() {
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(view->ScanLine(y), oldPic->ScanLine(y), static_cast<size_t>(w) * 3);
  }
  // Draws one frame of Type at Step over whatever the view holds.
  void Draw(int32_t Type, int32_t Step) {
    TCanvas c(view.get());
    c.SetStretchMode(HALFTONE);
    KQDrawTransitionEffect(Type, c, oldPic.get(), newPic.get(), TRect{0, 0, w, h}, Step, state);
  }
  // A fresh frame: the old picture, then Type at Step.
  void Fresh(int32_t Type, int32_t Step) {
    Reset();
    Draw(Type, Step);
  }
  Px At(int32_t x, int32_t y) {
    const uint8_t* p = view->ScanLine(y) + 3 * x;
    if (p[0] == 0 && p[1] == 0 && p[2] == 255) return Px::Old;
    if (p[0] == 255 && p[1] == 0 && p[2] == 0) return Px::New;
    if (p[0] == 0 && p[1] == 0 && p[2] == 0) return Px::Black;
    return Px::Other;
  }
  // Where the new picture shows, row by row.
  std::vector<bool> NewMask() {
    std::vector<bool> m;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) m.push_back(At(x, y) == Px::New);
    return m;
  }
  int64_t Count(Px kind) {
    int64_t n = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) n += At(x, y) == kind;
    return n;
  }
};

// Step of an exact percentage (p x 1024 / 100 rounds back to p).
inline int32_t StepOf(int32_t Percent) {
  return (Percent * 1024 + 50) / 100;
}

// Draws every 64th step of Type (1, 64, 128, ..., 1024) on pictures of each
// size, with either look: the frames must end and keep the view's size.
inline void DrawOnAwkwardSizes(std::initializer_list<int32_t> Types) {
  const int32_t sizes[][2] = {{1, 1}, {5, 3}, {9, 9}, {200, 100}};
  for (bool alt : {false, true}) {
    GlobalSettings().SetTransitionsDrawAlternative(alt);
    for (int32_t type : Types)
      for (const auto& sz : sizes) {
        EffectFrame f(sz[0], sz[1]);
        for (int32_t step = 1; step <= 1024; step += step == 1 ? 63 : 64) f.Draw(type, step);
        EXPECT_EQ(f.view->Width(), sz[0]) << type;
        EXPECT_EQ(f.view->Height(), sz[1]) << type;
      }
  }
  GlobalSettings().SetTransitionsDrawAlternative(false);
}

}  // namespace kqtest
