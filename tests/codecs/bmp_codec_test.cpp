// BMP codec: files written by ImageMagick and netpbm read pixel-equal to
// bmptopnm; everything we write reads back in bmptopnm and in our reader;
// the format's corner cases; truncated and mutated files.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>

#include "bmppng_test_support.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/bmp/bmp_format.h"
#include "core/mask.h"
#include "core/settings.h"
#include "io/params.h"
#include "platform/stream.h"

using namespace bmppngtest;

namespace {

struct TDecoded {
  TKQBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TKQMask> mask;
  bool aborting = false;
};

void Decode(const std::vector<uint8_t>& bytes, TDecoded& out, bool native = false,
            bool ignoreAlpha = false, bool preview = false) {
  TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  out.params.SetIsNativePixelFormat(native);
  TProgressRec p;
  p.Aborting = &out.aborting;
  KQDecodeBMP(s, &out.bitmap, 0, out.params, p, preview, false, out.mask, ignoreAlpha);
}

TRGBAImage Decoded(TDecoded& d) {
  TRGBAImage img = FromBitmap(d.bitmap);
  if (d.mask) {
    img.hasAlpha = true;
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) img.At(x, y)[3] = uint8_t(d.mask->GetPixel(x, y));
  }
  return img;
}

std::vector<uint8_t> Encode(TKQBitmap& b, TIOParamsVals& params, bool saveAlpha = false,
                            bool* aborting = nullptr) {
  TMemoryStream s;
  bool abort = false;
  TProgressRec p;
  p.Aborting = &abort;
  KQEncodeBMP(s, &b, params, p, saveAlpha);
  if (aborting) *aborting = abort;
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// A top-down twin of a bottom-up uncompressed file: height negated, rows reversed.
std::vector<uint8_t> TopDown(const std::vector<uint8_t>& f) {
  using namespace kq_bmp;
  std::vector<uint8_t> out = f;
  const uint32_t off = KQGetLE32(&f[kFhPixelOffset]);
  const int32_t w = GetLE32s(&f[14 + kIhWidth]), h = GetLE32s(&f[14 + kIhHeight]);
  const int64_t row = RowBytes(w, KQGetLE16(&f[14 + kIhBitCount]));
  KQPutLE32(&out[14 + kIhHeight], static_cast<uint32_t>(-h));
  for (int y = 0; y < h; ++y)
    std::memcpy(&out[off + y * row], &f[off + (h - 1 - y) * row], static_cast<size_t>(row));
  return out;
}

class BmpPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert", "bmptopnm", "ppmtobmp");
  }
  TScratch dir;
};

}  // namespace

