#include "platform/memory_map.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "platform/thread.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

size_t RoundUp(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

std::atomic<TKQMapMemoryHook> gMapHook{nullptr};

bool MapAllowed(size_t Size) {
  const TKQMapMemoryHook hook = gMapHook.load(std::memory_order_acquire);
  return !hook || hook(Size);
}

// Huge pages only pay off (and are only possible) over whole 2 MiB spans.
void AdviseHuge(void* Block, size_t Size) {
#ifdef MADV_HUGEPAGE
  if (Size >= kHugePage) ::madvise(Block, Size, MADV_HUGEPAGE);
#endif
}

// The bytes mapped for a block of Size. Past its last whole huge page a
// block would take small pages, each a fault of its own (some 85 of them
// behind a 12 MP image, and a fault costs microseconds on virtual
// machines): a large block is mapped to the end of its last huge page when
// that adds no more than an eighth of its size.
size_t MappedSize(size_t Size) {
  const size_t size = RoundUp(Size, PageSize());
  if (size < kHugePage) return size;
  const size_t whole = RoundUp(size, kHugePage);
  return whole - size <= size / 8 ? whole : size;
}

// The live blocks (start, mapped bytes), for KQForkWithoutBlocks.
std::mutex gBlocksLock;
// Made on first use and never destroyed: nothing to run at start-up, and
// still there for whatever runs at exit.
std::map<uintptr_t, size_t>& Blocks() {
  static auto* const value = new std::map<uintptr_t, size_t>();
  return *value;
}

bool Track(void* Block, size_t Mapped) {
  try {
    std::lock_guard<std::mutex> lock(gBlocksLock);
    Blocks()[reinterpret_cast<uintptr_t>(Block)] = Mapped;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// A new block, listed; without room for its entry it is given back (the
// callers answer a failed mapping, not an exception).
void* Registered(void* Block, size_t Mapped) {
  if (Track(Block, Mapped)) return Block;
  ::munmap(Block, Mapped);
  return nullptr;
}

void Unregister(void* Block) {
  std::lock_guard<std::mutex> lock(gBlocksLock);
  Blocks().erase(reinterpret_cast<uintptr_t>(Block));
}

// Fresh pages cost a fault and a zeroing each when first written; for a
// picture that is all of them, paid inside the decoder's row loop. A block
// asked for with Prefault has them made by a thread of its own meanwhile, so
// that the two overlap. Before its block goes or moves the thread is
// stopped and joined. A block a process never gives back holds its thread
// to nothing: a thread that is done is joined by the next block's start,
// and the library's end stops and joins the rest.
constexpr size_t kPrefaultMin = size_t{8} << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

struct TPrefault {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};  // the thread no longer touches the block
  std::thread thread;
};

std::mutex gPrefaultLock;
std::map<uintptr_t, std::unique_ptr<TPrefault>>& Prefaults() {
  static auto* const value = new std::map<uintptr_t, std::unique_ptr<TPrefault>>();
  return *value;
}

// The threads never take gPrefaultLock: joining under it is safe.
void Join(TPrefault& Job) {
  if (Job.thread.joinable()) Job.thread.join();
}

void StopAndJoin(TPrefault& Job) {
  Job.stop.store(true, std::memory_order_relaxed);
  Join(Job);
}

// Every block's thread, with gPrefaultLock held. The blocks stay listed.
void StopAllPrefaultsLocked() {
  auto& jobs = Prefaults();
  for (auto& j : jobs) j.second->stop.store(true, std::memory_order_relaxed);
  for (auto& j : jobs) Join(*j.second);
}

// The library's end stops every page-making thread and joins it.
void StopAllPrefaults() {
  std::lock_guard<std::mutex> lock(gPrefaultLock);
  StopAllPrefaultsLocked();
}

void StartPrefault(void* Block, size_t Size) {
  // Made once and never destroyed: it is still there for the end at exit.
  static TKQWorkStop* const atEnd = new TKQWorkStop(StopAllPrefaults);
  (void)atEnd;
  KQArmExitHook();
  std::lock_guard<std::mutex> lock(gPrefaultLock);
  auto& jobs = Prefaults();
  // The threads of blocks still held that are done.
  for (auto& j : jobs)
    if (j.second->done.load(std::memory_order_acquire)) Join(*j.second);
  try {
    auto job = std::make_unique<TPrefault>();
    TPrefault* j = job.get();
    // Made where the caller runs: the thread then leaves that processor.
    auto spread = std::make_shared<TKQProcessorSpread>();
    auto& entry = jobs[reinterpret_cast<uintptr_t>(Block)];
    try {
      j->thread = std::thread([j, spread, Block, Size] {
        // Beside the thread that writes the pixels it would only slow it.
        spread->Join();
        auto* const b = static_cast<char*>(Block);
        // In huge-page steps, so that a stop is seen soon.
        for (size_t made = 0; made < Size && !j->stop.load(std::memory_order_relaxed);
             made += kHugePage) {
          // A kernel without the advice (before 5.14) has nothing to offer.
          if (::madvise(b + made, std::min(kHugePage, Size - made), MADV_POPULATE_WRITE) != 0)
            break;
        }
        j->done.store(true, std::memory_order_release);
      });
    } catch (...) {
      jobs.erase(reinterpret_cast<uintptr_t>(Block));
      throw;
    }
    entry = std::move(job);
  } catch (...) {
    // No thread or no room for its entry: the pages come as they are written.
  }
}

void StopPrefault(void* Block) {
  std::lock_guard<std::mutex> lock(gPrefaultLock);
  auto& jobs = Prefaults();
  const auto it = jobs.find(reinterpret_cast<uintptr_t>(Block));
  if (it == jobs.end()) return;
  StopAndJoin(*it->second);
  jobs.erase(it);
}

// The kept blocks (start, mapped bytes), all of one mapped size.
constexpr size_t kKeptBlocks = 4;
std::mutex gKeptLock;
// What the claims add to kKeptBlocks (under gKeptLock).
size_t gClaimedBlocks = 0;
std::vector<std::pair<void*, size_t>>& Kept() {
  static auto* const value = new std::vector<std::pair<void*, size_t>>();
  return *value;
}
std::atomic<size_t> gKeptBytes{0};

// Unmaps a block that no thread fills and no list holds any more.
void Release(void* Block, size_t Mapped) {
  Unregister(Block);
  ::munmap(Block, Mapped);
}

void* MapFresh(size_t Size);

}  // namespace

void* KQMapOrReuseMemory(size_t Size, bool Prefault) {
  if (Size == 0 || Size > (size_t{1} << 47) || !MapAllowed(Size)) return nullptr;
  const size_t mapped = MappedSize(Size);
  {
    std::lock_guard<std::mutex> lock(gKeptLock);
    auto& kept = Kept();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->second != mapped) continue;
      void* block = it->first;
      kept.erase(it);
      gKeptBytes.fetch_sub(mapped, std::memory_order_relaxed);
      return block;
    }
  }
  void* block = MapFresh(Size);
  if (!block && KQKeptMemoryBytes() > 0) {
    KQReleaseKeptMemory();
    block = MapFresh(Size);
  }
  if (block && Prefault && Size >= kPrefaultMin) StartPrefault(block, mapped);
  return block;
}

