// HD Photo through the imaging component: files of JxrEncApp from
// ImageMagick TIFFs against our TIFF reader, our files through JxrDecApp,
// the missing component, and damaged containers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codecs/codec_rows.h"
#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/hdphoto/wic_converter.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/codec_table.h"
#include "io/file_types.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "platform/bound_library.h"
#include "platform/imaging_component.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"

using namespace kqtest;

namespace {

// What one decode leaves behind. Take a new one for each decode: DecodeBytes does not reset the
// flag and appends to progress, so values of an earlier run would stay and be compared with those
// of the next.
struct TDecoded {
  bool aborting = false;
  TKQBitmap bitmap;
  std::unique_ptr<TIOParamsVals> params = std::make_unique<TIOParamsVals>(nullptr);
  std::vector<int> progress;
};

// Failure shows in d.aborting, not in a result. Only the native and thumbnail settings are
// overwritten here, so a test can put others, such as the image index, into d.params before the
// call.
void DecodeBytes(const std::vector<uint8_t>& b, TDecoded& d, bool native, bool thumb = false) {
  TKQMemStream s(b.data(), static_cast<int64_t>(b.size()));
  d.params->SetIsNativePixelFormat(native);
  d.params->SetGetThumbnail(thumb);
  TProgressRec p;
  // The record holds the address of the flag, so an abort inside the decoder is still there for
  // the test after p has gone.
  p.Aborting = &d.aborting;
  p.fOnProgress = [&](TObject*, int per) { d.progress.push_back(per); };
  KQDecodeHDPhoto(s, &d.bitmap, *d.params, p, false);
}

// The assertion at the end makes this a void function, and when it fails it leaves only this
// helper: the calling test goes on with whatever b holds.
void DecodeTIFF(const std::string& file, TKQBitmap& b, bool native) {
  const std::vector<uint8_t> bytes = ReadFileBytes(file);
  TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  TIOParamsVals p(nullptr);
  p.SetIsNativePixelFormat(native);
  bool aborting = false;
  TProgressRec pr;
  pr.Aborting = &aborting;
  KQTIFFReadStream(s, &b, p, pr, false);
  ASSERT_FALSE(aborting) << file;
}

// The pixel bytes of every row (bits past the width of a bilevel row left out).
std::vector<uint8_t> Rows(TKQBitmap& b) {
  std::vector<uint8_t> r;
  // 37 bilevel pixels are 37 bits, so 5 bytes are taken; 37 % 8 = 5 makes the mask 0xFF << 3 =
  // 0xF8, which keeps the five bits in use.
  const int64_t bits = int64_t(b.Width()) * KQPixelFormatBits[b.PixelFormat()];
  const size_t len = static_cast<size_t>((bits + 7) / 8);
  const uint8_t lastMask = bits % 8 ? static_cast<uint8_t>(0xFF << (8 - bits % 8)) : 0xFF;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(b.Scanline(y));
    // Just the bytes in use are copied, so padding at the end of a scanline cannot make two equal
    // pictures differ.
    r.insert(r.end(), p, p + len);
    // The last byte is that of the row just added, which needs a width of at least one pixel.
    r.back() &= lastMask;
  }
  return r;
}

class HDPhoto : public testing::Test {
 protected:
  // The flag is cleared before the codecs are registered, because registering with the component
  // missing leaves no codec for ioHDP.
  void SetUp() override {
    KQSetImagingComponentMissing(false);
    KQRegisterBuiltinCodecs();
  }
  // Both switches outlive a test. Resetting them here, and not at the end of the test that sets
  // them, also covers a test that an assertion ends early.
  void TearDown() override {
    KQSetImagingComponentMissing(false);
    KQHDPhotoLibrary().SetMissing(false);
    KQRegisterBuiltinCodecs();
  }
};

// The format a file must load in when the native one is asked for, and when it is not; alpha is
// expected as a bitmap of its own beside the colours.
struct TPeerCase {
  const char* name;
  const char* magick;  // ImageMagick options for the source TIFF
  TKQPixelFormat native;
  TKQPixelFormat plain;
  bool alpha;
};

