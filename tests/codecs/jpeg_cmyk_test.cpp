#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "codecs/jpeg/jpeg_codec.h"
#include "core/cmyk_lab.h"
#include "core/settings.h"
#include "io/color_management.h"
#include "jpeg_test_support.h"
#include "support/settings.h"

using namespace jpegtest;

namespace {

const char kCMYKProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

class JpegCMYK : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_PEERS("convert", "djpeg");
    WritePPM(dir / "in.ppm", MakePicture(64, 40));
  }
  TScratch dir;
};

// Adobe CMYK and YCCK files of ImageMagick: stored inks as the library gives
// them natively, and the scan-line converter's colours without native.
TEST_F(JpegCMYK, AdobeCMYKAndYCCKDecodeLikeTheConversion) {
  // djpeg turns inks into RGB by the profile-free rule.
  const kqtest::TArithmeticCMYK arithmetic;
  // ImageMagick 6 writes its CMYK JPEGs as Adobe YCCK; the plain Adobe
  // CMYK case is our own writer's output.
  for (bool ycck : {true, false}) {
    SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
    if (ycck) {
      ASSERT_EQ(RunShell("convert " + (dir / "in.ppm") + " -colorspace CMYK " + (dir / "c.jpg")),
                0);
    } else {
      TKQBitmap bmp;
      ToBitmap(MakePicture(64, 40), bmp);
      TIOParamsVals params(nullptr);
      params.SetJPEG_ColorSpace(ioJPEG_CMYK);
      WriteFile(dir / "c.jpg", Encode(bmp, params));
    }
    const std::vector<uint8_t> jpeg = ReadFile(dir / "c.jpg");
    TDecoded native = Decode(jpeg, true);
    ASSERT_FALSE(native.aborted);
    EXPECT_EQ(native.bitmap->PixelFormat(), kqCMYK);
    EXPECT_EQ(native.params->JPEG_ColorSpace(), ycck ? ioJPEG_YCbCrK : ioJPEG_CMYK);
    TDecoded rgb = Decode(jpeg, false);
    ASSERT_EQ(rgb.bitmap->PixelFormat(), kq24RGB);
    // djpeg turns the same inks into RGB with rounding, we truncate.
    ASSERT_EQ(RunShell("djpeg -pnm " + (dir / "c.jpg") + " > " + (dir / "c.ppm")), 0);
    EXPECT_LE(MaxDiff(FromBitmap(*rgb.bitmap), ReadPNM(dir / "c.ppm")), 1);
    for (int y = 0; y < 40; ++y) {
      const auto* inks = static_cast<const TCMYK*>(native.bitmap->Scanline(y));
      const auto* px = static_cast<const TRGB*>(rgb.bitmap->Scanline(y));
      for (int x = 0; x < 64; ++x) {
        TRGB want;
        CMYKToRGB(inks[x], want);
        ASSERT_EQ(px[x], want) << x << "," << y;
      }
    }
  }
}

