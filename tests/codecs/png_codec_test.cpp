// PNG codec: the matrix of colour types, depths, interlacing and ancillary
// chunks made by ImageMagick and netpbm reads like `pngtopam -alphapam`;
// what we write passes `pngcheck -v` and reads back; truncated and mutated
// files end in the abort flag without a crash.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "bmppng_test_support.h"
#include "core/codec_limits.h"
#include "codecs/png/png_codec.h"
#include "core/mask.h"
#include "core/settings.h"
#include "io/params.h"
#include "platform/stream.h"

using namespace bmppngtest;

namespace {

// Everything one decoding run leaves behind. Decode does not clear the flag or the progress list,
// so tests use a new object for each run.
struct TDecoded {
  TKQBitmap bitmap;
  TIOParamsVals params{nullptr};
  bool aborting = false;
  std::vector<int> progress;
};

// Failure shows only in out.aborting. With native set the reader may keep the file's own sample
// form, such as grey or palette; with preview set it fills in the parameters and leaves the bitmap
// empty.
void Decode(const std::vector<uint8_t>& bytes, TDecoded& out, bool native = false,
            bool preview = false) {
  TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  out.params.SetIsNativePixelFormat(native);
  TProgressRec p;
  p.Aborting = &out.aborting;
  p.fOnProgress = [&out](TObject*, int per) { out.progress.push_back(per); };
  KQDecodePNG(s, &out.bitmap, out.params, p, preview);
}

// The caller's flag is overwritten in every case, which lets tests start it at true and so prove
// that the call reported success. Params may come back changed, for example with the depth really
// used.
std::vector<uint8_t> Encode(TKQBitmap& b, TIOParamsVals& params, TKQMask* mask = nullptr,
                            bool* aborting = nullptr, std::vector<int>* progress = nullptr) {
  TMemoryStream s;
  bool abort = false;
  TProgressRec p;
  p.Aborting = &abort;
  if (progress) p.fOnProgress = [progress](TObject*, int per) { progress->push_back(per); };
  KQEncodePNG(s, &b, params, p, mask);
  if (aborting) *aborting = abort;
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

std::unique_ptr<TKQMask> MaskOf(const TRGBAImage& img) {
  auto m = std::make_unique<TKQMask>();
  m->AllocateBits(img.w, img.h, 8);
  for (int y = 0; y < img.h; ++y) {
    uint8_t* row = m->GetScanline(y);
    for (int x = 0; x < img.w; ++x) row[x] = img.At(x, y)[3];
  }
  // The mask is marked as having transparent parts. A mask marked full is treated as no alpha at
  // all, as the "full mask" case below expects.
  m->SetFull(false);
  return m;
}

// Tests on this fixture compare with the netpbm and ImageMagick tools and pngcheck. MakeSources
// has to run before a test uses one of the source pictures, and each test has its own scratch
// directory.
class PngPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert", "pnmtopng", "pngtopam", "pngcheck");
  }
  // Source pictures in every sample layout the peers take.
  void MakeSources() {
    const TRGBAImage photo = MakePicture(33, 21);
    WritePAM(dir / "rgb8.pam", photo, false);
    WritePAM(dir / "rgb16.pam", photo, false, false, 65535);
    WritePAM(dir / "rgba8.pam", photo, true);
    WritePAM(dir / "rgba16.pam", photo, true, false, 65535);
    WritePAM(dir / "ga8.pam", photo, true, true);
    WritePAM(dir / "ga16.pam", photo, true, true, 65535);
    // A maximum of 2^n - 1 makes pnmtopng choose n bits for grey: 1, 3, 15, 255 and 65535 lead to
    // depths 1, 2, 4, 8 and 16.
    for (int maxval : {1, 3, 15, 255, 65535})
      WritePAM(dir / ("g" + std::to_string(maxval) + ".pam"), photo, false, true, maxval);
    // The number of colours sets the index size in the same way: 2, 4, 16 and 200 colours need 1,
    // 2, 4 and 8 bits.
    for (int colours : {2, 4, 16, 200})
      WritePAM(dir / ("p" + std::to_string(colours) + ".pam"), MakePicture(33, 21, colours), false);
    // In this file the first word of a line is the key and the rest is its text, so "Tarnwick
    // test" is a value with a blank in it.
    ASSERT_TRUE(Shell("printf 'Title Tarnwick test\\nAuthor Somebody\\n' > " + dir / "text.txt"));
    // pnmtopng gets plain PNM input. The files with alpha are left out because PNM has no alpha
    // plane; they go to pamtopng or convert as PAM.
    for (const char* n :
         {"rgb8", "rgb16", "g1", "g3", "g15", "g255", "g65535", "p2", "p4", "p16", "p200"})
      ASSERT_TRUE(Shell("pamtopnm " + dir / (std::string(n) + ".pam") + " > " +
                        dir / (std::string(n) + ".pnm")));
  }
  TScratch dir;
};

}  // namespace

