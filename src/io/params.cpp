/*
 * Stores the parameters of image loading and saving and keeps related values in agreement. Several
 * fields hold the same fact for different formats, so their setters write the whole group, and
 * resolution changes also reach an attached viewer. Some properties have no field of their own and
 * are derived from paper sizes or DICOM tags. The resets and copies walk one macro list of fields,
 * with flags choosing which fields take part, and then handle the owned containers one by one. In
 * those bulk operations raw field copies come first and the setters with side effects after them.
 */
#include "io/params.h"

#include <chrono>
#include <ctime>
#include <limits>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/dictionary.h"
#include "core/drawing_routines.h"
#include "core/string_routines.h"
#include "core/text_routines.h"
#include "core/view_link.h"
#include "io/exif_block.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "platform/time_now.h"

// Sizes are in points of 1/72 inch: US Letter is 8.5 x 72 = 612 wide. The setters index this table
// by the enum value, so the rows must keep the order of the enum. Auto is the row with a size of 0
// x 0.
const std::array<TIOPDFPaperSizeRec, 13> IOPDFPaperSizes = {{
    {kqpA0, "A0", 2380, 3368},
    {kqpA1, "A1", 1684, 2380},
    {kqpA2, "A2", 1190, 1684},
    {kqpA3, "A3", 842, 1190},
    {kqpA4, "A4", 595, 842},
    {kqpA5, "A5", 421, 595},
    {kqpA6, "A6", 297, 421},
    {kqpB5, "B5", 501, 709},
    {kqpLetter, "US Letter", 612, 792},
    {kqpLegal, "US Legal", 612, 1008},
    {kqpLedger, "US Ledger", 1224, 792},
    {kqpTabloid, "US Tabloid", 792, 1224},
    {kqpAuto, "Auto", 0, 0},
}};

// Only the first slot is filled; the braces set the others to zero.
TIOICOSizes KQDefaultICOSizes() {
  TIOICOSizes s{};
  s[0] = {64, 64};
  return s;
}

TIOICOBitCount KQDefaultICOBitCount() {
  TIOICOBitCount b{};
  b[0] = 8;
  return b;
}

// Today's local date as whole days since 30 December 1899, the day count used by Delphi and OLE
// dates; 1 January 1900 would give 2. Going through calendar days keeps daylight-saving changes
// out of the difference.
double KQDateToday() {
  using namespace std::chrono;
  const std::tm local = KQLocalTimeNow();
  const sys_days day = year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday;
  const sys_days epoch = year(1899) / December / 30;
  return static_cast<double>((day - epoch).count());
}

namespace {

// Together these name DICOM element (0002,0010), the identifier of the pixel data's encoding. Both
// compression accessors below use it as their storage.
constexpr uint16_t kDicomMetaGroup = 0x0002;
constexpr uint16_t kDicomTransferSyntax = 0x0010;

}  // namespace

// The containers built here exist for the object's whole life and are used without null checks.
// The Imaging annotation and the ICC profiles are created on first use.
TIOParamsVals::TIOParamsVals(TPictrelIO* Owner)
    : fPictrelIO(Owner),
      fDict(std::make_unique<TKQDictionary>(103)),
      fJPEG_MarkerList(std::make_unique<TKQMarkerList>()),
      fIPTC_Info(std::make_unique<TKQIPTCInfoList>()),
      fDICOM_Tags(std::make_unique<TKQDicomTags>()),
      fPictrelAnnot(std::make_unique<TKQPictrelAnnot>(this)),
      fEXIF_MakerNote(std::make_unique<TKQTagsHandler>()) {
  // Has to come last, since it clears the containers created above.
  SetDefaultParams();
}

TIOParamsVals::~TIOParamsVals() = default;

// ---------------------------------------------------------------- setters with side effects

void TIOParamsVals::ApplyDpiToView(bool X) {
  // Works without an owner or a viewer, in which case the fields alone are changed. The lock and
  // unlock calls must stay paired around the change.
  TKQViewLink* view = fPictrelIO ? fPictrelIO->AttachedView() : nullptr;
  if (!view || !view->IsPictrelView()) return;
  view->LockUpdate();
  if (X)
    view->SetDPIX(fDpiX);
  else
    view->SetDPIY(fDpiY);
  view->UnLockUpdateEx();
}

// The EXIF resolution follows the DPI. Callers that have a more exact value must store it after
// this call.
void TIOParamsVals::SetDpiX(const int32_t& v) {
  fDpiX = v;
  fEXIF_XResolution = v;
  ApplyDpiToView(true);
}

