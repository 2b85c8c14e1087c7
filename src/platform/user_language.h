#pragma once

// The user's language and locale, read in this one place for the word table,
// the formats of dates and numbers and the windowing system's own words, so
// that one dialog never mixes languages. Locales are read as the C library
// reads the environment; the languages of messages in the order gettext takes
// them; the program's own language, when the library's setting names one,
// wins over both.

#include <string>
#include <vector>

#include "base/locale_names.h"  // the parts of the names read here

// The locale the C library takes for a category from the environment: LC_ALL,
// else the category's own variable (Category: "LC_TIME", "LC_NUMERIC",
// "LC_MESSAGES"...), else LANG; "C" when none is set. Empty variables count as
// unset.
std::string KQEnvironmentLocale(const char* Category);

// The languages the environment asks for messages in, first choice first, as
// gettext orders them: the entries of LANGUAGE, unless the message locale is
// C or POSIX, then the message locale itself. Entries as written ("fr",
// "pt_BR", "de_DE.UTF-8"); never empty (at least the message locale).
std::vector<std::string> KQEnvironmentLanguages();

// The program's own language as the library's setting names it ("de",
// "zh_TW"); empty gives the environment's back. Any thread. On the
// user-interface thread the windowing system, when it runs, takes the new
// language's words at once; elsewhere with the next dialog.
void KQSetProgramLanguage(const std::string& Code);
std::string KQProgramLanguage();

// The languages to show: the program's own alone when set, else the
// environment's.
std::vector<std::string> KQUserLanguages();

// The locale whose formats (dates, number marks) go with the language shown,
// for a category: the program's language when set, or when only LANG names the
// locale and the first language of messages is another (LANG=de_DE.UTF-8 with
// LANGUAGE=fr gives fr_DE, which the format locale takes as French formats);
// otherwise the environment's locale of the category, so that a locale the
// user chose for formats (LC_ALL, LC_TIME, LC_NUMERIC) is kept.
std::string KQFormatLocaleName(const char* Category);

// The primary language identifier of the first language shown ("el" 8 Greek,
// "ru" 25 Russian, ...); 9 (English) when unknown.
int KQSystemPrimaryLanguage();
