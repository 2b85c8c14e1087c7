// The imaging component's wrappers: its reader on ImageMagick's PNG, BMP,
// GIF and TIFF files against our own readers, its writer read back by our
// readers, the bitmap source over our bitmaps, and the scaler's modes
// against the resampler's filters of the same names.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/hdphoto/wic_bitmap.h"
#include "codecs/hdphoto/wic_reader.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/imaging_component.h"
#include "support/files.h"
#include "support/library.h"
#include "support/peers.h"
#include "support/pictures.h"

using namespace kqtest;

namespace {

// Brings the same picture along two routes and compares the ends row by row with Differences,
// which names the first mismatch as text so that a failed expectation prints it. Pictures come
// from FillPicture, travel through scratch files or memory streams, and are converted to a common
// format where the two sides may differ. Failure has several forms that the tests tell apart: Open
// and Close return false, GetFrame sets its aborting flag, PutFrame throws, and the bitmap source
// returns a status code. One test switches the component off by a global call and has to switch it
// on again before it ends.
class WICWrappers : public StartedLibrary {};

// A kq24RGB picture with gradients, flat colours and noise.
void FillPicture(TKQBitmap& b, int w, int h) {
  ToBitmap(MakePicture(w, h), b, false);
}

// Pixels of two kq24RGB bitmaps (and their alpha) compared; empty when equal.
std::string Differences(TKQBitmap& a, TKQBitmap& b) {
  // Sizes come first because the loops below take a's height and row length for both bitmaps; a
  // smaller b would be read past its end.
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return "size " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) + " vs " +
           std::to_string(b.Width()) + "x" + std::to_string(b.Height());
  if (a.PixelFormat() != b.PixelFormat()) return "format";
  for (int32_t y = 0; y < a.Height(); ++y) {
    // For kq1g only whole bytes count: 23 columns give 23 / 8 = 2 bytes, so columns 0 to 15 are
    // compared.
    const int64_t n = a.PixelFormat() == kq1g ? a.Width() / 8 : a.RowLen();
    if (std::memcmp(a.Scanline(y), b.Scanline(y), static_cast<size_t>(n)) != 0)
      return "row " + std::to_string(y);
  }
  // Once presence is known to agree, the test on a alone is enough to use both alpha channels
  // below.
  if (a.HasAlphaChannel() != b.HasAlphaChannel()) return "alpha presence";
  if (a.HasAlphaChannel())
    for (int32_t y = 0; y < a.Height(); ++y)
      if (std::memcmp(a.AlphaChannel()->Scanline(y), b.AlphaChannel()->Scanline(y),
                      static_cast<size_t>(a.Width())) != 0)
        return "alpha row " + std::to_string(y);
  return "";
}

}  // namespace

