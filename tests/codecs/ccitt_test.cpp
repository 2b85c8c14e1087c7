// Fax coder: strips that tiffcp codes in 1-D, 2-D and Group 4, in both fill
// orders, decode to their PBM source; hand-made codes decode as worked out
// by hand; cut and mutated strips end quietly inside their block.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "codecs/tiff/ccitt.h"
#include "core/bit_helpers.h"
#include "library/library_startup.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/pnm.h"
#include "tiff_strip_support.h"

using namespace kqtest;

namespace {

using TBytes = std::vector<uint8_t>;

// Bits as written in the T.4 tables ("0011 0101 ..."; blanks ignored),
// most significant first, zero-padded to a byte.
TBytes BitsOf(const std::string& text) {
  TBytes out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    // A new byte opens with zeros at digits 0, 8, 16 and so on, so leftover low bits stay zero.
    // "0111 10 1000" has ten digits and gives 0x7A 0x00. Because n counts digits rather than
    // characters, the blanks can group codes freely.
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// A row as text: '.' white, '#' black.
std::string RowText(const uint8_t* row, int width) {
  std::string s;
  // Shifts the bit of pixel x up to 0x80 and tests it there; for x = 2 that is bit 0x20. A set bit
  // means white, which is how the decoders write rows and the opposite of TBilevel.
  for (int x = 0; x < width; ++x) s += (row[x >> 3] << (x & 7)) & 0x80 ? '.' : '#';
  return s;
}

// A bilevel picture, one byte per pixel, 1 = black (PBM sense).
struct TBilevel {
  // Pixels are row-major, so pixel (x, y) is at y * w + x. Some callers start with an empty px and
  // append, and must end up with w * h entries before comparing or encoding.
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

void WritePBM(const std::string& path, const TBilevel& img) {
  std::string head = "P4\n" + std::to_string(img.w) + " " + std::to_string(img.h) + "\n";
  TBytes f(head.begin(), head.end());
  const int rowBytes = (img.w + 7) / 8;
  for (int y = 0; y < img.h; ++y) {
    // Each P4 row starts on a fresh byte. A row 3100 wide takes 388 bytes, and its last 4 bits are
    // zero padding.
    TBytes row(size_t(rowBytes), 0);
    for (int x = 0; x < img.w; ++x)
      if (img.px[size_t(y) * img.w + x]) row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    f.insert(f.end(), row.begin(), row.end());
  }
  WriteFileBytes(path, f);
}

// Long runs past every make-up code, rows starting black, and short noise.
TBilevel MakeBilevel(int w, int h, uint32_t seed) {
  TBilevel img{w, h, std::vector<uint8_t>(size_t(w) * h)};
  // The raw mt19937 sequence is fixed by the C++ standard, so a seed gives the same picture
  // everywhere. The runs take rng() % n instead of a library distribution, whose results may
  // differ between implementations.
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    // Rows 0, 3, 6 and so on start black. Fax rows begin with a white run, so these need a white
    // run of length 0 in front.
    int x = 0, colour = y % 3 == 0;
    while (x < w) {
      // The y % 4 test wins over the y % 5 one: row 17 meets both and gets runs of 1 to 3 pixels.
      // Row 2 gets runs of up to 3000, row 3 up to 90. A run is at least 1 pixel, so the loop
      // advances.
      const int run = (y % 4 == 1) ? 1 + int(rng() % 3) : 1 + int(rng() % (y % 5 == 2 ? 3000 : 90));
      for (int i = 0; i < run && x < w; ++i, ++x) img.px[size_t(y) * w + x] = uint8_t(colour);
      colour ^= 1;
    }
  }
  return img;
}

// Selects the decoder call in DecodeStrip. k2D and kG4 share one function and differ only in the
// flag passed to it; kMH is the one whose position counts bytes.
enum TCoding { k1D, k2D, kG4, kMH };

// Every row of a strip; decoded rows in PBM sense (1 = black).
TBilevel DecodeStrip(const TBytes& strip, int w, int h, TCoding coding, int fillOrder) {
  TBilevel out{w, h, {}};
  const size_t rowBytes = size_t(w + 7) / 8;
  // The first 2-D row is coded against an imaginary all-white row, hence 0xFF. Nothing is copied
  // into ref between rows here, because KQCCITTDecodeRow2D leaves the row it decoded in ref, as
  // HandMade2DRows checks.
  TBytes row(rowBytes), ref(rowBytes, 0xFF);
  // For the 1-D and 2-D calls this is an absolute bit position, replaced by what the call returns.
  // The MH call returns the bytes it used, so that result is added instead. Mixing the two up
  // would start the next row in the wrong place.
  int64_t pos = 0;
  for (int y = 0; y < h; ++y) {
    if (coding == kMH)  // byte-aligned rows: pos counts bytes
      pos += KQCCITTDecodeMHRow(row.data(), strip.data() + pos, int64_t(strip.size()) - pos,
                                fillOrder, w);
    else if (coding == k1D)
      pos = KQCCITTDecodeRow1D(row.data(), strip.data(), int64_t(strip.size()), fillOrder, pos, w);
    else
      pos = KQCCITTDecodeRow2D(row.data(), strip.data(), int64_t(strip.size()), coding == k2D,
                               fillOrder, pos, ref.data(), w);
    // Inverts the sense: a set bit is white in the decoded row, but 1 is black in TBilevel.
    // Padding bits past w are not copied.
    for (int x = 0; x < w; ++x) out.px.push_back((row[size_t(x >> 3)] << (x & 7)) & 0x80 ? 0 : 1);
  }
  return out;
}

// Returns text so that a failed EXPECT_EQ against "" shows where the pictures part. With width 8,
// index 19 reads "row 2 x 3". Equal sizes are taken to mean equally long px, so both pictures must
// be filled completely.
std::string FirstDiff(const TBilevel& a, const TBilevel& b) {
  if (a.w != b.w || a.h != b.h) return "size";
  for (size_t i = 0; i < a.px.size(); ++i)
    if (a.px[i] != b.px[i])
      return "row " + std::to_string(i / size_t(a.w)) + " x " + std::to_string(i % size_t(a.w));
  return "";
}

// Our encoders' strips of a picture (rows in PBM sense, 1 = black).
TBytes EncodeStrip(const TBilevel& img, int compression, int t4Options, int fillOrder) {
  TMemoryStream stream;
  bool aborting = false;
  // The unfinished byte and its bit count carry over from row to row, since Group 3 and Group 4
  // rows need not end on a byte boundary. They must live outside the loop, as must ref, the
  // previous row for 2-D coding.
  int32_t pendingBits = 0;
  uint8_t pendingByte = 0;
  std::vector<uint8_t> ref;
  const size_t rowBytes = size_t(img.w + 7) / 8;
  for (int y = 0; y < img.h; ++y) {
    TBytes row(rowBytes, 0);
    for (int x = 0; x < img.w; ++x)
      if (img.px[size_t(y) * img.w + x]) row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    // The values are those of the TIFF Compression tag: 2 is Modified Huffman, 3 is Group 3, 4 is
    // Group 4. Bit 0 of T4Options picks 2-D coding within Group 3. MH rows take no pending state
    // because each one ends on a byte boundary.
    if (compression == 2)
      KQCCITTEncodeMHRow(row.data(), img.w, stream, fillOrder, aborting);
    else if (compression == 4)
      KQCCITTEncodeG4Row(row.data(), img.w, stream, fillOrder, aborting, ref, pendingBits,
                         pendingByte);
    else if (t4Options & 1)
      KQCCITTEncodeRow2D(row.data(), img.w, stream, fillOrder, aborting, ref, pendingBits,
                         pendingByte);
    else
      KQCCITTEncodeRow1D(row.data(), img.w, stream, fillOrder, aborting, pendingBits, pendingByte);
  }
  // A null row closes the strip: the encoder writes any end code, flushes the partial byte and
  // clears its state. The call must go to the function that coded the rows. Compression 2 carries
  // no state and needs no closing call.
  if (compression == 4)
    KQCCITTEncodeG4Row(nullptr, 0, stream, fillOrder, aborting, ref, pendingBits, pendingByte);
  else if (compression == 3 && (t4Options & 1))
    KQCCITTEncodeRow2D(nullptr, 0, stream, fillOrder, aborting, ref, pendingBits, pendingByte);
  else if (compression == 3)
    KQCCITTEncodeRow1D(nullptr, 0, stream, fillOrder, aborting, pendingBits, pendingByte);
  // After the closing call no bits may be left over and the reference row must be released;
  // leftover bits would mean a strip missing its tail.
  EXPECT_FALSE(aborting);
  EXPECT_EQ(pendingBits, 0);
  EXPECT_TRUE(ref.empty());
  return TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Decoding needs the library started: without it a row comes out white, as CCITTTrees shows.
class CCITTDecoder : public StartedLibrary {};

TEST_F(CCITTDecoder, HandMadeRows) {
  struct TCase {
    const char* name;
    std::string bits;
    int width;
    std::string row;
  };
  // In the first case 0111 is white 2, 10 is black 3 and 1000 is white 3, which fills the 8
  // pixels. Runs over 63 need make-up codes before a terminating code, so 3000 becomes 2560 + 384
  // + 56.
  const TCase cases[] = {
      {"white 2 black 3 white 3", "0111 10 1000", 8, "..###..."},
      {"a leading end of line changes nothing", "000000000001 0111 10 1000", 8, "..###..."},
      {"fill bits before the leading end of line", "0000000 000000000001 0111 10 1000", 8,
       "..###..."},
      {"row starting black: white run 0", "00110101 10 1000", 6, "###..."},
      // The data ends where the black run should come: it runs to the row end.
      {"data ends in a black run", "0111", 12, "..##########"},
      {"white 1728 = make-up 1728 + terminating 0", "010011011 00110101", 1728,
       std::string(1728, '.')},
      {"black 3000 = 2560 + 384 + 56", "00110101 000000011111 000000110100 000000101000", 3000,
       std::string(3000, '#')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int fillOrder : {1, 2}) {
      TBytes data = BitsOf(c.bits);
      if (fillOrder == 2)
        for (uint8_t& b : data) KQReverseBits8(b);
      // The buffer starts as zeros, which reads as all black, so white pixels in the result can
      // only come from the decoder.
      TBytes row(size_t(c.width + 7) / 8);
      KQCCITTDecodeRow1D(row.data(), data.data(), int64_t(data.size()), fillOrder, 0, c.width);
      EXPECT_EQ(RowText(row.data(), c.width), c.row) << "fill order " << fillOrder;
    }
  }
}

// The trees live from start-up to shut-down; outside them a row decodes
// white and the position jumps to the end, without a crash.
TEST(CCITTTrees, FollowStartupAndShutdown) {
  const TBytes data = BitsOf("0111 10 1000");
  TBytes row(1);
  // Several rounds show that a start after a shutdown works again. While started, the call returns
  // 10, the 4 + 2 + 4 bits of the three codes. After shutdown it returns 16, the end of the two
  // bytes, and must also overwrite the black pixels left in row by the call before.
  for (int round = 0; round < 3; ++round) {
    KQLibraryStartup();
    EXPECT_EQ(KQCCITTDecodeRow1D(row.data(), data.data(), 2, 1, 0, 8), 10);
    EXPECT_EQ(RowText(row.data(), 8), "..###...");
    KQLibraryShutdown();
    EXPECT_EQ(KQCCITTDecodeRow1D(row.data(), data.data(), 2, 1, 0, 8), 16);
    EXPECT_EQ(RowText(row.data(), 8), "........");
  }
}

TEST_F(CCITTDecoder, HandMade2DRows) {
  // Reference "..##....": V0 puts a1 under b1 (2), horizontal codes black 2
  // and white 0, pass skips to b2 of the next reference pair.
  const std::string ref = "..##....";
  struct TCase {
    const char* name;
    std::string bits;
    std::string row;
  };
  // The reference changes to black at 2 and back to white at 4. In "VR1 V0", 011 puts the first
  // change one to the right of 2, at 3, and 1 puts the next one at 4, leaving a single black
  // pixel. The horizontal case codes white 1 and black 3 outright and ignores the reference.
  const TCase cases[] = {
      {"V0 V0 copies the reference", "1 1", "..##...."},
      {"VR1 V0", "011 1", "...#...."},
      {"horizontal white 1 black 3, then V0", "001 000111 10 1", ".###...."},
      {"pass then V0 on an empty row", "0001", "........"},
      {"end of line, tag 1: a 1-D row", "000000000001 1 0111 10 1000", "..###..."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes data = BitsOf(c.bits);
    // The reference uses the decoder's sense, 1 for white, so black pixels are cleared from 0xFF.
    // "..##...." becomes 0xCF.
    TBytes refRow(1, 0xFF), row(1);
    for (int x = 0; x < 8; ++x)
      if (ref[size_t(x)] == '#') refRow[0] &= uint8_t(~(0x80 >> x));
    KQCCITTDecodeRow2D(row.data(), data.data(), int64_t(data.size()), false, 1, 0, refRow.data(),
                       8);
    EXPECT_EQ(RowText(row.data(), 8), c.row);
    // The decoder must hand back its row as the next reference; DecodeStrip relies on this.
    EXPECT_EQ(refRow, row);
  }
}

class CCITTPeer : public StartedLibrary {
 protected:
  // This override replaces the base SetUp, so it has to call it, or the decoders would run without
  // their trees.
  void SetUp() override {
    StartedLibrary::SetUp();
    KQ_REQUIRE_PEERS("tiffcp", "pnmtotiff", "pbmtext");
  }
  TScratchDir dir{"kqfax"};
};

TEST_F(CCITTPeer, DecodesTiffcpStrips) {
  ASSERT_TRUE(RunTool("pbmtext 'Fax rows, 1-D and 2-D' > " + (dir / "text.pbm")));
  TPnm text;
  ASSERT_TRUE(ParsePNM(ReadFileBytes(dir / "text.pbm"), text));
  TBilevel textImg{text.Width, text.Height, {}};
  // A nonzero PNM sample is light, so it maps to 0, white in TBilevel.
  for (uint16_t s : text.Samples) textImg.px.push_back(s ? 0 : 1);
  // A width of 3100 leaves room for runs longer than 2560, the largest make-up code.
  const TBilevel runs = MakeBilevel(3100, 40, 5);
  WritePBM(dir / "runs.pbm", runs);
  struct TSource {
    const char* name;
    const TBilevel* img;
  } sources[] = {{"text", &textImg}, {"runs", &runs}};
  struct TCodingCase {
    const char* option;
    TCoding coding;
  } codings[] = {
      {"g3:1d", k1D}, {"g3:2d", k2D}, {"g3:1d,fill", k1D}, {"g3:2d,fill", k2D}, {"g4", kG4}};
  for (const TSource& src : sources) {
    ASSERT_TRUE(RunTool("pnmtotiff -miniswhite " + (dir / (std::string(src.name) + ".pbm")) +
                        " > " + (dir / "src.tif")));
    for (const TCodingCase& c : codings) {
      for (const char* fill : {"msb2lsb", "lsb2msb"}) {
        SCOPED_TRACE(std::string(src.name) + " " + c.option + " " + fill);
        // The large -r value puts all rows in one strip, which is what DecodeStrip expects: it
        // starts with a white reference and runs through to the last row.
        ASSERT_TRUE(RunTool(std::string("tiffcp -c ") + c.option + " -f " + fill + " -r 100000 " +
                            (dir / "src.tif") + " " + (dir / "fax.tif")));
        tiffstrip::TStripFile f;
        ASSERT_TRUE(tiffstrip::ReadStripFile(ReadFileBytes(dir / "fax.tif"), f));
        EXPECT_EQ(
            FirstDiff(DecodeStrip(f.strip, int(f.width), int(f.height), c.coding, f.fillOrder),
                      *src.img),
            "");
      }
    }
  }
}

// fax2tiff's files from our raw Group 4 data: 1-D and 2-D with end-of-line
// fill bits, Group 4, in both fill orders.
TEST_F(CCITTPeer, DecodesFax2tiffStrips) {
  KQ_REQUIRE_PEERS("fax2tiff");
  const TBilevel img = MakeBilevel(1000, 25, 12);
  // Raw Group 4 data has no header, so fax2tiff is told the width with -X 1000, and the fill order
  // used here with -M.
  const TBytes raw = EncodeStrip(img, 4, 0, 1);
  WriteFileBytes(dir / "in.g4", raw);
  struct TCase {
    const char* options;
    TCoding coding;
  } cases[] = {{"-7 -5 -a", k1D}, {"-7 -6 -a", k2D}, {"-7 -6 -p", k2D}, {"-8", kG4}};
  for (const TCase& c : cases) {
    for (const char* fill : {"-m", "-l"}) {
      SCOPED_TRACE(std::string(c.options) + " " + fill);
      ASSERT_TRUE(RunTool("fax2tiff -4 -M -X 1000 -r 100000 " + std::string(c.options) + " " +
                          fill + " -o " + (dir / "fax.tif") + " " + (dir / "in.g4")));
      tiffstrip::TStripFile f;
      ASSERT_TRUE(tiffstrip::ReadStripFile(ReadFileBytes(dir / "fax.tif"), f));
      ASSERT_EQ(f.width, uint32_t(img.w));
      // fax2tiff counts the end of the block as one more row.
      ASSERT_GE(f.height, uint32_t(img.h));
      ASSERT_LE(f.height, uint32_t(img.h + 1));
      // Decodes img.h rows rather than f.height, so the possible extra row is left out and the
      // sizes agree.
      EXPECT_EQ(FirstDiff(DecodeStrip(f.strip, img.w, img.h, c.coding, f.fillOrder), img), "");
    }
  }
}

// Cut and flipped strips: no read past the block (AddressSanitizer), no
// endless loop, every row decoded.
TEST_F(CCITTPeer, DamagedStripsEndQuietly) {
  const TBilevel runs = MakeBilevel(700, 30, 8);
  WritePBM(dir / "runs.pbm", runs);
  ASSERT_TRUE(RunTool("pnmtotiff -miniswhite " + (dir / "runs.pbm") + " > " + (dir / "src.tif")));
  std::mt19937 rng(2);
  for (auto [option, coding] : {std::pair{"g3:1d", k1D}, {"g3:2d", k2D}, {"g4", kG4}}) {
    ASSERT_TRUE(RunTool(std::string("tiffcp -c ") + option + " -r 100000 " + (dir / "src.tif") +
                        " " + (dir / "fax.tif")));
    tiffstrip::TStripFile f;
    ASSERT_TRUE(tiffstrip::ReadStripFile(ReadFileBytes(dir / "fax.tif"), f));
    for (int trial = 0; trial < 60; ++trial) {
      // An exact-size copy, so that AddressSanitizer sees any read past it.
      const size_t size = rng() % f.strip.size();
      // The cut drops at least one byte and may leave none. One byte is then still allocated, but
      // the decoders are told the length is 0.
      std::unique_ptr<uint8_t[]> bad(new uint8_t[size ? size : 1]);
      std::copy(f.strip.begin(), f.strip.begin() + long(size), bad.get());
      // The size test also guards rng() % size, which would divide by zero for an empty cut.
      for (int flips = 0; flips < 4 && size; ++flips)
        bad[rng() % size] ^= uint8_t(1 << (rng() % 8));
      TBytes strip(bad.get(), bad.get() + size);
      // The pixels are ignored, since damaged data has no right answer; the call only has to
      // return. The random fill order may differ from the one the strip was written in, which
      // scrambles the codes further.
      DecodeStrip(strip, int(f.width), int(f.height), coding, 1 + int(rng() % 2));
      // Straight on the exact-size block too.
      TBytes row(size_t(f.width + 7) / 8), ref(row.size(), 0xFF);
      int64_t pos = 0;
      // Rows go on after the data has run out, so the decoder must also accept a position already
      // at the end of the block.
      for (uint32_t y = 0; y < f.height; ++y)
        pos = coding == k1D
                  ? KQCCITTDecodeRow1D(row.data(), bad.get(), int64_t(size), 1, pos, int(f.width))
                  : KQCCITTDecodeRow2D(row.data(), bad.get(), int64_t(size), coding == k2D, 1, pos,
                                       ref.data(), int(f.width));
      KQCCITTDecodeMHRow(row.data(), bad.get(), int64_t(size), 1, int(f.width));
    }
  }
}

}  // namespace

namespace {

TBilevel FromText(const std::string& text) {
  TBilevel img{int(text.size()), 1, {}};
  for (char c : text) img.px.push_back(c == '#');
  return img;
}

// The encoders run here without the started library that the decoders need.
TEST(CCITTEncoder, KnownCodes) {
  struct TCase {
    const char* name;
    TBilevel img;
    int compression, t4Options;
    std::string bits;
  };
  const TCase cases[] = {
      {"white 1728 = make-up 1728 + terminating 0", FromText(std::string(1728, '.')), 2, 0,
       "010011011 00110101"},
      {"black 3000 after white 0 = 2560 + 384 + 56", FromText(std::string(3000, '#')), 2, 0,
       "00110101 000000011111 000000110100 000000101000"},
      {"1-D rows follow an end of line, unaligned", FromText("..###..."), 3, 0,
       "000000000001 0111 10 1000"},
      {"2-D: end of line, tag 1, a 1-D first row, end of line", FromText("..###..."), 3, 1,
       "000000000001 1 0111 10 1000 000000000001"},
      // V0 against the white reference, then the end of the block.
      {"G4 ends with two ends of line and zero bits", FromText("........"), 4, 0,
       "1 000000000001 000000000001"},
      // Reference all white: a1 = 2, b1 = 8: horizontal white 2, black 3;
      // then a1 = 8 under b1 = 8: V0.
      {"G4 horizontal mode", FromText("..###..."), 4, 0, "001 0111 10 1 000000000001 000000000001"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int fillOrder : {1, 2}) {
      TBytes expected = BitsOf(c.bits);
      if (fillOrder == 2)
        for (uint8_t& b : expected) KQReverseBits8(b);
      // Compares whole bytes, so the zero padding counts too. The 1728 case has 9 + 8 = 17 bits
      // and must give exactly 3 bytes; the first G4 case has 25 bits and must give 4.
      EXPECT_EQ(EncodeStrip(c.img, c.compression, c.t4Options, fillOrder), expected)
          << "fill order " << fillOrder;
    }
  }
}

// Narrow rows with many changes: each call's codes are longer than the old
// fixed buffer of max(4, width / 8 x 12 + 1) bytes allowed.
TEST_F(CCITTDecoder, NarrowBusyRowsRoundTrip) {
  for (const char* text : {"#.#", "#.#.#.#.#.#.#.#", ".#", "#"}) {
    SCOPED_TRACE(text);
    TBilevel img{int(std::strlen(text)), 0, {}};
    // Odd rows are inverted, so every pixel differs from the one above it. "#.#" is followed by
    // ".#.", which keeps the 2-D coders from simply copying the reference. The height grows along
    // with the pixels.
    for (int y = 0; y < 6; ++y, ++img.h)
      for (int x = 0; x < img.w; ++x) img.px.push_back(uint8_t((text[x] == '#') ^ (y & 1)));
    for (auto [compression, t4, coding] : {std::tuple{3, 0, k1D}, {3, 1, k2D}, {4, 0, kG4}}) {
      const TBytes strip = EncodeStrip(img, compression, t4, 1);
      EXPECT_EQ(FirstDiff(DecodeStrip(strip, img.w, img.h, coding, 1), img), "");
    }
  }
}

// Our strips, wrapped in a TIFF, read by tifftopnm.
TEST_F(CCITTPeer, PeersReadOurStrips) {
  KQ_REQUIRE_PEERS("tifftopnm");
  const TBilevel runs = MakeBilevel(3100, 30, 9);
  // Five pixels leave three padding bits per row, which neither coder nor reader may take for
  // pixels.
  const TBilevel narrow = MakeBilevel(5, 20, 3);
  struct TCodingCase {
    const char* name;
    int compression, t4Options;
    TCoding coding;
  } codings[] = {{"MH", 2, 0, kMH}, {"1-D", 3, 0, k1D}, {"2-D", 3, 1, k2D}, {"G4", 4, 0, kG4}};
  for (const TBilevel* img : {&runs, &narrow}) {
    for (const TCodingCase& c : codings) {
      for (int fillOrder : {1, 2}) {
        SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(img->w) + ", fill order " +
                     std::to_string(fillOrder));
        tiffstrip::TStripFile f;
        // The header must describe the strip exactly as EncodeStrip codes it, or tifftopnm would
        // decode it wrongly. Photometric 0 means that 0 is white, matching the sense of TBilevel.
        f.width = uint32_t(img->w), f.height = uint32_t(img->h);
        f.bitsPerSample = 1, f.photometric = 0, f.compression = uint16_t(c.compression);
        f.t4Options = uint32_t(c.t4Options), f.fillOrder = uint16_t(fillOrder);
        f.strip = EncodeStrip(*img, c.compression, c.t4Options, fillOrder);
        WriteFileBytes(dir / "ours.tif", tiffstrip::WriteStripFile(f));
        TPnm pnm;
        ASSERT_TRUE(ParsePNM(RunCapture("tifftopnm " + (dir / "ours.tif") + " 2>/dev/null"), pnm));
        TBilevel back{pnm.Width, pnm.Height, {}};
        for (uint16_t s : pnm.Samples) back.px.push_back(s ? 0 : 1);
        EXPECT_EQ(FirstDiff(back, *img), "");
        // Our own decoders agree.
        EXPECT_EQ(FirstDiff(DecodeStrip(f.strip, img->w, img->h, c.coding, fillOrder), *img), "");
      }
    }
  }
}

}  // namespace
