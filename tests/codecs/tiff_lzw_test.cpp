// TIFF LZW coder: hand-made code streams decode as worked out by hand; our
// strips and tiffcp's decode to their source; our encoder's strips are read
// by tiffcp and tifftopnm; damaged strips behind the reader's zero padding
// end in nil or a quiet end, never past the buffer; start-up fills the slots.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "codecs/tiff/tiff_lzw.h"
#include "core/bit_helpers.h"
#include "core/settings.h"
#include "library/library_startup.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pnm.h"
#include "tiff_strip_support.h"

using namespace kqtest;

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Bytes(const std::string& s) {
  return TBytes(s.begin(), s.end());
}

// Codes of given widths packed most significant bit first; fill order 2
// reverses each byte.
struct TCodeWriter {
  TBytes out;
  uint64_t acc = 0;
  int count = 0;
  TCodeWriter& Put(int code, int width) {
    acc = acc << width | uint64_t(code);
    count += width;
    while (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(acc >> count));
    }
    return *this;
  }
  TBytes Done(int fillOrder = 1) {
    if (count) out.push_back(uint8_t(acc << (8 - count)));
    count = 0;
    if (fillOrder == 2)
      for (uint8_t& b : out) KQReverseBits8(b);
    return out;
  }
};

// The codes of a strip, read the way a decoder sizes them: 9 bits after a
// clear, one more from 511, 1023 and 2047 entries on. Stops after the end
// code or at the end of the data; `tail` receives the bits after the end
// code in its last byte.
std::vector<int> ListCodes(const TBytes& strip, int* tail = nullptr) {
  std::vector<int> codes;
  uint64_t pos = 0;
  int width = 9, next = 258;
  bool first = true;
  while (pos + uint64_t(width) <= strip.size() * 8) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++pos)
      code = code << 1 | ((strip[pos >> 3] >> (7 - (pos & 7))) & 1);
    codes.push_back(code);
    if (code == 257) {
      if (tail) *tail = pos % 8 ? strip.back() & ((1 << (8 - pos % 8)) - 1) : 0;
      if (tail && (pos + 7) / 8 != strip.size()) *tail = -1;  // bytes after the end
      break;
    }
    if (code == 256) {
      width = 9, next = 258, first = true;
      continue;
    }
    if (first) {
      first = false;
      continue;
    }
    ++next;
    width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
  }
  return codes;
}

// Decodes `rows` rows of `lineSize` bytes from a padded copy of the block;
// stops at the first nil (nilAt receives its row, -1 when none).
TBytes Decode(const TBytes& block, int lineSize, int rows, int fillOrder = 1,
              int* nilAt = nullptr) {
  TBytes padded = KQTIFFLZWPaddedBlock(block.data(), block.size());
  void* id = nullptr;
  TBytes out;
  if (nilAt) *nilAt = -1;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = KQTIFFLZWDecompress(padded.data(), lineSize, id, fillOrder);
    if (!row) {
      if (nilAt) *nilAt = r;
      break;
    }
    out.insert(out.end(), row, row + lineSize);
  }
  if (id) {
    EXPECT_EQ(KQTIFFLZWDecompress(nullptr, lineSize, id, fillOrder), nullptr);
  }
  EXPECT_EQ(id, nullptr);
  return out;
}

// Our strip of the data, handed over in calls of `chunk` bytes.
TBytes Encode(const TBytes& data, size_t chunk) {
  TMemoryStream stream;
  TStream* s = &stream;
  void* id = nullptr;
  TBytes copy = data;
  for (size_t at = 0; at < copy.size(); at += chunk)
    KQTIFFLZWCompress(copy.data() + at, int32_t(std::min(chunk, copy.size() - at)), s, id);
  uint8_t none = 0;
  if (copy.empty()) KQTIFFLZWCompress(&none, 0, s, id);
  KQTIFFLZWCompress(nullptr, 0, s, id);
  EXPECT_EQ(id, nullptr);
  return TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

TBytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  TBytes b(n);
  for (uint8_t& v : b) v = uint8_t(rng());
  return b;
}

