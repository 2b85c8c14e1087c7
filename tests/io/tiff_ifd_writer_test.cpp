/*
 * Checks the TIFF directory writer, with tiffdump as the outside judge of a complete file. Each
 * write call collects an entry and puts its value either in that entry or in the stream;
 * WriteDirectory then writes the collected entries. The header's first offset is filled in last,
 * because the directory's position is not known sooner. The other tests look at the collected
 * items directly, to pin down alignment, counts and the behaviour when the stream accepts no
 * bytes.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "core/drawing_routines.h"
#include "core/streams.h"
#include "io/io_test_support.h"
#include "io/tiff_ifd.h"
#include "io/tiff_test_support.h"

namespace {

struct TExpected {
  uint16_t tag;
  const char* type;
  int count;
  const char* values;  // as tiffdump lists them
};

// tiffdump's listing of the first directory: tag -> "TYPE count<values>".
std::map<uint16_t, std::string> DumpEntries(const std::string& file) {
  std::map<uint16_t, std::string> out;
  std::istringstream lines(Capture("tiffdump -m 1000 '" + file + "'"));
  // Matches only tags whose printed name is a plain number, so a tag that tiffdump knows by name
  // would be left out. Count and values stay one text and are compared as printed.
  static const std::regex entry(R"(^(\d+) \(0x[0-9a-f]+\) (\S+) \(\d+\) (.*)$)");
  std::smatch m;
  for (std::string s; std::getline(lines, s);)
    if (std::regex_match(s, m, entry))
      out[static_cast<uint16_t>(std::stoi(m[1]))] = m[2].str() + " " + m[3].str();
  return out;
}

TEST(TIFFIFDWriter, EveryOperationAsTiffdumpListsIt) {
  KQ_REQUIRE_PEERS("tiffdump");
  TMemoryStream s;
  // A classic little-endian header with its first offset still 0. The length is explicit because
  // the literal contains zeros.
  s.WriteBuffer("II*\0\0\0\0\0", 8);
  TKQTIFFIFDWriter w;
  bool aborting = false;
  // Calls given this list write a tag only if it is listed: 65001 and 65003 pass, while 65098 and
  // 65096 must leave no entry.
  const TKQTIFFIFDWriter::TTagList only = {65001, 65003};
  // Private tag numbers, so that the peer lists them as stored.
  w.WriteArrayOfByte(s, 65016, ttUndefined, {1, 2, 3, 4, 5}, aborting);  // leaves an odd position
  w.WriteString(s, 65007, "abcde", aborting);
  w.WriteSingleLong(65000, 4000000000u);
  w.WriteSingleShort(65001, 65535, &only);
  w.WriteSingleShort(65098, 1, &only);
  w.WriteSingleByte(65002, 200);
  // The entry's count is 1, so only the lowest of these four bytes belongs to the value, listed as
  // 0x1.
  w.WriteSingleUndefined(65003, 0x04030201, &only);
  w.WriteMiniString(65004, "ab");
  w.WriteMiniString(65094, "");  // no entry
  w.WriteMiniByteString(65005, "xyz");
  w.WriteVersion(65017, "01");
  w.WriteString(s, 65006, "abcd", aborting);
  w.WriteString(s, 65097, "", aborting);
  w.WriteWideString(s, 65008, "\xC3\xA9", aborting);  // one character: in the entry
  // Three characters and a terminator take eight bytes in UTF-16; the euro sign, U+20AC, is listed
  // as 0xac 0x20.
  w.WriteWideString(s, 65009, "Hi\xE2\x82\xAC", aborting);
  w.WriteSingleRational(s, 65010, 0.75, aborting);
  w.WriteSingleRational(s, 65096, 0.75, aborting, &only);
  w.WriteMultiRational(s, 65011, aborting, {2.5, 1.0 / 3});
  w.WriteMultiRational(s, 65019, aborting, {3000000000.0, 4294967295.0});
  w.WriteSingleSRational(s, 65020, -0.75, aborting);
  // An item has its numerator in the low half, so the number 1 means 1/0.
  w.WriteRationalItems(s, 65021, ttRational, {1, 0}, aborting);  // 1/0 and 0/0 as they are
  w.WriteMultiShort(s, 65012, aborting, {7});
  w.WriteMultiShort(s, 65013, aborting, {1, 2});
  w.WriteMultiShort(s, 65014, aborting, {1, 2, 3});
  w.WriteMultiLongEx(s, 65015, aborting, 3, {10, 20, 30});
  w.WriteArrayOfByte(s, 65095, ttByte, {}, aborting);
  w.WriteArrayOfByte(s, 65018, ttUndefined, {1, 2, 3}, aborting);  // in the entry
  const int64_t dir = w.WriteDirectory(s, 0, aborting);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(dir % 2, 0);
  s.SetPosition(4);
  const uint32_t dir32 = static_cast<uint32_t>(dir);
  s.WriteBuffer(&dir32, 4);

  // With more than four bytes of data, DataPos is an offset and has to be even. Three SHORTs are
  // checked here, two are not.
  for (const TTIFFTAG& t : w.Items())
    if (static_cast<int64_t>(t.DataNum) * KQTIFFTypeSize(t.DataType) > 4) {
      EXPECT_EQ(t.DataPos % 2, 0u) << "tag " << t.IdTag;
    }

  TTempDir tmp;
  const std::string file = tmp.Path("written.tif");
  WriteFileBytes(file, TBytes(s.Memory(), s.Memory() + s.Size()));
  const TExpected expected[] = {
      {65000, "LONG", 1, "4000000000"},
      {65001, "SHORT", 1, "65535"},
      {65002, "BYTE", 1, "0xc8"},
      {65003, "UNDEFINED", 1, "0x1"},
      {65004, "ASCII", 3, "ab\\0"},
      {65005, "BYTE", 3, "0x78 0x79 0x7a"},
      {65006, "ASCII", 5, "abcd\\0"},
      {65007, "ASCII", 6, "abcde\\0"},
      {65008, "BYTE", 4, "0xe9 00 00 00"},
      {65009, "BYTE", 8, "0x48 00 0x69 00 0xac 0x20 00 00"},
      {65010, "RATIONAL", 1, "0.75"},
      {65011, "RATIONAL", 2, "2.5 0.333333"},
      {65012, "SHORT", 1, "7"},
      {65013, "SHORT", 2, "1 2"},
      {65014, "SHORT", 3, "1 2 3"},
      {65015, "LONG", 3, "10 20 30"},
      {65016, "UNDEFINED", 5, "0x1 0x2 0x3 0x4 0x5"},
      {65017, "UNDEFINED", 4, "0x30 0x31 00 00"},
      {65018, "UNDEFINED", 3, "0x1 0x2 0x3"},
      {65019, "RATIONAL", 2, "3e+09 4.29497e+09"},
      {65020, "SRATIONAL", 1, "-0.75"},
      {65021, "RATIONAL", 2, "Nan (1/0) Nan (0/0)"},
  };
  const auto dump = DumpEntries(file);
  // Five of the calls above must add nothing, because of an empty value or a tag missing from the
  // list; the size check catches an entry from any of them.
  EXPECT_EQ(dump.size(), std::size(expected));
  for (const TExpected& e : expected) {
    const auto it = dump.find(e.tag);
    ASSERT_NE(it, dump.end()) << e.tag;
    EXPECT_EQ(it->second,
              std::string(e.type) + " " + std::to_string(e.count) + "<" + e.values + ">");
  }

  // Our own reader takes the texts back.
  TKQWideFileStream in(file, fmOpenRead);
  TKQTIFFIFDReader r;
  int32_t pages = 0;
  ASSERT_TRUE(KQLoadTIFFIFD(in, pages, 0, r));
  EXPECT_EQ(r.ReadWideString(65009), "Hi\xE2\x82\xAC");
  EXPECT_EQ(r.ReadWideString(65008), "\xC3\xA9");
  EXPECT_EQ(r.ReadString(65007, true), "abcde");
  EXPECT_EQ(r.ReadString(65006, true), "abcd");
}

TEST(TIFFIFDWriter, WhatGoesToTheStream) {
  // The stream already holds one byte, so data placed there costs an alignment byte first: "abcd"
  // takes 1 + 4 + 1 = 6 with its terminator. The long mini text stays in its entry, cut to a count
  // of 4.
  const struct {
    const char* name;
    std::function<void(TKQTIFFIFDWriter&, TStream&, bool&)> op;
    int64_t written;  // bytes after the odd start, alignment included
    int count;
  } cases[] = {
      // Texts count their terminating zero: 3 characters fit in the entry.
      {"3-character text", [](auto& w, auto& s, bool& a) { w.WriteString(s, 1, "abc", a); }, 0, 4},
      {"4-character text", [](auto& w, auto& s, bool& a) { w.WriteString(s, 1, "abcd", a); }, 6, 5},
      {"5-character text", [](auto& w, auto& s, bool& a) { w.WriteString(s, 1, "abcde", a); }, 7,
       6},
      {"two shorts",
       [](auto& w, auto& s, bool& a) {
         w.WriteMultiShort(s, 1, a, {1, 2});
       },
       0, 2},
      {"three shorts",
       [](auto& w, auto& s, bool& a) {
         w.WriteMultiShort(s, 1, a, {1, 2, 3});
       },
       7, 3},
      {"one long of two",
       [](auto& w, auto& s, bool& a) {
         w.WriteMultiLongEx(s, 1, a, 1, {5, 6});
       },
       5, 1},
      {"count past the values",
       [](auto& w, auto& s, bool& a) { w.WriteMultiLongEx(s, 1, a, 9, {5}); }, 5, 1},
      {"long mini text", [](auto& w, auto&, bool&) { w.WriteMiniString(1, "abcdef"); }, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s;
    s.WriteBuffer("x", 1);
    TKQTIFFIFDWriter w;
    bool aborting = false;
    c.op(w, s, aborting);
    EXPECT_FALSE(aborting);
    EXPECT_EQ(s.Size() - 1, c.written);
    ASSERT_EQ(w.Count(), 1);
    EXPECT_EQ(w.Items()[0].DataNum, c.count);
    // Position 1 is odd, so the data has to begin at 2.
    if (c.written) {
      EXPECT_EQ(w.Items()[0].DataPos, 2u);
    }
  }
}

TEST(TIFFIFDWriter, ShortWriteSetsAbortingAndKeepsTheEntry) {
  const uint8_t none = 0;
  TKQMemStream full(&none, 0);  // takes nothing
  TKQTIFFIFDWriter w;
  bool aborting = false;
  // The failure is reported through the flag, not by an exception. The entry remains with its full
  // count, 18 characters and the zero, so a caller has to look at aborting before relying on the
  // directory.
  w.WriteString(full, 270, "a long description", aborting);
  EXPECT_TRUE(aborting);
  ASSERT_EQ(w.Count(), 1);
  EXPECT_EQ(w.Items()[0].DataNum, 19);
}

}  // namespace
