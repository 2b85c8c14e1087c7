// Annotations as vector objects: the imaging marks and the library's own
// annotation block converted to and from the objects of a layer, and drawn
// through a temporary layer. The input/output layer below reaches these
// through the operations handed over at start-up.

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/dictionary.h"
#include "core/streams.h"
#include "io/annotations.h"
#include "platform/codepage.h"
#include "vector/pictrel_vect.h"

namespace {

// Mark font heights are kept at this scale.
constexpr double kFontScale = 7500;

// The operations receive a plain TObject. A null pointer or an object of another class raises
// EInvalidCast, so the callers can use the reference without a check.
TPictrelVect& AsLayer(TObject* Target) {
  auto* layer = dynamic_cast<TPictrelVect*>(Target);
  if (!layer) throw EInvalidCast();
  return *layer;
}

// Marks store blue, green, red; the layer red, green, blue.
TColor FromQuad(const uint8_t (&q)[4]) {
  // Blue lands in the third byte and red in the lowest: {0x10, 0x20, 0x30} becomes 0x102030. The
  // fourth byte is ignored.
  return static_cast<TColor>(q[2] | q[1] << 8 | q[0] << 16);
}
void ToQuad(TColor c, uint8_t (&q)[4]) {
  // System colours are resolved first, since their constants do not hold red, green and blue
  // values.
  const TColor rgb = ColorToRGB(c);
  q[0] = static_cast<uint8_t>(rgb >> 16);
  q[1] = static_cast<uint8_t>(rgb >> 8);
  q[2] = static_cast<uint8_t>(rgb);
  q[3] = 0;
}

// Converting a double that does not fit an int32_t is undefined, so infinities, NaN and sizes
// above 1e9 become 0. Other values lose their fraction towards zero: -12.7 gives -12.
int32_t TruncHeight(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 1e9) return 0;
  return static_cast<int32_t>(std::trunc(v));
}

// The sum is formed in 64 bits because coordinates read from a mark can be large and signed 32-bit
// overflow is undefined.
TPoint Offset(const TPoint& p, int32_t dx, int32_t dy) {
  return TPoint{static_cast<int32_t>(int64_t{p.X} + dx), static_cast<int32_t>(int64_t{p.Y} + dy)};
}

void SolidPen(TPictrelVect& v, int32_t h, const OIAN_MARK_ATTRIBUTES& a) {
  v.SetObjPenColor(h, FromQuad(a.rgbColor1));
  v.SetObjPenStyle(h, psSolid);
  // The width is unsigned in the mark; limiting it to 1000 before the cast keeps a huge value from
  // turning negative.
  v.SetObjPenWidth(h, static_cast<int32_t>(std::min<uint32_t>(a.uLineSize, 1000)));
}

// The object must already have its kind, as kqkMEMO supplies the font that the font setters need.
// In a note the first colour is the paper and the second the text; in the other text marks the
// first colour is the text and the background stays clear.
void MarkText(TPictrelVect& v, int32_t h, const TKQImagingObject& o, bool Note) {
  const OIAN_MARK_ATTRIBUTES& a = o.attrib;
  v.SetObjPenColor(h, FromQuad(Note ? a.rgbColor2 : a.rgbColor1));
  v.SetObjBrushColor(h, Note ? FromQuad(a.rgbColor1) : clWhite);
  const TBrushStyle brush = Note ? bsSolid : bsClear;
  v.SetObjBrushStyle(h, brush);
  v.SetObjMemoCharsBrushStyle(h, brush);
  v.SetObjMemoBorderStyle(h, psClear);
  // A mark height of 90 gives 90 * 1000 / 7500 = 12, stored as -12; in a logical font a negative
  // height means character height rather than cell height. FontOf reverses this.
  v.SetObjFontHeight(h, -TruncHeight(a.lfFont.lfHeight * 1000.0 / kFontScale));
  const char* face = a.lfFont.lfFaceName;
  v.SetObjFontName(h, KQAnsiToUTF8(std::string(face, strnlen(face, sizeof a.lfFont.lfFaceName))));
  v.SetObjFontStyles(h, KQLogFontAToFontStyles(&a.lfFont));
  v.SetObjTextAlign(h, kqjLeft);
  v.SetObjFontLocked(h, true);
  v.SetObjText(h, KQUTF8ToUTF16(o.text));
}

