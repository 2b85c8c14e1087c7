// Photoshop documents: ImageMagick's files read equal to its own decode,
// layers equal to psd-tools' reading, byte-built documents for the rules
// peers cannot make, and our documents read back by us, ImageMagick and
// psd-tools.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/psd/psd_codec.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/streams.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "platform/stream.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"
#include "support/settings.h"
#include "view/layers.h"
#include "view/pictrel_view.h"

using namespace kqtest;

namespace {

// Exercises the PSD encoder and decoder mostly in memory. A test builds bytes with BuildPSD,
// WritePSD or a peer tool, hands them to ReadPSD, and checks the bitmap, params, layers and abort
// flag gathered in one TRead. Decoding options go into the TRead's params before ReadPSD is
// called, and its flag is checked before its pictures are trusted. Fill gives repeatable pixels
// and SameRows compares them after a round trip. The component test goes through files and
// TPictrelView instead, and needs the library started before its first view and shut down after
// the last.
struct TRead {
  TKQBitmap bitmap;
  TIOParamsVals params{nullptr};
  TKQPSDLayers layers;
  bool aborting = false;
};

// Returns nothing: the outcome is read from r, with failure reported through r.aborting, which the
// progress record points to. WithLayers = false passes a null layer list, while LoadLayers asks
// for layers in place of the merged picture.
void ReadPSD(const std::vector<uint8_t>& Data, TRead& r, bool LoadLayers = false,
             bool WithLayers = true) {
  TKQMemStream s(Data.data(), static_cast<int64_t>(Data.size()));
  TProgressRec p;
  p.Aborting = &r.aborting;
  KQDecodePSD(s, &r.bitmap, r.params, p, LoadLayers, WithLayers ? &r.layers : nullptr);
}

// The bitmap and layers are passed as mutable references because encoding may change them:
// LayerRecords checks that a grey layer comes back converted to the document's format. The flag is
// not cleared here, so a caller that reuses one resets it first.
std::vector<uint8_t> WritePSD(TKQBitmap& b, TIOParamsVals& params, TKQPSDLayers& layers,
                              bool& aborting) {
  TMemoryStream s;
  TProgressRec p;
  p.Aborting = &aborting;
  KQEncodePSD(s, params, p, &b, layers);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// ---------------------------------------------------------------- byte-built documents

void BE16(std::vector<uint8_t>& d, uint32_t v) {
  // Keeps just the low 16 bits, high byte first: 1047 becomes 0x04, 0x17.
  d.push_back(static_cast<uint8_t>(v >> 8)), d.push_back(static_cast<uint8_t>(v));
}
void BE32(std::vector<uint8_t>& d, uint32_t v) {
  BE16(d, v >> 16), BE16(d, v & 0xFFFF);
}

// One image resource block before serialising. BuildPSD adds the signature, lengths and padding,
// so data holds the bare payload. The name's length is written as one byte, which limits it to 255
// characters.
struct TResource {
  uint16_t id;
  std::string name;
  std::vector<uint8_t> data;
};

// A version 1 document with raw merged channels (each W x H rows of Depth).
std::vector<uint8_t> BuildPSD(uint16_t Mode, uint16_t Depth, int W, int H,
                              const std::vector<std::vector<uint8_t>>& Channels,
                              const std::vector<TResource>& Resources = {},
                              const std::vector<uint8_t>& LayerSection = {},
                              const std::vector<uint8_t>& ColorMap = {}) {
  // Signature, version 1 and six reserved zero bytes. With the fields that follow, the header is
  // 26 bytes: channel count at offset 12, height at 14, width at 18, depth at 22 and mode at 24.
  // Later tests patch and read documents by these offsets.
  std::vector<uint8_t> d = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  BE16(d, static_cast<uint32_t>(Channels.size()));
  // Height is stored before width, the reverse of the parameter order.
  BE32(d, static_cast<uint32_t>(H));
  BE32(d, static_cast<uint32_t>(W));
  BE16(d, Depth);
  BE16(d, Mode);
  BE32(d, static_cast<uint32_t>(ColorMap.size()));
  d.insert(d.end(), ColorMap.begin(), ColorMap.end());
  // Collected in its own buffer because the section's total length has to be written ahead of its
  // contents.
  std::vector<uint8_t> res;
  for (const TResource& r : Resources) {
    res.insert(res.end(), {'8', 'B', 'I', 'M'});
    BE16(res, r.id);
    res.push_back(static_cast<uint8_t>(r.name.size()));
    res.insert(res.end(), r.name.begin(), r.name.end());
    // The length byte and the name together take an even number of bytes. "ab" gives 1 + 2 = 3 and
    // gets a zero; an empty name becomes two zero bytes.
    if ((r.name.size() + 1) % 2) res.push_back(0);
    // The length is that of the unpadded data. Three bytes are recorded as 3 but occupy 4, so a
    // reader that skips by the recorded length alone would miss the next block's signature.
    BE32(res, static_cast<uint32_t>(r.data.size()));
    res.insert(res.end(), r.data.begin(), r.data.end());
    if (r.data.size() % 2) res.push_back(0);
  }
  BE32(d, static_cast<uint32_t>(res.size()));
  d.insert(d.end(), res.begin(), res.end());
  BE32(d, static_cast<uint32_t>(LayerSection.size()));
  d.insert(d.end(), LayerSection.begin(), LayerSection.end());
  BE16(d, 0);  // raw
  // Planes follow one another as given, with no size check: each one must already hold H rows of
  // (W * Depth + 7) / 8 bytes, or the document ends up short or long.
  for (const auto& c : Channels) d.insert(d.end(), c.begin(), c.end());
  return d;
}

TEST(PsdBytes, ReaderRules) {
  // Grey with a second channel: that channel is the alpha.
  {
    TRead r;
    ReadPSD(BuildPSD(1, 8, 2, 1, {{10, 20}, {0, 255}}), r);
    ASSERT_FALSE(r.aborting);
    ASSERT_TRUE(r.bitmap.HasAlphaChannel());
    const auto* a = static_cast<const uint8_t*>(r.bitmap.AlphaChannel()->GetScanline(0));
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 255);
  }
  // Indexed with transparency index 5: alpha 0 exactly there.
  {
    std::vector<uint8_t> map(768);
    // The colour map is planar: 256 reds, then 256 greens, then 256 blues. Here red is the index,
    // green stays 0 and blue is 7, so entry 6 is red 6, green 0, blue 7. TRGB lists blue first,
    // hence the expected {7, 0, 6}.
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i), map[512 + i] = 7;
    TRead r;
    // Keeps the document's own pixel format, so the checks below can look at palette indices
    // instead of converted colours.
    r.params.SetIsNativePixelFormat(true);
    ReadPSD(BuildPSD(2, 8, 3, 1, {{4, 5, 6}}, {{1047, "", {0, 5}}}, {}, map), r);
    ASSERT_FALSE(r.aborting);
    EXPECT_EQ(r.bitmap.PixelFormat(), kq8p);
    EXPECT_EQ(r.bitmap.Palette(6), (TRGB{7, 0, 6}));
    const auto* a = static_cast<const uint8_t*>(r.bitmap.AlphaChannel()->GetScanline(0));
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 255);
  }
  // Lab: a stored 128 is 0 in the bitmap.
  {
    TRead r;
    r.params.SetIsNativePixelFormat(true);
    // L is kept as stored, while a and b lose their offset of 128: 128 becomes 0 and 130 becomes
    // 2.
    ReadPSD(BuildPSD(9, 8, 1, 1, {{200}, {128}, {130}}), r);
    ASSERT_FALSE(r.aborting);
    ASSERT_EQ(r.bitmap.PixelFormat(), kqCIELab);
    const auto* p = static_cast<const uint8_t*>(r.bitmap.GetScanline(0));
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 2);
  }
  // Bitmap mode, width 10: every column, a set file bit black.
  {
    TRead r;
    // Ten columns need two bytes. 0x80 sets the first bit of byte 0, column 0, and 0x40 the second
    // bit of byte 1, column 8 + 1 = 9. A reader that handled whole bytes alone would lose column
    // 9.
    ReadPSD(BuildPSD(0, 1, 10, 1, {{0x80, 0x40}}), r);
    ASSERT_FALSE(r.aborting);
    ASSERT_EQ(r.bitmap.PixelFormat(), kq1g);
    const TRGBAImage img = FromBitmap(r.bitmap);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(img.At(x, 0)[0], x == 0 || x == 9 ? 0 : 255) << x;
  }
  // A named resource ("ab") and the resolution after it.
  {
    // Resolutions are 16.16 fixed point, so 72 is stored as 72 * 65536. Horizontal sits at offset
    // 0 and vertical at 8; different values show up a swap of the two.
    std::vector<uint8_t> res(16);
    KQPutBE32(res.data(), 72u * 65536u);
    KQPutBE32(res.data() + 8, 150u * 65536u);
    TRead r;
    // The first block has both a name needing a pad byte and an odd data length, so the resolution
    // is found only if both paddings are skipped correctly.
    ReadPSD(BuildPSD(1, 8, 1, 1, {{1}}, {{1000, "ab", {1, 2, 3}}, {1005, "", res}}), r);
    ASSERT_FALSE(r.aborting);
    EXPECT_EQ(r.params.DpiX(), 72);
    EXPECT_EQ(r.params.DpiY(), 150);
  }
}