// Every file variant the peers write, read by us and by bmptopnm.
TEST_F(BmpPeer, PeerFilesReadLikeBmptopnm) {
  WritePAM(dir / "photo.pam", MakePicture(37, 23), false);
  WritePAM(dir / "p12.pam", MakePicture(37, 23, 12), false);
  WritePAM(dir / "p200.pam", MakePicture(37, 23, 200), false);
  WritePAM(dir / "alpha.pam", MakePicture(37, 23), true);
  ASSERT_TRUE(Shell("pamtopnm " + dir / "photo.pam > " + dir / "photo.ppm"));
  ASSERT_TRUE(Shell("pamtopnm " + dir / "p12.pam > " + dir / "p12.ppm"));
  ASSERT_TRUE(Shell("pamtopnm " + dir / "p200.pam > " + dir / "p200.ppm"));
  ASSERT_TRUE(Shell("ppmtopgm " + dir / "photo.ppm | pamditherbw | pamtopnm > " + dir / "bw.pbm"));
  ASSERT_TRUE(Shell("pamtopng " + dir / "alpha.pam > " + dir / "alpha.png"));
  struct TCase {
    const char* name;
    std::string cmd;
    int bits;
    // bmptopnm refuses ImageMagick's RLE8 (its runs pass the row end) and
    // misreads 16-bit bit fields, so those are compared with ImageMagick's
    // own reading.
    bool imPeer = false;
    // ImageMagick widens 4-bit channels by a shift (15 reads 240); we repeat
    // the bits (15 reads 255): compare the 4 bits both keep.
    bool fourBit = false;
  } cases[] = {
      {"netpbm 1-bit", "ppmtobmp -bpp 1 " + dir / "bw.pbm", 1},
      {"netpbm 4-bit", "ppmtobmp -bpp 4 " + dir / "p12.ppm", 4},
      {"netpbm 8-bit", "ppmtobmp -bpp 8 " + dir / "p200.ppm", 8},
      {"netpbm 24-bit", "ppmtobmp -bpp 24 " + dir / "photo.ppm", 24},
      {"netpbm OS/2 1.x 8-bit", "ppmtobmp -os2 -bpp 8 " + dir / "p200.ppm", 8},
      {"netpbm OS/2 1.x 24-bit", "ppmtobmp -os2 " + dir / "photo.ppm", 24},
      {"IM 1-bit", "convert " + dir / "bw.pbm" + " -type bilevel bmp3:-", 1},
      {"IM 4-bit", "convert " + dir / "p12.ppm" + " -type palette bmp3:-", 4},
      {"IM RLE8", "convert " + dir / "p200.ppm" + " -type palette bmp3:-", 8, true},
      {"IM RLE8 few colours", "convert " + dir / "p12.ppm" + " -type palette -compress RLE bmp3:-",
       8, true},
      {"IM 1-bit V5", "convert " + dir / "bw.pbm" + " -type bilevel bmp:-", 1},
      {"IM 4-bit V5", "convert " + dir / "p12.ppm" + " -type palette -compress none bmp:-", 4},
      {"IM RLE8 V5", "convert " + dir / "p12.ppm" + " -type palette -compress RLE bmp:-", 8, true},
      {"IM 24-bit V3", "convert " + dir / "photo.ppm" + " bmp3:-", 24},
      {"IM 24-bit V5", "convert " + dir / "photo.ppm" + " bmp:-", 24},
      {"IM OS/2 24-bit", "convert " + dir / "photo.ppm" + " bmp2:-", 24},
      {"IM RGB565", "convert " + dir / "photo.ppm" + " -define bmp:subtype=RGB565 bmp:-", 16, true},
      {"IM RGB555", "convert " + dir / "photo.ppm" + " -define bmp:subtype=RGB555 bmp:-", 16, true},
      {"IM ARGB4444", "convert " + dir / "alpha.png" + " -define bmp:subtype=ARGB4444 bmp:-", 16,
       true, true},
      {"IM 32-bit alpha", "convert " + dir / "alpha.png" + " bmp:-", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "case.bmp";
    ASSERT_TRUE(Shell(c.cmd + " > " + file));
    const std::vector<uint8_t> bytes = ReadFile(file);
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(KQGetLE16(&bytes[KQGetLE32(&bytes[14]) == 12 ? 24 : 28]), c.bits);
    TRGBAImage peer;
    ASSERT_TRUE(PeerDecode(c.imPeer ? "convert " + file + " pam:-" : "bmptopnm " + file, peer));
    if (c.fourBit)
      for (auto& v : peer.px) v = uint8_t((v >> 4) * 17);
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
      const uint32_t hs = KQGetLE32(&bytes[14]);
      const uint32_t comp = hs >= 40 ? KQGetLE32(&bytes[30]) : 0;
      if (topDown && (hs == 12 || comp == 1 || comp == 2)) continue;
      const std::vector<uint8_t> variant = topDown ? TopDown(bytes) : bytes;
      TDecoded d;
      Decode(variant, d, false, true);
      EXPECT_FALSE(d.aborting);
      EXPECT_EQ(Diff(Decoded(d), peer), "");
      if (topDown) {
        // The twin reads equal to the peer's reading of the twin too.
        WriteFile(dir / "td.bmp", variant);
        TRGBAImage peerTd;
        ASSERT_TRUE(PeerDecode(
            c.imPeer ? "convert " + dir / "td.bmp pam:-" : "bmptopnm " + dir / "td.bmp", peerTd));
        if (c.fourBit)
          for (auto& v : peerTd.px) v = uint8_t((v >> 4) * 17);
        EXPECT_EQ(Diff(peerTd, peer), "");
      }
    }
  }
}

