#pragma once

// The allocator behind bitmap pixel blocks and the small memory helpers.

#include <cstddef>
#include <cstdint>
#include <utility>

// Alignment of every block of KQAllocMem.
constexpr size_t kKQAllocAlignment = 16;

// Where a block of KQAllocMem came from.
enum TKQAllocKind : int { kqakHeap = 0, kqakGlobal = 1, kqakInvalid = -1 };

// A zero-filled block of Size bytes aligned to kKQAllocAlignment, or nullptr
// when the size is negative, does not fit the address space, or memory is
// exhausted. Blocks below 1 MiB come from the heap, larger ones from the
// large-block allocator; the tag sits in a header before the address.
void* KQAllocMem(int64_t Size);
// The same for a block that will be written whole (a picture's pixels): a
// large one has its pages made meanwhile (KQMapMemory with Prefault).
void* KQAllocMem(int64_t Size, bool Prefault);
// The same for a block whose every byte the caller writes before it reads
// any (a decoder's pixels): a large one may be a block given back before
// (KQReuseMemory) that still holds what it held, which saves the fresh
// pages' faults and zeroing.
void* KQAllocMemWhole(int64_t Size);
// Frees a block of KQAllocMem (nullptr is ignored) and sets p to nullptr; a
// large one may be kept for the next of its size (KQKeepMemory).
void KQFreeMem(void*& p);
// Which allocator served a block of KQAllocMem.
TKQAllocKind KQAllocMemKind(const void* p);

// A work buffer of KQAllocMem owned by one object: for buffers of megabytes,
// which a std::vector would zero again and fault in page by page.
class TKQMemBlock {
 public:
  TKQMemBlock() = default;
  ~TKQMemBlock() { KQFreeMem(fData); }
  TKQMemBlock(const TKQMemBlock&) = delete;
  TKQMemBlock& operator=(const TKQMemBlock&) = delete;
  // A fresh zero-filled block of Size bytes in place of the old one; false
  // (and no block) when it cannot be had.
  bool Allocate(int64_t Size) {
    KQFreeMem(fData);
    fData = KQAllocMem(Size);
    fSize = fData ? Size : 0;
    return fData != nullptr;
  }
  void Swap(TKQMemBlock& Other) {
    std::swap(fData, Other.fData);
    std::swap(fSize, Other.fSize);
  }
  uint8_t* Data() const { return static_cast<uint8_t*>(fData); }
  int64_t Size() const { return fSize; }

 private:
  void* fData = nullptr;
  int64_t fSize = 0;
};

// Zero-filled memory released by KQGlobalFree (p becomes nullptr); nullptr
// when it cannot be had.
void* KQGlobalAllocZero(int64_t Size);
void KQGlobalFree(void*& p);
// A heap block (released with KQGlobalFree), or nullptr instead of an error.
void KQTryGetMem(void*& p, int64_t Size);

// Total physical memory (available false) or the memory this process can
// still take (available true: KQAvailableMemoryBytes), in bytes; 0 when
// unknown.
int64_t KQGetPhysicalMemory(bool available);