// Without the native format, grey and 16-bit sources come out as 24-bit RGB, while bilevel stays
// bilevel either way. The alpha of rgba32 does not change the colour format.
const TPeerCase kPeerCases[] = {
    {"rgb24", "-type TrueColor -depth 8", kq24RGB, kq24RGB, false},
    {"rgba32", "-alpha set -channel A -fx i/w +channel -type TrueColorAlpha -depth 8", kq24RGB,
     kq24RGB, true},
    {"grey8", "-colorspace Gray -depth 8", kq8g, kq24RGB, false},
    {"grey16", "-colorspace Gray -depth 16", kq16g, kq24RGB, false},
    {"rgb48", "-type TrueColor -depth 16", kq48RGB, kq24RGB, false},
    {"bilevel", "-monochrome -depth 1 -type bilevel", kq1g, kq1g, false},
};

TEST_F(HDPhoto, LosslessPeerFilesLoadAsTheirSources) {
  KQ_REQUIRE_PEERS("convert", "JxrEncApp");
  TScratchDir dir("kqhdp");
  for (const TPeerCase& c : kPeerCases) {
    SCOPED_TRACE(c.name);
    const std::string tif = dir / (std::string(c.name) + ".tif");
    const std::string jxr = dir / (std::string(c.name) + ".jxr");
    ASSERT_TRUE(RunTool(std::string("convert -size 37x21 plasma:fractal -seed 5 ") + c.magick +
                        " -compress none " + tif));
    // Quality 1 is the encoder's lossless setting; the byte comparison below depends on it.
    ASSERT_TRUE(RunTool("JxrEncApp -i " + tif + " -o " + jxr + " -q 1 >/dev/null 2>&1"));
    const std::vector<uint8_t> bytes = ReadFileBytes(jxr);
    for (const bool native : {true, false}) {
      TDecoded d;
      DecodeBytes(bytes, d, native);
      ASSERT_FALSE(d.aborting);
      EXPECT_EQ(d.bitmap.PixelFormat(), native ? c.native : c.plain) << native;
      EXPECT_EQ(d.bitmap.Width(), 37);
      EXPECT_EQ(d.bitmap.Height(), 21);
      EXPECT_EQ(d.bitmap.HasAlphaChannel(), c.alpha);
      // Two calls, both with 0, are all the progress a decode reports. A decode that fails for
      // want of the component reports the same, so progress says nothing about success.
      EXPECT_EQ(d.progress, (std::vector<int>{0, 0}));
      TKQBitmap source;
      DecodeTIFF(tif, source, native);
      // The TIFF reader may choose another format for the same picture, so the source is brought
      // to the decoded format before bytes are compared.
      if (source.PixelFormat() != d.bitmap.PixelFormat())
        source.SetPixelFormat(d.bitmap.PixelFormat());
      EXPECT_EQ(Rows(d.bitmap), Rows(source)) << native;
      if (c.alpha) EXPECT_EQ(Rows(*d.bitmap.AlphaChannel()), Rows(*source.AlphaChannel()));
    }
  }
}

TEST_F(HDPhoto, ThumbnailKeepsTheFramesSize) {
  KQ_REQUIRE_PEERS("convert", "JxrEncApp");
  TScratchDir dir("kqhdp");
  ASSERT_TRUE(
      RunTool("convert -size 640x480 plasma:fractal -seed 5 -type TrueColor -depth 8 "
              "-compress none " +
              (dir / "a.tif")));
  ASSERT_TRUE(RunTool("JxrEncApp -i " + (dir / "a.tif") + " -o " + (dir / "a.jxr") +
                      " -q 1 >/dev/null 2>&1"));
  TDecoded d;
  DecodeBytes(ReadFileBytes(dir / "a.jxr"), d, false, true);
  ASSERT_FALSE(d.aborting);
  EXPECT_LT(d.bitmap.Width(), 640);
  // Cross-multiplied 4:3 check that leaves the degree of reduction open: 160x120 would pass, as
  // 160 * 480 = 120 * 640 = 76,800.
  EXPECT_EQ(d.bitmap.Width() * 480, d.bitmap.Height() * 640);
  // The parameters carry the full size of the frame even though the bitmap is smaller.
  EXPECT_EQ(d.params->OriginalWidth(), 640);
  EXPECT_EQ(d.params->OriginalHeight(), 480);
}