void TIOParamsVals::SetDpiY(const int32_t& v) {
  fDpiY = v;
  fEXIF_YResolution = v;
  ApplyDpiToView(false);
}

void TIOParamsVals::SetDpi(int32_t v) {
  SetDpiX(v);
  SetDpiY(v);
}

// Six fields act as one: setting the index for any of these formats selects the same image for the
// others, so a caller may use whichever property fits its format.
void TIOParamsVals::SetSharedImageIndex(int32_t v) {
  fImageIndex = fTIFF_ImageIndex = fGIF_ImageIndex = fDCX_ImageIndex = fICO_ImageIndex =
      fCUR_ImageIndex = v;
}
void TIOParamsVals::SetImageIndex(const int32_t& v) {
  SetSharedImageIndex(v);
}
void TIOParamsVals::SetTIFF_ImageIndex(const int32_t& v) {
  SetSharedImageIndex(v);
}
void TIOParamsVals::SetGIF_ImageIndex(const int32_t& v) {
  SetSharedImageIndex(v);
}
void TIOParamsVals::SetDCX_ImageIndex(const int32_t& v) {
  SetSharedImageIndex(v);
}
void TIOParamsVals::SetICO_ImageIndex(const int32_t& v) {
  SetSharedImageIndex(v);
}
void TIOParamsVals::SetCUR_ImageIndex(const int32_t& v) {
  SetSharedImageIndex(v);
}

// The same scheme for the number of images or frames, with five fields.
void TIOParamsVals::SetSharedImageCount(int32_t v) {
  fImageCount = fTIFF_ImageCount = fGIF_ImageCount = fAVI_FrameCount = fMEDIAFILE_FrameCount = v;
}
void TIOParamsVals::SetImageCount(const int32_t& v) {
  SetSharedImageCount(v);
}
void TIOParamsVals::SetTIFF_ImageCount(const int32_t& v) {
  SetSharedImageCount(v);
}
void TIOParamsVals::SetGIF_ImageCount(const int32_t& v) {
  SetSharedImageCount(v);
}
void TIOParamsVals::SetAVI_FrameCount(const int32_t& v) {
  SetSharedImageCount(v);
}
void TIOParamsVals::SetMEDIAFILE_FrameCount(const int32_t& v) {
  SetSharedImageCount(v);
}

void TIOParamsVals::SetEnableAdjustOrientation(const bool& v) {
  fEnableAdjustOrientation = fTIFF_EnableAdjustOrientation = fJPEG_EnableAdjustOrientation = v;
}

// Sets the general switch and both format switches.
void TIOParamsVals::SetGetThumbnail(const bool& v) {
  fGetThumbnail = fJPEG_GetExifThumbnail = fRAW_GetExifThumbnail = v;
}

// Updates the general switch but leaves the RAW one alone, unlike SetGetThumbnail.
void TIOParamsVals::SetJPEG_GetExifThumbnail(const bool& v) {
  fJPEG_GetExifThumbnail = fGetThumbnail = v;
}

// The TIFF and EXIF orientations are kept equal whichever of them is set.
void TIOParamsVals::SetTIFF_Orientation(const int32_t& v) {
  fTIFF_Orientation = fEXIF_Orientation = v;
}
void TIOParamsVals::SetEXIF_Orientation(const int32_t& v) {
  fTIFF_Orientation = fEXIF_Orientation = v;
}

void TIOParamsVals::SetEXIF_XResolution(const double& v) {
  // The order matters: SetDpiX stores the truncated number in the EXIF field too, and the next
  // line puts the exact one back. For 72.5 the DPI becomes 72 and the EXIF resolution stays 72.5.
  SetDpiX(TruncInt(v));
  fEXIF_XResolution = v;
}

void TIOParamsVals::SetEXIF_YResolution(const double& v) {
  SetDpiY(TruncInt(v));
  fEXIF_YResolution = v;
}

// The text is stored as given. The parsed form goes into the dictionary under "XMP" only when
// parsing yields something, and the dictionary then owns it.
void TIOParamsVals::SetXMP_Info(const std::string& v) {
  fXMP_Info = v;
  auto parsed = std::make_unique<TKQDictionary>(103);
  parsed->Parse(v);
  if (!parsed->IsEmpty()) fDict->Insert("XMP", std::move(parsed));
}

