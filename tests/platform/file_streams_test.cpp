// The memory stream's growth and the file that replaces its target only
// when complete.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/replace_file.h"
#include "platform/stream.h"
#include "support/files.h"

namespace {

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> v(Size);
  for (size_t i = 0; i < Size; ++i) v[i] = static_cast<uint8_t>(i * 131 + Seed + (i >> 16));
  return v;
}

std::vector<uint8_t> Contents(TMemoryStream& s) {
  return {s.Memory(), s.Memory() + s.Size()};
}

// Rows written one after another keep every byte while the stream grows
// from the heap into a mapping and on through several more sizes.
TEST(MemoryStream, GrowingKeepsEveryByte) {
  TMemoryStream s;
  const std::vector<uint8_t> row = Pattern(12000, 7);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 700; ++i) {  // 8.4 MB
    std::vector<uint8_t> r = row;
    r[0] = static_cast<uint8_t>(i);
    s.WriteBuffer(r.data(), static_cast<int64_t>(r.size()));
    expected.insert(expected.end(), r.begin(), r.end());
  }
  EXPECT_EQ(s.Size(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_TRUE(Contents(s) == expected);
}

// Memory the stream keeps from bytes written earlier must not show through
// where it grows again, on the heap and in a mapping alike.
TEST(MemoryStream, GapsAndGrownSizesReadAsZero) {
  for (const int64_t size : {int64_t{300}, int64_t{3} << 20}) {
    SCOPED_TRACE(size);
    TMemoryStream s;
    const std::vector<uint8_t> ff(static_cast<size_t>(size), 0xFF);
    s.WriteBuffer(ff.data(), size);
    s.SetSize(10);
    EXPECT_EQ(s.Position(), 10);
    s.Seek(size / 2, soBeginning);
    const uint8_t one = 1;
    s.WriteBuffer(&one, 1);
    ASSERT_EQ(s.Size(), size / 2 + 1);
    EXPECT_EQ(s.Memory()[9], 0xFF);
    for (int64_t i = 10; i < size / 2; ++i) ASSERT_EQ(s.Memory()[i], 0) << i;
    EXPECT_EQ(s.Memory()[size / 2], 1);
    s.SetSize(5);
    s.SetSize(size);
    for (int64_t i = 5; i < size; ++i) ASSERT_EQ(s.Memory()[i], 0) << i;
  }
}

TEST(MemoryStream, LoadClearAndReadBack) {
  TMemoryStream a, b;
  const std::vector<uint8_t> data = Pattern(2 << 20, 3);
  a.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  b.WriteBuffer("stale", 5);
  b.LoadFromStream(a);
  EXPECT_EQ(b.Position(), 0);
  EXPECT_TRUE(Contents(b) == data);
  std::vector<uint8_t> back(100);
  b.Seek(-100, soEnd);
  EXPECT_EQ(b.Read(back.data(), 1000), 100);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.end() - 100));
  b.Clear();
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.Memory(), nullptr);
  EXPECT_EQ(b.Read(back.data(), 1), 0);
}

