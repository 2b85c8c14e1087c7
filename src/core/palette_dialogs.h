#pragma once

// The palette dialog (a grid of swatches; the one clicked is the answer)
// and the colour dialog with sixteen custom colours kept in the global
// settings between calls. Both show themselves through the platform's
// dialog hooks, so nothing blocks where no one can answer.

#include <cstdint>
#include <string>
#include <vector>

#include "core/defs.h"
#include "platform/component.h"
#include "platform/form.h"
#include "platform/graphics.h"

class TCanvas;

class TPictrelPaletteDialog : public TComponent {
 public:
  // Swatches are 16 x 16 cells, 32 to a row.
  static constexpr int32_t kCell = 16;
  static constexpr int32_t kColumns = 32;

  struct TButton {
    std::string Caption;
    int32_t Left, Top, Width, Height;
    bool Cancel;
    int32_t ModalResult;
  };

  explicit TPictrelPaletteDialog(TComponent* AOwner);

  const std::string& Caption() const { return fCaption; }
  int32_t Width() const { return 520; }
  int32_t Height() const { return 199; }
  const TButton& ButtonCancel() const { return fButtonCancel; }
  // Callers speaking another language name the cancel button themselves.
  void SetCancelCaption(const std::string& Value) { fButtonCancel.Caption = Value; }

  // The palette shown; not owned, it must outlive Execute.
  void SetPalette(const TRGB* Palette, int32_t NumCol);
  // EKQException "Invalid Palette!" without a palette. True when a swatch was chosen.
  bool Execute();
  // The chosen colour, -1 until one is chosen.
  TColor SelCol() const { return fSelCol; }
  int32_t MouseCol() const { return fMouseCol; }
  int32_t ModalResult() const { return fModalResult; }

  // The form's handlers, for the host that shows it.
  void Paint(TCanvas& Canvas);
  // Marks the swatch under the pointer; true when the mark moved (repaint).
  bool MouseMove(int32_t X, int32_t Y);
  // Chooses the marked swatch and closes with mrOk, but only while the
  // pointer is over a swatch.
  void Click();
  // The swatch at a client point, -1 between or beyond the swatches.
  int32_t SwatchAt(int32_t X, int32_t Y) const;

 private:
  std::string fCaption = "Palette";
  TButton fButtonCancel;
  int32_t fMouseCol = -1;
  bool fOverSwatch = false;
  const TRGB* fPalette = nullptr;
  int32_t fNumCol = 0;
  TColor fSelCol = -1;
  int32_t fModalResult = mrNone;
};

// Runs the colour dialog starting at Color; true and Color when confirmed.
// The custom colours come from and go back to the settings'
// ColorDialogCustomColors ("ColorA=D670DA" lines, ColorA to ColorP).
bool KQExecuteColorDialog(TColor& Color);
