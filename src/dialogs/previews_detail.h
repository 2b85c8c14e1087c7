#pragma once

// Shared pieces of the previews dialog's files: number texts of its edit
// boxes and the making of its controls.

#include <cstdint>
#include <string>

#include "platform/edit.h"
#include "platform/std_controls.h"

namespace previews_detail {

// The framework's float to text: general form, the settings' decimal separator.
std::string FloatToText(double v);
// A whole edit box as an integer (spaces around allowed); false when it holds no number.
bool TextToInt(const std::string& s, int32_t& v);
// A whole edit box as a number ("." or the settings' separator); false when it holds none.
bool TextToFloat(const std::string& s, double& v);

// Controls owned by Owner on Parent at design positions.
TLabel* MakeLabel(TComponent* Owner, TWinControl* Parent, int X, int Y, const std::string& Text);
TEdit* MakeEdit(TComponent* Owner, TWinControl* Parent, int X, int Y, const std::string& Text,
                int Width = 33);
TTrackBar* MakeBar(TComponent* Owner, TWinControl* Parent, int X, int Y, int Width, int Min,
                   int Max, int Frequency);
TCheckBox* MakeCheck(TComponent* Owner, TWinControl* Parent, int X, int Y, const std::string& Text);

int32_t Trunc(double v);
// The library's colour dialog, with the settings' custom colours.
bool ExecuteColorDialog(TColor& Color);

}  // namespace previews_detail