// With colour management on and a CMYK profile, the pixels are what
// LittleCMS's own tool makes of the same inks with the same settings
// (perceptual, no black point compensation, 8 bits in and out): tificc on a
// CMYK TIFF that ImageMagick decodes from the file, written without loss;
// and jpgicc's output.
TEST_F(JpegCMYK, ProfileTransformMatchesLittleCMSTools) {
  KQ_REQUIRE_PEERS(kCMYKProfile, "tificc");
  const std::vector<uint8_t> profile = ReadFile(kCMYKProfile);
  // ImageMagick 6 writes CMYK only as Adobe YCCK; the plain Adobe CMYK file
  // is our writer's.
  for (bool ycck : {true, false}) {
    SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
    if (ycck) {
      ASSERT_EQ(RunShell("convert " + (dir / "in.ppm") + " -colorspace CMYK -quality 95 " +
                         (dir / "c.jpg")),
                0);
    } else {
      TKQBitmap bmp;
      ToBitmap(MakePicture(64, 40), bmp);
      TIOParamsVals params(nullptr);
      params.SetJPEG_ColorSpace(ioJPEG_CMYK);
      params.SetJPEG_Quality(95);
      WriteFile(dir / "c.jpg", Encode(bmp, params));
    }
    // ImageMagick would keep the JPEG compression inside the TIFF.
    ASSERT_EQ(RunShell("convert " + (dir / "c.jpg") + " -compress none " + (dir / "c.tif")), 0);
    ASSERT_EQ(RunShell(std::string("tificc -n -t0 -i") + kCMYKProfile + " '-o*sRGB' " +
                       (dir / "c.tif") + " " + (dir / "ref.tif") + " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(RunShell("convert " + (dir / "ref.tif") + " " + (dir / "ref.ppm")), 0);

    const bool was = GlobalSettings().EnableCMS();
    GlobalSettings().SetEnableCMS(true);
    TDecoded r;
    const std::vector<uint8_t> jpeg = ReadFile(dir / "c.jpg");
    r.params->InputICCProfile().LoadFromBuffer(profile.data(),
                                               static_cast<int32_t>(profile.size()));
    {
      TKQMemStream s(jpeg.data(), static_cast<int64_t>(jpeg.size()));
      TProgressRec p;
      p.Aborting = &r.aborted;
      // No APP2 in the file: the profile given beforehand stays (ReadICC off).
      KQDecodeJPEG(s, nullptr, r.bitmap.get(), *r.params, p, false, false, true, false, true, false,
                   -1, false);
    }
    GlobalSettings().SetEnableCMS(was);
    ASSERT_FALSE(r.aborted);
    EXPECT_TRUE(r.params->InputICCProfile().IsApplied()) << "the transform was used and released";
    const TRGBPicture ours = FromBitmap(*r.bitmap);
    const TRGBPicture ref = ReadPNM(dir / "ref.ppm");
    EXPECT_LE(MaxDiff(ours, ref), 1);
    // The profile really was applied: the plain conversion lies further off.
    {
      const kqtest::TArithmeticCMYK arithmetic;
      EXPECT_GT(MaxDiff(FromBitmap(*Decode(jpeg).bitmap), ref), 8);
    }
    // jpgicc does the same transform but can only write it as a JPEG; at
    // quality 100 (4:4:4) its rounding stays within one level here.
    if (kqtest::PeersPresent({"jpgicc"})) {
      ASSERT_EQ(RunShell(std::string("jpgicc -q100 -i") + kCMYKProfile + " " + (dir / "c.jpg") +
                         " " + (dir / "j.jpg") + " >/dev/null 2>&1 && djpeg -pnm " +
                         (dir / "j.jpg") + " > " + (dir / "j.ppm")),
                0);
      EXPECT_LE(MaxDiff(ours, ReadPNM(dir / "j.ppm")), 1);
    }
  }
}

TEST_F(JpegCMYK, WrittenCMYKReadsBackNatively) {
  // Flat colour: YCCK subsamples its chroma, which noise would blur.
  TKQBitmap bmp(64, 40, kq24RGB);
  bmp.Fill(0x2080C0);
  for (TIOJPEGColorspace space : {ioJPEG_CMYK, ioJPEG_YCbCrK}) {
    TIOParamsVals params(nullptr);
    params.SetJPEG_ColorSpace(space);
    params.SetJPEG_Quality(100);
    TDecoded back = Decode(Encode(bmp, params), true);
    ASSERT_FALSE(back.aborted);
    ASSERT_EQ(back.bitmap->PixelFormat(), kqCMYK);
    const TCMYK want = RGBToCMYK(bmp.Pixels(10, 10));
    const TCMYK got = back.bitmap->GetPixelCMYK(10, 10);
    EXPECT_NEAR(got.c, want.c, 8);
    EXPECT_NEAR(got.k, want.k, 8);
  }
}

}  // namespace
