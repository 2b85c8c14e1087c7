// PCX, DCX and Targa codecs: round trips at every written depth, the line
// and packet coders, the containers' page handling, and refused input.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codecs/pcx/pcx_codec.h"
#include "codecs/tga/tga_codec.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

using TBytes = std::vector<uint8_t>;

// A small picture with few colours, so that quantizing keeps it exact.
std::unique_ptr<TKQBitmap> Picture(int32_t w, int32_t h, int colours) {
  // Since 37 is odd, c * 37 modulo 256 differs for each c below 256, so red alone keeps the
  // colours apart. A palette with room for the given number of colours can hold the picture
  // exactly.
  auto b = std::make_unique<TKQBitmap>(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* px = static_cast<TRGB*>(b->GetScanline(y));
    for (int32_t x = 0; x < w; ++x) {
      // Three neighbours share an index, which gives the packers short runs, and a row starts one
      // index after the row above. At 13 x 7 the sum reaches 4 + 6 = 10, so a limit of 60 still
      // yields just 11 colours.
      const int c = (x / 3 + y) % colours;
      px[x] = TRGB{static_cast<uint8_t>(c * 37), static_cast<uint8_t>(255 - c * 11),
                   static_cast<uint8_t>(c * 90)};
    }
  }
  return b;
}

// Size and format have to match before the rows are compared, so a 1-bit result differs from a
// 24-bit source even if both show the same picture. Row padding stays out of the comparison.
bool SamePixels(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  // At width 13 a kq1g row counts 2 bytes and a 24-bit row 39. Formats other than kq1g are taken
  // as three bytes a pixel, so a bitmap with narrower pixels must not be passed in.
  const size_t n = a.PixelFormat() == kq1g ? static_cast<size_t>((a.Width() + 7) / 8)
                                           : static_cast<size_t>(a.Width()) * 3;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanline(y), b.GetScanline(y), n) != 0) return false;
  return true;
}

// Copies the whole buffer whatever the stream position is, so callers need not rewind after
// writing, and the copy outlives the stream.
TBytes Bytes(TMemoryStream& s) { return TBytes(s.Memory(), s.Memory() + s.Size()); }

// Without a flag from the caller an abort lands in the local one and is not reported. The returned
// bytes are then the one sign of how the encoding went.
TBytes EncodePCX(TKQBitmap& b, int bits, int spp, bool rle, bool* aborting = nullptr) {
  TIOParamsVals p(nullptr);
  p.SetBitsPerSample(bits);
  p.SetSamplesPerPixel(spp);
  p.SetPCX_Compression(rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED);
  bool a = false;
  TProgressRec pr;
  pr.Aborting = aborting ? aborting : &a;
  TMemoryStream s;
  KQEncodePCX(s, &b, p, pr);
  return Bytes(s);
}

bool DecodePCX(const TBytes& f, TKQBitmap& out, TIOParamsVals& p) {
  TMemoryStream s;
  s.Write(f.data(), static_cast<int64_t>(f.size()));
  // Writing leaves the position at the end of the data, and the decoder reads from the current
  // position, so the rewind has to come before the call.
  s.Seek(0, soBeginning);
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  KQDecodePCX(s, &out, p, s.Size(), pr, false);
  return !aborting;
}

TEST(PCXCodec, RoundTripsEveryDepthRleAndRaw) {
  struct TCase {
    int bits, spp, colours;
  };
  // The colour limits fit the depths: 2 for one bit, 9 of the 16 that four bits allow. Quantizing
  // then has nothing to merge, and an exact comparison is fair.
  for (const TCase c : {TCase{1, 1, 2}, TCase{4, 1, 9}, TCase{8, 1, 60}, TCase{8, 3, 200}}) {
    for (bool rle : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.bits << "x" << c.spp << " rle " << rle);
      // Thirteen pixels take 2 bytes at one bit, 7 at four bits and 13 at eight, and PCX lines
      // have an even byte count, so the last two need a filler byte.
      auto src = Picture(13, 7, c.colours);  // odd width: padded lines
      const TBytes f = EncodePCX(*src, c.bits, c.spp, rle);
      TKQBitmap back;
      TIOParamsVals p(nullptr);
      ASSERT_TRUE(DecodePCX(f, back, p));
      // Two colours other than black and white come back as themselves.
      if (c.bits == 1) EXPECT_EQ(back.PixelFormat(), kq24RGB);
      EXPECT_TRUE(SamePixels(*src, back));
    }
  }
}