// A layer section of one layer with 36 bytes of mask data and a user mask.
std::vector<uint8_t> OneLayerWithMask() {
  // The rectangle is written top, left, bottom, right: 1, 2, 3, 5 gives a height of 3 - 1 = 2 and
  // a width of 5 - 2 = 3.
  std::vector<uint8_t> rec;
  BE32(rec, 1), BE32(rec, 2), BE32(rec, 3), BE32(rec, 5);  // 3 x 2 at (2, 1)
  BE16(rec, 2);
  // A channel's length counts its two-byte compression word as well as its pixels: 2 + 3 * 2 = 8
  // here, and 2 + 1 * 2 = 4 for the mask.
  BE16(rec, 0), BE32(rec, 2 + 6);       // grey channel, raw
  BE16(rec, 0xFFFE), BE32(rec, 2 + 2);  // user mask 1 x 2
  // After the blend key come opacity 128, clipping 0, flags 2 and a filler byte. Bit 1 of the
  // flags hides the layer, which is why the test expects Visible to be false.
  rec.insert(rec.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 128, 0, 2, 0});
  std::vector<uint8_t> extra;
  // The 16-byte rectangle plus 20 further bytes make up the 36. The reader has to advance by this
  // length, not by a fixed size, to reach the blending ranges and the name.
  BE32(extra, 36);
  BE32(extra, 0), BE32(extra, 0), BE32(extra, 2), BE32(extra, 1);  // mask 1 x 2 at (0, 0)
  extra.insert(extra.end(), 20, 0);
  BE32(extra, 0);  // blending ranges
  // The length byte and three letters fill exactly four bytes, the multiple that layer names are
  // padded to, so no padding follows.
  extra.insert(extra.end(), {3, 'a', 'b', 'c'});
  BE32(rec, static_cast<uint32_t>(extra.size()));
  rec.insert(rec.end(), extra.begin(), extra.end());
  std::vector<uint8_t> data;
  // Channel data comes after all the layer records, in the order the record lists its channels:
  // grey first, then mask. Each starts with its own compression word, 0 for raw.
  BE16(data, 0), data.insert(data.end(), {1, 2, 3, 4, 5, 6});
  BE16(data, 0), data.insert(data.end(), {9, 8});
  std::vector<uint8_t> info;
  BE16(info, 1);
  info.insert(info.end(), rec.begin(), rec.end());
  info.insert(info.end(), data.begin(), data.end());
  std::vector<uint8_t> section;
  BE32(section, static_cast<uint32_t>(info.size()));
  section.insert(section.end(), info.begin(), info.end());
  BE32(section, 0);  // global mask info
  return section;
}

