#pragma once

// The data elements of a DICOM file, sorted by group and element, with the
// items of sequences as nested lists. The parameters own one; the DICOM
// codec fills it when reading and writes from it. The data dictionary that
// gives elements their representation and name belongs to the codec, which
// hands its lookup over when the built-in codecs are registered.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/object.h"

class TStream;

enum TKQDicomTagType : int {
  dvAE,
  dvAS,
  dvAT,
  dvCS,
  dvDA,
  dvDS,
  dvDT,
  dvFD,
  dvFL,
  dvIS,
  dvLO,
  dvLT,
  dvOB,
  dvOF,
  dvOW,
  dvPN,
  dvSH,
  dvSL,
  dvSQ,
  dvSS,
  dvST,
  dvTM,
  dvUI,
  dvUL,
  dvUN,
  dvUR,
  dvUS,
  dvUT,
  dvUSorSS,
  dvUnknown,
};

enum TKQDicomTagSource : int { dsStandard, dsDeprecated, dsProprietary };

// One row of the data dictionary.
struct KQ_API TKQDicomDictionaryEntry {
  uint16_t Group;
  uint16_t Element;
  const char* Name;
  TKQDicomTagType VR;
  TKQDicomTagSource Source;
};

using TKQDicomDictionaryLookup = const TKQDicomDictionaryEntry* (*)(uint16_t Group,
                                                                    uint16_t Element);
// The codec's dictionary lookup (nullptr: none; then no element has an entry).
KQ_API void KQSetDicomDictionary(TKQDicomDictionaryLookup Lookup);
KQ_API const TKQDicomDictionaryEntry* KQDicomDictionaryEntry(uint16_t Group, uint16_t Element);
// The representation the dictionary gives the element; dvUnknown without entry.
KQ_API TKQDicomTagType KQDicomDictionaryVR(uint16_t Group, uint16_t Element);

// Two letters to a representation; dvUnknown for any other text.
KQ_API TKQDicomTagType KQDicomVRFromString(const char* Code);
// The two letters of a representation; "??" for dvUSorSS and dvUnknown.
KQ_API const char* KQDicomVRToString(TKQDicomTagType VR);

// The transfer syntaxes the library knows; TKQDicomCompression numbers the
// first kKQDicomCompressionCount of them.
inline constexpr std::array<const char*, 13> KQDicomTransferSyntaxes = {
    "1.2.840.10008.1.2",       "1.2.840.10008.1.2.1",     "1.2.840.10008.1.2.2",
    "1.2.840.10008.1.2.5",     "1.2.840.10008.1.2.4.57",  "1.2.840.10008.1.2.4.70",
    "1.2.840.10008.1.2.4.50",  "1.2.840.10008.1.2.4.51",  "1.2.840.10008.1.2.4.91",
    "1.2.840.10008.1.2.4.100", "1.2.840.10008.1.2.4.101", "1.2.840.10008.1.2.4.102",
    "1.2.840.10008.1.2.4.103"};
inline constexpr size_t kKQDicomCompressionCount = 10;

// Whether a representation holds text (SetTagString takes these, UR aside).
KQ_API bool KQDicomIsTextVR(TKQDicomTagType VR);

class TKQDicomTags;

struct KQ_API TKQDicomTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  TKQDicomTagType DataType = dvUnknown;
  // The value bytes (little-endian) and, for values set from text or bytes,
  // one zero byte more.
  std::vector<uint8_t> Data;
  int32_t DataLen = 0;
  // Items of a sequence element; empty for others.
  std::vector<std::unique_ptr<TKQDicomTags>> Children;
};