// A picture of the format, smooth enough for lossy coding to stay close.
void Paint(TKQBitmap& b, TKQPixelFormat pf, int w, int h) {
  b.Allocate(w, h, pf);
  // Rounded up to whole bytes: 29 bilevel pixels fill 4 bytes, so the three spare bits get painted
  // too. Rows masks them out again.
  const int64_t bytes = (int64_t(w) * KQPixelFormatBits[pf] + 7) / 8;
  for (int y = 0; y < h; ++y) {
    auto* p = static_cast<uint8_t*>(b.Scanline(y));
    // The pattern runs over bytes, not pixels, so one loop serves every format. Values stay within
    // 28 to 232 (128 less 100, up to 128 plus 100 plus a ripple of at most 4), so the cast does
    // not wrap.
    for (int64_t i = 0; i < bytes; ++i)
      p[i] = static_cast<uint8_t>(128 + 100 * std::sin(0.05 * (i + 3 * y)) + (i * 7 + y) % 5);
  }
}

// The flag is not cleared here: a caller that uses one flag for several encodes must reset it in
// between. The bytes are copied out because the stream ends with this function.
std::vector<uint8_t> EncodeBytes(TKQBitmap& b, TIOParamsVals& p, bool& aborting) {
  TMemoryStream s;
  TProgressRec pr;
  pr.Aborting = &aborting;
  KQEncodeHDPhoto(s, &b, p, pr);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

TEST_F(HDPhoto, OurLosslessFilesDecodeWithJxrDecApp) {
  KQ_REQUIRE_PEERS("JxrDecApp", "convert");
  TScratchDir dir("kqhdp");
  struct TCase {
    TKQPixelFormat pf;
    bool alpha;
    const char* name;
  } cases[] = {{kq1g, false, "g1"},
               {kq8g, false, "g8"},
               {kq16g, false, "g16"},
               {kq24RGB, true, "rgba"},
               {kq48RGB, false, "rgb48"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b;
    Paint(b, c.pf, 29, 13);
    if (c.alpha) Paint(*b.AlphaChannel(), kq8g, 29, 13);
    TIOParamsVals p(nullptr);
    p.SetHDP_Lossless(true);
    p.SetDpi(150);
    bool aborting = false;
    const std::vector<uint8_t> bytes = EncodeBytes(b, p, aborting);
    ASSERT_FALSE(aborting);
    const std::string jxr = dir / (std::string(c.name) + ".jxr");
    const std::string tif = dir / (std::string(c.name) + ".tif");
    WriteFileBytes(jxr, bytes);
    ASSERT_TRUE(RunTool("JxrDecApp -i " + jxr + " -o " + tif + " >/dev/null 2>&1"));
    TKQBitmap back;
    // Read natively, as otherwise the 16-bit and grey files would be reduced to 24-bit RGB and a
    // loss in them could go unseen.
    DecodeTIFF(tif, back, true);
    TKQBitmap want;
    // The conversion below works in place, so it is done on a copy; b must stay as painted for the
    // comparison with our own reader.
    want.Assign(&b);
    if (back.PixelFormat() != want.PixelFormat()) want.SetPixelFormat(back.PixelFormat());
    EXPECT_EQ(Rows(back), Rows(want));
    if (c.alpha) {
      ASSERT_TRUE(back.HasAlphaChannel());
      EXPECT_EQ(Rows(*back.AlphaChannel()), Rows(*b.AlphaChannel()));
    }
    // And through our reader, with the resolution kept.
    TDecoded d;
    DecodeBytes(bytes, d, true);
    ASSERT_FALSE(d.aborting);
    EXPECT_EQ(Rows(d.bitmap), Rows(b));
    if (c.alpha) EXPECT_EQ(Rows(*d.bitmap.AlphaChannel()), Rows(*b.AlphaChannel()));
    EXPECT_EQ(d.params->DpiX(), 150);
  }
}

TEST_F(HDPhoto, ExifDataGoIntoTheContainersDirectory) {
  KQ_REQUIRE_PEERS("exiftool", "JxrDecApp");
  TScratchDir dir("kqhdp");
  TKQBitmap b;
  Paint(b, kq24RGB, 29, 13);
  TIOParamsVals p(nullptr);
  p.SetHDP_Lossless(true);
  p.SetEXIF_HasEXIFData(true);
  // With its zero the text takes five bytes, one more than an entry of this TIFF-like directory
  // holds in place, so it has to be stored outside the entry.
  p.SetEXIF_Make("Velk");  // 4 characters: the text needs its zero
  p.SetEXIF_Model("Tarn 9");
  p.SetDpi(150);
  bool aborting = false;
  const std::vector<uint8_t> bytes = EncodeBytes(b, p, aborting);
  ASSERT_FALSE(aborting);
  const std::string jxr = dir / "exif.jxr";
  WriteFileBytes(jxr, bytes);
  // Given three times, -s makes exiftool print bare values, one to a line, in the order the tags
  // are asked for.
  EXPECT_EQ(CaptureText("exiftool -s -s -s -Make -Model " + jxr), "Velk\nTarn 9\n");
  // The image data moved with the directory: both decoders still read it.
  ASSERT_TRUE(RunTool("JxrDecApp -i " + jxr + " -o " + (dir / "exif.tif") + " >/dev/null 2>&1"));
  TDecoded d;
  DecodeBytes(bytes, d, true);
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(Rows(d.bitmap), Rows(b));
  EXPECT_EQ(d.params->EXIF_Make(), "Velk");
}

// No outside decoder takes part here: this shows that our writer and reader agree with each other
// on CMYK.
TEST_F(HDPhoto, CMYKReadsBackByteEqual) {
  TKQBitmap b;
  Paint(b, kqCMYK, 23, 11);
  TIOParamsVals p(nullptr);
  p.SetHDP_Lossless(true);
  bool aborting = false;
  const std::vector<uint8_t> bytes = EncodeBytes(b, p, aborting);
  ASSERT_FALSE(aborting);
  TDecoded d;
  DecodeBytes(bytes, d, true);
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(d.bitmap.PixelFormat(), kqCMYK);
  EXPECT_EQ(Rows(d.bitmap), Rows(b));
}

// Peak signal-to-noise ratio in decibels over 8-bit values. The loop runs over the length of a, so
// b must be at least as long.
double PSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  // Equal buffers would divide by zero, so they score a fixed 99. The 35 dB asked for below means
  // a mean squared error of about 20.6, or some 4.5 levels per byte.
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

TEST_F(HDPhoto, ImageQualityTradesSizeForAClosePicture) {
  TKQBitmap b;
  Paint(b, kq24RGB, 96, 64);
  TIOParamsVals lossless(nullptr), lossy(nullptr);
  lossless.SetHDP_Lossless(true);
  lossy.SetHDP_ImageQuality(0.9);
  bool a1 = false, a2 = false;
  const auto big = EncodeBytes(b, lossless, a1);
  const auto small = EncodeBytes(b, lossy, a2);
  ASSERT_FALSE(a1 || a2);
  EXPECT_LT(small.size(), big.size());
  TDecoded d;
  DecodeBytes(small, d, false);
  ASSERT_FALSE(d.aborting);
  EXPECT_GT(PSNR(Rows(d.bitmap), Rows(b)), 35.0);
}

TEST_F(HDPhoto, FormatsWithoutAnHDPhotoFormAbort) {
  for (const TKQPixelFormat pf : {kq8p, kq32RGB, kq32f, kqCIELab}) {
    TKQBitmap b;
    b.Allocate(4, 4, pf);
    TIOParamsVals p(nullptr);
    bool aborting = false;
    // A refused format must do both: raise the flag and leave the stream empty, so that no partial
    // file is written.
    EXPECT_TRUE(EncodeBytes(b, p, aborting).empty());
    EXPECT_TRUE(aborting) << pf;
  }
}

TEST_F(HDPhoto, MissingComponentOrCodecLibrary) {
  ASSERT_NE(KQCodecByType(ioHDP), nullptr);
  TKQBitmap b;
  Paint(b, kq24RGB, 8, 8);
  TIOParamsVals p(nullptr);
  bool aborting = false;
  // Encoded while everything is present, so the later failures to decode these bytes can only come
  // from what has been switched off.
  const auto bytes = EncodeBytes(b, p, aborting);
  ASSERT_FALSE(aborting);
  TScratchDir dir("kqhdp");
  WriteFileBytes(dir / "a.wdp", bytes);
  EXPECT_EQ(KQHDPhotoFrameCount(dir / "a.wdp"), 1);
  // Runs the three ways in, counting frames, encoding and decoding, for either missing part. The
  // flag is shared with the test around it and is cleared before the encode, so that a true value
  // comes from that call.
  const auto nothingIsCoded = [&](const char* missing) {
    EXPECT_EQ(KQHDPhotoFrameCount(dir / "a.wdp"), 0) << missing;
    aborting = false;
    EXPECT_TRUE(EncodeBytes(b, p, aborting).empty()) << missing;
    EXPECT_TRUE(aborting) << missing;
    TDecoded d;
    DecodeBytes(bytes, d, false);
    EXPECT_TRUE(d.aborting) << missing;
    EXPECT_EQ(d.progress, (std::vector<int>{0, 0})) << missing;
  };

  // The codec library is bound on first use: without it the component stays
  // (with its other container types) and codes no HD Photo.
  KQHDPhotoLibrary().SetMissing(true);
  EXPECT_FALSE(KQImagingCanDecode(kKQImagingHDPhoto));
  EXPECT_FALSE(KQImagingCanEncode(kKQImagingHDPhoto));
  EXPECT_TRUE(KQImagingCanDecode(1));
  nothingIsCoded("codec library");
  KQHDPhotoLibrary().SetMissing(false);
  // The library is usable again as soon as the switch is back, without registering the codecs
  // anew.
  EXPECT_EQ(KQHDPhotoFrameCount(dir / "a.wdp"), 1);

  KQSetImagingComponentMissing(true);
  // The codec table changes only on registering, so this call is what takes ioHDP out of it. The
  // codec functions can still be called directly and must then abort by themselves.
  KQRegisterBuiltinCodecs();
  EXPECT_EQ(KQCodecByType(ioHDP), nullptr);
  nothingIsCoded("component");
}

TEST_F(HDPhoto, CutAndMutatedContainersAbort) {
  TKQBitmap b;
  Paint(b, kq24RGB, 40, 24);
  TIOParamsVals p(nullptr);
  p.SetHDP_Lossless(true);
  bool aborting = false;
  const auto bytes = EncodeBytes(b, p, aborting);
  ASSERT_FALSE(aborting);
  // Starts with an empty file and stays below the full size, so each piece lacks at least the last
  // byte and has to abort.
  for (size_t cut = 0; cut < bytes.size(); cut += 41) {
    TDecoded d;
    DecodeBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), d, false);
    EXPECT_TRUE(d.aborting) << cut;
  }
  // Bytes of the directory and of the coded image (damaged coded data makes
  // the decoder itself fail in many ways; it runs apart from the process).
  for (size_t at = 8; at < bytes.size(); at += at < 160 ? 5 : 29) {
    std::vector<uint8_t> m = bytes;
    // Flipping all eight bits changes the byte whatever its value, so no round decodes the intact
    // file by chance. The steps are fine up to offset 163 and coarse from there on, which keeps
    // the number of decodes down.
    m[at] ^= 0xFF;
    TDecoded d;
    DecodeBytes(m, d, false);  // must not crash; either result is fine
  }
  TDecoded past;
  // Images count from 0 and the file holds one, so index 1 is the first that does not exist.
  past.params->SetImageIndex(1);
  DecodeBytes(bytes, past, false);
  EXPECT_TRUE(past.aborting);
}

