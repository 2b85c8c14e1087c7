#pragma once

// Numbers, colours, Booleans, GUIDs and font records to and from text; size
// texts; file names and addresses. Text written here never depends on the C
// locale: the decimal separator is the library's own (a point unless an
// application sets another). Only the texts meant for the user's eyes (the
// grouped number forms and the size texts) take the format locale's grouping
// and decimal marks (platform/locale_format.h) and the user's language; no
// stored value is written with them.
//
// Strings are UTF-8. The 8-bit, Unicode and wide flavours of a routine are
// one function; the suffixed names stay as aliases for callers that use them.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/export.h"
#include "core/defs.h"
#include "platform/graphics.h"

// The run-time library's conversion error (bad integer text and the like).
class KQ_API EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- decimal point

// The separator that formatted numbers use ("." by default). Process-wide.
KQ_API char KQGetDecimalSeparator();
KQ_API void KQSetDecimalSeparator(char c);

// General form: shortest text of at most 15 significant digits, exponent form
// ("1E20", "1.5E-6") from 1E15 up and below 1E-4; always with ".".
KQ_API std::string KQFloatToStr(double x);
inline std::string KQFloatToStrA(double x) {
  return KQFloatToStr(x);
}
inline std::string KQFloatToStrW(double x) {
  return KQFloatToStr(x);
}

enum TFloatFormat : int { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// The run-time library's formatted conversion: Precision significant digits
// (1..18); ffGeneral and ffExponent take Digits as the minimum exponent
// digits (0..4), ffFixed and ffNumber as decimals (0..18). ffNumber is the
// form shown to the user: thousands grouped and the decimal mark both the
// format locale's; ffCurrency is formatted as ffNumber (the library keeps no
// currency settings). The other forms use the library's decimal separator.
KQ_API std::string KQFloatToStrFW(double x, TFloatFormat Format, int32_t Precision, int32_t Digits);

// x with Digits decimals; with Trim, trailing zeros and then a trailing
// separator are removed.
KQ_API std::string KQFloatToStrDigits(int32_t Digits, bool Trim, double x);
inline std::string KQFloatToStrFixedA(int32_t Digits, bool Trim, double x) {
  return KQFloatToStrDigits(Digits, Trim, x);
}

// A fraction Num/Den within Tolerance of x, by continued fractions.
KQ_API void KQFloatToFraction(int32_t& Num, int32_t& Den, double x, double Tolerance);

// ---------------------------------------------------------------- integers and sizes

KQ_API std::string KQIntToStrA(int64_t n);
// Decimal with its digits grouped as the format locale groups them.
KQ_API std::string KQIntToStrGrouped(int64_t n);
// Upper-case hexadecimal of the 32-bit pattern, at least Digits digits.
KQ_API std::string KQIntToHexA(uint32_t n, int32_t Digits);
// Blanks before the number, a sign and a "$" or "0x" prefix are accepted;
// anything else, or a value outside 32 bits, gives Default.
KQ_API int32_t KQStrToIntDefA(std::string_view s, int32_t Default);
// As KQStrToIntDefA, raising EConvertError "'s' is not a valid integer value".
KQ_API int32_t KQStrToInt(std::string_view s);

// Size texts for the user: below Limit, grouped n and the word for bytes;
// else grouped (n div 1024) and the word for KB, in the user's language
// (English before the word table is filled).
KQ_API std::string KQSizeToStrKB(int64_t n, int64_t Limit);
// Bytes and KB as above below 10 MB; else MB or GB with at most two
// decimals in the format locale's marks, and the language's unit word.
KQ_API std::string KQSizeToStr(int64_t n);

// ---------------------------------------------------------------- colours and Booleans

// "red, green, blue" in decimal.
KQ_API std::string KQRGBToText(TRGB c);
inline std::string KQRGBToTextA(TRGB c) {
  return KQRGBToText(c);
}
inline std::string KQRGBToTextW(TRGB c) {
  return KQRGBToText(c);
}
// Red, green and blue from the first three comma-separated numbers (each
// stored as its low byte); fields without a piece keep their value.
KQ_API void KQTextToRGB(std::string_view s, TRGB& rgb);
inline void KQTextToRGBW(std::string_view s, TRGB& rgb) {
  KQTextToRGB(s, rgb);
}

KQ_API std::string KQBoolToText(bool b);
inline std::string KQBoolToTextW(bool b) {
  return KQBoolToText(b);
}
// True for "1", "TRUE" and "T" in any case.
KQ_API bool KQTextToBool(std::string_view s);
inline bool KQTextToBoolW(std::string_view s) {
  return KQTextToBool(s);
}

// Packed colours: blue in bits 0-7, green 8-15, red 16-23.
KQ_API bool KQColorsNear(int32_t Tolerance, uint32_t c1, uint32_t c2);
// JFIF conversions, truncated and clamped to 0..255.
KQ_API void KQRGBToYCbCr(int32_t& Y, int32_t& Cb, int32_t& Cr, TRGB c);
KQ_API void KQYCbCrToRGB(TRGB& bgr, int32_t Y, int32_t Cb, int32_t Cr);

// ---------------------------------------------------------------- strings

// Without bytes below 32 and without 127.
KQ_API std::string KQRemoveControlChars(std::string_view s);
inline std::string KQRemoveControlCharsW(std::string_view s) {
  return KQRemoveControlChars(s);
}
// Without leading and trailing bytes at or below the space.
KQ_API std::string KQTrimA(std::string_view s);
// Case conversion of Latin, Greek and Cyrillic letters.
KQ_API std::string KQUpperCaseA(std::string_view s);
KQ_API std::string KQLowerCaseA(std::string_view s);
// 1-based byte substring, clamped to the string.
KQ_API std::string KQCopyA(std::string_view s, int64_t Index, int64_t Count);
// 1-based position of Sub in s, 0 when absent or Sub is empty.
KQ_API int64_t KQPosA(std::string_view Sub, std::string_view s);
// Copies a zero-terminated UTF-16 text with its terminator; returns Dest.
KQ_API char16_t* KQStrCopyW(char16_t* Dest, const char16_t* Source);
// Heap copies of zero-terminated texts (null for null); free with KQStrDispose.
KQ_API char* KQStrNewA(const char* p);
KQ_API char16_t* KQStrNewW(const char16_t* p);
KQ_API void KQStrDispose(char* p);
KQ_API void KQStrDispose(char16_t* p);

inline int32_t KQIfThenInt(bool Cond, int32_t a, int32_t b) {
  return Cond ? a : b;
}
inline double KQIfThenFloat(bool Cond, double a, double b) {
  return Cond ? a : b;
}
// 2 to the power a x n; 1 when n <= 0, 0 when a < 0, INT64_MAX when it does
// not fit.
KQ_API int64_t KQPowerOfTwo(int32_t a, int32_t n);

// ---------------------------------------------------------------- file names and addresses

// Lower-cased extension of the name part (after the last "/"), with or
// without its leading "."; empty when the name part has no ".".
KQ_API std::string KQExtractFileExt(std::string_view Name, bool WithDot);
inline std::string KQExtractFileExtA(std::string_view Name, bool WithDot) {
  return KQExtractFileExt(Name, WithDot);
}
inline std::string KQExtractFileExtW(std::string_view Name, bool WithDot) {
  return KQExtractFileExt(Name, WithDot);
}
// Ext in a list written as "*.mpe;*.mpg" (case-insensitive).
KQ_API bool KQExtInList(std::string_view Ext, std::string_view List);
KQ_API bool KQFileExtInList(std::string_view Name, std::string_view List);
// The part up to and including the last "/", and the part after it.
KQ_API std::string KQExtractFilePathW(std::string_view Name);
KQ_API std::string KQExtractFileNameW(std::string_view Name);
// 1 http://, 2 https://, 3 ftp://, else 0 (case-insensitive).
KQ_API int32_t KQGetURLType(std::string_view s);

// Size of the file, 0 when there is none (or it is a folder).
KQ_API int64_t KQGetFileSize(const std::string& Name);
// Size and dates (local time as days since 30 December 1899, two-second
// resolution; the creation date is the write date where the file system
// keeps none). False with every output 0 when the entry cannot be read.
KQ_API bool KQGetFileDetails(const std::string& Name, int64_t& Size, double& Created, double& Written);

// ---------------------------------------------------------------- GUIDs and font records

#pragma pack(push, 1)
struct KQ_API TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];
};
#pragma pack(pop)
static_assert(sizeof(TGUID) == 16);

