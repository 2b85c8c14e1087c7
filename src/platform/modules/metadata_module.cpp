/*
 * Parses EXIF, XMP and IPTC blocks with Exiv2 and answers slash-separated metadata paths from
 * them. Opening yields a reader that holds one container per kind; a query splits the path, picks
 * the container by the leading parts and converts the value found into a tagged variant. That
 * variant lives in a heap object kept in the answer's Owner, and the pointers handed out lead into
 * it. A filled answer therefore has to be released before it is used for another query, but it
 * stays valid after the reader is closed.
 */
#include "platform/modules/metadata_module.h"

#include <charconv>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/metadata_reader.h"

// The library's 0.27 interface hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace {

// Exiv2's XMP start-up is not thread-safe: call_once makes concurrent first opens wait for a
// single run, and lets a later open try again if that run throws.
void StartLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Damaged metadata is answered by empty values, not by messages.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

// Empty parts are dropped, so leading, doubled and trailing slashes don't count: "/app1//ifd/"
// gives "app1" and "ifd".
std::vector<std::string> Split(const std::string& Path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < Path.size()) {
    size_t next = Path.find('/', at);
    if (next == std::string::npos) next = Path.size();
    if (next > at) parts.push_back(Path.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

// "{ushort=271}", "{uint=0x8769}", "{ulong=2}": the number; -1 otherwise.
int64_t Selector(const std::string& Part) {
  if (Part.size() < 4 || Part.front() != '{' || Part.back() != '}') return -1;
  const size_t eq = Part.find('=');
  if (eq == std::string::npos) return -1;
  const std::string kind = Part.substr(1, eq - 1);
  if (kind != "ushort" && kind != "uint" && kind != "ulong") return -1;
  // With the braces checked, "=" lies between them and the length can't go below zero:
  // "{uint=0x8769}" has 13 characters and "=" at 5, which leaves the 6 of "0x8769".
  std::string digits = Part.substr(eq + 1, Part.size() - eq - 2);
  int base = 10;
  // from_chars takes no "0x" prefix itself. A bare "0x" stays decimal and fails below on its "x".
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  int64_t v = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // The whole text has to be a number: "27a" stops before the end, an empty text sets ec, and "-1"
  // parses but is refused as negative.
  if (ec != std::errc() || end != digits.data() + digits.size() || v < 0) return -1;
  return v;
}

uint16_t ExifBase(Exiv2::TypeId t) {
  switch (t) {
    case Exiv2::unsignedByte:
      return VT_UI1;
    case Exiv2::unsignedShort:
      return VT_UI2;
    case Exiv2::unsignedLong:
    case Exiv2::tiffIfd:
      return VT_UI4;
    case Exiv2::unsignedRational:
      return VT_UI8;
    case Exiv2::signedByte:
      return VT_I1;
    case Exiv2::signedShort:
      return VT_I2;
    case Exiv2::signedLong:
      return VT_I4;
    case Exiv2::signedRational:
      return VT_I8;
    case Exiv2::tiffFloat:
      return VT_R4;
    case Exiv2::tiffDouble:
      return VT_R8;
    default:
      return VT_EMPTY;
  }
}

// A single value goes to a scalar field and several go to a list with VT_VECTOR in the type; a
// type ExifBase doesn't map, or a count of zero, gives an empty variant.
tagPROPVARIANT FromExif(const Exiv2::Value& v) {
  tagPROPVARIANT r;
  const Exiv2::TypeId t = v.typeId();
  if (t == Exiv2::asciiString) {
    r.vt = VT_LPSTR;
    r.pszVal = v.toString();
    while (!r.pszVal.empty() && r.pszVal.back() == '\0') r.pszVal.pop_back();
    return r;
  }
  if (t == Exiv2::undefined || t == Exiv2::comment) {
    r.vt = VT_BLOB;
    r.blob.resize(v.size());
    if (!r.blob.empty()) v.copy(r.blob.data(), Exiv2::littleEndian);
    return r;
  }
  const uint16_t base = ExifBase(t);
  const long n = v.count();
  if (base == VT_EMPTY || n <= 0) return r;
  // toRational answers signed pairs, so unsigned ones are read from the concrete type, which keeps
  // parts above 2147483647 intact.
  const auto* urational = dynamic_cast<const Exiv2::URationalValue*>(&v);
  for (long i = 0; i < n; ++i) {
    switch (base) {
      case VT_UI8: {
        const Exiv2::URational q =
            urational ? urational->value_[size_t(i)] : Exiv2::URational(0, 0);
        // The numerator takes the low half and the denominator the high half: 1/2 becomes
        // 0x0000000200000001.
        r.cauh.push_back(uint64_t(q.first) | (uint64_t(q.second) << 32));
        break;
      }
      case VT_I8: {
        const Exiv2::Rational q = v.toRational(i);
        // Going through uint32_t stops a negative numerator's sign from spreading over the
        // denominator: -1/3 becomes 0x00000003FFFFFFFF.
        r.cah.push_back(
            int64_t(uint64_t(uint32_t(q.first)) | (uint64_t(uint32_t(q.second)) << 32)));
        break;
      }
      case VT_R4:
      case VT_R8:
        r.cadbl.push_back(v.toFloat(i));
        break;
      case VT_I1:
      case VT_I2:
      case VT_I4:
        r.cah.push_back(v.toLong(i));
        break;
      default:
        r.cauh.push_back(uint64_t(uint32_t(v.toLong(i))));
        break;
    }
  }
  if (n > 1) {
    r.vt = VT_VECTOR | base;
    return r;
  }
  r.vt = base;
  // Only the list that suits the type was filled. Its one element moves to the scalar field and
  // the lists are emptied, so a single value is not also reported as a list.
  if (!r.cauh.empty()) r.uhVal = r.cauh.front();
  if (!r.cah.empty()) r.hVal = r.cah.front();
  if (!r.cadbl.empty()) r.dblVal = r.cadbl.front();
  r.cauh.clear(), r.cah.clear(), r.cadbl.clear();
  return r;
}

}  // namespace

// In the lookups p is the whole split path and i the first part not yet used. They may let the
// library's exceptions out; Query turns those into an empty answer.
struct TReader {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;

  tagPROPVARIANT Exif(const std::vector<std::string>& p, size_t i) const;
  tagPROPVARIANT Xmp(const std::vector<std::string>& p, size_t i) const;
  tagPROPVARIANT Iptc(const std::vector<std::string>& p, size_t i) const;
};

tagPROPVARIANT TReader::Exif(const std::vector<std::string>& p, size_t i) const {
  std::string group = "Image";
  if (i < p.size() && p[i] == "exif")
    group = "Photo", ++i;
  else if (i < p.size() && p[i] == "gps")
    group = "GPSInfo", ++i;
  // Exactly one part, the tag selector, has to be left; this also guards p[i].
  // "ifd/gps/{ushort=2}" arrives with i at "gps" and looks up tag 2 in GPSInfo.
  if (i + 1 != p.size()) return {};
  const int64_t tag = Selector(p[i]);
  // Without the upper limit the cast would wrap, and 65537 would find tag 1.
  if (tag < 0 || tag > 0xFFFF) return {};
  const auto it = exif.findKey(Exiv2::ExifKey(static_cast<uint16_t>(tag), group));
  if (it == exif.end()) return {};
  return FromExif(it->value());
}

tagPROPVARIANT TReader::Xmp(const std::vector<std::string>& p, size_t i) const {
  // One part (the property, as in "dc:title") or two (an item of it as well) may remain.
  if (i >= p.size() || i + 2 < p.size()) return {};
  const std::string& name = p[i];
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return {};
  const auto it = xmp.findKey(Exiv2::XmpKey(name.substr(0, colon), name.substr(colon + 1)));
  if (it == xmp.end()) return {};
  const Exiv2::Value& v = it->value();
  const std::string item = i + 1 < p.size() ? p[i + 1] : std::string();
  tagPROPVARIANT r;
  r.vt = VT_LPWSTR;
  if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&v)) {
    // Without a language asked for, "x-default" is tried and then the first entry there is; a
    // language that was named has to match exactly, or the answer is empty.
    const std::string lang = item.empty() ? "x-default" : item;
    auto found = alt->value_.find(lang);
    if (found == alt->value_.end() && item.empty() && !alt->value_.empty())
      found = alt->value_.begin();
    if (found == alt->value_.end()) return {};
    r.pszVal = found->second;
    return r;
  }
  if (!item.empty()) {
    // Items count from zero: "{ulong=1}" is the second one, and an index equal to the count is
    // refused.
    const int64_t index = Selector(item);
    if (index < 0 || index >= v.count()) return {};
    r.pszVal = v.toString(static_cast<long>(index));
    return r;
  }
  if (dynamic_cast<const Exiv2::XmpArrayValue*>(&v)) {
    r.vt = VT_VECTOR | VT_LPWSTR;
    for (long k = 0; k < v.count(); ++k) r.calpstr.push_back(v.toString(k));
    return r;
  }
  r.pszVal = v.toString();
  return r;
}

