// Loading and playing WMF and EMF records (metafile.h).

#include "platform/metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/text_encoding.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/codepage.h"
#include "platform/region.h"
#include "platform/stream.h"

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;
// Metafiles beyond this are refused before they are read whole.
constexpr int64_t kMaxMetafileBytes = int64_t{1} << 30;
// Saved states kept by SaveDC.
constexpr size_t kMaxSavedStates = 1024;

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
int16_t S16(const uint8_t* p) {
  return static_cast<int16_t>(U16(p));
}
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
int32_t S32(const uint8_t* p) {
  return static_cast<int32_t>(U32(p));
}

enum TMfObjKind { okNone, okPen, okBrush, okOther, okFont, okRegion };

struct TMfObject {
  TMfObject() = default;
  explicit TMfObject(TMfObjKind k, TPenStyle ps = psSolid, double pw = 0, TColor c = 0,
                     TBrushStyle bs = bsSolid)
      : kind(k), penStyle(ps), penWidth(pw), color(c), brushStyle(bs) {}
  TMfObjKind kind = okNone;
  TPenStyle penStyle = psSolid;
  double penWidth = 0;  // logical units; 0 one pixel
  TColor color = 0;
  TBrushStyle brushStyle = bsSolid;
  // Fonts: height in logical units (negative the character height), tenths
  // of a degree, weight, italic, face.
  double fontHeight = 0;
  int32_t escapement = 0, weight = 400;
  bool italic = false;
  std::string face;
  std::vector<TRect> rects;  // regions: logical rectangles
};

constexpr int kMMText = 1, kMMIsotropic = 7, kMMAnisotropic = 8;

struct TMfState {
  TMfObject pen{okPen, psSolid, 0, 0, bsSolid};
  TMfObject brush{okBrush, psSolid, 0, 0xFFFFFF, bsSolid};
  int mapMode = kMMText;
  double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
  double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
  int polyFill = ALTERNATE;
  TMfObject font{okFont};
  TColor textColor = 0, bkColor = 0xFFFFFF;
  bool opaqueText = true;  // OPAQUE background mode
  uint32_t textAlign = 0;
  // World transform: x' = x m11 + y m21 + dx, y' = x m12 + y m22 + dy.
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  // The records' clip, in canvas coordinates (none: the caller's alone).
  bool hasClip = false;
  TKQRegion clip;
};

// Cubic Bezier points after p0 (p1, p2 control, p3 end), flattened.
void FlattenBezier(TPoint p0, TPoint p1, TPoint p2, TPoint p3, std::vector<TPoint>& out) {
  const double len = std::hypot(p1.X - p0.X, p1.Y - p0.Y) + std::hypot(p2.X - p1.X, p2.Y - p1.Y) +
                     std::hypot(p3.X - p2.X, p3.Y - p2.Y);
  const int n = std::clamp(static_cast<int>(len / 4), 1, 256);
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.push_back({static_cast<int32_t>(std::lround(a * p0.X + b * p1.X + c * p2.X + d * p3.X)),
                   static_cast<int32_t>(std::lround(a * p0.Y + b * p1.Y + c * p2.Y + d * p3.Y))});
  }
}

