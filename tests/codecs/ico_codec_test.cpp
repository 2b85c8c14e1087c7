// Icons and cursors: files made by netpbm and ImageMagick read equal to
// winicontopam's decode, what we write is read by both, byte-built icons
// pin the background and directory rules, and icon handles and the shell's
// file icons come back with their transparency.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ico/ico_codec.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/defs.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "platform/icons.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"
#include "view/pictrel_view.h"

using namespace kqtest;

namespace {

// Copies the written range out, so the result can be indexed, compared or saved without touching
// the stream again.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// One read through the icon or cursor reader, the mask moved into the
// bitmap's alpha channel as the component does.
struct TRead {
  TKQBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TKQMask> mask;
  // ReadIcon points the progress record at this flag, so a decoder failure can still be read here
  // after the call has returned.
  bool aborting = false;
  // Kept apart from the bitmap's alpha channel, because some tests need to know whether the
  // decoder handed back a mask at all, not what the pixels look like.
  bool hadMask = false;
};

// Sets just the image index in the parameters, so a background or native-format flag put into
// r.params beforehand still reaches the decoder. Check256 goes to the icon reader alone; with
// Cursor set it has no effect.
void ReadIcon(const std::vector<uint8_t>& Data, TRead& r, int Index = 0, bool Cursor = false,
              bool IgnoreAlpha = false, bool Check256 = false) {
  TKQMemStream s(Data.data(), static_cast<int64_t>(Data.size()));
  TProgressRec p;
  p.Aborting = &r.aborting;
  if (Cursor) {
    r.params.SetCUR_ImageIndex(Index);
    KQDecodeCUR(s, &r.bitmap, r.params, false, p, r.mask, IgnoreAlpha);
  } else {
    r.params.SetICO_ImageIndex(Index);
    KQDecodeICO(s, &r.bitmap, r.params, false, p, r.mask, IgnoreAlpha, Check256);
  }
  r.hadMask = r.mask != nullptr;
  // Without a mask the bitmap is left as the decoder made it, with no alpha channel asked for
  // here.
  if (r.mask) r.bitmap.AlphaChannel()->CopyFromTKQMask(r.mask.get());
}

// The images of a stream of PAM files, as winicontopam -allimages gives.
std::vector<TRGBAImage> SplitPAM(const std::vector<uint8_t>& Data) {
  std::vector<TRGBAImage> out;
  size_t at = 0;
  while (at + 3 < Data.size() && Data[at] == 'P' && Data[at + 1] == '7') {
    // The end of the header is searched for within the first 200 bytes of each image; a header
    // longer than that would end the split.
    const std::string head(Data.begin() + static_cast<long>(at),
                           Data.begin() + static_cast<long>(std::min(Data.size(), at + 200)));
    const size_t end = head.find("ENDHDR\n");
    // A parse failure breaks out with the images gathered so far. Callers therefore see trouble as
    // a list that is too short, not as an error.
    if (end == std::string::npos) break;
    TPnm probe;
    // The probe gets everything from here to the end, later images included, because the length of
    // this one is not known until its header has been parsed.
    const std::vector<uint8_t> first(Data.begin() + static_cast<long>(at), Data.end());
    if (!ParsePNM(first, probe)) break;
    // The 7 is the length of "ENDHDR" with its newline, so the pixel data is counted from the byte
    // after it.
    const size_t size = end + 7 + size_t(probe.Width) * probe.Height * probe.Depth;
    const std::vector<uint8_t> one(Data.begin() + static_cast<long>(at),
                                   Data.begin() + static_cast<long>(at + size));
    TRGBAImage img;
    if (!ParsePNM(one, img)) break;
    out.push_back(img);
    at += size;
  }
  return out;
}

// Colours equal where the peer's pixel is opaque (transparent pixels carry
// whatever the file's colour bits hold), alpha equal everywhere.
::testing::AssertionResult SameIcon(const TRGBAImage& ours, const TRGBAImage& peer) {
  if (ours.w != peer.w || ours.h != peer.h)
    return ::testing::AssertionFailure()
           << "size " << ours.w << "x" << ours.h << " vs " << peer.w << "x" << peer.h;
  for (int y = 0; y < peer.h; ++y)
    for (int x = 0; x < peer.w; ++x) {
      const uint8_t* a = ours.At(x, y);
      const uint8_t* b = peer.At(x, y);
      // An opaque peer pixel is compared from channel 0, any other from channel 3. A
      // half-transparent pixel, say alpha 128, is thus checked for its alpha but not for its
      // colour.
      const int channels = b[3] == 255 ? 4 : 3;
      for (int c = channels == 4 ? 0 : 3; c < 4; ++c)
        if (a[c] != b[c] && !(c < 3 && b[3] == 0))
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " channel " << c
                                               << ": " << int(a[c]) << " vs " << int(b[c]);
    }
  return ::testing::AssertionSuccess();
}

// Googletest builds a fresh fixture for each test, so the source pictures are made again every
// time. At 20 pixels wide, a 4-bit row is 10 bytes padded to 12 and a 1-bit row is 3 bytes padded
// to 4, which makes row padding part of what these tests cover.
class IcoPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert", "winicontopam", "pamtowinicon", "ppmtowinicon");
    // 20 x 14: rows of 4-bit and 1-bit images end inside a padded double word.
    ASSERT_TRUE(
        RunTool("convert -size 20x14 plasma:fractal -seed 3 -depth 8 -alpha set "
                "-channel A -fx 'i/w' +channel " +
                dir / "src.png"));
    // The PAM copy keeps colour and alpha together for pamtowinicon. The PPM copies below drop
    // alpha, since ppmtowinicon takes the transparency as a separate AND picture.
    ASSERT_TRUE(RunTool("convert " + dir / "src.png" + " " + dir / "src.pam"));
    // At most 16 colours fit a 4-bit palette, while the 200 colours of the next picture need 8
    // bits.
    ASSERT_TRUE(
        RunTool("convert " + dir / "src.png" + " -alpha off -colors 16 " + dir / "p16.ppm"));
    ASSERT_TRUE(
        RunTool("convert " + dir / "src.png" + " -alpha off -colors 200 " + dir / "p200.ppm"));
    ASSERT_TRUE(RunTool("convert " + dir / "src.png" +
                        " -alpha off -colorspace gray -threshold 50% -type truecolor " +
                        dir / "p2.ppm"));
    // An AND mask has one bit per pixel, so the graded alpha is cut at half to give pure black and
    // white.
    ASSERT_TRUE(RunTool("convert " + dir / "src.png" + " -alpha extract -threshold 50% " +
                        dir / "and.pgm"));
  }
  std::vector<TRGBAImage> PeerImages(const std::string& Ico) {
    // The peer's messages are thrown away; a failed run shows up as an empty or short list.
    return SplitPAM(RunCapture("winicontopam -allimages " + Ico + " 2>/dev/null"));
  }
  TScratchDir dir{"kqico"};
};