TEST(TIFFLZWDecoder, HandMadeStreams) {
  // 254 literals at 9 bits: the first after the clear adds no string, the
  // other 253 fill 258..510, so the next code is already 10 bits wide.
  TCodeWriter wide;
  std::string wideText;
  wide.Put(256, 9);
  for (int i = 0; i < 254; ++i) {
    wide.Put('a' + i % 26, 9);
    wideText += char('a' + i % 26);
  }
  wide.Put('Z', 10).Put(257, 10);
  wideText += 'Z';

  struct TCase {
    const char* name;
    TBytes (*codes)(int fillOrder);
    int lineSize;
    std::string expected;  // every row, concatenated
  };
  const TCase cases[] = {
      // If the literal after the clear added a string, 258 would be "AA".
      {"clear then literal adds nothing",
       [](int fo) {
         return TCodeWriter().Put(256, 9).Put('A', 9).Put('B', 9).Put(258, 9).Put(257, 9).Done(fo);
       },
       4, "ABAB"},
      {"KwKwK: the code being defined",
       [](int fo) {
         return TCodeWriter().Put(256, 9).Put('A', 9).Put(258, 9).Put(257, 9).Done(fo);
       },
       3, "AAA"},
      // 258 = "ab" straddles the first two rows of three.
      {"string split across rows",
       [](int fo) {
         return TCodeWriter()
             .Put(256, 9)
             .Put('a', 9)
             .Put('b', 9)
             .Put(258, 9)
             .Put(259, 9)
             .Put(257, 9)
             .Done(fo);
       },
       3, "ababba"},
      {"block without a leading clear",
       [](int fo) {
         return TCodeWriter().Put('A', 9).Put('B', 9).Put(258, 9).Put(257, 9).Done(fo);
       },
       4, "ABAB"},
      {"repeated clears",
       [](int fo) {
         return TCodeWriter().Put(256, 9).Put(256, 9).Put('q', 9).Put(257, 9).Done(fo);
       },
       1, "q"},
      // The end code leaves the rest of the row, and later rows, as zeros.
      {"end code mid-row",
       [](int fo) {
         return TCodeWriter().Put(256, 9).Put('x', 9).Put(257, 9).Put('y', 9).Done(fo);
       },
       3, std::string("x\0\0\0\0\0", 6)},
      {"code beyond the table ends quietly",
       [](int fo) {
         return TCodeWriter().Put(256, 9).Put('x', 9).Put(300, 9).Put('y', 9).Done(fo);
       },
       2, std::string("x\0\0\0", 4)},
  };
  for (int fillOrder : {1, 2}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", fill order " + std::to_string(fillOrder));
      const int rows = int(c.expected.size()) / c.lineSize;
      int nilAt = 0;
      EXPECT_EQ(Decode(c.codes(fillOrder), c.lineSize, rows, fillOrder, &nilAt), Bytes(c.expected));
      EXPECT_EQ(nilAt, -1);
    }
    SCOPED_TRACE("width 10 after entry 510");
    TCodeWriter w = wide;
    EXPECT_EQ(Decode(w.Done(fillOrder), int(wideText.size()), 1, fillOrder), Bytes(wideText));
  }
}