TEST(PsdBytes, LayerWithMaskAndLongMaskData) {
  TRead r;
  r.params.SetIsNativePixelFormat(true);
  ReadPSD(BuildPSD(1, 8, 6, 6, {std::vector<uint8_t>(36, 50)}, {}, OneLayerWithMask()), r, true);
  ASSERT_FALSE(r.aborting);
  // One record yields two entries: the layer, then its user mask as a separate layer marked
  // IsMask.
  ASSERT_EQ(r.layers.size(), 2u);
  const TKQPSDLayer& l = r.layers[0];
  EXPECT_EQ(l.Name, "abc");
  EXPECT_EQ(l.PosX, 2);
  EXPECT_EQ(l.PosY, 1);
  EXPECT_FALSE(l.Visible);
  EXPECT_NEAR(l.Opacity, 128 / 255.0, 1e-9);
  ASSERT_EQ(l.Bitmap->Width(), 3);
  // Row 1, column 2 is the last of the six grey bytes, so a wrong width or start offset would show
  // here.
  EXPECT_EQ(static_cast<const uint8_t*>(l.Bitmap->GetScanline(1))[2], 6);
  EXPECT_TRUE(r.layers[1].IsMask);
  EXPECT_EQ(r.layers[1].Bitmap->Height(), 2);
  EXPECT_EQ(static_cast<const uint8_t*>(r.layers[1].Bitmap->GetScanline(1))[0], 8);
  EXPECT_EQ(r.bitmap.Width(), 0);  // layers loaded: no merged image
}

TEST(PsdBytes, PackBits) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> run(200, 7);
  KQPackBitsRow(run.data(), 200, out);
  // A header above 128 repeats the next byte 257 - header times: 129 gives 128 copies, the longest
  // run possible, and 185 gives the other 72, together 200.
  EXPECT_EQ(out, (std::vector<uint8_t>{129, 7, 185, 7}));
  out.clear();
  const uint8_t three[] = {5, 5, 5};
  KQPackBitsRow(three, 3, out);
  // A header below 128 is followed by header + 1 literal bytes, so 2 introduces three. The
  // expectation pins this short run as a literal, although a run would also be valid PackBits.
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 5, 5, 5}));
}

// ---------------------------------------------------------------- round trips

void Fill(TKQBitmap& b, uint32_t Seed) {
  uint32_t s = Seed;
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanline(y));
    for (int64_t i = 0; i < b.RowLen(); ++i) {
      s = s * 1103515245 + 12345;
      p[i] = static_cast<uint8_t>((i / 7 % 3) ? s >> 24 : 0x55);  // runs and noise
    }
  }
}

bool SameRows(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  // Compares only the bytes that hold pixels, rounded up, and leaves out row padding. A 1-bit row
  // 37 wide has (37 + 7) / 8 = 5 bytes, so the three unused bits of the last byte are compared
  // too.
  const int64_t n = (int64_t(a.Width()) * a.BitCount() + 7) / 8;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanline(y), b.GetScanline(y), static_cast<size_t>(n))) return false;
  return true;
}

TEST(PsdRoundTrip, EveryModeReadsBack) {
  for (TKQPixelFormat f : {kq24RGB, kq8g, kqCMYK, kq8p, kq48RGB, kq16g, kqCIELab, kq1g})
    for (bool large : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << f << " large " << large);
      TKQBitmap b(37, 11, f);
      Fill(b, 3 + f);
      if (f == kqCIELab)  // a and b of every pixel stay signed bytes
        for (int32_t y = 0; y < b.Height(); ++y) static_cast<uint8_t*>(b.GetScanline(y))[1] = 0x80;
      if (f == kq8p)
        for (int i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), 9});
      TIOParamsVals params(nullptr);
      params.SetPSD_LargeDocumentFormat(large);
      TKQPSDLayers none;
      bool aborting = false;
      const auto data = WritePSD(b, params, none, aborting);
      ASSERT_FALSE(aborting);
      // The version word follows the four-byte signature: 1 for an ordinary document, 2 for a
      // large one.
      EXPECT_EQ(KQGetBE16(data.data() + 4), large ? 2 : 1);
      TRead r;
      r.params.SetIsNativePixelFormat(true);
      ReadPSD(data, r);
      ASSERT_FALSE(r.aborting);
      EXPECT_TRUE(SameRows(r.bitmap, b));
      if (f == kq8p) {
        EXPECT_EQ(r.bitmap.Palette(200), (TRGB{200, 55, 9}));
        // The 768-byte map, then resource 1047 = 255.
        EXPECT_EQ(KQGetBE32(data.data() + 26), 768u);
        const std::string text(data.begin(), data.end());
        // 0x0417 is 1047, so the search finds the signature and id together.
        const size_t at = text.find(std::string("8BIM\x04\x17", 6));
        ASSERT_NE(at, std::string::npos);
        // The value begins 12 bytes past the signature: 4 for the signature, 2 for the id, 2 for
        // the padded empty name and 4 for the length.
        EXPECT_EQ(KQGetBE16(data.data() + at + 12), 255);
      }
    }
}

