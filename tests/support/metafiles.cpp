/*
 * Writes WMF and EMF files into a byte buffer, either from simple shapes or from records the
 * caller gives. Each maker writes a header with its totals left at zero, appends the records and
 * the end record, and then patches the totals in place. The patching must come last, since the
 * totals cover the end record too. WMF counts sizes in 16-bit words and EMF in bytes, and many WMF
 * records take their parameters in the reverse order.
 */
#include "support/metafiles.h"

#include <algorithm>
#include <cstring>

namespace kqtest {

namespace {

// A growing little-endian buffer, written the same way on any host. put32 overwrites bytes already
// there and does not extend the buffer.
struct Out {
  std::vector<uint8_t> b;
  void u16(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// One WMF record: size in words, function, 16-bit parameters.
void WmfRecord(Out& o, uint16_t fn, const std::vector<uint16_t>& args) {
  // The 3 words are the size itself (two) and the function (one): a rectangle with 4 parameters is
  // 7 words, or 14 bytes.
  o.u32(static_cast<uint32_t>(3 + args.size()));
  o.u16(fn);
  for (uint16_t a : args) o.u16(a);
}

void EmfRecord(Out& o, uint32_t type, const std::vector<uint32_t>& args) {
  o.u32(type);
  // The size is in bytes and counts the type and size fields: 4 parameters make 24.
  o.u32(static_cast<uint32_t>(8 + 4 * args.size()));
  for (uint32_t a : args) o.u32(a);
}

// The 2 x 2 DIB: BITMAPINFOHEADER and bottom-up rows of 8 bytes.
std::vector<uint8_t> Dib2x2() {
  Out o;
  for (uint32_t v : {40u, 2u, 2u}) o.u32(v);
  o.u16(1);
  o.u16(24);
  // These six zeros (no compression, no palette) complete the 40-byte header; the pixels bring the
  // whole to 56 bytes.
  for (int i = 0; i < 6; ++i) o.u32(0);
  // Two pixels take 6 bytes, and two zero bytes fill each row up to the 4-byte boundary a DIB
  // requires.
  const uint8_t rows[16] = {255, 0, 0,   255, 255, 255, 0, 0,   // bottom: blue, white
                            0,   0, 255, 0,   255, 0,   0, 0};  // top: red, green
  o.b.insert(o.b.end(), rows, rows + 16);
  return o.b;
}

// The placeable header (box 0, 0, w, h at 96 units per inch) and the WMF
// header; answers where the WMF header starts.
size_t WmfHeader(Out& o, int32_t w, int32_t h, bool placeable, uint16_t objects) {
  if (placeable) {
    o.u32(0x9AC6CDD7);
    o.u16(0);
    for (int32_t v : {0, 0, w, h}) o.u16(static_cast<uint16_t>(v));
    o.u16(96);
    o.u32(0);
    uint16_t sum = 0;
    // The checksum is the XOR of the ten words before it. The bytes are read from index 0, so this
    // header must be the first thing in the buffer.
    for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(o.b[i] | o.b[i + 1] << 8);
    o.u16(sum);
  }
  // Either 22, after a placeable header, or 0.
  const size_t header = o.b.size();
  o.u16(1);
  o.u16(9);
  o.u16(0x300);
  o.u32(0);  // size, filled in below
  o.u16(objects);
  o.u32(0);
  o.u16(0);
  return header;
}

// The header's size and largest record (both in words), which readers check.
void FinishWmf(Out& o, size_t header) {
  // The size counts from the WMF header and leaves out the placeable one. It lies at byte 6, after
  // three words.
  o.put32(header + 6, static_cast<uint32_t>((o.b.size() - header) / 2));
  uint32_t largest = 0;
  // The first record follows the 18-byte header, and each record's leading size leads to the next
  // one.
  for (size_t p = header + 18; p + 6 <= o.b.size();) {
    const uint32_t words = o.b[p] | o.b[p + 1] << 8 | o.b[p + 2] << 16 | uint32_t(o.b[p + 3]) << 24;
    // No record is shorter than 3 words, and a size of 0 would keep the loop in place for ever.
    if (words < 3) break;
    largest = std::max(largest, words);
    p += 2 * size_t{words};
  }
  o.put32(header + 12, largest);
}

// EMR_HEADER of a frame of w x h pixels at 96 per inch.
void EmfHeader(Out& o, int32_t w, int32_t h, uint16_t handles) {
  // EMR_HEADER, 88 bytes.
  o.u32(1);
  o.u32(88);
  // The bounds include their last pixel, hence the minus 1.
  for (int32_t v : {0, 0, w - 1, h - 1}) o.u32(static_cast<uint32_t>(v));  // bounds
  // The frame is in hundredths of a millimetre, 2540 to the inch, and adding 48 rounds to the
  // nearest: 100 pixels give 254048 / 96 = 2646.
  const auto frame = [](int32_t px) { return static_cast<uint32_t>((px * 2540 + 48) / 96); };
  for (uint32_t v : {0u, 0u, frame(w), frame(h)}) o.u32(v);
  o.u32(0x464D4520);
  o.u32(0x10000);
  // This field is at byte 48 and the next at byte 52; the makers fill in both once the records are
  // written.
  o.u32(0);  // bytes
  o.u32(0);  // records
  o.u16(handles);
  o.u16(0);
  o.u32(0);
  o.u32(0);
  o.u32(0);
  // 480 pixels on 127 mm, which is 5 inches, make the 96 per inch that the frame assumes.
  for (uint32_t v : {480u, 480u, 127u, 127u}) o.u32(v);
}

}  // namespace

std::vector<uint8_t> MakeWMF(int32_t w, int32_t h, const std::vector<TMetafileShape>& shapes,
                             bool placeable) {
  Out o;
  // Two object slots are enough, because each shape deletes its objects before the next one
  // creates its own.
  const size_t header = WmfHeader(o, w, h, placeable, 2);
  // Without a placeable header nothing gives the picture's box, so records set the window's origin
  // and extent, with y before x.
  if (!placeable) {
    WmfRecord(o, 0x020B, {0, 0});
    WmfRecord(o, 0x020C, {static_cast<uint16_t>(h), static_cast<uint16_t>(w)});
  }
  for (const TMetafileShape& s : shapes) {
    if (s.kind == TMetafileShape::kText) {
      // A negative height asks for the height of the characters rather than of the cell. 400 is
      // normal weight, and the face name follows as 16 words.
      std::vector<uint16_t> font{static_cast<uint16_t>(-s.b), 0, 0, 0, 400, 0, 0, 0, 0};
      const char face[32] = "DejaVu Sans";
      for (int i = 0; i < 32; i += 2)
        font.push_back(static_cast<uint16_t>(static_cast<uint8_t>(face[i]) |
                                             static_cast<uint8_t>(face[i + 1]) << 8));
      WmfRecord(o, 0x02FB, font);
      WmfRecord(o, 0x012D, {0});
      WmfRecord(o, 0x0209,
                {static_cast<uint16_t>(s.pen & 0xFFFF), static_cast<uint16_t>(s.pen >> 16)});
      WmfRecord(o, 0x0102, {1});
      // The count, then the four characters packed two to a word, then y before x.
      WmfRecord(o, 0x0521,
                {4, 'A' | 'g' << 8, ' ' | '1' << 8, static_cast<uint16_t>(s.t),
                 static_cast<uint16_t>(s.l)});
      WmfRecord(o, 0x01F0, {0});
      continue;
    }
    if (s.kind == TMetafileShape::kDib) {
      const auto v = [](int32_t x) { return static_cast<uint16_t>(x); };
      // The raster operation 0x00CC0020 goes low word first. Then come the source's height, width,
      // y and x, and the target's in the same order.
      std::vector<uint16_t> args{0x0020,       0x00CC,       0,      2,     2, 0, 0,
                                 v(s.b - s.t), v(s.r - s.l), v(s.t), v(s.l)};
      const std::vector<uint8_t> dib = Dib2x2();
      for (size_t i = 0; i < dib.size(); i += 2)
        args.push_back(static_cast<uint16_t>(dib[i] | dib[i + 1] << 8));
      WmfRecord(o, 0x0F43, args);
      continue;
    }
    const bool nullBrush = s.brush & 0x80000000u;
    const bool hatched = s.brush & 0x40000000u;
    // The colour's low word holds red and green. Masking the high word with 0xFF leaves blue and
    // drops the two flag bits.
    WmfRecord(o, 0x02FC,
              {static_cast<uint16_t>(nullBrush ? 1 : (hatched ? 2 : 0)),
               static_cast<uint16_t>(s.brush & 0xFFFF),
               static_cast<uint16_t>((s.brush >> 16) & 0xFF), 0});
    WmfRecord(o, 0x02FA,
              {static_cast<uint16_t>(s.nullPen ? 5 : 0), static_cast<uint16_t>(s.penWidth), 0,
               static_cast<uint16_t>(s.pen & 0xFFFF), static_cast<uint16_t>(s.pen >> 16)});
    // A new object takes the lowest free slot, so the brush made first is 0 and the pen is 1.
    WmfRecord(o, 0x012D, {0});
    WmfRecord(o, 0x012D, {1});
    const auto v = [](int32_t x) { return static_cast<uint16_t>(x); };
    // Boxes go bottom, right, top, left. The polygon has its points in plain x, y order: (l, t),
    // (r, t), (l, b), a right-angled triangle.
    if (s.kind == TMetafileShape::kRect)
      WmfRecord(o, 0x041B, {v(s.b), v(s.r), v(s.t), v(s.l)});
    else if (s.kind == TMetafileShape::kEllipse)
      WmfRecord(o, 0x0418, {v(s.b), v(s.r), v(s.t), v(s.l)});
    else
      WmfRecord(o, 0x0324, {3, v(s.l), v(s.t), v(s.r), v(s.t), v(s.l), v(s.b)});
    // Freeing both slots keeps the numbers 0 and 1 valid for the next shape.
    WmfRecord(o, 0x01F0, {0});
    WmfRecord(o, 0x01F0, {1});
  }
  WmfRecord(o, 0x0000, {});
  FinishWmf(o, header);
  return o.b;
}

std::vector<uint8_t> MakeEMF(int32_t w, int32_t h, const std::vector<TMetafileShape>& shapes) {
  Out o;
  // Handle 0 is reserved for the metafile itself, which leaves 1 and 2 for the objects of a shape.
  EmfHeader(o, w, h, 3);
  uint32_t records = 1;
  for (const TMetafileShape& s : shapes) {
    if (s.kind == TMetafileShape::kText) {
      std::vector<uint32_t> font{1, static_cast<uint32_t>(-s.b), 0, 0, 0, 400, 0, 0};
      const char16_t face[32] = u"DejaVu Sans";
      for (int i = 0; i < 32; i += 2)
        font.push_back(face[i] | static_cast<uint32_t>(face[i + 1]) << 16);
      EmfRecord(o, 82, font);
      EmfRecord(o, 37, {1});
      EmfRecord(o, 24, {s.pen});
      EmfRecord(o, 18, {1});
      // bounds, graphics mode, scales, reference, count, offString, options, rectangle, offDx
      const auto v = [](int32_t x) { return static_cast<uint32_t>(x); };
      // The text starts at byte 76 of the record: 8 bytes of type and size and 17 values of 4
      // bytes before it.
      EmfRecord(o, 84,
                {0, 0, 0, 0, 1, 0, 0, v(s.l), v(s.t), 4, 76, 0, 0, 0, 0, 0, 0, 'A' | 'g' << 16,
                 ' ' | '1' << 16});
      EmfRecord(o, 40, {1});
      records += 6;
      continue;
    }
    if (s.kind == TMetafileShape::kDib) {
      const auto v = [](int32_t x) { return static_cast<uint32_t>(x); };
      // The offsets count from the start of the record: 8 bytes and 18 values put the bitmap
      // header at 80, and its 40 bytes put the pixels at 120.
      std::vector<uint32_t> args{0,  0,   0,  0, v(s.l),     v(s.t),       0,           0, 2, 2, 80,
                                 40, 120, 16, 0, 0x00CC0020, v(s.r - s.l), v(s.b - s.t)};
      const std::vector<uint8_t> dib = Dib2x2();
      for (size_t i = 0; i < dib.size(); i += 4)
        args.push_back(dib[i] | dib[i + 1] << 8 | dib[i + 2] << 16 |
                       static_cast<uint32_t>(dib[i + 3]) << 24);
      EmfRecord(o, 81, args);
      ++records;
      continue;
    }
    const bool nullBrush = s.brush & 0x80000000u;
    const bool hatched = s.brush & 0x40000000u;
    // Unlike in WMF, the record names the handle it fills: 1 for the brush and 2 for the pen.
    EmfRecord(o, 39, {1, nullBrush ? 1u : (hatched ? 2u : 0u), s.brush & 0xFFFFFF, 0});
    EmfRecord(o, 38, {2, s.nullPen ? 5u : 0u, static_cast<uint32_t>(s.penWidth), 0, s.pen});
    EmfRecord(o, 37, {1});
    EmfRecord(o, 37, {2});
    const auto v = [](int32_t x) { return static_cast<uint32_t>(x); };
    if (s.kind == TMetafileShape::kRect)
      EmfRecord(o, 43, {v(s.l), v(s.t), v(s.r), v(s.b)});
    else if (s.kind == TMetafileShape::kEllipse)
      EmfRecord(o, 42, {v(s.l), v(s.t), v(s.r), v(s.b)});
    else
      EmfRecord(o, 3, {0, 0, 0, 0, 3, v(s.l), v(s.t), v(s.r), v(s.t), v(s.l), v(s.b)});
    // The high bit means a stock object, here the white brush and the black pen. Selecting them
    // releases handles 1 and 2 before they are deleted.
    EmfRecord(o, 37, {0x80000000u});
    EmfRecord(o, 37, {0x80000007u});
    EmfRecord(o, 40, {1});
    EmfRecord(o, 40, {2});
    records += 10;
  }
  // No palette entries; the last value repeats the record's own size, 8 + 12 = 20 bytes.
  EmfRecord(o, 14, {0, 16, 20});
  ++records;
  o.put32(48, static_cast<uint32_t>(o.b.size()));
  o.put32(52, records);
  return o.b;
}

std::vector<uint8_t> MakeWMFRecords(int32_t w, int32_t h, uint16_t objects,
                                    const std::vector<TWmfRecord>& records) {
  Out o;
  // The header is placeable here, so the caller's records need not set a window.
  const size_t header = WmfHeader(o, w, h, true, objects);
  for (const TWmfRecord& r : records) WmfRecord(o, r.fn, r.args);
  WmfRecord(o, 0x0000, {});
  FinishWmf(o, header);
  return o.b;
}

std::vector<uint8_t> MakeEMFRecords(int32_t w, int32_t h, uint16_t handles,
                                    const std::vector<TEmfRecord>& records) {
  Out o;
  EmfHeader(o, w, h, handles);
  for (const TEmfRecord& r : records) EmfRecord(o, r.type, r.args);
  EmfRecord(o, 14, {0, 16, 20});
  o.put32(48, static_cast<uint32_t>(o.b.size()));
  // The header and the end record count as well as the caller's.
  o.put32(52, static_cast<uint32_t>(records.size() + 2));
  return o.b;
}

}  // namespace kqtest
