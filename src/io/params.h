#pragma once

// TIOParamsVals: the per-image parameters. Readers fill them from a file
// (size, resolution, palette, page index and count, the format's own
// options, metadata); writers read them to choose how to encode. The fields
// are declared once, in params_fields.h.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "core/icc_profile.h"
#include "core/settings.h"
#include "io/annotations.h"
#include "io/dicom_tags.h"
#include "io/iptc_info.h"
#include "io/maker_note.h"
#include "io/marker_list.h"
#include "io/params_fields.h"

class TKQBitmap;
class TKQDictionary;
class TPictrelIO;
class TStream;

enum TIOTIFFCompression : int {
  ioTIFF_UNCOMPRESSED,
  ioTIFF_CCITT1D,
  ioTIFF_G3FAX1D,
  ioTIFF_G3FAX2D,
  ioTIFF_G4FAX,
  ioTIFF_LZW,
  ioTIFF_OLDJPEG,
  ioTIFF_JPEG,
  ioTIFF_PACKBITS,
  ioTIFF_ZIP,
  ioTIFF_DEFLATE,
  ioTIFF_UNKNOWN,
};
enum TIOTIFFPhotometInterpret : int {
  ioTIFF_WHITEISZERO,
  ioTIFF_BLACKISZERO,
  ioTIFF_RGB,
  ioTIFF_RGBPALETTE,
  ioTIFF_TRANSPMASK,
  ioTIFF_CMYK,
  ioTIFF_YCBCR,
  ioTIFF_CIELAB,
};
enum TIOJPEGColorspace : int {
  ioJPEG_RGB,
  ioJPEG_GRAYLEV,
  ioJPEG_YCbCr,
  ioJPEG_CMYK,
  ioJPEG_YCbCrK
};
enum TIOJPEGDctMethod : int { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };
enum TIOJPEGCromaSubsampling : int { ioJPEG_MEDIUM, ioJPEG_HIGH, ioJPEG_NONE };
enum TIOJPEGScale : int {
  ioJPEG_AUTOCALC,
  ioJPEG_FULLSIZE,
  ioJPEG_HALF,
  ioJPEG_QUARTER,
  ioJPEG_EIGHTH
};
enum TIOJ2000ColorSpace : int { ioJ2000_GRAYLEV, ioJ2000_RGB, ioJ2000_YCbCr };
enum TIOJ2000ScalableBy : int { ioJ2000_Rate, ioJ2000_Resolution };
enum TIOBMPVersion : int { ioBMP_BM, ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2 };
enum TIOBMPCompression : int { ioBMP_UNCOMPRESSED, ioBMP_RLE };
enum TIOPCXCompression : int { ioPCX_UNCOMPRESSED, ioPCX_RLE };
enum TIOPNGFilter : int {
  ioPNG_FILTER_NONE,
  ioPNG_FILTER_SUB,
  ioPNG_FILTER_PAETH,
  ioPNG_FILTER_UP,
  ioPNG_FILTER_AVG,
  ioPNG_FILTER_ALL,
};
enum TKQGIFAction : int { ioGIF_None, ioGIF_DontRemove, ioGIF_DrawBackground, ioGIF_RestorePrev };
enum TIOByteOrder : int { ioBigEndian, ioLittleEndian };
enum TKQDicomRange : int { kqdrAdjust, kqdrSetBlackWhite };
enum TKQDicomCompression : int {
  kqdcUncompressed_Implicit,
  kqdcUncompressed,
  kqdcUncompressed_BE,
  kqdcRLE,
  kqdcLSJPEG1,
  kqdcLSJPEG2,
  kqdcJPEG,
  kqdcJPEG12Bit,
  kqdcJPEG2000,
  kqdcMPEG,
};
enum TIOPSCompression : int { ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG };
enum TIOPDFCompression : int {
  ioPDF_UNCOMPRESSED,
  ioPDF_RLE,
  ioPDF_G4FAX,
  ioPDF_G3FAX2D,
  ioPDF_JPEG,
  ioPDF_LZW,
};
enum TIOPDFPaperSize : int {
  kqpA0,
  kqpA1,
  kqpA2,
  kqpA3,
  kqpA4,
  kqpA5,
  kqpA6,
  kqpB5,
  kqpLetter,
  kqpLegal,
  kqpLedger,
  kqpTabloid,
  kqpAuto,
  kqpUnknown,
};
enum TIOBMPRAWChannelOrder : int { coRGB, coBGR };
enum TIOBMPRAWPlanes : int { plInterleaved, plPlanar };
enum TIOBMPRAWDataFormat : int { dfBinary, dfTextDecimal, dfTextHex };

