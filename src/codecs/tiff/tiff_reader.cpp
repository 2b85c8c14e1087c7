// The TIFF reader's page set-up: header, page and sub-directories, the tags
// into the context and the parameters, the metadata blocks, and the choice
// of pixel format and alpha mask before the block readers run.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/numeric.h"
#include "codecs/tiff/tiff.h"
#include "core/bitmap.h"
#include "core/byte_order.h"
#include "core/codec_limits.h"
#include "core/geometry.h"
#include "core/mask.h"
#include "core/progress.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/iptc_info.h"
#include "io/maker_note.h"
#include "io/params.h"
#include "platform/stream.h"

namespace {

// A failed step of the page set-up: the abort flag and the end of the read.
struct TTIFFFail {};

// Ends the page set-up from any depth. The exception is caught by the catch-all in KQDecodeTIFF,
// which turns it into the abort flag, so code that calls ReadStream directly has to catch it
// itself. Parameters filled before the failure keep their new values.
[[noreturn]] void Fail() {
  throw TTIFFFail{};
}

// Saturates instead of cutting off the high bits: a width of 4,000,000,000 becomes 2,147,483,647.
// A plain cast would make it negative, and other large values could wrap to small sizes that look
// valid.
int32_t ClampInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Prepares a sub-directory reader on the main reader's stream and order.
// Sub-directories are classic directories; their offsets count from the
// main chain's base, as every other offset of the structure does.
void ReadSubIFD(const TKQTIFFIFDReader& Main, TKQTIFFIFDReader& Sub, int64_t Offset) {
  Sub.Clear();
  Sub.Stream = Main.Stream;
  Sub.LittleEndian = Main.LittleEndian;
  Sub.IsBigTIFF = false;
  Sub.DataPosSize = 4;
  Sub.StreamBase = Main.StreamBase;
  int32_t count = 0;
  // With no offset the reader stays empty, and lookups in it then give the callers' defaults. The
  // result of ReadIFD is not looked at, so a damaged EXIF or GPS directory does not end the
  // reading of the page.
  if (Offset > 0) Sub.ReadIFD(0, Offset, count);
}

std::string Text(const TKQTIFFIFDReader& r, uint16_t tag) {
  return r.ReadString(tag, true);
}

// The compression numbers as the parameters name them.
TIOTIFFCompression CompressionToParam(uint16_t c, int32_t t4) {
  switch (c) {
    case 1:
      return ioTIFF_UNCOMPRESSED;
    case 2:
      return ioTIFF_CCITT1D;
    case 3:
      // Bit 0 of the T4 options selects two-dimensional coding; the other bits do not matter here.
      // Options of 5 give the 2D name, options of 4 the 1D name.
      return (t4 & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case 4:
      return ioTIFF_G4FAX;
    case 5:
      return ioTIFF_LZW;
    case 6:
      return ioTIFF_OLDJPEG;
    case 7:
      return ioTIFF_JPEG;
    case 8:
      return ioTIFF_DEFLATE;
    case 32773:
      return ioTIFF_PACKBITS;
    case 32946:
      return ioTIFF_ZIP;
    default:
      return ioTIFF_UNKNOWN;
  }
}

// Largest expansion from stored to decoded bytes for a compression.
int64_t RatioOf(uint16_t c) {
  // ReadStream passes this ratio to KQCheckImageSize together with the stream's size, before the
  // mask or the bitmap is allocated. A new compression that expands more than the default ratio
  // needs its own case, or valid pages may be refused.
  switch (c) {
    case kTIFFCompNone:
      return kKQRatioUncompressed;
    case kTIFFCompDeflate:
    case kTIFFCompZip:
      return kKQRatioDeflate;
    case kTIFFCompLZW:
    case kTIFFCompPackBits:
      return kKQRatioRunLength;
    default:
      return kKQRatioTransform;  // fax codes, JPEG
  }
}

// Needs ImageHeight set beforehand, since it is both the default and the upper limit for the rows
// per strip. It has to run before FillParams, which copies many of these fields into the
// parameters.
void ReadContextTags(TTIFFReaderContext& c, int64_t StreamSize) {
  const TKQTIFFIFDReader& d = c.MainIFD;
  c.SamplesPerPixel = ClampInt(d.ReadInteger(kTIFFTagSamplesPerPixel, 0, 1));
  std::vector<int64_t> bps;
  if (d.ReadArrayIntegers(bps, kTIFFTagBitsPerSample) > 0) {
    // One sample size serves the whole pixel: 8, 8, 8 is accepted, while 5, 6, 5 fails. Without
    // the tag the size is 1 bit, the TIFF default.
    for (int64_t v : bps)
      if (v != bps.front()) Fail();
    c.BitsPerSample = ClampInt(bps.back());
  } else {
    c.BitsPerSample = 1;
  }
  // Sample sizes the row code can hold; anything else is not a TIFF we read.
  if (c.SamplesPerPixel < 1 || c.SamplesPerPixel > 64 || c.BitsPerSample < 1 ||
      c.BitsPerSample > 64)
    Fail();
  const int64_t rps = d.ReadInteger(kTIFFTagRowsPerStrip, 0, c.ImageHeight);
  // Zero, negative or oversized values mean one strip for the whole image. A file that writes
  // 4,294,967,295 for a height of 600 gets 600, which keeps later row arithmetic within the image.
  c.RowsPerStrip = (rps <= 0 || rps > c.ImageHeight) ? c.ImageHeight : static_cast<int32_t>(rps);
  c.SampleFormat = static_cast<int16_t>(d.ReadInteger(kTIFFTagSampleFormat, 0, 1));
  c.PhotometricInterpretation = static_cast<uint16_t>(d.ReadInteger(kTIFFTagPhotometric, 0, 2));
  c.PlanarConfiguration = static_cast<uint16_t>(d.ReadInteger(kTIFFTagPlanarConfig, 0, 1));
  c.Orientation = static_cast<uint16_t>(d.ReadInteger(kTIFFTagOrientation, 0, 1));
  c.Compression = static_cast<uint16_t>(d.ReadInteger(kTIFFTagCompression, 0, 1));
  c.Predictor = ClampInt(d.ReadInteger(kTIFFTagPredictor, 0, 1));
  c.T4Options = ClampInt(d.ReadInteger(kTIFFTagT4Options, 0, 0));
  c.T6Options = ClampInt(d.ReadInteger(kTIFFTagT6Options, 0, 0));
  c.FillOrder = ClampInt(d.ReadInteger(kTIFFTagFillOrder, 0, 1));
  if (c.FillOrder != 1 && c.FillOrder != 2) c.FillOrder = 1;
  c.Software = Text(d, kTIFFTagSoftware);
  c.JPEGProc = ClampInt(d.ReadInteger(kTIFFTagJPEGProc, 0, 0));
  c.JPEGInterchangeFormat = ClampInt(d.ReadInteger(kTIFFTagJPEGInterchangeFormat, 0, 0));
  c.JPEGInterchangeFormatLength =
      ClampInt(d.ReadInteger(kTIFFTagJPEGInterchangeFormatLength, 0, 0));
  c.JPEGRestartInterval = ClampInt(d.ReadInteger(kTIFFTagJPEGRestartInterval, 0, 0));
  // The order of this table must follow the tag numbers, since row t is read from tag 517 + t: the
  // quantization tables, at index 2, come from 519. At most seven samples are read for each tag,
  // and missing values become 0.
  int32_t* perSample[5] = {c.JPEGLosslessPredictors, c.JPEGPointTransforms, c.JPEGQTables,
                           c.JPEGDCTables, c.JPEGACTables};
  for (int t = 0; t < 5; ++t)
    for (int i = 0; i < std::min(c.SamplesPerPixel, 7); ++i)
      perSample[t][i] = ClampInt(d.ReadInteger(static_cast<uint16_t>(517 + t), i, 0));
  std::vector<int64_t> extra;
  c.ExtraSamplesCount = std::min(d.ReadArrayIntegers(extra, kTIFFTagExtraSamples), 10);
  for (int i = 0; i < c.ExtraSamplesCount; ++i) c.ExtraSamplesVal[i] = ClampInt(extra[i]);
  c.ExtraSamples = c.ExtraSamplesCount > 0 ? c.ExtraSamplesVal[0] : 0;
  for (int i = 0; i < 2; ++i) {
    c.YCbCrSubSampling[i] = ClampInt(d.ReadInteger(kTIFFTagYCbCrSubSampling, i, 2));
    // A stored 0 is replaced by 2, the TIFF default, so that no subsampling factor of 0 is passed
    // on to the block readers.
    if (c.YCbCrSubSampling[i] == 0) c.YCbCrSubSampling[i] = 2;
  }
  d.ReadArrayIntegers(c.StripOffsets, kTIFFTagStripOffsets);
  d.ReadArrayIntegers(c.StripByteCounts, kTIFFTagStripByteCounts);
  d.ReadArrayIntegers(c.TileOffsets, kTIFFTagTileOffsets);
  d.ReadArrayIntegers(c.TileByteCounts, kTIFFTagTileByteCounts);
  {
    int32_t size = 0;
    std::unique_ptr<uint8_t[]> raw = d.ReadRawData(kTIFFTagJPEGTables, size);
    // Tables above the metadata cap are left out without failing the page; JPEGTables then stays
    // as it was.
    if (raw && size > 0 && size <= kKQMaxMetadataBytes)
      c.JPEGTables.assign(raw.get(), raw.get() + size);
  }
  // Colour maps and transfer functions hold 2^BitsPerSample entries: past
  // 16 bits that is no palette a file can carry, so the tags are ignored.
  if (c.BitsPerSample <= 16) {
    const int64_t n = int64_t(1) << c.BitsPerSample;
    std::vector<int64_t> map;
    if (d.ReadArrayIntegers(map, kTIFFTagColorMap) > 0) {
      // One value of 256 or more marks the whole map as 16-bit, and the high byte of each entry is
      // taken: 0xFF00 gives 255. If no value reaches 256, the map is taken as 8-bit and used as it
      // stands; shifting it would turn every colour black.
      const bool wide = std::any_of(map.begin(), map.end(), [](int64_t v) { return v >= 256; });
      auto at = [&](int64_t i) -> uint8_t {
        const int64_t v = i < static_cast<int64_t>(map.size()) ? map[i] : 0;
        return static_cast<uint8_t>(wide ? (v >> 8) & 0xFF : v & 0xFF);
      };
      c.ColorMap.resize(static_cast<size_t>(n));
      // The tag stores all reds, then all greens, then all blues. For 8 bits n is 256, so entry 5
      // takes red from 5, green from 261 and blue from 517. Positions past the end of a short map
      // read as 0.
      for (int64_t i = 0; i < n; ++i) c.ColorMap[i] = TRGB{at(2 * n + i), at(n + i), at(i)};
    }
    std::vector<int64_t> tf;
    if (d.ReadArrayIntegers(tf, kTIFFTagTransferFunction) > 0) {
      c.TransferFunction.resize(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
          const int64_t at = i * 3 + k;
          c.TransferFunction[i][k] =
              at < static_cast<int64_t>(tf.size()) ? static_cast<uint16_t>(tf[at]) : 0;
        }
    }
  }
  (void)StreamSize;
  // Photometric 2 is also what a missing tag gives, and it makes no sense for one-bit pages. With
  // compressions 1 to 4 such a page is taken as white-is-zero. Other compressions keep the 2 here,
  // and ReadStream later turns it into black-is-zero.
  if (c.SamplesPerPixel == 1 && c.BitsPerSample == 1 && c.Compression >= 1 && c.Compression <= 4 &&
      c.PhotometricInterpretation == 2)
    c.PhotometricInterpretation = 0;
}

void ReadExifParams(const TKQTIFFIFDReader& e, TIOParamsVals& p) {
  auto rat = [&](uint16_t tag, double def) { return e.ReadRational(tag, 0, def); };
  auto num = [&](uint16_t tag, int64_t def) { return ClampInt(e.ReadInteger(tag, 0, def)); };
  // The second argument is what the field gets when the directory lacks the tag. It differs
  // between fields (-1, -1000 or 0), so each call must keep the value that means unset for its own
  // field.
  p.SetEXIF_ExposureTime(rat(33434, -1));
  p.SetEXIF_FNumber(rat(33437, -1));
  p.SetEXIF_ExposureProgram(num(34850, -1));
  p.SetEXIF_ISOSpeedRatings(0, ClampInt(e.ReadInteger(34855, 0, 0)));
  p.SetEXIF_ISOSpeedRatings(1, ClampInt(e.ReadInteger(34855, 1, 0)));
  p.SetEXIF_ExifVersion(Text(e, 36864));
  p.SetEXIF_DateTimeOriginal(Text(e, 36867));
  p.SetEXIF_DateTimeDigitized(Text(e, 36868));
  // Unknown (0/0) shows 0, the field's unset value: a tag the file has is listed all the same.
  p.SetEXIF_CompressedBitsPerPixel(rat(37122, 0));
  if (e.FindTAG(37122) >= 0 && p.EXIF_CompressedBitsPerPixel() == 0) p.EXIF_Tags().push_back(37122);
  // Signed fields are present by their tag, whatever their value.
  auto signedRat = [&](uint16_t tag, double unset, void (TIOParamsVals::*set)(const double&)) {
    (p.*set)(rat(tag, unset));
    // A shutter speed of -1 is both the unset mark and a value a file can hold, so the directory
    // decides about presence, not the number. The removal comes after the setter, so that a
    // listing made by the setter goes as well.
    if (e.FindTAG(tag) >= 0) return;
    TKQEXIFTagList& listed = p.EXIF_Tags();
    listed.erase(std::remove(listed.begin(), listed.end(), int32_t(tag)), listed.end());
  };
  signedRat(37377, -1, &TIOParamsVals::SetEXIF_ShutterSpeedValue);
  p.SetEXIF_ApertureValue(rat(37378, -1));
  signedRat(37379, -1000, &TIOParamsVals::SetEXIF_BrightnessValue);
  signedRat(37380, -1000, &TIOParamsVals::SetEXIF_ExposureBiasValue);
  p.SetEXIF_MaxApertureValue(rat(37381, -1000));
  p.SetEXIF_SubjectDistance(rat(37382, -1));
  p.SetEXIF_MeteringMode(num(37383, -1));
  p.SetEXIF_LightSource(num(37384, -1));
  p.SetEXIF_Flash(num(37385, -1));
  p.SetEXIF_FocalLength(rat(37386, -1));
  p.SetEXIF_SubsecTime(Text(e, 37520));
  p.SetEXIF_SubsecTimeOriginal(Text(e, 37521));
  p.SetEXIF_SubsecTimeDigitized(Text(e, 37522));
  p.SetEXIF_FlashPixVersion(Text(e, 40960));
  p.SetEXIF_ColorSpace(num(40961, -1));
  p.SetEXIF_ExifImageWidth(num(40962, 0));
  p.SetEXIF_ExifImageHeight(num(40963, 0));
  p.SetEXIF_RelatedSoundFile(Text(e, 40964));
  p.SetEXIF_FocalPlaneXResolution(rat(41486, -1));
  p.SetEXIF_FocalPlaneYResolution(rat(41487, -1));
  p.SetEXIF_FocalPlaneResolutionUnit(num(41488, -1));
  p.SetEXIF_ExposureIndex(rat(41493, -1));
  p.SetEXIF_SensingMethod(num(41495, -1));
  p.SetEXIF_FileSource(num(41728, -1));
  p.SetEXIF_SceneType(num(41729, -1));
  p.SetEXIF_ExposureMode(num(41986, -1));
  p.SetEXIF_WhiteBalance(num(41987, -1));
  p.SetEXIF_DigitalZoomRatio(rat(41988, -1));
  p.SetEXIF_FocalLengthIn35mmFilm(num(41989, -1));
  p.SetEXIF_SceneCaptureType(num(41990, -1));
  p.SetEXIF_GainControl(num(41991, -1));
  p.SetEXIF_Contrast(num(41992, -1));
  p.SetEXIF_Saturation(num(41993, -1));
  p.SetEXIF_Sharpness(num(41994, -1));
  p.SetEXIF_SubjectDistanceRange(num(41996, -1));
  p.SetEXIF_ImageUniqueID(Text(e, 42016));
}

void ReadGPSParams(const TKQTIFFIFDReader& g, TIOParamsVals& p) {
  if (g.Entries().empty()) return;
  auto rat = [&](uint16_t tag, int i) { return g.ReadRational(tag, i, 0); };
  std::string version;
  const TKQArrayOfByte raw = g.ReadRawDataAsArrayOfByte(0);
  KQGPSVersionToText(std::string(raw.begin(), raw.end()), version);
  p.SetEXIF_GPSVersionID(version);
  p.SetEXIF_GPSLatitudeRef(Text(g, 1));
  // One tag holds the whole coordinate: items 0, 1 and 2 are degrees, minutes and seconds. Missing
  // items read as 0.
  p.SetEXIF_GPSLatitudeDegrees(rat(2, 0));
  p.SetEXIF_GPSLatitudeMinutes(rat(2, 1));
  p.SetEXIF_GPSLatitudeSeconds(rat(2, 2));
  p.SetEXIF_GPSLongitudeRef(Text(g, 3));
  p.SetEXIF_GPSLongitudeDegrees(rat(4, 0));
  p.SetEXIF_GPSLongitudeMinutes(rat(4, 1));
  p.SetEXIF_GPSLongitudeSeconds(rat(4, 2));
  // A reference of 0 is a real value, above sea level, so it becomes the text "0" and only a
  // missing tag gives the empty text.
  p.SetEXIF_GPSAltitudeRef(g.FindTAG(5) >= 0 ? std::to_string(g.ReadInteger(5, 0, 0)) : "");
  p.SetEXIF_GPSAltitude(rat(6, 0));
  p.SetEXIF_GPSTimeStampHour(rat(7, 0));
  p.SetEXIF_GPSTimeStampMinute(rat(7, 1));
  p.SetEXIF_GPSTimeStampSecond(rat(7, 2));
  p.SetEXIF_GPSSatellites(Text(g, 8));
  p.SetEXIF_GPSStatus(Text(g, 9));
  p.SetEXIF_GPSMeasureMode(Text(g, 10));
  p.SetEXIF_GPSDOP(rat(11, 0));
  p.SetEXIF_GPSSpeedRef(Text(g, 12));
  p.SetEXIF_GPSSpeed(rat(13, 0));
  p.SetEXIF_GPSTrackRef(Text(g, 14));
  p.SetEXIF_GPSTrack(rat(15, 0));
  p.SetEXIF_GPSImgDirectionRef(Text(g, 16));
  p.SetEXIF_GPSImgDirection(rat(17, 0));
  p.SetEXIF_GPSMapDatum(Text(g, 18));
  p.SetEXIF_GPSDestLatitudeRef(Text(g, 19));
  p.SetEXIF_GPSDestLatitudeDegrees(rat(20, 0));
  p.SetEXIF_GPSDestLatitudeMinutes(rat(20, 1));
  p.SetEXIF_GPSDestLatitudeSeconds(rat(20, 2));
  p.SetEXIF_GPSDestLongitudeRef(Text(g, 21));
  p.SetEXIF_GPSDestLongitudeDegrees(rat(22, 0));
  p.SetEXIF_GPSDestLongitudeMinutes(rat(22, 1));
  p.SetEXIF_GPSDestLongitudeSeconds(rat(22, 2));
  p.SetEXIF_GPSDestBearingRef(Text(g, 23));
  p.SetEXIF_GPSDestBearing(rat(24, 0));
  p.SetEXIF_GPSDestDistanceRef(Text(g, 25));
  p.SetEXIF_GPSDestDistance(rat(26, 0));
  p.SetEXIF_GPSDateStamp(Text(g, 29));
  // Comes last, when the references and the degrees, minutes and seconds of all positions have
  // been set.
  p.AdjustGPSCoordinates();
}

void ReadUserComment(const TKQTIFFIFDReader& e, TIOParamsVals& p) {
  // The length is given because the literal contains a zero byte. Without it the string would stop
  // after seven characters and could not equal the eight-byte code compared below.
  static const std::string kUnicode("UNICODE\0", 8);
  const TKQArrayOfByte raw = e.ReadRawDataAsArrayOfByte(37510);
  // The first eight bytes name the character code, so fewer than nine leave no text. The comment
  // is then emptied, which also removes one read from an earlier page.
  if (raw.size() < 9) {
    p.SetEXIF_UserCommentCode(kUnicode);
    p.SetEXIF_UserComment("");
    return;
  }
  const std::string code(raw.begin(), raw.begin() + 8);
  p.SetEXIF_UserCommentCode(code);
  if (code == kUnicode) {
    // The count of 16-bit units is rounded up: 13 raw bytes leave 5 of text, which make 3 units.
    // The last unit has no second byte, and 0 stands in for it, so the loop does not read past the
    // array.
    std::u16string text((raw.size() - 8 + 1) / 2, u'\0');
    for (size_t k = 0; k < text.size(); ++k) {
      const size_t at = 8 + 2 * k;
      const uint8_t b0 = raw[at], b1 = at + 1 < raw.size() ? raw[at + 1] : 0;
      text[k] = static_cast<char16_t>(e.LittleEndian ? b0 | (b1 << 8) : (b0 << 8) | b1);
    }
    // The terminating zero the writers add is no part of the comment.
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    p.SetEXIF_UserComment(KQUTF16ToUTF8(text));
  } else {
    std::u16string text;
    // For any other code each byte becomes one character of the same number, without a look at the
    // character set named. A byte of 0xE9 therefore becomes U+00E9, which takes two bytes in the
    // UTF-8 result.
    for (size_t k = 8; k < raw.size(); ++k) text.push_back(static_cast<char16_t>(raw[k]));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    p.SetEXIF_UserComment(KQUTF16ToUTF8(text));
  }
}

// Raw value bytes of a metadata tag, within the metadata cap.
TKQArrayOfByte Block(const TKQTIFFIFDReader& d, uint16_t tag) {
  // The length is compared with the cap before the data is read, so an oversized tag costs no
  // memory. It yields an empty array, which the callers treat like an empty tag.
  if (d.GetDataLengthInBytes(d.FindTAG(tag)) > kKQMaxMetadataBytes) return {};
  return d.ReadRawDataAsArrayOfByte(tag);
}

void ReadMetadata(const TTIFFReaderContext& c, TIOParamsVals& p) {
  const TKQTIFFIFDReader& d = c.MainIFD;
  // Cleared before the tag is looked for, so that a page without IPTC data does not keep the
  // records of the page read before it. The XMP text below is emptied for the same reason.
  p.IPTC_Info().Clear();
  if (const TKQArrayOfByte b = Block(d, kTIFFTagIPTC); !b.empty())
    p.IPTC_Info().LoadFromStandardBuffer(b.data(), static_cast<int32_t>(b.size()));
  p.SetXMP_Info("");
  const int32_t xmp = d.FindTAG(kTIFFTagXMP);
  // Only BYTE (1) and UNDEFINED (7) data is accepted as an XMP packet; with another type the text
  // stays empty.
  if (xmp >= 0 && (d.GetDataType(xmp) == 1 || d.GetDataType(xmp) == 7)) {
    const TKQArrayOfByte b = Block(d, kTIFFTagXMP);
    p.SetXMP_Info(std::string(b.begin(), b.end()));
  }
  if (const TKQArrayOfByte b = Block(d, kTIFFTagICCProfile); !b.empty())
    p.InputICCProfile().LoadFromBuffer(b.data(), static_cast<int32_t>(b.size()));
  if (const TKQArrayOfByte b = Block(d, kTIFFTagImagingAnnot); !b.empty()) {
    // The marks of this page replace any read before.
    p.ImagingAnnot().Clear();
    p.ImagingAnnot().LoadFromStandardBuffer(b.data(), static_cast<int32_t>(b.size()));
  }
  const uint16_t own = static_cast<uint16_t>(GlobalSettings().ObjectsTIFFTag() & 0xFFFF);
  if (const TKQArrayOfByte b = Block(d, own); !b.empty())
    p.PictrelAnnot().LoadFromBuffer(b.data(), static_cast<int32_t>(b.size()));
  // The maker note is read where it lies, with the file's byte order.
  const TKQTIFFIFDReader& e = c.ExifIFD;
  p.EXIF_MakerNote().Clear();
  const int32_t note = e.FindTAG(37500);
  if (note >= 0 && e.Stream) {
    const int64_t count = e.GetDataNum(note);
    const int64_t bytes = e.GetDataLengthInBytes(note);
    // A value that fits in the entry itself, 4 bytes or fewer in a classic directory, has no place
    // of its own in the stream, so -1 makes the test below skip it. Otherwise StreamBase turns the
    // stored offset into a stream position: offset 500 with the base at 100 gives 600.
    const int64_t pos = bytes > e.DataPosSize ? e.GetDataPos(note) + e.StreamBase : -1;
    // The size and the range are tested before the seek, so a damaged count or offset leaves the
    // maker note empty and does not end the read.
    if (count > 0 && bytes <= kKQMaxMetadataBytes && pos >= 0 &&
        KQRangeInStream(pos, bytes, e.Stream->Size())) {
      e.Stream->Seek(pos, soBeginning);
      p.EXIF_MakerNote().ReadFromStream(*e.Stream, static_cast<int32_t>(bytes), e.LittleEndian,
                                        pos);
    }
  }
  ReadUserComment(e, p);
}

// The RATIONAL and SRATIONAL values of a directory as the file holds them;
// no field holds more than six values.
void KeepRationals(const TKQTIFFIFDReader& d, TKQEXIFDirectory Directory, TKQEXIFRationals& Into) {
  for (int32_t i = 0; i < static_cast<int32_t>(d.Entries().size()); ++i) {
    const TKQIFDEntry& e = d.Entries()[static_cast<size_t>(i)];
    // The limit of six covers the longest field read here, the reference black and white values,
    // and keeps a damaged count from filling the list. A GPS latitude, with three values, is kept
    // whole.
    if ((e.DataType != ttRational && e.DataType != ttSRational) || e.DataNum < 1 || e.DataNum > 6)
      continue;
    TKQEXIFRational r{Directory, e.IdTag, e.DataType, {}};
    for (uint64_t k = 0; k < e.DataNum; ++k)
      r.Items.push_back(static_cast<uint64_t>(d.GetItem(i, static_cast<int64_t>(k))));
    Into.push_back(std::move(r));
  }
}

// Copies the page into the parameters before any pixel work, so a preview gets the same
// information as a full read. ReadContextTags must have run and the sub-directories must be
// loaded. Later changes to the context do not reach the parameters by themselves: ReadStream sets
// the photometric value again when it alters it.
void FillParams(const TTIFFReaderContext& c, TIOParamsVals& p, int32_t numi) {
  const TKQTIFFIFDReader& d = c.MainIFD;
  auto setBytes = [&](uint16_t tag) {
    const TKQArrayOfByte b = Block(d, tag);
    return TKQArrayOfByte(b.begin(), b.end());
  };
  p.SetTIFF_PhotoshopImageResources(setBytes(kTIFFTagPhotoshopResources));
  p.SetTIFF_PhotoshopImageSourceData(setBytes(kTIFFTagPhotoshopSourceData));
  p.SetBitsPerSample(c.BitsPerSample);
  p.SetSamplesPerPixel(c.SamplesPerPixel);
  p.SetWidth(c.ImageWidth);
  p.SetHeight(c.ImageHeight);
  p.SetOriginalWidth(c.ImageWidth);
  p.SetOriginalHeight(c.ImageHeight);
  p.SetTIFF_BigTIFF(d.IsBigTIFF);
  p.SetTIFF_ByteOrder(d.LittleEndian ? ioLittleEndian : ioBigEndian);
  p.SetImageCount(numi);
  p.SetTIFF_Orientation(c.Orientation);
  p.SetTIFF_Compression(CompressionToParam(c.Compression, c.T4Options));
  // Values 0 to 6 are cast directly, so the enumeration's order must match the tag's numbers. Lab,
  // number 8, is mapped by name, and for any other number the parameter keeps its earlier value.
  if (c.PhotometricInterpretation <= 6)
    p.SetTIFF_PhotometInterpret(static_cast<TIOTIFFPhotometInterpret>(c.PhotometricInterpretation));
  else if (c.PhotometricInterpretation == 8)
    p.SetTIFF_PhotometInterpret(ioTIFF_CIELAB);
  p.SetTIFF_PlanarConf(c.PlanarConfiguration);
  p.SetTIFF_FillOrder(c.FillOrder);
  p.SetTIFF_DocumentName(Text(d, kTIFFTagDocumentName));
  p.SetTIFF_ImageDescription(Text(d, kTIFFTagImageDescription));
  p.SetEXIF_ImageDescription(p.TIFF_ImageDescription());
  p.SetTIFF_PageName(Text(d, kTIFFTagPageName));
  p.SetTIFF_PageNumber(ClampInt(d.ReadInteger(kTIFFTagPageNumber, 0, 0)));
  // The page number tag holds two values: item 0 is the page, item 1 the total the file claims.
  // That total is separate from numi, the count passed in by ReadStream.
  p.SetTIFF_PageCount(ClampInt(d.ReadInteger(kTIFFTagPageNumber, 1, 0)));
  p.SetTIFF_NewSubfileType(ClampInt(d.ReadInteger(kTIFFTagNewSubfileType, 0, 0)));
  p.SetEXIF_Make(Text(d, kTIFFTagMake));
  p.SetEXIF_Model(Text(d, kTIFFTagModel));
  p.SetEXIF_DateTime(Text(d, kTIFFTagDateTime));
  p.SetEXIF_Artist(Text(d, kTIFFTagArtist));
  p.SetEXIF_Copyright(Text(d, kTIFFTagCopyright));
  const auto& s = GlobalSettings();
  const double xres = d.ReadRational(kTIFFTagXResolution, 0, s.DefaultDPIX());
  const double yres = d.ReadRational(kTIFFTagYResolution, 0, s.DefaultDPIY());
  p.SetEXIF_ResolutionUnit(ClampInt(d.ReadInteger(kTIFFTagResolutionUnit, 0, 2)));
  p.SetEXIF_Software(c.Software);
  p.SetEXIF_XPRating(ClampInt(d.ReadInteger(kTIFFTagXPRating, 0, -1)));
  p.SetEXIF_XPTitle(d.ReadWideString(40091));
  p.SetEXIF_XPComment(d.ReadWideString(40092));
  p.SetEXIF_XPAuthor(d.ReadWideString(40093));
  p.SetEXIF_XPKeywords(d.ReadWideString(40094));
  p.SetEXIF_XPSubject(d.ReadWideString(40095));
  for (int i = 0; i < 2; ++i) p.SetEXIF_WhitePoint(i, d.ReadRational(kTIFFTagWhitePoint, i, -1));
  p.SetEXIF_YCbCrPositioning(ClampInt(d.ReadInteger(kTIFFTagYCbCrPositioning, 0, -1)));
  for (int i = 0; i < 6; ++i)
    p.SetEXIF_PrimaryChromaticities(i, d.ReadRational(kTIFFTagPrimaryChromaticities, i, -1));
  for (int i = 0; i < 3; ++i)
    p.SetEXIF_YCbCrCoefficients(i, d.ReadRational(kTIFFTagYCbCrCoefficients, i, -1));
  for (int i = 0; i < 6; ++i)
    p.SetEXIF_ReferenceBlackWhite(i, d.ReadRational(kTIFFTagReferenceBlackWhite, i, -1));
  ReadExifParams(c.ExifIFD, p);
  ReadGPSParams(c.GpsIFD, p);
  // Emptied first, since KeepRationals only appends; otherwise the values of a page read earlier
  // would stay in the list.
  p.EXIF_Rationals().clear();
  KeepRationals(d, kqedMain, p.EXIF_Rationals());
  KeepRationals(c.ExifIFD, kqedEXIF, p.EXIF_Rationals());
  KeepRationals(c.GpsIFD, kqedGPS, p.EXIF_Rationals());
  p.SetEXIF_InteropIndex(Text(c.InteropIFD, 1));
  p.SetEXIF_InteropVersion(Text(c.InteropIFD, 2));
  // The old map goes first, so that a page without a palette does not show the colours of the
  // previous one.
  p.FreeColorMap();
  if (!c.ColorMap.empty())
    p.SetColorMap(c.ColorMap.data(), static_cast<int32_t>(c.ColorMap.size()));
  ReadMetadata(c, p);
  // Resolution: centimetres turned into inches once.
  const double factor = p.EXIF_ResolutionUnit() == 3 ? 2.54 : 1.0;
  // With unit 3 a stored 118.11 becomes 299.9994: the exact value is kept in ex, while rx gets
  // 300. The clamp below comes before the cast because converting a double outside the integer's
  // range is undefined.
  double ex = xres * factor, ey = yres * factor;
  int32_t rx = ClampInt(static_cast<int64_t>(std::nearbyint(std::clamp(ex, -1e9, 1e9))));
  int32_t ry = ClampInt(static_cast<int64_t>(std::nearbyint(std::clamp(ey, -1e9, 1e9))));
  // A resolution that rounds to 0, such as 0.4, is replaced by the default in both the rounded and
  // the exact value, so the two stay in step.
  if (rx == 0) rx = s.DefaultDPIX(), ex = rx;
  if (ry == 0) ry = s.DefaultDPIY(), ey = ry;
  p.SetFileResolution(ex, rx, ey, ry);
  auto pos = [&](uint16_t tag) {
    return ClampInt(
        static_cast<int64_t>(std::clamp(d.ReadRational(tag, 0, 0) * factor, -2e9, 2e9)));
  };
  p.SetTIFF_XPos(pos(kTIFFTagXPosition));
  p.SetTIFF_YPos(pos(kTIFFTagYPosition));
}

bool NeedsMask(const TTIFFReaderContext& c) {
  const int spp = c.SamplesPerPixel;
  // Four RGB samples need a mask even without an extra-samples tag, and so do two samples of 8 or
  // 16 bits. Plain CMYK with four samples gets none, because its fourth sample is ink; with a
  // fifth sample declared as extra it gets one.
  return (spp == 4 && c.ExtraSamples == 2) || (spp >= 4 && c.ExtraSamplesCount >= 1) ||
         (spp == 2 && (c.BitsPerSample == 8 || c.BitsPerSample == 16)) ||
         (spp >= 2 && c.ExtraSamplesCount >= 1 && c.ExtraSamplesVal[0] == 1) ||
         (spp == 4 && c.PhotometricInterpretation == 2);
}

TKQPixelFormat ChoosePixelFormat(const TTIFFReaderContext& c, bool Native) {
  const int bps = c.BitsPerSample, spp = c.SamplesPerPixel, pi = c.PhotometricInterpretation;
  // The order of the tests matters. One-bit pages stay one-bit whether or not native formats are
  // wanted, except palette pages, whose two colours need RGB. After that, everything becomes
  // 24-bit RGB unless native formats are asked for.
  if (bps == 1 && spp == 1 && pi != 3) return kq1g;
  if (!Native) return kq24RGB;
  if (bps == 8 && spp == 1 && pi == 3) return kq8p;
  if (bps == 8 && spp == 1 && pi <= 1) return kq8g;
  if ((bps == 16 || bps == 12) && spp == 1 && pi <= 1) return kq16g;
  if (bps == 8 && spp >= 4 && pi == 5) return kqCMYK;
  if (bps == 16 && spp == 4 && pi == 5) return kqCMYK;
  // Exactly three samples are required: 16-bit RGB with a fourth sample falls through to 24-bit
  // RGB.
  if (bps == 16 && spp == 3 && pi == 2) return kq48RGB;
  return kq24RGB;
}

}  // namespace

void KQGPSVersionToText(const std::string& Data, std::string& Text) {
  // Empty data stands for version 2.2.0.0. The length of 4 is needed because the literal holds
  // zero bytes.
  const std::string bytes = Data.empty() ? std::string("\x02\x02\x00\x00", 4) : Data;
  Text.clear();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) Text += '.';
    // The cast to an unsigned byte keeps values above 127 positive: where char is signed, 200
    // would otherwise print as -56.
    Text += std::to_string(static_cast<uint8_t>(bytes[i]));
  }
}

