// ISO 639-1 language codes and the primary language identifiers they stand
// for, shared by the system layer (the desktop's language) and the message
// tables (the user's locale).
#pragma once

#include <cstdint>
#include <string_view>

// The primary language identifier of a two-letter lower-case code; 0 when
// the code is not listed.
constexpr uint16_t KQPrimaryLanguageOfCode(std::string_view Code) {
  constexpr struct {
    char code[3];
    uint16_t primary;
  } kCodes[] = {
      {"ar", 1},  {"bg", 2},  {"ca", 3},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},
      {"el", 8},  {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12}, {"he", 13}, {"hu", 14},
      {"is", 15}, {"it", 16}, {"ja", 17}, {"ko", 18}, {"nl", 19}, {"no", 20}, {"nb", 20},
      {"nn", 20}, {"pl", 21}, {"pt", 22}, {"rm", 23}, {"ro", 24}, {"ru", 25}, {"hr", 26},
      {"sr", 26}, {"bs", 26}, {"sk", 27}, {"sq", 28}, {"sv", 29}, {"th", 30}, {"tr", 31},
      {"ur", 32}, {"id", 33}, {"uk", 34}, {"be", 35}, {"sl", 36}, {"et", 37}, {"lv", 38},
      {"lt", 39}, {"tg", 40}, {"fa", 41}, {"vi", 42}, {"hy", 43}, {"az", 44}, {"eu", 45},
  };
  for (const auto& c : kCodes)
    if (Code == std::string_view(c.code, 2)) return c.primary;
  return 0;
}
