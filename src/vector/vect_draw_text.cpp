// Texts (straight, turned or along a curve) and memos of the vector layer,
// and the curves that texts follow.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "base/text_encoding.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "core/kq_canvas.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "platform/canvas.h"
#include "vector/pictrel_vect.h"
#include "vector/text_control.h"
#include "vector/text_format.h"
#include "vector/vect_draw_internal.h"

using namespace vect_draw;

namespace {

// Draws the text and memo objects of a vector image, lays letters along a curve, and builds the
// curves themselves. A curve is an array of points held by the object, as fractions of its box, so
// it stretches with the box when drawn. The setters at the end fill that array through
// AppendCurvePoint; DrawTextObject reads it and, when it is empty, draws one straight or turned
// line instead. Memos take a third path through a temporary text control, which also yields the
// formatted string that GetMemoFormattedString returns.
constexpr double kPi = std::numbers::pi;
// One degree in radians, rounded slightly up, so 360 steps end just past a full turn and a ring
// gets 361 points.
constexpr double kDegree = 0.01745329252;

// Grows the array by exactly one point, copying the old ones before they are freed. A length of
// zero or less counts as empty, and only a positive length marks the old array as owned.
void AppendCurvePoint(TKQVObject& o, double X, double Y) {
  const int32_t n = std::max(o.CurvedLen, 0);
  auto* grown = new TDPoint[static_cast<size_t>(n) + 1];
  if (o.CurvedPos) std::copy_n(o.CurvedPos, n, grown);
  grown[n] = TDPoint{X, Y};
  if (o.CurvedLen > 0) delete[] o.CurvedPos;
  o.CurvedPos = grown;
  o.CurvedLen = n + 1;
}

void ClearCurve(TKQVObject& o) {
  if (o.CurvedLen > 0) delete[] o.CurvedPos;
  o.CurvedPos = nullptr;
  o.CurvedLen = 0;
}

// Checked before drawing, because one infinite or NaN point would spoil the summed length and with
// it every letter position.
bool CurveIsFinite(const TKQVObject& o) {
  for (int32_t k = 0; k < o.CurvedLen; ++k)
    if (!std::isfinite(o.CurvedPos[k].X) || !std::isfinite(o.CurvedPos[k].Y)) return false;
  return true;
}

// A half of a pair on its own becomes U+FFFD.
std::string CharText(char16_t ch) {
  return KQUTF16ToUTF8(std::u16string_view(&ch, 1));
}

}  // namespace

TSize KQGlyphSize(TKQCanvas& Canvas, char16_t Ch) {
  return Canvas.Handle()->GlyphBlackBox(Ch);
}

// Draws one letter at the previous point; the new point only gives the direction. The centring on
// the baseline comes from the text alignment DrawTextObject sets beforehand. Limits grows even
// when nothing is drawn.
void KQDrawCurvedChar(TKQCanvas& Canvas, const TRect& Box, char16_t Ch, double PrevX, double PrevY,
                      double X, double Y, int32_t CharRot, TRect& Limits, bool MeasureOnly) {
  const double dx = X - PrevX, dy = Y - PrevY;
  int32_t e = CharRot;
  // -10 means the letter follows the curve; another value is a fixed orientation in tenths of a
  // degree.
  if (CharRot == -10) {
    // A nearly vertical step would divide by almost zero. Since y grows downwards, a positive dy
    // is a turn of 270 degrees.
    if (dx > -0.01 && dx < 0.01) {
      e = dy > 0 ? 2700 : 900;
    } else {
      // The arctangent covers only rightward steps, so a leftward one gets half a turn added. A
      // step of (10, -10) gives 450, a step of (-10, 0) gives 1800.
      double a = std::atan(-dy / dx);
      if (PrevX > X) a += kPi;
      e = TruncInt(a * 180 / kPi * 10 + 0.5);
    }
  }
  TFont& font = *Canvas.Font();
  if (font.Orientation != e) font.Orientation = e;
  const int32_t px = Sat32(Trunc(PrevX) + Box.Left), py = Sat32(Trunc(PrevY) + Box.Top);
  if (!MeasureOnly) {
    // A character far outside the target is not handed to the font engine.
    const TRect target = Canvas.Handle()->ClipRect();
    const TDrawWindow win = DrawWindowOf(target.Right, target.Bottom);
    const double reach = 2.0 * std::abs(static_cast<double>(font.Height()));
    if (win.Near(px, py, reach)) Canvas.TextOut(px, py, CharText(Ch));
  }
  const TSize g = KQGlyphSize(Canvas, Ch);
  KQRectAddPoint(Limits, px, py);
  // The glyph size is added on both sides of the anchor. A glyph of 8 by 12 at (100, 50) extends
  // the limits from (92, 38) to (108, 62).
  KQRectAddPoint(Limits, Sat32(int64_t{px} - g.cx), Sat32(int64_t{py} - g.cy));
  KQRectAddPoint(Limits, Sat32(int64_t{px} + g.cx), Sat32(int64_t{py} + g.cy));
}