// 32-bit and ARGB files keep their alpha, top-down too, equal to the source.
TEST_F(BmpPeer, AlphaOfPeerFiles) {
  TRGBAImage src = MakePicture(37, 23);
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) src.At(x, y)[3] = uint8_t((x % 16) * 17);  // exact in 4 bits
  src.hasAlpha = true;
  WritePAM(dir / "a.pam", src, true);
  ASSERT_TRUE(Shell("pamtopng " + dir / "a.pam > " + dir / "a.png"));
  ASSERT_TRUE(Shell("convert " + dir / "a.png bmp:" + dir / "a32.bmp"));
  ASSERT_TRUE(
      Shell("convert " + dir / "a.png -define bmp:subtype=ARGB4444 bmp:" + dir / "a16.bmp"));
  for (const char* name : {"a32.bmp", "a16.bmp"}) {
    SCOPED_TRACE(name);
    const auto bytes = ReadFile(dir / name);
    for (bool topDown : {false, true}) {
      TDecoded d;
      Decode(topDown ? TopDown(bytes) : bytes, d);
      ASSERT_FALSE(d.aborting);
      ASSERT_TRUE(d.mask);
      const TRGBAImage img = Decoded(d);
      for (int x = 0; x < src.w; ++x) {
        ASSERT_EQ(img.At(x, 0)[3], src.At(x, 0)[3]) << x;
        ASSERT_EQ(img.At(x, src.h - 1)[3], src.At(x, src.h - 1)[3]) << x;
      }
    }
  }
}

