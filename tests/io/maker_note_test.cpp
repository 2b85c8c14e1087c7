/*
 * Builds small maker notes by hand, places them in EXIF files and compares what TKQTagsHandler
 * reads with what exiftool reports for the same tags. The Makers() table drives the tests that
 * need exiftool: each row gives a note builder, the tags to compare, and the offset base and byte
 * order the handler must find. ExpectValuesMatch does the comparing, also after a note is written
 * again by Rewritten or moved and corrected by TKQTagsHandlerRelocator. Other tests feed byte
 * streams straight to the handler to pin down byte order, damaged input and size limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/streams.h"
#include "io/io_test_support.h"
#include "io/maker_note.h"
#include "io/tiff_test_support.h"

namespace {

// ---------------------------------------------------------------- hand-built notes

// Big-endian directory behind its own "MM" header; offsets from that header.
TBytes NikonNote(int64_t) {
  // The packing helpers take a little-endian flag, so false here means high byte first.
  const bool be = false;
  // The 10 signature bytes hold nulls, hence the explicit length. The directory offset 8 skips the
  // inner header (2 + 2 + 4 bytes), and as values count from that header too, the note's place in
  // the file does not matter.
  return Cat({Text(std::string("Nikon\0\x02\x10\0\0", 10)), Text("MM"), Pack16({42}, be),
              Pack32({8}, be),
              ClassicDirectory({{0x0001, 7, 4, Text("0210")},
                                {0x0004, 2, 5, Text(std::string("FINE\0", 5))},
                                {0x0086, 5, 1, Pack32({3, 2}, be)},
                                {0x00a7, 4, 1, Pack32({1234567}, be)},
                                {0x0084, 5, 4, Pack32({24, 1, 70, 1, 28, 10, 4, 1}, be)}},
                               be, 8)});
}

// Little-endian whatever the EXIF order; offsets from the note's start.
TBytes FujiNote(int64_t) {
  // The 12 is the directory's own offset: 8 signature bytes and 4 for this field. Tag 0x1011 is a
  // signed rational, so 0xFFFFFFFE over 3 has to be read as -2/3.
  return Cat({Text("FUJIFILM"), Pack32({12}, true),
              ClassicDirectory({{0x0000, 7, 4, Text("0130")},
                                {0x1000, 2, 7, Text(std::string("NORMAL\0", 7))},
                                {0x1001, 3, 1, Pack16({3}, true)},
                                {0x1011, 10, 1, Pack32({0xFFFFFFFE, 3}, true)}},
                               true, 12)});
}

// Offsets from the EXIF structure's header.
TBytes OlympusNote(int64_t at) {
  // Stored offsets depend on where the note lies: for a note at 100 the directory starts at 108,
  // after the 8 signature bytes.
  return Cat({Text(std::string("OLYMP\0\x02\0", 8)),
              ClassicDirectory({{0x0200, 4, 3, Pack32({0, 1, 2}, true)},
                                {0x0201, 3, 1, Pack16({2}, true)},
                                {0x0204, 5, 1, Pack32({3, 2}, true)},
                                {0x0207, 2, 6, Text(std::string("SX351\0", 6))}},
                               true, at + 8)});
}

// Offsets from the EXIF structure's header, in the EXIF byte order.
TBytes PanasonicNote(int64_t at, bool little) {
  // Tag 0x7777 is left out of the table's checks and read by the big-endian test only. Its two
  // values take 8 bytes and so lie outside the entry, which makes them depend on both the offset
  // and the byte order.
  return Cat({Text(std::string("Panasonic\0\0\0", 12)),
              ClassicDirectory({{0x0001, 3, 1, Pack16({2}, little)},
                                {0x0025, 7, 16, Text("0123456789ABCDEF")},
                                {0x0051, 2, 8, Text(std::string("LUMIX7\0\0", 8))},
                                {0x7777, 4, 2, Pack32({70000, 3}, little)}},
                               little, at + 12)});
}
TBytes PanasonicNoteLE(int64_t at) {
  return PanasonicNote(at, true);
}

enum TKind { kInt, kText, kRaw, kRational, kIntegers, kRationals };
struct TCheck {
  uint16_t tag;
  TKind kind;
};
struct TMaker {
  const char* name;
  const char* make;
  const char* group;  // exiftool's group of the note's tags
  std::function<TBytes(int64_t)> note;
  std::vector<TCheck> checks;
  // Where the handler must say the note's offsets count from; kqmnAbsolute also tells the
  // relocation test that stored offsets have to change.
  TKQMakerNoteBase base;
  bool little;  // the note's byte order
};

const std::vector<TMaker>& Makers() {
  static const std::vector<TMaker> makers = {
      {"Nikon",
       "NIKON CORPORATION",
       "Nikon",
       NikonNote,
       {{0x0001, kRaw}, {0x0004, kText}, {0x0086, kRational}, {0x00a7, kInt}, {0x0084, kRationals}},
       kqmnTIFFHeader,
       false},
      {"FUJIFILM",
       "FUJIFILM",
       "FujiFilm",
       FujiNote,
       {{0x0000, kRaw}, {0x1000, kText}, {0x1001, kInt}, {0x1011, kRational}},
       kqmnTIFFHeader,
       true},
      {"Olympus",
       "OLYMPUS OPTICAL CO.,LTD",
       "Olympus",
       OlympusNote,
       {{0x0200, kIntegers}, {0x0201, kInt}, {0x0204, kRational}, {0x0207, kText}},
       kqmnEXIFSegment,
       true},
      {"Panasonic",
       "Panasonic",
       "Panasonic",
       PanasonicNoteLE,
       {{0x0001, kInt}, {0x0025, kText}, {0x0051, kText}},
       kqmnAbsolute,
       true},
  };
  return makers;
}

// Reads the note of an EXIF file as the TIFF reader does: from a stream
// whose origin is the EXIF header. Olympus offsets count from that header,
// so the note's own position is the segment position.
void ReadNote(TKQTagsHandler& h, const TBytes& file, int64_t at, int32_t size, bool little = true) {
  TKQMemStream s(file.data(), static_cast<int64_t>(file.size()));
  s.SetPosition(at);
  h.ReadFromStream(s, size, little, at);
}

void ExpectValuesMatch(const TKQTagsHandler& h, const TMaker& m,
                       const std::map<std::string, std::string>& tool) {
  for (const TCheck& c : m.checks) {
    char key[32];
    std::snprintf(key, sizeof key, "%s:0x%04x", m.group, c.tag);
    SCOPED_TRACE(key);
    const auto it = tool.find(key);
    // Ends this function only: the remaining tags of the maker are skipped, while the calling test
    // goes on.
    ASSERT_NE(it, tool.end());
    const std::string& v = it->second;
    std::ostringstream ours;
    switch (c.kind) {
      case kInt:
        ours << h.GetInteger(c.tag);
        break;
      case kText:
        ours << h.GetString(c.tag);
        break;
      case kRaw: {
        const TKQArrayOfByte raw = h.GetRawData(c.tag);
        ours << std::string(raw.begin(), raw.end());
        break;
      }
      case kRational:
        EXPECT_NEAR(h.GetRational(c.tag, 0), std::stod(v), 1e-9);
        continue;
      case kIntegers: {
        std::vector<int64_t> a;
        h.GetIntegerArray(c.tag, a);
        for (size_t i = 0; i < a.size(); ++i) ours << (i ? " " : "") << a[i];
        break;
      }
      case kRationals: {
        std::istringstream words(v);
        int32_t i = 0;
        for (std::string w; words >> w; ++i)
          EXPECT_NEAR(h.GetRationalIndexed(c.tag, i, -1), std::stod(w), 1e-9);
        // A rational takes 8 bytes, so the four words of Nikon's 0x0084 (24, 70, 2.8 and 4) call
        // for a length of 32. A handler holding more or fewer values than exiftool lists fails
        // here.
        EXPECT_EQ(i * 8, h.TagLength(c.tag));
        continue;
      }
    }
    EXPECT_EQ(ours.str(), v);
  }
}

// The note written by the handler at its place in a new EXIF file.
TExifFile Rewritten(TKQTagsHandler& h, const std::string& make, int64_t padding = 0) {
  return BuildExifFile(
      make,
      [&h](int64_t at) {
        TMemoryStream s;
        // The stream is first grown to the note's position so that the handler writes at the
        // offset the note will have in the file; the bytes before it are cut off again below.
        s.SetSize(at);
        s.SetPosition(at);
        const int32_t n = h.WriteToStream(s, at);
        EXPECT_GT(n, 0);
        return TBytes(s.Memory() + at, s.Memory() + at + n);
      },
      padding);
}

TEST(MakerNotes, ValuesAgreeWithExiftoolBeforeAndAfterWriting) {
  KQ_REQUIRE_PEERS("exiftool");
  TTempDir dir;
  for (const TMaker& m : Makers()) {
    SCOPED_TRACE(m.name);
    const TExifFile f = BuildExifFile(m.make, m.note);
    const std::string name = dir.Path(std::string(m.name) + ".tif");
    WriteFileBytes(name, f.bytes);
    const auto tool = ExiftoolValues(name);

    TKQTagsHandler h;
    ReadNote(h, f.bytes, f.notePosition, static_cast<int32_t>(f.note.size()));
    ASSERT_FALSE(h.IsEmpty());
    EXPECT_EQ(h.MakerInfo().base, m.base);
    EXPECT_EQ(h.LittleEndian(), m.little);
    ExpectValuesMatch(h, m, tool);

    // Written at another place (further into the file), read by both again.
    const TExifFile again = Rewritten(h, m.make, 40);
    const std::string name2 = dir.Path(std::string(m.name) + "-rewritten.tif");
    WriteFileBytes(name2, again.bytes);
    // h still holds the values of the first file, so this comparison tests the writer. The last
    // one reads the rewritten bytes back and holds them against exiftool's view of the first file.
    ExpectValuesMatch(h, m, ExiftoolValues(name2));
    TKQTagsHandler back;
    ReadNote(back, again.bytes, again.notePosition, static_cast<int32_t>(again.note.size()));
    EXPECT_EQ(back.LittleEndian(), m.little);
    ExpectValuesMatch(back, m, tool);
  }
}

// True when exiftool's warnings contain this phrase; empty output counts as no warning.
bool OffsetWarning(const std::string& file) {
  return Capture("exiftool -validate -warning -a '" + file + "'").find("maker notes offsets") !=
         std::string::npos;
}

TEST(MakerNotes, RelocationAfterTheEXIFBlockMoves) {
  KQ_REQUIRE_PEERS("exiftool");
  TTempDir dir;
  for (const TMaker& m : Makers()) {
    SCOPED_TRACE(m.name);
    const TExifFile before = BuildExifFile(m.make, m.note);
    // The same note bytes, 100 bytes further into the file.
    TExifFile moved = BuildExifFile(
        m.make, [&](int64_t) { return before.note; }, 100);
    ASSERT_EQ(moved.notePosition, before.notePosition + 100);
    const std::string unrelocated = dir.Path(std::string(m.name) + "-moved.tif");
    WriteFileBytes(unrelocated, moved.bytes);

    TMemoryStream s;
    s.WriteBuffer(moved.bytes.data(), static_cast<int64_t>(moved.bytes.size()));
    // Takes the note's present position and the distance it moved, and edits the stream in place;
    // with absolute offsets a stored 200 has to become 300.
    TKQTagsHandlerRelocator(s, moved.notePosition, 100, true).Relocate();
    const TBytes after(s.Memory(), s.Memory() + s.Size());
    ASSERT_EQ(after.size(), moved.bytes.size());
    const std::string relocated = dir.Path(std::string(m.name) + "-relocated.tif");
    WriteFileBytes(relocated, after);

    if (m.base == kqmnAbsolute) {
      // The file before relocation must draw the warning, or its absence afterwards would prove
      // nothing.
      EXPECT_TRUE(OffsetWarning(unrelocated));
      EXPECT_FALSE(OffsetWarning(relocated));
      TKQTagsHandler h;
      ReadNote(h, after, moved.notePosition, static_cast<int32_t>(moved.note.size()));
      ExpectValuesMatch(h, m, ExiftoolValues(relocated));
    } else {
      EXPECT_EQ(after, moved.bytes);
    }
  }
}

TEST(MakerNotes, BigEndianNotesRelocateAndWriteInTheirOutputOrder) {
  // A Panasonic note of a big-endian EXIF block, 100 bytes before its place.
  const int64_t at = 40;
  const TBytes note = PanasonicNote(at, false);
  // The note is built for position 40 but lies at 140, so its value offsets are 100 too low until
  // the relocator has run.
  TBytes bytes(static_cast<size_t>(at + 100), 0);
  bytes.insert(bytes.end(), note.begin(), note.end());
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  TKQTagsHandlerRelocator(s, at + 100, 100, false).Relocate();

  TKQTagsHandler h;
  s.SetPosition(at + 100);
  h.ReadFromStream(s, static_cast<int32_t>(note.size()), false, 0);
  EXPECT_FALSE(h.LittleEndian());
  // This text and the 70000 lie outside their entries and are found only through corrected
  // offsets; the 2 sits in its entry and depends on byte order alone. The null padding of the text
  // is dropped.
  EXPECT_EQ(h.GetString(0x0051), "LUMIX7");
  EXPECT_EQ(h.GetInteger(0x0001), 2);
  EXPECT_EQ(h.GetIntegerIndexed(0x7777, 0), 70000);

  // Rows that follow the EXIF order are written little-endian: the values too.
  TMemoryStream out;
  const int32_t n = h.WriteToStream(out, 0);
  ASSERT_GT(n, 0);
  TKQTagsHandler le;
  out.SetPosition(0);
  le.ReadFromStream(out, n, true, 0);
  EXPECT_TRUE(le.LittleEndian());
  EXPECT_EQ(le.GetInteger(0x0001), 2);
  // 70000 is 0x00011170; bytes left in the old order would read as 0x70110100, which is
  // 1880162560.
  EXPECT_EQ(le.GetIntegerIndexed(0x7777, 0), 70000);
  EXPECT_EQ(le.GetIntegerIndexed(0x7777, 1), 3);
  EXPECT_EQ(le.GetString(0x0025), "0123456789ABCDEF");
}

TEST(MakerNotes, UnusableNotesLeaveAnEmptyHandler) {
  std::vector<TEntrySpec> many;
  for (uint16_t t = 0; t < 300; ++t) many.push_back({t, 3, 1, Pack16({t}, true)});
  // Twenty entries would need 2 + 20 * 12 = 242 bytes where 32 are present, and the last case's
  // directory offset, 5000, points past a note of 12 bytes.
  const struct {
    const char* name;
    TBytes note;
  } cases[] = {
      {"one byte", TBytes{'N'}},
      {"300 entries", ClassicDirectory(many, true, 0)},
      {"more entries than bytes", Cat({Pack16({20}, true), TBytes(30, 0)})},
      {"signature only", Text(std::string("Nikon\0\x02\x10\0\0", 10))},
      {"FUJIFILM directory past the end", Cat({Text("FUJIFILM"), Pack32({5000}, true)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKQMemStream s(c.note.data(), static_cast<int64_t>(c.note.size()));
    TKQTagsHandler h;
    h.ReadFromStream(s, static_cast<int32_t>(c.note.size()), true, 0);
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_TRUE(h.UnparsedData().empty());
    EXPECT_FALSE(h.TagExists(0));
    TMemoryStream out;
    EXPECT_EQ(h.WriteToStream(out, 0), 0);
    EXPECT_EQ(out.Size(), 0);
  }
}

TEST(MakerNotes, BadEntriesAndSizes) {
  // Unknown maker: a directory from the first byte, offsets absolute.
  const TBytes note = ClassicDirectory({{1, 3, 1, Pack16({9}, true)},
                                        {2, 4, 2, Pack32({0, 0}, true)},  // patched past the end
                                        {3, 2, 6, Text(std::string("hello\0", 6))},
                                        {4, 2, 6, Text(std::string("again\0", 6))}},
                                       true, 0);
  TBytes bad = note;
  const TBytes far = Pack32({9000}, true);
  // Skips the entry count (2 bytes), the first entry (12) and the tag, type and value count of the
  // second (8) to reach its offset field at byte 22. 9000 lies far past the note's end.
  std::copy(far.begin(), far.end(), bad.begin() + 2 + 12 + 8);
  // A size larger than the stream holds reads what is there.
  TKQMemStream s(bad.data(), static_cast<int64_t>(bad.size()));
  TKQTagsHandler h;
  std::vector<int64_t> seen;
  // Called once for each entry with its position in the stream, also for the entry whose values
  // cannot be reached: 2, then 12 bytes further each time.
  h.ReadFromStream(s, 1 << 30, true, 0, [&](int64_t at, bool little, const uint8_t*) {
    EXPECT_TRUE(little);
    seen.push_back(at);
  });
  EXPECT_EQ(h.MakerInfo().signature, "");
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 14, 26, 38}));
  EXPECT_EQ(h.UnparsedData().size(), bad.size());
  EXPECT_EQ(h.GetInteger(1), 9);
  EXPECT_TRUE(h.TagExists(2));
  EXPECT_EQ(h.TagLength(2), 0);  // values outside the note: count 0
  EXPECT_EQ(h.GetString(3), "hello");
  EXPECT_EQ(h.GetString(4), "again");

  TKQTagsHandler copy;
  copy.Assign(&h);
  EXPECT_EQ(copy.GetString(4), "again");
  EXPECT_EQ(copy.UnparsedData(), h.UnparsedData());
}

TEST(MakerNotes, AnEntryEndingTheNoteIsKept) {
  // No next-directory field: the only entry ends with the note.
  const TBytes note = Cat({Pack16({1}, true), Pack16({5, 3}, true), Pack32({1}, true),
                           Pack16({42, 0}, true)});
  TKQMemStream s(note.data(), static_cast<int64_t>(note.size()));
  TKQTagsHandler h;
  h.ReadFromStream(s, static_cast<int32_t>(note.size()), true, 0);
  // The note is 2 + 12 = 14 bytes long; a reader that insisted on 4 more for the next-directory
  // field would lose this tag.
  EXPECT_EQ(h.GetInteger(5), 42);
}

TEST(MakerNotes, OversizedNoteIsNotWritten) {
  // One value of 70,000 bytes: the written note would pass 65,000 bytes.
  const TBytes big(70000, 'x');
  const TBytes note =
      Cat({Text("FUJIFILM"), Pack32({12}, true),
           ClassicDirectory({{1, 7, static_cast<uint32_t>(big.size()), big}}, true, 12)});
  TKQMemStream s(note.data(), static_cast<int64_t>(note.size()));
  TKQTagsHandler h;
  h.ReadFromStream(s, static_cast<int32_t>(note.size()), true, 0);
  ASSERT_EQ(h.TagLength(1), 70000);
  TMemoryStream out;
  out.WriteBuffer("abc", 3);
  EXPECT_EQ(h.WriteToStream(out, 0), 0);
  // The three bytes written before make the start differ from 0, so this shows the position is
  // left where writing began, not rewound to the front.
  EXPECT_EQ(out.Position(), 3);
}

}  // namespace

// A load on another thread may still ask for the devices while exit() runs
// the static destructors: an exit hook made before the table stands in for
// it and reads the table after them.
TEST(MakerNotes, TheDeviceTableOutlivesExit) {
  // Runs the body in a child process, which has to end with code 0; abort() ends it by a signal
  // and so fails the test.
  EXPECT_EXIT(
      {
        std::atexit([] {
          const auto& d = KQMakerNoteDevices();
          if (d.size() < 2 || !d[0].signature.empty() || d[1].signature.compare(0, 4, "SONY") != 0)
            std::abort();
        });
        (void)KQMakerNoteDevices();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

