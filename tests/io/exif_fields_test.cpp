// The EXIF group's derived properties: tag listing by the setters, the
// resolution pair, GPS decimal degrees and texts, dates, IPTC items by
// record and dataset, and the thumbnail made from the owner's bitmap.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/text_routines.h"
#include "io/iptc_info.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"

namespace {

TEST(ExifFields, TagsResolutionAndReferences) {
  TIOParamsVals p(nullptr);
  p.ResetEXIF();
  // After a reset, -1.0 stands for "no value", and a field in that state is not listed among the
  // tags.
  EXPECT_EQ(p.EXIF_ExposureTime(), -1.0);
  EXPECT_TRUE(p.EXIF_Tags().empty());
  p.SetEXIF_ExposureTime(0.01);
  // The second write must not list tag 0x829A again; writing -1.0 below takes it out of the list.
  p.SetEXIF_ExposureTime(0.02);
  EXPECT_EQ(p.EXIF_Tags(), (TKQEXIFTagList{0x829A}));
  p.SetEXIF_ExposureTime(-1.0);
  EXPECT_TRUE(p.EXIF_Tags().empty());

  // DpiX is a whole number cut off, not rounded: 299.99 gives 299, while the EXIF value keeps its
  // fraction.
  p.SetEXIF_XResolution(299.99);
  EXPECT_EQ(p.DpiX(), 299);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 299.99);

  p.SetEXIF_GPSDestLatitudeRef("N");
  p.SetEXIF_GPSDestLongitudeRef("E");
  EXPECT_EQ(p.EXIF_GPSDestLatitudeRef(), "N");
}

TEST(ExifFields, GPSDecimalAndText) {
  TIOParamsVals p(nullptr);
  EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "");
  // The sign goes into the reference and the parts stay positive: -45.5 becomes S, 45 degrees and
  // 0.5 * 60 = 30 minutes. Reading the decimal value puts the sign back.
  p.SetEXIF_GPSLatitude(-45.5);
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "S");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees(), 45);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeMinutes(), 30);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeSeconds(), 0);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitude(), -45.5);
  EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "45\u00b0 30' 0\" S");
  p.SetEXIF_GPSLongitude(12.25);
  EXPECT_EQ(p.EXIF_GPSLongitudeRef(), "E");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLongitude(), 12.25);
  // Seconds from the fraction of the minutes when the seconds are 0.
  p.SetEXIF_GPSLongitudeDegrees(7);
  p.SetEXIF_GPSLongitudeMinutes(10.5);
  p.SetEXIF_GPSLongitudeSeconds(0);
  p.SetEXIF_GPSLongitudeRef("w\0");
  EXPECT_EQ(p.EXIF_GPSLongitude_Str(), "7\u00b0 10' 30\" W");
}

TEST(ExifFields, Dates) {
  TIOParamsVals p(nullptr);
  p.SetEXIF_DateTime("2010:05:07 13:45:09");
  const double d = p.EXIF_DateTime2();
  // Day 40305 is 2010-05-07 counted from 1899-12-30, and the time is a fraction of a day. The
  // tolerance of 1e-9 day is under a tenth of a millisecond.
  EXPECT_NEAR(d, 40305 + (13 * 3600 + 45 * 60 + 9) / 86400.0, 1e-9);
  p.SetEXIF_DateTimeOriginal2(d);
  EXPECT_EQ(p.EXIF_DateTimeOriginal(), "2010:05:07 13:45:09");
  // Zero does not make a round trip: the all-zero text reads as 0, but writing 0 gives an empty
  // text.
  p.SetEXIF_DateTimeDigitized("0000:00:00 00:00:00");
  EXPECT_EQ(p.EXIF_DateTimeDigitized2(), 0);
  p.SetEXIF_DateTimeDigitized2(0);
  EXPECT_EQ(p.EXIF_DateTimeDigitized(), "");
  p.SetEXIF_DateTime("not a date");
  EXPECT_THROW(p.EXIF_DateTime2(), EConvertError);
}

TEST(ExifFields, IPTCByRecordAndDataset) {
  TIOParamsVals p(nullptr);
  EXPECT_EQ(p.ReadIPTCField(2, 25), "");
  p.IPTC_Info().AddStringItem(2, 25, "red");
  // The explicit length of 9 keeps the trailing NUL in the item. Reading drops it and turns the
  // carriage return into a space.
  p.IPTC_Info().AddStringItem(2, 120, std::string("cap\rtion\0", 9));
  p.IPTC_Info().AddStringItem(2, 25, "green");
  EXPECT_EQ(p.ReadIPTCField(2, 25), "red, green");
  EXPECT_EQ(p.ReadIPTCField(2, 120), "cap tion");
  std::vector<std::string> list;
  p.ReadIPTCField(2, 25, list);
  EXPECT_EQ(list, (std::vector<std::string>{"red", "green"}));

  p.WriteIPTCField(2, 25, " a, b ,c ");
  // The list still holds red and green from the read above, so the read has to replace its
  // contents, not append.
  p.ReadIPTCField(2, 25, list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
  p.WriteIPTCField(2, 120, "");
  EXPECT_EQ(p.IPTC_Info().IndexOf(2, 120), -1);
  const int32_t count = p.IPTC_Info().Count();
  // Writing an empty text to a field that is already gone must not add an empty item.
  p.WriteIPTCField(2, 120, "");
  EXPECT_EQ(p.IPTC_Info().Count(), count);
  p.WriteIPTCField(2, 5, "title");
  p.WriteIPTCField(2, 5, "other");
  EXPECT_EQ(p.ReadIPTCField(2, 5), "other");
  p.ClearIPTCField(2, 25);
  EXPECT_EQ(p.ReadIPTCField(2, 25), "");
}

using ExifThumbnail = StartedLibrary;

TEST_F(ExifThumbnail, MadeFromTheOwnersBitmap) {
  TPictrelIO io(nullptr);
  io.KQBitmap()->Allocate(320, 240, kq24RGB);
  // One flat colour survives resampling unchanged, so a pixel from the middle of the thumbnail can
  // be compared exactly with the source's corner.
  io.KQBitmap()->Fill(0x336699);
  io.Params().UpdateEXIFThumbnail(160, 120, rfFastLinear);
  ASSERT_NE(io.Params().EXIF_Bitmap(), nullptr);
  EXPECT_EQ(io.Params().EXIF_Bitmap()->Width(), 160);
  EXPECT_EQ(io.Params().EXIF_Bitmap()->Height(), 120);
  const TRGB source = static_cast<const TRGB*>(io.KQBitmap()->GetScanline(0))[0];
  const TRGB thumb = static_cast<const TRGB*>(io.Params().EXIF_Bitmap()->GetScanline(60))[80];
  EXPECT_EQ(thumb.r, source.r);
  EXPECT_EQ(thumb.g, source.g);
  EXPECT_EQ(thumb.b, source.b);
  // Parameters without an owner have no bitmap to shrink, so the call leaves the thumbnail null.
  TIOParamsVals alone(nullptr);
  alone.UpdateEXIFThumbnail(160, 120, rfFastLinear);
  EXPECT_EQ(alone.EXIF_Bitmap(), nullptr);
}

}  // namespace
