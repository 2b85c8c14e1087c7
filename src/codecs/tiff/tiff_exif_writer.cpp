// The EXIF fields of a page: the tags they add to the main directory, and
// the EXIF, interoperability and GPS directories. Each sub-directory is
// collected with its values in a scratch stream of its own, then placed in
// the page's data stream as the directory followed by those values, whose
// offsets are moved onto their final place.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_writer.h"
#include "core/byte_routines.h"
#include "core/drawing_routines.h"
#include "core/icc_profile.h"
#include "core/streams.h"
#include "io/maker_note.h"
#include "io/params.h"
#include "io/tiff_ifd.h"
#include "platform/codepage.h"

namespace {

bool Has(const TKQTIFFIFDWriter& W, uint16_t Tag) {
  for (const TTIFFTAG& t : W.Items())
    if (t.IdTag == Tag) return true;
  return false;
}

bool AnySet(const double* v, size_t n) {
  return std::any_of(v, v + n, [](double d) { return d != -1; });
}

// Writes the directory collected in Sub, with the values of its scratch
// stream after it, at the next even position of Stream; answers its position.
uint32_t PlaceDirectory(TStream& Stream, TKQTIFFIFDWriter& Sub, TMemoryStream& Scratch,
                        bool& Aborting) {
  const int64_t at = Sub.WriteDirectory(Stream, 0, Aborting);
  const int64_t values = at + 2 + 12 * int64_t(Sub.Count()) + 4;
  KQRelocateTIFFIFD(Stream, Scratch, true, values, at);
  Stream.Seek(values, soBeginning);
  KQStreamWriteOrAbort(Stream, Aborting, Scratch.Memory(), Scratch.Size());
  return static_cast<uint32_t>(at);
}

// The values of a RATIONAL or SRATIONAL tag: the pairs the file they were
// read from held, while the fields still show those numbers (so 1/0, 0/0
// and every numerator are written as the camera wrote them); else the
// fractions of the numbers.
void WriteRationals(TStream& S, TKQTIFFIFDWriter& W, const TIOParamsVals& P,
                    TKQEXIFDirectory Directory, uint16_t Tag, uint16_t Type,
                    const std::vector<double>& Values, bool& Aborting) {
  for (const TKQEXIFRational& r : P.EXIF_Rationals()) {
    if (r.Directory != Directory || r.Tag != Tag || r.Items.size() != Values.size()) continue;
    bool shown = true;
    for (size_t k = 0; k < Values.size(); ++k)
      shown = shown && KQTIFFRationalValue(r.Items[k], r.Type) == Values[k];
    if (shown) return W.WriteRationalItems(S, Tag, r.Type, r.Items, Aborting);
  }
  std::vector<uint64_t> items;
  for (const double v : Values) items.push_back(KQTIFFRationalItem(v, Type));
  W.WriteRationalItems(S, Tag, Type, items, Aborting);
}

void WriteGPSCoordinate(TStream& S, TKQTIFFIFDWriter& W, const TIOParamsVals& P, uint16_t RefTag,
                        const std::string& Ref, double Deg, double Min, double Sec,
                        bool& Aborting) {
  if (Ref.empty()) return;
  W.WriteMiniString(RefTag, Ref);
  WriteRationals(S, W, P, kqedGPS, static_cast<uint16_t>(RefTag + 1), ttRational, {Deg, Min, Sec},
                 Aborting);
}

void WriteGPSValue(TStream& S, TKQTIFFIFDWriter& W, const TIOParamsVals& P, uint16_t RefTag,
                   const std::string& Ref, double Value, bool& Aborting) {
  if (Ref.empty()) return;
  W.WriteMiniString(RefTag, Ref);
  WriteRationals(S, W, P, kqedGPS, static_cast<uint16_t>(RefTag + 1), ttRational, {Value},
                 Aborting);
}

}  // namespace

