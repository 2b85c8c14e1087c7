// PDF values and the file layout around them. Everything is 8-bit text with
// LF line ends; numbers use "." whatever the locale.

#include "codecs/pdf/pdf_objects.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <string_view>

#include "codecs/pdf/pdf_codec.h"
#include "core/byte_routines.h"
#include "core/streams.h"
#include "platform/stream.h"

namespace {

void Put(TStream& s, std::string_view text) {
  s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3, and 612 has no
// decimal point.
std::string Number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

// Ten digits, zero-padded: the position field of a cross-reference entry.
std::string TenDigits(int64_t v) {
  std::string s = std::to_string(v);
  return s.size() < 10 ? std::string(10 - s.size(), '0') + s : s;
}

// The ownership rule of the containers: they delete what they hold, except objects marked
// DontFree, which belong to someone else.
void FreeUnlessKept(TKQPDFObject* o) {
  if (o && !o->DontFree) delete o;
}

}  // namespace

void TKQPDFRefObject::Write(TStream& Stream) {
  Position = Stream.Position();
  Put(Stream, std::to_string(ObjectNumber) + " " + std::to_string(GenerationNumber) + " R");
}

void TKQPDFBooleanObject::Write(TStream& Stream) {
  Position = Stream.Position();
  Put(Stream, Value ? "true" : "false");
}

void TKQPDFNumericObject::Write(TStream& Stream) {
  Position = Stream.Position();
  Put(Stream, Number(Value));
}

void TKQPDFStringObject::Write(TStream& Stream) {
  Position = Stream.Position();
  // Text outside ASCII goes as UTF-16BE behind its byte-order mark: bare
  // UTF-8 bytes would be read as the document encoding's letters.
  if (std::any_of(Value.begin(), Value.end(),
                  [](char c) { return static_cast<uint8_t>(c) >= 0x80; })) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "<FEFF";
    // Each UTF-16 unit gives four hex digits, high nibble first, so U+00E9 yields <FEFF00E9>.
    // Characters beyond 16 bits come as two units.
    for (const char16_t u : KQUTF8ToUTF16(Value))
      for (const int shift : {12, 8, 4, 0}) out += kHex[(u >> shift) & 15];
    out += '>';
    Put(Stream, out);
    return;
  }
  // Parentheses and backslashes are escaped because they delimit the literal or start an escape; a
  // raw carriage return would be read back as a line feed. The text a(b) becomes (a\(b\)).
  std::string out = "(";
  for (const char c : Value) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += ')';
  Put(Stream, out);
}

