#pragma once

// Thumbnail viewers for the tests: a form of the in-memory host holding one
// viewer without border, and small picture helpers.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "mview/pictrel_mview.h"
#include "platform/form.h"
#include "platform/host_memory.h"

namespace mviewtest {

struct FormWithMView {
  // On the in-memory host unless another is named (whQt: offscreen in tests).
  explicit FormWithMView(int32_t w = 330, int32_t h = 500, TKQWindowHost Host = whMemory) {
    KQSetWindowHost(Host);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, w + 40, h + 40);
    view = new TPictrelMView(form);
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, w, h);
    view->SetParent(form);
    form->Show();
  }
  ~FormWithMView() {
    delete form;
    KQSetWindowHost(whDefault);
  }
  FormWithMView(const FormWithMView&) = delete;
  FormWithMView& operator=(const FormWithMView&) = delete;
  // Appends n blank images of w x h in one layout update.
  void Append(int32_t n, int32_t w = 100, int32_t h = 100) {
    view->LockPaint();
    for (int32_t i = 0; i < n; ++i) view->AppendImage(w, h, kq24RGB);
    view->UnLockPaint();
  }
  TForm* form = nullptr;
  TPictrelMView* view = nullptr;
};

// A kq24RGB bitmap of one colour.
inline std::unique_ptr<TKQBitmap> Solid(int32_t w, int32_t h, TRGB c) {
  auto b = std::make_unique<TKQBitmap>(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanline(y));
    for (int32_t x = 0; x < w; ++x) row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
  }
  return b;
}

// Eight colours far apart, and n solid images of w x h appended to a viewer,
// image i in kSolidColours[i % 8].
inline const TRGB kSolidColours[8] = {{0, 0, 255},   {0, 255, 0},   {255, 0, 0},     {0, 255, 255},
                                      {255, 255, 0}, {255, 0, 255}, {128, 128, 128}, {0, 0, 128}};
inline void AppendSolidImages(TPictrelMView* View, int n, int32_t w, int32_t h) {
  for (int i = 0; i < n; ++i) {
    const int32_t idx = View->AppendImage(w, h, kq24RGB);
    View->SetKQBitmap(idx, Solid(w, h, kSolidColours[i % 8]).get());
  }
}

// A kq24RGB pixel of a bitmap.
inline TRGB PixelRGB(TKQBitmap& b, int32_t x, int32_t y) {
  const auto* p = static_cast<const uint8_t*>(b.GetScanline(y)) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

// An image's picture as RGBA bytes, top row first (alpha 255 without an
// alpha channel).
inline std::vector<uint8_t> RGBA(TPictrelMView& v, int32_t idx, int32_t* w = nullptr,
                                 int32_t* h = nullptr) {
  TKQBitmap b;
  v.CopyToKQBitmap(idx, &b);
  TKQBitmap* alpha = b.AlphaChannelOpt();
  TKQBitmap rgb(&b);
  rgb.RemoveAlphaChannel();
  rgb.SetPixelFormat(kq24RGB);
  if (w) *w = rgb.Width();
  if (h) *h = rgb.Height();
  const size_t width = static_cast<size_t>(std::max(rgb.Width(), 0));
  std::vector<uint8_t> out(width * static_cast<size_t>(std::max(rgb.Height(), 0)) * 4);
  for (int32_t y = 0; y < rgb.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(rgb.GetScanline(y));
    const auto* a = alpha ? static_cast<const uint8_t*>(alpha->GetScanline(y)) : nullptr;
    uint8_t* o = out.data() + static_cast<size_t>(y) * width * 4;
    for (size_t x = 0; x < width; ++x, o += 4) {
      o[0] = row[3 * x + 2];
      o[1] = row[3 * x + 1];
      o[2] = row[3 * x];
      o[3] = a ? a[x] : uint8_t(255);
    }
  }
  return out;
}

// Pixels of two RGBA pictures of one size that differ; a transparent
// pixel's colour is nobody's business. -1 when the sizes differ.
inline int DifferingRGBA(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int differing = 0;
  for (size_t p = 0; p < a.size(); p += 4)
    differing += !(a[p + 3] == b[p + 3] && (b[p + 3] == 0 || std::memcmp(&a[p], &b[p], 3) == 0));
  return differing;
}

}  // namespace mviewtest