void KQWriteTIFFInterop(TKQTIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& P,
                        bool& Aborting) {
  TKQTIFFIFDWriter iw;
  iw.WriteString(Stream, 1, P.EXIF_InteropIndex(), Aborting);
  if (!P.EXIF_InteropVersion().empty()) iw.WriteVersion(2, P.EXIF_InteropVersion());
  const int64_t at = iw.WriteDirectory(Stream, 0, Aborting);
  Writer.WriteSingleLong(kTIFFTagInteropIFD, static_cast<uint32_t>(at));
}

void KQWriteEXIFUserComment(TKQTIFFIFDWriter& Writer, TStream& Stream, const std::string& Code,
                            bool& Aborting, const std::string& Comment) {
  const std::string code = Code.empty() ? std::string("UNICODE\0", 8) : Code;
  if (Comment.empty() || code.size() != 8) return;
  std::vector<uint8_t> bytes(code.begin(), code.end());
  if (code == std::string("ASCII\0\0\0", 8)) {
    // The comment's bytes in the system code page, as many as that text has.
    std::string ansi;
    if (!KQUTF8ToCodePage(KQ_SYSTEM_CODEPAGE, Comment, ansi)) ansi = Comment;
    bytes.insert(bytes.end(), ansi.begin(), ansi.end());
    bytes.push_back(0);
  } else {
    for (char16_t c : KQUTF8ToUTF16(Comment)) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (code == std::string("UNICODE\0", 8)) bytes.insert(bytes.end(), {0, 0});
  }
  Writer.WriteArrayOfByte(Stream, 37510, ttUndefined, bytes, Aborting);
}

void KQWriteEXIFMakerNote(TKQTIFFIFDWriter& Writer, TStream& Stream, uint16_t Tag, bool& Aborting,
                          TKQTagsHandler& Handler) {
  if (Handler.UnparsedData().size() <= 12) return;
  const int64_t at = KQWordAlignStream(Stream, Aborting);
  const int32_t length = Handler.WriteToStream(Stream, 0);
  if (length > 0) Writer.AddTag(Tag, ttUndefined, length, static_cast<uint32_t>(at));
}

void KQWriteTIFFGPS(TKQTIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& P, bool& Aborting,
                    bool ImagePage) {
  TKQTIFFIFDWriter gw;
  TMemoryStream s;
  std::string version;
  KQTextToGPSVersion(P.EXIF_GPSVersionID(), version);
  gw.WriteMiniByteString(0, version);
  WriteGPSCoordinate(s, gw, P, 1, P.EXIF_GPSLatitudeRef(), P.EXIF_GPSLatitudeDegrees(),
                     P.EXIF_GPSLatitudeMinutes(), P.EXIF_GPSLatitudeSeconds(), Aborting);
  WriteGPSCoordinate(s, gw, P, 3, P.EXIF_GPSLongitudeRef(), P.EXIF_GPSLongitudeDegrees(),
                     P.EXIF_GPSLongitudeMinutes(), P.EXIF_GPSLongitudeSeconds(), Aborting);
  if (!P.EXIF_GPSAltitudeRef().empty()) {
    int v = 0;
    const std::string& ref = P.EXIF_GPSAltitudeRef();
    if (std::from_chars(ref.data(), ref.data() + ref.size(), v).ec != std::errc()) v = 0;
    gw.WriteSingleByte(5, static_cast<uint8_t>(v));
    WriteRationals(s, gw, P, kqedGPS, 6, ttRational, {P.EXIF_GPSAltitude()}, Aborting);
  }
  WriteRationals(
      s, gw, P, kqedGPS, 7, ttRational,
      {P.EXIF_GPSTimeStampHour(), P.EXIF_GPSTimeStampMinute(), P.EXIF_GPSTimeStampSecond()},
      Aborting);
  gw.WriteString(s, 8, P.EXIF_GPSSatellites(), Aborting);
  gw.WriteMiniString(9, P.EXIF_GPSStatus());
  gw.WriteMiniString(10, P.EXIF_GPSMeasureMode());
  WriteRationals(s, gw, P, kqedGPS, 11, ttRational, {P.EXIF_GPSDOP()}, Aborting);
  WriteGPSValue(s, gw, P, 12, P.EXIF_GPSSpeedRef(), P.EXIF_GPSSpeed(), Aborting);
  WriteGPSValue(s, gw, P, 14, P.EXIF_GPSTrackRef(), P.EXIF_GPSTrack(), Aborting);
  WriteGPSValue(s, gw, P, 16, P.EXIF_GPSImgDirectionRef(), P.EXIF_GPSImgDirection(), Aborting);
  gw.WriteString(s, 18, P.EXIF_GPSMapDatum(), Aborting);
  WriteGPSCoordinate(s, gw, P, 19, P.EXIF_GPSDestLatitudeRef(), P.EXIF_GPSDestLatitudeDegrees(),
                     P.EXIF_GPSDestLatitudeMinutes(), P.EXIF_GPSDestLatitudeSeconds(), Aborting);
  WriteGPSCoordinate(s, gw, P, 21, P.EXIF_GPSDestLongitudeRef(), P.EXIF_GPSDestLongitudeDegrees(),
                     P.EXIF_GPSDestLongitudeMinutes(), P.EXIF_GPSDestLongitudeSeconds(), Aborting);
  WriteGPSValue(s, gw, P, 23, P.EXIF_GPSDestBearingRef(), P.EXIF_GPSDestBearing(), Aborting);
  WriteGPSValue(s, gw, P, 25, P.EXIF_GPSDestDistanceRef(), P.EXIF_GPSDestDistance(), Aborting);
  // A TIFF image's GPS directory must say how the position was found; the
  // parameters keep no method, and the satellite fix is what cameras write.
  if (ImagePage) {
    const std::string method("ASCII\0\0\0GPS", 11);
    gw.WriteArrayOfByte(s, 27, ttUndefined, std::vector<uint8_t>(method.begin(), method.end()),
                        Aborting);
  }
  gw.WriteString(s, 29, P.EXIF_GPSDateStamp(), Aborting);
  Writer.WriteSingleLong(kTIFFTagGPSIFD, PlaceDirectory(Stream, gw, s, Aborting));
}

