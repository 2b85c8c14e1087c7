/*
 * Checks the reading of TIFF directories against two kinds of input. Files made by convert, tiffcp
 * and exiftool are compared with what tiffdump, tiffinfo or the exiftool arguments say of them,
 * while byte strings put together here cover loops, cut-off directories, oversized counts and
 * unusual values. The usual path is that KQReadTIFFHeader prepares the reader and gives the first
 * offset, ReadIFD walks the chain to the wanted directory and reports how many it counted, and the
 * Read calls then fetch values by tag. TKQTIFTagsReader covers these steps in one call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>

#include "core/streams.h"
#include "io/io_test_support.h"
#include "io/tiff_ifd.h"
#include "io/tiff_test_support.h"

namespace {

// ---------------------------------------------------------------- tiffdump as the oracle

struct TDumpEntry {
  uint16_t tag;
  uint16_t type;
  int64_t count;
  std::string values;
};
using TDumpDirectory = std::vector<TDumpEntry>;

// A "Directory" line opens a new element of the result, and the entry lines after it are added to
// that element. Lines matching neither pattern are dropped silently, so callers compare sizes to
// notice a listing that was not understood.
std::vector<TDumpDirectory> ParseTiffdump(const std::string& dump) {
  std::vector<TDumpDirectory> dirs;
  static const std::regex dirLine(R"(^Directory \d+: offset .*)");
  // "Name (tag) TYPE (type) count<values>"; unknown tags show their number
  // as the name and in hexadecimal in the brackets.
  static const std::regex entryLine(R"(^(\S+) \((\w+)\) \S+ \((\d+)\) (\d+)<(.*)>$)");
  std::istringstream lines(dump);
  std::string s;
  std::smatch m;
  while (std::getline(lines, s)) {
    if (std::regex_match(s, dirLine))
      dirs.emplace_back();
    else if (!dirs.empty() && std::regex_match(s, m, entryLine))
      dirs.back().push_back(
          {static_cast<uint16_t>(std::stoi(m[2].str().rfind("0x", 0) == 0 ? m[1] : m[2])),
           static_cast<uint16_t>(std::stoi(m[3])), std::stoll(m[4]), m[5]});
  }
  return dirs;
}

// Turns the printed text back into the stored bytes, so an escaped 0 becomes a real zero byte.
// Characters without a special meaning stand for themselves, and a backslash that ends the text is
// kept.
std::string UnescapeAscii(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == '0' ? '\0' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// Our 64-bit value, read as the type's number.
double AsNumber(int64_t v, uint16_t type) {
  switch (type) {
    case ttSByte:
      return static_cast<int8_t>(v);
    case ttSShort:
      return static_cast<int16_t>(v);
    case ttSLong:
      return static_cast<int32_t>(v);
    case ttFloat: {
      const uint32_t bits = static_cast<uint32_t>(v);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case ttDouble: {
      double d;
      std::memcpy(&d, &v, 8);
      return d;
    }
    default:
      return static_cast<double>(static_cast<uint64_t>(v));
  }
}

// Every tag of one directory against tiffdump's listing of it.
void ExpectDirectoryMatches(const TKQTIFFIFDReader& r, const TDumpDirectory& dump) {
  // Equal sizes, with each listed tag found below, mean that neither side has a tag the other
  // lacks, provided none is repeated. A failed ASSERT leaves only this helper; the calling test
  // goes on.
  ASSERT_EQ(r.NumTags, static_cast<int32_t>(dump.size()));
  for (const TDumpEntry& d : dump) {
    SCOPED_TRACE("tag " + std::to_string(d.tag));
    const int32_t i = r.FindTAG(d.tag);
    ASSERT_GE(i, 0);
    EXPECT_EQ(r.GetDataType(i), d.type);
    EXPECT_EQ(r.GetDataNum(i), d.count);
    if (d.type == ttAscii) {
      EXPECT_EQ(r.ReadString(d.tag, false), UnescapeAscii(d.values));
      continue;
    }
    const std::vector<std::string> words = Words(d.values);
    ASSERT_EQ(static_cast<int64_t>(words.size()), d.count);
    std::vector<int64_t> all;
    ASSERT_EQ(r.ReadArrayIntegers(all, d.tag), d.count);
    for (size_t k = 0; k < words.size(); ++k) {
      // A rational's integer form packs two numbers, so the quotient is compared instead. The
      // listing is rounded to about six digits, hence a relative tolerance: 0.003 for a resolution
      // of 300, and 1e-5 for values up to 1.
      if (d.type == ttRational || d.type == ttSRational) {
        EXPECT_NEAR(r.ReadRational(d.tag, static_cast<int32_t>(k), -1), std::stod(words[k]),
                    1e-5 * std::max(1.0, std::fabs(std::stod(words[k]))));
        continue;
      }
      EXPECT_EQ(r.ReadInteger(d.tag, static_cast<int64_t>(k), -1), all[k]);
      // Base 0 accepts both notations of the listing: bytes come as 0xc8 or 00, other integers in
      // decimal.
      const double expected = d.type == ttFloat || d.type == ttDouble
                                  ? std::stod(words[k])
                                  : static_cast<double>(std::stoll(words[k], nullptr, 0));
      EXPECT_NEAR(AsNumber(all[k], d.type), expected, 1e-6 * std::max(1.0, std::fabs(expected)));
    }
  }
}

TEST(TIFFIFDReader, AgreesWithTiffdumpAndTiffinfo) {
  KQ_REQUIRE_PEERS("convert", "tiffcp", "tiffdump", "tiffinfo");
  TTempDir dir;
  const struct {
    const char* name;
    const char* make;
  } sources[] = {
      {"one.tif", "-size 5x3 xc:red -set comment 'one page' -density 72"},
      {"two.tif", "-size 7x4 xc:red xc:blue -define tiff:rows-per-strip=1"},
      {"three.tif", "-size 5x3 xc:red xc:lime plasma:fractal -compress lzw -density 300x150"},
  };
  // Options for tiffcp: the empty one keeps convert's file, -L and -B select little- and
  // big-endian, and -8 writes BigTIFF.
  const char* variants[] = {"", "-L", "-B", "-8"};
  for (const auto& src : sources) {
    ASSERT_TRUE(RunTool("convert " + std::string(src.make) + " '" + dir.Path(src.name) + "'"));
    for (const char* v : variants) {
      const std::string file = dir.Path(std::string(v[0] ? v + 1 : "as-is") + "-" + src.name);
      SCOPED_TRACE(file);
      ASSERT_TRUE(RunTool("cp '" + dir.Path(src.name) + "' '" + file + "'") &&
                  (!v[0] || RunTool("tiffcp " + std::string(v) + " '" + dir.Path(src.name) + "' '" +
                                    file + "'")));
      // Counting pages with a second tool turns a listing that ParseTiffdump could not read into a
      // size mismatch, where otherwise an empty comparison would pass.
      const int32_t pages =
          std::stoi(Capture("tiffinfo '" + file + "' | grep -c '^TIFF Directory'"));
      // By default tiffdump cuts long value lists short; the high limit keeps them whole, as the
      // check of word counts needs.
      const std::vector<TDumpDirectory> dump =
          ParseTiffdump(Capture("tiffdump -m 100000 '" + file + "'"));
      ASSERT_EQ(static_cast<int32_t>(dump.size()), pages);

      TKQWideFileStream stream(file, fmOpenRead);
      TKQTIFFIFDReader r;
      int64_t first = 0;
      ASSERT_TRUE(KQReadTIFFHeader(stream, r, first));
      EXPECT_EQ(r.IsBigTIFF, std::string(v) == "-8");
      EXPECT_EQ(r.LittleEndian, std::string(v) != "-B");
      for (int32_t page = 0; page < pages; ++page) {
        // Starts at a number no chain has, so the check below proves that ReadIFD set it. The full
        // chain length is expected whichever page is asked for, even one past the last.
        int32_t count = -1;
        ASSERT_TRUE(r.ReadIFD(page, first, count));
        EXPECT_EQ(count, pages);
        ExpectDirectoryMatches(r, dump[static_cast<size_t>(page)]);
      }
      int32_t count = -1;
      EXPECT_FALSE(r.ReadIFD(pages, first, count));
      EXPECT_EQ(count, pages);
    }
  }
}

// The EXIF sub-directory of a file exiftool wrote, through the tags object.
TEST(TIFFTagsReader, SubDirectoryAgreesWithExiftool) {
  KQ_REQUIRE_PEERS("convert", "exiftool");
  TTempDir dir;
  const std::string file = dir.Path("exif.tif");
  ASSERT_TRUE(RunTool("convert -size 4x4 xc:gray '" + file +
                      "' && exiftool -q -overwrite_original "
                      "-ExposureTime=1/250 -ISO=400 -ExifVersion=0232 -UserComment=hello '" +
                      file + "'"));
  const auto tags = TKQTIFTagsReader::CreateFromFile(file, 0);
  EXPECT_EQ(tags->PageCount(), 1);
  EXPECT_EQ(tags->GetInteger(256), 4);
  // 34665 is the pointer to the EXIF directory, where 33434 is the exposure time, 34855 the ISO
  // speed and 36864 the EXIF version.
  const auto exif = TKQTIFTagsReader::CreateFromIFD(*tags, 34665);
  ASSERT_TRUE(exif->TagExists(33434));
  EXPECT_DOUBLE_EQ(exif->GetRational(33434, 0), 1.0 / 250);
  EXPECT_EQ(exif->GetInteger(34855), 400);
  // Four bytes held in the entry itself.
  EXPECT_EQ(exif->GetRawData(36864), Text("0232"));
  EXPECT_EQ(exif->TagLength(36864), 4);
  // 34853 is the GPS pointer, which the exiftool call does not set. Following an absent pointer
  // gives an object without entries, whereas a file that cannot be opened raises an exception.
  EXPECT_FALSE(TKQTIFTagsReader::CreateFromIFD(*tags, 34853)->TagExists(0));
  EXPECT_THROW(TKQTIFTagsReader::CreateFromFile(dir.Path("missing.tif"), 0), EFOpenError);
}

// ---------------------------------------------------------------- hand-built structures

// A classic file: header, then the directories at the given offsets (each a
// byte string placed there), zero-filled between.
TBytes ClassicFile(bool little, uint32_t first, std::vector<std::pair<uint32_t, TBytes>> parts) {
  TBytes f = Cat({Text(little ? "II" : "MM"), Pack16({42}, little), Pack32({first}, little)});
  for (auto& [at, bytes] : parts) {
    // The file only ever grows here, so parts may come in any order, and a later part overwrites
    // bytes it shares with an earlier one.
    if (f.size() < at + bytes.size()) f.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), f.begin() + at);
  }
  return f;
}

// The result is 18 bytes long: two for the count, twelve for the entry and four for the next
// offset. The value 7 sits in the entry itself, so the directory can be placed at any offset
// without changing its bytes.
TBytes OneEntry(bool little, uint32_t next, uint16_t tag = 256) {
  return ClassicDirectory({{tag, ttShort, 1, Pack16({7}, little)}}, little, 0, next);
}

TEST(TIFFIFDReader, ChainsCountEachDirectoryOnceAndStopAtBadLinks) {
  const bool le = true;
  TBytes withoutNext = OneEntry(le, 0);
  withoutNext.resize(withoutNext.size() - 4);
  // Claims three entries; the stream ends after the first.
  TBytes cutShort = Cat({Pack16({3}, le), TBytes(withoutNext.begin() + 2, withoutNext.end())});
  // The count covers the whole chain, not just the part up to the index: with 8 -> 40 -> 8, index
  // 0 already reports 2, and index 2 fails because the return to 8 ends the chain. A bad next
  // offset also ends it, but the directory holding that offset still counts. One that is cut off
  // before its next offset is loaded yet not counted, hence true with 0.
  const struct {
    const char* name;
    TBytes file;
    int32_t index;
    bool loaded;
    int32_t count;
  } cases[] = {
      {"single, target", ClassicFile(le, 8, {{8, OneEntry(le, 0)}}), 0, true, 1},
      {"single, past it", ClassicFile(le, 8, {{8, OneEntry(le, 0)}}), 1, false, 1},
      {"points at itself", ClassicFile(le, 8, {{8, OneEntry(le, 8)}}), 0, true, 1},
      {"A->B->A, A", ClassicFile(le, 8, {{8, OneEntry(le, 40)}, {40, OneEntry(le, 8, 257)}}), 0,
       true, 2},
      {"A->B->A, B", ClassicFile(le, 8, {{8, OneEntry(le, 40)}, {40, OneEntry(le, 8, 257)}}), 1,
       true, 2},
      {"A->B->A, third", ClassicFile(le, 8, {{8, OneEntry(le, 40)}, {40, OneEntry(le, 8, 257)}}), 2,
       false, 2},
      {"next past the end", ClassicFile(le, 8, {{8, OneEntry(le, 5000)}}), 0, true, 1},
      {"next below 8", ClassicFile(le, 8, {{8, OneEntry(le, 4)}}), 0, true, 1},
      // The last directory lacks its next offset.
      {"ends at the end", ClassicFile(le, 8, {{8, withoutNext}}), 0, true, 0},
      {"entries cut short", ClassicFile(le, 8, {{8, cutShort}}), 0, true, 0},
      {"count of 0", ClassicFile(le, 8, {{8, Pack16({0}, le)}, {10, Pack32({0}, le)}}), 0, false,
       0},
      {"first offset past the end", ClassicFile(le, 900, {}), 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKQMemStream s(c.file.data(), static_cast<int64_t>(c.file.size()));
    TKQTIFFIFDReader r;
    int64_t first = 0;
    ASSERT_TRUE(KQReadTIFFHeader(s, r, first));
    int32_t count = -1;
    EXPECT_EQ(r.ReadIFD(c.index, first, count), c.loaded);
    EXPECT_EQ(count, c.count);
    // Entries that are really there are kept: the directory claiming three holds one. After a
    // failed read there are none.
    EXPECT_EQ(r.NumTags, c.loaded ? 1 : 0);
    if (c.loaded) {
      // The second directory uses tag 257 and the first 256, so finding the 7 also proves that the
      // right one was loaded.
      EXPECT_EQ(r.ReadInteger(c.index == 1 ? 257 : 256, 0, -1), 7);
    }
  }
}

TEST(TIFFIFDReader, LongChainWithLoopEndsAtTheRevisit) {
  // 50 directories in a row, the last pointing back at the tenth.
  std::vector<std::pair<uint32_t, TBytes>> parts;
  // With 18 bytes each, directory k lies at 8 + 18k. The last, k = 49, is at 890 and links back to
  // 8 + 18 * 9 = 170.
  for (uint32_t k = 0; k < 50; ++k)
    parts.push_back({8 + 18 * k, OneEntry(true, k == 49 ? 8 + 18 * 9 : 8 + 18 * (k + 1))});
  const TBytes f = ClassicFile(true, 8, parts);
  TKQMemStream s(f.data(), static_cast<int64_t>(f.size()));
  int32_t count = 0;
  TKQTIFFIFDReader r;
  EXPECT_TRUE(KQLoadTIFFIFD(s, count, 49, r));
  EXPECT_EQ(count, 50);
}

// The header takes 16 bytes and the directory follows at once. entryCount is stored as given, not
// derived from entries, so a case can claim more entries than the file holds.
TBytes BigFile(uint64_t entryCount, const TBytes& entries, uint64_t next = 0) {
  return Cat({Text("II"), Pack16({43, 8, 0}, true), Pack64({16, entryCount}, true), entries,
              Pack64({next}, true)});
}

TBytes BigEntry(uint16_t tag, uint16_t type, uint64_t count, const TBytes& field8) {
  TBytes field = field8;
  field.resize(8, 0);
  return Cat({Pack16({tag, type}, true), Pack64({count}, true), field});
}

TEST(TIFFIFDReader, BigTIFFCountsAreBounded) {
  const TBytes entry = BigEntry(256, 16 /* LONG8 */, 1, Pack64({123456789012}, true));
  // Three entries would need 60 bytes where only 28 follow the count. A classic directory cut
  // short is loaded as far as it goes, but here the whole directory is refused. 2^31 is the first
  // value count beyond a signed 32-bit number, 2^63 the first beyond a signed 64-bit one.
  const struct {
    const char* name;
    TBytes file;
    bool loaded;
  } cases[] = {
      {"sound", BigFile(1, entry), true},
      {"entry count 2^40", BigFile(uint64_t(1) << 40, entry), false},
      {"entry count past the stream", BigFile(3, entry), false},
      {"value count 2^31", BigFile(1, BigEntry(256, ttByte, uint64_t(1) << 31, {})), false},
      {"value count 2^63", BigFile(1, BigEntry(256, ttByte, uint64_t(1) << 63, {})), false},
  };
  // A refused directory ends the walk uncounted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKQMemStream s(c.file.data(), static_cast<int64_t>(c.file.size()));
    TKQTIFFIFDReader r;
    int64_t first = 0;
    ASSERT_TRUE(KQReadTIFFHeader(s, r, first));
    EXPECT_EQ(first, 16);
    int32_t count = -1;
    EXPECT_EQ(r.ReadIFD(0, first, count), c.loaded);
    EXPECT_EQ(count, c.loaded ? 1 : 0);
    if (c.loaded) {
      EXPECT_EQ(r.ReadInteger(256, 0, 0), 123456789012);
    }
  }
}