TEST(TIFFLZWDecoder, InvalidDataGivesNil) {
  struct TCase {
    const char* name;
    TBytes block;
    int lineSize, nilRow;
  };
  const TCase cases[] = {
      {"string code right after a clear", TCodeWriter().Put(256, 9).Put(258, 9).Done(), 4, 0},
      // Zero codes past the data fill the table; the padding is never left.
      {"no end code", TCodeWriter().Put(256, 9).Put('x', 9).Done(), 1 << 20, 0},
      {"empty block, many short rows", {}, 1, -2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    int nilAt = 0;
    Decode(c.block, c.lineSize, 100000, 1, &nilAt);
    if (c.nilRow >= 0)
      EXPECT_EQ(nilAt, c.nilRow);
    else
      EXPECT_GT(nilAt, 3000);  // one byte a code until the table is full
  }
  // A failed state keeps failing.
  TBytes padded = KQTIFFLZWPaddedBlock(nullptr, 0);
  void* id = nullptr;
  const uint8_t* row = nullptr;
  do row = KQTIFFLZWDecompress(padded.data(), 1000, id, 1);
  while (row);
  EXPECT_EQ(KQTIFFLZWDecompress(padded.data(), 1000, id, 1), nullptr);
  KQTIFFLZWDecompress(nullptr, 1000, id, 1);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(KQTIFFLZWDecompress(padded.data(), 0, id, 1), nullptr);
  EXPECT_EQ(id, nullptr);
}

TEST(TIFFLZWEncoder, KnownCodes) {
  int tail = 0;
  // Worked by hand: A, B, then "AB" as 258 and "ABA" as 260.
  EXPECT_EQ(ListCodes(Encode(Bytes("ABABABA"), 100), &tail),
            (std::vector<int>{256, 'A', 'B', 258, 260, 257}));
  EXPECT_EQ(tail, 0);
  // The same codes whatever the calls' sizes: strings span calls.
  EXPECT_EQ(Encode(Bytes("ABABABA"), 1), Encode(Bytes("ABABABA"), 100));
  EXPECT_EQ(ListCodes(Encode({}, 1), &tail), (std::vector<int>{256, 257}));
  EXPECT_EQ(tail, 0);

  // Incompressible data starts the table again before a code needs 13 bits.
  const TBytes noise = RandomBytes(5000, 3);
  const std::vector<int> codes = ListCodes(Encode(noise, 5000), &tail);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 256);
  EXPECT_EQ(codes.back(), 257);
  EXPECT_EQ(tail, 0);
  EXPECT_NE(std::find(codes.begin() + 1, codes.end(), 256), codes.end());
  EXPECT_LE(*std::max_element(codes.begin(), codes.end()), 4095);
}

TEST(TIFFLZWEncoder, RoundTrips) {
  TBytes runs;
  for (int i = 0; i < 40000; ++i) runs.push_back(uint8_t(i / 700));
  TBytes mixed = RandomBytes(30000, 9);
  for (size_t i = 0; i < mixed.size(); i += 3) mixed[i] = 0;
  struct TCase {
    const char* name;
    TBytes data;
    size_t chunk;
    int lineSize;
  };
  const TCase cases[] = {
      {"noise in one call", RandomBytes(20000, 5), 20000, 500},
      {"noise in rows", RandomBytes(20000, 6), 333, 333},
      {"long runs", runs, 4000, 4000},
      {"one byte value", TBytes(70000, 0x55), 7000, 7000},
      {"mixed, rows of odd length", mixed, 1, 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int rows = int(c.data.size() / size_t(c.lineSize));
    EXPECT_EQ(Decode(Encode(c.data, c.chunk), c.lineSize, rows),
              TBytes(c.data.begin(), c.data.begin() + rows * c.lineSize));
  }
}

// Up to `rows` rows of the decoder; nilAt receives the row that gave nil
// (-1 when none).
TBytes ReadRows(TKQTIFFLZWDecoder& decoder, int lineSize, int rows, int& nilAt) {
  TBytes out;
  nilAt = -1;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = decoder.NextRow();
    if (!row) {
      nilAt = r;
      break;
    }
    out.insert(out.end(), row, row + lineSize);
  }
  return out;
}

// The reader's way: the block as it lies, exactly its size, no padding.
TBytes DecodeUnpadded(const TBytes& block, int lineSize, int rows, int fillOrder, int& nilAt) {
  const std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(block.size(), 1)]);
  std::copy(block.begin(), block.end(), exact.get());
  TKQTIFFLZWDecoder decoder(exact.get(), block.size(), lineSize, fillOrder);
  return ReadRows(decoder, lineSize, rows, nilAt);
}

