#include <gtest/gtest.h>

#include <cstring>

#include "bitmap_test_support.h"
#include "core/defs.h"
#include "core/file_buffer.h"
#include "platform/stream.h"

namespace {

class FileBufferTest : public BitmapFixture, public testing::WithParamInterface<bool> {
 protected:
  // The store's bytes from Pos, read without going through a loan.
  std::vector<uint8_t> Stored(TKQFileBuffer& f, int64_t Pos, int64_t Count) {
    TMemoryStream m;
    EXPECT_TRUE(f.CopyTo(m, Pos, Count));
    return std::vector<uint8_t>(m.Memory(), m.Memory() + m.Size());
  }
};

TEST_P(FileBufferTest, LoansAreCopiesWrittenBackByTheirAccess) {
  TKQFileBuffer f;
  ASSERT_TRUE(f.AllocateFile(100, "IMG", GetParam()));
  EXPECT_TRUE(f.IsAllocated());
  EXPECT_EQ(f.Size(), 100);
  EXPECT_EQ(Stored(f, 0, 100), std::vector<uint8_t>(100, 0));

  // Write-only: not read in; every byte is written back.
  auto* w = static_cast<uint8_t*>(f.Map(10, 20, TKQDataAccess{kqdWrite}));
  ASSERT_NE(w, nullptr);
  std::memset(w, 0xAA, 20);
  f.UnMap(w);
  EXPECT_EQ(Stored(f, 10, 20), std::vector<uint8_t>(20, 0xAA));

  // Read-only: read in; changes are dropped.
  auto* r = static_cast<uint8_t*>(f.Map(5, 10, TKQDataAccess{kqdRead}));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[4], 0);
  EXPECT_EQ(r[5], 0xAA);
  std::memset(r, 0x11, 10);
  f.UnMap(r);
  EXPECT_EQ(Stored(f, 5, 10)[0], 0);

  // Overlapping loans: the one returned last wins.
  auto* a = static_cast<uint8_t*>(f.Map(0, 4, TKQDataAccess{kqdRead, kqdWrite}));
  auto* b = static_cast<uint8_t*>(f.Map(2, 4, TKQDataAccess{kqdRead, kqdWrite}));
  std::memset(a, 1, 4);
  std::memset(b, 2, 4);
  EXPECT_EQ(f.MappedCount(), 2);
  f.UnMap(b);
  f.UnMap(a);
  EXPECT_EQ(Stored(f, 0, 6), (std::vector<uint8_t>{1, 1, 1, 1, 2, 2}));

  // Past the end of the store a read loan holds zeros.
  auto* tail = static_cast<uint8_t*>(f.Map(95, 10, TKQDataAccess{kqdRead}));
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail[9], 0);
  f.UnMapAll();
  EXPECT_EQ(f.MappedCount(), 0);
}

TEST_P(FileBufferTest, BadRangesAndUnknownLoansFailClearly) {
  TKQFileBuffer f;
  ASSERT_TRUE(f.AllocateFile(16, "IMG", GetParam()));
  EXPECT_EQ(f.Map(-1, 4, TKQDataAccess{kqdRead}), nullptr);
  EXPECT_EQ(f.Map(0, -4, TKQDataAccess{kqdRead}), nullptr);
  EXPECT_EQ(f.Map(INT64_MAX, 4, TKQDataAccess{kqdRead}), nullptr);
  EXPECT_EQ(f.Map(0, INT64_MAX, TKQDataAccess{kqdRead}), nullptr);
  int local = 0;
  EXPECT_THROW(f.UnMap(&local), EKQException);
  EXPECT_FALSE(f.AllocateFile(-1, "IMG", GetParam()));
  EXPECT_FALSE(f.IsAllocated());
}

TEST_P(FileBufferTest, CopiesBetweenStoresInChunks) {
  const int64_t n = 2621440;  // two and a half copy buffers
  TKQFileBuffer a, b;
  ASSERT_TRUE(a.AllocateFile(n, "IMG", GetParam()));
  ASSERT_TRUE(b.AllocateFile(n, "IMG", !GetParam()));
  auto* p = static_cast<uint8_t*>(a.Map(0, n, TKQDataAccess{kqdWrite}));
  for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 13 + (i >> 16));
  // A pending loan is returned (written) before the copy.
  ASSERT_TRUE(a.CopyTo(b, 0, n));
  EXPECT_EQ(a.MappedCount(), 0);
  EXPECT_EQ(Stored(b, 0, n), Stored(a, 0, n));
  TKQFileBuffer none;
  EXPECT_FALSE(none.CopyTo(b, 0, 10));
}

INSTANTIATE_TEST_SUITE_P(FileBufferStores, FileBufferTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Disk") : std::string("Memory");
                         });

using FileBufferDisk = BitmapFixture;

TEST_F(FileBufferDisk, TheFileGoesWithTheStore) {
  TKQFileBuffer f;
  ASSERT_TRUE(f.AllocateFile(4096, "IMG", true));
  const std::string name = f.FileName();
  EXPECT_EQ(name.rfind(dir_ + "/IMG-", 0), 0u) << name;
  EXPECT_TRUE(HoldsOpen(name));
  EXPECT_TRUE(FolderEntries(dir_).empty());  // unlinked while open
  ASSERT_NE(f.Map(0, 10, TKQDataAccess{kqdWrite}), nullptr);
  f.DeAllocate();  // returns the loan, closes the file
  EXPECT_FALSE(f.IsAllocated());
  EXPECT_FALSE(HoldsOpen(name));
  // Reallocation gives a fresh name; the old store is gone first.
  ASSERT_TRUE(f.AllocateFile(10, "IMG", true));
  ASSERT_TRUE(f.ReAllocateFile(20));
  EXPECT_EQ(f.Size(), 20);
}

TEST_F(FileBufferDisk, AMissingFolderIsAFailureNotAnError) {
  GlobalSettings().SetDefTempPath(dir_ + "/no/such/folder/");
  TKQFileBuffer f;
  bool ok = true;
  EXPECT_NO_THROW(ok = f.AllocateFile(10, "IMG", true));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(f.IsAllocated());
  // A bitmap then falls back to memory.
  UseFiles();
  TKQBitmap b(4, 4, kq24RGB);
  EXPECT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.Location(), kqMemory);
}

}  // namespace