struct KQ_API TIOPDFPaperSizeRec {
  TIOPDFPaperSize Size;
  const char* Name;
  int32_t Width, Height;  // points
};
// The 13 named sizes, kqpA0 .. kqpAuto.
extern KQ_API const std::array<TIOPDFPaperSizeRec, 13> IOPDFPaperSizes;

struct KQ_API TIOICOSize {
  int32_t cx, cy;
  bool operator==(const TIOICOSize&) const = default;
};
using TIOICOSizes = std::array<TIOICOSize, 16>;
using TIOICOBitCount = std::array<int32_t, 16>;
using TKQStringList = std::vector<std::string>;
using TKQEXIFTagList = std::vector<int32_t>;
// The directories whose RATIONAL and SRATIONAL values a load keeps.
enum TKQEXIFDirectory : uint8_t { kqedMain, kqedEXIF, kqedGPS };
// A RATIONAL or SRATIONAL tag as the file held it, numerator in the low and
// denominator in the high 32 bits of each item. The fields show it as a
// number (KQTIFFRationalValue); while a field still shows that number, a
// save writes the pairs back, so infinity (n/0), unknown (0/0) and every
// numerator survive a load and save.
struct KQ_API TKQEXIFRational {
  TKQEXIFDirectory Directory = kqedMain;
  uint16_t Tag = 0;
  uint16_t Type = 0;
  std::vector<uint64_t> Items;
};
using TKQEXIFRationals = std::vector<TKQEXIFRational>;
using TKQDouble2 = std::array<double, 2>;
using TKQDouble3 = std::array<double, 3>;
using TKQDouble6 = std::array<double, 6>;
using TKQInteger2 = std::array<int32_t, 2>;

KQ_API TIOICOSizes KQDefaultICOSizes();
KQ_API TIOICOBitCount KQDefaultICOBitCount();
// Today's local date as days since 30 December 1899, without a time part.
KQ_API double KQDateToday();

// A date as days since 30 December 1899, or, until one is given, today's
// date at the time it is read. Learning the local date reads the system's
// time-zone file, which a parameter set that is never saved as a TGA file
// has no need of.
class KQ_API TKQDateOrToday {
 public:
  TKQDateOrToday() = default;
  TKQDateOrToday(double Date) : fDate(Date), fToday(false) {}
  operator double() const { return fToday ? KQDateToday() : fDate; }

 private:
  double fDate = 0;
  bool fToday = true;
};

class KQ_API TIOParamsVals : public TObject {
 public:
  // Owner may be nullptr (a free-standing parameter set).
  explicit TIOParamsVals(TPictrelIO* Owner);
  ~TIOParamsVals() override;

  TPictrelIO* PictrelIO() const { return fPictrelIO; }

  // ------------------------------------------------------------ generated accessors
#define KQ_PARAM_GET(T, N, D, F) \
  const T& N() const {           \
    return f##N;                 \
  }
#define KQ_PARAM_PLAIN(T, N, D, F) \
  KQ_PARAM_GET(T, N, D, F)         \
  void Set##N(const T& v) {        \
    f##N = v;                      \
  }
#define KQ_PARAM_CUSTOM(T, N, D, F) \
  KQ_PARAM_GET(T, N, D, F)          \
  void Set##N(const T& v);
#define KQ_PARAM_LIST(T, N, D, F) \
  T& N() {                        \
    return f##N;                  \
  }                               \
  const T& N() const {            \
    return f##N;                  \
  }
  KQ_IO_PARAM_FIELDS(KQ_PARAM_PLAIN, KQ_PARAM_CUSTOM, KQ_PARAM_LIST)