TEST(PCXCodec, LineCoderVectors) {
  TBytes out;
  const TBytes hundred(100, 7);
  // A count byte is 0xC0 plus a length of at most 63, so 100 equal bytes split into 63 (0xFF) and
  // 37 (0xE5).
  KQEncodePCXLine(hundred.data(), 100, out);
  EXPECT_EQ(out, (TBytes{0xFF, 7, 0xE5, 7}));
  out.clear();
  // 0xC5 has both top bits set and would read back as a run of five, so even a single one needs
  // the count byte 0xC1 before it. The 1 is below 0xC0 and stands for itself.
  const TBytes lone{0xC5, 1};
  KQEncodePCXLine(lone.data(), 2, out);
  EXPECT_EQ(out, (TBytes{0xC1, 0xC5, 1}));
}

// A 24-bit file of width 2 whose one run covers the red and green lines.
TEST(PCXCodec, RunCrossesPlaneLines) {
  auto src = Picture(2, 1, 1);
  TBytes f = EncodePCX(*src, 8, 3, true);
  // Keeps the 128-byte header of a real 2 x 1 file and drops its pixel data, so that the hand-made
  // runs below are read with valid dimensions.
  f.resize(128);
  // With two bytes a line, the run of four 9s fills red (9, 9) and green (9, 9), and the run of
  // two 5s fills blue. A decoder that ended runs at the line would lose the green samples.
  f.insert(f.end(), {0xC4, 9, 0xC2, 5});
  TKQBitmap back;
  TIOParamsVals p(nullptr);
  ASSERT_TRUE(DecodePCX(f, back, p));
  const auto* px = static_cast<TRGB*>(back.GetScanline(0));
  EXPECT_EQ(px[1].r, 9);
  EXPECT_EQ(px[1].g, 9);
  EXPECT_EQ(px[1].b, 5);
}

TEST(PCXCodec, OtherDepthsAreWrittenAt24Bits) {
  auto src = Picture(5, 4, 30);
  TIOParamsVals p(nullptr);
  p.SetBitsPerSample(16);
  p.SetSamplesPerPixel(1);
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  TMemoryStream s;
  KQEncodePCX(s, src.get(), p, pr);
  EXPECT_FALSE(aborting);
  // The encoder writes the depth it really used back into the caller's params, replacing the 16 x
  // 1 asked for above.
  EXPECT_EQ(p.BitsPerSample(), 8);
  EXPECT_EQ(p.SamplesPerPixel(), 3);
  TKQBitmap back;
  TIOParamsVals q(nullptr);
  ASSERT_TRUE(DecodePCX(Bytes(s), back, q));
  EXPECT_TRUE(SamePixels(*src, back));
}

TEST(PCXCodec, RefusesBadHeadersAndShortData) {
  auto src = Picture(16, 6, 60);
  const TBytes good = EncodePCX(*src, 8, 1, true);
  struct TCase {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // Each case spoils one header byte of a valid 16-pixel-wide file. Offset 66 is the low byte of
  // the line length, where 4 is too few for 16 pixels, and offset 4 is the low byte of Xmin, where
  // 200 lies beyond an Xmax of 15.
  for (const TCase c : {TCase{"manufacturer", 0, 9}, TCase{"encoding", 2, 2},
                        TCase{"bits", 3, 9}, TCase{"short lines", 66, 4},
                        TCase{"Xmin past Xmax", 4, 200}, TCase{"2-bit planes", 3, 2}}) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps the damage from adding up, so a refusal can be put down to
    // the one changed byte.
    TBytes f = good;
    f[c.at] = c.value;
    TKQBitmap back;
    TIOParamsVals p(nullptr);
    EXPECT_FALSE(DecodePCX(f, back, p));
  }
  // Palette would start inside the header.
  TBytes tiny(good.begin(), good.begin() + 200);
  // The 256-colour palette is a marker byte and 768 colour bytes counted back from the end of the
  // file. With 200 bytes in all, that point lies before the data that follows the 128-byte header.
  TKQBitmap back;
  TIOParamsVals p(nullptr);
  EXPECT_FALSE(DecodePCX(tiny, back, p));
  // Every truncation fails or decodes, never reads past its buffer.
  for (size_t n = 0; n < good.size(); n += 7) {
    // The first cut has length zero, so an empty stream is tried as well.
    TBytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    TKQBitmap b;
    TIOParamsVals q(nullptr);
    // The result is dropped on purpose, since a cut may decode or abort. The loop asks that the
    // call comes back.
    DecodePCX(cut, b, q);
  }
}