// Each container has a helper process of its own: decoders opened side by
// side decode their own frames, a frame stays readable while another
// decoder works, and ending a decoder does not wait on the helpers of the
// others (which hold copies of its connection).
TEST_F(HDPhoto, DecodersOfSeveralContainersLiveSideBySide) {
  std::vector<uint8_t> files[2];
  for (int i = 0; i < 2; ++i) {
    TKQBitmap b;
    Paint(b, kq8g, 24 + 8 * i, 16);
    TIOParamsVals p(nullptr);
    p.SetHDP_Lossless(true);
    bool aborting = false;
    files[i] = EncodeBytes(b, p, aborting);
    ASSERT_FALSE(aborting);
  }
  // Held by pointer so that it can be ended in mid-test while the second decoder lives on.
  auto first = std::make_unique<TKQImagingDecoder>();
  TKQImagingDecoder second;
  ASSERT_TRUE(first->Open(files[0].data(), files[0].size(), kKQImagingHDPhoto));
  ASSERT_TRUE(second.Open(TKQImagingBytes(files[1].begin(), files[1].end()), kKQImagingHDPhoto));
  TKQImagingFrame a, b;
  ASSERT_TRUE(first->Decode(0, a));
  // The frame only points at its pixels, so a copy is needed to tell later whether the other
  // decoder's work disturbed them.
  const std::vector<uint8_t> rowOfA(a.Pixels, a.Pixels + a.Stride);
  ASSERT_TRUE(second.Decode(0, b));
  EXPECT_EQ(a.Width, 24u);
  EXPECT_EQ(b.Width, 32u);
  EXPECT_EQ(std::vector<uint8_t>(a.Pixels, a.Pixels + a.Stride), rowOfA);
  // The two calls take different numbers: 1 as a frame is refused, since there is one frame, while
  // 1 given to Decode halves the size, from 24 to 12 pixels wide.
  EXPECT_FALSE(first->SelectFrame(1));
  ASSERT_TRUE(first->Decode(1, a));  // reduced
  EXPECT_EQ(a.Width, 12u);
  first.reset();
  // With the first decoder gone, the second must still answer; b is filled afresh by this call.
  ASSERT_TRUE(second.Decode(0, b));
  EXPECT_EQ(b.Height, 16u);
}

