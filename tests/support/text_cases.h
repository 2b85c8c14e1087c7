#pragma once

// UTF-16 texts where a converter's surrogate rule shows: pairs at the ends
// of the planes, halves alone at the start, middle and end, halves in the
// wrong order, and the code points just outside the surrogate range.

#include <string>
#include <vector>

namespace kqtest {

inline const std::vector<std::u16string>& Utf16EdgeCases() {
  static const std::vector<std::u16string> cases = {
      u"plain",
      {0xE9, 0x20AC, 0x7FF, 0x800},      // two and three bytes
      {0xD7FF, 0xE000, 0xFFFD, 0xFFFF},  // beside the surrogates; the last BMP code point
      {0xD83D, 0xDE00},                  // U+1F600
      {0xD800, 0xDC00, 0xDBFF, 0xDFFF},  // U+10000 and U+10FFFF
      {0xD800},                          // a high half alone at the end
      {0xDC00, u'a'},                    // a low half alone at the start
      {u'a', 0xD800, u'x'},              // a high half before no low half
      {u'a', 0xDC00, 0xD800, u'b'},      // a pair the wrong way round
      {0xDBFF, 0xD800, 0xDC00},          // a high half, then a pair
      {0xD800, 0xD800, 0xDFFF, 0xDFFF},  // two highs, two lows
  };
  return cases;
}

// The little-endian bytes of a text, as files and the clipboard hold it.
inline std::string Utf16LEBytes(const std::u16string& Text) {
  std::string b;
  for (const char16_t u : Text) {
    b += static_cast<char>(u & 0xFF);
    b += static_cast<char>(u >> 8);
  }
  return b;
}

}  // namespace kqtest
