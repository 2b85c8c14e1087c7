/*
 * Pins down the values and layouts that other code relies on: pixel struct offsets, enumeration
 * ordinals, per-format tables, language records and set algebra. Struct layout is settled by
 * static_assert, so a wrong offset stops compilation, while the rest runs as independent tests
 * that share no state. The table-driven tests stream a name or index into each failure, so one run
 * reports every row that differs.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "base/kq_set.h"
#include "core/defs.h"

// Size 3 leaves no room for padding, so an array of these steps 3 bytes per pixel, like a packed
// 24-bit row.
static_assert(sizeof(TRGB) == 3);
static_assert(offsetof(TRGB, b) == 0 && offsetof(TRGB, r) == 2);
static_assert(sizeof(TRGB48) == 6 && offsetof(TRGB48, r) == 0 && offsetof(TRGB48, b) == 4);
static_assert(sizeof(TCMYK) == 4 && offsetof(TCMYK, k) == 3);
static_assert(sizeof(TRGBA) == 4 && offsetof(TRGBA, a) == 3);

TEST(Defs, EnumerationOrdinals) {
  struct Case {
    const char* name;
    int ordinal;
    int expected;
  };
  // Ordinals are sampled: a value inserted before kq16g would turn its 4 into 5 and fail here, but
  // one appended after the last sample goes unnoticed.
  const Case cases[] = {
      {"kqnull", kqnull, 0},
      {"kq16g", kq16g, 4},
      {"kq32RGB", kq32RGB, 10},
      {"rfFastLinear", rfFastLinear, 9},
      {"rfWICFant", rfWICFant, 17},
      {"kqrBicubic", kqrBicubic, 3},
      {"kqcmsYCBCR", kqcmsYCBCR, 8},
      {"msEnglish", msEnglish, 1},
      {"msFarsi", msFarsi, 15},
      {"msUser", msUser, 26},
      {"kqbsPhotoLike", kqbsPhotoLike, 13},
      {"kqsBACKCOLORSELECT", kqsBACKCOLORSELECT, 11},
      {"kquMILES", kquMILES, 10},
      {"kqmfnENDOFSTREAM", kqmfnENDOFSTREAM, 2},
      {"kqlExclusion", kqlExclusion, 13},
      {"kqlStamp", kqlStamp, 30},
      {"kqlLuminosity2", kqlLuminosity2, 43},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ordinal, c.expected) << c.name;
}

TEST(Defs, PixelFormatBitsAndChannels) {
  // Indexed by format ordinal: entry 4 is kq16g, with 16 bits in one channel. A new format needs
  // an entry in both arrays before the count grows, or the loop reads past their end.
  const int bits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
  const int channels[] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
  for (int f = 0; f < kKQPixelFormatCount; ++f) {
    EXPECT_EQ(KQPixelFormatBits[f], bits[f]) << f;
    EXPECT_EQ(KQPixelFormatChannels[f], channels[f]) << f;
  }
}

TEST(Defs, RedIsFirstIn48BitAndLastIn24Bit) {
  const TRGB48 red48{65535, 0, 0};
  const TRGB red24{0, 0, 255};
  uint16_t words[3];
  std::memcpy(words, &red48, 6);
  EXPECT_EQ(words[0], 65535);
  EXPECT_EQ(words[2], 0);
  uint8_t bytes[3];
  std::memcpy(bytes, &red24, 3);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[2], 255);
}

TEST(Defs, LanguageCharInfo) {
  struct Case {
    TMsgLanguage lang;
    int charset;
    const char* font;
    int codepage;
  };
  const Case cases[] = {
      {msSystem, 1, "", 0},
      {msEnglish, 1, "", 1252},
      {msGreek, 161, "", 1253},
      {msRussian, 204, "", 1251},
      {msPolish, 1, "", 1250},
      {msJapanese, 1, "", 932},
      {msFarsi, 178, "Tahoma", 1256},
      {msChinese, 1, "", 936},
      {msChineseTraditionalBig5, 1, "", 950},
      {msTurkish, 1, "", 1254},
      {msKorean, 1, "", 949},
      {msArabic, 1, "Tahoma", 1256},
      {msSerbian, 1, "", 1250},
      {msUser, 1, "", 1252},
  };
  for (const Case& c : cases) {
    const TKQLANGUAGECHARINFO& i = KQLanguageCharInfo(c.lang);
    EXPECT_EQ(i.CharSet, c.charset) << c.lang;
    // Compares characters, and a null FontName would not match "".
    EXPECT_STREQ(i.FontName, c.font) << c.lang;
    EXPECT_EQ(i.CodePage, c.codepage) << c.lang;
  }
}

TEST(Defs, WordTableStartsEmpty) {
  const TKQWordTable& t = KQWordTableStorage();
  // 27 is msUser (26) plus one, so a language value indexes the table directly.
  EXPECT_EQ(t.size(), 27u);
  EXPECT_EQ(t[0].size(), 482u);
  EXPECT_TRUE(t[msEnglish][0].empty());
}

TEST(Defs, ExceptionCarriesItsText) {
  try {
    throw EKQException("Unsupported pixel format");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported pixel format");
  }
}

TEST(KQSet, Operations) {
  TKQPixelFormatSet a{kq1g, kq24RGB};
  const TKQPixelFormatSet b{kq24RGB, kq32RGB};
  EXPECT_TRUE(a.Contains(kq1g));
  EXPECT_FALSE(a.Contains(kq8p));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(a + b, (TKQPixelFormatSet{kq1g, kq24RGB, kq32RGB}));
  EXPECT_EQ(a - b, TKQPixelFormatSet{kq1g});
  EXPECT_EQ(a * b, TKQPixelFormatSet{kq24RGB});
  // The operator tests for a subset; b fails below because a lacks kq32RGB.
  EXPECT_TRUE(TKQPixelFormatSet{kq24RGB} <= a);
  EXPECT_FALSE(b <= a);
  a.Exclude(kq1g).Exclude(kq24RGB);
  EXPECT_TRUE(a.Empty());
  // Ordinals outside the range are never members.
  a.Include(static_cast<TKQPixelFormat>(11)).Include(static_cast<TKQPixelFormat>(-1));
  EXPECT_TRUE(a.Empty());
  TKQSet<int, 256> wide;
  wide.Include(255).Include(64).Include(63);
  EXPECT_EQ(wide.Count(), 3);
  EXPECT_TRUE(wide.Contains(255));
}