TEST(PsdRoundTrip, VersionOneLimitsAndShortWrites) {
  // One column more than the 30000 that version 1 allows. The encoder must refuse with no bytes
  // written, while the same bitmap is accepted as a large document.
  TKQBitmap wide(30001, 1, kq8g);
  TIOParamsVals params(nullptr);
  TKQPSDLayers none;
  bool aborting = false;
  EXPECT_TRUE(WritePSD(wide, params, none, aborting).empty());
  EXPECT_TRUE(aborting);
  params.SetPSD_LargeDocumentFormat(true);
  aborting = false;
  EXPECT_FALSE(WritePSD(wide, params, none, aborting).empty());
  EXPECT_FALSE(aborting);
  // A stream that takes nothing: the flag, not a silent success.
  TKQBitmap small(4, 4, kq24RGB);
  uint8_t nothing = 0;
  // A stream over a zero-length buffer, so that even the first header byte has no room.
  TKQMemStream sink(&nothing, 0);
  bool flag = false;
  TProgressRec p;
  p.Aborting = &flag;
  KQEncodePSD(sink, params, p, &small, none);
  EXPECT_TRUE(flag);
  // Floating-point pixels are refused before anything is written: the flag is set and the output
  // stays empty.
  TKQBitmap f32(2, 2, kq32f);
  flag = false;
  TMemoryStream out;
  KQEncodePSD(out, params, p, &f32, none);
  EXPECT_TRUE(flag);
  EXPECT_EQ(out.Size(), 0);
}

TEST(PsdRoundTrip, LayerRecords) {
  TKQBitmap merged(40, 30, kq24RGB);
  TKQPSDLayers layers(3);
  layers[0].Bitmap = std::make_unique<TKQBitmap>(20, 10, kq24RGB);
  layers[0].Visible = false;
  // 0.5 * 255 is 127.5 and is stored as 127, so the value read back is 127 / 255, slightly under a
  // half.
  layers[0].Opacity = 0.5;
  // The name's length is one byte in the record, so 300 characters come back cut to 255.
  layers[0].Name = std::string(300, 'n');
  layers[0].PosX = 3, layers[0].PosY = 4;
  layers[1].Bitmap = std::make_unique<TKQBitmap>(16, 16, kq8g);  // converted
  // Width and Height differ from the 16 x 16 bitmap, so the layer is written at 8 x 6.
  layers[1].Width = 8, layers[1].Height = 6;                     // and resampled
  layers[1].PosX = 10, layers[1].PosY = 12;
  layers[1].Name = "second";
  layers[2].Bitmap = std::make_unique<TKQBitmap>(5, 5, kq8g);
  // A mask belongs to the layer just before it in the list. Selecting "second" below therefore
  // returns this one as well.
  layers[2].IsMask = true;
  layers[2].PosX = 11, layers[2].PosY = 13;
  Fill(*layers[0].Bitmap, 1);
  Fill(*layers[1].Bitmap, 2);
  Fill(*layers[2].Bitmap, 3);
  TIOParamsVals params(nullptr);
  bool aborting = false;
  const auto data = WritePSD(merged, params, layers, aborting);
  ASSERT_FALSE(aborting);
  TRead r;
  ReadPSD(data, r, true);
  ASSERT_FALSE(r.aborting);
  ASSERT_EQ(r.layers.size(), 3u);
  EXPECT_FALSE(r.layers[0].Visible);
  EXPECT_NEAR(r.layers[0].Opacity, 127 / 255.0, 1e-9);
  EXPECT_EQ(r.layers[0].Name, std::string(255, 'n'));
  EXPECT_EQ(r.layers[1].Bitmap->Width(), 8);
  EXPECT_EQ(r.layers[1].Bitmap->Height(), 6);
  EXPECT_EQ(r.layers[1].PosX, 10);
  EXPECT_TRUE(r.layers[2].IsMask);
  // The rows match exactly because neither this mask nor the first layer needed converting or
  // resampling.
  EXPECT_TRUE(SameRows(*r.layers[2].Bitmap, *layers[2].Bitmap));
  EXPECT_TRUE(SameRows(*r.layers[0].Bitmap, *layers[0].Bitmap));
  // The writer brought the layers into the document's format.
  EXPECT_EQ(layers[1].Bitmap->PixelFormat(), kq24RGB);
  // One layer by name, and no merged image.
  TRead one;
  one.params.SetPSD_SelectLayer("second");
  ReadPSD(data, one, true);
  ASSERT_FALSE(one.aborting);
  ASSERT_EQ(one.layers.size(), 2u);  // the layer and its user mask
  EXPECT_EQ(one.layers[0].Name, "second");
  EXPECT_TRUE(one.layers[1].IsMask);
  EXPECT_EQ(one.bitmap.Width(), 0);
}

