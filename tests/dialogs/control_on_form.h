#pragma once

// A control of the in-memory host inside a form, so that it gets mouse input.

#include <cstdint>
#include <cstring>

#include "core/defs.h"
#include "platform/bitmap.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/input.h"

template <class TControlClass>
struct TControlOnForm {
  TControlOnForm(int32_t w, int32_t h) {
    KQSetWindowHost(whMemory);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, w + 40, h + 40);
    control = new TControlClass(form);
    control->SetParent(form);
    control->SetBounds(0, 0, w, h);
    form->Show();
  }
  ~TControlOnForm() {
    KQResetKeyState();
    delete form;
    KQSetWindowHost(whDefault);
  }
  TControlOnForm(const TControlOnForm&) = delete;
  TControlOnForm& operator=(const TControlOnForm&) = delete;
  TForm* form = nullptr;
  TControlClass* control = nullptr;
};

// The colour of one pixel of a control's painted 24-bit surface.
inline TRGB SurfaceAt(TBitmap* s, int32_t x, int32_t y) {
  TRGB c;
  std::memcpy(&c, s->ScanLine(y) + 3 * x, 3);
  return c;
}
