/*
 * Keeps an ordered list of IPTC items, each a record number, a data set number and raw bytes, and
 * converts it to and from two binary layouts. The standard buffer methods use tagged data sets,
 * optionally inside a Photoshop resource; the stream methods use a plain layout headed by a count.
 * Edits set fUserChanged, parsing a standard buffer clears it, and LoadFromStream sets it. A bad
 * index throws in the edits and in the number getters, while the text, data and length getters
 * answer with an empty value.
 */
#include "io/iptc_info.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/defs.h"

namespace {

constexpr uint8_t kTagMarker = 0x1C;
constexpr int kWrapperSize = 26;

}  // namespace

// The shared range check; SetItemText and DeleteItem call it just for its exception, before they
// change anything.
const TKQIPTCInfoList::TItem& TKQIPTCInfoList::At(int32_t idx) const {
  if (idx < 0 || idx >= Count()) throw EKQException("List index out of bounds");
  return fItems[idx];
}

int32_t TKQIPTCInfoList::GetItemRecordNumber(int32_t idx) const {
  return At(idx).Record;
}
int32_t TKQIPTCInfoList::GetItemDataSet(int32_t idx) const {
  return At(idx).DataSet;
}

// The bytes are copied as they are, zeros included, with no character set conversion.
std::string TKQIPTCInfoList::GetItemText(int32_t idx) const {
  if (idx < 0 || idx >= Count()) return {};
  const std::vector<uint8_t>& d = fItems[idx].Data;
  return std::string(d.begin(), d.end());
}

void TKQIPTCInfoList::SetItemText(int32_t idx, const std::string& Value) {
  At(idx);
  fItems[idx].Data.assign(Value.begin(), Value.end());
  fUserChanged = true;
}

// The pointer leads into the item's own storage, so it must not be used after that item or the
// list has been changed.
const uint8_t* TKQIPTCInfoList::GetItemData(int32_t idx) const {
  if (idx < 0 || idx >= Count()) return nullptr;
  return fItems[idx].Data.data();
}

int32_t TKQIPTCInfoList::GetItemLength(int32_t idx) const {
  if (idx < 0 || idx >= Count()) return 0;
  return static_cast<int32_t>(fItems[idx].Data.size());
}

int32_t TKQIPTCInfoList::AddStringItem(int32_t ARecordNumber, int32_t ADataSet,
                                       const std::string& Value) {
  return AddBufferItem(ARecordNumber, ADataSet, Value.data(), static_cast<int32_t>(Value.size()));
}

// A null or empty buffer still adds an item, with no data. SaveToStandardBuffer leaves such items
// out, whereas SaveToStream keeps them.
int32_t TKQIPTCInfoList::AddBufferItem(int32_t ARecordNumber, int32_t ADataSet, const void* Buffer,
                                       int32_t BufferLength) {
  TItem item{ARecordNumber, ADataSet, {}};
  if (Buffer && BufferLength > 0) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    item.Data.assign(p, p + BufferLength);
  }
  fItems.push_back(std::move(item));
  fUserChanged = true;
  return Count() - 1;
}

void TKQIPTCInfoList::InsertStringItem(int32_t idx, int32_t ARecordNumber, int32_t ADataSet,
                                       const std::string& Value) {
  // An index equal to Count() is allowed and appends.
  if (idx < 0 || idx > Count()) throw EKQException("List index out of bounds");
  fItems.insert(fItems.begin() + idx,
                TItem{ARecordNumber, ADataSet, std::vector<uint8_t>(Value.begin(), Value.end())});
  fUserChanged = true;
}

// Data sets may repeat, so this finds the first match only; -1 means none.
int32_t TKQIPTCInfoList::IndexOf(int32_t ARecordNumber, int32_t ADataSet) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[i].Record == ARecordNumber && fItems[i].DataSet == ADataSet) return i;
  return -1;
}

void TKQIPTCInfoList::DeleteItem(int32_t idx) {
  At(idx);
  fItems.erase(fItems.begin() + idx);
  fUserChanged = true;
}

void TKQIPTCInfoList::Clear() {
  fItems.clear();
  fUserChanged = true;
}

void TKQIPTCInfoList::Assign(const TKQIPTCInfoList* Source) {
  if (!Source) return;
  if (Source != this) fItems = Source->fItems;
  fUserChanged = true;
}

