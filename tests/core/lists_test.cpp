/*
 * Exercises the containers: typed lists over one block of memory, a hash table from integers to
 * integers, a growing byte array, a string list and a directory reader. Exact capacities are
 * checked along with the contents, so a change to the growth rules shows up here. The directory
 * tests build their own temporary folder and remove it afterwards, and the date test sets the time
 * zone for the whole process and puts it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/defs.h"
#include "core/lists.h"

namespace fs = std::filesystem;

TEST(KQList, IntegerListGrowsAndShrinksItsBlock) {
  TKQIntegerList l;
  EXPECT_EQ(l.ItemSize(), 4);
  // Adding to a full list doubles the block, whereas Delete cuts it down to the count, here from 4
  // to 2.
  const int32_t capacities[] = {1, 2, 4};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.Add(5 + 2 * i), i);
    EXPECT_EQ(l.Capacity(), capacities[i]);
  }
  l.Delete(1);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Capacity(), 2);
  EXPECT_EQ(l.Items(0), 5);
  EXPECT_EQ(l.Items(1), 9);
  EXPECT_EQ(l.IndexOf(9), 1);
  EXPECT_EQ(l.IndexOf(7), -1);
  l.Delete(5);
  l.Delete(-1);
  EXPECT_EQ(l.Count(), 2);
  // An index at or beyond the count appends; inside, the block is exact.
  l.Insert(10, 11);
  EXPECT_EQ(l.Items(2), 11);
  // The block held three items, and inserting inside the list makes room for exactly one more, not
  // for a doubling.
  l.Insert(0, 3);
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Capacity(), 4);
  const int32_t expected[] = {3, 5, 9, 11};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.Items(i), expected[i]);
  l.SetItems(1, 6);
  l.SetItems(99, 1);  // ignored
  EXPECT_EQ(l.Items(1), 6);
  EXPECT_THROW(l.Items(4), EKQException);
  EXPECT_THROW(l.Items(-1), EKQException);
  EXPECT_THROW(l.Insert(-1, 0), EKQException);
  EXPECT_THROW(l.SetCount(-1), EKQException);
  // Shrinking keeps the block; growing again gives zeroed items.
  l.SetCount(1);
  EXPECT_EQ(l.Capacity(), 4);
  l.SetCount(3);
  // Held 9 before the list was cut to one item; the old bytes are still in the kept block and must
  // be cleared when the count grows over them.
  EXPECT_EQ(l.Items(2), 0);
  EXPECT_TRUE(l.Changed().Contains(kqlItems));
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Capacity(), 0);
  EXPECT_TRUE(l.Changed().Empty());
}

TEST(KQList, CurrentValueEventsMayRewriteTheValue) {
  int gets = 0;
  TKQIntegerList l(
      [&](TObject*, void* v) {
        ++gets;
        *static_cast<int32_t*>(v) += 100;
      },
      [](TObject*, void* v) { *static_cast<int32_t*>(v) = 3; });
  l.SetCurrentValue(42);
  EXPECT_TRUE(l.Changed().Contains(kqlCurrentValue));
  EXPECT_FALSE(l.Changed().Contains(kqlRange));
  EXPECT_EQ(l.CurrentValue(), 103);  // the setter stored 3, the getter added 100
  // Storing the value must not call the getter, only reading it does.
  EXPECT_EQ(gets, 1);
  l.SetRangeStep(2);
  EXPECT_TRUE(l.Changed().Contains(kqlRange));

  TKQDoubleList d;
  d.SetCurrentValue(1.5);
  EXPECT_EQ(d.CurrentValue(), 1.5);
}

TEST(KQList, AssignCopiesExactlyAndRefusesOtherClasses) {
  TKQDoubleList src;
  for (double v : {1.0, -0.0, 2.5}) src.Add(v);
  src.SetRangeMin(-1);
  src.SetRangeMax(9);
  src.SetCurrentValue(2.5);
  TKQDoubleList dst;
  // More items than the source has, so that Assign must drop the surplus and shrink the block to
  // 3; the Add further down then doubles it to 6.
  for (int i = 0; i < 10; ++i) dst.Add(i);
  dst.Assign(&src);
  EXPECT_EQ(dst.Count(), 3);
  EXPECT_EQ(dst.Capacity(), 3);
  EXPECT_EQ(dst.RangeMax(), 9);
  EXPECT_EQ(dst.CurrentValue(), 2.5);
  EXPECT_EQ(dst.Changed().Count(), src.Changed().Count());
  dst.Add(7);
  EXPECT_EQ(dst.Capacity(), 6);
  // Items compare by their bytes: 0.0 is not -0.0.
  EXPECT_EQ(dst.IndexOf(-0.0), 1);
  EXPECT_EQ(dst.IndexOf(0.0), -1);
  dst.Assign(&dst);
  dst.Assign(nullptr);
  EXPECT_EQ(dst.Count(), 4);

  TKQIntegerList ints;
  ints.Add(1);
  try {
    ints.Assign(&src);
    ADD_FAILURE();
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Invalid class typecast");
  }
  // The class is checked before anything is copied: a refused Assign leaves the count, the item
  // size and the items as they were.
  EXPECT_EQ(ints.Count(), 1);
  EXPECT_EQ(ints.ItemSize(), 4);
  EXPECT_EQ(ints.Items(0), 1);
}

TEST(KQList, RecordListHoldsRecordsOfItsSize) {
  struct Rec {
    int32_t x, y;
    uint8_t tag[5];
  };
  TKQRecordList l(sizeof(Rec));
  const Rec a{1, 2, {1, 2, 3, 4, 5}}, b{3, 4, {0}}, c{5, 6, {9}};
  EXPECT_EQ(l.Add(&a), 0);
  EXPECT_EQ(l.Add(&c), 1);
  l.Insert(1, &b);
  EXPECT_EQ(l.IndexOf(&b), 1);
  EXPECT_EQ(static_cast<Rec*>(l.Items(2))->y, 6);
  EXPECT_EQ(static_cast<Rec*>(l.Items(0))->tag[4], 5);
  EXPECT_THROW(TKQRecordList(0), EKQException);
}

TEST(Hash1, ChainsKeepInsertionOrderWithinABucket) {
  THash1 h(4);
  // Size 4 means 16 buckets, chosen by the low four bits of the key: 33, 1 and 17 all fall into
  // bucket 1, and 2 goes to bucket 2. Insert2 hands back the bucket and the item, which together
  // address the value.
  for (int32_t k : {33, 2, 1, 17}) {
    int32_t bucket;
    THash1Item* item;
    ASSERT_TRUE(h.Insert2(k, bucket, item));
    EXPECT_EQ(bucket, k & 15);
    h.SetValue(bucket, item, k * 10);
  }
  EXPECT_FALSE(h.Insert(17));
  EXPECT_TRUE(h.KeyPresent(1));
  // 49 also belongs to bucket 1, so the whole chain is searched without a match.
  EXPECT_FALSE(h.KeyPresent(49));
  EXPECT_EQ(h.nkeys, 4);
  std::vector<int32_t> values;
  for (bool ok = h.IterateBegin(); ok; ok = h.IterateNext()) values.push_back(h.IterateGetValue());
  // Bucket 1: 33 first (it was inline), then 1 and 17; bucket 2 after it.
  EXPECT_EQ(values, (std::vector<int32_t>{330, 10, 170, 20}));

  THash1 empty(0);
  EXPECT_FALSE(empty.IterateBegin());
  EXPECT_THROW(THash1(-1), EKQException);
  // The argument is a power of two, and 2^31 buckets no longer fit a signed 32-bit count.
  EXPECT_THROW(THash1(31), EKQException);
}

TEST(Hash1, InsertOfAPresentKeyLocatesItForCounting) {
  // Counting colours: the value of a key present already must be reachable.
  THash1 h(3);
  // 5, 13, 21 and -3 share their low three bits, so with 8 buckets they land in one chain and the
  // counts must still stay apart.
  const int32_t colours[] = {5, 13, 5, 21, 13, 5, 0x7FFFFFFF, -3, -3};
  std::map<int32_t, int32_t> expected;
  for (int32_t c : colours) {
    int32_t bucket;
    THash1Item* item;
    h.Insert2(c, bucket, item);
    // Works for new and known keys alike: Insert2 sets bucket and item in both cases, and a new
    // key starts with the value 0.
    h.SetValue(bucket, item, h.GetValue(bucket, item) + 1);
    ++expected[c];
  }
  EXPECT_EQ(h.nkeys, static_cast<int32_t>(expected.size()));
  int32_t total = 0;
  for (bool ok = h.IterateBegin(); ok; ok = h.IterateNext()) total += h.IterateGetValue();
  EXPECT_EQ(total, static_cast<int32_t>(std::size(colours)));
  for (const auto& [key, count] : expected) {
    int32_t bucket;
    THash1Item* item;
    EXPECT_FALSE(h.Insert2(key, bucket, item));
    EXPECT_EQ(h.GetValue(bucket, item), count) << key;
  }
}

TEST(ByteArray, ReservesABlockAhead) {
  TKQByteArray a(1024);
  EXPECT_EQ(a.Reserved(), 1024);
  for (int i = 0; i < 1025; ++i) a.AddByte(static_cast<uint8_t>(i));
  EXPECT_EQ(a.Size(), 1025);
  // Byte 1025 no longer fits, so the reservation becomes the new size plus one block: 1025 + 1024.
  // Cutting the size to 10 below gives 10 + 1024 by the same sum.
  EXPECT_EQ(a.Reserved(), 2049);
  EXPECT_EQ(a.Data()[1024], 0);
  EXPECT_EQ(a.Data()[1000], static_cast<uint8_t>(1000));
  a.SetSize(1500);  // within one block of the reservation: kept
  EXPECT_EQ(a.Reserved(), 2049);
  a.SetSize(10);
  EXPECT_EQ(a.Reserved(), 1034);
  EXPECT_EQ(a.Data()[9], 9);
  a.Clear();
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.Reserved(), 1024);
}

TEST(ByteArray, AppendFromStreamTakesWhatComes) {
  TMemoryStream m;
  m.WriteBuffer("abcdefgh", 8);
  m.SetPosition(2);
  TKQByteArray a(4);
  a.AddByte('>');
  // Reading goes on from the stream's position, so this takes "cde" and the next call the
  // remaining "fgh".
  EXPECT_EQ(a.AppendFromStream(m, 3), 3);
  // A count far beyond the data costs nothing beyond the data.
  EXPECT_EQ(a.AppendFromStream(m, int64_t{1} << 40), 3);
  EXPECT_EQ(a.AppendFromStream(m, -5), 0);
  ASSERT_EQ(a.Size(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.Data()), 7), ">cdefgh");
  // The reservation follows the bytes that arrived, not the huge count that was asked for.
  EXPECT_LT(a.Reserved(), 100000);
}

TEST(WideStrings, KeepsCopies) {
  TKQWideStrings s;
  std::string name = "b\xC3\xA4r.jpg";
  EXPECT_EQ(s.Add("a.png"), 0);
  EXPECT_EQ(s.Add(name), 1);
  name = "changed";
  EXPECT_EQ(s.Strings(1), "b\xC3\xA4r.jpg");
  EXPECT_EQ(s.Count(), 2);
  EXPECT_THROW(s.Strings(2), EKQException);
  s.Clear();
  EXPECT_EQ(s.Count(), 0);
}

class DirContentTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kqdirXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/photo.JPG") << "12345";
    std::ofstream(dir + "/notes.txt") << "";
    std::ofstream(dir + "/.hidden") << "x";
    fs::create_directory(dir + "/sub");
    fs::create_directory(dir + "/.cache");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> List(const std::string& pattern, bool files, bool dirs, bool hidden) {
    // The old entry must be gone afterwards: the function replaces the list and does not append to
    // it.
    std::vector<std::string> names = {"stale"};
    TKQDirContent::PopulateStrings(dir + "/" + pattern, names, files, dirs, hidden);
    // Directories are read in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir;
};

TEST_F(DirContentTest, FiltersEntries) {
  using V = std::vector<std::string>;
  EXPECT_EQ(List("*", true, false, false), (V{"notes.txt", "photo.JPG"}));
  // "*.*" matches names without a dot too, hence "sub"; the "*.jpg" case further down shows that
  // letter case is ignored.
  EXPECT_EQ(List("*.*", true, true, false), (V{"notes.txt", "photo.JPG", "sub"}));
  EXPECT_EQ(List("*", false, true, false), (V{"sub"}));
  EXPECT_EQ(List("*", true, true, true), (V{".cache", ".hidden", "notes.txt", "photo.JPG", "sub"}));
  EXPECT_EQ(List("*.jpg", true, false, false), (V{"photo.JPG"}));
  EXPECT_EQ(List("*", false, false, true), V{});
  TKQDirContent missing(dir + "/nowhere/*");
  std::string name = "stale";
  EXPECT_FALSE(missing.GetItem(name, true, true, true));
  // A folder that does not exist gives no exception, just false and a cleared name.
  EXPECT_EQ(name, "");
}

TEST_F(DirContentTest, ReportsDetails) {
  const time_t when = std::time(nullptr);
  TKQDirContent d(dir + "/*");
  std::string name;
  int seen = 0;
  // Each successful call moves on to the next entry, and the getters below describe that one.
  while (d.GetItem(name, true, true, true)) {
    ++seen;
    EXPECT_EQ(d.IsFolder(), name == "sub" || name == ".cache") << name;
    EXPECT_EQ(d.IsHiddenFile(), name[0] == '.') << name;
    if (name == "photo.JPG") {
      EXPECT_EQ(d.FileSizeBytes(), 5);
    }
    // Written just now: today, within a day of the local clock's date-time.
    EXPECT_NEAR(d.EditDate(), KQFileTimeToDateTime(when), 1.0) << name;
    EXPECT_GT(d.CreateDate(), 40000);
  }
  // Three files and two folders; the entries "." and ".." are left out.
  EXPECT_EQ(seen, 5);
}

TEST(FileDates, LocalTimeInDaysSince1899WithEvenSeconds) {
  const char* old = std::getenv("TZ");
  // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable. Later it is tested only for null, to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    int64_t unix;
    double expected;
  };
  // Seconds are cut to an even number: 3 seconds past noon count as 2, hence 36526.5 + 2 / 86400.
  // Times before 1980 come back as 0.
  const Case cases[] = {
      {946684801, 36526.0},  // 2000-01-01 00:00:01: seconds even
      {946684800 + 12 * 3600 + 3, 36526.5 + 2 / 86400.0},
      {315532800, 29221.0},  // 1980-01-01, the first packed date
      {315532799, 0},        // before it: no packed form
      {0, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(KQFileTimeToDateTime(c.unix), c.expected) << c.unix;
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