// Cut and flipped strips, in both fill orders, decode behind the padding
// and, as the reader hands them over, within their own bytes, without
// reading past either (AddressSanitizer) and without looping; both ways
// give the same rows and fail at the same row.
TEST(TIFFLZWDecoder, DamagedStripsStayInsideTheirBytes) {
  const TBytes good = Encode(RandomBytes(3000, 11), 3000);
  std::mt19937 rng(4);
  for (int trial = 0; trial < 300; ++trial) {
    TBytes bad(good.begin(), good.begin() + rng() % good.size());
    for (int flips = 0; flips < 3 && !bad.empty(); ++flips)
      bad[rng() % bad.size()] ^= uint8_t(1 << (rng() % 8));
    const int lineSize = 1 + int(rng() % 900);
    const int rows = 20000 / lineSize + 100;
    const int fillOrder = 1 + trial % 2;
    int paddedNil = -1, exactNil = -1;
    const TBytes padded = Decode(bad, lineSize, rows, fillOrder, &paddedNil);
    const TBytes exact = DecodeUnpadded(bad, lineSize, rows, fillOrder, exactNil);
    ASSERT_EQ(paddedNil, exactNil) << trial;
    ASSERT_EQ(padded, exact) << trial;
  }
}

// One decoder started again block after block, as a reader's thread runs
// it over many strips, reads each as a fresh decoder does, whatever the
// block before left: a failure, an early end, a table cleared many times,
// kept bytes moved to the front of its buffer.
TEST(TIFFLZWDecoder, RestartedReadsLikeAFreshDecoder) {
  const TBytes noise = Encode(RandomBytes(20000, 21), 20000);
  const TBytes runs = Encode(TBytes(30000, 7), 1000);
  const TBytes invalid = TCodeWriter().Put(256, 9).Put(258, 9).Done();
  const TBytes ended = TCodeWriter().Put(256, 9).Put('x', 9).Put(257, 9).Done();
  const TBytes noClear = TCodeWriter().Put('A', 9).Put('B', 9).Put(258, 9).Put(257, 9).Done();
  const TBytes* order[] = {&noise,   &invalid, &runs,    &ended, &noise,
                           &noClear, &runs,    &invalid, &noise};
  for (int fillOrder : {1, 2}) {
    for (int lineSize : {333, 5000}) {
      SCOPED_TRACE("fill order " + std::to_string(fillOrder) + ", rows of " +
                   std::to_string(lineSize));
      const int rows = 40000 / lineSize;
      std::unique_ptr<TKQTIFFLZWDecoder> reused;
      for (const TBytes* block : order) {
        TBytes bytes = *block;
        if (fillOrder == 2)
          for (uint8_t& b : bytes) KQReverseBits8(b);
        if (reused)
          reused->Restart(bytes.data(), bytes.size());
        else
          reused =
              std::make_unique<TKQTIFFLZWDecoder>(bytes.data(), bytes.size(), lineSize, fillOrder);
        int reusedNil = 0, freshNil = 0;
        const TBytes got = ReadRows(*reused, lineSize, rows, reusedNil);
        EXPECT_EQ(got, DecodeUnpadded(bytes, lineSize, rows, fillOrder, freshNil));
        EXPECT_EQ(reusedNil, freshNil);
      }
    }
  }
}

class TIFFLZWPeer : public ::testing::Test {
 protected:
  void SetUp() override { KQ_REQUIRE_PEERS("tiffcp", "pnmtotiff", "tifftopnm"); }
  TScratchDir dir{"kqlzw"};
};

// tiffcp's LZW strips decode row by row to the source, in both fill orders.
TEST_F(TIFFLZWPeer, DecodesTiffcpStrips) {
  TRGBImage rgb = MakeRGBPicture(131, 57);
  WritePPM(dir / "src.ppm", rgb);
  ASSERT_TRUE(RunTool("pnmtotiff -none " + (dir / "src.ppm") + " > " + (dir / "src.tif")));
  for (const char* fill : {"msb2lsb", "lsb2msb"}) {
    for (const char* predictor : {"", ":2"}) {
      SCOPED_TRACE(std::string(fill) + predictor);
      const std::string out = dir / "lzw.tif";
      ASSERT_TRUE(RunTool(std::string("tiffcp -c lzw") + predictor + " -f " + fill + " -r 1000 " +
                          (dir / "src.tif") + " " + out));
      tiffstrip::TStripFile f;
      ASSERT_TRUE(tiffstrip::ReadStripFile(ReadFileBytes(out), f));
      const int lineSize = int(f.width) * 3;
      TBytes rows = Decode(f.strip, lineSize, int(f.height), f.fillOrder);
      ASSERT_EQ(rows.size(), rgb.px.size());
      if (*predictor)  // horizontal differencing, undone per row
        for (size_t y = 0; y < f.height; ++y)
          for (int x = 3; x < lineSize; ++x) rows[y * lineSize + x] += rows[y * lineSize + x - 3];
      EXPECT_EQ(rows, rgb.px);
    }
  }
}

