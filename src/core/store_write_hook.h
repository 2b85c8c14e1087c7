#pragma once

// The seam over the writes of file-held bitmaps' stores (core/file_buffer.h).

#include <cstdint>

#include "base/export.h"

// While a hook is set, a write to a store (a loan's write back, a copy
// between stores) that it answers false for fails as a write to a full or
// broken disk does (tests make a store's writes fail in the middle of an
// operation); nullptr restores the store. Pos and Count are the range within
// the store. A plain function, called from any thread.
using TKQStoreWriteHook = bool (*)(int64_t Pos, int64_t Count);
KQ_TEST_HOOK void KQSetStoreWriteHook(TKQStoreWriteHook Hook);
