#pragma once

// TIPDialogParams: the last values of every page of the processing
// previews dialog, so that the dialog opens where the user left it. Fields
// are public; the object also reads and writes a versioned binary record
// (version 10003) and single values by text key.

#include <cstdint>
#include <memory>
#include <string>

#include "base/export.h"
#include "core/defs.h"
#include "platform/graphics.h"
#include "platform/stream.h"

#pragma pack(push, 1)
// A 3 x 3 convolution: weights row by row, then the divisor (40 bytes).
struct KQ_API TGraphFilter {
  int32_t Values[3][3];
  int32_t Divisor;
  bool operator==(const TGraphFilter&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TGraphFilter) == 40);

class KQ_API TIPDialogParams : public TObject {
 public:
  static constexpr int32_t kVersion = 10003;

  TIPDialogParams();
  ~TIPDialogParams() override;
  TIPDialogParams(const TIPDialogParams&) = delete;
  TIPDialogParams& operator=(const TIPDialogParams&) = delete;

  // Every field back to its default, except Crop_*.
  void SetDefaultParams();

  // File errors of the framework (EFCreateError, EFOpenError) reach the caller.
  void SaveToFile(const std::string& FileName);
  void LoadFromFile(const std::string& FileName);
  // The binary record at the stream's position. Loading: a first Integer
  // below 10000 is the oldest layout, read from the stream's start; fields
  // the stream does not reach keep their values.
  void SaveToStream(TStream& Stream);
  void LoadFromStream(TStream& Stream);

  // One value by key (control characters removed, any letter case);
  // "INVALID PROPERTY" for an unknown key. "USERFILTER_VALUES" is followed
  // by the row and column digits, each 0 to 2.
  std::string GetProperty(const std::string& Prop);
  // Unknown keys and weights outside the 3 x 3 table change nothing;
  // unparsable values take the key's fallback.
  void SetProperty(const std::string& Prop, const std::string& Value);

  // Setting any of these clears FFT_Selection.
  int32_t FFT_Left() const { return fFFT_Left; }
  int32_t FFT_Top() const { return fFFT_Top; }
  int32_t FFT_Right() const { return fFFT_Right; }
  int32_t FFT_Bottom() const { return fFFT_Bottom; }
  void SetFFT_Left(int32_t v);
  void SetFFT_Top(int32_t v);
  void SetFFT_Right(int32_t v);
  void SetFFT_Bottom(int32_t v);

  int32_t DialogWidth = -1, DialogHeight = -1;
  int32_t CONTRAST_Contrast = 0, CONTRAST_Brightness = 0;
  int32_t HSV_H = 0, HSV_S = 0, HSV_V = 0;
  int32_t HSL_H = 0, HSL_S = 0, HSL_L = 0;
  int32_t RGB_R = 0, RGB_G = 0, RGB_B = 0;
  TGraphFilter USERFILTER_Values{};
  TRGB EQUALIZATION_ThresholdDown{}, EQUALIZATION_ThresholdUp{};
  TRGB EQUALIZATION_EqDown{}, EQUALIZATION_EqUp{};
  bool EQUALIZATION_EqualizeButton = false;
  int32_t BUMPMAP_Left = 0, BUMPMAP_Top = 0, BUMPMAP_Width = 150, BUMPMAP_Height = 150;
  TRGB BUMPMAP_Col{255, 255, 255};
  int32_t BUMPMAP_Src = 0;
  bool BUMPMAP_Auto = true;
  int32_t LENS_Left = 0, LENS_Top = 0, LENS_Width = 150, LENS_Height = 150;
  double LENS_Ref = 1.7;
  bool LENS_Auto = true;
  int32_t WAVE_Amplitude = 10, WAVE_WaveLength = 10, WAVE_Phase = 0;
  bool WAVE_Reflect = false;
  int32_t MORPH_Filter = 0, MORPH_WinSize = 1;
  double ROTATE_Angle = 0;
  bool FLIP_Horz = false, FLIP_Vert = false;
  double GAMMACORRECTION_Value = 1.0;
  int32_t SHARPEN_Sharpen = 1, SHARPEN_Size = 4;
  bool FFT_GrayScale = true;
  // The Fourier page's stored selection, opaque bytes.
  std::unique_ptr<TMemoryStream> FFT_Selection;
  int32_t Resize_Percent = 50;
  int32_t Shadow_Radius = 3, Shadow_Offset = 3;
  int32_t AutoEnhance1_Slope = 20, AutoEnhance1_Range = 25;
  double AutoEnhance3_Gamma = 0;
  int32_t AutoEnhance3_Saturation = 0;
  int32_t Crop_Left = 0, Crop_Top = 0, Crop_Right = 0, Crop_Bottom = 0;
  TColor BackgroundColor = 0;

 private:
  // The record's fields in stored order, each handed to Item; a field that
  // later layouts added is handed on only when Item.Has(its layout) is true.
  template <typename TItem>
  void RecordFields(TItem& Item);

  int32_t fFFT_Left = -1, fFFT_Top = -1, fFFT_Right = -1, fFFT_Bottom = -1;
};
