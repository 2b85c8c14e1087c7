/*
 * Converts between TWAIN capability containers in global memory blocks and plain vectors of 32-bit
 * items. Reading locks the block through a BlockView, copies the head out, and checks the item
 * count against the block's real size before it copies a list. Building allocates a zeroed block,
 * writes the head and then the items at their stored width, and returns the unlocked handle, which
 * then belongs to the caller. Heads and items are moved with memcpy, because their fields need not
 * be aligned.
 */
#include "platform/twain/containers.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/twain/source_manager.h"

// Rounds to the nearest 1/65536, halves away from zero, then splits the two's complement value.
// For -0.25 the scaled value truncates to -16384, or 0xFFFFC000, which gives Whole -1 and Frac
// 49152.
TW_FIX32 KQTW_DoubleToFix32(double x) {
  const double scaled = x >= 0 ? x * 65536.0 + 0.5 : x * 65536.0 - 0.5;
  // Tested before the cast, which is undefined for a value that does not fit. The lower bound is
  // one less than the smallest int32_t because the cast truncates towards zero.
  if (!std::isfinite(scaled) || scaled >= 2147483648.0 || scaled <= -2147483649.0)
    return TW_FIX32{0, 0};
  const auto v = static_cast<int32_t>(scaled);
  const auto u = static_cast<uint32_t>(v);
  return TW_FIX32{static_cast<TW_INT16>(static_cast<uint16_t>(u >> 16)),
                  static_cast<TW_UINT16>(u & 0xffff)};
}

double KQTW_Fix32ToDouble(TW_FIX32 f) {
  // Frac counts upwards from Whole for negative numbers too: -1 + 49152 / 65536 is -0.25.
  return f.Whole + f.Frac / 65536.0;
}

TW_UINT32 KQTwainFix32Item(TW_FIX32 f) {
  TW_UINT32 v = 0;
  // Copies the struct's bytes, not its numeric value: on a little-endian machine 1.5 (Whole 1,
  // Frac 0x8000) becomes 0x80000001, with Whole in the low half.
  std::memcpy(&v, &f, sizeof f);
  return v;
}

TW_FIX32 KQTwainItemFix32(TW_UINT32 item) {
  TW_FIX32 f;
  std::memcpy(&f, &item, sizeof f);
  return f;
}

int KQTwainItemSize(TW_UINT16 ItemType) {
  switch (ItemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
      return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
      return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
      return 4;
    case TWTY_FRAME:
      return 16;
    default:
      return 0;
  }
}

