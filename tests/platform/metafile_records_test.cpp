// The player's world transforms, paths and Beziers, clipping, regions,
// palette pictures, pattern blits and spaced text against hand-computed
// pixels (a pen-less fill leaves the box's last column and row, as the
// canvas draws it).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/metafile.h"
#include "platform/region.h"
#include "platform/stream.h"
#include "support/metafiles.h"

namespace {

using kqtest::TEmfRecord;
using kqtest::TWmfRecord;

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;  // 0x00BBGGRR

std::unique_ptr<TBitmap> Play(const std::vector<uint8_t>& file, int32_t w = 40, int32_t h = 40,
                              const TKQRegion* callerClip = nullptr) {
  TMemoryStream m;
  m.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  m.SetPosition(0);
  TMetafile meta;
  meta.LoadFromStream(m);
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(w, h);
  TCanvas c(bmp.get());
  c.Brush()->Color = clWhite;
  c.FillRect(TRect{0, 0, w, h});
  if (callerClip) c.SelectClipRgn(callerClip);
  meta.Draw(c, TRect{0, 0, w, h});
  TKQRegion after;
  EXPECT_EQ(c.GetClipRgn(after) != 0, callerClip != nullptr);
  if (callerClip) EXPECT_TRUE(after == *callerClip);
  return bmp;
}

// 0x00RRGGBB of a pixel.
uint32_t Px(TBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
constexpr uint32_t kRedPx = 0xFF0000, kGreenPx = 0x00FF00, kBluePx = 0x0000FF, kWhitePx = 0xFFFFFF;

uint32_t F(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
uint32_t V(int32_t v) {
  return static_cast<uint32_t>(v);
}

// A solid brush in slot 1, selected, and the null pen.
std::vector<TEmfRecord> SolidBrush(uint32_t colour) {
  return {{40, {1}}, {39, {1, 0, colour, 0}}, {37, {1}}, {37, {0x80000008u}}};
}

std::vector<TEmfRecord> Join(std::vector<std::vector<TEmfRecord>> parts) {
  std::vector<TEmfRecord> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// RGNDATA of rectangles.
std::vector<uint32_t> RegionWords(std::vector<TRect> rects) {
  std::vector<uint32_t> w{
      32, 1, static_cast<uint32_t>(rects.size()), 16 * uint32_t(rects.size()), 0, 0, 0, 0};
  for (const TRect& r : rects)
    for (int32_t v : {r.Left, r.Top, r.Right, r.Bottom}) w.push_back(V(v));
  return w;
}

TEST(MetafileRecords, WorldTransforms) {
  const auto b = Play(kqtest::MakeEMFRecords(
      40, 40, 3,
      Join({SolidBrush(kRed),
            {{35, {F(2), 0, 0, F(2), F(4), F(6)}},  // scale 2, then move by (4, 6)
             {43, {0, 0, 5, 5}},
             {36, {0, 0, 0, 0, 0, 0, 1}},  // identity
             {43, {20, 20, 25, 25}},
             // a quarter turn: (x, y) -> (30 - y, x)
             {35, {0, F(1), F(-1), 0, F(30), 0}},
             {43, {0, 0, 10, 5}}}})));
  EXPECT_EQ(Px(*b, 4, 6), kRedPx);
  EXPECT_EQ(Px(*b, 12, 14), kRedPx);
  EXPECT_EQ(Px(*b, 13, 10), kWhitePx);
  EXPECT_EQ(Px(*b, 3, 10), kWhitePx);
  EXPECT_EQ(Px(*b, 20, 20), kRedPx);
  EXPECT_EQ(Px(*b, 23, 23), kRedPx);
  EXPECT_EQ(Px(*b, 24, 22), kWhitePx);
  EXPECT_EQ(Px(*b, 27, 5), kRedPx);  // the turned box stands at x 25..30, y 0..10
  EXPECT_EQ(Px(*b, 23, 5), kWhitePx);
  EXPECT_EQ(Px(*b, 27, 12), kWhitePx);
}

TEST(MetafileRecords, PathsAndBeziers) {
  const auto b = Play(kqtest::MakeEMFRecords(
      40, 40, 3,
      Join({SolidBrush(kBlue),
            {{59, {}},
             {27, {5, 5}},
             {54, {25, 5}},
             {54, {25, 25}},
             {61, {}},
             {60, {}},
             {62, {0, 0, 0, 0}},
             // a straight Bezier with the black stock pen: row 34 from 2 to 29
             {37, {0x80000007u}},
             {85,
              {0, 0, 0, 0, 4, 2 | 34u << 16, 10 | 34u << 16, 20 | 34u << 16, 30 | 34u << 16}}}})));
  EXPECT_EQ(Px(*b, 20, 10), kBluePx);
  EXPECT_EQ(Px(*b, 24, 7), kBluePx);
  EXPECT_EQ(Px(*b, 10, 20), kWhitePx);
  EXPECT_EQ(Px(*b, 4, 5), kWhitePx);
  EXPECT_EQ(Px(*b, 15, 34), 0u);
  EXPECT_EQ(Px(*b, 2, 34), 0u);
  EXPECT_EQ(Px(*b, 15, 33), kWhitePx);
  EXPECT_EQ(Px(*b, 15, 35), kWhitePx);
}

TEST(MetafileRecords, ClippingFollowsSaveAndRestore) {
  const auto b = Play(kqtest::MakeEMFRecords(40, 40, 3,
                                             Join({SolidBrush(kRed),
                                                   {{33, {}},
                                                    {30, {10, 10, 20, 20}},  // intersect
                                                    {29, {12, 12, 14, 14}},  // exclude
                                                    {43, {0, 0, 41, 41}},
                                                    {34, {V(-1)}},
                                                    {39, {2, 0, kGreen, 0}},
                                                    {37, {2}},
                                                    {43, {30, 30, 38, 38}}}})));
  EXPECT_EQ(Px(*b, 10, 10), kRedPx);
  EXPECT_EQ(Px(*b, 19, 19), kRedPx);
  EXPECT_EQ(Px(*b, 9, 15), kWhitePx);
  EXPECT_EQ(Px(*b, 20, 15), kWhitePx);
  EXPECT_EQ(Px(*b, 12, 12), kWhitePx);  // the excluded hole
  EXPECT_EQ(Px(*b, 14, 14), kRedPx);
  EXPECT_EQ(Px(*b, 31, 31), kGreenPx);  // drawn after the clip was restored away
}

TEST(MetafileRecords, TheCallersClipStaysAndBounds) {
  const TKQRegion clip = CreateRectRgn(0, 0, 20, 40);
  const auto b =
      Play(kqtest::MakeEMFRecords(
               40, 40, 3, Join({SolidBrush(kRed), {{30, {10, 0, 40, 40}}, {43, {0, 0, 41, 41}}}})),
           40, 40, &clip);
  EXPECT_EQ(Px(*b, 10, 5), kRedPx);
  EXPECT_EQ(Px(*b, 19, 5), kRedPx);
  EXPECT_EQ(Px(*b, 20, 5), kWhitePx);
  EXPECT_EQ(Px(*b, 9, 5), kWhitePx);
}

TEST(MetafileRecords, Regions) {
  std::vector<uint32_t> fill{0, 0, 0, 0, 0, 2};  // bounds, size (patched), brush 2
  const std::vector<uint32_t> rgn = RegionWords({{2, 2, 6, 6}, {8, 2, 10, 4}});
  fill[4] = 4 * uint32_t(rgn.size());
  fill.insert(fill.end(), rgn.begin(), rgn.end());
  std::vector<uint32_t> invert{0, 0, 0, 0, 0};
  const std::vector<uint32_t> inv = RegionWords({{0, 36, 4, 40}});
  invert[4] = 4 * uint32_t(inv.size());
  invert.insert(invert.end(), inv.begin(), inv.end());
  const auto b =
      Play(kqtest::MakeEMFRecords(40, 40, 3, {{39, {2, 0, kGreen, 0}}, {71, fill}, {73, invert}}));
  EXPECT_EQ(Px(*b, 2, 2), kGreenPx);
  EXPECT_EQ(Px(*b, 5, 5), kGreenPx);
  EXPECT_EQ(Px(*b, 9, 3), kGreenPx);
  EXPECT_EQ(Px(*b, 6, 6), kWhitePx);
  EXPECT_EQ(Px(*b, 7, 3), kWhitePx);
  EXPECT_EQ(Px(*b, 9, 4), kWhitePx);
  EXPECT_EQ(Px(*b, 0, 36), 0u);
  EXPECT_EQ(Px(*b, 3, 39), 0u);
  EXPECT_EQ(Px(*b, 4, 39), kWhitePx);
}

// BITMAPINFOHEADER with a colour table, then the bottom-up rows.
std::vector<uint8_t> PaletteDib(int bpp, int32_t w, int32_t h, std::vector<uint32_t> table,
                                std::vector<std::vector<uint8_t>> rowsTopDown) {
  std::vector<uint8_t> d;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
  };
  u32(40), u32(V(w)), u32(V(h));
  d.push_back(1), d.push_back(0), d.push_back(uint8_t(bpp)), d.push_back(0);
  u32(0), u32(0), u32(0), u32(0), u32(uint32_t(table.size())), u32(0);
  for (uint32_t c : table) u32(c);  // 0x00RRGGBB as RGBQUAD blue, green, red
  const size_t row = (size_t(w) * bpp + 31) / 32 * 4;
  for (int32_t y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> r(row, 0);
    for (int32_t x = 0; x < w; ++x) {
      const size_t bit = size_t(x) * bpp;
      r[bit / 8] |= uint8_t(rowsTopDown[size_t(y)][size_t(x)] << (8 - bpp - bit % 8));
    }
    d.insert(d.end(), r.begin(), r.end());
  }
  return d;
}

std::vector<uint32_t> Words(const std::vector<uint8_t>& b) {
  std::vector<uint32_t> w((b.size() + 3) / 4, 0);
  std::memcpy(w.data(), b.data(), b.size());
  return w;
}

TEST(MetafileRecords, PalettePicturesAndPatternBlits) {
  // 8-bit: red, green / blue, white; 1-bit stretched twice: black, white / white, black.
  const std::vector<uint8_t> dib8 =
      PaletteDib(8, 2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, {{0, 1}, {2, 3}});
  const std::vector<uint8_t> dib1 = PaletteDib(1, 2, 2, {0x000000, 0xFFFFFF}, {{0, 1}, {1, 0}});
  const uint32_t head8 = 40 + 16, head1 = 40 + 8;
  // SETDIBITSTODEVICE bounds, x, y, source x, y, w, h, bmi, bits, usage, start, scans
  std::vector<uint32_t> set{
      0, 0, 0, 0, 3, 4, 0, 0, 2, 2, 76, head8, 76 + head8, uint32_t(dib8.size()) - head8, 0, 0, 2};
  for (uint32_t w : Words(dib8)) set.push_back(w);
  // STRETCHBLT bounds, x, y, w, h, rop, source x, y, xform, colour, usage, bmi, bits, source w, h
  std::vector<uint32_t> stretch{0,
                                0,
                                0,
                                0,
                                10,
                                10,
                                4,
                                4,
                                0x00CC0020,
                                0,
                                0,
                                F(1),
                                0,
                                0,
                                F(1),
                                0,
                                0,
                                0,
                                0,
                                108,
                                head1,
                                108 + head1,
                                uint32_t(dib1.size()) - head1,
                                2,
                                2};
  for (uint32_t w : Words(dib1)) stretch.push_back(w);
  // BITBLT without a picture: the brush (PATCOPY), then DSTINVERT.
  std::vector<uint32_t> pat{0, 0, 0,    0, 20, 2, 5, 3, 0x00F00021, 0, 0, F(1),
                            0, 0, F(1), 0, 0,  0, 0, 0, 0,          0, 0};  // no picture
  std::vector<uint32_t> inv = pat;
  inv[4] = 30, inv[8] = 0x00550009;
  const auto b = Play(kqtest::MakeEMFRecords(
      40, 40, 3, Join({SolidBrush(kBlue), {{80, set}, {77, stretch}, {76, pat}, {76, inv}}})));
  EXPECT_EQ(Px(*b, 3, 4), kRedPx);
  EXPECT_EQ(Px(*b, 4, 4), kGreenPx);
  EXPECT_EQ(Px(*b, 3, 5), kBluePx);
  EXPECT_EQ(Px(*b, 4, 5), kWhitePx);
  EXPECT_EQ(Px(*b, 10, 10), 0u);
  EXPECT_EQ(Px(*b, 11, 11), 0u);
  EXPECT_EQ(Px(*b, 12, 10), kWhitePx);
  EXPECT_EQ(Px(*b, 12, 12), 0u);
  EXPECT_EQ(Px(*b, 10, 12), kWhitePx);
  EXPECT_EQ(Px(*b, 20, 2), kBluePx);
  EXPECT_EQ(Px(*b, 24, 4), kBluePx);
  EXPECT_EQ(Px(*b, 25, 4), kWhitePx);
  EXPECT_EQ(Px(*b, 20, 5), kWhitePx);
  EXPECT_EQ(Px(*b, 30, 2), 0u);  // white inverted
}

TEST(MetafileRecords, WmfPolyPolygonRegionsClipAndPictures) {
  const std::vector<uint8_t> dib4 = PaletteDib(4, 2, 1, {0xFF0000, 0x0000FF}, {{1, 0}});
  std::vector<uint16_t> blit{0x0020, 0x00CC, 1, 2, 0, 0, 2, 4, 30, 30};  // rop, source h, w, y, x,
  for (size_t i = 0; i < dib4.size(); i += 2)                            // h, w, y, x
    blit.push_back(uint16_t(dib4[i] | (i + 1 < dib4.size() ? dib4[i + 1] << 8 : 0)));
  // A region of two scans: (2..6) x (20..22) and (2..4, 8..10) x (22..24).
  const std::vector<uint16_t> region{0,  6, 0, 0, 0, 2,  2,  2, 20, 10, 24, 2, 20,
                                     22, 2, 6, 2, 4, 22, 24, 2, 4,  8,  10, 4};
  const auto b = Play(kqtest::MakeWMFRecords(
      40, 40, 4,
      {{0x02FC, {0, 0x00FF, 0, 0}},  // red brush: object 0
       {0x02FA, {5, 0, 0, 0, 0}},    // null pen: object 1
       {0x012D, {0}},
       {0x012D, {1}},
       {0x0538, {2, 4, 4, 2, 2, 6, 2, 6, 6, 2, 6, 10, 2, 14, 2, 14, 6, 10, 6}},
       {0x06FF, region},             // object 2
       {0x02FC, {0, 0xFF00, 0, 0}},  // green brush: object 3
       {0x0228, {2, 3}},
       {0x0B41, blit},
       {0x0416, {40, 40, 30, 14}},  // clip to x >= 14, y >= 30
       {0x041B, {40, 30, 0, 0}}}));
  EXPECT_EQ(Px(*b, 2, 2), kRedPx);
  EXPECT_EQ(Px(*b, 4, 4), kRedPx);
  EXPECT_EQ(Px(*b, 11, 3), kRedPx);
  EXPECT_EQ(Px(*b, 8, 3), kWhitePx);
  EXPECT_EQ(Px(*b, 3, 21), kGreenPx);
  EXPECT_EQ(Px(*b, 5, 21), kGreenPx);
  EXPECT_EQ(Px(*b, 9, 23), kGreenPx);
  EXPECT_EQ(Px(*b, 5, 23), kWhitePx);
  EXPECT_EQ(Px(*b, 30, 30), kBluePx);
  EXPECT_EQ(Px(*b, 31, 31), kBluePx);
  EXPECT_EQ(Px(*b, 32, 30), kRedPx);
  EXPECT_EQ(Px(*b, 14, 30), kRedPx);
  EXPECT_EQ(Px(*b, 13, 30), kWhitePx);
  EXPECT_EQ(Px(*b, 20, 29), kWhitePx);
}

// BITMAPINFOHEADER of a run-length picture (compression 1 or 2), its colour
// table, then the coded data.
std::vector<uint8_t> RleDib(int bpp, int32_t w, int32_t h, std::vector<uint32_t> table,
                            std::vector<uint8_t> data) {
  std::vector<uint8_t> d;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
  };
  u32(40), u32(V(w)), u32(V(h));
  d.push_back(1), d.push_back(0), d.push_back(uint8_t(bpp)), d.push_back(0);
  u32(bpp == 8 ? 1 : 2), u32(uint32_t(data.size())), u32(0), u32(0), u32(uint32_t(table.size())),
      u32(0);
  for (uint32_t c : table) u32(c);
  d.insert(d.end(), data.begin(), data.end());
  while (d.size() % 4) d.push_back(0);
  return d;
}

TEST(MetafileRecords, RunLengthPictures) {
  const std::vector<uint32_t> table{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  // Bottom row: four of index 1; top row as they are: 0, 2, 1, 3; the end.
  const std::vector<uint8_t> rle8 = RleDib(8, 4, 2, table, {4, 1, 0, 0, 0, 4, 0, 2, 1, 3, 0, 1});
  // One row: four indexes alternating 1 and 2.
  const std::vector<uint8_t> rle4 = RleDib(4, 4, 1, table, {4, 0x12, 0, 1});
  auto record = [&](const std::vector<uint8_t>& dib, int32_t x, int32_t y, int32_t w, int32_t h) {
    const uint32_t head = 40 + 16;
    std::vector<uint32_t> r{0, 0,    0,    0,  V(x), V(y),      0,
                            0, V(w), V(h), 76, head, 76 + head, uint32_t(dib.size()) - head,
                            0, 0,    V(h)};
    for (uint32_t w32 : Words(dib)) r.push_back(w32);
    return TEmfRecord{80, r};
  };
  const auto b = Play(
      kqtest::MakeEMFRecords(40, 40, 3, {record(rle8, 3, 20, 4, 2), record(rle4, 10, 20, 4, 1)}));
  EXPECT_EQ(Px(*b, 3, 20), kRedPx);
  EXPECT_EQ(Px(*b, 4, 20), kBluePx);
  EXPECT_EQ(Px(*b, 5, 20), kGreenPx);
  EXPECT_EQ(Px(*b, 6, 20), kWhitePx);
  EXPECT_EQ(Px(*b, 3, 21), kGreenPx);
  EXPECT_EQ(Px(*b, 6, 21), kGreenPx);
  EXPECT_EQ(Px(*b, 10, 20), kGreenPx);
  EXPECT_EQ(Px(*b, 11, 20), kBluePx);
  EXPECT_EQ(Px(*b, 13, 20), kBluePx);
  // Runs that overshoot, moves out of the picture and cut data end quietly.
  for (const std::vector<uint8_t>& data :
       {std::vector<uint8_t>{200, 1, 0, 2, 250, 250, 4, 1}, std::vector<uint8_t>{0, 9, 1},
        std::vector<uint8_t>{0, 255}}) {
    const std::vector<uint8_t> bad = RleDib(8, 4, 2, table, data);
    Play(kqtest::MakeEMFRecords(40, 40, 3, {record(bad, 0, 0, 4, 2)}));
  }
}

// The 60 x 40 picture Played equals the canvas's drawing of each text at
// (x, 8) in black 14-pixel DejaVu Sans over white, and that drawing has ink.
void ExpectTextAsTheCanvasDrawsIt(TBitmap& Played,
                                  const std::vector<std::pair<int, const char*>>& Texts) {
  TBitmap ref;
  ref.SetPixelFormat(pf24bit);
  ref.SetSize(60, 40);
  TCanvas c(&ref);
  c.Brush()->Color = clWhite;
  c.FillRect(TRect{0, 0, 60, 40});
  c.Font()->Name = "DejaVu Sans";
  c.Font()->SetHeight(-14);
  c.Font()->Color = 0;
  c.Brush()->Style = bsClear;
  for (const auto& [x, text] : Texts) c.TextOut(x, 8, text);
  int differ = 0, ink = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      differ += Px(Played, x, y) != Px(ref, x, y);
      ink += Px(ref, x, y) != kWhitePx;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(ink, 20);
}

// Characters placed by their advances equal the characters drawn one by one:
// a pair is one character, drawn at its first unit's place, and a half of a
// pair on its own is U+FFFD.
TEST(MetafileRecords, TextAdvances) {
  std::vector<uint32_t> font{1, V(-14), 0, 0, 0, 400, 0, 0};
  const char16_t face[32] = u"DejaVu Sans";
  for (int i = 0; i < 32; i += 2) font.push_back(face[i] | uint32_t(face[i + 1]) << 16);
  const struct {
    char16_t units[3];
    std::vector<std::pair<int, const char*>> drawn;
  } cases[] = {
      {{u'W', u'i', u'x'}, {{4, "W"}, {20, "i"}, {29, "x"}}},
      {{0xD835, 0xDC00, u'x'}, {{4, "\U0001D400"}, {29, "x"}}},  // mathematical bold A
      {{u'W', 0xD800, u'x'}, {{4, "W"}, {20, "\uFFFD"}, {29, "x"}}},
      {{0xDC00, 0xD800, u'x'}, {{4, "\uFFFD"}, {20, "\uFFFD"}, {29, "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drawn[1].second);
    // bounds, mode, scales, reference, count, offString, options, rectangle, offDx; text; advances
    std::vector<uint32_t> text{0,          0,  0, 0, 1,  0,
                               0,          4,  8, 3, 76, 0,
                               0,          0,  0, 0, 84, c.units[0] | uint32_t{c.units[1]} << 16,
                               c.units[2], 16, 9, 0};
    const auto b = Play(kqtest::MakeEMFRecords(
                            60, 40, 3, {{82, font}, {37, {1}}, {24, {0}}, {18, {1}}, {84, text}}),
                        60, 40);
    ExpectTextAsTheCanvasDrawsIt(*b, c.drawn);
  }
}

// 8-bit text is the system code page: 0x80 is the euro sign and 0x93 a
// left double quote, not Latin-1's controls. EMF EXTTEXTOUTA and WMF
// TEXTOUT draw what the canvas draws for the same characters.
TEST(MetafileRecords, EightBitTextIsTheSystemCodePage) {
  const char16_t face[32] = u"DejaVu Sans";
  std::vector<uint32_t> font{1, V(-14), 0, 0, 0, 400, 0, 0};
  for (int i = 0; i < 32; i += 2) font.push_back(face[i] | uint32_t(face[i + 1]) << 16);
  // bounds, mode, scales, reference, count, offString, options, rectangle, offDx; text
  const std::vector<uint32_t> emfText{0, 0, 0, 0, 1, 0, 0, 4, 8, 3, 76, 0, 0, 0, 0, 0, 0,
                                      0x80u | 0x93u << 8 | uint32_t{'x'} << 16};
  // height, width, escapement, orientation, weight, italic/underline,
  // strikeout/charset, precisions, quality/pitch, face
  std::vector<uint16_t> wmfFont{static_cast<uint16_t>(-14), 0, 0, 0, 400, 0, 0, 0, 0};
  for (int i = 0; i < 32; i += 2)
    wmfFont.push_back(static_cast<uint16_t>((i < 11 ? "DejaVu Sans"[i] : 0) |
                                            (i + 1 < 11 ? "DejaVu Sans"[i + 1] : 0) << 8));
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"EMF", kqtest::MakeEMFRecords(60, 40, 3,
                                     {{82, font}, {37, {1}}, {24, {0}}, {18, {1}}, {83, emfText}})},
      {"WMF", kqtest::MakeWMFRecords(60, 40, 1,
                                     {{0x02FB, wmfFont},
                                      {0x012D, {0}},
                                      {0x0209, {0, 0}},
                                      {0x0102, {1}},
                                      {0x0521, {3, 0x9380, 'x', 8, 4}}})},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ExpectTextAsTheCanvasDrawsIt(*Play(k.file, 60, 40), {{4, "\u20AC\u201Cx"}});
  }
}

}  // namespace
