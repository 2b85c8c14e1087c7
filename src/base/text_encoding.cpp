/*
 * Converts text between UTF-8, UTF-16 and Windows-1252 by way of single code points. The
 * whole-text conversions rest on loops that pair a decoder with an appending encoder. The encoders
 * replace what cannot be encoded, so a lone surrogate that the UTF-16 decoder passes through still
 * comes out as U+FFFD.
 */
#include "base/text_encoding.h"

namespace {

// Windows-1252 0x80..0x9F; the undefined bytes hold their C1 control.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr bool Cp1252Undefined(uint8_t b) {
  return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

char32_t Encodable(char32_t c) {
  return KQIsSurrogate(c) || c > 0x10FFFF ? kKQReplacementChar : c;
}

}  // namespace

void KQAppendUTF8(std::string& Out, char32_t C) {
  const char32_t c = Encodable(C);
  if (c < 0x80) {
    Out += static_cast<char>(c);
  } else if (c < 0x800) {
    Out += static_cast<char>(0xC0 | (c >> 6));
    Out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    Out += static_cast<char>(0xE0 | (c >> 12));
    Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (c >> 18));
    Out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

size_t KQUTF8Sequence(std::string_view S, size_t I, char32_t& Cp) {
  if (I >= S.size()) return 0;
  const auto byte = [&S](size_t k) { return static_cast<unsigned char>(S[k]); };
  const unsigned lead = byte(I);
  if (lead < 0x80) {
    Cp = lead;
    return 1;
  }
  size_t n;
  char32_t cp, min;
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards only values past U+10FFFF, so
  // none of them is a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (S.size() - I < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(I + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(I + k) & 0x3F);
  }
  // The bit patterns alone are not enough: E0 80 80 decodes to 0, below the three-byte minimum
  // 0x800, and ED A0 80 to the surrogate 0xD800.
  if (cp < min || cp > 0x10FFFF || KQIsSurrogate(cp)) return 0;
  Cp = cp;
  return n;
}

bool KQIsValidUTF8(std::string_view S) {
  char32_t cp;
  for (size_t i = 0; i < S.size();) {
    const size_t n = KQUTF8Sequence(S, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

char32_t KQNextUTF8(std::string_view S, size_t& I) {
  // A failed decode leaves cp alone, so this preset is the answer; the step of one byte then keeps
  // the callers' loops moving.
  char32_t cp = kKQReplacementChar;
  const size_t n = KQUTF8Sequence(S, I, cp);
  I += n == 0 ? 1 : n;
  return cp;
}

char32_t KQNextUTF16(const char16_t* Units, size_t Count, size_t& I) {
  const char32_t u = Units[I++];
  if (KQIsHighSurrogate(u) && I < Count && KQIsLowSurrogate(Units[I]))
    return KQCombineSurrogates(u, Units[I++]);
  return u;
}

void KQAppendUTF16(std::u16string& Out, char32_t C) {
  const char32_t c = Encodable(C);
  if (c >= 0x10000) {
    // U+1F600 less 0x10000 is 0xF600: the upper bits 0x3D give 0xD83D, the low ten bits 0x200 give
    // 0xDE00.
    Out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    Out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    Out += static_cast<char16_t>(c);
  }
}

std::string KQUTF16ToUTF8(std::u16string_view S) {
  std::string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size();) KQAppendUTF8(out, KQNextUTF16(S.data(), S.size(), i));
  return out;
}

std::string KQUTF16LEToUTF8(const uint8_t* P, size_t Count) {
  std::u16string units(Count, u'\0');
  // Joining single bytes makes the result independent of P's alignment and the host's byte order;
  // 2 * Count bytes are read.
  for (size_t i = 0; i < Count; ++i)
    units[i] = static_cast<char16_t>(P[2 * i] | (P[2 * i + 1] << 8));
  return KQUTF16ToUTF8(units);
}

std::u16string KQUTF8ToUTF16Replacing(std::string_view S) {
  std::u16string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size();) KQAppendUTF16(out, KQNextUTF8(S, i));
  return out;
}

char32_t KQCp1252ToCodePoint(uint8_t B, bool* Defined) {
  if (Defined != nullptr) *Defined = !Cp1252Undefined(B);
  return B >= 0x80 && B < 0xA0 ? kCp1252High[B - 0x80] : B;
}

bool KQCodePointToCp1252(char32_t C, uint8_t& B) {
  if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) {
    B = static_cast<uint8_t>(C);
    return true;
  }
  // U+0081 is in the table but belongs to an undefined byte, so it is refused here although
  // KQCp1252ToCodePoint yields it.
  for (uint8_t i = 0; i < 32; ++i)
    if (kCp1252High[i] == C && !Cp1252Undefined(static_cast<uint8_t>(0x80 + i))) {
      B = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  return false;
}

std::string KQAnsiToUTF8(std::string_view S) {
  // The choice covers the whole text: in C3 A9 E9 the last byte is not UTF-8, so all three are
  // read as Windows-1252.
  if (KQIsValidUTF8(S)) return std::string(S);
  std::string out;
  out.reserve(S.size() * 2);
  for (const char c : S) KQAppendUTF8(out, KQCp1252ToCodePoint(static_cast<uint8_t>(c)));
  return out;
}

std::u16string KQUTF8ToUTF16(std::string_view S) {
  if (KQIsValidUTF8(S)) return KQUTF8ToUTF16Replacing(S);
  // The text is valid UTF-8 by now, so no byte is replaced.
  return KQUTF8ToUTF16Replacing(KQAnsiToUTF8(S));
}