// What we write, bmptopnm reads as we meant it, and we read it back equal.
TEST_F(BmpPeer, WrittenFilesReadBackInPeerAndUs) {
  const TRGBAImage photo = MakePicture(41, 19);
  const TRGBAImage few = MakePicture(41, 19, 14);
  struct TCase {
    const char* name;
    const TRGBAImage* src;
    int bps, spp;
    TIOBMPVersion version;
    TIOBMPCompression comp;
    int bits;
  } cases[] = {
      {"24 V3", &photo, 8, 3, ioBMP_BM3, ioBMP_UNCOMPRESSED, 24},
      {"24 OS/2 1.x", &photo, 8, 3, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 24},
      {"24 OS/2 2.x", &photo, 8, 3, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, 24},
      {"8 palette", &few, 8, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 8},
      {"8 RLE", &few, 8, 1, ioBMP_BM3, ioBMP_RLE, 8},
      {"4 palette", &few, 4, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, 4},
      {"4 RLE", &few, 4, 1, ioBMP_BM, ioBMP_RLE, 4},
      {"4 OS/2 1.x asks RLE", &few, 4, 1, ioBMP_BMOS2V1, ioBMP_RLE, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b;
    ToBitmap(*c.src, b, false);
    TIOParamsVals params(nullptr);
    params.SetBitsPerSample(c.bps);
    params.SetSamplesPerPixel(c.spp);
    params.SetBMP_Version(c.version);
    params.SetBMP_Compression(c.comp);
    params.SetDpiX(96);
    params.SetDpiY(300);
    bool abort = true;
    const auto bytes = Encode(b, params, false, &abort);
    ASSERT_FALSE(abort);
    const uint32_t hs = KQGetLE32(&bytes[14]);
    EXPECT_EQ(KQGetLE32(&bytes[2]), bytes.size());
    if (hs != 12) {
      EXPECT_EQ(KQGetLE16(&bytes[28]), c.bits);
      EXPECT_EQ(KQGetLE32(&bytes[10]),
                14 + hs + (c.bits <= 8 ? (4u << c.bits) : 0));  // 14 + header + palette
      EXPECT_EQ(KQGetLE32(&bytes[38]), 3780u);
    }
    WriteFile(dir / "w.bmp", bytes);
    TRGBAImage peer;
    // bmptopnm takes the 64-byte OS/2 2.x header for another layout.
    const bool im = c.version == ioBMP_BMOS2V2;
    ASSERT_TRUE(
        PeerDecode(im ? "convert " + dir / "w.bmp ppm:-" : "bmptopnm " + dir / "w.bmp", peer));
    EXPECT_EQ(Diff(peer, *c.src), "");
    TDecoded d;
    Decode(bytes, d);
    EXPECT_FALSE(d.aborting);
    EXPECT_EQ(Diff(Decoded(d), *c.src), "");
    if (hs != 12) {
      EXPECT_EQ(d.params.DpiX(), 96);
      EXPECT_EQ(d.params.DpiY(), 300);
    }
  }
}

// Formats without a row path of their own are converted, never written raw;
// the alpha is merged over white unless it is saved.
TEST_F(BmpPeer, OtherFormatsAndAlpha) {
  TScratch d2;
  const TRGBAImage photo = MakePicture(23, 11);
  for (TKQPixelFormat pf : {kq8g, kq16g, kq48RGB, kq32RGB}) {
    SCOPED_TRACE(pf);
    TKQBitmap rgb;
    ToBitmap(photo, rgb, false);
    TKQBitmap b(rgb.Width(), rgb.Height(), pf);
    b.CopyAndConvertFormat(&rgb);
    TKQBitmap expected(rgb.Width(), rgb.Height(), kq24RGB);
    expected.CopyAndConvertFormat(&b);
    TIOParamsVals params(nullptr);
    params.SetSamplesPerPixel(pf == kq8g || pf == kq16g ? 1 : 3);
    bool abort = true;
    WriteFile(d2 / "o.bmp", Encode(b, params, false, &abort));
    ASSERT_FALSE(abort);
    TRGBAImage peer;
    ASSERT_TRUE(PeerDecode("bmptopnm " + d2 / "o.bmp", peer));
    EXPECT_EQ(Diff(peer, FromBitmap(expected)), "");
  }
  TRGBAImage translucent = photo;
  translucent.hasAlpha = true;
  TKQBitmap b;
  ToBitmap(translucent, b, true);
  TIOParamsVals params(nullptr);
  // Saved: 32 bits with the alpha.
  auto bytes = Encode(b, params, true);
  EXPECT_EQ(KQGetLE16(&bytes[28]), 32);
  TDecoded d;
  Decode(bytes, d);
  ASSERT_TRUE(d.mask);
  EXPECT_EQ(Diff(Decoded(d), translucent), "");
  // Not saved: 24 bits merged over white; the caller's bitmap is untouched.
  bytes = Encode(b, params, false);
  EXPECT_EQ(KQGetLE16(&bytes[28]), 24);
  EXPECT_TRUE(b.HasAlphaChannel());
  TDecoded m;
  Decode(bytes, m);
  const TRGBAImage merged = Decoded(m);
  EXPECT_EQ(merged.At(0, 0)[0], 255);  // alpha 0 at x = 0: white
  EXPECT_EQ(merged.At(translucent.w - 1, 3)[1], translucent.At(translucent.w - 1, 3)[1]);
}

// ---------------------------------------------------------------- hand-made files

namespace {

// A Windows-3 file from parts: header fields, palette, pixel bytes.
std::vector<uint8_t> MakeBMP(int32_t w, int32_t h, int bits, uint32_t comp,
                             const std::vector<TRGB>& pal, const std::vector<uint8_t>& pixels,
                             uint32_t clrUsed = 0, int32_t pels = 3780, uint32_t headerSize = 40) {
  using namespace kq_bmp;
  std::vector<uint8_t> f(14 + headerSize + pal.size() * 4, 0);
  f[0] = 'B', f[1] = 'M';
  KQPutLE32(&f[14], headerSize);
  KQPutLE32(&f[18], static_cast<uint32_t>(w));
  KQPutLE32(&f[22], static_cast<uint32_t>(h));
  KQPutLE16(&f[26], 1);
  KQPutLE16(&f[28], static_cast<uint32_t>(bits));
  KQPutLE32(&f[30], comp);
  KQPutLE32(&f[34], static_cast<uint32_t>(pixels.size()));
  KQPutLE32(&f[38], static_cast<uint32_t>(pels));
  KQPutLE32(&f[42], static_cast<uint32_t>(pels));
  KQPutLE32(&f[46], clrUsed);
  for (size_t i = 0; i < pal.size(); ++i) {
    uint8_t* e = &f[14 + headerSize + i * 4];
    e[0] = pal[i].b, e[1] = pal[i].g, e[2] = pal[i].r;
  }
  KQPutLE32(&f[10], static_cast<uint32_t>(f.size()));
  f.insert(f.end(), pixels.begin(), pixels.end());
  KQPutLE32(&f[2], static_cast<uint32_t>(f.size()));
  return f;
}

const TRGB kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{0, 0, 255}, kBlue{255, 0, 0};

}  // namespace

TEST(BmpReader, OneBitPalettes) {
  // One row 0b10100000: pixels 1, 0, 1, 0. Black and white either way round
  // stay bilevel; any other two colours load as themselves.
  const std::vector<uint8_t> px = {0xA0, 0, 0, 0};
  struct {
    std::vector<TRGB> pal;
    TKQPixelFormat format;
  } cases[] = {{{kBlack, kWhite}, kq1g}, {{kWhite, kBlack}, kq1g}, {{kRed, kBlue}, kq24RGB}};
  for (const auto& c : cases) {
    TDecoded d;
    Decode(MakeBMP(4, 1, 1, 0, c.pal, px, 2), d);
    ASSERT_FALSE(d.aborting);
    ASSERT_EQ(d.bitmap.PixelFormat(), c.format);
    EXPECT_EQ(d.bitmap.Pixels(0, 0), c.pal[1]);
    EXPECT_EQ(d.bitmap.Pixels(1, 0), c.pal[0]);
  }
}

TEST(BmpReader, PaletteCountsAndIndexesBeyondThePalette) {
  // 8-bit, 4 pixels: indexes 0, 1, 2, 200; the palette has 2 entries.
  const std::vector<uint8_t> px = {0, 1, 2, 200};
  for (bool native : {false, true}) {
    TDecoded d;
    Decode(MakeBMP(4, 1, 8, 0, {kRed, kBlue}, px, 2), d, native);
    ASSERT_FALSE(d.aborting);
    EXPECT_EQ(d.params.ColorMapCount(), 2);
    EXPECT_EQ(d.bitmap.Pixels(1, 0), kBlue);
    EXPECT_EQ(d.bitmap.Pixels(2, 0), kRed);  // beyond the palette: entry 0
    EXPECT_EQ(d.bitmap.Pixels(3, 0), kRed);
    if (native) {
      EXPECT_EQ(d.bitmap.GetPixelByte(3, 0), 0);
    }
  }
  // ClrUsed 0 reads 2^bits entries, ClrUsed 300 counts as 0.
  for (uint32_t clrUsed : {0u, 300u}) {
    std::vector<TRGB> pal(16, kBlack);
    pal[15] = kWhite;
    TDecoded d;
    Decode(MakeBMP(2, 1, 4, 0, pal, {0x0F, 0, 0, 0}, clrUsed), d);
    EXPECT_EQ(d.params.ColorMapCount(), 16);
    EXPECT_EQ(d.bitmap.Pixels(1, 0), kWhite);
  }
}

TEST(BmpReader, ResolutionAndLongHeaders) {
  TDecoded d;
  Decode(MakeBMP(1, 1, 24, 0, {}, {1, 2, 3, 0}, 0, 3780), d);
  EXPECT_EQ(d.params.DpiX(), 96);
  TDecoded z;
  Decode(MakeBMP(1, 1, 24, 0, {}, {1, 2, 3, 0}, 0, 0), z);
  EXPECT_EQ(z.params.DpiX(), GlobalSettings().DefaultDPIX());
  // A 124-byte header is followed by its palette.
  for (uint32_t hs : {108u, 124u}) {
    TDecoded v;
    Decode(MakeBMP(2, 1, 8, 0, {kRed, kBlue}, {1, 0, 0, 0}, 2, 3780, hs), v);
    ASSERT_FALSE(v.aborting);
    EXPECT_EQ(v.params.BMP_Version(), ioBMP_BM);
    EXPECT_EQ(v.bitmap.Pixels(0, 0), kBlue);
    EXPECT_EQ(v.bitmap.Pixels(1, 0), kRed);
  }
}

TEST(BmpReader, ThirtyTwoBitAlphaRules) {
  struct {
    uint8_t a0, a1;
    bool mask;
  } cases[] = {{0, 0, false}, {255, 255, false}, {255, 254, true}, {0, 128, true}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> px = {1, 2, 3, c.a0, 4, 5, 6, c.a1};
    TDecoded d;
    Decode(MakeBMP(2, 1, 32, 0, {}, px), d);
    ASSERT_FALSE(d.aborting);
    EXPECT_EQ(bool(d.mask), c.mask);
    EXPECT_EQ(d.bitmap.Pixels(1, 0), (TRGB{4, 5, 6}));
    if (d.mask) {
      EXPECT_EQ(d.mask->GetPixel(1, 0), c.a1);
    }
    TDecoded ignored;
    Decode(MakeBMP(2, 1, 32, 0, {}, px), ignored, false, true);
    EXPECT_FALSE(ignored.mask);
  }
}

TEST(BmpReader, RLE8RunPastTheRowEnd) {
  // 4x2, RLE8: row 1 (bottom): 1 pixel of 1, then a run of 10 of 2 from x = 1;
  // EOL; row 0: 4 pixels of 3; end of bitmap.
  const std::vector<uint8_t> rle = {1, 1, 10, 2, 0, 0, 4, 3, 0, 1};
  std::vector<TRGB> pal = {kBlack, kWhite, kRed, kBlue};
  TDecoded d;
  Decode(MakeBMP(4, 2, 8, 1, pal, rle, 4), d, true);
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(d.bitmap.GetPixelByte(0, 1), 1);
  EXPECT_EQ(d.bitmap.GetPixelByte(3, 1), 2);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(d.bitmap.GetPixelByte(x, 0), 3);
  // Without the end escape the decoding stops after its last row.
  TDecoded noEnd;
  Decode(MakeBMP(4, 2, 8, 1, pal, {4, 1, 0, 0, 4, 2, 0, 0}, 4), noEnd, true);
  EXPECT_FALSE(noEnd.aborting);
  EXPECT_EQ(noEnd.bitmap.GetPixelByte(0, 0), 2);
  // Cut before the last row: the rows so far stay, the abort flag is set.
  TDecoded cut;
  Decode(MakeBMP(4, 2, 8, 1, pal, {4, 1, 0, 0}, 4), cut, true);
  EXPECT_TRUE(cut.aborting);
  EXPECT_EQ(cut.bitmap.GetPixelByte(0, 1), 1);
  // A file that ends where its RLE8 or RLE4 data should begin is cut too.
  for (const auto& [bits, comp] : {std::pair{8, 1u}, std::pair{4, 2u}}) {
    for (bool native : {false, true}) {
      TDecoded none;
      Decode(MakeBMP(4, 2, bits, comp, pal, {}, 4), none, native);
      EXPECT_TRUE(none.aborting) << bits << " bits, native " << native;
    }
  }
}

TEST(BmpRLE, RowEncodingTable) {
  struct {
    std::vector<uint8_t> in;
    std::vector<uint8_t> rle8, rle4;
  } cases[] = {
      {{5}, {1, 5, 0, 0}, {1, 0x50, 0, 0}},
      {{5, 6}, {1, 5, 1, 6, 0, 0}, {2, 0x56, 0, 0}},
      {{1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}, {0, 3, 0x12, 0x30, 0, 0}},
      {{7, 7, 7, 1}, {3, 7, 1, 1, 0, 0}, {3, 0x77, 1, 0x10, 0, 0}},
      {{1, 2, 3, 4, 4}, {0, 3, 1, 2, 3, 0, 2, 4, 0, 0}, {0, 3, 0x12, 0x30, 2, 0x44, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(c.in.size() * 10 + 4);
    int n = KQEncodeBMPRLE8Row(c.in.data(), int(c.in.size()), out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.rle8);
    n = KQEncodeBMPRLE4Row(c.in.data(), int(c.in.size()), out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.rle4);
  }
  // 300 equal pixels: runs of 255 and 45; 300 distinct: absolute runs of 255 and 45.
  std::vector<uint8_t> same(300, 9), distinct(300), out(3000);
  for (int i = 0; i < 300; ++i) distinct[i] = uint8_t(i * 7);
  int n = KQEncodeBMPRLE8Row(same.data(), 300, out.data());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n),
            (std::vector<uint8_t>{255, 9, 45, 9, 0, 0}));
  n = KQEncodeBMPRLE8Row(distinct.data(), 300, out.data());
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[2 + 255 + 1], 0);
  EXPECT_EQ(out[2 + 255 + 1 + 1], 45);
}