// Tells whether an object has something to write. A memo needs only its font record, so an empty
// one still gets its background and border painted; a text or label needs characters too.
bool TPictrelVect::HasLetters(const TKQVObject& Obj) {
  const bool text = Obj.Text != nullptr && Obj.Text[0] != 0;
  switch (Obj.Kind) {
    case kqkTEXT:
    case kqkLINELABEL:
      return text && Obj.LogFont != nullptr;
    case kqkMEMO:
      return Obj.LogFont != nullptr;
    case kqkRULER:
      return Obj.x1 != Obj.x2 || Obj.y1 != Obj.y2;
    case kqkANGLE:
      return PlacedAnglePoints(Obj.AnglePoints) == 3;
    default:
      return false;
  }
}

// Compares addresses, so the answer is true only for the stored object itself, not for a copy of
// it.
bool TPictrelVect::IsBeingEdited(const TKQVObject& Obj) {
  return fTextEditing >= 0 && FindObj(fTextEditing) == &Obj;
}

// Handles being edited, memo, curved text and straight text in that order, each returning on its
// own. With MeasureOnly nothing is drawn, and only the curved path adds to Limits.
void TPictrelVect::DrawTextObject(TKQCanvas& Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                  TKQVObject* Obj, int32_t hobj, double ZoomX, double ZoomY,
                                  bool DrawingAlpha, TRect& Limits, bool MeasureOnly) {
  (void)hobj;
  if (!Obj || (Obj->Kind != kqkTEXT && Obj->Kind != kqkMEMO) || !HasLetters(*Obj)) return;
  if (IsBeingEdited(*Obj)) {
    // The editor shows the letters; a single line keeps its frame.
    if (Obj->Kind == kqkTEXT && !MeasureOnly) {
      Canvas.Brush()->SetStyle(bsClear);
      Canvas.Rectangle(Sat32(int64_t{X1} - 1), Sat32(int64_t{Y1} - 1), Sat32(int64_t{X2} + 1),
                       Sat32(int64_t{Y2} + 1));
    }
    return;
  }
  if (Obj->Kind == kqkMEMO) {
    if (MeasureOnly) return;
    TKQTextControl tc(nullptr);
    tc.SetText(Obj->Text ? std::u16string(Obj->Text, static_cast<size_t>(KQVStrLenW(Obj->Text)))
                         : std::u16string());
    // The references are copied by the control's text length, so the text must be set first and
    // the object must hold one reference for each character.
    if (Obj->TextFormat && Obj->TextFormatRef) {
      for (const TKQCharInfo* ci : *Obj->TextFormat) tc.TextFormat().push_back(*ci);
      tc.TextFormatRef().assign(Obj->TextFormatRef, Obj->TextFormatRef + tc.TextLength());
    }
    tc.SetZoom(ZoomY);
    tc.SetMarginLeft(Obj->MemoMarginLeft);
    tc.SetMarginTop(Obj->MemoMarginTop);
    tc.SetMarginRight(Obj->MemoMarginRight);
    tc.SetMarginBottom(Obj->MemoMarginBottom);
    TFont& df = *tc.DefaultFont();
    // A face name may fill all 32 units without a terminating zero.
    size_t n = 0;
    while (n < 32 && Obj->LogFont->lfFaceName[n]) ++n;
    df.Name = KQUTF16ToUTF8(std::u16string(Obj->LogFont->lfFaceName, n));
    df.Style = KQLogFontWToFontStyles(Obj->LogFont);
    df.Color = Obj->PenColor;
    df.SetHeight(Obj->LogFont->lfHeight);
    tc.DefaultFontBrush()->Color = Obj->BrushColor;
    tc.DefaultFontBrush()->Style = Obj->MemoCharsBrushStyle;
    tc.SetDefaultAlign(Obj->TextAlign);
    tc.Brush()->Color = Obj->BrushColor;
    tc.Brush()->Style = Obj->BrushStyle;
    tc.SetForceDefaultColors(DrawingAlpha);
    tc.SetIsDrawingAlpha(DrawingAlpha);
    tc.SetIsFontLocked(Obj->FontLocked);
    tc.SetAutoSize(Obj->TextAutoSize);
    tc.SetGlobalLineSpace(Obj->LineSpace);
    tc.BorderPen()->Color = Obj->MemoBorderColor;
    tc.BorderPen()->Style = Obj->MemoBorderStyle;
    tc.SetGlobalFixedHeight(Obj->MemoFixedHeight);
    tc.SetWriteFormattedString(Obj == fMemoWriteFormattedString);
    tc.SetUnderBuffer(nullptr);
    tc.Init();
    // The size comes from the object's own corners, not the zoomed ones, as the control is given
    // the zoom separately. Both edges count: 10 to 109 is 100 wide.
    const int64_t w = std::llabs(int64_t{Obj->x2} - Obj->x1) + 1,
                  h = std::llabs(int64_t{Obj->y2} - Obj->y1) + 1;
    tc.PaintTo(Canvas, std::min(X1, X2), std::min(Y1, Y2), Sat32(w), Sat32(h));
    // The record keeps its own text and formats: painting lays out, it does not edit.
    fMemoFormattedString = tc.FormattedString();
    tc.SetWriteFormattedString(false);
    return;
  }

  TLogFontW& lf = *Obj->LogFont;
  lf.lfQuality = kKQFontQualityLogFont[std::clamp<int>(Obj->FontQuality, 0, 6)];
  // A font height of 0 takes the height of the box; otherwise the zoom applies, so -12 at zoom 2
  // becomes -24.
  const int32_t height = lf.lfHeight == 0 ? Sat32(int64_t{Y2} - Y1) : Sat32(lf.lfHeight * ZoomY);
  // Letters taller than this are larger than any target: they are not
  // drawn (nor made by the font engine) at all; the box still is.
  const bool letters = height <= kMaxDrawnFontHeight && height >= -kMaxDrawnFontHeight;

  if (Obj->CurvedLen != 0) {
    if (!letters) return;
    const int32_t n = KQVStrLenW(Obj->Text);
    if (n == 0 || Obj->CurvedLen < 0 || !Obj->CurvedPos || !CurveIsFinite(*Obj)) return;
    const double W = std::fabs(static_cast<double>(X2) - X1),
                 H = std::fabs(static_cast<double>(Y2) - Y1);
    TCanvas& fc = *Canvas.Handle();
    const uint32_t oldAlign = fc.SetTextAlign(TA_BASELINE | TA_CENTER);
    {
      TFontScope font(Canvas, lf, height, Obj->PenColor);
      const TDPoint* cp = Obj->CurvedPos;
      auto pt = [&](int32_t k) { return TDPoint{W * cp[k].X, H * cp[k].Y}; };
      double L = 0;
      for (int32_t k = 1; k < Obj->CurvedLen; ++k)
        L += std::hypot(std::fabs(cp[k].X - cp[k - 1].X) * W, std::fabs(cp[k].Y - cp[k - 1].Y) * H);
      // Cutting the step to whole units keeps all letters on the curve: a length of 105 for 10
      // letters gives steps of 10.
      const double step = std::trunc(L / n);
      const TRect box{X1, Y1, X2, Y2};
      TDPoint p = pt(0);
      double acc = 0;
      int32_t ci = 0;
      for (int32_t k = 1; k < Obj->CurvedLen && ci < n; ++k) {
        const TDPoint q = pt(k);
        acc += std::hypot(q.X - p.X, q.Y - p.Y);
        // The distance left over from one segment carries into the next and is spread over it.
        // With step 10, a segment of 25 places letters at 0 and 10 and leaves 5; a following one
        // of 15 makes acc 20, so its letters start at 0 and 7.5.
        while (step <= acc && ci < n) {
          const TDPoint prev = p;
          // Coincident points with a step of 0 would divide zero by zero; such a letter is counted
          // but not drawn.
          if (acc != 0) {
            p = TDPoint{p.X + (q.X - p.X) * step / acc, p.Y + (q.Y - p.Y) * step / acc};
            KQDrawCurvedChar(Canvas, box, Obj->Text[ci], prev.X, prev.Y, p.X, p.Y,
                             Obj->CurvedCharRot, Limits, MeasureOnly);
          }
          acc -= step;
          ++ci;
        }
        p = q;
      }
    }
    fc.SetTextAlign(oldAlign);
    return;
  }

  TFontScope font(Canvas, lf, letters ? height : 0, Obj->PenColor);
  const std::string text = TextOf(Obj->Text);
  const TSize ext = letters ? Canvas.TextExtent(text) : TSize{0, 0};
  const double cx = ext.cx, cy = ext.cy;
  const double theta = lf.lfEscapement / 10.0 * kPi / 180;
  const double st = std::sin(theta), ct = std::cos(theta);
  int64_t R = X2, B = Y2;
  // The box becomes the bounds of the turned text: 100 by 20 turned by 90 degrees gives 20 by 100,
  // growing from X1, Y1.
  if (Obj->TextAutoSize) {
    R = Trunc(X1 + std::fabs(ct * cx) + std::fabs(st * cy));
    B = Trunc(Y1 + std::fabs(st * cx) + std::fabs(ct * cy));
  }
  // Centres the text vertically. Turned text climbs from its start, hence the added sine term: a
  // length of 100 at 90 degrees in a box 200 high starts at 150 and ends at 50.
  const int64_t yoff = Trunc(st * cx + static_cast<double>(B - Y1) - ct * cy) / 2;
  const int64_t P = Obj->PenStyle != psClear && fZoomObjectsWidth
                        ? Round((static_cast<double>(Obj->PenWidth) + 1) * ZoomX)
                        : 0;
  int64_t xoff = 0;
  switch (Obj->TextAlign) {
    case kqjLeft:
      xoff = std::llabs(Trunc(st * cy)) + P;
      // The cosine truncates to -1 only at a half turn. The text then runs leftwards, so its start
      // is measured from the right edge.
      if (Obj->MaintainTextAlignmentOnRotate && Trunc(st) == 0 && Trunc(ct) == -1)
        xoff = (R - X1) - xoff;
      break;
    case kqjRight:
      xoff = Trunc(static_cast<double>(R - X1) - ct * cx) - P;
      break;
    default:
      xoff = Trunc(static_cast<double>(R - X1) - ct * cx - st * cy) / 2;
      break;
  }
  if (MeasureOnly) return;
  // Only what lies in the drawing window of the canvas's target is drawn.
  const TRect target = Canvas.Handle()->ClipRect();
  const TDrawWindow win = DrawWindowOf(target.Right, target.Bottom);
  if (!(Canvas.Brush()->Style() == bsClear && Canvas.Pen()->Style() == psClear))
    Canvas.Rectangle(win.IntoX(X1), win.IntoY(Y1), win.IntoX(static_cast<double>(R) + 1),
                     win.IntoY(static_cast<double>(B) + 1));
  // Keeps the letters from painting a background over the box just filled.
  Canvas.Brush()->SetStyle(bsClear);
  // The text reaches at most its extent and height from where it starts,
  // whichever way it is turned.
  const double ox = static_cast<double>(X1) + static_cast<double>(xoff),
               oy = static_cast<double>(Y1) + static_cast<double>(yoff);
  const double reach = cx + cy;
  if (!letters || !win.Near(ox, oy, reach)) return;
  Canvas.TextRect(TRect{win.IntoX(X1), win.IntoY(Y1), win.IntoX(static_cast<double>(R)),
                        win.IntoY(static_cast<double>(B))},
                  Sat32(ox), Sat32(oy), text);
}