// ---------------------------------------------------------------- DCX

void SaveDCX(TMemoryStream& s, TKQBitmap& b, int index, bool& aborting) {
  // The params are new on each call and carry nothing but the index, while the stream belongs to
  // the caller, so repeated calls build up one container.
  TIOParamsVals p(nullptr);
  p.SetDCX_ImageIndex(index);
  TProgressRec pr;
  pr.Aborting = &aborting;
  // The container is what the stream holds from its position on.
  s.Seek(0, soBeginning);
  KQEncodeDCX(s, &b, p, pr);
}

TEST(DCXCodec, NewContainerLayout) {
  auto src = Picture(4, 3, 5);
  TMemoryStream s;
  bool aborting = false;
  SaveDCX(s, *src, 0, aborting);
  ASSERT_FALSE(aborting);
  const TBytes f = Bytes(s);
  ASSERT_GT(f.size(), 12u + 128u);
  // The signature is stored low byte first, as B1 68 DE 3A. The size check above must be an
  // ASSERT, because these lines index into the vector.
  EXPECT_EQ(f[0] | (f[1] << 8) | (f[2] << 16) | (f[3] << 24), 0x3ADE68B1);
  // The first page starts at 12: four bytes of signature, one four-byte offset and the four-byte
  // zero that ends the table.
  EXPECT_EQ(f[4], 12);
  EXPECT_EQ(f[8] | f[9] | f[10] | f[11], 0);
  // A page is a whole PCX file, so its first byte is the manufacturer value 10.
  EXPECT_EQ(f[12], 10);
}

TEST(DCXCodec, InsertsAppendsAndReadsClampedPages) {
  TMemoryStream s;
  bool aborting = false;
  std::vector<std::unique_ptr<TKQBitmap>> pages;
  for (int i = 0; i < 3; ++i) {
    // The widths 6, 7 and 8 differ from page to page, so reading the wrong page fails on size
    // before a pixel is compared.
    pages.push_back(Picture(6 + i, 4, 3 + i));
    SaveDCX(s, *pages.back(), 5, aborting);  // past the last page: appended
    ASSERT_FALSE(aborting);
  }
  s.Seek(0, soBeginning);
  EXPECT_EQ(KQDCXPageCount(s), 3);
  TKQBitmap back;
  TIOParamsVals p(nullptr);
  p.SetDCX_ImageIndex(5);
  TProgressRec pr;
  pr.Aborting = &aborting;
  // The page count has moved the position, and the decoder takes the container to start where the
  // stream stands.
  s.Seek(0, soBeginning);
  KQDecodeDCX(s, &back, p, pr, false);
  ASSERT_FALSE(aborting);
  // The decoder reports the page it settled on: index 5 among three pages becomes 2.
  EXPECT_EQ(p.DCX_ImageIndex(), 2);
  EXPECT_EQ(p.ImageCount(), 3);
  EXPECT_TRUE(SamePixels(*pages[2], back));
  // Insert in front: the old first page moves to index 1.
  auto front = Picture(3, 3, 2);
  SaveDCX(s, *front, 0, aborting);
  s.Seek(0, soBeginning);
  EXPECT_EQ(KQDCXPageCount(s), 4);
  // The index has to be set again, because the previous decode left 2 in these params.
  p.SetDCX_ImageIndex(1);
  s.Seek(0, soBeginning);
  KQDecodeDCX(s, &back, p, pr, false);
  EXPECT_TRUE(SamePixels(*pages[0], back));
}

TEST(DCXCodec, EmptyTableAndNonDCXAbort) {
  // The first input has the right signature followed at once by the zero that ends the table, so
  // it holds no page. The second has 40 bytes of 1 and fails on the signature.
  for (const TBytes& f : {TBytes{0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0}, TBytes(40, 1)}) {
    TMemoryStream s;
    s.Write(f.data(), static_cast<int64_t>(f.size()));
    s.Seek(0, soBeginning);
    bool aborting = false;
    TProgressRec pr;
    pr.Aborting = &aborting;
    TKQBitmap back;
    TIOParamsVals p(nullptr);
    KQDecodeDCX(s, &back, p, pr, false);
    EXPECT_TRUE(aborting);
  }
}

// ---------------------------------------------------------------- TGA

TBytes EncodeTGA(TKQBitmap& b, TIOParamsVals& p, TKQMask* mask, bool& aborting) {
  // The flag is handed on as it is and not cleared here, so a caller that reuses one has to reset
  // it first. A null mask means a picture without alpha.
  TProgressRec pr;
  pr.Aborting = &aborting;
  TMemoryStream s;
  KQEncodeTGA(s, &b, p, pr, mask);
  return Bytes(s);
}

