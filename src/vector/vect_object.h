#pragma once

// The vector object record, its enumerations, the handles and the shared
// picture table entry. A record is a plain struct: copying one copies the
// owned pointers too, so every copy made by the layer clears or duplicates
// them at once (AddObjectCopy) and KQVFreeObjectResources frees them.

#include <cstdint>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"
#include "core/defs.h"
#include "core/text_routines.h"
#include "core/view_types.h"
#include "platform/graphics.h"

class TKQBitmap;
class TKQExtendedObject;
struct TKQCharInfo;

enum TKQVObjectKind : int {
  kqkNONE,
  kqkLINE,
  kqkBOX,
  kqkELLIPSE,
  kqkARC,
  kqkBITMAP,
  kqkTEXT,
  kqkRULER,
  kqkPOLYLINE,
  kqkANGLE,
  kqkMEMO,
  kqkLINELABEL,
  kqkEXTENDED,
};
enum TKQShape : int { kqsNONE, kqsINARROW, kqsOUTARROW };
enum TKQVRulerType : int { kqrtRULER, kqrtQUOTEBEGIN, kqrtQUOTECENTER, kqrtQUOTEEND };
enum TKQLabelPos : int { kqlBegin, kqlEnd };
enum TKQLabelBorder : int { kqlNone, kqlRectangle, kqlRoundRect, kqlEllipse };
enum TKQFontQuality : int {
  kqfqAntialiased,
  kqfqClearType,
  kqfqClearTypeNatural,
  kqfqDefault,
  kqfqDraft,
  kqfqNonAntialiased,
  kqfqProof,
};
// The LOGFONT quality written for each TKQFontQuality.
constexpr uint8_t kKQFontQualityLogFont[7] = {4, 5, 6, 0, 1, 3, 2};

enum TKQVStyleItem : int {
  kqvsSelectable,
  kqvsMoveable,
  kqvsSizeable,
  kqvsVisible,
  kqvsHideGrips,
};
using TKQVStyle = TKQSet<TKQVStyleItem, 8>;

// The special handles.
constexpr int32_t kKQVTemplate = -1;
constexpr int32_t kKQVLast = -2;
constexpr int32_t kKQVAll = -3;
constexpr int32_t kKQVNone = -4;
constexpr int32_t kKQVSelected = -9;
// A point of an angle not yet placed ("the current place" for the measure
// hint), and the corners that any first point replaces.
constexpr int32_t kKQVUnplaced = -1000000;
constexpr int32_t kKQVHuge = 1000000;

// What the drawn limits of an object start from before each drawing.
constexpr TRect kKQVEmptyLimits{2000000000, 2000000000, -2000000000, -2000000000};

struct KQ_API TDPoint {
  double X = 0, Y = 0;
};

// An object's shadow until one is set: off, without offsets.
constexpr TKQVSoftShadow kKQVNoSoftShadow{false, 3.0, 0, 0, 100, 0};

struct KQ_API TKQVObject {
  int32_t x1, y1, x2, y2;
  TKQVObjectKind Kind;
  int32_t Transparency;
  void* UserData;
  int32_t UserDataLength;
  bool AspectRatio;
  TKQRenderOperation BlendOperation;
  int32_t Layer;
  TKQShape BeginShape, EndShape;
  int32_t ShapeWidth, ShapeHeight;
  TColor LabelBrushColor;
  TBrushStyle LabelBrushStyle;
  TKQLabelPos LabelPosition;
  TKQLabelBorder LabelBorder;
  TRect DrawnLabelBox;
  TColor PenColor;
  TPenStyle PenStyle;
  int32_t PenWidth;
  TColor BrushColor;
  TBrushStyle BrushStyle;
  bool BoxHighlight;
  double a1, a2;
  int32_t BitmapIdx;
  bool BitmapBorder;
  char16_t* Text;
  TLogFontW* LogFont;
  TKQFontQuality FontQuality;
  TKQAlignment TextAlign;
  bool TextAutoSize;
  bool FontLocked;
  TDPoint* CurvedPos;
  int32_t CurvedLen;
  int32_t CurvedCharRot;
  bool TextEditable;
  bool MaintainTextAlignmentOnRotate;
  int32_t* TextFormatRef;
  std::vector<TKQCharInfo*>* TextFormat;
  int32_t LineSpace;
  TColor MemoBorderColor;
  TPenStyle MemoBorderStyle;
  int32_t MemoFixedHeight;
  bool MemoHasBitmap;
  double MemoMarginLeft, MemoMarginTop, MemoMarginRight, MemoMarginBottom;
  TBrushStyle MemoCharsBrushStyle;
  char* Name;
  int32_t ID;
  TKQVStyle Style;
  TKQUnits RulerUnit;
  TKQVRulerType RulerType;
  TPoint* PolyPoints;
  int32_t PolyPointsCount;
  int32_t PolyPointsAllocated;
  int32_t PolyBaseX1, PolyBaseY1, PolyBaseX2, PolyBaseY2;
  bool PolyClosed;
  TPoint* DrawnPoints;
  int32_t DrawnPointsCount, DrawnPointsAllocated;
  TPoint AnglePoints[3];
  int32_t lx1, ly1, lx2, ly2;
  TRect plim;
  int32_t pwidth;
  TKQVSoftShadow* softShadow;
  TKQExtendedObject* extendedObject;
};
using PKQVObject = TKQVObject*;

// One entry of the shared picture table; fBitmap null for an empty entry.
struct KQ_API TKQVBitmap {
  TKQBitmap* fBitmap = nullptr;
  int32_t fRefCount = 0;
};

// A record with every field zero or null and no picture.
KQ_API TKQVObject KQVZeroObject();
// The defaults that ResetObjectDefaults writes; other fields unchanged.
KQ_API void KQVResetObjectDefaults(TKQVObject& o);
// Frees what the record owns except its shared picture entry (the layer
// releases that) and clears the pointers, counts and base rectangle.
KQ_API void KQVFreeObjectResources(TKQVObject& o);
// Frees a memo's format indexes and format records.
KQ_API void KQVFreeTextFormats(TKQVObject& o);
// Heap copies of a zero-terminated string (null for null), freed with delete[].
KQ_API char16_t* KQVStrNewW(const char16_t* s);
KQ_API char* KQVStrNewA(const char* s);
// Characters before the terminator (0 for null).
KQ_API int32_t KQVStrLenW(const char16_t* s);
