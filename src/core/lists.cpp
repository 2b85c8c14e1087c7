/*
 * Keeps fixed-size items in one byte block and builds typed value lists and record lists on it; an
 * integer hash, a growable byte buffer, a string list and a folder search stand beside them.
 * Adding to a list goes through SetCount, which grows the block, while inserting in the middle and
 * deleting rebuild it to the exact count. Changes to items, range or current value leave marks in
 * one change set per list. The hash hands out a bucket and item pair that its value calls take
 * back, and its walk position lives in the object, so one walk runs at a time.
 */
#include "core/lists.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <typeinfo>

#include "core/defs.h"

// ------------------------------------------------------------------ TKQList

TKQList::TKQList(TKQListCurrentValueEvent OnGetCurrentValue,
                 TKQListCurrentValueEvent OnSetCurrentValue)
    : fOnGetCurrentValue(std::move(OnGetCurrentValue)),
      fOnSetCurrentValue(std::move(OnSetCurrentValue)) {
  // The item size is still 0 here. Derived constructors set it afterwards, and until then
  // Reallocate has no bytes to allocate.
  TKQList::Clear();
}

// Moves the list to a new zeroed block and carries over the first keep items; keep must not exceed
// the old count or the new capacity. The members change after the allocation, so a std::bad_alloc
// leaves the list as it was.
void TKQList::Reallocate(int32_t capacity, int32_t keep) {
  const int64_t bytes = int64_t{capacity} * fItemSize;
  std::unique_ptr<uint8_t[]> block;
  if (bytes > 0) {
    if (static_cast<uint64_t>(bytes) > std::numeric_limits<size_t>::max() / 2)
      throw std::bad_alloc();
    block.reset(new uint8_t[static_cast<size_t>(bytes)]());
    if (keep > 0 && fData)
      std::memcpy(block.get(), fData.get(), static_cast<size_t>(int64_t{keep} * fItemSize));
  }
  fData = std::move(block);
  fCapacity = capacity;
}

void TKQList::SetCount(int32_t v) {
  if (v < 0) throw EKQException("List count out of bounds");
  if (fCapacity < v) {
    // Doubling in 64 bits cannot overflow before the result is cut to the 32-bit limit. Adding one
    // by one to an empty list gives capacities 1, 2, 4, 8, which keeps the number of copies low.
    const int64_t grown = std::max<int64_t>(int64_t{fCapacity} * 2, v);
    Reallocate(static_cast<int32_t>(std::min<int64_t>(grown, std::numeric_limits<int32_t>::max())),
               std::min(fCount, v));
  } else if (v > fCount) {
    // Items gained within the block read as zero, not as what was deleted there.
    std::memset(fData.get() + static_cast<size_t>(fCount) * fItemSize, 0,
                static_cast<size_t>(v - fCount) * fItemSize);
  }
  fCount = v;
  fChanged.Include(kqlItems);
}