TEST(TIFFIFDReader, HeadersAreRecognised) {
  // Each refused header breaks one rule: the BigTIFF offset size must be 8, the word after it must
  // be 0, the two order letters must agree, and the header must be complete, while "II*" ends
  // after three bytes.
  const struct {
    TBytes header;
    bool ok;
    bool big;
  } cases[] = {
      {Cat({Text("II"), Pack16({42}, true), Pack32({8}, true)}), true, false},
      {Cat({Text("MM"), Pack16({42}, false), Pack32({8}, false)}), true, false},
      {Cat({Text("II"), Pack16({43, 8, 0}, true), Pack64({16}, true)}), true, true},
      {Cat({Text("II"), Pack16({43, 4, 0}, true), Pack64({16}, true)}), false, false},
      {Cat({Text("II"), Pack16({43, 8, 1}, true), Pack64({16}, true)}), false, false},
      {Cat({Text("IM"), Pack16({42}, true), Pack32({8}, true)}), false, false},
      {Text("II*"), false, false},
  };
  for (const auto& c : cases) {
    TKQMemStream s(c.header.data(), static_cast<int64_t>(c.header.size()));
    TKQTIFFIFDReader r;
    int64_t first = -1;
    EXPECT_EQ(KQReadTIFFHeader(s, r, first), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.IsBigTIFF, c.big);
      EXPECT_EQ(r.DataPosSize, c.big ? 8 : 4);
    }
  }
}