TEST_F(PngPeer, PeerMatrixReadsLikePngtopam) {
  MakeSources();
  const std::string d = dir / "";
  // The colour type and depth are what the tool must have put into the header. Checking them first
  // makes sure that the intended kind of file is being read, whatever the tool's own choices are.
  struct TCase {
    std::string cmd;
    int colorType, depth;
  } cases[] = {
      {"pnmtopng " + d + "g1.pnm", 0, 1},
      {"pnmtopng " + d + "g3.pnm", 0, 2},
      {"pnmtopng " + d + "g15.pnm", 0, 4},
      {"pnmtopng " + d + "g255.pnm", 0, 8},
      {"pnmtopng " + d + "g65535.pnm", 0, 16},
      {"pnmtopng -interlace " + d + "g15.pnm", 0, 4},
      {"pnmtopng -interlace " + d + "g65535.pnm", 0, 16},
      {"pnmtopng -transparent =rgb:40/40/40 " + d + "g255.pnm", 0, 8},
      {"pnmtopng -transparent =rgb:00/00/00 " + d + "g1.pnm", 0, 1},
      {"pnmtopng -transparent =rgb:55/55/55 " + d + "g15.pnm", 0, 4},
      {"pnmtopng " + d + "rgb8.pnm", 2, 8},
      {"pnmtopng " + d + "rgb16.pnm", 2, 16},
      {"pnmtopng -interlace -gamma .45 " + d + "rgb8.pnm", 2, 8},
      {"pnmtopng -interlace " + d + "rgb16.pnm", 2, 16},
      {"pnmtopng -text " + d + "text.txt " + d + "rgb8.pnm", 2, 8},
      {"pnmtopng " + d + "p2.pnm", 3, 1},
      {"pnmtopng " + d + "p4.pnm", 3, 2},
      {"pnmtopng " + d + "p16.pnm", 3, 4},
      {"pnmtopng " + d + "p200.pnm", 3, 8},
      {"pnmtopng -interlace " + d + "p16.pnm", 3, 4},
      {"pnmtopng -transparent =rgb:61/35/e1 " + d + "p16.pnm", 3, 4},
      {"pnmtopng -interlace -transparent =rgb:61/35/e1 " + d + "p200.pnm", 3, 8},
      {"pamtopng " + d + "ga8.pam", 4, 8},
      {"pamtopng " + d + "ga16.pam", 4, 16},
      {"pamtopng -interlace " + d + "ga8.pam", 4, 8},
      {"pamtopng " + d + "rgba8.pam", 6, 8},
      {"pamtopng " + d + "rgba16.pam", 6, 16},
      {"pamtopng -interlace " + d + "rgba16.pam", 6, 16},
      {"convert " + d + "rgb8.pnm -density 300 -units PixelsPerInch png24:-", 2, 8},
      {"convert " + d + "rgb8.pnm -interlace PNG png24:-", 2, 8},
      {"convert " + d + "rgb16.pnm -depth 16 png48:-", 2, 16},
      {"convert " + d + "p200.pnm PNG8:-", 3, 8},
      {"convert " + d + "rgba8.pam PNG32:-", 6, 8},
      {"convert " + d + "rgba16.pam -depth 16 png64:-", 6, 16},
      {"convert " + d + "ga8.pam -interlace PNG png:-", 4, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const std::string file = dir / "case.png";
    ASSERT_TRUE(Shell(c.cmd + " > " + file));
    const auto bytes = ReadFile(file);
    // The signature takes 8 bytes and the IHDR chunk 25: length, type, 13 bytes of data and the
    // CRC.
    ASSERT_GT(bytes.size(), 33u);
    // Signature, chunk length, chunk type, width and height fill bytes 0 to 23, so the depth is
    // byte 24 and the colour type byte 25.
    EXPECT_EQ(bytes[25], c.colorType);
    EXPECT_EQ(bytes[24], c.depth);
    TRGBAImage peer;
    ASSERT_TRUE(PeerDecode("pngtopam -alphapam " + file, peer));
    TDecoded dec;
    Decode(bytes, dec);
    ASSERT_FALSE(dec.aborting);
    // The parameters report the depth stored in the file, even where the bitmap holds wider
    // samples.
    EXPECT_EQ(dec.params.BitsPerSample(), c.depth);
    const TRGBAImage ours = FromBitmap(dec.bitmap);
    // pngtopam -alphapam always gives an alpha plane: opaque without one.
    bool peerOpaque = true;
    for (size_t i = 3; i < peer.px.size(); i += 4) peerOpaque &= peer.px[i] == 255;
    // Our reader may leave out the alpha channel only where the peer found no transparent pixel.
    EXPECT_TRUE(ours.hasAlpha || peerOpaque);
    EXPECT_EQ(Diff(ours, peer), "");
    if (ours.hasAlpha) {
      EXPECT_FALSE(dec.bitmap.AlphaChannelOpt()->Full());
      // The native forms: grey 8/16 and palette 8 keep their samples.
    }
    // A native decode is compared only from 8 bits up. It must give kq8p for a palette, kq8g for
    // 8-bit grey and kq16g for 16-bit grey.
    if ((c.colorType == 0 || c.colorType == 3) && c.depth >= 8) {
      TDecoded nat;
      Decode(bytes, nat, true);
      ASSERT_FALSE(nat.aborting);
      const TKQPixelFormat want = c.colorType == 3 ? kq8p : (c.depth == 8 ? kq8g : kq16g);
      EXPECT_EQ(nat.bitmap.PixelFormat(), want);
      TRGBAImage n = FromBitmap(nat.bitmap);
      if (want == kq16g)
        for (int y = 0; y < n.h; ++y)
          for (int x = 0; x < n.w; ++x) {
            // The peer's picture holds 8-bit samples, so only the high byte of each 16-bit word
            // can be compared with it.
            const uint8_t hi = uint8_t(nat.bitmap.GetPixelWord(x, y) >> 8);
            ASSERT_EQ(hi, peer.At(x, y)[0]);
          }
      else
        EXPECT_EQ(Diff(n, peer, c.colorType == 3), "");
    }
  }
}

TEST_F(PngPeer, ParametersFromChunks) {
  MakeSources();
  ASSERT_TRUE(Shell("convert " +
                    dir / "rgb8.pnm -density 300 -units PixelsPerInch png24:" + dir / "a.png"));
  ASSERT_TRUE(Shell("pnmtopng -interlace -background rgb:ff/80/00 -text " + dir / "text.txt " +
                    dir / "rgb8.pnm > " + dir / "b.png"));
  ASSERT_TRUE(Shell("pnmtopng " + dir / "p16.pnm > " + dir / "c.png"));
  TDecoded a;
  Decode(ReadFile(dir / "a.png"), a, false, true);
  EXPECT_EQ(a.params.DpiX(), 300);
  EXPECT_EQ(a.params.Width(), 33);
  EXPECT_TRUE(a.bitmap.IsEmpty());  // preview: parameters only
  TDecoded b;
  Decode(ReadFile(dir / "b.png"), b);
  EXPECT_TRUE(b.params.PNG_Interlaced());
  // This file was made without a resolution, so the reader fills in the default from the settings.
  EXPECT_EQ(b.params.DpiX(), GlobalSettings().DefaultDPIX());
  // TRGB lists blue first: the red ff of the command is the last of the three values.
  EXPECT_EQ(b.params.PNG_Background(), (TRGB{0x00, 0x80, 0xFF}));
  ASSERT_EQ(b.params.PNG_TextKeys().size(), 2u);
  EXPECT_EQ(b.params.PNG_TextKeys()[0], "Title");
  EXPECT_EQ(b.params.PNG_TextValues()[0], "Tarnwick test");
  // 7 passes over 21 rows: the progress runs once to 100 over all of them.
  EXPECT_GE(b.progress.size(), 7u);
  EXPECT_EQ(b.progress.back(), 100);
  TDecoded c;
  Decode(ReadFile(dir / "c.png"), c);
  // The count is the number of colours in the file's palette, although the bitmap was not decoded
  // in its native form.
  EXPECT_EQ(c.params.ColorMapCount(), 16);
  EXPECT_EQ(c.params.SamplesPerPixel(), 1);
}

// What we write: pngcheck finds it sound and shows the chunks we meant;
// pngtopam and our reader see the picture we wrote.
TEST_F(PngPeer, WrittenFilesPassPngcheckAndReadBack) {
  const TRGBAImage photo = MakePicture(35, 17);
  const TRGBAImage few = MakePicture(35, 17, 40);
  TRGBAImage grey = photo;
  // Green and blue take the value of red. Equal channels are what lets the writer choose grey over
  // a palette when one sample per pixel is asked for.
  for (size_t i = 0; i < grey.px.size(); i += 4) grey.px[i + 1] = grey.px[i + 2] = grey.px[i];
  TRGBAImage fullAlpha = photo;
  for (size_t i = 3; i < fullAlpha.px.size(); i += 4) fullAlpha.px[i] = 255;
  // The fields spp and bps are the request, colorType and depth the expected header. With one
  // sample per pixel the content decides: a grey picture gives type 0, one with 40 colours gives
  // type 3. The chunks are words that pngcheck has to print, "interlaced" among them.
  struct TCase {
    const char* name;
    const TRGBAImage* img;
    int spp, bps;
    bool mask, interlace;
    int colorType, depth;
    std::vector<std::string> chunks;
  } cases[] = {
      {"rgb", &photo, 3, 8, false, false, 2, 8, {"IHDR", "pHYs", "bKGD", "IDAT", "IEND"}},
      {"rgba", &photo, 3, 8, true, false, 6, 8, {"IHDR", "IDAT"}},
      {"full mask", &fullAlpha, 3, 8, true, false, 2, 8, {"IHDR"}},
      {"rgb interlaced", &photo, 3, 8, false, true, 2, 8, {"interlaced"}},
      {"palette", &few, 1, 8, false, false, 3, 8, {"PLTE"}},
      {"palette masked", &few, 1, 8, true, true, 3, 8, {"PLTE", "tRNS"}},
      {"grey 8", &grey, 1, 8, false, false, 0, 8, {"IHDR"}},
      {"grey 16", &grey, 1, 16, false, false, 0, 16, {"IHDR"}},
      {"palette asked 16", &few, 1, 16, false, false, 3, 8, {"PLTE"}},
      {"depth 4 becomes 8", &grey, 1, 4, false, false, 0, 8, {"IHDR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b;
    ToBitmap(*c.img, b, false);
    TIOParamsVals params(nullptr);
    params.SetSamplesPerPixel(c.spp);
    params.SetBitsPerSample(c.bps);
    params.SetPNG_Interlaced(c.interlace);
    params.SetDpiX(300);
    params.SetDpiY(72);
    params.SetPNG_Filter(ioPNG_FILTER_ALL);
    params.SetPNG_Background(TRGB{0, 128, 255});
    params.PNG_TextKeys() = {"Title", "Comment"};
    params.PNG_TextValues() = {"caf\xC3\xA9",
                               "\xE6\x97\xA5\xE6\x9C\xAC"};  // é fits tEXt; CJK needs iTXt
    auto mask = c.mask ? MaskOf(*c.img) : nullptr;
    // With the full mark and an alpha of 255 everywhere the mask carries no information, and the
    // file must come out as plain RGB.
    if (mask && c.img == &fullAlpha) mask->SetFull(true);
    bool abort = true;
    std::vector<int> progress;
    const auto bytes = Encode(b, params, mask.get(), &abort, &progress);
    ASSERT_FALSE(abort);
    // A request for 4 bits is reported back as 8. The palette case that asked for 16 keeps 16 in
    // the parameters although its file has depth 8.
    EXPECT_EQ(params.BitsPerSample(), c.bps == 4 ? 8 : c.bps);
    // Progress is reported once per row and pass: 17 calls, or 17 * 7 = 119 when interlaced.
    EXPECT_EQ(progress.size(), size_t(17 * (c.interlace ? 7 : 1)));
    WriteFile(dir / "w.png", bytes);
    const std::string check = Capture("pngcheck -v " + dir / "w.png" + " 2>&1");
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
    for (const auto& chunk : c.chunks) EXPECT_NE(check.find(chunk), std::string::npos) << chunk;
    // PNG stores pixels per metre: 300 / 0.0254 = 11811.02 and 72 / 0.0254 = 2834.6, rounded to
    // 11811 and 2835.
    EXPECT_NE(check.find("11811x2835 pixels/meter"), std::string::npos) << check;
    EXPECT_NE(check.find("tEXt"), std::string::npos);
    EXPECT_NE(check.find("iTXt"), std::string::npos);
    EXPECT_EQ(bytes[25], c.colorType);
    EXPECT_EQ(bytes[24], c.depth);
    TRGBAImage peer;
    ASSERT_TRUE(PeerDecode("pngtopam -alphapam " + dir / "w.png", peer));
    TRGBAImage expected = *c.img;
    // Only a mask with transparent parts leaves an alpha plane in the file.
    expected.hasAlpha = c.mask && c.img != &fullAlpha;
    // Here only 255 stays opaque, and any lower value, 254 included, becomes 0.
    if (c.colorType == 3 && c.mask)  // all or nothing on the palette path
      for (size_t i = 3; i < expected.px.size(); i += 4)
        expected.px[i] = expected.px[i] == 255 ? 255 : 0;
    // Only the three colour bytes are taken over from the peer, so the alpha of these pixels is
    // still compared.
    if (c.colorType == 3 && c.mask) {
      // Transparent pixels carry the background colour; compare the rest.
      for (int y = 0; y < expected.h; ++y)
        for (int x = 0; x < expected.w; ++x)
          if (expected.At(x, y)[3] == 0) std::memcpy(expected.At(x, y), peer.At(x, y), 3);
    }
    EXPECT_EQ(Diff(peer, expected), "");
    TDecoded back;
    Decode(bytes, back);
    ASSERT_FALSE(back.aborting);
    EXPECT_EQ(Diff(FromBitmap(back.bitmap), peer), "");
    // The stored values lead back to the resolution that was set: 11811 * 0.0254 = 299.9994 and
    // 2835 * 0.0254 = 72.009 round to 300 and 72.
    EXPECT_EQ(back.params.DpiX(), 300);
    EXPECT_EQ(back.params.DpiY(), 72);
    ASSERT_EQ(back.params.PNG_TextValues().size(), 2u);
    EXPECT_EQ(back.params.PNG_TextValues()[0], "caf\xC3\xA9");
    EXPECT_EQ(back.params.PNG_TextValues()[1], "\xE6\x97\xA5\xE6\x9C\xAC");
  }
}

TEST_F(PngPeer, PaletteBitmapWithMaskAndOtherFormats) {
  // kq8p with a mask: the palette moves up one entry and the indexes follow.
  TKQBitmap b(16, 4, kq8p);
  // Red equals the index, so no two entries are alike and a wrong index shows at once. Blue wraps
  // around at 256.
  for (int i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
  TRGBAImage alphaSrc{16, 4, true, std::vector<uint8_t>(16 * 4 * 4, 255)};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      // The columns use the indexes 0, 17, 34 and so on up to 15 * 17 = 255, which covers both
      // ends of the palette.
      b.SetPixelByte(x, y, uint8_t(x * 17 % 256));
      alphaSrc.At(x, y)[3] = (x + y) % 5 == 0 ? 0 : 255;
    }
  // Index 255 (at x = 15) has no room: it takes its nearest colour.
  TIOParamsVals params(nullptr);
  params.SetSamplesPerPixel(1);
  auto mask = MaskOf(alphaSrc);
  const auto bytes = Encode(b, params, mask.get());
  WriteFile(dir / "p.png", bytes);
  TRGBAImage peer;
  ASSERT_TRUE(PeerDecode("pngtopam -alphapam " + dir / "p.png", peer));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t* p = peer.At(x, y);
      ASSERT_EQ(p[3], alphaSrc.At(x, y)[3]) << x << "," << y;
      // A transparent pixel is written with the extra entry, so its own colour is lost and cannot
      // be compared.
      if (p[3] == 0) continue;
      if (x == 15) {
        // Entry 255 is (255, 0, 253) and entry 254 is (254, 1, 250). They differ by 1, 1 and 3,
        // closer than any other entry.
        EXPECT_EQ(p[0], b.Palette(254).r);  // the nearest to entry 255
        continue;
      }
      const TRGB c = b.Palette(b.GetPixelByte(x, y));
      EXPECT_EQ(p[0], c.r) << x << "," << y;
      EXPECT_EQ(p[2], c.b) << x << "," << y;
    }
  // Formats without a row path of their own are converted first.
  const TRGBAImage photo = MakePicture(13, 7);
  for (TKQPixelFormat pf : {kq48RGB, kq32RGB, kq16g, kq8g, kq1g}) {
    for (int spp : {1, 3}) {
      SCOPED_TRACE(std::to_string(pf) + "/" + std::to_string(spp));
      TKQBitmap rgb;
      ToBitmap(photo, rgb, false);
      TKQBitmap src(rgb.Width(), rgb.Height(), pf);
      src.CopyAndConvertFormat(&rgb);
      // The reference is the reduced picture converted back to 24 bits, so what the source format
      // itself loses is not held against the writer.
      TKQBitmap expected(rgb.Width(), rgb.Height(), kq24RGB);
      expected.CopyAndConvertFormat(&src);
      TIOParamsVals p(nullptr);
      p.SetSamplesPerPixel(spp);
      // One bit is asked for only where the source is bilevel and has a single sample; the other
      // combinations use 8.
      p.SetBitsPerSample(pf == kq1g && spp == 1 ? 1 : 8);
      bool abort = true;
      const auto out = Encode(src, p, nullptr, &abort);
      ASSERT_FALSE(abort);
      WriteFile(dir / "o.png", out);
      TRGBAImage got;
      ASSERT_TRUE(PeerDecode("pngtopam -alphapam " + dir / "o.png", got));
      const TRGBAImage want = FromBitmap(expected);
      // The picture has 13 * 7 = 91 pixels, so even with one sample per pixel its colours fit a
      // palette. For kq48RGB with one sample the test asks only that the file is written and can
      // be read.
      if (spp == 3 || pf != kq48RGB) {
        EXPECT_EQ(Diff(got, want), "");
      }
    }
  }
}

TEST_F(PngPeer, TruncatedAndMutatedFilesAbortWithoutCrash) {
  MakeSources();
  const std::string d = dir / "";
  const std::string sources[] = {
      "pnmtopng " + d + "p16.pnm",
      "pnmtopng -interlace " + d + "rgb16.pnm",
      "pamtopng " + d + "rgba8.pam",
      "pnmtopng -text " + d + "text.txt " + d + "g1.pnm",
      "pnmtopng -transparent =rgb:61/35/e1 " + d + "p200.pnm",
  };
  // A fixed seed gives the same mutations in every run, so a failure can be repeated.
  TLcg rng{20240601};
  for (const auto& cmd : sources) {
    SCOPED_TRACE(cmd);
    ASSERT_TRUE(Shell(cmd + " > " + dir / "f.png"));
    const auto good = ReadFile(dir / "f.png");
    // The fixed cuts fall inside and right after the signature, the IHDR and the chunks that
    // follow. IEND is 12 bytes long, so a cut of 13 also takes the last byte of the chunk before
    // it, and a cut of 1 hits only the CRC of IEND. Even that has to set the flag.
    for (size_t len :
         {size_t(0), size_t(4), size_t(8), size_t(20), size_t(33), size_t(40), size_t(60),
          good.size() / 3, good.size() / 2, good.size() - 13, good.size() - 1}) {
      // A fixed cut may lie beyond the end of a very small file.
      if (len >= good.size()) continue;
      TDecoded dec;
      Decode(std::vector<uint8_t>(good.begin(), good.begin() + long(len)), dec);
      EXPECT_TRUE(dec.aborting) << "cut at " << len;
      // The 33 of this condition is the length of signature and IHDR; the 33 below is the width of
      // the source pictures. They are equal by chance.
      if (len > 33) {
        EXPECT_EQ(dec.params.Width(), 33);  // the IHDR is whole
      }
    }
    // The result of these rounds is not checked, because a mutated file may still be readable. The
    // test is that both decoding modes return.
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bad = good;
      const int flips = 1 + int(rng.Next() % 6);
      for (int i = 0; i < flips; ++i) bad[rng.Next() % bad.size()] = uint8_t(rng.Next() >> 24);
      // Half the rounds fix up the IHDR's CRC so that its mutated fields get through.
      if (round % 2 == 0 && bad.size() > 33) {
        // The CRC covers the chunk type and the 13 data bytes, 12 to 28, and is stored with its
        // high byte first in bytes 29 to 32. In the inner loop 0 - (crc & 1) is all ones or zero,
        // so the polynomial is applied only when the lowest bit is set.
        uint32_t crc = 0xFFFFFFFF;
        for (size_t i = 12; i < 29; ++i) {
          crc ^= bad[i];
          for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0 - (crc & 1)));
        }
        crc ^= 0xFFFFFFFF;
        for (int k = 0; k < 4; ++k) bad[29 + k] = uint8_t(crc >> (24 - 8 * k));
      }
      TDecoded dec;
      Decode(bad, dec);
      // The native path gets the same bytes with new output objects, since it fills other bitmap
      // formats.
      TDecoded nat;
      Decode(bad, nat, true);
    }
  }
}