// An empty list gives an empty buffer, without even a header. Otherwise the size field counts the
// data sets but not the pad byte: one item of 4 bytes stores 9 there, and the buffer grows from 26
// + 9 = 35 to 36.
std::vector<uint8_t> TKQIPTCInfoList::SaveToStandardBuffer(bool WriteHeader) const {
  std::vector<uint8_t> b;
  if (fItems.empty()) return b;
  if (WriteHeader) {
    static const char kHead[] = "Photoshop 3.0";  // with its terminating zero: 14 bytes
    b.assign(kHead, kHead + 14);
    for (char c : {'8', 'B', 'I', 'M'}) b.push_back(static_cast<uint8_t>(c));
    // Resource number 0x0404, an empty name padded to two bytes, then four bytes for the size.
    // These start at 14 + 4 + 2 + 2 = 22, where the total is filled in at the end.
    b.insert(b.end(), {0x04, 0x04, 0, 0, 0, 0, 0, 0});
  } else {
    b = {kTagMarker, 2, 0, 0, 2, 0, 2};
  }
  uint32_t total = 0;
  for (const TItem& it : fItems) {
    // Data set 2:0 is skipped because the headerless form has already written its own, with value
    // 2.
    if ((it.Record == 2 && it.DataSet == 0) || it.Data.empty()) continue;
    b.push_back(kTagMarker);
    b.push_back(static_cast<uint8_t>(it.Record));
    b.push_back(static_cast<uint8_t>(it.DataSet));
    const uint32_t len = static_cast<uint32_t>(it.Data.size());
    if (len < 0x8000) {
      b.push_back(static_cast<uint8_t>(len >> 8));
      b.push_back(static_cast<uint8_t>(len));
      total += 5 + len;
    } else {
      // A length of 0x8000 or more would collide with the flag bit, so the field says 0x8004,
      // meaning that four length bytes follow.
      b.insert(b.end(), {0x80, 0x04, 0, 0, 0, 0});
      KQPutBE32(&b[b.size() - 4], len);
      total += 9 + len;
    }
    b.insert(b.end(), it.Data.begin(), it.Data.end());
  }
  if (b.size() % 2) b.push_back(0);
  if (WriteHeader) KQPutBE32(&b[22], total);
  return b;
}

// The old items go first, so a failed parse leaves the list empty. Damage further on ends the loop
// but keeps the items read so far, and the result is then still true.
bool TKQIPTCInfoList::LoadFromStandardBuffer(const void* Buffer, int32_t BufferLength) {
  fItems.clear();
  fUserChanged = false;
  if (!Buffer || BufferLength <= 0) return false;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  const size_t n = static_cast<size_t>(BufferLength);
  size_t pos = 0;
  if (n >= 13 && std::memcmp(p, "Photoshop 3.0", 13) == 0) {
    // Parse the resource field by field: a size that happens to contain the
    // byte 0x1C must not be taken for the first dataset.
    static const uint8_t kSig[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
    const uint8_t* hit = std::search(p, p + n, kSig, kSig + 6);
    if (hit == p + n) return false;
    pos = static_cast<size_t>(hit - p) + 6;
    if (pos < n) {
      // The name field, length byte included, is padded to an even size: length 0 takes 2 bytes,
      // length 5 takes 6. Four size bytes follow.
      const size_t nameLen = p[pos];
      size_t nameField = 1 + nameLen;
      if (nameField % 2) ++nameField;
      pos += nameField + 4;  // padded name, then the 32-bit size
    }
  }
  while (pos < n && p[pos] != kTagMarker) ++pos;
  while (pos + 1 < n && p[pos + 1] == kTagMarker) ++pos;
  while (pos < n) {
    if (p[pos] != kTagMarker || n - pos < 5) break;
    const int32_t record = p[pos + 1], dataset = p[pos + 2];
    const uint16_t field = KQGetBE16(p + pos + 3);
    size_t start, len;
    if (field & 0x8000) {
      if (n - pos < 9) break;
      const auto v = static_cast<int32_t>(KQGetBE32(p + pos + 5));
      // A negative length is taken by its absolute value, widened to 64 bits first because the
      // lowest 32-bit value has no positive counterpart.
      len = v < 0 ? static_cast<size_t>(-static_cast<int64_t>(v)) : static_cast<size_t>(v);
      start = pos + 9;
    } else {
      len = field;
      start = pos + 5;
    }
    // Written as a subtraction so that a huge length cannot wrap around and pass.
    if (start > n || len > n - start) break;
    fItems.push_back(TItem{record, dataset, std::vector<uint8_t>(p + start, p + start + len)});
    pos = start + len;
  }
  fUserChanged = false;
  return !fItems.empty();
}

// Writes a zero, the count, then three 32-bit numbers and the bytes of each item, in the machine's
// byte order.
void TKQIPTCInfoList::SaveToStream(TStream& Stream) const {
  const int32_t zero = 0, n = Count();
  Stream.WriteBuffer(&zero, 4);
  Stream.WriteBuffer(&n, 4);
  for (const TItem& it : fItems) {
    const int32_t head[3] = {it.Record, it.DataSet, static_cast<int32_t>(it.Data.size())};
    Stream.WriteBuffer(head, sizeof head);
    if (!it.Data.empty()) Stream.WriteBuffer(it.Data.data(), static_cast<int64_t>(it.Data.size()));
  }
}

void TKQIPTCInfoList::LoadFromStream(TStream& Stream) {
  fItems.clear();
  fUserChanged = true;
  int32_t zero = 0, n = 0;
  if (Stream.Read(&zero, 4) != 4 || Stream.Read(&n, 4) != 4) return;
  for (int32_t i = 0; i < n; ++i) {
    int32_t head[3];
    if (Stream.Read(head, sizeof head) != sizeof head) return;
    // The length is held against what remains in the stream before memory is reserved, so a
    // damaged one cannot ask for a huge block. Items already read stay.
    const int64_t left = Stream.Size() - Stream.Position();
    if (head[2] < 0 || head[2] > left) return;
    TItem it{head[0], head[1], std::vector<uint8_t>(static_cast<size_t>(head[2]))};
    if (head[2] && Stream.Read(it.Data.data(), head[2]) != head[2]) return;
    fItems.push_back(std::move(it));
  }
}
