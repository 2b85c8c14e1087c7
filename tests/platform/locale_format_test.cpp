#include "platform/locale_format.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <locale.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <string>

#include "support/files.h"
#include "support/peers.h"

namespace {

// Restores the environment's locale for the formats when a test ends.
struct FormatLocale {
  ~FormatLocale() { KQSetFormatLocale(""); }
};

QDateTime QtMoment(double DateTime) {
  const double days = std::floor(DateTime);
  const int secs = static_cast<int>(std::min(std::llround((DateTime - days) * 86400.0), 86399LL));
  return QDateTime(QDate(1899, 12, 30).addDays(static_cast<qint64>(days)),
                   QTime(0, 0).addSecs(secs));
}

// Whether the C library has the locale (in UTF-8).
bool SystemHas(const std::string& Name) {
  for (const char* codeset : {".UTF-8", ".utf8"})
    if (locale_t l = newlocale(LC_ALL_MASK, (Name + codeset).c_str(), nullptr)) {
      freelocale(l);
      return true;
    }
  return false;
}

// A locale the system lacks takes the common locales' table, written from the desktop's own
// locale data (Qt's): dates, times with their zone and morning marks, and the number marks read
// alike in both.
TEST(LocaleFormat, LocalesTheSystemLacksReadAsTheDesktopWritesThem) {
  FormatLocale restore;
  const char* locales[] = {"en_US", "en_GB", "en_CA", "de_DE", "de_CH", "fr_FR", "fr_CA",
                           "es_ES", "it_IT", "pt_BR", "ru_RU", "nl_NL", "sv_SE", "pl_PL",
                           "ja_JP", "zh_CN", "ko_KR", "cs_CZ", "fi_FI", "hu_HU", "bg_BG",
                           "el_GR", "tr_TR", "da_DK", "zh_HK", "th_TH"};
  // 5 March 2024 14:07:08, 1 January 2000 at midnight, a hair before midnight (the whole
  // second below it), 12:30:00, and a day of 1850.
  const double moments[] = {45356.588287037, 36526.0, 45000.99999999, 45356.5208333333, -18262.25};
  for (const char* name : locales) {
    if (SystemHas(name)) continue;
    SCOPED_TRACE(name);
    KQSetFormatLocale(name);
    const QLocale q{QString::fromLatin1(name)};
    EXPECT_EQ(KQFormatGroupSeparator(), q.groupSeparator().toStdString());
    EXPECT_EQ(KQFormatDecimalSeparator(), q.decimalPoint().toStdString());
    for (double m : moments) {
      const QDateTime dt = QtMoment(m);
      const QString date = q.toString(dt.date(), QLocale::ShortFormat);
      EXPECT_EQ(KQDateToStr(m), date.toStdString()) << m;
      EXPECT_EQ(KQDateTimeToStr(m),
                (date + " " + q.toString(dt.time(), QLocale::LongFormat)).toStdString())
          << m;
    }
  }
}

TEST(LocaleFormat, ShortDatesReadBackWithTheTwoDigitYearWindow) {
  FormatLocale restore;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  const auto yy = [](int y) { return std::to_string(y % 100 / 10) + std::to_string(y % 10); };
  const auto day = [](int y, int m, int d) {
    return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(y, m, d)));
  };
  const double kRefused = std::nan("");
  struct Case {
    const char* locale;
    std::string text;
    double date;  // NaN: refused
  } cases[] = {
      {"en_US", "3/5/24", day(2024, 3, 5)},
      {"en_US", "  12/31/" + yy(year + 19) + " ", day(year + 19, 12, 31)},
      {"en_US", "1/1/" + yy(year + 20), day(year - 80, 1, 1)},
      {"en_US", "2/29/" + yy(2000), day(2000, 2, 29)},
      {"de_DE", "05.03.2024", day(2024, 3, 5)},
      {"fr_FR", "05/03/1850", day(1850, 3, 5)},
      {"C", "5 Mar 2024", day(2024, 3, 5)},
      {"C", "5 mar 2024", day(2024, 3, 5)},
      {"en_US", "", kRefused},
      {"en_US", "no date", kRefused},
      {"en_US", "2/30/24", kRefused},
      {"en_US", "13/1/24", kRefused},
      {"en_US", "3/5/24 x", kRefused},
      {"en_US", "3/5/2024", kRefused},
      {"en_US", "3-5-24", kRefused},
      {"de_DE", "3/5/24", kRefused},
      {"C", "5 Mrz 2024", kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " '" + c.text + "'");
    KQSetFormatLocale(c.locale);
    double d = 12345;
    EXPECT_EQ(KQStrToDate(c.text, d), !std::isnan(c.date));
    EXPECT_EQ(d, std::isnan(c.date) ? 12345 : c.date);
  }
  // What the short date writes, it reads.
  KQSetFormatLocale("ko_KR");
  double d = 0;
  ASSERT_TRUE(KQStrToDate(KQDateToStr(45356.7), d));
  EXPECT_EQ(d, 45356);
}