// Rows the writer cannot have (a picture held in a file whose store lost
// its bytes) end the document with the flag, never a crash or a document
// with the rows left out: the merged picture, a layer, its alpha channel
// or the mask layer over it.
TEST(PsdRoundTrip, RowsThatCannotBeHadEndWithTheFlag) {
  // Makes a bitmap whose rows are gone. The zero threshold lets even a tiny picture move to a
  // file; the rows are then written back and unmapped, so that no copy in memory can stand in once
  // the file is cut to nothing. An ASSERT that fails in here leaves the lambda only, not the test.
  const auto lose = [](TKQBitmap& b) {
    b.SetMinFileSize(0);
    b.SetLocation(kqFile);
    ASSERT_EQ(b.Location(), kqFile);
    b.WriteBackRows();
    ASSERT_TRUE(b.FileStore().UnMapAll());
    ASSERT_TRUE(b.FileStore().ReAllocateFile(0));
  };
  enum TLost { kMerged, kLayer, kAlpha, kMask };
  // Each pass builds fresh pictures and spoils exactly one, so the flag can be put down to that
  // source.
  for (const TLost lost : {kMerged, kLayer, kAlpha, kMask}) {
    SCOPED_TRACE(lost);
    TKQBitmap merged(12, 10, kq24RGB);
    Fill(merged, 1);
    TKQPSDLayers layers(2);
    layers[0].Bitmap = std::make_unique<TKQBitmap>(8, 6, kq24RGB);
    Fill(*layers[0].Bitmap, 2);
    layers[0].Bitmap->AlphaChannel()->Fill(200);
    layers[1].Bitmap = std::make_unique<TKQBitmap>(8, 6, kq8g);
    Fill(*layers[1].Bitmap, 3);
    layers[1].IsMask = true;
    if (lost == kMerged) lose(merged);
    if (lost == kLayer) lose(*layers[0].Bitmap);
    // The alpha channel is a bitmap with its own store, so it can be lost while the layer's
    // colours stay readable.
    if (lost == kAlpha) lose(*layers[0].Bitmap->AlphaChannel());
    if (lost == kMask) lose(*layers[1].Bitmap);
    TIOParamsVals params(nullptr);
    bool aborting = false;
    (void)WritePSD(merged, params, layers, aborting);
    EXPECT_TRUE(aborting);
  }
}

TEST(PsdRoundTrip, ThumbnailAndResources) {
  TKQBitmap b(30, 20, kq24RGB);
  Fill(b, 4);
  TIOParamsVals params(nullptr);
  auto thumb = std::make_unique<TKQBitmap>(6, 4, kq24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) static_cast<TRGB*>(thumb->GetScanline(y))[x] = TRGB{0, 0, 200};
  // The params take ownership of the thumbnail; thumb is empty from here on.
  params.SetEXIF_Bitmap(std::move(thumb));
  params.SetXMP_Info("<x:xmpmeta/>");
  params.SetDpiX(72);
  params.SetDpiY(300);
  TKQPSDLayers none;
  bool aborting = false;
  const auto data = WritePSD(b, params, none, aborting);
  ASSERT_FALSE(aborting);
  TRead r;
  ReadPSD(data, r);
  ASSERT_FALSE(r.aborting);
  EXPECT_EQ(r.params.DpiX(), 72);
  EXPECT_EQ(r.params.DpiY(), 300);
  EXPECT_EQ(r.params.XMP_Info(), "<x:xmpmeta/>");
  ASSERT_TRUE(r.params.EXIF_Bitmap());
  EXPECT_EQ(r.params.EXIF_Bitmap()->Width(), 6);
  EXPECT_EQ(r.bitmap.Width(), 30);
  // With GetThumbnail the thumbnail is the image.
  TRead t;
  // The same bytes are decoded again with only this option changed, and the bitmap is now the
  // 6-wide thumbnail instead of the 30-wide picture.
  t.params.SetGetThumbnail(true);
  ReadPSD(data, t);
  ASSERT_FALSE(t.aborting);
  EXPECT_EQ(t.bitmap.Width(), 6);
  EXPECT_NEAR(FromBitmap(t.bitmap).At(2, 2)[0], 200, 8);  // red
}

