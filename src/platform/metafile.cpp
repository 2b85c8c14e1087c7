// Loading and playing WMF and EMF records (metafile.h).

#include "platform/metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/bitmap.h"
#include "platform/canvas.h"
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

enum TMfObjKind { okNone, okPen, okBrush, okOther, okFont };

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
};

// The player's mapping and drawing onto the framework canvas.
class TMfPlayer {
 public:
  TMfPlayer(TCanvas& c, const TRect& r, double fx, double fy, double fw, double fh)
      : c_(c), r_(r), fx_(fx), fy_(fy) {
    sx_ = (static_cast<double>(r.Right) - r.Left) / (fw != 0 ? fw : 1);
    sy_ = (static_cast<double>(r.Bottom) - r.Top) / (fh != 0 ? fh : 1);
  }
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
    c_.TextOut(X(x), Y(y), utf8);
    c_.SetTextAlign(0);
  }
  void Apply() {
    TPen& p = *c_.Pen();
    p.Style = s.pen.penStyle;
    p.Color = s.pen.color;
    const double k = scaled() && s.winExtX != 0 ? std::fabs(s.vpExtX / s.winExtX) : 1;
    const double w = s.pen.penWidth * k * std::fabs(sx_);
    p.Width = std::clamp(static_cast<int32_t>(std::lround(std::isfinite(w) ? w : 1)), 1, 4096);
    TBrush& b = *c_.Brush();
    b.Style = s.brush.brushStyle;
    b.Color = s.brush.color;
    c_.SetPolyFillMode(s.polyFill);
  }
  void Box(int kind, double l, double t, double r, double b, double rw = 0, double rh = 0) {
    Apply();
    const int32_t L = X(l), T = Y(t), R = X(r), B = Y(b);
    if (kind == 0) c_.Rectangle(L, T, R, B);
    if (kind == 1) c_.Ellipse(L, T, R, B);
    if (kind == 2) c_.RoundRect(L, T, R, B, Clamp(rw * std::fabs(sx_)), Clamp(rh * std::fabs(sy_)));
  }
  void Poly(const std::vector<TPoint>& logical, bool closed) {
    if (logical.empty()) return;
    Apply();
    std::vector<TPoint> pts(logical.size());
    for (size_t i = 0; i < logical.size(); ++i) pts[i] = {X(logical[i].X), Y(logical[i].Y)};
    if (closed)
      c_.Polygon(pts.data(), static_cast<int32_t>(pts.size()));
    else
      c_.Polyline(pts.data(), static_cast<int32_t>(pts.size()));
  }
  void MoveTo(double x, double y) {
    curX_ = x;
    curY_ = y;
  }
  void LineTo(double x, double y) {
    Apply();
    c_.MoveTo(X(curX_), Y(curY_));
    c_.LineTo(X(x), Y(y));
    curX_ = x;
    curY_ = y;
  }
  // A picture stretched over the logical rectangle with a raster operation.
  void Blit(double x, double y, double w, double h, TBitmap& picture, uint32_t rop) {
    const uint32_t keep = c_.CopyMode();
    c_.SetCopyMode(rop);
    c_.StretchDraw(TRect{X(x), Y(y), X(x + w), Y(y + h)}, &picture);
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
  }

 private:
  TCanvas& c_;
  TRect r_;
  double fx_, fy_, sx_ = 1, sy_ = 1;
  double curX_ = 0, curY_ = 0;
};

// UTF-8 of n UTF-16 units at p (lone surrogates become U+FFFD).
std::string Utf16ToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = U16(p + 2 * i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && U16(p + 2 * i + 2) >= 0xDC00 &&
        U16(p + 2 * i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (U16(p + 2 * i + 2) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 of n 8-bit characters (Windows-1252 read as Latin-1 for the letters).
std::string Latin1ToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && p[i]; ++i) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i]);
    } else {
      out += static_cast<char>(0xC0 | (p[i] >> 6));
      out += static_cast<char>(0x80 | (p[i] & 0x3F));
    }
  }
  return out;
}

