#include "core/word_table.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "base/locale_names.h"
#include "core/settings.h"
#include "platform/codepage.h"
#include "platform/user_language.h"

namespace {

bool InRange(int lang, int index) {
  return lang >= 0 && lang < kKQMsgLanguageCount && index >= 0 && index < kKQWordTableEntries;
}

uint32_t Pack(TKQLocaleId id) {
  return (uint32_t{id.Primary} << 16) | id.Sub;
}
TKQLocaleId Unpack(uint32_t v) {
  return {static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF)};
}

// A locale named by KQSetUserLocaleId, or kFromEnvironment.
constexpr uint32_t kFromEnvironment = 0xFFFFFFFF;

std::atomic<uint32_t>& UserLocaleOverride() {
  static std::atomic<uint32_t> id{kFromEnvironment};
  return id;
}

// Whether the table has a row for the locale's language (English among them), so that a
// language list goes on past one it lacks, as gettext goes on past a language without its
// catalogue.
bool Spoken(TKQLocaleId Id) {
  return Id.Primary == 9 || KQLanguageFromLocaleId(Id) != msEnglish;
}

TKQWordTable& Table() {
  static TKQWordTable table;
  return table;
}

// Rows whose filling waits for their first use. A row's flag is set under the
// lock and cleared, once its filling is done, with release order, so that a
// reader who sees it clear sees the filled row without taking the lock.
struct TDeferredRows {
  std::recursive_mutex lock;
  std::array<void (*)(), kKQMsgLanguageCount> fill{};
  std::array<std::atomic<bool>, kKQMsgLanguageCount> pending{};
};

TDeferredRows& Deferred() {
  static TDeferredRows rows;
  return rows;
}

// The language whose row this thread is filling: the filling writes that row
// through the routines below itself.
thread_local int tFilling = -1;

void FillIfDeferred(int language) {
  TDeferredRows& d = Deferred();
  const auto i = static_cast<size_t>(language);
  if (!d.pending[i].load(std::memory_order_acquire) || tFilling == language) return;
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  if (!d.pending[i].load(std::memory_order_relaxed)) return;
  struct Filling {
    int outer;
    explicit Filling(int language) : outer(tFilling) { tFilling = language; }
    ~Filling() { tFilling = outer; }
  } filling(language);
  d.fill[i]();
  d.pending[i].store(false, std::memory_order_release);
}

// The row of a language in range, its deferred filling done.
TKQWordTable::value_type& Row(int language) {
  FillIfDeferred(language);
  return Table()[static_cast<size_t>(language)];
}

}  // namespace

TKQWordTable& KQWordTableStorage() {
  for (int language = 0; language < kKQMsgLanguageCount; ++language) FillIfDeferred(language);
  return Table();
}

void KQWordTableDeferRow(int Language, void (*Fill)()) {
  if (Language < 0 || Language >= kKQMsgLanguageCount || Fill == nullptr) return;
  TDeferredRows& d = Deferred();
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  d.fill[static_cast<size_t>(Language)] = Fill;
  d.pending[static_cast<size_t>(Language)].store(true, std::memory_order_release);
}

void KQWordTableSetAnsi(uint8_t Lang, uint16_t Index, std::string_view Text) {
  const int lang = Lang % 128;
  if (!InRange(lang, Index)) return;
  std::string utf8;
  KQCodePageToUTF8(KQLanguageCharInfo(static_cast<TMsgLanguage>(lang)).CodePage, Text, utf8);
  Row(lang)[Index] = std::move(utf8);
}

void KQWordTableSet(uint8_t Lang, uint16_t Index, const std::string& Text) {
  if (!InRange(Lang, Index)) return;
  Row(Lang)[Index] = Text;
}

std::string KQWordTableGet(uint16_t Index) {
  if (Index >= kKQWordTableEntries) return {};
  const TMsgLanguage lang = KQShownLanguage();
  if (lang >= 0 && lang < kKQMsgLanguageCount) {
    const std::string& s = Row(lang)[Index];
    if (!s.empty()) return s;
  }
  return Row(msEnglish)[Index];
}

