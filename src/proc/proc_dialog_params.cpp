/*
 * Keeps the preview dialog's settings and moves them in and out in two ways, as a versioned binary
 * record and as single values under text keys. Saving and loading walk the same field list,
 * RecordFields, with a writer or a reader as the visitor, so the two directions cannot differ in
 * order. The text keys have tables of their own in GetProperty and SetProperty, and a new key has
 * to be added to both. The AutoEnhance, Crop and BackgroundColor values are in neither form.
 * FFT_Selection belongs to the four FFT edges: the setters empty it, while loading fills the edges
 * directly and then replaces the selection.
 */
#include "proc/proc_dialog_params.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <variant>
#include <vector>

#include "core/byte_routines.h"
#include "core/save_file.h"
#include "core/streams.h"
#include "core/string_routines.h"
#include "core/text_routines.h"

namespace {

constexpr const char* kInvalid = "INVALID PROPERTY";
constexpr size_t kFilterKeyLength = 17;  // "USERFILTER_VALUES"

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// char above 127 can be.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Raw little-endian items: the record is the fields' bytes back to back.
template <typename T>
void Put(TStream& s, const T& v) {
  s.WriteBuffer(&v, sizeof(T));
}
// A short read leaves the bytes it did not reach as they were.
template <typename T>
void Get(TStream& s, T& v) {
  s.Read(&v, sizeof(T));
}
// A bool takes exactly one byte, 0 or 1, in the record, whatever size the compiler gives the type.
void PutBool(TStream& s, bool v) {
  const uint8_t b = v ? 1 : 0;
  s.WriteBuffer(&b, 1);
}
// The byte is read as an integer and then compared with 0, because a bool must not hold any other
// bit pattern than true or false. When no byte is left, v keeps its value.
void GetBool(TStream& s, bool& v) {
  uint8_t b = v ? 1 : 0;
  if (s.Read(&b, 1) == 1) v = b != 0;
}

// Row and column of a "USERFILTER_VALUES" key: the characters after the
// name, each 0 when missing or not a number; false outside the table.
bool FilterCell(const std::string& key, int32_t& row, int32_t& col) {
  // "USERFILTER_VALUES12" gives row 1 and column 2, and the bare name gives row 0 and column 0.
  // Characters after the second digit are not looked at.
  auto digit = [&](size_t i) {
    return i < key.size() ? KQStrToIntDefA(std::string_view(&key[i], 1), 0) : 0;
  };
  row = digit(kFilterKeyLength);
  col = digit(kFilterKeyLength + 1);
  return row >= 0 && row <= 2 && col >= 0 && col <= 2;
}

}  // namespace

// FFT_Selection has to exist before the body runs, since SetDefaultParams calls the FFT setters
// and these clear it.
TIPDialogParams::TIPDialogParams() : FFT_Selection(std::make_unique<TMemoryStream>()) {
  SetDefaultParams();
}

TIPDialogParams::~TIPDialogParams() = default;

// The stored selection was made for the old edges, so each of the four setters drops it, even when
// the new value equals the old one.
void TIPDialogParams::SetFFT_Left(int32_t v) {
  fFFT_Left = v;
  FFT_Selection->Clear();
}
void TIPDialogParams::SetFFT_Top(int32_t v) {
  fFFT_Top = v;
  FFT_Selection->Clear();
}
void TIPDialogParams::SetFFT_Right(int32_t v) {
  fFFT_Right = v;
  FFT_Selection->Clear();
}
void TIPDialogParams::SetFFT_Bottom(int32_t v) {
  fFFT_Bottom = v;
  FFT_Selection->Clear();
}

