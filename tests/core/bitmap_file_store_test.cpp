#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bitmap_test_support.h"
#include "core/defs.h"
#include "core/file_buffer.h"
#include "core/mask.h"
#include "core/store_write_hook.h"
#include "core/view_types.h"
#include "platform/stream.h"
#include "platform/system.h"
#include "support/bounded_child.h"
#include "support/hook_scope.h"
#include "support/peers.h"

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

// The room hooks of the platform for one test, put back afterwards.
struct TRoomHooks {
  void Reserve(int Err) {
    reserve.emplace(KQSetReserveFileSpaceHook, [Err](int, int64_t, int64_t) { return Err; });
  }
  void FreeDisk(int64_t Bytes) {
    disk.emplace(KQSetFreeDiskHook, [Bytes](const std::string&) { return Bytes; });
  }
  void Memory(int64_t Bytes) {
    memory.emplace(KQSetAvailableMemoryHook, [Bytes] { return Bytes; });
  }
  std::optional<kqtest::THookScope> reserve, disk, memory;
};

// A store is made only when its room is there: reserved where the file
// system can reserve, else checked against the free room.
TEST_F(FileBufferDisk, AFullFileSystemRefusesTheStore) {
  const struct {
    const char* what;
    int err;              // the reservation's answer
    int64_t freeBytes;    // free room where there is no reservation
    bool made;
  } cases[] = {
      {"reserved", 0, -1, true},
      {"file system full", ENOSPC, -1, false},
      {"no reservation, room enough", EOPNOTSUPP, 1 << 20, true},
      {"no reservation, too little room", EOPNOTSUPP, 1000, false},
      {"no reservation, room unknown", EOPNOTSUPP, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRoomHooks hooks;
    hooks.Reserve(c.err);
    hooks.FreeDisk(c.freeBytes);
    TKQFileBuffer f;
    EXPECT_EQ(f.AllocateFile(4096, "IMG", true), c.made);
    EXPECT_EQ(f.IsAllocated(), c.made);
    if (c.made) EXPECT_EQ(f.Size(), 4096);
    EXPECT_TRUE(FolderEntries(dir_).empty());
  }
}

// A bitmap whose file store is refused falls back to memory when memory is
// there, and is refused (left empty) when it is not.
TEST_F(FileBufferDisk, ABitmapRefusedOnDiskNeedsTheMemory) {
  UseFiles();
  for (const int64_t memory : {int64_t(1) << 20, int64_t(1) << 30}) {
    SCOPED_TRACE(memory);
    TRoomHooks hooks;
    hooks.Reserve(ENOSPC);
    hooks.Memory(memory);
    TKQBitmap b(3000, 2000, kq24RGB);  // 18 MB
    if (memory < (int64_t(18) << 20)) {
      EXPECT_TRUE(b.IsEmpty());
    } else {
      ASSERT_FALSE(b.IsEmpty());
      EXPECT_EQ(b.Location(), kqMemory);
    }
  }
  // An image larger than the memory left goes to the file store even below
  // MinFileSize.
  GlobalSettings().SetDefMinFileSize(int64_t(1) << 40);
  TRoomHooks hooks;
  hooks.Memory(1 << 20);
  TKQBitmap big(3000, 2000, kq24RGB);
  ASSERT_FALSE(big.IsEmpty());
  EXPECT_EQ(big.Location(), kqFile);
  TKQBitmap small(100, 100, kq24RGB);  // small blocks are not asked about
  EXPECT_EQ(small.Location(), kqMemory);
}

// Regions of one shared file: separate contents, zero when taken again,
// one descriptor for all, and the file shrinks as its tail is given back.
TEST_F(FileBufferDisk, SharedStoreRegions) {
  auto shared = std::make_shared<TKQSharedFileStore>("UNDO");
  std::vector<std::unique_ptr<TKQFileBuffer>> stores;
  const size_t before = kqtest::OpenDescriptors().size();
  for (int i = 0; i < 50; ++i) {
    auto f = std::make_unique<TKQFileBuffer>();
    f->SetSharedStore(shared);
    ASSERT_TRUE(f->AllocateFile(5000 + i, "IMG", true));
    auto* p = static_cast<uint8_t*>(f->Map(0, 5000 + i, TKQDataAccess{kqdWrite}));
    std::memset(p, i + 1, 5000 + i);
    f->UnMap(p);
    stores.push_back(std::move(f));
  }
  EXPECT_EQ(kqtest::OpenDescriptors().size(), before + 1);
  EXPECT_EQ(stores[0]->FileName().rfind(dir_ + "/UNDO-", 0), 0u);
  for (int i = 0; i < 50; i += 7) {
    auto* p = static_cast<uint8_t*>(stores[i]->Map(0, 5000 + i, TKQDataAccess{kqdRead}));
    EXPECT_EQ(p[0], i + 1);
    EXPECT_EQ(p[4999 + i], i + 1);
    stores[i]->UnMap(p);
  }
  // A region given back is taken again, zero-filled.
  stores[3].reset();
  auto again = std::make_unique<TKQFileBuffer>();
  again->SetSharedStore(shared);
  const int64_t extent = shared->Extent();
  ASSERT_TRUE(again->AllocateFile(5003, "IMG", true));
  EXPECT_EQ(shared->Extent(), extent);
  auto* z = static_cast<uint8_t*>(again->Map(0, 5003, TKQDataAccess{kqdRead}));
  EXPECT_EQ(std::count(z, z + 5003, 0), 5003);
  again->UnMap(z);
  // A region cannot grow past its room; it can shrink and grow back.
  EXPECT_FALSE(again->ReAllocateFile(1 << 20));
  EXPECT_TRUE(again->ReAllocateFile(10));
  EXPECT_TRUE(again->ReAllocateFile(5003));
  stores.clear();
  again.reset();
  EXPECT_EQ(shared->Extent(), 0);
}

// The stores' write backs refused from a position of a store on, for one
// test; put back afterwards.
struct TRefusedWrites {
  static inline std::atomic<int64_t> from{0};
  explicit TRefusedWrites(int64_t From)
      : hook(KQSetStoreWriteHook,
             [](int64_t Pos, int64_t Count) { return Pos + Count <= from.load(); }) {
    from = From;
  }
  kqtest::THookScope hook;
};

// A write back that cannot be made raises the stream's error, frees its loan
// all the same and leaves the stored bytes as they were; the store
// remembers the failure until it is asked once, as it does a copy into it
// that cannot be written.
TEST_P(FileBufferTest, ARefusedWriteBackIsRememberedUntilAsked) {
  TKQFileBuffer f;
  ASSERT_TRUE(f.AllocateFile(100, "IMG", GetParam()));
  const TKQDataAccess rw{kqdRead, kqdWrite};
  auto* below = static_cast<uint8_t*>(f.Map(0, 10, rw));
  auto* above = static_cast<uint8_t*>(f.Map(50, 10, rw));
  ASSERT_TRUE(below && above);
  std::memset(below, 7, 10);
  std::memset(above, 7, 10);
  {
    TRefusedWrites refused(50);
    EXPECT_NO_THROW(f.UnMap(below));
    EXPECT_FALSE(f.WriteFailed());
    try {
      f.UnMap(above);
      ADD_FAILURE() << "the refused write back raised nothing";
    } catch (const EWriteError& e) {
      EXPECT_STREQ(e.what(), "Stream write error");
    }
    EXPECT_EQ(f.MappedCount(), 0);
    EXPECT_TRUE(f.TakeWriteFailed());
    EXPECT_FALSE(f.TakeWriteFailed());
    ASSERT_NE(f.Map(90, 10, rw), nullptr);
    EXPECT_FALSE(f.UnMapAll());
    EXPECT_TRUE(f.TakeWriteFailed());
    // A copy into the store that cannot be written is remembered alike, by
    // the store written to.
    TKQFileBuffer other;
    ASSERT_TRUE(other.AllocateFile(100, "IMG", GetParam()));
    EXPECT_FALSE(other.CopyTo(f, 0, 100));
    EXPECT_TRUE(f.WriteFailed());
    EXPECT_FALSE(other.WriteFailed());
  }
  EXPECT_EQ(Stored(f, 0, 10), std::vector<uint8_t>(10, 7));
  EXPECT_EQ(Stored(f, 50, 10), std::vector<uint8_t>(10, 0));
  auto* again = static_cast<uint8_t*>(f.Map(50, 10, rw));
  std::memset(again, 9, 10);
  f.UnMap(again);
  EXPECT_EQ(Stored(f, 50, 10), std::vector<uint8_t>(10, 9));
}

// A file-held bitmap whose rows did not all reach its store says so once,
// where the rows are checked, and never moves such a store as if it were
// whole; a move into a file whose rows cannot be written is refused with
// the picture kept where it was.
TEST_F(FileBufferDisk, LostRowsAreReportedWhereTheyAreChecked) {
  const auto fill = [](TKQBitmap& b) {
    for (int32_t y = 0; y < b.Height(); ++y)
      std::memset(b.GetScanline(y), y & 0xFF, static_cast<size_t>(b.RowLen()));
  };
  const auto unchanged = [](TKQBitmap& b) {
    for (int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
      if (std::any_of(row, row + b.RowLen(), [y](uint8_t v) { return v != (y & 0xFF); }))
        return false;
    }
    return true;
  };
  UseFiles();
  {
    // More rows than a bitmap keeps on loan: some go back while it is filled.
    TKQBitmap b(8, 300, kq8g);
    ASSERT_EQ(b.Location(), kqFile);
    TRefusedWrites refused(100 * b.RowLen());
    fill(b);
    EXPECT_THROW(b.WriteBackRows(), EWriteError);
    EXPECT_NO_THROW(b.WriteBackRows());
  }
  {
    TKQBitmap b(8, 300, kq8g);
    {
      TRefusedWrites refused(0);
      // A row pushed out of the loans raises where it goes back.
      EXPECT_THROW(fill(b), EWriteError);
    }
    EXPECT_THROW(b.SetLocation(kqMemory), EWriteError);
    EXPECT_EQ(b.Location(), kqFile);
  }
  {
    // A copy between two stores whose write fails falls back to rows, which
    // go through here: the copy looks whole, yet the failed write is
    // reported where the copy's rows are checked.
    TKQBitmap src(8, 300, kq8g);
    fill(src);
    src.WriteBackRows();
    TKQBitmap dst(8, 300, kq8g);
    ASSERT_EQ(dst.Location(), kqFile);
    {
      const kqtest::THookScope refused(KQSetStoreWriteHook,
                                       [](int64_t, int64_t Count) { return Count <= 8; });
      dst.Assign(&src);
      EXPECT_THROW(dst.WriteBackRows(), EWriteError);
    }
    EXPECT_TRUE(unchanged(dst));
  }
  {
    GlobalSettings().SetDefMinFileSize(int64_t{1} << 40);
    TKQBitmap b(8, 30, kq8g);
    ASSERT_EQ(b.Location(), kqMemory);
    fill(b);
    b.SetMinFileSize(0);
    TRefusedWrites refused(0);
    EXPECT_THROW(b.SetLocation(kqFile), EWriteError);
    EXPECT_EQ(b.Location(), kqMemory);
    EXPECT_TRUE(unchanged(b));
  }
}

// A copy from a file-held bitmap whose rows cannot be read (its store lost
// its bytes), of its pixels or of its alpha channel, is never half made:
// Assign leaves the copy empty, as when no storage can be had, AssignWhole
// answers false with the copy's picture as it was, and a copy through a
// mask answers false.
TEST_F(FileBufferDisk, ACopyFromRowsThatCannotBeReadIsNeverHalfMade) {
  UseFiles();
  const auto bytes = [](TKQBitmap& b) {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
      v.insert(v.end(), row, row + b.Width());
    }
    return v;
  };
  for (const bool alphaLost : {false, true})
    for (const TKQLocation at : {kqMemory, kqFile}) {
      SCOPED_TRACE(std::string(alphaLost ? "alpha channel" : "pixels") +
                   (at == kqFile ? ", copy in a file" : ", copy in memory"));
      TKQBitmap src(8, 300, kq8g);
      ASSERT_EQ(src.Location(), kqFile);
      for (int32_t y = 0; y < src.Height(); ++y)
        std::memset(src.GetScanline(y), y & 0xFF, static_cast<size_t>(src.RowLen()));
      TKQBitmap* alpha = src.AlphaChannel();
      alpha->Fill(9);
      src.WriteBackRows();
      TKQBitmap& lost = alphaLost ? *alpha : src;
      ASSERT_EQ(lost.Location(), kqFile);
      ASSERT_TRUE(lost.FileStore().UnMapAll());
      ASSERT_TRUE(lost.FileStore().ReAllocateFile(0));

      TKQBitmap assigned(8, 300, kq8g);
      assigned.SetMinFileSize(at == kqFile ? 0 : int64_t{1} << 40);
      assigned.SetLocation(at);
      assigned.Fill(200);
      assigned.Assign(&src);
      EXPECT_TRUE(assigned.IsEmpty());
      EXPECT_FALSE(assigned.HasAlphaChannel());

      TKQBitmap kept(5, 4, kq24RGB);
      kept.SetMinFileSize(at == kqFile ? 0 : int64_t{1} << 40);
      kept.SetLocation(at);
      kept.Fill(0x123456);
      const std::vector<uint8_t> before = bytes(kept);
      EXPECT_FALSE(kept.AssignWhole(&src));
      EXPECT_EQ(kept.Width(), 5);
      EXPECT_EQ(kept.PixelFormat(), kq24RGB);
      EXPECT_FALSE(kept.HasAlphaChannel());
      EXPECT_EQ(bytes(kept), before);
      EXPECT_EQ(kept.Location(), at);

      TKQMask m;
      m.AllocateBits(8, 300, 1);
      m.Fill(255);
      m.SetBox(0, 0, 7, 299);
      TKQBitmap into(8, 300, kq8g);
      EXPECT_FALSE(src.CopyWithMask2(&into, &m));

      // A resize never trades the rows it cannot read for background.
      src.Resize(10, 302, 0, 255, kqhCenter, kqvCenter);
      EXPECT_EQ(src.Width(), 8);
      EXPECT_EQ(src.Height(), 300);
    }
  // Readable rows: AssignWhole gives what Assign gives, alpha channel included.
  TKQBitmap src(8, 300, kq8g);
  for (int32_t y = 0; y < src.Height(); ++y)
    std::memset(src.GetScanline(y), y & 0xFF, static_cast<size_t>(src.RowLen()));
  src.AlphaChannel()->Fill(9);
  TKQBitmap whole(2, 2, kq24RGB);
  ASSERT_TRUE(whole.AssignWhole(&src));
  EXPECT_EQ(bytes(whole), bytes(src));
  ASSERT_TRUE(whole.HasAlphaChannel());
  EXPECT_EQ(bytes(*whole.AlphaChannel()), bytes(*src.AlphaChannel()));
}

