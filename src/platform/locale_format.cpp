// Dates and number marks in the user's locale, without the windowing
// system: the C library's data of the locale when the system has it (read
// and written through a locale object: the process's own locale never
// changes), else a table of the common locales' formats (short date, long
// time with its zone, grouping and decimal marks).

#include "platform/locale_format.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/locale_names.h"
#include "platform/time_now.h"
#include "platform/user_language.h"

namespace {

// name, group mark, decimal mark, short date, long time (h is 12-hour where AP is there, H
// 24-hour; t the zone; quotes hold literal text), the morning and afternoon marks AP shows.
// A language's first row is the one its bare name means. The texts are held
// in the rows themselves: rows of pointers would be relocated at every start.
struct TLocaleRow {
  char Name[6];
  char Group[4];
  char Decimal[2];
  char ShortDate[16];
  char LongTime[68];
  char Am[32];
  char Pm[32];
};

constexpr TLocaleRow kLocales[] = {
    {"en_US", ",", ".", "M/d/yy", "h:mm:ss AP t", "AM", "PM"},
    {"en_GB", ",", ".", "dd/MM/yyyy", "HH:mm:ss t", "AM", "PM"},
    {"en_AU", ",", ".", "d/M/yy", "h:mm:ss AP t", "AM", "PM"},
    {"en_CA", ",", ".", "yyyy-MM-dd", "h:mm:ss AP t", "A.M.", "P.M."},
    {"en_IE", ",", ".", "dd/MM/yyyy", "HH:mm:ss t", "A.M.", "P.M."},
    {"en_NZ", ",", ".", "d/MM/yy", "h:mm:ss AP t", "AM", "PM"},
    {"en_ZA", "\u00A0", ",", "yyyy/MM/dd", "HH:mm:ss t", "AM", "PM"},
    {"en_IN", ",", ".", "dd/MM/yy", "h:mm:ss AP t", "AM", "PM"},
    {"de_DE", ".", ",", "dd.MM.yy", "HH:mm:ss t", "AM", "PM"},
    {"de_AT", "\u00A0", ",", "dd.MM.yy", "HH:mm:ss t", "AM", "PM"},
    {"de_CH", "\u2019", ".", "dd.MM.yy", "HH:mm:ss t", "AM", "PM"},
    {"fr_FR", "\u202F", ",", "dd/MM/yyyy", "HH:mm:ss t", "AM", "PM"},
    {"fr_BE", "\u202F", ",", "d/MM/yy", "H 'h' mm 'min' ss 's' t", "AM", "PM"},
    {"fr_CA", "\u00A0", ",", "yyyy-MM-dd", "HH 'h' mm 'min' ss 's' t", "A.M.", "P.M."},
    {"fr_CH", "\u202F", ",", "dd.MM.yy", "HH.mm:ss 'h' t", "AM", "PM"},
    {"it_IT", ".", ",", "dd/MM/yy", "HH:mm:ss t", "AM", "PM"},
    {"it_CH", "\u2019", ".", "dd.MM.yy", "HH:mm:ss t", "AM", "PM"},
    {"es_ES", ".", ",", "d/M/yy", "H:mm:ss (t)", "A.\u00A0M.", "P.\u00A0M."},
    {"es_MX", ",", ".", "dd/MM/yy", "HH:mm:ss t", "A.\u00A0M.", "P.\u00A0M."},
    {"es_AR", ".", ",", "d/M/yy", "HH:mm:ss t", "A.\u00A0M.", "P.\u00A0M."},
    {"es_US", ",", ".", "d/M/yyyy", "h:mm:ss AP t", "A.\u00A0M.", "P.\u00A0M."},
    {"pt_BR", ".", ",", "dd/MM/yyyy", "HH:mm:ss t", "AM", "PM"},
    {"pt_PT", "\u00A0", ",", "dd/MM/yy", "HH:mm:ss t", "DA MANH\u00C3", "DA TARDE"},
    {"el_GR", ".", ",", "d/M/yy", "h:mm:ss AP t", "\u03A0.\u039C.", "\u039C.\u039C."},
    {"ru_RU", "\u00A0", ",", "dd.MM.yyyy", "HH:mm:ss t", "AM", "PM"},
    {"uk_UA", "\u00A0", ",", "dd.MM.yy", "HH:mm:ss t", "\u0414\u041F", "\u041F\u041F"},
    {"nl_NL", ".", ",", "dd-MM-yyyy", "HH:mm:ss t", "A.M.", "P.M."},
    {"nl_BE", ".", ",", "d/MM/yyyy", "HH:mm:ss t", "A.M.", "P.M."},
    {"sv_SE", "\u00A0", ",", "yyyy-MM-dd", "HH:mm:ss t", "FM", "EM"},
    {"pl_PL", "\u00A0", ",", "d.MM.yyyy", "HH:mm:ss t", "AM", "PM"},
    {"ja_JP", ",", ".", "yyyy/MM/dd", "H\u6642mm\u5206ss\u79D2 t", "\u5348\u524D", "\u5348\u5F8C"},
    {"cs_CZ", "\u00A0", ",", "dd.MM.yy", "H:mm:ss t", "DOP.", "ODP."},
    {"sk_SK", "\u00A0", ",", "d. M. yyyy", "H:mm:ss t", "AM", "PM"},
    {"fi_FI", "\u00A0", ",", "d.M.yyyy", "H.mm.ss t", "AP.", "IP."},
    {"zh_CN", ",", ".", "yyyy/M/d", "t HH:mm:ss", "\u4E0A\u5348", "\u4E0B\u5348"},
    {"zh_HK", ",", ".", "d/M/yyyy", "APh:mm:ss [t]", "\u4E0A\u5348", "\u4E0B\u5348"},
    {"da_DK", ".", ",", "dd.MM.yyyy", "HH.mm.ss t", "AM", "PM"},
    {"tr_TR", ".", ",", "d.MM.yyyy", "HH:mm:ss t", "\u00D6\u00D6", "\u00D6S"},
    {"ko_KR", ",", ".", "yy. M. d.", "AP h\uC2DC m\uBD84 s\uCD08 t", "\uC624\uC804",
     "\uC624\uD6C4"},
    {"hu_HU", "\u00A0", ",", "yyyy. MM. dd.", "H:mm:ss t", "DE.", "DU."},
    {"sr_RS", ".", ",", "d.M.yy.", "HH:mm:ss t", "AM", "PM"},
    {"nb_NO", "\u00A0", ",", "dd.MM.yyyy", "HH:mm:ss t", "A.M.", "P.M."},
    {"ro_RO", ".", ",", "dd.MM.yyyy", "HH:mm:ss t", "A.M.", "P.M."},
    {"bg_BG", "\u00A0", ",", "d.MM.yy '\u0433'.", "H:mm:ss '\u0447'. t",
     "\u041F\u0420.\u041E\u0411.", "\u0421\u041B.\u041E\u0411."},
    {"hr_HR", ".", ",", "dd. MM. yyyy.", "HH:mm:ss (t)", "AM", "PM"},
    {"sl_SI", ".", ",", "d. MM. yy", "HH:mm:ss t", "DOP.", "POP."},
    {"he_IL", ",", ".", "d.M.yyyy", "H:mm:ss t", "\u05DC\u05E4\u05E0\u05D4\u05F4\u05E6",
     "\u05D0\u05D7\u05D4\u05F4\u05E6"},
    {"id_ID", ".", ",", "dd/MM/yy", "HH.mm.ss t", "AM", "PM"},
    {"th_TH", ",", ".", "d/M/yy",
     "H \u0E19\u0E32\u0E2C\u0E34\u0E01\u0E32 mm \u0E19\u0E32\u0E17\u0E35 ss "
     "\u0E27\u0E34\u0E19\u0E32\u0E17\u0E35 t",
     "\u0E01\u0E48\u0E2D\u0E19\u0E40\u0E17\u0E35\u0E48\u0E22\u0E07",
     "\u0E2B\u0E25\u0E31\u0E07\u0E40\u0E17\u0E35\u0E48\u0E22\u0E07"},
    {"vi_VN", ".", ",", "dd/MM/yyyy", "HH:mm:ss t", "SA", "CH"},
    {"hi_IN", ",", ".", "d/M/yy", "h:mm:ss AP t", "AM", "PM"},
    {"ca_ES", ".", ",", "d/M/yy", "H:mm:ss (t)", "A.\u00A0M.", "P.\u00A0M."},
    {"et_EE", "\u00A0", ",", "dd.MM.yy", "HH:mm:ss t", "AM", "PM"},
    {"lv_LV", "\u00A0", ",", "dd.MM.yy", "HH:mm:ss t", "PRIEK\u0160PUSDIEN\u0100",
     "P\u0112CPUSDIEN\u0100"},
    {"lt_LT", "\u00A0", ",", "yyyy-MM-dd", "HH:mm:ss t", "PRIE\u0160PIET", "POPIET"},
};

enum TField : uint8_t {
  fLiteral,
  fDay,
  fDay2,
  fDayBlank,
  fMonth,
  fMonth2,
  fMonthBlank,
  fMonthAbbr,
  fMonthName,
  fYear2,
  fYear4,
  fHour,
  fHour2,
  fHourBlank,
  fHour12,
  fHour12Two,
  fHour12Blank,
  fMinute,
  fMinute2,
  fSecond,
  fSecond2,
  fAmPm,
  fZone,
};

struct TToken {
  TField Field;
  std::string Text;  // of a literal
};

using TTokens = std::vector<TToken>;

struct TLocaleFree {
  void operator()(std::remove_pointer_t<locale_t>* L) const { freelocale(L); }
};

struct TLocaleData {
  // The C library's locale: it writes the dates (strftime_l), and reads those the tokens cannot.
  std::unique_ptr<std::remove_pointer_t<locale_t>, TLocaleFree> Loc;
  std::string DateFormat;      // the locale's short date conversions
  bool DateByTokens = true;    // Date reads every field of them
  bool DateShortYear = false;  // they write the year in two digits
  std::string Group, Decimal;
  // The sizes of the digit groups from the right, as the C library's grouping: each byte one
  // group, the last repeating; none (or CHAR_MAX) groups no further.
  std::string Grouping = "\3";
  TTokens Date, Time;
  std::string Am = "AM", Pm = "PM";
  std::array<std::string, 12> MonthAbbr{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> MonthName{"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
};

void AddLiteral(TTokens& Tokens, std::string_view Text) {
  if (Text.empty()) return;
  if (!Tokens.empty() && Tokens.back().Field == fLiteral)
    Tokens.back().Text += Text;
  else
    Tokens.push_back({fLiteral, std::string(Text)});
}

// A pattern of the table's kind: runs of d, M, y, h, H, m, s, AP and t; text in quotes ('' is a
// quote) and every other character literal.
TTokens FromPattern(std::string_view P) {
  TTokens t;
  bool twelve = false;
  for (size_t i = 0; i < P.size();) {
    const char c = P[i];
    if (c == '\'') {
      if (i + 1 < P.size() && P[i + 1] == '\'') {
        AddLiteral(t, "'");
        i += 2;
        continue;
      }
      const size_t end = P.find('\'', i + 1);
      AddLiteral(t, P.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
      i = end == std::string_view::npos ? P.size() : end + 1;
      continue;
    }
    size_t n = 1;
    while (i + n < P.size() && P[i + n] == c) ++n;
    switch (c) {
      case 'd':
        t.push_back({n == 1 ? fDay : fDay2, {}});
        break;
      case 'M':
        t.push_back({n == 1 ? fMonth : n == 2 ? fMonth2 : n == 3 ? fMonthAbbr : fMonthName, {}});
        break;
      case 'y':
        t.push_back({n <= 2 ? fYear2 : fYear4, {}});
        break;
      case 'H':
        t.push_back({n == 1 ? fHour : fHour2, {}});
        break;
      case 'h':
        t.push_back({n == 1 ? fHour12 : fHour12Two, {}});
        break;
      case 'm':
        t.push_back({n == 1 ? fMinute : fMinute2, {}});
        break;
      case 's':
        t.push_back({n == 1 ? fSecond : fSecond2, {}});
        break;
      case 't':
        t.push_back({fZone, {}});
        break;
      case 'A':
      case 'a':
        // "AP" or "ap"; a lone A is the mark as well.
        n = i + 1 < P.size() && (P[i + 1] == 'P' || P[i + 1] == 'p') ? 2 : 1;
        t.push_back({fAmPm, {}});
        twelve = true;
        break;
      default:
        AddLiteral(t, P.substr(i, n));
        break;
    }
    i += n;
  }
  // h counts to 23 without the mark.
  if (!twelve)
    for (TToken& k : t) {
      if (k.Field == fHour12) k.Field = fHour;
      if (k.Field == fHour12Two) k.Field = fHour2;
    }
  return t;
}

// A format of the C library's (strftime's conversions); false for a conversion that has no field
// here.
bool FromStrftime(std::string_view F, locale_t Loc, TTokens& Out, int Depth = 0) {
  if (Depth > 2) return false;
  for (size_t i = 0; i < F.size(); ++i) {
    if (F[i] != '%') {
      AddLiteral(Out, F.substr(i, 1));
      continue;
    }
    if (++i >= F.size()) return false;
    // A padding flag: none ('-'), blanks ('_') or zeros ('0') in place of the conversion's own.
    char pad = 0;
    while (i < F.size() && (F[i] == '-' || F[i] == '_' || F[i] == '0' || F[i] == '^')) {
      if (F[i] != '^') pad = F[i];
      ++i;
    }
    if (i >= F.size()) return false;
    // A number of up to two digits: unpadded, zero- or blank-padded.
    const auto number = [&](TField plain, TField zeros, TField blanks, TField own) {
      Out.push_back({pad == '-' ? plain : pad == '0' ? zeros : pad == '_' ? blanks : own, {}});
    };
    switch (F[i]) {
      case 'd':
        number(fDay, fDay2, fDayBlank, fDay2);
        break;
      case 'e':
        number(fDay, fDay2, fDayBlank, fDayBlank);
        break;
      case 'm':
        number(fMonth, fMonth2, fMonthBlank, fMonth2);
        break;
      case 'b':
      case 'h':
        Out.push_back({fMonthAbbr, {}});
        break;
      case 'B':
        Out.push_back({fMonthName, {}});
        break;
      case 'y':
        Out.push_back({fYear2, {}});
        break;
      case 'Y':
        Out.push_back({fYear4, {}});
        break;
      case 'H':
        number(fHour, fHour2, fHourBlank, fHour2);
        break;
      case 'k':
        number(fHour, fHour2, fHourBlank, fHourBlank);
        break;
      case 'I':
        number(fHour12, fHour12Two, fHour12Blank, fHour12Two);
        break;
      case 'l':
        number(fHour12, fHour12Two, fHour12Blank, fHour12Blank);
        break;
      case 'M':
        Out.push_back({fMinute2, {}});
        break;
      case 'S':
        Out.push_back({fSecond2, {}});
        break;
      case 'p':
      case 'P':
        Out.push_back({fAmPm, {}});
        break;
      case 'Z':
        Out.push_back({fZone, {}});
        break;
      case 'n':
      case 't':
        AddLiteral(Out, " ");
        break;
      case '%':
        AddLiteral(Out, "%");
        break;
      case 'D':
        if (!FromStrftime("%m/%d/%y", Loc, Out, Depth + 1)) return false;
        break;
      case 'F':
        if (!FromStrftime("%Y-%m-%d", Loc, Out, Depth + 1)) return false;
        break;
      case 'T':
        if (!FromStrftime("%H:%M:%S", Loc, Out, Depth + 1)) return false;
        break;
      case 'R':
        if (!FromStrftime("%H:%M", Loc, Out, Depth + 1)) return false;
        break;
      case 'r':
        if (!FromStrftime(nl_langinfo_l(T_FMT_AMPM, Loc), Loc, Out, Depth + 1)) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

// The C locale's own, as the environment's locale when it names none; asked for by name it
// groups no digits.
std::shared_ptr<const TLocaleData> CData(bool Named) {
  auto d = std::make_shared<TLocaleData>();
  d->Group = Named ? "" : ",";
  d->Grouping = Named ? "" : "\3";
  d->Decimal = ".";
  d->Date = FromPattern("d MMM yyyy");
  d->Time = FromPattern("HH:mm:ss t");
  return d;
}

std::shared_ptr<const TLocaleData> RowData(const TLocaleRow& R) {
  auto d = std::make_shared<TLocaleData>();
  d->Group = R.Group;
  d->Decimal = R.Decimal;
  // India groups lakhs and crores.
  if (std::string_view(R.Name).substr(3) == "IN") d->Grouping = "\3\2";
  d->Date = FromPattern(R.ShortDate);
  d->Time = FromPattern(R.LongTime);
  d->Am = R.Am;
  d->Pm = R.Pm;
  return d;
}

// Whether a format of strftime's writes the year in two digits (%y, %Oy or %D, without %C): a
// year read from it falls in the window of two-digit years.
bool WritesShortYear(std::string_view F) {
  bool shortYear = false, century = false;
  for (size_t i = 0; i < F.size(); ++i) {
    if (F[i] != '%') continue;
    ++i;
    while (i < F.size() && std::string_view("-_0^#").find(F[i]) != std::string_view::npos) ++i;
    while (i < F.size() && F[i] >= '0' && F[i] <= '9') ++i;
    char modifier = 0;
    if (i < F.size() && (F[i] == 'E' || F[i] == 'O')) modifier = F[i++];
    if (i >= F.size()) break;
    if ((F[i] == 'y' && modifier != 'E') || F[i] == 'D') shortYear = true;
    if (F[i] == 'C') century = true;
  }
  return shortYear && !century;
}

// The installed locale's data, in UTF-8; null when it is not installed. Its number marks are the
// C library's whatever its date formats hold.
std::shared_ptr<const TLocaleData> SystemData(const std::string& Name) {
  locale_t loc = nullptr;
  for (const char* codeset : {".UTF-8", ".utf8"}) {
    loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, (Name + codeset).c_str(), nullptr);
    if (loc) break;
  }
  if (!loc) return nullptr;
  auto d = std::make_shared<TLocaleData>();
  d->Loc.reset(loc);
  d->Group = nl_langinfo_l(THOUSEP, loc);
  d->Grouping = nl_langinfo_l(GROUPING, loc);
  d->Decimal = nl_langinfo_l(RADIXCHAR, loc);
  if (d->Decimal.empty()) d->Decimal = ".";
  d->DateFormat = nl_langinfo_l(D_FMT, loc);
  d->DateShortYear = WritesShortYear(d->DateFormat);
  d->DateByTokens = FromStrftime(d->DateFormat, loc, d->Date);
  for (int m = 0; m < 12; ++m) {
    d->MonthAbbr[m] = nl_langinfo_l(static_cast<nl_item>(ABMON_1 + m), loc);
    d->MonthName[m] = nl_langinfo_l(static_cast<nl_item>(MON_1 + m), loc);
  }
  return d;
}

// "de_DE.UTF-8@euro" and "de-DE" are de_DE.
std::string BaseName(std::string_view Name) {
  const TKQLocaleParts p = KQSplitLocaleName(Name);
  std::string name(p.Language);
  if (!p.Territory.empty()) name += "_" + std::string(p.Territory);
  return name;
}

std::string_view LanguageOf(std::string_view Name) {
  return KQSplitLocaleName(Name).Language;
}

std::shared_ptr<const TLocaleData> Resolve(const std::string& Given, bool Named) {
  std::string name = BaseName(Given);
  if (name.empty() || name == "C" || name == "POSIX") return CData(Named);
  const std::string_view language = LanguageOf(name);
  // A bare language means its usual country.
  if (language == name)
    for (const TLocaleRow& r : kLocales)
      if (LanguageOf(r.Name) == language) {
        name = r.Name;
        break;
      }
  if (auto d = SystemData(name)) return d;
  // The system lacks the locale: the table's row, else its language's.
  for (const TLocaleRow& r : kLocales)
    if (name == r.Name) return RowData(r);
  for (const TLocaleRow& r : kLocales)
    if (LanguageOf(r.Name) == language) {
      if (auto d = SystemData(r.Name)) return d;
      return RowData(r);
    }
  return CData(Named);
}

struct TState {
  std::mutex Lock;
  bool Named = false;  // KQSetFormatLocale named one
  std::string Name;
  std::map<std::string, std::shared_ptr<const TLocaleData>> Cache;
};

TState& State() {
  static TState state;
  return state;
}

std::shared_ptr<const TLocaleData> Data(const char* Category) {
  TState& s = State();
  std::lock_guard<std::mutex> lock(s.Lock);
  const bool named = s.Named;
  const std::string name = named ? s.Name : KQFormatLocaleName(Category);
  auto& slot = s.Cache[(named ? "=" : "~") + name];
  if (!slot) slot = Resolve(name, named);
  return slot;
}

// ---------------------------------------------------------------- calendar

constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

constexpr int64_t kEpoch = DaysFromCivil(1899, 12, 30);

struct TMoment {
  int64_t Year;
  int Month, Day, Hour, Minute, Second;
};

// Whole seconds: file times carry no more, and a fraction a hair below a second would show the
// second before. False for no date (not a number, or past any calendar's use).
bool ToMoment(double DateTime, TMoment& M) {
  if (!std::isfinite(DateTime) || std::fabs(DateTime) > 1e9) return false;
  const double days = std::floor(DateTime);
  CivilFromDays(static_cast<int64_t>(days) + kEpoch, M.Year, M.Month, M.Day);
  const long long secs = std::min(std::llround((DateTime - days) * 86400.0), 86399LL);
  M.Hour = static_cast<int>(secs / 3600);
  M.Minute = static_cast<int>(secs / 60 % 60);
  M.Second = static_cast<int>(secs % 60);
  return true;
}

// The moment as the C library's broken-down time, with the local zone's offset, abbreviation
// and daylight flag at that wall-clock time (none for years past the zone rules' reach).
std::tm BrokenDown(const TMoment& M) {
  std::tm t{};
  t.tm_year = static_cast<int>(M.Year - 1900);
  t.tm_mon = M.Month - 1;
  t.tm_mday = M.Day;
  t.tm_hour = M.Hour;
  t.tm_min = M.Minute;
  t.tm_sec = M.Second;
  const int64_t days = DaysFromCivil(M.Year, M.Month, M.Day);
  t.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1 January 1970 was a Thursday
  t.tm_yday = static_cast<int>(days - DaysFromCivil(M.Year, 1, 1));
  t.tm_zone = "";
  if (M.Year < -100000 || M.Year > 100000) return t;
  // mktime moves a time in a daylight-saving gap: only its zone is taken.
  std::tm z = t;
  z.tm_isdst = -1;
  std::mktime(&z);
  t.tm_isdst = z.tm_isdst > 0 ? 1 : 0;
  t.tm_gmtoff = z.tm_gmtoff;
  if (z.tm_zone) t.tm_zone = z.tm_zone;
  return t;
}

std::string ZoneAt(const TMoment& M) {
  return BrokenDown(M).tm_zone;
}

// strftime_l's text of the moment; empty when it would not fit in a generous buffer.
std::string LibraryText(const char* Format, const TMoment& M, locale_t Loc) {
  const std::tm t = BrokenDown(M);
  // A mark before the format tells an empty text from one that did not fit.
  const std::string format = std::string("|") + Format;
  std::vector<char> buf(256);
  for (;;) {
    const size_t n = strftime_l(buf.data(), buf.size(), format.c_str(), &t, Loc);
    if (n > 0) return std::string(buf.data() + 1, n - 1);
    if (buf.size() >= 65536) return {};
    buf.resize(buf.size() * 4);
  }
}

std::string Padded(int64_t V, int Width) {
  std::string s = std::to_string(V < 0 ? -V : V);
  if (static_cast<int>(s.size()) < Width) s.insert(0, static_cast<size_t>(Width) - s.size(), '0');
  return V < 0 ? "-" + s : s;
}

// Below 10 with a blank before it.
std::string Blanked(int V) {
  // Built from the front: GCC 12 takes a one-letter literal put before a
  // string for an overflowing copy.
  std::string s = V < 10 ? " " : "";
  s += std::to_string(V);
  return s;
}

int Hour12(int Hour) {
  return Hour % 12 == 0 ? 12 : Hour % 12;
}

std::string Format(const TTokens& Tokens, const TLocaleData& L, const TMoment& M) {
  std::string out;
  for (const TToken& t : Tokens) {
    switch (t.Field) {
      case fLiteral:
        out += t.Text;
        break;
      case fDay:
        out += std::to_string(M.Day);
        break;
      case fDay2:
        out += Padded(M.Day, 2);
        break;
      case fDayBlank:
        out += Blanked(M.Day);
        break;
      case fMonth:
        out += std::to_string(M.Month);
        break;
      case fMonth2:
        out += Padded(M.Month, 2);
        break;
      case fMonthBlank:
        out += Blanked(M.Month);
        break;
      case fMonthAbbr:
        out += L.MonthAbbr[M.Month - 1];
        break;
      case fMonthName:
        out += L.MonthName[M.Month - 1];
        break;
      case fYear2:
        out += Padded((M.Year % 100 + 100) % 100, 2);
        break;
      case fYear4:
        out += Padded(M.Year, 4);
        break;
      case fHour:
        out += std::to_string(M.Hour);
        break;
      case fHour2:
        out += Padded(M.Hour, 2);
        break;
      case fHourBlank:
        out += Blanked(M.Hour);
        break;
      case fHour12:
        out += std::to_string(Hour12(M.Hour));
        break;
      case fHour12Two:
        out += Padded(Hour12(M.Hour), 2);
        break;
      case fHour12Blank:
        out += Blanked(Hour12(M.Hour));
        break;
      case fMinute:
        out += std::to_string(M.Minute);
        break;
      case fMinute2:
        out += Padded(M.Minute, 2);
        break;
      case fSecond:
        out += std::to_string(M.Second);
        break;
      case fSecond2:
        out += Padded(M.Second, 2);
        break;
      case fAmPm:
        out += M.Hour < 12 ? L.Am : L.Pm;
        break;
      case fZone:
        out += ZoneAt(M);
        break;
    }
  }
  return out;
}

// Equal, ASCII letters in either case.
bool SameLetters(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// From Min to Max digits at Pos.
bool Digits(std::string_view S, size_t& Pos, int Min, int Max, int& Value) {
  int n = 0;
  Value = 0;
  while (n < Max && Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9') {
    Value = Value * 10 + (S[Pos++] - '0');
    ++n;
  }
  return n >= Min;
}

std::string_view Trimmed(std::string_view S) {
  const char* blank = " \t\r\n\v\f";
  const size_t b = S.find_first_not_of(blank);
  if (b == std::string_view::npos) return {};
  return S.substr(b, S.find_last_not_of(blank) - b + 1);
}

int CurrentYear() {
  return KQLocalTimeNow().tm_year + 1900;
}

}  // namespace

std::string KQDateToStr(double DateTime) {
  TMoment m;
  if (!ToMoment(DateTime, m)) return {};
  const auto l = Data("LC_TIME");
  if (l->Loc) return LibraryText("%x", m, l->Loc.get());
  return Format(l->Date, *l, m);
}

std::string KQDateTimeToStr(double DateTime) {
  TMoment m;
  if (!ToMoment(DateTime, m)) return {};
  const auto l = Data("LC_TIME");
  if (l->Loc) return LibraryText("%x %X", m, l->Loc.get());
  return Format(l->Date, *l, m) + " " + Format(l->Time, *l, m);
}

namespace {

// Day, month and year of a short date, by the locale's tokens.
bool ReadByTokens(std::string_view s, const TLocaleData& L, int& Day, int& Month, int& Year,
                  bool& ShortYear) {
  size_t pos = 0;
  for (const TToken& t : L.Date) {
    switch (t.Field) {
      case fLiteral:
        if (s.substr(pos, t.Text.size()) != t.Text) return false;
        pos += t.Text.size();
        break;
      case fDayBlank:
        if (pos < s.size() && s[pos] == ' ') ++pos;
        if (!Digits(s, pos, 1, 2, Day)) return false;
        break;
      case fDay:
      case fDay2:
        if (!Digits(s, pos, 1, 2, Day)) return false;
        break;
      case fMonthBlank:
        if (pos < s.size() && s[pos] == ' ') ++pos;
        if (!Digits(s, pos, 1, 2, Month)) return false;
        break;
      case fMonth:
      case fMonth2:
        if (!Digits(s, pos, 1, 2, Month)) return false;
        break;
      case fMonthAbbr:
      case fMonthName: {
        // Either spelling, the longer first.
        size_t best = 0;
        for (int m = 0; m < 12; ++m)
          for (const std::string* n : {&L.MonthName[m], &L.MonthAbbr[m]})
            if (n->size() > best && SameLetters(s.substr(pos, n->size()), *n)) {
              best = n->size();
              Month = m + 1;
            }
        if (best == 0) return false;
        pos += best;
        break;
      }
      case fYear2:
        if (!Digits(s, pos, 2, 2, Year)) return false;
        Year += 1900;
        ShortYear = true;
        break;
      case fYear4:
        if (!Digits(s, pos, 1, 4, Year)) return false;
        break;
      default:
        break;  // a date has no time fields
    }
  }
  return pos == s.size();
}

// Day, month and year of a short date, by the C library (weekday names, eras, other digits).
bool ReadByLibrary(std::string_view s, const TLocaleData& L, int& Day, int& Month, int& Year,
                   bool& ShortYear) {
  const std::string text(s);
  std::tm t{};
  t.tm_mday = 1;
  const char* end = strptime_l(text.c_str(), L.DateFormat.c_str(), &t, L.Loc.get());
  if (!end || *end != '\0') return false;
  Day = t.tm_mday;
  Month = t.tm_mon + 1;
  Year = t.tm_year + 1900;
  // The library places two-digit years by its own rule: the window below places them again.
  ShortYear = L.DateShortYear;
  if (ShortYear) Year = (Year % 100 + 100) % 100 + 1900;
  return true;
}

}  // namespace

bool KQStrToDate(const std::string& Text, double& DateTime) {
  const auto l = Data("LC_TIME");
  const std::string_view s = Trimmed(Text);
  int day = 1, month = 1, year = 1900;
  bool shortYear = false;
  const bool read = l->DateByTokens ? ReadByTokens(s, *l, day, month, year, shortYear)
                    : l->Loc        ? ReadByLibrary(s, *l, day, month, year, shortYear)
                                    : false;
  if (!read || month < 1 || month > 12) return false;
  if (shortYear) {
    // Two-digit years fall within 80 years before and 20 after today.
    const int today = CurrentYear();
    while (year < today - 80) year += 100;
    while (year >= today + 20) year -= 100;
  }
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  DateTime = static_cast<double>(DaysFromCivil(year, month, day) - kEpoch);
  return true;
}

std::string KQFormatGroupSeparator() {
  return Data("LC_NUMERIC")->Group;
}

std::string KQFormatDecimalSeparator() {
  return Data("LC_NUMERIC")->Decimal;
}

std::string KQFormatGroupDigits(std::string_view Digits) {
  const auto l = Data("LC_NUMERIC");
  if (l->Group.empty()) return std::string(Digits);
  // The groups' ends, from the right.
  std::vector<size_t> cuts;
  size_t at = Digits.size();
  size_t g = 0;
  int size = 0;
  for (;;) {
    if (g < l->Grouping.size()) {
      const auto b = static_cast<unsigned char>(l->Grouping[g++]);
      if (b == CHAR_MAX || b > 127) break;
      if (b != 0) size = b;
      // 0 repeats the size before it; with none before it, nothing is grouped.
      if (b == 0) g = l->Grouping.size();
    }
    if (size <= 0 || at <= static_cast<size_t>(size)) break;
    at -= static_cast<size_t>(size);
    cuts.push_back(at);
  }
  std::string out;
  size_t from = 0;
  for (auto c = cuts.rbegin(); c != cuts.rend(); ++c) {
    out.append(Digits.substr(from, *c - from));
    out += l->Group;
    from = *c;
  }
  out.append(Digits.substr(from));
  return out;
}

void KQSetFormatLocale(const std::string& Name) {
  TState& s = State();
  std::lock_guard<std::mutex> lock(s.Lock);
  s.Named = !Name.empty();
  s.Name = Name;
  // Locales installed since are read afresh.
  s.Cache.clear();
}
