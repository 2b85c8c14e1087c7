#pragma once

// TWAIN capability containers in movable memory: building them and reading
// them back inside their block. Both sides of the protocol use these, the
// engine to send and read capabilities and our sources to answer them.

#include <string>
#include <vector>

#include "platform/twain/twain.h"

// TW_FIX32 and double. A value outside the 16.16 range gives 0.0.
TW_FIX32 KQTW_DoubleToFix32(double x);
double KQTW_Fix32ToDouble(TW_FIX32 f);
// A TW_FIX32 as it travels in a 32-bit item, and back.
TW_UINT32 KQTwainFix32Item(TW_FIX32 f);
TW_FIX32 KQTwainItemFix32(TW_UINT32 item);

// Bytes of one item of the type; 0 for the text and unknown types.
int KQTwainItemSize(TW_UINT16 ItemType);

// What a container holds. Items are widened to 32 bits; a range keeps its
// minimum, maximum, step, default and current value as five items.
struct TKQTwainContainer {
  TW_UINT16 ConType = 0;
  TW_UINT16 ItemType = 0;
  std::vector<TW_UINT32> Items;
  TW_UINT32 CurrentIndex = 0;
  TW_UINT32 DefaultIndex = 0;
};

// Reads the container of Cap (ConType and hContainer). Items of a list are
// ItemBytes (1, 2 or 4) wide, or their item type's size with 0. False when
// the container type is unknown, the item size is not one of those, or the
// container does not fit in its block.
bool KQTwainReadContainer(const TW_CAPABILITY& Cap, int ItemBytes, TKQTwainContainer& Out);
// The zero-terminated text right after a one value's item type; the block's
// end also ends it. False without a block of at least the item type.
bool KQTwainReadContainerText(const TW_CAPABILITY& Cap, std::string& Out);

// New zero-filled movable blocks; nullptr when memory runs out. Items are
// stored at their item type's size (4 bytes for unknown types).
TW_HANDLE KQTwainNewOneValue(TW_UINT16 ItemType, TW_UINT32 Item);
TW_HANDLE KQTwainNewOneText(TW_UINT16 ItemType, const std::string& Text);
TW_HANDLE KQTwainNewEnumeration(TW_UINT16 ItemType, const std::vector<TW_UINT32>& Items,
                                TW_UINT32 CurrentIndex, TW_UINT32 DefaultIndex);
TW_HANDLE KQTwainNewArray(TW_UINT16 ItemType, const std::vector<TW_UINT32>& Items);
TW_HANDLE KQTwainNewRange(TW_UINT16 ItemType, TW_UINT32 Min, TW_UINT32 Max, TW_UINT32 Step,
                          TW_UINT32 Default, TW_UINT32 Current);
