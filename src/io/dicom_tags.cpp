/*
 * Keeps a DICOM data set as a list of owned tags, ordered by group and then element, where
 * sequence tags own further lists of the same kind. Lookups by group and element use binary search
 * and pass the index on to the index-based overloads, while the typed setters choose the value
 * type, encode the value and place it through Insert. AppendTag skips the ordering, so after
 * appending out of order SortTags must run before any lookup or insertion. Value types and
 * descriptions come from a replaceable dictionary function, and each use has a fallback when it is
 * not set.
 */
#include "io/dicom_tags.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/defs.h"
#include "core/text_routines.h"

namespace {

// Atomic, so the dictionary can be set while other threads look tags up.
std::atomic<TKQDicomDictionaryLookup> gLookup{nullptr};

// The position in this table is the numeric value of TKQDicomTagType: both conversion functions
// below cast between them, so the order must follow the enum.
constexpr char kVRCodes[][3] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS",
                                "LO", "LT", "OB", "OF", "OW", "PN", "SH", "SL", "SQ", "SS",
                                "ST", "TM", "UI", "UL", "UN", "UR", "US", "UT"};

// Deep copy: each child list is rebuilt through Assign, which calls back here for its tags, so the
// copy shares nothing with the source.
std::unique_ptr<TKQDicomTag> CopyTag(const TKQDicomTag& s) {
  auto t = std::make_unique<TKQDicomTag>();
  t->Group = s.Group;
  t->Element = s.Element;
  t->DataType = s.DataType;
  t->Data = s.Data;
  t->DataLen = s.DataLen;
  for (const auto& child : s.Children) {
    auto c = std::make_unique<TKQDicomTags>();
    c->Assign(child.get());
    t->Children.push_back(std::move(c));
  }
  return t;
}

// The value as T when the element holds enough bytes for it.
template <typename T>
bool ValueAs(const TKQDicomTag& t, T& v) {
  // DataLen is the value's length, while Data may be longer because the setters add a terminator.
  // Both are checked, since tags can be filled in without keeping them in step.
  if (t.DataLen < static_cast<int32_t>(sizeof(T)) || t.Data.size() < sizeof(T)) return false;
  // memcpy because the bytes need not be aligned for T; they are taken in the machine's own byte
  // order.
  std::memcpy(&v, t.Data.data(), sizeof(T));
  return true;
}
template <typename T>
T ValueOr0(const TKQDicomTag& t) {
  T v{};
  ValueAs(t, v);
  return v;
}

std::string TagText(uint16_t Group, uint16_t Element) {
  return KQIntToHexA(Group, 4) + "," + KQIntToHexA(Element, 4);
}

// The order that the binary searches rely on: (0008,0060) comes before (0010,0010), whatever the
// elements are.
bool Before(const TKQDicomTag& t, uint16_t Group, uint16_t Element) {
  return t.Group < Group || (t.Group == Group && t.Element < Element);
}

}  // namespace

void KQSetDicomDictionary(TKQDicomDictionaryLookup Lookup) {
  gLookup.store(Lookup);
}

const TKQDicomDictionaryEntry* KQDicomDictionaryEntry(uint16_t Group, uint16_t Element) {
  const TKQDicomDictionaryLookup lookup = gLookup.load();
  // Loaded once into a local, so the pointer tested is the pointer called even if it is replaced
  // meanwhile.
  return lookup ? lookup(Group, Element) : nullptr;
}

TKQDicomTagType KQDicomDictionaryVR(uint16_t Group, uint16_t Element) {
  const TKQDicomDictionaryEntry* e = KQDicomDictionaryEntry(Group, Element);
  return e ? e->VR : dvUnknown;
}

TKQDicomTagType KQDicomVRFromString(const char* Code) {
  // Checking the characters in turn keeps a one-letter string from being read past its end.
  // Matching is case-sensitive and ignores anything after the second character.
  if (!Code || !Code[0] || !Code[1]) return dvUnknown;
  for (int i = 0; i < static_cast<int>(std::size(kVRCodes)); ++i)
    if (Code[0] == kVRCodes[i][0] && Code[1] == kVRCodes[i][1])
      return static_cast<TKQDicomTagType>(i);
  return dvUnknown;
}