// Obtains the string by painting the memo at zoom 1 onto a scratch bitmap, since only the memo
// path of DrawTextObject stores it. While the memo is edited that path is not reached, so the
// stored string is returned.
std::u16string TPictrelVect::GetMemoFormattedString(int32_t hobj) {
  TKQVObject& o = ObjRef(hobj);
  if (fTextEditing >= 0 && FindObj(fTextEditing) == &o) return fMemoFormattedString;
  fMemoWriteFormattedString = &o;
  try {
    TBitmap scratch;
    scratch.SetPixelFormat(pf24bit);
    // Limits the memory used. The layout is unaffected, because the memo path takes its size from
    // the object.
    scratch.SetSize(static_cast<int32_t>(std::clamp<int64_t>(std::llabs(int64_t{o.x2} - o.x1) + 1, 1, 4096)),
                    static_cast<int32_t>(std::clamp<int64_t>(std::llabs(int64_t{o.y2} - o.y1) + 1, 1, 4096)));
    TCanvas fc(&scratch);
    TKQCanvas c(&fc, false, true, &scratch);
    TRect lim = kKQVEmptyLimits;
    DrawTextObject(c, o.x1, o.y1, o.x2, o.y2, &o, hobj, 1.0, 1.0, false, lim, false);
  } catch (...) {
    // The mark must not outlive this call, or later paintings of the memo would write the string
    // again.
    fMemoWriteFormattedString = nullptr;
    throw;
  }
  fMemoWriteFormattedString = nullptr;
  return fMemoFormattedString;
}

