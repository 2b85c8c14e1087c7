#include "platform/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <vector>

#include "base/text_encoding.h"

namespace {

const char* IconvName(uint16_t codePage) {
  switch (codePage) {
    case 0:
      return "CP1252";
    case 1250:
      return "CP1250";
    case 1251:
      return "CP1251";
    case 1252:
      return "CP1252";
    case 1253:
      return "CP1253";
    case 1254:
      return "CP1254";
    case 1255:
      return "CP1255";
    case 1256:
      return "CP1256";
    case 1257:
      return "CP1257";
    case 1258:
      return "CP1258";
    case 932:
      return "CP932";
    case 936:
      return "CP936";
    case 949:
      return "CP949";
    case 950:
      return "CP950";
    default:
      return nullptr;
  }
}

// Opening a conversion looks its modules up each time, which costs far more
// than converting a short text (the word tables convert thousands at
// start-up), and an open conversion must not serve two threads at once: each
// thread keeps the ones it opened, one per pair of character sets.
class Conversions {
 public:
  Conversions() = default;
  Conversions(const Conversions&) = delete;
  Conversions& operator=(const Conversions&) = delete;
  ~Conversions() {
    for (const Open& o : open_) iconv_close(o.cd);
  }

  // The conversion in its initial state, or (iconv_t)-1 when the system has
  // none.
  iconv_t Get(const char* to, const char* from) {
    for (const Open& o : open_) {
      if (std::strcmp(o.to, to) != 0 || std::strcmp(o.from, from) != 0) continue;
      iconv(o.cd, nullptr, nullptr, nullptr, nullptr);
      return o.cd;
    }
    const iconv_t cd = iconv_open(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1)) open_.push_back({to, from, cd});
    return cd;
  }

 private:
  // The names are the literals of this file.
  struct Open {
    const char* to;
    const char* from;
    iconv_t cd;
  };
  std::vector<Open> open_;
};

// Runs iconv over the whole text; an input sequence it cannot take is
// skipped (one byte when invalid, one character when unmappable) and
// Replacement is written in its place.
bool Convert(const char* to, const char* from, std::string_view text, std::string_view replacement,
             std::string& out) {
  out.clear();
  thread_local Conversions conversions;
  const iconv_t cd = conversions.Get(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool clean = true;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buf[1024];
  auto flush = [&](char* end) { out.append(buf, static_cast<size_t>(end - buf)); };
  bool finishing = false;
  for (;;) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t r =
        finishing ? iconv(cd, nullptr, nullptr, &o, &oLeft) : iconv(cd, &in, &inLeft, &o, &oLeft);
    flush(o);
    if (r != static_cast<size_t>(-1)) {
      if (finishing) break;
      finishing = true;  // flush any shift state / held combining characters
      continue;
    }
    if (errno == E2BIG) continue;
    if (errno == EILSEQ || errno == EINVAL) {
      clean = false;
      out.append(replacement);
      if (inLeft == 0) {
        finishing = true;
        continue;
      }
      // Skip one input unit: a whole UTF-8 sequence when reading UTF-8.
      size_t skip = 1;
      if (std::string_view(from) == "UTF-8") {
        const auto lead = static_cast<unsigned char>(*in);
        skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        for (size_t i = 1; i < skip; ++i)
          if (i >= inLeft || (static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) {
            skip = i;
            break;
          }
      }
      if (skip > inLeft) skip = inLeft;
      in += skip;
      inLeft -= skip;
      continue;
    }
    clean = false;
    break;
  }
  return clean;
}

// Every page listed keeps the bytes below 0x80 as ASCII, so a text made of
// them alone is the same in UTF-8; most texts a file carries are, and they
// need no conversion module loaded.
bool Ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Windows-1252, the system page, through the library's own table: the same
// reading the string layout gives 8-bit texts, and no conversion module to
// load for the texts most files carry.
bool Cp1252ToUTF8(std::string_view text, std::string& out) {
  bool clean = true;
  for (const char c : text) {
    bool defined;
    const char32_t cp = KQCp1252ToCodePoint(static_cast<uint8_t>(c), &defined);
    KQAppendUTF8(out, defined ? cp : kKQReplacementChar);
    clean = clean && defined;
  }
  return clean;
}

bool UTF8ToCp1252(std::string_view text, std::string& out) {
  bool clean = true;
  for (size_t i = 0; i < text.size();) {
    uint8_t b;
    if (KQCodePointToCp1252(KQNextUTF8(text, i), b)) {
      out += static_cast<char>(b);
    } else {
      out += '?';
      clean = false;
    }
  }
  return clean;
}

}  // namespace

bool KQCodePageSupported(uint16_t CodePage) {
  return IconvName(CodePage) != nullptr;
}

bool KQCodePageToUTF8(uint16_t CodePage, std::string_view Text, std::string& Out) {
  const char* name = IconvName(CodePage);
  Out.clear();
  if (name == nullptr) return false;
  if (Ascii(Text)) {
    Out.assign(Text);
    return true;
  }
  if (CodePage == 0 || CodePage == 1252) return Cp1252ToUTF8(Text, Out);
  return Convert("UTF-8", name, Text, "\xEF\xBF\xBD", Out);
}

bool KQUTF8ToCodePage(uint16_t CodePage, std::string_view Text, std::string& Out) {
  const char* name = IconvName(CodePage);
  Out.clear();
  if (name == nullptr) return false;
  if (Ascii(Text)) {
    Out.assign(Text);
    return true;
  }
  if (CodePage == 0 || CodePage == 1252) return UTF8ToCp1252(Text, Out);
  return Convert(name, "UTF-8", Text, "?", Out);
}