const char* KQDicomVRToString(TKQDicomTagType VR) {
  if (VR >= 0 && VR < static_cast<int>(std::size(kVRCodes))) return kVRCodes[VR];
  return "??";
}

bool KQDicomIsTextVR(TKQDicomTagType VR) {
  switch (VR) {
    case dvAE:
    case dvAS:
    case dvCS:
    case dvDA:
    case dvDS:
    case dvDT:
    case dvIS:
    case dvLO:
    case dvLT:
    case dvPN:
    case dvSH:
    case dvST:
    case dvTM:
    case dvUI:
    case dvUR:
    case dvUT:
      return true;
    default:
      return false;
  }
}

void TKQDicomTags::Assign(const TKQDicomTags* Source) {
  if (!Source || Source == this) return;
  std::vector<std::unique_ptr<TKQDicomTag>> copy;
  // The copy is complete before the old tags are released, so Source may be a list nested inside
  // this one, and an exception leaves this list unchanged.
  for (const auto& t : Source->fTags) copy.push_back(CopyTag(*t));
  fTags = std::move(copy);
}

int32_t TKQDicomTags::IndexOf(uint16_t Group, uint16_t Element) const {
  // The 0 is a dummy for the search value; the comparison uses Group and Element from the capture.
  // Among duplicates the first one is found.
  const auto it = std::lower_bound(fTags.begin(), fTags.end(), 0,
                                   [&](const auto& t, int) { return Before(*t, Group, Element); });
  if (it == fTags.end() || (*it)->Group != Group || (*it)->Element != Element) return -1;
  return static_cast<int32_t>(it - fTags.begin());
}

const TKQDicomTag* TKQDicomTags::GetTag(int32_t Index) const {
  // Accepts the -1 of IndexOf, which is what lets the group and element overloads chain the two
  // calls without a check.
  return Index >= 0 && Index < Count() ? fTags[Index].get() : nullptr;
}

const TKQDicomTag* TKQDicomTags::GetTag(uint16_t Group, uint16_t Element) const {
  return GetTag(IndexOf(Group, Element));
}

const std::vector<std::unique_ptr<TKQDicomTags>>* TKQDicomTags::GetTagChildren(
    int32_t Index) const {
  const TKQDicomTag* t = GetTag(Index);
  return t && !t->Children.empty() ? &t->Children : nullptr;
}

const std::vector<std::unique_ptr<TKQDicomTags>>* TKQDicomTags::GetTagChildren(
    uint16_t Group, uint16_t Element) const {
  return GetTagChildren(IndexOf(Group, Element));
}

// With Replace, the first tag of that group and element is overwritten and its duplicates are
// removed; otherwise the new tag goes after them. If positions 2 to 4 match, replacing returns 2
// and leaves one tag, while adding returns 5. A pointer from GetTag survives insertions elsewhere
// in the list, but not the replacement of its tag.
int32_t TKQDicomTags::Insert(TKQDicomTag Tag, bool Replace) {
  // Read before Tag is moved from, and used by the search and by same.
  const uint16_t g = Tag.Group, e = Tag.Element;
  const auto first = std::lower_bound(fTags.begin(), fTags.end(), 0,
                                      [&](const auto& t, int) { return Before(*t, g, e); });
  int32_t pos = static_cast<int32_t>(first - fTags.begin());
  auto same = [&](int32_t i) { return fTags[i]->Group == g && fTags[i]->Element == e; };
  auto owned = std::make_unique<TKQDicomTag>(std::move(Tag));
  if (pos < Count() && same(pos) && Replace) {
    fTags[pos] = std::move(owned);
    int32_t end = pos + 1;
    while (end < Count() && same(end)) ++end;
    fTags.erase(fTags.begin() + pos + 1, fTags.begin() + end);
    return pos;
  }
  while (pos < Count() && same(pos)) ++pos;
  fTags.insert(fTags.begin() + pos, std::move(owned));
  return pos;
}