TEST_F(WICWrappers, ReaderEqualsOurReaders) {
  KQ_REQUIRE_PEERS("convert");
  TScratchDir dir;
  struct Case {
    const char* name;
    const char* command;  // makes "x.<ext>" from in.ppm (and in-alpha.png)
    // Also picks the extension below: 8 is png, 5 bmp, 2 gif and the rest tif, so a row with a new
    // type needs a branch there.
    int32_t type;
    // Given to both readers. Rows that repeat a command with the flag off show that the flag, not
    // the file, decides the format: the grey PNG gives kq8g or kq24RGB.
    bool native;
    TKQPixelFormat format;  // of the wrapper's bitmap
  };
  const Case cases[] = {
      {"png rgb", "convert in.ppm x.png", 8, true, kq24RGB},
      {"png alpha", "convert in.ppm -alpha set -channel A -fx 'i/w' +channel x.png", 8, true,
       kq24RGB},
      {"png grey native", "convert in.ppm -colorspace Gray -depth 8 x.png", 8, true, kq8g},
      {"png grey", "convert in.ppm -colorspace Gray -depth 8 x.png", 8, false, kq24RGB},
      {"png palette", "convert in.ppm -colors 16 PNG8:x.png", 8, true, kq24RGB},
      {"bmp 24", "convert in.ppm BMP3:x.bmp", 5, true, kq24RGB},
      {"bmp 8", "convert in.ppm -colors 16 -type Palette BMP3:x.bmp", 5, false, kq24RGB},
      // A 1-bit palette other than black and white reads as kq8p natively.
      {"bmp 1", "convert in.ppm -monochrome BMP3:x.bmp", 5, true, kq8p},
      {"bmp 1 not native", "convert in.ppm -monochrome BMP3:x.bmp", 5, false, kq24RGB},
      {"gif", "convert in.ppm -colors 32 x.gif", 2, false, kq24RGB},
      {"tiff", "convert in.ppm -compress None x.tif", 1, true, kq24RGB},
  };
  TKQBitmap source;
  FillPicture(source, 37, 21);
  WriteFileBytes(dir.Path("in.ppm"), [&] {
    std::string ppm = "P6\n37 21\n255\n";
    for (int32_t y = 0; y < 21; ++y)
      for (int32_t x = 0; x < 37; ++x) {
        // Rows of kq24RGB hold blue first while PPM wants red first, so the channels go by name
        // instead of copying whole rows.
        const TRGB c = source.Pixels(x, y);
        ppm += static_cast<char>(c.r);
        ppm += static_cast<char>(c.g);
        ppm += static_cast<char>(c.b);
      }
    return std::vector<uint8_t>(ppm.begin(), ppm.end());
  }());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old x files go first, so a command that writes nothing cannot pass on the previous case's
    // picture.
    ASSERT_TRUE(RunTool("cd " + dir.Dir() + " && rm -f x.* && " + c.command));
    const std::string ext = c.type == 8 ? "png" : c.type == 5 ? "bmp" : c.type == 2 ? "gif" : "tif";
    const std::string file = dir.Path("x." + ext);

    TPictrelIO ours(nullptr);
    ours.Params().SetIsNativePixelFormat(c.native);
    ASSERT_TRUE(ours.LoadFromFile(file, -1));
    // A reference into ours, not a copy: format changes made here and in the loop below last into
    // the second pass.
    TKQBitmap& expected = *ours.KQBitmap();
    // Indexed pixels are turned into colours, since two readers may number the same palette
    // differently and still show the same picture.
    if (expected.PixelFormat() == kq8p) expected.SetPixelFormat(kq24RGB);

    // Each file is opened without a stated type and then with its own; both must give the same
    // result.
    for (int32_t fileType : {0, c.type}) {
      TKQWICReader reader;
      ASSERT_TRUE(reader.Open(file, fileType));
      EXPECT_EQ(reader.GetFrameCount(), 1u);
      TKQBitmap got;
      TIOParamsVals params(nullptr);
      params.SetIsNativePixelFormat(c.native);
      bool aborting = false;
      reader.GetFrame(0, &got, &params, &aborting);
      ASSERT_FALSE(aborting);
      // Checked before the conversion below, which would hide a wrong format.
      EXPECT_EQ(got.PixelFormat(), c.format);
      if (got.PixelFormat() != expected.PixelFormat()) {
        got.SetPixelFormat(kq24RGB);
        expected.SetPixelFormat(kq24RGB);
      }
      EXPECT_EQ(Differences(got, expected), "");
      EXPECT_EQ(params.Width(), 37);
      EXPECT_EQ(params.OriginalHeight(), 21);
      EXPECT_EQ(reader.FrameWidth(), 37u);
    }
  }

  // A frame past the count, a type the component does not read, no file.
  TKQWICReader reader;
  // x.tif is what the last case left behind, so the TIFF row has to stay at the end of the table.
  ASSERT_TRUE(reader.Open(dir.Path("x.tif"), 1));
  bool aborting = false;
  TKQBitmap b;
  reader.GetFrame(1, &b, nullptr, &aborting);
  EXPECT_TRUE(aborting);
  // The file is the one just opened with type 1, so only the type can cause the refusal.
  EXPECT_FALSE(reader.Open(dir.Path("x.tif"), 4));
  EXPECT_FALSE(reader.Open(dir.Path("missing.png"), 8));
}

