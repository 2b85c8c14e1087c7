// Per-object properties: a setter stores and repaints unless the handle is
// the template (-1).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/geometry.h"
#include "core/streams.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "vector/pictrel_vect.h"
#include "vector/text_format.h"
#include "platform/bound_library.h"

// Expands to a setter for a field where storing the value is the whole job: no range check, no
// allocation and no other field touched. The repaint comes after the store so that it sees the new
// value. Properties that own memory or affect other fields are written out by hand further down.
#define KQV_PLAIN_SETTER(Name, Field, Type)       \
  void TPictrelVect::Name(int32_t hobj, Type v) { \
    ObjRef(hobj).Field = v;                       \
    UpdateUnlessTemplate(hobj);                   \
  }
// Hands back the field by value, so changing the result leaves the object as it was; a setter is
// needed to store and repaint.
#define KQV_PLAIN_GETTER(Name, Field, Type) \
  Type TPictrelVect::Name(int32_t hobj) {   \
    return ObjRef(hobj).Field;              \
  }

KQV_PLAIN_GETTER(GetObjKind, Kind, TKQVObjectKind)
KQV_PLAIN_GETTER(GetObjPenColor, PenColor, TColor)
KQV_PLAIN_SETTER(SetObjPenColor, PenColor, TColor)
KQV_PLAIN_SETTER(SetObjPenStyle, PenStyle, TPenStyle)
KQV_PLAIN_GETTER(GetObjPenWidth, PenWidth, int32_t)
KQV_PLAIN_SETTER(SetObjPenWidth, PenWidth, int32_t)
KQV_PLAIN_GETTER(GetObjBrushColor, BrushColor, TColor)
KQV_PLAIN_SETTER(SetObjBrushColor, BrushColor, TColor)
KQV_PLAIN_GETTER(GetObjBrushStyle, BrushStyle, TBrushStyle)
KQV_PLAIN_SETTER(SetObjBrushStyle, BrushStyle, TBrushStyle)
KQV_PLAIN_GETTER(GetObjBoxHighlight, BoxHighlight, bool)
KQV_PLAIN_SETTER(SetObjBoxHighlight, BoxHighlight, bool)
KQV_PLAIN_GETTER(GetObjTransparency, Transparency, int32_t)
KQV_PLAIN_SETTER(SetObjTransparency, Transparency, int32_t)
KQV_PLAIN_GETTER(GetObjLayer, Layer, int32_t)
KQV_PLAIN_SETTER(SetObjUserDataLength, UserDataLength, int32_t)
KQV_PLAIN_SETTER(SetObjBeginShape, BeginShape, TKQShape)
KQV_PLAIN_SETTER(SetObjEndShape, EndShape, TKQShape)
KQV_PLAIN_SETTER(SetObjMemoCharsBrushStyle, MemoCharsBrushStyle, TBrushStyle)
KQV_PLAIN_SETTER(SetObjMemoBorderStyle, MemoBorderStyle, TPenStyle)
KQV_PLAIN_SETTER(SetObjFontLocked, FontLocked, bool)
KQV_PLAIN_SETTER(SetObjTextAlign, TextAlign, TKQAlignment)
KQV_PLAIN_SETTER(SetObjPolylineClosed, PolyClosed, bool)
KQV_PLAIN_GETTER(GetObjPolylinePointsCount, PolyPointsCount, int32_t)

#undef KQV_PLAIN_SETTER
#undef KQV_PLAIN_GETTER

void TPictrelVect::SetObjUserData(int32_t hobj, void* v) {
  TKQVObject& o = ObjRef(hobj);
  // An owned block that is replaced would otherwise be lost.
  if (o.UserDataLength > 0 && o.UserData && o.UserData != v) std::free(o.UserData);
  // The test above uses the length stored at this moment: a length above zero marks the old block
  // as owned, and since it is released with free it must have come from malloc. Storing the same
  // pointer again keeps the block alive. The length is set separately, through
  // SetObjUserDataLength.
  o.UserData = v;
  UpdateUnlessTemplate(hobj);
}

// Switching the kind also creates the font and text the new kind needs, so set the kind before the
// font properties. Nothing is released here: a font or text from an earlier kind stays with the
// object.
void TPictrelVect::SetObjKind(int32_t hobj, TKQVObjectKind v) {
  TKQVObject& o = ObjRef(hobj);
  o.Kind = v;
  const auto giveFont = [&] {
    // Copies the template's font instead of sharing the pointer, so a later change to this
    // object's font leaves the template alone. If the template has no font either, the object
    // stays without one, and the height, name and style setters then return without storing
    // anything.
    if (!o.LogFont && fNewObj.LogFont) o.LogFont = new TLogFontW(*fNewObj.LogFont);
  };
  switch (v) {
    case kqkTEXT:
    case kqkLINELABEL:
    case kqkEXTENDED:
      giveFont();
      if (!o.Text) o.Text = KQVStrNewW(u"");
      break;
    case kqkRULER:
    case kqkANGLE:
    case kqkMEMO:
      giveFont();
      break;
    default:
      break;
  }
  UpdateUnlessTemplate(hobj);
}