// The player's mapping and drawing onto the framework canvas.
class TMfPlayer {
 public:
  TMfPlayer(TCanvas& c, const TRect& r, double fx, double fy, double fw, double fh)
      : c_(c), r_(r), fx_(fx), fy_(fy) {
    sx_ = (static_cast<double>(r.Right) - r.Left) / (fw != 0 ? fw : 1);
    sy_ = (static_cast<double>(r.Bottom) - r.Top) / (fh != 0 ? fh : 1);
    callerHasClip_ = c_.GetClipRgn(callerClip_) != 0;
  }
  // The caller's clip comes back whatever the records did.
  ~TMfPlayer() { c_.SelectClipRgn(callerHasClip_ ? &callerClip_ : nullptr); }
  TMfState s;
  std::vector<TMfObject> objects;
  std::vector<TMfState> saved;
  // Whether window and viewport extents scale logical units (else 1:1).
  bool scaled() const { return s.mapMode == kMMIsotropic || s.mapMode == kMMAnisotropic; }
  double devX(double x) const {
    const double k = scaled() && s.winExtX != 0 ? s.vpExtX / s.winExtX : 1;
    return (x - s.winOrgX) * k + s.vpOrgX;
  }
  double devY(double y) const {
    const double k = scaled() && s.winExtY != 0 ? s.vpExtY / s.winExtY : 1;
    return (y - s.winOrgY) * k + s.vpOrgY;
  }
  int32_t X(double x) const { return Clamp(r_.Left + (devX(x) - fx_) * sx_); }
  int32_t Y(double y) const { return Clamp(r_.Top + (devY(y) - fy_) * sy_); }
  bool Turned() const { return s.m12 != 0 || s.m21 != 0; }
  // A logical point through the world transform and the page mapping.
  TPoint P(double x, double y) const {
    return {X(x * s.m11 + y * s.m21 + s.dx), Y(x * s.m12 + y * s.m22 + s.dy)};
  }
  // A point of the reference device (EMF regions) on the canvas.
  TPoint Dev(double x, double y) const {
    return {Clamp(r_.Left + (x - fx_) * sx_), Clamp(r_.Top + (y - fy_) * sy_)};
  }
  // The world transform's scale of lengths.
  double WorldScale() const {
    const double d = std::fabs(s.m11 * s.m22 - s.m12 * s.m21);
    return std::isfinite(d) && d > 0 ? std::sqrt(d) : 1;
  }
  void SetWorld(double m11, double m12, double m21, double m22, double dx, double dy, int mode) {
    for (double v : {m11, m12, m21, m22, dx, dy})
      if (!std::isfinite(v) || std::fabs(v) > 1e9) return;
    if (mode == 1) {  // MWT_IDENTITY
      s.m11 = s.m22 = 1;
      s.m12 = s.m21 = s.dx = s.dy = 0;
      return;
    }
    if (mode == 4) {  // set
      s.m11 = m11, s.m12 = m12, s.m21 = m21, s.m22 = m22, s.dx = dx, s.dy = dy;
      return;
    }
    // A = the record's, B = the current: left multiply A x B, right B x A.
    const bool left = mode == 2;
    const double a[6] = {left ? m11 : s.m11, left ? m12 : s.m12, left ? m21 : s.m21,
                         left ? m22 : s.m22, left ? dx : s.dx,   left ? dy : s.dy};
    const double b[6] = {left ? s.m11 : m11, left ? s.m12 : m12, left ? s.m21 : m21,
                         left ? s.m22 : m22, left ? s.dx : dx,   left ? s.dy : dy};
    if (mode != 2 && mode != 3) return;
    s.m11 = a[0] * b[0] + a[1] * b[2];
    s.m12 = a[0] * b[1] + a[1] * b[3];
    s.m21 = a[2] * b[0] + a[3] * b[2];
    s.m22 = a[2] * b[1] + a[3] * b[3];
    s.dx = a[4] * b[0] + a[5] * b[2] + b[4];
    s.dy = a[4] * b[1] + a[5] * b[3] + b[5];
  }
  static int32_t Clamp(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::lround(std::clamp(v, -1e9, 1e9)));
  }
  void Select(const TMfObject& o) {
    if (o.kind == okPen) s.pen = o;
    if (o.kind == okBrush) s.brush = o;
    if (o.kind == okFont) s.font = o;
  }
  // Text with its reference point at logical (x, y), in the selected font.
  void Text(double x, double y, const std::string& utf8) {
    if (utf8.empty()) return;
    TFont& f = *c_.Font();
    f.Name = s.font.face.empty() ? std::string("Arial") : s.font.face;
    const double k = scaled() && s.winExtY != 0 ? std::fabs(s.vpExtY / s.winExtY) : 1;
    const double px = std::fabs(s.font.fontHeight) * k * std::fabs(sy_);
    const int32_t h =
        std::clamp(static_cast<int32_t>(std::lround(std::isfinite(px) ? px : 0)), 0, 4096);
    f.SetHeight(s.font.fontHeight > 0 ? h : -h);
    if (h == 0) f.SetHeight(-12);
    f.Style = TFontStyles{};
    if (s.font.weight >= 600) f.Style.Include(fsBold);
    if (s.font.italic) f.Style.Include(fsItalic);
    f.Orientation = s.font.escapement;
    f.Color = s.textColor;
    TBrush& b = *c_.Brush();
    b.Style = s.opaqueText ? bsSolid : bsClear;
    b.Color = s.bkColor;
    c_.SetTextAlign(s.textAlign & (TA_CENTER | TA_BASELINE | TA_BOTTOM));
    const TPoint at = P(x, y);
    c_.TextOut(at.X, at.Y, utf8);
    c_.SetTextAlign(0);
  }
  void Apply() {
    TPen& p = *c_.Pen();
    p.Style = s.pen.penStyle;
    p.Color = s.pen.color;
    const double k = scaled() && s.winExtX != 0 ? std::fabs(s.vpExtX / s.winExtX) : 1;
    const double w = s.pen.penWidth * k * std::fabs(sx_) * WorldScale();
    p.Width = std::clamp(static_cast<int32_t>(std::lround(std::isfinite(w) ? w : 1)), 1, 4096);
    TBrush& b = *c_.Brush();
    b.Style = s.brush.brushStyle;
    b.Color = s.brush.color;
    c_.SetPolyFillMode(s.polyFill);
  }
  void Box(int kind, double l, double t, double r, double b, double rw = 0, double rh = 0) {
    if (Turned() || inPath) {
      // Through the transform as outlines: four corners, or the ellipse's.
      std::vector<TPoint> pts;
      if (kind == 1) {
        const double cx = (l + r) / 2, cy = (t + b) / 2, ax = (r - l) / 2, ay = (b - t) / 2;
        for (int i = 0; i < 64; ++i) {
          const double a = i * 3.14159265358979 / 32;
          pts.push_back(P(cx + ax * std::cos(a), cy + ay * std::sin(a)));
        }
      } else {
        pts = {P(l, t), P(r, t), P(r, b), P(l, b)};
      }
      DevicePoly(pts, true);
      return;
    }
    Apply();
    const TPoint a = P(l, t), z = P(r, b);
    const int32_t L = a.X, T = a.Y, R = z.X, B = z.Y;
    if (kind == 0) c_.Rectangle(L, T, R, B);
    if (kind == 1) c_.Ellipse(L, T, R, B);
    if (kind == 2)
      c_.RoundRect(L, T, R, B, Clamp(rw * std::fabs(sx_) * WorldScale()),
                   Clamp(rh * std::fabs(sy_) * WorldScale()));
  }
  void Poly(const std::vector<TPoint>& logical, bool closed) {
    if (logical.empty()) return;
    std::vector<TPoint> pts(logical.size());
    for (size_t i = 0; i < logical.size(); ++i) pts[i] = P(logical[i].X, logical[i].Y);
    DevicePoly(pts, closed);
  }
  // Canvas points drawn, or added to the open path as a figure.
  void DevicePoly(const std::vector<TPoint>& pts, bool closed) {
    if (pts.empty()) return;
    if (inPath) {
      path.push_back(pts);
      if (closed) path.back().push_back(pts.front());
      figureOpen_ = !closed;
      return;
    }
    Apply();
    if (closed)
      c_.Polygon(pts.data(), static_cast<int32_t>(pts.size()));
    else
      c_.Polyline(pts.data(), static_cast<int32_t>(pts.size()));
  }
  // Several polygons (or polylines) at once: filled as one with the fill mode.
  void PolyPoly(const std::vector<std::vector<TPoint>>& logical, bool closed) {
    std::vector<std::vector<TPoint>> figs;
    for (const auto& f : logical) {
      std::vector<TPoint> pts;
      for (const TPoint& q : f) pts.push_back(P(q.X, q.Y));
      if (!pts.empty()) figs.push_back(std::move(pts));
    }
    if (inPath || !closed) {
      for (const auto& f : figs) DevicePoly(f, closed);
      return;
    }
    FillFigures(figs, true);
  }
  // Continues the current figure from the current position.
  void PolyTo(const std::vector<TPoint>& logical, bool bezier) {
    if (logical.empty()) return;
    std::vector<TPoint> pts{P(curX_, curY_)};
    if (bezier) {
      for (size_t i = 0; i + 2 < logical.size(); i += 3)
        FlattenBezier(pts.back(), P(logical[i].X, logical[i].Y),
                      P(logical[i + 1].X, logical[i + 1].Y), P(logical[i + 2].X, logical[i + 2].Y),
                      pts);
    } else {
      for (const TPoint& q : logical) pts.push_back(P(q.X, q.Y));
    }
    const size_t used = bezier ? logical.size() / 3 * 3 : logical.size();
    if (used > 0) {
      curX_ = logical[used - 1].X;
      curY_ = logical[used - 1].Y;
    }
    Append(pts);
  }
  void Bezier(const std::vector<TPoint>& logical) {
    if (logical.empty()) return;
    std::vector<TPoint> pts{P(logical[0].X, logical[0].Y)};
    for (size_t i = 1; i + 2 < logical.size(); i += 3)
      FlattenBezier(pts.back(), P(logical[i].X, logical[i].Y),
                    P(logical[i + 1].X, logical[i + 1].Y), P(logical[i + 2].X, logical[i + 2].Y),
                    pts);
    DevicePoly(pts, false);
  }
  // Joins the points to the open figure (inside a path) or draws them.
  void Append(const std::vector<TPoint>& pts) {
    if (!inPath) {
      DevicePoly(pts, false);
      return;
    }
    if (!figureOpen_ || path.empty()) {
      path.push_back({pts.front()});
      figureOpen_ = true;
    }
    path.back().insert(path.back().end(), pts.begin() + 1, pts.end());
  }
  void BeginPath() {
    path.clear();
    inPath = true;
    figureOpen_ = false;
  }
  void EndPath() { inPath = false; }
  void AbortPath() {
    path.clear();
    inPath = false;
  }
  void CloseFigure() {
    if (inPath && figureOpen_ && !path.empty() && !path.back().empty()) {
      path.back().push_back(path.back().front());
      figureOpen_ = false;
    }
  }
  TKQRegion PathRegion() const {
    std::vector<TPoint> all;
    std::vector<int32_t> counts;
    for (const auto& f : path)
      if (f.size() >= 3) {
        all.insert(all.end(), f.begin(), f.end());
        counts.push_back(static_cast<int32_t>(f.size()));
      }
    if (counts.empty()) return TKQRegion();
    return CreatePolyPolygonRgn(all.data(), counts.data(), static_cast<int32_t>(counts.size()),
                                s.polyFill);
  }
  // Fills (and with Stroke outlines) the figures as one shape.
  void FillFigures(const std::vector<std::vector<TPoint>>& figs, bool Stroke) {
    Apply();
    std::vector<TPoint> all;
    std::vector<int32_t> counts;
    for (const auto& f : figs)
      if (f.size() >= 3) {
        all.insert(all.end(), f.begin(), f.end());
        counts.push_back(static_cast<int32_t>(f.size()));
      }
    if (!counts.empty() && s.brush.brushStyle != bsClear)
      c_.FillRgn(CreatePolyPolygonRgn(all.data(), counts.data(),
                                      static_cast<int32_t>(counts.size()), s.polyFill),
                 *c_.Brush());
    if (Stroke && s.pen.penStyle != psClear)
      for (auto f : figs) {
        if (f.size() >= 2 && !(f.front() == f.back())) f.push_back(f.front());
        c_.Polyline(f.data(), static_cast<int32_t>(f.size()));
      }
  }
  void FillPath(bool Fill, bool Stroke) {
    if (inPath) return;
    if (Fill) {
      FillFigures(path, false);
    }
    if (Stroke) {
      Apply();
      for (const auto& f : path) c_.Polyline(f.data(), static_cast<int32_t>(f.size()));
    }
    path.clear();
  }
  // The records' clip combined with Rgn (canvas coordinates) by Mode.
  void Clip(const TKQRegion& Rgn, int Mode) {
    TKQRegion base;
    if (s.hasClip)
      base = s.clip;
    else
      base = CreateRectRgn(-(1 << 26), -(1 << 26), 1 << 26, 1 << 26);
    s.clip = Mode == RGN_COPY ? Rgn : TKQRegion::Combine(base, Rgn, Mode);
    s.hasClip = true;
    ApplyClip();
  }
  void ResetClip() {
    s.hasClip = false;
    ApplyClip();
  }
  void ClipRect(double l, double t, double r, double b, bool Exclude) {
    const TPoint a = P(l, t), z = P(r, b);
    Clip(CreateRectRgn(std::min(a.X, z.X), std::min(a.Y, z.Y), std::max(a.X, z.X),
                       std::max(a.Y, z.Y)),
         Exclude ? RGN_DIFF : RGN_AND);
  }
  void ClipPath(int Mode) {
    Clip(PathRegion(), Mode >= RGN_AND && Mode <= RGN_COPY ? Mode : RGN_COPY);
    path.clear();
  }
  // The canvas clips to the caller's clip and the records' together.
  void ApplyClip() {
    const TPoint org = c_.ViewportOrg();
    if (!s.hasClip) {
      c_.SelectClipRgn(callerHasClip_ ? &callerClip_ : nullptr);
      return;
    }
    TKQRegion mine = s.clip;
    if (!mine.Offset(org.X, org.Y)) mine = TKQRegion();
    if (callerHasClip_) mine = TKQRegion::Combine(mine, callerClip_, RGN_AND);
    c_.SelectClipRgn(&mine);
  }
  void FillRegion(const TKQRegion& Rgn, const TMfObject& Brush) {
    TBrush b;
    b.Style = Brush.brushStyle;
    b.Color = Brush.color;
    if (b.Style != bsClear) c_.FillRgn(Rgn, b);
  }
  void FrameRegion(const TKQRegion& Rgn, const TMfObject& Brush, double w, double h) {
    TBrush b;
    b.Style = Brush.brushStyle == bsClear ? bsSolid : Brush.brushStyle;
    b.Color = Brush.color;
    c_.FrameRgn(Rgn, b, std::max(1, Clamp(w * std::fabs(sx_))),
                std::max(1, Clamp(h * std::fabs(sy_))));
  }
  void InvertRegion(const TKQRegion& Rgn) { c_.InvertRgn(Rgn); }
  const TMfObject& Brush() const { return s.brush; }
  // A blit without a source: the brush, black, white or the inverted destination.
  void PatBlt(double x, double y, double w, double h, uint32_t rop) {
    const TPoint a = P(x, y), z = P(x + w, y + h);
    const TRect r{std::min(a.X, z.X), std::min(a.Y, z.Y), std::max(a.X, z.X), std::max(a.Y, z.Y)};
    if (rop == 0x00550009) {  // DSTINVERT
      c_.InvertRect(r);
      return;
    }
    TBrush b;
    b.Style = s.brush.brushStyle;
    b.Color = s.brush.color;
    if (rop == 0x00000042) b.Style = bsSolid, b.Color = 0;         // BLACKNESS
    if (rop == 0x00FF0062) b.Style = bsSolid, b.Color = 0xFFFFFF;  // WHITENESS
    if (b.Style != bsClear) c_.FillRgn(CreateRectRgn(r.Left, r.Top, r.Right, r.Bottom), b);
  }
  // Text with explicit advances (logical units) from logical (x, y).
  void TextSpaced(double x, double y, const std::vector<std::string>& chars,
                  const std::vector<double>& dx) {
    double at = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
      Text(x + at, y, chars[i]);
      at += i < dx.size() ? dx[i] : 0;
    }
  }
  // ExtTextOut's rectangle: filled with the background colour (ETO_OPAQUE)
  // and or clipping the text (ETO_CLIPPED) until the record ends.
  void TextBox(double l, double t, double r, double b, uint32_t options) {
    const TPoint a = P(l, t), z = P(r, b);
    const TRect box{std::min(a.X, z.X), std::min(a.Y, z.Y), std::max(a.X, z.X), std::max(a.Y, z.Y)};
    if (options & 0x0002) {
      TBrush bk;
      bk.Color = s.bkColor;
      c_.FillRgn(CreateRectRgn(box.Left, box.Top, box.Right, box.Bottom), bk);
    }
    if (options & 0x0004) {
      textClipSaved_ = s;
      textClipped_ = true;
      Clip(CreateRectRgn(box.Left, box.Top, box.Right, box.Bottom), RGN_AND);
    }
  }
  void EndTextBox() {
    if (!textClipped_) return;
    s.hasClip = textClipSaved_.hasClip;
    s.clip = textClipSaved_.clip;
    textClipped_ = false;
    ApplyClip();
  }
  bool inPath = false;
  std::vector<std::vector<TPoint>> path;

  void MoveTo(double x, double y) {
    curX_ = x;
    curY_ = y;
    if (inPath) figureOpen_ = false;  // the next line starts a figure here
  }
  void LineTo(double x, double y) {
    const TPoint from = P(curX_, curY_), to = P(x, y);
    curX_ = x;
    curY_ = y;
    if (inPath) {
      Append({from, to});
      return;
    }
    Apply();
    c_.MoveTo(from.X, from.Y);
    c_.LineTo(to.X, to.Y);
  }
  // A picture stretched over the logical rectangle with a raster operation.
  void Blit(double x, double y, double w, double h, TBitmap& picture, uint32_t rop) {
    const uint32_t keep = c_.CopyMode();
    c_.SetCopyMode(rop);
    const TPoint a = P(x, y), z = P(x + w, y + h);
    c_.StretchDraw(TRect{a.X, a.Y, z.X, z.Y}, &picture);
    c_.SetCopyMode(keep);
  }
  void SaveDC() {
    if (saved.size() < kMaxSavedStates) saved.push_back(s);
  }
  void RestoreDC(int32_t n) {
    // n < 0: that many levels back; n > 0: that saved level.
    int64_t target = n < 0 ? static_cast<int64_t>(saved.size()) + n : int64_t{n} - 1;
    if (target < 0 || target >= static_cast<int64_t>(saved.size())) return;
    s = saved[static_cast<size_t>(target)];
    saved.resize(static_cast<size_t>(target));
    ApplyClip();
  }

 private:
  TCanvas& c_;
  TRect r_;
  double fx_, fy_, sx_ = 1, sy_ = 1;
  double curX_ = 0, curY_ = 0;
  bool figureOpen_ = false;
  bool callerHasClip_ = false;
  TKQRegion callerClip_;
  bool textClipped_ = false;
  TMfState textClipSaved_;
};