TEST(BmpWriter, BilevelAndRLEDetails) {
  // Three colours with BitsPerSample 1: black and white; two: kept, darker first.
  TRGBAImage three = MakePicture(9, 3, 3), two = MakePicture(9, 3, 2);
  for (const auto* img : {&three, &two}) {
    TKQBitmap b;
    ToBitmap(*img, b, false);
    TIOParamsVals params(nullptr);
    params.SetBitsPerSample(1);
    const auto bytes = Encode(b, params);
    EXPECT_EQ(KQGetLE16(&bytes[28]), 1);
    ASSERT_EQ(params.ColorMapCount(), 2);
    if (img == &three) {
      EXPECT_EQ(params.ColorMap()[0], kBlack);
      EXPECT_EQ(params.ColorMap()[1], kWhite);
    } else {
      const TRGB c0 = params.ColorMap()[0], c1 = params.ColorMap()[1];
      EXPECT_LE(c0.r + c0.g + c0.b, c1.r + c1.g + c1.b);
      TDecoded d;
      Decode(bytes, d);
      // A two-colour palette that is not black and white loads in its colours.
      EXPECT_EQ(d.bitmap.PixelFormat(), kq24RGB);
      EXPECT_EQ(Diff(FromBitmap(d.bitmap), *img, false), "");
    }
  }
  // 8-bit RLE: each row ends 0 0, the data ends 0 1; the indexes read back.
  TKQBitmap b(5, 3, kq8p);
  for (int i = 0; i < 4; ++i) b.SetPalette(i, TRGB{uint8_t(i * 60), 0, 0});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) b.SetPixelByte(x, y, uint8_t((x + y) % 4));
  TIOParamsVals params(nullptr);
  params.SetSamplesPerPixel(1);
  params.SetBMP_Compression(ioBMP_RLE);
  const auto bytes = Encode(b, params);
  const uint32_t off = KQGetLE32(&bytes[10]);
  EXPECT_EQ(bytes[bytes.size() - 2], 0);
  EXPECT_EQ(bytes[bytes.size() - 1], 1);
  EXPECT_EQ(bytes[bytes.size() - 4], 0);
  EXPECT_EQ(bytes[bytes.size() - 3], 0);
  EXPECT_EQ(KQGetLE32(&bytes[34]), bytes.size() - off);
  TDecoded d;
  Decode(bytes, d, true);
  ASSERT_EQ(d.bitmap.PixelFormat(), kq8p);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d.bitmap.GetPixelByte(x, y), (x + y) % 4);
  // OS/2 1.x with RLE asked: uncompressed rows, no end escape.
  params.SetBMP_Version(ioBMP_BMOS2V1);
  const auto os2 = Encode(b, params);
  EXPECT_EQ(os2.size(), 14u + 12 + 256 * 3 + 3 * 8);
}