// A container of megabytes is itself one of the large blocks, and the
// decoding helper is started without the others: it must still get that
// one, and what this process writes while the helper lives stays its own.
TEST_F(HDPhoto, ContainerOfMegabytesDecodesBesidePicturesHeld) {
  TKQBitmap source(1024, 768, kq24RGB);
  std::mt19937 rng(7);
  for (int32_t y = 0; y < source.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(source.Scanline(y));
    // Noise hardly compresses without loss: the picture has 1024 * 768 * 3 = 2,359,296 bytes, and
    // the file must stay above 2,097,152 for the test to mean anything.
    for (int64_t i = 0; i < source.RowLen(); ++i) row[i] = static_cast<uint8_t>(rng());
  }
  TIOParamsVals p(nullptr);
  p.SetHDP_Lossless(true);
  bool aborting = false;
  const std::vector<uint8_t> file = EncodeBytes(source, p, aborting);
  ASSERT_FALSE(aborting);
  ASSERT_GT(file.size(), size_t{2} << 20);

  // A picture of 3 MiB that exists before any helper for this file is started; it is written only
  // later, while the second helper lives.
  TKQBitmap held(1024, 1024, kq24RGB);
  TDecoded d;
  DecodeBytes(file, d, true);
  ASSERT_FALSE(d.aborting);
  EXPECT_EQ(Rows(d.bitmap), Rows(source));

  // A decoder whose helper lives while this process writes its picture.
  TKQImagingDecoder live;
  ASSERT_TRUE(live.Open(TKQImagingBytes(file.begin(), file.end()), kKQImagingHDPhoto));
  TKQImagingFrame frame;
  ASSERT_TRUE(live.Decode(0, frame));
  // Whole strides are copied, 768 of them, so the later comparison covers any padding as well as
  // the pixels.
  const std::vector<uint8_t> firstRows(frame.Pixels, frame.Pixels + size_t{frame.Stride} * 768);
  for (int32_t y = 0; y < held.Height(); ++y)
    std::memset(held.Scanline(y), 0x5A, static_cast<size_t>(held.RowLen()));
  // Decoding again after the writes shows that they did not reach the container or the pixels on
  // the helper's side.
  ASSERT_TRUE(live.Decode(0, frame));
  EXPECT_EQ(frame.Width, 1024u);
  EXPECT_EQ(std::vector<uint8_t>(frame.Pixels, frame.Pixels + size_t{frame.Stride} * 768),
            firstRows);
  // The reverse direction: the last byte of each row must still hold what this process wrote after
  // the helper has decoded once more.
  for (int32_t y = 0; y < held.Height(); ++y)
    EXPECT_EQ(static_cast<const uint8_t*>(held.Scanline(y))[held.RowLen() - 1], 0x5A);
}

}  // namespace