// A tagged EXIF field lists its tag in EXIF_Tags exactly while it holds a value.
void TIOParamsVals::SetTaggedDouble(double& Field, double v, double Unset, int32_t Tag) {
  // Setting an F-number of 2.8 lists 0x829D once, however often it is set; setting it to -1, its
  // unset value, removes the tag again.
  Field = v;
  auto it = std::find(fEXIF_Tags.begin(), fEXIF_Tags.end(), Tag);
  if (v != Unset) {
    if (it == fEXIF_Tags.end()) fEXIF_Tags.push_back(Tag);
  } else if (it != fEXIF_Tags.end()) {
    fEXIF_Tags.erase(it);
  }
}

// Reuses the double version for the tag list only. A double holds any 32-bit integer exactly, so
// the comparison with the unset value is reliable.
void TIOParamsVals::SetTaggedInt(int32_t& Field, int32_t v, int32_t Unset, int32_t Tag) {
  double shadow = 0;
  SetTaggedDouble(shadow, v, Unset, Tag);
  Field = v;
}

// Builds one setter from a property name, so the field, the declared setter and N must be spelled
// alike. UNSET should match the field's default, or a freshly reset field and its tag would
// disagree.
#define KQ_TAGGED_DOUBLE(N, TAG, UNSET)         \
  void TIOParamsVals::Set##N(const double& v) { \
    SetTaggedDouble(f##N, v, UNSET, TAG);       \
  }
#define KQ_TAGGED_INT(N, TAG, UNSET)             \
  void TIOParamsVals::Set##N(const int32_t& v) { \
    SetTaggedInt(f##N, v, UNSET, TAG);           \
  }
KQ_TAGGED_DOUBLE(EXIF_ExposureTime, 0x829A, -1.0)
KQ_TAGGED_DOUBLE(EXIF_FNumber, 0x829D, -1.0)
KQ_TAGGED_INT(EXIF_ExposureProgram, 0x8822, -1)
KQ_TAGGED_DOUBLE(EXIF_CompressedBitsPerPixel, 0x9102, 0.0)
// The signed fields have no value a camera cannot record (a shutter speed
// of -1 is a two-second exposure): a value set is present; the field is
// absent only while its tag is out of EXIF_Tags. NaN as the unset value
// makes the setter list the tag whatever the value.
KQ_TAGGED_DOUBLE(EXIF_ShutterSpeedValue, 0x9201, std::numeric_limits<double>::quiet_NaN())
KQ_TAGGED_DOUBLE(EXIF_ApertureValue, 0x9202, -1.0)
KQ_TAGGED_DOUBLE(EXIF_BrightnessValue, 0x9203, std::numeric_limits<double>::quiet_NaN())
KQ_TAGGED_DOUBLE(EXIF_ExposureBiasValue, 0x9204, std::numeric_limits<double>::quiet_NaN())
KQ_TAGGED_DOUBLE(EXIF_MaxApertureValue, 0x9205, -1000.0)
KQ_TAGGED_DOUBLE(EXIF_SubjectDistance, 0x9206, -1.0)
KQ_TAGGED_INT(EXIF_MeteringMode, 0x9207, -1)
KQ_TAGGED_INT(EXIF_LightSource, 0x9208, -1)
KQ_TAGGED_INT(EXIF_Flash, 0x9209, -1)
KQ_TAGGED_DOUBLE(EXIF_FocalLength, 0x920A, -1.0)
KQ_TAGGED_INT(EXIF_ColorSpace, 0xA001, -1)
KQ_TAGGED_INT(EXIF_ExifImageWidth, 0xA002, 0)
KQ_TAGGED_INT(EXIF_ExifImageHeight, 0xA003, 0)
KQ_TAGGED_DOUBLE(EXIF_FocalPlaneXResolution, 0xA20E, -1.0)
KQ_TAGGED_DOUBLE(EXIF_FocalPlaneYResolution, 0xA20F, -1.0)
KQ_TAGGED_INT(EXIF_FocalPlaneResolutionUnit, 0xA210, -1)
KQ_TAGGED_DOUBLE(EXIF_ExposureIndex, 0xA215, -1.0)
KQ_TAGGED_INT(EXIF_SensingMethod, 0xA217, -1)
KQ_TAGGED_INT(EXIF_FileSource, 0xA300, -1)
KQ_TAGGED_INT(EXIF_SceneType, 0xA301, -1)
#undef KQ_TAGGED_DOUBLE
#undef KQ_TAGGED_INT

// ---------------------------------------------------------------- containers

