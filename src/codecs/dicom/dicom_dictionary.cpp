#include "codecs/dicom/dicom_dictionary.h"

#include <algorithm>
#include <mutex>

namespace {

// The entries are made from the rows rather than stored: stored entries would
// carry a name pointer each for the loader to relocate in every process,
// DICOM or not. They are made a block at a time, when a lookup first lands
// in the block, since every parameter set looks up a tag or two; untouched
// blocks cost no memory. Never freed, so an entry handed out stays valid
// through the exit handlers.
constexpr int32_t kEntriesPerBlock = 128;

struct TDictionaryEntryStore {
  TKQDicomDictionaryEntry* Entries;
  std::once_flag* Made;  // one a block
};

const TDictionaryEntryStore& DictionaryEntryStore() {
  static const TDictionaryEntryStore store{
      new TKQDicomDictionaryEntry[kKQDicomDictionaryCount],
      new std::once_flag[(kKQDicomDictionaryCount + kEntriesPerBlock - 1) / kEntriesPerBlock]};
  return store;
}

const TKQDicomDictionaryEntry* DictionaryEntryAt(int32_t Index) {
  const TDictionaryEntryStore& store = DictionaryEntryStore();
  const int32_t block = Index / kEntriesPerBlock;
  std::call_once(store.Made[block], [&] {
    const int32_t end = std::min(kKQDicomDictionaryCount, (block + 1) * kEntriesPerBlock);
    for (int32_t i = block * kEntriesPerBlock; i < end; ++i) {
      const TKQDicomDictionaryRow& r = kKQDicomDictionaryRows[i];
      store.Entries[i] = {r.Group, r.Element, kKQDicomDictionaryNames + r.NameOffset,
                          static_cast<TKQDicomTagType>(r.VR),
                          static_cast<TKQDicomTagSource>(r.Source)};
    }
  });
  return store.Entries + Index;
}

}  // namespace

const TKQDicomDictionaryEntry* KQFindDICOMDictionaryEntry(uint16_t Group, uint16_t Element) {
  const uint32_t key = (uint32_t{Group} << 16) | Element;
  int32_t lo = 0, hi = kKQDicomDictionaryCount - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const TKQDicomDictionaryRow& r = kKQDicomDictionaryRows[mid];
    const uint32_t at = (uint32_t{r.Group} << 16) | r.Element;
    if (at == key) return DictionaryEntryAt(mid);
    if (at < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

std::span<const TKQDicomDictionaryEntry> KQDicomDictionaryEntries() {
  for (int32_t i = 0; i < kKQDicomDictionaryCount; i += kEntriesPerBlock) DictionaryEntryAt(i);
  return {DictionaryEntryStore().Entries, static_cast<size_t>(kKQDicomDictionaryCount)};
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