TEST(PsdComponent, LayersIntoTheViewerAndMergedLoads) {
  // Paired with KQLibraryShutdown at the end. The views live in inner blocks so that they are
  // destroyed before the shutdown.
  KQLibraryStartup();
  TScratchDir dir("kqpsdview");
  TKQBitmap merged(40, 30, kq24RGB);
  Fill(merged, 8);
  TKQPSDLayers layers(2);
  layers[0].Bitmap = std::make_unique<TKQBitmap>(10, 8, kq24RGB);
  layers[0].PosX = 4, layers[0].PosY = 2, layers[0].Name = "first";
  layers[1].Bitmap = std::make_unique<TKQBitmap>(6, 5, kq24RGB);
  layers[1].PosX = 1, layers[1].PosY = 1, layers[1].Name = "second";
  layers[1].Opacity = 0.5;
  TIOParamsVals params(nullptr);
  bool aborting = false;
  const std::string file = dir / "two.psd";
  WriteFileBytes(file, WritePSD(merged, params, layers, aborting));
  ASSERT_FALSE(aborting);
  {
    TPictrelView view(nullptr);
    view.IO()->Params().SetPSD_LoadLayers(true);
    ASSERT_TRUE(view.IO()->LoadFromFile(file, -1));
    // An offset first layer puts a locked transparent background below.
    ASSERT_EQ(view.LayersCount(), 3);
    EXPECT_TRUE(view.Layers(0)->Locked);
    EXPECT_EQ(view.Layers(0)->Bitmap->Width(), 40);
    EXPECT_EQ(view.Layers(1)->Name, "first");
    EXPECT_EQ(view.Layers(1)->PosX, 4);
    EXPECT_EQ(view.Layers(2)->Name, "second");
    EXPECT_NEAR(view.Layers(2)->Opacity, 127 / 255.0, 1e-9);
    EXPECT_EQ(view.Layers(2)->Bitmap->Width(), 6);
    // Saved from the viewer: its layers and their merged image.
    view.IO()->SaveToFile(dir / "layers.psd", -1);
    ASSERT_FALSE(view.IO()->Aborting());
    TPictrelView back(nullptr);
    back.IO()->Params().SetPSD_LoadLayers(true);
    ASSERT_TRUE(back.IO()->LoadFromFile(dir / "layers.psd", -1));
    // Still three, not four: the background was saved as a layer of its own, and a first layer
    // without an offset brings in no further one.
    ASSERT_EQ(back.LayersCount(), 3);
    EXPECT_EQ(back.Layers(0)->Bitmap->Width(), 40);
    EXPECT_EQ(back.Layers(1)->Name, "first");
    EXPECT_EQ(back.Layers(1)->PosX, 4);
    EXPECT_EQ(back.Layers(1)->PosY, 2);
    EXPECT_EQ(back.Layers(2)->Name, "second");
    EXPECT_EQ(back.Layers(2)->Bitmap->Width(), 6);
    // Hides the outer bitmap of the same name. Layer loading is left off here, so the file's
    // merged picture is what gets checked.
    TPictrelView merged(nullptr);
    ASSERT_TRUE(merged.IO()->LoadFromFile(dir / "layers.psd", -1));
    EXPECT_EQ(merged.GetKQBitmap()->Width(), 40);
    EXPECT_EQ(merged.GetKQBitmap()->Height(), 30);
  }
  {
    // Without layer loading: the merged image.
    TPictrelView view(nullptr);
    ASSERT_TRUE(view.IO()->LoadFromFile(file, -1));
    EXPECT_EQ(view.LayersCount(), 1);
    EXPECT_EQ(view.GetKQBitmap()->Width(), 40);
    EXPECT_EQ(view.IO()->Params().FileType(), ioPSD);
    // Saved by name: .psb is the large document format.
    view.IO()->SaveToFile(dir / "big.psb", -1);
    EXPECT_FALSE(view.IO()->Aborting());
    EXPECT_EQ(KQGetBE16(ReadFileBytes(dir / "big.psb").data() + 4), 2);
    // Saved from the same view after the .psb, to show that the extension settles the version on
    // each save and the large format does not stick.
    view.IO()->SaveToFile(dir / "small.psd", -1);
    EXPECT_EQ(KQGetBE16(ReadFileBytes(dir / "small.psd").data() + 4), 1);
  }
  KQLibraryShutdown();
}

// ---------------------------------------------------------------- peers

class PsdPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert");
    // The / binds tighter than the +, so dir / "rgb.png" becomes a path before it joins the
    // command.
    ASSERT_TRUE(RunTool("convert -size 23x17 plasma:fractal -seed 4 -depth 8 " + dir / "rgb.png"));
  }
  TScratchDir dir{"kqpsd"};
};