// UTF-8 of n 8-bit characters, up to the first 0, in the system code page
// (0x80-0x9F hold the euro sign, quotes and dashes there, not Latin-1's controls).
std::string AnsiToUtf8(const uint8_t* p, size_t n) {
  const auto* text = reinterpret_cast<const char*>(p);
  std::string out;
  KQCodePageToUTF8(KQ_SYSTEM_CODEPAGE, std::string_view(text, strnlen(text, n)), out);
  return out;
}

// The indexes of a BI_RLE8 (Bpp 8) or BI_RLE4 (Bpp 4) picture, one byte a
// pixel, bottom row first; what the runs leave out stays 0. Runs past a row's
// end are cut, and decoding ends at the data's end or its end mark.
std::vector<uint8_t> DecodeRle(const uint8_t* p, size_t len, int32_t w, int32_t h, int Bpp) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  int64_t x = 0, y = 0;
  auto put = [&](uint32_t index) {
    if (x < w && y < h) out[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(index);
    ++x;
  };
  size_t i = 0;
  while (i + 1 < len && y < h) {
    const uint32_t count = p[i], value = p[i + 1];
    i += 2;
    if (count > 0) {  // a run
      for (uint32_t k = 0; k < count && x < w; ++k)
        put(Bpp == 8 ? value : (k % 2 == 0 ? value >> 4 : value & 0x0F));
      continue;
    }
    if (value == 0) {  // end of row
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      break;
    } else if (value == 2) {  // move
      if (i + 1 >= len) break;
      x += p[i];
      y += p[i + 1];
      i += 2;
    } else {  // value pixels as they are, padded to a 16-bit boundary
      const size_t bytes = Bpp == 8 ? value : (value + 1) / 2;
      if (i + bytes > len) break;
      for (uint32_t k = 0; k < value; ++k)
        put(Bpp == 8 ? p[i + k] : (k % 2 == 0 ? p[i + k / 2] >> 4 : p[i + k / 2] & 0x0F));
      i += (bytes + 1) & ~size_t{1};
    }
  }
  return out;
}

