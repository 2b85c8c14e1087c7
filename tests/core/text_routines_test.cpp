#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "core/string_routines.h"
#include "core/text_routines.h"
#include "platform/locale_format.h"
#include "platform/stream.h"

namespace {

// Runs the checks in the C locale and again in one with a decimal comma:
// the library's number texts must not notice the difference.
void InBothLocales(const std::function<void()>& checks) {
  checks();
  TCommaLocale comma;
  if (comma.Active()) {
    SCOPED_TRACE("de_DE.UTF-8");
    checks();
  }
}

}  // namespace

TEST(FloatText, GeneralFormIgnoresTheLocale) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0, "0"},
      {2.0, "2"},
      {0.1 + 0.2, "0.3"},  // 15 significant digits hide the binary tail
      {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-6, "1.5E-6"},
      {-1.25e-7, "-1.25E-7"},
  };
  InBothLocales([&] {
    for (const Case& c : cases) EXPECT_EQ(KQFloatToStr(c.x), c.text) << c.x;
  });
}

TEST(FloatText, FormattedForms) {
  struct Case {
    double x;
    TFloatFormat f;
    int precision, digits;
    const char* text;
  } cases[] = {
      {3.14159, ffFixed, 15, 2, "3.14"},
      {2.5, ffFixed, 15, 0, "3"},  // halves away from zero
      {-2.5, ffFixed, 15, 0, "-3"},
      {0.004, ffFixed, 15, 2, "0.00"},
      {9.999, ffFixed, 15, 2, "10.00"},
      {1.23456789, ffFixed, 3, 4, "1.2300"},  // three significant digits, four decimals
      {0.125, ffFixed, 15, 2, "0.13"},
      {1234567.891, ffNumber, 15, 2, "1,234,567.89"},
      // The grouped form rounds a true half to even, as printf does; a value a hair off a
      // half is no half.
      {-1234.5, ffNumber, 15, 0, "-1,234"},
      {1048576.25, ffNumber, 18, 1, "1,048,576.2"},
      {-2.75, ffNumber, 18, 1, "-2.8"},
      {0.5, ffNumber, 18, 0, "0"},
      {0.125, ffNumber, 18, 2, "0.12"},
      {0.375, ffNumber, 18, 2, "0.38"},
      {1.005, ffNumber, 18, 2, "1.00"},
      {0.035, ffNumber, 18, 2, "0.04"},
      {99.5, ffNumber, 18, 0, "100"},
      // As printf, a negative rounding to zero keeps its sign in the grouped form; the fixed
      // form drops it, as it always has.
      {-0.04, ffNumber, 18, 1, "-0.0"},
      {-0.5, ffCurrency, 18, 0, "-0"},
      {-0.04, ffFixed, 15, 1, "0.0"},
      {1234.5, ffExponent, 4, 2, "1.235E+03"},
      {0.00012, ffExponent, 3, 0, "1.20E-4"},
      {1e20, ffGeneral, 15, 0, "1E20"},
      {12.5, ffGeneral, 2, 0, "13"},
  };
  InBothLocales([&] {
    for (const Case& c : cases)
      EXPECT_EQ(KQFloatToStrFW(c.x, c.f, c.precision, c.digits), c.text) << c.x;
  });
}

TEST(FloatText, DigitsWithTrim) {
  InBothLocales([] {
    EXPECT_EQ(KQFloatToStrDigits(2, false, 1.5), "1.50");
    EXPECT_EQ(KQFloatToStrDigits(2, true, 1.5), "1.5");
    EXPECT_EQ(KQFloatToStrDigits(2, true, 15.0), "15");
    EXPECT_EQ(KQFloatToStrDigits(0, true, 120.0), "120");  // no point: zeros stay
    EXPECT_EQ(KQFloatToStrDigits(2, false, 0.125), "0.13");
    EXPECT_EQ(KQFloatToStrDigits(2, true, -0.001), "0");
    EXPECT_EQ(KQFloatToStrFixedA(3, false, 2.0), "2.000");
  });
}