bool DecodeTGA(const TBytes& f, TKQBitmap& out, TIOParamsVals& p, std::unique_ptr<TKQMask>& m) {
  TMemoryStream s;
  s.Write(f.data(), static_cast<int64_t>(f.size()));
  s.Seek(0, soBeginning);
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  KQDecodeTGA(s, &out, p, pr, false, m, false);
  return !aborting;
}

TEST(TGACodec, RoundTripsEveryDepth) {
  struct TCase {
    int bits, spp;
    bool rle, grey;
  };
  for (const TCase c : {TCase{4, 1, false, false}, TCase{8, 1, true, false},
                        TCase{8, 1, false, false}, TCase{8, 3, true, false},
                        TCase{8, 3, false, false}, TCase{1, 1, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.bits << "x" << c.spp << " rle " << c.rle);
    // The index reaches 10 / 3 + 4 = 7 at most, so both limits give the same 8 colours, which fit
    // a 16-entry palette.
    auto src = Picture(11, 5, c.bits == 4 ? 12 : 40);
    TIOParamsVals p(nullptr);
    p.SetBitsPerSample(c.bits);
    p.SetSamplesPerPixel(c.spp);
    p.SetTGA_Compressed(c.rle);
    bool aborting = false;
    const TBytes f = EncodeTGA(*src, p, nullptr, aborting);
    ASSERT_FALSE(aborting);
    TKQBitmap back;
    TIOParamsVals q(nullptr);
    std::unique_ptr<TKQMask> m;
    ASSERT_TRUE(DecodeTGA(f, back, q, m));
    EXPECT_FALSE(m);
    // One bit a pixel cannot hold 8 colours, so that case checks decoding and the missing mask but
    // not the pixels.
    if (c.bits != 1) EXPECT_TRUE(SamePixels(*src, back));
  }
}

TEST(TGACodec, AlphaExtensionAndGrey) {
  auto src = Picture(6, 4, 5);
  TKQMask mask;
  mask.AllocateBits(6, 4, 8);
  mask.Fill(0);
  // Row 2 alone is set. Were the mask read upside down, the 99s would land in row 1 of the four,
  // and the check for 0 there would fail.
  std::memset(mask.GetScanline(2), 99, 6);
  TIOParamsVals p(nullptr);
  p.SetTGA_Author("Ann");
  p.SetTGA_Gamma(2.2);
  p.SetTGA_AspectRatio(9.0);  // past the 16-bit field: clamped
  p.SetTGA_Descriptor(std::string(300, 'x'));
  p.SetTGA_Date(45000.5);
  bool aborting = false;
  const TBytes f = EncodeTGA(*src, p, &mask, aborting);
  ASSERT_FALSE(aborting);
  // Byte 0 is the length of the identification field. One byte cannot count past 255, so the 300
  // characters are cut, and 254 of them come back below.
  EXPECT_EQ(f[0], 255);
  TKQBitmap back;
  TIOParamsVals q(nullptr);
  std::unique_ptr<TKQMask> m;
  ASSERT_TRUE(DecodeTGA(f, back, q, m));
  EXPECT_TRUE(SamePixels(*src, back));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->GetScanline(2)[3], 99);
  EXPECT_EQ(m->GetScanline(1)[3], 0);
  EXPECT_EQ(q.TGA_Author(), "Ann");
  EXPECT_DOUBLE_EQ(q.TGA_Gamma(), 2.2);
  // The clamped value is 65535 / 10000.
  EXPECT_DOUBLE_EQ(q.TGA_AspectRatio(), 6.5535);
  EXPECT_DOUBLE_EQ(q.TGA_Date(), 45000.5);
  EXPECT_EQ(q.TGA_Descriptor().size(), 254u);
  // Grey level: type 3, no map, a grey ramp on reading.
  TIOParamsVals g(nullptr);
  g.SetBitsPerSample(8);
  g.SetSamplesPerPixel(1);
  g.SetTGA_GrayLevel(true);
  const TBytes gf = EncodeTGA(*src, g, nullptr, aborting);
  // Type 11 is grey type 3 plus 8 for run-length packing, which these params get without asking
  // for it.
  EXPECT_EQ(gf[2], 11);
  EXPECT_EQ(gf[1], 0);
  TIOParamsVals gq(nullptr);
  ASSERT_TRUE(DecodeTGA(gf, back, gq, m));
  EXPECT_TRUE(gq.TGA_GrayLevel());
}