TEST_F(PsdPeers, ConvertDocumentsReadEqualToConvertsDecode) {
  // ImageMagick turns CMYK documents into colours by the profile-free rule.
  const kqtest::TArithmeticCMYK arithmetic;
  struct TCase {
    const char* options;
    const char* prefix;
    int tolerance;
    bool psdTools;  // ImageMagick cannot read its own indexed documents
  } cases[] = {
      {"-alpha off", "psd", 0, false},
      {"-alpha off -compress None", "psd", 0, false},
      {"-alpha off -colorspace gray", "psd", 0, false},
      {"-alpha off -type palette -colors 20", "psd", 0, true},
      {"-alpha off -colorspace cmyk", "psd", 1, false},
      {"-alpha off", "psb", 0, false},
      {"-alpha set -channel A -fx 'i/w' +channel", "psd", 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.prefix);
    // The name stays in.psd even for the psb row: the prefix tells convert what to write, and
    // ReadPSD sees nothing but bytes.
    const std::string file = dir / "in.psd";
    ASSERT_TRUE(RunTool("convert " + dir / "rgb.png" + " " + c.options + " -compress RLE " +
                        c.prefix + ":" + file));
    // The command above ends with RLE, which overrides a None given earlier, so the uncompressed
    // row is made again without it.
    if (std::string(c.options).find("None") != std::string::npos)
      ASSERT_TRUE(
          RunTool("convert " + dir / "rgb.png" + " " + c.options + " " + c.prefix + ":" + file));
    TRead r;
    ReadPSD(ReadFileBytes(file), r);
    ASSERT_FALSE(r.aborting);
    TRGBAImage peer;
    if (c.psdTools)
      ASSERT_TRUE(
          PeerDecode("/usr/bin/python3 -c \"import sys\nfrom psd_tools import PSDImage\n"
                     "PSDImage.open(sys.argv[1]).topil().convert('RGB').save("
                     "sys.stdout.buffer, 'PPM')\" " +
                         file,
                     peer));
    else
      ASSERT_TRUE(PeerDecode("convert '" + file + "[0]' -colorspace sRGB pam:-", peer));
    const TRGBAImage ours = FromBitmap(r.bitmap);
    ASSERT_EQ(ours.w, peer.w);
    ASSERT_EQ(ours.h, peer.h);
    // Alpha samples count only if the peer has alpha, and colour samples only where the peer's
    // pixel is opaque. For i = 6 the pixel's alpha is at 6 - 2 + 3 = 7. The size checks above keep
    // both pictures in step.
    int worst = 0;
    // Colours under partial transparency are matted differently by the two.
    for (size_t i = 0; i < ours.px.size(); ++i)
      if (i % 4 == 3 ? peer.hasAlpha : peer.px[i - i % 4 + 3] == 255)
        worst = std::max(worst, std::abs(ours.px[i] - peer.px[i]));
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST_F(PsdPeers, SixteenBitAsNativeWords) {
  const std::string file = dir / "in16.psd";
  // Widening 8 bits to 16 repeats the byte, as in 0x8080, which would hide swapped or dropped low
  // bytes. Multiplying by 1.001 turns that into about 0x80A1, so the two halves differ.
  ASSERT_TRUE(RunTool("convert " + dir / "rgb.png" +
                      " -alpha off -depth 16 -evaluate multiply "
                      "1.001 -compress RLE " +
                      file));
  TRead r;
  r.params.SetIsNativePixelFormat(true);
  ReadPSD(ReadFileBytes(file), r);
  ASSERT_FALSE(r.aborting);
  ASSERT_EQ(r.bitmap.PixelFormat(), kq48RGB);
  TPnm peer;
  ASSERT_TRUE(ParsePNM(RunCapture("convert '" + file + "[0]' -depth 16 pam:-"), peer));
  ASSERT_EQ(peer.Width, 23);
  for (int y = 0; y < 17; ++y) {
    const auto* p = static_cast<const uint16_t*>(r.bitmap.GetScanline(y));
    // x counts samples, three to a pixel, while the peer may have more: sample 5 is pixel 1,
    // channel 2, found at 1 * peer.Depth + 2. Both sides have red first.
    for (int x = 0; x < 23 * 3; ++x)
      ASSERT_EQ(
          p[x],
          peer.Samples[(size_t(y) * 23) * peer.Depth + size_t(x / 3) * peer.Depth + size_t(x % 3)])
          << x << "," << y;
  }
}

TEST_F(PsdPeers, ConvertLayersMatchPsdTools) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  const std::string file = dir / "lay.psd";
  ASSERT_TRUE(RunTool("convert -size 40x30 xc:gray \\( -page +5+3 " + dir / "rgb.png" +
                      " -set label one \\) \\( -page +12+6 -size 8x5 xc:blue -set label two \\) "
                      "\\( -page +1+2 -size 6x6 xc:green -set label three \\) -compress RLE " +
                      file));
  // This ImageMagick writes the blend key of later layers byte-reversed;
  // psd-tools refuses that, so it reads a copy with the key put right.
  const std::string layers = CaptureText(
      "/usr/bin/python3 -c \"import io,sys\nfrom psd_tools import PSDImage\n"
      "d=open(sys.argv[1],'rb').read().replace(b'8BIMmron',b'8BIMnorm')\n"
      "p=PSDImage.open(io.BytesIO(d))\nfor l in p: print(l.name, l.left, l.top, l.width, "
      "l.height)\" " +
      file + " 2>/dev/null");
  // The command discards its error output, so an empty result is the sign that the peer failed.
  ASSERT_FALSE(layers.empty());
  TRead r;
  ReadPSD(ReadFileBytes(file), r, true);
  ASSERT_FALSE(r.aborting);
  std::string ours;
  // Builds the same text as the script prints, a line per layer with name, left, top, width and
  // height, so one comparison also covers order and count.
  for (const TKQPSDLayer& l : r.layers)
    ours += l.Name + " " + std::to_string(l.PosX) + " " + std::to_string(l.PosY) + " " +
            std::to_string(l.Bitmap->Width()) + " " + std::to_string(l.Bitmap->Height()) + "\n";
  EXPECT_EQ(ours, layers);
  EXPECT_EQ(r.layers.size(), 3u);
  EXPECT_EQ(r.bitmap.Width(), 0);  // the merged image is not read
}

TEST_F(PsdPeers, OurDocumentsReadInThePeers) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  for (TKQPixelFormat f : {kq24RGB, kq8g, kqCMYK, kq48RGB, kqCIELab})
    for (bool large : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << f << " large " << large);
      TKQBitmap b(19, 7, f);
      Fill(b, 11);
      if (f == kqCIELab)
        for (int32_t y = 0; y < b.Height(); ++y)
          for (int x = 0; x < 19; ++x) static_cast<uint8_t*>(b.GetScanline(y))[x * 3 + 1] = 0x10;
      TIOParamsVals params(nullptr);
      params.SetPSD_LargeDocumentFormat(large);
      TKQPSDLayers layers(1);
      layers[0].Bitmap = std::make_unique<TKQBitmap>(&b);
      layers[0].Name = "only";
      bool aborting = false;
      const std::string file = dir / (large ? "ours.psb" : "ours.psd");
      WriteFileBytes(file, WritePSD(b, params, layers, aborting));
      ASSERT_FALSE(aborting);
      // psd-tools: the merged channels as stored, and the layer's name.
      const std::string got = CaptureText(
          "/usr/bin/python3 -c \"import sys\nfrom psd_tools import PSDImage\n"
          "p=PSDImage.open(sys.argv[1])\nprint(p[0].name, p.width, p.height, p.depth, "
          "p.channels)\nd=p._record.image_data.get_data(p._record.header)\n"
          "sys.stdout.write(b''.join(d).hex())\" " +
          file);
      // The first line holds the document's properties and the rest is one long string of hex
      // digits.
      const size_t nl = got.find('\n');
      ASSERT_NE(nl, std::string::npos) << got;
      const int depth = f == kq48RGB ? 16 : 8;
      const int channels = b.ChannelCount();
      EXPECT_EQ(got.substr(0, nl),
                "only 19 7 " + std::to_string(depth) + " " + std::to_string(channels));
      // Expected planes: channel after channel, rows big-endian.
      std::string want;
      static const char* kHex = "0123456789abcdef";
      for (int c = 0; c < channels; ++c)
        for (int32_t y = 0; y < 7; ++y) {
          const auto* p = static_cast<const uint8_t*>(b.GetScanline(y));
          for (int x = 0; x < 19; ++x) {
            std::vector<uint8_t> v;
            if (depth == 16) {
              // The bitmap holds native words with red first, while the file has the high byte
              // first, so each word is split by shifting, whatever the host's byte order.
              const uint16_t w = reinterpret_cast<const uint16_t*>(p)[x * 3 + c];
              v = {uint8_t(w >> 8), uint8_t(w)};
            } else if (f == kq24RGB) {
              // 24-bit pixels are stored blue first and the file's planes start with red: channel
              // 0 is read from byte 2 and channel 2 from byte 0.
              v = {p[x * 3 + 2 - c]};
            } else if (f == kqCIELab) {
              // L goes out unchanged; a and b are shifted by 128 from signed to unsigned.
              v = {uint8_t(p[x * 3 + c] + (c ? 128 : 0))};
            } else {
              v = {p[x * channels + c]};
            }
            for (uint8_t byte : v) want += kHex[byte >> 4], want += kHex[byte & 15];
          }
        }
      EXPECT_EQ(got.substr(nl + 1), want);
      if (f == kq24RGB || f == kq8g) {
        TRGBAImage peer;
        ASSERT_TRUE(PeerDecode("convert '" + file + "[0]' pam:-", peer));
        EXPECT_EQ(Diff(peer, FromBitmap(b), false), "");
      }
    }
}

