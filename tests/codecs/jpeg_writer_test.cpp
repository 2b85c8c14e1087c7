#include <gtest/gtest.h>

#include "codecs/jpeg/jpeg_codec.h"
#include "core/settings.h"
#include "jpeg_test_support.h"
#include "platform/color_transform.h"

using namespace jpegtest;

namespace {

class JpegWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("cjpeg") || !HaveTool("djpeg")) GTEST_SKIP() << "cjpeg/djpeg missing";
    picture = MakePicture(97, 61);
    WritePPM(dir / "in.ppm", picture);
    ToBitmap(picture, bitmap);
  }
  TScratch dir;
  TImage picture;
  TKQBitmap bitmap;
};

// Everything after the JFIF header (tables, frame, scans, entropy-coded
// data) equals cjpeg's for the same pixels and options.
TEST_F(JpegWriter, CodedDataEqualsCjpeg) {
  struct Case {
    const char* cjpegArgs;
    int quality;
    TIOJPEGColorspace space;
    TIOJPEGCromaSubsampling sub;
    bool progressive, optimize;
  } cases[] = {
      {"-quality 75 -sample 2x2", 75, ioJPEG_YCbCr, ioJPEG_HIGH, false, false},
      {"-quality 90 -sample 2x1", 90, ioJPEG_YCbCr, ioJPEG_MEDIUM, false, false},
      {"-quality 30 -sample 1x1", 30, ioJPEG_YCbCr, ioJPEG_NONE, false, false},
      {"-quality 80 -progressive", 80, ioJPEG_YCbCr, ioJPEG_HIGH, true, false},
      {"-quality 85 -optimize -sample 1x1", 85, ioJPEG_YCbCr, ioJPEG_NONE, false, true},
      {"-quality 75 -grayscale", 75, ioJPEG_GRAYLEV, ioJPEG_HIGH, false, false},
      {"-quality 95 -rgb", 95, ioJPEG_RGB, ioJPEG_HIGH, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cjpegArgs);
    ASSERT_EQ(RunShell(std::string("cjpeg ") + c.cjpegArgs + " " + (dir / "in.ppm") + " > " +
                       (dir / "c.jpg")),
              0);
    const std::vector<uint8_t> want = ReadFile(dir / "c.jpg");
    TIOParamsVals params(nullptr);
    params.SetJPEG_Quality(c.quality);
    params.SetJPEG_ColorSpace(c.space);
    params.SetJPEG_CromaSubsampling(c.sub);
    params.SetJPEG_Progressive(c.progressive);
    params.SetJPEG_OptimalHuffman(c.optimize);
    const std::vector<uint8_t> got = Encode(bitmap, params);
    const auto skipJFIF = [](const std::vector<uint8_t>& d) {
      const size_t at = (d[2] == 0xFF && d[3] == 0xE0) ? 4 + ((size_t(d[4]) << 8) | d[5]) : 2;
      return std::vector<uint8_t>(d.begin() + at, d.end());
    };
    EXPECT_TRUE(skipJFIF(got) == skipJFIF(want));
  }
}

TEST_F(JpegWriter, ColourSpacesAndTheirHeaders) {
  struct Case {
    TIOJPEGColorspace space;
    bool jfif, adobe;
    int components;
  } cases[] = {{ioJPEG_YCbCr, true, false, 3},
               {ioJPEG_GRAYLEV, true, false, 1},
               {ioJPEG_RGB, false, true, 3},
               {ioJPEG_CMYK, true, true, 4},
               {ioJPEG_YCbCrK, false, true, 4}};
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    params.SetJPEG_ColorSpace(c.space);
    params.SetJPEG_Quality(100);
    // A kept APP14 is never written beside the library's own.
    params.JPEG_MarkerList().AddMarker(0xEE, "Adobe-kept", 10);
    const std::vector<uint8_t> jpeg = Encode(bitmap, params);
    int app0 = 0, app14 = 0;
    for (const TSegment& s : Segments(jpeg)) {
      app0 += s.code == 0xE0;
      app14 += s.code == 0xEE;
    }
    EXPECT_EQ(app0, c.jfif ? 1 : 0) << c.space;
    EXPECT_EQ(app14, c.adobe ? 1 : 0) << c.space;
    TDecoded back = Decode(jpeg, true);
    ASSERT_FALSE(back.aborted);
    EXPECT_EQ(back.params->SamplesPerPixel(), c.components);
    EXPECT_EQ(back.params->JPEG_ColorSpace(), c.space);
    if (c.components == 3) {
      // What we wrote decodes in djpeg as in our reader.
      WriteFile(dir / "w.jpg", jpeg);
      ASSERT_EQ(RunShell("djpeg -pnm " + (dir / "w.jpg") + " > " + (dir / "w.ppm")), 0);
      EXPECT_EQ(MaxDiff(FromBitmap(*back.bitmap), ReadPNM(dir / "w.ppm")), 0) << c.space;
    }
  }
}

