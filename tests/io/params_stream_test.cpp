// The parameter stream: round trips of every item, committed streams of
// older versions, the embedded TIFF as tiffdump reads it, and cut streams.

#include <gtest/gtest.h>

#include <concepts>
#include <cstring>

#include "core/dictionary.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "platform/color_transform.h"

namespace {

using ParamsStream = StartedLibrary;

// Whether values of T compare: a vector's operator== is declared whatever
// its elements are.
template <typename T>
constexpr bool kComparable = std::equality_comparable<T>;
// For a vector the question is put to its element type. Without this, a vector of a type that has
// no comparison would count as comparable and fail to compile inside Same.
template <typename T>
constexpr bool kComparable<std::vector<T>> = std::equality_comparable<T>;

// Equal values; the coder slots (functions) and the rationals a load kept
// are not compared.
template <typename T>
bool Same(const T& a, const T& b) {
  // The branch not taken is not instantiated, which is what lets types without an operator==
  // through. They always count as equal, so a difference in such a field has to be checked by name
  // in the test.
  if constexpr (kComparable<T>)
    return a == b;
  else
    return true;
}

// The names of the fields whose values differ.
std::vector<std::string> FieldDiffs(const TIOParamsVals& a, const TIOParamsVals& b) {
  std::vector<std::string> d;
// The same macro is passed for all three kinds of field in the list, so a field added to the list
// is compared without any change here. Only the accessor name N is used, both as the call and,
// through #N, as the text reported.
#define KQ_CMP(T, N, D, F) \
  if (!Same(a.N(), b.N())) d.push_back(#N);
  KQ_IO_PARAM_FIELDS(KQ_CMP, KQ_CMP, KQ_CMP)
#undef KQ_CMP
  return d;
}

// Takes the parameters by non-const reference because saving can create containers in them, as the
// first test below shows.
std::vector<uint8_t> Save(TIOParamsVals& p) {
  TMemoryStream s;
  p.SaveToStream(s);
  std::vector<uint8_t> b(static_cast<size_t>(s.Size()));
  std::memcpy(b.data(), s.Memory(), b.size());
  return b;
}

// Read errors are not caught here; the test of cut streams depends on their reaching the caller.
void Load(TIOParamsVals& p, const std::vector<uint8_t>& b) {
  TKQMemStream s(b.data(), static_cast<int64_t>(b.size()));
  p.LoadFromStream(s);
}

// Where the TIFF block starts and how long it is.
std::pair<size_t, int32_t> TIFFBlock(const std::vector<uint8_t>& b) {
  // The stream opens with four bytes of version, then a count of two-byte units, the units, the
  // block's length and the block. With 10 units the length is at 8 + 20 = 28 and the block starts
  // at 32. Nothing is checked against the size of the buffer, so pass only complete streams.
  int32_t units = 0, n = 0;
  std::memcpy(&units, b.data() + 4, 4);
  const size_t at = 8 + 2 * static_cast<size_t>(units);
  std::memcpy(&n, b.data() + at, 4);
  return {at + 4, n};
}

TEST_F(ParamsStream, DefaultObjectRoundTripsAndGainsTheCreatedContainers) {
  TIOParamsVals a(nullptr), b(nullptr);
  // Looked at before and after saving: the annotation and the output profile do not exist until
  // the save creates them. That is why a and b are compared only afterwards.
  EXPECT_FALSE(a.HasImagingAnnot());
  EXPECT_FALSE(a.HasOutputICCProfile());
  const std::vector<uint8_t> bytes = Save(a);
  EXPECT_TRUE(a.HasImagingAnnot());
  EXPECT_TRUE(a.HasOutputICCProfile());
  Load(b, bytes);
  EXPECT_EQ(FieldDiffs(a, b), std::vector<std::string>{});
  EXPECT_TRUE(b.HasImagingAnnot());
  EXPECT_TRUE(b.ImagingAnnot().IsEmpty());
  // The output profile created by the save is the sRGB one, and it arrives byte for byte.
  EXPECT_EQ(b.OutputICCProfile().Raw(), KQCmsSRGBProfileBytes());
  EXPECT_FALSE(b.InputICCProfile().IsValid());
  EXPECT_EQ(b.DICOM_Tags().Count(), 1);
  EXPECT_EQ(b.DICOM_Compression(), kqdcUncompressed);
  // Saving again gives the same bytes but for the profile's form.
  TIOParamsVals c(nullptr);
  Load(c, Save(b));
  EXPECT_EQ(FieldDiffs(b, c), std::vector<std::string>{});
}

// One value changed in every item of the stream (item numbers in comments).
void ChangeEveryItem(TIOParamsVals& p) {
  p.Dict().Insert("note", "kept");  // 2
  p.SetEXIF_HasEXIFData(true);      // 3: EXIF in the TIFF block
  p.SetEXIF_Make("Velk");
  p.SetEXIF_ResolutionUnit(2);        // resolutions are held in dots per inch
  p.SetEXIF_ExposureTime(0.004);      //
  p.SetEXIF_GPSVersionID("2.2.0.0");  //    GPS
  p.SetEXIF_GPSLatitude(-45.5);
  // The explicit length keeps the closing zero, which a plain literal would lose; the code is
  // eight bytes long.
  p.SetEXIF_UserCommentCode(std::string("UNICODE\0", 8));
  p.SetEXIF_UserComment("hello");
  p.SetXMP_Info("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");  // XMP
  // The two escaped bytes are one accented letter in UTF-8, so the name also tests text outside
  // ASCII.
  p.SetFileName("/tmp/caf\xc3\xa9.tif");                     // 4
  p.SetFileType(ioPNG);                                      // 5
  p.SetBitsPerSample(16);                                    // 6
  p.SetSamplesPerPixel(4);
  p.SetWidth(640);
  p.SetHeight(480);
  p.SetDpiX(72);
  p.SetDpiY(96);
  const TRGB pal[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};  // 7
  p.SetColorMap(pal, 3);
  // Sets the index of the single formats as well, which is why several item numbers share this
  // line. A format's own index set earlier would be overwritten.
  p.SetImageIndex(2);                  // 8 (and 12, 30, 45, 48, 68)
  p.SetImageCount(5);                  //   (and 17, 32, 64, 76)
  p.SetGetThumbnail(true);             // 9, 40
  p.SetEnableAdjustOrientation(true);  // 10, 40
  p.SetIsResource(true);               // 11
  p.SetTIFF_Compression(ioTIFF_LZW);   // 12
  p.SetTIFF_PhotometInterpret(ioTIFF_CMYK);
  p.SetTIFF_PlanarConf(2);
  p.SetTIFF_NewSubfileType(1);  // 13
  p.SetTIFF_XPos(11);           // 14
  p.SetTIFF_YPos(12);
  p.SetTIFF_DocumentName("doc");  // 15
  p.SetTIFF_ImageDescription("desc");
  p.SetTIFF_PageName("page");
  p.SetTIFF_PageNumber(3);  // 16
  p.SetTIFF_PageCount(9);
  p.SetTIFF_Orientation(6);                                                   // 18
  p.SetTIFF_JPEGQuality(55);                                                  // 19
  p.SetTIFF_JPEGColorSpace(ioJPEG_CMYK);                                      // 20
  p.SetTIFF_FillOrder(2);                                                     // 21
  p.SetTIFF_ZIPCompression(2);                                                // 22
  p.SetTIFF_SubIndex(1);                                                      // 23
  p.SetTIFF_ByteOrder(ioBigEndian);                                           // 24
  p.SetTIFF_GetTile(4);                                                       // 25
  p.SetTIFF_StripCount(8);                                                    // 26
  p.SetTIFF_BigTIFF(true);                                                    // 27
  p.SetTIFF_PhotoshopImageResources({'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0});  // 28
  p.SetTIFF_PhotoshopImageSourceData({1, 2, 3});
  p.SetGIF_Version("GIF87a");  // 29
  p.SetGIF_XPos(3);            // 30
  p.SetGIF_YPos(4);
  p.SetGIF_DelayTime(25);
  p.SetGIF_FlagTranspColor(true);  // 31
  p.SetGIF_TranspColor({9, 8, 7});
  p.SetGIF_Interlaced(true);
  p.SetGIF_WinWidth(99);
  p.SetGIF_WinHeight(98);
  p.SetGIF_Background({1, 1, 1});
  p.SetGIF_Ratio(49);
  p.GIF_Comments() = {"one", "two"};     // 33
  p.SetGIF_Action(ioGIF_RestorePrev);    // 34
  p.SetGIF_RAWLoad(true);                // 35
  p.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);  // 36
  p.SetJPEG_Quality(33);
  p.SetJPEG_DCTMethod(ioJPEG_FLOAT);
  p.SetJPEG_OptimalHuffman(true);
  p.SetJPEG_Smooth(20);
  p.SetJPEG_Progressive(true);
  p.SetJPEG_Scale(ioJPEG_QUARTER);                    // 37
  p.JPEG_MarkerList().AddMarker(0xFE, "comment", 7);  // 38
  p.SetOriginalWidth(1000);                           // 39
  p.SetOriginalHeight(800);
  p.SetJPEG_CromaSubsampling(ioJPEG_NONE);  // 41
  p.SetJ2000_ColorSpace(ioJ2000_YCbCr);     // 42
  p.SetJ2000_Rate(0.5);
  p.SetJ2000_ScalableBy(ioJ2000_Resolution);
  p.SetPCX_Version(3);  // 43
  p.SetPCX_Compression(ioPCX_UNCOMPRESSED);
  p.SetBMP_Version(ioBMP_BMOS2V2);
  p.SetBMP_Compression(ioBMP_RLE);
  p.SetBMP_HandleTransparency(true);  // 44
  p.SetICO_Background({5, 5, 5});     // 46
  // Read, changed and written back whole, so the entries other than index 1 keep their values.
  TIOICOSizes sizes = p.ICO_Sizes();  // 47
  sizes[1] = {32, 32};
  p.SetICO_Sizes(sizes);
  TIOICOBitCount bits = p.ICO_BitCount();
  bits[1] = 24;
  p.SetICO_BitCount(bits);
  p.SetCUR_XHotSpot(6);  // 48
  p.SetCUR_YHotSpot(7);
  p.SetCUR_Background({6, 6, 6});  // 49
  p.SetPNG_Interlaced(true);       // 50
  p.SetPNG_Background({2, 2, 2});
  p.SetPNG_Filter(ioPNG_FILTER_PAETH);
  p.SetPNG_Compression(9);
  // Keys and values are two lists matched by position, so they must stay equally long.
  p.PNG_TextKeys() = {"Title"};  // 51
  p.PNG_TextValues() = {"Lake"};
  p.DICOM_Tags().SetTagString(0x0010, 0x0010, "Doe", true);  // 52
  p.SetDICOM_WindowCenterOffset(1.5);                        // 53
  p.SetDICOM_Range(kqdrSetBlackWhite);
  p.SetDICOM_Compression(kqdcJPEG);  // 54
  p.SetDICOM_JPEGQuality(66);
  p.SetDICOM_J2000Rate(0.25);
  p.SetDICOM_RescaleIntercept(-1024);  // 55
  p.SetDICOM_RescaleSlope(2.5);
  p.SetPSD_LoadLayers(true);             // 56
  p.SetPSD_ReplaceLayers(false);         // 57
  p.SetPSD_HasPremultipliedAlpha(true);  // 58
  p.SetPSD_LargeDocumentFormat(true);    // 59
  p.SetPSD_SelectLayer("Layer 2");
  p.SetHDP_ImageQuality(0.7);  // 60
  p.SetHDP_Lossless(true);
  p.SetTGA_XPos(1);  // 61
  p.SetTGA_YPos(2);
  p.SetTGA_Compressed(false);
  p.SetTGA_Descriptor("d");
  p.SetTGA_Author("a");
  p.SetTGA_Date(40000);
  p.SetTGA_ImageName("n");
  p.SetTGA_Background({3, 3, 3});
  p.SetTGA_AspectRatio(1.5);
  p.SetTGA_Gamma(1.8);
  p.SetTGA_GrayLevel(true);
  p.IPTC_Info().AddStringItem(2, 120, "caption");  // 62
  p.PXM_Comments() = {"pnm"};                      // 63
  p.SetAVI_FrameDelayTime(33.5);                   // 64
  p.SetPS_PaperWidth(612);                         // 65
  p.SetPS_PaperHeight(792);
  p.SetPS_Compression(ioPS_JPEG);
  p.SetPS_Title("ps");
  p.SetPDF_PaperWidth(100);  // 66
  p.SetPDF_PaperHeight(200);
  p.SetPDF_Compression(ioPDF_LZW);
  p.SetPDF_Title("t");  // 67
  p.SetPDF_Author("au");
  p.SetPDF_Subject("s");
  p.SetPDF_Keywords("k");
  p.SetPDF_Creator("c");
  p.SetPDF_Producer("pr");
  auto mark = std::make_unique<TKQImagingObject>();  // 69, through the TIFF block
  // The fields are filled in while mark still owns the object; after the move into the list mark
  // is null.
  mark->attrib.uType = kqoiHollowRect;
  mark->attrib.lrBounds = TRect{1, 2, 30, 40};
  p.ImagingAnnot().Objects().push_back(std::move(mark));
  p.PictrelAnnot().SetData({'K', 'Q', 'V', '1'});  // 70
  const uint8_t icc[4] = {1, 2, 3, 4};
  // The three profiles take 4, 3 and 2 bytes of the same array, so a mix-up between them shows in
  // the length. The bytes are no real profile: the raw content must survive without being valid.
  p.InputICCProfile().LoadFromBuffer(icc, 4);  // 71
  p.OutputICCProfile().LoadFromBuffer(icc, 3);
  p.DefaultICCProfile().LoadFromBuffer(icc, 2);  // 72
  p.SetRAW_HalfSize(true);                       // 73
  p.SetRAW_Gamma(0.45);
  p.SetRAW_Bright(1.1);
  p.SetRAW_RedScale(1.2);
  p.SetRAW_BlueScale(1.3);
  p.SetRAW_QuickInterpolate(false);
  p.SetRAW_UseAutoWB(true);
  p.SetRAW_UseCameraWB(true);
  p.SetRAW_FourColorRGB(true);
  p.SetRAW_Camera("cam");
  p.SetRAW_GetExifThumbnail(false);
  p.SetRAW_AutoAdjustColors(true);      // 74
  p.SetRAW_ExtraParams("-w");           // 75
  p.SetMEDIAFILE_FrameDelayTime(41.5);  // 76
  p.SetBMPRAW_ChannelOrder(coBGR);      // 77
  p.SetBMPRAW_Planes(plPlanar);
  p.SetBMPRAW_RowAlign(32);
  p.SetBMPRAW_HeaderSize(10);
  p.SetBMPRAW_DataFormat(dfTextHex);  // 78
}

TEST_F(ParamsStream, OneChangedValuePerItemSurvives) {
  TIOParamsVals a(nullptr), b(nullptr);
  ChangeEveryItem(a);
  const std::vector<uint8_t> bytes = Save(a);
  // Makes sure that the metadata really went into the TIFF block, so that the checks below do not
  // pass on an empty one.
  EXPECT_GT(TIFFBlock(bytes).second, 100);
  Load(b, bytes);
  // EXIF_Tags lists the tagged fields in the order they were read; the
  // TIFF reader's own orientation switch is not part of the stream.
  std::vector<std::string> diffs = FieldDiffs(a, b);
  // Erasing a name that is not in the list does nothing, so the test holds whether or not the two
  // fields differ.
  std::erase(diffs, "EXIF_Tags");
  std::erase(diffs, "TIFF_EnableAdjustOrientation");
  EXPECT_EQ(diffs, std::vector<std::string>{});
  // Fixed values are checked in addition to the comparison of a with b, because that skips types
  // it cannot compare and would miss a value that was wrong in both.
  EXPECT_EQ(b.Dict().GetString("note"), "kept");
  EXPECT_EQ(b.EXIF_Make(), "Velk");
  EXPECT_DOUBLE_EQ(b.EXIF_GPSLatitude(), -45.5);
  ASSERT_EQ(b.ColorMapCount(), 3);
  EXPECT_EQ(b.ColorMap()[2], (TRGB{7, 8, 9}));
  ASSERT_EQ(b.JPEG_MarkerList().Count(), 1);
  // DICOM values have an even length, so the three letters come back with a space added.
  EXPECT_EQ(b.DICOM_Tags().GetTagString(0x0010, 0x0010), "Doe ");
  // The added name and the one tag that a fresh object already carries.
  EXPECT_EQ(b.DICOM_Tags().Count(), 2);
  EXPECT_EQ(b.DICOM_Compression(), kqdcJPEG);
  EXPECT_EQ(b.IPTC_Info().Count(), 1);
  EXPECT_EQ(b.ImagingAnnot().ObjectsCount(), 1);
  // The annotations are compared through their saved bytes, which cover the object's type and
  // bounds as well as the count.
  EXPECT_EQ(b.ImagingAnnot().SaveToStandardBuffer(), a.ImagingAnnot().SaveToStandardBuffer());
  EXPECT_EQ(b.PictrelAnnot().Data(), a.PictrelAnnot().Data());
  EXPECT_EQ(b.InputICCProfile().Raw(), a.InputICCProfile().Raw());
  EXPECT_EQ(b.OutputICCProfile().Raw(), a.OutputICCProfile().Raw());
  EXPECT_EQ(b.DefaultICCProfile().Raw(), a.DefaultICCProfile().Raw());

  // The same through a file.
  TTempDir dir;
  a.SaveToFile(dir / "p.bin");
  TIOParamsVals c(nullptr);
  c.LoadFromFile(dir / "p.bin");
  // The file holds exactly the bytes of the stream, with nothing added around them. It also shows
  // that saving the same object twice gives the same result.
  EXPECT_EQ(ReadFileBytes(dir / "p.bin"), bytes);
  EXPECT_EQ(c.PDF_Producer(), "pr");
  EXPECT_THROW(c.LoadFromFile(dir / "missing.bin"), std::exception);
}

TEST_F(ParamsStream, TheEmbeddedTIFFIsATIFFThatCarriesTheMetadata) {
  KQ_REQUIRE_PEERS("tiffdump");
  TIOParamsVals a(nullptr);
  a.SetEXIF_HasEXIFData(true);
  a.SetEXIF_Make("Velk");
  a.SetEXIF_FNumber(2.8);
  const std::vector<uint8_t> bytes = Save(a);
  const auto [at, n] = TIFFBlock(bytes);
  // A TIFF header alone takes 8 bytes, so more than that means a directory follows.
  ASSERT_GT(n, 8);
  TTempDir dir;
  WriteFileBytes(dir / "block.tif",
                 std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n));
  // An independent program reads the block, so a mistake shared by the library's own writer and
  // reader cannot hide.
  const std::string dump = kqtest::CaptureText("tiffdump " + (dir / "block.tif"));
  EXPECT_NE(dump.find("34665"), std::string::npos) << dump;  // the EXIF directory
  EXPECT_NE(dump.find("Velk"), std::string::npos) << dump;

  // The block is read as its one page whatever index the reader holds.
  TIOParamsVals b(nullptr);
  // Index 3 would point past the only page there is; the load must not use it for the embedded
  // block.
  b.SetTIFF_ImageIndex(3);
  Load(b, bytes);
  EXPECT_EQ(b.EXIF_Make(), "Velk");
  EXPECT_DOUBLE_EQ(b.EXIF_FNumber(), 2.8);
}

TEST_F(ParamsStream, CutStreamsRaiseTheReadError) {
  TIOParamsVals a(nullptr);
  ChangeEveryItem(a);
  const std::vector<uint8_t> bytes = Save(a);
  // Each length below 400 is tried, then every thirteenth to save time: 399, 400, 413. The full
  // length is left out, since that one must load. Even the empty stream at 0 has to raise the
  // error.
  for (size_t cut = 0; cut < bytes.size(); cut += (cut < 400 ? 1 : 13)) {
    // A fresh object each time, so nothing left by an earlier partial load can affect the next.
    TIOParamsVals b(nullptr);
    EXPECT_THROW(Load(b, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)), EReadError)
        << cut;
  }
  std::vector<uint8_t> future = bytes;
  // Overwrites the lowest byte of the version, so an otherwise intact stream claims version 53 and
  // is refused.
  future[0] = 53;
  TIOParamsVals b(nullptr);
  EXPECT_THROW(Load(b, future), EReadError);
}

// ------------------------------------------------------------ older versions

std::vector<uint8_t> Fixture(const std::string& Name) {
  return ReadFileBytes(kqtest::TestDataPath("params/" + Name));
}

TEST_F(ParamsStream, Version0) {
  const std::vector<uint8_t> bytes = Fixture("v0.bin");
  // Stops with a clear failure if the stored stream is missing or empty, before the load raises a
  // less telling one.
  ASSERT_FALSE(bytes.empty());
  TIOParamsVals p(nullptr);
  // The values set before the load tell two cases apart: what the old stream resets and what it
  // leaves alone. Starting from defaults, a field that was skipped and one that was reset to its
  // default would look the same.
  p.SetImageIndex(3);
  p.SetCUR_XHotSpot(5);
  p.SetJPEG_Scale(ioJPEG_HALF);
  p.SetGIF_ImageCount(4);
  Load(p, bytes);
  EXPECT_EQ(p.FileName(), "old.bmp");
  EXPECT_EQ(p.FileType(), ioBMP);
  EXPECT_EQ(p.Width(), 20);
  EXPECT_EQ(p.DpiY(), 150);
  ASSERT_EQ(p.ColorMapCount(), 2);
  EXPECT_EQ(p.ColorMap()[1], (TRGB{255, 255, 255}));
  EXPECT_EQ(p.TIFF_Compression(), ioTIFF_PACKBITS);
  EXPECT_EQ(p.TIFF_PageName(), "p1");
  EXPECT_EQ(p.GIF_Version(), "GIF87a");
  EXPECT_EQ(p.GIF_TranspColor(), (TRGB{10, 20, 30}));
  EXPECT_EQ(p.JPEG_Quality(), 90);
  EXPECT_EQ(p.BMP_Version(), ioBMP_BMOS2V1);
  EXPECT_EQ(p.PNG_Compression(), 7);
  // The icon and cursor places held words that are dropped.
  EXPECT_EQ(p.ICO_ImageIndex(), 0);
  EXPECT_EQ(p.CUR_ImageIndex(), 0);
  EXPECT_EQ(p.CUR_XHotSpot(), 0);
  // Items of later versions keep their values.
  EXPECT_EQ(p.ImageIndex(), 3);
  EXPECT_EQ(p.JPEG_Scale(), ioJPEG_HALF);
  EXPECT_EQ(p.GIF_ImageCount(), 4);
}

TEST_F(ParamsStream, Version44) {
  const std::vector<uint8_t> bytes = Fixture("v44.bin");
  ASSERT_FALSE(bytes.empty());
  TIOParamsVals p(nullptr);
  // These five fields have no place in a version 44 stream; the checks at the end expect them
  // unchanged after the load.
  p.SetTIFF_NewSubfileType(2);
  p.SetGIF_RAWLoad(true);
  p.SetDICOM_WindowCenterOffset(3.5);
  p.SetPSD_SelectLayer("mine");
  p.SetTIFF_StripCount(6);
  Load(p, bytes);
  // The two delays hold different numbers, so swapping the AVI and the media file item would be
  // noticed.
  EXPECT_DOUBLE_EQ(p.AVI_FrameDelayTime(), 40.0);
  EXPECT_DOUBLE_EQ(p.MEDIAFILE_FrameDelayTime(), 20.0);
  EXPECT_EQ(p.FileName(), "v44.jpg");
  EXPECT_TRUE(p.IsResource());
  EXPECT_EQ(p.JPEG_CromaSubsampling(), ioJPEG_MEDIUM);
  EXPECT_EQ(p.RAW_ExtraParams(), "-q 3");
  EXPECT_DOUBLE_EQ(p.HDP_ImageQuality(), 0.5);
  EXPECT_EQ(p.DICOM_Tags().GetTagString(0x0010, 0x0010), "Roe ");
  EXPECT_EQ(p.TIFF_NewSubfileType(), 2);
  EXPECT_TRUE(p.GIF_RAWLoad());
  EXPECT_EQ(p.DICOM_WindowCenterOffset(), 3.5);
  EXPECT_EQ(p.PSD_SelectLayer(), "mine");
  EXPECT_EQ(p.TIFF_StripCount(), 6);
}

TEST_F(ParamsStream, Version51) {
  const std::vector<uint8_t> bytes = Fixture("v51.bin");
  ASSERT_FALSE(bytes.empty());
  TIOParamsVals p(nullptr);
  // The rescale slope is still absent in version 51, so 4 must survive the load. The selected
  // layer, kept by the version 44 load above, is read from the stream here.
  p.SetDICOM_RescaleSlope(4);
  Load(p, bytes);
  EXPECT_EQ(p.Dict().GetString("a"), "b");
  EXPECT_TRUE(p.TIFF_BigTIFF());
  EXPECT_EQ(p.TIFF_PhotoshopImageResources().size(), 10u);
  EXPECT_EQ(p.PSD_SelectLayer(), "Top");
  EXPECT_EQ(p.PictrelAnnot().Data(), (std::vector<uint8_t>{'K', 'Q', 'V'}));
  EXPECT_DOUBLE_EQ(p.AVI_FrameDelayTime(), 12.5);
  EXPECT_EQ(p.DICOM_RescaleSlope(), 4);
}

}  // namespace