tagPROPVARIANT TReader::Iptc(const std::vector<std::string>& p, size_t i) const {
  if (i + 1 != p.size()) return {};
  // The data set's name as written, or without its spaces and dashes
  // ("By-line" is "Byline" here).
  std::string compact;
  for (char c : p[i])
    if (c != ' ' && c != '-') compact.push_back(c);
  for (const std::string& name : {p[i], compact}) {
    std::vector<const Exiv2::Iptcdatum*> sets;
    // IptcKey raises for a name it doesn't know. Catching that here, not in Query, gives the
    // compact spelling its turn after the written one.
    try {
      const Exiv2::IptcKey key("Iptc.Application2." + name);
      for (const Exiv2::Iptcdatum& d : iptc)
        if (d.key() == key.key()) sets.push_back(&d);
    } catch (const Exiv2::AnyError&) {
      continue;
    }
    if (sets.empty()) continue;
    tagPROPVARIANT r;
    // A numeric data set answers its first occurrence only, while repeated texts, such as several
    // keywords, become a list below.
    if (sets.front()->typeId() == Exiv2::unsignedShort) {
      r.vt = VT_UI2;
      r.uhVal = uint64_t(sets.front()->toLong());
      return r;
    }
    if (sets.size() == 1) {
      r.vt = VT_LPSTR;
      r.pszVal = sets.front()->toString();
      return r;
    }
    r.vt = VT_VECTOR | VT_LPSTR;
    for (const Exiv2::Iptcdatum* d : sets) r.calpstr.push_back(d->toString());
    return r;
  }
  return {};
}

