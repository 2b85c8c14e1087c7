#pragma once

// Types shared by every part of the library: pixel formats and records,
// enumerations, the progress record, the coder slot types, the per-language
// character information and the library's exception.

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/geometry_types.h"
#include "base/kq_set.h"
#include "platform/gestures.h"
#include "platform/object.h"

class TStream;
class TIOParamsVals;
using HWND = uint64_t;

// ---------------------------------------------------------------- pixel formats

enum TKQPixelFormat : int {
  kqnull,
  kq1g,
  kq8p,
  kq8g,
  kq16g,
  kq24RGB,
  kq32f,
  kqCMYK,
  kq48RGB,
  kqCIELab,
  kq32RGB,
};
constexpr int kKQPixelFormatCount = 11;

// Bits and channels per pixel of each format, indexed by the format.
inline constexpr std::array<int, kKQPixelFormatCount> KQPixelFormatBits = {0,  1,  8,  8,  16, 24,
                                                                           32, 32, 48, 24, 32};
inline constexpr std::array<int, kKQPixelFormatCount> KQPixelFormatChannels = {0, 1, 1, 1, 1, 3,
                                                                               1, 4, 3, 3, 4};

using TKQPixelFormatSet = TKQSet<TKQPixelFormat, kKQPixelFormatCount>;

// ---------------------------------------------------------------- pixel records

#pragma pack(push, 1)
struct KQ_API TRGB {
  uint8_t b, g, r;
  bool operator==(const TRGB&) const = default;
};
struct KQ_API TRGBA {
  uint8_t b, g, r, a;
  bool operator==(const TRGBA&) const = default;
};
struct KQ_API TRGB48 {
  uint16_t r, g, b;
  bool operator==(const TRGB48&) const = default;
};
// Each ink is stored inverted: 255 means no ink.
struct KQ_API TCMYK {
  uint8_t c, m, y, k;
  bool operator==(const TCMYK&) const = default;
};
#pragma pack(pop)

static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4);

using PRGB = TRGB*;
using TKQArrayOfTRGB = std::vector<TRGB>;
using TKQArrayOfByte = std::vector<uint8_t>;
using TKQArrayOfInteger = std::vector<int32_t>;
using TKQArrayOfDWord = std::vector<uint32_t>;
using TKQArrayOfDouble = std::vector<double>;

// The system's gesture configuration entry (id, wanted flags, blocked flags).
using TKQGESTURECONFIG = GESTURECONFIG;

// ---------------------------------------------------------------- progress

using TKQProgressEvent = std::function<void(TObject* Sender, int per)>;
using TKQMProgressEvent = std::function<void(TObject* Sender, int idx, int per)>;

// Handed by reference to every codec and long loop. The worker sets per1
// (100 / units), reports Trunc(per1 x done) and polls *Aborting.
struct KQ_API TProgressRec {
  TKQProgressEvent fOnProgress;
  TObject* Sender = nullptr;
  int32_t val = 0;
  int32_t tot = 0;
  double per1 = 0;
  double per2 = 0;
  bool* Aborting = nullptr;
};
using PProgressRec = TProgressRec*;

// ---------------------------------------------------------------- enumerations

enum TResampleFilter : int {
  rfNone,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,
  rfWICNearestNeighbor,
  rfWICLinear,
  rfWICCubic,
  rfWICFant,
};

enum TKQAntialiasMode : int { kqrNone, kqrFast, kqrBilinear, kqrBicubic };

enum TFlipDir : int { fdHorizontal, fdVertical };

enum TKQColorSpace : int {
  kqcmsRGB,
  kqcmsBGR,
  kqcmsCMYK,
  kqcmsCMYK6,
  kqcmsCIELab,
  kqcmsGray8,
  kqcmsRGB48,
  kqcmsRGB48_SE,
  kqcmsYCBCR,
};

enum TMsgLanguage : int {
  msSystem,
  msEnglish,
  msItalian,
  msGerman,
  msSpanish,
  msFrench,
  msPortuguese,
  msGreek,
  msRussian,
  msDutch,
  msSwedish,
  msPolish,
  msJapanese,
  msCzech,
  msFinnish,
  msFarsi,
  msChinese,
  msChineseTraditional,
  msChineseTraditionalBig5,
  msDanish,
  msTurkish,
  msKorean,
  msHungarian,
  msArabic,
  msSerbian,
  msNorwegian,
  msUser,
};
// One row a language in each table over TMsgLanguage; msUser stays last.
constexpr int kKQMsgLanguageCount = msUser + 1;

enum TKQBackgroundStyle : int {
  kqbsSolid,
  kqbsHorizontal,
  kqbsVertical,
  kqbsFDiagonal,
  kqbsBDiagonal,
  kqbsCross,
  kqbsDiagCross,
  kqbsChessboard,
  kqbsDiagonals,
  kqbsCropped,
  kqbsCropShadow,
  kqbsGradient,
  kqbsSoftShadow,
  kqbsPhotoLike,
};

