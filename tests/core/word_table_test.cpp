#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/word_table.h"
#include "support/files.h"

namespace {

// Keeps the shared table, the message language and the user's locale as
// they were before each test.
class WordTable : public ::testing::Test {
 protected:
  void SetUp() override {
    fSaved = KQWordTableStorage();
    fLanguage = GlobalSettings().MsgLanguage();
    for (auto& row : KQWordTableStorage())
      for (auto& s : row) s.clear();
    for (uint16_t i = 0; i < kKQWordTableEntries; ++i)
      KQWordTableSet(msEnglish, i, "en" + std::to_string(i));
  }
  void TearDown() override {
    KQWordTableStorage() = fSaved;
    GlobalSettings().SetMsgLanguage(fLanguage);
    KQSetUserLocaleId({});
  }

 private:
  TKQWordTable fSaved;
  TMsgLanguage fLanguage = msSystem;
};

}  // namespace

TEST_F(WordTable, ChosenLanguageFallsBackToEnglish) {
  KQWordTableSet(msNorwegian, 5, "no5");
  GlobalSettings().SetMsgLanguage(msNorwegian);
  EXPECT_EQ(KQWordTableGet(5), "no5");
  EXPECT_EQ(KQWordTableGet(6), "en6");
  GlobalSettings().SetMsgLanguage(msUser);
  EXPECT_EQ(KQWordTableGet(5), "en5");
  KQWordTableSet(msUser, 5, "mine");
  EXPECT_EQ(KQWordTableGet(5), "mine");
  EXPECT_EQ(KQWordTableGet(461), "en461");
}

TEST_F(WordTable, SystemLanguageFollowsTheLocale) {
  KQWordTableSet(msDanish, 0, "Eksempel");
  KQWordTableSet(msChinese, 0, "zh-CN");
  KQWordTableSet(msChineseTraditionalBig5, 0, "zh-TW");
  KQWordTableSet(msChineseTraditional, 0, "never chosen");
  GlobalSettings().SetMsgLanguage(msSystem);
  struct Case {
    const char* locale;
    const char* entry0;
  } cases[] = {
      {"da_DK.UTF-8", "Eksempel"}, {"zh_CN.UTF-8", "zh-CN"}, {"zh_TW.UTF-8", "zh-TW"},
      {"zh_HK.UTF-8", "en0"},      {"he_IL.UTF-8", "en0"},   {"C", "en0"},
  };
  for (const Case& c : cases) {
    KQSetUserLocaleId(KQLocaleIdFromName(c.locale));
    EXPECT_EQ(KQWordTableGet(0), c.entry0) << c.locale;
    EXPECT_EQ(KQWordTableGet(1), "en1") << c.locale;
  }
}