class KQ_API TKQDicomTags : public TObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(fTags.size()); }
  void Clear() { fTags.clear(); }
  // A deep copy; nothing for nullptr.
  void Assign(const TKQDicomTags* Source);

  int32_t IndexOf(uint16_t Group, uint16_t Element) const;
  // nullptr out of range or when absent.
  const TKQDicomTag* GetTag(int32_t Index) const;
  const TKQDicomTag* GetTag(uint16_t Group, uint16_t Element) const;
  // The item lists of a sequence element; nullptr when it has none.
  const std::vector<std::unique_ptr<TKQDicomTags>>* GetTagChildren(int32_t Index) const;
  const std::vector<std::unique_ptr<TKQDicomTags>>* GetTagChildren(uint16_t Group,
                                                                   uint16_t Element) const;

  // Inserts at the sorted place (after equal tags), taking the value and the
  // item lists; a negative DataLen stores no value.
  int32_t AddTag(uint16_t Group, uint16_t Element, TKQDicomTagType DataType,
                 std::vector<uint8_t> Data, int32_t DataLen,
                 std::vector<std::unique_ptr<TKQDicomTags>> Children = {});
  // Adds at the end whatever the order, for readers that add many
  // elements: SortTags afterwards puts the list in order in one pass,
  // where AddTag one at a time would grow quadratic.
  int32_t AppendTag(uint16_t Group, uint16_t Element, TKQDicomTagType DataType,
                    std::vector<uint8_t> Data, int32_t DataLen,
                    std::vector<std::unique_ptr<TKQDicomTags>> Children = {});
  // Ascending (group, element); equal tags keep the order they came in, as
  // AddTag would have placed them.
  void SortTags();
  // The value as text: numbers in decimal, other values up to the first zero
  // byte. Empty when missing or without value.
  std::string GetTagString(int32_t Index) const;
  std::string GetTagString(uint16_t Group, uint16_t Element) const;
  // The value of FD, FL, SL, SS, UL and US elements; Default for others,
  // for missing ones and for values too short for their representation.
  double GetTagNumeric(int32_t Index, double Default) const;
  double GetTagNumeric(uint16_t Group, uint16_t Element, double Default) const;
  // Text of even length (odd texts padded: a zero byte for OB and UI, a
  // blank otherwise). EKQException "Tag gggg,eeee cannot be a string" when
  // the element's representation holds no text.
  void SetTagString(uint16_t Group, uint16_t Element, const std::string& Value,
                    bool ReplaceIfExist);
  // The same in the representation VR, without asking the dictionary (the
  // file meta elements, whose representation is fixed).
  void SetTagString(uint16_t Group, uint16_t Element, TKQDicomTagType VR, const std::string& Value,
                    bool ReplaceIfExist);
  // The number in the dictionary's representation (FD without entry, US or
  // SS by sign for US-or-SS), integers truncated; EKQException "Tag
  // gggg,eeee cannot be a number" for representations that are no number.
  void SetTagNumeric(uint16_t Group, uint16_t Element, double Value, bool ReplaceIfExist);
  // Bytes of an OB element (OB without entry), padded to even length;
  // EKQException "Tag gggg,eeee cannot be a byte string" for others.
  void SetTagByteBuffer(uint16_t Group, uint16_t Element, const void* Buffer, int32_t Length,
                        bool ReplaceIfExist);
  void DeleteTag(int32_t Index);
  void DeleteTag(uint16_t Group, uint16_t Element, bool DeleteAllInstances);
  // Every element of the group.
  void DeleteGroup(uint16_t Group);

  // The dictionary's name of the element and where the entry comes from;
  // empty text and dsProprietary without entry (or out of range).
  std::string GetTagDescription(int32_t Index) const;
  std::string GetTagDescription(int32_t Index, TKQDicomTagSource& TagSource) const;
  std::string GetTagDescription(uint16_t Group, uint16_t Element) const;
  std::string GetTagDescription(uint16_t Group, uint16_t Element,
                                TKQDicomTagSource& TagSource) const;

  // The list among StartFrom (this list when nullptr) and its nested item
  // lists (depth first) that holds the element, and its index there;
  // nullptr and -1 when none does.
  const TKQDicomTags* FindNestedTag(uint16_t Group, uint16_t Element, int32_t& Index,
                                    const TKQDicomTags* StartFrom = nullptr) const;
  // The same over the item lists of a sequence, list by list.
  const TKQDicomTags* FindNestedTag(
      uint16_t Group, uint16_t Element, int32_t& Index,
      const std::vector<std::unique_ptr<TKQDicomTags>>& StartFrom) const;

  // Stream form version 3: a version byte, the element count, then per
  // element its record, value and item lists.
  void SaveToStream(TStream& Stream) const;
  // Reads versions 0 to 3 and adds the elements read at their sorted places
  // (the list is not cleared first). EReadError when the stream ends early,
  // a length or count exceeds what the stream holds, item lists nest more
  // than 64 deep or the version is unknown; the elements read before stay.
  void LoadFromStream(TStream& Stream);

 private:
  int32_t Insert(TKQDicomTag Tag, bool Replace);
  static TKQDicomTag MakeTag(uint16_t Group, uint16_t Element, TKQDicomTagType DataType,
                             std::vector<uint8_t> Data, int32_t DataLen,
                             std::vector<std::unique_ptr<TKQDicomTags>> Children);
  void LoadFromStream(TStream& Stream, int32_t Depth);

  std::vector<std::unique_ptr<TKQDicomTag>> fTags;
};
