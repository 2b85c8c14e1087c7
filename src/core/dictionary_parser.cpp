// JSON and the XML subset into TKQDictionary. Syntax errors never raise: the
// parse stops and keeps what it built.

#include <algorithm>
#include <cstring>

#include "core/dictionary.h"
#include "core/streams.h"
#include "core/string_routines.h"
#include "core/text_routines.h"

namespace {

// Nesting deeper than this is refused, so hostile text cannot exhaust the stack.
constexpr int kMaxDepth = 256;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDelimiter(char c, TKQDictionaryParserLang lang) {
  return std::strchr(lang == kqplJSON ? "\",:[]{}" : "\"'/<=>?", c) != nullptr && c != '\0';
}

// Repeated keys and elements become lists, in the order they came.
// The key is looked up once; a repeated key keeps its place in the
// enumeration order, its slot now holding the list.
void AddValue(TKQDictionary& d, const std::string& key, std::unique_ptr<TObject> value) {
  std::unique_ptr<TObject>& slot = d.ValueSlot(key);
  if (!slot) {
    slot = std::move(value);
  } else if (auto* list = dynamic_cast<TObjectList*>(slot.get())) {
    list->Add(std::move(value));
  } else {
    auto list2 = std::make_unique<TObjectList>();
    list2->Add(std::move(slot));
    list2->Add(std::move(value));
    slot = std::move(list2);
  }
}

// Levels of dictionaries and lists from Value down (a plain value: 0), as
// its JSON dump nests them; counting stops once past Limit.
int TreeDepth(TObject* Value, int Limit) {
  if (Limit < 0) return 0;
  int below = 0;
  if (auto* d = dynamic_cast<TKQDictionary*>(Value)) {
    TKQStrStrEnumerator e;
    while (d->GetNext(e)) below = std::max(below, TreeDepth(e.item->value.get(), Limit - 1));
  } else if (auto* l = dynamic_cast<TObjectList*>(Value)) {
    for (int32_t i = 0; i < l->Count(); ++i)
      below = std::max(below, TreeDepth(l->Items(i), Limit - 1));
  } else {
    return 0;
  }
  return below + 1;
}

}  // namespace

TKQDictionaryParser::TKQDictionaryParser(std::string Text) : fText(std::move(Text)) {
  // A byte-order mark is no content.
  if (fText.rfind("\xEF\xBB\xBF", 0) == 0) fPos = 3;
  const char c = PeekNonBlank();
  if (c == '{') {
    fLang = kqplJSON;
  } else {
    fLang = kqplXML;
    if (c != '<') fAbort = true;
  }
}

char TKQDictionaryParser::NextNonBlank() {
  while (fPos < fText.size() && IsBlank(fText[fPos])) ++fPos;
  if (fPos >= fText.size()) return ' ';
  return fText[fPos++];
}

char TKQDictionaryParser::PeekNonBlank() {
  const size_t p = fPos;
  const char c = NextNonBlank();
  fPos = p;
  return c;
}

bool TKQDictionaryParser::Enter() {
  if (++fDepth > kMaxDepth) {
    Fail();
    return false;
  }
  return true;
}

// A string in double quotes or apostrophes (JSON and XML alike). It runs to
// the next equal quote that does not directly follow a backslash; in the
// collected text a backslash before a double quote is dropped and every
// other backslash stays as written ("C:\new" is C, colon, backslash, new).
// A string without its closing quote takes the rest of the text.
std::string TKQDictionaryParser::QuotedString() {
  const char q = NextNonBlank();
  std::string out;
  if (q != '"' && q != '\'') {
    Fail();
    return out;
  }
  // fPos is past the opening quote, so end - 1 is always inside the text.
  size_t end = fPos;
  while (end < fText.size() && !(fText[end] == q && fText[end - 1] != '\\')) ++end;
  out.reserve(end - fPos);
  for (size_t i = fPos; i < end; ++i) {
    if (fText[i] == '\\' && i + 1 < end && fText[i + 1] == '"') continue;
    out.push_back(fText[i]);
  }
  fPos = end < fText.size() ? end + 1 : end;
  return out;
}

std::string TKQDictionaryParser::Word() {
  while (fPos < fText.size() && IsBlank(fText[fPos])) ++fPos;
  const size_t start = fPos;
  while (fPos < fText.size() && !IsBlank(fText[fPos]) && !IsDelimiter(fText[fPos], fLang)) ++fPos;
  return fText.substr(start, fPos - start);
}

bool TKQDictionaryParser::Parse(TKQDictionary& MergeWith) {
  if (fAbort) return false;
  if (fLang == kqplJSON)
    ParseObject(MergeWith);
  else
    ParseElementContent(MergeWith);
  // XML elements and repeated keys build more levels than the text nests;
  // a tree our own dump could not read back is refused like deep text.
  if (!fAbort && TreeDepth(&MergeWith, kMaxDepth) > kMaxDepth) Fail();
  return !fAbort;
}

std::unique_ptr<TKQDictionary> TKQDictionaryParser::Parse() {
  auto d = std::make_unique<TKQDictionary>();
  Parse(*d);
  return d;
}

// ---------------------------------------------------------------- JSON

