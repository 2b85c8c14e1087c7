#pragma once

// Small WMF and EMF files written record by record for the metafile tests
// and the fuzz seeds: a brush and a pen, then shapes.

#include <cstdint>
#include <vector>

namespace kqtest {

struct TMetafileShape {
  // kText: "Ag 1" in DejaVu Sans at (l, t), top-left aligned, transparent
  // background, character height b units, colour pen.
  // kDib: a 2 x 2 24-bit DIB (red, green over blue, white) stretched over
  // the box with SRCCOPY.
  enum Kind { kRect, kEllipse, kPolygon, kText, kDib } kind = kRect;
  int32_t l = 0, t = 0, r = 0, b = 0;  // box, or the first two points of a triangle
  // 0x00BBGGRR; bit 31 a null brush, bit 30 a horizontal hatch in the colour.
  uint32_t brush = 0x0000FF;
  uint32_t pen = 0;  // pen colour
  int32_t penWidth = 0;
  bool nullPen = true;
};

// A placeable WMF: box (0, 0, w, h) at 96 units per inch.
std::vector<uint8_t> MakeWMF(int32_t w, int32_t h, const std::vector<TMetafileShape>& shapes,
                             bool placeable = true);
// An EMF whose frame is w x h pixels at 96 per inch (reference device
// 480 x 480 pixels on 127 x 127 mm).
std::vector<uint8_t> MakeEMF(int32_t w, int32_t h, const std::vector<TMetafileShape>& shapes);

// Records written as given: a function with its 16-bit parameters, a type
// with its 32-bit parameters. The files end with their EOF record.
struct TWmfRecord {
  uint16_t fn;
  std::vector<uint16_t> args;
};
struct TEmfRecord {
  uint32_t type;
  std::vector<uint32_t> args;
};
// A placeable WMF (box 0, 0, w, h at 96 per inch) with that object table size.
std::vector<uint8_t> MakeWMFRecords(int32_t w, int32_t h, uint16_t objects,
                                    const std::vector<TWmfRecord>& records);
// An EMF (frame w x h pixels at 96 per inch) with that handle table size.
std::vector<uint8_t> MakeEMFRecords(int32_t w, int32_t h, uint16_t handles,
                                    const std::vector<TEmfRecord>& records);

}  // namespace kqtest