// The source part (sx, sy, sw, sh) of a BI_RGB DIB of 24 or 32 bits as a
// framework bitmap; false when the header, the size or the part does not fit.
bool DibPart(const uint8_t* bmi, size_t bmiLen, const uint8_t* bits, size_t bitsLen, int32_t sx,
             int32_t sy, int32_t sw, int32_t sh, TBitmap& out) {
  if (bmiLen < 40 || U32(bmi) < 40 || U32(bmi) > bmiLen) return false;
  const int32_t w = S32(bmi + 4), hs = S32(bmi + 8);
  const uint16_t bpp = U16(bmi + 14);
  if (U32(bmi + 16) != 0 || (bpp != 24 && bpp != 32)) return false;
  if (w <= 0 || w > 32767 || hs == 0 || hs < -32767 || hs > 32767) return false;
  const int32_t h = hs < 0 ? -hs : hs;
  const size_t row = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
  if (row * static_cast<size_t>(h) > bitsLen) return false;
  if (sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || sx > w - sw || sy > h - sh) return false;
  out.SetPixelFormat(pf24bit);
  out.SetSize(sw, sh);
  const size_t step = bpp / 8;
  for (int32_t y = 0; y < sh; ++y) {
    const int32_t srcRow = hs > 0 ? h - 1 - (sy + y) : sy + y;  // bottom-up unless negative
    const uint8_t* src = bits + row * static_cast<size_t>(srcRow) + step * static_cast<size_t>(sx);
    uint8_t* dst = out.ScanLine(y);
    for (int32_t x = 0; x < sw; ++x) std::memcpy(dst + 3 * x, src + step * x, 3);
  }
  return true;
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
        if (args > 9) o.face = Latin1ToUtf8(a + 18, std::min<size_t>(32, 2 * args - 18));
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
        pl.Text(arg(2 + words), arg(1 + words), Latin1ToUtf8(a + 2, len));
        break;
      }
      case 0x0A32: {  // EXTTEXTOUT y, x, length, options, [rect], string
        if (args < 4) break;
        const auto len = static_cast<uint16_t>(arg(2));
        const auto opts = static_cast<uint16_t>(arg(3));
        const size_t at = (opts & 0x0006) ? 8 : 4;  // ETO_OPAQUE or ETO_CLIPPED carry a rectangle
        if (at + (len + 1) / 2 > args) break;
        pl.Text(arg(1), arg(0), Latin1ToUtf8(a + 2 * at, len));
        break;
      }
      case 0x00F7:  // CREATEPALETTE
      case 0x06FF:  // CREATEREGION
        addObject(TMfObject{okOther});
        break;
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
        const size_t head = U32(dib);
        if (head < 40 || head > dibLen) break;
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
        const bool small = type >= 86;
        const uint32_t count = static_cast<uint32_t>(i32(16));
        const size_t each = small ? 4 : 8;
        if (len < 20 || count > (len - 20) / each) break;
        std::vector<TPoint> pts(count);
        for (uint32_t k = 0; k < count; ++k) {
          const uint8_t* q = a + 20 + k * each;
          pts[k] = small ? TPoint{S16(q), S16(q + 2)} : TPoint{S32(q), S32(q + 4)};
        }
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
        o.face = Utf16ToUtf8(a + 32, n);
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
      case 84: {  // EXTTEXTOUTW bounds, mode, scales, reference, count, offString
        if (len < 36 + 8) break;
        const int32_t x = i32(28), y = i32(32);
        const auto count = static_cast<uint32_t>(i32(36));
        const auto off = static_cast<uint32_t>(i32(40));  // from the record's start
        if (off < 8 || off > size || count > (size - off) / 2) break;
        pl.Text(x, y, Utf16ToUtf8(d + p + off, count));
        break;
      }
      default:  // comments (EMF+ included) and what the player does not draw
        break;
    }
    p += size;
  }
}
