// Numbers and dates shown to the user, in the locales of the C library.

#include <gtest/gtest.h>

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/text_routines.h"
#include "platform/locale_format.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

// Restores the environment's locale for the formats when a test ends.
struct FormatLocale {
  ~FormatLocale() { KQSetFormatLocale(""); }
};

// Every digit of a double: printf reads it back as that very value, where a shorter text could
// land on the other side of a half.
std::string ExactText(double V) {
  char buf[160];
  const auto r = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::fixed, 100);
  return std::string(buf, r.ptr);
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

// Grouped integers and decimals (halves to even, as printf rounds the binary value), and dates
// with times, read as the C library writes them (printf's "%'d" and "%'.1f", date's "%x %X")
// under every locale the machine has in UTF-8, and under locales compiled here where it lacks
// them (lakh groups in India, no groups of four digits in Spain, narrow blanks in Russia and
// Norway, no grouping in Arabia, dates with weekday names, zone offsets, unpadded months, other
// digits and eras). The short dates date writes read back as their day. The environment's C
// locale is left out: there the library groups as English does.
TEST(LocaleFormat, NumbersAndDatesReadAsTheCLibraryWritesThem) {
  KQ_REQUIRE_PEERS("localedef", "locale", "/usr/bin/printf", "date");
  FormatLocale restore;
  kqtest::TScopedEnv zone("TZ", "UTC");
  struct Row {
    std::string name;     // as the library is given it
    std::string environ;  // the peers' locale variables
    bool made;
  };
  std::vector<Row> rows;
  std::istringstream all(kqtest::CaptureText("locale -a"));
  for (std::string line; std::getline(all, line);) {
    const size_t dot = line.find('.');
    if (dot == std::string::npos || line.find('@') != std::string::npos) continue;
    std::string codeset = line.substr(dot + 1);
    for (char& c : codeset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string name = line.substr(0, dot);
    if ((codeset != "utf8" && codeset != "utf-8") || name == "C" || name == "POSIX") continue;
    rows.push_back({name, "LC_ALL=" + line, false});
  }
  kqtest::TScratchDir dir("kq_locales");
  std::string make;
  for (const char* name :
       {"en_IN", "es_ES", "pl_PL", "pt_PT", "bg_BG", "ru_RU", "de_CH", "fr_FR", "ja_JP", "cs_CZ",
        "nb_NO", "nn_NO", "is_IS", "eu_ES", "ar_SA", "fa_IR", "th_TH", "hi_IN", "sq_AL"}) {
    if (SystemHas(name)) continue;
    make += std::string("localedef -i ") + name + " -f UTF-8 '" + (dir / name) + ".UTF-8' & ";
    rows.push_back({name, "LOCPATH='" + dir.Dir() + "' LC_ALL=" + name + ".UTF-8", true});
  }
  // localedef warns of what some locales lack and says so in its status.
  if (!make.empty()) kqtest::RunTool(make + "wait");
  const int64_t ints[] = {0, 7, 999, 1234, 12345, 123456, 10485760, -1234567890, INT64_MAX};
  // Negatives that round to zero keep their sign, as does negative zero.
  const double decimals[] = {0.04, 999.94, 1234.56, -98765.43, 10485760.25e3, 1048576.25,
                             0.25, -0.25,  -2.75,   12345.65,  -0.04,         -0.0};
  // 5 March 2024 14:07:08 and 1 January 2000 09:05:00.
  const std::pair<double, const char*> moments[] = {{45356.588287037, "2024-03-05 14:07:08"},
                                                    {36526.3784722222, "2000-01-01 09:05:00"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.environ);
    if (r.made) {
      ASSERT_TRUE(kqtest::FileExists(dir / r.name + ".UTF-8"));
    }
    std::string command = r.environ + " /usr/bin/printf \"";
    for (size_t i = 0; i < std::size(ints); ++i) command += "%'d\\n";
    for (size_t i = 0; i < std::size(decimals); ++i) command += "%'.1f\\n";
    command += "\"";
    for (int64_t v : ints) command += " " + std::to_string(v);
    for (double v : decimals) command += " " + ExactText(v);
    for (const auto& m : moments)
      command += "; " + r.environ + " date -u -d '" + m.second + "' '+%x %X'";
    for (const auto& m : moments)
      command += "; " + r.environ + " date -u -d '" + m.second + "' +%x";
    std::istringstream printed(kqtest::CaptureText(command));
    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), std::size(ints) + std::size(decimals) + 2 * std::size(moments))
        << command;
    std::unique_ptr<kqtest::TScopedEnv> path;
    if (r.made) path = std::make_unique<kqtest::TScopedEnv>("LOCPATH", dir.Dir());
    KQSetFormatLocale(r.name);
    size_t at = 0;
    for (int64_t v : ints) EXPECT_EQ(KQIntToStrGrouped(v), lines[at++]) << v;
    for (double v : decimals) EXPECT_EQ(KQFloatToStrFW(v, ffNumber, 18, 1), lines[at++]) << v;
    for (const auto& m : moments) EXPECT_EQ(KQDateTimeToStr(m.first), lines[at++]) << m.second;
    for (const auto& m : moments) {
      const std::string& text = lines[at++];
      double day = 0;
      EXPECT_TRUE(KQStrToDate(text, day)) << text;
      EXPECT_EQ(day, std::floor(m.first)) << text;
    }
  }
}

}  // namespace