// Our strips, wrapped in a TIFF, read back through tiffcp and tifftopnm.
TEST_F(TIFFLZWPeer, PeersReadOurStrips) {
  for (int fillOrder : {1, 2}) {
    for (size_t chunk : {size_t(1), size_t(0)}) {  // 0: one call per row
      SCOPED_TRACE("fill order " + std::to_string(fillOrder) + ", chunk " + std::to_string(chunk));
      TRGBImage rgb = MakeRGBPicture(211, 97, 2);
      tiffstrip::TStripFile f;
      f.width = uint32_t(rgb.w), f.height = uint32_t(rgb.h);
      f.samplesPerPixel = 3, f.photometric = 2, f.compression = 5;
      f.fillOrder = uint16_t(fillOrder);
      f.strip = Encode(rgb.px, chunk ? chunk : size_t(rgb.w) * 3);
      if (fillOrder == 2)  // as stored: bits of each byte reversed
        for (uint8_t& b : f.strip) KQReverseBits8(b);
      WriteFileBytes(dir / "ours.tif", tiffstrip::WriteStripFile(f));
      ASSERT_TRUE(
          RunTool("tiffcp -c none -f msb2lsb " + (dir / "ours.tif") + " " + (dir / "plain.tif")));
      tiffstrip::TStripFile plain;
      ASSERT_TRUE(tiffstrip::ReadStripFile(ReadFileBytes(dir / "plain.tif"), plain));
      EXPECT_EQ(plain.strip, rgb.px);
      EXPECT_EQ(ParsePNMRGB(RunCapture("tifftopnm " + (dir / "ours.tif") + " 2>/dev/null")).px,
                rgb.px);
    }
  }
}

TEST(TIFFLZWStartup, FillsTheSettingsSlots) {
  for (int round = 0; round < 3; ++round) {
    KQLibraryStartup();
    KQLibraryStartup();
    ASSERT_TRUE(GlobalSettings().DefTIFF_LZWDECOMPFUNC());
    ASSERT_TRUE(GlobalSettings().DefTIFF_LZWCOMPFUNC());
    // Through the slots: a strip written and read back.
    TMemoryStream stream;
    TStream* s = &stream;
    void* id = nullptr;
    TBytes row = Bytes("slot row slot row");
    GlobalSettings().DefTIFF_LZWCOMPFUNC()(row.data(), int32_t(row.size()), s, id);
    GlobalSettings().DefTIFF_LZWCOMPFUNC()(nullptr, 0, s, id);
    TBytes padded = KQTIFFLZWPaddedBlock(stream.Memory(), size_t(stream.Size()));
    void* did = nullptr;
    const uint8_t* got =
        GlobalSettings().DefTIFF_LZWDECOMPFUNC()(padded.data(), int32_t(row.size()), did, 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(TBytes(got, got + row.size()), row);
    GlobalSettings().DefTIFF_LZWDECOMPFUNC()(nullptr, 0, did, 1);
    KQLibraryShutdown();
    KQLibraryShutdown();
  }
  // An application's own decoder set before start-up stays.
  bool called = false;
  GlobalSettings().SetDefTIFF_LZWDECOMPFUNC(
      [&called](uint8_t*, int32_t, void*&, int32_t) -> uint8_t* {
        called = true;
        return nullptr;
      });
  KQLibraryStartup();
  void* id = nullptr;
  uint8_t byte = 0;
  GlobalSettings().DefTIFF_LZWDECOMPFUNC()(&byte, 1, id, 1);
  EXPECT_TRUE(called);
  EXPECT_TRUE(GlobalSettings().DefTIFF_LZWCOMPFUNC());
  KQLibraryShutdown();
}

}  // namespace