TKQDicomTag TKQDicomTags::MakeTag(uint16_t Group, uint16_t Element, TKQDicomTagType DataType,
                                  std::vector<uint8_t> Data, int32_t DataLen,
                                  std::vector<std::unique_ptr<TKQDicomTags>> Children) {
  TKQDicomTag t;
  t.Group = Group;
  t.Element = Element;
  t.DataType = DataType;
  // A negative length means no value: the bytes passed in are dropped. Otherwise data shorter than
  // DataLen is filled up with zeros, so that DataLen never exceeds what is stored.
  if (DataLen >= 0) {
    if (static_cast<int64_t>(Data.size()) < DataLen) Data.resize(static_cast<size_t>(DataLen));
    t.Data = std::move(Data);
    t.DataLen = DataLen;
  }
  t.Children = std::move(Children);
  return t;
}

int32_t TKQDicomTags::AddTag(uint16_t Group, uint16_t Element, TKQDicomTagType DataType,
                             std::vector<uint8_t> Data, int32_t DataLen,
                             std::vector<std::unique_ptr<TKQDicomTags>> Children) {
  return Insert(MakeTag(Group, Element, DataType, std::move(Data), DataLen, std::move(Children)),
                false);
}

// Adds at the end without searching, which suits reading tags that already arrive in order.
int32_t TKQDicomTags::AppendTag(uint16_t Group, uint16_t Element, TKQDicomTagType DataType,
                                std::vector<uint8_t> Data, int32_t DataLen,
                                std::vector<std::unique_ptr<TKQDicomTags>> Children) {
  fTags.push_back(std::make_unique<TKQDicomTag>(
      MakeTag(Group, Element, DataType, std::move(Data), DataLen, std::move(Children))));
  return Count() - 1;
}

void TKQDicomTags::SortTags() {
  // Stable, so tags with the same group and element keep the order in which they were added.
  std::stable_sort(fTags.begin(), fTags.end(), [](const auto& a, const auto& b) {
    return Before(*a, b->Group, b->Element);
  });
}

// Binary types are formatted from their first value, and one with too few bytes prints as 0; a
// missing or empty tag gives an empty string.
std::string TKQDicomTags::GetTagString(int32_t Index) const {
  const TKQDicomTag* t = GetTag(Index);
  if (!t || t->DataLen <= 0 || t->Data.empty()) return {};
  switch (t->DataType) {
    case dvAT:
    case dvSL:
    case dvUSorSS:
      return KQIntToStrA(ValueOr0<int32_t>(*t));
    case dvFL:
      return KQFloatToStrFW(ValueOr0<float>(*t), ffFixed, 18, 6);
    case dvFD:
      return KQFloatToStrFW(ValueOr0<double>(*t), ffFixed, 18, 6);
    case dvSS:
      return KQIntToStrA(ValueOr0<int16_t>(*t));
    case dvUL:
      return KQIntToStrA(ValueOr0<uint32_t>(*t));
    case dvUS:
      return KQIntToStrA(ValueOr0<uint16_t>(*t));
    default: {
      // Text ends at the first zero byte or at the shorter of the two lengths, so a terminator is
      // not required. Padding blanks are kept.
      const size_t len = std::min<size_t>(t->Data.size(), static_cast<size_t>(t->DataLen));
      const char* p = reinterpret_cast<const char*>(t->Data.data());
      return std::string(p, strnlen(p, len));
    }
  }
}

std::string TKQDicomTags::GetTagString(uint16_t Group, uint16_t Element) const {
  return GetTagString(IndexOf(Group, Element));
}

double TKQDicomTags::GetTagNumeric(int32_t Index, double Default) const {
  const TKQDicomTag* t = GetTag(Index);
  if (!t) return Default;
  // The argument serves to name the type to read. Too few bytes give Default here, not 0 as in
  // GetTagString.
  auto as = [&](auto v) -> double { return ValueAs(*t, v) ? static_cast<double>(v) : Default; };
  switch (t->DataType) {
    case dvFD:
      return as(double{});
    case dvFL:
      return as(float{});
    case dvSL:
      return as(int32_t{});
    case dvUL:
      return as(uint32_t{});
    case dvSS:
      return as(int16_t{});
    case dvUS:
      return as(uint16_t{});
    default:
      // Text types end up here as well: a dvIS tag holding "12" returns Default, because no text
      // is parsed.
      return Default;
  }
}