// A run of 10 starting 4 pixels before the end of the first stored row.
TEST(TGACodec, RunCarriesAcrossRowsAndOrientation) {
  TBytes f(18, 0);
  // The header asks for packed true colour, 6 x 2 pixels at 24 bits, with 0x20 for rows stored
  // from the top down.
  f[2] = 10, f[12] = 6, f[14] = 2, f[16] = 24, f[17] = 0x20;
  // The low seven bits of a packet byte hold the count less one: 1 means two pixels, and 0x89
  // means a run of 9 + 1 = 10. Together they fill the 12 pixels exactly.
  f.insert(f.end(), {1, 1, 1, 1, 2, 2, 2});  // raw packet of 2
  f.insert(f.end(), {0x89, 10, 20, 30});     // run of 10
  TKQBitmap back;
  TIOParamsVals p(nullptr);
  std::unique_ptr<TKQMask> m;
  ASSERT_TRUE(DecodeTGA(f, back, p, m));
  for (int y = 0; y < 2; ++y)
    for (int x = (y ? 0 : 2); x < 6; ++x) {
      // Targa stores a pixel as blue, green, red, so the bytes 10, 20, 30 come back with red 30
      // and blue 10.
      const TRGB c = static_cast<TRGB*>(back.GetScanline(y))[x];
      EXPECT_EQ(c.r, 30);
      EXPECT_EQ(c.b, 10);
    }
  // Bottom-up with mirrored rows: the first stored pixel lands bottom right.
  f[17] = 0x10;
  ASSERT_TRUE(DecodeTGA(f, back, p, m));
  // Both flips are needed to pass. With just one of them this place would hold a pixel of the run,
  // whose blue is 10.
  EXPECT_EQ(static_cast<TRGB*>(back.GetScanline(1))[5].b, 1);
}

TEST(TGACodec, RefusedInputAndFormats) {
  auto src = Picture(8, 4, 30);
  TIOParamsVals p(nullptr);
  bool aborting = false;
  const TBytes good = EncodeTGA(*src, p, nullptr, aborting);
  struct TCase {
    const char* what;
    size_t at;
    uint8_t value;
  };
  for (const TCase c : {TCase{"type", 2, 5}, TCase{"depth", 16, 12}}) {
    SCOPED_TRACE(c.what);
    TBytes f = good;
    f[c.at] = c.value;
    TKQBitmap back;
    std::unique_ptr<TKQMask> m;
    TIOParamsVals q(nullptr);
    EXPECT_FALSE(DecodeTGA(f, back, q, m));
  }
  // A colour map reaching past entry 255, and one of 8-bit entries.
  TBytes map(18, 0);
  // The map starts at entry 200 and has 100 entries, so it would end at 300, beyond what an 8-bit
  // index can reach.
  map[1] = 1, map[2] = 1, map[3] = 200, map[5] = 100, map[7] = 24, map[12] = 1, map[14] = 1,
  map[16] = 8;
  // Header, 100 entries of three bytes and one pixel: the file is long enough, so its size is no
  // reason to refuse it.
  map.resize(18 + 300 + 1, 0);
  TKQBitmap back;
  std::unique_ptr<TKQMask> m;
  TIOParamsVals q(nullptr);
  EXPECT_FALSE(DecodeTGA(map, back, q, m));
  // The start goes back to 0, which leaves the 8-bit entry size as the thing to refuse.
  map[3] = 0, map[7] = 8;
  EXPECT_FALSE(DecodeTGA(map, back, q, m));
  // RLE at depth 1.
  TBytes bilevel(18, 0);
  bilevel[2] = 11, bilevel[12] = 8, bilevel[14] = 1, bilevel[16] = 1;
  // One packet with one value byte, enough bits for the 8 x 1 picture, so the data is not short.
  bilevel.insert(bilevel.end(), {0x80, 0xFF});
  EXPECT_FALSE(DecodeTGA(bilevel, back, q, m));
  // Truncations end with the flag, never past the buffer.
  for (size_t n = 18; n + 600 < good.size(); n += 5) {
    TBytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(DecodeTGA(cut, back, q, m));
  }
  // Formats the writer does not take are refused, not skipped.
  TKQBitmap grey(4, 4, kq8g);
  // EncodeTGA does not clear the flag, and a leftover true would let the check below pass without
  // a refusal.
  aborting = false;
  EncodeTGA(grey, p, nullptr, aborting);
  EXPECT_TRUE(aborting);
}

}  // namespace
