// Text keys of the parameters: every key of the list reads, the writable
// ones write, and the listed cases of parsing and formatting hold.

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "io/params.h"
#include "io/pictrel_io.h"
#include "io_test_support.h"
#include "platform/locale_format.h"

namespace {

using ParamsKeys = StartedLibrary;

// Every key GetProperty knows, in its order of tests.
const char* const kKeys[] = {
    "FILENAME",
    "FILETYPESTR",
    "FILETYPE",
    "BITSPERSAMPLE",
    "SAMPLESPERPIXEL",
    "WIDTH",
    "HEIGHT",
    "DPIX",
    "DPIY",
    "COLORMAPITEM",
    "COLORMAPCOUNT",
    "ISNATIVEPIXELFORMAT",
    "ENABLEADJUSTORIENTATION",
    "ABORTING",
    "TIFF_COMPRESSIONSTR",
    "TIFF_COMPRESSION",
    "TIFF_IMAGEINDEX",
    "TIFF_SUBINDEX",
    "TIFF_IMAGECOUNT",
    "TIFF_JPEGQUALITY",
    "TIFF_ZIPCOMPRESSION",
    "TIFF_STRIPCOUNT",
    "TIFF_PHOTOMETINTEPRETSTR",
    "TIFF_PHOTOMETINTEPRET",
    "TIFF_PLANARCONF",
    "TIFF_NEWSUBFILETYPE",
    "TIFF_XPOS",
    "TIFF_YPOS",
    "TIFF_GETTILE",
    "TIFF_DOCUMENTNAME",
    "TIFF_IMAGEDESCRIPTION",
    "TIFF_PAGENAME",
    "TIFF_PAGENUMBER",
    "TIFF_PAGECOUNT",
    "TIFF_JPEGCOLORSPACE",
    "TIFF_FILLORDER",
    "TIFF_ORIENTATION",
    "TIFF_ENABLEADJUSTORIENTATION",
    "TIFF_BYTEORDER",
    "DCX_IMAGEINDEX",
    "AVI_FRAMECOUNT",
    "AVI_FRAMEDELAYTIME",
    "GIF_VERSION",
    "GIF_IMAGEINDEX",
    "GIF_IMAGECOUNT",
    "GIF_XPOS",
    "GIF_YPOS",
    "GIF_DELAYTIME",
    "GIF_TRANSPARENT",
    "GIF_TRANSPCOLOR",
    "GIF_INTERLACED",
    "GIF_WINWIDTH",
    "GIF_WINHEIGHT",
    "GIF_BACKGROUND",
    "GIF_RATIO",
    "JPEG_COLORSPACE",
    "JPEG_QUALITY",
    "JPEG_DCTMETHOD",
    "JPEG_OPTIMALHUFFMAN",
    "JPEG_SMOOTH",
    "JPEG_PROGRESSIVE",
    "JPEG_SCALE_USED",
    "JPEG_SCALE",
    "JPEG_ENABLEADJUSTORIENTATION",
    "JPEG_GETEXIFTHUMBNAIL",
    "JPEG_WARNINGTOT",
    "JPEG_WARNINGCODE",
    "JPEG_ORIGINALWIDTH",
    "JPEG_ORIGINALHEIGHT",
    "ORIGINALWIDTH",
    "ORIGINALHEIGHT",
    "JPEG_CROMASUBSAMPLING",
    "PCX_VERSION",
    "PCX_COMPRESSION",
    "BMP_VERSION",
    "BMP_COMPRESSION",
    "BMP_HANDLETRANSPARENCY",
    "BMPRAW_CHANNELORDER",
    "BMPRAW_PLANES",
    "BMPRAW_ROWALIGN",
    "BMPRAW_HEADERSIZE",
    "BMPRAW_DATAFORMAT",
    "ICO_IMAGEINDEX",
    "ICO_BACKGROUND",
    "CUR_IMAGEINDEX",
    "CUR_XHOTSPOT",
    "CUR_YHOTSPOT",
    "CUR_BACKGROUND",
    "PNG_INTERLACED",
    "PNG_BACKGROUND",
    "PNG_FILTER",
    "PNG_COMPRESSION",
    "PSD_LOADLAYERS",
    "PSD_REPLACELAYERS",
    "PSD_HASPREMULTIPLIEDALPHA",
    "HDP_IMAGEQUALITY",
    "HDP_LOSSLESS",
    "TGA_XPOS",
    "TGA_YPOS",
    "TGA_COMPRESSED",
    "TGA_DESCRIPTOR",
    "TGA_AUTHOR",
    "TGA_DATE",
    "TGA_IMAGENAME",
    "TGA_BACKGROUND",
    "TGA_ASPECTRATIO",
    "TGA_GAMMA",
    "TGA_GRAYLEVEL",
    "J2000_COLORSPACE",
    "J2000_RATE",
    "J2000_SCALABLEBY",
    "PS_PAPERWIDTH",
    "PS_PAPERHEIGHT",
    "PS_COMPRESSION",
    "PS_TITLE",
    "PDF_PAPERWIDTH",
    "PDF_PAPERHEIGHT",
    "PDF_COMPRESSION",
    "PDF_TITLE",
    "PDF_AUTHOR",
    "PDF_SUBJECT",
    "PDF_KEYWORDS",
    "PDF_CREATOR",
    "PDF_PRODUCER",
    "EXIF_HASEXIF",
    "EXIF_IMAGEDESCRIPTION",
    "EXIF_MAKE",
    "EXIF_MODEL",
    "EXIF_ORIENTATION",
    "EXIF_XRESOLUTION",
    "EXIF_YRESOLUTION",
    "EXIF_RESOLUTIONUNIT",
    "EXIF_SOFTWARE",
    "EXIF_DATETIME",
    "EXIF_COPYRIGHT",
    "EXIF_EXPOSURETIME",
    "EXIF_FNUMBER",
    "EXIF_EXPOSUREPROGRAM",
    "EXIF_EXIFVERSION",
    "EXIF_DATETIMEORIGINAL",
    "EXIF_DATETIMEDIGITIZED",
    "EXIF_COMPRESSEDBITSPERPIXEL",
    "EXIF_SHUTTERSPEEDVALUE",
    "EXIF_APERTUREVALUE",
    "EXIF_BRIGHTNESSVALUE",
    "EXIF_EXPOSUREBIASVALUE",
    "EXIF_MAXAPERTUREVALUE",
    "EXIF_SUBJECTDISTANCE",
    "EXIF_METERINGMODE",
    "EXIF_LIGHTSOURCE",
    "EXIF_FLASH",
    "EXIF_FOCALLENGTH",
    "EXIF_SUBSECTIME",
    "EXIF_SUBSECTIMEORIGINAL",
    "EXIF_SUBSECTIMEDIGITIZED",
    "EXIF_FLASHPIXVERSION",
    "EXIF_COLORSPACE",
    "EXIF_EXIFIMAGEWIDTH",
    "EXIF_EXIFIMAGEHEIGHT",
    "EXIF_RELATEDSOUNDFILE",
    "EXIF_FOCALPLANEXRESOLUTION",
    "EXIF_FOCALPLANEYRESOLUTION",
    "EXIF_FOCALPLANERESOLUTIONUNIT",
    "EXIF_EXPOSUREINDEX",
    "EXIF_SENSINGMETHOD",
    "EXIF_FILESOURCE",
    "EXIF_SCENETYPE",
    "EXIF_USERCOMMENT",
    "EXIF_USERCOMMENTCODE",
    "EXIF_EXPOSUREMODE",
    "EXIF_WHITEBALANCE",
    "EXIF_DIGITALZOOMRATIO",
    "EXIF_FOCALLENGTHIN35MMFILM",
    "EXIF_SCENECAPTURETYPE",
    "EXIF_GAINCONTROL",
    "EXIF_CONTRAST",
    "EXIF_SATURATION",
    "EXIF_SHARPNESS",
    "EXIF_SUBJECTDISTANCERANGE",
    "EXIF_IMAGEUNIQUEID",
    "EXIF_ARTIST",
    "EXIF_ISOSPEEDRATINGS0",
    "EXIF_ISOSPEEDRATINGS1",
    "EXIF_XPRATING",
    "EXIF_XPTITLE",
    "EXIF_XPCOMMENT",
    "EXIF_XPAUTHOR",
    "EXIF_XPKEYWORDS",
    "EXIF_XPSUBJECT",
    "EXIF_WHITEPOINT0",
    "EXIF_WHITEPOINT1",
    "EXIF_YCBCRCOEFFICIENTS0",
    "EXIF_YCBCRCOEFFICIENTS1",
    "EXIF_YCBCRCOEFFICIENTS2",
    "EXIF_YCBCRPOSITIONING",
    "EXIF_GPSVERSIONID",
    "EXIF_GPSLATITUDE",
    "EXIF_GPSLATITUDEREF",
    "EXIF_GPSLATITUDEDEGREES",
    "EXIF_GPSLATITUDEMINUTES",
    "EXIF_GPSLATITUDESECONDS",
    "EXIF_GPSLONGITUDE",
    "EXIF_GPSLONGITUDEREF",
    "EXIF_GPSLONGITUDEDEGREES",
    "EXIF_GPSLONGITUDEMINUTES",
    "EXIF_GPSLONGITUDESECONDS",
    "EXIF_GPSALTITUDEREF",
    "EXIF_GPSALTITUDE",
    "EXIF_GPSTIMESTAMPHOUR",
    "EXIF_GPSTIMESTAMPMINUTE",
    "EXIF_GPSTIMESTAMPSECOND",
    "EXIF_GPSSATELLITES",
    "EXIF_GPSSTATUS",
    "EXIF_GPSMEASUREMODE",
    "EXIF_GPSDOP",
    "EXIF_GPSSPEEDREF",
    "EXIF_GPSSPEED",
    "EXIF_GPSTRACKREF",
    "EXIF_GPSTRACK",
    "EXIF_GPSIMGDIRECTIONREF",
    "EXIF_GPSIMGDIRECTION",
    "EXIF_GPSMAPDATUM",
    "EXIF_GPSDESTLATITUDEREF",
    "EXIF_GPSDESTLATITUDEDEGREES",
    "EXIF_GPSDESTLATITUDEMINUTES",
    "EXIF_GPSDESTLATITUDESECONDS",
    "EXIF_GPSDESTLONGITUDEREF",
    "EXIF_GPSDESTLONGITUDEDEGREES",
    "EXIF_GPSDESTLONGITUDEMINUTES",
    "EXIF_GPSDESTLONGITUDESECONDS",
    "EXIF_GPSDESTBEARINGREF",
    "EXIF_GPSDESTBEARING",
    "EXIF_GPSDESTDISTANCEREF",
    "EXIF_GPSDESTDISTANCE",
    "EXIF_GPSDATESTAMP",
    "RAW_HALFSIZE",
    "RAW_GAMMA",
    "RAW_BRIGHT",
    "RAW_REDSCALE",
    "RAW_BLUESCALE",
    "RAW_QUICKINTERPOLATE",
    "RAW_USEAUTOWB",
    "RAW_USECAMERAWB",
    "RAW_FOURCOLORRGB",
    "RAW_CAMERA",
    "RAW_GETEXIFTHUMBNAIL",
    "RAW_AUTOADJUSTCOLORS",
    "RAW_EXTRAPARAMS",
    "MEDIAFILE_FRAMECOUNT",
    "MEDIAFILE_FRAMEDELAYTIME",
    "IMAGEINDEX",
    "IMAGECOUNT",
    "GETTHUMBNAIL",
    "ISRESOURCE",
    "XMP_INFO",
};

// Keys that can be read but ignore writes. The nine names here and the 246 writable keys counted
// below add up to the 255 of the full list, so a key that changes sides must change this table and
// that count together.
const char* const kReadOnly[] = {
    "FILENAME",        "FILETYPESTR",         "FILETYPE",
    "COLORMAPCOUNT",   "TIFF_COMPRESSIONSTR", "TIFF_PHOTOMETINTEPRETSTR",
    "TIFF_IMAGECOUNT", "GIF_IMAGECOUNT",      "PSD_HASPREMULTIPLIEDALPHA"};

// Compares the text exactly, case included, so it suits the upper-case names of the key table and
// not the looser spellings that GetProperty accepts.
bool IsReadOnly(const std::string& k) {
  for (const char* r : kReadOnly)
    if (k == r) return true;
  return false;
}

// Takes a snapshot of every key in table order, so element k belongs to kKeys[k]. The test below
// relies on that to find a key's old value, and compares whole snapshots to catch a write that
// lands in some other key.
std::vector<std::string> AllValues(TIOParamsVals& p) {
  std::vector<std::string> v;
  for (const char* k : kKeys) v.push_back(p.GetProperty(k));
  return v;
}

TEST_F(ParamsKeys, EveryKeyReadsAndTheWritableOnesWrite) {
  // Guards the table itself: a key dropped from it by accident would otherwise just go untested.
  ASSERT_EQ(std::size(kKeys), 255u);
  // The parameters are taken from a component because ABORTING is passed on to the owner; on
  // parameters without one the write has no effect, and that key would fail as unchanged.
  TPictrelIO io(nullptr);
  TIOParamsVals& p = io.Params();
  const TRGB pal[4] = {};
  // Gives the palette keys entries to work on. An index outside the palette reads as empty text
  // and ignores writes, so without this COLORMAPITEM could not show a change.
  p.SetColorMap(pal, 4);
  int writable = 0;
  for (size_t k = 0; k < std::size(kKeys); ++k) {
    const char* key = kKeys[k];
    // Stops at once on an unknown key, since comparing values of a key that does not exist would
    // mean nothing.
    ASSERT_NE(p.GetProperty(key), "INVALID PROPERTY") << key;
    // Taken anew for each key, because earlier rounds leave their values behind and some keys
    // write several fields; IMAGEINDEX, for one, sets the index of six formats.
    const std::vector<std::string> before = AllValues(p);
    // A value of each kind; one of them differs from what the key holds.
    const std::string date = KQDateToStr(p.TGA_Date() + 3);
    bool changed = false;
    for (const std::string& value : {std::string("7"), std::string("1"), std::string("0"), date}) {
      p.SetProperty(key, value);
      // Checked after each write and never reset, because the last value written may well be the
      // one the key began with: a switch that starts at 0 changes on "1" and is back at 0 in the
      // end.
      if (p.GetProperty(key) != before[k]) changed = true;
    }
    if (IsReadOnly(key)) {
      // Stricter than looking at the key alone: after all four writes no key in the table may have
      // moved.
      EXPECT_EQ(AllValues(p), before) << key;
    } else {
      EXPECT_TRUE(changed) << key;
      // Adds 1 for true, so a writable key that never changed lowers the total as well as failing
      // above.
      writable += changed;
    }
  }
  EXPECT_EQ(writable, 246);
}

TEST_F(ParamsKeys, FieldsOutsideTheListAreNoKeys) {
  TIOParamsVals p(nullptr);
  // Some of these have accessors in the class but no text key. Others are near misses: the real
  // keys are spelled TIFF_PHOTOMETINTEPRET, without the second R, and EXIF_HASEXIF. Correcting the
  // spelling in the key list would break callers that use the existing names.
  for (const char* key : {"GIF_RAWLOAD", "TIFF_BIGTIFF", "DICOM_RANGE", "PSD_SELECTLAYER",
                          "TIFF_PHOTOMETINTERPRET", "EXIF_HASEXIFDATA", "NOSUCHKEY", ""}) {
    EXPECT_EQ(p.GetProperty(key), "INVALID PROPERTY") << key;
    p.SetProperty(key, "1");
  }
  // Shows that the refused writes of "1" did not reach the fields behind the similar names.
  EXPECT_FALSE(p.GIF_RAWLoad());
  EXPECT_FALSE(p.TIFF_BigTIFF());
}

TEST_F(ParamsKeys, FormattingCases) {
  TIOParamsVals p(nullptr);
  p.SetDpiX(300);
  // Key names are matched without regard to case.
  EXPECT_EQ(p.GetProperty("dpix"), "300");
  EXPECT_EQ(p.GetProperty("D\tPI\x7fX"), "300");  // control characters dropped
  p.SetGIF_Background({255, 255, 255});
  EXPECT_EQ(p.GetProperty("GIF_BACKGROUND"), "255, 255, 255");
  // Copied into a string because the pointer setlocale returns may be overwritten by the next
  // call.
  const std::string old = setlocale(LC_ALL, nullptr);
  const bool german = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // Numbers must be written with a point even where the locale uses a comma, since the text is
  // meant to read back the same everywhere. If the locale could not be set, this line runs under
  // the old one and proves less, which is reported further down.
  EXPECT_EQ(p.GetProperty("J2000_RATE"), "0.07");
  // Put back before anything else runs, as the locale belongs to the whole process and would leak
  // into later tests. The check above is an EXPECT, so a failure there still reaches this line.
  setlocale(LC_ALL, old.c_str());
  if (!german) KQ_MISSING_PREREQUISITE("the de_DE.UTF-8 locale");
  p.SetTIFF_Compression(ioTIFF_ZIP);
  EXPECT_EQ(p.GetProperty("TIFF_COMPRESSIONSTR"), "ZIP");
  // A value with no name of its own; the text form must answer UNKNOWN rather than fail.
  p.SetTIFF_Compression(static_cast<TIOTIFFCompression>(40));
  EXPECT_EQ(p.GetProperty("TIFF_COMPRESSIONSTR"), "UNKNOWN");
  p.SetTIFF_PhotometInterpret(ioTIFF_CIELAB);
  EXPECT_EQ(p.GetProperty("TIFF_PHOTOMETINTEPRETSTR"), "CIELAB");
  // The same field seen through two keys: one gives the name, the other the number of the
  // enumeration.
  EXPECT_EQ(p.GetProperty("TIFF_PHOTOMETINTEPRET"), "7");
  p.SetOriginalWidth(123);
  // The value set through the general setter is also what the JPEG key reads.
  EXPECT_EQ(p.GetProperty("JPEG_ORIGINALWIDTH"), "123");
  EXPECT_EQ(p.GetProperty("TGA_DATE"), KQDateToStr(p.TGA_Date()));
}

TEST_F(ParamsKeys, ParsingCases) {
  TIOParamsVals p(nullptr);
  // One row is a key, the text written and the text read back. Unreadable numbers fall back to a
  // value that depends on the key: 0 for the JPEG quality, -1 for the tile, 8 for the bits. A
  // comma is taken as a decimal point, and a colour part that cannot be read becomes 0, so "10, x"
  // gives "10, 0, 0".
  struct TCase {
    const char* key;
    const char* value;
    const char* reads;
  } cases[] = {
      {"JPEG_QUALITY", "many", "0"},
      {"TIFF_GETTILE", "many", "-1"},
      {"BITSPERSAMPLE", "x", "8"},
      {"PS_PAPERHEIGHT", "x", "842"},
      {"PDF_PAPERWIDTH", "x", "595"},
      {"EXIF_XPRATING", "x", "-1"},
      {"HDP_IMAGEQUALITY", "0,5", "0.5"},
      {"J2000_RATE", "0.25", "0.25"},
      {"GIF_TRANSPARENT", "t", "1"},
      {"GIF_TRANSPARENT", "yes", "0"},
      {"GIF_TRANSPARENT", "True", "1"},
      {"PNG_BACKGROUND", "10, x", "10, 0, 0"},
      {"TIFF_PHOTOMETINTEPRET", "5", "5"},
      {"JPEG_DCTMETHOD", "9", "9"},  // no range test for enumerations
      {"PS_TITLE", " Two words ", " Two words "},
      {"EXIF_GPSLATITUDE", "-12.5", "-12.5"},
      {"EXIF_WHITEPOINT1", "0.3", "0.3"},
      {"EXIF_ISOSPEEDRATINGS0", "200", "200"},
  };
  // All rows run on one object in order, and that matters for GIF_TRANSPARENT: "yes" follows "t",
  // so reading 0 shows that an unknown word writes false instead of leaving the earlier 1.
  for (const TCase& c : cases) {
    p.SetProperty(c.key, c.value);
    EXPECT_EQ(p.GetProperty(c.key), c.reads) << c.key << " " << c.value;
  }
  // The -12.5 written in the table also set the reference letter: a negative latitude is south.
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "S");
  EXPECT_EQ(p.JPEG_DCTMethod(), 9);

