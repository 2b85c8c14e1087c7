/*
 * Checks two in-memory metadata lists, one of marker segments and one of IPTC datasets, through
 * their public calls. Each test fills a list, then sorts, edits or saves it, and loads the bytes
 * into a second list that already holds an item, or into the same list again, to show that loading
 * replaces the content. Streams are rewound between writing and reading, since both share one
 * position. Hand-made byte arrays with wrong lengths or counts pin down how much of a damaged
 * input is kept.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/defs.h"
#include "io/iptc_info.h"
#include "io/marker_list.h"
#include "platform/stream.h"

namespace {

// Builds a 20-byte ICC segment. The 12 copied bytes are the 11 letters and their closing zero, so
// the sequence number lands at offset 12 and the chunk total, 3, at offset 13.
std::vector<uint8_t> IccChunk(uint8_t seq) {
  std::vector<uint8_t> p(20, 0);
  std::memcpy(p.data(), "ICC_PROFILE", 12);
  p[12] = seq;
  p[13] = 3;
  return p;
}

TEST(MarkerList, SortOrdersByCodeIccChunksAndExifFirst) {
  TKQMarkerList m;
  m.AddMarker(0xE1, "XMP!", 4);
  m.AddMarker(0xED, "IPTC", 4);
  m.AddMarker(0xFE, "note", 4);
  for (uint8_t seq : {3, 1, 2}) {
    const auto c = IccChunk(seq);
    m.AddMarker(0xE2, c.data(), static_cast<uint16_t>(c.size()));
  }
  // Added last on purpose: it shares code 0xE1 with the XMP entry, so only a look at the data can
  // move it to index 0.
  m.AddMarker(0xE1, "Exif\0\0", 6);
  m.Sort();
  std::vector<uint8_t> codes;
  for (int i = 0; i < m.Count(); ++i) codes.push_back(m.GetMarkerType(i));
  EXPECT_EQ(codes, (std::vector<uint8_t>{0xE1, 0xE1, 0xE2, 0xE2, 0xE2, 0xED, 0xFE}));
  EXPECT_EQ(std::memcmp(m.GetMarkerData(0), "Exif", 4), 0);
  EXPECT_EQ(m.GetMarkerData(2)[12], 1);
  EXPECT_EQ(m.GetMarkerData(3)[12], 2);
  EXPECT_EQ(m.GetMarkerData(4)[12], 3);
}

TEST(MarkerList, EditingOperations) {
  TKQMarkerList m;
  m.AddMarker(0xE1, "a", 1);
  // Inserting at 0 pushes the 0xE1 entry to index 1, where the next call overwrites its code, data
  // and length.
  m.InsertMarker(0, "bb", 0xE2, 2);
  m.SetMarker(1, 0xFE, "ccc", 3);
  EXPECT_EQ(m.IndexOf(0xFE), 1);
  EXPECT_EQ(m.IndexOf(0xE1), -1);
  EXPECT_EQ(m.GetMarkerLength(1), 3);
  m.DeleteMarkerInstances(0xE5);
  EXPECT_EQ(m.Count(), 2);
  m.DeleteMarkerInstances(0xE2);
  EXPECT_EQ(m.Count(), 1);
  EXPECT_THROW(m.GetMarkerType(5), EKQException);
  TKQMarkerList copy;
  copy.Assign(&m);
  // Assigning null leaves the copied entry in place instead of emptying the list.
  copy.Assign(nullptr);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.GetMarkerType(0), 0xFE);
}

TEST(MarkerList, StreamRoundTripAndDamagedLengths) {
  TMemoryStream s;
  TKQMarkerList empty;
  empty.SaveToStream(s);
  // An empty list still takes 5 bytes: one leading byte and a 32-bit count, the same layout as the
  // damaged array below.
  EXPECT_EQ(s.Size(), 5);
  s.SetPosition(0);
  TKQMarkerList back;
  back.AddMarker(0xE1, "x", 1);
  back.LoadFromStream(s);
  EXPECT_EQ(back.Count(), 0);

  TKQMarkerList m;
  m.AddMarker(0xE1, "abc", 3);
  m.AddMarker(0xFE, "", 0);
  TMemoryStream t;
  m.SaveToStream(t);
  t.SetPosition(0);
  back.LoadFromStream(t);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(std::memcmp(back.GetMarkerData(0), "abc", 3), 0);
  EXPECT_EQ(back.GetMarkerLength(1), 0);

  // A length far beyond the stream takes only what is there.
  const uint8_t damaged[] = {0, 1, 0, 0, 0, 0xE1, 0xFF, 0xFF, 0xFF, 0x7F, 'z', 'z'};
  TMemoryStream d;
  d.WriteBuffer(damaged, sizeof damaged);
  d.SetPosition(0);
  back.LoadFromStream(d);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetMarkerLength(0), 2);
}

TEST(IPTCList, StandardBufferWithoutAndWithHeader) {
  TKQIPTCInfoList l;
  l.AddStringItem(2, 120, "Hello");
  const auto bare = l.SaveToStandardBuffer(false);
  // The first seven bytes are the record-version dataset (2, 0) that the list puts in front.
  // "Hello" takes 5 + 5 bytes, and 7 + 10 = 17 is odd, so one zero pads it to 18.
  const std::vector<uint8_t> expected = {0x1C, 2, 0, 0,   2,   0,   2,   0x1C, 2,
                                         0x78, 0, 5, 'H', 'e', 'l', 'l', 'o',  0};
  EXPECT_EQ(bare, expected);

  const auto wrapped = l.SaveToStandardBuffer(true);
  // Here the record version is left out: 26 bytes of header, whose last four hold the big-endian
  // size 10, plus the 10 bytes of the "Hello" dataset.
  ASSERT_EQ(wrapped.size(), 36u);
  EXPECT_EQ(std::memcmp(wrapped.data(),
                        "Photoshop 3.0\0"
                        "8BIM\x04\x04\0\0",
                        22),
            0);
  EXPECT_EQ(wrapped[25], 10);
  EXPECT_EQ(wrapped[26], 0x1C);

  TKQIPTCInfoList back;
  back.AddStringItem(1, 1, "old");
  EXPECT_TRUE(back.LoadFromStandardBuffer(wrapped.data(), static_cast<int32_t>(wrapped.size())));
  EXPECT_FALSE(back.UserChanged());
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetItemRecordNumber(0), 2);
  EXPECT_EQ(back.GetItemDataSet(0), 120);
  EXPECT_EQ(back.GetItemText(0), "Hello");
  EXPECT_TRUE(l.UserChanged());
}

TEST(IPTCList, ExtendedLengthAndSkippedRecords) {
  TKQIPTCInfoList l;
  l.AddStringItem(2, 0, std::string("\x00\x04", 2));  // record version: written by the list itself
  l.AddStringItem(2, 5, "");                          // no data: skipped
  l.AddBufferItem(2, 202, std::string(40000, 'x').data(), 40000);
  const auto b = l.SaveToStandardBuffer(false);
  // 0x80 0x04 announces a length held in the next four bytes, and 0x00009C40 is 40000. The
  // comparison starts at 7, behind the record version, and needs the 16 bytes asserted next.
  const std::vector<uint8_t> head = {0x1C, 2, 202, 0x80, 0x04, 0, 0, 0x9C, 0x40};
  ASSERT_GE(b.size(), 16u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin() + 7));
  TKQIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromStandardBuffer(b.data(), static_cast<int32_t>(b.size())));
  // The record-version dataset is read back like any other.
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetItemLength(1), 40000);
}

TEST(IPTCList, BadBuffersNeverRaise) {
  TKQIPTCInfoList l;
  const uint8_t noMarker[] = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(l.LoadFromStandardBuffer(noMarker, sizeof noMarker));
  EXPECT_EQ(l.Count(), 0);
  EXPECT_FALSE(l.LoadFromStandardBuffer(nullptr, 0));
  // A dataset whose length runs past the end stops the parse; earlier ones stay.
  const uint8_t truncated[] = {0x1C, 2, 5, 0, 1, 'a', 0x1C, 2, 6, 0, 50, 'b'};
  EXPECT_TRUE(l.LoadFromStandardBuffer(truncated, sizeof truncated));
  EXPECT_EQ(l.Count(), 1);
  // A wrapper whose size field holds 0x1C is parsed field by field.
  std::vector<uint8_t> w = {'P', 'h', 'o',  't', 'o',  's', 'h', 'o', 'p', ' ', '3',
                            '.', '0', 0,    '8', 'B',  'I', 'M', 4,   4,   0,   0,
                            0,   0,   0x1C, 0,   0x1C, 2,   120, 0,   2,   'o', 'k'};
  // The first 0x1C sits at offset 24, inside the size field; a plain search for it would start two
  // bytes before the real dataset at 26.
  ASSERT_TRUE(l.LoadFromStandardBuffer(w.data(), static_cast<int32_t>(w.size())));
  ASSERT_EQ(l.Count(), 1);
  EXPECT_EQ(l.GetItemText(0), "ok");
  // Negative extended length taken as its absolute value.
  const uint8_t negative[] = {0x1C, 2, 7, 0x80, 4, 0xFF, 0xFF, 0xFF, 0xFE, 'h', 'i'};
  // 0xFFFFFFFE is -2 as a signed number, so two bytes are read.
  ASSERT_TRUE(l.LoadFromStandardBuffer(negative, sizeof negative));
  EXPECT_EQ(l.GetItemText(0), "hi");
}

TEST(IPTCList, PrivateStreamForm) {
  TKQIPTCInfoList l;
  l.AddStringItem(2, 25, "red");
  l.AddStringItem(2, 25, "green");
  TMemoryStream s;
  l.SaveToStream(s);
  s.SetPosition(0);
  TKQIPTCInfoList back;
  back.LoadFromStream(s);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetItemText(1), "green");
  // Both items share record 2, dataset 25; duplicates are kept and the search gives the first.
  EXPECT_EQ(back.IndexOf(2, 25), 0);
  EXPECT_EQ(back.IndexOf(2, 26), -1);
  // A count beyond what the stream holds allocates nothing for the missing records.
  const int32_t lie[] = {0, 1000000, 2, 25, 0x7FFFFFFF};
  TMemoryStream d;
  d.WriteBuffer(lie, sizeof lie);
  d.SetPosition(0);
  back.LoadFromStream(d);
  // The one record present claims 0x7FFFFFFF bytes and has none, so it is dropped whole, unlike a
  // marker, which keeps its partial data.
  EXPECT_EQ(back.Count(), 0);
}

}  // namespace
