#pragma once

// A picture on a form. The control owns its picture (a framework bitmap
// that the program sizes and draws into); after drawing into it, Invalidate
// shows the change. Without Stretch the picture sits at the top-left corner,
// or in the middle with Center; Stretch fills the control (keeping the
// picture's proportions with Proportional, then centred). The parent's
// colour shows around it.

#include "base/export.h"
#include "platform/bitmap.h"
#include "platform/std_controls.h"

#include <memory>

class KQ_API TImage : public TStdControl {
 public:
  explicit TImage(TComponent* AOwner);
  TBitmap* Picture() { return picture_.get(); }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool Value);
  bool Center() const { return center_; }
  void SetCenter(bool Value);
  bool Proportional() const { return proportional_; }
  void SetProportional(bool Value);
  // Where the picture lands in the client area.
  TRect DestRect();

 protected:
  void Paint() override;

 private:
  std::unique_ptr<TBitmap> picture_;
  bool stretch_ = false;
  bool center_ = false;
  bool proportional_ = false;
};