TKQImagingAnnot& TIOParamsVals::ImagingAnnot() {
  // Calling this creates the object. Code that only wants to know whether an annotation exists
  // tests fImagingAnnot instead, as Assign does.
  if (!fImagingAnnot) fImagingAnnot = std::make_unique<TKQImagingAnnot>(this);
  return *fImagingAnnot;
}

TKQICC& TIOParamsVals::InputICCProfile() {
  if (!fInputICCProfile) fInputICCProfile = std::make_unique<TKQICC>();
  return *fInputICCProfile;
}

TKQICC& TIOParamsVals::DefaultICCProfile() {
  if (!fDefaultICCProfile) fDefaultICCProfile = std::make_unique<TKQICC>();
  return *fDefaultICCProfile;
}

TKQICC& TIOParamsVals::OutputICCProfile() {
  // The built-in sRGB profile is loaded only at creation, so a profile the caller loads later is
  // not overwritten by the next call.
  if (!fOutputICCProfile) {
    fOutputICCProfile = std::make_unique<TKQICC>();
    fOutputICCProfile->LoadBuiltinSRGB();
  }
  return *fOutputICCProfile;
}

// Takes ownership and frees the previous bitmap; nullptr just removes it.
void TIOParamsVals::SetEXIF_Bitmap(std::unique_ptr<TKQBitmap> Bitmap) {
  fEXIF_Bitmap = std::move(Bitmap);
}

// The colours are copied. A null pointer or a count of 0 or less leaves the map empty.
void TIOParamsVals::SetColorMap(const TRGB* Colors, int32_t Count) {
  fColorMap.clear();
  if (Colors && Count > 0) fColorMap.assign(Colors, Colors + Count);
}

// ---------------------------------------------------------------- derived properties

TKQDicomCompression TIOParamsVals::DICOM_Compression() const {
  // DICOM pads values to an even length, so the text is trimmed before it is compared.
  const std::string ts = KQTrimA(fDICOM_Tags->GetTagString(kDicomMetaGroup, kDicomTransferSyntax));
  for (size_t i = 0; i < kKQDicomCompressionCount; ++i)
    if (ts == KQDicomTransferSyntaxes[i]) return static_cast<TKQDicomCompression>(i);
  // A missing or unlisted transfer syntax also ends here, so this answer alone does not prove that
  // the file named an uncompressed one.
  return kqdcUncompressed;
}

void TIOParamsVals::SetDICOM_Compression(TKQDicomCompression v) {
  // The enum value is the index into the transfer syntax table. A value beyond the table stores an
  // empty identifier instead of reading past its end.
  const size_t i = static_cast<size_t>(v);
  // Every parameter set starts with one: the dictionary, which a program
  // that never meets a DICOM file does not need, is not asked.
  fDICOM_Tags->SetTagString(kDicomMetaGroup, kDicomTransferSyntax, dvUI,
                            i < kKQDicomCompressionCount ? KQDicomTransferSyntaxes[i] : "", true);
}

namespace {

// Needs an exact match in both directions: 595 x 842 is A4, while 842 x 595 is unknown.
// Orientation is also what separates Ledger (1224 x 792) from Tabloid (792 x 1224).
TIOPDFPaperSize PaperSizeOf(int32_t w, int32_t h, bool AllowAuto) {
  for (const TIOPDFPaperSizeRec& r : IOPDFPaperSizes) {
    // Without this test a PostScript size of 0 x 0 would be reported as Auto, a choice that
    // SetPS_PaperSize does not accept.
    if (r.Size == kqpAuto && !AllowAuto) continue;
    if (r.Width == w && r.Height == h) return r.Size;
  }
  return kqpUnknown;
}

}  // namespace

TIOPDFPaperSize TIOParamsVals::PDF_PaperSize() const {
  return PaperSizeOf(fPDF_PaperWidth, fPDF_PaperHeight, true);
}

void TIOParamsVals::SetPDF_PaperSize(TIOPDFPaperSize v) {
  // Values outside the table are ignored and the current size stays.
  if (v < kqpA0 || v > kqpAuto) return;
  fPDF_PaperWidth = IOPDFPaperSizes[v].Width;
  fPDF_PaperHeight = IOPDFPaperSizes[v].Height;
}

TIOPDFPaperSize TIOParamsVals::PS_PaperSize() const {
  return PaperSizeOf(fPS_PaperWidth, fPS_PaperHeight, false);
}

