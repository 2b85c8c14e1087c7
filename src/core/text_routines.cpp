#include "core/text_routines.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/numeric.h"
#include "core/lists.h"
#include "core/streams.h"
#include "core/word_table.h"
#include "platform/codepage.h"
#include "platform/locale_format.h"

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string AsciiLowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// ---- case mapping of the scripts the library's languages use

char32_t ToUpper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && (c & 1))
      return c - 1;
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !(c & 1)) return c - 1;
    if (c == 0x131) return U'I';
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

char32_t ToLower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && !(c & 1))
      return c + 1;
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1)) return c + 1;
    if (c == 0x130) return U'i';
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// Maps the two-byte UTF-8 characters (where every mapped letter lives);
// anything else, valid or not, is copied unchanged.
template <typename F>
std::string MapCase(std::string_view s, F map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(map(b0)));
      ++i;
      continue;
    }
    if ((b0 & 0xE0) == 0xC0 && i + 1 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      const char32_t c =
          (static_cast<char32_t>(b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      if (c >= 0x80) {
        KQAppendUTF8(out, map(c));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

bool ParseInt32(std::string_view s, int32_t& value) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  uint64_t v = 0;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (base == 16) {
    // Hexadecimal text is a 32-bit pattern.
    if (v > 0xFFFFFFFFull) return false;
    auto u = static_cast<uint32_t>(v);
    if (neg) u = 0u - u;
    value = static_cast<int32_t>(u);
    return true;
  }
  if (neg ? v > 2147483648ull : v > 2147483647ull) return false;
  value = neg ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

uint32_t HexField(std::string_view s, size_t pos, size_t count) {
  uint32_t v = 0;
  for (size_t i = 0; i < count; ++i) v = (v << 4) | static_cast<uint32_t>(HexValue(s[pos + i]));
  return v;
}

uint8_t ClampByte(double v) {
  const int64_t t = Trunc(v);
  return static_cast<uint8_t>(std::clamp<int64_t>(t, 0, 255));
}

template <typename LF>
TFontStyles StylesOf(const LF* lf) {
  TFontStyles s;
  if (lf == nullptr) return s;
  if (lf->lfWeight >= 700) s.Include(fsBold);
  if (lf->lfItalic) s.Include(fsItalic);
  if (lf->lfUnderline) s.Include(fsUnderline);
  if (lf->lfStrikeOut) s.Include(fsStrikeOut);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- integers and sizes

std::string KQIntToStrA(int64_t n) {
  return std::to_string(n);
}

std::string KQIntToStrGrouped(int64_t n) {
  const std::string digits = std::to_string(n < 0 ? -(n + 1) + uint64_t{1} : uint64_t(n));
  // Built from the front: GCC 12 takes an insert before a string for an
  // overflowing copy.
  std::string s = n < 0 ? "-" : "";
  s += KQFormatGroupDigits(digits);
  return s;
}

std::string KQIntToHexA(uint32_t n, int32_t Digits) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, n, 16);
  std::string s(buf, static_cast<size_t>(r.ptr - buf));
  for (char& c : s) c = AsciiUpper(c);
  const int32_t width = std::min(Digits, 32);
  if (static_cast<int32_t>(s.size()) < width)
    s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

int32_t KQStrToIntDefA(std::string_view s, int32_t Default) {
  int32_t v = 0;
  return ParseInt32(s, v) ? v : Default;
}

int32_t KQStrToInt(std::string_view s) {
  int32_t v = 0;
  if (!ParseInt32(s, v))
    throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

namespace {

// The unit of a size text in the user's language; English where the word
// table has no text (before the library fills it).
std::string SizeUnit(uint16_t Word, const char* English) {
  std::string unit = KQWordTableGet(Word);
  return unit.empty() ? English : unit;
}

// x with at most two decimals (trailing zeros dropped), in the format
// locale's marks.
std::string ShownFraction(double x) {
  std::string s = KQFloatToStrFW(x, ffNumber, 18, 2);
  const std::string mark = KQFormatDecimalSeparator();
  const size_t at = s.rfind(mark);
  if (at == std::string::npos) return s;
  while (s.size() > at + mark.size() && s.back() == '0') s.pop_back();
  if (s.size() == at + mark.size()) s.resize(at);
  return s;
}

}  // namespace

std::string KQSizeToStrKB(int64_t n, int64_t Limit) {
  if (n < Limit) return KQIntToStrGrouped(n) + " " + SizeUnit(kKQWordBytes, "bytes");
  return KQIntToStrGrouped(n / 1024) + " " + SizeUnit(kKQWordKB, "KB");
}

std::string KQSizeToStr(int64_t n) {
  if (n < 10485760) return KQSizeToStrKB(n, 1024);
  if (n < 1073741824)
    return ShownFraction(static_cast<double>(n) / 1048576.0) + " " + SizeUnit(kKQWordMB, "MB");
  return ShownFraction(static_cast<double>(n) / 1073741824.0) + " " + SizeUnit(kKQWordGB, "GB");
}

// ---------------------------------------------------------------- colours and Booleans

std::string KQRGBToText(TRGB c) {
  return std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b);
}

void KQTextToRGB(std::string_view s, TRGB& rgb) {
  int field = 0;
  size_t start = 0;
  for (size_t i = 0; i <= s.size() && field < 3; ++i) {
    if (i < s.size() && s[i] != ',') continue;
    const auto v = static_cast<uint8_t>(KQStrToIntDefA(KQTrimA(s.substr(start, i - start)), 0));
    if (field == 0)
      rgb.r = v;
    else if (field == 1)
      rgb.g = v;
    else
      rgb.b = v;
    ++field;
    start = i + 1;
  }
}

std::string KQBoolToText(bool b) {
  return b ? "1" : "0";
}

bool KQTextToBool(std::string_view s) {
  const std::string u = KQUpperCaseA(s);
  return u == "1" || u == "TRUE" || u == "T";
}

bool KQColorsNear(int32_t Tolerance, uint32_t c1, uint32_t c2) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = static_cast<int>((c1 >> shift) & 0xFF);
    const int b = static_cast<int>((c2 >> shift) & 0xFF);
    if (std::abs(a - b) > Tolerance) return false;
  }
  return true;
}

void KQRGBToYCbCr(int32_t& Y, int32_t& Cb, int32_t& Cr, TRGB c) {
  const double r = c.r, g = c.g, b = c.b;
  Y = ClampByte(0.299 * r + 0.587 * g + 0.114 * b);
  Cb = ClampByte(-0.16874 * r - 0.33126 * g + 0.5 * b + 128);
  Cr = ClampByte(0.5 * r - 0.41869 * g - 0.08131 * b + 128);
}

void KQYCbCrToRGB(TRGB& bgr, int32_t Y, int32_t Cb, int32_t Cr) {
  bgr.r = ClampByte(Y + 1.402 * (Cr - 128));
  bgr.g = ClampByte(Y - 0.34414 * (Cb - 128) - 0.71414 * (Cr - 128));
  bgr.b = ClampByte(Y + 1.772 * (Cb - 128));
}

// ---------------------------------------------------------------- strings

std::string KQRemoveControlChars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 32 && c != 127) out.push_back(c);
  return out;
}

