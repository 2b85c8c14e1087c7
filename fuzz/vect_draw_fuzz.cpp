// libFuzzer target of object drawing: objects made through the layer's own
// setters with any values a caller can pass (coordinates at the ends of the
// integer range, pens, letters and arrow tips of any size, angles that are
// no number) draw into small bitmaps within a time budget, never a crash.
// The file readers refuse many such values; a program setting them does not
// go through a reader.
//
// Input: records of 56 bytes, one object each (at most 8); fields are read
// little-endian in this order: kind (1 byte, modulo 11, plus 1), pen style,
// brush style, begin shape, end shape (1 byte each), polyline closed (1),
// point count (1 byte, modulo 9), text length (1 byte, modulo 17), x1, y1,
// x2, y2, pen width, font height, arrow width, arrow height (int32 each),
// arc start and end (double each). Points (two int32 each) and text (one
// byte per letter) follow their record.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "vect_draw_check.h"
#include "vector/pictrel_vect.h"

namespace {

struct Bytes {
  const uint8_t* p;
  size_t n;
  bool Take(void* out, size_t k) {
    if (n < k) return false;
    std::memcpy(out, p, k);
    p += k;
    n -= k;
    return true;
  }
  uint8_t U8() {
    uint8_t v = 0;
    Take(&v, 1);
    return v;
  }
  int32_t I32() {
    uint8_t b[4] = {};
    Take(b, 4);
    return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                                uint32_t{b[3]} << 24);
  }
  double F64() {
    uint8_t b[8] = {};
    Take(b, 8);
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = u << 8 | b[i];
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TPictrelVect* layer = new TPictrelVect(nullptr);
  layer->RemoveAllObjects();
  Bytes in{data, size};
  for (int i = 0; i < 8 && in.n >= 56; ++i) {
    const auto kind = static_cast<TKQVObjectKind>(1 + in.U8() % 11);
    const auto pen = static_cast<TPenStyle>(in.U8() % 7);
    const auto brush = static_cast<TBrushStyle>(in.U8() % 8);
    const auto begin = static_cast<TKQShape>(in.U8() % 3);
    const auto end = static_cast<TKQShape>(in.U8() % 3);
    const bool closed = in.U8() & 1;
    const int points = in.U8() % 9;
    const int letters = in.U8() % 17;
    TRect r;
    r.Left = in.I32();
    r.Top = in.I32();
    r.Right = in.I32();
    r.Bottom = in.I32();
    const int32_t penWidth = in.I32(), fontHeight = in.I32();
    const int32_t shapeWidth = in.I32(), shapeHeight = in.I32();
    const double a1 = in.F64(), a2 = in.F64();
    std::vector<TPoint> pts;
    for (int k = 0; k < points; ++k) {
      const int32_t x = in.I32();
      pts.push_back({x, in.I32()});
    }
    std::u16string text;
    for (int k = 0; k < letters; ++k) text.push_back(static_cast<char16_t>(32 + in.U8() % 95));

    try {
      const int32_t h = layer->AddNewObject(kind, r, 0x336699, true);
      layer->SetObjPenStyle(h, pen);
      layer->SetObjBrushStyle(h, brush);
      layer->SetObjPenWidth(h, penWidth);
      layer->SetObjBeginShape(h, begin);
      layer->SetObjEndShape(h, end);
      layer->SetObjFontHeight(h, fontHeight);
      if (!text.empty()) layer->SetObjText(h, text);
      if (kind == kqkPOLYLINE && !pts.empty()) {
        layer->SetObjPolylinePoints(h, pts);
        layer->SetObjPolylineClosed(h, closed);
      }
      if (kind == kqkANGLE && pts.size() >= 3)
        layer->SetObjAnglePoints(h, {pts[0], pts[1], pts[2]});
      // Fields without a setter of their own are the record's.
      if (TKQVObject* o = layer->GetObj(h)) {
        o->ShapeWidth = shapeWidth;
        o->ShapeHeight = shapeHeight;
        o->a1 = a1;
        o->a2 = a2;
      }
    } catch (const std::exception&) {
      // A setter may refuse a value with its error; the object stays as made.
    }
  }
  if (layer->ObjectsCount() > 0) KQFuzzDrawObjects(*layer);
  return 0;
}
