#pragma once

// The base of the dialogs' drawn controls: an opaque control that draws
// into a 24-bit surface of its own on changes, and only copies it when
// painted.

#include <memory>

#include "platform/bitmap.h"
#include "platform/controls.h"

class TKQSurfaceControl : public TCustomControl {
 public:
  // The drawing surface.
  TBitmap* Surface() { return fSurface.get(); }

 protected:
  TKQSurfaceControl(TComponent* AOwner, bool AcceptsControls)
      : TCustomControl(AOwner), fSurface(std::make_unique<TBitmap>()) {
    TControlStyle style = ControlStyle();
    style.Include(csOpaque);
    if (AcceptsControls) style.Include(csAcceptsControls);
    SetControlStyle(style);
    fSurface->SetPixelFormat(pf24bit);
  }

  std::unique_ptr<TBitmap> fSurface;
};