  p.SetProperty("EXIF_EXPOSURETIME", "0.01");
  // Counting, rather than searching, also rules out a tag listed twice. Writing -1 below takes the
  // tag off the list again, so the list holds just the fields that are set.
  EXPECT_EQ(std::count(p.EXIF_Tags().begin(), p.EXIF_Tags().end(), 0x829A), 1);
  p.SetProperty("EXIF_EXPOSURETIME", "-1");
  EXPECT_EQ(std::count(p.EXIF_Tags().begin(), p.EXIF_Tags().end(), 0x829A), 0);

  const TRGB pal[4] = {};
  p.SetColorMap(pal, 4);
  p.SetProperty("COLORMAPITEM3", "10, 20, 30");
  // The text is red, green, blue while TRGB is filled blue first, hence the reversed order.
  EXPECT_EQ(p.ColorMap()[3], (TRGB{30, 20, 10}));
  EXPECT_EQ(p.GetProperty("colormapitem3"), "10, 20, 30");
  EXPECT_EQ(p.GetProperty("COLORMAPCOUNT"), "4");
  p.SetProperty("COLORMAPITEM9", "1, 2, 3");  // outside the palette: nothing
  EXPECT_EQ(p.GetProperty("COLORMAPITEM9"), "");

  // One write reaches the index of each multi-image format checked below.
  p.SetProperty("IMAGEINDEX", "2");
  for (int32_t i : {p.ImageIndex(), p.TIFF_ImageIndex(), p.GIF_ImageIndex(), p.DCX_ImageIndex(),
                    p.ICO_ImageIndex(), p.CUR_ImageIndex()})
    EXPECT_EQ(i, 2);

  const double date = p.TGA_Date();
  p.SetProperty("TGA_DATE", "no date");
  EXPECT_EQ(p.TGA_Date(), date);
  // Going back 400 days always changes the year too, so a parser that mixed up or ignored the year
  // would not pass.
  p.SetProperty("TGA_DATE", KQDateToStr(date - 400));
  EXPECT_EQ(p.TGA_Date(), date - 400);
}

TEST_F(ParamsKeys, AbortingReachesTheOwner) {
  TPictrelIO io(nullptr);
  io.Params().SetProperty("ABORTING", "1");
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.Params().GetProperty("aborting"), "1");
  // Without an owner there is nobody to abort, so the write is dropped and the key goes on reading
  // 0.
  TIOParamsVals free(nullptr);
  free.SetProperty("ABORTING", "1");
  EXPECT_EQ(free.GetProperty("ABORTING"), "0");
}

}  // namespace