// A writer's usual moves (rows in small pieces, a header patched after the
// body, blocks of 64 KB and more, a look back at what was written)
// give exactly the bytes a plain file would hold, and only at Commit.
TEST(ReplaceFile, BufferedWritesSeeksAndReadsGiveTheSameBytes) {
  kqtest::TScratchDir dir;
  const std::string name = dir / "out.bin";
  kqtest::WriteFileBytes(name, {'o', 'l', 'd'});
  std::vector<uint8_t> expected(16, 0);
  {
    TKQReplaceFileStream f(name);
    f.WriteBuffer(expected.data(), 16);  // a header to patch later
    for (int i = 0; i < 50; ++i) {
      const std::vector<uint8_t> row = Pattern(7001, static_cast<uint8_t>(i));
      f.WriteBuffer(row.data(), 7001);
      expected.insert(expected.end(), row.begin(), row.end());
    }
    // Blocks of a codec's own size (written past the buffer) between rows.
    for (int i = 0; i < 3; ++i) {
      const std::vector<uint8_t> block =
          Pattern(i == 1 ? 65536 : 70001, static_cast<uint8_t>(60 + i));
      f.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
      expected.insert(expected.end(), block.begin(), block.end());
      const std::vector<uint8_t> row = Pattern(333, static_cast<uint8_t>(80 + i));
      f.WriteBuffer(row.data(), 333);
      expected.insert(expected.end(), row.begin(), row.end());
    }
    // A block that starts inside the waiting bytes overwrites their end.
    f.Seek(-100, soCurrent);
    const std::vector<uint8_t> over = Pattern(70001, 70);
    f.WriteBuffer(over.data(), static_cast<int64_t>(over.size()));
    expected.resize(expected.size() - 100);
    expected.insert(expected.end(), over.begin(), over.end());
    const std::vector<uint8_t> big = Pattern(600000, 99);
    f.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_EQ(f.Size(), static_cast<int64_t>(expected.size()));
    // Patch the header far behind the buffer, then a spot inside it.
    f.Seek(0, soBeginning);
    f.WriteBuffer("HEAD", 4);
    std::memcpy(expected.data(), "HEAD", 4);
    f.Seek(-3, soEnd);
    f.WriteBuffer("xyz", 3);
    std::memcpy(expected.data() + expected.size() - 3, "xyz", 3);
    // Writes past the end leave a gap of zeros.
    f.Seek(5, soEnd);
    f.WriteBuffer("!", 1);
    expected.insert(expected.end(), 5, 0);
    expected.push_back('!');
    uint8_t back[8];
    f.Seek(16 + 7001, soBeginning);
    f.ReadBuffer(back, 8);
    EXPECT_TRUE(std::equal(back, back + 8, expected.begin() + 16 + 7001));
    EXPECT_EQ(f.Position(), 16 + 7001 + 8);
    EXPECT_EQ(kqtest::ReadFileBytes(name), (std::vector<uint8_t>{'o', 'l', 'd'}));
    f.Commit();
  }
  EXPECT_TRUE(kqtest::ReadFileBytes(name) == expected);
  EXPECT_EQ(kqtest::FolderEntries(dir.Dir()), std::vector<std::string>{"out.bin"});
}

TEST(ReplaceFile, WithoutCommitNothingChanges) {
  kqtest::TScratchDir dir;
  const std::string old = dir / "old.bin", fresh = dir / "new.bin";
  kqtest::WriteFileBytes(old, {'o', 'l', 'd'});
  for (const std::string& name : {old, fresh}) {
    TKQReplaceFileStream f(name);
    const std::vector<uint8_t> data = Pattern(1 << 20, 1);
    f.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  EXPECT_EQ(kqtest::ReadFileBytes(old), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(kqtest::FolderEntries(dir.Dir()), std::vector<std::string>{"old.bin"});
}

// A stream cut short (a writer that rewrites its output) answers the new
// size, and a write at its end follows the kept bytes without a gap.
TEST(ReplaceFile, SetSizeShrinksWhatSizeAndSeeksFromTheEndSee) {
  kqtest::TScratchDir dir;
  const std::string name = dir / "out.bin";
  const std::vector<uint8_t> data = Pattern(5000, 3);
  {
    TKQReplaceFileStream f(name);
    f.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    f.SetSize(100);
    EXPECT_EQ(f.Size(), 100);
    EXPECT_EQ(f.Seek(0, soEnd), 100);
    f.WriteBuffer("end", 3);
    EXPECT_EQ(f.Size(), 103);
    f.Commit();
  }
  std::vector<uint8_t> expected(data.begin(), data.begin() + 100);
  expected.insert(expected.end(), {'e', 'n', 'd'});
  EXPECT_TRUE(kqtest::ReadFileBytes(name) == expected);
}

TEST(ReplaceFile, TargetsThatCannotBeReplacedAreRefused) {
  kqtest::TScratchDir dir;
  EXPECT_THROW(TKQReplaceFileStream(dir.Dir()), EFCreateError);
  EXPECT_THROW(TKQReplaceFileStream(dir / "no-such-folder/x.bin"), EFCreateError);
  EXPECT_THROW(TKQReplaceFileStream(""), EFCreateError);
  EXPECT_FALSE(TKQReplaceFileStream::Replaceable(dir.Dir()));
  EXPECT_FALSE(TKQReplaceFileStream::Replaceable("/dev/null"));
  EXPECT_TRUE(TKQReplaceFileStream::Replaceable(dir / "new.bin"));
  EXPECT_TRUE(kqtest::FolderEntries(dir.Dir()).empty());
}

}  // namespace