TEST(PngCodec, ProbeAndRegistryWriter) {
  TKQBitmap b(6, 4, kq24RGB);
  b.Fill(0x00FF00);
  // AlphaChannel() supplies a channel for a bitmap that was created without one. The test sets a
  // single transparent pixel and later expects its neighbour to be 255.
  TKQBitmap* a = b.AlphaChannel();
  a->SetPixelByte(2, 2, 0);
  // Needed for the alpha to be written, since a channel marked full counts as having no
  // transparency.
  a->SetFull(false);
  TIOParamsVals params(nullptr);
  TMemoryStream s;
  bool abort = false;
  TProgressRec p;
  p.Aborting = &abort;
  KQWritePNGStream(s, &b, params, p);
  ASSERT_FALSE(abort);
  s.SetPosition(0);
  EXPECT_TRUE(KQTryPNGStream(s, 8));
  // The probe must leave the position where it was, because the decoder below reads the same
  // stream from its signature on.
  EXPECT_EQ(s.Position(), 0);
  TKQBitmap back;
  KQDecodePNG(s, &back, params, p, false);
  ASSERT_FALSE(abort);
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_EQ(back.AlphaChannelOpt()->GetPixelByte(2, 2), 0);
  EXPECT_EQ(back.AlphaChannelOpt()->GetPixelByte(1, 2), 255);
  EXPECT_EQ(back.Pixels(0, 0), b.Pixels(0, 0));
  // An empty bitmap and a stream that takes nothing fail through the flag.
  TKQBitmap empty;
  // The flag is cleared before each call so that the abort seen afterwards comes from that call.
  abort = false;
  KQEncodePNG(s, &empty, params, p, nullptr);
  EXPECT_TRUE(abort);
  std::vector<uint8_t> none;
  TKQMemStream readOnly(none.data(), 0);
  abort = false;
  KQEncodePNG(readOnly, &b, params, p, nullptr);
  EXPECT_TRUE(abort);
}

