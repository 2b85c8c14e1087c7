#pragma once

// A splitter: a thin bar, aligned to a side of its parent, that the user
// drags to resize the control aligned to the same side just before it. The
// resized control keeps at least MinSize pixels, and so does the room left
// for the rest of the parent (the client-aligned control). OnMoved fires
// once when a drag that changed the size ends.

#include <cstdint>

#include "platform/std_controls.h"

class TSplitter : public TStdControl {
 public:
  explicit TSplitter(TComponent* AOwner);
  int32_t MinSize() const { return minSize_; }
  // At least 1.
  void SetMinSize(int32_t Value) { minSize_ = Value < 1 ? 1 : Value; }
  // The control the splitter resizes now, or null.
  TControl* ResizedControl() const;

  TNotifyEvent OnMoved;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 private:
  bool Horizontal() const { return Align() == alLeft || Align() == alRight; }
  int32_t MaxSize(TControl* Control) const;
  int32_t minSize_ = 30;
  bool dragging_ = false;
  TControl* control_ = nullptr;
  int32_t startSize_ = 0;
  int32_t startPos_ = 0;
};