KQ_API bool KQCompareGUID(const TGUID& a, const TGUID& b);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
KQ_API std::string KQGUIDToString(const TGUID& g);
// The reverse, either case; characters that are not hexadecimal digits count
// as 0. False (g unchanged) when s is shorter than 38 characters.
KQ_API bool KQStringToGUID(std::string_view s, TGUID& g);

struct KQ_API TLogFontA {
  int32_t lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
      lfPitchAndFamily;
  char lfFaceName[32];
};
struct KQ_API TLogFontW {
  int32_t lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
      lfPitchAndFamily;
  char16_t lfFaceName[32];
};

// Empty for null; bold from weight 700 up, italic, underline, strike-out.
KQ_API TFontStyles KQLogFontAToFontStyles(const TLogFontA* lf);
KQ_API TFontStyles KQLogFontWToFontStyles(const TLogFontW* lf);
// Copies the fields; the face name (system code page) becomes UTF-16,
// terminated within the 32 characters.
KQ_API void KQLogFontAToLogFontW(const TLogFontA& a, TLogFontW& w);
// A framework font as a LOGFONTW and back: face (31 characters at most),
// height, weight (700 bold, 400 normal), italic, underline, strike-out,
// escapement (the text angle in tenths of a degree), character set and
// quality (the LOGFONT numbers: 0 default, 1 draft, 2 proof, 3 non-anti-
// aliased, 4 anti-aliased, 5 and 6 ClearType).
KQ_API void KQFontToLogFontW(const TFont& f, TLogFontW& lf);
KQ_API void KQLogFontWToFont(const TLogFontW& lf, TFont& f);