TEST_F(JpegWriter, ResolutionInTheJFIFHeader) {
  struct Case {
    int dpi, stored;
  } cases[] = {{0, 300}, {72, 72}, {70000, 4464}};
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    params.SetDpiX(c.dpi);
    params.SetDpiY(c.dpi);
    const std::vector<uint8_t> jpeg = Encode(bitmap, params);
    EXPECT_EQ(jpeg[13], 1);
    EXPECT_EQ((jpeg[14] << 8) | jpeg[15], c.stored);
  }
}

TEST_F(JpegWriter, OtherFormatsAndAlphaComeBackUnchanged) {
  TKQBitmap grey(20, 10, kq8g);
  grey.Fill(0);
  TIOParamsVals params(nullptr);
  Encode(grey, params);
  EXPECT_EQ(grey.PixelFormat(), kq8g);

  TKQBitmap withAlpha;
  ToBitmap(picture, withAlpha);
  withAlpha.AlphaChannel()->Fill(0);  // fully transparent: written as white
  params.SetJPEG_Quality(100);
  params.SetJPEG_CromaSubsampling(ioJPEG_NONE);
  TDecoded back = Decode(Encode(withAlpha, params));
  EXPECT_TRUE(withAlpha.HasAlphaChannel());
  EXPECT_EQ(withAlpha.Alpha(5, 5), 0);
  EXPECT_GE(back.bitmap->Pixels(5, 5).g, 250);

  TKQBitmap empty;
  bool aborted = false;
  EXPECT_TRUE(Encode(empty, params, &aborted).empty());
  EXPECT_TRUE(aborted);
}

TEST_F(JpegWriter, ProgressReportsEachPercentOnce) {
  TKQBitmap tall(4, 200, kq24RGB);
  tall.Fill(0);
  TIOParamsVals params(nullptr);
  std::vector<int> seen;
  TMemoryStream out;
  bool aborted = false;
  TProgressRec p;
  p.Aborting = &aborted;
  p.fOnProgress = [&](TObject*, int per) { seen.push_back(per); };
  KQEncodeJPEG(out, &tall, params, p);
  ASSERT_EQ(seen.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[i], i);
}

// A profile-like block of Size bytes with a valid header size field.
std::vector<uint8_t> ProfileBytes(size_t size) {
  std::vector<uint8_t> p = KQCmsSRGBProfileBytes();
  p.resize(size, 0x5A);
  p[0] = size >> 24, p[1] = (size >> 16) & 0xFF, p[2] = (size >> 8) & 0xFF, p[3] = size & 0xFF;
  return p;
}

