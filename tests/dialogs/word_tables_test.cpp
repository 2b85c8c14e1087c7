/*
 * Tests the table of user-interface texts: one row per message language, filled from the built-in
 * English words and from per-language text data, then read by index or used as a format template.
 * The table and the current message language are global state, so both fixtures hold a TableGuard
 * that rebuilds the table for the test and restores it afterwards. The TEST_F cases check the
 * English row, the fallback and the storing. The TEST_P cases run once for each row of kCoverage
 * on the data KQWordData returns. Lookup and formatting follow the current language, so tests set
 * it before calling them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/word_table.h"
#include "dialogs/word_tables.h"
#include "platform/codepage.h"

namespace {

// Rebuilds the table from empty for a test and puts back the table and the
// message language afterwards.
class TableGuard {
 public:
  // The copy has to be taken before Clear, which empties the live table. Clearing first also means
  // that whatever a row holds afterwards comes from this BuildWordTables call and not from an
  // earlier test.
  TableGuard() {
    fSaved = KQWordTableStorage();
    fLanguage = GlobalSettings().MsgLanguage();
    Clear();
    BuildWordTables();
  }
  ~TableGuard() {
    KQWordTableStorage() = fSaved;
    GlobalSettings().SetMsgLanguage(fLanguage);
  }
  // Static and public so that a test can empty the rows once more after the build; the guard's
  // saved copy is untouched by this and is still put back.
  static void Clear() {
    for (auto& row : KQWordTableStorage())
      for (auto& s : row) s.clear();
  }

 private:
  TKQWordTable fSaved;
  TMsgLanguage fLanguage = msSystem;
};

// GoogleTest makes a new fixture object for each test, so each one starts from a freshly built
// table, even if the test before it overwrote entries.
class WordTables : public ::testing::Test {
  TableGuard fGuard;
};

// The printf conversions in a text ("%%" is none).
std::string Conversions(const std::string& s) {
  std::string out;
  // Comparing i + 1 with the size keeps s[i + 1] in range and copes with an empty string, where
  // size() - 1 would wrap around. "Page %d of %d" gives "dd"; the percent sign in "100% zoom" is
  // followed by a space and adds nothing.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (s[i + 1] == 'd' || s[i + 1] == 's') out.push_back(s[i + 1]);
  }
  return out;
}

// The entries each translation fills: 0..Last but Gap (-1: no gap), and
// the size texts' unit words and the program's error box words, which every
// language has.
const std::set<int> kSizeUnits = [] {
  // A set, so an index that also lies within a language's 0..Last range counts once when the two
  // are merged.
  std::set<int> s = {kKQWordKB, kKQWordBytes, kKQWordMB, kKQWordGB};
  for (int i = kKQWordOpenFailed; i <= kKQWordDoInstall; ++i) s.insert(i);
  return s;
}();

// One language's expected extent, also the parameter of the WordData tests.
struct TCoverage {
  TMsgLanguage Lang;
  // Inclusive: the entry with this index is filled, the one after it is not unless it is in
  // kSizeUnits.
  int Last;
  int Gap;
};

// A row here is what makes the WordData tests run for a language. Last and Gap must change
// together with the language's data, since missing and surplus entries both fail.
const TCoverage kCoverage[] = {
    {msItalian, 461, -1},
    {msGerman, 391, -1},
    {msSpanish, 380, -1},
    {msFrench, 380, -1},
    {msPortuguese, 380, -1},
    {msGreek, 157, 128},
    {msRussian, 380, -1},
    {msDutch, 145, -1},
    {msSwedish, 157, -1},
    {msPolish, 138, 123},
    {msJapanese, 132, -1},
    {msCzech, 132, -1},
    {msFinnish, 145, -1},
    {msFarsi, 138, -1},
    {msChinese, 132, -1},
    {msChineseTraditional, 132, -1},
    {msChineseTraditionalBig5, 157, -1},
    {msDanish, 138, -1},
    {msTurkish, 145, -1},
    {msKorean, 142, -1},
    {msHungarian, 140, -1},
    {msArabic, 156, -1},
    {msSerbian, 156, -1},
    {msNorwegian, 157, -1},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TCoverage. Greek prints as its data name followed by " 0-157 but 128".
void PrintTo(const TCoverage& c, std::ostream* os) {
  *os << KQWordDataName(c.Lang) << " 0-" << c.Last;
  if (c.Gap >= 0) *os << " but " << c.Gap;
}

// Entries whose translation is fixed, in UTF-8.
struct TQuoted {
  TMsgLanguage Lang;
  int Index;
  const char* Text;
};

// An index may lie beyond the language's Last if it is one of kSizeUnits: French ends at 380 but
// has a text at 462.
const TQuoted kQuoted[] = {
    {msItalian, 0, "Anteprima"},
    {msGerman, 0, "Vorschau"},
    {msSpanish, 0, "Vista Previa"},
    {msFrench, 0, "Pr\xC3\xA9visualisation"},
    {msRussian, 0, "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x81\xD0\xBC\xD0\xBE\xD1\x82\xD1\x80"},
    {msJapanese, 0, "\xE3\x83\x97\xE3\x83\xAC\xE3\x83\x93\xE3\x83\xA5\xE3\x83\xBC"},
    {msChineseTraditional, 0, "\xE9\xA0\x90\xE8\xA6\xBD"},
    {msChineseTraditionalBig5, 0, "\xE9\xA0\x90\xE8\xA6\xBD"},
    {msSpanish, 3, "Aceptar"},
    {msFrench, 3, "Ok"},
    {msTurkish, 3, "Tamam"},
    {msSerbian, 3, "U redu"},
    {msGreek, 3, "\xCE\x9F\xCE\x9A"},
    {msDutch, 145, "Passen"},
    {msItalian, 153, "Pagina %d di %d"},
    {msFrench, 153, "Page %d sur %d"},
    {msGerman, 153, "Seite %d of %d"},
    {msFrench, 144, "Ko"},
    {msFrench, 462, "octets"},
    {msGerman, 462, "Byte"},
    {msPortuguese, 153, "P\xC3\xA1gina %d of %d"},
};

// Entries whose 8-bit form in the row's code page is fixed.
struct TQuotedBytes {
  // Names the row, and through it the code page that Bytes is written in.
  TMsgLanguage Lang;
  int Index;
  // Compared and stored as a zero-terminated string, so it can hold no zero byte.
  const char* Bytes;
  const char* Utf8;
};

// Used in both directions: one test stores Bytes and expects Utf8 back, another encodes the built
// row and expects Bytes. The two traditional Chinese rows share a text but differ in bytes, which
// shows that the code page belongs to the row.
const TQuotedBytes kQuotedBytes[] = {
    {msRussian, 0, "\xCF\xF0\xEE\xF1\xEC\xEE\xF2\xF0",
     "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x81\xD0\xBC\xD0\xBE\xD1\x82\xD1\x80"},
    {msChineseTraditional, 0, "\xEE\x41\xD3\x5B", "\xE9\xA0\x90\xE8\xA6\xBD"},
    {msChineseTraditionalBig5, 0, "\xB9\x77\xC4\xFD", "\xE9\xA0\x90\xE8\xA6\xBD"},
};

// The format templates with arguments and the texts each argument shows as.
struct TTemplateCase {
  int Index;
  std::vector<TKQWordArg> Args;
  // In the order the arguments appear in the text, because the check searches from left to right.
  std::vector<std::string> Shown;
};

const std::vector<TTemplateCase>& TemplateCases() {
  // A text argument holding "%s" and "%d" must come out as given.
  static const std::vector<TTemplateCase> cases = {
      {153, {2, 15}, {"2", "15"}},
      {154, {37}, {"37"}},
      {417, {"/tmp/100%s %d"}, {"/tmp/100%s %d"}},
      {420, {"a%%b.png"}, {"a%%b.png"}},
      {455, {"Name"}, {"Name"}},
      {458, {"Size"}, {"Size"}},
      {kKQWordOpenFailed, {"/tmp/a%d.xyz"}, {"/tmp/a%d.xyz"}},
      {kKQWordSaveFailed, {"/ro/b%s.png"}, {"/ro/b%s.png"}},
      {kKQWordUnknownExtension, {".xyz"}, {".xyz"}},
      {kKQWordMissingPart, {"libjpeg.so.62"}, {"libjpeg.so.62"}},
  };
  return cases;
}

// Turns the vector into the braced argument lists used to call KQFormatWord. Only one and two
// arguments have a case; a template with three would need its own, as the default passes none.
std::string Format(int index, const std::vector<TKQWordArg>& args) {
  switch (args.size()) {
    case 1:
      return KQFormatWord(static_cast<uint16_t>(index), {args[0]});
    case 2:
      return KQFormatWord(static_cast<uint16_t>(index), {args[0], args[1]});
    default:
      return KQFormatWord(static_cast<uint16_t>(index), {});
  }
}

std::filesystem::path IdenticalListPath(TMsgLanguage lang) {
  // Starts from the path the compiler was given for this source file. If that path is relative,
  // the list is looked up from the working directory of the test run.
  return std::filesystem::path(__FILE__).parent_path() / "identical" /
         (std::string(KQWordDataName(lang)) + ".txt");
}

// The indices of tests/dialogs/identical/<language>.txt; an absent list is
// empty. Lines that are no index fail the test.
std::set<int> ReadIdenticalList(TMsgLanguage lang) {
  std::set<int> out;
  std::ifstream in(IdenticalListPath(lang));
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Both values stay as they are when std::stoi throws. An empty line then has used equal to its
    // size, 0, and is caught only by index being -1.
    size_t used = 0;
    int index = -1;
    try {
      index = std::stoi(line, &used);
    } catch (...) {
    }
    // Comparing used with the line's length refuses trailing characters: for "12x" stoi reads 2 of
    // 3. The expectation records the failure and reading goes on, so one run reports every bad
    // line.
    EXPECT_TRUE(used == line.size() && index >= 0 && index < kKQWordTableEntries)
        << IdenticalListPath(lang) << " line " << lineNo << ": \"" << line << "\"";
    out.insert(index);
  }
  return out;
}

std::string Join(const std::set<int>& v) {
  std::ostringstream s;
  for (int i : v) s << ' ' << i;
  return s.str();
}

class WordData : public ::testing::TestWithParam<TCoverage> {
 protected:
  // Runs after the fixture's members are constructed, so the table is already built here. Skipping
  // in SetUp keeps the test body from running on empty data.
  void SetUp() override {
    fData = KQWordData(GetParam().Lang);
    if (fData.empty())
      GTEST_SKIP() << "src/dialogs/words/" << KQWordDataName(GetParam().Lang)
                   << ".txt is not there yet";
  }
  // A view that owns nothing; the text behind it must outlive the test.
  std::string_view fData;

 private:
  TableGuard fGuard;
};

}  // namespace

TEST_F(WordTables, EnglishRowIsComplete) {
  const TKQWordTable& t = KQWordTableStorage();
  for (int i = 0; i < kKQWordTableEntries; ++i) {
    EXPECT_FALSE(t[msEnglish][i].empty()) << i;
    // Ties the table's row to KQEnglishWord, which the other tests use as their reference for
    // English.
    EXPECT_EQ(t[msEnglish][i], KQEnglishWord(i));
  }
  // The build leaves the rows of msSystem and msUser empty; they have no texts of their own.
  for (const auto& s : t[msSystem]) EXPECT_TRUE(s.empty());
  for (const auto& s : t[msUser]) EXPECT_TRUE(s.empty());

  // Literal texts at fixed indices. The loop above would still pass if an entry were inserted and
  // both sources shifted together; these would not.
  struct Case {
    int index;
    const char* text;
  } cases[] = {
      {0, "Preview"},
      {5, "Lock preview"},
      {6, "Copy Result to Original"},
      {91, "Print"},
      {128, "Automatically updates your preview with the changes you have selected"},
      {145, "Fit"},
      {227, "Rotate 180\xC2\xB0"},
      {286, "Display the image at full size (100% zoom)"},
      {417, "\"%s\" is not a valid folder"},
      {420, "Specify a new name for \"%s\""},
      {431, "Fill page"},
      {461, "Pages Down"},
      {462, "bytes"},
      {464, "GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(t[msEnglish][c.index], c.text) << c.index;
  // One past the end and a negative index both answer an empty string, not a null pointer.
  EXPECT_STREQ(KQEnglishWord(kKQWordTableEntries), "");
  EXPECT_STREQ(KQEnglishWord(-1), "");
}

TEST_F(WordTables, OnlyTheTemplatesHavePlaceholders) {
  for (int i = 0; i < kKQWordTableEntries; ++i) {
    // Stays empty for ordinary entries. Entry 286 contains "100% zoom" and must count as having no
    // placeholder.
    std::string expected;
    if (i == 153) expected = "dd";
    if (i == 154) expected = "d";
    if (i == 417 || i == 420 || i == 455 || i == 458 || i == kKQWordOpenFailed ||
        i == kKQWordSaveFailed || i == kKQWordUnknownExtension || i == kKQWordMissingPart)
      expected = "s";
    EXPECT_EQ(Conversions(KQEnglishWord(i)), expected) << i;
    // The library's own scan has to agree with the independent one above, since formatting checks
    // arguments by placeholder kind.
    EXPECT_EQ(KQWordPlaceholders(KQEnglishWord(i)), expected) << i;
  }
  char buf[64];
  // The variadic call passes two ints, which matches only because entry 153 holds exactly two %d.
  std::snprintf(buf, sizeof buf, KQEnglishWord(153), 2, 5);
  EXPECT_STREQ(buf, "Page 2 of 5");
  std::snprintf(buf, sizeof buf, KQEnglishWord(154), 7);
  EXPECT_STREQ(buf, "7 pages");
}

TEST_F(WordTables, LookupFallsBackToEnglishOutsideARowsEntries) {
  const std::string rate = "Rate";
  const std::string automatic =
      "Automatically updates your preview with the changes you have selected";
  struct Case {
    TMsgLanguage lang;
    int index;
    // A reference, so the texts are named locals that outlive the loop.
    const std::string& english;
  };
  const std::string fillPage = "Fill page";
  // Dutch 431 lies past that row's last entry, 145; Greek 128 and Polish 123 are the gaps inside
  // their rows.
  for (const Case& c :
       {Case{msDutch, 431, fillPage}, Case{msGreek, 128, automatic}, Case{msPolish, 123, rate}}) {
    GlobalSettings().SetMsgLanguage(c.lang);
    EXPECT_EQ(KQWordTableGet(static_cast<uint16_t>(c.index)), c.english) << c.lang;
    // The lookup must answer English without copying it into the row, which stays empty.
    EXPECT_TRUE(KQWordTableStorage()[c.lang][c.index].empty()) << c.lang;
  }
  // The user's row is empty, so each index falls back to English. An index past the table has no
  // English text either and answers an empty string.
  GlobalSettings().SetMsgLanguage(msUser);
  for (int i = 0; i < kKQWordTableEntries; ++i)
    EXPECT_EQ(KQWordTableGet(static_cast<uint16_t>(i)), KQEnglishWord(i)) << i;
  EXPECT_EQ(KQWordTableGet(kKQWordTableEntries), "");
}

TEST_F(WordTables, EightBitStoresReadInTheRowsCodePage) {
  for (const TQuotedBytes& c : kQuotedBytes) {
    // The store runs before the language is switched. From the second case on, the current
    // language is still that of the previous case, so the bytes must be read by the code page of
    // the row named in the call.
    KQWordTableSetAnsi(static_cast<uint8_t>(c.Lang), static_cast<uint16_t>(c.Index), c.Bytes);
    GlobalSettings().SetMsgLanguage(c.Lang);
    EXPECT_EQ(KQWordTableGet(static_cast<uint16_t>(c.Index)), c.Utf8) << c.Lang;
  }
}

TEST_F(WordTables, EveryLanguageHasABuilderAndADataName) {
  std::set<std::string> names;
  for (const TCoverage& c : kCoverage) names.insert(KQWordDataName(c.Lang));
  // The set drops duplicates, so equal sizes mean that no two languages share a data name, and
  // with it a data file or a test name.
  EXPECT_EQ(names.size(), std::size(kCoverage));
  EXPECT_EQ(names.count(""), 0u);
  for (TMsgLanguage lang : {msSystem, msEnglish, msUser}) {
    EXPECT_STREQ(KQWordDataName(lang), "");
    EXPECT_TRUE(KQWordData(lang).empty());
  }
}

TEST(WordDataParser, MalformedLinesAreReportedAndSkipped) {
  // A line is a decimal index without sign or leading zero, one tab, and a non-empty text in valid
  // UTF-8 without a further tab or carriage return. Indices must rise: in 3, 2, 4 the second line
  // is reported and the others are taken. Line numbers start at 1 and count blank and refused
  // lines. The byte-order mark is a separate literal because its last hex escape would otherwise
  // swallow the "0" that follows.
  struct Case {
    std::string data;
    std::vector<int> indices;   // the lines taken
    std::vector<int> badLines;  // the lines reported
  } cases[] = {
      {"", {}, {}},
      {"0\tA\n1\tB\n", {0, 1}, {}},
      {"0\tA\n464\tB", {0, 464}, {}},
      {"0\t 100% \"x\" ", {0}, {}},
      {"x\tA\n1\tB\n", {1}, {1}},
      {"0\tA\n482\tB\n", {0}, {2}},
      {"-1\tA\n", {}, {1}},
      {"+1\tA\n", {}, {1}},
      {"01\tA\n", {}, {1}},
      {"1000\tA\n", {}, {1}},
      {"\tA\n", {}, {1}},
      {"5 A\n6\tB\n", {6}, {1}},
      {"0\tA\n\n1\tB\n", {0, 1}, {2}},
      {"3\tA\n2\tB\n4\tC\n", {3, 4}, {2}},
      {"3\tA\n3\tB\n", {3}, {2}},
      {"0\t\n", {}, {1}},
      {"0\tA\r\n1\tB\n", {1}, {1}},
      {"0\ta\tb\n", {}, {1}},
      {"0\t\xC3\n1\t\xC0\xAF\n2\t\xED\xA0\x80\n3\t\xC3\xA9\n", {3}, {1, 2, 3}},
      {"\xEF\xBB\xBF"
       "0\tA\n",
       {},
       {1}},
  };
  for (const Case& c : cases) {
    std::vector<TKQWordDataProblem> problems;
    const std::vector<TKQWordLine> lines = KQParseWordData(c.data, &problems);
    std::vector<int> indices, badLines;
    for (const TKQWordLine& l : lines) indices.push_back(l.Index);
    for (const TKQWordDataProblem& p : problems) badLines.push_back(p.Line);
    EXPECT_EQ(indices, c.indices) << '"' << c.data << '"';
    EXPECT_EQ(badLines, c.badLines) << '"' << c.data << '"';
  }
  // The cases above compare indices only; this one checks that spaces around the text and a bare
  // percent sign are kept. The ASSERT stops the test before lines[0] is read from an empty result.
  const std::vector<TKQWordLine> lines = KQParseWordData("7\t 100% \"x\" ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Text, " 100% \"x\" ");
}

TEST_F(WordTables, StoringDataSkipsWhatTheCodePageOrTheFormatRejects) {
  // Empties the rows the fixture built, so that whatever is found below was stored by the calls in
  // this test.
  TableGuard::Clear();
  // The lines "5" (no tab) and "900" (out of range) are dropped and do not count for the rising
  // order: 3 is still taken after 5, and 4 after 900. Entry 1 is well formed but has no form in
  // the row's code page, so it stays empty.
  KQStoreWordData(msItalian,
                  "0\tAnteprima\n1\t\xE6\x97\xA5\n2\tx\n5\n3\t\xC3\xA8 pi\xC3\xB9\n900\tz\n4\tw\n");
  KQStoreWordData(msEnglish, "0\tnot English\n");
  KQStoreWordData(msUser, "0\tnot user\n");
  const auto& t = KQWordTableStorage();
  EXPECT_EQ(t[msItalian][0], "Anteprima");
  EXPECT_EQ(t[msItalian][1], "");  // not in code page 1252
  EXPECT_EQ(t[msItalian][2], "x");
  EXPECT_EQ(t[msItalian][3], "\xC3\xA8 pi\xC3\xB9");
  EXPECT_EQ(t[msItalian][4], "w");
  // Data offered for the English or the user's row is ignored; both are still as Clear left them.
  EXPECT_EQ(t[msEnglish][0], "");
  EXPECT_EQ(t[msUser][0], "");
}

TEST(WordFormat, TemplatesTakeCheckedArguments) {
  // Arguments must match the placeholders in number and in kind, %d for integers and %s for text.
  // "%%" becomes one percent sign, while a lone "%" or an unknown conversion such as "%x" is
  // copied and takes no argument. Inserted text is not scanned again, so an argument "%d%s" comes
  // out unchanged. The largest uint64_t must print unsigned, not as -1.
  struct Case {
    const char* tmpl;
    std::vector<TKQWordArg> args;
    bool ok;
    const char* out;
  } cases[] = {
      {"Page %d of %d", {2, 5}, true, "Page 2 of 5"},
      {"%d pages", {-3}, true, "-3 pages"},
      {"%d", {int64_t{9000000000}}, true, "9000000000"},
      {"%d", {uint8_t{200}}, true, "200"},
      {"%d", {uint64_t{18446744073709551615u}}, true, "18446744073709551615"},
      {"\"%s\" is not a valid folder", {"%d%s"}, true, "\"%d%s\" is not a valid folder"},
      {"Sort by %s", {std::string("name")}, true, "Sort by name"},
      {"100% zoom, 5%%", {}, true, "100% zoom, 5%"},
      {"end %", {}, true, "end %"},
      {"%x %d", {1}, true, "%x 1"},
      {"Page %d of %d", {2}, false, ""},
      {"Page %d of %d", {2, 5, 6}, false, ""},
      {"Page %d of %d", {2, "5"}, false, ""},
      {"Sort %s", {3}, false, ""},
      {"No template", {3}, false, ""},
      {"%s %n", {"a"}, true, "a %n"},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that a failed call is seen to clear the output rather than leave it
    // alone.
    std::string out = "stale";
    EXPECT_EQ(KQFormatTemplate(c.tmpl, c.args, out), c.ok) << c.tmpl;
    EXPECT_EQ(out, c.out) << c.tmpl;
  }
}

TEST_F(WordTables, FormattingFallsBackToTheEnglishTemplate) {
  GlobalSettings().SetMsgLanguage(msItalian);
  // The translation asks for text first, but the arguments are two integers, so the English
  // template is used. Below, "pagine" has no place for the one argument and falls back the same
  // way, whereas the corrected "Pagina %d di %d" is used itself.
  KQWordTableSet(msItalian, 153, "Pagina %s di %d");
  EXPECT_EQ(KQFormatWord(153, {2, 5}), "Page 2 of 5");
  KQWordTableSet(msItalian, 154, "pagine");
  EXPECT_EQ(KQFormatWord(154, {7}), "7 pages");
  KQWordTableSet(msItalian, 153, "Pagina %d di %d");
  EXPECT_EQ(KQFormatWord(153, {2, 5}), "Pagina 2 di 5");
  // Arguments that fit neither template: the English text as it is.
  EXPECT_EQ(KQFormatWord(153, {"2"}), "Page %d of %d");
  // An index past the table has no template at all and gives an empty string, whatever the
  // arguments.
  EXPECT_EQ(KQFormatWord(kKQWordTableEntries, {1}), "");
  GlobalSettings().SetMsgLanguage(msUser);
  EXPECT_EQ(KQFormatWord(420, {"a.png"}), "Specify a new name for \"a.png\"");
}

// ------------------------------------------------------------ per language

TEST_P(WordData, LinesAreWellFormed) {
  std::vector<TKQWordDataProblem> problems;
  KQParseWordData(fData, &problems);
  // Reports one failure for each problem, so a single run shows every bad line with its reason.
  for (const TKQWordDataProblem& p : problems)
    ADD_FAILURE() << KQWordDataName(GetParam().Lang) << ".txt line " << p.Line << ": " << p.Reason;
}

TEST_P(WordData, CoversExactlyTheLanguagesEntries) {
  const TCoverage& c = GetParam();
  // For Greek the expected set is 0 to 157 without 128, plus kSizeUnits.
  std::set<int> expected, got;
  for (int i = 0; i <= c.Last; ++i)
    if (i != c.Gap) expected.insert(i);
  expected.insert(kSizeUnits.begin(), kSizeUnits.end());
  // Parsed without a problem list: refused lines simply drop out, and their entries then show up
  // as missing.
  for (const TKQWordLine& l : KQParseWordData(fData)) got.insert(l.Index);
  std::set<int> missing, extra;
  for (int i : expected)
    if (!got.count(i)) missing.insert(i);
  for (int i : got)
    if (!expected.count(i)) extra.insert(i);
  EXPECT_TRUE(missing.empty()) << "missing:" << Join(missing);
  EXPECT_TRUE(extra.empty()) << "beyond the language's entries:" << Join(extra);

  // The row holds exactly these entries after the build.
  const auto& row = KQWordTableStorage()[c.Lang];
  for (int i = 0; i < kKQWordTableEntries; ++i) {
    // An entry that was parsed but not stored points to the storing step, for example a character
    // the language's code page lacks.
    if (row[i].empty() && got.count(i))
      ADD_FAILURE() << "entry " << i << " is in the file but was not stored";
    if (!row[i].empty() && !got.count(i))
      ADD_FAILURE() << "entry " << i << " was stored but is not in the file";
  }
}

TEST_P(WordData, TextsRoundTripThroughTheCodePageAndKeepThePlaceholders) {
  const TMsgLanguage lang = GetParam().Lang;
  const uint16_t codePage = KQLanguageCharInfo(lang).CodePage;
  const auto& row = KQWordTableStorage()[lang];
  for (const TKQWordLine& l : KQParseWordData(fData)) {
    const std::string text(l.Text);
    std::string bytes, back;
    EXPECT_TRUE(KQUTF8ToCodePage(codePage, text, bytes)) << l.Index << " " << text;
    // Encoding alone could succeed with a substitute character; decoding again and comparing shows
    // whether anything was lost.
    EXPECT_TRUE(KQCodePageToUTF8(codePage, bytes, back)) << l.Index << " " << text;
    EXPECT_EQ(back, text) << l.Index;
    EXPECT_EQ(row[l.Index], text) << l.Index;
    // Arguments are matched by position, so a translation must keep the kinds and the order of the
    // English placeholders: "Page %d sur %d" has "dd" like entry 153 in English.
    EXPECT_EQ(KQWordPlaceholders(text), KQWordPlaceholders(KQEnglishWord(l.Index)))
        << l.Index << " " << text;
    EXPECT_EQ(Conversions(text), Conversions(KQEnglishWord(l.Index))) << l.Index << " " << text;
  }
}

TEST_P(WordData, EntriesLikeEnglishAreExactlyTheListedOnes) {
  const TMsgLanguage lang = GetParam().Lang;
  std::set<int> same;
  std::ostringstream shown;
  for (const TKQWordLine& l : KQParseWordData(fData)) {
    // An exact comparison, case included. A translation equal to English may be right or may have
    // been left untranslated, so each one must be named in the language's list.
    if (l.Text != KQEnglishWord(l.Index)) continue;
    same.insert(l.Index);
    shown << "  " << l.Index << " \"" << l.Text << "\"\n";
  }
  // Printed on success too, so the current set can be compared with the list file by hand.
  std::cout << "[ identical ] " << KQWordDataName(lang) << " (" << same.size() << "):\n"
            << shown.str();
  // Without a list file the set is empty, and each entry equal to English is then reported as
  // unlisted.
  const std::set<int> listed = ReadIdenticalList(lang);
  std::set<int> unlisted, notSame;
  for (int i : same)
    if (!listed.count(i)) unlisted.insert(i);
  // The reverse check keeps the list from going stale: once an entry gets a text that differs from
  // English, its index has to leave the list.
  for (int i : listed)
    if (!same.count(i)) notSame.insert(i);
  EXPECT_TRUE(unlisted.empty()) << "equal to English but not in " << IdenticalListPath(lang) << ":"
                                << Join(unlisted);
  EXPECT_TRUE(notSame.empty()) << "listed in " << IdenticalListPath(lang)
                               << " but not equal to English:" << Join(notSame);
}

TEST_P(WordData, QuotedEntriesAreExact) {
  const TMsgLanguage lang = GetParam().Lang;
  GlobalSettings().SetMsgLanguage(lang);
  for (const TQuoted& q : kQuoted) {
    if (q.Lang != lang) continue;
    EXPECT_EQ(KQWordTableGet(static_cast<uint16_t>(q.Index)), q.Text) << q.Index;
  }
  // Encodes the stored UTF-8 text into the row's code page, the opposite direction to the test
  // that stores 8-bit bytes.
  const uint16_t codePage = KQLanguageCharInfo(lang).CodePage;
  for (const TQuotedBytes& q : kQuotedBytes) {
    if (q.Lang != lang) continue;
    std::string bytes;
    EXPECT_TRUE(KQUTF8ToCodePage(codePage, KQWordTableStorage()[lang][q.Index], bytes));
    EXPECT_EQ(bytes, q.Bytes) << q.Index;
  }
}

TEST_P(WordData, TemplatesFormatWithTheirArguments) {
  const TMsgLanguage lang = GetParam().Lang;
  const auto& row = KQWordTableStorage()[lang];
  GlobalSettings().SetMsgLanguage(lang);
  for (const TTemplateCase& c : TemplateCases()) {
    if (row[c.Index].empty()) continue;  // beyond this language's entries
    const std::string out = Format(c.Index, c.Args);
    // The language's own template was used (not the English fallback) ...
    std::string own;
    // Formatting with the row's own template must succeed; if it failed, KQFormatWord would have
    // used the English one. The equality that follows then shows that the row's template produced
    // the output.
    ASSERT_TRUE(KQFormatTemplate(row[c.Index], c.Args, own)) << c.Index << " " << row[c.Index];
    EXPECT_EQ(out, own) << c.Index;
    // ... and shows every argument once, in order, with no placeholder left.
    size_t at = 0;
    for (const std::string& shown : c.Shown) {
      // Each search begins where the previous text ended, which enforces the order. In "Pagina 2
      // di 15" the "2" is found at 7, and "15" is then searched from 8 and found at 12.
      const size_t found = out.find(shown, at);
      ASSERT_NE(found, std::string::npos) << c.Index << " " << out;
      at = found + shown.size();
    }
    std::string rest = out;
    // Arguments may themselves contain "%s" or "%d", so they are cut out before looking for
    // leftover placeholders. The ASSERT above has shown each text to be present; erase would throw
    // if find returned npos.
    for (const std::string& shown : c.Shown) rest.erase(rest.find(shown), shown.size());
    EXPECT_EQ(KQWordPlaceholders(rest), "") << c.Index << " " << out;
  }
}

TEST_P(WordData, LookupAnswersTheRowThenEnglish) {
  const TCoverage& c = GetParam();
  GlobalSettings().SetMsgLanguage(c.Lang);
  const auto& row = KQWordTableStorage()[c.Lang];
  for (int i = 0; i < kKQWordTableEntries; ++i) {
    const std::string expected = row[i].empty() ? KQEnglishWord(i) : row[i];
    EXPECT_EQ(KQWordTableGet(static_cast<uint16_t>(i)), expected) << i;
  }
  // The entry just after Last must answer in English, unless it is past the table or is one of
  // kSizeUnits, which each language translates.
  if (c.Last + 1 < kKQWordTableEntries && !kSizeUnits.count(c.Last + 1)) {
    EXPECT_EQ(KQWordTableGet(static_cast<uint16_t>(c.Last + 1)), KQEnglishWord(c.Last + 1));
  }
  if (c.Gap >= 0) {
    EXPECT_EQ(KQWordTableGet(static_cast<uint16_t>(c.Gap)), KQEnglishWord(c.Gap));
  }
}

// The generator returns the data name as the test's suffix. GoogleTest needs these to be
// non-empty, unique and made of letters, digits or underscores, so a new language's data name must
// fit that too.
INSTANTIATE_TEST_SUITE_P(Languages, WordData, ::testing::ValuesIn(kCoverage),
                         [](const ::testing::TestParamInfo<TCoverage>& info) {
                           return std::string(KQWordDataName(info.param.Lang));
                         });
