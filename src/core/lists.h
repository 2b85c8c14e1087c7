#pragma once

// Small containers: fixed-size item lists (with the value range and current
// value that scanner capabilities carry), an integer hash with one value per
// key, a growable byte buffer, a string list and a folder enumeration.

#include <dirent.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"
#include "platform/object.h"
#include "platform/stream.h"

enum TKQListChange : int { kqlItems, kqlRange, kqlCurrentValue };
using TKQListChanges = TKQSet<TKQListChange, 3>;

// Called with the list and the address of its current-value field, which
// the handler may read or overwrite.
using TKQListCurrentValueEvent = std::function<void(TObject* Sender, void* Value)>;

// Items of ItemSize() bytes in one block. Indices outside the list raise
// EKQException "List index out of bounds" on reading; writes beyond the count
// and deletes outside it are ignored.
class KQ_API TKQList : public TObject {
 public:
  TKQList(TKQListCurrentValueEvent OnGetCurrentValue = nullptr,
          TKQListCurrentValueEvent OnSetCurrentValue = nullptr);
  ~TKQList() override = default;

  int32_t Count() const { return fCount; }
  // Grows the block to max(2 x capacity, v) when needed; new items are zero.
  // Shrinking keeps the block. EKQException "List count out of bounds" for v < 0.
  virtual void SetCount(int32_t v);
  int32_t Capacity() const { return fCapacity; }
  int32_t ItemSize() const { return fItemSize; }
  TKQListChanges Changed() const { return fChanged; }
  // Puts back a change set kept earlier (the user's marks around a re-read).
  void SetChanged(TKQListChanges v) { fChanged = v; }

  virtual void Delete(int32_t idx);
  virtual void Clear();
  // Copies Source's items, item size and change set; nothing for nullptr or itself.
  virtual void Assign(const TKQList* Source);

 protected:
  int32_t AddItem(const void* v);
  void InsertItem(int32_t idx, const void* v);
  int32_t IndexOfItem(const void* v) const;
  uint8_t* ItemAddress(int32_t idx) const;
  void SetItem(int32_t idx, const void* v);
  void Reallocate(int32_t capacity, int32_t keep);

  int32_t fCapacity = 0;
  int32_t fCount = 0;
  TKQListCurrentValueEvent fOnGetCurrentValue;
  TKQListCurrentValueEvent fOnSetCurrentValue;
  int32_t fItemSize = 0;
  std::unique_ptr<uint8_t[]> fData;
  TKQListChanges fChanged;
};

// Lists of 64-bit floats and 32-bit integers with a range and a current value.
// Assign from a list of another class raises EKQException "Invalid class
// typecast" and leaves this list unchanged.
template <typename T>
class KQ_API TKQValueList : public TKQList {
 public:
  TKQValueList(TKQListCurrentValueEvent OnGetCurrentValue = nullptr,
               TKQListCurrentValueEvent OnSetCurrentValue = nullptr)
      : TKQList(std::move(OnGetCurrentValue), std::move(OnSetCurrentValue)) {
    TKQValueList::Clear();
  }

  int32_t Add(T v) { return AddItem(&v); }
  void Insert(int32_t idx, T v) { InsertItem(idx, &v); }
  // Byte-wise comparison: 0.0 and -0.0 differ.
  int32_t IndexOf(T v) const { return IndexOfItem(&v); }
  T Items(int32_t idx) const;
  void SetItems(int32_t idx, T v) { SetItem(idx, &v); }

  T RangeMin() const { return fRangeMin; }
  T RangeMax() const { return fRangeMax; }
  T RangeStep() const { return fRangeStep; }
  void SetRangeMin(T v) {
    fRangeMin = v;
    fChanged.Include(kqlRange);
  }
  void SetRangeMax(T v) {
    fRangeMax = v;
    fChanged.Include(kqlRange);
  }
  void SetRangeStep(T v) {
    fRangeStep = v;
    fChanged.Include(kqlRange);
  }
  // Calls OnGetCurrentValue first, which may change the value.
  T CurrentValue();
  // Stores, marks the change, then calls OnSetCurrentValue, which may change it.
  void SetCurrentValue(T v);

  void Clear() override;
  void Assign(const TKQList* Source) override;

 private:
  T fRangeMin{}, fRangeMax{}, fRangeStep{}, fCurrentValue{};
};

extern template class TKQValueList<double>;
extern template class TKQValueList<int32_t>;

class KQ_API TKQDoubleList : public TKQValueList<double> {
 public:
  using TKQValueList::TKQValueList;
};
class KQ_API TKQIntegerList : public TKQValueList<int32_t> {
 public:
  using TKQValueList::TKQValueList;
};

