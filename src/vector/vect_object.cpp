/*
 * Sets up, defaults and frees the plain vector object record, whose owned memory hangs on raw
 * pointers. KQVZeroObject yields a record that the freeing functions accept at once, since its
 * pointers are null and its counts zero. KQVResetObjectDefaults writes plain settings only, so it
 * may run on a record that already owns memory. The string helpers allocate with new[] to match
 * the delete[] used on Name and Text.
 */
#include "vector/vect_object.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "vector/extended_object.h"
#include "vector/text_format.h"

TKQVObject KQVZeroObject() {
  TKQVObject o;
  std::memset(static_cast<void*>(&o), 0, sizeof o);
  // The byte fill also ran over Style, which is a class type, so it is assigned afresh afterwards.
  o.Style = TKQVStyle{};
  o.BitmapIdx = -1;
  return o;
}

void KQVResetObjectDefaults(TKQVObject& o) {
  o.x1 = 0;
  o.y1 = 0;
  o.x2 = 63;
  o.y2 = 63;
  o.a1 = 0;
  // The arc angles are in radians; 0 to 2 pi spans a full turn.
  o.a2 = 2 * std::numbers::pi;
  o.PenColor = 0xFFFFFF;
  o.PenStyle = psSolid;
  o.PenWidth = 1;
  o.BrushColor = 0xFFFFFF;
  o.BrushStyle = bsClear;
  o.BoxHighlight = false;
  o.LabelBrushColor = 0xFFFFFF;
  o.LabelBrushStyle = bsSolid;
  o.BeginShape = kqsNONE;
  o.EndShape = kqsNONE;
  o.ShapeWidth = 10;
  o.ShapeHeight = 20;
  o.LabelPosition = kqlEnd;
  o.LabelBorder = kqlRectangle;
  o.TextAlign = kqjLeft;
  o.TextAutoSize = false;
  o.LineSpace = 0;
  o.MemoBorderColor = 0xFFFFFF;
  o.MemoBorderStyle = psSolid;
  o.MemoFixedHeight = 0;
  o.MemoHasBitmap = false;
  o.MemoCharsBrushStyle = bsSolid;
  o.MemoMarginLeft = o.MemoMarginTop = o.MemoMarginRight = o.MemoMarginBottom = 0;
  o.CurvedCharRot = -10;
  o.MaintainTextAlignmentOnRotate = false;
  o.FontLocked = true;
  o.FontQuality = kqfqAntialiased;
  o.BitmapBorder = false;
}

void KQVFreeTextFormats(TKQVObject& o) {
  delete[] o.TextFormatRef;
  o.TextFormatRef = nullptr;
  if (o.TextFormat) {
    // The vector holds bare pointers, so each record is deleted before the vector itself.
    for (TKQCharInfo* ci : *o.TextFormat) delete ci;
    delete o.TextFormat;
    o.TextFormat = nullptr;
  }
}

void KQVFreeObjectResources(TKQVObject& o) {
  delete[] o.Name;
  o.Name = nullptr;
  delete o.LogFont;
  o.LogFont = nullptr;
  delete[] o.Text;
  o.Text = nullptr;
  KQVFreeTextFormats(o);
  if (o.CurvedLen > 0) delete[] o.CurvedPos;
  o.CurvedPos = nullptr;
  o.CurvedLen = 0;
  delete[] o.PolyPoints;
  o.PolyPoints = nullptr;
  o.PolyPointsCount = o.PolyPointsAllocated = 0;
  o.PolyBaseX1 = o.PolyBaseY1 = o.PolyBaseX2 = o.PolyBaseY2 = 0;
  delete[] o.DrawnPoints;
  o.DrawnPoints = nullptr;
  o.DrawnPointsCount = o.DrawnPointsAllocated = 0;
  delete o.softShadow;
  o.softShadow = nullptr;
  delete o.extendedObject;
  o.extendedObject = nullptr;
  // UserData is released with free, so an owned block must come from malloc. A pointer with length
  // 0 is only dropped.
  if (o.UserDataLength > 0) std::free(o.UserData);
  o.UserData = nullptr;
  o.UserDataLength = 0;
}

int32_t KQVStrLenW(const char16_t* s) {
  int32_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

char16_t* KQVStrNewW(const char16_t* s) {
  if (!s) return nullptr;
  const int32_t n = KQVStrLenW(s);
  auto* r = new char16_t[n + 1];
  // The extra unit carries the terminator: "ab" has n = 2 and copies 3 units.
  std::memcpy(r, s, sizeof(char16_t) * (n + 1));
  return r;
}

char* KQVStrNewA(const char* s) {
  if (!s) return nullptr;
  const size_t n = std::strlen(s);
  auto* r = new char[n + 1];
  std::memcpy(r, s, n + 1);
  return r;
}
