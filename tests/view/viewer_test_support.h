#pragma once

// Viewers for the viewer tests: without a window (geometry from the control
// size) or inside a form of the in-memory host.

#include <memory>

#include "core/bitmap.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "view/pictrel_view.h"

namespace viewertest {

// A pixel of a control's 32-bit surface.
inline TRGB SurfaceRGB(TBitmap* s, int32_t x, int32_t y) {
  const uint8_t* p = s->ScanLine(y) + 4 * x;
  return TRGB{p[0], p[1], p[2]};
}

// A viewer without a window whose client area is its control size.
inline std::unique_ptr<TPictrelView> Offscreen(int32_t clientW, int32_t clientH, int32_t imageW,
                                               int32_t imageH) {
  auto v = std::make_unique<TPictrelView>(nullptr);
  v->SetOffScreenPaint(true);
  v->SetBounds(0, 0, clientW, clientH);
  if (imageW > 0 && imageH > 0) v->KQBitmap()->Allocate(imageW, imageH, kq24RGB);
  v->Update();
  return v;
}

// A form of the in-memory host holding one viewer without border.
struct FormWithViewer {
  explicit FormWithViewer(int32_t w = 200, int32_t h = 150) {
    KQSetWindowHost(whMemory);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, w + 20, h + 20);
    view = new TPictrelView(form);
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, w, h);
    view->SetParent(form);
    form->Show();
  }
  ~FormWithViewer() {
    delete form;
    KQSetWindowHost(whDefault);
  }
  FormWithViewer(const FormWithViewer&) = delete;
  FormWithViewer& operator=(const FormWithViewer&) = delete;
  TForm* form = nullptr;
  TPictrelView* view = nullptr;
};

}  // namespace viewertest
