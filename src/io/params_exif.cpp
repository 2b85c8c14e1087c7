// The EXIF group's derived properties: GPS position in decimal degrees and
// as text, dates as date-times, the thumbnail update, and IPTC items by
// record and dataset.

#include <cmath>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/drawing_routines.h"
#include "core/text_routines.h"
#include "io/exif_block.h"
#include "io/iptc_info.h"
#include "io/params.h"
#include "io/pictrel_io.h"

namespace {

// A text of blanks alone comes out empty: the first erase removes everything, and the npos of the
// second search plus one wraps to 0, which is a valid position in an empty string.
std::string Trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  return s;
}

std::string CoordinateText(std::string Ref, double Deg, double Min, double Sec) {
  Ref = Trim(Ref);
  // A reference stored with its terminating zero would hide blanks in front of it, so the text is
  // trimmed again once the zero is gone: "S", blank, zero ends as "S".
  if (!Ref.empty() && Ref.back() == '\0') Ref.pop_back();
  Ref = Trim(Ref);
  // Zero degrees with a reference is still a position, on the equator or the prime meridian, so
  // both must be missing for an empty result.
  if (Deg == 0 && Ref.empty()) return {};
  // Some positions carry their seconds as a fraction of the minutes: 45 degrees, 30.5 minutes, 0
  // seconds shows as 45° 30' 30". When seconds are present, a fraction in the minutes is simply
  // cut off below.
  if (Sec == 0) Sec = (Min - std::trunc(Min)) * 60;
  for (char& c : Ref) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::to_string(static_cast<int64_t>(std::trunc(Deg))) + "\u00b0 " +
         std::to_string(static_cast<int64_t>(std::trunc(Min))) + "' " +
         KQFloatToStrDigits(2, true, Sec) + "\" " + Ref;
}

// Trailing zero characters go, carriage returns become blanks.
std::string CleanIPTC(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  for (char& c : s)
    if (c == '\r') c = ' ';
  return s;
}

bool IsKeywords(int32_t rec, int32_t ds) {
  return rec == 2 && ds == 25;
}

}  // namespace

// Computed from the four stored fields at each call, so a change to one of them shows in the next
// read.
double TIOParamsVals::EXIF_GPSLatitude() const {
  return KQGPSToDecimal(fEXIF_GPSLatitudeRef, fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes,
                        fEXIF_GPSLatitudeSeconds);
}

void TIOParamsVals::SetEXIF_GPSLatitude(double Value) {
  // The letter pair names the negative direction first, here south and for longitude west. The
  // results go straight into the fields, not through their setters.
  KQDecimalToGPS("SN", fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes, fEXIF_GPSLatitudeSeconds,
                 fEXIF_GPSLatitudeRef, Value);
}

double TIOParamsVals::EXIF_GPSLongitude() const {
  return KQGPSToDecimal(fEXIF_GPSLongitudeRef, fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
                        fEXIF_GPSLongitudeSeconds);
}

void TIOParamsVals::SetEXIF_GPSLongitude(double Value) {
  KQDecimalToGPS("WE", fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
                 fEXIF_GPSLongitudeSeconds, fEXIF_GPSLongitudeRef, Value);
}

std::string TIOParamsVals::EXIF_GPSLatitude_Str() const {
  return CoordinateText(fEXIF_GPSLatitudeRef, fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes,
                        fEXIF_GPSLatitudeSeconds);
}

std::string TIOParamsVals::EXIF_GPSLongitude_Str() const {
  return CoordinateText(fEXIF_GPSLongitudeRef, fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
                        fEXIF_GPSLongitudeSeconds);
}

// The text field is the only store: a read parses it and a write formats into it, so no second
// copy of the date can fall out of step. The two pairs below work the same way.
double TIOParamsVals::EXIF_DateTime2() const {
  return EXIFDateToDateTime(fEXIF_DateTime);
}
void TIOParamsVals::SetEXIF_DateTime2(double Value) {
  fEXIF_DateTime = DateTimeToEXIFDate(Value);
}
double TIOParamsVals::EXIF_DateTimeOriginal2() const {
  return EXIFDateToDateTime(fEXIF_DateTimeOriginal);
}
void TIOParamsVals::SetEXIF_DateTimeOriginal2(double Value) {
  fEXIF_DateTimeOriginal = DateTimeToEXIFDate(Value);
}
double TIOParamsVals::EXIF_DateTimeDigitized2() const {
  return EXIFDateToDateTime(fEXIF_DateTimeDigitized);
}
void TIOParamsVals::SetEXIF_DateTimeDigitized2(double Value) {
  fEXIF_DateTimeDigitized = DateTimeToEXIFDate(Value);
}