TEST(BmpWriter, ShortWriteAndEmptyBitmapAbort) {
  TKQBitmap empty;
  TIOParamsVals params(nullptr);
  bool abort = false;
  Encode(empty, params, false, &abort);
  EXPECT_TRUE(abort);
  // A stream that takes nothing: the save fails through the flag.
  TKQBitmap b(8, 8, kq24RGB);
  std::vector<uint8_t> none;
  TKQMemStream readOnly(none.data(), 0);
  bool failed = false;
  TProgressRec p;
  p.Aborting = &failed;
  KQEncodeBMP(readOnly, &b, params, p, false);
  EXPECT_TRUE(failed);
}

// ---------------------------------------------------------------- bad input

TEST_F(BmpPeer, TruncatedAndMutatedFilesNeverCrash) {
  WritePAM(dir / "p.pam", MakePicture(29, 17, 12), true);
  ASSERT_TRUE(Shell("pamtopnm " + dir / "p.pam > " + dir / "p.ppm"));
  ASSERT_TRUE(Shell("pamtopng " + dir / "p.pam > " + dir / "p.png"));
  const std::string sources[] = {
      "ppmtobmp -bpp 4 " + dir / "p.ppm",
      "ppmtobmp -bpp 8 " + dir / "p.ppm",
      "ppmtobmp -os2 " + dir / "p.ppm",
      "convert " + dir / "p.ppm -type palette -compress RLE bmp3:-",
      "convert " + dir / "p.png bmp:-",
      "convert " + dir / "p.ppm -define bmp:subtype=RGB565 bmp:-",
  };
  TLcg rng{12345};
  for (const auto& cmd : sources) {
    SCOPED_TRACE(cmd);
    ASSERT_TRUE(Shell(cmd + " > " + dir / "f.bmp"));
    const auto good = ReadFile(dir / "f.bmp");
    ASSERT_GT(good.size(), 60u);
    // Cut at fixed lengths: inside the headers, the palette and the pixels.
    for (size_t len :
         {size_t(0), size_t(1), size_t(2), size_t(13), size_t(14), size_t(17), size_t(30),
          size_t(53), size_t(54), size_t(60), good.size() / 2, good.size() - 1}) {
      if (len >= good.size()) continue;
      std::vector<uint8_t> cut(good.begin(), good.begin() + long(len));
      TDecoded d;
      Decode(cut, d);
      // Run-length data that lost only its end escape after the last row is whole.
      const bool onlyEscape =
          good.size() - len <= 2 && good[good.size() - 2] == 0 && good[good.size() - 1] == 1;
      EXPECT_TRUE(d.aborting || onlyEscape) << "cut at " << len;
    }
    // Bytes overwritten with a fixed seed: anything may come out but a crash.
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> bad = good;
      const int flips = 1 + int(rng.Next() % 8);
      for (int i = 0; i < flips; ++i) {
        // Mostly the headers, where sizes and offsets live.
        const size_t at = (rng.Next() % 4 ? rng.Next() % std::min<size_t>(bad.size(), 70)
                                          : rng.Next() % bad.size());
        bad[at] = uint8_t(rng.Next() >> 24);
      }
      TDecoded d;
      Decode(bad, d);
      TDecoded preview;
      Decode(bad, preview, true, false, true);
    }
  }
}

