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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Repeated keys and elements become lists, in the order they came.
void AddValue(TKQDictionary& d, const std::string& key, std::unique_ptr<TObject> value) {
  TObject* existing = d.Get(key, true, false);
  if (existing == nullptr) {
    d.Insert(key, std::move(value));
  } else if (auto* list = dynamic_cast<TObjectList*>(existing)) {
    list->Add(std::move(value));
  } else {
    auto list2 = std::make_unique<TObjectList>();
    list2->Add(d.Extract(key));
    list2->Add(std::move(value));
    d.Insert(key, std::move(list2));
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

// A string in double quotes or apostrophes. In JSON a backslash escapes the
// next character (the standard escapes are decoded); XML knows no escapes.
// A string without its closing quote takes the rest of the text.
std::string TKQDictionaryParser::QuotedString() {
  const char q = NextNonBlank();
  std::string out;
  if (q != '"' && q != '\'') {
    Fail();
    return out;
  }
  while (fPos < fText.size()) {
    const char c = fText[fPos++];
    if (c == q) return out;
    if (c != '\\' || fLang != kqplJSON || fPos >= fText.size()) {
      out.push_back(c);
      continue;
    }
    const char e = fText[fPos++];
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto hex4 = [&](size_t at, char32_t& v) {
          if (at + 4 > fText.size()) return false;
          v = 0;
          for (size_t i = 0; i < 4; ++i) {
            const int h = HexDigit(fText[at + i]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<char32_t>(h);
          }
          return true;
        };
        char32_t v = 0;
        if (!hex4(fPos, v)) {
          out += "\\u";  // not an escape after all: kept as written
          break;
        }
        fPos += 4;
        if (v >= 0xD800 && v <= 0xDBFF) {
          char32_t lo = 0;
          if (fPos + 1 < fText.size() && fText[fPos] == '\\' && fText[fPos + 1] == 'u' &&
              hex4(fPos + 2, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
            fPos += 6;
            v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
          } else {
            v = 0xFFFD;
          }
        } else if (v >= 0xDC00 && v <= 0xDFFF) {
          v = 0xFFFD;
        }
        KQAppendUTF8(out, v);
        break;
      }
      default:
        // '"', '\\', '/' stand for themselves; an unknown escape keeps its backslash.
        if (e != '"' && e != '\\' && e != '/' && e != '\'') out.push_back('\\');
        out.push_back(e);
    }
  }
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

// true and false; a number without "." is an integer when it fits 32 bits,
// else (exponent forms, large values) a double; anything else (null, an
// empty or unknown word) the integer 0.
std::unique_ptr<TObject> TKQDictionaryParser::BareWordValue(const std::string& word) {
  if (word == "false") return std::make_unique<TKQDictionaryValueBoolean>(false);
  if (word == "true") return std::make_unique<TKQDictionaryValueBoolean>(true);
  if (word.find('.') == std::string::npos) {
    int32_t i = 0;
    const int32_t sentinel = INT32_MIN;
    i = KQStrToIntDefA(word, sentinel);
    if (i != sentinel || word == "-2147483648")
      return std::make_unique<TKQDictionaryValueInteger>(i);
    double v = 0;
    const std::string w = word;
    if (KQTextToFloat(w.c_str(), v)) return std::make_unique<TKQDictionaryValueDouble>(v);
    return std::make_unique<TKQDictionaryValueInteger>(0);
  }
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
      text.push_back(fText[fPos++]);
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