TKQLocaleId KQLocaleIdFromName(std::string_view Name) {
  if (KQIsCLocaleName(Name)) return {9, 1};
  const std::string_view region = KQSplitLocaleName(Name).Territory;
  TKQLocaleId id;
  id.Primary = KQPrimaryLanguageOfLocale(Name);
  if (id.Primary == 0) return id;
  id.Sub = 1;
  if (id.Primary == 4) {
    // Chinese: Taiwan 1, PRC 2 (also a bare "zh"), Hong Kong 3, Singapore 4, Macao 5.
    if (region == "TW")
      id.Sub = 1;
    else if (region == "CN" || region.empty())
      id.Sub = 2;
    else if (region == "HK")
      id.Sub = 3;
    else if (region == "SG")
      id.Sub = 4;
    else if (region == "MO")
      id.Sub = 5;
    else
      id.Sub = 0;
  }
  return id;
}

TKQLocaleId KQUserLocaleId() {
  const uint32_t named = UserLocaleOverride().load(std::memory_order_relaxed);
  if (named != kFromEnvironment) return Unpack(named);
  for (const std::string& language : KQEnvironmentLanguages())
    if (const TKQLocaleId id = KQLocaleIdFromName(language); Spoken(id)) return id;
  return KQLocaleIdFromName("C");
}

void KQSetUserLocaleId(TKQLocaleId Id) {
  UserLocaleOverride().store(Id == TKQLocaleId{} ? kFromEnvironment : Pack(Id),
                             std::memory_order_relaxed);
}

TMsgLanguage KQShownLanguage() {
  const TMsgLanguage lang = GlobalSettings().MsgLanguage();
  return lang == msSystem ? KQLanguageFromLocaleId(KQUserLocaleId()) : lang;
}

std::string KQLanguageCode(TMsgLanguage Language) {
  // The codes held in the rows, not pointed at: a table of pointers is
  // relocated, a page written, at each start of the library.
  static constexpr struct {
    TMsgLanguage Language;
    char Code[6];
  } kCodes[] = {
      {msSystem, ""},
      {msEnglish, "en"},
      {msItalian, "it"},
      {msGerman, "de"},
      {msSpanish, "es"},
      {msFrench, "fr"},
      {msPortuguese, "pt"},
      {msGreek, "el"},
      {msRussian, "ru"},
      {msDutch, "nl"},
      {msSwedish, "sv"},
      {msPolish, "pl"},
      {msJapanese, "ja"},
      {msCzech, "cs"},
      {msFinnish, "fi"},
      {msFarsi, "fa"},
      {msChinese, "zh_CN"},
      {msChineseTraditional, "zh_TW"},
      {msChineseTraditionalBig5, "zh_TW"},
      {msDanish, "da"},
      {msTurkish, "tr"},
      {msKorean, "ko"},
      {msHungarian, "hu"},
      {msArabic, "ar"},
      {msSerbian, "sr"},
      {msNorwegian, "nb"},
      {msUser, "en"},
  };
  static_assert(std::size(kCodes) == kKQMsgLanguageCount);
  static_assert(
      [] {
        for (size_t i = 0; i < std::size(kCodes); ++i)
          if (kCodes[i].Language != static_cast<TMsgLanguage>(i)) return false;
        return true;
      }(),
      "kCodes' rows follow TMsgLanguage");
  return Language >= 0 && Language < kKQMsgLanguageCount ? kCodes[Language].Code : "";
}

TMsgLanguage KQLanguageFromLocaleId(TKQLocaleId Id) {
  switch (Id.Primary) {
    case 1:
      return msArabic;
    case 4:
      if (Id.Sub == 1) return msChineseTraditionalBig5;
      if (Id.Sub == 2) return msChinese;
      return msEnglish;
    case 5:
      return msCzech;
    case 6:
      return msDanish;
    case 7:
      return msGerman;
    case 8:
      return msGreek;
    case 10:
      return msSpanish;
    case 11:
      return msFinnish;
    case 12:
      return msFrench;
    case 14:
      return msHungarian;
    case 16:
      return msItalian;
    case 17:
      return msJapanese;
    case 18:
      return msKorean;
    case 19:
      return msDutch;
    case 20:
      return msNorwegian;
    case 21:
      return msPolish;
    case 22:
      return msPortuguese;
    case 25:
      return msRussian;
    case 26:
      return msSerbian;
    case 29:
      return msSwedish;
    case 31:
      return msTurkish;
    case 41:
      return msFarsi;
    default:
      return msEnglish;
  }
}