TEST(FloatText, SeparatorIsTheLibrarysOwn) {
  KQSetDecimalSeparator(',');
  EXPECT_EQ(KQGetDecimalSeparator(), ',');
  EXPECT_EQ(KQFloatToStrDigits(2, false, 1.5), "1,50");
  // The grouped form is shown to the user: the format locale's marks.
  EXPECT_EQ(KQFloatToStrFW(1234.5, ffNumber, 15, 1), "1,234.5");
  EXPECT_EQ(KQFloatToStr(1.5), "1.5");  // stored texts keep the point
  EXPECT_DOUBLE_EQ(KQStrToFloatDef("2.25", 0), 2.25);
  KQSetDecimalSeparator('.');
}

TEST(FloatText, Fractions) {
  struct Case {
    double x;
    int32_t num, den;
  } cases[] = {
      {0.75, 3, 4},
      {-2, -2, 1},
      {1e-20, 1, 999999999},
      {-1e-20, -1, 999999999},
      {1e25, 999999999, 1},
      {0.333333333333, 1, 3},
      {3.14159265358979, 355, 113},  // within 1e-6
      {5e9, 2147483647, 1},          // whole numbers beyond 32 bits saturate
  };
  for (const Case& c : cases) {
    int32_t num = 0, den = 0;
    KQFloatToFraction(num, den, c.x, 1e-6);
    EXPECT_EQ(num, c.num) << c.x;
    EXPECT_EQ(den, c.den) << c.x;
  }
  int32_t num = 7, den = 7;
  KQFloatToFraction(num, den, std::nan(""), 1e-6);
  EXPECT_EQ(den, 1);
  // A value that needs more than 32 bits stops at the last fraction that fits.
  KQFloatToFraction(num, den, 0.1234567890123, 0);
  EXPECT_GT(den, 0);
  EXPECT_NEAR(static_cast<double>(num) / den, 0.1234567890123, 1e-9);
}

TEST(SizeText, GroupedAndScaled) {
  struct Case {
    int64_t n;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {1023, "1,023 bytes"},
      {1024, "1 KB"},
      {1572864, "1,536 KB"},
      {10485759, "10,239 KB"},
      {15728640, "15 MB"},
      {10485760 + 524288, "10.5 MB"},
      {1610612736, "1.5 GB"},
  };
  InBothLocales([&] {
    for (const Case& c : cases) EXPECT_EQ(KQSizeToStr(c.n), c.text) << c.n;
    EXPECT_EQ(KQSizeToStrKB(5000, 10000), "5,000 bytes");
    EXPECT_EQ(KQSizeToStrKB(-5, 1024), "-5 bytes");
    EXPECT_EQ(KQIntToStrGrouped(-1234567), "-1,234,567");
    EXPECT_EQ(KQIntToStrGrouped(INT64_MIN), "-9,223,372,036,854,775,808");
  });
}

// Texts for the user's eyes take the format locale's own grouping and
// decimal marks, whatever the library's separator, so that the two never
// read alike; the library's own number texts keep theirs.
TEST(IntegerText, ShownNumbersTakeTheFormatLocalesMarks) {
  struct Case {
    const char* locale;
    std::vector<std::string> marks;  // any of these groups
    const char* decimal;
  } cases[] = {
      {"en_US", {","}, "."},
      {"de_DE", {"."}, ","},
      {"fr_FR", {" ", "\u00A0", "\u202F"}, ","},
      {"de_CH", {"'", "\u2019"}, "."},
  };
  for (const Case& c : cases) {
    for (char library : {'.', ','}) {
      SCOPED_TRACE(std::string(c.locale) + " " + library);
      KQSetFormatLocale(c.locale);
      KQSetDecimalSeparator(library);
      const std::string grouped = KQIntToStrGrouped(-1234567);
      std::string mark;
      for (const std::string& m : c.marks)
        if (grouped == "-1" + m + "234" + m + "567") mark = m;
      ASSERT_FALSE(mark.empty()) << grouped;
      EXPECT_NE(mark, c.decimal);
      EXPECT_EQ(KQFloatToStrFW(1234567.5, ffNumber, 15, 1),
                "1" + mark + "234" + mark + "567" + c.decimal + "5");
      EXPECT_EQ(KQSizeToStr(1572864), "1" + mark + "536 KB");
      EXPECT_EQ(KQSizeToStr(10485760 + 524288), std::string("10") + c.decimal + "5 MB");
      EXPECT_EQ(KQSizeToStr(int64_t{1536} * 1073741824), "1" + mark + "536 GB");
      // Stored numbers keep the library's separator.
      EXPECT_EQ(KQFloatToStrDigits(1, false, 2.5), std::string("2") + library + "5");
    }
  }
  KQSetDecimalSeparator('.');
  KQSetFormatLocale("");
}