// The constructor runs this after the member initializers, so for the fields set here these values
// win: EQUALIZATION_ThresholdUp is initialized to zeros but starts at 255, 255, 255. A default
// changed only in the class declaration would have no effect on them.
void TIPDialogParams::SetDefaultParams() {
  SetFFT_Left(-1);
  SetFFT_Top(-1);
  SetFFT_Right(-1);
  SetFFT_Bottom(-1);
  DialogWidth = DialogHeight = -1;
  CONTRAST_Contrast = CONTRAST_Brightness = 0;
  HSV_H = HSV_S = HSV_V = 0;
  HSL_H = HSL_S = HSL_L = 0;
  RGB_R = RGB_G = RGB_B = 0;
  USERFILTER_Values = TGraphFilter{};
  USERFILTER_Values.Values[1][1] = 1;
  EQUALIZATION_ThresholdDown = EQUALIZATION_EqDown = TRGB{0, 0, 0};
  EQUALIZATION_ThresholdUp = EQUALIZATION_EqUp = TRGB{255, 255, 255};
  EQUALIZATION_EqualizeButton = false;
  BUMPMAP_Left = BUMPMAP_Top = 0;
  BUMPMAP_Width = BUMPMAP_Height = 150;
  BUMPMAP_Col = TRGB{255, 255, 255};
  BUMPMAP_Src = 0;
  BUMPMAP_Auto = true;
  LENS_Left = LENS_Top = 0;
  LENS_Width = LENS_Height = 150;
  LENS_Ref = 1.7;
  LENS_Auto = true;
  WAVE_Amplitude = 10;
  WAVE_WaveLength = 10;
  WAVE_Phase = 0;
  WAVE_Reflect = false;
  MORPH_Filter = 0;
  MORPH_WinSize = 1;
  ROTATE_Angle = 0;
  FLIP_Horz = FLIP_Vert = false;
  GAMMACORRECTION_Value = 1.0;
  SHARPEN_Sharpen = 1;
  SHARPEN_Size = 4;
  FFT_GrayScale = true;
  FFT_Selection->Clear();
  Resize_Percent = 50;
  Shadow_Radius = Shadow_Offset = 3;
  AutoEnhance1_Slope = 20;
  AutoEnhance1_Range = 25;
  AutoEnhance3_Gamma = 0;
  AutoEnhance3_Saturation = 0;
  BackgroundColor = 0;
}

// Commit comes last, after the whole record is written; an exception from SaveToStream leaves the
// function before it is reached.
void TIPDialogParams::SaveToFile(const std::string& FileName) {
  TKQSaveFileStream f(FileName);
  SaveToStream(f);
  f.Commit();
}