TEST_F(JpegWriter, ICCProfileChunksAndMarkerOrder) {
  const std::vector<uint8_t> profile = ProfileBytes(70000);
  TIOParamsVals params(nullptr);
  params.InputICCProfile().LoadFromBuffer(profile.data(), static_cast<int32_t>(profile.size()));
  params.JPEG_MarkerList().AddMarker(0xFE, "note", 4);
  params.JPEG_MarkerList().AddMarker(0xED, "Photoshop 3.0", 14);
  params.JPEG_MarkerList().AddMarker(0xE1, "Exif\0\0MM", 8);
  params.JPEG_MarkerList().AddMarker(0xE9, "maker", 5);
  const std::vector<uint8_t> jpeg = Encode(bitmap, params);
  std::vector<uint8_t> codes;
  std::vector<size_t> iccSizes;
  for (const TSegment& s : Segments(jpeg)) {
    codes.push_back(s.code);
    if (s.code == 0xE2) {
      iccSizes.push_back(s.payload.size() - 14);
      EXPECT_EQ(s.payload[12], iccSizes.size());
      EXPECT_EQ(s.payload[13], 3);
    }
  }
  const std::vector<uint8_t> wantCodes = {0xE0, 0xE1, 0xE2, 0xE2, 0xE2, 0xE9, 0xED, 0xFE};
  ASSERT_GE(codes.size(), wantCodes.size());
  EXPECT_EQ(std::vector<uint8_t>(codes.begin(), codes.begin() + wantCodes.size()), wantCodes);
  EXPECT_EQ(iccSizes, (std::vector<size_t>{32000, 32000, 6000}));
  if (HaveTool("exiftool")) {
    WriteFile(dir / "icc.jpg", jpeg);
    ASSERT_EQ(
        RunShell("exiftool -q -b -ICC_Profile " + (dir / "icc.jpg") + " > " + (dir / "p.icc")), 0);
    EXPECT_TRUE(ReadFile(dir / "p.icc") == profile);
  }
  // Read back, the profile is the same bytes.
  EXPECT_EQ(Decode(jpeg).params->InputICCProfile().Raw(), profile);
}

TEST_F(JpegWriter, ProfileBeyond255ChunksIsRefused) {
  const std::vector<uint8_t> big(255 * 32000 + 1, 1);
  TIOParamsVals params(nullptr);
  params.InputICCProfile().LoadFromBuffer(big.data(), static_cast<int32_t>(big.size()));
  params.JPEG_MarkerList().AddMarker(0xE2, "old", 3);
  EXPECT_THROW(KQWriteJPEGICCMarkers(params), EKQJpegException);
  EXPECT_EQ(params.JPEG_MarkerList().Count(), 1);
  const std::vector<uint8_t> fits(255 * 32000, 1);
  params.InputICCProfile().LoadFromBuffer(fits.data(), static_cast<int32_t>(fits.size()));
  KQWriteJPEGICCMarkers(params);
  EXPECT_EQ(params.JPEG_MarkerList().Count(), 255);
}

TEST_F(JpegWriter, ForeignMarkersSurviveLoadAndSave) {
  ASSERT_EQ(RunShell("cjpeg " + (dir / "in.ppm") + " > " + (dir / "c.jpg")), 0);
  const std::vector<uint8_t> a(1000, 0xA5), b = {'x', 'y', 'z'};
  const std::vector<uint8_t> src =
      Splice(ReadFile(dir / "c.jpg"),
             {SegmentBytes(0xE7, a), SegmentBytes(0xEC, b), SegmentBytes(0xFE, b)});
  TDecoded loaded = Decode(src);
  ASSERT_FALSE(loaded.aborted);
  const std::vector<uint8_t> saved = Encode(*loaded.bitmap, *loaded.params);
  TDecoded again = Decode(saved);
  TKQMarkerList& m = again.params->JPEG_MarkerList();
  ASSERT_EQ(m.Count(), 3);
  EXPECT_EQ(m.GetMarkerType(0), 0xE7);
  EXPECT_EQ(std::vector<uint8_t>(m.GetMarkerData(0), m.GetMarkerData(0) + 1000), a);
  EXPECT_EQ(m.GetMarkerType(1), 0xEC);
  EXPECT_EQ(m.GetMarkerType(2), 0xFE);
}

TEST_F(JpegWriter, ShortWriteSetsTheAbortFlag) {
  // A read-only memory view accepts no byte.
  TKQMemStream readOnly(picture.px.data(), 0);
  TIOParamsVals params(nullptr);
  bool aborted = false;
  TProgressRec p;
  p.Aborting = &aborted;
  TKQBitmap big;
  ToBitmap(MakePicture(600, 400), big);
  KQEncodeJPEG(readOnly, &big, params, p);
  EXPECT_TRUE(aborted);
}

}  // namespace