// ---------------------------------------------------------------- bad input

TEST(PsdBytes, BadInputEndsWithTheFlag) {
  std::vector<std::vector<uint8_t>> seeds = {
      BuildPSD(1, 8, 6, 6, {std::vector<uint8_t>(36, 50)}, {}, OneLayerWithMask())};
  for (TKQPixelFormat f : {kq24RGB, kq8p, kq16g}) {
    TKQBitmap b(9, 5, f);
    Fill(b, 5);
    TIOParamsVals params(nullptr);
    TKQPSDLayers layers(1);
    layers[0].Bitmap = std::make_unique<TKQBitmap>(&b);
    bool aborting = false;
    seeds.push_back(WritePSD(b, params, layers, aborting));
  }
  // Huge rectangles and counts.
  auto huge = seeds[0];
  // Offset 14 is the height field, so the document claims over two billion rows with data for six.
  // The check after the loops requires the flag for it.
  KQPutBE32(huge.data() + 14, 0x7FFFFFFF);
  seeds.push_back(huge);
  // A fixed start gives the same damaged documents on each run, so a failure can be repeated.
  uint32_t rng = 99;
  for (const auto& seed : seeds) {
    std::vector<std::vector<uint8_t>> variants;
    // Cuts the seed at every fifth length, starting with an empty document.
    for (size_t n = 0; n < seed.size(); n += 5)
      variants.emplace_back(seed.begin(), seed.begin() + static_cast<long>(n));
    for (int m = 0; m < 80; ++m) {
      auto v = seed;
      rng = rng * 1103515245 + 12345;
      const size_t at = (rng >> 8) % v.size();
      v[at] = static_cast<uint8_t>(rng >> 24);
      // Every third variant gets a huge 32-bit value as well as the random byte, aimed at lengths,
      // counts and rectangles. The bound check keeps the four bytes inside the document.
      if (m % 3 == 0 && at + 4 <= v.size()) KQPutBE32(v.data() + at, 0x7FFFFFF0);
      variants.push_back(v);
    }
    for (const auto& v : variants)
      for (bool loadLayers : {false, true}) {
        TRead r;
        // Nothing is asserted, because some changes leave a readable document; what counts is that
        // the decoder returns for each variant.
        ReadPSD(v, r, loadLayers);
      }
  }
  TRead r;
  ReadPSD(huge, r);
  EXPECT_TRUE(r.aborting);
  // A large document's 32-bit row count beyond the file: refused, not allocated.
  TKQBitmap b(8, 4, kq8g);
  TIOParamsVals params(nullptr);
  params.SetPSD_LargeDocumentFormat(true);
  TKQPSDLayers none;
  bool aborting = false;
  auto psb = WritePSD(b, params, none, aborting);
  // Steps to the row count table: 26 header bytes, 4 for the empty colour map's length, 4 for the
  // resource length and the resources it announces, 8 for the large format's empty layer section
  // and 2 for the compression word. It holds only with no colour map and no layers, as here.
  const size_t table = 26 + 4 + 4 + KQGetBE32(psb.data() + 30) + 8 + 2;
  KQPutBE32(psb.data() + table, 0xFFFFFFF0u);
  TRead big;
  ReadPSD(psb, big);
  EXPECT_TRUE(big.aborting);
}

}  // namespace