TRect TPictrelVect::GetObjRect(int32_t hobj) {
  const TKQVObject& o = ObjRef(hobj);
  return TRect{o.x1, o.y1, o.x2, o.y2};
}

// The aspect ratio is kept only for a bitmap object whose bitmap is already assigned and not
// empty, so assign the bitmap first. In other cases the rectangle is stored as given, without
// ordering its edges; a line relies on that to keep its direction.
void TPictrelVect::SetObjRect(int32_t hobj, const TRect& Rect, bool bMaintainAspectRatio) {
  TKQVObject& o = ObjRef(hobj);
  TRect r = Rect;
  TKQBitmap* b = GetBitmapByIndex(o.BitmapIdx);
  if (o.Kind == kqkBITMAP && bMaintainAspectRatio && b && b->Width() > 0 && b->Height() > 0)
    KQFitImageRectInRect(b->Width(), b->Height(), Rect, true, true, true, true, 0, false, r);
  o.x1 = r.Left;
  o.y1 = r.Top;
  o.x2 = r.Right;
  o.y2 = r.Bottom;
  UpdateUnlessTemplate(hobj);
}

// Points are stored as they were added, together with the base box they were added in; moving or
// resizing the object changes only its rectangle, and the mapping happens here on reading. With a
// base of 0 to 100 and an object now at x 50 to 250, the scale is 2 and a stored x of 30 reads as
// 60 + 50 = 110. An index out of range gives (-1, -1).
TPoint TPictrelVect::GetObjPolylinePoints(int32_t hobj, int32_t index) {
  const TKQVObject& o = ObjRef(hobj);
  if (index < 0 || index >= o.PolyPointsCount || !o.PolyPoints) return TPoint{-1, -1};
  const int32_t bw = o.PolyBaseX2 - o.PolyBaseX1, bh = o.PolyBaseY2 - o.PolyBaseY1;
  // A base box without width, as for a vertical polyline, would divide by zero, so that axis keeps
  // scale 1 and is only shifted.
  const double sx = bw != 0 ? static_cast<double>(o.x2 - o.x1) / bw : 1.0;
  const double sy = bh != 0 ? static_cast<double>(o.y2 - o.y1) / bh : 1.0;
  const TPoint p = o.PolyPoints[index];
  return TPoint{static_cast<int32_t>(std::nearbyint((p.X - o.PolyBaseX1) * sx)) + o.x1,
                static_cast<int32_t>(std::nearbyint((p.Y - o.PolyBaseY1) * sy)) + o.y1};
}

void TPictrelVect::ClearPolylinePoints(TKQVObject& o) {
  delete[] o.PolyPoints;
  o.PolyPoints = nullptr;
  o.PolyPointsCount = o.PolyPointsAllocated = 0;
  o.PolyBaseX1 = o.PolyBaseY1 = o.PolyBaseX2 = o.PolyBaseY2 = 0;
}

// Does not repaint, so that a caller can add many points and update once, as SetObjPolylinePoints
// does. A point equal to the last one is dropped; the same point further back in the list does not
// matter.
void TPictrelVect::AddPolylinePoint(int32_t hobj, int32_t x, int32_t y) {
  TKQVObject& o = ObjRef(hobj);
  if (o.PolyPointsCount > 0 && o.PolyPoints[o.PolyPointsCount - 1] == TPoint{x, y}) return;
  const int32_t count = o.PolyPointsCount + 1;
  if (count > o.PolyPointsAllocated || !o.PolyPoints) {
    // Doubling the needed count keeps the number of reallocations low: the first point allocates 2
    // slots, the third 6 and the seventh 14.
    const int32_t cap = count * 2;
    auto* grown = new TPoint[cap];
    if (o.PolyPoints) std::copy_n(o.PolyPoints, o.PolyPointsCount, grown);
    delete[] o.PolyPoints;
    o.PolyPoints = grown;
    o.PolyPointsAllocated = cap;
  }
  o.PolyPoints[o.PolyPointsCount] = TPoint{x, y};
  o.PolyPointsCount = count;
  o.x1 = std::min(o.x1, x);
  o.y1 = std::min(o.y1, y);
  o.x2 = std::max(o.x2, x);
  o.y2 = std::max(o.y2, y);
  // Making the base box equal to the rectangle brings the scale in GetObjPolylinePoints to 1, so
  // the points just added read back unchanged.
  o.PolyBaseX1 = o.x1;
  o.PolyBaseY1 = o.y1;
  o.PolyBaseX2 = o.x2;
  o.PolyBaseY2 = o.y2;
}