// ---------------------------------------------------------------- text curves

void TPictrelVect::SetObjTextCurve(int32_t hobj, double X, double Y) {
  AppendCurvePoint(ObjRef(hobj), X, Y);
}

// Replaces the curve by a ready-made one, with Phase in degrees. A shape without a case leaves the
// curve empty, so the text is drawn straight.
void TPictrelVect::SetObjTextCurveShape(int32_t hobj, TKQCurve Shape, int32_t Phase, bool Forward) {
  TKQVObject& o = ObjRef(hobj);
  ClearCurve(o);
  const double a = Phase * kPi / 180;
  // A walk over round points from one angle to another in one-degree steps;
  // the last point is the first at or past the end.
  auto walk = [&](double from, double to) {
    const bool down = to < from;
    for (double p = from;; p += down ? -kDegree : kDegree) {
      // Angle 0 is the bottom middle of the box, (0.5, 1), and a quarter turn is the right middle,
      // (1, 0.5). Falling angles therefore run clockwise on the screen.
      AppendCurvePoint(o, std::sin(p) / 2 + 0.5, std::cos(p) / 2 + 0.5);
      if (down ? p <= to : p >= to) break;
    }
  };
  switch (Shape) {
    case kqcEllipse:
      if (Forward)
        walk(a + 2 * kPi, a);
      else
        walk(a, a + 2 * kPi);
      break;
    case kqcArc:
      // Forward with Phase 180 goes from the left middle over the top to the right middle; with
      // Phase 0 it goes from right to left through the bottom.
      if (Forward)
        walk(a + kPi / 2, a - kPi / 2);
      else
        walk(a - kPi / 2, a + kPi / 2);
      break;
    case kqcCosine: {
      double p = a + 2 * kPi;
      for (int32_t k = 1; k <= 361; ++k, p -= kDegree)
        AppendCurvePoint(o, k / 360.0, std::cos(p) / 2 + 0.5);
      break;
    }
    case kqcVertical:
      AppendCurvePoint(o, 0.5, Forward ? 0 : 1);
      AppendCurvePoint(o, 0.5, Forward ? 1 : 0);
      break;
    case kqcHorizontal:
      AppendCurvePoint(o, Forward ? 0 : 1, 0.5);
      AppendCurvePoint(o, Forward ? 1 : 0, 0.5);
      break;
    default:
      break;
  }
  Update();
}

// Copies a polyline's points as fractions of its base box: x 150 in a base from 100 to 300 becomes
// 0.25. A source without points leaves the target's curve empty.
void TPictrelVect::SetObjTextCurveFromPolyline(int32_t hobj, int32_t Source) {
  TKQVObject& src = ObjRef(Source);
  TKQVObject& o = ObjRef(hobj);
  // Must come before ClearCurve, so that naming the same object twice keeps its curve.
  if (&src == &o) return;
  ClearCurve(o);
  const double bw = std::fabs(static_cast<double>(src.PolyBaseX2) - src.PolyBaseX1);
  const double bh = std::fabs(static_cast<double>(src.PolyBaseY2) - src.PolyBaseY1);
  if (!src.PolyPoints) return;
  for (int32_t k = 0; k < src.PolyPointsCount; ++k) {
    const TPoint& p = src.PolyPoints[k];
    // An axis the polyline does not span maps to the middle of the box.
    const double x = bw == 0 ? 0.5 : (p.X - static_cast<double>(src.PolyBaseX1)) / bw;
    const double y = bh == 0 ? 0.5 : (p.Y - static_cast<double>(src.PolyBaseY1)) / bh;
    AppendCurvePoint(o, x, y);
  }
}
