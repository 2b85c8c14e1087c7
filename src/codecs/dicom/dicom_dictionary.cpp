#include "codecs/dicom/dicom_dictionary.h"

const TKQDicomDictionaryEntry* KQFindDICOMDictionaryEntry(uint16_t Group, uint16_t Element) {
  int32_t lo = 0, hi = kKQDicomDictionaryCount - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const TKQDicomDictionaryEntry& e = kKQDicomDictionary[mid];
    if (e.Group == Group && e.Element == Element) return &e;
    if (e.Group < Group || (e.Group == Group && e.Element < Element))
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

int32_t KQDicomUnitSize(TKQDicomTagType VR) {
  switch (VR) {
    case dvAT:
    case dvOW:
    case dvSS:
    case dvUS:
      return 2;
    case dvFL:
    case dvOF:
    case dvSL:
    case dvUL:
      return 4;
    case dvFD:
      return 8;
    default:
      return 1;
  }
}

bool KQDicomLongLengthVR(TKQDicomTagType VR) {
  switch (VR) {
    case dvOB:
    case dvOF:
    case dvOW:
    case dvSQ:
    case dvUN:
    case dvUR:
    case dvUT:
      return true;
    default:
      return false;
  }
}
