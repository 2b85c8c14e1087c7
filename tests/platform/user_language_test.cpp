#include "platform/user_language.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/locales.h"
#include "support/peers.h"

namespace {

// The variables that choose locales and languages, set for one scope ("" unsets).
struct Environment {
  const char* lang;
  const char* all;
  const char* messages;
  const char* time;
  const char* language;
};

class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const Environment& E)
      : lang_("LANG", E.lang),
        all_("LC_ALL", E.all),
        messages_("LC_MESSAGES", E.messages),
        time_("LC_TIME", E.time),
        numeric_("LC_NUMERIC", ""),
        language_("LANGUAGE", E.language) {}

 private:
  kqtest::TScopedEnv lang_, all_, messages_, time_, numeric_, language_;
};

std::string Describe(const Environment& E) {
  return std::string("LANG=") + E.lang + " LC_ALL=" + E.all + " LC_MESSAGES=" + E.messages +
         " LC_TIME=" + E.time + " LANGUAGE=" + E.language;
}

// The locale of each category as the C library takes it from the environment (a locale object
// made from "", asked for its categories' names) is the one the resolver names.
TEST(UserLanguage, LocalesAreTheOnesTheCLibraryTakes) {
  kqtest::TScopedLocales locales({"de_DE", "fr_FR", "C"});
  ASSERT_TRUE(locales.Ready()) << locales.Why();
  const Environment rows[] = {
      {"de_DE.UTF-8", "", "", "", ""},
      {"de_DE.UTF-8", "", "", "fr_FR.UTF-8", "fr"},
      {"de_DE.UTF-8", "fr_FR.UTF-8", "", "C.UTF-8", ""},
      {"", "", "fr_FR.UTF-8", "de_DE.UTF-8", ""},
      {"", "", "", "", "fr"},
      {"C.UTF-8", "", "de_DE.UTF-8", "", ""},
  };
  for (const Environment& e : rows) {
    SCOPED_TRACE(Describe(e));
    const ScopedEnvironment scope(e);
    locale_t c = newlocale(LC_ALL_MASK, "", nullptr);
    ASSERT_NE(c, nullptr);
    const struct {
      int category;
      const char* name;
    } categories[] = {
        {LC_TIME, "LC_TIME"}, {LC_NUMERIC, "LC_NUMERIC"}, {LC_MESSAGES, "LC_MESSAGES"}};
    for (const auto& k : categories)
      EXPECT_EQ(KQEnvironmentLocale(k.name), nl_langinfo_l(_NL_LOCALE_NAME(k.category), c))
          << k.name;
    freelocale(c);
  }
}

// The languages of messages come in the order gettext takes them: over a table of environments
// the first of them with a catalogue is the one gettext translates into (catalogues for German
// and French made here).
TEST(UserLanguage, LanguagesComeInGettextsOrder) {
  KQ_REQUIRE_PEERS("msgfmt", "gettext");
  kqtest::TScopedLocales locales({"de_DE", "fr_FR", "C"});
  ASSERT_TRUE(locales.Ready()) << locales.Why();
  kqtest::TScratchDir dir("kq_gettext");
  for (const std::string l : {"de", "fr"}) {
    std::ofstream(dir / (l + ".po")) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; "
                                        "charset=UTF-8\\n\"\n\nmsgid \"lang\"\nmsgstr \""
                                     << l << "\"\n";
    ASSERT_TRUE(kqtest::RunTool("mkdir -p " + kqtest::ShellQuoted(dir / l) +
                                "/LC_MESSAGES && msgfmt -o " + kqtest::ShellQuoted(dir / l) +
                                "/LC_MESSAGES/kq.mo " + kqtest::ShellQuoted(dir / (l + ".po"))));
  }
  const struct {
    Environment env;
    const char* chosen;  // "lang": none of the catalogues
  } rows[] = {
      {{"de_DE.UTF-8", "", "", "", "fr:en"}, "fr"},
      {{"de_DE.UTF-8", "", "", "", ""}, "de"},
      {{"de_DE.UTF-8", "", "", "", "eo:de"}, "de"},
      {{"de_DE.UTF-8", "", "", "", "en:fr"}, "fr"},
      {{"C", "", "", "", "fr"}, "lang"},
      {{"POSIX", "", "", "", "fr"}, "lang"},
      {{"C.UTF-8", "", "", "", "fr"}, "fr"},
      {{"", "", "", "", "fr"}, "lang"},
      {{"de_DE.UTF-8", "fr_FR.UTF-8", "", "", ""}, "fr"},
      {{"de_DE.UTF-8", "de_DE.UTF-8", "", "", "fr:de"}, "fr"},
      {{"de_DE.UTF-8", "", "C", "", "fr"}, "lang"},
      {{"fr_FR.UTF-8", "", "de_DE.UTF-8", "fr_FR.UTF-8", ""}, "de"},
  };
  const char* locpath = std::getenv("LOCPATH");
  for (const auto& r : rows) {
    SCOPED_TRACE(Describe(r.env));
    std::string command = "env -i TEXTDOMAINDIR=" + kqtest::ShellQuoted(dir.Dir());
    if (locpath != nullptr) command += " LOCPATH=" + kqtest::ShellQuoted(locpath);
    for (const auto& [name, value] : {std::pair{"LANG", r.env.lang},
                                      {"LC_ALL", r.env.all},
                                      {"LC_MESSAGES", r.env.messages},
                                      {"LC_TIME", r.env.time},
                                      {"LANGUAGE", r.env.language}})
      if (*value != '\0') command += std::string(" ") + name + "=" + value;
    const std::string gettext = kqtest::CaptureText(command + " gettext -d kq lang");
    EXPECT_EQ(gettext, r.chosen);

    const ScopedEnvironment scope(r.env);
    std::string ours = "lang";
    for (const std::string& l : KQEnvironmentLanguages()) {
      const std::string language = KQLanguageOfLocale(l);
      if (language == "de" || language == "fr") {
        ours = language;
        break;
      }
    }
    EXPECT_EQ(ours, gettext);
  }
}