// The source part (sx, sy, sw, sh) of a DIB as a framework bitmap: BI_RGB
// at 1, 4, 8 (with its colour table), 16 (5-5-5), 24 and 32 bits, and
// BI_BITFIELDS at 16 and 32. False when the header, the table, the size or
// the part does not fit; of compressed pictures only BI_RLE8 and BI_RLE4.
bool DibPart(const uint8_t* bmi, size_t bmiLen, const uint8_t* bits, size_t bitsLen, int32_t sx,
             int32_t sy, int32_t sw, int32_t sh, TBitmap& out) {
  if (bmiLen < 40 || U32(bmi) < 40 || U32(bmi) > bmiLen) return false;
  const size_t head = U32(bmi);
  const int32_t w = S32(bmi + 4), hs = S32(bmi + 8);
  const uint16_t bpp = U16(bmi + 14);
  const uint32_t compression = U32(bmi + 16);
  if (w <= 0 || w > 32767 || hs == 0 || hs < -32767 || hs > 32767) return false;
  const bool rle = (compression == 1 && bpp == 8) || (compression == 2 && bpp == 4);
  if (compression != 0 && !rle && !(compression == 3 && (bpp == 16 || bpp == 32))) return false;
  // Run-length pictures are bottom-up only.
  if (rle && hs < 0) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // Masks: BI_BITFIELDS after the 40-byte header (or inside a longer one).
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  size_t tableAt = head;
  if (compression == 3) {
    const size_t at = head >= 52 ? 40 : head;
    if (at + 12 > bmiLen) return false;
    for (int i = 0; i < 3; ++i) masks[i] = U32(bmi + at + 4 * i);
    if (head < 52) tableAt = head + 12;
  }
  std::vector<uint32_t> table;
  if (bpp <= 8) {
    uint32_t used = U32(bmi + 32);
    if (used == 0 || used > (1u << bpp)) used = 1u << bpp;
    if (tableAt + 4 * size_t{used} > bmiLen) return false;
    for (uint32_t i = 0; i < used; ++i) table.push_back(U32(bmi + tableAt + 4 * i) & 0xFFFFFF);
  }
  const int32_t h = hs < 0 ? -hs : hs;
  // Run-length pictures are decoded into one index byte a pixel first.
  std::vector<uint8_t> indexes;
  if (rle) {
    indexes = DecodeRle(bits, bitsLen, w, h, bpp);
    bits = indexes.data();
    bitsLen = indexes.size();
  }
  const int32_t bitsPerIndex = rle ? 8 : bpp;
  const size_t row = rle ? static_cast<size_t>(w) : (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
  if (row * static_cast<size_t>(h) > bitsLen) return false;
  if (sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || sx > w - sw || sy > h - sh) return false;
  auto channel = [](uint32_t v, uint32_t mask) -> uint8_t {
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask & 1)) mask >>= 1, v >>= 1, ++shift;
    return static_cast<uint8_t>((v & mask) * 255 / mask);
  };
  out.SetPixelFormat(pf24bit);
  out.SetSize(sw, sh);
  for (int32_t y = 0; y < sh; ++y) {
    const int32_t srcRow = hs > 0 ? h - 1 - (sy + y) : sy + y;  // bottom-up unless negative
    const uint8_t* src = bits + row * static_cast<size_t>(srcRow);
    uint8_t* dst = out.ScanLine(y);
    for (int32_t x = 0; x < sw; ++x, dst += 3) {
      const int64_t i = int64_t{sx} + x;
      uint32_t c = 0;  // 0x00RRGGBB
      if (bpp <= 8) {
        const size_t bit = static_cast<size_t>(i) * bitsPerIndex;
        const uint32_t index =
            (src[bit / 8] >> (8 - bitsPerIndex - bit % 8)) & ((1u << bitsPerIndex) - 1);
        c = index < table.size() ? table[index] : 0;
      } else if (bpp == 16 || (bpp == 32 && compression == 3)) {
        const uint32_t v = bpp == 16 ? U16(src + 2 * i) : U32(src + 4 * i);
        c = uint32_t{channel(v, masks[0])} << 16 | uint32_t{channel(v, masks[1])} << 8 |
            channel(v, masks[2]);
      } else {
        const uint8_t* q = src + static_cast<size_t>(i) * (bpp / 8);
        c = uint32_t{q[2]} << 16 | uint32_t{q[1]} << 8 | q[0];
      }
      dst[0] = static_cast<uint8_t>(c), dst[1] = static_cast<uint8_t>(c >> 8),
      dst[2] = static_cast<uint8_t>(c >> 16);
    }
  }
  return true;
}

// Bytes of a packed DIB's header with its masks and colour table; 0 when
// they do not fit in Len.
size_t BmiSize(const uint8_t* dib, size_t Len) {
  if (Len < 40) return 0;
  const size_t head = U32(dib);
  if (head < 40 || head > Len) return 0;
  const uint16_t bpp = U16(dib + 14);
  const uint32_t compression = U32(dib + 16);
  size_t size = head;
  if (compression == 3 && head < 52) size += 12;
  if (bpp <= 8) {
    uint32_t used = U32(dib + 32);
    if (used == 0 || used > (1u << bpp)) used = 1u << bpp;
    size += 4 * size_t{used};
  }
  return size <= Len ? size : 0;
}

// A region of the records' rectangle list (RGNDATA: a 32-byte header, then
// the rectangles), each rectangle mapped by Map; empty when it does not fit.
template <typename MapFn>
TKQRegion RegionData(const uint8_t* p, size_t len, MapFn&& Map) {
  if (len < 32 || U32(p) < 32) return TKQRegion();
  const uint32_t count = U32(p + 8);
  if (count > (len - 32) / 16) return TKQRegion();
  std::vector<TRect> rects;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = p + 32 + 16 * size_t{i};
    const TPoint a = Map(S32(r), S32(r + 4)), z = Map(S32(r + 8), S32(r + 12));
    rects.push_back(
        {std::min(a.X, z.X), std::min(a.Y, z.Y), std::max(a.X, z.X), std::max(a.Y, z.Y)});
  }
  return CreateRectListRgn(rects.data(), static_cast<int32_t>(rects.size()));
}

TPenStyle PenStyleOf(uint32_t v) {
  const uint32_t s = v & 0x0F;
  return s <= 6 ? static_cast<TPenStyle>(s) : psSolid;
}

TBrushStyle BrushStyleOf(uint32_t style, uint32_t hatch) {
  if (style == 1) return bsClear;  // BS_NULL
  if (style == 2 && hatch <= 5) return static_cast<TBrushStyle>(bsHorizontal + hatch);
  return bsSolid;
}

}  // namespace