void TIOParamsVals::UpdateEXIFThumbnail(int32_t Width, int32_t Height,
                                        TResampleFilter ResampleFilter) {
  TKQBitmap* source = fPictrelIO ? fPictrelIO->KQBitmap() : nullptr;
  // Leaving here keeps an existing thumbnail as it was.
  if (!source || source->Width() < 1 || source->Height() < 1 || Width < 1 || Height < 1) return;
  auto thumb = std::make_unique<TKQBitmap>(Width, Height, kq24RGB);
  // The whole source is stretched over the whole thumbnail, so the proportions are kept only if
  // the caller passes a matching Width and Height.
  source->DrawToTKQBitmap(thumb.get(), TKQRectangle{0, 0, Width, Height},
                          TKQRectangle{0, 0, source->Width(), source->Height()}, ResampleFilter);
  // Replaced last, so the old thumbnail survives if creating or drawing the new one throws.
  fEXIF_Bitmap = std::move(thumb);
}

std::string TIOParamsVals::ReadIPTCField(int32_t iRecNo, int32_t iFieldIndex) {
  const TKQIPTCInfoList& list = IPTC_Info();
  const int32_t first = list.IndexOf(iRecNo, iFieldIndex);
  if (first < 0) return {};
  if (!IsKeywords(iRecNo, iFieldIndex)) return CleanIPTC(list.GetItemText(first));
  std::string out;
  for (int32_t i = first; i < list.Count(); ++i)
    if (list.GetItemRecordNumber(i) == iRecNo && list.GetItemDataSet(i) == iFieldIndex)
      out += CleanIPTC(list.GetItemText(i)) + ", ";
  // The item at first always matches, so there is at least one separator to cut: "sea, sun, "
  // becomes "sea, sun".
  out.resize(out.size() - 2);
  return out;
}

void TIOParamsVals::ReadIPTCField(int32_t iRecNo, int32_t iFieldIndex,
                                  std::vector<std::string>& Dest) {
  Dest.clear();
  const TKQIPTCInfoList& list = IPTC_Info();
  // A negative index for a missing dataset is raised to 0; the scan then finds no match and Dest
  // stays empty.
  for (int32_t i = std::max(list.IndexOf(iRecNo, iFieldIndex), 0); i < list.Count(); ++i)
    if (list.GetItemRecordNumber(i) == iRecNo && list.GetItemDataSet(i) == iFieldIndex)
      Dest.push_back(CleanIPTC(list.GetItemText(i)));
}

void TIOParamsVals::WriteIPTCField(int32_t iRecNo, int32_t iFieldIndex, const std::string& Value) {
  if (IsKeywords(iRecNo, iFieldIndex)) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
      const size_t comma = Value.find(',', start);
      // After the last comma, the npos length is clamped to the end of the text. "sea, sun,,sky"
      // gives "sea", "sun", an empty entry and "sky"; the overload called below drops the empty
      // one. An empty Value thus removes all keywords.
      lines.push_back(Trim(Value.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    WriteIPTCField(iRecNo, iFieldIndex, lines);
    return;
  }
  TKQIPTCInfoList& list = IPTC_Info();
  const int32_t i = list.IndexOf(iRecNo, iFieldIndex);
  if (i >= 0) {
    // Only the item IndexOf finds is changed; further items of the same dataset stay. The
    // comparison uses the stored text before CleanIPTC, so writing back a value that reading had
    // cleaned does replace the item.
    if (Value.empty())
      list.DeleteItem(i);
    else if (list.GetItemText(i) != Value)
      list.SetItemText(i, Value);
  } else if (!Value.empty()) {
    list.AddStringItem(iRecNo, iFieldIndex, Value);
  }
}

void TIOParamsVals::WriteIPTCField(int32_t iRecNo, int32_t iFieldIndex,
                                   const std::vector<std::string>& Values) {
  // Clearing first makes this a replacement, not an append; with no non-empty value the dataset
  // ends up absent.
  ClearIPTCField(iRecNo, iFieldIndex);
  for (const std::string& v : Values)
    if (!v.empty()) IPTC_Info().AddStringItem(iRecNo, iFieldIndex, v);
}

void TIOParamsVals::ClearIPTCField(int32_t iRecNo, int32_t iFieldIndex) {
  TKQIPTCInfoList& list = IPTC_Info();
  const int32_t first = list.IndexOf(iRecNo, iFieldIndex);
  if (first < 0) return;
  // Runs backwards because a deletion shifts the later items down; the indexes still to be visited
  // are not affected.
  for (int32_t i = list.Count() - 1; i >= first; --i)
    if (list.GetItemRecordNumber(i) == iRecNo && list.GetItemDataSet(i) == iFieldIndex)
      list.DeleteItem(i);
}
