// A framework bitmap's change of pixel format gives, byte for byte, what Qt's
// own conversion gave when Qt's image held the pixels: the rows (padding
// included) and the colour table, for every pair of formats.

#include <gtest/gtest.h>

#include <QImage>
#include <QList>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace {

struct TConverted {
  std::vector<uint8_t> rows;
  std::vector<TRGBQuad> table;
};

QImage::Format QtFormatOf(TPixelFormat f, const std::vector<TRGBQuad>& table) {
  switch (f) {
    case pf1bit:
      return QImage::Format_Mono;
    case pf8bit:
      for (int i = 0; i < 256; ++i)
        if (table[size_t(i)] != TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0})
          return QImage::Format_Indexed8;
      return QImage::Format_Grayscale8;
    case pf15bit:
      return QImage::Format_RGB555;
    case pf16bit:
      return QImage::Format_RGB16;
    case pf24bit:
      return QImage::Format_BGR888;
    default:
      return QImage::Format_RGB32;
  }
}

std::vector<TRGBQuad> TableOf(TBitmap& b) {
  std::vector<TRGBQuad> t(size_t(b.ColorTableSize()));
  if (!t.empty()) b.GetColorTable(0, int32_t(t.size()), t.data());
  return t;
}

// The conversion as it was done over Qt's image: threshold dither for the
// 1- and 8-bit forms, the 1-bit result made black (0) and white (1).
TConverted QtConversion(TBitmap& b, TPixelFormat to) {
  const std::vector<TRGBQuad> table = TableOf(b);
  QImage img(b.Width(), b.Height(), QtFormatOf(b.PixelFormat(), table));
  if (img.format() == QImage::Format_Mono || img.format() == QImage::Format_Indexed8) {
    QList<QRgb> t;
    for (const TRGBQuad& q : table) t.push_back(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
    img.setColorTable(t);
  }
  for (int y = 0; y < b.Height(); ++y)
    std::memcpy(img.scanLine(y), b.ScanLine(y), size_t(b.BytesPerLine()));
  QImage n = to == pf1bit   ? img.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
             : to == pf8bit ? img.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither)
                            : img.convertToFormat(QtFormatOf(to, {}));
  if (to == pf1bit && qGray(n.colorTable().at(0)) >= 128) n.invertPixels();
  TConverted r;
  const size_t used = (size_t(n.width()) * size_t(n.depth()) + 7) / 8;
  for (int y = 0; y < n.height(); ++y) {
    const uint8_t* row = n.constScanLine(y);
    const size_t at = r.rows.size();
    r.rows.insert(r.rows.end(), row, row + n.bytesPerLine());
    std::fill(r.rows.begin() + std::ptrdiff_t(at + used), r.rows.end(), 0);
    if (to == pf1bit && n.width() % 8)
      r.rows[at + used - 1] &= uint8_t(0xFF << (8 - n.width() % 8));
  }
  if (to == pf1bit) {
    r.table = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
  } else if (to == pf8bit) {
    r.table.assign(256, TRGBQuad{0, 0, 0, 0});
    const QList<QRgb> t = n.colorTable();
    for (qsizetype i = 0; i < t.size() && i < 256; ++i)
      r.table[size_t(i)] =
          TRGBQuad{uint8_t(qBlue(t[i])), uint8_t(qGreen(t[i])), uint8_t(qRed(t[i])), 0};
  }
  return r;
}

TConverted Held(TBitmap& b) {
  TConverted r;
  for (int y = 0; y < b.Height(); ++y)
    r.rows.insert(r.rows.end(), b.ScanLine(y), b.ScanLine(y) + b.BytesPerLine());
  r.table = TableOf(b);
  return r;
}

// Converts b to `to` and checks the result against Qt's conversion of the
// same pixels.
void ExpectConvertsAsQt(TBitmap& b, TPixelFormat to) {
  const TConverted want = QtConversion(b, to);
  const uint32_t handle = b.Handle();
  b.SetPixelFormat(to);
  EXPECT_EQ(b.PixelFormat(), to);
  EXPECT_EQ(b.Handle(), handle);
  const TConverted got = Held(b);
  ASSERT_EQ(got.rows.size(), want.rows.size());
  for (size_t i = 0; i < want.rows.size(); ++i)
    ASSERT_EQ(got.rows[i], want.rows[i]) << "byte " << i << " (" << b.BytesPerLine() << " a row)";
  ASSERT_EQ(got.table.size(), want.table.size());
  for (size_t i = 0; i < want.table.size(); ++i) {
    const TRGBQuad g = got.table[i], w = want.table[i];
    ASSERT_TRUE(g == w) << "entry " << i << ": " << int(g.rgbRed) << "," << int(g.rgbGreen) << ","
                        << int(g.rgbBlue) << "," << int(g.rgbReserved) << " for " << int(w.rgbRed)
                        << "," << int(w.rgbGreen) << "," << int(w.rgbBlue);
  }
}

