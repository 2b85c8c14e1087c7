#pragma once

// Text between UTF-8, UTF-16 and Windows-1252, the system code page of
// 8-bit texts. Every conversion of the library goes through here, so that a
// half of a surrogate pair on its own, or a byte that is not UTF-8, is
// handled one way whatever path the text takes: it becomes U+FFFD, never a
// 3-byte "half" that no UTF-8 reader accepts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char32_t kKQReplacementChar = 0xFFFD;

constexpr bool KQIsHighSurrogate(char32_t C) {
  return C >= 0xD800 && C < 0xDC00;
}
constexpr bool KQIsLowSurrogate(char32_t C) {
  return C >= 0xDC00 && C < 0xE000;
}
constexpr bool KQIsSurrogate(char32_t C) {
  return C >= 0xD800 && C < 0xE000;
}
// The code point of a high and a low half.
constexpr char32_t KQCombineSurrogates(char32_t High, char32_t Low) {
  return 0x10000 + ((High - 0xD800) << 10) + (Low - 0xDC00);
}

// ------------------------------------------------------------------ UTF-8

// Appends the UTF-8 form of one code point; a surrogate or a value past
// U+10FFFF, which have none, give U+FFFD.
void KQAppendUTF8(std::string& Out, char32_t C);

// The length of the well-formed UTF-8 sequence at S[I] (its code point in
// Cp); 0 when none starts there (a stray or overlong byte, a truncated
// sequence, an encoded surrogate, a value past U+10FFFF).
size_t KQUTF8Sequence(std::string_view S, size_t I, char32_t& Cp);

bool KQIsValidUTF8(std::string_view S);

// The code point at S[I], I moved past it; a byte that starts no
// well-formed sequence gives U+FFFD and moves I by one.
char32_t KQNextUTF8(std::string_view S, size_t& I);

// ------------------------------------------------------------------ UTF-16

// The code point of the units at Units[I] (a pair takes two); I moves past
// it. A half of a pair on its own comes back as itself, so that a caller may
// drop it (typed text) where the conversions below write U+FFFD.
char32_t KQNextUTF16(const char16_t* Units, size_t Count, size_t& I);

// Appends the one or two UTF-16 units of a code point (U+FFFD for a
// surrogate or a value past U+10FFFF).
void KQAppendUTF16(std::u16string& Out, char32_t C);

std::string KQUTF16ToUTF8(std::u16string_view S);
// Count little-endian units stored at P, as files and the clipboard hold them.
std::string KQUTF16LEToUTF8(const uint8_t* P, size_t Count);

// UTF-16 of UTF-8 text; each byte that starts no well-formed sequence
// becomes U+FFFD.
std::u16string KQUTF8ToUTF16Replacing(std::string_view S);

// ------------------------------------------------------------ Windows-1252

// The code point of a Windows-1252 byte. The five bytes the page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) give the C1 control of their
// value, as the system's own conversion reads them, and Defined false.
char32_t KQCp1252ToCodePoint(uint8_t B, bool* Defined = nullptr);
// The Windows-1252 byte of a code point; false when the page has none.
bool KQCodePointToCp1252(char32_t C, uint8_t& B);

// The library's strings are UTF-8, but some were written elsewhere as 8-bit
// Windows-1252 text: a text that is valid UTF-8 stays, anything else is read
// as Windows-1252 (every byte, undefined ones as their C1 control).
std::string KQAnsiToUTF8(std::string_view S);
// UTF-16 of such a string.
std::u16string KQUTF8ToUTF16(std::string_view S);
