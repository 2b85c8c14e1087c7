#pragma once

// Small uncompressed DNG files written byte by byte (no Debian package ships
// raw samples): a 16-bit RGGB mosaic with Make, Model, ColorMatrix1 and
// AsShotNeutral, optionally behind an 8-bit RGB thumbnail in IFD 0 with the
// mosaic in a sub-IFD, as cameras write them. Header-only, so benches can
// use it too.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kqtest {

struct DngLayout {
  std::string Make = "Kqcam", Model = "K1";
  uint32_t Width = 64, Height = 48;
  // The mosaic's sample at (x, y); a ramp by default.
  std::function<uint16_t(uint32_t x, uint32_t y)> Sample = [](uint32_t x, uint32_t y) {
    return static_cast<uint16_t>(1000 + 100 * x + 50 * y);
  };
  // A thumbnail of this size in IFD 0 (0: none), its pixels (r, g, b) made by Thumb.
  uint32_t ThumbWidth = 0, ThumbHeight = 0;
  std::function<void(uint32_t x, uint32_t y, uint8_t rgb[3])> Thumb = [](uint32_t x, uint32_t y,
                                                                         uint8_t rgb[3]) {
    rgb[0] = static_cast<uint8_t>(40 + 8 * x);
    rgb[1] = static_cast<uint8_t>(30 + 9 * y);
    rgb[2] = 200;
  };
};

namespace dngdetail {

struct Entry {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> value;
};

inline void Le(std::vector<uint8_t>& v, uint64_t x, int n) {
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline std::vector<uint8_t> Shorts(std::vector<uint32_t> xs) {
  std::vector<uint8_t> v;
  for (uint32_t x : xs) Le(v, x, 2);
  return v;
}
inline std::vector<uint8_t> Longs(std::vector<uint32_t> xs) {
  std::vector<uint8_t> v;
  for (uint32_t x : xs) Le(v, x, 4);
  return v;
}
inline std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}
inline std::vector<uint8_t> Rationals(std::vector<int32_t> num, uint32_t den) {
  std::vector<uint8_t> v;
  for (int32_t n : num) {
    Le(v, static_cast<uint32_t>(n), 4);
    Le(v, den, 4);
  }
  return v;
}

// Bytes of an IFD with its out-of-line values.
inline uint32_t IfdSize(const std::vector<Entry>& e) {
  uint32_t size = 2 + 12 * static_cast<uint32_t>(e.size()) + 4;
  for (const Entry& x : e)
    if (x.value.size() > 4) size += static_cast<uint32_t>((x.value.size() + 1) & ~size_t(1));
  return size;
}

// Appends the IFD (entries sorted by the caller) at f.size(), its values after it.
inline void PutIfd(std::vector<uint8_t>& f, const std::vector<Entry>& e) {
  const uint32_t at = static_cast<uint32_t>(f.size());
  uint32_t dataAt = at + 2 + 12 * static_cast<uint32_t>(e.size()) + 4;
  std::vector<uint8_t> data;
  Le(f, e.size(), 2);
  for (const Entry& x : e) {
    Le(f, x.tag, 2);
    Le(f, x.type, 2);
    Le(f, x.count, 4);
    if (x.value.size() > 4) {
      Le(f, dataAt + data.size(), 4);
      data.insert(data.end(), x.value.begin(), x.value.end());
      if (data.size() % 2) data.push_back(0);
    } else {
      std::vector<uint8_t> v = x.value;
      v.resize(4, 0);
      f.insert(f.end(), v.begin(), v.end());
    }
  }
  Le(f, 0, 4);
  f.insert(f.end(), data.begin(), data.end());
}

}  // namespace dngdetail