// A file of compressed texts that inflate far beyond the metadata cap: the
// image loads and the texts kept stay within the cap.
TEST(PngCodec, TextBombKeepsTextsWithinTheCap) {
  // Appends a chunk as PNG lays it out: the length with its high byte first, the type, the data
  // and the CRC. The CRC starts at the type, so the length is remembered as lying outside it.
  const auto chunk = [](std::vector<uint8_t>& f, const char* type, const std::vector<uint8_t>& d) {
    for (int k = 0; k < 4; ++k) f.push_back(uint8_t(d.size() >> (24 - 8 * k)));
    const size_t start = f.size();
    f.insert(f.end(), type, type + 4);
    f.insert(f.end(), d.begin(), d.end());
    const uLong crc = crc32(0, &f[start], uInt(f.size() - start));
    for (int k = 0; k < 4; ++k) f.push_back(uint8_t(crc >> (24 - 8 * k)));
  };
  const auto deflate = [](const std::vector<uint8_t>& raw) {
    // compressBound gives room for the worst case, and compress2 then puts the real length into n,
    // to which the buffer is cut.
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress2(out.data(), &n, raw.data(), uLong(raw.size()), 9), Z_OK);
    out.resize(n);
    return out;
  };
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // One pixel, 8 bits, grey, not interlaced: the image data below is then just a filter byte and
  // one sample.
  chunk(f, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
  // iTXt, compressed: key, flag 1, method 0, no language, no translation.
  std::vector<uint8_t> itxt = {'k', 0, 1, 0, 0, 0};
  // Each text inflates to 24 MiB of a single letter, and the twelve chunks together to 288 MiB,
  // while the file itself stays small.
  const auto text = deflate(std::vector<uint8_t>(size_t(24) << 20, 'A'));
  itxt.insert(itxt.end(), text.begin(), text.end());
  for (int i = 0; i < 12; ++i) chunk(f, "iTXt", itxt);
  // Filter type 0 and the grey sample 77, which must come back as three equal channels.
  chunk(f, "IDAT", deflate({0, 77}));
  chunk(f, "IEND", {});
  TDecoded d;
  Decode(f, d);
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(d.bitmap.Pixels(0, 0), (TRGB{77, 77, 77}));
  int64_t kept = 0;
  for (const auto& v : d.params.PNG_TextValues()) kept += int64_t(v.size());
  // Dropping every text would meet the cap too, so at least something has to be kept.
  EXPECT_GT(kept, 0);
  EXPECT_LE(kept, kKQMaxMetadataBytes);
}