int32_t TKQList::AddItem(const void* v) {
  // Stops before fCount + 1 would overflow.
  if (fCount == std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  SetCount(fCount + 1);
  std::memcpy(ItemAddress(fCount - 1), v, static_cast<size_t>(fItemSize));
  fChanged.Include(kqlItems);
  return fCount - 1;
}

// Rebuilds the block instead of shifting items in place: with 3 items and idx 1 it copies one
// item, places v, then copies the other two. An idx at or past the count appends, so idx 10 in
// that list lands at 3.
void TKQList::InsertItem(int32_t idx, const void* v) {
  if (idx < 0) throw EKQException("List index out of bounds");
  if (idx >= fCount) {
    AddItem(v);
    return;
  }
  const size_t sz = static_cast<size_t>(fItemSize);
  std::unique_ptr<uint8_t[]> block(new uint8_t[(static_cast<size_t>(fCount) + 1) * sz]);
  std::memcpy(block.get(), fData.get(), static_cast<size_t>(idx) * sz);
  std::memcpy(block.get() + static_cast<size_t>(idx) * sz, v, sz);
  std::memcpy(block.get() + (static_cast<size_t>(idx) + 1) * sz,
              fData.get() + static_cast<size_t>(idx) * sz, static_cast<size_t>(fCount - idx) * sz);
  fData = std::move(block);
  ++fCount;
  // The new block has no spare room, so an AddItem right after this reallocates.
  fCapacity = fCount;
  fChanged.Include(kqlItems);
}

void TKQList::Delete(int32_t idx) {
  if (idx < 0 || idx >= fCount) return;
  const size_t sz = static_cast<size_t>(fItemSize);
  std::unique_ptr<uint8_t[]> block;
  // Deleting the sole item skips the copying and leaves the list without a block.
  if (fCount > 1 && sz > 0) {
    block.reset(new uint8_t[(static_cast<size_t>(fCount) - 1) * sz]);
    std::memcpy(block.get(), fData.get(), static_cast<size_t>(idx) * sz);
    std::memcpy(block.get() + static_cast<size_t>(idx) * sz,
                fData.get() + (static_cast<size_t>(idx) + 1) * sz,
                static_cast<size_t>(fCount - idx - 1) * sz);
  }
  fData = std::move(block);
  --fCount;
  fCapacity = fCount;
  fChanged.Include(kqlItems);
}

// Finds the first of several equal items. Raw bytes are compared, so padding inside a record takes
// part.
int32_t TKQList::IndexOfItem(const void* v) const {
  const size_t sz = static_cast<size_t>(fItemSize);
  for (int32_t i = 0; i < fCount; ++i)
    if (std::memcmp(fData.get() + static_cast<size_t>(i) * sz, v, sz) == 0) return i;
  return -1;
}

// The pointer leads into the block itself and is void once a call replaces that block, such as an
// insert, a delete or an add that grows it.
uint8_t* TKQList::ItemAddress(int32_t idx) const {
  if (idx < 0 || idx >= fCount) throw EKQException("List index out of bounds");
  return fData.get() + static_cast<size_t>(idx) * static_cast<size_t>(fItemSize);
}

void TKQList::SetItem(int32_t idx, const void* v) {
  if (idx < 0 || idx >= fCount) return;
  std::memcpy(ItemAddress(idx), v, static_cast<size_t>(fItemSize));
  fChanged.Include(kqlItems);
}

// fItemSize is left alone, so a TKQRecordList can be refilled after Clear. The marks go too: a
// cleared list reports no change.
void TKQList::Clear() {
  fCapacity = 0;
  fCount = 0;
  fData.reset();
  fChanged = TKQListChanges{};
}

void TKQList::Assign(const TKQList* Source) {
  if (!Source || Source == this) return;
  fItemSize = Source->fItemSize;
  fChanged = Source->fChanged;
  // The old block is released before the new one is allocated, so the two do not take up memory
  // together. With the count already 0, a failed allocation leaves an empty list. The event
  // handlers are not copied.
  fCount = 0;
  Reallocate(0, 0);
  Reallocate(Source->fCount, 0);
  if (Source->fCount > 0 && fItemSize > 0)
    std::memcpy(fData.get(), Source->fData.get(),
                static_cast<size_t>(int64_t{Source->fCount} * fItemSize));
  fCount = Source->fCount;
}

// ------------------------------------------------------------------ TKQValueList

template <typename T>
T TKQValueList<T>::Items(int32_t idx) const {
  T v;
  std::memcpy(&v, ItemAddress(idx), sizeof(T));
  return v;
}

template <typename T>
T TKQValueList<T>::CurrentValue() {
  // What the handler writes through the pointer stays in the field, but this call sets no mark in
  // the change set.
  if (fOnGetCurrentValue) fOnGetCurrentValue(this, &fCurrentValue);
  return fCurrentValue;
}

template <typename T>
void TKQValueList<T>::SetCurrentValue(T v) {
  // The value is not checked against the range. Field and mark are set first, so the handler
  // already sees both.
  fCurrentValue = v;
  fChanged.Include(kqlCurrentValue);
  if (fOnSetCurrentValue) fOnSetCurrentValue(this, &fCurrentValue);
}

template <typename T>
void TKQValueList<T>::Clear() {
  TKQList::Clear();
  // The constructor relies on this line for the item size, since the base class leaves it at 0.
  fItemSize = sizeof(T);
  fRangeMin = fRangeMax = fRangeStep = fCurrentValue = T{};
}

template <typename T>
void TKQValueList<T>::Assign(const TKQList* Source) {
  if (!Source || Source == this) return;
  // Checked before anything is copied, so a wrong source leaves this list intact.
  if (typeid(*Source) != typeid(*this)) throw EKQException("Invalid class typecast");
  TKQList::Assign(Source);
  // The match of exact classes above makes this cast valid; a class derived from the same value
  // list would already have been refused.
  const auto* src = static_cast<const TKQValueList<T>*>(Source);
  fRangeMin = src->fRangeMin;
  fRangeMax = src->fRangeMax;
  fRangeStep = src->fRangeStep;
  fCurrentValue = src->fCurrentValue;
}

// The member bodies above are compiled for these two types here, matching the extern declarations
// in the header. Another item type needs a line in both places.
template class TKQValueList<double>;
template class TKQValueList<int32_t>;

TKQRecordList::TKQRecordList(int32_t RecordSize) : TKQList() {
  if (RecordSize <= 0) throw EKQException("Invalid record size");
  fItemSize = RecordSize;
}

// ------------------------------------------------------------------ THash1

THash1::THash1(int32_t Hbits) : fHbits(Hbits) {
  // Tested before the shift. The upper limit of 24 means 16777216 buckets, and four vectors of
  // that length.
  if (Hbits < 0 || Hbits > 24) throw EKQException("Invalid hash size");
  fHdim = 1 << Hbits;
  fMainKeys.assign(static_cast<size_t>(fHdim), 0);
  fMainKeysUse.assign(static_cast<size_t>(fHdim), 0);
  fMainKeysValue.assign(static_cast<size_t>(fHdim), 0);
  fChains.assign(static_cast<size_t>(fHdim), nullptr);
}

THash1::~THash1() {
  for (THash1Item* head : fChains) {
    while (head) {
      THash1Item* next = head->nextitem;
      delete head;
      head = next;
    }
  }
}

bool THash1::Insert(int32_t kk) {
  int32_t bucket;
  THash1Item* item;
  return Insert2(kk, bucket, item);
}

// A bucket starts empty, holds its first key inline and turns into a chain at the second. With
// Hbits 4 the mask is 15, so 3, 19 and 35 share bucket 3: 3 goes inline, 19 makes the chain 3, 19,
// and 35 is appended to it.
bool THash1::Insert2(int32_t kk, int32_t& Bucket, THash1Item*& Item) {
  const int32_t b =
      static_cast<int32_t>(static_cast<uint32_t>(kk) & static_cast<uint32_t>(fHdim - 1));
  Bucket = b;
  Item = nullptr;
  switch (fMainKeysUse[b]) {
    case 0:
      fMainKeysUse[b] = 1;
      fMainKeys[b] = kk;
      fMainKeysValue[b] = 0;
      break;
    case 1: {
      if (fMainKeys[b] == kk) return false;
      // Both items are allocated before the bucket changes, so a failed allocation leaves the
      // inline key in place. The first key moves into the chain with its value; a Bucket and null
      // Item pair obtained for it earlier no longer leads to that value, so it must be located
      // again.
      auto added = std::make_unique<THash1Item>();
      added->key = kk;
      auto head = std::make_unique<THash1Item>();
      head->key = fMainKeys[b];
      head->value = fMainKeysValue[b];
      head->nextitem = added.get();
      Item = added.release();
      fChains[b] = head.release();
      fMainKeysUse[b] = 2;
      break;
    }
    default: {
      THash1Item* last = nullptr;
      for (THash1Item* it = fChains[b]; it; it = it->nextitem) {
        if (it->key == kk) {
          Item = it;  // located, so the caller can read or update its value
          return false;
        }
        last = it;
      }
      // A chain is created with two items and no method removes one, so last is not null here.
      auto added = std::make_unique<THash1Item>();
      added->key = kk;
      Item = added.release();
      last->nextitem = Item;
      break;
    }
  }
  ++nkeys;
  return true;
}

bool THash1::KeyPresent(int32_t kk) const {
  const size_t b = static_cast<uint32_t>(kk) & static_cast<uint32_t>(fHdim - 1);
  if (fMainKeysUse[b] == 1) return fMainKeys[b] == kk;
  if (fMainKeysUse[b] == 2)
    for (const THash1Item* it = fChains[b]; it; it = it->nextitem)
      if (it->key == kk) return true;
  return false;
}

void THash1::SetValue(int32_t Bucket, THash1Item* Item, int32_t Value) {
  // Item wins over Bucket when both are given; Bucket counts just for a key stored inline.
  if (Item)
    Item->value = Value;
  else if (Bucket >= 0 && Bucket < fHdim)
    fMainKeysValue[Bucket] = Value;
}

int32_t THash1::GetValue(int32_t Bucket, THash1Item* Item) const {
  if (Item) return Item->value;
  return Bucket >= 0 && Bucket < fHdim ? fMainKeysValue[Bucket] : 0;
}

bool THash1::IterateBegin() {
  fIteratePtr1 = -1;
  fIteratePtr2 = nullptr;
  return IterateNext();
}

// Finishes the current chain before moving to the next bucket. fIteratePtr2 is null again when an
// inline key is reached, which is how IterateGetValue knows where to read.
bool THash1::IterateNext() {
  if (fIteratePtr2) {
    fIteratePtr2 = fIteratePtr2->nextitem;
    if (fIteratePtr2) return true;
  }
  while (fIteratePtr1 + 1 < fHdim) {
    ++fIteratePtr1;
    const uint8_t use = fMainKeysUse[fIteratePtr1];
    if (use == 1) return true;
    if (use == 2) {
      fIteratePtr2 = fChains[fIteratePtr1];
      return true;
    }
  }
  // Parked past the last bucket, so further calls return false and IterateGetValue gives 0.
  fIteratePtr1 = fHdim;
  return false;
}

int32_t THash1::IterateGetValue() const {
  if (fIteratePtr2) return fIteratePtr2->value;
  return fIteratePtr1 >= 0 && fIteratePtr1 < fHdim ? fMainKeysValue[fIteratePtr1] : 0;
}

// ------------------------------------------------------------------ TKQByteArray

TKQByteArray::TKQByteArray(int32_t InitBlockSize)
    : fBlockSize(std::max<int32_t>(InitBlockSize, 1)) {
  Reserve(fBlockSize, 0);
}

void TKQByteArray::Reserve(int64_t rsize, int64_t keep) {
  if (rsize < 0 || static_cast<uint64_t>(rsize) > std::numeric_limits<size_t>::max() / 2)
    throw std::bad_alloc();
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(rsize)]());
  if (keep > 0) std::memcpy(block.get(), fData.get(), static_cast<size_t>(keep));
  fData = std::move(block);
  fRSize = rsize;
}