TEST(IntegerText, HexAndParsing) {
  EXPECT_EQ(KQIntToHexA(255, 4), "00FF");
  EXPECT_EQ(KQIntToHexA(0xABCDEF12u, 2), "ABCDEF12");
  EXPECT_EQ(KQIntToHexA(static_cast<uint32_t>(-1), 1), "FFFFFFFF");
  EXPECT_EQ(KQIntToStrA(-42), "-42");

  struct Case {
    const char* s;
    int32_t v;
  } cases[] = {
      {"42", 42},
      {"  -17", -17},
      {"+5", 5},
      {"$FF", 255},
      {"0x10", 16},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", -1},
      {"12a", -1},
      {"", -1},
      {"4 ", -1},
      {"1.5", -1},
      {"-", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(KQStrToIntDefA(c.s, -1), c.v) << c.s;
  EXPECT_THROW(KQStrToInt("x1"), EConvertError);
  EXPECT_EQ(KQStrToInt("-3"), -3);
}

TEST(LenientFloat, PointOrCommaInEitherLocale) {
  struct Case {
    const char* s;
    double v;
  } cases[] = {
      {"2,25", 2.25},    {"2.25", 2.25}, {" 1.5 ", 1.5}, {"-0,5", -0.5}, {"1e3", 1000},
      {"1.5E-2", 0.015}, {".5", 0.5},    {"7", 7},       {"", -1},       {"abc", -1},
      {"1,2,3", -1},     {"1.2.3", -1},  {"1e", -1},     {"1e999", -1},
  };
  InBothLocales([&] {
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(KQStrToFloatDef(c.s, -1), c.v) << c.s;
    EXPECT_DOUBLE_EQ(KQStrToFloatDef(std::u16string(u"3,5"), 0), 3.5);
    double v = 9;
    EXPECT_TRUE(KQTextToFloat("2.5", v));
    EXPECT_DOUBLE_EQ(v, 2.5);
    EXPECT_FALSE(KQTextToFloat("2,5", v));
    EXPECT_FALSE(KQTextToFloat(nullptr, v));
    EXPECT_DOUBLE_EQ(v, 2.5);
  });
}

TEST(ColourText, RoundTripAndPartialTexts) {
  EXPECT_EQ(KQRGBToText(TRGB{3, 2, 1}), "1, 2, 3");
  struct Case {
    const char* s;
    TRGB expect;  // starting from {9, 9, 9}
  } cases[] = {
      {"1, 2, 3", {3, 2, 1}},     {"10,20", {9, 20, 10}},  // blue keeps its value
      {"300,0,0", {0, 0, 44}},                             // truncated to a byte
      {" 7 , x , 5 ", {5, 0, 7}},                          // a piece that is no number reads 0
      {"1,2,3,4", {3, 2, 1}},     {"", {9, 9, 0}},
  };
  for (const Case& c : cases) {
    TRGB rgb{9, 9, 9};
    KQTextToRGB(c.s, rgb);
    EXPECT_EQ(rgb, c.expect) << c.s;
  }
}

TEST(BoolText, Words) {
  EXPECT_EQ(KQBoolToText(true), "1");
  EXPECT_EQ(KQBoolToText(false), "0");
  for (const char* s : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_TRUE(KQTextToBool(s)) << s;
  for (const char* s : {"0", "yes", "", " 1", "tr"}) EXPECT_FALSE(KQTextToBool(s)) << s;
}

TEST(Colours, NearAndYCbCr) {
  EXPECT_TRUE(KQColorsNear(2, 0x102030, 0x122131));
  EXPECT_FALSE(KQColorsNear(2, 0x102030, 0x102033));
  EXPECT_TRUE(KQColorsNear(0, 0xFF102030, 0x00102030));  // the fourth byte is ignored

  int32_t y, cb, cr;
  KQRGBToYCbCr(y, cb, cr, TRGB{0, 0, 255});
  EXPECT_EQ(y, 76);
  EXPECT_EQ(cb, 84);
  EXPECT_EQ(cr, 255);
  TRGB bgr{};
  KQYCbCrToRGB(bgr, 128, 128, 128);
  EXPECT_EQ(bgr, (TRGB{128, 128, 128}));
  KQYCbCrToRGB(bgr, 255, 0, 255);
  EXPECT_EQ(bgr.r, 255);  // clamped
  EXPECT_EQ(bgr.g, 208);
  EXPECT_EQ(bgr.b, 28);
}

TEST(Strings, TrimCaseAndSubstrings) {
  EXPECT_EQ(KQRemoveControlChars("a\tb\x7F"
                                 "c\x01"),
            "abc");
  EXPECT_EQ(KQTrimA("\t a b \r\n"), "a b");
  EXPECT_EQ(KQUpperCaseA("abc \xC3\xA9\xC3\xBF \xD0\xBF\xCE\xB1 \xC4\x85"),
            "ABC \xC3\x89\xC5\xB8 \xD0\x9F\xCE\x91 \xC4\x84");
  EXPECT_EQ(KQLowerCaseA("ABC \xC3\x89 \xD0\x9F \xCE\x91 \xC5\x81"),
            "abc \xC3\xA9 \xD0\xBF \xCE\xB1 \xC5\x82");
  EXPECT_EQ(KQUpperCaseA("\xE3\x83\x97x\xFF"), "\xE3\x83\x97X\xFF");  // other bytes unchanged
  EXPECT_EQ(KQCopyA("abcdef", 2, 3), "bcd");
  EXPECT_EQ(KQCopyA("abcdef", 0, 2), "ab");
  EXPECT_EQ(KQCopyA("abcdef", 5, 100), "ef");
  EXPECT_EQ(KQCopyA("abcdef", 7, 1), "");
  EXPECT_EQ(KQCopyA("abcdef", 2, -1), "");
  EXPECT_EQ(KQPosA("cd", "abcdcd"), 3);
  EXPECT_EQ(KQPosA("x", "abc"), 0);
  EXPECT_EQ(KQPosA("", "abc"), 0);
}

TEST(Strings, HeapCopiesAndPowers) {
  char* a = KQStrNewA("hello");
  EXPECT_STREQ(a, "hello");
  KQStrDispose(a);
  EXPECT_EQ(KQStrNewA(nullptr), nullptr);
  char16_t* w = KQStrNewW(u"wide");
  char16_t buf[8];
  EXPECT_EQ(KQStrCopyW(buf, w), buf);
  EXPECT_EQ(std::u16string(buf), u"wide");
  KQStrDispose(w);

  EXPECT_EQ(KQPowerOfTwo(8, 3), 1 << 24);
  EXPECT_EQ(KQPowerOfTwo(16, 3), int64_t{1} << 48);
  EXPECT_EQ(KQPowerOfTwo(5, 0), 1);
  EXPECT_EQ(KQPowerOfTwo(32, 2), INT64_MAX);
}

TEST(FileNames, SplitOnSlash) {
  struct Case {
    const char* name;
    const char* path;
    const char* file;
    const char* extDot;
  } cases[] = {
      {"/home/u/Pic.JPG", "/home/u/", "Pic.JPG", ".jpg"},
      {"rel/dir.d/file", "rel/dir.d/", "file", ""},  // a dot in the folder is no extension
      {"a.tar.GZ", "", "a.tar.GZ", ".gz"},
      {"/", "/", "", ""},
      {"C:\\x\\y.png", "", "C:\\x\\y.png", ".png"},  // backslash is a name character here
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KQExtractFilePathW(c.name), c.path) << c.name;
    EXPECT_EQ(KQExtractFileNameW(c.name), c.file) << c.name;
    EXPECT_EQ(KQExtractFileExt(c.name, true), c.extDot) << c.name;
  }
  EXPECT_EQ(KQExtractFileExtW("x/y.Png", false), "png");

  EXPECT_TRUE(KQExtInList("JPG", "*.jpg;*.jpeg"));
  EXPECT_TRUE(KQExtInList(".jpeg", "*.JPG;*.JPEG"));
  EXPECT_FALSE(KQExtInList("jp", "*.jpg;*.jpeg"));
  EXPECT_FALSE(KQExtInList("", "*.jpg;*."));
  EXPECT_TRUE(KQFileExtInList("/v/clip.MPG", "*.mpe;*.mpg"));
  EXPECT_FALSE(KQFileExtInList("/v/clip", "*.mpe;*.mpg"));
}

TEST(FileNames, AddressTypes) {
  struct Case {
    const char* s;
    int32_t type;
  } cases[] = {{"http://a", 1}, {"HTTPS://a", 2}, {"Ftp://x", 3},     {"file:///x", 0},
               {"http:/a", 0},  {"", 0},          {"/tmp/http://", 0}};
  for (const Case& c : cases) EXPECT_EQ(KQGetURLType(c.s), c.type) << c.s;
}

TEST(FileNames, SizesAndDates) {
  char dir[] = "/tmp/kqtextXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string name = std::string(dir) + "/f.bin";
  FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite("12345", 1, 5, f);
  std::fclose(f);

  EXPECT_EQ(KQGetFileSize(name), 5);
  EXPECT_EQ(KQGetFileSize(dir), 0);
  EXPECT_EQ(KQGetFileSize(name + ".none"), 0);
  int64_t size = -1;
  double created = -1, written = -1;
  EXPECT_TRUE(KQGetFileDetails(name, size, created, written));
  EXPECT_EQ(size, 5);
  EXPECT_GT(written, 40000.0);  // a date after 2009
  EXPECT_GT(created, 40000.0);
  EXPECT_FALSE(KQGetFileDetails(name + ".none", size, created, written));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(written, 0);
  unlink(name.c_str());
  rmdir(dir);
}

TEST(Guids, TextRoundTrip) {
  const TGUID g{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  const std::string s = KQGUIDToString(g);
  EXPECT_EQ(s, "{01234567-89ab-cdef-0123-456789abcdef}");
  TGUID back{};
  EXPECT_TRUE(KQStringToGUID(s, back));
  EXPECT_TRUE(KQCompareGUID(g, back));
  EXPECT_TRUE(KQStringToGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}", back));
  EXPECT_TRUE(KQCompareGUID(g, back));
  EXPECT_TRUE(KQStringToGUID("{0123456z-89ab-cdef-0123-456789abcdef}", back));
  EXPECT_EQ(back.D1, 0x01234560u);  // a non-digit counts as 0
  TGUID kept = g;
  EXPECT_FALSE(KQStringToGUID("{01234567-89ab}", kept));
  EXPECT_TRUE(KQCompareGUID(kept, g));
}

TEST(FontRecords, StylesAndWideCopy) {
  TLogFontA a{};
  a.lfHeight = -12;
  a.lfWeight = 700;
  a.lfItalic = 1;
  a.lfStrikeOut = 1;
  a.lfCharSet = 204;
  std::memcpy(a.lfFaceName, "Caf\xE9", 5);
  EXPECT_EQ(KQLogFontAToFontStyles(&a), (TFontStyles{fsBold, fsItalic, fsStrikeOut}));
  EXPECT_TRUE(KQLogFontAToFontStyles(nullptr).Empty());
  TLogFontW w{};
  KQLogFontAToLogFontW(a, w);
  EXPECT_EQ(w.lfHeight, -12);
  EXPECT_EQ(w.lfCharSet, 204);
  EXPECT_EQ(std::u16string(w.lfFaceName), u"Caf\u00E9");
  EXPECT_EQ(KQLogFontWToFontStyles(&w), (TFontStyles{fsBold, fsItalic, fsStrikeOut}));

  // A face name that fills all 32 bytes is cut to keep the terminator.
  std::memset(a.lfFaceName, 'x', sizeof a.lfFaceName);
  KQLogFontAToLogFontW(a, w);
  EXPECT_EQ(std::u16string(w.lfFaceName).size(), 31u);
}

TEST(FontRecords, FrameworkFontRoundTrip) {
  TFont f;
  f.Name = "A face name that is longer than thirty-one characters";
  f.SetHeight(-20);
  f.Style = TFontStyles{fsBold, fsUnderline};
  f.Orientation = 450;
  f.Quality = fqAntialiased;
  f.Charset = 161;
  TLogFontW lf{};
  KQFontToLogFontW(f, lf);
  EXPECT_EQ(lf.lfHeight, -20);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 0);
  EXPECT_EQ(lf.lfUnderline, 1);
  EXPECT_EQ(lf.lfStrikeOut, 0);
  EXPECT_EQ(lf.lfEscapement, 450);
  EXPECT_EQ(lf.lfQuality, 4);
  EXPECT_EQ(lf.lfCharSet, 161);
  EXPECT_EQ(std::u16string(lf.lfFaceName).size(), 31u);

  lf.lfWeight = 400;
  lf.lfItalic = lf.lfStrikeOut = 1;
  TFont back;
  KQLogFontWToFont(lf, back);
  EXPECT_EQ(back.Name, f.Name.substr(0, 31));
  EXPECT_EQ(back.Height(), -20);
  EXPECT_EQ(back.Style, (TFontStyles{fsItalic, fsUnderline, fsStrikeOut}));
  EXPECT_EQ(back.Orientation, 450);
  EXPECT_EQ(back.Quality, fqAntialiased);
  EXPECT_EQ(back.Charset, 161);
}

TEST(ZeroTerminated, ScansAndCopies) {
  const char* s = "a.b.c";
  EXPECT_EQ(KQStrRScan(s, '.'), s + 3);
  EXPECT_EQ(KQStrScan(s, '.'), s + 1);
  EXPECT_EQ(KQStrByteScan(s, 'x'), nullptr);
  EXPECT_EQ(KQStrScan(nullptr, 'x'), nullptr);
  EXPECT_EQ(KQStrLen(s), 5u);
  EXPECT_EQ(KQWStrLen(u"abc"), 3u);
  char buf[8];
  EXPECT_STREQ(KQStrPCopy(buf, "xyz"), "xyz");
  KQStrMove(buf + 1, buf, 3);  // overlapping
  EXPECT_EQ(std::string(buf, 4), "xxyz");
  char16_t wbuf[8];
  EXPECT_EQ(std::u16string(KQWStrPCopy(wbuf, "\xC3\xA9t\xC3\xA9")), u"\u00E9t\u00E9");
  EXPECT_TRUE(KQCopyByteArray({}).empty());
  EXPECT_EQ(KQCopyByteArray({1, 2, 3}), (TKQArrayOfByte{1, 2, 3}));
}

TEST(StreamText, LinesAndStrings) {
  TMemoryStream m;
  KQStreamWriteLine(m, "abc");
  EXPECT_EQ(m.Size(), 4);
  KQStreamWriteString(m, "de");
  ASSERT_EQ(m.Size(), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 6), "abc\nde");
}