// A grey image with a mask goes through the palette path: its levels stay
// (the palette has one level fewer than 256: black and white stay exact).
TEST(PngCodec, MaskedGreyKeepsItsLevels) {
  // Both ends of the scale and neighbouring levels are included, where a shifted or rounded
  // palette would show first. The last level belongs to the transparent pixel.
  const uint8_t levels[] = {0, 1, 100, 128, 200, 253, 255, 7};
  // The same levels go in once as native grey and once as 24-bit pixels with equal channels; both
  // have to give the same result.
  for (TKQPixelFormat pf : {kq8g, kq24RGB}) {
    SCOPED_TRACE(pf);
    TKQBitmap b(8, 1, pf);
    TKQMask mask;
    mask.AllocateBits(8, 1, 8);
    for (int x = 0; x < 8; ++x) {
      if (pf == kq8g)
        static_cast<uint8_t*>(b.GetScanline(0))[x] = levels[x];
      else
        static_cast<TRGB*>(b.GetScanline(0))[x] = TRGB{levels[x], levels[x], levels[x]};
      mask.GetScanline(0)[x] = x == 7 ? 0 : 255;
    }
    mask.SetFull(false);
    TIOParamsVals params(nullptr);
    params.SetSamplesPerPixel(1);
    params.SetBitsPerSample(8);
    bool abort = true;
    const auto bytes = Encode(b, params, &mask, &abort);
    ASSERT_FALSE(abort);
    TDecoded back;
    Decode(bytes, back);
    ASSERT_FALSE(back.aborting);
    ASSERT_TRUE(back.bitmap.HasAlphaChannel());
    // The loop stops before column 7: that pixel is transparent, so only its alpha is checked.
    for (int x = 0; x < 7; ++x) EXPECT_EQ(back.bitmap.Pixels(x, 0).r, levels[x]) << x;
    EXPECT_EQ(back.bitmap.AlphaChannelOpt()->GetPixelByte(7, 0), 0);
  }
}