// Growing reserves one block extra, and shrinking reallocates only when more than one block would
// lie idle. With a block of 1000, size 1001 reserves 2001; going down to 1200 keeps that, going
// down to 500 cuts it to 1500.
void TKQByteArray::SetSize(int64_t v) {
  v = std::max<int64_t>(v, 0);
  if (v > fRSize)
    Reserve(v + fBlockSize, fSize);
  else if (v < fRSize - fBlockSize)
    Reserve(v + fBlockSize, v);
  fSize = v;
}

void TKQByteArray::AddByte(uint8_t v) {
  SetSize(fSize + 1);
  fData[static_cast<size_t>(fSize - 1)] = v;
}

void TKQByteArray::Clear() {
  // The old block is freed before the fresh one is reserved.
  fData.reset();
  fSize = 0;
  fRSize = 0;
  Reserve(fBlockSize, 0);
}

// Reads in pieces of at most 65536 bytes: a Count of 100000 asks for 65536, then 34464. A short
// read ends the loop, and a negative Count reads nothing.
int64_t TKQByteArray::AppendFromStream(TStream& Stream, int64_t Count) {
  int64_t total = 0;
  constexpr int64_t kChunk = 65536;
  while (total < Count) {
    const int64_t want = std::min(Count - total, kChunk);
    const int64_t old = fSize;
    SetSize(old + want);
    // The address is taken after SetSize, which may have moved the block. The clamp turns a
    // negative result into 0 and keeps a too large one within the room made for it.
    const int64_t got = std::clamp<int64_t>(Stream.Read(fData.get() + old, want), 0, want);
    SetSize(old + got);
    total += got;
    if (got < want) break;
  }
  return total;
}