namespace {

// Widens without the sign: a stored 16-bit -1 comes back as 65535, and a caller that wants a
// signed value has to narrow it again.
TW_UINT32 ReadItem(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1:
      return *p;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

void WriteItem(uint8_t* p, int bytes, TW_UINT32 v) {
  if (bytes == 1) {
    *p = static_cast<uint8_t>(v);
  } else if (bytes == 2) {
    auto w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
  } else {
    std::memcpy(p, &v, 4);
  }
}

int StoredSize(TW_UINT16 ItemType) {
  const int n = KQTwainItemSize(ItemType);
  return n == 1 || n == 2 ? n : 4;
}

// The block's bytes, locked for the life of the view.
class BlockView {
 public:
  explicit BlockView(TW_HANDLE h)
      : h_(h), p_(static_cast<const uint8_t*>(GlobalLock(h))), n_(GlobalSize(h)) {}
  ~BlockView() {
    if (h_) GlobalUnlock(h_);
  }
  BlockView(const BlockView&) = delete;
  BlockView& operator=(const BlockView&) = delete;
  const uint8_t* Data() const { return p_; }
  // A block that could not be locked counts as empty, so the size checks of the readers also cover
  // a null handle.
  size_t Size() const { return p_ ? n_ : 0; }

 private:
  TW_HANDLE h_;
  const uint8_t* p_;
  size_t n_;
};

template <typename T>
bool ReadHead(const BlockView& b, T& head) {
  if (b.Size() < sizeof(T)) return false;
  std::memcpy(&head, b.Data(), sizeof(T));
  return true;
}

}  // namespace

bool KQTwainReadContainer(const TW_CAPABILITY& Cap, int ItemBytes, TKQTwainContainer& Out) {
  // Cleared first, so a failed read leaves no items of an earlier container behind.
  Out = TKQTwainContainer{};
  Out.ConType = Cap.ConType;
  BlockView b(Cap.hContainer);
  TW_UINT16 itemType = 0;
  if (!ReadHead(b, itemType)) return false;
  Out.ItemType = itemType;
  // This width check applies to one values and ranges as well, although their fields are read as
  // 32 bits. A caller passes 4 to read those whatever their item type.
  int bytes = ItemBytes ? ItemBytes : KQTwainItemSize(itemType);
  if (bytes != 1 && bytes != 2 && bytes != 4) return false;
  // The offset is tested first, so the subtraction cannot wrap below zero, and memory is reserved
  // only after the count is known to fit. With 10 bytes after the head and two-byte items, a count
  // of 5 passes and 6 is refused.
  auto readList = [&](size_t offset, TW_UINT32 count) {
    // 64-bit product: a huge count cannot wrap past the block's size.
    if (offset > b.Size() || static_cast<uint64_t>(count) * static_cast<uint64_t>(bytes) >
                                 static_cast<uint64_t>(b.Size() - offset))
      return false;
    Out.Items.reserve(count);
    for (TW_UINT32 i = 0; i < count; ++i)
      Out.Items.push_back(ReadItem(b.Data() + offset + static_cast<size_t>(i) * bytes, bytes));
    return true;
  };
  switch (Cap.ConType) {
    case TWON_ONEVALUE: {
      TW_ONEVALUE v;
      if (!ReadHead(b, v)) return false;
      const TW_UINT32 item = v.Item;  // packed: no reference to the field
      Out.Items.push_back(item);
      return true;
    }
    case TWON_RANGE: {
      TW_RANGE r;
      if (!ReadHead(b, r)) return false;
      // The order is relied on by position: SaneSource::SetValue takes the current value from
      // index 4.
      const TW_UINT32 items[5] = {r.MinValue, r.MaxValue, r.StepSize, r.DefaultValue,
                                  r.CurrentValue};
      Out.Items.assign(items, items + 5);
      return true;
    }
    case TWON_ENUMERATION: {
      TW_ENUMERATION e;
      if (!ReadHead(b, e)) return false;
      // Both indices are passed on as found, so compare them with the number of items before using
      // them.
      Out.CurrentIndex = e.CurrentIndex;
      Out.DefaultIndex = e.DefaultIndex;
      return readList(sizeof e, e.NumItems);
    }
    case TWON_ARRAY: {
      TW_ARRAY a;
      if (!ReadHead(b, a)) return false;
      return readList(sizeof a, a.NumItems);
    }
    default:
      return false;
  }
}

bool KQTwainReadContainerText(const TW_CAPABILITY& Cap, std::string& Out) {
  BlockView b(Cap.hContainer);
  if (b.Size() < sizeof(TW_UINT16)) return false;
  const char* p = reinterpret_cast<const char*>(b.Data()) + sizeof(TW_UINT16);
  Out.assign(p, strnlen(p, b.Size() - sizeof(TW_UINT16)));
  return true;
}

namespace {

TW_HANDLE NewBlock(size_t bytes, uint8_t*& p) {
  TW_HANDLE h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  p = h ? static_cast<uint8_t*>(GlobalLock(h)) : nullptr;
  return h;
}

template <typename T>
TW_HANDLE NewList(const T& head, TW_UINT16 ItemType, const std::vector<TW_UINT32>& Items) {
  const int bytes = StoredSize(ItemType);
  uint8_t* p = nullptr;
  // The items follow the head without a gap, as KQTwainReadContainer expects: three 16-bit items
  // add 6 bytes to the head.
  TW_HANDLE h = NewBlock(sizeof(T) + Items.size() * static_cast<size_t>(bytes), p);
  if (!h) return nullptr;
  std::memcpy(p, &head, sizeof(T));
  for (size_t i = 0; i < Items.size(); ++i) WriteItem(p + sizeof(T) + i * bytes, bytes, Items[i]);
  GlobalUnlock(h);
  return h;
}

}  // namespace

TW_HANDLE KQTwainNewOneValue(TW_UINT16 ItemType, TW_UINT32 Item) {
  uint8_t* p = nullptr;
  TW_HANDLE h = NewBlock(sizeof(TW_ONEVALUE), p);
  if (!h) return nullptr;
  TW_ONEVALUE v{ItemType, 0};
  std::memcpy(p, &v, sizeof v);
  // Only the item's own width is written into the 32-bit field; the rest stays zero.
  WriteItem(p + offsetof(TW_ONEVALUE, Item), StoredSize(ItemType), Item);
  GlobalUnlock(h);
  return h;
}

TW_HANDLE KQTwainNewOneText(TW_UINT16 ItemType, const std::string& Text) {
  uint8_t* p = nullptr;
  // The extra byte is not written later: the zero-filled block already supplies the terminator.
  TW_HANDLE h = NewBlock(sizeof(TW_UINT16) + Text.size() + 1, p);
  if (!h) return nullptr;
  std::memcpy(p, &ItemType, sizeof ItemType);
  std::memcpy(p + sizeof ItemType, Text.data(), Text.size());
  GlobalUnlock(h);
  return h;
}

TW_HANDLE KQTwainNewEnumeration(TW_UINT16 ItemType, const std::vector<TW_UINT32>& Items,
                                TW_UINT32 CurrentIndex, TW_UINT32 DefaultIndex) {
  TW_ENUMERATION e{ItemType, static_cast<TW_UINT32>(Items.size()), CurrentIndex, DefaultIndex};
  return NewList(e, ItemType, Items);
}

TW_HANDLE KQTwainNewArray(TW_UINT16 ItemType, const std::vector<TW_UINT32>& Items) {
  TW_ARRAY a{ItemType, static_cast<TW_UINT32>(Items.size())};
  return NewList(a, ItemType, Items);
}

TW_HANDLE KQTwainNewRange(TW_UINT16 ItemType, TW_UINT32 Min, TW_UINT32 Max, TW_UINT32 Step,
                          TW_UINT32 Default, TW_UINT32 Current) {
  uint8_t* p = nullptr;
  TW_HANDLE h = NewBlock(sizeof(TW_RANGE), p);
  if (!h) return nullptr;
  // A range has full 32-bit fields for any item type, so the values go in without being narrowed.
  TW_RANGE r{ItemType, Min, Max, Step, Default, Current};
  std::memcpy(p, &r, sizeof r);
  GlobalUnlock(h);
  return h;
}
