#pragma once

// Shared steps of the object painters (vect_draw*.cpp); not for use elsewhere.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text_routines.h"
#include "platform/graphics.h"
#include "vector/vect_object.h"

class TKQCanvas;

namespace vect_draw {

// Narrowed to 32 bits, saturating; non-finite doubles give 0.
int32_t Sat32(int64_t v);
int32_t Sat32(double v);
// A record's zero-terminated text as UTF-8.
std::string TextOf(const char16_t* s);

// What drawing into a target can show: the target grown on every side by
// more than any pen (kMaxPenWidth), arrow fringe or smoothing reaches.
// Shapes are cut to it before they reach the canvas, so that objects with
// coordinates far outside (a file may hold any) draw only what shows, and
// no primitive works on lengths of billions of pixels.
struct TDrawWindow {
  double l, t, r, b;
  bool Holds(double x, double y) const { return x >= l && x <= r && y >= t && y <= b; }
  bool Holds(const TRect& R) const { return Holds(R.Left, R.Top) && Holds(R.Right, R.Bottom); }
  // Whether anything within Reach of (x, y) can lie in the window.
  bool Near(double x, double y, double Reach) const {
    return x + Reach >= l && x - Reach <= r && y + Reach >= t && y - Reach <= b;
  }
  // A coordinate moved into the window (a box's edges that lie far outside
  // come in to its border, still unseen).
  int32_t IntoX(double x) const { return Sat32(std::clamp(x, l, r)); }
  int32_t IntoY(double y) const { return Sat32(std::clamp(y, t, b)); }
};
constexpr int32_t kMaxPenWidth = 4096;
// Texts whose letters would be taller than this many pixels are not drawn:
// no target shows more than a part of one letter then.
constexpr int32_t kMaxDrawnFontHeight = 1 << 16;
TDrawWindow DrawWindowOf(int32_t TargetWidth, int32_t TargetHeight);

// The part [t0, t1] (in pixels from (X1, Y1), D the segment's length) of
// the segment with direction (dx, dy) that lies in r; false when none does.
bool SegmentInRect(double X1, double Y1, double dx, double dy, double D, const TRect& r, double& t0,
                   double& t1);
// The segment cut to the window (end points inside stay as they are);
// false when nothing of it lies there.
bool ClipSegment(const TDrawWindow& W, double& x1, double& y1, double& x2, double& y2);
// The polygon cut to the window (an edge along the window's border where
// it left it); empty when nothing of it lies there.
std::vector<TPoint> ClipPolygon(const TDrawWindow& W, const std::vector<TDPoint>& P);
// An open polyline cut to the window: the runs of it that lie there.
std::vector<std::vector<TPoint>> ClipPolyline(const TDrawWindow& W, const std::vector<TDPoint>& P);
// The outline of the ellipse in the box from Start (radians, counter-
// clockwise from the x axis on screen) over Sweep, as points close enough
// (a quarter pixel) to stand for the curve where it passes the window W.
std::vector<TDPoint> EllipsePoints(double l, double t, double r, double b, double Start,
                                   double Sweep, const TDrawWindow& W);

// Selects the font of a LOGFONT with another height and a colour into the
// canvas for one drawing; the canvas's previous font comes back at the end.
class TFontScope {
 public:
  TFontScope(TKQCanvas& c, const TLogFontW& lf, int32_t height, TColor color);
  ~TFontScope();
  TFontScope(const TFontScope&) = delete;
  TFontScope& operator=(const TFontScope&) = delete;

 private:
  TKQCanvas& canvas_;
  TFont saved_;
};

}  // namespace vect_draw