// ------------------------------------------------------------------ TKQWideStrings

int32_t TKQWideStrings::Add(const std::string& S) {
  fStrings.push_back(S);
  return static_cast<int32_t>(fStrings.size()) - 1;
}

std::string TKQWideStrings::Strings(int32_t idx) const {
  if (idx < 0 || idx >= Count()) throw EKQException("List index out of bounds");
  return fStrings[static_cast<size_t>(idx)];
}

// ------------------------------------------------------------------ TKQDirContent

namespace {

// Counts years from March, so a leap day falls at the end of its year. For 1970-01-01 y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
}

}  // namespace

double KQFileTimeToDateTime(int64_t unixSeconds) {
  // A time of exactly 0 is taken as unknown.
  if (unixSeconds == 0) return 0;
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm lt;
  if (!::localtime_r(&t, &lt)) return 0;
  const int year = lt.tm_year + 1900;
  // The packed date and time holds the years 1980 to 2107 only.
  if (year < 1980 || year > 2107) return 0;
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(lt.tm_mon + 1),
                                     static_cast<unsigned>(lt.tm_mday)) +
                       25569;  // 1899-12-30 to 1970-01-01
  // On 2000-01-01 at 06:00:01 the odd second is dropped, leaving 21600 seconds, and the result is
  // 36526.25.
  const int secs = lt.tm_hour * 3600 + lt.tm_min * 60 + (lt.tm_sec / 2) * 2;
  return static_cast<double>(days) + secs / 86400.0;
}

