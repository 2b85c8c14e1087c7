#include "codecs/dicom/dicom_dictionary.h"

namespace {

// Built at first use rather than stored: stored entries would carry a name
// pointer each for the loader to relocate in every process, DICOM or not.
// Never freed, so an entry handed out stays valid through the exit handlers.
const TKQDicomDictionaryEntry* Entries() {
  static const TKQDicomDictionaryEntry* const entries = [] {
    auto* e = new TKQDicomDictionaryEntry[kKQDicomDictionaryCount];
    for (int32_t i = 0; i < kKQDicomDictionaryCount; ++i) {
      const TKQDicomDictionaryRow& r = kKQDicomDictionaryRows[i];
      e[i] = {r.Group, r.Element, kKQDicomDictionaryNames + r.NameOffset,
              static_cast<TKQDicomTagType>(r.VR), static_cast<TKQDicomTagSource>(r.Source)};
    }
    return e;
  }();
  return entries;
}

}  // namespace

const TKQDicomDictionaryEntry* KQFindDICOMDictionaryEntry(uint16_t Group, uint16_t Element) {
  const uint32_t key = (uint32_t{Group} << 16) | Element;
  int32_t lo = 0, hi = kKQDicomDictionaryCount - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const TKQDicomDictionaryRow& r = kKQDicomDictionaryRows[mid];
    const uint32_t at = (uint32_t{r.Group} << 16) | r.Element;
    if (at == key) return Entries() + mid;
    if (at < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

std::span<const TKQDicomDictionaryEntry> KQDicomDictionaryEntries() {
  return {Entries(), static_cast<size_t>(kKQDicomDictionaryCount)};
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