TEST_F(IcoPeers, FilesOfThePeersReadEqualToWinicontopam) {
  const std::string a = dir / "and.pgm";
  // Each command writes its icon to standard output and the loop adds the redirection. The length
  // of sizes is also the expected number of images.
  struct TCase {
    std::string make;
    std::vector<int> sizes;  // width of each image
  } cases[] = {
      {"ppmtowinicon -andpgms " + dir / "p16.ppm" + " " + a + " " + dir / "p200.ppm" + " " + a +
           " " + dir / "p2.ppm" + " " + a,
       {20, 20, 20}},
      {"pamtowinicon " + dir / "src.pam", {20}},
      {"pamtowinicon -pngthreshold=16 " + dir / "src.pam", {20}},
      {"convert " + dir / "src.png" + " -define icon:auto-resize=16,32,48,256 ico:-",
       {16, 32, 48, 256}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.make);
    const std::string ico = dir / "in.ico";
    ASSERT_TRUE(RunTool(c.make + " > " + ico));
    const std::vector<TRGBAImage> peer = PeerImages(ico);
    // Checked before the loop, which indexes both lists with the same i.
    ASSERT_EQ(peer.size(), c.sizes.size());
    const std::vector<uint8_t> data = ReadFileBytes(ico);
    for (size_t i = 0; i < peer.size(); ++i) {
      SCOPED_TRACE(i);
      // A new TRead for each image keeps the parameters, mask and abort flag of one read from
      // leaking into the next.
      TRead r;
      ReadIcon(data, r, static_cast<int>(i));
      ASSERT_FALSE(r.aborting);
      EXPECT_EQ(r.params.ImageCount(), static_cast<int>(c.sizes.size()));
      EXPECT_EQ(r.bitmap.Width(), c.sizes[i]);
      EXPECT_TRUE(SameIcon(FromBitmap(r.bitmap), peer[i]));
    }
  }
}

// The source's alpha is i/w, running from 0 in the first column to 19/20 in the last, so no pixel
// is fully opaque and SameIcon would look at alpha alone. The result is therefore compared with
// the PAM source through Diff.
TEST_F(IcoPeers, ThirtyTwoBitAlphaEqualsThePamSource) {
  ASSERT_TRUE(RunTool("pamtowinicon " + dir / "src.pam" + " > " + dir / "d.ico"));
  TRGBAImage src;
  ASSERT_TRUE(PeerDecode("cat " + dir / "src.pam", src));
  TRead r;
  ReadIcon(ReadFileBytes(dir / "d.ico"), r);
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(r.params.BitsPerSample(), 8);
  EXPECT_EQ(r.params.SamplesPerPixel(), 4);
  EXPECT_EQ(Diff(FromBitmap(r.bitmap), src), "");
}

TEST_F(IcoPeers, NativeFormatsKeepPaletteAndBits) {
  const std::string a = dir / "and.pgm";
  ASSERT_TRUE(RunTool("ppmtowinicon -andpgms " + dir / "p16.ppm" + " " + a + " " + dir / "p2.ppm" +
                      " " + a + " > " + dir / "e.ico"));
  const auto data = ReadFileBytes(dir / "e.ico");
  const auto peer = PeerImages(dir / "e.ico");
  ASSERT_EQ(peer.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    TRead r;
    r.params.SetIsNativePixelFormat(true);
    ReadIcon(data, r, i);
    ASSERT_FALSE(r.aborting);
    // The 16-colour image comes back as kq8p with PaletteUsed still 16, so the smaller palette
    // survives the wider index format. The black and white image stays kq1g.
    EXPECT_EQ(r.bitmap.PixelFormat(), i == 0 ? kq8p : kq1g);
    if (i == 0) EXPECT_EQ(r.bitmap.PaletteUsed(), 16);
    if (i == 0) EXPECT_TRUE(SameIcon(FromBitmap(r.bitmap), peer[0]));
  }
}