void TPictrelVect::SetObjPolylinePoints(int32_t hobj, const std::vector<TPoint>& Points) {
  TKQVObject& o = ObjRef(hobj);
  ClearPolylinePoints(o);
  // An inverted box lets the first point set all four edges through min and max; otherwise the old
  // rectangle would stay part of the bounds.
  o.x1 = o.y1 = kKQVHuge;
  o.x2 = o.y2 = -kKQVHuge;
  for (const TPoint& p : Points) AddPolylinePoint(hobj, p.X, p.Y);
  Update();
}

std::u16string TPictrelVect::GetObjText(int32_t hobj) {
  const TKQVObject& o = ObjRef(hobj);
  return o.Text ? std::u16string(o.Text) : std::u16string();
}

// Carriage returns are dropped, so "a\r\nb" is stored as "a\nb"; line feeds alone separate lines.
// The text formats are freed along with the old text.
void TPictrelVect::SetObjText(int32_t hobj, const std::u16string& Text) {
  TKQVObject& o = ObjRef(hobj);
  delete[] o.Text;
  o.Text = nullptr;
  KQVFreeTextFormats(o);
  std::u16string clean;
  clean.reserve(Text.size());
  for (char16_t c : Text)
    if (c != 13) clean.push_back(c);
  o.Text = KQVStrNewW(clean.c_str());
  // Has to follow the store above, because StretchTextRect measures the text held by the object.
  if (o.TextAutoSize) StretchTextRect(hobj);
  UpdateUnlessTemplate(hobj);
}

int32_t TPictrelVect::GetObjFontHeight(int32_t hobj) {
  const TKQVObject& o = ObjRef(hobj);
  return o.LogFont ? o.LogFont->lfHeight : 0;
}

void TPictrelVect::SetObjFontHeight(int32_t hobj, int32_t v) {
  TKQVObject& o = ObjRef(hobj);
  if (!o.LogFont) return;
  o.LogFont->lfHeight = v;
  UpdateUnlessTemplate(hobj);
}

std::string TPictrelVect::GetObjFontName(int32_t hobj) {
  const TKQVObject& o = ObjRef(hobj);
  if (!o.LogFont) return {};
  // The name may fill the 32 units without a terminator, so the scan is bounded by the array as
  // well.
  size_t n = 0;
  while (n < 32 && o.LogFont->lfFaceName[n]) ++n;
  return KQUTF16ToUTF8(std::u16string(o.LogFont->lfFaceName, n));
}

void TPictrelVect::SetObjFontName(int32_t hobj, const std::string& Name) {
  TKQVObject& o = ObjRef(hobj);
  if (!o.LogFont) return;
  const std::u16string face = KQUTF8ToUTF16(Name);
  // Longer names are cut to 31 units so that a terminator remains. Clearing the whole array first
  // removes the tail of a longer previous name.
  const size_t n = std::min<size_t>(face.size(), 31);
  std::fill(std::begin(o.LogFont->lfFaceName), std::end(o.LogFont->lfFaceName), u'\0');
  std::copy_n(face.data(), n, o.LogFont->lfFaceName);
  UpdateUnlessTemplate(hobj);
}

TFontStyles TPictrelVect::GetObjFontStyles(int32_t hobj) {
  const TKQVObject& o = ObjRef(hobj);
  return KQLogFontWToFontStyles(o.LogFont);
}

void TPictrelVect::SetObjFontStyles(int32_t hobj, TFontStyles Styles) {
  TKQVObject& o = ObjRef(hobj);
  if (!o.LogFont) return;
  // Only two weights are written, so a semi-bold 600 becomes 400 when bold is not in the set.
  o.LogFont->lfWeight = Styles.Contains(fsBold) ? 700 : 400;
  o.LogFont->lfItalic = Styles.Contains(fsItalic) ? 1 : 0;
  o.LogFont->lfUnderline = Styles.Contains(fsUnderline) ? 1 : 0;
  o.LogFont->lfStrikeOut = Styles.Contains(fsStrikeOut) ? 1 : 0;
  UpdateUnlessTemplate(hobj);
}

