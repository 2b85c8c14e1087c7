#include "core/defs.h"

#include <iterator>

namespace {

// Each row names its language; the assertions below keep the rows in the
// enum's order, one a language.
constexpr struct {
  TMsgLanguage Language;
  TKQLANGUAGECHARINFO Info;
} kCharInfo[] = {
    {msSystem, {1, "", 0}},
    {msEnglish, {1, "", 1252}},
    {msItalian, {1, "", 1252}},
    {msGerman, {1, "", 1252}},
    {msSpanish, {1, "", 1252}},
    {msFrench, {1, "", 1252}},
    {msPortuguese, {1, "", 1252}},
    {msGreek, {161, "", 1253}},
    {msRussian, {204, "", 1251}},
    {msDutch, {1, "", 1252}},
    {msSwedish, {1, "", 1252}},
    {msPolish, {1, "", 1250}},
    {msJapanese, {1, "", 932}},
    {msCzech, {1, "", 1250}},
    {msFinnish, {1, "", 1252}},
    {msFarsi, {178, "Tahoma", 1256}},
    {msChinese, {1, "", 936}},
    {msChineseTraditional, {1, "", 936}},  // traditional characters written in GBK
    {msChineseTraditionalBig5, {1, "", 950}},
    {msDanish, {1, "", 1252}},
    {msTurkish, {1, "", 1254}},
    {msKorean, {1, "", 949}},
    {msHungarian, {1, "", 1250}},
    {msArabic, {1, "Tahoma", 1256}},
    {msSerbian, {1, "", 1250}},
    {msNorwegian, {1, "", 1252}},
    {msUser, {1, "", 1252}},
};
static_assert(std::size(kCharInfo) == kKQMsgLanguageCount);

static_assert(
    [] {
      for (size_t i = 0; i < std::size(kCharInfo); ++i)
        if (kCharInfo[i].Language != static_cast<TMsgLanguage>(i)) return false;
      return true;
    }(),
    "kCharInfo's rows follow TMsgLanguage");

}  // namespace

const TKQLANGUAGECHARINFO& KQLanguageCharInfo(TMsgLanguage Language) {
  const int i = static_cast<int>(Language);
  return kCharInfo[(i >= 0 && i < kKQMsgLanguageCount) ? i : 0].Info;
}

// KQWordTableStorage is defined with the word table's routines
// (core/word_table.cpp), which fill its rows when first used.
