// DXF import: the lines, circles and arcs of the ENTITIES section of a text
// DXF drawing become vector objects, the drawing's extents ($EXTMIN,
// $EXTMAX) mapped onto the current image with the y axis turned downwards.
// Everything else is skipped.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>

#include "core/bitmap.h"
#include "core/streams.h"
#include "core/string_routines.h"
#include "core/text_routines.h"
#include "vector/pictrel_vect.h"
#include "platform/bound_library.h"

namespace {

// A DXF line is at most 2049 characters; anything much longer is not DXF
// and would otherwise grow the line buffer without bound.
constexpr size_t kMaxDXFLine = 4096;

// The library's decimal separator is "." while a drawing is read, restored
// on every way out.
class TDecimalPointScope {
 public:
  TDecimalPointScope() : fSaved(KQGetDecimalSeparator()) { KQSetDecimalSeparator('.'); }
  ~TDecimalPointScope() { KQSetDecimalSeparator(fSaved); }
  TDecimalPointScope(const TDecimalPointScope&) = delete;
  TDecimalPointScope& operator=(const TDecimalPointScope&) = delete;

 private:
  char fSaved;
};

std::string_view Trimmed(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

// Group-code/value pairs of a DXF text, read through a buffer, with one pair
// of look-ahead so that an entity's reader can stop at the next code 0.
class TDXFReader {
 public:
  explicit TDXFReader(TStream& Stream) : fStream(Stream), fBuf(new char[kBufSize]) {}

  // The next pair; false at the end of the text (a lone last line included)
  // or on a read error, which Failed() tells apart.
  bool Next(int& Code, std::string& Value) {
    if (fHeld) {
      fHeld = false;
      Code = fHeldCode;
      Value = fHeldValue;
      return true;
    }
    std::string codeLine;
    if (!ReadLine(codeLine) || !ReadLine(Value)) return false;
    const std::string_view c = Trimmed(codeLine);
    int v = 0;
    const auto r = std::from_chars(c.data(), c.data() + c.size(), v);
    Code = (r.ec == std::errc() && r.ptr == c.data() + c.size() && !c.empty()) ? v : -1;
    const std::string_view t = Trimmed(Value);
    if (t.size() != Value.size()) Value = std::string(t);
    return true;
  }
  // Hands the pair back to the next call of Next.
  void PutBack(int Code, const std::string& Value) {
    fHeld = true;
    fHeldCode = Code;
    fHeldValue = Value;
  }
  bool Failed() const { return fFailed; }

 private:
  bool Fill() {
    int64_t got = 0;
    try {
      got = fStream.Read(fBuf.get(), kBufSize);
    } catch (...) {
      fFailed = true;
      return false;
    }
    fPos = 0;
    fLen = got > 0 ? static_cast<size_t>(got) : 0;
    return fLen > 0;
  }
  // A line without its CR LF or LF; false at the end (an unterminated last
  // line still counts) or when the line is too long.
  bool ReadLine(std::string& Line) {
    Line.clear();
    bool any = false;
    for (;;) {
      if (fPos == fLen && !Fill()) return any && !fFailed;
      any = true;
      const char* start = fBuf.get() + fPos;
      const void* nl = std::memchr(start, '\n', fLen - fPos);
      const size_t n = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : fLen - fPos;
      if (Line.size() + n > kMaxDXFLine) {
        fFailed = true;
        return false;
      }
      Line.append(start, n);
      fPos += n;
      if (nl) {
        ++fPos;
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        return true;
      }
    }
  }

  TStream& fStream;
  static constexpr size_t kBufSize = 65536;
  std::unique_ptr<char[]> fBuf;
  size_t fPos = 0, fLen = 0;
  bool fFailed = false;
  bool fHeld = false;
  int fHeldCode = 0;
  std::string fHeldValue;
};

int SectionNumber(const std::string& Name) {
  static constexpr char names[][9] = {"HEADER", "CLASSES",  "TABLES",
                                      "BLOCKS", "ENTITIES", "OBJECTS"};
  for (int i = 0; i < 6; ++i)
    if (Name == names[i]) return i + 1;
  return 0;
}

}  // namespace

bool TPictrelVect::ImportDXF(const std::string& FileName) {
  TKQServiceOperation operation;
  TDecimalPointScope point;
  bool ok = false;
  try {
    TKQWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    ok = ImportDXFFromStream(f);
  } catch (const std::exception&) {
    ok = false;
  }
  Update();
  return ok;
}

bool TPictrelVect::ImportDXFFromStream(TStream& Stream) {
  TKQServiceOperation operation;
  TDecimalPointScope point;
  TDXFReader in(Stream);
  const double W = KQBitmap()->Width(), H = KQBitmap()->Height();

  TKQVObject scratch = fNewObj;
  scratch.BeginShape = scratch.EndShape = kqsNONE;
  scratch.ShapeWidth = 10;
  scratch.ShapeHeight = 20;
  scratch.PenWidth = 1;
  scratch.LabelPosition = kqlEnd;
  scratch.LabelBorder = kqlRectangle;
  scratch.DrawnLabelBox = TRect{};

  double minX = 0, minY = 0, maxX = 1000, maxY = 1000;
  double s = 0, yoff = 0;
  const auto scale = [&] {
    s = std::min(H / (maxY - minY + 1), W / (maxX - minX + 1));
    yoff = H - std::trunc((maxY - minY) * s);
  };
  scale();

  bool ok = true;
  int code = 0;
  std::string value;
  // Reads the codes of Wanted (first occurrence wins) up to the next pair
  // with a code of Stop (left for the caller); codes not met read 0. False
  // for a value that is no number.
  const auto readCodes = [&](std::initializer_list<int> Wanted, double* Out, bool* Found,
                             std::initializer_list<int> Stop) {
    const size_t n = Wanted.size();
    for (size_t i = 0; i < n; ++i) Out[i] = 0, Found[i] = false;
    size_t left = n;
    int c = 0;
    std::string v;
    while (left > 0 && in.Next(c, v)) {
      if (std::find(Stop.begin(), Stop.end(), c) != Stop.end()) {
        in.PutBack(c, v);
        break;
      }
      size_t i = 0;
      for (const int w : Wanted) {
        if (w == c && !Found[i]) {
          double d = 0;
          if (!KQTextToFloat(v.c_str(), d)) return false;
          Out[i] = d;
          Found[i] = true;
          --left;
          break;
        }
        ++i;
      }
    }
    return !in.Failed();
  };
  // A drawing coordinate reduced by the minimum, scaled onto the image; false
  // when it leaves the 32-bit range.
  const auto toX = [&](double x, int32_t& X) {
    const double v = std::trunc(x * s);
    if (!std::isfinite(v) || v < INT32_MIN || v > INT32_MAX) return false;
    X = static_cast<int32_t>(v);
    return true;
  };
  const auto toY = [&](double y, int32_t& Y) {
    const double v = H - std::trunc(y * s) - yoff;
    if (!std::isfinite(v) || v < INT32_MIN || v > INT32_MAX) return false;
    Y = static_cast<int32_t>(v);
    return true;
  };

  int section = 0;
  double newMinX = 0, newMinY = 0, oldMinX = 0, oldMinY = 0;
  bool haveNewMin = false;
  double v[5];
  bool found[5];
  while (ok && in.Next(code, value)) {
    if (code == 0 && value == "SECTION") {
      int c2 = 0;
      std::string name;
      if (!in.Next(c2, name)) break;
      section = c2 == 2 ? SectionNumber(name) : 0;
    } else if (code == 0 && section == 5) {
      if (value == "LINE") {
        ok = readCodes({10, 20, 11, 21}, v, found, {0}) && toX(v[0] - minX, scratch.x1) &&
             toY(v[1] - minY, scratch.y1) && toX(v[2] - minX, scratch.x2) &&
             toY(v[3] - minY, scratch.y2);
        scratch.Kind = kqkLINE;
      } else if (value == "CIRCLE" || value == "ARC") {
        const bool arc = value == "ARC";
        ok = arc ? readCodes({10, 20, 40, 50, 51}, v, found, {0})
                 : readCodes({10, 20, 40}, v, found, {0});
        const double cx = v[0] - minX, cy = v[1] - minY, r = v[2];
        // An arc's rectangle runs from the upper right corner of the circle.
        const double sign = arc ? -1 : 1;
        ok = ok && toX(cx - sign * r, scratch.x1) && toY(cy - sign * r, scratch.y1) &&
             toX(cx + sign * r, scratch.x2) && toY(cy + sign * r, scratch.y2);
        scratch.Kind = arc ? kqkARC : kqkELLIPSE;
        if (arc) {
          scratch.a1 = 2 * std::numbers::pi - v[3] * std::numbers::pi / 180;
          scratch.a2 = 2 * std::numbers::pi - v[4] * std::numbers::pi / 180;
        }
      } else {
        continue;
      }
      if (ok) AddObjectCopy(scratch);
    } else if (code == 9 && section == 1 && (value == "$EXTMIN" || value == "$EXTMAX")) {
      // Header variables end at the next variable or the section's end.
      ok = readCodes({10, 20}, v, found, {0, 9});
      if (!ok || !found[0] || !found[1] || !std::isfinite(v[0]) || !std::isfinite(v[1])) continue;
      if (value == "$EXTMIN") {
        newMinX = v[0];
        newMinY = v[1];
        haveNewMin = true;
        // Used at once, as far as the current maximum allows.
        if (v[0] <= maxX && v[1] <= maxY) {
          oldMinX = minX;
          oldMinY = minY;
          minX = v[0];
          minY = v[1];
        }
      } else if (v[0] >= (haveNewMin ? newMinX : minX) && v[1] >= (haveNewMin ? newMinY : minY)) {
        if (haveNewMin) {
          minX = newMinX;
          minY = newMinY;
        }
        maxX = v[0];
        maxY = v[1];
        haveNewMin = false;
        scale();
      } else {
        // Extents whose maximum lies below the minimum (an empty drawing's
        // placeholders) are ignored, the minimum with them.
        if (haveNewMin) {
          minX = oldMinX;
          minY = oldMinY;
        }
        haveNewMin = false;
        scale();
      }
    }
  }
  return ok && !in.Failed();
}
