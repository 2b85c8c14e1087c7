/*
 * Turns embedded "index<TAB>text" data into the rows of the word table and fills the table's
 * templates with arguments. BuildWordTables only registers a builder per language. When one runs,
 * it passes its language's data to KQStoreWordData, which has KQParseWordData split and check it,
 * converts the texts to the language's code page and stores them. Parsed lines are views into the
 * data, so the data must outlive them. Formatting is separate: KQFormatWord reads the table and
 * falls back to the built-in English text when a translated template does not fit the arguments.
 */
#include "dialogs/word_tables.h"

#include <charconv>

#include "base/text_encoding.h"
#include "core/word_table.h"
#include "platform/codepage.h"

namespace {

// Why a line's text is unfit, or "" when it is fit.
const char* TextProblem(std::string_view text) {
  if (text.empty()) return "empty text";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A second tab in a line is refused here, as is the carriage return that a CRLF line break
    // leaves at the end of the text. Word data therefore needs plain LF line breaks.
    if (c < 0x20 || c == 0x7F) return "control character in the text";
    char32_t cp;
    const size_t n = KQUTF8Sequence(text, i, cp);
    if (n == 0) return "text is not UTF-8";
    // Steps over a whole sequence, so the control character test above sees only first bytes and
    // not continuation bytes.
    i += n;
  }
  return "";
}

void BuildFromData(TMsgLanguage lang) {
  KQStoreWordData(lang, KQWordData(lang));
}

}  // namespace

void KQStoreWordData(TMsgLanguage Language, std::string_view Data) {
  // Relies on the order of the enumeration: the translated languages must lie strictly between
  // msEnglish and msUser. The English row has its own builder and is not written from here.
  if (Language <= msEnglish || Language >= msUser) return;
  const uint16_t codePage = KQLanguageCharInfo(Language).CodePage;
  std::string bytes;
  for (const TKQWordLine& line : KQParseWordData(Data)) {
    // One text that does not convert costs only its own entry; the lines after it are still
    // stored.
    if (!KQUTF8ToCodePage(codePage, line.Text, bytes)) continue;
    // The parser has already limited Index to 0..kKQWordTableEntries - 1, and the language was
    // bounded above, so the narrowing casts do not change the values.
    KQWordTableSetAnsi(static_cast<uint8_t>(Language), static_cast<uint16_t>(line.Index), bytes);
  }
}

// Runs no builder itself, it only hands them over. A new language needs a row here, a builder
// below and a name in KQWordDataName.
void BuildWordTables() {
  // Each row is filled when it is first read or written: a program that
  // shows no text in a language never loads that code page's converter.
  static constexpr struct {
    TMsgLanguage Language;
    // A plain function pointer without parameters, which is why each language has a small function
    // of its own instead of one builder taking the language.
    void (*Build)();
  } kBuilders[] = {
      {msEnglish, BuildWordTableEnglish},
      {msItalian, BuildWordTableItalian},
      {msGerman, BuildWordTableGerman},
      {msSpanish, BuildWordTableSpanish},
      {msFrench, BuildWordTableFrench},
      {msPortuguese, BuildWordTablePortuguese},
      {msGreek, BuildWordTableGreek},
      {msRussian, BuildWordTableRussian},
      {msDutch, BuildWordTableDutch},
      {msSwedish, BuildWordTableSwedish},
      {msPolish, BuildWordTablePolish},
      {msJapanese, BuildWordTableJapanese},
      {msCzech, BuildWordTableCzech},
      {msFinnish, BuildWordTableFinnish},
      {msFarsi, BuildWordTableFarsi},
      {msChinese, BuildWordTableChinese},
      {msChineseTraditional, BuildWordTableChineseTraditional},
      {msChineseTraditionalBig5, BuildWordTableChineseTraditionalBig5},
      {msDanish, BuildWordTableDanish},
      {msTurkish, BuildWordTableTurkish},
      {msKorean, BuildWordTableKorean},
      {msHungarian, BuildWordTableHungarian},
      {msArabic, BuildWordTableArabic},
      {msSerbian, BuildWordTableSerbian},
      {msNorwegian, BuildWordTableNorwegian},
  };
  for (const auto& b : kBuilders) KQWordTableDeferRow(b.Language, b.Build);
}