// Without a format locale of its own the library follows the environment as the C library
// reads it: dates from LC_TIME, numbers from LC_NUMERIC, LC_ALL over both; the C locale of
// the environment groups digits, one asked for by name does not.
TEST(LocaleFormat, TheEnvironmentChoosesEachKindOfText) {
  FormatLocale restore;
  KQSetFormatLocale("");
  kqtest::TScopedEnv all("LC_ALL", "");
  kqtest::TScopedEnv lang("LANG", "C.UTF-8");
  kqtest::TScopedEnv time("LC_TIME", "de_DE.UTF-8");
  kqtest::TScopedEnv numeric("LC_NUMERIC", "fr_FR.UTF-8");
  EXPECT_EQ(KQDateToStr(45356), "05.03.2024");
  EXPECT_EQ(KQFormatDecimalSeparator(), ",");
  EXPECT_EQ(KQFormatGroupSeparator(), "\u202F");
  {
    kqtest::TScopedEnv over("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(KQDateToStr(45356), SystemHas("en_US") ? "03/05/2024" : "3/5/24");
    EXPECT_EQ(KQFormatDecimalSeparator(), ".");
  }
  kqtest::TScopedEnv plainTime("LC_TIME", "");
  kqtest::TScopedEnv plainNumeric("LC_NUMERIC", "");
  EXPECT_EQ(KQDateToStr(45356), "5 Mar 2024");
  EXPECT_EQ(KQFormatGroupSeparator(), ",");
  KQSetFormatLocale("C");
  EXPECT_EQ(KQFormatGroupSeparator(), "");
  EXPECT_EQ(KQFormatDecimalSeparator(), ".");
  // A country of no table row and no installed locale takes its language's usual formats; an
  // unknown language the C locale's.
  KQSetFormatLocale("de_JP");
  EXPECT_EQ(KQDateToStr(45356), "05.03.2024");
  KQSetFormatLocale("xq_ZZ.UTF-8");
  EXPECT_EQ(KQDateToStr(45356), "5 Mar 2024");
  EXPECT_EQ(KQFormatGroupSeparator(), "");
}

// A locale outside the common ones is read from the C library's data (a locale compiled here
// with formats unlike any of the table's).
TEST(LocaleFormat, OtherLocalesTakeTheCLibrarysData) {
  KQ_REQUIRE_PEERS("localedef");
  FormatLocale restore;
  kqtest::TScratchDir dir("kq_locale");
  std::ofstream(dir / "xq_YY") << R"(LC_NUMERIC
decimal_point ","
thousands_sep "<U002E>"
grouping 3
END LC_NUMERIC
LC_TIME
abmon "Jan";"Feb";"M<U00E4>r";"Apr";"Mai";"Jun";"Jul";"Aug";"Sep";"Okt";"Nov";"Dez"
mon "Januar";"Februar";"M<U00E4>rz";"April";"Mai";"Juni";"Juli";"August";"September";"Oktober";"November";"Dezember"
abday "So";"Mo";"Di";"Mi";"Do";"Fr";"Sa"
day "Sonntag";"Montag";"Dienstag";"Mittwoch";"Donnerstag";"Freitag";"Samstag"
d_t_fmt "%a %d %b %Y %T"
d_fmt "%e. %B %Y"
t_fmt "%I.%M %p"
am_pm "vorm.";"nachm."
t_fmt_ampm "%I:%M:%S %p"
END LC_TIME
)";
  // Only the two categories are defined: localedef warns of the others and says so in its
  // status, and the C library loads the two.
  kqtest::RunTool("localedef -c -f UTF-8 -i '" + (dir / "xq_YY") + "' '" + (dir / "xq_YY.UTF-8") +
                  "'");
  ASSERT_TRUE(kqtest::FileExists(dir / "xq_YY.UTF-8"));
  kqtest::TScopedEnv path("LOCPATH", dir.Dir());
  KQSetFormatLocale("xq_YY");
  EXPECT_EQ(KQFormatGroupSeparator(), ".");
  EXPECT_EQ(KQFormatDecimalSeparator(), ",");
  EXPECT_EQ(KQDateTimeToStr(45356.588287037), " 5. M\u00E4rz 2024 02.07 nachm.");
  EXPECT_EQ(KQDateTimeToStr(45356.25), " 5. M\u00E4rz 2024 06.00 vorm.");
  double d = 0;
  EXPECT_TRUE(KQStrToDate("5. m\u00E4rz 2024", d));
  EXPECT_EQ(d, 45356);
  EXPECT_TRUE(KQStrToDate("17. Okt 1999", d));
  EXPECT_EQ(d, 36450);
}