// A picture made beside in a file is taken with its store, not written to
// a second file; a target that its size rule keeps in memory gets a copy in
// memory; a made picture whose store lost its bytes, or whose rows cannot
// be written to it, is not taken (an answer, not an exception), and the
// target stays as it was.
TEST_F(FileBufferDisk, TakeWholeHandsOverTheStoreOfAFileHeldPicture) {
  UseFiles();
  const auto bytes = [](TKQBitmap& b) {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
      if (!row) return std::vector<uint8_t>{};
      v.insert(v.end(), row, row + b.RowLen());
    }
    return v;
  };
  const struct {
    const char* name;
    int64_t targetMinFileSize;
    bool lost;
    bool writesRefused = false;
  } cases[] = {
      {"target in a file", 0, false},
      {"target kept in memory", int64_t{1} << 40, false},
      {"made store lost its bytes", 0, true},
      {"made rows cannot reach its store", 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap target(5, 4, kq24RGB);
    target.Fill(0x123456);
    target.SetMinFileSize(c.targetMinFileSize);
    const std::vector<uint8_t> targetBefore = bytes(target);
    TKQBitmap made(8, 300, kq8g);
    ASSERT_EQ(made.Location(), kqFile);
    for (int32_t y = 0; y < made.Height(); ++y)
      std::memset(made.GetScanline(y), y & 0xFF, static_cast<size_t>(made.RowLen()));
    made.AlphaChannel()->Fill(9);
    made.WriteBackRows();
    const std::vector<uint8_t> madeBytes = bytes(made);
    const std::string file = made.FileStore().FileName();
    if (c.lost) {
      std::optional<TRefusedWrites> refused;
      if (c.writesRefused) {
        // A row on loan, changed, and a disk that has filled meanwhile.
        static_cast<uint8_t*>(made.GetScanline(7))[0] ^= 1;
        refused.emplace(0);
      } else {
        ASSERT_TRUE(made.FileStore().UnMapAll());
        ASSERT_TRUE(made.FileStore().ReAllocateFile(0));
      }
      bool taken = true;
      EXPECT_NO_THROW(taken = target.TakeWhole(&made));
      EXPECT_FALSE(taken);
      EXPECT_EQ(target.Width(), 5);
      EXPECT_EQ(target.PixelFormat(), kq24RGB);
      EXPECT_FALSE(target.HasAlphaChannel());
      EXPECT_EQ(bytes(target), targetBefore);
      continue;
    }
    ASSERT_TRUE(target.TakeWhole(&made));
    EXPECT_TRUE(made.IsEmpty());
    EXPECT_EQ(target.Width(), 8);
    EXPECT_EQ(target.PixelFormat(), kq8g);
    EXPECT_EQ(bytes(target), madeBytes);
    ASSERT_TRUE(target.HasAlphaChannel());
    EXPECT_EQ(target.AlphaChannel()->GetPixelByte(3, 200), 9);
    if (c.targetMinFileSize == 0) {
      EXPECT_EQ(target.Location(), kqFile);
      EXPECT_EQ(target.FileStore().FileName(), file);
    } else {
      EXPECT_EQ(target.Location(), kqMemory);
    }
  }
}