constexpr TPixelFormat kFormats[] = {pf1bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};

int32_t DepthOf(TPixelFormat f) {
  return f == pf1bit ? 1 : f == pf8bit ? 8 : f == pf24bit ? 24 : f == pf32bit ? 32 : 16;
}

std::string Name(TPixelFormat f) {
  return std::to_string(DepthOf(f)) + (f == pf15bit ? "(555)" : "") + "-bit";
}

// Colours on the edges the conversions decide at: the 1-bit threshold
// (green 255 alone is just dark, with a little blue just light), the bits
// the 5- and 6-bit forms drop, and the steps of the 8-bit form's colour cube.
struct TRgb {
  uint8_t r, g, b;
};
constexpr TRgb kAwkward[] = {
    {0, 0, 0},       {255, 255, 255}, {127, 127, 127}, {128, 128, 128}, {0, 255, 0},
    {0, 255, 8},     {255, 0, 0},     {255, 255, 0},   {7, 8, 3},       {248, 252, 251},
    {4, 3, 252},     {25, 26, 76},    {77, 127, 128},  {178, 179, 229}, {230, 254, 1},
    {129, 126, 131}, {51, 102, 153},  {204, 50, 101},
};

// A picture of 13 x 4 pixels (rows of 1 and 24 bits then carry padding) in
// format f, its pixels drawn from the awkward colours; a 32-bit picture
// carries a fourth byte that is not 255, a 15-bit one its unused top bit.
void Paint(TBitmap& b, TPixelFormat f, const std::vector<TRGBQuad>& table) {
  b.SetPixelFormat(f);
  b.SetSize(13, 4);
  if (!table.empty()) b.SetColorTable(0, int32_t(table.size()), table.data());
  constexpr size_t n = std::size(kAwkward);
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      const size_t i = size_t(y * b.Width() + x);
      const TRgb c = kAwkward[i % n];
      switch (f) {
        case pf1bit:
          row[x / 8] |= uint8_t(((i * 7 / 3) & 1) << (7 - x % 8));
          break;
        case pf8bit:
          row[x] = uint8_t(i * 37 + 11);
          break;
        case pf15bit:
        case pf16bit: {
          const uint16_t p =
              f == pf15bit ? uint16_t((i & 1) << 15 | (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3)
                           : uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
          row[2 * x] = uint8_t(p);
          row[2 * x + 1] = uint8_t(p >> 8 ^ (i % 3 == 0 ? 0x21 : 0));
          break;
        }
        case pf24bit:
          row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
          break;
        default:
          row[4 * x] = c.b, row[4 * x + 1] = c.g, row[4 * x + 2] = c.r;
          row[4 * x + 3] = uint8_t(i * 53);
          break;
      }
    }
  }
}

std::vector<TRGBQuad> AwkwardTable(size_t size) {
  std::vector<TRGBQuad> t(size);
  for (size_t i = 0; i < size; ++i) {
    const TRgb c = kAwkward[(i * 5) % std::size(kAwkward)];
    t[i] = TRGBQuad{uint8_t(c.b ^ (i >> 4)), c.g, uint8_t(c.r ^ (i & 3)), uint8_t(i)};
  }
  return t;
}

