#pragma once

// Locale and language names as the C library and gettext write them
// ("de_DE.UTF-8@euro", "pt_BR", "zh-TW", "C.UTF-8"), read in this one place
// by the word table, the formats of dates and numbers and the desktop's
// language. Names only: which locale the user has lives in the platform.

#include <cstdint>
#include <string>
#include <string_view>

struct TKQLocaleParts {
  std::string_view Language;   // "de"; "C" or "POSIX" for those
  std::string_view Territory;  // "DE"; empty when none is named
  std::string_view Codeset;    // "UTF-8"
  std::string_view Modifier;   // "euro"
};

// The parts of language[_territory][.codeset][@modifier]; "-" stands for
// "_" as language tags write it.
TKQLocaleParts KQSplitLocaleName(std::string_view Name);

// The language part of a locale or language name: "de" of
// "de_DE.UTF-8@euro", "C" of "C.UTF-8" and "POSIX".
std::string KQLanguageOfLocale(std::string_view Name);

// True for the locales that write the C library's English: "", "C",
// "POSIX" and "C.<codeset>".
bool KQIsCLocaleName(std::string_view Name);

// The primary language identifier of a name's whole language part, in any
// case ("fil_PH" is Filipino, which has none, not Finnish); 0 when the
// language is not listed.
uint16_t KQPrimaryLanguageOfLocale(std::string_view Name);