// Nothing is reset first, so a short or older file leaves the fields it lacks at their present
// values. Call SetDefaultParams beforehand if they should be defaults instead.
void TIPDialogParams::LoadFromFile(const std::string& FileName) {
  TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

namespace {
// Writes every field: a record always has the newest layout.
struct TRecordWriter {
  TStream& s;
  static bool Has(int32_t) { return true; }
  template <typename T>
  void operator()(T& v) {
    Put(s, v);
  }
  // For a bool this plain overload is preferred to the template, so flags go through PutBool and
  // not as raw memory; the reader does the same with GetBool.
  void operator()(bool& v) { PutBool(s, v); }
};
// Reads the fields the record's layout (its version) holds.
struct TRecordReader {
  TStream& s;
  int32_t version;
  // The comparison is strict: the argument is the last version without the field, not the first
  // one with it. A record of version 10001 passes Has(10000) and gets the dialog size, but fails
  // Has(10001) and Has(10002), so the shadow and flip fields are skipped.
  bool Has(int32_t since) const { return version > since; }
  template <typename T>
  void operator()(T& v) {
    Get(s, v);
  }
  void operator()(bool& v) { GetBool(s, v); }
};
}  // namespace

// The order of the calls is the stored format, so moving, removing or retyping one makes existing
// records unreadable. A new field needs a higher kVersion and a guard with the version before it:
// one added in version 10004 would stand behind Has(10003).
template <typename TItem>
void TIPDialogParams::RecordFields(TItem& io) {
  if (io.Has(10000)) io(DialogWidth), io(DialogHeight), io(Resize_Percent);
  if (io.Has(10001)) io(Shadow_Radius), io(Shadow_Offset);
  // These fields have no guard, as every layout holds them. In the oldest layout CONTRAST_Contrast
  // is the very first item, because all guards before it fail.
  for (int32_t* v : {&CONTRAST_Contrast, &CONTRAST_Brightness, &HSV_H, &HSV_S, &HSV_V, &HSL_H,
                     &HSL_S, &HSL_L, &RGB_R, &RGB_G, &RGB_B})
    io(*v);
  // Goes out as one block of 40 bytes, nine weights and the divisor; the packed struct and its
  // size assertion keep that layout fixed.
  io(USERFILTER_Values);
  io(EQUALIZATION_ThresholdDown), io(EQUALIZATION_ThresholdUp);
  io(EQUALIZATION_EqDown), io(EQUALIZATION_EqUp);
  if (io.Has(9999)) io(EQUALIZATION_EqualizeButton);
  io(BUMPMAP_Left), io(BUMPMAP_Top), io(BUMPMAP_Width), io(BUMPMAP_Height);
  io(BUMPMAP_Col);
  io(BUMPMAP_Src);
  io(BUMPMAP_Auto);
  io(LENS_Left), io(LENS_Top), io(LENS_Width), io(LENS_Height);
  io(LENS_Ref);
  io(LENS_Auto);
  io(WAVE_Amplitude), io(WAVE_WaveLength), io(WAVE_Phase);
  io(WAVE_Reflect);
  io(MORPH_Filter), io(MORPH_WinSize);
  io(ROTATE_Angle);
  if (io.Has(10002)) io(FLIP_Horz), io(FLIP_Vert);
  io(GAMMACORRECTION_Value);
  io(SHARPEN_Sharpen), io(SHARPEN_Size);
  // The members are used directly because the setters would clear FFT_Selection, and SaveToStream
  // writes that selection only after this call.
  io(fFFT_Left), io(fFFT_Top), io(fFFT_Right), io(fFFT_Bottom);
  io(FFT_GrayScale);
}

// The record is the version, the fields, a 32-bit byte count and then the selection's bytes. An
// empty selection still writes its count of 0.
void TIPDialogParams::SaveToStream(TStream& s) {
  Put(s, kVersion);
  TRecordWriter writer{s};
  RecordFields(writer);
  const int32_t n = static_cast<int32_t>(FFT_Selection->Size());
  Put(s, n);
  if (n > 0) s.WriteBuffer(FFT_Selection->Memory(), n);
}

// The first integer decides the layout. If it is 25, it is no version but the contrast value of
// the oldest layout, so the stream goes back to 0 to read it again as a field. An empty stream
// leaves version at 0 and takes the same path, changing no field but still emptying the selection.
// Versions above 10003 pass every guard and are read in the 10003 layout.
void TIPDialogParams::LoadFromStream(TStream& s) {
  int32_t version = 0;
  Get(s, version);
  if (version < 10000) s.SetPosition(0);  // the oldest layout has no version
  TRecordReader reader{s, version};
  RecordFields(reader);
  // RecordFields has put in new edges without the setters, so the old selection must go here, even
  // when the stream holds no new one.
  FFT_Selection->Clear();
  // Fewer than four bytes cannot hold the count, and the selection then stays empty.
  if (s.Size() - s.Position() >= 4) {
    int32_t n = 0;
    Get(s, n);
    // At most what the stream still holds: a damaged count must not make us
    // wait for, or allocate, bytes that are not there.
    const int64_t take = std::min<int64_t>(n, s.Size() - s.Position());
    // With a count of 500 and 120 bytes left, 120 are copied. A zero or negative count copies
    // nothing.
    if (take > 0) KQCopyStream(*FFT_Selection, s, take);
  }
}

// ---------------------------------------------------------------- text keys

namespace {

using TField = std::variant<int32_t*, bool*, TRGB*, double*>;
struct TKey {
  const char* Name;
  TField Field;
  int32_t IntFallback;   // integers
  double FloatFallback;  // doubles
};

}  // namespace

// The key passes through three stages: a list of integer fields, the filter weights, then the
// remaining fields. Both lists are built on each call because they point to this object's own
// members.
std::string TIPDialogParams::GetProperty(const std::string& Prop) {
  const std::string key = Upper(KQRemoveControlChars(Prop));
  const std::vector<TKey> keys = {
      {"DIALOGWIDTH", &DialogWidth, -1, 0},
      {"DIALOGHEIGHT", &DialogHeight, -1, 0},
      {"CONTRAST_CONTRAST", &CONTRAST_Contrast, 0, 0},
      {"CONTRAST_BRIGHTNESS", &CONTRAST_Brightness, 0, 0},
      {"HSV_H", &HSV_H, 0, 0},
      {"HSV_S", &HSV_S, 0, 0},
      {"HSV_V", &HSV_V, 0, 0},
      {"HSL_H", &HSL_H, 0, 0},
      {"HSL_S", &HSL_S, 0, 0},
      {"HSL_L", &HSL_L, 0, 0},
      {"RGB_R", &RGB_R, 0, 0},
      {"RGB_G", &RGB_G, 0, 0},
      {"RGB_B", &RGB_B, 0, 0},
  };
  // This list may hold only int32_t fields: std::get throws when the pointer is of another type.
  // Fields of other types belong in the second list, which tests the type.
  for (const TKey& k : keys)
    if (key == k.Name) return KQIntToStrA(*std::get<int32_t*>(k.Field));
  // Only the first 17 characters are compared, since the cell's digits follow them; the full key
  // would never equal the bare name.
  if (key.compare(0, kFilterKeyLength, "USERFILTER_VALUES") == 0) {
    int32_t row, col;
    if (!FilterCell(key, row, col)) return kInvalid;
    return KQIntToStrA(USERFILTER_Values.Values[row][col]);
  }
  const std::vector<TKey> rest = {
      {"USERFILTER_DIVISOR", &USERFILTER_Values.Divisor, 0, 0},
      {"EQUALIZATION_THRESHOLDDOWN", &EQUALIZATION_ThresholdDown, 0, 0},
      {"EQUALIZATION_THRESHOLDUP", &EQUALIZATION_ThresholdUp, 0, 0},
      {"EQUALIZATION_EQDOWN", &EQUALIZATION_EqDown, 0, 0},
      {"EQUALIZATION_EQUP", &EQUALIZATION_EqUp, 0, 0},
      {"EQUALIZATION_EQUALIZEBUTTON", &EQUALIZATION_EqualizeButton, 0, 0},
      {"BUMPMAP_LEFT", &BUMPMAP_Left, 0, 0},
      {"BUMPMAP_TOP", &BUMPMAP_Top, 0, 0},
      {"BUMPMAP_WIDTH", &BUMPMAP_Width, 0, 0},
      {"BUMPMAP_HEIGHT", &BUMPMAP_Height, 0, 0},
      {"BUMPMAP_COL", &BUMPMAP_Col, 0, 0},
      {"BUMPMAP_SRC", &BUMPMAP_Src, 0, 0},
      {"BUMPMAP_AUTO", &BUMPMAP_Auto, 0, 0},
      {"LENS_LEFT", &LENS_Left, 0, 0},
      {"LENS_TOP", &LENS_Top, 0, 0},
      {"LENS_WIDTH", &LENS_Width, 0, 0},
      {"LENS_HEIGHT", &LENS_Height, 0, 0},
      {"LENS_REF", &LENS_Ref, 0, 1.7},
      {"LENS_AUTO", &LENS_Auto, 0, 0},
      {"WAVE_AMPLITUDE", &WAVE_Amplitude, 0, 0},
      {"WAVE_WAVELENGTH", &WAVE_WaveLength, 0, 0},
      {"WAVE_PHASE", &WAVE_Phase, 0, 0},
      {"WAVE_REFLECT", &WAVE_Reflect, 0, 0},
      {"MORPH_FILTER", &MORPH_Filter, 0, 0},
      {"MORPH_WINSIZE", &MORPH_WinSize, 0, 0},
      {"ROTATE_ANGLE", &ROTATE_Angle, 0, 0},
      {"FLIP_HORZ", &FLIP_Horz, 0, 0},
      {"FLIP_VERT", &FLIP_Vert, 0, 0},
      {"GAMMACORRECTION_VALUE", &GAMMACORRECTION_Value, 0, 0},
      {"SHARPEN_SHARPEN", &SHARPEN_Sharpen, 0, 0},
      {"SHARPEN_SIZE", &SHARPEN_Size, 0, 0},
      {"FFT_LEFT", &fFFT_Left, 0, 0},
      {"FFT_TOP", &fFFT_Top, 0, 0},
      {"FFT_RIGHT", &fFFT_Right, 0, 0},
      {"FFT_BOTTOM", &fFFT_Bottom, 0, 0},
      {"FFT_GRAYSCALE", &FFT_GrayScale, 0, 0},
      {"RESIZE_PERCENT", &Resize_Percent, 100, 0},
      {"SHADOW_RADIUS", &Shadow_Radius, 3, 0},
      {"SHADOW_OFFSET", &Shadow_Offset, 3, 0},
  };
  for (const TKey& k : rest) {
    if (key != k.Name) continue;
    if (auto* i = std::get_if<int32_t*>(&k.Field)) return KQIntToStrA(**i);
    if (auto* b = std::get_if<bool*>(&k.Field)) return KQBoolToText(**b);
    if (auto* c = std::get_if<TRGB*>(&k.Field)) return KQRGBToText(**c);
    // The three other pointer types have been ruled out, so only double is left; a type added to
    // TField needs its own test above.
    return KQFloatToStr(*std::get<double*>(k.Field));
  }
  return kInvalid;
}

// Key and value are both stripped of control characters before use. The weights are handled first
// as their key is matched by its beginning; all other keys must match in full.
void TIPDialogParams::SetProperty(const std::string& Prop, const std::string& Value) {
  const std::string key = Upper(KQRemoveControlChars(Prop));
  const std::string value = KQRemoveControlChars(Value);
  // The keys in GetProperty's order; the first match applies.
  if (key.compare(0, kFilterKeyLength, "USERFILTER_VALUES") == 0) {
    int32_t row, col;
    if (FilterCell(key, row, col)) USERFILTER_Values.Values[row][col] = KQStrToIntDefA(value, 0);
    return;
  }
  struct TSet {
    const char* Name;
    std::function<void()> Apply;
  };
  // The fallback belongs to the key and can differ from the field's default: unreadable text for
  // RESIZE_PERCENT gives 100, while SetDefaultParams sets 50.
  auto intOf = [&](int32_t fallback) { return KQStrToIntDefA(value, fallback); };
  auto rgbOf = [&](TRGB& c) { KQTextToRGB(value, c); };
  // Building the table changes no field; an assignment happens only when its entry's Apply is
  // called. The lambdas hold references to locals, so the table must not outlive this call. The
  // FFT edges go through their setters, so setting one by key also empties FFT_Selection.
  const std::vector<TSet> sets = {
      {"DIALOGWIDTH", [&] { DialogWidth = intOf(-1); }},
      {"DIALOGHEIGHT", [&] { DialogHeight = intOf(-1); }},
      {"CONTRAST_CONTRAST", [&] { CONTRAST_Contrast = intOf(0); }},
      {"CONTRAST_BRIGHTNESS", [&] { CONTRAST_Brightness = intOf(0); }},
      {"HSV_H", [&] { HSV_H = intOf(0); }},
      {"HSV_S", [&] { HSV_S = intOf(0); }},
      {"HSV_V", [&] { HSV_V = intOf(0); }},
      {"HSL_H", [&] { HSL_H = intOf(0); }},
      {"HSL_S", [&] { HSL_S = intOf(0); }},
      {"HSL_L", [&] { HSL_L = intOf(0); }},
      {"RGB_R", [&] { RGB_R = intOf(0); }},
      {"RGB_G", [&] { RGB_G = intOf(0); }},
      {"RGB_B", [&] { RGB_B = intOf(0); }},
      {"USERFILTER_DIVISOR", [&] { USERFILTER_Values.Divisor = intOf(0); }},
      {"EQUALIZATION_THRESHOLDDOWN", [&] { rgbOf(EQUALIZATION_ThresholdDown); }},
      {"EQUALIZATION_THRESHOLDUP", [&] { rgbOf(EQUALIZATION_ThresholdUp); }},
      {"EQUALIZATION_EQDOWN", [&] { rgbOf(EQUALIZATION_EqDown); }},
      {"EQUALIZATION_EQUP", [&] { rgbOf(EQUALIZATION_EqUp); }},
      {"EQUALIZATION_EQUALIZEBUTTON", [&] { EQUALIZATION_EqualizeButton = KQTextToBool(value); }},
      {"BUMPMAP_LEFT", [&] { BUMPMAP_Left = intOf(0); }},
      {"BUMPMAP_TOP", [&] { BUMPMAP_Top = intOf(0); }},
      {"BUMPMAP_WIDTH", [&] { BUMPMAP_Width = intOf(0); }},
      {"BUMPMAP_HEIGHT", [&] { BUMPMAP_Height = intOf(0); }},
      {"BUMPMAP_COL", [&] { rgbOf(BUMPMAP_Col); }},
      {"BUMPMAP_SRC", [&] { BUMPMAP_Src = intOf(0); }},
      {"BUMPMAP_AUTO", [&] { BUMPMAP_Auto = KQTextToBool(value); }},
      {"LENS_LEFT", [&] { LENS_Left = intOf(0); }},
      {"LENS_TOP", [&] { LENS_Top = intOf(0); }},
      {"LENS_WIDTH", [&] { LENS_Width = intOf(0); }},
      {"LENS_HEIGHT", [&] { LENS_Height = intOf(0); }},
      {"LENS_REF", [&] { LENS_Ref = KQStrToFloatDef(value, 1.7); }},
      {"LENS_AUTO", [&] { LENS_Auto = KQTextToBool(value); }},
      {"WAVE_AMPLITUDE", [&] { WAVE_Amplitude = intOf(0); }},
      {"WAVE_WAVELENGTH", [&] { WAVE_WaveLength = intOf(0); }},
      {"WAVE_PHASE", [&] { WAVE_Phase = intOf(0); }},
      {"WAVE_REFLECT", [&] { WAVE_Reflect = KQTextToBool(value); }},
      {"MORPH_FILTER", [&] { MORPH_Filter = intOf(0); }},
      {"MORPH_WINSIZE", [&] { MORPH_WinSize = intOf(0); }},
      {"ROTATE_ANGLE", [&] { ROTATE_Angle = KQStrToFloatDef(value, 0); }},
      {"FLIP_HORZ", [&] { FLIP_Horz = KQTextToBool(value); }},
      {"FLIP_VERT", [&] { FLIP_Vert = KQTextToBool(value); }},
      {"GAMMACORRECTION_VALUE", [&] { GAMMACORRECTION_Value = KQStrToFloatDef(value, 0); }},
      {"SHARPEN_SHARPEN", [&] { SHARPEN_Sharpen = intOf(0); }},
      {"SHARPEN_SIZE", [&] { SHARPEN_Size = intOf(0); }},
      {"FFT_LEFT", [&] { SetFFT_Left(intOf(0)); }},
      {"FFT_TOP", [&] { SetFFT_Top(intOf(0)); }},
      {"FFT_RIGHT", [&] { SetFFT_Right(intOf(0)); }},
      {"FFT_BOTTOM", [&] { SetFFT_Bottom(intOf(0)); }},
      {"FFT_GRAYSCALE", [&] { FFT_GrayScale = KQTextToBool(value); }},
      {"RESIZE_PERCENT", [&] { Resize_Percent = intOf(100); }},
      {"SHADOW_RADIUS", [&] { Shadow_Radius = intOf(3); }},
      {"SHADOW_OFFSET", [&] { Shadow_Offset = intOf(3); }},
  };
  for (const TSet& s : sets)
    if (key == s.Name) {
      s.Apply();
      return;
    }
}