TEST_F(WICWrappers, ReaderFailsOnDamagedDataAndWithoutTheComponent) {
  TKQBitmap source;
  FillPicture(source, 20, 10);
  TMemoryStream png;
  {
    TKQWICWriter w;
    ASSERT_TRUE(w.Open(png, 8));
    w.PutFrame(&source, nullptr);
    ASSERT_TRUE(w.Close());
  }
  const std::vector<uint8_t> bytes(png.Memory(), png.Memory() + png.Size());
  // Cut containers are refused at opening or when the frame is read.
  for (size_t cut : {size_t{8}, size_t{30}, bytes.size() / 2, bytes.size() - 12}) {
    // 8 bytes hold just the PNG signature, 30 end inside the header chunk (8 + 25 = 33 would
    // complete it), and size - 12 drops exactly the closing IEND chunk, leaving the pixel data
    // whole.
    SCOPED_TRACE(cut);
    TKQMemStream s(bytes.data(), static_cast<int64_t>(cut));
    TKQWICReader r;
    bool aborting = false;
    TKQBitmap b;
    const bool opened = r.Open(s, 8);
    if (opened) r.GetFrame(0, &b, nullptr, &aborting);
    EXPECT_TRUE(!opened || aborting);
  }
  // HD Photo through the same reader and writer, lossless.
  TMemoryStream hdp;
  {
    TKQWICWriter w;
    ASSERT_TRUE(w.Open(hdp, 29));
    TIOParamsVals p(nullptr);
    // Without this the exact comparison with the source below could not be expected to hold.
    p.SetHDP_Lossless(true);
    w.PutFrame(&source, &p);
    ASSERT_TRUE(w.Close());
  }
  {
    hdp.SetPosition(0);
    TKQWICReader r;
    ASSERT_TRUE(r.Open(hdp, 29));
    TKQBitmap b;
    bool aborting = false;
    r.GetFrame(0, &b, nullptr, &aborting);
    ASSERT_FALSE(aborting);
    EXPECT_EQ(Differences(b, source), "");
  }
  // From here to the reset the checks are EXPECT, not ASSERT: a failed ASSERT would leave the test
  // at once, and later tests would run without the component.
  KQSetImagingComponentMissing(true);
  TKQMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  TKQWICReader r;
  EXPECT_FALSE(r.IsAvailable());
  EXPECT_FALSE(r.Open(s, 8));
  bool aborting = false;
  TKQBitmap b;
  // Reading a frame after a refused Open must report through the flag too.
  r.GetFrame(0, &b, nullptr, &aborting);
  EXPECT_TRUE(aborting);
  TKQWICWriter w;
  EXPECT_FALSE(w.Open(s, 8));
  KQSetImagingComponentMissing(false);
}

TEST_F(WICWrappers, WriterFilesReadBackThroughOurReaders) {
  TScratchDir dir;
  struct Case {
    const char* name;
    int32_t type;
    TKQPixelFormat format;
    const char* ext;
  };
  for (const Case& c : {Case{"png rgb", 8, kq24RGB, "png"}, Case{"png grey", 8, kq8g, "png"},
                        Case{"png bilevel", 8, kq1g, "png"}, Case{"bmp rgb", 5, kq24RGB, "bmp"},
                        Case{"tiff rgb", 1, kq24RGB, "tif"}, Case{"tiff 48", 1, kq48RGB, "tif"}}) {
    SCOPED_TRACE(c.name);
    TKQBitmap source;
    FillPicture(source, 23, 11);
    // Converted before saving, so what grey or bilevel loses is lost in the reference as well and
    // the file can be compared exactly.
    source.SetPixelFormat(c.format);
    ASSERT_EQ(source.PixelFormat(), c.format);
    const std::string file = dir.Path(std::string("w.") + c.ext);
    {
      TKQWICWriter w;
      // With type 0 only the name, such as w.png, tells the writer which format to produce.
      ASSERT_TRUE(w.Open(file, 0));
      TIOParamsVals p(nullptr);
      p.SetDpiX(150);
      p.SetDpiY(150);
      w.PutFrame(&source, &p);
      ASSERT_TRUE(w.Close());
    }
    TPictrelIO back(nullptr);
    back.Params().SetIsNativePixelFormat(true);
    ASSERT_TRUE(back.LoadFromFile(file, -1));
    TKQBitmap& got = *back.KQBitmap();
    if (c.format != kq48RGB) {
      if (got.PixelFormat() != c.format) got.SetPixelFormat(c.format);
      EXPECT_EQ(Differences(got, source), "");
    } else {
      // Both sides go down to 8 bits a channel, so smaller differences between 16-bit samples are
      // not seen here.
      got.SetPixelFormat(kq24RGB);
      source.SetPixelFormat(kq24RGB);
      EXPECT_EQ(Differences(got, source), "");
    }
    // PNG and BMP store whole pixels per metre: 150 / 0.0254 is about 5905.5, so the value read
    // back has to be rounded to give 150 again.
    EXPECT_EQ(back.Params().DpiX(), 150);
  }

  // No GIF or ICO writer; formats the writer cannot present.
  TMemoryStream s;
  TKQWICWriter w;
  EXPECT_FALSE(w.Open(s, 2));
  EXPECT_FALSE(w.Open(s, 6));
  ASSERT_TRUE(w.Open(s, 8));
  for (TKQPixelFormat f : {kq8p, kq32RGB}) {
    TKQBitmap b;
    b.Allocate(4, 4, f);
    EXPECT_THROW(w.PutFrame(&b, nullptr), EKQException);
  }
  // No frame was accepted since Open, so closing fails and the stream stays empty.
  EXPECT_FALSE(w.Close());
  EXPECT_EQ(s.Size(), 0);
}