// On a real file system of 2 MiB (a tmpfs mounted in a child's own mount
// namespace): a store larger than it is refused, a bitmap that would need
// it fails its allocation when memory is short, and a store granted without
// its room (a stand-in reservation) reports its failed write backs.
TEST(FileStoreOnASmallFileSystem, RefusedAndReported) {
  const kqtest::TChildOutcome o = kqtest::RunBoundedChild([] {
    if (::unshare(CLONE_NEWNS) != 0) {
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    char tmpl[] = "/tmp/kqtmpfs-XXXXXX";
    if (!::mkdtemp(tmpl)) return 77;
    const std::string dir = tmpl;
    if (::mount("tmpfs", tmpl, "tmpfs", 0, "size=2m") != 0) {
      ::rmdir(tmpl);
      return 77;
    }
    GlobalSettings().SetDefTempPath(dir + "/");
    int bad = 0;
    {
      TKQFileBuffer big, fits;
      if (big.AllocateFile(4 << 20, "IMG", true)) bad |= 1;
      if (!fits.AllocateFile(1 << 20, "IMG", true)) bad |= 2;
    }
    {
      GlobalSettings().SetDefMinFileSize(0);
      kqtest::THookScope availableMemoryHook(KQSetAvailableMemoryHook,
                                             [] { return int64_t(1) << 20; });
      TKQBitmap b(3000, 2000, kq24RGB);
      if (!b.IsEmpty()) bad |= 4;
    }
    {
      kqtest::THookScope reserveFileSpaceHook(KQSetReserveFileSpaceHook,
                                              [](int, int64_t, int64_t) { return 0; });
      TKQFileBuffer sparse;
      if (!sparse.AllocateFile(4 << 20, "IMG", true)) bad |= 8;
      // More than the file system holds.
      auto* p = static_cast<uint8_t*>(sparse.Map(0, 3 << 20, TKQDataAccess{kqdWrite}));
      if (p) std::memset(p, 1, 3 << 20);
      bool raised = false;
      try {
        sparse.UnMap(p);
      } catch (const EWriteError&) {
        raised = true;
      }
      if (!raised || !sparse.WriteFailed()) bad |= 16;
      p = static_cast<uint8_t*>(sparse.Map(0, 3 << 20, TKQDataAccess{kqdWrite}));
      if (p) std::memset(p, 2, 3 << 20);
      if (sparse.UnMapAll()) bad |= 32;
    }
    ::umount(tmpl);
    ::rmdir(tmpl);
    return bad;
  });
  ASSERT_TRUE(o.Finished) << o.Describe();
  if (o.Code == 77) {
    // No mount allowed here: AFullFileSystemRefusesTheStore covers the
    // same paths through the platform's room hooks. CI can mount one.
    KQ_MISSING_PREREQUISITE("no tmpfs can be mounted here");
  }
  EXPECT_EQ(o.Code, 0) << o.Describe();
}

}  // namespace