#undef KQ_PARAM_GET
#undef KQ_PARAM_PLAIN
#undef KQ_PARAM_CUSTOM
#undef KQ_PARAM_LIST

  // Indexed views of the array fields; the caller keeps the index in range.
  double EXIF_WhitePoint(int i) const {
    return fEXIF_WhitePoint[i];
  }
  void SetEXIF_WhitePoint(int i, double v) {
    fEXIF_WhitePoint[i] = v;
  }
  double EXIF_PrimaryChromaticities(int i) const {
    return fEXIF_PrimaryChromaticities[i];
  }
  void SetEXIF_PrimaryChromaticities(int i, double v) {
    fEXIF_PrimaryChromaticities[i] = v;
  }
  double EXIF_YCbCrCoefficients(int i) const {
    return fEXIF_YCbCrCoefficients[i];
  }
  void SetEXIF_YCbCrCoefficients(int i, double v) {
    fEXIF_YCbCrCoefficients[i] = v;
  }
  double EXIF_ReferenceBlackWhite(int i) const {
    return fEXIF_ReferenceBlackWhite[i];
  }
  void SetEXIF_ReferenceBlackWhite(int i, double v) {
    fEXIF_ReferenceBlackWhite[i] = v;
  }
  int32_t EXIF_ISOSpeedRatings(int i) const {
    return fEXIF_ISOSpeedRatings[i];
  }
  void SetEXIF_ISOSpeedRatings(int i, int32_t v) {
    fEXIF_ISOSpeedRatings[i] = v;
  }

  // Reading answers DpiX; writing sets DpiX, then DpiY.
  int32_t Dpi() const {
    return fDpiX;
  }
  void SetDpi(int32_t v);

  // The orientation pair under the names readers use for JPEG.
  int32_t JPEG_OriginalWidth() const {
    return fOriginalWidth;
  }
  int32_t JPEG_OriginalHeight() const {
    return fOriginalHeight;
  }

  // ------------------------------------------------------------ containers
  TKQDictionary& Dict() {
    return *fDict;
  }
  TKQMarkerList& JPEG_MarkerList() {
    return *fJPEG_MarkerList;
  }
  TKQIPTCInfoList& IPTC_Info() {
    return *fIPTC_Info;
  }
  TKQDicomTags& DICOM_Tags() {
    return *fDICOM_Tags;
  }
  TKQPictrelAnnot& PictrelAnnot() {
    return *fPictrelAnnot;
  }
  TKQTagsHandler& EXIF_MakerNote() {
    return *fEXIF_MakerNote;
  }
  // Created on first use.
  TKQImagingAnnot& ImagingAnnot();
  bool HasImagingAnnot() const {
    return fImagingAnnot != nullptr;
  }
  // An empty profile on first use.
  TKQICC& InputICCProfile();
  TKQICC& DefaultICCProfile();
  // The built-in sRGB profile on first use.
  TKQICC& OutputICCProfile();
  bool HasInputICCProfile() const {
    return fInputICCProfile != nullptr;
  }
  bool HasOutputICCProfile() const {
    return fOutputICCProfile != nullptr;
  }
  bool HasDefaultICCProfile() const {
    return fDefaultICCProfile != nullptr;
  }
  // The EXIF thumbnail, or nullptr; SetEXIF_Bitmap takes ownership.
  TKQBitmap* EXIF_Bitmap() const {
    return fEXIF_Bitmap.get();
  }
  void SetEXIF_Bitmap(std::unique_ptr<TKQBitmap> Bitmap);

  // The palette of a paletted file: nullptr and 0 when there is none.
  const TRGB* ColorMap() const {
    return fColorMap.empty() ? nullptr : fColorMap.data();
  }
  int32_t ColorMapCount() const {
    return static_cast<int32_t>(fColorMap.size());
  }
  void SetColorMap(const TRGB* Colors, int32_t Count);
  void FreeColorMap() {
    fColorMap.clear();
  }

  // ------------------------------------------------------------ derived properties
  TKQDicomCompression DICOM_Compression() const;
  void SetDICOM_Compression(TKQDicomCompression v);
  TIOPDFPaperSize PDF_PaperSize() const;
  void SetPDF_PaperSize(TIOPDFPaperSize v);
  TIOPDFPaperSize PS_PaperSize() const;
  void SetPS_PaperSize(TIOPDFPaperSize v);
  // The registry name, the suitable extension and the file's variant.
  std::string FileTypeStr() const;
  // Milliseconds between frames, 0 for still formats.
  int32_t ImageDelayTime() const;

  // ------------------------------------------------------------ file resolution and GPS
  // A reader's resolution: the exact values into EXIF_XResolution and
  // EXIF_YResolution, the rounded ones into DpiX and DpiY (the plain setters
  // would make each pair agree by truncation).
  void SetFileResolution(double ExactX, int32_t RoundedX, double ExactY, int32_t RoundedY);
  // The latitude, longitude and destination groups through decimal degrees
  // and back, so minutes and seconds come into range and the reference
  // letter follows the sign.
  void AdjustGPSCoordinates();

  // ------------------------------------------------------------ resets and copies
  void SetDefaultParams();
  // Clears what readers take from a file's metadata; options, size,
  // resolution, palette and Dict stay.
  void ResetInfo();
  // The EXIF group back to unset, the maker note cleared, the thumbnail
  // freed and the first "Exif" APP1 marker deleted.
  void ResetEXIF();
  // Decimal degrees of the GPS position, negative south and west; setting
  // one fills its reference, degrees, minutes and seconds.
  double EXIF_GPSLatitude() const;
  void SetEXIF_GPSLatitude(double Value);
  double EXIF_GPSLongitude() const;
  void SetEXIF_GPSLongitude(double Value);
  // The coordinate as text (45° 30' 0" S); empty without degrees and reference.
  std::string EXIF_GPSLatitude_Str() const;
  std::string EXIF_GPSLongitude_Str() const;
  // The three EXIF dates as date-times (0: no date); reading a text that is
  // no date raises EConvertError.
  double EXIF_DateTime2() const;
  void SetEXIF_DateTime2(double Value);
  double EXIF_DateTimeOriginal2() const;
  void SetEXIF_DateTimeOriginal2(double Value);
  double EXIF_DateTimeDigitized2() const;
  void SetEXIF_DateTimeDigitized2(double Value);
  // The thumbnail made anew from the owner's current bitmap at exactly
  // Width x Height; nothing without an owner or a bitmap.
  void UpdateEXIFThumbnail(int32_t Width, int32_t Height, TResampleFilter ResampleFilter);
  // IPTC items by record and dataset. The text form of the keywords (2:25)
  // joins them with ", " and writing it splits at commas; other datasets
  // read the first item and write, replace or (with empty text) delete it.
  std::string ReadIPTCField(int32_t iRecNo, int32_t iFieldIndex);
  void ReadIPTCField(int32_t iRecNo, int32_t iFieldIndex, std::vector<std::string>& Dest);
  void WriteIPTCField(int32_t iRecNo, int32_t iFieldIndex, const std::string& Value);
  void WriteIPTCField(int32_t iRecNo, int32_t iFieldIndex, const std::vector<std::string>& Values);
  void ClearIPTCField(int32_t iRecNo, int32_t iFieldIndex);

  // Every EXIF and GPS field of Source, the maker note, and with CopyBitmap
  // the thumbnail; the orientation and resolution follow through their setters.
  void CopyEXIF(const TIOParamsVals& Source, bool CopyBitmap);
  // A deep copy of Source, including the EXIF thumbnail.
  void Assign(const TIOParamsVals& Source);
  // The encoding options only (pages copied between multi-page files).
  void AssignCompressionInfo(const TIOParamsVals& Source);

  // ------------------------------------------------------------ parameter stream
  // The current version of the stream form.
  static constexpr int32_t kStreamVersion = 52;
  // Writes the current version at the stream's position: the dictionary,
  // the metadata as a small tags-only TIFF, then the fields. Reading the
  // annotation and profile containers for it creates those that were
  // missing (the output profile as sRGB).
  void SaveToStream(TStream& Stream);
  // Reads a stream of any version up to the current one into this object,
  // which is not reset first: fields the stream lacks keep their values.
  // The stream's errors (EReadError when it ends early or a stored length
  // exceeds what it holds) reach the caller; what was read stays.
  void LoadFromStream(TStream& Stream);
  void SaveToFile(const std::string& FileName);
  void LoadFromFile(const std::string& FileName);

  // ------------------------------------------------------------ text keys
  // A field as text under its upper-case key (control characters dropped,
  // any letter case); "INVALID PROPERTY" for an unknown key.
  std::string GetProperty(const std::string& Prop);
  // Parses Value for the key's field and stores it (through the field's
  // setter where it has one); unknown and read-only keys change nothing.
  void SetProperty(const std::string& Prop, const std::string& Value);

 private:
  void SetSharedImageIndex(int32_t v);
  void SetSharedImageCount(int32_t v);
  // Hands the resolution to a viewer attached to the owner.
  void ApplyDpiToView(bool X);
  void SetTaggedDouble(double& Field, double v, double Unset, int32_t Tag);
  void SetTaggedInt(int32_t& Field, int32_t v, int32_t Unset, int32_t Tag);
  // The tag groups a parameter stream's TIFF block carried (read into Block).
  void TakeMetadata(TIOParamsVals& Block);

  TPictrelIO* fPictrelIO;

#define KQ_PARAM_FIELD(T, N, D, F) T f##N = D;
  KQ_IO_PARAM_FIELDS(KQ_PARAM_FIELD, KQ_PARAM_FIELD, KQ_PARAM_FIELD)
#undef KQ_PARAM_FIELD

  std::unique_ptr<TKQDictionary> fDict;
  std::unique_ptr<TKQMarkerList> fJPEG_MarkerList;
  std::unique_ptr<TKQIPTCInfoList> fIPTC_Info;
  std::unique_ptr<TKQDicomTags> fDICOM_Tags;
  std::unique_ptr<TKQPictrelAnnot> fPictrelAnnot;
  std::unique_ptr<TKQTagsHandler> fEXIF_MakerNote;
  std::unique_ptr<TKQImagingAnnot> fImagingAnnot;
  std::unique_ptr<TKQICC> fInputICCProfile;
  std::unique_ptr<TKQICC> fOutputICCProfile;
  std::unique_ptr<TKQICC> fDefaultICCProfile;
  std::unique_ptr<TKQBitmap> fEXIF_Bitmap;
  std::vector<TRGB> fColorMap;
};