TEST(BmpReader, HugeDeclaredSizesAreRefusedBeforeAllocating) {
  struct {
    int32_t w, h;
    int bits;
    uint32_t comp;
  } cases[] = {{2000000, 1, 24, 0},  {1, 2000000, 24, 0},  {60000, 60000, 24, 0},
               {30000, 30000, 8, 1}, {INT32_MAX, 1, 1, 0}, {-5, 5, 24, 0}};
  for (const auto& c : cases) {
    TDecoded d;
    std::vector<TRGB> pal(c.bits <= 8 ? size_t(1) << c.bits : 0, kBlack);
    Decode(MakeBMP(c.w, c.h, c.bits, c.comp, pal, {0, 1, 0, 0}), d);
    EXPECT_TRUE(d.aborting) << c.w << "x" << c.h;
    EXPECT_LE(int64_t(d.bitmap.Width()) * d.bitmap.Height(), 1);
  }
  // A complete 4-bit file whose 24-bit bitmap outgrows the file many times
  // over is a real picture, not a bomb.
  {
    const int32_t w = 8192, h = 2800;  // 11.5 MB stored, 69 MB as colours
    std::vector<uint8_t> px(size_t(w / 2) * h, 0x12);
    std::vector<TRGB> pal(16, kBlack);
    pal[1] = kRed, pal[2] = kBlue;
    TDecoded big;
    Decode(MakeBMP(w, h, 4, 0, pal, px), big);
    EXPECT_FALSE(big.aborting);
    ASSERT_EQ(big.bitmap.Width(), w);
    EXPECT_EQ(big.bitmap.Pixels(w - 1, h - 1), kBlue);
  }
  // A header that is not "BM": the parameters' palette is left alone.
  TDecoded d;
  const TRGB keep[1] = {kRed};
  d.params.SetColorMap(keep, 1);
  auto f = MakeBMP(1, 1, 24, 0, {}, {0, 0, 0, 0});
  f[0] = 'X';
  Decode(f, d);
  EXPECT_TRUE(d.aborting);
  EXPECT_EQ(d.params.ColorMapCount(), 1);
}

TEST(BmpReader, RegistryShapesAndProbe) {
  const auto f = MakeBMP(2, 1, 32, 0, {}, {1, 2, 3, 10, 4, 5, 6, 200});
  TKQMemStream s(f.data(), int64_t(f.size()));
  EXPECT_TRUE(KQTryBMPStream(s, 5));
  EXPECT_EQ(s.Position(), 0);
  for (bool handle : {false, true}) {
    TKQBitmap b;
    TIOParamsVals params(nullptr);
    params.SetBMP_HandleTransparency(handle);
    bool abort = false;
    TProgressRec p;
    p.Aborting = &abort;
    s.SetPosition(0);
    KQReadBMPStream(s, &b, params, p, false);
    EXPECT_FALSE(abort);
    EXPECT_EQ(b.HasAlphaChannel(), handle);
    if (handle) {
      EXPECT_EQ(b.AlphaChannelOpt()->GetPixelByte(1, 0), 200);
    }
  }
  TKQBitmap untouched;
  TIOParamsVals params(nullptr);
  TProgressRec p;
  s.SetPosition(0);
  KQReadBMPStream(s, &untouched, params, p, true);
  EXPECT_EQ(params.Width(), 2);
  EXPECT_TRUE(untouched.IsEmpty());
}