// Keys libpng would refuse (no printable character) are skipped rather than
// failing the save, and a resolution beyond pHYs' range does not overflow.
TEST(PngCodec, UnwritableKeysAndHugeResolution) {
  TKQBitmap b(3, 2, kq24RGB);
  b.Fill(0x102030);
  TIOParamsVals params(nullptr);
  params.SetSamplesPerPixel(3);
  // In pixels per metre this is 2147483647 / 0.0254, about 8.5 * 10^10, far above the 2^31 - 1
  // that a PNG integer can hold.
  params.SetDpiX(INT32_MAX);
  params.SetDpiY(300);
  // Blanks, a control character and a no-break space (C2 A0) are to be left out. The last key has
  // a Japanese value, so the check must also cover texts that need iTXt.
  params.PNG_TextKeys() = {" ", "\x01", "\xC2\xA0", "Title", "  "};
  params.PNG_TextValues() = {"a", "b", "c", "d", "\xE6\x97\xA5"};
  bool abort = true;
  std::vector<uint8_t> bytes;
  ASSERT_NO_THROW(bytes = Encode(b, params, nullptr, &abort));
  EXPECT_FALSE(abort);
  TDecoded back;
  Decode(bytes, back);
  ASSERT_FALSE(back.aborting);
  ASSERT_EQ(back.params.PNG_TextKeys().size(), 1u);
  EXPECT_EQ(back.params.PNG_TextKeys()[0], "Title");
  // The vertical resolution survives although the horizontal one is out of range.
  EXPECT_EQ(back.params.DpiY(), 300);
}

