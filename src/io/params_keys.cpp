// Text access to the parameters by upper-case key. Most keys are the names
// of the fields, generated from the field table; the rest (renamed fields,
// array elements, derived texts) are listed below it.

#include <type_traits>
#include <unordered_map>

#include "core/string_routines.h"
#include "core/text_routines.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/locale_format.h"

namespace {

constexpr const char* kInvalid = "INVALID PROPERTY";

// Plain function pointers: the table is data filled from one array of rows,
// not a std::function per key.
struct TKeyAccess {
  std::string (*Get)(TIOParamsVals&) = nullptr;
  // Value and the key's fallback for integer text that is no number;
  // null for read-only keys.
  void (*Set)(TIOParamsVals&, const std::string&, int32_t) = nullptr;
};
using TKeyTable = std::unordered_map<std::string, TKeyAccess>;

template <typename T>
constexpr bool kIsKeyType =
    std::is_same_v<T, int32_t> || std::is_same_v<T, bool> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, TRGB> || std::is_enum_v<T>;

template <typename T>
std::string Format(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return KQBoolToTextW(v);
  else if constexpr (std::is_same_v<T, double>)
    return KQFloatToStrW(v);
  else if constexpr (std::is_same_v<T, std::string>)
    return v;
  else if constexpr (std::is_same_v<T, TRGB>)
    return KQRGBToTextW(v);
  else
    return KQIntToStrA(static_cast<int64_t>(v));
}

template <typename T>
T Parse(const std::string& s, int32_t Fallback) {
  if constexpr (std::is_same_v<T, bool>) {
    return KQTextToBoolW(s);
  } else if constexpr (std::is_same_v<T, double>) {
    return KQStrToFloatDef(s, 0);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return s;
  } else if constexpr (std::is_same_v<T, TRGB>) {
    TRGB c{0, 0, 0};
    KQTextToRGBW(s, c);
    return c;
  } else {
    // Enumerations take the number as their ordinal, unchecked.
    return static_cast<T>(KQStrToIntDefA(s, Fallback));
  }
}

template <typename T>
using TFieldGet = const T& (TIOParamsVals::*)() const;
template <typename T>
using TFieldSet = void (TIOParamsVals::*)(const T&);

template <typename T, TFieldGet<T> G>
std::string GetField(TIOParamsVals& p) {
  return Format<T>((p.*G)());
}

template <typename T, TFieldSet<T> S>
void SetField(TIOParamsVals& p, const std::string& s, int32_t Fallback) {
  (p.*S)(Parse<T>(s, Fallback));
}

// One field's key by its name; fields of other types have none. Entered by
// code rather than read from a table of rows: a table of names and function
// addresses is data the loader relocates at every start of every program,
// whether it ever asks for a key or not.
template <typename T, TFieldGet<T> G, TFieldSet<T> S>
void AddField(TKeyTable& t, const char* Name) {
  if constexpr (kIsKeyType<T>) t[KQUpperCaseA(Name)] = {&GetField<T, G>, &SetField<T, S>};
}

// Fields whose key differs from their name (empty: no key at all). Texts in
// fixed-width fields, as in the lists below: no pointers to relocate.
constexpr struct {
  char from[26], to[24];
} kRenamed[] = {
    {"TIFF_PHOTOMETINTERPRET", "TIFF_PHOTOMETINTEPRET"},
    {"GIF_FLAGTRANSPCOLOR", "GIF_TRANSPARENT"},
    {"EXIF_HASEXIFDATA", "EXIF_HASEXIF"},
    {"TIFF_BIGTIFF", ""},
    {"GIF_ACTION", ""},
    {"GIF_RAWLOAD", ""},
    {"GIF_COMPOSED", ""},
    {"DICOM_WINDOWCENTEROFFSET", ""},
    {"DICOM_RANGE", ""},
    {"DICOM_JPEGQUALITY", ""},
    {"DICOM_J2000RATE", ""},
    {"DICOM_RESCALEINTERCEPT", ""},
    {"DICOM_RESCALESLOPE", ""},
    {"EXIF_INTEROPINDEX", ""},
    {"EXIF_INTEROPVERSION", ""},
    {"PSD_LARGEDOCUMENTFORMAT", ""},
    {"PSD_SELECTLAYER", ""},
};

constexpr char kReadOnly[][26] = {"FILENAME", "FILETYPE", "TIFF_IMAGECOUNT", "GIF_IMAGECOUNT",
                                  "PSD_HASPREMULTIPLIEDALPHA"};

constexpr char kTIFFCompressionNames[][13] = {"UNCOMPRESSED", "CCITT1D", "G3FAX1D", "G3FAX2D",
                                              "G4FAX",        "LZW",     "OLDJPEG", "JPEG",
                                              "PACKBITS",     "ZIP",     "DEFLATE"};
constexpr char kPhotometricNames[][12] = {"WB",         "BW",   "RGB",   "RGBPAL",
                                          "TRANSPMASK", "CMYK", "YCBCR", "CIELAB"};

template <size_t N, size_t W>
std::string NameOf(const char (&Names)[N][W], int32_t v, const char* Other) {
  return v >= 0 && static_cast<size_t>(v) < N ? Names[v] : Other;
}

// Array elements: Get and Set through the indexed accessors.
#define KQ_ELEMENT(KEY, N, I, T)                          \
  t[KEY] = {                                              \
      [](TIOParamsVals& p) { return Format<T>(p.N(I)); }, \
      [](TIOParamsVals& p, const std::string& s, int32_t fb) { p.Set##N(I, Parse<T>(s, fb)); }}

TKeyTable BuildTable() {
  TKeyTable t;
#define KQ_KEY(T, N, D, F) AddField<T, &TIOParamsVals::N, &TIOParamsVals::Set##N>(t, #N);
#define KQ_NO_KEY(T, N, D, F)
  KQ_IO_PARAM_FIELDS(KQ_KEY, KQ_KEY, KQ_NO_KEY)
#undef KQ_KEY
#undef KQ_NO_KEY

  for (const auto& [from, to] : kRenamed) {
    auto node = t.extract(from);
    if (!node.empty() && *to) {
      node.key() = to;
      t.insert(std::move(node));
    }
  }
  for (const char* key : kReadOnly) t[key].Set = nullptr;

  t["FILETYPESTR"] = {[](TIOParamsVals& p) { return p.FileTypeStr(); }, nullptr};
  t["COLORMAPCOUNT"] = {[](TIOParamsVals& p) { return Format<int32_t>(p.ColorMapCount()); },
                        nullptr};
  t["TIFF_COMPRESSIONSTR"] = {[](TIOParamsVals& p) {
                                return NameOf(kTIFFCompressionNames, p.TIFF_Compression(),
                                              "UNKNOWN");
                              },
                              nullptr};
  t["TIFF_PHOTOMETINTEPRETSTR"] = {
      [](TIOParamsVals& p) { return NameOf(kPhotometricNames, p.TIFF_PhotometInterpret(), ""); },
      nullptr};
  // Without an owner there is no flag: it reads clear and takes nothing.
  t["ABORTING"] = {
      [](TIOParamsVals& p) { return Format<bool>(p.PictrelIO() && p.PictrelIO()->Aborting()); },
      [](TIOParamsVals& p, const std::string& s, int32_t) {
        if (p.PictrelIO()) p.PictrelIO()->SetAborting(KQTextToBoolW(s));
      }};
  t["JPEG_ORIGINALWIDTH"] = t.at("ORIGINALWIDTH");
  t["JPEG_ORIGINALHEIGHT"] = t.at("ORIGINALHEIGHT");
  KQ_ELEMENT("EXIF_ISOSPEEDRATINGS0", EXIF_ISOSpeedRatings, 0, int32_t);
  KQ_ELEMENT("EXIF_ISOSPEEDRATINGS1", EXIF_ISOSpeedRatings, 1, int32_t);
  KQ_ELEMENT("EXIF_WHITEPOINT0", EXIF_WhitePoint, 0, double);
  KQ_ELEMENT("EXIF_WHITEPOINT1", EXIF_WhitePoint, 1, double);
  KQ_ELEMENT("EXIF_YCBCRCOEFFICIENTS0", EXIF_YCbCrCoefficients, 0, double);
  KQ_ELEMENT("EXIF_YCBCRCOEFFICIENTS1", EXIF_YCbCrCoefficients, 1, double);
  KQ_ELEMENT("EXIF_YCBCRCOEFFICIENTS2", EXIF_YCbCrCoefficients, 2, double);
  t["EXIF_GPSLATITUDE"] = {[](TIOParamsVals& p) { return Format<double>(p.EXIF_GPSLatitude()); },
                           [](TIOParamsVals& p, const std::string& s, int32_t) {
                             p.SetEXIF_GPSLatitude(Parse<double>(s, 0));
                           }};
  t["EXIF_GPSLONGITUDE"] = {[](TIOParamsVals& p) { return Format<double>(p.EXIF_GPSLongitude()); },
                            [](TIOParamsVals& p, const std::string& s, int32_t) {
                              p.SetEXIF_GPSLongitude(Parse<double>(s, 0));
                            }};
  // The date in the locale's short form; text that is no date changes nothing.
  t["TGA_DATE"] = {[](TIOParamsVals& p) { return KQDateToStr(p.TGA_Date()); },
                   [](TIOParamsVals& p, const std::string& s, int32_t) {
                     double d;
                     if (KQStrToDate(s, d)) p.SetTGA_Date(d);
                   }};
  return t;
}
#undef KQ_ELEMENT

const TKeyTable& Table() {
  static const TKeyTable table = BuildTable();
  return table;
}

// What integer keys store for text that is no integer.
int32_t FallbackOf(const std::string& Key) {
  static const std::unordered_map<std::string, int32_t> fallbacks = [] {
    std::unordered_map<std::string, int32_t> m;
    for (const char* k : {"BITSPERSAMPLE", "SAMPLESPERPIXEL", "BMPRAW_ROWALIGN"}) m[k] = 8;
    for (const char* k : {"WIDTH", "HEIGHT", "DPIX", "DPIY", "TIFF_FILLORDER", "TIFF_ORIENTATION",
                          "TIFF_BYTEORDER", "JPEG_CROMASUBSAMPLING", "PNG_COMPRESSION"})
      m[k] = 1;
    m["PS_PAPERWIDTH"] = m["PDF_PAPERWIDTH"] = 595;
    m["PS_PAPERHEIGHT"] = m["PDF_PAPERHEIGHT"] = 842;
    for (const char* k : {"TIFF_GETTILE",
                          "EXIF_EXPOSUREPROGRAM",
                          "EXIF_METERINGMODE",
                          "EXIF_LIGHTSOURCE",
                          "EXIF_FLASH",
                          "EXIF_COLORSPACE",
                          "EXIF_FOCALPLANERESOLUTIONUNIT",
                          "EXIF_SENSINGMETHOD",
                          "EXIF_FILESOURCE",
                          "EXIF_SCENETYPE",
                          "EXIF_EXPOSUREMODE",
                          "EXIF_WHITEBALANCE",
                          "EXIF_FOCALLENGTHIN35MMFILM",
                          "EXIF_SCENECAPTURETYPE",
                          "EXIF_GAINCONTROL",
                          "EXIF_CONTRAST",
                          "EXIF_SATURATION",
                          "EXIF_SHARPNESS",
                          "EXIF_SUBJECTDISTANCERANGE",
                          "EXIF_XPRATING"})
      m[k] = -1;
    return m;
  }();
  const auto it = fallbacks.find(Key);
  return it == fallbacks.end() ? 0 : it->second;
}

constexpr std::string_view kColorMapItem = "COLORMAPITEM";

// The palette index after "COLORMAPITEM"; -1 when outside the palette.
int32_t ColorMapIndex(const TIOParamsVals& p, const std::string& Key) {
  const int32_t i = KQStrToIntDefA(std::string_view(Key).substr(kColorMapItem.size()), 0);
  return i >= 0 && i < p.ColorMapCount() ? i : -1;
}

}  // namespace

std::string TIOParamsVals::GetProperty(const std::string& Prop) {
  const std::string key = KQUpperCaseA(KQRemoveControlCharsW(Prop));
  if (key.starts_with(kColorMapItem)) {
    const int32_t i = ColorMapIndex(*this, key);
    return i >= 0 ? Format<TRGB>(fColorMap[i]) : std::string();
  }
  const auto it = Table().find(key);
  return it == Table().end() ? kInvalid : it->second.Get(*this);
}

void TIOParamsVals::SetProperty(const std::string& Prop, const std::string& Value) {
  const std::string key = KQUpperCaseA(KQRemoveControlCharsW(Prop));
  const std::string value = KQRemoveControlCharsW(Value);
  if (key.starts_with(kColorMapItem)) {
    if (const int32_t i = ColorMapIndex(*this, key); i >= 0) fColorMap[i] = Parse<TRGB>(value, 0);
    return;
  }
  const auto it = Table().find(key);
  if (it != Table().end() && it->second.Set) it->second.Set(*this, value, FallbackOf(key));
}
