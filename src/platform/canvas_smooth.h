#pragma once

// Anti-aliased drawing with partial transparency on a framework canvas,
// through the windowing module's painter; what the library's anti-aliased
// canvas stands on.
//
// Conventions:
// - Coordinates are floating point; (0, 0) is the top-left corner of pixel
//   (0, 0), so pixel (x, y) is the square [x, x + 1) x [y, y + 1) and a
//   filled rectangle (10, 10, 9, 9) covers exactly pixels 10..18 in both
//   directions. Strokes are centred on their path. y points down; nothing is
//   flipped.
// - Angles are degrees measured clockwise on the screen from the positive x
//   axis; a positive sweep runs clockwise. (Qt counts counter-clockwise, so
//   angles are negated on the way in.) Rotate() turns clockwise as well.
// - Transforms prepend: a later Rotate or Translate acts on the coordinates
//   first. The canvas's viewport origin and clip region apply after them.
// - Colours are 0xAARRGGBB. Drawing composites source over the target; with
//   SourceCopy the colours are drawn opaque (a target has no alpha to keep).
// - Dash styles other than solid, dash, dot, dash-dot and dash-dot-dot draw
//   solid; hatch styles outside 0..5 fill solid.
// - Pixels are blended by coverage; palette targets take a pixel when its
//   coverage reaches one half.

#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"

#include "base/geometry_types.h"
#include "platform/canvas.h"

enum TSmoothDash : int { sdSolid, sdDash, sdDot, sdDashDot, sdDashDotDot };
enum TSmoothLineJoin : int { sjMiter, sjBevel, sjRound, sjMiterClipped };
enum TSmoothHatch : int {
  shHorizontal,
  shVertical,
  shForwardDiagonal,
  shBackwardDiagonal,
  shCross,
  shDiagonalCross,
};

struct KQ_API TSmoothPen {
  uint32_t Color = 0xFF000000;
  float Width = 1;
  int Dash = sdSolid;
  int LineJoin = sjMiter;
};

struct KQ_API TSmoothBrush {
  uint32_t Color = 0xFFFFFFFF;
  int Hatch = -1;  // solid; 0..5 a TSmoothHatch over BackColor
  uint32_t BackColor = 0;
};

// Figures of lines and elliptic arcs; each CloseFigure ends one.
class KQ_API TSmoothPath {
 public:
  void AddLine(double x1, double y1, double x2, double y2);
  void AddArc(double x, double y, double w, double h, double StartAngle, double SweepAngle);
  void CloseFigure();
  bool Empty() const { return cmds_.empty(); }

  struct Cmd {
    int kind;  // 0 line, 1 arc, 2 close
    double v[6];
  };
  const std::vector<Cmd>& Commands() const { return cmds_; }

 private:
  std::vector<Cmd> cmds_;
};

class KQ_API TSmoothCanvas {
 public:
  explicit TSmoothCanvas(TCanvas& Canvas) : canvas_(Canvas) {}
  TCanvas& Canvas() { return canvas_; }

  bool Antialias = true;
  bool SourceCopy = false;

  void Rotate(double Degrees);
  void Translate(double dx, double dy);
  void ResetTransform();

  void DrawLine(const TSmoothPen& Pen, double x1, double y1, double x2, double y2);
  void DrawLines(const TSmoothPen& Pen, const TKQ2DPoint* Points, int32_t Count);
  void DrawRectangle(const TSmoothPen& Pen, double x, double y, double w, double h);
  void FillRectangle(const TSmoothBrush& Brush, double x, double y, double w, double h);
  void DrawEllipse(const TSmoothPen& Pen, double x, double y, double w, double h);
  void FillEllipse(const TSmoothBrush& Brush, double x, double y, double w, double h);
  // Closed polygons, filled even-odd.
  void DrawPolygon(const TSmoothPen& Pen, const TPoint* Points, int32_t Count);
  void FillPolygon(const TSmoothBrush& Brush, const TPoint* Points, int32_t Count);
  void DrawArc(const TSmoothPen& Pen, double x, double y, double w, double h, double StartAngle,
               double SweepAngle);
  void DrawPie(const TSmoothPen& Pen, double x, double y, double w, double h, double StartAngle,
               double SweepAngle);
  void FillPie(const TSmoothBrush& Brush, double x, double y, double w, double h, double StartAngle,
               double SweepAngle);
  void DrawPath(const TSmoothPen& Pen, const TSmoothPath& Path);
  void FillPath(const TSmoothBrush& Brush, const TSmoothPath& Path);
  // Text wrapped at word breaks inside the layout rectangle, from its top-left.
  void DrawString(const std::string& Text, const TFont& Font, double x, double y, double w,
                  double h, const TSmoothBrush& Brush);

 private:
  TCanvas& canvas_;
  double m_[6] = {1, 0, 0, 1, 0, 0};  // m11, m12, m21, m22, dx, dy
};