TEST(PngCodec, HugeDeclaredSizeIsRefused) {
  // A valid IHDR of 900000 x 900000 RGB followed by a tiny IDAT.
  std::vector<uint8_t> f = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0,    0,
                            0,    13,   'I',  'H',  'D',  'R',  0,    0x0D, 0xBB, 0xA0,
                            0,    0x0D, 0xBB, 0xA0, 8,    2,    0,    0,    0};
  // The header gets a correct CRC, so that the refusal comes from the size and not from a damaged
  // chunk.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= f[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0 - (crc & 1)));
  }
  crc ^= 0xFFFFFFFF;
  for (int k = 0; k < 4; ++k) f.push_back(uint8_t(crc >> (24 - 8 * k)));
  const uint8_t idat[] = {0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0, 0, 0};
  f.insert(f.end(), std::begin(idat), std::end(idat));
  TDecoded d;
  Decode(f, d);
  EXPECT_TRUE(d.aborting);
  // The declared width is still reported, so a caller can see what was refused, while the bitmap
  // stays empty.
  EXPECT_EQ(d.params.Width(), 900000);
  EXPECT_TRUE(d.bitmap.IsEmpty());
}

// A 1-bit palette file of one colour compresses about 1000:1 and widens
// 24 times into its bitmap: a real picture, not a bomb.
TEST_F(PngPeer, HighlyCompressedPaletteImageLoads) {
  ASSERT_TRUE(Shell("ppmmake red 12000 1900 | pnmtopng > " + dir / "red.png"));
  const auto bytes = ReadFile(dir / "red.png");
  // A row takes 12000 / 8 = 1500 bytes plus its filter byte, about 2.85 million bytes for 1900
  // rows, and the 24-bit bitmap takes 68.4 million. With fewer than 4000 bytes of file, a limit on
  // the growth has to allow more than 17000 to 1.
  ASSERT_LT(bytes.size(), 4000u);
  ASSERT_EQ(bytes[24], 1);  // depth
  ASSERT_EQ(bytes[25], 3);  // palette
  TDecoded d;
  Decode(bytes, d);
  EXPECT_FALSE(d.aborting);
  ASSERT_EQ(d.bitmap.Width(), 12000);
  // The last pixel of the last row shows that the picture was decoded to its end. Red is the third
  // value because TRGB starts with blue.
  EXPECT_EQ(d.bitmap.Pixels(11999, 1899), (TRGB{0, 0, 255}));
}