// Adds one object for each mark that can be shown, in the order of the marks, and leaves objects
// already in the layer where they are. Each case sets the kind first because later setters depend
// on it.
void ImagingToLayer(const TKQImagingAnnot& Annot, TObject* Target) {
  TPictrelVect& v = AsLayer(Target);
  for (const auto& obj : Annot.Objects()) {
    const TKQImagingObject& o = *obj;
    const OIAN_MARK_ATTRIBUTES& a = o.attrib;
    const TRect& r = a.lrBounds;
    // ImagingFromLayer reads a transparency below 200 as highlighting, so 127 and 255 survive a
    // round trip. Rectangles carry the flag in BoxHighlight instead.
    const int32_t transparency = a.bHighlighting ? 127 : 255;
    switch (a.uType) {
      case kqoiImage: {
        const int32_t h = v.AddNewObject(false);
        v.SetObjKind(h, kqkBITMAP);
        v.SetObjRect(h, r);
        if (o.image) v.SetObjBitmap(h, o.image.get());
        break;
      }
      case kqoiLine: {
        const int32_t h = v.AddNewObject(false);
        v.SetObjKind(h, kqkLINE);
        // A line stored without its two points runs along its bounds.
        TRect line = r;
        if (o.points.size() >= 2) {
          // Mark points are relative to the top left of the bounds: with bounds starting at (100,
          // 50), the point (5, 10) becomes (105, 60).
          const TPoint p0 = Offset(o.points[0], r.Left, r.Top);
          const TPoint p1 = Offset(o.points[1], r.Left, r.Top);
          line = TRect{p0.X, p0.Y, p1.X, p1.Y};
        }
        v.SetObjRect(h, line);
        SolidPen(v, h, a);
        v.SetObjBeginShape(h, kqsNONE);
        v.SetObjEndShape(h, kqsNONE);
        v.SetObjTransparency(h, transparency);
        break;
      }
      case kqoiFreehand: {
        // Without points there is nothing to draw.
        if (o.points.empty()) break;
        const int32_t h = v.AddNewObject(false);
        v.SetObjKind(h, kqkPOLYLINE);
        std::vector<TPoint> points;
        points.reserve(o.points.size());
        for (const TPoint& p : o.points) points.push_back(Offset(p, r.Left, r.Top));
        // No SetObjRect is needed here, as the rectangle is worked out from the points.
        v.SetObjPolylinePoints(h, points);
        SolidPen(v, h, a);
        v.SetObjTransparency(h, transparency);
        break;
      }
      case kqoiHollowRect:
      case kqoiFilledRect: {
        const int32_t h = v.AddNewObject(false);
        v.SetObjKind(h, kqkBOX);
        v.SetObjRect(h, r);
        // The brush style chosen here is what ImagingFromLayer uses to tell the two rectangle
        // types apart: clear means hollow, anything else filled.
        if (a.uType == kqoiHollowRect) {
          SolidPen(v, h, a);
          v.SetObjBrushStyle(h, bsClear);
          v.SetObjMemoCharsBrushStyle(h, bsClear);
        } else {
          v.SetObjBrushColor(h, FromQuad(a.rgbColor1));
          v.SetObjBrushStyle(h, bsSolid);
          v.SetObjMemoCharsBrushStyle(h, bsSolid);
          v.SetObjPenStyle(h, psClear);
        }
        v.SetObjBoxHighlight(h, a.bHighlighting != 0);
        break;
      }
      case kqoiTypedText:
      case kqoiTextFromFile:
      case kqoiTextStamp:
      case kqoiNote: {
        const int32_t h = v.AddNewObject(false);
        v.SetObjKind(h, kqkMEMO);
        v.SetObjRect(h, r);
        MarkText(v, h, o, a.uType == kqoiNote);
        break;
      }
      default:
        break;  // kept with the annotations, not drawn
    }
  }
}

