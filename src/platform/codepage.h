#pragma once

// 8-bit texts in Windows code pages (1250-1258, 932, 936, 949, 950). Code
// page 0 stands for the system code page, which is 1252 here.

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint16_t KQ_SYSTEM_CODEPAGE = 1252;

// True for the code pages listed above (and 0).
bool KQCodePageSupported(uint16_t CodePage);

// Bytes in CodePage to UTF-8. Bytes the page does not define become U+FFFD
// and make the answer false; an unsupported page gives false and an empty Out.
bool KQCodePageToUTF8(uint16_t CodePage, std::string_view Text, std::string& Out);

// UTF-8 to bytes in CodePage. Characters the page cannot hold (and bytes
// that are not UTF-8) become "?" and make the answer false.
bool KQUTF8ToCodePage(uint16_t CodePage, std::string_view Text, std::string& Out);
