/*
 * Cuts a locale name into views of its language, territory, codeset and modifier, and answers the
 * language questions from that one split; the views stay valid only while the caller's text does.
 */
#include "base/locale_names.h"

#include "base/language_codes.h"

TKQLocaleParts KQSplitLocaleName(std::string_view Name) {
  TKQLocaleParts p;
  // The cuts run from the right end inwards: in "C.UTF-8" the "-" of the codeset would otherwise
  // be taken for the territory separator.
  const size_t at = Name.find('@');
  if (at != std::string_view::npos) {
    p.Modifier = Name.substr(at + 1);
    Name = Name.substr(0, at);
  }
  const size_t dot = Name.find('.');
  if (dot != std::string_view::npos) {
    p.Codeset = Name.substr(dot + 1);
    Name = Name.substr(0, dot);
  }
  const size_t under = Name.find_first_of("_-");
  p.Language = Name.substr(0, under);
  if (under != std::string_view::npos) p.Territory = Name.substr(under + 1);
  return p;
}

std::string KQLanguageOfLocale(std::string_view Name) {
  return std::string(KQSplitLocaleName(Name).Language);
}

bool KQIsCLocaleName(std::string_view Name) {
  const TKQLocaleParts p = KQSplitLocaleName(Name);
  // A name without a language, such as ".UTF-8", counts too; "C_DE" does not.
  return p.Language.empty() ||
         ((p.Language == "C" || p.Language == "POSIX") && p.Territory.empty());
}

uint16_t KQPrimaryLanguageOfLocale(std::string_view Name) {
  const std::string_view language = KQSplitLocaleName(Name).Language;
  if (language.size() != 2) return 0;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const char code[2] = {lower(language[0]), lower(language[1])};
  return KQPrimaryLanguageOfCode(std::string_view(code, 2));
}
