#include "core/string_routines.h"

#include <charconv>
#include <cstring>

#include "core/streams.h"
#include "core/text_routines.h"
#include "platform/monitors.h"
#include "platform/stream.h"
#include "platform/system.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// [blanks] [sign] digits [sep digits] [(e|E) [sign] digits] [blanks], with
// at least one mantissa digit; sep is the library's decimal separator.
bool ParseFloat(std::string_view s, char sep, double& value) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  s = s.substr(a, b - a);
  std::string canon;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') canon.push_back('-');
    ++i;
  }
  int mantissaDigits = 0;
  while (i < s.size() && IsDigit(s[i])) canon.push_back(s[i++]), ++mantissaDigits;
  if (i < s.size() && s[i] == sep) {
    canon.push_back('.');
    ++i;
    while (i < s.size() && IsDigit(s[i])) canon.push_back(s[i++]), ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    canon.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) canon.push_back(s[i++]);
    int expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) canon.push_back(s[i++]), ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != s.size()) return false;
  double v = 0;
  const auto r = std::from_chars(canon.data(), canon.data() + canon.size(), v);
  // Out-of-range exponents are refused as the framework does.
  if (r.ec != std::errc() || r.ptr != canon.data() + canon.size()) return false;
  value = v;
  return true;
}

}  // namespace

double KQStrToFloatDef(std::string_view Text, double Default) {
  const char sep = KQGetDecimalSeparator();
  double v = 0;
  if (ParseFloat(Text, sep, v)) return v;
  std::string t(Text);
  const size_t comma = t.find(',');
  if (comma != std::string::npos) {
    t[comma] = '.';
  } else {
    const size_t point = t.find('.');
    if (point == std::string::npos) return Default;
    t[point] = ',';
  }
  return ParseFloat(t, sep, v) ? v : Default;
}

double KQStrToFloatDef(std::u16string_view Text, double Default) {
  return KQStrToFloatDef(KQUTF16ToUTF8(std::u16string(Text)), Default);
}

bool KQTextToFloat(const char* Text, double& Value) {
  if (Text == nullptr) return false;
  return ParseFloat(Text, KQGetDecimalSeparator(), Value);
}

size_t KQStrLen(const char* s) {
  return s == nullptr ? 0 : std::strlen(s);
}

size_t KQWStrLen(const char16_t* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

char* KQStrCopy(char* Dest, const char* Source) {
  return std::strcpy(Dest, Source);
}

char16_t* KQWStrCopy(char16_t* Dest, const char16_t* Source) {
  return KQStrCopyW(Dest, Source);
}

char* KQStrPCopy(char* Dest, const std::string& Source) {
  std::memcpy(Dest, Source.data(), Source.size());
  Dest[Source.size()] = '\0';
  return Dest;
}

char16_t* KQWStrPCopy(char16_t* Dest, const std::string& Source) {
  const std::u16string u = KQUTF8ToUTF16(Source);
  std::memcpy(Dest, u.data(), u.size() * sizeof(char16_t));
  Dest[u.size()] = 0;
  return Dest;
}

void KQStrMove(char* Dest, const char* Source, size_t Count) {
  std::memmove(Dest, Source, Count);
}

const char* KQStrScan(const char* s, char c) {
  return KQStrByteScan(s, c);
}

const char* KQStrByteScan(const char* s, char c) {
  return s == nullptr ? nullptr : std::strchr(s, c);
}

const char* KQStrRScan(const char* s, char c) {
  return s == nullptr ? nullptr : std::strrchr(s, c);
}

TKQArrayOfByte KQCopyByteArray(const TKQArrayOfByte& a) {
  return a;
}

TKQOpSys KQGetOpSys() {
  uint32_t platformId = 0, major = 0, minor = 0;
  const bool ok = KQGetOSVersion(platformId, major, minor);
  return KQOpSysFromVersion(ok, platformId, major, minor);
}

int32_t KQGetDisplayRotation() {
  return KQDisplayRotation();
}

void KQStreamWriteLine(TStream& Stream, std::string_view s) {
  KQStreamWriteString(Stream, s);
  const char lf = '\n';
  Stream.WriteBuffer(&lf, 1);
}

void KQStreamWriteString(TStream& Stream, std::string_view s) {
  if (!s.empty()) Stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}