// Bounds are put in order, so a line drawn leftwards or upwards needs its points to keep its
// direction. The mark is held by pointer, so the returned reference stays good while more marks
// are added, until the list is cleared.
TKQImagingObject& NewMark(TKQImagingAnnot& Annot, uint32_t Type, const TRect& r) {
  auto o = std::make_unique<TKQImagingObject>();
  o->attrib.uType = Type;
  o->attrib.dwReserved4 = 1046591;
  o->attrib.bVisible = -1;
  o->attrib.lrBounds = TRect{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom),
                             std::max(r.Left, r.Right), std::max(r.Top, r.Bottom)};
  Annot.Objects().push_back(std::move(o));
  return *Annot.Objects().back();
}

TPoint Relative(const TPoint& p, const TRect& Bounds) {
  return Offset(p, -Bounds.Left, -Bounds.Top);
}

// Reverses the font part of MarkText: a height of -12 gives -12 * 7500 / 1000 = -90, stored as 90.
// A name that cannot be written in code page 1252 is left empty, and at most 31 bytes are copied.
void FontOf(TPictrelVect& v, int32_t h, TLogFontA& lf) {
  lf.lfHeight = -TruncHeight(v.GetObjFontHeight(h) * kFontScale / 1000.0);
  std::string face;
  if (!KQUTF8ToCodePage(1252, v.GetObjFontName(h), face)) face.clear();
  std::memcpy(lf.lfFaceName, face.data(), std::min<size_t>(face.size(), 31));
  const TFontStyles styles = v.GetObjFontStyles(h);
  lf.lfWeight = styles.Contains(fsBold) ? 700 : 400;
  lf.lfItalic = styles.Contains(fsItalic) ? 1 : 0;
  lf.lfUnderline = styles.Contains(fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = styles.Contains(fsStrikeOut) ? 1 : 0;
}

// Replaces the marks with those made from the layer's objects. The target is checked before the
// list is cleared, so a wrong one raises with the old marks intact. Kinds without a case below
// produce no mark.
void ImagingFromLayer(TKQImagingAnnot& Annot, TObject* Target) {
  TPictrelVect& v = AsLayer(Target);
  Annot.Clear();
  for (int32_t i = 0; i < v.ObjectsCount(); ++i) {
    const int32_t h = v.GetObjFromIndex(i);
    const TRect r = v.GetObjRect(h);
    switch (v.GetObjKind(h)) {
      case kqkLINE:
      case kqkPOLYLINE: {
        const bool line = v.GetObjKind(h) == kqkLINE;
        TKQImagingObject& o = NewMark(Annot, line ? kqoiLine : kqoiFreehand, r);
        ToQuad(v.GetObjPenColor(h), o.attrib.rgbColor1);
        o.attrib.uLineSize = static_cast<uint32_t>(std::max(v.GetObjPenWidth(h), 0));
        o.attrib.bHighlighting = v.GetObjTransparency(h) < 200 ? -1 : 0;
        // These are the ordered bounds, not the object's own rectangle. A line from (100, 50) to
        // (20, 90) has bounds starting at (20, 50), so its points become (80, 0) and (0, 40).
        const TRect& b = o.attrib.lrBounds;
        if (line) {
          o.points = {Relative(TPoint{r.Left, r.Top}, b), Relative(TPoint{r.Right, r.Bottom}, b)};
        } else {
          // GetObjPolylinePoints returns points already scaled to the current rectangle, so a
          // resized polyline is saved at the size it is shown.
          for (int32_t k = 0; k < v.GetObjPolylinePointsCount(h); ++k)
            o.points.push_back(Relative(v.GetObjPolylinePoints(h, k), b));
        }
        break;
      }
      case kqkBOX: {
        const bool hollow = v.GetObjBrushStyle(h) == bsClear;
        TKQImagingObject& o = NewMark(Annot, hollow ? kqoiHollowRect : kqoiFilledRect, r);
        if (hollow) {
          ToQuad(v.GetObjPenColor(h), o.attrib.rgbColor1);
          o.attrib.uLineSize = static_cast<uint32_t>(std::max(v.GetObjPenWidth(h), 0));
        } else {
          ToQuad(v.GetObjBrushColor(h), o.attrib.rgbColor1);
        }
        o.attrib.bHighlighting = v.GetObjBoxHighlight(h) ? -1 : 0;
        break;
      }
      case kqkBITMAP: {
        TKQImagingObject& o = NewMark(Annot, kqoiImage, r);
        if (TKQBitmap* b = v.GetObjBitmap(h)) {
          // The mark gets its own copy, so it does not depend on the layer's bitmap afterwards. An
          // object without a bitmap still gives a mark, with no image.
          o.image = std::make_unique<TKQBitmap>();
          o.image->Assign(b);
        }
        break;
      }
      case kqkTEXT:
      case kqkMEMO: {
        // Plain text and memos are told apart only by their background, so a text object comes
        // back from ImagingToLayer as a memo.
        const bool clear = v.GetObjBrushStyle(h) == bsClear;
        TKQImagingObject& o = NewMark(Annot, clear ? kqoiTypedText : kqoiNote, r);
        if (clear) {
          ToQuad(v.GetObjPenColor(h), o.attrib.rgbColor1);
        } else {
          ToQuad(v.GetObjBrushColor(h), o.attrib.rgbColor1);
          ToQuad(v.GetObjPenColor(h), o.attrib.rgbColor2);
        }
        FontOf(v, h, o.attrib.lfFont);
        const std::string text = KQUTF16ToUTF8(v.GetObjText(h));
        for (char c : text) {
          // Line feeds become CR LF in the mark, so "a\nb" is saved as "a\r\nb"; SetObjText
          // removes the returns on the way back.
          if (c == '\n') o.text.push_back('\r');
          o.text.push_back(c);
        }
        break;
      }
      default:
        break;
    }
  }
}

// Empty data and a runtime_error while reading both give false. A wrong target still raises, since
// it is checked outside the try block.
bool ObjectsToLayer(const std::vector<uint8_t>& Stream, TObject* Target) {
  TPictrelVect& v = AsLayer(Target);
  if (Stream.empty()) return false;
  TKQMemStream s(Stream.data(), static_cast<int64_t>(Stream.size()));
  // A damaged stream adds nothing: the layer reads it whole before it changes.
  try {
    return v.LoadFromStreamKQV(s, true);
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::vector<uint8_t> ObjectsFromLayer(TObject* Target) {
  TPictrelVect& v = AsLayer(Target);
  TMemoryStream m;
  v.SaveToStreamKQV(m, kKQVAll);
  // Copied out because the stream and its memory end with this function.
  return std::vector<uint8_t>(m.Memory(), m.Memory() + m.Size());
}

// The layer exists only during this call, so Fill must not keep the pointer it is given. Objects
// have to be in place before the drawing call, which therefore comes last.
void DrawThroughLayer(const std::function<void(TObject* Layer)>& Fill, TKQBitmap* Target,
                      bool Antialias) {
  TPictrelVect layer(nullptr);
  layer.SetLegacyBitmap(false);
  Fill(&layer);
  layer.SetObjGraphicRender(true);
  layer.DrawObjectsToBitmap(Target, Antialias, true);
}

// The entries are positional and must follow the member order of TKQAnnotLayerOps. The table has
// static lifetime, because only its address is handed over.
const TKQAnnotLayerOps kAnnotLayerOps = {ImagingToLayer, ImagingFromLayer, ObjectsToLayer,
                                         ObjectsFromLayer, DrawThroughLayer};

}  // namespace

// Until this has run, the input/output layer has not been given these conversions.
void KQInstallAnnotLayerOps() {
  KQSetAnnotLayerOps(&kAnnotLayerOps);
}

// Passes null in place of the table, withdrawing the operations.
void KQRemoveAnnotLayerOps() {
  KQSetAnnotLayerOps(nullptr);
}