enum TKQMemoShortCut : int {
  kqsLEFTALIGN,
  kqsCENTERALIGN,
  kqsRIGHTALIGN,
  kqsJUSTIFIED,
  kqsCOPY,
  kqsCUT,
  kqsPASTE,
  kqsFONTSELECT,
  kqsBOLD,
  kqsITALIC,
  kqsUNDERLINE,
  kqsBACKCOLORSELECT,
};
constexpr int kKQMemoShortCutCount = 12;

// A key with its Shift/Ctrl/Alt flags, as the framework's menus encode it.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;
using TKQMemoShortCuts = std::array<TShortCut, kKQMemoShortCutCount>;

enum TKQUnits : int {
  kquPIXELS,
  kquINCHES,
  kquKM,
  kquMETERS,
  kquCENTIMETERS,
  kquMILLIMETERS,
  kquMICRONS,
  kquNANOMETERS,
  kquFEET,
  kquYARDS,
  kquMILES,
};
constexpr int kKQUnitsCount = 11;
using TKQMeasureUnits = std::array<std::string, kKQUnitsCount>;

enum TKQMagnifyStyle : int { kqmRectangle, kqmEllipse };
enum TKQMagnifySource : int { kqmBackgroundLayer, kqmCanvas };
struct KQ_API TKQLayerMagnification {
  bool Enabled;
  double Rate;
  TKQMagnifyStyle Style;
  TKQMagnifySource Source;
};

enum TKQMediaFountationNotifyType : int { kqmfnFRAME, kqmfnSTARTINGCAPTURE, kqmfnENDOFSTREAM };

// Blend operations of rendering and merging.
enum TKQRenderOperation : int {
  kqlNormal,
  kqlAdd,
  kqlSub,
  kqlDiv,
  kqlMul,
  kqlOR,
  kqlAND,
  kqlXOR,
  kqlMAX,
  kqlMIN,
  kqlAverage,
  kqlScreen,
  kqlNegation,
  kqlExclusion,
  kqlOverlay,
  kqlHardLight,
  kqlSoftLight,
  kqlXFader,
  kqlColorEdge,
  kqlColorBurn,
  kqlInverseColorDodge,
  kqlInverseColorBurn,
  kqlSoftDodge,
  kqlSoftBurn,
  kqlReflect,
  kqlGlow,
  kqlFreeze,
  kqlEat,
  kqlSubtractive,
  kqlInterpolation,
  kqlStamp,
  kqlRed,
  kqlGreen,
  kqlBlue,
  kqlHue,
  kqlSaturation,
  kqlColor,
  kqlLuminosity,
  kqlStereoBW,
  kqlStereoColor,
  kqlStereoColorDubois,
  kqlStereoEven,
  kqlStereoOdd,
  kqlLuminosity2,
};
constexpr int kKQRenderOperationCount = 44;

// ---------------------------------------------------------------- replaceable slots

using TGIFLZWDecompFunc = std::function<void(TStream*& Stream, int32_t Height, int32_t Width,
                                             bool Interlaced, uint8_t* FData)>;
using TGIFLZWCompFunc = std::function<void(TStream*& Stream, int32_t Height, int32_t Width,
                                           bool Interlaced, uint8_t* FData, int32_t BitsPerPixel)>;
using TTIFFLZWDecompFunc =
    std::function<uint8_t*(uint8_t* CompBuf, int32_t LineSize, void*& Id, int32_t FillOrder)>;
using TTIFFLZWCompFunc =
    std::function<void(uint8_t* indata, int32_t inputlen, TStream*& outstream, void*& id)>;
using TKQConvertColorFunction = std::function<void(
    const void* InputScanline, TKQColorSpace InputColorSpace, void* OutputScanline,
    TKQColorSpace OutputColorSpace, int32_t ImageWidth, TIOParamsVals& IOParams)>;
using TKQDialogCenter = std::function<void(HWND Wnd)>;

// ---------------------------------------------------------------- languages

using TFontCharset = uint8_t;

struct KQ_API TKQLANGUAGECHARINFO {
  TFontCharset CharSet;
  const char* FontName;  // empty: the dialog's own font
  uint16_t CodePage;     // 0: the system's code page
};

// Character set, font and code page of each language's 8-bit texts.
KQ_API const TKQLANGUAGECHARINFO& KQLanguageCharInfo(TMsgLanguage Language);

// Storage of the user-interface texts: one slot of 482 strings per language,
// each language's slot filled when one of its texts is first used (every
// slot still pending is filled before this answers the whole table).
constexpr int kKQWordTableEntries = 482;
using TKQWordTable = std::array<std::array<std::string, kKQWordTableEntries>, kKQMsgLanguageCount>;
KQ_API TKQWordTable& KQWordTableStorage();

// ---------------------------------------------------------------- exception

// The library's one exception: misuse and unsupported requests, with a fixed
// English message and no error code.
class KQ_API EKQException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