double TKQDicomTags::GetTagNumeric(uint16_t Group, uint16_t Element, double Default) const {
  return GetTagNumeric(IndexOf(Group, Element), Default);
}

void TKQDicomTags::SetTagString(uint16_t Group, uint16_t Element, const std::string& Value,
                                bool ReplaceIfExist) {
  const TKQDicomDictionaryEntry* entry = KQDicomDictionaryEntry(Group, Element);
  // Tags that the dictionary does not know are written as dvCS.
  SetTagString(Group, Element, entry ? entry->VR : dvCS, Value, ReplaceIfExist);
}

void TKQDicomTags::SetTagString(uint16_t Group, uint16_t Element, TKQDicomTagType vr,
                                const std::string& Value, bool ReplaceIfExist) {
  // dvUR is refused although KQDicomIsTextVR counts it as text.
  if (!KQDicomIsTextVR(vr) || vr == dvUR)
    throw EKQException("Tag " + TagText(Group, Element) + " cannot be a string");
  std::vector<uint8_t> data(Value.begin(), Value.end());
  // DICOM values have even length. "ABC" gets a blank and a DataLen of 4; identifiers (dvUI) are
  // padded with a zero byte instead.
  if (data.size() % 2) data.push_back(vr == dvUI ? 0 : ' ');
  const int32_t len = static_cast<int32_t>(data.size());
  // A terminator beyond DataLen, so the bytes can be read as a C string; it is not part of the
  // value.
  data.push_back(0);
  TKQDicomTag t;
  t.Group = Group;
  t.Element = Element;
  t.DataType = vr;
  t.Data = std::move(data);
  t.DataLen = len;
  Insert(std::move(t), ReplaceIfExist);
}

