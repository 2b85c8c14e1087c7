#include "platform/memory_map.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "support/hook_scope.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool MemMapIsMapped(const void* p) {
  unsigned char v = 0;
  const auto page = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{4095};
  return ::mincore(reinterpret_cast<void*>(page), 4096, &v) == 0 || errno != ENOMEM;
}

bool MemMapHolds(const void* p, size_t n, uint8_t value) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; i += 4096)
    if (b[i] != value) return false;
  return b[n - 1] == value;
}

// A child's exit code (bit i set: its check i failed); 255 when it died.
int MemMapChildResult(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool MemMapHoldsPattern(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i += 4096)
    if (p[i] != static_cast<uint8_t>(i >> 12)) return false;
  return true;
}

// A block to be written whole has its pages made by a thread meanwhile; it
// still comes zeroed, keeps what is written while that runs, and can be
// given back, resized or forked around at any moment of it.
TEST(MemoryMap, PrefaultedBlocksBehaveAsPlainOnes) {
  constexpr size_t kSize = size_t{24} << 20;
  for (int round = 0; round < 8; ++round) {
    auto* p = static_cast<uint8_t*>(KQMapMemory(kSize, true));
    ASSERT_NE(p, nullptr);
    if (round % 4 == 0) {  // given back at once
      KQUnmapMemory(p, kSize);
      continue;
    }
    EXPECT_TRUE(MemMapHolds(p, kSize, 0));
    for (size_t i = 0; i < kSize; i += 4096) p[i] = static_cast<uint8_t>(i >> 12);
    size_t size = kSize;
    if (round % 4 == 1) {
      p = static_cast<uint8_t*>(KQRemapMemory(p, kSize, 2 * kSize));
      ASSERT_NE(p, nullptr);
      size = 2 * kSize;
      EXPECT_TRUE(MemMapHolds(p + kSize, kSize, 0));
    } else if (round % 4 == 2) {
      const pid_t pid = KQForkWithoutBlocks(p);
      ASSERT_GE(pid, 0);
      if (pid == 0) ::_exit(MemMapHoldsPattern(p, kSize) ? 0 : 1);
      EXPECT_EQ(MemMapChildResult(pid), 0);
    }
    EXPECT_TRUE(MemMapHoldsPattern(p, kSize)) << round;
    KQUnmapMemory(p, size);
  }
}

struct MemMapBlock {
  size_t size;
  uint8_t fill;
  void* p = nullptr;
};

// A helper forked without the large blocks has only the one it keeps (and
// blocks it maps itself); the parent keeps them all, and a plain fork after
// it inherits them all again.
TEST(MemoryMap, ForkWithoutBlocksKeepsOnlyTheNamedBlock) {
  MemMapBlock blocks[] = {{size_t{4} << 20, 0x11}, {64 << 10, 0x22}, {size_t{3} << 20, 0x33}};
  for (MemMapBlock& b : blocks) {
    b.p = KQMapMemory(b.size);
    ASSERT_NE(b.p, nullptr);
    std::memset(b.p, b.fill, b.size);
  }
  // A block that moved is known at its new place.
  MemMapBlock& grown = blocks[1];
  grown.p = KQRemapMemory(grown.p, grown.size, size_t{5} << 20);
  ASSERT_NE(grown.p, nullptr);
  grown.size = size_t{5} << 20;
  std::memset(grown.p, grown.fill, grown.size);
  const MemMapBlock& keep = blocks[2];

  const pid_t helper = KQForkWithoutBlocks(static_cast<uint8_t*>(keep.p) + 100);
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    int bad = 0;
    if (!MemMapHolds(keep.p, keep.size, keep.fill)) bad |= 1;
    if (MemMapIsMapped(blocks[0].p) || MemMapIsMapped(grown.p)) bad |= 2;
    void* own = KQMapMemory(size_t{4} << 20);
    if (!own) {
      bad |= 4;
    } else {
      std::memset(own, 0x44, size_t{4} << 20);
      if (!MemMapHolds(own, size_t{4} << 20, 0x44)) bad |= 4;
      KQUnmapMemory(own, size_t{4} << 20);
    }
    _exit(bad);
  }
  EXPECT_EQ(MemMapChildResult(helper), 0);

  for (const MemMapBlock& b : blocks) EXPECT_TRUE(MemMapHolds(b.p, b.size, b.fill));
  KQJoinEndedThreads();
  const pid_t plain = fork();
  ASSERT_GE(plain, 0);
  if (plain == 0) {
    int bad = 0;
    for (int i = 0; i < 3; ++i)
      if (!MemMapHolds(blocks[i].p, blocks[i].size, blocks[i].fill)) bad |= 1 << i;
    _exit(bad);
  }
  EXPECT_EQ(MemMapChildResult(plain), 0);
  for (MemMapBlock& b : blocks) KQUnmapMemory(b.p, b.size);
}

}  // namespace