// Unlike the setters for single font properties, this one creates the font if there is none. The
// font's colour goes to the pen colour, as a TLogFontW has no colour of its own.
void TPictrelVect::SetObjFont(int32_t hobj, const TFont& Font) {
  TKQVObject& o = ObjRef(hobj);
  if (!o.LogFont) o.LogFont = new TLogFontW();
  KQFontToLogFontW(Font, *o.LogFont);
  o.PenColor = Font.Color;
  UpdateUnlessTemplate(hobj);
}

TKQBitmap* TPictrelVect::GetObjBitmap(int32_t hobj) {
  return GetBitmapByIndex(ObjRef(hobj).BitmapIdx);
}

void TPictrelVect::SetObjBitmap(int32_t hobj, TKQBitmap* Bitmap) {
  AssignObjBitmap(hobj, Bitmap);
  UpdateUnlessTemplate(hobj);
}

void TPictrelVect::ObjSetTBitmap(int32_t hobj, TBitmap* bmp) {
  ObjRef(hobj);
  if (!bmp) {
    SetObjBitmap(hobj, nullptr);
    return;
  }
  // The wrapper is gone when this method returns, so the object must not be left holding a pointer
  // to it.
  TKQBitmap wrap;
  wrap.EncapsulateTBitmap(bmp, false);
  SetObjBitmap(hobj, &wrap);
}

void TPictrelVect::SetObjBitmapICO(int32_t hobj, int32_t ico, int32_t iwidth, int32_t iheight) {
  ObjRef(hobj);
  // Declared before the wrapper so that it is destroyed after it: the wrapper refers to this
  // bitmap.
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(std::max(iwidth, 0), std::max(iheight, 0));
  KQDrawSystemIcon(&bmp, ico, iwidth, iheight);
  TKQBitmap wrap;
  wrap.EncapsulateTBitmap(&bmp, false);
  AssignObjBitmap(hobj, &wrap);
  UpdateUnlessTemplate(hobj);
}

namespace {

// Loads into a scratch bitmap through a scratch component; null when the
// load failed. A format the component has no reader for fails without
// raising its abort flag, so an empty result counts as a failure too.
template <typename Load>
std::unique_ptr<TKQBitmap> LoadScratch(Load load) {
  auto bmp = std::make_unique<TKQBitmap>();
  TPictrelIO io(nullptr);
  io.SetAttachedKQBitmap(bmp.get());
  // A file that cannot be opened raises: for the object it is a failed load.
  bool loaded = false;
  try {
    loaded = load(io);
  } catch (const std::exception&) {
    loaded = false;
  }
  const bool ok = loaded && !io.Aborting() && bmp->Width() > 0 && bmp->Height() > 0;
  if (!ok) bmp.reset();
  return bmp;
}

}  // namespace

// The file is decoded into a scratch bitmap first, so a failed load returns false with the
// object's current bitmap still in place.
bool TPictrelVect::SetObjBitmapFromFile(int32_t hobj, const std::string& FileName) {
  TKQServiceOperation operation;
  ObjRef(hobj);
  auto bmp = LoadScratch([&](TPictrelIO& io) { return io.LoadFromFile(FileName, -1); });
  if (!bmp) return false;
  AssignObjBitmap(hobj, bmp.get());
  return true;
}

bool TPictrelVect::SetObjBitmapFromStream(int32_t hobj, TStream& Stream, int32_t FileFormat) {
  TKQServiceOperation operation;
  ObjRef(hobj);
  auto bmp =
      LoadScratch([&](TPictrelIO& io) { return io.LoadFromStreamFormat(Stream, FileFormat); });
  if (!bmp) return false;
  AssignObjBitmap(hobj, bmp.get());
  return true;
}

// Fits the rectangle to the text with its top left corner fixed: at (10, 20), a measured extent of
// 80 by 16 gives right 90 and bottom 36. Curved text and other kinds keep their rectangle.
void TPictrelVect::StretchTextRect(int32_t hobj) {
  TKQVObject& o = ObjRef(hobj);
  if (o.Kind != kqkTEXT || o.CurvedLen != 0) return;
  TBitmap scratch;
  scratch.SetPixelFormat(pf24bit);
  // One pixel is enough, because the canvas serves only to measure and nothing is drawn on it.
  scratch.SetSize(1, 1);
  TCanvas c(&scratch);
  if (o.LogFont) {
    // The object's quality setting is written into its own font before the conversion, so this
    // change outlasts the measurement.
    o.LogFont->lfQuality = kKQFontQualityLogFont[o.FontQuality];
    KQLogFontWToFont(*o.LogFont, *c.Font());
  }
  const TSize ext = c.TextExtent(KQUTF16ToUTF8(o.Text ? std::u16string(o.Text) : std::u16string()));
  o.x2 = o.x1 + ext.cx;
  o.y2 = o.y1 + ext.cy;
  Update();
}
