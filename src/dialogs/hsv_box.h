#pragma once

// THSVBox: a colour picker: a square of every saturation (left to right)
// and value (bottom to top) for the current hue, a gap, and a vertical hue
// bar. The colour is kept as hue (0..359), saturation and value (0..99) and
// as red, green and blue; OnChange fires only when the user picks.

#include <cstdint>
#include <memory>

#include "core/defs.h"
#include "dialogs/surface_control.h"

class THSVBox : public TKQSurfaceControl {
 public:
  explicit THSVBox(TComponent* AOwner);
  ~THSVBox() override;

  int32_t Hue() const { return fHue; }
  int32_t Sat() const { return fSat; }
  int32_t Val() const { return fVal; }
  // Clamped to 0..359 (hue) and 0..99; OnChange does not fire.
  void SetHue(int32_t Value);
  void SetSat(int32_t Value);
  void SetVal(int32_t Value);
  uint8_t Red() const { return fRed; }
  uint8_t Green() const { return fGreen; }
  uint8_t Blue() const { return fBlue; }
  // The colour as last set: a system colour given to SetColor stays one.
  TColor Color() const { return fColor; }
  void SetRGB(uint8_t r, uint8_t g, uint8_t b);
  void SetColor(TColor cl);

  TColor Background() const { return fBackground; }
  void SetBackground(TColor Value);
  int32_t HueBarWidth() const { return fHueBarWidth; }
  // Negative widths are ignored.
  void SetHueBarWidth(int32_t Value);
  int32_t BarsDistance() const { return fBarsDistance; }
  void SetBarsDistance(int32_t Value);

  // The colour the square shows at (x, y) (Color outside the square).
  TColor GetColorAt(int32_t x, int32_t y);

  TNotifyEvent OnChange;

 protected:
  void Paint() override;
  void Resize() override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 private:
  enum TDrag { kNone, kSquare, kBar };
  int32_t SquareWidth() const;
  void DrawSquare();
  void DrawBars();
  void DrawMarkers();
  void Redraw();
  void DeriveRGB();
  void Pick(int32_t x, int32_t y);
  template <class Fn>
  void ChangeColor(Fn&& Change);

  int32_t fHue = 0, fSat = 0, fVal = 0;
  uint8_t fRed = 0, fGreen = 0, fBlue = 0;
  TColor fColor = clBlack;
  TColor fBackground = clBtnFace;
  int32_t fHueBarWidth = 20, fBarsDistance = 5;
  TDrag fDrag = kNone;
};