// A locale whose short date has conversions the library's own reader lacks (a weekday name, an
// unpadded month) keeps the C library's number marks, writes its dates and times with the
// C library (the zone's offset of that day), and reads its short dates through the C library,
// two-digit years in the library's own window all the same.
TEST(LocaleFormat, DatesTheTokensCannotReadKeepTheCLibrarysMarks) {
  KQ_REQUIRE_PEERS("localedef");
  FormatLocale restore;
  kqtest::TScratchDir dir("kq_locale");
  std::ofstream(dir / "xq_ZZ") << R"(LC_NUMERIC
decimal_point "<U066B>"
thousands_sep "<U066C>"
grouping 3
END LC_NUMERIC
LC_TIME
abmon "Jan";"Feb";"Mar";"Apr";"May";"Jun";"Jul";"Aug";"Sep";"Oct";"Nov";"Dec"
mon "January";"February";"March";"April";"May";"June";"July";"August";"September";"October";"November";"December"
abday "Sun";"Mon";"Tue";"Wed";"Thu";"Fri";"Sat"
day "Sunday";"Monday";"Tuesday";"Wednesday";"Thursday";"Friday";"Saturday"
d_t_fmt "%a %d %b %Y %T"
d_fmt "%a %y/%-m/%d"
t_fmt "%H.%M %z"
am_pm "AM";"PM"
t_fmt_ampm "%I:%M:%S %p"
END LC_TIME
)";
  kqtest::RunTool("localedef -c -f UTF-8 -i '" + (dir / "xq_ZZ") + "' '" + (dir / "xq_ZZ.UTF-8") +
                  "'");
  ASSERT_TRUE(kqtest::FileExists(dir / "xq_ZZ.UTF-8"));
  kqtest::TScopedEnv path("LOCPATH", dir.Dir());
  kqtest::TScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
  KQSetFormatLocale("xq_ZZ");
  EXPECT_EQ(KQFormatGroupSeparator(), "\u066C");
  EXPECT_EQ(KQFormatDecimalSeparator(), "\u066B");
  EXPECT_EQ(KQFormatGroupDigits("1234567"), "1\u066C234\u066C567");
  // 5 March and 5 July 2024, 14:07:08: standard time, then daylight saving time.
  EXPECT_EQ(KQDateTimeToStr(45356.588287037), "Tue 24/3/05 14.07 -0500");
  EXPECT_EQ(KQDateTimeToStr(45478.588287037), "Fri 24/7/05 14.07 -0400");
  EXPECT_EQ(KQDateToStr(45478.588287037), "Fri 24/7/05");
  const auto day = [](int y, int m, int d) {
    return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(y, m, d)));
  };
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  const auto yy = [](int y) { return std::to_string(y % 100 / 10) + std::to_string(y % 10); };
  const double kRefused = std::nan("");
  struct Case {
    std::string text;
    double date;  // NaN: refused
  } cases[] = {
      {"Tue 24/3/05", day(2024, 3, 5)},
      {" Friday 24/7/5 ", day(2024, 7, 5)},
      {"Mon " + yy(year + 19) + "/12/31", day(year + 19, 12, 31)},
      {"Mon " + yy(year + 20) + "/1/01", day(year - 80, 1, 1)},
      {"Thu 24/2/29", day(2024, 2, 29)},
      {"Fri 23/2/29", kRefused},
      {"Tue 24/3/05 x", kRefused},
      {"24/3/05", kRefused},
      {"Tue 24/13/05", kRefused},
      {"", kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    double d = 12345;
    EXPECT_EQ(KQStrToDate(c.text, d), !std::isnan(c.date));
    EXPECT_EQ(d, std::isnan(c.date) ? 12345 : c.date);
  }
}

}  // namespace
