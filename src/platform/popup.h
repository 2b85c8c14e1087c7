#pragma once

// A frameless top-level window that drops from a control: a combo box's
// list, a popup menu. The Qt host shows it as a frameless tool window of the
// origin's top-level window (so a modal dialog's popups still get input);
// the in-memory host keeps it as a window of its own, and KQOpenPopups
// lists the open ones for tests.
//
// While open it holds the mouse capture: a press outside it closes it and
// goes nowhere else, as does losing the capture to another control. With
// GrabKeys every key goes to it as well, whichever control has the focus.
// User-interface thread only.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/export.h"
#include "platform/controls.h"

class KQ_API TKQPopupWindow : public TCustomControl {
 public:
  // Origin: the control the popup belongs to (its top-level window carries the popup); not
  // owned, and it must outlive the popup or close it first.
  TKQPopupWindow(TComponent* AOwner, TWinControl* Origin);
  ~TKQPopupWindow() override;

  TWinControl* Origin() const { return origin_; }
  // Opens at screen position (X, Y) with that size, moved back inside the monitor it falls
  // on.
  void Popup(int32_t X, int32_t Y, int32_t W, int32_t H, bool GrabKeys);
  // Hides it and gives back the capture (and the keys); fires OnCloseUp once per opening.
  void CloseUp();
  bool IsOpen() const { return open_; }

  std::function<void()> OnCloseUp;

 protected:
  bool IsTopLevelWindow() const override { return true; }
  void CreateParams(TCreateParams& Params) override;
  void Dispatch(TMessage& Message) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  // The point lies in the client area.
  bool Inside(int X, int Y) const;

 private:
  TWinControl* origin_;
  bool open_ = false;
  bool closing_ = false;
};

// The popup windows open now, oldest first.
KQ_API std::vector<TKQPopupWindow*> KQOpenPopups();