// A refusing hook makes a block fail as the system's refusal does, a
// growing resize included, and leaves a block it lets through (and the
// block a refused resize was asked of) usable; an empty hook lets all through.
TEST(MemoryMap, HookRefusesBlocksAsTheSystemDoes) {
  constexpr size_t kSmall = 4096, kLarge = size_t{4} << 20;
  kqtest::THookScope mapMemoryHook(KQSetMapMemoryHook, [](size_t Size) { return Size < kLarge; });
  EXPECT_EQ(KQMapMemory(kLarge), nullptr);
  EXPECT_EQ(KQMapMemory(kLarge, true), nullptr);
  auto* p = static_cast<uint8_t*>(KQMapMemory(kSmall));
  ASSERT_NE(p, nullptr);
  p[0] = 7;
  EXPECT_EQ(KQRemapMemory(p, kSmall, kLarge), nullptr);
  EXPECT_EQ(p[0], 7);
  mapMemoryHook.Restore();
  p = static_cast<uint8_t*>(KQRemapMemory(p, kSmall, kLarge));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 7);
  KQUnmapMemory(p, kLarge);
}

// Blocks given back are kept for the next of their size and handed out as
// they were left; the set is of one size, four blocks at most, a quarter of
// the memory still available at most (a small block is never kept and
// does not displace them), and the hook refuses a kept block as it refuses
// a fresh one.
TEST(MemoryMap, KeptBlocksAreReusedWithinTheirBounds) {
  constexpr size_t kSize = size_t{4} << 20, kOther = size_t{6} << 20;
  const auto give = [](size_t Size, uint8_t Fill) {
    void* p = KQMapMemory(Size);
    if (p) std::memset(p, Fill, Size);
    KQKeepMemory(p, Size);
    return p;
  };
  KQReleaseKeptMemory();
  // Reused as it was left; a fresh one when none of that size is kept.
  void* a = give(kSize, 0x5A);
  ASSERT_EQ(KQKeptMemoryBytes(), kSize);
  void* b = KQMapOrReuseMemory(kSize, false);
  EXPECT_EQ(b, a);
  EXPECT_TRUE(MemMapHolds(b, kSize, 0x5A));
  EXPECT_EQ(KQKeptMemoryBytes(), 0u);
  void* c = KQMapOrReuseMemory(kSize, true);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(MemMapHolds(c, kSize, 0));
  KQUnmapMemory(b, kSize);
  KQUnmapMemory(c, kSize);

  // At most four; one of another size releases them.
  void* kept[5];
  for (void*& p : kept) p = give(kSize, 1);
  EXPECT_EQ(KQKeptMemoryBytes(), 4 * kSize);
  EXPECT_FALSE(MemMapIsMapped(kept[4]));
  give(kOther, 2);
  EXPECT_EQ(KQKeptMemoryBytes(), kOther);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(MemMapIsMapped(kept[i])) << i;
  // A small block, never kept, leaves the kept ones alone.
  give(size_t{64} << 10, 5);
  EXPECT_EQ(KQKeptMemoryBytes(), kOther);

  // The hook refuses a kept block too.
  kqtest::THookScope mapMemoryHook(KQSetMapMemoryHook, [](size_t) { return false; });
  EXPECT_EQ(KQMapOrReuseMemory(kOther, false), nullptr);
  mapMemoryHook.Restore();
  EXPECT_EQ(KQKeptMemoryBytes(), kOther);

  // Little memory left: nothing is kept.
  KQReleaseKeptMemory();
  kqtest::THookScope availableMemoryHook(KQSetAvailableMemoryHook,
                                         [] { return int64_t{3} * kSize; });
  void* tight = give(kSize, 3);
  EXPECT_EQ(KQKeptMemoryBytes(), 0u);
  EXPECT_FALSE(MemMapIsMapped(tight));
  availableMemoryHook.Restore();
  give(kSize, 4);
  EXPECT_EQ(KQKeptMemoryBytes(), kSize);
  KQReleaseKeptMemory();
  EXPECT_EQ(KQKeptMemoryBytes(), 0u);
}

