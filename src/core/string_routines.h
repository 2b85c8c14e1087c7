#pragma once

// A lenient text-to-number conversion, zero-terminated string helpers, the
// operating system's generation, the display rotation and two stream text
// writers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/defs.h"
#include "core/settings.h"

class TStream;

// The number in Text: first as written (the library's decimal separator,
// blanks around it allowed, an optional exponent); then with its first ","
// turned into "." (or, without ",", its first "." into ","); else Default.
// So "2,25" and "2.25" both read 2.25.
double KQStrToFloatDef(std::string_view Text, double Default);
double KQStrToFloatDef(std::u16string_view Text, double Default);

// The strict conversion alone; false (Value untouched) when Text is no number.
bool KQTextToFloat(const char* Text, double& Value);

size_t KQStrLen(const char* s);
size_t KQWStrLen(const char16_t* s);
// Copy with the terminator; return Dest.
char* KQStrCopy(char* Dest, const char* Source);
char16_t* KQWStrCopy(char16_t* Dest, const char16_t* Source);
// Copies the string's bytes and a terminator (Dest holds size() + 1 bytes).
char* KQStrPCopy(char* Dest, const std::string& Source);
// Copies the UTF-8 string as UTF-16 with a terminator (Dest holds as many
// code units as the UTF-16 form plus one); returns Dest.
char16_t* KQWStrPCopy(char16_t* Dest, const std::string& Source);
// Count bytes; the areas may overlap.
void KQStrMove(char* Dest, const char* Source, size_t Count);
// First occurrence of c (the terminator for c = 0); null when absent or for
// a null text. The system code page is single-byte, so both scans agree.
const char* KQStrScan(const char* s, char c);
const char* KQStrByteScan(const char* s, char c);
// Last occurrence of c.
const char* KQStrRScan(const char* s, char c);

TKQArrayOfByte KQCopyByteArray(const TKQArrayOfByte& a);

TKQOpSys KQGetOpSys();
// The display's rotation in degrees: 0, 90, 180 or 270.
int32_t KQGetDisplayRotation();

// The bytes of s and a line feed; EWriteError on a short write.
void KQStreamWriteLine(TStream& Stream, std::string_view s);
// The bytes of s alone.
void KQStreamWriteString(TStream& Stream, std::string_view s);