void TIOParamsVals::SetPS_PaperSize(TIOPDFPaperSize v) {
  // Auto is excluded as well, so the PostScript size cannot be set to 0 x 0 this way.
  if (v < kqpA0 || v >= kqpAuto) return;
  fPS_PaperWidth = IOPDFPaperSizes[v].Width;
  fPS_PaperHeight = IOPDFPaperSizes[v].Height;
}

// Joins the registered name, the extension in capitals and a detail taken from the current
// parameters. A type without a registry row starts from an empty string but can still get its
// detail.
std::string TIOParamsVals::FileTypeStr() const {
  std::string s;
  if (const TKQFileFormatInfo* row = FileFormatByType(fFileType))
    s = row->FullName + " (" + KQUpperCaseA(row->SuitableExtension) + ")";
  switch (fFileType) {
    case ioTIFF: {
      static constexpr char kNames[][16] = {
          " Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D",
          " Group 4 Fax",  " LZW",     " Jpeg v.5",    " Jpeg",
          " PackBits RLE", " ZIP",     " Deflate"};
      // The name tables are indexed by the parameter itself, so the range test protects the read,
      // and a new constant needs a name at the same position. Values outside the range add
      // nothing.
      if (fTIFF_Compression >= 0 && fTIFF_Compression < ioTIFF_UNKNOWN)
        s += kNames[fTIFF_Compression];
      break;
    }
    case ioGIF:
      if (fGIF_Interlaced) s += " Interlaced";
      break;
    case ioPNG:
      if (fPNG_Interlaced) s += " Interlaced";
      break;
    case ioJPEG: {
      // The first entry is blank, so that colour space adds no detail.
      static constexpr char kNames[][12] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
      if (fJPEG_ColorSpace >= 0 && fJPEG_ColorSpace <= ioJPEG_YCbCrK) s += kNames[fJPEG_ColorSpace];
      break;
    }
    case ioPCX:
      // Only the uncompressed case is mentioned; other PCX files show the plain name.
      if (fPCX_Compression == ioPCX_UNCOMPRESSED) s += " Uncompressed";
      break;
    case ioBMP: {
      static constexpr char kNames[][10] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
      if (fBMP_Version >= 0 && fBMP_Version <= ioBMP_BMOS2V2) s += kNames[fBMP_Version];
      break;
    }
    case ioTGA:
      s += fTGA_Compressed ? " Compressed" : " Uncompressed";
      break;
    case ioJP2:
    case ioJ2K: {
      static constexpr char kNames[][12] = {" Gray level", " RGB", " YCbCr"};
      if (fJ2000_ColorSpace >= 0 && fJ2000_ColorSpace <= ioJ2000_YCbCr)
        s += kNames[fJ2000_ColorSpace];
      break;
    }
    case ioRAW:
      s += " (" + fRAW_Camera + ")";
      break;
    default:
      break;
  }
  return s;
}