TEST_F(IcoPeers, CursorPatchedFromAnIconGivesHotSpotAndPixels) {
  ASSERT_TRUE(RunTool("ppmtowinicon -andpgms " + dir / "p16.ppm" + " " + dir / "and.pgm" + " > " +
                      dir / "e.ico"));
  std::vector<uint8_t> cur = ReadFileBytes(dir / "e.ico");
  // Offset 2 holds the resource type, 1 for icons and 2 for cursors. In the directory entry at
  // offset 6, the two fields an icon uses for planes and bit count are a cursor's hot spot x and
  // y. The image data is untouched, so the peer's decode of the original icon still gives the
  // expected pixels.
  KQPutLE16(cur.data() + 2, 2);
  KQPutLE16(cur.data() + 6 + 4, 5);
  KQPutLE16(cur.data() + 6 + 6, 7);
  TRead r;
  ReadIcon(cur, r, 0, true);
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(r.params.CUR_XHotSpot(), 5);
  EXPECT_EQ(r.params.CUR_YHotSpot(), 7);
  EXPECT_EQ(r.params.ImageCount(), 1);
  EXPECT_TRUE(SameIcon(FromBitmap(r.bitmap), PeerImages(dir / "e.ico")[0]));
}

// The icon reader is handed a plain BMP file with no icon directory in front and is expected to
// decode it all the same.
TEST_F(IcoPeers, BitmapStreamLoadsAsBitmap) {
  ASSERT_TRUE(RunTool("convert " + dir / "p16.ppm" + " -type truecolor bmp3:" + dir / "a.bmp"));
  TRead r;
  ReadIcon(ReadFileBytes(dir / "a.bmp"), r);
  ASSERT_FALSE(r.aborting);
  TRGBAImage peer;
  ASSERT_TRUE(PeerDecode("convert " + dir / "p16.ppm" + " pam:-", peer));
  EXPECT_EQ(Diff(FromBitmap(r.bitmap), peer, false), "");
}

// Writer: the sizes and depths asked, read by both peers and by us.
TEST_F(IcoPeers, WrittenIconsReadInThePeers) {
  TRGBAImage pic = MakePicture(40, 30, 0);
  TKQBitmap src;
  ToBitmap(pic, src, true);
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  // Sizes and depths pair up by index: 16 x 16 at 4 bits, 32 x 32 at 8 bits, 256 x 256 at 32 bits.
  const TIOICOSize sizes[] = {{16, 16}, {32, 32}, {256, 256}};
  const int32_t bits[] = {4, 8, 32};
  TMemoryStream s;
  KQEncodeICO(s, &src, params, p, sizes, bits);
  ASSERT_FALSE(aborting);
  const auto data = Bytes(s);
  EXPECT_EQ(KQGetLE16(data.data() + 4), 3);
  // The directory header is 6 bytes and each entry 16, so the third entry starts at 6 + 2 x 16 =
  // 38. Its width and height are single bytes in which 256 is stored as 0; the planes follow at
  // offset 4 and the bit count at offset 6.
  const uint8_t* third = data.data() + 6 + 32;
  EXPECT_EQ(third[0], 0);
  EXPECT_EQ(third[1], 0);
  EXPECT_EQ(KQGetLE16(third + 4), 1);
  EXPECT_EQ(KQGetLE16(third + 6), 32);
  const std::string ico = dir / "ours.ico";
  WriteFileBytes(ico, data);
  const auto peer = PeerImages(ico);
  ASSERT_EQ(peer.size(), 3u);
  // identify prints the format once per image, hence the comma after the last width.
  EXPECT_EQ(CaptureText("identify -format '%w,' " + ico), "16,32,256,");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(peer[i].w, sizes[i].cx);
    TRead r;
    ReadIcon(data, r, i);
    ASSERT_FALSE(r.aborting);
    EXPECT_EQ(r.params.ICO_BitCount()[static_cast<size_t>(i)], bits[i]);
    EXPECT_TRUE(SameIcon(FromBitmap(r.bitmap), peer[i]));
  }
}

TEST_F(IcoPeers, TwentyFourAndOneBitImagesReadInThePeers) {
  TRGBAImage pic = MakePicture(21, 13, 0);
  TKQBitmap src;
  ToBitmap(pic, src, false);
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  // A colour image at 1 bit is reduced to black and white first.
  const TIOICOSize sizes[] = {{21, 13}, {21, 13}};
  const int32_t bits[] = {24, 1};
  TMemoryStream s;
  KQEncodeICO(s, &src, params, p, sizes, bits);
  ASSERT_FALSE(aborting);
  const std::string ico = dir / "ours.ico";
  WriteFileBytes(ico, Bytes(s));
  const auto peer = PeerImages(ico);
  ASSERT_EQ(peer.size(), 2u);
  // The 24-bit image is written at the source's own size and needs no palette, so it must match
  // the picture exactly. The 1-bit image has lost its colours and is compared further down with
  // the peer's decode.
  EXPECT_EQ(Diff(peer[0], pic, false), "");
  for (int i = 0; i < 2; ++i) {
    TRead r;
    ReadIcon(Bytes(s), r, i);
    ASSERT_FALSE(r.aborting);
    // The source was made without alpha, so every pixel is opaque and the icon reader returns no
    // mask.
    EXPECT_FALSE(r.hadMask);
    EXPECT_EQ(r.bitmap.PixelFormat(), i == 0 ? kq24RGB : kq1g);
    EXPECT_TRUE(SameIcon(FromBitmap(r.bitmap), peer[static_cast<size_t>(i)]));
  }
}

