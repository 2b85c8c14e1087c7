#pragma once

// The up-down control: two small arrow buttons, up (btNext) and down
// (btPrev), that step Position by Increment within Min .. Max.
//
// Every press of an arrow (a mouse press, the Up and Down keys while it has
// the focus) fires OnClick with the arrow, also when Position is already at
// the end of the range: Position then stays there (or wraps round with
// Wrap). An arrow held down with the mouse repeats: first after 400 ms,
// then every 100 ms, measured on the tick count (input.h) while the pointer
// stays on it. It is not a tab stop unless made one.

#include <cstdint>
#include <functional>

#include "platform/std_controls.h"

enum TUDBtnType : int { btNext, btPrev };
using TUDClickEvent = std::function<void(TObject* Sender, TUDBtnType Button)>;

class TUpDown : public TStdControl {
 public:
  explicit TUpDown(TComponent* AOwner);

  int32_t Min() const { return min_; }
  int32_t Max() const { return max_; }
  int32_t Position() const { return position_; }
  int32_t Increment() const { return increment_; }
  bool Wrap() const { return wrap_; }
  bool ArrowKeys() const { return arrowKeys_; }
  // Max below Min is raised to Min (and Min above Max lowered to it); Position follows into
  // the range.
  void SetMin(int32_t Value);
  void SetMax(int32_t Value);
  // Clamped to the range; fires nothing.
  void SetPosition(int32_t Value);
  void SetIncrement(int32_t Value) { increment_ = Value; }
  void SetWrap(bool Value) { wrap_ = Value; }
  void SetArrowKeys(bool Value) { arrowKeys_ = Value; }

  // Steps as a press of that arrow does.
  void ClickButton(TUDBtnType Button);
  // The arrow held down by the mouse, -1 for none.
  int HeldButton() const { return held_; }

  // Hides TControl::OnClick: an up-down reports which arrow.
  TUDClickEvent OnClick;

  static constexpr uint32_t kRepeatDelay = 400;
  static constexpr uint32_t kRepeatInterval = 100;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void WMTimer(TMessage& Message) override;

 private:
  int ArrowAt(int X, int Y) const;
  void StopRepeat();
  int32_t min_ = 0, max_ = 100, position_ = 0, increment_ = 1;
  bool wrap_ = false;
  bool arrowKeys_ = true;
  int held_ = -1;
  bool over_ = false;
  uint32_t nextRepeat_ = 0;
};