void TKQDictionaryParser::ParseObject(TKQDictionary& d) {
  if (!Enter()) return;
  if (NextNonBlank() != '{') {
    Fail();
    Leave();
    return;
  }
  while (!AtEnd() && !fAbort && PeekNonBlank() != '}') {
    const std::string key = QuotedString();
    if (fAbort) break;
    if (NextNonBlank() != ':') {
      Fail();
      break;
    }
    std::unique_ptr<TObject> value = ParseValue();
    if (value) AddValue(d, key, std::move(value));
    if (fAbort) break;
    const char c = PeekNonBlank();
    if (c == '}') break;
    if (c == ',') {
      NextNonBlank();
    } else {
      Fail();
      break;
    }
  }
  if (!fAbort && NextNonBlank() != '}') Fail();
  Leave();
}

std::unique_ptr<TObject> TKQDictionaryParser::ParseValue() {
  const char c = PeekNonBlank();
  if (c == '"') return std::make_unique<TKQDictionaryValueWideString>(QuotedString());
  if (c == '[') return ParseArray();
  if (c == '{') {
    auto d = std::make_unique<TKQDictionary>();
    ParseObject(*d);
    return d;
  }
  return BareWordValue(Word());
}

// true and false; a word without "." is a 32-bit integer, 0 when it is not
// one (null, an empty word, exponent forms such as 1e3, values beyond 32
// bits); a word with "." is a double (0 when it is no number).
std::unique_ptr<TObject> TKQDictionaryParser::BareWordValue(const std::string& word) {
  if (word == "false") return std::make_unique<TKQDictionaryValueBoolean>(false);
  if (word == "true") return std::make_unique<TKQDictionaryValueBoolean>(true);
  if (word.find('.') == std::string::npos)
    return std::make_unique<TKQDictionaryValueInteger>(KQStrToIntDefA(word, 0));
  return std::make_unique<TKQDictionaryValueDouble>(KQStrToFloatDef(word, 0));
}

std::unique_ptr<TObjectList> TKQDictionaryParser::ParseArray() {
  auto list = std::make_unique<TObjectList>();
  if (!Enter()) return list;
  if (NextNonBlank() != '[') {
    Fail();
    Leave();
    return list;
  }
  while (!AtEnd() && !fAbort && PeekNonBlank() != ']') {
    std::unique_ptr<TObject> v = ParseValue();
    if (fAbort) break;
    list->Add(std::move(v));
    const char c = PeekNonBlank();
    if (c == ']') break;
    if (c == ',') {
      NextNonBlank();
    } else {
      Fail();
      break;
    }
  }
  if (!fAbort && NextNonBlank() != ']') Fail();
  Leave();
  return list;
}

// ---------------------------------------------------------------- XML

std::unique_ptr<TKQDictionary> TKQDictionaryParser::ParseAttributes() {
  auto attrs = std::make_unique<TKQDictionary>();
  while (!AtEnd()) {
    const char c = PeekNonBlank();
    if (c == '/' || c == '>' || c == '?') break;
    const std::string name = Word();
    if (NextNonBlank() != '=') {
      Fail();
      break;
    }
    std::string value = QuotedString();
    if (fAbort) break;
    attrs->Insert(name, value);
  }
  return attrs;
}

void TKQDictionaryParser::ParseElementContent(TKQDictionary& d) {
  if (!Enter()) return;
  std::string text;
  while (!AtEnd() && !fAbort) {
    const size_t p = fPos;
    if (PeekNonBlank() != '<') {
      // The blanks before a character that opens no tag are text, and so is
      // that character: taken as one run, so a long run of blanks is read
      // once, not once per blank.
      size_t q = p;
      while (q < fText.size() && IsBlank(fText[q])) ++q;
      if (q < fText.size()) ++q;
      text.append(fText, p, q - p);
      fPos = q;
      continue;
    }
    NextNonBlank();  // the "<"
    if (PeekNonBlank() == '/') {
      fPos = p;  // the closing tag belongs to the enclosing element
      break;
    }
    if (PeekNonBlank() == '?') {
      NextNonBlank();
      const std::string name = Word();
      std::unique_ptr<TKQDictionary> attrs = ParseAttributes();
      AddValue(d, name, std::move(attrs));
      if (fAbort) break;
      if (NextNonBlank() != '?' || NextNonBlank() != '>') Fail();
      continue;
    }
    const std::string name = Word();
    std::unique_ptr<TKQDictionary> attrs = ParseAttributes();
    if (fAbort) {
      AddValue(d, name, std::move(attrs));
      break;
    }
    const char c = NextNonBlank();
    if (c == '/' && PeekNonBlank() == '>') {
      NextNonBlank();
      AddValue(d, name, std::move(attrs));
      continue;
    }
    if (c != '>') {
      AddValue(d, name, std::move(attrs));
      continue;
    }
    auto content = std::make_unique<TKQDictionary>();
    ParseElementContent(*content);
    attrs->Insert("#content", std::move(content));
    AddValue(d, name, std::move(attrs));
    if (fAbort) break;
    if (NextNonBlank() == '<' && NextNonBlank() == '/') {
      if (Word() == name) NextNonBlank();
    }
  }
  const std::string trimmed = KQTrimA(text);
  if (!trimmed.empty()) d.Insert("#text", trimmed);
  Leave();
}