TEST_F(IcoPeers, IconOfTwoViewers) {
  TPictrelView a(nullptr), b(nullptr);
  TRGBAImage pic = MakePicture(12, 10, 16);
  ToBitmap(pic, *a.GetKQBitmap(), false);
  a.GetKQBitmap()->SetPixelFormat(kq8p);
  // KQEncodeICOImages is given one parameter set per image instead of size and depth lists. Bits
  // per sample times samples per pixel gives the depth: 4 x 1 is a 4-bit palette image, and 8 x 3
  // below is a 24-bit one.
  a.IO()->Params().SetBitsPerSample(4);
  a.IO()->Params().SetSamplesPerPixel(1);
  TRGBAImage pic2 = MakePicture(24, 20, 0, 9);
  ToBitmap(pic2, *b.GetKQBitmap(), false);
  b.IO()->Params().SetBitsPerSample(8);
  b.IO()->Params().SetSamplesPerPixel(3);
  const TKQICOImage images[] = {{a.GetKQBitmap(), &a.IO()->Params()},
                                {b.GetKQBitmap(), &b.IO()->Params()}};
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  TMemoryStream s;
  KQEncodeICOImages(s, images, p);
  ASSERT_FALSE(aborting);
  const std::string ico = dir / "two.ico";
  WriteFileBytes(ico, Bytes(s));
  const auto peer = PeerImages(ico);
  ASSERT_EQ(peer.size(), 2u);
  // Compared with the viewer's bitmap and not with pic, because the change to kq8p may already
  // have altered colours before the encoder saw them.
  EXPECT_EQ(Diff(peer[0], FromBitmap(*a.GetKQBitmap()), false), "");
  EXPECT_EQ(Diff(peer[1], pic2, false), "");
  const auto data = Bytes(s);
  // The width is the first byte of an entry, and the second entry starts 16 bytes after the first.
  EXPECT_EQ(data[6], 12);
  EXPECT_EQ(data[6 + 16], 24);
}

// ---------------------------------------------------------------- byte-built icons

// A one-image icon of W x H at Bits with the given palette, colour rows and
// AND rows (bottom-up, padded as stored).
std::vector<uint8_t> BuildIcon(int W, int H, int Bits, const std::vector<TRGB>& Palette,
                               const std::vector<uint8_t>& Colour, const std::vector<uint8_t>& And,
                               int EntryColorCount = 0) {
  // Directory header, one entry and a 40-byte bitmap header, all zero, so fields not set below
  // stay 0. The image data begins at 6 + 16 = 22, which is the offset written into the entry.
  std::vector<uint8_t> d(6 + 16 + 40);
  KQPutLE16(d.data() + 2, 1);
  KQPutLE16(d.data() + 4, 1);
  uint8_t* e = d.data() + 6;
  e[0] = static_cast<uint8_t>(W), e[1] = static_cast<uint8_t>(H);
  // Goes into the directory entry alone, so a test can make the entry's colour count disagree with
  // the depth in the bitmap header.
  e[2] = static_cast<uint8_t>(EntryColorCount);
  KQPutLE16(e + 4, 1);
  KQPutLE16(e + 6, static_cast<uint32_t>(Bits));
  KQPutLE32(e + 12, 22);
  uint8_t* h = d.data() + 22;
  KQPutLE32(h, 40);
  KQPutLE32(h + 4, static_cast<uint32_t>(W));
  // The header height covers the colour rows and the AND rows together, so a 2-pixel-high icon
  // stores 4.
  KQPutLE32(h + 8, static_cast<uint32_t>(2 * H));
  KQPutLE16(h + 12, 1);
  KQPutLE16(h + 14, static_cast<uint32_t>(Bits));
  for (const TRGB& c : Palette) d.insert(d.end(), {c.b, c.g, c.r, 0});
  d.insert(d.end(), Colour.begin(), Colour.end());
  d.insert(d.end(), And.begin(), And.end());
  // The image size is known only once palette and rows are appended. The inserts may have moved
  // the buffer, so the address is taken from d again and not from e.
  KQPutLE32(d.data() + 6 + 8, static_cast<uint32_t>(d.size() - 22));
  return d;
}

// 8 x 2 at 1 bit: colour bits all black; AND marks pixels 0-3 of the bottom
// row and 4-7 of the top row transparent.
std::vector<uint8_t> OneBitIcon() {
  // Each 8-pixel row is one byte padded to four. Rows are stored bottom-up, so 0xF0 belongs to the
  // bottom row. The whole icon is 62 header bytes, 8 of palette, 8 of colour and 8 of AND data: 86
  // bytes.
  return BuildIcon(8, 2, 1, {{0, 0, 0}, {255, 255, 255}}, {0, 0, 0, 0, 0, 0, 0, 0},
                   {0xF0, 0, 0, 0, 0x0F, 0, 0, 0});
}