namespace {

template <typename T>
std::vector<uint8_t> BytesOf(T v) {
  std::vector<uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

// Truncation toward zero into the integer type, saturating outside its range
// (a plain cast of such a double would be undefined).
template <typename T>
T TruncTo(double v) {
  if (std::isnan(v)) return 0;
  // The limits are tested before the cast: for uint16_t, 70000.9 gives 65535 and -3 gives 0, while
  // for int16_t -2.7 gives -2.
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

}  // namespace

void TKQDicomTags::SetTagNumeric(uint16_t Group, uint16_t Element, double Value,
                                 bool ReplaceIfExist) {
  const TKQDicomDictionaryEntry* entry = KQDicomDictionaryEntry(Group, Element);
  TKQDicomTagType vr = entry ? entry->VR : dvFD;
  // The sign decides between the two 16-bit types: 40000 is stored as dvUS, -5 as dvSS.
  if (vr == dvUSorSS) vr = Value >= 0 ? dvUS : dvSS;
  std::vector<uint8_t> data;
  switch (vr) {
    case dvFD:
      data = BytesOf(Value);
      break;
    case dvFL:
      data = BytesOf(static_cast<float>(Value));
      break;
    case dvSL:
      data = BytesOf(TruncTo<int32_t>(Value));
      break;
    case dvUL:
      data = BytesOf(TruncTo<uint32_t>(Value));
      break;
    case dvSS:
      data = BytesOf(TruncTo<int16_t>(Value));
      break;
    case dvUS:
      data = BytesOf(TruncTo<uint16_t>(Value));
      break;
    default:
      throw EKQException("Tag " + TagText(Group, Element) + " cannot be a number");
  }
  TKQDicomTag t;
  t.Group = Group;
  t.Element = Element;
  t.DataType = vr;
  // Must come before the move below, which leaves data without its contents.
  t.DataLen = static_cast<int32_t>(data.size());
  t.Data = std::move(data);
  Insert(std::move(t), ReplaceIfExist);
}

void TKQDicomTags::SetTagByteBuffer(uint16_t Group, uint16_t Element, const void* Buffer,
                                    int32_t Length, bool ReplaceIfExist) {
  const TKQDicomDictionaryEntry* entry = KQDicomDictionaryEntry(Group, Element);
  const TKQDicomTagType vr = entry ? entry->VR : dvOB;
  // Other binary types, dvOW for one, are refused too; a tag unknown to the dictionary is taken as
  // dvOB.
  if (vr != dvOB) throw EKQException("Tag " + TagText(Group, Element) + " cannot be a byte string");
  Length = std::max(Length, 0);
  // Room for the value, a zero that makes the length even, and a terminator. Five bytes need 7
  // here and give a DataLen of 6. A null Buffer leaves the value all zeros.
  std::vector<uint8_t> data(static_cast<size_t>(Length) + (Length % 2) + 1, 0);
  if (Length > 0 && Buffer) std::memcpy(data.data(), Buffer, static_cast<size_t>(Length));
  TKQDicomTag t;
  t.Group = Group;
  t.Element = Element;
  t.DataType = vr;
  t.DataLen = Length + (Length % 2);
  t.Data = std::move(data);
  Insert(std::move(t), ReplaceIfExist);
}

void TKQDicomTags::DeleteTag(int32_t Index) {
  if (Index >= 0 && Index < Count()) fTags.erase(fTags.begin() + Index);
}

void TKQDicomTags::DeleteTag(uint16_t Group, uint16_t Element, bool DeleteAllInstances) {
  // Each pass removes the first match. With DeleteAllInstances the loop ends when IndexOf finds
  // none; without it, after one removal.
  do {
    const int32_t i = IndexOf(Group, Element);
    if (i < 0) return;
    DeleteTag(i);
  } while (DeleteAllInstances);
}

void TKQDicomTags::DeleteGroup(uint16_t Group) {
  // Tests each tag, so this works on an unsorted list too.
  std::erase_if(fTags, [&](const auto& t) { return t->Group == Group; });
}

std::string TKQDicomTags::GetTagDescription(int32_t Index, TKQDicomTagSource& TagSource) const {
  const TKQDicomTag* t = GetTag(Index);
  // Set before the lookup, so the caller gets a defined source even for an invalid index.
  TagSource = dsProprietary;
  return t ? GetTagDescription(t->Group, t->Element, TagSource) : std::string();
}

std::string TKQDicomTags::GetTagDescription(int32_t Index) const {
  TKQDicomTagSource source;
  return GetTagDescription(Index, source);
}

std::string TKQDicomTags::GetTagDescription(uint16_t Group, uint16_t Element,
                                            TKQDicomTagSource& TagSource) const {
  const TKQDicomDictionaryEntry* e = KQDicomDictionaryEntry(Group, Element);
  TagSource = e ? e->Source : dsProprietary;
  return e && e->Name ? std::string(e->Name) : std::string();
}

std::string TKQDicomTags::GetTagDescription(uint16_t Group, uint16_t Element) const {
  TKQDicomTagSource source;
  return GetTagDescription(Group, Element, source);
}

// Depth-first search: a tag is compared first, then its children, then the next tag. Index refers
// to the returned list, which may be a nested one, and not to this object. The linear scan does
// not depend on the order of the tags.
const TKQDicomTags* TKQDicomTags::FindNestedTag(uint16_t Group, uint16_t Element, int32_t& Index,
                                                const TKQDicomTags* StartFrom) const {
  const TKQDicomTags& from = StartFrom ? *StartFrom : *this;
  for (int32_t i = 0; i < from.Count(); ++i) {
    const TKQDicomTag& t = *from.fTags[i];
    if (t.Group == Group && t.Element == Element) {
      Index = i;
      return &from;
    }
    if (const TKQDicomTags* found = FindNestedTag(Group, Element, Index, t.Children)) return found;
  }
  Index = -1;
  return nullptr;
}

// Searches the items of a sequence in order and calls the overload above for each, so the two
// recurse into one another level by level. Index is -1 when no item has the tag.
const TKQDicomTags* TKQDicomTags::FindNestedTag(
    uint16_t Group, uint16_t Element, int32_t& Index,
    const std::vector<std::unique_ptr<TKQDicomTags>>& StartFrom) const {
  for (const auto& item : StartFrom)
    if (const TKQDicomTags* found = FindNestedTag(Group, Element, Index, item.get())) return found;
  Index = -1;
  return nullptr;
}