// A claim keeps that many more blocks given back beside the four, claims
// add up, and a claim lowered or ended releases the blocks beyond what the
// others still claim (the latest given back stay); the quarter of the
// memory available still bounds them.
TEST(MemoryMap, ClaimedBlocksAreKeptUntilTheClaimEnds) {
  constexpr size_t kSize = size_t{4} << 20;
  const auto give = [](uint8_t Fill) {
    void* p = KQMapMemory(kSize);
    if (p) std::memset(p, Fill, kSize);
    KQKeepMemory(p, kSize);
    return p;
  };
  KQReleaseKeptMemory();
  std::vector<void*> given;
  {
    // Room for every claimed block whatever the machine has free.
    kqtest::THookScope roomy(KQSetAvailableMemoryHook, [] { return int64_t{256} * kSize; });
    TKQKeptBlocksClaim first, second;
    first.Set(3);
    second.Set(2);
    for (uint8_t i = 0; i < 10; ++i) given.push_back(give(i));
    EXPECT_EQ(KQKeptMemoryBytes(), 9 * kSize);
    EXPECT_FALSE(MemMapIsMapped(given[9]));
    first.Set(1);
    EXPECT_EQ(KQKeptMemoryBytes(), 7 * kSize);
    EXPECT_FALSE(MemMapIsMapped(given[0]));
    EXPECT_FALSE(MemMapIsMapped(given[1]));
    EXPECT_TRUE(MemMapHolds(given[2], kSize, 2));
    EXPECT_TRUE(MemMapHolds(given[8], kSize, 8));
    // Taken again, in the order given back.
    void* again = KQMapOrReuseMemory(kSize, false);
    EXPECT_EQ(again, given[2]);
    KQKeepMemory(again, kSize);
  }
  EXPECT_EQ(KQKeptMemoryBytes(), 4 * kSize);
  KQReleaseKeptMemory();

  kqtest::THookScope availableMemoryHook(KQSetAvailableMemoryHook,
                                         [] { return int64_t{12} * kSize; });
  TKQKeptBlocksClaim claim;
  claim.Set(8);
  for (uint8_t i = 0; i < 6; ++i) give(i);
  EXPECT_EQ(KQKeptMemoryBytes(), 3 * kSize);
  availableMemoryHook.Restore();
  KQReleaseKeptMemory();
}

// A helper forked without the blocks has none of the kept ones either: a
// block it asks for is one of its own, not a kept block's address, which
// is not mapped there.
TEST(MemoryMap, ForkWithoutBlocksForgetsKeptBlocks) {
  constexpr size_t kSize = size_t{4} << 20;
  KQReleaseKeptMemory();
  void* p = KQMapMemory(kSize);
  ASSERT_NE(p, nullptr);
  KQKeepMemory(p, kSize);
  ASSERT_EQ(KQKeptMemoryBytes(), kSize);
  const pid_t helper = KQForkWithoutBlocks(nullptr);
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    int bad = KQKeptMemoryBytes() == 0 ? 0 : 1;
    void* own = KQMapOrReuseMemory(kSize, false);
    if (!own) {
      bad |= 2;
    } else {
      std::memset(own, 0x66, kSize);
      if (!MemMapHolds(own, kSize, 0x66)) bad |= 2;
    }
    _exit(bad);
  }
  EXPECT_EQ(MemMapChildResult(helper), 0);
  EXPECT_EQ(KQKeptMemoryBytes(), kSize);
  KQReleaseKeptMemory();
}