TEST(IcoBytes, BackgroundOfTransparentPixels) {
  // 1 bit: a white background inverts the transparent pixels' bits.
  for (bool white : {true, false}) {
    TRead r;
    r.params.SetICO_Background(white ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    ReadIcon(OneBitIcon(), r);
    ASSERT_FALSE(r.aborting);
    ASSERT_EQ(r.bitmap.PixelFormat(), kq1g);
    const TRGBAImage img = FromBitmap(r.bitmap);
    for (int x = 0; x < 8; ++x) {
      // With a white background row 0 reads black in pixels 0-3 and white in 4-7, and row 1 the
      // other way round. With a black background both rows stay black, while the alpha is the same
      // in either case.
      const bool top = x >= 4;  // transparent in the top row
      EXPECT_EQ(img.At(x, 0)[0], white && top ? 255 : 0) << x;
      EXPECT_EQ(img.At(x, 1)[0], white && !top ? 255 : 0) << x;
      EXPECT_EQ(img.At(x, 0)[3], top ? 0 : 255) << x;
    }
  }
  // 4 bits with IgnoreAlpha: transparent pixels take the background.
  const std::vector<TRGB> pal = {{0, 0, 0}, {10, 20, 30}};
  std::vector<TRGB> palette(16, TRGB{0, 0, 0});
  // TRGB lists blue, green, red, so this entry has red 10, the value expected of the opaque pixels
  // below. The row bytes 0x11, 0x10 give index 1 to all three pixels, and AND byte 0x40 marks the
  // middle one transparent.
  palette[1] = TRGB{30, 20, 10};
  const auto icon = BuildIcon(3, 1, 4, palette, {0x11, 0x10, 0, 0}, {0x40, 0, 0, 0});
  TRead r;
  r.params.SetICO_Background(TRGB{0, 0, 255});  // red
  ReadIcon(icon, r, 0, false, true);
  ASSERT_FALSE(r.aborting);
  // With no mask returned, the background colour is the one remaining sign of transparency.
  EXPECT_FALSE(r.hadMask);
  const TRGBAImage img = FromBitmap(r.bitmap);
  EXPECT_EQ(img.At(0, 0)[0], 10);
  EXPECT_EQ(img.At(1, 0)[0], 255);  // transparent: red
  EXPECT_EQ(img.At(1, 0)[1], 0);
  EXPECT_EQ(img.At(2, 0)[0], 10);
}

TEST(IcoBytes, ContentTests) {
  const auto good = OneBitIcon();
  struct TCase {
    const char* name;
    std::vector<uint8_t> data;
    bool icon, cursor;
  };
  auto cursor = good;
  cursor[2] = 2;
  auto noImages = good;
  noImages[4] = 0;
  auto intoDirectory = good;
  // The header and the single entry fill bytes 0 to 21, so an image offset of 21 points into the
  // entry itself; 22 is the lowest valid one.
  intoDirectory[6 + 12] = 21;
  const TCase cases[] = {
      {"icon", good, true, false},
      {"cursor", cursor, false, true},
      {"22 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 22), false, false},
      {"count 0", noImages, false, false},
      {"offset into the directory", intoDirectory, false, false},
  };
  for (const TCase& c : cases) {
    TKQMemStream s(c.data.data(), static_cast<int64_t>(c.data.size()));
    EXPECT_EQ(KQTryICOStream(s, ioICO), c.icon) << c.name;
    EXPECT_EQ(KQTryCURStream(s, ioCUR), c.cursor) << c.name;
    // Both tests run on the same stream one after the other, so the first must put the position
    // back for the second to see the start of the file. A loader reading after detection depends
    // on the same rule.
    EXPECT_EQ(s.Position(), 0) << c.name;
  }
}

TEST(IcoBytes, DirectoryOfTwentyImages) {
  TKQBitmap src(30, 30, kq24RGB);
  std::vector<TIOICOSize> sizes;
  std::vector<int32_t> bits;
  for (int i = 0; i < 20; ++i) {
    // Every entry gets its own size, so reading the wrong one cannot go unnoticed. Image 18 is 19
    // x 20.
    sizes.push_back({i + 1, i + 2});
    bits.push_back(i % 2 ? 8 : 24);
  }
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  TMemoryStream s;
  KQEncodeICO(s, &src, params, p, sizes, bits);
  ASSERT_FALSE(aborting);
  TKQMemStream in(s.Memory(), s.Size());
  EXPECT_EQ(KQICOImageCount(in), 20);
  EXPECT_EQ(in.Position(), 0);
  TRead r;
  ReadIcon(Bytes(s), r, 18);
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(r.params.ImageCount(), 20);
  EXPECT_EQ(r.bitmap.Width(), 19);
  EXPECT_EQ(r.bitmap.Height(), 20);
  // Sizes and depths are checked for the first 16 images, whereas ImageCount reports all 20 and
  // image 18, beyond those 16, can still be decoded.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(r.params.ICO_Sizes()[static_cast<size_t>(i)], (TIOICOSize{i + 1, i + 2}));
    EXPECT_EQ(r.params.ICO_BitCount()[static_cast<size_t>(i)], bits[static_cast<size_t>(i)]);
  }
}

TEST(IcoBytes, OpaqueThirtyTwoBitsWriteAnEmptyAndBlock) {
  TKQBitmap src(9, 5, kq24RGB);
  src.AlphaChannel();  // all 255
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec p;
  p.Aborting = &aborting;
  const TIOICOSize sizes[] = {{9, 5}};
  const int32_t bits[] = {32};
  TMemoryStream s;
  KQEncodeICO(s, &src, params, p, sizes, bits);
  ASSERT_FALSE(aborting);
  const auto data = Bytes(s);
  // Directory and header take 22 + 40 bytes and the colour rows 9 x 4 x 5 = 180, so the AND block
  // starts at 242. Its 9-pixel rows need 2 bytes, padded to 4, and five of them end the file at
  // 262.
  const size_t andStart = 22 + 40 + 9 * 4 * 5;
  ASSERT_EQ(data.size(), andStart + 4 * 5);
  for (size_t i = andStart; i < data.size(); ++i) EXPECT_EQ(data[i], 0);
  TRead r;
  ReadIcon(data, r);
  EXPECT_FALSE(r.aborting);
  // The source had an alpha channel, but as all of it is opaque the reader drops the mask.
  EXPECT_FALSE(r.hadMask);
}

TEST(IcoBytes, BilevelWrittenDeeperIsExpanded) {
  TKQBitmap src(10, 3, kq1g);
  auto* row = static_cast<uint8_t*>(src.GetScanline(1));
  // 0xA5 is 10100101, which sets pixels 0, 2, 5 and 7 of the middle row.
  row[0] = 0xA5;
  for (int bits : {4, 8, 24, 32}) {
    SCOPED_TRACE(bits);
    TIOParamsVals params(nullptr);
    bool aborting = false;
    TProgressRec p;
    p.Aborting = &aborting;
    const TIOICOSize sizes[] = {{10, 3}};
    const int32_t b[] = {bits};
    TMemoryStream s;
    KQEncodeICO(s, &src, params, p, sizes, b);
    ASSERT_FALSE(aborting);
    TRead r;
    ReadIcon(Bytes(s), r);
    ASSERT_FALSE(r.aborting);
    // Palette images take the quantizer's grey ramp: white within one step.
    const int step = bits == 4 ? 17 : bits == 8 ? 1 : 0;
    const TRGBAImage got = FromBitmap(r.bitmap), want = FromBitmap(src);
    ASSERT_EQ(got.px.size(), want.px.size());
    for (size_t i = 0; i < got.px.size(); ++i)
      ASSERT_LE(std::abs(got.px[i] - want.px[i]), step) << i;
  }
}

TEST(IcoBytes, CursorPaletteRules) {
  // Two colours said, four bits stored: colour output, and indexes past the
  // two-entry palette read entry 0.
  auto cur = BuildIcon(2, 1, 4, {{1, 2, 3}, {4, 5, 6}}, {0x1F, 0, 0, 0}, {0, 0, 0, 0}, 2);
  // Type 2 makes it a cursor, so the plane and depth fields of the entry now count as the hot spot
  // and the depth has to come from the bitmap header.
  KQPutLE16(cur.data() + 2, 2);
  TRead r;
  ReadIcon(cur, r, 0, true);
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(r.bitmap.PixelFormat(), kq24RGB);
  // The colour byte 0x1F holds index 1 in its high half for the left pixel and index 15 in its low
  // half for the right one.
  const TRGBAImage img = FromBitmap(r.bitmap);
  EXPECT_EQ(img.At(0, 0)[0], 6);  // entry 1: red 6
  EXPECT_EQ(img.At(1, 0)[0], 3);  // index 15: entry 0
  EXPECT_TRUE(r.hadMask);         // a cursor hands its mask back full or not
}

TEST(IcoBytes, BadInputAbortsOrRaisesTheNamedTexts) {
  // Index out of range: a failure that keeps the count.
  {
    TRead r;
    ReadIcon(OneBitIcon(), r, 1);
    EXPECT_TRUE(r.aborting);
    EXPECT_EQ(r.params.ImageCount(), 1);
    // A width of 0 shows that the failed read left no picture behind.
    EXPECT_EQ(r.bitmap.Width(), 0);
  }
  // Header sizes no icon can have are refused before allocating.
  for (uint32_t w : {0u, 0x7FFFFFFFu, 0x80000000u, 100000u}) {
    auto icon = OneBitIcon();
    icon[6] = 0;  // the header decides the width
    icon[7] = 0;
    // Width and height both get the bad value: zero, the largest signed number, one that turns
    // negative when read as signed, and one that is positive but far too large.
    KQPutLE32(icon.data() + 22 + 4, w);
    KQPutLE32(icon.data() + 22 + 8, w);
    TRead r;
    ReadIcon(icon, r);
    EXPECT_TRUE(r.aborting) << w;
  }
  // Truncations and mutations of every kind of image: the flag, or one of
  // the two texts, nothing else (the sanitizers watch the rest).
  std::vector<std::vector<uint8_t>> seeds = {OneBitIcon()};
  {
    TKQBitmap src(17, 9, kq24RGB);
    src.AlphaChannel();
    for (int bits : {4, 8, 24, 32}) {
      TIOParamsVals params(nullptr);
      TProgressRec p;
      const TIOICOSize sizes[] = {{17, 9}};
      const int32_t b[] = {bits};
      TMemoryStream s;
      KQEncodeICO(s, &src, params, p, sizes, b);
      seeds.push_back(Bytes(s));
    }
  }
  // A fixed start value gives the same mutations on every run, so a failure can be reproduced.
  uint32_t rng = 12345;
  for (const auto& seed : seeds) {
    std::vector<std::vector<uint8_t>> variants;
    // Cuts every third byte, starting with an empty stream.
    for (size_t n = 0; n < seed.size(); n += 3)
      variants.emplace_back(seed.begin(), seed.begin() + static_cast<long>(n));
    for (int m = 0; m < 60; ++m) {
      auto v = seed;
      rng = rng * 1103515245 + 12345;
      // The first 62 bytes are the directory header, the entry and the bitmap header. The damage
      // therefore lands in the fields that steer decoding and not in the pixels, and the index
      // stays within even the shortest seed.
      v[(rng >> 8) % 62] = static_cast<uint8_t>(rng >> 24);
      variants.push_back(v);
    }
    for (const auto& v : variants)
      for (bool cursor : {false, true})
        for (bool native : {false, true}) {
          TRead r;
          r.params.SetIsNativePixelFormat(native);
          try {
            // Check256 is on, since one of the two permitted texts belongs to that check. An
            // exception of another type is not caught here and fails the test.
            ReadIcon(v, r, 0, cursor, false, true);
          } catch (const EKQException& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what == "Unsupported pixel format" || what == "Not valid 256x256 Icon")
                << what;
          }
        }
  }
}