namespace {

// The leading parts choose the container: "xmp" directly or under "ifd", "iptc" under "ifd" or the
// app13 chain, and what else follows "ifd" is EXIF. "app1/ifd/{ushort=271}" skips "app1" and
// reaches Exif with i at the selector.
tagPROPVARIANT Query(const TReader& R, const std::string& Path) {
  const std::vector<std::string> p = Split(Path);
  size_t i = 0;
  try {
    if (i < p.size() && p[i] == "app1") ++i;  // JPEG's EXIF segment holds the directories
    if (i >= p.size()) return {};
    if (p[i] == "xmp") return R.Xmp(p, i + 1);
    if (p[i] == "app13") {
      // The size is tested first so that the three indexed parts exist. A path that ends at "iptc"
      // passes, and Iptc then answers empty.
      if (p.size() < i + 4 || p[i + 1] != "irb" || p[i + 2] != "8bimiptc" || p[i + 3] != "iptc")
        return {};
      return R.Iptc(p, i + 4);
    }
    if (p[i] != "ifd") return {};
    ++i;
    if (i < p.size() && p[i] == "xmp") return R.Xmp(p, i + 1);
    if (i < p.size() && p[i] == "iptc") return R.Iptc(p, i + 1);
    return R.Exif(p, i);
  } catch (...) {
    // Unknown keys and damaged values raise in the library.
    return {};
  }
}

// An answer's value and the pointers into it that the caller reads.
struct TAnswer {
  tagPROPVARIANT Value;
  std::vector<const char*> Texts;
  std::vector<size_t> TextLengths;
};

}  // namespace

