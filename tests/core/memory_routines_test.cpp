#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "core/memory_routines.h"

TEST(AllocMem, AlignedZeroedAndTagged) {
  struct Case {
    int64_t size;
    TKQAllocKind kind;
  };
  const Case cases[] = {{0, kqakHeap},       {1, kqakHeap},         {10, kqakHeap},
                        {1048575, kqakHeap}, {1048576, kqakGlobal}, {2000000, kqakGlobal}};
  for (const Case& c : cases) {
    void* p = KQAllocMem(c.size);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kKQAllocAlignment, 0u) << c.size;
    EXPECT_EQ(KQAllocMemKind(p), c.kind) << c.size;
    auto* b = static_cast<uint8_t*>(p);
    for (int64_t i = 0; i < c.size; i += 4093) EXPECT_EQ(b[i], 0) << c.size << " at " << i;
    if (c.size > 0) {
      EXPECT_EQ(b[c.size - 1], 0);
      std::memset(b, 0x5A, static_cast<size_t>(c.size));  // the whole block is ours
    }
    KQFreeMem(p);
    EXPECT_EQ(p, nullptr);
  }
  void* none = nullptr;
  KQFreeMem(none);
  EXPECT_EQ(KQAllocMemKind(nullptr), kqakInvalid);
}

TEST(AllocMem, SizesThatCannotFitGiveNull) {
  for (int64_t size :
       {int64_t{-1}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
        std::numeric_limits<int64_t>::max() - 8}) {
    EXPECT_EQ(KQAllocMem(size), nullptr) << size;
    EXPECT_EQ(KQGlobalAllocZero(size), nullptr) << size;
    void* p = reinterpret_cast<void*>(1);
    KQTryGetMem(p, size);
    EXPECT_EQ(p, nullptr) << size;
  }
}

TEST(AllocMem, GlobalAndTryGet) {
  void* g = KQGlobalAllocZero(100);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(g)[99], 0);
  KQGlobalFree(g);
  EXPECT_EQ(g, nullptr);
  void* t = nullptr;
  KQTryGetMem(t, 64);
  ASSERT_NE(t, nullptr);
  KQGlobalFree(t);
}

TEST(PhysicalMemory, TotalAndAvailable) {
  const int64_t total = KQGetPhysicalMemory(false);
  const int64_t avail = KQGetPhysicalMemory(true);
  EXPECT_GT(total, 0);
  EXPECT_GT(avail, 0);
  EXPECT_LE(avail, total);
}
