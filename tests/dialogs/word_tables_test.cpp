#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/settings.h"
#include "core/word_table.h"
#include "dialogs/word_tables.h"

namespace {

class WordTables : public ::testing::Test {
 protected:
  void SetUp() override {
    fSaved = KQWordTableStorage();
    fLanguage = GlobalSettings().MsgLanguage();
    for (auto& row : KQWordTableStorage())
      for (auto& s : row) s.clear();
    BuildWordTables();
  }
  void TearDown() override {
    KQWordTableStorage() = fSaved;
    GlobalSettings().SetMsgLanguage(fLanguage);
  }

 private:
  TKQWordTable fSaved;
  TMsgLanguage fLanguage = msSystem;
};

// The printf conversions in a text ("%%" is none).
std::string Conversions(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (s[i + 1] == 'd' || s[i + 1] == 's') out.push_back(s[i + 1]);
  }
  return out;
}

}  // namespace

TEST_F(WordTables, EnglishRowIsComplete) {
  const TKQWordTable& t = KQWordTableStorage();
  for (int i = 0; i < kKQWordTableEntries; ++i) {
    EXPECT_FALSE(t[msEnglish][i].empty()) << i;
    EXPECT_EQ(t[msEnglish][i], KQEnglishWord(i));
  }
  for (const auto& s : t[msSystem]) EXPECT_TRUE(s.empty());
  for (const auto& s : t[msUser]) EXPECT_TRUE(s.empty());

  struct Case {
    int index;
    const char* text;
  } cases[] = {
      {0, "Preview"},
      {5, "Lock preview"},
      {6, "Copy Result to Original"},
      {91, "Print"},
      {128, "Automatically updates your preview with the changes you have selected"},
      {145, "Fit"},
      {227, "Rotate 180\xC2\xB0"},
      {286, "Display the image at full size (100% zoom)"},
      {417, "\"%s\" is not a valid folder"},
      {420, "Specify a new name for \"%s\""},
      {431, "Fill page"},
      {461, "Pages Down"},
  };
  for (const Case& c : cases) EXPECT_EQ(t[msEnglish][c.index], c.text) << c.index;
  EXPECT_STREQ(KQEnglishWord(462), "");
  EXPECT_STREQ(KQEnglishWord(-1), "");
}

TEST_F(WordTables, OnlyTheTemplatesHavePlaceholders) {
  for (int i = 0; i < kKQWordTableEntries; ++i) {
    std::string expected;
    if (i == 153) expected = "dd";
    if (i == 154) expected = "d";
    if (i == 417 || i == 420 || i == 455 || i == 458) expected = "s";
    EXPECT_EQ(Conversions(KQEnglishWord(i)), expected) << i;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, KQEnglishWord(153), 2, 5);
  EXPECT_STREQ(buf, "Page 2 of 5");
  std::snprintf(buf, sizeof buf, KQEnglishWord(154), 7);
  EXPECT_STREQ(buf, "7 pages");
}

TEST_F(WordTables, TranslationsNotYetGivenAnswerInEnglish) {
  for (TMsgLanguage lang : {msDutch, msGreek, msPolish, msUser, msItalian}) {
    GlobalSettings().SetMsgLanguage(lang);
    EXPECT_EQ(KQWordTableGet(431), "Fill page") << lang;
    EXPECT_EQ(KQWordTableGet(128),
              "Automatically updates your preview with the changes you have selected");
    EXPECT_EQ(KQWordTableGet(123), "Rate");
  }
}

TEST(LanguageInfo, CodePagesOfTheRows) {
  struct Case {
    TMsgLanguage lang;
    uint16_t codePage;
    uint8_t charSet;
    const char* font;
  } cases[] = {
      {msSystem, 0, 1, ""},
      {msEnglish, 1252, 1, ""},
      {msGreek, 1253, 161, ""},
      {msRussian, 1251, 204, ""},
      {msPolish, 1250, 1, ""},
      {msJapanese, 932, 1, ""},
      {msFarsi, 1256, 178, "Tahoma"},
      {msChinese, 936, 1, ""},
      {msChineseTraditional, 936, 1, ""},
      {msChineseTraditionalBig5, 950, 1, ""},
      {msTurkish, 1254, 1, ""},
      {msKorean, 949, 1, ""},
      {msArabic, 1256, 1, "Tahoma"},
      {msSerbian, 1250, 1, ""},
      {msUser, 1252, 1, ""},
  };
  for (const Case& c : cases) {
    const TKQLANGUAGECHARINFO& info = KQLanguageCharInfo(c.lang);
    EXPECT_EQ(info.CodePage, c.codePage) << c.lang;
    EXPECT_EQ(info.CharSet, c.charSet) << c.lang;
    EXPECT_STREQ(info.FontName, c.font) << c.lang;
  }
}
