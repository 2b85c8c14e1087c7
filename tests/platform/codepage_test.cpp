#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "platform/codepage.h"

TEST(CodePage, DecodesEachSupportedPage) {
  struct Case {
    uint16_t page;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {0, "\xE9\x80", "\xC3\xA9\xE2\x82\xAC"},             // é € (system page 1252)
      {1250, "\xB3\xF3\xBF", "\xC5\x82\xC3\xB3\xC5\xBC"},  // ł ó ż
      {1251, "\xCF\xF0\xEE\xF1\xEC\xEE\xF2\xF0",           // Просмотр
       "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x81\xD0\xBC\xD0\xBE\xD1\x82\xD1\x80"},
      {1252, "Caf\xE9", "Caf\xC3\xA9"},
      {1253, "\xCF\xCA", "\xCE\x9F\xCE\x9A"},                 // ΟΚ
      {1254, "\xFE", "\xC5\x9F"},                             // ş
      {1256, "\xC7", "\xD8\xA7"},                             // ا
      {932, "\x83\x76", "\xE3\x83\x97"},                      // プ
      {936, "\xEE\x41\xD3\x5B", "\xE9\xA0\x90\xE8\xA6\xBD"},  // 預覽 written in GBK
      {950, "\xB9\x77\xC4\xFD", "\xE9\xA0\x90\xE8\xA6\xBD"},  // 預覽 written in Big5
      {949, "\xB9\xCC\xB8\xAE", "\xEB\xAF\xB8\xEB\xA6\xAC"},  // 미리
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(KQCodePageToUTF8(c.page, c.bytes, out)) << c.page;
    EXPECT_EQ(out, c.utf8) << c.page;
    std::string back;
    EXPECT_TRUE(KQUTF8ToCodePage(c.page, c.utf8, back)) << c.page;
    EXPECT_EQ(back, c.bytes) << c.page;
  }
}

TEST(CodePage, BadInputIsReplacedAndReported) {
  std::string out;
  // 0x81 is undefined in Windows-1252; a lone Shift-JIS lead byte ends the text.
  EXPECT_FALSE(KQCodePageToUTF8(1252, "a\x81z", out));
  EXPECT_EQ(out, "a\xEF\xBF\xBDz");
  EXPECT_FALSE(KQCodePageToUTF8(932, "ab\x83", out));
  EXPECT_EQ(out, "ab\xEF\xBF\xBD");
  // Cyrillic has no place in Windows-1252; broken UTF-8 neither.
  EXPECT_FALSE(KQUTF8ToCodePage(1252, "x\xD0\x9Fy", out));
  EXPECT_EQ(out, "x?y");
  EXPECT_FALSE(KQUTF8ToCodePage(1252, "x\xC3", out));
  EXPECT_EQ(out, "x?");
}

TEST(CodePage, UnsupportedPagesFail) {
  std::string out = "stale";
  EXPECT_FALSE(KQCodePageToUTF8(437, "abc", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(KQUTF8ToCodePage(65001, "abc", out));
  EXPECT_FALSE(KQCodePageSupported(1200));
  EXPECT_TRUE(KQCodePageSupported(0));
}

// ASCII texts skip the conversion modules: every page must keep the 128 ASCII
// bytes (controls and NUL too) as the system's own converter does.
TEST(CodePage, AsciiTextsAreTheSameInEveryPage) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  for (const uint16_t page :
       {0, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
    ASSERT_TRUE(KQCodePageSupported(page)) << page;
    const std::string name = "CP" + std::to_string(page == 0 ? KQ_SYSTEM_CODEPAGE : page);
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << name;
    std::string system(ascii.size() * 4, '\0');
    char* in = ascii.data();
    size_t inLeft = ascii.size(), outLeft = system.size();
    char* o = system.data();
    EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<size_t>(-1)) << name;
    // Vietnamese holds each letter back for a tone mark that may follow.
    EXPECT_NE(iconv(cd, nullptr, nullptr, &o, &outLeft), static_cast<size_t>(-1)) << name;
    iconv_close(cd);
    system.resize(system.size() - outLeft);
    EXPECT_EQ(system, ascii) << name;
    std::string out = "stale", back = "stale";
    EXPECT_TRUE(KQCodePageToUTF8(page, ascii, out)) << page;
    EXPECT_EQ(out, ascii) << page;
    EXPECT_TRUE(KQUTF8ToCodePage(page, ascii, back)) << page;
    EXPECT_EQ(back, ascii) << page;
    EXPECT_TRUE(KQCodePageToUTF8(page, "", out)) << page;
    EXPECT_TRUE(out.empty()) << page;
  }
}