#define KQ_EXPORT extern "C" __attribute__((visibility("default")))

KQ_EXPORT void* KQModuleMetadataOpenBlocks(const KQMetadataBlockList* Blocks) {
  try {
    StartLibrary();
    auto reader = std::make_unique<TReader>();
    // No blocks still makes a valid reader, whose queries all answer empty; nullptr is left for
    // failure.
    if (!Blocks) return reader.release();
    // Each block on its own: damage in one leaves the others' values.
    const auto limited = [](size_t Size) { return Size <= size_t(UINT32_MAX); };
    // A TIFF header alone takes 8 bytes, so anything shorter can't hold a directory. The upper
    // limit keeps the cast to 32 bits from cutting the size.
    if (Blocks->Exif && Blocks->ExifSize >= 8 && limited(Blocks->ExifSize)) try {
        Exiv2::ExifParser::decode(reader->exif, Blocks->Exif, uint32_t(Blocks->ExifSize));
      } catch (...) {
        reader->exif.clear();
      }
    if (Blocks->Xmp && Blocks->XmpSize > 0) try {
        // The parser reports damage by its return value as well as by raising; both ways empty the
        // container, so no half-read values are answered.
        if (Exiv2::XmpParser::decode(reader->xmp, std::string(Blocks->Xmp, Blocks->XmpSize)) != 0)
          reader->xmp.clear();
      } catch (...) {
        reader->xmp.clear();
      }
    if (Blocks->Iptc && Blocks->IptcSize > 0 && limited(Blocks->IptcSize)) try {
        if (Exiv2::IptcParser::decode(reader->iptc, Blocks->Iptc, uint32_t(Blocks->IptcSize)) != 0)
          reader->iptc.clear();
      } catch (...) {
        reader->iptc.clear();
      }
    return reader.release();
  } catch (...) {
    return nullptr;
  }
}

KQ_EXPORT void KQModuleMetadataClose(void* Reader) {
  delete static_cast<TReader*>(Reader);
}

KQ_EXPORT void KQModuleMetadataQuery(const void* Reader, const char* Path,
                                     KQMetadataAnswer* Answer) {
  if (!Answer) return;
  *Answer = KQMetadataAnswer{};
  if (!Reader || !Path) return;
  try {
    auto a = std::make_unique<TAnswer>();
    // The value reaches its final place before any pointer is taken: a short string keeps its
    // characters inside the object, so moving it afterwards would leave Text dangling.
    a->Value = Query(*static_cast<const TReader*>(Reader), Path);
    const tagPROPVARIANT& v = a->Value;
    for (const std::string& t : v.calpstr) {
      a->Texts.push_back(t.data());
      a->TextLengths.push_back(t.size());
    }
    Answer->Type = v.vt;
    Answer->Signed = v.hVal;
    Answer->Unsigned = v.uhVal;
    Answer->Real = v.dblVal;
    Answer->Text = v.pszVal.data();
    Answer->TextLength = v.pszVal.size();
    Answer->Blob = v.blob.data();
    Answer->BlobLength = v.blob.size();
    Answer->SignedList = v.cah.data();
    Answer->SignedCount = v.cah.size();
    Answer->UnsignedList = v.cauh.data();
    Answer->UnsignedCount = v.cauh.size();
    Answer->RealList = v.cadbl.data();
    Answer->RealCount = v.cadbl.size();
    Answer->Texts = a->Texts.data();
    Answer->TextLengths = a->TextLengths.data();
    Answer->TextCount = a->Texts.size();
    // Ownership passes last: if something raises earlier, the unique_ptr frees the value and the
    // handler clears the pointers already set.
    Answer->Owner = a.release();
  } catch (...) {
    *Answer = KQMetadataAnswer{};
  }
}

KQ_EXPORT void KQModuleMetadataRelease(KQMetadataAnswer* Answer) {
  if (!Answer) return;
  // Frees the value and every text and list the answer points to, so the caller has to copy what
  // it keeps. A null Owner is harmless.
  delete static_cast<TAnswer*>(Answer->Owner);
  *Answer = KQMetadataAnswer{};
}

#pragma GCC diagnostic pop