// One directory holding the values of the cases below, in either byte order.
TBytes ValuesFile(bool little) {
  // Each tag number is also the entry's position, which the patch below relies on. Up to four
  // bytes of value sit in the entry, as for tag 8; the six bytes of tag 7 are reached through an
  // offset.
  const std::vector<TEntrySpec> entries = {
      {1, ttShort, 1, Pack16({5}, little)},
      {2, ttLong, 1, Pack32({0xFFFFFFFF}, little)},
      {3, ttRational, 1, Pack32({1, 0}, little)},
      {4, ttSRational, 2, Pack32({0xFFFFFFFD, 4, 7, 2}, little)},
      {5, ttAscii, 6, Cat({Text("abc"), TBytes(3, 0)})},
      {6, ttByte, 6, Cat({Text("A"), TBytes{0}, Text("B"), TBytes(3, 0)})},
      {7, ttShort, 3, Pack16({1, 2, 65535}, little)},
      {8, ttUndefined, 4, Text("0230")},
      {9, ttSShort, 1, Pack16({0xFFFE}, little)},
      {10, ttDouble, 1, Pack64({0x4009'21FB'5444'2D18}, little)},
      {11, ttLong, 0xFFFFFFFF, Pack32({8}, little)},  // values cannot be in the stream
      {12, ttLong, 2, Pack32({1, 2}, little)},        // patched below to point past the end
      {13, 99, 3, Pack32({0x01020304}, little)},      // unknown type
      {14, ttRational, 2, Pack32({0xFFFFFFFF, 1, 3000000000u, 1}, little)},
      {15, ttSRational, 2, Pack32({0xFFFFFFFF, 0, 0, 0}, little)},
  };
  TBytes dir = ClassicDirectory(entries, little, 8);
  // Entry 12's values start past the stream.
  const TBytes far = Pack32({100000}, little);
  // The offset field of entry 12 is at byte 142: two count bytes, eleven entries of 12 bytes, then
  // the 8 bytes of its own tag, type and count.
  std::copy(far.begin(), far.end(), dir.begin() + 2 + 12 * 11 + 8);
  return Cat({Text(little ? "II" : "MM"), Pack16({42}, little), Pack32({8}, little), dir});
}

TEST(TIFFIFDReader, ValuesReadTheSameInBothByteOrders) {
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    const TBytes f = ValuesFile(little);
    TKQMemStream s(f.data(), static_cast<int64_t>(f.size()));
    TKQTIFFIFDReader r;
    int32_t pages = 0;
    ASSERT_TRUE(KQLoadTIFFIFD(s, pages, 0, r));
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(r.ReadInteger(1, 0, -1), 5);
    EXPECT_EQ(r.ReadInteger(2, 0, -1), 4294967295);  // zero-extended in both orders
    EXPECT_EQ(r.ReadInteger(2, 1, -1), 0);           // past the count
    EXPECT_EQ(r.ReadInteger(99, 0, -1), -1);         // absent
    EXPECT_DOUBLE_EQ(r.ReadRational(3, 0, -1), 1.0);
    EXPECT_DOUBLE_EQ(r.ReadRational(4, 0, 0), -0.75);
    EXPECT_DOUBLE_EQ(r.ReadRational(4, 1, 0), 3.5);
    EXPECT_DOUBLE_EQ(r.ReadRational(99, 0, 2.5), 2.5);
    // RATIONAL is unsigned, SRATIONAL signed; a zero denominator counts as 1.
    EXPECT_DOUBLE_EQ(r.ReadRational(14, 0, 0), 4294967295.0);
    EXPECT_DOUBLE_EQ(r.ReadRational(14, 1, 0), 3000000000.0);
    EXPECT_DOUBLE_EQ(r.ReadRational(15, 0, 0), -1.0);
    EXPECT_DOUBLE_EQ(r.ReadRational(15, 1, 9), 0.0);
    EXPECT_EQ(r.ReadString(5, true), "abc");
    EXPECT_EQ(r.ReadString(5, false), std::string("abc\0\0\0", 6));
    // The bytes 41 00 42 00 00 00 are A, B and a terminator in UTF-16. Being of type BYTE, they
    // stay little-endian in the big-endian file too.
    EXPECT_EQ(r.ReadWideString(6), "AB");
    std::vector<int64_t> a;
    EXPECT_EQ(r.ReadArrayIntegers(a, 7), 3);
    EXPECT_EQ(a, (std::vector<int64_t>{1, 2, 65535}));
    EXPECT_EQ(r.ReadRawDataAsArrayOfByte(8), Text("0230"));
    int32_t size = -1;
    const auto raw = r.ReadRawData(8, size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(raw.get(), "0230", 4), 0);
    EXPECT_EQ(r.ReadInteger(9, 0, 0), 0xFFFE);  // SSHORT is not sign-extended
    // A DOUBLE comes back as its bit pattern in host order, whatever the order of the file, so it
    // is copied and not cast.
    const int64_t bits = r.ReadInteger(10, 0, 0);
    double pi;
    std::memcpy(&pi, &bits, 8);
    EXPECT_DOUBLE_EQ(pi, 3.141592653589793);
    // A count no stream can hold: nothing is allocated or read.
    a = {42};
    EXPECT_EQ(r.ReadArrayIntegers(a, 11), 0);
    // The old content survives a refused read, so callers must go by the returned 0 and not by the
    // vector.
    EXPECT_EQ(a, std::vector<int64_t>{42});
    EXPECT_EQ(r.ReadString(11, false), "");
    EXPECT_TRUE(r.ReadRawDataAsArrayOfByte(11).empty());
    EXPECT_EQ(r.GetDataLengthInBytes(r.FindTAG(11)), int64_t(0xFFFFFFFF) * 4);
    // Values past the end read as 0.
    EXPECT_EQ(r.ReadArrayIntegers(a, 12), 2);
    EXPECT_EQ(a, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(r.ReadInteger(13, 0, -1), 0);
    // FindTAG returns -1 for an absent tag, and NumTags is one past the last index; both give 0
    // here.
    EXPECT_EQ(r.GetDataNum(-1), 0);
    EXPECT_EQ(r.GetDataType(r.NumTags), 0);
  }
}

// The pair written for a number, by type, worked out by hand: a RATIONAL
// holds the unsigned range, an SRATIONAL the signed one, and a number
// beyond the range is the nearest one the type holds, never a pair that
// wraps round to the other end.
TEST(TIFFRationals, PairsOfNumbers) {
  struct TCase {
    double value;
    uint16_t type;
    uint32_t num, den;
  };
  // Negative numerators are in two's complement: 0xFFFFFFFD is -3, so -0.75 becomes -3/4. The
  // lowest SRATIONAL numerator expected is 0x80000001, which is -2147483647, the mirror of the
  // highest.
  const TCase cases[] = {
      {0.75, ttRational, 3, 4},
      {2147483648.0, ttRational, 0x80000000u, 1},
      {3000000000.0, ttRational, 3000000000u, 1},
      {4294967295.0, ttRational, 0xFFFFFFFFu, 1},
      {-0.75, ttSRational, 0xFFFFFFFDu, 4},
      {3000000000.0, ttSRational, 0x7FFFFFFFu, 1},  // the largest the type holds
      {-1.0, ttRational, 0, 1},                     // the smallest
      {-0.75, ttRational, 0, 1},
      {-3000000000.5, ttRational, 0, 1},
      {3000000000.5, ttSRational, 0x7FFFFFFFu, 1},
      {-3000000000.5, ttSRational, 0x80000001u, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " type " << c.type);
    // The pair is packed with the numerator in the low half: 0.75 gives 0x0000000400000003.
    const uint64_t item = KQTIFFRationalItem(c.value, c.type);
    EXPECT_EQ(uint32_t(item), c.num);
    EXPECT_EQ(uint32_t(item >> 32), c.den);
    const double held = std::clamp(c.value, c.type == ttRational ? 0.0 : -2147483647.0,
                                   c.type == ttRational ? 4294967295.0 : 2147483647.0);
    EXPECT_DOUBLE_EQ(KQTIFFRationalValue(item, c.type), held);
  }
}

TEST(TIFFIFDReader, AssignCopiesEntriesAndStructure) {
  const TBytes f = ValuesFile(false);
  TKQMemStream s(f.data(), static_cast<int64_t>(f.size()));
  TKQTIFFIFDReader r, copy;
  int32_t pages = 0;
  ASSERT_TRUE(KQLoadTIFFIFD(s, pages, 0, r));
  copy.Assign(r);
  EXPECT_FALSE(copy.LittleEndian);
  EXPECT_EQ(copy.NumTags, r.NumTags);
  EXPECT_EQ(copy.ReadInteger(7, 2, 0), 65535);
  // Clearing the source first shows that the copy has its own entries. Tag 5 holds six bytes, so
  // the copy must also be able to fetch values lying outside the entry.
  r.Clear();
  EXPECT_EQ(r.FindTAG(7), -1);
  EXPECT_EQ(copy.ReadString(5, true), "abc");
}

TEST(TIFFIFDReader, StructureInsideALargerStream) {
  // A TIFF at position 6 of the stream: offsets count from its header.
  const TBytes tiff = ValuesFile(true);
  const TBytes f = Cat({Text("prefix"), tiff});
  TKQMemStream s(f.data(), static_cast<int64_t>(f.size()));
  s.SetPosition(6);
  TKQTIFFIFDReader r;
  int64_t first = 0;
  ASSERT_TRUE(KQReadTIFFHeader(s, r, first));
  EXPECT_EQ(r.StreamBase, 6);
  int32_t count = 0;
  ASSERT_TRUE(r.ReadIFD(0, first, count));
  std::vector<int64_t> a;
  // The three SHORTs lie outside their entry, so the base of 6 has to be added to value offsets as
  // well as to directory offsets.
  EXPECT_EQ(r.ReadArrayIntegers(a, 7), 3);
  EXPECT_EQ(a[2], 65535);
}

TEST(TIFFTagsReader, SubDirectoryOfABigTIFFStructure) {
  // IFD0 with the EXIF pointer (IFD8), the EXIF directory after it.
  const TBytes ifd0 = BigEntry(34665, 18, 1, Pack64({16 + 8 + 20 + 8}, true));
  const TBytes exif =
      Cat({Pack64({1}, true), BigEntry(34855, ttShort, 1, Pack16({800}, true)), Pack64({0}, true)});
  const TBytes f = Cat({BigFile(1, ifd0), exif});
  TKQMemStream s(f.data(), static_cast<int64_t>(f.size()));
  const auto tags = TKQTIFTagsReader::CreateFromStream(s, 0);
  EXPECT_EQ(tags->PageCount(), 1);
  const auto sub = TKQTIFTagsReader::CreateFromIFD(*tags, 34665);
  // A sub-directory has no header of its own, so its format has to come from the parent.
  EXPECT_TRUE(sub->IFD().IsBigTIFF);
  EXPECT_EQ(sub->GetInteger(34855), 800);
}

TEST(TIFFTagsReader, NotTIFFGivesNoEntries) {
  const TBytes f = Text("GIF89a and more bytes");
  TKQMemStream s(f.data(), static_cast<int64_t>(f.size()));
  // A stream without a TIFF header raises no exception: the object exists, has no pages, and its
  // lookups find nothing.
  const auto tags = TKQTIFTagsReader::CreateFromStream(s, 0);
  EXPECT_EQ(tags->PageCount(), 0);
  EXPECT_FALSE(tags->TagExists(256));
  EXPECT_EQ(tags->GetString(270), "");
}

}  // namespace
