#include "core/memory_routines.h"

#include "platform/memory_map.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/system.h"

namespace {

// Blocks at or above this size go to the large-block allocator.
constexpr int64_t kGlobalThreshold = 1048576;
// No block can be larger than the user address space (47 bits on the
// machines we run on); larger requests are refused before any allocator sees them.
constexpr int64_t kMaxBlock = (int64_t{1} << 47) - 65536;

// The header sits right before the caller's address and is as large as the
// alignment, so the caller's address keeps the allocator's alignment.
struct alignas(kKQAllocAlignment) TAllocHeader {
  uint32_t magic;
  int32_t kind;
  uint64_t mapped;  // bytes mapped (large blocks), 0 for heap blocks
};
static_assert(sizeof(TAllocHeader) == kKQAllocAlignment);
constexpr uint32_t kMagic = 0x4B514D45;

TAllocHeader* HeaderOf(const void* p) {
  return reinterpret_cast<TAllocHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) -
                                         sizeof(TAllocHeader));
}

}  // namespace

void* KQAllocMem(int64_t Size) {
  return KQAllocMem(Size, false);
}

void* KQAllocMem(int64_t Size, bool Prefault) {
  if (Size < 0 || Size > kMaxBlock) return nullptr;
  const size_t total = static_cast<size_t>(Size) + sizeof(TAllocHeader);
  TAllocHeader* h = nullptr;
  if (Size < kGlobalThreshold) {
    h = static_cast<TAllocHeader*>(std::calloc(1, total));
    if (h) {
      h->kind = kqakHeap;
      h->mapped = 0;
    }
  }
  if (!h) {
    // Mappings come zero-filled and page-aligned. Large blocks are images
    // and their work buffers: aligned to 2 MB and on 2 MB pages they fault
    // in a few hundred times instead of a quarter million times per
    // gigabyte, which costs more than the pixel work on virtual machines.
    void* m = KQMapMemory(total, Prefault);
    if (!m) return nullptr;
    h = static_cast<TAllocHeader*>(m);
    h->kind = kqakGlobal;
    h->mapped = total;
  }
  h->magic = kMagic;
  return h + 1;
}

void* KQAllocMemWhole(int64_t Size) {
  if (Size >= kGlobalThreshold && Size <= kMaxBlock) {
    const size_t total = static_cast<size_t>(Size) + sizeof(TAllocHeader);
    if (void* m = KQMapOrReuseMemory(total, true)) {
      auto* h = static_cast<TAllocHeader*>(m);
      h->kind = kqakGlobal;
      h->mapped = total;
      h->magic = kMagic;
      return h + 1;
    }
    return nullptr;
  }
  return KQAllocMem(Size, true);
}

TKQAllocKind KQAllocMemKind(const void* p) {
  if (!p) return kqakInvalid;
  const TAllocHeader* h = HeaderOf(p);
  if (h->magic != kMagic) return kqakInvalid;
  return static_cast<TKQAllocKind>(h->kind);
}

void KQFreeMem(void*& p) {
  if (!p) return;
  TAllocHeader* h = HeaderOf(p);
  p = nullptr;
  if (h->magic != kMagic) return;  // not ours: freeing it would corrupt the heap
  h->magic = 0;
  if (h->kind == kqakGlobal)
    KQKeepMemory(h, static_cast<size_t>(h->mapped));
  else
    std::free(h);
}

void* KQGlobalAllocZero(int64_t Size) {
  if (Size < 0 || Size > kMaxBlock) return nullptr;
  return std::calloc(1, Size == 0 ? 1 : static_cast<size_t>(Size));
}

void KQGlobalFree(void*& p) {
  std::free(p);
  p = nullptr;
}

void KQTryGetMem(void*& p, int64_t Size) {
  p = nullptr;
  if (Size < 0 || Size > kMaxBlock) return;
  p = std::malloc(Size == 0 ? 1 : static_cast<size_t>(Size));
}

int64_t KQGetPhysicalMemory(bool available) {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return 0;
  if (available) return std::max<int64_t>(KQAvailableMemoryBytes(), 0);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  return pages > 0 ? static_cast<int64_t>(pages) * page : 0;
}
