#include "core/defs.h"

#include <atomic>
#include <mutex>

namespace {

constexpr TKQLANGUAGECHARINFO kCharInfo[kKQMsgLanguageCount] = {
    {1, "", 0},          // msSystem
    {1, "", 1252},       // msEnglish
    {1, "", 1252},       // msItalian
    {1, "", 1252},       // msGerman
    {1, "", 1252},       // msSpanish
    {1, "", 1252},       // msFrench
    {1, "", 1252},       // msPortuguese
    {161, "", 1253},     // msGreek
    {204, "", 1251},     // msRussian
    {1, "", 1252},       // msDutch
    {1, "", 1252},       // msSwedish
    {1, "", 1250},       // msPolish
    {1, "", 932},        // msJapanese
    {1, "", 1250},       // msCzech
    {1, "", 1252},       // msFinnish
    {178, "Tahoma", 1256},  // msFarsi
    {1, "", 936},        // msChinese
    {1, "", 936},        // msChineseTraditional: traditional characters written in GBK
    {1, "", 950},        // msChineseTraditionalBig5
    {1, "", 1252},       // msDanish
    {1, "", 1254},       // msTurkish
    {1, "", 949},        // msKorean
    {1, "", 1250},       // msHungarian
    {1, "Tahoma", 1256},  // msArabic
    {1, "", 1250},       // msSerbian
    {1, "", 1252},       // msNorwegian
    {1, "", 1252},       // msUser
};

}  // namespace

const TKQLANGUAGECHARINFO& KQLanguageCharInfo(TMsgLanguage Language) {
  const int i = static_cast<int>(Language);
  return kCharInfo[(i >= 0 && i < kKQMsgLanguageCount) ? i : 0];
}

namespace {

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
// through KQWordTableRow itself.
thread_local int tFilling = -1;

void FillIfDeferred(int language) {
  TDeferredRows& d = Deferred();
  if (!d.pending[static_cast<size_t>(language)].load(std::memory_order_acquire) ||
      tFilling == language)
    return;
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  if (!d.pending[static_cast<size_t>(language)].load(std::memory_order_relaxed)) return;
  struct Filling {
    int outer;
    explicit Filling(int language) : outer(tFilling) { tFilling = language; }
    ~Filling() { tFilling = outer; }
  } filling(language);
  d.fill[static_cast<size_t>(language)]();
  d.pending[static_cast<size_t>(language)].store(false, std::memory_order_release);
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

TKQWordRow& KQWordTableRow(int Language) {
  FillIfDeferred(Language);
  return Table()[static_cast<size_t>(Language)];
}