std::string KQTrimA(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

std::string KQUpperCaseA(std::string_view s) {
  return MapCase(s, ToUpper);
}
std::string KQLowerCaseA(std::string_view s) {
  return MapCase(s, ToLower);
}

std::string KQCopyA(std::string_view s, int64_t Index, int64_t Count) {
  if (Index < 1) Index = 1;
  if (Count <= 0 || Index > static_cast<int64_t>(s.size())) return {};
  const auto start = static_cast<size_t>(Index - 1);
  return std::string(
      s.substr(start, static_cast<size_t>(std::min<int64_t>(Count, s.size() - start))));
}

int64_t KQPosA(std::string_view Sub, std::string_view s) {
  if (Sub.empty()) return 0;
  const size_t p = s.find(Sub);
  return p == std::string_view::npos ? 0 : static_cast<int64_t>(p) + 1;
}

char16_t* KQStrCopyW(char16_t* Dest, const char16_t* Source) {
  char16_t* d = Dest;
  while ((*d++ = *Source++) != 0) {
  }
  return Dest;
}

char* KQStrNewA(const char* p) {
  if (p == nullptr) return nullptr;
  const size_t n = std::strlen(p);
  char* r = new char[n + 1];
  std::memcpy(r, p, n + 1);
  return r;
}

char16_t* KQStrNewW(const char16_t* p) {
  if (p == nullptr) return nullptr;
  size_t n = 0;
  while (p[n] != 0) ++n;
  char16_t* r = new char16_t[n + 1];
  std::memcpy(r, p, (n + 1) * sizeof(char16_t));
  return r;
}

void KQStrDispose(char* p) {
  delete[] p;
}
void KQStrDispose(char16_t* p) {
  delete[] p;
}

int64_t KQPowerOfTwo(int32_t a, int32_t n) {
  if (n <= 0) return 1;
  if (a < 0) return 0;
  const int64_t bits = static_cast<int64_t>(a) * n;
  if (bits >= 63) return std::numeric_limits<int64_t>::max();
  return int64_t{1} << bits;
}

// ---------------------------------------------------------------- file names and addresses

std::string KQExtractFileExt(std::string_view Name, bool WithDot) {
  const size_t slash = Name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? Name : Name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  return KQLowerCaseA(base.substr(WithDot ? dot : dot + 1));
}

bool KQExtInList(std::string_view Ext, std::string_view List) {
  std::string ext = KQLowerCaseA(Ext);
  if (ext.empty() || ext[0] != '.') ext.insert(ext.begin(), '.');
  if (ext.size() < 2) return false;
  const std::string list = KQLowerCaseA(List) + ";";
  return list.find(ext + ";") != std::string::npos;
}

bool KQFileExtInList(std::string_view Name, std::string_view List) {
  return KQExtInList(KQExtractFileExt(Name, true), List);
}

std::string KQExtractFilePathW(std::string_view Name) {
  const size_t slash = Name.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(Name.substr(0, slash + 1));
}

std::string KQExtractFileNameW(std::string_view Name) {
  const size_t slash = Name.rfind('/');
  return std::string(slash == std::string_view::npos ? Name : Name.substr(slash + 1));
}

int32_t KQGetURLType(std::string_view s) {
  const std::string l = AsciiLowerCopy(s.substr(0, 8));
  if (l.rfind("http://", 0) == 0) return 1;
  if (l.rfind("https://", 0) == 0) return 2;
  if (l.rfind("ftp://", 0) == 0) return 3;
  return 0;
}

int64_t KQGetFileSize(const std::string& Name) {
  struct stat st;
  if (Name.empty() || stat(Name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

bool KQGetFileDetails(const std::string& Name, int64_t& Size, double& Created, double& Written) {
  Size = 0;
  Created = 0;
  Written = 0;
  struct statx st;
  if (Name.empty() || statx(AT_FDCWD, Name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    return false;
  Size = S_ISDIR(st.stx_mode) ? 0 : static_cast<int64_t>(st.stx_size);
  Written = KQFileTimeToDateTime(st.stx_mtime.tv_sec);
  Created = (st.stx_mask & STATX_BTIME) ? KQFileTimeToDateTime(st.stx_btime.tv_sec) : 0;
  if (Created == 0) Created = Written;
  return true;
}

// ---------------------------------------------------------------- GUIDs and font records

bool KQCompareGUID(const TGUID& a, const TGUID& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string KQGUIDToString(const TGUID& g) {
  auto hex = [](uint32_t v, int digits) {
    std::string s = KQIntToHexA(v, digits);
    for (char& c : s) c = AsciiLower(c);
    return s;
  };
  // Appended piece by piece: GCC 12 takes an insert before a string for an
  // overflowing copy.
  std::string s = "{";
  s += hex(g.D1, 8);
  s += '-';
  s += hex(g.D2, 4);
  s += '-';
  s += hex(g.D3, 4);
  s += '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) s += "-";
    s += hex(g.D4[i], 2);
  }
  return s + "}";
}

bool KQStringToGUID(std::string_view s, TGUID& g) {
  if (s.size() < 38) return false;
  g.D1 = HexField(s, 1, 8);
  g.D2 = static_cast<uint16_t>(HexField(s, 10, 4));
  g.D3 = static_cast<uint16_t>(HexField(s, 15, 4));
  static constexpr size_t kPos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(HexField(s, kPos[i], 2));
  return true;
}

TFontStyles KQLogFontAToFontStyles(const TLogFontA* lf) {
  return StylesOf(lf);
}
TFontStyles KQLogFontWToFontStyles(const TLogFontW* lf) {
  return StylesOf(lf);
}

void KQLogFontAToLogFontW(const TLogFontA& a, TLogFontW& w) {
  w.lfHeight = a.lfHeight;
  w.lfWidth = a.lfWidth;
  w.lfEscapement = a.lfEscapement;
  w.lfOrientation = a.lfOrientation;
  w.lfWeight = a.lfWeight;
  w.lfItalic = a.lfItalic;
  w.lfUnderline = a.lfUnderline;
  w.lfStrikeOut = a.lfStrikeOut;
  w.lfCharSet = a.lfCharSet;
  w.lfOutPrecision = a.lfOutPrecision;
  w.lfClipPrecision = a.lfClipPrecision;
  w.lfQuality = a.lfQuality;
  w.lfPitchAndFamily = a.lfPitchAndFamily;
  // The face name may fill all 32 bytes without a terminator.
  const std::string_view name(a.lfFaceName, strnlen(a.lfFaceName, sizeof a.lfFaceName));
  std::string utf8;
  KQCodePageToUTF8(KQ_SYSTEM_CODEPAGE, name, utf8);
  const std::u16string u16 = KQUTF8ToUTF16(utf8);
  const size_t n = std::min<size_t>(u16.size(), 31);
  std::fill(std::begin(w.lfFaceName), std::end(w.lfFaceName), u'\0');
  std::copy_n(u16.begin(), n, w.lfFaceName);
}

namespace {

// TFontQuality <-> the LOGFONT quality numbers.
constexpr uint8_t kLogFontQuality[] = {0, 1, 2, 3, 4, 5};

}  // namespace

void KQFontToLogFontW(const TFont& f, TLogFontW& lf) {
  std::memset(&lf, 0, sizeof lf);
  lf.lfHeight = f.Height();
  lf.lfEscapement = f.Orientation;
  lf.lfOrientation = f.Orientation;
  lf.lfWeight = f.Style.Contains(fsBold) ? 700 : 400;
  lf.lfItalic = f.Style.Contains(fsItalic) ? 1 : 0;
  lf.lfUnderline = f.Style.Contains(fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = f.Style.Contains(fsStrikeOut) ? 1 : 0;
  lf.lfCharSet = f.Charset;
  lf.lfQuality = kLogFontQuality[static_cast<int>(f.Quality)];
  const std::u16string face = KQUTF8ToUTF16(f.Name);
  const size_t n = std::min<size_t>(face.size(), 31);
  std::copy_n(face.data(), n, lf.lfFaceName);
  lf.lfFaceName[n] = 0;
}

void KQLogFontWToFont(const TLogFontW& lf, TFont& f) {
  size_t n = 0;
  while (n < 32 && lf.lfFaceName[n]) ++n;
  f.Name = KQUTF16ToUTF8(std::u16string(lf.lfFaceName, n));
  f.SetHeight(lf.lfHeight);
  f.Style = KQLogFontWToFontStyles(&lf);
  f.Orientation = lf.lfEscapement;
  f.Charset = lf.lfCharSet;
  // ClearType natural has no framework quality of its own.
  f.Quality = lf.lfQuality <= 5 ? static_cast<TFontQuality>(lf.lfQuality)
                                : (lf.lfQuality == 6 ? fqClearType : fqDefault);
}