void KQKeepMemory(void* Block, size_t Size) {
  if (!Block || Size == 0) return;
  StopPrefault(Block);
  KQArmExitHook();
  const size_t mapped = MappedSize(Size);
  // Small blocks cost little to make again; large ones only while the
  // system has plenty besides them.
  const int64_t avail = mapped >= kHugePage ? KQAvailableMemoryBytes() : -1;
  std::vector<std::pair<void*, size_t>> drop;
  // Made once and never destroyed: still there for the library's end at exit.
  static TKQWorkStop* const atEnd = new TKQWorkStop(KQReleaseKeptMemory);
  (void)atEnd;
  bool keep = false;
  {
    std::lock_guard<std::mutex> lock(gKeptLock);
    auto& kept = Kept();
    // Only a block that may be kept replaces the kept ones: small blocks are
    // never kept, and freeing one must not throw the large ones away.
    if (mapped >= kHugePage && !kept.empty() && kept.front().second != mapped) {
      drop.swap(kept);
      gKeptBytes.store(0, std::memory_order_relaxed);
    }
    const size_t held = gKeptBytes.load(std::memory_order_relaxed);
    keep = mapped >= kHugePage && kept.size() < kKeptBlocks + gClaimedBlocks && avail > 0 &&
           static_cast<uint64_t>(held + mapped) <= static_cast<uint64_t>(avail) / 4;
    if (keep) {
      try {
        kept.emplace_back(Block, mapped);
        gKeptBytes.fetch_add(mapped, std::memory_order_relaxed);
      } catch (const std::bad_alloc&) {
        keep = false;
      }
    }
  }
  for (const auto& b : drop) Release(b.first, b.second);
  if (!keep) Release(Block, mapped);
}

void KQReleaseKeptMemory() {
  std::vector<std::pair<void*, size_t>> drop;
  {
    std::lock_guard<std::mutex> lock(gKeptLock);
    drop.swap(Kept());
    gKeptBytes.store(0, std::memory_order_relaxed);
  }
  for (const auto& b : drop) Release(b.first, b.second);
}

