#pragma once

// The data elements of a DICOM file, sorted by group and element. This holds
// what the per-image parameters need (set and read text and numbers, copy,
// clear); the data dictionary and the stream form come with the DICOM codec.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"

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

class TKQDicomTags;

struct TKQDicomTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  TKQDicomTagType DataType = dvUnknown;
  // The value bytes (little-endian) and, for values set from text, one zero byte more.
  std::vector<uint8_t> Data;
  int32_t DataLen = 0;
  // Items of a sequence element; empty for others.
  std::vector<std::unique_ptr<TKQDicomTags>> Children;
};

class TKQDicomTags : public TObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(fTags.size()); }
  void Clear() { fTags.clear(); }
  // A deep copy; nothing for nullptr.
  void Assign(const TKQDicomTags* Source);

  int32_t IndexOf(uint16_t Group, uint16_t Element) const;
  // nullptr out of range or when absent.
  const TKQDicomTag* GetTag(int32_t Index) const;
  const TKQDicomTag* GetTag(uint16_t Group, uint16_t Element) const;

  // Inserts at the sorted place (after equal tags); a negative DataLen stores no value.
  int32_t AddTag(uint16_t Group, uint16_t Element, TKQDicomTagType DataType,
                 std::vector<uint8_t> Data, int32_t DataLen);
  // The value as text: numbers in decimal, other values up to the first zero
  // byte. Empty when missing or without value.
  std::string GetTagString(int32_t Index) const;
  std::string GetTagString(uint16_t Group, uint16_t Element) const;
  // Text of even length (odd texts padded: a zero byte for OB and UI, a
  // blank otherwise). EKQException "Tag gggg,eeee cannot be a string" when
  // the element's representation holds no text.
  void SetTagString(uint16_t Group, uint16_t Element, const std::string& Value,
                    bool ReplaceIfExist);
  void DeleteTag(int32_t Index);
  void DeleteTag(uint16_t Group, uint16_t Element, bool DeleteAllInstances);

 private:
  int32_t Insert(TKQDicomTag Tag, bool Replace);

  std::vector<std::unique_ptr<TKQDicomTag>> fTags;
};

// The representation of a tag in the data dictionary; until the DICOM codec
// brings the dictionary only the elements the parameters use are known,
// others answer dvUnknown.
TKQDicomTagType KQDicomDictionaryVR(uint16_t Group, uint16_t Element);