// Without a locale of its own the table takes the first language of the environment it has a
// row for, LANGUAGE first as gettext takes it, English stopping the search.
TEST_F(WordTable, SystemLanguageIsTheEnvironmentsFirstSpokenOne) {
  KQWordTableSet(msFrench, 0, "fr0");
  KQWordTableSet(msDanish, 0, "da0");
  KQWordTableSet(msChineseTraditionalBig5, 0, "zh-TW");
  GlobalSettings().SetMsgLanguage(msSystem);
  const struct {
    const char* all;
    const char* lang;
    const char* language;
    const char* entry0;
  } rows[] = {
      {"", "de_DE.UTF-8", "fr:en", "fr0"},
      {"", "de_DE.UTF-8", "eo:da_DK", "da0"},
      {"", "uk_UA.UTF-8", "uk:en:fr", "en0"},
      {"", "uk_UA.UTF-8", "", "en0"},
      {"", "C", "fr", "en0"},
      {"da_DK.UTF-8", "fr_FR.UTF-8", "", "da0"},
      {"", "zh_HK.UTF-8", "zh_HK:zh_TW", "zh-TW"},
      {"", "", "", "en0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.all) + " " + r.lang + " " + r.language);
    kqtest::TScopedEnv all("LC_ALL", r.all), messages("LC_MESSAGES", ""), lang("LANG", r.lang),
        language("LANGUAGE", r.language);
    EXPECT_EQ(KQWordTableGet(0), r.entry0);
    EXPECT_EQ(KQWordTableGet(1), "en1");
  }
}

TEST_F(WordTable, EightBitTextsInTheLanguagesCodePage) {
  KQWordTableSetAnsi(msRussian, 0, "\xCF\xF0\xEE\xF1\xEC\xEE\xF2\xF0");
  KQWordTableSetAnsi(msChineseTraditional, 0, "\xEE\x41\xD3\x5B");
  KQWordTableSetAnsi(msChineseTraditionalBig5, 0, "\xB9\x77\xC4\xFD");
  KQWordTableSetAnsi(msGreek, 3, "\xCF\xCA");
  KQWordTableSetAnsi(128 + msFrench, 1, "Aper\xE7u");  // the language is taken modulo 128
  const TKQWordTable& t = KQWordTableStorage();
  EXPECT_EQ(t[msRussian][0], "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x81\xD0\xBC\xD0\xBE\xD1\x82\xD1\x80");
  EXPECT_EQ(t[msChineseTraditional][0], "\xE9\xA0\x90\xE8\xA6\xBD");
  EXPECT_EQ(t[msChineseTraditional][0], t[msChineseTraditionalBig5][0]);
  EXPECT_EQ(t[msGreek][3], "\xCE\x9F\xCE\x9A");
  EXPECT_EQ(t[msFrench][1], "Aper\xC3\xA7u");
}

TEST_F(WordTable, OutOfRangeArgumentsAreIgnored) {
  KQWordTableSet(27, 0, "x");
  KQWordTableSet(msEnglish, kKQWordTableEntries, "x");
  KQWordTableSetAnsi(msEnglish, 65535, "x");
  KQWordTableSetAnsi(255, 0, "x");  // 127 after the modulo
  EXPECT_EQ(KQWordTableGet(0), "en0");
  EXPECT_EQ(KQWordTableGet(kKQWordTableEntries), "");
  EXPECT_EQ(KQWordTableGet(65535), "");
}

TEST(Locale, NamesToIdentifiersToLanguages) {
  struct Case {
    const char* name;
    TKQLocaleId id;
    TMsgLanguage lang;
  } cases[] = {
      {"da_DK.UTF-8", {6, 1}, msDanish},
      {"de_AT", {7, 1}, msGerman},
      {"zh_TW.UTF-8", {4, 1}, msChineseTraditionalBig5},
      {"zh_CN.GB18030", {4, 2}, msChinese},
      {"zh_HK", {4, 3}, msEnglish},
      {"zh_SG", {4, 4}, msEnglish},
      {"sr_RS@latin", {26, 1}, msSerbian},
      {"hr_HR.UTF-8", {26, 1}, msSerbian},
      {"nb_NO.UTF-8", {20, 1}, msNorwegian},
      {"fa_IR", {41, 1}, msFarsi},
      {"pt_BR.UTF-8", {22, 1}, msPortuguese},
      {"ja_JP.eucJP", {17, 1}, msJapanese},
      {"he_IL.UTF-8", {13, 1}, msEnglish},
      {"C", {9, 1}, msEnglish},
      {"POSIX", {9, 1}, msEnglish},
      {"C.UTF-8", {9, 1}, msEnglish},
      {"", {9, 1}, msEnglish},
      {"xx_YY", {0, 0}, msEnglish},
      {"zh-TW", {4, 1}, msChineseTraditionalBig5},  // a language tag
      {"DE_de", {7, 1}, msGerman},
      {"fil_PH.UTF-8", {0, 0}, msEnglish},  // Filipino, not Finnish
      {"fi_FI@euro", {11, 1}, msFinnish},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KQLocaleIdFromName(c.name), c.id) << c.name;
    EXPECT_EQ(KQLanguageFromLocaleId(c.id), c.lang) << c.name;
  }
}