void KQTextToGPSVersion(const std::string& Text, std::string& Data) {
  Data.clear();
  size_t start = 0;
  // The test includes the end of the text, so a trailing dot still yields a last, empty part,
  // which counts as 0. The loop ends through the break once no further dot is found.
  while (start <= Text.size()) {
    const size_t dot = Text.find('.', start);
    const std::string part =
        Text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int v = 0;
    if (std::from_chars(part.data(), part.data() + part.size(), v).ec != std::errc()) v = 0;
    // Only the low byte is kept, so 300 is stored as 44. Parts that are no number, or too large
    // for an int, have already become 0.
    Data += static_cast<char>(static_cast<uint8_t>(v));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  while (Data.size() < 4) Data += '\0';
  // The result has exactly four bytes: "2.3" gives 2, 3, 0, 0, and a fifth part is dropped.
  Data.resize(4);
}

int64_t TTIFFReaderContext::ChunkyRowLength(int32_t Width) const {
  // Rows end on a byte boundary, so the bits are rounded up: 3 samples of 4 bits at width 5 make
  // 60 bits and take 8 bytes. The product is formed in 64 bits, since large widths would overflow
  // an int.
  return (int64_t(SamplesPerPixel) * Width * BitsPerSample + 7) / 8;
}

int64_t TTIFFReaderContext::PlaneRowLength(int32_t Width) const {
  // The same rounding for a single sample per pixel, as when each plane is stored apart: width 5
  // at 12 bits is again 60 bits and 8 bytes.
  return (int64_t(Width) * BitsPerSample + 7) / 8;
}

void TTIFFReaderContext::ReadStream(TKQBitmap* Bitmap, TStream& Stream, int32_t& numi,
                                    TIOParamsVals& IOParams, TProgressRec& Prog, bool Preview,
                                    std::unique_ptr<TKQMask>& Alpha, bool TranslateBase,
                                    bool IgnoreAlphaArg, bool IsExifThumb, bool IsEXIFData,
                                    const TTIFFHeader* ProvidedHeader) {
  numi = 0;
  // The context keeps bare pointers to the caller's parameters and progress record, so both must
  // outlive its use.
  RefParams = &IOParams;
  Progress = &Prog;
  const int64_t start = Stream.Position();
  const int64_t size = Stream.Size();
  int64_t first = 0;
  if (ProvidedHeader) {
    if (ProvidedHeader->Id != 0x4949 && ProvidedHeader->Id != 0x4D4D) Fail();
    MainIFD.Clear();
    MainIFD.Stream = &Stream;
    MainIFD.LittleEndian = ProvidedHeader->Id == 0x4949;
    MainIFD.IsBigTIFF = false;
    MainIFD.DataPosSize = 4;
    // The provided header holds the offset as it lay in the file, so a big-endian one has its
    // bytes swapped. Such a header is taken as classic TIFF with 4-byte offsets.
    first =
        MainIFD.LittleEndian ? ProvidedHeader->PosIFD : __builtin_bswap32(ProvidedHeader->PosIFD);
  } else {
    if (!KQReadTIFFHeader(Stream, MainIFD, first) || first == 0) Fail();
  }
  LittleEndian = MainIFD.LittleEndian;
  // Set after the header is read and before the first directory, because every later offset
  // depends on it. With the header at 100 and translation on, a first offset of 8 means stream
  // position 108; without translation it means position 8.
  MainIFD.StreamBase = TranslateBase ? start : 0;
  if (first < 0 || first + MainIFD.StreamBase >= size) Fail();

  // The page, and the sub-image that replaces it when asked for.
  if (!MainIFD.ReadIFD(IOParams.TIFF_ImageIndex(), first, numi)) Fail();
  if (IOParams.TIFF_SubIndex() >= 0) {
    // The sub-image's entries replace the page's in MainIFD, so all later lookups, the EXIF and
    // GPS pointers included, use them. An index the tag does not have reads as 0 and leaves the
    // page itself. The separate counter keeps numi at the number of pages.
    const int64_t sub = MainIFD.ReadInteger(kTIFFTagSubIFDs, IOParams.TIFF_SubIndex(), 0);
    int32_t dummy = 0;
    if (sub != 0) MainIFD.ReadIFD(0, sub, dummy);
  }
  const int32_t exifAt = MainIFD.FindTAG(kTIFFTagExifIFD);
  if (exifAt >= 0) {
    ReadSubIFD(MainIFD, ExifIFD, MainIFD.ReadInteger(kTIFFTagExifIFD, 0, 0));
    IOParams.SetEXIF_HasEXIFData(true);
  } else if (IsEXIFData) {
    // For bare EXIF data without a pointer tag, the main directory is itself searched for the EXIF
    // fields.
    ExifIFD.Assign(MainIFD);
  }
  ReadSubIFD(MainIFD, GpsIFD, MainIFD.ReadInteger(kTIFFTagGPSIFD, 0, 0));
  // The pointer to this directory lies in the EXIF directory, so ExifIFD must be filled first.
  ReadSubIFD(MainIFD, InteropIFD, ExifIFD.ReadInteger(kTIFFTagInteropIFD, 0, 0));

  const bool hasTileSize =
      MainIFD.FindTAG(kTIFFTagTileWidth) >= 0 && MainIFD.FindTAG(kTIFFTagTileLength) >= 0;
  // A tile index other than -1 makes one tile the image, so width and height come from the tile
  // tags. Pages without both tile tags use the full size whatever index is asked for.
  if (IOParams.TIFF_GetTile() == -1 || !hasTileSize) {
    ImageWidth = ClampInt(MainIFD.ReadInteger(kTIFFTagImageWidth, 0, 0));
    ImageHeight = ClampInt(MainIFD.ReadInteger(kTIFFTagImageLength, 0, 0));
  } else {
    ImageWidth = ClampInt(MainIFD.ReadInteger(kTIFFTagTileWidth, 0, 0));
    ImageHeight = ClampInt(MainIFD.ReadInteger(kTIFFTagTileLength, 0, 0));
  }
  if (ImageWidth < 0 || ImageHeight < 0) Fail();
  TileWidth = hasTileSize ? ClampInt(MainIFD.ReadInteger(kTIFFTagTileWidth, 0, -1)) : -1;
  TileLength = hasTileSize ? ClampInt(MainIFD.ReadInteger(kTIFFTagTileLength, 0, -1)) : -1;
  ReadContextTags(*this, size);
  FillParams(*this, IOParams, numi);

  // Before pixels.
  if ((ImageWidth == 0 || ImageHeight == 0) && !IsExifThumb) Fail();
  if (Compression == kTIFFCompLZW) {
    // The parameters' own decoder wins over the one in the settings. This is settled before the
    // preview return, so a preview of an LZW page also fails when neither slot is filled.
    LZWDecompFunc = IOParams.TIFF_LZWDecompFunc() ? IOParams.TIFF_LZWDecompFunc()
                                                  : GlobalSettings().DefTIFF_LZWDECOMPFUNC();
    if (!LZWDecompFunc) Fail();
  }
  IgnoreAlpha = IgnoreAlphaArg;
  // A preview stops here with the parameters filled and neither mask nor bitmap allocated.
  if (Preview || !Bitmap) return;

  if (IsExifThumb && (ImageWidth > 400 || ImageHeight > 400)) Fail();
  const bool oldJPEG =
      JPEGProc < 2 &&
      (Compression == kTIFFCompOldJPEG ||
       (JPEGInterchangeFormat != 0 && Compression != kTIFFCompLZW && Compression != kTIFFCompJPEG));
  // An EXIF thumbnail got past the earlier size test even with no dimensions. Only the old-style
  // JPEG path may go on without them; the others must allocate the bitmap from these numbers.
  if (!oldJPEG && (ImageWidth == 0 || ImageHeight == 0)) Fail();
  // Sizes checked before the mask or the bitmap takes memory: the bitmap's
  // bytes (old-style JPEG pages are RGB), plausible for the stream.
  const TKQPixelFormat format =
      oldJPEG ? kq24RGB : ChoosePixelFormat(*this, IOParams.IsNativePixelFormat());
  if (ImageWidth > 0 && ImageHeight > 0 &&
      !KQCheckImageSize(ImageWidth, ImageHeight, KQPixelFormatBits[format], size,
                        RatioOf(Compression)))
    Fail();
  // A mask handed in by the caller is used again; a new one is made only if the page has alpha to
  // store.
  if (!IgnoreAlpha && NeedsMask(*this) && !Alpha) Alpha = std::make_unique<TKQMask>();
  if (IgnoreAlpha) {
    AlphaChannel = nullptr;
  } else if (Alpha) {
    if (ImageWidth > 0 && ImageHeight > 0) {
      Alpha->AllocateBits(ImageWidth, ImageHeight, 8);
      // Starts fully opaque, so pixels whose alpha is not written later stay visible.
      Alpha->Fill(255);
    }
    AlphaChannel = Alpha.get();
  }
  // With no mask to write to, the flag is raised even if the caller wanted alpha, as for a plain
  // three-sample RGB page.
  if (!AlphaChannel) IgnoreAlpha = true;

  const TKQAccessGuard access(Bitmap, TKQDataAccess{kqdWrite});
  if (oldJPEG) {
    KQReadTIFFOldJPEG(*this, Bitmap, Prog);
  } else {
    // Catches the one-bit pages that ReadContextTags left at 2, such as LZW ones without the tag.
    // It must come before CanConvert and the block readers, which work on this context, and the
    // parameter is set again because FillParams has already run.
    if (SamplesPerPixel == 1 && BitsPerSample == 1 && PhotometricInterpretation == 2) {
      PhotometricInterpretation = 1;
      IOParams.SetTIFF_PhotometInterpret(ioTIFF_BLACKISZERO);
    }
    // One sample a pixel is laid out the same either way.
    if (SamplesPerPixel == 1) PlanarConfiguration = 1;
    // Rows that no conversion takes would be left blank: refused instead.
    if (Compression != kTIFFCompJPEG && !CanConvert(format)) Fail();
    if (!Bitmap->Allocate(ImageWidth, ImageHeight, format)) Fail();
    if (format == kq8p) {
      // Bounded both by the map's length and by 256, the number of colours an 8-bit palette can
      // have.
      for (size_t i = 0; i < ColorMap.size() && i < 256; ++i)
        Bitmap->SetPalette(static_cast<int32_t>(i), ColorMap[i]);
    }
    if (IsExifThumb) Bitmap->Fill(0);
    if (TileWidth <= 0 && TileLength <= 0) {
      if (StripOffsets.empty()) Fail();
      KQReadTIFFStrips(*this, Bitmap, Prog);
    } else {
      // Some tiled pages list their blocks under the strip tags; these then serve as the tile
      // tables.
      if (TileOffsets.empty() && !StripOffsets.empty()) {
        TileOffsets = StripOffsets;
        TileByteCounts = StripByteCounts;
      }
      if (!TileOffsets.empty()) KQReadTIFFTiles(*this, Bitmap, Prog);
    }
  }
  if (IOParams.TIFF_EnableAdjustOrientation()) {
    KQApplyOrientation(Bitmap, Orientation);
    // The pixels now lie upright, so the context says 1 and a later step does not turn them again.
    // The parameters' orientation is not changed here.
    Orientation = 1;
  }
}

// Runs the page read and turns any exception into the abort flag, so callers must look at that
// flag, not wait for an exception. The page count, the mask and the parameters come back through
// the references and may be partly filled after a failure.
void KQDecodeTIFF(TKQBitmap* Bitmap, TStream& Stream, int32_t& numi, TIOParamsVals& IOParams,
                  TProgressRec& Progress, bool Preview, std::unique_ptr<TKQMask>& Alpha,
                  bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb, bool IsEXIFData,
                  const TTIFFHeader* ProvidedHeader) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  try {
    TTIFFReaderContext context;
    context.ReadStream(Bitmap, Stream, numi, IOParams, Progress, Preview, Alpha, TranslateBase,
                       IgnoreAlpha, IsExifThumb, IsEXIFData, ProvidedHeader);
  } catch (...) {
    aborting = true;
  }
  // The colour profile, on every path: unless a codec already applied it,
  // the bitmap keeps a copy of the file's profile.
  try {
    if (IOParams.HasInputICCProfile()) {
      TKQICC& icc = IOParams.InputICCProfile();
      // A profile already applied is not copied, since colours converted once would otherwise be
      // converted again. Previews leave the bitmap's profile alone.
      if (!icc.IsApplied() && Bitmap && !Preview && icc.IsValid())
        Bitmap->ColorProfile()->Assign(&icc);
    }
  } catch (...) {
    aborting = true;
  }
}

// Reads one page into the bitmap with offsets counted from the current position. The preview flag
// also serves as the one that ignores alpha, because a preview has no pixels to go with a mask.
void KQTIFFReadStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview) {
  const TKQAbortScope abortScope(Progress);
  bool& aborting = abortScope.Flag();
  std::unique_ptr<TKQMask> mask;
  int32_t numi = 0;
  KQDecodeTIFF(Preview ? nullptr : Bitmap, Stream, numi, IOParams, Progress, Preview, mask, true,
               Preview, false, false);
  IOParams.SetImageCount(numi);
  // Without a mask the page had no alpha to keep, and the bitmap's alpha channel is not touched.
  // Otherwise the local mask is copied into it before being freed on return.
  if (Preview || !Bitmap || !mask) return;
  try {
    Bitmap->AlphaChannel()->CopyFromTKQMask(mask.get());
  } catch (...) {
    aborting = true;
  }
}