namespace {

TEST(WICFormatConverter, ChecksConvertsAndRefuses) {
  TKQBitmap source;
  Paint(source, kq24RGB, 12, 7);
  Paint(*source.AlphaChannel(), kq8g, 12, 7);
  TKQWICFormatConverter c;
  TKQBitmap dest;
  dest.Allocate(3, 3, kq8g);
  // The fourth argument asks only whether the conversion is possible. Dest starts at 3x3, unlike
  // the 12x7 source, so that any touch would show.
  EXPECT_TRUE(c.Convert(&source, &dest, kq8g, true, nullptr, nullptr));
  EXPECT_EQ(dest.Width(), 3) << "a check leaves Dest alone";
  EXPECT_TRUE(c.Convert(&source, &dest, kq48RGB, false, nullptr, nullptr));
  EXPECT_EQ(dest.PixelFormat(), kq48RGB);
  EXPECT_EQ(dest.Width(), 12);
  ASSERT_TRUE(dest.HasAlphaChannel());
  // Alpha keeps its 8-bit values even though the colours went to 16 bits a channel.
  EXPECT_EQ(Rows(*dest.AlphaChannel()), Rows(*source.AlphaChannel()));
  c.m_ditherType = 4;  // spiral dithering is not built
  // A dither type that is not available gives false, whereas a pixel format that is not supported
  // throws, as the loop below checks.
  EXPECT_FALSE(c.Convert(&source, &dest, kq1g, true, nullptr, nullptr));
  // The setting stays with the converter, so it holds for all the calls that follow.
  c.m_ditherType = 8;
  EXPECT_TRUE(c.Convert(&source, &dest, kq8p, false, nullptr, nullptr));
  EXPECT_EQ(dest.PixelFormat(), kq8p);
  for (const TKQPixelFormat pf : {kqnull, kq32f, kqCIELab, kq32RGB}) {
    try {
      c.Convert(&source, &dest, pf, true, nullptr, nullptr);
      // Reached only if nothing was thrown. It records the failure without leaving the loop, so
      // the remaining formats are still tried.
      ADD_FAILURE() << pf;
    } catch (const EKQException& e) {
      EXPECT_STREQ(e.what(), "Unsupported pixel format");
    }
  }
  EXPECT_EQ(source.PixelFormat(), kq24RGB);
}

}  // namespace
