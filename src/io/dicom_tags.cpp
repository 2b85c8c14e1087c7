#include "io/dicom_tags.h"

#include <algorithm>
#include <cstring>

#include "core/defs.h"
#include "core/text_routines.h"

TKQDicomTagType KQDicomDictionaryVR(uint16_t Group, uint16_t Element) {
  const uint32_t tag = (static_cast<uint32_t>(Group) << 16) | Element;
  switch (tag) {
    case 0x00020010:  // transfer syntax
      return dvUI;
    case 0x00180040:  // cine rate
    case 0x00082144:  // recommended display frame rate
      return dvIS;
    case 0x00181063:  // frame time
      return dvDS;
    default:
      return dvUnknown;
  }
}

namespace {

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

template <typename T>
T ValueAs(const TKQDicomTag& t) {
  T v{};
  if (t.Data.size() >= sizeof(T)) std::memcpy(&v, t.Data.data(), sizeof(T));
  return v;
}

std::string Hex4(uint16_t v) {
  return KQIntToHexA(v, 4);
}

}  // namespace

void TKQDicomTags::Assign(const TKQDicomTags* Source) {
  if (!Source || Source == this) return;
  std::vector<std::unique_ptr<TKQDicomTag>> copy;
  for (const auto& t : Source->fTags) copy.push_back(CopyTag(*t));
  fTags = std::move(copy);
}

int32_t TKQDicomTags::IndexOf(uint16_t Group, uint16_t Element) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fTags[i]->Group == Group && fTags[i]->Element == Element) return i;
  return -1;
}

const TKQDicomTag* TKQDicomTags::GetTag(int32_t Index) const {
  return Index >= 0 && Index < Count() ? fTags[Index].get() : nullptr;
}

const TKQDicomTag* TKQDicomTags::GetTag(uint16_t Group, uint16_t Element) const {
  return GetTag(IndexOf(Group, Element));
}

int32_t TKQDicomTags::Insert(TKQDicomTag Tag, bool Replace) {
  int32_t pos = 0;
  while (pos < Count() && (fTags[pos]->Group < Tag.Group ||
                           (fTags[pos]->Group == Tag.Group && fTags[pos]->Element < Tag.Element)))
    ++pos;
  const bool same =
      pos < Count() && fTags[pos]->Group == Tag.Group && fTags[pos]->Element == Tag.Element;
  const uint16_t g = Tag.Group, e = Tag.Element;
  auto owned = std::make_unique<TKQDicomTag>(std::move(Tag));
  if (same && Replace) {
    fTags[pos] = std::move(owned);
    for (int32_t i = Count() - 1; i >= 0; --i)
      if (i != pos && fTags[i]->Group == g && fTags[i]->Element == e) {
        fTags.erase(fTags.begin() + i);
        if (i < pos) --pos;
      }
    return pos;
  }
  if (same) {
    while (pos < Count() && fTags[pos]->Group == g && fTags[pos]->Element == e) ++pos;
  }
  fTags.insert(fTags.begin() + pos, std::move(owned));
  return pos;
}

int32_t TKQDicomTags::AddTag(uint16_t Group, uint16_t Element, TKQDicomTagType DataType,
                             std::vector<uint8_t> Data, int32_t DataLen) {
  TKQDicomTag t;
  t.Group = Group;
  t.Element = Element;
  t.DataType = DataType;
  if (DataLen >= 0) {
    if (static_cast<int64_t>(Data.size()) < DataLen) Data.resize(static_cast<size_t>(DataLen));
    t.Data = std::move(Data);
    t.DataLen = DataLen;
  }
  return Insert(std::move(t), false);
}

std::string TKQDicomTags::GetTagString(int32_t Index) const {
  const TKQDicomTag* t = GetTag(Index);
  if (!t || t->DataLen <= 0 || t->Data.empty()) return {};
  switch (t->DataType) {
    case dvAT:
    case dvSL:
    case dvUSorSS:
      return KQIntToStrA(ValueAs<int32_t>(*t));
    case dvFL:
      return KQFloatToStrFW(ValueAs<float>(*t), ffFixed, 18, 6);
    case dvFD:
      return KQFloatToStrFW(ValueAs<double>(*t), ffFixed, 18, 6);
    case dvSS:
      return KQIntToStrA(ValueAs<int16_t>(*t));
    case dvUL:
      return KQIntToStrA(ValueAs<uint32_t>(*t));
    case dvUS:
      return KQIntToStrA(ValueAs<uint16_t>(*t));
    default: {
      const size_t len = std::min<size_t>(t->Data.size(), static_cast<size_t>(t->DataLen));
      const char* p = reinterpret_cast<const char*>(t->Data.data());
      return std::string(p, strnlen(p, len));
    }
  }
}

std::string TKQDicomTags::GetTagString(uint16_t Group, uint16_t Element) const {
  return GetTagString(IndexOf(Group, Element));
}

void TKQDicomTags::SetTagString(uint16_t Group, uint16_t Element, const std::string& Value,
                                bool ReplaceIfExist) {
  TKQDicomTagType vr = KQDicomDictionaryVR(Group, Element);
  if (vr == dvUnknown) vr = dvCS;
  switch (vr) {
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
    case dvUT:
      break;
    default:
      throw EKQException("Tag " + Hex4(Group) + "," + Hex4(Element) + " cannot be a string");
  }
  std::vector<uint8_t> data(Value.begin(), Value.end());
  if (data.size() % 2) data.push_back(vr == dvUI || vr == dvOB ? 0 : ' ');
  const int32_t len = static_cast<int32_t>(data.size());
  data.push_back(0);
  TKQDicomTag t;
  t.Group = Group;
  t.Element = Element;
  t.DataType = vr;
  t.Data = std::move(data);
  t.DataLen = len;
  Insert(std::move(t), ReplaceIfExist);
}

void TKQDicomTags::DeleteTag(int32_t Index) {
  if (Index >= 0 && Index < Count()) fTags.erase(fTags.begin() + Index);
}

void TKQDicomTags::DeleteTag(uint16_t Group, uint16_t Element, bool DeleteAllInstances) {
  do {
    const int32_t i = IndexOf(Group, Element);
    if (i < 0) return;
    DeleteTag(i);
  } while (DeleteAllInstances);
}