void TMetafile::LoadFromStream(TStream& Stream) {
  const int64_t avail = Stream.Size() - Stream.Position();
  if (avail <= 0 || avail > kMaxMetafileBytes) throw EInvalidMetafile("Invalid metafile");
  std::vector<uint8_t> d(static_cast<size_t>(avail));
  Stream.ReadBuffer(d.data(), avail);
  const size_t n = d.size();
  data_.clear();
  width_ = height_ = 0;
  if (n >= 88 && U32(d.data()) == 1 && U32(d.data() + 40) == kEmfSignature) {
    const uint32_t hsize = U32(d.data() + 4);
    if (hsize < 88 || hsize > n) throw EInvalidMetafile("Invalid metafile");
    const int32_t fl = S32(d.data() + 24), ft = S32(d.data() + 28), fr = S32(d.data() + 32),
                  fb = S32(d.data() + 36);  // .01 mm
    const int32_t devW = S32(d.data() + 72), devH = S32(d.data() + 76);
    const int32_t mmW = S32(d.data() + 80), mmH = S32(d.data() + 84);
    const double w = (static_cast<double>(fr) - fl) / 2540.0 * 96;
    const double h = (static_cast<double>(fb) - ft) / 2540.0 * 96;
    width_ = static_cast<int32_t>(std::clamp(std::lround(w), 0L, long{INT32_MAX}));
    height_ = static_cast<int32_t>(std::clamp(std::lround(h), 0L, long{INT32_MAX}));
    // The frame in reference-device pixels, which the records' device space is.
    const double pxPerMmX = mmW > 0 && devW > 0 ? static_cast<double>(devW) / mmW : 96 / 25.4;
    const double pxPerMmY = mmH > 0 && devH > 0 ? static_cast<double>(devH) / mmH : 96 / 25.4;
    frameX_ = fl / 100.0 * pxPerMmX;
    frameY_ = ft / 100.0 * pxPerMmY;
    frameW_ = (static_cast<double>(fr) - fl) / 100.0 * pxPerMmX;
    frameH_ = (static_cast<double>(fb) - ft) / 100.0 * pxPerMmY;
    enhanced_ = true;
    recordsAt_ = hsize;
    data_ = std::move(d);
    return;
  }
  size_t at = 0;
  bool placeable = false;
  int16_t bl = 0, bt = 0, br = 0, bb = 0;
  uint16_t inch = 0;
  if (n >= 22 && U32(d.data()) == kPlaceableKey) {
    placeable = true;
    bl = S16(d.data() + 6);
    bt = S16(d.data() + 8);
    br = S16(d.data() + 10);
    bb = S16(d.data() + 12);
    inch = U16(d.data() + 14);
    at = 22;
  }
  if (n < at + 18 || U16(d.data() + at) > 2 || U16(d.data() + at + 2) != 9)
    throw EInvalidMetafile("Invalid metafile");
  objects_ = U16(d.data() + at + 10);
  recordsAt_ = at + 18;
  enhanced_ = false;
  if (placeable) {
    const double k = inch > 0 ? 96.0 / inch : 96.0 / 1440;
    width_ = static_cast<int32_t>(std::lround(std::abs(br - bl) * k));
    height_ = static_cast<int32_t>(std::lround(std::abs(bb - bt) * k));
    frameX_ = bl;
    frameY_ = bt;
    frameW_ = static_cast<double>(br) - bl;
    frameH_ = static_cast<double>(bb) - bt;
  } else {
    // The first window extent gives the size; records without one keep 0.
    double ox = 0, oy = 0;
    for (size_t p = recordsAt_; p + 6 <= n;) {
      const uint64_t words = U32(d.data() + p);
      if (words < 3 || p + words * 2 > n) break;
      const uint16_t fn = U16(d.data() + p + 4);
      if (fn == 0x020B && words >= 5) {
        oy = S16(d.data() + p + 6);
        ox = S16(d.data() + p + 8);
      }
      if (fn == 0x020C && words >= 5) {
        height_ = std::abs(S16(d.data() + p + 6));
        width_ = std::abs(S16(d.data() + p + 8));
        frameW_ = S16(d.data() + p + 8);
        frameH_ = S16(d.data() + p + 6);
        break;
      }
      if (fn == 0) break;
      p += static_cast<size_t>(words * 2);
    }
    frameX_ = ox;
    frameY_ = oy;
  }
  data_ = std::move(d);
}

void TMetafile::LoadFromFile(const std::string& FileName) {
  std::ifstream f(FileName, std::ios::binary);
  if (!f) throw EFOpenError("Cannot open file \"" + FileName + "\"");
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
  TMemoryStream m;
  if (!bytes.empty()) m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  m.SetPosition(0);
  LoadFromStream(m);
}

void TMetafile::Draw(TCanvas& Canvas, const TRect& Rect) const {
  if (data_.empty()) return;
  if (enhanced_)
    PlayEMF(Canvas, Rect);
  else
    PlayWMF(Canvas, Rect);
}