void TKQKeptBlocksClaim::Set(size_t Blocks) {
  std::vector<std::pair<void*, size_t>> drop;
  {
    std::lock_guard<std::mutex> lock(gKeptLock);
    gClaimedBlocks = gClaimedBlocks - fBlocks + Blocks;
    fBlocks = Blocks;
    auto& kept = Kept();
    // The most recently kept stay: their pages were touched last.
    while (kept.size() > kKeptBlocks + gClaimedBlocks) {
      drop.push_back(kept.front());
      gKeptBytes.fetch_sub(kept.front().second, std::memory_order_relaxed);
      kept.erase(kept.begin());
    }
  }
  for (const auto& b : drop) Release(b.first, b.second);
}

size_t KQKeptMemoryBytes() {
  return gKeptBytes.load(std::memory_order_relaxed);
}

void* KQMapMemory(size_t Size, bool Prefault) {
  void* block = KQMapMemory(Size);
  if (block && Prefault && Size >= kPrefaultMin) StartPrefault(block, MappedSize(Size));
  return block;
}

void KQSetMapMemoryHook(TKQMapMemoryHook Hook) {
  gMapHook.store(Hook, std::memory_order_release);
}

void* KQMapMemory(size_t Size) {
  if (Size == 0 || Size > (size_t{1} << 47) || !MapAllowed(Size)) return nullptr;
  void* block = MapFresh(Size);
  // Memory the system refuses may be held by kept blocks.
  if (!block && KQKeptMemoryBytes() > 0) {
    KQReleaseKeptMemory();
    block = MapFresh(Size);
  }
  return block;
}

namespace {

void* MapFresh(size_t Size) {
  const size_t size = MappedSize(Size);
  if (size < kHugePage) {
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return m == MAP_FAILED ? nullptr : Registered(m, size);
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
  return Registered(block, size);
}

}  // namespace

void KQUnmapMemory(void* Block, size_t Size) {
  if (!Block || Size == 0) return;
  StopPrefault(Block);
  Unregister(Block);
  ::munmap(Block, MappedSize(Size));
}

void* KQRemapMemory(void* Block, size_t OldSize, size_t NewSize) {
  if (!Block) return KQMapMemory(NewSize);
  if (NewSize == 0 || NewSize > (size_t{1} << 47)) return nullptr;
  if (NewSize > OldSize && !MapAllowed(NewSize)) return nullptr;
  const size_t oldSize = MappedSize(OldSize), newSize = MappedSize(NewSize);
  if (oldSize == newSize) return Block;
  StopPrefault(Block);
  // The kernel moves the page tables: no byte is copied, new pages come zeroed.
  // Out of the list while it moves, so that a fork never marks an address
  // that is no longer the block's.
  Unregister(Block);
  void* m = ::mremap(Block, oldSize, newSize, MREMAP_MAYMOVE);
  if (m == MAP_FAILED) {
    Track(Block, oldSize);  // still the caller's
    return nullptr;
  }
  if (newSize > oldSize) AdviseHuge(m, newSize);
  // The bytes moved with it: kept even when it cannot be listed (a fork then
  // copies it like any other memory).
  Track(m, newSize);
  return m;
}

pid_t KQForkWithoutBlocks(const void* Keep) {
  const auto keep = reinterpret_cast<uintptr_t>(Keep);
  auto kept = [keep](const std::pair<const uintptr_t, size_t>& b) {
    return keep >= b.first && keep - b.first < b.second;
  };
  // The child ends without exec: it must not carry handles of threads that ended unjoined.
  KQJoinEndedThreads();
  // Held across the fork so that no block comes or goes meanwhile (and no
  // page-making thread starts); the child releases its own copies. Every
  // thread is joined: the child holds no handle of one.
  std::lock_guard<std::mutex> prefaults(gPrefaultLock);
  StopAllPrefaultsLocked();
  std::lock_guard<std::mutex> keptLock(gKeptLock);
  std::lock_guard<std::mutex> lock(gBlocksLock);
  for (const auto& b : Blocks())
    if (!kept(b)) ::madvise(reinterpret_cast<void*>(b.first), b.second, MADV_DONTFORK);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child holds only the kept block.
    for (auto it = Blocks().begin(); it != Blocks().end();)
      it = kept(*it) ? std::next(it) : Blocks().erase(it);
    // Nor any block kept for reuse: it is not mapped here.
    Kept().clear();
    gKeptBytes.store(0, std::memory_order_relaxed);
    return 0;
  }
  for (const auto& b : Blocks())
    if (!kept(b)) ::madvise(reinterpret_cast<void*>(b.first), b.second, MADV_DOFORK);
  return pid;
}