void KQWriteTIFFEXIF(TKQTIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& P, bool& Aborting,
                     bool ImagePage, bool RequiredDefaults) {
  // Main directory. Tags the page already has (the description and
  // resolution of the page itself) are not written twice.
  auto text = [&](uint16_t tag, const std::string& v) {
    if (!Has(Writer, tag)) Writer.WriteString(Stream, tag, v, Aborting);
  };
  auto rational = [&](uint16_t tag, double v) {
    if (v != 0 && !Has(Writer, tag))
      WriteRationals(Stream, Writer, P, kqedMain, tag, ttRational, {v}, Aborting);
  };
  auto rationals = [&](uint16_t tag, const double* v, size_t n) {
    if (AnySet(v, n) && !Has(Writer, tag))
      WriteRationals(Stream, Writer, P, kqedMain, tag, ttRational, std::vector<double>(v, v + n),
                     Aborting);
  };
  text(kTIFFTagImageDescription, P.EXIF_ImageDescription());
  rational(kTIFFTagXResolution, P.EXIF_XResolution());
  rational(kTIFFTagYResolution, P.EXIF_YResolution());
  if (!Has(Writer, kTIFFTagOrientation))
    Writer.WriteSingleShort(kTIFFTagOrientation, static_cast<uint16_t>(P.TIFF_Orientation()));
  if (!Has(Writer, kTIFFTagResolutionUnit)) Writer.WriteSingleShort(kTIFFTagResolutionUnit, 2);
  text(kTIFFTagSoftware, P.EXIF_Software());
  if (P.EXIF_XPRating() >= 0)
    Writer.WriteSingleShort(kTIFFTagXPRating, static_cast<uint16_t>(P.EXIF_XPRating()));
  const std::string* xp[] = {&P.EXIF_XPTitle(), &P.EXIF_XPComment(), &P.EXIF_XPAuthor(),
                             &P.EXIF_XPKeywords(), &P.EXIF_XPSubject()};
  for (uint16_t k = 0; k < 5; ++k)
    Writer.WriteWideString(Stream, static_cast<uint16_t>(40091 + k), *xp[k], Aborting);
  text(kTIFFTagArtist, P.EXIF_Artist());
  text(kTIFFTagMake, P.EXIF_Make());
  text(kTIFFTagModel, P.EXIF_Model());
  text(kTIFFTagDateTime, P.EXIF_DateTime());
  rationals(kTIFFTagWhitePoint, P.EXIF_WhitePoint().data(), 2);
  if (P.EXIF_YCbCrPositioning() != 0 && P.EXIF_YCbCrPositioning() != -1)
    Writer.WriteSingleShort(kTIFFTagYCbCrPositioning,
                            static_cast<uint16_t>(P.EXIF_YCbCrPositioning()));
  else if (RequiredDefaults && !ImagePage)
    Writer.WriteSingleShort(kTIFFTagYCbCrPositioning, 1);  // centred, the standard's default
  rationals(kTIFFTagPrimaryChromaticities, P.EXIF_PrimaryChromaticities().data(), 6);
  rationals(kTIFFTagYCbCrCoefficients, P.EXIF_YCbCrCoefficients().data(), 3);
  rationals(kTIFFTagReferenceBlackWhite, P.EXIF_ReferenceBlackWhite().data(), 6);
  text(kTIFFTagCopyright, P.EXIF_Copyright());

  // The EXIF directory.
  const TKQEXIFTagList& list = P.EXIF_Tags();
  auto listed = [&list](int32_t tag) {
    return std::find(list.begin(), list.end(), tag) != list.end();
  };
  TKQTIFFIFDWriter ew;
  TMemoryStream s;
  auto lrat = [&](uint16_t tag, double v) {
    if (listed(tag)) WriteRationals(s, ew, P, kqedEXIF, tag, ttRational, {v}, Aborting);
  };
  // Values that may be below zero are signed in the standard.
  auto lsrat = [&](uint16_t tag, double v) {
    if (listed(tag)) WriteRationals(s, ew, P, kqedEXIF, tag, ttSRational, {v}, Aborting);
  };
  auto lshort = [&](uint16_t tag, int32_t v) {
    if (listed(tag)) ew.WriteSingleShort(tag, static_cast<uint16_t>(v));
  };
  auto sshort = [&](uint16_t tag, int32_t v) {
    if (v != -1) ew.WriteSingleShort(tag, static_cast<uint16_t>(v));
  };
  lrat(33434, P.EXIF_ExposureTime());
  lrat(33437, P.EXIF_FNumber());
  lshort(34850, P.EXIF_ExposureProgram());
  const TKQInteger2& iso = P.EXIF_ISOSpeedRatings();
  if (iso[1] != 0)
    ew.WriteMultiShort(s, 34855, Aborting,
                       {static_cast<uint16_t>(iso[0]), static_cast<uint16_t>(iso[1])});
  else if (iso[0] != 0)
    ew.WriteSingleShort(34855, static_cast<uint16_t>(iso[0]));
  // An empty version (none read, none set) is the standard's current one in
  // a file (every field written here is defined by it), and no entry in the
  // parameters' stored form, whose reader would take it for a set one.
  if (!P.EXIF_ExifVersion().empty())
    ew.WriteVersion(36864, P.EXIF_ExifVersion());
  else if (RequiredDefaults)
    ew.WriteVersion(36864, "0230");
  ew.WriteString(s, 36867, P.EXIF_DateTimeOriginal(), Aborting);
  ew.WriteString(s, 36868, P.EXIF_DateTimeDigitized(), Aborting);
  // A block for compressed data (a JPEG's) says how its components are
  // ordered: Y, Cb, Cr; R, G, B; Y alone. Inks have no code in the table:
  // their JPEG data gets the standard's default for compressed data, which
  // the field is required to hold.
  if (!ImagePage) {
    const TIOJPEGColorspace cs = P.JPEG_ColorSpace();
    ew.WriteArrayOfByte(s, 37121, ttUndefined,
                        cs == ioJPEG_RGB       ? std::vector<uint8_t>{4, 5, 6, 0}
                        : cs == ioJPEG_GRAYLEV ? std::vector<uint8_t>{1, 0, 0, 0}
                                               : std::vector<uint8_t>{1, 2, 3, 0},
                        Aborting);
  }
  lrat(37122, P.EXIF_CompressedBitsPerPixel());
  lsrat(37377, P.EXIF_ShutterSpeedValue());
  lrat(37378, P.EXIF_ApertureValue());
  lsrat(37379, P.EXIF_BrightnessValue());
  lsrat(37380, P.EXIF_ExposureBiasValue());
  lrat(37381, P.EXIF_MaxApertureValue());
  lrat(37382, P.EXIF_SubjectDistance());
  lshort(37383, P.EXIF_MeteringMode());
  lshort(37384, P.EXIF_LightSource());
  lshort(37385, P.EXIF_Flash());
  lrat(37386, P.EXIF_FocalLength());
  ew.WriteString(s, 37520, P.EXIF_SubsecTime(), Aborting);
  ew.WriteString(s, 37521, P.EXIF_SubsecTimeOriginal(), Aborting);
  ew.WriteString(s, 37522, P.EXIF_SubsecTimeDigitized(), Aborting);
  if (!P.EXIF_FlashPixVersion().empty())
    ew.WriteVersion(40960, P.EXIF_FlashPixVersion());
  else if (RequiredDefaults)
    ew.WriteVersion(40960, "0100");
  if (listed(40961)) {
    lshort(40961, P.EXIF_ColorSpace());
  } else if (RequiredDefaults) {
    // Colours described by an embedded profile are not sRGB's.
    const bool profiled =
        P.HasInputICCProfile() && P.InputICCProfile().IsValid() && !P.InputICCProfile().IsApplied();
    ew.WriteSingleShort(40961, profiled ? 0xFFFF : 1);
  }
  if (!ImagePage) {
    lshort(40962, P.EXIF_ExifImageWidth());
    lshort(40963, P.EXIF_ExifImageHeight());
  }
  ew.WriteString(s, 40964, P.EXIF_RelatedSoundFile(), Aborting);
  lrat(41486, P.EXIF_FocalPlaneXResolution());
  lrat(41487, P.EXIF_FocalPlaneYResolution());
  lshort(41488, P.EXIF_FocalPlaneResolutionUnit());
  lrat(41493, P.EXIF_ExposureIndex());
  lshort(41495, P.EXIF_SensingMethod());
  if (listed(41728)) ew.WriteSingleUndefined(41728, static_cast<uint32_t>(P.EXIF_FileSource()));
  if (listed(41729)) ew.WriteSingleUndefined(41729, static_cast<uint32_t>(P.EXIF_SceneType()));
  sshort(41986, P.EXIF_ExposureMode());
  sshort(41987, P.EXIF_WhiteBalance());
  if (P.EXIF_DigitalZoomRatio() != -1)
    WriteRationals(s, ew, P, kqedEXIF, 41988, ttRational, {P.EXIF_DigitalZoomRatio()}, Aborting);
  sshort(41989, P.EXIF_FocalLengthIn35mmFilm());
  sshort(41990, P.EXIF_SceneCaptureType());
  sshort(41991, P.EXIF_GainControl());
  sshort(41992, P.EXIF_Contrast());
  sshort(41993, P.EXIF_Saturation());
  sshort(41994, P.EXIF_Sharpness());
  sshort(41996, P.EXIF_SubjectDistanceRange());
  ew.WriteString(s, 42016, P.EXIF_ImageUniqueID(), Aborting);
  KQWriteEXIFUserComment(ew, s, P.EXIF_UserCommentCode(), Aborting, P.EXIF_UserComment());
  KQWriteEXIFMakerNote(ew, s, 37500, Aborting, P.EXIF_MakerNote());
  if (!ImagePage && !P.EXIF_InteropIndex().empty()) KQWriteTIFFInterop(ew, s, P, Aborting);
  Writer.WriteSingleLong(kTIFFTagExifIFD, PlaceDirectory(Stream, ew, s, Aborting));

  if (!P.EXIF_GPSVersionID().empty()) KQWriteTIFFGPS(Writer, Stream, P, Aborting, ImagePage);
}