inline std::vector<uint8_t> MakeDNG(const DngLayout& s) {
  using namespace dngdetail;
  const uint32_t W = s.Width, H = s.Height;
  const uint32_t rawBytes = W * H * 2;
  const bool thumb = s.ThumbWidth > 0 && s.ThumbHeight > 0;
  const uint32_t thumbBytes = thumb ? s.ThumbWidth * s.ThumbHeight * 3 : 0;
  // Offsets are patched once the layout is known; their sizes never change.
  std::vector<Entry> camera = {
      {271, 2, uint32_t(s.Make.size() + 1), Text(s.Make)},
      {272, 2, uint32_t(s.Model.size() + 1), Text(s.Model)},
      {50706, 1, 4, {1, 4, 0, 0}},
      {50708, 2, uint32_t(s.Make.size() + s.Model.size() + 2), Text(s.Make + " " + s.Model)},
      {50721, 10, 9, Rationals({10000, -3000, -1000, -4000, 12000, 2000, -500, 1500, 6000}, 10000)},
      {50728, 5, 3, Rationals({5000, 10000, 7000}, 10000)},
      {50778, 3, 1, Shorts({21})},
  };
  std::vector<Entry> mosaic = {
      {254, 4, 1, Longs({0})},        {256, 4, 1, Longs({W})},  {257, 4, 1, Longs({H})},
      {258, 3, 1, Shorts({16})},      {259, 3, 1, Shorts({1})}, {262, 3, 1, Shorts({32803})},
      {273, 4, 1, Longs({0})},        {277, 3, 1, Shorts({1})}, {278, 4, 1, Longs({H})},
      {279, 4, 1, Longs({rawBytes})}, {284, 3, 1, Shorts({1})}, {33421, 3, 2, Shorts({2, 2})},
      {33422, 1, 4, {0, 1, 1, 2}},
  };
  auto sorted = [](std::vector<Entry> e) {
    std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    return e;
  };
  auto patch = [](std::vector<Entry>& e, uint16_t tag, uint32_t v) {
    for (Entry& x : e)
      if (x.tag == tag) x.value = Longs({v});
  };
  std::vector<uint8_t> f = {'I', 'I', 42, 0};
  Le(f, 8, 4);
  if (!thumb) {
    std::vector<Entry> ifd = camera;
    ifd.insert(ifd.end(), mosaic.begin(), mosaic.end());
    ifd = sorted(ifd);
    patch(ifd, 273, 8 + IfdSize(ifd));
    PutIfd(f, ifd);
  } else {
    std::vector<Entry> ifd0 = camera;
    const std::vector<Entry> preview = {
        {254, 4, 1, Longs({1})},
        {256, 4, 1, Longs({s.ThumbWidth})},
        {257, 4, 1, Longs({s.ThumbHeight})},
        {258, 3, 3, Shorts({8, 8, 8})},
        {259, 3, 1, Shorts({1})},
        {262, 3, 1, Shorts({2})},
        {273, 4, 1, Longs({0})},
        {277, 3, 1, Shorts({3})},
        {278, 4, 1, Longs({s.ThumbHeight})},
        {279, 4, 1, Longs({thumbBytes})},
        {284, 3, 1, Shorts({1})},
        {330, 4, 1, Longs({0})},
    };
    ifd0.insert(ifd0.end(), preview.begin(), preview.end());
    ifd0 = sorted(ifd0);
    mosaic = sorted(mosaic);
    const uint32_t rawIfdAt = 8 + IfdSize(ifd0);
    const uint32_t thumbAt = rawIfdAt + IfdSize(mosaic);
    patch(ifd0, 330, rawIfdAt);
    patch(ifd0, 273, thumbAt);
    patch(mosaic, 273, thumbAt + thumbBytes);
    PutIfd(f, ifd0);
    PutIfd(f, mosaic);
    uint8_t rgb[3];
    for (uint32_t y = 0; y < s.ThumbHeight; ++y)
      for (uint32_t x = 0; x < s.ThumbWidth; ++x) {
        s.Thumb(x, y, rgb);
        f.insert(f.end(), rgb, rgb + 3);
      }
  }
  f.reserve(f.size() + rawBytes);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) Le(f, s.Sample(x, y), 2);
  return f;
}

}  // namespace kqtest