// The formats go with the language shown unless the user chose a locale for them: the program's
// language wins over everything, LANGUAGE over LANG, and LC_ALL or the category's own variable
// over LANGUAGE.
TEST(UserLanguage, FormatsFollowTheLanguageShown) {
  const struct {
    Environment env;
    const char* program;
    const char* time;  // the format locale's name for dates
    int primary;       // of the first language shown
  } rows[] = {
      {{"de_DE.UTF-8", "", "", "", "fr:en"}, "", "fr_DE", 12},
      {{"de_CH.UTF-8", "", "", "", "fr"}, "", "fr_CH", 12},
      {{"de_DE.UTF-8", "", "", "", "pt_BR:pt"}, "", "pt_BR", 22},
      {{"de_DE.UTF-8", "", "", "", ""}, "", "de_DE.UTF-8", 7},
      {{"en_US.UTF-8", "", "", "", "en_GB:en"}, "", "en_US.UTF-8", 9},
      {{"de_DE.UTF-8", "", "", "de_AT.UTF-8", "fr"}, "", "de_AT.UTF-8", 12},
      {{"de_DE.UTF-8", "fr_FR.UTF-8", "", "", "el"}, "", "fr_FR.UTF-8", 8},
      {{"C", "", "", "", "fr"}, "", "C", 9},
      {{"", "", "", "", ""}, "", "C", 9},
      {{"", "", "fr_FR.UTF-8", "", ""}, "", "fr_FR.UTF-8", 12},
      {{"de_DE.UTF-8", "", "", "", "fr:en"}, "de", "de_DE.UTF-8", 7},
      {{"fr_CA.UTF-8", "", "", "", ""}, "de", "de_CA", 7},
      {{"de_DE.UTF-8", "", "", "en_GB.UTF-8", ""}, "fr", "fr_GB", 12},
      {{"C.UTF-8", "", "", "", ""}, "en", "C.UTF-8", 9},
      {{"de_DE.UTF-8", "", "", "", ""}, "zh_TW", "zh_TW", 4},
      {{"fil_PH.UTF-8", "", "", "", ""}, "", "fil_PH.UTF-8", 9},  // Filipino has none
      {{"de_DE.UTF-8", "", "", "", "fi"}, "", "fi_DE", 11},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(Describe(r.env) + " program=" + r.program);
    const ScopedEnvironment scope(r.env);
    KQSetProgramLanguage(r.program);
    EXPECT_EQ(KQFormatLocaleName("LC_TIME"), r.time);
    EXPECT_EQ(KQSystemPrimaryLanguage(), r.primary);
    if (*r.program != '\0') EXPECT_EQ(KQUserLanguages(), std::vector<std::string>{r.program});
  }
  KQSetProgramLanguage("");
}

// The parts of the names the C library, gettext and language tags write.
TEST(UserLanguage, LocaleNamesSplitIntoTheirParts) {
  const struct {
    const char* name;
    const char *language, *territory, *codeset, *modifier;
    bool c;
  } rows[] = {
      {"de_DE.UTF-8@euro", "de", "DE", "UTF-8", "euro", false},
      {"sr_RS@latin", "sr", "RS", "", "latin", false},
      {"zh-TW", "zh", "TW", "", "", false},
      {"fil_PH", "fil", "PH", "", "", false},
      {"pt", "pt", "", "", "", false},
      {"C.UTF-8", "C", "", "UTF-8", "", true},
      {"POSIX", "POSIX", "", "", "", true},
      {"", "", "", "", "", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const TKQLocaleParts p = KQSplitLocaleName(r.name);
    EXPECT_EQ(p.Language, r.language);
    EXPECT_EQ(p.Territory, r.territory);
    EXPECT_EQ(p.Codeset, r.codeset);
    EXPECT_EQ(p.Modifier, r.modifier);
    EXPECT_EQ(KQIsCLocaleName(r.name), r.c);
  }
}

}  // namespace