// Records of a size fixed at construction.
class KQ_API TKQRecordList : public TKQList {
 public:
  explicit TKQRecordList(int32_t RecordSize);
  int32_t Add(const void* v) { return AddItem(v); }
  void Insert(int32_t idx, const void* v) { InsertItem(idx, v); }
  int32_t IndexOf(const void* v) const { return IndexOfItem(v); }
  void* Items(int32_t idx) const { return ItemAddress(idx); }
};

class KQ_API THash1Item : public TObject {
 public:
  int32_t key = 0;
  THash1Item* nextitem = nullptr;
  int32_t value = 0;
};

// A hash set of 32-bit keys with one value per key; the bucket of a key is
// its low Hbits bits. Keys come out of an iteration in bucket order, a
// bucket's keys in insertion order.
class KQ_API THash1 : public TObject {
 public:
  // 2^Hbits buckets; EKQException "Invalid hash size" outside 0..24.
  explicit THash1(int32_t Hbits);
  ~THash1() override;

  bool Insert(int32_t kk);
  // Adds kk. Bucket and Item locate the key (Item nullptr: stored in the
  // bucket itself) for SetValue and GetValue, also when it was present
  // already; false then.
  bool Insert2(int32_t kk, int32_t& Bucket, THash1Item*& Item);
  bool KeyPresent(int32_t kk) const;
  void SetValue(int32_t Bucket, THash1Item* Item, int32_t Value);
  int32_t GetValue(int32_t Bucket, THash1Item* Item) const;

  bool IterateBegin();
  bool IterateNext();
  int32_t IterateGetValue() const;

  int32_t nkeys = 0;

 private:
  std::vector<int32_t> fMainKeys;       // inline key (state 1)
  std::vector<uint8_t> fMainKeysUse;    // 0 empty, 1 one inline key, 2 chain
  std::vector<int32_t> fMainKeysValue;  // inline key's value
  std::vector<THash1Item*> fChains;     // chain head (state 2)
  int32_t fHbits;
  int32_t fHdim;
  int32_t fIteratePtr1 = -1;
  THash1Item* fIteratePtr2 = nullptr;
};

// A growable byte buffer that reserves a block beyond what it holds.
class KQ_API TKQByteArray : public TObject {
 public:
  explicit TKQByteArray(int32_t InitBlockSize);

  int64_t Size() const { return fSize; }
  // Negative sizes count as 0.
  void SetSize(int64_t v);
  int64_t Reserved() const { return fRSize; }
  uint8_t* Data() { return fData.get(); }
  const uint8_t* Data() const { return fData.get(); }

  void AddByte(uint8_t v);
  void Clear();
  // Appends up to Count bytes read from Stream; returns how many came. Grows
  // only as data arrives, so a wrong Count costs no memory.
  int64_t AppendFromStream(TStream& Stream, int64_t Count);

 private:
  void Reserve(int64_t rsize, int64_t keep);

  int64_t fSize = 0;
  int64_t fRSize = 0;
  int64_t fBlockSize;
  std::unique_ptr<uint8_t[]> fData;
};

// A list of strings (UTF-8).
class KQ_API TKQWideStrings : public TObject {
 public:
  int32_t Add(const std::string& S);
  // EKQException "List index out of bounds" outside the list.
  std::string Strings(int32_t idx) const;
  int32_t Count() const { return static_cast<int32_t>(fStrings.size()); }
  void Clear() { fStrings.clear(); }

 private:
  std::vector<std::string> fStrings;
};

// The entries of a folder matching a pattern: dir is a folder, "/", and a
// wildcard pattern ("*", "*.*", "*.jpg"; case-insensitive). Hidden entries
// are those whose name starts with ".". Dates are days since 30 December
// 1899 in local time with two-second resolution (0 when unknown).
class KQ_API TKQDirContent : public TObject {
 public:
  explicit TKQDirContent(const std::string& dir);
  ~TKQDirContent() override;

  // The next accepted entry; false when none is left. "." and ".." never come.
  bool GetItem(std::string& sFilename, bool bGetFiles, bool bGetDirs, bool bGetHidden);
  // Clears strings and adds every accepted entry of path.
  static void PopulateStrings(const std::string& path, std::vector<std::string>& strings,
                              bool bGetFiles, bool bGetDirs, bool bGetHidden);

  bool IsFolder() const { return fIsDir; }
  bool IsHiddenFile() const { return fIsHidden; }
  int64_t FileSizeBytes() const { return fFileSizeBytes; }
  double CreateDate() const { return fCreateDate; }
  double EditDate() const { return fEditDate; }

 private:
  DIR* fHandle = nullptr;
  std::string fFolder;
  std::string fPattern;
  bool fIsDir = false;
  bool fIsHidden = false;
  int64_t fFileSizeBytes = 0;
  double fCreateDate = 0;
  double fEditDate = 0;
};

// Local time of a POSIX time as days since 30 December 1899, seconds rounded
// down to even; 0 outside the years 1980..2107 or when it cannot be converted.
KQ_API double KQFileTimeToDateTime(int64_t unixSeconds);
