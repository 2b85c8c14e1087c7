#include "platform/memory_map.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

size_t RoundUp(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

// Huge pages only pay off (and are only possible) over whole 2 MiB spans.
void AdviseHuge(void* Block, size_t Size) {
#ifdef MADV_HUGEPAGE
  if (Size >= kHugePage) ::madvise(Block, Size, MADV_HUGEPAGE);
#endif
}

}  // namespace

void* KQMapMemory(size_t Size) {
  if (Size == 0 || Size > (size_t{1} << 47)) return nullptr;
  const size_t size = RoundUp(Size, PageSize());
  if (size < kHugePage) {
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return m == MAP_FAILED ? nullptr : m;
  }
  // Over-map by one huge page, then give back the parts before the first
  // boundary and after the block.
  const size_t span = size + kHugePage;
  void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = RoundUp(start, kHugePage);
  if (aligned > start) ::munmap(m, aligned - start);
  const uintptr_t end = aligned + size;
  if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
  void* block = reinterpret_cast<void*>(aligned);
  AdviseHuge(block, size);
  return block;
}

void KQUnmapMemory(void* Block, size_t Size) {
  if (Block && Size > 0) ::munmap(Block, RoundUp(Size, PageSize()));
}

void* KQRemapMemory(void* Block, size_t OldSize, size_t NewSize) {
  if (!Block) return KQMapMemory(NewSize);
  if (NewSize == 0 || NewSize > (size_t{1} << 47)) return nullptr;
  const size_t oldSize = RoundUp(OldSize, PageSize()), newSize = RoundUp(NewSize, PageSize());
  if (oldSize == newSize) return Block;
  // The kernel moves the page tables: no byte is copied, new pages come zeroed.
  void* m = ::mremap(Block, oldSize, newSize, MREMAP_MAYMOVE);
  if (m == MAP_FAILED) return nullptr;
  if (newSize > oldSize) AdviseHuge(m, newSize);
  return m;
}