// Answers in milliseconds, with 0 for formats that have no delay.
int32_t TIOParamsVals::ImageDelayTime() const {
  switch (fFileType) {
    case ioGIF:
      // GIF stores hundredths of a second, so 5 becomes 50 ms.
      return fGIF_DelayTime * 10;
    case ioAVI:
      return RoundInt(fAVI_FrameDelayTime);
    case ioWMV:
    case ioMPEG:
      return RoundInt(fMEDIAFILE_FrameDelayTime);
    case ioDICOM: {
      auto rateOf = [&](uint16_t g, uint16_t e) {
        // Converts frames per second into a delay: 25 gives 1000 / 25 = 40 ms. A missing,
        // unreadable or non-positive rate gives 0, which moves on to the next source and avoids a
        // division by zero.
        const int32_t rate = KQStrToIntDefA(KQTrimA(fDICOM_Tags->GetTagString(g, e)), 0);
        return rate > 0 ? RoundInt(1000.0 / rate) : 0;
      };
      // The sources in order of preference are the cine rate, the recommended display frame rate,
      // and the frame time, which is already in milliseconds and needs no conversion.
      int32_t t = rateOf(0x0018, 0x0040);
      if (t == 0) t = rateOf(0x0008, 0x2144);
      if (t == 0) t = TruncInt(KQStrToFloatDef(fDICOM_Tags->GetTagString(0x0018, 0x1063), 0));
      return t;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- resets and copies

void TIOParamsVals::SetDefaultParams() {
  // A full reset for a new document. It keeps only the fields flagged as kept; the EXIF fields are
  // skipped in the loop because ResetEXIF restores them further down.
  fDict->Clear();
  fColorMap.clear();
#define KQ_PARAM_DEFAULT(T, N, D, F) \
  if (!((F) & (kqpfKept | kqpfExif))) f##N = D;
  KQ_IO_PARAM_FIELDS(KQ_PARAM_DEFAULT, KQ_PARAM_DEFAULT, KQ_PARAM_DEFAULT)
#undef KQ_PARAM_DEFAULT
  if (fPictrelIO) {
    fWidth = fHeight = 0;
    // Asking the owner for its bitmap may raise. The reset must still finish, so a failure counts
    // as a size of 0 x 0.
    try {
      if (TBitmap* b = fPictrelIO->Bitmap()) {
        fWidth = b->Width();
        fHeight = b->Height();
      }
    } catch (...) {
      fWidth = fHeight = 0;
    }
    // Placed after the field loop, which would otherwise replace the global DPI settings with the
    // list's defaults. These setters also pass the DPI on to an attached viewer.
    SetDpiX(GlobalSettings().DefaultDPIX());
    SetDpiY(GlobalSettings().DefaultDPIY());
  }
  fJPEG_MarkerList->Clear();
  fDICOM_Tags->Clear();
  // Follows the Clear above, which removes the tag this call writes.
  SetDICOM_Compression(kqdcUncompressed);
  fIPTC_Info->Clear();
  ResetEXIF();
  fImagingAnnot.reset();
  fPictrelAnnot->Clear();
  fInputICCProfile.reset();
  fOutputICCProfile.reset();
  fDefaultICCProfile.reset();
}

// Drops what describes a particular image and leaves the other settings. Of the ICC profiles only
// the input one is removed, as the output and default profiles are not read from the image.
void TIOParamsVals::ResetInfo() {
  fIPTC_Info->Clear();
  fImagingAnnot.reset();
  fPictrelAnnot->Clear();
  fJPEG_MarkerList->Clear();
  ResetEXIF();
  fDICOM_Tags->Clear();
// Here the flag selects the fields to reset, whereas the loop in SetDefaultParams uses its flags
// to leave fields out.
#define KQ_PARAM_INFO(T, N, D, F) \
  if ((F)&kqpfInfo) f##N = D;
  KQ_IO_PARAM_FIELDS(KQ_PARAM_INFO, KQ_PARAM_INFO, KQ_PARAM_INFO)
#undef KQ_PARAM_INFO
  SetXMP_Info("");
  fInputICCProfile.reset();
}

// Clears the EXIF data in each form it is held: fields, maker note, thumbnail bitmap and the raw
// marker. With the marker left in the list, a later save could bring the old block back.
void TIOParamsVals::ResetEXIF() {
#define KQ_PARAM_EXIF(T, N, D, F) \
  if ((F)&kqpfExif) f##N = D;
  KQ_IO_PARAM_FIELDS(KQ_PARAM_EXIF, KQ_PARAM_EXIF, KQ_PARAM_EXIF)
#undef KQ_PARAM_EXIF
  fEXIF_MakerNote->Clear();
  fEXIF_Bitmap.reset();
  TKQMarkerList& markers = *fJPEG_MarkerList;
  for (int32_t i = 0; i < markers.Count(); ++i) {
    const int32_t len = markers.GetMarkerLength(i);
    // APP1 carries XMP as well as EXIF, so the content is checked too and XMP markers stay.
    if (markers.GetMarkerType(i) == 0xE1 && len >= 4 &&
        IsEXIFBlock(markers.GetMarkerData(i), len)) {
      markers.DeleteMarker(i);
      // Leaving the loop here also avoids going on with an index that the deletion has shifted.
      break;
    }
  }
}

// Fields are copied directly, without their setters, so the tag list has to be copied along with
// them to keep presence and values in agreement.
void TIOParamsVals::CopyEXIF(const TIOParamsVals& Source, bool CopyBitmap) {
  if (&Source == this) return;
#define KQ_PARAM_EXIF_COPY(T, N, D, F) \
  if ((F)&kqpfExif) f##N = Source.f##N;
  KQ_IO_PARAM_FIELDS(KQ_PARAM_EXIF_COPY, KQ_PARAM_EXIF_COPY, KQ_PARAM_EXIF_COPY)
#undef KQ_PARAM_EXIF_COPY
  // Unset values leave the page's own orientation and resolution alone.
  if (Source.fEXIF_Orientation != 0) SetEXIF_Orientation(Source.fEXIF_Orientation);
  if (Source.fEXIF_XResolution != 0) SetEXIF_XResolution(Source.fEXIF_XResolution);
  if (Source.fEXIF_YResolution != 0) SetEXIF_YResolution(Source.fEXIF_YResolution);
  fEXIF_Tags = Source.fEXIF_Tags;
  fEXIF_MakerNote->Assign(Source.fEXIF_MakerNote.get());
  // The thumbnail is duplicated, so each object owns its own. When CopyBitmap is false the present
  // thumbnail is left as it is, not removed.
  if (CopyBitmap)
    fEXIF_Bitmap = Source.fEXIF_Bitmap ? std::make_unique<TKQBitmap>(Source.fEXIF_Bitmap.get())
                                       : nullptr;
}

// Copies the whole set into an object that keeps its own owner and viewer. Containers are copied
// by content, so the two sets share nothing of these afterwards.
void TIOParamsVals::Assign(const TIOParamsVals& Source) {
  if (&Source == this) return;
  fDict->Assign(*Source.fDict);
// Fields flagged as not assignable keep the target's values.
#define KQ_PARAM_COPY(T, N, D, F) \
  if (!((F)&kqpfNoAssign)) f##N = Source.f##N;
  KQ_IO_PARAM_FIELDS(KQ_PARAM_COPY, KQ_PARAM_COPY, KQ_PARAM_COPY)
#undef KQ_PARAM_COPY
  // The shared setters run in the order of the fields, so the last of each
  // group decides what all of them hold.
  SetSharedImageIndex(Source.fCUR_ImageIndex);
  SetSharedImageCount(Source.fAVI_FrameCount);
  fGetThumbnail = Source.fJPEG_GetExifThumbnail;
  // The resolution is copied as it is (not re-derived from the EXIF
  // resolution, which an unread file leaves at 0) and reaches the viewer.
  ApplyDpiToView(true);
  ApplyDpiToView(false);
  fColorMap = Source.fColorMap;
  fJPEG_MarkerList->Assign(Source.fJPEG_MarkerList.get());
  fDICOM_Tags->Assign(Source.fDICOM_Tags.get());
  fIPTC_Info->Assign(Source.fIPTC_Info.get());
  fPictrelAnnot->Assign(Source.fPictrelAnnot.get());
  fEXIF_MakerNote->Assign(Source.fEXIF_MakerNote.get());
  // Tests the source's pointer, because asking through the accessor would create an annotation
  // where none existed.
  if (Source.fImagingAnnot)
    ImagingAnnot().Assign(Source.fImagingAnnot.get());
  else
    fImagingAnnot.reset();
  // A missing source profile removes ours, so that the accessor can create its default later. An
  // existing object is reused, which keeps references handed out earlier valid.
  auto copyProfile = [](std::unique_ptr<TKQICC>& mine, const std::unique_ptr<TKQICC>& theirs) {
    if (!theirs) {
      mine.reset();
      return;
    }
    if (!mine) mine = std::make_unique<TKQICC>();
    mine->Assign(theirs.get());
  };
  copyProfile(fInputICCProfile, Source.fInputICCProfile);
  copyProfile(fOutputICCProfile, Source.fOutputICCProfile);
  copyProfile(fDefaultICCProfile, Source.fDefaultICCProfile);
  if (Source.fEXIF_Bitmap)
    fEXIF_Bitmap = std::make_unique<TKQBitmap>(Source.fEXIF_Bitmap.get());
  else
    fEXIF_Bitmap.reset();
}

// Takes over the format and compression settings of another set without its metadata. A new
// compression parameter must be added here by hand, since this method does not use the field list.
void TIOParamsVals::AssignCompressionInfo(const TIOParamsVals& s) {
  fBitsPerSample = s.fBitsPerSample;
  fSamplesPerPixel = s.fSamplesPerPixel;
  fTIFF_Compression = s.fTIFF_Compression;
  fTIFF_PhotometInterpret = s.fTIFF_PhotometInterpret;
  fTIFF_PlanarConf = s.fTIFF_PlanarConf;
  // Uses the setter so that the EXIF orientation changes along with the TIFF one.
  SetTIFF_Orientation(s.fTIFF_Orientation);
  fTIFF_LZWDecompFunc = s.fTIFF_LZWDecompFunc;
  fTIFF_LZWCompFunc = s.fTIFF_LZWCompFunc;
  fTIFF_EnableAdjustOrientation = s.fTIFF_EnableAdjustOrientation;
  fTIFF_JPEGQuality = s.fTIFF_JPEGQuality;
  fTIFF_JPEGColorSpace = s.fTIFF_JPEGColorSpace;
  fTIFF_FillOrder = s.fTIFF_FillOrder;
  fTIFF_ZIPCompression = s.fTIFF_ZIPCompression;
  fTIFF_StripCount = s.fTIFF_StripCount;
  fGIF_Interlaced = s.fGIF_Interlaced;
  fGIF_LZWDecompFunc = s.fGIF_LZWDecompFunc;
  fGIF_LZWCompFunc = s.fGIF_LZWCompFunc;
  fJPEG_ColorSpace = s.fJPEG_ColorSpace;
  fJPEG_Quality = s.fJPEG_Quality;
  fJPEG_DCTMethod = s.fJPEG_DCTMethod;
  fJPEG_CromaSubsampling = s.fJPEG_CromaSubsampling;
  fJPEG_OptimalHuffman = s.fJPEG_OptimalHuffman;
  fJPEG_Smooth = s.fJPEG_Smooth;
  fJPEG_Progressive = s.fJPEG_Progressive;
  fJ2000_ColorSpace = s.fJ2000_ColorSpace;
  fJ2000_Rate = s.fJ2000_Rate;
  fJ2000_ScalableBy = s.fJ2000_ScalableBy;
  fPCX_Version = s.fPCX_Version;
  fPCX_Compression = s.fPCX_Compression;
  fBMP_Version = s.fBMP_Version;
  fBMP_Compression = s.fBMP_Compression;
  fBMP_HandleTransparency = s.fBMP_HandleTransparency;
  fPNG_Interlaced = s.fPNG_Interlaced;
  fPNG_Filter = s.fPNG_Filter;
  fPNG_Compression = s.fPNG_Compression;
  fTGA_Compressed = s.fTGA_Compressed;
  fTGA_GrayLevel = s.fTGA_GrayLevel;
  fPS_Compression = s.fPS_Compression;
  fPDF_Compression = s.fPDF_Compression;
  fDICOM_Range = s.fDICOM_Range;
  // The compression is stored in a DICOM tag, so it is read and written through the accessors; the
  // other tags of this set are not replaced.
  SetDICOM_Compression(s.DICOM_Compression());
  fDICOM_JPEGQuality = s.fDICOM_JPEGQuality;
  fDICOM_J2000Rate = s.fDICOM_J2000Rate;
}

// ---------------------------------------------------------------- file resolution and GPS

void TIOParamsVals::SetFileResolution(double ExactX, int32_t RoundedX, double ExactY,
                                      int32_t RoundedY) {
  // The rounded DPI goes first because these setters overwrite the EXIF resolution. For 299.72 a
  // caller can pass 300 as the rounded value and keep 299.72 in EXIF, where SetEXIF_XResolution
  // would truncate the DPI to 299.
  SetDpiX(RoundedX);
  SetDpiY(RoundedY);
  fEXIF_XResolution = ExactX;
  fEXIF_YResolution = ExactY;
}

// Brings each coordinate into one consistent form by converting it to decimal degrees and back; 45
// degrees 30 minutes, for example, is 45.5.
void TIOParamsVals::AdjustGPSCoordinates() {
  auto adjust = [](const char* Pair, std::string& Ref, double& Deg, double& Min, double& Sec) {
    // A group the file does not have stays empty rather than becoming 0 N.
    if (Ref.empty() && Deg == 0 && Min == 0 && Sec == 0) return;
    // The reference letter goes in with the parts and is rewritten with them, so the hemisphere
    // and the numbers stay consistent. Pair gives the two letters to choose from.
    const double v = KQGPSToDecimal(Ref, Deg, Min, Sec);
    KQDecimalToGPS(Pair, Deg, Min, Sec, Ref, v);
  };
  adjust("SN", fEXIF_GPSLatitudeRef, fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes,
         fEXIF_GPSLatitudeSeconds);
  adjust("WE", fEXIF_GPSLongitudeRef, fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
         fEXIF_GPSLongitudeSeconds);
  adjust("SN", fEXIF_GPSDestLatitudeRef, fEXIF_GPSDestLatitudeDegrees, fEXIF_GPSDestLatitudeMinutes,
         fEXIF_GPSDestLatitudeSeconds);
  adjust("WE", fEXIF_GPSDestLongitudeRef, fEXIF_GPSDestLongitudeDegrees,
         fEXIF_GPSDestLongitudeMinutes, fEXIF_GPSDestLongitudeSeconds);
}