void TMetafile::PlayWMF(TCanvas& Canvas, const TRect& Rect) const {
  TMfPlayer pl(Canvas, Rect, frameX_, frameY_, frameW_, frameH_);
  // The window is the picture's own box until the records set one.
  pl.s.mapMode = kMMAnisotropic;
  pl.s.winOrgX = frameX_;
  pl.s.winOrgY = frameY_;
  pl.s.winExtX = frameW_;
  pl.s.winExtY = frameH_;
  pl.s.vpOrgX = frameX_;
  pl.s.vpOrgY = frameY_;
  pl.s.vpExtX = frameW_;
  pl.s.vpExtY = frameH_;
  pl.objects.resize(static_cast<size_t>(objects_));
  const uint8_t* d = data_.data();
  const size_t n = data_.size();
  for (size_t p = recordsAt_; p + 6 <= n;) {
    const uint64_t words = U32(d + p);
    if (words < 3 || p + words * 2 > n) break;
    const uint16_t fn = U16(d + p + 4);
    const uint8_t* a = d + p + 6;
    const size_t args = static_cast<size_t>(words - 3);  // 16-bit parameters
    auto arg = [&](size_t i) { return i < args ? S16(a + 2 * i) : int16_t{0}; };
    auto addObject = [&](const TMfObject& o) {
      for (TMfObject& slot : pl.objects)
        if (slot.kind == okNone) {
          slot = o;
          return;
        }
    };
    switch (fn) {
      case 0x0000:  // EOF
        return;
      case 0x020B:  // SETWINDOWORG y, x
        pl.s.winOrgX = arg(1);
        pl.s.winOrgY = arg(0);
        break;
      case 0x020C:  // SETWINDOWEXT y, x
        pl.s.winExtX = arg(1);
        pl.s.winExtY = arg(0);
        break;
      case 0x0106:  // SETPOLYFILLMODE
        pl.s.polyFill = arg(0) == WINDING ? WINDING : ALTERNATE;
        break;
      case 0x02FA: {  // CREATEPENINDIRECT style, width.x, width.y, colour
        TMfObject o{okPen};
        o.penStyle = PenStyleOf(static_cast<uint16_t>(arg(0)));
        o.penWidth = arg(1);
        o.color = args >= 5 ? static_cast<TColor>(U32(a + 6) & 0xFFFFFF) : 0;
        addObject(o);
        break;
      }
      case 0x02FC: {  // CREATEBRUSHINDIRECT style, colour, hatch
        TMfObject o{okBrush};
        o.color = args >= 3 ? static_cast<TColor>(U32(a + 2) & 0xFFFFFF) : 0;
        o.brushStyle = BrushStyleOf(static_cast<uint16_t>(arg(0)), static_cast<uint16_t>(arg(3)));
        addObject(o);
        break;
      }
      case 0x02FB: {  // CREATEFONTINDIRECT height, width, escapement, orientation, weight, ...
        TMfObject o{okFont};
        o.fontHeight = arg(0);
        o.escapement = arg(2);
        o.weight = arg(4);
        o.italic = args >= 6 && (a[10] != 0);
        if (args > 9) o.face = AnsiToUtf8(a + 18, std::min<size_t>(32, 2 * args - 18));
        addObject(o);
        break;
      }
      case 0x0209:  // SETTEXTCOLOR
        pl.s.textColor = args >= 2 ? static_cast<TColor>(U32(a) & 0xFFFFFF) : 0;
        break;
      case 0x0201:  // SETBKCOLOR
        pl.s.bkColor = args >= 2 ? static_cast<TColor>(U32(a) & 0xFFFFFF) : 0xFFFFFF;
        break;
      case 0x0102:  // SETBKMODE
        pl.s.opaqueText = arg(0) != 1;
        break;
      case 0x012E:  // SETTEXTALIGN
        pl.s.textAlign = static_cast<uint16_t>(arg(0));
        break;
      case 0x0521: {  // TEXTOUT length, string (even), y, x
        const auto len = static_cast<uint16_t>(arg(0));
        const size_t words = (len + 1) / 2;
        if (1 + words + 2 > args) break;
        pl.Text(arg(2 + words), arg(1 + words), AnsiToUtf8(a + 2, len));
        break;
      }
      case 0x0A32: {  // EXTTEXTOUT y, x, length, options, [rect], string, [advances]
        if (args < 4) break;
        const auto len = static_cast<uint16_t>(arg(2));
        const auto opts = static_cast<uint16_t>(arg(3));
        const size_t at = (opts & 0x0006) ? 8 : 4;  // ETO_OPAQUE or ETO_CLIPPED carry a rectangle
        const size_t textWords = (len + 1) / 2;
        if (at + textWords > args) break;
        if (at == 8) pl.TextBox(arg(4), arg(5), arg(6), arg(7), opts);
        if (at + textWords + len <= args && len > 0) {
          std::vector<std::string> chars;
          std::vector<double> dx;
          for (size_t k = 0; k < len; ++k) {
            chars.push_back(AnsiToUtf8(a + 2 * at + k, 1));
            dx.push_back(arg(at + textWords + k));
          }
          pl.TextSpaced(arg(1), arg(0), chars, dx);
        } else {
          pl.Text(arg(1), arg(0), AnsiToUtf8(a + 2 * at, len));
        }
        pl.EndTextBox();
        break;
      }
      case 0x00F7:  // CREATEPALETTE
        addObject(TMfObject{okOther});
        break;
      case 0x06FF: {  // CREATEREGION: header, bounding box, then the scans
        TMfObject o{okRegion};
        const size_t bytes = 2 * args;
        if (bytes >= 22) {
          const size_t scans = U16(a + 10);
          size_t q = 22;
          for (size_t k = 0; k < scans && q + 6 <= bytes; ++k) {
            const size_t count = U16(a + q);
            const int16_t top = S16(a + q + 2), bottom = S16(a + q + 4);
            if (q + 6 + 2 * count + 2 > bytes) break;
            for (size_t m = 0; m + 1 < count; m += 2)
              o.rects.push_back({S16(a + q + 6 + 2 * m), top, S16(a + q + 8 + 2 * m), bottom});
            q += 6 + 2 * count + 2;
          }
        }
        addObject(o);
        break;
      }
      case 0x0228:    // FILLREGION region, brush
      case 0x0429:    // FRAMEREGION region, brush, height, width
      case 0x012B:    // PAINTREGION region
      case 0x012A:    // INVERTREGION region
      case 0x012C: {  // SELECTCLIPREGION region
        const auto ri = static_cast<uint16_t>(arg(0));
        if (ri >= pl.objects.size() || pl.objects[ri].kind != okRegion) {
          if (fn == 0x012C) pl.ResetClip();
          break;
        }
        std::vector<TRect> rects;
        for (const TRect& r : pl.objects[ri].rects) {
          const TPoint q1 = pl.P(r.Left, r.Top), q2 = pl.P(r.Right, r.Bottom);
          rects.push_back({std::min(q1.X, q2.X), std::min(q1.Y, q2.Y), std::max(q1.X, q2.X),
                           std::max(q1.Y, q2.Y)});
        }
        const TKQRegion rgn = CreateRectListRgn(rects.data(), static_cast<int32_t>(rects.size()));
        if (fn == 0x012C) {
          pl.Clip(rgn, RGN_COPY);
        } else if (fn == 0x012A) {
          pl.InvertRegion(rgn);
        } else if (fn == 0x012B) {
          pl.FillRegion(rgn, pl.Brush());
        } else {
          const auto bi = static_cast<uint16_t>(arg(1));
          if (bi >= pl.objects.size() || pl.objects[bi].kind != okBrush) break;
          if (fn == 0x0228)
            pl.FillRegion(rgn, pl.objects[bi]);
          else
            pl.FrameRegion(rgn, pl.objects[bi], arg(3), arg(2));
        }
        break;
      }
      case 0x0538: {  // POLYPOLYGON polygons, counts, points
        const auto polys = static_cast<uint16_t>(arg(0));
        if (1 + size_t{polys} > args) break;
        size_t at = 1 + size_t{polys};
        std::vector<std::vector<TPoint>> figs;
        for (size_t k = 0; k < polys; ++k) {
          const auto n = static_cast<uint16_t>(arg(1 + k));
          if (at + 2 * size_t{n} > args) break;
          std::vector<TPoint> f(n);
          for (size_t m = 0; m < n; ++m) f[m] = {arg(at + 2 * m), arg(at + 2 * m + 1)};
          at += 2 * size_t{n};
          figs.push_back(std::move(f));
        }
        pl.PolyPoly(figs, true);
        break;
      }
      case 0x0416:  // INTERSECTCLIPRECT bottom, right, top, left
      case 0x0415:  // EXCLUDECLIPRECT
        pl.ClipRect(arg(3), arg(2), arg(1), arg(0), fn == 0x0415);
        break;
      case 0x061D:  // PATBLT rop, height, width, y, x
        if (args >= 6) pl.PatBlt(arg(5), arg(4), arg(3), arg(2), U32(a));
        break;
      case 0x0940:    // DIBBITBLT rop, source y, x, [reserved,] height, width, y, x, DIB
      case 0x0B41: {  // DIBSTRETCHBLT rop, source h, w, y, x, [reserved,] height, width, y, x, DIB
        const bool stretch = fn == 0x0B41;
        const size_t fixed = stretch ? 10 : 8;
        if (args < fixed) break;
        const uint32_t rop = U32(a);
        if (words == static_cast<uint64_t>((fn >> 8) + 3)) {  // no picture: a pattern
          pl.PatBlt(arg(fixed), arg(fixed - 1), arg(fixed - 2), arg(fixed - 3), rop);
          break;
        }
        const uint8_t* dib = a + 2 * fixed;
        const size_t dibLen = 2 * args - 2 * fixed;
        if (dibLen < 40 || U32(dib) < 40 || U32(dib) > dibLen) break;
        const size_t head = BmiSize(dib, dibLen);
        if (head == 0) break;
        const int32_t sw = stretch ? arg(3) : arg(5), sh = stretch ? arg(2) : arg(4);
        const int32_t sx = stretch ? arg(5) : arg(3), sy = stretch ? arg(4) : arg(2);
        TBitmap pic;
        if (DibPart(dib, head, dib + head, dibLen - head, sx, sy, sw, sh, pic))
          pl.Blit(arg(fixed - 1), arg(fixed - 2), arg(fixed - 3), arg(fixed - 4), pic, rop);
        break;
      }
      case 0x0D33: {  // SETDIBTODEV usage, scans, start, source y, x, height, width, y, x, DIB
        if (args < 9) break;
        const uint8_t* dib = a + 18;
        const size_t dibLen = 2 * args - 18;
        if (dibLen < 40 || U32(dib) < 40 || U32(dib) > dibLen) break;
        const size_t head = BmiSize(dib, dibLen);
        if (head == 0) break;
        TBitmap pic;
        if (DibPart(dib, head, dib + head, dibLen - head, arg(4), arg(3), arg(6), arg(5), pic))
          pl.Blit(arg(8), arg(7), arg(6), arg(5), pic, 0x00CC0020);
        break;
      }
      case 0x012D: {  // SELECTOBJECT
        const auto i = static_cast<uint16_t>(arg(0));
        if (i < pl.objects.size()) pl.Select(pl.objects[i]);
        break;
      }
      case 0x01F0: {  // DELETEOBJECT
        const auto i = static_cast<uint16_t>(arg(0));
        if (i < pl.objects.size()) pl.objects[i] = TMfObject{};
        break;
      }
      case 0x0214:  // MOVETO y, x
        pl.MoveTo(arg(1), arg(0));
        break;
      case 0x0213:  // LINETO y, x
        pl.LineTo(arg(1), arg(0));
        break;
      case 0x041B:  // RECTANGLE bottom, right, top, left
        pl.Box(0, arg(3), arg(2), arg(1), arg(0));
        break;
      case 0x0418:  // ELLIPSE
        pl.Box(1, arg(3), arg(2), arg(1), arg(0));
        break;
      case 0x061C:  // ROUNDRECT height, width, bottom, right, top, left
        pl.Box(2, arg(5), arg(4), arg(3), arg(2), arg(1), arg(0));
        break;
      case 0x0324:    // POLYGON count, points
      case 0x0325: {  // POLYLINE
        const auto count = static_cast<uint16_t>(arg(0));
        if (1 + 2 * static_cast<size_t>(count) > args) break;
        std::vector<TPoint> pts(count);
        for (size_t i = 0; i < count; ++i) pts[i] = {arg(1 + 2 * i), arg(2 + 2 * i)};
        pl.Poly(pts, fn == 0x0324);
        break;
      }
      case 0x001E:  // SAVEDC
        pl.SaveDC();
        break;
      case 0x0127:  // RESTOREDC
        pl.RestoreDC(arg(0));
        break;
      case 0x0F43: {  // STRETCHDIB rop, usage, source h, w, y, x, destination h, w, y, x, DIB
        if (args < 11) break;
        const uint8_t* dib = a + 22;
        const size_t dibLen = 2 * args - 22;
        if (dibLen < 40) break;
        const size_t head = BmiSize(dib, dibLen);
        if (head == 0) break;
        TBitmap pic;
        if (DibPart(dib, head, dib + head, dibLen - head, arg(6), arg(5), arg(4), arg(3), pic))
          pl.Blit(arg(10), arg(9), arg(8), arg(7), pic, U32(a));
        break;
      }
      default:
        break;
    }
    p += static_cast<size_t>(words * 2);
  }
}

