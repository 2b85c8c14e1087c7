/*
 * Checks where a TKQBitmap keeps its pixels (one memory block, four fragments, a temporary file or
 * a framework bitmap) and that picture, palette, alpha and colour profile survive copies,
 * hand-overs, moves and resizes. A test steers the storage through the global settings, the
 * bitmap's own setters, or a subclass whose allocation hooks fail, and must do so before the
 * Allocate or SetLocation it wants to influence. It then reads back through scanlines, pixel
 * getters or the raw file store and compares with values worked out independently. Two
 * parameterised suites cover row layout and moves between locations; the remaining tests share the
 * plain fixture.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <regex>

#include "bitmap_test_support.h"
#include "core/bitmap.h"
#include "core/icc_profile.h"
#include "core/memory_routines.h"
#include "platform/bitmap.h"
#include "platform/stream.h"
#include "platform/system.h"
#include "support/hook_scope.h"

namespace {

// A bitmap whose one-block allocation always fails, so that it falls back to
// fragments; optionally the fragments fail too.
class TNoBlockBitmap : public TKQBitmap {
 public:
  // With the default, fragments still work and the picture stays in memory; with true both memory
  // routes fail, so a file is the last resort.
  explicit TNoBlockBitmap(bool noFragments = false) : noFragments_(noFragments) {}

 protected:
  // A null return is how the bitmap learns that the block could not be had, so Allocate moves on
  // to its next kind of storage.
  void* AllocateBlock(int64_t, TKQMemoryAllocator) override { return nullptr; }
  void* AllocateFragment(int64_t Size) override {
    return noFragments_ ? nullptr : TKQBitmap::AllocateFragment(Size);
  }

 private:
  bool noFragments_;
};

// The order matters: RowCaseName uses the value as an index into its table of names.
enum class Where { kBlock, kFragments, kFile, kFramework };

struct RowCase {
  Where where;
  TKQBitmapOrigin origin;
};

class BitmapRowAddress : public BitmapFixture, public testing::WithParamInterface<RowCase> {};

// Where each row index lands in the storage, for every location and origin:
// a block keeps rows bottom-up, fragments, the file and the framework
// bitmap top-down; the top-left origin reverses each of them.
TEST_P(BitmapRowAddress, EveryRowLandsWhereTheLayoutSays) {
  const RowCase c = GetParam();
  const int32_t w = 5, h = 7;
  if (c.where == Where::kFile) UseFiles();
  std::unique_ptr<TKQBitmap> b;
  if (c.where == Where::kFragments)
    b = std::make_unique<TNoBlockBitmap>();
  else
    b = std::make_unique<TKQBitmap>();
  if (c.where == Where::kFramework) b->SetLocation(kqTBitmap);
  ASSERT_TRUE(b->Allocate(w, h, kq24RGB));
  b->SetOrigin(c.origin);
  const int64_t rowLen = b->RowLen();
  ASSERT_EQ(rowLen, 16);  // 15 bytes padded to 32 bits
  // Storage row (counted from the first byte of the storage) of row index y.
  const bool topDownStore = c.where != Where::kBlock;
  // Gives the storage row that index y must occupy. In a bottom-left block the two conditions
  // differ, so index 0 maps to 6, the last of the 7 rows; in bottom-left fragments they agree and
  // index 0 maps to storage row 0. Despite its name, firstIsTop means that index 0 is the first
  // row of the storage.
  auto storageRow = [&](int32_t y) {
    const bool firstIsTop = topDownStore == (c.origin == kqboBOTTOMLEFT);
    return firstIsTop ? y : h - 1 - y;
  };

  switch (c.where) {
    case Where::kBlock: {
      ASSERT_EQ(b->Location(), kqMemory);
      auto* mem = static_cast<uint8_t*>(b->Memory());
      // A block must start on a 64-byte boundary, whatever the row alignment is.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(mem) % 64, 0u);
      for (int32_t y = 0; y < h; ++y)
        EXPECT_EQ(b->GetScanline(y), mem + storageRow(y) * rowLen) << "row " << y;
      break;
    }
    case Where::kFragments: {
      ASSERT_EQ(b->Location(), kqMemory);
      // Seven rows at two per fragment fill the fragments with storage rows 0-1, 2-3, 4-5 and 6;
      // the last one is only half used.
      ASSERT_EQ(b->FragmentsCount(), 4);
      ASSERT_EQ(b->RowsPerFragment(), 2);  // ceiling(7 / 4)
      for (int32_t y = 0; y < h; ++y) {
        const int32_t r = storageRow(y);
        // Fragments are separate allocations, so addresses are comparable only within one of them.
        // Each row is therefore measured from the first row of its own fragment.
        const int32_t first = (r / 2) * 2;  // first storage row of its fragment
        // Turns a storage row back into a row index; the mirroring is its own inverse. Top-left
        // with y = 1: r is 5, first is 4, firstIndex is 2, and row 1 must lie one RowLen (16
        // bytes) after row 2.
        const int32_t firstIndex = c.origin == kqboBOTTOMLEFT ? first : h - 1 - first;
        EXPECT_EQ(static_cast<uint8_t*>(b->GetScanline(y)) -
                      static_cast<uint8_t*>(b->GetScanline(firstIndex)),
                  (r % 2) * rowLen)
            << "row " << y;
      }
      break;
    }
    case Where::kFile: {
      ASSERT_EQ(b->Location(), kqFile);
      // Several rows mapped at once, each written back when freed.
      for (int32_t y = 0; y < h; ++y) {
        // GetRow keeps its mapping until the matching FreeRow, so all seven rows can be held
        // together, unlike the single working row behind GetScanline.
        auto* p = static_cast<uint8_t*>(b->GetRow(y));
        ASSERT_NE(p, nullptr);
        // Each row gets its own non-zero value, so a misplaced or unwritten row shows up in the
        // raw file.
        std::memset(p, 0x10 + y, static_cast<size_t>(rowLen));
      }
      EXPECT_EQ(b->FileStore().MappedCount(), h);
      // Freed in the reverse of the mapping order; the store must be read after this, because
      // freeing is what writes the rows back.
      for (int32_t y = h - 1; y >= 0; --y) b->FreeRow(y);
      EXPECT_EQ(b->FileStore().MappedCount(), 0);
      // Reads the file's bytes directly, bypassing the bitmap's row mapping, so that the mapping
      // is not checked against itself.
      TMemoryStream raw;
      ASSERT_TRUE(b->FileStore().CopyTo(raw, 0, rowLen * h));
      for (int32_t y = 0; y < h; ++y)
        EXPECT_EQ(raw.Memory()[storageRow(y) * rowLen], 0x10 + y) << "row " << y;
      break;
    }
    case Where::kFramework: {
      ASSERT_EQ(b->Location(), kqTBitmap);
      TBitmap* vcl = b->VclBitmap();
      ASSERT_NE(vcl, nullptr);
      EXPECT_EQ(vcl->PixelFormat(), pf24bit);
      for (int32_t y = 0; y < h; ++y)
        EXPECT_EQ(b->GetScanline(y), vcl->ScanLine(storageRow(y))) << "row " << y;
      break;
    }
  }
  // Reached after every case of the switch: an index just outside 0..h-1 yields null in all four
  // locations.
  EXPECT_EQ(b->GetScanline(-1), nullptr);
  EXPECT_EQ(b->GetScanline(h), nullptr);
}

// Builds names such as FragmentsTopLeft. GoogleTest wants parameter names that are unique and free
// of spaces and punctuation, so location and origin are simply joined.
std::string RowCaseName(const testing::TestParamInfo<RowCase>& i) {
  static const char* const kWhere[] = {"Block", "Fragments", "File", "Framework"};
  return std::string(kWhere[static_cast<int>(i.param.where)]) +
         (i.param.origin == kqboTOPLEFT ? "TopLeft" : "BottomLeft");
}

// Both origins for each of the four locations, eight cases in all.
INSTANTIATE_TEST_SUITE_P(
    BitmapLayouts, BitmapRowAddress,
    testing::Values(RowCase{Where::kBlock, kqboBOTTOMLEFT}, RowCase{Where::kBlock, kqboTOPLEFT},
                    RowCase{Where::kFragments, kqboBOTTOMLEFT},
                    RowCase{Where::kFragments, kqboTOPLEFT}, RowCase{Where::kFile, kqboBOTTOMLEFT},
                    RowCase{Where::kFile, kqboTOPLEFT}, RowCase{Where::kFramework, kqboBOTTOMLEFT},
                    RowCase{Where::kFramework, kqboTOPLEFT}),
    RowCaseName);

using BitmapStorage = BitmapFixture;

TEST_F(BitmapStorage, DefaultAllocationIsOneBlockWithRowZeroLast) {
  TKQBitmap b(100, 100, kq24RGB);
  EXPECT_EQ(b.Location(), kqMemory);
  // 100 pixels of 3 bytes are 300 bytes, already a multiple of 4, so no padding is added and row 0
  // starts at 99 * 300.
  EXPECT_EQ(b.RowLen(), 300);
  EXPECT_EQ(b.FragmentsCount(), 0);
  EXPECT_EQ(b.GetScanline(0), static_cast<uint8_t*>(b.Memory()) + 99 * 300);
  EXPECT_FALSE(b.Full());
}

TEST_F(BitmapStorage, MinFileSizeComesFromTheSettingsOrAvailableMemory) {
  // A non-negative setting is used as it stands; -1 below asks for a threshold derived from the
  // available memory.
  GlobalSettings().SetDefMinFileSize(12345);
  EXPECT_EQ(TKQBitmap().MinFileSize(), 12345);
  GlobalSettings().SetDefMinFileSize(-1);
  // The memory there is, not the machine's total.
  kqtest::THookScope memory(KQSetAvailableMemoryHook, [] { return int64_t(11000000); });
  // Roughly ten million. The expectation repeats the division in floating point so that both sides
  // truncate alike.
  EXPECT_EQ(TKQBitmap().MinFileSize(), static_cast<int64_t>(11000000 / 1.1));
  // A negative answer means the amount is unknown, and a fixed threshold of 33554432 bytes takes
  // over.
  kqtest::THookScope unknown(KQSetAvailableMemoryHook, [] { return int64_t(-1); });
  EXPECT_EQ(TKQBitmap().MinFileSize(), 33554432);
  // Taken when asked, not when the bitmap was made: memory freed since counts.
  TKQBitmap early;
  kqtest::THookScope freed(KQSetAvailableMemoryHook, [] { return int64_t(22000000); });
  EXPECT_EQ(early.MinFileSize(), static_cast<int64_t>(22000000 / 1.1));
  // A value set on the bitmap itself wins over the one derived from memory, although the hook is
  // still in force.
  early.SetMinFileSize(777);
  EXPECT_EQ(early.MinFileSize(), 777);
}

// A small bitmap does not ask how much memory is left (the system's figure
// costs more than its whole allocation); a large one does.
TEST_F(BitmapStorage, OnlyLargeBitmapsAskForTheMemoryLeft) {
  int asked = 0;
  // Counts the queries and reports 2^40 bytes free, so the large bitmap has no reason to leave
  // memory either.
  kqtest::THookScope availableMemoryHook(KQSetAvailableMemoryHook, [&asked] {
    ++asked;
    return int64_t(1) << 40;
  });
  {
    // 30,000 bytes here against 36,000,000 for the large one below; the limit between asking and
    // not asking lies somewhere in between.
    TKQBitmap small(100, 100, kq24RGB);
    EXPECT_EQ(small.Location(), kqMemory);
    EXPECT_EQ(asked, 0);
    TKQBitmap large(4000, 3000, kq24RGB);
    EXPECT_EQ(large.Location(), kqMemory);
    EXPECT_GT(asked, 0);
  }
}

TEST_F(BitmapStorage, LargeBitmapLivesInAnUnlinkedTemporaryFileUntilFreed) {
  UseFiles();
  auto b = std::make_unique<TKQBitmap>(10, 6, kq8g);
  ASSERT_EQ(b->Location(), kqFile);
  // The name is kept for the check after the bitmap is gone; the file behind it no longer has a
  // folder entry even now.
  const std::string name = b->FileStore().FileName();
  EXPECT_TRUE(std::regex_match(name, std::regex(dir_ + "/IMG-[0-9A-F]{8}\\.tmp"))) << name;
  // Only the open descriptor keeps it: nothing is left in the folder even
  // if the process dies.
  EXPECT_TRUE(HoldsOpen(name));
  EXPECT_TRUE(FolderEntries(dir_).empty());
  // The file holds the rows and nothing else: no header comes before row 0.
  EXPECT_EQ(b->FileStore().Size(), b->RowLen() * 6);
  // Row 5 maps bytes 5 x RowLen onwards.
  std::memset(b->GetScanline(5), 0x5A, static_cast<size_t>(b->RowLen()));
  b->GetScanline(0);  // releasing the working row writes it back
  TMemoryStream raw;
  // With the default bottom-left origin a file is stored top-down, so row 5 is also the sixth row
  // in the file.
  ASSERT_TRUE(b->FileStore().CopyTo(raw, 5 * b->RowLen(), b->RowLen()));
  EXPECT_EQ(raw.Memory()[0], 0x5A);
  // Destroying the bitmap closes the descriptor, which was the last thing keeping the unlinked
  // file alive.
  b.reset();
  EXPECT_FALSE(HoldsOpen(name));
}

TEST_F(BitmapStorage, TemporaryFileFolderFallsBackToTmpdir) {
  UseFiles();
  GlobalSettings().SetDefTempPath("");
  const char* old = getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards old
  // serves only as a null test, which tells an unset variable from an empty one.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  {
    TKQBitmap b(4, 4, kq24RGB);
    // rfind with position 0 matches at the start only, so this is a prefix test.
    EXPECT_EQ(b.FileStore().FileName().rfind(dir_ + "/IMG-", 0), 0u) << b.FileStore().FileName();
  }
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// The child makes a file-held bitmap and dies without cleaning up; the parent then looks for
// leftovers in the folder.
TEST_F(BitmapStorage, NoTemporaryFileOutlivesAProcessThatDies) {
  UseFiles();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TKQBitmap* leaked = new TKQBitmap(64, 64, kq24RGB);
    (void)leaked;
    // _exit runs no destructors or exit handlers, so nothing in the child tidies the file away.
    // The exit code carries the result, because a failed assertion in the child would not reach
    // the parent.
    _exit(leaked->Location() == kqFile ? 0 : 1);
  }
  int status = 0;
  // Waiting first makes sure the child has finished before the folder is inspected.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(FolderEntries(dir_).empty());
}

TEST_F(BitmapStorage, RefusedAllocationsLeaveTheBitmapEmpty) {
  // Fragments and disk are switched off, and the threshold is raised to the maximum, so no other
  // storage can rescue an allocation that should be refused.
  GlobalSettings().SetAutoFragmentBitmap(false);
  GlobalSettings().SetAutoLocateOnDisk(false);
  GlobalSettings().SetDefMinFileSize(INT64_MAX);
  // The two size cases fail for different reasons: INT32_MAX squared times 6 bytes is about 2.8e19
  // and overflows 64 bits, while INT32_MAX times 2^20 is about 2^51 bytes, which can be computed
  // but not had.
  struct Case {
    const char* why;
    int32_t w, h;
    TKQPixelFormat pf;
  } cases[] = {
      {"zero width", 0, 5, kq24RGB},
      {"negative height", 5, -1, kq24RGB},
      {"no format", 5, 5, kqnull},
      {"unknown format", 5, 5, static_cast<TKQPixelFormat>(99)},
      {"size beyond 64 bits", INT32_MAX, INT32_MAX, kq48RGB},
      {"more than the address space", INT32_MAX, 1 << 20, kq8g},
  };
  for (const Case& c : cases) {
    // A new bitmap per case, so that the zero width and height come from the refusal and not from
    // an earlier case.
    TKQBitmap b;
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.pf)) << c.why;
    EXPECT_TRUE(b.IsEmpty()) << c.why;
    EXPECT_EQ(b.Width(), 0) << c.why;
    EXPECT_EQ(b.Height(), 0) << c.why;
  }
}

TEST_F(BitmapStorage, NewPixelsAreZeroWithEveryAllocator) {
  for (TKQMemoryAllocator a : {kqmaVCL, kqmaSystem, kqmaAuto}) {
    for (int round = 0; round < 2; ++round) {
      // The second round likely reuses the first round's dirty memory.
      TKQBitmap b;
      // The allocator has to be chosen before Allocate, which uses it for the block.
      b.SetMemoryAllocator(a);
      ASSERT_TRUE(b.Allocate(37, 9, kq24RGB));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Memory()) % 64, 0u);
      for (int32_t y = 0; y < 9; ++y) {
        const std::vector<uint8_t> row = RowBytes(b, y);
        EXPECT_EQ(std::count(row.begin(), row.end(), 0), static_cast<long>(row.size()))
            << "allocator " << a << " row " << y;
      }
      // Leaves non-zero bytes in the memory just before it is released, so that the next round can
      // catch an allocator that does not clear it.
      b.Fill(0xABCDEF);
    }
  }
}

TEST_F(BitmapStorage, FailedBlockFallsBackToFragmentsThenToFile) {
  {
    TNoBlockBitmap b;
    // Three rows still get four fragments: ceiling(3 / 4) is one row each, and one fragment has no
    // row to hold.
    ASSERT_TRUE(b.Allocate(8, 3, kq8g));
    EXPECT_EQ(b.Location(), kqMemory);
    EXPECT_EQ(b.FragmentsCount(), 4);
    EXPECT_EQ(b.RowsPerFragment(), 1);
  }
  {
    TNoBlockBitmap b(true);
    ASSERT_TRUE(b.Allocate(8, 3, kq8g));
    EXPECT_EQ(b.Location(), kqFile);
    EXPECT_EQ(b.FragmentsCount(), 0);
  }
  {
    // With the disk ruled out as well, no storage is left and Allocate has to report failure.
    GlobalSettings().SetAutoLocateOnDisk(false);
    TNoBlockBitmap b(true);
    EXPECT_FALSE(b.Allocate(8, 3, kq8g));
    EXPECT_TRUE(b.IsEmpty());
  }
}

TEST_F(BitmapStorage, FrameworkLocationNarrowsSixteenBitGreyAndRefusesOthers) {
  TKQBitmap b;
  b.SetLocation(kqTBitmap);
  // Allocate succeeds but changes the format: the caller asked for 16 bits and must read
  // PixelFormat back. Ten 8-bit pixels are then padded from 10 to 12 bytes.
  ASSERT_TRUE(b.Allocate(10, 4, kq16g));
  EXPECT_EQ(b.PixelFormat(), kq8g);
  EXPECT_EQ(b.BitCount(), 8);
  EXPECT_EQ(b.RowLen(), 12);
  // These formats are refused instead of narrowed, and the bitmap stays empty.
  for (TKQPixelFormat pf : {kq32f, kqCMYK, kq48RGB, kqCIELab}) {
    TKQBitmap c;
    c.SetLocation(kqTBitmap);
    EXPECT_FALSE(c.Allocate(10, 4, pf)) << FormatName(pf);
    EXPECT_TRUE(c.IsEmpty());
  }
}

// Pixel values tell the two outcomes apart: kept storage still shows the last fill, new storage
// shows 0.
TEST_F(BitmapStorage, SameSizeAllocationKeepsPixelsUntilAReallocationIsDue) {
  TKQBitmap b(6, 3, kq8g);
  b.Fill(77);
  ASSERT_TRUE(b.Allocate(6, 3, kq8g));
  EXPECT_EQ(b.GetPixelByte(2, 1), 77);
  TKQBitmap other(6, 3, kq8g);
  other.Fill(9);
  b.Assign(&other);
  EXPECT_EQ(b.GetPixelByte(2, 1), 9);
  ASSERT_TRUE(b.Allocate(6, 3, kq8g));  // after Assign the next allocation is real
  EXPECT_EQ(b.GetPixelByte(2, 1), 0);
  ASSERT_TRUE(b.Allocate(6, 3, kq8g));
  b.Fill(5);
  ASSERT_TRUE(b.Allocate(6, 3, kq24RGB));  // another format: new pixels
  EXPECT_EQ(b.GetPixelRGB24(2, 1), (TRGB{0, 0, 0}));
}

TEST_F(BitmapStorage, BitAlignmentRebuildsMemoryRowsAndWaitsForFileRows) {
  TKQBitmap b(10, 2, kq24RGB);
  b.SetPixelRGB24(9, 1, TRGB{1, 2, 3});
  // Ten 24-bit pixels take 30 bytes; the default 32-bit alignment pads them to 32, the 8-bit one
  // does not. The rows are rebuilt at once, so the pixel must be found again at its new offset.
  b.SetBitAlignment(8);
  EXPECT_EQ(b.RowLen(), 30);
  EXPECT_EQ(b.GetPixelRGB24(9, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(b.GetScanline(0), static_cast<uint8_t*>(b.Memory()) + 30);
  b.SetBitAlignment(3);  // not a whole number of bytes: refused
  EXPECT_EQ(b.BitAlignment(), 8);
  EXPECT_EQ(b.GetPixelRGB24(9, 1), (TRGB{1, 2, 3}));

  UseFiles();
  TKQBitmap f(10, 2, kq24RGB);
  ASSERT_EQ(f.Location(), kqFile);
  // In a file the new alignment is only recorded: RowLen stays 32 until the next Allocate. That
  // call must really reallocate, although size and format are unchanged.
  f.SetBitAlignment(8);
  EXPECT_EQ(f.BitAlignment(), 8);
  EXPECT_EQ(f.RowLen(), 32);
  ASSERT_TRUE(f.Allocate(10, 2, kq24RGB));
  EXPECT_EQ(f.RowLen(), 30);
}

TEST_F(BitmapStorage, EncapsulatedMemoryIsAViewInEitherOrigin) {
  // Three 8-bit pixels padded to 4 bytes per row, times three rows. Each byte holds its own
  // offset, so a pixel's value tells which address was read.
  std::vector<uint8_t> mem(4 * 3, 0);
  for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(i);
  {
    TKQBitmap b;
    b.EncapsulateMemory(mem.data(), 3, 3, kq8g, true, kqboTOPLEFT);
    EXPECT_TRUE(b.EncapsulatedFromMemory());
    EXPECT_EQ(b.GetScanline(0), mem.data());
    // Column 1 of row 2 lies at offset 2 * 4 + 1 = 9.
    EXPECT_EQ(b.GetPixelByte(1, 2), 9);
  }
  {
    TKQBitmap b(8, 8, kq24RGB);  // own storage is released, not leaked
    b.EncapsulateMemory(mem.data(), 3, 3, kq8g, false, kqboBOTTOMLEFT);
    // With a bottom-left origin row 0 is the last row in memory, at offset 2 * 4 = 8.
    EXPECT_EQ(b.GetScanline(0), mem.data() + 8);
  }
  EXPECT_EQ(mem[5], 5);  // the caller's memory outlives the bitmap untouched
}

TEST_F(BitmapStorage, SwitchToHandsOverStorageAndAlpha) {
  TKQBitmap a(4, 4, kq8p);
  a.SetOrigin(kqboTOPLEFT);
  a.SetPalette(3, TRGB{1, 2, 3});
  a.SetPixelByte(1, 1, 3);
  a.SetAlpha(1, 1, 40);
  // Remembered to prove that the alpha channel object itself moves to the target and is not
  // copied.
  TKQBitmap* alpha = a.AlphaChannelOpt();
  TKQBitmap t;
  a.SwitchTo(&t);
  EXPECT_TRUE(a.IsEmpty());
  // The source falls back to its defaults, origin included, and does not stay a top-left bitmap
  // without pixels.
  EXPECT_EQ(a.PixelFormat(), kqnull);
  EXPECT_EQ(a.Origin(), kqboBOTTOMLEFT);
  EXPECT_FALSE(a.HasAlphaChannel());
  EXPECT_EQ(a.PaletteLength(), 0);
  EXPECT_EQ(t.Width(), 4);
  EXPECT_EQ(t.Origin(), kqboTOPLEFT);
  EXPECT_EQ(t.AlphaChannelOpt(), alpha);
  // Pixels looks the stored index 3 up in the palette, so this covers both the pixel and the
  // palette entry.
  EXPECT_EQ(t.Pixels(1, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(t.Alpha(1, 1), 40);
}

// TakeImage is AssignImage from a bitmap that is discarded after: whatever
// the two bitmaps' layouts, the target ends as AssignImage leaves it, and
// where the layouts agree it keeps the source's block instead of a copy.
TEST_F(BitmapStorage, TakeImageEndsAsAssignImageAndKeepsTheBlockWhenItCan) {
  // The two functions prepare the target and the source before the transfer; blockTaken says
  // whether the source's memory may be adopted as it is. It is false where origin, row alignment
  // or location differ.
  struct Case {
    const char* name;
    std::function<void(TKQBitmap&)> target, source;
    bool blockTaken;
  };
  const auto none = [](TKQBitmap&) {};
  const Case cases[] = {
      {"same layout", none, none, true},
      {"target held an image and alpha",
       [](TKQBitmap& t) {
         t.Allocate(9, 9, kq8g);
         t.SetAlpha(0, 0, 1);  // the alpha channel object is kept
       },
       none, true},
      {"source top-down", none, [](TKQBitmap& s) { s.SetOrigin(kqboTOPLEFT); }, false},
      {"target rows on bytes", [](TKQBitmap& t) { t.SetBitAlignment(8); }, none, false},
      {"target in the framework", [](TKQBitmap& t) { t.SetLocation(kqTBitmap); }, none, false},
      {"target goes to a file", [](TKQBitmap& t) { t.SetMinFileSize(10); }, none, false},
  };
  for (const TKQPixelFormat pf : {kq24RGB, kq8p, kq1g}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(pf));
      // Builds identical sources for both routes; two are needed because TakeImage empties its
      // source. The preparation runs before Allocate, so the origin is already set when the rows
      // are filled.
      auto make = [&](TKQBitmap& src) {
        c.source(src);
        ASSERT_TRUE(src.Allocate(13, 5, pf));
        for (int32_t y = 0; y < 5; ++y) {
          auto* row = static_cast<uint8_t*>(src.GetScanline(y));
          // Fills the padding too. The longest row is 40 bytes, so the largest value is 39 * 5 + 4
          // = 199 and nothing wraps.
          for (int64_t x = 0; x < src.RowLen(); ++x) row[x] = static_cast<uint8_t>(x * 5 + y);
        }
        if (pf == kq8p) src.SetPalette(7, TRGB{7, 8, 9});
      };
      TKQBitmap assigned, taken, src1, src2;
      c.target(assigned);
      c.target(taken);
      make(src1);
      make(src2);
      // Has to be read before TakeImage, after which src2 no longer owns a block.
      void* block = src2.Memory();
      assigned.AssignImage(&src1);
      taken.TakeImage(&src2);
      EXPECT_TRUE(src2.IsEmpty());
      // The same address means the block was handed over, a different one that the pixels were
      // copied.
      EXPECT_EQ(taken.Memory() == block, c.blockTaken);
      EXPECT_EQ(taken.Location(), assigned.Location());
      EXPECT_EQ(taken.Origin(), assigned.Origin());
      EXPECT_EQ(taken.PixelFormat(), pf);
      ASSERT_EQ(taken.RowLen(), assigned.RowLen());
      ASSERT_EQ(taken.Width(), 13);
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(taken.Pixels(x, y), assigned.Pixels(x, y));
      EXPECT_EQ(taken.PaletteLength(), assigned.PaletteLength());
      EXPECT_EQ(taken.HasAlphaChannel(), assigned.HasAlphaChannel());
      // A load tells by this count whether its reader delivered an image.
      EXPECT_EQ(taken.ReplaceCount(), assigned.ReplaceCount());
    }
  }
}

// A copy that cannot be made (no memory for the new pixels, and no file
// allowed) leaves the target's picture as it was, whether the source is
// held in memory or in a file; TakeImage, which cannot take a file-held
// source's block instead, raises std::bad_alloc.
TEST_F(BitmapStorage, CopyThatCannotBeMadeKeepsTheTarget) {
  // Allocates normally until refuse is set, so the target can first be given a picture that a
  // failed copy might damage.
  class TRefusingBitmap : public TKQBitmap {
   public:
    bool refuse = false;

   protected:
    void* AllocateBlock(int64_t Size, TKQMemoryAllocator A) override {
      return refuse ? nullptr : TKQBitmap::AllocateBlock(Size, A);
    }
    void* AllocateFragment(int64_t Size) override {
      return refuse ? nullptr : TKQBitmap::AllocateFragment(Size);
    }
  };
  struct Case {
    const char* name;
    bool sourceInFile, take;
  };
  const Case cases[] = {{"assigned from memory", false, false},
                        {"assigned from a file", true, false},
                        {"taken from a file", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap source;
    // A threshold of 0 sends even this small image to a file.
    if (c.sourceInFile) source.SetMinFileSize(0);
    ASSERT_TRUE(source.Allocate(9, 7, kq24RGB));
    ASSERT_EQ(source.Location(), c.sourceInFile ? kqFile : kqMemory);
    source.Fill(0x123456);
    TRefusingBitmap target;
    ASSERT_TRUE(target.Allocate(13, 5, kq8g));
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 13; ++x) static_cast<uint8_t*>(target.GetScanline(y))[x] = x + y;
    target.SetAlpha(2, 3, 77);
    // Disk fallback goes off only now, since the file-held source needed a file above. Together
    // with refuse this closes every route to new pixels for the target.
    GlobalSettings().SetAutoLocateOnDisk(false);
    target.refuse = true;
    bool raised = false;
    try {
      if (c.take)
        target.TakeImage(&source);
      else
        target.AssignImage(&source);
    } catch (const std::bad_alloc&) {
      raised = true;
    }
    // Memory and disk are allowed again before the checks, which also run for the remaining cases.
    target.refuse = false;
    GlobalSettings().SetAutoLocateOnDisk(true);
    // AssignImage gives up without an exception; TakeImage must raise one.
    EXPECT_EQ(raised, c.take);
    // A refused take leaves the source's picture with it too.
    ASSERT_EQ(source.Width(), 9);
    ASSERT_EQ(source.Height(), 7);
    ASSERT_FALSE(source.IsEmpty());
    // The last row is still reachable, so the source kept its storage and not just its dimensions.
    ASSERT_TRUE(source.GetScanline(6) != nullptr);
    ASSERT_EQ(target.Width(), 13);
    ASSERT_EQ(target.Height(), 5);
    EXPECT_EQ(target.PixelFormat(), kq8g);
    EXPECT_EQ(target.Location(), kqMemory);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 13; ++x)
        ASSERT_EQ(static_cast<const uint8_t*>(target.GetScanline(y))[x], x + y);
    ASSERT_TRUE(target.HasAlphaChannel());
    EXPECT_EQ(target.Alpha(2, 3), 77);
  }
}

// The image's colour profile travels with its pixels: copies take it, a
// hand-over moves it, freeing the image drops it, and moving the storage to
// another location keeps it.
TEST_F(BitmapStorage, ColourProfileFollowsThePixels) {
  // Arbitrary bytes will do, because the test compares the raw contents of the profile.
  const std::vector<uint8_t> profile = {1, 2, 3, 4, 5};
  auto withProfile = [&] {
    auto b = std::make_unique<TKQBitmap>(3, 2, kqCMYK);
    b->ColorProfile()->LoadFromBuffer(profile.data(), static_cast<int32_t>(profile.size()));
    return b;
  };
  // A bitmap without a profile object may return null here; it is read as an empty profile, so one
  // comparison covers both cases.
  auto raw = [](TKQBitmap& b) {
    return b.ColorProfileOpt() ? b.ColorProfileOpt()->Raw() : std::vector<uint8_t>{};
  };
  {
    auto src = withProfile();
    TKQBitmap copy, image;
    copy.Assign(src.get());
    image.AssignImage(src.get());
    EXPECT_EQ(raw(copy), profile);
    EXPECT_EQ(raw(image), profile);
    TKQBitmap plain(2, 2, kq24RGB);
    // The copy still holds a profile from the first Assign, so this shows that a stale one is
    // removed.
    copy.Assign(&plain);
    EXPECT_TRUE(raw(copy).empty()) << "a source without profile leaves none";
  }
  {
    auto src = withProfile();
    TKQBitmap target;
    src->SwitchTo(&target);
    EXPECT_EQ(raw(target), profile);
    EXPECT_TRUE(raw(*src).empty());
  }
  {
    auto src = withProfile();
    src->FreeImage(true);
    EXPECT_TRUE(raw(*src).empty());
  }
  {
    // An RGB image is used here because the framework location refuses kqCMYK, and the move would
    // not take place.
    TKQBitmap rgb(3, 2, kq24RGB);
    rgb.ColorProfile()->LoadFromBuffer(profile.data(), static_cast<int32_t>(profile.size()));
    rgb.SetLocation(kqTBitmap);
    ASSERT_EQ(rgb.Location(), kqTBitmap);
    EXPECT_EQ(raw(rgb), profile);
  }
}

// A bitmap made of a rectangle of another keeps every pixel in its place,
// also where the rectangle reaches beyond the image; what lies outside is 0.
TEST_F(BitmapStorage, RectangleCopyKeepsPlacesBeyondTheEdges) {
  TKQBitmap image(4, 3, kq8g);
  // Values run from 1 to 24 and are never 0, so a 0 in the copy can only mean a place outside the
  // image.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) image.SetPixelByte(x, y, static_cast<uint8_t>(10 * y + x + 1));
  struct Case {
    // Left, top, right and bottom, with right and bottom included: 1..2 is two pixels wide.
    int32_t l, t, r, b;
  };
  // In turn: wholly inside, over the top left corner, over the bottom right corner, and around the
  // whole image.
  for (const Case& c :
       {Case{1, 1, 2, 2}, Case{-2, -1, 1, 1}, Case{2, 1, 6, 4}, Case{-3, -3, 6, 5}}) {
    SCOPED_TRACE(testing::Message() << c.l << "," << c.t << "," << c.r << "," << c.b);
    TKQBitmap part(&image, c.l, c.t, c.r, c.b);
    ASSERT_EQ(part.Width(), c.r - c.l + 1);
    for (int32_t y = 0; y < part.Height(); ++y)
      for (int32_t x = 0; x < part.Width(); ++x) {
        // Moves from the copy's coordinates to the image's. For the rectangle -2,-1,1,1 the copy's
        // pixel (2,1) is the image's (0,0) and holds 1, while the copy's (0,0) lies outside and is
        // 0.
        const int32_t ix = x + c.l, iy = y + c.t;
        const bool inside = ix >= 0 && iy >= 0 && ix < 4 && iy < 3;
        ASSERT_EQ(part.GetPixelByte(x, y), inside ? 10 * iy + ix + 1 : 0) << x << "," << y;
      }
  }
}

// A refused move is described by expect being equal to from.
struct MoveCase {
  TKQLocation from, to;
  TKQPixelFormat pf;
  TKQLocation expect;  // where the pixels end up
};

class BitmapLocationMove : public BitmapFixture, public testing::WithParamInterface<MoveCase> {};

// Moving between locations keeps every pixel, the palette and the alpha
// channel; a location that cannot hold the format leaves the image where it was.
TEST_P(BitmapLocationMove, KeepsThePixels) {
  const MoveCase c = GetParam();
  if (c.from == kqFile) UseFiles();
  TKQBitmap b;
  // The framework location has to be chosen before Allocate for the image to start there.
  if (c.from == kqTBitmap) b.SetLocation(kqTBitmap);
  ASSERT_TRUE(b.Allocate(9, 5, c.pf));
  ASSERT_EQ(b.Location(), c.from);
  // Changed after the allocation, because a file-held start needs the low threshold. 0 lets this
  // small image go to a file; 2^40 keeps it from being sent to one when the goal is elsewhere.
  GlobalSettings().SetDefMinFileSize(c.to == kqFile ? 0 : int64_t{1} << 40);
  b.SetMinFileSize(c.to == kqFile ? 0 : int64_t{1} << 40);
  PaintRows(b);
  if (c.pf == kq8p) b.SetPalette(200, TRGB{9, 8, 7});
  b.SetAlpha(2, 3, 99);
  std::vector<std::vector<uint8_t>> before;
  for (int32_t y = 0; y < 5; ++y) before.push_back(RowBytes(b, y));
  b.SetLocation(c.to);
  EXPECT_EQ(b.Location(), c.expect);
  ASSERT_EQ(b.Width(), 9);
  ASSERT_EQ(b.PixelFormat(), c.pf);
  // Rows are compared without their padding, which is not part of the picture. Nine pixels take 27
  // bytes at 24 bits and (9 + 7) / 8 = 2 bytes at 1 bit.
  const size_t pixelBytes = static_cast<size_t>((9 * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < 5; ++y) {
    std::vector<uint8_t> row = RowBytes(b, y);
    row.resize(pixelBytes);
    std::vector<uint8_t> want = before[static_cast<size_t>(y)];
    want.resize(pixelBytes);
    EXPECT_EQ(row, want) << "row " << y;
  }
  if (c.pf == kq8p) {
    EXPECT_EQ(b.Palette(200), (TRGB{9, 8, 7}));
  }
  EXPECT_EQ(b.Alpha(2, 3), 99);
}

// The last two cases ask for formats the framework bitmap cannot hold, so the image must stay in
// memory or in its file.
INSTANTIATE_TEST_SUITE_P(BitmapMoves, BitmapLocationMove,
                         testing::Values(MoveCase{kqMemory, kqFile, kq24RGB, kqFile},
                                         MoveCase{kqFile, kqMemory, kq48RGB, kqMemory},
                                         MoveCase{kqMemory, kqTBitmap, kq8p, kqTBitmap},
                                         MoveCase{kqMemory, kqTBitmap, kq1g, kqTBitmap},
                                         MoveCase{kqMemory, kqTBitmap, kq32RGB, kqTBitmap},
                                         MoveCase{kqTBitmap, kqMemory, kq24RGB, kqMemory},
                                         MoveCase{kqTBitmap, kqFile, kq8g, kqFile},
                                         MoveCase{kqMemory, kqTBitmap, kq32f, kqMemory},
                                         MoveCase{kqFile, kqTBitmap, kqCMYK, kqFile}),
                         [](const testing::TestParamInfo<MoveCase>& i) {
                           return std::string(LocationName(i.param.from)) + "To" +
                                  LocationName(i.param.to) + "_" + FormatName(i.param.pf);
                         });

// Narrowing takes the high byte and does not rescale: 0xFF01 becomes 0xFF, where a division by 257
// would give 0xFE.
TEST_F(BitmapStorage, SixteenBitGreyMovedIntoTheFrameworkKeepsHighBytes) {
  TKQBitmap b(3, 2, kq16g);
  b.SetPixelWord(0, 0, 0x1234);
  b.SetPixelWord(2, 1, 0xFF01);
  b.SetLocation(kqTBitmap);
  ASSERT_EQ(b.Location(), kqTBitmap);
  ASSERT_EQ(b.PixelFormat(), kq8g);
  EXPECT_EQ(b.GetPixelByte(0, 0), 0x12);
  EXPECT_EQ(b.GetPixelByte(2, 1), 0xFF);
}

// Saved states form a stack: red is saved first, then blue, so restoring brings back blue and then
// red. TRGB lists blue first, which is why red reads {0, 0, 255}.
TEST_F(BitmapStorage, SaveAndRestoreStateBringBackThePixels) {
  TKQBitmap b(4, 4, kq24RGB);
  b.Fill(clRed);
  b.SaveState();
  EXPECT_EQ(b.GetPixelRGB24(1, 1), (TRGB{0, 0, 255}));  // it continues with a copy
  b.Fill(clBlue);
  b.SaveState();
  b.Fill(clLime);
  b.RestoreState();
  EXPECT_EQ(b.GetPixelRGB24(3, 3), (TRGB{255, 0, 0}));
  b.RestoreState();
  EXPECT_EQ(b.GetPixelRGB24(3, 3), (TRGB{0, 0, 255}));
  b.RestoreState();  // nothing left: unchanged
  EXPECT_EQ(b.GetPixelRGB24(3, 3), (TRGB{0, 0, 255}));
}

TEST_F(BitmapStorage, SizeSettersKeepTheOverlap) {
  // Memory goes first because UseFiles, once called, is not undone within the loop.
  for (bool file : {false, true}) {
    if (file) UseFiles();
    TKQBitmap b(4, 3, kq8g);
    b.SetPixelByte(1, 2, 50);
    b.SetPixelByte(3, 0, 60);
    b.SetAlpha(1, 2, 7);
    // Each setter rebuilds the storage, so the pixels must survive two changes in a row before
    // they are checked.
    b.SetWidth(6);
    b.SetHeight(5);
    EXPECT_EQ(b.Width(), 6);
    EXPECT_EQ(b.Height(), 5);
    EXPECT_EQ(b.GetPixelByte(1, 2), 50) << "file " << file;
    EXPECT_EQ(b.GetPixelByte(3, 0), 60);
    EXPECT_EQ(b.GetPixelByte(5, 4), 0);
    // The alpha channel has to be resized along with the image, or its coordinates would no longer
    // match.
    EXPECT_EQ(b.AlphaChannelOpt()->Width(), 6);
    EXPECT_EQ(b.Alpha(1, 2), 7);
    // Shrinking to two columns drops the pixel at x = 3 but must keep the one at x = 1.
    b.SetWidth(2);
    EXPECT_EQ(b.GetPixelByte(1, 2), 50);
  }
}

}  // namespace