void BuildWordTableItalian() {
  BuildFromData(msItalian);
}
void BuildWordTableGerman() {
  BuildFromData(msGerman);
}
void BuildWordTableSpanish() {
  BuildFromData(msSpanish);
}
void BuildWordTableFrench() {
  BuildFromData(msFrench);
}
void BuildWordTablePortuguese() {
  BuildFromData(msPortuguese);
}
void BuildWordTableGreek() {
  BuildFromData(msGreek);
}
void BuildWordTableRussian() {
  BuildFromData(msRussian);
}
void BuildWordTableDutch() {
  BuildFromData(msDutch);
}
void BuildWordTableSwedish() {
  BuildFromData(msSwedish);
}
void BuildWordTablePolish() {
  BuildFromData(msPolish);
}
void BuildWordTableJapanese() {
  BuildFromData(msJapanese);
}
void BuildWordTableCzech() {
  BuildFromData(msCzech);
}
void BuildWordTableFinnish() {
  BuildFromData(msFinnish);
}
void BuildWordTableFarsi() {
  BuildFromData(msFarsi);
}
void BuildWordTableChinese() {
  BuildFromData(msChinese);
}
void BuildWordTableChineseTraditional() {
  BuildFromData(msChineseTraditional);
}
void BuildWordTableChineseTraditionalBig5() {
  BuildFromData(msChineseTraditionalBig5);
}
void BuildWordTableDanish() {
  BuildFromData(msDanish);
}
void BuildWordTableTurkish() {
  BuildFromData(msTurkish);
}
void BuildWordTableKorean() {
  BuildFromData(msKorean);
}
void BuildWordTableHungarian() {
  BuildFromData(msHungarian);
}
void BuildWordTableArabic() {
  BuildFromData(msArabic);
}
void BuildWordTableSerbian() {
  BuildFromData(msSerbian);
}
void BuildWordTableNorwegian() {
  BuildFromData(msNorwegian);
}

const char* KQWordDataName(TMsgLanguage Language) {
  switch (Language) {
    case msItalian:
      return "italian";
    case msGerman:
      return "german";
    case msSpanish:
      return "spanish";
    case msFrench:
      return "french";
    case msPortuguese:
      return "portuguese";
    case msGreek:
      return "greek";
    case msRussian:
      return "russian";
    case msDutch:
      return "dutch";
    case msSwedish:
      return "swedish";
    case msPolish:
      return "polish";
    case msJapanese:
      return "japanese";
    case msCzech:
      return "czech";
    case msFinnish:
      return "finnish";
    case msFarsi:
      return "farsi";
    case msChinese:
      return "chinese";
    case msChineseTraditional:
      return "chinesetraditional";
    case msChineseTraditionalBig5:
      return "chinesetraditionalbig5";
    case msDanish:
      return "danish";
    case msTurkish:
      return "turkish";
    case msKorean:
      return "korean";
    case msHungarian:
      return "hungarian";
    case msArabic:
      return "arabic";
    case msSerbian:
      return "serbian";
    case msNorwegian:
      return "norwegian";
    default:
      return "";
  }
}