void TMetafile::PlayEMF(TCanvas& Canvas, const TRect& Rect) const {
  TMfPlayer pl(Canvas, Rect, frameX_, frameY_, frameW_, frameH_);
  const uint8_t* d = data_.data();
  const size_t n = data_.size();
  const uint16_t handles = n >= 58 ? U16(d + 56) : 0;
  pl.objects.resize(handles);
  // Stock objects: white, light grey, grey, dark grey, black, null brush;
  // white, black, null pen.
  auto stock = [](uint32_t i) {
    static const TColor greys[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0};
    TMfObject o;
    if (i <= 4) o = TMfObject{okBrush, psSolid, 0, greys[i], bsSolid};
    if (i == 5) o = TMfObject{okBrush, psSolid, 0, 0, bsClear};
    if (i == 6) o = TMfObject{okPen, psSolid, 0, 0xFFFFFF, bsSolid};
    if (i == 7) o = TMfObject{okPen, psSolid, 0, 0, bsSolid};
    if (i == 8) o = TMfObject{okPen, psClear, 0, 0, bsSolid};
    return o;
  };
  for (size_t p = recordsAt_; p + 8 <= n;) {
    const uint32_t type = U32(d + p), size = U32(d + p + 4);
    if (size < 8 || size % 4 != 0 || size > n - p) break;
    const uint8_t* a = d + p + 8;
    const size_t len = size - 8;
    auto i32 = [&](size_t off) { return off + 4 <= len ? S32(a + off) : 0; };
    // The point list after the bounds: a count, then 16- or 32-bit pairs.
    auto points = [&](bool small, std::vector<TPoint>& pts) {
      const uint32_t count = static_cast<uint32_t>(i32(16));
      const size_t each = small ? 4 : 8;
      if (len < 20 || count > (len - 20) / each) return false;
      pts.resize(count);
      for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* q = a + 20 + k * each;
        pts[k] = small ? TPoint{S16(q), S16(q + 2)} : TPoint{S32(q), S32(q + 4)};
      }
      return true;
    };
    auto rectOf = [&](int kind) {
      pl.Box(kind, i32(0), i32(4), i32(8), i32(12), i32(16), i32(20));
    };
    switch (type) {
      case 14:  // EOF
        return;
      case 9:  // SETWINDOWEXTEX
        pl.s.winExtX = i32(0);
        pl.s.winExtY = i32(4);
        break;
      case 10:  // SETWINDOWORGEX
        pl.s.winOrgX = i32(0);
        pl.s.winOrgY = i32(4);
        break;
      case 11:  // SETVIEWPORTEXTEX
        pl.s.vpExtX = i32(0);
        pl.s.vpExtY = i32(4);
        break;
      case 12:  // SETVIEWPORTORGEX
        pl.s.vpOrgX = i32(0);
        pl.s.vpOrgY = i32(4);
        break;
      case 17:  // SETMAPMODE
        pl.s.mapMode = i32(0);
        break;
      case 19:  // SETPOLYFILLMODE
        pl.s.polyFill = i32(0) == WINDING ? WINDING : ALTERNATE;
        break;
      case 33:  // SAVEDC
        pl.SaveDC();
        break;
      case 34:  // RESTOREDC
        pl.RestoreDC(i32(0));
        break;
      case 37: {  // SELECTOBJECT
        const auto i = static_cast<uint32_t>(i32(0));
        if (i & 0x80000000u)
          pl.Select(stock(i & 0x7FFFFFFFu));
        else if (i < pl.objects.size())
          pl.Select(pl.objects[i]);
        break;
      }
      case 38: {  // CREATEPEN ih, style, width.x, width.y, colour
        const auto i = static_cast<uint32_t>(i32(0));
        if (i == 0 || i >= pl.objects.size() || len < 20) break;
        TMfObject o{okPen};
        o.penStyle = PenStyleOf(static_cast<uint32_t>(i32(4)));
        o.penWidth = i32(8);
        o.color = static_cast<TColor>(static_cast<uint32_t>(i32(16)) & 0xFFFFFF);
        pl.objects[i] = o;
        break;
      }
      case 95: {  // EXTCREATEPEN ih, offBmi, cbBmi, offBits, cbBits, style, width, brush style,
                  // colour
        const auto i = static_cast<uint32_t>(i32(0));
        if (i == 0 || i >= pl.objects.size() || len < 36) break;
        TMfObject o{okPen};
        o.penStyle = PenStyleOf(static_cast<uint32_t>(i32(20)));
        o.penWidth = i32(24);
        o.color = static_cast<TColor>(static_cast<uint32_t>(i32(32)) & 0xFFFFFF);
        pl.objects[i] = o;
        break;
      }
      case 39: {  // CREATEBRUSHINDIRECT ih, style, colour, hatch
        const auto i = static_cast<uint32_t>(i32(0));
        if (i == 0 || i >= pl.objects.size() || len < 16) break;
        TMfObject o{okBrush};
        o.brushStyle = BrushStyleOf(static_cast<uint32_t>(i32(4)), static_cast<uint32_t>(i32(12)));
        o.color = static_cast<TColor>(static_cast<uint32_t>(i32(8)) & 0xFFFFFF);
        pl.objects[i] = o;
        break;
      }
      case 40: {  // DELETEOBJECT
        const auto i = static_cast<uint32_t>(i32(0));
        if (i < pl.objects.size()) pl.objects[i] = TMfObject{};
        break;
      }
      case 27:  // MOVETOEX
        pl.MoveTo(i32(0), i32(4));
        break;
      case 54:  // LINETO
        pl.LineTo(i32(0), i32(4));
        break;
      case 43:  // RECTANGLE
        rectOf(0);
        break;
      case 42:  // ELLIPSE
        rectOf(1);
        break;
      case 44:  // ROUNDRECT
        rectOf(2);
        break;
      case 3:     // POLYGON
      case 4:     // POLYLINE
      case 86:    // POLYGON16
      case 87: {  // POLYLINE16
        std::vector<TPoint> pts;
        if (!points(type >= 86, pts)) break;
        pl.Poly(pts, type == 3 || type == 86);
        break;
      }
      case 81: {  // STRETCHDIBITS bounds, destination x, y, source x, y, w, h, bmi, bits, usage,
                  // rop, destination w, h
        if (len < 72) break;
        const auto offBmi = static_cast<uint32_t>(i32(40)), cbBmi = static_cast<uint32_t>(i32(44));
        const auto offBits = static_cast<uint32_t>(i32(48)),
                   cbBits = static_cast<uint32_t>(i32(52));
        if (offBmi > size || cbBmi > size - offBmi || offBits > size || cbBits > size - offBits)
          break;
        TBitmap pic;
        if (DibPart(d + p + offBmi, cbBmi, d + p + offBits, cbBits, i32(24), i32(28), i32(32),
                    i32(36), pic))
          pl.Blit(i32(16), i32(20), i32(64), i32(68), pic, static_cast<uint32_t>(i32(60)));
        break;
      }
      case 82: {  // EXTCREATEFONTINDIRECTW ih, LOGFONTW
        const auto i = static_cast<uint32_t>(i32(0));
        if (i == 0 || i >= pl.objects.size() || len < 4 + 92) break;
        TMfObject o{okFont};
        o.fontHeight = i32(4);
        o.escapement = i32(12);
        o.weight = i32(20);
        o.italic = a[24] != 0;
        size_t n = 0;
        while (n < 32 && U16(a + 32 + 2 * n)) ++n;
        o.face = KQUTF16LEToUTF8(a + 32, n);
        pl.objects[i] = o;
        break;
      }
      case 24:  // SETTEXTCOLOR
        pl.s.textColor = static_cast<TColor>(static_cast<uint32_t>(i32(0)) & 0xFFFFFF);
        break;
      case 25:  // SETBKCOLOR
        pl.s.bkColor = static_cast<TColor>(static_cast<uint32_t>(i32(0)) & 0xFFFFFF);
        break;
      case 18:  // SETBKMODE
        pl.s.opaqueText = i32(0) != 1;
        break;
      case 22:  // SETTEXTALIGN
        pl.s.textAlign = static_cast<uint32_t>(i32(0));
        break;
      case 84:    // EXTTEXTOUTW bounds, mode, scales, then the text record:
      case 83: {  // EXTTEXTOUTA reference, count, offString, options, rectangle, offDx
        if (len < 36 + 8) break;
        const int32_t x = i32(28), y = i32(32);
        const auto count = static_cast<uint32_t>(i32(36));
        const auto off = static_cast<uint32_t>(i32(40));  // from the record's start
        const size_t unit = type == 84 ? 2 : 1;
        if (off < 8 || off > size || count > (size - off) / unit) break;
        const auto options = static_cast<uint32_t>(i32(44));
        if (len >= 60) pl.TextBox(i32(48), i32(52), i32(56), i32(60), options);
        const auto offDx = static_cast<uint32_t>(i32(64));
        // One string a unit, as the advances go; a pair is drawn whole at its first unit.
        std::vector<std::string> chars;
        for (uint32_t k = 0; k < count; ++k) {
          if (unit == 1) {
            chars.push_back(AnsiToUtf8(d + p + off + k, 1));
            continue;
          }
          const uint8_t* u = d + p + off + 2 * k;
          const bool pair =
              k + 1 < count && KQIsHighSurrogate(U16(u)) && KQIsLowSurrogate(U16(u + 2));
          chars.push_back(KQUTF16LEToUTF8(u, pair ? 2 : 1));
          if (pair) {
            chars.emplace_back();
            ++k;
          }
        }
        if (len >= 68 && offDx >= 8 && offDx <= size && count <= (size - offDx) / 4 && count > 0) {
          std::vector<double> dx(count);
          for (uint32_t k = 0; k < count; ++k) dx[k] = S32(d + p + offDx + 4 * k);
          pl.TextSpaced(x, y, chars, dx);
        } else {
          pl.Text(x, y,
                  unit == 2 ? KQUTF16LEToUTF8(d + p + off, count) : AnsiToUtf8(d + p + off, count));
        }
        pl.EndTextBox();
        break;
      }
      case 2:     // POLYBEZIER
      case 85:    // POLYBEZIER16
      case 5:     // POLYBEZIERTO
      case 88:    // POLYBEZIERTO16
      case 6:     // POLYLINETO
      case 89: {  // POLYLINETO16
        std::vector<TPoint> pts;
        if (!points(type >= 85, pts)) break;
        if (type == 2 || type == 85)
          pl.Bezier(pts);
        else
          pl.PolyTo(pts, type == 5 || type == 88);
        break;
      }
      case 7:     // POLYPOLYLINE bounds, polygons, points, counts, points
      case 8:     // POLYPOLYGON
      case 90:    // POLYPOLYLINE16
      case 91: {  // POLYPOLYGON16
        const bool small = type >= 90;
        const size_t each = small ? 4 : 8;
        const auto polys = static_cast<uint32_t>(i32(16));
        const auto total = static_cast<uint32_t>(i32(20));
        if (len < 24 || polys > (len - 24) / 4) break;
        const size_t at = 24 + 4 * size_t{polys};
        if (total > (len - at) / each) break;
        std::vector<std::vector<TPoint>> figs;
        size_t used = 0;
        for (uint32_t k = 0; k < polys; ++k) {
          const auto n = static_cast<uint32_t>(S32(a + 24 + 4 * k));
          if (n > total - used) break;
          std::vector<TPoint> f(n);
          for (uint32_t m = 0; m < n; ++m) {
            const uint8_t* q = a + at + (used + m) * each;
            f[m] = small ? TPoint{S16(q), S16(q + 2)} : TPoint{S32(q), S32(q + 4)};
          }
          used += n;
          figs.push_back(std::move(f));
        }
        pl.PolyPoly(figs, type == 8 || type == 91);
        break;
      }
      case 35:    // SETWORLDTRANSFORM xform
      case 36: {  // MODIFYWORLDTRANSFORM xform, mode
        if (len < 24) break;
        float m[6];
        std::memcpy(m, a, 24);
        pl.SetWorld(m[0], m[1], m[2], m[3], m[4], m[5], type == 35 ? 4 : i32(24));
        break;
      }
      case 59:  // BEGINPATH
        pl.BeginPath();
        break;
      case 60:  // ENDPATH
        pl.EndPath();
        break;
      case 61:  // CLOSEFIGURE
        pl.CloseFigure();
        break;
      case 62:  // FILLPATH
        pl.FillPath(true, false);
        break;
      case 63:  // STROKEANDFILLPATH
        pl.FillPath(true, true);
        break;
      case 64:  // STROKEPATH
        pl.FillPath(false, true);
        break;
      case 68:  // ABORTPATH
        pl.AbortPath();
        break;
      case 67:  // SELECTCLIPPATH mode
        pl.ClipPath(i32(0));
        break;
      case 29:  // EXCLUDECLIPRECT
      case 30:  // INTERSECTCLIPRECT
        pl.ClipRect(i32(0), i32(4), i32(8), i32(12), type == 29);
        break;
      case 75: {  // EXTSELECTCLIPRGN size, mode, region
        const auto cb = static_cast<uint32_t>(i32(0));
        const int mode = i32(4);
        if (len < 8 || cb > len - 8) break;
        if (cb == 0) {
          if (mode == RGN_COPY) pl.ResetClip();
          break;
        }
        if (mode >= RGN_AND && mode <= RGN_COPY)
          pl.Clip(RegionData(a + 8, cb, [&](double x, double y) { return pl.P(x, y); }), mode);
        break;
      }
      case 71:    // FILLRGN bounds, size, brush, region
      case 72:    // FRAMERGN bounds, size, brush, width, height, region
      case 73:    // INVERTRGN bounds, size, region
      case 74: {  // PAINTRGN
        const auto cb = static_cast<uint32_t>(i32(16));
        const size_t at = type == 71 ? 24 : type == 72 ? 32 : 20;
        if (len < at || cb > len - at) break;
        const TKQRegion rgn =
            RegionData(a + at, cb, [&](double x, double y) { return pl.P(x, y); });
        if (type == 73) {
          pl.InvertRegion(rgn);
        } else if (type == 74) {
          pl.FillRegion(rgn, pl.Brush());
        } else {
          const auto ih = static_cast<uint32_t>(i32(20));
          TMfObject brush = ih & 0x80000000u         ? stock(ih & 0x7FFFFFFFu)
                            : ih < pl.objects.size() ? pl.objects[ih]
                                                     : TMfObject{};
          if (brush.kind != okBrush) break;
          if (type == 71)
            pl.FillRegion(rgn, brush);
          else
            pl.FrameRegion(rgn, brush, i32(24), i32(28));
        }
        break;
      }
      case 76:    // BITBLT bounds, destination x, y, w, h, rop, source x, y, xform, colour,
      case 77: {  // STRETCHBLT  usage, bmi, bits (, source w, h)
        if (len < 92 || (type == 77 && len < 100)) break;
        const auto rop = static_cast<uint32_t>(i32(32));
        const auto offBmi = static_cast<uint32_t>(i32(76)), cbBmi = static_cast<uint32_t>(i32(80));
        const auto offBits = static_cast<uint32_t>(i32(84)),
                   cbBits = static_cast<uint32_t>(i32(88));
        const int32_t w = i32(24), h = i32(28);
        if (cbBmi == 0) {
          pl.PatBlt(i32(16), i32(20), w, h, rop);
          break;
        }
        if (offBmi > size || cbBmi > size - offBmi || offBits > size || cbBits > size - offBits)
          break;
        const int32_t sw = type == 77 ? i32(92) : w, sh = type == 77 ? i32(96) : h;
        TBitmap pic;
        if (DibPart(d + p + offBmi, cbBmi, d + p + offBits, cbBits, i32(36), i32(40), sw, sh, pic))
          pl.Blit(i32(16), i32(20), w, h, pic, rop);
        break;
      }
      case 80: {  // SETDIBITSTODEVICE bounds, destination x, y, source x, y, w, h, bmi, bits
        if (len < 60) break;
        const auto offBmi = static_cast<uint32_t>(i32(40)), cbBmi = static_cast<uint32_t>(i32(44));
        const auto offBits = static_cast<uint32_t>(i32(48)),
                   cbBits = static_cast<uint32_t>(i32(52));
        if (offBmi > size || cbBmi > size - offBmi || offBits > size || cbBits > size - offBits)
          break;
        const int32_t w = i32(32), h = i32(36);
        TBitmap pic;
        if (DibPart(d + p + offBmi, cbBmi, d + p + offBits, cbBits, i32(24), i32(28), w, h, pic))
          pl.Blit(i32(16), i32(20), w, h, pic, 0x00CC0020);
        break;
      }
      default:  // comments (EMF+ included) and what the player does not draw
        break;
    }
    p += size;
  }
}