// ---------------------------------------------------------------- handles

// A 32-bit icon handle of the picture, transparent where its alpha is 0.
HICON MakeIcon(const TRGBAImage& pic) {
  // The caller owns the returned handle and must pass it to DestroyIcon.
  TIconInfo info;
  info.hbmColor = std::make_unique<TBitmap>();
  info.hbmMask = std::make_unique<TBitmap>();
  info.hbmColor->SetPixelFormat(pf32bit);
  info.hbmColor->SetSize(pic.w, pic.h);
  info.hbmMask->SetPixelFormat(pf1bit);
  info.hbmMask->SetSize(pic.w, pic.h);
  for (int y = 0; y < pic.h; ++y) {
    uint8_t* c = info.hbmColor->ScanLine(y);
    uint8_t* m = info.hbmMask->ScanLine(y);
    // A clear mask bit means opaque, so each row starts fully opaque and bits are set just where
    // alpha is 0.
    std::memset(m, 0, static_cast<size_t>(info.hbmMask->BytesPerLine()));
    for (int x = 0; x < pic.w; ++x) {
      const uint8_t* p = pic.At(x, y);
      c[x * 4] = p[2], c[x * 4 + 1] = p[1], c[x * 4 + 2] = p[0], c[x * 4 + 3] = p[3];
      // The leftmost pixel is the highest bit: x = 10 goes to byte 1 with 0x80 >> 2 = 0x20.
      if (p[3] == 0) m[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  return CreateIconIndirect(info);
}

TEST(IconHandles, HandleReturnsWithItsAlpha) {
  TRGBAImage pic = MakePicture(20, 14, 0);
  HICON icon = MakeIcon(pic);
  ASSERT_NE(icon, nullptr);
  TKQBitmap b;
  KQIconHandleToBitmap(icon, &b, true);
  // Destroyed before the comparison, so the bitmap has to hold its own copy of the pixels.
  DestroyIcon(icon);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(Diff(FromBitmap(b), pic), "");
  // No handle: the bitmap stays as it was.
  TKQBitmap untouched(3, 3, kq24RGB);
  KQIconHandleToBitmap(nullptr, &untouched, false);
  EXPECT_EQ(untouched.Width(), 3);
}

TEST(IconHandles, JumboIconDrawnOnlyAtTheTopIsRefusedWithCheck256) {
  TRGBAImage pic;
  pic.w = pic.h = 256;
  pic.hasAlpha = true;
  pic.px.assign(size_t(256) * 256 * 4, 0);
  // Just the top left 48 x 48 pixels are drawn and the rest stays transparent, as when a small
  // icon is placed on a 256 x 256 canvas.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      uint8_t* p = pic.At(x, y);
      p[0] = static_cast<uint8_t>(x * 5), p[1] = static_cast<uint8_t>(y * 5), p[2] = 90, p[3] = 255;
    }
  HICON icon = MakeIcon(pic);
  ASSERT_NE(icon, nullptr);
  TKQBitmap b;
  try {
    KQIconHandleToBitmap(icon, &b, true);
    ADD_FAILURE() << "no exception";
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Not valid 256x256 Icon");
  }
  TKQBitmap ok;
  // The same handle is accepted once the check is off, which shows that the refusal comes from the
  // flag and not from the icon. The handle must therefore live until this call is done.
  KQIconHandleToBitmap(icon, &ok, false);
  DestroyIcon(icon);
  EXPECT_EQ(Diff(FromBitmap(ok), pic), "");
}

TEST(IconHandles, ShellIconOfATextFileComesFromTheIconTheme) {
  KQ_REQUIRE_PEERS("convert");
  TScratchDir dir("kqshellicon");
  const std::string theme = dir / "icons/hicolor";
  ASSERT_TRUE(RunTool("mkdir -p " + theme + "/32x32/mimetypes " + theme + "/16x16/mimetypes"));
  WriteFileBytes(theme + "/index.theme", [] {
    const std::string t =
        "[Icon Theme]\nName=Hicolor\nDirectories=16x16/mimetypes,32x32/mimetypes\n\n"
        "[16x16/mimetypes]\nSize=16\nContext=MimeTypes\nType=Threshold\n\n"
        "[32x32/mimetypes]\nSize=32\nContext=MimeTypes\nType=Threshold\n";
    return std::vector<uint8_t>(t.begin(), t.end());
  }());
  ASSERT_TRUE(RunTool("convert -size 32x32 radial-gradient:yellow-none " + theme +
                      "/32x32/mimetypes/text-plain.png"));
  // The 16-pixel icon is plain blue, so choosing the wrong size would show in the colours as well
  // as in the width.
  ASSERT_TRUE(RunTool("convert -size 16x16 xc:blue " + theme + "/16x16/mimetypes/text-plain.png"));
  const char* old = std::getenv("XDG_DATA_DIRS");
  // The value is copied before setenv, which may invalidate the pointer getenv returned.
  // Afterwards old is used just to tell whether the variable was set.
  const std::string saved = old ? old : "";
  // Ahead of the system's folders, which hold the type database.
  setenv("XDG_DATA_DIRS", (dir.Dir() + ":" + (old ? saved : "/usr/local/share:/usr/share")).c_str(),
         1);
  TKQBitmap b;
  // notes.txt is never created, so the icon has to be found from the file name alone.
  KQShellIconToBitmap(dir / "notes.txt", &b);
  // Restored before the assertions below, since a failing ASSERT returns at once and would leave
  // the changed variable to later tests.
  if (old)
    setenv("XDG_DATA_DIRS", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_DIRS");
  TRGBAImage peer;
  ASSERT_TRUE(PeerDecode("convert " + theme + "/32x32/mimetypes/text-plain.png pam:-", peer));
  ASSERT_EQ(b.Width(), 32);
  // Fully transparent pixels carry no colour worth comparing.
  EXPECT_TRUE(SameIcon(FromBitmap(b), peer));
}

// ---------------------------------------------------------------- component

TEST_F(IcoPeers, ComponentSavesAndLoadsIcons) {
  KQLibraryStartup();
  TPictrelIO io(nullptr);
  TKQBitmap bmp;
  TRGBAImage pic = MakePicture(40, 40, 0);
  ToBitmap(pic, bmp, true);
  io.SetAttachedKQBitmap(&bmp);
  // The arrays start zeroed, so the entry after the two sizes has width 0 and ends the list.
  TIOICOSizes sizes{};
  sizes[0] = {16, 16};
  sizes[1] = {32, 32};
  TIOICOBitCount bits{};
  bits[0] = 32;
  bits[1] = 8;
  io.Params().SetICO_Sizes(sizes);
  io.Params().SetICO_BitCount(bits);
  const std::string ico = dir / "c.ico";
  io.SaveToFile(ico, -1);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(ICOFileImageCount(ico), 2);
  // A missing file counts as 0 images and does not raise.
  EXPECT_EQ(ICOFileImageCount(dir / "missing.ico"), 0);
  EXPECT_EQ(PeerImages(ico).size(), 2u);
  // The index counts from 0, so 1 selects the 32-pixel image. It is set before each load because
  // it tells the reader which image to decode.
  io.Params().SetICO_ImageIndex(1);
  ASSERT_TRUE(io.LoadFromFile(ico, -1));
  EXPECT_EQ(io.Params().FileType(), ioICO);
  EXPECT_EQ(bmp.Width(), 32);
  EXPECT_EQ(io.Params().ImageCount(), 2);
  io.Params().SetICO_ImageIndex(0);
  ASSERT_TRUE(io.LoadFromFile(ico, -1));
  EXPECT_EQ(bmp.Width(), 16);
  EXPECT_TRUE(bmp.HasAlphaChannel());
  KQLibraryShutdown();
}

TEST(IcoComponent, SizeListEndsAtTheFirstEmptyWidthAndPalettesAreConverted) {
  KQ_REQUIRE_PEERS("icotool");
  KQLibraryStartup();
  TScratchDir dir("kqicocomp");
  struct TCase {
    const char* name;
    std::vector<int> widths;  // ICO_Sizes; empty: the defaults
    TKQPixelFormat format;
    std::string listing;  // icotool -l without the file name
  };
  // With no sizes set, one 64 x 64 image at 8 bits is written. In the second case the 0 stops the
  // list after 48 and 32, so the 16 behind it must not appear in the listing.
  const TCase cases[] = {
      {"defaults", {}, kq24RGB, "--icon --index=1 --width=64 --height=64 --bit-depth=8"},
      {"48 32 0 16",
       {48, 32, 0, 16},
       kq8p,
       "--icon --index=1 --width=48 --height=48 --bit-depth=8\n"
       "--icon --index=2 --width=32 --height=32 --bit-depth=8"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap bmp;
    ToBitmap(MakePicture(40, 40, 0), bmp, false);
    bmp.SetPixelFormat(c.format);
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&bmp);
    // An empty width list leaves the parameters untouched, which is how the defaults get tested.
    if (!c.widths.empty()) {
      TIOICOSizes sizes{};
      TIOICOBitCount bits{};
      for (size_t i = 0; i < c.widths.size(); ++i) {
        sizes[i] = {c.widths[i], c.widths[i]};
        bits[i] = 8;
      }
      io.Params().SetICO_Sizes(sizes);
      io.Params().SetICO_BitCount(bits);
    }
    const std::string ico = dir / "c.ico";
    io.SaveToFile(ico, -1);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(bmp.PixelFormat(), kq24RGB);  // a palette bitmap is made true colour first
    const std::vector<uint8_t> out = RunCapture("icotool -l " + ico);
    const std::string listing(out.begin(), out.end());
    std::string lines;
    for (size_t at = 0; at < listing.size();) {
      const size_t nl = listing.find('\n', at);
      const std::string line = listing.substr(at, nl - at);
      // Keep what we compare: the kind, index, size and depth.
      const size_t palette = line.find(" --palette-size");
      // The newline goes in before every line but the first, so the result has no trailing newline
      // and matches the expected text.
      if (!lines.empty()) lines += "\n";
      lines += line.substr(0, palette);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    EXPECT_EQ(lines, c.listing);
  }
  KQLibraryShutdown();
}

}  // namespace