TEST_F(WICWrappers, BitmapSourcePresentsPixelsPaletteAndResolution) {
  // kq1g: bits from any column.
  TKQBitmap bw;
  bw.Allocate(20, 2, kq1g);
  std::memset(bw.Scanline(0), 0, static_cast<size_t>(bw.RowLen()));
  std::memset(bw.Scanline(1), 0, static_cast<size_t>(bw.RowLen()));
  static_cast<uint8_t*>(bw.Scanline(0))[0] = 0x05;  // columns 5 and 7
  static_cast<uint8_t*>(bw.Scanline(0))[1] = 0x80;  // column 8
  TKQWICBitmapWrapper w1(&bw, nullptr);
  TKQPixelFormatGUID f{};
  EXPECT_EQ(w1.GetPixelFormat(f), KQ_WIC_S_OK);
  EXPECT_EQ(f, kqpixfmt::BlackWhite);
  uint8_t buf[16] = {};
  const TRect from5{5, 0, 8, 1};  // x, y, width, height
  // The copy starts inside a byte: 00000101 10000000 read from column 5 gives 10110000. The
  // highest bit is the leftmost column.
  EXPECT_EQ(w1.CopyPixels(&from5, 4, sizeof buf, buf), KQ_WIC_S_OK);
  EXPECT_EQ(buf[0], 0xB0);  // columns 5, 7, 8 -> bits 0, 2, 3
  TKQWICPalette palette;
  EXPECT_EQ(w1.CopyPalette(palette), KQ_WIC_E_PALETTEUNAVAILABLE);
  double dx = 0, dy = 0;
  EXPECT_EQ(w1.GetResolution(dx, dy), KQ_WIC_S_OK);
  EXPECT_EQ(dx, GlobalSettings().DefaultDPIX());
  EXPECT_EQ(dy, GlobalSettings().DefaultDPIY());

  // kq8p: its used colours, opaque, red in bits 16 to 23.
  TKQBitmap indexed;
  indexed.Allocate(3, 1, kq8p);
  indexed.SetPalette(0, TRGB{1, 2, 3});
  indexed.SetPalette(1, TRGB{10, 20, 30});
  indexed.SetPaletteUsed(2);
  TKQWICBitmapWrapper w2(&indexed, nullptr);
  ASSERT_EQ(w2.CopyPalette(palette), KQ_WIC_S_OK);
  // The braces fill TRGB blue first: {10, 20, 30} has red 30 = 0x1E on top, then 0x14 and 0x0A.
  // Only the two entries counted as used come out.
  EXPECT_EQ(palette.GetColors(), (std::vector<uint32_t>{0x030201, 0x1E140A}));

  // kq24RGB with alpha: blue, green, red, alpha; kqCMYK inverted.
  TKQBitmap rgb;
  rgb.Allocate(2, 1, kq24RGB);
  const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(rgb.Scanline(0), px, 6);
  TKQBitmap alpha;
  alpha.Allocate(2, 1, kq8g);
  static_cast<uint8_t*>(alpha.Scanline(0))[0] = 100;
  static_cast<uint8_t*>(alpha.Scanline(0))[1] = 200;
  TKQWICBitmapWrapper w3(&rgb, &alpha);
  EXPECT_EQ(w3.GetPixelFormat(f), KQ_WIC_S_OK);
  EXPECT_EQ(f, kqpixfmt::BGRA32);
  uint8_t four[8] = {};
  // A null rectangle means the whole bitmap; 2 pixels of 4 bytes need a stride and a buffer of 8.
  EXPECT_EQ(w3.CopyPixels(nullptr, 8, 8, four), KQ_WIC_S_OK);
  EXPECT_EQ(std::vector<uint8_t>(four, four + 8),
            (std::vector<uint8_t>{1, 2, 3, 100, 4, 5, 6, 200}));
  TKQBitmap cmyk;
  cmyk.Allocate(1, 1, kqCMYK);
  std::memcpy(cmyk.Scanline(0), "\x00\x10\xF0\xFF", 4);
  TKQWICBitmapWrapper w4(&cmyk, nullptr);
  EXPECT_EQ(w4.CopyPixels(nullptr, 4, 4, four), KQ_WIC_S_OK);
  // Each ink becomes 255 minus itself: 0x10 turns into 0xEF and 0xF0 into 0x0F.
  EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{0xFF, 0xEF, 0x0F, 0x00}));

  // Rectangles outside the bitmap and buffers too small are refused.
  const TRect outside{1, 0, 2, 1};
  // Column 1 plus width 2 reaches 3 in a bitmap 2 wide.
  EXPECT_EQ(w3.CopyPixels(&outside, 8, 8, four), KQ_WIC_E_INVALIDARG);
  // x + width and y + height past 32 bits.
  const TRect hugeWidth{1, 0, INT32_MAX, 1};
  const TRect hugeHeight{0, 1, 1, INT32_MAX};
  // In 32 bits 1 + INT32_MAX would wrap to a negative number and slip under a plain comparison
  // with the width.
  EXPECT_EQ(w3.CopyPixels(&hugeWidth, 8, 8, four), KQ_WIC_E_INVALIDARG);
  EXPECT_EQ(w3.CopyPixels(&hugeHeight, 8, 8, four), KQ_WIC_E_INVALIDARG);
  // First the buffer is one byte short of the row, then the stride holds one pixel of the two.
  EXPECT_EQ(w3.CopyPixels(nullptr, 8, 7, four), KQ_WIC_E_INVALIDARG);
  EXPECT_EQ(w3.CopyPixels(nullptr, 4, 8, four), KQ_WIC_E_INVALIDARG);
  TKQBitmap other;
  other.Allocate(1, 1, kq32RGB);
  EXPECT_EQ(TKQWICBitmapWrapper(&other, nullptr).GetPixelFormat(f), KQ_WIC_E_NOTIMPL);
}

