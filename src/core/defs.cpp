#include "core/defs.h"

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

// KQWordTableStorage is defined with the word table's routines
// (core/word_table.cpp), which fill its rows when first used.