// One bit per pixel from an image of two colours: black and white stay a
// 1-bit grey file; any other two keep their colours in a 1-bit palette,
// bit 0 the darker.
TEST_F(PngPeer, TwoColourImageAsBilevel) {
  const TRGBAImage two = MakePicture(19, 9, 2);
  TRGBAImage bw = two;
  // The weights add up to 100 and the sum is not divided, as it is only used to rank the two
  // colours.
  const auto luma = [](const uint8_t* p) { return p[0] * 30 + p[1] * 59 + p[2] * 11; };
  int darkest = INT32_MAX;
  for (int y = 0; y < two.h; ++y)
    for (int x = 0; x < two.w; ++x) darkest = std::min(darkest, luma(two.At(x, y)));
  for (int y = 0; y < bw.h; ++y)
    for (int x = 0; x < bw.w; ++x) {
      // The darker colour becomes black and the other white, so the second picture has the same
      // pattern as the first but only pure black and white.
      const uint8_t v = luma(two.At(x, y)) == darkest ? 0 : 255;
      uint8_t* p = bw.At(x, y);
      p[0] = p[1] = p[2] = v;
    }
  struct TCase {
    const char* name;
    const TRGBAImage& image;
    int colourType;
  };
  for (const TCase& c : {TCase{"two colours", two, 3}, TCase{"black and white", bw, 0}}) {
    SCOPED_TRACE(c.name);
    TKQBitmap b;
    ToBitmap(c.image, b, false);
    TIOParamsVals params(nullptr);
    params.SetSamplesPerPixel(1);
    params.SetBitsPerSample(1);
    bool abort = true;
    const auto bytes = Encode(b, params, nullptr, &abort);
    ASSERT_FALSE(abort);
    // Both pictures must be stored with one bit; only the colour type tells grey from palette.
    // Comparing all three channels with the peer then catches swapped palette entries.
    EXPECT_EQ(bytes[24], 1);
    EXPECT_EQ(bytes[25], c.colourType);
    WriteFile(dir / "two.png", bytes);
    TRGBAImage peer;
    ASSERT_TRUE(PeerDecode("pngtopam -alphapam " + dir / "two.png", peer));
    for (int y = 0; y < c.image.h; ++y)
      for (int x = 0; x < c.image.w; ++x)
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(peer.At(x, y)[k], c.image.At(x, y)[k]) << x << "," << y;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace {
// The hooks see allocations of the whole process, so recording is switched on only around the
// decoding. Both variables are atomic because another thread may allocate at the same time.
std::atomic<bool> gWatchAllocations{false};
std::atomic<size_t> gLargestAllocation{0};
// Keeps the maximum without a lock. When the exchange fails, seen is reloaded with the current
// value, and the loop ends once a value at least as large is stored. The hook must not allocate
// anything, as that would call it again.
void WatchMalloc(const volatile void*, size_t size) {
  if (!gWatchAllocations) return;
  size_t seen = gLargestAllocation;
  while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
  }
}
// The installer takes a pair of hooks; frees are of no interest here.
void WatchFree(const volatile void*) {}
}  // namespace

// A chunk that declares a gigabyte in a file of a few dozen bytes: libpng
// only warns about the size, so its allocations must be bounded by us.
TEST(PngCodec, ChunkOfAGigabyteAllocatesNothingLikeIt) {
  TKQBitmap b;
  b.Allocate(2, 2, kq24RGB);
  TIOParamsVals params(nullptr);
  params.SetSamplesPerPixel(3);
  auto bytes = Encode(b, params);
  ASSERT_GT(bytes.size(), 33u);
  // The length 0x4000000A is 1 GiB plus 10 bytes, but only the four bytes of the key and its
  // terminator follow before the file ends.
  const uint8_t chunk[] = {0x40, 0, 0, 0x0A, 't', 'E', 'X', 't', 'k', 'e', 'y', 0};
  bytes.resize(33);  // signature and IHDR
  bytes.insert(bytes.end(), std::begin(chunk), std::end(chunk));
  // Static, so the hooks are installed once per process even when the test is repeated. They stay
  // in place afterwards, and the flag keeps them idle.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(WatchMalloc, WatchFree);
  ASSERT_TRUE(installed);
  gLargestAllocation = 0;
  gWatchAllocations = true;
  TDecoded d;
  Decode(bytes, d);
  // Switched off before the checks so that what the test framework allocates is not recorded.
  gWatchAllocations = false;
  EXPECT_TRUE(d.aborting);
  // The limit of 100 MiB is about a tenth of the declared size: room for normal buffers, but not
  // for one sized by the chunk's length.
  EXPECT_LT(gLargestAllocation.load(), size_t(100) << 20);
}
#endif