std::vector<TRGBQuad> GreyRamp() {
  std::vector<TRGBQuad> t(256);
  for (int i = 0; i < 256; ++i) t[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  return t;
}

TEST(BitmapPixelFormat, EveryPairConvertsAsBefore) {
  struct Source {
    const char* name;
    TPixelFormat format;
    std::vector<TRGBQuad> table;  // empty: the format's default
  };
  const Source sources[] = {
      {"1-bit black and white", pf1bit, {}},
      {"1-bit light over dark", pf1bit, {{200, 180, 250, 7}, {10, 40, 0, 9}}},
      {"8-bit colour table", pf8bit, AwkwardTable(256)},
      {"8-bit grey ramp", pf8bit, GreyRamp()},
      {"15-bit", pf15bit, {}},
      {"16-bit", pf16bit, {}},
      {"24-bit", pf24bit, {}},
      {"32-bit", pf32bit, {}},
  };
  for (const Source& s : sources)
    for (TPixelFormat to : kFormats) {
      if (to == s.format) continue;
      SCOPED_TRACE(std::string(s.name) + " to " + Name(to));
      TBitmap b;
      Paint(b, s.format, s.table);
      ExpectConvertsAsQt(b, to);
    }
}

// Any bytes at all, colour tables too, at sizes down to one pixel.
TEST(BitmapPixelFormat, RandomPixelsConvertAsBefore) {
  std::mt19937 random(146);
  for (int round = 0; round < 3; ++round)
    for (TPixelFormat from : kFormats)
      for (TPixelFormat to : kFormats) {
        if (to == from) continue;
        const int32_t w = round == 0 ? 1 : 33 + round, h = round == 0 ? 1 : 5;
        SCOPED_TRACE(Name(from) + " to " + Name(to) + " at " + std::to_string(w));
        TBitmap b;
        b.SetPixelFormat(from);
        b.SetSize(w, h);
        std::vector<TRGBQuad> table(size_t(b.ColorTableSize()));
        for (TRGBQuad& q : table)
          q = TRGBQuad{uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
        if (!table.empty()) b.SetColorTable(0, int32_t(table.size()), table.data());
        const size_t used = (size_t(w) * size_t(DepthOf(from)) + 7) / 8;
        for (int32_t y = 0; y < h; ++y) {
          uint8_t* row = b.ScanLine(y);
          for (size_t i = 0; i < used; ++i) row[i] = uint8_t(random());
          if (from == pf1bit && w % 8) row[used - 1] &= uint8_t(0xFF << (8 - w % 8));
        }
        ExpectConvertsAsQt(b, to);
      }
}

// Up to 256 colours keep their values, numbered as first met; one more and
// every pixel goes to the colour cube, whose 40 spare entries keep the
// 217th to 256th colours met.
TEST(BitmapPixelFormat, EightBitKeeps256ColoursAndCubesMore) {
  for (const int colours : {255, 256, 257}) {
    SCOPED_TRACE(std::to_string(colours) + " colours");
    for (TPixelFormat from : {pf16bit, pf24bit, pf32bit}) {
      SCOPED_TRACE(Name(from));
      TBitmap b;
      b.SetPixelFormat(from);
      b.SetSize(17, 16);
      const auto colourOf = [](int i) {
        // Distinct in every one of the three formats, none on a cube level.
        return TRgb{uint8_t((i & 15) * 16 + 3), uint8_t((i >> 4 & 15) * 16 + 9),
                    uint8_t(i >= 256 ? 130 : 2)};
      };
      for (int32_t y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int32_t x = 0; x < b.Width(); ++x) {
          const TRgb c = colourOf((y * b.Width() + x) % colours);
          if (from == pf16bit) {
            const uint16_t p = uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
            row[2 * x] = uint8_t(p), row[2 * x + 1] = uint8_t(p >> 8);
          } else {
            const int px = from == pf24bit ? 3 : 4;
            row[px * x] = c.b, row[px * x + 1] = c.g, row[px * x + 2] = c.r;
          }
        }
      }
      ExpectConvertsAsQt(b, pf8bit);
      if (from == pf16bit) continue;  // its colours come back widened
      TRGBQuad t[256];
      ASSERT_EQ(b.GetColorTable(0, 256, t), 256);
      const uint8_t* row0 = b.ScanLine(0);
      if (colours <= 256) {
        EXPECT_EQ(row0[5], 5);
        EXPECT_EQ(t[colours - 1].rgbGreen, colourOf(colours - 1).g);
        EXPECT_TRUE(colours == 256 || t[255] == TRGBQuad{});
      } else {
        EXPECT_TRUE((t[1] == TRGBQuad{51, 0, 0, 0})) << "the cube";
        EXPECT_TRUE((t[215] == TRGBQuad{255, 255, 255, 0}));
        EXPECT_EQ(t[216].rgbRed, colourOf(216).r);
        EXPECT_EQ(row0[0], 0);  // (3, 9, 2) is nearest black
      }
    }
  }
}

// A format whose rows would pass 2^31 bits fails before anything changes.
TEST(BitmapPixelFormat, TooLongRowsFailAndLeaveTheBitmapAsItWas) {
  TBitmap b;
  b.SetPixelFormat(pf1bit);
  const int32_t w = 70'000'000;  // 8.75 MB at 1 bit, past 2^31 bits at 32
  b.SetSize(w, 1);
  const TRGBQuad table[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  b.SetColorTable(0, 2, table);
  b.ScanLine(0)[0] = 0xA5;
  const uint32_t handle = b.Handle();
  for (TPixelFormat to : {pf32bit, pfDevice}) {
    EXPECT_THROW(b.SetPixelFormat(to), EOutOfResources);
    EXPECT_EQ(b.PixelFormat(), pf1bit);
    EXPECT_EQ(b.Width(), w);
    EXPECT_EQ(b.BytesPerLine(), w / 8);
    EXPECT_EQ(b.Handle(), handle);
    TRGBQuad kept[2];
    ASSERT_EQ(b.GetColorTable(0, 2, kept), 2);
    EXPECT_TRUE(kept[0] == table[0] && kept[1] == table[1]);
    EXPECT_EQ(b.ScanLine(0)[0], 0xA5);
  }
  TBitmap wide;
  wide.SetSize(2, 1);
  EXPECT_THROW(wide.SetSize(w, 1), EOutOfResources);
  EXPECT_EQ(wide.Width(), 2);
  EXPECT_EQ(wide.BytesPerLine(), 8);
}

}  // namespace
