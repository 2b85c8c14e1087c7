#pragma once

// Fills the word table of the user-interface languages at library start-up,
// and formats the table's templates.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/defs.h"

// Every row of English and the translations, each filled by its builder
// below when the row is first read or written (KQWordTableDeferRow). The
// rows of msSystem and msUser stay empty. Raises nothing.
void BuildWordTables();

// The complete English row (indices 0 to 481).
void BuildWordTableEnglish();

// The translated rows. Each stores its language's filled entries by ascending
// index through KQWordTableSetAnsi, as texts in the language's code page.
// Lines of the language's data that are malformed, or whose text the code
// page cannot hold, are left out (those entries answer in English).
void BuildWordTableItalian();
void BuildWordTableGerman();
void BuildWordTableSpanish();
void BuildWordTableFrench();
void BuildWordTablePortuguese();
void BuildWordTableGreek();
void BuildWordTableRussian();
void BuildWordTableDutch();
void BuildWordTableSwedish();
void BuildWordTablePolish();
void BuildWordTableJapanese();
void BuildWordTableCzech();
void BuildWordTableFinnish();
void BuildWordTableFarsi();
void BuildWordTableChinese();
void BuildWordTableChineseTraditional();
void BuildWordTableChineseTraditionalBig5();
void BuildWordTableDanish();
void BuildWordTableTurkish();
void BuildWordTableKorean();
void BuildWordTableHungarian();
void BuildWordTableArabic();
void BuildWordTableSerbian();
void BuildWordTableNorwegian();

// The English text of a word index ("" outside 0..481), without the table.
const char* KQEnglishWord(int32_t Index);

// ---------------------------------------------------------------- word data

// The UTF-8 data of a translated language as embedded at build time from
// src/dialogs/words/<name>.txt; empty for a language without a file (and for
// msSystem, msEnglish and msUser). Defined by a generated source.
std::string_view KQWordData(TMsgLanguage Language);

// The file name stem of a translated language's data ("italian",
// "chinesetraditionalbig5"); "" for msSystem, msEnglish and msUser.
const char* KQWordDataName(TMsgLanguage Language);

struct TKQWordLine {
  int32_t Index;
  std::string_view Text;  // UTF-8, a view into the parsed data
};

struct TKQWordDataProblem {
  int32_t Line;  // counted from 1
  std::string Reason;
};

// Splits word data into its "index<TAB>text" lines. A line is malformed when
// its index is not decimal digits, lies outside 0..481 or does not ascend, when
// the tab is missing, or when the text is empty, holds a control character or
// is not UTF-8; malformed lines are left out and reported in Problems (when
// given). A final line break is optional.
std::vector<TKQWordLine> KQParseWordData(std::string_view Data,
                                         std::vector<TKQWordDataProblem>* Problems = nullptr);

// Stores word data into the row of a translated language as the builders do:
// each well-formed line's text converted to the language's code page and
// stored with KQWordTableSetAnsi; malformed lines and texts the code page
// cannot hold are skipped. Other languages are ignored.
void KQStoreWordData(TMsgLanguage Language, std::string_view Data);

// ---------------------------------------------------------------- formatting

// The integer types a %d takes (not bool or char).
template <typename T>
concept KQWordInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

// One argument of a template: an integer (for %d) or a text (for %s).
class TKQWordArg {
 public:
  template <KQWordInteger T>
  TKQWordArg(T Value) : fInteger(true), fText(std::to_string(Value)) {}
  TKQWordArg(std::string_view Value) : fText(Value) {}
  TKQWordArg(const char* Value) : fText(Value != nullptr ? Value : "") {}
  TKQWordArg(const std::string& Value) : fText(Value) {}

  bool IsInteger() const { return fInteger; }
  // The placeholder letter the argument fills: 'd' or 's'.
  char Kind() const { return fInteger ? 'd' : 's'; }
  // The text that replaces the placeholder (an integer in decimal).
  const std::string& Text() const { return fText; }

 private:
  bool fInteger = false;
  std::string fText;
};

// The placeholders of a template in order, one letter each ("dd" for
// "Page %d of %d"). "%%" stands for a percent sign and any other "%" is taken
// literally; neither is a placeholder.
std::string KQWordPlaceholders(std::string_view Template);

// Replaces the placeholders of Template by the arguments in order (integers in
// decimal, texts as given) and "%%" by "%". False, and Out left empty, when
// the placeholders do not match the arguments in count and kind. No printf.
bool KQFormatTemplate(std::string_view Template, std::span<const TKQWordArg> Args,
                      std::string& Out);

// The word of Index in the current language (KQWordTableGet) formatted with
// Args; when that template does not match the arguments, the English template
// is used instead, and when that does not match either, the English text is
// answered unformatted.
std::string KQFormatWord(uint16_t Index, std::initializer_list<TKQWordArg> Args);
