/*
 * Exercises the image parameter set TIOParamsVals through its public accessors: defaults, setters
 * that feed several properties at once, resets, copying, derived values and saving. Nearly every
 * test builds its own set with a null owner, so no state passes from one test to the next. Within
 * a test the order of calls does matter, because later expectations rest on values left by earlier
 * setters. The last test leaves the accessors, writes parameter files to disk and has an external
 * tool read back the embedded profile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "codecs/dicom/dicom_dictionary.h"
#include "core/bitmap.h"
#include "core/dictionary.h"
#include "core/settings.h"
#include "io/dicom_tags.h"
#include "io/format_registry.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "platform/time_now.h"
#include "support/driven_clock.h"

namespace {

using Params = StartedLibrary;

// The owner decides the starting resolution: without one DpiX and DpiY read 0, with a TPictrelIO
// they read 300. The rest of the defaults are sampled on the owned set.
TEST_F(Params, DefaultsWithAndWithoutOwner) {
  TIOParamsVals free(nullptr);
  EXPECT_EQ(free.PictrelIO(), nullptr);
  EXPECT_EQ(free.Width(), 0);
  EXPECT_EQ(free.Height(), 0);
  EXPECT_EQ(free.DpiX(), 0);
  EXPECT_EQ(free.DpiY(), 0);

  TPictrelIO io(nullptr);
  TIOParamsVals& p = io.Params();
  EXPECT_EQ(p.PictrelIO(), &io);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  // The default resolution is mirrored into the EXIF fields, then reset with them.
  EXPECT_EQ(p.EXIF_XResolution(), 0.0);
  EXPECT_EQ(p.EXIF_YResolution(), 0.0);

  // A sample of each group's defaults.
  EXPECT_EQ(p.BitsPerSample(), 8);
  EXPECT_EQ(p.SamplesPerPixel(), 3);
  EXPECT_EQ(p.TIFF_SubIndex(), -1);
  EXPECT_EQ(p.TIFF_PhotometInterpret(), ioTIFF_RGB);
  EXPECT_EQ(p.TIFF_PageNumber(), -1);
  EXPECT_EQ(p.TIFF_Orientation(), 1);
  EXPECT_EQ(p.EXIF_Orientation(), 0);
  EXPECT_EQ(p.TIFF_ByteOrder(), ioLittleEndian);
  EXPECT_EQ(p.GIF_Version(), "GIF89a");
  EXPECT_EQ(p.GIF_Action(), ioGIF_DrawBackground);
  EXPECT_EQ(p.JPEG_Quality(), 80);
  EXPECT_EQ(p.JPEG_CromaSubsampling(), ioJPEG_HIGH);
  EXPECT_EQ(p.JPEG_Scale(), ioJPEG_FULLSIZE);
  EXPECT_DOUBLE_EQ(p.J2000_Rate(), 0.07);
  EXPECT_EQ(p.PCX_Version(), 5);
  EXPECT_EQ(p.BMP_Version(), ioBMP_BM3);
  EXPECT_EQ(p.ICO_Background(), (TRGB{255, 255, 255}));
  EXPECT_EQ(p.ICO_Sizes()[0], (TIOICOSize{64, 64}));
  EXPECT_EQ(p.ICO_Sizes()[1], (TIOICOSize{0, 0}));
  EXPECT_EQ(p.ICO_BitCount()[0], 8);
  EXPECT_EQ(p.PNG_Compression(), 5);
  EXPECT_TRUE(p.TGA_Compressed());
  EXPECT_DOUBLE_EQ(p.TGA_Gamma(), 2.2);
  // The default is the current day, so the expected value is computed instead of written out.
  EXPECT_DOUBLE_EQ(p.TGA_Date(), KQDateToday());
  EXPECT_EQ(p.PS_Title(), "No Title");
  EXPECT_EQ(p.PS_PaperWidth(), 595);
  EXPECT_EQ(p.PDF_Compression(), ioPDF_G4FAX);
  EXPECT_TRUE(p.RAW_QuickInterpolate());
  EXPECT_DOUBLE_EQ(p.RAW_Gamma(), 0.6);
  EXPECT_EQ(p.BMPRAW_RowAlign(), 8);
  EXPECT_TRUE(p.PSD_ReplaceLayers());
  EXPECT_DOUBLE_EQ(p.HDP_ImageQuality(), 0.9);
  EXPECT_EQ(p.EXIF_ExposureTime(), -1.0);
  // Brightness is a signed quantity for which -1 is an ordinary reading, so its default lies far
  // outside the usual range, unlike the -1 of the exposure time.
  EXPECT_EQ(p.EXIF_BrightnessValue(), -1000.0);
  EXPECT_EQ(p.EXIF_WhitePoint(1), -1.0);
  EXPECT_TRUE(p.EXIF_Tags().empty());
  EXPECT_EQ(p.ColorMap(), nullptr);
  EXPECT_EQ(p.OutputICCProfile().IsBuiltinSRGB(), true);
}

TEST_F(Params, DicomTransferSyntaxAfterResets) {
  TIOParamsVals p(nullptr);
  ASSERT_EQ(p.DICOM_Tags().Count(), 1);
  // This UID is the standard's Explicit VR Little Endian, the plain uncompressed syntax, which is
  // why DICOM_Compression reads kqdcUncompressed on the next line.
  EXPECT_EQ(p.DICOM_Tags().GetTagString(0x0002, 0x0010), "1.2.840.10008.1.2.1");
  EXPECT_EQ(p.DICOM_Compression(), kqdcUncompressed);
  p.SetDICOM_Compression(kqdcJPEG2000);
  EXPECT_EQ(p.DICOM_Compression(), kqdcJPEG2000);
  // The setter rewrites the one transfer syntax element; a second entry here would mean that it
  // appends.
  EXPECT_EQ(p.DICOM_Tags().Count(), 1);
  // The odd-length syntax is padded with a zero byte, which reading trims.
  p.SetDICOM_Compression(kqdcUncompressed_Implicit);
  // The implicit syntax "1.2.840.10008.1.2" has 17 characters, and DICOM values need an even
  // length, so 17 + 1 = 18 bytes are stored.
  EXPECT_EQ(p.DICOM_Tags().GetTag(0x0002, 0x0010)->DataLen, 18);
  EXPECT_EQ(p.DICOM_Compression(), kqdcUncompressed_Implicit);
  p.ResetInfo();
  EXPECT_EQ(p.DICOM_Tags().Count(), 0);
  // The compression is read from the tag list. With the list emptied there is no syntax to read,
  // and the getter falls back to uncompressed.
  EXPECT_EQ(p.DICOM_Compression(), kqdcUncompressed);
}

// The transfer syntax every parameter set starts with is set without the
// dictionary, which a program that never meets a DICOM file does not need.
TEST_F(Params, NewParametersLeaveTheDicomDictionaryAlone) {
  // Static because the lambda below is passed without captures and so could not reach an ordinary
  // local variable.
  static int asked = 0;
  KQSetDicomDictionary([](uint16_t, uint16_t) -> const TKQDicomDictionaryEntry* {
    ++asked;
    return nullptr;
  });
  TIOParamsVals p(nullptr);
  p.SetDICOM_Compression(kqdcJPEG2000);
  // The lookup is replaced for the whole program, so it is put back before the checks: a failing
  // ASSERT leaves the test at once and would otherwise leave the counting lookup in place for
  // later tests.
  KQSetDicomDictionary(KQFindDICOMDictionaryEntry);
  EXPECT_EQ(asked, 0);
  ASSERT_NE(p.DICOM_Tags().GetTag(0x0002, 0x0010), nullptr);
  // The type is UI although no dictionary was asked, so the setter supplies it itself.
  EXPECT_EQ(p.DICOM_Tags().GetTag(0x0002, 0x0010)->DataType, dvUI);
  EXPECT_EQ(p.DICOM_Compression(), kqdcJPEG2000);
}

TEST_F(Params, SharedSetters) {
  TIOParamsVals p(nullptr);
  // Both lambdas read the getters afresh at each call, so one comparison shows whether a single
  // setter reached every name.
  auto indices = [&] {
    return std::vector<int32_t>{p.ImageIndex(),     p.TIFF_ImageIndex(), p.GIF_ImageIndex(),
                                p.DCX_ImageIndex(), p.ICO_ImageIndex(),  p.CUR_ImageIndex()};
  };
  auto counts = [&] {
    return std::vector<int32_t>{p.ImageCount(), p.TIFF_ImageCount(), p.GIF_ImageCount(),
                                p.AVI_FrameCount(), p.MEDIAFILE_FrameCount()};
  };
  p.SetImageIndex(3);
  EXPECT_EQ(indices(), std::vector<int32_t>(6, 3));
  // A format's own setter works in the other direction too: writing the TIFF index moves the
  // general one and those of the other formats.
  p.SetTIFF_ImageIndex(2);
  EXPECT_EQ(indices(), std::vector<int32_t>(6, 2));
  p.SetCUR_ImageIndex(7);
  EXPECT_EQ(indices(), std::vector<int32_t>(6, 7));
  p.SetGIF_ImageCount(4);
  EXPECT_EQ(counts(), std::vector<int32_t>(5, 4));

  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation());
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation());
  // Sharing is one-way here. The general setter switches both formats, but the TIFF setter leaves
  // the general flag as it was.
  p.SetTIFF_EnableAdjustOrientation(false);
  EXPECT_TRUE(p.EnableAdjustOrientation());

  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JPEG_GetExifThumbnail());
  EXPECT_TRUE(p.RAW_GetExifThumbnail());
  // Unlike the orientation flag, the JPEG setter does change the general flag, while the RAW one
  // keeps its own value.
  p.SetJPEG_GetExifThumbnail(false);
  EXPECT_FALSE(p.GetThumbnail());
  EXPECT_TRUE(p.RAW_GetExifThumbnail());

  p.SetTIFF_Orientation(6);
  EXPECT_EQ(p.EXIF_Orientation(), 6);
  p.SetEXIF_Orientation(3);
  EXPECT_EQ(p.TIFF_Orientation(), 3);

  p.SetEXIF_XResolution(299.99);
  // The integer resolution is cut off, not rounded: 299.99 gives 299, while the EXIF field keeps
  // the full fraction.
  EXPECT_EQ(p.DpiX(), 299);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 299.99);
  p.SetDpiX(300);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 300.0);
  p.SetDpi(150);
  EXPECT_EQ(p.DpiY(), 150);
}

TEST_F(Params, TaggedExifSettersListTheirTags) {
  TIOParamsVals p(nullptr);
  p.SetEXIF_ExposureTime(0.01);
  p.SetEXIF_ExposureTime(0.02);
  // Setting the same field twice lists its tag once.
  EXPECT_EQ(p.EXIF_Tags(), std::vector<int32_t>{0x829A});
  p.SetEXIF_ExifImageWidth(640);
  EXPECT_EQ(p.EXIF_Tags(), (std::vector<int32_t>{0x829A, 0xA002}));
  // For this field -1 means unset, so writing it takes 0x829A off the list again.
  p.SetEXIF_ExposureTime(-1.0);
  EXPECT_EQ(p.EXIF_Tags(), std::vector<int32_t>{0xA002});
  // Signed fields have no value that means unset: a shutter speed of -1 is
  // a two-second exposure.
  p.SetEXIF_ShutterSpeedValue(-1.0);
  p.SetEXIF_BrightnessValue(0.0);
  p.SetEXIF_ExposureBiasValue(-1000.0);
  // Tags stand in the order in which they were first set. Neither a brightness of 0 nor a bias of
  // -1000 is taken as unset.
  EXPECT_EQ(p.EXIF_Tags(), (std::vector<int32_t>{0xA002, 0x9201, 0x9203, 0x9204}));
  p.ResetEXIF();
  EXPECT_TRUE(p.EXIF_Tags().empty());
  EXPECT_EQ(p.EXIF_ExifImageWidth(), 0);
}

TEST_F(Params, ResetInfoClearsFileMetadataOnly) {
  TIOParamsVals p(nullptr);
  p.SetJPEG_Quality(55);
  p.SetWidth(640);
  p.SetDpiX(72);
  p.SetTIFF_DocumentName("doc");
  p.SetTGA_Author("me");
  p.SetDICOM_RescaleSlope(2.5);
  p.PNG_TextKeys().push_back("k");
  p.GIF_Comments().push_back("c");
  p.PXM_Comments().push_back("p");
  p.IPTC_Info().AddStringItem(2, 120, "caption");
  p.JPEG_MarkerList().AddMarker(0xFE, "hi", 2);
  p.ImagingAnnot().Objects().push_back(std::make_unique<TKQImagingObject>());
  p.InputICCProfile().LoadFromBuffer("icc", 3);
  // Calling the accessor is enough for HasOutputICCProfile to hold at the end; nothing has to be
  // loaded into the profile.
  p.OutputICCProfile();
  p.SetEXIF_Make("maker");
  const TRGB palette[2] = {{1, 2, 3}, {4, 5, 6}};
  p.SetColorMap(palette, 2);
  p.Dict().Insert("key", "value");

  p.ResetInfo();
  EXPECT_EQ(p.TIFF_DocumentName(), "");
  EXPECT_EQ(p.TGA_Author(), "");
  EXPECT_EQ(p.DICOM_RescaleSlope(), 1.0);
  EXPECT_TRUE(p.PNG_TextKeys().empty());
  EXPECT_TRUE(p.GIF_Comments().empty());
  EXPECT_TRUE(p.PXM_Comments().empty());
  EXPECT_EQ(p.IPTC_Info().Count(), 0);
  EXPECT_EQ(p.JPEG_MarkerList().Count(), 0);
  // Asked through the Has functions, because ImagingAnnot() hands out a usable object even on a
  // fresh set and so could not show that it is gone.
  EXPECT_FALSE(p.HasImagingAnnot());
  EXPECT_FALSE(p.HasInputICCProfile());
  EXPECT_EQ(p.EXIF_Make(), "");
  // Options, size, resolution, palette, output profile and Dict stay.
  EXPECT_EQ(p.JPEG_Quality(), 55);
  EXPECT_EQ(p.Width(), 640);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.ColorMapCount(), 2);
  EXPECT_TRUE(p.HasOutputICCProfile());
  EXPECT_TRUE(p.Dict().HasKey("key"));
}

TEST_F(Params, ResetExifDeletesOnlyTheFirstExifMarker) {
  TIOParamsVals p(nullptr);
  TKQMarkerList& m = p.JPEG_MarkerList();
  // XMP and EXIF share marker 0xE1, so the reset has to tell them apart by the text at the start
  // of the data. The length 29 counts the terminating zero byte.
  m.AddMarker(0xE1, "http://ns.adobe.com/xap/1.0/", 29);
  // Seven bytes: "Exif", two zero bytes and one letter at index 6 that tells the two EXIF markers
  // apart.
  m.AddMarker(0xE1, "Exif\0\0A", 7);
  m.AddMarker(0xE1, "Exif\0\0B", 7);
  p.ResetEXIF();
  ASSERT_EQ(m.Count(), 2);
  // With the first EXIF marker gone the list is XMP, then B, so index 1 now holds the B marker.
  EXPECT_EQ(m.GetMarkerData(1)[6], 'B');
}

TEST_F(Params, AssignCopiesDeeply) {
  TIOParamsVals src(nullptr);
  src.SetImageIndex(5);
  src.SetCUR_ImageIndex(0);  // the last shared setter decides
  src.SetImageCount(9);
  src.SetJPEG_Quality(42);
  src.SetFileName("a.jpg");
  src.SetDpiX(120);
  src.SetDpiY(240);
  src.SetEXIF_Make("maker");
  src.SetEXIF_ExposureTime(0.5);
  src.SetXMP_Info("<x>1</x>");
  const TRGB palette[16] = {{1, 2, 3}};
  src.SetColorMap(palette, 16);
  src.IPTC_Info().AddStringItem(2, 120, "caption");
  src.JPEG_MarkerList().AddMarker(0xFE, "note", 4);
  src.GIF_Comments().push_back("c");
  src.SetTIFF_PhotoshopImageResources({1, 2, 3});
  src.ImagingAnnot().Objects().push_back(std::make_unique<TKQImagingObject>());
  src.ImagingAnnot().Objects()[0]->points = {{1, 2}, {3, 4}};
  src.InputICCProfile().LoadFromBuffer("icc", 3);
  src.SetEXIF_Bitmap(std::make_unique<TKQBitmap>(4, 3, kq24RGB));
  src.SetDICOM_Compression(kqdcRLE);
  src.SetMEDIAFILE_FrameDelayTime(40.0);

  TIOParamsVals dst(nullptr);
  // Gives the target a default profile that the source was never given, so the check below shows
  // that Assign removes it and does not merge.
  dst.DefaultICCProfile();
  dst.Assign(src);
  EXPECT_EQ(dst.ImageIndex(), 0);
  EXPECT_EQ(dst.TIFF_ImageIndex(), 0);
  EXPECT_EQ(dst.GIF_ImageCount(), 9);
  EXPECT_EQ(dst.JPEG_Quality(), 42);
  EXPECT_EQ(dst.FileName(), "a.jpg");
  EXPECT_EQ(dst.DpiX(), 120);
  EXPECT_EQ(dst.DpiY(), 240);
  EXPECT_EQ(dst.EXIF_Make(), "maker");
  EXPECT_EQ(dst.EXIF_Tags(), std::vector<int32_t>{0x829A});
  EXPECT_EQ(dst.XMP_Info(), "<x>1</x>");
  EXPECT_TRUE(dst.Dict().HasKey("XMP"));
  ASSERT_EQ(dst.ColorMapCount(), 16);
  // Different pointers with equal contents prove a real copy; the annotation objects and the
  // thumbnail are checked in the same way.
  EXPECT_NE(dst.ColorMap(), src.ColorMap());
  EXPECT_EQ(dst.ColorMap()[0], (TRGB{1, 2, 3}));
  EXPECT_EQ(dst.IPTC_Info().GetItemText(0), "caption");
  EXPECT_EQ(dst.JPEG_MarkerList().Count(), 1);
  EXPECT_EQ(dst.GIF_Comments().size(), 1u);
  EXPECT_EQ(dst.TIFF_PhotoshopImageResources().size(), 3u);
  ASSERT_TRUE(dst.HasImagingAnnot());
  ASSERT_EQ(dst.ImagingAnnot().ObjectsCount(), 1);
  EXPECT_NE(dst.ImagingAnnot().Objects()[0].get(), src.ImagingAnnot().Objects()[0].get());
  EXPECT_EQ(dst.ImagingAnnot().Objects()[0]->points, (std::vector<TPoint>{{1, 2}, {3, 4}}));
  ASSERT_TRUE(dst.HasInputICCProfile());
  EXPECT_EQ(dst.InputICCProfile().Raw().size(), 3u);
  EXPECT_FALSE(dst.HasDefaultICCProfile());
  ASSERT_NE(dst.EXIF_Bitmap(), nullptr);
  EXPECT_NE(dst.EXIF_Bitmap(), src.EXIF_Bitmap());
  EXPECT_EQ(dst.EXIF_Bitmap()->Width(), 4);
  EXPECT_EQ(dst.DICOM_Compression(), kqdcRLE);
  // The frame delay is not carried over: the source holds 40, the copy still reads 0.
  EXPECT_EQ(dst.MEDIAFILE_FrameDelayTime(), 0.0);

  // A source without palette or thumbnail removes them from the copy.
  TIOParamsVals empty(nullptr);
  dst.Assign(empty);
  EXPECT_EQ(dst.ColorMap(), nullptr);
  EXPECT_EQ(dst.EXIF_Bitmap(), nullptr);
  EXPECT_FALSE(dst.HasImagingAnnot());
}

TEST_F(Params, AssignCompressionInfoCopiesOptionsOnly) {
  TIOParamsVals src(nullptr), dst(nullptr);
  src.SetTIFF_Compression(ioTIFF_LZW);
  src.SetJPEG_Quality(33);
  src.SetPNG_Filter(ioPNG_FILTER_PAETH);
  src.SetTIFF_Orientation(8);
  src.SetDICOM_Compression(kqdcJPEG);
  src.SetWidth(99);
  src.SetFileName("x");
  dst.AssignCompressionInfo(src);
  EXPECT_EQ(dst.TIFF_Compression(), ioTIFF_LZW);
  EXPECT_EQ(dst.JPEG_Quality(), 33);
  EXPECT_EQ(dst.PNG_Filter(), ioPNG_FILTER_PAETH);
  // Orientation counts as an option here. It was set under its TIFF name and is read under the
  // EXIF one, which shares the value.
  EXPECT_EQ(dst.EXIF_Orientation(), 8);
  EXPECT_EQ(dst.DICOM_Compression(), kqdcJPEG);
  EXPECT_EQ(dst.Width(), 0);
  EXPECT_EQ(dst.FileName(), "");
}

TEST_F(Params, PaperSizes) {
  TIOParamsVals p(nullptr);
  // Sizes are in points, 72 to the inch: 612 x 1008 is 8.5 x 14 inches, which is Legal. The two
  // expectations differ only for 0 x 0, which PDF takes as automatic and PostScript as unknown.
  struct Case {
    int32_t w, h;
    TIOPDFPaperSize pdf, ps;
  } cases[] = {{0, 0, kqpAuto, kqpUnknown},
               {612, 1008, kqpLegal, kqpLegal},
               {600, 800, kqpUnknown, kqpUnknown},
               {1224, 792, kqpLedger, kqpLedger}};
  for (const Case& c : cases) {
    p.SetPDF_PaperWidth(c.w);
    p.SetPDF_PaperHeight(c.h);
    p.SetPS_PaperWidth(c.w);
    p.SetPS_PaperHeight(c.h);
    EXPECT_EQ(p.PDF_PaperSize(), c.pdf) << c.w << "x" << c.h;
    EXPECT_EQ(p.PS_PaperSize(), c.ps) << c.w << "x" << c.h;
  }
  p.SetPS_PaperSize(kqpA4);
  // Neither automatic nor unknown has dimensions of its own, so for PostScript both leave the A4
  // size in place.
  p.SetPS_PaperSize(kqpAuto);
  p.SetPS_PaperSize(kqpUnknown);
  EXPECT_EQ(p.PS_PaperWidth(), 595);
  EXPECT_EQ(p.PS_PaperHeight(), 842);
  // For PDF, automatic is stored as a size of 0, replacing the 1224 left by the last case; unknown
  // then changes nothing.
  p.SetPDF_PaperSize(kqpAuto);
  EXPECT_EQ(p.PDF_PaperWidth(), 0);
  p.SetPDF_PaperSize(kqpUnknown);
  EXPECT_EQ(p.PDF_PaperWidth(), 0);
}

TEST_F(Params, FileTypeTextAndDelay) {
  TIOParamsVals p(nullptr);
  // The cases run in order on one parameter set and build on each other: the second TIFF case sets
  // only the compression and relies on the file type chosen just before it.
  struct Case {
    std::function<void()> set;
    std::string text;
  } cases[] = {
      {[&] { p.SetFileType(ioJPEG), p.SetJPEG_ColorSpace(ioJPEG_GRAYLEV); },
       "JPEG Bitmap (JPEG) Gray level"},
      {[&] { p.SetFileType(ioJPEG), p.SetJPEG_ColorSpace(ioJPEG_RGB); }, "JPEG Bitmap (JPEG)"},
      {[&] { p.SetFileType(ioTIFF), p.SetTIFF_Compression(ioTIFF_PACKBITS); },
       "TIFF Bitmap (TIFF) PackBits RLE"},
      {[&] { p.SetTIFF_Compression(ioTIFF_UNKNOWN); }, "TIFF Bitmap (TIFF)"},
      {[&] { p.SetFileType(ioBMP), p.SetBMP_Version(ioBMP_BMOS2V2); },
       "Windows Bitmap (BMP) OS/2 v.2"},
      {[&] { p.SetFileType(ioTGA), p.SetTGA_Compressed(false); },
       "Targa Bitmap (TARGA) Uncompressed"},
      {[&] { p.SetFileType(ioPNG), p.SetPNG_Interlaced(true); },
       "Portable Network Graphics (PNG) Interlaced"},
      {[&] { p.SetFileType(ioRAW), p.SetRAW_Camera("Cam"); }, "Camera RAW (RAW) (Cam)"},
      {[&] { p.SetFileType(ioAVI); }, ""},
      {[&] { p.SetFileType(ioHDP); }, "Microsoft HD Photo (HDP)"},
  };
  for (Case& c : cases) {
    c.set();
    EXPECT_EQ(p.FileTypeStr(), c.text);
  }

  p.SetFileType(ioGIF);
  p.SetGIF_DelayTime(7);
  // GIF delays count hundredths of a second, so 7 becomes 70 milliseconds.
  EXPECT_EQ(p.ImageDelayTime(), 70);
  p.SetFileType(ioAVI);
  p.SetAVI_FrameDelayTime(33.5);
  // The AVI delay is rounded, 33.5 to 34, whereas the DICOM frame time below is cut off, 66.7 to
  // 66.
  EXPECT_EQ(p.ImageDelayTime(), 34);
  p.SetFileType(ioDICOM);
  p.DICOM_Tags().SetTagString(0x0018, 0x0040, "25", true);
  // This tag is a rate in frames per second: 1000 / 25 = 40 milliseconds.
  EXPECT_EQ(p.ImageDelayTime(), 40);
  // The rate is removed first, so that the next reading can come only from the frame time.
  p.DICOM_Tags().DeleteTag(0x0018, 0x0040, true);
  p.DICOM_Tags().SetTagString(0x0018, 0x1063, "66.7", true);
  EXPECT_EQ(p.ImageDelayTime(), 66);
  p.SetFileType(ioPNG);
  // A type without a delay reads 0, not a value left over from an earlier type.
  EXPECT_EQ(p.ImageDelayTime(), 0);
}

TEST_F(Params, XmpPacketGoesIntoDict) {
  TIOParamsVals p(nullptr);
  p.Dict().Insert("keep", 1);
  p.SetXMP_Info("");
  // An empty packet creates no entry, so the key's presence tells whether there is XMP.
  EXPECT_FALSE(p.Dict().HasKey("XMP"));
  p.SetXMP_Info("<rdf><title>T</title></rdf>");
  EXPECT_TRUE(p.Dict().HasKey("XMP"));
  EXPECT_TRUE(p.Dict().HasKey("keep"));
}

// A parameter file embeds the output profile, whose header carries a creation date: under a
// held clock two saves far enough apart for the wall clock's seconds to move write the same
// bytes, and the date a peer reads from the profile is the held clock's.
TEST_F(Params, SavesUnderAHeldClockAreTheSameByteForByte) {
  KQ_REQUIRE_PEERS("exiftool");
  TTempDir dir;
  const std::string first = dir.Path("first.params"), second = dir.Path("second.params");
  // Has to be in place before the first save and stay until KQTimeNow is read below, since all
  // three must see the same time.
  kqtest::TDrivenClock clock;
  TIOParamsVals(nullptr).SaveToFile(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  TIOParamsVals(nullptr).SaveToFile(second);
  const std::vector<uint8_t> a = ReadFileBytes(first), b = ReadFileBytes(second);
  // Two empty results would also compare equal, so this has to be checked first.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);

  // The profile: its signature "acsp" stands 36 bytes into it, its size in its first four.
  const char sig[] = "acsp";
  const auto at = std::search(a.begin(), a.end(), sig, sig + 4);
  ASSERT_NE(at, a.end());
  // Ensures that stepping back 36 bytes stays inside the buffer.
  ASSERT_GE(at - a.begin(), 36);
  const auto start = at - 36;
  // ICC numbers are big-endian: the bytes 00 00 0C 48 give 0x0C48, or 3144.
  const size_t size =
      (size_t{start[0]} << 24) | (size_t{start[1]} << 16) | (size_t{start[2]} << 8) | start[3];
  // The size comes from the file's own bytes, so it is held against what remains of the buffer
  // before the copy.
  ASSERT_LE(size, static_cast<size_t>(a.end() - start));
  const std::string icc = dir.Path("embedded.icc");
  WriteFileBytes(icc, std::vector<uint8_t>(start, start + static_cast<std::ptrdiff_t>(size)));
  const std::time_t now = static_cast<std::time_t>(KQTimeNow());
  std::tm utc{};
  ASSERT_NE(gmtime_r(&now, &utc), nullptr);
  char expected[32];
  // Laid out the way exiftool prints dates, so the two texts can be compared directly.
  std::strftime(expected, sizeof expected, "%Y:%m:%d %H:%M:%S", &utc);
  // The -s3 option prints the bare value without a tag name, which leaves just the date and a line
  // break.
  EXPECT_EQ(kqtest::CaptureText("exiftool -s3 -ProfileDateTime " + kqtest::ShellQuoted(icc)),
            std::string(expected) + "\n");
}

}  // namespace