TEST_F(WICWrappers, ScalerModesAreTheResamplersFilters) {
  TKQBitmap source;
  FillPicture(source, 31, 17);
  TKQBitmap alpha;
  alpha.Allocate(31, 17, kq8g);
  for (int32_t y = 0; y < 17; ++y)
    for (int32_t x = 0; x < 31; ++x)
      static_cast<uint8_t*>(alpha.Scanline(y))[x] = static_cast<uint8_t>(x * 8);
  // The position is the scaler's mode number, so the order matters.
  const TResampleFilter filters[] = {rfWICNearestNeighbor, rfWICLinear, rfWICCubic, rfWICFant};
  for (uint32_t mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    TKQWICBitmapScaler scaler;
    TKQBitmap dest, destAlpha;
    ASSERT_TRUE(
        scaler.Resample(&source, &alpha, &dest, &destAlpha, 13, 40, mode, nullptr, nullptr));
    TKQBitmap expected;
    expected.Allocate(13, 40, kq24RGB);
    // No alpha result is taken from the resampler, so destAlpha is checked only for width, format
    // and the ramp.
    KQWICResample(&source, &expected, &alpha, nullptr, nullptr, filters[mode]);
    EXPECT_EQ(Differences(dest, expected), "");
    ASSERT_EQ(destAlpha.Width(), 13);
    ASSERT_EQ(destAlpha.PixelFormat(), kq8g);
    // The alpha ramp stays a ramp from left to right.
    EXPECT_LT(static_cast<uint8_t*>(destAlpha.Scanline(20))[1],
              static_cast<uint8_t*>(destAlpha.Scanline(20))[11]);
  }
  TKQWICBitmapScaler scaler;
  TKQBitmap dest;
  // Modes end at 3, so 4 is refused, as is a width of zero below.
  EXPECT_FALSE(scaler.Resample(&source, nullptr, &dest, nullptr, 13, 40, 4, nullptr, nullptr));
  EXPECT_FALSE(scaler.Resample(&source, nullptr, &dest, nullptr, 0, 40, 1, nullptr, nullptr));
}