std::vector<TKQWordLine> KQParseWordData(std::string_view Data,
                                         std::vector<TKQWordDataProblem>* Problems) {
  std::vector<TKQWordLine> lines;
  int32_t lineNo = 0;
  // Starts below the lowest index so that index 0 passes the ascending test.
  int32_t last = -1;
  // Captures lineNo by reference and so reports the line being read at the time of the call.
  // Without a Problems list the reason is dropped and the line is skipped all the same.
  auto problem = [&](std::string reason) {
    if (Problems == nullptr) return;
    // Filled in place: GCC 12 takes a moved temporary's short text for a copy
    // past its end.
    TKQWordDataProblem& p = Problems->emplace_back();
    p.Line = lineNo;
    p.Reason = std::move(reason);
  };
  size_t pos = 0;
  while (pos < Data.size()) {
    size_t end = Data.find('\n', pos);
    if (end == std::string_view::npos) end = Data.size();
    const std::string_view line = Data.substr(pos, end - pos);
    // May step one past the end after a last line without a break, which ends the loop just as
    // well. A final break adds no empty line, but an empty line in the middle is reported as
    // having no tab.
    pos = end + 1;
    ++lineNo;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      problem("no tab after the index");
      continue;
    }
    const std::string_view digits = line.substr(0, tab);
    int32_t index = -1;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // from_chars alone is too lenient: it accepts "-5" and stops quietly at the "x" of "42x",
    // hence the tests of the first character and of ptr. "007" is refused for its leading zeros
    // while "0" passes. The empty test must come before front() is called.
    if (digits.empty() || digits.size() > 3 || ec != std::errc() ||
        ptr != digits.data() + digits.size() || digits.front() < '0' || digits.front() > '9' ||
        (digits.size() > 1 && digits.front() == '0')) {
      problem("index \"" + std::string(digits) + "\" is not a number");
      continue;
    }
    if (index >= kKQWordTableEntries) {
      problem("index " + std::to_string(index) + " is outside 0.." +
              std::to_string(kKQWordTableEntries - 1));
      continue;
    }
    // Also catches duplicates: after an accepted 9, both 9 and 5 are refused.
    if (index <= last) {
      problem("index " + std::to_string(index) + " does not ascend");
      continue;
    }
    const std::string_view text = line.substr(tab + 1);
    if (const char* why = TextProblem(text); *why != '\0') {
      problem("index " + std::to_string(index) + ": " + why);
      continue;
    }
    last = index;
    lines.push_back({index, text});
  }
  return lines;
}

// ---------------------------------------------------------------- formatting

std::string KQWordPlaceholders(std::string_view Template) {
  std::string kinds;
  // Stops one short of the end, since a final "%" has no letter after it and cannot be a
  // placeholder.
  for (size_t i = 0; i + 1 < Template.size(); ++i) {
    if (Template[i] != '%') continue;
    const char next = Template[i + 1];
    if (next == 'd' || next == 's') kinds.push_back(next);
    // Skips the second character of a recognised pair. Without this, the second "%" of "%%d" would
    // be read as the start of a "%d".
    if (next == 'd' || next == 's' || next == '%') ++i;
  }
  return kinds;
}

bool KQFormatTemplate(std::string_view Template, std::span<const TKQWordArg> Args,
                      std::string& Out) {
  // Cleared before Template is read, so Out must not be the string that Template or an argument
  // views.
  Out.clear();
  const std::string kinds = KQWordPlaceholders(Template);
  if (kinds.size() != Args.size()) return false;
  // Checked in full before anything is written: "%s: %d" takes a text and then an integer, and the
  // reverse order is refused.
  for (size_t k = 0; k < kinds.size(); ++k)
    if (kinds[k] != Args[k].Kind()) return false;
  size_t arg = 0;
  // Must recognise the same pairs as KQWordPlaceholders; the count checked above is what keeps arg
  // within Args. "Page %d of %d" with 2 and 5 becomes "Page 2 of 5".
  for (size_t i = 0; i < Template.size(); ++i) {
    const char c = Template[i];
    const char next = i + 1 < Template.size() ? Template[i + 1] : '\0';
    if (c == '%' && (next == 'd' || next == 's')) {
      // The inserted text is not scanned again, so a "%d" or "%%" inside an argument comes out
      // unchanged.
      Out += Args[arg++].Text();
      ++i;
    } else if (c == '%' && next == '%') {
      Out.push_back('%');
      ++i;
    } else {
      Out.push_back(c);
    }
  }
  return true;
}

std::string KQFormatWord(uint16_t Index, std::initializer_list<TKQWordArg> Args) {
  // A view of the caller's list, which lives until the call is over; nothing is copied.
  const std::span<const TKQWordArg> args(Args.begin(), Args.size());
  std::string out;
  if (KQFormatTemplate(KQWordTableGet(Index), args, out)) return out;
  const char* english = KQEnglishWord(Index);
  if (KQFormatTemplate(english, args, out)) return out;
  // Here the placeholders stay visible in the answer.
  return english;
}