TKQDirContent::TKQDirContent(const std::string& dir) {
  const size_t slash = dir.rfind('/');
  // Whole strings moved in: GCC 12 takes a one-letter literal assigned to a
  // string for an overflowing copy.
  fFolder = slash == std::string::npos ? std::string(".")
            : slash == 0               ? std::string("/")
                                       : dir.substr(0, slash);
  fPattern = slash == std::string::npos ? dir : dir.substr(slash + 1);
  // "*.*" matches every name, also those without a dot.
  if (fPattern == "*.*") fPattern = "*";
  // If the folder cannot be opened the handle stays null, and GetItem then returns false at once.
  fHandle = ::opendir(fFolder.c_str());
}

TKQDirContent::~TKQDirContent() {
  if (fHandle) ::closedir(fHandle);
}

bool TKQDirContent::GetItem(std::string& sFilename, bool bGetFiles, bool bGetDirs,
                            bool bGetHidden) {
  // Name, size and dates are reset first, so they hold nothing from the previous entry when the
  // search ends.
  sFilename.clear();
  fFileSizeBytes = 0;
  fCreateDate = 0;
  fEditDate = 0;
  if (!fHandle) return false;
  // Entries are looked up relative to the open directory, so a later change of the working
  // directory does no harm.
  const int dfd = ::dirfd(fHandle);
  while (const dirent* e = ::readdir(fHandle)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The name is tested before statx, which saves a system call for entries that do not match.
    if (::fnmatch(fPattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    struct statx sx;
    // A link counts as what it points to; a dangling one as a file.
    if (::statx(dfd, name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 &&
        ::statx(dfd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
      continue;  // vanished since it was listed
    const bool isDir = S_ISDIR(sx.stx_mode);
    const bool hidden = name[0] == '.';
    if (isDir ? !bGetDirs : !bGetFiles) continue;
    if (hidden && !bGetHidden) continue;
    fIsDir = isDir;
    fIsHidden = hidden;
    sFilename = name;
    fFileSizeBytes = isDir ? 0 : static_cast<int64_t>(sx.stx_size);
    fEditDate = KQFileTimeToDateTime(sx.stx_mtime.tv_sec);
    // Not every file system records a creation time; without one the modification time stands in.
    fCreateDate = KQFileTimeToDateTime((sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec
                                                                   : sx.stx_mtime.tv_sec);
    return true;
  }
  return false;
}

void TKQDirContent::PopulateStrings(const std::string& path, std::vector<std::string>& strings,
                                    bool bGetFiles, bool bGetDirs, bool bGetHidden) {
  strings.clear();
  TKQDirContent dir(path);
  std::string name;
  while (dir.GetItem(name, bGetFiles, bGetDirs, bGetHidden)) strings.push_back(name);
}