void TKQPDFNameObject::Write(TStream& Stream) {
  Position = Stream.Position();
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (const char ch : Value) {
    // Unsigned, so that bytes from 0x80 up don't turn negative and index kHex out of range. A
    // space becomes #20.
    const auto c = static_cast<uint8_t>(ch);
    if (c >= 33 && c <= 126) {
      out += ch;
    } else {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  Put(Stream, out);
}

TKQPDFArrayObject::~TKQPDFArrayObject() {
  for (TKQPDFObject* o : Items) FreeUnlessKept(o);
}

// Items must not be null here, although the destructor accepts null entries.
void TKQPDFArrayObject::Write(TStream& Stream) {
  Position = Stream.Position();
  Put(Stream, "[");
  for (TKQPDFObject* o : Items) {
    o->Write(Stream);
    Put(Stream, " ");
  }
  Put(Stream, "]");
}

TKQPDFDictionaryObject::~TKQPDFDictionaryObject() {
  for (auto& [key, value] : items) FreeUnlessKept(value);
}

TKQPDFObject* TKQPDFDictionaryObject::Find(const std::string& Key) const {
  for (const auto& [key, value] : items)
    if (key == Key) return value;
  return nullptr;
}

// Replaces a value in its place, so the key order of the output stays the same, or appends a new
// key. The old value is freed first, so Value must be a different object.
void TKQPDFDictionaryObject::Set(const std::string& Key, TKQPDFObject* Value) {
  for (auto& [key, value] : items)
    if (key == Key) {
      FreeUnlessKept(value);
      value = Value;
      return;
    }
  Add(Key, Value);
}

void TKQPDFDictionaryObject::Write(TStream& Stream) {
  Position = Stream.Position();
  Put(Stream, "<< ");
  for (auto& [key, value] : items) {
    // Keys go out as they are, without the # escapes of TKQPDFNameObject, so they must already be
    // valid names.
    Put(Stream, "/" + key + " ");
    value->Write(Stream);
    Put(Stream, "\n");
  }
  Put(Stream, ">>");
}

TKQPDFStreamObject::TKQPDFStreamObject() {
  // A placeholder that keeps Length as the first key; Write puts the real number in its place.
  dict.Add("Length", new TKQPDFNumericObject(0));
}

TKQPDFStreamObject::TKQPDFStreamObject(const void* Data, int64_t Length) : TKQPDFStreamObject() {
  const auto* p = static_cast<const uint8_t*>(Data);
  SetData(std::vector<uint8_t>(p, p + Length));
}

TKQPDFStreamObject::~TKQPDFStreamObject() = default;

void TKQPDFStreamObject::SetData(std::vector<uint8_t> Data) {
  fData = std::move(Data);
  // Kept apart from fData because FlushToCache empties the vector while Write still needs the
  // length.
  fLength = static_cast<int64_t>(fData.size());
}

// Moves the bytes to a temporary file to release memory, once per object. From then on Write takes
// its data only from the cache, so SetData has to come before this call.
void TKQPDFStreamObject::FlushToCache() {
  assert(!fCache && "stream bytes moved to a cache twice");
  fCache = std::make_unique<TKQTemporaryFileStream>(KQGetTempFileName());
  fCache->WriteBuffer(fData.data(), static_cast<int64_t>(fData.size()));
  fData.clear();
  fData.shrink_to_fit();
}

void TKQPDFStreamObject::Write(TStream& Stream) {
  Position = Stream.Position();
  // Renewed at each write, so Length matches the bytes that follow. The line feed before endstream
  // isn't counted in it.
  dict.Set("Length", new TKQPDFNumericObject(static_cast<double>(fLength)));
  dict.Write(Stream);
  Put(Stream, "\nstream\n");
  if (fCache) {
    // The cache is left positioned at its end after being filled or copied, so it has to be
    // rewound.
    fCache->Seek(0, soBeginning);
    KQCopyStream(Stream, *fCache, fLength);
  } else {
    Stream.WriteBuffer(fData.data(), fLength);
  }
  Put(Stream, "\nendstream");
}

// Object numbers are the list position plus one, since number 0 is the free entry of the
// cross-reference table. The table is written in list order, so objects must not be reordered or
// removed afterwards.
void KQPDFAddObject(TKQPDFObjectList& List, TKQPDFObject* Obj) {
  List.push_back(Obj);
  Obj->Index = static_cast<int32_t>(List.size());
}

// Must be the first object added: the trailer names object 1 as the root, and KQPDFCreatePages
// looks for the catalog at the front of the list.
TKQPDFDictionaryObject* KQPDFCreateCatalog(TKQPDFObjectList& List) {
  auto* catalog = new TKQPDFDictionaryObject;
  catalog->Add("Type", new TKQPDFNameObject("Catalog"));
  KQPDFAddObject(List, catalog);
  return catalog;
}

// Resources must already be in List, because its Index is copied into the reference here. The page
// takes MediaBox over and frees it unless it is marked DontFree. Parent is still absent;
// KQPDFCreatePages adds it.
TKQPDFDictionaryObject* KQPDFCreatePage(TKQPDFObjectList& List,
                                        std::vector<TKQPDFDictionaryObject*>& PageList,
                                        TKQPDFDictionaryObject* Resources, int32_t ContentsNumber,
                                        TKQPDFArrayObject* MediaBox) {
  auto* page = new TKQPDFDictionaryObject;
  page->Add("Type", new TKQPDFNameObject("Page"));
  if (Resources) page->Add("Resources", new TKQPDFRefObject(Resources->Index, 0));
  page->Add("MediaBox", MediaBox);
  page->Add("Contents", new TKQPDFRefObject(ContentsNumber, 0));
  KQPDFAddObject(List, page);
  PageList.push_back(page);
  return page;
}

// Called once, after the last page: Kids and Count are taken from PageList as it stands, and its
// order is the page order.
TKQPDFDictionaryObject* KQPDFCreatePages(TKQPDFObjectList& List,
                                         std::vector<TKQPDFDictionaryObject*>& PageList) {
  auto* pages = new TKQPDFDictionaryObject;
  pages->Add("Type", new TKQPDFNameObject("Pages"));
  auto* kids = new TKQPDFArrayObject;
  for (TKQPDFDictionaryObject* p : PageList) kids->Add(new TKQPDFRefObject(p->Index, 0));
  pages->Add("Kids", kids);
  pages->Add("Count", new TKQPDFNumericObject(static_cast<double>(PageList.size())));
  KQPDFAddObject(List, pages);
  // Only now does the tree node have an Index, so the references to it come after KQPDFAddObject.
  for (TKQPDFDictionaryObject* p : PageList) p->Add("Parent", new TKQPDFRefObject(pages->Index, 0));
  if (auto* catalog = dynamic_cast<TKQPDFDictionaryObject*>(List.front()))
    catalog->Add("Pages", new TKQPDFRefObject(pages->Index, 0));
  return pages;
}

void KQPDFWriteHeader(TStream& Stream) {
  // The second line holds bytes above 127, by which transfer programs recognise a binary file.
  Put(Stream, "%PDF-1.4\n\xC8\xD2\xF0\xFE\n");
}

void KQPDFWriteObjects(TStream& Stream, const TKQPDFObjectList& List) {
  for (TKQPDFObject* o : List) {
    const int64_t p = Stream.Position();
    Put(Stream, std::to_string(o->Index) + " 0 obj\n");
    o->Write(Stream);
    Put(Stream, "\nendobj\n");
    // Set after Write, which records where the object's body starts. The cross-reference table
    // needs the start of the "N 0 obj" line instead.
    o->Position = p;
  }
}

// Relies on the positions KQPDFWriteObjects left in the objects, so it must run after it.
// InfoIndex is an object number, counted from 1.
void KQPDFWriteXRefAndTrailer(TStream& Stream, const TKQPDFObjectList& List, int32_t InfoIndex) {
  const int64_t x = Stream.Position();
  const size_t n = List.size();
  std::string out = "xref\n0 " + std::to_string(n + 1) + "\n0000000000 65535 f \n";
  // Readers find entries by multiplication, so each is exactly 20 bytes: ten digits, then ten more
  // characters including the space before the line feed. Position 15 gives 0000000015.
  for (const TKQPDFObject* o : List) out += TenDigits(o->Position) + " 00000 n \n";
  out += "trailer\n<< /Size " + std::to_string(n + 1) + "\n/Root 1 0 R\n/Info " +
         std::to_string(InfoIndex) + " 0 R\n>>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
  Put(Stream, out);
}

// ---------------------------------------------------------------- page count

namespace {

// The first dictionary ("<<" to the first ">>" after it) that holds
// "/Count " and "/Type /Pages" but no "/Parent" decides: the page tree's root.

// Watches the bytes of a dictionary for the three marks and the number
// after the first "/Count ".
class TPagesScan {
 public:
  void Restart() {
    fTail.clear();
    fCount = fType = fParent = false;
    fDigits = 0;
    fNumber = 0;
    fAfterCount = false;
  }
  // Digits are handled before the mark test, so the number starts with the byte after "/Count ".
  // In "/Count 12 " the first space arms it, 1 and 2 make 12, and the next space ends it. Ten
  // digits at most keep fNumber well inside 64 bits.
  void Feed(char c) {
    if (fAfterCount) {
      if (c >= '0' && c <= '9' && fDigits < 10) {
        fNumber = fNumber * 10 + (c - '0');
        ++fDigits;
      } else {
        fAfterCount = false;
      }
    }
    fTail += c;
    // Sixteen bytes are enough for the longest mark, "/Type /Pages", which has twelve.
    if (fTail.size() > 16) fTail.erase(0, fTail.size() - 16);
    if (!fCount && EndsWith("/Count ")) fCount = fAfterCount = true;
    if (EndsWith("/Type /Pages")) fType = true;
    if (EndsWith("/Parent")) fParent = true;
  }
  // A "/Parent" rules out single pages and the inner nodes of the tree, whose count covers only
  // part of the document.
  bool Counts() const { return fCount && fType && !fParent; }
  int32_t Result() const { return fNumber > INT32_MAX ? 0 : static_cast<int32_t>(fNumber); }

 private:
  bool EndsWith(std::string_view s) const {
    return fTail.size() >= s.size() && std::string_view(fTail).substr(fTail.size() - s.size()) == s;
  }
  std::string fTail;
  bool fCount = false, fType = false, fParent = false, fAfterCount = false;
  int fDigits = 0;
  int64_t fNumber = 0;
};

}  // namespace

// Reads from the current position and leaves the stream wherever the scan stopped. The state is
// kept outside the read loop, so a mark split between two chunks is still found.
int32_t KQPDFStreamPageCount(TStream& Stream) {
  try {
    char buf[8192];
    bool inDict = false;
    char last = 0;  // the byte before, for the two-byte marks
    TPagesScan scan;
    for (;;) {
      const int64_t n = Stream.Read(buf, sizeof buf);
      if (n <= 0) return 0;
      for (int64_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (!inDict) {
          if (last == '<' && c == '<') {
            inDict = true;
            scan.Restart();
            last = 0;
            continue;
          }
        } else {
          if (last == '>' && c == '>') {
            // A nested dictionary isn't tracked: its ">>" ends the outer one too, and only the
            // marks seen up to there count.
            if (scan.Counts()) return scan.Result();
            inDict = false;
            last = 0;
            continue;
          }
          scan.Feed(c);
        }
        last = c;
      }
    }
  } catch (...) {
    return 0;
  }
}

// A file that can't be opened gives 0, the same as one without a page tree.
int32_t KQPDFPageCount(const std::string& FileName) {
  try {
    TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    return KQPDFStreamPageCount(f);
  } catch (...) {
    return 0;
  }
}
